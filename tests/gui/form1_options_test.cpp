// The main window's settings: what the first run shows, what the close writes, the list choices
// and the switches they fill, the number fields' key filter, the port apply, the device-setup
// switch, and a settings file that cannot be written.

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QtTest/QtTest>

#include "console/form1_settings.h"
#include "platform/ini_file.h"
#include "tests/gui/gui_support.h"

namespace kv::test {

using console::TForm1;

// Qt Test runs each private slot below as one test case. Every case builds its own Dialogs,
// program folder and TForm1, so no case depends on what an earlier one left behind.
class Form1OptionsTest : public QObject {
    Q_OBJECT

private slots:
    void firstRunWithoutSettingsShowsTheDefaults();
    void listChoicesGiveTheirNumbersAtStartAndWhenChosen();
    void gsmAddressIsFoundWhateverTheCaseOfItsKey();
    void savedPlaceOffEveryScreenIsNotUsed();
    void closeWritesEveryKeyAndKeepsOtherSections();
    void numberFieldsRefuseWhatDoesNotFit();
    void enterInANumberFieldMovesBothEthernetCards();
    void deviceSetupSwitchSwapsCardOneAndBack();
    void optionSwitchesReachTheThreadsAndTheWarning();
    void failedSettingsWriteAtCloseStillSavesTheDeviceFile();
    void unreadableSettingsFileIsNeverReplaced();
};

// The setup is built by hand around an empty temporary folder, so no settings file exists. Every
// value checked here therefore comes from the form's built-in defaults, not from a file.
void Form1OptionsTest::firstRunWithoutSettingsShowsTheDefaults() {
    Dialogs dialogs;
    TempDir dir;
    console::ConsoleSetup setup;
    setup.edition = console::StandardEdition;
    setup.exeDir = dir.path();
    // The settings path names a file that is not there. The final check shows that building the
    // form does not create it; only an explicit write or a close would.
    setup.iniFile = dir / "kvorvein.ini";
    // Not shown: the defaults would bind every address; what is read is all this test needs.
    TForm1 form(setup);
    Quieten(form);

    QCOMPARE(form.EditPortServ1->text(), QStringLiteral("5000"));
    QCOMPARE(form.EditPortServ2->text(), QStringLiteral("5001"));
    QCOMPARE(form.EditPortGSM->text(), QStringLiteral("5002"));
    for (QComboBox* address : {form.IpAdrrServ_1, form.IpAdrrServ_2, form.IpAdrrGsm}) {
        QCOMPARE(address->currentText(), QStringLiteral("0.0.0.0"));
    }
    QVERIFY(form.SetKarta_11->isChecked());
    QVERIFY(!form.SetKarta_22->isChecked());
    QVERIFY(!form.GSM_Modem->isChecked());
    QCOMPARE(form.link().options.RepeatCount.load(), 3);
    QCOMPARE(form.link().options.RepeatPeriod.load(), 10);
    QCOMPARE(form.link().options.NaruchUOPeriod.load(), 10);
    // Index 1 matches the defaults above. The list choices in the next test give BoxNPovtor index
    // n a count of n+2 (1 gives 3) and BoxTimePovtor index n a period of 5·(n+1) (1 gives 10).
    QCOMPARE(form.BoxNPovtor->currentIndex(), 1);
    QCOMPARE(form.BoxTimePovtor->currentIndex(), 1);
    QVERIFY(form.CheckBox_Internet->isChecked());
    QVERIFY(form.CheckAvarAltair->isChecked());
    QCOMPARE(form.ComboBox1->currentText(), QStringLiteral("CNCB0"));
    QCOMPARE(form.ComboBox2->currentText(), QStringLiteral("COM2"));
    QCOMPARE(form.width(), 985);
    // PingHostSetting holds the stored value, while PingHost is the host actually used. The
    // override is compared only when the environment variable is set, because otherwise nothing
    // says what PingHost must be.
    QCOMPARE(form.PingHostSetting, std::string("8.8.8.8"));
    // The test command sets the override, so nothing in a test run pings a public host.
    if (const char* override = std::getenv(console::PingHostEnvironment)) {
        QCOMPARE(form.PingHost, std::string(override));
    }
    QVERIFY(!std::filesystem::exists(setup.iniFile));
}

// The saved keys hold list indexes, and the options must carry the numbers they stand for.
// BoxTimePovtor 2 gives 15, BoxNPovtor 0 gives 2, and ComboBoxNaruchUO 7 gives 13, all before any
// list is touched.
void Form1OptionsTest::listChoicesGiveTheirNumbersAtStartAndWhenChosen() {
    Dialogs dialogs;
    ProgramFolder folder(Keys{
        {"BoxTimePovtor", "2"}, {"BoxNPovtor", "0"}, {"NaruchUO", "1"}, {"ComboBoxNaruchUO", "7"}});
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    LinkOptions& o = form.link().options;
    QCOMPARE(o.RepeatPeriod.load(), 15);
    QCOMPARE(o.RepeatCount.load(), 2);
    QCOMPARE(o.NaruchUOPeriod.load(), 13);

    // setCurrentIndex alone does not emit activated, which Qt sends only for a user's pick.
    // Emitting it by hand makes handlers tied to activated run as they would after a real choice.
    const auto choose = [](QComboBox* list, int index) {
        list->setCurrentIndex(index);
        emit list->activated(index);
    };
    choose(form.BoxTimePovtor, 0);
    QCOMPARE(o.RepeatPeriod.load(), 5);
    choose(form.BoxTimePovtor, 2);
    QCOMPARE(o.RepeatPeriod.load(), 15);
    choose(form.BoxNPovtor, 2);
    QCOMPARE(o.RepeatCount.load(), 4);
    // Index 0 of this list gives 10, so the period falls back from the 13 that index 7 gave at
    // start.
    choose(form.ComboBoxNaruchUO, 0);
    QCOMPARE(o.NaruchUOPeriod.load(), 10);
}

void Form1OptionsTest::gsmAddressIsFoundWhateverTheCaseOfItsKey() {
    Dialogs dialogs;
    ProgramFolder folder(Keys{{"IpAdrrGsm", "127.0.0.9"}});
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    QCOMPARE(form.IpAdrrGsm->currentText(), QStringLiteral("127.0.0.9"));
}

// Each case writes its own Left/Top into a fresh folder. A place inside the primary screen's
// available area is kept as saved. A place far off it, on the negative side or 500 pixels past the
// right edge, gives way to the fixed position (27, 104).
void Form1OptionsTest::savedPlaceOffEveryScreenIsNotUsed() {
    Dialogs dialogs;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        int left;
        int top;
        QPoint expected;
    } cases[] = {
        {screen.left() + 40, screen.top() + 30, {screen.left() + 40, screen.top() + 30}},
        {-32000, -32000, {27, 104}},
        {screen.right() + 500, screen.top() + 10, {27, 104}},
    };
    for (const auto& c : cases) {
        ProgramFolder folder(
            Keys{{"Left", std::to_string(c.left)}, {"Top", std::to_string(c.top)}});
        TForm1 form(folder.Setup(console::StandardEdition));
        Quieten(form);
        QCOMPARE(form.pos(), c.expected);
    }
}

// The settings file starts with two foreign sections, one of them with a non-ASCII key. Closing
// must write all Form1 keys and leave those sections as they were.
void Form1OptionsTest::closeWritesEveryKeyAndKeepsOtherSections() {
    Dialogs dialogs;
    ProgramFolder folder(Keys{{"SetKarta_22", "1"}, {"CheckMoteKTS", "1"}, {"NnPort", "3"}},
                         "[Help_1]\nLeft=12\nТекст=Справка\n[frmMain]\nEditIP=10.0.0.1\n");
    {
        TForm1 form(folder.Setup(console::StandardEdition));
        form.show();
        Quieten(form);
        QVERIFY(form.Started());
        form.close();
        QVERIFY(form.ShutDown());
    }
    // The close asks exactly one question, and it carries the program's caption as its title.
    QCOMPARE(
        dialogs.asked,
        QStringList{QStringLiteral("Внимание - связь с приборами будет нарушена! Исполнить?")});
    QCOMPARE(dialogs.captions.value(0), QString::fromUtf8(console::AppCaption));

    platform::IniFile ini;
    std::string error;
    QVERIFY2(ini.Load(folder.ini(), error), error.c_str());
    // Every key named by Form1Keys must be present after the close, whether or not its value
    // changed.
    for (const std::string& key : console::Form1Keys()) {
        QVERIFY2(ini.Find("Form1", key).has_value(), key.c_str());
    }
    QCOMPARE(ini.ReadString("Form1", "EditPortServ1", ""), std::to_string(folder.ports[0]));
    QCOMPARE(ini.ReadString("Form1", "IpAdrrServ_1", ""), std::string("127.0.0.1"));
    QCOMPARE(ini.ReadInteger("Form1", "NnPort", -1), 3);
    QCOMPARE(ini.ReadBool("Form1", "SetKarta_22", false), true);
    QCOMPARE(ini.ReadBool("Form1", "CheckMoteKTS", false), true);
    QCOMPARE(ini.ReadInteger("Form1", "Width", 0), 985);
    QCOMPARE(ini.ReadString("Form1", "PingHost", ""), std::string("127.0.0.1"));
    QCOMPARE(ini.ReadString("Help_1", "Left", ""), std::string("12"));
    QCOMPARE(ini.ReadString("Help_1", "Текст", ""), std::string("Справка"));
    QCOMPARE(ini.ReadString("frmMain", "EditIP", ""), std::string("10.0.0.1"));
    // The standard edition has no Sur-Gard output to keep switched on.
    QCOMPARE(ini.ReadBool("Form1", "SurGardEn", true), false);
}

// Typed text is held to digits and a per-field length. Because keyClicks sends one key at a time,
// a refused key simply drops out. For example, "12a-3.4 5" becomes "12345", and "12" in the
// one-digit line field stays "1".
void Form1OptionsTest::numberFieldsRefuseWhatDoesNotFit() {
    Dialogs dialogs;
    ProgramFolder folder;
    // The Sur-Gard edition, so the Sur-Gard fields exist and can be unlocked; not started.
    TForm1 form(folder.Setup(console::SurGardEdition));
    Quieten(form);
    // Both switches unlock the fields. The isEnabled check below comes first because a disabled
    // field ignores keys, which would make the text comparison prove nothing.
    form.VklRedParam->setChecked(true);
    form.CheckBoxEditingSurgard->setChecked(true);

    struct Case {
        QLineEdit* field;
        QString typed;
        QString shown;
    };
    const Case cases[] = {
        {form.EditPortServ1, QStringLiteral("1234567"), QStringLiteral("123456")},
        {form.EditPortGSM, QStringLiteral("12a-3.4 5"), QStringLiteral("12345")},
        {form.SurGard_Port_TCP, QStringLiteral("99999999"), QStringLiteral("999999")},
        {form.SurGard_line_Edit, QStringLiteral("12"), QStringLiteral("1")},
        {form.SurGard_channel_Edit, QStringLiteral("123"), QStringLiteral("12")},
        {form.SurGard_timeout_Edit, QStringLiteral("30001"), QStringLiteral("3000")},
    };
    for (const Case& c : cases) {
        QVERIFY2(c.field->isEnabled(), qPrintable(c.field->objectName()));
        c.field->clear();
        QTest::keyClicks(c.field, c.typed);
        QCOMPARE(c.field->text(), c.shown);
    }
    // The serial transport's field, once that transport is chosen.
    form.SurGard_Com_En->setChecked(true);
    QVERIFY(form.SurGard_COM_BaudRate->isEnabled());
    QVERIFY(!form.SurGard_Port_TCP->isEnabled());
    form.SurGard_COM_BaudRate->clear();
    QTest::keyClicks(form.SurGard_COM_BaudRate, QStringLiteral("115200x0"));
    QCOMPARE(form.SurGard_COM_BaudRate->text(), QStringLiteral("115200"));

    // Backspace still works at the limit, and then a digit fits again.
    QTest::keyClick(form.SurGard_line_Edit, Qt::Key_Backspace);
    QCOMPARE(form.SurGard_line_Edit->text(), QString());
    QTest::keyClicks(form.SurGard_line_Edit, QStringLiteral("7"));
    QCOMPARE(form.SurGard_line_Edit->text(), QStringLiteral("7"));

    // A paste is held to the same rule: text with other characters, or too long, is refused.
    const struct {
        QLineEdit* field;
        QString pasted;
        QString shown;
    } pastes[] = {
        {form.EditPortServ1, QStringLiteral("50x0"), QString()},
        {form.EditPortServ1, QStringLiteral("1234567"), QString()},
        {form.EditPortServ1, QStringLiteral("5003"), QStringLiteral("5003")},
        {form.SurGard_line_Edit, QStringLiteral("12"), QString()},
    };
    // A paste is taken whole or not at all. "1234567" leaves the field empty, where typing the
    // same text gives "123456".
    for (const auto& p : pastes) {
        p.field->clear();
        QGuiApplication::clipboard()->setText(p.pasted);
        p.field->paste();
        QCOMPARE(p.field->text(), p.shown);
    }
}

void Form1OptionsTest::enterInANumberFieldMovesBothEthernetCards() {
    Dialogs dialogs;
    ProgramFolder folder(Keys{{"SetKarta_22", "1"}});
    TForm1 form(folder.Setup(console::SurGardEdition));
    form.show();
    Quieten(form);
    QCOMPARE(form.link().CardPort(0), folder.ports[0]);
    QCOMPARE(form.link().CardPort(1), folder.ports[1]);

    // FreePortPair must find a usable base port; 0 means none was found, and the test cannot go on
    // without one.
    const std::uint16_t moved = FreePortPair();
    QVERIFY(moved != 0);
    // Signals are blocked so VklRedParam's own toggle handler does not run. UpravlKnopkNastr is
    // then called directly to bring the controls into the editing state.
    form.VklRedParam->blockSignals(true);
    form.VklRedParam->setChecked(true);
    form.VklRedParam->blockSignals(false);
    form.UpravlKnopkNastr();
    form.EditPortServ1->setText(QString::number(moved));
    form.CheckBoxEditingSurgard->setChecked(true);
    // Enter in the Sur-Gard channel field applies the card-1 port.
    QTest::keyClick(form.SurGard_channel_Edit, Qt::Key_Return);
    QCOMPARE(form.link().CardPort(0), moved);
    QCOMPARE(form.link().CardPort(1), static_cast<std::uint16_t>(moved + 1));
    QCOMPARE(form.EditPortServ2->text(), QString::number(moved + 1));
    QVERIFY(form.link().CardActive(0));
    QVERIFY(form.link().CardActive(1));
    // The GSM card is not touched.
    QVERIFY(!form.link().CardActive(2));

    // Tab leaves a number field as it leaves any other (the apply above ended the editing).
    form.PageControl1->setCurrentWidget(form.TabSheet2);
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.VklRedParam->blockSignals(true);
    form.VklRedParam->setChecked(true);
    form.VklRedParam->blockSignals(false);
    form.UpravlKnopkNastr();
    form.EditPortServ1->setFocus();
    QTRY_VERIFY(form.EditPortServ1->hasFocus());
    QTest::keyClick(form.EditPortServ1, Qt::Key_Tab);
    QVERIFY(!form.EditPortServ1->hasFocus());

    // A port that is no number: the card keeps its last port; debug mode says why.
    form.Otladka->setChecked(true);
    // 70000 is above 65535, the largest port number, so the conversion fails. Enter in the GSM
    // port field also triggers the apply, and card 1 keeps the port it had.
    form.EditPortServ1->setText(QStringLiteral("70000"));
    QTest::keyClick(form.EditPortGSM, Qt::Key_Enter);
    QCOMPARE(form.link().CardPort(0), moved);
    QVERIFY(Lines(form.Memo1).contains(QStringLiteral("Ош. Преобр.поля \"Порт Ethernet\"")));
}

// Switching device setup on puts in fixed address and port values and keeps the previous ones in
// TmpStrIp and TmpStrPort. Switching it off writes those kept values back into the fields.
void Form1OptionsTest::deviceSetupSwitchSwapsCardOneAndBack() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    form.NastrPrib->setChecked(true);
    QCOMPARE(dialogs.told,
             QStringList{QStringLiteral(
                 "Внимание - IPсерв.-10.0.4.101;Port=5000!Для настройки прибора с наж.кнопкой.")});
    QCOMPARE(form.IpAdrrServ_1->currentText(), QStringLiteral("10.0.4.101"));
    QCOMPARE(form.EditPortServ1->text(), QStringLiteral("5000"));
    QCOMPARE(form.TmpStrIp, std::string("127.0.0.1"));
    QCOMPARE(form.TmpStrPort, std::to_string(folder.ports[0]));
    form.NastrPrib->setChecked(false);
    QCOMPARE(form.IpAdrrServ_1->currentText(), QStringLiteral("127.0.0.1"));
    QCOMPARE(form.EditPortServ1->text(), QString::number(folder.ports[0]));
}

void Form1OptionsTest::optionSwitchesReachTheThreadsAndTheWarning() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    LinkOptions& o = form.link().options;
    // The standard edition starts with both of these flags at 1.
    QCOMPARE(o.BlockAlarmsNoInternet.load(), 1);
    QCOMPARE(o.BalanceGsmOff.load(), 1);

    struct Case {
        QCheckBox* box;
        Flag* flag;
    };
    for (const Case& c :
         {Case{form.CheckMoteKTS, &o.MultiKTS}, Case{form.CheckBoxBalanseGsm, &o.BalanceGsmOff},
          Case{form.CheckSostAvar, &o.BanEventsAfterAvaria},
          Case{form.CheckPOVTORTLG, &o.RepeatRequests},
          Case{form.CheckBoxIgnoryPodm, &o.AutoAllowSubstitution},
          Case{form.CheckCryptTlg, &o.OutCryptTlg}, Case{form.CheckOutCom, &o.OutCom}}) {
        // The box is first set to the opposite of the target, so the second call always changes it
        // and its handler runs. With a checked box, the pass for false sets true (no change) and
        // then false, giving 0. The pass for true sets false and then true, giving 1.
        for (const bool on : {!c.box->isChecked(), c.box->isChecked()}) {
            c.box->setChecked(!on);
            c.box->setChecked(on);
            QCOMPARE(c.flag->load(), on ? 1 : 0);
        }
    }

    // The repeat lists follow the repeat switch while editing is on.
    form.VklRedParam->blockSignals(true);
    form.VklRedParam->setChecked(true);
    form.VklRedParam->blockSignals(false);
    form.UpravlKnopkNastr();
    form.CheckPOVTORTLG->setChecked(false);
    QVERIFY(!form.BoxNPovtor->isEnabled());
    form.CheckPOVTORTLG->setChecked(true);
    QVERIFY(form.BoxNPovtor->isEnabled());
    QVERIFY(form.BoxTimePovtor->isEnabled());

    // The Internet check off takes the alarm blocking with it.
    form.CheckBox_Internet->setChecked(false);
    QVERIFY(!form.CheckAvarAltair->isChecked());
    QVERIFY(!form.CheckAvarAltair->isEnabled());
    QCOMPARE(o.BlockAlarmsNoInternet.load(), 0);

    // "Сохр. настр." writes the settings and warns while the event ban is on.
    form.CheckSostAvar->setChecked(true);
    // The settings file is removed first, so its presence afterwards shows that the button wrote
    // it. The warning panel follows CheckSostAvar at each save.
    std::filesystem::remove(folder.ini());
    form.SpeedButton9Click();
    QVERIFY(std::filesystem::exists(folder.ini()));
    QVERIFY(!form.PanelWarning->isHidden());
    form.CheckSostAvar->setChecked(false);
    form.SpeedButton9Click();
    QVERIFY(form.PanelWarning->isHidden());
}

// A folder takes the settings file's place, so the write at close fails. The close must still
// finish, log the error, and write the device file.
void Form1OptionsTest::failedSettingsWriteAtCloseStillSavesTheDeviceFile() {
    Dialogs dialogs;
    ProgramFolder folder;
    folder.WriteDeviceFile(2);
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    QCOMPARE(UsedSlots(form.link()), 2);
    // The change is made to the second record, so the check shows that the device file is written
    // as a whole, not only its first record.
    form.link().table.Access()[1].C_iResiv = 424242;

    // The settings file's place is taken by a folder.
    std::filesystem::remove(folder.ini());
    std::filesystem::create_directory(folder.ini());
    form.close();
    QVERIFY(form.ShutDown());
    const QStringList lines = Lines(form.Memo1);
    QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.contains(QStringLiteral("Ош. записи настроек"));
    }));

    QCOMPARE(SavedRecord(folder.deviceFile(), 1).C_iResiv, 424242u);
}

// When WriteIni cannot write, it returns false and leaves the folder standing. It does not remove
// the folder to put a file in its place.
void Form1OptionsTest::unreadableSettingsFileIsNeverReplaced() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    std::filesystem::remove(folder.ini());
    std::filesystem::create_directory(folder.ini());
    QVERIFY(!form.WriteIni());
    QVERIFY(std::filesystem::is_directory(folder.ini()));
}

}  // namespace kv::test

// QTEST_MAIN supplies main(), which creates the application object and runs the slots. The moc
// include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(kv::test::Form1OptionsTest)
#include "form1_options_test.moc"
