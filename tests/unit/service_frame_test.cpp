// Service frames as they go on the wire, the CRC helpers at the edge of the buffer, the common
// answer check, the version line, the wait for an answer, the key bytes the WEB switch-on
// carries, and the code page of user names and passwords.

#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <string>
#include <vector>

#include "core/device_cipher.h"
#include "core/service_handoff.h"
#include "service/cp1251.h"
#include "service/service_codes.h"
#include "service/service_commands.h"
#include "service/service_exchange.h"
#include "service/service_frame.h"
#include "tests/support/hex.h"
#include "tests/support/recording_reporter.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using service::ServiceFrame;

std::string Wire(const Frame& frame) {
    return Hex(frame.data(), service::PlainSize(frame));
}

std::vector<std::uint8_t> Ascii(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(ServiceFrameTest, RequestsAreBuiltByteForByte) {
    struct Case {
        std::uint8_t marker;
        std::uint8_t command;
        std::vector<std::uint8_t> data;
        const char* wire;
    };
    const std::vector<Case> cases = {
        {MarkerStation, service::CmdReadVersions, {}, "FE 03 55 15 AA"},
        {MarkerPlain, service::CmdReadIdent, {}, "EF 03 55 04 DE"},
        {MarkerPlain, service::CmdCheckUser, Ascii("admin"), "EF 08 55 01 61 64 6D 69 6E 9D"},
        {MarkerPlain, service::CmdCheckPassword, Ascii("12345"), "EF 08 55 02 31 32 33 34 35 0A"},
        // The new ident 12345 before encipherment.
        {MarkerService, service::CmdWriteIdent, {0x39, 0x30}, "E9 05 55 06 39 30 C4"},
    };
    for (const Case& c : cases) {
        const Frame frame = ServiceFrame(c.marker, c.command, c.data);
        EXPECT_EQ(Wire(frame), c.wire);
        for (std::size_t i = service::PlainSize(frame); i < FrameSize; ++i) {
            ASSERT_EQ(frame[i], 0) << c.wire << ": byte " << i << " after the frame";
        }
    }
}

TEST(ServiceFrameTest, DataThatWouldNotFitTheBufferIsCutToTheLongestFrame) {
    const std::vector<std::uint8_t> data(200, 0x41);
    const Frame plain = ServiceFrame(MarkerPlain, service::CmdCheckUser, data);
    EXPECT_EQ(plain[1], MaxPlainLength);
    EXPECT_TRUE(service::ServiceCrcOk(plain));
    // An enciphered frame must stay within the buffer after padding to whole blocks.
    const Frame enciphered = ServiceFrame(MarkerService, service::CmdSetUser, data);
    EXPECT_EQ(enciphered[1], MaxCipherLength);
    EXPECT_TRUE(service::ServiceCrcOk(enciphered));
}

// The frame sits alone in a heap block of exactly 128 bytes, so a read past it is caught.
TEST(ServiceFrameTest, ALengthBeyondTheBufferNeverMatchesAndNothingIsReadPastIt) {
    auto frame = std::make_unique<Frame>();
    for (std::size_t i = 0; i < FrameSize; ++i) (*frame)[i] = static_cast<std::uint8_t>(i * 7);
    (*frame)[0] = MarkerPlain;
    (*frame)[2] = ServiceTag;
    (*frame)[3] = service::CmdReadVersions;
    for (int length : {127, 128, 200, 254, 255}) {
        (*frame)[1] = static_cast<std::uint8_t>(length);
        // The last byte holds the CRC of everything before it: a check that cut L to the buffer
        // would take it for a match.
        (*frame)[FrameSize - 1] = Crc8Bytes(frame->data(), FrameSize - 1);
        EXPECT_FALSE(service::ServiceCrcOk(*frame)) << "L = " << length;
        EXPECT_FALSE(service::WellFormedAnswer(*frame, MarkerPlain)) << "L = " << length;
        EXPECT_FALSE(service::GoodServiceAnswer(*frame, MarkerPlain, service::CmdReadVersions))
            << "L = " << length;
        EXPECT_EQ(service::Crc8Frame(*frame), Crc8Bytes(frame->data(), FrameSize));
    }
    (*frame)[1] = 255;
    EXPECT_EQ(service::Crc8Send(*frame), 0);
    (*frame)[1] = 126;
    (*frame)[127] = Crc8Bytes(frame->data(), 127);
    EXPECT_TRUE(service::ServiceCrcOk(*frame));
    EXPECT_EQ(service::Crc8Send(*frame), (*frame)[127]);
}

TEST(ServiceFrameTest, CommonAnswerCheck) {
    struct Case {
        const char* answer;
        bool wellFormed;  // marker EF, 55, CRC
        bool good;        // and command 01
    };
    const std::vector<Case> cases = {
        {"EF 03 55 01 E1", true, true},
        {"EF 03 55 81 6D", true, false},  // a refusal: well formed, not the command
        {"FE 03 55 01 56", false, false},
        {"E9 03 55 01 E8", false, false},
        {"EF 03 56 01 B4", false, false},
        {"EF 03 55 01 E0", false, false},
    };
    for (const Case& c : cases) {
        const Frame reply = FrameOf(Bytes(c.answer));
        EXPECT_EQ(service::WellFormedAnswer(reply, MarkerPlain), c.wellFormed) << c.answer;
        EXPECT_EQ(service::GoodServiceAnswer(reply, MarkerPlain, service::CmdCheckUser), c.good)
            << c.answer;
    }
    // The enciphered ident answer is judged by its header only: its CRC was checked when it was
    // deciphered.
    EXPECT_TRUE(service::AnswerHeaderIs(FrameOf(Bytes("E9 05 55 04 39 30 00")), MarkerService,
                                        service::CmdReadIdent));
    EXPECT_FALSE(service::AnswerHeaderIs(FrameOf(Bytes("E9 05 56 04 39 30 00")), MarkerService,
                                         service::CmdReadIdent));
}

TEST(ServiceFrameTest, VersionLines) {
    struct Case {
        std::vector<std::uint8_t> body;  // from the marker to the last data byte
        const char* line;
    };
    const std::vector<Case> cases = {
        {Bytes("EF 05 55 15 07 09"), "N-версии 87J60->7, 4620->9"},
        {Bytes("EF 09 55 15 02 05 01 03 00 00"), "N-версии 87J60->2.1; 4620->5.3"},
        {Bytes("EF 09 55 15 02 05 01 03 00 01"), "N-версии 87J60->2.1; 67k22->5.3"},
        {Bytes("EF 09 55 15 02 05 01 03 FF 02"), "N-версии 87J60->2.1; 46k22->5.3"},
        {Bytes("EF 09 55 15 02 05 01 03 00 03"), "N-версии 87J60->2.1; Ош1"},
        {Bytes("EF 09 55 15 FF 00 FF 00 00 01"), "N-версии 87J60->255.255; 67k22->0.0"},
        {Bytes("EF 07 55 15 01 02 03 04"), ""},
        {Bytes("EF 03 55 15"), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(service::VersionLine(FrameOf(c.body)), c.line) << Hex(c.body);
    }
    // The answers as a panel sends them, CRC included.
    EXPECT_TRUE(service::GoodServiceAnswer(FrameOf(Bytes("EF 05 55 15 07 09 0B")), MarkerPlain,
                                           service::CmdReadVersions));
    EXPECT_TRUE(service::GoodServiceAnswer(FrameOf(Bytes("EF 09 55 15 02 05 01 03 00 01 94")),
                                           MarkerPlain, service::CmdReadVersions));
}

class WaitReplyTest : public ::testing::Test {
protected:
    bool Wait(std::chrono::milliseconds wait) {
        return service::WaitReply(handoff, reporter, wait);
    }

    ServiceHandoff handoff;
    RecordingReporter reporter;
};

TEST_F(WaitReplyTest, NothingAwaitedReturnsAtOnceAndOnlyResetsTheBar) {
    reporter.progress2 = 77;
    EXPECT_TRUE(Wait(100ms));
    EXPECT_EQ(reporter.waits, std::vector<int>{100});
    EXPECT_EQ(reporter.progress2, 0);
    EXPECT_EQ(reporter.pumps, 0u);
}

TEST_F(WaitReplyTest, AbortSetBeforeTheWaitEndsItAtOnceAndClearsTheAwaitedCode) {
    handoff.AbortFlag = 1;
    handoff.AwaitedReply = service::CmdReadVersions;
    EXPECT_FALSE(Wait(15000ms));
    EXPECT_EQ(handoff.AwaitedReply.load(), 0);
    EXPECT_EQ(reporter.pumps, 0u);
    // Even with nothing awaited an abort wins.
    EXPECT_FALSE(Wait(100ms));
}

TEST_F(WaitReplyTest, TheAwaitedAnswerEndsTheWaitAndAnotherDoesNot) {
    handoff.AwaitedReply = service::CmdCheckUser;
    const Frame other = FrameOf(Bytes("EF 03 55 02 03"));
    const Frame awaited = FrameOf(Bytes("EF 03 55 01 E1"));
    reporter.onProcessMessages = [&] {
        // The dispatcher's side: another code first, the awaited one a few polls later.
        if (reporter.pumps == 2) handoff.PutReplyFrame(other, other[3]);
        if (reporter.pumps == 5) handoff.PutReplyFrame(awaited, awaited[3]);
    };
    EXPECT_TRUE(Wait(60000ms));
    EXPECT_EQ(reporter.pumps, 5u);
    EXPECT_EQ(Hex(handoff.ReplyFrame().data(), 5), "EF 03 55 01 E1");
    EXPECT_EQ(reporter.waits, std::vector<int>{60000});
}

TEST_F(WaitReplyTest, PressingAbortDuringTheWaitEndsIt) {
    handoff.AwaitedReply = service::CmdEnableWeb;
    reporter.onProcessMessages = [&] {
        if (reporter.pumps == 3) handoff.AbortFlag = 1;
    };
    EXPECT_FALSE(Wait(60000ms));
    EXPECT_EQ(reporter.pumps, 3u);
    EXPECT_EQ(handoff.AwaitedReply.load(), 0);
}

TEST_F(WaitReplyTest, APauseRunsItsTimeKeepingTheWindowAliveAndLeavesNothingAwaited) {
    handoff.AwaitedReply = service::AwaitPause;
    EXPECT_FALSE(Wait(30ms));
    EXPECT_GT(reporter.pumps, 0u);
    EXPECT_EQ(handoff.AwaitedReply.load(), 0);
    EXPECT_LE(reporter.progress2, 30);
}

// However the wait ends, the address its request went to is heard no more: a late answer from
// there is no longer the panel's once nobody waits for it.
TEST_F(WaitReplyTest, EveryEndOfTheWaitForgetsWhereItsRequestWent) {
    struct Case {
        const char* name;
        std::function<void()> duringTheWait;  // on the third poll
        bool answered;
    };
    const Case cases[] = {
        {"the answer arrives",
         [&] { handoff.PutReplyFrame(FrameOf(Bytes("EF 03 55 0A 3C")), 0x0A); }, true},
        {"the wait runs out", [] {}, false},
        {"\"Прервать\" is pressed", [&] { handoff.AbortFlag = 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handoff.AbortFlag = 0;
        handoff.peers.RequestSent(0, "127.0.0.1", 40000);
        handoff.AwaitedReply = 0x0A;
        reporter.pumps = 0;
        reporter.onProcessMessages = [&] {
            if (reporter.pumps == 3) c.duringTheWait();
        };
        EXPECT_EQ(Wait(c.answered ? 60000ms : 20ms), c.answered);
        EXPECT_FALSE(
            handoff.peers.RequestWentTo(0, "127.0.0.1", 40000, ServicePeers::Clock::now()));
    }
}

// A record whose working key is its key with the number folded into the first three bytes.
DeviceRecord RecordWith(const Rc6Key& key, std::uint8_t n1, std::uint8_t n2, std::uint8_t n3) {
    DeviceRecord record{};
    std::copy(key.begin(), key.end(), record.C_Key);
    record.C_Num[0] = n1;
    record.C_Num[1] = n2;
    record.C_Num[2] = n3;
    record.C_iTransm = 0x01020304;
    record.C_iResiv = 0x01020304;
    return record;
}

TEST(WorkKeyMirrorTest, FollowsTheLastKeySetUpForAnyDevice) {
    DeviceRecord first =
        RecordWith({0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0}, 0x01, 0x02, 0x03);
    DeviceRecord second = RecordWith({0xAB, 0xCD, 0xEF, 0, 0, 0, 0, 0, 0, 0}, 0x0F, 0xF0, 0x55);

    Frame frame = ServiceFrame(MarkerService, service::CmdEnableWeb, Bytes("00 00"));
    EncryptPacket(frame, first);
    EXPECT_EQ(Hex(LastWorkKeyHead().data(), 2), "11 22");

    Frame other = frame;
    DecryptBuff_CBC(other, second);  // fails to decipher, yet the key was set up
    EXPECT_EQ(Hex(LastWorkKeyHead().data(), 2), "A4 3D");

    DecryptBuff_CBC(frame, first);
    EXPECT_EQ(Hex(LastWorkKeyHead().data(), 2), "11 22");

    // A key derived at registration is left as it came, without the number.
    DeviceRecord fresh{};
    const std::uint8_t in4[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    const std::uint8_t in6[6] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
    GenerateDeviceKey(fresh, in4, in6);
    EXPECT_EQ(Hex(LastWorkKeyHead().data(), 2), Hex(fresh.C_Key, 2));
}

TEST(Cp1251Test, TextsBecomeThePanelsBytes) {
    struct Case {
        const char* text;
        const char* bytes;
    };
    const std::vector<Case> cases = {
        {"admin", "61 64 6D 69 6E"},
        {"Пароль", "CF E0 F0 EE EB FC"},
        {"АЯая", "C0 DF E0 FF"},
        {"Ёё№€«»", "A8 B8 B9 88 AB BB"},
        {"Її Єє Ґґ", "AF BF 20 AA BA 20 A5 B4"},
        {"日", "3F"},            // no such character
        {"a\xD0", "61 3F"},      // cut short
        {"\xC0\x80x", "3F 78"},  // an overlong zero
        {"\xFF", "3F"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(service::ToCp1251(c.text)), c.bytes) << c.text;
    }
}

TEST(Cp1251Test, EveryAssignedByteComesBackAsItWent) {
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        const std::string text = service::FromCp1251(&byte, 1);
        if (value == 0x98) {
            EXPECT_EQ(text, "?");
            continue;
        }
        EXPECT_EQ(service::ToCp1251(text), std::vector<std::uint8_t>{byte}) << value;
    }
}

}  // namespace
}  // namespace kv::test
