/*
 * Drives a serial line in raw, non-blocking mode and lets Close run from any thread while reads
 * and writes are under way. Open and Adopt both end in Setup, which applies the termios settings
 * and makes an eventfd that serves only as a wake signal. Each Read, Write or Purge holds a Use,
 * which copies the descriptors and settings under the mutex and counts itself in inFlight_. Close
 * sets closing_, writes to the eventfd so that every WaitFor returns Woken, and waits for
 * inFlight_ to reach zero. Only then does it close the descriptors and run the onClose callback,
 * outside the lock.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kv::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Only these rates map to termios constants; any other number, such as 250000, gives nullopt, and
// Setup fails.
std::optional<speed_t> SpeedOf(int baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return std::nullopt;
    }
}

// The bits LineFormat adds; Setup first clears the same bits in the current termios.
struct Format {
    tcflag_t cflag = 0;
    tcflag_t iflag = 0;
};

// Data bits, parity, stop bits and flow control as termios flags; nullopt for what the line
// cannot do.
std::optional<Format> LineFormat(const SerialSettings& settings) {
    Format format;
    switch (settings.dataBits) {
        case 5:
            format.cflag |= CS5;
            break;
        case 6:
            format.cflag |= CS6;
            break;
        case 7:
            format.cflag |= CS7;
            break;
        case 8:
            format.cflag |= CS8;
            break;
        default:
            return std::nullopt;
    }
    switch (settings.parity) {
        case 'N':
            break;
        case 'O':
            format.cflag |= PARENB | PARODD;
            break;
        case 'E':
            format.cflag |= PARENB;
            break;
        // With CMSPAR the parity bit is fixed: set together with PARODD (mark), clear without it
        // (space).
        case 'M':
            format.cflag |= PARENB | PARODD | CMSPAR;
            break;
        case 'S':
            format.cflag |= PARENB | CMSPAR;
            break;
        default:
            return std::nullopt;
    }
    // Only 1 or 2 stop bits are accepted.
    if (settings.stopBits == 2) {
        format.cflag |= CSTOPB;
    } else if (settings.stopBits != 1) {
        return std::nullopt;
    }
    switch (settings.flow) {
        case SerialSettings::Flow::None:
            break;
        case SerialSettings::Flow::XonXoff:
            format.iflag |= IXON | IXOFF;
            break;
        case SerialSettings::Flow::RtsCts:
            format.cflag |= CRTSCTS;
            break;
    }
    return format;
}

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Milliseconds left until `deadline` for poll (-1 without a deadline), never negative.
int PollTimeout(std::optional<Clock::time_point> deadline) {
    // A past deadline gives 0, so poll only checks and returns. The clamp at 2^30 ms keeps a
    // far-off deadline within int.
    if (!deadline) return -1;
    const auto left = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// A missing deadline means no limit, so the other one wins; when both are missing, there is none.
std::optional<Clock::time_point> Earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

enum class Ready { Data, Timeout, Woken, Failed };

// Woken is checked before Timeout and Data, so a pending Close wins over readable data in the same
// poll. The eventfd is never read, so once written it wakes every later poll until Close closes
// it.
Ready WaitFor(int fd, int wakeFd, short events, std::optional<Clock::time_point> deadline) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, PollTimeout(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Ready::Failed;
        if (fds[1].revents != 0) return Ready::Woken;
        if (n == 0) return Ready::Timeout;
        if (fds[0].revents & events) return Ready::Data;
        // A hang-up with nothing to read (the other end of a pair went away) is not an error of
        // ours: the line is just quiet.
        if (fds[0].revents & POLLHUP) return deadline ? Ready::Timeout : Ready::Failed;
        return Ready::Failed;
    }
}

}  // namespace

// Marks one operation in flight for as long as it lives and keeps the descriptor from being
// closed under it.
struct SerialPort::Use {
    // When the port is closed or closing, fd stays -1 and the operation fails at once. Otherwise
    // the copies let the operation run without holding the mutex.
    explicit Use(SerialPort& port) : port_(port) {
        std::lock_guard guard(port_.mutex_);
        if (port_.fd_ < 0 || port_.closing_) return;
        fd = port_.fd_;
        wakeFd = port_.wakeFd_;
        settings = port_.settings_;
        ++port_.inFlight_;
    }
    // Only a Use that counted itself takes the count back; the last one out wakes a Close that is
    // waiting.
    ~Use() {
        if (fd < 0) return;
        std::lock_guard guard(port_.mutex_);
        if (--port_.inFlight_ == 0) port_.idle_.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    SerialPort& port_;
    int fd = -1;
    int wakeFd = -1;
    SerialSettings settings;
};

SerialPort::~SerialPort() {
    Close();
}

bool SerialPort::Open(const std::string& device, const SerialSettings& settings,
                      std::string& error) {
    if (IsOpen()) {
        error = "порт уже открыт";
        return false;
    }
    // O_NOCTTY keeps the device from becoming the controlling terminal; O_NONBLOCK stays set for
    // every later read and write.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = Errno(device);
        return false;
    }
    // The exclusive flock makes another opener that also uses flock get "busy"; the lock goes away
    // when Close closes the descriptor.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? device + ": порт занят другой программой" : Errno(device);
        ::close(fd);
        return false;
    }
    return Setup(fd, device, settings, error, {});
}

// Owns fd on every path: each failure closes it (when valid) and calls onClose, so the caller
// never closes it.
bool SerialPort::Adopt(int fd, const std::string& name, const SerialSettings& settings,
                       std::string& error, std::function<void()> onClose) {
    if (IsOpen()) {
        error = "порт уже открыт";
        if (fd >= 0) ::close(fd);
        if (onClose) onClose();
        return false;
    }
    if (fd < 0) {
        error = name + ": нет дескриптора";
        if (onClose) onClose();
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Reads and writes wait in poll, not in the system call, so the adopted descriptor must be
    // made non-blocking as well.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = Errno(name);
        ::close(fd);
        if (onClose) onClose();
        return false;
    }
    return Setup(fd, name, settings, error, std::move(onClose));
}

bool SerialPort::Setup(int fd, const std::string& name, const SerialSettings& settings,
                       std::string& error, std::function<void()> onClose) {
    // Closes fd and calls onClose, as Adopt does on its own failures, so a failed Setup leaves
    // nothing open.
    const auto fail = [&](const std::string& why) {
        error = why;
        ::close(fd);
        if (onClose) onClose();
        return false;
    };
    const auto speed = SpeedOf(settings.baudRate);
    if (!speed)
        return fail(name + ": скорость " + std::to_string(settings.baudRate) +
                    " не поддерживается");
    const auto format = LineFormat(settings);
    if (!format) return fail(name + ": формат линии не поддерживается");
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return fail(Errno(name));
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= format->cflag | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_iflag |= format->iflag;
    // With VMIN and VTIME at zero, read returns at once with whatever is waiting; all waiting is
    // done by poll with the timeouts from the settings.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        return fail(Errno(name));
    }
    ::tcflush(fd, TCIOFLUSH);
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) return fail(Errno("eventfd"));

    std::lock_guard guard(mutex_);
    fd_ = fd;
    wakeFd_ = wakeFd;
    name_ = name;
    settings_ = settings;
    onClose_ = std::move(onClose);
    return true;
}

void SerialPort::Close() {
    std::function<void()> onClose;
    {
        std::unique_lock lock(mutex_);
        // This also covers a port that was never opened: fd_ is already negative, so the wait
        // returns at once.
        if (fd_ < 0 || closing_) {
            // Another thread is closing: wait until it has finished, so that after Close the
            // port is closed whoever called.
            idle_.wait(lock, [&] { return fd_ < 0; });
            return;
        }
        closing_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t put = ::write(wakeFd_, &one, sizeof one);
        // The wait releases the mutex, so each Use destructor can take it and count down.
        idle_.wait(lock, [&] { return inFlight_ == 0; });
        ::close(fd_);
        ::close(wakeFd_);
        fd_ = -1;
        wakeFd_ = -1;
        closing_ = false;
        // The callback is moved out and runs after the lock is dropped, so it can call this port's
        // locking methods without deadlock.
        onClose = std::move(onClose_);
        onClose_ = {};
        idle_.notify_all();
    }
    if (onClose) onClose();
}

bool SerialPort::IsOpen() const {
    std::lock_guard guard(mutex_);
    return fd_ >= 0 && !closing_;
}

std::string SerialPort::Name() const {
    std::lock_guard guard(mutex_);
    return name_;
}

int SerialPort::InFlight() const {
    std::lock_guard guard(mutex_);
    return inFlight_;
}

// The total deadline is multiplier times size plus constant: with 2 ms, 100 ms and size 10, it
// falls 120 ms after the start. firstByteWait can only bring the first wait closer. After the
// first byte, each gap may last readInterval, capped by the total.
std::optional<std::size_t> SerialPort::Read(std::uint8_t* buffer, std::size_t size,
                                            std::optional<milliseconds> firstByteWait) {
    Use use(*this);
    if (use.fd < 0) return std::nullopt;
    if (size == 0) return 0;

    const SerialSettings& s = use.settings;
    std::optional<Clock::time_point> total;
    // With no total timeout and no firstByteWait, the first wait has no deadline and blocks until
    // data arrives, Close is called or an error occurs.
    if (s.readTotalMultiplier.count() > 0 || s.readTotalConstant.count() > 0) {
        total =
            Clock::now() + s.readTotalMultiplier * static_cast<long>(size) + s.readTotalConstant;
    }
    std::optional<Clock::time_point> first = total;
    if (firstByteWait) first = Earliest(first, Clock::now() + *firstByteWait);

    std::size_t done = 0;
    while (done < size) {
        // After the first byte, a readInterval of zero ends the read as soon as no more data is
        // waiting.
        const auto deadline = done == 0 ? first : Earliest(total, Clock::now() + s.readInterval);
        switch (WaitFor(use.fd, use.wakeFd, POLLIN, deadline)) {
            case Ready::Timeout:
                return done;
            case Ready::Woken:
                // Close or a failure returns the bytes already read, and nullopt only when none
                // arrived.
                return done > 0 ? std::optional<std::size_t>(done) : std::nullopt;
            case Ready::Failed:
                return done > 0 ? std::optional<std::size_t>(done) : std::nullopt;
            case Ready::Data:
                break;
        }
        const ssize_t got = ::read(use.fd, buffer + done, size - done);
        // EAGAIN after a ready poll just means the bytes were gone; the loop waits again.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return done > 0 ? std::optional<std::size_t>(done) : std::nullopt;
        if (got == 0) return done;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Without writeTotal settings, the deadline is absent and the write waits as long as it takes, or
// until Close.
std::optional<std::size_t> SerialPort::Write(const std::uint8_t* data, std::size_t size) {
    Use use(*this);
    if (use.fd < 0) return std::nullopt;
    const SerialSettings& s = use.settings;
    std::optional<Clock::time_point> deadline;
    if (s.writeTotalMultiplier.count() > 0 || s.writeTotalConstant.count() > 0) {
        deadline =
            Clock::now() + s.writeTotalMultiplier * static_cast<long>(size) + s.writeTotalConstant;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(use.fd, data + done, size - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        // EAGAIN means the output queue is full; the code below then waits for POLLOUT.
        if (put < 0 && errno != EAGAIN) {
            return done > 0 ? std::optional<std::size_t>(done) : std::nullopt;
        }
        switch (WaitFor(use.fd, use.wakeFd, POLLOUT, deadline)) {
            case Ready::Data:
                break;
            case Ready::Timeout:
                // A time-out returns the count written so far, possibly 0, which shows the write
                // was partial.
                return done;
            case Ready::Woken:
            case Ready::Failed:
                return done > 0 ? std::optional<std::size_t>(done) : std::nullopt;
        }
    }
    return done;
}

// Discards both unread input and unsent output.
bool SerialPort::Purge() {
    Use use(*this);
    if (use.fd < 0) return false;
    return ::tcflush(use.fd, TCIOFLUSH) == 0;
}

}  // namespace kv::platform
