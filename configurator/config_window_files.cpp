// The "Файл" menu: configurations kept in files, through the window's dialogs and message boxes.

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

#include "configurator/config_window.h"

namespace kv::configurator {

namespace {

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

// Load ("Считать"). A transfer works on the image: no file replaces it meanwhile.
void TFormConfig::N2Click() {
    if (Busy()) return;
    std::uint8_t type = Type();
    if (LoadConfigFile(setup_.exeDir, image_, type, *this) != LoadResult::Loaded) return;
    session_.DeviceType = type;
    UpDate_1();
}

// Save ("Сохранить"), with the key grid in the image first.
void TFormConfig::N3Click() {
    if (Busy()) return;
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
