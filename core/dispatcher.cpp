#include "core/dispatcher.h"

#include <algorithm>
#include <cstring>

#include "core/device_cipher.h"
#include "core/link_frames.h"
#include "core/registration.h"
#include "core/station_queue.h"

namespace kv {

namespace {

constexpr std::uint8_t CmdRouteProbe = 0xBC;
constexpr std::uint8_t CmdRadioAck = 0xF0;
constexpr std::uint8_t CmdRadioState = 0xF4;
constexpr std::uint8_t RefusalBit = 0x80;

// A plain frame that lies wholly inside what was received and has a good CRC.
bool PlainFrameOk(const UdpEntry& entry) {
    return std::size_t{entry.data[1]} + 2 <= entry.length && FrameCrcOk(entry.data);
}

// An enciphered frame that lies wholly inside `available` bytes.
bool CipherFits(std::uint8_t length, std::size_t available) {
    return length != 0 && static_cast<std::size_t>(EncipheredSize(length)) <= available &&
           static_cast<std::size_t>(EncipheredSize(length)) <= FrameSize;
}

// Service answers that are handed to the waiting request as they are.
bool IsAnswerCode(std::uint8_t code) {
    static constexpr std::uint8_t Codes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0A, 0x0B,
                                             0x0C, 0x12, 0x13, 0x15, 0x24, 0x25, 0x64, 0xF1,
                                             0xF2, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9};
    return std::find(std::begin(Codes), std::end(Codes), code) != std::end(Codes);
}

bool IsRefusalCode(std::uint8_t code) {
    return code == 0x81 || code == 0x82 || code == 0x8B || code == 0x8C;
}

// What the main controller's loader answers: the clear command, and each packet of records.
bool IsLoaderCode(std::uint8_t code) {
    return code == 0x12 || code == 0x13;
}

// The acknowledgement of a write request, exactly as the TFTP client takes it: 00 04 00 00.
bool IsWriteRequestAck(const UdpEntry& entry) {
    return entry.length == 4 && entry.data[1] == 0x04 && entry.data[2] == 0 && entry.data[3] == 0;
}

// The old loader of the network chip takes the data on this port of its host.
constexpr std::uint16_t OldLoaderDataPort = 69;

}  // namespace

void FrameDispatcher::ResendPendingRequests(TableAccess& table) {
    kv::ResendPendingRequests(link_, table);
}

void FrameDispatcher::CheckDuplicateNumber(TableAccess& table) {
    kv::CheckDuplicateNumber(link_, table);
}

void FrameDispatcher::WorkerStarting() {
    link_.sender.DeferSendsOnThisThread();
}

void FrameDispatcher::WorkerCaughtUp() {
    link_.sender.SendDeferred();
}

void FrameDispatcher::WorkerBusy() {
    link_.sender.HandOverDeferred();
}

void FrameDispatcher::WorkerEnding() {
    link_.sender.StopDeferringOnThisThread();
}

bool FrameDispatcher::FromSelectedDevice(TableAccess& table, const UdpEntry& entry,
                                         std::uint16_t selected) const {
    if (!table.Contains(selected)) return false;
    const DeviceRecord& record = table[selected];
    return record.C_Port == entry.peerPort && IpEquals(record, entry.PeerIp());
}

bool FrameDispatcher::AnswerHeard(TableAccess& table, const UdpEntry& entry, std::uint8_t code,
                                  std::optional<std::uint16_t> carrier,
                                  std::uint16_t selected) const {
    ServiceHandoff& service = link_.service;
    const bool loaderRuns = service.LoaderTransferActive.load() != 0;
    if (loaderRuns && IsLoaderCode(code)) {
        return service.peers.LoaderMayAnswer(entry.PeerIp(), entry.peerPort,
                                             link_.sender.Target().TargetIp);
    }
    // Opened under the selected panel's key and counter: the panel's own, whatever path it took.
    if (!loaderRuns && carrier && *carrier == selected) return true;
    return FromRequestedAddress(table, entry, selected);
}

bool FrameDispatcher::FromRequestedAddress(TableAccess& table, const UdpEntry& entry,
                                           std::uint16_t selected) const {
    return link_.service.peers.RequestWentTo(selected, entry.PeerIp(), entry.peerPort,
                                             ServicePeers::Clock::now()) ||
           FromSelectedDevice(table, entry, selected);
}

void FrameDispatcher::TraceStranger(std::string_view what, const UdpEntry& entry) {
    if (!link_.options.DebugMode.load()) return;
    link_.log.LogTrace(std::string(what) + " IP=" + std::string(entry.PeerIp()) +
                       " Port=" + std::to_string(entry.peerPort));
}

void FrameDispatcher::HandlerEthernetRead(TableAccess& table, UdpEntry& entry) {
    if (link_.options.InstallerEdition.load() && entry.PeerIp() != FactoryAddress) return;
    link_.trace.TraceEthernFrame(entry, false, true, false);
    // Read once: every rule below judges this datagram for the same panel, even when another is
    // selected meanwhile.
    const std::uint16_t selected = link_.service.SelectedSlot.load();

    const Frame& buffer = entry.data;
    if (buffer[0] == 0x00) {
        // Only while a transfer runs: a late acknowledgement must not redirect a later one.
        if (buffer[1] == 0x04 && entry.length >= 2 && link_.service.TftpTransferActive.load()) {
            TftpAck(entry);
        }
        return;  // nothing else begins with 00
    }
    if (buffer[0] == MarkerStation) {
        ConfigFrame(table, entry, selected);
        return;
    }
    if (buffer[0] == MarkerService) {
        ServiceReplyEnc(table, entry, selected);
        return;
    }
    std::optional<std::uint16_t> carrier;
    if (buffer[0] == MarkerLink) carrier = LinkFrame(table, entry);
    // A link frame leaves its deciphered inner frame at the front when it was not answered; an
    // inner plain service frame is then handled like one that came on its own.
    if (entry.data[0] == MarkerPlain) PlainServiceAnswer(table, entry, carrier, selected);
}

void FrameDispatcher::TftpAck(const UdpEntry& entry) {
    ServicePeers& peers = link_.service.peers;
    const std::string_view ip = entry.PeerIp();
    const std::uint16_t port = entry.peerPort;
    bool moves = true;
    if (const std::optional<PeerAddress> peer = peers.TftpPeer()) {
        // The peer that acknowledged the write request, and nobody else: its port, or the old
        // loader's data port on its host. Another program on that host, or another device
        // behind the same NAT address, never takes the transfer over.
        const bool oldLoaderPort = peers.TftpAlsoPort69() && port == OldLoaderDataPort;
        if (ip != peer->ip || (port != peer->port && !oldLoaderPort)) {
            TraceStranger("Чужой TFTP ACK отброшен.", entry);
            return;
        }
    } else {
        // Before that, from the host the write request went to; its loader answers from a port
        // of its own choosing, which the acknowledgement of the write request fixes.
        if (ip != link_.sender.Target().TargetIp) {
            TraceStranger("Чужой TFTP ACK отброшен.", entry);
            return;
        }
        moves = IsWriteRequestAck(entry);
        if (moves) peers.FixTftpPeer(ip, port);
    }
    // The target first: the flag that PutTftpReply raises tells the waiting client to send its
    // next block there.
    if (moves) link_.sender.SetTargetAddress(ip, port);
    link_.service.PutTftpReply(entry.data.data(), entry.length);
}

void FrameDispatcher::ConfigFrame(TableAccess& table, const UdpEntry& entry,
                                  std::uint16_t selected) {
    if (!PlainFrameOk(entry) || !FromSelectedDevice(table, entry, selected)) return;
    CopyDataFrame frame{};
    std::copy(entry.data.begin(), entry.data.end(), frame.begin());
    frame[FrameSize] = static_cast<std::uint8_t>(entry.length & 0xFF);
    frame[FrameSize + 1] = static_cast<std::uint8_t>(entry.length >> 8);
    link_.log.notifier().ConfigFrame(frame);
}

void FrameDispatcher::ServiceReplyEnc(TableAccess& table, UdpEntry& entry, std::uint16_t selected) {
    // Enciphered under the selected device's key; deciphered only when it came from where a
    // request for that device went or from where the device was last heard.
    if (!table.Contains(selected) || !FromRequestedAddress(table, entry, selected)) {
        TraceStranger("Чужой ответ отброшен.", entry);
        return;
    }
    if (!CipherFits(entry.data[1], entry.length)) return;
    DecryptBuff_CBC(entry.data, table, selected);
    if (!FrameCrcOk(entry.data)) return;
    link_.service.PutReplyFrame(entry.data, entry.data[3]);
}

std::optional<std::uint16_t> FrameDispatcher::LinkFrame(TableAccess& table, UdpEntry& entry) {
    Frame& buffer = entry.data;
    if (!PlainFrameOk(entry)) return std::nullopt;
    const std::uint16_t slot = static_cast<std::uint16_t>(buffer[2] << 8 | buffer[3]);
    if (!table.Contains(slot) || !table[slot].C_Used) return std::nullopt;

    // The inner frame: the L - 3 bytes from byte 4, enciphered under the slot's key.
    const std::uint8_t length = buffer[1];
    if (length < 4) return std::nullopt;
    const std::size_t innerBytes = length - 3u;
    std::memmove(buffer.data(), buffer.data() + 4, innerBytes);
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(innerBytes), buffer.end(), 0);
    if (!CipherFits(buffer[1], innerBytes)) return std::nullopt;
    DecryptBuff_CBC(buffer, table, slot);
    if (!FrameCrcOk(buffer)) return std::nullopt;
    link_.trace.TraceEthernFrame(entry, false, false, false);

    DeviceRecord& record = table[slot];
    if (link_.options.MetricActive.load() && record.C_Card < CardCount) {
        record.C_CardIdle[record.C_Card] = 0;
    }

    bool fromE9;
    if (buffer[0] == MarkerService && buffer[2] == ServiceTag && NumberEquals(record, &buffer[4])) {
        fromE9 = true;
        if (buffer[3] == CmdKeepAlive) {
            HandleKeepAlive(link_, table, entry, slot);
        } else if (buffer[3] == CmdGetTime) {
            HandleTimeRequest(link_, table, entry, slot);
        }
    } else if (buffer[0] == MarkerStation && NumberEquals(record, &buffer[3])) {
        fromE9 = false;
        HandlePanelEvent(link_, table, entry, slot);
    } else {
        return slot;  // opened under the slot's key, for whatever handles it next
    }

    // The panel may have moved: answers to it go where its last frame came from.
    DeviceRecord& moved = table[slot];
    if (IpEquals(moved, entry.PeerIp()) && moved.C_Port == entry.peerPort &&
        moved.C_Card == entry.card) {
        return std::nullopt;
    }
    SaveDeviceSender(table, slot, entry);
    const std::string ip(entry.PeerIp());
    const std::string port = std::to_string(entry.peerPort);
    if (fromE9) {
        link_.log.LogTrace("Новый IP и Port(EA). IP=" + ip + " Port=" + port +
                           " Пульт.N=" + NumberText(moved));
        link_.log.notifier().RefreshRow(slot);
    } else {
        link_.log.LogTrace("Новый IP и Port E9. IP=" + ip + "Port=" + port +
                           "Пульт.N=" + NumberText(moved));
    }
    return std::nullopt;
}

void FrameDispatcher::PlainServiceAnswer(TableAccess& table, UdpEntry& entry,
                                         std::optional<std::uint16_t> carrier,
                                         std::uint16_t selected) {
    Frame& buffer = entry.data;
    if (!PlainFrameOk(entry) || buffer[2] != ServiceTag) return;
    const std::uint8_t code = buffer[3];
    const bool answer =
        IsAnswerCode(code) || IsRefusalCode(code) || code == CmdRadioAck || code == CmdRadioState;
    // A service exchange hears only the panel it talks to: whoever else answers in its place
    // (another host, another socket of the same host, another panel) is not taken.
    if (answer && !AnswerHeard(table, entry, code, carrier, selected)) {
        TraceStranger("Чужой ответ отброшен.", entry);
        return;
    }
    if (IsAnswerCode(code)) {
        const bool taken = link_.service.PutReplyFrame(buffer, code);
        if (taken && IsLoaderCode(code) && link_.service.LoaderTransferActive.load()) {
            link_.service.peers.LoaderAnswered(entry.PeerIp(), entry.peerPort);
        }
    } else if (IsRefusalCode(code)) {
        link_.service.PutReplyFrame(buffer, static_cast<std::uint8_t>(code & ~RefusalBit));
    } else if (code == CmdRadioAck) {
        link_.service.RadioAckArrived.store(1);
    } else if (code == CmdRadioState) {
        link_.service.PutRadioState(buffer);
    } else if (code == 0x07 || code == 0x87) {
        HandleRegistration(link_, table, entry);
    } else if (code == CmdRouteProbe) {
        RouteProbe(table, entry);
    }
}

void FrameDispatcher::RouteProbe(TableAccess& table, UdpEntry& entry) {
    link_.trace.TraceEthernFrame(entry, true, false, false);
    link_.sender.SendBufferViaCard(entry.card, entry.PeerIp(), entry.peerPort, entry.data.data(),
                                   entry.length);
    if (!link_.options.MetricActive.load()) return;
    std::uint16_t slot = 0;
    if (!FindDeviceByNumber(table, entry.data[4], entry.data[5], entry.data[6], slot)) return;
    DeviceRecord& record = table[slot];
    for (std::uint8_t card = 0; card < CardCount; ++card) {
        if (card == entry.card) {
            SaturatingIncrement(record.C_CardProbe[card]);
            SaturatingIncrement(record.C_CardIdle[card]);
            record.C_CardProbeFlag[card] = entry.data[8] != 0 ? 1 : 0;
        } else {
            record.C_CardProbe[card] = 0;
            record.C_CardProbeFlag[card] = 0;
        }
    }
}

}  // namespace kv
