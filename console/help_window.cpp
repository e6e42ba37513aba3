#include "console/help_window.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QVBoxLayout>
#include <string>
#include <utility>

#include "console/help_texts.h"
#include "console/window_place.h"
#include "platform/ini_file.h"

namespace kv::console {

namespace {

// A size too small to read (or a damaged value) gives the default size.
constexpr int MinimumWidth = 200;
constexpr int MinimumHeight = 100;
// A size beyond any screen comes from a damaged file.
constexpr int MaximumSize = 10000;

}  // namespace

THelp_1::THelp_1(std::filesystem::path iniFile, std::function<void(const QString&)> report,
                 QWidget* parent)
    : QWidget(parent, Qt::Window), iniFile_(std::move(iniFile)), report_(std::move(report)) {
    setObjectName(QStringLiteral("Help_1"));
    setWindowTitle(QStringLiteral("Справка"));
    MemoHelp = new QPlainTextEdit(this);
    MemoHelp->setObjectName(QStringLiteral("MemoHelp"));
    MemoHelp->setReadOnly(true);
    MemoHelp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(MemoHelp);
    FormCreate();
}

void THelp_1::FormCreate() {
    HelpPlace place;
    ReadPlace(place);
    Place(place);
}

void THelp_1::FormShow() {
    MemoHelp->setPlainText(HelpTextLines().join(QLatin1Char('\n')));
    MemoHelp->moveCursor(QTextCursor::Start);
}

bool THelp_1::FormClose() {
    // The other windows' sections are kept; a file that exists but cannot be read is left alone
    // rather than replaced by this section only.
    platform::IniFile ini;
    std::string error;
    if (ini.Load(iniFile_, error)) {
        ini.WriteInteger(HelpSection, "Left", x());
        ini.WriteInteger(HelpSection, "Top", y());
        ini.WriteInteger(HelpSection, "Width", width());
        ini.WriteInteger(HelpSection, "Height", height());
        if (ini.Save(iniFile_, error)) return true;
    }
    if (report_) report_(QStringLiteral("Ош. записи настроек: ") + QString::fromStdString(error));
    return false;
}

void THelp_1::setVisible(bool visible) {
    // The place is read before the window appears, so it never shows first somewhere else.
    if (visible && !isVisible()) {
        HelpPlace place;
        if (ReadPlace(place)) Place(place);
    }
    QWidget::setVisible(visible);
}

void THelp_1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window system's restore is not a new showing.
    if (!event->spontaneous()) FormShow();
}

void THelp_1::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

bool THelp_1::ReadPlace(HelpPlace& place) {
    platform::IniFile ini;
    std::string error;
    if (!ini.Load(iniFile_, error)) {
        if (report_) report_(QStringLiteral("Справка: ") + QString::fromStdString(error));
        return false;
    }
    const HelpPlace defaults;
    place.Left = ini.ReadInteger(HelpSection, "Left", defaults.Left);
    place.Top = ini.ReadInteger(HelpSection, "Top", defaults.Top);
    place.Width = ini.ReadInteger(HelpSection, "Width", defaults.Width);
    place.Height = ini.ReadInteger(HelpSection, "Height", defaults.Height);
    return true;
}

// A place off every screen (saved on a larger screen, or the far-off place some desktops give a
// minimised window) falls back to the default, as the main window's does.
void THelp_1::Place(const HelpPlace& place) {
    const HelpPlace defaults;
    const int width =
        place.Width >= MinimumWidth && place.Width <= MaximumSize ? place.Width : defaults.Width;
    const int height = place.Height >= MinimumHeight && place.Height <= MaximumSize
                           ? place.Height
                           : defaults.Height;
    resize(width, height);
    if (TitleBarReachable(place.Left, place.Top, width)) {
        move(place.Left, place.Top);
    } else {
        move(defaults.Left, defaults.Top);
    }
}

}  // namespace kv::console
