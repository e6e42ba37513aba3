// The main window's controls: pages, fields, lists, menus, timers and the tray icon, with their
// names, captions and design states.

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "configurator/config_window.h"
#include "console/address_list.h"
#include "console/ask.h"
#include "console/form1.h"
#include "console/form1_settings.h"
#include "console/help_texts.h"
#include "console/help_window.h"
#include "console/window_place.h"
#include "core/device_file.h"
#include "service/net_settings_window.h"
#include "service/remote_service_window.h"
#include "service/test_window.h"

namespace kv::console {

namespace {

// Gives each widget its object name, the name Qt's lookup by name and style sheets use, and
// returns the same pointer, so a widget can be made, named and stored in one expression.
template <class T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The design state is set here, before ConnectHandlers runs, so the toggle it causes reaches no
// handler.
QCheckBox* NewCheckBox(QWidget* parent, const char* name, const QString& caption, bool checked) {
    auto* box = Named(new QCheckBox(caption, parent), name);
    box->setChecked(checked);
    return box;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption) {
    return Named(new QPushButton(caption, parent), name);
}

// A field made with its text already in place; like every control here it is owned by its Qt
// parent and is never deleted by hand.
QLineEdit* NewEdit(QWidget* parent, const char* name, const QString& text) {
    auto* edit = Named(new QLineEdit(text, parent), name);
    // Number fields filter every key; a paste from the menu would go around the filter.
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    return edit;
}

// Index 0 is chosen so every list starts on its first item; an empty list keeps no current item at
// all, as Qt ignores an index that is out of range.
QComboBox* NewList(QWidget* parent, const char* name, const QStringList& items) {
    auto* list = Named(new QComboBox(parent), name);
    list->addItems(items);
    list->setCurrentIndex(0);
    return list;
}

// The action is added to the menu, and the menu owns it, so the returned pointer stays valid as
// long as the menu does.
QAction* NewAction(QMenu* menu, const char* name, const QString& caption) {
    auto* action = Named(menu->addAction(caption), name);
    return action;
}

// The icon is drawn in code on a transparent 32 by 32 pixmap (a filled circle with a letter), so
// the program needs no icon file; it serves both the tray and the window.
QIcon TrayIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x20, 0x60, 0xA0));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(2, 2, 28, 28);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(18);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("K"));
    return QIcon(pixmap);
}

}  // namespace

// The order of construction matters: link_ comes before comThread_, whose constructor takes
// link_'s context and injection queue; the station hooks are installed only once comThread_
// exists, as one of them reads its StationAckAwaited; and the window is built after link_, since
// the timers take their periods from its timing.
TForm1::TForm1(const ConsoleSetup& setup, QWidget* parent)
    : QWidget(parent),
      ExeDir(setup.exeDir),
      IniFileName(setup.iniFile),
      edition_(setup.edition),
      notifier_(this, {[this](const QString& line) { WMCopyDataLog(line); },
                       [this](const QString& line) { WMCopyDataTraffic(line); },
                       [this](std::uint16_t slot) { WMRefreshRow(slot); },
                       [this](bool sortAgain) { DeviceTableReloaded(sortAgain); },
                       // Configuration frames reach the configuration window once it exists.
                       [this](const CopyDataFrame& frame) {
                           // The configuration window is made at the end of this constructor, so a
                           // configuration frame delivered before then is dropped.
                           if (FormConfig) FormConfig->WMCopyData(frame);
                       }}),
      virtualPairs(setup.exeDir) {
    // Without timing in the setup the link runs on its default timing; tests can pass their own.
    link_ = std::make_unique<PanelLink>(notifier_,
                                        setup.timing ? *setup.timing : PanelLink::DefaultTiming());
    // The station thread shares stationHooks and internetChange with this window; the hooks are
    // filled in by InstallStationHooks, called just after.
    comThread_ = std::make_unique<station::TCOMThread>(link_->context, link_->comInject,
                                                       stationPort_, stationHooks, internetChange);
    InstallStationHooks();
    // A runner from the setup is used as given and is not owned; otherwise the window makes its
    // own IpCommandRunner and keeps it in ownRouteRunner_ for as long as routes_ may call it.
    RouteCommandRunner* runner = setup.routeRunner;
    if (runner == nullptr) {
        ownRouteRunner_ = std::make_unique<IpCommandRunner>();
        runner = ownRouteRunner_.get();
    }
    routes_ = std::make_unique<RouteManager>(
        link_->options, link_->log, *runner, [this] { return RouteSettingsFromControls(); },
        [this](std::uint8_t card) {
            // The route manager reports the card it chose; the matching indicator is checked, and
            // an index past the indicators is ignored.
            QRadioButton* indicators[CardCount] = {RadioButton1, RadioButton2, RadioButton3};
            if (card < CardCount) indicators[card]->setChecked(true);
        });

    setObjectName(QStringLiteral("Form1"));
    // BuildWindow makes every control, ConnectHandlers then wires them, and FormCreate runs last,
    // so the handlers and the start-up code find all widgets in place.
    BuildWindow();
    ConnectHandlers();
    FormCreate();
    // The help window is made hidden and keeps its own section of the settings file.
    const auto report = [this](const QString& text) { ReportError(text); };
    // The help window is a child of this window and goes away with it.
    Help_1 = new THelp_1(IniFileName, report, this);
    // The remote-service window is made hidden too, a window of its own; each opening shows it.
    frmMain = std::make_unique<service::TfrmMain>(service::RemoteServiceSetup{
        *link_, *routes_, IniFileName, [this] { return Zavod->isChecked(); },
        [this] { return Otladka->isChecked(); }, TitleBarReachable, report,
        [this] { RemoteServiceClosed(); }});
    // The remote-service window exists from here on, so the callback can call it without a check;
    // the opening kind picks between service and boot load.
    ShowRemoteService = [this](RemoteServiceOpening opening) {
        if (opening == RemoteServiceOpening::Service) {
            frmMain->OpenForService();
        } else {
            frmMain->OpenForBootLoad();
        }
    };
    // The test window: made hidden as well, reached from frmMain's `Test` and writing into its
    // message list. The dispatcher asks it before each answer to a panel.
    TestUO = std::make_unique<service::TTestUO>(
        service::TestWindowSetup{*link_, *frmMain, IniFileName, TitleBarReachable, report,
                                 [this] { frmMain->Test->setEnabled(true); },
                                 [this] {
                                     // NetNastr and FormConfig are made after this window, so both
                                     // are checked for null: while this setup is built they do not
                                     // exist yet.
                                     return frmMain->Busy() || (NetNastr && NetNastr->Busy()) ||
                                            (FormConfig && FormConfig->Busy());
                                 }});
    // The dispatcher asks the test window's static check before each answer to a panel; it needs
    // no instance.
    link_->hooks.AllowServerAnswer = service::TTestUO::AllowServerAnswer;
    frmMain->ShowTestUO = [this] {
        TestUO->Open();
        return true;
    };
    // The windows opened from frmMain close with it.
    frmMain->CloseChildWindows = [this](bool testFromHere) {
        // Each window opened from the remote-service window is closed only if its own open flag
        // says it is open; the test window also closes when the test was started from there.
        if (testFromHere || TestUO->TestUOOpen != 0) TestUO->close();
        if (NetNastr->NetNastrOpen != 0) NetNastr->close();
        if (FormConfig->Session().FormConfigOpen != 0) FormConfig->close();
    };
    // The network-settings window: made hidden as well (its flag says open from here on), shown
    // by frmMain's network-settings action, which gets its buttons back when it closes.
    NetNastr = std::make_unique<service::TNetNastr>(service::NetNastrSetup{
        *frmMain, IniFileName, ExeDir, [this] { return Zavod->isChecked(); }, TitleBarReachable,
        report,
        [this](const QString& caption, const QString& text) {
            // Questions and notices of the network-settings window are parented to that window, so
            // they show over it rather than over the main window.
            return ask(NetNastr.get(), caption, text);
        },
        [this](const QString& caption, const QString& text) {
            inform(NetNastr.get(), caption, text);
        },
        [this] {
            // TestUO already exists at this point and needs no null check; FormConfig is still
            // made later and does.
            return frmMain->Busy() || TestUO->Busy() || (FormConfig && FormConfig->Busy());
        }});
    // Each window's busy check asks the others, so only one exchange with a panel runs at a time
    // from any of them.
    frmMain->OtherExchangeRunning = [this] {
        return TestUO->Busy() || NetNastr->Busy() || (FormConfig && FormConfig->Busy());
    };
    frmMain->ShowNetNastr = [this] {
        NetNastr->Open();
        return true;
    };
    // The configuration window: made hidden as well, opened by frmMain's configuration action
    // for the selected panel (not while it is open already), fed the configuration frames.
    FormConfig = std::make_unique<configurator::TFormConfig>(configurator::FormConfigSetup{
        *link_, *frmMain, IniFileName, ExeDir, [this] { return SurGardEn->isChecked(); },
        TitleBarReachable, report,
        [this](const QString& caption, const QString& text) {
            // Dialogs of the configuration window are parented to it, as for the network-settings
            // window.
            return ask(FormConfig.get(), caption, text);
        },
        [this](const QString& caption, const QString& text) {
            inform(FormConfig.get(), caption, text);
        },
        [this] { return frmMain->Busy() || TestUO->Busy() || NetNastr->Busy(); }});
    // The open result is passed back, so frmMain learns whether the configuration window did open.
    frmMain->ShowFormConfig = [this] { return FormConfig->Open(); };
    // Enabled from the start, as the window is made.
    TimerWriteFile->start();
    TimerProxi->start();
}

// Timers go first, so no tick runs into a half-stopped link; the station thread stops before the
// link whose context it uses; the Internet check thread may never have been made, hence the null
// check.
TForm1::~TForm1() {
    // A window destroyed without the shutdown (tests) still stops the threads before the objects
    // they use go away; nothing is saved then.
    for (QTimer* timer : {Timer_I_Giv, AvtStop, TimerWriteFile, TimerProxi, TimerHide}) {
        timer->stop();
    }
    comThread_->Stop();
    link_->Stop();
    if (CheckInetThread) CheckInetThread->Terminate();
    BComPort1.Close();
}

// Named after the program like its settings file: each executable in a folder keeps its own.
std::filesystem::path TForm1::DeviceFilePath() const {
    // Example: a settings file "server.ini" gives "server.ndx" in the same folder; a name with no
    // extension gets ".ndx" appended.
    std::filesystem::path file = IniFileName;
    file.replace_extension(".ndx");
    return file;
}

void TForm1::BuildWindow() {
    // Minimum and maximum width are equal, so only the height can be changed; resizeEvent enforces
    // the same width as well.
    setWindowTitle(QString::fromUtf8(WindowCaption));
    setMinimumWidth(Form1Width);
    setMaximumWidth(Form1Width);

    // Tabs appear in the order of the calls below: service, settings, registration, traffic,
    // debug, SurGard.
    PageControl1 = Named(new QTabWidget(this), "PageControl1");
    BuildServicePage();
    BuildSettingsPage();
    BuildRegistrationPage();
    BuildTrafficPage();
    BuildDebugPage();
    BuildSurGardPage();
    // The index of the first page added, the page shown at start.
    currentPage_ = PageControl1->currentIndex();

    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    // Top right: the version and the help.
    LabelVersion = Named(new QLabel(QString::fromUtf8(VersionText), right), "LabelVersion");
    ButtonHelp = NewButton(right, "ButtonHelp", QStringLiteral("Справка"));
    auto* helpRow = new QHBoxLayout;
    helpRow->addStretch();
    helpRow->addWidget(LabelVersion);
    helpRow->addWidget(ButtonHelp);
    rightLayout->addLayout(helpRow);
    // The log area has to exist before the row below, which lays out its stop box and clear
    // button, and before Memo1 is added.
    BuildLogArea();
    auto* logButtons = new QHBoxLayout;
    logButtons->addWidget(CheckBoxStop);
    logButtons->addWidget(SpeedButton7);
    logButtons->addStretch();
    rightLayout->addLayout(logButtons);
    rightLayout->addWidget(Memo1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    // The pages get three parts of the width and the log column two.
    layout->addWidget(PageControl1, 3);
    layout->addWidget(right, 2);

    // Built last, as the timers take their periods from link_'s timing.
    BuildTimersAndTray();
}

void TForm1::BuildServicePage() {
    TabSheet1 = Named(new QWidget, "TabSheet1");
    PageControl1->addTab(TabSheet1, QStringLiteral("Обслуживание"));
    auto* layout = new QVBoxLayout(TabSheet1);

    // The grid starts with no rows and five columns; rows are filled from the device table later.
    StringGridIpAdr = Named(new QTableWidget(0, 5, TabSheet1), "StringGridIpAdr");
    StringGridIpAdr->setEditTriggers(QAbstractItemView::EditTrigger::NoEditTriggers);
    StringGridIpAdr->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With a custom policy the grid only signals a request for a context menu and shows none
    // itself; the handler connected to that signal chooses what to show.
    StringGridIpAdr->setContextMenuPolicy(Qt::CustomContextMenu);
    StringGridIpAdr->verticalHeader()->setVisible(false);
    layout->addWidget(StringGridIpAdr);
    Button5 = NewButton(TabSheet1, "Button5", QStringLiteral("Обновить таблицу"));
    layout->addWidget(Button5, 0, Qt::AlignLeft);

    PopupMenu2 = Named(new QMenu(this), "PopupMenu2");
    N5 = NewAction(PopupMenu2, "N5", QStringLiteral("Открыть окно \"Обслуживание\""));
    PIC18F46201 = NewAction(PopupMenu2, "PIC18F46201", QStringLiteral("Начальная загрузка"));
    N7 = NewAction(PopupMenu2, "N7", QStringLiteral("Удалить регистрацию"));
    YesPodmen = NewAction(PopupMenu2, "YesPodmen", QStringLiteral(" Разрешить Подмену прибора"));
    LANGSM1 = NewAction(PopupMenu2, "LANGSM1", QStringLiteral("Запросить тип канала LAN/GSM"));
    SIM11 = NewAction(PopupMenu2, "SIM11", QStringLiteral("Запросить уровень сигн. SIM1"));
    SIM21 = NewAction(PopupMenu2, "SIM21", QStringLiteral("Запросить уровень сигн. SIM2"));
    SIM12 = NewAction(PopupMenu2, "SIM12", QStringLiteral("Запросить баланс SIM1"));
    SIM22 = NewAction(PopupMenu2, "SIM22", QStringLiteral("Запросить баланс SIM2"));
    N4 = NewAction(PopupMenu2, "N4", QStringLiteral("Выключить УОО за неуплату"));
    N6 = NewAction(PopupMenu2, "N6", QStringLiteral("Включить УОО"));
    SetFiltr = NewAction(PopupMenu2, "SetFiltr", QStringLiteral("Установить фильтр трафика"));
    // These three actions exist but start hidden, and no shown code of this window makes them
    // visible.
    PIC18F46201->setVisible(false);
    N7->setVisible(false);
    YesPodmen->setVisible(false);

    PopupMenu3 = Named(new QMenu(this), "PopupMenu3");
    MenuItemVozrast =
        NewAction(PopupMenu3, "MenuItemVozrast", QStringLiteral("Сортировка по \"Возрастанию\""));
    MenuItemUbivan =
        NewAction(PopupMenu3, "MenuItemUbivan", QStringLiteral("Сортировка по \"Убыванию\""));
    // Both sort actions start with the data value 0.
    MenuItemVozrast->setData(0);
    MenuItemUbivan->setData(0);
}

void TForm1::BuildRegistrationPage() {
    TabSheet3 = Named(new QWidget, "TabSheet3");
    PageControl1->addTab(TabSheet3, QStringLiteral("Регистрация"));
    auto* layout = new QGridLayout(TabSheet3);
    QWidget* p = TabSheet3;

    // Registration starts off; turning it on goes through CheckBox3Click, which asks for
    // confirmation unless this is the installer edition.
    CheckBox3 = NewCheckBox(p, "CheckBox3", QStringLiteral("Разрешить новую регистрацию"), false);
    LabelPermanent =
        Named(new QLabel(QStringLiteral(" Разрешить новую рег.постоянно"), p), "LabelPermanent");
    CheckBox5 = NewCheckBox(p, "CheckBox5", QString(), false);
    // The permanent switch and its label stay disabled until CheckBox3Click enables them after a
    // confirmed start of registration, and are disabled again when it ends.
    LabelPermanent->setEnabled(false);
    CheckBox5->setEnabled(false);
    // The two radio buttons share a parent and are therefore exclusive; registering one panel by
    // number is the default.
    RegOne = Named(new QRadioButton(QStringLiteral("Регистр. одного - по номеру"), p), "RegOne");
    RegOll = Named(new QRadioButton(QStringLiteral("Регистр. Всех"), p), "RegOll");
    RegOne->setChecked(true);
    EditRegOne = NewEdit(p, "EditRegOne", QString());
    DelOneZareg =
        NewCheckBox(p, "DelOneZareg", QStringLiteral("Разрешить удаление одной зарег."), false);
    CheckBoxEnPodm =
        NewCheckBox(p, "CheckBoxEnPodm", QStringLiteral("Разрешить замену одного прибора"), false);
    CheckBoxIgnoryPodm =
        NewCheckBox(p, "CheckBoxIgnoryPodm", QStringLiteral("Автоматич. разрешать подмену"), true);
    CheckBoxIgnoryPodm->setVisible(false);
    BitBtn2 = NewButton(p, "BitBtn2", QStringLiteral("Выгрузить список зарегистрированных"));
    BitBtn1 = NewButton(p, "BitBtn1", QStringLiteral("Удалить все зарегистрированные"));
    OpenFF = NewButton(p, "OpenFF", QStringLiteral("Загрузить с диска"));
    Button2 = NewButton(p, "Button2", QStringLiteral("Записать на диск после регистрации"));
    Button4 = NewButton(p, "Button4", QStringLiteral("Сравнить Файл и память"));
    ButtonClient_ClearMusor =
        NewButton(p, "ButtonClient_ClearMusor", QStringLiteral("Удалить не занятые ячейки"));
    // These buttons, like CheckBoxIgnoryPodm above, are shown only in debug mode: OtladkaClick
    // sets their visibility from the debug switch.
    for (QWidget* hidden : {static_cast<QWidget*>(BitBtn1), static_cast<QWidget*>(OpenFF),
                            static_cast<QWidget*>(Button2), static_cast<QWidget*>(Button4),
                            static_cast<QWidget*>(ButtonClient_ClearMusor)}) {
        hidden->setVisible(false);
    }

    layout->addWidget(CheckBox3, 0, 0);
    auto* permanent = new QHBoxLayout;
    permanent->addWidget(CheckBox5);
    permanent->addWidget(LabelPermanent);
    permanent->addStretch();
    layout->addLayout(permanent, 0, 1);
    layout->addWidget(RegOne, 1, 0);
    layout->addWidget(RegOll, 1, 1);
    layout->addWidget(EditRegOne, 2, 0);
    layout->addWidget(DelOneZareg, 3, 0);
    layout->addWidget(CheckBoxEnPodm, 3, 1);
    layout->addWidget(CheckBoxIgnoryPodm, 4, 0);
    layout->addWidget(BitBtn2, 5, 0);
    layout->addWidget(BitBtn1, 5, 1);
    layout->addWidget(OpenFF, 6, 0);
    layout->addWidget(Button2, 6, 1);
    layout->addWidget(Button4, 7, 0);
    layout->addWidget(ButtonClient_ClearMusor, 7, 1);
    // The stretch of the empty row keeps the controls together at the top of the page.
    layout->setRowStretch(8, 1);
}

void TForm1::BuildSettingsPage() {
    TabSheet2 = Named(new QWidget, "TabSheet2");
    PageControl1->addTab(TabSheet2, QStringLiteral("Настройки"));
    auto* layout = new QGridLayout(TabSheet2);
    layout->setVerticalSpacing(2);
    QWidget* p = TabSheet2;

    // The settings on this page can be edited only with this switch on; PageControl1Changing
    // writes the settings file on a page change only while it is checked.
    VklRedParam = NewCheckBox(p, "VklRedParam", QStringLiteral("  Вкл. Редактирование"), false);
    layout->addWidget(VklRedParam, 0, 0, 1, 2);

    // The three cards: switch, label, address list, port, gateway, route indicator.
    SetKarta_11 = NewCheckBox(p, "SetKarta_11", QString(), true);
    SetKarta_22 = NewCheckBox(p, "SetKarta_22", QString(), false);
    GSM_Modem = NewCheckBox(p, "GSM_Modem", QString(), false);
    LabelInterface1 = Named(new QLabel(QStringLiteral("Интерфейс 1"), p), "LabelInterface1");
    LabelInterface2 = Named(new QLabel(QStringLiteral("Интерфейс 2"), p), "LabelInterface2");
    LabelInterface3 = Named(new QLabel(QStringLiteral("Интерфейс 3 (GSM)"), p), "LabelInterface3");
    const QStringList anyAddress{QStringLiteral("0.0.0.0")};
    IpAdrrServ_1 = NewAddressList(p, "IpAdrrServ_1", anyAddress);
    IpAdrrServ_2 = NewAddressList(p, "IpAdrrServ_2", anyAddress);
    IpAdrrGsm = NewAddressList(p, "IpAdrrGsm", anyAddress);
    EditPortServ1 = NewEdit(p, "EditPortServ1", QStringLiteral("5000"));
    EditPortServ2 = NewEdit(p, "EditPortServ2", QStringLiteral("5001"));
    EditPortGSM = NewEdit(p, "EditPortGSM", QStringLiteral("5002"));
    GateWay1 = NewEdit(p, "GateWay1", QStringLiteral("0.0.0.0"));
    GateWay2 = NewEdit(p, "GateWay2", QStringLiteral("0.0.0.0"));
    GateWayGSM = NewEdit(p, "GateWayGSM", QStringLiteral("0.0.0.0"));
    Panel1 = Named(new QFrame(p), "Panel1");
    Panel1->setFrameShape(QFrame::StyledPanel);
    auto* indicators = new QVBoxLayout(Panel1);
    indicators->setContentsMargins(2, 2, 2, 2);
    // The three indicators sit in one frame and are exclusive; at most one card shows as active.
    RadioButton1 = Named(new QRadioButton(Panel1), "RadioButton1");
    RadioButton2 = Named(new QRadioButton(Panel1), "RadioButton2");
    RadioButton3 = Named(new QRadioButton(Panel1), "RadioButton3");
    for (QRadioButton* indicator : {RadioButton1, RadioButton2, RadioButton3}) {
        // The indicators show the card the route manager chose and cannot be changed by hand:
        // clicks go through them and they take no focus.
        indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
        indicator->setFocusPolicy(Qt::NoFocus);
        indicators->addWidget(indicator);
    }
    LabelGateway = Named(new QLabel(QStringLiteral("Шлюз"), p), "LabelGateway");
    LabelActive = Named(new QLabel(QStringLiteral("Активн."), p), "LabelActive");
    // A hidden list; it takes no place in the layout.
    TmpGateWay = Named(new QComboBox(p), "TmpGateWay");
    TmpGateWay->setVisible(false);

    layout->addWidget(LabelGateway, 1, 4);
    layout->addWidget(LabelActive, 1, 5);
    QCheckBox* switches[] = {SetKarta_11, SetKarta_22, GSM_Modem};
    QLabel* labels[] = {LabelInterface1, LabelInterface2, LabelInterface3};
    QComboBox* addresses[] = {IpAdrrServ_1, IpAdrrServ_2, IpAdrrGsm};
    QLineEdit* ports[] = {EditPortServ1, EditPortServ2, EditPortGSM};
    QLineEdit* gateways[] = {GateWay1, GateWay2, GateWayGSM};
    // Row 2 + card holds one card: switch, label, address, port and gateway in columns 0 to 4.
    for (int card = 0; card < 3; ++card) {
        layout->addWidget(switches[card], 2 + card, 0);
        layout->addWidget(labels[card], 2 + card, 1);
        layout->addWidget(addresses[card], 2 + card, 2);
        layout->addWidget(ports[card], 2 + card, 3);
        layout->addWidget(gateways[card], 2 + card, 4);
        ports[card]->setMaximumWidth(70);
    }
    // The indicator frame spans the three card rows in column 5, one indicator beside each card.
    layout->addWidget(Panel1, 2, 5, 3, 1);

    CheckBoxMetric =
        NewCheckBox(p, "CheckBoxMetric", QStringLiteral("Управл. Интерфейсами"), false);
    IpPortApply = NewButton(p, "IpPortApply", QStringLiteral("Применить"));
    // Hidden from the start, and no shown code of this window makes it visible.
    NastrPrib = NewCheckBox(p, "NastrPrib", QStringLiteral("IP=10.0.4.101;Port=5000."), false);
    NastrPrib->setVisible(false);
    layout->addWidget(CheckBoxMetric, 5, 0, 1, 2);
    layout->addWidget(IpPortApply, 5, 2);
    layout->addWidget(NastrPrib, 5, 3, 1, 2);

    // The station port, its partner's name, and the link options.
    QStringList pairs;
    // The station port list starts with the eight virtual pair ends CNCB0 to CNCB7, followed by
    // whatever serial devices the platform lists now; a device plugged in later appears only in a
    // window built afterwards.
    for (int n = 0; n < 8; ++n) pairs << QStringLiteral("CNCB%1").arg(n);
    for (const std::string& device : platform::ListSerialDevices()) {
        pairs << QString::fromStdString(device);
    }
    QStringList partnerNames;
    // The names the partner of a virtual pair can take, COM1 to COM15.
    for (int n = 1; n <= 15; ++n) partnerNames << QStringLiteral("COM%1").arg(n);
    LabelComboBox1 = Named(new QLabel(QStringLiteral("Порт сервера"), p), "LabelComboBox1");
    ComboBox1 = NewList(p, "ComboBox1", pairs);
    LabelComboBox2 = Named(new QLabel(QStringLiteral("Порт пульта"), p), "LabelComboBox2");
    ComboBox2 = NewList(p, "ComboBox2", partnerNames);
    // Index 1 makes "COM2" the partner name shown at start.
    ComboBox2->setCurrentIndex(1);
    LabelNaruchUO = Named(new QLabel(QStringLiteral("Наруш. связи с УО"), p), "LabelNaruchUO");
    ComboBoxNaruchUO = NewList(p, "ComboBoxNaruchUO",
                               {QStringLiteral(" 2 мин."), QStringLiteral(" 2 мин. 30 сек.")});
    LabelNPovtor =
        Named(new QLabel(QStringLiteral("Кол. повторов запросн. Тлг."), p), "LabelNPovtor");
    BoxNPovtor = NewList(
        p, "BoxNPovtor",
        {QStringLiteral(" 1 повтор"), QStringLiteral(" 2 повтора"), QStringLiteral(" 3 повтора")});
    // Index 1 selects two repeats; BoxTimePovtor below likewise starts on its second item, 10
    // seconds.
    BoxNPovtor->setCurrentIndex(1);
    LabelTimePovtor =
        Named(new QLabel(QStringLiteral("Период повторов запросн. Тлг."), p), "LabelTimePovtor");
    BoxTimePovtor = NewList(
        p, "BoxTimePovtor",
        {QStringLiteral(" 5 сек."), QStringLiteral(" 10 сек."), QStringLiteral(" 15 сек.")});
    BoxTimePovtor->setCurrentIndex(1);

    layout->addWidget(LabelComboBox1, 6, 0, 1, 2);
    layout->addWidget(ComboBox1, 6, 2);
    layout->addWidget(LabelComboBox2, 6, 3);
    layout->addWidget(ComboBox2, 6, 4);
    layout->addWidget(LabelNaruchUO, 7, 0, 1, 2);
    layout->addWidget(ComboBoxNaruchUO, 7, 2);
    layout->addWidget(LabelNPovtor, 8, 0, 1, 2);
    layout->addWidget(BoxNPovtor, 8, 2);
    layout->addWidget(LabelTimePovtor, 9, 0, 1, 2);
    layout->addWidget(BoxTimePovtor, 9, 2);

    CheckPOVTORTLG =
        NewCheckBox(p, "CheckPOVTORTLG", QStringLiteral("   Вкл.повтор запросн.Тлг."), false);
    CheckBoxBalanseGsm =
        NewCheckBox(p, "CheckBoxBalanseGsm", QStringLiteral("Откл. пакетов \"Баланс GSM\""), true);
    // The event ban sits in its own group box, whose caption gives the condition under which it
    // can be switched on.
    GroupBoxSostAvar =
        Named(new QGroupBox(
                  QStringLiteral("Возможно вкл.,если у всех приборов версия 4620 выше v-39"), p),
              "GroupBoxSostAvar");
    auto* sostAvar = new QVBoxLayout(GroupBoxSostAvar);
    CheckSostAvar =
        NewCheckBox(GroupBoxSostAvar, "CheckSostAvar",
                    QStringLiteral("Запрет событий УО после \"Аварии\" - \"Радиосеть\""), false);
    sostAvar->addWidget(CheckSostAvar);
    CheckMoteKTS = NewCheckBox(p, "CheckMoteKTS",
                               QStringLiteral("Два и более КТС на одном УО - \"Альтаир\"."), false);
    CheckBox_Internet = NewCheckBox(p, "CheckBox_Internet",
                                    QStringLiteral("Проверка наличия \"Интернета\"."), false);
    CheckAvarAltair = NewCheckBox(
        p, "CheckAvarAltair",
        QStringLiteral("Блокировка Аварий при отсутствии Интернета - \"Альтаир\"."), false);
    CheckDopFunc = NewCheckBox(p, "CheckDopFunc", QStringLiteral(" Доп. Функции"), true);
    SpeedButton9 = NewButton(p, "SpeedButton9", QStringLiteral("Сохр. настр."));

    layout->addWidget(CheckPOVTORTLG, 7, 3, 1, 3);
    layout->addWidget(CheckBoxBalanseGsm, 8, 3, 1, 3);
    layout->addWidget(CheckDopFunc, 9, 3, 1, 2);
    layout->addWidget(SpeedButton9, 9, 5);
    layout->addWidget(GroupBoxSostAvar, 10, 0, 1, 6);
    layout->addWidget(CheckMoteKTS, 11, 0, 1, 6);
    layout->addWidget(CheckBox_Internet, 12, 0, 1, 6);
    layout->addWidget(CheckAvarAltair, 13, 0, 1, 6);
    // Rows up to 13 hold controls; the stretch of row 14 keeps them at the top.
    layout->setRowStretch(14, 1);

    // The warning shown after saving with the event ban on.
    PanelWarning = Named(new QFrame(p), "PanelWarning");
    PanelWarning->setFrameShape(QFrame::Box);
    PanelWarning->setAutoFillBackground(true);
    auto* warning = new QVBoxLayout(PanelWarning);
    for (const QString& line :
         {QStringLiteral("Режим-возможен,если у всех приборов версия 4620 выше v-39"),
          QStringLiteral("иначе выключите опцию на вкладке \"Настройки\"."),
          QStringLiteral("Приборы со старыми прошивками с включенными опциями "),
          QStringLiteral("не будут регистрироваться.")}) {
        warning->addWidget(new QLabel(line, PanelWarning));
    }
    ButtonCloseWarning = NewButton(PanelWarning, "ButtonCloseWarning", QStringLiteral("Закрыть"));
    warning->addWidget(ButtonCloseWarning, 0, Qt::AlignRight);
    PanelWarning->setVisible(false);
    layout->addWidget(PanelWarning, 10, 0, 4, 6);
}

void TForm1::BuildTrafficPage() {
    TabSheet4 = Named(new QWidget, "TabSheet4");
    PageControl1->addTab(TabSheet4, QStringLiteral("Трафик"));
    auto* layout = new QVBoxLayout(TabSheet4);
    QWidget* p = TabSheet4;

    SpeedButton1 = Named(new QToolButton(p), "SpeedButton1");
    SpeedButton1->setText(QStringLiteral("Пуск"));
    SpeedButton4 = Named(new QToolButton(p), "SpeedButton4");
    SpeedButton4->setText(QStringLiteral("Стоп"));
    // In an exclusive group exactly one of start and stop is checked, so the handlers elsewhere
    // show a stopped trace just by checking SpeedButton4.
    TrafficButtons = new QButtonGroup(this);
    for (QToolButton* button : {SpeedButton1, SpeedButton4}) {
        button->setCheckable(true);
        TrafficButtons->addButton(button);
    }
    TrafficButtons->setExclusive(true);
    SpeedButton4->setChecked(true);
    SpeedButton5 = NewButton(p, "SpeedButton5", QStringLiteral("Очистить"));
    // With automatic stop on, starting the trace starts AvtStop, whose count ends the traffic
    // output.
    CheckStop = NewCheckBox(p, "CheckStop", QStringLiteral("Автом. стоп"), true);
    // The 999 here becomes the line limit only when traffic is started or the field is left, both
    // of which parse it into TrafficMaxLines and write the result back.
    Edit2 = NewEdit(p, "Edit2", QStringLiteral("999"));
    Edit2->setMaximumWidth(60);
    CheckFiltr = NewCheckBox(p, "CheckFiltr", QStringLiteral("Вкл.фильтр"), false);
    // The filter field starts empty; CheckFiltrClick fills it from the stored filter number as
    // "a/b/c".
    FiltrNPult = NewEdit(p, "FiltrNPult", QString());
    FiltrNPult->setMaximumWidth(90);
    MemoTrafic = Named(new QPlainTextEdit(p), "MemoTrafic");
    MemoTrafic->setReadOnly(true);
    // The view keeps the limit and one more block, the line being added, as WMCopyDataTraffic does
    // too.
    MemoTrafic->setMaximumBlockCount(TrafficMaxLines + 1);

    auto* buttons = new QHBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(SpeedButton1), static_cast<QWidget*>(SpeedButton4),
                       static_cast<QWidget*>(SpeedButton5), static_cast<QWidget*>(CheckStop),
                       static_cast<QWidget*>(Edit2), static_cast<QWidget*>(CheckFiltr),
                       static_cast<QWidget*>(FiltrNPult)}) {
        buttons->addWidget(w);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addWidget(MemoTrafic);
}

void TForm1::BuildDebugPage() {
    TabSheet5 = Named(new QWidget, "TabSheet5");
    PageControl1->addTab(TabSheet5, QStringLiteral("Отладка"));
    auto* layout = new QGridLayout(TabSheet5);
    QWidget* p = TabSheet5;

    Otladka = NewCheckBox(p, "Otladka", QStringLiteral("Режим отладки Прогр.Обеспеч."), false);
    CheckCryptTlg =
        NewCheckBox(p, "CheckCryptTlg", QStringLiteral("Вывод шифрованных телеграмм"), false);
    CheckOutEthern =
        NewCheckBox(p, "CheckOutEthern", QStringLiteral("Вывод телеграмм Ethernet"), true);
    CheckOutCom = NewCheckBox(p, "CheckOutCom", QStringLiteral("Вывод телеграмм Com"), false);
    CheckBoxCOMpust =
        NewCheckBox(p, "CheckBoxCOMpust", QStringLiteral("Циклический опрос Выкл."), false);
    // The edition, chosen when the program was built; never shown.
    Zavod = NewCheckBox(p, "Zavod", QStringLiteral("Функции Разработчика и Изготовителя"),
                        edition_.Zavod);
    Xaldei = NewCheckBox(p, "Xaldei", QStringLiteral("Для Настройщиков"), edition_.Xaldei);
    CheckSurgard = NewCheckBox(p, "CheckSurgard", QStringLiteral("Surgard"), edition_.CheckSurgard);
    for (QCheckBox* hidden : {Zavod, Xaldei, CheckSurgard}) hidden->setVisible(false);
    LabelInterfaces =
        Named(new QLabel(QStringLiteral("Управление интерфейсами"), p), "LabelInterfaces");
    // The interface buttons and their label start hidden; OtladkaClick shows them with debug mode,
    // and SpeedButton2 with them.
    SpeedButton8 = NewButton(p, "SpeedButton8", QStringLiteral("Метрика 1"));
    SpeedButton10 = NewButton(p, "SpeedButton10", QStringLiteral("Метрика 2"));
    SpeedButton11 = NewButton(p, "SpeedButton11", QStringLiteral("Метрика 3"));
    SpeedButton2 = NewButton(p, "SpeedButton2", QStringLiteral("Bags"));
    for (QWidget* hidden :
         {static_cast<QWidget*>(LabelInterfaces), static_cast<QWidget*>(SpeedButton8),
          static_cast<QWidget*>(SpeedButton10), static_cast<QWidget*>(SpeedButton11),
          static_cast<QWidget*>(SpeedButton2)}) {
        hidden->setVisible(false);
    }

    layout->addWidget(Otladka, 0, 0, 1, 2);
    layout->addWidget(CheckCryptTlg, 1, 0, 1, 2);
    layout->addWidget(CheckOutEthern, 2, 0, 1, 2);
    layout->addWidget(CheckOutCom, 3, 0, 1, 2);
    layout->addWidget(CheckBoxCOMpust, 4, 0, 1, 2);
    layout->addWidget(Zavod, 5, 0);
    layout->addWidget(Xaldei, 5, 1);
    layout->addWidget(CheckSurgard, 5, 2);
    layout->addWidget(LabelInterfaces, 6, 0);
    layout->addWidget(SpeedButton8, 7, 0);
    layout->addWidget(SpeedButton10, 7, 1);
    layout->addWidget(SpeedButton11, 7, 2);
    layout->addWidget(SpeedButton2, 8, 0);
    layout->setRowStretch(9, 1);
}

void TForm1::BuildSurGardPage() {
    TabSheet_SurGard = Named(new QWidget, "TabSheet_SurGard");
    PageControl1->addTab(TabSheet_SurGard, QStringLiteral("SurGard"));
    auto* layout = new QGridLayout(TabSheet_SurGard);
    QWidget* p = TabSheet_SurGard;

    CheckBoxEditingSurgard =
        NewCheckBox(p, "CheckBoxEditingSurgard", QStringLiteral("  Вкл. Редактирование"), false);
    SurGardEn = NewCheckBox(p, "SurGardEn", QStringLiteral("Вкл. конвертер SurGard "), false);
    SurGard_Tcp_En = Named(new QRadioButton(QStringLiteral("TCP (Кобра)"), p), "SurGard_Tcp_En");
    SurGard_Com_En = Named(new QRadioButton(QStringLiteral("Com"), p), "SurGard_Com_En");
    // TCP is the default transport: SurGardStart picks COM only when SurGard_Com_En is checked.
    SurGard_Tcp_En->setChecked(true);

    GroupBoxTCP = Named(new QGroupBox(QStringLiteral("Параметпы TCP"), p), "GroupBoxTCP");
    auto* tcp = new QGridLayout(GroupBoxTCP);
    ComboBoxSurGard_IP =
        NewAddressList(GroupBoxTCP, "ComboBoxSurGard_IP", {QStringLiteral("127.0.0.1")});
    SurGard_Port_TCP = NewEdit(GroupBoxTCP, "SurGard_Port_TCP", QStringLiteral("1026"));
    tcp->addWidget(ComboBoxSurGard_IP, 0, 0);
    tcp->addWidget(SurGard_Port_TCP, 0, 1);

    GroupBoxCOM = Named(new QGroupBox(QStringLiteral("Параметры COM"), p), "GroupBoxCOM");
    auto* com = new QGridLayout(GroupBoxCOM);
    // The SurGard port list starts with the virtual pair ends CNCB0 to CNCB2, followed by COM1 to
    // COM32.
    QStringList surGardPorts{QStringLiteral("CNCB0"), QStringLiteral("CNCB1"),
                             QStringLiteral("CNCB2")};
    for (int n = 1; n <= 32; ++n) surGardPorts << QStringLiteral("COM%1").arg(n);
    SurGard_COM_PortName = NewList(GroupBoxCOM, "SurGard_COM_PortName", surGardPorts);
    SurGard_COM_BaudRate = NewEdit(GroupBoxCOM, "SurGard_COM_BaudRate", QStringLiteral("9600"));
    com->addWidget(SurGard_COM_PortName, 0, 0);
    com->addWidget(SurGard_COM_BaudRate, 0, 1);

    // These defaults are the same values SurGardStart writes back into a field that fails its
    // range check: 99 for the channel, 1 for the line and 3000 for the timeout.
    SurGard_channel_Edit = NewEdit(p, "SurGard_channel_Edit", QStringLiteral("99"));
    SurGard_line_Edit = NewEdit(p, "SurGard_line_Edit", QStringLiteral("1"));
    SurGard_timeout_Edit = NewEdit(p, "SurGard_timeout_Edit", QStringLiteral("3000"));
    ButtonSaveSurGard = NewButton(p, "ButtonSaveSurGard", QStringLiteral("Применить"));
    // Starts empty; SurGardStart writes a conversion error for the baud rate or the TCP port into
    // it.
    SurGard_LabelBag = Named(new QLabel(p), "SurGard_LabelBag");

    layout->addWidget(CheckBoxEditingSurgard, 0, 0);
    layout->addWidget(SurGardEn, 0, 1);
    layout->addWidget(SurGard_Tcp_En, 1, 0);
    layout->addWidget(SurGard_Com_En, 1, 1);
    layout->addWidget(GroupBoxTCP, 2, 0);
    layout->addWidget(GroupBoxCOM, 2, 1);
    layout->addWidget(new QLabel(QStringLiteral("Номер приемного канала (\"Кобра\"=99)"), p), 3, 0);
    layout->addWidget(SurGard_channel_Edit, 3, 1);
    layout->addWidget(new QLabel(QStringLiteral("Номер линии (\"Кобра\"=1)"), p), 4, 0);
    layout->addWidget(SurGard_line_Edit, 4, 1);
    layout->addWidget(new QLabel(QStringLiteral("Время ожидания квитанции Мс (\"Кобра\"=3000)"), p),
                      5, 0);
    layout->addWidget(SurGard_timeout_Edit, 5, 1);
    layout->addWidget(ButtonSaveSurGard, 6, 0);
    layout->addWidget(SurGard_LabelBag, 6, 1);
    layout->setRowStretch(7, 1);
}

void TForm1::BuildLogArea() {
    Memo1 = Named(new QPlainTextEdit(this), "Memo1");
    Memo1->setReadOnly(true);
    // 999 lines and the one being added.
    Memo1->setMaximumBlockCount(1000);
    CheckBoxStop = NewCheckBox(this, "CheckBoxStop", QStringLiteral("Стоп"), false);
    SpeedButton7 = NewButton(this, "SpeedButton7", QStringLiteral("Очистить"));
}

// Every timer is only made and given its period from link_'s timing here; none is started, and
// each runs only once started.
void TForm1::BuildTimersAndTray() {
    const auto timer = [this](const char* name, std::chrono::milliseconds interval) {
        auto* t = Named(new QTimer(this), name);
        t->setInterval(interval);
        return t;
    };
    const Timing& timing = link_->context.timing;
    Timer_I_Giv = timer("Timer_I_Giv", timing.heartbeatPeriod);
    AvtStop = timer("AvtStop", timing.registrationCountPeriod);
    TimerWriteFile = timer("TimerWriteFile", timing.deferredSavePeriod);
    TimerProxi = timer("TimerProxi", timing.routeChoicePeriod);
    TimerHide = timer("TimerHide", timing.hideDelay);

    PopupMenuTray = Named(new QMenu(this), "PopupMenuTray");
    N1 = NewAction(PopupMenuTray, "N1", QStringLiteral(" Показать"));
    N3 = NewAction(PopupMenuTray, "N3", QStringLiteral(" Выход"));
    // The tray menu's two actions are handled by N1Click, which shows the window again, and
    // N3Click, which closes it through closeEvent.
    CoolTrayIcon1 = Named(new QSystemTrayIcon(TrayIcon(), this), "CoolTrayIcon1");
    CoolTrayIcon1->setToolTip(QStringLiteral("Сервер Кворв."));
    CoolTrayIcon1->setContextMenu(PopupMenuTray);
    // The window gets the same icon that the tray uses.
    setWindowIcon(TrayIcon());
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window system's restore is not a new showing of the window.
    if (!event->spontaneous()) FormShow();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // FormClose decides; when it refuses, the close is ignored and the window stays open.
    if (FormClose(true)) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Any other width is set back at once; the resize this triggers arrives with the fixed width,
    // so it does nothing more.
    if (width() != Form1Width) resize(Form1Width, height());
}

}  // namespace kv::console
