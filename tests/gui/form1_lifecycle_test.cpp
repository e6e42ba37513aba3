// The main window's life: each edition's start, a start that runs once per run, the tray (or the
// minimised window where there is none), the deferred save of the device file, the close with its
// question, the second-copy guard, and the shutdown without a question.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QtTest>
#include <thread>

#include "tests/gui/gui_support.h"

namespace kv::test {

using console::TForm1;

namespace {

// Route commands are recorded, never run: tests do not touch this machine's routes.
class RecordingRoutes final : public RouteCommandRunner {
public:
    CommandResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds) override {
        std::lock_guard guard(mutex);
        commands.push_back(argv);
        CommandResult result;
        result.outcome = CommandResult::Outcome::Exited;
        result.exitCode = 0;
        return result;
    }
    std::mutex mutex;
    std::vector<std::vector<std::string>> commands;
};

}  // namespace

class Form1LifecycleTest : public QObject {
    Q_OBJECT

private slots:
    void editionsSetCaptionVisibilityAndSwitches_data();
    void editionsSetCaptionVisibilityAndSwitches();
    void startRunsOncePerRun();
    void withoutATrayTheWindowIsMinimisedNotHidden();
    void deferredSaveWritesOnTheThirdTickAfterTheLastChange();
    void permanentRegistrationIsSavedAtCloseAsWell();
    void refusedCloseLeavesEverythingRunning();
    void stationPortThatCannotBeOpenedIsLoggedAndTheCopyGoesOn();
    void shutdownWithoutQuestionSavesAndStopsOnce();
    void signalWhileAQuestionIsOpenEndsEverything();
    void deviceFileThatCouldNotBeReadOrCopiedIsNeverReplaced();
    void windowWidthStaysFixed();
    void heartbeatTicksTheWorkerAndHoldsTheRouteChoice();
    void registrationWindowEndsAfterFiveMinutes();
    void logViewTakesLinesFromAnyThreadAndKeepsTheLastThousand();
};

void Form1LifecycleTest::editionsSetCaptionVisibilityAndSwitches_data() {
    QTest::addColumn<bool>("maker");
    QTest::addColumn<bool>("installer");
    QTest::addColumn<bool>("surgard");
    QTest::addColumn<QString>("caption");
    QTest::newRow("standard") << false << false << false
                              << QStringLiteral("Сервер - \"Кворвейн\".");
    QTest::newRow("surgard") << false << false << true
                             << QStringLiteral(
                                    "Сервер - \"Кворвейн\". Версия для работы по "
                                    "протоколу SurGard (\"КОБРА\")");
    QTest::newRow("maker") << true << false << false
                           << QStringLiteral("Сервер - \"Кворвейн\". (Версия для Изготовителя)");
    QTest::newRow("installer")
        << false << true << false
        << QStringLiteral(
               "Сервер - \"Кворвейн\".(Версия для установщиков. [IPприбора=10.0.3.1][Порт=5000])");
}

void Form1LifecycleTest::editionsSetCaptionVisibilityAndSwitches() {
    QFETCH(bool, maker);
    QFETCH(bool, installer);
    QFETCH(bool, surgard);
    QFETCH(QString, caption);
    Dialogs dialogs;
    ProgramFolder folder;
    folder.WriteDeviceFile(1);
    TForm1 form(folder.Setup({maker, installer, surgard}));
    form.show();
    const bool toTray = form.TimerHide->isActive();
    Quieten(form);
    const LinkOptions& o = form.link().options;

    QCOMPARE(form.windowTitle(), caption);
    QCOMPARE(o.InstallerEdition.load(), installer ? 1 : 0);
    QCOMPARE(form.Zavod->isChecked(), maker);
    QCOMPARE(form.Xaldei->isChecked(), installer);
    QCOMPARE(form.CheckSurgard->isChecked(), surgard);
    QVERIFY(form.Zavod->isHidden() && form.Xaldei->isHidden() && form.CheckSurgard->isHidden());

    // Only the maker and installer editions let the delete-all button show.
    QCOMPARE(form.BitBtn1->isHidden(), !maker && !installer);
    // The permanent switch shows in the maker edition only.
    QCOMPARE(form.CheckBox5->isHidden(), !maker);
    QCOMPARE(form.LabelPermanent->isHidden(), !maker);
    // No Internet check for the maker's and installer's copies.
    const bool internet = !maker && !installer;
    QCOMPARE(form.CheckBox_Internet->isHidden(), !internet);
    QCOMPARE(form.CheckBox_Internet->isChecked(), internet);
    QCOMPARE(form.CheckAvarAltair->isChecked(), internet);
    QCOMPARE(o.BlockAlarmsNoInternet.load(), internet ? 1 : 0);
    // The Sur-Gard page and switch.
    const int surGardPage = form.PageControl1->indexOf(form.TabSheet_SurGard);
    QCOMPARE(form.PageControl1->isTabVisible(surGardPage), surgard);
    QCOMPARE(form.SurGardEn->isChecked(), surgard);
    QCOMPARE(o.SurGardMode.load(), surgard ? 1 : 0);
    if (surgard) {
        QCOMPARE(form.palette().color(QPalette::Window), QColor(0xC0, 0xDC, 0xC0));
    }
    // The normal editions go to the tray; the others stay on screen.
    QCOMPARE(toTray, !maker && !installer);

    // The station port: opened by the standard and maker editions, left to the Sur-Gard output,
    // never opened by the installer's.
    const bool portOpen = !installer && !surgard;
    QCOMPARE(form.BComPort1.IsOpen(), portOpen);
    QCOMPARE(Lines(form.Memo1).contains(QStringLiteral("CNCB0 - Успешно открыт.")), portOpen);
    if (!portOpen) {
        form.OpenArmPort();
        QVERIFY(!form.BComPort1.IsOpen());
        QVERIFY(!Lines(form.Memo1).join(QString()).contains(QStringLiteral("CNCB0")));
    }

    if (maker) {
        // Registration is switched on at start, with its question.
        QCOMPARE(
            dialogs.asked,
            QStringList{QStringLiteral("Внимание - включена постоянная регистрация! Исполнить?")});
        QVERIFY(form.CheckBox3->isChecked());
        QCOMPARE(o.RegistrationActive.load(), 1);
        QVERIFY(!form.CheckBoxIgnoryPodm->isHidden());
    } else if (installer) {
        // Registration switched on without a question.
        QVERIFY(dialogs.asked.isEmpty());
    } else {
        QVERIFY(dialogs.asked.isEmpty());
        QCOMPARE(o.RegistrationActive.load(), 0);
    }

    if (installer) {
        QVERIFY(dialogs.told.contains(QStringLiteral(
            "Внимание - IPсерв.-10.0.4.101;Port=5000!Для настройки прибора с наж.кнопкой.")));
        QVERIFY(form.NastrPrib->isChecked());
        QCOMPARE(form.IpAdrrServ_1->currentText(), QStringLiteral("10.0.4.101"));
        QCOMPARE(form.EditPortServ1->text(), QStringLiteral("5000"));
        QVERIFY(form.CheckBox3->isHidden() && form.DelOneZareg->isHidden());
        QVERIFY(form.CheckBox3->isChecked() && form.CheckBox5->isChecked());
        QCOMPARE(o.RegistrationActive.load(), 1);
        QCOMPARE(o.RegistrationPermanent.load(), 1);
        QVERIFY(form.CheckBoxMetric->isHidden() && !form.CheckBoxMetric->isChecked());
        QCOMPARE(o.MetricActive.load(), 0);
        QVERIFY(form.LabelInterface2->isHidden() && form.LabelInterface3->isHidden());
        QVERIFY(form.CheckBoxEnPodm->isHidden());
        QVERIFY(form.SetKarta_22->isHidden() && !form.SetKarta_22->isChecked());
        QVERIFY(!form.GSM_Modem->isChecked() && form.SetKarta_11->isChecked());
        // The device file is not loaded.
        QCOMPARE(UsedSlots(form.link()), 0);
    } else {
        QCOMPARE(UsedSlots(form.link()), 1);
        QCOMPARE(o.RegistrationPermanent.load(), 0);
    }
}

void Form1LifecycleTest::startRunsOncePerRun() {
    Dialogs dialogs;
    ProgramFolder folder;
    folder.WriteDeviceFile(1);
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    QCOMPARE(UsedSlots(form.link()), 1);
    const std::uint16_t port = form.link().CardPort(0);

    // The file changes on disk; no later showing may load it again.
    folder.WriteDeviceFile(3);
    form.hide();
    form.N1Click();  // back from the tray
    QVERIFY(form.isVisible());
    QVERIFY(!form.ReturnFromTray);
    form.hide();
    form.show();  // shown again some other way
    form.FormShow();
    QCOMPARE(UsedSlots(form.link()), 1);
    QCOMPARE(form.link().CardPort(0), port);
    QCOMPARE(Lines(form.Memo1).count(QStringLiteral("CNCB0 - Успешно открыт.")), 1);
    QVERIFY(dialogs.asked.isEmpty());
}

void Form1LifecycleTest::withoutATrayTheWindowIsMinimisedNotHidden() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) QSKIP("this display has a tray");
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    QVERIFY(form.TimerHide->isActive());
    Quieten(form);
    form.TimerHideTimer();  // the first tick only counts
    QVERIFY(!form.isMinimized());
    form.TimerHideTimer();
    QVERIFY(form.isVisible());
    QVERIFY(form.isMinimized());
}

void Form1LifecycleTest::deferredSaveWritesOnTheThirdTickAfterTheLastChange() {
    Dialogs dialogs;
    ProgramFolder folder;
    folder.WriteDeviceFile(1);
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    const auto change = [&](std::uint32_t value) {
        form.link().table.Access()[0].C_iResiv = value;
        form.link().table.SetTableChanged();
    };
    const auto onDisk = [&] { return SavedRecord(folder.deviceFile(), 0).C_iResiv; };
    QCOMPARE(onDisk(), 1000u);

    change(2001);
    form.TimerWriteFileTimer();  // sees the change
    form.TimerWriteFileTimer();
    change(2002);  // a new change restarts the count
    form.TimerWriteFileTimer();
    form.TimerWriteFileTimer();
    form.TimerWriteFileTimer();
    QCOMPARE(onDisk(), 1000u);
    form.TimerWriteFileTimer();  // the third tick after the last one that saw a change
    QCOMPARE(onDisk(), 2002u);
    QVERIFY(!form.SaveRegPending);

    // Nothing more to write: later ticks leave the file alone.
    form.link().table.Access()[0].C_iResiv = 3003;
    for (int tick = 0; tick < 5; ++tick) form.TimerWriteFileTimer();
    QCOMPARE(onDisk(), 2002u);

    // Changes on every tick (events arriving all the time) do not put the save off for ever: it
    // comes on the sixth tick after the one that saw the first of them.
    for (std::uint32_t tick = 0; tick < 6; ++tick) {
        change(4000 + tick);
        form.TimerWriteFileTimer();
        QCOMPARE(onDisk(), 2002u);
    }
    change(4006);
    form.TimerWriteFileTimer();
    QCOMPARE(onDisk(), 4006u);
}

void Form1LifecycleTest::permanentRegistrationIsSavedAtCloseAsWell() {
    Dialogs dialogs;
    ProgramFolder folder;
    folder.WriteDeviceFile(1);
    {
        TForm1 form(folder.Setup(console::StandardEdition));
        form.show();
        Quieten(form);
        form.link().table.Access()[0].C_iResiv = 77;
        form.link().options.RegistrationPermanent = 1;
        form.close();
        QVERIFY(form.ShutDown());
    }
    QCOMPARE(SavedRecord(folder.deviceFile(), 0).C_iResiv, 77u);
}

void Form1LifecycleTest::refusedCloseLeavesEverythingRunning() {
    Dialogs dialogs;
    dialogs.answer = false;
    ProgramFolder folder;
    folder.WriteDeviceFile(1);
    const std::string before = ReadFile(folder.deviceFile());
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    form.N3Click();  // " Выход"
    QCOMPARE(dialogs.asked.size(), 1);
    QVERIFY(!form.ShutDown());
    QVERIFY(form.BComPort1.IsOpen());
    QVERIFY(form.link().CardActive(0));
    QCOMPARE(ReadFile(folder.deviceFile()), before);
    // The worker still takes its ticks.
    const auto ticks = form.link().worker().HandledTicks.load();
    form.Timer_I_GivTimer();
    QTRY_VERIFY(form.link().worker().HandledTicks.load() > ticks);
}

void Form1LifecycleTest::stationPortThatCannotBeOpenedIsLoggedAndTheCopyGoesOn() {
    Dialogs dialogs;
    ProgramFolder folder;
    folder.WriteDeviceFile(1);
    // Somebody else's file where the partner link must go: the port cannot be opened. The lock
    // file keeps second copies out, so this is only a port problem, not a second copy.
    { std::ofstream(folder.path() / "CNCA0") << "busy"; }
    {
        TForm1 form(folder.Setup(console::StandardEdition));
        form.show();
        Quieten(form);
        const QStringList lines = Lines(form.Memo1);
        const qsizetype at = lines.indexOf(QStringLiteral("CNCB0 - не открыт."));
        QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
        // The reason follows, debug mode or not.
        QVERIFY2(at + 1 < lines.size() && lines[at + 1].contains(QStringLiteral("CNCA0")),
                 qPrintable(lines.join('\n')));
        form.link().table.Access()[0].C_iResiv = 55;
        form.TimerProxiTimer();
        QVERIFY(dialogs.asked.isEmpty());
        QVERIFY(!form.SecondInstance);
        QVERIFY(!form.ShutDown());
        QCOMPARE(form.link().options.RegistrationPermanent.load(), 0);
        QVERIFY(form.link().CardActive(0));
        QVERIFY(form.comThread().Running());
        form.ShutdownWithoutQuestion();
    }
    // The table was saved as usual.
    QCOMPARE(SavedRecord(folder.deviceFile(), 0).C_iResiv, 55u);
}

void Form1LifecycleTest::deviceFileThatCouldNotBeReadOrCopiedIsNeverReplaced() {
    Dialogs dialogs;
    ProgramFolder folder;
    const std::string unusable = "not a device file";
    std::ofstream(folder.deviceFile(), std::ios::binary) << unusable;
    // The copy aside cannot be made: a folder holds its name.
    std::filesystem::create_directories(folder.path() / (DeviceFileName + std::string(".bad/x")));
    {
        TForm1 form(folder.Setup(console::StandardEdition));
        form.show();
        Quieten(form);
        form.link().table.Access()[0].C_Used = 1;
        form.ShutdownWithoutQuestion();
    }
    std::ifstream in(folder.deviceFile(), std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QCOMPARE(kept, unusable);
}

void Form1LifecycleTest::signalWhileAQuestionIsOpenEndsEverything() {
    // The maker edition asks about registration while it starts: the server must not start
    // after a termination signal handled while that question was open, whatever the answer.
    for (const bool answer : {true, false}) {
        Dialogs dialogs;
        dialogs.answer = answer;
        ProgramFolder folder;
        folder.WriteDeviceFile(1);
        TForm1 form(folder.Setup(console::MakerEdition));
        int closedSignals = 0;
        connect(&form, &TForm1::closed, [&] { ++closedSignals; });
        dialogs.whileAsking = [&] { form.ShutdownWithoutQuestion(); };
        form.show();
        QVERIFY(!dialogs.asked.isEmpty());
        QVERIFY(form.ShutDown());
        QCOMPARE(closedSignals, 1);
        QVERIFY(!form.link().CardActive(0));
        QVERIFY(!form.BComPort1.IsOpen());
        QVERIFY(!form.AvtStop->isActive());
    }
    // The close question: the signal's shutdown stands, the close adds nothing to it.
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    int closedSignals = 0;
    connect(&form, &TForm1::closed, [&] { ++closedSignals; });
    dialogs.whileAsking = [&] { form.ShutdownWithoutQuestion(); };
    dialogs.answer = false;
    QVERIFY(form.FormClose(true));
    QVERIFY(form.ShutDown());
    QCOMPARE(closedSignals, 1);
}

void Form1LifecycleTest::shutdownWithoutQuestionSavesAndStopsOnce() {
    Dialogs dialogs;
    ProgramFolder folder;
    folder.WriteDeviceFile(1);
    int closedSignals = 0;
    {
        TForm1 form(folder.Setup(console::StandardEdition));
        connect(&form, &TForm1::closed, [&] { ++closedSignals; });
        form.show();
        Quieten(form);
        form.link().table.Access()[0].C_iResiv = 99;
        form.ShutdownWithoutQuestion();
        form.ShutdownWithoutQuestion();
        form.close();
        QVERIFY(form.ShutDown());
        QVERIFY(!form.isVisible());
        QVERIFY(!form.BComPort1.IsOpen());
        QVERIFY(!form.link().CardActive(0));
        // The partner link stays while the program runs: the station keeps its end.
        QVERIFY(std::filesystem::is_symlink(folder.path() / "CNCA0"));
    }
    QVERIFY(dialogs.asked.isEmpty());
    QCOMPARE(closedSignals, 1);
    QCOMPARE(SavedRecord(folder.deviceFile(), 0).C_iResiv, 99u);
    QVERIFY(!std::filesystem::exists(std::filesystem::symlink_status(folder.path() / "CNCA0")));
}

void Form1LifecycleTest::windowWidthStaysFixed() {
    Dialogs dialogs;
    ProgramFolder folder(Keys{{"Width", "500"}, {"Height", "420"}});
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    QCOMPARE(form.width(), 985);
    form.resize(640, 480);
    QCOMPARE(form.width(), 985);
}

void Form1LifecycleTest::heartbeatTicksTheWorkerAndHoldsTheRouteChoice() {
    Dialogs dialogs;
    ProgramFolder folder;
    RecordingRoutes routes;
    console::ConsoleSetup setup = folder.Setup(console::StandardEdition);
    setup.routeRunner = &routes;
    TForm1 form(setup);
    form.show();
    Quieten(form);
    LinkOptions& o = form.link().options;

    // Every tick reaches the worker.
    const auto ticks = form.link().worker().HandledTicks.load();
    form.Timer_I_GivTimer();
    QTRY_VERIFY(form.link().worker().HandledTicks.load() > ticks);

    // Route management on: a hold-off pauses the choice for its seconds.
    form.CheckBoxMetric->setChecked(true);
    o.MetricHoldOff = 2;
    form.Timer_I_GivTimer();
    QCOMPARE(o.MetricActive.load(), 0);
    QCOMPARE(o.MetricHoldOff.load(), 1);
    form.Timer_I_GivTimer();
    QCOMPARE(o.MetricActive.load(), 0);
    form.Timer_I_GivTimer();
    QCOMPARE(o.MetricActive.load(), 1);
    // With route management on, the card choice runs on ticks 0, 8, ..., 56 only: each run
    // counts the per-card registrations and clears them.
    {
        TableAccess table = form.link().table.Access();
        table[0].C_Used = 1;
    }
    for (int tick = 0; tick < 60; ++tick) {
        form.link().table.Access()[0].C_CardReg[0] = 1;
        form.Timer_I_GivTimer();
        QCOMPARE(o.MetricActive.load(), 1);
        const bool chosen = form.link().table.Access()[0].C_CardReg[0] == 0;
        QVERIFY2(chosen == (form.Timer_I_GivTag % 8 == 0),
                 qPrintable(QStringLiteral("counter %1").arg(form.Timer_I_GivTag)));
    }
    form.CheckBoxMetric->setChecked(false);
    form.link().table.Access()[0].C_CardReg[0] = 1;
    while (form.Timer_I_GivTag % 8 != 7) form.Timer_I_GivTimer();
    form.Timer_I_GivTimer();
    QCOMPARE(o.MetricActive.load(), 0);
    QCOMPARE(form.link().table.Access()[0].C_CardReg[0], 1);

    // The counter runs 0..59; on every tenth tick the listeners' state is reported once.
    while (form.Timer_I_GivTag != 0) form.Timer_I_GivTimer();
    for (int tick = 0; tick < 60; ++tick) form.Timer_I_GivTimer();
    QTRY_VERIFY(Lines(form.Memo1)
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("Сетевые настройки OK!")));
    QTest::qWait(0);
    int okLines = 0;
    for (const QString& line : Lines(form.Memo1))
        okLines += line.endsWith(QStringLiteral(" Сетевые настройки OK!"));
    QCOMPARE(okLines, 1);
    QVERIFY(form.routes().WaitIdle(std::chrono::seconds(10)));
}

void Form1LifecycleTest::registrationWindowEndsAfterFiveMinutes() {
    Dialogs dialogs;
    ProgramFolder folder;
    folder.WriteDeviceFile(1);
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    LinkOptions& o = form.link().options;
    form.SpeedButton1->click();  // traffic on, with its automatic stop
    QCOMPARE(o.TrafficOn.load(), 1);
    form.RegOll->setChecked(true);
    form.CheckBox3->setChecked(true);
    QCOMPARE(dialogs.asked,
             QStringList{QStringLiteral("Внимание - включена регистрация на 5мин.! Исполнить?")});
    QCOMPARE(o.RegistrationActive.load(), 1);
    QVERIFY(form.AvtStop->isActive());
    form.AvtStop->stop();
    form.link().table.Access()[0].C_iResiv = 31337;

    for (int second = 0; second < 300; ++second) form.AvtStopTimer();
    QCOMPARE(o.RegistrationActive.load(), 1);
    form.AvtStopTimer();
    QCOMPARE(o.RegistrationActive.load(), 0);
    QVERIFY(!form.CheckBox3->isChecked());
    QCOMPARE(o.TrafficOn.load(), 0);
    QVERIFY(form.SpeedButton4->isChecked());
    QCOMPARE(form.AvtStopTag, 0);
    // Registration ended: the table is written.
    QCOMPARE(SavedRecord(folder.deviceFile(), 0).C_iResiv, 31337u);

    // In register-one mode the window stays open.
    dialogs.asked.clear();
    form.RegOne->setChecked(true);
    form.CheckBox3->setChecked(true);
    QCOMPARE(dialogs.asked,
             QStringList{QStringLiteral("Внимание - включена постоянная регистрация! Исполнить?")});
    for (int second = 0; second < 301; ++second) form.AvtStopTimer();
    QCOMPARE(o.RegistrationActive.load(), 1);
    // A refused question leaves registration off.
    form.CheckBox3->setChecked(false);
    dialogs.answer = false;
    form.CheckBox3->setChecked(true);
    QVERIFY(!form.CheckBox3->isChecked());
    QCOMPARE(o.RegistrationActive.load(), 0);
}

void Form1LifecycleTest::logViewTakesLinesFromAnyThreadAndKeepsTheLastThousand() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    form.Memo1->clear();

    // From threads of their own, as the workers write: the caller never waits for the window,
    // and one thread's lines keep their order.
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        writers.emplace_back([&form, writer] {
            for (int n = 0; n < 300; ++n) {
                form.link().log.LogMessage("w" + std::to_string(writer) + " " + std::to_string(n));
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    QTRY_COMPARE(Lines(form.Memo1).size(), 1000);
    int last[4] = {-1, -1, -1, -1};
    for (const QString& line : Lines(form.Memo1)) {
        const QStringList parts = line.split(QLatin1Char(' '));
        QCOMPARE(parts.size(), 3);
        const int writer = parts[1].mid(1).toInt();
        const int n = parts[2].toInt();
        QVERIFY(n > last[writer]);
        last[writer] = n;
    }
    for (int writer = 0; writer < 4; ++writer) QCOMPARE(last[writer], 299);

    // Exactly the oldest line goes when one more comes.
    form.Memo1->clear();
    for (int n = 1; n <= 1001; ++n) form.WMCopyDataLog(QStringLiteral("line %1").arg(n));
    const QStringList lines = Lines(form.Memo1);
    QCOMPARE(lines.size(), 1000);
    QCOMPARE(lines.first(), QStringLiteral("line 2"));
    QCOMPARE(lines.last(), QStringLiteral("line 1001"));
}

}  // namespace kv::test

QTEST_MAIN(kv::test::Form1LifecycleTest)
#include "form1_lifecycle_test.moc"
