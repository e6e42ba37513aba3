// The configuration image: codecs against bytes laid out by hand, and every editor on a patterned
// image, compared whole, so an editor that writes one byte too many or the wrong model's field
// shows up.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "configurator/config_codecs.h"
#include "configurator/config_edits.h"
#include "configurator/config_image.h"
#include "tests/support/hex.h"

namespace kv::configurator {
namespace {

using Changes = std::vector<std::pair<std::size_t, std::uint8_t>>;

// Editors and views choose offsets and bit layouts by these device types, so each case states the
// type it is checked under.
constexpr std::uint8_t F = DeviceTypeF;
constexpr std::uint8_t Gsm = DeviceTypeGsm;
constexpr std::uint8_t F2AT = DeviceTypeF2AT;

// Every byte different from its neighbours, so a stray write anywhere is seen.
ConfigImage Patterned() {
    ConfigImage image{};
    // i*37+11 wraps modulo 256. Because 37 is odd, any 256 consecutive bytes hold 256 different
    // values: bytes 0, 1 and 2 are 11, 48 and 85.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return image;
}

// Takes the image by value and returns the copy with each listed byte set. A later pair for the
// same offset wins.
ConfigImage With(ConfigImage image, const Changes& changes) {
    for (const auto& [offset, value] : changes) image[offset] = value;
    return image;
}

// Text for StoreKeyName is given as already encoded bytes, written here in hex.
std::vector<std::uint8_t> Cp1251(const std::string& hex) {
    return test::Bytes(hex);
}

// Bytes are compared one at a time rather than as a whole array, so a failure names every offset
// that differs.
void ExpectSameImage(const ConfigImage& actual, const ConfigImage& expected) {
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "byte " << i;
    }
}

// Each byte holds two digits, low nibble first: 0x21 0x43 reads 1, 2, 3, 4, and 0x90 reads 0 then
// 9.
TEST(ConfigCodecs, CodeTextFromBytes) {
    const struct {
        CodeBytes bytes;
        std::string text;
    } cases[] = {
        {{0x00, 0x00}, ""},
        {{0x21, 0x43}, "1234"},
        {{0x00, 0x10}, "0001"},
        {{0x90, 0x00}, "0900"},
        // A nibble above 9 shows as the characters after '9'.
        {{0xA0, 0x0F}, "0:?0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodeText(c.bytes), c.text) << test::Hex(c.bytes.data(), 2);
    }
}

TEST(ConfigCodecs, CodeBytesFromText) {
    const struct {
        std::string text;
        CodeBytes bytes;
    } cases[] = {
        {"1234", {0x21, 0x43}},
        {"0001", {0x00, 0x10}},
        {"12345", {0x21, 0x43}},  // a fifth character is not read
        {"", {0, 0}},
        {"12", {0, 0}},
        {"123", {0, 0}},         // no half code: both bytes 0
        {"1a34", {0x01, 0x43}},  // a non-digit counts but leaves its nibble 0
        {"98 7", {0x89, 0x70}},
        {"Ж123", {0x10, 0x32}},  // one character, though two bytes of UTF-8
        {"Жук", {0, 0}},
    };
    // Text of fewer than four characters gives two zero bytes, and more than four uses only the
    // first four. Characters are counted as characters, not UTF-8 bytes. A character that is not a
    // digit, such as the space in "98 7", still takes its place but leaves its nibble 0, which
    // gives 0x89 0x70.
    for (const auto& c : cases) {
        const CodeBytes bytes = CodeFromText(c.text);
        EXPECT_EQ(test::Hex(bytes.data(), 2), test::Hex(c.bytes.data(), 2)) << c.text;
    }
}

// Every code from 1 to 9999 is packed digit by digit and must survive being shown and stored
// again. For 1234, d1 | d2 << 4 gives 0x21 and d3 | d4 << 4 gives 0x43. Code 0 is left out.
TEST(ConfigCodecs, EveryDecimalCodeSurvivesShowAndStore) {
    for (int code = 1; code < 10000; ++code) {
        const std::uint8_t d1 = static_cast<std::uint8_t>(code / 1000 % 10);
        const std::uint8_t d2 = static_cast<std::uint8_t>(code / 100 % 10);
        const std::uint8_t d3 = static_cast<std::uint8_t>(code / 10 % 10);
        const std::uint8_t d4 = static_cast<std::uint8_t>(code % 10);
        const CodeBytes bytes{static_cast<std::uint8_t>(d1 | d2 << 4),
                              static_cast<std::uint8_t>(d3 | d4 << 4)};
        ASSERT_EQ(CodeFromText(CodeText(bytes)), bytes) << code;
    }
}

// Bytes are shown from the last to the first, and an all-zero key shows as empty text.
TEST(ConfigCodecs, KeyTextReadsTheLastByteFirst) {
    const std::vector<std::uint8_t> four = test::Bytes("A2 B3 C4 D5");
    EXPECT_EQ(KeyText(four.data(), four.size()), "D5C4B3A2");
    const std::vector<std::uint8_t> eight = test::Bytes("08 07 06 05 04 03 0a 01");
    EXPECT_EQ(KeyText(eight.data(), eight.size()), "010A030405060708");
    const std::vector<std::uint8_t> none(4, 0);
    EXPECT_EQ(KeyText(none.data(), none.size()), "");
}

// Hex digits fill the eight bytes in text order, high nibble first, and missing digits stay zero,
// so "A" gives A0 and the rest zero.
TEST(ConfigCodecs, KeyBytesFromText) {
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"0A1B2C3D", "0A 1B 2C 3D 00 00 00 00"},
        {"0a1b2c3d", "0A 1B 2C 3D 00 00 00 00"},
        {"08F7E6D5C4B3A201", "08 F7 E6 D5 C4 B3 A2 01"},
        {"08F7E6D5C4B3A2019", "08 F7 E6 D5 C4 B3 A2 01"},  // at most 16 digits
        {"A", "A0 00 00 00 00 00 00 00"},
        {"", "00 00 00 00 00 00 00 00"},
        {"1x2Y", "11 22 00 00 00 00 00 00"},  // a non-hex character repeats the nibble before
        {"G5", "05 00 00 00 00 00 00 00"},    // ... which is 0 at the start
        {"Ж5", "05 00 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        const auto bytes = KeyFromText(c.text);
        EXPECT_EQ(test::Hex(bytes.data(), bytes.size()), c.bytes) << c.text;
    }
}

// F and F2AT show answer bytes 3 to 6 in order, while Gsm shows all eight.
TEST(ConfigCodecs, ReadKeyBecomesTheTextOfItsModel) {
    // The key answer's bytes as the session keeps them.
    const std::array<std::uint8_t, 8> key{0x08, 0xF7, 0xE6, 0xD5, 0xC4, 0xB3, 0xA2, 0x01};
    EXPECT_EQ(KeyEntryText(key, F), "D5C4B3A2");
    EXPECT_EQ(KeyEntryText(key, F2AT), "D5C4B3A2");
    EXPECT_EQ(KeyEntryText(key, Gsm), "08F7E6D5C4B3A201");

    ConfigImage image = Patterned();
    // Storing that four-byte text puts it at 156 to 159 last byte first, the order KeyText reads
    // back.
    StoreKeyRow(image, F, 0, KeyEntryText(key, F), 0);
    EXPECT_EQ(test::Hex(&image[156], 4), "A2 B3 C4 D5");
}

TEST(ConfigCodecs, ByteFromText) {
    const struct {
        std::string text;
        std::optional<std::uint8_t> value;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"44", 44},
        {"300", 44},
        {"255", 255},
        {"256", 0},
        {"-1", 255},
        {"+7", 7},
        {"12a", std::nullopt},
        {"a", std::nullopt},
        {"+", std::nullopt},
        {"+-5", std::nullopt},
        {"99999999999", std::nullopt},
    };
    // Decimal text is kept modulo 256: 300 gives 44, 256 gives 0 and -1 gives 255. Empty text is
    // 0. Anything else after an optional single sign, or a number too long to parse, gives
    // nothing.
    for (const auto& c : cases) EXPECT_EQ(ByteFromText(c.text), c.value) << c.text;
}

TEST(ConfigCodecs, OnTimeUnitPerOutputType) {
    const struct {
        std::uint8_t type;
        bool shown;
        std::string label;
    } cases[] = {
        {0, true, "c"}, {1, false, " "}, {2, true, "c"}, {3, true, "c/16"}, {4, true, "c/16"}};
    // Only output type 1 hides the unit, and its label is a single space.
    for (const auto& c : cases) {
        const OnTimeUnit unit = OnTimeUnitOf(c.type);
        EXPECT_EQ(unit.shown, c.shown) << int(c.type);
        EXPECT_EQ(std::string(unit.label), c.label) << int(c.type);
    }
}

// One editor action: the device type, the bytes set before it, what it does, and the bytes it
// must change (every other byte must stay).
struct EditCase {
    // Carries the case name into SCOPED_TRACE, so a failing byte is reported under this edit.
    const char* name;
    std::uint8_t type;
    Changes before;
    std::function<void(ConfigImage&)> edit;
    // Offsets are absolute in the image; any offset not listed must keep its value from before.
    Changes after;
};

// Wraps StoreTime so the case also checks the value reported as shown. Nothing reported means the
// edit was refused, and then the case lists no changed bytes.
auto Time(std::uint8_t type, TimeField field, int zone, std::string text,
          std::optional<std::uint8_t> shown) {
    return [=](ConfigImage& image) { EXPECT_EQ(StoreTime(image, type, field, zone, text), shown); };
}

// Periods are clamped, not refused: Ethernet takes empty text as 14 and caps at 16, and the Gsm
// period is held between 15 and 60.
auto Period(TestPeriod period, std::string text, std::uint8_t shown) {
    return [=](ConfigImage& image) { EXPECT_EQ(StorePeriod(image, period, text), shown); };
}

// For F and F2AT the cases set zone types at 100 + zone, entry delays at 104 + zone and exit
// delays at 108 + zone. The output 1, output 2 and sounder masks are at 112, 113 and 114. Output
// times are at 115 and 116, the sounder time at 117, output types at 118 and 119, periods at 121
// and 123, the display byte at 124 and the option byte at 125. A panic on zone 2 clears bit 1 of
// each mask: 0xFF becomes 0xFD, 0x02 becomes 0x00 and 0x0E becomes 0x0C.
TEST(ConfigEdits, EachEditorWritesExactlyItsBytes) {
    // For Gsm the output types are at bytes 0 and 1, and zone types are in the low nibble of bytes
    // 2 to 5. Byte 6 holds the siren mask low and the sounder mask high, and byte 7 holds output 1
    // low and output 2 high, so zone 3 on output 2 sets 0x40. Times are at 9 to 13. Gsm key row k
    // holds its eight bytes at 0xE00 + 16k last byte first, with rights at 0xE09 + 16k, nibbles
    // swapped: 0x12 is stored as 0x21.
    const EditCase cases[] = {
        // Zone types: a panic zone drops its delays and leaves both outputs and the sounder.
        {"zone 2 panic",
         F,
         {{112, 0xFF}, {113, 0x02}, {114, 0x0E}},
         [](ConfigImage& i) { SetZoneType(i, F, 1, 1); },
         {{101, 1}, {105, 0}, {109, 0}, {112, 0xFD}, {113, 0x00}, {114, 0x0C}}},
        {"zone 4 silent panic",
         F2AT,
         {{112, 0x0F}, {113, 0x08}, {114, 0xF8}},
         [](ConfigImage& i) { SetZoneType(i, F2AT, 3, 4); },
         {{103, 4}, {107, 0}, {111, 0}, {112, 0x07}, {113, 0x00}, {114, 0xF0}}},
        {"zone 2 fire", F, {}, [](ConfigImage& i) { SetZoneType(i, F, 1, 2); }, {{101, 2}}},
        {"gsm zone 1 panic",
         Gsm,
         {{2, 0x82}},
         [](ConfigImage& i) { SetZoneType(i, Gsm, 0, 4); },
         {{2, 0x84}}},
        {"gsm zone 4 entry",
         Gsm,
         {{5, 0xF6}},
         [](ConfigImage& i) { SetZoneType(i, Gsm, 3, 1); },
         {{5, 0xF1}}},

        // Time edits.
        {"output 1 time 300", F, {}, Time(F, TimeField::Output1Time, 0, "300", 44), {{115, 44}}},
        {"output 2 always", F, {}, Time(F, TimeField::Output2Time, 0, "255", 255), {{116, 255}}},
        {"sounder time", F2AT, {}, Time(F2AT, TimeField::SounderTime, 0, "9", 9), {{117, 9}}},
        {"entry zone 3", F, {}, Time(F, TimeField::EntryDelay, 2, "7", 7), {{106, 7}}},
        {"exit zone 4 empty", F, {}, Time(F, TimeField::ExitDelay, 3, "", 0), {{111, 0}}},
        {"not a number", F, {}, Time(F, TimeField::EntryDelay, 0, "1x", std::nullopt), {}},
        {"no siren on 0xFA", F, {}, Time(F, TimeField::SirenTime, 0, "5", std::nullopt), {}},
        {"gsm entry", Gsm, {}, Time(Gsm, TimeField::EntryDelay, 0, "30", 30), {{10, 30}}},
        {"gsm exit", Gsm, {}, Time(Gsm, TimeField::ExitDelay, 0, "31", 31), {{11, 31}}},
        {"gsm siren", Gsm, {}, Time(Gsm, TimeField::SirenTime, 0, "32", 32), {{9, 32}}},
        {"gsm re-arm", Gsm, {}, Time(Gsm, TimeField::AutoRearmDelay, 0, "33", 33), {{12, 33}}},
        {"gsm sounder", Gsm, {}, Time(Gsm, TimeField::SounderTime, 0, "34", 34), {{13, 34}}},
        {"gsm entry zone 2", Gsm, {}, Time(Gsm, TimeField::EntryDelay, 1, "5", std::nullopt), {}},
        {"gsm output time", Gsm, {}, Time(Gsm, TimeField::Output1Time, 0, "5", std::nullopt), {}},

        // Test periods, clamped.
        {"ethernet empty", F, {}, Period(TestPeriod::Ethernet, "", 14), {{121, 14}}},
        {"ethernet 15", F, {}, Period(TestPeriod::Ethernet, "15", 15), {{121, 15}}},
        {"ethernet 99", F, {}, Period(TestPeriod::Ethernet, "99", 16), {{121, 16}}},
        {"gsm period 99", F, {}, Period(TestPeriod::Gsm, "99", 60), {{123, 60}}},
        {"gsm period 5", F, {}, Period(TestPeriod::Gsm, "5", 15), {{123, 15}}},

        // Zone masks.
        {"output 2 zone 3",
         F,
         {{113, 0x00}},
         [](ConfigImage& i) { SetZoneMaskBit(i, F, ZoneMask::Output2, 2, true); },
         {{113, 0x04}}},
        {"output 1 zone 1 off",
         F,
         {{112, 0xFF}},
         [](ConfigImage& i) { SetZoneMaskBit(i, F, ZoneMask::Output1, 0, false); },
         {{112, 0xFE}}},
        {"sounder zone 4",
         F2AT,
         {{114, 0x00}},
         [](ConfigImage& i) { SetZoneMaskBit(i, F2AT, ZoneMask::Sounder, 3, true); },
         {{114, 0x08}}},
        {"no siren mask on 0xFA",
         F,
         {},
         [](ConfigImage& i) { SetZoneMaskBit(i, F, ZoneMask::Siren, 2, true); },
         {}},
        {"gsm output 1 zone 2",
         Gsm,
         {{7, 0x00}},
         [](ConfigImage& i) { SetZoneMaskBit(i, Gsm, ZoneMask::Output1, 1, true); },
         {{7, 0x02}}},
        {"gsm output 2 zone 3",
         Gsm,
         {{7, 0x00}},
         [](ConfigImage& i) { SetZoneMaskBit(i, Gsm, ZoneMask::Output2, 2, true); },
         {{7, 0x40}}},
        {"gsm sounder zone 4 off",
         Gsm,
         {{6, 0xFF}},
         [](ConfigImage& i) { SetZoneMaskBit(i, Gsm, ZoneMask::Sounder, 3, false); },
         {{6, 0x7F}}},
        {"gsm siren zone 3",
         Gsm,
         {{6, 0x00}},
         [](ConfigImage& i) { SetZoneMaskBit(i, Gsm, ZoneMask::Siren, 2, true); },
         {{6, 0x04}}},
        {"gsm siren zone 1",
         Gsm,
         {{6, 0xF0}},
         [](ConfigImage& i) { SetZoneMaskBit(i, Gsm, ZoneMask::Siren, 0, true); },
         {{6, 0xF1}}},

        // Output types.
        {"output 1 lamp keeps the schedule bit",
         F,
         {{118, 0x80}},
         [](ConfigImage& i) { SetOutputType(i, F, 0, 1); },
         {{118, 0x81}}},
        {"output 1 siren over lamp",
         F,
         {{118, 0x83}},
         [](ConfigImage& i) { SetOutputType(i, F, 0, 2); },
         {{118, 0x82}}},
        {"output 2 type",
         F2AT,
         {},
         [](ConfigImage& i) { SetOutputType(i, F2AT, 1, 3); },
         {{119, 3}}},
        {"gsm output 1 type",
         Gsm,
         {},
         [](ConfigImage& i) { SetOutputType(i, Gsm, 0, 2); },
         {{0, 2}}},
        {"gsm output 2 type",
         Gsm,
         {},
         [](ConfigImage& i) { SetOutputType(i, Gsm, 1, 4); },
         {{1, 4}}},
        {"schedule arming",
         F,
         {{118, 0x02}},
         [](ConfigImage& i) { SetScheduleArming(i, F, true); },
         {{118, 0x82}}},
        {"no schedule arming on 0xFB",
         Gsm,
         {},
         [](ConfigImage& i) { SetScheduleArming(i, Gsm, true); },
         {}},

        // Display byte: backlight and address boxes write their bit alone; an extension switched
        // on switches the other one off.
        {"backlight always",
         F,
         {{124, 0x88}},
         [](ConfigImage& i) { SetDisplayBit(i, 0, true); },
         {{124, 0x89}}},
        {"backlight events off",
         F,
         {{124, 0x84}},
         [](ConfigImage& i) { SetDisplayBit(i, 2, false); },
         {{124, 0x80}}},
        {"astra on",
         F,
         {{124, 0x08}},
         [](ConfigImage& i) { SetDisplayBit(i, 7, true); },
         {{124, 0x80}}},
        {"astra off",
         F,
         {{124, 0x88}},
         [](ConfigImage& i) { SetDisplayBit(i, 7, false); },
         {{124, 0x08}}},
        {"rielta on",
         F,
         {{124, 0x80}},
         [](ConfigImage& i) { SetDisplayBit(i, 3, true); },
         {{124, 0x08}}},
        {"rielta address 2",
         F,
         {{124, 0x80}},
         [](ConfigImage& i) { SetDisplayBit(i, 5, true); },
         {{124, 0xA0}}},

        // Option byte.
        {"ds1990 keys",
         F,
         {{125, 0x20}},
         [](ConfigImage& i) { SetDs1990Keys(i, true); },
         {{125, 0x08}}},
        {"ds1990 keys off",
         F,
         {{125, 0x28}},
         [](ConfigImage& i) { SetDs1990Keys(i, false); },
         {{125, 0x20}}},
        {"key fob", F, {{125, 0x08}}, [](ConfigImage& i) { SetKeyFob(i, true); }, {{125, 0x20}}},
        {"key fob off",
         F,
         {{125, 0x28}},
         [](ConfigImage& i) { SetKeyFob(i, false); },
         {{125, 0x08}}},
        {"partitions",
         F,
         {{125, 0x01}},
         [](ConfigImage& i) { SetOptionBit(i, 6, true); },
         {{125, 0x41}}},

        // Code grid rows.
        {"code row 3",
         F,
         {},
         [](ConfigImage& i) { StoreCodeRow(i, 2, "1234", "", 0xA5); },
         {{10, 0x21}, {11, 0x43}, {12, 0}, {13, 0}, {14, 0xA5}}},
        // A code has four digits: a shorter one is refused and the stored one stays; only an
        // empty cell deletes it.
        {"two-digit code keeps the stored one",
         F,
         {},
         [](ConfigImage& i) {
             // The code cell is refused and keeps its bytes, yet the duress cell is still written:
             // 12 and 13 take 5678 and the rights byte becomes 0.
             const CodeRowRefused refused = StoreCodeRow(i, 2, "12", "5678", 0);
             EXPECT_TRUE(refused.code);
             EXPECT_FALSE(refused.duress);
         },
         {{12, 0x65}, {13, 0x87}, {14, 0}}},
        {"three-digit duress code keeps the stored one",
         F,
         {},
         [](ConfigImage& i) {
             // Here the code is written and the three-digit duress code is refused, so bytes 12
             // and 13 keep their pattern.
             const CodeRowRefused refused = StoreCodeRow(i, 2, "1234", "567", 0);
             EXPECT_FALSE(refused.code);
             EXPECT_TRUE(refused.duress);
         },
         {{10, 0x21}, {11, 0x43}, {14, 0}}},
        {"empty cells delete both codes",
         F,
         {},
         [](ConfigImage& i) { EXPECT_FALSE(StoreCodeRow(i, 2, "", "", 0).Any()); },
         {{10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 0}}},
        {"installer has no duress code",
         F2AT,
         {},
         [](ConfigImage& i) { StoreCodeRow(i, 0, "0001", "5678", 0x0F); },
         {{0, 0x00}, {1, 0x10}, {2, 0}, {3, 0}, {4, 0x0F}}},
        {"last code row",
         F,
         {},
         [](ConfigImage& i) { StoreCodeRow(i, 19, "9999", "", 0); },
         {{95, 0x99}, {96, 0x99}, {97, 0}, {98, 0}, {99, 0}}},

        // Key grid rows.
        {"key row 2",
         F,
         {},
         [](ConfigImage& i) { StoreKeyRow(i, F, 1, "0A1B2C3D", 0x81); },
         {{160, 0x3D}, {161, 0x2C}, {162, 0x1B}, {163, 0x0A}, {236, 0x81}}},
        {"last key row emptied",
         F,
         {},
         [](ConfigImage& i) { StoreKeyRow(i, F, 15, "", 0); },
         {{216, 0}, {217, 0}, {218, 0}, {219, 0}, {250, 0}}},
        {"0xFC keeps key rights",
         F2AT,
         {},
         [](ConfigImage& i) { StoreKeyRow(i, F2AT, 1, "0A1B2C3D", 0x81); },
         {{160, 0x3D}, {161, 0x2C}, {162, 0x1B}, {163, 0x0A}}},
        {"gsm key row 2",
         Gsm,
         {},
         [](ConfigImage& i) { StoreKeyRow(i, Gsm, 1, "0102030405060708", 0x12); },
         {{0xE10, 8},
          {0xE11, 7},
          {0xE12, 6},
          {0xE13, 5},
          {0xE14, 4},
          {0xE15, 3},
          {0xE16, 2},
          {0xE17, 1},
          {0xE19, 0x21}}},
        {"gsm key name",
         Gsm,
         {{552, 0xC8},
          {553, 0xE2},
          {554, 0xE0},
          {555, 0xED},
          {556, 0xEE},
          {557, 0xE2},
          {558, '1'},
          {559, '2'}},
         [](ConfigImage& i) { StoreKeyName(i, 1, Cp1251("CF E5 F2 F0")); },
         {{552, 0xCF},
          {553, 0xE5},
          {554, 0xF2},
          {555, 0xF0},
          {556, 0},
          {557, 0},
          {558, 0},
          {559, 0}}},
        {"gsm key name too long",
         Gsm,
         {},
         [](ConfigImage& i) { StoreKeyName(i, 15, Cp1251("31 32 33 34 35 36 37 38 39")); },
         {{664, '1'},
          {665, '2'},
          {666, '3'},
          {667, '4'},
          {668, '5'},
          {669, '6'},
          {670, '7'},
          {671, '8'}}},
    };
    // Each editor runs on a fresh patterned image, so bytes written by one case cannot hide
    // another case's stray write.
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigImage image = With(Patterned(), c.before);
        // expected is taken after before has been applied, so after lists only what the editor
        // itself must write.
        const ConfigImage expected = With(image, c.after);
        c.edit(image);
        ExpectSameImage(image, expected);
    }
}

// Zone type and output type bytes above their limits are zeroed when shown, and the limits differ
// per zone: 7 stays in zone 4 but is zeroed in zone 3. On output 1 a type of 5 zeroes the whole
// byte, schedule bit included, so 0x85 becomes 0. The Gsm case shows these offsets untouched.
TEST(ConfigView, OutOfRangeTypesAreZeroedAsTheyAreShown) {
    const struct {
        const char* name;
        std::uint8_t type;
        Changes before;
        Changes after;
    } cases[] = {
        {"in range", F, {{100, 6}, {101, 0}, {102, 5}, {103, 7}, {118, 0x84}, {119, 4}}, {}},
        {"zone 3 control", F, {{102, 7}}, {{102, 0}}},
        {"zone 4 above 7", F2AT, {{103, 8}}, {{103, 0}}},
        {"output 1 type 5", F, {{118, 0x85}}, {{118, 0}}},
        {"output 2 type 5", F2AT, {{119, 5}}, {{119, 0}}},
        {"0xFB untouched", Gsm, {{102, 9}, {118, 0x0F}}, {}},
    };
    // The pattern puts out-of-range values in every one of these bytes; lay valid ones first.
    const Changes valid = {{100, 0}, {101, 1}, {102, 2}, {103, 3}, {118, 0x81}, {119, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The valid layer goes down first, then the case's own bytes, so only the byte under test
        // is out of range.
        ConfigImage image = With(With(Patterned(), valid), c.before);
        const ConfigImage expected = With(image, c.after);
        ApplyViewClamps(image, c.type);
        ExpectSameImage(image, expected);
    }
}

// Records are 5 bytes each: code, duress code and rights. Record 1 therefore starts at 5, with
// rights at 9, and record 2 at 10. Record 0 shows no duress code even though its bytes are not
// zero. Record 2 reads 0x90 0x10 as 0901.
TEST(ConfigView, CodeRowsShowCodeDuressAndRights) {
    ConfigImage image{};
    // Record 0 with stray duress bytes, record 1 with no code but rights, record 2 complete.
    for (const auto& [offset, value] : Changes{{0, 0x21},
                                               {1, 0x43},
                                               {2, 0x11},
                                               {3, 0x11},
                                               {4, 0x03},
                                               {9, 0x81},
                                               {10, 0x90},
                                               {11, 0x10},
                                               {12, 0x65},
                                               {13, 0x87},
                                               {14, 0xF0}}) {
        image[offset] = value;
    }
    const CodeRowView installer = ShowCodeRow(image, 0);
    EXPECT_EQ(installer.code, "1234");
    EXPECT_EQ(installer.duress, "");
    EXPECT_EQ(installer.rights, 0x03);
    const CodeRowView empty = ShowCodeRow(image, 1);
    EXPECT_EQ(empty.code, "");
    EXPECT_EQ(empty.rights, 0x81);
    const CodeRowView full = ShowCodeRow(image, 2);
    EXPECT_EQ(full.code, "0901");
    EXPECT_EQ(full.duress, "5678");
    EXPECT_EQ(full.rights, 0xF0);
}

TEST(ConfigView, KeysShowFromWhereTheirEditorStoresThem) {
    const struct {
        std::uint8_t type;
        std::string text;
        std::uint8_t columns;
        std::optional<std::uint8_t> shownColumns;
    } cases[] = {
        {F, "0A1B2C3D", 0x81, 0x81},
        {F2AT, "0A1B2C3D", 0x81, std::nullopt},
        {Gsm, "0A1B2C3D4E5F6071", 0x1E, 0x1E},
    };
    for (const auto& c : cases) {
        // Rows 0, 7 and 15 check the first, a middle and the last row, so a wrong row stride shows
        // up at the later rows.
        for (int k : {0, 7, 15}) {
            SCOPED_TRACE(std::to_string(c.type) + " key " + std::to_string(k));
            ConfigImage image = Patterned();
            StoreKeyRow(image, c.type, k, c.text, c.columns);
            EXPECT_EQ(ShowKeyText(image, c.type, k), c.text);
            // F2AT gives nothing for rights, matching an editor that never writes them.
            EXPECT_EQ(ShowKeyRights(image, c.type, k), c.shownColumns);
        }
    }
    // Laid out by hand: the 0xFA key at 156..159 is read from 159 down; the 0xFB rights byte has
    // its nibbles swapped against the columns.
    ConfigImage image{};
    image[156] = 0xA2;
    image[159] = 0xD5;
    image[0xE09] = 0x1E;
    // Row 0 reads 159 down to 156, which gives D5, two zeros and A2. Row 1 is all zero and shows
    // as empty text.
    EXPECT_EQ(ShowKeyText(image, F, 0), "D50000A2");
    EXPECT_EQ(ShowKeyText(image, F, 1), "");
    // 0x1E laid at 0xE09 shows as 0xE1.
    EXPECT_EQ(ShowKeyRights(image, Gsm, 0), 0xE1);
}

TEST(ConfigView, KeyNameEndsAtItsFirstZero) {
    ConfigImage image{};
    const std::vector<std::uint8_t> full = Cp1251("C8 E2 E0 ED EE E2 31 32");
    // Eight bytes fill the slot with no terminator, and all eight come back.
    StoreKeyName(image, 3, full);
    EXPECT_EQ(ShowKeyName(image, 3), full);
    StoreKeyName(image, 3, Cp1251("CF E5 F2 F0"));
    // A shorter name zero-fills the rest of the slot, so the old tail is not shown.
    EXPECT_EQ(ShowKeyName(image, 3), Cp1251("CF E5 F2 F0"));
    // An untouched all-zero slot shows as empty.
    EXPECT_TRUE(ShowKeyName(image, 4).empty());
}

}  // namespace
}  // namespace kv::configurator
