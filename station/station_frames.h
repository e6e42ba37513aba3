#pragma once
// Frames of the station link: FE, length L, type, body, CRC-8 over [0..L] at [L+1]; every frame
// fits in 128 bytes. The station polls an address, the server answers with one thing to report
// or an idle answer, and the station acknowledges every event.

#include <cstdint>

#include "core/frame.h"

namespace kv::station {

// Event codes the server makes itself.
inline constexpr std::uint8_t EvtPayOn = 0x07;
inline constexpr std::uint8_t EvtPayOff = 0x08;
inline constexpr std::uint8_t EvtSubstitutionCode = 0x10;
inline constexpr std::uint8_t EvtLinkLost = 0x16;
inline constexpr std::uint8_t EvtLinkRestored = 0x17;
inline constexpr std::uint8_t EvtServiceOpened = 0x2E;
inline constexpr std::uint8_t EvtServiceClosed = 0x2F;
inline constexpr std::uint8_t EvtInternetState = 0x33;

// Internet states of EvtInternetState.
inline constexpr std::uint8_t InternetPresent = 1;
inline constexpr std::uint8_t InternetAbsent = 2;

// Device commands of the station the server answers itself.
inline constexpr std::uint8_t CmdStationQueryPay = 0x65;
inline constexpr std::uint8_t CmdStationPayOn = 0x68;
inline constexpr std::uint8_t CmdStationPayOff = 0x69;

// Frame types.
inline constexpr std::uint8_t StationTypeLink = 0x01;    // poll, idle, ack, Internet state
inline constexpr std::uint8_t StationTypeDevice = 0x03;  // device event or command

// With this option a panic-button code reaches the station as the code of an alarm.
inline constexpr std::uint8_t CodePanic = 0x09;
inline constexpr std::uint8_t CodeAlarm = 0x01;

// GSM requests the pay commands pass on to the panel.
inline constexpr std::uint8_t GsmKindPayOff = 5;
inline constexpr std::uint8_t GsmKindPayOn = 6;

// The poll the server makes itself while the Sur-Gard output runs: FE 04 01 01 00 CRC.
Frame SurGardPoll();

// FE 04 01 A 00 CRC: nothing to report for address A.
Frame StationIdle(std::uint8_t address);
// FE 05 01 A 00 s CRC: a station command was received.
Frame StationCommandAck(std::uint8_t address, std::uint8_t seq);
// FE 08 03 N1 N2 N3 00 seq code CRC: an event the server makes for a device.
Frame StationDeviceEvent(const std::uint8_t* number, std::uint8_t seq, std::uint8_t code);
// FE 08 01 A 00 seq 33 st 00 CRC: the Internet state changed.
Frame StationInternet(std::uint8_t address, std::uint8_t seq, std::uint8_t state);

// Marker, length within `available` bytes (and 128), and CRC.
bool StationFrameValid(const Frame& frame, std::size_t available);

}  // namespace kv::station
