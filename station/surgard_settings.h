#pragma once
// Settings of the Sur-Gard output: the serial line or the TCP receiver it talks to, and the waits
// of its channel.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::station {

// Transports of the channel.
inline constexpr std::uint8_t SurGardTransportCom = 0;
inline constexpr std::uint8_t SurGardTransportTcp = 1;

// Port names and host names are kept to this many bytes.
inline constexpr std::size_t SurGardMaxTextLength = 127;

struct SurGardComSettings {
    std::string portName = "COM1";
    std::int32_t baudRate = 9600;
    std::int32_t dataBits = 8;
    std::int32_t parity = 0;       // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::int32_t stopBits = 0;     // 0 one, 1 one and a half, 2 two
    std::int32_t flowControl = 0;  // 0 none, 1 XON/XOFF, 2 RTS/CTS
};

// Port names compare without regard to letter case, the numbers exactly.
bool SameComSettings(const SurGardComSettings& a, const SurGardComSettings& b);

struct SurGardTcpSettings {
    std::string host = "127.0.0.1";
    std::uint16_t port = 1026;
};

inline bool SameTcpSettings(const SurGardTcpSettings& a, const SurGardTcpSettings& b) {
    return a.host == b.host && a.port == b.port;
}

// `text` cut to SurGardMaxTextLength bytes, never in the middle of a UTF-8 character.
std::string CutSurGardText(std::string_view text);

struct SurGardTiming {
    // Pause between two connection attempts within one connect time limit.
    std::chrono::milliseconds connectRetryPause{10};
    // Waits on a socket or port are cut into slices this long; between two the channel looks
    // whether it is still wanted, so a disconnect or shutdown never waits for a whole time-out.
    std::chrono::milliseconds waitSlice{50};
};

inline constexpr std::uint16_t SurGardDefaultTimeoutMs = 3000;

}  // namespace kv::station
