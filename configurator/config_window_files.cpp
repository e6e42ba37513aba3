// The "Файл" menu: configurations kept in files, through the window's dialogs and message boxes.

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

#include "configurator/config_radio_tabs.h"
#include "configurator/config_window.h"

namespace kv::configurator {

namespace {

constexpr const char* LoadRefusedCaption = "Файл не считан";
constexpr const char* LoadRefusedReading = "Идёт чтение конфигурации из прибора.";
constexpr const char* LoadRefusedWriting = "Идёт запись конфигурации в прибор.";
constexpr const char* LoadRefusedRadio = "Идёт обмен с радиорасширителем.";

std::optional<std::filesystem::path> FileDialog(QWidget* parent, bool save,
                                                const FileDialogSetup& setup) {
    QFileDialog dialog(parent);
    dialog.setObjectName(save ? QStringLiteral("SaveDialog1") : QStringLiteral("OpenDialog1"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(QString::fromStdString(setup.filter));
    dialog.setDefaultSuffix(QString::fromStdString(setup.defaultExtension));
    dialog.setDirectory(QString::fromStdString(setup.initialFolder.string()));
    if (!setup.fileName.empty()) dialog.selectFile(QString::fromStdString(setup.fileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().first().toStdString());
}

}  // namespace

// Why a file may not be loaded now, or null. A block transfer works on the image, and so does
// a radio read or write that ends by writing the configuration back: no file replaces the
// image under them, nor from the moment such work is due until it has run (the gap between a
// block read and the radio read that follows it lasts a tick, or as long as another servicing
// window holds the radio work). The key poll leaves the image alone.
const char* TFormConfig::LoadRefusal() const {
    switch (session_.Transfer()) {
        case BlockTransfer::Read:
            return LoadRefusedReading;
        case BlockTransfer::Write:
            return LoadRefusedWriting;
        case BlockTransfer::None:
            break;
    }
    if (radioTabs_->Busy() || session_.RadioWorkQueued() || session_.RadioWorkDue()) {
        return LoadRefusedRadio;
    }
    return nullptr;
}

// Load ("Считать").
void TFormConfig::N2Click() {
    if (const char* why = LoadRefusal()) {
        ShowMessage(LoadRefusedCaption, why);
        return;
    }
    std::uint8_t type = Type();
    if (LoadConfigFile(setup_.exeDir, image_, type, *this) != LoadResult::Loaded) return;
    session_.DeviceType = type;
    UpDate_1();
}

// Save ("Сохранить"), at any time: the image is what the window shows, once the control being
// edited and the key grid are in it. A menu takes the keyboard without leaving the control.
void TFormConfig::N3Click() {
    if (QWidget* editing = focusWidget()) {
        const auto handler = exitHandlers_.find(editing);
        if (handler != exitHandlers_.end()) handler->second();
    }
    StringGridKeyExit();
    SaveConfigFile(setup_.exeDir, image_, Type(), *this);
}

std::optional<std::filesystem::path> TFormConfig::ChooseFileToSave(const FileDialogSetup& setup) {
    const DialogOpen open(dialogsOpen_);
    if (ChooseFile) return ChooseFile(true, setup);
    return FileDialog(this, true, setup);
}

std::optional<std::filesystem::path> TFormConfig::ChooseFileToLoad(const FileDialogSetup& setup) {
    const DialogOpen open(dialogsOpen_);
    if (ChooseFile) return ChooseFile(false, setup);
    return FileDialog(this, false, setup);
}

void TFormConfig::Warn(const std::string& text) {
    const DialogOpen open(dialogsOpen_);
    const QString message = QString::fromStdString(text);
    if (setup_.inform) {
        setup_.inform(windowTitle(), message);
        return;
    }
    QMessageBox::warning(this, windowTitle(), message);
}

// No owner window, as the file's verdict concerns no control of this one.
void TFormConfig::ShowMessage(const std::string& caption, const std::string& text) {
    const QString title = QString::fromStdString(caption);
    const QString message = QString::fromStdString(text);
    if (setup_.inform) {
        setup_.inform(title, message);
        return;
    }
    QMessageBox::information(nullptr, title, message);
}

}  // namespace kv::configurator
