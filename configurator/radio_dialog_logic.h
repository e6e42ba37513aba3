#pragma once
// The rules of the radio dialogs without their windows: the binding dialog (either kind), the
// delete dialog and the two network dialogs. Each counts the ticks of its 1 s timer up to its
// limit and closes itself on the first tick that finds OperationPending back at 0, that is once
// the panel has acknowledged and the tables have been read back.
//
// Ending a dialog by "Завершить", by closing its window or, for binding, by its time-out clears
// OperationPending: the operation is abandoned, so neither a late acknowledgement nor the next
// "Считать" may turn it into a configuration write nobody asked for.

#include <cstdint>
#include <string>

#include "configurator/config_session.h"
#include "configurator/radio_tables.h"

namespace kv::configurator {

enum class RadioDialogKind { RieltaBind, AstraBind, Delete, RieltaNet, AstraNet };

// Ticks each dialog counts (its progress bar's maximum).
inline constexpr int BindTicks = 100;
inline constexpr int DeleteTicks = 64;
inline constexpr int RieltaNetTicks = 30;
inline constexpr int AstraNetTicks = 80;
int RadioDialogTicks(RadioDialogKind kind);

// The dialogs' controls the rules touch, by their names in the windows.
enum class RadioDialogControl {
    Label7,     // binding: the prompt to start binding at the device
    Button4,    // "Завершить"
    Connect_1,  // binding: sensors
    Connect_2,  // binding: key fobs and keypads
    Button1,    // network: "Установить"
};

// What the rules reach: the window's controls and timer, the panel and the configuration
// window. The dialog implements it; tests record it.
class RadioDialogView {
public:
    virtual ~RadioDialogView() = default;
    virtual void SetVisible(RadioDialogControl control, bool visible) = 0;
    virtual void SetEnabled(RadioDialogControl control, bool enabled) = 0;
    virtual void SetProgressMax(int maximum) = 0;
    virtual void SetProgress(int position) = 0;          // ProgressBar1
    virtual void SetCount(const std::string& text) = 0;  // Label10
    virtual void SetTimerOn(bool on) = 0;                // Timer1
    virtual void CloseDialog() = 0;
    // RieltaBindCommand(tag).
    virtual void BindCommand(std::uint8_t tag) = 0;
    // RadioWriteNetParams from the dialog's fields.
    virtual void WriteNetParams() = 0;
    // ButtonRead and ButtonWrite of the configuration window enabled.
    virtual void EnableTransferButtons() = 0;
};

class RadioDialogLogic {
public:
    RadioDialogLogic(RadioDialogKind kind, RadioDialogView& view, ConfigRadioFlags& flags);

    RadioDialogKind Kind() const { return kind_; }
    int Counter() const { return counter_; }

    void FormShow();
    // Connect_1 or Connect_2 pressed (with its Tag), or "Установить" (the tag is not used).
    void Start(std::uint8_t tag = 0);
    void Timer1Timer();
    void Button4Click();  // "Завершить"
    // The window closes, whoever closes it.
    void FormClose();
    // The binding dialog's stop: prompt and "Завершить" hidden, timer off, connect buttons on.
    void CloseKnop();

private:
    bool Binding() const {
        return kind_ == RadioDialogKind::RieltaBind || kind_ == RadioDialogKind::AstraBind;
    }
    void ShowCounter();

    RadioDialogKind kind_;
    RadioDialogView& view_;
    ConfigRadioFlags& flags_;
    std::uint8_t counter_ = 0;
};

// The first kind's network settings as its dialog shows them (bytes 97..99 of the sensor list).
// A session-period index the combo has no item for gives -1: no item, no period.
struct RieltaNetFields {
    int network = 0;
    int litera = 0;
    bool newProtocol = false;
    int sessionIndex = -1;
    int missed = 0;
};
RieltaNetFields RieltaNetFieldsFrom(const RadioSensorBytes& list);

// The second kind's: litera (byte 98) and control period in tens of seconds (byte 99).
struct AstraNetTexts {
    std::string litera;
    std::string period;
};
AstraNetTexts AstraNetTextsFrom(const RadioSensorBytes& list);

// The first kind's control period (StaticText1) for a session-period item and a count of missed
// sessions: "8 мин 0 сек", "1 час 0 мин"; empty for no item.
std::string RieltaControlPeriod(int sessionIndex, int missed);

// The second kind's control-period edit: whether a change from `before` to `after` (a key, a
// paste) is taken, and what becomes of the status label.
enum class PeriodKey {
    Refused,     // dropped, status unchanged
    Taken,       // taken, status unchanged (a deletion, a first digit)
    TakenClear,  // taken, status emptied
    OutOfRange,  // dropped, status "Выход за границу диапазона.(<18 или >240)"
};
PeriodKey AstraPeriodKeyPress(const std::string& before, const std::string& after);

// Leaving that edit: a value below 18 becomes "18"; a text without a number keeps its text and
// the status says so.
struct PeriodExit {
    std::string text;
    bool notNumber = false;
};
PeriodExit AstraPeriodExit(const std::string& text);

}  // namespace kv::configurator
