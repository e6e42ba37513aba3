#pragma once
// The configuration window's two radio tabs: the first kind's tab with its sensor grid on a page
// of its own, and the second kind's tab with its grid in a group box. They own the radio
// exchange with the selected panel, the grids' widgets over the window-free cell model, the
// sensors' and the network pop-up menus, the radio dialogs, the state reading (once or every
// 10 s) and the progress display after a second-kind write.
//
// The session reaches them as its ConfigRadio, the exchange as its RadioTablesView. The window
// hands over its extension boxes, which move onto the tabs and keep the window's own editors;
// it calls PageControl1Change on every page change and FormShow when it is shown. Nothing here
// waits for the user: menus pop up, dialogs are modeless, questions go through `ask`.

#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <string>

#include "configurator/config_session.h"
#include "configurator/config_session_view.h"
#include "configurator/radio_exchange.h"
#include "configurator/radio_grid_model.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMouseEvent;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTimer;
class QWidget;

namespace kv::service {
struct ServiceContext;
}

namespace kv::configurator {

class TFormDelIzv;
class TFormLitera_Qnet;
class TFormLitera_QnetAstra;
class TToConectAstraIzv;
class TToConectRieltIzv;

// What the tabs need of the configuration window.
struct ConfigRadioTabsSetup {
    // PageControl1: the two tabs are added to it.
    QTabWidget* PageControl1 = nullptr;
    // Its flags, and "Записать в УО" after a bind or delete has been read back.
    ConfigSession& session;
    // The window's buttons, status line and progress bar.
    ConfigSessionView& view;
    // The exchange with the selected panel.
    service::ServiceContext& context;
    // The window's extension boxes, with its editors already connected.
    QCheckBox* CheckBRHSen = nullptr;
    std::array<QCheckBox*, 3> CheckAdrRielt{};
    QCheckBox* CheckAstraEn = nullptr;
    // ProgressBar1's maximum.
    std::function<int()> progressMax;
    // A Yes/No question: true for Yes. Empty: a message box.
    std::function<bool(const QString& caption, const QString& text)> ask;
    // A message with an OK button. Empty: a message box.
    std::function<void(const QString& caption, const QString& text)> inform;
};

class ConfigRadioTabs : public QObject, public ConfigRadio, public RadioTablesView {
    Q_OBJECT

public:
    explicit ConfigRadioTabs(ConfigRadioTabsSetup setup, QObject* parent = nullptr);
    ~ConfigRadioTabs() override;

    RadioExchange& Exchange() { return exchange_; }
    const RadioGrids& Grids() const { return grids_; }
    // The overlays of a grid's row (1..32); null where the row has none.
    QLineEdit* OwnerEdit(RadioKind kind, int row) const;
    QLabel* ArmOverlay(RadioKind kind, int row) const;

    // The window's part.
    void PageControl1Change();
    void FormShow();
    // Timer3 off and both cycle boxes unchecked (also the window's StopStateCycle).
    void StopStateCycle();

    // Handlers.
    void CheckBRHSenClick();
    void CheckAstraEnClick();
    void ComboBox2Click(int index);
    void ComboBox2Exit();
    void ComboBox1Click(int index);
    void ComboBox1Exit();
    void N5Click();
    void N4Click();
    void MenuItem1Click();
    void N6Click();
    void N7Click();
    void SpeedButton2Click();
    void SpeedButton1Click();
    void CheckBox5Click();
    void CheckBox4Click();
    void Timer3Timer();
    void Timer2Timer();

    // ConfigRadio.
    void CheckBRH() override;
    void CheckAstra() override;
    void RieltaReadSettings() override { exchange_.RieltaReadSettings(); }
    void RieltaWriteSettings() override { exchange_.RieltaWriteSettings(); }
    void AstraReadSettings() override { exchange_.AstraReadSettings(); }
    void AstraWriteSettings() override { exchange_.AstraWriteSettings(); }
    void RieltaShowState() override;
    void AstraShowState() override;
    // Also RadioTablesView's.
    void StartTimer2() override;
    bool Busy() const override { return exchange_.Busy(); }

    // RadioTablesView.
    void ClearSensorGrid(RadioKind kind) override;
    void ShowSensorList(RadioKind kind, const RadioSensorBytes& list) override;
    void ShowZoneMap(RadioKind kind, const RadioZoneBytes& map) override;
    void ShowOwnerCodes(RadioKind kind, const RadioOwnerBytes& codes) override;
    void CollectZoneMap(RadioKind kind, RadioZoneBytes& map) override;
    void CollectOwnerCodes(RadioKind kind, RadioOwnerBytes& codes) override;
    void SetNetStatus(RadioKind kind, const std::string& text) override;
    void StartConfigWrite() override;

    // The first kind's tab.
    QWidget* TabSheet5 = nullptr;
    QCheckBox* CheckBRHSen = nullptr;
    std::array<QCheckBox*, 3> CheckAdrRielt{};
    std::array<QLabel*, 4> LabelRielta{};  // LabelRielta1..4
    QTabWidget* PageControl2 = nullptr;
    QWidget* TabSheet6 = nullptr;
    QTableWidget* StringGrid_TypeRielta = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QLabel* N_Net_BRHS = nullptr;
    QLabel* Label49 = nullptr;
    QLabel* N_Litera = nullptr;
    QLabel* Label48 = nullptr;
    QLabel* RieltProtIzv = nullptr;
    QPushButton* SpeedButton2 = nullptr;
    QCheckBox* CheckBox5 = nullptr;
    QLabel* Label47 = nullptr;

    // The second kind's tab.
    QWidget* TabSheet7 = nullptr;
    QCheckBox* CheckAstraEn = nullptr;
    QLabel* Litera_Astra = nullptr;
    QLabel* Label56 = nullptr;
    QLabel* Par_Sviaz_Astra = nullptr;
    QLabel* Label57 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QTableWidget* StringGrid_Astra = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QLabel* Label53 = nullptr;

    // Menus and timers.
    QMenu* PopupMenuDelRieltIzv = nullptr;
    QAction* MenuItem1 = nullptr;
    QAction* N4 = nullptr;
    QAction* N6 = nullptr;
    QAction* N7 = nullptr;
    QMenu* PopupMenuNet = nullptr;
    QAction* N5 = nullptr;
    QTimer* Timer2 = nullptr;  // its "Tag" property counts the progress
    QTimer* Timer3 = nullptr;

    // The dialogs.
    QPointer<TToConectRieltIzv> ToConectRieltIzv;
    QPointer<TToConectAstraIzv> ToConectAstraIzv;  // made on demand, deletes itself on close
    QPointer<TFormDelIzv> FormDelIzv;
    QPointer<TFormLitera_Qnet> FormLitera_Qnet;
    QPointer<TFormLitera_QnetAstra> FormLitera_QnetAstra;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One grid's widgets over its cells.
    struct GridWidgets {
        RadioKind kind;
        QTableWidget* table = nullptr;
        QComboBox* combo = nullptr;
        std::array<QPointer<QLineEdit>, RadioGridRowCount> ownerEdits{};
        std::array<QPointer<QLabel>, RadioGridRowCount> armOverlays{};
    };

    // Tabs and boxes (config_radio_tabs.cpp).
    void BuildRieltaTab();
    void BuildAstraTab();
    void BuildMenus();
    void ConnectHandlers();
    void ShowNetLabels(RadioKind kind);

    // Grids and overlays (config_radio_tabs_grids.cpp).
    QTableWidget* NewGrid(RadioKind kind, QWidget* parent);
    QComboBox* NewCombo(RadioKind kind);
    GridWidgets& Widgets(RadioKind kind) { return kind == RadioKind::Rielta ? rielta_ : astra_; }
    const GridWidgets& Widgets(RadioKind kind) const {
        return kind == RadioKind::Rielta ? rielta_ : astra_;
    }
    const GridWidgets* WidgetsOf(const QObject* object) const;
    void Refresh(RadioKind kind);
    void RefreshCell(RadioKind kind, int column, int row);
    void MakeOverlays(RadioKind kind);
    void RemoveOverlays(RadioKind kind);
    void PlaceOverlays(RadioKind kind);
    void TakeOwnerTexts(RadioKind kind);
    bool GridMouseDown(GridWidgets& grid, QMouseEvent* event);
    void SelectCell(RadioKind kind, int column, int row);
    void ComboClick(RadioKind kind, int index);
    void ComboExit(RadioKind kind);
    bool OwnerKey(QLineEdit* edit, QKeyEvent* event);
    void Inform(const char* caption, const char* text);
    bool Ask(const char* caption, const QString& text);

    ConfigRadioTabsSetup setup_;
    ConfigRadioFlags& flags_;
    RadioExchange exchange_;
    RadioGrids grids_;
    GridWidgets rielta_{RadioKind::Rielta};
    GridWidgets astra_{RadioKind::Astra};
};

}  // namespace kv::configurator
