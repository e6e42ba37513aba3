#pragma once
// Requests the server sends a panel's GSM side (channel in use, signal level, balance of each
// SIM card, switching off for non-payment and on again), and the log lines of their answers.
// A request is built as a station device command and handed to the station thread, which
// forwards it to the panel like a command of the station's own. The caller holds Lock.

#include <cstdint>
#include <string>

#include "core/com_inject.h"
#include "core/device_table.h"
#include "core/frame.h"
#include "core/link_log.h"
#include "core/link_options.h"

namespace kv {

// Kinds of request: 0 channel type, 1/2 signal level of SIM 1/2, 3/4 balance of SIM 1/2,
// 5 switch off for non-payment, 6 switch on again.
inline constexpr std::uint8_t GsmKindChannelType = 0;
inline constexpr std::uint8_t GsmKindSignalSim1 = 1;
inline constexpr std::uint8_t GsmKindSignalSim2 = 2;
inline constexpr std::uint8_t GsmKindBalanceSim1 = 3;
inline constexpr std::uint8_t GsmKindBalanceSim2 = 4;
inline constexpr std::uint8_t GsmKindPayOff = 5;
inline constexpr std::uint8_t GsmKindPayOn = 6;

// Command codes of the requests and of their answers.
inline constexpr std::uint8_t CmdGsmChannelType = 0x80;
inline constexpr std::uint8_t CmdGsmSignal = 0x7F;
inline constexpr std::uint8_t CmdGsmBalance = 0x7E;
inline constexpr std::uint8_t CmdGsmPaySwitch = 0x7D;
inline constexpr std::uint8_t GsmAnswerBalanceLow = 0x32;
inline constexpr std::uint8_t GsmAnswerBalance = 0x44;
inline constexpr std::uint8_t GsmAnswerSignal = 0x45;
inline constexpr std::uint8_t GsmAnswerChannel = 0x46;

// Moves a request's sequence byte away from the device's last event sequence: the panel answers
// with the request's sequence, and an event that repeats C_EventSeq never reaches the station.
inline void NextRequestSeq(TableAccess& table, std::uint16_t slot, std::uint8_t& seq) {
    const std::uint8_t last = table[slot].C_EventSeq;
    if (seq == last) seq = static_cast<std::uint8_t>(last + 2);
}

class GsmRequests {
public:
    explicit GsmRequests(ComInjectQueue& inject) : inject_(inject) {}

    // Builds the request of `kind` for the device in `slot` and queues it for the station
    // thread. False (nothing queued) for a kind above 6, a slot outside the table, or a full
    // queue.
    bool BuildGsmRequest(TableAccess& table, std::uint16_t slot, std::uint8_t kind);

    // The running sequence byte of the requests, shared by all devices (read under Lock).
    std::uint8_t GsmSeqCounter() const { return GsmSeqCounter_; }

private:
    ComInjectQueue& inject_;
    std::uint8_t GsmSeqCounter_ = 0;  // under Lock
};

// The log text of a GSM answer, without the time; empty when the frame is no GSM answer worth
// a line (no request made for the device, a bad CRC, another code or a wrong length).
std::string DescribeGsmReplyText(const DeviceRecord& record, const Frame& frame);

// Logs a GSM answer and tells whether it is consumed (acknowledged to the panel but not queued
// for the station): balance frames while `BalanceGsmOff` is set, and a balance query still
// running.
bool DescribeGsmReply(LinkLog& log, const LinkOptions& options, TableAccess& table,
                      std::uint16_t slot, const Frame& frame);

}  // namespace kv
