// The session's actions: opening, the buttons, the tick and the close.

#include <utility>

#include "configurator/config_codes.h"
#include "configurator/config_session.h"
#include "configurator/config_session_texts.h"

namespace kv::configurator {

void ConfigSession::Open() {
    FormConfigOpen = 1;
    Halt = 0;
    view_.SetEnabled(ConfigControl::ButtonKey, true);
    TxFrame.fill(0);
    const std::uint8_t data[] = {0x00, 0x00};
    Request(CmdCfgIdentify, data);
}

void ConfigSession::ButtonReadClick() {
    ++ConfigSeq;  // answers to any earlier transfer must not match this one
    ConfigOffset = 0;
    ConfigIdleTicks = 0;
    view_.SetProgress(0);
    Halt = 0;
    TxFrame[CfgAtLength] = 0;
    EnableTransferButtons(false);
    SendReadBlock();
    view_.SetCaption(ConfigLabel::LabelBagRielta, "");
    view_.StopStateCycle();
}

void ConfigSession::ButtonWriteClick() {
    ++ConfigSeq;  // one sequence byte for all of this write's blocks
    ConfigOffset = 0;
    ConfigIdleTicks = 0;
    for (std::size_t i = 127; i <= 130; ++i) image_[i] = 0;
    view_.SetProgress(0);
    Halt = 0;
    TxFrame[CfgAtLength] = 0;
    EnableTransferButtons(false);
    SendWriteBlock();
    view_.SetVisible(ConfigControl::Label41, false);
    view_.SetVisible(ConfigControl::Label42, false);
    view_.SetCaption(ConfigLabel::LabelBagRielta, "");
    view_.StopStateCycle();
}

void ConfigSession::ButtonKeyClick() {
    ConfigIdleTicks = 0;
    KeyArmed = 0;
    view_.SetEditKey("");
    const int row = view_.KeyGridRow();
    if (row < 1 || row > 20 || !view_.IsEnabled(ConfigControl::ButtonKey)) return;
    Halt = 0;
    TxFrame[CfgAtLength] = 0;
    view_.SetVisible(ConfigControl::ButtonStopKey, true);
    view_.SetVisible(ConfigControl::PanelSetKey, true);
    view_.SetVisible(ConfigControl::PanelKey, true);
    view_.SetVisible(ConfigControl::ButtonWriteKey, false);
    EnableTransferButtons(false);
    SendReadKey();
}

void ConfigSession::ButtonStopKeyClick() {
    view_.SetVisible(ConfigControl::PanelSetKey, false);
    view_.SetVisible(ConfigControl::PanelKey, false);
    EnableTransferButtons(true);
    Halt = 1;
    TxFrame[CfgAtLength] = 0;
}

void ConfigSession::FormClose() {
    view_.SetEnabled(ConfigControl::ButtonRead, false);
    Halt = 0;
    const std::uint8_t data[] = {0x00, 0x00};
    Request(CmdCfgEnd, data);  // no answer is awaited
    TxFrame[CfgAtLength] = 0;
    Halt = 1;
    FormConfigOpen = 0;
    view_.StopStateCycle();
}

void ConfigSession::Timer1Timer() {
    if (++ConfigIdleTicks > ConfigRxIdleTicks) ConfigRxIndex = 0;
    if (ConfigIdleTicks > ConfigResendTicks && !TimerBusy && TxFrame[CfgAtLength] != 0) {
        TimerBusy = 1;
        ResendAfterSilence();
        TimerBusy = 0;
    }
    DeferredRadioWork();
}

void ConfigSession::ResendAfterSilence() {
    if (ConfigRetries < ConfigSilentRetries) {
        ++ConfigRetries;
    } else {
        const std::uint32_t asked = requestCount_;
        if (!view_.AskOkCancel(text::NoAnswerCaption, text::NoAnswerQuestion)) {
            TxFrame[CfgAtLength] = 0;
            EnableTransferButtons(true);
            return;
        }
        // An answer may have come while the box was open: then there is nothing to resend,
        // even when that answer has already sent the next request.
        if (TxFrame[CfgAtLength] == 0 || requestCount_ != asked) return;
    }
    SendBuffer(TxFrame);
    Halt = 0;
    ConfigIdleTicks = 0;
}

bool ConfigSession::RadioWorkHeld() const {
    return radio_->Busy() || radioWorkQueued_ || (HoldRadioWork && HoldRadioWork());
}

bool ConfigSession::RadioWorkDue() const {
    const ConfigRadioFlags& flags = radioFlags;
    return flags.ReadOrWriteDue() ||
           (flags.OperationPending && (flags.RieltaMode || flags.AstraMode));
}

void ConfigSession::DeferredRadioWork() {
    ConfigRadioFlags& flags = radioFlags;
    if (flags.ReadOrWriteDue() && !RadioWorkHeld()) {
        if (PostRadioWork) {
            radioWorkQueued_ = true;
            PostRadioWork([this] { RunRadioWork(); });
        } else {
            RunRadioWork();
        }
    }
    if (handoff_.RadioStateArrived.exchange(0)) {
        if (flags.AstraMode) {
            radio_->AstraShowState();
        } else {
            radio_->RieltaShowState();
        }
    }
    // A bound key fob or sensor, or a deletion, is followed by a fresh configuration read; while
    // radio work waits or must wait, the acknowledgement stays due.
    if (!RadioWorkHeld() && handoff_.RadioAckArrived.exchange(0) && flags.OperationPending &&
        (flags.RieltaMode || flags.AstraMode)) {
        ButtonReadClick();
    }
}

void ConfigSession::RunRadioWork() {
    radioWorkQueued_ = false;
    ConfigRadioFlags& flags = radioFlags;
    const std::pair<std::uint8_t*, void (ConfigRadio::*)()> work[] = {
        {&flags.RieltaReadRequest, &ConfigRadio::RieltaReadSettings},
        {&flags.RieltaWriteRequest, &ConfigRadio::RieltaWriteSettings},
        {&flags.AstraReadRequest, &ConfigRadio::AstraReadSettings},
        {&flags.AstraWriteRequest, &ConfigRadio::AstraWriteSettings},
    };
    // What comes due while one waits, or while radio work must wait, stays due for a later tick.
    for (const auto& [due, routine] : work) {
        if (RadioWorkHeld()) return;
        if (std::exchange(*due, 0)) (radio_->*routine)();
    }
}

}  // namespace kv::configurator
