#pragma once
// The station's serial port as the protocol uses it: purge, a read of up to 128 bytes that waits
// only briefly for its first byte, and a write.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/serial_port.h"

namespace kv::station {

class StationPortIo {
public:
    virtual ~StationPortIo() = default;
    // The count read (0: nothing came within `firstByteWait`), or nullopt when the port is
    // closed or failed.
    virtual std::optional<std::size_t> Read(std::uint8_t* buffer, std::size_t size,
                                            std::chrono::milliseconds firstByteWait) = 0;
    // True when every byte went out.
    virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
    virtual void Purge() = 0;
};

// The main window's station port. Opened, closed and reopened by the window while the station
// thread uses it; a closed port reads as nothing.
class SerialStationPort final : public StationPortIo {
public:
    explicit SerialStationPort(platform::SerialPort& port) : port_(port) {}

    std::optional<std::size_t> Read(std::uint8_t* buffer, std::size_t size,
                                    std::chrono::milliseconds firstByteWait) override {
        return port_.Read(buffer, size, firstByteWait);
    }
    bool Write(const std::uint8_t* data, std::size_t size) override {
        const std::optional<std::size_t> written = port_.Write(data, size);
        return written && *written == size;
    }
    void Purge() override { port_.Purge(); }

private:
    platform::SerialPort& port_;
};

// No port at all (the installer edition, fuzzing): reads nothing, writes nowhere.
class NoStationPort final : public StationPortIo {
public:
    std::optional<std::size_t> Read(std::uint8_t*, std::size_t,
                                    std::chrono::milliseconds) override {
        return std::nullopt;
    }
    bool Write(const std::uint8_t*, std::size_t) override { return false; }
    void Purge() override {}
};

}  // namespace kv::station
