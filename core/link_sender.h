#pragma once
// Sending to panels: one datagram through the socket of the card a panel was last heard on, or
// to the explicit target of a firmware transfer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/card_listener.h"
#include "core/device_table.h"
#include "core/link_log.h"
#include "core/send_queue.h"

namespace kv {

// Where the loader and the TFTP client send.
struct TargetAddress {
    std::string TargetIp = "10.0.3.1";
    std::uint16_t TargetPort = 0;
    std::uint8_t TargetCard = 0;
};

class LinkSender {
public:
    LinkSender(std::array<CardListener*, CardCount> cards, LinkLog& log)
        : cards_(cards),
          log_(log),
          queue_([this](std::span<const OutgoingDatagram> batch) { SendQueuedBatch(batch); }) {}

    // One datagram to host:port through card 0, 1 or 2; any other card sends nothing. A failed
    // send is traced ("Узел ... недоступен.") and otherwise treated as sent.
    //
    // While the send thread runs, the datagram is queued and the caller goes on at once; every
    // thread's datagrams share the one queue, so a frame enciphered under Lock leaves before any
    // frame enciphered after it (a panel refuses a counter older than the last it took). What the
    // queue cannot hold (over 16 characters of host, over a frame of data) is sent at once.
    void SendBufferViaCard(std::uint8_t card, std::string_view host, std::uint16_t port,
                           const std::uint8_t* buffer, std::size_t length) {
        if (!queue_.Push(card, host, port, buffer, length))
            SendNow(card, host, port, buffer, length);
    }
    void SendStringViaCard(std::uint8_t card, std::string_view host, std::uint16_t port,
                           std::string_view text) {
        SendBufferViaCard(card, host, port, reinterpret_cast<const std::uint8_t*>(text.data()),
                          text.size());
    }

    // Started before the worker and stopped after it; stopping sends what is queued.
    void StartSendThread() { queue_.Start(); }
    void StopSendThread() { queue_.Stop(); }
    // Returns once everything queued before the call has been handed to the cards' sockets, so
    // a card closed afterwards loses none of it.
    void WaitUntilSent() { queue_.WaitUntilSent(); }
    // The worker's answers: after each piece of work they leave from its own thread when it has
    // caught up with the ring (`SendDeferred`), else the send thread is woken for them
    // (`HandOverDeferred`), as it is once a few have gathered. At light load that spares a
    // thread hand-off per answer.
    void DeferSendsOnThisThread() { queue_.DeferOnThisThread(); }
    void SendDeferred() { queue_.Flush(); }
    void HandOverDeferred() { queue_.HandOff(); }
    // As the worker ends: what it left waiting goes to the send thread.
    void StopDeferringOnThisThread() {
        queue_.StopDeferringOnThisThread();
        queue_.HandOff();
    }
    std::uint64_t SentByWorker() const { return queue_.Flushed(); }

    // To a device's last known address through its card; the caller holds Lock.
    void SendToDevice(TableAccess& table, std::uint16_t slot, const std::uint8_t* buffer,
                      std::size_t length);
    // The same from a thread that does not hold Lock: the address is read under Lock, the
    // datagram sent after it is released. A slot beyond the table sends nothing.
    void SendToDevice(TBuffClient& table, std::uint16_t slot, const std::uint8_t* buffer,
                      std::size_t length);

    // The owner hands the card sockets over once they exist.
    void SetCards(std::array<CardListener*, CardCount> cards) { cards_ = cards; }

    void SetTargetAddress(std::string_view ip, std::uint16_t port);
    void SetTargetCard(std::uint8_t card);
    TargetAddress Target() const;

private:
    void SendNow(std::uint8_t card, std::string_view host, std::uint16_t port,
                 const std::uint8_t* buffer, std::size_t length);
    // On the send thread or the flushing worker, neither holding Lock: each run of datagrams for
    // one card in one batch of that card's socket. A run for a card being rebound waits there
    // for the new socket; a direct send (SendNow, perhaps under Lock) never waits.
    void SendQueuedBatch(std::span<const OutgoingDatagram> batch);
    void TraceUnreachable(std::string_view host, std::uint16_t port);

    std::array<CardListener*, CardCount> cards_;
    LinkLog& log_;
    mutable std::mutex targetMutex_;
    TargetAddress target_;
    SendQueue queue_;  // last: its thread sends through the members above
};

}  // namespace kv
