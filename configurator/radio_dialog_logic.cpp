/*
 * Holds the radio dialogs' behaviour apart from Qt. RadioDialogLogic counts timer ticks up to its
 * kind's limit and starts or stops bindings and network writes through RadioDialogView. It uses
 * flags_.OperationPending as the shared sign of a running operation: Start sets it, Button4Click
 * and FormClose clear it, and a tick that finds it clear closes the dialog. Free functions decode
 * the extension's network bytes, format the control period and judge each edit of the Astra period
 * field.
 */
#include "configurator/radio_dialog_logic.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "configurator/radio_dialog_texts.h"
#include "configurator/radio_frames.h"

namespace kv::configurator {

namespace {

namespace text = radio_dialog_text;

constexpr int SessionPeriodItems = 6;
// Session period of each combo item; the first three count seconds, the rest minutes.
constexpr int SessionPeriods[SessionPeriodItems] = {10, 15, 30, 1, 5, 10};
// Combo items from index 3 on count minutes.
constexpr int FirstMinuteItem = 3;

// The Astra period takes at most four characters; values below 241 pass while typing, and on
// leaving, values below 18 are raised to 18.
constexpr std::size_t PeriodMaxChars = 4;
constexpr int PeriodAbove = 241;
constexpr int PeriodLowest = 18;

// The whole string must parse as an int: "12a" and "" give nullopt, "-5" gives -5, and a value
// that overflows int gives nullopt.
std::optional<int> Decimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    int value = 0;
    const char* last = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), last, value);
    if (error != std::errc{} || stop != last) return std::nullopt;
    return value;
}

bool AllDigits(const std::string& text) {
    // An empty string counts as all digits.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `after` is `before` with one stretch taken out (Backspace, Delete, a cut).
bool IsDeletion(const std::string& before, const std::string& after) {
    // Finds the longest common prefix, then requires the rest of `after` to be the tail of
    // `before`. For example, "1234" to "124" has prefix "12" and tail "4", so it is a deletion;
    // "1234" to "132" is not.
    if (after.size() >= before.size()) return false;
    std::size_t common = 0;
    while (common < after.size() && after[common] == before[common]) ++common;
    return before.ends_with(std::string_view(after).substr(common));
}

// "a<big> b<small>" as the control period shows it.
std::string Split(int total, const char* big, const char* small) {
    constexpr int PerUnit = 60;
    // With minutes and seconds, 45 gives "45<small>", and 90 gives "1<big> 30<small>".
    if (total < PerUnit) return std::to_string(total) + small;
    return std::to_string(total / PerUnit) + big + " " + std::to_string(total % PerUnit) + small;
}

}  // namespace

// The progress limit of each kind; 0 is returned only for a value outside the enum.
int RadioDialogTicks(RadioDialogKind kind) {
    switch (kind) {
        case RadioDialogKind::RieltaBind:
        case RadioDialogKind::AstraBind:
            return BindTicks;
        case RadioDialogKind::Delete:
            return DeleteTicks;
        case RadioDialogKind::RieltaNet:
            return RieltaNetTicks;
        case RadioDialogKind::AstraNet:
            return AstraNetTicks;
    }
    return 0;
}

RadioDialogLogic::RadioDialogLogic(RadioDialogKind kind, RadioDialogView& view,
                                   ConfigRadioFlags& flags)
    : kind_(kind), view_(view), flags_(flags) {}

void RadioDialogLogic::ShowCounter() {
    view_.SetProgress(counter_);
    view_.SetCount(std::to_string(counter_));
}

void RadioDialogLogic::FormShow() {
    // The counter and progress maximum are reset on each showing. A binding dialog hides its
    // finish button until a binding starts.
    counter_ = 0;
    view_.SetProgressMax(RadioDialogTicks(kind_));
    ShowCounter();
    if (Binding()) {
        view_.SetVisible(RadioDialogControl::Label7, false);
        view_.SetVisible(RadioDialogControl::Button4, false);
        view_.SetEnabled(RadioDialogControl::Connect_1, true);
        view_.SetEnabled(RadioDialogControl::Connect_2, true);
    }
    // The delete dialog counts from its showing: the deletion has already been sent.
    view_.SetTimerOn(kind_ == RadioDialogKind::Delete);
}

// Delete ignores Start. The flag is set before any frame goes out. Binding disables the connect
// buttons and sends the tag, while the network kinds write their parameters (empty in RadioDialog)
// and then enable Button4.
void RadioDialogLogic::Start(std::uint8_t tag) {
    if (kind_ == RadioDialogKind::Delete) return;
    counter_ = 0;
    ShowCounter();
    flags_.OperationPending = 1;
    if (Binding()) {
        view_.SetVisible(RadioDialogControl::Label7, true);
        view_.SetVisible(RadioDialogControl::Button4, true);
        view_.SetEnabled(RadioDialogControl::Connect_1, false);
        view_.SetEnabled(RadioDialogControl::Connect_2, false);
        view_.SetTimerOn(true);
        view_.BindCommand(tag);
        return;
    }
    view_.SetTimerOn(true);
    view_.WriteNetParams();
    view_.SetEnabled(RadioDialogControl::Button4, true);
}

// Ticks count up to the limit: with a limit of 100, the counter shows 100 on the 100th tick, and
// the 101st tick takes the other branches.
void RadioDialogLogic::Timer1Timer() {
    const int limit = RadioDialogTicks(kind_);
    if (counter_ < limit) {
        ++counter_;
        ShowCounter();
    } else if (Binding()) {
        // Left alone too long: the binding ends as "Завершить" ends it, so an acknowledgement or
        // a read that comes later finishes nothing; only the user closes the dialog. An operation
        // that has just completed is only stopped at the extension, and the dialog closes.
        if (flags_.OperationPending != 0) {
            Button4Click();
            return;
        }
        CloseKnop();
        if (kind_ == RadioDialogKind::RieltaBind) view_.BindCommand(RadioBindStop);
    } else if (kind_ == RadioDialogKind::AstraNet) {
        // Past the limit, AstraNet disables Button4 and enables Button1, which dialogs that do not
        // map Button1 ignore.
        view_.SetEnabled(RadioDialogControl::Button4, false);
        view_.SetEnabled(RadioDialogControl::Button1, true);
    }
    // This check runs after every tick that does not return early, including counting ticks, so a
    // cleared flag closes the dialog on the next tick.
    if (flags_.OperationPending == 0) view_.CloseDialog();
}

void RadioDialogLogic::Button4Click() {
    // The flag is cleared first in each case, and the window's transfer buttons are given back at
    // the end whatever the kind.
    flags_.OperationPending = 0;
    switch (kind_) {
        case RadioDialogKind::RieltaBind:
        case RadioDialogKind::AstraBind:
            CloseKnop();
            if (kind_ == RadioDialogKind::RieltaBind) view_.BindCommand(RadioBindStop);
            break;
        case RadioDialogKind::Delete:
            view_.SetTimerOn(false);
            view_.CloseDialog();
            break;
        case RadioDialogKind::RieltaNet:
        case RadioDialogKind::AstraNet:
            // The network kinds reset the progress bar but not counter_.
            view_.SetProgress(0);
            view_.SetTimerOn(false);
            view_.SetEnabled(RadioDialogControl::Button4, false);
            break;
    }
    view_.EnableTransferButtons();
}

void RadioDialogLogic::FormClose() {
    // Closing never sends the stop frame; a binding only returns its controls to the idle state.
    flags_.OperationPending = 0;
    if (Binding()) {
        CloseKnop();
    } else {
        view_.SetTimerOn(false);
    }
}

// Leaves the binding controls as FormShow sets them, with the timer stopped.
void RadioDialogLogic::CloseKnop() {
    view_.SetVisible(RadioDialogControl::Label7, false);
    view_.SetVisible(RadioDialogControl::Button4, false);
    view_.SetTimerOn(false);
    view_.SetEnabled(RadioDialogControl::Connect_1, true);
    view_.SetEnabled(RadioDialogControl::Connect_2, true);
}

// The litera byte keeps the litera in its low nibble and the new-protocol sign in bit 4. The
// period byte's low nibble is the session index, valid only from 0 to 5 and otherwise -1, and its
// high nibble the missed-session count; for example, 0x23 gives index 3 and 2 missed.
RieltaNetFields RieltaNetFieldsFrom(const RadioSensorBytes& list) {
    constexpr std::uint8_t LiteraMask = 0x0F;
    constexpr std::uint8_t NewProtocolBit = 0x10;
    const std::uint8_t period = list[RadioPeriodAt];
    RieltaNetFields fields;
    fields.network = list[RadioNetNumberAt];
    fields.litera = list[RadioLiteraAt] & LiteraMask;
    fields.newProtocol = (list[RadioLiteraAt] & NewProtocolBit) != 0;
    const int index = period & 0x0F;
    fields.sessionIndex = index < SessionPeriodItems ? index : -1;
    fields.missed = period >> 4;
    return fields;
}

AstraNetTexts AstraNetTextsFrom(const RadioSensorBytes& list) {
    // The Astra bytes are shown as raw decimal.
    return {std::to_string(list[RadioLiteraAt]), std::to_string(list[RadioPeriodAt])};
}

std::string RieltaControlPeriod(int sessionIndex, int missed) {
    if (sessionIndex < 0 || sessionIndex >= SessionPeriodItems) return {};
    // The period is (missed + 1) sessions long. For example, index 1 (15 s) with 3 missed gives
    // 60, shown as "1 min 0 s"; index 4 (5 min) with 0 missed gives "5 min".
    const int total = (missed + 1) * SessionPeriods[sessionIndex];
    return sessionIndex < FirstMinuteItem ? Split(total, text::Minutes, text::Seconds)
                                          : Split(total, text::Hours, text::Minutes);
}

// Checks run in order: an unchanged text or a deletion is taken, non-digits are refused, and a
// field already at four characters is refused. For example, "24" to "240" is TakenClear, "24" to
// "241" is OutOfRange, and "123" to "1234" is OutOfRange.
PeriodKey AstraPeriodKeyPress(const std::string& before, const std::string& after) {
    if (after == before || IsDeletion(before, after)) return PeriodKey::Taken;
    if (!AllDigits(after)) return PeriodKey::Refused;
    if (before.size() >= PeriodMaxChars) return PeriodKey::Refused;
    if (before.empty() && after.size() == 1) return PeriodKey::Taken;
    const std::optional<int> value = Decimal(after);
    if (after.size() < PeriodMaxChars && value && *value < PeriodAbove) {
        return PeriodKey::TakenClear;
    }
    return PeriodKey::OutOfRange;
}

PeriodExit AstraPeriodExit(const std::string& text) {
    // Text that is not a number, including empty text, comes back unchanged with the flag true.
    // Lower numbers are raised: "5" becomes "18".
    const std::optional<int> value = Decimal(text);
    if (!value) return {text, true};
    if (*value < PeriodLowest) return {std::to_string(PeriodLowest), false};
    return {text, false};
}

}  // namespace kv::configurator
