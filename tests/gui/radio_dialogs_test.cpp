// The radio dialogs as windows, over the radio exchange with a simulated radio extension on a
// panel over real UDP on loopback (served on a thread of its own, as the dialogs run on the GUI
// thread). What each dialog sends as its buttons go down, how it ends: by itself on the first
// tick after the operation has been read back, at its limit, or by hand, and then without a
// pending operation that a later read could turn into a write; and the network fields.
//
// The dialogs' timers are set far out, so the test gives every tick itself; one test lets the
// timer run.

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QtTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "configurator/connect_sensor_dialog.h"
#include "configurator/delete_sensor_dialog.h"
#include "configurator/radio_dialog_texts.h"
#include "configurator/radio_net_dialog.h"
#include "configurator/radio_updown.h"
#include "core/panel_link.h"
#include "service/service_context.h"
#include "tests/support/hex.h"
#include "tests/support/recording_config_view.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/recording_reporter.h"
#include "tests/support/sim_panel.h"
#include "tests/support/sim_panel_radio.h"
#include "tests/support/sim_panel_runner.h"

namespace kv::test {

using namespace std::chrono_literals;
using configurator::ConfigControl;
using configurator::RadioDialog;
using configurator::RadioKind;
using configurator::TFormDelIzv;
using configurator::TFormLitera_Qnet;
using configurator::TFormLitera_QnetAstra;
using configurator::TToConectAstraIzv;
using configurator::TToConectRieltIzv;
namespace text = configurator::radio_dialog_text;

namespace {

enum Dialog { RieltaBind, AstraBind, Delete, RieltaNet, AstraNet };

QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The network dialog's status as the configuration window forwards it; the rest as the grids
// would take it.
class TablesView final : public configurator::RadioTablesView {
public:
    void ClearSensorGrid(RadioKind) override {}
    void ShowSensorList(RadioKind, const configurator::RadioSensorBytes&) override {}
    void ShowZoneMap(RadioKind, const configurator::RadioZoneBytes&) override {}
    void ShowOwnerCodes(RadioKind, const configurator::RadioOwnerBytes&) override {}
    void CollectZoneMap(RadioKind, configurator::RadioZoneBytes&) override {}
    void CollectOwnerCodes(RadioKind, configurator::RadioOwnerBytes&) override {}
    void SetNetStatus(RadioKind kind, const std::string& status) override {
        if (kind == RadioKind::Rielta && rieltaNet) rieltaNet->SetNetStatus(status);
        if (kind == RadioKind::Astra && astraNet) astraNet->SetNetStatus(status);
    }
    void StartTimer2() override {}
    void StartConfigWrite() override { ++configWrites; }

    QPointer<TFormLitera_Qnet> rieltaNet;
    QPointer<TFormLitera_QnetAstra> astraNet;
    int configWrites = 0;
};

// The server's link on loopback with one panel registered and selected, its radio extension,
// and the radio exchange of a configuration window for it.
class Bench {
public:
    Bench() : link(notifier, timing) {
        for (std::uint8_t card = 0; card < CardCount; ++card) {
            std::string error;
            if (!link.StartCard(card, "127.0.0.1", 0, error)) qFatal("card: %s", error.c_str());
        }
        link.StartWorker();
        panel.emplace(VectorSessionConfig(link.CardPort(0)));
        role.emplace(*panel);
        link.options.RegistrationActive = 1;
        const Exchange registered = panel->Register();
        if (!registered.Ok()) qFatal("registration: %s", Describe(registered).c_str());
        link.service.SelectedSlot = registered.slot;
        runner.emplace(*panel);
    }
    ~Bench() {
        runner.reset();
        link.Stop();
    }

    template <class Use>
    decltype(auto) Radio(Use&& use) {
        return runner->With([&](SimPanel&) { return use(*role); });
    }
    // The frames the extension received, once there are `count` of them.
    std::vector<std::string> Frames(std::size_t count) {
        static_cast<void>(QTest::qWaitFor(
            [&] {
                return Radio([](SimPanelRadioRole& r) { return r.Requests().size(); }) >= count;
            },
            5000));
        std::vector<std::string> frames;
        for (const RadioRequest& request : Radio([](SimPanelRadioRole& r) { return r.Requests(); }))
            frames.push_back(Hex(request.bytes));
        return frames;
    }
    // Everything the server sent before this has been served.
    bool Settled() {
        return runner->With([&](SimPanel& p) { return p.SendKeepAlive(++keepAliveSeq).Ok(); });
    }
    bool AckArrived() {
        return QTest::qWaitFor([&] { return link.service.RadioAckArrived.load() != 0; }, 5000);
    }
    // What the configuration window does once the panel has acknowledged: the tables read back
    // (which ends a pending operation), here without the configuration read before it.
    void ReadBack(RadioKind kind) {
        (kind == RadioKind::Rielta ? flags.RieltaMode : flags.AstraMode) = 1;
        kind == RadioKind::Rielta ? radio.RieltaReadSettings() : radio.AstraReadSettings();
    }

    RecordingNotifier notifier;
    Timing timing;
    PanelLink link;
    std::optional<SimPanel> panel;
    std::optional<SimPanelRadioRole> role;
    std::optional<SimPanelRunner> runner;
    RecordingReporter reporter;
    service::ServiceContext context{link, timing, reporter};
    RecordingConfigView window;
    TablesView tables;
    configurator::ConfigRadioFlags flags;
    configurator::RadioExchange radio{context, flags, window, tables};
    configurator::RadioDialogSetup setup{radio, flags, window, 1h};
    std::uint8_t keepAliveSeq = 0;
};

RadioKind KindOf(int dialog) {
    return dialog == AstraBind || dialog == AstraNet ? RadioKind::Astra : RadioKind::Rielta;
}

// A dialog of `which`, shown: binding and network dialogs not yet started.
RadioDialog* Make(Bench& bench, int which) {
    RadioDialog* dialog = nullptr;
    switch (which) {
        case RieltaBind:
            dialog = new TToConectRieltIzv(bench.setup);
            break;
        case AstraBind:
            dialog = new TToConectAstraIzv(bench.setup);
            break;
        case Delete:
            dialog = new TFormDelIzv(bench.setup);
            break;
        case RieltaNet:
            bench.flags.RieltaMode = 1;
            dialog = bench.tables.rieltaNet = new TFormLitera_Qnet(bench.setup);
            break;
        case AstraNet:
            dialog = bench.tables.astraNet = new TFormLitera_QnetAstra(bench.setup);
            break;
    }
    // The second kind's binding dialog deletes itself on close; the others belong to the test.
    if (which != AstraBind) dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->show();
    return dialog;
}

// Shown and started as the window and the user start each: the connect or "Установить" button
// pressed, or the deletion of row 5 sent from the menu before the delete dialog shows.
RadioDialog* Started(Bench& bench, int which) {
    if (which == Delete) {
        bench.flags.RieltaMode = 1;
        bench.radio.RadioDeleteSensor(5);
        bench.flags.OperationPending = 1;
        return Make(bench, which);
    }
    RadioDialog* dialog = Make(bench, which);
    QPushButton* start = dialog->findChild<QPushButton*>(
        which == RieltaBind || which == AstraBind ? "Connect_1" : "Button1");
    QTest::mouseClick(start, Qt::LeftButton);
    return dialog;
}

void Ticks(RadioDialog* dialog, int count) {
    for (int i = 0; i < count; ++i) dialog->Timer1Timer();
}

void AddDialogRows() {
    QTest::addColumn<int>("dialog");
    QTest::newRow("binding") << int(RieltaBind);
    QTest::newRow("binding, second kind") << int(AstraBind);
    QTest::newRow("delete") << int(Delete);
    QTest::newRow("network") << int(RieltaNet);
    QTest::newRow("network, second kind") << int(AstraNet);
}

// Typed key by key.
void Type(QLineEdit* edit, const QString& keys) {
    for (const QChar c : keys) {
        QTest::sendKeyEvent(QTest::Click, edit, static_cast<Qt::Key>(c.toUpper().unicode()),
                            QString(c), Qt::NoModifier);
    }
}

void Leave(QWidget* widget) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(widget, &out);
}

}  // namespace

class RadioDialogsTest : public QObject {
    Q_OBJECT

private slots:
    // Binding sends the button's tag; the extension binds and acknowledges, the tables are read
    // back, and the next tick closes the dialog.
    void bindingRunsToTheReadBack_data() {
        QTest::addColumn<int>("dialog");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("frame");
        QTest::newRow("sensors") << int(RieltaBind) << "Connect_1"
                                 << "FE 05 55 F0 00 03 85";
        QTest::newRow("key fobs") << int(RieltaBind) << "Connect_2"
                                  << "FE 05 55 F0 00 43 C3";
        QTest::newRow("second kind") << int(AstraBind) << "Connect_1"
                                     << "FE 05 55 F0 00 03 85";
    }
    void bindingRunsToTheReadBack() {
        QFETCH(int, dialog);
        QFETCH(QString, button);
        QFETCH(QString, frame);
        Bench bench;
        QPointer<RadioDialog> window = Make(bench, dialog);
        auto* bind = static_cast<TToConectRieltIzv*>(window.data());
        QVERIFY(!bind->Label7->isVisibleTo(bind));
        QTest::mouseClick(window->findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(bench.Frames(1), std::vector<std::string>{frame.toStdString()});
        QCOMPARE(bench.flags.OperationPending, 1);
        QVERIFY(bind->Label7->isVisibleTo(bind));
        QVERIFY(!bind->Connect_1->isEnabled());
        QVERIFY(bind->Timer1->isActive());
        QVERIFY(bench.AckArrived());
        QCOMPARE(bench.Radio([](SimPanelRadioRole& r) { return Hex(r.sensors); }).substr(0, 11),
                 std::string("00 41 11 01"));

        Ticks(window, 3);
        QCOMPARE(window->Label10->text(), QStringLiteral("3"));
        bench.ReadBack(KindOf(dialog));
        QCOMPARE(bench.flags.OperationPending, 0);
        QCOMPARE(bench.tables.configWrites, 1);
        QVERIFY(window->isVisible());
        window->Timer1Timer();
        QTRY_VERIFY(window.isNull() || !window->isVisible());
        if (dialog == AstraBind) QTRY_VERIFY(window.isNull());
        delete window.data();
    }

    // The delete dialog shows once the deletion has gone; it counts, and closes on the first
    // tick after the extension's acknowledgement has been read back.
    void deleteRunsToTheReadBack_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("row");  // 0: all
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("sensorsAfter");  // slots 3..5
        QTest::newRow("row 5") << int(RadioKind::Rielta) << 5 << "FE 04 55 F0 04 BC"
                               << "04 04 04 00 00 00 06 06 06";
        QTest::newRow("row 5, second kind") << int(RadioKind::Astra) << 5 << "FE 04 55 F0 05 E2"
                                            << "04 04 04 05 05 05 00 00 00";
        QTest::newRow("all") << int(RadioKind::Astra) << 0 << "FE 05 55 F0 9A FF 76"
                             << "00 00 00 00 00 00 00 00 00";
    }
    void deleteRunsToTheReadBack() {
        QFETCH(int, kind);
        QFETCH(int, row);
        QFETCH(QString, frame);
        QFETCH(QString, sensorsAfter);
        Bench bench;
        bench.Radio([](SimPanelRadioRole& r) {
            for (std::size_t slot = 0; slot < 32; ++slot) {
                for (std::size_t i = 0; i < 3; ++i) {
                    r.sensors[1 + 3 * slot + i] = static_cast<std::uint8_t>(slot + 1);
                }
            }
        });
        // What the menu does: the frame (the second kind passes the row + 1), then the dialog.
        if (row == 0) {
            bench.radio.AstraDeleteAllSensors();
        } else {
            bench.radio.RadioDeleteSensor(kind == int(RadioKind::Astra) ? row + 1 : row);
        }
        bench.flags.OperationPending = 1;
        QPointer<RadioDialog> window = Make(bench, Delete);
        QCOMPARE(bench.Frames(1), std::vector<std::string>{frame.toStdString()});
        QVERIFY(window->Timer1->isActive());
        QCOMPARE(window->ProgressBar1->maximum(), 64);
        QVERIFY(bench.AckArrived());
        const std::string sensors =
            bench.Radio([](SimPanelRadioRole& r) { return Hex(r.sensors); });
        QCOMPARE(QString::fromStdString(sensors.substr(3 * (1 + 3 * 3), 26)), sensorsAfter);

        Ticks(window, 2);
        QCOMPARE(window->Label10->text(), QStringLiteral("2"));
        QVERIFY(window->isVisible());
        bench.ReadBack(RadioKind(kind));
        QCOMPARE(bench.flags.OperationPending, 0);
        window->Timer1Timer();
        QVERIFY(!window->isVisible());
        delete window.data();
    }

    // Each dialog counts to its limit and stops there, still open; past it binding ends as
    // "Завершить" ends it (the stop frame for the first kind, no operation left pending, the
    // configuration window's buttons back) and the second kind's network dialog gives
    // "Установить" back. The counting ones still close on the first tick after the read-back.
    void limits_data() { AddDialogRows(); }
    void limits() {
        QFETCH(int, dialog);
        Bench bench;
        // Binding and deleting are left unacknowledged (network frames get no answer anyway).
        if (dialog != RieltaNet && dialog != AstraNet) {
            bench.Radio([](SimPanelRadioRole& r) { r.PlanFaults({RadioAnswerFault::Silent}); });
        }
        QPointer<RadioDialog> window = Started(bench, dialog);
        const int limit = configurator::RadioDialogTicks(configurator::RadioDialogKind(dialog));
        QCOMPARE(window->ProgressBar1->maximum(), limit);
        QCOMPARE(bench.Frames(1).size(), std::size_t{1});

        Ticks(window, limit);
        QCOMPARE(window->Label10->text(), QString::number(limit));
        QCOMPARE(window->ProgressBar1->value(), limit);
        QVERIFY(window->Timer1->isActive());
        if (dialog == AstraNet) QVERIFY(window->Button4->isEnabled());
        bench.window.enabled.clear();
        window->Timer1Timer();
        QCOMPARE(window->Label10->text(), QString::number(limit));
        QVERIFY(window->isVisible());
        const bool binding = dialog == RieltaBind || dialog == AstraBind;
        QCOMPARE(bench.flags.OperationPending, binding ? 0 : 1);
        QCOMPARE(bench.window.IsEnabled(ConfigControl::ButtonRead), binding);
        QCOMPARE(bench.window.IsEnabled(ConfigControl::ButtonWrite), binding);
        QVERIFY(bench.Settled());
        std::vector<std::string> frames = bench.Frames(1);
        if (binding) {
            auto* bind = static_cast<TToConectRieltIzv*>(window.data());
            QVERIFY(!window->Timer1->isActive());
            QVERIFY(bind->Connect_1->isEnabled());
            QVERIFY(!bind->Label7->isVisibleTo(bind));
            QVERIFY(bind->Button4->isHidden());
            QCOMPARE(frames.size(), std::size_t(dialog == RieltaBind ? 2 : 1));
            if (dialog == RieltaBind) QCOMPARE(frames[1], std::string("FE 05 55 F0 00 04 06"));
            // A read after the time-out finds nothing to finish: no configuration write.
            bench.ReadBack(KindOf(dialog));
            QCOMPARE(bench.tables.configWrites, 0);
            QVERIFY(window->isVisible());
        } else {
            QVERIFY(window->Timer1->isActive());
            QCOMPARE(frames.size(), std::size_t{1});
            if (dialog == AstraNet) {
                auto* net = static_cast<TFormLitera_QnetAstra*>(window.data());
                QVERIFY(!net->Button4->isEnabled());
                QVERIFY(net->Button1->isEnabled());
            }
            bench.ReadBack(KindOf(dialog));
            QCOMPARE(bench.flags.OperationPending, 0);
            window->Timer1Timer();
            QVERIFY(!window->isVisible());
        }
        if (dialog != AstraBind) delete window.data();
        if (dialog == AstraBind) window->close();
    }

    // Ended by hand, a dialog leaves no pending operation: the read that a late acknowledgement
    // or the next "Считать" brings starts no configuration write. "Завершить" gives the
    // configuration window its buttons back, and the first kind's binding sends the stop frame.
    void endingByHand_data() {
        QTest::addColumn<int>("dialog");
        QTest::addColumn<int>("how");  // 0 "Завершить", 1 the window's close, 2 Esc
        QTest::addColumn<bool>("stopFrame");
        QTest::addColumn<bool>("staysOpen");
        QTest::newRow("binding, Завершить") << int(RieltaBind) << 0 << true << true;
        QTest::newRow("binding, closed") << int(RieltaBind) << 1 << false << false;
        QTest::newRow("binding, second kind, Завершить") << int(AstraBind) << 0 << false << true;
        QTest::newRow("binding, second kind, closed") << int(AstraBind) << 1 << false << false;
        QTest::newRow("delete, Завершить") << int(Delete) << 0 << false << false;
        QTest::newRow("delete, Esc") << int(Delete) << 2 << false << false;
        QTest::newRow("network, Завершить") << int(RieltaNet) << 0 << false << true;
        QTest::newRow("network, closed") << int(RieltaNet) << 1 << false << false;
        QTest::newRow("network, second kind, Завершить") << int(AstraNet) << 0 << false << true;
        QTest::newRow("network, second kind, Esc") << int(AstraNet) << 2 << false << false;
    }
    void endingByHand() {
        QFETCH(int, dialog);
        QFETCH(int, how);
        QFETCH(bool, stopFrame);
        QFETCH(bool, staysOpen);
        Bench bench;
        // The acknowledgement is lost (network frames get none anyway).
        if (dialog != RieltaNet && dialog != AstraNet) {
            bench.Radio([](SimPanelRadioRole& r) { r.PlanFaults({RadioAnswerFault::Silent}); });
        }
        QPointer<RadioDialog> window = Started(bench, dialog);
        QCOMPARE(bench.Frames(1).size(), std::size_t{1});
        Ticks(window, 4);
        QCOMPARE(bench.flags.OperationPending, 1);
        bench.window.enabled.clear();

        if (how == 0) {
            QTest::mouseClick(window->Button4, Qt::LeftButton);
        } else if (how == 1) {
            window->close();
        } else {
            QTest::keyClick(window, Qt::Key_Escape);
        }
        QCOMPARE(bench.flags.OperationPending, 0);
        QTRY_COMPARE(!window.isNull() && window->isVisible(), staysOpen);
        if (!window.isNull()) QVERIFY(!window->Timer1->isActive());
        QCOMPARE(bench.window.IsEnabled(ConfigControl::ButtonRead), how == 0);
        QCOMPARE(bench.window.IsEnabled(ConfigControl::ButtonWrite), how == 0);
        QVERIFY(bench.Settled());
        const std::vector<std::string> frames = bench.Frames(1);
        QCOMPARE(frames.size(), std::size_t(stopFrame ? 2 : 1));
        if (stopFrame) QCOMPARE(frames[1], std::string("FE 05 55 F0 00 04 06"));

        bench.ReadBack(KindOf(dialog));
        QCOMPARE(bench.tables.configWrites, 0);
        if (!window.isNull() && dialog != AstraBind) delete window.data();
        if (!window.isNull()) window->close();
    }

    // The timer itself drives the count, and the dialog closes on its own once the operation is
    // over.
    void timerDrivesTheDialog() {
        Bench bench;
        bench.setup.tickPeriod = 5ms;
        QPointer<RadioDialog> window = Started(bench, Delete);
        QTRY_COMPARE(window->Label10->text(), QStringLiteral("64"));
        QVERIFY(window->isVisible());
        bench.flags.OperationPending = 0;
        QTRY_VERIFY(!window->isVisible());
        delete window.data();
    }

    // The network frames as the dialogs' fields make them: read values shown as they are, a
    // period index above 5 selecting nothing and going back as read, a field without a number in
    // range named in the status while its byte carries the value read.
    void networkFrames_data() {
        QTest::addColumn<int>("dialog");
        QTest::addColumn<QString>("read");  // bytes 97..99
        QTest::addColumn<int>("edits");     // 0 none, 1 typed as below, 2 a field cleared
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("status");
        QTest::newRow("net 5, litera 2 new, 30 s, 5 missed")
            << int(RieltaNet) << "09 03 47" << 1 << "FE 06 55 EE 05 12 52 BD"
            << "";
        QTest::newRow("period index above 5 goes back as read")
            << int(RieltaNet) << "05 12 57" << 0 << "FE 06 55 EE 05 12 57 82"
            << "";
        QTest::newRow("network number cleared")
            << int(RieltaNet) << "09 03 47" << 2 << "FE 06 55 EE 09 03 47 8C"
            << "Ош. Преобр.1";
        QTest::newRow("network number out of range, as read")
            << int(RieltaNet) << "C8 03 24" << 0 << "FE 06 55 EE C8 03 24 F3"
            << "Ош. Преобр.1";
        QTest::newRow("litera 2, period 18")
            << int(AstraNet) << "00 02 12" << 0 << "FE 06 55 EE 02 12 00 A0"
            << "";
        QTest::newRow("litera typed 2, period typed 18")
            << int(AstraNet) << "00 03 40" << 1 << "FE 06 55 EE 02 12 00 A0"
            << "";
        QTest::newRow("period cleared")
            << int(AstraNet) << "00 02 40" << 2 << "FE 06 55 EE 02 40 00 46"
            << "Ош. Преобр.2";
    }
    void networkFrames() {
        QFETCH(int, dialog);
        QFETCH(QString, read);
        QFETCH(int, edits);
        QFETCH(QString, frame);
        QFETCH(QString, status);
        Bench bench;
        const std::vector<std::uint8_t> bytes = Bytes(read.toStdString());
        std::copy(bytes.begin(), bytes.end(), bench.radio.tables.RadioSensorList.begin() + 97);
        QPointer<RadioDialog> window = Make(bench, dialog);
        if (dialog == RieltaNet) {
            auto* net = static_cast<TFormLitera_Qnet*>(window.data());
            QCOMPARE(net->Edit1->text(), QString::number(bytes[0]));
            if ((bytes[2] & 0x0F) > 5) {
                QCOMPARE(net->ComboBox2->currentIndex(), -1);
                QCOMPARE(net->StaticText1->text(), QString());
            }
            if (edits == 1) {
                net->Edit1->clear();
                Type(net->Edit1, "5");
                net->Edit2->clear();
                Type(net->Edit2, "2");
                net->RieltaProtokolizvech->setChecked(true);
                net->ComboBox2->setCurrentIndex(2);
                QTest::mouseClick(net->UpDown3->Up, Qt::LeftButton);
                QCOMPARE(net->Edit3->text(), QStringLiteral("5"));
                QCOMPARE(net->StaticText1->text(), QStringLiteral("3 мин 0 сек"));
            } else if (edits == 2) {
                net->Edit1->clear();
            }
        } else {
            auto* net = static_cast<TFormLitera_QnetAstra*>(window.data());
            QCOMPARE(net->Edit2->text(), QString::number(bytes[1]));
            QCOMPARE(net->Edit1->text(), QString::number(bytes[2]));
            if (edits == 1) {
                QTest::mouseClick(net->UpDown2->Down, Qt::LeftButton);
                net->Edit1->clear();
                Type(net->Edit1, "18");
            } else if (edits == 2) {
                net->Edit1->clear();
            }
        }
        QTest::mouseClick(window->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        QCOMPARE(QString::fromStdString(bench.Frames(1).at(0)), frame);
        QCOMPARE(window->findChild<QLabel*>(dialog == RieltaNet ? "Label2" : "Label1")->text(),
                 status);
        QCOMPARE(bench.flags.OperationPending, 1);
        QVERIFY(window->Button4->isEnabled());
        delete window.data();
    }

    // The control period follows the session-period combo and the missed-session spinner.
    void controlPeriod_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("missed");
        QTest::addColumn<QString>("period");
        QTest::newRow(" 30 сек., 15") << 2 << 15 << "8 мин 0 сек";
        QTest::newRow(" 5 мин, 11") << 4 << 11 << "1 час 0 мин";
        QTest::newRow(" 15 сек., 5") << 1 << 5 << "1 мин 30 сек";
    }
    void controlPeriod() {
        QFETCH(int, item);
        QFETCH(int, missed);
        QFETCH(QString, period);
        Bench bench;
        bench.radio.tables.RadioSensorList[99] = 0x10;  // " 10 сек.", 1 missed
        QPointer<RadioDialog> window = Make(bench, RieltaNet);
        auto* net = static_cast<TFormLitera_Qnet*>(window.data());
        QCOMPARE(net->StaticText1->text(), QStringLiteral("20 сек"));
        net->ComboBox2->setCurrentIndex(item);
        for (int i = 1; i < missed; ++i) QTest::mouseClick(net->UpDown3->Up, Qt::LeftButton);
        QCOMPARE(net->UpDown3->Position(), missed);
        QCOMPARE(net->StaticText1->text(), period);
        delete window.data();
    }

    // The second kind's period edit: keys outside the range are refused with the warning; a
    // value below 18 becomes 18 when the edit is left; no number at all is named.
    void astraPeriodEdit_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("statusLeft");
        const QString outOfRange = Q(text::AstraPeriodOutOfRange);
        QTest::newRow("2, 4, 1") << "241"
                                 << "24" << outOfRange << "24" << outOfRange;
        QTest::newRow("2, 4, 0") << "240"
                                 << "240"
                                 << ""
                                 << "240"
                                 << "";
        QTest::newRow("5") << "5"
                           << "5"
                           << ""
                           << "18"
                           << "";
        QTest::newRow("letters") << "ab"
                                 << ""
                                 << ""
                                 << ""
                                 << "Ош. Преобр.";
    }
    void astraPeriodEdit() {
        QFETCH(QString, keys);
        QFETCH(QString, kept);
        QFETCH(QString, status);
        QFETCH(QString, left);
        QFETCH(QString, statusLeft);
        Bench bench;
        QPointer<RadioDialog> window = Make(bench, AstraNet);
        auto* net = static_cast<TFormLitera_QnetAstra*>(window.data());
        net->Edit1->clear();
        Type(net->Edit1, keys);
        QCOMPARE(net->Edit1->text(), kept);
        QCOMPARE(net->Label1->text(), status);
        Leave(net->Edit1);
        QCOMPARE(net->Edit1->text(), left);
        QCOMPARE(net->Label1->text(), statusLeft);
        delete window.data();
    }
};

}  // namespace kv::test

QTEST_MAIN(kv::test::RadioDialogsTest)
#include "radio_dialogs_test.moc"
