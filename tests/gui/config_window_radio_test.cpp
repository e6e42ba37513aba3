// The configuration window's radio tabs in the whole program: a panel simulated over UDP on
// loopback holds a configuration image and a radio extension at once, is registered, chosen in
// the main grid and opened through the remote-service window's configuration action. Binding a
// sensor runs the whole chain (acknowledgement, configuration read, radio read, configuration
// write, radio write) in its order on the wire; a lost acknowledgement leaves nothing to write;
// the image's extension bits choose the radio read; the state cycle stops where it must; and a
// close while a radio read waits ends that read before anything goes on. The window's 50 ms tick,
// the dialogs' 1 s tick and the state cycle's tick are called by the test.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QtTest/QtTest>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "configurator/config_radio_tabs.h"
#include "configurator/connect_sensor_dialog.h"
#include "service/remote_service_window.h"
#include "tests/gui/config_window_support.h"
#include "tests/gui/grid_window_support.h"
#include "tests/support/hex.h"
#include "tests/support/sim_panel_config.h"
#include "tests/support/sim_panel_radio.h"
#include "tests/support/sim_panel_runner.h"

namespace kv::test {

using namespace std::chrono_literals;
using configurator::ConfigRadioTabs;

namespace {

constexpr const char* BindFrame = "FE 05 55 F0 00 03 85";
constexpr const char* StopFrame = "FE 05 55 F0 00 04 06";
constexpr const char* StateFrame = "FE 04 55 F4 00 E6";

constexpr std::uint8_t ReadBlock = 0xC8;
constexpr std::uint8_t WriteBlock = 0xCA;
constexpr std::uint8_t EndSession = 0xD7;
constexpr std::uint8_t Versions = 0x15;
constexpr std::uint8_t Bind = 0xF0;
constexpr std::uint8_t ReadSensors = 0xF1;
constexpr std::uint8_t WriteOwners = 0xF2;
constexpr std::uint8_t State = 0xF4;
constexpr std::uint8_t ReadZones = 0xF5;
constexpr std::uint8_t WriteZones = 0xF6;
constexpr std::uint8_t ReadOwners = 0xF9;

QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A plain request by what it asks for: a configuration frame (FE L 01 7F seq 00 command) by its
// command, a radio or service frame (FE L 55 code) by its code; anything else (the link's
// enciphered frames) by 0.
std::uint8_t CodeOf(const ByteString& bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xFE) return 0;
    if (bytes[2] == 0x55) return bytes[3];
    if (bytes[2] == 0x01 && bytes[3] == 0x7F && bytes.size() > 6) return bytes[6];
    return 0;
}

std::vector<std::uint8_t> Repeated(std::uint8_t code, int times) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(times), code);
}

std::vector<std::uint8_t> Joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

QString Codes(const std::vector<std::uint8_t>& codes) {
    return QString::fromStdString(Hex(codes));
}

// The running program with one 0xFA panel, 1/2/3, registered with it: its configuration memory
// patterned with `extensions` in byte 124, and a radio extension of either kind whose slot 1
// holds a key fob 0x3130 on channel 7.
struct Program {
    explicit Program(std::uint8_t extensions) : folder(Keys{{"CheckBox_Internet", "0"}}) {
        timing.serviceReplyWait = 120s;
        // Long enough that a read still waiting when the window closes would be seen trying
        // again, short enough that the test then fails rather than hangs.
        timing.radioRieltaReplyWait = 20s;
        console::ConsoleSetup setup = folder.Setup(console::StandardEdition);
        setup.timing = &timing;
        form = std::make_unique<console::TForm1>(setup);
        form->show();
        Quieten(*form);
        form->RegOll->setChecked(true);
        form->link().options.RegOneTarget[0] = 0;
        form->link().options.RegistrationActive = 1;
        panel = std::make_unique<SimPanel>(PanelFor(folder.ports[0], {1, 2, 3}, 1));
        const Exchange registered = panel->Register();
        form->link().options.RegistrationActive = 0;
        if (!registered.Ok()) qWarning("%s", Describe(registered).c_str());
        config = std::make_unique<SimPanelConfigRole>(*panel, 0xFA, 10);
        for (std::size_t i = 0; i < config->memory.size(); ++i) config->memory[i] = Pattern(i + 5);
        config->memory[124] = extensions;
        radio = std::make_unique<SimPanelRadioRole>(*panel);
        radio->sensors[1] = 0x30;
        radio->sensors[2] = 0x31;
        radio->sensors[3] = 7;
        panel->onServed = [this](const RawDatagram& in) {
            if (CodeOf(in.bytes) != 0) arrivals.push_back(in.bytes);
        };
    }
    ~Program() {
        runner.reset();
        radio.reset();
        config.reset();
        form.reset();
    }

    TFormConfig& w() { return *form->FormConfig; }
    ConfigRadioTabs& tabs() { return w().RadioTabs(); }
    service::TfrmMain& frm() { return *form->frmMain; }
    configurator::ConfigRadioFlags& flags() { return w().Session().radioFlags; }
    template <class Use>
    decltype(auto) Radio(Use&& use) {
        return runner->With([&](SimPanel&) { return use(*radio); });
    }

    // The remote-service window's configuration action with the user's credentials; the window
    // opens and identifies the panel. From here on the window ticks only when the test says.
    bool OpenConfig() {
        const QString number = QStringLiteral("1/2/3");
        if (!QTest::qWaitFor([&] { return RowOf(*form, number) >= 0; })) return false;
        form->StringGridIpAdr->setCurrentCell(RowOf(*form, number), 1);
        form->N5->trigger();
        runner = std::make_unique<SimPanelRunner>(*panel);
        QTest::mouseClick(frm().ConfigPribor, Qt::LeftButton);
        Type(frm().edtOldUser, QStringLiteral("admin"));
        Type(frm().edtOldPassword, QStringLiteral("12345"));
        QTest::keyClick(frm().edtOldPassword, Qt::Key_Return);
        w().Timer1->stop();
        if (!w().isVisible() || w().Session().FormConfigOpen != 1) return false;
        return QTest::qWaitFor([&] {
            return w().Label6->text() == w().LabelTmp->text() + QStringLiteral(" \"Мерот-Net\"") &&
                   w().Session().TxFrame[1] == 0;
        });
    }

    // Window ticks, each followed by what it handed to the event loop (a radio read or write
    // that came due), as the window's own timer would be.
    void Tick(int count) {
        for (int i = 0; i < count; ++i) {
            w().Timer1Timer();
            QCoreApplication::processEvents();
        }
    }
    // Window ticks until `done` holds.
    template <class Done>
    bool TickUntil(Done done) {
        return QTest::qWaitFor(
            [&] {
                w().Timer1Timer();
                return done();
            },
            20000);
    }
    bool Status(const char* text) { return w().LabelBagRielta->text() == Q(text); }
    // "Считать", and the window's ticks until the read and whatever radio read follows it are
    // done.
    bool Read() {
        QTest::mouseClick(w().ButtonRead, Qt::LeftButton);
        return TickUntil([&] { return Status("Чтение OK.") && !w().Busy(); });
    }

    // Everything the program sent before this has been served.
    bool Settled() {
        return runner->With([&](SimPanel& p) { return p.SendKeepAlive(++keepAliveSeq).Ok(); });
    }
    // The plain requests served since the last Forget, in the order they came.
    std::vector<ByteString> Arrivals() {
        if (!Settled()) return {{0x00}};
        return runner->With([&](SimPanel&) { return arrivals; });
    }
    std::vector<std::uint8_t> ArrivedCodes() {
        std::vector<std::uint8_t> codes;
        for (const ByteString& bytes : Arrivals()) codes.push_back(CodeOf(bytes));
        return codes;
    }
    void Forget() {
        runner->With([&](SimPanel&) { arrivals.clear(); });
    }
    QString Cell(QTableWidget* grid, int row, int column) {
        QTableWidgetItem* item = grid->item(row, column);
        return item ? item->text() : QString();
    }
    QString LastLine() {
        const QStringList lines = frm().Memo1->toPlainText().split(QLatin1Char('\n'));
        return lines.isEmpty() ? QString() : lines.back();
    }

    Dialogs dialogs;
    Timing timing;
    ProgramFolder folder;
    std::unique_ptr<console::TForm1> form;
    std::unique_ptr<SimPanel> panel;
    std::unique_ptr<SimPanelConfigRole> config;
    std::unique_ptr<SimPanelRadioRole> radio;
    std::unique_ptr<SimPanelRunner> runner;
    std::vector<ByteString> arrivals;  // under the runner's lock
    std::uint8_t keepAliveSeq = 0;
};

// A Rielta binding started from the radio tab with the extension silent: its dialog open and its
// timer stopped, so that the test ticks it; nothing when the dialog did not open.
configurator::TToConectRieltIzv* StartSilentBinding(Program& p) {
    p.Radio([](SimPanelRadioRole& r) { r.faultAlways = RadioAnswerFault::Silent; });
    p.tabs().N4->trigger();
    configurator::TToConectRieltIzv* bind = p.tabs().ToConectRieltIzv.data();
    if (bind == nullptr || !bind->isVisible()) return nullptr;
    p.Forget();
    QTest::mouseClick(bind->Connect_1, Qt::LeftButton);
    bind->Timer1->stop();
    return bind;
}

}  // namespace

class ConfigWindowRadioTest : public QObject {
    Q_OBJECT

private slots:
    void bindChainReadsAndWritesBackInOrder();
    void lostAcknowledgementLeavesNothingToWrite();
    void extensionBitsChooseTheRadioRead();
    void stateCycleStopsAndStartsNoRead();
    void closeDuringRadioWaitEndsTheWait();
    void closedWindowRunsNoDueRadioWork();
    void timedOutBindingFinishesNothing();
    void tickGoesOnWhileRadioReadWaits();
    void loadBeforeTheBindsRadioReadIsRefused();
    void anotherPanelsLateAnswersServeNotThisOne();
};

// The bind dialog from the sensors' menu: the bind frame, the extension's acknowledgement, then
// the configuration read, the radio read, the configuration write and the radio write, each only
// once the one before has ended. The bound sensor shows in the grid and the dialog closes.
void ConfigWindowRadioTest::bindChainReadsAndWritesBackInOrder() {
    Program p(0x08);
    QVERIFY(p.OpenConfig());
    TFormConfig& w = p.w();
    QVERIFY(p.Read());
    QCOMPARE(p.LastLine(), Q("Настройки БРШС \"Риелта\" успешно считаны.\""));
    QCOMPARE(p.Cell(p.tabs().StringGrid_TypeRielta, 1, 4), Q("КТС-РК"));
    QVERIFY(p.Cell(p.tabs().StringGrid_TypeRielta, 2, 4).isEmpty());

    p.tabs().N4->trigger();
    configurator::TToConectRieltIzv* bind = p.tabs().ToConectRieltIzv.data();
    QVERIFY(bind != nullptr && bind->isVisible());
    p.Forget();
    QTest::mouseClick(bind->Connect_1, Qt::LeftButton);
    bind->Timer1->stop();
    QVERIFY(!bind->Connect_1->isEnabled() && !bind->Button4->isHidden());

    QVERIFY(p.TickUntil([&] { return p.Status("Запись - OK.") && !w.Busy(); }));
    const std::vector<ByteString> arrived = p.Arrivals();
    QVERIFY(!arrived.empty());
    QCOMPARE(QString::fromStdString(Hex(arrived.front())), Q(BindFrame));
    const std::vector<std::uint8_t> chain = Joined({{Bind},
                                                    Repeated(ReadBlock, 6),
                                                    {Versions, ReadSensors, ReadZones, ReadOwners},
                                                    Repeated(WriteBlock, 6),
                                                    {WriteZones, WriteOwners}});
    QCOMPARE(Codes(p.ArrivedCodes()), Codes(chain));
    QCOMPARE(p.Cell(p.tabs().StringGrid_TypeRielta, 2, 4), Q("ПД-РК"));
    QCOMPARE(w.Session().radioFlags.OperationPending, 0);
    // The dialog's next tick finds the operation done.
    bind->Timer1Timer();
    QVERIFY(!bind->isVisible());
}

// An extension that never acknowledges: the dialog counts 100 ticks, then stops binding there and
// gives its buttons back. Closed, it abandons the operation: the next "Считать" reads the
// configuration and the radio tables and writes nothing back.
void ConfigWindowRadioTest::lostAcknowledgementLeavesNothingToWrite() {
    Program p(0x08);
    QVERIFY(p.OpenConfig());
    TFormConfig& w = p.w();
    QVERIFY(p.Read());
    configurator::TToConectRieltIzv* bind = StartSilentBinding(p);
    QVERIFY(bind != nullptr);
    for (int tick = 0; tick < 100; ++tick) {
        bind->Timer1Timer();
        w.Timer1Timer();
    }
    QCOMPARE(bind->Label10->text(), QStringLiteral("100"));
    std::vector<ByteString> arrived = p.Arrivals();
    QCOMPARE(arrived.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(Hex(arrived[0])), Q(BindFrame));
    QVERIFY(!bind->Connect_1->isEnabled() && !bind->Connect_2->isEnabled());

    bind->Timer1Timer();
    arrived = p.Arrivals();
    QCOMPARE(arrived.size(), std::size_t{2});
    QCOMPARE(QString::fromStdString(Hex(arrived[1])), Q(StopFrame));
    QVERIFY(bind->Connect_1->isEnabled() && bind->Connect_2->isEnabled());
    QVERIFY(bind->Button4->isHidden());
    // Only the user closes it.
    QVERIFY(bind->isVisible());

    bind->close();
    QCOMPARE(w.Session().radioFlags.OperationPending, 0);
    p.Radio([](SimPanelRadioRole& r) { r.faultAlways = RadioAnswerFault::None; });
    p.Forget();
    QVERIFY(p.Read());
    // Ticks after the read would run a write that had come due.
    p.Tick(3);
    const std::vector<std::uint8_t> readOnly =
        Joined({Repeated(ReadBlock, 6), {Versions, ReadSensors, ReadZones, ReadOwners}});
    QCOMPARE(Codes(p.ArrivedCodes()), Codes(readOnly));
}

// Byte 124 as the panel holds it: bit 3 the first kind, bit 7 the second, neither. After a read
// the extension in use is the one the image names and its tables are read into its grid; showing
// the window again forgets it and ends the state cycle.
void ConfigWindowRadioTest::extensionBitsChooseTheRadioRead() {
    Program p(0x00);
    QVERIFY(p.OpenConfig());
    TFormConfig& w = p.w();
    const struct {
        std::uint8_t byte124;
        std::uint8_t rielta, astra;
        std::vector<std::uint8_t> radioRead;
        const char* lastLine;  // the message list's, after the read
    } cases[] = {
        {0x08,
         1,
         0,
         {Versions, ReadSensors, ReadZones, ReadOwners},
         "Настройки БРШС \"Риелта\" успешно считаны.\""},
        {0x80,
         0,
         1,
         {Versions, ReadSensors, ReadZones, ReadOwners},
         "Настройки \"Астра-РР\" успешно считаны.\""},
        {0x00, 0, 0, {}, nullptr},
    };
    for (const auto& t : cases) {
        const QByteArray what = "byte 124 = " + QByteArray::number(t.byte124, 16);
        p.Radio([&](SimPanelRadioRole&) { p.config->memory[124] = t.byte124; });
        const int linesBefore = p.frm().Memo1->blockCount();
        p.Forget();
        QVERIFY2(p.Read(), what);
        QVERIFY2(p.flags().RieltaMode == t.rielta && p.flags().AstraMode == t.astra, what);
        QCOMPARE(Codes(p.ArrivedCodes()), Codes(Joined({Repeated(ReadBlock, 6), t.radioRead})));
        if (t.lastLine != nullptr) {
            QCOMPARE(p.LastLine(), Q(t.lastLine));
        } else {
            QCOMPARE(p.frm().Memo1->blockCount(), linesBefore);
        }
        // Slot 1's type 0x30 by the kind's own names.
        if (t.rielta) QCOMPARE(p.Cell(p.tabs().StringGrid_TypeRielta, 1, 4), Q("КТС-РК"));
        if (t.astra) QCOMPARE(p.Cell(p.tabs().StringGrid_Astra, 1, 3), Q("ПУ 8145"));

        p.tabs().CheckBox5->setChecked(true);
        w.hide();
        w.show();
        QVERIFY2(p.flags().RieltaMode == 0 && p.flags().AstraMode == 0, what);
        QVERIFY2(!w.Timer3->isActive() && !p.tabs().CheckBox5->isChecked(), what);
    }
}

// Both cycle boxes checked: each tick of the cycle asks twice for the states, the answers are
// shown and start nothing else. "Считать", "Записать в УО", another page and closing the window
// each end the cycle.
void ConfigWindowRadioTest::stateCycleStopsAndStartsNoRead() {
    Program p(0x08);
    QVERIFY(p.OpenConfig());
    TFormConfig& w = p.w();
    QVERIFY(p.Read());
    const struct {
        const char* name;
        std::function<bool(Program&)> stop;
    } cases[] = {
        {"Считать", [](Program& p) { return p.Read(); }},
        {"Записать в УО",
         [](Program& p) {
             QTest::mouseClick(p.w().ButtonWrite, Qt::LeftButton);
             return p.TickUntil([&] { return p.Status("Запись - OK.") && !p.w().Busy(); });
         }},
        {"page change",
         [](Program& p) {
             QTabWidget* pages = p.w().PageControl1;
             pages->setCurrentIndex(pages->currentIndex() == 0 ? 1 : 0);
             return true;
         }},
        {"close",
         [](Program& p) {
             p.w().close();
             const std::vector<std::uint8_t> codes = p.ArrivedCodes();
             return !codes.empty() && codes.back() == EndSession;
         }},
    };
    for (const auto& t : cases) {
        ConfigRadioTabs& tabs = p.tabs();
        tabs.CheckBox5->setChecked(true);
        tabs.CheckBox4->setChecked(true);
        QVERIFY2(w.Timer3->isActive(), t.name);
        p.Forget();
        tabs.Timer3Timer();
        QVERIFY2(p.TickUntil([&] { return tabs.Label47->text() == QStringLiteral("OK"); }), t.name);
        const std::vector<ByteString> arrived = p.Arrivals();
        QCOMPARE(arrived.size(), std::size_t{2});
        for (const ByteString& bytes : arrived) {
            QCOMPARE(QString::fromStdString(Hex(bytes)), Q(StateFrame));
        }
        // A few more ticks: nothing the answers left behind starts a read.
        p.Tick(3);
        QCOMPARE(Codes(p.ArrivedCodes()), Codes({State, State}));
        QCOMPARE(p.flags().OperationPending, 0);

        QVERIFY2(t.stop(p), t.name);
        QVERIFY2(!w.Timer3->isActive(), t.name);
        QVERIFY2(!tabs.CheckBox5->isChecked() && !tabs.CheckBox4->isChecked(), t.name);
    }
}

// The window, or the whole program, closed while the first-kind read waits for an extension that
// stays silent: the wait ends at once (one try, where a wait left alone tries three times), and
// whoever waited for the window's exchange to end goes on only after it has returned.
void ConfigWindowRadioTest::closeDuringRadioWaitEndsTheWait() {
    const struct {
        const char* name;
        std::function<void(Program&)> close;
        bool programCloses;
    } cases[] = {
        {"window", [](Program& p) { p.w().close(); }, false},
        {"program", [](Program& p) { p.form->close(); }, true},
    };
    for (const auto& t : cases) {
        Program p(0x08);
        QVERIFY2(p.OpenConfig(), t.name);
        TFormConfig& w = p.w();
        QSignalSpy closed(p.form.get(), &console::TForm1::closed);
        QTest::mouseClick(w.ButtonRead, Qt::LeftButton);
        QVERIFY2(QTest::qWaitFor([&] { return w.Session().radioFlags.RieltaReadRequest == 1; }),
                 t.name);
        p.Radio([](SimPanelRadioRole& r) { r.faultAlways = RadioAnswerFault::Silent; });
        p.Forget();

        bool posted = false;
        bool busyInside = false;
        bool idleInside = true;
        int closedInside = -1;
        bool idle = false;
        p.frm().Context().onRequestSent = [&] {
            if (posted || p.frm().Context().handoff.AwaitedReply.load() != ReadSensors) return;
            posted = true;
            // Comes as an event while the read waits for the answer.
            QTimer::singleShot(0, &w, [&] {
                t.close(p);
                busyInside = w.Busy();
                w.WhenIdle([&] { idle = true; });
                idleInside = idle;
                closedInside = static_cast<int>(closed.count());
            });
        };
        // The tick hands the due read to the event loop, where it waits.
        w.Timer1Timer();
        QVERIFY2(QTest::qWaitFor([&] { return idle; }, 20000), t.name);
        p.frm().Context().onRequestSent = {};

        QVERIFY2(posted && busyInside && !idleInside, t.name);
        QVERIFY2(closedInside == 0, t.name);
        QVERIFY2(idle && !w.Busy(), t.name);
        QCOMPARE(closed.count(), t.programCloses ? 1 : 0);
        QCOMPARE(w.Session().FormConfigOpen, 0);
        if (t.programCloses) continue;  // the link has stopped with the program
        int sensorReads = 0;
        for (std::uint8_t code : p.ArrivedCodes()) {
            if (code == ReadSensors) ++sensorReads;
            QVERIFY2(code != WriteBlock && code != WriteZones && code != WriteOwners, t.name);
        }
        QCOMPARE(sensorReads, 1);
    }
}

// Closed once a configuration read or write has made the radio read or write due, before the tick
// that would run it: the ticks after find nothing to do, and the panel hears only the end of the
// session.
void ConfigWindowRadioTest::closedWindowRunsNoDueRadioWork() {
    const struct {
        const char* name;
        QPushButton* TFormConfig::*button;
        bool readFirst;
        std::uint8_t configurator::ConfigRadioFlags::*due;
    } cases[] = {
        {"read", &TFormConfig::ButtonRead, false,
         &configurator::ConfigRadioFlags::RieltaReadRequest},
        {"write", &TFormConfig::ButtonWrite, true,
         &configurator::ConfigRadioFlags::RieltaWriteRequest},
    };
    for (const auto& t : cases) {
        Program p(0x08);
        QVERIFY2(p.OpenConfig(), t.name);
        TFormConfig& w = p.w();
        if (t.readFirst) QVERIFY2(p.Read(), t.name);
        QTest::mouseClick(w.*t.button, Qt::LeftButton);
        QVERIFY2(QTest::qWaitFor([&] { return p.flags().*t.due == 1; }), t.name);
        p.Forget();
        w.close();
        p.Tick(3);
        QCOMPARE(Codes(p.ArrivedCodes()), Codes({EndSession}));
    }
}

// A binding left to time out ends as "Завершить" ends it: the extension's acknowledgement that
// comes after (here the bind's own, held back until the stop frame) starts no read and no write.
// The dialog's and the window's timers run by themselves, only faster.
void ConfigWindowRadioTest::timedOutBindingFinishesNothing() {
    Program p(0x08);
    QVERIFY(p.OpenConfig());
    TFormConfig& w = p.w();
    QVERIFY(p.Read());
    p.Radio([](SimPanelRadioRole& r) { r.PlanFaults({RadioAnswerFault::Late}); });

    p.tabs().N4->trigger();
    configurator::TToConectRieltIzv* bind = p.tabs().ToConectRieltIzv.data();
    QVERIFY(bind != nullptr && bind->isVisible());
    p.Forget();
    QSignalSpy ticks(w.Timer1, &QTimer::timeout);
    w.Timer1->start(1);
    QTest::mouseClick(bind->Connect_1, Qt::LeftButton);
    bind->Timer1->setInterval(2);
    QVERIFY(QTest::qWaitFor([&] { return bind->Connect_1->isEnabled(); }, 20000));
    QCOMPARE(bind->Label10->text(), QStringLiteral("100"));
    // Both acknowledgements have reached the program once the panel has served what came after
    // them; then the window's tick has had its chance at them.
    QVERIFY(p.Settled());
    const qsizetype settled = ticks.count();
    QVERIFY(QTest::qWaitFor([&] { return ticks.count() > settled + 20; }));
    w.Timer1->stop();
    QCOMPARE(p.form->link().service.RadioAckArrived.load(), 0);
    QCOMPARE(Codes(p.ArrivedCodes()), Codes({Bind, Bind}));
    const std::vector<ByteString> arrived = p.Arrivals();
    QCOMPARE(QString::fromStdString(Hex(arrived.back())), Q(StopFrame));
    QCOMPARE(p.flags().OperationPending, 0);
    QVERIFY(bind->isVisible());
    QVERIFY(w.ButtonRead->isEnabled() && w.ButtonWrite->isEnabled());
}

// A radio read waits for an extension that stays silent; meanwhile "Считать" is pressed and the
// panel hears none of its block requests. The window's own timer, only faster, goes on: the block
// request goes seven times more and "Прибор не отвечает" comes at the eighth silence, all while
// the radio read still waits for its first answer.
void ConfigWindowRadioTest::tickGoesOnWhileRadioReadWaits() {
    Program p(0x08);
    p.timing.radioRieltaReplyWait = 8s;
    QVERIFY(p.OpenConfig());
    TFormConfig& w = p.w();
    p.Radio([](SimPanelRadioRole& r) { r.faultAlways = RadioAnswerFault::Silent; });
    p.dialogs.answer = false;
    p.dialogs.asked.clear();
    p.dialogs.captions.clear();

    QSignalSpy ticks(w.Timer1, &QTimer::timeout);
    qsizetype clickedAt = -1;
    qsizetype askedAt = -1;
    bool radioWaitsAtQuestion = false;
    int versionRequests = -1;
    int blockRequests = -1;
    int blocksBefore = 0;
    const auto count = [&](std::uint8_t code) {
        int n = 0;
        for (const ByteString& bytes : p.runner->With([&](SimPanel&) { return p.arrivals; })) {
            if (CodeOf(bytes) == code) ++n;
        }
        return n;
    };
    bool clicking = false;
    p.frm().Context().onRequestSent = [&] {
        // The radio read's first request has gone out. Its answer may be back already (the
        // panel answers the version query at once), but the read goes on waiting for the silent
        // extension.
        if (clicking || !p.tabs().Busy()) return;
        clicking = true;
        // An event while the radio read waits: the installer reads again, into a silent panel.
        QTimer::singleShot(0, &w, [&] {
            p.runner->With([&](SimPanel&) { p.config->faultAlways = ConfigAnswerFault::Silent; });
            blocksBefore = count(ReadBlock);
            QTest::mouseClick(w.ButtonRead, Qt::LeftButton);
        });
    };
    // The ticks counted when the read starts, right after the window has taken the click.
    const QMetaObject::Connection clicks =
        QObject::connect(w.ButtonRead, &QPushButton::clicked, &w, [&] {
            if (clicking && clickedAt < 0) clickedAt = ticks.count();
        });
    p.dialogs.whileAsking = [&] {
        if (askedAt >= 0) return;
        // This tick has not been counted yet.
        askedAt = ticks.count() + 1;
        radioWaitsAtQuestion = p.tabs().Busy();
        versionRequests = count(Versions);
        blockRequests = count(ReadBlock) - blocksBefore;
        // The radio read need not wait out its tries.
        p.frm().Context().handoff.AbortFlag.store(1);
    };

    QTest::mouseClick(w.ButtonRead, Qt::LeftButton);
    w.Timer1->start(1);
    QVERIFY(QTest::qWaitFor([&] { return askedAt >= 0; }, 60000));
    p.frm().Context().onRequestSent = {};
    QObject::disconnect(clicks);
    QVERIFY(QTest::qWaitFor([&] { return !w.Busy(); }, 30000));
    w.Timer1->stop();

    QCOMPARE(p.dialogs.captions, QStringList{QStringLiteral("Прибор не отвечает")});
    QVERIFY(radioWaitsAtQuestion);
    QCOMPARE(askedAt - clickedAt, qsizetype{8 * 101});
    QCOMPARE(versionRequests, 1);
    QCOMPARE(blockRequests, 8);
}

// A binding's configuration read has completed and its radio read waits for the next tick, which
// ends by writing the configuration back: "Считать" from the file menu in that gap is refused
// with the reason and asks for no file, and what goes back to the panel is its own configuration,
// not the file's.
void ConfigWindowRadioTest::loadBeforeTheBindsRadioReadIsRefused() {
    Program p(0x08);
    QVERIFY(p.OpenConfig());
    TFormConfig& w = p.w();
    QVERIFY(p.Read());
    const std::filesystem::path file = p.folder.path() / "other.dat";
    {
        std::string other(100, '\0');
        other[0] = 100;
        other[1] = static_cast<char>(0xFA);
        other[2] = 1;
        other.append(256, '\x5A');
        std::ofstream(file, std::ios::binary | std::ios::trunc) << other;
    }
    int filesAsked = 0;
    w.ChooseFile = [&](bool, const configurator::FileDialogSetup&) {
        ++filesAsked;
        return std::optional(file);
    };

    p.tabs().N4->trigger();
    configurator::TToConectRieltIzv* bind = p.tabs().ToConectRieltIzv.data();
    QVERIFY(bind != nullptr && bind->isVisible());
    QTest::mouseClick(bind->Connect_1, Qt::LeftButton);
    bind->Timer1->stop();
    // The acknowledgement starts the configuration read at a tick; its answers complete it
    // without one, and the radio read is then due.
    QVERIFY(
        p.TickUntil([&] { return w.Session().Transfer() == configurator::BlockTransfer::Read; }));
    QVERIFY(QTest::qWaitFor([&] { return p.flags().RieltaReadRequest == 1; }));
    QVERIFY(!w.Session().RadioWorkQueued() && !p.tabs().Busy());
    ConfigImage read = w.Image();
    p.dialogs.told.clear();
    w.N2->trigger();
    QCOMPARE(p.dialogs.told, QStringList{QStringLiteral("Идёт обмен с радиорасширителем.")});
    QCOMPARE(filesAsked, 0);
    QVERIFY2(Differences(w.Image(), read).isEmpty(), qPrintable(Differences(w.Image(), read)));

    QVERIFY(p.TickUntil([&] { return p.Status("Запись - OK.") && !w.Busy(); }));
    // Bytes 127..130 go back as 0, as with every write.
    std::fill(read.begin() + 127, read.begin() + 131, 0);
    const ConfigImage written = p.runner->With([&](SimPanel&) {
        ConfigImage memory{};
        std::copy_n(p.config->memory.begin(), 256, memory.begin());
        return memory;
    });
    QVERIFY2(std::equal(written.begin(), written.begin() + 256, read.begin()),
             qPrintable(Differences(written, read)));
}

// Two panels, 1/2/3 and 1/2/4, each with its configuration and a first-kind extension. The
// operator services the first: reads it, starts a binding, and closes the binding dialog, the
// configuration window and the remote-service window (no stop frame goes). The first panel's
// acknowledgement comes while it is still the selected one: the window's timer, which runs whether
// the window is shown or not, takes it and nothing follows. Within the time the first panel's
// radio answers are heard, the operator services the second: its read's version query is answered
// by the first panel before the second answers; the first panel's states come while the second's
// tab shows; the second's binding starts and only the first panel acknowledges. The second's
// version line is its own, its grid shows no states, and its binding waits: nothing is read or
// written and the dialog stays. Then the second panel acknowledges, and its binding completes.
void ConfigWindowRadioTest::anotherPanelsLateAnswersServeNotThisOne() {
    Program p(0x08);
    TFormConfig& w = p.w();
    service::ServiceContext& context = p.frm().Context();
    ServiceHandoff& handoff = context.handoff;

    p.form->link().options.RegistrationActive = 1;
    SimPanel second(PanelFor(p.folder.ports[0], {1, 2, 4}, 2));
    const Exchange registered = second.Register();
    p.form->link().options.RegistrationActive = 0;
    QVERIFY2(registered.Ok(), Describe(registered).c_str());
    SimPanelConfigRole secondConfig(second, 0xFA, 10);
    for (std::size_t i = 0; i < secondConfig.memory.size(); ++i) {
        secondConfig.memory[i] = Pattern(i + 9);
    }
    secondConfig.memory[124] = 0x08;
    SimPanelRadioRole secondRadio(second);
    secondRadio.SetVersions(79, 53);
    secondRadio.sensors[1] = 0x30;
    secondRadio.sensors[2] = 0x31;
    secondRadio.sensors[3] = 7;
    std::vector<std::uint8_t> secondCodes;  // under the second runner's lock
    second.onServed = [&](const RawDatagram& in) {
        if (CodeOf(in.bytes) != 0) secondCodes.push_back(CodeOf(in.bytes));
    };
    SimPanelRunner secondRunner(second);
    std::uint8_t secondSeq = 0;
    const auto secondCodesSettled = [&] {
        return secondRunner.With([&](SimPanel& panel) {
            if (!panel.SendKeepAlive(++secondSeq).Ok()) return std::vector<std::uint8_t>{0};
            return secondCodes;
        });
    };
    // A datagram of the first panel, from its own socket, once the program has handled it.
    const auto fromFirst = [&](const ByteString& bytes) {
        const std::uint64_t before = p.form->link().worker().HandledEntries.load();
        const bool sent = p.runner->With([&](SimPanel& panel) { return panel.SendRaw(bytes); });
        return sent && QTest::qWaitFor(
                           [&] { return p.form->link().worker().HandledEntries.load() > before; });
    };
    const ByteString acknowledgement = WithLengthAndCrc({0xEF, 0x00, 0x55, Bind, 0x00});

    // The first panel: read, a binding started and left by closing its dialog and the windows.
    QVERIFY(p.OpenConfig());
    QVERIFY(p.Read());
    configurator::TToConectRieltIzv* bind = StartSilentBinding(p);
    QVERIFY(bind != nullptr);
    QCOMPARE(Codes(p.ArrivedCodes()), Codes({Bind}));
    bind->close();
    w.close();
    p.frm().close();
    QCOMPARE(Codes(p.ArrivedCodes()), Codes({Bind, EndSession}));
    QVERIFY(fromFirst(acknowledgement));
    QCOMPARE(handoff.RadioAckArrived.load(), std::uint8_t{1});
    // The window's timer runs again, as it always does in the program.
    w.Timer1->start();
    QVERIFY(QTest::qWaitFor([&] { return handoff.RadioAckArrived.load() == 0; }));

    // The second panel opened from the grid, as the first was.
    QVERIFY(QTest::qWaitFor([&] { return RowOf(*p.form, QStringLiteral("1/2/4")) >= 0; }));
    p.form->StringGridIpAdr->setCurrentCell(RowOf(*p.form, QStringLiteral("1/2/4")), 1);
    p.form->N5->trigger();
    QTest::mouseClick(p.frm().ConfigPribor, Qt::LeftButton);
    Type(p.frm().edtOldUser, QStringLiteral("admin"));
    Type(p.frm().edtOldPassword, QStringLiteral("12345"));
    QTest::keyClick(p.frm().edtOldPassword, Qt::Key_Return);
    w.Timer1->stop();
    QVERIFY(w.isVisible() && w.Session().FormConfigOpen == 1);
    QVERIFY(QTest::qWaitFor([&] {
        return w.Label6->text() == w.LabelTmp->text() + QStringLiteral(" \"Мерот-Net\"") &&
               w.Session().TxFrame[1] == 0;
    }));
    QCOMPARE(w.LabelTmp->text(), QStringLiteral("<Пульт. номер - 1/2/4>"));

    // Its read: the first panel answers the version query, the second a little later.
    ServiceFault late;
    late.delay = 300ms;
    secondRunner.With([&](SimPanel& panel) { panel.PlanServiceFaults({late}); });
    bool firstAnswered = false;
    context.onRequestSent = [&] {
        if (firstAnswered || handoff.AwaitedReply.load() != Versions) return;
        // The second panel sends nothing meanwhile.
        secondRunner.With([&](SimPanel&) {
            firstAnswered = fromFirst(
                WithLengthAndCrc({0xEF, 0x00, 0x55, Versions, 0x4E, 0x34, 0x01, 0x02, 0x00, 0x00}));
        });
    };
    QVERIFY(p.Read());
    context.onRequestSent = {};
    QVERIFY(firstAnswered);
    const QStringList versionLines =
        p.frm().Memo1->toPlainText().split(QLatin1Char('\n')).filter(QStringLiteral("N-версии"));
    QVERIFY(!versionLines.isEmpty());
    QCOMPARE(versionLines.back(), QStringLiteral("N-версии 87J60->79, 4620->53"));

    // The first panel's states, while the second's tab shows.
    QVERIFY(fromFirst(SimPanelRadioRole::Answer(State, ByteString(96, 0x21))));
    p.Tick(3);
    QVERIFY(p.tabs().Label47->text().isEmpty());
    QVERIFY(p.Cell(p.tabs().StringGrid_TypeRielta, 1, 13).isEmpty());

    // Its binding, which only the first panel acknowledges.
    secondRunner.With([&](SimPanel&) {
        secondRadio.faultAlways = RadioAnswerFault::Silent;
        secondCodes.clear();
    });
    p.tabs().N4->trigger();
    QVERIFY(bind->isVisible());
    QTest::mouseClick(bind->Connect_1, Qt::LeftButton);
    bind->Timer1->stop();
    QCOMPARE(Codes(secondCodesSettled()), Codes({Bind}));
    QVERIFY(fromFirst(acknowledgement));
    p.Tick(5);
    bind->Timer1Timer();
    QCOMPARE(Codes(secondCodesSettled()), Codes({Bind}));
    QCOMPARE(p.flags().OperationPending, std::uint8_t{1});
    QVERIFY(bind->isVisible());

    // The second panel's own acknowledgement completes it.
    QVERIFY(secondRunner.With([&](SimPanel& panel) {
        secondRadio.faultAlways = RadioAnswerFault::None;
        return panel.SendRaw(acknowledgement);
    }));
    QVERIFY(p.TickUntil([&] { return p.Status("Запись - OK.") && !w.Busy(); }));
    const std::vector<std::uint8_t> chain = Joined({{Bind},
                                                    Repeated(ReadBlock, 6),
                                                    {Versions, ReadSensors, ReadZones, ReadOwners},
                                                    Repeated(WriteBlock, 6),
                                                    {WriteZones, WriteOwners}});
    QCOMPARE(Codes(secondCodesSettled()), Codes(chain));
    bind->Timer1Timer();
    QVERIFY(!bind->isVisible());
}

}  // namespace kv::test

QTEST_MAIN(kv::test::ConfigWindowRadioTest)
#include "config_window_radio_test.moc"
