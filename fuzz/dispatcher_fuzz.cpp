// Arbitrary datagrams into the frame dispatcher, with a small table of registered panels.
//
// An input is a run of datagrams, each as: one control byte, one length byte, then that many
// bytes (fewer when the input ends). The control byte picks the card (bits 0-1) and the sender
// (bit 2: the stored address and port of a registered panel, otherwise a stranger), sets
// BalanceGsmOff for this datagram (bit 6), and may seal the bytes (bit 5): they are then the
// plain inner frame of a link frame from the panel in slot (bits 3-4), whose CRC-8 the harness
// puts at [L+1] and which it enciphers under that panel's key and next counter, as the panel
// would. Sealed frames let the fuzzer vary what panels say without having to forge the cipher.
// Card bits 3 are no datagram but the operator: the selection moves to slot (bits 3-4); with
// bit 7 the wait of the harness's request ends; with bit 5, while an answer is awaited, a request
// to the newly selected panel goes to the panel port no registered panel has; with bit 2 a radio
// command goes to the newly selected panel, at its stored address, or with bit 6 at the factory
// address and slot 2's port (its bytes are skipped).
// The input's first byte, before the datagrams, sets the switches the dispatcher reads:
// registration open, installer edition, substitution allowed, the trace switches with a HEX
// loader running, debug mode with a TFTP transfer running, the selected slot and the awaited
// service reply (its request goes to the unused panel port, and a radio command to slot 2 at the
// factory address and slot 2's port). The loader's address (the link's target) is the stored
// address of the panel in slot 1. Datagrams pass through the receive ring as the listeners put
// them, so lengths above 128 are cut exactly as on the wire. Nothing an earlier input sent is
// remembered: each starts with the request's wait ended, no loader or TFTP peer, and the radio
// destinations pushed out by ones to a slot that is never selected.
//
// The sender rule is checked after every datagram (the run aborts on a break), by this file's own
// reading of who may answer. The service hand-off (the awaited code, ReplyFrame, the radio flags
// and state) changes only for: a loader's answer (the clear's or a packet's, while a loader runs)
// from the target's host or the factory address until one is taken, then only from the sender of
// that one; any other answer from the selected panel's stored address and port, from where a
// request to the selected panel went while its wait lasts, from where one of the last four radio
// commands to the selected panel went, or, while no loader runs, inside a link frame that names
// the selected slot. What went to another panel counts for nothing. ReplyFrame changes only
// together with the awaited code it ends; a service routine then awaits the next answer. The
// TFTP hand-off and the target change only while a transfer runs: from the target's host until
// the exact acknowledgement of the write request (00 04 00 00) fixes its sender as the peer, then
// only from the peer; the target moves only to the peer. The other way round, a whole plain
// answer to the awaited code (or its refusal) from where it may come is taken. Every station
// queue holds only frames that reach the station whole.
//
// The cards are never started: answers fail to send and are traced, nothing leaves the machine.
// The panels in slots 0 and 1 have had a GSM request, so their event frames take the GSM answer
// paths of the dispatcher's hook. Seeds with GSM answers: gsm_answers.bin (after the recorded
// session of 1/2/3, enciphered as the panels do) and gsm_sealed.bin (sealed by the harness).
// Seeds where what went to one panel is answered while another is selected:
// radio_command_to_another_panel.bin and request_to_another_panel.bin; one where more radio
// commands went than the server keeps: radio_commands_beyond_the_kept_four.bin.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device_cipher.h"
#include "core/dispatcher.h"
#include "core/notifier.h"
#include "core/panel_link.h"
#include "core/rc6.h"
#include "core/registration.h"
#include "core/station_queue.h"
#include "fuzz/own_crc8.h"

namespace {

using namespace kv;

constexpr std::uint16_t RegisteredPanels = 3;
constexpr std::uint16_t PanelPortBase = 40000;
constexpr const char* PanelAddress = "127.0.0.1";
// Where the harness's first radio command went: slot 2's port at the factory address.
constexpr std::uint16_t RadioPort = PanelPortBase + 2;
constexpr std::uint16_t RadioSlot = 2;
// How many radio destinations the server keeps: a newer one takes the place of the oldest.
constexpr std::size_t RadioKept = 4;
constexpr std::uint8_t OperatorCard = 3;

using fuzz::OwnCrc8;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "dispatcher_fuzz: %s\n", what);
    std::abort();
}

// What the dispatcher may hand to the servicing side, before and after one datagram.
struct HandOff {
    std::uint8_t awaited = 0;
    Frame reply{};
    std::uint8_t radioAck = 0;
    std::uint8_t radioStateArrived = 0;
    Frame radioState{};
    std::uint8_t tftpArrived = 0;
    std::vector<std::uint8_t> tftpReply;
    TargetAddress target;

    bool ServiceEqual(const HandOff& other) const {
        return awaited == other.awaited && reply == other.reply && radioAck == other.radioAck &&
               radioStateArrived == other.radioStateArrived && radioState == other.radioState;
    }
    bool TftpEqual(const HandOff& other) const {
        return tftpArrived == other.tftpArrived && tftpReply == other.tftpReply &&
               target.TargetIp == other.target.TargetIp &&
               target.TargetPort == other.target.TargetPort &&
               target.TargetCard == other.target.TargetCard;
    }
};

class Harness {
public:
    Harness() : link_(notifier_), dispatcher_(link_.context) {
        TableAccess table = link_.table.Access();
        for (std::uint16_t slot = 0; slot < RegisteredPanels; ++slot) {
            DeviceRecord& record = table[slot];
            record.C_Used = 1;
            record.C_Num[0] = 1;
            record.C_Num[1] = 2;
            record.C_Num[2] = static_cast<std::uint8_t>(3 + slot);
            record.C_Ident[0] = 0x34;
            record.C_Ident[1] = static_cast<std::uint8_t>(0x12 + slot);
            const std::uint8_t keyIn4[4] = {0xDE, 0xAD, 0xBE, static_cast<std::uint8_t>(slot)};
            const std::uint8_t keyIn6[6] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
            GenerateDeviceKey(record, keyIn4, keyIn6);
            UdpEntry sender;
            sender.SetPeerIp(PanelAddress);
            sender.peerPort = static_cast<std::uint16_t>(PanelPortBase + slot);
            sender.card = 0;
            SaveDeviceSender(table, slot, sender);
            // The GSM answers of the first two are logged; the last one's only pass through.
            record.C_GsmReq = slot < 2 ? 1 : 0;
        }
        // The answers go through the hook the server installs, not a stand-in.
        if (!link_.hooks.DescribeGsmReply) __builtin_trap();
        initial_.assign(table.Records().begin(), table.Records().end());
    }

    void Run(const std::uint8_t* data, std::size_t size) {
        Reset();
        if (size == 0) return;
        SetSwitches(data[0]);
        std::size_t at = 1;
        std::uint16_t stranger = 50000;
        while (at + 2 <= size) {
            const std::uint8_t control = data[at];
            const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
            const std::uint8_t* bytes = data + at + 2;
            at += 2 + length;

            if ((control & 0x03) == OperatorCard) {
                Operator(control);
                continue;
            }
            const std::uint8_t card = control & 0x03;
            const std::uint16_t port =
                (control & 0x04) ? static_cast<std::uint16_t>(PanelPortBase + (control >> 3) % 4)
                                 : stranger++;
            const std::string_view address =
                (control & 0x80) ? FactoryAddress : std::string_view(PanelAddress);
            link_.options.BalanceGsmOff = (control >> 6) & 0x01;
            if (control & 0x20) {
                const std::vector<std::uint8_t> sealed =
                    Seal(static_cast<std::uint16_t>((control >> 3) % 4), bytes, length);
                if (sealed.empty()) continue;  // nothing a panel could send
                link_.ring().Put(card, sealed.data(), sealed.size(), address, port);
            } else {
                link_.ring().Put(card, bytes, length, address, port);
            }
            UdpEntry entry;
            while (link_.ring().Take(entry)) {
                const HandOff before = Look();
                const Sender sender = SenderOf(entry);
                {
                    TableAccess table = link_.table.Access();
                    dispatcher_.HandlerEthernetRead(table, entry);
                }
                CheckSenderRule(before, Look(), sender);
                CheckStationQueues();
                // A service routine awaits its next answer once one has been taken.
                if (link_.service.AwaitedReply.load() == 0) link_.service.AwaitedReply = awaited_;
            }
        }
    }

private:
    // A link frame EA L slot enciphered-inner CRC carrying `bytes` as its inner frame, enciphered
    // with the panel's send counter (the server's receive counter for it). Empty when the slot
    // is outside the table or the inner length is 0 or too long to fit.
    std::vector<std::uint8_t> Seal(std::uint16_t slot, const std::uint8_t* bytes,
                                   std::size_t length) {
        Frame inner{};
        std::memcpy(inner.data(), bytes, std::min(length, inner.size()));
        // The enciphered inner frame and the outer five bytes must fit 128.
        constexpr std::uint8_t MaxSealedLength = 120;
        if (inner[1] == 0 || inner[1] > MaxSealedLength) return {};
        PutCrc(inner);
        std::uint32_t counter = 0;
        SubKeys keys{};
        {
            TableAccess table = link_.table.Access();
            if (!table.Contains(slot)) return {};
            keys = Rc6KeySetup(WorkKeyOf(table[slot]));
            counter = table[slot].C_iResiv;
        }
        EncryptCBC(inner, keys, counter);
        const auto innerSize = static_cast<std::size_t>(EncipheredSize(inner[1]));
        Frame outer{};
        outer[0] = MarkerLink;
        outer[1] = static_cast<std::uint8_t>(innerSize + 3);
        outer[2] = static_cast<std::uint8_t>(slot >> 8);
        outer[3] = static_cast<std::uint8_t>(slot & 0xFF);
        std::memcpy(outer.data() + 4, inner.data(), innerSize);
        PutCrc(outer);
        return {outer.begin(), outer.begin() + static_cast<std::ptrdiff_t>(innerSize + 5)};
    }

    void Reset() {
        link_.table.Access().Replace(std::vector<DeviceRecord>(initial_));
        ServiceHandoff& service = link_.service;
        service.AwaitedReply = 0;
        service.peers.RequestWaitEnded();
        service.peers.LoaderStarted();
        service.peers.TftpStarted(false);
        ForgetRadioCommands();
        selected_ = 0;
        request_.reset();
        loaderPeer_.reset();
        tftpPeer_.reset();
        service.SelectedSlot = 0;
        service.PutReplyFrame(Frame{});
        service.RadioAckArrived = 0;
        service.RadioStateArrived = 0;
        service.TftpReplyArrived = 0;
        link_.sender.SetTargetAddress(PanelAddress, PanelPortBase + 1);
        link_.sender.SetTargetCard(0);
    }

    // The radio destinations of the last input pushed out: as many as the server keeps, to a slot
    // that is never selected, each lasting longer than any before it (so that each takes the
    // place of one of the last input's) and at addresses the last pushing out did not use.
    void ForgetRadioCommands() {
        constexpr std::uint16_t NeverSelected = 0xFFFF;
        flushPorts_ = static_cast<std::uint16_t>(flushPorts_ == 1 ? 1 + RadioKept : 1);
        for (std::size_t i = 0; i < RadioKept; ++i) {
            link_.service.peers.RadioCommandSent(NeverSelected, "0.0.0.0",
                                                 static_cast<std::uint16_t>(flushPorts_ + i),
                                                 NextRadioEnd());
        }
        radio_.clear();
    }

    // Each radio command lasts a little longer than the one before, all of them far beyond any
    // fuzzing run: the server's oldest is then the one sent longest ago.
    ServicePeers::Clock::time_point NextRadioEnd() {
        return radioEnds_ + std::chrono::nanoseconds(++radioSends_);
    }

    // A request to the panel in `slot`, awaiting `awaited_`, went to the port no panel has.
    void SendRequest(std::uint16_t slot) {
        request_ = Record{slot, PeerAddress{PanelAddress, PanelPortBase + RegisteredPanels}};
        link_.service.peers.RequestSent(slot, request_->address.ip, request_->address.port);
    }

    // A radio command to the panel in `slot` went to ip:port; this file keeps the last few as the
    // server does, the oldest first.
    void SendRadioCommand(std::uint16_t slot, std::string_view ip, std::uint16_t port) {
        link_.service.peers.RadioCommandSent(slot, ip, port, NextRadioEnd());
        const Record record{slot, PeerAddress{std::string(ip), port}};
        const auto same = std::find_if(radio_.begin(), radio_.end(), [&](const Record& r) {
            return r.slot == record.slot && r.address.Is(ip, port);
        });
        if (same != radio_.end()) {
            radio_.erase(same);
        } else if (radio_.size() == RadioKept) {
            radio_.erase(radio_.begin());
        }
        radio_.push_back(record);
    }

    // The operator's step (card bits 3 in a control byte): see the head of this file.
    void Operator(std::uint8_t control) {
        selected_ = static_cast<std::uint16_t>((control >> 3) & 0x03);
        link_.service.SelectedSlot = selected_;
        if (control & 0x80) {
            link_.service.peers.RequestWaitEnded();
            request_.reset();
        }
        if ((control & 0x20) && awaited_ != 0) SendRequest(selected_);
        if (!(control & 0x04)) return;
        if (control & 0x40) {
            SendRadioCommand(selected_, FactoryAddress, RadioPort);
            return;
        }
        // As the radio exchange sends: to the panel's stored address, when the slot holds one.
        std::string ip;
        std::uint16_t port = 0;
        {
            TableAccess table = link_.table.Access();
            if (!table.Contains(selected_) || !table[selected_].C_Used) return;
            ip = IpText(table[selected_]);
            port = table[selected_].C_Port;
        }
        SendRadioCommand(selected_, ip, port);
    }

    HandOff Look() const {
        const ServiceHandoff& service = link_.service;
        HandOff now;
        now.awaited = service.AwaitedReply.load();
        now.reply = service.ReplyFrame();
        now.radioAck = service.RadioAckArrived.load();
        now.radioStateArrived = service.RadioStateArrived.load();
        now.radioState = service.RadioStateFrame();
        now.tftpArrived = service.TftpReplyArrived.load();
        now.tftpReply = service.TftpReply();
        now.target = link_.sender.Target();
        return now;
    }

    // A datagram's sender, and what this file reads from the datagram about who may answer.
    struct Sender {
        std::string ip;
        std::uint16_t port = 0;
        // Where the selected panel's requests go (its stored address), or where a request or a
        // radio command to it went.
        bool requested = false;
        // A link frame naming the selected slot: what it carries was opened under that key.
        bool selectedLinkFrame = false;
        bool writeRequestAck = false;  // exactly 00 04 00 00
        // The code of a whole plain service frame (EF L 55 code ... with its CRC), if it is one.
        std::optional<std::uint8_t> plainCode;

        bool Is(const PeerAddress& peer) const { return peer.Is(ip, port); }
    };

    Sender SenderOf(const UdpEntry& entry) {
        Sender sender;
        sender.ip = std::string(entry.PeerIp());
        sender.port = entry.peerPort;
        {
            TableAccess table = link_.table.Access();
            sender.requested = table.Contains(selected_) && IpText(table[selected_]) == sender.ip &&
                               table[selected_].C_Port == sender.port;
        }
        const auto wentHere = [&](const Record& record) {
            return record.slot == selected_ && sender.Is(record.address);
        };
        sender.requested = sender.requested || (request_ && wentHere(*request_)) ||
                           std::any_of(radio_.begin(), radio_.end(), wentHere);
        sender.selectedLinkFrame = entry.length >= 4 && entry.data[0] == MarkerLink &&
                                   (entry.data[2] << 8 | entry.data[3]) == selected_;
        sender.writeRequestAck = entry.length == 4 && entry.data[0] == 0x00 &&
                                 entry.data[1] == 0x04 && entry.data[2] == 0 && entry.data[3] == 0;
        const std::size_t length = entry.data[1];
        if (entry.data[0] == MarkerPlain && length >= 3 && length + 2 <= entry.length &&
            entry.data[2] == 0x55 &&
            OwnCrc8(entry.data.data(), length + 1) == entry.data[length + 1]) {
            sender.plainCode = entry.data[3];
        }
        return sender;
    }

    // Whether the loader may answer from `sender`, by this file's own reading.
    bool LoaderMayAnswer(const Sender& sender, const HandOff& before) const {
        return loaderPeer_ ? sender.Is(*loaderPeer_)
                           : sender.ip == before.target.TargetIp || sender.ip == FactoryAddress;
    }

    void CheckSenderRule(const HandOff& before, const HandOff& after, const Sender& sender) {
        const bool loaderRuns = link_.service.LoaderTransferActive.load() != 0;
        CheckAwaitedAnswerTaken(before, after, sender, loaderRuns);
        if (!before.ServiceEqual(after)) {
            // An answer taken: ReplyFrame holds it now, even when it is the same as the last one.
            const bool taken =
                after.reply != before.reply || (before.awaited != 0 && after.awaited == 0);
            const std::uint8_t code = after.reply[3];
            const bool loaderAnswer = loaderRuns && taken && after.reply[0] == MarkerPlain &&
                                      (code == 0x12 || code == 0x13);
            if (loaderAnswer) {
                if (!LoaderMayAnswer(sender, before)) {
                    Broken("a loader's answer taken from another than the loader");
                }
                if (!loaderPeer_) loaderPeer_ = PeerAddress{sender.ip, sender.port};
            } else if (!sender.requested && !(sender.selectedLinkFrame && !loaderRuns)) {
                Broken("a service answer taken from a stranger");
            }
            if (after.awaited != before.awaited && after.awaited != 0) {
                Broken("the awaited code changed to another");
            }
            if (after.reply != before.reply && (before.awaited == 0 || after.awaited != 0)) {
                Broken("an answer stored that was not awaited");
            }
        }
        const bool transferRuns = link_.service.TftpTransferActive.load() != 0;
        if (!before.TftpEqual(after)) {
            if (!transferRuns) Broken("a TFTP acknowledgement taken outside a transfer");
            if (tftpPeer_) {
                if (!sender.Is(*tftpPeer_))
                    Broken("a TFTP acknowledgement from another than the peer");
            } else if (sender.ip != before.target.TargetIp) {
                Broken("a TFTP acknowledgement from another host");
            }
            const bool moved = after.target.TargetIp != before.target.TargetIp ||
                               after.target.TargetPort != before.target.TargetPort;
            if (moved &&
                (!(tftpPeer_ || sender.writeRequestAck) || after.target.TargetIp != sender.ip ||
                 after.target.TargetPort != sender.port)) {
                Broken("the target moved other than to the peer");
            }
            if (after.target.TargetCard != before.target.TargetCard) {
                Broken("the target moved to another card");
            }
        }
        // The write request's acknowledgement from the target's host fixes the peer.
        if (transferRuns && !tftpPeer_ && sender.writeRequestAck &&
            sender.ip == before.target.TargetIp) {
            tftpPeer_ = PeerAddress{sender.ip, sender.port};
        }
    }

    // Every frame a station queue holds reaches the station whole: the poll drops one that
    // fails the check that a loaded device file's queues pass, and the panel was told it is
    // delivered.
    void CheckStationQueues() {
        const TableAccess table = link_.table.Access();
        for (const DeviceRecord& record : table.Records()) {
            const int count = StationQueueCount(record);
            for (int i = 0; i < count; ++i) {
                if (!StationQueueFrameValid(
                        record.StationQueue[(record.C_QRd + i) % QueueFrames])) {
                    Broken("a station queue took a frame that the station cannot get whole");
                }
            }
        }
    }

    // The other way round: a plain answer to the awaited code, from where it may come, is taken.
    // (A check that keeps out strangers alone would miss a rule that drops the panel's answers.)
    void CheckAwaitedAnswerTaken(const HandOff& before, const HandOff& after, const Sender& sender,
                                 bool loaderRuns) const {
        if (!sender.plainCode || before.awaited == 0 || after.awaited == 0) return;
        if (link_.options.InstallerEdition.load() && sender.ip != FactoryAddress) return;
        const std::uint8_t code = *sender.plainCode;
        const bool refusal = code == 0x81 || code == 0x82 || code == 0x8B || code == 0x8C;
        if (code != before.awaited && !(refusal && (code & 0x7F) == before.awaited)) return;
        const bool may = loaderRuns && (code == 0x12 || code == 0x13)
                             ? LoaderMayAnswer(sender, before)
                             : sender.requested;
        if (may) Broken("an awaited answer from where it may come was not taken");
    }

    void SetSwitches(std::uint8_t bits) {
        LinkOptions& o = link_.options;
        ServiceHandoff& service = link_.service;
        o.RegistrationActive = bits & 0x01;
        o.InstallerEdition = (bits >> 1) & 0x01;
        o.AutoAllowSubstitution = (bits >> 2) & 0x01;
        o.TrafficOn = (bits >> 3) & 0x01;
        o.OutEthern = (bits >> 3) & 0x01;
        o.OutCryptTlg = (bits >> 3) & 0x01;
        // A HEX loader running: service answers are then heard from the target only.
        service.LoaderTransferActive = (bits >> 3) & 0x01;
        o.DebugMode = (bits >> 4) & 0x01;
        o.MetricActive = (bits >> 4) & 0x01;
        // A firmware transfer running: TFTP acknowledgements are taken only then.
        service.TftpTransferActive = (bits >> 4) & 0x01;
        // Slots 0..3: three registered ones and one past the table's used part.
        selected_ = static_cast<std::uint16_t>((bits >> 5) & 0x03);
        service.SelectedSlot = selected_;
        // An answer awaited: a packet's acknowledgement while a loader runs, else a user check,
        // whose request went to the panel port no registered panel has.
        awaited_ = (bits & 0x80) ? (service.LoaderTransferActive.load() ? 0x13 : 0x01) : 0x00;
        service.AwaitedReply = awaited_;
        if (awaited_ != 0) SendRequest(selected_);
        SendRadioCommand(RadioSlot, FactoryAddress, RadioPort);
    }

    struct Record {
        std::uint16_t slot = 0;
        PeerAddress address;
    };

    NullNotifier notifier_;
    PanelLink link_;
    FrameDispatcher dispatcher_;
    std::vector<DeviceRecord> initial_;
    std::uint8_t awaited_ = 0;
    std::uint16_t selected_ = 0;
    std::optional<Record> request_;  // where the harness's request went, while its wait lasts
    std::vector<Record> radio_;      // where the radio commands went, the oldest first
    std::int64_t radioSends_ = 0;
    const ServicePeers::Clock::time_point radioEnds_ =
        ServicePeers::Clock::now() + std::chrono::hours(24 * 365);
    std::uint16_t flushPorts_ = 1;           // the first port of the last pushing out
    std::optional<PeerAddress> loaderPeer_;  // the loader, once an answer of its has been taken
    std::optional<PeerAddress> tftpPeer_;  // the TFTP peer, once the write request is acknowledged
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    harness.Run(data, size);
    return 0;
}
