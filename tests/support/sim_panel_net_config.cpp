// The simulated panel's settings records: the server reads and writes its network settings
// (110 bytes), SMS settings (24) and time and balance settings (51), and resets it (never
// answered). Its own layout and checks, apart from the server's.

#include <algorithm>
#include <utility>

#include "tests/support/sim_panel.h"

namespace kv::test {

namespace {

constexpr std::uint8_t PlainMarker = 0xEF;
constexpr std::uint8_t StationMarker = 0xFE;
constexpr std::uint8_t Tag = 0x55;

constexpr std::uint8_t CodeReadNet = 0x0B;
constexpr std::uint8_t CodeWriteNet = 0x0C;
constexpr std::uint8_t CodeWriteNetMac = 0x8C;
constexpr std::uint8_t CodeReadNtp = 0x24;
constexpr std::uint8_t CodeWriteNtp = 0x25;
constexpr std::uint8_t CodeReset = 0xAA;
constexpr std::uint8_t CodeReadSms = 0xF7;
constexpr std::uint8_t CodeWriteSms = 0xF8;

// Sizes of whole frames: a write must be exactly this long, and a read is answered with a frame of
// this length.
constexpr std::size_t NetSize = 110;
constexpr std::size_t SmsSize = 24;
constexpr std::size_t NtpSize = 51;
// The MAC address takes bytes 41 to 46 of the network record.
constexpr std::size_t MacAt = 41;
constexpr std::size_t MacSize = 6;

// A record as the panel sends it: EF, its L, 55, the read code, its data, a fresh CRC.
ByteString RecordAnswer(const ByteString& record, std::size_t size, std::uint8_t code) {
    // The stored record is padded with zeros or cut to the size, and its header is rewritten, so a
    // stored write request comes back as a read answer.
    ByteString frame = record;
    frame.resize(size, 0);
    frame[0] = PlainMarker;
    frame[2] = Tag;
    frame[3] = code;
    // The stored last byte is dropped so that WithLengthAndCrc can end the frame with its own CRC.
    frame.pop_back();
    return WithLengthAndCrc(std::move(frame));
}

// An answer with no data: EF, L, 55 and the code.
ByteString Confirm(std::uint8_t code) {
    return WithLengthAndCrc({PlainMarker, 0, Tag, code});
}

}  // namespace

bool IsNetConfigCode(std::uint8_t code) {
    switch (code) {
        case CodeReadNet:
        case CodeWriteNet:
        case CodeWriteNetMac:
        case CodeReadNtp:
        case CodeWriteNtp:
        case CodeReset:
        case CodeReadSms:
        case CodeWriteSms:
            return true;
        default:
            return false;
    }
}

// With `apply` false, the checks run and the answer is built, but no stored record changes. A
// refusal sets request.why and gives nothing.
std::optional<ByteString> SimPanel::NetConfigAnswer(ServiceRequest& request, bool apply) {
    const ByteString& plain = request.plain;
    // plain[0] and plain[3] are read unchecked, so the caller must pass at least four bytes.
    const std::uint8_t marker = plain[0];
    const std::uint8_t code = plain[3];
    auto refuse = [&](const char* why) -> std::optional<ByteString> {
        request.why = std::string(why) + ": " + HexString(plain);
        return std::nullopt;
    };
    // A read carries no data: marker, L, 55, code, CRC, five bytes in all.
    auto plainRequest = [&](std::uint8_t expectedMarker) {
        return marker == expectedMarker && plain.size() == 5;
    };
    switch (code) {
        case CodeReadNet:
            if (!plainRequest(PlainMarker)) return refuse("the read comes as EF without data");
            return RecordAnswer(service_.netConfig, NetSize, CodeReadNet);
        case CodeWriteNet:
        case CodeWriteNetMac: {
            if (marker != PlainMarker || plain.size() != NetSize) {
                return refuse("the write comes as EF with the whole record");
            }
            // When MAC writes are refused, an 8C write is confirmed with code 8C and nothing is
            // stored, while an accepted write of either code is confirmed with 0C.
            if (code == CodeWriteNetMac && service_.refuseMacWrite) return Confirm(CodeWriteNetMac);
            if (apply) {
                ByteString stored = plain;
                // A 0C write keeps the MAC already stored, copying it over the request's bytes 41
                // to 46; only 8C takes the MAC from the request.
                if (code == CodeWriteNet) {
                    std::copy_n(service_.netConfig.begin() + MacAt, MacSize,
                                stored.begin() + MacAt);
                }
                // The whole frame is stored, header and CRC included; RecordAnswer rewrites them
                // when it is read back.
                service_.netConfig = std::move(stored);
            }
            return Confirm(CodeWriteNet);
        }
        case CodeReadSms:
            if (!plainRequest(StationMarker))
                return refuse("the SMS read comes as FE without data");
            return RecordAnswer(service_.smsConfig, SmsSize, CodeReadSms);
        case CodeWriteSms:
            if (marker != StationMarker || plain.size() != SmsSize) {
                return refuse("the SMS write comes as FE with the whole record");
            }
            if (apply) service_.smsConfig = plain;
            return Confirm(CodeWriteSms);
        case CodeReadNtp:
            if (!plainRequest(PlainMarker)) return refuse("the NTP read comes as EF without data");
            // Without NTP support, the read is answered with a header-only F24 frame instead of
            // the record.
            if (service_.ntpNotSupported) return Confirm(CodeReadNtp);
            return RecordAnswer(service_.ntpConfig, NtpSize, CodeReadNtp);
        case CodeWriteNtp:
            if (marker != PlainMarker || plain.size() != NtpSize) {
                return refuse("the NTP write comes as EF with the whole record");
            }
            if (apply) service_.ntpConfig = plain;
            return Confirm(CodeWriteNtp);
        case CodeReset:
            if (!plainRequest(PlainMarker)) return refuse("the reset comes as EF without data");
            // A reset is counted but never answered; unlike a refusal, it leaves request.why
            // empty.
            ++service_.panelResets;
            return std::nullopt;
        default:
            return refuse("no settings command");
    }
}

}  // namespace kv::test
