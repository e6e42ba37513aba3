// The radio extension's answers, state answers and table parsers with any content.
//
// An input's byte 0, modulo 3, chooses the mode; the rest is read a byte at a time (zeros once it
// has ended).
//
// 0, the exchange: routines run one after another, each led by a header byte h:
//   h & 3        the routine: first-kind read, second-kind read, first-kind write, second-kind
//   write h >> 2 & 3   the routine's settings-read flag before it: 1 set, 2 cleared, else as it was
//   h bit 4      OperationPending
//   h bit 5      the routine's kind is the one in use (its mode flag set, the other's cleared)
//   h bit 6      AbortFlag cleared before the routine (else it stays as the last routine left it)
//   h bit 7      the next byte e edits what the grid hands back on a write: the tamper bit of slot
//                e % 32 toggled and its owner code set to e
//   Each request the routine sends is answered at once, ahead of its wait (every wait lasts 0 ms,
//   so only what arrived then is taken): answers, each led by a tag byte t; bit 7 of t: another
//   arrives in the same pass. t & 7:
//     0          nothing arrives
//     1          "Прервать" (AbortFlag := 1)
//     2          a raw frame: n, n bytes (zeros after them)
//     3          a frame built with its CRC: d, then d bytes; bit 4 the command from the next byte
//                (else the awaited one); bit 5 then L := the next byte; bit 6 the marker from the
//                next byte (else EF)
//     4          the answer to the awaited command with (t >> 3 & 7) - 4 data bytes more than it
//                must carry; a version answer's data from the input, a table's from a pattern
//                seeded by the next byte
//     5          a state answer of 96 + (t >> 3 & 7) - 4 data bytes, seeded by the next byte
//     6          an acknowledgement (F0)
//     7          the request's data echoed back under its command
//   Frames in 2, 3 and 7 are handed over as the dispatcher routes them by their command (answers
//   and refusals into ReplyFrame, F0 as an acknowledgement, F4 as a state), whatever their marker
//   and CRC, so that the routines' own checks are what keeps bad ones out; with bit 3 of t set,
//   one is put into ReplyFrame under the awaited code whatever it holds.
//
// 1, the state displays: the configuration session's timer with the radio tabs' state displays
//   over the exchange's last state answer. Steps, each led by a tag byte t; t & 7:
//     0          a state answer of 96 + (t >> 3 & 7) - 4 data bytes, seeded by the next byte; bit 6
//                a CRC that does not match
//     1          a raw state: n, n bytes
//     2          a raw frame into ReplyFrame (n, n bytes): another answer after the state
//     3          a state built from the input: d, d bytes; bit 3 then L := the next byte
//     4          (t >> 3) + 1 ticks of the timer
//     5          the next byte: bit 0 the second kind in use, bit 1 the first, bit 2
//                OperationPending
//     6          an acknowledgement (RadioAckArrived)
//     7          one tick
//
// 2, the parsers: one frame (built as tag byte 1 says, as in the exchange mode's 2 and 3, awaiting
//   the command of byte 2) into the answer check for each command, the state reader and the
//   version line, each reading a heap buffer of exactly 128 bytes; then that frame as the answer
//   to every version request of a read of either kind, for the gate.
//
// Checked (abort on a break): a table changes only when an answer that carries it whole (F1 L >=
// 103, F5 L >= 100, F9 L >= 36; well-formed by this file's own reading) is taken for its request,
// and then holds that answer's data; a shown table is the table; otherwise it stays as it was; a
// read asks for the tables exactly when the first well-formed version answer taken passes the gate
// (L >= 5, byte 4 >= 77, byte 5 >= 48 or 51); requests go in their order, at most three tries a
// step; a read succeeds exactly when all three tables came, and only then sets its settings-read
// flag and, with an operation pending in its mode, starts the configuration write; a write without
// a read sends and says nothing, and succeeds exactly when both echoes came well-formed; a failed
// second-kind write leaves "Считать" and "Записать в УО" enabled; no routine leaves a wait
// outstanding; the answer checks and the state reader agree with this file's reading of the
// format; a state display shows the last state answer itself, exactly when it carries all slots,
// once per arrival, for the kind in use, and no state answer makes the session send. ASan sees a
// read past a heap frame; nothing leaves the process (the panel's slot has no card to send
// through, the link is never started).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/config_image.h"
#include "configurator/config_session.h"
#include "configurator/config_session_view.h"
#include "configurator/radio_exchange.h"
#include "configurator/radio_tables.h"
#include "configurator/radio_texts.h"
#include "core/frame.h"
#include "core/notifier.h"
#include "core/panel_link.h"
#include "core/service_handoff.h"
#include "core/timing.h"
#include "fuzz/own_crc8.h"
#include "service/service_commands.h"
#include "service/service_context.h"
#include "service/service_reporter.h"

namespace {

using namespace kv;
using namespace kv::configurator;
namespace text = radio_text;

constexpr std::uint8_t Plain = 0xEF;
constexpr std::uint8_t Tag = 0x55;
constexpr std::uint8_t LongestLength = 126;
constexpr std::uint8_t Versions = 0x15;
constexpr std::uint8_t AckCode = 0xF0;
constexpr std::uint8_t ReadSensors = 0xF1;
constexpr std::uint8_t WriteOwners = 0xF2;
constexpr std::uint8_t StateCode = 0xF4;
constexpr std::uint8_t ReadZones = 0xF5;
constexpr std::uint8_t WriteZones = 0xF6;
constexpr std::uint8_t ReadOwners = 0xF9;
constexpr std::size_t SensorBytes = 100;
constexpr std::size_t ZoneBytes = 97;
constexpr std::size_t OwnerBytes = 33;
constexpr std::size_t Slots = 32;
constexpr int TriesPerStep = 3;
constexpr int RoutineLimit = 16;
constexpr int StepLimit = 4096;
constexpr std::uint16_t PanelSlot = 0;

// The routine's lines so far, shown with a break to tell what it was doing.
const std::vector<std::string>* linesSoFar = nullptr;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "radio_fuzz: %s\n", what);
    if (linesSoFar != nullptr) {
        for (const std::string& line : *linesSoFar) std::fprintf(stderr, "  | %s\n", line.c_str());
    }
    std::abort();
}

void Require(bool holds, const char* what) {
    if (!holds) Broken(what);
}

// ---------------------------------------------------------------------------------------------
// This file's own reading of the format.

using fuzz::OwnCrc8;

// Data bytes an answer must carry to be used.
std::size_t OwnNeeds(std::uint8_t command) {
    switch (command) {
        case ReadSensors:
            return SensorBytes;
        case ReadZones:
            return ZoneBytes;
        case ReadOwners:
            return OwnerBytes;
        case StateCode:
            return 3 * Slots;
        case Versions:
            return 2;
        default:
            return 0;
    }
}

// EF L 55 command, L at most 126, CRC-8 over [0..L] at [L+1].
bool OwnWellFormed(const Frame& frame, std::uint8_t command) {
    const std::size_t length = frame[1];
    return frame[0] == Plain && frame[2] == Tag && frame[3] == command && length <= LongestLength &&
           OwnCrc8(frame.data(), length + 1) == frame[length + 1];
}

bool OwnUsable(const Frame& frame, std::uint8_t command) {
    return OwnWellFormed(frame, command) && frame[1] >= OwnNeeds(command) + 3;
}

bool OwnGate(const Frame& frame, RadioKind kind) {
    return OwnUsable(frame, Versions) && frame[4] >= 77 &&
           frame[5] >= (kind == RadioKind::Rielta ? 48 : 51);
}

std::string OwnVersionLine(const Frame& frame) {
    char line[96];
    if (frame[1] == 5) {
        std::snprintf(line, sizeof line, "N-версии 87J60->%d, 4620->%d", frame[4], frame[5]);
        return line;
    }
    if (frame[1] != 9) return {};
    static const char* const Chips[3] = {"4620", "67k22", "46k22"};
    std::snprintf(line, sizeof line, "N-версии 87J60->%d.%d; ", frame[4], frame[6]);
    std::string result = line;
    if (frame[9] > 2) return result + "Ош1";
    std::snprintf(line, sizeof line, "%s->%d.%d", Chips[frame[9]], frame[5], frame[7]);
    return result + line;
}

bool SameFlags(const ConfigRadioFlags& a, const ConfigRadioFlags& b) {
    return a.RieltaReadRequest == b.RieltaReadRequest &&
           a.RieltaWriteRequest == b.RieltaWriteRequest &&
           a.RieltaSettingsRead == b.RieltaSettingsRead && a.RieltaMode == b.RieltaMode &&
           a.AstraReadRequest == b.AstraReadRequest && a.AstraWriteRequest == b.AstraWriteRequest &&
           a.AstraSettingsRead == b.AstraSettingsRead && a.AstraMode == b.AstraMode &&
           a.OperationPending == b.OperationPending;
}

template <class Table>
bool SameAsData(const Table& table, const Frame& answer) {
    return std::equal(table.begin(), table.end(), answer.begin() + 4);
}

// ---------------------------------------------------------------------------------------------
// Input and frames.

class Input {
public:
    explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool Ended() const { return at_ >= bytes_.size(); }
    std::uint8_t Byte() { return Ended() ? 0 : bytes_[at_++]; }
    std::vector<std::uint8_t> Bytes(std::size_t count) {
        const std::size_t taken = std::min(count, bytes_.size() - std::min(at_, bytes_.size()));
        std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                                      bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + taken));
        at_ += taken;
        return out;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

Frame Built(std::uint8_t marker, std::uint8_t command, std::span<const std::uint8_t> data) {
    Frame frame{};
    const std::size_t count = std::min<std::size_t>(data.size(), LongestLength - 3);
    frame[0] = marker;
    frame[1] = static_cast<std::uint8_t>(count + 3);
    frame[2] = Tag;
    frame[3] = command;
    std::copy_n(data.begin(), count, frame.begin() + 4);
    frame[count + 4] = OwnCrc8(frame.data(), count + 4);
    return frame;
}

Frame Raw(Input& in) {
    Frame frame{};
    const std::vector<std::uint8_t> bytes = in.Bytes(in.Byte());
    std::copy_n(bytes.begin(), std::min(bytes.size(), frame.size()), frame.begin());
    return frame;
}

std::vector<std::uint8_t> Pattern(std::size_t count, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed * 37u + i * (seed | 1u) + (i >> 3));
    }
    return bytes;
}

// `needs` data bytes, `delta` (-4..3) more or fewer.
std::size_t WithDelta(std::size_t needs, int delta) {
    const int count = static_cast<int>(needs) + delta;
    return static_cast<std::size_t>(std::clamp(count, 0, LongestLength - 3));
}

Frame StateAnswer(Input& in, std::uint8_t tag) {
    const int delta = (tag >> 3 & 7) - 4;
    const std::uint8_t seed = in.Byte();
    Frame frame = Built(Plain, StateCode, Pattern(WithDelta(3 * Slots, delta), seed));
    if (tag & 0x40) frame[frame[1] + 1] ^= 0x01;
    return frame;
}

// Tag kinds 2 and 3 of the exchange mode: a raw frame, or one built with its CRC.
Frame FrameFromInput(Input& in, std::uint8_t tag, std::uint8_t awaited) {
    if ((tag & 7) == 2) return Raw(in);
    const std::uint8_t marker = (tag & 0x40) ? in.Byte() : Plain;
    const std::uint8_t command = (tag & 0x10) ? in.Byte() : awaited;
    const std::vector<std::uint8_t> data = in.Bytes(in.Byte());
    Frame frame = Built(marker, command, data);
    // A length byte that lies, up to 255: its CRC would lie past the frame.
    if (tag & 0x20) frame[1] = in.Byte();
    return frame;
}

// ---------------------------------------------------------------------------------------------
// The window, the grids and the log as the routines see them.

class RecordingReporter final : public service::ServiceReporter {
public:
    void Start() {
        lines.clear();
        progress1_ = progress1Max_ = 0;
    }
    void AddLine(const std::string& line) override { lines.push_back(line); }
    void SetProgress1Max(int maximum) override {
        progress1Max_ = std::max(maximum, 0);
        progress1_ = std::min(progress1_, progress1Max_);
    }
    void SetProgress1(int position) override {
        progress1_ = std::clamp(position, 0, progress1Max_);
    }
    int Progress1() const override { return progress1_; }
    void SetProgress2Max(int) override {}
    void SetProgress2(int) override {}
    void ProcessMessages() override {}
    bool DebugMode() const override { return false; }

    bool Has(std::string_view line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::vector<std::string> lines;

private:
    int progress1_ = 0;
    int progress1Max_ = 0;
};

class RecordingWindow final : public ConfigSessionView {
public:
    void Start() {
        enabled_.fill(true);
        status = {};
        calls = 0;
    }
    void SetEnabled(ConfigControl control, bool enabled) override {
        ++calls;
        enabled_[Index(control)] = enabled;
    }
    bool IsEnabled(ConfigControl control) const override { return enabled_[Index(control)]; }
    void SetVisible(ConfigControl, bool) override { ++calls; }
    bool IsChecked(ConfigControl) const override { return false; }
    std::string Caption(ConfigLabel label) const override {
        return label == ConfigLabel::LabelBagRielta ? status : std::string();
    }
    void SetCaption(ConfigLabel label, const std::string& caption) override {
        ++calls;
        if (label != ConfigLabel::LabelBagRielta) return;
        Require(caption.empty() || caption == text::StatusError || caption == text::StatusReadOk ||
                    caption == text::StatusWriteOk,
                "a status line of another text");
        status = caption;
    }
    void SetProgressMax(int) override {}
    void SetProgress(int) override {}
    void SetEditKey(const std::string&) override {}
    int KeyGridRow() const override { return 1; }
    void LayOutForTypeFA() override {}
    void UpDate_1() override {}
    void StopStateCycle() override {}
    bool AskOkCancel(const std::string&, const std::string&) override { return false; }

    std::string status;
    int calls = 0;

private:
    static std::size_t Index(ConfigControl control) { return static_cast<std::size_t>(control); }
    std::array<bool, 16> enabled_{};
};

// The grids: each table shown is checked against the answer the exchange has just taken (nothing
// else writes ReplyFrame meanwhile: the link's worker never runs).
class RecordingGrids final : public RadioTablesView {
public:
    explicit RecordingGrids(const ServiceHandoff& handoff) : handoff_(handoff) {}

    void Start(RadioKind kind) {
        kind_ = kind;
        shownSensors.reset();
        shownZones.reset();
        shownOwners.reset();
        collectedZones.reset();
        collectedOwners.reset();
        clearPending_ = false;
        timer2Starts = configWrites = 0;
        edit.reset();
    }

    void ClearSensorGrid(RadioKind kind) override {
        Require(kind == kind_, "another kind's grid cleared");
        clearPending_ = true;
    }
    void ShowSensorList(RadioKind kind, const RadioSensorBytes& list) override {
        Require(clearPending_, "a sensor list shown over a grid not cleared");
        clearPending_ = false;
        Shown(kind, ReadSensors, list, "a sensor list shown from an answer that does not carry it",
              "a sensor list shown that is not its answer's data");
        shownSensors = list;
    }
    void ShowZoneMap(RadioKind kind, const RadioZoneBytes& map) override {
        Shown(kind, ReadZones, map, "a zone map shown from an answer that does not carry it",
              "a zone map shown that is not its answer's data");
        shownZones = map;
    }
    void ShowOwnerCodes(RadioKind kind, const RadioOwnerBytes& codes) override {
        Shown(kind, ReadOwners, codes, "owner codes shown from an answer that does not carry them",
              "owner codes shown that are not their answer's data");
        shownOwners = codes;
    }
    void CollectZoneMap(RadioKind kind, RadioZoneBytes& map) override {
        Require(kind == kind_, "another kind's zone map collected");
        if (edit) map[RadioSlotAt(*edit % Slots) + 2] ^= RadioZoneTamperBit;
        collectedZones = map;
    }
    void CollectOwnerCodes(RadioKind kind, RadioOwnerBytes& codes) override {
        Require(kind == kind_, "another kind's owner codes collected");
        if (edit) codes[1 + *edit % Slots] = *edit;
        collectedOwners = codes;
    }
    void SetNetStatus(RadioKind, const std::string&) override {
        Broken("a network dialog's status from a table routine");
    }
    void StartTimer2() override { ++timer2Starts; }
    void StartConfigWrite() override { ++configWrites; }

    bool ClearPending() const { return clearPending_; }

    std::optional<RadioSensorBytes> shownSensors;
    std::optional<RadioZoneBytes> shownZones;
    std::optional<RadioOwnerBytes> shownOwners;
    std::optional<RadioZoneBytes> collectedZones;
    std::optional<RadioOwnerBytes> collectedOwners;
    int timer2Starts = 0;
    int configWrites = 0;
    std::optional<std::uint8_t> edit;

private:
    template <class Table>
    void Shown(RadioKind kind, std::uint8_t command, const Table& table, const char* notCarried,
               const char* notData) {
        Require(kind == kind_, "a table shown in another kind's grid");
        const Frame answer = handoff_.ReplyFrame();
        Require(OwnUsable(answer, command), notCarried);
        Require(SameAsData(table, answer), notData);
    }

    const ServiceHandoff& handoff_;
    RadioKind kind_ = RadioKind::Rielta;
    bool clearPending_ = false;
};

// ---------------------------------------------------------------------------------------------
// The harness.

enum class Routine { RieltaRead, AstraRead, RieltaWrite, AstraWrite };

struct Taken {
    std::uint8_t command = 0;
    Frame answer{};
};

class Harness final : public ConfigRadio {
public:
    Harness() : link_(notifier_, NoWaits()), grids_(link_.service) {
        TableAccess table = link_.table.Access();
        DeviceRecord& record = table[PanelSlot];
        record.C_Used = 1;
        // No card to send through: every request is dropped at the sender.
        record.C_Card = 0xFF;
    }

    void Run(std::span<const std::uint8_t> data) {
        if (data.empty()) return;
        Input in(data.subspan(1));
        Reset();
        switch (data[0] % 3) {
            case 0:
                RunExchange(in);
                return;
            case 1:
                RunStates(in);
                return;
            default:
                RunParsers(in);
                return;
        }
    }

    // ConfigRadio: the radio tabs' state displays, over the exchange's last state answer.
    void RieltaShowState() override { ShowState(RadioKind::Rielta); }
    void AstraShowState() override { ShowState(RadioKind::Astra); }
    bool Busy() const override { return exchange_->Busy(); }

private:
    static const Timing& NoWaits() {
        static const Timing timing = [] {
            Timing t;
            // Only an answer that arrived before the wait is taken.
            t.radioRieltaReplyWait = t.radioAstraReplyWait = std::chrono::milliseconds(0);
            t.radioWritePause = std::chrono::milliseconds(0);
            return t;
        }();
        return timing;
    }

    void Reset() {
        ServiceHandoff& handoff = link_.service;
        handoff.AwaitedReply.store(0);
        handoff.AbortFlag.store(0);
        handoff.SelectedSlot.store(PanelSlot);
        handoff.RadioAckArrived.store(0);
        handoff.RadioStateArrived.store(0);
        handoff.PutReplyFrame(Frame{});
        handoff.PutRadioState(Frame{});
        handoff.RadioStateArrived.store(0);
        lastState_ = Frame{};
        stateDue_ = false;
        flags_ = {};
        reporter_.Start();
        window_.Start();
        context_.emplace(link_, NoWaits(), reporter_);
        context_->onRequestSent = [this] { RequestSent(); };
        exchange_.emplace(*context_, flags_, window_, grids_);
        answer_ = {};
        linesSoFar = &reporter_.lines;
    }

    // ------------------------------------------------------------------ the panel's side

    void RequestSent() {
        ServiceHandoff& handoff = link_.service;
        const std::uint8_t awaited = handoff.AwaitedReply.load();
        Require(awaited != 0, "a request sent with no answer awaited");
        requests_.push_back(awaited);
        Require(requests_.size() < 64, "a routine sends on and on");
        if (answer_) {
            answer_(awaited);
        } else if (in_ != nullptr) {
            bool more = true;
            while (more && !in_->Ended()) {
                const std::uint8_t tag = in_->Byte();
                more = (tag & 0x80) != 0;
                Deliver(tag, awaited);
            }
        }
        // WaitReply looks at AbortFlag first, then at AwaitedReply.
        if (handoff.AbortFlag.load() == 0 && handoff.AwaitedReply.load() == 0) {
            taken_.push_back({awaited, handoff.ReplyFrame()});
        }
    }

    void Deliver(std::uint8_t tag, std::uint8_t awaited) {
        Input& in = *in_;
        ServiceHandoff& handoff = link_.service;
        switch (tag & 7) {
            case 0:
                return;
            case 1:
                handoff.AbortFlag.store(1);
                return;
            case 2:
            case 3:
                HandOver(FrameFromInput(in, tag, awaited), tag, awaited);
                return;
            case 4: {
                const int delta = (tag >> 3 & 7) - 4;
                const std::size_t count = WithDelta(OwnNeeds(awaited), delta);
                const std::vector<std::uint8_t> data =
                    awaited == Versions ? in.Bytes(count) : Pattern(count, in.Byte());
                handoff.PutReplyFrame(Built(Plain, awaited, data), awaited);
                return;
            }
            case 5:
                PutState(StateAnswer(in, tag));
                return;
            case 6:
                handoff.RadioAckArrived.store(1);
                return;
            default: {
                std::span<const std::uint8_t> data;
                if (awaited == WriteZones) data = exchange_->tables.RadioZoneMap;
                if (awaited == WriteOwners) data = exchange_->tables.RadioOwnerCodes;
                HandOver(Built(Plain, awaited, data), tag, awaited);
                return;
            }
        }
    }

    // As the dispatcher routes a plain service answer by its command; bit 3 of the tag: under
    // the awaited code whatever it holds.
    void HandOver(const Frame& frame, std::uint8_t tag, std::uint8_t awaited) {
        ServiceHandoff& handoff = link_.service;
        if (tag & 0x08) {
            handoff.PutReplyFrame(frame, awaited);
            return;
        }
        static constexpr std::uint8_t AnswerCodes[] = {
            0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0A, 0x0B, 0x0C, 0x12, 0x13,
            0x15, 0x24, 0x25, 0x64, 0xF1, 0xF2, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9};
        const std::uint8_t code = frame[3];
        if (std::find(std::begin(AnswerCodes), std::end(AnswerCodes), code) !=
            std::end(AnswerCodes)) {
            handoff.PutReplyFrame(frame, code);
        } else if (code == 0x81 || code == 0x82 || code == 0x8B || code == 0x8C) {
            handoff.PutReplyFrame(frame, static_cast<std::uint8_t>(code & 0x7F));
        } else if (code == AckCode) {
            handoff.RadioAckArrived.store(1);
        } else if (code == StateCode) {
            PutState(frame);
        }
    }

    void PutState(const Frame& frame) {
        link_.service.PutRadioState(frame);
        lastState_ = frame;
        stateDue_ = true;
    }

    // ------------------------------------------------------------------ the exchange

    void RunExchange(Input& in) {
        in_ = &in;
        for (int run = 0; run < RoutineLimit && !in.Ended(); ++run) {
            const std::uint8_t header = in.Byte();
            const auto routine = static_cast<Routine>(header & 3);
            const bool rielta = routine == Routine::RieltaRead || routine == Routine::RieltaWrite;
            std::uint8_t& settingsRead =
                rielta ? flags_.RieltaSettingsRead : flags_.AstraSettingsRead;
            if ((header >> 2 & 3) == 1) settingsRead = 1;
            if ((header >> 2 & 3) == 2) settingsRead = 0;
            flags_.OperationPending = (header & 0x10) ? 1 : 0;
            flags_.RieltaMode = (header & 0x20) && rielta ? 1 : 0;
            flags_.AstraMode = (header & 0x20) && !rielta ? 1 : 0;
            if (header & 0x40) link_.service.AbortFlag.store(0);
            std::optional<std::uint8_t> edit;
            if (header & 0x80) edit = in.Byte();
            RunRoutine(routine, edit);
        }
        in_ = nullptr;
    }

    void RunRoutine(Routine routine, std::optional<std::uint8_t> edit) {
        const RadioKind kind = routine == Routine::RieltaRead || routine == Routine::RieltaWrite
                                   ? RadioKind::Rielta
                                   : RadioKind::Astra;
        reporter_.Start();
        window_.Start();
        grids_.Start(kind);
        grids_.edit = edit;
        requests_.clear();
        taken_.clear();
        const RadioTables before = exchange_->tables;
        const ConfigRadioFlags flagsBefore = flags_;

        switch (routine) {
            case Routine::RieltaRead:
                exchange_->RieltaReadSettings();
                break;
            case Routine::AstraRead:
                exchange_->AstraReadSettings();
                break;
            case Routine::RieltaWrite:
                exchange_->RieltaWriteSettings();
                break;
            case Routine::AstraWrite:
                exchange_->AstraWriteSettings();
                break;
        }

        Require(link_.service.AwaitedReply.load() == 0, "a wait left outstanding");
        Require(!exchange_->Busy(), "the exchange still busy after its routine");
        Require(!grids_.ClearPending(), "a sensor grid cleared and left empty");
        if (routine == Routine::RieltaRead || routine == Routine::AstraRead) {
            CheckRead(kind, before, flagsBefore);
        } else {
            CheckWrite(kind, before, flagsBefore);
        }
        // An answer never overwrites the state answer.
        CheckStates(exchange_->LastStates(), lastState_);
        stateDue_ = false;
    }

    // The first answer taken for `command`; the step's tries end there.
    const Taken* FirstTaken(std::uint8_t command) const {
        const auto at = std::find_if(taken_.begin(), taken_.end(),
                                     [&](const Taken& taken) { return taken.command == command; });
        return at == taken_.end() ? nullptr : &*at;
    }

    // The requests form runs of 1..3 tries of `order`'s commands, in that order, from the first.
    void CheckOrder(std::initializer_list<std::uint8_t> order) const {
        auto step = order.begin();
        int tries = 0;
        for (const std::uint8_t command : requests_) {
            while (step != order.end() && command != *step) {
                Require(tries > 0, "a step skipped or requests out of order");
                ++step;
                tries = 0;
            }
            Require(step != order.end(), "a request of another command");
            Require(++tries <= TriesPerStep, "more than three tries of a step");
        }
    }

    bool Requested(std::uint8_t command) const {
        return std::find(requests_.begin(), requests_.end(), command) != requests_.end();
    }

    void CheckRead(RadioKind kind, const RadioTables& before, const ConfigRadioFlags& flagsBefore) {
        const bool rielta = kind == RadioKind::Rielta;
        Require(!requests_.empty() && requests_.front() == Versions,
                "a read that does not ask for the versions first");
        CheckOrder({Versions, ReadSensors, ReadZones, ReadOwners});

        // The gate: the first well-formed version answer taken decides.
        const auto decision = std::find_if(taken_.begin(), taken_.end(), [](const Taken& taken) {
            return taken.command == Versions && OwnWellFormed(taken.answer, Versions);
        });
        const bool passes = decision != taken_.end() && OwnGate(decision->answer, kind);
        Require(Requested(ReadSensors) == passes,
                passes ? "versions that pass the gate refused"
                       : "a table read after versions that do not pass the gate");
        if (decision != taken_.end()) {
            const std::string line = OwnVersionLine(decision->answer);
            Require(line.empty() || reporter_.Has(line), "the version line missing");
        }

        // Each table changes only from its own answer, carried whole.
        const RadioTables& now = exchange_->tables;
        Require(now.RadioSensorList ==
                    (grids_.shownSensors ? *grids_.shownSensors : before.RadioSensorList),
                grids_.shownSensors ? "the sensor list is not what was shown"
                                    : "the sensor list changed without its answer");
        Require(now.RadioZoneMap == (grids_.shownZones ? *grids_.shownZones : before.RadioZoneMap),
                grids_.shownZones ? "the zone map is not what was shown"
                                  : "the zone map changed without its answer");
        Require(now.RadioOwnerCodes ==
                    (grids_.shownOwners ? *grids_.shownOwners : before.RadioOwnerCodes),
                grids_.shownOwners ? "the owner codes are not what was shown"
                                   : "the owner codes changed without their answer");
        for (const std::uint8_t command : {ReadSensors, ReadZones, ReadOwners}) {
            const Taken* taken = FirstTaken(command);
            const bool shown = command == ReadSensors ? grids_.shownSensors.has_value()
                               : command == ReadZones ? grids_.shownZones.has_value()
                                                      : grids_.shownOwners.has_value();
            Require(shown == (taken != nullptr && OwnUsable(taken->answer, command)),
                    "a table that came whole not shown");
        }

        const bool all = grids_.shownSensors && grids_.shownZones && grids_.shownOwners;
        const bool success = reporter_.Has(rielta ? text::RieltaReadOk : text::AstraReadOk);
        Require(success == all, "read success without all three tables, or none with them");
        Require((window_.status == text::StatusReadOk) == success, "\"Чтение OK.\" out of step");
        const std::uint8_t settingsRead =
            rielta ? flags_.RieltaSettingsRead : flags_.AstraSettingsRead;
        const std::uint8_t settingsBefore =
            rielta ? flagsBefore.RieltaSettingsRead : flagsBefore.AstraSettingsRead;
        Require(settingsRead == (success ? 1 : settingsBefore), "the settings-read flag wrong");
        Require((rielta ? flags_.AstraSettingsRead : flags_.RieltaSettingsRead) ==
                    (rielta ? flagsBefore.AstraSettingsRead : flagsBefore.RieltaSettingsRead),
                "a read changed the other kind's flag");
        const bool finishes = success && flagsBefore.OperationPending &&
                              (rielta ? flagsBefore.RieltaMode : flagsBefore.AstraMode);
        Require(grids_.configWrites == (finishes ? 1 : 0),
                "the configuration write started other than after a pending operation's read");
        Require(flags_.OperationPending == (finishes ? 0 : flagsBefore.OperationPending),
                "OperationPending wrong after a read");
        Require(grids_.timer2Starts == 0, "Timer2 started by a read");
    }

    void CheckWrite(RadioKind kind, const RadioTables& before,
                    const ConfigRadioFlags& flagsBefore) {
        const bool rielta = kind == RadioKind::Rielta;
        const RadioTables& now = exchange_->tables;
        Require(SameFlags(flags_, flagsBefore), "a write changed a flag");
        Require(now.RadioSensorList == before.RadioSensorList, "a write changed the sensor list");
        const bool read = rielta ? flagsBefore.RieltaSettingsRead : flagsBefore.AstraSettingsRead;
        if (!read) {
            Require(requests_.empty() && reporter_.lines.empty() && window_.calls == 0 &&
                        !grids_.collectedZones && !grids_.collectedOwners &&
                        now.RadioZoneMap == before.RadioZoneMap &&
                        now.RadioOwnerCodes == before.RadioOwnerCodes,
                    "a write before a read sent, said or changed something");
            return;
        }
        CheckOrder({WriteZones, WriteOwners});
        Require(!requests_.empty() && requests_.front() == WriteZones,
                "a write that does not send the zone map first");
        Require(now.RadioZoneMap ==
                    (grids_.collectedZones ? *grids_.collectedZones : before.RadioZoneMap),
                "the zone map is not what the grid handed over");
        Require(now.RadioOwnerCodes ==
                    (grids_.collectedOwners ? *grids_.collectedOwners : before.RadioOwnerCodes),
                "the owner codes are not what the edits handed over");
        Require(Requested(WriteOwners) == grids_.collectedOwners.has_value(),
                "owner codes sent other than as collected");

        const Taken* zones = FirstTaken(WriteZones);
        const Taken* owners = FirstTaken(WriteOwners);
        const bool echoed = zones && OwnWellFormed(zones->answer, WriteZones) && owners &&
                            OwnWellFormed(owners->answer, WriteOwners);
        Require(!(zones && !OwnWellFormed(zones->answer, WriteZones) && Requested(WriteOwners)),
                "owner codes sent after a bad zone-map echo");
        const bool success = reporter_.Has(rielta ? text::RieltaWriteOk : text::AstraWriteOk);
        Require(success == echoed, "write success without both echoes, or none with them");
        if (rielta) {
            Require((window_.status == text::StatusWriteOk) == success,
                    "\"Запись - OK.\" out of step");
            Require(grids_.timer2Starts == 0, "Timer2 started by a first-kind write");
        } else {
            Require(grids_.timer2Starts == (success ? 1 : 0), "Timer2 out of step with success");
            if (!success) {
                Require(window_.IsEnabled(ConfigControl::ButtonRead) &&
                            window_.IsEnabled(ConfigControl::ButtonWrite),
                        "a failed second-kind write leaves the buttons disabled");
            }
        }
        Require(grids_.configWrites == 0, "the configuration write started by a write");
        Require(!grids_.shownSensors && !grids_.shownZones && !grids_.shownOwners,
                "a write showed a table");
    }

    // ------------------------------------------------------------------ the state displays

    static void CheckStates(const std::optional<RadioStates>& states, const Frame& answer) {
        Require(states.has_value() == OwnUsable(answer, StateCode),
                states ? "a state shown from an answer that does not carry all slots"
                       : "a whole state answer not shown");
        if (!states) return;
        for (std::size_t slot = 0; slot < Slots; ++slot) {
            const std::size_t at = 4 + 3 * slot;
            const RadioSlotState& state = (*states)[slot];
            Require(state.count == answer[at] && state.flags == answer[at + 1] &&
                        state.level == answer[at + 2],
                    "a slot's state is not the last state answer's");
        }
    }

    void ShowState(RadioKind kind) {
        Require(stateDue_, "a state shown that never arrived, or shown twice");
        Require(kind == (flags_.AstraMode ? RadioKind::Astra : RadioKind::Rielta),
                "a state shown for the kind not in use");
        stateDue_ = false;
        CheckStates(exchange_->LastStates(), lastState_);
    }

    void RunStates(Input& in) {
        ConfigImage image{};
        bool sessionSent = false;
        ConfigSession session(
            image, window_, [&](const std::uint8_t*, std::size_t) { sessionSent = true; },
            link_.service);
        session.SetRadio(this);
        const auto tick = [&] {
            ServiceHandoff& handoff = link_.service;
            const bool readDue = handoff.RadioAckArrived.load() != 0 &&
                                 session.radioFlags.OperationPending &&
                                 (session.radioFlags.RieltaMode || session.radioFlags.AstraMode);
            const bool sentBefore = sessionSent;
            flags_ = session.radioFlags;
            session.Timer1Timer();
            Require(!stateDue_, "a state that arrived not shown at the next tick");
            Require(sessionSent == sentBefore || readDue || sentBefore,
                    "the session sent on a tick with no acknowledgement of a pending operation");
        };
        for (int step = 0; step < StepLimit && !in.Ended(); ++step) {
            const std::uint8_t tag = in.Byte();
            switch (tag & 7) {
                case 0:
                    PutState(StateAnswer(in, tag));
                    break;
                case 1:
                    PutState(Raw(in));
                    break;
                case 2:
                    link_.service.PutReplyFrame(Raw(in));
                    break;
                case 3: {
                    Frame frame = Built(Plain, StateCode, in.Bytes(in.Byte()));
                    if (tag & 0x08) frame[1] = in.Byte();
                    PutState(frame);
                    break;
                }
                case 4:
                    for (int i = 0; i <= tag >> 3; ++i) tick();
                    break;
                case 5: {
                    const std::uint8_t bits = in.Byte();
                    ConfigRadioFlags& flags = session.radioFlags;
                    flags.AstraMode = bits & 0x01;
                    flags.RieltaMode = (bits & 0x02) && !(bits & 0x01) ? 1 : 0;
                    flags.OperationPending = (bits & 0x04) ? 1 : 0;
                    break;
                }
                case 6:
                    link_.service.RadioAckArrived.store(1);
                    break;
                default:
                    tick();
                    break;
            }
        }
        tick();
    }

    // ------------------------------------------------------------------ the parsers

    void RunParsers(Input& in) {
        const std::uint8_t tag = in.Byte();
        const std::uint8_t awaited = in.Byte();
        const Frame frame = FrameFromInput(in, (tag & 0x78) | ((tag & 1) ? 2 : 3), awaited);
        // Exactly the frame's 128 bytes, so that a read past them is seen.
        const auto heap = std::make_unique<Frame>(frame);
        for (const std::uint8_t command : {Versions, AckCode, ReadSensors, WriteOwners, StateCode,
                                           ReadZones, WriteZones, ReadOwners, frame[3], awaited}) {
            Require(RadioAnswerOk(*heap, command) == OwnUsable(frame, command),
                    "the answer check disagrees with the format");
        }
        CheckStates(ReadRadioStates(*heap), frame);
        Require(service::VersionLine(*heap) == OwnVersionLine(frame),
                "the version line disagrees with the answer");

        // The gate, through a read of either kind that gets this frame for every version request
        // and silence after it.
        answer_ = [&](std::uint8_t command) {
            if (command == Versions) link_.service.PutReplyFrame(*heap, Versions);
        };
        for (const Routine routine : {Routine::RieltaRead, Routine::AstraRead}) {
            link_.service.AbortFlag.store(0);
            RunRoutine(routine, std::nullopt);
        }
        answer_ = {};
    }

    NullNotifier notifier_;
    PanelLink link_;
    RecordingReporter reporter_;
    RecordingWindow window_;
    RecordingGrids grids_;
    ConfigRadioFlags flags_;
    std::optional<service::ServiceContext> context_;
    std::optional<RadioExchange> exchange_;
    Input* in_ = nullptr;
    std::function<void(std::uint8_t)> answer_;
    std::vector<std::uint8_t> requests_;
    std::vector<Taken> taken_;
    Frame lastState_{};
    bool stateDue_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    harness.Run(std::span(data, size));
    return 0;
}
