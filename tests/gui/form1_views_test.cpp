// The traffic view and its controls: the line limit (field, keys, mask, leaving the field), the
// trace filter (switch, number field with its keys, click and leaving, refused numbers), the
// debug switch's controls, and the filter switch applied again when a page is left while the
// traffic runs.

#include <QCheckBox>
#include <QClipboard>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest/QtTest>

#include "tests/gui/gui_support.h"

namespace kv::test {

using console::TForm1;

namespace {

// Focus moving on to another control of the window.
void Leave(QLineEdit* field) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(field, &out);
}

std::array<int, 3> FilterNumber(TForm1& form) {
    const TraceFilter& filter = form.link().trace.filter;
    return {filter.number[0].load(), filter.number[1].load(), filter.number[2].load()};
}

void SetFilterNumber(TForm1& form, std::array<std::uint8_t, 3> number) {
    for (std::size_t i = 0; i < 3; ++i) form.link().trace.filter.number[i] = number[i];
}

bool TrafficRunning(TForm1& form) {
    return form.link().options.TrafficOn.load() == 1 && form.SpeedButton1->isChecked() &&
           !form.SpeedButton4->isChecked();
}

bool TrafficStopped(TForm1& form) {
    return form.link().options.TrafficOn.load() == 0 && form.SpeedButton4->isChecked() &&
           !form.SpeedButton1->isChecked();
}

const QString FilterError = QStringLiteral("Ошибка преобразования \"FiltrNPultExit\"");

}  // namespace

class Form1ViewsTest : public QObject {
    Q_OBJECT

private slots:
    void trafficViewKeepsTheLimitAndOneMore_data();
    void trafficViewKeepsTheLimitAndOneMore();
    void limitThatIsNoNumberGives200();
    void limitFieldKeysMaskAndLength();
    void filterNumberIsStoredByteByByte_data();
    void filterNumberIsStoredByteByByte();
    void editingTheFilterStopsTheTraffic();
    void debugSwitchShowsAndHidesItsControls();
    void leavingAPageWhileTheTrafficRunsAppliesTheFilterFirst();
};

void Form1ViewsTest::trafficViewKeepsTheLimitAndOneMore_data() {
    QTest::addColumn<QString>("limit");
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("kept");
    QTest::newRow("limit 0") << "0" << 5 << 1;
    QTest::newRow("limit 3") << "3" << 10 << 4;
    QTest::newRow("below the limit") << "999" << 10 << 10;
}

void Form1ViewsTest::trafficViewKeepsTheLimitAndOneMore() {
    QFETCH(QString, limit);
    QFETCH(int, sent);
    QFETCH(int, kept);
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    form.Edit2->setText(limit);
    Leave(form.Edit2);
    QCOMPARE(form.TrafficMaxLines, static_cast<std::uint16_t>(limit.toInt()));
    QStringList lines;
    for (int n = 1; n <= sent; ++n) {
        lines << QStringLiteral("(E)R line %1").arg(n);
        form.WMCopyDataTraffic(lines.back());
    }
    QCOMPARE(Lines(form.MemoTrafic), lines.mid(sent - kept));
    // "Пуск" with the same limit keeps every line shown.
    form.SpeedButton1->click();
    QCOMPARE(Lines(form.MemoTrafic), lines.mid(sent - kept));
}

void Form1ViewsTest::limitThatIsNoNumberGives200() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);

    // "Пуск" with an empty field.
    form.Edit2->clear();
    form.SpeedButton1->click();
    QVERIFY(TrafficRunning(form));
    QCOMPARE(form.TrafficMaxLines, std::uint16_t{200});
    QCOMPARE(form.Edit2->text(), QStringLiteral("200"));

    // Leaving the field empty, and Enter in the empty field.
    form.TrafficMaxLines = 999;
    form.Edit2->clear();
    Leave(form.Edit2);
    QCOMPARE(form.TrafficMaxLines, std::uint16_t{200});
    QCOMPARE(form.Edit2->text(), QStringLiteral("200"));
    form.TrafficMaxLines = 999;
    form.Edit2->clear();
    QTest::keyClick(form.Edit2, Qt::Key_Return);
    QCOMPARE(form.TrafficMaxLines, std::uint16_t{200});
    QCOMPARE(form.Edit2->text(), QStringLiteral("200"));

    // A number is taken as it stands and shown again without leading zeros.
    form.Edit2->setText(QStringLiteral("0042"));
    QTest::keyClick(form.Edit2, Qt::Key_Enter);
    QCOMPARE(form.TrafficMaxLines, std::uint16_t{42});
    QCOMPARE(form.Edit2->text(), QStringLiteral("42"));
}

void Form1ViewsTest::limitFieldKeysMaskAndLength() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    QLineEdit* field = form.Edit2;
    QCOMPARE(field->text(), QStringLiteral("999"));

    QTest::keyClick(field, '+');
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    QCOMPARE(field->text(), QStringLiteral("999"));
    QTest::keyClick(field, '-');
    QCOMPARE(field->echoMode(), QLineEdit::Normal);
    QCOMPARE(field->text(), QStringLiteral("999"));

    field->clear();
    QTest::keyClicks(field, QStringLiteral("1a2 3.4/5"));
    QCOMPARE(field->text(), QStringLiteral("12345"));
    // Five characters: every key is dropped, the sixth digit and backspace too.
    QTest::keyClicks(field, QStringLiteral("6"));
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(field->text(), QStringLiteral("12345"));
    // The mask still switches; nothing is typed by it.
    QTest::keyClick(field, '+');
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    QCOMPARE(field->text(), QStringLiteral("12345"));
    QTest::keyClick(field, '-');
    QCOMPARE(field->echoMode(), QLineEdit::Normal);

    // Below five, backspace works and a digit fits again.
    field->setText(QStringLiteral("1234"));
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QStringLiteral("78"));
    QCOMPARE(field->text(), QStringLiteral("12378"));

    // A paste keeps to digits and five characters.
    for (const QString& pasted : {QStringLiteral("12a"), QStringLiteral("123456")}) {
        field->clear();
        QGuiApplication::clipboard()->setText(pasted);
        field->paste();
        QCOMPARE(field->text(), QString());
    }
}

void Form1ViewsTest::filterNumberIsStoredByteByByte_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QList<int>>("number");
    QTest::addColumn<bool>("refused");
    // The bytes hold 7/8/9 before each case.
    QTest::newRow("a/b/c") << "12/3/45"
                           << "12/3/45" << QList<int>{12, 3, 45} << false;
    QTest::newRow("one slash: a only") << "12/3"
                                       << "12/3" << QList<int>{12, 8, 9} << false;
    QTest::newRow("no slash: nothing") << "12"
                                       << "12" << QList<int>{7, 8, 9} << false;
    QTest::newRow("third slash refused") << "1/2/3/4"
                                         << "1/2/34" << QList<int>{1, 2, 34} << false;
    QTest::newRow("letters dropped") << "1x/2 /3."
                                     << "1/2/3" << QList<int>{1, 2, 3} << false;
    QTest::newRow("255 fits") << "255/0/255"
                              << "255/0/255" << QList<int>{255, 0, 255} << false;
    QTest::newRow("a above 255") << "300/1/2"
                                 << "300/1/2" << QList<int>{7, 8, 9} << true;
    QTest::newRow("b above 255") << "1/256/2"
                                 << "1/256/2" << QList<int>{1, 8, 9} << true;
    QTest::newRow("c above 255") << "1/2/999"
                                 << "1/2/999" << QList<int>{1, 2, 9} << true;
    QTest::newRow("empty a") << "/5/6"
                             << "/5/6" << QList<int>{7, 8, 9} << true;
    QTest::newRow("empty c") << "5/6/"
                             << "5/6/" << QList<int>{5, 6, 9} << true;
}

void Form1ViewsTest::filterNumberIsStoredByteByByte() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QList<int>, number);
    QFETCH(bool, refused);
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    form.Otladka->setChecked(true);  // conversion errors show in debug mode only
    SetFilterNumber(form, {7, 8, 9});
    form.link().trace.filter.slotHigh = 1;
    form.link().trace.filter.slotLow = 2;

    form.FiltrNPult->clear();
    QTest::keyClicks(form.FiltrNPult, typed);
    QCOMPARE(form.FiltrNPult->text(), shown);
    Leave(form.FiltrNPult);
    QCOMPARE(FilterNumber(form), (std::array<int, 3>{number[0], number[1], number[2]}));
    QCOMPARE(Lines(form.Memo1).count(FilterError), refused ? 1 : 0);
    // The structure number is not the field's business.
    QCOMPARE(form.link().trace.filter.slotHigh.load(), 1);
    QCOMPARE(form.link().trace.filter.slotLow.load(), 2);

    // Without debug mode a refused number says nothing.
    form.Otladka->setChecked(false);
    form.Memo1->clear();
    form.FiltrNPult->setText(QStringLiteral("300/1/1"));
    Leave(form.FiltrNPult);
    QVERIFY(Lines(form.Memo1).isEmpty());
}

void Form1ViewsTest::editingTheFilterStopsTheTraffic() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    TraceFilter& filter = form.link().trace.filter;
    const auto startWithFilter = [&] {
        form.SpeedButton1->click();
        form.CheckFiltr->setChecked(true);
        QVERIFY(TrafficRunning(form));
        QCOMPARE(filter.on.load(), 1);
    };

    // Switching the filter on shows its number and keeps the traffic running.
    SetFilterNumber(form, {1, 2, 3});
    startWithFilter();
    QCOMPARE(form.FiltrNPult->text(), QStringLiteral("1/2/3"));

    // A key the field refuses changes nothing.
    QTest::keyClick(form.FiltrNPult, 'x');
    QVERIFY(TrafficRunning(form));
    QVERIFY(form.CheckFiltr->isChecked());

    // Each key that passes, and backspace, stops the traffic and switches the filter off.
    for (const auto key : {Qt::Key_5, Qt::Key_Slash, Qt::Key_Backspace}) {
        startWithFilter();
        form.FiltrNPult->setText(QStringLiteral("12"));
        QTest::keyClick(form.FiltrNPult, key);
        QVERIFY2(TrafficStopped(form), qPrintable(QString::number(key)));
        QVERIFY(!form.CheckFiltr->isChecked());
        QCOMPARE(filter.on.load(), 0);
    }

    // So does a click into the field.
    startWithFilter();
    QTest::mouseClick(form.FiltrNPult, Qt::LeftButton);
    QVERIFY(TrafficStopped(form));
    QVERIFY(!form.CheckFiltr->isChecked());
    QCOMPARE(filter.on.load(), 0);

    // Switching the filter off stops the traffic too.
    startWithFilter();
    form.CheckFiltr->setChecked(false);
    QVERIFY(TrafficStopped(form));
    QCOMPARE(filter.on.load(), 0);
}

void Form1ViewsTest::debugSwitchShowsAndHidesItsControls() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    const QList<QWidget*> controls{form.LabelInterfaces,
                                   form.SpeedButton8,
                                   form.SpeedButton10,
                                   form.SpeedButton11,
                                   form.BitBtn1,
                                   form.ButtonClient_ClearMusor,
                                   form.CheckBoxIgnoryPodm,
                                   form.Button2,
                                   form.Button4,
                                   form.OpenFF,
                                   form.SpeedButton2};
    const auto shown = [&controls](bool expected) {
        for (QWidget* control : controls) {
            if (control->isHidden() == expected) return control->objectName();
        }
        return QString();
    };
    QCOMPARE(shown(false), QString());

    // The log's own stop is released by the switch, either way.
    for (const bool on : {true, false}) {
        form.CheckBoxStop->setChecked(true);
        QCOMPARE(form.link().options.Memo1Stop.load(), 1);
        form.Otladka->setChecked(on);
        QCOMPARE(shown(on), QString());
        QCOMPARE(form.link().options.DebugMode.load(), on ? 1 : 0);
        QCOMPARE(form.link().options.Memo1Stop.load(), 0);
        QVERIFY(!form.CheckBoxStop->isChecked());
    }
}

void Form1ViewsTest::leavingAPageWhileTheTrafficRunsAppliesTheFilterFirst() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    TraceFilter& filter = form.link().trace.filter;
    form.PageControl1->setCurrentWidget(form.TabSheet1);
    SetFilterNumber(form, {1, 1, 1});
    form.SpeedButton1->click();
    form.CheckFiltr->setChecked(true);
    QCOMPARE(form.FiltrNPult->text(), QStringLiteral("1/1/1"));

    // The grid's menu chose another device and the filter byte was cleared behind the switch's
    // back: leaving the grid's page shows the number and switches the filter on again.
    SetFilterNumber(form, {4, 5, 6});
    filter.on = 0;
    form.PageControl1->setCurrentWidget(form.TabSheet3);
    QCOMPARE(form.FiltrNPult->text(), QStringLiteral("4/5/6"));
    QCOMPARE(filter.on.load(), 1);
    QVERIFY(TrafficStopped(form));

    // With the traffic stopped, leaving a page does not touch the filter.
    SetFilterNumber(form, {7, 7, 7});
    filter.on = 0;
    form.PageControl1->setCurrentWidget(form.TabSheet4);
    QCOMPARE(form.FiltrNPult->text(), QStringLiteral("4/5/6"));
    QCOMPARE(filter.on.load(), 0);

    // Nor does leaving the traffic page itself, though the traffic runs.
    form.SpeedButton1->click();
    form.PageControl1->setCurrentWidget(form.TabSheet5);
    QCOMPARE(form.FiltrNPult->text(), QStringLiteral("4/5/6"));
    QCOMPARE(filter.on.load(), 0);
    QVERIFY(TrafficStopped(form));
}

}  // namespace kv::test

QTEST_MAIN(kv::test::Form1ViewsTest)
#include "form1_views_test.moc"
