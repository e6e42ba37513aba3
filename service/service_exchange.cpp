/*
 * Carries one request to the panel in a table slot and waits on the window's thread for its
 * answer. SendRequest marks the awaited command in the hand-off before the frame leaves; the
 * answer can then be taken in before the wait begins. WaitReply polls that mark, AbortFlag and the
 * clock. Both ways out of the wait tell the hand-off's peers that it has ended.
 */
#include "service/service_exchange.h"

#include <thread>

#include "core/device_cipher.h"
#include "service/service_codes.h"
#include "service/service_frame.h"

namespace kv::service {

bool WaitReply(ServiceHandoff& handoff, ServiceReporter& reporter, std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    reporter.SetProgress2Max(static_cast<int>(wait.count()));
    reporter.SetProgress2(0);
    const Clock::time_point start = Clock::now();
    for (;;) {
        // AbortFlag is tested first, so an answer already taken in still counts as none once the
        // flag is set.
        if (handoff.AbortFlag.load() != 0) break;
        if (handoff.AwaitedReply.load() == 0) {
            handoff.peers.RequestWaitEnded();
            return true;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (elapsed >= wait) break;
        reporter.SetProgress2(static_cast<int>(elapsed.count()));
        reporter.ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // On time-out or abort, the awaited command is cleared, so the next wait does not find it
    // still pending.
    handoff.AwaitedReply.store(0);
    handoff.peers.RequestWaitEnded();
    return false;
}

bool WaitReply(ServiceContext& context, std::chrono::milliseconds wait) {
    return WaitReply(context.handoff, context.reporter, wait);
}

void PauseWithMessages(ServiceContext& context, std::chrono::milliseconds wait) {
    context.handoff.AwaitedReply.store(AwaitPause);
    WaitReply(context, wait);
}

bool SendRequest(ServiceContext& context, std::uint16_t slot, const Frame& plain,
                 std::uint8_t awaited) {
    // Set before sending, so an answer arriving before WaitReply starts still finds its command
    // awaited.
    context.handoff.AwaitedReply.store(awaited);
    bool sent = false;
    {
        TableAccess table = context.table.Access();
        if (table.Contains(slot) && table[slot].C_Used) {
            Frame wire = plain;
            std::size_t size = PlainSize(plain);
            // For an E9 frame the size comes from EncryptPacket on the copy. A plain frame takes L
            // + 2 bytes, so L 3 gives 5. A size of 0 or above FrameSize sends nothing.
            if (plain[0] == MarkerService) size = EncryptPacket(wire, table[slot]);
            if (size > 0 && size <= FrameSize) {
                // The answer is heard from here while its wait lasts and this panel stays
                // selected, even when the panel's next frame comes over another path and moves
                // its stored address.
                if (awaited != 0) {
                    context.handoff.peers.RequestSent(slot, IpText(table[slot]),
                                                      table[slot].C_Port);
                }
                context.sender.SendToDevice(table, slot, wire.data(), size);
                sent = true;
            }
        }
    }
    // With nothing sent, AwaitedReply goes back to 0 and RequestReply returns false without any
    // wait.
    if (!sent) {
        context.handoff.AwaitedReply.store(0);
        return false;
    }
    // Runs after the table lock is released and before the caller's wait.
    if (context.onRequestSent) context.onRequestSent();
    return true;
}

bool RequestReply(ServiceContext& context, std::uint16_t slot, const Frame& plain,
                  std::uint8_t awaited, std::chrono::milliseconds wait) {
    if (!SendRequest(context, slot, plain, awaited)) return false;
    return WaitReply(context, wait);
}

}  // namespace kv::service
