// The radio tabs' menus and state: binding, deleting and the network dialogs from the pop-up
// menus, the state reading once and every 10 s, the progress after a second-kind write.

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>

#include "configurator/config_radio_tabs.h"
#include "configurator/config_radio_tabs_texts.h"
#include "configurator/connect_sensor_dialog.h"
#include "configurator/delete_sensor_dialog.h"
#include "configurator/radio_net_dialog.h"
#include "configurator/radio_texts.h"

namespace kv::configurator {

namespace {

namespace text = radio_tab_text;

// The shares of ProgressBar1 that Timer2 fills.
constexpr int Timer2Steps = 6;

}  // namespace

// This opens the first kind's network dialog when RieltaMode is set, and the second kind's
// otherwise.
void ConfigRadioTabs::N5Click() {
    if (flags_.RieltaMode) {
        FormLitera_Qnet->show();
    } else {
        FormLitera_QnetAstra->show();
    }
}

// In first-kind mode this shows the existing bind dialog. Otherwise it makes the second kind's
// dialog only when none exists, so a click while one is open does nothing. Because that dialog
// deletes itself on close, the QPointer turns null and the next click makes a new one.
void ConfigRadioTabs::N4Click() {
    if (flags_.RieltaMode) {
        ToConectRieltIzv->show();
        return;
    }
    if (ToConectAstraIzv) return;
    ToConectAstraIzv = new TToConectAstraIzv(RadioDialogSetup{exchange_, flags_, setup_.view},
                                             setup_.PageControl1->window());
    ToConectAstraIzv->show();
}

// The target comes from the grid of the current mode, and with neither mode set there is no
// target. The delete is sent only after a Yes and only when name, channel and index still match
// what was asked about.
void ConfigRadioTabs::MenuItem1Click() {
    std::optional<RadioDeleteTarget> target;
    if (flags_.RieltaMode) {
        target = grids_.StringGrid_TypeRielta.DeleteTarget();
    } else if (flags_.AstraMode) {
        target = grids_.StringGrid_Astra.DeleteTarget();
    }
    if (!target) {
        Inform(text::DeleteCaption, text::UnknownSensor);
        return;
    }
    const QString question =
        QString::fromUtf8(text::DeleteSensor1) + QString::fromStdString(target->name) +
        QString::fromUtf8(text::DeleteSensor2) + QString::fromStdString(target->channel) +
        QString::fromUtf8(text::DeleteSensor3);
    if (!Ask(text::ConfiguratorCaption, question)) return;
    // A read during the question may have changed the grid: the sensor asked about goes, or none.
    const std::optional<RadioDeleteTarget> still =
        flags_.RieltaMode  ? grids_.StringGrid_TypeRielta.DeleteTarget()
        : flags_.AstraMode ? grids_.StringGrid_Astra.DeleteTarget()
                           : std::nullopt;
    if (!still || still->name != target->name || still->channel != target->channel ||
        still->index != target->index) {
        return;
    }
    exchange_.RadioDeleteSensor(target->index);
    flags_.OperationPending = 1;
    FormDelIzv->show();
}

// This deletes every second-kind sensor after a Yes, with the same pending flag and dialog as a
// single delete, but no grid check.
void ConfigRadioTabs::N6Click() {
    if (!Ask(text::ConfiguratorCaption, QString::fromUtf8(text::DeleteAll))) return;
    exchange_.AstraDeleteAllSensors();
    flags_.OperationPending = 1;
    FormDelIzv->show();
}

// A signal reading is requested for the second-kind grid's current row only when both its name and
// channel cells are filled. The row number is sent as one byte, for example row 7 as 7.
void ConfigRadioTabs::N7Click() {
    const RadioSensorGrid& grid = grids_.StringGrid_Astra;
    const int row = grid.CurrentRow();
    const RadioGridLayout& layout = grid.Layout();
    if (grid.Cell(layout.nameColumn, row).empty() || grid.Cell(layout.channelColumn, row).empty()) {
        Inform(text::SignalCaption, text::UnknownSensor);
        return;
    }
    exchange_.RadioRequestSignal(static_cast<std::uint8_t>(row));
}

// This is a one-off state reading: the answer's label is cleared, and the 10 s cycle is switched
// off with its box unchecked.
void ConfigRadioTabs::SpeedButton2Click() {
    Label47->clear();
    exchange_.RadioRequestState();
    Timer3->stop();
    CheckBox5->setChecked(false);
}

void ConfigRadioTabs::SpeedButton1Click() {
    Label53->clear();
    exchange_.RadioRequestState();
    Timer3->stop();
    CheckBox4->setChecked(false);
}

// Both cycle boxes start and stop the one Timer3.
void ConfigRadioTabs::CheckBox5Click() {
    if (CheckBox5->isChecked()) {
        Timer3->start();
    } else {
        Timer3->stop();
    }
}

void ConfigRadioTabs::CheckBox4Click() {
    if (CheckBox4->isChecked()) {
        Timer3->start();
    } else {
        Timer3->stop();
    }
}

// On each tick, each checked box clears its tab's state label and sends a state request of its
// own.
void ConfigRadioTabs::Timer3Timer() {
    if (CheckBox4->isChecked()) {
        Label53->clear();
        exchange_.RadioRequestState();
    }
    if (CheckBox5->isChecked()) {
        Label47->clear();
        exchange_.RadioRequestState();
    }
}

// Tag counts the progress from 0, and Timer2Timer adds to it on each tick.
void ConfigRadioTabs::StartTimer2() {
    Timer2->setProperty("Tag", 0);
    Timer2->start();
}

// Each tick adds a sixth of the maximum, or at least 1, and shows the sum capped at the maximum.
// Once Tag reaches the maximum, the timer stops, the write is reported done, and Read and Write
// are enabled. For example, with a maximum of 100 the tags run 16, 32, 48, 64, 80, 96, then 112
// shown as 100, and the next tick ends. Without progressMax the maximum is 0, so the first tick
// ends at once.
void ConfigRadioTabs::Timer2Timer() {
    const int maximum = setup_.progressMax ? setup_.progressMax() : 0;
    int tag = Timer2->property("Tag").toInt();
    if (maximum > tag) {
        // A bar shorter than six steps still fills, one step a tick.
        tag += std::max(maximum / Timer2Steps, 1);
        Timer2->setProperty("Tag", tag);
        setup_.view.SetProgress(std::min(tag, maximum));
        return;
    }
    Timer2->stop();
    setup_.view.SetCaption(ConfigLabel::LabelBagRielta, radio_text::StatusWriteOk);
    setup_.view.SetEnabled(ConfigControl::ButtonRead, true);
    setup_.view.SetEnabled(ConfigControl::ButtonWrite, true);
}

// This fills the first-kind grid's model and state label from the last answer; Refresh then copies
// the changed cells and overlays.
void ConfigRadioTabs::RieltaShowState() {
    RadioSensorGrid& grid = grids_.StringGrid_TypeRielta;
    // A short answer shows nothing, not even the status.
    const std::optional<RadioStates> states = exchange_.LastStates();
    if (!states) return;
    grid.ShowState(states);
    Label47->setText(QString::fromStdString(grid.stateLabel));
    Refresh(RadioKind::Rielta);
}

// This does the same as RieltaShowState for the second-kind grid and its label.
void ConfigRadioTabs::AstraShowState() {
    RadioSensorGrid& grid = grids_.StringGrid_Astra;
    // A short answer shows nothing, not even the status.
    const std::optional<RadioStates> states = exchange_.LastStates();
    if (!states) return;
    grid.ShowState(states);
    Label53->setText(QString::fromStdString(grid.stateLabel));
    Refresh(RadioKind::Astra);
}

// The status goes only to an open network dialog of that kind; if none is open, it is dropped.
void ConfigRadioTabs::SetNetStatus(RadioKind kind, const std::string& status) {
    if (kind == RadioKind::Rielta) {
        if (FormLitera_Qnet) FormLitera_Qnet->SetNetStatus(status);
    } else if (FormLitera_QnetAstra) {
        FormLitera_QnetAstra->SetNetStatus(status);
    }
}

// A write requested by the exchange runs the window's Write button handler.
void ConfigRadioTabs::StartConfigWrite() {
    setup_.session.ButtonWriteClick();
}

}  // namespace kv::configurator
