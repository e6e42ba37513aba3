// The configuration window on the whole road: a panel simulated over UDP on loopback, registered
// and chosen in the main grid, the remote-service window's configuration action with the user's
// credentials, then identify, read, edits by focus changes, write, save, load and close, with the
// panel's memory and the wire checked. And the question after a silent panel, answered through the
// program's question handler, which the program's shutdown waits for.

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QtTest/QtTest>
#include <fstream>

#include "platform/ini_file.h"
#include "service/remote_service_window.h"
#include "tests/gui/config_window_support.h"
#include "tests/gui/grid_window_support.h"
#include "tests/support/sim_panel_config.h"
#include "tests/support/sim_panel_runner.h"

namespace kv::test {

using namespace std::chrono_literals;

namespace {

// The panels' CRC-8 (reflected polynomial 0x31), written out here on its own.
std::uint8_t Crc(const ByteString& bytes) {
    std::uint8_t crc = 0;
    for (std::uint8_t byte : bytes) {
        for (int bit = 0; bit < 8; ++bit, byte >>= 1) {
            const bool mix = ((crc ^ byte) & 1) != 0;
            crc = static_cast<std::uint8_t>(crc >> 1);
            if (mix) crc ^= 0x8C;
        }
    }
    return crc;
}

ByteString WithCrc(ByteString frame) {
    frame.push_back(Crc(frame));
    return frame;
}

// Image byte `at` as the last block write covering it carried it: FE 39 01 7F seq 00 CA offset
// (3 bytes) and 48 image bytes from there; -1 when no block write carried it.
int WrittenByte(const std::vector<ConfigRequest>& requests, std::size_t at) {
    int byte = -1;
    for (const ConfigRequest& request : requests) {
        if (request.Command() != 0xCA || request.bytes.size() != 59) continue;
        const std::size_t offset =
            request.bytes[7] | request.bytes[8] << 8 | request.bytes[9] << 16;
        if (at >= offset && at < offset + 48) byte = request.bytes[10 + at - offset];
    }
    return byte;
}

// A running program with one 0xFA panel, 1/2/3, registered with it; its memory patterned.
struct Program {
    Program() : folder(Keys{{"CheckBox_Internet", "0"}}) {
        timing.serviceReplyWait = 120s;
        console::ConsoleSetup setup = folder.Setup(console::StandardEdition);
        setup.timing = &timing;
        form = std::make_unique<console::TForm1>(setup);
        form->show();
        Quieten(*form);
        form->RegOll->setChecked(true);
        form->link().options.RegOneTarget[0] = 0;
        form->link().options.RegistrationActive = 1;
        panel = std::make_unique<SimPanel>(PanelFor(folder.ports[0], {1, 2, 3}, 1));
        const Exchange registered = panel->Register();
        form->link().options.RegistrationActive = 0;
        if (!registered.Ok()) qWarning("%s", Describe(registered).c_str());
        role = std::make_unique<SimPanelConfigRole>(*panel, 0xFA, 10);
        for (std::size_t i = 0; i < role->memory.size(); ++i) role->memory[i] = Pattern(i + 5);
    }
    ~Program() {
        runner.reset();
        role.reset();
        form.reset();
    }

    TFormConfig& w() { return *form->FormConfig; }
    service::TfrmMain& frm() { return *form->frmMain; }
    template <class Use>
    decltype(auto) Panel(Use&& use) {
        return runner->With([&](SimPanel&) { return use(*role); });
    }
    std::vector<ConfigRequest> Requests() {
        return Panel([](SimPanelConfigRole& r) { return r.Requests(); });
    }

    // The remote-service window for the panel and its configuration action with the user's
    // credentials: the configuration window opens and identifies the panel.
    bool OpenConfig() {
        const QString number = QStringLiteral("1/2/3");
        if (!QTest::qWaitFor([&] { return RowOf(*form, number) >= 0; })) return false;
        form->StringGridIpAdr->setCurrentCell(RowOf(*form, number), 1);
        form->N5->trigger();
        runner = std::make_unique<SimPanelRunner>(*panel);
        QTest::mouseClick(frm().ConfigPribor, Qt::LeftButton);
        Type(frm().edtOldUser, QStringLiteral("admin"));
        Type(frm().edtOldPassword, QStringLiteral("12345"));
        QTest::keyClick(frm().edtOldPassword, Qt::Key_Return);
        return w().isVisible() && w().Session().FormConfigOpen == 1;
    }
    bool Identified() {
        return QTest::qWaitFor([&] {
            return w().Label6->text() == w().LabelTmp->text() + QStringLiteral(" \"Мерот-Net\"") &&
                   w().Session().TxFrame[1] == 0;
        });
    }
    bool Status(const char* text) {
        return QTest::qWaitFor(
            [&] { return w().LabelBagRielta->text() == QString::fromUtf8(text); });
    }

    Dialogs dialogs;
    Timing timing;
    ProgramFolder folder;
    std::unique_ptr<console::TForm1> form;
    std::unique_ptr<SimPanel> panel;
    std::unique_ptr<SimPanelConfigRole> role;
    std::unique_ptr<SimPanelRunner> runner;
};

}  // namespace

class ConfigWindowSessionTest : public QObject {
    Q_OBJECT

private slots:
    void readEditWriteSaveLoadClose();
    void silentPanelAskedThroughTheProgram();
    void remoteServiceCloseEndsTheSession();
    void writeTakesOnlyItsOwnAnswers();
    void alwaysReachesTheWriteAtOnce();
    void shortCodeRefusedAndTheStoredOneWritten();
    void filesDuringKeyPollAndBlockRead();
};

void ConfigWindowSessionTest::readEditWriteSaveLoadClose() {
    Program p;
    QVERIFY(p.OpenConfig());
    TFormConfig& w = p.w();
    QVERIFY(p.Identified());
    QCOMPARE(w.LabelTmp->text(), QStringLiteral("<Пульт. номер - 1/2/3>"));
    QVERIFY(w.ButtonRead->isEnabled());
    // Identify from a cleared request, sequence byte 0.
    QCOMPARE(p.Requests().front().bytes,
             WithCrc({0xFE, 0x08, 0x01, 0x7F, 0x00, 0x00, 0xD0, 0x00, 0x00}));
    // Open already: a second opening does nothing.
    QVERIFY(!w.Open());

    // The read: while it runs, it counts as the servicing windows' exchange.
    QTest::mouseClick(w.ButtonRead, Qt::LeftButton);
    QVERIFY(w.Busy() && p.frm().ExchangeRunning());
    QVERIFY(p.Status("Чтение OK."));
    QVERIFY(!w.Busy() && !p.frm().ExchangeRunning());
    ConfigImage held{};
    p.Panel(
        [&](SimPanelConfigRole& r) { std::copy(r.memory.begin(), r.memory.end(), held.begin()); });
    configurator::ApplyViewClamps(held, 0xFA);
    QVERIFY2(std::equal(held.begin(), held.begin() + 256, w.Image().begin()),
             qPrintable(Differences(w.Image(), held)));
    QVERIFY(!w.PageControl1->isHidden());

    // Edits by focus changes, as a person makes them.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    ConfigImage expected = w.Image();
    QVERIFY(Enter(w, w.EditTimeIn[0]));
    w.EditTimeIn[0]->selectAll();
    Type(w.EditTimeIn[0], QStringLiteral("45"));
    Click(w, w.CheckRele2[2]);  // leaves the edit, then is left itself below
    QVERIFY(Enter(w, w.StringGridCode));
    w.StringGridCode->setCurrentCell(3, 1);
    Backspaces(w.StringGridCode, 4);
    Type(w.StringGridCode, QStringLiteral("1234"));
    Leave(w);
    expected[104] = 45;
    expected[113] ^= 0x04;
    expected[10] = 0x21;
    expected[11] = 0x43;
    expected[2] = expected[3] = 0;
    QVERIFY2(Differences(w.Image(), expected).isEmpty(),
             qPrintable(Differences(w.Image(), expected)));

    // A key read from the panel's reader, stored in key row 1: its middle four bytes, reversed.
    ShowPageOf(w, w.ButtonKey);
    w.StringGridKey->setCurrentCell(1, 2);
    QTest::mouseClick(w.ButtonKey, Qt::LeftButton);
    QVERIFY(
        QTest::qWaitFor([&] { return w.EditKey->text() == QStringLiteral("08F7E6D5C4B3A201"); }));
    QVERIFY(!w.ButtonWriteKey->isHidden());
    QTest::mouseClick(w.ButtonWriteKey, Qt::LeftButton);
    expected[156] = 0xA2;
    expected[157] = 0xB3;
    expected[158] = 0xC4;
    expected[159] = 0xD5;
    QVERIFY2(Differences(w.Image(), expected).isEmpty(),
             qPrintable(Differences(w.Image(), expected)));

    // The write: the panel ends with the edited image, bytes 127..130 sent as 0.
    QTest::mouseClick(w.ButtonWrite, Qt::LeftButton);
    QVERIFY(p.Status("Запись OK."));
    for (std::size_t i = 127; i <= 130; ++i) expected[i] = 0;
    p.Panel([&](SimPanelConfigRole& r) {
        QVERIFY(std::equal(r.memory.begin(), r.memory.end(), expected.begin()));
    });

    // Saved and loaded back through the menu: nothing changes.
    // Both dialogs start in the type's folder; the load's proposes no name of ours.
    w.ChooseFile = [](bool, const configurator::FileDialogSetup& setup) {
        return std::optional(setup.initialFolder / "Orlimf.dat");
    };
    w.N3->trigger();
    const std::string saved = ReadFile(p.folder.path() / "OrlimF" / "Orlimf.dat");
    QCOMPARE(saved.size(), std::size_t{356});
    QVERIFY(std::equal(expected.begin(), expected.begin() + 256, saved.begin() + 100,
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    w.N2->trigger();
    QVERIFY2(Differences(w.Image(), expected).isEmpty(),
             qPrintable(Differences(w.Image(), expected)));
    QVERIFY2(p.dialogs.told.isEmpty(), qPrintable(p.dialogs.told.join('|')));

    // The close ends the session on the wire, keeps the place and gives the buttons back.
    const std::uint8_t seq = w.Session().ConfigSeq;
    QVERIFY(!p.frm().ConfigPribor->isEnabled());
    w.close();
    QVERIFY(QTest::qWaitFor([&] { return p.Requests().back().Command() == 0xD7; }));
    QCOMPARE(p.Requests().back().bytes,
             WithCrc({0xFE, 0x08, 0x01, 0x7F, seq, 0x00, 0xD7, 0x00, 0x00}));
    QCOMPARE(w.Session().FormConfigOpen, 0);
    QVERIFY(p.frm().ConfigPribor->isEnabled());
    QCOMPARE(p.frm().ProgressBar1->value(), 0);
    platform::IniFile ini;
    std::string error;
    QVERIFY(ini.Load(p.folder.ini(), error));
    QCOMPARE(ini.ReadInteger("Config", "Width", 0), configurator::FormConfigWidth);
    QVERIFY(ini.ReadInteger("Config", "Height", 0) > 0);
}

// Seven silent resends, then the question: Cancel gives the buttons back. Asked again while the
// program closes, the shutdown waits until the question has returned.
void ConfigWindowSessionTest::silentPanelAskedThroughTheProgram() {
    Program p;
    QVERIFY(p.OpenConfig());
    TFormConfig& w = p.w();
    QVERIFY(p.Identified());
    w.Timer1->stop();
    p.dialogs.asked.clear();
    p.dialogs.captions.clear();
    p.Panel([](SimPanelConfigRole& r) { r.faultAlways = ConfigAnswerFault::Silent; });
    const auto silence = [&](int timeouts) {
        for (int i = 0; i < timeouts * 101; ++i) w.Timer1Timer();
    };

    QTest::mouseClick(w.ButtonRead, Qt::LeftButton);
    // While the read runs, no file replaces the image it fills.
    const std::filesystem::path file = p.folder.path() / "other.dat";
    {
        std::string bytes(100, '\0');
        bytes[0] = 100;
        bytes[1] = static_cast<char>(0xFA);
        bytes[2] = 1;
        bytes.append(256, '\x5A');
        std::ofstream(file, std::ios::binary) << bytes;
    }
    w.ChooseFile = [&](bool, const configurator::FileDialogSetup&) { return std::optional(file); };
    const ConfigImage before = w.Image();
    w.N2->trigger();
    QVERIFY2(Differences(w.Image(), before).isEmpty(), qPrintable(Differences(w.Image(), before)));
    p.dialogs.answer = false;
    silence(7);
    QVERIFY2(p.dialogs.asked.isEmpty(), qPrintable(p.dialogs.asked.join('|')));
    silence(1);
    QCOMPARE(p.dialogs.captions, QStringList{QStringLiteral("Прибор не отвечает")});
    QCOMPARE(p.dialogs.asked, QStringList{QStringLiteral("Продолжить?")});
    QVERIFY(w.ButtonRead->isEnabled() && w.ButtonWrite->isEnabled() && w.ButtonKey->isEnabled());
    QVERIFY(!w.Busy());

    // The program's close from inside the question (its own question answered Yes). Until a
    // panel answers, every further timeout asks.
    QTest::mouseClick(w.ButtonRead, Qt::LeftButton);
    p.dialogs.answer = true;
    QSignalSpy closed(p.form.get(), &console::TForm1::closed);
    bool closing = false;
    int closedWhileAsking = -1;
    p.dialogs.whileAsking = [&] {
        if (closing) return;
        closing = true;
        p.form->close();
        closedWhileAsking = static_cast<int>(closed.count());
    };
    for (int i = 0; i < 8 && !closing; ++i) silence(1);
    QVERIFY(closing);
    QCOMPARE(closedWhileAsking, 0);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(w.Session().FormConfigOpen, 0);
    QVERIFY(!w.Busy());
}

// The configuration window belongs to the servicing of one panel: the remote-service window's
// close ends its session on the wire as its own close would.
void ConfigWindowSessionTest::remoteServiceCloseEndsTheSession() {
    Program p;
    QVERIFY(p.OpenConfig());
    TFormConfig& w = p.w();
    QVERIFY(p.Identified());
    const std::uint8_t seq = w.Session().ConfigSeq;
    p.frm().close();
    QVERIFY(QTest::qWaitFor([&] { return p.Requests().back().Command() == 0xD7; }));
    QCOMPARE(p.Requests().back().bytes,
             WithCrc({0xFE, 0x08, 0x01, 0x7F, seq, 0x00, 0xD7, 0x00, 0x00}));
    QCOMPARE(w.Session().FormConfigOpen, 0);
    QVERIFY(!w.isVisible());
}

// A write's block is acknowledged only by a CB of its own sequence byte and length: another one
// leaves the block outstanding, and the resend after the silence completes the write.
void ConfigWindowSessionTest::writeTakesOnlyItsOwnAnswers() {
    Program p;
    QVERIFY(p.OpenConfig());
    TFormConfig& w = p.w();
    QVERIFY(p.Identified());
    w.Timer1->stop();
    QTest::mouseClick(w.ButtonRead, Qt::LeftButton);
    QVERIFY(p.Status("Чтение OK."));
    const struct {
        const char* name;
        ConfigAnswerFault fault;
    } cases[] = {
        {"another sequence byte", ConfigAnswerFault::OtherSeq},
        {"too short", ConfigAnswerFault::Short},
    };
    for (const auto& t : cases) {
        w.LabelBagRielta->clear();
        w.Image()[200] ^= 0xFF;  // something new for the panel
        ConfigImage expected = w.Image();
        std::fill_n(expected.begin() + 127, 4, std::uint8_t{0});
        p.Panel([&](SimPanelConfigRole& r) { r.PlanFaults({t.fault}); });
        const std::size_t before = p.Requests().size();
        QTest::mouseClick(w.ButtonWrite, Qt::LeftButton);
        // The wrong answer the panel gave, then that answer taken in whole by the session.
        ByteString answer;
        QVERIFY2(QTest::qWaitFor([&] {
                     const std::vector<ConfigRequest> requests = p.Requests();
                     if (requests.size() > before) answer = requests[before].answer;
                     return !answer.empty();
                 }),
                 t.name);
        QVERIFY2(QTest::qWaitFor([&] {
                     const auto& frame = w.Session().ConfigRxBuffer;
                     return w.Session().ConfigRxIndex == 0 &&
                            std::equal(answer.begin(), answer.end(), frame.begin());
                 }),
                 t.name);
        QVERIFY2(w.Session().ConfigOffset == 0 && w.Busy(), t.name);
        for (int i = 0; i <= 101; ++i) w.Timer1Timer();
        QVERIFY2(p.Status("Запись OK."), t.name);
        p.Panel([&](SimPanelConfigRole& r) {
            QVERIFY2(std::equal(r.memory.begin(), r.memory.end(), expected.begin()), t.name);
        });
    }
}

// "Всегда" ticked and "Записать в УО" pressed at once, with nothing left in between: the blocks
// carry the output as always on. Cleared and written again: the time its edit shows.
void ConfigWindowSessionTest::alwaysReachesTheWriteAtOnce() {
    Program p;
    QVERIFY(p.OpenConfig());
    TFormConfig& w = p.w();
    QVERIFY(p.Identified());
    QTest::mouseClick(w.ButtonRead, Qt::LeftButton);
    QVERIFY(p.Status("Чтение OK."));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Output 1 is a siren here, with an on-time of 1 s.
    QVERIFY(!w.CheckBox1->isHidden() && !w.CheckBox1->isChecked());
    const QString before = w.EditTimeRele1->text();
    QVERIFY(before.toInt() != 0xFF);

    const struct {
        const char* name;
        int expected;  // -1: what the edit shows after the click
    } cases[] = {{"ticked", 0xFF}, {"cleared", -1}};
    for (const auto& t : cases) {
        Click(w, w.CheckBox1);
        const int expected = t.expected >= 0 ? t.expected : w.EditTimeRele1->text().toInt();
        p.Panel([](SimPanelConfigRole& r) { r.ClearRequests(); });
        w.LabelBagRielta->clear();
        QTest::mouseClick(w.ButtonWrite, Qt::LeftButton);
        QVERIFY2(p.Status("Запись OK."), t.name);
        QCOMPARE(WrittenByte(p.Requests(), 115), expected);
        p.Panel([&](SimPanelConfigRole& r) { QCOMPARE(int{r.memory[115]}, expected); });
    }
    // Cleared, the edit gives back the time it showed before the tick.
    QCOMPARE(w.EditTimeRele1->text(), before);
    QVERIFY(!w.CheckBox1->isChecked());
}

// "567" typed over code 1234 and the grid left: the installer is told, the cell shows the code
// the panel keeps, and a write carries it.
void ConfigWindowSessionTest::shortCodeRefusedAndTheStoredOneWritten() {
    Program p;
    p.role->memory[10] = 0x21;
    p.role->memory[11] = 0x43;
    QVERIFY(p.OpenConfig());
    TFormConfig& w = p.w();
    QVERIFY(p.Identified());
    QTest::mouseClick(w.ButtonRead, Qt::LeftButton);
    QVERIFY(p.Status("Чтение OK."));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(w.StringGridCode->item(3, 1)->text(), QStringLiteral("1234"));
    p.dialogs.told.clear();

    QVERIFY(Enter(w, w.StringGridCode));
    w.StringGridCode->setCurrentCell(3, 1);
    Backspaces(w.StringGridCode, 4);
    Type(w.StringGridCode, QStringLiteral("567"));
    QCOMPARE(w.StringGridCode->item(3, 1)->text(), QStringLiteral("567"));
    QVERIFY(Enter(w, w.EditTimeIn[0]));  // the grid is left for another control
    QCOMPARE(p.dialogs.told, QStringList{QStringLiteral("Код должен состоять из 4 цифр.")});
    QCOMPARE(w.StringGridCode->item(3, 1)->text(), QStringLiteral("1234"));

    p.Panel([](SimPanelConfigRole& r) { r.ClearRequests(); });
    QTest::mouseClick(w.ButtonWrite, Qt::LeftButton);
    QVERIFY(p.Status("Запись OK."));
    QCOMPARE(WrittenByte(p.Requests(), 10), 0x21);
    QCOMPARE(WrittenByte(p.Requests(), 11), 0x43);
    p.Panel([](SimPanelConfigRole& r) {
        QCOMPARE(int{r.memory[10]}, 0x21);
        QCOMPARE(int{r.memory[11]}, 0x43);
    });
}

// The key poll keeps a request outstanding nearly all the time: "Сохранить" still writes the
// file, with the edit still being typed in, and "Считать" loads one. A block read refuses a load
// with the reason and completes with the panel's image.
void ConfigWindowSessionTest::filesDuringKeyPollAndBlockRead() {
    Program p;
    QVERIFY(p.OpenConfig());
    TFormConfig& w = p.w();
    QVERIFY(p.Identified());
    QTest::mouseClick(w.ButtonRead, Qt::LeftButton);
    QVERIFY(p.Status("Чтение OK."));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    p.Panel([](SimPanelConfigRole& r) { r.noKeyPolls = 1 << 30; });
    const std::filesystem::path file = p.folder.path() / "saved.dat";
    int dialogsShown = 0;
    w.ChooseFile = [&](bool, const configurator::FileDialogSetup&) {
        ++dialogsShown;
        return std::optional(file);
    };

    ShowPageOf(w, w.ButtonKey);
    w.StringGridKey->setCurrentCell(1, 2);
    QTest::mouseClick(w.ButtonKey, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(
        [&] { return p.Panel([](SimPanelConfigRole& r) { return r.KeyPolls(); }) > 3; }));
    QVERIFY(w.Busy());
    // An entry delay typed and not yet left when the menu is used.
    QVERIFY(Enter(w, w.EditTimeIn[0]));
    w.EditTimeIn[0]->selectAll();
    Type(w.EditTimeIn[0], QStringLiteral("45"));
    w.N3->trigger();
    QCOMPARE(dialogsShown, 1);
    std::string saved = ReadFile(file);
    QCOMPARE(saved.size(), std::size_t{356});
    QCOMPARE(static_cast<std::uint8_t>(saved[100 + 104]), std::uint8_t{45});
    QVERIFY(std::equal(w.Image().begin(), w.Image().begin() + 256, saved.begin() + 100,
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));

    // Loaded back over another entry delay while the poll goes on.
    w.Image()[104] = 7;
    QVERIFY(w.Busy());
    w.N2->trigger();
    QCOMPARE(dialogsShown, 2);
    QCOMPARE(int{w.Image()[104]}, 45);
    QCOMPARE(w.EditTimeIn[0]->text(), QStringLiteral("45"));
    QVERIFY2(p.dialogs.told.isEmpty(), qPrintable(p.dialogs.told.join('|')));
    QTest::mouseClick(w.ButtonStopKey, Qt::LeftButton);

    // A block read: no file is even asked for, and the read ends with the panel's image.
    {
        std::string other(100, '\0');
        other[0] = 100;
        other[1] = static_cast<char>(0xFA);
        other[2] = 1;
        other.append(256, '\x5A');
        std::ofstream(file, std::ios::binary | std::ios::trunc) << other;
    }
    QTest::mouseClick(w.ButtonRead, Qt::LeftButton);
    w.N2->trigger();
    QCOMPARE(dialogsShown, 2);
    QCOMPARE(p.dialogs.told, QStringList{QStringLiteral("Идёт чтение конфигурации из прибора.")});
    w.LabelBagRielta->clear();
    QVERIFY(p.Status("Чтение OK."));
    ConfigImage held{};
    p.Panel(
        [&](SimPanelConfigRole& r) { std::copy(r.memory.begin(), r.memory.end(), held.begin()); });
    configurator::ApplyViewClamps(held, 0xFA);
    QVERIFY2(std::equal(held.begin(), held.begin() + 256, w.Image().begin()),
             qPrintable(Differences(w.Image(), held)));
}

}  // namespace kv::test

QTEST_MAIN(kv::test::ConfigWindowSessionTest)
#include "config_window_session_test.moc"
