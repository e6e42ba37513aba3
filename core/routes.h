#pragma once
// The server's routes: default routes through the cards' gateways, the route to the GSM
// interface's own network, the neighbour entry of the panels' factory address, and the automatic
// choice of the card that holds the default route.
//
// Each command line is shown in the service log as the operator knows it from the route
// console ("route add 0.0.0.0 mask 0.0.0.0 ..."); what runs is its `ip` equivalent, queued to
// the route command thread, so the window's timers never wait for a command.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device_table.h"
#include "core/link_log.h"
#include "core/link_options.h"
#include "core/route_queue.h"
#include "core/route_runner.h"

namespace kv {

inline constexpr std::uint8_t GsmCard = 2;
// DeleteDefaultRoute with this card (or above) removes every default route.
inline constexpr std::uint8_t AllDefaultRoutes = 4;
// A card whose devices keep knocking more than this many times without a good link frame is
// counted as failing.
inline constexpr std::uint8_t CardIdleLimit = 3;
// Seconds the choice pauses after a choice made on probes that asked for it.
inline constexpr std::uint8_t MetricHoldOffSeconds = 60;

// The main window's network controls as the route operations read them.
struct RouteSettings {
    std::string GateWay1;
    std::string GateWay2;
    std::string GateWayGSM;
    std::string IpAdrrGsm;
    bool SetKarta_11 = false;
    bool SetKarta_22 = false;
    bool GSM_Modem = false;
};

// C_CardReg and C_CardProbe := 0 in every used slot.
void ClearCardCounters(TableAccess& table);
// C_CardIdle := 0 in every used slot.
void ClearCardErrors(TableAccess& table);

// True for a plain dotted address "a.b.c.d" (each 0..255, no leading zeros, nothing else).
bool IsIpv4Text(std::string_view text);

class RouteManager {
public:
    // Reads the controls; called each time an operation needs them (GUI thread).
    using SettingsSource = std::function<RouteSettings()>;
    // Checks the route indicator of a card (RadioButton1..3 for cards 0..2).
    using IndicatorSink = std::function<void(std::uint8_t card)>;

    RouteManager(LinkOptions& options, LinkLog& log, RouteCommandRunner& runner,
                 SettingsSource settings, IndicatorSink indicator);

    RouteManager(const RouteManager&) = delete;
    RouteManager& operator=(const RouteManager&) = delete;

    // The operations below queue their commands and return at once. GUI thread only.
    void ArpDeleteDefault();
    // Card 0..2: the card's default route; 3 and above: every default route.
    void DeleteDefaultRoute(std::uint8_t card);
    // Card 0..2; other values do nothing.
    void AddDefaultRoute(std::uint8_t card, int metric);
    void RouteGsmSubnet();
    // Chooses the card for the default route from the devices' per-card counters and
    // re-creates the routes. Takes Lock for the counting and clearing only.
    void SelectRouteCard(TBuffClient& table);

    // 1 for the card currently chosen to hold the default route.
    const std::array<std::uint8_t, CardCount>& RouteCardFlags() const { return routeCardFlags_; }

    // Waits until every queued command has run; false when `timeout` passed first.
    bool WaitIdle(std::chrono::milliseconds timeout) { return queue_.WaitIdle(timeout); }

private:
    RouteSettings Settings() const;
    // Shows the command line in the service log, then queues what runs in its place.
    void RunCommand(std::string_view shown, std::vector<std::string> argv);
    // Shows the command line and logs why nothing runs for it.
    void Refuse(std::string_view shown, std::string_view address);

    void DeleteDefaultRoute(const RouteSettings& settings, std::uint8_t card);
    void AddDefaultRoute(const RouteSettings& settings, std::uint8_t card, int metric);
    void RouteGsmSubnet(const RouteSettings& settings);

    LinkOptions& options_;
    LinkLog& log_;
    SettingsSource settings_;
    IndicatorSink indicator_;
    std::array<std::uint8_t, CardCount> routeCardFlags_{};
    RouteCommandQueue queue_;  // last: destroyed first, after running what is still queued
};

}  // namespace kv
