#include "core/udp_ring.h"

#include <algorithm>
#include <cstring>

namespace kv {

void UdpEntry::SetPeerIp(std::string_view ip) {
    const std::size_t size = std::min<std::size_t>(ip.size(), 16);
    std::memset(peerIp, 0, sizeof peerIp);
    peerIp[0] = static_cast<std::uint8_t>(size);
    std::memcpy(peerIp + 1, ip.data(), size);
}

bool UdpRing::Put(std::uint8_t card, const std::uint8_t* data, std::size_t size,
                  std::string_view ip, std::uint16_t port) {
    std::lock_guard guard(writers_);
    // Only writers change the word, and each holds writers_, so the mark survives this store.
    const std::uint32_t word = UdpRingWrite.load(std::memory_order_relaxed);
    const std::uint16_t write = Index(word);
    const std::uint16_t next = Next(write);
    if (next == UdpRingRead.load(std::memory_order_acquire)) return false;
    UdpEntry& entry = entries_[write];
    const std::size_t length = std::min(size, FrameSize);
    entry.card = card;
    entry.length = static_cast<std::uint16_t>(length);
    std::memcpy(entry.data.data(), data, length);
    // Bytes past the length never carry an earlier datagram into the dispatcher.
    std::memset(entry.data.data() + length, 0, FrameSize - length);
    entry.SetPeerIp(ip);
    entry.peerPort = port;
    UdpRingWrite.store((word & RoomWanted) | next, std::memory_order_release);
    return true;
}

bool UdpRing::WaitForRoom(std::stop_token stop) {
    std::unique_lock lock(writers_);
    bool counted = false;
    // The mark is set before the last look at the read index: a take that the look missed
    // loads the word after it, finds the mark and wakes this wait.
    return roomFreed_.wait(lock, stop, [&] {
        if (!Full()) return true;
        UdpRingWrite.fetch_or(RoomWanted, std::memory_order_acq_rel);
        if (!Full()) return true;
        if (!counted) {
            roomWaits_.fetch_add(1, std::memory_order_relaxed);
            counted = true;
        }
        return false;
    });
}

void UdpRing::WakeWaitingWriters() {
    {
        // Under the writers' mutex: a writer between its look and its wait cannot miss this.
        std::lock_guard guard(writers_);
        UdpRingWrite.fetch_and(~RoomWanted, std::memory_order_relaxed);
    }
    roomFreed_.notify_all();
}

bool UdpRing::Take(UdpEntry& out) {
    const std::uint16_t read = UdpRingRead.load(std::memory_order_relaxed);
    const std::uint32_t write = UdpRingWrite.load(std::memory_order_acquire);
    if (read == Index(write)) return false;
    out = entries_[read];
    UdpRingRead.store(Next(read), std::memory_order_release);
    if ((write & RoomWanted) != 0) WakeWaitingWriters();
    return true;
}

}  // namespace kv
