// The Sur-Gard output from the main window: the converter started from the page at the first
// showing, its result line, the page's numbers checked, the receiver's link lines in the log, and
// the switch back to the station port.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QtTest/QtTest>
#include <algorithm>

#include "core/station_queue.h"
#include "tests/gui/gui_support.h"
#include "tests/support/hex.h"
#include "tests/support/sim_station.h"
#include "tests/support/sim_surgard_receiver.h"

namespace kv::test {

using console::TForm1;

namespace {

Keys TcpReceiverAt(std::uint16_t port, Keys more = {}) {
    Keys keys{{"SurGard_Com_En", "0"},
              {"ComboBoxSurGard_IP", "127.0.0.1"},
              {"SurGard_Port_TCP", std::to_string(port)},
              {"SurGard_timeout_Edit", "200"},
              {"CheckBox_Internet", "0"}};
    for (const auto& [key, value] : more) keys[key] = value;
    return keys;
}

// Device 1/2/(3 + slot) in use in `slot`.
DeviceRecord& PlaceDevice(TableAccess& table, std::uint16_t slot) {
    if (!table.Contains(slot)) table.Resize(slot + 1u);
    DeviceRecord& record = table[slot];
    record.C_Used = 1;
    record.C_Num[0] = 1;
    record.C_Num[1] = 2;
    record.C_Num[2] = static_cast<std::uint8_t>(3 + slot);
    return record;
}

// An alarm of device 1/2/(3 + slot) in the zones of `mask` (zone 1 by default), queued for the
// station side as a panel's event.
void QueueAlarm(TForm1& form, std::uint8_t seq, std::uint8_t mask = 0x01, std::uint16_t slot = 0) {
    PanelLink& link = form.link();
    TableAccess table = link.table.Access();
    const DeviceRecord& record = PlaceDevice(table, slot);
    Frame event{};
    const std::uint8_t bytes[] = {0xFE, 0x0A, 0x03, 0x01, 0x02, record.C_Num[2],
                                  0x00, seq,  0x01, 0x81, mask};
    std::copy(std::begin(bytes), std::end(bytes), event.begin());
    PutCrc(event);
    PutStationEvent(link.context, table, slot, event);
}

std::string Line(const std::string& text) {
    return text + '\x14';
}

// The page's settings edited as an operator does: editing on, the change, editing off (which
// applies them).
template <class Change>
void EditPage(TForm1& form, Change change) {
    form.CheckBoxEditingSurgard->setChecked(true);
    change();
    form.CheckBoxEditingSurgard->setChecked(false);
}

int QueuedAlarms(TForm1& form, std::uint16_t slot = 0) {
    return StationQueueCount(form.link().table.Access()[slot]);
}

// The output made anew, as an operator does it: a change on the page, or the output switched off
// and on again.
enum class Restart { PageChanged, OffAndOn };

void RestartOutput(TForm1& form, Restart restart) {
    if (restart == Restart::PageChanged) {
        EditPage(form, [&] { form.SurGard_timeout_Edit->setText(QStringLiteral("250")); });
    } else {
        EditPage(form, [&] { form.SurGardEn->setChecked(false); });
        EditPage(form, [&] { form.SurGardEn->setChecked(true); });
    }
}

void AddRestartRows() {
    QTest::addColumn<Restart>("restart");
    QTest::newRow("page changed") << Restart::PageChanged;
    QTest::newRow("output off and on") << Restart::OffAndOn;
}

}  // namespace

}  // namespace kv::test

Q_DECLARE_METATYPE(kv::test::Restart)

namespace kv::test {

class SurGardWindowTest : public QObject {
    Q_OBJECT

private slots:
    void startWithoutAReceiverLogsTheFailureAndStaysStarted();
    void pageNumbersOutOfRangeAreCorrectedAndDefaultsKept();
    void emptyTcpPortIsReportedOnThePage();
    void silentReceiverIsReportedLostAndThenRestored();
    void serialReceiverOnABuiltInPair();
    void switchingTheOutputOffGivesTheStationPortBack();
    void editingOffRestartsTheOutputWithThePagesNewSettings();
    void alarmsWaitingWhenTheReceiverMovesReachItsNewPort();
    void eventAwaitedFromTheStationGoesToTheReceiverWhenTheOutputSwitches();
    void whatTheReceiverAcknowledgedBeforeTheStopIsNotSavedAgain();
    void linesTheReceiverHasAreNotSentAgainAfterARestart_data() { AddRestartRows(); }
    void linesTheReceiverHasAreNotSentAgainAfterARestart();
    void servicingNoticeUnacknowledgedAtARestartGoesOutAgain_data() { AddRestartRows(); }
    void servicingNoticeUnacknowledgedAtARestartGoesOutAgain();
    void stationFrameDuringTheStopKeepsWhatTheReceiverAcknowledged();
};

void SurGardWindowTest::startWithoutAReceiverLogsTheFailureAndStaysStarted() {
    Dialogs dialogs;
    const std::uint16_t nobody = FreePort();
    ProgramFolder folder(TcpReceiverAt(nobody));
    TForm1 form(folder.Setup(console::SurGardEdition));
    form.show();
    Quieten(form);
    const QString expected =
        QStringLiteral("\"SurGard\" Ошибка подкл. к TCP серв.->127.0.0.1:%1").arg(nobody);
    QVERIFY2(Lines(form.Memo1).contains(expected), qPrintable(form.Memo1->toPlainText()));
    QCOMPARE(form.link().options.SurGardStarted.load(), 1);
    QCOMPARE(form.link().options.SurGardMode.load(), 1);
    QVERIFY(!form.BComPort1.IsOpen());
    QVERIFY(!std::filesystem::exists(std::filesystem::symlink_status(folder.path() / "CNCA0")));
    QVERIFY(form.SurGardIsTcp());
    // The station thread's filter lets the keep-alive test events through only while started.
    for (const int code : {0xD2, 0xD5}) QVERIFY(form.stationHooks.SurGardEventFilter(code));
    for (const int code : {0xD1, 0xD6}) QVERIFY(!form.stationHooks.SurGardEventFilter(code));
    form.SurGardStop();
    QCOMPARE(form.link().options.SurGardStarted.load(), 0);
    QVERIFY(!form.stationHooks.SurGardEventFilter(0xD2));
}

void SurGardWindowTest::pageNumbersOutOfRangeAreCorrectedAndDefaultsKept() {
    Dialogs dialogs;
    auto receiver = SimSurGardReceiver::ListenTcp();
    // Letters as receiver, a line number above 9, a timeout of 0.
    ProgramFolder folder(TcpReceiverAt(receiver->port(), {{"SurGard_channel_Edit", "ab"},
                                                          {"SurGard_line_Edit", "12"},
                                                          {"SurGard_timeout_Edit", "0"}}));
    TForm1 form(folder.Setup(console::SurGardEdition));
    form.show();
    Quieten(form);
    QCOMPARE(form.SurGard_channel_Edit->text(), QStringLiteral("99"));
    QCOMPARE(form.SurGard_line_Edit->text(), QStringLiteral("1"));
    QCOMPARE(form.SurGard_timeout_Edit->text(), QStringLiteral("3000"));
    const QString connected =
        QStringLiteral("\"SurGard\" Успешное подкл. к TCP серв.->127.0.0.1:%1")
            .arg(receiver->port());
    QVERIFY2(Lines(form.Memo1).contains(connected), qPrintable(form.Memo1->toPlainText()));
    QueueAlarm(form, 0x40);
    QVERIFY(receiver->WaitForLines(1));
    QCOMPARE(receiver->Texts().front(), Line("5991 180203E13000001"));
}

void SurGardWindowTest::emptyTcpPortIsReportedOnThePage() {
    Dialogs dialogs;
    ProgramFolder folder(TcpReceiverAt(0, {{"SurGard_Port_TCP", ""}}));
    TForm1 form(folder.Setup(console::SurGardEdition));
    form.show();
    Quieten(form);
    QCOMPARE(form.SurGard_LabelBag->text(), QStringLiteral("Ош. преобр. порт IP"));
    QVERIFY(Lines(form.Memo1)
                .contains(QStringLiteral("\"SurGard\" Ошибка подкл. к TCP серв.->127.0.0.1:0")));
    QCOMPARE(form.link().options.SurGardStarted.load(), 1);
}

void SurGardWindowTest::silentReceiverIsReportedLostAndThenRestored() {
    Dialogs dialogs;
    auto receiver = SimSurGardReceiver::ListenTcp();
    receiver->SetReply(SurGardReply::Silence);
    ProgramFolder folder(TcpReceiverAt(receiver->port()));
    TForm1 form(folder.Setup(console::SurGardEdition));
    form.show();
    Quieten(form);
    QueueAlarm(form, 0x40);
    const QString lost = QStringLiteral("Потеря связи с драйвером LC-CPM!");
    const QString restored = QStringLiteral("Восстановление связи с драйвером LC-CPM!");
    QTRY_VERIFY_WITH_TIMEOUT(Lines(form.Memo1).contains(lost), 10000);
    receiver->SetReply(SurGardReply::Ack);
    QTRY_VERIFY_WITH_TIMEOUT(Lines(form.Memo1).contains(restored), 10000);
    // Once each, though the line went out several times before it was acknowledged.
    QCOMPARE(Lines(form.Memo1).count(lost), 1);
    QCOMPARE(Lines(form.Memo1).count(restored), 1);
    QVERIFY(receiver->LineCount() >= 4);
}

void SurGardWindowTest::serialReceiverOnABuiltInPair() {
    Dialogs dialogs;
    // The receiver on the partner of pair 1; the station port's own pair 0 stays closed.
    ProgramFolder folder({{"SurGard_Com_En", "1"},
                          {"SurGard_COM_PortName", "1"},
                          {"SurGard_COM_BaudRate", "9600"},
                          {"SurGard_timeout_Edit", "200"},
                          {"CheckBox_Internet", "0"}});
    TForm1 form(folder.Setup(console::SurGardEdition));
    form.show();
    Quieten(form);
    QVERIFY2(
        Lines(form.Memo1).contains(QStringLiteral("\"SurGard\" Успешное подкл. к порту CNCB1")),
        qPrintable(form.Memo1->toPlainText()));
    QVERIFY(!form.SurGardIsTcp());
    QVERIFY(!std::filesystem::exists(std::filesystem::symlink_status(folder.path() / "CNCA0")));
    auto receiver = SimSurGardReceiver::OpenSerial(folder.path() / "CNCA1");
    receiver->SetReply(SurGardReply::Silence);
    QueueAlarm(form, 0x40);
    const QString lost = QStringLiteral("Потеря связи с COM портом SurGard!");
    const QString restored = QStringLiteral("Восстановление связи с COM портом SurGard!");
    QTRY_VERIFY_WITH_TIMEOUT(Lines(form.Memo1).contains(lost), 10000);
    receiver->SetReply(SurGardReply::Ack);
    QTRY_VERIFY_WITH_TIMEOUT(Lines(form.Memo1).contains(restored), 10000);
    QCOMPARE(Lines(form.Memo1).count(lost), 1);
    QCOMPARE(receiver->Texts().back(), Line("5991 180203E13000001"));
}

void SurGardWindowTest::switchingTheOutputOffGivesTheStationPortBack() {
    Dialogs dialogs;
    auto receiver = SimSurGardReceiver::ListenTcp();
    ProgramFolder folder(TcpReceiverAt(receiver->port()));
    TForm1 form(folder.Setup(console::SurGardEdition));
    form.show();
    Quieten(form);
    QCOMPARE(form.link().options.SurGardStarted.load(), 1);
    // Editing on, the output switched off, editing off: the page's settings are applied again.
    form.CheckBoxEditingSurgard->setChecked(true);
    form.SurGardEn->setChecked(false);
    form.CheckBoxEditingSurgard->setChecked(false);
    QCOMPARE(form.link().options.SurGardStarted.load(), 0);
    QCOMPARE(form.link().options.SurGardMode.load(), 0);
    QVERIFY(form.SurGardConverter == nullptr);
    QVERIFY(form.BComPort1.IsOpen());
    QVERIFY(std::filesystem::is_symlink(folder.path() / "CNCA0"));
    // And back on: a new converter with the page's settings, the station port closed again.
    form.CheckBoxEditingSurgard->setChecked(true);
    form.SurGardEn->setChecked(true);
    form.CheckBoxEditingSurgard->setChecked(false);
    QCOMPARE(form.link().options.SurGardStarted.load(), 1);
    QVERIFY(!form.BComPort1.IsOpen());
    QueueAlarm(form, 0x41);
    QVERIFY(receiver->WaitForLines(1));
}

void SurGardWindowTest::editingOffRestartsTheOutputWithThePagesNewSettings() {
    Dialogs dialogs;
    auto first = SimSurGardReceiver::ListenTcp();
    auto second = SimSurGardReceiver::ListenTcp();
    ProgramFolder folder(TcpReceiverAt(first->port()));
    TForm1 form(folder.Setup(console::SurGardEdition));
    form.show();
    Quieten(form);
    QCOMPARE(form.link().options.SurGardStarted.load(), 1);
    // Edited while the output runs: another receiver, and receiver and line 0, the lowest numbers.
    form.CheckBoxEditingSurgard->setChecked(true);
    form.SurGard_Port_TCP->setText(QString::number(second->port()));
    form.SurGard_channel_Edit->setText(QStringLiteral("0"));
    form.SurGard_line_Edit->setText(QStringLiteral("0"));
    form.CheckBoxEditingSurgard->setChecked(false);
    QCOMPARE(form.SurGard_channel_Edit->text(), QStringLiteral("0"));
    QCOMPARE(form.SurGard_line_Edit->text(), QStringLiteral("0"));
    QueueAlarm(form, 0x40);
    QVERIFY(second->WaitForLines(1));
    QCOMPARE(second->Texts().front(), Line("5000 180203E13000001"));
    QCOMPARE(first->LineCount(), std::size_t{0});
}

// Alarms wait for a receiver that does not answer; the operator corrects its port on the page.
// The output is made anew with the new port, and the alarms, still in their device's queue,
// reach the receiver there, in order, each once.
void SurGardWindowTest::alarmsWaitingWhenTheReceiverMovesReachItsNewPort() {
    Dialogs dialogs;
    auto wrong = SimSurGardReceiver::ListenTcp();
    wrong->SetReply(SurGardReply::Silence);
    auto right = SimSurGardReceiver::ListenTcp();
    ProgramFolder folder(TcpReceiverAt(wrong->port()));
    TForm1 form(folder.Setup(console::SurGardEdition));
    form.show();
    Quieten(form);
    QueueAlarm(form, 0x40, 0x01);
    QueueAlarm(form, 0x41, 0x02);
    QVERIFY(wrong->WaitForLines(1));

    EditPage(form, [&] { form.SurGard_Port_TCP->setText(QString::number(right->port())); });
    QVERIFY(right->WaitForLines(2));
    QTRY_COMPARE(QueuedAlarms(form), 0);
    QCOMPARE(right->Texts(), (std::vector<std::string>{Line("5991 180203E13000001"),
                                                       Line("5991 180203E13000002")}));
    for (const std::string& text : wrong->Texts()) QCOMPARE(text, Line("5991 180203E13000001"));
}

// The output is the station's for a while: an alarm goes to the station, which does not
// acknowledge it before the operator switches the Sur-Gard output on again. The alarm, still in
// its queue, goes to the receiver.
void SurGardWindowTest::eventAwaitedFromTheStationGoesToTheReceiverWhenTheOutputSwitches() {
    Dialogs dialogs;
    auto receiver = SimSurGardReceiver::ListenTcp();
    ProgramFolder folder(TcpReceiverAt(receiver->port()));
    TForm1 form(folder.Setup(console::SurGardEdition));
    form.show();
    Quieten(form);
    EditPage(form, [&] { form.SurGardEn->setChecked(false); });
    QCOMPARE(form.link().options.SurGardStarted.load(), 0);
    QVERIFY(form.BComPort1.IsOpen());

    SimStation station(folder.path() / "CNCA0");
    QueueAlarm(form, 0x40);
    const std::uint8_t seq = static_cast<std::uint8_t>(form.link().table.Access()[0].C_SeqArm + 1);
    const StationBytes event =
        station_format::WithCrc({0xFE, 0x0A, 0x03, 0x01, 0x02, 0x03, 0x00, seq, 0x01, 0x81, 0x01});
    StationBytes answer;
    for (int poll = 0; poll < 50 && answer != event; ++poll) {
        QTest::qWait(0);
        station.Poll(1);
        const StationRead read = station.ReadFrame(std::chrono::milliseconds(200));
        answer = read.bytes;
    }
    QCOMPARE(Hex(answer.data(), answer.size()), Hex(event.data(), event.size()));
    QCOMPARE(form.comThread().StationAckAwaited.load(), 1);
    QCOMPARE(QueuedAlarms(form), 1);

    EditPage(form, [&] { form.SurGardEn->setChecked(true); });
    QCOMPARE(form.link().options.SurGardStarted.load(), 1);
    QVERIFY(receiver->WaitForLines(1));
    QTRY_COMPARE(QueuedAlarms(form), 0);
    QCOMPARE(receiver->Texts(), std::vector<std::string>{Line("5991 180203E13000001")});
}

// At the stop the station thread ends first; the receiver acknowledges an alarm after that. The
// device file saved at the stop no longer holds it, so it is not sent again after a restart.
void SurGardWindowTest::whatTheReceiverAcknowledgedBeforeTheStopIsNotSavedAgain() {
    Dialogs dialogs;
    auto receiver = SimSurGardReceiver::ListenTcp();
    receiver->SetReply(SurGardReply::Silence);
    ProgramFolder folder(TcpReceiverAt(receiver->port()));
    folder.WriteDeviceFile(1);
    {
        TForm1 form(folder.Setup(console::SurGardEdition));
        form.show();
        Quieten(form);
        QueueAlarm(form, 0x40);
        QVERIFY(receiver->WaitForLines(1));
        form.comThread().Stop();
        receiver->SetReply(SurGardReply::Ack);
        const station::TSurGardChannel& channel = form.SurGardConverter->channel();
        QTRY_VERIFY(channel.QueuedLines() == 0 && !channel.Sending());
        form.ShutdownWithoutQuestion();
        QVERIFY(form.ShutDown());
    }
    const DeviceRecord saved = SavedRecord(folder.deviceFile(), 0);
    QCOMPARE(saved.C_Used, std::uint8_t{1});
    QCOMPARE(StationQueueCount(saved), 0);
    QCOMPARE(receiver->Texts().back(), Line("5991 180203E13000001"));
}

// An alarm in two zones makes two lines; the receiver acknowledges the first and not the second
// when the output is made anew. The alarm is still queued and goes to the new output, which sends
// only the line the receiver does not have.
void SurGardWindowTest::linesTheReceiverHasAreNotSentAgainAfterARestart() {
    QFETCH(Restart, restart);
    Dialogs dialogs;
    auto receiver = SimSurGardReceiver::ListenTcp();
    receiver->SetReply(SurGardReply::Silence);
    receiver->PlanReplies({SurGardReply::Ack});
    ProgramFolder folder(TcpReceiverAt(receiver->port()));
    TForm1 form(folder.Setup(console::SurGardEdition));
    form.show();
    Quieten(form);
    QueueAlarm(form, 0x40, 0x05);
    const std::string zone1 = Line("5991 180203E13000001");
    const std::string zone3 = Line("5991 180203E13000003");
    QVERIFY(receiver->WaitForLines(2));

    RestartOutput(form, restart);
    QCOMPARE(form.link().options.SurGardStarted.load(), 1);
    receiver->SetReply(SurGardReply::Ack);
    QTRY_COMPARE_WITH_TIMEOUT(QueuedAlarms(form), 0, 10000);
    const std::vector<std::string> texts = receiver->Texts();
    QCOMPARE(texts.front(), zone1);
    QCOMPARE(std::count(texts.begin(), texts.end(), zone1), std::ptrdiff_t{1});
    QCOMPARE(texts.back(), zone3);
    QVERIFY(receiver->Lines().back().reply == SurGardReply::Ack);
}

// The notice that servicing was opened is on its way when the output is made anew, and the
// receiver has not acknowledged it: the new output sends it again.
void SurGardWindowTest::servicingNoticeUnacknowledgedAtARestartGoesOutAgain() {
    QFETCH(Restart, restart);
    Dialogs dialogs;
    auto receiver = SimSurGardReceiver::ListenTcp();
    receiver->SetReply(SurGardReply::Silence);
    ProgramFolder folder(TcpReceiverAt(receiver->port()));
    TForm1 form(folder.Setup(console::SurGardEdition));
    form.show();
    Quieten(form);
    {
        TableAccess table = form.link().table.Access();
        PlaceDevice(table, 0).PendingProgEvent = 1;
    }
    const std::string opened = Line("5991 180203E62700   ");
    QVERIFY(receiver->WaitForLines(1));
    QCOMPARE(receiver->Texts().front(), opened);

    RestartOutput(form, restart);
    receiver->SetReply(SurGardReply::Ack);
    QVERIFY(receiver->WaitFor([&] {
        const auto lines = receiver->Lines();
        return !lines.empty() && lines.back().reply == SurGardReply::Ack;
    }));
    QCOMPARE(receiver->Texts().back(), opened);
    QTRY_COMPARE(form.link().table.Access()[0].PendingProgEvent, std::uint8_t{0});
}

// The output stops while the receiver's acknowledgement of one alarm waits to be taken in and a
// second alarm is still on its way. A station frame handled during the stop (here at the moment
// the channel gives the second alarm back) must not make the acknowledged alarm be forgotten: it
// leaves its queue, and only the second stays.
void SurGardWindowTest::stationFrameDuringTheStopKeepsWhatTheReceiverAcknowledged() {
    Dialogs dialogs;
    auto receiver = SimSurGardReceiver::ListenTcp();
    receiver->SetReply(SurGardReply::Silence);
    ProgramFolder folder(TcpReceiverAt(receiver->port()));
    TForm1 form(folder.Setup(console::SurGardEdition));
    form.show();
    Quieten(form);
    station::TSurGardChannel& channel = form.SurGardConverter->channel();
    QueueAlarm(form, 0x40, 0x01, 0);
    QVERIFY(receiver->WaitForLines(1));
    QueueAlarm(form, 0x40, 0x01, 1);
    QTRY_COMPARE(channel.QueuedLines(), std::size_t{2});
    // From here on the test plays the station thread: nothing takes the outcomes in by itself.
    form.comThread().Stop();
    receiver->PlanReplies({SurGardReply::Ack});
    const std::string second = Line("5991 180204E13000001");
    QVERIFY(receiver->WaitFor([&] { return receiver->Texts().back() == second; }));
    QCOMPARE(channel.QueuedLines(), std::size_t{1});

    form.SurGardConverter->SetOnOutcome([&form] {
        station::TCOMThread& com = form.comThread();
        const StationBytes poll = station_format::Poll(1);
        com.StationInBuf.fill(0);
        std::copy(poll.begin(), poll.end(), com.StationInBuf.begin());
        com.HandlerCOMRead(poll.size());
    });
    form.SurGardStop();
    QCOMPARE(form.link().options.SurGardStarted.load(), 0);
    QCOMPARE(QueuedAlarms(form, 0), 0);
    QCOMPARE(QueuedAlarms(form, 1), 1);
}

}  // namespace kv::test

QTEST_MAIN(kv::test::SurGardWindowTest)
#include "surgard_window_test.moc"
