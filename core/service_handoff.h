#pragma once
// The request/answer hand-off between the service windows (GUI thread) and the dispatcher
// (Ethernet worker). A buffer is written under its own mutex, and the flag that announces it is
// changed after the write, so a reader that sees the flag finds the whole buffer.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/frame.h"
#include "core/service_peers.h"

namespace kv {

class ServiceHandoff {
public:
    // The command code a service request waits for; 0 once the answer is in ReplyFrame.
    std::atomic<std::uint8_t> AwaitedReply{0};
    std::atomic<std::uint8_t> AbortFlag{0};
    // The device chosen in the grid: the target of every service exchange, and the only device
    // whose configuration frames and enciphered service answers are accepted.
    std::atomic<std::uint16_t> SelectedSlot{0};
    std::atomic<std::uint8_t> RadioAckArrived{0};
    std::atomic<std::uint8_t> RadioStateArrived{0};
    std::atomic<std::uint8_t> TftpReplyArrived{0};
    // Raised by the TFTP client for the whole of a transfer: only then is an acknowledgement
    // taken, so a late one cannot redirect the next transfer.
    std::atomic<std::uint8_t> TftpTransferActive{0};
    // Raised by the HEX loaders while they talk to the loader at the link's target: the loader's
    // answers are then heard from the loader only (see ServicePeers).
    std::atomic<std::uint8_t> LoaderTransferActive{0};
    // Where requests went, and who the loader and the TFTP peer are.
    ServicePeers peers;

    // Takes the answer under `code` when that is the code awaited: stores it, then clears
    // AwaitedReply; true then. Any other answer is not stored, so one nobody waits for cannot
    // replace the awaited one before its reader has it. The mutex is held across both steps: a
    // reader that sees AwaitedReply at 0 and asks for ReplyFrame gets this answer.
    bool PutReplyFrame(const Frame& frame, std::uint8_t code) {
        std::lock_guard guard(replyMutex_);
        std::uint8_t expected = code;
        if (code == 0 || !AwaitedReply.compare_exchange_strong(expected, 0)) return false;
        replyFrame_ = frame;
        return true;
    }
    // Stores a frame as it stands, awaited or not (a reset of the buffer).
    void PutReplyFrame(const Frame& frame) {
        std::lock_guard guard(replyMutex_);
        replyFrame_ = frame;
    }
    Frame ReplyFrame() const {
        std::lock_guard guard(replyMutex_);
        return replyFrame_;
    }
    // A radio state answer is kept apart from ReplyFrame, so the state display shows that answer
    // and an awaited answer is never overwritten by it; the flag is raised after the write.
    void PutRadioState(const Frame& frame) {
        {
            std::lock_guard guard(replyMutex_);
            radioState_ = frame;
        }
        RadioStateArrived.store(1);
    }
    Frame RadioStateFrame() const {
        std::lock_guard guard(replyMutex_);
        return radioState_;
    }

    void PutTftpReply(const std::uint8_t* data, std::size_t size) {
        {
            std::lock_guard guard(tftpMutex_);
            tftpReply_.assign(data, data + std::min(size, FrameSize));
            TftpReplyArrived.store(1);
        }
        tftpArrived_.notify_all();
    }
    // Waits until TftpReplyArrived is set, at most `limit`; true when it is. Lets the client sleep
    // between its checks yet see an acknowledgement at once.
    bool WaitTftpReplyArrived(std::chrono::milliseconds limit) {
        std::unique_lock lock(tftpMutex_);
        return tftpArrived_.wait_for(lock, limit, [&] { return TftpReplyArrived.load() != 0; });
    }
    std::vector<std::uint8_t> TftpReply() const {
        std::lock_guard guard(tftpMutex_);
        return tftpReply_;
    }

private:
    mutable std::mutex replyMutex_;
    Frame replyFrame_{};
    Frame radioState_{};
    mutable std::mutex tftpMutex_;
    std::vector<std::uint8_t> tftpReply_;
    std::condition_variable tftpArrived_;
};

}  // namespace kv
