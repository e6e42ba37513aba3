#pragma once
// The help window: fixed text about the settings and registration pages, written anew on every
// showing. It keeps its place and size in its own section of the settings file: read when it is
// made and again each time it is shown, written when it is closed.

#include <QWidget>
#include <filesystem>
#include <functional>

class QPlainTextEdit;

namespace kv::console {

inline constexpr const char* HelpSection = "Help_1";

struct HelpPlace {
    int Left = 27;
    int Top = 104;
    int Width = 820;
    int Height = 419;
};

class THelp_1 : public QWidget {
    Q_OBJECT

public:
    // `report` hears of a settings file that could not be read or written.
    THelp_1(std::filesystem::path iniFile, std::function<void(const QString&)> report,
            QWidget* parent = nullptr);

    void FormCreate();
    void FormShow();
    // Writes the place and size; false (after a report) when the file was not written.
    bool FormClose();

    void setVisible(bool visible) override;

    QPlainTextEdit* MemoHelp = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The saved place, or the defaults where the file has none; false when it cannot be read.
    bool ReadPlace(HelpPlace& place);
    void Place(const HelpPlace& place);

    const std::filesystem::path iniFile_;
    const std::function<void(const QString&)> report_;
};

}  // namespace kv::console
