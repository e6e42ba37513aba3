#pragma once
// One open connection of the Sur-Gard channel to its receiver: a serial port or a TCP socket.
// Only the channel thread opens, uses and closes a link; Connected() may be asked from any thread.
// Every wait is cut into slices, and between two the link asks `wanted`: once the channel is no
// longer wanted, the wait ends at once with error code 0 (nothing to report).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::station {

struct SurGardIoError {
    int code = 0;  // 0: no error worth reporting (abandoned, or a clean close by the peer)
    std::string text;
};

struct SurGardLinkWaits {
    std::chrono::milliseconds slice{50};
    std::function<bool()> wanted = [] { return true; };
};

class SurGardLink {
public:
    virtual ~SurGardLink() = default;

    virtual std::uint8_t Transport() const = 0;
    virtual bool Connected() const = 0;
    // Throws away answer bytes that already wait, so that an answer to an earlier line is never
    // taken for the answer to the next. False when the link turned out to be dead.
    virtual bool DiscardInput() = 0;
    // True when every byte went out within `limit`.
    virtual bool WriteAll(std::string_view bytes, std::chrono::milliseconds limit,
                          SurGardIoError& error) = 0;
    // One byte within `wait`; nullopt when none came.
    virtual std::optional<std::uint8_t> ReadByte(std::chrono::milliseconds wait,
                                                 SurGardIoError& error) = 0;
};

}  // namespace kv::station
