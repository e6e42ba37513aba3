#pragma once
// Traffic lines: hex dumps of the frames sent and received on the UDP and serial links, and the
// traffic filter that limits the UDP trace to one panel.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/frame.h"
#include "core/link_log.h"
#include "core/udp_ring.h"

namespace kv {

// Limits the UDP trace to one panel. The main window writes the selection (bytes 0..5 of the
// record); the trace learns the panel's current address from the frames that carry its number.
class TraceFilter {
public:
    std::atomic<std::uint8_t> on{0};
    std::atomic<std::uint8_t> slotHigh{0};
    std::atomic<std::uint8_t> slotLow{0};
    std::array<std::atomic<std::uint8_t>, 3> number{};

    // True when the frame may be traced; learns the sender's address where the rules say so.
    bool Passes(const Frame& frame, std::string_view ip, std::uint16_t port, bool enciphered);

    std::string LearnedIp() const;
    std::uint16_t LearnedPort() const;

private:
    bool AddressMatches(std::string_view ip, std::uint16_t port) const;
    bool NumberAt(const Frame& frame, int offset) const;
    void Learn(std::string_view ip, std::uint16_t port);

    mutable std::mutex learnedMutex_;
    std::string learnedIp_;
    std::uint16_t learnedPort_ = 0;
};

// The hex dump of a frame: L+2 bytes (L rounded up to a multiple of 4 when `rounded`), at most
// 128, each as two upper-case digits and a blank.
std::string DumpFrame(const Frame& frame, bool rounded);

class FrameTrace {
public:
    explicit FrameTrace(LinkLog& log) : log_(log) {}

    // A UDP frame, sent or received, in its enciphered or plain form; passes the filter.
    void TraceEthernFrame(const Frame& frame, std::string_view ip, std::uint16_t port, bool sent,
                          bool enciphered, bool rounded);
    void TraceEthernFrame(const UdpEntry& entry, bool sent, bool enciphered, bool rounded) {
        TraceEthernFrame(entry.data, entry.PeerIp(), entry.peerPort, sent, enciphered, rounded);
    }
    // The same without the filter (the station side).
    void TraceEthernFrame2(const Frame& frame, std::string_view ip, std::uint16_t port, bool sent,
                           bool enciphered, bool rounded);
    // A frame of the station serial link.
    void TraceComFrame(const Frame& frame, bool received);

    TraceFilter filter;

private:
    bool EthernWanted(bool enciphered) const;
    void EmitEthern(const Frame& frame, std::string_view ip, std::uint16_t port, bool sent,
                    bool rounded);

    LinkLog& log_;
};

}  // namespace kv
