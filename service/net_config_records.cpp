// The settings records and their conversions. A text that its field cannot hold is refused as a
// whole rather than stored as its low bits: a typo must not send a panel to another server.

#include "service/net_config_records.h"

#include <algorithm>
#include <cstdio>

#include "core/frame.h"
#include "service/cp1251.h"
#include "service/net_config_texts.h"
#include "service/service_codes.h"

namespace kv::service {

namespace {

// Decimal digits only, and not empty; larger values saturate so that they stay refusable.
std::optional<std::uint32_t> DecimalValue(std::string_view text) {
    // Each step takes min(value * 10 + digit, 1000000), so the value never overflows. Example:
    // "99999999" gives 1000000, which is still above 0xFFFF and 0xFF, so it is refused instead of
    // wrapping to a small number.
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'), 1000000);
    }
    return value;
}

// Gives at most `most` parts, and text after the last one kept is dropped. Examples: with 4 parts,
// "1.2.3.4.5" gives "1","2","3","4". An empty text gives one empty part, and "a..b" gives
// "a","","b".
std::vector<std::string_view> Split(std::string_view text, char separator, std::size_t most) {
    std::vector<std::string_view> parts;
    while (parts.size() < most) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

// Builds the fields one by one into a copy, noting what it refuses.
class RecordBuilder {
public:
    // Writes into the span it is given. Callers give it a copy of the record and store the copy
    // only when `report.refused` stays false.
    RecordBuilder(std::span<std::uint8_t> bytes, ConversionReport& report)
        : bytes_(bytes), report_(report) {}

    // ParseIpText writes nothing when it fails, so a refused field keeps its old bytes.
    void Ip(std::size_t offset, const char* control, const std::string& text, char separator = '.',
            std::uint8_t fallback = 255, std::size_t size = app_config::IpSize) {
        if (!ParseIpText(text, bytes_.subspan(offset, size), separator, fallback)) {
            Refuse(control, text);
        }
    }

    // Only a decimal value above 65535 is refused. An empty or non-decimal text stores 0xFFFF. The
    // low byte goes first: "502" stores 0xF6, 0x01.
    void Port(std::size_t offset, const char* control, const std::string& text) {
        const std::optional<std::uint32_t> value = DecimalValue(text);
        if (value && *value > 0xFFFF) {
            Refuse(control, text);
            return;
        }
        const std::uint32_t port = value.value_or(0xFFFF);
        bytes_[offset] = static_cast<std::uint8_t>(port & 0xFF);
        bytes_[offset + 1] = static_cast<std::uint8_t>(port >> 8);
    }

    // An empty text leaves the MAC field as it is. A group that is not hex writes HexError without
    // refusing and stores 0. Missing groups repeat the last octet: "1A:2B" gives 1A 2B 2B 2B 2B
    // 2B.
    void Mac(std::size_t offset, const char* control, const std::string& text) {
        if (text.empty()) return;
        const std::vector<std::string_view> groups = Split(text, ':', app_config::MacSize);
        std::uint8_t octet = 0;
        for (std::size_t i = 0; i < app_config::MacSize; ++i) {
            if (i < groups.size()) {
                const std::optional<std::uint32_t> value = HexStrToInt(groups[i]);
                if (!value) {
                    report_.lines.push_back(net_text::HexError);
                    octet = 0;
                } else if (*value > 0xFF) {
                    Refuse(control, text);
                    return;
                } else {
                    octet = static_cast<std::uint8_t>(*value);
                }
            }
            bytes_[offset + i] = octet;
        }
    }

    // Characters, then NUL to the end of the field; `emptyFill` for an empty text.
    void Text(std::size_t offset, std::size_t size, const std::string& text,
              std::uint8_t emptyFill) {
        const std::vector<std::uint8_t> chars = ToCp1251(text);
        const std::size_t count = std::min(chars.size(), size);
        std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), size,
                    chars.empty() ? emptyFill : std::uint8_t{0});
        std::copy_n(chars.begin(), count, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    // Building goes on after a refusal, so one pass reports every field that is out of range.
    void Refuse(const char* control, const std::string& text) {
        report_.refused = true;
        report_.lines.push_back(net_text::OutOfRange(control, text));
    }

private:
    std::span<std::uint8_t> bytes_;
    ConversionReport& report_;
};

std::uint8_t Bits(std::initializer_list<std::pair<bool, std::uint8_t>> boxes) {
    std::uint8_t byte = 0;
    for (const auto& [checked, bit] : boxes) {
        if (checked) byte |= bit;
    }
    return byte;
}

std::string Dotted(const std::uint8_t* bytes, std::size_t count, char separator) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += separator;
        text += std::to_string(bytes[i]);
    }
    return text;
}

// The low byte comes first. Example: 0xF6 0x01 reads as "502", and 0xFF 0xFF, which an empty port
// stores, reads as "65535".
std::string PortText(const std::uint8_t* bytes) {
    return std::to_string(bytes[0] | bytes[1] << 8);
}

// The characters up to the first NUL or space.
std::string FieldText(const std::uint8_t* bytes, std::size_t size) {
    const std::uint8_t* end =
        std::find_if(bytes, bytes + size, [](std::uint8_t b) { return b == 0 || b == ' '; });
    return FromCp1251(bytes, static_cast<std::size_t>(end - bytes));
}

// Two digits go in each byte, the first in the high four bits. Missing or non-digit characters
// count as 0, and digits past 2 * PhoneSize are dropped. Example: "123" gives 0x12, 0x30, then
// zeros.
void PhoneToBcd(const std::string& text, std::uint8_t* bytes) {
    const std::string digits = text.empty() ? std::string("0") : text;
    auto digit = [&](std::size_t i) -> std::uint8_t {
        if (i >= digits.size() || digits[i] < '0' || digits[i] > '9') return 0;
        return static_cast<std::uint8_t>(digits[i] - '0');
    };
    for (std::size_t k = 0; k < sms_config::PhoneSize; ++k) {
        bytes[k] = static_cast<std::uint8_t>(digit(2 * k) * 16 + digit(2 * k + 1));
    }
}

// Always gives 2 * PhoneSize digits, so a stored "123" reads back with trailing zeros. A half-byte
// above 9 comes out as two characters, "10" to "15".
std::string BcdToPhone(const std::uint8_t* bytes) {
    std::string text;
    for (std::size_t k = 0; k < sms_config::PhoneSize; ++k) {
        text += std::to_string(bytes[k] >> 4);
        text += std::to_string(bytes[k] & 0x0F);
    }
    return text;
}

std::uint8_t Mask(bool alarms, bool arming, bool other) {
    return Bits({{alarms, sms_config::MaskAlarms},
                 {arming, sms_config::MaskArming},
                 {other, sms_config::MaskOther}});
}

}  // namespace

// An empty text or field returns true and leaves the field untouched. A missing part repeats the
// last value, and an unparsable part takes `fallback`. Example with a fallback of 255: "192.168.1"
// gives 192,168,1,1 and "10.x.0.1" gives 10,255,0,1. A part above 255 returns false before
// anything is written.
bool ParseIpText(std::string_view text, std::span<std::uint8_t> field, char separator,
                 std::uint8_t fallback) {
    if (text.empty() || field.empty()) return true;
    const std::vector<std::string_view> parts = Split(text, separator, field.size());
    std::vector<std::uint8_t> bytes(field.size());
    std::uint8_t value = fallback;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (i < parts.size()) {
            const std::optional<std::uint32_t> number = DecimalValue(parts[i]);
            if (number && *number > 0xFF) return false;
            value = number ? static_cast<std::uint8_t>(*number) : fallback;
        }
        bytes[i] = value;
    }
    std::copy(bytes.begin(), bytes.end(), field.begin());
    return true;
}

// Neither a prefix nor a separator is accepted: "0x1A" gives nothing. Saturating at 0x1000000
// keeps long texts above 0xFF, so they are refused.
std::optional<std::uint32_t> HexStrToInt(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        std::uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = std::min<std::uint32_t>(value * 16 + digit, 0x1000000);
    }
    return value;
}

// Bytes that no control sets, such as the MAC when edtHost is empty, keep the values of the record
// passed in.
ConversionReport BuildAppConfig(const NetPagesValues& v, AppConfigRecord& record) {
    namespace f = app_config;
    ConversionReport report;
    AppConfigRecord built = record;
    RecordBuilder b(built, report);
    built[f::Marker] = MarkerPlain;
    built[f::Length] = f::LengthValue;
    built[f::Tag] = ServiceTag;
    built[f::Command] = CmdWriteNetConfig;
    b.Ip(f::DeviceIp, "Edit2", v.Edit2);
    b.Ip(f::SubnetMask, "Edit5", v.Edit5);
    b.Ip(f::Gateway, "Edit4", v.Edit4);
    b.Ip(f::PrimaryDns, "Edit6", v.Edit6);
    b.Ip(f::SecondaryDns, "Edit7", v.Edit7);
    b.Ip(f::Server1Ip, "Edit8", v.Edit8);
    b.Ip(f::Server2Ip, "IpServ2", v.IpServ2);
    b.Ip(f::Server3Ip, "Edit1", v.Edit1);
    b.Ip(f::Server4Ip, "Edit21", v.Edit21);
    built[f::Flags1] = Bits({{v.CheckBox1, f::Dhcp},
                             {v.CheckBox2, f::PingWeb},
                             {v.CheckEnServ1, f::Server1On},
                             {v.CheckBox3, f::ConfigAllowed},
                             {v.CheckBox6, f::Sim1On},
                             {v.CheckBox7, f::Apn1Given},
                             {v.CheckEnServ2, f::Server2On}});
    b.Mac(f::Mac, "edtHost", v.edtHost);
    b.Port(f::DevicePort, "Edit3", v.Edit3);
    b.Port(f::Server1Port, "Edit9", v.Edit9);
    b.Port(f::Server2Port, "PortServ2", v.PortServ2);
    b.Port(f::Server3Port, "Edit11", v.Edit11);
    b.Port(f::Server4Port, "Edit22", v.Edit22);
    // The number field uses '/' between parts, and 0 for a part that is not decimal.
    b.Ip(f::Number, "Edit10", v.Edit10, '/', 0, f::NumberSize);
    // An empty APN fills its field with spaces, which FieldText reads back as "".
    b.Text(f::Apn1, f::ApnSize, v.Edit14, ' ');
    b.Text(f::Apn2, f::ApnSize, v.Ipn2, ' ');
    built[f::Flags2] = Bits({{v.CheckEnGsmGprs2, f::Sim2On},
                             {v.CheckEnIpn2, f::Apn2Given},
                             {v.CheckEnServ3, f::Server3On},
                             {v.PCN_2, f::SecondStation},
                             {v.CheckEnServ4, f::Server4On},
                             {v.CheckBoxPriorSIM1, f::Sim1Priority},
                             {v.CheckBoxBalMon, f::MonthlyBalance}});
    if (!report.refused) record = built;
    return report;
}

NetPagesValues ShowAppConfig(const AppConfigRecord& r) {
    namespace f = app_config;
    auto ip = [&](std::size_t offset) { return Dotted(&r[offset], f::IpSize, '.'); };
    NetPagesValues v;
    v.Edit2 = ip(f::DeviceIp);
    v.Edit5 = ip(f::SubnetMask);
    v.Edit4 = ip(f::Gateway);
    v.Edit6 = ip(f::PrimaryDns);
    v.Edit7 = ip(f::SecondaryDns);
    v.Edit8 = ip(f::Server1Ip);
    v.IpServ2 = ip(f::Server2Ip);
    v.Edit1 = ip(f::Server3Ip);
    v.Edit21 = ip(f::Server4Ip);
    const std::uint8_t flags1 = r[f::Flags1];
    v.CheckBox1 = (flags1 & f::Dhcp) != 0;
    v.CheckBox2 = (flags1 & f::PingWeb) != 0;
    v.CheckEnServ1 = (flags1 & f::Server1On) != 0;
    v.CheckBox3 = (flags1 & f::ConfigAllowed) != 0;
    v.CheckBox6 = (flags1 & f::Sim1On) != 0;
    v.CheckBox7 = (flags1 & f::Apn1Given) != 0;
    v.CheckEnServ2 = (flags1 & f::Server2On) != 0;
    v.edtHost = MacText(std::span(r).subspan(f::Mac, f::MacSize));
    v.Edit3 = PortText(&r[f::DevicePort]);
    v.Edit9 = PortText(&r[f::Server1Port]);
    v.PortServ2 = PortText(&r[f::Server2Port]);
    v.Edit11 = PortText(&r[f::Server3Port]);
    v.Edit22 = PortText(&r[f::Server4Port]);
    v.Edit10 = Dotted(&r[f::Number], f::NumberSize, '/');
    v.Edit14 = FieldText(&r[f::Apn1], f::ApnSize);
    v.Ipn2 = FieldText(&r[f::Apn2], f::ApnSize);
    const std::uint8_t flags2 = r[f::Flags2];
    v.CheckEnGsmGprs2 = (flags2 & f::Sim2On) != 0;
    v.CheckEnIpn2 = (flags2 & f::Apn2Given) != 0;
    v.CheckEnServ3 = (flags2 & f::Server3On) != 0;
    v.PCN_2 = (flags2 & f::SecondStation) != 0;
    v.CheckEnServ4 = (flags2 & f::Server4On) != 0;
    v.CheckBoxPriorSIM1 = (flags2 & f::Sim1Priority) != 0;
    v.CheckBoxBalMon = (flags2 & f::MonthlyBalance) != 0;
    return v;
}

// Writes straight into `r`, because nothing here can be refused. The caller adds the CRC
// afterwards.
void BuildSmsConfig(const SmsPageValues& v, SmsConfigRecord& r) {
    namespace f = sms_config;
    r[0] = MarkerStation;
    r[1] = f::LengthValue;
    r[2] = ServiceTag;
    r[f::Command] = CmdWriteSmsConfig;
    r[f::Flags] = Bits({{v.CheckSMSzvukPriem, f::SoundOnReceive},
                        {v.CheckSMSTimePriem, f::TimeInSms},
                        {v.CheckSMSOnly, f::Autonomous},
                        {v.CheckPrznVzSn, f::ArmAfterAlarm}});
    r[f::Mask1] = Mask(v.CheckSMS_TrPrd_1, v.CheckSMS_VzSnPrd_1, v.CheckSMS_ProchPrd_1);
    PhoneToBcd(v.EditSMSN_1, &r[f::Phone1]);
    r[f::Mask2] = Mask(v.CheckSMS_TrPrd_2, v.CheckSMS_VzSnPrd_2, v.CheckSMS_ProchPrd_2);
    PhoneToBcd(v.EditSMSN_2, &r[f::Phone2]);
    r[f::Mask3] = Mask(v.CheckSMS_TrPrd_3, v.CheckSMS_VzSnPrd_3, v.CheckSMS_ProchPrd_3);
    PhoneToBcd(v.EditSMSN_3, &r[f::Phone3]);
}

SmsPageValues ShowSmsConfig(const SmsConfigRecord& r) {
    namespace f = sms_config;
    SmsPageValues v;
    v.CheckSMSzvukPriem = (r[f::Flags] & f::SoundOnReceive) != 0;
    v.CheckSMSTimePriem = (r[f::Flags] & f::TimeInSms) != 0;
    v.CheckSMSOnly = (r[f::Flags] & f::Autonomous) != 0;
    v.CheckPrznVzSn = (r[f::Flags] & f::ArmAfterAlarm) != 0;
    v.CheckSMS_TrPrd_1 = (r[f::Mask1] & f::MaskAlarms) != 0;
    v.CheckSMS_VzSnPrd_1 = (r[f::Mask1] & f::MaskArming) != 0;
    v.CheckSMS_ProchPrd_1 = (r[f::Mask1] & f::MaskOther) != 0;
    v.CheckSMS_TrPrd_2 = (r[f::Mask2] & f::MaskAlarms) != 0;
    v.CheckSMS_VzSnPrd_2 = (r[f::Mask2] & f::MaskArming) != 0;
    v.CheckSMS_ProchPrd_2 = (r[f::Mask2] & f::MaskOther) != 0;
    v.CheckSMS_TrPrd_3 = (r[f::Mask3] & f::MaskAlarms) != 0;
    v.CheckSMS_VzSnPrd_3 = (r[f::Mask3] & f::MaskArming) != 0;
    v.CheckSMS_ProchPrd_3 = (r[f::Mask3] & f::MaskOther) != 0;
    v.EditSMSN_1 = BcdToPhone(&r[f::Phone1]);
    v.EditSMSN_2 = BcdToPhone(&r[f::Phone2]);
    v.EditSMSN_3 = BcdToPhone(&r[f::Phone3]);
    return v;
}

ConversionReport BuildNtpBalanceConfig(const NtpValues& v, NtpBalanceConfigRecord& record) {
    namespace f = ntp_config;
    ConversionReport report;
    NtpBalanceConfigRecord built = record;
    RecordBuilder b(built, report);
    built[0] = MarkerPlain;
    built[1] = f::LengthValue;
    built[2] = ServiceTag;
    built[f::Command] = CmdWriteNtpConfig;
    // An empty or non-decimal zone stores 255 and is shown back as "255". Only a decimal above 255
    // is refused.
    const std::optional<std::uint32_t> zone = DecimalValue(v.Edit13);
    if (zone && *zone > 0xFF) {
        b.Refuse("Edit13", v.Edit13);
    } else {
        built[f::Zone] = static_cast<std::uint8_t>(zone.value_or(255));
    }
    // The name and balance texts fill with NUL, so an empty one reads back as "".
    b.Text(f::ServerName, f::ServerNameSize, v.Edit12, 0);
    built[f::Flags] = Bits({{v.CheckBox5, f::OwnBalance1}, {v.CheckBox8, f::OwnBalance2}});
    b.Text(f::Balance1, f::BalanceSize, v.Edit17, 0);
    b.Text(f::Balance2, f::BalanceSize, v.Edit18, 0);
    if (!report.refused) record = built;
    return report;
}

NtpValues ShowNtpBalanceConfig(const NtpBalanceConfigRecord& r) {
    namespace f = ntp_config;
    NtpValues v;
    v.Edit12 = FieldText(&r[f::ServerName], f::ServerNameSize);
    v.Edit13 = std::to_string(r[f::Zone]);
    v.CheckBox5 = (r[f::Flags] & f::OwnBalance1) != 0;
    v.CheckBox8 = (r[f::Flags] & f::OwnBalance2) != 0;
    v.Edit17 = FieldText(&r[f::Balance1], f::BalanceSize);
    v.Edit18 = FieldText(&r[f::Balance2], f::BalanceSize);
    return v;
}

// Each octet is written as two upper-case hex digits. The 4-byte buffer holds the two digits plus
// NUL. Example: 0A 1B gives "0A:1B".
std::string MacText(std::span<const std::uint8_t> mac) {
    std::string text;
    char octet[4];
    for (std::size_t i = 0; i < mac.size(); ++i) {
        std::snprintf(octet, sizeof octet, "%02X", mac[i]);
        if (i > 0) text += ':';
        text += octet;
    }
    return text;
}

}  // namespace kv::service
