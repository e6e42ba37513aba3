#pragma once
// The network-settings window: the operator reads, edits and writes the selected panel's network,
// GSM, SMS and time settings here, and keeps them in files. One instance, made hidden with the
// main window and shown by the remote-service window's network-settings action. The sequences
// themselves (net_config_exchange.h) write their lines and progress to the remote-service window
// and their statuses to this one.
//
// Which controls may be used follows one rule (the editing switch and the boxes' states), worked
// out again whenever either changes. The fields refuse any key or paste that would leave a text
// no byte of the panel's record can hold, so nothing is ever stored as its low bits.
//
// One exchange at a time: an exchange waits with the window's events running, so a second click
// could otherwise start another inside the first one's wait. Closing the window during a wait
// sets AbortFlag, so nothing goes on behind a closed window.

#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/net_config_exchange.h"
#include "service/net_settings_view.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QAction;

namespace kv::service {

class TfrmMain;

inline constexpr const char* NetSettingsSection = "NetNastr";
// The public time server the NTP fields propose.
inline constexpr const char* DefaultNtpServer = "pool.ntp.org";
// The port-field line when a key or paste would go past the largest port.
inline constexpr const char* PortOutOfRange = "Выход за границу диапазона.(>65535)";

// What a field's key rule says of the text a key or paste would leave.
enum class KeyVerdict {
    Accepted,
    Refused,
    PortOutOfRange,  // refused, with the port line in the service log
};

// What the window needs of the program around it.
struct NetNastrSetup {
    // The remote-service window: its message list and progress bar, its exchange context, and
    // its action buttons, given back when this window closes.
    TfrmMain& frmMain;
    std::filesystem::path iniFile;
    // The program's folder: the settings files live in its "Network_1".
    std::filesystem::path exeDir;
    // The main window's maker check box, read when it matters.
    std::function<bool()> Zavod;
    // Whether a window of this width may be put at a saved place (empty: anywhere).
    std::function<bool(int left, int top, int width)> placeReachable;
    // Hears of a settings file that could not be read or written.
    std::function<void(const QString&)> report;
    // The Yes/No question and the warning box (empty: the plain message boxes).
    std::function<bool(const QString& caption, const QString& text)> ask;
    std::function<void(const QString& caption, const QString& text)> inform;
    // An exchange of another servicing window is running (empty: none).
    std::function<bool()> serviceBusy;
};

class TNetNastr : public QWidget, public NetSettingsView {
    Q_OBJECT

public:
    explicit TNetNastr(NetNastrSetup setup, QWidget* parent = nullptr);
    ~TNetNastr() override;

    // 1 from creation and each showing, 0 once closed: the closers close the window only then.
    std::uint8_t NetNastrOpen = 0;

    // Shows the window (the remote-service window's network-settings action).
    void Open();

    void FormCreate();
    void FormShow();
    void FormClose();

    // Buttons and menu.
    void ButtonReadWEBClick();
    void ButtonWriteWEBClick();
    void SpeedButton3Click();
    void N2Click();
    void N3Click();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void CheckBoxEditClick();
    void CheckSMSOnlyClick();

    // Which controls may be used: all locked when off; when on, each as its boxes allow.
    void SetEditing(bool on);
    // The NTP group shows exactly while autonomous work is checked.
    void ShowNtpControls();

    // The help memo: 42 fixed lines.
    void FillHelpMemo();

    // The key rules, each judging the whole text a key or paste would leave.
    static KeyVerdict Edit2KeyPress(const QString& text);       // IP addresses
    static KeyVerdict Edit3KeyPress(const QString& text);       // ports
    static KeyVerdict Edit10KeyPress(const QString& text);      // device number a/b/c
    static KeyVerdict edtHostKeyPress(const QString& text);     // MAC address
    static KeyVerdict Edit14KeyPress(const QString& text);      // APNs, NTP server names
    static KeyVerdict Edit17KeyPress(const QString& text);      // balance-request strings
    static KeyVerdict EditSMSN_1KeyPress(const QString& text);  // telephones
    static KeyVerdict Edit13KeyPress(const QString& text);      // time zone

    // The maker edition's MAC service.
    void ReadMacClick();
    void TekuchiiClick();
    void PlusMACClick();
    void MinusMACClick();
    void CheckBoxWriteMacClick();
    // The MAC being assigned (zero at start, changed only by the MAC buttons) and the last one
    // assigned, kept in the settings file.
    std::array<std::uint8_t, 6> WorkMac{};
    std::array<std::uint8_t, 6> OldMacAddr{};

    // An exchange of this window is running (waiting, most of the time).
    bool Busy() const { return busy_; }
    // Runs `then` once no exchange runs: at once when none does, else right after it returns.
    void WhenIdle(std::function<void()> then);

    // The records and what the last read learnt.
    NetConfigState& State() { return state_; }

    // The file dialogs: the chosen file, or nothing. Tests put their own answer here.
    std::function<std::optional<std::filesystem::path>(
        bool save, const std::filesystem::path& folder, const std::string& proposedName)>
        ChooseFile;

    // NetSettingsView.
    NetPagesValues ReadNetPages() const override;
    void ShowNetPages(const NetPagesValues& values) override;
    SmsPageValues ReadSmsPage() const override;
    void ShowSmsPage(const SmsPageValues& values) override;
    NtpValues ReadNtpFields() const override;
    void ShowNtpFields(const NtpValues& values) override;
    void SetStatus(NetStatus label, const std::string& text, int colour) override;
    std::string StatusText(NetStatus label) const override;
    void ShowAfterGoodRead() override;
    void ShowPagesAfterLoad() override;
    void EnableReadButton() override;
    bool ConfirmAutonomousWrite(const std::string& caption, const std::string& text) override;
    bool WriteMacChecked() const override;
    void UncheckWriteMac() override;
    std::optional<std::filesystem::path> ChooseFileToLoad(
        const std::filesystem::path& folder) override;
    std::optional<std::filesystem::path> ChooseFileToSave(const std::filesystem::path& folder,
                                                          const std::string& proposedName) override;
    void WarnFileAccess(const std::string& text) override;

    // Top row and status.
    QMenuBar* MainMenu1 = nullptr;
    QMenu* N1 = nullptr;
    QAction* N2 = nullptr;
    QAction* N3 = nullptr;
    QPushButton* ButtonReadWEB = nullptr;
    QPushButton* ButtonWriteWEB = nullptr;
    QPushButton* SpeedButton2 = nullptr;
    QCheckBox* CheckBoxEdit = nullptr;
    QLabel* Label22 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Label15 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QTabWidget* panel = nullptr;

    // "Сервера".
    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QCheckBox* CheckEnServ1 = nullptr;
    QLineEdit* Edit8 = nullptr;
    QLineEdit* Edit9 = nullptr;
    QCheckBox* CheckEnServ2 = nullptr;
    QLineEdit* IpServ2 = nullptr;
    QLineEdit* PortServ2 = nullptr;
    QCheckBox* PCN_2 = nullptr;
    QCheckBox* CheckEnServ3 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit11 = nullptr;
    QCheckBox* CheckEnServ4 = nullptr;
    QLineEdit* Edit21 = nullptr;
    QLineEdit* Edit22 = nullptr;
    QPushButton* SpeedButton3 = nullptr;
    QLineEdit* Edit10 = nullptr;

    // "Ethernet".
    QLineEdit* edtHost = nullptr;
    QCheckBox* CheckBoxWriteMac = nullptr;
    QPushButton* ReadMac = nullptr;
    QPushButton* PlusMAC = nullptr;
    QPushButton* MinusMAC = nullptr;
    QPushButton* Tekuchii = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QLineEdit* Edit5 = nullptr;
    QLineEdit* Edit6 = nullptr;
    QLineEdit* Edit7 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckBox3 = nullptr;

    // "GSM".
    QCheckBox* CheckBox6 = nullptr;
    QCheckBox* CheckBox7 = nullptr;
    QLineEdit* Edit14 = nullptr;
    QCheckBox* CheckBoxPriorSIM1 = nullptr;
    QCheckBox* CheckBox5 = nullptr;
    QLabel* Label27 = nullptr;
    QLineEdit* Edit17 = nullptr;
    QLabel* Label25 = nullptr;
    QCheckBox* CheckEnGsmGprs2 = nullptr;
    QCheckBox* CheckEnIpn2 = nullptr;
    QLineEdit* Ipn2 = nullptr;
    QCheckBox* CheckBox8 = nullptr;
    QLabel* Label28 = nullptr;
    QLineEdit* Edit18 = nullptr;
    QLabel* Label29 = nullptr;
    QCheckBox* CheckBoxBalMon = nullptr;

    // "SMS сервис".
    QCheckBox* CheckSMSzvukPriem = nullptr;
    QCheckBox* CheckSMS_TrPrd_1 = nullptr;
    QCheckBox* CheckSMS_VzSnPrd_1 = nullptr;
    QCheckBox* CheckSMS_ProchPrd_1 = nullptr;
    QLineEdit* EditSMSN_1 = nullptr;
    QCheckBox* CheckSMS_TrPrd_2 = nullptr;
    QCheckBox* CheckSMS_VzSnPrd_2 = nullptr;
    QCheckBox* CheckSMS_ProchPrd_2 = nullptr;
    QLineEdit* EditSMSN_2 = nullptr;
    QCheckBox* CheckSMS_TrPrd_3 = nullptr;
    QCheckBox* CheckSMS_VzSnPrd_3 = nullptr;
    QCheckBox* CheckSMS_ProchPrd_3 = nullptr;
    QLineEdit* EditSMSN_3 = nullptr;
    QCheckBox* CheckSMSTimePriem = nullptr;
    QCheckBox* CheckPrznVzSn = nullptr;
    QCheckBox* CheckSMSOnly = nullptr;
    QLabel* Label43 = nullptr;
    QLabel* Label44 = nullptr;
    QLabel* Label21 = nullptr;
    QLineEdit* Edit12 = nullptr;
    QLabel* Label45 = nullptr;
    QLabel* Label46 = nullptr;
    QLineEdit* Edit13 = nullptr;
    QLabel* Label47 = nullptr;
    QLabel* Label30 = nullptr;
    QLineEdit* Edit15 = nullptr;
    QPushButton* SpeedButton1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Marks an exchange as running for as long as it lives; its end runs what waited for it.
    class Exchange;

    void BuildWindow();
    void BuildServersPage(QWidget* page);
    void BuildEthernetPage(QWidget* page);
    void BuildGsmPage(QWidget* page);
    void BuildSmsPage(QWidget* page);
    void ConnectHandlers();
    void InstallKeyRules();
    // The enabled state of every settings control, from the editing switch and the boxes.
    void ApplyEnabling();
    // The MAC service's buttons show in the maker edition while the MAC may be written.
    void ShowMacService();
    // WorkMac into APP_CONFIG's MAC bytes and edtHost, and remembered for the close.
    void TakeWorkMac();
    void WriteIni();
    void Report(const QString& text);
    bool Maker() const;
    QLabel* StatusLabel(NetStatus label) const;

    NetNastrSetup setup_;
    NetConfigState state_;
    bool MayExchange() const;
    bool busy_ = false;
    // The last SetEditing: the settings controls may be used.
    bool editing_ = false;
    // A MAC button set WorkMac during this run: only then does a close store it.
    bool workMacSet_ = false;
    std::vector<std::function<void()>> whenIdle_;
};

// Puts a text into a field as the program's own, past its key rule.
void SetFieldText(QLineEdit* edit, const QString& text);

}  // namespace kv::service
