// The log and traffic views, the debug and trace switches, the traffic buttons, the page change,
// and the registration switches.

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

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
    Append(MemoTrafic, line);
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
    TrafficMaxLines = static_cast<std::uint16_t>(limit ? *limit : 200);
    Edit2->setText(QString::number(TrafficMaxLines));
    MemoTrafic->setMaximumBlockCount(TrafficMaxLines + 1);
}

void TForm1::SpeedButton4Click() {
    link_->options.TrafficOn = 0;
}

void TForm1::PageControl1Changing(int leaving) {
    // The trace filter's own handler runs first here once the traffic view has its filter.
    SpeedButton4->setChecked(true);
    link_->options.TrafficOn = 0;
    if (VklRedParam->isChecked()) WriteIni();
    QWidget* page = PageControl1->widget(leaving);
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
        o.RegistrationActive = 1;
        if (!AvtStop->isActive()) AvtStop->start();
        EditRegOne->setText(QStringLiteral("%1/%2/%3")
                                .arg(o.RegOneTarget[1].load())
                                .arg(o.RegOneTarget[2].load())
                                .arg(o.RegOneTarget[3].load()));
        o.RegOneTarget[0] = RegOne->isChecked() ? 1 : 0;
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
