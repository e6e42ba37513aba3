// Registration and substitution against the simulated panel, on real UDP.

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "core/device_file.h"
#include "core/station_queue.h"
#include "tests/support/hex.h"
#include "tests/support/link_server.h"
#include "tests/support/sim_panel.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_peer.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::SimPanel;
using test::SimPanelConfig;
using test::Verdict;

// A panel numbered 1/2/3 with id 34 12 unless told otherwise.
SimPanelConfig PanelConfig(std::uint16_t serverPort, test::PanelNumber number = {1, 2, 3},
                           test::PanelId id = {0x34, 0x12}, std::uint8_t keySeed = 0x10) {
    SimPanelConfig config;
    config.serverPort = serverPort;
    config.number = number;
    config.id = id;
    config.keyIn4 = {keySeed, 0xAD, 0xBE, 0xEF};
    config.keyIn6 = {0x01, 0x23, keySeed, 0x67, 0x89, 0xAB};
    return config;
}

class RegistrationTest : public ::testing::Test {
protected:
    DeviceRecord Record(std::uint16_t slot) { return server->table.Access()[slot]; }
    std::vector<std::string> Logs() { return server.notifier.LogTexts(); }
    // A request the server must not answer: a short wait, then make sure it was handled.
    void RegisterUnanswered(SimPanel& panel, std::uint8_t code = 0x07) {
        const std::uint64_t before = server.Handled();
        panel.SetTimeout(20ms);
        const test::Exchange exchange = panel.Register(code);
        panel.SetTimeout(5s);
        ASSERT_EQ(exchange.verdict, Verdict::NoAnswer) << test::Describe(exchange);
        ASSERT_TRUE(server.WaitHandled(before + 1));
    }

    test::LinkServer server;
};

TEST_F(RegistrationTest, ClosedRegistrationAdmitsOnlyKnownPanels) {
    server->options.RegistrationActive = 1;
    server->options.MetricActive = 1;
    SimPanel panel(PanelConfig(server.Port(0)));
    ASSERT_TRUE(panel.Register().Ok());
    EXPECT_EQ(panel.State().slot, 0);
    EXPECT_EQ(Record(0).C_Link, LinkLossReported);
    server->options.RegistrationActive = 0;

    // The same panel after a restart: new port, new card, new key inputs.
    SimPanel restarted(PanelConfig(server.Port(1), {1, 2, 3}, {0x34, 0x12}, 0x77));
    const auto exchange = restarted.Register();
    ASSERT_TRUE(exchange.Ok()) << test::Describe(exchange);
    EXPECT_EQ(exchange.slot, 0);
    EXPECT_EQ(Record(0).C_Port, restarted.LocalPort());
    EXPECT_EQ(Record(0).C_Card, 1);
    EXPECT_TRUE(restarted.SendKeepAlive(1).Ok());  // the server took the new key over
    // Registration counters of the card it came on; the other cards start again.
    EXPECT_EQ(Record(0).C_CardReg[1], 1);
    EXPECT_EQ(Record(0).C_CardReg[0], 0);

    SimPanel stranger(PanelConfig(server.Port(0), {4, 5, 6}));
    RegisterUnanswered(stranger);
    TableAccess table = server->table.Access();
    for (std::size_t slot = 1; slot < table.Length(); ++slot) EXPECT_EQ(table[slot].C_Used, 0);
}

TEST_F(RegistrationTest, OnlyCode07ClearsTheSilenceCounter) {
    server->options.RegistrationActive = 1;
    SimPanel panel(PanelConfig(server.Port(0)));
    ASSERT_TRUE(panel.Register().Ok());
    server->table.Access()[0].C_Miss = 7;
    ASSERT_TRUE(panel.Register(0x87).Ok());
    EXPECT_EQ(Record(0).C_Miss, 7);
    ASSERT_TRUE(panel.Register(0x07).Ok());
    EXPECT_EQ(Record(0).C_Miss, 0);
}

TEST_F(RegistrationTest, SingleRegistrationAdmitsOneNumberAndCloses) {
    server->options.RegistrationActive = 1;
    server->options.RegOneTarget[0] = 1;
    server->options.RegOneTarget[1] = 1;
    server->options.RegOneTarget[2] = 2;
    server->options.RegOneTarget[3] = 3;
    SimPanel wrong(PanelConfig(server.Port(0), {1, 2, 4}));
    RegisterUnanswered(wrong);
    EXPECT_EQ(server->options.RegistrationActive.load(), 1);

    SimPanel right(PanelConfig(server.Port(0)));
    ASSERT_TRUE(right.Register().Ok());
    ASSERT_TRUE(server.notifier.WaitFor([&] { return !Logs().empty(); }));
    EXPECT_EQ(Logs(),
              std::vector<std::string>{" РЕГИСТРАЦИЯ! IP=127.0.0.1 Port=" +
                                       std::to_string(right.LocalPort()) + " Пульт.N=1/2/3"});
    EXPECT_EQ(server.notifier.RefreshedRows(), std::vector<std::uint16_t>{0});
    EXPECT_EQ(server->options.RegistrationActive.load(), 0);
    EXPECT_EQ(server->table.TableChanged.load(), 1);
}

// The operator types a number for single registration: the worker warns when a registered
// panel has it, and says nothing for a number that only a free slot still holds.
TEST_F(RegistrationTest, TypedNumberIsWarnedOnlyWhenRegistered) {
    server->options.RegistrationActive = 1;
    SimPanel first(PanelConfig(server.Port(0)));
    SimPanel second(PanelConfig(server.Port(0), {200, 100, 50}, {0x56, 0x78}, 0x20));
    ASSERT_TRUE(first.Register().Ok());
    ASSERT_TRUE(second.Register().Ok());
    server->options.RegistrationActive = 0;
    SimPanel stranger(PanelConfig(server.Port(0), {7, 8, 9}));
    RegisterUnanswered(stranger);
    ASSERT_EQ(Record(2).C_Num[0], 7);  // the stranger's request left its number in a free slot
    ASSERT_EQ(Record(2).C_Used, 0);
    server.notifier.Clear();

    const struct {
        test::PanelNumber typed;
        bool registered;
    } cases[] = {
        {{7, 8, 9}, false},     {{1, 2, 4}, false}, {{3, 2, 1}, false},
        {{200, 100, 50}, true}, {{0, 0, 0}, false}, {{1, 2, 3}, true},
    };
    test::UdpPeer nudge;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        const std::string typed = std::to_string(c.typed[0]) + "/" + std::to_string(c.typed[1]) +
                                  "/" + std::to_string(c.typed[2]);
        for (int i = 0; i < 3; ++i) server->options.RegOneTarget[i + 1] = c.typed[i];
        server->options.RegOneTarget[4] = 1;
        server->WakeWorker();
        ASSERT_TRUE(test::WaitUntil([&] { return server->options.RegOneTarget[4].load() == 0; }))
            << typed;
        // The worker finishes the check before it takes the next datagram.
        server.Deliver(nudge, 0, {0x00});
        if (c.registered) {
            expected.push_back(" ВНИМАНИЕ! Прибор с таким номером  уже есть.N=" + typed);
        }
        EXPECT_EQ(Logs(), expected) << typed;
    }
    EXPECT_EQ(server->options.RegOneTarget[0].load(), 0);  // the check opens nothing
    EXPECT_EQ(server->options.RegistrationActive.load(), 0);
}

// With the metric on, a registration counts on the card it came by, in the slot it ends up
// with: C_CardReg of the other cards starts again, their C_CardIdle waits for a good link frame.
TEST_F(RegistrationTest, RegistrationsAreCountedPerCardWhileTheMetricIsOn) {
    using Counts = std::array<std::uint8_t, CardCount>;
    const auto expectCounts = [&](std::uint16_t slot, Counts reg, Counts idle, const char* when) {
        const DeviceRecord record = Record(slot);
        EXPECT_EQ((Counts{record.C_CardReg[0], record.C_CardReg[1], record.C_CardReg[2]}), reg)
            << when;
        EXPECT_EQ((Counts{record.C_CardIdle[0], record.C_CardIdle[1], record.C_CardIdle[2]}), idle)
            << when;
    };
    server->options.RegistrationActive = 1;
    SimPanel panel(PanelConfig(server.Port(0)));
    ASSERT_TRUE(panel.Register().Ok());
    expectCounts(0, {0, 0, 0}, {0, 0, 0}, "metric off");

    server->options.MetricActive = 1;
    ASSERT_TRUE(panel.Register().Ok());
    ASSERT_TRUE(panel.Register(0x87).Ok());
    expectCounts(0, {2, 0, 0}, {2, 0, 0}, "twice on card 0");

    SimPanel moved(PanelConfig(server.Port(2), {1, 2, 3}, {0x34, 0x12}, 0x66));
    ASSERT_TRUE(moved.Register().Ok());
    expectCounts(0, {0, 0, 1}, {2, 0, 1}, "then on card 2");
    ASSERT_TRUE(moved.SendKeepAlive(1).Ok());
    expectCounts(0, {0, 0, 1}, {2, 0, 0}, "a keep-alive on card 2");

    {
        TableAccess table = server->table.Access();
        table[0].C_CardReg[2] = 255;
        table[0].C_CardIdle[2] = 255;
    }
    ASSERT_TRUE(moved.Register().Ok());
    expectCounts(0, {0, 0, 255}, {2, 0, 255}, "at 255");

    // A request that gets no answer counts in the free slot it took.
    server->options.RegistrationActive = 0;
    SimPanel stranger(PanelConfig(server.Port(1), {4, 5, 6}));
    RegisterUnanswered(stranger);
    expectCounts(1, {0, 1, 0}, {0, 1, 0}, "unanswered on card 1");
    expectCounts(0, {0, 0, 255}, {2, 0, 255}, "the registered slot after the stranger");
}

// A known panel registering again is traced with its request's address, only while
// registration is closed and the log shows traces (debug mode).
TEST(RegistrationTrace, KnownPanelIsTracedWhileRegistrationIsClosed) {
    enum class Sender { Same, NewPort, ForeignId };
    const struct {
        const char* name;
        bool registrationOpen;
        bool debug;
        Sender sender;
        bool traced;
    } cases[] = {
        {"same address", false, true, Sender::Same, true},
        {"new port", false, true, Sender::NewPort, true},
        {"registration open", true, true, Sender::Same, false},
        {"traces hidden", false, false, Sender::Same, false},
        {"foreign id", false, true, Sender::ForeignId, false},
    };
    for (const auto& c : cases) {
        test::LinkServer server;
        server->options.RegistrationActive = 1;
        SimPanel owner(PanelConfig(server.Port(0), {12, 34, 200}));
        ASSERT_TRUE(owner.Register().Ok()) << c.name;
        server->options.RegistrationActive = c.registrationOpen ? 1 : 0;
        server->options.DebugMode = c.debug ? 1 : 0;
        server.notifier.Clear();

        std::optional<SimPanel> other;
        if (c.sender == Sender::NewPort)
            other.emplace(PanelConfig(server.Port(1), {12, 34, 200}, {0x34, 0x12}, 0x44));
        if (c.sender == Sender::ForeignId)
            other.emplace(PanelConfig(server.Port(0), {12, 34, 200}, {0x99, 0x01}, 0x55));
        SimPanel& requester = other ? *other : owner;
        const std::uint64_t before = server.Handled();
        requester.SetTimeout(c.sender == Sender::ForeignId ? 20ms : 5s);
        const test::Exchange exchange = requester.Register();
        EXPECT_EQ(exchange.Ok(), c.sender != Sender::ForeignId) << c.name;
        ASSERT_TRUE(server.WaitHandled(before + 1)) << c.name;

        std::vector<std::string> expected;
        if (c.traced) {
            expected.push_back(" Иниц. IP=127.0.0.1 Port=" + std::to_string(requester.LocalPort()) +
                               " Пульт.N=12/34/200");
        }
        EXPECT_EQ(server.notifier.LogTexts(), expected) << c.name;
    }
}

class SubstitutionTest : public RegistrationTest {
protected:
    void SetUp() override {
        server->options.RegistrationActive = 1;
        ASSERT_TRUE(owner.Register().Ok());
        server->options.RegistrationActive = 0;
    }
    std::vector<std::string> LinesStartingWith(const std::string& prefix) {
        std::vector<std::string> lines;
        for (const auto& line : Logs()) {
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        }
        return lines;
    }

    SimPanel owner{PanelConfig(server.Port(0))};
    SimPanel foreign{PanelConfig(server.Port(0), {1, 2, 3}, {0x99, 0x01}, 0x55)};
};

TEST_F(SubstitutionTest, SilentOwnerIsTakenOverAtThe27thRequestWhenAllowed) {
    server->options.AutoAllowSubstitution = 1;
    for (int request = 1; request <= 26; ++request) RegisterUnanswered(foreign);
    EXPECT_TRUE(LinesStartingWith(" ПОДМЕНА!").empty());

    const auto exchange = foreign.Register();
    ASSERT_TRUE(exchange.Ok()) << test::Describe(exchange);
    EXPECT_EQ(exchange.slot, 0);
    EXPECT_EQ(LinesStartingWith(" ПОДМЕНА!"),
              std::vector<std::string>{" ПОДМЕНА! или двойные пульт. номера Пульт.N=1/2/3"
                                       " In[0]=99 In[1]=1 Str[0]=34 Str[1]=12"});
    const DeviceRecord record = Record(0);
    EXPECT_EQ(record.C_QWr, 1);
    EXPECT_EQ(test::Hex(record.StationQueue[0], 10),
              "FE 08 03 01 02 03 00 00 10 " + test::Hex({Crc8Bytes(record.StationQueue[0], 9)}));
    EXPECT_EQ(record.C_PodmOk, 0);

    // The new holder of the slot is served; the old panel's frames no longer decipher.
    EXPECT_TRUE(foreign.SendKeepAlive(1).Ok());
    owner.SetTimeout(100ms);
    EXPECT_EQ(owner.SendKeepAlive(2).verdict, Verdict::NoAnswer);
}

TEST_F(SubstitutionTest, WithoutPermissionEachForeignIdIsReportedOnce) {
    for (int request = 1; request <= 54; ++request) RegisterUnanswered(foreign);
    EXPECT_EQ(LinesStartingWith(" ПОДМЕНА!").size(), 2u);
    EXPECT_EQ(Record(0).C_QWr, 1);  // one station event for the one foreign id
    EXPECT_TRUE(owner.SendKeepAlive(1).Ok());
}

TEST_F(SubstitutionTest, FullStationQueueLosesTheEventForGood) {
    server->options.DebugMode = 1;
    for (int event = 1; event <= 8; ++event) ASSERT_TRUE(owner.SendEvent(0x81).Ok()) << event;
    ASSERT_EQ(Record(0).C_QFull, 1);
    server.notifier.Clear();

    for (int request = 1; request <= 27; ++request) RegisterUnanswered(foreign);
    EXPECT_EQ(Logs(), (std::vector<std::string>{
                          " ПОДМЕНА! или двойные пульт. номера Пульт.N=1/2/3"
                          " In[0]=99 In[1]=1 Str[0]=34 Str[1]=12",
                          "Переполнение Буфера, нет связи с АРМ(ом)!",
                          "Ош.Буфер COM полон \"Подмена не передана\"",
                      }));

    // The station takes one event; the next decision on the same id queues nothing.
    {
        TableAccess table = server->table.Access();
        Frame taken{};
        ASSERT_FALSE(GetStationEvent(table, 0, taken));
    }
    server.notifier.Clear();
    for (int request = 1; request <= 27; ++request) RegisterUnanswered(foreign);
    EXPECT_EQ(LinesStartingWith(" ПОДМЕНА!").size(), 1u);
    EXPECT_EQ(Logs().size(), 1u);
    EXPECT_EQ(Record(0).C_QFull, 0);
    EXPECT_EQ(Record(0).C_QWr, 0);
}

TEST_F(SubstitutionTest, TwoLivePanelsOnOneNumberAreReportedFromTheSecondRound) {
    for (int request = 1; request <= 20; ++request) {
        ASSERT_TRUE(owner.SendKeepAlive(static_cast<std::uint8_t>(request)).Ok());
        RegisterUnanswered(foreign);
        if (request == 10) {
            EXPECT_EQ(Record(0).C_PodmSent, 1);
            EXPECT_TRUE(LinesStartingWith(" Второй прибор").empty());
        }
    }
    EXPECT_EQ(LinesStartingWith(" Второй прибор"),
              std::vector<std::string>{" Второй прибор на одном номере! Пульт.N=1/2/3"});
    EXPECT_TRUE(LinesStartingWith(" ПОДМЕНА!").empty());
}

TEST_F(RegistrationTest, ReusedSlotStartsWithoutThePreviousPanelsRequests) {
    server->options.RegistrationActive = 1;
    server->options.RepeatRequests = 1;
    server->options.RepeatPeriod = 5;
    SimPanel first(PanelConfig(server.Port(0)));
    ASSERT_TRUE(first.Register().Ok());
    ASSERT_TRUE(first.SendEvent(0x81).Ok());
    {
        TableAccess table = server->table.Access();
        ASSERT_TRUE(AddPendingRequest(server->context, table, 0,
                                      test::FrameOf(test::Bytes("EA 08 03 01 02 03 00 42 42 00"))));
    }
    server->table.UnregisterDevice(0, server.notifier);

    SimPanel second(PanelConfig(server.Port(0), {7, 8, 9}, {0x01, 0x02}, 0x33));
    ASSERT_TRUE(second.Register().Ok());
    EXPECT_EQ(second.State().slot, 0);
    EXPECT_EQ(Record(0).C_PendAny, 0);
    EXPECT_EQ(Record(0).C_QWr, 1);  // the event of the first panel still waits for the station
    server.Ticks(12);
    second.SetTimeout(50ms);
    EXPECT_EQ(second.ServePending(), 0);
}

// Registration requests whose identity block was never enciphered: whatever length the block
// claims, the server answers nothing and takes no slot, and a real panel still gets slot 0.
TEST_F(RegistrationTest, PlainIdentityBlockIsRefused) {
    server->options.RegistrationActive = 1;
    test::UdpPeer forger;
    for (const std::uint8_t claimed : {0x08, 0x09, 0x0C, 0x7E}) {
        // E9 L 55 04 and id AB CD, with a good CRC as the server would check the block
        // undeciphered: the bytes after its ten are zero there.
        Frame block = test::FrameOf(test::Bytes("E9 00 55 04 AB CD 01 02 03 00"));
        block[1] = claimed;
        if (claimed + 1u < 10) {
            block[claimed + 1] = Crc8(block);
        } else {
            for (int last = 0; last < 256 && !FrameCrcOk(block); ++last)
                block[9] = static_cast<std::uint8_t>(last);
        }
        ASSERT_TRUE(FrameCrcOk(block)) << "L=" << int(claimed);
        Frame request =
            test::FrameOf(test::Bytes("EF 1B 55 07 01 02 03 01 11 22 33 44 55 66 77 88 99 AA"));
        std::copy_n(block.begin(), 10, request.begin() + 18);
        PutCrc(request);
        server.Deliver(forger, 0, std::vector<std::uint8_t>(request.begin(), request.begin() + 29));
        EXPECT_FALSE(forger.Receive(20ms).has_value()) << "L=" << int(claimed);
        TableAccess table = server->table.Access();
        for (std::size_t slot = 0; slot < table.Length(); ++slot)
            EXPECT_EQ(table[slot].C_Used, 0) << "L=" << int(claimed);
    }
    SimPanel panel(PanelConfig(server.Port(0)));
    ASSERT_TRUE(panel.Register().Ok());
    EXPECT_EQ(panel.State().slot, 0);
}

// Every slot in use when the panels of a city come back after an outage. A known panel gets its
// own slot back, wherever it lies, under the key it has just derived; with two slots on one
// number the lower one answers, as it always has. A new panel is refused for want of a slot, a
// foreign id only counts towards a substitution, and no other record changes.
TEST_F(RegistrationTest, FullTableStillGivesKnownPanelsTheirSlots) {
    constexpr std::size_t Shared = 40000;  // shares its number with DuplicateOf
    constexpr std::size_t DuplicateOf = 50000;
    const auto numberOf = [](std::size_t slot) {
        if (slot == DuplicateOf) slot = Shared;
        return test::PanelNumber{static_cast<std::uint8_t>(slot >> 8),
                                 static_cast<std::uint8_t>(slot & 0xFF), 200};
    };
    std::vector<DeviceRecord> expected;
    {
        TableAccess table = server->table.Access();
        table.Resize(MaxTableLength);
        for (std::size_t slot = 0; slot < table.Length(); ++slot) {
            DeviceRecord& record = table[slot];
            record.C_Used = 1;
            SetIpText(record, "127.0.0.1");
            record.C_Port = 9;  // no panel of this test sends from it: each comes back elsewhere
            const test::PanelNumber number = numberOf(slot);
            std::copy(number.begin(), number.end(), record.C_Num);
            record.C_Ident[0] = 0x34;
            record.C_Ident[1] = 0x12;
        }
        expected.assign(table.Records().begin(), table.Records().end());
    }
    server->options.RegistrationActive = 1;
    server->options.MetricActive = 1;  // counting must not land in a slot it does not answer

    const struct {
        const char* name;
        test::PanelNumber number;
        test::PanelId id;
        std::uint8_t card;
        std::size_t answered;  // NoSlot: no answer
        std::size_t changed;   // the one record that may change; NoSlot: none
    } cases[] = {
        {"first slot", numberOf(0), {0x34, 0x12}, 0, 0, 0},
        {"last slot", numberOf(65533), {0x34, 0x12}, 2, 65533, 65533},
        {"number held twice", numberOf(Shared), {0x34, 0x12}, 1, Shared, Shared},
        {"new number", {1, 2, 3}, {0x34, 0x12}, 0, NoSlot, NoSlot},
        {"foreign id", numberOf(7), {0x99, 0x01}, 0, NoSlot, 7},
    };
    std::uint8_t keySeed = 0x20;
    for (const auto& c : cases) {
        SimPanel panel(PanelConfig(server.Port(c.card), c.number, c.id, ++keySeed));
        if (c.answered == NoSlot) {
            RegisterUnanswered(panel);
        } else {
            const test::Exchange exchange = panel.Register();
            ASSERT_TRUE(exchange.Ok()) << c.name << ": " << test::Describe(exchange);
            EXPECT_EQ(exchange.slot, c.answered) << c.name;
            EXPECT_TRUE(panel.SendKeepAlive(1).Ok()) << c.name << ": the new key is in force";
        }
        TableAccess table = server->table.Access();
        ASSERT_EQ(table.Length(), MaxTableLength) << c.name;
        if (c.answered != NoSlot) {
            EXPECT_EQ(table[c.answered].C_Port, panel.LocalPort()) << c.name;
            EXPECT_EQ(table[c.answered].C_Card, c.card) << c.name;
        }
        if (c.changed != NoSlot) {
            EXPECT_EQ(table[c.changed].C_Used, 1) << c.name;
            expected[c.changed] = table[c.changed];
        }
        EXPECT_EQ(std::memcmp(expected.data(), table.Records().data(),
                              expected.size() * sizeof(DeviceRecord)),
                  0)
            << c.name << ": a record changed that the request had no business with";
    }
    EXPECT_EQ(Record(7).C_PodmCnt, 1);
}

// The server saves its table, a new server loads it, and the panel goes on where it was.
TEST(RegistrationRestart, PanelGoesOnWithTheSavedKeysAndCounters) {
    test::TempDir dir;
    const auto file = dir / DeviceFileName;
    test::SimPanelState state;
    {
        test::LinkServer first;
        first->options.RegistrationActive = 1;
        SimPanel panel(PanelConfig(first.Port(0)));
        ASSERT_TRUE(panel.Register().Ok());
        for (std::uint8_t seq = 1; seq <= 3; ++seq) ASSERT_TRUE(panel.SendKeepAlive(seq).Ok());
        ASSERT_TRUE(panel.SendEvent(0x81, {0x05}).Ok());
        ASSERT_TRUE(SaveNdx(first->table, file).ok);
        state = panel.State();
    }
    test::LinkServer second;
    ASSERT_TRUE(LoadNdx(second->table, file, second->log).ok);
    SimPanel panel(PanelConfig(second.Port(0)));
    panel.Restore(state);
    EXPECT_TRUE(panel.SendKeepAlive(4).Ok());
    EXPECT_TRUE(panel.SendEvent(0x82).Ok());
    EXPECT_EQ(second->table.Access()[0].C_QWr, 2);
}

}  // namespace
}  // namespace kv
