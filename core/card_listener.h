#pragma once
// The UDP listener of one network card: its own socket and receive thread, which only copies
// every datagram into the receive ring. While the ring is full the thread waits for room and
// leaves what follows in the socket's buffer. Answers to panels leave through the same socket,
// from any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "core/udp_ring.h"
#include "platform/event_fd.h"
#include "platform/udp_socket.h"

namespace kv {

class CardListener {
public:
    // `onPublish` runs on the receive thread after datagrams were put into the ring.
    CardListener(std::uint8_t card, UdpRing& ring, std::function<void()> onPublish);
    ~CardListener();
    CardListener(const CardListener&) = delete;
    CardListener& operator=(const CardListener&) = delete;

    // Binds address:port and starts receiving; a running listener is stopped first, so the
    // same call applies changed settings. False with `error` set when the bind fails.
    bool Start(const std::string& address, std::uint16_t port, std::string& error);
    void Stop();

    bool Active() const;
    std::uint16_t Port() const;
    std::uint8_t card() const { return card_; }

    // One datagram to host:port through this card's socket.
    bool Send(std::string_view host, std::uint16_t port, const void* data, std::size_t size,
              std::string& error) const;

    // Datagrams to their hosts through this card's socket, in order; `failed(index, error)` for
    // each one not sent (all of them when the socket is closed).
    void SendBatch(std::span<const platform::BatchDatagram> batch,
                   const std::function<void(std::size_t, const std::string&)>& failed) const;

private:
    void Receive(std::stop_token stop, int socketFd);

    const std::uint8_t card_;
    UdpRing& ring_;
    std::function<void()> onPublish_;
    mutable std::mutex socketMutex_;  // guards socket_ against replacement during a send
    platform::UdpSocket socket_;
    platform::EventFd stopEvent_;
    std::jthread thread_;
};

}  // namespace kv
