// The user name and password: the check that opens every servicing action, and the change.

#include <vector>

#include "service/cp1251.h"
#include "service/service_codes.h"
#include "service/service_commands.h"
#include "service/service_exchange.h"
#include "service/service_frame.h"
#include "service/service_texts.h"
#include "service/service_tries.h"

namespace kv::service {

namespace {

// The range of ProgressBar1 for the check. Each name try steps the bar by one, so a failed check
// leaves it at 1 to 3, and a full check sets it to 10.
constexpr int CheckProgressMax = 10;

struct CheckPhase {
    std::uint8_t command;
    std::string_view value;
    bool stepsProgress;   // the name's tries step ProgressBar1, the password's do not
    const char* matched;  // written in debug mode when the panel accepts
    const char* onAbort;  // written when AbortFlag ends the phase (nullptr: no line)
};

// One phase of the check; true when the panel accepted the value.
bool RunCheckPhase(ServiceContext& context, std::uint16_t slot, const CheckPhase& phase) {
    ServiceReporter& reporter = context.reporter;
    // The value is converted once and reused by every try; ServiceFrame cuts off anything beyond
    // MaxPlainData bytes.
    const std::vector<std::uint8_t> bytes = ToCp1251(phase.value);
    for (int attempt = 1; attempt <= ServiceTries; ++attempt) {
        // The bar is stepped before the send, so three name tries take it from 0 to 3.
        if (phase.stepsProgress) reporter.SetProgress1(reporter.Progress1() + 1);
        const bool answered =
            RequestReply(context, slot, ServiceFrame(MarkerPlain, phase.command, bytes),
                         phase.command, context.timing.serviceReplyWait);
        // AbortFlag is checked before the answer is looked at, so a set flag ends the phase even
        // when an answer arrived.
        if (context.handoff.AbortFlag.load() != 0) {
            if (phase.onAbort != nullptr) reporter.AddLine(phase.onAbort);
            return false;
        }
        // A time-out writes "Повтор пакета N-<try>" and moves to the next try; a third time-out
        // falls through to TriesGivenUp.
        if (!answered) {
            reporter.AddLine(text::Repeat(attempt));
            continue;
        }
        const Frame reply = context.handoff.ReplyFrame();
        // A wrong marker, tag or CRC ends the phase at once, with no further tries.
        if (!WellFormedAnswer(reply, MarkerPlain)) {
            reporter.AddLine(text::WrongFormat);
            return false;
        }
        // Acceptance echoes the command; refusal sets RefusalBit on it. A well-formed answer with
        // any other command is neither, so the next try follows without a line.
        if (reply[3] == phase.command) {
            if (reporter.DebugMode()) reporter.AddLine(phase.matched);
            return true;
        }
        if (reply[3] == (phase.command | RefusalBit)) {
            reporter.AddLine(text::WrongCredentials);
            return false;
        }
    }
    // Reached only when three tries brought neither acceptance, refusal nor a malformed answer.
    reporter.AddLine(text::TriesGivenUp);
    return false;
}

// One phase of the change; true when the panel took the new value.
bool RunChangePhase(ServiceContext& context, std::uint16_t slot, std::uint8_t command,
                    std::string_view value, const char* timeoutLine) {
    const std::vector<std::uint8_t> bytes = ToCp1251(value);
    TriesRequest request;
    request.slot = slot;
    // Captures bytes and command by reference; these live until RequestWithTries, called below,
    // returns.
    request.build = [&] { return ServiceFrame(MarkerService, command, bytes); };
    request.awaited = command;
    request.wait = context.timing.serviceReplyWait;
    request.timeoutLine = timeoutLine;
    // The request goes out as E9, but a plain answer with the same command is the one accepted.
    request.good = [command](const Frame& reply) {
        return GoodServiceAnswer(reply, MarkerPlain, command);
    };
    Frame reply{};
    switch (RequestWithTries(context, request, reply)) {
        case TriesEnd::Good:
            return true;
        case TriesEnd::Aborted:
            return false;
        // Writes the closing lines but leaves AbortFlag as it was.
        case TriesEnd::Exhausted:
            ReportConnectionLost(context.reporter);
            return false;
    }
    return false;
}

}  // namespace

bool CheckUserPassword(ServiceContext& context, std::string_view user, std::string_view password) {
    ServiceReporter& reporter = context.reporter;
    reporter.SetProgress1Max(CheckProgressMax);
    reporter.SetProgress1(0);
    // Read once, so both phases go to the same panel.
    const std::uint16_t slot = context.handoff.SelectedSlot.load();

    if (!RunCheckPhase(context, slot, {CmdCheckUser, user, true, text::UserMatched, nullptr})) {
        return false;
    }
    WaitReply(context, context.timing.serviceStepPause);
    if (!RunCheckPhase(
            context, slot,
            {CmdCheckPassword, password, false, text::PasswordMatched, text::Interrupted})) {
        return false;
    }
    reporter.SetProgress1(CheckProgressMax);
    return true;
}

bool SetNewUserPassword(ServiceContext& context, std::string_view user, std::string_view password) {
    ServiceReporter& reporter = context.reporter;
    const std::uint16_t slot = context.handoff.SelectedSlot.load();
    // Awaiting AwaitPause keeps the window's events running through the whole pause, unless
    // AbortFlag ends it early.
    PauseWithMessages(context, context.timing.serviceStepPause);

    if (!RunChangePhase(context, slot, CmdSetUser, user, text::NoAnswerNewUser)) return false;
    // The name line appears only in debug mode; the password line is always written.
    if (reporter.DebugMode()) reporter.AddLine(text::NewUserTaken);

    if (!RunChangePhase(context, slot, CmdSetPassword, password, text::NoAnswerNewPassword)) {
        return false;
    }
    reporter.AddLine(text::NewPasswordTaken);
    // This routine never set the bar's range, so the maximum is set here too and the bar ends full
    // whatever range it had.
    reporter.SetProgress1Max(CheckProgressMax);
    reporter.SetProgress1(CheckProgressMax);
    // Lets the window show the last line and the full bar before returning.
    reporter.ProcessMessages();
    return true;
}

}  // namespace kv::service
