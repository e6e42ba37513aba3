// Link events on the station link of the running window: a panel that falls silent is reported
// lost before its queued events, its next keep-alive is reported as restored, and both changes
// reach the device file at the deferred save. The panel is simulated over UDP, the station on the
// partner link of the built-in pair, time is driven by the test.

#include <QTableWidget>
#include <QtTest/QtTest>

#include "tests/gui/gui_support.h"
#include "tests/support/sim_panel.h"
#include "tests/support/sim_station.h"

namespace kv::test {

using console::TForm1;
namespace format = station_format;

namespace {

// The deferred save's timer, four ticks: the change is seen, then the file is written on the
// third tick after it.
void DeferredSave(TForm1& form) {
    for (int tick = 0; tick < 4; ++tick) form.TimerWriteFileTimer();
}

}  // namespace

class StationLinkEventsTest : public QObject {
    Q_OBJECT

private slots:
    void lostThenRestoredReachTheStationAndTheDeviceFile();
};

void StationLinkEventsTest::lostThenRestoredReachTheStationAndTheDeviceFile() {
    Dialogs dialogs;
    // Without the Internet check, whose first verdict would take the place of an idle answer.
    ProgramFolder folder(Keys{{"CheckBox_Internet", "0"}});
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    PanelLink& link = form.link();

    // Panel 1/2/3 registers with the window's server and leaves one event for the station.
    link.options.RegistrationActive = 1;
    SimPanelConfig config;
    config.serverPort = folder.ports[0];
    config.number = {1, 2, 3};
    config.id = {0x34, 0x12};
    config.keyIn4 = {0x10, 0xAD, 0xBE, 0xEF};
    config.keyIn6 = {0x01, 0x23, 0x10, 0x67, 0x89, 0xAB};
    config.eventSeq = 0x40;
    config.timeout = std::chrono::seconds(5);
    SimPanel panel(config);
    const Exchange registration = panel.Register();
    QVERIFY2(registration.Ok(), Describe(registration).c_str());
    link.options.RegistrationActive = 0;
    // The registration reaches the grid through the worker's row refresh.
    const auto shown = [&](int row, int column) {
        const QTableWidgetItem* item = form.StringGridIpAdr->item(row, column);
        return item ? item->text() : QString();
    };
    QTRY_COMPARE(shown(0, 2), QStringLiteral("1/2/3"));
    QCOMPARE(shown(0, 3), QString::number(registration.slot));
    QCOMPARE(shown(0, 1), QString::number(panel.LocalPort()));
    const Exchange event = panel.SendEvent(0x21);
    QVERIFY2(event.Ok(), Describe(event).c_str());
    const std::uint16_t slot = registration.slot;
    std::uint8_t seqArm = 0;
    {
        TableAccess table = link.table.Access();
        table[slot].C_Link = LinkOk;
        seqArm = table[slot].C_SeqArm;
    }
    link.table.TableChanged = 0;

    SimStation station(folder.path() / "CNCA0");
    const auto poll = [&] {
        QTest::qWait(0);
        const bool sent = station.Poll(1);
        const StationRead read = station.ReadFrame();
        return sent && read.Ok() ? read.bytes : StationBytes{};
    };

    // Silence: the supervision runs every eleventh tick and gives up after the limit + 2 passes.
    link.options.NaruchUOPeriod = 0;
    const auto state = [&] { return link.table.Access()[slot].C_Link; };
    for (int tick = 0; tick < 200 && state() != LinkLost; ++tick) {
        const auto before = link.worker().HandledTicks.load();
        link.Tick();
        QTRY_VERIFY(link.worker().HandledTicks.load() > before);
    }
    QCOMPARE(state(), LinkLost);

    // Reported before the queued event, which follows on the next poll.
    const auto lostSeq = static_cast<std::uint8_t>(seqArm + 1);
    QCOMPARE(poll(), format::WithCrc({0xFE, 0x08, 0x03, 0x01, 0x02, 0x03, 0x00, lostSeq, 0x16}));
    QVERIFY(station.Ack(1, lostSeq));
    const auto eventSeq = static_cast<std::uint8_t>(seqArm + 2);
    QCOMPARE(poll(), format::WithCrc({0xFE, 0x08, 0x03, 0x01, 0x02, 0x03, 0x00, eventSeq, 0x21}));
    QVERIFY(station.Ack(1, eventSeq));
    DeferredSave(form);
    QCOMPARE(SavedRecord(folder.deviceFile(), slot).C_Link, LinkLossReported);

    // The next keep-alive restores the link, and the station hears of it.
    const Exchange keepAlive = panel.SendKeepAlive(7);
    QVERIFY2(keepAlive.Ok(), Describe(keepAlive).c_str());
    QCOMPARE(state(), LinkRestored);
    const auto restoredSeq = static_cast<std::uint8_t>(seqArm + 3);
    QCOMPARE(poll(),
             format::WithCrc({0xFE, 0x08, 0x03, 0x01, 0x02, 0x03, 0x00, restoredSeq, 0x17}));
    QVERIFY(station.Ack(1, restoredSeq));
    QCOMPARE(poll(), format::Poll(1));
    DeferredSave(form);
    QCOMPARE(SavedRecord(folder.deviceFile(), slot).C_Link, LinkOk);
}

}  // namespace kv::test

QTEST_MAIN(kv::test::StationLinkEventsTest)
#include "station_link_events_test.moc"
