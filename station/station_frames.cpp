/*
 * Builds the fixed frames the server sends on the station link and checks received ones. Head
 * writes the marker, length and type into a zeroed frame, each builder fills the body, and PutCrc
 * runs last, after every body byte is set.
 */
#include "station/station_frames.h"

namespace kv::station {

namespace {

// Unwritten bytes stay zero. A length L covers bytes 0..L, with the CRC at L+1, so StationIdle's
// 0x04 gives a six-byte frame.
Frame Head(std::uint8_t length, std::uint8_t type) {
    Frame frame{};
    frame[0] = MarkerStation;
    frame[1] = length;
    frame[2] = type;
    return frame;
}

}  // namespace

Frame SurGardPoll() {
    return StationIdle(0x01);
}

Frame StationIdle(std::uint8_t address) {
    Frame frame = Head(0x04, StationTypeLink);
    frame[3] = address;
    frame[4] = 0x00;
    PutCrc(frame);
    return frame;
}

Frame StationCommandAck(std::uint8_t address, std::uint8_t seq) {
    Frame frame = Head(0x05, StationTypeLink);
    frame[3] = address;
    frame[4] = 0x00;
    frame[5] = seq;
    PutCrc(frame);
    return frame;
}

Frame StationDeviceEvent(const std::uint8_t* number, std::uint8_t seq, std::uint8_t code) {
    Frame frame = Head(0x08, StationTypeDevice);
    frame[3] = number[0];
    frame[4] = number[1];
    frame[5] = number[2];
    frame[6] = 0x00;
    frame[7] = seq;
    frame[8] = code;
    PutCrc(frame);
    return frame;
}

Frame StationInternet(std::uint8_t address, std::uint8_t seq, std::uint8_t state) {
    Frame frame = Head(0x08, StationTypeLink);
    frame[3] = address;
    frame[4] = 0x00;
    frame[5] = seq;
    frame[6] = EvtInternetState;
    frame[7] = state;
    frame[8] = 0x00;
    PutCrc(frame);
    return frame;
}

bool StationFrameValid(const Frame& frame, std::size_t available) {
    if (frame[0] != MarkerStation) return false;
    // A length byte of 0x08 needs 10 bytes. A length beyond the bytes read or beyond FrameSize is
    // refused before the CRC is checked.
    const std::size_t size = static_cast<std::size_t>(frame[1]) + 2;
    if (size > available || size > FrameSize) return false;
    return FrameCrcOk(frame);
}

}  // namespace kv::station
