// The read, write and reset sequences of the network-settings window. Every step sends its
// request anew on each try; an answer ends the step whatever it holds (only the version query
// passes a bad one over), and a step's answer counts only with its own record's length, so a
// short answer is never shown and then written back as zeros.

#include "service/net_config_exchange.h"

#include <algorithm>
#include <functional>

#include "service/net_config_texts.h"
#include "service/service_codes.h"
#include "service/service_commands.h"
#include "service/service_exchange.h"
#include "service/service_frame.h"
#include "service/service_texts.h"
#include "service/service_tries.h"

namespace kv::service {

namespace {

// Each try of RunStep adds one to ProgressBar1, and ResetProgress sets its maximum to ProgressMax.
// A read's network step and version query share one run of the bar, so together they reach at most
// 3 + 3 = 6 of 10 before the SMS step resets it.
constexpr int NetConfigTries = 3;
constexpr int VersionTries = 3;
constexpr int SmsConfigTries = 3;
constexpr int NtpConfigTries = 2;
// The remote reset sends its request this many times, with a pause after each send, and never
// waits for an answer.
constexpr int ResetSends = 3;
constexpr int ProgressMax = 10;

// Keeps the window from starting another exchange while this one runs.
class ExchangeRunning {
public:
    // The flag stays set for the object's lifetime. The destructor clears it on every return of
    // ReadNetSettings and WriteNetSettings, early ones included.
    explicit ExchangeRunning(NetSettingsView& view) : view_(view) {
        view_.SetExchangeRunning(true);
    }
    ~ExchangeRunning() { view_.SetExchangeRunning(false); }
    // Copying is deleted because a copy's destructor would clear the flag while the original still
    // stands for the running exchange.
    ExchangeRunning(const ExchangeRunning&) = delete;
    ExchangeRunning& operator=(const ExchangeRunning&) = delete;

private:
    NetSettingsView& view_;
};

// Only Exhausted gets the given-up line from StepAnswered. Aborted ends the sequence silently.
enum class StepEnd {
    Answered,   // an answer is in `reply`
    Aborted,    // AbortFlag ended a wait: the sequence ends without a line
    Exhausted,  // every try went unanswered (or, for the version query, unaccepted)
};

// One request and its answer, as RunStep runs them. The request is sent again unchanged on each
// try, and each try waits up to `wait` for a frame whose command is `awaited`.
struct Step {
    Frame request{};
    std::uint8_t awaited = 0;
    std::chrono::milliseconds wait{0};
    int tries = 0;
    const char* noAnswer = "";  // followed by the try number unless not `numbered`
    bool numbered = true;
    // Called after each time-out line (a status the step shows).
    std::function<void()> onTimeout;
    // When set, an answer it refuses is passed over and the next try follows, without a line.
    std::function<bool(const Frame&)> accept;
};

// Each try adds one to the progress bar, sends the request and waits. If nothing comes and
// AbortFlag is set, the step ends Aborted without a line. If nothing comes otherwise, the step
// writes its no-answer line, calls onTimeout and tries again. An answer is copied to `reply`, and
// if `accept` refuses it, the next try follows. Example: with three tries and two refused answers
// followed by a good one, the result is Answered on the third try.
StepEnd RunStep(ServiceContext& context, const Step& step, Frame& reply) {
    ServiceReporter& reporter = context.reporter;
    // The slot is loaded once, so every try of the step goes to the same panel even if the grid's
    // selection changes meanwhile.
    const std::uint16_t slot = context.handoff.SelectedSlot.load();
    for (int attempt = 1; attempt <= step.tries; ++attempt) {
        reporter.SetProgress1(reporter.Progress1() + 1);
        const bool answered = RequestReply(context, slot, step.request, step.awaited, step.wait);
        // AbortFlag is looked at only after an unanswered try, so an answer that arrives still
        // counts when the flag is set.
        if (!answered && context.handoff.AbortFlag.load() != 0) return StepEnd::Aborted;
        if (!answered) {
            reporter.AddLine(step.numbered ? net_text::Try(step.noAnswer, attempt)
                                           : std::string(step.noAnswer));
            if (step.onTimeout) step.onTimeout();
            continue;
        }
        // The answer is copied before `accept` judges it. After refused answers, `reply` therefore
        // holds the last one even when the step ends Exhausted.
        reply = context.handoff.ReplyFrame();
        if (!step.accept || step.accept(reply)) return StepEnd::Answered;
    }
    return StepEnd::Exhausted;
}

// RunStep for the steps that give up with "Попытки соединения прерваны" (and `givenUp`, the
// statuses the step shows then): true when an answer is in `reply`.
bool StepAnswered(ServiceContext& context, const Step& step, Frame& reply,
                  const std::function<void()>& givenUp = {}) {
    // Both Aborted and Exhausted give false. Only Exhausted writes the given-up line and calls
    // `givenUp`.
    const StepEnd end = RunStep(context, step, reply);
    if (end == StepEnd::Exhausted) {
        context.reporter.AddLine(text::TriesGivenUp);
        if (givenUp) givenUp();
    }
    return end == StepEnd::Answered;
}

void ResetProgress(ServiceReporter& reporter) {
    reporter.SetProgress1Max(ProgressMax);
    reporter.SetProgress1(0);
}

Frame RequestFrame(std::uint8_t marker, std::uint8_t command) {
    return ServiceFrame(marker, command);
}

// The record goes to the front of a zeroed frame, and the rest of the frame stays zero. N must not
// exceed the frame's size.
template <std::size_t N>
Frame RecordFrame(const std::array<std::uint8_t, N>& record) {
    Frame frame{};
    std::copy(record.begin(), record.end(), frame.begin());
    return frame;
}

// Takes the first N bytes of the answer. Each caller first checks that reply[1] equals the
// record's own length value, so the record never comes from a shorter answer.
template <std::size_t N>
void CopyReply(const Frame& reply, std::array<std::uint8_t, N>& record) {
    std::copy_n(reply.begin(), N, record.begin());
}

// Marker EF, byte 2 55 and a right CRC, whatever the command.
bool WellFormed(const Frame& reply) {
    return WellFormedAnswer(reply, MarkerPlain);
}

// SmsError is appended to Label22's current text rather than replacing it, so the network status
// written earlier stays in front of it.
void AppendSmsError(NetSettingsView& view) {
    view.SetStatus(NetStatus::Label22, view.StatusText(NetStatus::Label22) + net_text::SmsError,
                   StatusMaroon);
}

// Callers pass the CRC field's offset as the count, so the CRC covers every byte of the record
// before that field.
std::uint8_t CrcOf(const std::uint8_t* bytes, std::size_t count) {
    return Crc8Bytes(bytes, count);
}

}  // namespace

bool ReadNetSettings(ServiceContext& context, NetSettingsView& view, NetConfigState& state) {
    ExchangeRunning running(view);
    // A flag left set by an earlier sequence would make the first unanswered try end this read as
    // Aborted.
    context.handoff.AbortFlag.store(0);
    ResetProgress(context.reporter);
    view.SetStatus(NetStatus::Label22, "", StatusMaroon);

    Step step;
    step.request = RequestFrame(MarkerPlain, CmdReadNetConfig);
    step.awaited = CmdReadNetConfig;
    step.wait = context.timing.netConfigReplyWait;
    step.tries = NetConfigTries;
    step.noAnswer = net_text::ReadNoAnswer;
    // Runs after each unanswered try, so ReadFailed shows while later tries still run.
    step.onTimeout = [&] { view.SetStatus(NetStatus::Label22, net_text::ReadFailed, StatusRed); };
    Frame reply{};
    if (!StepAnswered(context, step, reply)) return false;
    // An answer under another command byte is reported as refused access, and this check comes
    // before the format check.
    if (reply[3] != CmdReadNetConfig) {
        context.reporter.AddLine(net_text::ReadRefused);
        view.SetStatus(NetStatus::Label22, net_text::AccessRefused, StatusRed);
        return false;
    }
    // The length must be exactly the record's length value. A short answer is rejected here
    // instead of filling the record's tail from bytes the panel never sent.
    if (!WellFormed(reply) || reply[1] != app_config::LengthValue) {
        context.reporter.AddLine(net_text::ReadWrongFormat);
        return false;
    }
    context.reporter.AddLine(net_text::ReadDone);
    CopyReply(reply, state.APP_CONFIG);
    view.ShowNetPages(ShowAppConfig(state.APP_CONFIG));
    view.ShowAfterGoodRead();
    std::copy_n(state.APP_CONFIG.begin() + app_config::Mac, app_config::MacSize,
                state.PanelMac.begin());
    view.SetStatus(NetStatus::Label22, net_text::ReadOk, StatusMaroon);
    // The version, SMS and NTP outcome does not change the result: true once the network settings
    // came.
    ReadVersionAndSmsConfig(context, view, state);
    return true;
}

void ReadVersionAndSmsConfig(ServiceContext& context, NetSettingsView& view,
                             NetConfigState& state) {
    // The SMS statuses, SmsSupported and the NTP balance fields are cleared before the query. When
    // the chain stops early, nothing from an earlier panel is left showing, and a write does not
    // go on to SMS.
    view.SetStatus(NetStatus::Label43, "", StatusMaroon);
    view.SetStatus(NetStatus::Label44, "", StatusMaroon);
    state.SmsSupported = 0;
    NtpValues ntp = view.ReadNtpFields();
    ntp.CheckBox5 = false;
    ntp.CheckBox8 = false;
    ntp.Edit17.clear();
    ntp.Edit18.clear();
    view.ShowNtpFields(ntp);

    Step versions;
    versions.request = RequestFrame(MarkerStation, CmdReadVersions);
    versions.awaited = CmdReadVersions;
    // The version query uses the SMS reply wait, not the network one.
    versions.wait = context.timing.smsConfigReplyWait;
    versions.tries = VersionTries;
    // Answers that are not well formed or carry another command are passed over. They still use up
    // a try.
    versions.accept = [](const Frame& reply) {
        return WellFormed(reply) && reply[3] == CmdReadVersions;
    };
    versions.noAnswer = text::NoAnswerVersions;
    // The no-answer line is written as it stands, without a try number.
    versions.numbered = false;
    ServiceReporter& reporter = context.reporter;
    Frame reply{};
    const StepEnd end = RunStep(context, versions, reply);
    if (end == StepEnd::Aborted) return;
    // Ends with AbortFlag at 1. ReadNetSettings, WriteNetSettings and ResetPanel each clear it
    // when they start.
    if (end == StepEnd::Exhausted) {
        ReportConnectionLost(reporter);
        view.SetStatus(NetStatus::Label43, net_text::VersionReadFailed, StatusRed);
        view.SetStatus(NetStatus::Label44, text::TryAgain, StatusRed);
        AppendSmsError(view);
        context.handoff.AbortFlag.store(1);
        return;
    }
    const std::string line = VersionLine(reply);
    if (!line.empty()) reporter.AddLine(line);
    // Bytes past a short answer's end are not the panel's: such a panel gets no SMS functions.
    const bool gateOpen = reply[1] >= 5 && reply[4] >= 0x45 && reply[5] >= 0x28;
    context.handoff.AbortFlag.store(0);
    if (!gateOpen) {
        reporter.AddLine(net_text::VersionsTooOld);
        reporter.AddLine(net_text::SmsUnavailable);
        view.SetStatus(NetStatus::Label43, net_text::VersionsTooOld, StatusRed);
        view.SetStatus(NetStatus::Label44, net_text::SmsUnavailable, StatusRed);
        AppendSmsError(view);
        return;
    }

    // The SMS step starts a new run of the progress bar.
    ResetProgress(reporter);
    Step sms;
    sms.request = RequestFrame(MarkerStation, CmdReadSmsConfig);
    sms.awaited = CmdReadSmsConfig;
    sms.wait = context.timing.smsConfigReplyWait;
    sms.tries = SmsConfigTries;
    sms.noAnswer = net_text::SmsReadNoAnswer;
    if (!StepAnswered(context, sms, reply, [&] {
            view.SetStatus(NetStatus::Label43, net_text::ReadFailed, StatusRed);
        })) {
        return;
    }
    // All three checks must pass: well formed, the SMS command, and exactly the SMS record's
    // length.
    if (!WellFormed(reply) || reply[3] != CmdReadSmsConfig || reply[1] != sms_config::LengthValue) {
        reporter.AddLine(net_text::SmsReadWrongFormat);
        return;
    }
    reporter.AddLine(net_text::SmsReadDone);
    CopyReply(reply, state.SmsConfig);
    view.ShowSmsPage(ShowSmsConfig(state.SmsConfig));
    view.SetStatus(NetStatus::Label43, net_text::ReadOk, StatusMaroon);
    // This is the only place SmsSupported becomes 1: after the SMS record of this read was taken.
    // WriteNetSettings goes on to SMS and NTP only then.
    state.SmsSupported = 1;
    ReadNtpBalanceConfig(context, view, state);
}

// Two tries. A well-formed NTP answer is either the full record, which is shown, or the
// NotSupportedLength form, which clears the server and zone fields. Anything else is reported as a
// wrong format.
void ReadNtpBalanceConfig(ServiceContext& context, NetSettingsView& view, NetConfigState& state) {
    ResetProgress(context.reporter);
    Step step;
    step.request = RequestFrame(MarkerPlain, CmdReadNtpConfig);
    step.awaited = CmdReadNtpConfig;
    step.wait = context.timing.smsConfigReplyWait;
    step.tries = NtpConfigTries;
    step.noAnswer = net_text::NtpReadNoAnswer;
    Frame reply{};
    if (!StepAnswered(context, step, reply)) return;
    const bool ours = WellFormed(reply) && reply[3] == CmdReadNtpConfig;
    if (ours && reply[1] == ntp_config::LengthValue) {
        context.reporter.AddLine(net_text::NtpReadDone);
        CopyReply(reply, state.NtpBalanceConfig);
        view.ShowNtpFields(ShowNtpBalanceConfig(state.NtpBalanceConfig));
    } else if (ours && reply[1] == ntp_config::NotSupportedLength) {
        context.reporter.AddLine(net_text::NtpNotSupported);
        NtpValues ntp = view.ReadNtpFields();
        ntp.Edit12.clear();
        ntp.Edit13.clear();
        view.ShowNtpFields(ntp);
    } else {
        context.reporter.AddLine(net_text::NtpReadWrongFormat);
    }
}

bool WriteNetSettings(ServiceContext& context, NetSettingsView& view, NetConfigState& state) {
    ExchangeRunning running(view);
    ResetProgress(context.reporter);
    view.SetStatus(NetStatus::Label22, "", StatusMaroon);
    // With autonomous SMS mode checked, the user must confirm before anything is built or sent. A
    // refusal returns false without a line.
    if (view.ReadSmsPage().CheckSMSOnly &&
        !view.ConfirmAutonomousWrite(net_text::AutonomousCaption, net_text::AutonomousQuestion)) {
        return false;
    }
    context.handoff.AbortFlag.store(0);

    // On refusal, BuildAppConfig leaves APP_CONFIG as it was. Its lines are reported either way.
    const ConversionReport report = BuildAppConfig(view.ReadNetPages(), state.APP_CONFIG);
    for (const std::string& line : report.lines) context.reporter.AddLine(line);
    if (report.refused) return false;
    // BuildAppConfig always writes CmdWriteNetConfig. The MAC variant replaces it here, and the
    // CRC is taken after this choice, over every byte before app_config::Crc.
    state.APP_CONFIG[app_config::Command] =
        view.WriteMacChecked() ? CmdWriteNetConfigWithMac : CmdWriteNetConfig;
    state.APP_CONFIG[app_config::Crc] = CrcOf(state.APP_CONFIG.data(), app_config::Crc);

    Step step;
    step.request = RecordFrame(state.APP_CONFIG);
    // The panel's refusal of 0x8C is 0x8C itself; the dispatcher hands it over as 0x0C.
    step.awaited = CmdWriteNetConfig;
    step.wait = context.timing.netConfigReplyWait;
    step.tries = NetConfigTries;
    step.noAnswer = net_text::WriteNoAnswer;
    step.onTimeout = [&] { view.SetStatus(NetStatus::Label22, net_text::WriteFailed, StatusRed); };
    Frame reply{};
    if (!StepAnswered(context, step, reply)) return false;
    if (!WellFormed(reply)) {
        context.reporter.AddLine(net_text::WriteWrongFormat);
        return false;
    }
    // Only CmdWriteNetConfig counts as taken, whichever of the two commands was sent.
    if (reply[3] != CmdWriteNetConfig) {
        context.reporter.AddLine(net_text::WriteRefused);
        view.SetStatus(NetStatus::Label22, net_text::AccessRefused, StatusRed);
        return false;
    }
    context.reporter.AddLine(net_text::WriteDone);
    view.EnableReadButton();
    view.SetStatus(NetStatus::Label22, net_text::WriteOk, StatusMaroon);
    // Goes on only when the last read took the SMS record.
    if (state.SmsSupported == 1) WriteSmsConfig(context, view, state);
    return true;
}

void WriteSmsConfig(ServiceContext& context, NetSettingsView& view, NetConfigState& state) {
    view.SetStatus(NetStatus::Label43, "", StatusMaroon);
    view.SetStatus(NetStatus::Label44, "", StatusMaroon);
    ResetProgress(context.reporter);
    // BuildSmsConfig cannot refuse anything, so no report is checked here. The CRC is added after
    // building.
    BuildSmsConfig(view.ReadSmsPage(), state.SmsConfig);
    state.SmsConfig[sms_config::Crc] = CrcOf(state.SmsConfig.data(), sms_config::Crc);

    Step step;
    step.request = RecordFrame(state.SmsConfig);
    step.awaited = CmdWriteSmsConfig;
    step.wait = context.timing.smsConfigReplyWait;
    step.tries = SmsConfigTries;
    step.noAnswer = net_text::SmsWriteNoAnswer;
    Frame reply{};
    if (!StepAnswered(context, step, reply, [&] {
            view.SetStatus(NetStatus::Label43, net_text::WriteFailed, StatusRed);
            AppendSmsError(view);
        })) {
        return;
    }
    if (!WellFormed(reply) || reply[3] != CmdWriteSmsConfig) {
        context.reporter.AddLine(net_text::SmsWriteWrongFormat);
        return;
    }
    context.reporter.AddLine(net_text::SmsWriteDone);
    view.EnableReadButton();
    view.SetStatus(NetStatus::Label43, net_text::WriteOk, StatusMaroon);
    // The NTP write follows only once the SMS record was taken.
    WriteNtpBalanceConfig(context, view, state);
}

void WriteNtpBalanceConfig(ServiceContext& context, NetSettingsView& view, NetConfigState& state) {
    ResetProgress(context.reporter);
    const ConversionReport report =
        BuildNtpBalanceConfig(view.ReadNtpFields(), state.NtpBalanceConfig);
    for (const std::string& line : report.lines) context.reporter.AddLine(line);
    // A refused zone leaves NtpBalanceConfig as it was, and nothing is sent.
    if (report.refused) return;
    state.NtpBalanceConfig[ntp_config::Crc] = CrcOf(state.NtpBalanceConfig.data(), ntp_config::Crc);

    Step step;
    step.request = RecordFrame(state.NtpBalanceConfig);
    step.awaited = CmdWriteNtpConfig;
    step.wait = context.timing.smsConfigReplyWait;
    step.tries = NtpConfigTries;
    step.noAnswer = net_text::NtpWriteNoAnswer;
    Frame reply{};
    if (!StepAnswered(context, step, reply)) return;
    // Either way the outcome is only a line. No status changes.
    if (WellFormed(reply) && reply[3] == CmdWriteNtpConfig) {
        context.reporter.AddLine(net_text::NtpWriteDone);
    } else {
        context.reporter.AddLine(net_text::NtpWriteWrongFormat);
    }
}

// Three sends, each adding one to the progress bar and followed by netResetPause. ResetDone is
// written whatever the panel did, because no answer is checked.
void ResetPanel(ServiceContext& context) {
    context.handoff.AbortFlag.store(0);
    ResetProgress(context.reporter);
    const Frame request = RequestFrame(MarkerPlain, CmdReset);
    const std::uint16_t slot = context.handoff.SelectedSlot.load();
    for (int i = 0; i < ResetSends; ++i) {
        context.reporter.SetProgress1(context.reporter.Progress1() + 1);
        // Nothing is awaited: the panel restarts instead of answering.
        SendRequest(context, slot, request, 0);
        PauseWithMessages(context, context.timing.netResetPause);
    }
    context.reporter.AddLine(net_text::ResetDone);
}

}  // namespace kv::service
