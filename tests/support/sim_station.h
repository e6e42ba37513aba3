#pragma once
// A simulated monitoring-station program on the partner end of the station's serial pair. It
// opens the partner (the link "CNCA0" in the server's folder, or any terminal path), sets the
// line up raw 8N1 at 19200, and speaks the station frames with its own copy of their format and
// of the CRC-8, so that it checks the server instead of agreeing with it.
//
// Sending returns at once. A reader thread drains the line all the time, as a station program
// does, so the server's purge before each write never throws away an answer that has already
// arrived; ReadFrame takes the next frame from what was drained and checks it. One thread at a
// time drives a station.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

using StationBytes = std::vector<std::uint8_t>;

// Station frames: FE, length L (the bytes after it, CRC included), type, body, CRC-8 over
// bytes 0..L at L+1; at most 128 bytes.
namespace station_format {

inline constexpr std::uint8_t Marker = 0xFE;
inline constexpr std::size_t MaxFrame = 128;

// Dallas/Maxim 1-Wire CRC-8: reflected polynomial 0x8C, initial value 0.
std::uint8_t Crc8(const std::uint8_t* data, std::size_t size);
// FE L type body CRC.
StationBytes Build(std::uint8_t type, const StationBytes& body);
// The bytes with the CRC-8 of all of them appended.
StationBytes WithCrc(StationBytes bytes);
// FE 04 01 A 00 CRC.
StationBytes Poll(std::uint8_t address);
// FE 05 01 A x seq CRC.
StationBytes Ack(std::uint8_t address, std::uint8_t seq, std::uint8_t x = 0x00);

}  // namespace station_format

// A frame read from the line, or why there was none.
struct StationRead {
    StationBytes bytes;  // the frame, or the bytes that failed a check
    std::string why;     // empty when a whole frame with a good marker, length and CRC came

    bool Ok() const { return why.empty(); }
};

// Faults the station commits on its next frame.
struct StationFault {
    bool wrongCrc = false;       // the CRC byte is inverted
    std::size_t truncateTo = 0;  // only this many bytes of the frame go out (0: all)
    StationBytes garbageBefore;  // bytes written before the frame, in the same write
    StationBytes garbageAfter;   // bytes written after it, in the same write
};

class SimStation {
public:
    // Opens the terminal at `path`; throws std::runtime_error when it cannot.
    explicit SimStation(const std::filesystem::path& path);
    ~SimStation();
    SimStation(const SimStation&) = delete;
    SimStation& operator=(const SimStation&) = delete;

    // Writes the bytes in one write; false when the line refused them.
    bool SendRaw(const StationBytes& bytes);
    // Several frames in one write, so that the server reads them together.
    bool SendTogether(std::initializer_list<StationBytes> frames);
    // A frame, with the fault of MisbehaveNext applied once.
    bool SendFrame(const StationBytes& frame);

    bool Poll(std::uint8_t address) { return SendFrame(station_format::Poll(address)); }
    bool Ack(std::uint8_t address, std::uint8_t seq) {
        return SendFrame(station_format::Ack(address, seq));
    }
    // FE L type bytes... CRC.
    bool Command(std::uint8_t type, const StationBytes& bytes) {
        return SendFrame(station_format::Build(type, bytes));
    }
    // Bytes that are no frame at all.
    bool Garbage(const StationBytes& bytes) { return SendRaw(bytes); }

    void MisbehaveNext(const StationFault& fault) { fault_ = fault; }

    // The next frame within the time-out. A frame is split off by its marker and length and
    // checked here; bytes that do not make a frame are returned with the reason.
    StationRead ReadFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits `duration` and returns what was written meanwhile (with anything still unread):
    // empty when the server stayed silent.
    StationBytes ExpectSilence(std::chrono::milliseconds duration);
    // Forgets what was drained and not read yet.
    void Discard();

private:
    void Drain(std::stop_token stop);

    int fd_ = -1;
    StationFault fault_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    StationBytes received_;
    std::string readError_;
    std::jthread reader_;
};

}  // namespace kv::test
