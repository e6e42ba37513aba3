#pragma once
// The configuration session with the panel selected in the main grid: it identifies the panel,
// reads its configuration image in 48-byte blocks, writes it back the same way, reads keys from
// the panel's reader and ends the session. Requests go out plain through the link; answers come
// back as CopyDataFrames from the dispatcher and are assembled here. A 50 ms tick (Timer1Timer)
// abandons half-assembled frames and resends an unanswered request; the window's timer, or a
// test, calls it. Everything runs on the window's thread.
//
// One request is outstanding at a time (TxFrame[1] != 0), and only its own answer ends it: D1 for
// D0, C9 or CB with the request's sequence byte for C8 or CA, CF for CE, any good frame for D4.
// Every block read and block write first moves ConfigSeq on, so a late answer from an earlier
// transfer never matches; the blocks of one write share one sequence byte.
//
// A read gathers its blocks apart and puts them into the image only once it is complete: until
// then the image is what the window shows, whatever the read has received or failed to.
//
// The radio reads and writes that the tick finds due wait for the extension's answers for tens
// of seconds. The window hands them to its event loop (PostRadioWork), so that its tick goes on
// meanwhile (resends, the question after a silent panel, state answers); one runs at a time,
// and nothing else that the tick would start while one waits or is queued starts before it
// has returned.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "configurator/config_codes.h"
#include "configurator/config_image.h"
#include "configurator/config_session_view.h"
#include "core/notifier.h"
#include "core/service_handoff.h"

namespace kv {
class PanelLink;
}

namespace kv::configurator {

// One datagram to the selected panel.
using ConfigSend = std::function<void(const std::uint8_t* bytes, std::size_t size)>;

// SendToDevice(SelectedSlot, ...) through the server's link; the slot is read at each send.
ConfigSend SendToSelectedSlot(PanelLink& link);

inline constexpr std::size_t TxFrameSize = 101;
using TxBuffer = std::array<std::uint8_t, TxFrameSize>;
inline constexpr std::size_t ConfigRxBufferSize = 201;

// Silent ticks before a partial frame is abandoned and before a request is resent; resends
// before the window asks whether to go on.
inline constexpr int ConfigRxIdleTicks = 2;
inline constexpr int ConfigResendTicks = 100;
inline constexpr std::uint8_t ConfigSilentRetries = 7;

// Work handed between the session and the radio tabs, tested and cleared by Timer1Timer.
struct ConfigRadioFlags {
    std::uint8_t RieltaReadRequest = 0;
    std::uint8_t RieltaWriteRequest = 0;
    std::uint8_t RieltaSettingsRead = 0;
    std::uint8_t RieltaMode = 0;
    std::uint8_t AstraReadRequest = 0;
    std::uint8_t AstraWriteRequest = 0;
    std::uint8_t AstraSettingsRead = 0;
    std::uint8_t AstraMode = 0;
    std::uint8_t OperationPending = 0;

    // A radio read or write waits for the tick (or for the radio work to be let go) that runs it.
    bool ReadOrWriteDue() const {
        return RieltaReadRequest || RieltaWriteRequest || AstraReadRequest || AstraWriteRequest;
    }
};

// The block transfer in progress, waiting for its next answer.
enum class BlockTransfer { None, Read, Write };

class ConfigSession {
public:
    // `handoff` supplies RadioStateArrived and RadioAckArrived, which the dispatcher raises.
    ConfigSession(ConfigImage& image, ConfigSessionView& view, ConfigSend send,
                  ServiceHandoff& handoff);

    // The radio tabs' routines; nothing: none.
    void SetRadio(ConfigRadio* radio) { radio_ = radio ? radio : &noRadio_; }

    // The window opens for the selected panel: FormConfigOpen set, Halt cleared, ButtonKey
    // enabled, and the identify request sent from a cleared TxFrame.
    void Open();

    // Sends a copy of `frame` whose byte 1 holds the total length n: byte 1 becomes n - 2 and
    // byte n - 1 the CRC. Nothing is sent under Halt or for an n outside 3..101.
    void SendBuffer(TxBuffer frame);

    // One CopyDataFrame from the dispatcher: its bytes (a length above 128 counts as 128) are
    // assembled into frames, and each good frame is handled.
    void WMCopyData(const CopyDataFrame& message);

    // One 50 ms tick.
    void Timer1Timer();

    BlockTransfer Transfer() const;

    void ButtonReadClick();
    void ButtonWriteClick();
    void ButtonKeyClick();
    void ButtonStopKeyClick();
    // The session's part of the window's close: ButtonRead disabled, D7 sent, nothing
    // outstanding, Halt set, FormConfigOpen cleared, the state cycle stopped. The window saves
    // its bounds and gives the remote-service window its buttons back itself.
    void FormClose();

    // Types 0xFA and 0xFC, once the image is shown: the radio extension in use is the one whose
    // box is checked, the first kind when the image has both bits. Nothing else sets the modes,
    // and without one no radio write, deletion or network dialog could run.
    void TakeRadioModesFromBoxes();

    // The window's fields.
    std::uint8_t KeyArmed = 0;
    std::uint8_t Halt = 0;
    std::uint8_t TimerBusy = 0;
    TxBuffer TxFrame{};
    int DeviceType = 0;
    int DeviceVersion = 0;
    std::uint8_t FormConfigOpen = 0;

    // The exchange's state.
    std::uint8_t ConfigSeq = 0;
    int ConfigOffset = 0;
    int ConfigIdleTicks = 0;
    std::uint8_t ConfigRetries = 0;
    std::array<std::uint8_t, ConfigRxBufferSize> ConfigRxBuffer{};
    int ConfigRxIndex = 0;
    // CRC-8 of the last completed frame, its CRC byte included: 0 for a good one.
    std::uint8_t ConfigRxCrc = 0;
    std::array<std::uint8_t, 8> ConfigKeyBytes{};
    // The blocks of the read in progress, which become image bytes 0..255 when it completes.
    std::array<std::uint8_t, CfgTransferLimit> ConfigReadBlocks{};

    ConfigRadioFlags radioFlags;

    // True while radio reads, writes and the read after an acknowledgement must wait: another
    // servicing window waits for its answer (a radio routine would take it over), or the window
    // shows a dialog whose answer may change the image. Work that comes due meanwhile stays due.
    std::function<bool()> HoldRadioWork;

    // Runs the radio work the tick found due later, from the window's event loop and outside the
    // tick, so that the tick goes on while it waits. Empty: it runs at once, inside the tick.
    std::function<void(std::function<void()> work)> PostRadioWork;
    // Radio work handed to PostRadioWork that has not run yet.
    bool RadioWorkQueued() const { return radioWorkQueued_; }
    // Radio work on its way that may write the image to the panel without "Записать в УО": a
    // radio read or write is due, or a radio dialog's operation (OperationPending) in a radio
    // mode waits for its acknowledgement, the configuration read after it, or the radio read
    // that ends it by writing the configuration back.
    bool RadioWorkDue() const;

private:
    // Builds FE L 01 7F ConfigSeq 00 command data in TxFrame, outstanding, and sends it.
    void Request(std::uint8_t command, std::span<const std::uint8_t> data);
    void SendReadBlock();
    void SendWriteBlock();
    void SendReadKey();

    void HandleFrame(std::size_t size);
    bool AnswersOutstanding() const;
    void IdentifyAnswer();
    void BlockAnswer(std::size_t size);
    void WriteAnswer();
    void KeyAnswer();
    void ReadDone();
    void WriteDone();
    void EnableTransferButtons(bool enabled);
    void ResendAfterSilence();
    void DeferredRadioWork();
    // A radio routine waits or is queued, or radio work must wait for the window.
    bool RadioWorkHeld() const;
    // The due radio reads and writes, in their order, each while none is held.
    void RunRadioWork();

    ConfigImage& image_;
    ConfigSessionView& view_;
    ConfigSend send_;
    ServiceHandoff& handoff_;
    ConfigRadio noRadio_;
    ConfigRadio* radio_ = &noRadio_;
    // Counts the requests made, so that a question answered late can tell whether the request
    // it asked about is still the one outstanding.
    std::uint32_t requestCount_ = 0;
    bool radioWorkQueued_ = false;
};

}  // namespace kv::configurator
