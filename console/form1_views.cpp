// The log and traffic views, the debug and trace switches, the traffic buttons, the traffic
// limit and filter fields, the page change, and the registration switches.

#include <QAction>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "console/ask.h"
#include "console/form1.h"
#include "console/form1_settings.h"
#include "core/device_file.h"

namespace kv::console {

namespace {

void Append(QPlainTextEdit* view, const QString& text) {
    view->appendPlainText(text);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

constexpr std::uint16_t DefaultTrafficLimit = 200;
constexpr int TrafficLimitDigits = 5;

bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// A key that types no character (arrows, Delete, Home, Tab, the Ctrl shortcuts) keeps its usual
// work in a filtered field.
bool TypesNoCharacter(const QString& text) {
    return text.isEmpty() || text.front() < u' ' || text.front() == u'\x7f';
}

// The filter's number "a/b/c" typed by hand, read left to right: the groups before the first two
// "/" go to a and b, the group after the second "/" to c when there are exactly two. False at the
// first group that is no number from 0 to 255; what was stored before it stays stored.
bool StoreFilterNumber(const QString& text, TraceFilter& filter) {
    const auto store = [&filter](const QString& group, int index) {
        const auto value = ParseNumber(group.toStdString());
        if (!value || *value < 0 || *value > 255) return false;
        filter.number[static_cast<std::size_t>(index)].store(static_cast<std::uint8_t>(*value));
        return true;
    };
    const QStringList groups = text.split(u'/');
    const int slashes = static_cast<int>(groups.size()) - 1;
    for (int index = 0; index < std::min(slashes, 2); ++index) {
        if (!store(groups[index], index)) return false;
    }
    return slashes != 2 || store(groups[2], 2);
}

}  // namespace

void TForm1::Memo1Add(const QString& text) {
    Append(Memo1, text);
}

void TForm1::Okno(const QString& text) {
    if (link_->options.DebugMode.load() == 1) Memo1Add(text);
}

void TForm1::OknoTrafic(const QString& text) {
    if (SpeedButton1->isChecked()) Append(MemoTrafic, text);
}

void TForm1::WMCopyDataLog(const QString& line) {
    Memo1Add(line);
}

void TForm1::WMCopyDataTraffic(const QString& line) {
    // The view keeps the limit and the line being added; older lines go first.
    const int lines = TrafficMaxLines + 1;
    if (MemoTrafic->maximumBlockCount() != lines) MemoTrafic->setMaximumBlockCount(lines);
    Append(MemoTrafic, line);
}

void TForm1::WMRefreshRow(std::uint16_t slot) {
    UpdateDeviceGridRow(slot);
}

void TForm1::OtladkaClick() {
    const bool on = Otladka->isChecked();
    link_->options.Memo1Stop = 0;
    CheckBoxStop->setChecked(false);
    SpeedButton2->setVisible(on);
    link_->options.DebugMode = on ? 1 : 0;
    for (QWidget* control : std::initializer_list<QWidget*>{
             LabelInterfaces, SpeedButton8, SpeedButton10, SpeedButton11, BitBtn1,
             ButtonClient_ClearMusor, CheckBoxIgnoryPodm, Button2, Button4, OpenFF}) {
        control->setVisible(on);
    }
}

void TForm1::CheckBoxStopClick() {
    link_->options.Memo1Stop = CheckBoxStop->isChecked() ? 1 : 0;
}

void TForm1::SpeedButton1Click() {
    link_->options.TrafficOn = 1;
    if (CheckStop->isChecked() && !AvtStop->isActive()) AvtStop->start();
    const auto limit = ParseNumber(Edit2->text().toStdString());
    TrafficMaxLines = limit ? static_cast<std::uint16_t>(*limit) : DefaultTrafficLimit;
    Edit2->setText(QString::number(TrafficMaxLines));
    MemoTrafic->setMaximumBlockCount(TrafficMaxLines + 1);
}

void TForm1::SpeedButton4Click() {
    link_->options.TrafficOn = 0;
}

// True when the key is dropped.
bool TForm1::Edit2KeyPress(QKeyEvent* key) {
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        Edit2Exit();
        return true;
    }
    const QString text = key->text();
    // The mask hides the limit from a look over the shoulder; neither key is typed.
    if (text == u"+") {
        Edit2->setEchoMode(QLineEdit::Password);
        return true;
    }
    if (text == u"-") {
        Edit2->setEchoMode(QLineEdit::Normal);
        return true;
    }
    const bool full = Edit2->text().size() >= TrafficLimitDigits;
    if (key->key() == Qt::Key_Backspace) return full;
    if (TypesNoCharacter(text)) return false;
    if (text.size() != 1 || !IsDigit(text.front())) return true;
    return full;
}

void TForm1::Edit2Exit() {
    const auto limit = ParseNumber(Edit2->text().toStdString());
    TrafficMaxLines = limit ? static_cast<std::uint16_t>(*limit) : DefaultTrafficLimit;
    Edit2->setText(QString::number(TrafficMaxLines));
}

void TForm1::CheckFiltrClick() {
    TraceFilter& filter = link_->trace.filter;
    const bool on = CheckFiltr->isChecked();
    filter.on = on ? 1 : 0;
    FiltrNPult->setText(QStringLiteral("%1/%2/%3")
                            .arg(filter.number[0].load())
                            .arg(filter.number[1].load())
                            .arg(filter.number[2].load()));
    if (!on) {
        SpeedButton4->setChecked(true);
        link_->options.TrafficOn = 0;
    }
}

void TForm1::FiltrNPultClick() {
    SpeedButton4->setChecked(true);
    link_->options.TrafficOn = 0;
    CheckFiltr->setChecked(false);
    link_->trace.filter.on = 0;
}

// True when the key is dropped.
bool TForm1::FiltrNPultKeyPress(QKeyEvent* key) {
    const QString text = key->text();
    if (key->key() != Qt::Key_Backspace) {
        if (TypesNoCharacter(text)) return false;
        if (text.size() != 1) return true;
        const QChar c = text.front();
        if (!IsDigit(c) && c != u'/') return true;
        if (c == u'/' && FiltrNPult->text().count(u'/') >= 2) return true;
    }
    // Editing the filter stops the trace until the filter is switched on again.
    FiltrNPultClick();
    return false;
}

void TForm1::FiltrNPultExit() {
    if (!StoreFilterNumber(FiltrNPult->text(), link_->trace.filter)) {
        Okno(QStringLiteral("Ошибка преобразования \"FiltrNPultExit\""));
    }
}

void TForm1::PageControl1Changing(int leaving) {
    QWidget* page = PageControl1->widget(leaving);
    // Traffic running while another page was shown: the filter switch is applied again first (the
    // grid menu may have chosen another device meanwhile).
    if (page != TabSheet4 && link_->options.TrafficOn.load() == 1) CheckFiltrClick();
    SpeedButton4->setChecked(true);
    link_->options.TrafficOn = 0;
    if (VklRedParam->isChecked()) WriteIni();
    if (page == TabSheet1 || page == TabSheet2) TabSheet2Exit();
    if (page == TabSheet_SurGard) ButtonSaveSurGardClick();
}

void TForm1::CheckBox3Click() {
    LinkOptions& o = link_->options;
    const bool installer = o.InstallerEdition.load() != 0;
    const QString caption = QString::fromUtf8(AppCaption);
    if (CheckBox3->isChecked()) {
        const bool permanent = CheckBox5->isChecked() || RegOne->isChecked();
        const bool yes =
            installer ||
            ask(this, caption,
                permanent ? QStringLiteral("Внимание - включена постоянная регистрация! Исполнить?")
                          : QStringLiteral("Внимание - включена регистрация на 5мин.! Исполнить?"));
        // Shut down by a signal while the question was open: whatever the answer, nothing more.
        if (shutDown_) return;
        if (!yes) {
            if (permanent) CheckBox5->setChecked(false);
            CheckBox3->setChecked(false);
            o.RegistrationActive = 0;
            if (permanent) o.RegistrationPermanent = 0;
            return;
        }
        LabelPermanent->setEnabled(true);
        CheckBox5->setEnabled(true);
        // The number as typed and the mode are in place before registration opens: a request
        // handled in between would otherwise register any panel.
        if (RegOne->isChecked()) EditRegOneExit();
        o.RegOneTarget[0] = RegOne->isChecked() ? 1 : 0;
        EditRegOne->setText(QStringLiteral("%1/%2/%3")
                                .arg(o.RegOneTarget[1].load())
                                .arg(o.RegOneTarget[2].load())
                                .arg(o.RegOneTarget[3].load()));
        o.RegistrationActive = 1;
        if (!AvtStop->isActive()) AvtStop->start();
        if (o.RegOneTarget[0].load() == 1) {
            o.RegOneTarget[4] = 1;
            link_->WakeWorker();
        }
    } else {
        LabelPermanent->setEnabled(false);
        CheckBox5->setEnabled(false);
        o.RegistrationActive = 0;
        if (!Zavod->isChecked() && !installer) SaveDeviceFile();
    }
}

void TForm1::CheckBox5Click() {
    if (CheckBox5->isChecked()) {
        link_->options.RegistrationPermanent = 1;
    } else {
        link_->options.RegistrationPermanent = 0;
        if (!AvtStop->isActive()) AvtStop->start();
    }
}

}  // namespace kv::console
