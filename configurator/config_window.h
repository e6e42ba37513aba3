#pragma once
// The configuration window: the operator reads the selected panel's configuration image, edits
// it, writes it back, reads keys from the panel's reader and keeps configurations in files. One
// instance, made hidden with the main window and opened by the remote-service window's
// configuration action. A thin window over the session (config_session.h), the editors
// (config_edits.h), the files (config_files.h) and the radio tabs (config_radio_tabs.h): it lays
// itself out for the panel's model, shows the image and hands every change of a control to its
// editor.
//
// Editors write when a control is left (focus-out), a combo is chosen (`activated`) or a box
// changes (`toggled`), so the image is always what a following write or save sends. A box set
// from the image runs the same handler a click would.
//
// The session goes on by the panel's answers and the 50 ms tick. Two things run nested event
// loops: the question after a silent panel, and a radio read or write that the tick finds due,
// hands to the event loop and that waits there for the extension's answers while the tick goes
// on. Whoever must not go on while either runs (the program's shutdown) waits for WhenIdle;
// closing the window ends a radio wait at its next look at AbortFlag.

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "configurator/config_edits.h"
#include "configurator/config_files.h"
#include "configurator/config_image.h"
#include "configurator/config_session.h"
#include "configurator/config_session_view.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTimer;
class QVBoxLayout;

namespace kv {
class PanelLink;
}

namespace kv::service {
class TfrmMain;
}

namespace kv::configurator {

class ConfigRadioTabs;

inline constexpr const char* ConfigSection = "Config";
// The window keeps this width whatever the window system or a settings file says.
inline constexpr int FormConfigWidth = 670;
inline constexpr int FormConfigHeightFA = 670;
inline constexpr int Timer1PeriodMs = 50;

// What the window needs of the program around it.
struct FormConfigSetup {
    PanelLink& link;
    // The remote-service window: its progress bar and action buttons, given back on close.
    service::TfrmMain& frmMain;
    std::filesystem::path iniFile;
    // The program's folder: the configuration folders live beside the program.
    std::filesystem::path exeDir;
    // The main window's Sur-Gard switch: the grids' disarming columns become partitions.
    std::function<bool()> SurGardEn;
    // Whether a window of this width may be put at a saved place (empty: anywhere).
    std::function<bool(int left, int top, int width)> placeReachable;
    // Hears of a settings file that could not be read or written.
    std::function<void(const QString&)> report;
    // A two-way question (Yes/No, OK/Cancel): true for Yes or OK. Empty: a message box.
    std::function<bool(const QString& caption, const QString& text)> ask;
    // A message that needs no answer. Empty: a message box.
    std::function<void(const QString& caption, const QString& text)> inform;
    // Another servicing window's exchange waits for its answer (empty: none can).
    std::function<bool()> otherExchangeRunning;
};

class TFormConfig : public QWidget, public ConfigSessionView, public ConfigFileDialogs {
    Q_OBJECT

public:
    explicit TFormConfig(FormConfigSetup setup, QWidget* parent = nullptr);
    ~TFormConfig() override;

    // Opens the window for the panel in SelectedSlot and identifies it; false (nothing done)
    // when the window is open already or the slot holds no panel.
    bool Open();

    // A configuration frame handed over by the dispatcher.
    void WMCopyData(const CopyDataFrame& frame);
    // One tick of Timer1.
    void Timer1Timer();

    // A transfer waits for its answer, a radio read or write waits for the extension or is about
    // to start, or the question after a silent panel is open.
    bool Busy() const;
    // Runs `then` once not Busy: at once when not, else when the transfer or question ends.
    void WhenIdle(std::function<void()> then);

    ConfigSession& Session() { return session_; }
    // The two radio tabs, made with the window.
    ConfigRadioTabs& RadioTabs() { return *radioTabs_; }
    ConfigImage& Image() { return image_; }
    std::uint8_t Type() const { return static_cast<std::uint8_t>(session_.DeviceType); }

    void FormCreate();
    void FormShow();
    void FormClose();

    // The layouts, one per model; the identify answer of a 0xFA panel lays out for it.
    void LayOutForTypeFA() override;
    void LayOutForTypeFB();
    void LayOutForTypeFC();
    void UpDate_1() override;

    // Editors with more than one control or step.
    void ChSTrevVkl(int zone);
    void StringGridCodeExit();
    void StringGridKeyExit();
    void ButtonWriteKeyClick();
    void Button2Click();
    void EditKeyEnter();

    // Files: "Считать" loads, "Сохранить" saves.
    void N2Click();
    void N3Click();
    // Why no file may be loaded now (a message for the user), or null.
    const char* LoadRefusal() const;

    // The file dialogs: the chosen file, or nothing. Tests put their own answer here.
    std::function<std::optional<std::filesystem::path>(bool save, const FileDialogSetup& setup)>
        ChooseFile;

    // ConfigSessionView.
    void SetEnabled(ConfigControl control, bool enabled) override;
    bool IsEnabled(ConfigControl control) const override;
    void SetVisible(ConfigControl control, bool visible) override;
    bool IsChecked(ConfigControl control) const override;
    std::string Caption(ConfigLabel label) const override;
    void SetCaption(ConfigLabel label, const std::string& text) override;
    void SetProgressMax(int maximum) override;
    void SetProgress(int position) override;
    void SetEditKey(const std::string& text) override;
    int KeyGridRow() const override;
    void StopStateCycle() override;
    bool AskOkCancel(const std::string& caption, const std::string& text) override;

    // ConfigFileDialogs.
    std::optional<std::filesystem::path> ChooseFileToSave(const FileDialogSetup& setup) override;
    std::optional<std::filesystem::path> ChooseFileToLoad(const FileDialogSetup& setup) override;
    void Warn(const std::string& text) override;
    void ShowMessage(const std::string& caption, const std::string& text) override;

    // Top: menu, heading, buttons, progress, status.
    QMenuBar* MainMenu1 = nullptr;
    QMenu* N1 = nullptr;
    QAction* N2 = nullptr;
    QAction* N3 = nullptr;
    QLabel* LabelTmp = nullptr;
    QLabel* Label6 = nullptr;
    QPushButton* ButtonRead = nullptr;
    QPushButton* ButtonWrite = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* LabelBagRielta = nullptr;
    QLabel* Label41 = nullptr;
    QLabel* Label42 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QTimer* Timer1 = nullptr;
    // The radio tabs' state-reading cycle.
    QTimer* Timer3 = nullptr;

    // Settings page: zones, outputs, sounder and siren.
    QWidget* TabSheet1 = nullptr;
    std::array<QComboBox*, ZoneCount> ComboBoxTypeShl{};
    std::array<QLineEdit*, ZoneCount> EditTimeIn{};
    std::array<QLineEdit*, ZoneCount> EditTimeOut{};
    std::array<QCheckBox*, ZoneCount> CheckRele1{};
    std::array<QCheckBox*, ZoneCount> CheckRele2{};
    std::array<QCheckBox*, ZoneCount> CheckSound{};
    std::array<QCheckBox*, ZoneCount> CheckBoxSir{};
    QComboBox* ComboBoxTypeRele1 = nullptr;
    QComboBox* ComboBoxTypeRele2 = nullptr;
    QLineEdit* EditTimeRele1 = nullptr;
    QLineEdit* EditTimeRele2 = nullptr;
    QLineEdit* EditTimeSound = nullptr;
    QLabel* LabelRele1 = nullptr;
    QLabel* LabelRele2 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QCheckBox* CheckGrafikOxr = nullptr;
    QLineEdit* EditTimeSir = nullptr;
    QLineEdit* EditTimeAuto = nullptr;
    QLabel* LabelSir = nullptr;
    QLabel* LabelSir2 = nullptr;
    QLabel* LabelTimeAuto = nullptr;
    QLabel* Label79 = nullptr;
    QLabel* Label100 = nullptr;
    // Test periods.
    QLineEdit* PeriodEthern = nullptr;
    QLineEdit* PeriodGSM = nullptr;
    QLabel* Label16 = nullptr;
    // Display byte: backlight and radio extensions.
    QFrame* GroupDisplay = nullptr;
    QCheckBox* Vsegda = nullptr;
    QCheckBox* PoKnopkam = nullptr;
    QCheckBox* PoSobit = nullptr;
    QCheckBox* CheckBRHSen = nullptr;
    std::array<QCheckBox*, 3> CheckAdrRielt{};
    QCheckBox* CheckAstraEn = nullptr;
    // Options byte.
    QFrame* GroupOptions = nullptr;
    QCheckBox* AnalTamper = nullptr;
    QCheckBox* CheckVzNarSv = nullptr;
    QCheckBox* CheckNapadenAvt = nullptr;
    QCheckBox* KeyDS1990 = nullptr;
    QCheckBox* CheckRemoteLight = nullptr;
    QCheckBox* BrelokCheck = nullptr;
    QCheckBox* CheckMaster2P = nullptr;
    QCheckBox* CheckSlave2P = nullptr;
    QCheckBox* CheckBoxSurGardEn = nullptr;
    QCheckBox* CheckBoxSob_Avar = nullptr;
    QFrame* PanelVzNarSvExit = nullptr;
    QPushButton* Button1 = nullptr;

    // Codes page.
    QWidget* TabSheet3 = nullptr;
    QTableWidget* StringGridCode = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;

    // Keys page.
    QWidget* TabSheet2 = nullptr;
    QTableWidget* StringGridKey = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QPushButton* ButtonKey = nullptr;
    QPushButton* ButtonStopKey = nullptr;
    QPushButton* ButtonWriteKey = nullptr;
    QPushButton* Button2 = nullptr;
    QFrame* PanelKey = nullptr;
    QFrame* PanelSetKey = nullptr;
    QLineEdit* EditKey = nullptr;

    // The radio tabs' sensor pop-up menu, whose items follow the image's extension bit.
    QMenu* PopupMenuDelRieltIzv = nullptr;
    QAction* MenuItem1 = nullptr;
    QAction* N6 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Layout (config_window_layout.cpp).
    void BuildWindow();
    void BuildTop();
    void BuildSettingsPage();
    void BuildOutputs(QGridLayout* grid, QWidget* page);
    void BuildBytePages(QWidget* page, QVBoxLayout* column);
    void BuildCodesPage();
    void BuildKeysPage();
    void LabelGrids();
    // The two model families' shared and own controls, items and grid labels.
    void LayOutFamilyF();
    void FillZoneCombos(bool gsm);
    void FillOutputCombos(bool gsm);

    // Showing (config_window_show.cpp).
    void ShowF();
    void ShowGsm();
    void ShowOutputUnit(int output, std::uint8_t type);
    void ShowTimes();
    void ShowMasks();
    void ShowKeyRow(int k);

    // Editors (config_window_editors.cpp and config_window_grids.cpp).
    void ConnectEditors();
    void ConnectGrids();
    void OnExit(QWidget* control, std::function<void()> handler);
    void OnKey(QWidget* control, std::function<bool(QKeyEvent*)> dropKey);
    void TimeEditExit(QLineEdit* edit, TimeField field, int zone);
    void PeriodExit(QLineEdit* edit, bool ethernet);
    bool PeriodKeyPress(QLineEdit* edit, bool ethernet, QKeyEvent* key);
    void OutputTypeChange(int output, int index);
    bool CodeGridKeyPress(QKeyEvent* key);
    bool KeyGridKeyPress(QKeyEvent* key);
    void FlagCellPressed(QTableWidget* grid, int row, int column, int firstFlag, int firstOff);
    void KeyGridClick(int row, int column);
    void Report(const QString& text);
    bool Gsm() const { return Type() == DeviceTypeGsm; }

    // Counts a dialog open over the window for as long as it lives.
    struct DialogOpen {
        explicit DialogOpen(int& count) : count_(count) { ++count_; }
        ~DialogOpen() { --count_; }
        DialogOpen(const DialogOpen&) = delete;
        DialogOpen& operator=(const DialogOpen&) = delete;
        int& count_;
    };

    // Wiring (config_window.cpp).
    void RunWhenIdle();
    void WriteIni();
    void MakeRadioTabs();

    FormConfigSetup setup_;
    ConfigImage image_{};
    ConfigSession session_;
    // After the session, which reaches it as its ConfigRadio, so that it goes first.
    std::unique_ptr<ConfigRadioTabs> radioTabs_;
    std::map<QObject*, std::function<void()>> exitHandlers_;
    std::map<QObject*, std::function<bool(QKeyEvent*)>> keyHandlers_;
    std::vector<std::function<void()>> whenIdle_;
    bool asking_ = false;
    // File dialogs and questions open over the window, during which no radio work starts.
    int dialogsOpen_ = 0;
    // What each on-time edit showed before its "Всегда" was ticked, given back when it is
    // cleared; forgotten when an image is shown.
    std::array<QString, 3> alwaysBefore_{};
};

}  // namespace kv::configurator
