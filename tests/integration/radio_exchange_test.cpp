// The radio extension's exchange against a simulated panel over real UDP on loopback: the
// server's link with its dispatcher, the panel registered, selected and served on a thread of its
// own, the routines run on the test's thread as on the configuration window's. What goes on the
// wire, what the extension ends up holding, and what the window and its log are told.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "configurator/config_session.h"
#include "configurator/radio_exchange.h"
#include "configurator/radio_texts.h"
#include "service/service_context.h"
#include "service/service_texts.h"
#include "tests/support/hex.h"
#include "tests/support/link_server.h"
#include "tests/support/panel_mirror.h"
#include "tests/support/recording_config_view.h"
#include "tests/support/recording_reporter.h"
#include "tests/support/sim_panel.h"
#include "tests/support/sim_panel_radio.h"
#include "tests/support/sim_panel_runner.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using configurator::ConfigControl;
using configurator::ConfigLabel;
using configurator::RadioKind;
using Fault = RadioAnswerFault;
using Lines = std::vector<std::string>;
namespace text = configurator::radio_text;

// The grids and dialogs as far as the exchange reaches them: what was shown, and edits the test
// makes to what is collected.
class RecordingTablesView final : public configurator::RadioTablesView {
public:
    void ClearSensorGrid(RadioKind) override { ++clears; }
    void ShowSensorList(RadioKind, const configurator::RadioSensorBytes& list) override {
        shownSensors = ByteString(list.begin(), list.end());
    }
    void ShowZoneMap(RadioKind, const configurator::RadioZoneBytes& map) override {
        shownZones = ByteString(map.begin(), map.end());
    }
    void ShowOwnerCodes(RadioKind, const configurator::RadioOwnerBytes& codes) override {
        shownOwners = ByteString(codes.begin(), codes.end());
    }
    void CollectZoneMap(RadioKind, configurator::RadioZoneBytes& map) override {
        if (editZones) editZones(map);
    }
    void CollectOwnerCodes(RadioKind, configurator::RadioOwnerBytes& codes) override {
        if (editOwners) editOwners(codes);
    }
    void SetNetStatus(RadioKind, const std::string& text) override { netStatus = text; }
    void StartTimer2() override { ++timer2Starts; }
    void StartConfigWrite() override { ++configWrites; }

    int clears = 0;
    ByteString shownSensors, shownZones, shownOwners;
    std::function<void(configurator::RadioZoneBytes&)> editZones;
    std::function<void(configurator::RadioOwnerBytes&)> editOwners;
    std::string netStatus;
    int timer2Starts = 0;
    int configWrites = 0;
};

// Distinct tables, so that one stored in the place of another shows.
ByteString Filled(std::size_t size, std::uint8_t seed) {
    ByteString bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return bytes;
}

template <class Array>
ByteString Bytes(const Array& array) {
    return ByteString(array.begin(), array.end());
}

Lines Tail(const Lines& lines, std::size_t from) {
    return from >= lines.size() ? Lines{} : Lines(lines.begin() + from, lines.end());
}

std::string WithTry(const char* format, int number) {
    char line[160];
    std::snprintf(line, sizeof line, format, number);
    return line;
}

class RadioExchangeTest : public ::testing::Test {
protected:
    template <class Use>
    decltype(auto) Panel(Use&& use) {
        return runner->With([&](SimPanel&) { return use(role); });
    }
    void SetUp() override {
        server->options.RegistrationActive = 1;
        const Exchange registration = panel.Register();
        ASSERT_TRUE(registration.Ok()) << Describe(registration);
        server->service.SelectedSlot = registration.slot;
        runner.emplace(panel);
        Panel([](SimPanelRadioRole& r) {
            r.sensors = Filled(100, 1);
            r.zones = Filled(97, 2);
            r.owners = Filled(33, 3);
        });
    }

    void Plan(std::vector<Fault> faults, Fault always = Fault::None) {
        Panel([&](SimPanelRadioRole& r) {
            r.PlanFaults(std::move(faults));
            r.faultAlways = always;
        });
    }
    // Silent panels are waited for briefly; answering ones with the real waits as bounds.
    void ShortWaits() {
        timing.radioRieltaReplyWait = 300ms;
        timing.radioAstraReplyWait = 300ms;
    }
    // The requests the panel received once there are `count` of them.
    std::vector<RadioRequest> Requests(std::size_t count) {
        WaitUntil([&] {
            return Panel([](SimPanelRadioRole& r) { return r.Requests().size(); }) >= count;
        });
        return Panel([](SimPanelRadioRole& r) { return r.Requests(); });
    }
    std::vector<std::uint8_t> Commands(std::size_t count) {
        std::vector<std::uint8_t> out;
        for (const RadioRequest& request : Requests(count)) out.push_back(request.Command());
        return out;
    }
    std::string Status() const { return view.Caption(ConfigLabel::LabelBagRielta); }
    void Read(RadioKind kind) {
        kind == RadioKind::Rielta ? radio.RieltaReadSettings() : radio.AstraReadSettings();
    }
    void Write(RadioKind kind) {
        kind == RadioKind::Rielta ? radio.RieltaWriteSettings() : radio.AstraWriteSettings();
    }
    // Tables as if read before: what a write starts from.
    void AsRead(RadioKind kind) {
        radio.tables.RadioZoneMap.fill(0);
        radio.tables.RadioOwnerCodes.fill(0);
        (kind == RadioKind::Rielta ? flags.RieltaSettingsRead : flags.AstraSettingsRead) = 1;
    }

    LinkServer server;
    SimPanel panel{VectorSessionConfig(server.Port(0))};
    SimPanelRadioRole role{panel};
    std::optional<SimPanelRunner> runner;
    Timing timing;
    RecordingReporter reporter;
    service::ServiceContext context{server.link(), timing, reporter};
    RecordingConfigView view;
    RecordingTablesView tablesView;
    configurator::ConfigRadioFlags flags;
    configurator::RadioExchange radio{context, flags, view, tablesView};
    std::uint8_t keepAliveSeq = 0;
};

// Each one-shot command is one exact frame; the panel acknowledges binds and deletions with F0
// (RadioAckArrived), keeps the network parameters and answers them nothing.
TEST_F(RadioExchangeTest, OneShotFramesAreExact) {
    struct Case {
        const char* what;
        std::function<void(configurator::RadioExchange&)> send;
        const char* frame;
        std::uint8_t answer;  // the code the panel answers with; 0: none
    };
    configurator::RadioNetInput rielta{"5", "2", "5", 2, true};  // " 30 сек.", 5 missed
    configurator::RadioNetInput astra{"18", "2", "", -1, false};
    const Case cases[] = {
        {"bind", [](auto& r) { r.RieltaBindCommand(0x03); }, "FE 05 55 F0 00 03 85", 0xF0},
        {"key fobs", [](auto& r) { r.RieltaBindCommand(0x43); }, "FE 05 55 F0 00 43 C3", 0xF0},
        {"stop", [](auto& r) { r.RieltaBindCommand(0x04); }, "FE 05 55 F0 00 04 06", 0xF0},
        {"delete Rielta row 5", [](auto& r) { r.RadioDeleteSensor(5); }, "FE 04 55 F0 04 BC", 0xF0},
        {"delete Astra-RR row 5", [](auto& r) { r.RadioDeleteSensor(5 + 1); }, "FE 04 55 F0 05 E2",
         0xF0},
        {"delete all", [](auto& r) { r.AstraDeleteAllSensors(); }, "FE 05 55 F0 9A FF 76", 0xF0},
        {"state", [](auto& r) { r.RadioRequestState(); }, "FE 04 55 F4 00 E6", 0xF4},
        {"Rielta net", [&](auto& r) { r.RadioWriteNetParams(rielta); }, "FE 06 55 EE 05 12 52 BD",
         0},
        {"Astra-RR net", [&](auto& r) { r.RadioWriteNetParams(astra); }, "FE 06 55 EE 02 12 00 A0",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        flags.RieltaMode = std::string(c.what) == "Rielta net" ? 1 : 0;
        Panel([](SimPanelRadioRole& r) { r.ClearRequests(); });
        server->service.RadioAckArrived = 0;
        server->service.RadioStateArrived = 0;
        server->service.AwaitedReply = 0x42;  // a wait in progress is left alone
        c.send(radio);
        const std::vector<RadioRequest> got = Requests(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(Hex(got[0].bytes), c.frame);
        EXPECT_EQ(got[0].answer.size() > 3 ? got[0].answer[3] : 0, c.answer)
            << "answered " << Hex(got[0].answer);
        auto& arrived =
            c.answer == 0xF4 ? server->service.RadioStateArrived : server->service.RadioAckArrived;
        if (c.answer != 0) {
            EXPECT_TRUE(WaitUntil([&] { return arrived.load() != 0; }));
        }
        EXPECT_EQ(server->service.AwaitedReply.load(), 0x42);
        EXPECT_EQ(tablesView.netStatus, "");
    }
    server->service.AwaitedReply = 0;
    EXPECT_EQ(Hex(Panel([](SimPanelRadioRole& r) { return r.netParams; })), "02 12 00");
}

// A panel on two paths: the binding command goes to its stored address, then a keep-alive over its
// other path moves that address, and the extension's acknowledgement comes later, from where the
// command went. It is the panel's: RadioAckArrived rises. A stranger on the panel's host is not.
TEST_F(RadioExchangeTest, ABindingsAcknowledgementCountsFromWhereTheCommandWent) {
    UdpPeer otherPath;
    UdpPeer stranger;
    Plan({}, Fault::Silent);  // the extension answers only when the test says
    server->service.RadioAckArrived = 0;
    radio.RieltaBindCommand(0x03);
    ASSERT_EQ(Requests(1).size(), 1u);

    const ByteString keepAlive = runner->With([&](SimPanel& p) {
        return p.BuildLinkDatagram(
            WithLengthAndCrc(ByteString{0xE9, 0x00, 0x55, 0x08, 0x01, 0x02, 0x03, 0x07}));
    });
    std::uint64_t before = server.Handled();
    otherPath.SendTo(server.Port(0), keepAlive);
    ASSERT_TRUE(server.WaitHandled(before + 1));
    {
        TableAccess table = server->table.Access();
        ASSERT_EQ(table[server->service.SelectedSlot].C_Port, otherPath.Port());
    }

    const ByteString acknowledgement = WithLengthAndCrc(ByteString{0xEF, 0x00, 0x55, 0xF0, 0x00});
    before = server.Handled();
    stranger.SendTo(server.Port(0), acknowledgement);
    ASSERT_TRUE(server.WaitHandled(before + 1));
    EXPECT_EQ(server->service.RadioAckArrived.load(), 0) << "taken from a stranger";

    before = server.Handled();
    ASSERT_TRUE(runner->With([&](SimPanel& p) { return p.SendRaw(acknowledgement); }));
    ASSERT_TRUE(server.WaitHandled(before + 1));
    EXPECT_EQ(server->service.RadioAckArrived.load(), 1);

    // Heard from there as long as the binding dialog waits (100 ticks of a second), no longer,
    // and for this panel only.
    const std::uint16_t slot = server->service.SelectedSlot;
    const auto heardAfter = [&](std::uint16_t selected, std::chrono::seconds later) {
        return server->service.peers.RequestWentTo(selected, "127.0.0.1", panel.LocalPort(),
                                                   ServicePeers::Clock::now() + later);
    };
    EXPECT_TRUE(heardAfter(slot, 100s));
    EXPECT_FALSE(heardAfter(slot, 102s));
    EXPECT_FALSE(heardAfter(static_cast<std::uint16_t>(slot + 1), 0s));
}

// Two panels: the first is serviced (a state request goes to it through the extension's
// exchange), then the second is selected while the first one's radio answers would still be
// heard, and a version answer is awaited from it. What the first panel sends now is not the
// second's: its acknowledgement, its states, its version answer, nor an answer enciphered under
// the second's key that comes from the first's address. Before the first was serviced the same
// datagrams were dropped alike; the second panel's own answer is taken.
TEST_F(RadioExchangeTest, AnotherPanelsAnswersAreNotTakenForTheServicedOne) {
    ServiceHandoff& service = server->service;
    const std::uint16_t first = service.SelectedSlot;
    UdpPeer secondsAddress;
    PanelMirror second(server.link(), static_cast<std::uint16_t>(first + 5), {1, 2, 9},
                       secondsAddress.Port());
    const ByteString versions = {0xEF, 0x00, 0x55, 0x15, 0x4E, 0x34, 0x01, 0x02, 0x00, 0x00};
    const struct {
        const char* name;
        ByteString bytes;
    } fromFirst[] = {
        {"acknowledgement", WithLengthAndCrc({0xEF, 0x00, 0x55, 0xF0, 0x00})},
        {"states", SimPanelRadioRole::Answer(0xF4, ByteString(96, 0x21))},
        {"version answer", WithLengthAndCrc(versions)},
        {"enciphered under the second's key",
         second.EncipheredService(PanelMirror::WithCrc({0xE9, 0x05, 0x55, 0x15, 0x4E, 0x34}))},
    };
    const auto nothingTaken = [&](const char* when) {
        for (const auto& datagram : fromFirst) {
            SCOPED_TRACE(std::string(when) + ", " + datagram.name);
            service.SelectedSlot = second.slot();
            service.AwaitedReply = 0x15;
            service.RadioAckArrived = 0;
            service.RadioStateArrived = 0;
            service.PutReplyFrame(Frame{});
            const std::uint64_t before = server.Handled();
            ASSERT_TRUE(runner->With([&](SimPanel& p) { return p.SendRaw(datagram.bytes); }));
            ASSERT_TRUE(server.WaitHandled(before + 1));
            EXPECT_EQ(service.AwaitedReply.load(), 0x15);
            EXPECT_EQ(Hex(service.ReplyFrame().data(), 8), "00 00 00 00 00 00 00 00");
            EXPECT_EQ(service.RadioAckArrived.load(), 0);
            EXPECT_EQ(service.RadioStateArrived.load(), 0);
        }
    };
    nothingTaken("before the first panel was serviced");

    service.SelectedSlot = first;
    service.AwaitedReply = 0;
    radio.RadioRequestState();
    ASSERT_TRUE(WaitUntil([&] { return service.RadioStateArrived.load() != 0; }));
    nothingTaken("after a state request to the first panel");

    service.AwaitedReply = 0x15;
    server.Deliver(secondsAddress, 0, WithLengthAndCrc(versions));
    EXPECT_EQ(service.AwaitedReply.load(), 0);
    EXPECT_EQ(Hex(service.ReplyFrame().data(), 11), Hex(WithLengthAndCrc(versions)));
    service.SelectedSlot = first;
}

// A network field without a number in its range is named in the dialog's status and its byte
// keeps the value last read; a period index the combo could not show goes out as read.
TEST_F(RadioExchangeTest, NetParamsFieldsOutOfRangeCarryWhatWasRead) {
    struct Case {
        std::uint8_t rieltaMode;
        configurator::RadioNetInput input;
        const char* data;
        const char* status;
    };
    // Last read: network 9, litera 3 (new protocol), period index 7 with 4 missed.
    radio.tables.RadioSensorList[97] = 9;
    radio.tables.RadioSensorList[98] = 0x13;
    radio.tables.RadioSensorList[99] = 0x47;
    const Case cases[] = {
        {1, {"x", "2", "5", 2, false}, "09 02 52", "Ош. Преобр.1"},
        {1, {"127", "2", "5", 2, false}, "09 02 52", "Ош. Преобр.1"},
        {1, {"5", "", "5", 2, true}, "05 13 52", "Ош. Преобр.2"},
        {1, {"5", "5", "5", 2, false}, "05 03 52", "Ош. Преобр.2"},
        {1, {"5", "2", "16", 2, false}, "05 02 42", "Ош. Преобр.3"},
        {1, {"5", "2", "5", -1, false}, "05 02 57", ""},
        {0, {"17", "2", "", -1, false}, "02 47 00", "Ош. Преобр.2"},
        {0, {"241", "4", "", -1, false}, "13 47 00", "Ош. Преобр.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.data));
        flags.RieltaMode = c.rieltaMode;
        tablesView.netStatus.clear();
        Panel([](SimPanelRadioRole& r) { r.ClearRequests(); });
        radio.RadioWriteNetParams(c.input);
        const std::vector<RadioRequest> got = Requests(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(Hex(ByteString(got[0].bytes.begin() + 4, got[0].bytes.end() - 1)), c.data);
        EXPECT_EQ(tablesView.netStatus, c.status);
    }
}

// The version gate, for both kinds: main firmware 77 or later, radio firmware 48 (Rielta) or 51
// (Astra-RR); an answer too short to carry both is refused. A refused read sends no table request.
TEST_F(RadioExchangeTest, VersionGate) {
    struct Case {
        ByteString versions;
        bool rieltaPasses;
        bool astraPasses;
    };
    const Case cases[] = {
        {{76, 51}, false, false}, {{77, 47}, false, false}, {{77, 48}, true, false},
        {{77, 50}, true, false},  {{77, 51}, true, true},   {{77}, false, false},
    };
    for (const Case& c : cases) {
        for (RadioKind kind : {RadioKind::Rielta, RadioKind::Astra}) {
            const bool passes = kind == RadioKind::Rielta ? c.rieltaPasses : c.astraPasses;
            SCOPED_TRACE(Hex(c.versions) + (kind == RadioKind::Rielta ? " Rielta" : " Astra-RR"));
            Panel([&](SimPanelRadioRole& r) {
                panel.Service().versions = c.versions;
                r.ClearRequests();
            });
            reporter.Clear();
            view.captions.clear();
            flags = {};
            Read(kind);
            if (passes) {
                EXPECT_EQ(Status(), text::StatusReadOk);
                EXPECT_EQ(Commands(3), (std::vector<std::uint8_t>{0xF1, 0xF5, 0xF9}));
            } else {
                EXPECT_EQ(Status(), text::StatusError);
                EXPECT_EQ(Tail(reporter.lines, reporter.lines.size() - 2),
                          (Lines{text::VersionGateWarning, kind == RadioKind::Rielta
                                                               ? text::RieltaNotAvailable
                                                               : text::AstraNotAvailable}));
                EXPECT_TRUE(Panel([](SimPanelRadioRole& r) { return r.Requests(); }).empty());
            }
            EXPECT_EQ(
                kind == RadioKind::Rielta ? flags.RieltaSettingsRead : flags.AstraSettingsRead,
                passes ? 1 : 0);
        }
    }
}

// How a read ends: its lines after the version line, its status, the tables it leaves, and
// whether a pending bind goes on to the configuration write.
TEST_F(RadioExchangeTest, ReadOutcomes) {
    struct Case {
        const char* what;
        RadioKind kind;
        std::vector<Fault> faults;  // of the radio answers, in order
        bool shortWaits;
        Lines lines;
        std::string status;
        bool sensorsNew, zonesNew, ownersNew;
        bool inUse = true;  // the read's kind is the extension in use
    };
    const Case cases[] = {
        {"all answered, Rielta",
         RadioKind::Rielta,
         {},
         false,
         {text::RieltaReadOk},
         text::StatusReadOk,
         true,
         true,
         true},
        {"all answered, Astra-RR",
         RadioKind::Astra,
         {},
         false,
         {text::AstraReadOk},
         text::StatusReadOk,
         true,
         true,
         true},
        {"sensor list silent",
         RadioKind::Rielta,
         {Fault::Silent, Fault::Silent, Fault::Silent},
         true,
         {WithTry(text::RieltaReadSilent, 1), WithTry(text::RieltaReadSilent, 2),
          WithTry(text::RieltaReadSilent, 3), text::TriesGivenUp},
         text::StatusError,
         false,
         false,
         false},
        {"owner codes silent, Astra-RR",
         RadioKind::Astra,
         {Fault::None, Fault::None, Fault::Silent, Fault::Silent, Fault::Silent},
         true,
         {WithTry(text::AstraReadSilent, 1), WithTry(text::AstraReadSilent, 2),
          WithTry(text::AstraReadSilent, 3), text::TriesGivenUp},
         text::StatusError,
         true,
         true,
         false},
        {"short sensor list",
         RadioKind::Rielta,
         {Fault::Short},
         false,
         {text::RieltaReadFormat},
         text::StatusError,
         false,
         false,
         false},
        // A bind of one kind pending: a read of the other kind does not finish it.
        {"the kind not in use",
         RadioKind::Astra,
         {},
         false,
         {text::AstraReadOk},
         text::StatusReadOk,
         true,
         true,
         true,
         false},
        {"short zone map",
         RadioKind::Rielta,
         {Fault::None, Fault::Short},
         false,
         {text::RieltaReadFormat},
         text::StatusError,
         true,
         false,
         false},
        {"short owner codes",
         RadioKind::Astra,
         {Fault::None, Fault::None, Fault::Short},
         false,
         {text::AstraReadFormat},
         text::StatusError,
         true,
         true,
         false},
        {"F5 answers F1: that try is silent",
         RadioKind::Rielta,
         {Fault::WrongCode},
         true,
         {WithTry(text::RieltaReadSilent, 1), text::RieltaReadOk},
         text::StatusReadOk,
         true,
         true,
         true},
        {"late answer taken by the next try",
         RadioKind::Rielta,
         {Fault::Late},
         true,
         {WithTry(text::RieltaReadSilent, 1), text::RieltaReadOk},
         text::StatusReadOk,
         true,
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Panel([](SimPanelRadioRole& r) { r.ClearRequests(); });
        Plan(c.faults);
        timing = Timing{};
        if (c.shortWaits) ShortWaits();
        reporter.Clear();
        tablesView = RecordingTablesView{};
        radio.tables = configurator::RadioTables{};
        flags = {};
        flags.OperationPending = 1;
        ((c.kind == RadioKind::Rielta) == c.inUse ? flags.RieltaMode : flags.AstraMode) = 1;

        Read(c.kind);
        ASSERT_FALSE(reporter.lines.empty());
        EXPECT_EQ(reporter.lines[0], "N-версии 87J60->77, 4620->51");
        EXPECT_EQ(Tail(reporter.lines, 1), c.lines);
        EXPECT_EQ(Status(), c.status);
        const bool ok = c.status == text::StatusReadOk;
        EXPECT_EQ(Bytes(radio.tables.RadioSensorList) == Filled(100, 1), c.sensorsNew);
        EXPECT_EQ(Bytes(radio.tables.RadioZoneMap) == Filled(97, 2), c.zonesNew);
        EXPECT_EQ(Bytes(radio.tables.RadioOwnerCodes) == Filled(33, 3), c.ownersNew);
        EXPECT_EQ(tablesView.shownSensors.empty(), !c.sensorsNew);
        EXPECT_EQ(tablesView.shownZones.empty(), !c.zonesNew);
        EXPECT_EQ(tablesView.clears, c.sensorsNew ? 1 : 0);
        // Only a complete read finishes a pending bind with the configuration write.
        EXPECT_EQ(flags.RieltaSettingsRead + flags.AstraSettingsRead, ok ? 1 : 0);
        EXPECT_EQ(flags.OperationPending, ok && c.inUse ? 0 : 1);
        EXPECT_EQ(tablesView.configWrites, ok && c.inUse ? 1 : 0);
        // A late answer must not reach the next case.
        ASSERT_TRUE(
            Panel([&](SimPanelRadioRole&) { return panel.SendKeepAlive(++keepAliveSeq).Ok(); }));
    }
}

// A silent version request: three tries, the connection given up, AbortFlag left set.
TEST_F(RadioExchangeTest, SilentVersionGivesUp) {
    ShortWaits();
    ServiceFault silent;
    silent.kind = ServiceFault::Kind::Silent;
    runner->With([&](SimPanel& p) { p.ServiceFaultAlways(silent); });
    radio.AstraReadSettings();
    EXPECT_EQ(reporter.lines,
              (Lines{service::text::NoAnswerVersions, service::text::NoAnswerVersions,
                     service::text::NoAnswerVersions, service::text::ConnectionLost,
                     service::text::TryAgain}));
    EXPECT_EQ(Status(), text::StatusError);
    EXPECT_EQ(server->service.AbortFlag.load(), 1);
    EXPECT_TRUE(Panel([](SimPanelRadioRole& r) { return r.Requests(); }).empty());
}

// A write before a good read sends nothing and says nothing.
TEST_F(RadioExchangeTest, WriteBeforeReadDoesNothing) {
    view.captions[ConfigLabel::LabelBagRielta] = "as before";
    for (RadioKind kind : {RadioKind::Rielta, RadioKind::Astra}) Write(kind);
    EXPECT_TRUE(reporter.lines.empty());
    EXPECT_EQ(Status(), "as before");
    EXPECT_TRUE(view.enabled.empty());
    ASSERT_TRUE(Panel([&](SimPanelRadioRole&) { return panel.SendKeepAlive(1).Ok(); }));
    EXPECT_TRUE(Panel([](SimPanelRadioRole& r) { return r.Requests(); }).empty());
}

// A write stores what the grids collect: the zone map first, the owner codes only after its
// echo and the pause.
TEST_F(RadioExchangeTest, WriteSendsOwnersAfterZoneEchoAndPause) {
    timing.radioWritePause = 200ms;
    for (RadioKind kind : {RadioKind::Rielta, RadioKind::Astra}) {
        SCOPED_TRACE(kind == RadioKind::Rielta ? "Rielta" : "Astra-RR");
        Panel([](SimPanelRadioRole& r) { r.ClearRequests(); });
        reporter.Clear();
        AsRead(kind);
        tablesView.editZones = [](auto& map) {
            map[4] = 0x05;
            map[6] = 0x88;
        };
        tablesView.editOwners = [](auto& codes) { codes[1] = 34; };
        Write(kind);
        const std::vector<RadioRequest> got = Requests(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].Command(), 0xF6);
        EXPECT_EQ(got[1].Command(), 0xF2);
        EXPECT_GE(got[1].received - got[0].answered, timing.radioWritePause);
        ByteString zones(97, 0);
        ByteString owners(33, 0);
        zones[4] = 0x05;
        zones[6] = 0x88;
        owners[1] = 34;
        EXPECT_EQ(Hex(Panel([](SimPanelRadioRole& r) { return r.zones; })), Hex(zones));
        EXPECT_EQ(Hex(Panel([](SimPanelRadioRole& r) { return r.owners; })), Hex(owners));
        if (kind == RadioKind::Rielta) {
            EXPECT_EQ(reporter.lines, Lines{text::RieltaWriteOk});
            EXPECT_EQ(Status(), text::StatusWriteOk);
        } else {
            EXPECT_EQ(reporter.lines, Lines{text::AstraWriteOk});
            EXPECT_EQ(tablesView.timer2Starts, 1);
            EXPECT_FALSE(view.IsEnabled(ConfigControl::ButtonRead)) << "Timer2 gives them back";
        }
    }
}

// How a failed write ends; the second kind gives ButtonRead and ButtonWrite back every time,
// "Прервать" included.
TEST_F(RadioExchangeTest, WriteFailures) {
    struct Case {
        const char* what;
        RadioKind kind;
        std::vector<Fault> faults;
        bool abort;
        Lines lines;
        std::string status;
        std::vector<std::uint8_t> sent;
    };
    const Case cases[] = {
        {"zone echo silent, Astra-RR",
         RadioKind::Astra,
         {Fault::Silent, Fault::Silent, Fault::Silent},
         false,
         {WithTry(text::AstraWriteSilent, 1), WithTry(text::AstraWriteSilent, 2),
          WithTry(text::AstraWriteSilent, 3), text::TriesGivenUp},
         text::StatusError,
         {0xF6, 0xF6, 0xF6}},
        {"owner echo silent, Rielta",
         RadioKind::Rielta,
         {Fault::None, Fault::Silent, Fault::Silent, Fault::Silent},
         false,
         {WithTry(text::RieltaWriteSilent, 1), WithTry(text::RieltaWriteSilent, 2),
          WithTry(text::RieltaWriteSilent, 3), text::TriesGivenUp},
         text::StatusError,
         {0xF6, 0xF2, 0xF2, 0xF2}},
        // An abort ends each step's tries without a message; the owner step still goes once.
        {"aborted, Astra-RR", RadioKind::Astra, {}, true, {}, "", {0xF6, 0xF2}},
    };
    ShortWaits();
    timing.radioWritePause = 1ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Panel([](SimPanelRadioRole& r) { r.ClearRequests(); });
        Plan(c.faults, c.abort ? Fault::Silent : Fault::None);
        reporter.Clear();
        view.enabled.clear();
        server->service.AbortFlag = 0;
        reporter.onProcessMessages = [&] {
            if (c.abort) server->service.AbortFlag = 1;
        };
        AsRead(c.kind);
        Write(c.kind);
        reporter.onProcessMessages = nullptr;
        EXPECT_EQ(reporter.lines, c.lines);
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(Commands(c.sent.size()), c.sent);
        if (c.kind == RadioKind::Astra) {
            EXPECT_TRUE(view.IsEnabled(ConfigControl::ButtonRead));
            EXPECT_TRUE(view.IsEnabled(ConfigControl::ButtonWrite));
        }
        EXPECT_EQ(tablesView.timer2Starts, 0);
    }
}

// A read that gave up leaves AbortFlag set; the next write starts afresh and is answered.
TEST_F(RadioExchangeTest, WriteAfterAGivenUpReadStartsAfresh) {
    AsRead(RadioKind::Rielta);
    server->service.AbortFlag = 1;
    Write(RadioKind::Rielta);
    EXPECT_EQ(reporter.lines, Lines{text::RieltaWriteOk});
    EXPECT_EQ(Status(), text::StatusWriteOk);
}

// The state display reads the last state answer itself, not whatever answer came after it; a
// state answer too short for all slots shows nothing.
TEST_F(RadioExchangeTest, StateAnswerIsKeptApart) {
    ByteString states(96);
    for (std::size_t i = 0; i < states.size(); ++i) states[i] = static_cast<std::uint8_t>(i + 1);
    Panel([&](SimPanelRadioRole& r) { r.states = states; });
    radio.RadioRequestState();
    ASSERT_TRUE(WaitUntil([&] { return server->service.RadioStateArrived.load() != 0; }));
    radio.RieltaReadSettings();  // later answers fill ReplyFrame
    ASSERT_EQ(Status(), text::StatusReadOk);
    const auto shown = radio.LastStates();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ((*shown)[0].count, 1);
    EXPECT_EQ((*shown)[0].flags, 2);
    EXPECT_EQ((*shown)[31].level, 96);

    server->service.RadioStateArrived = 0;
    Plan({Fault::Short});
    radio.RadioRequestState();
    ASSERT_TRUE(WaitUntil([&] { return server->service.RadioStateArrived.load() != 0; }));
    EXPECT_FALSE(radio.LastStates().has_value());
}

// The radio work of the configuration window's tick, as the radio tabs hand it on.
class ExchangeRadio final : public configurator::ConfigRadio {
public:
    explicit ExchangeRadio(configurator::RadioExchange& radio) : radio_(radio) {}
    void RieltaReadSettings() override { radio_.RieltaReadSettings(); }
    void RieltaWriteSettings() override { radio_.RieltaWriteSettings(); }
    bool Busy() const override { return radio_.Busy(); }

private:
    configurator::RadioExchange& radio_;
};

// A write that comes due while a read waits (the window's tick runs inside the read) stays due
// and runs once the read has returned, never inside it (where, before the read's end, it would
// be dropped unsent).
TEST_F(RadioExchangeTest, WorkDueDuringAWaitRunsAfterIt) {
    configurator::ConfigImage image{};
    configurator::ConfigSession session{image, view, [](const std::uint8_t*, std::size_t) {},
                                        server->service};
    configurator::RadioExchange exchange{context, session.radioFlags, view, tablesView};
    ExchangeRadio work{exchange};
    session.SetRadio(&work);
    bool ticked = false;
    // At the read's first request, not at a poll of its wait: the panel answers at once, and an
    // answer that is in before the wait begins ends the wait without a single poll.
    context.onRequestSent = [&] {
        if (ticked) return;
        ticked = true;
        session.radioFlags.RieltaWriteRequest = 1;
        session.Timer1Timer();
        EXPECT_EQ(session.radioFlags.RieltaWriteRequest, 1) << "ran inside the read";
    };
    session.radioFlags.RieltaReadRequest = 1;
    session.Timer1Timer();
    context.onRequestSent = nullptr;
    ASSERT_TRUE(ticked);
    EXPECT_EQ(session.radioFlags.RieltaWriteRequest, 0);
    EXPECT_EQ(Status(), text::StatusWriteOk);
    EXPECT_EQ(Commands(5), (std::vector<std::uint8_t>{0xF1, 0xF5, 0xF9, 0xF6, 0xF2}));
}

// The window's tick starts the configuration read for an acknowledgement only while an operation
// is pending with an extension in use: not once its dialog has abandoned it, and never for a
// state answer, whatever is pending.
TEST_F(RadioExchangeTest, OnlyAPendingOperationsAcknowledgementStartsTheConfigurationRead) {
    struct Case {
        const char* what;
        bool acknowledgement;  // else a state answer
        std::uint8_t pending, rieltaMode, astraMode;
        bool reads;
    };
    const Case cases[] = {
        {"acknowledged, Rielta", true, 1, 1, 0, true},
        {"acknowledged, Astra-RR", true, 1, 0, 1, true},
        {"acknowledged after the dialog ended", true, 0, 1, 0, false},
        {"acknowledged with no extension in use", true, 1, 0, 0, false},
        {"state answer while a bind is pending", false, 1, 1, 0, false},
        {"state answer, Astra-RR", false, 1, 0, 1, false},
    };
    configurator::ConfigImage image{};
    int sent = 0;
    configurator::ConfigSession session{
        image, view, [&](const std::uint8_t*, std::size_t) { ++sent; }, server->service};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session.radioFlags = {};
        session.radioFlags.OperationPending = c.pending;
        session.radioFlags.RieltaMode = c.rieltaMode;
        session.radioFlags.AstraMode = c.astraMode;
        server->service.RadioAckArrived = c.acknowledgement ? 1 : 0;
        server->service.RadioStateArrived = c.acknowledgement ? 0 : 1;
        sent = 0;
        session.Timer1Timer();
        EXPECT_EQ(sent != 0, c.reads);
        EXPECT_EQ(session.radioFlags.OperationPending, c.pending) << "only the read-back ends it";
        EXPECT_EQ(server->service.RadioAckArrived.load(), 0);
        EXPECT_EQ(server->service.RadioStateArrived.load(), 0);
    }
}

}  // namespace
}  // namespace kv::test
