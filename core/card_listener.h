#pragma once
// The UDP listener of one network card: its own socket and receive thread, which only copies
// every datagram into the receive ring. While the ring is full the thread waits for room and
// leaves what follows in the socket's buffer. Answers to panels leave through the same socket,
// from any thread.
//
// A card being rebound (the settings applied again) has no socket for a moment; a batch sent
// meanwhile waits for the new one instead of being lost, for at most `rebindWait`.

#include <chrono>
#include <condition_variable>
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
    CardListener(std::uint8_t card, UdpRing& ring, std::function<void()> onPublish,
                 std::chrono::milliseconds rebindWait = std::chrono::milliseconds(500));
    ~CardListener();
    CardListener(const CardListener&) = delete;
    CardListener& operator=(const CardListener&) = delete;

    // Binds address:port and starts receiving; a running listener is stopped first, so the
    // same call applies changed settings, and batches sent meanwhile wait for the new socket.
    // False with `error` set when the bind fails; the card is then closed.
    bool Start(const std::string& address, std::uint16_t port, std::string& error);
    // Stops receiving and closes the socket for a rebind: batches sent through the card wait
    // until Start binds it again, and fail when Stop comes instead, the bind fails or
    // `rebindWait` passes first.
    void Suspend();
    // Stops receiving and closes the socket for good: every send fails at once.
    void Stop();

    bool Active() const;
    std::uint16_t Port() const;
    std::uint8_t card() const { return card_; }

    // One datagram to host:port through this card's socket. Never waits: without an open socket
    // it fails at once, so it may be called holding Lock.
    bool Send(std::string_view host, std::uint16_t port, const void* data, std::size_t size,
              std::string& error) const;

    // Datagrams to their hosts through this card's socket, in order; `failed(index, error)` for
    // each one not sent (all of them when the card is closed). While the card is being rebound
    // this waits for the new socket, so it is called only where a wait is allowed: never
    // holding Lock.
    void SendBatch(std::span<const platform::BatchDatagram> batch,
                   const std::function<void(std::size_t, const std::string&)>& failed) const;

private:
    enum class SocketState : std::uint8_t { Closed, Rebinding, Open };

    void Receive(std::stop_token stop, int socketFd);
    void BeginRebind();
    void JoinReceiver();
    // Closes the socket and settles the state; batches waiting for a rebind go on.
    void CloseAs(SocketState state);

    const std::uint8_t card_;
    UdpRing& ring_;
    std::function<void()> onPublish_;
    const std::chrono::milliseconds rebindWait_;
    // Guards socket_, state_ and rebindDeadline_ against replacement during a send.
    mutable std::mutex socketMutex_;
    mutable std::condition_variable rebound_;  // state_ left Rebinding
    platform::UdpSocket socket_;
    SocketState state_ = SocketState::Closed;
    std::chrono::steady_clock::time_point rebindDeadline_{};
    platform::EventFd stopEvent_;
    std::jthread thread_;
};

}  // namespace kv
