// The window's timers: the one-second heartbeat, the automatic end of traffic output and of a
// registration window, the deferred save of the device file, and the second-copy guard.

#include <QCheckBox>
#include <QTimer>
#include <QToolButton>

#include "console/form1.h"

namespace kv::console {

void TForm1::Timer_I_GivTimer() {
    // The worker's one-second work (resends, supervision) runs on its own thread.
    link_->Tick();
    Timer_I_GivTag = Timer_I_GivTag >= 59 ? 0 : Timer_I_GivTag + 1;

    LinkOptions& o = link_->options;
    if (!CheckBoxMetric->isChecked()) {
        o.MetricActive = 0;
    } else if (const std::uint8_t holdOff = o.MetricHoldOff.load(); holdOff > 0) {
        o.MetricHoldOff = static_cast<std::uint8_t>(holdOff - 1);
        o.MetricActive = 0;
    } else {
        o.MetricActive = 1;
    }
    if (Timer_I_GivTag % 8 == 0 && o.MetricActive.load() == 1)
        routes_->SelectRouteCard(link_->table);
    if (Timer_I_GivTag % 10 == 0) {
        RetryNetSettings();
        // The gateway's answer arrives later as a queued call; a ping still under way (or one
        // the retry just sent) is not doubled.
        if (GSM_Modem->isChecked() && GsmPingOn && !gsmPingAwaited_ && !IdIcmpClient1->Busy()) {
            StartGsmPing(GsmPingKind::Heartbeat, false);
        }
    }
}

void TForm1::AvtStopTimer() {
    // Starting the timer again while it runs does not restart the count.
    if (AvtStopTag < 300) {
        ++AvtStopTag;
        return;
    }
    AvtStop->stop();
    AvtStopTag = 0;
    LinkOptions& o = link_->options;
    if (CheckStop->isChecked()) {
        SpeedButton4->setChecked(true);
        o.TrafficOn = 0;
    }
    if (o.RegistrationPermanent.load() == 0 && o.RegOneTarget[0].load() == 0 &&
        o.RegistrationActive.load() == 1) {
        o.RegistrationActive = 0;
        CheckBox3->setChecked(false);
        SaveDeviceFile();
    }
    DelOneZareg->setChecked(false);
}

void TForm1::TimerWriteFileTimer() {
    if (link_->table.TableChanged.exchange(0) != 0) {
        if (!SaveRegPending) TimerWriteFileWaited = 0;
        TimerWriteFileTag = 3;
        SaveRegPending = true;
    }
    if (!SaveRegPending) return;
    // A change restarts the count: the file is written on the third tick after the last tick
    // that saw a change. Events change the table all the time, though, so a save is never put
    // off longer than a few ticks after the first change it waits for: a crash must not lose
    // more than that.
    if (TimerWriteFileTag == 0 || TimerWriteFileWaited >= MaxDeferredSaveTicks) {
        SaveRegPending = false;
        if (link_->options.RegistrationActive.load() == 0) CheckBox3->setChecked(false);
        SaveDeviceFile();
    } else {
        --TimerWriteFileTag;
        ++TimerWriteFileWaited;
    }
}

void TForm1::TimerProxiTimer() {
    // The lock file of the program folder already keeps a second copy out, so a station port that
    // could not be opened (busy, no permission) is no sign of one: it has been logged with its
    // reason, and this copy goes on relaying and saving its table.
    TimerProxi->stop();
}

void TForm1::TimerHideTimer() {
    if (TimerHideTag == 0) {
        TimerHideTag = 1;
        return;
    }
    TimerHide->stop();
    TimerHideTag = 0;
    if (TrayAvailable()) {
        hide();
    } else {
        // Without a tray a hidden window could never be reached again.
        showMinimized();
    }
}

}  // namespace kv::console
