/*
 * Sends datagrams through the card sockets: queued batches are split into runs for each card,
 * direct sends go to one socket, failures become trace lines, and the firmware target is kept
 * under its own mutex.
 */
#include "core/link_sender.h"

#include <tuple>

namespace kv {

// Any device's address text fits the host field of a queue entry, so a device's host never forces
// a direct send.
static_assert(IpTextMax <= std::tuple_size_v<decltype(OutgoingDatagram::host)>,
              "every device address fits a queue entry");

void LinkSender::SendNow(std::uint8_t card, std::string_view host, std::uint16_t port,
                         const std::uint8_t* buffer, std::size_t length) {
    // A card number beyond the array, or a card not yet handed over through SetCards, sends
    // nothing and traces nothing.
    if (card >= CardCount || cards_[card] == nullptr) return;
    std::string error;
    if (!cards_[card]->Send(host, port, buffer, length, error)) TraceUnreachable(host, port);
}

void LinkSender::TraceUnreachable(std::string_view host, std::uint16_t port) {
    log_.LogTrace("Узел " + std::string(host) + ":" + std::to_string(port) + " недоступен.");
}

void LinkSender::SendQueuedBatch(std::span<const OutgoingDatagram> batch) {
    std::array<platform::BatchDatagram, SendQueue::BatchSize> views;
    std::size_t start = 0;
    while (start < batch.size()) {
        const std::uint8_t card = batch[start].card;
        std::size_t end = start;
        // A run ends at the first datagram for another card or when the view array is full; cards
        // 0,0,1,0 give three runs of two, one and one.
        while (end < batch.size() && end - start < views.size() && batch[end].card == card) {
            const OutgoingDatagram& one = batch[end];
            views[end - start] = {one.Host(), one.port, one.data.data(), one.length};
            ++end;
        }
        // As a direct send: a card that does not exist sends nothing. Failures are traced once
        // the card's socket is free again.
        if (card < CardCount && cards_[card] != nullptr) {
            const std::span<const platform::BatchDatagram> run(views.data(), end - start);
            // The callback only records the indexes of failed datagrams within the run, and they
            // are traced after SendBatch returns.
            std::array<std::uint8_t, SendQueue::BatchSize> failed;
            std::size_t failures = 0;
            cards_[card]->SendBatch(run, [&](std::size_t index, const std::string&) {
                failed[failures++] = static_cast<std::uint8_t>(index);
            });
            for (std::size_t i = 0; i < failures; ++i) {
                TraceUnreachable(run[failed[i]].host, run[failed[i]].port);
            }
        }
        start = end;
    }
}

void LinkSender::SendToDevice(TableAccess& table, std::uint16_t slot, const std::uint8_t* buffer,
                              std::size_t length) {
    if (!table.Contains(slot)) return;
    const DeviceRecord& record = table[slot];
    SendBufferViaCard(record.C_Card, IpText(record), record.C_Port, buffer, length);
}

void LinkSender::SendToDevice(TBuffClient& table, std::uint16_t slot, const std::uint8_t* buffer,
                              std::size_t length) {
    // The address, port and card are copied while Lock is held, so the send happens after the
    // access ends.
    std::string ip;
    std::uint16_t port = 0;
    std::uint8_t card = 0;
    {
        TableAccess access = table.Access();
        if (!access.Contains(slot)) return;
        const DeviceRecord& record = access[slot];
        ip = IpText(record);
        port = record.C_Port;
        card = record.C_Card;
    }
    SendBufferViaCard(card, ip, port, buffer, length);
}

void LinkSender::SetTargetAddress(std::string_view ip, std::uint16_t port) {
    // Under the mutex, a reader of Target never sees a new address paired with an old port.
    std::lock_guard guard(targetMutex_);
    target_.TargetIp.assign(ip);
    target_.TargetPort = port;
}

void LinkSender::SetTargetCard(std::uint8_t card) {
    std::lock_guard guard(targetMutex_);
    target_.TargetCard = card;
}

TargetAddress LinkSender::Target() const {
    std::lock_guard guard(targetMutex_);
    return target_;
}

}  // namespace kv
