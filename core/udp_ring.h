#pragma once
// The receive ring between the three card listeners and the Ethernet worker.
//
// Listeners only copy each datagram in; one of them writes at a time (a mutex). The worker is
// the only reader. An entry is published by advancing UdpRingWrite after it is filled; at most
// 255 entries wait, and while the ring is full every new datagram is dropped and counted.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/frame.h"

namespace kv {

inline constexpr std::size_t UdpRingSize = 256;

struct UdpEntry {
    std::uint16_t length = 0;   // valid bytes in data, 0..128
    Frame data{};               // zero past length
    std::uint8_t peerIp[17]{};  // length byte + up to 16 characters
    std::uint16_t peerPort = 0;
    std::uint8_t card = 0;  // 0, 1 or 2: the card it arrived on, and the one answers leave by

    std::string_view PeerIp() const {
        return {reinterpret_cast<const char*>(peerIp + 1), std::min<std::size_t>(peerIp[0], 16)};
    }
    void SetPeerIp(std::string_view ip);
};

class UdpRing {
public:
    // Listener side: copies a datagram (cut to 128 bytes) with its sender into the ring.
    // False when the ring was full and the datagram was dropped.
    bool Put(std::uint8_t card, const std::uint8_t* data, std::size_t size, std::string_view ip,
             std::uint16_t port);

    // Worker side: copies the oldest entry out and frees it. False when the ring is empty.
    bool Take(UdpEntry& out);

    bool Empty() const {
        return UdpRingRead.load(std::memory_order_acquire) ==
               UdpRingWrite.load(std::memory_order_acquire);
    }
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

    static std::uint16_t Next(std::uint16_t index) {
        return index < UdpRingSize - 1 ? static_cast<std::uint16_t>(index + 1) : 0;
    }

private:
    std::array<UdpEntry, UdpRingSize> entries_{};
    std::atomic<std::uint16_t> UdpRingRead{0};   // written only by the worker
    std::atomic<std::uint16_t> UdpRingWrite{0};  // written only by the listeners
    std::mutex writers_;
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace kv
