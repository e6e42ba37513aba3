/*
 * Builds GSM queries to a panel and turns the station's answers into log text. BuildGsmRequest
 * takes the frame shape from RequestShapes by kind, stamps the record with the sequence number and
 * the request flag, and queues the whole frame. DescribeGsmReplyText describes nothing unless that
 * flag is set, the marker is the station's and the CRC holds. DescribeGsmReply logs that text and
 * reports when a balance answer needs no further handling.
 */
#include "core/gsm_requests.h"

#include <cstring>

namespace kv {

namespace {

// `length` is the frame's L. `argument`, when nonzero, is written at [9].
struct RequestShape {
    std::uint8_t length;
    std::uint8_t command;
    std::uint8_t argument;  // 0: none
};

// Kind 0 asks for the channel type with no argument: L = 8, so the CRC is at [9]. Kinds 1 to 6
// pair each query with SIM 1 and SIM 2: L = 9, so the CRC is at [10].
constexpr RequestShape RequestShapes[] = {
    {0x08, CmdGsmChannelType, 0}, {0x09, CmdGsmSignal, 1},  {0x09, CmdGsmSignal, 2},
    {0x09, CmdGsmBalance, 1},     {0x09, CmdGsmBalance, 2}, {0x09, CmdGsmPaySwitch, 1},
    {0x09, CmdGsmPaySwitch, 2},
};

// Any SIM value other than 1 or 2 gives no prefix.
const char* SimColon(std::uint8_t sim) {
    return sim == 1 ? "SIM1:" : sim == 2 ? "SIM2:" : "";
}

std::string SignalText(std::uint8_t level) {
    if (level == 0) return "Не определен!";
    // Levels 1 to 5 are judged poor, 6 to 17 fair, and 18 and above good.
    const char* judgement = level <= 5 ? "(Плохо)" : level <= 17 ? "(Удовл.)" : "(Хорошо)";
    return std::to_string(level) + " ед." + judgement;
}

// A type above 2 leaves only the channel part. A channel outside 1 to 4 adds nothing.
std::string ChannelText(std::uint8_t type, std::uint8_t channel) {
    std::string text;
    if (type == 0) text = " Тип:LAN, Канал:";
    if (type == 1) text = " Тип:GSM SIM1 Канал:";
    if (type == 2) text = " Тип:GSM SIM2 Канал:";
    if (channel >= 1 && channel <= 4) text += "IP" + std::to_string(channel);
    return text;
}

std::uint16_t Balance(const Frame& frame) {
    // Little-endian at [10] and [11]: 0x2C then 0x01 gives 300.
    return static_cast<std::uint16_t>(frame[10] | (frame[11] << 8));
}

bool IsBalanceFrame(const Frame& frame) {
    // The two balance answers: low balance with L = 10, or an amount with L = 12.
    return (frame[8] == GsmAnswerBalanceLow && frame[1] == 10) ||
           (frame[8] == GsmAnswerBalance && frame[1] == 12);
}

}  // namespace

bool GsmRequests::BuildGsmRequest(TableAccess& table, std::uint16_t slot, std::uint8_t kind) {
    // An out-of-range kind or a missing slot returns false and changes nothing.
    if (kind >= std::size(RequestShapes) || !table.Contains(slot)) return false;
    DeviceRecord& record = table[slot];
    const RequestShape& shape = RequestShapes[kind];

    Frame request{};
    request[0] = MarkerStation;
    request[1] = shape.length;
    request[2] = 0x03;
    std::memcpy(&request[3], record.C_Num, 3);
    request[6] = 0x00;
    NextRequestSeq(table, slot, GsmSeqCounter_);
    // The counter's value after NextRequestSeq goes into both [7] and C_GsmSeq, so an answer can
    // be matched to this request.
    request[7] = GsmSeqCounter_;
    record.C_GsmSeq = GsmSeqCounter_;
    // The counter wraps from 255 to 0.
    GsmSeqCounter_ = static_cast<std::uint8_t>(GsmSeqCounter_ + 1);
    request[8] = shape.command;
    if (shape.argument != 0) request[9] = shape.argument;
    record.C_GsmReq = 1;
    PutCrc(request);
    // Queued whole: the station thread sees it only complete.
    return inject_.Push(request);
}

std::string DescribeGsmReplyText(const DeviceRecord& record, const Frame& frame) {
    // Without a pending request, the station marker or a sound CRC, the answer yields no text.
    if (record.C_GsmReq == 0 || frame[0] != MarkerStation || !FrameCrcOk(frame)) return {};
    const std::uint8_t length = frame[1];
    const std::uint8_t code = frame[8];
    // The panel number from bytes 3 to 5, as decimals.
    std::string text = "Пульт.N-" + std::to_string(frame[3]) + "/" + std::to_string(frame[4]) +
                       "/" + std::to_string(frame[5]);
    if (code == GsmAnswerBalanceLow && length == 10) {
        text += " Баланс ";
        text += frame[10] == 1 ? "SIM1 :" : frame[10] == 2 ? "SIM2 " : "";
        text += "Ниже допустимого!";
    } else if (code == GsmAnswerBalance && length == 12) {
        text += " Баланс ";
        text += SimColon(frame[12]);
        const std::uint16_t balance = Balance(frame);
        // Zero means the balance is unknown, and 0xFFFF means the query is still running.
        text += balance == 0        ? std::string("Не определен!")
                : balance == 0xFFFF ? std::string("Выполняется!")
                                    : std::to_string(balance) + " руб.";
    } else if (code == GsmAnswerSignal && length == 10) {
        text += " Уровень сигн. ";
        text += SimColon(frame[10]);
        text += SignalText(frame[9]);
    } else if (code == GsmAnswerChannel && length == 10) {
        text += ChannelText(frame[9], frame[10]);
    } else if (code == CmdGsmPaySwitch) {
        text += " Исполнено:";
        if (frame[9] == 1) text += "\"Выкл.За неуплату.\"";
        if (frame[9] == 2) text += "\"Вкл.после неуплаты.\"";
    } else {
        // An unknown code, or a known code with the wrong length, logs nothing.
        return {};
    }
    return text;
}

bool DescribeGsmReply(LinkLog& log, const LinkOptions& options, TableAccess& table,
                      std::uint16_t slot, const Frame& frame) {
    // A slot outside the table returns false and logs nothing.
    if (!table.Contains(slot)) return false;
    const std::string text = DescribeGsmReplyText(table[slot], frame);
    if (!text.empty()) log.LogMessage(text);
    const bool sound = frame[0] == MarkerStation && FrameCrcOk(frame);
    // With BalanceGsmOff set, any sound balance frame returns true even when no text was produced.
    // Otherwise only a balance query still running returns true.
    if (options.BalanceGsmOff.load() != 0 && sound && IsBalanceFrame(frame)) return true;
    // A balance query still running is no news for the station.
    return !text.empty() && frame[8] == GsmAnswerBalance && frame[1] == 12 &&
           Balance(frame) == 0xFFFF;
}

}  // namespace kv
