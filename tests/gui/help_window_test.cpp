// The help window and the change list: the help text's lines and structure, written anew on each
// showing; the window's place kept in its own section (read when shown, written when closed, and
// by the main window's close before its own section); a place off every screen; the debug page's
// "Bags" button replacing the log view with the version history; the version label.

#include <QCheckBox>
#include <QDate>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVersionNumber>
#include <QtTest/QtTest>

#include "console/help_window.h"
#include "platform/ini_file.h"
#include "tests/gui/gui_support.h"

namespace kv::test {

using console::TForm1;
using console::THelp_1;

namespace {

// Every line, empty ones too: an empty line is a fault here.
QStringList AllLines(const QPlainTextEdit* view) {
    // Keeps empty parts, unlike Lines in the support header, so a blank line anywhere (including
    // the empty last part left by a trailing newline) stays in the list, counts towards the
    // expected totals and fails the structure checks.
    return view->toPlainText().split(QLatin1Char('\n'));
}

// A load failure is only printed as a warning; the object is returned either way, and the
// comparisons made on what it reads decide the test.
platform::IniFile Settings(const ProgramFolder& folder) {
    platform::IniFile ini;
    std::string error;
    if (!ini.Load(folder.ini(), error)) qWarning("%s", error.c_str());
    return ini;
}

// Each of the four keys defaults to -1, so a missing key shows up as -1 in the compared QRect
// instead of passing unnoticed; with no Help_1 section at all the result is QRect(-1, -1, -1, -1).
QRect SavedHelpPlace(const ProgramFolder& folder) {
    const platform::IniFile ini = Settings(folder);
    return {ini.ReadInteger("Help_1", "Left", -1), ini.ReadInteger("Help_1", "Top", -1),
            ini.ReadInteger("Help_1", "Width", -1), ini.ReadInteger("Help_1", "Height", -1)};
}

// Position and size as the tests expect to find them in the saved Help_1 section and to see again
// on the next showing.
QRect Place(const QWidget* window) {
    return {window->pos(), window->size()};
}

// Builds section text that ProgramFolder appends after its own [Form1] section; QRect(10, 20, 600,
// 300) gives "[Help_1]\nLeft=10\nTop=20\nWidth=600\nHeight=300\n".
std::string HelpSection(const QRect& place) {
    return "[Help_1]\nLeft=" + std::to_string(place.left()) +
           "\nTop=" + std::to_string(place.top()) + "\nWidth=" + std::to_string(place.width()) +
           "\nHeight=" + std::to_string(place.height()) + "\n";
}

// Places in the data rows are made relative to this area, so a place meant to be within reach
// stays inside it whatever the primary screen's layout.
QRect Screen() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// One entry of the help text: its page, number, caption and explanation lines.
struct HelpEntry {
    QString page;
    QString number;
    QString caption;
    // At most three lines per entry, as the parse loop checks.
    QStringList explanation;
};

}  // namespace

// Each slot builds its own Dialogs, ProgramFolder and form, so no settings file or window carries
// over from one slot to the next.
class HelpWindowTest : public QObject {
    Q_OBJECT

private slots:
    void helpTextIsWrittenAnewOnEachShowing();
    void helpTextHasItsPagesEntriesAndQuotedLines();
    // QtTest runs the matching slot once per row added here, with that row's columns read by
    // QFETCH.
    void savedPlaceIsUsedOnlyWithinReach_data();
    void savedPlaceIsUsedOnlyWithinReach();
    void reopensWhereItWasClosedAndKeepsTheOtherSections();
    void mainWindowCloseWritesBothSections_data();
    void mainWindowCloseWritesBothSections();
    void bagsReplacesTheLogWithTheChangeList();
};

void HelpWindowTest::helpTextIsWrittenAnewOnEachShowing() {
    // Declared before the form, so the form is destroyed first and any question it asks while
    // closing still reaches these handlers.
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);

    // Compared exactly, including the spaces at both ends of the label.
    QCOMPARE(form.LabelVersion->text(), QStringLiteral(" Версия   4.3.3 от 26.02.2020 "));
    // findChild by object name confirms the button is registered under that name and is the very
    // object the member points to.
    QCOMPARE(form.findChild<QPushButton*>(QStringLiteral("ButtonHelp")), form.ButtonHelp);
    QCOMPARE(form.ButtonHelp->text(), QStringLiteral("Справка"));

    // Made with the main window and hidden until asked for.
    THelp_1* help = form.findChild<THelp_1*>(QStringLiteral("Help_1"));
    QVERIFY(help != nullptr);
    QCOMPARE(form.Help_1, help);
    // A child of the form, since findChild found it, yet a top-level window of its own.
    QVERIFY(help->isWindow());
    QVERIFY(help->isHidden());
    QCOMPARE(help->windowTitle(), QStringLiteral("Справка"));
    QCOMPARE(help->MemoHelp->objectName(), QStringLiteral("MemoHelp"));
    QVERIFY(help->MemoHelp->isReadOnly());
    QCOMPARE(help->MemoHelp->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    form.ButtonHelp->click();
    QVERIFY(help->isVisible());
    // Kept as the reference that every later showing must reproduce line for line.
    const QStringList text = AllLines(help->MemoHelp);
    // The count includes any empty lines, since AllLines keeps them.
    QCOMPARE(text.size(), 67);
    QCOMPARE(text.front(), QStringLiteral("1)Вкладка \"Настройки\"."));

    // Asked for again while open.
    form.ButtonHelp->click();
    // A second click while the window is open must not add a copy of the text.
    QCOMPARE(AllLines(help->MemoHelp), text);

    // Closed, something left in the view, shown again: the text is written anew, not added.
    help->close();
    QVERIFY(help->isHidden());
    // An extra line in the view would leave 68 lines if the next showing only appended; equality
    // with the reference proves the view is replaced.
    help->MemoHelp->appendPlainText(QStringLiteral("лишняя строка"));
    form.ButtonHelp->click();
    QVERIFY(help->isVisible());
    QCOMPARE(AllLines(help->MemoHelp), text);
    // Showing through show() instead of the button must not add to the text either.
    help->hide();
    help->show();
    QCOMPARE(AllLines(help->MemoHelp), text);
}

void HelpWindowTest::helpTextHasItsPagesEntriesAndQuotedLines() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    form.ButtonHelp->click();
    const QStringList text = AllLines(form.Help_1->MemoHelp);
    QCOMPARE(text.size(), 67);

    // Every line is a page heading, the separator, an entry or an explanation under an entry.
    const QString settingsPage = QStringLiteral("1)Вкладка \"Настройки\".");
    const QString registrationPage = QStringLiteral("1)Вкладка \"Регистрация\".");
    // A line of exactly 58 dashes.
    const QString separator(58, QLatin1Char('-'));
    // Optional leading spaces, a dotted number with at least one dot, one space, then the caption
    // in double quotes up to the line's end; ` 1.12.1 "X"` yields number "1.12.1" and caption X,
    // while a number without a dot does not match.
    const QRegularExpression entryLine(QStringLiteral("^ *(\\d+(?:\\.\\d+)+) \"(.+)\"$"));
    // At least three spaces then a non-space, so a blank line or one of only spaces fails.
    const QRegularExpression explanationLine(QStringLiteral("^   +\\S"));
    QStringList pages;
    std::vector<HelpEntry> entries;
    for (int i = 0; i < text.size(); ++i) {
        const QString& line = text[i];
        const QRegularExpressionMatch entry = entryLine.match(line);
        if (line == settingsPage || line == registrationPage) {
            // A new page may start only after the previous entry got an explanation, so no entry
            // is left bare at the end of a page.
            QVERIFY2(entries.empty() || !entries.back().explanation.isEmpty(), qPrintable(line));
            pages << line;
        } else if (line == separator) {
            // Pushed into pages so the final comparison checks the separator's position between
            // the two headings.
            pages << line;
        } else if (entry.hasMatch()) {
            QVERIFY2(!pages.isEmpty(), qPrintable(line));
            QVERIFY2(entries.empty() || !entries.back().explanation.isEmpty(), qPrintable(line));
            // The entry is filed under the latest heading seen, with the number and caption from
            // the two captured groups.
            entries.push_back({pages.back(), entry.captured(1), entry.captured(2), {}});
        } else {
            // Any other line must be an explanation; the message carries the index so the failing
            // line can be found.
            QVERIFY2(explanationLine.match(line).hasMatch(), qPrintable(QString::number(i) + line));
            QVERIFY2(!entries.empty(), qPrintable(line));
            entries.back().explanation << line;
            QVERIFY2(entries.back().explanation.size() <= 3, qPrintable(line));
        }
    }
    // Exactly these three, in this order, each once.
    QCOMPARE(pages, (QStringList{settingsPage, separator, registrationPage}));
    // The in-loop check for an explanation runs only when the next heading or entry arrives, so
    // the last entry needs its own check.
    QVERIFY(!entries.back().explanation.isEmpty());

    // The page tag keeps the numbers that occur on both pages apart in one list, e.g. 1.1 of the
    // settings page and 1.1 of the registration page.
    QStringList numbers;
    for (const HelpEntry& entry : entries) {
        numbers << (entry.page == settingsPage ? QStringLiteral("Наст ")
                                               : QStringLiteral("Реги ")) +
                       entry.number;
    }
    QStringList expected;
    for (const char* number : {"1.1", "1.2", "1.2.1", "1.2.2", "1.3", "1.4", "1.5", "1.6", "1.7",
                               "1.8", "1.9", "1.10", "1.11", "1.12", "1.12.1", "1.12.2", "1.13"}) {
        expected << QStringLiteral("Наст ") + QLatin1String(number);
    }
    for (const char* number : {"1.1", "1.2", "1.3", "1.4", "1.5"}) {
        expected << QStringLiteral("Реги ") + QLatin1String(number);
    }
    // The whole order is compared, so each sub-entry must come right after its parent.
    QCOMPARE(numbers, expected);

    // First entry with that page and number, or nullptr; the returned pointer stays valid because
    // entries no longer changes.
    const auto find = [&entries](const QString& page, const QString& number) -> const HelpEntry* {
        for (const HelpEntry& entry : entries) {
            if (entry.page == page && entry.number == number) return &entry;
        }
        return nullptr;
    };
    // The captions the operator sees, and the lines quoted word for word under their entries.
    const struct {
        // Refers to the local heading strings, which outlive this array.
        const QString& page;
        const char* number;
        QString caption;
        QString line;
    } cases[] = {
        {settingsPage, "1.1", QStringLiteral("Вкл. Редактирование"), {}},
        {settingsPage, "1.2", QStringLiteral("Сетевые устройства"), {}},
        {settingsPage, "1.2.1", QStringLiteral("Управление интерфейсами"), {}},
        {settingsPage, "1.2.2", QStringLiteral("Интерфейс 1,2,3"), {}},
        {settingsPage, "1.4", QStringLiteral("Порт АРМ"), {}},
        {settingsPage, "1.5", QStringLiteral("Нарушение связи с УО"), {}},
        {settingsPage, "1.6", QStringLiteral("Откл. пакетов Баланс GSM"), {}},
        {settingsPage, "1.10", QStringLiteral("Доп. Функции"), {}},
        {settingsPage, "1.12", QStringLiteral("Вкл.повтор запросн.Тлг"), {}},
        {settingsPage,
         "1.12.1",
         {},
         QStringLiteral("     Количество повтров телеграмм(максимально-3, по умолчанию-2).")},
        {settingsPage,
         "1.12.2",
         {},
         QStringLiteral("     Период повтора телеграмм (максимально 15сек, по умолчанию-10сек.).")},
        {settingsPage, "1.13", QStringLiteral("Сохр. настр."),
         QStringLiteral(
             "   Осуществляется запись установок на диск(иначе по закрытию программы).")},
        {registrationPage, "1.1", QStringLiteral("Регистр. одного - по номеру"),
         QStringLiteral("   Ввод осуществляется в формате: например-1/0/0.")},
        {registrationPage, "1.2", QStringLiteral("Регистр. Всех"),
         QStringLiteral("   Регистрация всех или одного любого прибора с ограничением времени "
                        "равного 5 минутам.")},
        {registrationPage, "1.3", QStringLiteral("Разрешить новую регистрацию"), {}},
        {registrationPage, "1.4", QStringLiteral("Разрешить удаление одной зарег."),
         QStringLiteral("\"Удалить регистрацию\"")},
        {registrationPage, "1.5", QStringLiteral("Разрешить замену одного прибора."),
         QStringLiteral("\"Разрешить подмену прибора\"")},
    };
    for (const auto& c : cases) {
        const HelpEntry* entry = find(c.page, QLatin1String(c.number));
        // QVERIFY2 returns from the slot on failure, so a missing entry is never dereferenced
        // below.
        QVERIFY2(entry != nullptr, c.number);
        if (!c.caption.isEmpty()) QCOMPARE(entry->caption, c.caption);
        if (c.line.startsWith(QLatin1Char(' '))) {
            QVERIFY2(entry->explanation.contains(c.line), qPrintable(c.line));
        } else if (!c.line.isEmpty()) {
            // A menu item the entry makes appear, named as the menu shows it.
            QVERIFY2(entry->explanation.join(' ').contains(c.line), qPrintable(c.line));
        }
    }
}

void HelpWindowTest::savedPlaceIsUsedOnlyWithinReach_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QRect>("expected");
    const QRect screen = Screen();
    // Offset 40 and 30 from the available area's top-left with size 600x300, wholly inside on a
    // screen of at least 640x330.
    const QRect within(screen.left() + 40, screen.top() + 30, 600, 300);
    QTest::newRow("within reach") << QString::fromStdString(HelpSection(within)) << within;
    // With no section the whole default place is used, position and size.
    QTest::newRow("no section") << QString() << QRect(27, 104, 820, 419);
    // Position and size are judged apart: the far-off position falls back to the default while the
    // 600x300 size is kept.
    QTest::newRow("minimised far off")
        << QString::fromStdString(HelpSection({-32000, -32000, 600, 300}))
        << QRect(27, 104, 600, 300);
    // The left edge lies 500 pixels past the right edge of the available area.
    QTest::newRow("right of every screen")
        << QString::fromStdString(HelpSection({screen.right() + 500, screen.top() + 10, 600, 300}))
        << QRect(27, 104, 600, 300);
    // The top edge lies 200 pixels above the available area.
    QTest::newRow("above every screen")
        << QString::fromStdString(HelpSection({screen.left() + 40, screen.top() - 200, 600, 300}))
        << QRect(27, 104, 600, 300);
    // A width of 0 and a height that is not a number both fall back to their defaults, while the
    // valid position is kept.
    QTest::newRow("size too small or damaged")
        << QStringLiteral("[Help_1]\nLeft=%1\nTop=%2\nWidth=0\nHeight=x\n")
               .arg(within.left())
               .arg(within.top())
        << QRect(within.left(), within.top(), 820, 419);
    // A size beyond any screen comes from a damaged file.
    QTest::newRow("width beyond any screen")
        << QString::fromStdString(HelpSection({within.left(), within.top(), 10001, 300}))
        << QRect(within.left(), within.top(), 820, 300);
    QTest::newRow("height beyond any screen")
        << QString::fromStdString(HelpSection({within.left(), within.top(), 600, 10001}))
        << QRect(within.left(), within.top(), 600, 419);
    // Numbers near the largest int: nothing may overflow on the way to the default.
    constexpr int nearMax = 2147483600;
    // nearMax is 47 below the largest int (2147483647), so adding a width of 600 or a screen size
    // to it would exceed int range.
    QTest::newRow("left and top near the largest number")
        << QStringLiteral("[Help_1]\nLeft=%1\nTop=%1\nWidth=600\nHeight=300\n").arg(nearMax)
        << QRect(27, 104, 600, 300);
    QTest::newRow("width near the largest number")
        << QStringLiteral("[Help_1]\nLeft=%1\nTop=%2\nWidth=%3\nHeight=300\n")
               .arg(within.left())
               .arg(within.top())
               .arg(nearMax)
        << QRect(within.left(), within.top(), 820, 300);
    // With all four values out of range the whole default place results.
    QTest::newRow("everything near the largest number")
        << QStringLiteral("[Help_1]\nLeft=%1\nTop=%1\nWidth=%1\nHeight=%1\n").arg(nearMax)
        << QRect(27, 104, 820, 419);
}

void HelpWindowTest::savedPlaceIsUsedOnlyWithinReach() {
    QFETCH(QString, section);
    QFETCH(QRect, expected);
    Dialogs dialogs;
    // The row's section follows the [Form1] section the folder writes.
    ProgramFolder folder({}, section.toStdString());
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    // Where it is made, and where it appears.
    QCOMPARE(Place(form.Help_1), expected);
    form.ButtonHelp->click();
    QVERIFY(form.Help_1->isVisible());
    // Compared again after the click, so showing does not move the window away from where it was
    // made.
    QCOMPARE(Place(form.Help_1), expected);
}

void HelpWindowTest::reopensWhereItWasClosedAndKeepsTheOtherSections() {
    Dialogs dialogs;
    // The extra key in Help_1 and the frmMain section must both survive the help window writing
    // its four keys.
    ProgramFolder folder({}, "[frmMain]\nEditIP=10.0.0.1\n[Help_1]\nКомментарий=оставить\n");
    const QRect screen = Screen();
    const QRect moved(screen.left() + 60, screen.top() + 70, 640, 320);
    {
        TForm1 form(folder.Setup(console::StandardEdition));
        Quieten(form);
        THelp_1* help = form.Help_1;
        form.ButtonHelp->click();
        help->move(moved.topLeft());
        help->resize(moved.size());
        // QTRY_COMPARE polls until the move and resize take effect, as the window system may apply
        // them later.
        QTRY_COMPARE(Place(help), moved);
        help->close();
        QVERIFY(help->isHidden());

        // Read right after close and before the form is destroyed, so the section was written by
        // the close itself.
        QCOMPARE(SavedHelpPlace(folder), moved);
        const platform::IniFile ini = Settings(folder);
        QCOMPARE(ini.ReadString("frmMain", "EditIP", ""), std::string("10.0.0.1"));
        QCOMPARE(ini.ReadString("Help_1", "Комментарий", ""), std::string("оставить"));
        QCOMPARE(ini.ReadString("Form1", "PingHost", ""), std::string("127.0.0.1"));
        QCOMPARE(ini.ReadString("Form1", "EditPortServ1", ""), std::to_string(folder.ports[0]));

        // Shown again in the same run.
        form.ButtonHelp->click();
        QCOMPARE(Place(help), moved);
        help->close();

        // The section is read at each showing: a place put into the file meanwhile is taken.
        const QRect edited(screen.left() + 10, screen.top() + 15, 500, 250);
        // The file is loaded, changed and saved here while the form runs, standing for an edit
        // made outside the program.
        platform::IniFile file = Settings(folder);
        file.WriteInteger("Help_1", "Left", edited.left());
        file.WriteInteger("Help_1", "Top", edited.top());
        file.WriteInteger("Help_1", "Width", edited.width());
        file.WriteInteger("Help_1", "Height", edited.height());
        std::string error;
        QVERIFY2(file.Save(folder.ini(), error), error.c_str());
        form.ButtonHelp->click();
        // Taking the edited place proves the section is read at each showing, not once at start.
        QCOMPARE(Place(help), edited);
        // Moved back so the last close stores `moved` for the next run below.
        help->move(moved.topLeft());
        help->resize(moved.size());
        QTRY_COMPARE(Place(help), moved);
        help->close();
    }
    // And in the next run, before and after it is shown.
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    QCOMPARE(Place(form.Help_1), moved);
    form.ButtonHelp->click();
    QCOMPARE(Place(form.Help_1), moved);
}

void HelpWindowTest::mainWindowCloseWritesBothSections_data() {
    QTest::addColumn<bool>("shown");
    QTest::newRow("help window open") << true;
    QTest::newRow("help window never shown") << false;
}

void HelpWindowTest::mainWindowCloseWritesBothSections() {
    QFETCH(bool, shown);
    Dialogs dialogs;
    ProgramFolder folder({}, "[frmMain]\nEditIP=10.0.0.1\n");
    const QRect screen = Screen();
    const QRect moved(screen.left() + 50, screen.top() + 20, 700, 350);
    TForm1 form(folder.Setup(console::StandardEdition));
    // This slot shows the main window and requires Started() before closing it, unlike the other
    // slots.
    form.show();
    Quieten(form);
    QVERIFY(form.Started());

    // The version and the help button sit at the top right of the window.
    for (QWidget* control :
         {static_cast<QWidget*>(form.LabelVersion), static_cast<QWidget*>(form.ButtonHelp)}) {
        // The control's top-left in form coordinates must lie in the right half, and its bottom
        // edge above a quarter of the form's height.
        const QPoint at = control->mapTo(&form, QPoint(0, 0));
        QVERIFY2(at.x() > form.width() / 2, qPrintable(control->objectName()));
        QVERIFY2(at.y() + control->height() < form.height() / 4, qPrintable(control->objectName()));
    }

    if (shown) {
        form.ButtonHelp->click();
        form.Help_1->move(moved.topLeft());
        form.Help_1->resize(moved.size());
        QTRY_COMPARE(Place(form.Help_1), moved);
    }
    // When the help window was never shown, its default place is still written by the main
    // window's close.
    const QRect expected = shown ? moved : QRect(27, 104, 820, 419);
    form.close();
    QVERIFY(form.ShutDown());
    QVERIFY(form.Help_1->isHidden());

    QCOMPARE(SavedHelpPlace(folder), expected);
    const platform::IniFile ini = Settings(folder);
    // The main window's own section is written as well, while its other keys and the frmMain
    // section stay.
    QCOMPARE(ini.ReadInteger("Form1", "Left", -1), form.x());
    QCOMPARE(ini.ReadInteger("Form1", "Height", -1), form.height());
    QCOMPARE(ini.ReadString("Form1", "PingHost", ""), std::string("127.0.0.1"));
    QCOMPARE(ini.ReadString("frmMain", "EditIP", ""), std::string("10.0.0.1"));
}

void HelpWindowTest::bagsReplacesTheLogWithTheChangeList() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);

    // Hidden until the debug switch shows it.
    QCOMPARE(form.SpeedButton2->text(), QStringLiteral("Bags"));
    QVERIFY(form.SpeedButton2->isHidden());
    form.Otladka->setChecked(true);
    QVERIFY(!form.SpeedButton2->isHidden());

    // Two log lines added first; the exact count below proves they are replaced, not kept.
    form.Memo1Add(QStringLiteral("12:00:00 строка журнала"));
    form.Memo1Add(QStringLiteral("12:00:01 еще строка"));
    form.SpeedButton2->click();
    const QStringList lines = AllLines(form.Memo1);
    QCOMPARE(lines.size(), 96);
    QCOMPARE(lines.front(),
             QStringLiteral("Перечень доработок и устраненных ошибок - начато 04.05.2012"));
    QVERIFY2(lines[1].startsWith(QStringLiteral("V2.8 04.05.2012 ")), qPrintable(lines[1]));
    QVERIFY2(lines.back().startsWith(QStringLiteral("V4.3.3 26.02.2020 ")),
             qPrintable(lines.back()));

    // One change a line, oldest first: versions rising, dates real and never going back.
    const QRegularExpression change(
        QStringLiteral("^V(\\d+(?:\\.\\d+)+) (\\d{2}\\.\\d{2}\\.\\d{4}) \\S.*\\S$"));
    QVersionNumber lastVersion;
    QDate lastDate;
    // Starts at 1 to skip the title line.
    for (int i = 1; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = change.match(lines[i]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
        const QVersionNumber version = QVersionNumber::fromString(match.captured(1));
        // Parsing with a format gives an invalid date for an impossible day, such as the 31st of a
        // 30-day month, which the next check rejects.
        const QDate date = QDate::fromString(match.captured(2), QStringLiteral("dd.MM.yyyy"));
        QVERIFY2(date.isValid(), qPrintable(lines[i]));
        // Versions must rise strictly, while two changes may share a date.
        if (i > 1) {
            QVERIFY2(version > lastVersion, qPrintable(lines[i]));
            QVERIFY2(date >= lastDate, qPrintable(lines[i]));
        }
        lastVersion = version;
        lastDate = date;
    }

    // A second press replaces its own list too.
    form.SpeedButton2->click();
    // A second press gives the same 96 lines rather than a doubled list.
    QCOMPARE(AllLines(form.Memo1), lines);

    form.Otladka->setChecked(false);
    QVERIFY(form.SpeedButton2->isHidden());
}

}  // namespace kv::test

// QTEST_MAIN creates the application object and runs each private slot; the moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(kv::test::HelpWindowTest)
#include "help_window_test.moc"
