// The single-request service commands: ident, WEB interface, versions.

#include "service/service_commands.h"

#include <array>
#include <cstdio>

#include "core/device_cipher.h"
#include "service/service_codes.h"
#include "service/service_frame.h"
#include "service/service_texts.h"
#include "service/service_tries.h"

namespace kv::service {

namespace {

// Fills the fields the single-request commands share. The slot is read from SelectedSlot once,
// here, so every try goes to the same panel even if the grid selection changes meanwhile. The
// default check accepts only a well-formed plain answer carrying the same command. The caller
// still sets build, and watchAbort stays true unless the caller clears it.
TriesRequest PlainAnswerRequest(ServiceContext& context, std::uint8_t command,
                                std::chrono::milliseconds wait, const char* timeoutLine) {
    TriesRequest request;
    request.slot = context.handoff.SelectedSlot.load();
    request.awaited = command;
    request.wait = wait;
    request.timeoutLine = timeoutLine;
    request.good = [command](const Frame& reply) {
        return GoodServiceAnswer(reply, MarkerPlain, command);
    };
    return request;
}

// snprintf cuts off output beyond the 64-byte buffer and always ends it with a terminator. The
// Cyrillic letters take two bytes each in UTF-8, so they count double toward that limit.
std::string Format(const char* pattern, int a, int b) {
    char line[64];
    std::snprintf(line, sizeof line, pattern, a, b);
    return line;
}

}  // namespace

std::optional<std::uint16_t> ReadIdent(ServiceContext& context) {
    TriesRequest request = PlainAnswerRequest(context, CmdReadIdent,
                                              context.timing.serviceReplyWait, text::NoAnswerIdent);
    request.build = [] { return ServiceFrame(MarkerPlain, CmdReadIdent); };
    request.watchAbort = false;
    // The answer comes enciphered; the dispatcher has checked its CRC after deciphering it.
    request.good = [](const Frame& reply) {
        // This replaces the plain check set by PlainAnswerRequest: only the marker, tag and
        // command are compared here.
        return AnswerHeaderIs(reply, MarkerService, CmdReadIdent);
    };
    Frame reply{};
    if (RequestWithTries(context, request, reply) != TriesEnd::Good) {
        ReportConnectionLost(context.reporter);
        return std::nullopt;
    }
    context.reporter.AddLine(text::IdentRead);
    // The ident is low byte first. For example, reply[4] = 0x34 and reply[5] = 0x12 give 0x1234,
    // that is 4660.
    return static_cast<std::uint16_t>(reply[4] + 256 * reply[5]);
}

bool WriteIdent(ServiceContext& context, std::uint32_t ident) {
    TriesRequest request = PlainAnswerRequest(
        context, CmdWriteIdent, context.timing.serviceReplyWait, text::NoAnswerNewUser);
    // Low byte first; bits above 16 are dropped. For example, ident 0x12345 gives {0x45, 0x23}.
    const std::array<std::uint8_t, 2> data = {static_cast<std::uint8_t>(ident & 0xFF),
                                              static_cast<std::uint8_t>(ident >> 8 & 0xFF)};
    // The data is captured by value, so each try rebuilds the same plain bytes and SendRequest
    // enciphers that try anew.
    request.build = [data] { return ServiceFrame(MarkerService, CmdWriteIdent, data); };
    request.watchAbort = false;
    Frame reply{};
    if (RequestWithTries(context, request, reply) != TriesEnd::Good) {
        ReportConnectionLost(context.reporter);
        return false;
    }
    context.reporter.AddLine(text::IdentWritten);
    return true;
}

bool EnableWeb(ServiceContext& context) {
    TriesRequest request = PlainAnswerRequest(context, CmdEnableWeb,
                                              context.timing.serviceReplyWait, text::NoAnswerWeb);
    // The key bytes as they stand when each try is built.
    request.build = [] { return ServiceFrame(MarkerService, CmdEnableWeb, LastWorkKeyHead()); };
    Frame reply{};
    // Aborted ends without a line. Exhausted writes the closing lines and sets AbortFlag, which
    // makes any later WaitReply return false at once.
    switch (RequestWithTries(context, request, reply)) {
        case TriesEnd::Good:
            context.reporter.AddLine(text::WebOn);
            return true;
        case TriesEnd::Aborted:
            return false;
        case TriesEnd::Exhausted:
            ReportConnectionLost(context.reporter);
            context.handoff.AbortFlag.store(1);
            return false;
    }
    // Covers a value outside the three enumerators.
    return false;
}

// The answer's L (reply[1]) picks the form. L 5 gives two whole numbers from bytes 4 and 5. L 9
// gives major.minor pairs from bytes 4/6 and 5/7, with byte 9 choosing the second name. For
// example, L 9 with bytes 4..7 = 2,3,1,0 and byte 9 = 1 gives "N-версии 87J60->2.1; 67k22->3.0".
// Any other L gives an empty string.
std::string VersionLine(const Frame& reply) {
    if (reply[1] == 5) return Format("N-версии 87J60->%d, 4620->%d", reply[4], reply[5]);
    if (reply[1] != 9) return {};
    std::string line = Format("N-версии 87J60->%d.%d", reply[4], reply[6]) + "; ";
    // A byte 9 outside 0..2 keeps the first part and appends the fixed "Ош1" in place of the
    // second pair.
    switch (reply[9]) {
        case 0:
            return line + Format("4620->%d.%d", reply[5], reply[7]);
        case 1:
            return line + Format("67k22->%d.%d", reply[5], reply[7]);
        case 2:
            return line + Format("46k22->%d.%d", reply[5], reply[7]);
        default:
            return line + "Ош1";
    }
}

bool QueryVersions(ServiceContext& context) {
    TriesRequest request = PlainAnswerRequest(
        context, CmdReadVersions, context.timing.versionReplyWait, text::NoAnswerVersions);
    request.build = [] { return ServiceFrame(MarkerStation, CmdReadVersions); };
    Frame reply{};
    switch (RequestWithTries(context, request, reply)) {
        case TriesEnd::Good: {
            // Set before the line is built. Only the L 9 form carries byte 9; the value is stored
            // as sent, even outside 0..2.
            context.MainChipType = reply[1] == 9 ? reply[9] : 0;
            const std::string line = VersionLine(reply);
            // An answer with no version line writes nothing, yet it still counts as good and
            // returns true.
            if (!line.empty()) context.reporter.AddLine(line);
            return true;
        }
        case TriesEnd::Aborted:
            return false;
        case TriesEnd::Exhausted:
            ReportConnectionLost(context.reporter);
            context.handoff.AbortFlag.store(1);
            return false;
    }
    return false;
}

}  // namespace kv::service
