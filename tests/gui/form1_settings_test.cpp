// The section "Form1" as plain values: defaults, range checks, the numbers derived from list
// choices, and a write that keeps everything else in the file.

#include <gtest/gtest.h>

#include "console/form1_settings.h"
#include "core/station_queue.h"

namespace kv::console {
namespace {

using platform::IniFile;

// Tests how the "Form1" section is read into Form1Settings and written back. Ini parses text into
// an IniFile so each test can build its input inline. ReadForm1 fills defaults and range-checks
// list indexes. The *FromIndex helpers turn indexes into numbers, ParsePort checks port text, and
// WriteForm1 rewrites the section in place.
IniFile Ini(const std::string& text) {
    IniFile ini;
    ini.Parse(text);
    return ini;
}

TEST(Form1SettingsTest, MissingFileGivesTheDefaults) {
    const Form1Settings s = ReadForm1(IniFile{});
    EXPECT_EQ(s.EditPortServ1, "5000");
    EXPECT_EQ(s.EditPortServ2, "5001");
    EXPECT_EQ(s.EditPortGSM, "5002");
    for (const std::string* address : {&s.IpAdrrServ_1, &s.IpAdrrServ_2, &s.IpAdrrGsm, &s.GateWay1,
                                       &s.GateWay2, &s.GateWayGSM, &s.TmpStrIp}) {
        EXPECT_EQ(*address, "0.0.0.0");
    }
    EXPECT_TRUE(s.SetKarta_11);
    EXPECT_FALSE(s.SetKarta_22);
    EXPECT_FALSE(s.GSM_Modem);
    EXPECT_EQ(RepeatCountFromIndex(s.BoxNPovtor), 3);
    EXPECT_EQ(RepeatPeriodFromIndex(s.BoxTimePovtor), 10);
    EXPECT_EQ(NaruchUOPeriodFromIndex(s.NaruchUO), 10);
    EXPECT_TRUE(s.CheckBox_Internet);
    EXPECT_TRUE(s.CheckAvarAltair);
    EXPECT_TRUE(s.CheckBoxBalanseGsm);
    EXPECT_EQ(s.NnPort, 0);
    EXPECT_EQ(s.PortArm, 1);
    EXPECT_EQ(s.ComboBoxSurGard_IP, "127.0.0.1");
    EXPECT_EQ(s.SurGard_Port_TCP, "1026");
    EXPECT_EQ(s.SurGard_COM_BaudRate, "9600");
    EXPECT_EQ(s.SurGard_channel_Edit, "99");
    EXPECT_EQ(s.SurGard_line_Edit, "1");
    EXPECT_EQ(s.SurGard_timeout_Edit, "3000");
    EXPECT_EQ(s.PingHost, "8.8.8.8");
    EXPECT_EQ(s.Width, 985);
}

TEST(Form1SettingsTest, ListIndexesOutsideTheirListTakeTheDefault) {
    struct Case {
        const char* key;
        const char* value;
        // A pointer to member lets one table check several int fields of Form1Settings.
        int Form1Settings::*field;
        int expected;
    };
    // Each list keeps its last index and turns the next one past it into the default: NnPort 0..7,
    // PortArm 0..14, NaruchUO 0..1, BoxNPovtor and BoxTimePovtor 0..2, SurGard_COM_PortName 0..34.
    // Text that is no number ("x") takes the default too, and sizes below a minimum fall back
    // (Height 20 gives 375).
    const Case cases[] = {
        {"NnPort", "7", &Form1Settings::NnPort, 7},
        {"NnPort", "8", &Form1Settings::NnPort, 0},
        {"NnPort", "-1", &Form1Settings::NnPort, 0},
        {"PortArm", "14", &Form1Settings::PortArm, 14},
        {"PortArm", "15", &Form1Settings::PortArm, 1},
        {"NaruchUO", "1", &Form1Settings::NaruchUO, 1},
        {"NaruchUO", "2", &Form1Settings::NaruchUO, 0},
        {"BoxNPovtor", "2", &Form1Settings::BoxNPovtor, 2},
        {"BoxNPovtor", "3", &Form1Settings::BoxNPovtor, 1},
        {"BoxNPovtor", "x", &Form1Settings::BoxNPovtor, 1},
        {"BoxTimePovtor", "2", &Form1Settings::BoxTimePovtor, 2},
        {"BoxTimePovtor", "99", &Form1Settings::BoxTimePovtor, 1},
        {"SurGard_COM_PortName", "34", &Form1Settings::SurGard_COM_PortName, 34},
        {"SurGard_COM_PortName", "35", &Form1Settings::SurGard_COM_PortName, 0},
        {"Height", "20", &Form1Settings::Height, 375},
        {"Width", "400", &Form1Settings::Width, 985},
    };
    for (const Case& c : cases) {
        const Form1Settings s =
            ReadForm1(Ini(std::string("[Form1]\n") + c.key + "=" + c.value + "\n"));
        // Streaming key=value into the failure message names the row that failed.
        EXPECT_EQ(s.*(c.field), c.expected) << c.key << "=" << c.value;
    }
    // The derived numbers come from the checked index, never from the raw one.
    const Form1Settings s = ReadForm1(Ini("[Form1]\nBoxNPovtor=9\nBoxTimePovtor=-4\nNaruchUO=5\n"));
    // BoxNPovtor=9 falls back to index 1, so the count is 3, not a value derived from 9.
    EXPECT_EQ(RepeatCountFromIndex(s.BoxNPovtor), 3);
    EXPECT_EQ(RepeatPeriodFromIndex(s.BoxTimePovtor), 10);
    EXPECT_EQ(NaruchUOPeriodFromIndex(s.NaruchUO), 10);
    // A longer station port list (real devices after the pairs) admits their indexes.
    Form1Lists lists;
    // Setting ComboBox1 to 10 widens the NnPort range to 0..9, so 9 is kept, while the default
    // list refuses 8.
    lists.ComboBox1 = 10;
    EXPECT_EQ(ReadForm1(Ini("[Form1]\nNnPort=9\n"), lists).NnPort, 9);
}

TEST(Form1SettingsTest, DerivedNumbersOfEveryChoice) {
    // The pairs are index to value: the UO period is 10 or 13, the repeat count is 2, 3 or 4, and
    // the repeat period is 5, 10 or 15.
    EXPECT_EQ(NaruchUOPeriodFromIndex(0), 10);
    EXPECT_EQ(NaruchUOPeriodFromIndex(1), 13);
    EXPECT_EQ(RepeatCountFromIndex(0), 2);
    EXPECT_EQ(RepeatCountFromIndex(2), 4);
    EXPECT_EQ(RepeatPeriodFromIndex(0), 5);
    EXPECT_EQ(RepeatPeriodFromIndex(2), 15);
    // Runs the whole path, from file text through the checked index to the derived period.
    EXPECT_EQ(RepeatPeriodFromIndex(ReadForm1(Ini("[Form1]\nBoxTimePovtor=2\n")).BoxTimePovtor),
              15);
}

TEST(Form1SettingsTest, KeysMatchWithoutRegardToCase) {
    // Both the section name and the key are written in lower case here and are still found.
    const Form1Settings s = ReadForm1(Ini("[form1]\nIpAdrrGsm=10.1.2.3\nsetkarta_22=1\n"));
    EXPECT_EQ(s.IpAdrrGsm, "10.1.2.3");
    EXPECT_TRUE(s.SetKarta_22);
}

TEST(Form1SettingsTest, PortsOutsideTheirRangeAreRefusedLikeText) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    };
    // Only 1..65535 is accepted, and surrounding spaces are trimmed. Zero, a negative, empty text,
    // embedded letters and values past 16 or 32 bits all give nullopt.
    for (const Case& c :
         {Case{"5000", 5000}, Case{"1", 1}, Case{"65535", 65535}, Case{" 5001 ", 5001},
          Case{"0", std::nullopt}, Case{"65536", std::nullopt}, Case{"-1", std::nullopt},
          Case{"", std::nullopt}, Case{"50a0", std::nullopt}, Case{"999999", std::nullopt},
          Case{"99999999999", std::nullopt}}) {
        EXPECT_EQ(ParsePort(c.text), c.port) << '"' << c.text << '"';
    }
}

TEST(Form1SettingsTest, WriteHasEveryKeyInOrderAndKeepsTheRest) {
    // The Form1 section sits between two other sections and holds a lower-case "ipadrrgsm", a key
    // unknown to Form1Keys, and an old NnPort.
    IniFile ini =
        Ini("[Help_1]\nLeft=5\n\n[Form1]\nipadrrgsm=old\nForeignKey=kept\nNnPort=3\n\n"
            "[Config]\nPath=/srv\n");
    Form1Settings s;
    s.IpAdrrGsm = "10.0.0.7";
    s.CheckBox3 = true;
    WriteForm1(ini, s);

    std::vector<std::string> expected = {"ForeignKey"};
    for (const std::string& key : Form1Keys()) expected.push_back(key);
    // The unknown key stays first and then every Form1Keys entry follows in order. The old
    // "ipadrrgsm" and NnPort entries leave no extra keys behind.
    EXPECT_EQ(ini.Keys("Form1"), expected);
    EXPECT_EQ(ini.ReadString("Form1", "IpAdrrGsm", ""), "10.0.0.7");
    // A true bool is written as "1".
    EXPECT_EQ(ini.ReadString("Form1", "CheckBox3", ""), "1");
    EXPECT_EQ(ini.ReadString("Form1", "ForeignKey", ""), "kept");
    EXPECT_EQ(ini.ReadString("Help_1", "Left", ""), "5");
    EXPECT_EQ(ini.ReadString("Config", "Path", ""), "/srv");

    // What is written reads back as it was, except the key that is never read.
    Form1Settings other;
    other.Left = -40;
    other.Height = 600;
    other.NnPort = 5;
    other.EditPortServ1 = "6001";
    other.SurGard_Com_En = true;
    other.SurGard_COM_PortName = 12;
    other.PingHost = "192.0.2.1";
    other.CheckBox3 = true;
    IniFile written;
    WriteForm1(written, other);
    // The round trip covers a negative position, strings, bools and a list index.
    const Form1Settings back = ReadForm1(written);
    EXPECT_EQ(back.Left, -40);
    EXPECT_EQ(back.Height, 600);
    EXPECT_EQ(back.NnPort, 5);
    EXPECT_EQ(back.EditPortServ1, "6001");
    EXPECT_TRUE(back.SurGard_Com_En);
    EXPECT_EQ(back.SurGard_COM_PortName, 12);
    EXPECT_EQ(back.PingHost, "192.0.2.1");
    // CheckBox3 is written as "1" above, yet reading leaves it at its false default.
    EXPECT_FALSE(back.CheckBox3);
}

TEST(Form1SettingsTest, EnvironmentOverridesThePingHost) {
    EXPECT_EQ(EffectivePingHost("8.8.8.8", "127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(EffectivePingHost("10.9.8.7", nullptr), "10.9.8.7");
    EXPECT_EQ(EffectivePingHost("10.9.8.7", ""), "10.9.8.7");
    EXPECT_EQ(EffectivePingHost("", nullptr), "8.8.8.8");
}

}  // namespace
}  // namespace kv::console
