#pragma once
// A serial port: termios raw 8N1, reads and writes with poll-based time-outs, purge, exclusive
// use. One thread may read while another writes; a close from any thread wakes what is in flight,
// waits for it to return, and only then releases the descriptor. Every call is safe on a closed
// port: it fails (or does nothing) instead of touching a stale descriptor.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kv::platform {

struct SerialSettings {
    int baudRate = 19200;
    // Line format; the defaults are 8N1 without flow control.
    int dataBits = 8;   // 5 to 8
    char parity = 'N';  // 'N' none, 'O' odd, 'E' even, 'M' mark, 'S' space
    int stopBits = 1;   // 1 or 2
    enum class Flow { None, XonXoff, RtsCts } flow = Flow::None;
    // Once a byte has come, the read ends when the line stays quiet this long.
    std::chrono::milliseconds readInterval{10};
    // Longest whole read: multiplier per byte asked for plus constant; both 0: no limit.
    std::chrono::milliseconds readTotalMultiplier{0};
    std::chrono::milliseconds readTotalConstant{0};
    // Longest whole write: multiplier per byte plus constant; both 0: no limit.
    std::chrono::milliseconds writeTotalMultiplier{100};
    std::chrono::milliseconds writeTotalConstant{1000};
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens a device by path for exclusive use (flock) and sets it up. False with `error` set
    // when the device is missing, is not a terminal, is busy, or refuses the settings.
    bool Open(const std::string& device, const SerialSettings& settings, std::string& error);
    // Takes over an open terminal descriptor (it is closed on failure too). `onClose` runs once
    // after the descriptor has been closed, so its owner knows the end is free again.
    bool Adopt(int fd, const std::string& name, const SerialSettings& settings, std::string& error,
               std::function<void()> onClose = {});
    void Close();

    bool IsOpen() const;
    std::string Name() const;

    // Reads up to `size` bytes: waits for the first byte (at most `firstByteWait` when given, and
    // within the total limit of the settings), then goes on while bytes keep coming within the
    // interval. Returns the count read (0: none came), or nullopt when the port is closed, being
    // closed, or failed.
    std::optional<std::size_t> Read(std::uint8_t* buffer, std::size_t size,
                                    std::optional<std::chrono::milliseconds> firstByteWait = {});
    // Writes within the total write limit. Returns the count written (less than `size` when the
    // limit passed), or nullopt when the port is closed or failed before anything was written.
    std::optional<std::size_t> Write(const std::uint8_t* data, std::size_t size);
    // Drops what waits in both directions.
    bool Purge();

    // Reads and writes in flight, for tests that need to catch one.
    int InFlight() const;

private:
    struct Use;  // one read or write in flight; holds the descriptor alive
    bool Setup(int fd, const std::string& name, const SerialSettings& settings, std::string& error,
               std::function<void()> onClose);

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int fd_ = -1;
    int wakeFd_ = -1;  // eventfd: a close wakes every poll in flight
    bool closing_ = false;
    int inFlight_ = 0;
    std::string name_;
    SerialSettings settings_;
    std::function<void()> onClose_;
};

}  // namespace kv::platform
