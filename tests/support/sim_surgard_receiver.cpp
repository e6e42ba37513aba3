/*
 * Plays an alarm receiver for SurGard lines, over a loopback TCP listener or a serial terminal, on
 * one thread of its own. Loop polls an eventfd, the listener and the connection; bytes are
 * gathered into lines at LineEnd, each line is checked, answered with the next planned reply or
 * the standing one, and recorded under the mutex, with changed_ woken at every line, malformed
 * line and connection change. The test's thread reads the records through the locked accessors and
 * changes descriptors only through OnThread, which queues a command for the loop thread and waits
 * until it has run. Factories set the descriptors up before Start launches the thread.
 */
#include "tests/support/sim_surgard_receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kv::test {

namespace surgard_format {

namespace {

// An empty string passes too; WellFormed only calls this on fields Fields has cut at fixed widths.
bool Digits(const std::string& text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

bool WellFormed(const std::string& line) {
    // The size test comes first, so line[4] is read only when the line is long enough; the zone
    // may be three spaces instead of digits.
    if (line.size() != LineLength || line.back() != LineEnd || line[4] != ' ') return false;
    const LineFields f = Fields(line);
    return f.messageType == "5" && f.protocol == "18" && Digits(f.receiver) && Digits(f.line) &&
           Digits(f.account) && (f.qualifier == "E" || f.qualifier == "R") && Digits(f.event) &&
           Digits(f.group) && (Digits(f.zone) || f.zone == "   ");
}

LineFields Fields(const std::string& line) {
    LineFields f;
    if (line.size() < LineLength) return f;
    f.messageType = line.substr(0, 1);
    f.receiver = line.substr(1, 2);
    f.line = line.substr(3, 1);
    f.protocol = line.substr(5, 2);
    f.account = line.substr(7, 4);
    f.qualifier = line.substr(11, 1);
    f.event = line.substr(12, 3);
    f.group = line.substr(15, 2);
    f.zone = line.substr(17, 3);
    return f;
}

}  // namespace surgard_format

namespace {

// errno is read when the error is built, so it must come straight after the failing call.
std::runtime_error SystemFailure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// EINTR or EAGAIN wait up to 100 ms for room and try again; any other error, or a write of
// nothing, drops the rest without a word.
void WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (put <= 0) return;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

}  // namespace

// Port 0 lets the system choose; Listen keeps the port it got in port_, which ComeBack binds
// again.
std::unique_ptr<SimSurGardReceiver> SimSurGardReceiver::ListenTcp() {
    std::unique_ptr<SimSurGardReceiver> receiver(new SimSurGardReceiver);
    receiver->tcp_ = true;
    if (!receiver->Listen(0)) throw SystemFailure("receiver listen");
    receiver->Start();
    return receiver;
}

std::unique_ptr<SimSurGardReceiver> SimSurGardReceiver::OpenSerial(
    const std::filesystem::path& path) {
    std::unique_ptr<SimSurGardReceiver> receiver(new SimSurGardReceiver);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw SystemFailure(path.string());
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        throw SystemFailure(path.string());
    }
    ::cfmakeraw(&tio);
    // Raw at 9600 with CLOCAL so modem lines are ignored; the speed calls' results are not
    // checked.
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        ::close(fd);
        throw SystemFailure(path.string());
    }
    // A terminal has nothing to accept, so it counts as connected from the start.
    receiver->connection_ = fd;
    receiver->connected_ = true;
    receiver->Start();
    return receiver;
}

void SimSurGardReceiver::Start() {
    // The eventfd must exist before the thread starts, since Loop polls it from its first round.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw SystemFailure("eventfd");
    thread_ = std::thread([this] { Loop(); });
}

SimSurGardReceiver::~SimSurGardReceiver() {
    {
        std::lock_guard guard(mutex_);
        // stopping_ is set under the mutex before the wake, so the loop sees it as soon as it
        // reads the eventfd; the descriptors are closed only after the join.
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t put = ::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (connection_ >= 0) ::close(connection_);
    if (listener_ >= 0) ::close(listener_);
    ::close(wake_);
}

bool SimSurGardReceiver::Listen(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    listener_ = fd;
    return true;
}

// Runs only on the loop thread (from Loop, Answer and OnThread's commands) and does nothing for a
// serial line. pending_ is cleared so a partial line never joins the next connection's bytes.
void SimSurGardReceiver::CloseConnection() {
    if (!tcp_ || connection_ < 0) return;
    ::close(connection_);
    connection_ = -1;
    pending_.clear();
    std::lock_guard guard(mutex_);
    connected_ = false;
    changed_.notify_all();
}

void SimSurGardReceiver::OnThread(std::function<void()> command) {
    std::unique_lock lock(mutex_);
    commands_.push_back(std::move(command));
    // The ticket counts every command done or queued, this one included: with 3 done and this
    // making 2 queued, it is 5, and the call returns once the fifth has run. Called on the loop
    // thread itself it would wait forever.
    const std::uint64_t ticket = commandsDone_ + commands_.size();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t put = ::write(wake_, &one, sizeof one);
    changed_.wait(lock, [&] { return commandsDone_ >= ticket; });
}

void SimSurGardReceiver::Loop() {
    for (;;) {
        // A descriptor of -1 is ignored by poll, so the same three slots serve TCP before a
        // client, TCP with one, and serial.
        pollfd fds[3] = {{wake_, POLLIN, 0}, {listener_, POLLIN, 0}, {connection_, POLLIN, 0}};
        const int n = ::poll(fds, 3, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        // A wake round ends after the commands; anything else ready is seen again by the next
        // poll. The read resets the eventfd's count.
        if (fds[0].revents & POLLIN) {
            std::uint64_t value = 0;
            [[maybe_unused]] const ssize_t got = ::read(wake_, &value, sizeof value);
            std::unique_lock lock(mutex_);
            if (stopping_) return;
            while (!commands_.empty()) {
                auto command = std::move(commands_.front());
                commands_.pop_front();
                lock.unlock();
                // Commands run without the lock so they may take it themselves, as CloseConnection
                // does.
                command();
                lock.lock();
                ++commandsDone_;
            }
            changed_.notify_all();
            continue;
        }
        if (listener_ >= 0 && (fds[1].revents & POLLIN)) {
            // The accepted socket is non-blocking too, so reading it never stalls the loop.
            const int accepted =
                ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (accepted >= 0) {
                // One automation client at a time: a new connection replaces the old one.
                CloseConnection();
                connection_ = accepted;
                std::lock_guard guard(mutex_);
                // Each line is tagged with this count, so a test can tell which connection a line
                // came on.
                ++connections_;
                connected_ = true;
                changed_.notify_all();
            }
        }
        // Any revents, a hang-up or error included, leads to a read, which then returns 0 or fails
        // and ends the connection.
        if (connection_ >= 0 && fds[2].revents != 0) {
            std::uint8_t buffer[256];
            const ssize_t got = ::read(connection_, buffer, sizeof buffer);
            if (got > 0) {
                Take(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                // A TCP connection closes on end or error; a terminal is closed only on a hang-up,
                // and other errors leave it open.
                if (tcp_) {
                    CloseConnection();
                } else if (fds[2].revents & POLLHUP) {
                    // The other end of the terminal is gone for good.
                    ::close(connection_);
                    connection_ = -1;
                }
            }
        }
    }
}

// The line keeps its LineEnd; bytes after the last one wait in pending_ for the next read.
void SimSurGardReceiver::Take(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        pending_ += static_cast<char>(bytes[i]);
        if (bytes[i] != static_cast<std::uint8_t>(surgard_format::LineEnd)) continue;
        std::string text = std::move(pending_);
        pending_.clear();
        // A malformed line is recorded apart, not answered, and uses up no planned reply.
        if (!surgard_format::WellFormed(text)) {
            std::lock_guard guard(mutex_);
            malformed_.push_back(std::move(text));
            changed_.notify_all();
            continue;
        }
        ReceivedLine line;
        line.text = std::move(text);
        line.arrived = std::chrono::steady_clock::now();
        {
            std::lock_guard guard(mutex_);
            // The reply is chosen under the mutex, planned ones first in order, then the standing
            // one.
            line.connection = connections_;
            if (!planned_.empty()) {
                line.reply = planned_.front();
                planned_.pop_front();
            } else {
                line.reply = standing_;
            }
        }
        // Answered outside the lock, since a write may wait; the line is recorded only after its
        // answer went, so a test that sees it can expect the reply on the wire.
        Answer(line);
        std::lock_guard guard(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
        // After a Close reply the rest of the read is dropped along with pending_.
        if (connection_ < 0) return;  // closed as the answer: the rest is not read
    }
}

void SimSurGardReceiver::Answer(ReceivedLine& line) {
    // Both Ack entries exist for AckTwice; Ack writes only the first.
    static constexpr std::uint8_t ack[] = {surgard_format::Ack, surgard_format::Ack};
    static constexpr std::uint8_t nak[] = {surgard_format::Nak};
    static constexpr std::uint8_t foreign[] = {ForeignByte};
    line.answered = std::chrono::steady_clock::now();
    switch (line.reply) {
        case SurGardReply::Ack:
            WriteAll(connection_, ack, 1);
            break;
        case SurGardReply::AckTwice:
            WriteAll(connection_, ack, 2);
            break;
        case SurGardReply::Nak:
            WriteAll(connection_, nak, 1);
            break;
        case SurGardReply::Foreign:
            WriteAll(connection_, foreign, 1);
            break;
        case SurGardReply::Silence:
            break;
        case SurGardReply::Close:
            CloseConnection();
            break;
    }
}

void SimSurGardReceiver::SetReply(SurGardReply reply) {
    std::lock_guard guard(mutex_);
    // The standing reply answers every line once the planned ones are used up.
    standing_ = reply;
}

void SimSurGardReceiver::PlanReplies(std::vector<SurGardReply> replies) {
    std::lock_guard guard(mutex_);
    // Plans add up: each call appends to what is still planned.
    planned_.insert(planned_.end(), replies.begin(), replies.end());
}

std::vector<ReceivedLine> SimSurGardReceiver::Lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
}

std::vector<std::string> SimSurGardReceiver::Texts() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> texts;
    for (const auto& line : lines_) texts.push_back(line.text);
    return texts;
}

std::size_t SimSurGardReceiver::LineCount() const {
    std::lock_guard guard(mutex_);
    return lines_.size();
}

std::vector<std::string> SimSurGardReceiver::Malformed() const {
    std::lock_guard guard(mutex_);
    return malformed_;
}

bool SimSurGardReceiver::WaitForLines(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
}

bool SimSurGardReceiver::WaitFor(const std::function<bool()>& condition,
                                 std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        // The condition runs without the lock, since it may call this object's accessors, which
        // take the same non-recursive mutex.
        lock.unlock();
        const bool done = condition();
        lock.lock();
        if (done) return true;
        // Woken by every line and connection; the short wait covers conditions on other
        // objects (the server's side).
        if (changed_.wait_until(lock, std::min(end, std::chrono::steady_clock::now() +
                                                        std::chrono::milliseconds(5))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= end) {
            lock.unlock();
            return condition();
        }
    }
}

std::size_t SimSurGardReceiver::Connections() const {
    std::lock_guard guard(mutex_);
    return connections_;
}

bool SimSurGardReceiver::HasConnection() const {
    std::lock_guard guard(mutex_);
    return connected_;
}

void SimSurGardReceiver::DropConnection() {
    // Runs on the loop thread, so the connection is closed by the time this returns; a serial line
    // is left open.
    OnThread([this] { CloseConnection(); });
}

void SimSurGardReceiver::GoAway() {
    OnThread([this] {
        CloseConnection();
        // port_ is kept, so ComeBack can listen on the same port again.
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    });
}

bool SimSurGardReceiver::ComeBack() {
    bool done = false;
    // Already listening counts as success; `done` is written on the loop thread and read only
    // after OnThread has seen the command finish under the mutex.
    OnThread([this, &done] { done = listener_ >= 0 || Listen(port_); });
    return done;
}

}  // namespace kv::test
