#pragma once
// The receive ring between the three card listeners and the Ethernet worker.
//
// Listeners only copy each datagram in; one of them writes at a time (a mutex). The worker is
// the only reader. An entry is published by advancing UdpRingWrite after it is filled; at most
// 255 entries wait. While the ring is full a listener keeps the datagram it holds and waits for
// the worker to free an entry, so a burst waits in its socket's buffer instead of being lost.

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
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
    // Listener side: copies a datagram (cut to 128 bytes) with its sender into the ring. False
    // when the ring is full: nothing is stored, and the caller still has the datagram.
    bool Put(std::uint8_t card, const std::uint8_t* data, std::size_t size, std::string_view ip,
             std::uint16_t port);

    // Listener side: as Put, but while the ring is full it waits until the worker frees an entry;
    // `beforeWait` runs before each wait (to wake the worker for what is already in). False only
    // when `stop` ends the wait: the datagram is then lost and counted.
    template <class BeforeWait>
    bool PutWaiting(std::uint8_t card, const std::uint8_t* data, std::size_t size,
                    std::string_view ip, std::uint16_t port, std::stop_token stop,
                    BeforeWait beforeWait) {
        while (!Put(card, data, size, ip, port)) {
            beforeWait();
            if (!WaitForRoom(stop)) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                return false;
            }
        }
        return true;
    }

    // Worker side: copies the oldest entry out and frees it. False when the ring is empty.
    bool Take(UdpEntry& out);

    bool Empty() const {
        return UdpRingRead.load(std::memory_order_acquire) ==
               Index(UdpRingWrite.load(std::memory_order_acquire));
    }
    bool Full() const {
        return Next(Index(UdpRingWrite.load(std::memory_order_acquire))) ==
               UdpRingRead.load(std::memory_order_acquire);
    }
    // Datagrams taken off a socket and never stored: a listener stopped while one waited.
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // Times a listener found the ring full and waited for room.
    std::uint64_t RoomWaits() const { return roomWaits_.load(std::memory_order_relaxed); }

    static std::uint16_t Next(std::uint16_t index) {
        return index < UdpRingSize - 1 ? static_cast<std::uint16_t>(index + 1) : 0;
    }

private:
    // UdpRingWrite carries the write index in its low bits and, beside it, the mark of a listener
    // that waits for room. The worker loads that word for every take anyway, so it learns of a
    // waiting listener at no extra cost, and takes the writers' mutex only when one waits.
    static constexpr std::uint32_t IndexMask = 0xFFFF;
    static constexpr std::uint32_t RoomWanted = 0x10000;
    static std::uint16_t Index(std::uint32_t write) {
        return static_cast<std::uint16_t>(write & IndexMask);
    }

    // Waits while the ring is full; false when `stop` came first.
    bool WaitForRoom(std::stop_token stop);
    void WakeWaitingWriters();

    std::array<UdpEntry, UdpRingSize> entries_{};
    std::atomic<std::uint16_t> UdpRingRead{0};   // written only by the worker
    std::atomic<std::uint32_t> UdpRingWrite{0};  // index written only by the listeners
    std::mutex writers_;
    std::condition_variable_any roomFreed_;  // with writers_
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> roomWaits_{0};
};

}  // namespace kv
