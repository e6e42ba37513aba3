// The Sur-Gard channel against a simulated receiver: over TCP on loopback and over the built-in
// virtual serial pair. Lines go out whole, one at a time, each until its ACK; NAK, silence,
// foreign bytes, closed connections and outages; what a disconnect or a settings change throws
// away and what it keeps.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_sink.h"
#include "platform/virtual_pair.h"
#include "station/surgard_converter.h"
#include "station/surgard_serial_link.h"
#include "tests/support/sim_surgard_receiver.h"
#include "tests/support/temp_dir.h"

namespace kv::station {
namespace {

using namespace std::chrono_literals;
using test::SimSurGardReceiver;
using test::SurGardReply;

constexpr std::int64_t TimeoutMs = 200;
const std::string End = "\x14";

// What the channel writes to the debug output.
class DebugLines {
public:
    explicit DebugLines(platform::DebugSink& sink) {
        sink.SetCapture([this](const std::string& text) {
            std::lock_guard guard(mutex_);
            lines_.push_back(text);
        });
    }
    std::vector<std::string> All() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }
    std::size_t Count(const std::string& text) const {
        const auto all = All();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
    }
    bool AnyStartsWith(const std::string& prefix) const {
        for (const auto& line : All()) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A substitution event (E431, no zone) of device 1/0/n: account 00nn.
std::vector<std::uint8_t> Event(std::uint8_t n) {
    return {0xFE, 0x08, 0x03, 0x01, 0x00, n, 0x00, 0x21, 0x10, 0xCC};
}

// The line the receiver must see for Event(n), written out by hand.
std::string LineOf(std::uint8_t n, const std::string& receiverAndLine = "991") {
    char account[5];
    std::snprintf(account, sizeof account, "%04u", n);
    return "5" + receiverAndLine + " 18" + account + "E43100   " + End;
}

// An alarm of device 1/0/n in zones 1 and 3: two lines.
Frame TwoZoneAlarm(std::uint8_t n) {
    Frame frame{};
    const std::uint8_t bytes[] = {0xFE, 0x0A, 0x03, 0x01, 0x00, n, 0x00, 0x21, 0x01, 0x81, 0x05};
    std::copy(std::begin(bytes), std::end(bytes), frame.begin());
    PutCrc(frame);
    return frame;
}
constexpr std::size_t TwoZoneAlarmLength = 12;

// The line of TwoZoneAlarm(n) for `zone` ("001" or "003"), written out by hand.
std::string ZoneLine(std::uint8_t n, const char* zone) {
    char account[5];
    std::snprintf(account, sizeof account, "%04u", n);
    return std::string("5991 18") + account + "E13000" + zone + End;
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

enum class Transport { Tcp, Serial };

std::string Name(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::Tcp ? "Tcp" : "Serial";
}

class SurGardChannelTest : public ::testing::Test {
protected:
    // The converter with short waits, talking to a fresh receiver over `transport`, active.
    void Start(Transport transport) {
        SurGardTiming timing;
        timing.waitSlice = 10ms;
        converter_ = std::make_unique<TSurGardConverter>(pairs_, sink_, timing);
        converter_->SetTimeout(TimeoutMs);
        converter_->SetOnLostConnection([this] { ++lost_; });
        converter_->SetOnReconnected([this] { ++reconnected_; });
        if (transport == Transport::Tcp) {
            receiver_ = SimSurGardReceiver::ListenTcp();
            converter_->SetTransport(SurGardTransportTcp);
            converter_->SetTcpSettings("127.0.0.1", receiver_->port());
        } else {
            // The pair is made (and its partner published) on first use; the receiver opens the
            // partner as the automation software would.
            std::string error;
            const int fd = pairs_.AcquireServerEnd(0, error);
            ASSERT_GE(fd, 0) << error;
            ::close(fd);
            pairs_.Release(0);
            receiver_ = SimSurGardReceiver::OpenSerial(dir_ / "CNCA0");
            converter_->SetTransport(SurGardTransportCom);
            SurGardComSettings settings;
            settings.portName = "CNCB0";
            converter_->SetComSettings(settings);
        }
        converter_->SetActive(true);
        ASSERT_TRUE(WaitFor([&] { return converter_->Connected(); }));
    }

    void Add(std::uint8_t n) { converter_->AddMessage(Event(n)); }

    static bool WaitFor(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    // Nothing queued and nothing in flight.
    bool Idle() const {
        return converter_->channel().QueuedLines() == 0 && !converter_->channel().Sending();
    }
    bool WaitIdle() {
        return WaitFor([&] { return Idle(); });
    }

    test::TempDir dir_;
    platform::VirtualPairs pairs_{dir_.path()};
    platform::DebugSink sink_;
    DebugLines debug_{sink_};
    std::atomic<int> lost_{0};
    std::atomic<int> reconnected_{0};
    std::unique_ptr<SimSurGardReceiver> receiver_;
    std::unique_ptr<TSurGardConverter> converter_;
};

class SurGardBothTransportsTest : public SurGardChannelTest,
                                  public ::testing::WithParamInterface<Transport> {
protected:
    void SetUp() override { Start(GetParam()); }
};

TEST_P(SurGardBothTransportsTest, LinesGoOutWholeOneAtATimeEachUntilItsAck) {
    // The first line is not answered twice; the two behind it must wait for its ACK.
    receiver_->PlanReplies({SurGardReply::Silence, SurGardReply::Silence});
    Add(1);
    Add(2);
    Add(3);
    ASSERT_TRUE(receiver_->WaitForLines(5));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(receiver_->Texts(),
              (std::vector<std::string>{LineOf(1), LineOf(1), LineOf(1), LineOf(2), LineOf(3)}));
    EXPECT_TRUE(receiver_->Malformed().empty());
    // Two failures in a row are not yet a lost connection.
    EXPECT_EQ(lost_, 0);
    EXPECT_EQ(debug_.Count("surGardMessage: 5991[0x20]180001E43100[0x20][0x20][0x20][0x14]"), 3u);
    EXPECT_EQ(debug_.Count("квитанция: [0x06]"), 3u);
    EXPECT_EQ(converter_->channel().DebugText(), "квитанция: [0x06]");
}

TEST_P(SurGardBothTransportsTest, NakSendsTheSameLineAgainWithoutLosingTheConnection) {
    receiver_->PlanReplies(std::vector<SurGardReply>(5, SurGardReply::Nak));
    Add(1);
    Add(2);
    ASSERT_TRUE(receiver_->WaitForLines(7));
    ASSERT_TRUE(WaitIdle());
    std::vector<std::string> expected(6, LineOf(1));
    expected.push_back(LineOf(2));
    EXPECT_EQ(receiver_->Texts(), expected);
    EXPECT_EQ(debug_.Count("квитанция: [0x15]"), 5u);
    EXPECT_EQ(lost_, 0);
    EXPECT_EQ(reconnected_, 0);
}

TEST_P(SurGardBothTransportsTest, SilentReceiverIsLostOnceAndFoundOnce) {
    receiver_->SetReply(SurGardReply::Silence);
    Add(1);
    // Attempts go on after the third failure, without another report.
    ASSERT_TRUE(WaitFor([&] { return lost_ == 1 && receiver_->LineCount() >= 6; }));
    EXPECT_EQ(lost_, 1);
    EXPECT_EQ(debug_.Count("lost connection"), 1u);
    EXPECT_EQ(reconnected_, 0);

    receiver_->SetReply(SurGardReply::Ack);
    ASSERT_TRUE(WaitFor([&] { return reconnected_ == 1 && Idle(); }));
    EXPECT_EQ(debug_.Count("reconnected"), 1u);

    // The count starts again: two unanswered attempts of the next line report nothing.
    receiver_->PlanReplies({SurGardReply::Silence, SurGardReply::Silence});
    const std::size_t before = receiver_->LineCount();
    Add(2);
    ASSERT_TRUE(receiver_->WaitForLines(before + 3));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(lost_, 1);
    EXPECT_EQ(reconnected_, 1);

    // Exactly three unanswered attempts are a loss, and the answer to the fourth its end.
    receiver_->PlanReplies(std::vector<SurGardReply>(3, SurGardReply::Silence));
    Add(3);
    ASSERT_TRUE(WaitFor([&] { return reconnected_ == 2 && Idle(); }));
    EXPECT_EQ(lost_, 2);
    for (const auto& line : receiver_->Texts()) EXPECT_EQ(line.size(), 21u);
}

// The converter may be freed while its channel is inside a link callback (the output switched
// off at that moment): the freeing waits for the callback, which can still use the converter.
TEST_P(SurGardBothTransportsTest, ConverterFreedDuringALinkCallbackWaitsForIt) {
    std::atomic<bool> entered{false};
    std::atomic<int> transportSeen{-1};
    TSurGardConverter* converter = converter_.get();
    converter_->SetOnLostConnection([&, converter] {
        entered = true;
        // Long enough for the freeing below to begin while the callback runs.
        std::this_thread::sleep_for(100ms);
        transportSeen = converter->Transport();
    });
    receiver_->SetReply(SurGardReply::Silence);
    Add(1);
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    converter_.reset();
    EXPECT_EQ(transportSeen.load(),
              GetParam() == Transport::Tcp ? SurGardTransportTcp : SurGardTransportCom);
}

TEST_P(SurGardBothTransportsTest, DisconnectEndsTheAttemptsAndEmptiesTheQueue) {
    receiver_->SetReply(SurGardReply::Silence);
    Add(1);
    Add(2);
    Add(3);
    ASSERT_TRUE(receiver_->WaitForLines(1));
    converter_->SetActive(false);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(converter_->Connected());

    const std::size_t before = receiver_->LineCount();
    receiver_->SetReply(SurGardReply::Ack);
    converter_->SetActive(true);
    Add(4);
    ASSERT_TRUE(receiver_->WaitForLines(before + 1));
    ASSERT_TRUE(WaitIdle());
    // The line that waited is lost, and so are the two behind it.
    const auto texts = receiver_->Texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<long>(before), texts.end()),
              std::vector<std::string>{LineOf(4)});
}

// An event waits in its device's queue until the receiver has every line made from it: its token
// is reported delivered only after the last one's ACK, in the order the events came; a
// disconnect request reports what it dropped as returned, so that those events are offered
// again.
TEST_P(SurGardBothTransportsTest, AnEventIsDeliveredWhenItsLastLineIsAcknowledged) {
    const auto alarm = TwoZoneAlarm;
    const auto zoneLine = ZoneLine;
    std::vector<std::uint64_t> delivered;
    std::vector<SurGardReturned> returned;
    const auto take = [&] { converter_->TakeOutcomes(delivered, returned); };

    // The second line of the first alarm is not answered at first.
    receiver_->PlanReplies({SurGardReply::Ack, SurGardReply::Silence});
    ASSERT_TRUE(converter_->AddEvent(alarm(1), 12, 7));
    Frame substitution{};
    const std::vector<std::uint8_t> event2 = Event(2);
    std::copy(event2.begin(), event2.end(), substitution.begin());
    ASSERT_TRUE(converter_->AddEvent(substitution, event2.size(), 8));
    // A frame that makes no line (a link loss) is not taken: there is nothing to wait for.
    const Frame linkLost{0xFE, 0x08, 0x03, 1, 0, 3, 0, 0x21, 0x16, 0x00};
    EXPECT_FALSE(converter_->AddEvent(linkLost, 10, 9));
    ASSERT_TRUE(receiver_->WaitForLines(2));
    take();
    EXPECT_TRUE(delivered.empty()) << "after the first of two lines";
    ASSERT_TRUE(WaitIdle());
    take();
    EXPECT_EQ(delivered, (std::vector<std::uint64_t>{7, 8}));
    EXPECT_TRUE(returned.empty());
    EXPECT_EQ(receiver_->Texts(), (std::vector<std::string>{zoneLine(1, "001"), zoneLine(1, "003"),
                                                            zoneLine(1, "003"), LineOf(2)}));

    // Dropped unsent: the one in flight and the one behind it come back as returned.
    delivered.clear();
    receiver_->SetReply(SurGardReply::Silence);
    ASSERT_TRUE(converter_->AddEvent(alarm(3), 12, 10));
    ASSERT_TRUE(converter_->AddEvent(alarm(4), 12, 11));
    ASSERT_TRUE(receiver_->WaitForLines(5));
    converter_->SetActive(false);
    ASSERT_TRUE(WaitIdle());
    take();
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(returned, (std::vector<SurGardReturned>{{10, 0}, {11, 0}}));

    // Stopped with lines queued (the output switched off): they come back as returned too.
    returned.clear();
    converter_->SetActive(true);
    ASSERT_TRUE(converter_->AddEvent(alarm(5), 12, 12));
    ASSERT_TRUE(receiver_->WaitForLines(receiver_->LineCount() + 1));
    converter_->Stop();
    take();
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(returned, (std::vector<SurGardReturned>{{12, 0}}));
}

// An event dropped after the receiver acknowledged some of its lines comes back with their count,
// and when it is handed over again with that count only the rest go out; the count it comes back
// with next time includes them. A count that leaves no line is refused: there is nothing to send.
TEST_P(SurGardBothTransportsTest, LinesTheReceiverHasAreCountedAndNotSentAgain) {
    std::vector<std::uint64_t> delivered;
    std::vector<SurGardReturned> returned;
    const auto take = [&] { converter_->TakeOutcomes(delivered, returned); };
    const auto stopWhenSent = [&](std::size_t lines) {
        ASSERT_TRUE(receiver_->WaitForLines(lines));
        converter_->SetActive(false);
        ASSERT_TRUE(WaitIdle());
        take();
        converter_->SetActive(true);
    };

    receiver_->SetReply(SurGardReply::Silence);
    receiver_->PlanReplies({SurGardReply::Ack});
    ASSERT_TRUE(converter_->AddEvent(TwoZoneAlarm(1), TwoZoneAlarmLength, 7));
    stopWhenSent(2);
    EXPECT_EQ(returned, (std::vector<SurGardReturned>{{7, 1}}));

    const std::size_t before = receiver_->LineCount();
    ASSERT_TRUE(converter_->AddEvent(TwoZoneAlarm(1), TwoZoneAlarmLength, 8, 1));
    stopWhenSent(before + 1);
    EXPECT_EQ(returned, (std::vector<SurGardReturned>{{7, 1}, {8, 1}}));

    receiver_->SetReply(SurGardReply::Ack);
    ASSERT_TRUE(converter_->AddEvent(TwoZoneAlarm(1), TwoZoneAlarmLength, 9, 1));
    ASSERT_TRUE(WaitFor([&] {
        take();
        return !delivered.empty();
    }));
    EXPECT_EQ(delivered, std::vector<std::uint64_t>{9});
    const auto texts = receiver_->Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), ZoneLine(1, "001")), 1);
    EXPECT_EQ(texts.back(), ZoneLine(1, "003"));
    for (std::size_t i = 1; i < texts.size(); ++i) EXPECT_EQ(texts[i], ZoneLine(1, "003")) << i;

    for (const std::size_t all : {std::size_t{2}, std::size_t{3}}) {
        EXPECT_FALSE(converter_->AddEvent(TwoZoneAlarm(1), TwoZoneAlarmLength, 10, all)) << all;
    }
    EXPECT_EQ(converter_->channel().QueuedLines(), 0u);
}

// Each converter names itself apart from every other, so that the station side knows a new one
// has none of the old one's events.
TEST(SurGardConverterTest, EveryConverterHasItsOwnGeneration) {
    test::TempDir dir;
    platform::VirtualPairs pairs(dir.path());
    platform::DebugSink sink;
    std::uint64_t previous = 0;
    for (int i = 0; i < 3; ++i) {
        TSurGardConverter converter(pairs, sink);
        EXPECT_NE(converter.Generation(), 0u);
        EXPECT_NE(converter.Generation(), previous);
        previous = converter.Generation();
    }
}

TEST_P(SurGardBothTransportsTest, LeftOverAnswerIsNotTakenForTheNextLine) {
    // The first line gets a second ACK it never asked for; the next line is not answered at its
    // first attempt and must be sent again.
    receiver_->PlanReplies({SurGardReply::AckTwice, SurGardReply::Silence});
    Add(1);
    Add(2);
    ASSERT_TRUE(receiver_->WaitForLines(3));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(receiver_->Texts(), (std::vector<std::string>{LineOf(1), LineOf(2), LineOf(2)}));
}

TEST_P(SurGardBothTransportsTest, ForeignAnswerIsAFailedAttempt) {
    receiver_->PlanReplies({SurGardReply::Foreign, SurGardReply::Foreign});
    Add(1);
    ASSERT_TRUE(receiver_->WaitForLines(3));
    ASSERT_TRUE(WaitIdle());
    const auto lines = receiver_->Lines();
    EXPECT_EQ(receiver_->Texts(), (std::vector<std::string>{LineOf(1), LineOf(1), LineOf(1)}));
    EXPECT_EQ(lost_, 0);
    if (GetParam() == Transport::Serial) {
        // On a serial line the channel lets the line settle for the timeout before it tries
        // again.
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_GE(lines[i].arrived - lines[i - 1].answered,
                      std::chrono::milliseconds(TimeoutMs))
                << "attempt " << i + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, SurGardBothTransportsTest,
                         ::testing::Values(Transport::Tcp, Transport::Serial), Name);

TEST_F(SurGardChannelTest, ReceiverThatClosesIsReachedAgainByTheNextLine) {
    Start(Transport::Tcp);
    // Closed instead of answered: the same line goes again over a new connection.
    receiver_->PlanReplies({SurGardReply::Close});
    Add(1);
    ASSERT_TRUE(receiver_->WaitForLines(2));
    ASSERT_TRUE(WaitIdle());
    // Closed while idle: the next line finds the connection gone and makes a new one.
    receiver_->DropConnection();
    ASSERT_TRUE(WaitFor([&] { return !converter_->Connected(); }));
    Add(2);
    ASSERT_TRUE(receiver_->WaitForLines(3));
    ASSERT_TRUE(WaitIdle());
    const auto lines = receiver_->Lines();
    EXPECT_EQ(receiver_->Texts(), (std::vector<std::string>{LineOf(1), LineOf(1), LineOf(2)}));
    EXPECT_EQ(lines[0].connection, 1u);
    EXPECT_EQ(lines[1].connection, 2u);
    EXPECT_EQ(lines[2].connection, 3u);
    EXPECT_EQ(lost_, 0);
}

TEST_F(SurGardChannelTest, ReconnectsLeakNoDescriptors) {
    Start(Transport::Tcp);
    Add(1);
    ASSERT_TRUE(receiver_->WaitForLines(1));
    ASSERT_TRUE(WaitIdle());
    const std::size_t before = OpenDescriptors();

    constexpr std::size_t Closes = 25;
    receiver_->PlanReplies(std::vector<SurGardReply>(Closes, SurGardReply::Close));
    Add(2);
    ASSERT_TRUE(receiver_->WaitForLines(1 + Closes + 1));
    ASSERT_TRUE(WaitIdle());
    // Each close costs one connection: the first line's, then one per retry.
    EXPECT_EQ(receiver_->Connections(), 1 + Closes);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(SurGardChannelTest, LinesQueuedWhileTheReceiverIsAwayGoOutWhenItIsBack) {
    Start(Transport::Tcp);
    receiver_->GoAway();
    Add(1);
    Add(2);
    Add(3);
    ASSERT_TRUE(WaitFor([&] { return lost_ == 1; }));
    EXPECT_TRUE(debug_.AnyStartsWith("TCP port error [connect] " + std::to_string(ECONNREFUSED) +
                                     ": " + std::strerror(ECONNREFUSED)));
    ASSERT_TRUE(receiver_->ComeBack());
    ASSERT_TRUE(receiver_->WaitForLines(3));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(receiver_->Texts(), (std::vector<std::string>{LineOf(1), LineOf(2), LineOf(3)}));
    EXPECT_EQ(reconnected_, 1);
}

// The operator corrects the receiver's address while lines wait: they are kept and go to the
// receiver at its new address, in order, each once it is acknowledged there.
TEST_F(SurGardChannelTest, LinesThatWaitGoToTheReceiversNewAddress) {
    Start(Transport::Tcp);
    receiver_->SetReply(SurGardReply::Silence);
    Add(1);
    Add(2);
    ASSERT_TRUE(receiver_->WaitForLines(1));
    auto moved = SimSurGardReceiver::ListenTcp();
    converter_->SetTcpSettings("127.0.0.1", moved->port());
    ASSERT_TRUE(moved->WaitForLines(2));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(moved->Texts(), (std::vector<std::string>{LineOf(1), LineOf(2)}));
    for (const auto& text : receiver_->Texts()) EXPECT_EQ(text, LineOf(1));
}

TEST_F(SurGardChannelTest, SameSerialSettingsInOtherLetterCaseChangeNothing) {
    Start(Transport::Serial);
    receiver_->SetReply(SurGardReply::Silence);
    Add(1);
    Add(2);
    ASSERT_TRUE(receiver_->WaitForLines(1));
    SurGardComSettings same;
    same.portName = "cncb0";
    converter_->SetComSettings(same);
    EXPECT_EQ(converter_->channel().ComSettings().portName, "CNCB0");
    receiver_->SetReply(SurGardReply::Ack);
    ASSERT_TRUE(WaitFor([&] { return Idle() && receiver_->Texts().back() == LineOf(2); }));

    // A real change does reconnect; what waits (the line in flight too) goes out as the settings
    // now stand.
    receiver_->SetReply(SurGardReply::Silence);
    Add(3);
    Add(4);
    const std::size_t before = receiver_->LineCount();
    ASSERT_TRUE(receiver_->WaitForLines(before + 1));
    SurGardComSettings faster = same;
    faster.baudRate = 19200;
    converter_->SetComSettings(faster);
    receiver_->SetReply(SurGardReply::Ack);
    // The port is opened anew with the new settings and stays open: the release of the old one
    // leaves nothing behind that would close it again or drop the next line.
    ASSERT_TRUE(WaitFor([&] { return Idle() && converter_->Connected(); }));
    Add(5);
    ASSERT_TRUE(WaitFor([&] { return Idle() && receiver_->Texts().back() == LineOf(5); }));
    std::vector<std::string> texts = receiver_->Texts();
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
              (std::vector<std::string>{LineOf(3), LineOf(4), LineOf(5)}));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), LineOf(4)), 1);
    EXPECT_EQ(converter_->channel().ComSettings().baudRate, 19200);
}

TEST(SurGardSerialSettingsTest, CodesChooseTheLineFormatAndUnknownCodesTheFirstChoice) {
    struct Case {
        SurGardComSettings in;
        int dataBits;
        char parity;
        int stopBits;
        platform::SerialSettings::Flow flow;
    };
    using Flow = platform::SerialSettings::Flow;
    const std::vector<Case> cases = {
        {{"COM1", 9600, 8, 0, 0, 0}, 8, 'N', 1, Flow::None},
        {{"COM1", 9600, 7, 1, 2, 1}, 7, 'O', 2, Flow::XonXoff},
        {{"COM1", 9600, 5, 2, 1, 2}, 5, 'E', 2, Flow::RtsCts},
        {{"COM1", 9600, 6, 3, 0, 0}, 6, 'M', 1, Flow::None},
        {{"COM1", 9600, 8, 4, 0, 0}, 8, 'S', 1, Flow::None},
        {{"COM1", 9600, 9, 5, 3, 3}, 8, 'N', 1, Flow::None},
        {{"COM1", 9600, 4, -1, -1, -1}, 8, 'N', 1, Flow::None},
    };
    for (const Case& c : cases) {
        const auto port = SurGardSerialSettings(c.in);
        EXPECT_EQ(port.dataBits, c.dataBits) << c.in.dataBits;
        EXPECT_EQ(port.parity, c.parity) << c.in.parity;
        EXPECT_EQ(port.stopBits, c.stopBits) << c.in.stopBits;
        EXPECT_EQ(port.flow, c.flow) << c.in.flowControl;
        EXPECT_EQ(port.baudRate, 9600);
    }
    EXPECT_EQ(SurGardPortName("com3"), "COM3");
    EXPECT_EQ(SurGardPortName("cncb0"), "CNCB0");
    EXPECT_EQ(SurGardPortName("/dev/ttyUSB0"), "/dev/ttyUSB0");
}

TEST_F(SurGardChannelTest, SerialLineIsSetUpAsConfigured) {
    Start(Transport::Serial);
    SurGardComSettings settings;
    settings.portName = "cncb0";
    settings.baudRate = 19200;
    settings.stopBits = 2;
    settings.flowControl = 2;
    converter_->SetComSettings(settings);
    // The port is opened again with the new settings; the partner end shows them. (A
    // pseudo-terminal always keeps 8 data bits without parity, so those are left to the table
    // above.)
    const int partner = ::open((dir_ / "CNCA0").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(partner, 0);
    // Waits for the whole set: the old line's settings may still show for a moment while the
    // port is opened again.
    termios tio{};
    EXPECT_TRUE(WaitFor([&] {
        return ::tcgetattr(partner, &tio) == 0 && cfgetospeed(&tio) == B19200 &&
               (tio.c_cflag & CSTOPB) && (tio.c_cflag & CRTSCTS) && converter_->Connected();
    })) << "speed "
        << cfgetospeed(&tio) << " cflag " << std::hex << tio.c_cflag;
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF));
    ::close(partner);
}

TEST_F(SurGardChannelTest, PortThatCannotBeOpenedIsReportedAndTriedAgain) {
    SurGardTiming timing;
    timing.waitSlice = 10ms;
    converter_ = std::make_unique<TSurGardConverter>(pairs_, sink_, timing);
    converter_->SetTimeout(TimeoutMs);
    converter_->SetTransport(SurGardTransportCom);
    SurGardComSettings settings;
    settings.portName = (dir_ / "no-such-tty").string();
    converter_->SetComSettings(settings);
    converter_->SetActive(true);
    converter_->AddMessage(Event(1));
    const std::string prefix = "Serial port error [connect] " + std::to_string(ENOENT) + ": ";
    const auto reported = [&] {
        const auto all = debug_.All();
        return std::count_if(all.begin(), all.end(),
                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(WaitFor([&] { return reported() >= 2; }));
    EXPECT_FALSE(converter_->Connected());
    // The line stays in the channel's hands until a disconnect.
    EXPECT_EQ(converter_->channel().QueuedLines() + (converter_->channel().Sending() ? 1u : 0u),
              1u);
}

TEST_F(SurGardChannelTest, ConverterTakesOnlyNumbersInRangeAndWholeFrames) {
    Start(Transport::Tcp);
    converter_->SetReceiverNumber(12);
    converter_->SetReceiverNumber(100);
    converter_->SetReceiverNumber(256 + 7);  // 7 once cut to a byte
    converter_->SetLineNumber(3);
    converter_->SetLineNumber(10);
    converter_->SetLineNumber(-1);
    converter_->SetTimeout(70000);
    EXPECT_EQ(converter_->Timeout(), TimeoutMs);
    converter_->SetTransport(2);
    EXPECT_EQ(converter_->Transport(), SurGardTransportTcp);
    converter_->SetTcpSettings("127.0.0.1", 65536 + 80);
    EXPECT_EQ(converter_->channel().TcpSettings().port, receiver_->port());

    Frame frame{};
    const auto event = Event(5);
    std::copy(event.begin(), event.end(), frame.begin());
    converter_->AddMessage(frame, 0);
    converter_->AddMessage(frame, frame.size() + 1);
    converter_->AddMessage(frame, event.size());
    ASSERT_TRUE(receiver_->WaitForLines(1));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(receiver_->Texts(), std::vector<std::string>{LineOf(5, "123")});
}

}  // namespace
}  // namespace kv::station
