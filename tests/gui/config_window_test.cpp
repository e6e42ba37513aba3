// The configuration window in the running program, without a panel: the layout of each panel
// model, the image shown with its clamps and the handlers that showing runs, and every editor
// driven through its control and a focus change (each compared on the whole image, so an editor
// that writes a neighbour's byte shows).

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest/QtTest>
#include <functional>
#include <vector>

#include "tests/gui/config_window_support.h"
#include "tests/gui/gui_support.h"

namespace kv::test {

namespace {

// Hidden itself or by a group around it; a page not in front hides nothing.
bool Hidden(TFormConfig& w, const char* name) {
    // Walks from the control up through its parents and stops before the window itself. isHidden
    // reports only a widget's own flag, so a group box hidden around the control is found only by
    // this walk.
    for (QWidget* x = Control(w, name); x != nullptr && x != &w; x = x->parentWidget()) {
        // The tab widget hides every page that is not in front. Checking for a page before
        // checking isHidden keeps a control on a back page from counting as hidden, so the result
        // depends only on the model's layout.
        if (w.PageControl1->indexOf(x) >= 0) return false;
        if (x->isHidden()) return true;
    }
    // The walk reached the window, or a parentless widget, without meeting a hidden widget or a
    // page.
    return false;
}

}  // namespace

// Each slot builds its own Console and reuses that one window for all its cases. A case therefore
// also checks that showing a new image undoes what the previous case left behind.
class ConfigWindowTest : public QObject {
    Q_OBJECT

private slots:
    void layoutFollowsTheModel();
    void viewShowsTheImageWithItsClamps();
    void editorsWriteTheirFieldAndNothingElse();
    void boxesAndRightsCellsWriteTheirBit();
    void menusAndOtherWindowsAreNoExit();
    void radioModeFollowsTheShownImage();
    void noRadioWorkUnderAFileDialog();
};

// Each model's own controls, and none of the others': the 0xFB model keeps other settings where
// the codes, periods and option bytes of the others lie.
void ConfigWindowTest::layoutFollowsTheModel() {
    // A single window serves all three models in turn. Each model must show again the controls
    // that the model before it hid.
    Console c;
    // shown and hidden name controls that Hidden must judge each way. codesPage is whether the
    // TabSheet3 tab is visible. firstKeyLabel is the text of row 1, column 0 of the key grid.
    // zoneItem1 is item 1 of zone 1's type list.
    const struct {
        std::uint8_t type;
        std::vector<const char*> shown;
        std::vector<const char*> hidden;
        bool codesPage;
        QString firstKeyLabel;
        QString zoneItem1;
    } cases[] = {
        {FA,
         {"EditTimeIn2", "EditTimeOut4", "EditTimeRele1", "CheckBox2", "PeriodEthern", "Vsegda",
          "KeyDS1990", "CheckGrafikOxr"},
         {"EditTimeSir", "EditTimeAuto", "CheckBoxSir1", "CheckBoxSir4", "LabelSir", "Label79"},
         true,
         "2",
         "Тревожный"},
        {FB,
         {"EditTimeSir", "EditTimeAuto", "CheckBoxSir1", "CheckBoxSir4", "Label79", "LabelSir2"},
         {"EditTimeIn2", "EditTimeOut4", "EditTimeRele1", "CheckBox1", "PeriodEthern", "PeriodGSM",
          "Vsegda", "KeyDS1990", "CheckGrafikOxr"},
         false,
         "0",
         "Вход"},
        {FC,
         {"EditTimeIn2", "EditTimeRele2", "PeriodGSM", "BrelokCheck"},
         {"EditTimeSir", "CheckBoxSir3", "CheckBoxSir4", "EditTimeAuto"},
         true,
         "2",
         "Тревожный"},
    };
    // The order FA, FB, FC goes from the 0xFB layout back to a layout that shares most of its
    // controls with FA. A control that FB hides and FC needs (EditTimeIn2, PeriodGSM) must come
    // back.
    for (const auto& t : cases) {
        QVERIFY(c.Show(t.type, PatternImage()));
        // Gives a hex type such as "fa" to prefix each failure message.
        const QByteArray type = QByteArray::number(t.type, 16);
        for (const char* name : t.shown) QVERIFY2(!Hidden(c.w(), name), type + " " + name);
        for (const char* name : t.hidden) QVERIFY2(Hidden(c.w(), name), type + " " + name);
        // The codes page is a tab hidden only on the 0xFB model, not a widget that Hidden could
        // test.
        QCOMPARE(c.w().PageControl1->isTabVisible(c.w().PageControl1->indexOf(c.w().TabSheet3)),
                 t.codesPage);
        // Column 10 of the key grid holds the key's name, which only the 0xFB model stores, as the
        // name case in the next test shows.
        QCOMPARE(c.w().StringGridKey->isColumnHidden(10), t.type != FB);
        QCOMPARE(c.Cell("StringGridKey", 1, 0), t.firstKeyLabel);
        QCOMPARE(c.w().ComboBoxTypeShl[0]->itemText(1), t.zoneItem1);
    }
    // Fixed width whatever is asked of it.
    c.w().resize(900, 500);
    // The window was asked for 900 pixels but must keep its constant width.
    QCOMPARE(c.w().width(), configurator::FormConfigWidth);
}

// What the view makes of an image: empty codes with rights, types out of range set to 0 in the
// image, on-time units, reversed key bytes, and the click handlers a box set from the image runs.
void ConfigWindowTest::viewShowsTheImageWithItsClamps() {
    Console c;
    // prepare changes the pattern image before it is shown. holds checks the controls, and
    // sometimes the image that the view wrote back.
    const struct {
        const char* name;
        std::uint8_t type;
        std::function<void(ConfigImage&)> prepare;
        std::function<bool(Console&)> holds;
    } cases[] = {
        {"no code, rights shown", FA,
         [](ConfigImage& i) {
             // Code row r keeps a five-byte record at 5*(r-1): a code in bytes 0-1, a duress code
             // in bytes 2-3 and rights in byte 4. Row 5 therefore starts at 20, and zeroing 20 and
             // 21 leaves its code cell empty.
             i[20] = i[21] = 0;
             // 0x11 sets bits 0 and 4 of row 5's rights byte, which appear in columns 3 and 7
             // (column 3 + bit). Column 4, for bit 1, stays empty.
             i[24] = 0x11;
         },
         [](Console& c) {
             // Row 2's record starts at 5. Pattern(5) = 0x56 and Pattern(6) = 0x83, and each byte
             // is read low nibble first: 6,5 then 3,8, giving "6538".
             return c.Cell("StringGridCode", 5, 1).isEmpty() &&
                    !c.Cell("StringGridCode", 5, 3).isEmpty() &&
                    c.Cell("StringGridCode", 5, 4).isEmpty() &&
                    !c.Cell("StringGridCode", 5, 7).isEmpty() &&
                    c.Cell("StringGridCode", 2, 1) == QStringLiteral("6538");
         }},
        {"lamp with schedule", FA, [](ConfigImage& i) { i[118] = 0x81; },
         [](Console& c) {
             // Byte 118 is output 1: bit 7 ticks CheckGrafikOxr and the low bits pick the type,
             // here 1 for the lamp. A lamp hides the on-time edit and the always box, and the byte
             // is shown unchanged.
             return c.w().ComboBoxTypeRele1->currentText() == QStringLiteral("Лампа") &&
                    c.w().EditTimeRele1->isHidden() && c.w().CheckBox1->isHidden() &&
                    c.w().CheckGrafikOxr->isChecked() && c.w().Image()[118] == 0x81;
         }},
        {"type 0 has an on-time in seconds", FA, [](ConfigImage& i) { i[118] = 0x00; },
         [](Console& c) {
             // With type 0 the on-time edit stays visible, and its unit label reads "c".
             return !c.w().EditTimeRele1->isHidden() && c.w().LabelRele1->text() == "c";
         }},
        {"timed types count sixteenths", FA,
         [](ConfigImage& i) {
             // Type 4 on output 1 and type 3 on output 2 both show the sixteenths unit "c/16".
             i[118] = 0x04;
             i[119] = 3;
         },
         [](Console& c) {
             return c.w().LabelRele1->text() == "c/16" && c.w().LabelRele2->text() == "c/16";
         }},
        {"types out of range become 0", FA,
         [](ConfigImage& i) {
             // Each of these values is out of range for some field. 0x8F clears the whole byte
             // 118, its schedule bit included, and 9 clears 119. Zone 3's 7 becomes 0, while zone
             // 4 keeps its 7 and zone 1 its 6.
             i[118] = 0x8F;
             i[119] = 9;
             i[102] = 7;
             i[103] = 7;
             i[100] = 6;
         },
         [](Console& c) {
             // The clamps must reach the image itself, not only the controls, because the editor
             // test takes its expected image from what the view leaves.
             const ConfigImage& i = c.w().Image();
             return i[118] == 0 && i[119] == 0 && i[102] == 0 && i[103] == 7 && i[100] == 6 &&
                    c.w().ComboBoxTypeShl[3]->currentText() == QStringLiteral("Управление") &&
                    c.w().ComboBoxTypeShl[2]->currentText() == QStringLiteral("Охранный");
         }},
        {"key bytes reversed, rights", FA,
         [](ConfigImage& i) {
             // Key row r keeps four bytes at 156 + 4*(r-1) and its rights byte at 235 + (r-1). The
             // grid shows the four bytes in reverse order, last byte first.
             i[156] = 0xA2;
             i[157] = 0xB3;
             i[158] = 0xC4;
             i[159] = 0xD5;
             // 0x81 sets bits 0 and 7 of key 1's rights, which appear in columns 2 and 9 (column 2
             // + bit).
             i[235] = 0x81;
         },
         [](Console& c) {
             return c.Cell("StringGridKey", 1, 1) == QStringLiteral("D5C4B3A2") &&
                    !c.Cell("StringGridKey", 1, 2).isEmpty() &&
                    c.Cell("StringGridKey", 1, 3).isEmpty() &&
                    !c.Cell("StringGridKey", 1, 9).isEmpty();
         }},
        {"always on, link-broken warning", FA,
         [](ConfigImage& i) {
             // 0xFF in byte 115 means output 1 is always on and ticks CheckBox1. Bit 1 of byte 125
             // ticks CheckVzNarSv and shows its panel. Bit 7 of byte 124 ticks CheckAstraEn.
             i[115] = 0xFF;
             i[125] = 0x02;
             i[124] = 0x80;
         },
         [](Console& c) {
             return c.w().CheckBox1->isChecked() && c.w().CheckVzNarSv->isChecked() &&
                    !c.w().PanelVzNarSvExit->isHidden() && c.w().CheckAstraEn->isChecked() &&
                    c.w().N6->isVisible() && c.w().Label41->isHidden();
         }},
        {"keys and fobs exclude each other as shown", FA, [](ConfigImage& i) { i[125] = 0x28; },
         [](Console& c) {
             // 0x28 sets both the DS1990 bit (0x08) and the key fob bit (0x20). The view keeps
             // DS1990 and clears the fob bit in the image, so 125 ends as 0x08.
             return c.w().KeyDS1990->isChecked() && !c.w().BrelokCheck->isChecked() &&
                    c.w().Image()[125] == 0x08 && !c.w().N6->isVisible();
         }},
        {"0xFB fields", FB,
         [](ConfigImage& i) {
             // On 0xFB, byte 2 is zone 1, and 0x84 shows "Тревожный". Byte 6 holds siren bits 0-3
             // and sound bits 4-7, so 0x41 ticks siren 1 and sound 3. Byte 7 holds output 1 in
             // bits 0-3 and output 2 in bits 4-7, so 0x82 ticks output 1 zone 2 and output 2 zone
             // 4.
             i[2] = 0x84;
             i[6] = 0x41;
             i[7] = 0x82;
             i[10] = 30;
             // Key 1's name lies in eight bytes at 544. The 0 in the fifth byte ends it, so the
             // cell shows only the four bytes before it, and the digits after the 0 are ignored.
             const std::uint8_t name[] = {0xC8, 0xE2, 0xE0, 0xED, 0, 0x31, 0x32, 0x33};
             std::copy(std::begin(name), std::end(name), i.begin() + 544);
         },
         [](Console& c) {
             return c.w().ComboBoxTypeShl[0]->currentText() == QStringLiteral("Тревожный") &&
                    c.w().CheckBoxSir[0]->isChecked() && !c.w().CheckBoxSir[1]->isChecked() &&
                    c.w().CheckSound[2]->isChecked() && c.w().CheckRele1[1]->isChecked() &&
                    c.w().CheckRele2[3]->isChecked() && !c.w().CheckRele1[0]->isChecked() &&
                    c.w().EditTimeIn[0]->text() == "30" &&
                    c.Cell("StringGridKey", 1, 10) == QStringLiteral("Иван");
         }},
    };
    for (const auto& t : cases) {
        // Every case starts again from the pattern image. A bit left by an earlier case cannot
        // make a later check pass.
        ConfigImage image = PatternImage();
        t.prepare(image);
        // Show fails when the window cannot become active. Checking the controls then would test a
        // window that the keyboard cannot reach.
        QVERIFY2(c.Show(t.type, image), t.name);
        QVERIFY2(t.holds(c), t.name);
    }
    // The 0xFC window never shows key rights: the columns keep what they showed.
    ConfigImage image = PatternImage();
    // FA draws all rights from 0xFF. FC is then shown with 0x00, and column 5 must still hold its
    // mark, so FC leaves the rights columns as they were.
    image[235] = 0xFF;
    QVERIFY(c.Show(FA, image));
    image[235] = 0x00;
    QVERIFY(c.Show(FC, image));
    QVERIFY(!c.Cell("StringGridKey", 1, 5).isEmpty());
    // Nor does it set output 2's unit for a timed type: the label keeps what it showed.
    image[119] = 3;
    QVERIFY(c.Show(FA, image));
    image[119] = 2;
    QVERIFY(c.Show(FC, image));
    QCOMPARE(c.w().LabelRele2->text(), QStringLiteral("c/16"));
    QCOMPARE(c.w().ComboBoxTypeRele2->currentIndex(), 2);
}

namespace {

// prepare works on the image before it is shown. act drives the controls and returns false when a
// control cannot be reached. expect edits the image as the view left it. shows, when set, checks
// what the controls display afterwards.
struct EditorCase {
    const char* name;
    std::uint8_t type;
    std::function<void(ConfigImage&)> prepare;  // before it is shown
    std::function<bool(Console&)> act;
    std::function<void(ConfigImage&)> expect;  // on the image as shown
    std::function<bool(Console&)> shows = {};
};

// Leaves an edit with `text` typed over what it held.
bool TypeInto(Console& c, QLineEdit* edit, const QString& text) {
    // A failed Enter returns false, so the case fails instead of typing into whatever has the
    // focus.
    if (!Enter(c.w(), edit)) return false;
    edit->selectAll();
    // Selecting all and deleting empties the edit. An empty text argument therefore tests an
    // emptied field, not the old value.
    QTest::keyClick(edit, Qt::Key_Delete);
    Type(edit, text);
    // The store happens in the edit's exit handler, which runs only when the focus leaves.
    Leave(c.w());
    return true;
}

bool ClickAndLeave(Console& c, QCheckBox* box) {
    Click(c.w(), box);
    // The focus is read before Leave clears it. A click that did not focus the box would also
    // never run the box's exit handler.
    const bool focused = box->hasFocus();
    Leave(c.w());
    return focused;
}

// `text` typed over a grid cell, then the grid left.
bool TypeIntoCell(Console& c, QTableWidget* grid, int row, int column, const QString& text) {
    if (!Enter(c.w(), grid)) return false;
    grid->setCurrentCell(row, column);
    // Ten backspaces clear any cell these cases type into: codes hold four digits and names eight
    // characters.
    Backspaces(grid, 10);
    Type(grid, text);
    // Leaving the grid is what stores its rows, as for the edits.
    Leave(c.w());
    return true;
}

// A key typed into the key field and stored in `row` with "Записать".
bool StoreKey(Console& c, int row, const QString& key) {
    // The key's row is chosen first, on its page, because the write button stores into the current
    // row.
    ShowPageOf(c.w(), c.w().StringGridKey);
    c.w().StringGridKey->setCurrentCell(row, 2);
    if (!Enter(c.w(), c.w().EditKey)) return false;
    c.w().EditKey->clear();
    Type(c.w().EditKey, key);
    // Return accepts the typed key. The write button appears only when the key is accepted, so a
    // hidden button means the key was refused.
    QTest::keyClick(c.w().EditKey, Qt::Key_Return);
    if (c.w().ButtonWriteKey->isHidden()) return false;
    QTest::mouseClick(c.w().ButtonWriteKey, Qt::LeftButton);
    return true;
}

// The caller keeps at plus the number of bytes within the image.
void SetKey(ConfigImage& i, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), i.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

void ConfigWindowTest::editorsWriteTheirFieldAndNothingElse() {
    Console c;
    // A prepare step that leaves the pattern image as it is.
    const auto none = [](ConfigImage&) {};
    const EditorCase cases[] = {
        {"panic zone 2 leaves delays and masks", FA, none,
         [](Console& c) {
             // Choose selects with an arrow key so that the combo reports activated, as it does
             // for a person.
             return Choose(c.w(), c.w().ComboBoxTypeShl[1], QStringLiteral("Тревожный"));
         },
         [](ConfigImage& i) {
             // Zone 2's type byte is 101. Its entry delay at 105 and exit delay at 109 go to 0,
             // and bit 1 (mask 0xFD) is cleared in the output 1, output 2 and sounder masks at
             // 112, 113 and 114.
             i[101] = 1;
             i[105] = i[109] = 0;
             for (std::size_t m : {112, 113, 114}) i[m] &= 0xFD;
         },
         [](Console& c) {
             return c.w().EditTimeIn[1]->text() == "0" && !c.w().CheckRele2[1]->isChecked();
         }},
        {"fire zone keeps delays", FA, none,
         [](Console& c) {
             return Choose(c.w(), c.w().ComboBoxTypeShl[1], QStringLiteral("Пожарный"));
         },
         [](ConfigImage& i) { i[101] = 2; }},
        {"on-time 300 keeps its low byte", FA, none,
         [](Console& c) { return TypeInto(c, c.w().EditTimeRele1, "300"); },
         [](ConfigImage& i) { i[115] = 44; },
         [](Console& c) {
             // The byte keeps 300 mod 256: 300 - 256 = 44. The edit then shows 44, and 44 is below
             // the always value, so the box stays clear.
             return c.w().EditTimeRele1->text() == "44" && !c.w().CheckBox1->isChecked();
         }},
        {"on-time 255 is always", FA, none,
         [](Console& c) { return TypeInto(c, c.w().EditTimeRele1, "255"); },
         [](ConfigImage& i) { i[115] = 255; },
         [](Console& c) { return c.w().CheckBox1->isChecked(); }},
        {"on-time below always unchecks the box and keeps its text", FA,
         [](ConfigImage& i) { i[115] = 255; },
         [](Console& c) { return TypeInto(c, c.w().EditTimeRele1, "20"); },
         [](ConfigImage& i) { i[115] = 20; },
         [](Console& c) {
             // The typed text is kept as it is, and the always box that 255 ticked is cleared.
             return c.w().EditTimeRele1->text() == "20" && !c.w().CheckBox1->isChecked();
         }},
        {"on-time that is no number keeps the byte", FA, [](ConfigImage& i) { i[116] = 9; },
         [](Console& c) { return TypeInto(c, c.w().EditTimeRele2, "1x"); }, [](ConfigImage&) {},
         [](Console& c) {
             // "1x" is no number. One message is shown, the byte is not written, and the edit goes
             // back to the stored 9.
             return c.w().EditTimeRele2->text() == "9" && c.dialogs.told.size() == 1;
         }},
        {"sounder always", FA, none,
         [](Console& c) {
             Click(c.w(), c.w().CheckBox3);
             // The sounder edit is left with its own text, so the stored 255 comes from the ticked
             // box alone.
             return TypeInto(c, c.w().EditTimeSound, c.w().EditTimeSound->text());
         },
         [](ConfigImage& i) { i[117] = 255; }},
        // "Всегда" stores at once: the box and the byte never disagree, whatever is left next.
        {"output 1 always, stored as it is ticked", FA, [](ConfigImage& i) { i[115] = 20; },
         [](Console& c) {
             // The byte must already be 255 here, before any Leave. The box stores as soon as it
             // is ticked.
             Click(c.w(), c.w().CheckBox1);
             return c.w().CheckBox1->isChecked();
         },
         [](ConfigImage& i) { i[115] = 255; },
         [](Console& c) { return c.w().EditTimeRele1->text() == "255"; }},
        {"output 2 always ticked and cleared gives the time back", FA,
         [](ConfigImage& i) { i[116] = 20; },
         [](Console& c) {
             Click(c.w(), c.w().CheckBox2);
             // The tick must have stored 255 before the second click.
             if (c.w().Image()[116] != 255) return false;
             Click(c.w(), c.w().CheckBox2);
             // Clearing the box brings back the 20 held before it was ticked, not 0 and not 255.
             return !c.w().CheckBox2->isChecked();
         },
         [](ConfigImage& i) { i[116] = 20; },
         [](Console& c) { return c.w().EditTimeRele2->text() == "20"; }},
        {"sounder always cleared with no time before it is 0", FA,
         [](ConfigImage& i) { i[117] = 255; },
         [](Console& c) {
             // The byte was 255 when shown, so no earlier time exists and clearing it stores 0.
             Click(c.w(), c.w().CheckBox3);
             return !c.w().CheckBox3->isChecked();
         },
         [](ConfigImage& i) { i[117] = 0; },
         [](Console& c) { return c.w().EditTimeSound->text() == "0"; }},
        {"empty Ethernet period", FA, none,
         [](Console& c) { return TypeInto(c, c.w().PeriodEthern, ""); },
         [](ConfigImage& i) { i[121] = 14; },
         [](Console& c) { return c.w().PeriodEthern->text() == "14"; }},
        {"Ethernet period refuses 17", FA, none,
         [](Console& c) { return TypeInto(c, c.w().PeriodEthern, "17"); },
         [](ConfigImage& i) { i[121] = 14; },
         [](Console& c) {
             // The refusal also shows this range message in Label16.
             return c.w().Label16->text() == QStringLiteral("Выход за границу диапазона.(>16)") &&
                    !c.w().Label16->isHidden();
         }},
        {"GSM period 99", FA, none, [](Console& c) { return TypeInto(c, c.w().PeriodGSM, "99"); },
         [](ConfigImage& i) { i[123] = 60; },
         [](Console& c) { return c.w().PeriodGSM->text() == "60"; }},
        {"output 2 mask, zone 3", FA, none,
         [](Console& c) { return ClickAndLeave(c, c.w().CheckRele2[2]); },
         [](ConfigImage& i) { i[113] ^= 0x04; }},
        {"sounder mask, zone 1", FA, none,
         [](Console& c) { return ClickAndLeave(c, c.w().CheckSound[0]); },
         [](ConfigImage& i) { i[114] ^= 0x01; }},
        {"schedule arming", FA, none,
         [](Console& c) { return ClickAndLeave(c, c.w().CheckGrafikOxr); },
         [](ConfigImage& i) { i[118] ^= 0x80; }},
        {"DS1990 clears key fobs", FA, [](ConfigImage& i) { i[125] = 0x20; },
         [](Console& c) {
             // The pattern leaves byte 125 at 0x20, fob only. Ticking DS1990 changes it to 0x08,
             // clearing the fob bit in the same step.
             Click(c.w(), c.w().KeyDS1990);
             return !c.w().BrelokCheck->isChecked();
         },
         [](ConfigImage& i) { i[125] = 0x08; }},
        {"key fob clears DS1990", FA, [](ConfigImage& i) { i[125] = 0x08; },
         [](Console& c) {
             Click(c.w(), c.w().BrelokCheck);
             // Label41 is shown when the fob bit is set, and hidden when 0x08 was shown in the
             // earlier view case.
             return !c.w().KeyDS1990->isChecked() && !c.w().Label41->isHidden();
         },
         [](ConfigImage& i) { i[125] = 0x20; }},
        {"master", FA, [](ConfigImage& i) { i[125] = 0x00; },
         [](Console& c) {
             // The case succeeds without any check on the control. The whole-image comparison
             // carries the test.
             Click(c.w(), c.w().CheckMaster2P);
             return true;
         },
         [](ConfigImage& i) { i[125] = 0x40; }},
        {"option: arming with link broken", FA, [](ConfigImage& i) { i[125] = 0x00; },
         [](Console& c) { return ClickAndLeave(c, c.w().CheckVzNarSv); },
         [](ConfigImage& i) { i[125] = 0x02; },
         [](Console& c) { return !c.w().PanelVzNarSvExit->isHidden(); }},
        {"Astra-RR on clears Rielta", FA, [](ConfigImage& i) { i[124] = 0x08; },
         [](Console& c) { return ClickAndLeave(c, c.w().CheckAstraEn); },
         [](ConfigImage& i) { i[124] = 0x80; }},
        {"backlight leaves the extensions", FA, [](ConfigImage& i) { i[124] = 0x80; },
         [](Console& c) { return ClickAndLeave(c, c.w().Vsegda); },
         [](ConfigImage& i) { i[124] = 0x81; }},
        {"output 1 lamp keeps the schedule bit", FA, [](ConfigImage& i) { i[118] = 0x80; },
         [](Console& c) { return Choose(c.w(), c.w().ComboBoxTypeRele1, QStringLiteral("Лампа")); },
         [](ConfigImage& i) { i[118] = 0x81; },
         [](Console& c) { return c.w().EditTimeRele1->isHidden(); }},
        {"code row 3", FA, none,
         [](Console& c) { return TypeIntoCell(c, c.w().StringGridCode, 3, 1, "1234"); },
         [](ConfigImage& i) {
             // "1234" is stored two digits per byte, low nibble first: 1,2 gives 0x21 and 3,4
             // gives 0x43, in row 3's record at 10.
             i[10] = 0x21;
             i[11] = 0x43;
             i[2] = i[3] = 0;  // the installer's record never has a duress code
         }},
        {"a fifth digit is not taken", FA, none,
         [](Console& c) { return TypeIntoCell(c, c.w().StringGridCode, 4, 2, "98765"); },
         [](ConfigImage& i) {
             // Only four digits are taken. 9876 gives 0x89 and 0x67 in the duress bytes 17 and 18,
             // bytes 2-3 of row 4's record at 15.
             i[17] = 0x89;
             i[18] = 0x67;
             i[2] = i[3] = 0;
         },
         [](Console& c) { return c.Cell("StringGridCode", 4, 2) == "9876"; }},
        // A code has four digits: one cut short is refused, and the cell shows the stored one.
        {"three digits over a code are refused", FA,
         [](ConfigImage& i) {
             // Row 3 holds 1234 before the test. The refusal must show that code again and change
             // none of its bytes.
             i[10] = 0x21;
             i[11] = 0x43;
         },
         [](Console& c) { return TypeIntoCell(c, c.w().StringGridCode, 3, 1, "567"); },
         [](ConfigImage& i) { i[2] = i[3] = 0; },
         [](Console& c) {
             // Exactly one message, and its text, are checked. A refusal that also raised a second
             // message would fail.
             return c.Cell("StringGridCode", 3, 1) == "1234" &&
                    c.dialogs.told == QStringList{QStringLiteral("Код должен состоять из 4 цифр.")};
         }},
        {"one digit of a duress code is refused", FA, none,
         [](Console& c) { return TypeIntoCell(c, c.w().StringGridCode, 5, 2, "7"); },
         [](ConfigImage& i) { i[2] = i[3] = 0; },
         [](Console& c) {
             // The duress cell shows again the four digits it held, which are shown from the
             // pattern.
             return c.Cell("StringGridCode", 5, 2).size() == 4 && c.dialogs.told.size() == 1;
         }},
        {"two digits where no code was are refused", FA, [](ConfigImage& i) { i[10] = i[11] = 0; },
         [](Console& c) { return TypeIntoCell(c, c.w().StringGridCode, 3, 1, "12"); },
         [](ConfigImage& i) { i[2] = i[3] = 0; },
         [](Console& c) {
             // With no code stored, the refused cell goes back to empty.
             return c.Cell("StringGridCode", 3, 1).isEmpty() && c.dialogs.told.size() == 1;
         }},
        {"an emptied code cell deletes the code", FA, none,
         [](Console& c) { return TypeIntoCell(c, c.w().StringGridCode, 3, 1, ""); },
         [](ConfigImage& i) { i[10] = i[11] = i[2] = i[3] = 0; },
         [](Console& c) { return c.dialogs.told.isEmpty(); }},
        {"key typed into row 2", FA, none,
         [](Console& c) { return StoreKey(c, 2, "0000000A1B2C3D00"); },
         [](ConfigImage& i) {
             // Of the typed bytes 00 00 00 0A 1B 2C 3D 00, the four from 0A to 3D are stored
             // reversed at 160, which is key row 2.
             SetKey(i, 160, {0x3D, 0x2C, 0x1B, 0x0A});
         },
         [](Console& c) { return c.dialogs.asked.isEmpty(); }},
        {"same key moved from row 2 to row 1", FA,
         [](ConfigImage& i) {
             SetKey(i, 160, {0x3D, 0x2C, 0x1B, 0x0A});
         },
         [](Console& c) { return StoreKey(c, 1, "0000000A1B2C3D00"); },
         [](ConfigImage& i) {
             // After the Yes, the key is written to row 1 at 156 and row 2's copy at 160 is
             // cleared.
             SetKey(i, 156, {0x3D, 0x2C, 0x1B, 0x0A});
             SetKey(i, 160, {0, 0, 0, 0});
         },
         [](Console& c) {
             return c.dialogs.asked == QStringList{QStringLiteral("Удалить старый?")} &&
                    c.dialogs.captions == QStringList{QStringLiteral("Такой ключ уже есть")};
         }},
        {"same key kept when refused", FA,
         [](ConfigImage& i) {
             SetKey(i, 160, {0x3D, 0x2C, 0x1B, 0x0A});
         },
         [](Console& c) {
             // With No, neither row changes, but the question is still asked once.
             c.dialogs.answer = false;
             return StoreKey(c, 1, "0000000A1B2C3D00");
         },
         [](ConfigImage&) {}, [](Console& c) { return c.dialogs.asked.size() == 1; }},
        {"key deleted", FA, none,
         [](Console& c) {
             // Button2 acts on the grid's current row, which is set to row 2 before the click.
             ShowPageOf(c.w(), c.w().Button2);
             c.w().StringGridKey->setCurrentCell(2, 3);
             QTest::mouseClick(c.w().Button2, Qt::LeftButton);
             return true;
         },
         [](ConfigImage& i) {
             // Deleting a key zeroes its four bytes and leaves its rights byte.
             SetKey(i, 160, {0, 0, 0, 0});
         }},
        {"0xFB entry delay", FB, none,
         [](Console& c) { return TypeInto(c, c.w().EditTimeIn[0], "30"); },
         [](ConfigImage& i) { i[10] = 30; }},
        {"0xFB siren time", FB, none,
         [](Console& c) { return TypeInto(c, c.w().EditTimeSir, "7"); },
         [](ConfigImage& i) { i[9] = 7; }},
        {"0xFB zone 1 keeps its flag", FB, [](ConfigImage& i) { i[2] = 0x82; },
         [](Console& c) {
             // 0x82 keeps its bit 7, and only the type changes, from 2 to 4, so the byte ends as
             // 0x84.
             return Choose(c.w(), c.w().ComboBoxTypeShl[0], QStringLiteral("Тревожный"));
         },
         [](ConfigImage& i) { i[2] = 0x84; }},
        {"0xFB output 2 mask", FB, none,
         [](Console& c) { return ClickAndLeave(c, c.w().CheckRele2[2]); },
         [](ConfigImage& i) { i[7] ^= 0x40; }},
        {"0xFB siren zone 3", FB, none,
         [](Console& c) { return ClickAndLeave(c, c.w().CheckBoxSir[2]); },
         [](ConfigImage& i) { i[6] ^= 0x04; }},
        {"0xFB output 1 type", FB, none,
         [](Console& c) { return Choose(c.w(), c.w().ComboBoxTypeRele1, QStringLiteral("Лампа")); },
         [](ConfigImage& i) { i[0] = 2; }},
        {"zone 3 unused leaves delays and masks", FA, none,
         [](Console& c) {
             // Zone 3 unused gives byte 102 the value 4. Its delays at 106 and 110 go to 0, and
             // bit 2 (mask 0xFB) is cleared in each mask byte.
             return Choose(c.w(), c.w().ComboBoxTypeShl[2], QStringLiteral("Неиспольз."));
         },
         [](ConfigImage& i) {
             i[102] = 4;
             i[106] = i[110] = 0;
             for (std::size_t m : {112, 113, 114}) i[m] &= 0xFB;
         },
         [](Console& c) {
             return c.w().EditTimeOut[2]->text() == "0" && !c.w().CheckSound[2]->isChecked();
         }},
        {"zone 4 control keeps delays", FA, none,
         [](Console& c) {
             return Choose(c.w(), c.w().ComboBoxTypeShl[3], QStringLiteral("Управление"));
         },
         [](ConfigImage& i) { i[103] = 7; }},
        {"exit delay of zone 4", FA, none,
         [](Console& c) { return TypeInto(c, c.w().EditTimeOut[3], "77"); },
         [](ConfigImage& i) { i[111] = 77; }},
        {"empty sounder time is 0", FA, none,
         [](Console& c) { return TypeInto(c, c.w().EditTimeSound, ""); },
         [](ConfigImage& i) { i[117] = 0; },
         [](Console& c) {
             // An emptied sounder field stores 0 and also clears the always box.
             return c.w().EditTimeSound->text() == "0" && !c.w().CheckBox3->isChecked();
         }},
        {"output 2 siren", FA, none,
         [](Console& c) {
             return Choose(c.w(), c.w().ComboBoxTypeRele2, QStringLiteral("Сирена"));
         },
         [](ConfigImage& i) { i[119] = 2; },
         [](Console& c) {
             // A siren on output 2 is type 2 and shows the on-time in seconds.
             return !c.w().EditTimeRele2->isHidden() && c.w().LabelRele2->text() == "c";
         }},
        {"GSM period 5 is raised to 15", FA, none,
         [](Console& c) { return TypeInto(c, c.w().PeriodGSM, "5"); },
         [](ConfigImage& i) { i[123] = 15; }},
        {"0xFC key leaves the key rights", FC,
         [](ConfigImage& i) {
             // Every key rights byte is set to 0xFF. Storing a key on FC must leave all of them
             // unchanged, as the expected image does not touch them.
             for (std::size_t r = 235; r <= 250; ++r) i[r] = 0xFF;
         },
         [](Console& c) { return StoreKey(c, 2, "0000000A1B2C3D00"); },
         [](ConfigImage& i) {
             SetKey(i, 160, {0x3D, 0x2C, 0x1B, 0x0A});
         }},
        {"0xFC output 2 lamp keeps its time controls", FC, [](ConfigImage& i) { i[119] = 2; },
         [](Console& c) { return Choose(c.w(), c.w().ComboBoxTypeRele2, QStringLiteral("Лампа")); },
         [](ConfigImage& i) { i[119] = 1; },
         [](Console& c) { return !c.w().EditTimeRele2->isHidden(); }},
        {"0xFB exit delay", FB, none,
         [](Console& c) { return TypeInto(c, c.w().EditTimeOut[0], "20"); },
         [](ConfigImage& i) { i[11] = 20; }},
        {"0xFB re-arm delay", FB, none,
         [](Console& c) { return TypeInto(c, c.w().EditTimeAuto, "50"); },
         [](ConfigImage& i) { i[12] = 50; }},
        {"0xFB sounder time", FB, none,
         [](Console& c) { return TypeInto(c, c.w().EditTimeSound, "40"); },
         [](ConfigImage& i) { i[13] = 40; }},
        {"0xFB output 2 type", FB, none,
         [](Console& c) {
             return Choose(c.w(), c.w().ComboBoxTypeRele2, QStringLiteral("Внешнее управление"));
         },
         [](ConfigImage& i) { i[1] = 3; }},
        {"0xFB key typed into row 1", FB, none,
         [](Console& c) { return StoreKey(c, 1, "0102030405060708"); },
         [](ConfigImage& i) {
             // 0xFB keys take eight bytes each, reversed, in 16-byte records from 0xE00. Row 1 is
             // at 0xE00, and its rights at 0xE09.
             SetKey(i, 0xE00, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
         },
         [](Console& c) { return c.Cell("StringGridKey", 1, 1) == "0102030405060708"; }},
        {"0xFB key name", FB,
         [](ConfigImage& i) {
             SetKey(i, 544, {0xC8, 0xE2, 0xE0, 0xED, 0xEE, 0xE2, 0x31, 0x32});  // "Иванов12"
         },
         [](Console& c) {
             return TypeIntoCell(c, c.w().StringGridKey, 1, 10, QStringLiteral("Петр"));
         },
         [](ConfigImage& i) {
             // "Петр" takes four bytes, and the remaining four of the old eight-byte name are
             // zeroed.
             SetKey(i, 544, {0xCF, 0xE5, 0xF2, 0xF0, 0, 0, 0, 0});
         }},
    };
    // Each case clears the dialog record and answers Yes, unless the act itself changes that.
    for (const EditorCase& t : cases) {
        Reset(c.dialogs);
        ConfigImage image = PatternImage();
        t.prepare(image);
        QVERIFY2(c.Show(t.type, image), t.name);
        // The expected image starts from what the view wrote when showing. The clamps of showing
        // therefore never count as the editor's own writes.
        ConfigImage expected = c.w().Image();
        t.expect(expected);
        QVERIFY2(t.act(c), t.name);
        // The whole image is compared, so a stray write to any other offset is listed with its
        // values.
        const QString wrong = Differences(c.w().Image(), expected);
        QVERIFY2(wrong.isEmpty(), qPrintable(QString::fromUtf8(t.name) + wrong));
        if (t.shows) QVERIFY2(t.shows(c), t.name);
    }
}

namespace {

// A press on a grid cell, as the mouse makes it.
bool PressCell(Console& c, QTableWidget* grid, int row, int column) {
    // Taking the focus first makes the Leave at the end run the grid's exit handler.
    if (!Enter(c.w(), grid)) return false;
    grid->scrollToItem(grid->item(row, column));
    const QRect cell = grid->visualItemRect(grid->item(row, column));
    // A cell in a hidden column has an empty rect. The press would then miss, so the case fails
    // instead.
    if (cell.isEmpty()) return false;
    // Press and release go to the viewport, which is the widget that receives the grid's mouse
    // events.
    QTest::mousePress(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    Leave(c.w());
    return true;
}

}  // namespace

// Each box clicked and left, or each rights cell pressed and its grid left, changes the one byte
// the panel's layout gives it, from what that byte held before, and nothing else.
void ConfigWindowTest::boxesAndRightsCellsWriteTheirBit() {
    Console c;
    const struct {
        std::uint8_t type;
        const char* control;  // a box, or a grid with the cell below
        int row, column;
        std::size_t offset;
        std::uint8_t before, after;
    } cases[] = {
        // The backlight boxes touch their own bit only.
        {FA, "PoKnopkam", 0, 0, 124, 0x80, 0x82},
        {FA, "PoSobit", 0, 0, 124, 0x08, 0x0C},
        // One extension at a time.
        {FA, "CheckBRHSen", 0, 0, 124, 0x80, 0x08},
        {FC, "CheckAstraEn", 0, 0, 124, 0x08, 0x80},
        {FA, "AnalTamper", 0, 0, 125, 0x00, 0x01},
        {FA, "CheckNapadenAvt", 0, 0, 125, 0x00, 0x04},
        {FA, "CheckRemoteLight", 0, 0, 125, 0x00, 0x10},
        {FA, "CheckBoxSurGardEn", 0, 0, 125, 0x00, 0x40},
        {FA, "CheckBoxSob_Avar", 0, 0, 125, 0x00, 0x80},
        {FA, "KeyDS1990", 0, 0, 125, 0x08, 0x00},
        {FA, "BrelokCheck", 0, 0, 125, 0x20, 0x00},
        {FA, "CheckRele14", 0, 0, 112, 0x00, 0x08},
        {FC, "CheckSound2", 0, 0, 114, 0x0F, 0x0D},
        {FB, "CheckBoxSir1", 0, 0, 6, 0x00, 0x01},
        {FB, "CheckSound1", 0, 0, 6, 0x00, 0x10},
        {FB, "CheckSound4", 0, 0, 6, 0xFF, 0x7F},
        {FB, "CheckRele11", 0, 0, 7, 0x00, 0x01},
        {FB, "CheckRele24", 0, 0, 7, 0x00, 0x80},
        // Rights: column 3 + j of a code row is bit j of its record's fifth byte; column 2 + j of
        // a key row is bit j of the key's rights, its nibbles swapped on the 0xFB model.
        {FA, "StringGridCode", 2, 3, 9, 0x00, 0x01},
        {FA, "StringGridCode", 20, 10, 99, 0x00, 0x80},
        {FA, "StringGridKey", 1, 2, 235, 0x00, 0x01},
        {FA, "StringGridKey", 16, 9, 250, 0x00, 0x80},
        {FB, "StringGridKey", 1, 2, 0xE09, 0x00, 0x10},
        {FB, "StringGridKey", 2, 6, 0xE19, 0x00, 0x01},
    };
    for (const auto& t : cases) {
        Reset(c.dialogs);
        ConfigImage image = PatternImage();
        // The tested byte is forced to before, so the click has a known starting value whatever
        // the pattern put there.
        image[t.offset] = t.before;
        QVERIFY(c.Show(t.type, image));
        ConfigImage expected = c.w().Image();
        // Fails when showing already changed the byte, because the expected after would then not
        // follow from before.
        QCOMPARE(expected[t.offset], t.before);
        expected[t.offset] = t.after;
        // Leaving the code grid stores every row: record 0 never has a duress code.
        if (QByteArray(t.control) == "StringGridCode") expected[2] = expected[3] = 0;
        const QByteArray what = QByteArray::number(t.type, 16) + " " + t.control + " " +
                                QByteArray::number(t.row) + "," + QByteArray::number(t.column);
        QWidget* control = Control(c.w(), t.control);
        // A grid takes a press on the given cell, and anything else must be a check box.
        if (auto* grid = qobject_cast<QTableWidget*>(control)) {
            QVERIFY2(PressCell(c, grid, t.row, t.column), what);
        } else {
            auto* box = qobject_cast<QCheckBox*>(control);
            QVERIFY2(box != nullptr && ClickAndLeave(c, box), what);
        }
        const QString wrong = Differences(c.w().Image(), expected);
        QVERIFY2(wrong.isEmpty(), qPrintable(QString::fromLatin1(what) + wrong));
        QVERIFY2(c.w().ButtonStopKey->isHidden(), what);  // no key read started
    }
    // Only a click on a key's own cell reads a key into its row.
    QVERIFY(c.Show(FA, PatternImage()));
    // Column 1 of row 3 is the key's own cell. Pressing it starts a read, shown by the stop button
    // and the key panel.
    QVERIFY(PressCell(c, c.w().StringGridKey, 3, 1));
    QVERIFY(!c.w().ButtonStopKey->isHidden() && !c.w().PanelSetKey->isHidden());
    // The stop click ends the read that was started.
    QTest::mouseClick(c.w().ButtonStopKey, Qt::LeftButton);
}

// A menu opened or another window brought to the front while a value is being typed leaves the
// edit where it was: the value is stored when the edit itself is left, not before.
void ConfigWindowTest::menusAndOtherWindowsAreNoExit() {
    Console c;
    const struct {
        const char* name;
        std::function<bool(Console&)> away;  // and back to the edit
    } cases[] = {
        {"the file menu",
         [](Console& c) {
             // Opened at the window's top-left corner and hidden again without any item chosen.
             c.w().N1->popup(c.w().mapToGlobal(QPoint(0, 0)));
             if (!QTest::qWaitForWindowExposed(c.w().N1)) return false;
             c.w().N1->hide();
             return true;
         }},
        {"the main window",
         [](Console& c) {
             // The main window takes the activation, and the configuration window then gets it
             // back.
             c.form->activateWindow();
             if (!QTest::qWaitForWindowActive(c.form.get())) return false;
             c.w().activateWindow();
             return QTest::qWaitForWindowActive(&c.w());
         }},
    };
    for (const auto& t : cases) {
        Reset(c.dialogs);
        QVERIFY2(c.Show(FA, PatternImage()), t.name);
        // The image as shown, before any typing.
        const ConfigImage shown = c.w().Image();
        QLineEdit* edit = c.w().EditTimeRele2;
        QVERIFY2(Enter(c.w(), edit), t.name);
        edit->selectAll();
        // Typed but not left, so no exit handler has run yet.
        Type(edit, QStringLiteral("42"));
        QVERIFY2(t.away(c), t.name);
        // Nothing may be stored while the focus is elsewhere, and the typed 42 must still be in
        // the edit.
        QVERIFY2(Differences(c.w().Image(), shown).isEmpty(), t.name);
        QCOMPARE(edit->text(), QStringLiteral("42"));
        Leave(c.w());
        // The value reaches byte 116, output 2, only when the edit is left.
        QCOMPARE(c.w().Image()[116], std::uint8_t{42});
        QVERIFY2(c.dialogs.told.isEmpty(), t.name);
    }
}

// The radio extension in use is the one the shown image switches on; a new showing of the
// window forgets it, with the rest of what the last panel left.
void ConfigWindowTest::radioModeFollowsTheShownImage() {
    Console c;
    const struct {
        std::uint8_t type;
        std::uint8_t byte124;
        std::uint8_t rielta, astra;
    } cases[] = {
        {FA, 0x08, 1, 0}, {FA, 0x80, 0, 1}, {FA, 0x00, 0, 0}, {FC, 0x08, 1, 0}, {FC, 0x80, 0, 1},
    };
    // Bit 3 (0x08) of byte 124 selects Rielta and bit 7 (0x80) selects Astra. 0x00 selects
    // neither, on both FA and FC.
    for (const auto& t : cases) {
        ConfigImage image = PatternImage();
        image[124] = t.byte124;
        QVERIFY(c.Show(t.type, image));
        const QByteArray what =
            QByteArray::number(t.type, 16) + " " + QByteArray::number(t.byte124, 16);
        QVERIFY2(c.w().Session().radioFlags.RieltaMode == t.rielta, what);
        QVERIFY2(c.w().Session().radioFlags.AstraMode == t.astra, what);
    }
    // So does it forget the last panel's heading, status, progress and image pages.
    c.w().Label6->setText(QStringLiteral("<Пульт. номер - 1/2/3> \"Мерот-Net\""));
    c.w().LabelBagRielta->setText(QStringLiteral("Запись OK."));
    c.w().ProgressBar1->setValue(96);
    c.w().ButtonWrite->setEnabled(true);
    c.w().hide();
    c.w().show();
    // Showing the window again clears both radio modes, whatever the last image set.
    QCOMPARE(c.w().Session().radioFlags.RieltaMode, std::uint8_t{0});
    QCOMPARE(c.w().Session().radioFlags.AstraMode, std::uint8_t{0});
    QCOMPARE(c.w().Label6->text(), QString());
    QCOMPARE(c.w().LabelBagRielta->text(), QString());
    QCOMPARE(c.w().ProgressBar1->value(), 0);
    // The write button goes back to disabled, and the read button stays enabled.
    QVERIFY(!c.w().ButtonWrite->isEnabled() && c.w().ButtonRead->isEnabled());
    QVERIFY(c.w().PageControl1->isHidden());
}

// While a file dialog is open over the window, an acknowledged bind does not start the
// configuration read under it (the chosen file would land in the middle of a read that is then
// written back); the read starts on the first tick after the dialog.
void ConfigWindowTest::noRadioWorkUnderAFileDialog() {
    Console c;
    QVERIFY(c.Show(FA, PatternImage()));
    configurator::ConfigSession& session = c.w().Session();
    // A pending operation, Rielta mode and an arrived acknowledgement are set together. On the
    // next tick these would start a read.
    session.radioFlags.OperationPending = 1;
    session.radioFlags.RieltaMode = 1;
    c.form->link().service.RadioAckArrived.store(1);
    for (const bool save : {false, true}) {
        bool startedUnder = false;
        // The dialog is replaced. While it is open, three timer ticks run, and a nonzero
        // TxFrame[1] records that a frame was built under the dialog. The empty result means no
        // file was chosen.
        c.w().ChooseFile = [&](bool, const configurator::FileDialogSetup&) {
            for (int i = 0; i < 3; ++i) c.w().Timer1Timer();
            startedUnder = session.TxFrame[1] != 0;
            return std::optional<std::filesystem::path>();
        };
        if (save) {
            // The case that reports "save" calls N3Click, and the one that reports "load" calls
            // N2Click.
            c.w().N3Click();
        } else {
            c.w().N2Click();
        }
        QVERIFY2(!startedUnder, save ? "save" : "load");
        // The acknowledgement must survive the dialog, or the read could never start afterwards.
        QCOMPARE(c.form->link().service.RadioAckArrived.load(), std::uint8_t{1});
    }
    // No dialog any more, so the next tick is free to start the read.
    c.w().ChooseFile = nullptr;
    c.w().Timer1Timer();
    // The frame built on the first tick after the dialogs carries 0xC8 in byte 6.
    QCOMPARE(session.TxFrame[6], std::uint8_t{0xC8});
    QVERIFY(session.TxFrame[1] != 0);
}

}  // namespace kv::test

// Builds the application and runs each private slot in declaration order.
QTEST_MAIN(kv::test::ConfigWindowTest)
#include "config_window_test.moc"
