/*
 * Builds service request frames and checks answers. ServiceFrame lays out marker, L, tag, command
 * and data, then writes the CRC at [L+1]. The answer checks build on each other: the header test,
 * then the header plus the CRC, then that plus the command.
 */
#include "service/service_frame.h"

#include <algorithm>

namespace kv::service {

Frame ServiceFrame(std::uint8_t marker, std::uint8_t command, std::span<const std::uint8_t> data) {
    const std::size_t room = marker == MarkerService ? MaxCipherData : MaxPlainData;
    const std::size_t size = std::min(data.size(), room);
    Frame frame{};
    frame[0] = marker;
    // L counts everything after the length byte up to the data's end. For example, 2 data bytes
    // give L 5, the CRC sits at index 6, and the frame occupies 7 bytes.
    frame[1] = static_cast<std::uint8_t>(size + 3);
    frame[2] = ServiceTag;
    frame[3] = command;
    std::copy_n(data.begin(), size, frame.begin() + 4);
    frame[frame[1] + 1] = Crc8Send(frame);
    return frame;
}

std::size_t PlainSize(const Frame& frame) {
    return std::size_t{frame[1]} + 2;
}

std::uint8_t Crc8Send(const Frame& frame) {
    if (frame[1] == 0xFF) return 0;
    return Crc8(frame);
}

std::uint8_t Crc8Frame(const Frame& frame) {
    return Crc8(frame);
}

bool ServiceCrcOk(const Frame& frame) {
    const std::uint8_t length = frame[1];
    // L is bounded first, so reading [L+1] stays inside the buffer.
    return length <= MaxPlainLength && Crc8Frame(frame) == frame[length + 1];
}

bool AnswerHeaderIs(const Frame& reply, std::uint8_t marker, std::uint8_t command) {
    return reply[0] == marker && reply[2] == ServiceTag && reply[3] == command;
}

bool WellFormedAnswer(const Frame& reply, std::uint8_t marker) {
    return reply[0] == marker && reply[2] == ServiceTag && ServiceCrcOk(reply);
}

bool GoodServiceAnswer(const Frame& reply, std::uint8_t marker, std::uint8_t command) {
    return WellFormedAnswer(reply, marker) && reply[3] == command;
}

}  // namespace kv::service
