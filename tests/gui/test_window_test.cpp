// The test window in the running program: reached from the remote-service window's `Test` in
// debug mode for a panel simulated over UDP (served on a thread of its own, as the window's
// exchange runs on the GUI thread). The channel test and the chip reset as the panel receives
// them, failed tries and the next run, one exchange at a time, closing during a wait, the
// blocking boxes, the server's answers while the window is open, and the window's place in the
// settings file.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QtTest>
#include <functional>
#include <vector>

#include "platform/ini_file.h"
#include "service/net_settings_window.h"
#include "service/remote_service_window.h"
#include "service/test_window.h"
#include "tests/gui/grid_window_support.h"
#include "tests/support/hex.h"
#include "tests/support/sim_panel_runner.h"

namespace kv::test {

using console::TForm1;
using service::TfrmMain;
using service::TNetNastr;
using service::TTestUO;
using namespace std::chrono_literals;

namespace {

const QString NoAnswer =
    QStringLiteral("Нет ответа на ком.(Тест)\"Блок. ответа Сервера по каналам.\"");
const QString ConnectionLost = QStringLiteral("Обрыв связи с прибором");
const QString TryAgain = QStringLiteral("Процедура прервана, попробуйте вновь.");

QString Sent(const char* reg) {
    return QStringLiteral("Отправить->\",HEX Регистр:->") + QString::fromLatin1(reg);
}
QString Taken(const char* reg) {
    return QStringLiteral("OK \"Блок.<-\",HEX Регистр:->") + QString::fromLatin1(reg);
}

// Typed key by key, as a keyboard with any layout sends it.
void Type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Click, widget, static_cast<Qt::Key>(c.toUpper().unicode()),
                            QString(c), Qt::NoModifier);
    }
}

void TypeCredentials(TfrmMain& frm) {
    frm.edtOldUser->clear();
    frm.edtOldPassword->clear();
    Type(frm.edtOldUser, QStringLiteral("admin"));
    Type(frm.edtOldPassword, QStringLiteral("12345"));
    QTest::keyClick(frm.edtOldPassword, Qt::Key_Return);
}

ServiceFault Silent() {
    ServiceFault fault;
    fault.kind = ServiceFault::Kind::Silent;
    return fault;
}

ServiceFault Answer(const char* plainWithoutCrc) {
    ServiceFault fault;
    fault.kind = ServiceFault::Kind::Taught;
    fault.answer = WithLengthAndCrc(Bytes(plainWithoutCrc));
    return fault;
}

// A running program in debug mode with one panel, 1/2/3, registered with it.
struct Program {
    explicit Program(const std::string& otherSections = {})
        : folder(Keys{{"CheckBox_Internet", "0"}}, otherSections) {
        // A panel that answers is answered at once; only a silent one meets this wait.
        timing.serviceReplyWait = 120s;
        console::ConsoleSetup setup = folder.Setup(console::StandardEdition);
        setup.timing = &timing;
        form = std::make_unique<TForm1>(setup);
        form->show();
        Quieten(*form);
        form->Otladka->setChecked(true);
        form->RegOll->setChecked(true);
        form->link().options.RegOneTarget[0] = 0;
        form->link().options.RegistrationActive = 1;
        panel = std::make_unique<SimPanel>(PanelFor(folder.ports[0], {1, 2, 3}, 1));
        const Exchange registered = panel->Register();
        form->link().options.RegistrationActive = 0;
        if (!registered.Ok()) qWarning("%s", Describe(registered).c_str());
        slot = registered.slot;
    }
    ~Program() {
        runner.reset();
        form.reset();
    }

    PanelLink& link() { return form->link(); }
    TfrmMain& frm() { return *form->frmMain; }
    TTestUO& test() { return *form->TestUO; }

    template <class Use>
    decltype(auto) WithPanel(Use&& use) {
        return runner->With(std::forward<Use>(use));
    }
    // The remote-service window for the panel, served from here on.
    bool OpenRemoteService() {
        const QString number = QStringLiteral("1/2/3");
        if (!QTest::qWaitFor([&] { return RowOf(*form, number) >= 0; })) return false;
        form->StringGridIpAdr->setCurrentCell(RowOf(*form, number), 1);
        form->N5->trigger();
        if (!runner) runner = std::make_unique<SimPanelRunner>(*panel);
        return frm().isVisible();
    }
    // `Test` and the credentials: the test window opens; what that took is forgotten.
    bool OpenTestWindow() {
        if (!frm().isVisible() && !OpenRemoteService()) return false;
        QTest::mouseClick(frm().Test, Qt::LeftButton);
        TypeCredentials(frm());
        WithPanel([](SimPanel& p) { p.ClearServiceRequests(); });
        frm().Memo1->clear();
        return test().isVisible();
    }

    // The requests the panel received, once there are at least `expected` (the last one may
    // still be on its way when the window's exchange has returned).
    std::vector<ServiceRequest> Requests(std::size_t expected) {
        static_cast<void>(QTest::qWaitFor([&] {
            return WithPanel([](SimPanel& p) { return p.ServiceRequests().size(); }) >= expected;
        }));
        return WithPanel([](SimPanel& p) { return p.ServiceRequests(); });
    }
    std::vector<std::uint8_t> RequestCodes(std::size_t expected) {
        std::vector<std::uint8_t> codes;
        for (const ServiceRequest& r : Requests(expected)) codes.push_back(r.plain.at(3));
        return codes;
    }
    // Nothing more is on its way: the panel's keep-alive, answered after every datagram the
    // server had to handle before it.
    bool Settled() {
        static std::uint8_t seq = 0x20;
        return WithPanel([](SimPanel& p) { return p.SendKeepAlive(++seq).Ok(); });
    }

    Dialogs dialogs;
    Timing timing;
    ProgramFolder folder;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<SimPanel> panel;
    std::uint16_t slot = 0;
    std::unique_ptr<SimPanelRunner> runner;
};

QStringList CheckedBoxes(TTestUO& test) {
    QStringList checked;
    for (QCheckBox* box : test.BlockBoxes()) {
        if (box->isChecked()) checked << box->objectName();
    }
    return checked;
}

}  // namespace

class TestWindowTest : public QObject {
    Q_OBJECT

private slots:
    void opensFromTheRemoteServiceWindowAndClosesWithIt();
    void channelTestReachesThePanel();
    void failedTriesGiveUpAndTheNextRunWorks();
    void restoreStartsAfreshAfterAFailure();
    void chipResetGoesOnceUnanswered();
    void closingDuringAWaitEndsIt();
    void noExchangeWhileARemoteServiceRoutineWaits();
    void oneExchangeAtATimeWithTheNetworkSettingsWindow();
    void programCloseDuringAWaitEndsIt();
    void blockingBoxesExcludeEachOther();
    void placeComesFromTheSettingsFile();
};

void TestWindowTest::opensFromTheRemoteServiceWindowAndClosesWithIt() {
    Program p;
    TfrmMain& frm = p.frm();
    TTestUO& test = p.test();
    QVERIFY(!test.isVisible());
    QCOMPARE(test.TestUOOpen, 0);
    QVERIFY(p.OpenTestWindow());
    QCOMPARE(test.windowTitle(), QStringLiteral("Тест"));
    QCOMPARE(test.GroupBox1->title(), QStringLiteral("Тест Блок.ответа сервера по каналам"));
    QCOMPARE(test.N_Pult->text(), QStringLiteral("1/2/3"));
    QCOMPARE(test.TestUOOpen, 1);
    QVERIFY(!frm.Test->isEnabled());
    const char* const channels[] = {"LAN IP1",  "LAN IP2",  "LAN IP3",  "LAN IP4",
                                    "SIM1 IP1", "SIM1 IP2", "SIM1 IP3", "SIM1 IP4",
                                    "SIM2 IP1", "SIM2 IP2", "SIM2 IP3", "SIM2 IP4"};
    for (std::size_t i = 0; i < service::ChannelCount; ++i) {
        QCheckBox* box = test.ChannelBoxList[i];
        QCOMPARE(box->objectName(), QStringLiteral("CheckBox%1").arg(i + 1));
        QCOMPARE(box->text(), QString::fromLatin1(channels[i]));
        QVERIFY(box->isChecked());
    }
    QCOMPARE(CheckedBoxes(test), QStringList{});
    // The dispatcher's question is answered yes for the panel.
    QVERIFY(p.link().hooks.AllowServerAnswer && p.link().hooks.AllowServerAnswer(p.slot));

    // Closed by the user: `Test` is offered again; the boxes keep their states for next time.
    test.CheckBox3->setChecked(false);
    QVERIFY(test.close());
    QCOMPARE(test.TestUOOpen, 0);
    QVERIFY(frm.Test->isEnabled());
    QVERIFY(p.OpenTestWindow());
    QVERIFY(!test.CheckBox3->isChecked());

    // Closed with the remote-service window, then with the main window.
    QVERIFY(frm.close());
    QVERIFY(!test.isVisible());
    QCOMPARE(test.TestUOOpen, 0);
    QVERIFY(p.OpenTestWindow());
    QVERIFY(p.form->close());
    QVERIFY(!test.isVisible());
    QCOMPARE(test.TestUOOpen, 0);
    platform::IniFile ini;
    std::string error;
    QVERIFY(ini.Load(p.folder.ini(), error));
    QVERIFY(ini.HasSection("Test"));
}

void TestWindowTest::channelTestReachesThePanel() {
    Program p;
    QVERIFY(p.OpenTestWindow());
    TTestUO& test = p.test();
    TfrmMain& frm = p.frm();

    struct Case {
        const char* name;
        std::vector<std::size_t> unchecked;  // channel boxes, from 0
        QPushButton* TTestUO::*button;
        const char* request;  // as the panel deciphered it; the panel's CRC where none is given
        const char* reg;
        const char* answer;  // the panel's, likewise
    };
    const auto Whole = [](const char* frame) {
        const ByteString bytes = Bytes(frame);
        return bytes.size() == std::size_t{bytes.at(1)} + 2 ? Hex(bytes)
                                                            : Hex(WithLengthAndCrc(bytes));
    };
    const std::vector<std::size_t> none = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const Case cases[] = {
        {"every channel",
         {},
         &TTestUO::SpeedButton1,
         "E9 06 55 64 01 0F FF 9E",
         "f",
         "EF 05 55 64 01 0F"},
        {"without LAN IP2 and LAN IP4",
         {1, 3},
         &TTestUO::SpeedButton1,
         "E9 06 55 64 01 05 FF 79",
         "5",
         "EF 05 55 64 01 05 46"},
        {"no channel", none, &TTestUO::SpeedButton1, "E9 06 55 64 01 00 00 B3", "0",
         "EF 05 55 64 01 00"},
        {"LAN IP3, SIM1 IP1, SIM2 IP4",
         {0, 1, 3, 5, 6, 7, 8, 9, 10},
         &TTestUO::SpeedButton1,
         "E9 06 55 64 01 04 81",
         "4",
         "EF 05 55 64 01 04"},
        {"restored from no channel", none, &TTestUO::SpeedButton2, "E9 06 55 64 01 0F 03 49", "f",
         "EF 05 55 64 01 0F"},
    };
    for (const Case& c : cases) {
        for (QCheckBox* box : test.ChannelBoxList) box->setChecked(true);
        for (std::size_t i : c.unchecked) test.ChannelBoxList[i]->setChecked(false);
        p.WithPanel([](SimPanel& panel) { panel.ClearServiceRequests(); });
        frm.Memo1->clear();
        QTest::mouseClick(test.*c.button, Qt::LeftButton);

        QCOMPARE(Lines(frm.Memo1), (QStringList{Sent(c.reg), Taken(c.reg)}));
        const std::vector<ServiceRequest> requests = p.Requests(2);
        QVERIFY2(requests.size() == 2, c.name);
        const ServiceRequest& channelTest = requests[0];
        QVERIFY2(channelTest.enciphered && channelTest.why.empty(), c.name);
        QCOMPARE(Hex(channelTest.plain), Whole(c.request));
        QCOMPARE(Hex(channelTest.answerPlain), Whole(c.answer));
        const ByteString held =
            p.WithPanel([](SimPanel& panel) { return panel.Service().testChannels; });
        QCOMPARE(Hex(held),
                 Hex(ByteString(channelTest.plain.begin() + 5, channelTest.plain.begin() + 7)));
        // The good answer is acknowledged once, plain.
        QVERIFY2(!requests[1].enciphered && requests[1].why.empty(), c.name);
        QCOMPARE(Hex(requests[1].plain), std::string("EF 03 55 00 BF"));
        QVERIFY2(requests[1].answerDatagram.empty(), c.name);
        QCOMPARE(p.link().service.AbortFlag.load(), 0);
    }
    // "Востановить" checked LAN IP1..IP4, SIM1 IP1 and SIM1 IP2 only.
    for (std::size_t i = 0; i < service::ChannelCount; ++i) {
        QVERIFY(test.ChannelBoxList[i]->isChecked() == (i < 6));
    }
    QVERIFY(p.Settled());
    QCOMPARE(p.Requests(0).size(), std::size_t{2});
}

void TestWindowTest::failedTriesGiveUpAndTheNextRunWorks() {
    struct Case {
        const char* name;
        std::function<void(SimPanel&)> misbehave;
        bool silent;
    };
    const Case cases[] = {
        {"answers with byte 4 = 2", [](SimPanel& p) { p.Service().testResult = 2; }, false},
        {"answers too short to echo the channels",
         [](SimPanel& p) {
             p.PlanServiceFaults(
                 {Answer("EF 00 55 64"), Answer("EF 00 55 64 01"), Answer("EF 00 55 64")});
         },
         false},
        {"silence",
         [](SimPanel& p) {
             p.PlanServiceFaults({Silent(), Silent(), Silent()});
         },
         true},
    };
    for (const Case& c : cases) {
        Program p;
        QVERIFY(p.OpenTestWindow());
        TfrmMain& frm = p.frm();
        TTestUO& test = p.test();
        p.WithPanel(c.misbehave);
        // Silence ends by the wait's end; nothing else comes near it.
        if (c.silent) p.timing.serviceReplyWait = 300ms;
        QTest::mouseClick(test.SpeedButton1, Qt::LeftButton);

        QStringList expected;
        for (int attempt = 0; attempt < 3; ++attempt) {
            expected << Sent("f");
            if (c.silent) expected << NoAnswer;
        }
        expected << ConnectionLost << TryAgain;
        QCOMPARE(Lines(frm.Memo1), expected);
        QVERIFY2(p.link().service.AbortFlag.load() == 1, c.name);
        QVERIFY(p.Settled());
        const std::vector<ServiceRequest> tries = p.Requests(3);
        QVERIFY2(tries.size() == 3, c.name);
        // Each try enciphered anew, under the next counter.
        for (std::size_t i = 0; i < tries.size(); ++i) {
            QCOMPARE(Hex(tries[i].plain), std::string("E9 06 55 64 01 0F FF 9E"));
            if (i > 0) QVERIFY2(tries[i].counter == tries[i - 1].counter + 1, c.name);
        }

        // The next run starts afresh.
        p.timing.serviceReplyWait = 120s;
        p.WithPanel([](SimPanel& panel) {
            panel.Service().testResult = 1;
            panel.ClearServiceRequests();
        });
        frm.Memo1->clear();
        QTest::mouseClick(test.SpeedButton1, Qt::LeftButton);
        QCOMPARE(Lines(frm.Memo1), (QStringList{Sent("f"), Taken("f")}));
        QCOMPARE(p.RequestCodes(2), (std::vector<std::uint8_t>{0x64, 0x00}));
        QCOMPARE(p.link().service.AbortFlag.load(), 0);
    }
}

// A failed exchange leaves AbortFlag set; "Востановить" starts afresh all the same.
void TestWindowTest::restoreStartsAfreshAfterAFailure() {
    Program p;
    QVERIFY(p.OpenTestWindow());
    p.link().service.AbortFlag = 1;
    QTest::mouseClick(p.test().SpeedButton2, Qt::LeftButton);
    QCOMPARE(Lines(p.frm().Memo1), (QStringList{Sent("f"), Taken("f")}));
    QCOMPARE(p.RequestCodes(2), (std::vector<std::uint8_t>{0x64, 0x00}));
    QCOMPARE(p.link().service.AbortFlag.load(), 0);
}

void TestWindowTest::chipResetGoesOnceUnanswered() {
    Program p;
    QVERIFY(p.OpenTestWindow());
    TTestUO& test = p.test();
    QTest::mouseClick(test.SpeedButton3, Qt::LeftButton);
    // Nothing awaited, nothing said.
    QCOMPARE(p.link().service.AwaitedReply.load(), 0);
    QVERIFY(Lines(p.frm().Memo1).isEmpty());
    const std::vector<ServiceRequest> reset = p.Requests(1);
    QCOMPARE(reset.size(), std::size_t{1});
    QVERIFY(reset[0].enciphered && reset[0].why.empty());
    QCOMPARE(Hex(reset[0].plain), std::string("E9 05 55 64 05 7B 28"));
    QVERIFY(reset[0].answerDatagram.empty());

    // A channel test after it finds the reset sent once before it.
    QTest::mouseClick(test.SpeedButton1, Qt::LeftButton);
    QCOMPARE(p.RequestCodes(3), (std::vector<std::uint8_t>{0x64, 0x64, 0x00}));
    QCOMPARE(p.WithPanel([](SimPanel& panel) { return panel.Service().chipResets; }), 1);
}

// Closing the window ends the wait at once; the server answers the panel's keep-alive meanwhile;
// the window's buttons start nothing more; and the remote-service window starts no action
// inside the wait (the hand-off serves one exchange at a time).
void TestWindowTest::closingDuringAWaitEndsIt() {
    Program p;
    QVERIFY(p.OpenTestWindow());
    TfrmMain& frm = p.frm();
    TTestUO& test = p.test();
    // The channel test goes unanswered; the credentials and versions after it are answered.
    p.WithPanel([](SimPanel& panel) { panel.PlanServiceFaults({Silent()}); });

    struct Seen {
        bool keepAliveAnswered = false;
        std::size_t requestsAfterClicks = 0;
        bool testOfferedAtClose = true;
        std::uint8_t openAfterClose = 1;
        bool credentialsAsked = true;
    } seen;
    WhenReady during([&] { return p.Requests(0).size() == 1; },
                     [&] {
                         seen.keepAliveAnswered = p.Settled();
                         QTest::mouseClick(test.SpeedButton1, Qt::LeftButton);
                         QTest::mouseClick(test.SpeedButton2, Qt::LeftButton);
                         QTest::mouseClick(test.SpeedButton3, Qt::LeftButton);
                         seen.requestsAfterClicks = p.Requests(0).size();
                         test.close();
                         seen.openAfterClose = test.TestUOOpen;
                         // Offered again only once the exchange has returned.
                         seen.testOfferedAtClose = frm.Test->isEnabled();
                         QTest::mouseClick(frm.BitBtn4, Qt::LeftButton);
                         seen.credentialsAsked = frm.PanelOld->isVisible();
                         frm.OldOkClick();
                     });
    QTest::mouseClick(test.SpeedButton1, Qt::LeftButton);
    QVERIFY(during.done());
    QVERIFY(seen.keepAliveAnswered);
    QCOMPARE(seen.requestsAfterClicks, std::size_t{1});
    QCOMPARE(seen.openAfterClose, 0);
    QVERIFY(!seen.testOfferedAtClose);
    QVERIFY(!seen.credentialsAsked);
    QVERIFY(frm.Test->isEnabled());
    // No second try, no acknowledgement, no action of the remote-service window.
    QVERIFY(p.Settled());
    QCOMPARE(p.RequestCodes(1), (std::vector<std::uint8_t>{0x64}));
    QCOMPARE(Lines(frm.Memo1), QStringList{QStringLiteral("Отправить->\",HEX Регистр:->f")});
    QCOMPARE(p.link().service.AbortFlag.load(), 1);
}

void TestWindowTest::noExchangeWhileARemoteServiceRoutineWaits() {
    Program p;
    QVERIFY(p.OpenTestWindow());
    TfrmMain& frm = p.frm();
    TTestUO& test = p.test();
    p.WithPanel([](SimPanel& panel) { panel.PlanServiceFaults({{}, {}, Silent()}); });
    bool testStillOpen = false;
    WhenReady during(
        [&] { return p.Requests(0).size() == 3; },
        [&] {
            for (QPushButton* button : {test.SpeedButton1, test.SpeedButton2, test.SpeedButton3}) {
                QTest::mouseClick(button, Qt::LeftButton);
            }
            testStillOpen = test.TestUOOpen == 1;
            // Ends the version query's wait, and closes the test window too.
            frm.close();
        });
    QTest::mouseClick(frm.BitBtn4, Qt::LeftButton);
    TypeCredentials(frm);
    QVERIFY(during.done());
    QVERIFY(testStillOpen);
    QVERIFY(p.Settled());
    QCOMPARE(p.RequestCodes(3), (std::vector<std::uint8_t>{0x01, 0x02, 0x15}));
    QCOMPARE(test.TestUOOpen, 0);
    QVERIFY(!test.isVisible());
}

// The hand-off serves one exchange at a time: while the test window waits, the network-settings
// window's buttons and file menu start nothing (no request, no file dialog), and the other way
// round.
void TestWindowTest::oneExchangeAtATimeWithTheNetworkSettingsWindow() {
    Program p;
    p.timing.netConfigReplyWait = 120s;
    QVERIFY(p.OpenTestWindow());
    TTestUO& test = p.test();
    TNetNastr& net = *p.form->NetNastr;
    net.Open();
    QVERIFY(net.isVisible());
    int fileDialogs = 0;
    net.ChooseFile = [&](bool, const std::filesystem::path&, const std::string&) {
        ++fileDialogs;
        return std::optional<std::filesystem::path>{};
    };

    // The channel test goes unanswered; AbortFlag, as "Прервать" sets it, ends its wait.
    p.WithPanel([](SimPanel& panel) { panel.PlanServiceFaults({Silent()}); });
    p.dialogs.asked.clear();
    std::size_t sentInsideTheTest = 0;
    WhenReady duringTest([&] { return p.Requests(0).size() == 1; },
                         [&] {
                             net.ButtonReadWEBClick();
                             net.ButtonWriteWEBClick();
                             net.SpeedButton3Click();
                             net.N2Click();
                             net.N3Click();
                             sentInsideTheTest = p.Requests(0).size();
                             p.link().service.AbortFlag = 1;
                         });
    QTest::mouseClick(test.SpeedButton1, Qt::LeftButton);
    QVERIFY(duringTest.done());
    QCOMPARE(sentInsideTheTest, std::size_t{1});
    QCOMPARE(fileDialogs, 0);
    QVERIFY2(p.dialogs.asked.isEmpty(), qPrintable(p.dialogs.asked.join("|")));
    QVERIFY(p.Settled());
    QCOMPARE(p.RequestCodes(1), (std::vector<std::uint8_t>{0x64}));

    // The network-settings read goes unanswered; its window's close ends the wait.
    p.WithPanel([](SimPanel& panel) {
        panel.ClearServiceRequests();
        panel.PlanServiceFaults({Silent()});
    });
    p.frm().Memo1->clear();
    std::size_t sentInsideTheRead = 0;
    WhenReady duringRead(
        [&] { return p.Requests(0).size() == 1; },
        [&] {
            for (QPushButton* button : {test.SpeedButton1, test.SpeedButton2, test.SpeedButton3}) {
                QTest::mouseClick(button, Qt::LeftButton);
            }
            sentInsideTheRead = p.Requests(0).size();
            net.close();
        });
    QTest::mouseClick(net.ButtonReadWEB, Qt::LeftButton);
    QVERIFY(duringRead.done());
    QCOMPARE(sentInsideTheRead, std::size_t{1});
    QVERIFY(p.Settled());
    QCOMPARE(p.RequestCodes(1), (std::vector<std::uint8_t>{0x0B}));
    QCOMPARE(Lines(p.frm().Memo1), QStringList{});
}

void TestWindowTest::programCloseDuringAWaitEndsIt() {
    Program p;
    QVERIFY(p.OpenTestWindow());
    TTestUO& test = p.test();
    p.WithPanel([](SimPanel& panel) { panel.ServiceFaultAlways(Silent()); });
    QSignalSpy closed(p.form.get(), &TForm1::closed);
    WhenReady during([&] { return p.Requests(0).size() == 1; }, [&] { p.form->close(); });
    QTest::mouseClick(test.SpeedButton1, Qt::LeftButton);
    QVERIFY(during.done());
    QCOMPARE(closed.count(), 1);
    QVERIFY(!test.isVisible() && !p.frm().isVisible());
    QCOMPARE(test.TestUOOpen, 0);
    // The one try, ended by the close: no time-out line, no further try (a datagram sent on
    // loopback is in the panel's socket by the time its send returns).
    QCOMPARE(Lines(p.frm().Memo1), QStringList{Sent("f")});
    QCOMPARE(p.WithPanel([](SimPanel& panel) {
        panel.ServePending();
        return panel.ServiceRequests().size();
    }),
             std::size_t{1});
}

void TestWindowTest::blockingBoxesExcludeEachOther() {
    Program p;
    TTestUO& test = p.test();
    test.show();
    const QStringList others = {
        QStringLiteral("CheckBoxPerex"), QStringLiteral("CheckBlockPacket_6"),
        QStringLiteral("CheckBlockPacket_7"), QStringLiteral("CheckBlockPacket_8")};
    const int tags[] = {0, 1, 2, 3, 4, 4, 5, 5, 6, 7, 8};
    for (std::size_t i = 0; i < service::BlockBoxCount; ++i) {
        QCOMPARE(test.BlockBoxes()[i]->property("Tag").toInt(), tags[i]);
    }

    // From every box checked, one is clicked (checked again first, or cleared by the click).
    struct Case {
        const char* clicked;
        bool checkedBefore;
        QStringList checkedAfter;
    };
    const Case cases[] = {
        {"CheckBlockAllPacket", false, QStringList{"CheckBlockAllPacket"} + others},
        {"CheckBlockPacket_1", false, QStringList{"CheckBlockPacket_1"} + others},
        {"CheckBlockPacket_3", false, QStringList{"CheckBlockPacket_3"} + others},
        // The two boxes of Tag 4 stay together.
        {"CheckBlockPacket_41", false,
         QStringList{"CheckBlockPacket_41", "CheckBlockPacket_4"} + others},
        {"CheckBlockPacket_4", false,
         QStringList{"CheckBlockPacket_41", "CheckBlockPacket_4"} + others},
        {"CheckBlockPacket_5", false, QStringList{"CheckBlockPacket_5"} + others},
        // Boxes outside the first seven clear those of other Tags and leave their own kind.
        {"CheckBoxPerex", false, QStringList{"CheckBlockPacket_5"} + others},
        {"CheckBlockPacket_7", false, others},
        // A click that clears its box clears the others of the first seven all the same.
        {"CheckBlockPacket_2", true, others},
    };
    for (const Case& c : cases) {
        for (QCheckBox* box : test.BlockBoxes()) box->setChecked(true);
        auto* clicked = test.findChild<QCheckBox*>(QString::fromLatin1(c.clicked));
        QVERIFY(clicked != nullptr);
        clicked->setChecked(c.checkedBefore);
        test.PacketCounter = 7;
        QTest::mouseClick(clicked, Qt::LeftButton);
        QCOMPARE(CheckedBoxes(test), c.checkedAfter);
        for (std::size_t i = 0; i < service::BlockBoxCount; ++i) {
            QVERIFY2(test.BlockFlags[i] == (test.BlockBoxes()[i]->isChecked() ? 1 : 0), c.clicked);
        }
        QCOMPARE(test.CountPacket->text(), QStringLiteral("7"));
    }
    QTest::mouseClick(test.BitBtn1, Qt::LeftButton);
    QCOMPARE(test.PacketCounter, 0);
    QCOMPARE(test.CountPacket->text(), QStringLiteral("0"));
}

void TestWindowTest::placeComesFromTheSettingsFile() {
    {
        Program p("[Test]\nLeft=40\nTop=50\nWidth=700\nHeight=480\n");
        TTestUO& test = p.test();
        QCOMPARE(test.pos(), QPoint(40, 50));
        QCOMPARE(test.size(), QSize(700, 480));
        QVERIFY(p.OpenTestWindow());
        test.move(60, 70);
        test.resize(640, 500);
        QVERIFY(test.close());
        platform::IniFile ini;
        std::string error;
        QVERIFY(ini.Load(p.folder.ini(), error));
        QCOMPARE(ini.ReadInteger("Test", "Left", 0), 60);
        QCOMPARE(ini.ReadInteger("Test", "Top", 0), 70);
        QCOMPARE(ini.ReadInteger("Test", "Width", 0), 640);
        QCOMPARE(ini.ReadInteger("Test", "Height", 0), 500);
        QCOMPARE(ini.ReadString("Form1", "PingHost", ""), std::string("127.0.0.1"));
    }
    // Nothing saved, a place no screen shows and a damaged size, or a width beyond any screen:
    // the defaults.
    for (const char* section :
         {"", "[Test]\nLeft=50000\nTop=-40000\nWidth=3\nHeight=x\n", "[Test]\nWidth=20000\n"}) {
        Program p(section);
        QCOMPARE(p.test().pos(), QPoint(27, 104));
        QCOMPARE(p.test().size(), QSize(625, 419));
    }
}

}  // namespace kv::test

QTEST_MAIN(kv::test::TestWindowTest)
#include "test_window_test.moc"
