// The simulated panel's own frames against the independent vectors, with a loopback peer playing
// the server: what it sends must match byte for byte, what it accepts must be exactly the good
// answers, and its faults must do to the datagram what they say.

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "core/frame.h"
#include "tests/support/hex.h"
#include "tests/support/sim_panel.h"
#include "tests/support/udp_peer.h"
#include "tests/support/vectors.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// Every expected datagram, plain frame, key and counter that is not spelled out inline comes from
// this one vector document, so the panel is always checked against bytes it did not produce.
const nlohmann::json& V() {
    return PanelLinkVectors();
}
// Starts from a default Misbehaviour and applies only the fields the lambda sets, so each case in
// the fault table names exactly one fault and leaves every other field at its default.
Misbehaviour Fault(const std::function<void(Misbehaviour&)>& set) {
    Misbehaviour fault;
    set(fault);
    return fault;
}
// Vector entries are hex text. `get<std::string>` throws if an entry is not a string, so a
// mistyped key in the vectors fails the test instead of yielding empty bytes.
ByteString B(const nlohmann::json& hex) {
    return Bytes(hex.get<std::string>());
}
// Parses the hex text in base 16 and narrows it to 32 bits. For example, "1F" gives 31. `stoul`
// throws on text with no hex digits, so a missing counter stops the test.
std::uint32_t CounterOf(const nlohmann::json& hex) {
    return static_cast<std::uint32_t>(std::stoul(hex.get<std::string>(), nullptr, 16));
}

// The panel number used for the working keys. It is also the `01 02 03` that follows the code byte
// in every hand-built plain frame below.
const PanelNumber Number = {0x01, 0x02, 0x03};

// The server's side of the vector session: its key and counters as the exchanges move them.
struct ServerSide {
    // The key is built in an immediately invoked lambda because a default member initializer
    // cannot run statements. `std::copy` writes as many bytes as the vector holds, so the derived
    // key entry must not be longer than `Rc6Key`.
    SubKeys keys = PanelWorkingKeys(
        [] {
            Rc6Key key{};
            const auto bytes = B(V()["registration"]["derived_C_Key"]);
            std::copy(bytes.begin(), bytes.end(), key.begin());
            return key;
        }(),
        Number);
    // The server starts from the counters the vector registration leaves behind. Its send counter
    // is what the panel receives with, and its receive counter is what the panel sends with.
    std::uint32_t send = CounterOf(V()["registration"]["C_iTransm_after"]);
    std::uint32_t receive = CounterOf(V()["registration"]["C_iResiv_after"]);

    // A whole plain answer (CRC included) enciphered with the next send counter value.
    ByteString Seal(const ByteString& plain) { return EncipherFrame(plain, keys, send); }
    // The inner frame of a link frame from the panel, deciphered.
    std::optional<ByteString> Open(const ByteString& datagram) {
        // A link datagram is a four-byte header, the enciphered inner frame and an outer CRC8 over
        // everything before it. Anything under five bytes, or with a CRC8 that does not match, is
        // refused before any deciphering.
        if (datagram.size() < 5 ||
            Crc8Bytes(datagram.data(), datagram.size() - 1) != datagram.back()) {
            return std::nullopt;
        }
        std::string why;
        // Drops the header and the outer CRC. Only the enciphered inner frame goes to
        // `DecipherFrame`, which is tried against this side's receive counter.
        const ByteString inner(datagram.begin() + 4, datagram.end() - 1);
        return DecipherFrame(inner.data(), inner.size(), keys, receive, why);
    }
};

// Each test gets its own loopback server and a panel aimed at it. Because members initialise in
// declaration order, `server` is declared before `panel`, so `server.Port()` already exists when
// the panel's config is built.
class SimPanelTest : public ::testing::Test {
protected:
    struct Played {
        // Empty when no datagram reached the server within the five-second receive.
        std::optional<Received> request;
        Exchange exchange;
    };

    // Runs one panel operation while this thread plays the server: it takes the request and
    // answers with `answer(request)` (nothing when that is empty).
    Played Play(std::function<Exchange()> operation,
                std::function<ByteString(const Received&)> answer) {
        // The panel call blocks until it gets an answer or times out, so it runs on another thread
        // while this one receives the request and answers. `get()` waits for it and rethrows
        // anything it threw.
        auto pending = std::async(std::launch::async, std::move(operation));
        Played played;
        played.request = server.Receive(5s);
        if (played.request) {
            const ByteString bytes = answer(*played.request);
            // An empty answer sends nothing, so the panel runs into its own timeout. Any answer
            // goes to the panel's local port, which is where the panel listens.
            if (!bytes.empty()) server.SendTo(panel.LocalPort(), bytes);
        }
        played.exchange = pending.get();
        return played;
    }
    Played Play(std::function<Exchange()> operation, const ByteString& answer) {
        // The fixed answer is captured by value, so it outlives the caller's temporary.
        return Play(std::move(operation), [answer](const Received&) { return answer; });
    }

    // Replays the vector registration using the vector's own answer datagram. An ASSERT inside a
    // void helper returns only from the helper, and the calling test carries on.
    void RegisterAsInVectors() {
        const auto played =
            Play([&] { return panel.Register(); }, B(V()["registration"]["answer_datagram"]));
        ASSERT_TRUE(played.exchange.Ok()) << Describe(played.exchange);
    }
    // The vector acknowledgement is pre-enciphered and never passes through `serverSide`. Both of
    // its counters are therefore moved by hand: one for the keep-alive it received, one for the
    // ack it sent. Later `Seal`/`Open` calls depend on this to stay in step with the panel.
    void KeepAliveAsInVectors() {
        const auto played =
            Play([&] { return panel.SendKeepAlive(0x01); }, B(V()["keepalive"]["ack_datagram"]));
        ASSERT_TRUE(played.exchange.Ok()) << Describe(played.exchange);
        serverSide.receive += 1;
        serverSide.send += 1;
    }

    UdpPeer server;
    SimPanel panel{VectorSessionConfig(server.Port())};
    ServerSide serverSide;
};

TEST_F(SimPanelTest, RegistrationMatchesTheVector) {
    const auto& v = V()["registration"];
    const auto played = Play([&] { return panel.Register(); }, B(v["answer_datagram"]));
    ASSERT_TRUE(played.request);
    EXPECT_EQ(Hex(played.request->bytes), v["request_datagram"].get<std::string>());
    ASSERT_EQ(played.exchange.verdict, Verdict::Passed) << Describe(played.exchange);
    EXPECT_EQ(Hex(played.exchange.answer), v["answer_plain"].get<std::string>());
    EXPECT_EQ(played.exchange.slot, v["slot"].get<int>());

    const SimPanelState state = panel.State();
    EXPECT_TRUE(state.registered);
    EXPECT_EQ(Hex(state.key.data(), state.key.size()), v["derived_C_Key"].get<std::string>());
    // The panel's counters mirror the server's: it sent the identity block, it received the answer.
    EXPECT_EQ(state.sendCounter, CounterOf(v["C_iResiv_after"]));
    // The panel's receive counter must equal the server's send counter after the exchange, so the
    // next frame the server seals is one the panel can open.
    EXPECT_EQ(state.receiveCounter, CounterOf(v["C_iTransm_after"]));
}

TEST_F(SimPanelTest, KeepAliveMatchesTheVectorAndReadsTheBanFlag) {
    RegisterAsInVectors();
    const auto& v = V()["keepalive"];
    const auto played = Play([&] { return panel.SendKeepAlive(0x01); }, B(v["ack_datagram"]));
    ASSERT_TRUE(played.request);
    EXPECT_EQ(Hex(played.request->bytes), v["datagram"].get<std::string>());
    EXPECT_EQ(Hex(played.exchange.sentPlain), v["inner_plain"].get<std::string>());
    ASSERT_EQ(played.exchange.verdict, Verdict::Passed) << Describe(played.exchange);
    EXPECT_EQ(Hex(played.exchange.answer), v["ack_plain"].get<std::string>());
    EXPECT_FALSE(played.exchange.banEvents);
    // Same hand-advance as in `KeepAliveAsInVectors`, because the vector ack was not sealed by
    // `serverSide`.
    serverSide.receive += 1;
    serverSide.send += 1;

    // The byte after seq 02 is the ban flag. A value of 01 must set `banEvents`, while the refusal
    // table shows that 02 is rejected. The second byte is left 00 for `WithLengthAndCrc`, matching
    // the `FE L ...` layout noted in the event test.
    const ByteString ack = WithLengthAndCrc(Bytes("EA 00 55 08 01 02 03 02 01"));
    const auto again = Play([&] { return panel.SendKeepAlive(0x02); }, serverSide.Seal(ack));
    ASSERT_EQ(again.exchange.verdict, Verdict::Passed) << Describe(again.exchange);
    EXPECT_TRUE(again.exchange.banEvents);
}

TEST_F(SimPanelTest, TimeRequestReadsTheServersClock) {
    RegisterAsInVectors();
    const auto played =
        Play([&] { return panel.RequestTime(0x07); },
             [&](const Received& r) {
                 // This lambda runs on the test thread inside `Play`, so the request is opened
                 // with the server's receive counter. A sealed answer is returned even when
                 // opening fails, so the panel is not left waiting.
                 const auto inner = serverSide.Open(r.bytes);
                 EXPECT_TRUE(inner);
                 if (inner) {
                     EXPECT_EQ(*inner, WithLengthAndCrc(Bytes("E9 00 55 80 01 02 03 07")));
                 }
                 return serverSide.Seal(
                     WithLengthAndCrc(Bytes("EA 00 55 80 01 02 03 07 1A 03 05 07 08 09")));
             });
    ASSERT_EQ(played.exchange.verdict, Verdict::Passed) << Describe(played.exchange);
    // The six bytes after seq 07 in the answer are what `time` must hold.
    EXPECT_EQ(Hex(played.exchange.time.data(), 6), "1A 03 05 07 08 09");
}

TEST_F(SimPanelTest, EventMatchesTheVector) {
    RegisterAsInVectors();
    // Registration plus one keep-alive brings both counters and the event sequence to where the
    // vector event starts.
    KeepAliveAsInVectors();
    const auto& v = V()["event"];
    // FE L 03 N1 N2 N3 00 seq code data: seq 02, code 01, data 81 05.
    const auto played = Play(
        [&] {
            return panel.SendEvent(0x01, {0x81, 0x05});
        },
        B(v["ack_datagram"]));
    ASSERT_TRUE(played.request);
    EXPECT_EQ(Hex(played.exchange.sentPlain), v["inner_plain"].get<std::string>());
    EXPECT_EQ(Hex(played.request->bytes), v["datagram"].get<std::string>());
    ASSERT_EQ(played.exchange.verdict, Verdict::Passed) << Describe(played.exchange);
    EXPECT_EQ(Hex(played.exchange.answer), v["ack_plain"].get<std::string>());
    // The event went out with seq 02, so the panel's next sequence is 03.
    EXPECT_EQ(panel.State().eventSeq, 0x03);
}

TEST_F(SimPanelTest, SavedStateGoesOnInANewPanel) {
    RegisterAsInVectors();
    KeepAliveAsInVectors();
    // A new panel that gets only the saved state must emit the vector's event datagram byte for
    // byte. That requires key, counters and event seq all to travel through `State`/`Restore`.
    SimPanel restarted(VectorSessionConfig(server.Port()));
    restarted.Restore(panel.State());
    // Nobody answers this event, so a short timeout keeps the ignored `SendEvent` result from
    // holding up the test.
    restarted.SetTimeout(200ms);
    restarted.SendEvent(0x01, {0x81, 0x05});
    const auto got = server.Receive(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(Hex(got->bytes), V()["event"]["datagram"].get<std::string>());
}

TEST_F(SimPanelTest, LinkCommandsAreAnsweredWithTheirSeqOrLeftUnanswered) {
    RegisterAsInVectors();
    // A command crossing the keep-alive: served on the way, the keep-alive still passes.
    const ByteString command = WithLengthAndCrc(Bytes("EA 00 03 01 02 03 00 44 7E 01"));
    // The keep-alive is left waiting on another thread. The server sends a command into that wait,
    // and the panel must serve it without giving up on the keep-alive.
    auto pending = std::async(std::launch::async, [&] { return panel.SendKeepAlive(0x01); });
    const auto keepAlive = server.Receive(5s);
    ASSERT_TRUE(keepAlive);
    server.SendTo(panel.LocalPort(), serverSide.Seal(command));
    const auto answer = server.Receive(5s);
    ASSERT_TRUE(answer);
    // The two panel datagrams are opened in the order they were sent, because each successful
    // `Open` moves the server's receive counter. Swapping them would fail both.
    ASSERT_TRUE(serverSide.Open(keepAlive->bytes));
    const auto answerInner = serverSide.Open(answer->bytes);
    ASSERT_TRUE(answerInner);
    // The answer repeats the command with marker FE in place of EA and the same seq 44.
    EXPECT_EQ(*answerInner, WithLengthAndCrc(Bytes("FE 00 03 01 02 03 00 44 7E 01")));
    // The keep-alive ack (code 08, seq 01) and the acknowledgement of the command answer (code 09,
    // seq 44) are sealed in the order the panel will read them.
    server.SendTo(panel.LocalPort(),
                  serverSide.Seal(WithLengthAndCrc(Bytes("EA 00 55 08 01 02 03 01"))));
    server.SendTo(panel.LocalPort(),
                  serverSide.Seal(WithLengthAndCrc(Bytes("EA 00 55 09 01 02 03 44"))));
    const Exchange passed = pending.get();
    EXPECT_TRUE(passed.Ok()) << Describe(passed);
    ASSERT_EQ(panel.LinkCommands().size(), 1u);
    EXPECT_EQ(panel.LinkCommands()[0].plain, command);

    // The acknowledgement of the answer is taken by the next receive, not judged as an answer.
    panel.SetTimeout(5s);
    // `AwaitLinkCommand` must stay in its receive after answering command 45, so the later 09/45
    // acknowledgement is recorded on that command.
    auto awaited = std::async(std::launch::async, [&] { return panel.AwaitLinkCommand(); });
    server.SendTo(panel.LocalPort(),
                  serverSide.Seal(WithLengthAndCrc(Bytes("EA 00 03 01 02 03 00 45 80"))));
    const auto second = server.Receive(5s);
    ASSERT_TRUE(second);
    const auto secondInner = serverSide.Open(second->bytes);
    ASSERT_TRUE(secondInner);
    EXPECT_EQ(*secondInner, WithLengthAndCrc(Bytes("FE 00 03 01 02 03 00 45 80")));
    server.SendTo(panel.LocalPort(),
                  serverSide.Seal(WithLengthAndCrc(Bytes("EA 00 55 09 01 02 03 45"))));
    const auto served = awaited.get();
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->acknowledged) << Describe(*served);
    EXPECT_TRUE(panel.LinkCommands()[0].acknowledged);

    // Silent, and a command for another number is refused: the next datagram out is the keep-alive.
    panel.AnswerLinkCommands(false);
    // With answering off, command 46 is only recorded. Command 47 names number 01 02 04 instead of
    // 01 02 03 and is refused with a reason.
    server.SendTo(panel.LocalPort(),
                  serverSide.Seal(WithLengthAndCrc(Bytes("EA 00 03 01 02 03 00 46 80"))));
    server.SendTo(panel.LocalPort(),
                  serverSide.Seal(WithLengthAndCrc(Bytes("EA 00 03 01 02 04 00 47 80"))));
    // No keep-alive ack follows, so 200 ms bounds the wait. The inner frame's byte 3 being code 08
    // shows the first datagram out was the keep-alive, not an answer to either command.
    panel.SetTimeout(200ms);
    auto quiet = std::async(std::launch::async, [&] { return panel.SendKeepAlive(0x02); });
    const auto next = server.Receive(5s);
    ASSERT_TRUE(next);
    const auto nextInner = serverSide.Open(next->bytes);
    ASSERT_TRUE(nextInner);
    EXPECT_EQ((*nextInner)[3], 0x08);
    quiet.get();
    // The four entries are commands 44, 45, 46 and 47 in arrival order. Only 47, the one for
    // another number, carries a reason.
    ASSERT_EQ(panel.LinkCommands().size(), 4u);
    EXPECT_TRUE(panel.LinkCommands()[2].answerPlain.empty());
    EXPECT_TRUE(panel.LinkCommands()[2].why.empty());
    EXPECT_FALSE(panel.LinkCommands()[3].why.empty());
}

// Answers that must be refused (and the good ones next to them that must not be).
TEST_F(SimPanelTest, RefusesEveryAnswerThatFailsACheck) {
    // Each case runs on a fresh peer, panel and server side, so a refused answer cannot shift
    // counters for the next case.
    struct Case {
        const char* name;
        bool registration;  // else a keep-alive seq 01 after the vector registration
        std::function<ByteString(ServerSide&)> answer;
        Verdict verdict;
        const char* why;
    };
    const auto seal = [](const char* plain) {
        return [plain](ServerSide& s) { return s.Seal(WithLengthAndCrc(Bytes(plain))); };
    };
    const auto foreignSeal = [](const char* plain) {
        return [plain](ServerSide&) {
            // Uses the right counter but a key derived from other inputs, so only the key is
            // wrong.
            std::uint32_t counter = CounterOf(V()["registration"]["C_iTransm_after"]);
            const PanelKey other = DerivePanelKey({1, 2, 3, 4}, {5, 6, 7, 8, 9, 10});
            return EncipherFrame(WithLengthAndCrc(Bytes(plain)),
                                 PanelWorkingKeys(other.key, Number), counter);
        };
    };
    const auto vectorAck = [](ServerSide&) { return B(V()["keepalive"]["ack_datagram"]); };
    // The keep-alive ack is sealed `by` counter values past the one the panel expects. Five ahead
    // is still accepted; six ahead is refused as undecipherable, which pins the panel's look-ahead
    // at five.
    const auto ahead = [](std::uint32_t by) {
        return [by](ServerSide& s) {
            s.send += by;
            return s.Seal(WithLengthAndCrc(Bytes("EA 00 55 08 01 02 03 01")));
        };
    };
    const std::vector<Case> cases = {
        {"good ack", false, vectorAck, Verdict::Passed, ""},
        {"counter five ahead", false, ahead(5), Verdict::Passed, ""},
        {"counter six ahead", false, ahead(6), Verdict::Failed, "no CRC match"},
        {"flipped cipher byte", false,
         [&](ServerSide& s) {
             ByteString bytes = vectorAck(s);
             // Flips one bit in byte 4, the first byte after the four-byte header.
             bytes[4] ^= 0x01;
             return bytes;
         },
         Verdict::Failed, "no CRC match"},
        {"cut short", false,
         [&](ServerSide& s) {
             ByteString bytes = vectorAck(s);
             // Drops the final byte, leaving the datagram one byte short of its expected length.
             bytes.pop_back();
             return bytes;
         },
         Verdict::Failed, "expected 10"},
        {"foreign key", false, foreignSeal("EA 00 55 08 01 02 03 01"), Verdict::Failed,
         "no CRC match"},
        {"wrong marker", false, seal("E9 00 55 08 01 02 03 01"), Verdict::Failed, "marker"},
        {"wrong code", false, seal("EA 00 55 09 01 02 03 01"), Verdict::Failed, "code"},
        {"wrong number", false, seal("EA 00 55 08 01 02 04 01"), Verdict::Failed, "number"},
        {"wrong seq", false, seal("EA 00 55 08 01 02 03 02"), Verdict::Failed, "seq"},
        {"bad ban flag", false, seal("EA 00 55 08 01 02 03 01 02"), Verdict::Failed, "ban flag"},
        {"nothing", false, [](ServerSide&) { return ByteString{}; }, Verdict::NoAnswer, ""},
        {"registration: foreign key", true, foreignSeal("EA 00 55 07 01 02 03 5A 00 00"),
         Verdict::Failed, "no CRC match"},
        {"registration: wrong seq under the right key", true,
         [](ServerSide& s) {
             // `ServerSide` starts one past the value that sealed the registration answer.
             // Stepping back one reuses exactly that value, so only the seq (5B, against 5A in the
             // other registration cases) is wrong.
             s.send -= 1;  // the server answers with the first counter value it derived
             return s.Seal(WithLengthAndCrc(Bytes("EA 00 55 07 01 02 03 5B 00 00")));
         },
         Verdict::Failed, "seq"},
        {"registration: wrong length", true,
         [](ServerSide& s) {
             s.send -= 1;
             // Same counter as the case above, with one trailing byte fewer than the good 5A
             // answer, so only the length is wrong.
             return s.Seal(WithLengthAndCrc(Bytes("EA 00 55 07 01 02 03 5A 00")));
         },
         Verdict::Failed, "length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpPeer peer;
        SimPanel fresh(VectorSessionConfig(peer.Port()));
        ServerSide side;
        // Keep-alive cases first register using the vector's own answer datagram. `side` therefore
        // starts exactly where the panel's receive counter is.
        if (!c.registration) {
            auto registering = std::async(std::launch::async, [&] { return fresh.Register(); });
            ASSERT_TRUE(peer.Receive(5s));
            peer.SendTo(fresh.LocalPort(), B(V()["registration"]["answer_datagram"]));
            ASSERT_TRUE(registering.get().Ok());
        }
        const SimPanelState before = fresh.State();
        // Only the unanswered case needs a short timeout. The others get an answer.
        if (c.verdict == Verdict::NoAnswer) fresh.SetTimeout(200ms);
        auto pending = std::async(std::launch::async, [&] {
            return c.registration ? fresh.Register() : fresh.SendKeepAlive(0x01);
        });
        ASSERT_TRUE(peer.Receive(5s));
        const ByteString answer = c.answer(side);
        if (!answer.empty()) peer.SendTo(fresh.LocalPort(), answer);
        const Exchange exchange = pending.get();
        EXPECT_EQ(exchange.verdict, c.verdict) << Describe(exchange);
        // `find("")` returns 0 on any string, so cases with an empty reason check only the
        // verdict.
        EXPECT_NE(exchange.why.find(c.why), std::string::npos) << Describe(exchange);
        if (c.registration) {
            EXPECT_FALSE(fresh.State().registered);
        }
        // A frame that does not decipher leaves the counter where it was.
        if (std::string(c.why) == "no CRC match") {
            EXPECT_EQ(fresh.State().receiveCounter, before.receiveCounter);
        }
    }
}

// The exact good ack arrives from a second socket, and the real server sends nothing. The panel
// must judge the sender's port, not just the bytes.
TEST_F(SimPanelTest, AnAnswerFromAnotherPortIsRefused) {
    RegisterAsInVectors();
    UdpPeer stranger;
    const auto played =
        Play([&] { return panel.SendKeepAlive(0x01); },
             [&](const Received&) {
                 stranger.SendTo(panel.LocalPort(), B(V()["keepalive"]["ack_datagram"]));
                 return ByteString{};
             });
    EXPECT_EQ(played.exchange.verdict, Verdict::Failed);
    EXPECT_NE(played.exchange.why.find("not from the server"), std::string::npos);
}

// Each fault does to the keep-alive datagram what it says, and a fault for the next frame is gone
// after it.
TEST_F(SimPanelTest, FaultsShapeTheDatagram) {
    RegisterAsInVectors();
    const ByteString clean = B(V()["keepalive"]["datagram"]);
    // The server's receive counter mirrors the panel's send counter, so this is the value the
    // unfaulted keep-alive would be sealed with.
    const std::uint32_t expected = serverSide.receive;  // the counter the clean frame uses
    panel.SetTimeout(100ms);

    struct Case {
        const char* name;
        Misbehaviour fault;
        std::function<void(const std::vector<Received>&, const Exchange&)> check;
    };
    // Deciphers a copy of `expected`. On success the counter comes back one past the value that
    // matched, so `counter - 1` is the value the panel used.
    const auto innerCounter = [&](const ByteString& datagram, const SubKeys& keys) {
        std::uint32_t counter = expected;
        std::string why;
        const ByteString inner(datagram.begin() + 4, datagram.end() - 1);
        const bool ok = DecipherFrame(inner.data(), inner.size(), keys, counter, why).has_value();
        return ok ? std::optional(counter - 1) : std::nullopt;
    };
    const KeyInput4 other4 = {9, 9, 9, 9};
    // Only the four-byte input differs from the session's, which matches what the `keyIn4` fault
    // changes.
    const PanelKey foreign = DerivePanelKey(other4, VectorSessionConfig(0).keyIn6);
    std::vector<Case> cases = {
        {"delay", Fault([&](Misbehaviour& m) { m.delay = 10ms; }),
         [&](const auto& got, const Exchange&) { EXPECT_EQ(got.at(0).bytes, clean); }},
        {"twice", Fault([&](Misbehaviour& m) { m.sendTwice = true; }),
         [&](const auto& got, const Exchange&) {
             ASSERT_EQ(got.size(), 2u);
             EXPECT_EQ(got[0].bytes, clean);
             EXPECT_EQ(got[1].bytes, clean);
         }},
        {"drop", Fault([&](Misbehaviour& m) { m.drop = true; }),
         [&](const auto& got, const Exchange& e) {
             EXPECT_TRUE(got.empty());
             EXPECT_EQ(e.verdict, Verdict::NotSent);
             // A dropped datagram still reports what would have been sent, and it equals the clean
             // one.
             EXPECT_EQ(e.sent, clean);
         }},
        {"outer CRC", Fault([&](Misbehaviour& m) { m.corruptOuterCrc = true; }),
         [&](const auto& got, const Exchange&) {
             const ByteString& d = got.at(0).bytes;
             EXPECT_TRUE(std::equal(d.begin(), d.end() - 1, clean.begin()));
             EXPECT_NE(d.back(), clean.back());
         }},
        {"inner CRC", Fault([&](Misbehaviour& m) { m.corruptInnerCrc = true; }),
         [&](const auto& got, const Exchange&) {
             const ByteString& d = got.at(0).bytes;
             // The outer CRC still matches, so the corruption sits inside the enciphered part,
             // where no counter in reach deciphers it.
             EXPECT_EQ(Crc8Bytes(d.data(), d.size() - 1), d.back());
             EXPECT_FALSE(innerCounter(d, serverSide.keys));
         }},
        {"skip 3", Fault([&](Misbehaviour& m) { m.skipCounter = 3; }),
         [&](const auto& got, const Exchange&) {
             EXPECT_EQ(innerCounter(got.at(0).bytes, serverSide.keys), expected + 3);
         }},
        {"foreign key", Fault([&](Misbehaviour& m) { m.keyIn4 = other4; }),
         [&](const auto& got, const Exchange&) {
             const ByteString& d = got.at(0).bytes;
             EXPECT_FALSE(innerCounter(d, serverSide.keys));
             std::uint32_t counter = foreign.counter;
             std::string why;
             const ByteString inner(d.begin() + 4, d.end() - 1);
             // The foreign-key frame deciphers only under the foreign key, starting from that
             // key's own counter.
             EXPECT_TRUE(DecipherFrame(inner.data(), inner.size(),
                                       PanelWorkingKeys(foreign.key, Number), counter, why));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the registered state, so the clean datagram is the vector's.
        SimPanel faulty(VectorSessionConfig(server.Port()));
        faulty.Restore(panel.State());
        faulty.SetTimeout(100ms);
        faulty.MisbehaveNext(c.fault);
        const Exchange exchange = faulty.SendKeepAlive(0x01);
        std::vector<Received> got;
        // For drop and twice, a short receive ends the wait for a datagram that may never come.
        // Otherwise only one datagram is collected.
        while (auto r = server.Receive(c.fault.drop || c.fault.sendTwice ? 300ms : 5s)) {
            got.push_back(std::move(*r));
            if (!c.fault.sendTwice || got.size() == 2) break;
        }
        c.check(got, exchange);
        // Gone after one frame: the next keep-alive is clean (and uses the next counter value).
        faulty.SendKeepAlive(0x01);
        const auto after = server.Receive(5s);
        ASSERT_TRUE(after);
        // An undecipherable follow-up reads as 0 and fails the comparison. For example, with skip
        // 3 the faulted frame used `expected + 3` and the next uses `expected + 4`. A dropped
        // frame still uses up `expected`. A foreign-key frame leaves the panel's own counter
        // untouched.
        const std::uint32_t used = innerCounter(after->bytes, serverSide.keys).value_or(0);
        EXPECT_EQ(used, c.fault.keyIn4 ? expected : expected + 1 + c.fault.skipCounter);
    }
}

TEST_F(SimPanelTest, ForeignRegistrationCarriesTheOtherIdUnderTheOtherKey) {
    Misbehaviour foreign;
    foreign.id = PanelId{0x78, 0x56};
    foreign.keyIn6 = KeyInput6{6, 5, 4, 3, 2, 1};
    panel.MisbehaveNext(foreign);
    panel.SetTimeout(100ms);
    // 0x87 must appear at byte 3 of the request.
    const Exchange exchange = panel.Register(0x87);
    const auto got = server.Receive(5s);
    ASSERT_TRUE(got);
    const ByteString& request = got->bytes;
    // The 29 bytes are the 18 bytes up to and including the six-byte key input at 12..17, then the
    // 10-byte enciphered identity frame, then the outer CRC.
    ASSERT_EQ(request.size(), 29u);
    EXPECT_EQ(request[3], 0x87);
    EXPECT_EQ(ByteString(request.begin() + 12, request.begin() + 18),
              ByteString(foreign.keyIn6->begin(), foreign.keyIn6->end()));
    // The identity is sealed under a key built from the session's four-byte input and the foreign
    // six-byte input, starting at that key's counter. It carries the foreign id 78 56.
    const PanelKey key = DerivePanelKey(VectorSessionConfig(0).keyIn4, *foreign.keyIn6);
    std::uint32_t counter = key.counter;
    std::string why;
    const auto identity =
        DecipherFrame(request.data() + 18, 10, PanelWorkingKeys(key.key, Number), counter, why);
    ASSERT_TRUE(identity) << why;
    EXPECT_EQ(Hex(*identity), Hex(WithLengthAndCrc(Bytes("E9 00 55 04 78 56"))));
    // Nobody answers, so within the 100 ms timeout the registration ends with no answer and the
    // panel stays unregistered.
    EXPECT_EQ(exchange.verdict, Verdict::NoAnswer);
    EXPECT_FALSE(panel.State().registered);
}

TEST(SimPanelSafety, RefusesAServerOutsideLoopback) {
    SimPanelConfig config;
    config.serverIp = "192.0.2.1";
    EXPECT_THROW(SimPanel{config}, std::invalid_argument);
    config.serverIp = "127.0.0.2";
    EXPECT_NO_THROW(SimPanel{config});
}

}  // namespace
}  // namespace kv::test
