// The registration page of the running window with simulated panels over UDP: registration for
// every new panel ends after five minutes unless made permanent; registration for one number
// admits that number only and closes after it; the number field keeps each group to two digits
// whatever way the text arrives, and any edit closes registration first.

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QtTest/QtTest>
#include <atomic>
#include <thread>

#include "tests/gui/grid_window_support.h"

namespace kv::test {

using console::TForm1;

namespace {

const QString FiveMinutes = QStringLiteral("Внимание - включена регистрация на 5мин.! Исполнить?");
const QString Permanent = QStringLiteral("Внимание - включена постоянная регистрация! Исполнить?");

// The automatic stop's 300 counted seconds and the one that ends them.
void FiveMinutesPass(TForm1& form) {
    // Calling the tick directly replaces five real minutes of waiting. Callers stop AvtStop
    // beforehand, so the real timer adds no ticks of its own and exactly 301 are counted.
    for (int second = 0; second < 301; ++second) form.AvtStopTimer();
}

// Matching on the end of each line lets whatever text precedes the message in Memo1 be ignored.
// The result is false for an empty memo.
bool Logged(const TForm1& form, const QString& tail) {
    for (const QString& line : Lines(form.Memo1)) {
        if (line.endsWith(tail)) return true;
    }
    return false;
}

// Each of the five elements is loaded separately, so the result is not one atomic snapshot of
// RegOneTarget. In these tests element 0 reads 0 after RegOll and 1 after RegOne, and elements 1
// to 3 hold the number's groups.
std::array<std::uint8_t, 5> Target(PanelLink& link) {
    std::array<std::uint8_t, 5> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = link.options.RegOneTarget[i].load();
    return bytes;
}

}  // namespace

// QTEST_MAIN runs each private slot below as a separate test function on one shared application
// object.
class RegistrationControlTest : public QObject {
    Q_OBJECT

private slots:
    void registrationForAllEndsAfterFiveMinutes();
    void permanentRegistrationOutlastsTheStop();
    void registrationJustBeforeATerminationSignalIsSaved();
    void registrationForOneTypedNumber();
    void numberFieldKeepsTwoDigitsPerGroup();
    void editsAndModeChangesCloseRegistration();
};

// RegOll followed by CheckBox3 opens registration for any number, since RegOneTarget[0] is 0, and
// starts AvtStop. The real timer is then stopped so that FiveMinutesPass alone decides when
// registration ends.
void RegistrationControlTest::registrationForAllEndsAfterFiveMinutes() {
    Dialogs dialogs;
    ProgramFolder folder(Keys{{"CheckBox_Internet", "0"}});
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    PanelLink& link = form.link();

    form.RegOll->click();
    form.CheckBox3->setChecked(true);
    QCOMPARE(dialogs.asked, QStringList{FiveMinutes});
    QCOMPARE(link.options.RegistrationActive.load(), 1);
    QCOMPARE(link.options.RegOneTarget[0].load(), 0);
    QVERIFY(form.AvtStop->isActive());
    form.AvtStop->stop();

    SimPanel first(PanelFor(folder.ports[0], {1, 2, 3}, 1));
    const Exchange registered = first.Register();
    QVERIFY2(registered.Ok(), Describe(registered).c_str());
    QTRY_COMPARE(ShownColumn(form, 2), QStringList{QStringLiteral("1/2/3")});
    QCOMPARE(ShownColumn(form, 3), QStringList{QString::number(registered.slot)});

    FiveMinutesPass(form);
    QCOMPARE(link.options.RegistrationActive.load(), 0);
    QVERIFY(!form.CheckBox3->isChecked());
    SimPanel late(PanelFor(folder.ports[0], {1, 2, 4}, 2));
    // With RegistrationActive back at 0, the late panel gets no reply at all rather than a
    // refusal. NothingArrived and a single used slot show that no record was created for 1/2/4.
    const Exchange refused = Unanswered(late, [](SimPanel& p) { return p.Register(); });
    QCOMPARE(refused.verdict, Verdict::NoAnswer);
    QVERIFY(NothingArrived(late, first));
    QCOMPARE(UsedSlots(link), 1);
}

// The maker edition asks the Permanent question at start. A later RegOll click unchecks CheckBox3,
// because a mode change closes registration, so the test has to check CheckBox3 again.
void RegistrationControlTest::permanentRegistrationOutlastsTheStop() {
    Dialogs dialogs;
    ProgramFolder folder(Keys{{"CheckBox_Internet", "0"}});
    TForm1 form(folder.Setup(console::MakerEdition));
    form.show();
    Quieten(form);
    PanelLink& link = form.link();
    // The maker's window opens registration at start, for the number of the field.
    QCOMPARE(dialogs.asked, QStringList{Permanent});

    form.RegOll->click();
    QVERIFY(!form.CheckBox3->isChecked());
    form.CheckBox3->setChecked(true);
    QVERIFY(form.CheckBox5->isEnabled());
    form.CheckBox5->setChecked(true);
    QCOMPARE(link.options.RegistrationPermanent.load(), 1);
    form.AvtStop->stop();

    FiveMinutesPass(form);
    // RegistrationPermanent is 1, so 301 ticks leave registration open and the 1/2/4 panel can
    // still register afterwards.
    QCOMPARE(link.options.RegistrationActive.load(), 1);
    SimPanel panel(PanelFor(folder.ports[0], {1, 2, 4}, 3));
    const Exchange registered = panel.Register();
    QVERIFY2(registered.Ok(), Describe(registered).c_str());
    QTRY_COMPARE(ShownColumn(form, 2), QStringList{QStringLiteral("1/2/4")});

    // Switched back to five minutes, the stop closes registration again.
    form.CheckBox5->setChecked(false);
    QCOMPARE(link.options.RegistrationPermanent.load(), 0);
    // Clearing CheckBox5 restarts AvtStop. The test stops it again and drives the ticks by hand,
    // as before.
    QVERIFY(form.AvtStop->isActive());
    form.AvtStop->stop();
    FiveMinutesPass(form);
    QCOMPARE(link.options.RegistrationActive.load(), 0);
}

// With registration made permanent, a panel registers and the program is told to end (what a
// termination signal does): the registration is in the device file afterwards.
void RegistrationControlTest::registrationJustBeforeATerminationSignalIsSaved() {
    Dialogs dialogs;
    ProgramFolder folder(Keys{{"CheckBox_Internet", "0"}});
    // slot lives outside the block so it survives the form. Leaving the block destroys TForm1
    // before the device file is read back.
    std::uint16_t slot = 0;
    {
        TForm1 form(folder.Setup(console::MakerEdition));
        form.show();
        Quieten(form);
        form.RegOll->click();
        form.CheckBox3->setChecked(true);
        form.CheckBox5->setChecked(true);
        QCOMPARE(form.link().options.RegistrationPermanent.load(), 1);
        form.AvtStop->stop();
        SimPanel panel(PanelFor(folder.ports[0], {1, 2, 4}, 3));
        const Exchange registered = panel.Register();
        QVERIFY2(registered.Ok(), Describe(registered).c_str());
        slot = registered.slot;
        // ShutdownWithoutQuestion followed by ShutDown() ends the program without the usual
        // closing question, which is the path a termination signal takes.
        form.ShutdownWithoutQuestion();
        QVERIFY(form.ShutDown());
    }
    // The record is read from the file on disk for the slot the panel was given. C_Used 1 and the
    // text 1/2/4 show that the registration was written.
    const DeviceRecord saved = SavedRecord(folder.deviceFile(), slot);
    QCOMPARE(saved.C_Used, std::uint8_t{1});
    QCOMPARE(NumberText(saved), std::string("1/2/4"));
}

void RegistrationControlTest::registrationForOneTypedNumber() {
    Dialogs dialogs;
    ProgramFolder folder(Keys{{"CheckBox_Internet", "0"}});
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    PanelLink& link = form.link();
    // In the standard edition the one-number mode is already selected when the window opens.
    QVERIFY(form.RegOne->isChecked());

    // Watches the switch from another thread, as the worker sees it: when registration opens,
    // the mode and the number must already be there.
    std::atomic<bool> seen{false};
    std::array<std::uint8_t, 5> atOpening{};
    // The watcher spins until RegistrationActive turns nonzero and then copies RegOneTarget. If
    // the mode or the number were stored after the flag, atOpening would hold stale values. The
    // jthread's stop token ends the loop if the flag never rises.
    std::jthread watcher([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (link.options.RegistrationActive.load() != 0) {
                atOpening = Target(link);
                seen = true;
                return;
            }
        }
    });

    // Typed and switched on without leaving the field.
    QTest::keyClicks(form.EditRegOne, QStringLiteral("1/2/3"));
    QCOMPARE(form.EditRegOne->text(), QStringLiteral("1/2/3"));
    // The field is never left, so no FocusOut stores the number. Checking CheckBox3 must therefore
    // itself copy "1/2/3" into RegOneTarget before it raises the flag.
    form.CheckBox3->setChecked(true);
    QCOMPARE(dialogs.asked, QStringList{Permanent});
    QCOMPARE(link.options.RegistrationActive.load(), 1);
    QTRY_VERIFY(seen.load());
    watcher.join();
    // Expected values: element 0 is 1 for the one-number mode, and elements 1 to 3 are 1, 2 and 3
    // from the groups of "1/2/3".
    QCOMPARE(atOpening[0], 1);
    QCOMPARE(atOpening[1], 1);
    QCOMPARE(atOpening[2], 2);
    QCOMPARE(atOpening[3], 3);
    QCOMPARE(form.EditRegOne->text(), QStringLiteral("1/2/3"));
    form.AvtStop->stop();

    SimPanel other(PanelFor(folder.ports[0], {1, 2, 4}, 1));
    const Exchange refused = Unanswered(other, [](SimPanel& p) { return p.Register(); });
    QCOMPARE(refused.verdict, Verdict::NoAnswer);
    // Refusing a panel with a different number does not close registration. Only the wanted number
    // closes it.
    QCOMPARE(link.options.RegistrationActive.load(), 1);

    SimPanel wanted(PanelFor(folder.ports[0], {1, 2, 3}, 2));
    const Exchange registered = wanted.Register();
    QVERIFY2(registered.Ok(), Describe(registered).c_str());
    QVERIFY(NothingArrived(other, wanted));
    // Registered, logged, and registration closed after this one panel.
    QCOMPARE(link.options.RegistrationActive.load(), 0);
    QCOMPARE(UsedSlots(link), 1);
    // The expected log line carries wanted.LocalPort(), so it matches the port the simulated panel
    // actually sent from.
    QTRY_VERIFY(Logged(form, QStringLiteral(" РЕГИСТРАЦИЯ! IP=127.0.0.1 Port=%1 Пульт.N=1/2/3")
                                 .arg(wanted.LocalPort())));
    QTRY_COMPARE(ShownColumn(form, 2), QStringList{QStringLiteral("1/2/3")});
}

void RegistrationControlTest::numberFieldKeepsTwoDigitsPerGroup() {
    Dialogs dialogs;
    ProgramFolder folder(Keys{{"CheckBox_Internet", "0"}});
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    QLineEdit* field = form.EditRegOne;

    struct Case {
        const char* name;
        const char* before;
        int caret;
        const char* typed;
        const char* after;
    };
    // Each case sets the text and the caret, then types its keys. Worked example: "1/2/3" with the
    // caret at 1 accepts 9 and becomes "19/2/3", because the first group had one digit. "1/23/4"
    // with the caret at 3 refuses 9, because the middle group already has two digits.
    const Case cases[] = {
        {"slash into the empty field", "", 0, "/", ""},
        {"slash before the first group", "12", 0, "/", "12"},
        {"third digit at the end", "12", 2, "3", "12"},
        {"third digit in the first group", "12/34", 1, "5", "12/34"},
        {"third digit in the middle group", "1/23/4", 3, "9", "1/23/4"},
        {"third slash", "1/2/3", 5, "/", "1/2/3"},
        {"letters and signs", "1", 1, "a-+ ", "1"},
        {"a whole number", "", 0, "12/34/56", "12/34/56"},
        {"a digit into a short group", "1/2/3", 1, "9", "19/2/3"},
        {"backspace", "12/34", 5, "\b", "12/3"},
    };
    for (const Case& c : cases) {
        field->setText(QString::fromUtf8(c.before));
        field->setCursorPosition(c.caret);
        const QString typed = QString::fromUtf8(c.typed);
        // Characters go one at a time so the field's filter sees separate keystrokes. "\b" cannot
        // be typed as text, so it is sent as Key_Backspace.
        for (const QChar key : typed) {
            if (key == u'\b') {
                QTest::keyClick(field, Qt::Key_Backspace);
            } else {
                QTest::keyClicks(field, QString(key));
            }
        }
        QVERIFY2(field->text() == QString::fromUtf8(c.after), c.name);
    }

    // Pasted text keeps to the same rule, wherever the caret is.
    struct Paste {
        const char* before;
        int caret;
        const char* pasted;
        const char* after;
    };
    // A paste is taken or refused as a whole. "123" into the empty field would make a three-digit
    // group and leaves "". "/345" at the end of "1/2" would make a three-digit third group and is
    // refused. "5" at caret 1 of "1/2" gives "15/2".
    const Paste pastes[] = {
        {"", 0, "123", ""},        {"1/2", 1, "5", "15/2"},   {"12/3", 1, "5", "12/3"},
        {"1/2", 3, "/345", "1/2"}, {"", 0, "7/8/9", "7/8/9"},
    };
    for (const Paste& p : pastes) {
        field->setText(QString::fromUtf8(p.before));
        field->setCursorPosition(p.caret);
        QGuiApplication::clipboard()->setText(QString::fromUtf8(p.pasted));
        // This check makes sure the clipboard really holds the text, so a clipboard that failed
        // cannot pass for a refused paste.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(p.pasted));
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(field->text(), QString::fromUtf8(p.after));
    }

    // Leaving the field stores the groups before each "/" and, after exactly two, the third.
    PanelLink& link = form.link();
    // The stored target changes on focus loss, not while typing. A synthetic FocusOut sent
    // straight to the field does this without moving real focus.
    const auto leave = [&](const QString& text) {
        field->setText(text);
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(field, &out);
    };
    // Presetting the groups to 7, 8 and 9 shows which ones a later leave overwrote.
    const auto setTarget = [&](std::uint8_t a, std::uint8_t b, std::uint8_t c) {
        link.options.RegOneTarget[1] = a;
        link.options.RegOneTarget[2] = b;
        link.options.RegOneTarget[3] = c;
    };
    setTarget(7, 8, 9);
    // "12/3" has only one "/", so only 12 is stored, in element 1. Elements 2 and 3 keep 8 and 9.
    leave(QStringLiteral("12/3"));
    QCOMPARE(Target(link)[1], 12);
    QCOMPARE(Target(link)[2], 8);
    QCOMPARE(Target(link)[3], 9);
    leave(QStringLiteral("4/5/6"));
    QCOMPARE(Target(link)[1], 4);
    QCOMPARE(Target(link)[2], 5);
    QCOMPARE(Target(link)[3], 6);
    // An empty group stops the reading there, reported in debug mode only.
    form.Otladka->setChecked(true);
    setTarget(7, 8, 9);
    // "1//3" stores 1. The empty second group stops the reading, so 8 and 9 stay, and with Otladka
    // checked the conversion error appears in Memo1.
    leave(QStringLiteral("1//3"));
    QCOMPARE(Target(link)[1], 1);
    QCOMPARE(Target(link)[2], 8);
    QCOMPARE(Target(link)[3], 9);
    QVERIFY(Logged(form, QStringLiteral("Ошибка преобразования \"EditRegOneExit\"")));
}

void RegistrationControlTest::editsAndModeChangesCloseRegistration() {
    Dialogs dialogs;
    ProgramFolder folder(Keys{{"CheckBox_Internet", "0"}});
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    LinkOptions& o = form.link().options;
    QLineEdit* field = form.EditRegOne;
    // The lambda reopens registration and stops the real AvtStop, so no tick can close
    // registration in the middle of a check.
    const auto open = [&] {
        form.CheckBox3->setChecked(true);
        form.AvtStop->stop();
        QCOMPARE(o.RegistrationActive.load(), 1);
    };

    // A refused key leaves registration open; one that passes closes it.
    open();
    // The caret goes to the end, where "x" is refused by the filter. An unchanged text leaves
    // registration open, while the Backspace that follows changes the text and closes it.
    field->setCursorPosition(field->text().size());
    QTest::keyClicks(field, QStringLiteral("x"));
    QVERIFY(form.CheckBox3->isChecked());
    QCOMPARE(o.RegistrationActive.load(), 1);
    QTest::keyClick(field, Qt::Key_Backspace);
    QVERIFY(!form.CheckBox3->isChecked());
    QCOMPARE(o.RegistrationActive.load(), 0);
    // So do a click into the field and a paste.
    open();
    // A mouse click into the field closes registration even though the text stays the same.
    QTest::mouseClick(field, Qt::LeftButton);
    QVERIFY(!form.CheckBox3->isChecked());
    QCOMPARE(o.RegistrationActive.load(), 0);
    open();
    field->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("3/4/5"));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(field->text(), QStringLiteral("3/4/5"));
    QVERIFY(!form.CheckBox3->isChecked());
    QCOMPARE(o.RegistrationActive.load(), 0);

    // The mode buttons: registration closes before the mode changes, and the field is there in
    // the one-number mode only.
    open();
    form.RegOll->click();
    QVERIFY(!form.CheckBox3->isChecked());
    QCOMPARE(o.RegistrationActive.load(), 0);
    // RegOll writes 0 to element 0 and hides the field; RegOne, a few steps on, writes 1 and shows
    // it. In both cases registration is closed first.
    QCOMPARE(o.RegOneTarget[0].load(), 0);
    QVERIFY(field->isHidden());
    open();
    form.RegOne->click();
    QVERIFY(!form.CheckBox3->isChecked());
    QCOMPARE(o.RegistrationActive.load(), 0);
    QCOMPARE(o.RegOneTarget[0].load(), 1);
    QVERIFY(!field->isHidden());
}

}  // namespace kv::test

// QTEST_MAIN supplies main() and the application object. The moc include is required because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(kv::test::RegistrationControlTest)
#include "registration_control_test.moc"
