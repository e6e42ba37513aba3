// Station event frames to Contact ID lines: the input checks, the event table, the account and
// zone rules and the 21-character layout, against lines written out by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "station/surgard_conversion.h"
#include "station/surgard_message.h"
#include "tests/support/hex.h"

namespace kv::station {
namespace {

using test::Bytes;

// The end byte of every line.
const std::string End = "\x14";

// FE L 03 N1 N2 N3 G seq code [data] CRC, with a CRC byte the conversion must not care about.
std::vector<std::uint8_t> EventFrame(std::uint8_t n2, std::uint8_t n3, std::uint8_t group,
                                     std::uint8_t code, const std::string& data = "") {
    // The length byte starts as 0x00 and is set once the data and CRC are in. N1 is always 01 and
    // seq always 5A, so only N2, N3, the group, the code and the data vary between cases.
    std::vector<std::uint8_t> frame = {0xFE, 0x00, 0x03, 0x01, n2, n3, group, 0x5A, code};
    for (const std::uint8_t byte : Bytes(data)) frame.push_back(byte);
    frame.push_back(0xCC);
    // L counts every byte but the marker and itself. With no data the frame is 9 header bytes plus
    // the CRC, 10 in all, so L is 08, as in the hand-written example frame.
    frame[1] = static_cast<std::uint8_t>(frame.size() - 2);
    return frame;
}

struct Case {
    const char* what;
    std::vector<std::uint8_t> frame;
    std::vector<std::string> lines;
    std::uint8_t receiver = 99;
    std::uint8_t line = 1;
};

// N2 0x0C and N3 0x22 are 12 and 34, so most lines carry account 1234 after the constant 18. A
// mask count byte needs bit 7 set and a count of 1 to 4 in its low bits, and any other count gives
// no line. Event 34 reads its zone from frame byte 11, after one count byte and one mask byte, so
// its frame needs 13 bytes. Event 35 with two mask bytes has its number between them and needs 14.
TEST(SurGardConversionTest, FramesGiveTheirLinesInOrder) {
    // Mask byte k holds zones 8k+1 to 8k+8, and the last byte is read first. So "82 01 80" gives
    // zone 16 before zone 1. A valid mask with no bit set gives an empty list, not a rejection.
    const std::vector<Case> cases = {
        {"the example line: restore of 602 without zone",
         Bytes("FE 08 03 01 0C 22 00 07 D2 CC"),
         {"5991 181234R60200   " + End}},
        {"alarm, mask count 1, mask 05: zones 1 and 3",
         Bytes("FE 0A 03 01 0C 22 03 07 01 81 05 CC"),
         {"5991 184234E13003001" + End, "5991 184234E13003003" + End}},
        {"mask bytes 01 80: the last byte's zones come first",
         EventFrame(12, 34, 0, 0x01, "82 01 80"),
         {"5991 181234E13000016" + End, "5991 181234E13000001" + End}},
        {"four mask bytes, the highest bit of the last",
         EventFrame(12, 34, 0, 0x2A, "84 00 00 00 80"),
         {"5991 181234E38400032" + End}},
        {"every bit of one mask byte, lowest first",
         EventFrame(0, 5, 0, 0x04, "81 FF"),
         {"5991 180005E11000001" + End, "5991 180005E11000002" + End, "5991 180005E11000003" + End,
          "5991 180005E11000004" + End, "5991 180005E11000005" + End, "5991 180005E11000006" + End,
          "5991 180005E11000007" + End, "5991 180005E11000008" + End}},
        {"mask 00: a valid frame without a line", EventFrame(12, 34, 0, 0x01, "81 00"), {}},
        {"mask count without bit 7", EventFrame(12, 34, 0, 0x01, "01 05"), {}},
        {"mask count 0", EventFrame(12, 34, 0, 0x01, "80 05"), {}},
        {"mask count 5", EventFrame(12, 34, 0, 0x01, "85 01 01 01 01 01"), {}},
        {"mask count 2 with one mask byte", EventFrame(12, 34, 0, 0x01, "82 05"), {}},
        {"mask event without its count byte", EventFrame(12, 34, 0, 0x02), {}},
        {"event 34 needs 13 bytes", EventFrame(12, 34, 0, 0x22, "81 05"), {}},
        {"event 34: the zone is byte 11, not the mask",
         EventFrame(12, 34, 0, 0x22, "81 05 2A"),
         {"5991 181234R40100042" + End}},
        {"event 35 with two mask bytes around its number",
         EventFrame(12, 34, 0, 0x23, "82 01 07 80"),
         {"5991 181234E40100007" + End}},
        {"event 35 with two mask bytes needs 14 bytes",
         EventFrame(12, 34, 0, 0x23, "82 01 07"),
         {}},
        {"group 3 adds its thousands to the account",
         EventFrame(12, 34, 3, 0x10),
         {"5991 184234E43103   " + End}},
        {"group 10 adds nothing", EventFrame(12, 34, 10, 0x10), {"5991 181234E43110   " + End}},
        {"account 25755 keeps its first four digits",
         EventFrame(255, 255, 0, 0x10),
         {"5991 182575E43100   " + End}},
        {"group 123 is written 12", EventFrame(12, 34, 123, 0x11), {"5991 181234E42212   " + End}},
        {"number-only event: the zone is byte 9",
         EventFrame(12, 34, 0, 0x13, "07"),
         {"5991 181234E12100007" + End}},
        {"number-only event without its number", EventFrame(12, 34, 0, 0x13), {}},
        {"event 25 must carry a number its line does not show",
         EventFrame(12, 34, 0, 0x19, "07"),
         {"5991 181234E30500   " + End}},
        {"event 25 without it", EventFrame(12, 34, 0, 0x19), {}},
        {"restore with number", EventFrame(12, 34, 0, 0xD3, "FF"), {"5991 181234R34500255" + End}},
        {"214: zone 000", EventFrame(12, 34, 0, 0xD6), {"5991 181234R12200000" + End}},
        {"215: zone 000", EventFrame(12, 34, 0, 0xD7), {"5991 181234R37000000" + End}},
        {"216: zone 000", EventFrame(12, 34, 0, 0xD8), {"5991 181234E45600000" + End}},
        {"link lost has no event", EventFrame(12, 34, 0, 0x16), {}},
        {"link restored has no event", EventFrame(12, 34, 0, 0x17), {}},
        {"pay on has no event", EventFrame(12, 34, 0, 0x07), {}},
        {"pay off has no event", EventFrame(12, 34, 0, 0x08), {}},
        {"service opened and closed", EventFrame(12, 34, 0, 0x2E), {"5991 181234E62700   " + End}},
        {"receiver and line numbers",
         EventFrame(12, 34, 0, 0x2F),
         {"5070 181234E62800   " + End},
         7,
         0},
        {"not the station marker", Bytes("FD 08 03 01 0C 22 00 07 D2 CC"), {}},
        {"not an event frame", Bytes("FE 08 01 01 0C 22 00 07 D2 CC"), {}},
        {"length byte disagrees with the length", Bytes("FE 09 03 01 0C 22 00 07 D2 CC"), {}},
        {"shorter than an event frame", Bytes("FE 07 03 01 0C 22 00 D2 CC"), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildSurGardLines(c.frame, c.receiver, c.line), c.lines) << c.what;
        // Each line is 20 characters plus the end byte: receiver block (4), blank, 18, account
        // (4), qualifier, event (3), group (2) and zone (3, blanks when the event has none).
        for (const std::string& line : c.lines) EXPECT_EQ(line.size(), 21u) << c.what;
    }
}

// All 256 codes go through one frame whose data suits any event. So each code outside the table
// must give no line, and each code in it exactly one.
TEST(SurGardConversionTest, EveryTableRowGivesItsEvent) {
    struct Row {
        std::uint8_t code;
        const char* qualifierAndEvent;
    };
    const std::vector<Row> rows = {
        {0x01, "E130"}, {0x02, "E373"}, {0x04, "E110"}, {0x06, "E345"}, {0x09, "E122"},
        {0x10, "E431"}, {0x11, "E422"}, {0x12, "E461"}, {0x13, "E121"}, {0x19, "E305"},
        {0x1E, "E137"}, {0x1F, "R137"}, {0x22, "R401"}, {0x23, "E401"}, {0x24, "E301"},
        {0x25, "R301"}, {0x26, "E302"}, {0x27, "R302"}, {0x2A, "E384"}, {0x2E, "E627"},
        {0x2F, "E628"}, {0x30, "R353"}, {0x31, "R337"}, {0xD2, "R602"}, {0xD3, "R345"},
        {0xD4, "R373"}, {0xD5, "R384"}, {0xD6, "R122"}, {0xD7, "R370"}, {0xD8, "E456"},
    };
    int withLine = 0;
    for (int code = 0; code < 256; ++code) {
        // Enough data for any code: a one-byte mask with zone 1, then a number.
        const auto lines = BuildSurGardLines(
            EventFrame(0, 1, 0, static_cast<std::uint8_t>(code), "81 01 01"), 99, 1);
        const auto row =
            std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.code == code; });
        if (row == rows.end()) {
            EXPECT_TRUE(lines.empty()) << "code " << code;
            continue;
        }
        // ASSERT rather than EXPECT, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u) << "code " << code;
        // Offset 11 skips "5991 181234", leaving the qualifier E or R and the three-digit event.
        EXPECT_EQ(lines[0].substr(11, 4), row->qualifierAndEvent) << "code " << code;
        ++withLine;
    }
    // Codes are unique in the loop, so 30 here means every row matched a different code. A row
    // with a repeated code would leave the count short.
    EXPECT_EQ(withLine, 30);
}

// Width wins over the value. Leading digits are kept and trailing ones dropped (25755 becomes
// 2575), short values get leading zeros, and a negative value fills the width with blanks, which
// is how an event without a zone shows its zone field.
TEST(SurGardConversionTest, FieldsAreCutOnTheRightPaddedWithZerosOrBlank) {
    EXPECT_EQ(FormatSurGardField(5, 3), "005");
    EXPECT_EQ(FormatSurGardField(0, 2), "00");
    EXPECT_EQ(FormatSurGardField(25755, 4), "2575");
    EXPECT_EQ(FormatSurGardField(123, 2), "12");
    EXPECT_EQ(FormatSurGardField(99, 2), "99");
    EXPECT_EQ(FormatSurGardField(-1, 3), "   ");
}

// The base account is N2 * 100 + N3 (255, 255 gives 25755). A group of 0 to 9 adds its value in
// thousands (12, 34, 9 gives 1234 + 9000 = 10234), while group 10 or more adds nothing.
TEST(SurGardConversionTest, AccountAddsOnlyAGroupOfOneDigit) {
    EXPECT_EQ(GetSurGardAccount(12, 34, 3), 4234);
    EXPECT_EQ(GetSurGardAccount(12, 34, 9), 10234);
    EXPECT_EQ(GetSurGardAccount(12, 34, 10), 1234);
    EXPECT_EQ(GetSurGardAccount(255, 255, 0), 25755);
    EXPECT_EQ(GetSurGardAccount(255, 255, 9), 34755);
}

TEST(SurGardConversionTest, MaskZonesRunFromTheLastByteAndTheLowestBit) {
    const std::vector<std::uint8_t> twoBytes = {0x81, 0x01};
    // MaskToZones gets the mask bytes alone. Byte 1's 0x01 gives zone 9 first, then byte 0's 0x81
    // gives zones 1 and 8.
    EXPECT_EQ(MaskToZones(twoBytes), (TSurGardMessageZones{9, 1, 8}));
    const std::vector<std::uint8_t> none = {0x00, 0x00};
    EXPECT_TRUE(MaskToZones(none).empty());
}

TEST(SurGardConversionTest, PrintableLineShowsBlanksAndTheEndByte) {
    // Blanks and the end byte become [0xNN], so a logged line shows where its fields end.
    EXPECT_EQ(MakePrintable("5991 181234R60200   " + End),
              "5991[0x20]181234R60200[0x20][0x20][0x20][0x14]");
}

}  // namespace
}  // namespace kv::station
