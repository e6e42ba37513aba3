/*
 * Runs the UDP socket and receive thread of one card. Start and Suspend first mark the card
 * Rebinding, join the old thread and close the old socket; Start then binds and gives the new
 * descriptor to a fresh thread. The thread polls the socket together with a stop event, moves up
 * to 64 datagrams per wake-up into the ring, and then calls onPublish. Senders share socketMutex_
 * with rebinding. While the state is Rebinding, SendBatch waits on rebound_ until the deadline
 * that BeginRebind set.
 */
#include "core/card_listener.h"

#include <poll.h>

#include <array>
#include <cerrno>

namespace kv {

namespace {
// Datagrams taken per wake-up before the worker is told.
constexpr int ReceiveBatch = 64;
}  // namespace

CardListener::CardListener(std::uint8_t card, UdpRing& ring, std::function<void()> onPublish,
                           std::chrono::milliseconds rebindWait)
    : card_(card), ring_(ring), onPublish_(std::move(onPublish)), rebindWait_(rebindWait) {}

CardListener::~CardListener() {
    Stop();
}

bool CardListener::Start(const std::string& address, std::uint16_t port, std::string& error) {
    // Rebinding is set before the old thread is joined, so a batch sent at any point during the
    // switch waits instead of failing.
    BeginRebind();
    JoinReceiver();
    CloseAs(SocketState::Rebinding);
    auto socket = platform::UdpSocket::Bind(address, port, error);
    if (!socket) {
        // A failed bind ends the rebind as Closed, which wakes the waiting batches so that they
        // fail at once.
        CloseAs(SocketState::Closed);
        return false;
    }
    const int fd = socket->fd();
    {
        std::lock_guard guard(socketMutex_);
        socket_ = std::move(*socket);
        state_ = SocketState::Open;
    }
    // Wakes batches waiting in SendBatch; they now find the state Open and send through the new
    // socket.
    rebound_.notify_all();
    // The event was signalled to stop the previous thread; clearing it keeps the new thread's
    // first poll from returning at once.
    stopEvent_.Clear();
    thread_ = std::jthread([this, fd](std::stop_token stop) { Receive(stop, fd); });
    return true;
}

void CardListener::Suspend() {
    BeginRebind();
    JoinReceiver();
    CloseAs(SocketState::Rebinding);
}

void CardListener::Stop() {
    JoinReceiver();
    CloseAs(SocketState::Closed);
}

void CardListener::BeginRebind() {
    std::lock_guard guard(socketMutex_);
    state_ = SocketState::Rebinding;
    rebindDeadline_ = std::chrono::steady_clock::now() + rebindWait_;
}

void CardListener::JoinReceiver() {
    if (thread_.joinable()) {
        thread_.request_stop();
        stopEvent_.Signal();
        thread_.join();
    }
}

void CardListener::CloseAs(SocketState state) {
    {
        std::lock_guard guard(socketMutex_);
        socket_.Close();
        state_ = state;
    }
    // A Rebinding close leaves waiters asleep, so they keep waiting for Start or for their
    // deadline.
    if (state != SocketState::Rebinding) rebound_.notify_all();
}

bool CardListener::Active() const {
    std::lock_guard guard(socketMutex_);
    return state_ == SocketState::Open;
}

std::uint16_t CardListener::Port() const {
    std::lock_guard guard(socketMutex_);
    return state_ == SocketState::Open ? socket_.LocalPort() : 0;
}

bool CardListener::Send(std::string_view host, std::uint16_t port, const void* data,
                        std::size_t size, std::string& error) const {
    std::lock_guard guard(socketMutex_);
    if (state_ != SocketState::Open) {
        error = "сокет закрыт";
        return false;
    }
    return socket_.SendTo(host, port, data, size, error);
}

void CardListener::SendBatch(
    std::span<const platform::BatchDatagram> batch,
    const std::function<void(std::size_t, const std::string&)>& failed) const {
    std::unique_lock lock(socketMutex_);
    // A later rebind may move the deadline on while this waits.
    while (state_ == SocketState::Rebinding) {
        const auto deadline = rebindDeadline_;
        // Once the deadline has passed the state is still Rebinding, so the check below fails the
        // whole batch.
        if (std::chrono::steady_clock::now() >= deadline) break;
        rebound_.wait_until(lock, deadline);
    }
    if (state_ != SocketState::Open) {
        for (std::size_t i = 0; i < batch.size(); ++i) failed(i, "сокет закрыт");
        return;
    }
    socket_.SendBatch(batch, failed);
}

void CardListener::Receive(std::stop_token stop, int socketFd) {
    // The socket stays open until this thread has been joined, so its descriptor is safe here.
    std::array<pollfd, 2> fds{{{socketFd, POLLIN, 0}, {stopEvent_.fd(), POLLIN, 0}}};
    std::array<std::uint8_t, FrameSize> buffer{};
    while (!stop.stop_requested()) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any activity on the stop event ends the thread, even when datagrams are ready.
        if (fds[1].revents != 0) return;
        bool published = false;
        const auto wakeWorker = [&] {
            if (published && onPublish_) onPublish_();
            published = false;
        };
        for (int i = 0; i < ReceiveBatch; ++i) {
            const auto datagram =
                platform::UdpSocket::ReceiveNowOn(socketFd, buffer.data(), buffer.size());
            if (!datagram) break;
            // While the ring is full this datagram waits here and the next ones in the socket's
            // buffer; the worker must first hear of what this batch put in already.
            if (!ring_.PutWaiting(card_, buffer.data(), datagram->size, datagram->peerIp,
                                  datagram->peerPort, stop, wakeWorker)) {
                return;  // stopped while waiting for room
            }
            published = true;
        }
        // The worker is woken once per pass rather than once per datagram, and only when this pass
        // put something in.
        wakeWorker();
    }
}

}  // namespace kv
