// The automatic choice of the default-route card.

#include "core/routes.h"

namespace kv {

namespace {

// Per-card tallies over in-use slots: reg, probe and flag count slots whose counter for that card
// is non-zero, idle counts those above CardIdleLimit, and silent counts slots with no reg or idle
// counter on any card.
struct CardCounts {
    std::size_t used = 0;
    std::size_t silent = 0;
    std::array<std::size_t, CardCount> reg{};
    std::array<std::size_t, CardCount> idle{};
    std::array<std::size_t, CardCount> probe{};
    std::array<std::size_t, CardCount> flag{};
};

CardCounts CountCards(const TableAccess& table) {
    CardCounts counts;
    for (std::size_t slot = 0; slot < table.Length(); ++slot) {
        const DeviceRecord& record = table[slot];
        if (record.C_Used == 0) continue;
        ++counts.used;
        bool heard = false;
        for (int card = 0; card < CardCount; ++card) {
            if (record.C_CardReg[card] != 0) ++counts.reg[card];
            if (record.C_CardIdle[card] > CardIdleLimit) ++counts.idle[card];
            if (record.C_CardProbe[card] != 0) ++counts.probe[card];
            if (record.C_CardProbeFlag[card] != 0) ++counts.flag[card];
            // Any non-zero idle counter makes the slot heard, even one below CardIdleLimit.
            heard = heard || record.C_CardReg[card] != 0 || record.C_CardIdle[card] != 0;
        }
        if (!heard) ++counts.silent;
    }
    return counts;
}

}  // namespace

void RouteManager::SelectRouteCard(TBuffClient& table) {
    int chosen = -1;
    {
        // The worker thread changes these counters under Lock; counting and clearing happen in
        // one hold, so no knock that arrives meanwhile is lost.
        TableAccess access = table.Access();
        const CardCounts counts = CountCards(access);
        // Half the slots that were heard from, rounded down: 10 used with 3 silent gives 3, so a
        // card needs at least 4 slots. When every used slot is silent the threshold is 0 and one
        // slot is enough.
        const std::size_t threshold = (counts.used - counts.silent) / 2;
        // Cards are tried in order and the loop stops at the first one chosen, so the lowest
        // qualifying card wins.
        for (int card = 0; card < CardCount && chosen < 0; ++card) {
            if (counts.idle[card] > threshold) {
                routeCardFlags_[card] = 0;
                // This resets the idle counters of every card on every in-use slot, not only this
                // card's.
                ClearCardErrors(access);
            }
            if (routeCardFlags_[card] != 0) continue;
            if (counts.reg[card] > threshold) {
                chosen = card;
            } else if (counts.probe[card] > threshold) {
                chosen = card;
                if (counts.flag[card] > threshold) {
                    options_.MetricHoldOff.store(MetricHoldOffSeconds);
                }
            }
            if (chosen >= 0) routeCardFlags_[card] = 1;
        }
        // Reg and probe counters restart from zero for the next selection, whether or not a card
        // was chosen.
        ClearCardCounters(access);
    }
    if (chosen < 0) return;

    const RouteSettings settings = Settings();
    const std::array<bool, CardCount> enabled = {settings.SetKarta_11, settings.SetKarta_22,
                                                 settings.GSM_Modem};
    // Every default route is removed first; after that only the chosen card gets one, with metric
    // 1, and only if that card is enabled.
    DeleteDefaultRoute(settings, AllDefaultRoutes);
    for (int card = 0; card < CardCount; ++card) {
        if (card != chosen) routeCardFlags_[card] = 0;
        // The GSM subnet route is laid whenever the GSM card is enabled, even if another card was
        // chosen.
        if (card == GsmCard && enabled[card]) RouteGsmSubnet(settings);
        if (enabled[card] && routeCardFlags_[card] == 1) {
            AddDefaultRoute(settings, static_cast<std::uint8_t>(card), 1);
        }
    }
}

}  // namespace kv
