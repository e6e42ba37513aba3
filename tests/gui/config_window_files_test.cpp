// The configuration window's files through its "Файл" menu, in the running program: what a save
// writes and where, loads of files written here from the models' layout, a file of another model,
// and the refusals, cancels and failures that must change nothing.

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest/QtTest>
#include <fstream>
#include <vector>

#include "configurator/config_files.h"
#include "tests/gui/config_window_support.h"

namespace kv::test {

namespace {

// The file dialogs answered by the test: the file it names, or the dialog's own proposal in
// the folder it starts in; nothing is a cancel.
struct Answers {
    explicit Answers(TFormConfig& w) {
        w.ChooseFile = [this](bool save, const configurator::FileDialogSetup& setup)
            -> std::optional<std::filesystem::path> {
            (save ? saves : loads).push_back(setup);
            if (cancel) return std::nullopt;
            if (file) return file;
            return setup.initialFolder / setup.fileName;
        };
    }
    std::optional<std::filesystem::path> file;
    bool cancel = false;
    std::vector<configurator::FileDialogSetup> saves;
    std::vector<configurator::FileDialogSetup> loads;
};

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& file) {
    const std::string text = ReadFile(file);
    return {text.begin(), text.end()};
}

void WriteBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A file as the panel models' files are laid out: header length, type, 1, the model's name,
// zeros, then the image.
std::vector<std::uint8_t> ModelFile(std::uint8_t headerLength, std::uint8_t type,
                                    std::size_t imageSize, std::uint8_t seed) {
    std::vector<std::uint8_t> file(headerLength, 0);
    const std::vector<std::uint8_t> head = {headerLength, type, 1,    0xCE, 0xF0,
                                            0xEB,         0xE8, 0xEC, 0x2D, 0xD4};
    std::copy_n(head.begin(), std::min<std::size_t>(head.size(), headerLength), file.begin());
    for (std::size_t i = 0; i < imageSize; ++i) file.push_back(Pattern(i + seed));
    return file;
}

}  // namespace

class ConfigWindowFilesTest : public QObject {
    Q_OBJECT

private slots:
    void filesThroughTheMenu();
    void refusedFilesChangeNothing();
    void saveTakesTheKeyGridAsTyped();
    void loadWaitsForDueRadioWork();
};

void ConfigWindowFilesTest::filesThroughTheMenu() {
    Console c;
    Answers answers(c.w());
    TFormConfig& w = c.w();
    const std::filesystem::path dir = c.folder.path();

    // Saves: the header, the used part of the image, in the type's folder under its name.
    const struct {
        std::uint8_t type;
        const char* folder;
        const char* name;
        std::size_t size;
        std::vector<std::uint8_t> header;
    } saves[] = {
        {FA,
         "OrlimF",
         "Orlimf.dat",
         356,
         {0x64, 0xFA, 0x01, 0xCE, 0xF0, 0xEB, 0xE8, 0xEC, 0x2D, 0xD4}},
        {FC,
         "OrlimF2AT",
         "Orlimf2AT.dat",
         356,
         {0x64, 0xFC, 0x01, 0xCE, 0xF0, 0xEB, 0xE8, 0xEC, 0x2D, 0xD4}},
        {FB,
         "OrlimGSM",
         "OrlimGSM.dat",
         2148,
         {0x64, 0xFB, 0x01, 0xCE, 0xF0, 0xEB, 0xE8, 0xEC, 0x2D, 0x47, 0x53, 0x4D}},
    };
    for (const auto& t : saves) {
        QVERIFY(c.Show(t.type, PatternImage()));
        const ConfigImage shown = w.Image();
        w.N3->trigger();
        const std::filesystem::path file = dir / t.folder / t.name;
        const std::vector<std::uint8_t> bytes = FileBytes(file);
        QCOMPARE(bytes.size(), t.size);
        QVERIFY(std::equal(t.header.begin(), t.header.end(), bytes.begin()));
        QVERIFY(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(t.header.size()),
                            bytes.begin() + 100, [](std::uint8_t b) { return b == 0; }));
        QVERIFY(std::equal(bytes.begin() + 100, bytes.end(), shown.begin()));

        // Loaded back over another image: the same bytes, the rest of the image as it was.
        ConfigImage other{};
        other.fill(0x5A);
        QVERIFY(c.Show(t.type, other));
        answers.file = file;
        w.N2->trigger();
        answers.file.reset();
        QCOMPARE(answers.loads.back().initialFolder, dir / t.folder);
        const std::size_t used = t.size - 100;
        ConfigImage expected = other;
        std::copy_n(shown.begin(), used, expected.begin());
        QVERIFY2(Differences(w.Image(), expected).isEmpty(),
                 qPrintable(Differences(w.Image(), expected)));
    }
    QVERIFY(c.dialogs.told.isEmpty());

    // A file written here from the models' layout, and header lengths other than 100.
    const struct {
        std::vector<std::uint8_t> bytes;
        std::uint8_t seed;
    } loads[] = {{ModelFile(100, FA, 256, 1), 1},
                 {ModelFile(3, FA, 256, 2), 2},
                 {ModelFile(150, FA, 256, 3), 3}};
    for (const auto& t : loads) {
        QVERIFY(c.Show(FA, PatternImage()));
        answers.file = dir / "written.dat";
        WriteBytes(*answers.file, t.bytes);
        w.N2->trigger();
        ConfigImage expected = PatternImage();
        for (std::size_t i = 0; i < 256; ++i) expected[i] = Pattern(i + t.seed);
        configurator::ApplyViewClamps(expected, FA);
        QVERIFY2(Differences(w.Image(), expected).isEmpty(),
                 qPrintable(Differences(w.Image(), expected)));
        QCOMPARE(c.dialogs.told, QStringList{});
    }

    // A 0xFB file on a 0xFA window: the warning, then its image and its layout.
    QVERIFY(c.Show(FA, PatternImage()));
    answers.file = dir / "gsm.dat";
    WriteBytes(*answers.file, ModelFile(100, FB, 2048, 4));
    w.N2->trigger();
    QCOMPARE(c.dialogs.told, QStringList{QStringLiteral("Ошибка")});
    QCOMPARE(w.Type(), FB);
    QCOMPARE(w.Image()[2047], Pattern(2047 + 4));
    QVERIFY(!w.EditTimeSir->isHidden());
    QCOMPARE(w.ComboBoxTypeShl[0]->itemText(1), QStringLiteral("Вход"));
}

// Refused or cancelled loads and a failed save change nothing: image, type, layout, old file.
void ConfigWindowFilesTest::refusedFilesChangeNothing() {
    Console c;
    Answers answers(c.w());
    TFormConfig& w = c.w();
    const std::filesystem::path dir = c.folder.path();
    std::vector<std::uint8_t> truncated = ModelFile(100, FA, 256, 1);
    truncated.resize(300);
    std::vector<std::uint8_t> unknown = ModelFile(100, 0xF0, 256, 1);
    const struct {
        const char* name;
        std::optional<std::vector<std::uint8_t>> bytes;  // none: the file does not exist
        bool cancel;
    } cases[] = {
        {"truncated", truncated, false},
        {"empty", std::vector<std::uint8_t>{}, false},
        {"header 0", ModelFile(100, FA, 256, 1), false},
        {"header 250", std::vector<std::uint8_t>(400, 250), false},
        {"unknown type", unknown, false},
        {"unreadable", std::nullopt, false},
        {"cancelled", ModelFile(100, FA, 256, 1), true},
    };
    for (const auto& t : cases) {
        Reset(c.dialogs);
        QVERIFY(c.Show(FA, PatternImage()));
        const ConfigImage before = w.Image();
        const std::filesystem::path file = dir / "refused.dat";
        std::filesystem::remove(file);
        if (t.bytes) {
            std::vector<std::uint8_t> bytes = *t.bytes;
            if (std::string(t.name) == "header 0") bytes[0] = 0;
            WriteBytes(file, bytes);
        }
        answers.file = file;
        answers.cancel = t.cancel;
        w.N2->trigger();
        QVERIFY2(Differences(w.Image(), before).isEmpty(), t.name);
        QCOMPARE(w.Type(), FA);
        QVERIFY2(w.EditTimeSir->isHidden(), t.name);
        QCOMPARE(c.dialogs.told, t.cancel ? QStringList{} : QStringList{QStringLiteral("Ошибка")});
    }

    // A save that cannot replace the chosen file warns and keeps it.
    answers.cancel = false;
    const std::filesystem::path kept = dir / "kept.dat";
    std::filesystem::create_directory(kept);
    Reset(c.dialogs);
    answers.file = kept;
    w.N3->trigger();
    QCOMPARE(c.dialogs.told.size(), 1);
    QVERIFY(std::filesystem::is_directory(kept));
}

// The menu takes the keyboard as a pop-up, which is no exit from the key grid: what was typed
// there is in the file all the same, and in the image after it.
void ConfigWindowFilesTest::saveTakesTheKeyGridAsTyped() {
    Console c;
    Answers answers(c.w());
    TFormConfig& w = c.w();
    QVERIFY(c.Show(FB, PatternImage()));
    QVERIFY(Enter(w, w.StringGridKey));
    w.StringGridKey->setCurrentCell(2, 10);
    Backspaces(w.StringGridKey, 10);
    Type(w.StringGridKey, QStringLiteral("Петр"));
    QVERIFY(w.StringGridKey->hasFocus());
    answers.file = c.folder.path() / "typed.dat";
    w.N3->trigger();
    // Key 2's name, "Петр" zero-filled, at 544 + 8 in the image and 100 bytes later in the file.
    const std::vector<std::uint8_t> name = {0xCF, 0xE5, 0xF2, 0xF0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> bytes = FileBytes(*answers.file);
    QCOMPARE(bytes.size(), std::size_t{2148});
    QVERIFY(std::equal(name.begin(), name.end(), bytes.begin() + 100 + 552));
    QVERIFY(std::equal(name.begin(), name.end(), w.Image().begin() + 552));
}

// Radio work that is due may end by writing the image to the panel: a radio read or write the
// next tick would run, or a radio dialog's operation in a radio mode. A load is refused with the
// reason before any file is asked for, and the image stays; an operation without a radio mode
// leads to no write, and the file loads.
void ConfigWindowFilesTest::loadWaitsForDueRadioWork() {
    using Flags = configurator::ConfigRadioFlags;
    Console c;
    Answers answers(c.w());
    TFormConfig& w = c.w();
    answers.file = c.folder.path() / "other.dat";
    WriteBytes(*answers.file, ModelFile(100, FA, 256, 7));
    const struct {
        const char* name;
        std::vector<std::uint8_t Flags::*> set;
        bool refused;
    } cases[] = {
        {"first kind's read due", {&Flags::RieltaReadRequest}, true},
        {"first kind's write due", {&Flags::RieltaWriteRequest}, true},
        {"second kind's read due", {&Flags::AstraReadRequest}, true},
        {"second kind's write due", {&Flags::AstraWriteRequest}, true},
        {"operation of the first kind", {&Flags::OperationPending, &Flags::RieltaMode}, true},
        {"operation of the second kind", {&Flags::OperationPending, &Flags::AstraMode}, true},
        {"operation without a radio mode", {&Flags::OperationPending}, false},
    };
    for (const auto& t : cases) {
        Reset(c.dialogs);
        answers.loads.clear();
        QVERIFY(c.Show(FA, PatternImage()));
        const ConfigImage before = w.Image();
        w.Session().radioFlags = Flags{};
        for (std::uint8_t Flags::*flag : t.set) w.Session().radioFlags.*flag = 1;
        w.N2->trigger();
        w.Session().radioFlags = Flags{};
        if (t.refused) {
            QCOMPARE(c.dialogs.told,
                     QStringList{QStringLiteral("Идёт обмен с радиорасширителем.")});
            QVERIFY2(answers.loads.empty(), t.name);
            QVERIFY2(Differences(w.Image(), before).isEmpty(), t.name);
        } else {
            QVERIFY2(c.dialogs.told.isEmpty(), qPrintable(c.dialogs.told.join('|')));
            QCOMPARE(answers.loads.size(), std::size_t{1});
            ConfigImage expected = PatternImage();
            for (std::size_t i = 0; i < 256; ++i) expected[i] = Pattern(i + 7);
            configurator::ApplyViewClamps(expected, FA);
            QVERIFY2(Differences(w.Image(), expected).isEmpty(),
                     qPrintable(Differences(w.Image(), expected)));
        }
    }
}

}  // namespace kv::test

QTEST_MAIN(kv::test::ConfigWindowFilesTest)
#include "config_window_files_test.moc"
