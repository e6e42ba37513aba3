/*
 * Drives the partner end of a serial line as a station program: the constructor sets up the
 * terminal and starts a reader thread that keeps appending everything that arrives to a shared
 * buffer under a mutex and signals a condition variable. The test's thread writes frames through
 * SendRaw, with SendFrame applying a one-shot fault first, and reads them back through ReadFrame,
 * which splits the buffer by marker and length, checks the CRC and consumes what it returns.
 * ExpectSilence and Discard take or drop the buffer whole, and the destructor stops the reader
 * before the descriptor is closed.
 */
#include "tests/support/sim_station.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kv::test {

namespace station_format {

// Reflected, least significant bit first: a single byte 01 from crc 0 goes 8C, 46, 23, 9D, C2, 61,
// BC, 5E, so its CRC is 5E.
std::uint8_t Crc8(const std::uint8_t* data, std::size_t size) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t byte = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool mix = ((crc ^ byte) & 0x01) != 0;
            crc = static_cast<std::uint8_t>(crc >> 1);
            if (mix) crc ^= 0x8C;
            byte = static_cast<std::uint8_t>(byte >> 1);
        }
    }
    return crc;
}

// The CRC covers every byte before it, so ReadFrame recomputes it over all but the last byte of a
// frame.
StationBytes WithCrc(StationBytes bytes) {
    bytes.push_back(Crc8(bytes.data(), bytes.size()));
    return bytes;
}

StationBytes Build(std::uint8_t type, const StationBytes& body) {
    // The length counts the type and the CRC besides the body: Poll's two body bytes give L = 4
    // and a frame of L + 2 = 6 bytes.
    StationBytes frame = {Marker, static_cast<std::uint8_t>(body.size() + 2), type};
    frame.insert(frame.end(), body.begin(), body.end());
    return WithCrc(std::move(frame));
}

StationBytes Poll(std::uint8_t address) {
    return Build(0x01, {address, 0x00});
}

// The body puts `x` before `seq`, the other way round from the parameters.
StationBytes Ack(std::uint8_t address, std::uint8_t seq, std::uint8_t x) {
    return Build(0x01, {address, x, seq});
}

}  // namespace station_format

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Hex2(std::uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// errno is read here, so this must be called right after the failing call and before anything that
// may set errno again.
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

SimStation::SimStation(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error(Errno(path.string()));
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        // The message is taken before close, which may change errno.
        const std::string error = Errno(path.string());
        ::close(fd_);
        throw std::runtime_error(error);
    }
    ::cfmakeraw(&tio);
    // Eight data bits, no parity, one stop bit and no RTS/CTS; CLOCAL lets the line work without
    // modem signals.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN and VTIME at zero a read returns at once with whatever is there, which Drain
    // relies on after its poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B19200) != 0 || ::cfsetospeed(&tio, B19200) != 0 ||
        ::tcsetattr(fd_, TCSANOW, &tio) != 0) {
        const std::string error = Errno(path.string());
        ::close(fd_);
        throw std::runtime_error(error);
    }
    // The reader starts last, once the line is set up; the destructor stops and joins it before
    // closing the descriptor, so it never reads a closed one.
    reader_ = std::jthread([this](std::stop_token stop) { Drain(stop); });
}

SimStation::~SimStation() {
    reader_.request_stop();
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
}

void SimStation::Drain(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd in{fd_, POLLIN, 0};
        // The 20 ms poll bounds how long a stop request waits to be seen.
        const int ready = ::poll(&in, 1, 20);
        if (ready <= 0) continue;
        std::uint8_t buffer[256];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0) {
            {
                std::lock_guard guard(mutex_);
                received_.insert(received_.end(), buffer, buffer + got);
            }
            arrived_.notify_all();
        } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
            // The server's end is gone (a hang-up reads as an error): wait instead of spinning.
            {
                std::lock_guard guard(mutex_);
                // Kept until the station is destroyed; ReadFrame reports it only when nothing at
                // all arrived.
                readError_ = Errno("read");
            }
            std::this_thread::sleep_for(20ms);
        } else if (got == 0 && (in.revents & POLLHUP) != 0) {
            std::this_thread::sleep_for(20ms);
        }
    }
}

// Partial writes are continued; on EAGAIN it waits up to 20 ms for room, and it gives up on any
// other error or after 5 s in all. An empty frame succeeds at once.
bool SimStation::SendRaw(const StationBytes& bytes) {
    std::size_t done = 0;
    const auto deadline = Clock::now() + 5s;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (Clock::now() > deadline) return false;
        pollfd out{fd_, POLLOUT, 0};
        ::poll(&out, 1, 20);
    }
    return true;
}

bool SimStation::SendTogether(std::initializer_list<StationBytes> frames) {
    StationBytes all;
    for (const StationBytes& frame : frames) all.insert(all.end(), frame.begin(), frame.end());
    return SendRaw(all);
}

bool SimStation::SendFrame(const StationBytes& frame) {
    // The fault is cleared before sending, so it applies to exactly one frame even when the write
    // fails.
    StationFault fault = fault_;
    fault_ = StationFault{};
    StationBytes body = frame;
    if (fault.wrongCrc && !body.empty()) body.back() = static_cast<std::uint8_t>(~body.back());
    // The CRC is inverted before truncation, so cutting the frame short also drops the inverted
    // byte; a `truncateTo` at or above the frame's size changes nothing.
    if (fault.truncateTo != 0 && fault.truncateTo < body.size()) body.resize(fault.truncateTo);
    StationBytes all = fault.garbageBefore;
    all.insert(all.end(), body.begin(), body.end());
    all.insert(all.end(), fault.garbageAfter.begin(), fault.garbageAfter.end());
    return SendRaw(all);
}

StationRead SimStation::ReadFrame(std::chrono::milliseconds timeout) {
    using namespace station_format;
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    const auto take = [&](std::size_t count) {
        StationBytes bytes(received_.begin(), received_.begin() + static_cast<long>(count));
        received_.erase(received_.begin(), received_.begin() + static_cast<long>(count));
        return bytes;
    };
    for (;;) {
        // Bytes before a marker come back as one failed read up to the next FE, or all of them if
        // none follows: 00 FE 04 ... returns 00, and the next call finds the frame.
        if (!received_.empty() && received_[0] != Marker) {
            // Up to the next marker: whatever the server wrote that is not a frame.
            const auto next = std::find(received_.begin() + 1, received_.end(), Marker);
            std::string why = "marker " + Hex2(received_[0]) + " instead of FE";
            return {take(static_cast<std::size_t>(next - received_.begin())), std::move(why)};
        }
        if (received_.size() >= 2) {
            // L over 126 makes a frame longer than 128 bytes; the whole buffer is then consumed,
            // since nothing in it can be framed reliably.
            const std::size_t size = static_cast<std::size_t>(received_[1]) + 2;
            if (size > MaxFrame) {
                std::string why = "length " + Hex2(received_[1]) + " does not fit 128 bytes";
                return {take(received_.size()), std::move(why)};
            }
            if (received_.size() >= size) {
                StationBytes frame = take(size);
                const std::uint8_t crc = Crc8(frame.data(), size - 1);
                std::string why;
                if (frame.back() != crc)
                    why = "CRC " + Hex2(frame.back()) + " instead of " + Hex2(crc);
                return {std::move(frame), std::move(why)};
            }
        }
        // The clock check keeps an early timeout from ending the wait; every wake goes back to
        // look at the buffer.
        if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout &&
            Clock::now() >= deadline) {
            break;
        }
    }
    if (received_.empty()) {
        return {{}, readError_.empty() ? "nothing within the time-out" : readError_};
    }
    // An incomplete frame is consumed and reported with its expected size: FE 04 01 gives "only 3
    // of 6 bytes came".
    const std::size_t have = received_.size();
    const std::string expected =
        have >= 2 ? std::to_string(static_cast<int>(received_[1]) + 2) : std::string("?");
    std::string why = "only " + std::to_string(have) + " of " + expected + " bytes came";
    return {take(have), std::move(why)};
}

StationBytes SimStation::ExpectSilence(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // After the first byte, the 50 ms wait with a predicate that is never true only sleeps while
    // releasing the mutex, so Drain can keep appending; then the buffer is taken whole.
    const bool spoke = arrived_.wait_for(lock, duration, [&] { return !received_.empty(); });
    if (spoke) {
        // Let the rest of what was written arrive, so that a failure shows it whole.
        arrived_.wait_for(lock, 50ms, [] { return false; });
    }
    StationBytes bytes;
    bytes.swap(received_);
    return bytes;
}

void SimStation::Discard() {
    std::lock_guard guard(mutex_);
    received_.clear();
}

}  // namespace kv::test
