// Configuration files on disk: real files in a temporary program folder, the dialogs answered by
// the test. A refused or cancelled load must leave the image and the type as they were; a failed
// save must leave the old file as it was.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "configurator/config_files.h"
#include "tests/support/hex.h"
#include "tests/support/temp_dir.h"

namespace kv::configurator {
namespace {

namespace fs = std::filesystem;

// Stands in for the user: each dialog call records its setup in `asked` and returns the same
// `answer` for both save and load, so one object serves a whole test and the setups can be checked
// afterwards.
class AnsweringDialogs : public ConfigFileDialogs {
public:
    std::optional<fs::path> answer;  // nullopt: the user cancels
    std::vector<FileDialogSetup> asked;
    std::vector<std::string> warnings;
    // Caption and text are joined with a bar, so one string compares both parts against WrongFile.
    std::vector<std::string> messages;  // "caption|text"

    std::optional<fs::path> ChooseFileToSave(const FileDialogSetup& setup) override {
        asked.push_back(setup);
        return answer;
    }
    std::optional<fs::path> ChooseFileToLoad(const FileDialogSetup& setup) override {
        asked.push_back(setup);
        return answer;
    }
    void Warn(const std::string& text) override { warnings.push_back(text); }
    void ShowMessage(const std::string& caption, const std::string& text) override {
        messages.push_back(caption + "|" + text);
    }
};

// The exact caption and text a refused load must show, in the same caption|text form that
// ShowMessage records.
const std::string WrongFile = "Неверный формат файла|Ошибка";

// Fills the whole image from a seed so that copies can be told apart byte by byte; for example
// seed 7 gives 7 at index 0, 48 at index 1, and at index 7 the value 294 truncates to 38.
ConfigImage Patterned(std::uint8_t seed) {
    ConfigImage image{};
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 41 + seed);
    }
    return image;
}

// A file that cannot be opened gives an empty vector rather than an error.
std::vector<std::uint8_t> ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A file as the format lays it out, built here byte by byte: header length, type, 1, the name,
// zeros to the header's end, then `imageSize` bytes of the image.
std::vector<std::uint8_t> HandMadeFile(std::size_t headerLength, std::uint8_t type,
                                       const std::string& nameHex, const ConfigImage& image,
                                       std::size_t imageSize) {
    std::vector<std::uint8_t> file(headerLength, 0);
    // The length is stored in one byte, so the 250-byte header used below still fits.
    file[0] = static_cast<std::uint8_t>(headerLength);
    if (headerLength > 1) file[1] = type;
    if (headerLength > 2) file[2] = 1;
    const std::vector<std::uint8_t> name = test::Bytes(nameHex);
    // Name bytes stop at the header's end; with a header of 3 or 1 no name byte is written at all.
    for (std::size_t i = 0; i < name.size() && 3 + i < headerLength; ++i) file[3 + i] = name[i];
    // `imageSize` may be smaller or larger than what a type needs, so short and overlong files can
    // be built.
    file.insert(file.end(), image.begin(), image.begin() + static_cast<std::ptrdiff_t>(imageSize));
    return file;
}

const std::string NameF = "CE F0 EB E8 EC 2D D4";
const std::string NameGsm = "CE F0 EB E8 EC 2D 47 53 4D";

// Counts every entry, folders included; a missing folder throws rather than giving zero.
std::size_t FilesIn(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Header length 0x64 is 100, so sizes 356 and 2148 are a 100-byte header followed by 256 or 2048
// image bytes.
TEST(ConfigFiles, SaveWritesHeaderAndImageInTheTypeFolder) {
    const struct {
        std::uint8_t type;
        std::string folder;
        std::string name;
        std::string headerStart;
        std::size_t size;
    } cases[] = {
        {0xFA, "OrlimF", "Orlimf.dat", "64 FA 01 CE F0 EB E8 EC 2D D4", 356},
        {0xFC, "OrlimF2AT", "Orlimf2AT.dat", "64 FC 01 CE F0 EB E8 EC 2D D4", 356},
        {0xFB, "OrlimGSM", "OrlimGSM.dat", "64 FB 01 CE F0 EB E8 EC 2D 47 53 4D", 2148},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        test::TempDir exeDir;
        const ConfigImage image = Patterned(c.type);
        AnsweringDialogs dialogs;
        dialogs.answer = exeDir / c.folder / c.name;
        // The dialog's answer is inside the type folder, so the type-folder count below sees the
        // saved file.
        ASSERT_EQ(SaveConfigFile(exeDir.path(), image, c.type, dialogs), SaveResult::Saved);

        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.asked[0].initialFolder, exeDir / c.folder);
        EXPECT_EQ(dialogs.asked[0].fileName, c.name);
        EXPECT_EQ(dialogs.asked[0].filter, "*.dat");
        EXPECT_EQ(dialogs.asked[0].defaultExtension, "dat");
        EXPECT_TRUE(dialogs.warnings.empty());

        const std::vector<std::uint8_t> file = ReadAll(*dialogs.answer);
        ASSERT_EQ(file.size(), c.size);
        const std::size_t named = test::Bytes(c.headerStart).size();
        EXPECT_EQ(test::Hex(file.data(), named), c.headerStart);
        // Bytes after the name up to the 100-byte header's end must be zero.
        for (std::size_t i = named; i < 100; ++i) EXPECT_EQ(file[i], 0) << "header byte " << i;
        EXPECT_TRUE(std::equal(file.begin() + 100, file.end(), image.begin()));
        // Only the saved file may remain in the folder; any file left from writing would raise the
        // count.
        EXPECT_EQ(FilesIn(exeDir / c.folder), 1u) << "no temporary file left";
    }
}

TEST(ConfigFiles, SavedFileLoadsBackIntoAFreshImage) {
    for (const std::uint8_t type : {0xFA, 0xFB, 0xFC}) {
        SCOPED_TRACE(int(type));
        test::TempDir exeDir;
        const ConfigImage saved = Patterned(7);
        AnsweringDialogs dialogs;
        dialogs.answer = exeDir / "copy.dat";
        ASSERT_EQ(SaveConfigFile(exeDir.path(), saved, type, dialogs), SaveResult::Saved);

        // A different seed, so the bytes past the part the file supplies can be checked as kept.
        ConfigImage loaded = Patterned(99);
        const ConfigImage untouched = loaded;
        std::uint8_t deviceType = type;
        ASSERT_EQ(LoadConfigFile(exeDir.path(), loaded, deviceType, dialogs), LoadResult::Loaded);
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_EQ(deviceType, type);
        // 0xFB files carry 2048 image bytes and the other two types 256; only that many bytes of
        // the image are replaced.
        const std::size_t used = type == 0xFB ? 2048 : 256;
        EXPECT_TRUE(std::equal(loaded.begin(), loaded.begin() + used, saved.begin()));
        EXPECT_TRUE(std::equal(loaded.begin() + used, loaded.end(), untouched.begin() + used))
            << "bytes past the file's part stay";
    }
}

// Image bytes are read from the offset the header's first byte names, not from a fixed 100; a
// 200-byte header file is 456 bytes long.
TEST(ConfigFiles, LoadsHandMadeFilesFromWhereTheirHeaderEnds) {
    const ConfigImage content = Patterned(3);
    const struct {
        const char* name;
        std::uint8_t panelType;
        std::vector<std::uint8_t> file;
        std::uint8_t loadedType;
        std::size_t size;
        bool warned;
    } cases[] = {
        {"0xFA", 0xFA, HandMadeFile(100, 0xFA, NameF, content, 256), 0xFA, 256, false},
        {"header 3", 0xFA, HandMadeFile(3, 0xFA, "", content, 256), 0xFA, 256, false},
        {"header 150", 0xFC, HandMadeFile(150, 0xFC, NameF, content, 256), 0xFC, 256, false},
        {"header 200", 0xFA, HandMadeFile(200, 0xFA, NameF, content, 256), 0xFA, 256, false},
        {"longer than its image", 0xFA, HandMadeFile(100, 0xFA, NameF, content, 300), 0xFA, 256,
         false},
        // Another known type: the message, then the file and its type are taken.
        {"0xFB on 0xFA", 0xFA, HandMadeFile(100, 0xFB, NameGsm, content, 2048), 0xFB, 2048, true},
        {"0xFA on 0xFB", 0xFB, HandMadeFile(100, 0xFA, NameF, content, 256), 0xFA, 256, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir exeDir;
        WriteAll(exeDir / "in.dat", c.file);
        AnsweringDialogs dialogs;
        dialogs.answer = exeDir / "in.dat";
        ConfigImage image = Patterned(200);
        const ConfigImage before = image;
        std::uint8_t deviceType = c.panelType;
        ASSERT_EQ(LoadConfigFile(exeDir.path(), image, deviceType, dialogs), LoadResult::Loaded);
        EXPECT_EQ(deviceType, c.loadedType);
        EXPECT_EQ(dialogs.messages,
                  c.warned ? std::vector<std::string>{WrongFile} : std::vector<std::string>{});
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + c.size, content.begin()));
        // Everything past the loaded part must equal the image as it was before the load.
        EXPECT_TRUE(std::equal(image.begin() + c.size, image.end(), before.begin() + c.size));
        ASSERT_EQ(dialogs.asked.size(), 1u);
        // Unlike a save, the load dialog always proposes this name, whatever the type.
        EXPECT_EQ(dialogs.asked[0].fileName, "Untitled.dat");
        EXPECT_EQ(dialogs.asked[0].filter, "*.dat");
    }
}

// Each load is cancelled, since `answer` stays empty; only the dialog's starting folder is
// checked.
TEST(ConfigFiles, LoadDialogStartsInThePanelsTypeFolder) {
    test::TempDir exeDir;
    const struct {
        std::uint8_t type;
        fs::path folder;
    } cases[] = {{0xFA, exeDir / "OrlimF"},
                 {0xFB, exeDir / "OrlimGSM"},
                 {0xFC, exeDir / "OrlimF2AT"},
                 {0x00, exeDir.path()}};
    for (const auto& c : cases) {
        AnsweringDialogs dialogs;
        ConfigImage image{};
        std::uint8_t deviceType = c.type;
        EXPECT_EQ(LoadConfigFile(exeDir.path(), image, deviceType, dialogs), LoadResult::Cancelled);
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.asked[0].initialFolder, c.folder);
        // The starting folder exists after the call even though the load was cancelled.
        EXPECT_TRUE(fs::is_directory(c.folder));
    }
}

// Every case starts from type 0xFA, and each case other than a cancel must show WrongFile exactly
// once.
TEST(ConfigFiles, RefusedOrCancelledLoadChangesNothing) {
    const ConfigImage content = Patterned(5);
    std::vector<std::uint8_t> headerZero = HandMadeFile(100, 0xFA, NameF, content, 256);
    // A header length of 0 is refused.
    headerZero[0] = 0;
    // Only 250 header bytes followed by 256 image bytes: the length is read but the file is
    // refused.
    std::vector<std::uint8_t> header250 = HandMadeFile(250, 0xFA, NameF, content, 256);
    ConfigImage typeFirst = content;
    // Puts 0xFA in the byte right after a one-byte header, so a reader that took the type from
    // there would accept the file.
    typeFirst[0] = 0xFA;
    const struct {
        const char* name;
        std::optional<std::vector<std::uint8_t>> file;  // nullopt: no such file
        bool cancelled;
    } cases[] = {
        {"cancelled", HandMadeFile(100, 0xFA, NameF, content, 256), true},
        {"missing", std::nullopt, false},
        {"empty", std::vector<std::uint8_t>{}, false},
        {"header only", HandMadeFile(100, 0xFA, NameF, content, 0), false},
        {"one byte short", HandMadeFile(100, 0xFA, NameF, content, 255), false},
        {"0xFB with a 0xFA image", HandMadeFile(100, 0xFB, NameGsm, content, 256), false},
        {"header length 0", headerZero, false},
        {"header length 250", header250, false},
        // A one-byte header names no type, whatever the next byte holds.
        {"header length 1", HandMadeFile(1, 0, "", typeFirst, 256), false},
        {"unknown type", HandMadeFile(100, 0x7A, NameF, content, 256), false},
        {"type 0", HandMadeFile(100, 0x00, "", content, 256), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir exeDir;
        if (c.file) WriteAll(exeDir / "in.dat", *c.file);
        AnsweringDialogs dialogs;
        // Leaving `answer` empty is how the user cancels.
        if (!c.cancelled) dialogs.answer = exeDir / "in.dat";
        ConfigImage image = Patterned(77);
        const ConfigImage before = image;
        std::uint8_t deviceType = 0xFA;
        const LoadResult result = LoadConfigFile(exeDir.path(), image, deviceType, dialogs);
        EXPECT_EQ(result, c.cancelled ? LoadResult::Cancelled : LoadResult::Refused);
        EXPECT_EQ(dialogs.messages,
                  c.cancelled ? std::vector<std::string>{} : std::vector<std::string>{WrongFile});
        EXPECT_EQ(deviceType, 0xFA);
        // Both the image and the type must be untouched, whatever the reason the load failed.
        EXPECT_TRUE(image == before);
    }
}

TEST(ConfigFiles, FolderInPlaceOfTheFileIsRefused) {
    test::TempDir exeDir;
    fs::create_directory(exeDir / "folder.dat");
    AnsweringDialogs dialogs;
    dialogs.answer = exeDir / "folder.dat";
    ConfigImage image = Patterned(1);
    const ConfigImage before = image;
    std::uint8_t deviceType = 0xFC;
    // A directory at the chosen path is treated like a bad file: refused with the usual message.
    EXPECT_EQ(LoadConfigFile(exeDir.path(), image, deviceType, dialogs), LoadResult::Refused);
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{WrongFile});
    EXPECT_EQ(deviceType, 0xFC);
    EXPECT_TRUE(image == before);
}

// Lowers the largest file this process may write, so that a write fails part-way as on a full
// disk; restored on leaving.
class FileSizeLimit {
public:
    // Limits only the soft limit and leaves the hard one as it was, so the destructor can raise it
    // back.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignoring SIGXFSZ keeps the process alive when a write passes the limit; the write then
        // fails with EFBIG.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limit before the signal handler, so no write between the two can raise SIGXFSZ
    // while it is still ignored.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

TEST(ConfigFiles, FailedSaveWarnsWithTheSystemsTextAndKeepsTheOldFile) {
    test::TempDir exeDir;
    const fs::path file = exeDir / "kept.dat";
    const std::vector<std::uint8_t> old = test::Bytes("64 FA 01 AA BB CC");
    WriteAll(file, old);

    AnsweringDialogs dialogs;
    dialogs.answer = file;
    {
        // 150 bytes is below the 356 a 0xFA save writes, so the write stops part-way through the
        // image.
        const FileSizeLimit limit(150);
        EXPECT_EQ(SaveConfigFile(exeDir.path(), Patterned(9), 0xFA, dialogs), SaveResult::Failed);
    }
    // The warning text is the system's description of the error, nothing added.
    EXPECT_EQ(dialogs.warnings, std::vector<std::string>{std::strerror(EFBIG)});
    // The six old bytes must still be there after the failed save.
    EXPECT_EQ(ReadAll(file), old);
    // No temporary file is left beside the chosen one.
    for (const fs::directory_entry& entry : fs::directory_iterator(exeDir.path())) {
        // Directories are allowed here; any other regular file would be left over from the failed
        // write.
        EXPECT_TRUE(entry.path() == file || !entry.is_regular_file()) << entry.path();
    }

    // A chosen folder that does not exist: the open fails.
    dialogs.warnings.clear();
    dialogs.answer = exeDir / "no-such-folder" / "x.dat";
    EXPECT_EQ(SaveConfigFile(exeDir.path(), Patterned(9), 0xFA, dialogs), SaveResult::Failed);
    EXPECT_EQ(dialogs.warnings, std::vector<std::string>{std::strerror(ENOENT)});
    // A failed save does not create the missing folders on the chosen path.
    EXPECT_FALSE(fs::exists(exeDir / "no-such-folder"));
}

// With no answer the save returns Cancelled and shows no warning.
TEST(ConfigFiles, CancelledSaveWritesNothing) {
    test::TempDir exeDir;
    AnsweringDialogs dialogs;
    EXPECT_EQ(SaveConfigFile(exeDir.path(), Patterned(9), 0xFB, dialogs), SaveResult::Cancelled);
    // Counting there throws unless the folder exists, so the type folder is made even when the
    // save is then cancelled.
    EXPECT_EQ(FilesIn(exeDir / "OrlimGSM"), 0u);
    EXPECT_TRUE(dialogs.warnings.empty());
}

}  // namespace
}  // namespace kv::configurator
