#include "core/panel_link.h"

namespace kv {

const Timing& PanelLink::DefaultTiming() {
    static const Timing timing;
    return timing;
}

std::array<CardListener*, CardCount> PanelLink::CardPointers(
    std::array<std::unique_ptr<CardListener>, CardCount>& cards) {
    return {cards[0].get(), cards[1].get(), cards[2].get()};
}

PanelLink::PanelLink(Notifier& notifier, const Timing& timing)
    : log(options, notifier, timing),
      trace(log),
      sender({nullptr, nullptr, nullptr}, log),
      context{options, table, log, trace, sender, service, hooks, timing},
      dispatcher_(context),
      worker_(ring_, table, options, dispatcher_, timing) {
    for (std::uint8_t card = 0; card < CardCount; ++card) {
        cards_[card] = std::make_unique<CardListener>(
            card, ring_, [this] { worker_.Wake(); }, timing.cardRebindWait);
    }
    sender.SetCards(CardPointers(cards_));
    hooks.DescribeGsmReply = [this](TableAccess& access, std::uint16_t slot, const Frame& frame) {
        return DescribeGsmReply(log, options, access, slot, frame);
    };
    worker_.AlarmsBlockedNoInternet = [this] {
        return hooks.AlarmsBlockedNoInternet && hooks.AlarmsBlockedNoInternet();
    };
}

PanelLink::~PanelLink() {
    Stop();
}

bool PanelLink::StartCard(std::uint8_t card, const std::string& address, std::uint16_t port,
                          std::string& error) {
    if (card >= CardCount) {
        error = "нет такого интерфейса";
        return false;
    }
    // No wait for the queue here: the send thread may be waiting for another card's rebind,
    // which this thread is about to finish. What was queued waits for the new socket instead.
    return cards_[card]->Start(address, port, error);
}

void PanelLink::SuspendCard(std::uint8_t card) {
    if (card >= CardCount) return;
    cards_[card]->Suspend();
}

void PanelLink::StopCard(std::uint8_t card) {
    if (card >= CardCount) return;
    // What was queued for an open card leaves through its socket first.
    if (cards_[card]->Active()) sender.WaitUntilSent();
    cards_[card]->Stop();
}

void PanelLink::Stop() {
    // Nothing binds a suspended card again now, so sends waiting for one fail at once, on the
    // worker as on the send thread. Then the worker, then what it queued leaves through the
    // cards' sockets, then the cards.
    for (auto& card : cards_) {
        if (!card->Active()) card->Stop();
    }
    worker_.Stop();
    sender.StopSendThread();
    for (auto& card : cards_) card->Stop();
}

}  // namespace kv
