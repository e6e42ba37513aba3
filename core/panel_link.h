#pragma once
// Everything the server owns for the panel link: options, device table, receive ring, the three
// card listeners, the Ethernet worker and dispatcher, log and trace, sending, the service
// hand-off. The console creates one; tests create as many as they like.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/card_listener.h"
#include "core/com_inject.h"
#include "core/device_table.h"
#include "core/dispatcher.h"
#include "core/ethern_thread.h"
#include "core/frame_trace.h"
#include "core/gsm_requests.h"
#include "core/link_context.h"
#include "core/link_log.h"
#include "core/link_options.h"
#include "core/link_sender.h"
#include "core/notifier.h"
#include "core/service_handoff.h"
#include "core/timing.h"
#include "core/udp_ring.h"

namespace kv {

class PanelLink {
public:
    explicit PanelLink(Notifier& notifier, const Timing& timing = DefaultTiming());
    ~PanelLink();
    PanelLink(const PanelLink&) = delete;
    PanelLink& operator=(const PanelLink&) = delete;

    // Binds card 0, 1 or 2 to address:port and starts its listener; a running or suspended
    // card is rebound, and what is sent through it meanwhile leaves through the new socket.
    bool StartCard(std::uint8_t card, const std::string& address, std::uint16_t port,
                   std::string& error);
    // Closes a card that is about to be bound again (several cards rebound at once must all
    // let go of their ports before any binds): datagrams queued for it wait for StartCard, and
    // are lost only when it fails, StopCard comes instead, or no bind comes within
    // cardRebindWait.
    void SuspendCard(std::uint8_t card);
    // Closes a card for good: what was queued for it leaves first, later sends through it fail.
    void StopCard(std::uint8_t card);
    bool CardActive(std::uint8_t card) const { return cards_[card]->Active(); }
    // The bound port (useful after binding port 0).
    std::uint16_t CardPort(std::uint8_t card) const { return cards_[card]->Port(); }

    void StartWorker() {
        sender.StartSendThread();
        worker_.Start();
    }
    // Stops the worker, sends what it queued, then stops the listeners; the table stays for the
    // final save.
    void Stop();

    // The one-second tick of the main window's timer.
    void Tick() { worker_.Tick(); }
    // Wakes the worker after a flag it polls was set (RegOneTarget byte 4).
    void WakeWorker() { worker_.Wake(); }

    static const Timing& DefaultTiming();

    LinkOptions options;
    TBuffClient table;
    LinkHooks hooks;
    ServiceHandoff service;
    LinkLog log;
    FrameTrace trace;
    LinkSender sender;
    LinkContext context;
    // Requests handed to the station thread as if the station had sent them; each wakes it.
    ComInjectQueue comInject{table.StationWork};
    // The GSM requests (built into comInject) and their sequence byte.
    GsmRequests gsm{comInject};

    UdpRing& ring() { return ring_; }
    TEthernThread& worker() { return worker_; }

private:
    static std::array<CardListener*, CardCount> CardPointers(
        std::array<std::unique_ptr<CardListener>, CardCount>& cards);

    UdpRing ring_;
    std::array<std::unique_ptr<CardListener>, CardCount> cards_;
    FrameDispatcher dispatcher_;
    TEthernThread worker_;
};

}  // namespace kv
