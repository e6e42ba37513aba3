#pragma once
// Helpers of the configuration window's tests: the program without panels, the window's controls
// by name, a person's keys, clicks and focus changes on them, an image whose every byte differs
// from its neighbours and survives the grids' round trip, and the differences between two images.

#include <QCheckBox>
#include <QComboBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest/QtTest>
#include <cstdint>

#include "configurator/config_image.h"
#include "configurator/config_window.h"
#include "console/form1.h"
#include "tests/gui/gui_support.h"

namespace kv::test {

using configurator::ConfigImage;
using configurator::TFormConfig;

inline constexpr std::uint8_t FA = 0xFA;
inline constexpr std::uint8_t FB = 0xFB;
inline constexpr std::uint8_t FC = 0xFC;

// Every nibble a decimal digit, never 0x00 or 0x98: codes, keys and key names shown from it
// store back the same bytes, so a grid's exit leaves the rows it was not given alone.
inline std::uint8_t Pattern(std::size_t i) {
    return static_cast<std::uint8_t>((i * 3 % 10) << 4 | (i * 7 + 1) % 10);
}

inline ConfigImage PatternImage() {
    ConfigImage image{};
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = Pattern(i);
    return image;
}

// The offsets where two images differ, with both values, for a failure message.
inline QString Differences(const ConfigImage& got, const ConfigImage& expected) {
    QString out;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] == expected[i]) continue;
        out += QStringLiteral(" [%1] %2 != %3")
                   .arg(i)
                   .arg(got[i], 2, 16, QLatin1Char('0'))
                   .arg(expected[i], 2, 16, QLatin1Char('0'));
    }
    return out;
}

template <class T = QWidget>
T* Control(TFormConfig& w, const char* name) {
    auto* control = w.findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) qFatal("no control %s", name);
    return control;
}

// The page that holds `control` brought to the front, as a person does before using it.
inline void ShowPageOf(TFormConfig& w, QWidget* control) {
    for (QWidget* page = control; page != nullptr; page = page->parentWidget()) {
        const int index = w.PageControl1->indexOf(page);
        if (index >= 0) {
            w.PageControl1->setCurrentIndex(index);
            return;
        }
    }
}

// Typed key by key, as a keyboard with any layout sends it.
inline void Type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Click, widget, static_cast<Qt::Key>(c.toUpper().unicode()),
                            QString(c), Qt::NoModifier);
    }
}

inline void Backspaces(QWidget* widget, int count) {
    for (int i = 0; i < count; ++i) QTest::keyClick(widget, Qt::Key_Backspace);
}

// Focus in, as a Tab or click brings it.
inline bool Enter(TFormConfig& w, QWidget* control) {
    ShowPageOf(w, control);
    control->setFocus(Qt::TabFocusReason);
    return control->hasFocus();
}

// Focus out of whatever has it: the control is left.
inline void Leave(TFormConfig& w) {
    if (QWidget* focus = w.focusWidget()) focus->clearFocus();
}

// A box clicked on its indicator: it takes the focus and changes.
inline void Click(TFormConfig& w, QCheckBox* box) {
    ShowPageOf(w, box);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
}

// An item chosen with the arrow keys, which is what `activated` reports.
inline bool Choose(TFormConfig& w, QComboBox* combo, const QString& item) {
    const int index = combo->findText(item);
    if (index < 0 || !Enter(w, combo)) return false;
    combo->setCurrentIndex(index > 0 ? index - 1 : 1);
    QTest::keyClick(combo, index > 0 ? Qt::Key_Down : Qt::Key_Up);
    return combo->currentIndex() == index;
}

// Questions and messages forgotten, questions answered Yes.
inline void Reset(Dialogs& dialogs) {
    dialogs.answer = true;
    dialogs.asked.clear();
    dialogs.captions.clear();
    dialogs.told.clear();
}

// The program without panels; its configuration window shows what the test gives it.
struct Console {
    Console() : folder(Keys{{"CheckBox_Internet", "0"}}) {
        form = std::make_unique<console::TForm1>(folder.Setup(console::StandardEdition));
        form->show();
        Quieten(*form);
        w().Timer1->stop();
    }
    TFormConfig& w() { return *form->FormConfig; }
    // The window showing `image` for a panel of `type`, active for the keyboard.
    bool Show(std::uint8_t type, const ConfigImage& image) {
        w().Session().DeviceType = type;
        w().Image() = image;
        w().UpDate_1();
        w().activateWindow();
        return QTest::qWaitForWindowActive(&w());
    }
    QString Cell(const char* grid, int row, int column) {
        return Control<QTableWidget>(w(), grid)->item(row, column)->text();
    }

    Dialogs dialogs;
    ProgramFolder folder;
    std::unique_ptr<console::TForm1> form;
};

}  // namespace kv::test
