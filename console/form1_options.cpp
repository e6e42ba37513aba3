// The settings page: reading and writing the section "Form1", the editing switch, the option
// check boxes and the switches they fill for the worker threads, the device-setup switch, and the
// Sur-Gard page's controls.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabWidget>
#include <algorithm>
#include <cstdlib>

#include "console/ask.h"
#include "console/form1.h"
#include "console/form1_settings.h"
#include "console/window_place.h"
#include "core/station_queue.h"

namespace kv::console {

namespace {

// Keeps the settings page and the shared options in step. FormCreate sets the edition flag and
// calls ReadIni, which loads the section "Form1" into the controls and works out the numbers that
// the worker threads read from link_->options. WriteIni reads the controls back into a
// Form1Settings and writes that section into the file, keeping the other sections. The editing
// switch runs UpravlKnopkNastr, which sets which controls are enabled. Turning the switch off
// saves the file and applies the network settings again. The option check boxes each store a 0/1
// flag in link_->options as they change, and SurGardEnableControls decides which Sur-Gard fields
// are open.
std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}
std::string Text(const QComboBox* list) {
    return list->currentText().toStdString();
}
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
// A list with nothing selected reports -1, which becomes 0, so the file and the index-to-number
// conversions never get a negative index.
int Index(const QComboBox* list) {
    return std::max(0, list->currentIndex());
}

// The value replaces the list's first item, which is then the choice.
void SetFirstItem(QComboBox* list, const std::string& text) {
    // setItemText does nothing on a missing index, so an empty list first gets a blank item for
    // the text to land in.
    if (list->count() == 0) list->addItem(QString());
    list->setItemText(0, Q(text));
    list->setCurrentIndex(0);
}

}  // namespace

void TForm1::FormCreate() {
    // Set before ReadIni and before any apply, because ApplyNetSettings checks this flag to force
    // the installer card layout.
    link_->options.InstallerEdition = Xaldei->isChecked() ? 1 : 0;
    GsmPingOn = false;
    ReturnFromTray = false;
    ReadIni();
    // The device-setup switch always starts off, whatever the file holds.
    NastrPrib->setChecked(false);
    // Connected after ReadIni, so setting the Sur-Gard buttons from the file does not run
    // CheckBoxEditingSurgardClick and its Sur-Gard restart.
    connect(SurGardEn, &QCheckBox::toggled, this, [this] { CheckBoxEditingSurgardClick(); });
    connect(SurGard_Com_En, &QRadioButton::toggled, this,
            [this] { CheckBoxEditingSurgardClick(); });
}

// A position saved on another, larger screen (or the far-off place some desktops give a
// minimised window) would leave the title bar out of reach; the window then keeps its default
// place.
void TForm1::MoveWhereReachable(int left, int top) {
    // A default-constructed Form1Settings supplies the fallback position.
    const Form1Settings defaults;
    if (TitleBarReachable(left, top, Form1Width)) {
        move(left, top);
    } else {
        move(defaults.Left, defaults.Top);
    }
}

void TForm1::ReadIni() {
    platform::IniFile ini;
    std::string error;
    // A failed load is only reported and reading goes on, so the controls take whatever ReadForm1
    // returns for this ini.
    if (!ini.Load(IniFileName, error))
        ReportError(QStringLiteral("Настройки по умолчанию: ") + Q(error));

    // ReadForm1 gets each list's item count along with the file.
    Form1Lists lists;
    lists.ComboBox1 = ComboBox1->count();
    lists.ComboBox2 = ComboBox2->count();
    lists.ComboBoxNaruchUO = ComboBoxNaruchUO->count();
    lists.BoxNPovtor = BoxNPovtor->count();
    lists.BoxTimePovtor = BoxTimePovtor->count();
    lists.SurGard_COM_PortName = SurGard_COM_PortName->count();
    const Form1Settings s = ReadForm1(ini, lists);

    MoveWhereReachable(s.Left, s.Top);
    // Only the height comes from the file; the width is always Form1Width, which WriteIni also
    // stores.
    resize(Form1Width, s.Height);
    ComboBox1->setCurrentIndex(s.NnPort);
    ComboBox2->setCurrentIndex(s.PortArm);
    ComboBoxNaruchUO->setCurrentIndex(s.NaruchUO);
    EditPortServ1->setText(Q(s.EditPortServ1));
    EditPortServ2->setText(Q(s.EditPortServ2));
    EditPortGSM->setText(Q(s.EditPortGSM));
    SetFirstItem(IpAdrrServ_1, s.IpAdrrServ_1);
    SetFirstItem(IpAdrrServ_2, s.IpAdrrServ_2);
    SetFirstItem(IpAdrrGsm, s.IpAdrrGsm);
    GateWay1->setText(Q(s.GateWay1));
    GateWay2->setText(Q(s.GateWay2));
    GateWayGSM->setText(Q(s.GateWayGSM));
    CheckBoxMetric->setChecked(s.CheckBoxMetric);
    CheckPOVTORTLG->setChecked(s.CheckPOVTORTLG);
    BoxNPovtor->setCurrentIndex(s.BoxNPovtor);
    BoxTimePovtor->setCurrentIndex(s.BoxTimePovtor);
    CheckSostAvar->setChecked(s.CheckSostAvar);
    CheckMoteKTS->setChecked(s.CheckMoteKTS);
    CheckBox_Internet->setChecked(s.CheckBox_Internet);
    CheckAvarAltair->setChecked(s.CheckAvarAltair);
    SetKarta_11->setChecked(s.SetKarta_11);
    SetKarta_22->setChecked(s.SetKarta_22);
    GSM_Modem->setChecked(s.GSM_Modem);
    // The card-1 address and port saved by the device-setup switch are restored here, so switching
    // it off after a restart can still bring them back.
    TmpStrPort = s.TmpStrPort;
    TmpStrIp = s.TmpStrIp;
    CheckBoxBalanseGsm->setChecked(s.CheckBoxBalanseGsm);
    SetFirstItem(ComboBoxSurGard_IP, s.ComboBoxSurGard_IP);
    SurGard_Port_TCP->setText(Q(s.SurGard_Port_TCP));
    SurGard_COM_PortName->setCurrentIndex(s.SurGard_COM_PortName);
    SurGard_COM_BaudRate->setText(Q(s.SurGard_COM_BaudRate));
    SurGard_channel_Edit->setText(Q(s.SurGard_channel_Edit));
    SurGard_line_Edit->setText(Q(s.SurGard_line_Edit));
    SurGard_timeout_Edit->setText(Q(s.SurGard_timeout_Edit));
    // The file value is kept apart from the effective host, so WriteIni saves the setting itself
    // and not the environment override.
    PingHostSetting = s.PingHost;
    PingHost = EffectivePingHost(s.PingHost, std::getenv(PingHostEnvironment));

    // The numbers the threads read, from the checked list choices.
    LinkOptions& o = link_->options;
    // Worked out from the indexes read from the file, the same way the Exit handlers do for the
    // lists later on.
    o.NaruchUOPeriod = NaruchUOPeriodFromIndex(s.NaruchUO);
    o.RepeatCount = RepeatCountFromIndex(s.BoxNPovtor);
    o.RepeatPeriod = RepeatPeriodFromIndex(s.BoxTimePovtor);
    o.MetricActive = s.CheckBoxMetric ? 1 : 0;

    // The Sur-Gard switch follows the edition, not the file; its handlers are attached only when
    // both buttons hold their states.
    {
        const QSignalBlocker blockEn(SurGardEn);
        const QSignalBlocker blockCom(SurGard_Com_En);
        const QSignalBlocker blockTcp(SurGard_Tcp_En);
        SurGardEn->setChecked(edition_.CheckSurgard);
        SurGard_Com_En->setChecked(s.SurGard_Com_En);
        SurGard_Tcp_En->setChecked(!s.SurGard_Com_En);
    }
    // Editions without Sur-Gard lose the whole tab, not only its controls.
    if (!edition_.CheckSurgard) {
        PageControl1->setTabVisible(PageControl1->indexOf(TabSheet_SurGard), false);
    }
    SurGardEnableControls(CheckBoxEditingSurgard->isChecked());
}

bool TForm1::WriteIni() {
    Form1Settings s;
    s.Left = x();
    s.Top = y();
    s.Width = Form1Width;
    s.Height = height();
    s.NnPort = Index(ComboBox1);
    s.PortArm = Index(ComboBox2);
    s.NaruchUO = Index(ComboBoxNaruchUO);
    s.EditPortServ1 = Text(EditPortServ1);
    s.EditPortServ2 = Text(EditPortServ2);
    s.EditPortGSM = Text(EditPortGSM);
    s.IpAdrrServ_1 = Text(IpAdrrServ_1);
    s.IpAdrrServ_2 = Text(IpAdrrServ_2);
    s.IpAdrrGsm = Text(IpAdrrGsm);
    s.GateWay1 = Text(GateWay1);
    s.GateWay2 = Text(GateWay2);
    s.GateWayGSM = Text(GateWayGSM);
    s.CheckBox3 = CheckBox3->isChecked();
    s.CheckBoxMetric = CheckBoxMetric->isChecked();
    s.CheckPOVTORTLG = CheckPOVTORTLG->isChecked();
    s.BoxNPovtor = Index(BoxNPovtor);
    s.BoxTimePovtor = Index(BoxTimePovtor);
    s.CheckSostAvar = CheckSostAvar->isChecked();
    s.CheckMoteKTS = CheckMoteKTS->isChecked();
    s.CheckBox_Internet = CheckBox_Internet->isChecked();
    s.CheckAvarAltair = CheckAvarAltair->isChecked();
    s.SetKarta_11 = SetKarta_11->isChecked();
    s.SetKarta_22 = SetKarta_22->isChecked();
    s.GSM_Modem = GSM_Modem->isChecked();
    s.TmpStrPort = TmpStrPort;
    s.TmpStrIp = TmpStrIp;
    s.CheckBoxBalanseGsm = CheckBoxBalanseGsm->isChecked();
    s.SurGardEn = SurGardEn->isChecked();
    s.SurGard_Com_En = SurGard_Com_En->isChecked();
    s.ComboBoxSurGard_IP = Text(ComboBoxSurGard_IP);
    s.SurGard_Port_TCP = Text(SurGard_Port_TCP);
    s.SurGard_COM_PortName = Index(SurGard_COM_PortName);
    s.SurGard_COM_BaudRate = Text(SurGard_COM_BaudRate);
    s.SurGard_channel_Edit = Text(SurGard_channel_Edit);
    s.SurGard_line_Edit = Text(SurGard_line_Edit);
    s.SurGard_timeout_Edit = Text(SurGard_timeout_Edit);
    s.PingHost = PingHostSetting;

    // The other windows' sections are kept; a file that exists but cannot be read is left alone
    // rather than replaced by this section only.
    platform::IniFile ini;
    std::string error;
    // The comma operator makes WriteForm1 run only after a successful load, and Save only after
    // that. Whichever step fails leaves its text in error, and nothing is written.
    if (!ini.Load(IniFileName, error) || (WriteForm1(ini, s), !ini.Save(IniFileName, error))) {
        ReportError(QStringLiteral("Ош. записи настроек: ") + Q(error));
        return false;
    }
    return true;
}

// Enables or disables every editing control together.
void TForm1::UpravlKnopkNastr() {
    const bool on = VklRedParam->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{
             GateWay1,        GateWay2,           GateWayGSM,       CheckBoxMetric,
             EditPortServ1,   EditPortServ2,      ComboBox1,        LabelComboBox1,
             ComboBox2,       LabelComboBox2,     ComboBoxNaruchUO, LabelNaruchUO,
             CheckPOVTORTLG,  CheckBoxBalanseGsm, CheckDopFunc,     CheckSostAvar,
             CheckMoteKTS,    CheckBox_Internet,  GSM_Modem,        IpAdrrServ_1,
             IpAdrrServ_2,    IpAdrrGsm,          LabelInterface1,  LabelInterface2,
             LabelInterface3, EditPortGSM,        IpPortApply,      NastrPrib,
             SpeedButton9,    SetKarta_11,        SetKarta_22}) {
        control->setEnabled(on);
    }
    // The repeat boxes need both editing and repeats on, the same rule CheckPOVTORTLGClick
    // applies.
    const bool repeats = on && CheckPOVTORTLG->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{BoxNPovtor, LabelNPovtor, BoxTimePovtor,
                                                            LabelTimePovtor}) {
        control->setEnabled(repeats);
    }
    CheckAvarAltair->setEnabled(on && CheckBox_Internet->isChecked());

    // The handlers run again so that menu items, card fields and gateway fields match the current
    // check boxes. CheckBoxMetricClick also writes MetricActive.
    CheckDopFuncClick();
    SetKarta_11Click();
    SetKarta_22Click();
    GSM_ModemClick();
    CheckBoxMetricClick();
}

void TForm1::VklRedParamClick() {
    UpravlKnopkNastr();
    // Ending editing saves the file first and then rebinds the cards, reporting errors in message
    // boxes rather than in the log.
    if (!VklRedParam->isChecked()) {
        WriteIni();
        ApplyNetSettings();
    }
}

void TForm1::TabSheet2Exit() {
    VklRedParam->setChecked(false);
    CheckBoxEditingSurgard->setChecked(false);
}

void TForm1::ComboBoxNaruchUOExit() {
    link_->options.NaruchUOPeriod = NaruchUOPeriodFromIndex(Index(ComboBoxNaruchUO));
}

void TForm1::BoxNPovtorExit() {
    link_->options.RepeatCount = RepeatCountFromIndex(Index(BoxNPovtor));
}

void TForm1::BoxTimePovtorExit() {
    link_->options.RepeatPeriod = RepeatPeriodFromIndex(Index(BoxTimePovtor));
}

void TForm1::NastrPribClick() {
    if (NastrPrib->isChecked()) {
        // Turning the switch on keeps the current card-1 port and address in TmpStrPort/TmpStrIp
        // and puts in the factory pair. Turning it off puts the kept pair back. Because WriteIni
        // stores the kept pair, it survives a restart.
        inform(this, QString::fromUtf8(AppCaption),
               QStringLiteral("Внимание - IPсерв.-10.0.4.101;Port=5000!Для настройки прибора с "
                              "наж.кнопкой."));
        TmpStrPort = Text(EditPortServ1);
        TmpStrIp = Text(IpAdrrServ_1);
        SetFirstItem(IpAdrrServ_1, "10.0.4.101");
        EditPortServ1->setText(QStringLiteral("5000"));
    } else {
        SetFirstItem(IpAdrrServ_1, TmpStrIp);
        EditPortServ1->setText(Q(TmpStrPort));
    }
}

void TForm1::SpeedButton9Click() {
    WriteIni();
    // The warning panel shows only while events are banned after an alarm, which is flag value 1.
    PanelWarning->setVisible(link_->options.BanEventsAfterAvaria.load() == 1);
}

void TForm1::CheckPOVTORTLGClick() {
    const bool on = CheckPOVTORTLG->isChecked();
    // Switching off forgets the pending requests, so switching on again never resends old ones.
    SetRepeatRequests(link_->options, link_->table, on);
    // Even with repeats on, the repeat boxes stay disabled outside editing.
    const bool enable = on && VklRedParam->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{BoxNPovtor, LabelNPovtor, BoxTimePovtor,
                                                            LabelTimePovtor}) {
        control->setEnabled(enable);
    }
}

void TForm1::CheckBoxBalanseGsmClick() {
    link_->options.BalanceGsmOff = CheckBoxBalanseGsm->isChecked() ? 1 : 0;
}

void TForm1::CheckSostAvarClick() {
    link_->options.BanEventsAfterAvaria = CheckSostAvar->isChecked() ? 1 : 0;
}

void TForm1::CheckMoteKTSClick() {
    link_->options.MultiKTS = CheckMoteKTS->isChecked() ? 1 : 0;
}

void TForm1::CheckBox_InternetClick() {
    // Only once the check thread exists, that is once the server has started.
    if (!started_) return;
    if (CheckBox_Internet->isChecked()) {
        if (CheckInetThread) CheckInetThread->SignalStart();
        CheckAvarAltair->setEnabled(true);
    } else {
        // Switching the check off also clears the alarm block, so BlockAlarmsNoInternet cannot
        // stay 1 without the internet check.
        if (CheckInetThread) CheckInetThread->SignalStop();
        CheckAvarAltair->setEnabled(false);
        CheckAvarAltair->setChecked(false);
        link_->options.BlockAlarmsNoInternet = 0;
    }
}

void TForm1::CheckAvarAltairClick() {
    // The block is 1 only while both boxes are checked.
    link_->options.BlockAlarmsNoInternet =
        CheckAvarAltair->isChecked() && CheckBox_Internet->isChecked() ? 1 : 0;
}

void TForm1::CheckBoxIgnoryPodmClick() {
    link_->options.AutoAllowSubstitution = CheckBoxIgnoryPodm->isChecked() ? 1 : 0;
}

void TForm1::CheckDopFuncClick() {
    const bool on = CheckDopFunc->isChecked();
    // The extra-function menu items are shown or hidden as one group.
    for (QAction* item : {LANGSM1, SIM11, SIM21, SIM12, SIM22, N4, N6}) item->setVisible(on);
}

void TForm1::ButtonSaveSurGardClick() {
    // The button only ends Sur-Gard editing by clearing its switch.
    CheckBoxEditingSurgard->setChecked(false);
}

void TForm1::CheckBoxEditingSurgardClick() {
    const bool editing = CheckBoxEditingSurgard->isChecked();
    SurGardEnableControls(editing);
    // Leaving editing restarts Sur-Gard so it picks up the edited values.
    if (!editing) SurGardRestart();
}

void TForm1::SurGardEnableControls(bool enable) {
    for (QWidget* control :
         std::initializer_list<QWidget*>{ButtonSaveSurGard, SurGard_Com_En, SurGard_Tcp_En}) {
        control->setEnabled(enable);
    }
    const bool wanted = SurGardEn->isChecked();
    const bool com = SurGard_Com_En->isChecked();
    // The fields open only while editing and Sur-Gard is on. For example, with editing on,
    // Sur-Gard on and COM chosen, the COM group opens and the TCP group stays closed.
    const bool open = enable && wanted;
    for (QWidget* edit : std::initializer_list<QWidget*>{SurGard_channel_Edit, SurGard_line_Edit,
                                                         SurGard_timeout_Edit}) {
        edit->setEnabled(open);
    }
    GroupBoxTCP->setEnabled(open && !com);
    GroupBoxCOM->setEnabled(open && com);
    // The inner controls copy their group's state, so a closed group cannot leave a field
    // editable.
    ComboBoxSurGard_IP->setEnabled(GroupBoxTCP->isEnabled());
    SurGard_Port_TCP->setEnabled(GroupBoxTCP->isEnabled());
    SurGard_COM_PortName->setEnabled(GroupBoxCOM->isEnabled());
    SurGard_COM_BaudRate->setEnabled(GroupBoxCOM->isEnabled());
}

}  // namespace kv::console
