// The network-settings window in the running program: which controls editing opens, the key
// rules of the fields (typed anywhere in the text, or pasted), the configuration permission that
// a click can only clear, the NTP group, the maker edition's MAC service and its keys in the
// settings file across a restart, and the whole road from the remote-service window's action to
// a panel simulated over UDP that ends up holding the edited settings.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <QtTest/QtTest>
#include <functional>
#include <vector>

#include "platform/ini_file.h"
#include "service/net_settings_window.h"
#include "service/remote_service_window.h"
#include "tests/gui/grid_window_support.h"
#include "tests/support/sim_panel_runner.h"

namespace kv::test {

using console::TForm1;
using service::NetPagesValues;
using service::SmsPageValues;
using service::TfrmMain;
using service::TNetNastr;
using namespace std::chrono_literals;

namespace {

// The one log line expected when a port field's key is refused for going past 65535; the key-rule
// cases compare the service window's log to exactly this line or to nothing.
const QString PortLine = QStringLiteral("Выход за границу диапазона.(>65535)");

// Typed key by key, as a keyboard with any layout sends it.
void Type(QWidget* widget, const QString& text) {
    // Each character becomes its own key press. The key code is the character's upper-case code
    // point and the text is the character itself, so Cyrillic and punctuation are sent the same
    // way as Latin letters.
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Click, widget, static_cast<Qt::Key>(c.toUpper().unicode()),
                            QString(c), Qt::NoModifier);
    }
}

// The page that holds `control` brought to the front, as a person does before clicking there.
void ShowPageOf(TNetNastr& window, QWidget* control) {
    // Climbs from the control through its parents until one is a page of the window's tab panel,
    // then makes that page current. A control on no page leaves the current page as it is.
    for (QWidget* page = control; page != nullptr; page = page->parentWidget()) {
        const int index = window.panel->indexOf(page);
        if (index >= 0) {
            window.panel->setCurrentIndex(index);
            return;
        }
    }
}

// A click where it takes: on a box's indicator (a wide box ignores a click past its caption).
void Click(QWidget* control) {
    // A check box is clicked six pixels from its left edge at half its height, over the indicator.
    // Any other control is clicked at the centre of its rectangle.
    const QPoint at = qobject_cast<QCheckBox*>(control) != nullptr
                          ? QPoint(6, control->height() / 2)
                          : control->rect().center();
    QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, at);
}

// Brings the control's page to the front first, so the click lands on a visible widget.
void Click(TNetNastr& window, QWidget* control) {
    ShowPageOf(window, control);
    Click(control);
}

// Finds the control by object name anywhere under the window. A missing name aborts the whole test
// program through qFatal rather than failing one check, because a wrong name in the tables below
// is a fault in the test itself.
QWidget* Control(TNetNastr& window, const char* name) {
    auto* control = window.findChild<QWidget*>(QString::fromLatin1(name));
    if (control == nullptr) qFatal("no control %s", name);
    return control;
}

// The named controls that are not enabled as `enabled` says.
QStringList NotEnabled(TNetNastr& window, const std::vector<const char*>& names, bool enabled) {
    QStringList wrong;
    for (const char* name : names) {
        if (Control(window, name)->isEnabled() != enabled) wrong << QString::fromLatin1(name);
    }
    return wrong;
}

// Boxes whose state opens other controls.
const std::vector<const char*> ConditionBoxes = {
    "CheckBoxWriteMac", "CheckBox1",       "CheckEnServ1", "CheckEnServ2",
    "CheckEnServ3",     "CheckEnServ4",    "CheckBox6",    "CheckBox7",
    "CheckBox5",        "CheckEnGsmGprs2", "CheckEnIpn2",  "CheckBox8",
};

// Enabled whenever editing is on, whatever the boxes say.
const std::vector<const char*> AlwaysWhileEditing = {
    "CheckBoxWriteMac",
    "Edit10",
    "CheckBox1",
    "CheckBox2",
    "CheckBox3",
    "CheckBox6",
    "CheckEnServ1",
    "CheckEnServ2",
    "CheckEnServ3",
    "CheckEnServ4",
    "CheckEnGsmGprs2",
    "PCN_2",
    "CheckSMS_TrPrd_1",
    "CheckSMS_VzSnPrd_1",
    "CheckSMS_ProchPrd_1",
    "CheckSMS_TrPrd_2",
    "CheckSMS_VzSnPrd_2",
    "CheckSMS_ProchPrd_2",
    "CheckSMS_TrPrd_3",
    "CheckSMS_VzSnPrd_3",
    "CheckSMS_ProchPrd_3",
    "CheckSMSzvukPriem",
    "CheckSMSTimePriem",
    "CheckSMSOnly",
    "CheckPrznVzSn",
    "EditSMSN_1",
    "EditSMSN_2",
    "EditSMSN_3",
    "Edit12",
    "Edit13",
    "Edit15",
};

// Every control that editing off locks.
std::vector<const char*> AllSettingsControls() {
    std::vector<const char*> all = AlwaysWhileEditing;
    for (const char* name : {"edtHost",        "Edit1",       "Edit2",       "Edit3",
                             "Edit4",          "Edit5",       "Edit6",       "Edit7",
                             "Edit8",          "Edit9",       "Edit11",      "Edit14",
                             "Edit17",         "Edit18",      "Edit21",      "Edit22",
                             "IpServ2",        "PortServ2",   "Ipn2",        "CheckBox7",
                             "CheckBox5",      "CheckBox8",   "CheckEnIpn2", "CheckBoxPriorSIM1",
                             "CheckBoxBalMon", "Label25",     "Label27",     "Label28",
                             "Label29",        "CheckBoxEdit"}) {
        all.push_back(name);
    }
    return all;
}

// A program without panels, for the window's own rules.
struct Console {
    // The settings file switches CheckBox_Internet off. `otherSections` is extra settings-file
    // text; the MAC tests use it to seed the [NetNastr] keys before the first start.
    explicit Console(const console::Edition& edition = console::StandardEdition,
                     const std::string& otherSections = {})
        : folder(Keys{{"CheckBox_Internet", "0"}}, otherSections) {
        Start(edition);
    }
    // Builds a fresh main window from the same folder each time, so a Start after a Stop reads
    // what the previous run wrote to the settings file.
    void Start(const console::Edition& edition) {
        form = std::make_unique<TForm1>(folder.Setup(edition));
        form->show();
        Quieten(*form);
    }
    // The program's own close, as the user's (its question answered Yes), then gone.
    void Stop() {
        form->close();
        form.reset();
    }
    // The network-settings window owned by the current main window. It is only valid until the
    // next Stop.
    TNetNastr& net() { return *form->NetNastr; }
    // Shown with editing on, as after a good read and a tick of the switch.
    TNetNastr& Editing() {
        TNetNastr& w = net();
        w.Open();
        w.ShowAfterGoodRead();
        w.CheckBoxEdit->click();
        return w;
    }

    Dialogs dialogs;
    ProgramFolder folder;
    std::unique_ptr<TForm1> form;
};

// Reads OldMacAddr_0 to OldMacAddr_5 from the [NetNastr] section. The load's result is ignored, so
// a key that could not be read shows as -1 in its place.
std::array<int, 6> IniMac(const std::filesystem::path& file) {
    platform::IniFile ini;
    std::string error;
    ini.Load(file, error);
    std::array<int, 6> mac{};
    for (int i = 0; i < 6; ++i) {
        mac[static_cast<std::size_t>(i)] =
            ini.ReadInteger("NetNastr", "OldMacAddr_" + std::to_string(i), -1);
    }
    return mac;
}

// Writes the six octets as decimal values. For example {0x00, 0x1A, ...} gives "OldMacAddr_0=0"
// and "OldMacAddr_1=26". IniMac reads them back as integers.
std::string MacSection(const std::array<int, 6>& mac) {
    std::string section = "[NetNastr]\n";
    for (int i = 0; i < 6; ++i) {
        section += "OldMacAddr_" + std::to_string(i) + "=" +
                   std::to_string(mac[static_cast<std::size_t>(i)]) + "\n";
    }
    return section;
}

// The settings records as a panel holds them, laid out here byte by byte.
ByteString PanelNetRecord() {
    // 110 bytes, zero unless set below. The read test expects the fields filled from them: the
    // addresses from offset 4 in steps of four appear in Edit2, Edit5, Edit4, Edit6, Edit7, Edit8,
    // IpServ2, Edit1 and Edit21 in that order.
    ByteString r(110, 0);
    const auto put = [&r](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
    };
    // The fourth byte equals the request code of the read that returns this record (0x0B). The
    // write test sets it to 0x0C, the code of the write.
    put(0, {0xEF, 0x6C, 0x55, 0x0B});
    put(4, {192, 168, 1, 10});
    put(8, {255, 255, 255, 0});
    put(12, {192, 168, 1, 1});
    put(16, {10, 0, 0, 53});
    put(20, {10, 0, 0, 54});
    put(24, {10, 1, 1, 1});
    put(28, {10, 1, 1, 2});
    put(32, {10, 1, 1, 3});
    put(36, {10, 1, 1, 4});
    // ping, server 1, SIM 1, APN 1, server 2
    put(40, {0x04 | 0x08 | 0x20 | 0x40 | 0x80});
    // Six MAC octets at offset 41, shown as "00:1A:2B:3C:4D:5E" in edtHost. macStepsWrap finds the
    // stepped MAC at the same offsets in APP_CONFIG.
    put(41, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    // Five ports of two bytes each, low byte first: 0x88, 0x13 is 0x1388, which is 5000. Edit3,
    // Edit9, PortServ2, Edit11 and Edit22 show 5000 to 5004.
    put(47, {0x88, 0x13, 0x89, 0x13, 0x8A, 0x13, 0x8B, 0x13, 0x8C, 0x13});  // 5000..5004
    // These three bytes are shown in Edit10 as the panel number "1/2/3".
    put(57, {1, 2, 3});
    // A 24-byte text field from offset 60; the rest after "internet" stays zero. Edit14 shows
    // "internet".
    put(60, {'i', 'n', 't', 'e', 'r', 'n', 'e', 't'});
    // The next 24 bytes are blanks, and the read test expects Ipn2 to show empty text for them.
    std::fill(r.begin() + 84, r.begin() + 108, 0x20);
    // SIM 2, server 1(3), SIM 1 priority
    put(108, {0x01 | 0x04 | 0x20});
    return r;
}

ByteString PanelSmsRecord() {
    // 24 bytes. The fourth byte 0xF7 is the code of the read that returns it, and the write sends
    // it back under 0xF8.
    ByteString r(24, 0);
    r[0] = 0xEF;
    r[1] = 0x16;
    r[2] = 0x55;
    r[3] = 0xF7;
    r[4] = 0x01 | 0x04 | 0x08;  // sound, autonomous work, arming only after an alarm
    // Each telephone its own events and digits, so that no two controls can be mixed up unseen.
    r[5] = 0x05;  // alarms, other events
    const std::uint8_t phone1[] = {0x91, 0x61, 0x23, 0x45, 0x67};
    std::copy(std::begin(phone1), std::end(phone1), r.begin() + 6);
    r[11] = 0x03;  // alarms, arming
    r[17] = 0x06;  // arming, other events
    const std::uint8_t phone3[] = {0x90, 0x35, 0x55, 0x01, 0x23};
    std::copy(std::begin(phone3), std::end(phone3), r.begin() + 18);
    return r;
}

ByteString PanelNtpRecord() {
    // 51 bytes. The fourth byte 0x24 is the read's request code and 0x25 the write's. Byte 4 is
    // shown in Edit13 as "3", the name from offset 5 in Edit12, and the text from offset 30 in
    // Edit17.
    ByteString r(51, 0);
    r[0] = 0xEF;
    r[1] = 0x31;
    r[2] = 0x55;
    r[3] = 0x24;
    r[4] = 3;
    const std::string name = "time.local";
    std::copy(name.begin(), name.end(), r.begin() + 5);
    r[29] = 0x01;
    const std::string balance = "*100#";
    std::copy(balance.begin(), balance.end(), r.begin() + 30);
    return r;
}

// A planned fault under which the simulated panel gives no answer to the request it meets.
ServiceFault Silent() {
    ServiceFault fault;
    fault.kind = ServiceFault::Kind::Silent;
    return fault;
}

// A running program with one panel, 1/2/3, registered with it and served on its own thread.
struct Program {
    // Only CheckBox_Internet is set in the settings file, and the panel is registered while
    // registration is switched on for just that call. A failed registration is only warned about;
    // the next waits then fail on their own.
    Program() : folder(Keys{{"CheckBox_Internet", "0"}}) {
        // A panel that answers is answered at once; only a silent one meets these waits.
        timing.serviceReplyWait = 120s;
        timing.versionReplyWait = 120s;
        timing.netConfigReplyWait = 120s;
        timing.smsConfigReplyWait = 120s;
        console::ConsoleSetup setup = folder.Setup(console::StandardEdition);
        setup.timing = &timing;
        form = std::make_unique<TForm1>(setup);
        form->show();
        Quieten(*form);
        form->RegOll->setChecked(true);
        form->link().options.RegOneTarget[0] = 0;
        form->link().options.RegistrationActive = 1;
        panel = std::make_unique<SimPanel>(PanelFor(folder.ports[0], {1, 2, 3}, 1));
        const Exchange registered = panel->Register();
        form->link().options.RegistrationActive = 0;
        if (!registered.Ok()) qWarning("%s", Describe(registered).c_str());
    }
    // The runner goes first: it serves the panel on its own thread. The main window then goes
    // before the panel and folder, which the default member order alone would not do for the
    // panel.
    ~Program() {
        runner.reset();
        form.reset();
    }

    TfrmMain& frm() { return *form->frmMain; }
    TNetNastr& net() { return *form->NetNastr; }
    template <class Use>
    decltype(auto) WithPanel(Use&& use) {
        // Runs `use` against the panel through the runner. It is only valid after OpenNetSettings
        // has made the runner; before that the panel is driven directly.
        return runner->With(std::forward<Use>(use));
    }
    // The fourth byte of each service request the panel has seen, in order, or 0 for a request of
    // three bytes or fewer. These codes are what the exchange tests compare.
    std::vector<std::uint8_t> RequestCodes() {
        return WithPanel([](SimPanel& p) {
            std::vector<std::uint8_t> codes;
            for (const ServiceRequest& request : p.ServiceRequests()) {
                codes.push_back(request.plain.size() > 3 ? request.plain[3] : 0);
            }
            return codes;
        });
    }

    // Nothing more is on its way: the panel's keep-alive, answered after every datagram the
    // server had to handle before it.
    bool Settled() {
        // Static, so sequence numbers keep rising across all tests in the process. The first call
        // sends 0x41, the next 0x42 and so on.
        static std::uint8_t seq = 0x40;
        return WithPanel([](SimPanel& p) { return p.SendKeepAlive(++seq).Ok(); });
    }

    // The remote-service window for the panel, its network-settings action with the panel's
    // user and password: the network-settings window opens after the WEB switch-on.
    bool OpenNetSettings() {
        const QString number = QStringLiteral("1/2/3");
        // Waits for the panel's row "1/2/3" to appear in the main window's grid. If it never
        // appears, the function returns false instead of selecting a missing row.
        if (!QTest::qWaitFor([&] { return RowOf(*form, number) >= 0; })) return false;
        form->StringGridIpAdr->setCurrentCell(RowOf(*form, number), 1);
        form->N5->trigger();
        // The runner starts only now. Everything before this point, registration included, drove
        // the panel from the test thread.
        runner = std::make_unique<SimPanelRunner>(*panel);
        QTest::mouseClick(frm().NetNastrButton, Qt::LeftButton);
        Type(frm().edtOldUser, QStringLiteral("admin"));
        Type(frm().edtOldPassword, QStringLiteral("12345"));
        QTest::keyClick(frm().edtOldPassword, Qt::Key_Return);
        // True only if user, password and the WEB switch-on all went through and the
        // network-settings window came up.
        return net().isVisible();
    }

    Dialogs dialogs;
    Timing timing;
    ProgramFolder folder;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<SimPanel> panel;
    std::unique_ptr<SimPanelRunner> runner;
};

}  // namespace

class NetSettingsWindowTest : public QObject {
    Q_OBJECT

private slots:
    void editingOpensControlsAsTheirBoxesAllow_data();
    void editingOpensControlsAsTheirBoxesAllow();
    void editingOffLocksEverything();
    void keyRulesJudgeTheTextLeft_data();
    void keyRulesJudgeTheTextLeft();
    void configPermissionCanOnlyBeCleared();
    void ntpGroupFollowsAutonomousWork();
    void windowShowingAndHelp();
    void macStepsWrap_data();
    void macStepsWrap();
    void oldMacGoesOnAfterARestart();
    void otherEditionsNeverShowTheMacService();
    void readEditWriteFromTheRemoteServiceWindow();
    void oneExchangeAtATimeAndCloseEndsTheWait();
    void closeEndsAWriteWait();
    void programCloseWaitsForTheExchange();
    void shutdownDuringTheQuestionWritesNothing();
};

void NetSettingsWindowTest::editingOpensControlsAsTheirBoxesAllow_data() {
    // Names of boxes to check, of controls that must then be enabled, and of controls that must
    // then be disabled. Controls named in neither list are not judged in that row.
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<QStringList>("closed");
    const auto list = [](std::initializer_list<const char*> names) {
        QStringList out;
        for (const char* name : names) out << QString::fromLatin1(name);
        return out;
    };
    const QStringList sim1Own = list({"CheckBox7", "CheckBoxPriorSIM1", "CheckBox5", "Label25"});
    const QStringList sim2Own = list({"CheckEnIpn2", "CheckBox8", "Label29"});
    const QStringList addresses = list({"Edit2", "Edit3", "Edit4", "Edit5", "Edit6", "Edit7"});
    // With nothing checked, only the address fields are open; they close when DHCP (CheckBox1) is
    // on. Every server, SIM and balance field stays shut.
    QTest::newRow("nothing checked")
        << QStringList{} << addresses
        << list({"edtHost", "Edit8", "Edit9", "IpServ2", "PortServ2", "Edit1", "Edit11", "Edit21",
                 "Edit22", "Edit14", "Edit17", "Label27", "Edit18", "Label28", "Ipn2",
                 "CheckBoxBalMon"}) +
               sim1Own + sim2Own;
    QTest::newRow("MAC write") << list({"CheckBoxWriteMac"}) << list({"edtHost"}) << QStringList{};
    QTest::newRow("DHCP") << list({"CheckBox1"}) << QStringList{} << addresses;
    QTest::newRow("server 1") << list({"CheckEnServ1"}) << list({"Edit8", "Edit9"})
                              << list({"IpServ2", "Edit1", "Edit21"});
    QTest::newRow("server 2") << list({"CheckEnServ2"}) << list({"IpServ2", "PortServ2"})
                              << list({"Edit8", "Edit1", "Edit21"});
    QTest::newRow("server 1(3)") << list({"CheckEnServ3"}) << list({"Edit1", "Edit11"})
                                 << list({"Edit8", "IpServ2", "Edit21"});
    QTest::newRow("server 2(4)") << list({"CheckEnServ4"}) << list({"Edit21", "Edit22"})
                                 << list({"Edit8", "IpServ2", "Edit1"});
    QTest::newRow("SIM 1") << list({"CheckBox6"}) << sim1Own + list({"CheckBoxBalMon"})
                           << list({"Edit14", "Edit17", "Label27"}) + sim2Own;
    QTest::newRow("SIM 1 with its APN and balance")
        << list({"CheckBox6", "CheckBox7", "CheckBox5"}) << list({"Edit14", "Edit17", "Label27"})
        << QStringList{};
    // Without their SIM, the APN and balance boxes are themselves disabled, so even checked they
    // open nothing.
    QTest::newRow("APN and balance without SIM 1")
        << list({"CheckBox7", "CheckBox5"}) << QStringList{}
        << list({"Edit14", "Edit17", "Label27", "CheckBox7", "CheckBox5", "CheckBoxBalMon"});
    QTest::newRow("SIM 2") << list({"CheckEnGsmGprs2"}) << sim2Own + list({"CheckBoxBalMon"})
                           << list({"Ipn2", "Edit18", "Label28"}) + sim1Own;
    QTest::newRow("SIM 2 with its APN and balance")
        << list({"CheckEnGsmGprs2", "CheckEnIpn2", "CheckBox8"})
        << list({"Ipn2", "Edit18", "Label28"}) << QStringList{};
    QTest::newRow("APN and balance without SIM 2")
        << list({"CheckEnIpn2", "CheckBox8"}) << QStringList{}
        << list({"Ipn2", "Edit18", "Label28", "CheckEnIpn2", "CheckBox8"});
}

// The boxes are set as a record sets them, then each is clicked off and on again as a person
// would: both ways must leave the same controls open.
void NetSettingsWindowTest::editingOpensControlsAsTheirBoxesAllow() {
    QFETCH(QStringList, checked);
    QFETCH(QStringList, opened);
    QFETCH(QStringList, closed);
    Console c;
    TNetNastr& w = c.Editing();
    // Editing on: write enabled, read disabled, and the three labels shown.
    QVERIFY(w.ButtonWriteWEB->isEnabled() && !w.ButtonReadWEB->isEnabled());
    QVERIFY(w.Label13->isVisible() && w.Label14->isVisible() && w.Label15->isVisible());
    // Converts the table's names to std::string.
    const auto names = [](const QStringList& list) {
        std::vector<std::string> held;
        for (const QString& name : list) held.push_back(name.toStdString());
        return held;
    };
    const auto check = [&](const char* how) {
        std::vector<const char*> open;
        std::vector<const char*> shut;
        // The std::string vectors are held for the whole check, because the const char* pointers
        // taken from them are only valid while these vectors live.
        const std::vector<std::string> openNames = names(opened);
        const std::vector<std::string> shutNames = names(closed);
        for (const std::string& n : openNames) open.push_back(n.c_str());
        for (const std::string& n : shutNames) shut.push_back(n.c_str());
        QVERIFY2(NotEnabled(w, AlwaysWhileEditing, true).isEmpty(),
                 qPrintable(QString::fromLatin1(how) +
                            NotEnabled(w, AlwaysWhileEditing, true).join(',')));
        QVERIFY2(NotEnabled(w, open, true).isEmpty(),
                 qPrintable(QString::fromLatin1(how) + NotEnabled(w, open, true).join(',')));
        QVERIFY2(NotEnabled(w, shut, false).isEmpty(),
                 qPrintable(QString::fromLatin1(how) + NotEnabled(w, shut, false).join(',')));
    };
    // Sets every condition box directly, checked exactly when the row names it. This is how a
    // loaded record sets them, with no clicks.
    for (const char* box : ConditionBoxes) {
        static_cast<QCheckBox*>(Control(w, box))
            ->setChecked(checked.contains(QString::fromLatin1(box)));
    }
    check("record: ");
    // Clicked off and on again, in the order given (a box is clickable once its owner is on).
    for (auto it = checked.rbegin(); it != checked.rend(); ++it) {
        auto* box = static_cast<QCheckBox*>(Control(w, qPrintable(*it)));
        if (box->isEnabled()) Click(w, box);
    }
    // Then set again in the row's order, owners first, so each dependent box is enabled by the
    // time its turn comes. A box still disabled is left as it is.
    for (const QString& name : checked) {
        auto* box = static_cast<QCheckBox*>(Control(w, qPrintable(name)));
        if (box->isEnabled() && !box->isChecked()) Click(w, box);
    }
    check("clicks: ");
}

void NetSettingsWindowTest::editingOffLocksEverything() {
    Console c;
    TNetNastr& w = c.Editing();
    for (const char* box : ConditionBoxes)
        static_cast<QCheckBox*>(Control(w, box))->setChecked(true);
    // DHCP off, so the address fields are open before the lock; the lock then has every kind of
    // control to close.
    w.CheckBox1->setChecked(false);
    // Cleared: everything locks, the switch too; only the read, "?" and the menu are left.
    Click(w.CheckBoxEdit);
    QCOMPARE(NotEnabled(w, AllSettingsControls(), false), QStringList{});
    QVERIFY(w.ButtonReadWEB->isEnabled() && !w.ButtonWriteWEB->isEnabled());
    QVERIFY(w.SpeedButton2->isEnabled() && w.N2->isEnabled() && w.N3->isEnabled());
    QVERIFY(w.Label13->isHidden() && w.Label14->isHidden() && w.Label15->isHidden());
    // The switch is locked now, so this click must change nothing.
    Click(w.CheckBoxEdit);
    QVERIFY(!w.CheckBoxEdit->isChecked());
    // A record or a file changing boxes meanwhile opens nothing.
    w.CheckBox1->setChecked(true);
    w.CheckBox1->setChecked(false);
    w.CheckEnServ1->setChecked(false);
    w.CheckEnServ1->setChecked(true);
    w.ShowPagesAfterLoad();
    QCOMPARE(NotEnabled(w, AllSettingsControls(), false), QStringList{});
    // The next good read gives the switch back, still off.
    w.ShowAfterGoodRead();
    QVERIFY(w.CheckBoxEdit->isEnabled() && !w.CheckBoxEdit->isChecked());
    // The switch comes back unchecked, so fields that boxes would otherwise open stay disabled.
    QCOMPARE(NotEnabled(w, {"Edit2", "Edit8", "CheckBox1"}, false), QStringList{});
}

void NetSettingsWindowTest::keyRulesJudgeTheTextLeft_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("before");
    // The caret position before the key, with -1 meaning the end. "\b" in `typed` means Backspace,
    // and `pasted` sends the text through the clipboard with Ctrl+V instead.
    QTest::addColumn<int>("caret");  // -1: at the end
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("portLine");
    const auto row = [](const char* name, const char* field, const char* before, int caret,
                        const char* typed, bool pasted, const char* after, bool line = false) {
        QTest::newRow(name) << QString::fromLatin1(field) << QString::fromUtf8(before) << caret
                            << QString::fromUtf8(typed) << pasted << QString::fromUtf8(after)
                            << line;
    };
    row("IP: third dot", "Edit2", "10.0.0", -1, ".", false, "10.0.0.");
    row("IP: fourth dot", "Edit8", "10.0.0.1", -1, ".", false, "10.0.0.1");
    row("IP: 255", "Edit4", "10.0.0.25", -1, "5", false, "10.0.0.255");
    row("IP: 256", "IpServ2", "10.0.0.25", -1, "6", false, "10.0.0.25");
    // The rule judges the text as it would be after the key: "2" before "56" makes 256, so it is
    // refused. The next row makes 255 and is accepted.
    row("IP: 256 by a digit in front", "Edit1", "56.1.1.1", 0, "2", false, "56.1.1.1");
    row("IP: in front, in range", "Edit21", "55.1.1.1", 0, "2", false, "255.1.1.1");
    row("IP: a letter", "Edit5", "10", -1, "a", false, "10");
    row("IP: paste in range", "Edit6", "", -1, "192.168.1.30", true, "192.168.1.30");
    row("IP: paste out of range", "Edit7", "", -1, "192.168.1.300", true, "");
    row("IP: paste of five parts", "Edit2", "", -1, "1.2.3.4.5", true, "");
    // The caret sits just after the dot in "25.56". Backspace removes it and "2556" is kept,
    // although typing that way to an octet over 255 is refused.
    row("IP: deleting a dot passes", "Edit2", "25.56", 3, "\b", false, "2556");
    row("port: 65535", "Edit3", "6553", -1, "5", false, "65535");
    row("port: 65536", "Edit9", "6553", -1, "6", false, "6553", true);
    // Typing 9 in front of "6000" would give 96000, which is refused and logs the port line. A
    // sixth digit after 65535 is refused without a line.
    row("port: a 9 in front of 6000", "PortServ2", "6000", 0, "9", false, "6000", true);
    row("port: a sixth digit", "Edit11", "65535", -1, "1", false, "65535");
    row("port: paste of 70000", "Edit22", "", -1, "70000", true, "", true);
    row("port: a letter", "Edit3", "1", -1, "x", false, "1");
    row("number: third slash", "Edit10", "1/2/3", -1, "/", false, "1/2/3");
    row("number: second slash", "Edit10", "1/2", -1, "/", false, "1/2/");
    // Caret 4 is just after "25", so the 6 would make the middle part 256.
    row("number: 256 in the middle", "Edit10", "1/25/3", 4, "6", false, "1/25/3");
    row("MAC: sixth colon", "edtHost", "00:11:22:33:44:55", -1, ":", false, "00:11:22:33:44:55");
    row("MAC: a hex letter", "edtHost", "00:1", -1, "a", false, "00:1a");
    row("MAC: a third digit", "edtHost", "00:1A", -1, "B", false, "00:1A");
    // An F in front of "1A" would make a three-digit group.
    row("MAC: a third digit in front", "edtHost", "1A:00", 0, "F", false, "1A:00");
    row("MAC: not hex", "edtHost", "0", -1, "g", false, "0");
    row("MAC: paste of three groups", "edtHost", "", -1, "00:1a:2B", true, "00:1a:2B");
    row("APN: a space", "Edit14", "inter", -1, " ", false, "inter");
    row("APN: 24 characters", "Ipn2", "abcdefghijklmnopqrstuvw", -1, "x", false,
        "abcdefghijklmnopqrstuvwx");
    row("APN: a 25th", "Edit14", "abcdefghijklmnopqrstuvwx", -1, "y", false,
        "abcdefghijklmnopqrstuvwx");
    row("NTP name: a paste with a space", "Edit12", "", -1, "pool ntp", true, "");
    // With the caret at 3, a character inserted mid-text is refused just the same at 24
    // characters.
    row("NTP name: a 25th", "Edit15", "abcdefghijklmnopqrstuvwx", 3, "y", false,
        "abcdefghijklmnopqrstuvwx");
    row("balance: a 10th", "Edit17", "*100#12345", -1, "6", false, "*100#12345");
    row("balance: a space", "Edit18", "*100", -1, " ", false, "*100");
    // Cyrillic letters are accepted in a balance request.
    row("balance: Cyrillic", "Edit18", "", -1, "Баланс", false, "Баланс");
    row("telephone: tenth digit", "EditSMSN_1", "916123456", -1, "7", false, "9161234567");
    row("telephone: eleventh digit", "EditSMSN_2", "9161234567", 0, "7", false, "9161234567");
    row("telephone: a plus", "EditSMSN_3", "", -1, "+", false, "");
    row("zone: two digits", "Edit13", "3", -1, "4", false, "34");
    row("zone: a third", "Edit13", "34", 1, "5", false, "34");
    row("zone: a paste of 255", "Edit13", "", -1, "255", true, "");
}

void NetSettingsWindowTest::keyRulesJudgeTheTextLeft() {
    QFETCH(QString, field);
    QFETCH(QString, before);
    QFETCH(int, caret);
    QFETCH(QString, typed);
    QFETCH(bool, pasted);
    QFETCH(QString, after);
    QFETCH(bool, portLine);
    Console c;
    TNetNastr& w = c.net();
    // Opened without editing, so every field starts disabled. The field under test is enabled by
    // hand below.
    w.Open();
    auto* edit = static_cast<QLineEdit*>(Control(w, qPrintable(field)));
    // Enabled by hand: this is about the field's rule, not about when it may be edited.
    edit->setEnabled(true);
    ShowPageOf(w, edit);
    edit->setFocus();
    service::SetFieldText(edit, before);
    // -1 becomes the text's length, for example 6 for "10.0.0", so the key goes at the end.
    edit->setCursorPosition(caret < 0 ? static_cast<int>(before.size()) : caret);
    // Cleared so that the comparison below sees only what this one key logs.
    c.form->frmMain->Memo1->clear();
    if (pasted) {
        QGuiApplication::clipboard()->setText(typed);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    } else if (typed == QStringLiteral("\b")) {
        QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
        Type(edit, typed);
    }
    QCOMPARE(edit->text(), after);
    QCOMPARE(Lines(c.form->frmMain->Memo1), portLine ? QStringList{PortLine} : QStringList{});
}

void NetSettingsWindowTest::configPermissionCanOnlyBeCleared() {
    Console c;
    TNetNastr& w = c.Editing();
    // The configuration-permission box. Starting unchecked, none of a click on the indicator,
    // Space or QAbstractButton::click may check it.
    QCheckBox* box = w.CheckBox3;
    ShowPageOf(w, box);
    QVERIFY(box->isEnabled() && !box->isChecked());
    box->setFocus();
    Click(box);
    QVERIFY(!box->isChecked());
    QTest::keyClick(box, Qt::Key_Space);
    QVERIFY(!box->isChecked());
    box->click();
    QVERIFY(!box->isChecked());
    // The panel's own setting shows, and a click or Space clears it.
    for (const auto& clear : std::vector<std::function<void()>>{
             [&] { Click(box); }, [&] { QTest::keyClick(box, Qt::Key_Space); }}) {
        NetPagesValues values = w.ReadNetPages();
        values.CheckBox3 = true;
        w.ShowNetPages(values);
        QVERIFY(box->isChecked());
        clear();
        QVERIFY(!box->isChecked());
        QVERIFY(!w.ReadNetPages().CheckBox3);
    }
}

void NetSettingsWindowTest::ntpGroupFollowsAutonomousWork() {
    Console c;
    TNetNastr& w = c.Editing();
    // Makes the fourth tab current, the page that holds the NTP group.
    w.panel->setCurrentIndex(3);
    const std::vector<QWidget*> group = {w.Label21, w.Label45, w.Label46,      w.Label47, w.Edit12,
                                         w.Edit13,  w.Edit15,  w.SpeedButton1, w.Label30};
    // True only when every control's visibility matches `visible`. One stray control fails the
    // whole group.
    const auto shown = [&](bool visible) {
        for (QWidget* control : group) {
            if (control->isHidden() == visible) return false;
        }
        return true;
    };
    QVERIFY(shown(false));
    Click(w, w.CheckSMSOnly);
    QVERIFY(shown(true));
    w.Edit15->setText(QStringLiteral("ntp.local"));
    // SpeedButton1 copies the text of Edit15 into Edit12.
    Click(w, w.SpeedButton1);
    QCOMPARE(w.Edit12->text(), QStringLiteral("ntp.local"));
    // The zone field holds "3" here, so one typed 5 makes "35".
    Type(w.Edit13, QStringLiteral("5"));
    QCOMPARE(w.Edit13->text(), QStringLiteral("35"));
    // Hiding the group keeps the values: both the fields and ReadNtpFields still give them.
    Click(w, w.CheckSMSOnly);
    QVERIFY(shown(false));
    QCOMPARE(w.Edit12->text(), QStringLiteral("ntp.local"));
    QCOMPARE(w.Edit13->text(), QStringLiteral("35"));
    QCOMPARE(w.ReadNtpFields().Edit12, std::string("ntp.local"));
    // A record with autonomous work shows the group, one without hides it.
    SmsPageValues sms;
    sms.CheckSMSOnly = true;
    // A page shown from values follows CheckSMSOnly alone, the same way the clicks did.
    w.ShowSmsPage(sms);
    QVERIFY(shown(true));
    sms.CheckSMSOnly = false;
    w.ShowSmsPage(sms);
    QVERIFY(shown(false));
}

void NetSettingsWindowTest::windowShowingAndHelp() {
    Console c;
    TNetNastr& w = c.net();
    QVERIFY(!w.isVisible());
    // The window is created with the main window but not shown, yet the open counter already reads
    // 1.
    QCOMPARE(w.NetNastrOpen, 1);
    QCOMPARE(w.windowTitle(), QStringLiteral("Сетевые настройки прибора."));
    // The default place and size. oldMacGoesOnAfterARestart checks Left=27 in the settings file to
    // prove that a close ran.
    QCOMPARE(w.pos(), QPoint(27, 104));
    QCOMPARE(w.size(), QSize(599, 663));
    const QStringList help = Lines(w.Memo1);
    QCOMPARE(help.size(), 42);
    QCOMPARE(help.first(), QStringLiteral("1)<Считать>: Прочитать настройки прибора(удаленно)."));
    QVERIFY(help.contains(QStringLiteral(
        "5.1)<MAC-адрес>: Присвоен заводом изготовителем. (Пользователю не доступен).")));
    QVERIFY(help.filter(QStringLiteral("Выключается с клавиатуры прибора. Включается только с "
                                       "клавиатуры прибора."))
                .size() == 1);
    QVERIFY(help.filter(QStringLiteral("6.4)")).first().contains(QStringLiteral("40 минут")));

    // A showing after a read: everything as before the read, the panel's SMS support forgotten.
    w.Open();
    w.ShowAfterGoodRead();
    w.CheckBoxEdit->click();
    // State changed before the close, which the next Open must undo.
    w.State().SmsSupported = 1;
    w.Edit12->setText(QStringLiteral("other"));
    w.SetStatus(service::NetStatus::Label22, "x", service::StatusRed);
    // Status colours: red is 255,0,0 and maroon is 128,0,0 in the label's text palette.
    QCOMPARE(w.Label22->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    w.SetStatus(service::NetStatus::Label43, "y", service::StatusMaroon);
    QCOMPARE(w.Label43->palette().color(QPalette::WindowText), QColor(128, 0, 0));
    QVERIFY(w.close());
    QCOMPARE(w.NetNastrOpen, 0);
    // Reopening resets everything: panel hidden, status empty, switch unchecked and disabled, read
    // enabled, SMS support forgotten, and Edit12 back to the default NTP server.
    w.Open();
    QCOMPARE(w.NetNastrOpen, 1);
    QVERIFY(w.panel->isHidden() && w.Label22->text().isEmpty());
    QVERIFY(!w.CheckBoxEdit->isChecked() && !w.CheckBoxEdit->isEnabled());
    QVERIFY(w.ButtonReadWEB->isEnabled() && !w.ButtonWriteWEB->isEnabled());
    QCOMPARE(w.State().SmsSupported, 0);
    QCOMPARE(w.Edit12->text(), QString::fromLatin1(service::DefaultNtpServer));
    // "?" shows and hides the help.
    QVERIFY(w.Memo1->isHidden());
    QTest::mouseClick(w.SpeedButton2, Qt::LeftButton);
    QVERIFY(w.Memo1->isVisible());
    QTest::mouseClick(w.SpeedButton2, Qt::LeftButton);
    QVERIFY(w.Memo1->isHidden());

    // The place is written at the close and read at the next start.
    w.move(40, 50);
    w.resize(700, 600);
    QVERIFY(w.close());
    c.Stop();
    c.Start(console::StandardEdition);
    QCOMPARE(c.net().pos(), QPoint(40, 50));
    QCOMPARE(c.net().size(), QSize(700, 600));
}

void NetSettingsWindowTest::macStepsWrap_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("plus");
    QTest::addColumn<QString>("shown");
    // The MAC steps as one 48-bit number and wraps at both ends: minus one on all zeros gives all
    // FF.
    QTest::newRow("-1 on zeros") << "00:00:00:00:00:00" << false << "FF:FF:FF:FF:FF:FF";
    QTest::newRow("+1 on all FF") << "FF:FF:FF:FF:FF:FF" << true << "00:00:00:00:00:00";
    QTest::newRow("+1 carries") << "00:00:00:00:00:FF" << true << "00:00:00:00:01:00";
    // Borrowing runs through each trailing 00, turning it into FF, until a non-zero octet drops by
    // one: 2B becomes 2A.
    QTest::newRow("-1 borrows") << "00:1A:2B:00:00:00" << false << "00:1A:2A:FF:FF:FF";
    QTest::newRow("+1 on the first octet") << "FE:FF:FF:FF:FF:FF" << true << "FF:00:00:00:00:00";
}

void NetSettingsWindowTest::macStepsWrap() {
    QFETCH(QString, start);
    QFETCH(bool, plus);
    QFETCH(QString, shown);
    std::array<int, 6> mac{};
    const QStringList octets = start.split(u':');
    // Parses the start text's hex octets, so "FF" becomes 255. These are seeded as the old MAC of
    // the maker edition.
    for (int i = 0; i < 6; ++i) mac[static_cast<std::size_t>(i)] = octets[i].toInt(nullptr, 16);
    Console c(console::MakerEdition, MacSection(mac));
    TNetNastr& w = c.Editing();
    // In the maker edition the MAC-write box is visible, but its buttons stay hidden until it is
    // checked.
    QVERIFY(!w.CheckBoxWriteMac->isHidden());
    QVERIFY(w.ReadMac->isHidden());
    Click(w, w.CheckBoxWriteMac);
    QVERIFY(w.ReadMac->isVisible() && w.PlusMAC->isVisible() && w.MinusMAC->isVisible() &&
            w.Tekuchii->isVisible() && w.edtHost->isEnabled());
    // ReadMac loads the seeded old MAC into edtHost.
    Click(w, w.ReadMac);
    QCOMPARE(w.edtHost->text(), start);
    Click(w, plus ? w.PlusMAC : w.MinusMAC);
    QCOMPARE(w.edtHost->text(), shown);
    const QStringList expected = shown.split(u':');
    // The stepped MAC is also placed in APP_CONFIG at offsets 41 to 46, where the panel record
    // holds its MAC.
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(int(w.State().APP_CONFIG[41 + static_cast<std::size_t>(i)]),
                 expected[i].toInt(nullptr, 16));
    }
}

void NetSettingsWindowTest::oldMacGoesOnAfterARestart() {
    Console c(console::MakerEdition, MacSection({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    // Closed without ever being shown (its place is written, so the close did run): the keys
    // stay.
    c.Stop();
    QCOMPARE(IniMac(c.folder.ini()), (std::array<int, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    {
        platform::IniFile ini;
        std::string error;
        QVERIFY(ini.Load(c.folder.ini(), error));
        // 27 is the default left edge, so finding it proves the window's close wrote its place.
        QCOMPARE(ini.ReadInteger("NetNastr", "Left", -1), 27);
    }

    c.Start(console::MakerEdition);
    {
        TNetNastr& w = c.Editing();
        Click(w, w.CheckBoxWriteMac);
        Click(w, w.ReadMac);
        Click(w, w.PlusMAC);
        // One step on from the old MAC: 5E plus one gives 5F.
        QCOMPARE(w.edtHost->text(), QStringLiteral("00:1A:2B:3C:4D:5F"));
        // The panel's own MAC, then one on.
        w.State().PanelMac = {0x00, 0x1A, 0x2B, 0x00, 0x00, 0x10};
        Click(w, w.Tekuchii);
        Click(w, w.PlusMAC);
        QCOMPARE(w.edtHost->text(), QStringLiteral("00:1A:2B:00:00:11"));
        QVERIFY(w.close());
        // A close unchecks and hides the MAC-write box again.
        QVERIFY(w.CheckBoxWriteMac->isHidden() && !w.CheckBoxWriteMac->isChecked());
    }
    c.Stop();
    // After the stop, the settings file holds the last MAC reached by a step, ...:00:11, and no
    // longer the seeded one.
    QCOMPARE(IniMac(c.folder.ini()), (std::array<int, 6>{0x00, 0x1A, 0x2B, 0x00, 0x00, 0x11}));

    // After the restart "Read old MAC" goes on from there; a close without MAC buttons keeps it.
    c.Start(console::MakerEdition);
    {
        TNetNastr& w = c.Editing();
        Click(w, w.CheckBoxWriteMac);
        Click(w, w.ReadMac);
        QCOMPARE(w.edtHost->text(), QStringLiteral("00:1A:2B:00:00:11"));
        QVERIFY(w.close());
    }
    c.Stop();
    c.Start(console::MakerEdition);
    // Opened and closed with no MAC button used: the keys must stay as they were.
    c.net().Open();
    QVERIFY(c.net().close());
    c.Stop();
    QCOMPARE(IniMac(c.folder.ini()), (std::array<int, 6>{0x00, 0x1A, 0x2B, 0x00, 0x00, 0x11}));
}

void NetSettingsWindowTest::otherEditionsNeverShowTheMacService() {
    for (const console::Edition& edition : {console::StandardEdition, console::InstallerEdition}) {
        // Each edition gets keys 1 to 6 seeded, to prove that the hidden service neither shows
        // them nor rewrites them.
        Console c(edition, MacSection({1, 2, 3, 4, 5, 6}));
        TNetNastr& w = c.Editing();
        QVERIFY(w.CheckBoxWriteMac->isHidden());
        // Even checked (it cannot be by hand) nothing of the service shows or acts.
        w.CheckBoxWriteMac->setChecked(true);
        for (QPushButton* button : {w.ReadMac, w.PlusMAC, w.MinusMAC, w.Tekuchii}) {
            QVERIFY(button->isHidden());
            button->click();
        }
        QCOMPARE(w.edtHost->text(), QString());
        QVERIFY(w.close());
        c.Stop();
        QCOMPARE(IniMac(c.folder.ini()), (std::array<int, 6>{1, 2, 3, 4, 5, 6}));
    }
}

void NetSettingsWindowTest::readEditWriteFromTheRemoteServiceWindow() {
    // Each service record is set in the simulated panel before the window opens, so the first read
    // returns them all.
    Program p;
    p.panel->Service().versions = {0x45, 0x28};
    p.panel->Service().netConfig = PanelNetRecord();
    p.panel->Service().smsConfig = PanelSmsRecord();
    p.panel->Service().ntpConfig = PanelNtpRecord();
    QVERIFY(p.OpenNetSettings());
    TfrmMain& frm = p.frm();
    TNetNastr& w = p.net();
    // The remote-service window's actions wait for this window.
    QVERIFY(!frm.btnLoad->isEnabled() && !frm.NetNastrButton->isEnabled());
    QVERIFY(w.panel->isHidden() && !w.CheckBoxEdit->isEnabled());

    frm.Memo1->clear();
    QTest::mouseClick(w.ButtonReadWEB, Qt::LeftButton);
    // The read's requests in order. 0x0B, 0xF7 and 0x24 are the fourth bytes of the network, SMS
    // and NTP records returned.
    QCOMPARE(p.RequestCodes(),
             (std::vector<std::uint8_t>{0x01, 0x02, 0x0A, 0x0B, 0x15, 0xF7, 0x24}));
    QVERIFY(w.panel->isVisible());
    QCOMPARE(w.Label22->text(), QStringLiteral("Успешно считано."));
    const struct {
        QLineEdit* edit;
        const char* text;
    } shown[] = {
        {w.Edit2, "192.168.1.10"},
        {w.Edit5, "255.255.255.0"},
        {w.Edit4, "192.168.1.1"},
        {w.Edit6, "10.0.0.53"},
        {w.Edit7, "10.0.0.54"},
        {w.Edit8, "10.1.1.1"},
        {w.IpServ2, "10.1.1.2"},
        {w.Edit1, "10.1.1.3"},
        {w.Edit21, "10.1.1.4"},
        {w.edtHost, "00:1A:2B:3C:4D:5E"},
        {w.Edit3, "5000"},
        {w.Edit9, "5001"},
        {w.PortServ2, "5002"},
        {w.Edit11, "5003"},
        {w.Edit22, "5004"},
        {w.Edit10, "1/2/3"},
        {w.Edit14, "internet"},
        {w.Ipn2, ""},
        {w.EditSMSN_1, "9161234567"},
        {w.EditSMSN_2, "0000000000"},
        {w.EditSMSN_3, "9035550123"},
        {w.Edit12, "time.local"},
        {w.Edit13, "3"},
        {w.Edit17, "*100#"},
        {w.Edit18, ""},
    };
    // The failure message names the field and shows what it holds.
    for (const auto& field : shown) {
        QVERIFY2(field.edit->text() == QString::fromLatin1(field.text),
                 qPrintable(field.edit->objectName() + ": " + field.edit->text()));
    }
    const struct {
        QCheckBox* box;
        bool checked;
    } boxes[] = {
        {w.CheckBox1, false},
        {w.CheckBox2, true},
        {w.CheckEnServ1, true},
        {w.CheckBox3, false},
        {w.CheckBox6, true},
        {w.CheckBox7, true},
        {w.CheckEnServ2, true},
        {w.CheckEnGsmGprs2, true},
        {w.CheckEnIpn2, false},
        {w.CheckEnServ3, true},
        {w.PCN_2, false},
        {w.CheckEnServ4, false},
        {w.CheckBoxPriorSIM1, true},
        {w.CheckBoxBalMon, false},
        {w.CheckSMSzvukPriem, true},
        {w.CheckSMSOnly, true},
        {w.CheckSMSTimePriem, false},
        {w.CheckPrznVzSn, true},
        {w.CheckSMS_TrPrd_1, true},
        {w.CheckSMS_VzSnPrd_1, false},
        {w.CheckSMS_ProchPrd_1, true},
        {w.CheckSMS_TrPrd_2, true},
        {w.CheckSMS_VzSnPrd_2, true},
        {w.CheckSMS_ProchPrd_2, false},
        {w.CheckSMS_TrPrd_3, false},
        {w.CheckSMS_VzSnPrd_3, true},
        {w.CheckSMS_ProchPrd_3, true},
        {w.CheckBox5, true},
        {w.CheckBox8, false},
    };
    for (const auto& box : boxes) {
        QVERIFY2(box.box->isChecked() == box.checked, qPrintable(box.box->objectName()));
    }
    // Read, not yet editable: the switch alone is given back.
    QVERIFY(w.CheckBoxEdit->isEnabled() && !w.Edit9->isEnabled() && !w.ButtonWriteWEB->isEnabled());

    // Server 1's port edited by keys; written with the question autonomous work asks.
    Click(w.CheckBoxEdit);
    QVERIFY(w.Edit9->isEnabled());
    w.Edit9->setFocus();
    // The old text is selected, so the typed "6001" replaces it instead of adding to "5001".
    w.Edit9->selectAll();
    Type(w.Edit9, QStringLiteral("6001"));
    QCOMPARE(w.Edit9->text(), QStringLiteral("6001"));
    p.dialogs.asked.clear();
    QTest::mouseClick(w.ButtonWriteWEB, Qt::LeftButton);
    // Autonomous work is on in the SMS record (CheckSMSOnly), so the write asks exactly one
    // question, and Dialogs answers it.
    QCOMPARE(p.dialogs.asked.size(), 1);
    QCOMPARE(p.dialogs.asked.first(),
             QStringLiteral("Внимание - Включена \"Автономная работа\"! Работа с АРМ запрещена! "
                            "Исполнить?"));
    QCOMPARE(w.Label22->text(), QStringLiteral("Успешно записано."));
    ByteString expected = PanelNetRecord();
    // The record written differs from the one read only in its fourth byte, now the write code
    // 0x0C, and in server 1's port at offsets 49 and 50. There 6001, which is 0x1771, is stored
    // low byte first as 0x71, 0x17.
    expected[3] = 0x0C;
    expected[49] = 0x71;  // 6001
    expected[50] = 0x17;
    p.WithPanel([&](SimPanel& panel) {
        const PanelServiceState& held = panel.Service();
        // Only the first 109 bytes of the network record are compared, and for SMS and NTP only
        // the bytes after the four-byte header up to the last byte.
        QCOMPARE(ByteString(held.netConfig.begin(), held.netConfig.begin() + 109),
                 ByteString(expected.begin(), expected.begin() + 109));
        const ByteString sms = PanelSmsRecord();
        QCOMPARE(ByteString(held.smsConfig.begin() + 4, held.smsConfig.begin() + 23),
                 ByteString(sms.begin() + 4, sms.begin() + 23));
        const ByteString ntp = PanelNtpRecord();
        QCOMPARE(ByteString(held.ntpConfig.begin() + 4, held.ntpConfig.begin() + 50),
                 ByteString(ntp.begin() + 4, ntp.begin() + 50));
    });
    const std::vector<std::uint8_t> codes = p.RequestCodes();
    // The write ends with the three write codes, each one more than its read code: 0x0B to 0x0C,
    // 0xF7 to 0xF8, 0x24 to 0x25.
    QCOMPARE(std::vector<std::uint8_t>(codes.end() - 3, codes.end()),
             (std::vector<std::uint8_t>{0x0C, 0xF8, 0x25}));

    // Editing cleared: locked until the next good read, which gives the switch back.
    Click(w.CheckBoxEdit);
    // Clearing editing also locks the switch; only a read makes it usable again.
    QVERIFY(!w.CheckBoxEdit->isEnabled() && !w.Edit9->isEnabled() && w.ButtonReadWEB->isEnabled());
    QTest::mouseClick(w.ButtonReadWEB, Qt::LeftButton);
    QVERIFY(w.CheckBoxEdit->isEnabled());
    // The new read returns the value the write left in the panel.
    QCOMPARE(w.Edit9->text(), QStringLiteral("6001"));

    // The close gives the remote-service window its actions back.
    frm.ProgressBar1->setValue(5);
    QVERIFY(w.close());
    QCOMPARE(w.NetNastrOpen, 0);
    QVERIFY(frm.btnLoad->isEnabled() && frm.NetNastrButton->isEnabled());
    QCOMPARE(frm.ProgressBar1->value(), 0);
}

void NetSettingsWindowTest::oneExchangeAtATimeAndCloseEndsTheWait() {
    Program p;
    // User, password, WEB switch-on answered; the read never is.
    p.panel->PlanServiceFaults({{}, {}, {}, Silent()});
    QVERIFY(p.OpenNetSettings());
    TNetNastr& w = p.net();
    p.frm().Memo1->clear();
    bool startedNothing = false;
    // The action runs while the read waits, once the panel has seen four requests. It tries every
    // other entry point and then closes the window.
    WhenReady second([&] { return p.RequestCodes().size() == 4; },
                     [&] {
                         // Each would start an exchange (or change the record) inside the wait.
                         w.ButtonReadWEBClick();
                         w.ButtonWriteWEBClick();
                         w.SpeedButton3Click();
                         w.N2->trigger();
                         w.N3->trigger();
                         // Still four requests and still busy: none of the entry points started an
                         // exchange or ended the wait.
                         startedNothing = p.RequestCodes().size() == 4 && w.Busy();
                         w.close();
                     });
    QTest::mouseClick(w.ButtonReadWEB, Qt::LeftButton);
    QVERIFY(second.done());
    QVERIFY(startedNothing);
    QVERIFY(!w.Busy());
    // Nothing after the unanswered read was sent.
    QCOMPARE(p.RequestCodes(), (std::vector<std::uint8_t>{0x01, 0x02, 0x0A, 0x0B}));
    // Ended by the close: no try lines, nothing shown.
    QCOMPARE(Lines(p.frm().Memo1), QStringList{});
    QVERIFY(w.panel->isHidden());
    // The close set the link's abort flag, which is how the wait ends without its 120-second
    // time-out.
    QCOMPARE(p.form->link().service.AbortFlag.load(), 1);
    QVERIFY(p.frm().NetNastrButton->isEnabled());
}

// A close while the panel keeps a write unanswered: no further try, no SMS or NTP write behind
// the closed window, no line.
void NetSettingsWindowTest::closeEndsAWriteWait() {
    Program p;
    p.panel->Service().versions = {0x45, 0x28};
    p.panel->Service().netConfig = PanelNetRecord();
    p.panel->Service().smsConfig = PanelSmsRecord();
    p.panel->Service().ntpConfig = PanelNtpRecord();
    QVERIFY(p.OpenNetSettings());
    TNetNastr& w = p.net();
    QTest::mouseClick(w.ButtonReadWEB, Qt::LeftButton);
    // SMS support is on after the read, so a full write would go on to the SMS and NTP records if
    // the close went unheard.
    QCOMPARE(w.State().SmsSupported, 1);
    Click(w.CheckBoxEdit);
    // Were the close to go unheard, the further tries would come after this wait.
    p.timing.netConfigReplyWait = 3s;
    // Requests cleared and a silence planned for the next one, the net-record write. Both are done
    // through the runner, because the panel is served on its thread.
    p.WithPanel([](SimPanel& panel) {
        panel.ClearServiceRequests();
        panel.PlanServiceFaults({Silent()});
    });
    p.frm().Memo1->clear();
    // Closes as soon as the write request has reached the silent panel.
    WhenReady closing([&] { return p.RequestCodes().size() == 1; }, [&] { w.close(); });
    QTest::mouseClick(w.ButtonWriteWEB, Qt::LeftButton);
    QVERIFY(closing.done());
    QVERIFY(!w.Busy());
    // A keep-alive answered in turn proves nothing else is still on its way. Only then is the
    // single 0x0C judged final.
    QVERIFY(p.Settled());
    QCOMPARE(p.RequestCodes(), (std::vector<std::uint8_t>{0x0C}));
    QCOMPARE(Lines(p.frm().Memo1), QStringList{});
    QCOMPARE(w.Label22->text(), QString());
    QCOMPARE(p.form->link().service.AbortFlag.load(), 1);
}

// The program's close during a read: the window's wait ends, and the link it uses stops only once
// the read has returned.
void NetSettingsWindowTest::programCloseWaitsForTheExchange() {
    Program p;
    p.panel->PlanServiceFaults({{}, {}, {}, Silent()});
    QVERIFY(p.OpenNetSettings());
    // Counts the main window's closed signal, which must come only after the read returns.
    QSignalSpy closed(p.form.get(), &TForm1::closed);
    bool linkKept = false;
    bool windowClosed = false;
    WhenReady shutdown([&] { return p.RequestCodes().size() == 4; },
                       [&] {
                           // Right after the close call, while the read still waits, the link must
                           // keep card 0 and closed must not have been emitted. The network
                           // window, however, must already be closed.
                           p.form->close();
                           linkKept = p.form->link().CardActive(0) && closed.count() == 0;
                           windowClosed = p.net().NetNastrOpen == 0;
                       });
    QTest::mouseClick(p.net().ButtonReadWEB, Qt::LeftButton);
    QVERIFY(shutdown.done());
    QVERIFY(linkKept && windowClosed);
    // Once the read has returned, the close finishes: one closed signal, and card 0 stopped.
    QCOMPARE(closed.count(), 1);
    QVERIFY(!p.form->link().CardActive(0));
    platform::IniFile ini;
    std::string error;
    QVERIFY(ini.Load(p.folder.ini(), error));
    // The shutdown still saved both windows' sections to the settings file.
    QVERIFY(ini.HasSection("NetNastr") && ini.HasSection("Form1"));
}

// A shutdown while the write asks about autonomous work: a "yes" given after the window closed
// writes nothing behind it, and the shutdown finishes once the write has returned.
void NetSettingsWindowTest::shutdownDuringTheQuestionWritesNothing() {
    Program p;
    p.panel->Service().versions = {0x45, 0x28};
    p.panel->Service().netConfig = PanelNetRecord();
    p.panel->Service().smsConfig = PanelSmsRecord();
    p.panel->Service().ntpConfig = PanelNtpRecord();
    QVERIFY(p.OpenNetSettings());
    TNetNastr& w = p.net();
    QTest::mouseClick(w.ButtonReadWEB, Qt::LeftButton);
    QCOMPARE(w.Label22->text(), QStringLiteral("Успешно считано."));
    QVERIFY(w.CheckSMSOnly->isChecked());
    Click(w.CheckBoxEdit);

    QSignalSpy closed(p.form.get(), &TForm1::closed);
    const std::size_t requestsBefore = p.RequestCodes().size();
    p.dialogs.asked.clear();
    // The question is answered yes, but the shutdown is started from inside the question. So by
    // the time the yes arrives, the window is already closed.
    p.dialogs.answer = true;
    p.dialogs.whileAsking = [&] { p.form->ShutdownWithoutQuestion(); };
    QTest::mouseClick(w.ButtonWriteWEB, Qt::LeftButton);
    QCOMPARE(p.dialogs.asked.size(), 1);
    QCOMPARE(closed.count(), 1);
    // The same count as before the click: the yes wrote nothing to the panel.
    QCOMPARE(p.RequestCodes().size(), requestsBefore);
}

}  // namespace kv::test

QTEST_MAIN(kv::test::NetSettingsWindowTest)
#include "net_settings_window_test.moc"
