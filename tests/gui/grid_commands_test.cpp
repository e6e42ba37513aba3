// The device grid's menus in the running window, with panels simulated over UDP and the station
// on the partner link of the built-in pair: unregistering, allowing a substitution, switching a
// device off and on for non-payment, the GSM requests, remote service and boot load, the traffic
// filter, the sort menu of the header, and the table buttons. A command acts only on the device
// the row showed when it was chosen, however the table changed meanwhile.

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QtTest/QtTest>
#include <functional>
#include <vector>

#include "tests/gui/grid_window_support.h"
#include "tests/support/sim_station.h"

namespace kv::test {

using console::TForm1;
namespace format = station_format;
using Opening = TForm1::RemoteServiceOpening;

namespace {

// The deferred save's timer, four ticks: the change is seen, then the file is written on the
// third tick after it.
void DeferredSave(TForm1& form) {
    for (int tick = 0; tick < 4; ++tick) form.TimerWriteFileTimer();
}

std::uint8_t GsmSeq(PanelLink& link) {
    TableAccess table = link.table.Access();
    return link.gsm.GsmSeqCounter();
}

DeviceRecord Record(PanelLink& link, std::size_t slot) {
    TableAccess table = link.table.Access();
    return table.Contains(slot) ? table[slot] : DeviceRecord{};
}

// The rows whose slot column shows `slot`.
int RowsShowingSlot(const TForm1& form, int slot) {
    int rows = 0;
    for (int row = 0; row < form.StringGridIpAdr->rowCount(); ++row) {
        rows += Cell(form, row, 3) == QString::number(slot);
    }
    return rows;
}

bool RowEmpty(const TForm1& form, int row) {
    for (int column = 0; column < form.StringGridIpAdr->columnCount(); ++column) {
        if (!Cell(form, row, column).isEmpty()) return false;
    }
    return true;
}

bool Logged(const TForm1& form, const QString& tail) {
    for (const QString& line : Lines(form.Memo1)) {
        if (line.endsWith(tail)) return true;
    }
    return false;
}

void Select(TForm1& form, const QString& number) {
    const int row = RowOf(form, number);
    QVERIFY2(row >= 0, qPrintable(number));
    form.StringGridIpAdr->setCurrentCell(row, 1);
}

const QString UnregisterText =
    QStringLiteral("Внимание - Зарегистрированный прибор будет удален! Исполнить?");
const QString UnregisterCaption = QStringLiteral("Приложение- <Сервер - \"Кворвейн\".>");
const QString ServiceText = QStringLiteral(
    "На время обслуживания (ОБНОВЛЕНИЕ ПРОШИВКИ) - возможен сбой в доставке извещений! Исполнить?");
const QString ServiceCaption =
    QStringLiteral("Внимание-возможен пропуск извещений при обновлении прошивки!");
const QString ServiceRefused = QStringLiteral("\"Удаленное обслуживание\" - уже открыто.");
const QString PayOffText = QStringLiteral("Внимание - Этот прибор не будет охраняться! Исполнить?");

// A window on a folder without the Internet check, whose first verdict would take the place of
// an idle answer on the station link.
struct Window {
    explicit Window(const console::Edition& edition = console::StandardEdition,
                    const std::function<void(ProgramFolder&)>& prepare = {}) {
        if (prepare) prepare(folder);
        form = std::make_unique<TForm1>(folder.Setup(edition));
        form->show();
        Quieten(*form);
    }
    PanelLink& link() { return form->link(); }
    SimPanel& Register(PanelNumber number, std::uint8_t seed) {
        panels.push_back(std::make_unique<SimPanel>(PanelFor(folder.ports[0], number, seed)));
        link().options.RegistrationActive = 1;
        const Exchange registered = panels.back()->Register();
        link().options.RegistrationActive = 0;
        if (!registered.Ok()) qWarning("%s", Describe(registered).c_str());
        return *panels.back();
    }

    Dialogs dialogs;
    ProgramFolder folder{Keys{{"CheckBox_Internet", "0"}}};
    std::unique_ptr<TForm1> form;
    std::vector<std::unique_ptr<SimPanel>> panels;
};

}  // namespace

class GridCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void unregisterFreesTheSlotAndSilencesThePanel();
    void allowedSubstitutionTakesTheSlotAtTheFirstForeignRequest();
    void questionsActOnlyOnTheDeviceTheyAskedAbout();
    void rowsOlderThanTheTableDoNothing();
    void unregisterNeedsItsPermissionStillWhenAnswered();
    void nonPaymentReachesPanelStationAndDeviceFile();
    void nonPaymentMarksTheRowThatShowsTheDevice();
    void gsmItemsAndTrafficFilter();
    void remoteServiceOpensOnceForTheChosenDevice();
    void bootLoadInTheMakerEditionOnly();
    void deviceMenuShowsItemsByTheirSwitches();
    void sortMenuSortsByNumberOrSlotOnly();
    void tableButtons();
};

void GridCommandsTest::unregisterFreesTheSlotAndSilencesThePanel() {
    Window w(console::StandardEdition, [](ProgramFolder& folder) {
        WriteDevices(folder.deviceFile(), 20, {{0, {9, 9, 9}}, {1, {1, 2, 7}}});
    });
    TForm1& form = *w.form;
    SimPanel& panel = w.Register({1, 2, 3}, 1);
    SimPanel& witness = w.Register({1, 2, 8}, 2);
    const std::uint16_t slot = panel.State().slot;
    QCOMPARE(slot, 2);
    QTRY_VERIFY(RowOf(form, QStringLiteral("1/2/3")) >= 0 &&
                RowOf(form, QStringLiteral("1/2/8")) >= 0);

    form.DelOneZareg->setChecked(true);
    QVERIFY(form.AvtStop->isActive());  // allowed for five minutes
    form.AvtStop->stop();
    Select(form, QStringLiteral("1/2/3"));
    form.N7->trigger();
    QCOMPARE(w.dialogs.asked, QStringList{UnregisterText});
    QCOMPARE(w.dialogs.captions, QStringList{UnregisterCaption});
    QCOMPARE(Record(w.link(), slot).C_Used, 0);
    QVERIFY(!form.DelOneZareg->isChecked());
    // Refilled, and sorted again with the last choice (by number, ascending).
    QTRY_COMPARE(
        ShownColumn(form, 2),
        (QStringList{QStringLiteral("1/2/7"), QStringLiteral("1/2/8"), QStringLiteral("9/9/9")}));

    const Exchange alive = Unanswered(panel, [](SimPanel& p) { return p.SendKeepAlive(1); });
    QCOMPARE(alive.verdict, Verdict::NoAnswer);
    QVERIFY(NothingArrived(panel, witness));

    // With the switch off the item does nothing.
    Select(form, QStringLiteral("1/2/8"));
    form.N7->trigger();
    QCOMPARE(w.dialogs.asked.size(), 1);
    QCOMPARE(Record(w.link(), witness.State().slot).C_Used, 1);
}

void GridCommandsTest::allowedSubstitutionTakesTheSlotAtTheFirstForeignRequest() {
    Window w;
    TForm1& form = *w.form;
    SimPanel& old = w.Register({1, 2, 3}, 1);
    SimPanel& witness = w.Register({1, 2, 8}, 2);
    const std::uint16_t slot = old.State().slot;
    QTRY_VERIFY(RowOf(form, QStringLiteral("1/2/3")) >= 0);
    SimPanel foreign(PanelFor(w.folder.ports[0], {1, 2, 3}, 9));

    // Not allowed: another identity on a registered number is left unanswered.
    const Exchange refused = Unanswered(foreign, [](SimPanel& p) { return p.Register(); });
    QCOMPARE(refused.verdict, Verdict::NoAnswer);
    QVERIFY(NothingArrived(foreign, witness));

    form.CheckBoxEnPodm->setChecked(true);
    QVERIFY(form.YesPodmen->isVisible());
    Select(form, QStringLiteral("1/2/3"));
    form.YesPodmen->trigger();
    QCOMPARE(Record(w.link(), slot).C_PodmOk, 1);
    QVERIFY(!form.CheckBoxEnPodm->isChecked());
    QVERIFY(!form.YesPodmen->isVisible());

    const Exchange taken = foreign.Register();
    QVERIFY2(taken.Ok(), Describe(taken).c_str());
    QCOMPARE(taken.slot, slot);
    const Exchange alive = foreign.SendKeepAlive(1);
    QVERIFY2(alive.Ok(), Describe(alive).c_str());
    QCOMPARE(Record(w.link(), slot).C_PodmOk, 0);
    // The previous panel's frames no longer decipher under the slot's key.
    const Exchange oldAlive = Unanswered(old, [](SimPanel& p) { return p.SendKeepAlive(2); });
    QCOMPARE(oldAlive.verdict, Verdict::NoAnswer);
    QVERIFY(NothingArrived(old, witness));
}

void GridCommandsTest::questionsActOnlyOnTheDeviceTheyAskedAbout() {
    Window w(console::StandardEdition, [](ProgramFolder& folder) {
        WriteDevices(folder.deviceFile(), 20, {{0, {1, 0, 1}}, {9, {1, 0, 9}}});
    });
    TForm1& form = *w.form;
    PanelLink& link = w.link();
    int opened = 0;
    form.ShowRemoteService = [&](Opening) { ++opened; };

    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const Change changes[] = {
        // Another panel took the slot while the question was open, and the grid was refilled.
        {"renumbered",
         [&] {
             {
                 TableAccess table = link.table.Access();
                 table[9].C_Num[0] = 7;
                 table[9].C_Num[1] = 7;
                 table[9].C_Num[2] = 7;
             }
             form.FillDeviceGrid();
         }},
        // Unregistered and trimmed away; the grid's refill is still on its way.
        {"trimmed",
         [&] {
             link.table.Access()[9].C_Used = 0;
             form.ButtonClient_ClearMusorClick();
             QVERIFY(link.table.Access().Length() <= 9);
         }},
    };
    struct Command {
        const char* name;
        QAction* TForm1::*item;
    };
    const Command commands[] = {
        {"remote service", &TForm1::N5},
        {"unregister", &TForm1::N7},
        {"non-payment off", &TForm1::N4},
    };

    for (const Change& change : changes) {
        for (const Command& command : commands) {
            const QByteArray name = QByteArray(command.name) + ", " + change.name;
            form.OpenFFClick();  // the table as the file has it
            QTRY_COMPARE(ShownColumn(form, 2),
                         (QStringList{QStringLiteral("1/0/1"), QStringLiteral("1/0/9")}));
            form.DelOneZareg->setChecked(true);
            form.AvtStop->stop();
            form.CheckDopFunc->setChecked(true);
            link.service.SelectedSlot = 4242;
            link.table.TableChanged = 0;
            const std::uint8_t seq = GsmSeq(link);
            Select(form, QStringLiteral("1/0/9"));
            w.dialogs.asked.clear();
            w.dialogs.whileAsking = change.apply;
            (form.*command.item)->trigger();
            w.dialogs.whileAsking = nullptr;

            QVERIFY2(w.dialogs.asked.size() == 1, name.constData());
            QVERIFY2(opened == 0 && !form.RemoteServiceOpen(), name.constData());
            QVERIFY2(link.service.SelectedSlot.load() == 4242, name.constData());
            QVERIFY2(form.DelOneZareg->isChecked(), name.constData());
            QVERIFY2(GsmSeq(link) == seq, name.constData());
            QVERIFY2(link.table.TableChanged.load() == 0 || QByteArray(change.name) == "trimmed",
                     name.constData());
            TableAccess table = link.table.Access();
            for (const DeviceRecord& record : table.Records()) {
                QVERIFY2(record.PendingProgEvent == 0 && record.NonPaymentOff == 0,
                         name.constData());
            }
            if (QByteArray(change.name) == "renumbered") {
                QVERIFY2(table[9].C_Used == 1, name.constData());
            }
        }
    }
}

void GridCommandsTest::rowsOlderThanTheTableDoNothing() {
    Window w(console::StandardEdition, [](ProgramFolder& folder) {
        WriteDevices(folder.deviceFile(), 20, {{0, {1, 0, 1}}, {9, {1, 0, 9}}});
    });
    TForm1& form = *w.form;
    PanelLink& link = w.link();
    NullNotifier quiet;  // the grid is not told: its rows stay as they were

    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"trimmed",
         [&] {
             link.table.Access()[9].C_Used = 0;
             link.table.TrimDeviceTable(quiet);
         }},
        {"unregistered", [&] { link.table.UnregisterDevice(9, quiet); }},
        {"renumbered", [&] { link.table.Access()[9].C_Num[2] = 99; }},
    };
    struct Item {
        const char* name;
        QAction* TForm1::*item;
    };
    const Item items[] = {
        {"LANGSM1", &TForm1::LANGSM1},
        {"SIM11", &TForm1::SIM11},
        {"SIM21", &TForm1::SIM21},
        {"SIM12", &TForm1::SIM12},
        {"SIM22", &TForm1::SIM22},
        {"N6", &TForm1::N6},
        {"N4", &TForm1::N4},
        {"N5", &TForm1::N5},
        {"N7", &TForm1::N7},
        {"YesPodmen", &TForm1::YesPodmen},
        {"SetFiltr", &TForm1::SetFiltr},
    };
    for (const Change& change : changes) {
        form.OpenFFClick();
        QTRY_COMPARE(ShownColumn(form, 2),
                     (QStringList{QStringLiteral("1/0/1"), QStringLiteral("1/0/9")}));
        form.CheckDopFunc->setChecked(true);
        form.CheckBoxEnPodm->setChecked(true);
        form.DelOneZareg->setChecked(true);
        form.AvtStop->stop();
        form.FiltrNPult->setText(QStringLiteral("5/5/5"));
        Select(form, QStringLiteral("1/0/9"));
        const std::uint8_t seq = GsmSeq(link);
        change.apply();
        w.dialogs.asked.clear();
        for (const Item& item : items) (form.*item.item)->trigger();
        QVERIFY2(w.dialogs.asked.isEmpty(), change.name);
        QVERIFY2(GsmSeq(link) == seq, change.name);
        QVERIFY2(form.CheckBoxEnPodm->isChecked() && form.DelOneZareg->isChecked(), change.name);
        QVERIFY2(form.FiltrNPult->text() == QStringLiteral("5/5/5"), change.name);
        QVERIFY2(!form.RemoteServiceOpen(), change.name);
        TableAccess table = link.table.Access();
        for (const DeviceRecord& record : table.Records()) {
            QVERIFY2(record.C_PodmOk == 0 && record.NonPaymentOff == 0, change.name);
        }
    }

    // A structure number that is no number: reported in debug mode, nothing done.
    form.OpenFFClick();
    QTRY_COMPARE(ShownColumn(form, 2),
                 (QStringList{QStringLiteral("1/0/1"), QStringLiteral("1/0/9")}));
    form.Otladka->setChecked(true);
    form.Memo1->clear();
    const int row = RowOf(form, QStringLiteral("1/0/9"));
    form.StringGridIpAdr->item(row, 3)->setText(QStringLiteral("9x"));
    form.StringGridIpAdr->setCurrentCell(row, 0);
    form.SetFiltr->trigger();
    QVERIFY(Logged(form, QStringLiteral("Ошибка преобразования \"GlNumStruct\"")));
    form.DelOneZareg->setChecked(true);
    form.N7->trigger();
    QVERIFY(Logged(form, QStringLiteral("Ошибка преобразования номера структуры")));
    QVERIFY(w.dialogs.asked.isEmpty());
    QCOMPARE(form.FiltrNPult->text(), QStringLiteral("5/5/5"));
    // An empty row is no device.
    form.StringGridIpAdr->setCurrentCell(5, 0);
    form.N5->trigger();
    QVERIFY(w.dialogs.asked.isEmpty());
}

void GridCommandsTest::unregisterNeedsItsPermissionStillWhenAnswered() {
    Window w(console::StandardEdition, [](ProgramFolder& folder) {
        WriteDevices(folder.deviceFile(), 20, {{0, {1, 0, 1}}, {9, {1, 0, 9}}});
    });
    TForm1& form = *w.form;
    PanelLink& link = w.link();
    QTRY_COMPARE(ShownColumn(form, 2),
                 (QStringList{QStringLiteral("1/0/1"), QStringLiteral("1/0/9")}));

    // The permission is taken back while the question is open; the answer Yes then does nothing.
    struct Case {
        const char* name;
        std::function<void()> whileAsking;
    };
    const Case cases[] = {
        {"switched off", [&] { form.DelOneZareg->setChecked(false); }},
        // The five minutes run out.
        {"automatic stop",
         [&] {
             for (int second = 0; second < 301; ++second) form.AvtStopTimer();
         }},
    };
    for (const Case& c : cases) {
        form.DelOneZareg->setChecked(true);
        QVERIFY2(form.AvtStop->isActive(), c.name);
        form.AvtStop->stop();
        link.table.TableChanged = 0;
        Select(form, QStringLiteral("1/0/9"));
        w.dialogs.asked.clear();
        w.dialogs.answer = true;
        w.dialogs.whileAsking = c.whileAsking;
        form.N7->trigger();
        w.dialogs.whileAsking = nullptr;

        QVERIFY2(w.dialogs.asked == QStringList{UnregisterText}, c.name);
        QVERIFY2(!form.DelOneZareg->isChecked(), c.name);
        QVERIFY2(Record(link, 9).C_Used == 1, c.name);
        QVERIFY2(link.table.TableChanged.load() == 0, c.name);
        QVERIFY2(RowOf(form, QStringLiteral("1/0/9")) >= 0, c.name);
    }
}

void GridCommandsTest::nonPaymentReachesPanelStationAndDeviceFile() {
    Window w;
    TForm1& form = *w.form;
    PanelLink& link = w.link();
    SimPanel& panel = w.Register({1, 2, 3}, 1);
    const std::uint16_t slot = panel.State().slot;
    QTRY_VERIFY(RowOf(form, QStringLiteral("1/2/3")) >= 0);
    const int row = RowOf(form, QStringLiteral("1/2/3"));
    SimStation station(w.folder.path() / "CNCA0");
    // The station thread purges the line when it starts: nothing is sent before that.
    QTRY_VERIFY(form.comThread().Passes.load() > 0);
    form.CheckDopFunc->setChecked(true);

    // Off, after the question: the mark, the panel's command, the file.
    link.table.TableChanged = 0;
    form.StringGridIpAdr->setCurrentCell(row, 0);
    form.N4->trigger();
    QCOMPARE(link.table.TableChanged.load(), 1);
    QCOMPARE(w.dialogs.asked, QStringList{PayOffText});
    QCOMPARE(w.dialogs.captions, QStringList{QString::fromUtf8(console::AppCaption)});
    QCOMPARE(Cell(form, row, 4), QStringLiteral("1"));
    QCOMPARE(Record(link, slot).NonPaymentOff, 1);
    const std::optional<LinkCommand> off = panel.AwaitLinkCommand();
    QVERIFY(off.has_value());
    QVERIFY2(off->why.empty() && off->plain.size() > 9, Describe(*off).c_str());
    QCOMPARE(off->plain[8], 0x7D);
    QCOMPARE(off->plain[9], 0x01);
    QVERIFY(off->acknowledged);
    QTRY_VERIFY(Logged(form, QStringLiteral("Пульт.N-1/2/3 Исполнено:\"Выкл.За неуплату.\"")));
    DeferredSave(form);
    QCOMPARE(SavedRecord(w.folder.deviceFile(), slot).NonPaymentOff, 1);

    // The station's query is answered by the server: the device is off.
    const StationBytes query =
        format::WithCrc({0xFE, 0x08, 0x03, 0x01, 0x02, 0x03, 0x00, 0x21, 0x65});
    QCOMPARE(query.back(), 0x00);
    QVERIFY(station.SendFrame(query));
    const StationRead answer = station.ReadFrame();
    QVERIFY2(answer.Ok(), answer.why.c_str());
    QCOMPARE(answer.bytes,
             (StationBytes{0xFE, 0x08, 0x03, 0x01, 0x02, 0x03, 0x00, 0x21, 0x08, 0x98}));
    QVERIFY(station.Ack(1, 0x21));
    QTRY_COMPARE(form.comThread().StationAckAwaited.load(), 0);
    QCOMPARE(panel.ServePending(), 0);

    // On, without a question.
    w.dialogs.asked.clear();
    link.table.TableChanged = 0;
    form.StringGridIpAdr->setCurrentCell(row, 0);
    form.N6->trigger();
    QCOMPARE(link.table.TableChanged.load(), 1);
    QVERIFY(w.dialogs.asked.isEmpty());
    QCOMPARE(Cell(form, row, 4), QString());
    QCOMPARE(Record(link, slot).NonPaymentOff, 0);
    const std::optional<LinkCommand> on = panel.AwaitLinkCommand();
    QVERIFY(on.has_value());
    QVERIFY2(on->why.empty() && on->plain.size() > 9, Describe(*on).c_str());
    QCOMPARE(on->plain[8], 0x7D);
    QCOMPARE(on->plain[9], 0x02);
    DeferredSave(form);
    QCOMPARE(SavedRecord(w.folder.deviceFile(), slot).NonPaymentOff, 0);

    // The station switches it off: the panel hears it from the server, the grid shows it.
    const StationBytes payOff =
        format::WithCrc({0xFE, 0x08, 0x03, 0x01, 0x02, 0x03, 0x00, 0x21, 0x69});
    QCOMPARE(payOff.back(), 0xA3);
    QVERIFY(station.SendFrame(payOff));
    const StationRead switched = station.ReadFrame();
    QVERIFY2(switched.Ok(), switched.why.c_str());
    QCOMPARE(switched.bytes[8], 0x08);
    const std::optional<LinkCommand> again = panel.AwaitLinkCommand();
    QVERIFY(again.has_value());
    QVERIFY2(again->why.empty() && again->plain.size() > 9, Describe(*again).c_str());
    QCOMPARE(again->plain[8], 0x7D);
    QCOMPARE(again->plain[9], 0x01);
    QTRY_COMPARE(Cell(form, row, 4), QStringLiteral("1"));
}

void GridCommandsTest::nonPaymentMarksTheRowThatShowsTheDevice() {
    // The grid packs the devices into its first rows: the device of slot 9 shows in row 1, and
    // row 9 is empty.
    Window w(console::StandardEdition, [](ProgramFolder& folder) {
        WriteDevices(folder.deviceFile(), 20, {{0, {1, 0, 1}}, {9, {1, 0, 9}}});
    });
    TForm1& form = *w.form;
    PanelLink& link = w.link();
    QTRY_COMPARE(ShownColumn(form, 2),
                 (QStringList{QStringLiteral("1/0/1"), QStringLiteral("1/0/9")}));
    QCOMPARE(ShownColumn(form, 3), (QStringList{QStringLiteral("0"), QStringLiteral("9")}));
    form.CheckDopFunc->setChecked(true);
    const auto fromMenuOfRow = [&](int row, QAction* item) {
        RightPressCell(form, row, 1);
        QVERIFY(form.PopupMenu2->isVisible());
        form.PopupMenu2->hide();
        item->trigger();
    };

    // Off, from the menu of row 1: that row gets the mark, and no other row shows the device.
    fromMenuOfRow(1, form.N4);
    QCOMPARE(w.dialogs.asked, QStringList{PayOffText});
    QCOMPARE(Record(link, 9).NonPaymentOff, 1);
    QCOMPARE(Cell(form, 1, 4), QStringLiteral("1"));
    QCOMPARE(Cell(form, 0, 4), QString());
    QCOMPARE(RowsShowingSlot(form, 9), 1);
    QVERIFY(RowEmpty(form, 9));

    // Sorted by number, descending: the device moves to row 0 with its mark. On, from there.
    RightPressHeader(form, 2);
    form.MenuItemUbivan->trigger();
    form.PopupMenu3->hide();
    QCOMPARE(RowOf(form, QStringLiteral("1/0/9")), 0);
    QCOMPARE(Cell(form, 0, 4), QStringLiteral("1"));
    fromMenuOfRow(0, form.N6);
    QCOMPARE(Record(link, 9).NonPaymentOff, 0);
    QCOMPARE(Cell(form, 0, 4), QString());
    QCOMPARE(RowsShowingSlot(form, 9), 1);
    QVERIFY(RowEmpty(form, 9));
    QCOMPARE(Record(link, 0).NonPaymentOff, 0);
    QCOMPARE(Cell(form, RowOf(form, QStringLiteral("1/0/1")), 4), QString());
}

void GridCommandsTest::gsmItemsAndTrafficFilter() {
    Window w;
    TForm1& form = *w.form;
    PanelLink& link = w.link();
    SimPanel& panel = w.Register({1, 2, 3}, 1);
    const std::uint16_t slot = panel.State().slot;
    QTRY_VERIFY(RowOf(form, QStringLiteral("1/2/3")) >= 0);
    Select(form, QStringLiteral("1/2/3"));

    // Hidden while the extra functions are off, and then they do nothing.
    form.CheckDopFunc->setChecked(false);
    QVERIFY(!form.LANGSM1->isVisible());
    const std::uint8_t seq = GsmSeq(link);
    form.LANGSM1->trigger();
    QCOMPARE(GsmSeq(link), seq);

    // A request goes to the panel only, never to the station: the station stays silent here.
    SimStation station(w.folder.path() / "CNCA0");
    // The station thread purges the line when it starts: nothing is sent before that.
    QTRY_VERIFY(form.comThread().Passes.load() > 0);
    form.CheckDopFunc->setChecked(true);

    // The balance of SIM 1, byte for byte. The running sequence starts at 0, which is the
    // device's last event sequence, so the request moves on to 02.
    link.table.Access()[slot].C_EventSeq = 0;
    QCOMPARE(GsmSeq(link), 0);
    form.SIM12->trigger();
    const std::optional<LinkCommand> balance = panel.AwaitLinkCommand();
    QVERIFY(balance.has_value());
    const ByteString balanceSim1{0xEA, 0x09, 0x03, 0x01, 0x02, 0x03, 0x00, 0x02, 0x7E, 0x01, 0x1A};
    QVERIFY2(balance->why.empty() && balance->plain == balanceSim1, Describe(*balance).c_str());

    // Every item, each request with the next sequence.
    struct Item {
        QAction* TForm1::*item;
        std::uint8_t code;
        int argument;  // -1: none
    };
    const Item items[] = {
        {&TForm1::LANGSM1, 0x80, -1}, {&TForm1::SIM11, 0x7F, 1}, {&TForm1::SIM21, 0x7F, 2},
        {&TForm1::SIM12, 0x7E, 1},    {&TForm1::SIM22, 0x7E, 2},
    };
    std::uint8_t nextSeq = 0x03;
    for (const Item& item : items) {
        (form.*item.item)->trigger();
        const std::optional<LinkCommand> command = panel.AwaitLinkCommand();
        QVERIFY(command.has_value());
        QVERIFY2(command->why.empty(), Describe(*command).c_str());
        const ByteString& plain = command->plain;
        QCOMPARE(plain[1], item.argument < 0 ? 8 : 9);
        QCOMPARE(plain[3], 1);
        QCOMPARE(plain[5], 3);
        QCOMPARE(plain[7], nextSeq++);
        QCOMPARE(plain[8], item.code);
        if (item.argument >= 0) QCOMPARE(int(plain[9]), item.argument);
    }
    // Whatever the station thread wrote while forwarding them is on the line once it has gone
    // through two more passes; the wait only lets the simulated station read it.
    const auto passes = form.comThread().Passes.load();
    QTRY_VERIFY(form.comThread().Passes.load() >= passes + 2);
    const StationBytes written = station.ExpectSilence(std::chrono::milliseconds(100));
    QVERIFY2(written.empty(), HexString(written).c_str());

    // The filter is filled for the device, not switched on.
    form.SetFiltr->trigger();
    QCOMPARE(form.FiltrNPult->text(), QStringLiteral("1/2/3"));
    const TraceFilter& filter = link.trace.filter;
    QCOMPARE(filter.slotHigh.load(), slot >> 8);
    QCOMPARE(filter.slotLow.load(), slot & 0xFF);
    QCOMPARE(filter.number[0].load(), 1);
    QCOMPARE(filter.number[1].load(), 2);
    QCOMPARE(filter.number[2].load(), 3);
    QCOMPARE(filter.on.load(), 0);
    QVERIFY(!form.CheckFiltr->isChecked());
}

void GridCommandsTest::remoteServiceOpensOnceForTheChosenDevice() {
    Window w(console::StandardEdition, [](ProgramFolder& folder) {
        WriteDevices(folder.deviceFile(), 20, {{0, {1, 2, 3}}, {1, {2, 0, 5}}});
    });
    TForm1& form = *w.form;
    PanelLink& link = w.link();
    std::vector<Opening> shown;
    form.ShowRemoteService = [&](Opening opening) { shown.push_back(opening); };
    SimStation station(w.folder.path() / "CNCA0");
    // The station thread purges the line when it starts: nothing is sent before that.
    QTRY_VERIFY(form.comThread().Passes.load() > 0);

    // Refused at the question: nothing.
    w.dialogs.answer = false;
    Select(form, QStringLiteral("1/2/3"));
    form.N5->trigger();
    QCOMPARE(w.dialogs.asked, QStringList{ServiceText});
    QCOMPARE(w.dialogs.captions, QStringList{ServiceCaption});
    QVERIFY(shown.empty() && !form.RemoteServiceOpen());
    QCOMPARE(Record(link, 0).PendingProgEvent, 0);

    w.dialogs.answer = true;
    Select(form, QStringLiteral("2/0/5"));
    form.N5->trigger();
    QCOMPARE(link.service.SelectedSlot.load(), 1);
    QCOMPARE(shown, std::vector<Opening>{Opening::Service});
    QVERIFY(form.RemoteServiceOpen());
    QCOMPARE(Record(link, 1).PendingProgEvent, 1);
    // The station hears of it at its next poll.
    QVERIFY(station.Poll(2));
    const StationRead read = station.ReadFrame();
    QVERIFY2(read.Ok(), read.why.c_str());
    QCOMPARE(read.bytes.size(), std::size_t{10});
    QCOMPARE(read.bytes[3], 2);
    QCOMPARE(read.bytes[5], 5);
    QCOMPARE(read.bytes[8], 0x2E);
    QVERIFY(station.Ack(2, read.bytes[7]));

    // A second opening is refused without a question.
    w.dialogs.asked.clear();
    Select(form, QStringLiteral("1/2/3"));
    form.N5->trigger();
    QCOMPARE(w.dialogs.told, QStringList{ServiceRefused});
    QVERIFY(w.dialogs.asked.isEmpty());
    QCOMPARE(shown.size(), std::size_t{1});
    QCOMPARE(link.service.SelectedSlot.load(), 1);

    // Once the window has closed it opens again.
    form.RemoteServiceClosed();
    form.N5->trigger();
    QCOMPARE(link.service.SelectedSlot.load(), 0);
    QCOMPARE(shown.size(), std::size_t{2});
}

void GridCommandsTest::bootLoadInTheMakerEditionOnly() {
    for (const bool maker : {false, true}) {
        Window w(maker ? console::MakerEdition : console::StandardEdition,
                 [](ProgramFolder& folder) {
                     WriteDevices(folder.deviceFile(), 20, {{0, {1, 2, 3}}});
                 });
        TForm1& form = *w.form;
        PanelLink& link = w.link();
        std::vector<Opening> shown;
        form.ShowRemoteService = [&](Opening opening) { shown.push_back(opening); };
        link.sender.SetTargetAddress("127.0.0.9", 1);
        link.sender.SetTargetCard(2);
        link.service.SelectedSlot = 7;

        RightPressCell(form, 0, 0);
        QVERIFY(form.PopupMenu2->isVisible());
        QCOMPARE(form.PIC18F46201->isVisible(), maker);
        form.PopupMenu2->hide();
        form.PIC18F46201->trigger();
        const TargetAddress target = link.sender.Target();
        if (!maker) {
            QCOMPARE(target.TargetIp, std::string("127.0.0.9"));
            QVERIFY(shown.empty() && !form.RemoteServiceOpen());
            continue;
        }
        QCOMPARE(target.TargetIp, std::string("10.0.3.1"));
        QCOMPARE(target.TargetPort, 5000);
        QCOMPARE(target.TargetCard, 0);
        QCOMPARE(link.service.SelectedSlot.load(), 7);
        QCOMPARE(shown, std::vector<Opening>{Opening::BootLoad});
        QVERIFY(form.RemoteServiceOpen());
        // No second opening, whichever item asks for it.
        link.sender.SetTargetAddress("127.0.0.9", 1);
        w.dialogs.asked.clear();
        form.PIC18F46201->trigger();
        form.N5->trigger();
        QCOMPARE(w.dialogs.told, (QStringList{ServiceRefused, ServiceRefused}));
        QVERIFY(w.dialogs.asked.isEmpty());
        QCOMPARE(link.sender.Target().TargetIp, std::string("127.0.0.9"));
        QCOMPARE(shown.size(), std::size_t{1});
    }
}

void GridCommandsTest::deviceMenuShowsItemsByTheirSwitches() {
    Window w(console::StandardEdition, [](ProgramFolder& folder) {
        WriteDevices(folder.deviceFile(), 20, {{0, {1, 2, 3}}, {1, {1, 2, 4}}, {2, {1, 2, 5}}});
    });
    TForm1& form = *w.form;
    const auto popup = [&](int row) {
        RightPressCell(form, row, 1);
        const bool open = form.PopupMenu2->isVisible();
        form.PopupMenu2->hide();
        return open;
    };

    form.CheckDopFunc->setChecked(false);
    // A right press makes its row the current one.
    QVERIFY(popup(2));
    QCOMPARE(form.StringGridIpAdr->currentRow(), 2);
    QVERIFY(form.N5->isVisible() && form.SetFiltr->isVisible());
    QVERIFY(!form.N7->isVisible() && !form.YesPodmen->isVisible() && !form.N4->isVisible());

    form.DelOneZareg->setChecked(true);
    form.AvtStop->stop();
    form.CheckBoxEnPodm->setChecked(true);
    form.CheckDopFunc->setChecked(true);
    QVERIFY(popup(1));
    QCOMPARE(form.StringGridIpAdr->currentRow(), 1);
    for (QAction* item : {form.N7, form.YesPodmen, form.LANGSM1, form.SIM11, form.SIM21, form.SIM12,
                          form.SIM22, form.N4, form.N6}) {
        QVERIFY2(item->isVisible(), qPrintable(item->objectName()));
    }
    // The five-minute stop takes the unregistering back.
    for (int second = 0; second < 301; ++second) form.AvtStopTimer();
    QVERIFY(!form.DelOneZareg->isChecked());
    QVERIFY(popup(0));
    QVERIFY(!form.N7->isVisible());
}

void GridCommandsTest::sortMenuSortsByNumberOrSlotOnly() {
    Window w(console::StandardEdition, [](ProgramFolder& folder) {
        WriteDevices(folder.deviceFile(), 20,
                     {{0, {3, 0, 1}}, {1, {1, 0, 10}}, {2, {1, 0, 9}}, {3, {2, 0, 1}}});
    });
    TForm1& form = *w.form;
    const QStringList byNumber{QStringLiteral("1/0/9"), QStringLiteral("1/0/10"),
                               QStringLiteral("2/0/1"), QStringLiteral("3/0/1")};
    QTRY_COMPARE(ShownColumn(form, 2), byNumber);

    // Over a column that is neither the number nor the slot: the items are disabled, and the
    // choice the automatic sorts repeat stays as it was.
    for (const int column : {0, 1, 4}) {
        RightPressHeader(form, column);
        QVERIFY(form.PopupMenu3->isVisible());
        QVERIFY(!form.MenuItemVozrast->isEnabled() && !form.MenuItemUbivan->isEnabled());
        form.MenuItemUbivan->trigger();
        form.PopupMenu3->hide();
        QCOMPARE(form.MenuItemVozrast->data().toInt(), 2);
        QCOMPARE(form.MenuItemUbivan->data().toInt(), 0);
        form.DeviceTableReloaded(true);
        QCOMPARE(ShownColumn(form, 2), byNumber);
    }

    // Descending by slot: mode 3.
    RightPressHeader(form, 3);
    QVERIFY(form.MenuItemVozrast->isEnabled() && form.MenuItemUbivan->isEnabled());
    form.MenuItemUbivan->trigger();
    form.PopupMenu3->hide();
    QCOMPARE(form.MenuItemVozrast->data().toInt(), 3);
    QCOMPARE(form.MenuItemUbivan->data().toInt(), 3);
    const QStringList bySlotDown{QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1"),
                                 QStringLiteral("0")};
    QCOMPARE(ShownColumn(form, 3), bySlotDown);
    form.DeviceTableReloaded(true);
    QCOMPARE(ShownColumn(form, 3), bySlotDown);
    RightPressHeader(form, 0);
    form.PopupMenu3->hide();
    form.DeviceTableReloaded(true);
    QCOMPARE(ShownColumn(form, 3), bySlotDown);

    // Ascending by number again: mode 0.
    RightPressHeader(form, 2);
    form.MenuItemVozrast->trigger();
    form.PopupMenu3->hide();
    QCOMPARE(form.MenuItemVozrast->data().toInt(), 2);
    QCOMPARE(form.MenuItemUbivan->data().toInt(), 0);
    QCOMPARE(ShownColumn(form, 2), byNumber);
    // Descending by number: mode 1.
    RightPressHeader(form, 2);
    form.MenuItemUbivan->trigger();
    form.PopupMenu3->hide();
    QCOMPARE(form.MenuItemUbivan->data().toInt(), 1);
    QCOMPARE(ShownColumn(form, 2),
             (QStringList{QStringLiteral("3/0/1"), QStringLiteral("2/0/1"),
                          QStringLiteral("1/0/10"), QStringLiteral("1/0/9")}));
}

void GridCommandsTest::tableButtons() {
    Window w(console::StandardEdition, [](ProgramFolder& folder) {
        WriteDevices(folder.deviceFile(), 40, {{0, {1, 2, 3}}, {30, {1, 2, 4}}});
    });
    TForm1& form = *w.form;
    PanelLink& link = w.link();
    QTRY_COMPARE(ShownColumn(form, 2),
                 (QStringList{QStringLiteral("1/2/3"), QStringLiteral("1/2/4")}));

    // The list file, in the grid's order.
    form.BitBtn2->click();
    QVERIFY(ReadFile(w.folder.path() / "RegistrationObj.txt")
                .starts_with("1   1/2/3\r\n2   1/2/4\r\n"));

    // Delete all: refused, nothing; accepted, every device goes.
    w.dialogs.answer = false;
    form.BitBtn1->click();
    QCOMPARE(w.dialogs.asked,
             QStringList{QStringLiteral("Внимание - Все зарегистрированные приборы будут удалены! "
                                        "Исполнить?")});
    QCOMPARE(w.dialogs.captions, QStringList{QStringLiteral("Кворвейн-Net")});
    QCOMPARE(UsedSlots(link), 2);
    w.dialogs.answer = true;
    form.BitBtn1->click();
    QCOMPARE(UsedSlots(link), 0);
    QTRY_VERIFY(ShownColumn(form, 2).isEmpty());

    // Loaded from the file again, then trimmed to the last device and a little room.
    form.OpenFF->click();
    QTRY_COMPARE(ShownColumn(form, 2),
                 (QStringList{QStringLiteral("1/2/3"), QStringLiteral("1/2/4")}));
    form.ButtonClient_ClearMusor->click();
    QCOMPARE(link.table.Access().Length(), std::size_t{30 + TrimHeadroom});
    QTRY_COMPARE(form.StringGridIpAdr->rowCount(), int(30 + TrimHeadroom));

    // The refresh button redraws a grid that was changed by hand.
    form.StringGridIpAdr->item(0, 2)->setText(QStringLiteral("scribbled"));
    form.Button5->click();
    QCOMPARE(Cell(form, 0, 2), QStringLiteral("1/2/3"));
}

}  // namespace kv::test

QTEST_MAIN(kv::test::GridCommandsTest)
#include "grid_commands_test.moc"
