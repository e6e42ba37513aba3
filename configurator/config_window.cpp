// The configuration window's life: creation with its place from the settings file and its radio
// tabs, the opening for the selected panel, each showing, the close, the session's hooks into the
// controls, and the waits of whoever must not go on while a transfer, a radio exchange or the
// silence question runs.

#include "configurator/config_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <utility>

#include "configurator/config_codes.h"
#include "configurator/config_radio_tabs.h"
#include "core/device_record.h"
#include "core/panel_link.h"
#include "platform/ini_file.h"
#include "service/remote_service_window.h"
#include "service/window_place.h"

namespace kv::configurator {

TFormConfig::TFormConfig(FormConfigSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window),
      setup_(std::move(setup)),
      session_(image_, *this, SendToSelectedSlot(setup_.link), setup_.link.service) {
    setObjectName(QStringLiteral("FormConfig"));
    session_.HoldRadioWork = [this] {
        return asking_ || dialogsOpen_ > 0 ||
               (setup_.otherExchangeRunning && setup_.otherExchangeRunning());
    };
    // A radio read or write waits with the window's events going on: out of the tick, so that
    // the tick goes on too.
    session_.PostRadioWork = [this](std::function<void()> work) {
        QMetaObject::invokeMethod(
            this,
            [this, work = std::move(work)] {
                work();
                RunWhenIdle();
            },
            Qt::QueuedConnection);
    };
    BuildWindow();
    ConnectEditors();
    ConnectGrids();
    FormCreate();
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    // Always running, as the window is made: the session's silence and resends count on it.
    Timer1->start();
}

TFormConfig::~TFormConfig() {
    // The tabs and their dialogs reach the session and this window: they go while both exist,
    // and the pages removed later tell them nothing.
    disconnect(PageControl1, nullptr, this, nullptr);
    session_.SetRadio(nullptr);
    radioTabs_.reset();
}

void TFormConfig::Report(const QString& text) {
    if (setup_.report) setup_.report(text);
}

void TFormConfig::FormCreate() {
    MakeRadioTabs();
    platform::IniFile ini;
    std::string error;
    if (!ini.Load(setup_.iniFile, error)) {
        Report(QStringLiteral("Конфигурация: ") + QString::fromStdString(error));
    }
    service::RestoreWindowPlace(*this, ini, ConfigSection,
                                {.Left = 27, .Top = 104, .Width = FormConfigWidth, .Height = 800},
                                setup_.placeReachable, true);
    LabelGrids();
    LayOutForTypeFC();
    session_.Halt = 0;
    PageControl1->setVisible(false);
}

// The radio tabs take the extension boxes (their editors connected already), report their
// exchange into the remote-service window's message list, and share the session's flags.
void TFormConfig::MakeRadioTabs() {
    if (radioTabs_) return;
    radioTabs_ = std::make_unique<ConfigRadioTabs>(ConfigRadioTabsSetup{
        .PageControl1 = PageControl1,
        .session = session_,
        .view = *this,
        .context = setup_.frmMain.Context(),
        .CheckBRHSen = CheckBRHSen,
        .CheckAdrRielt = CheckAdrRielt,
        .CheckAstraEn = CheckAstraEn,
        .progressMax = [this] { return ProgressBar1->maximum(); },
        .ask = setup_.ask,
        .inform = setup_.inform,
    });
    session_.SetRadio(radioTabs_.get());
    PopupMenuDelRieltIzv = radioTabs_->PopupMenuDelRieltIzv;
    MenuItem1 = radioTabs_->MenuItem1;
    N6 = radioTabs_->N6;
    Timer3 = radioTabs_->Timer3;
    connect(PageControl1, &QTabWidget::currentChanged, this,
            [this] { radioTabs_->PageControl1Change(); });
}

bool TFormConfig::Open() {
    if (session_.FormConfigOpen != 0) return false;
    QString number;
    {
        const std::uint16_t slot = setup_.link.service.SelectedSlot.load();
        TableAccess table = setup_.link.table.Access();
        if (!table.Contains(slot) || table[slot].C_Used == 0) return false;
        number = QString::fromStdString(NumberText(table[slot]));
    }
    if (isVisible()) {
        FormShow();  // shown already: a new showing all the same
    } else {
        show();
    }
    raise();
    activateWindow();
    session_.Open();
    LabelTmp->setText(QStringLiteral("<Пульт. номер - %1>").arg(number));
    RunWhenIdle();
    return true;
}

void TFormConfig::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window system's restore is not a new showing.
    if (!event->spontaneous()) FormShow();
}

// Every showing starts without a panel's heading or image pages; reading may start at once.
void TFormConfig::FormShow() {
    PageControl1->setVisible(false);
    Label6->clear();
    ButtonWrite->setEnabled(false);
    ProgressBar1->setValue(0);
    LabelBagRielta->clear();
    ButtonRead->setEnabled(true);
    // Empty grids, no extension in use and no state cycle until the next read.
    radioTabs_->FormShow();
}

void TFormConfig::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TFormConfig::FormClose() {
    // A question still open is answered "no": a shutdown must not wait for somebody to click.
    // The radio dialogs close too, which abandons their operation (OperationPending 0).
    for (QDialog* dialog : findChildren<QDialog*>()) {
        if (dialog->isVisible()) dialog->reject();
    }
    if (session_.FormConfigOpen == 0) return;
    // A closed window starts no radio work: what came due stays undone, and a radio read or
    // write waiting for the extension ends at its next look at AbortFlag, as the remote-service
    // routines do on their window's close.
    ConfigRadioFlags& flags = session_.radioFlags;
    flags.RieltaReadRequest = flags.RieltaWriteRequest = 0;
    flags.AstraReadRequest = flags.AstraWriteRequest = 0;
    if (radioTabs_->Busy()) setup_.link.service.AbortFlag.store(1);
    session_.FormClose();
    WriteIni();
    setup_.frmMain.SetProgress1(0);
    setup_.frmMain.EnableActionButtons();
    RunWhenIdle();
}

void TFormConfig::WriteIni() {
    // The other windows' sections are kept; a file that exists but cannot be read is left alone
    // rather than replaced by this section only.
    platform::IniFile ini;
    std::string error;
    if (ini.Load(setup_.iniFile, error)) {
        service::StoreWindowPlace(ini, ConfigSection, *this);
        if (ini.Save(setup_.iniFile, error)) return;
    }
    Report(QStringLiteral("Ош. записи настроек: ") + QString::fromStdString(error));
}

void TFormConfig::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (width() != FormConfigWidth) resize(FormConfigWidth, height());
}

void TFormConfig::WMCopyData(const CopyDataFrame& frame) {
    session_.WMCopyData(frame);
    RunWhenIdle();
}

void TFormConfig::Timer1Timer() {
    session_.Timer1Timer();
    RunWhenIdle();
}

bool TFormConfig::Busy() const {
    return asking_ || radioTabs_->Busy() || session_.RadioWorkQueued() ||
           (session_.FormConfigOpen != 0 && session_.TxFrame[CfgAtLength] != 0);
}

void TFormConfig::WhenIdle(std::function<void()> then) {
    if (!then) return;
    if (!Busy()) {
        then();
        return;
    }
    whenIdle_.push_back(std::move(then));
}

// Called once the session has returned from whatever it did, never from inside it: what waited
// may stop the link the session sends on.
void TFormConfig::RunWhenIdle() {
    if (Busy() || whenIdle_.empty()) return;
    std::vector<std::function<void()>> waiting;
    waiting.swap(whenIdle_);
    for (const std::function<void()>& then : waiting) then();
}

// ConfigSessionView.

namespace {

QWidget* ControlOf(const TFormConfig& w, ConfigControl control) {
    switch (control) {
        case ConfigControl::ButtonRead:
            return w.ButtonRead;
        case ConfigControl::ButtonWrite:
            return w.ButtonWrite;
        case ConfigControl::ButtonKey:
            return w.ButtonKey;
        case ConfigControl::ButtonWriteKey:
            return w.ButtonWriteKey;
        case ConfigControl::ButtonStopKey:
            return w.ButtonStopKey;
        case ConfigControl::PanelSetKey:
            return w.PanelSetKey;
        case ConfigControl::PanelKey:
            return w.PanelKey;
        case ConfigControl::PageControl1:
            return w.PageControl1;
        case ConfigControl::Label41:
            return w.Label41;
        case ConfigControl::Label42:
            return w.Label42;
        case ConfigControl::CheckBRHSen:
            return w.CheckBRHSen;
        case ConfigControl::CheckAstraEn:
            return w.CheckAstraEn;
    }
    return w.ButtonRead;
}

QLabel* LabelOf(const TFormConfig& w, ConfigLabel label) {
    switch (label) {
        case ConfigLabel::Label6:
            return w.Label6;
        case ConfigLabel::LabelTmp:
            return w.LabelTmp;
        case ConfigLabel::LabelBagRielta:
            break;
    }
    return w.LabelBagRielta;
}

}  // namespace

void TFormConfig::SetEnabled(ConfigControl control, bool enabled) {
    ControlOf(*this, control)->setEnabled(enabled);
}

bool TFormConfig::IsEnabled(ConfigControl control) const {
    return ControlOf(*this, control)->isEnabled();
}

void TFormConfig::SetVisible(ConfigControl control, bool visible) {
    ControlOf(*this, control)->setVisible(visible);
}

bool TFormConfig::IsChecked(ConfigControl control) const {
    const auto* box = qobject_cast<const QCheckBox*>(ControlOf(*this, control));
    return box != nullptr && box->isChecked();
}

std::string TFormConfig::Caption(ConfigLabel label) const {
    return LabelOf(*this, label)->text().toStdString();
}

void TFormConfig::SetCaption(ConfigLabel label, const std::string& text) {
    LabelOf(*this, label)->setText(QString::fromStdString(text));
}

void TFormConfig::SetProgressMax(int maximum) {
    ProgressBar1->setMaximum(maximum);
}

void TFormConfig::SetProgress(int position) {
    ProgressBar1->setValue(position);
}

void TFormConfig::SetEditKey(const std::string& text) {
    EditKey->setText(QString::fromStdString(text));
}

int TFormConfig::KeyGridRow() const {
    return StringGridKey->currentRow();
}

void TFormConfig::StopStateCycle() {
    radioTabs_->StopStateCycle();
}

bool TFormConfig::AskOkCancel(const std::string& caption, const std::string& text) {
    const QString title = QString::fromStdString(caption);
    const QString question = QString::fromStdString(text);
    asking_ = true;
    const bool ok = setup_.ask ? setup_.ask(title, question)
                               : QMessageBox::question(this, title, question,
                                                       QMessageBox::Ok | QMessageBox::Cancel) ==
                                     QMessageBox::Ok;
    asking_ = false;
    // Nothing is resent behind a window closed while it asked.
    return ok && session_.FormConfigOpen != 0;
}

}  // namespace kv::configurator
