/*
 * Builds and runs the channel test and the network-chip reset. ChannelMaskOf turns the window's
 * channel boxes into two bit registers, and ChannelTestFrame puts them in an E9 test request.
 * RunChannelTest sends that request with up to three tries, writes the sent and echoed registers,
 * then acknowledges a good answer with a plain frame. ResetNetworkChip sends its request once and
 * does not wait.
 */
#include "service/test_channel.h"

#include <cstdio>
#include <string>

#include "service/service_codes.h"
#include "service/service_exchange.h"
#include "service/service_frame.h"
#include "service/service_tries.h"

namespace kv::service {

namespace {

// What the reset sub-code carries; the panel takes nothing else as a reset.
constexpr std::uint8_t ChipResetKey = 0x7B;
// The channel-test answer's L when it carries the echoed channels (byte 5).
constexpr std::uint8_t TestAnswerMinLength = 5;
constexpr std::size_t LanChannels = 4;

const char* const NoTestAnswer = "Нет ответа на ком.(Тест)\"Блок. ответа Сервера по каналам.\"";

// The register in lower-case hexadecimal without leading zeros.
std::string HexRegister(const char* prefix, std::uint8_t value) {
    // Two hex digits and a terminator fit easily; for example, 10 gives "a".
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return std::string(prefix) + text;
}

}  // namespace

// The first LanChannels boxes fill bits 0 to 3 of m1, and the rest fill m2 from bit 0. For
// example, boxes 1 and 5 checked give m1 = 0x02 and m2 = 0x02.
ChannelMask ChannelMaskOf(const ChannelStates& checked) {
    ChannelMask mask;
    for (std::size_t i = 0; i < ChannelCount; ++i) {
        if (!checked[i]) continue;
        if (i < LanChannels) {
            mask.m1 = static_cast<std::uint8_t>(mask.m1 | 1u << i);
        } else {
            mask.m2 = static_cast<std::uint8_t>(mask.m2 | 1u << (i - LanChannels));
        }
    }
    return mask;
}

Frame ChannelTestFrame(ChannelMask mask) {
    const std::uint8_t data[] = {TestChannels, mask.m1, mask.m2};
    return ServiceFrame(MarkerService, CmdTest, data);
}

Frame ChipResetFrame() {
    const std::uint8_t data[] = {TestChipReset, ChipResetKey};
    return ServiceFrame(MarkerService, CmdTest, data);
}

Frame TestAckFrame() {
    return ServiceFrame(MarkerPlain, CmdTestAck);
}

bool GoodTestAnswer(const Frame& reply) {
    // L of at least 5 puts byte 5, the echoed register, inside the answer; byte 4 must be
    // TestAccepted.
    return GoodServiceAnswer(reply, MarkerPlain, CmdTest) && reply[1] >= TestAnswerMinLength &&
           reply[4] == TestAccepted;
}

bool RunChannelTest(ServiceContext& context, ChannelMask mask) {
    ServiceReporter& reporter = context.reporter;
    TriesRequest request;
    request.slot = context.handoff.SelectedSlot.load();
    request.awaited = CmdTest;
    request.wait = context.timing.serviceReplyWait;
    request.timeoutLine = NoTestAnswer;
    // Each try says what it sends, and is enciphered anew when sent.
    request.build = [&reporter, mask] {
        // Each try writes its own line, showing only m1.
        reporter.AddLine(HexRegister("Отправить->\",HEX Регистр:->", mask.m1));
        return ChannelTestFrame(mask);
    };
    request.good = GoodTestAnswer;
    Frame reply{};
    switch (RequestWithTries(context, request, reply)) {
        case TriesEnd::Good:
            reporter.AddLine(HexRegister("OK \"Блок.<-\",HEX Регистр:->", reply[5]));
            // The acknowledgement awaits nothing: no wait follows, the peers are not told, and its
            // result is not used.
            SendRequest(context, request.slot, TestAckFrame(), 0);
            return true;
        case TriesEnd::Aborted:
            return false;
        case TriesEnd::Exhausted:
            break;
    }
    ReportConnectionLost(reporter);
    // Failed tries also set AbortFlag, so a later wait ends at once.
    context.handoff.AbortFlag.store(1);
    return false;
}

void ResetNetworkChip(ServiceContext& context) {
    // Awaits nothing and is sent once; whether it left is not reported.
    SendRequest(context, context.handoff.SelectedSlot.load(), ChipResetFrame(), 0);
}

// The slot is ignored; every slot is allowed.
bool AllowServerAnswer(std::uint16_t /*slot*/) {
    return true;
}

}  // namespace kv::service
