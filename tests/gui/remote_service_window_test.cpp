// The remote-service window in the running program: opened from the grid's menu for a panel
// simulated over UDP (served on a thread of its own, as the window's routines run on the GUI
// thread), with the station on the partner link of the built-in pair. Openings and the station's
// service events, actions by clicks and keys, the key rules, the hand-over to later windows, one
// routine at a time, closing the window or the whole program while a routine waits, and the
// window's section of the settings file.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QtTest>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/ini_file.h"
#include "service/remote_service_window.h"
#include "tests/gui/grid_window_support.h"
#include "tests/support/sim_panel_runner.h"
#include "tests/support/sim_station.h"
#include "tests/support/hex.h"
#include "tests/support/udp_peer.h"

namespace kv::test {

using console::TForm1;
using service::TfrmMain;
namespace format = station_format;
using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t EvtServiceOpened = 0x2E;
constexpr std::uint8_t EvtServiceClosed = 0x2F;

const QString ServiceRefused = QStringLiteral("\"Удаленное обслуживание\" - уже открыто.");

// Route commands are recorded, never run: the loader buttons would flush this machine's
// neighbour entry of the factory address.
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

// Waits a panel answers within are long: a routine that waits on a silent panel ends only when
// something sets AbortFlag, never by a time-out the test would have to outlast.
Timing ServiceTiming() {
    Timing timing;
    timing.serviceReplyWait = 120s;
    timing.versionReplyWait = 120s;
    timing.tftpRequestWait = 120s;
    timing.tftpBlockWait = 120s;
    // The pause that lets the chip restart into its loader does not let the window live.
    timing.tftpLoaderPause = 10ms;
    timing.hexLoaderPause = 10ms;
    timing.hexClearWait = 120s;
    timing.hexPacketWait = 120s;
    return timing;
}

DeviceRecord Record(PanelLink& link, std::size_t slot) {
    TableAccess table = link.table.Access();
    return table.Contains(slot) ? table[slot] : DeviceRecord{};
}

// The panel does not answer the version query (user and password are answered).
ServiceFault Silent() {
    ServiceFault fault;
    fault.kind = ServiceFault::Kind::Silent;
    return fault;
}

ByteString Cp1251(std::initializer_list<std::uint8_t> bytes) {
    return ByteString(bytes);
}

// A running program with one panel, 1/2/3, registered with it.
struct Program {
    explicit Program(const console::Edition& edition = console::StandardEdition,
                     const Keys& form1 = {}, const std::string& otherSections = {})
        : folder(WithoutInternetCheck(form1), otherSections) {
        console::ConsoleSetup setup = folder.Setup(edition);
        setup.timing = &timing;
        setup.routeRunner = &routes;
        form = std::make_unique<TForm1>(setup);
        form->show();
        Quieten(*form);
        // Any number registers (the maker edition starts in register-one mode).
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

    // The Internet check's first verdict would take the place of an idle answer on the station
    // link.
    static Keys WithoutInternetCheck(Keys keys) {
        keys.emplace("CheckBox_Internet", "0");
        return keys;
    }

    PanelLink& link() { return form->link(); }
    TfrmMain& frm() { return *form->frmMain; }

    // The grid's menu item for the panel's row; true when the window opened.
    bool OpenFromGrid() {
        const QString number = QStringLiteral("1/2/3");
        if (!QTest::qWaitFor([&] { return RowOf(*form, number) >= 0; })) return false;
        form->StringGridIpAdr->setCurrentCell(RowOf(*form, number), 1);
        form->N5->trigger();
        return frm().isVisible();
    }

    // From here on the panel answers on a thread of its own.
    void Serve() { runner = std::make_unique<SimPanelRunner>(*panel); }
    template <class Use>
    decltype(auto) WithPanel(Use&& use) {
        return runner->With(std::forward<Use>(use));
    }
    std::vector<std::uint8_t> RequestCodes() {
        return WithPanel([](SimPanel& p) {
            std::vector<std::uint8_t> codes;
            for (const ServiceRequest& request : p.ServiceRequests()) {
                codes.push_back(request.plain.size() > 3 ? request.plain[3] : 0);
            }
            return codes;
        });
    }

    Dialogs dialogs;
    Timing timing = ServiceTiming();
    RecordingRoutes routes;
    ProgramFolder folder;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<SimPanel> panel;
    std::uint16_t slot = 0;
    std::unique_ptr<SimPanelRunner> runner;
};

QList<QPushButton*> ActionButtons(TfrmMain& frm) {
    return {frm.btnLoad, frm.btnPassw, frm.NetNastrButton, frm.ConfigPribor, frm.BitBtn4};
}

// Each of the five action buttons enabled as `enabled` says; the names of those that are not.
QStringList ButtonsNot(TfrmMain& frm, bool enabled) {
    QStringList wrong;
    for (QPushButton* button : ActionButtons(frm)) {
        if (button->isEnabled() != enabled) wrong << button->objectName();
    }
    return wrong;
}

// Typed key by key, as a keyboard with any layout sends it (QTest's own typing takes Latin-1 only).
void Type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Click, widget, static_cast<Qt::Key>(c.toUpper().unicode()),
                            QString(c), Qt::NoModifier);
    }
}

// The user name and password typed into the access panel: Enter moves on from the name, Enter
// in the password runs the action.
void TypeCredentials(TfrmMain& frm, const QString& user, const QString& password) {
    Type(frm.edtOldUser, user);
    QTest::keyClick(frm.edtOldUser, Qt::Key_Return);
    Type(frm.edtOldPassword, password);
    QTest::keyClick(frm.edtOldPassword, Qt::Key_Return);
}

// The station polls the panel's address; the next frame must be the service event `code` of
// device 1/2/3, which the station then acknowledges.
void StationHears(SimStation& station, std::uint8_t code) {
    QVERIFY(station.Poll(1));
    const StationRead read = station.ReadFrame();
    QVERIFY2(read.Ok(), read.why.c_str());
    QCOMPARE(read.bytes.size(), std::size_t{10});
    QCOMPARE(read.bytes[3], 1);
    QCOMPARE(read.bytes[4], 2);
    QCOMPARE(read.bytes[5], 3);
    QCOMPARE(read.bytes[8], code);
    QVERIFY(station.Ack(1, read.bytes[7]));
}

}  // namespace

class RemoteServiceWindowTest : public QObject {
    Q_OBJECT

private slots:
    void openingShowsTheDeviceAndTellsTheStation_data();
    void openingShowsTheDeviceAndTellsTheStation();
    void endOfServiceOnlyForTheDeviceOpenedFor();
    void versionQueryByKeys();
    void versionQueryOfAPanelThatMovesToItsOtherPath();
    void passwordChangeByClicks();
    void refusedOrMissingCredentialsGiveTheButtonsBack();
    void fieldsKeepTheirKeyRules();
    void chipChoiceCancelAndTarget();
    void actionsReachLaterWindowsThroughHooks();
    void closingDuringAnUpdateStopsIt();
    void mainControllerUpdateFromTheWindow();
    void oneRoutineAtATime();
    void programCloseDuringARoutineWaitsForIt_data();
    void programCloseDuringARoutineWaitsForIt();
    void placeAndFilesComeFromTheSettingsFile();
    void fileButtonsChooseTheFiles();
};

void RemoteServiceWindowTest::openingShowsTheDeviceAndTellsTheStation_data() {
    QTest::addColumn<bool>("maker");
    QTest::newRow("standard edition") << false;
    QTest::newRow("maker edition") << true;
}

void RemoteServiceWindowTest::openingShowsTheDeviceAndTellsTheStation() {
    QFETCH(bool, maker);
    Program p(maker ? console::MakerEdition : console::StandardEdition);
    TForm1& form = *p.form;
    TfrmMain& frm = p.frm();
    QVERIFY(!frm.isVisible());
    SimStation station(p.folder.path() / "CNCA0");
    QTRY_VERIFY(form.comThread().Passes.load() > 0);

    QVERIFY(p.OpenFromGrid());
    QCOMPARE(frm.windowTitle(), QStringLiteral("Удаленное обслуживание."));
    QCOMPARE(frm.edtHost->text(), QStringLiteral("1/2/3"));
    QVERIFY(!frm.edtHost->isEnabled());
    QCOMPARE(frm.Label2->text(), QStringLiteral("Нарушения связи с УО через - 120 сек."));
    QCOMPARE(ButtonsNot(frm, true), QStringList{});
    QVERIFY(frm.Test->isHidden());
    QCOMPARE(frm.CheckBoxOtl->isVisible(), maker);
    QVERIFY(frm.BitBtn3->isHidden() && frm.BitBtn7->isHidden() && frm.BitBtn9->isHidden());
    QVERIFY(frm.PanelOld->isHidden() && frm.PanelNew->isHidden() && frm.ViborMicr->isHidden());
    QCOMPARE(frm.focusWidget(), frm.NetNastrButton);
    QVERIFY(form.RemoteServiceOpen());
    QCOMPARE(Record(p.link(), p.slot).PendingProgEvent, 1);
    StationHears(station, EvtServiceOpened);
    QCOMPARE(Record(p.link(), p.slot).PendingProgEvent, 0);
    // The width stays.
    frm.resize(900, 500);
    QCOMPARE(frm.width(), service::RemoteServiceWidth);
    if (maker) {
        frm.CheckBoxOtl->setChecked(true);
        QVERIFY(frm.BitBtn3->isVisible() && frm.BitBtn7->isVisible());
    }

    QVERIFY(frm.close());
    QVERIFY(!frm.isVisible() && !form.RemoteServiceOpen());
    QCOMPARE(Record(p.link(), p.slot).PendingProgEvent, 2);
    StationHears(station, EvtServiceClosed);

    // Debug mode shows `Test`; the silence limit is shown as it now stands.
    form.Otladka->setChecked(true);
    form.ComboBoxNaruchUO->setCurrentIndex(1);
    form.ComboBoxNaruchUOExit();
    QVERIFY(p.OpenFromGrid());
    QVERIFY(frm.Test->isVisible() && frm.Test->isEnabled());
    QCOMPARE(frm.Label2->text(), QStringLiteral("Нарушения связи с УО через - 150 сек."));
    StationHears(station, EvtServiceOpened);
}

void RemoteServiceWindowTest::endOfServiceOnlyForTheDeviceOpenedFor() {
    Program p(console::MakerEdition);
    TForm1& form = *p.form;
    TfrmMain& frm = p.frm();
    QVERIFY(p.OpenFromGrid());
    QVERIFY(frm.close());
    {
        TableAccess table = p.link().table.Access();
        table[p.slot].PendingProgEvent = 0;
    }

    // A boot load serves the panel at the factory address, not the device last chosen.
    form.PIC18F46201->trigger();
    QVERIFY(frm.isVisible());
    QCOMPARE(p.link().sender.Target().TargetIp, std::string("10.0.3.1"));
    QVERIFY(!frm.ServedSlot());
    QCOMPARE(frm.edtHost->text(), QStringLiteral("1/2/3"));
    QVERIFY(frm.close());
    QCOMPARE(Record(p.link(), p.slot).PendingProgEvent, 0);
    QVERIFY(!form.RemoteServiceOpen());

    // A device unregistered while its window was open: the freed slot is left alone.
    QVERIFY(p.OpenFromGrid());
    QVERIFY(frm.ServedSlot() == p.slot);
    NullNotifier quiet;
    p.link().table.UnregisterDevice(p.slot, quiet);
    const std::uint8_t before = Record(p.link(), p.slot).PendingProgEvent;
    QVERIFY(frm.close());
    const DeviceRecord freed = Record(p.link(), p.slot);
    QCOMPARE(freed.C_Used, 0);
    QCOMPARE(freed.PendingProgEvent, before);
    QVERIFY(!form.RemoteServiceOpen());
}

void RemoteServiceWindowTest::versionQueryByKeys() {
    Program p;
    TfrmMain& frm = p.frm();
    p.form->Otladka->setChecked(true);
    p.panel->Service().versions = {0x02, 0x05, 0x01, 0x03, 0x00, 0x01};
    QVERIFY(p.OpenFromGrid());
    p.Serve();

    QTest::mouseClick(frm.BitBtn4, Qt::LeftButton);
    QVERIFY(frm.PanelOld->isVisible());
    QCOMPARE(frm.btnLoadTag, service::ActionVersions);
    QCOMPARE(ButtonsNot(frm, false), QStringList{});
    QCOMPARE(frm.focusWidget(), frm.edtOldUser);
    Type(frm.edtOldUser, QStringLiteral("admin"));
    QTest::keyClick(frm.edtOldUser, Qt::Key_Return);
    QCOMPARE(frm.focusWidget(), frm.edtOldPassword);
    QVERIFY(frm.PanelOld->isVisible());
    Type(frm.edtOldPassword, QStringLiteral("12345"));
    QTest::keyClick(frm.edtOldPassword, Qt::Key_Return);

    QCOMPARE(Lines(frm.Memo1), (QStringList{QStringLiteral("Совпадение UserName."),
                                            QStringLiteral("Совпадение Password."),
                                            QStringLiteral("N-версии 87J60->2.1; 67k22->5.3")}));
    QCOMPARE(frm.Context().MainChipType, 1);
    QCOMPARE(p.RequestCodes(), (std::vector<std::uint8_t>{0x01, 0x02, 0x15}));
    QVERIFY(frm.PanelOld->isHidden());
    QCOMPARE(ButtonsNot(frm, true), QStringList{});
    QCOMPARE(frm.ProgressBar1->value(), frm.ProgressBar1->maximum());
}

// The panel reaches the server over two paths: while its version answer is on the way, a
// keep-alive over its other path (another NAT mapping) moves its stored address. The answer comes
// from where the request went and is the panel's.
void RemoteServiceWindowTest::versionQueryOfAPanelThatMovesToItsOtherPath() {
    Program p;
    p.timing.versionReplyWait = 3s;  // a dropped answer ends the query instead of hanging
    TfrmMain& frm = p.frm();
    p.form->Otladka->setChecked(true);
    p.panel->Service().versions = {0x02, 0x05, 0x01, 0x03, 0x00, 0x01};
    ServiceFault late;
    late.delay = 300ms;
    p.panel->PlanServiceFaults({ServiceFault{}, ServiceFault{}, late});
    QVERIFY(p.OpenFromGrid());
    p.Serve();
    UdpPeer otherPath;
    bool moved = false;
    int sent = 0;
    frm.Context().onRequestSent = [&] {
        if (++sent != 3) return;  // the version query, after the user and the password
        const ByteString keepAlive = p.WithPanel([](SimPanel& panel) {
            return panel.BuildLinkDatagram(WithLengthAndCrc(Bytes("E9 00 55 08 01 02 03 09")));
        });
        otherPath.SendTo(p.folder.ports[0], keepAlive);
        moved =
            QTest::qWaitFor([&] { return Record(p.link(), p.slot).C_Port == otherPath.Port(); });
    };

    QTest::mouseClick(frm.BitBtn4, Qt::LeftButton);
    TypeCredentials(frm, QStringLiteral("admin"), QStringLiteral("12345"));
    frm.Context().onRequestSent = nullptr;

    QVERIFY(moved);
    QCOMPARE(Lines(frm.Memo1), (QStringList{QStringLiteral("Совпадение UserName."),
                                            QStringLiteral("Совпадение Password."),
                                            QStringLiteral("N-версии 87J60->2.1; 67k22->5.3")}));
    QCOMPARE(frm.Context().MainChipType, 1);
}

void RemoteServiceWindowTest::passwordChangeByClicks() {
    Program p;
    TfrmMain& frm = p.frm();
    QVERIFY(p.OpenFromGrid());
    p.Serve();

    QTest::mouseClick(frm.btnPassw, Qt::LeftButton);
    QCOMPARE(frm.btnLoadTag, service::ActionPassword);
    Type(frm.edtOldUser, QStringLiteral("admin"));
    Type(frm.edtOldPassword, QStringLiteral("12345"));
    QTest::mouseClick(frm.OldOk, Qt::LeftButton);
    QVERIFY(frm.PanelNew->isVisible() && frm.PanelOld->isHidden());
    QCOMPARE(frm.focusWidget(), frm.edtNewUser);
    // The buttons stay away until the new name and password are sent or given up.
    QCOMPARE(ButtonsNot(frm, false), QStringList{});

    // Names and passwords of fewer than 5 characters are not sent.
    struct Short {
        const char* user;
        const char* password;
        const char* line;
        QLineEdit* TfrmMain::*focus;
    };
    const Short cases[] = {
        {"", "12345", "Не введен \"Пользователь\"", &TfrmMain::edtNewUser},
        {"abcd", "12345", "\"Пользователь\" < 5 символов", &TfrmMain::edtNewUser},
        {"abcde", "", "Не введен \"Пароль\"", &TfrmMain::edtNewPassword},
        {"abcde", "1234", "\"Пароль\" < 5 символов", &TfrmMain::edtNewPassword},
    };
    for (const Short& c : cases) {
        frm.Memo1->clear();
        frm.edtNewUser->setText(QString::fromUtf8(c.user));
        frm.edtNewPassword->setText(QString::fromUtf8(c.password));
        QTest::mouseClick(frm.NewOk, Qt::LeftButton);
        QCOMPARE(Lines(frm.Memo1), QStringList{QString::fromUtf8(c.line)});
        QCOMPARE(frm.focusWidget(), frm.*c.focus);
        QVERIFY(frm.PanelNew->isVisible());
    }
    QCOMPARE(p.RequestCodes().size(), std::size_t{2});

    // Cyrillic reaches the panel in code page 1251, enciphered.
    frm.edtNewUser->clear();
    frm.edtNewPassword->clear();
    Type(frm.edtNewUser, QStringLiteral("Оператор"));
    QTest::keyClick(frm.edtNewUser, Qt::Key_Return);
    QCOMPARE(frm.focusWidget(), frm.edtNewPassword);
    Type(frm.edtNewPassword, QStringLiteral("пароль1"));
    QTest::mouseClick(frm.NewOk, Qt::LeftButton);
    QCOMPARE(Lines(frm.Memo1), QStringList{QStringLiteral("Новый \"Password\" принят.")});
    QVERIFY(frm.PanelNew->isHidden());
    QCOMPARE(ButtonsNot(frm, true), QStringList{});
    p.WithPanel([](SimPanel& panel) {
        QCOMPARE(panel.Service().user, Cp1251({0xCE, 0xEF, 0xE5, 0xF0, 0xE0, 0xF2, 0xEE, 0xF0}));
        QCOMPARE(panel.Service().password, Cp1251({0xEF, 0xE0, 0xF0, 0xEE, 0xEB, 0xFC, '1'}));
        const std::vector<ServiceRequest>& requests = panel.ServiceRequests();
        QCOMPARE(requests.size(), std::size_t{4});
        QVERIFY(requests[2].enciphered && requests[3].enciphered);
    });

    // The panel takes the new ones from now on.
    frm.edtOldUser->clear();
    frm.edtOldPassword->clear();
    QTest::mouseClick(frm.BitBtn4, Qt::LeftButton);
    TypeCredentials(frm, QStringLiteral("Оператор"), QStringLiteral("пароль1"));
    QCOMPARE(Lines(frm.Memo1), QStringList{QStringLiteral("N-версии 87J60->7, 4620->9")});
}

void RemoteServiceWindowTest::refusedOrMissingCredentialsGiveTheButtonsBack() {
    Program p;
    TfrmMain& frm = p.frm();
    p.form->Otladka->setChecked(true);
    QVERIFY(p.OpenFromGrid());
    p.Serve();

    // Nothing typed: said, nothing sent, the panel stays open.
    QTest::mouseClick(frm.BitBtn4, Qt::LeftButton);
    QTest::mouseClick(frm.OldOk, Qt::LeftButton);
    QCOMPARE(Lines(frm.Memo1), QStringList{QStringLiteral("Не введен \"Пользователь\"")});
    QCOMPARE(frm.focusWidget(), frm.edtOldUser);
    frm.edtOldUser->setText(QStringLiteral("admin"));
    QTest::mouseClick(frm.OldOk, Qt::LeftButton);
    QCOMPARE(Lines(frm.Memo1), QStringList{QStringLiteral("Не введен \"Пароль\"")});
    QCOMPARE(frm.focusWidget(), frm.edtOldPassword);
    QVERIFY(frm.PanelOld->isVisible());
    QVERIFY(p.RequestCodes().empty());

    // A wrong password: the action is not done, and every button comes back, `Test` too.
    for (QPushButton* action : {frm.BitBtn4, frm.Test}) {
        frm.edtOldUser->clear();
        frm.edtOldPassword->clear();
        QTest::mouseClick(action, Qt::LeftButton);
        TypeCredentials(frm, QStringLiteral("admin"), QStringLiteral("54321"));
        QCOMPARE(Lines(frm.Memo1),
                 (QStringList{QStringLiteral("Совпадение UserName."),
                              QStringLiteral("Не верный Пользователь или Пароль.")}));
        QCOMPARE(ButtonsNot(frm, true), QStringList{});
        QVERIFY(frm.Test->isEnabled());
        QVERIFY(frm.PanelOld->isHidden());
    }
    QCOMPARE(p.RequestCodes(), (std::vector<std::uint8_t>{0x01, 0x02, 0x01, 0x02}));
}

void RemoteServiceWindowTest::fieldsKeepTheirKeyRules() {
    Program p;
    TfrmMain& frm = p.frm();
    QVERIFY(p.OpenFromGrid());
    frm.PanelOld->setVisible(true);
    frm.PanelNew->setVisible(true);

    // 16 characters at most; Backspace always works; keys that type nothing keep their work.
    for (QLineEdit* edit :
         {frm.edtOldUser, frm.edtOldPassword, frm.edtNewUser, frm.edtNewPassword}) {
        const QString name = edit->objectName();
        Type(edit, QStringLiteral("абвгдежзийклмноп") + QStringLiteral("р"));
        QVERIFY2(edit->text() == QStringLiteral("абвгдежзийклмноп"), qPrintable(name));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY2(edit->text().size() == 15, qPrintable(name));
        Type(edit, QStringLiteral("xy"));
        QVERIFY2(edit->text() == QStringLiteral("абвгдежзийклмноx"), qPrintable(name));
        QTest::keyClick(edit, Qt::Key_Left);
        QVERIFY2(edit->cursorPosition() == 15, qPrintable(name));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY2(edit->text() == QStringLiteral("абвгдежзийклмнx"), qPrintable(name));
    }

    // Ident fields: digits only, five at most.
    for (QLineEdit* edit : {frm.edit_Ident, frm.edtWriteIdent}) {
        edit->clear();
        Type(edit, QStringLiteral("1a2-3 4x5 6"));
        QVERIFY2(edit->text() == QStringLiteral("12345"), qPrintable(edit->objectName()));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY2(edit->text() == QStringLiteral("1234"), qPrintable(edit->objectName()));
    }
    // Leaving the write field keeps its number for the write; a text that is no number is a
    // conversion error, and the number stays.
    const auto leave = [&] {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(frm.edtWriteIdent, &out);
    };
    leave();
    QCOMPARE(frm.edtWriteIdentTag, 1234);
    frm.edtWriteIdent->setText(QString());
    leave();
    QCOMPARE(frm.edtWriteIdentTag, 1234);
    QVERIFY(Lines(p.form->Memo1).last().endsWith(QStringLiteral("Ошибка преобразования \"\"")));
}

void RemoteServiceWindowTest::chipChoiceCancelAndTarget() {
    Program p;
    TfrmMain& frm = p.frm();
    p.form->Otladka->setChecked(true);
    QVERIFY(p.OpenFromGrid());

    QTest::mouseClick(frm.Test, Qt::LeftButton);
    QVERIFY(!frm.Test->isEnabled());
    QCOMPARE(frm.btnLoadTag, service::ActionTest);
    QTest::mouseClick(frm.btnLoad, Qt::LeftButton);
    QVERIFY(frm.ViborMicr->isVisible());
    QVERIFY(frm.RadioButton2->isChecked() && frm.RadioButton3->isHidden());
    QVERIFY(frm.CheckNewZagr->isChecked() && frm.CheckNewZagr->isHidden());
    QCOMPARE(ButtonsNot(frm, false), QStringList{});

    // "Отмена" on the chip choice ends the action: AbortFlag, every button back, `Test` too.
    p.link().service.AbortFlag = 0;
    QTest::mouseClick(frm.BitBtn8, Qt::LeftButton);
    QCOMPARE(p.link().service.AbortFlag.load(), 1);
    QVERIFY(frm.ViborMicr->isHidden() && frm.PanelOld->isHidden());
    QCOMPARE(ButtonsNot(frm, true), QStringList{});
    QVERIFY(frm.Test->isEnabled());

    // The chip chosen: the update goes to where the panel was last heard from.
    p.link().sender.SetTargetAddress("127.0.0.9", 1);
    p.link().sender.SetTargetCard(2);
    QTest::mouseClick(frm.btnLoad, Qt::LeftButton);
    QTest::mouseClick(frm.BitBtn6, Qt::LeftButton);
    QVERIFY(frm.ViborMicr->isHidden() && frm.PanelOld->isVisible());
    QCOMPARE(frm.btnLoadTag, service::ActionUpdate);
    const TargetAddress target = p.link().sender.Target();
    QCOMPARE(target.TargetIp, std::string("127.0.0.1"));
    QCOMPARE(target.TargetPort, p.panel->LocalPort());
    QCOMPARE(target.TargetCard, 0);
    QTest::mouseClick(frm.OldCancel, Qt::LeftButton);
    QVERIFY(frm.PanelOld->isHidden());
    QCOMPARE(ButtonsNot(frm, true), QStringList{});
}

void RemoteServiceWindowTest::actionsReachLaterWindowsThroughHooks() {
    Program p;
    TfrmMain& frm = p.frm();
    p.form->Otladka->setChecked(true);
    QVERIFY(p.OpenFromGrid());
    p.Serve();
    int opened = 0;
    bool opens = false;
    const auto hook = [&] {
        ++opened;
        return opens;
    };
    frm.ShowFormConfig = hook;
    frm.ShowNetNastr = hook;
    frm.ShowTestUO = hook;

    struct Case {
        const char* name;
        QPushButton* TfrmMain::*button;
        bool opens;
    };
    const Case cases[] = {
        {"configuration, nothing opened", &TfrmMain::ConfigPribor, false},
        {"configuration opened", &TfrmMain::ConfigPribor, true},
        {"network settings, nothing opened", &TfrmMain::NetNastrButton, false},
        {"network settings opened", &TfrmMain::NetNastrButton, true},
        {"test, nothing opened", &TfrmMain::Test, false},
        {"test opened", &TfrmMain::Test, true},
    };
    for (const Case& c : cases) {
        opens = c.opens;
        opened = 0;
        QTest::mouseClick(frm.*c.button, Qt::LeftButton);
        TypeCredentials(frm, QStringLiteral("admin"), QStringLiteral("12345"));
        QVERIFY2(opened == 1, c.name);
        const bool isTest = c.button == &TfrmMain::Test;
        // An opened window gives its buttons back when it closes; nothing opened gives them back
        // at once.
        if (isTest) {
            QVERIFY2(frm.Test->isEnabled() == !c.opens, c.name);
            QVERIFY2(ButtonsNot(frm, true).isEmpty(), c.name);
            frm.Test->setEnabled(true);
        } else {
            QVERIFY2(ButtonsNot(frm, !c.opens).isEmpty(), c.name);
            frm.EnableActionButtons();
        }
        frm.edtOldUser->clear();
        frm.edtOldPassword->clear();
    }
    // The network settings come after the WEB interface was switched on.
    QVERIFY(p.WithPanel([](SimPanel& panel) { return panel.Service().webEnabled; }));

    // Closing closes the windows opened from here; `Test` disabled says the test window was.
    std::vector<bool> closedChildren;
    frm.CloseChildWindows = [&](bool testFromHere) { closedChildren.push_back(testFromHere); };
    QTest::mouseClick(frm.Test, Qt::LeftButton);
    TypeCredentials(frm, QStringLiteral("admin"), QStringLiteral("12345"));
    QVERIFY(!frm.Test->isEnabled());
    QVERIFY(frm.close());
    QCOMPARE(closedChildren, std::vector<bool>{true});
    // Opened again, `Test` is back.
    QVERIFY(p.OpenFromGrid());
    QVERIFY(frm.Test->isEnabled());
}

void RemoteServiceWindowTest::closingDuringAnUpdateStopsIt() {
    Program p;
    TForm1& form = *p.form;
    TfrmMain& frm = p.frm();
    const std::filesystem::path file = p.folder.path() / "net_87j60.hex";
    std::ofstream(file) << ":00000001FF\r\n";
    frm.edtLocalFile->setText(QString::fromStdString(file.string()));
    QVERIFY(p.OpenFromGrid());
    p.Serve();
    // The panel never answers the write request.
    QTest::mouseClick(frm.btnLoad, Qt::LeftButton);
    frm.RadioButton1->setChecked(true);
    QTest::mouseClick(frm.BitBtn6, Qt::LeftButton);

    bool stillOpen = false;
    bool abortVisible = false;
    WhenReady close([&] { return Lines(frm.Memo1).contains(QStringLiteral("Ожидание ответа.")); },
                    [&] {
                        abortVisible = frm.BitBtn9->isVisible();
                        frm.close();
                        // Until the update has returned the window is not opened again.
                        stillOpen = form.RemoteServiceOpen();
                        form.N5->trigger();
                    });
    TypeCredentials(frm, QStringLiteral("admin"), QStringLiteral("12345"));
    QVERIFY(close.done());
    QVERIFY(abortVisible);
    QVERIFY(stillOpen);
    QCOMPARE(p.dialogs.told, QStringList{ServiceRefused});
    const QStringList lines = Lines(frm.Memo1);
    QVERIFY2(!lines.contains(QStringLiteral("Нет ACK от Прибора.")), qPrintable(lines.join('|')));
    QCOMPARE(lines.mid(lines.size() - 2),
             (QStringList{QStringLiteral("Ошибка при Обновлении 87J60, или запрещено обновление."),
                          QStringLiteral("Загрузка 87J60 прервана!")}));
    QCOMPARE(p.link().service.TftpTransferActive.load(), 0);
    QVERIFY(frm.BitBtn9->isHidden());
    QCOMPARE(Record(p.link(), p.slot).PendingProgEvent, 2);
    QVERIFY(!form.RemoteServiceOpen());
    QVERIFY(p.OpenFromGrid());
}

void RemoteServiceWindowTest::mainControllerUpdateFromTheWindow() {
    Program p;
    TfrmMain& frm = p.frm();
    const std::filesystem::path file = p.folder.path() / "main_4620.hex";
    frm.edtLocalFile2->setText(QString::fromStdString(file.string()));
    QVERIFY(p.OpenFromGrid());
    p.Serve();
    const auto update = [&] {
        frm.edtOldUser->clear();
        frm.edtOldPassword->clear();
        QTest::mouseClick(frm.btnLoad, Qt::LeftButton);
        QVERIFY(frm.RadioButton2->isChecked());
        QTest::mouseClick(frm.BitBtn6, Qt::LeftButton);
        TypeCredentials(frm, QStringLiteral("admin"), QStringLiteral("12345"));
    };

    // The file of the field, after the version query.
    update();
    QCOMPARE(Lines(frm.Memo1),
             (QStringList{QStringLiteral("N-версии 87J60->7, 4620->9"),
                          QStringLiteral("Загрузочный файл 4620/67k22-> (%1) не найден. Уточните "
                                         "путь к файлу.")
                              .arg(QString::fromStdString(file.string()))}));
    QCOMPARE(ButtonsNot(frm, true), QStringList{});

    // "Прервать" is there while the update runs (the panel never answers the clear) and ends it.
    std::ofstream(file) << ":00000001FF\r\n";
    bool abortShown = false;
    WhenReady interrupt(
        [&] { return Lines(frm.Memo1).contains(QStringLiteral("Команда-\"Очистить\".")); },
        [&] {
            abortShown = frm.BitBtn9->isVisible() && ButtonsNot(frm, false).isEmpty();
            QTest::mouseClick(frm.BitBtn9, Qt::LeftButton);
        });
    update();
    QVERIFY(interrupt.done() && abortShown);
    QCOMPARE(Lines(frm.Memo1).last(), QStringLiteral("Попытки соединения прерваны"));
    QVERIFY(frm.BitBtn9->isHidden());
    QCOMPARE(ButtonsNot(frm, true), QStringList{});
}

void RemoteServiceWindowTest::oneRoutineAtATime() {
    Program p(console::MakerEdition);
    TfrmMain& frm = p.frm();
    p.panel->PlanServiceFaults({{}, {}, Silent()});
    QVERIFY(p.OpenFromGrid());
    frm.CheckBoxOtl->setChecked(true);
    p.Serve();

    QTest::mouseClick(frm.BitBtn4, Qt::LeftButton);
    frm.edtNewUser->setText(QStringLiteral("other"));
    frm.edtNewPassword->setText(QStringLiteral("other"));
    bool testStayed = false;
    WhenReady second([&] { return p.RequestCodes().size() == 3; },
                     [&] {
                         // Each of these would start a routine inside the waiting one.
                         frm.OldOkClick();
                         frm.NewOkClick();
                         QTest::mouseClick(frm.BitBtn3, Qt::LeftButton);
                         QTest::mouseClick(frm.BitBtn7, Qt::LeftButton);
                         QTest::mouseClick(frm.Test, Qt::LeftButton);
                         // Nor may an action be chosen or retargeted under it.
                         frm.btnPasswClick();
                         frm.btnLoadClick();
                         frm.BitBtn6Click();
                         testStayed = frm.Test->isEnabled() && frm.PanelOld->isHidden() &&
                                      frm.ViborMicr->isHidden();
                         // "Прервать" is not shown for a version query; closing ends the wait.
                         frm.close();
                     });
    TypeCredentials(frm, QStringLiteral("admin"), QStringLiteral("12345"));
    QVERIFY(second.done());
    QVERIFY(testStayed);
    QCOMPARE(p.RequestCodes(), (std::vector<std::uint8_t>{0x01, 0x02, 0x15}));
    QCOMPARE(p.routes.Count(), std::size_t{0});
    QVERIFY(Lines(frm.Memo1).isEmpty());
    QCOMPARE(p.link().sender.Target().TargetPort, 0);
    QCOMPARE(frm.btnLoadTag, service::ActionVersions);
}

void RemoteServiceWindowTest::programCloseDuringARoutineWaitsForIt_data() {
    QTest::addColumn<bool>("signal");
    QTest::newRow("closed with its question") << false;
    QTest::newRow("termination signal") << true;
}

void RemoteServiceWindowTest::programCloseDuringARoutineWaitsForIt() {
    QFETCH(bool, signal);
    Program p;
    TForm1& form = *p.form;
    TfrmMain& frm = p.frm();
    p.panel->PlanServiceFaults({{}, {}, Silent()});
    QVERIFY(p.OpenFromGrid());
    p.Serve();
    QSignalSpy closed(&form, &TForm1::closed);

    QTest::mouseClick(frm.BitBtn4, Qt::LeftButton);
    struct Seen {
        bool shutDown = false;
        bool aborted = false;
        bool listening = false;
        bool windowHidden = false;
        int closedSignals = -1;
    } seen;
    WhenReady shutdown([&] { return p.RequestCodes().size() == 3; },
                       [&] {
                           p.dialogs.asked.clear();
                           if (signal) {
                               form.ShutdownWithoutQuestion();
                           } else {
                               form.close();
                           }
                           seen.shutDown = form.ShutDown();
                           seen.aborted = p.link().service.AbortFlag.load() != 0;
                           seen.listening = p.link().CardActive(0);
                           seen.windowHidden = !frm.isVisible();
                           seen.closedSignals = static_cast<int>(closed.count());
                       });
    TypeCredentials(frm, QStringLiteral("admin"), QStringLiteral("12345"));
    QVERIFY(shutdown.done());
    QCOMPARE(p.dialogs.asked.size(), signal ? 0 : 1);
    // While the routine waited: shut down, its wait ended, the link still there for it.
    QVERIFY(seen.shutDown && seen.aborted && seen.listening && seen.windowHidden);
    QCOMPARE(seen.closedSignals, 0);
    // Once it returned, the rest of the shutdown: the link stopped, the device file written with
    // the end of servicing for the station to hear at the next start.
    QCOMPARE(closed.count(), 1);
    QVERIFY(!p.link().CardActive(0));
    QVERIFY(!Lines(frm.Memo1).contains(QStringLiteral("Нет ответа на запрос N-версии.")));
    const DeviceRecord saved = SavedRecord(p.folder.deviceFile(), p.slot);
    QCOMPARE(saved.C_Used, 1);
    QCOMPARE(saved.PendingProgEvent, 2);
    platform::IniFile ini;
    std::string error;
    QVERIFY(ini.Load(p.folder.ini(), error));
    QVERIFY(ini.HasSection("frmMain") && ini.HasSection("Form1"));
}

void RemoteServiceWindowTest::placeAndFilesComeFromTheSettingsFile() {
    {
        Program p(console::StandardEdition, {},
                  "[frmMain]\nLeft=40\nTop=50\nWidth=700\nHeight=480\n"
                  "edtLocalFile=/srv/fw/net_87j60.hex\nedtLocalFile2=/srv/fw/main 67k22.hex\n");
        TfrmMain& frm = p.frm();
        QCOMPARE(frm.pos(), QPoint(40, 50));
        QCOMPARE(frm.size(), QSize(service::RemoteServiceWidth, 480));
        QCOMPARE(frm.edtLocalFile->text(), QStringLiteral("/srv/fw/net_87j60.hex"));
        QCOMPARE(frm.edtLocalFile2->text(), QStringLiteral("/srv/fw/main 67k22.hex"));

        QVERIFY(p.OpenFromGrid());
        frm.move(60, 70);
        frm.resize(service::RemoteServiceWidth, 500);
        frm.edtLocalFile->setText(QStringLiteral("/srv/прошивка/net_87j60.hex"));
        QVERIFY(frm.close());
        platform::IniFile ini;
        std::string error;
        QVERIFY(ini.Load(p.folder.ini(), error));
        QCOMPARE(ini.ReadInteger("frmMain", "Left", 0), 60);
        QCOMPARE(ini.ReadInteger("frmMain", "Top", 0), 70);
        QCOMPARE(ini.ReadInteger("frmMain", "Width", 0), service::RemoteServiceWidth);
        QCOMPARE(ini.ReadInteger("frmMain", "Height", 0), 500);
        QCOMPARE(ini.ReadString("frmMain", "edtLocalFile", ""),
                 std::string("/srv/прошивка/net_87j60.hex"));
        QCOMPARE(ini.ReadString("frmMain", "edtLocalFile2", ""),
                 std::string("/srv/fw/main 67k22.hex"));
        QCOMPARE(ini.ReadString("Form1", "PingHost", ""), std::string("127.0.0.1"));
    }
    // Nothing saved, or a place no screen shows and a damaged height: the defaults.
    for (const char* section : {"", "[frmMain]\nLeft=50000\nTop=-40000\nHeight=x\n"}) {
        Program p(console::StandardEdition, {}, section);
        TfrmMain& frm = p.frm();
        QCOMPARE(frm.pos(), QPoint(27, 104));
        QCOMPARE(frm.size(), QSize(service::RemoteServiceWidth, 419));
        QCOMPARE(frm.edtLocalFile->text(), QStringLiteral("c:\\"));
        QCOMPARE(frm.edtLocalFile2->text(), QStringLiteral("c:\\"));
    }
}

void RemoteServiceWindowTest::fileButtonsChooseTheFiles() {
    Program p;
    TfrmMain& frm = p.frm();
    QVERIFY(p.OpenFromGrid());
    const std::filesystem::path folder = p.folder.path() / "firmware";
    std::filesystem::create_directory(folder);
    const QString chosen = QString::fromStdString((folder / "main_67k22.hex").string());
    std::ofstream(chosen.toStdString()) << ":00000001FF\r\n";
    std::ofstream((folder / "other_4620.hex").string()) << ":00000001FF\r\n";

    struct Case {
        QPushButton* TfrmMain::*button;
        QLineEdit* TfrmMain::*edit;
        const char* dialog;
    };
    for (const Case& c : {Case{&TfrmMain::SpeedButton1, &TfrmMain::edtLocalFile, "OpenDialog1"},
                          Case{&TfrmMain::SpeedButton2, &TfrmMain::edtLocalFile2, "OpenDialog2"}}) {
        (frm.*c.edit)->setText(QString::fromStdString((folder / "other_4620.hex").string()));
        QString startedIn;
        QString dialogName;
        WhenReady choose(
            [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; },
            [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                dialogName = dialog->objectName();
                startedIn = dialog->directory().absolutePath();
                dialog->selectFile(chosen);
                // Through QDialog: the file dialog's own accept is not public.
                static_cast<QDialog*>(dialog)->accept();
            });
        (frm.*c.button)->click();
        QVERIFY(choose.done());
        QCOMPARE(dialogName, QString::fromLatin1(c.dialog));
        QCOMPARE(startedIn, QString::fromStdString(folder.string()));
        QCOMPARE((frm.*c.edit)->text(), chosen);
        QCOMPARE(frm.focusWidget(), frm.*c.edit);
    }
}

}  // namespace kv::test

QTEST_MAIN(kv::test::RemoteServiceWindowTest)
#include "remote_service_window_test.moc"
