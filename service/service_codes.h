#pragma once
// The command codes of the service exchange with a panel: byte 3 of every service frame, in
// both directions. One table for the whole program, so that a code means the same everywhere.

#include <cstdint>

#include "core/link_frames.h"

namespace kv::service {

// A panel refuses a request by answering its code with this bit set.
inline constexpr std::uint8_t RefusalBit = 0x80;

// Test window: EF 03 55 00, never answered.
inline constexpr std::uint8_t CmdTestAck = 0x00;
// User name and password check: 0x01/0x02 accepted, 0x81/0x82 refused.
inline constexpr std::uint8_t CmdCheckUser = 0x01;
inline constexpr std::uint8_t CmdCheckPassword = 0x02;
// 0x04 enciphered with a name sets the user name; plain without data it reads the ident, which
// comes back enciphered.
inline constexpr std::uint8_t CmdSetUser = 0x04;
inline constexpr std::uint8_t CmdReadIdent = 0x04;
inline constexpr std::uint8_t CmdSetPassword = 0x05;
inline constexpr std::uint8_t CmdWriteIdent = 0x06;
// Registration request from the panel; 0x87 is its repeated form.
inline constexpr std::uint8_t CmdRegister = 0x07;
inline constexpr std::uint8_t CmdRegisterAgain = 0x87;
// Link frames (keep-alive, the server's event acknowledgement, time request).
using kv::CmdEventAck;
using kv::CmdGetTime;
using kv::CmdKeepAlive;
inline constexpr std::uint8_t CmdEnableWeb = 0x0A;
// Network settings: read; write (0x8C writes the MAC too, and is also the refusal of 0x0C).
inline constexpr std::uint8_t CmdReadNetConfig = 0x0B;
inline constexpr std::uint8_t CmdWriteNetConfig = 0x0C;
inline constexpr std::uint8_t CmdWriteNetConfigWithMac = 0x8C;
// Network chip to its loader (not answered).
inline constexpr std::uint8_t CmdEnterLoader = 0x11;
// Clear the program (0x13: after the loader command); 0x13 also answers each HEX packet.
inline constexpr std::uint8_t CmdClearProgram = 0x12;
inline constexpr std::uint8_t CmdClearProgramAfterLoader = 0x13;
inline constexpr std::uint8_t CmdReadVersions = 0x15;
inline constexpr std::uint8_t CmdReadNtpConfig = 0x24;
inline constexpr std::uint8_t CmdWriteNtpConfig = 0x25;
// Channel test (sub-code 01) and reset of the network chip (sub-code 05).
inline constexpr std::uint8_t CmdTest = 0x64;
// Sent three times, never answered.
inline constexpr std::uint8_t CmdReset = 0xAA;
// Route probe from the panel, echoed as it came.
inline constexpr std::uint8_t CmdRouteProbe = 0xBC;

// Configuration frames (FE L 01 7F seq 00 cmd ..).
inline constexpr std::uint8_t CmdCfgReadBlock = 0xC8;
inline constexpr std::uint8_t CmdCfgWriteBlock = 0xCA;
inline constexpr std::uint8_t CmdCfgReadKey = 0xCE;
inline constexpr std::uint8_t CmdCfgIdentify = 0xD0;
inline constexpr std::uint8_t CmdCfgAfterIdentify = 0xD4;
inline constexpr std::uint8_t CmdCfgEnd = 0xD7;
inline constexpr std::uint8_t CmdCfgEnterLoader = 0xD9;

// Radio extension.
inline constexpr std::uint8_t CmdRadioNetParams = 0xEE;
inline constexpr std::uint8_t CmdRadioControl = 0xF0;
inline constexpr std::uint8_t CmdRadioReadSensors = 0xF1;
inline constexpr std::uint8_t CmdRadioWriteOwners = 0xF2;
inline constexpr std::uint8_t CmdRadioReadSignal = 0xF3;
inline constexpr std::uint8_t CmdRadioReadState = 0xF4;
inline constexpr std::uint8_t CmdRadioReadZones = 0xF5;
inline constexpr std::uint8_t CmdRadioWriteZones = 0xF6;
inline constexpr std::uint8_t CmdRadioReadOwners = 0xF9;

// SMS settings.
inline constexpr std::uint8_t CmdReadSmsConfig = 0xF7;
inline constexpr std::uint8_t CmdWriteSmsConfig = 0xF8;

// Never answered: awaiting it makes a wait a plain pause that keeps the window alive.
inline constexpr std::uint8_t AwaitPause = 0xFF;

}  // namespace kv::service
