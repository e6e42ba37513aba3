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
    const std::uint16_t write = UdpRingWrite.load(std::memory_order_relaxed);
    const std::uint16_t next = Next(write);
    if (next == UdpRingRead.load(std::memory_order_acquire)) {
        // Full: the entry at `write` stays unpublished; nothing is worth writing into it.
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    UdpEntry& entry = entries_[write];
    const std::size_t length = std::min(size, FrameSize);
    entry.card = card;
    entry.length = static_cast<std::uint16_t>(length);
    std::memcpy(entry.data.data(), data, length);
    // Bytes past the length never carry an earlier datagram into the dispatcher.
    std::memset(entry.data.data() + length, 0, FrameSize - length);
    entry.SetPeerIp(ip);
    entry.peerPort = port;
    UdpRingWrite.store(next, std::memory_order_release);
    return true;
}

bool UdpRing::Take(UdpEntry& out) {
    const std::uint16_t read = UdpRingRead.load(std::memory_order_relaxed);
    if (read == UdpRingWrite.load(std::memory_order_acquire)) return false;
    out = entries_[read];
    UdpRingRead.store(Next(read), std::memory_order_release);
    return true;
}

}  // namespace kv
