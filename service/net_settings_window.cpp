// The network-settings window's life: creation with its place and the last assigned MAC from the
// settings file, each showing, the close, the buttons and menu that start the sequences, and the
// controls handed to the sequences as plain values.

#include "service/net_settings_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <algorithm>
#include <string>
#include <utility>

#include "core/panel_link.h"
#include "platform/ini_file.h"
#include "service/remote_service_window.h"
#include "service/window_place.h"

namespace kv::service {

namespace {

// The settings-file key for one octet of the last assigned MAC; octet 2 gives "OldMacAddr_2".
std::string OldMacKey(std::size_t octet) {
    return "OldMacAddr_" + std::to_string(octet);
}

QString Text(const QLineEdit* edit) {
    return edit->text();
}

std::string Utf8(const QLineEdit* edit) {
    return Text(edit).toStdString();
}

void Show(QLineEdit* edit, const std::string& text) {
    SetFieldText(edit, QString::fromStdString(text));
}

// The file dialogs of the "Файл" menu: "*.dat" in the settings folder.
std::optional<std::filesystem::path> FileDialog(QWidget* parent, bool save,
                                                const std::filesystem::path& folder,
                                                const std::string& proposedName) {
    // Cancelling, or accepting with no file selected, yields nothing. Only the save dialog
    // proposes a name, and Qt's default suffix adds ".dat" to a typed name that has no suffix.
    QFileDialog dialog(parent);
    dialog.setObjectName(save ? QStringLiteral("SaveDialog1") : QStringLiteral("OpenDialog1"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("*.dat"));
    dialog.setDefaultSuffix(QStringLiteral("dat"));
    dialog.setDirectory(QString::fromStdString(folder.string()));
    if (save) dialog.selectFile(QString::fromStdString(proposedName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().first().toStdString());
}

}  // namespace

// Scope guard for one exchange. It sets busy_ while it lives. On destruction it clears busy_ and
// then runs every callback that WhenIdle queued meanwhile. The queue is swapped out first, so the
// member vector is empty and not iterated while callbacks run. Copying is deleted so that only one
// guard clears the flag.
class TNetNastr::Exchange {
public:
    explicit Exchange(TNetNastr& window) : window_(window) { window_.busy_ = true; }
    ~Exchange() {
        window_.busy_ = false;
        std::vector<std::function<void()>> waiting;
        waiting.swap(window_.whenIdle_);
        for (const std::function<void()>& then : waiting) then();
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

private:
    TNetNastr& window_;
};

TNetNastr::TNetNastr(NetNastrSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window), setup_(std::move(setup)) {
    setObjectName(QStringLiteral("NetNastr"));
    // The default chooser opens a real Qt dialog; ChooseFileToLoad and ChooseFileToSave go through
    // it.
    ChooseFile = [this](bool save, const std::filesystem::path& folder,
                        const std::string& proposedName) {
        return FileDialog(this, save, folder, proposedName);
    };
    // The controls must exist before the key rules and handlers attach to them. FormCreate comes
    // last because it clears Label22 and fills the help memo.
    BuildWindow();
    InstallKeyRules();
    ConnectHandlers();
    FormCreate();
}

TNetNastr::~TNetNastr() = default;

void TNetNastr::ConnectHandlers() {
    // Wraps a member-function pointer in a lambda, so each button's clicked signal calls the
    // handler on this window.
    const auto onClick = [this](QPushButton* button, void (TNetNastr::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    onClick(ButtonReadWEB, &TNetNastr::ButtonReadWEBClick);
    onClick(ButtonWriteWEB, &TNetNastr::ButtonWriteWEBClick);
    onClick(SpeedButton3, &TNetNastr::SpeedButton3Click);
    onClick(SpeedButton1, &TNetNastr::SpeedButton1Click);
    onClick(SpeedButton2, &TNetNastr::SpeedButton2Click);
    onClick(ReadMac, &TNetNastr::ReadMacClick);
    onClick(Tekuchii, &TNetNastr::TekuchiiClick);
    onClick(PlusMAC, &TNetNastr::PlusMACClick);
    onClick(MinusMAC, &TNetNastr::MinusMACClick);
    connect(N2, &QAction::triggered, this, [this] { N2Click(); });
    connect(N3, &QAction::triggered, this, [this] { N3Click(); });
    // toggled fires on setChecked as well as on a click, so ShowNetPages and ShowNtpFields run
    // these rules too.
    connect(CheckBoxEdit, &QCheckBox::toggled, this, [this] { CheckBoxEditClick(); });
    connect(CheckSMSOnly, &QCheckBox::toggled, this, [this] { CheckSMSOnlyClick(); });
    connect(CheckBoxWriteMac, &QCheckBox::toggled, this, [this] { CheckBoxWriteMacClick(); });
    // A box's rule runs on every change of its state, a click's or a record's.
    for (QCheckBox* box :
         {CheckBox1, CheckEnServ1, CheckEnServ2, CheckEnServ3, CheckEnServ4, CheckBox6, CheckBox7,
          CheckEnGsmGprs2, CheckEnIpn2, CheckBox5, CheckBox8}) {
        connect(box, &QCheckBox::toggled, this, [this] { ApplyEnabling(); });
    }
    // Qt's clicked fires only on a user action, not on setChecked, so ShowNetPages setting PCN_2
    // does not run ApplyEnabling through this connection.
    connect(PCN_2, &QCheckBox::clicked, this, [this] { ApplyEnabling(); });
}

// With no Zavod callback the window behaves as the plain edition: no MAC write box and no saved
// MAC.
bool TNetNastr::Maker() const {
    return setup_.Zavod && setup_.Zavod();
}

// Without a report callback the line is dropped.
void TNetNastr::Report(const QString& text) {
    if (setup_.report) setup_.report(text);
}

// The place, and the MAC last assigned in the maker edition.
void TNetNastr::FormCreate() {
    platform::IniFile ini;
    std::string error;
    // A settings file that cannot be read is only reported. The window still opens at the default
    // place, and the MAC octets read as 0.
    if (!ini.Load(setup_.iniFile, error)) {
        Report(QStringLiteral("Сетевые настройки: ") + QString::fromStdString(error));
    }
    RestoreWindowPlace(*this, ini, NetSettingsSection,
                       {.Left = 27, .Top = 104, .Width = 599, .Height = 663},
                       setup_.placeReachable);
    for (std::size_t octet = 0; octet < OldMacAddr.size(); ++octet) {
        const int value = ini.ReadInteger(NetSettingsSection, OldMacKey(octet), 0);
        // A damaged value is no octet: the factory sequence starts again from 0 there.
        OldMacAddr[octet] = static_cast<std::uint8_t>(value >= 0 && value <= 0xFF ? value : 0);
    }
    NetNastrOpen = 1;
    Label22->clear();
    FillHelpMemo();
}

void TNetNastr::Open() {
    // show() on a visible window sends no new show event, so FormShow is called directly to reset
    // the window as on a first showing.
    if (isVisible()) {
        // Shown already: a new showing all the same.
        FormShow();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void TNetNastr::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window system's restore is not a new showing.
    if (!event->spontaneous()) FormShow();
}

void TNetNastr::FormShow() {
    NetNastrOpen = 1;
    // The settings pages stay hidden until a good read (ShowAfterGoodRead) or a file load
    // (ShowPagesAfterLoad) shows them again.
    panel->setVisible(false);
    Label22->clear();
    CheckBoxEdit->setChecked(false);
    SetEditing(false);
    CheckBoxWriteMac->setChecked(false);
    // The MAC write box is offered only in the maker edition and always starts unchecked, so a
    // write sends the MAC only after an explicit check.
    CheckBoxWriteMac->setVisible(Maker());
    // SMS support is unknown again until a read sets it.
    state_.SmsSupported = 0;
    SetFieldText(Edit12, QString::fromUtf8(DefaultNtpServer));
}

void TNetNastr::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TNetNastr::FormClose() {
    // A wait in progress ends; the sequence stops at its next look at the flag. A question or
    // file dialog still open is answered "no": a shutdown must not wait for somebody to click.
    if (busy_) setup_.frmMain.Link().service.AbortFlag.store(1);
    // A rejected question returns No, and ConfirmAutonomousWrite also checks NetNastrOpen, which
    // is cleared a few lines below.
    for (QDialog* dialog : findChildren<QDialog*>()) {
        if (dialog->isVisible()) dialog->reject();
    }
    WriteIni();
    NetNastrOpen = 0;
    // The remote-service window's progress bar is zeroed and its action buttons re-enabled,
    // whatever the sequence left them at.
    setup_.frmMain.SetProgress1(0);
    setup_.frmMain.EnableActionButtons();
    CheckBoxWriteMac->setChecked(false);
    CheckBoxWriteMac->setVisible(false);
}

void TNetNastr::WriteIni() {
    // The other windows' sections are kept; a file that exists but cannot be read is left alone
    // rather than replaced by this section only.
    platform::IniFile ini;
    std::string error;
    // A failed load skips the save and falls through to the report line with the load's error. A
    // failed save reports the save's error.
    if (ini.Load(setup_.iniFile, error)) {
        StoreWindowPlace(ini, NetSettingsSection, *this);
        // Only a MAC assigned during this run moves the factory sequence on; else the keys keep
        // the last one assigned (six zeros would start the sequence again).
        if (Maker() && workMacSet_) {
            // The working MAC becomes the new base, so the next run's sequence goes on from the
            // last MAC assigned.
            OldMacAddr = WorkMac;
            for (std::size_t octet = 0; octet < OldMacAddr.size(); ++octet) {
                ini.WriteInteger(NetSettingsSection, OldMacKey(octet), OldMacAddr[octet]);
            }
        }
        if (ini.Save(setup_.iniFile, error)) return;
    }
    Report(QStringLiteral("Ош. записи настроек: ") + QString::fromStdString(error));
}

void TNetNastr::WhenIdle(std::function<void()> then) {
    // An empty callback is ignored. When idle the callback runs at once; otherwise Exchange's
    // destructor runs it when the exchange ends.
    if (!then) return;
    if (!busy_) {
        then();
        return;
    }
    whenIdle_.push_back(std::move(then));
}

// The hand-off serves one exchange at a time: none starts while this window's or another
// servicing window's runs.
bool TNetNastr::MayExchange() const {
    // Without a serviceBusy callback, only this window's own busy_ flag can block.
    return !busy_ && !(setup_.serviceBusy && setup_.serviceBusy());
}

void TNetNastr::ButtonReadWEBClick() {
    if (!MayExchange()) return;
    // busy_ stays set until ReadNetSettings returns, so a click handled during its waits is
    // refused by MayExchange instead of starting a second exchange.
    const Exchange running(*this);
    ReadNetSettings(setup_.frmMain.Context(), *this, state_);
}

void TNetNastr::ButtonWriteWEBClick() {
    if (!MayExchange()) return;
    const Exchange running(*this);
    WriteNetSettings(setup_.frmMain.Context(), *this, state_);
}

void TNetNastr::SpeedButton3Click() {
    if (!MayExchange()) return;
    const Exchange running(*this);
    // Reset runs under the same guard as read and write, so it cannot overlap them.
    ResetPanel(setup_.frmMain.Context());
}

// The files change the record a running exchange works on, and their dialogs would hold any
// servicing window's wait: not while one runs.
void TNetNastr::N2Click() {
    if (!MayExchange()) return;
    const Exchange running(*this);
    LoadAppConfigFile(setup_.exeDir, *this, setup_.frmMain, state_);
}

void TNetNastr::N3Click() {
    if (!MayExchange()) return;
    const Exchange running(*this);
    SaveAppConfigFile(setup_.exeDir, *this, setup_.frmMain, state_);
}

void TNetNastr::SpeedButton1Click() {
    // Copies Edit15 into the NTP server field Edit12.
    SetFieldText(Edit12, Edit15->text());
}

void TNetNastr::SpeedButton2Click() {
    // Toggles the help memo's visibility.
    Memo1->setVisible(!Memo1->isVisible());
}

NetPagesValues TNetNastr::ReadNetPages() const {
    // Texts are taken as UTF-8 std::strings; the conversions to records handle the code page.
    NetPagesValues v;
    v.Edit1 = Utf8(Edit1);
    v.Edit2 = Utf8(Edit2);
    v.Edit3 = Utf8(Edit3);
    v.Edit4 = Utf8(Edit4);
    v.Edit5 = Utf8(Edit5);
    v.Edit6 = Utf8(Edit6);
    v.Edit7 = Utf8(Edit7);
    v.Edit8 = Utf8(Edit8);
    v.Edit9 = Utf8(Edit9);
    v.Edit10 = Utf8(Edit10);
    v.Edit11 = Utf8(Edit11);
    v.Edit14 = Utf8(Edit14);
    v.Edit21 = Utf8(Edit21);
    v.Edit22 = Utf8(Edit22);
    v.IpServ2 = Utf8(IpServ2);
    v.PortServ2 = Utf8(PortServ2);
    v.Ipn2 = Utf8(Ipn2);
    v.edtHost = Utf8(edtHost);
    v.CheckBox1 = CheckBox1->isChecked();
    v.CheckBox2 = CheckBox2->isChecked();
    v.CheckEnServ1 = CheckEnServ1->isChecked();
    v.CheckBox3 = CheckBox3->isChecked();
    v.CheckBox6 = CheckBox6->isChecked();
    v.CheckBox7 = CheckBox7->isChecked();
    v.CheckEnServ2 = CheckEnServ2->isChecked();
    v.CheckEnGsmGprs2 = CheckEnGsmGprs2->isChecked();
    v.CheckEnIpn2 = CheckEnIpn2->isChecked();
    v.CheckEnServ3 = CheckEnServ3->isChecked();
    v.PCN_2 = PCN_2->isChecked();
    v.CheckEnServ4 = CheckEnServ4->isChecked();
    v.CheckBoxPriorSIM1 = CheckBoxPriorSIM1->isChecked();
    v.CheckBoxBalMon = CheckBoxBalMon->isChecked();
    return v;
}

void TNetNastr::ShowNetPages(const NetPagesValues& v) {
    Show(Edit1, v.Edit1);
    Show(Edit2, v.Edit2);
    Show(Edit3, v.Edit3);
    Show(Edit4, v.Edit4);
    Show(Edit5, v.Edit5);
    Show(Edit6, v.Edit6);
    Show(Edit7, v.Edit7);
    Show(Edit8, v.Edit8);
    Show(Edit9, v.Edit9);
    Show(Edit10, v.Edit10);
    Show(Edit11, v.Edit11);
    Show(Edit14, v.Edit14);
    Show(Edit21, v.Edit21);
    Show(Edit22, v.Edit22);
    Show(IpServ2, v.IpServ2);
    Show(PortServ2, v.PortServ2);
    Show(Ipn2, v.Ipn2);
    Show(edtHost, v.edtHost);
    CheckBox1->setChecked(v.CheckBox1);
    CheckBox2->setChecked(v.CheckBox2);
    CheckEnServ1->setChecked(v.CheckEnServ1);
    CheckBox3->setChecked(v.CheckBox3);
    CheckBox6->setChecked(v.CheckBox6);
    CheckBox7->setChecked(v.CheckBox7);
    CheckEnServ2->setChecked(v.CheckEnServ2);
    CheckEnGsmGprs2->setChecked(v.CheckEnGsmGprs2);
    CheckEnIpn2->setChecked(v.CheckEnIpn2);
    CheckEnServ3->setChecked(v.CheckEnServ3);
    PCN_2->setChecked(v.PCN_2);
    CheckEnServ4->setChecked(v.CheckEnServ4);
    CheckBoxPriorSIM1->setChecked(v.CheckBoxPriorSIM1);
    CheckBoxBalMon->setChecked(v.CheckBoxBalMon);
}

SmsPageValues TNetNastr::ReadSmsPage() const {
    SmsPageValues v;
    v.CheckSMSzvukPriem = CheckSMSzvukPriem->isChecked();
    v.CheckSMSTimePriem = CheckSMSTimePriem->isChecked();
    v.CheckSMSOnly = CheckSMSOnly->isChecked();
    v.CheckPrznVzSn = CheckPrznVzSn->isChecked();
    v.CheckSMS_TrPrd_1 = CheckSMS_TrPrd_1->isChecked();
    v.CheckSMS_VzSnPrd_1 = CheckSMS_VzSnPrd_1->isChecked();
    v.CheckSMS_ProchPrd_1 = CheckSMS_ProchPrd_1->isChecked();
    v.CheckSMS_TrPrd_2 = CheckSMS_TrPrd_2->isChecked();
    v.CheckSMS_VzSnPrd_2 = CheckSMS_VzSnPrd_2->isChecked();
    v.CheckSMS_ProchPrd_2 = CheckSMS_ProchPrd_2->isChecked();
    v.CheckSMS_TrPrd_3 = CheckSMS_TrPrd_3->isChecked();
    v.CheckSMS_VzSnPrd_3 = CheckSMS_VzSnPrd_3->isChecked();
    v.CheckSMS_ProchPrd_3 = CheckSMS_ProchPrd_3->isChecked();
    v.EditSMSN_1 = Utf8(EditSMSN_1);
    v.EditSMSN_2 = Utf8(EditSMSN_2);
    v.EditSMSN_3 = Utf8(EditSMSN_3);
    return v;
}

void TNetNastr::ShowSmsPage(const SmsPageValues& v) {
    CheckSMSzvukPriem->setChecked(v.CheckSMSzvukPriem);
    CheckSMSTimePriem->setChecked(v.CheckSMSTimePriem);
    // ShowNtpControls runs right after CheckSMSOnly is set, before the remaining boxes and
    // numbers, as the view contract requires.
    CheckSMSOnly->setChecked(v.CheckSMSOnly);
    ShowNtpControls();
    CheckPrznVzSn->setChecked(v.CheckPrznVzSn);
    CheckSMS_TrPrd_1->setChecked(v.CheckSMS_TrPrd_1);
    CheckSMS_VzSnPrd_1->setChecked(v.CheckSMS_VzSnPrd_1);
    CheckSMS_ProchPrd_1->setChecked(v.CheckSMS_ProchPrd_1);
    CheckSMS_TrPrd_2->setChecked(v.CheckSMS_TrPrd_2);
    CheckSMS_VzSnPrd_2->setChecked(v.CheckSMS_VzSnPrd_2);
    CheckSMS_ProchPrd_2->setChecked(v.CheckSMS_ProchPrd_2);
    CheckSMS_TrPrd_3->setChecked(v.CheckSMS_TrPrd_3);
    CheckSMS_VzSnPrd_3->setChecked(v.CheckSMS_VzSnPrd_3);
    CheckSMS_ProchPrd_3->setChecked(v.CheckSMS_ProchPrd_3);
    Show(EditSMSN_1, v.EditSMSN_1);
    Show(EditSMSN_2, v.EditSMSN_2);
    Show(EditSMSN_3, v.EditSMSN_3);
}

NtpValues TNetNastr::ReadNtpFields() const {
    NtpValues v;
    v.Edit12 = Utf8(Edit12);
    v.Edit13 = Utf8(Edit13);
    v.CheckBox5 = CheckBox5->isChecked();
    v.CheckBox8 = CheckBox8->isChecked();
    v.Edit17 = Utf8(Edit17);
    v.Edit18 = Utf8(Edit18);
    return v;
}

void TNetNastr::ShowNtpFields(const NtpValues& v) {
    Show(Edit12, v.Edit12);
    Show(Edit13, v.Edit13);
    CheckBox5->setChecked(v.CheckBox5);
    CheckBox8->setChecked(v.CheckBox8);
    Show(Edit17, v.Edit17);
    Show(Edit18, v.Edit18);
}

QLabel* TNetNastr::StatusLabel(NetStatus label) const {
    // Label22 is also returned for any value not listed, so no status text is lost.
    switch (label) {
        case NetStatus::Label43:
            return Label43;
        case NetStatus::Label44:
            return Label44;
        case NetStatus::Label22:
            break;
    }
    return Label22;
}

void TNetNastr::SetStatus(NetStatus label, const std::string& text, int colour) {
    QLabel* status = StatusLabel(label);
    status->setText(QString::fromStdString(text));
    // The colour as a number: red in the low byte, then green, then blue.
    QPalette palette = status->palette();
    palette.setColor(QPalette::WindowText,
                     QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
    status->setPalette(palette);
}

std::string TNetNastr::StatusText(NetStatus label) const {
    return StatusLabel(label)->text().toStdString();
}

void TNetNastr::ShowAfterGoodRead() {
    panel->setVisible(true);
    // Editing follows CheckBoxEdit's state, which FormShow unchecked. Edit14, the SIM 1 APN, is
    // disabled after every good read.
    SetEditing(CheckBoxEdit->isChecked());
    CheckBoxEdit->setEnabled(true);
    Edit14->setEnabled(false);
}

void TNetNastr::ShowPagesAfterLoad() {
    panel->setVisible(true);
}

void TNetNastr::EnableReadButton() {
    ButtonReadWEB->setEnabled(true);
}

bool TNetNastr::ConfirmAutonomousWrite(const std::string& caption, const std::string& text) {
    const QString title = QString::fromStdString(caption);
    const QString question = QString::fromStdString(text);
    // An injected ask callback replaces the message box when it is set.
    const bool yes =
        setup_.ask ? setup_.ask(title, question)
                   : QMessageBox::question(this, title, question,
                                           QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    // Nothing is written behind a window closed while it asked.
    return yes && NetNastrOpen != 0;
}

bool TNetNastr::WriteMacChecked() const {
    return CheckBoxWriteMac->isChecked();
}

void TNetNastr::UncheckWriteMac() {
    CheckBoxWriteMac->setChecked(false);
}

std::optional<std::filesystem::path> TNetNastr::ChooseFileToLoad(
    const std::filesystem::path& folder) {
    // Without a chooser, no file is chosen and the load does nothing with files.
    return ChooseFile ? ChooseFile(false, folder, std::string()) : std::nullopt;
}

std::optional<std::filesystem::path> TNetNastr::ChooseFileToSave(
    const std::filesystem::path& folder, const std::string& proposedName) {
    return ChooseFile ? ChooseFile(true, folder, proposedName) : std::nullopt;
}

void TNetNastr::WarnFileAccess(const std::string& text) {
    const QString message = QString::fromStdString(text);
    // An inform callback, when set, shows the warning instead of the Qt box.
    if (setup_.inform) {
        setup_.inform(windowTitle(), message);
        return;
    }
    QMessageBox::warning(this, windowTitle(), message);
}

}  // namespace kv::service
