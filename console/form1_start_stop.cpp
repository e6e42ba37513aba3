// Start and stop of the server: the first showing of the window starts it once per run; the close
// (with its question) or a termination signal (without) stops it in order.

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <iostream>

#include "configurator/config_window.h"
#include "console/ask.h"
#include "console/form1.h"
#include "console/help_window.h"
#include "core/device_file.h"
#include "core/station_queue.h"
#include "service/net_settings_window.h"
#include "service/remote_service_window.h"
#include "service/test_window.h"

namespace kv::console {

void TForm1::FormShow() {
    if (ReturnFromTray) {
        ReturnFromTray = false;
        return;
    }
    // The start runs once per run: a later showing (from the tray, after a restore) never loads
    // the device file again or starts threads twice.
    if (started_ || shutDown_) return;
    started_ = true;
    LinkOptions& o = link_->options;

    // 1. Options the threads read.
    o.InstallerEdition = Xaldei->isChecked() ? 1 : 0;
    o.AutoAllowSubstitution = CheckBoxIgnoryPodm->isChecked() ? 1 : 0;
    o.TrafficOn = SpeedButton1->isChecked() ? 1 : 0;
    o.OutEthern = CheckOutEthern->isChecked() ? 1 : 0;
    o.OutCryptTlg = CheckCryptTlg->isChecked() ? 1 : 0;
    o.OutCom = CheckOutCom->isChecked() ? 1 : 0;
    o.COMpust = CheckBoxCOMpust->isChecked() ? 1 : 0;
    o.DebugMode = Otladka->isChecked() ? 1 : 0;
    TrafficMaxLines = 999;
    Edit2->setText(QStringLiteral("999"));
    MemoTrafic->setMaximumBlockCount(TrafficMaxLines + 1);

    QString caption = QString::fromUtf8(WindowCaption);
    const bool maker = Zavod->isChecked();
    const bool installer = Xaldei->isChecked();
    // 2. Maker edition.
    if (maker) {
        CheckBox3->setChecked(true);
        BitBtn1->setVisible(true);
        CheckBoxIgnoryPodm->setVisible(true);
        caption += QStringLiteral(" (Версия для Изготовителя)");
    } else {
        LabelPermanent->setVisible(false);
        CheckBox5->setVisible(false);
        CheckBox5->setChecked(false);
    }
    // 3. Maker or installer edition: no Internet check.
    if (maker || installer) {
        CheckBox_Internet->setVisible(false);
        CheckBox_Internet->setChecked(false);
        CheckAvarAltair->setVisible(false);
        CheckAvarAltair->setChecked(false);
    }
    // 4. Installer edition: one card at the panels' factory address, registration always on.
    if (installer) {
        caption += QStringLiteral("(Версия для установщиков. [IPприбора=10.0.3.1][Порт=5000])");
        Zavod->setChecked(false);
        Zavod->setVisible(false);
        NastrPrib->setChecked(true);
        for (QWidget* hidden :
             std::initializer_list<QWidget*>{CheckBox3, LabelPermanent, CheckBox5, DelOneZareg}) {
            hidden->setVisible(false);
        }
        CheckBox3->setChecked(true);
        CheckBox5->setChecked(true);
        CheckBoxMetric->setChecked(false);
        CheckBoxMetric->setVisible(false);
        o.MetricActive = 0;
        LabelInterface2->setVisible(false);
        LabelInterface3->setVisible(false);
        CheckBoxEnPodm->setVisible(false);
        SetKarta_22->setChecked(false);
        SetKarta_22->setVisible(false);
        GSM_Modem->setChecked(false);
        SetKarta_11->setChecked(true);
        BitBtn1->setVisible(true);
    }
    // 5. Sur-Gard edition.
    if (CheckSurgard->isChecked()) {
        caption += QStringLiteral(" Версия для работы по протоколу SurGard (\"КОБРА\")");
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, QColor(0xC0, 0xDC, 0xC0));
        setPalette(palette);
        setAutoFillBackground(true);
    }
    setWindowTitle(caption);
    // 6.
    o.RegistrationPermanent = CheckBox5->isChecked() ? 1 : 0;

    // A termination signal handled while a question of the steps above was open has already
    // shut the server down: nothing may start after it.
    if (shutDown_) return;

    // 7. The device table. The installer edition starts with an empty one.
    if (!installer) {
        const FileResult loaded = LoadNdx(link_->table, DeviceFilePath(), link_->log);
        if (!loaded.ok) ReportError(QString::fromStdString(loaded.error));
        // A file that could be neither read nor copied aside is never replaced by this run.
        tableReady_ = loaded.ok || loaded.mayReplace;
    } else {
        tableReady_ = true;
    }

    // 8. Switches of the panel link and the station output.
    SetRepeatRequests(o, link_->table, CheckPOVTORTLG->isChecked());
    o.BalanceGsmOff = CheckBoxBalanseGsm->isChecked() ? 1 : 0;
    o.BanEventsAfterAvaria = CheckSostAvar->isChecked() ? 1 : 0;
    o.MultiKTS = CheckMoteKTS->isChecked() ? 1 : 0;
    if (CheckBox_Internet->isChecked()) {
        o.BlockAlarmsNoInternet = CheckAvarAltair->isChecked() ? 1 : 0;
    } else {
        o.BlockAlarmsNoInternet = 0;
        CheckAvarAltair->setChecked(false);
    }

    // 9.
    UpravlKnopkNastr();
    // 10.
    SurGardSwitch();
    InitServer();
    if (TrayAvailable()) CoolTrayIcon1->show();
    // 11. The normal editions go to the tray; the maker's and installer's stay on screen.
    if (!installer && !maker) TimerHide->start();
    // 12.
    Timer_I_Giv->start();
}

void TForm1::InitServer() {
    StringGridIpAdr->setHorizontalHeaderLabels(
        {QStringLiteral("IP Адрес"), QStringLiteral("Порт прибора"), QStringLiteral("Пультовой N"),
         QStringLiteral("N стр."), QStringLiteral("Выкл.")});
    StringGridIpAdr->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Sort choice: column 2 (the number a/b/c), ascending.
    MenuItemVozrast->setData(2);
    MenuItemUbivan->setData(0);
    // The table as loaded, sorted with that choice; the load's own refill is still queued, and
    // the installer edition loads nothing.
    DeviceTableReloaded(true);
    // `Lock` is the device table's own mutex: it exists as long as the table.

    if (link_->options.InstallerEdition.load() == 0) OpenArmPort();
    ApplyNetSettings();

    link_->StartWorker();
    comThread_->Start();
    // Without the privilege to send echo requests the Internet cannot be checked; that is said
    // in the log instead of reporting the Internet absent (and blocking alarms for it).
    CheckInetThread = std::make_unique<station::TCheckInetThread>(
        internetChange, link_->context.timing, PingHost, [this](const std::string& why) {
            link_->log.LogMessage("Проверка глобальной сети невозможна: " + why);
        });
    CheckInetThread->SetActive(CheckBox_Internet->isChecked());
}

bool TForm1::FormClose(bool askFirst) {
    if (shutDown_) return true;
    if (askFirst) {
        const QString text =
            SecondInstance
                ? QStringLiteral("Внимание - Запущен второй экземпляр программы! Закрыть?")
                : QStringLiteral("Внимание - связь с приборами будет нарушена! Исполнить?");
        const bool yes = ask(this, QString::fromUtf8(AppCaption), text);
        // A termination signal may have shut the server down while the question was open; a
        // "No" cannot undo that.
        if (shutDown_) return true;
        if (!yes) return false;
    }
    shutDown_ = true;
    for (QTimer* timer : {Timer_I_Giv, AvtStop, TimerWriteFile, TimerProxi, TimerHide}) {
        timer->stop();
    }

    // The remote-service window closes first, with the windows opened from it; any of the
    // network-settings, configuration and test windows still open is closed here.
    // The help window writes its section on closing, before this window writes its own.
    if (frmMain) frmMain->close();
    if (TestUO && TestUO->TestUOOpen != 0) TestUO->close();
    if (NetNastr && NetNastr->NetNastrOpen != 0) NetNastr->close();
    if (FormConfig && FormConfig->Session().FormConfigOpen != 0) FormConfig->close();
    if (Help_1 != nullptr) Help_1->close();

    // This close may come from inside a wait of a servicing window's exchange (its events run
    // there). The closes above have set AbortFlag; the link they use stops only once every
    // exchange has returned.
    WhenServiceIdle([this] { FinishShutdown(); });
    return true;
}

void TForm1::WhenServiceIdle(std::function<void()> then) {
    const auto again = [this, then] { WhenServiceIdle(then); };
    if (FormConfig && FormConfig->Busy()) {
        FormConfig->WhenIdle(again);
    } else if (NetNastr && NetNastr->Busy()) {
        NetNastr->WhenIdle(again);
    } else if (TestUO && TestUO->Busy()) {
        TestUO->WhenIdle(again);
    } else if (frmMain && frmMain->Busy()) {
        frmMain->WhenIdle(again);
    } else {
        then();
    }
}

void TForm1::FinishShutdown() {
    // The station thread first, then the listeners and the Ethernet worker: asked to stop and
    // joined, never killed; the table and its Lock outlive them for the save below.
    comThread_->Stop();
    link_->Stop();
    if (CheckInetThread) CheckInetThread->Terminate();

    // A failed settings write is reported and the close goes on: the device file matters more.
    WriteIni();
    if (link_->options.InstallerEdition.load() == 0) CloseArmPort();
    // The Sur-Gard output stops before the save, so that the file keeps exactly the events its
    // receiver has not acknowledged.
    SurGardStop();
    // Saved whatever the permanent-registration switch says: the lock file keeps a second copy
    // out of the folder, and the events and registrations since the last timed save must not be
    // lost at a stop.
    SaveDeviceFile();
    CoolTrayIcon1->hide();
    emit closed();
}

void TForm1::ShutdownWithoutQuestion() {
    if (shutDown_) return;
    FormClose(false);
    hide();
}

bool TForm1::SaveDeviceFile() {
    // Only a table that was loaded (or deliberately started empty) may replace the file.
    if (!tableReady_) return false;
    const FileResult saved = SaveNdx(link_->table, DeviceFilePath());
    if (!saved.ok) ReportError(QString::fromStdString(saved.error));
    return saved.ok;
}

void TForm1::ReportError(const QString& text) {
    const QString line = QString::fromStdString(link_->log.TimeToStrHms()) + ' ' + text;
    Memo1Add(line);
    // Also where it is seen after the window has gone (the close) or when there is no screen.
    std::cerr << "kvorvein: " << text.toStdString() << std::endl;
}

}  // namespace kv::console
