/*
 * Decides which UDP frames reach the traffic trace and formats them as lines. While the filter is
 * on, frames that carry the selected panel's number pass and make their sender the learned
 * address. Enciphered registrations are the only enciphered frames that do this. Frames that carry
 * no number are then admitted only from that learned address. FrameTrace checks the output
 * switches, drops one frame kind, and applies the filter. It then builds the time, direction,
 * address, port and hex dump, and hands the line to the notifier. The learned address is read and
 * written only under learnedMutex_.
 */
#include "core/frame_trace.h"

#include <algorithm>

namespace kv {

namespace {

// A registration is a plain-marker service frame whose code byte is 0x07 or 0x87.
bool IsRegistration(const Frame& frame) {
    return frame[0] == MarkerPlain && frame[2] == ServiceTag &&
           (frame[3] == 0x07 || frame[3] == 0x87);
}

bool CarriesNumber(std::uint8_t marker) {
    return marker == MarkerService || marker == MarkerLink || marker == MarkerPlain ||
           marker == MarkerStation;
}

}  // namespace

// Compares with the address most recently learned.
bool TraceFilter::AddressMatches(std::string_view ip, std::uint16_t port) const {
    std::lock_guard guard(learnedMutex_);
    return ip == learnedIp_ && port == learnedPort_;
}

// The three number bytes are loaded one at a time, not as one snapshot. Service frames hold the
// number at offset 4, other frames at offset 3.
bool TraceFilter::NumberAt(const Frame& frame, int offset) const {
    return frame[offset] == number[0].load() && frame[offset + 1] == number[1].load() &&
           frame[offset + 2] == number[2].load();
}

void TraceFilter::Learn(std::string_view ip, std::uint16_t port) {
    std::lock_guard guard(learnedMutex_);
    // Keeps at most 16 characters of the address.
    learnedIp_.assign(ip.substr(0, 16));
    learnedPort_ = port;
}

std::string TraceFilter::LearnedIp() const {
    std::lock_guard guard(learnedMutex_);
    return learnedIp_;
}

std::uint16_t TraceFilter::LearnedPort() const {
    std::lock_guard guard(learnedMutex_);
    return learnedPort_;
}

bool TraceFilter::Passes(const Frame& frame, std::string_view ip, std::uint16_t port,
                         bool enciphered) {
    // With the filter off every frame passes and nothing is learned.
    if (on.load() == 0) return true;
    const std::uint8_t marker = frame[0];

    if (enciphered) {
        if (marker == MarkerService) return AddressMatches(ip, port);
        // Enciphered link frames are matched by the slot bytes at [2] and [3], or by the learned
        // address.
        if (marker == MarkerLink) {
            return (frame[2] == slotHigh.load() && frame[3] == slotLow.load()) ||
                   AddressMatches(ip, port);
        }
        // A registration passes only with the selected number and moves the learned address to its
        // sender.
        if (IsRegistration(frame)) {
            if (!NumberAt(frame, 4)) return false;
            Learn(ip, port);
            return true;
        }
        if (marker == MarkerPlain && frame[2] == ServiceTag) return AddressMatches(ip, port);
        // Any other enciphered frame passes unfiltered.
        return true;
    }

    // Frames with no number-bearing marker pass without being learned from.
    if (!CarriesNumber(marker)) return true;
    bool passes;
    // Service code 0x04 is matched by address alone, so passing only relearns the same address.
    if (frame[2] == ServiceTag && frame[3] == 0x04) {
        passes = AddressMatches(ip, port);
    } else if (frame[2] == ServiceTag) {
        passes = NumberAt(frame, 4);
    } else {
        passes = NumberAt(frame, 3);
    }
    // Every passing plain frame that carries the number moves the learned address to its sender.
    if (passes) Learn(ip, port);
    return passes;
}

std::string DumpFrame(const Frame& frame, bool rounded) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::size_t length = frame[1];
    // Example: L = 5 rounds to 8, giving 10 bytes. L = 126 rounds to 128, and 130 is cut to 128.
    if (rounded) length = (length + 3) / 4 * 4;
    const std::size_t count = std::min(length + 2, FrameSize);
    std::string dump;
    dump.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        // High nibble first, then low nibble.
        dump += Digits[frame[i] >> 4];
        dump += Digits[frame[i] & 0x0F];
        dump += ' ';
    }
    return dump;
}

bool FrameTrace::EthernWanted(bool enciphered) const {
    const LinkOptions& options = log_.options();
    // The trace needs both OutEthern and TrafficOn. Enciphered frames also need OutCryptTlg.
    if (!options.OutEthern.load(std::memory_order_relaxed)) return false;
    if (!options.TrafficOn.load(std::memory_order_relaxed)) return false;
    return !enciphered || options.OutCryptTlg.load(std::memory_order_relaxed);
}

void FrameTrace::EmitEthern(const Frame& frame, std::string_view ip, std::uint16_t port, bool sent,
                            bool rounded) {
    std::string line = log_.TimeToStrHms();
    line += sent ? "(E)W" : "(E)R";
    line += ip;
    line += "[" + std::to_string(port) + "]:";
    line += DumpFrame(frame, rounded);
    log_.notifier().TrafficLine(line);
}

void FrameTrace::TraceEthernFrame(const Frame& frame, std::string_view ip, std::uint16_t port,
                                  bool sent, bool enciphered, bool rounded) {
    if (!EthernWanted(enciphered)) return;
    // Frames with marker 0xEE and 0xAA at [2] are dropped before the filter, so they neither pass
    // nor teach an address.
    if (frame[0] == 0xEE && frame[2] == 0xAA) return;
    if (!filter.Passes(frame, ip, port, enciphered)) return;
    EmitEthern(frame, ip, port, sent, rounded);
}

void FrameTrace::TraceEthernFrame2(const Frame& frame, std::string_view ip, std::uint16_t port,
                                   bool sent, bool enciphered, bool rounded) {
    if (!EthernWanted(enciphered)) return;
    EmitEthern(frame, ip, port, sent, rounded);
}

void FrameTrace::TraceComFrame(const Frame& frame, bool received) {
    const LinkOptions& options = log_.options();
    if (!options.OutCom.load(std::memory_order_relaxed)) return;
    if (!options.TrafficOn.load(std::memory_order_relaxed)) return;
    // With COMpust set, frames whose length byte is 4 are left out.
    if (options.COMpust.load(std::memory_order_relaxed) && frame[1] == 4) return;
    std::string line = log_.TimeToStrHms();
    line += received ? "(COM)R:" : "(COM)W:";
    line += DumpFrame(frame, false);
    log_.notifier().TrafficLine(line);
}

}  // namespace kv
