#pragma once
// The server's main window: it owns the start-up order (settings, device table, station port,
// network listeners, worker threads), the one-second heartbeat, the deferred save of the device
// file, the tray and the orderly shutdown. Every control carries its name as objectName and as
// member name.
//
// The window's code is split by topic: form1_window.cpp (controls), form1_options.cpp (settings
// file and the settings page), form1_net.cpp (listeners), form1_timers.cpp, form1_tray.cpp,
// form1_station_port.cpp, form1_start_stop.cpp, form1_views.cpp (log and traffic views, debug
// and registration switches), device_grid.cpp and registration_list.cpp (the device grid and its
// exported list).

#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/console_notifier.h"
#include "console/edition.h"
#include "console/gsm_ping.h"
#include "core/panel_link.h"
#include "core/route_runner.h"
#include "core/routes.h"
#include "platform/serial_port.h"
#include "platform/virtual_pair.h"
#include "station/com_thread.h"
#include "station/internet_check.h"
#include "station/station_hooks.h"
#include "station/station_port.h"
#include "station/surgard_converter.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSystemTrayIcon;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolButton;

namespace kv::service {
class TfrmMain;
class TTestUO;
class TNetNastr;
}  // namespace kv::service

namespace kv::configurator {
class TFormConfig;
}

namespace kv::console {

struct ConsoleSetup {
    Edition edition;
    std::filesystem::path exeDir;    // the program's folder: device file, partner links
    std::filesystem::path iniFile;   // the settings file
    const Timing* timing = nullptr;  // the production timing when null
    // Runs the route commands; the system's `ip` when null.
    RouteCommandRunner* routeRunner = nullptr;
};

// Texts the window shows in more than one place.
inline const char* const AppCaption = "Приложение-\"Сервер-Кворвейн\".";
inline const char* const WindowCaption = "Сервер - \"Кворвейн\".";

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(const ConsoleSetup& setup, QWidget* parent = nullptr);
    ~TForm1() override;

    // Start and stop.
    void FormShow();
    void InitServer();
    // The close with its question (`askFirst`) and the shutdown order. False when refused.
    bool FormClose(bool askFirst);
    // SIGTERM and SIGINT: the same shutdown, without the question.
    void ShutdownWithoutQuestion();
    bool Started() const { return started_; }
    bool ShutDown() const { return shutDown_; }

    // Timers.
    void Timer_I_GivTimer();
    void AvtStopTimer();
    void TimerWriteFileTimer();
    void TimerProxiTimer();
    void TimerHideTimer();

    // Tray.
    void N1Click();
    void N3Click();
    bool TrayAvailable() const;

    // Settings.
    void ReadIni();
    bool WriteIni();
    void UpravlKnopkNastr();
    void VklRedParamClick();
    void TabSheet2Exit();
    void ComboBoxNaruchUOExit();
    void BoxNPovtorExit();
    void BoxTimePovtorExit();
    void NastrPribClick();
    void EditPortServ1Exit();
    void SpeedButton9Click();
    void ButtonSaveSurGardClick();
    void CheckBoxEditingSurgardClick();
    void CheckPOVTORTLGClick();
    void CheckBoxBalanseGsmClick();
    void CheckSostAvarClick();
    void CheckMoteKTSClick();
    void CheckBox_InternetClick();
    void CheckAvarAltairClick();
    void CheckBoxIgnoryPodmClick();
    void CheckDopFuncClick();

    // Listeners and the card switches.
    void ApplyNetSettings();
    void RetryNetSettings();
    void SetKarta_11Click();
    void SetKarta_22Click();
    void GSM_ModemClick();
    void CheckBoxMetricClick();
    void IpPortApplyClick();

    // Station port.
    void OpenArmPort();
    void CloseArmPort();
    void ComboBox1Change();
    void ComboBox2Change();

    // The Sur-Gard output: its converter, and the page's side of the station port.
    void SurGardStart();
    void SurGardSwitch();
    void SurGardRestart();
    void SurGardStop();
    void SurGardEnableControls(bool enable);
    bool SurGardIsTcp() const;
    // The converter's link callbacks, on the GUI thread.
    void SurGardLinkLost(bool tcp);
    void SurGardLinkRestored(bool tcp);

    // Views and switches.
    void Memo1Add(const QString& text);  // the log view, directly
    void Okno(const QString& text);      // the log view, in debug mode only
    void OknoTrafic(const QString& text);
    void WMCopyDataLog(const QString& line);
    void WMCopyDataTraffic(const QString& line);
    void WMRefreshRow(std::uint16_t slot);
    void OtladkaClick();
    void CheckBoxStopClick();
    void SpeedButton1Click();
    void SpeedButton4Click();
    void Edit2Exit();
    void CheckFiltrClick();
    void FiltrNPultClick();
    void FiltrNPultExit();
    void PageControl1Changing(int leaving);
    void CheckBox3Click();
    void CheckBox5Click();

    // Device grid. `row` counts the rows under the header from 0.
    void FillDeviceGrid();
    void UpdateDeviceGridRow(std::uint16_t slot);
    void SetDeviceGridRow(std::uint16_t slot, int row);
    // The table was reloaded: the grid refilled and, when `sortAgain`, sorted with the last choice.
    void DeviceTableReloaded(bool sortAgain);
    // "RegistrationObj.txt" in the program's folder; false with `error` when it was not written.
    bool SaveRegistrationObjTxt(std::string& error);

    // Device grid commands (form1_grid_commands.cpp): each acts on the grid's current row, and
    // only while the table still holds, in use, the device that row shows.
    // Column 3 of the current row; false when it is empty or no number.
    bool GetSelectedStructNum(std::uint16_t& number);
    // A press on the grid (`row` and `column` of the cell under the pointer, -1 for none) or on
    // its header (`column` under the pointer): a device row becomes the current one; a right
    // press on the header opens the sort menu for that column.
    void StringGridIpAdrMouseDown(Qt::MouseButton button, bool onHeader, int row, int column,
                                  const QPoint& globalPos);
    void PopupMenu2Popup();
    void N5Click();
    void PIC18F46201Click();
    void N7Click();
    void YesPodmenClick();
    void LANGSM1Click();
    void SIM11Click();
    void SIM21Click();
    void SIM12Click();
    void SIM22Click();
    void N4Click();
    void N6Click();
    void SetFiltrClick();
    void MenuItemVozrastClick();
    void MenuItemUbivanClick();
    void Button5Click();
    // Registration control and the table buttons (form1_registration.cpp).
    void RegOneClick();
    void EditRegOneClick();
    bool EditRegOneKeyPress(QKeyEvent* key);  // true when the key is dropped
    void EditRegOneExit();
    void DelOneZaregClick();
    void CheckBoxEnPodmClick();
    void BitBtn1Click();
    void OpenFFClick();
    void Button2Click();
    void Button4Click();
    void ButtonClient_ClearMusorClick();
    void BitBtn2Click();
    // The remote-service window, shown for the selected device or for a boot load at the
    // explicit target. Empty until that window exists: then nothing is shown.
    enum class RemoteServiceOpening { Service, BootLoad };
    std::function<void(RemoteServiceOpening)> ShowRemoteService;
    bool RemoteServiceOpen() const { return remoteServiceOpen_; }
    // That window has closed: it may be opened again.
    void RemoteServiceClosed() { remoteServiceOpen_ = false; }

    PanelLink& link() { return *link_; }
    station::TCOMThread& comThread() { return *comThread_; }
    RouteManager& routes() { return *routes_; }
    std::filesystem::path DeviceFilePath() const;

    // The program's folder and settings file.
    const std::filesystem::path ExeDir;
    const std::filesystem::path IniFileName;

    // Flags of the window (GUI thread only).
    bool ReturnFromTray = false;
    bool SecondInstance = false;
    bool SaveRegPending = false;
    bool GsmPingOn = false;
    bool NetSettingsError = false;
    bool NetOkShown = false;
    std::string TmpStrPort = "5000";
    std::string TmpStrIp = "0.0.0.0";
    std::uint16_t TrafficMaxLines = 999;
    // The Internet check's host as the settings file holds it, and the one in use.
    std::string PingHostSetting;
    std::string PingHost;

    // Tick counters of the timers.
    int Timer_I_GivTag = 0;
    int AvtStopTag = 0;
    int TimerWriteFileTag = 0;
    // Ticks since the first change the pending save holds; it is written after at most
    // MaxDeferredSaveTicks of them.
    int TimerWriteFileWaited = 0;
    static constexpr int MaxDeferredSaveTicks = 6;
    int TimerHideTag = 0;

signals:
    // The shutdown has finished: the program may end.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void BuildServicePage();
    void BuildRegistrationPage();
    void BuildSettingsPage();
    void BuildTrafficPage();
    void BuildDebugPage();
    void BuildSurGardPage();
    void BuildLogArea();
    void BuildTimersAndTray();
    void ConnectHandlers();
    void FormCreate();
    // The shutdown after the question and the closing of the other windows.
    void FinishShutdown();
    // Runs `then` once no servicing window runs an exchange: at once when none does.
    void WhenServiceIdle(std::function<void()> then);

    bool EditPortServ1KeyPress(QLineEdit* field, QKeyEvent* key);
    bool Edit2KeyPress(QKeyEvent* key);
    bool FiltrNPultKeyPress(QKeyEvent* key);
    // Moves the window to a saved place unless that place is off every screen.
    void MoveWhereReachable(int left, int top);
    // How many digits a number field holds.
    int NumberFieldLimit(const QLineEdit* field) const;
    bool SaveDeviceFile();
    void ReportError(const QString& text);
    RouteSettings RouteSettingsFromControls() const;
    bool ApplyNetSettings(bool toLog);
    void CardError(bool toLog, const QString& text);

    // The GSM gateway's ping and the address lists' gateways.
    void StartGsmPing(GsmPingKind kind, bool toLog);
    void GsmPingDone(const GsmPingRequest& request, const platform::EchoResult& result);
    // Every enabled card listens: a failure since was the ping's alone.
    bool ListenersAsSet() const;
    void GatewayOfChoice(const QComboBox* list, QLineEdit* gateway);
    std::uint64_t gsmPingGeneration_ = 0;
    bool gsmPingAwaited_ = false;             // the result of an Apply or Retry ping is due
    bool gsmPingRefusedShown_ = false;        // the lack of ICMP privilege was logged
    const QComboBox* gatewaysFor_ = nullptr;  // the list TmpGateWay was filled with

public:
    void IpAdrrServ_1DropDown(QComboBox* list);
    void IpAdrrServ_1Select();
    void IpAdrrServ_2Select();
    void IpAdrrGsmSelect();
    void SpeedButton8Click();
    void SpeedButton10Click();
    void SpeedButton11Click();
    void IdIcmpClient1Reply(std::chrono::microseconds roundTrip);
    // The GSM gateway's echo client; its requests run off the GUI thread.
    std::unique_ptr<GsmPingClient> IdIcmpClient1 = std::make_unique<GsmPingClient>();
    // The last application failed in the GSM gateway's ping (GUI thread only).
    bool GsmPingFailed = false;

private:
    Edition edition_;
    bool started_ = false;
    bool tableReady_ = false;
    bool shutDown_ = false;
    int currentPage_ = 0;
    std::uint16_t boundPort_[CardCount] = {0, 0, 0};

    ConsoleNotifier notifier_;
    std::unique_ptr<PanelLink> link_;
    std::unique_ptr<RouteCommandRunner> ownRouteRunner_;
    std::unique_ptr<RouteManager> routes_;

public:
    // The virtual pairs live as long as the window; the station port is closed before them.
    platform::VirtualPairs virtualPairs;
    platform::SerialPort BComPort1;
    // The station thread's side of the output: the Sur-Gard hooks, the Internet check's change
    // flags, and the thread itself (stopped before the port and the panel link go).
    station::StationHooks stationHooks;
    station::InternetChange internetChange;

    // The Internet check, from the server's start to its shutdown.
    std::unique_ptr<station::TCheckInetThread> CheckInetThread;
    // The running Sur-Gard converter; attached and detached under Lock.
    std::unique_ptr<station::TSurGardConverter> SurGardConverter;

private:
    void InstallStationHooks();

    // Grid commands and registration control.
    struct NotedDevice {
        std::uint16_t slot = 0;
        std::array<std::uint8_t, 3> number{};
    };
    bool ReadSelectedStructNum(std::uint16_t& number, const char* conversionError);
    // The device the current row shows, when the table still holds it in use there.
    std::optional<NotedDevice> SelectedDevice(const char* conversionError);
    // Runs `change` under Lock while the slot still holds the noted device; false when not.
    bool WithNotedDevice(const NotedDevice& device,
                         const std::function<void(TableAccess&, DeviceRecord&)>& change);
    void GsmRequestForSelected(std::uint8_t kind);
    void SetNonPayment(const NotedDevice& device, bool off);
    void SortFromMenu(bool descending);
    void RemoteServiceRefused();
    void InstallEditRegOneFilter();
    int sortMenuColumn_ = -1;  // the header column the sort menu was opened for
    bool remoteServiceOpen_ = false;

    station::SerialStationPort stationPort_{BComPort1};
    std::unique_ptr<station::TCOMThread> comThread_;

public:
    // Pages.
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;  // "Обслуживание"
    QWidget* TabSheet2 = nullptr;  // "Настройки"
    QWidget* TabSheet3 = nullptr;  // "Регистрация"
    QWidget* TabSheet4 = nullptr;  // "Трафик"
    QWidget* TabSheet5 = nullptr;  // "Отладка"
    QWidget* TabSheet_SurGard = nullptr;

    // Device grid and its menus.
    QTableWidget* StringGridIpAdr = nullptr;
    QPushButton* Button5 = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QAction* N5 = nullptr;
    QAction* PIC18F46201 = nullptr;
    QAction* N7 = nullptr;
    QAction* YesPodmen = nullptr;
    QAction* LANGSM1 = nullptr;
    QAction* SIM11 = nullptr;
    QAction* SIM21 = nullptr;
    QAction* SIM12 = nullptr;
    QAction* SIM22 = nullptr;
    QAction* N4 = nullptr;
    QAction* N6 = nullptr;
    QAction* SetFiltr = nullptr;
    QMenu* PopupMenu3 = nullptr;
    QAction* MenuItemVozrast = nullptr;
    QAction* MenuItemUbivan = nullptr;

    // Registration page.
    QCheckBox* CheckBox3 = nullptr;
    QLabel* LabelPermanent = nullptr;  // " Разрешить новую рег.постоянно"
    QCheckBox* CheckBox5 = nullptr;
    QRadioButton* RegOne = nullptr;
    QRadioButton* RegOll = nullptr;
    QLineEdit* EditRegOne = nullptr;
    QCheckBox* DelOneZareg = nullptr;
    QCheckBox* CheckBoxEnPodm = nullptr;
    QCheckBox* CheckBoxIgnoryPodm = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* OpenFF = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* ButtonClient_ClearMusor = nullptr;

    // Settings page.
    QCheckBox* VklRedParam = nullptr;
    QCheckBox* SetKarta_11 = nullptr;
    QCheckBox* SetKarta_22 = nullptr;
    QCheckBox* GSM_Modem = nullptr;
    QLabel* LabelInterface1 = nullptr;
    QLabel* LabelInterface2 = nullptr;
    QLabel* LabelInterface3 = nullptr;
    QComboBox* IpAdrrServ_1 = nullptr;
    QComboBox* IpAdrrServ_2 = nullptr;
    QComboBox* IpAdrrGsm = nullptr;
    QLineEdit* EditPortServ1 = nullptr;
    QLineEdit* EditPortServ2 = nullptr;
    QLineEdit* EditPortGSM = nullptr;
    QLineEdit* GateWay1 = nullptr;
    QLineEdit* GateWay2 = nullptr;
    QLineEdit* GateWayGSM = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QRadioButton* RadioButton3 = nullptr;
    QCheckBox* CheckBoxMetric = nullptr;
    QPushButton* IpPortApply = nullptr;
    QComboBox* TmpGateWay = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* LabelGateway = nullptr;  // "Шлюз"
    QLabel* LabelActive = nullptr;   // "Активн."
    QCheckBox* NastrPrib = nullptr;
    QLabel* LabelComboBox1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLabel* LabelComboBox2 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QLabel* LabelNaruchUO = nullptr;
    QComboBox* ComboBoxNaruchUO = nullptr;
    QLabel* LabelNPovtor = nullptr;
    QComboBox* BoxNPovtor = nullptr;
    QLabel* LabelTimePovtor = nullptr;
    QComboBox* BoxTimePovtor = nullptr;
    QCheckBox* CheckPOVTORTLG = nullptr;
    QCheckBox* CheckBoxBalanseGsm = nullptr;
    QGroupBox* GroupBoxSostAvar = nullptr;
    QCheckBox* CheckSostAvar = nullptr;
    QCheckBox* CheckMoteKTS = nullptr;
    QCheckBox* CheckBox_Internet = nullptr;
    QCheckBox* CheckAvarAltair = nullptr;
    QCheckBox* CheckDopFunc = nullptr;
    QPushButton* SpeedButton9 = nullptr;
    QFrame* PanelWarning = nullptr;
    QPushButton* ButtonCloseWarning = nullptr;

    // Traffic page.
    QToolButton* SpeedButton1 = nullptr;  // "Пуск"
    QToolButton* SpeedButton4 = nullptr;  // "Стоп"
    QButtonGroup* TrafficButtons = nullptr;
    QPushButton* SpeedButton5 = nullptr;
    QCheckBox* CheckStop = nullptr;
    QLineEdit* Edit2 = nullptr;
    QCheckBox* CheckFiltr = nullptr;
    QLineEdit* FiltrNPult = nullptr;
    QPlainTextEdit* MemoTrafic = nullptr;

    // Debug page.
    QCheckBox* Otladka = nullptr;
    QCheckBox* CheckCryptTlg = nullptr;
    QCheckBox* CheckOutEthern = nullptr;
    QCheckBox* CheckOutCom = nullptr;
    QCheckBox* CheckBoxCOMpust = nullptr;
    QCheckBox* Zavod = nullptr;
    QCheckBox* Xaldei = nullptr;
    QCheckBox* CheckSurgard = nullptr;
    QLabel* LabelInterfaces = nullptr;  // "Управление интерфейсами"
    QPushButton* SpeedButton8 = nullptr;
    QPushButton* SpeedButton10 = nullptr;
    QPushButton* SpeedButton11 = nullptr;
    QPushButton* SpeedButton2 = nullptr;  // "Bags"

    // Sur-Gard page.
    QCheckBox* CheckBoxEditingSurgard = nullptr;
    QCheckBox* SurGardEn = nullptr;
    QRadioButton* SurGard_Tcp_En = nullptr;
    QRadioButton* SurGard_Com_En = nullptr;
    QGroupBox* GroupBoxTCP = nullptr;
    QComboBox* ComboBoxSurGard_IP = nullptr;
    QLineEdit* SurGard_Port_TCP = nullptr;
    QGroupBox* GroupBoxCOM = nullptr;
    QComboBox* SurGard_COM_PortName = nullptr;
    QLineEdit* SurGard_COM_BaudRate = nullptr;
    QLineEdit* SurGard_channel_Edit = nullptr;
    QLineEdit* SurGard_line_Edit = nullptr;
    QLineEdit* SurGard_timeout_Edit = nullptr;
    QPushButton* ButtonSaveSurGard = nullptr;
    QLabel* SurGard_LabelBag = nullptr;

    // Log view.
    QPlainTextEdit* Memo1 = nullptr;
    QCheckBox* CheckBoxStop = nullptr;
    QPushButton* SpeedButton7 = nullptr;

    // Timers and tray.
    QTimer* Timer_I_Giv = nullptr;
    QTimer* AvtStop = nullptr;
    QTimer* TimerWriteFile = nullptr;
    QTimer* TimerProxi = nullptr;
    QTimer* TimerHide = nullptr;
    QSystemTrayIcon* CoolTrayIcon1 = nullptr;
    QMenu* PopupMenuTray = nullptr;
    QAction* N1 = nullptr;
    QAction* N3 = nullptr;

    // Help: the button at the top right, the version label, the help window (made with this
    // window, hidden, closed by its close) and the debug page's change list.
    void ButtonHelpClick();
    void SpeedButton2Click();
    QPushButton* ButtonHelp = nullptr;
    QLabel* LabelVersion = nullptr;
    class THelp_1* Help_1 = nullptr;

    // The remote-service window: made hidden with this window, shown by ShowRemoteService and
    // closed by this window's close. Declared last: it goes before the panel link it works with.
    std::unique_ptr<service::TfrmMain> frmMain;
    // The test window, reached from frmMain in debug mode and reporting into it; made hidden
    // with it, it goes before it.
    std::unique_ptr<service::TTestUO> TestUO;
    // The network-settings window, reached from frmMain's network-settings action and reporting
    // into it; made hidden with it, it goes before it.
    std::unique_ptr<service::TNetNastr> NetNastr;
    // The configuration window, reached from frmMain's configuration action and giving it its
    // buttons back on close; made hidden with it, it goes before it.
    std::unique_ptr<configurator::TFormConfig> FormConfig;
};

}  // namespace kv::console
