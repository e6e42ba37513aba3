#pragma once
// The remote-service window: the operator services the panel chosen in the main grid from here
// (user and password, firmware update, version query, and the panel's configuration,
// network-settings and test windows). A thin window over the service routines: they run on its
// thread, write into its message list and progress bars, and let its events run while they wait.
// One instance, made hidden with the main window and shown for each opening.
//
// One routine at a time: a routine waits with the window's events running, so a second start
// (a click, Enter in a password field) could otherwise run inside the first one's wait. While a
// routine runs, closing the window only sets AbortFlag; the routine ends at its next wait, and
// whoever must not go on before it has returned (the main window's shutdown, a new opening)
// waits for WhenIdle.

#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "service/service_context.h"
#include "service/service_reporter.h"
#include "service/tftp_client.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace kv {
class PanelLink;
class RouteManager;
}  // namespace kv

namespace kv::service {

inline constexpr const char* RemoteServiceSection = "frmMain";
inline constexpr int RemoteServiceWidth = 632;

// The pending action in btnLoad's Tag.
enum ServiceAction : int {
    ActionPassword = 0,
    ActionUpdate = 1,
    ActionVersions = 2,
    ActionConfig = 3,
    ActionNetSettings = 4,
    ActionTest = 5,
};

// What the window needs of the program around it.
struct RemoteServiceSetup {
    PanelLink& link;
    RouteManager& routes;
    std::filesystem::path iniFile;
    // The main window's maker and debug check boxes, read when they matter.
    std::function<bool()> Zavod;
    std::function<bool()> Otladka;
    // Whether a window of this width may be put at a saved place (empty: anywhere).
    std::function<bool(int left, int top, int width)> placeReachable;
    // Hears of a settings file that could not be read or written, and of a conversion error.
    std::function<void(const QString&)> report;
    // The window has closed and no routine of it runs any more: it may be opened again.
    std::function<void()> closed;
};

class TfrmMain : public QWidget, public ServiceReporter {
    Q_OBJECT

public:
    explicit TfrmMain(RemoteServiceSetup setup, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The two openings. The grid has chosen SelectedSlot and marked the device's
    // PendingProgEvent; the boot-load menu item has set the explicit target.
    void OpenForService();
    void OpenForBootLoad();
    // The device this opening serves, when it was opened for one (its slot).
    std::optional<std::uint16_t> ServedSlot() const;

    void FormCreate();
    void FormShow();
    void FormClose();
    void TimeAvarOut();
    void ConfigPrib();

    // Action buttons.
    void btnPasswClick();
    void BitBtn4Click();
    void ConfigPriborClick();
    void NetNastrButtonClick();
    void btnLoadClick();
    void BitBtn6Click();
    void TestClick();
    void OldCancelClick();
    void BitBtn8Click();
    void NewCancelClick();
    void OldOkClick();
    void NewOkClick();
    void BitBtn1Click();
    void BitBtn9Click();
    // Loader and ident buttons.
    void CheckBoxOtlClick();
    void BitBtn3Click();
    void BitBtn7Click();
    void BitBtn2Click();
    void BitBtn5Click();
    void edtWriteIdentExit();
    // File choice.
    void SpeedButton1Click();
    void SpeedButton2Click();

    // btnLoad, btnPassw, NetNastrButton, ConfigPribor and BitBtn4: the network-settings and
    // configuration windows call this when they close.
    void EnableActionButtons();

    // A routine of this window is running (waiting, most of the time).
    bool Busy() const { return busy_; }
    // A routine of this window or an exchange of a window opened from it is running: the
    // hand-off serves one exchange at a time, so nothing here starts another.
    bool ExchangeRunning() const {
        return busy_ || (OtherExchangeRunning && OtherExchangeRunning());
    }
    // An exchange of the network-settings or test window is running (empty: none).
    std::function<bool()> OtherExchangeRunning;
    // Runs `then` once no routine runs: at once when none does, else right after it returns.
    void WhenIdle(std::function<void()> then);

    // The windows that actions 3, 4 and 5 reach. Each returns true when it opened its window,
    // which then gives the buttons back when it closes; empty, or false: nothing opened and the
    // buttons come back at once.
    std::function<bool()> ShowFormConfig;
    std::function<bool()> ShowNetNastr;
    std::function<bool()> ShowTestUO;
    // Closing: the windows opened from here close too; `testFromHere` says the test window was.
    std::function<void(bool testFromHere)> CloseChildWindows;

    // ServiceReporter: the message list and the two progress bars.
    void AddLine(const std::string& line) override;
    void SetProgress1Max(int maximum) override;
    void SetProgress1(int position) override;
    int Progress1() const override;
    void SetProgress2Max(int maximum) override;
    void SetProgress2(int position) override;
    void ProcessMessages() override;
    bool DebugMode() const override;

    ServiceContext& Context() { return context_; }
    PanelLink& Link() { return setup_.link; }

    // btnLoad's Tag (the pending action) and edtWriteIdent's Tag (the ident to write).
    int btnLoadTag = ActionPassword;
    int edtWriteIdentTag = 0;

    QLineEdit* edtHost = nullptr;
    QLineEdit* edtLocalFile = nullptr;
    QLineEdit* edtLocalFile2 = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    QPushButton* SpeedButton2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QPushButton* btnLoad = nullptr;
    QPushButton* btnPassw = nullptr;
    QPushButton* BitBtn4 = nullptr;
    QPushButton* ConfigPribor = nullptr;
    QPushButton* NetNastrButton = nullptr;
    QPushButton* Test = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn9 = nullptr;
    QGroupBox* PanelOld = nullptr;
    QLineEdit* edtOldUser = nullptr;
    QLineEdit* edtOldPassword = nullptr;
    QPushButton* OldOk = nullptr;
    QPushButton* OldCancel = nullptr;
    QGroupBox* PanelNew = nullptr;
    QLineEdit* edtNewUser = nullptr;
    QLineEdit* edtNewPassword = nullptr;
    QPushButton* NewOk = nullptr;
    QPushButton* NewCancel = nullptr;
    QGroupBox* ViborMicr = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QRadioButton* RadioButton3 = nullptr;
    QCheckBox* CheckNewZagr = nullptr;
    QPushButton* BitBtn6 = nullptr;
    QPushButton* BitBtn8 = nullptr;
    QCheckBox* CheckBoxOtl = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QPushButton* BitBtn7 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn5 = nullptr;
    QLineEdit* edit_Ident = nullptr;
    QLineEdit* edtWriteIdent = nullptr;
    QLabel* Label2 = nullptr;

    TIdTrivialFTP TrivialFTP;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Marks a routine as running for as long as it lives; its end runs what waited for it.
    class Routine;

    void BuildWindow();
    void ConnectHandlers();
    void Open();
    void WriteIni();
    void ChooseAction(int tag);
    void RunAction(int tag);
    void RoutineEnded();
    // True when the key is dropped.
    bool CredentialKeyPress(QLineEdit* field, QKeyEvent* key);
    bool IdentKeyPress(QLineEdit* field, QKeyEvent* key);
    void ChooseFile(QLineEdit* edit, const char* dialogName);
    void Report(const QString& text);

    // The firmware loaders (remote_service_window_loaders.cpp).
    void UpdatePicFromHex(bool withLoader);
    void Update87J60();
    void Load87J60Direct();

    RemoteServiceSetup setup_;
    ServiceContext context_;
    // The device the window was opened for (its slot and number), none after a boot-load opening.
    struct ServedDevice {
        std::uint16_t slot = 0;
        std::array<std::uint8_t, 3> number{};
    };
    std::optional<ServedDevice> served_;
    bool opened_ = false;
    bool busy_ = false;
    // Closed while its routine still ran: the closing is told once the routine has returned.
    bool closedWhileBusy_ = false;
    std::vector<std::function<void()>> whenIdle_;
};

}  // namespace kv::service
