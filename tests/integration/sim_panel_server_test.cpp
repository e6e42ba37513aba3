// The simulated panel against the real panel-link server on loopback: the sessions the panel
// checks for itself, the faults the server must refuse, and a link command the server resends
// until the panel answers it.

#include <gtest/gtest.h>

#include <future>

#include "core/station_queue.h"
#include "tests/support/hex.h"
#include "tests/support/link_server.h"
#include "tests/support/sim_panel.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine; exchanges the server must not answer wait this long.
constexpr auto Silence = 300ms;

class SimPanelServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server->options.RegistrationActive = 1;
        const Exchange registration = panel.Register();
        ASSERT_TRUE(registration.Ok()) << Describe(registration);
    }

    // An exchange the server must leave unanswered.
    Exchange Unanswered(const std::function<Exchange()>& operation) {
        panel.SetTimeout(Silence);
        Exchange exchange = operation();
        panel.SetTimeout(5s);
        return exchange;
    }

    LinkServer server;
    SimPanel panel{VectorSessionConfig(server.Port(0))};
};

TEST_F(SimPanelServerTest, SessionPassesEveryCheck) {
    EXPECT_EQ(panel.State().slot, 0);
    Exchange exchange = panel.SendKeepAlive(0x01);
    EXPECT_TRUE(exchange.Ok()) << Describe(exchange);
    EXPECT_FALSE(exchange.banEvents);

    exchange = panel.RequestTime(0x01);
    ASSERT_TRUE(exchange.Ok()) << Describe(exchange);
    EXPECT_EQ(Hex(exchange.time.data(), 6), "1A 03 05 07 08 09");  // the server's clock

    exchange = panel.SendEvent(0x01, {0x81, 0x05});
    ASSERT_TRUE(exchange.Ok()) << Describe(exchange);
    {
        TableAccess table = server->table.Access();
        EXPECT_EQ(Hex(table[0].StationQueue[0], exchange.sentPlain.size()),
                  Hex(exchange.sentPlain));
    }

    server->options.BanEventsAfterAvaria = 1;
    exchange = panel.SendKeepAlive(0x02);
    EXPECT_TRUE(exchange.Ok()) << Describe(exchange);
    EXPECT_TRUE(exchange.banEvents);

    // Registration closed: the known panel is still answered, with its old slot.
    server->options.RegistrationActive = 0;
    exchange = panel.Register(0x87);
    EXPECT_TRUE(exchange.Ok()) << Describe(exchange);
    EXPECT_TRUE(panel.SendKeepAlive(0x03).Ok());
}

// One exchange at a time leaves the worker caught up after each frame: it sends each answer
// itself rather than handing it to the send thread.
TEST_F(SimPanelServerTest, AnswersLeaveFromTheWorkerOnceItHasCaughtUp) {
    // The count moves with the send's bookkeeping, which may finish a moment after the panel
    // has the answer: each count is read once everything queued has been sent.
    const auto sentByWorker = [&] {
        server->sender.WaitUntilSent();
        return server->sender.SentByWorker();
    };
    const std::uint64_t before = sentByWorker();
    for (std::uint8_t seq = 1; seq <= 3; ++seq) {
        const Exchange exchange = panel.SendKeepAlive(seq);
        ASSERT_TRUE(exchange.Ok()) << Describe(exchange);
        EXPECT_EQ(sentByWorker(), before + seq);
    }
}

TEST_F(SimPanelServerTest, ServerRefusesBadFramesAndKeepsStep) {
    struct Case {
        const char* name;
        std::function<void(Misbehaviour&)> set;
        Verdict verdict;
    };
    const std::vector<Case> cases = {
        {"outer CRC", [](Misbehaviour& m) { m.corruptOuterCrc = true; }, Verdict::NoAnswer},
        {"inner CRC", [](Misbehaviour& m) { m.corruptInnerCrc = true; }, Verdict::NoAnswer},
        {"foreign key",
         [](Misbehaviour& m) {
             m.keyIn4 = KeyInput4{9, 9, 9, 9};
         },
         Verdict::NoAnswer},
        {"five frames lost", [](Misbehaviour& m) { m.skipCounter = 5; }, Verdict::Passed},
        {"duplicated", [](Misbehaviour& m) { m.sendTwice = true; }, Verdict::Passed},
    };
    std::uint8_t seq = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Misbehaviour fault;
        c.set(fault);
        panel.MisbehaveNext(fault);
        const Exchange bad = c.verdict == Verdict::NoAnswer
                                 ? Unanswered([&] { return panel.SendKeepAlive(seq); })
                                 : panel.SendKeepAlive(seq);
        EXPECT_EQ(bad.verdict, c.verdict) << Describe(bad);
        ++seq;
        // The server kept step: a good frame right after is answered.
        const Exchange good = panel.SendKeepAlive(seq++);
        EXPECT_TRUE(good.Ok()) << Describe(good);
    }

    // A replayed frame is old: its counter value has been used.
    ASSERT_TRUE(panel.SendKeepAlive(seq++).Ok());
    ASSERT_TRUE(panel.ResendLast());
    EXPECT_FALSE(panel.ReceiveRaw(Silence));

    // Six frames lost is one too many: out of step until the panel registers again.
    Misbehaviour far;
    far.skipCounter = 6;
    panel.MisbehaveNext(far);
    EXPECT_EQ(Unanswered([&] { return panel.SendKeepAlive(seq++); }).verdict, Verdict::NoAnswer);
    EXPECT_EQ(Unanswered([&] { return panel.SendKeepAlive(seq++); }).verdict, Verdict::NoAnswer);
    EXPECT_TRUE(panel.Register().Ok());
    EXPECT_TRUE(panel.SendKeepAlive(seq++).Ok());
}

TEST_F(SimPanelServerTest, ForeignPanelOnTheSameNumberIsNotAnswered) {
    SimPanelConfig config = VectorSessionConfig(server.Port(0));
    config.id = {0x78, 0x56};
    config.keyIn6 = {6, 5, 4, 3, 2, 1};
    SimPanel foreign(config);
    foreign.SetTimeout(Silence);
    EXPECT_EQ(foreign.Register().verdict, Verdict::NoAnswer);

    // The same from the registered panel's own port.
    Misbehaviour posing;
    posing.id = config.id;
    posing.keyIn6 = config.keyIn6;
    panel.MisbehaveNext(posing);
    EXPECT_EQ(Unanswered([&] { return panel.Register(); }).verdict, Verdict::NoAnswer);

    const Exchange exchange = panel.SendKeepAlive(0x01);
    EXPECT_TRUE(exchange.Ok()) << Describe(exchange);
}

TEST_F(SimPanelServerTest, LinkCommandIsAnsweredAndFreedOnTheServer) {
    server->options.RepeatRequests = 1;
    server->options.RepeatPeriod = 5;
    server->options.RepeatCount = 3;
    const ByteString command = WithLengthAndCrc(Bytes("EA 00 03 01 02 03 00 44 7E 01"));
    {
        TableAccess table = server->table.Access();
        ASSERT_TRUE(AddPendingRequest(server->context, table, 0, FrameOf(command)));
    }
    auto served = std::async(std::launch::async, [&] { return panel.AwaitLinkCommand(); });
    server.Ticks(6);  // the period runs out and the server sends the command
    const auto got = served.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->plain, command);
    EXPECT_EQ(Hex(got->answerPlain), Hex(WithLengthAndCrc(Bytes("FE 00 03 01 02 03 00 44 7E 01"))));
    EXPECT_TRUE(got->acknowledged) << Describe(*got);
    TableAccess table = server->table.Access();
    EXPECT_EQ(table[0].C_PendTry[0], 0);
    EXPECT_EQ(table[0].C_PendAny, 0);
}

}  // namespace
}  // namespace kv::test
