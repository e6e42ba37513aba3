// The network-settings read, write and reset against a simulated panel over real UDP on
// loopback, with a recording window; and the settings files in a temporary program folder. What
// the panel received byte for byte, what the window and the message list show, what the records
// and files hold afterwards.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "service/net_config_exchange.h"
#include "service/net_config_texts.h"
#include "service/service_context.h"
#include "service/service_texts.h"
#include "tests/support/hex.h"
#include "tests/support/link_server.h"
#include "tests/support/recording_net_view.h"
#include "tests/support/recording_reporter.h"
#include "tests/support/sim_panel.h"
#include "tests/support/sim_panel_runner.h"
#include "tests/support/temp_dir.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Kind = ServiceFault::Kind;
using Lines = std::vector<std::string>;
using service::NetStatus;
namespace text = service::text;
namespace net_text = service::net_text;

// Status colours used in the expected StatusLine values: the failure cases expect Red, and the
// success cases and the "Ош.SMS" warning expect Maroon.
constexpr int Red = service::StatusRed;
constexpr int Maroon = service::StatusMaroon;

// The exact requests the panel should receive, as Hex() renders a request's plain bytes.
// Received() compares whole frames against these, so a change in any byte breaks the equality.
// Byte 3 is the command byte: the stranger hook and the write test's command lists check it.
const std::string ReadNet = "EF 03 55 0B 9F";
const std::string ReadVersions = "FE 03 55 15 AA";
const std::string ReadSms = "FE 03 55 F7 FF";
const std::string ReadNtp = "EF 03 55 24 FD";
const std::string Reset = "EF 03 55 AA 6E";

// The panel's records as a test writes them from the layout (the panel puts its read code and a
// fresh CRC on each answer).
ByteString PanelNetConfig() {
    // Four header bytes, 105 data bytes and a final placeholder byte that Written() drops as the
    // CRC: 110 bytes in all, the size a settings file must have. The six bytes from offset 41 are
    // the MAC: HeldRecord() and the write test's panel check both use that offset.
    return Bytes(
        "EF 6C 55 0B "
        "0A 00 03 05  FF FF FF 00  0A 00 03 01  08 08 04 04  01 01 01 01 "
        "C0 A8 00 0A  C0 A8 00 0B  C0 A8 00 0C  C0 A8 00 0D "
        "A5 "
        "00 1A 2B 3C 4D 5E "
        "88 13  89 13  8A 13  8B 13  FF FF "
        "07 08 09 "
        "69 6E 74 65 72 6E 65 74 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 "
        "5A 00");
}
// Set as the panel's SMS record. After a read, the test expects autonomous work to be on in the
// window, so a write asks the autonomous-work question before sending.
ByteString PanelSmsConfig() {
    return Bytes("EF 16 55 F7 0D 01 91 61 23 45 67 06 90 00 00 00 01 04 12 34 56 78 90 00");
}
// Set as the panel's NTP record. Its text fields are zero-padded to fixed widths, which is why the
// "short NTP answer" case, cut off after two bytes of text, is a wrong format.
ByteString PanelNtpConfig() {
    return Bytes(
        "EF 31 55 24 03 "
        "74 69 6D 65 2E 6C 6F 63 61 6C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "02 "
        "2A 31 30 30 23 00 00 00 00 00 "
        "2A 31 30 32 2A 31 23 00 00 00 "
        "00");
}

// A record as a write sends it: `marker`, the record's own L, 55, `code`, the data, a new CRC.
ByteString Written(ByteString record, std::uint8_t marker, std::uint8_t code) {
    // Overwrites the read answer's marker and code with the write's, for example 0xEF and 0x0B to
    // 0xEF and 0x0C for the network settings. The data bytes stay untouched.
    record[0] = marker;
    record[3] = code;
    // Drops the last byte, the read record's CRC, so WithLengthAndCrc() sets L and appends a CRC
    // over the changed header. The result has the same size as the input.
    record.pop_back();
    return WithLengthAndCrc(std::move(record));
}

// An answer the panel is taught: marker to data, L and CRC made to match.
ServiceFault Taught(const std::string& hexWithoutLengthAndCrc) {
    // The hex is given with L as 00, and WithLengthAndCrc() rewrites it. The malformed answers
    // below are therefore well framed, and only their data length is wrong.
    ServiceFault fault;
    fault.kind = Kind::Taught;
    fault.answer = WithLengthAndCrc(Bytes(hexWithoutLengthAndCrc));
    return fault;
}

ServiceFault Fault(Kind kind) {
    ServiceFault fault;
    fault.kind = kind;
    return fault;
}

// Numbered retry lines from 1 to count. For example, Tries(ReadNoAnswer, 3) gives the "N-1", "N-2"
// and "N-3" forms that NetConfigTexts checks. A count of 0 gives an empty list.
Lines Tries(const char* line, int count) {
    Lines lines;
    for (int i = 1; i <= count; ++i) lines.push_back(net_text::Try(line, i));
    return lines;
}

// Concatenates the parts in the order given, so Join({Tries(..., 3), {TriesGivenUp}}) is the three
// retry lines followed by the give-up line.
Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class NetConfigExchangeTest : public ::testing::Test {
protected:
    // Registration has to be switched on in the server options before the panel registers. The
    // registration must succeed before anything else runs, or every test would fail for an
    // unrelated reason.
    void SetUp() override {
        server->options.RegistrationActive = 1;
        const Exchange registration = panel.Register();
        ASSERT_TRUE(registration.Ok()) << Describe(registration);
        // The slot that registration reported becomes the service's selected slot, and the service
        // sequences in these tests run against it.
        server->service.SelectedSlot = registration.slot;
        // The runner is made only after registration, which is done directly on the panel. From
        // here on, every access to the panel goes through Panel().
        runner.emplace(panel);
        PanelHolds();
    }

    template <class Use>
    decltype(auto) Panel(Use&& use) {
        // decltype(auto) passes the callable's return type through unchanged. That lets a lambda
        // return a size, a bool or a copy of the request list or service state.
        return runner->With(std::forward<Use>(use));
    }
    // The panel's records and versions, its faults, and a clear record of its requests.
    void PanelHolds(ByteString versions = {0x45, 0x28}, std::vector<ServiceFault> faults = {},
                    ServiceFault always = {}) {
        // A full reset, in this order: clear the recorded requests, restore default service state,
        // then load the records, versions and faults. A case that reuses the fixture therefore
        // starts with nothing left from the case before.
        Panel([&](SimPanel& p) {
            p.ClearServiceRequests();
            p.Service() = PanelServiceState{};
            p.Service().netConfig = PanelNetConfig();
            p.Service().smsConfig = PanelSmsConfig();
            p.Service().ntpConfig = PanelNtpConfig();
            p.Service().versions = std::move(versions);
            // As the cases use them, the planned faults apply one per request in order. `always`
            // applies once the list is used up. For example, {None} with always Silent answers the
            // network read and leaves every version query unanswered.
            p.PlanServiceFaults(std::move(faults));
            p.ServiceFaultAlways(always);
        });
    }
    // A window and records as at the first showing, and a clear message list.
    void FreshWindow() {
        // Server and zone are preset so that a test can see what a read leaves in them. A read
        // without NTP keeps them (ntpCleared in ReadFailures). An NTP "not supported" answer
        // empties them.
        view = RecordingNetView{};
        view.ntp.Edit12 = "ntp.example";
        view.ntp.Edit13 = "3";
        state = service::NetConfigState{};
        reporter.Clear();
        // Default timing is the production waits, 10 s and 8 s per ReadShowsEveryRecord. Silent
        // cases switch to ShortWaits() after this reset.
        timing = Timing{};
    }
    void ShortWaits() {
        // Shortens each wait to 150 ms so that three unanswered tries finish quickly. The
        // sequences themselves do not change, only how long each try waits.
        timing.netConfigReplyWait = 150ms;
        timing.smsConfigReplyWait = 150ms;
    }
    // The requests the panel received, as hex, once there are at least `expected`.
    std::vector<std::string> Received(std::size_t expected = 0) {
        // The request list is filled by the panel's side, so the test polls until it is long
        // enough. If the wait runs out, the shorter list is returned anyway and the caller's
        // comparison fails.
        WaitUntil([&] {
            return Panel([](SimPanel& p) { return p.ServiceRequests().size(); }) >= expected;
        });
        std::vector<std::string> out;
        for (const ServiceRequest& request :
             Panel([](SimPanel& p) { return p.ServiceRequests(); })) {
            // An empty `why` means the panel took the request without complaint. A non-empty one
            // is reported along with its text.
            EXPECT_TRUE(request.why.empty()) << request.why;
            out.push_back(Hex(request.plain));
        }
        return out;
    }
    // No answer held back and every answer sent taken in by the server, so that none reaches
    // the next case: the panel's datagrams arrive in order, so an acknowledged keep-alive comes
    // after all of them.
    bool AnswersDelivered() {
        // A held or delayed answer still pending at this point would be sent into the next case,
        // so the wait must reach zero first.
        if (!WaitUntil([&] {
                return Panel([](SimPanel& p) { return p.PendingServiceAnswers(); }) == 0;
            })) {
            return false;
        }
        // The sequence number is pre-incremented for each call and wraps as a uint8_t after 255. A
        // keep-alive that is not acknowledged counts as answers not delivered.
        return Panel([&](SimPanel& p) { return p.SendKeepAlive(++keepAliveSeq_).Ok(); });
    }
    // Both wrappers run the service sequence with the fixture's shared context, view and state, so
    // the cases inspect those members afterwards.
    bool Read() { return service::ReadNetSettings(context, view, state); }
    bool Write() { return service::WriteNetSettings(context, view, state); }

    // Declaration order matters. The panel is configured with the server's port, the context binds
    // to the server's link, the timing and the reporter, and the runner is destroyed before the
    // panel it was given.
    LinkServer server;
    SimPanel panel{VectorSessionConfig(server.Port(0))};
    std::optional<SimPanelRunner> runner;
    Timing timing;
    RecordingReporter reporter;
    RecordingNetView view;
    service::NetConfigState state;
    // Holds references to the fixture's timing and reporter. That is why FreshWindow() reassigns
    // timing and clears reporter in place instead of making new objects.
    service::ServiceContext context{server.link(), timing, reporter};
    // Not reset between cases, so keep-alive numbers keep rising across the cases of one test.
    std::uint8_t keepAliveSeq_ = 0;
};

// Every line, status and question of these sequences against its text as the operators know
// it; the other tests compare through the same constants and would miss a typo in them.
TEST(NetConfigTexts, AreTheSystemsOwnWords) {
    // Each case pairs the constant as the code builds it with the literal text. Retry lines go
    // through Try() so that the number suffix is checked too.
    struct Case {
        std::string actual;
        const char* expected;
    };
    const Case cases[] = {
        {net_text::Try(net_text::ReadNoAnswer, 1), "На запрос WEB-стр. нет ответа N-1"},
        {net_text::Try(net_text::ReadNoAnswer, 3), "На запрос WEB-стр. нет ответа N-3"},
        {net_text::ReadFailed, "Ошибка считывания."},
        {net_text::ReadRefused,
         "WEB-стр.- Отказано в доступе(Требуется включить \"Удаленный доступ\".)"},
        {net_text::AccessRefused, "Отказано в доступе!"},
        {net_text::ReadWrongFormat, "Ответ:\"Не верный формат чтения WEB-стр.\""},
        {net_text::ReadDone, "WEB-стр. считана"},
        {net_text::ReadOk, "Успешно считано."},
        {net_text::VersionReadFailed, "Ошибка считывания!"},
        {net_text::SmsError, "Ош.SMS"},
        {net_text::VersionsTooOld, "Внимание!С этими версиями прошивки прибора"},
        {net_text::SmsUnavailable, "функции SMS не доступны!"},
        {net_text::Try(net_text::SmsReadNoAnswer, 2),
         "На запрос настроек \"SMS сервис\" нет ответа N-2"},
        {net_text::SmsReadDone, "Настройки \"SMS сервис\" успешно считаны.\""},
        {net_text::SmsReadWrongFormat, "Ответ:\"Не верный формат чтения SMS сервис.\""},
        {net_text::Try(net_text::NtpReadNoAnswer, 2),
         "На запрос настроек \"SMS сервис NTP\" нет ответа N-2"},
        {net_text::NtpReadDone, "Настройки \"SMS сервис NTP+Запр.Баланса\" успешно считаны.\""},
        {net_text::NtpNotSupported,
         "Настройки \"SMS сервис NTP\" не включены или не поддерживаются.\""},
        {net_text::NtpReadWrongFormat,
         "Ответ:\"Не верный формат чтения SMS сервис NTP+Запр.Баланса\""},
        {net_text::AutonomousCaption, "Приложение-\"Сетевые настройки прибора\"."},
        {net_text::AutonomousQuestion,
         "Внимание - Включена \"Автономная работа\"! Работа с АРМ запрещена! Исполнить?"},
        {net_text::Try(net_text::WriteNoAnswer, 1), "При записи Сетев.настр. нет ответа N-1"},
        {net_text::WriteFailed, "Ошибка записи."},
        {net_text::WriteDone, "Сетев. настр.записаны."},
        {net_text::WriteOk, "Успешно записано."},
        {net_text::WriteRefused,
         "\"Сетев.настр.\"- Отказано в доступе(Требуется включить \"Удаленный доступ\".)"},
        {net_text::WriteWrongFormat, "Не верный формат ответа на запись \"Сетев.настр.\""},
        {net_text::Try(net_text::SmsWriteNoAnswer, 3), "При записи SMS настр. нет ответа N-3"},
        {net_text::SmsWriteDone, "Настройки \"SMS сервис\" успешно записаны.\""},
        {net_text::SmsWriteWrongFormat, "Ответ:Не верный формат ответа на запись \"SMS сервис\"."},
        {net_text::Try(net_text::NtpWriteNoAnswer, 2), "При записи SMS настр. NTP нет ответа N-2"},
        {net_text::NtpWriteDone, "Настройки \"SMS сервис NTP+Запр.Баланса\" успешно записаны.\""},
        {net_text::NtpWriteWrongFormat,
         "Ответ:Не верный формат ответа на запись \"SMS сервис NTP+Запр.Баланса\"."},
        {net_text::ResetDone, "Пересброс -OK."},
        {net_text::HexError, "Ошибка преобразования HEX"},
        {net_text::NetworkFolderName, "Network_1"},
        {net_text::ProposedFileName, "Untitled.dat"},
        {net_text::FileFilter, "*.dat"},
        {net_text::FileAccessError, "File access error"},
    };
    // One expectation per case, so every mismatched text is reported on its own rather than
    // stopping at the first.
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST_F(NetConfigExchangeTest, ReadShowsEveryRecordOfThePanel) {
    FreshWindow();
    // Preset values the NTP read must overwrite: the expected NtpValues below have CheckBox5 false
    // and Edit17 "*100#".
    view.ntp.Edit17 = "old";
    view.ntp.CheckBox5 = true;
    // Set before the read and expected to be 0 after it, which shows a read clears a leftover
    // abort.
    server->service.AbortFlag = 1;  // a read starts afresh

    EXPECT_TRUE(Read());
    // The four reads go out in this order, once each, when the panel answers everything.
    EXPECT_EQ(Received(4), (std::vector<std::string>{ReadNet, ReadVersions, ReadSms, ReadNtp}));
    // With versions 0x45 and 0x28, the version line shows 69 and 40, their decimal values.
    EXPECT_EQ(reporter.lines, (Lines{net_text::ReadDone, "N-версии 87J60->69, 4620->40",
                                     net_text::SmsReadDone, net_text::NtpReadDone}));
    EXPECT_EQ(view.net.Edit2, "10.0.3.5");
    EXPECT_EQ(view.net.Edit21, "192.168.0.13");
    EXPECT_EQ(view.net.edtHost, "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(view.net.Edit9, "5001");
    EXPECT_EQ(view.net.Edit10, "7/8/9");
    EXPECT_EQ(view.net.Edit14, "internet");
    EXPECT_TRUE(view.net.CheckBox1 && view.net.CheckEnServ2 && view.net.CheckBoxBalMon);
    EXPECT_FALSE(view.net.CheckBox3 || view.net.CheckEnServ1);
    EXPECT_EQ(view.sms.EditSMSN_1, "9161234567");
    EXPECT_EQ(view.sms.EditSMSN_3, "1234567890");
    EXPECT_TRUE(view.sms.CheckSMSOnly && view.sms.CheckSMS_ProchPrd_3);
    EXPECT_EQ(view.ntp, (service::NtpValues{.Edit12 = "time.local",
                                            .Edit13 = "3",
                                            .CheckBox5 = false,
                                            .CheckBox8 = true,
                                            .Edit17 = "*100#",
                                            .Edit18 = "*102*1#"}));
    // The network settings were shown once. ReadFailures expects zero here when the read fails.
    EXPECT_EQ(view.goodReads, 1);
    EXPECT_EQ(view.Status(NetStatus::Label22), (StatusLine{net_text::ReadOk, Maroon}));
    EXPECT_EQ(view.Status(NetStatus::Label43), (StatusLine{net_text::ReadOk, Maroon}));
    // Busy is set once at the start and cleared once at the end.
    EXPECT_EQ(view.running, (std::vector<bool>{true, false}));
    EXPECT_EQ(state.SmsSupported, 1);
    // The first six bytes of PanelMac must equal bytes 41 to 46 of PanelNetConfig().
    EXPECT_EQ(Hex(state.PanelMac.data(), 6), "00 1A 2B 3C 4D 5E");
    // The stored record starts with the answer's own header, marker 0xEF, L 0x6C and code 0x0B.
    // The header is not rewritten to a write code here.
    EXPECT_EQ(Hex(state.APP_CONFIG.data(), 4), "EF 6C 55 0B");
    EXPECT_EQ(server->service.AbortFlag.load(), 0);
    EXPECT_EQ(reporter.progress1Max, 10);
    EXPECT_EQ(reporter.progress1, 1);  // each read step starts the bar anew
    // The production waits: 10 s for the network settings, 8 s for the others.
    EXPECT_EQ(reporter.waits, (std::vector<int>{10000, 8000, 8000, 8000}));
}

TEST_F(NetConfigExchangeTest, VersionGate) {
    struct Case {
        const char* name;
        ByteString versions;
        bool open;
        std::string line;
    };
    // Only the first two version bytes decide the gate in these cases. 45/28 and its long form
    // open it; one less in either byte (44/28, 45/27) closes it. The long form changes only the
    // version line's wording.
    const std::vector<Case> cases = {
        {"45/28 opens", {0x45, 0x28}, true, "N-версии 87J60->69, 4620->40"},
        {"long form 45/28 opens",
         {0x45, 0x28, 0x01, 0x02, 0x00, 0x01},
         true,
         "N-версии 87J60->69.1; 67k22->40.2"},
        {"44/28 closed", {0x44, 0x28}, false, "N-версии 87J60->68, 4620->40"},
        {"45/27 closed", {0x45, 0x27}, false, "N-версии 87J60->69, 4620->39"},
        // L = 4: byte 5 is not the panel's, whatever the buffer holds there.
        {"short answer closed", {0x45}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshWindow();
        PanelHolds(c.versions);
        EXPECT_TRUE(Read());
        // Every case starts with the network read's success line. The open cases go on to the SMS
        // and NTP lines; the closed ones add the two warning lines.
        Lines lines = {net_text::ReadDone};
        if (!c.line.empty()) lines.push_back(c.line);
        if (c.open) {
            lines.insert(lines.end(), {net_text::SmsReadDone, net_text::NtpReadDone});
            EXPECT_EQ(Received(4),
                      (std::vector<std::string>{ReadNet, ReadVersions, ReadSms, ReadNtp}));
            EXPECT_EQ(view.Status(NetStatus::Label22), (StatusLine{net_text::ReadOk, Maroon}));
        } else {
            lines.insert(lines.end(), {net_text::VersionsTooOld, net_text::SmsUnavailable});
            EXPECT_EQ(Received(2), (std::vector<std::string>{ReadNet, ReadVersions}));
            // A closed gate shows both warnings in red on Label43 and Label44. Label22 still
            // reports the read as successful, with the "Ош.SMS" suffix in Maroon.
            EXPECT_EQ(view.Status(NetStatus::Label43), (StatusLine{net_text::VersionsTooOld, Red}));
            EXPECT_EQ(view.Status(NetStatus::Label44), (StatusLine{net_text::SmsUnavailable, Red}));
            EXPECT_EQ(view.Status(NetStatus::Label22),
                      (StatusLine{std::string(net_text::ReadOk) + "Ош.SMS", Maroon}));
            // Without SMS support the SMS page is never filled.
            EXPECT_EQ(view.smsShown, 0);
        }
        EXPECT_EQ(reporter.lines, lines);
        EXPECT_EQ(state.SmsSupported, c.open ? 1 : 0);
        EXPECT_EQ(server->service.AbortFlag.load(), 0);
        // ASSERT rather than EXPECT: if an answer is still in flight, the remaining cases would
        // compare against the wrong traffic.
        ASSERT_TRUE(AnswersDelivered());
    }
}

TEST_F(NetConfigExchangeTest, NtpNotSupportedEmptiesServerAndZone) {
    FreshWindow();
    // Set after FreshWindow() and before the read, so the panel gives its "not supported" answer
    // to the fourth request.
    Panel([](SimPanel& p) { p.Service().ntpNotSupported = true; });
    EXPECT_TRUE(Read());
    EXPECT_EQ(Received(4).back(), ReadNtp);
    EXPECT_EQ(reporter.lines.back(), net_text::NtpNotSupported);
    // Unlike a failed NTP read, this answer clears server and zone too. The whole NtpValues equals
    // its default.
    EXPECT_EQ(view.ntp, service::NtpValues{});
    EXPECT_EQ(state.SmsSupported, 1);
}

// Each read step's failures: what the panel does, what the message list and the window show,
// and that nothing of a refused or malformed answer reaches the window or the records.
TEST_F(NetConfigExchangeTest, ReadFailures) {
    // Defaults describe a clean run, so each case lists only what differs. Designated initializers
    // must follow the member order declared here.
    struct Case {
        const char* name;
        std::vector<ServiceFault> faults{};
        ServiceFault always{};
        bool shortWaits = false;
        Lines lines{};
        std::vector<std::string> received{};
        StatusLine label22{};
        StatusLine label43{};
        bool netShown = true;
        bool smsShown = false;
        bool ntpShown = false;
        std::uint8_t abortFlag = 0;
    };
    // An unanswered network read is tried three times, and the give-up line follows the third.
    const Lines netSilence = Join({Tries(net_text::ReadNoAnswer, 3), {text::TriesGivenUp}});
    const std::string versionLine = "N-версии 87J60->69, 4620->40";
    const std::vector<Case> cases = {
        {.name = "refused",
         .faults = {Fault(Kind::Refuse)},
         .lines = {net_text::ReadRefused},
         .received = {ReadNet},
         .label22 = {net_text::AccessRefused, Red},
         .netShown = false},
        {.name = "silence",
         .always = Fault(Kind::Silent),
         .shortWaits = true,
         .lines = netSilence,
         .received = {ReadNet, ReadNet, ReadNet},
         .label22 = {net_text::ReadFailed, Red},
         .netShown = false},
        {.name = "short network answer",
         .faults = {Taught("EF 00 55 0B 0A 00 03 05")},
         .lines = {net_text::ReadWrongFormat},
         .received = {ReadNet},
         .netShown = false},
        {.name = "network answer one byte short of its L",
         .faults = {Taught("EF 00 55 0B " + Hex(ByteString(104, 0x11)))},
         .lines = {net_text::ReadWrongFormat},
         .received = {ReadNet},
         .netShown = false},
        {.name = "version silence",
         .faults = {Fault(Kind::None)},
         .always = Fault(Kind::Silent),
         .shortWaits = true,
         .lines = Join({{net_text::ReadDone},
                        Lines(3, text::NoAnswerVersions),
                        {text::ConnectionLost, text::TryAgain}}),
         .received = {ReadNet, ReadVersions, ReadVersions, ReadVersions},
         .label22 = {std::string(net_text::ReadOk) + "Ош.SMS", Maroon},
         .label43 = {net_text::VersionReadFailed, Red},
         .abortFlag = 1},
        {.name = "wrong version answers are passed over",
         .faults = {Fault(Kind::None), Fault(Kind::WrongMarker), Fault(Kind::WrongMarker)},
         .lines = {net_text::ReadDone, versionLine, net_text::SmsReadDone, net_text::NtpReadDone},
         .received = {ReadNet, ReadVersions, ReadVersions, ReadVersions, ReadSms, ReadNtp},
         .label22 = {net_text::ReadOk, Maroon},
         .label43 = {net_text::ReadOk, Maroon},
         .smsShown = true,
         .ntpShown = true},
        {.name = "SMS silence",
         .faults = {Fault(Kind::None), Fault(Kind::None)},
         .always = Fault(Kind::Silent),
         .shortWaits = true,
         .lines = Join({{net_text::ReadDone, versionLine},
                        Tries(net_text::SmsReadNoAnswer, 3),
                        {text::TriesGivenUp}}),
         .received = {ReadNet, ReadVersions, ReadSms, ReadSms, ReadSms},
         .label22 = {net_text::ReadOk, Maroon},
         .label43 = {net_text::ReadFailed, Red}},
        {.name = "short SMS answer",
         .faults = {Fault(Kind::None), Fault(Kind::None), Taught("EF 00 55 F7 0D 01 91")},
         .lines = {net_text::ReadDone, versionLine, net_text::SmsReadWrongFormat},
         .received = {ReadNet, ReadVersions, ReadSms},
         .label22 = {net_text::ReadOk, Maroon}},
        {.name = "SMS answer with a wrong L",
         .faults = {Fault(Kind::None), Fault(Kind::None),
                    Taught("EF 00 55 F7 " + Hex(ByteString(20, 0x11)))},
         .lines = {net_text::ReadDone, versionLine, net_text::SmsReadWrongFormat},
         .received = {ReadNet, ReadVersions, ReadSms},
         .label22 = {net_text::ReadOk, Maroon}},
        {.name = "NTP silence",
         .faults = {Fault(Kind::None), Fault(Kind::None), Fault(Kind::None)},
         .always = Fault(Kind::Silent),
         .shortWaits = true,
         .lines = Join({{net_text::ReadDone, versionLine, net_text::SmsReadDone},
                        Tries(net_text::NtpReadNoAnswer, 2),
                        {text::TriesGivenUp}}),
         .received = {ReadNet, ReadVersions, ReadSms, ReadNtp, ReadNtp},
         .label22 = {net_text::ReadOk, Maroon},
         .label43 = {net_text::ReadOk, Maroon},
         .smsShown = true},
        {.name = "short NTP answer",
         .faults = {Fault(Kind::None), Fault(Kind::None), Fault(Kind::None),
                    Taught("EF 00 55 24 03 74 69")},
         .lines = {net_text::ReadDone, versionLine, net_text::SmsReadDone,
                   net_text::NtpReadWrongFormat},
         .received = {ReadNet, ReadVersions, ReadSms, ReadNtp},
         .label22 = {net_text::ReadOk, Maroon},
         .label43 = {net_text::ReadOk, Maroon},
         .smsShown = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshWindow();
        if (c.shortWaits) ShortWaits();
        PanelHolds({0x45, 0x28}, c.faults, c.always);
        // A snapshot to show that a failed network read leaves the window's network values
        // untouched.
        const service::NetPagesValues netBefore = view.net;
        // What a successful network read without an NTP read should leave: every NTP field cleared
        // except the server and zone that FreshWindow() preset.
        service::NtpValues ntpCleared;
        ntpCleared.Edit12 = "ntp.example";
        ntpCleared.Edit13 = "3";

        // Read() returns whether the network settings were shown. A failure in a later step does
        // not make it false.
        EXPECT_EQ(Read(), c.netShown);
        EXPECT_EQ(reporter.lines, c.lines);
        EXPECT_EQ(Received(c.received.size()), c.received);
        EXPECT_EQ(view.Status(NetStatus::Label22), c.label22);
        EXPECT_EQ(view.Status(NetStatus::Label43), c.label43);
        EXPECT_EQ(view.goodReads, c.netShown ? 1 : 0);
        if (!c.netShown) {
            EXPECT_EQ(view.net, netBefore);
            // Nothing of a refused, unanswered or malformed network answer reaches the stored
            // record.
            EXPECT_EQ(state.APP_CONFIG, service::AppConfigRecord{});
        }
        EXPECT_EQ(view.smsShown, c.smsShown ? 1 : 0);
        // SmsSupported ends at 1 exactly when the SMS page was shown, including after a failed
        // version query.
        EXPECT_EQ(state.SmsSupported, c.smsShown ? 1 : 0);
        if (!c.smsShown) {
            EXPECT_EQ(state.SmsConfig, service::SmsConfigRecord{});
        }
        if (!c.ntpShown) {
            // When the network read failed, the NTP fields are not cleared, so the check applies
            // only to reads that got past the network step.
            if (c.netShown) {
                EXPECT_EQ(view.ntp, ntpCleared);
            }
            EXPECT_EQ(state.NtpBalanceConfig, service::NtpBalanceConfigRecord{});
        }
        // Only the version-silence case leaves the abort flag set.
        EXPECT_EQ(server->service.AbortFlag.load(), c.abortFlag);
        ASSERT_TRUE(AnswersDelivered());
    }
}

// Another host from the panel's port, or the panel's host from another port, answers the
// network-settings read and the version query before the panel does, with server addresses and
// versions of its own: none of it reaches the records or the window. A panel that answers later
// is read as always; a silent one fails the read with its usual lines.
TEST_F(NetConfigExchangeTest, AStrangerAnsweringFirstIsNotHeard) {
    UdpPeer otherHost("127.0.0.2", panel.LocalPort());
    UdpPeer otherPort;
    ByteString strangers = PanelNetConfig();
    for (std::size_t at = 24; at < 40; at += 4) strangers[at] = 0x0A;  // 10.168.0.x
    // Framed like a genuine read answer, with code 0x0B and correct L and CRC, so only its sender
    // can give it away.
    const ByteString strangersNet = Written(strangers, 0xEF, 0x0B);
    // Versions 0x50/0x50, which would pass the gate and change the version line if the answer were
    // taken.
    const ByteString strangersVersions = WithLengthAndCrc(Bytes("EF 00 55 15 50 50"));
    ServiceFault late;
    late.delay = 300ms;  // long after the stranger's answer has been handled
    for (UdpPeer* stranger : {&otherHost, &otherPort}) {
        for (const bool panelSilent : {false, true}) {
            SCOPED_TRACE(std::string(stranger == &otherHost ? "another host" : "another port") +
                         (panelSilent ? ", the panel is silent" : ", the panel answers"));
            FreshWindow();
            if (panelSilent) ShortWaits();
            PanelHolds({0x45, 0x28}, {}, panelSilent ? Fault(Kind::Silent) : late);
            // Runs after each request. It acts only while a network-settings answer (0x0B) or a
            // version answer (0x15) is awaited, which limits the forgeries to those two steps.
            context.onRequestSent = [&] {
                const std::uint8_t awaited = server->service.AwaitedReply.load();
                if (awaited != 0x0B && awaited != 0x15) return;
                // Waits until the server has handled the forged datagram before returning, so the
                // stranger's answer is always dealt with before the panel's delayed or missing
                // one.
                const std::uint64_t before = server.Handled();
                stranger->SendTo(server.Port(0),
                                 awaited == 0x0B ? strangersNet : strangersVersions);
                EXPECT_TRUE(server.WaitHandled(before + 1));
            };

            // A silent panel must fail the read even though a well-formed answer arrived from the
            // stranger.
            EXPECT_EQ(Read(), !panelSilent);
            // Cleared straight after the read, so later traffic in this iteration, such as the
            // keep-alive in AnswersDelivered(), is not affected.
            context.onRequestSent = nullptr;
            if (panelSilent) {
                EXPECT_EQ(reporter.lines,
                          Join({Tries(net_text::ReadNoAnswer, 3), {text::TriesGivenUp}}));
                EXPECT_EQ(view.goodReads, 0);
                EXPECT_EQ(state.APP_CONFIG, service::AppConfigRecord{});
            } else {
                EXPECT_EQ(reporter.lines, (Lines{net_text::ReadDone, "N-версии 87J60->69, 4620->40",
                                                 net_text::SmsReadDone, net_text::NtpReadDone}));
                EXPECT_EQ(view.net.Edit21, "192.168.0.13");
                // Compares 109 of the 110 bytes. The last byte is the CRC, which the panel fills
                // in afresh on each answer.
                EXPECT_EQ(Hex(state.APP_CONFIG.data(), 109), Hex(PanelNetConfig().data(), 109));
            }
            ASSERT_TRUE(AnswersDelivered());
        }
    }
}

TEST_F(NetConfigExchangeTest, WriteWithoutEditsSendsThePanelsRecordsBack) {
    FreshWindow();
    ASSERT_TRUE(Read());
    // Clears the read's requests and lines so that Received() and the line check below cover only
    // the write.
    Panel([](SimPanel& p) { p.ClearServiceRequests(); });
    reporter.Clear();

    EXPECT_TRUE(Write());
    // A write with no edits echoes each record it read, with the write markers and codes 0x0C,
    // 0xF8 and 0x25 and freshly computed L and CRC.
    const std::vector<std::string> expected = {Hex(Written(PanelNetConfig(), 0xEF, 0x0C)),
                                               Hex(Written(PanelSmsConfig(), 0xFE, 0xF8)),
                                               Hex(Written(PanelNtpConfig(), 0xEF, 0x25))};
    EXPECT_EQ(Received(3), expected);
    EXPECT_EQ(reporter.lines,
              (Lines{net_text::WriteDone, net_text::SmsWriteDone, net_text::NtpWriteDone}));
    EXPECT_EQ(view.Status(NetStatus::Label22), (StatusLine{net_text::WriteOk, Maroon}));
    EXPECT_EQ(view.Status(NetStatus::Label43), (StatusLine{net_text::WriteOk, Maroon}));
    EXPECT_EQ(view.readButtonEnabled, 2);
    // Autonomous work is on in the panel's SMS record: the question comes, the test says Yes.
    EXPECT_EQ(view.questions, (std::vector<std::string>{std::string(net_text::AutonomousCaption) +
                                                        " | " + net_text::AutonomousQuestion}));
    // Busy is set and cleared once for the read and once for the write.
    EXPECT_EQ(view.running, (std::vector<bool>{true, false, true, false}));
    // The panel stored exactly the frames it received, so the write changed nothing in what the
    // panel holds.
    const PanelServiceState panelState = Panel([](SimPanel& p) { return p.Service(); });
    EXPECT_EQ(Hex(panelState.netConfig), expected[0]);
    EXPECT_EQ(Hex(panelState.smsConfig), expected[1]);
    EXPECT_EQ(Hex(panelState.ntpConfig), expected[2]);
}

TEST_F(NetConfigExchangeTest, WriteSendsWhatTheControlsHold) {
    struct Case {
        const char* name;
        ByteString versions{0x45, 0x28};
        std::function<void(RecordingNetView&)> edit{};
        bool confirm = true;
        std::vector<ServiceFault> faults{};  // after the read's four requests
        bool shortWaits = false;
        // The expected return value of Write().
        bool result = true;
        Lines lines{};
        std::vector<std::uint8_t> commands{};  // byte 3 of each request of the write
        StatusLine label22{};
        std::string panelMac = "00 1A 2B 3C 4D 5E";
    };
    // The first case is the write with no edits. The others change one thing each: the answer to
    // the question, the versions, the MAC, a field's text or the panel's faults.
    const std::vector<Case> cases = {
        {.name = "autonomous work, Yes",
         .lines = {net_text::WriteDone, net_text::SmsWriteDone, net_text::NtpWriteDone},
         .commands = {0x0C, 0xF8, 0x25},
         .label22 = {net_text::WriteOk, Maroon}},
        {.name = "autonomous work, No sends nothing",
         .confirm = false,
         .result = false,
         .lines = {},
         .commands = {},
         .label22 = {}},
        {.name = "without SMS functions only the network settings",
         .versions = {0x44, 0x28},
         .lines = {net_text::WriteDone},
         .commands = {0x0C},
         .label22 = {net_text::WriteOk, Maroon}},
        {.name = "MAC write taken",
         .edit =
             [](RecordingNetView& v) {
                 // Ticking the MAC write changes the network write's code from 0x0C to 0x8C, and
                 // the panel then stores the edited MAC.
                 v.writeMac = true;
                 v.net.edtHost = "00:1A:2B:3C:4D:5F";
             },
         .lines = {net_text::WriteDone, net_text::SmsWriteDone, net_text::NtpWriteDone},
         .commands = {0x8C, 0xF8, 0x25},
         .label22 = {net_text::WriteOk, Maroon},
         .panelMac = "00 1A 2B 3C 4D 5F"},
        {.name = "a write without the MAC keeps the panel's",
         .edit = [](RecordingNetView& v) { v.net.edtHost = "00:1A:2B:3C:4D:5F"; },
         .lines = {net_text::WriteDone, net_text::SmsWriteDone, net_text::NtpWriteDone},
         .commands = {0x0C, 0xF8, 0x25},
         .label22 = {net_text::WriteOk, Maroon}},
        {.name = "MAC write refused with 8C",
         .edit = [](RecordingNetView& v) { v.writeMac = true; },
         .faults = {Fault(Kind::Refuse)},
         .result = false,
         .lines = {net_text::WriteRefused},
         .commands = {0x8C},
         .label22 = {net_text::AccessRefused, Red}},
        {.name = "write refused with 8C",
         .faults = {Fault(Kind::Refuse)},
         .result = false,
         .lines = {net_text::WriteRefused},
         .commands = {0x0C},
         .label22 = {net_text::AccessRefused, Red}},
        {.name = "a text out of range sends nothing",
         .edit = [](RecordingNetView& v) { v.net.Edit9 = "65536"; },
         .result = false,
         .lines = {net_text::OutOfRange("Edit9", "65536")},
         .commands = {},
         .label22 = {}},
        {.name = "a non-hex MAC group is written as 00 with a line",
         .edit =
             [](RecordingNetView& v) {
                 // The last MAC group is empty. The write still goes out with 00 in its place,
                 // after a HexError line.
                 v.writeMac = true;
                 v.net.edtHost = "00:1A:2B:3C:4D:";
             },
         .lines = {net_text::HexError, net_text::WriteDone, net_text::SmsWriteDone,
                   net_text::NtpWriteDone},
         .commands = {0x8C, 0xF8, 0x25},
         .label22 = {net_text::WriteOk, Maroon},
         .panelMac = "00 1A 2B 3C 4D 00"},
        {.name = "silence",
         .faults = {Fault(Kind::Silent), Fault(Kind::Silent), Fault(Kind::Silent)},
         .shortWaits = true,
         .result = false,
         .lines = Join({Tries(net_text::WriteNoAnswer, 3), {text::TriesGivenUp}}),
         .commands = {0x0C, 0x0C, 0x0C},
         .label22 = {net_text::WriteFailed, Red}},
        {.name = "SMS silence",
         .faults = {Fault(Kind::None), Fault(Kind::Silent), Fault(Kind::Silent),
                    Fault(Kind::Silent)},
         .shortWaits = true,
         .lines = Join(
             {{net_text::WriteDone}, Tries(net_text::SmsWriteNoAnswer, 3), {text::TriesGivenUp}}),
         .commands = {0x0C, 0xF8, 0xF8, 0xF8},
         .label22 = {std::string(net_text::WriteOk) + "Ош.SMS", Maroon}},
        {.name = "NTP silence",
         .faults = {Fault(Kind::None), Fault(Kind::None), Fault(Kind::Silent), Fault(Kind::Silent)},
         .shortWaits = true,
         .lines = Join({{net_text::WriteDone, net_text::SmsWriteDone},
                        Tries(net_text::NtpWriteNoAnswer, 2),
                        {text::TriesGivenUp}}),
         .commands = {0x0C, 0xF8, 0x25, 0x25},
         .label22 = {net_text::WriteOk, Maroon}},
        {.name = "SMS write answered enciphered",
         .faults = {Fault(Kind::None), Fault(Kind::WrongMarker)},
         .lines = {net_text::WriteDone, net_text::SmsWriteWrongFormat},
         .commands = {0x0C, 0xF8},
         .label22 = {net_text::WriteOk, Maroon}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshWindow();
        PanelHolds(c.versions);
        // Each case first reads with its own versions, so the window holds the panel's records,
        // and the SMS flag is set only when the versions pass the gate.
        ASSERT_TRUE(Read());
        if (c.edit) c.edit(view);
        view.confirm = c.confirm;
        // Resets the panel's requests and records after the read. The case's faults then count
        // from the write's first request, and everything after them is answered.
        PanelHolds(c.versions, c.faults, Fault(Kind::None));
        reporter.Clear();
        if (c.shortWaits) ShortWaits();

        EXPECT_EQ(Write(), c.result);
        EXPECT_EQ(reporter.lines, c.lines);
        std::vector<std::uint8_t> commands;
        WaitUntil([&] {
            return Panel([](SimPanel& p) { return p.ServiceRequests().size(); }) >=
                   c.commands.size();
        });
        for (const ServiceRequest& r : Panel([](SimPanel& p) { return p.ServiceRequests(); })) {
            EXPECT_TRUE(r.why.empty()) << r.why;
            // Byte 3 of each received request is its command, so the check covers the order and
            // number of tries without the data.
            commands.push_back(r.plain[3]);
        }
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(view.Status(NetStatus::Label22), c.label22);
        // Autonomous work is on in the panel's SMS record; without an SMS read the box is clear.
        EXPECT_EQ(view.questions.size(), view.sms.CheckSMSOnly ? 1u : 0u);
        // Among these cases, only the 0x45 versions open the SMS read that ticks autonomous work.
        // With 0x44 the box stays clear and no question is asked.
        EXPECT_EQ(view.sms.CheckSMSOnly, c.versions[0] >= 0x45);
        const PanelServiceState panelState = Panel([](SimPanel& p) { return p.Service(); });
        // Bytes 41 to 46 of the panel's stored network record are where the tests read its MAC.
        EXPECT_EQ(Hex(panelState.netConfig.data() + 41, 6), c.panelMac);
        ASSERT_TRUE(AnswersDelivered());
    }
}

// An answer of another command handed over as the SMS write's (a late network-settings answer,
// say) is no proof that the panel took its SMS settings: no success, and no NTP write after it.
TEST_F(NetConfigExchangeTest, SmsWriteAnsweredUnderAnotherCodeIsNoSuccess) {
    FreshWindow();
    ASSERT_TRUE(Read());
    // The network write is answered and the SMS write gets no real answer. The frame planted below
    // is the only reply the SMS step can see.
    PanelHolds({0x45, 0x28}, {Fault(Kind::None), Fault(Kind::Silent)}, Fault(Kind::None));
    reporter.Clear();
    // A write answer with code 0x0C, the network write's, correctly framed.
    const Frame otherAnswer = FrameOf(WithLengthAndCrc(Bytes("EF 00 55 0C")));
    context.onRequestSent = [&] {
        if (server->service.AwaitedReply.load() == 0xF8) {
            // Hands the 0x0C frame over as the reply to the awaited 0xF8.
            server->service.PutReplyFrame(otherAnswer, 0xF8);
        }
    };

    // True because the network write succeeded. The SMS step fails on its own.
    EXPECT_TRUE(Write());
    context.onRequestSent = nullptr;
    EXPECT_EQ(reporter.lines, (Lines{net_text::WriteDone, net_text::SmsWriteWrongFormat}));
    // Label43 stays empty: a reply under the wrong code must not be shown as an SMS success.
    EXPECT_EQ(view.Status(NetStatus::Label43), StatusLine{});
    EXPECT_EQ(view.Status(NetStatus::Label22), (StatusLine{net_text::WriteOk, Maroon}));
    EXPECT_EQ(Received(2), (std::vector<std::string>{Hex(Written(PanelNetConfig(), 0xEF, 0x0C)),
                                                     Hex(Written(PanelSmsConfig(), 0xFE, 0xF8))}));
    // The panel's NTP record is still the original, which shows no NTP write was sent.
    EXPECT_EQ(Hex(Panel([](SimPanel& p) { return p.Service().ntpConfig; })), Hex(PanelNtpConfig()));
    ASSERT_TRUE(AnswersDelivered());
}

TEST_F(NetConfigExchangeTest, AbortFlagOfAFailedVersionQueryDoesNotStopTheWrite) {
    FreshWindow();
    ShortWaits();
    // The network read is answered and every version query is silent, which leaves AbortFlag set
    // to 1 after the read.
    PanelHolds({0x45, 0x28}, {Fault(Kind::None)}, Fault(Kind::Silent));
    ASSERT_TRUE(Read());
    ASSERT_EQ(server->service.AbortFlag.load(), 1);
    // Restores a fully answering panel and the production timing before the write.
    PanelHolds();
    timing = Timing{};
    reporter.Clear();

    EXPECT_TRUE(Write());
    // Only the network write is sent. The failed version query left SMS unsupported, so the SMS
    // and NTP writes are skipped.
    EXPECT_EQ(reporter.lines, (Lines{net_text::WriteDone}));
    EXPECT_EQ(Received(1), (std::vector<std::string>{Hex(Written(PanelNetConfig(), 0xEF, 0x0C))}));
}

TEST_F(NetConfigExchangeTest, AbortDuringAWaitEndsTheSequenceSilently) {
    FreshWindow();
    PanelHolds({0x45, 0x28}, {Fault(Kind::None)}, Fault(Kind::Silent));
    // Raises the abort while the sequence is waiting for the version answer, which the panel never
    // sends.
    reporter.onProcessMessages = [&] {
        if (server->service.AwaitedReply.load() == 0x15) server->service.AbortFlag = 1;
    };
    // Still true, because the network read had already succeeded. The abort adds no retry or
    // failure lines and leaves Label43 blank.
    EXPECT_TRUE(Read());
    EXPECT_EQ(reporter.lines, (Lines{net_text::ReadDone}));
    EXPECT_EQ(Received(2), (std::vector<std::string>{ReadNet, ReadVersions}));
    EXPECT_EQ(view.Status(NetStatus::Label43), StatusLine{});
}

TEST_F(NetConfigExchangeTest, ResetSendsThreeRequests) {
    FreshWindow();
    // Set beforehand and expected to be 0 afterwards, so a reset also clears a leftover abort.
    server->service.AbortFlag = 1;
    service::ResetPanel(context);
    // The reset is sent three times even though the panel reacts to each one, with no retry logic
    // involved.
    EXPECT_EQ(Received(3), (std::vector<std::string>{Reset, Reset, Reset}));
    EXPECT_EQ(reporter.lines, (Lines{net_text::ResetDone}));
    // The bar ends at 3, one step per request.
    EXPECT_EQ(reporter.progress1, 3);
    // A short pause after each request, not an answer's wait.
    EXPECT_EQ(reporter.waits, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(server->service.AbortFlag.load(), 0);
    // The panel counted three resets.
    EXPECT_EQ(Panel([](SimPanel& p) { return p.Service().panelResets; }), 3);
}

// The settings files in a program folder of the test's own.
class NetConfigFilesTest : public ::testing::Test {
protected:
    // The folder name matches net_text::NetworkFolderName, under the test's temporary program
    // folder.
    std::filesystem::path Folder() const { return exeDir.path() / "Network_1"; }
    void WriteFile(const std::filesystem::path& path, const ByteString& bytes) {
        // Creates the folder first, so a test can place a file before the code under test has made
        // the folder.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    static ByteString ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        // An empty result for a missing file, because the iterator over a failed stream is already
        // at its end.
        return ByteString(std::istreambuf_iterator<char>(in), {});
    }
    // A file from the layout, as a save leaves one.
    static ByteString LayoutFile() { return Written(PanelNetConfig(), 0xEF, 0x0C); }
    static service::AppConfigRecord HeldRecord() {
        service::AppConfigRecord record{};
        // Every byte is 0x33 and the MAC at 41 is 11 to 66, so a loaded file's bytes and the kept
        // MAC can be told apart.
        for (std::size_t i = 0; i < record.size(); ++i) record[i] = 0x33;
        const ByteString mac = Bytes("11 22 33 44 55 66");
        std::copy(mac.begin(), mac.end(), record.begin() + 41);
        return record;
    }
    bool Load() { return service::LoadAppConfigFile(exeDir.path(), view, reporter, state); }
    bool Save() { return service::SaveAppConfigFile(exeDir.path(), view, reporter, state); }

    TempDir exeDir;
    RecordingNetView view;
    RecordingReporter reporter;
    // The record starts as HeldRecord(). Loads must keep its MAC, and failed loads must leave it
    // whole.
    service::NetConfigState state{.APP_CONFIG = HeldRecord()};
};

TEST_F(NetConfigFilesTest, LoadKeepsTheMacAndSavesBackByteForByte) {
    const ByteString file = LayoutFile();
    WriteFile(Folder() / "a.dat", file);
    view.fileToLoad = Folder() / "a.dat";
    view.writeMac = true;

    ASSERT_TRUE(Load());
    // A load clears the MAC-write tick, so the next write keeps the panel's MAC unless it is
    // ticked again.
    EXPECT_FALSE(view.writeMac);
    // The open dialog starts in Network_1 under the program folder.
    EXPECT_EQ(view.dialogFolders, (std::vector<std::filesystem::path>{Folder()}));
    EXPECT_EQ(view.loadsShown, 1);
    EXPECT_EQ(view.net.edtHost, "11:22:33:44:55:66");
    EXPECT_EQ(view.net.Edit2, "10.0.3.5");
    ByteString expected = file;
    // 0x11 × (i+1) gives 11, 22, 33, 44, 55, 66: the held MAC put over the file's. Everything
    // else, including the file's CRC byte, stays as loaded.
    for (std::size_t i = 0; i < 6; ++i)
        expected[41 + i] = static_cast<std::uint8_t>(0x11 * (i + 1));
    EXPECT_EQ(Hex(ByteString(state.APP_CONFIG.begin(), state.APP_CONFIG.end())), Hex(expected));

    view.fileToSave = Folder() / "b.dat";
    ASSERT_TRUE(Save());
    EXPECT_EQ(view.proposedNames, (std::vector<std::string>{"Untitled.dat"}));
    // The save writes the held record byte for byte. L and CRC are not recomputed after the MAC
    // change.
    EXPECT_EQ(Hex(ReadFile(Folder() / "b.dat")), Hex(expected));
    EXPECT_TRUE(view.warnings.empty());
    // After a save, no .tmp file is left beside the target.
    EXPECT_FALSE(std::filesystem::exists(Folder() / "b.dat.tmp"));
}

TEST_F(NetConfigFilesTest, LoadRefusesAFileThatIsNotOneRecord) {
    struct Case {
        const char* name;
        std::size_t size;  // 0: no such file
    };
    // The missing-file case only removes the path, so Load fails on opening rather than on size.
    for (const Case& c : {Case{"109 bytes", 109}, Case{"111 bytes", 111}, Case{"missing", 0}}) {
        SCOPED_TRACE(c.name);
        view = RecordingNetView{};
        view.net.Edit2 = "1.2.3.4";
        const std::filesystem::path path = Folder() / "x.dat";
        std::filesystem::remove(path);
        if (c.size > 0) {
            ByteString bytes = LayoutFile();
            // resize() either cuts the 110-byte file down to 109 or pads it to 111 with 0x44.
            bytes.resize(c.size, 0x44);
            WriteFile(path, bytes);
        }
        view.fileToLoad = path;
        EXPECT_FALSE(Load());
        EXPECT_EQ(view.warnings, (std::vector<std::string>{"File access error"}));
        // A refused file changes nothing: the record, the window and the count of shown loads stay
        // as they were.
        EXPECT_EQ(state.APP_CONFIG, HeldRecord());
        EXPECT_EQ(view.net.Edit2, "1.2.3.4");
        EXPECT_EQ(view.loadsShown, 0);
    }
}

TEST_F(NetConfigFilesTest, FailedOrRefusedSaveKeepsTheOldFile) {
    struct Case {
        const char* name;
        std::function<void(RecordingNetView&)> edit;
        std::function<void(const std::filesystem::path& target)> obstruct;
        bool warned;
        Lines lines;
    };
    const ByteString old = Bytes("01 02 03");
    const std::vector<Case> cases = {
        {"the temporary file cannot be made",
         nullptr,
         [](const std::filesystem::path& target) {
             // A directory at the temporary file's path blocks the save before the target is
             // touched.
             std::filesystem::create_directory(target.string() + ".tmp");
         },
         true,
         {}},
        {"a text out of range",
         [](RecordingNetView& v) { v.net.Edit10 = "1/2/300"; },
         nullptr,
         false,
         {net_text::OutOfRange("Edit10", "1/2/300")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        view = RecordingNetView{};
        // Fills the window from the held record, so the edit is the only invalid value in the
        // case.
        view.net = service::ShowAppConfig(HeldRecord());
        if (c.edit) c.edit(view);
        reporter.Clear();
        const std::filesystem::path target = Folder() / "old.dat";
        WriteFile(target, old);
        if (c.obstruct) c.obstruct(target);
        view.fileToSave = target;

        EXPECT_FALSE(Save());
        // In both cases the old three bytes survive the failed save.
        EXPECT_EQ(ReadFile(target), old);
        EXPECT_EQ(view.warnings.size(), c.warned ? 1u : 0u);
        EXPECT_EQ(reporter.lines, c.lines);
    }

    // A folder in the file's place: the rename fails, the folder stays.
    std::filesystem::remove_all(Folder());
    view = RecordingNetView{};
    const std::filesystem::path target = Folder() / "dir.dat";
    std::filesystem::create_directories(target / "inside");
    view.fileToSave = target;
    EXPECT_FALSE(Save());
    // The rename over a non-empty directory fails with the file-access warning, and the temporary
    // file is removed, not left behind.
    EXPECT_EQ(view.warnings, (std::vector<std::string>{"File access error"}));
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));
}

TEST_F(NetConfigFilesTest, TheFolderIsMadeWhenMissing) {
    ASSERT_FALSE(std::filesystem::exists(Folder()));
    // No file is chosen, so Load returns false. The folder is still made before the dialog opens,
    // and no warning is shown.
    EXPECT_FALSE(Load());  // the dialog is cancelled
    EXPECT_TRUE(std::filesystem::is_directory(Folder()));
    EXPECT_TRUE(view.warnings.empty());
}

}  // namespace
}  // namespace kv::test
