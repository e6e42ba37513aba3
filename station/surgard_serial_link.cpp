/*
 * Opens a serial port for the receiver and reads or writes it. SurGardSerialSettings turns the
 * stored codes into port settings, and SurGardPortName turns the name into the one the port is
 * opened with. Any read or write failure sets dead_, and Connected then reports false. ReadByte
 * waits one slice at a time and checks waits_.wanted before each slice, so a shutdown ends the
 * wait within about one slice.
 */
#include "station/surgard_serial_link.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kv::station {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Pairs the errno value with its system text.
SurGardIoError SystemError(int code) {
    return {code, std::strerror(code)};
}

}  // namespace

// Example: dataBits 9 becomes 8, parity 2 becomes 'E' and parity 7 becomes 'N'.
platform::SerialSettings SurGardSerialSettings(const SurGardComSettings& settings) {
    platform::SerialSettings port;
    port.baudRate = settings.baudRate;
    port.dataBits = settings.dataBits >= 5 && settings.dataBits <= 8 ? settings.dataBits : 8;
    static constexpr char Parities[] = {'N', 'O', 'E', 'M', 'S'};
    port.parity = settings.parity >= 0 && settings.parity <= 4 ? Parities[settings.parity] : 'N';
    // Termios has no one and a half stop bits; two is the nearest a receiver still reads.
    port.stopBits = settings.stopBits == 1 || settings.stopBits == 2 ? 2 : 1;
    // Codes 1 and 2 choose a flow control; every other value, including negative ones, means none.
    switch (settings.flowControl) {
        case 1:
            port.flow = platform::SerialSettings::Flow::XonXoff;
            break;
        case 2:
            port.flow = platform::SerialSettings::Flow::RtsCts;
            break;
        default:
            port.flow = platform::SerialSettings::Flow::None;
            break;
    }
    return port;
}

// Examples: "com3" becomes "COM3", "/dev/ttyUSB0" stays as it is, and an empty name stays empty.
std::string SurGardPortName(const std::string& name) {
    if (!name.empty() && name.front() == '/') return name;
    std::string upper = name;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

bool SurGardSerialLink::Open(platform::VirtualPairs& pairs, const SurGardComSettings& settings,
                             SurGardIoError& error) {
    // errno is cleared first so that a value left by an earlier call is not reported for this
    // open.
    errno = 0;
    std::string why;
    if (platform::OpenStationPort(port_, pairs, SurGardPortName(settings.portName),
                                  SurGardSerialSettings(settings), why)) {
        return true;
    }
    // The reason text says more than the code; a refusal without a system error still counts
    // as one.
    error = {errno != 0 ? errno : ENODEV, why};
    return false;
}

// Reads with a zero wait in chunks of 64 bytes until a read returns 0. A failed read marks the
// link dead.
bool SurGardSerialLink::DiscardInput() {
    std::uint8_t buffer[64];
    for (;;) {
        const auto got = port_.Read(buffer, sizeof buffer, milliseconds(0));
        if (!got) {
            dead_ = true;
            return false;
        }
        if (*got == 0) return true;
    }
}

// A failed write marks the link dead and reports EIO. A short write reports ETIMEDOUT but leaves
// the link usable for the next line.
bool SurGardSerialLink::WriteAll(std::string_view bytes, milliseconds, SurGardIoError& error) {
    // The port's own write limit bounds the write.
    const auto put = port_.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (!put) {
        error = SystemError(EIO);
        dead_ = true;
        return false;
    }
    if (*put < bytes.size()) {
        error = SystemError(ETIMEDOUT);
        return false;
    }
    return true;
}

// Example with wait 120 ms and slice 50: the reads wait 50, 50 and 20 ms. Because left is rounded
// up, one last zero-wait look follows before ETIMEDOUT.
std::optional<std::uint8_t> SurGardSerialLink::ReadByte(milliseconds wait, SurGardIoError& error) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        if (!waits_.wanted()) {
            error = {};
            return std::nullopt;
        }
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        // Even a wait of 0 looks once.
        std::uint8_t byte = 0;
        const auto got = port_.Read(&byte, 1, std::clamp(left, milliseconds(0), waits_.slice));
        if (!got) {
            error = SystemError(EIO);
            dead_ = true;
            return std::nullopt;
        }
        if (*got == 1) return byte;
        // Tested after the read, so even a zero or expired wait reads once.
        if (left.count() <= 0) {
            error = SystemError(ETIMEDOUT);
            return std::nullopt;
        }
    }
}

}  // namespace kv::station
