#pragma once
// The panel's three settings blocks as the exact images of the frames that carry them, and the
// conversions between each block and the plain values of the network-settings window's controls.
// Texts are UTF-8 here and code page 1251 in the records. Qt-free, so that the conversions are
// tested and fuzzed without a window.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::service {

// The network settings (APP_CONFIG): EF 6C 55 cmd, fields, CRC-8 over 0..108 at 109.
inline constexpr std::size_t AppConfigSize = 110;
using AppConfigRecord = std::array<std::uint8_t, AppConfigSize>;

namespace app_config {
inline constexpr std::size_t Marker = 0;         // 0xEF
inline constexpr std::size_t Length = 1;         // 0x6C
inline constexpr std::size_t Tag = 2;            // 0x55
inline constexpr std::size_t Command = 3;        // 0x0C / 0x8C written, 0x0B read
inline constexpr std::size_t DeviceIp = 4;       // Edit2, 4 bytes in text order
inline constexpr std::size_t SubnetMask = 8;     // Edit5
inline constexpr std::size_t Gateway = 12;       // Edit4
inline constexpr std::size_t PrimaryDns = 16;    // Edit6
inline constexpr std::size_t SecondaryDns = 20;  // Edit7
inline constexpr std::size_t Server1Ip = 24;     // Edit8
inline constexpr std::size_t Server2Ip = 28;     // IpServ2
inline constexpr std::size_t Server3Ip = 32;     // Edit1, server 1(3)
inline constexpr std::size_t Server4Ip = 36;     // Edit21, server 2(4)
inline constexpr std::size_t Flags1 = 40;        // the first row of flag boxes
inline constexpr std::size_t Mac = 41;           // edtHost, 6 bytes, first octet first
inline constexpr std::size_t DevicePort = 47;    // Edit3, u16 little-endian
inline constexpr std::size_t Server1Port = 49;   // Edit9
inline constexpr std::size_t Server2Port = 51;   // PortServ2
inline constexpr std::size_t Server3Port = 53;   // Edit11
inline constexpr std::size_t Server4Port = 55;   // Edit22
inline constexpr std::size_t Number = 57;        // Edit10, a/b/c
inline constexpr std::size_t Apn1 = 60;          // Edit14, 24 characters
inline constexpr std::size_t Apn2 = 84;          // Ipn2, 24 characters
inline constexpr std::size_t Flags2 = 108;       // the second row of flag boxes
inline constexpr std::size_t Crc = 109;          // CRC-8 over 0..108
inline constexpr std::size_t IpSize = 4;
inline constexpr std::size_t MacSize = 6;
inline constexpr std::size_t NumberSize = 3;
inline constexpr std::size_t ApnSize = 24;
inline constexpr std::uint8_t LengthValue = 0x6C;

// Flags 1 (byte 40); 0x02 is reserved and written 0.
inline constexpr std::uint8_t Dhcp = 0x01;           // CheckBox1
inline constexpr std::uint8_t PingWeb = 0x04;        // CheckBox2
inline constexpr std::uint8_t Server1On = 0x08;      // CheckEnServ1
inline constexpr std::uint8_t ConfigAllowed = 0x10;  // CheckBox3
inline constexpr std::uint8_t Sim1On = 0x20;         // CheckBox6
inline constexpr std::uint8_t Apn1Given = 0x40;      // CheckBox7
inline constexpr std::uint8_t Server2On = 0x80;      // CheckEnServ2
// Flags 2 (byte 108); 0x80 is reserved and written 0.
inline constexpr std::uint8_t Sim2On = 0x01;          // CheckEnGsmGprs2
inline constexpr std::uint8_t Apn2Given = 0x02;       // CheckEnIpn2
inline constexpr std::uint8_t Server3On = 0x04;       // CheckEnServ3
inline constexpr std::uint8_t SecondStation = 0x08;   // PCN_2
inline constexpr std::uint8_t Server4On = 0x10;       // CheckEnServ4
inline constexpr std::uint8_t Sim1Priority = 0x20;    // CheckBoxPriorSIM1
inline constexpr std::uint8_t MonthlyBalance = 0x40;  // CheckBoxBalMon
}  // namespace app_config

// The SMS-service settings (SmsConfig): FE 16 55 F8 written (EF .. F7 read), CRC-8 at 23.
inline constexpr std::size_t SmsConfigSize = 24;
using SmsConfigRecord = std::array<std::uint8_t, SmsConfigSize>;

namespace sms_config {
inline constexpr std::size_t Command = 3;  // 0xF8 written, 0xF7 read
inline constexpr std::size_t Flags = 4;    // sound, time stamp, autonomous, after alarm only
inline constexpr std::size_t Mask1 = 5;    // telephone 1's event mask
inline constexpr std::size_t Phone1 = 6;   // telephone 1, 5 bytes packed BCD
inline constexpr std::size_t Mask2 = 11;
inline constexpr std::size_t Phone2 = 12;
inline constexpr std::size_t Mask3 = 17;
inline constexpr std::size_t Phone3 = 18;
inline constexpr std::size_t Crc = 23;
inline constexpr std::size_t PhoneSize = 5;
inline constexpr std::size_t PhoneDigits = 10;
inline constexpr std::uint8_t LengthValue = 0x16;

inline constexpr std::uint8_t SoundOnReceive = 0x01;  // CheckSMSzvukPriem
inline constexpr std::uint8_t TimeInSms = 0x02;       // CheckSMSTimePriem
inline constexpr std::uint8_t Autonomous = 0x04;      // CheckSMSOnly
inline constexpr std::uint8_t ArmAfterAlarm = 0x08;   // CheckPrznVzSn
inline constexpr std::uint8_t MaskAlarms = 0x01;      // CheckSMS_TrPrd_n
inline constexpr std::uint8_t MaskArming = 0x02;      // CheckSMS_VzSnPrd_n
inline constexpr std::uint8_t MaskOther = 0x04;       // CheckSMS_ProchPrd_n
}  // namespace sms_config

// The time and balance settings (NtpBalanceConfig): EF 31 55 25 written (0x24 read), CRC at 50.
inline constexpr std::size_t NtpBalanceConfigSize = 51;
using NtpBalanceConfigRecord = std::array<std::uint8_t, NtpBalanceConfigSize>;

namespace ntp_config {
inline constexpr std::size_t Command = 3;     // 0x25 written, 0x24 read
inline constexpr std::size_t Zone = 4;        // Edit13
inline constexpr std::size_t ServerName = 5;  // Edit12, 24 characters
inline constexpr std::size_t Flags = 29;      // CheckBox5 0x01, CheckBox8 0x02
inline constexpr std::size_t Balance1 = 30;   // Edit17, 10 characters
inline constexpr std::size_t Balance2 = 40;   // Edit18, 10 characters
inline constexpr std::size_t Crc = 50;
inline constexpr std::size_t ServerNameSize = 24;
inline constexpr std::size_t BalanceSize = 10;
inline constexpr std::uint8_t LengthValue = 0x31;
// The read answer's L when the panel has no such settings.
inline constexpr std::uint8_t NotSupportedLength = 3;
inline constexpr std::uint8_t OwnBalance1 = 0x01;  // CheckBox5
inline constexpr std::uint8_t OwnBalance2 = 0x02;  // CheckBox8
}  // namespace ntp_config

// The controls of the "Сервера", "Ethernet" and "GSM" pages, as texts and check states.
struct NetPagesValues {
    std::string Edit1;      // IP of server 1(3)
    std::string Edit2;      // device IP
    std::string Edit3;      // device UDP port
    std::string Edit4;      // gateway
    std::string Edit5;      // subnet mask
    std::string Edit6;      // primary DNS
    std::string Edit7;      // secondary DNS
    std::string Edit8;      // IP of server 1
    std::string Edit9;      // port of server 1
    std::string Edit10;     // device number "a/b/c"
    std::string Edit11;     // port of server 1(3)
    std::string Edit14;     // APN of SIM 1
    std::string Edit21;     // IP of server 2(4)
    std::string Edit22;     // port of server 2(4)
    std::string IpServ2;    // IP of server 2
    std::string PortServ2;  // port of server 2
    std::string Ipn2;       // APN of SIM 2
    std::string edtHost;    // MAC address "XX:XX:XX:XX:XX:XX"

    bool CheckBox1 = false;          // DHCP on
    bool CheckBox2 = false;          // ping and web access allowed
    bool CheckEnServ1 = false;       // server 1 on
    bool CheckBox3 = false;          // configuration programming allowed
    bool CheckBox6 = false;          // SIM 1 on
    bool CheckBox7 = false;          // APN of SIM 1 given
    bool CheckEnServ2 = false;       // server 2 on
    bool CheckEnGsmGprs2 = false;    // SIM 2 on
    bool CheckEnIpn2 = false;        // APN of SIM 2 given
    bool CheckEnServ3 = false;       // server 1(3) on
    bool PCN_2 = false;              // second monitoring station when the first fails
    bool CheckEnServ4 = false;       // server 2(4) on
    bool CheckBoxPriorSIM1 = false;  // SIM 1 has priority
    bool CheckBoxBalMon = false;     // monthly balance request

    bool operator==(const NetPagesValues&) const = default;
};

// The controls of the "SMS сервис" page.
struct SmsPageValues {
    bool CheckSMSzvukPriem = false;    // sound when an SMS is received
    bool CheckSMSTimePriem = false;    // time stamp in the SMS
    bool CheckSMSOnly = false;         // autonomous work
    bool CheckPrznVzSn = false;        // arming messages only after an alarm message
    bool CheckSMS_TrPrd_1 = false;     // telephone 1: alarms
    bool CheckSMS_VzSnPrd_1 = false;   // telephone 1: arming/disarming
    bool CheckSMS_ProchPrd_1 = false;  // telephone 1: other events
    bool CheckSMS_TrPrd_2 = false;     // telephone 2: alarms
    bool CheckSMS_VzSnPrd_2 = false;   // telephone 2: arming/disarming
    bool CheckSMS_ProchPrd_2 = false;  // telephone 2: other events
    bool CheckSMS_TrPrd_3 = false;     // telephone 3: alarms
    bool CheckSMS_VzSnPrd_3 = false;   // telephone 3: arming/disarming
    bool CheckSMS_ProchPrd_3 = false;  // telephone 3: other events
    std::string EditSMSN_1;            // telephone 1, ten digits after "+7"
    std::string EditSMSN_2;            // telephone 2
    std::string EditSMSN_3;            // telephone 3

    bool operator==(const SmsPageValues&) const = default;
};

// The time and balance fields (on the "SMS сервис" and "GSM" pages).
struct NtpValues {
    std::string Edit12;      // NTP server name
    std::string Edit13;      // time zone number
    bool CheckBox5 = false;  // own balance-request string for SIM 1
    bool CheckBox8 = false;  // own balance-request string for SIM 2
    std::string Edit17;      // balance-request string of SIM 1
    std::string Edit18;      // balance-request string of SIM 2

    bool operator==(const NtpValues&) const = default;
};

// What a conversion from texts to a record found, in the order it found it.
struct ConversionReport {
    // A text that no byte of its field can hold (an IP or number part above 255, a MAC group
    // above FF, a port above 65535): the record is left as it was, and nothing may be sent or
    // saved from it.
    bool refused = false;
    // Lines for the service log: "Ошибка преобразования HEX" for each MAC group that is not
    // hexadecimal (its octet is 0 and the record is built), one line per refused text.
    std::vector<std::string> lines;
};

// The IP rule: up to four "."-separated parts, each its decimal value or 255 when empty or not
// a number; fewer parts repeat the last one; an empty text leaves `field` alone. Nothing (and
// `field` untouched) when a part exceeds 255. The same with `separator` "/" and default 0 is the
// device number's rule.
bool ParseIpText(std::string_view text, std::span<std::uint8_t> field, char separator = '.',
                 std::uint8_t fallback = 255);

// A MAC group read as hexadecimal; nothing when it is empty or holds a non-hex character. A
// value too large for any byte stays large, so that the caller can refuse it.
std::optional<std::uint32_t> HexStrToInt(std::string_view text);

// The controls to bytes 0..108 of `record` (header EF 6C 55 0C; byte 109 stays). With
// `report.refused` the record is unchanged.
ConversionReport BuildAppConfig(const NetPagesValues& values, AppConfigRecord& record);
// The record's fields as the controls show them.
NetPagesValues ShowAppConfig(const AppConfigRecord& record);

// The "SMS сервис" page to bytes 0..22 (header FE 16 55 F8; byte 23 stays), and back.
void BuildSmsConfig(const SmsPageValues& values, SmsConfigRecord& record);
SmsPageValues ShowSmsConfig(const SmsConfigRecord& record);

// The NTP and balance fields to bytes 0..49 (header EF 31 55 25; byte 50 stays), and back. A
// time zone above 255 is refused like the network settings' texts.
ConversionReport BuildNtpBalanceConfig(const NtpValues& values, NtpBalanceConfigRecord& record);
NtpValues ShowNtpBalanceConfig(const NtpBalanceConfigRecord& record);

// Six octets as edtHost shows them: "00:1A:2B:3C:4D:5E".
std::string MacText(std::span<const std::uint8_t> mac);

}  // namespace kv::service
