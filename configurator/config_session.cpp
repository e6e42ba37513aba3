/*
 * Frames go out through Request, which lays out the header, sequence byte, command and data in
 * TxFrame and passes a copy to SendBuffer to fix the length byte and append the CRC. TxFrame keeps
 * the total length, so that byte also marks the request outstanding and lets it be resent
 * unchanged. Incoming bytes are assembled in WMCopyData, checked by CRC and length, matched
 * against the outstanding request and routed to one answer handler. The block and key handlers
 * send the next request themselves, so a read or write runs as a chain of answers and requests
 * until ConfigOffset reaches CfgTransferLimit.
 */
#include "configurator/config_session.h"

#include <algorithm>
#include <string>
#include <utility>

#include "configurator/config_codes.h"
#include "configurator/config_session_texts.h"
#include "core/frame.h"
#include "core/panel_link.h"

namespace kv::configurator {

namespace {

// The shortest L a frame needs so that what its command's handling reads lies inside it.
std::size_t ShortestLength(std::uint8_t command) {
    // A received frame's total size is L + 2, with the CRC at index L + 1. So L = 6 ends at the
    // command byte, and an identify answer needs L = 8 to carry data bytes 7 and 8.
    switch (command) {
        case CmdCfgIdentifyAnswer:
            return 8;  // type and version
        case CmdCfgKeyAnswer:
            return 7;  // the first key byte, 0 for "no key yet"
        default:
            return 6;  // the command byte itself
    }
}

// High nibble first: 0x3A appends "3A".
void AppendHex(std::string& text, std::uint8_t byte) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    text += Digits[byte >> 4];
    text += Digits[byte & 0x0F];
}

}  // namespace

ConfigSend SendToSelectedSlot(PanelLink& link) {
    // The link is captured by reference and must outlive the returned function. The slot is loaded
    // anew at each send, so a change of selection redirects later resends too.
    return [&link](const std::uint8_t* bytes, std::size_t size) {
        link.sender.SendToDevice(link.table, link.service.SelectedSlot.load(), bytes, size);
    };
}

ConfigSession::ConfigSession(ConfigImage& image, ConfigSessionView& view, ConfigSend send,
                             ServiceHandoff& handoff)
    : image_(image), view_(view), send_(std::move(send)), handoff_(handoff) {}

// The frame is taken by value, so TxFrame's byte 1 keeps the total length. That keeps the request
// marked outstanding and lets a resend recompute the same frame.
void ConfigSession::SendBuffer(TxBuffer frame) {
    ConfigIdleTicks = 0;
    if (Halt) return;
    // A stored length outside this range would put the CRC before the buffer or past it.
    const std::size_t size = frame[CfgAtLength];
    if (size < 3 || size > TxFrameSize) return;
    frame[size - 1] = 0;
    // Example: a read request with 4 data bytes has total size 12, goes out with byte 1 = 10 and
    // carries its CRC at index 11.
    frame[CfgAtLength] = static_cast<std::uint8_t>(size - 2);
    // The CRC covers bytes 0..size-2. The receiver's check over the whole frame, CRC included,
    // then gives 0.
    frame[size - 1] = Crc8Bytes(frame.data(), size - 1);
    send_(frame.data(), size);
}

void ConfigSession::Request(std::uint8_t command, std::span<const std::uint8_t> data) {
    // Header and command take CfgAtData bytes, and one more byte is left for the CRC. A write
    // block's 51 data bytes make a frame of 59.
    const std::size_t size = CfgAtData + data.size() + 1;
    TxFrame[0] = CfgMarker;
    TxFrame[CfgAtLength] = static_cast<std::uint8_t>(size);
    TxFrame[2] = CfgAddress;
    TxFrame[3] = CfgTag;
    TxFrame[CfgAtSeq] = ConfigSeq;
    TxFrame[5] = 0x00;
    TxFrame[CfgAtCommand] = command;
    std::copy(data.begin(), data.end(), TxFrame.begin() + CfgAtData);
    // This counts even when SendBuffer sends nothing under Halt.
    ++requestCount_;
    SendBuffer(TxFrame);
}

void ConfigSession::SendReadBlock() {
    // A 24-bit offset, low byte first, then the block length: offset 240 gives F0 00 00 followed
    // by CfgBlockSize.
    const std::uint8_t data[] = {static_cast<std::uint8_t>(ConfigOffset & 0xFF),
                                 static_cast<std::uint8_t>(ConfigOffset >> 8 & 0xFF),
                                 static_cast<std::uint8_t>(ConfigOffset >> 16 & 0xFF),
                                 static_cast<std::uint8_t>(CfgBlockSize)};
    Request(CmdCfgReadBlock, data);
}

void ConfigSession::SendWriteBlock() {
    std::array<std::uint8_t, 3 + CfgBlockSize> data{};
    data[0] = static_cast<std::uint8_t>(ConfigOffset & 0xFF);
    data[1] = static_cast<std::uint8_t>(ConfigOffset >> 8 & 0xFF);
    data[2] = static_cast<std::uint8_t>(ConfigOffset >> 16 & 0xFF);
    // Every block carries 48 bytes, whatever the transfer limit: the last one reaches byte 287.
    const auto from = image_.begin() + ConfigOffset;
    std::copy(from, from + CfgBlockSize, data.begin() + 3);
    Request(CmdCfgWriteBlock, data);
}

void ConfigSession::SendReadKey() {
    const std::uint8_t data[] = {0x00, 0x00};
    Request(CmdCfgReadKey, data);
}

void ConfigSession::WMCopyData(const CopyDataFrame& message) {
    // The byte count sits little-endian just past the payload; a count above FrameSize is clipped
    // to it.
    const std::size_t stated = message[FrameSize] | message[FrameSize + 1] << 8;
    ConfigIdleTicks = 0;
    if (stated == 0 || Halt) return;
    const std::size_t length = std::min(stated, FrameSize);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = message[i];
        // Bytes before a marker are dropped, so assembly resyncs on the next marker after noise or
        // an abandoned frame.
        if (ConfigRxIndex == 0 && byte != CfgMarker) continue;  // wait for a frame's start
        ConfigRxBuffer[static_cast<std::size_t>(ConfigRxIndex)] = byte;
        // Reaching the buffer's end restarts assembly at index 0. An L of 199 or more can never be
        // matched before this wrap, so such a frame never completes.
        if (++ConfigRxIndex == static_cast<int>(ConfigRxBufferSize)) ConfigRxIndex = 0;
        // A frame is complete once L + 2 bytes are in: for L = 8, after the 10th byte. Index 3 is
        // the first point where L is known.
        if (ConfigRxIndex <= 2 || ConfigRxIndex != ConfigRxBuffer[CfgAtLength] + 2) continue;
        const std::size_t size = static_cast<std::size_t>(ConfigRxIndex);
        ConfigRxIndex = 0;  // the next bytes start a new frame
        // A bad CRC drops the frame silently; the request stays outstanding, and the tick resends
        // it.
        ConfigRxCrc = Crc8Bytes(ConfigRxBuffer.data(), size);
        if (ConfigRxCrc == 0) HandleFrame(size);
    }
}

bool ConfigSession::AnswersOutstanding() const {
    if (TxFrame[CfgAtLength] == 0) return false;
    const std::uint8_t command = ConfigRxBuffer[CfgAtCommand];
    // Only block reads and writes check the sequence byte. Identify and key answers match on their
    // command alone.
    const bool sameSeq = ConfigRxBuffer[CfgAtSeq] == TxFrame[CfgAtSeq];
    switch (TxFrame[CfgAtCommand]) {
        case CmdCfgIdentify:
            return command == CmdCfgIdentifyAnswer;
        case CmdCfgAfterIdentify:
            return true;  // any good frame will do
        case CmdCfgReadBlock:
            return command == CmdCfgBlockAnswer && sameSeq;
        case CmdCfgWriteBlock:
            return command == CmdCfgWriteAnswer && sameSeq;
        case CmdCfgReadKey:
            return command == CmdCfgKeyAnswer;
        default:
            return false;
    }
}

void ConfigSession::HandleFrame(std::size_t size) {
    const std::uint8_t length = ConfigRxBuffer[CfgAtLength];
    if (length < ShortestLength(ConfigRxBuffer[CfgAtCommand])) return;
    if (!AnswersOutstanding()) return;
    const std::uint8_t answered = TxFrame[CfgAtCommand];
    ConfigRetries = 0;
    // Outstanding is cleared before the handler runs, because the handlers may send the next
    // request. Clearing afterwards would cancel that request.
    TxFrame[CfgAtLength] = 0;
    ConfigIdleTicks = 0;
    switch (answered) {
        case CmdCfgIdentify:
            IdentifyAnswer();
            break;
        case CmdCfgReadBlock:
            BlockAnswer(size);
            break;
        case CmdCfgWriteBlock:
            WriteAnswer();
            break;
        case CmdCfgReadKey:
            KeyAnswer();
            break;
        default:
            break;  // the answer to D4 only had to come
    }
}

void ConfigSession::IdentifyAnswer() {
    const std::uint8_t type = ConfigRxBuffer[CfgAtData];
    const std::uint8_t version = ConfigRxBuffer[CfgAtData + 1];
    DeviceType = type;
    // Without the access bit the heading only gains the refusal, and ButtonRead stays as it was.
    if ((type & DeviceAccessBit) == 0) {
        view_.SetCaption(ConfigLabel::Label6,
                         view_.Caption(ConfigLabel::LabelTmp) + text::AccessRefused);
    } else if (type == DeviceTypeFA) {
        view_.SetCaption(ConfigLabel::Label6, view_.Caption(ConfigLabel::LabelTmp) + text::ModelFA);
        view_.LayOutForTypeFA();
        view_.SetProgressMax(CfgTransferLimit);
        view_.SetEnabled(ConfigControl::ButtonRead, true);
    } else {
        // This branch appends to Label6 itself rather than to LabelTmp.
        view_.SetCaption(ConfigLabel::Label6,
                         view_.Caption(ConfigLabel::Label6) + text::UnknownType(version));
    }
    // D4 follows every identify answer, the refused one included; the frame matching it is ignored
    // by HandleFrame.
    const std::uint8_t data[] = {0x00};
    Request(CmdCfgAfterIdentify, data);
    DeviceVersion = version;
}

void ConfigSession::BlockAnswer(std::size_t size) {
    // Data bytes run from 7 up to the one before the CRC; those past the limit are dropped.
    for (std::size_t i = CfgAtData; i + 1 < size && ConfigOffset < CfgTransferLimit; ++i) {
        view_.SetProgress(ConfigOffset);
        ConfigReadBlocks[static_cast<std::size_t>(ConfigOffset)] = ConfigRxBuffer[i];
        ++ConfigOffset;
    }
    // Moving the sequence on makes a late duplicate of this block's answer fail to match the next
    // request.
    ++ConfigSeq;
    if (ConfigOffset < CfgTransferLimit) {
        SendReadBlock();
    } else {
        ReadDone();
    }
}

void ConfigSession::ReadDone() {
    EnableTransferButtons(true);
    TxFrame[CfgAtLength] = 0;
    // The read blocks reach the image only here, after a complete read.
    if (ConfigOffset > 255) {
        std::copy(ConfigReadBlocks.begin(), ConfigReadBlocks.end(), image_.begin());
        view_.UpDate_1();
        // The modes are taken after UpDate_1 has set the extension boxes from the new image.
        TakeRadioModesFromBoxes();
    }
    if (DeviceType == DeviceTypeFC) view_.SetVisible(ConfigControl::PageControl1, true);
    // The extension boxes have just been set from the image.
    if (view_.IsChecked(ConfigControl::CheckBRHSen)) {
        // The request is run by the tick's DeferredRadioWork rather than here. The first extension
        // wins when both boxes are checked.
        radioFlags.RieltaReadRequest = 1;
        radioFlags.RieltaSettingsRead = 0;
        radio_->CheckBRH();
    } else if (view_.IsChecked(ConfigControl::CheckAstraEn)) {
        radioFlags.AstraReadRequest = 1;
        radioFlags.AstraSettingsRead = 0;
        radio_->CheckAstra();
    } else {
        view_.SetCaption(ConfigLabel::LabelBagRielta, text::ReadOk);
    }
}

void ConfigSession::TakeRadioModesFromBoxes() {
    // A panel of type FB keeps whatever modes it already had.
    if (DeviceType == DeviceTypeFB) return;
    radioFlags.RieltaMode = view_.IsChecked(ConfigControl::CheckBRHSen) ? 1 : 0;
    radioFlags.AstraMode =
        !radioFlags.RieltaMode && view_.IsChecked(ConfigControl::CheckAstraEn) ? 1 : 0;
}

void ConfigSession::WriteAnswer() {
    // The offset advances only on an acknowledged block, so a resend repeats the same block. The
    // sequence byte stays unchanged for the whole write.
    ConfigOffset += static_cast<int>(CfgBlockSize);
    view_.SetProgress(ConfigOffset);
    if (ConfigOffset < CfgTransferLimit) {
        SendWriteBlock();
    } else {
        WriteDone();
    }
}

void ConfigSession::WriteDone() {
    EnableTransferButtons(true);
    if (radioFlags.RieltaMode) {
        radioFlags.RieltaWriteRequest = 1;
    } else if (radioFlags.AstraMode) {
        radioFlags.AstraWriteRequest = 1;
    } else {
        view_.SetCaption(ConfigLabel::LabelBagRielta, text::WriteOk);
    }
    // This happens when the second box is checked but the first extension took the mode.
    if (view_.IsChecked(ConfigControl::CheckAstraEn) && !radioFlags.AstraMode) {
        radio_->StartTimer2();
    }
}

void ConfigSession::KeyAnswer() {
    const std::uint8_t length = ConfigRxBuffer[CfgAtLength];
    // The first answer after a start may still be about an earlier touch: it only arms.
    if (ConfigRxBuffer[CfgAtData] == 0 || KeyArmed == 0) {
        KeyArmed = 1;
        SendReadKey();
        return;
    }
    // The last data byte first; a short key leaves the rest of the bytes at 0.
    ConfigKeyBytes.fill(0);
    std::string key;
    std::size_t stored = 0;
    // Index L is the last data byte, since the CRC sits at L + 1. With L = 10, bytes 10..7 give 4
    // stored bytes and 8 hex digits. Bytes beyond the eighth are shown but not stored.
    for (std::size_t i = length; i >= CfgAtData; --i) {
        if (stored < ConfigKeyBytes.size()) ConfigKeyBytes[stored++] = ConfigRxBuffer[i];
        AppendHex(key, ConfigRxBuffer[i]);
    }
    view_.SetEditKey(key);
    EnableTransferButtons(true);
    view_.SetVisible(ConfigControl::ButtonWriteKey, true);
    view_.SetVisible(ConfigControl::PanelSetKey, false);
    view_.SetVisible(ConfigControl::ButtonStopKey, false);
}

BlockTransfer ConfigSession::Transfer() const {
    // Nothing outstanding, or an identify, key or end request, counts as no transfer.
    if (TxFrame[CfgAtLength] == 0) return BlockTransfer::None;
    switch (TxFrame[CfgAtCommand]) {
        case CmdCfgReadBlock:
            return BlockTransfer::Read;
        case CmdCfgWriteBlock:
            return BlockTransfer::Write;
        default:
            return BlockTransfer::None;
    }
}

void ConfigSession::EnableTransferButtons(bool enabled) {
    view_.SetEnabled(ConfigControl::ButtonRead, enabled);
    view_.SetEnabled(ConfigControl::ButtonWrite, enabled);
    view_.SetEnabled(ConfigControl::ButtonKey, enabled);
}

}  // namespace kv::configurator
