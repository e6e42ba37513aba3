// The settings file on disk: names without regard to case, a rewrite that keeps what it does not
// touch, UTF-8 values, and a write that either replaces the file whole or reports and leaves it.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/ini_file.h"
#include "tests/support/temp_dir.h"

namespace kv::platform {
namespace {

// Read in binary mode, so line endings and the byte-order mark can be compared exactly as stored.
std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is flushed and closed at the end of the statement, before any later read.
void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

TEST(IniFileTest, NamesMatchWithoutRegardToCase) {
    IniFile ini;
    // Section and key names are spelled differently from the lookups below, and the spaces around
    // " = 4 " are trimmed on reading.
    ini.Parse("[FORM1]\nIpAdrrGsm=10.1.2.3\nPortArm = 4 \n");
    EXPECT_EQ(ini.ReadString("Form1", "IpAdrrGSM", "0.0.0.0"), "10.1.2.3");
    EXPECT_EQ(ini.ReadInteger("form1", "PORTARM", 1), 4);

    // A write through another spelling updates the key in place, keeping the file's spelling.
    ini.WriteString("Form1", "IPADRRGSM", "10.9.9.9");
    // The key list still holds two keys in file order and spelling, so the write updated the
    // existing key and added none.
    EXPECT_EQ(ini.Keys("Form1"), (std::vector<std::string>{"IpAdrrGsm", "PortArm"}));
    EXPECT_EQ(ini.ReadString("Form1", "IpAdrrGsm", ""), "10.9.9.9");
}

TEST(IniFileTest, ValuesThatAreNotWhatIsAskedForGiveTheFallback) {
    IniFile ini;
    ini.Parse(
        "[S]\nnum=12\nneg=-3\nplus=+7\nword=abc\nempty=\nmixed=12x\nhuge=99999999999\n"
        "yes=1\nno=0\nt=True\nf=false\nother=2\nbad=maybe\n");
    struct Case {
        const char* key;
        int expected;
    };
    // Only a whole decimal number in int range is accepted, with an optional sign; trailing text,
    // an empty value, an overflow or a missing key all give the fallback of 55.
    for (const Case& c :
         {Case{"num", 12}, Case{"neg", -3}, Case{"plus", 7}, Case{"word", 55}, Case{"empty", 55},
          Case{"mixed", 55}, Case{"huge", 55}, Case{"missing", 55}}) {
        EXPECT_EQ(ini.ReadInteger("S", c.key, 55), c.expected) << c.key;
    }
    EXPECT_TRUE(ini.ReadBool("S", "yes", false));
    EXPECT_FALSE(ini.ReadBool("S", "no", true));
    EXPECT_TRUE(ini.ReadBool("S", "t", false));
    EXPECT_FALSE(ini.ReadBool("S", "f", true));
    EXPECT_TRUE(ini.ReadBool("S", "other", false));
    EXPECT_TRUE(ini.ReadBool("S", "bad", true));
    EXPECT_FALSE(ini.ReadBool("S", "bad", false));
}

TEST(IniFileTest, RewriteKeepsOtherSectionsCommentsAndOrder) {
    test::TempDir dir;
    const auto file = dir / "kvorvein.ini";
    // Input with a byte-order mark and CRLF endings; the expected text shows the save drops the
    // mark and writes LF only.
    WriteText(file,
              "\xEF\xBB\xBF; kept comment\r\n[Help_1]\r\nLeft=5\r\nКлюч=значение\r\n\r\n"
              "[Form1]\r\nNnPort=3\r\nOld=1\r\n\r\n[Config]\r\nPath=/srv/Файлы\r\n");
    IniFile ini;
    std::string error;
    ASSERT_TRUE(ini.Load(file, error)) << error;
    ini.WriteInteger("Form1", "NnPort", 5);
    ini.WriteString("Form1", "SurGard_Port_TCP", "1026");
    ini.WriteBool("NetNastr", "Flag", true);
    ASSERT_TRUE(ini.Save(file, error)) << error;

    // The new key is appended after the last key of its section, before the blank line, and the
    // new section goes at the end of the file.
    EXPECT_EQ(ReadText(file),
              "; kept comment\n[Help_1]\nLeft=5\nКлюч=значение\n\n"
              "[Form1]\nNnPort=5\nOld=1\nSurGard_Port_TCP=1026\n\n"
              "[Config]\nPath=/srv/Файлы\n[NetNastr]\nFlag=1\n");

    IniFile again;
    ASSERT_TRUE(again.Load(file, error)) << error;
    EXPECT_EQ(again.ReadString("help_1", "Ключ", ""), "значение");
    EXPECT_EQ(again.ReadString("Config", "Path", ""), "/srv/Файлы");
}

TEST(IniFileTest, MissingFileIsEmptyAndUnreadableFileIsReported) {
    test::TempDir dir;
    IniFile ini;
    std::string error;
    // A missing file loads as an empty settings file and reports success.
    EXPECT_TRUE(ini.Load(dir / "none.ini", error));
    EXPECT_FALSE(ini.HasSection("Form1"));

    std::filesystem::create_directory(dir / "folder.ini");
    // A folder in the file's place is a read failure, and the error names the path.
    EXPECT_FALSE(ini.Load(dir / "folder.ini", error));
    EXPECT_NE(error.find("folder.ini"), std::string::npos) << error;
}

TEST(IniFileTest, FailedWriteIsReportedAndLeavesNoTrace) {
    test::TempDir dir;
    IniFile ini;
    ini.WriteString("Form1", "Left", "27");
    std::string error;

    // The file's place is taken by a folder: the rename fails, the folder stays as it was.
    std::filesystem::create_directory(dir / "kvorvein.ini");
    // The save fails and leaves the folder standing as it was.
    EXPECT_FALSE(ini.Save(dir / "kvorvein.ini", error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "kvorvein.ini"));

    // The folder itself is missing: nothing can be made.
    error.clear();
    EXPECT_FALSE(ini.Save(dir / "no-such-folder" / "kvorvein.ini", error));
    EXPECT_FALSE(error.empty());

    // No temporary file is left behind by either failure.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // The only entry left is the folder, so neither failed save left a temporary file in the
    // directory.
    EXPECT_EQ(names, std::vector<std::string>{"kvorvein.ini"});
}

TEST(IniFileTest, ValuesNeverSpanLines) {
    IniFile ini;
    ini.WriteString("Form1", "TmpStrIp", "1.2.3.4\n[Injected]\nKey=1");
    IniFile again;
    // Reparsing the saved text shows the line break in the value did not start a new section or
    // add keys.
    again.Parse(ini.Text());
    EXPECT_FALSE(again.HasSection("Injected"));
    EXPECT_EQ(again.Keys("Form1").size(), 1u);
}

}  // namespace
}  // namespace kv::platform
