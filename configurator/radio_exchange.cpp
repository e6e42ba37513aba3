/*
 * Sends one-shot radio commands to the selected panel and reads or writes the extension's three
 * tables (sensor list, zone map, owner codes). SendOnce registers the expected answer with the
 * peers for RadioAnswerWindow and sends without waiting. ReadSettings and WriteSettings each run
 * their steps through Tries, which makes up to three RequestReply attempts. ReadSettings first
 * passes the version gate in VersionsAllow, then copies each answer into `tables` and shows it.
 * Both hold busy_ for their whole run and share AbortFlag with the exchange layer. A successful
 * read of the mode in use also finishes a pending bind or delete by starting the configuration
 * write.
 */
#include "configurator/radio_exchange.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "configurator/radio_dialog_logic.h"
#include "configurator/radio_texts.h"
#include "service/service_codes.h"
#include "service/service_commands.h"
#include "service/service_exchange.h"
#include "service/service_frame.h"
#include "service/service_texts.h"

namespace kv::configurator {

namespace {

namespace text = radio_text;

// Each step gets up to three attempts. Each attempt in Tries adds one to a bar whose maximum is
// StepProgressMax, so a step fills at most 3 of 10.
constexpr int TriesPerStep = 3;
constexpr int StepProgressMax = 10;
// Version gates: VersionsAllow needs reply byte 4 to be at least GateMain and byte 5 at least the
// gate of the kind being read.
constexpr std::uint8_t GateMain = 77;
constexpr std::uint8_t GateRielta = 48;
constexpr std::uint8_t GateAstra = 51;
// A radio command's acknowledgement or state answer may come as long as the longest radio dialog
// waits for it (a binding: its ticks of one second), and one tick more.
constexpr std::chrono::seconds RadioAnswerWindow{BindTicks + 1};

// `format` must take exactly one int. snprintf cuts the line at 159 characters and always
// terminates it.
std::string WithTry(const char* format, int number) {
    char line[160];
    std::snprintf(line, sizeof line, format, number);
    return line;
}

// Restores busy_ however the routine ends.
class BusyScope {
public:
    // The destructor stores false whatever the flag held before, so every return from ReadSettings
    // and WriteSettings leaves Busy() false.
    explicit BusyScope(bool& busy) : busy_(busy) { busy_ = true; }
    ~BusyScope() { busy_ = false; }
    // With no copies, only the one scope object ever clears the flag.
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& busy_;
};

}  // namespace

// Only references are kept, so the context, flags and both views must outlive the exchange.
RadioExchange::RadioExchange(service::ServiceContext& context, ConfigRadioFlags& flags,
                             ConfigSessionView& view, RadioTablesView& tablesView)
    : context_(context), flags_(flags), view_(view), tablesView_(tablesView) {}

// The slot is read once. If the table has no such slot or it is unused, nothing is registered and
// nothing is sent, without a word.
void RadioExchange::SendOnce(const Frame& frame) {
    const std::uint16_t slot = context_.handoff.SelectedSlot.load();
    TableAccess table = context_.table.Access();
    if (!table.Contains(slot) || !table[slot].C_Used) return;
    // Its answer is heard from here even when the panel's stored address moves on meanwhile, but
    // only while this panel is the selected one: a late answer is never another panel's.
    context_.handoff.peers.RadioCommandSent(slot, IpText(table[slot]), table[slot].C_Port,
                                            ServicePeers::Clock::now() + RadioAnswerWindow);
    // Goes out as the plain-sized frame. Whatever answer comes back is handled elsewhere, through
    // the registration above.
    context_.sender.SendToDevice(table, slot, frame.data(), service::PlainSize(frame));
}

void RadioExchange::RieltaBindCommand(std::uint8_t tag) {
    SendOnce(RadioBindFrame(tag));
}

void RadioExchange::RadioDeleteSensor(int index) {
    SendOnce(RadioDeleteFrame(index));
}

void RadioExchange::AstraDeleteAllSensors() {
    SendOnce(RadioDeleteAllFrame());
}

void RadioExchange::RadioRequestState() {
    SendOnce(RadioStateFrame());
}

void RadioExchange::RadioRequestSignal(std::uint8_t row) {
    SendOnce(RadioSignalFrame(row));
}

// Parsing falls back to the bytes last read for any bad field. When badField is non-zero, the
// status shows only the first bad field's number, for example NetFieldNotNumber followed by "2".
// The frame is sent either way.
void RadioExchange::RadioWriteNetParams(const RadioNetInput& input) {
    const RadioKind kind = flags_.RieltaMode ? RadioKind::Rielta : RadioKind::Astra;
    const RadioNetParams params = BuildRadioNetParams(kind, input, tables.RadioSensorList);
    if (params.badField != 0) {
        tablesView_.SetNetStatus(kind, text::NetFieldNotNumber + std::to_string(params.badField));
    }
    SendOnce(RadioNetParamsFrame(params.bytes[0], params.bytes[1], params.bytes[2]));
}

// Parses whatever state frame the handoff last stored. Its result is empty when ReadRadioStates
// rejects that frame.
std::optional<RadioStates> RadioExchange::LastStates() const {
    return ReadRadioStates(context_.handoff.RadioStateFrame());
}

void RadioExchange::Status(const std::string& text) {
    view_.SetCaption(ConfigLabel::LabelBagRielta, text);
}

// A null line (an abort) adds no report line and leaves the status as it is. For the second kind,
// it turns back on the Read and Write buttons that WriteSettings turned off.
void RadioExchange::Fail(RadioKind kind, const char* line) {
    if (line) context_.reporter.AddLine(line);
    if (line) Status(text::StatusError);
    if (kind == RadioKind::Astra) {
        view_.SetEnabled(ConfigControl::ButtonRead, true);
        view_.SetEnabled(ConfigControl::ButtonWrite, true);
    }
}

// The command byte to match is taken from request[3], and the slot is fixed for all tries. Any
// answer ends the loop: Good when RadioAnswerOk accepts it, Bad otherwise, with no retry. A
// missing answer returns Aborted when AbortFlag is set. Otherwise it logs the try number and tries
// again, and Silent comes after the third.
RadioExchange::TryEnd RadioExchange::Tries(RadioKind kind, const Frame& request,
                                           const char* silentFormat, Frame& reply) {
    const std::uint8_t command = request[3];
    const auto wait = kind == RadioKind::Rielta ? context_.timing.radioRieltaReplyWait
                                                : context_.timing.radioAstraReplyWait;
    const std::uint16_t slot = context_.handoff.SelectedSlot.load();
    for (int number = 1; number <= TriesPerStep; ++number) {
        context_.reporter.SetProgress1(context_.reporter.Progress1() + 1);
        if (service::RequestReply(context_, slot, request, command, wait)) {
            reply = context_.handoff.ReplyFrame();
            return RadioAnswerOk(reply, command) ? TryEnd::Good : TryEnd::Bad;
        }
        if (context_.handoff.AbortFlag.load() != 0) return TryEnd::Aborted;
        context_.reporter.AddLine(WithTry(silentFormat, number));
    }
    return TryEnd::Silent;
}

// Asks for the versions up to three times. An answer that fails GoodServiceAnswer still uses up a
// try, but logs nothing. An abort returns false without any message.
bool RadioExchange::VersionsAllow(RadioKind kind) {
    const Frame request = RadioFrame(service::CmdReadVersions);
    const auto wait = kind == RadioKind::Rielta ? context_.timing.radioRieltaReplyWait
                                                : context_.timing.radioAstraReplyWait;
    const std::uint16_t slot = context_.handoff.SelectedSlot.load();
    std::optional<Frame> good;
    for (int number = 1; number <= TriesPerStep && !good; ++number) {
        if (service::RequestReply(context_, slot, request, service::CmdReadVersions, wait)) {
            const Frame reply = context_.handoff.ReplyFrame();
            if (service::GoodServiceAnswer(reply, MarkerPlain, service::CmdReadVersions)) {
                good = reply;
            }
            continue;
        }
        if (context_.handoff.AbortFlag.load() != 0) return false;
        context_.reporter.AddLine(service::text::NoAnswerVersions);
    }
    // With no good answer, AbortFlag is set to 1, so the read ends at once. The next routine
    // clears it before it starts.
    if (!good) {
        context_.reporter.AddLine(service::text::ConnectionLost);
        context_.reporter.AddLine(service::text::TryAgain);
        Status(text::StatusError);
        context_.handoff.AbortFlag.store(1);
        return false;
    }
    const Frame& reply = *good;
    const std::string line = service::VersionLine(reply);
    if (!line.empty()) context_.reporter.AddLine(line);
    // A good answer clears any abort left by earlier silent tries.
    context_.handoff.AbortFlag.store(0);
    // A short answer carries no versions to pass the gate with.
    const std::uint8_t needed = kind == RadioKind::Rielta ? GateRielta : GateAstra;
    // Both version bytes must reach their gates. With kind Astra, bytes 77 and 51 pass, but 77 and
    // 50 log the warning and end the read.
    if (RadioAnswerOk(reply, service::CmdReadVersions) && reply[4] >= GateMain &&
        reply[5] >= needed) {
        return true;
    }
    context_.reporter.AddLine(text::VersionGateWarning);
    context_.reporter.AddLine(kind == RadioKind::Rielta ? text::RieltaNotAvailable
                                                        : text::AstraNotAvailable);
    Status(text::StatusError);
    return false;
}

void RadioExchange::ReadSettings(RadioKind kind) {
    const BusyScope scope(busy_);
    const bool rielta = kind == RadioKind::Rielta;
    // An abort left by an earlier routine must not cut this read short.
    context_.handoff.AbortFlag.store(0);
    Status("");
    if (!VersionsAllow(kind)) return;

    const std::uint8_t steps[] = {service::CmdRadioReadSensors, service::CmdRadioReadZones,
                                  service::CmdRadioReadOwners};
    for (std::uint8_t command : steps) {
        // The bar restarts for each of the three steps.
        context_.reporter.SetProgress1Max(StepProgressMax);
        context_.reporter.SetProgress1(0);
        Frame reply{};
        switch (Tries(kind, RadioFrame(command),
                      rielta ? text::RieltaReadSilent : text::AstraReadSilent, reply)) {
            case TryEnd::Good:
                break;
            case TryEnd::Bad:
                context_.reporter.AddLine(rielta ? text::RieltaReadFormat : text::AstraReadFormat);
                Status(text::StatusError);
                return;
            case TryEnd::Silent:
                context_.reporter.AddLine(text::TriesGivenUp);
                Status(text::StatusError);
                return;
            // An aborted sensor or zone step moves on to the next step and leaves that table as it
            // was. An aborted owner step ends the read with no success report and no flag set.
            case TryEnd::Aborted:
                if (command == service::CmdRadioReadOwners) return;
                continue;
        }
        // The table bytes start at byte 4 of the answer. Each copy takes exactly the size of its
        // table.
        const auto data = reply.begin() + 4;
        if (command == service::CmdRadioReadSensors) {
            tablesView_.ClearSensorGrid(kind);
            std::copy_n(data, tables.RadioSensorList.size(), tables.RadioSensorList.begin());
            tablesView_.ShowSensorList(kind, tables.RadioSensorList);
        } else if (command == service::CmdRadioReadZones) {
            std::copy_n(data, tables.RadioZoneMap.size(), tables.RadioZoneMap.begin());
            tablesView_.ShowZoneMap(kind, tables.RadioZoneMap);
        } else {
            std::copy_n(data, tables.RadioOwnerCodes.size(), tables.RadioOwnerCodes.begin());
            tablesView_.ShowOwnerCodes(kind, tables.RadioOwnerCodes);
        }
    }
    // This is reached only when the owner-codes step answered well.
    context_.reporter.AddLine(rielta ? text::RieltaReadOk : text::AstraReadOk);
    Status(text::StatusReadOk);
    (rielta ? flags_.RieltaSettingsRead : flags_.AstraSettingsRead) = 1;
    // A bind or delete is finished by writing the configuration back.
    if (flags_.OperationPending && (rielta ? flags_.RieltaMode : flags_.AstraMode)) {
        flags_.OperationPending = 0;
        tablesView_.StartConfigWrite();
    }
}

void RadioExchange::WriteSettings(RadioKind kind) {
    const bool rielta = kind == RadioKind::Rielta;
    // Without a read of this kind first, the write does nothing. The check comes before BusyScope,
    // so busy_ is never touched in that case.
    if (!(rielta ? flags_.RieltaSettingsRead : flags_.AstraSettingsRead)) return;
    const BusyScope scope(busy_);
    // Like every other routine, a write starts without the abort a given-up read left behind;
    // else each of its waits would end at once and the write end without a word.
    context_.handoff.AbortFlag.store(0);
    Status("");
    context_.reporter.SetProgress1Max(StepProgressMax);
    // For the second kind, the Read and Write buttons stay off until Fail turns them back on.
    if (!rielta) {
        view_.SetEnabled(ConfigControl::ButtonRead, false);
        view_.SetEnabled(ConfigControl::ButtonWrite, false);
    }

    const std::uint8_t steps[] = {service::CmdRadioWriteZones, service::CmdRadioWriteOwners};
    for (std::uint8_t command : steps) {
        Frame request{};
        // Each table is filled from its grid over the bytes last read, then framed. So a
        // collection failing partway still sends the bytes from the last read.
        if (command == service::CmdRadioWriteZones) {
            tablesView_.CollectZoneMap(kind, tables.RadioZoneMap);
            request = RadioFrame(command, tables.RadioZoneMap);
        } else {
            tablesView_.CollectOwnerCodes(kind, tables.RadioOwnerCodes);
            request = RadioFrame(command, tables.RadioOwnerCodes);
        }
        context_.reporter.SetProgress1(0);
        Frame reply{};
        switch (Tries(kind, request, rielta ? text::RieltaWriteSilent : text::AstraWriteSilent,
                      reply)) {
            case TryEnd::Good:
                break;
            case TryEnd::Bad:
                Fail(kind, rielta ? text::RieltaWriteFormat : text::AstraWriteFormat);
                return;
            case TryEnd::Silent:
                Fail(kind, text::TriesGivenUp);
                return;
            // An abort on the zone step still goes on to send the owner codes.
            case TryEnd::Aborted:
                // "Прервать" ends the write like any failure, only without a message.
                if (command == service::CmdRadioWriteOwners) {
                    Fail(kind, nullptr);
                    return;
                }
                continue;
        }
        // The pause follows only a zone write that was answered well.
        if (command == service::CmdRadioWriteZones) {
            // The extension needs this long to store the zone map before the owner codes come.
            std::this_thread::sleep_for(context_.timing.radioWritePause);
        }
    }
    // Only the first kind sets the status line here. For the second kind, Timer2 finishes the
    // display.
    if (rielta) {
        context_.reporter.AddLine(text::RieltaWriteOk);
        Status(text::StatusWriteOk);
    } else {
        context_.reporter.AddLine(text::AstraWriteOk);
        tablesView_.StartTimer2();
    }
}

}  // namespace kv::configurator
