// The server's own network settings: listeners that heal on the ten-second retry, the GSM
// gateway's ping and its errors, and the address lists filled from the machine's adapters.
// Addresses, interfaces and ICMP settings are changed only in a network namespace that the GUI
// thread enters for one test (and leaves at its end), and the thread's raw-socket privilege only
// for one test; threads the window starts follow it.

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest/QtTest>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "console/gsm_ping.h"
#include "platform/icmp_echo.h"
#include "platform/local_addresses.h"
#include "tests/gui/gui_support.h"
#include "tests/support/net_namespace.h"
#include "tests/support/udp_peer.h"

namespace kv::test {

using console::TForm1;
using namespace std::chrono_literals;

namespace {

// Route commands are recorded, never run: tests do not touch this machine's routes.
class RecordingRoutes final : public RouteCommandRunner {
public:
    CommandResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds) override {
        std::lock_guard guard(mutex);
        commands.push_back(argv);
        CommandResult result;
        result.outcome = CommandResult::Outcome::Exited;
        result.exitCode = 0;
        return result;
    }
    std::size_t Count() {
        std::lock_guard guard(mutex);
        return commands.size();
    }
    std::mutex mutex;
    std::vector<std::vector<std::string>> commands;
};

ino_t NamespaceInode(const char* path) {
    struct stat status {};
    return ::stat(path, &status) == 0 ? status.st_ino : 0;
}

// A network namespace of its own for the calling (GUI) thread, loopback up; the thread goes
// back to where it was at the end. Threads started meanwhile stay in the namespace.
class GuiThreadNamespace {
public:
    GuiThreadNamespace() {
        original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0) {
            refused = std::strerror(errno);
            return;
        }
        originalInode_ = NamespaceInode("/proc/thread-self/ns/net");
        if (::unshare(CLONE_NEWNET) != 0) {
            refused = std::strerror(errno);
            return;
        }
        entered_ = true;
        if (!RunCommandQuietly({"ip", "link", "set", "lo", "up"})) {
            refused = "ip could not set the namespace up";
        }
    }
    ~GuiThreadNamespace() {
        if (entered_ && ::setns(original_, CLONE_NEWNET) != 0) {
            qWarning("could not leave the test's network namespace: %s", std::strerror(errno));
        }
        if (original_ >= 0) ::close(original_);
    }
    GuiThreadNamespace(const GuiThreadNamespace&) = delete;
    GuiThreadNamespace& operator=(const GuiThreadNamespace&) = delete;

    // Sets /proc/sys/net/`name`, only while the thread is in this namespace (never the machine's).
    bool SetSysctl(const std::string& name, const std::string& value) const {
        const ino_t now = NamespaceInode("/proc/thread-self/ns/net");
        if (!entered_ || now == 0 || now == originalInode_ ||
            now == NamespaceInode("/proc/1/ns/net")) {
            return false;
        }
        std::ofstream file("/proc/sys/net/" + name);
        file << value << '\n';
        file.flush();
        return static_cast<bool>(file);
    }

    std::string refused;

private:
    int original_ = -1;
    ino_t originalInode_ = 0;
    bool entered_ = false;
};

#define ENTER_OWN_NAMESPACE(ns)                                                        \
    GuiThreadNamespace ns;                                                             \
    if (!ns.refused.empty()) {                                                         \
        QSKIP(qPrintable(QStringLiteral("network namespaces are not allowed here: ") + \
                         QString::fromStdString(ns.refused)));                         \
    }

// CAP_NET_RAW taken from the calling (GUI) thread's effective set for one test and given back
// at its end; threads started meanwhile go without it.
class WithoutRawSockets {
public:
    WithoutRawSockets() {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, saved_) != 0) {
            refused = std::strerror(errno);
            return;
        }
        __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
        dropped[CAP_NET_RAW / 32].effective &= ~(1U << (CAP_NET_RAW % 32));
        if (::syscall(SYS_capset, &header, dropped) != 0) {
            refused = std::strerror(errno);
            return;
        }
        dropped_ = true;
    }
    ~WithoutRawSockets() {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (dropped_ && ::syscall(SYS_capset, &header, saved_) != 0) {
            qWarning("could not give CAP_NET_RAW back: %s", std::strerror(errno));
        }
    }
    WithoutRawSockets(const WithoutRawSockets&) = delete;
    WithoutRawSockets& operator=(const WithoutRawSockets&) = delete;

    std::string refused;

private:
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

// The route probe of a panel, which the server sends back as received.
const std::vector<std::uint8_t> Probe = {0xEF, 0x08, 0x55, 0xBC, 0x09,
                                         0x09, 0x09, 0x00, 0x00, 0x5B};

bool ProbeEchoed(std::uint16_t port, const std::string& host = "127.0.0.1") {
    UdpPeer peer;
    peer.SendTo(port, Probe, host);
    const auto echo = peer.Receive(5s);
    return echo && echo->bytes == Probe && echo->port == port;
}

// The settings of every test here: the GSM gateway on loopback unless a case sets another.
Keys WithGsmGateway(Keys keys) {
    keys.emplace("GateWayGSM", "127.0.0.1");
    return keys;
}

// Log lines ending with `text` (logged lines begin with the time).
int LinesEndingWith(const TForm1& form, const QString& text) {
    int count = 0;
    for (const QString& line : Lines(form.Memo1)) count += line.endsWith(text);
    return count;
}

int LinesContaining(const TForm1& form, const QString& text) {
    int count = 0;
    for (const QString& line : Lines(form.Memo1)) count += line.contains(text);
    return count;
}

int PingReplyLines(const TForm1& form) {
    static const QRegularExpression reply(QStringLiteral("^Ответ PING GSM:\\d+ms$"));
    int count = 0;
    for (const QString& line : Lines(form.Memo1)) count += reply.match(line).hasMatch();
    return count;
}

// Heartbeat ticks up to and including the next one that runs the ten-second retry.
void TickToRetry(TForm1& form) {
    do {
        form.Timer_I_GivTimer();
    } while (form.Timer_I_GivTag % 10 != 0);
}

QString CardConflict(const char* prefix, const std::string& address, std::uint16_t port) {
    return QString::fromUtf8(prefix) + QString::fromStdString(address) + ':' +
           QString::number(port) + QStringLiteral(".Парам. не вступили в силу!");
}

const QString GsmGatewayError =
    QStringLiteral("Ош. Конфликт 4(GSM)(ICMP) >127.0.0.1.Ош. Шлюза GSM!");
const QString SettingsOk = QStringLiteral(" Сетевые настройки OK!");

bool IcmpAllowed() {
    return !platform::IcmpEcho("127.0.0.1").noSocket;
}

QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

// Opens the list and picks `text` with the keyboard, as a person would.
void Choose(QComboBox* list, const QString& text) {
    list->showPopup();
    QAbstractItemView* view = list->view();
    QTRY_VERIFY(view->isVisible());
    const int row = list->findText(text);
    QVERIFY2(row >= 0, qPrintable(text));
    view->setCurrentIndex(view->model()->index(row, 0));
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_VERIFY(!view->isVisible());
    QCOMPARE(list->currentText(), text);
}

bool Ip(const std::string& arguments) {
    std::vector<std::string> words{"ip"};
    std::istringstream split(arguments);
    for (std::string word; split >> word;) words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    return RunCommandQuietly(argv);
}

}  // namespace

class NetSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void cardHeldByAnotherProgramBindsOnTheRetryAfterItIsFreed();
    void gsmCardOnAnAbsentAddressBindsOnceTheAddressExists();
    void gsmGatewayAnswersOnEveryTenthTickAfterTheHeartbeat();
    void unsetGsmGatewayIsNotPinged_data();
    void unsetGsmGatewayIsNotPinged();
    void pingTargets_data();
    void pingTargets();
    void silentGsmGatewayIsRetriedWithoutTouchingTheListeners();
    void pingInFlightEndsWithTheWindow();
    void gsmGatewayIsNotJudgedWithoutIcmpPrivilege();
    void addressListsOfferTheAdaptersAndKeepTheChosenAddress();
    void metricButtonsMoveTheDefaultRoute();
};

void NetSettingsTest::cardHeldByAnotherProgramBindsOnTheRetryAfterItIsFreed() {
    Dialogs dialogs;
    std::string error;
    auto holder = platform::UdpSocket::Bind("127.0.0.1", 0, error);
    QVERIFY2(holder, error.c_str());
    const std::uint16_t held = holder->LocalPort();
    RecordingRoutes routes;
    ProgramFolder folder(WithGsmGateway(
        {{"SetKarta_22", "1"}, {"EditPortServ2", std::to_string(held)}, {"CheckBoxMetric", "1"}}));
    console::ConsoleSetup setup = folder.Setup(console::StandardEdition);
    setup.routeRunner = &routes;
    TForm1 form(setup);
    form.show();
    Quieten(form);
    const QString conflict = CardConflict("Ош. Конфликт карты 2 >", "127.0.0.1", held);

    form.VklRedParam->setChecked(true);
    dialogs.told.clear();
    form.IpPortApply->click();
    QCOMPARE(dialogs.told, QStringList{conflict});
    QVERIFY(form.NetSettingsError);
    QVERIFY(form.link().CardActive(0));
    QVERIFY(!form.link().CardActive(1));
    QVERIFY(ProbeEchoed(folder.ports[0]));

    // While the port is held the retry logs the same conflict, and re-applies everything.
    QVERIFY(form.routes().WaitIdle(10s));
    const std::size_t commandsBefore = routes.Count();
    TickToRetry(form);
    QTRY_COMPARE(LinesEndingWith(form, conflict), 1);
    QVERIFY(form.routes().WaitIdle(10s));
    QVERIFY(routes.Count() > commandsBefore);

    holder.reset();
    TickToRetry(form);
    QVERIFY(form.link().CardActive(1));
    QVERIFY(ProbeEchoed(held));
    QVERIFY(ProbeEchoed(folder.ports[0]));

    // The next retry finds nothing wrong and says so once per run.
    TickToRetry(form);
    QTRY_COMPARE(LinesEndingWith(form, SettingsOk), 1);
    TickToRetry(form);
    QCoreApplication::processEvents();
    QCOMPARE(LinesEndingWith(form, SettingsOk), 1);
    QCOMPARE(LinesEndingWith(form, conflict), 1);
    QCOMPARE(dialogs.told, QStringList{conflict});
}

void NetSettingsTest::gsmCardOnAnAbsentAddressBindsOnceTheAddressExists() {
    ENTER_OWN_NAMESPACE(ns);
    QVERIFY2(IcmpAllowed(), "no ICMP socket in the namespace");
    Dialogs dialogs;
    ProgramFolder folder(WithGsmGateway({{"GSM_Modem", "1"}, {"IpAdrrGsm", "10.9.0.7"}}));
    const std::uint16_t port = folder.ports[2];
    TForm1 form(folder.Setup(console::StandardEdition));
    form.Otladka->setChecked(true);  // the gateway's answers are shown
    form.show();
    Quieten(form);
    const QString conflict = CardConflict("Ош. Конфликт 3(GSM) >", "10.9.0.7", port);
    QCOMPARE(dialogs.told, QStringList{conflict});
    QVERIFY(!form.GsmPingOn);

    for (int retry = 1; retry <= 2; ++retry) {
        TickToRetry(form);
        QTRY_COMPARE(LinesEndingWith(form, conflict), retry);
        QVERIFY(!form.link().CardActive(2));
    }

    // The modem connects: its address appears, and the next retry binds to it.
    QVERIFY(RunCommandQuietly({"ip", "addr", "add", "10.9.0.7/32", "dev", "lo"}));
    TickToRetry(form);
    QVERIFY(form.link().CardActive(2));
    QVERIFY(form.GsmPingOn);
    QVERIFY(ProbeEchoed(port, "10.9.0.7"));
    // Once the gateway has answered, the next retry finds the settings in force.
    QTRY_COMPARE(PingReplyLines(form), 1);
    TickToRetry(form);
    QTRY_COMPARE(LinesEndingWith(form, SettingsOk), 1);
    QCOMPARE(LinesEndingWith(form, conflict), 2);
    QCOMPARE(dialogs.told, QStringList{conflict});
}

void NetSettingsTest::gsmGatewayAnswersOnEveryTenthTickAfterTheHeartbeat() {
    if (!IcmpAllowed()) QSKIP("no ICMP socket may be opened here");
    Dialogs dialogs;
    ProgramFolder folder(WithGsmGateway({{"GSM_Modem", "1"}}));
    TForm1 form(folder.Setup(console::StandardEdition));
    form.Otladka->setChecked(true);
    form.show();
    Quieten(form);
    QVERIFY(form.link().CardActive(2));
    QVERIFY(form.GsmPingOn);
    QCOMPARE(form.IdIcmpClient1->Host, std::string("127.0.0.5"));
    // The application's own ping answers first.
    QTRY_COMPARE(PingReplyLines(form), 1);

    for (int round = 1; round <= 3; ++round) {
        while (true) {
            form.Timer_I_GivTimer();
            if (form.Timer_I_GivTag % 10 == 0) break;
            QVERIFY(!form.IdIcmpClient1->Busy());
        }
        // The reply comes back queued, after the heartbeat has returned.
        QCOMPARE(PingReplyLines(form), round);
        QTRY_COMPARE(PingReplyLines(form), round + 1);
    }
    QVERIFY(!form.NetSettingsError);
    QVERIFY(dialogs.told.isEmpty());
}

void NetSettingsTest::unsetGsmGatewayIsNotPinged_data() {
    QTest::addColumn<QString>("gateway");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << QStringLiteral("  ");
    QTest::newRow("the default") << QStringLiteral("0.0.0.0");
}

void NetSettingsTest::unsetGsmGatewayIsNotPinged() {
    QFETCH(QString, gateway);
    Dialogs dialogs;
    ProgramFolder folder(WithGsmGateway({{"GSM_Modem", "1"}}));
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    form.VklRedParam->setChecked(true);
    form.GateWayGSM->setText(gateway);
    form.IpPortApply->click();
    QVERIFY(form.link().CardActive(2));
    QVERIFY(!form.GsmPingOn);
    QVERIFY(!form.IdIcmpClient1->Busy());
    QVERIFY(!form.NetSettingsError);
    TickToRetry(form);
    QTRY_COMPARE(LinesEndingWith(form, SettingsOk), 1);
    QVERIFY(!form.IdIcmpClient1->Busy());
    QVERIFY(dialogs.told.isEmpty());
}

void NetSettingsTest::pingTargets_data() {
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("target");  // empty: nothing is pinged
    QTest::newRow("ends in 5") << QStringLiteral("10.1.1.5") << QStringLiteral("10.1.1.6");
    QTest::newRow("ends in 1") << QStringLiteral("10.1.1.1") << QStringLiteral("10.1.1.5");
    QTest::newRow("two digits") << QStringLiteral("10.1.1.25") << QStringLiteral("10.1.1.26");
    QTest::newRow("blanks around") << QStringLiteral(" 10.1.1.1 ") << QStringLiteral("10.1.1.5");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("no gateway") << QStringLiteral("0.0.0.0") << QString();
}

void NetSettingsTest::pingTargets() {
    QFETCH(QString, gateway);
    QFETCH(QString, target);
    const std::optional<std::string> computed = console::GsmPingTarget(gateway.toStdString());
    QCOMPARE(computed.has_value(), !target.isEmpty());
    if (computed) QCOMPARE(QString::fromStdString(*computed), target);
}

void NetSettingsTest::silentGsmGatewayIsRetriedWithoutTouchingTheListeners() {
    ENTER_OWN_NAMESPACE(ns);
    QVERIFY2(IcmpAllowed(), "no ICMP socket in the namespace");
    QVERIFY(ns.SetSysctl("ipv4/icmp_echo_ignore_all", "1"));
    Dialogs dialogs;
    Timing timing;
    // Long enough that a window waiting for the reply could never get through the test.
    timing.gsmPingTimeout = 10min;
    RecordingRoutes routes;
    ProgramFolder folder(WithGsmGateway({{"GSM_Modem", "1"}, {"CheckBoxMetric", "1"}}));
    console::ConsoleSetup setup = folder.Setup(console::StandardEdition);
    setup.timing = &timing;
    setup.routeRunner = &routes;
    TForm1 form(setup);
    form.show();
    Quieten(form);
    // The start did not wait for the gateway: its ping is still under way.
    QVERIFY(form.IdIcmpClient1->Busy());
    QVERIFY(dialogs.told.isEmpty());
    QVERIFY(form.GsmPingOn);

    // A new application drops the ping under way; only its own silence is told, once.
    timing.gsmPingTimeout = 200ms;
    form.VklRedParam->setChecked(true);
    form.IpPortApply->click();
    QTRY_COMPARE(dialogs.told, QStringList{GsmGatewayError});
    QVERIFY(form.NetSettingsError);
    QVERIFY(!form.GsmPingOn);
    QVERIFY(form.GsmPingFailed);
    QVERIFY(form.routes().WaitIdle(10s));
    const std::size_t commands = routes.Count();
    QVERIFY(commands > 0);

    // Each retry asks the gateway again and logs its silence; the listeners keep working and
    // the routes are left alone.
    for (int retry = 1; retry <= 2; ++retry) {
        TickToRetry(form);
        QTRY_COMPARE(LinesEndingWith(form, GsmGatewayError), retry);
        QVERIFY(form.NetSettingsError);
        for (std::uint8_t card : {0, 2}) {
            QVERIFY(form.link().CardActive(card));
            QVERIFY(ProbeEchoed(folder.ports[card]));
        }
        QVERIFY(form.routes().WaitIdle(10s));
        QCOMPARE(routes.Count(), commands);
    }
    QCOMPARE(LinesEndingWith(form, SettingsOk), 0);

    // The gateway answers again: the error ends, the heartbeat pings resume.
    QVERIFY(ns.SetSysctl("ipv4/icmp_echo_ignore_all", "0"));
    TickToRetry(form);
    QTRY_VERIFY(!form.NetSettingsError);
    QVERIFY(form.GsmPingOn);
    QVERIFY(!form.GsmPingFailed);
    // Debug mode shows the gateway's answers from here on.
    form.Otladka->setChecked(true);
    TickToRetry(form);
    QTRY_COMPARE(LinesEndingWith(form, SettingsOk), 1);
    // The heartbeat's ping of that check is answered. Only then is the gateway silenced: a ping
    // still under way at the next check would rightly keep that check from sending another.
    QTRY_COMPARE(PingReplyLines(form), 1);
    QCOMPARE(LinesEndingWith(form, GsmGatewayError), 2);
    QCOMPARE(dialogs.told, QStringList{GsmGatewayError});
    QVERIFY(form.routes().WaitIdle(10s));
    QCOMPARE(routes.Count(), commands);

    // A silence of the ten-second check is only shown in debug mode; the settings stay in force.
    QVERIFY(ns.SetSysctl("ipv4/icmp_echo_ignore_all", "1"));
    TickToRetry(form);
    const QString noAccess = QStringLiteral("Ош. доступа к \"Службе ICMP-GSM\"");
    QTRY_COMPARE(LinesEndingWith(form, noAccess), 1);
    QVERIFY(!form.NetSettingsError);
    QVERIFY(form.GsmPingOn);
    QCOMPARE(dialogs.told, QStringList{GsmGatewayError});
}

void NetSettingsTest::pingInFlightEndsWithTheWindow() {
    ENTER_OWN_NAMESPACE(ns);
    QVERIFY2(IcmpAllowed(), "no ICMP socket in the namespace");
    QVERIFY(ns.SetSysctl("ipv4/icmp_echo_ignore_all", "1"));
    Dialogs dialogs;
    Timing timing;
    // Were the ping waited for, the test would run into its time-out.
    timing.gsmPingTimeout = 10min;

    // Closed while the gateway's reply is awaited: nothing is told afterwards.
    {
        ProgramFolder folder(WithGsmGateway({{"GSM_Modem", "1"}}));
        console::ConsoleSetup setup = folder.Setup(console::StandardEdition);
        setup.timing = &timing;
        TForm1 form(setup);
        form.show();
        Quieten(form);
        QVERIFY(form.IdIcmpClient1->Busy());
        QVERIFY(form.FormClose(false));
        QVERIFY(!form.IdIcmpClient1->Busy());
        QCoreApplication::processEvents();
        QVERIFY(dialogs.told.isEmpty());
    }

    // Destroyed without a close (the window is gone before the reply could come).
    {
        ProgramFolder folder(WithGsmGateway({{"GSM_Modem", "1"}}));
        console::ConsoleSetup setup = folder.Setup(console::StandardEdition);
        setup.timing = &timing;
        auto form = std::make_unique<TForm1>(setup);
        form->show();
        Quieten(*form);
        QVERIFY(form->IdIcmpClient1->Busy());
        form.reset();
        QCoreApplication::processEvents();
        QVERIFY(dialogs.told.isEmpty());
    }
}

void NetSettingsTest::gsmGatewayIsNotJudgedWithoutIcmpPrivilege() {
    // Neither ICMP socket may be opened: no raw socket without CAP_NET_RAW, no datagram socket
    // for a group outside the (empty) range. The window's threads inherit both.
    ENTER_OWN_NAMESPACE(ns);
    QVERIFY(ns.SetSysctl("ipv4/ping_group_range", "1 0"));
    WithoutRawSockets noRaw;
    QVERIFY2(noRaw.refused.empty(), noRaw.refused.c_str());
    QVERIFY2(!IcmpAllowed(), "an ICMP socket can still be opened");

    Dialogs dialogs;
    ProgramFolder folder(WithGsmGateway({{"GSM_Modem", "1"}, {"CheckBox_Internet", "0"}}));
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    QVERIFY(form.link().CardActive(2));
    QVERIFY(form.GsmPingOn);

    // The reason is logged; the settings stay in force and the listeners keep working.
    const QString refused = QStringLiteral("Проверка шлюза GSM невозможна: ");
    QTRY_COMPARE(LinesContaining(form, refused), 1);
    QCOMPARE(LinesContaining(form, QStringLiteral("датаграммный сокет ICMP: ")), 1);
    QVERIFY(!form.NetSettingsError);
    QVERIFY(!form.GsmPingFailed);
    QVERIFY(dialogs.told.isEmpty());
    for (std::uint8_t card : {0, 2}) {
        QVERIFY(form.link().CardActive(card));
        QVERIFY(ProbeEchoed(folder.ports[card]));
    }
    TickToRetry(form);
    QTRY_COMPARE(LinesEndingWith(form, SettingsOk), 1);

    // Applied again: the gateway's ping meets the same refusal, which is not logged again. The
    // heartbeat's ping (whose silence debug mode shows) starts only once that result is in.
    form.Otladka->setChecked(true);
    form.VklRedParam->setChecked(true);
    form.IpPortApply->click();
    const QString noAccess = QStringLiteral("Ош. доступа к \"Службе ICMP-GSM\"");
    QTRY_VERIFY((TickToRetry(form), LinesEndingWith(form, noAccess) > 0));
    QCOMPARE(LinesContaining(form, refused), 1);
    QVERIFY(!form.NetSettingsError);
    QVERIFY(dialogs.told.isEmpty());
    QCOMPARE(LinesEndingWith(form, GsmGatewayError), 0);
    for (std::uint8_t card : {0, 2}) QVERIFY(ProbeEchoed(folder.ports[card]));
}

void NetSettingsTest::addressListsOfferTheAdaptersAndKeepTheChosenAddress() {
    ENTER_OWN_NAMESPACE(ns);
    if (!Ip("link add kvA type veth peer name kvB")) QSKIP("veth interfaces cannot be made here");
    QVERIFY(Ip("link set kvA up") && Ip("link set kvB up"));
    QVERIFY(Ip("addr add 10.20.0.1/24 dev kvA") && Ip("addr add 10.20.0.2/24 dev kvA"));
    QVERIFY(Ip("addr add 10.30.0.1/24 dev kvB") && Ip("route add default via 10.30.0.254 dev kvB"));
    QStringList adapters;
    for (const platform::LocalAddress& local : platform::GetLocalIpList()) {
        adapters << QString::fromStdString(local.address);
    }
    QStringList sorted = adapters;
    sorted.sort();
    QCOMPARE(sorted, (QStringList{"10.20.0.1", "10.20.0.2", "10.30.0.1"}));

    Dialogs dialogs;
    ProgramFolder folder(WithGsmGateway({{"SetKarta_22", "1"}, {"GSM_Modem", "1"}}));
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    form.VklRedParam->setChecked(true);
    QComboBox* lists[] = {form.IpAdrrServ_1, form.IpAdrrServ_2, form.IpAdrrGsm};
    QLineEdit* gateways[] = {form.GateWay1, form.GateWay2, form.GateWayGSM};

    // A look at each list leaves the card's address chosen, though no adapter holds it: the
    // next application binds every card as before.
    for (QComboBox* list : lists) {
        list->showPopup();
        QTRY_VERIFY(list->view()->isVisible());
        QCOMPARE(Items(list), QStringList{"127.0.0.1"} + adapters);
        QCOMPARE(list->currentText(), QStringLiteral("127.0.0.1"));
        list->hidePopup();
        QCOMPARE(list->currentText(), QStringLiteral("127.0.0.1"));
    }
    form.IpPortApply->click();
    QVERIFY(!form.NetSettingsError);
    for (std::uint8_t card = 0; card < CardCount; ++card) {
        QVERIFY(form.link().CardActive(card));
    }
    QVERIFY(dialogs.told.isEmpty());

    // A choice brings its interface's gateway, or the address itself where there is none; the
    // kept address has no known gateway, so the field keeps what it holds.
    for (int card = 0; card < 3; ++card) {
        const QString before = gateways[card]->text();
        Choose(lists[card], QStringLiteral("127.0.0.1"));
        QCOMPARE(gateways[card]->text(), before);
        Choose(lists[card], QStringLiteral("10.30.0.1"));
        QCOMPARE(gateways[card]->text(), QStringLiteral("10.30.0.254"));
        Choose(lists[card], QStringLiteral("10.20.0.2"));
        QCOMPARE(gateways[card]->text(), QStringLiteral("10.20.0.2"));
        // Once one of the machine's own addresses is chosen, the old one is not offered again.
        lists[card]->showPopup();
        lists[card]->hidePopup();
        QCOMPARE(Items(lists[card]), adapters);
        QCOMPARE(lists[card]->currentText(), QStringLiteral("10.20.0.2"));
    }

    // The gateways at hand were read with another list: a choice in the first takes none of
    // them. Nor does an index the gateway list does not have.
    form.GateWay1->setText(QStringLiteral("10.9.9.9"));
    form.IpAdrrServ_2->showPopup();
    form.IpAdrrServ_2->hidePopup();
    const int other = form.IpAdrrServ_1->findText(QStringLiteral("10.30.0.1"));
    QVERIFY(other >= 0);
    form.IpAdrrServ_1->setCurrentIndex(other);
    emit form.IpAdrrServ_1->activated(other);
    QCOMPARE(form.GateWay1->text(), QStringLiteral("10.9.9.9"));
    form.IpAdrrServ_1->showPopup();
    form.IpAdrrServ_1->hidePopup();
    form.TmpGateWay->clear();
    emit form.IpAdrrServ_1->activated(other);
    QCOMPARE(form.GateWay1->text(), QStringLiteral("10.9.9.9"));

    // The Sur-Gard receiver's list offers this machine first.
    form.ComboBoxSurGard_IP->showPopup();
    QCOMPARE(Items(form.ComboBoxSurGard_IP), QStringList{"127.0.0.1"} + adapters);
    QCOMPARE(form.ComboBoxSurGard_IP->currentText(), QStringLiteral("127.0.0.1"));
    form.ComboBoxSurGard_IP->hidePopup();
}

void NetSettingsTest::metricButtonsMoveTheDefaultRoute() {
    Dialogs dialogs;
    RecordingRoutes routes;
    ProgramFolder folder(WithGsmGateway({{"GateWay1", "10.1.0.1"}, {"GateWay2", "10.2.0.1"}}));
    console::ConsoleSetup setup = folder.Setup(console::StandardEdition);
    setup.routeRunner = &routes;
    TForm1 form(setup);
    form.show();
    Quieten(form);
    QVERIFY(form.routes().WaitIdle(10s));
    const std::vector<std::string> flush = {"ip", "route", "flush", "exact", "0.0.0.0/0"};
    const struct {
        QPushButton* button;
        const char* gateway;
    } buttons[] = {{form.SpeedButton8, "10.1.0.1"},
                   {form.SpeedButton10, "10.2.0.1"},
                   {form.SpeedButton11, "127.0.0.1"}};
    for (const auto& [button, gateway] : buttons) {
        {
            std::lock_guard guard(routes.mutex);
            routes.commands.clear();
        }
        button->click();
        QVERIFY(form.routes().WaitIdle(10s));
        const std::vector<std::vector<std::string>> expected = {
            flush, {"ip", "route", "replace", "default", "via", gateway, "metric", "1"}};
        QCOMPARE(routes.commands, expected);
    }
}

}  // namespace kv::test

QTEST_MAIN(kv::test::NetSettingsTest)
#include "net_settings_test.moc"
