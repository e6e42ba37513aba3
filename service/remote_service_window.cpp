// The remote-service window's controls, its openings, its showing and closing, its place in the
// settings file, and the message list and progress bars the service routines report to.

#include "service/remote_service_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <utility>

#include "core/panel_link.h"
#include "platform/ini_file.h"
#include "service/window_place.h"

namespace kv::service {

namespace {

// The file fields' text before any file was chosen.
const char* const NoFileChosen = "c:\\";

// Sets the object name from a Latin-1 string and returns the same pointer, so a widget can be
// created, named and kept in one statement.
template <class T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption) {
    return Named(new QPushButton(caption, parent), name);
}

// The optional text becomes the field's starting value, which the file fields use for
// NoFileChosen.
QLineEdit* NewEdit(QWidget* parent, const char* name, const QString& text = {}) {
    auto* edit = Named(new QLineEdit(text, parent), name);
    // The key rules of the fields would be bypassed by a paste from the menu.
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    return edit;
}

// User over password, the two buttons below; hidden until an action asks.
void LayCredentialPanel(QGroupBox* panel, QLineEdit* user, QLineEdit* password, QPushButton* ok,
                        QPushButton* cancel) {
    // The user and password fields span both columns. OK and cancel share row 2, one per column.
    auto* layout = new QGridLayout(panel);
    layout->addWidget(user, 0, 0, 1, 2);
    layout->addWidget(password, 1, 0, 1, 2);
    layout->addWidget(ok, 2, 0);
    layout->addWidget(cancel, 2, 1);
    panel->setVisible(false);
}

// A negative maximum becomes 0. QProgressBar::setRange resets a bar whose value falls outside the
// new range, so the position is clamped first and set back afterwards. For example, a value of 80
// with a new maximum of 50 ends at 50. A reset bar reports −1, which the clamp turns into 0.
void SetBarMaximum(QProgressBar* bar, int maximum) {
    maximum = std::max(maximum, 0);
    const int position = std::clamp(bar->value(), 0, maximum);
    bar->setRange(0, maximum);
    bar->setValue(position);
}

}  // namespace

// Members are initialised in the order the class declares them. TrivialFTP reads its context from
// the parameter before setup_ takes the parameter by move. context_ reads the link from setup_.
TfrmMain::TfrmMain(RemoteServiceSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window),
      TrivialFTP(setup.link.context, *this),
      setup_(std::move(setup)),
      context_(setup_.link, *this) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Удаленное обслуживание."));
    // The loader of the network chip as these panels have it.
    TrivialFTP.TransferMode = TftpMode::Netascii;
    TrivialFTP.RequestedBlockSize = 2048;
    TrivialFTP.ReceiveTimeout = 8000;
    TrivialFTP.Port = 5000;
    TrivialFTP.Host = std::string(FactoryAddress);
    TrivialFTP.BufferSize = 16392;
    // The lambda dereferences CheckNewZagr only when it is called, and the box is created in
    // BuildWindow on the next line. The callback must not be called before then.
    TrivialFTP.CheckNewZagr = [this] { return CheckNewZagr->isChecked(); };
    // The order matters. ConnectHandlers needs the widgets that BuildWindow creates, and
    // FormCreate writes into the file fields.
    BuildWindow();
    ConnectHandlers();
    FormCreate();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::BuildWindow() {
    // Setting the minimum and maximum to the same value fixes the width. resizeEvent enforces it
    // again.
    setMinimumWidth(RemoteServiceWidth);
    setMaximumWidth(RemoteServiceWidth);

    edtHost = NewEdit(this, "edtHost");
    // The device number is for display only and is filled in by FormShow.
    edtHost->setEnabled(false);
    Label2 = Named(new QLabel(this), "Label2");
    edtLocalFile = NewEdit(this, "edtLocalFile", QString::fromUtf8(NoFileChosen));
    edtLocalFile2 = NewEdit(this, "edtLocalFile2", QString::fromUtf8(NoFileChosen));
    SpeedButton1 = NewButton(this, "SpeedButton1", QStringLiteral("..."));
    SpeedButton2 = NewButton(this, "SpeedButton2", QStringLiteral("..."));

    btnLoad = NewButton(this, "btnLoad", QStringLiteral("&Обновить"));
    btnPassw = NewButton(this, "btnPassw", QStringLiteral("&Сменить пароль"));
    BitBtn4 = NewButton(this, "BitBtn4", QStringLiteral("&Запрос N-версии"));
    ConfigPribor = NewButton(this, "ConfigPribor", QStringLiteral("&Конфиг.прибора"));
    NetNastrButton = NewButton(this, "NetNastrButton", QStringLiteral("&Сетевые настройки"));
    Test = NewButton(this, "Test", QStringLiteral("&Тест"));
    BitBtn1 = NewButton(this, "BitBtn1", QStringLiteral("Очистить"));
    BitBtn9 = NewButton(this, "BitBtn9", QStringLiteral("Прервать"));
    // The Prervat (Interrupt) button starts hidden.
    BitBtn9->setVisible(false);

    Memo1 = Named(new QPlainTextEdit(this), "Memo1");
    Memo1->setReadOnly(true);
    ProgressBar1 = Named(new QProgressBar(this), "ProgressBar1");
    ProgressBar2 = Named(new QProgressBar(this), "ProgressBar2");
    // Both bars start at 0 out of 100 until a routine sets its own maximum.
    for (QProgressBar* bar : {ProgressBar1, ProgressBar2}) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }

    PanelOld = Named(new QGroupBox(QStringLiteral("Введите пароль для доступа"), this), "PanelOld");
    edtOldUser = NewEdit(PanelOld, "edtOldUser");
    edtOldPassword = NewEdit(PanelOld, "edtOldPassword");
    OldOk = NewButton(PanelOld, "OldOk", QStringLiteral("OK"));
    OldCancel = NewButton(PanelOld, "OldCancel", QStringLiteral("Отмена"));
    PanelNew = Named(new QGroupBox(QStringLiteral("Введите новый пароль"), this), "PanelNew");
    edtNewUser = NewEdit(PanelNew, "edtNewUser");
    edtNewPassword = NewEdit(PanelNew, "edtNewPassword");
    NewOk = NewButton(PanelNew, "NewOk", QStringLiteral("OK"));
    NewCancel = NewButton(PanelNew, "NewCancel", QStringLiteral("Отмена"));
    LayCredentialPanel(PanelOld, edtOldUser, edtOldPassword, OldOk, OldCancel);
    LayCredentialPanel(PanelNew, edtNewUser, edtNewPassword, NewOk, NewCancel);
    for (QLineEdit* user : {edtOldUser, edtNewUser}) {
        user->setPlaceholderText(QStringLiteral("Пользователь"));
    }
    for (QLineEdit* password : {edtOldPassword, edtNewPassword}) {
        password->setPlaceholderText(QStringLiteral("Пароль"));
        password->setEchoMode(QLineEdit::Password);
    }
    // Panels keep at most 16 characters of either; the key rule refuses a 17th, this a paste.
    for (QLineEdit* edit : {edtOldUser, edtOldPassword, edtNewUser, edtNewPassword}) {
        edit->setMaxLength(16);
    }

    ViborMicr = Named(new QGroupBox(QStringLiteral("Что будем обновлять?"), this), "ViborMicr");
    RadioButton1 = Named(new QRadioButton(QStringLiteral("Микросхема 2 (Файл 87J60)"), ViborMicr),
                         "RadioButton1");
    RadioButton2 =
        Named(new QRadioButton(QStringLiteral("Микросхема 1 (Файл 4620 или 67k22)"), ViborMicr),
              "RadioButton2");
    RadioButton3 =
        Named(new QRadioButton(QStringLiteral("Сразу две микросхемы"), ViborMicr), "RadioButton3");
    // Microchip 1 is the default choice. The third option stays hidden.
    RadioButton2->setChecked(true);
    RadioButton3->setVisible(false);
    CheckNewZagr =
        Named(new QCheckBox(QStringLiteral("Новый загрузчик"), ViborMicr), "CheckNewZagr");
    // The box is checked and hidden, so the loader's callback reads true from the start.
    CheckNewZagr->setChecked(true);
    CheckNewZagr->setVisible(false);
    BitBtn6 = NewButton(ViborMicr, "BitBtn6", QStringLiteral("OK"));
    BitBtn8 = NewButton(ViborMicr, "BitBtn8", QStringLiteral("Отмена"));
    {
        auto* layout = new QGridLayout(ViborMicr);
        layout->addWidget(RadioButton1, 0, 0, 1, 2);
        layout->addWidget(RadioButton2, 1, 0, 1, 2);
        layout->addWidget(RadioButton3, 2, 0, 1, 2);
        layout->addWidget(CheckNewZagr, 3, 0, 1, 2);
        layout->addWidget(BitBtn6, 4, 0);
        layout->addWidget(BitBtn8, 4, 1);
    }
    ViborMicr->setVisible(false);

    CheckBoxOtl = Named(new QCheckBox(QStringLiteral("Загрузки"), this), "CheckBoxOtl");
    BitBtn3 = NewButton(this, "BitBtn3", QStringLiteral("Нач.загр.87J60(10.0.3.1:5000)"));
    BitBtn7 = NewButton(this, "BitBtn7", QStringLiteral("Нач.загр.4620/67k22"));
    BitBtn2 = NewButton(this, "BitBtn2", QStringLiteral("Read_Ident"));
    BitBtn5 = NewButton(this, "BitBtn5", QStringLiteral("Write_Ident"));
    edit_Ident = NewEdit(this, "edit_Ident");
    edtWriteIdent = NewEdit(this, "edtWriteIdent", QStringLiteral("00000"));
    // Five characters, the same length as the "00000" default.
    for (QLineEdit* ident : {edit_Ident, edtWriteIdent}) ident->setMaxLength(5);
    // The load and ident controls start hidden.
    for (QWidget* hidden : std::initializer_list<QWidget*>{BitBtn3, BitBtn7, BitBtn2, BitBtn5,
                                                           edit_Ident, edtWriteIdent}) {
        hidden->setVisible(false);
    }

    // Device and files on top; the actions on the left; messages, progress and the panels that
    // an action opens on the right.
    auto* top = new QGridLayout;
    // Row 0 holds the device number and the timeout text. Rows 1 and 2 each hold a file field with
    // its "..." button.
    top->addWidget(edtHost, 0, 0);
    top->addWidget(Label2, 0, 1, 1, 2);
    top->addWidget(edtLocalFile, 1, 0, 1, 2);
    top->addWidget(SpeedButton1, 1, 2);
    top->addWidget(edtLocalFile2, 2, 0, 1, 2);
    top->addWidget(SpeedButton2, 2, 2);

    auto* actions = new QVBoxLayout;
    for (QWidget* control : std::initializer_list<QWidget*>{
             btnLoad, btnPassw, BitBtn4, ConfigPribor, NetNastrButton, Test, BitBtn1, BitBtn9,
             CheckBoxOtl, BitBtn3, BitBtn7, BitBtn2, edit_Ident, BitBtn5, edtWriteIdent}) {
        actions->addWidget(control);
    }
    actions->addStretch();

    auto* panels = new QHBoxLayout;
    panels->addWidget(PanelOld);
    panels->addWidget(PanelNew);
    panels->addWidget(ViborMicr);
    auto* right = new QVBoxLayout;
    right->addLayout(panels);
    right->addWidget(Memo1, 1);
    right->addWidget(ProgressBar1);
    right->addWidget(ProgressBar2);

    auto* body = new QHBoxLayout;
    body->addLayout(actions);
    // The right column takes all the spare width. The action column keeps its natural width, with
    // a stretch under the buttons.
    body->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(body, 1);
}

void TfrmMain::ConnectHandlers() {
    // Adapts a member-function pointer to the clicked signal and drops its bool. Because this
    // window is the context object, the connection ends when the window is destroyed.
    const auto onClick = [this](QPushButton* button, void (TfrmMain::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    onClick(btnPassw, &TfrmMain::btnPasswClick);
    onClick(BitBtn4, &TfrmMain::BitBtn4Click);
    onClick(ConfigPribor, &TfrmMain::ConfigPriborClick);
    onClick(NetNastrButton, &TfrmMain::NetNastrButtonClick);
    onClick(btnLoad, &TfrmMain::btnLoadClick);
    onClick(BitBtn6, &TfrmMain::BitBtn6Click);
    onClick(Test, &TfrmMain::TestClick);
    onClick(OldCancel, &TfrmMain::OldCancelClick);
    onClick(BitBtn8, &TfrmMain::BitBtn8Click);
    onClick(NewCancel, &TfrmMain::NewCancelClick);
    onClick(OldOk, &TfrmMain::OldOkClick);
    onClick(NewOk, &TfrmMain::NewOkClick);
    onClick(BitBtn1, &TfrmMain::BitBtn1Click);
    onClick(BitBtn9, &TfrmMain::BitBtn9Click);
    onClick(BitBtn3, &TfrmMain::BitBtn3Click);
    onClick(BitBtn7, &TfrmMain::BitBtn7Click);
    onClick(BitBtn2, &TfrmMain::BitBtn2Click);
    onClick(BitBtn5, &TfrmMain::BitBtn5Click);
    onClick(SpeedButton1, &TfrmMain::SpeedButton1Click);
    onClick(SpeedButton2, &TfrmMain::SpeedButton2Click);
    // toggled fires only when the state actually changes, which includes setChecked calls from
    // code. This is why FormShow also calls CheckBoxOtlClick directly.
    connect(CheckBoxOtl, &QCheckBox::toggled, this, [this] { CheckBoxOtlClick(); });
    for (QLineEdit* edit :
         {edtOldUser, edtOldPassword, edtNewUser, edtNewPassword, edit_Ident, edtWriteIdent}) {
        // Sends the six fields' events through this window's eventFilter, where their key rules
        // are applied.
        edit->installEventFilter(this);
    }
}

// The place and the file fields from the settings file.
void TfrmMain::FormCreate() {
    // A failed load is reported, but opening goes on: the place and the file fields are still
    // restored from this IniFile.
    platform::IniFile ini;
    std::string error;
    if (!ini.Load(setup_.iniFile, error)) {
        Report(QStringLiteral("Удаленное обслуживание: ") + QString::fromStdString(error));
    }
    // The width is the window's own; only the height is taken from the file.
    RestoreWindowPlace(*this, ini, RemoteServiceSection,
                       {.Left = 27, .Top = 104, .Width = RemoteServiceWidth, .Height = 419},
                       setup_.placeReachable, true);
    edtLocalFile->setText(
        QString::fromStdString(ini.ReadString(RemoteServiceSection, "edtLocalFile", NoFileChosen)));
    edtLocalFile2->setText(QString::fromStdString(
        ini.ReadString(RemoteServiceSection, "edtLocalFile2", NoFileChosen)));
}

// Reads the whole file, changes only this section, and saves. The error string holds the reason
// from whichever step failed.
void TfrmMain::WriteIni() {
    // The other windows' sections are kept; a file that exists but cannot be read is left alone
    // rather than replaced by this section only.
    platform::IniFile ini;
    std::string error;
    if (ini.Load(setup_.iniFile, error)) {
        StoreWindowPlace(ini, RemoteServiceSection, *this);
        ini.WriteString(RemoteServiceSection, "edtLocalFile", edtLocalFile->text().toStdString());
        ini.WriteString(RemoteServiceSection, "edtLocalFile2", edtLocalFile2->text().toStdString());
        // Success returns here. Reaching the report means that either the load or the save failed.
        if (ini.Save(setup_.iniFile, error)) return;
    }
    Report(QStringLiteral("Ош. записи настроек: ") + QString::fromStdString(error));
}

void TfrmMain::OpenForService() {
    // The slot is read once. The number is then copied while the table access is held, and the
    // block ends that access as soon as the lookup is done.
    const std::uint16_t slot = setup_.link.service.SelectedSlot.load();
    std::optional<ServedDevice> device;
    {
        TableAccess table = setup_.link.table.Access();
        if (table.Contains(slot) && table[slot].C_Used != 0) {
            const DeviceRecord& record = table[slot];
            // The slot and the three number bytes are both kept so that FormClose can tell whether
            // the slot still holds the same device.
            device = ServedDevice{slot, {record.C_Num[0], record.C_Num[1], record.C_Num[2]}};
        }
    }
    // Assigned even when empty, which clears a device left over from an earlier opening.
    served_ = device;
    Open();
}

// Opening for a boot load has no served device, so closing sends no event to any record.
void TfrmMain::OpenForBootLoad() {
    served_.reset();
    Open();
}

std::optional<std::uint16_t> TfrmMain::ServedSlot() const {
    if (!served_) return std::nullopt;
    return served_->slot;
}

// Clearing closedWhileBusy_ stops a close from an earlier opening from firing the closed callback
// when a routine ends later.
void TfrmMain::Open() {
    opened_ = true;
    closedWhileBusy_ = false;
    // show() on a visible widget sends no show event, so FormShow has to be called directly here.
    if (isVisible()) {
        // Shown already (an opening that never saw this window close): a new showing all the same.
        FormShow();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void TfrmMain::showEvent(QShowEvent* event) {
    // Calling show() from Open produces a non-spontaneous event, and so runs FormShow.
    QWidget::showEvent(event);
    // A window system's restore is not a new showing.
    if (!event->spontaneous()) FormShow();
}

// Prepares each showing. It enables the actions, sets CheckBoxOtl for the edition, shows the
// selected device's number, clears and hides the credential and chip panels, and refreshes the
// timeout text.
void TfrmMain::FormShow() {
    EnableActionButtons();
    // The test window, if one was opened from here, closed with this window.
    Test->setEnabled(true);
    NetNastrButton->setFocus();
    // An empty Zavod callback counts as not the maker edition.
    const bool maker = setup_.Zavod && setup_.Zavod();
    const bool installer = setup_.link.options.InstallerEdition.load() != 0;
    // The box is cleared for any other edition and shown only to the maker edition that is not the
    // installer edition.
    if (!maker || installer) CheckBoxOtl->setChecked(false);
    CheckBoxOtl->setVisible(maker && !installer);
    // Called directly because setChecked(false) on a box that is already clear emits no toggled
    // signal.
    CheckBoxOtlClick();

    QString number;
    {
        const std::uint16_t slot = setup_.link.service.SelectedSlot.load();
        TableAccess table = setup_.link.table.Access();
        // A slot that the table does not contain leaves the number empty.
        if (table.Contains(slot)) number = QString::fromStdString(NumberText(table[slot]));
    }
    edtHost->setText(number);

    for (QLineEdit* edit : {edtOldUser, edtOldPassword, edtNewUser, edtNewPassword}) edit->clear();
    PanelOld->setVisible(false);
    PanelNew->setVisible(false);
    ViborMicr->setVisible(false);
    // The Test button is visible only while the DebugMode option is non-zero.
    Test->setVisible(setup_.link.options.DebugMode.load() != 0);
    TimeAvarOut();
}

void TfrmMain::TimeAvarOut() {
    // Each unit of the period adds 10 seconds on top of 20. A period of 0 shows 20 seconds, and a
    // period of 4 shows 60.
    const int seconds = setup_.link.options.NaruchUOPeriod.load() * 10 + 20;
    Label2->setText(QStringLiteral("Нарушения связи с УО через - %1 сек.").arg(seconds));
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

// Ends an opening and may run more than once. The first call writes the ini file, closes the child
// windows, sends the served device's event, and reports the close or defers it.
void TfrmMain::FormClose() {
    // Ends any wait in progress; the routine returns at its next look at the flag.
    if (opened_ || busy_) setup_.link.service.AbortFlag.store(1);
    // A second call, after opened_ is cleared, stops here, having done no more than raise the
    // abort flag if a routine is still busy.
    if (!opened_) return;
    opened_ = false;
    WriteIni();
    // Passes whether the Test button is disabled.
    if (CloseChildWindows) CloseChildWindows(!Test->isEnabled());
    // The station hears that servicing has ended, for the device the window was opened for,
    // while the table still holds it there.
    if (served_) {
        TableAccess table = setup_.link.table.Access();
        if (table.Contains(served_->slot)) {
            DeviceRecord& record = table[served_->slot];
            // The event goes only to a record that is still in use and still has the number kept
            // at opening. A different device now in the slot is left alone.
            if (record.C_Used != 0 && NumberEquals(record, served_->number.data())) {
                record.PendingProgEvent = 2;
            }
        }
    }
    served_.reset();
    // A routine still on the stack must return before the window may be opened again.
    if (busy_) {
        closedWhileBusy_ = true;
    } else if (setup_.closed) {
        setup_.closed();
    }
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize from the window system can still try a new width, so the width is set back and only
    // the height is kept.
    if (width() != RemoteServiceWidth) resize(RemoteServiceWidth, height());
}

void TfrmMain::EnableActionButtons() {
    for (QPushButton* button : {btnLoad, btnPassw, NetNastrButton, ConfigPribor, BitBtn4}) {
        button->setEnabled(true);
    }
}

// An empty callback is dropped. When no routine is running, the callback runs at once. Otherwise
// it waits in whenIdle_ for RoutineEnded.
void TfrmMain::WhenIdle(std::function<void()> then) {
    if (!then) return;
    if (!busy_) {
        then();
        return;
    }
    whenIdle_.push_back(std::move(then));
}

// The deferred closed callback fires before the queued callbacks run.
void TfrmMain::RoutineEnded() {
    if (closedWhileBusy_) {
        closedWhileBusy_ = false;
        if (setup_.closed) setup_.closed();
    }
    std::vector<std::function<void()>> waiting;
    // The queue is swapped out before the loop, so a callback that queues another one adds it to
    // the fresh list and not to the list being walked.
    waiting.swap(whenIdle_);
    for (const std::function<void()>& then : waiting) then();
}

// An empty report callback drops the text.
void TfrmMain::Report(const QString& text) {
    if (setup_.report) setup_.report(text);
}

// Each call appends one line to the end of the message list.
void TfrmMain::AddLine(const std::string& line) {
    Memo1->appendPlainText(QString::fromStdString(line));
}

// The bars keep their position within their range, as the routines expect of them: a new
// maximum below the position takes the position down with it.
void TfrmMain::SetProgress1Max(int maximum) {
    SetBarMaximum(ProgressBar1, maximum);
}

void TfrmMain::SetProgress1(int position) {
    // The position is clamped to the bar's current range, so values below 0 or above the maximum
    // stop at the bar's ends.
    ProgressBar1->setValue(std::clamp(position, ProgressBar1->minimum(), ProgressBar1->maximum()));
}

// Returns the first bar's value as a routine last left it.
int TfrmMain::Progress1() const {
    return ProgressBar1->value();
}

void TfrmMain::SetProgress2Max(int maximum) {
    // Same as SetProgress1Max, applied to the second bar.
    SetBarMaximum(ProgressBar2, maximum);
}

void TfrmMain::SetProgress2(int position) {
    // Clamped to the second bar's current range, like SetProgress1.
    ProgressBar2->setValue(std::clamp(position, ProgressBar2->minimum(), ProgressBar2->maximum()));
}

void TfrmMain::ProcessMessages() {
    // Delivers pending events while a routine runs. A close or a click can therefore arrive in the
    // middle of a routine, which is why FormClose checks busy_.
    QCoreApplication::processEvents();
}

bool TfrmMain::DebugMode() const {
    // An empty Otladka callback counts as not debugging.
    return setup_.Otladka && setup_.Otladka();
}

}  // namespace kv::service
