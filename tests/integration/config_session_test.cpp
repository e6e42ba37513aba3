// The configuration session against a simulated panel over real UDP on loopback: the server's
// link with its dispatcher, the panel registered, selected and served on a thread of its own, the
// session driven on the test's thread as on the window's, with the configuration frames the
// dispatcher hands over fed to it here and its 50 ms ticks given by the test. What goes on the
// wire, what the panel's memory ends as, and what the window is told.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "configurator/config_codes.h"
#include "configurator/config_session.h"
#include "configurator/config_session_texts.h"
#include "tests/support/hex.h"
#include "tests/support/link_server.h"
#include "tests/support/recording_config_view.h"
#include "tests/support/sim_panel.h"
#include "tests/support/sim_panel_config.h"
#include "tests/support/sim_panel_runner.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using configurator::ConfigControl;
using configurator::ConfigLabel;
using configurator::ConfigSession;
using Fault = ConfigAnswerFault;
namespace text = configurator::text;

constexpr const char* Heading = "Прибор 1/2/3";

// Distinct bytes at every offset below 256, so that a block stored at the wrong place shows.
std::uint8_t Pattern(std::size_t i) {
    return static_cast<std::uint8_t>(i * 37 + 11);
}

// The panels' CRC-8 (reflected polynomial 0x31), written out here on its own.
std::uint8_t Crc(const ByteString& bytes) {
    std::uint8_t crc = 0;
    for (std::uint8_t byte : bytes) {
        for (int bit = 0; bit < 8; ++bit, byte >>= 1) {
            const bool mix = ((crc ^ byte) & 1) != 0;
            crc = static_cast<std::uint8_t>(crc >> 1);
            if (mix) crc ^= 0x8C;
        }
    }
    return crc;
}

ByteString Answer(std::uint8_t seq, std::uint8_t command, const ByteString& data = {}) {
    return SimPanelConfigRole::Frame(seq, command, data);
}

// A CopyDataFrame as the dispatcher builds it, with the length it states.
CopyDataFrame Message(const ByteString& bytes, std::size_t stated) {
    CopyDataFrame message{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), FrameSize), message.begin());
    message[FrameSize] = static_cast<std::uint8_t>(stated & 0xFF);
    message[FrameSize + 1] = static_cast<std::uint8_t>(stated >> 8);
    return message;
}
CopyDataFrame Message(const ByteString& bytes) {
    return Message(bytes, bytes.size());
}

class ConfigSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        server->options.RegistrationActive = 1;
        const Exchange registration = panel.Register();
        ASSERT_TRUE(registration.Ok()) << Describe(registration);
        server->service.SelectedSlot = registration.slot;
        runner.emplace(panel);
        view.captions[ConfigLabel::LabelTmp] = Heading;
        view.captions[ConfigLabel::Label6] = Heading;
    }

    template <class Use>
    decltype(auto) Panel(Use&& use) {
        return runner->With([&](SimPanel&) { return use(role); });
    }
    // The panel's model, its memory patterned.
    void Model(std::uint8_t type, std::uint8_t version) {
        Panel([&](SimPanelConfigRole& r) {
            r.type = type;
            r.version = version;
            r.memory.assign(type == 0xFB ? 2048 : 256, 0);
            for (std::size_t i = 0; i < r.memory.size(); ++i) r.memory[i] = Pattern(i);
        });
    }
    void Plan(std::vector<Fault> faults, Fault always = Fault::None) {
        Panel([&](SimPanelConfigRole& r) {
            r.PlanFaults(std::move(faults));
            r.faultAlways = always;
        });
    }
    // Something the panel sends of its own accord.
    void PanelSends(const ByteString& datagram) {
        Panel([&](SimPanelConfigRole&) { return panel.SendRaw(datagram); });
    }

    // Feeds the session what the dispatcher has handed over since the last call.
    void Deliver() {
        const std::vector<CopyDataFrame> frames = server.notifier.ConfigFrames();
        while (consumed_ < frames.size()) session.WMCopyData(frames[consumed_++]);
    }
    template <class Done>
    bool PumpUntil(Done done) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            Deliver();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            server.notifier.WaitFor(
                [&] { return server.notifier.ConfigFrames().size() > consumed_; }, 20ms);
        }
    }
    // Until everything the panel has sent has reached the session and nothing more comes: the
    // panel's datagrams reach the server in order, so an acknowledged keep-alive comes after all
    // of them. What the server has queued for the panel is on its way first, so the panel has
    // answered it before the keep-alive.
    void Settle() {
        for (;;) {
            server->sender.WaitUntilSent();
            ASSERT_TRUE(Panel(
                [&](SimPanelConfigRole&) { return panel.SendKeepAlive(++keepAliveSeq_).Ok(); }));
            const std::size_t before = consumed_;
            Deliver();
            if (consumed_ == before) return;
        }
    }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) session.Timer1Timer();
    }
    // The silence of one request: 100 ticks send nothing, the 101st resends it unchanged.
    void ExpectResendAfterSilence() {
        ASSERT_FALSE(sent.empty());
        const ByteString request = sent.back();
        const std::size_t before = sent.size();
        Ticks(100);
        EXPECT_EQ(sent.size(), before) << "resent too early";
        Ticks(1);
        ASSERT_EQ(sent.size(), before + 1) << "not resent after 101 ticks";
        EXPECT_EQ(Hex(sent.back()), Hex(request));
    }

    // The identify exchange, up to the answer to D4.
    void OpenSession() {
        session.Open();
        ASSERT_TRUE(PumpUntil([&] { return sent.size() >= 2; }));
        Settle();
        ASSERT_EQ(session.TxFrame[1], 0) << "D4 still outstanding";
    }
    bool ReadDone() { return view.Caption(ConfigLabel::LabelBagRielta) == text::ReadOk; }
    bool WriteDone() { return view.Caption(ConfigLabel::LabelBagRielta) == text::WriteOk; }

    // The requests the panel received, in order, once it has them all.
    std::vector<ConfigRequest> Received() {
        Settle();
        return Panel([](SimPanelConfigRole& r) { return r.Requests(); });
    }
    std::vector<std::string> SentWith(std::uint8_t command) {
        std::vector<std::string> out;
        for (const ByteString& frame : sent) {
            if (frame.size() > 6 && frame[6] == command) out.push_back(Hex(frame));
        }
        return out;
    }

    LinkServer server;
    SimPanel panel{VectorSessionConfig(server.Port(0))};
    SimPanelConfigRole role{panel, 0xFA, 10};
    std::optional<SimPanelRunner> runner;
    RecordingConfigView view;
    configurator::ConfigImage image{};
    std::vector<ByteString> sent;  // every datagram the session handed to the link
    ConfigSession session{image, view,
                          [this, link = configurator::SendToSelectedSlot(server.link())](
                              const std::uint8_t* bytes, std::size_t size) {
                              sent.emplace_back(bytes, bytes + size);
                              link(bytes, size);
                          },
                          server->service};

private:
    std::size_t consumed_ = 0;
    std::uint8_t keepAliveSeq_ = 0;
};

// From ConfigSeq 0 the whole session is exact on the wire: identify, the six block reads with
// their own sequence bytes, the six block writes sharing one, the end.
TEST_F(ConfigSessionTest, SessionFramesAreExactFromSequenceZero) {
    Model(0xFA, 10);
    session.Open();
    ASSERT_TRUE(PumpUntil([&] { return sent.size() >= 2; }));
    EXPECT_EQ(Hex(sent[0]), "FE 08 01 7F 00 00 D0 00 00 BC");
    EXPECT_EQ(Hex(sent[1]), "FE 07 01 7F 00 00 D4 00 7B");
    EXPECT_EQ(view.Caption(ConfigLabel::Label6), std::string(Heading) + " \"Мерот-Net\"");
    EXPECT_EQ(view.layoutsFA, 1);
    EXPECT_EQ(view.progressMax, 256);
    EXPECT_TRUE(view.IsEnabled(ConfigControl::ButtonRead));
    Settle();

    sent.clear();
    session.ButtonReadClick();
    ASSERT_TRUE(PumpUntil([&] { return ReadDone(); }));
    EXPECT_EQ(SentWith(0xC8), (std::vector<std::string>{
                                  "FE 0A 01 7F 01 00 C8 00 00 00 30 0B",
                                  "FE 0A 01 7F 02 00 C8 30 00 00 30 04",
                                  "FE 0A 01 7F 03 00 C8 60 00 00 30 E1",
                                  "FE 0A 01 7F 04 00 C8 90 00 00 30 23",
                                  "FE 0A 01 7F 05 00 C8 C0 00 00 30 C6",
                                  "FE 0A 01 7F 06 00 C8 F0 00 00 30 C9",
                              }));
    EXPECT_EQ(sent.size(), 6u);
    EXPECT_EQ(session.ConfigSeq, 7);
    EXPECT_EQ(view.imageViews, 1);
    EXPECT_TRUE(view.TransferButtonsEnabled());
    for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(image[i], Pattern(i)) << "byte " << i;

    // The window's bytes beyond the transfer limit ride along in the last block.
    for (std::size_t i = 256; i < 288; ++i) image[i] = static_cast<std::uint8_t>(0x40 + i);
    sent.clear();
    session.ButtonWriteClick();
    ASSERT_TRUE(PumpUntil([&] { return WriteDone(); }));
    ASSERT_EQ(sent.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) {
        const ByteString& frame = sent[k];
        ASSERT_EQ(frame.size(), 59u) << "block " << k;
        const std::size_t offset = 48 * k;
        EXPECT_EQ(Hex(ByteString(frame.begin(), frame.begin() + 10)),
                  Hex(ByteString{0xFE, 0x39, 0x01, 0x7F, 0x08, 0x00, 0xCA,
                                 static_cast<std::uint8_t>(offset), 0x00, 0x00}));
        for (std::size_t i = 0; i < 48; ++i) {
            const std::size_t at = offset + i;
            const std::uint8_t expected = at >= 127 && at <= 130 ? 0
                                          : at < 256             ? Pattern(at)
                                                                 : image[at];
            ASSERT_EQ(frame[10 + i], expected) << "image byte " << at;
        }
    }
    EXPECT_FALSE(view.Visible(ConfigControl::Label41));

    session.FormClose();
    EXPECT_EQ(Hex(sent.back()), "FE 08 01 7F 08 00 D7 00 00 F8");
    EXPECT_EQ(session.Halt, 1);
    EXPECT_EQ(session.FormConfigOpen, 0);
    EXPECT_EQ(session.TxFrame[1], 0);
    EXPECT_FALSE(view.IsEnabled(ConfigControl::ButtonRead));

    // The panel got each of them whole and well-formed, in order.
    const std::vector<ConfigRequest> received = Received();
    ASSERT_EQ(received.size(), 2u + 6 + 6 + 1);
    for (const ConfigRequest& request : received) EXPECT_EQ(request.why, "") << Hex(request.bytes);
    EXPECT_EQ(Hex(received.back().bytes), "FE 08 01 7F 08 00 D7 00 00 F8");
}

// The identify answer sets the heading by the panel's type and version; D4 follows in every case.
TEST_F(ConfigSessionTest, IdentifyAnswerSetsTheHeading) {
    struct Case {
        std::uint8_t type;
        std::uint8_t version;
        std::string label6;
        bool laidOut;
    };
    const std::string heading = Heading;
    const Case cases[] = {
        {0xFA, 10, heading + " \"Мерот-Net\"", true},
        {0xFC, 21, heading + "Неизвестн. тип Ver.3.1", false},
        {0xFB, 5, heading + "Неизвестн. тип Ver.1.5", false},
        {0x7A, 10, heading + " -> Отказано в доступе!", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(ByteString{c.type, c.version}));
        Model(c.type, c.version);
        view.captions[ConfigLabel::Label6] = Heading;
        view.layoutsFA = 0;
        view.enabled.clear();
        sent.clear();
        OpenSession();
        EXPECT_EQ(view.Caption(ConfigLabel::Label6), c.label6);
        EXPECT_EQ(view.layoutsFA, c.laidOut ? 1 : 0);
        EXPECT_EQ(view.IsEnabled(ConfigControl::ButtonRead), c.laidOut);
        EXPECT_EQ(session.DeviceType, c.type);
        EXPECT_EQ(session.DeviceVersion, c.version);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1][6], configurator::CmdCfgAfterIdentify);
    }
}

// Per model: a read, then a write, leaves the panel's memory as it was but for bytes 127..130,
// which go as 0; a 0xFB panel takes the window's bytes 256..287 from the last block.
TEST_F(ConfigSessionTest, ReadThenWriteLeavesEachModelsMemory) {
    for (const std::uint8_t type : {0xFA, 0xFB, 0xFC}) {
        SCOPED_TRACE(Hex(ByteString{type}));
        Model(type, 10);
        const ByteString before = Panel([](SimPanelConfigRole& r) { return r.memory; });
        OpenSession();
        session.ButtonReadClick();
        ASSERT_TRUE(PumpUntil([&] { return ReadDone(); }));
        for (std::size_t i = 256; i < 288; ++i) image[i] = static_cast<std::uint8_t>(0xA0 ^ i);
        session.ButtonWriteClick();
        ASSERT_TRUE(PumpUntil([&] { return WriteDone(); }));
        Settle();

        ByteString expected = before;
        ASSERT_GE(expected.size(), 288u - 32);
        std::fill_n(expected.begin() + 127, 4, std::uint8_t{0});
        for (std::size_t i = 256; i < 288 && i < expected.size(); ++i) expected[i] = image[i];
        EXPECT_EQ(Hex(Panel([](SimPanelConfigRole& r) { return r.memory; })), Hex(expected));
        view.captions[ConfigLabel::LabelBagRielta].clear();
    }
}

// Wrong answers during a read change nothing; the resend after 101 silent ticks, or the right
// answer, completes the right image.
TEST_F(ConfigSessionTest, ReadSurvivesWrongAndLateAnswers) {
    struct Case {
        const char* name;
        std::vector<Fault> faults;  // one per block request, in order
        int resends;                // silences the read has to wait out
    };
    const Case cases[] = {
        {"another sequence byte", {Fault::None, Fault::OtherSeq}, 1},
        {"the block before again", {Fault::None, Fault::OldBlock}, 1},
        {"late answer, then the resend's", {Fault::None, Fault::None, Fault::UntilNextRequest}, 1},
        {"short answer", {Fault::Short}, 1},
        {"no answer", {Fault::None, Fault::None, Fault::None, Fault::Silent}, 1},
        {"answer twice", {Fault::Twice, Fault::None, Fault::Twice}, 0},
        {"two answers in one datagram", {Fault::None, Fault::TwoInOne}, 0},
    };
    Model(0xFA, 10);
    OpenSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image.fill(0);
        Plan(c.faults);
        session.ButtonReadClick();
        for (int resend = 0; resend < c.resends; ++resend) {
            Settle();
            ASSERT_FALSE(ReadDone()) << "finished without its resend";
            ExpectResendAfterSilence();
        }
        ASSERT_TRUE(PumpUntil([&] { return ReadDone(); }));
        Settle();
        for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(image[i], Pattern(i)) << "byte " << i;
        EXPECT_EQ(session.TxFrame[1], 0);
        view.captions[ConfigLabel::LabelBagRielta].clear();
    }
}

// A transfer abandoned after the question leaves a late answer behind; the next read has moved
// the sequence byte on, so that answer (another block) is not taken for its first block.
TEST_F(ConfigSessionTest, StaleAnswerOfAnAbandonedReadIsNotTaken) {
    Model(0xFA, 10);
    OpenSession();
    std::vector<Fault> faults(3, Fault::None);      // blocks 0..2
    faults.insert(faults.end(), 7, Fault::Silent);  // block 3 and six resends
    faults.push_back(Fault::UntilNextRequest);      // the seventh resend's, late
    Plan(faults);
    session.ButtonReadClick();
    for (int i = 0; i < 7; ++i) {
        Settle();
        ExpectResendAfterSilence();
    }
    view.onAsk = [] { return false; };  // Cancel
    Ticks(101);
    ASSERT_EQ(view.asked.size(), 1u);
    EXPECT_TRUE(view.TransferButtonsEnabled());
    EXPECT_EQ(session.TxFrame[1], 0);

    image.fill(0);
    session.ButtonReadClick();
    ASSERT_TRUE(PumpUntil([&] { return ReadDone(); }));
    for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(image[i], Pattern(i)) << "byte " << i;
}

// A panel that never answers: the same request again after each 101 silent ticks, seven times,
// then the question at every further silence. OK resends a request still outstanding; Cancel
// gives up; an answer while the box is open leaves nothing for OK to resend, even when that
// answer has sent the next request, and any answer starts the count again.
TEST_F(ConfigSessionTest, SilenceResendsSevenTimesThenAsks) {
    enum class Reply { Ok, Cancel, AnswerThenOk };
    struct Case {
        const char* name;
        Reply reply;
        std::vector<std::string> sentFromTheQuestion;  // commands, in order
    };
    const Case cases[] = {
        {"OK", Reply::Ok, {"D0"}},
        {"Cancel", Reply::Cancel, {}},
        {"answer while the box is open, then OK", Reply::AnswerThenOk, {"D4"}},
    };
    Model(0xFA, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The panel first takes in the last case's resends.
        Settle();
        Plan({}, Fault::Silent);
        // Only an answer starts the count again, and the case before left it at seven.
        session.ConfigRetries = 0;
        sent.clear();
        view.asked.clear();
        view.enabled.clear();
        session.Open();
        for (int i = 0; i < 7; ++i) ExpectResendAfterSilence();
        EXPECT_EQ(session.ConfigRetries, 7);
        EXPECT_TRUE(view.asked.empty());

        view.onAsk = [&] {
            if (c.reply == Reply::AnswerThenOk) {
                PanelSends(Answer(0, 0xD1, {0xFA, 10}));
                EXPECT_TRUE(PumpUntil([&] { return session.DeviceType == 0xFA; }));
            }
            return c.reply != Reply::Cancel;
        };
        const std::size_t before = sent.size();
        Ticks(101);
        ASSERT_EQ(view.asked.size(), 1u);
        EXPECT_EQ(view.asked[0].first, "Прибор не отвечает");
        EXPECT_EQ(view.asked[0].second, "Продолжить?");
        std::vector<std::string> commands;
        for (std::size_t i = before; i < sent.size(); ++i) commands.push_back(Hex({sent[i][6]}));
        EXPECT_EQ(commands, c.sentFromTheQuestion);
        view.onAsk = nullptr;

        const std::size_t afterQuestion = sent.size();
        switch (c.reply) {
            case Reply::Ok:
                Ticks(101);  // the count stays at seven: it asks again
                EXPECT_EQ(view.asked.size(), 2u);
                break;
            case Reply::Cancel:
                EXPECT_TRUE(view.TransferButtonsEnabled());
                Ticks(300);  // nothing is outstanding any more
                EXPECT_EQ(sent.size(), afterQuestion);
                EXPECT_EQ(view.asked.size(), 1u);
                break;
            case Reply::AnswerThenOk:
                ExpectResendAfterSilence();  // D4, silently: the answer reset the count
                EXPECT_EQ(view.asked.size(), 1u);
                break;
        }
        session.ButtonStopKeyClick();  // leaves nothing outstanding for the next case
    }
}

// Frames that are no answer to the request outstanding, or too short for their command, or come
// when nothing is outstanding or under Halt, change nothing and send nothing.
TEST_F(ConfigSessionTest, FramesThatAnswerNothingChangeNothing) {
    enum class Outstanding { Nothing, Identify, ReadBlock, ReadKey, Halted };
    struct Case {
        const char* name;
        Outstanding outstanding;
        ByteString frame;    // seq 0x10 stands for the read's own sequence byte
        bool ended = false;  // the request was stopped before the frame came
    };
    const std::uint8_t own = 0x10;
    const ByteString key = {0x01, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08};
    ByteString block(48, 0x55);
    const Case cases[] = {
        {"D1 before opening", Outstanding::Nothing, Answer(0, 0xD1, {0xFA, 10})},
        {"D1 after its request ended", Outstanding::Identify, Answer(0, 0xD1, {0xFA, 10}), true},
        {"C9 after its request ended", Outstanding::ReadBlock, Answer(own, 0xC9, block), true},
        {"CF after its request ended", Outstanding::ReadKey, Answer(own, 0xCF, key), true},
        {"D1 too short for its version", Outstanding::Identify, Answer(0, 0xD1, {0xFA})},
        {"C9 for D0", Outstanding::Identify, Answer(0, 0xC9, block)},
        {"L = 5", Outstanding::Identify, WithLengthAndCrc({0xFE, 0, 0x01, 0x7F, 0x00, 0x00})},
        {"C9 with another sequence byte", Outstanding::ReadBlock, Answer(own + 1, 0xC9, block)},
        {"C9 of an earlier read", Outstanding::ReadBlock, Answer(own - 1, 0xC9, block)},
        {"late CB in a read", Outstanding::ReadBlock, Answer(own, 0xCB)},
        {"D1 in a read", Outstanding::ReadBlock, Answer(own, 0xD1, {0xFA, 10})},
        {"CF too short for its key byte", Outstanding::ReadKey, Answer(own, 0xCF)},
        {"C9 while a key is read", Outstanding::ReadKey, Answer(own, 0xC9, block)},
        {"CF with a key under Halt", Outstanding::Halted, Answer(own, 0xCF, key)},
    };
    Model(0xFA, 10);
    Plan({}, Fault::Silent);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.ButtonStopKeyClick();  // nothing outstanding, Halt set
        session.Halt = 0;
        session.ConfigSeq = own - 1;
        session.KeyArmed = 1;
        session.DeviceType = 0;
        view.editKey.clear();
        image.fill(0);
        switch (c.outstanding) {
            case Outstanding::Nothing:
                session.TxFrame.fill(0);
                break;
            case Outstanding::Identify:
                session.ConfigSeq = 0;
                session.Open();
                break;
            case Outstanding::ReadBlock:
                session.ButtonReadClick();  // seq `own`
                break;
            case Outstanding::ReadKey:
            case Outstanding::Halted:
                session.ConfigSeq = own;
                session.ButtonKeyClick();
                if (c.outstanding == Outstanding::Halted) session.ButtonStopKeyClick();
                break;
        }
        if (c.ended) {
            session.ButtonStopKeyClick();
            session.Halt = 0;
        }
        Settle();
        const configurator::TxBuffer before = session.TxFrame;
        const std::size_t sentBefore = sent.size();
        session.KeyArmed = 1;  // a key would be taken at once

        PanelSends(c.frame);
        Settle();
        EXPECT_EQ(sent.size(), sentBefore);
        EXPECT_EQ(session.TxFrame, before);
        EXPECT_EQ(session.DeviceType, 0);
        EXPECT_EQ(view.editKey, "");
        EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0; }));
    }
}

// The key reader: the first CF after the start only arms, "no key" asks again at once, a key is
// shown last byte first and kept in ConfigKeyBytes (a short one zero-filled).
TEST_F(ConfigSessionTest, KeyReadShowsTheKeyLastByteFirst) {
    struct Case {
        int noKeyPolls;
        ByteString key;
        int polls;  // CE requests until the key shows
        std::string shown;
        ByteString keyBytes;
    };
    const Case cases[] = {
        {0,
         {0x01, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08},
         2,
         "08F7E6D5C4B3A201",
         {0x08, 0xF7, 0xE6, 0xD5, 0xC4, 0xB3, 0xA2, 0x01}},
        {3, {0x11, 0x22, 0x33}, 4, "332211", {0x33, 0x22, 0x11, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Panel([&](SimPanelConfigRole& r) {
            r.noKeyPolls = c.noKeyPolls;
            r.key = c.key;
            r.ClearRequests();
        });
        view.enabled[ConfigControl::ButtonKey] = true;
        session.ConfigKeyBytes.fill(0xEE);
        sent.clear();
        session.ButtonKeyClick();
        EXPECT_EQ(Hex(sent.at(0)), "FE 08 01 7F 00 00 CE 00 00 02");
        EXPECT_TRUE(view.Visible(ConfigControl::PanelSetKey));
        EXPECT_FALSE(view.TransferButtonsEnabled());
        ASSERT_TRUE(PumpUntil([&] { return !view.editKey.empty(); }));
        EXPECT_EQ(view.editKey, c.shown);
        EXPECT_EQ(Hex(ByteString(session.ConfigKeyBytes.begin(), session.ConfigKeyBytes.end())),
                  Hex(c.keyBytes));
        EXPECT_EQ(static_cast<int>(SentWith(0xCE).size()), c.polls);
        EXPECT_TRUE(view.TransferButtonsEnabled());
        EXPECT_TRUE(view.Visible(ConfigControl::ButtonWriteKey));
        EXPECT_FALSE(view.Visible(ConfigControl::PanelSetKey));
        EXPECT_FALSE(view.Visible(ConfigControl::ButtonStopKey));
        EXPECT_EQ(session.TxFrame[1], 0);
        if (c.noKeyPolls == 0) {
            EXPECT_EQ(Hex(Received().back().answer),
                      "FE 0E 01 7F 00 00 CF 01 A2 B3 C4 D5 E6 F7 08 A3");
        }
    }
}

// "Считать ключ" with the key grid's row outside 1..20, or with ButtonKey disabled, only clears
// the key field.
TEST_F(ConfigSessionTest, KeyReadNeedsARowAndTheButton) {
    struct Case {
        int row;
        bool buttonEnabled;
        bool sends;
    };
    const Case cases[] = {{0, true, false}, {21, true, false}, {1, false, false}, {20, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        view.keyRow = c.row;
        view.enabled[ConfigControl::ButtonKey] = c.buttonEnabled;
        view.editKey = "0102";
        sent.clear();
        session.ButtonKeyClick();
        EXPECT_EQ(view.editKey, "");
        EXPECT_EQ(sent.size(), c.sends ? 1u : 0u);
        session.ButtonStopKeyClick();
    }
}

// The assembly of frames from CopyDataFrames: split frames, bytes before FE, two frames in one
// message, a partial frame abandoned after three idle ticks, a stated length above 128.
TEST_F(ConfigSessionTest, FramesAreAssembledAcrossMessages) {
    const ByteString d1 = Answer(0, 0xD1, {0xFA, 10});
    const ByteString d3 = Answer(0, 0xD3);
    auto join = [](ByteString a, const ByteString& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The identify answer ending at byte 128: only a length taken as stated reaches its CRC.
    ByteString tail(FrameSize, 0x00);
    std::copy(d1.begin(), d1.end() - 1, tail.end() - static_cast<std::ptrdiff_t>(d1.size() - 1));
    struct Case {
        const char* name;
        std::vector<CopyDataFrame> messages;
        int ticksBetween;
        bool identified;  // D1 taken: D4 sent
        bool d4Answered;
    };
    const Case cases[] = {
        {"split after byte 4",
         {Message(ByteString(d1.begin(), d1.begin() + 4)),
          Message(ByteString(d1.begin() + 4, d1.end()))},
         2,
         true,
         false},
        {"split, three idle ticks between",
         {Message(ByteString(d1.begin(), d1.begin() + 4)),
          Message(ByteString(d1.begin() + 4, d1.end()))},
         3,
         false,
         false},
        {"bytes before FE", {Message(join({0x00, 0x11, 0xD1, 0x7F}, d1))}, 0, true, false},
        {"two answers in one message", {Message(join(d1, d3))}, 0, true, true},
        {"bad CRC", {Message(join(ByteString(d1.begin(), d1.end() - 1), {0x00}))}, 0, false, false},
        {"length above 128 counts as 128", {Message(tail, 0x100 | d1.back())}, 0, false, false},
        {"the rest in the next message",
         {Message(tail, 0x100 | d1.back()), Message({d1.back()})},
         0,
         true,
         false},
        {"length 0", {Message(d1, 0)}, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plan({}, Fault::Silent);
        session.ConfigSeq = 0;
        session.Open();
        Ticks(3);  // no partial frame left from the case before
        sent.clear();
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            if (i > 0) Ticks(c.ticksBetween);
            session.WMCopyData(c.messages[i]);
        }
        EXPECT_EQ(SentWith(0xD4).size(), c.identified ? 1u : 0u);
        EXPECT_EQ(session.TxFrame[1] == 0, c.d4Answered);
        session.ButtonStopKeyClick();
    }
}

// SendBuffer sends only a stored length of 3..101, the CRC at n - 1 over the rest.
TEST_F(ConfigSessionTest, SendBufferSendsOnlyStoredLengthsThreeToHundredAndOne) {
    struct Case {
        std::uint8_t stored;
        std::string sent;  // empty: nothing
    };
    const Case cases[] = {
        {0, ""},   {1, ""},   {2, ""}, {3, "FE 01 " + Hex(ByteString{Crc(ByteString{0xFE, 0x01})})},
        {102, ""}, {255, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.stored));
        configurator::TxBuffer frame{};
        frame[0] = 0xFE;
        frame[1] = c.stored;
        sent.clear();
        session.SendBuffer(frame);
        if (c.sent.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(Hex(sent[0]), c.sent);
        }
    }
    configurator::TxBuffer whole{};
    whole.fill(0x5A);
    whole[1] = 101;
    sent.clear();
    session.SendBuffer(whole);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 101u);
    EXPECT_EQ(sent[0][1], 99);
    EXPECT_EQ(sent[0][100], Crc(ByteString(sent[0].begin(), sent[0].end() - 1)));
    // Under Halt nothing goes.
    session.Halt = 1;
    sent.clear();
    session.SendBuffer(whole);
    EXPECT_TRUE(sent.empty());
}

// The radio extension in use follows the boxes the shown image has set: the first kind when both
// are checked, neither for type 0xFB, which has no extension. A read ends by taking it.
TEST_F(ConfigSessionTest, RadioModeFollowsTheExtensionBoxes) {
    struct Case {
        std::uint8_t type;
        bool rielta, astra;
        std::uint8_t rieltaMode, astraMode;
    };
    const Case cases[] = {
        {0xFA, true, false, 1, 0}, {0xFA, false, true, 0, 1}, {0xFC, false, false, 0, 0},
        {0xFC, true, true, 1, 0},  {0xFB, true, false, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        session.DeviceType = c.type;
        session.radioFlags.RieltaMode = 7;
        session.radioFlags.AstraMode = 7;
        view.checked[ConfigControl::CheckBRHSen] = c.rielta;
        view.checked[ConfigControl::CheckAstraEn] = c.astra;
        session.TakeRadioModesFromBoxes();
        EXPECT_EQ(session.radioFlags.RieltaMode, c.rieltaMode);
        EXPECT_EQ(session.radioFlags.AstraMode, c.astraMode);
    }

    Model(0xFA, 10);
    session.radioFlags = {};
    view.checked[ConfigControl::CheckBRHSen] = false;
    view.checked[ConfigControl::CheckAstraEn] = true;
    OpenSession();
    session.ButtonReadClick();
    ASSERT_TRUE(PumpUntil([&] { return session.radioFlags.AstraReadRequest != 0; }));
    EXPECT_EQ(session.radioFlags.AstraMode, 1);
    EXPECT_EQ(session.radioFlags.RieltaMode, 0);
}

// Radio reads and writes, and the read after a bind or deletion is acknowledged, never start
// inside a radio routine's wait nor while radio work must wait (another window's exchange, a
// dialog over the window): they stay due and start on the first tick after.
TEST_F(ConfigSessionTest, RadioWorkWaitsWhileItMustNot) {
    struct WaitingRadio : configurator::ConfigRadio {
        bool busy = false;
        int reads = 0;
        bool Busy() const override { return busy; }
        void RieltaReadSettings() override { ++reads; }
    } radio;
    session.SetRadio(&radio);
    OpenSession();
    bool hold = false;
    session.HoldRadioWork = [&] { return hold; };
    for (const bool radioWaits : {true, false}) {
        SCOPED_TRACE(radioWaits ? "a radio routine waits" : "radio work must wait");
        const std::size_t before = SentWith(configurator::CmdCfgReadBlock).size();
        radio.reads = 0;
        session.radioFlags.OperationPending = 1;
        session.radioFlags.RieltaMode = 1;
        session.radioFlags.RieltaReadRequest = 1;
        server->service.RadioAckArrived.store(1);
        radio.busy = radioWaits;
        hold = !radioWaits;

        Ticks(3);
        EXPECT_EQ(radio.reads, 0);
        EXPECT_EQ(session.radioFlags.RieltaReadRequest, 1);
        EXPECT_EQ(SentWith(configurator::CmdCfgReadBlock).size(), before);
        EXPECT_EQ(server->service.RadioAckArrived.load(), 1);

        radio.busy = false;
        hold = false;
        Ticks(1);
        EXPECT_EQ(radio.reads, 1);
        EXPECT_EQ(session.radioFlags.RieltaReadRequest, 0);
        EXPECT_EQ(SentWith(configurator::CmdCfgReadBlock).size(), before + 1);
        EXPECT_EQ(server->service.RadioAckArrived.load(), 0);
        // The read just started is not this test's business.
        session.TxFrame[1] = 0;
    }
    session.SetRadio(nullptr);
}

}  // namespace
}  // namespace kv::test
