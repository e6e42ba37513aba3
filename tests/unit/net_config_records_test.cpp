// The settings records against their byte layout: each control's text to its field and back,
// texts a field cannot hold refused whole, every flag box on its own bit, and records built byte
// by byte from the layout shown as the window shows them and built again unchanged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/net_config_records.h"
#include "tests/support/hex.h"

namespace kv::test {
namespace {

using service::AppConfigRecord;
using service::NetPagesValues;
using service::NtpBalanceConfigRecord;
using service::NtpValues;
using service::SmsConfigRecord;
using service::SmsPageValues;

// Hex text of `size` bytes of a record starting at `offset`, so one field can be compared with an
// expected byte string.
template <std::size_t N>
std::string Field(const std::array<std::uint8_t, N>& record, std::size_t offset, std::size_t size) {
    return Hex(record.data() + offset, size);
}

// Copies the byte list to the front of a zeroed record; each layout string below supplies exactly
// N bytes.
template <std::size_t N>
std::array<std::uint8_t, N> RecordOf(const std::vector<std::uint8_t>& bytes) {
    std::array<std::uint8_t, N> record{};
    std::copy(bytes.begin(), bytes.end(), record.begin());
    return record;
}

// One control's text into a record whose fields hold a known pattern (i & 0x7F at byte i), so
// that a field left alone and a neighbour overwritten both show.
struct TextCase {
    const char* name;
    // Which control of the page values the case overwrites with `text`.
    std::string NetPagesValues::*control;
    std::string text;
    // Where the control's field starts in the record; `size` is its byte length.
    std::size_t offset;
    std::size_t size;
    std::string bytes;  // the field after the build; for a refused text, unchanged
    // A refused build must leave the whole record as it was, not just this field.
    bool refused = false;
    std::vector<std::string> lines;  // the report's lines
    std::string shown;               // the control's text shown back from the record
};

AppConfigRecord Patterned() {
    AppConfigRecord record{};
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i & 0x7F);
    return record;
}

// Each case shows the patterned record, replaces one control's text, builds over a fresh patterned
// record, then checks the refusal, the report's lines, the field's bytes and the text shown back.
TEST(NetConfigRecords, ControlTextToFieldAndBack) {
    // Report line expected when a MAC group is empty or not hex; the group is then stored as 00
    // and the build is not refused.
    const std::string hexError = "Ошибка преобразования HEX";
    const std::vector<TextCase> cases = {
        {"IP of three parts repeats the last",
         &NetPagesValues::Edit2,
         "10.0.3",
         4,
         4,
         "0A 00 03 03",
         false,
         {},
         "10.0.3.3"},
        {"IP empty part is 255",
         &NetPagesValues::Edit2,
         "10..3.1",
         4,
         4,
         "0A FF 03 01",
         false,
         {},
         "10.255.3.1"},
        {"IP part 256 refused",
         &NetPagesValues::Edit2,
         "10.0.3.256",
         4,
         4,
         "04 05 06 07",
         true,
         {"Выход за границу диапазона: Edit2 \"10.0.3.256\""},
         "4.5.6.7"},
        {"IP part 300 refused, not stored as 44",
         &NetPagesValues::Edit8,
         "300.1.1.1",
         24,
         4,
         "18 19 1A 1B",
         true,
         {"Выход за границу диапазона: Edit8 \"300.1.1.1\""},
         "24.25.26.27"},
        {"IP empty text leaves the field",
         &NetPagesValues::Edit21,
         "",
         36,
         4,
         "24 25 26 27",
         false,
         {},
         "36.37.38.39"},
        {"IP of one part fills the field",
         &NetPagesValues::Edit5,
         "255",
         8,
         4,
         "FF FF FF FF",
         false,
         {},
         "255.255.255.255"},
        {"IP server 2",
         &NetPagesValues::IpServ2,
         "192.168.1.20",
         28,
         4,
         "C0 A8 01 14",
         false,
         {},
         "192.168.1.20"},
        {"port empty is 65535", &NetPagesValues::Edit3, "", 47, 2, "FF FF", false, {}, "65535"},
        {"port little-endian", &NetPagesValues::Edit9, "5000", 49, 2, "88 13", false, {}, "5000"},
        {"port 65535", &NetPagesValues::PortServ2, "65535", 51, 2, "FF FF", false, {}, "65535"},
        {"port 65536 refused",
         &NetPagesValues::Edit22,
         "65536",
         55,
         2,
         "37 38",
         true,
         {"Выход за границу диапазона: Edit22 \"65536\""},
         "14391"},
        {"number a/b/c", &NetPagesValues::Edit10, "1/2/3", 57, 3, "01 02 03", false, {}, "1/2/3"},
        {"number empty part is 0",
         &NetPagesValues::Edit10,
         "12//255",
         57,
         3,
         "0C 00 FF",
         false,
         {},
         "12/0/255"},
        {"number part 256 refused",
         &NetPagesValues::Edit10,
         "1/256/3",
         57,
         3,
         "39 3A 3B",
         true,
         {"Выход за границу диапазона: Edit10 \"1/256/3\""},
         "57/58/59"},
        {"MAC of three groups repeats the last",
         &NetPagesValues::edtHost,
         "00:1a:2B",
         41,
         6,
         "00 1A 2B 2B 2B 2B",
         false,
         {},
         "00:1A:2B:2B:2B:2B"},
        {"MAC empty group is 00 with a line",
         &NetPagesValues::edtHost,
         "12::34:56:78:9A",
         41,
         6,
         "12 00 34 56 78 9A",
         false,
         {hexError},
         "12:00:34:56:78:9A"},
        {"MAC non-hex group is 00 with a line",
         &NetPagesValues::edtHost,
         "G1",
         41,
         6,
         "00 00 00 00 00 00",
         false,
         {hexError},
         "00:00:00:00:00:00"},
        {"MAC group 100 refused",
         &NetPagesValues::edtHost,
         "100:2:3:4:5:6",
         41,
         6,
         "29 2A 2B 2C 2D 2E",
         true,
         {"Выход за границу диапазона: edtHost \"100:2:3:4:5:6\""},
         "29:2A:2B:2C:2D:2E"},
        {"MAC empty text leaves the field",
         &NetPagesValues::edtHost,
         "",
         41,
         6,
         "29 2A 2B 2C 2D 2E",
         false,
         {},
         "29:2A:2B:2C:2D:2E"},
        {"APN empty is 24 spaces",
         &NetPagesValues::Edit14,
         "",
         60,
         24,
         "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20",
         false,
         {},
         ""},
        {"APN of 8 letters then NUL",
         &NetPagesValues::Ipn2,
         "internet",
         84,
         24,
         "69 6E 74 65 72 6E 65 74 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
         false,
         {},
         "internet"},
        {"APN cut to 24",
         &NetPagesValues::Edit14,
         "abcdefghijklmnopqrstuvwxyz",
         60,
         24,
         "61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 71 72 73 74 75 76 77 78",
         false,
         {},
         "abcdefghijklmnopqrstuvwx"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from what the patterned record shows makes every other control rebuild its own
        // patterned bytes, so only the case's field can differ.
        NetPagesValues values = service::ShowAppConfig(Patterned());
        values.*c.control = c.text;
        AppConfigRecord record = Patterned();
        // BuildAppConfig writes into `record` in place and returns the report of refusals and
        // lines.
        const service::ConversionReport report = service::BuildAppConfig(values, record);
        EXPECT_EQ(report.refused, c.refused);
        EXPECT_EQ(report.lines, c.lines);
        EXPECT_EQ(Field(record, c.offset, c.size), c.bytes);
        if (c.refused) {
            EXPECT_EQ(record, Patterned()) << "a refused text changes nothing";
        } else {
            // A successful build writes the header EF 6C 55 0C over the pattern's 00 01 02 03;
            // LayoutRecord begins with the same four bytes.
            EXPECT_EQ(Hex(record.data(), 4), "EF 6C 55 0C");
            EXPECT_EQ(record[109], Patterned()[109]) << "the CRC byte is the write's";
        }
        // For a refused port the untouched bytes 37 38 read little-endian as 0x3837 = 14391, the
        // shown text expected.
        EXPECT_EQ(service::ShowAppConfig(record).*c.control, c.shown);
    }
}

struct FlagCase {
    // The box's member, the flag byte holding it (40 or 108) and its single bit mask.
    bool NetPagesValues::*box;
    std::size_t offset;
    std::uint8_t bit;
};

// Each box is set alone and built over flag bytes of FF; the byte must then equal exactly that
// box's bit, so bit 0x02 of byte 40 and bit 0x80 of byte 108, which no box here owns, come out 0.
TEST(NetConfigRecords, EveryBoxOnItsOwnBit) {
    const std::vector<FlagCase> cases = {
        {&NetPagesValues::CheckBox1, 40, 0x01},
        {&NetPagesValues::CheckBox2, 40, 0x04},
        {&NetPagesValues::CheckEnServ1, 40, 0x08},
        {&NetPagesValues::CheckBox3, 40, 0x10},
        {&NetPagesValues::CheckBox6, 40, 0x20},
        {&NetPagesValues::CheckBox7, 40, 0x40},
        {&NetPagesValues::CheckEnServ2, 40, 0x80},
        {&NetPagesValues::CheckEnGsmGprs2, 108, 0x01},
        {&NetPagesValues::CheckEnIpn2, 108, 0x02},
        {&NetPagesValues::CheckEnServ3, 108, 0x04},
        {&NetPagesValues::PCN_2, 108, 0x08},
        {&NetPagesValues::CheckEnServ4, 108, 0x10},
        {&NetPagesValues::CheckBoxPriorSIM1, 108, 0x20},
        {&NetPagesValues::CheckBoxBalMon, 108, 0x40},
    };
    for (const FlagCase& c : cases) {
        NetPagesValues values;
        values.*c.box = true;
        AppConfigRecord record{};
        record[40] = record[108] = 0xFF;  // reserved bits and bits without a box go out as 0
        ASSERT_FALSE(service::BuildAppConfig(values, record).refused);
        EXPECT_EQ(record[c.offset], c.bit) << "offset " << c.offset;
        // The other flag byte has no box set, so all of its FF bits must be cleared.
        EXPECT_EQ(record[c.offset == 40 ? 108 : 40], 0);
        NetPagesValues shown = service::ShowAppConfig(record);
        EXPECT_EQ(shown.*c.box, true);
        // Only that box: compare with everything else as shown for a record without flags.
        record[c.offset] = 0;
        NetPagesValues none = service::ShowAppConfig(record);
        none.*c.box = true;
        EXPECT_EQ(shown, none);
    }
}

// A record written from the layout, field by field, with a different value everywhere.
AppConfigRecord LayoutRecord() {
    // 110 bytes: header 0..3, five addresses at 4..23, four servers at 24..39, flags at 40, MAC at
    // 41..46, five little-endian ports at 47..56 (88 13 is 5000), number at 57..59, APNs at 60..83
    // and 84..107, flags at 108, CRC byte at 109.
    return RecordOf<110>(Bytes(
        "EF 6C 55 0C "
        "0A 00 03 05  FF FF FF 00  0A 00 03 01  08 08 04 04  01 01 01 01 "  // own, mask, gw, DNS
        "C0 A8 00 0A  C0 A8 00 0B  C0 A8 00 0C  C0 A8 00 0D "  // servers 1, 2, 1(3), 2(4)
        "A5 "                                                  // flags 1
        "00 1A 2B 3C 4D 5E "                                   // MAC
        "88 13  89 13  8A 13  8B 13  FF FF "                   // ports
        "07 08 09 "                                            // number
        "69 6E 74 65 72 6E 65 74 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 "
        "5A 77"));  // flags 2, CRC byte
}

TEST(NetConfigRecords, LayoutRecordShownAndBuiltAgain) {
    const AppConfigRecord layout = LayoutRecord();
    const NetPagesValues shown = service::ShowAppConfig(layout);
    NetPagesValues expected;
    expected.Edit2 = "10.0.3.5";
    expected.Edit5 = "255.255.255.0";
    expected.Edit4 = "10.0.3.1";
    expected.Edit6 = "8.8.4.4";
    expected.Edit7 = "1.1.1.1";
    expected.Edit8 = "192.168.0.10";
    expected.IpServ2 = "192.168.0.11";
    expected.Edit1 = "192.168.0.12";
    expected.Edit21 = "192.168.0.13";
    expected.edtHost = "00:1A:2B:3C:4D:5E";
    expected.Edit3 = "5000";
    expected.Edit9 = "5001";
    expected.PortServ2 = "5002";
    expected.Edit11 = "5003";
    // The last port's FF FF reads as 65535, which builds back as the same bytes.
    expected.Edit22 = "65535";
    expected.Edit10 = "7/8/9";
    // The first APN stops at its NUL; the second is all spaces and shows as empty, and an empty
    // text builds back into 24 spaces.
    expected.Edit14 = "internet";
    expected.Ipn2 = "";
    // A5: DHCP, ping, SIM 1, server 2; 5A: APN 2, PCN-2, server 2(4), balance.
    expected.CheckBox1 = expected.CheckBox2 = expected.CheckBox6 = expected.CheckEnServ2 = true;
    expected.CheckEnIpn2 = expected.PCN_2 = expected.CheckEnServ4 = expected.CheckBoxBalMon = true;
    EXPECT_EQ(shown, expected);

    // Only byte 109 is preset, so the byte-for-byte match shows the build writes every other byte,
    // header included, from the shown values alone.
    AppConfigRecord built{};
    built[109] = 0x77;
    const service::ConversionReport report = service::BuildAppConfig(shown, built);
    EXPECT_FALSE(report.refused);
    EXPECT_TRUE(report.lines.empty());
    EXPECT_EQ(Hex(built.data(), built.size()), Hex(layout.data(), layout.size()));
}

// A phone number goes into 5 bytes at offset 12 as ten decimal digits, two per byte; shorter text
// is padded with zero digits, so "916" becomes 91 60 00 00 00 and shows as "9160000000".
TEST(NetConfigRecords, SmsRecord) {
    struct PhoneCase {
        std::string text;
        std::string bytes;
        std::string shown;
    };
    const std::vector<PhoneCase> phones = {
        {"", "00 00 00 00 00", "0000000000"},
        {"916", "91 60 00 00 00", "9160000000"},
        {"9161234567", "91 61 23 45 67", "9161234567"},
        {"91612345678", "91 61 23 45 67", "9161234567"},  // past ten digits nothing is kept
    };
    for (const PhoneCase& c : phones) {
        SCOPED_TRACE(c.text);
        SmsPageValues values;
        values.EditSMSN_2 = c.text;
        SmsConfigRecord record{};
        service::BuildSmsConfig(values, record);
        EXPECT_EQ(Field(record, 12, 5), c.bytes);
        EXPECT_EQ(service::ShowSmsConfig(record).EditSMSN_2, c.shown);
    }

    // The three numbers sit at 6..10, 12..16 and 18..22, read back as 9161234567, 9000000001 and
    // 1234567890; byte 23 is kept from before the build.
    const SmsConfigRecord layout = RecordOf<24>(
        Bytes("FE 16 55 F8 0D 01 91 61 23 45 67 06 90 00 00 00 01 04 12 34 56 78 90 3C"));
    SmsPageValues expected;
    expected.CheckSMSzvukPriem = expected.CheckSMSOnly = expected.CheckPrznVzSn = true;
    expected.CheckSMS_TrPrd_1 = true;
    expected.CheckSMS_VzSnPrd_2 = expected.CheckSMS_ProchPrd_2 = true;
    expected.CheckSMS_ProchPrd_3 = true;
    expected.EditSMSN_1 = "9161234567";
    expected.EditSMSN_2 = "9000000001";
    expected.EditSMSN_3 = "1234567890";
    const SmsPageValues shown = service::ShowSmsConfig(layout);
    EXPECT_EQ(shown, expected);
    SmsConfigRecord built{};
    // Preset as in the layout, because the build does not write the last byte.
    built[23] = 0x3C;
    service::BuildSmsConfig(shown, built);
    EXPECT_EQ(Hex(built.data(), built.size()), Hex(layout.data(), layout.size()));
}

TEST(NetConfigRecords, NtpRecord) {
    // The zone control Edit13 maps to the single byte at offset 4.
    struct ZoneCase {
        std::string text;
        std::string byte;
        bool refused;
        std::string shown;
    };
    const std::vector<ZoneCase> zones = {
        {"", "FF", false, "255"}, {"3", "03", false, "3"}, {"256", "11", true, "17"}};
    for (const ZoneCase& c : zones) {
        SCOPED_TRACE(c.text);
        NtpValues values;
        values.Edit13 = c.text;
        NtpBalanceConfigRecord record{};
        record[4] = 0x11;
        EXPECT_EQ(service::BuildNtpBalanceConfig(values, record).refused, c.refused);
        EXPECT_EQ(Field(record, 4, 1), c.byte);
        EXPECT_EQ(service::ShowNtpBalanceConfig(record).Edit13, c.shown);
    }

    // 51 bytes: header at 0..3, zone 03 at 4, NUL-padded server name at 5..28, the 02 at 29
    // showing as CheckBox8, two 10-byte codes at 30..39 and 40..49, and a last byte at 50.
    const NtpBalanceConfigRecord layout = RecordOf<51>(
        Bytes("EF 31 55 25 03 "
              "70 6F 6F 6C 2E 6E 74 70 2E 6F 72 67 00 00 00 00 00 00 00 00 00 00 00 00 "
              "02 "
              "2A 31 30 30 23 00 00 00 00 00 "
              "2A 31 30 32 2A 31 23 00 00 00 "
              "9E"));
    NtpValues expected;
    expected.Edit12 = "pool.ntp.org";
    expected.Edit13 = "3";
    expected.CheckBox8 = true;
    expected.Edit17 = "*100#";
    expected.Edit18 = "*102*1#";
    const NtpValues shown = service::ShowNtpBalanceConfig(layout);
    EXPECT_EQ(shown, expected);
    NtpBalanceConfigRecord built{};
    // Preset as in the layout, so the full comparison covers only bytes the build writes.
    built[50] = 0x9E;
    EXPECT_FALSE(service::BuildNtpBalanceConfig(shown, built).refused);
    EXPECT_EQ(Hex(built.data(), built.size()), Hex(layout.data(), layout.size()));
}

}  // namespace
}  // namespace kv::test
