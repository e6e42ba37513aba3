#pragma once
// Configuration frames, both directions, plain: FE L 01 7F seq 00 command data CRC, the CRC-8 of
// bytes 0..L at L+1.

#include <cstddef>
#include <cstdint>

#include "service/service_codes.h"

namespace kv::configurator {

inline constexpr std::uint8_t CfgMarker = 0xFE;
inline constexpr std::uint8_t CfgAddress = 0x01;
inline constexpr std::uint8_t CfgTag = 0x7F;

// Where the fields sit in a frame.
inline constexpr std::size_t CfgAtLength = 1;
inline constexpr std::size_t CfgAtSeq = 4;
inline constexpr std::size_t CfgAtCommand = 6;
inline constexpr std::size_t CfgAtData = 7;

// Requests: the service command set's configuration codes.
using service::CmdCfgAfterIdentify;
using service::CmdCfgEnd;
using service::CmdCfgEnterLoader;
using service::CmdCfgIdentify;
using service::CmdCfgReadBlock;
using service::CmdCfgReadKey;
using service::CmdCfgWriteBlock;

// Answers that carry something.
inline constexpr std::uint8_t CmdCfgIdentifyAnswer = 0xD1;
inline constexpr std::uint8_t CmdCfgBlockAnswer = 0xC9;
inline constexpr std::uint8_t CmdCfgWriteAnswer = 0xCB;
inline constexpr std::uint8_t CmdCfgKeyAnswer = 0xCF;

// A block carries 48 image bytes; a transfer covers the first 256 bytes of every model.
inline constexpr std::size_t CfgBlockSize = 0x30;
inline constexpr int CfgTransferLimit = 256;

// Panel models in the identify answer; bit 7 clear: the panel refuses configuration access.
inline constexpr std::uint8_t DeviceTypeFA = 0xFA;
inline constexpr std::uint8_t DeviceTypeFB = 0xFB;
inline constexpr std::uint8_t DeviceTypeFC = 0xFC;
inline constexpr std::uint8_t DeviceAccessBit = 0x80;

}  // namespace kv::configurator
