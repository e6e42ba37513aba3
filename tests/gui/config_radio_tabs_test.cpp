// The configuration window's radio tabs as widgets in a host tab widget, over the radio exchange
// with a simulated radio extension on a panel over real UDP on loopback (served on a thread of
// its own). The tables go through the real grids and back to the extension; mouse, combo and
// keys edit them as the user would; the menus, the state cycle, the progress after a
// second-kind write and the window's showing. Timers are never waited for: their ticks are
// called directly.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QtTest>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "configurator/config_radio_tabs.h"
#include "configurator/connect_sensor_dialog.h"
#include "configurator/delete_sensor_dialog.h"
#include "configurator/radio_net_dialog.h"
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

using configurator::ConfigControl;
using configurator::ConfigLabel;
using configurator::ConfigRadioTabs;
using configurator::RadioKind;

namespace {

constexpr const char* StateFrame = "FE 04 55 F4 00 E6";

// The tables the extension starts with, as its own bytes: slot 1 a key fob 0x3130 on channel 7
// in zone 5 with the case tamper and owner 12; slot 2 a 0x1141 on channel 3, partition 2 zone 9
// flags 0x48, owner 200; slot 3 empty with a zone entry left over (3, 4, 0x81). Bytes nobody
// shows carry values of their own, so a write that touched them would show.
struct Tables {
    ByteString sensors = ByteString(100, 0);
    ByteString zones = ByteString(97, 0);
    ByteString owners = ByteString(33, 0);

    Tables() {
        Put(sensors, 1, {0x30, 0x31, 7});
        Put(sensors, 4, {0x41, 0x11, 3});
        sensors[97] = 5;
        sensors[98] = 0x12;
        sensors[99] = 0x52;
        zones[0] = 0x5A;
        Put(zones, 1, {0, 5, 0x88});
        Put(zones, 4, {2, 9, 0x48});
        Put(zones, 7, {3, 4, 0x81});
        owners[0] = 0x33;
        owners[1] = 12;
        owners[2] = 200;
        owners[5] = 77;  // an empty slot's owner
        owners[32] = 99;
    }
    static void Put(ByteString& table, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t byte : bytes) table[at++] = byte;
    }
};

// The window around the tabs: the link on loopback with one panel registered and selected and
// its radio extension, a configuration session with a recording view, the window's extension
// boxes and the questions answered by the test.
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

        auto* layout = new QVBoxLayout(&window);
        PageControl1 = new QTabWidget(&window);
        layout->addWidget(PageControl1);
        CheckBRHSen = new QCheckBox(&window);
        CheckAstraEn = new QCheckBox(&window);
        for (auto& box : CheckAdrRielt) box = new QCheckBox(&window);
        configurator::ConfigRadioTabsSetup setup{
            .PageControl1 = PageControl1,
            .session = session,
            .view = view,
            .context = context,
            .CheckBRHSen = CheckBRHSen,
            .CheckAdrRielt = CheckAdrRielt,
            .CheckAstraEn = CheckAstraEn,
            .progressMax = [this] { return progressMax; },
            .ask =
                [this](const QString& caption, const QString& text) {
                    asked << caption + QLatin1Char('|') + text;
                    if (whileAsking) whileAsking();
                    return answer;
                },
            .inform = [this](const QString& caption,
                             const QString& text) { told << caption + QLatin1Char('|') + text; },
        };
        tabs.emplace(std::move(setup));
        session.SetRadio(&*tabs);
        window.resize(900, 1000);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) qFatal("window not exposed");
    }
    ~Bench() {
        tabs.reset();
        runner.reset();
        link.Stop();
    }

    template <class Use>
    decltype(auto) Radio(Use&& use) {
        return runner->With([&](SimPanel&) { return use(*role); });
    }
    void Load(const Tables& tables) {
        Radio([&](SimPanelRadioRole& r) {
            r.sensors = tables.sensors;
            r.zones = tables.zones;
            r.owners = tables.owners;
        });
    }
    // Everything the server sent before this has been served.
    bool Settled() {
        return runner->With([&](SimPanel& p) { return p.SendKeepAlive(++keepAliveSeq).Ok(); });
    }
    std::vector<std::string> Frames() {
        std::vector<std::string> frames;
        if (!Settled()) return {"not settled"};
        for (const RadioRequest& request : Radio([](SimPanelRadioRole& r) { return r.Requests(); }))
            frames.push_back(Hex(request.bytes));
        return frames;
    }
    void Forget() {
        Radio([](SimPanelRadioRole& r) { r.ClearRequests(); });
    }
    // The extension in use, its tab shown, and the tables read into its grid.
    void Use(RadioKind kind) {
        const bool rielta = kind == RadioKind::Rielta;
        (rielta ? CheckBRHSen : CheckAstraEn)->setChecked(true);
        rielta ? tabs->CheckBRH() : tabs->CheckAstra();
        session.radioFlags.RieltaMode = rielta ? 1 : 0;
        session.radioFlags.AstraMode = rielta ? 0 : 1;
        PageControl1->setCurrentWidget(rielta ? tabs->TabSheet5 : tabs->TabSheet7);
        rielta ? tabs->RieltaReadSettings() : tabs->AstraReadSettings();
        if (view.Caption(ConfigLabel::LabelBagRielta) != "Чтение OK.") qWarning("read failed");
    }
    QTableWidget* Grid(RadioKind kind) {
        return kind == RadioKind::Rielta ? tabs->StringGrid_TypeRielta : tabs->StringGrid_Astra;
    }
    QString Cell(RadioKind kind, int column, int row) {
        QTableWidgetItem* item = Grid(kind)->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    // A press on the cell a few pixels in from its left edge, clear of the "В/С" overlay.
    void Click(RadioKind kind, int column, int row, Qt::MouseButton button = Qt::LeftButton) {
        QTableWidget* grid = Grid(kind);
        const QRect rect = grid->visualRect(grid->model()->index(row, column));
        QTest::mouseClick(grid->viewport(), button, {}, QPoint(rect.left() + 4, rect.center().y()));
    }

    RecordingNotifier notifier;
    Timing timing;
    PanelLink link;
    std::optional<SimPanel> panel;
    std::optional<SimPanelRadioRole> role;
    std::optional<SimPanelRunner> runner;
    RecordingReporter reporter;
    service::ServiceContext context{link, timing, reporter};
    RecordingConfigView view;
    configurator::ConfigImage image{};
    configurator::ConfigSession session{image, view, configurator::SendToSelectedSlot(link),
                                        link.service};
    QWidget window;
    QTabWidget* PageControl1 = nullptr;
    QCheckBox* CheckBRHSen = nullptr;
    QCheckBox* CheckAstraEn = nullptr;
    std::array<QCheckBox*, 3> CheckAdrRielt{};
    int progressMax = 100;
    bool answer = true;
    // Runs while a question is open, as the window's events do.
    std::function<void()> whileAsking;
    QStringList asked;
    QStringList told;
    std::optional<ConfigRadioTabs> tabs;
    std::uint8_t keepAliveSeq = 0;
};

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

QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

}  // namespace

class ConfigRadioTabsTest : public QObject {
    Q_OBJECT

private slots:
    // The first kind's tables read into the grid, edited by mouse, combo and keys, and written
    // back: the extension holds exactly the edits, and an empty slot's left-over entry is
    // cleared.
    void rieltaRoundTripThroughTheGrid() {
        Bench bench;
        const Tables tables;
        bench.Load(tables);
        bench.Use(RadioKind::Rielta);
        const RadioKind k = RadioKind::Rielta;
        const QStringList row1{"49", "48", "7", "КТС-РК", "Выкл.", "5", "  +", "H", "H", "H", "A"};
        const QStringList row2{"17", "65", "3", "ПД-РК", "2", "9", "", "A", "H", "H", "A"};
        for (int column = 1; column <= 11; ++column) {
            QCOMPARE(bench.Cell(k, column, 1), row1[column - 1]);
            QCOMPARE(bench.Cell(k, column, 2), row2[column - 1]);
            QCOMPARE(bench.Cell(k, column, 3), QString());
        }
        QCOMPARE(bench.tabs->N_Net_BRHS->text(), QStringLiteral("5"));
        QCOMPARE(bench.tabs->N_Litera->text(), QStringLiteral("2"));
        QCOMPARE(bench.tabs->RieltProtIzv->text(), Q("Протокол Изв.- Нов.(AXSEM)."));
        // Only the key fob's row carries the owner edit and the "В/С" mark.
        QLineEdit* owner1 = bench.tabs->OwnerEdit(k, 1);
        QVERIFY(owner1 && owner1->isVisible());
        QCOMPARE(owner1->text(), QStringLiteral("12"));
        QVERIFY(bench.tabs->ArmOverlay(k, 1)->isVisible());
        QVERIFY(!bench.tabs->OwnerEdit(k, 2)->isVisible());
        QVERIFY(!bench.tabs->ArmOverlay(k, 2)->isVisible());

        bench.Click(k, 7, 2);
        QCOMPARE(bench.Cell(k, 7, 2), QStringLiteral("  +"));
        bench.Click(k, 6, 2);
        QComboBox* combo = bench.tabs->ComboBox2;
        QVERIFY(combo->isVisible());
        QCOMPARE(combo->count(), 33);
        QCOMPARE(combo->currentText(), QStringLiteral("9"));
        for (int i = 0; i < 3; ++i) QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentText(), QStringLiteral("12"));
        Leave(combo);
        QVERIFY(!combo->isVisible());
        QCOMPARE(bench.Cell(k, 6, 2), QStringLiteral("12"));
        // A press on the same cell again lays the combo over it again.
        bench.Click(k, 6, 2);
        QVERIFY(combo->isVisible());
        QCOMPARE(combo->currentText(), QStringLiteral("12"));
        Leave(combo);

        owner1->selectAll();
        Type(owner1, QStringLiteral("3x45"));
        QCOMPARE(owner1->text(), QStringLiteral("34"));

        bench.Forget();
        bench.tabs->RieltaWriteSettings();
        QCOMPARE(bench.view.Caption(ConfigLabel::LabelBagRielta), std::string("Запись - OK."));
        Tables expected;
        Tables::Put(expected.zones, 4, {2, 12, 0xC8});
        Tables::Put(expected.zones, 7, {0, 0, 0x01});
        expected.owners[1] = 34;
        QCOMPARE(bench.Radio([](SimPanelRadioRole& r) { return Hex(r.zones); }),
                 Hex(expected.zones));
        QCOMPARE(bench.Radio([](SimPanelRadioRole& r) { return Hex(r.owners); }),
                 Hex(expected.owners));
        QCOMPARE(bench.Radio([](SimPanelRadioRole& r) { return Hex(r.sensors); }),
                 Hex(tables.sensors));
    }

    // A paste into an owner edit is held to the key rule: digits only, two at most, in place of
    // the selection; with no digit in it the edit keeps its text.
    void ownerEditPaste_data() {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("text");
        QTest::newRow("digits around a letter") << "7a95"
                                                << "79";
        QTest::newRow("negative number") << "-5"
                                         << "5";
        QTest::newRow("no digit") << "ab"
                                  << "12";
    }
    void ownerEditPaste() {
        QFETCH(QString, clipboard);
        QFETCH(QString, text);
        Bench bench;
        bench.Load(Tables());
        bench.Use(RadioKind::Rielta);
        QLineEdit* owner = bench.tabs->OwnerEdit(RadioKind::Rielta, 1);
        QVERIFY(owner && owner->isVisible());
        QApplication::clipboard()->setText(clipboard);
        owner->setFocus();
        owner->selectAll();
        QTest::keySequence(owner, QKeySequence::Paste);
        QCOMPARE(owner->text(), text);
    }

    // The second kind's grid written back unedited changes nothing but the empty slot's
    // partition and zone; its case-tamper bit stays. Slot 32 has no owner edit and keeps its
    // owner as read.
    void astraUneditedRoundTripKeepsTheEmptySlotsTamper() {
        Bench bench;
        const Tables tables;
        bench.Load(tables);
        bench.Use(RadioKind::Astra);
        QCOMPARE(bench.Cell(RadioKind::Astra, 6, 3), QStringLiteral("   "));
        QVERIFY(bench.tabs->OwnerEdit(RadioKind::Astra, 32) == nullptr);
        bench.tabs->AstraWriteSettings();
        Tables expected;
        Tables::Put(expected.zones, 7, {0, 0, 0x81});
        QCOMPARE(bench.Radio([](SimPanelRadioRole& r) { return Hex(r.zones); }),
                 Hex(expected.zones));
        QCOMPARE(bench.Radio([](SimPanelRadioRole& r) { return Hex(r.owners); }),
                 Hex(tables.owners));
        QVERIFY(bench.tabs->Timer2->isActive());
    }

    // A press on a data cell: the right button opens the sensors' menu left of the partition
    // column only; the others toggle the case-tamper mark of a non-empty slot only.
    void mousePresses_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("menu");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const int r = int(RadioKind::Rielta), a = int(RadioKind::Astra);
        const int right = Qt::RightButton, left = Qt::LeftButton, middle = Qt::MiddleButton;
        QTest::newRow("right, channel") << r << right << 3 << 1 << true << "7"
                                        << "7";
        QTest::newRow("right, zone") << r << right << 6 << 1 << false << "5"
                                     << "5";
        QTest::newRow("right, partition") << r << right << 5 << 2 << false << "2"
                                          << "2";
        QTest::newRow("right, 2nd kind name")
            << a << right << 3 << 2 << true << Q("СЗО") << Q("СЗО");
        QTest::newRow("right, 2nd kind partition") << a << right << 4 << 2 << false << "2"
                                                   << "2";
        QTest::newRow("left clears the mark") << r << left << 7 << 1 << false << "  +"
                                              << "";
        QTest::newRow("middle sets the mark") << r << middle << 7 << 2 << false << ""
                                              << "  +";
        QTest::newRow("left, empty slot") << r << left << 7 << 3 << false << ""
                                          << "";
        QTest::newRow("left, 2nd kind") << a << left << 6 << 2 << false << ""
                                        << "  +";
        QTest::newRow("left, 2nd kind empty") << a << left << 6 << 3 << false << "   "
                                              << "   ";
    }
    void mousePresses() {
        QFETCH(int, kind);
        QFETCH(int, button);
        QFETCH(int, column);
        QFETCH(int, row);
        QFETCH(bool, menu);
        QFETCH(QString, before);
        QFETCH(QString, after);
        Bench bench;
        bench.Load(Tables());
        bench.Use(RadioKind(kind));
        QCOMPARE(bench.Cell(RadioKind(kind), column, row), before);
        bench.Click(RadioKind(kind), column, row, Qt::MouseButton(button));
        QCOMPARE(bench.tabs->PopupMenuDelRieltIzv->isVisible(), menu);
        QCOMPARE(bench.Cell(RadioKind(kind), column, row), after);
        bench.tabs->PopupMenuDelRieltIzv->hide();
    }

    // "Удалить этот извещ." on row 5 asks first; Yes sends the row's index as each kind counts
    // it and shows the delete dialog; No sends nothing; a row without a sensor is refused.
    void deleteOneSensor_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("frame");
        const QString question5 =
            Q("\"Конфигуратор прибора\".|Извещатель: \"ПД-РК\"; N-канала: "
              "\"9\"- Будет Удален! Исполнить?");
        const QString astra5 =
            Q("\"Конфигуратор прибора\".|Извещатель: \"СЗО\"; N-канала: "
              "\"9\"- Будет Удален! Исполнить?");
        const int r = int(RadioKind::Rielta), a = int(RadioKind::Astra);
        QTest::newRow("first kind, yes") << r << 5 << true << question5 << "FE 04 55 F0 04 BC";
        QTest::newRow("second kind, yes") << a << 5 << true << astra5 << "FE 04 55 F0 05 E2";
        QTest::newRow("first kind, no") << r << 5 << false << question5 << "";
        QTest::newRow("empty row") << r << 3 << true << ""
                                   << "";
    }
    void deleteOneSensor() {
        QFETCH(int, kind);
        QFETCH(int, row);
        QFETCH(bool, answer);
        QFETCH(QString, question);
        QFETCH(QString, frame);
        Bench bench;
        Tables tables;
        Tables::Put(tables.sensors, 13, {0x41, 0x11, 9});
        bench.Load(tables);
        bench.Use(RadioKind(kind));
        bench.answer = answer;
        bench.Click(RadioKind(kind), 1, row);
        bench.Forget();
        bench.tabs->MenuItem1->trigger();
        QCOMPARE(bench.asked, question.isEmpty() ? QStringList() : QStringList{question});
        QCOMPARE(bench.told, question.isEmpty()
                                 ? QStringList{Q("Удаление извещателя.|Неизвестный извещатель "
                                                 "или N-канала!")}
                                 : QStringList());
        const std::vector<std::string> sent = bench.Frames();
        QCOMPARE(sent, frame.isEmpty() ? std::vector<std::string>()
                                       : std::vector<std::string>{frame.toStdString()});
        QCOMPARE(int(bench.session.radioFlags.OperationPending), frame.isEmpty() ? 0 : 1);
        QCOMPARE(bench.tabs->FormDelIzv->isVisible(), !frame.isEmpty());
    }

    // A read that empties the grid while the question is open leaves nothing to delete: the
    // sensor asked about is gone from the row, so Yes sends nothing.
    void deleteOfARowThatChangedUnderTheQuestion() {
        for (const RadioKind kind : {RadioKind::Rielta, RadioKind::Astra}) {
            Bench bench;
            Tables tables;
            Tables::Put(tables.sensors, 13, {0x41, 0x11, 9});
            bench.Load(tables);
            bench.Use(kind);
            bench.Click(kind, 1, 5);
            bench.Forget();
            bench.whileAsking = [&] { bench.tabs->ClearSensorGrid(kind); };
            bench.tabs->MenuItem1->trigger();
            QCOMPARE(bench.asked.size(), 1);
            QVERIFY(bench.Frames().empty());
            QCOMPARE(int(bench.session.radioFlags.OperationPending), 0);
            QVERIFY(!bench.tabs->FormDelIzv->isVisible());
        }
    }

    // "Удалить все извещатели" asks first; Yes sends the delete-all frame and shows the delete
    // dialog with the operation pending, No sends nothing.
    void deleteAllSensors_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void deleteAllSensors() {
        QFETCH(bool, answer);
        Bench bench;
        bench.Load(Tables());
        bench.Use(RadioKind::Astra);
        bench.answer = answer;
        bench.Forget();
        bench.tabs->N6Click();
        QCOMPARE(bench.asked, QStringList{Q("\"Конфигуратор прибора\".|Все извещатели будут "
                                            "Удалены! Исполнить?")});
        QCOMPARE(bench.Frames(), answer ? std::vector<std::string>{"FE 05 55 F0 9A FF 76"}
                                        : std::vector<std::string>());
        QCOMPARE(int(bench.session.radioFlags.OperationPending), answer ? 1 : 0);
        QCOMPARE(bench.tabs->FormDelIzv->isVisible(), answer);
    }

    // Both cycle boxes checked: each tick of Timer3 sends two state requests, and the state of
    // the last answer is shown. Unchecking a box, "Чт.Сост." and a page change each stop it.
    void stateCycle_data() {
        QTest::addColumn<int>("stop");
        QTest::addColumn<int>("framesOfStop");
        QTest::newRow("box unchecked") << 0 << 0;
        QTest::newRow("Чт.Сост.") << 1 << 1;
        QTest::newRow("second kind's Чт.Сост.") << 2 << 1;
        QTest::newRow("page change") << 3 << 0;
    }
    void stateCycle() {
        QFETCH(int, stop);
        QFETCH(int, framesOfStop);
        Bench bench;
        Tables tables;
        bench.Load(tables);
        bench.Radio([](SimPanelRadioRole& r) { Tables::Put(r.states, 3, {7, 0x40, 61}); });
        bench.Use(RadioKind::Rielta);
        bench.tabs->CheckBox4->setChecked(true);
        bench.tabs->CheckBox5->setChecked(true);
        QVERIFY(bench.tabs->Timer3->isActive());
        QCOMPARE(bench.tabs->Timer3->interval(), 10000);
        bench.Forget();
        bench.tabs->Timer3Timer();
        QCOMPARE(bench.Frames(), (std::vector<std::string>{StateFrame, StateFrame}));
        QVERIFY(QTest::qWaitFor([&] { return bench.link.service.RadioStateArrived.load() != 0; }));
        bench.session.Timer1Timer();
        QCOMPARE(bench.tabs->Label47->text(), QStringLiteral("OK"));
        const QStringList slot2{"A", "H", "H", "H", "61", "7"};
        for (int column = 8; column <= 13; ++column) {
            QCOMPARE(bench.Cell(RadioKind::Rielta, column, 2), slot2[column - 8]);
        }

        // A state answer is no acknowledgement: nothing is pending and no read starts.
        QCOMPARE(int(bench.session.radioFlags.OperationPending), 0);
        QVERIFY(!bench.view.enabled.contains(ConfigControl::ButtonRead));

        bench.Forget();
        switch (stop) {
            case 0:
                bench.tabs->CheckBox5->click();
                break;
            case 1:
                bench.tabs->SpeedButton2->click();
                QCOMPARE(bench.tabs->Label47->text(), QString());
                QVERIFY(!bench.tabs->CheckBox5->isChecked());
                break;
            case 2:
                bench.tabs->SpeedButton1->click();
                QVERIFY(!bench.tabs->CheckBox4->isChecked());
                break;
            case 3:
                bench.tabs->PageControl1Change();
                QVERIFY(!bench.tabs->CheckBox4->isChecked());
                QVERIFY(!bench.tabs->CheckBox5->isChecked());
                break;
        }
        QVERIFY(!bench.tabs->Timer3->isActive());
        QCOMPARE(bench.Frames().size(), std::size_t(framesOfStop));
    }

    // Either "Чт.Сост." stops the state cycle, whichever box runs it, and sends one request.
    void readStateStopsEitherCycle_data() {
        QTest::addColumn<bool>("rieltaButton");
        QTest::addColumn<bool>("rieltaBox");
        QTest::newRow("first kind's button, second kind's cycle") << true << false;
        QTest::newRow("second kind's button, first kind's cycle") << false << true;
    }
    void readStateStopsEitherCycle() {
        QFETCH(bool, rieltaButton);
        QFETCH(bool, rieltaBox);
        Bench bench;
        (rieltaBox ? bench.tabs->CheckBox5 : bench.tabs->CheckBox4)->setChecked(true);
        QVERIFY(bench.tabs->Timer3->isActive());
        bench.Forget();
        (rieltaButton ? bench.tabs->SpeedButton2 : bench.tabs->SpeedButton1)->click();
        QVERIFY(!bench.tabs->Timer3->isActive());
        QCOMPARE(bench.Frames(), std::vector<std::string>{StateFrame});
    }

    // A state answer is shown in the grid of the extension in use and its status label, the
    // other grid's label left alone.
    void stateShownInTheGridInUse_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("first kind") << int(RadioKind::Rielta);
        QTest::newRow("second kind") << int(RadioKind::Astra);
    }
    void stateShownInTheGridInUse() {
        QFETCH(int, kind);
        const RadioKind k = RadioKind(kind);
        const bool rielta = k == RadioKind::Rielta;
        Bench bench;
        bench.Load(Tables());
        bench.Radio([](SimPanelRadioRole& r) { Tables::Put(r.states, 3, {7, 0x40, 61}); });
        bench.Use(k);
        (rielta ? bench.tabs->SpeedButton2 : bench.tabs->SpeedButton1)->click();
        QVERIFY(QTest::qWaitFor([&] { return bench.link.service.RadioStateArrived.load() != 0; }));
        bench.session.Timer1Timer();
        QCOMPARE((rielta ? bench.tabs->Label47 : bench.tabs->Label53)->text(),
                 QStringLiteral("OK"));
        QCOMPARE((rielta ? bench.tabs->Label53 : bench.tabs->Label47)->text(), QString());
        // Flag columns, level, count of slot 2.
        const int first = rielta ? 8 : 7;
        const QStringList slot2{"A", "H", "H", "H", rielta ? "61" : "-61 dbm", "7"};
        for (int i = 0; i < slot2.size(); ++i) QCOMPARE(bench.Cell(k, first + i, 2), slot2[i]);
    }

    // Choosing a zone in the combo warns when another row has it and when a zone 1..4 has no
    // partition of that number; neither stops the choice, which the cell takes on leaving.
    void zoneChoiceWarnings_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("told");
        const QString taken = Q("Предупреждение.|Такая зона уже есть!");
        const QString wired = Q("Предупреждение.|Извещатель может быть проводным!");
        QTest::newRow("zone 5, taken by row 1") << 4 << QStringList{taken};
        QTest::newRow("zone 1, no partition 1") << 0 << QStringList{wired};
        QTest::newRow("zone 2, partition 2 exists") << 1 << QStringList();
        QTest::newRow("zone 12, free") << 11 << QStringList();
    }
    void zoneChoiceWarnings() {
        QFETCH(int, index);
        QFETCH(QStringList, told);
        Bench bench;
        bench.Load(Tables());
        bench.Use(RadioKind::Rielta);
        bench.Click(RadioKind::Rielta, 6, 2);
        QComboBox* combo = bench.tabs->ComboBox2;
        QVERIFY(combo->isVisible());
        combo->setCurrentIndex(index);
        emit combo->activated(index);
        QCOMPARE(bench.told, told);
        Leave(combo);
        QCOMPARE(bench.Cell(RadioKind::Rielta, 6, 2), QString::number(index + 1));
    }

    // A press on another cell takes the focus from the combo: the cell the combo lay over shows
    // the choice, the pressed one keeps its text.
    void comboLeftByAPressElsewhere_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("zone");     // its column
        QTest::addColumn<int>("channel");  // its column
        QTest::newRow("first kind") << int(RadioKind::Rielta) << 6 << 3;
        QTest::newRow("second kind") << int(RadioKind::Astra) << 5 << 2;
    }
    void comboLeftByAPressElsewhere() {
        QFETCH(int, kind);
        QFETCH(int, zone);
        QFETCH(int, channel);
        const RadioKind k = RadioKind(kind);
        Bench bench;
        bench.Load(Tables());
        bench.Use(k);
        bench.Click(k, zone, 2);
        QComboBox* combo = k == RadioKind::Rielta ? bench.tabs->ComboBox2 : bench.tabs->ComboBox1;
        QVERIFY(combo->isVisible());
        combo->setCurrentIndex(11);
        bench.Click(k, channel, 1);
        QVERIFY(!combo->isVisible());
        QCOMPARE(bench.Cell(k, zone, 2), QStringLiteral("12"));
        QCOMPARE(bench.Cell(k, channel, 1), QStringLiteral("7"));
        QCOMPARE(bench.Cell(k, zone, 1), QStringLiteral("5"));
    }

    // Each grid fills its own combo for the column it lies in: the first grid's partition
    // column does not leave its items in the second grid's zone column of the same number.
    void combosBelongToTheirGrid() {
        Bench bench;
        bench.Load(Tables());
        bench.Use(RadioKind::Rielta);
        bench.Click(RadioKind::Rielta, 5, 2);
        QCOMPARE(bench.tabs->ComboBox2->count(), 5);
        QCOMPARE(bench.tabs->ComboBox2->itemText(4), Q("Выкл."));
        QCOMPARE(bench.tabs->ComboBox2->currentText(), QStringLiteral("2"));
        Leave(bench.tabs->ComboBox2);
        bench.Use(RadioKind::Astra);
        bench.Click(RadioKind::Astra, 5, 2);
        QComboBox* combo = bench.tabs->ComboBox1;
        QVERIFY(combo->isVisible());
        QCOMPARE(combo->count(), 33);
        QCOMPARE(combo->itemText(32), QStringLiteral("Clr."));
        QCOMPARE(combo->currentText(), QStringLiteral("9"));
    }

    // The extension boxes: one on turns the other off, each click clears its own mode, and the
    // binding dialog of the kind turned off goes; the second kind's is made once and goes when
    // closed.
    void extensionBoxesExcludeEachOther() {
        Bench bench;
        bench.session.radioFlags.AstraMode = 1;
        bench.CheckAstraEn->setChecked(true);
        QCOMPARE(int(bench.session.radioFlags.AstraMode), 0);
        bench.session.radioFlags.AstraMode = 1;
        bench.tabs->N4->trigger();
        QPointer<configurator::TToConectAstraIzv> astraBind = bench.tabs->ToConectAstraIzv;
        QVERIFY(astraBind && astraBind->isVisible());
        bench.tabs->N4->trigger();
        QCOMPARE(bench.tabs->ToConectAstraIzv.data(), astraBind.data());

        bench.CheckBRHSen->setChecked(true);
        QVERIFY(!bench.CheckAstraEn->isChecked());
        QCOMPARE(int(bench.session.radioFlags.AstraMode), 0);
        QTRY_VERIFY(astraBind.isNull());
        for (QCheckBox* box : bench.CheckAdrRielt) QVERIFY(box->isEnabled());
        QCOMPARE(bench.CheckBRHSen->parentWidget(), bench.tabs->TabSheet5);

        bench.session.radioFlags.RieltaMode = 1;
        bench.tabs->CheckBRH();
        QVERIFY(bench.tabs->PageControl2->isVisibleTo(bench.tabs->TabSheet5));
        bench.tabs->N4->trigger();
        QVERIFY(bench.tabs->ToConectRieltIzv->isVisible());
        bench.CheckAstraEn->setChecked(true);
        QVERIFY(!bench.CheckBRHSen->isChecked());
        QCOMPARE(int(bench.session.radioFlags.RieltaMode), 0);
        QVERIFY(!bench.tabs->ToConectRieltIzv->isVisible());
        // The first kind's tab shrinks to its box once that is off.
        QVERIFY(!bench.tabs->PageControl2->isVisibleTo(bench.tabs->TabSheet5));
        for (QCheckBox* box : bench.CheckAdrRielt) QVERIFY(!box->isEnabled());
    }

    // A right press on a network field opens the network menu; "Параметры сети" opens the
    // network dialog of the extension in use, showing what was read. Other presses open nothing.
    void networkMenu_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("menu");
        const int r = int(RadioKind::Rielta), a = int(RadioKind::Astra);
        QTest::newRow("network number") << r << "N_Net_BRHS" << int(Qt::RightButton) << true;
        QTest::newRow("litera") << r << "N_Litera" << int(Qt::RightButton) << true;
        QTest::newRow("left button") << r << "N_Net_BRHS" << int(Qt::LeftButton) << false;
        QTest::newRow("owner edit") << r << "OwnerEdit_1" << int(Qt::RightButton) << false;
        QTest::newRow("2nd kind litera") << a << "Litera_Astra" << int(Qt::RightButton) << true;
        QTest::newRow("2nd kind period") << a << "Par_Sviaz_Astra" << int(Qt::RightButton) << true;
    }
    void networkMenu() {
        QFETCH(int, kind);
        QFETCH(QString, field);
        QFETCH(int, button);
        QFETCH(bool, menu);
        Bench bench;
        bench.Load(Tables());
        bench.Use(RadioKind(kind));
        auto* widget = bench.window.findChild<QWidget*>(field);
        QVERIFY(widget && widget->isVisible());
        QTest::mouseClick(widget, Qt::MouseButton(button), {}, QPoint(2, 2));
        QCOMPARE(bench.tabs->PopupMenuNet->isVisible(), menu);
        if (!menu) return;
        bench.tabs->PopupMenuNet->hide();
        bench.tabs->N5->trigger();
        if (kind == int(RadioKind::Rielta)) {
            QVERIFY(bench.tabs->FormLitera_Qnet->isVisible());
            QVERIFY(!bench.tabs->FormLitera_QnetAstra->isVisible());
            QCOMPARE(bench.tabs->FormLitera_Qnet->Edit1->text(), QStringLiteral("5"));
        } else {
            QVERIFY(bench.tabs->FormLitera_QnetAstra->isVisible());
            QVERIFY(!bench.tabs->FormLitera_Qnet->isVisible());
            QCOMPARE(bench.tabs->FormLitera_QnetAstra->Edit1->text(), QStringLiteral("82"));
        }
    }

    // Timer2 fills ProgressBar1 in sixths of its maximum, the last step clamped to the bar, and
    // ends with the status and the transfer buttons on the tick after the bar is full; a maximum
    // that six steps reach exactly ends a tick sooner.
    void timer2FillsTheBarThenReports_data() {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QList<int>>("tags");
        QTest::newRow("256") << 256 << QList<int>{42, 84, 126, 168, 210, 252, 294};
        QTest::newRow("252, six whole steps") << 252 << QList<int>{42, 84, 126, 168, 210, 252};
    }
    void timer2FillsTheBarThenReports() {
        QFETCH(int, maximum);
        QFETCH(QList<int>, tags);
        Bench bench;
        bench.progressMax = maximum;
        bench.view.SetEnabled(ConfigControl::ButtonRead, false);
        bench.view.SetEnabled(ConfigControl::ButtonWrite, false);
        bench.tabs->StartTimer2();
        QVERIFY(bench.tabs->Timer2->isActive());
        QCOMPARE(bench.tabs->Timer2->interval(), 1000);
        for (const int tag : tags) {
            bench.tabs->Timer2Timer();
            QCOMPARE(bench.tabs->Timer2->property("Tag").toInt(), tag);
            QCOMPARE(bench.view.progress, std::min(tag, maximum));
            QVERIFY(bench.tabs->Timer2->isActive());
            QCOMPARE(bench.view.Caption(ConfigLabel::LabelBagRielta), std::string());
        }
        bench.tabs->Timer2Timer();
        QVERIFY(!bench.tabs->Timer2->isActive());
        QCOMPARE(bench.view.Caption(ConfigLabel::LabelBagRielta), std::string("Запись - OK."));
        QVERIFY(bench.view.IsEnabled(ConfigControl::ButtonRead));
        QVERIFY(bench.view.IsEnabled(ConfigControl::ButtonWrite));
    }

    // The window's showing clears both modes and stops the state cycle; the grids keep their
    // headings.
    void formShowClearsModesAndStopsTheCycle() {
        Bench bench;
        bench.session.radioFlags.RieltaMode = 1;
        bench.session.radioFlags.AstraMode = 1;
        bench.tabs->CheckBox5->setChecked(true);
        bench.tabs->CheckBox4->setChecked(true);
        bench.tabs->FormShow();
        QCOMPARE(int(bench.session.radioFlags.RieltaMode), 0);
        QCOMPARE(int(bench.session.radioFlags.AstraMode), 0);
        QVERIFY(!bench.tabs->Timer3->isActive());
        QVERIFY(!bench.tabs->CheckBox5->isChecked());
        QVERIFY(!bench.tabs->CheckBox4->isChecked());
        QCOMPARE(bench.Cell(RadioKind::Rielta, 4, 0), Q("Имя"));
        QCOMPARE(bench.Cell(RadioKind::Astra, 11, 0), Q("Pсиг(RSSI)"));
        QCOMPARE(bench.Cell(RadioKind::Astra, 0, 32), QStringLiteral("32"));
    }
};

}  // namespace kv::test

QTEST_MAIN(kv::test::ConfigRadioTabsTest)
#include "config_radio_tabs_test.moc"
