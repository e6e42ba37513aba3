// The remote-service window's actions: each first checks the panel's user name and password,
// then runs; the key rules of its fields; the hidden loader and ident buttons.

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <chrono>

#include "core/panel_link.h"
#include "core/routes.h"
#include "platform/ini_file.h"
#include "service/remote_service_window.h"
#include "service/service_commands.h"
#include "service/service_exchange.h"

namespace kv::service {

namespace {

// The panels keep user names and passwords of 5 to 16 characters.
constexpr int CredentialMaxChars = 16;
constexpr int CredentialMinChars = 5;
constexpr int IdentMaxChars = 5;
// Between the two controllers of a "both chips" update the main one restarts.
constexpr std::chrono::milliseconds BothChipsPause{5000};

constexpr std::uint16_t FactoryLoaderPort = 5000;
constexpr std::uint16_t OldLoaderPort = 69;
constexpr std::uint8_t FactoryCard = 0;

const char* const NoUser = "Не введен \"Пользователь\"";
const char* const NoPassword = "Не введен \"Пароль\"";
const char* const ShortUser = "\"Пользователь\" < 5 символов";
const char* const ShortPassword = "\"Пароль\" < 5 символов";

bool IsEnter(const QKeyEvent* key) {
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

// Keys that type no character (arrows, Delete, Home, Tab, the Ctrl shortcuts) keep their usual
// work; the rules are about what is typed.
bool TypesCharacter(const QKeyEvent* key) {
    const QString text = key->text();
    return !text.isEmpty() && text.front() >= u' ' && text.front() != u'\x7f';
}

}  // namespace

class TfrmMain::Routine {
public:
    explicit Routine(TfrmMain& window) : window_(window) { window_.busy_ = true; }
    ~Routine() {
        window_.busy_ = false;
        window_.RoutineEnded();
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;

private:
    TfrmMain& window_;
};

void TfrmMain::ChooseAction(int tag) {
    // The hidden loader buttons run with the action buttons showing: nothing may start (or
    // cancel) an action under them.
    if (ExchangeRunning()) return;
    PanelOld->setVisible(true);
    edtOldUser->setFocus();
    for (QPushButton* button : {btnLoad, btnPassw, NetNastrButton, ConfigPribor, BitBtn4}) {
        button->setEnabled(false);
    }
    btnLoadTag = tag;
}

void TfrmMain::btnPasswClick() {
    ChooseAction(ActionPassword);
}

void TfrmMain::BitBtn4Click() {
    ChooseAction(ActionVersions);
}

void TfrmMain::ConfigPriborClick() {
    ChooseAction(ActionConfig);
}

void TfrmMain::NetNastrButtonClick() {
    ChooseAction(ActionNetSettings);
}

void TfrmMain::btnLoadClick() {
    if (ExchangeRunning()) return;
    ViborMicr->setVisible(true);
    for (QPushButton* button : {btnLoad, btnPassw, NetNastrButton, ConfigPribor, BitBtn4}) {
        button->setEnabled(false);
    }
}

// The chip is chosen: the update goes to where the selected panel was last heard from.
void TfrmMain::BitBtn6Click() {
    // Retargeting now would send the rest of a running upload to the selected panel.
    if (ExchangeRunning()) return;
    PanelOld->setVisible(true);
    edtOldUser->setFocus();
    btnLoadTag = ActionUpdate;
    ViborMicr->setVisible(false);
    PanelLink& link = setup_.link;
    const std::uint16_t slot = link.service.SelectedSlot.load();
    std::string ip;
    std::uint16_t port = 0;
    std::uint8_t card = 0;
    {
        TableAccess table = link.table.Access();
        if (!table.Contains(slot) || table[slot].C_Used == 0) return;
        ip = IpText(table[slot]);
        port = table[slot].C_Port;
        card = table[slot].C_Card;
    }
    link.sender.SetTargetAddress(ip, port);
    link.sender.SetTargetCard(card);
}

void TfrmMain::TestClick() {
    if (ExchangeRunning()) return;
    PanelOld->setVisible(true);
    edtOldUser->setFocus();
    Test->setEnabled(false);
    btnLoadTag = ActionTest;
}

void TfrmMain::OldCancelClick() {
    PanelOld->setVisible(false);
    EnableActionButtons();
    Test->setEnabled(true);
    setup_.link.service.AbortFlag.store(1);
    ViborMicr->setVisible(false);
}

void TfrmMain::BitBtn8Click() {
    OldCancelClick();
}

void TfrmMain::NewCancelClick() {
    PanelNew->setVisible(false);
    EnableActionButtons();
}

void TfrmMain::BitBtn1Click() {
    Memo1->clear();
    SetProgress1(0);
}

void TfrmMain::BitBtn9Click() {
    setup_.link.service.AbortFlag.store(1);
    BitBtn9->setVisible(false);
}

void TfrmMain::OldOkClick() {
    // A second start from inside the running routine's wait starts nothing.
    if (ExchangeRunning()) return;
    Memo1->clear();
    if (edtOldUser->text().isEmpty()) {
        AddLine(NoUser);
        edtOldUser->setFocus();
        return;
    }
    if (edtOldPassword->text().isEmpty()) {
        AddLine(NoPassword);
        edtOldPassword->setFocus();
        return;
    }
    const Routine running(*this);
    setup_.link.service.AbortFlag.store(0);
    Memo1->clear();
    SetProgress1(0);
    PanelOld->setVisible(false);
    const int tag = btnLoadTag;
    if (!CheckUserPassword(context_, edtOldUser->text().toStdString(),
                           edtOldPassword->text().toStdString())) {
        EnableActionButtons();
        if (tag == ActionTest) Test->setEnabled(true);
        return;
    }
    RunAction(tag);
}

void TfrmMain::RunAction(int tag) {
    const auto stepPause = [this] { WaitReply(context_, context_.timing.serviceStepPause); };
    // Closed during the check: nothing more is opened or started for it.
    if (!opened_) {
        EnableActionButtons();
        Test->setEnabled(true);
        return;
    }
    switch (tag) {
        case ActionPassword:
            PanelNew->setVisible(true);
            edtNewUser->setFocus();
            return;
        case ActionUpdate: {
            stepPause();
            BitBtn9->setVisible(true);
            if (RadioButton1->isChecked()) {
                Update87J60();
            } else if (RadioButton2->isChecked()) {
                UpdatePicFromHex(true);
            } else if (RadioButton3->isChecked()) {
                UpdatePicFromHex(true);
                if (setup_.link.service.AbortFlag.load() == 0) {
                    PauseWithMessages(context_, BothChipsPause);
                    // A close or "Прервать" during the pause leaves the network chip alone.
                    if (setup_.link.service.AbortFlag.load() == 0) Update87J60();
                }
            }
            EnableActionButtons();
            BitBtn9->setVisible(false);
            return;
        }
        case ActionVersions:
            stepPause();
            QueryVersions(context_);
            EnableActionButtons();
            return;
        case ActionConfig:
            ConfigPrib();
            return;
        case ActionNetSettings:
            stepPause();
            EnableWeb(context_);
            if (setup_.link.service.AbortFlag.load() != 0) {
                EnableActionButtons();
                return;
            }
            stepPause();
            // The network-settings window gives the buttons back when it closes.
            if (!ShowNetNastr || !ShowNetNastr()) EnableActionButtons();
            return;
        case ActionTest:
            stepPause();
            // The test window gives `Test` back when it closes.
            if (!ShowTestUO || !ShowTestUO()) Test->setEnabled(true);
            return;
        default:
            EnableActionButtons();
            return;
    }
}

// The configuration window for the grid's current row, unless it is open already; it gives the
// buttons back when it closes.
void TfrmMain::ConfigPrib() {
    if (!ShowFormConfig || !ShowFormConfig()) EnableActionButtons();
}

void TfrmMain::NewOkClick() {
    if (ExchangeRunning()) return;
    const QString user = edtNewUser->text();
    const QString password = edtNewPassword->text();
    if (user.size() < CredentialMinChars) {
        AddLine(user.isEmpty() ? NoUser : ShortUser);
        edtNewUser->setFocus();
        return;
    }
    if (password.size() < CredentialMinChars) {
        AddLine(password.isEmpty() ? NoPassword : ShortPassword);
        edtNewPassword->setFocus();
        return;
    }
    const Routine running(*this);
    setup_.link.service.AbortFlag.store(0);
    Memo1->clear();
    SetProgress1(0);
    SetNewUserPassword(context_, user.toStdString(), password.toStdString());
    EnableActionButtons();
    PanelNew->setVisible(false);
}

void TfrmMain::CheckBoxOtlClick() {
    const bool on = CheckBoxOtl->isChecked();
    BitBtn3->setVisible(on);
    BitBtn7->setVisible(on);
}

// A network chip waiting in its boot loader at the factory address.
void TfrmMain::BitBtn3Click() {
    if (ExchangeRunning()) return;
    const Routine running(*this);
    PanelLink& link = setup_.link;
    link.service.AbortFlag.store(0);
    link.sender.SetTargetAddress(FactoryAddress, FactoryLoaderPort);
    link.sender.SetTargetCard(FactoryCard);
    if (!CheckNewZagr->isChecked()) link.sender.SetTargetAddress(FactoryAddress, OldLoaderPort);
    setup_.routes.ArpDeleteDefault();
    Load87J60Direct();
}

// A main controller waiting in its loader at the factory address: no go-to-loader command.
void TfrmMain::BitBtn7Click() {
    if (ExchangeRunning()) return;
    const Routine running(*this);
    PanelLink& link = setup_.link;
    link.service.AbortFlag.store(0);
    link.sender.SetTargetAddress(FactoryAddress, FactoryLoaderPort);
    link.sender.SetTargetCard(FactoryCard);
    btnLoad->setEnabled(false);
    btnLoadTag = ActionUpdate;
    UpdatePicFromHex(false);
    btnLoad->setEnabled(true);
}

void TfrmMain::BitBtn2Click() {
    if (ExchangeRunning()) return;
    const Routine running(*this);
    setup_.link.service.AbortFlag.store(0);
    if (const std::optional<std::uint16_t> ident = ReadIdent(context_)) {
        edit_Ident->setText(QString::number(*ident));
    }
}

void TfrmMain::BitBtn5Click() {
    if (ExchangeRunning()) return;
    const Routine running(*this);
    setup_.link.service.AbortFlag.store(0);
    WriteIdent(context_, static_cast<std::uint32_t>(edtWriteIdentTag));
}

void TfrmMain::edtWriteIdentExit() {
    const std::optional<int> value = platform::ParseInteger(edtWriteIdent->text().toStdString());
    if (!value) {
        Report(QStringLiteral("Ошибка преобразования \"%1\"").arg(edtWriteIdent->text()));
        return;
    }
    edtWriteIdentTag = *value;
}

// A file dialog runs a loop of its own: during a routine it would hold the routine's wait.
void TfrmMain::SpeedButton1Click() {
    if (ExchangeRunning()) return;
    ChooseFile(edtLocalFile, "OpenDialog1");
}

void TfrmMain::SpeedButton2Click() {
    if (ExchangeRunning()) return;
    ChooseFile(edtLocalFile2, "OpenDialog2");
}

// The dialog starts in the field's folder; each file it points at goes into the field.
void TfrmMain::ChooseFile(QLineEdit* edit, const char* dialogName) {
    const QFileInfo current(edit->text());
    QFileDialog dialog(this);
    dialog.setObjectName(QString::fromLatin1(dialogName));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Intel *.hex/*.crp (*.hex *.crp)"));
    dialog.setDirectory(current.isDir() ? current.filePath() : current.path());
    connect(&dialog, &QFileDialog::currentChanged, edit, [edit](const QString& path) {
        if (QFileInfo(path).isFile()) edit->setText(path);
    });
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        edit->setText(dialog.selectedFiles().first());
    }
    edit->setFocus();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (field != nullptr && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (field == edit_Ident || field == edtWriteIdent) return IdentKeyPress(field, key);
        return CredentialKeyPress(field, key);
    }
    if (field == edtWriteIdent && event->type() == QEvent::FocusOut) {
        // Leaving the field, not the window.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            edtWriteIdentExit();
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool TfrmMain::CredentialKeyPress(QLineEdit* field, QKeyEvent* key) {
    if (IsEnter(key)) {
        if (field == edtOldUser) edtOldPassword->setFocus();
        if (field == edtNewUser) edtNewPassword->setFocus();
        if (field == edtOldPassword) OldOkClick();
        if (field == edtNewPassword) NewOkClick();
        return true;
    }
    if (key->key() == Qt::Key_Backspace || !TypesCharacter(key)) return false;
    return field->text().size() >= CredentialMaxChars;
}

bool TfrmMain::IdentKeyPress(QLineEdit* field, QKeyEvent* key) {
    if (key->key() == Qt::Key_Backspace || !TypesCharacter(key)) return false;
    const QString text = key->text();
    if (text.size() != 1 || text.front() < u'0' || text.front() > u'9') return true;
    return field->text().size() >= IdentMaxChars;
}

}  // namespace kv::service
