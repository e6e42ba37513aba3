/*
 * Turns route settings into `ip` commands and queues them on the route command thread. Each
 * RouteManager call shows its command in route or arp form in the window through Okno, then queues
 * the matching `ip` argument list. Gateways and networks are trimmed and must pass IsIpv4Text
 * first; otherwise Refuse logs the text and nothing is queued. Settings are fetched once per call
 * from settings_. The two clearing helpers reset the per-card counters of in-use slots that
 * SelectRouteCard tallies.
 */
#include "core/routes.h"

#include <utility>

namespace kv {

namespace {

// Strips spaces and tabs at both ends; all-blank text gives an empty string, which IsIpv4Text
// rejects.
std::string Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

const std::string& GatewayOf(const RouteSettings& settings, std::uint8_t card) {
    switch (card) {
        case 0:
            return settings.GateWay1;
        case 1:
            return settings.GateWay2;
        // Card 2, and any higher card number, uses the GSM gateway.
        default:
            return settings.GateWayGSM;
    }
}

// The /24 network of an interface address: everything after the last "." becomes "0".
std::string NetworkOf(const std::string& address) {
    const std::size_t dot = address.rfind('.');
    if (dot == std::string::npos) return address;
    return address.substr(0, dot + 1) + "0";
}

// Removes every IPv4 default route, whatever its gateway.
const std::vector<std::string> FlushDefaultRoutes = {"ip", "route", "flush", "exact", "0.0.0.0/0"};

}  // namespace

bool IsIpv4Text(std::string_view text) {
    int groups = 0;
    std::size_t i = 0;
    while (groups < 4) {
        std::size_t digits = 0;
        int value = 0;
        // Reading stops at a fourth digit so the check below rejects the group; with at most four
        // digits, value cannot overflow.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + (text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        if (digits > 1 && text[i - digits] == '0') return false;  // no octal look-alikes
        ++groups;
        if (groups < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    return i == text.size();
}

// Idle counters are kept here; only ClearCardErrors resets them.
void ClearCardCounters(TableAccess& table) {
    for (DeviceRecord& record : table.Records()) {
        if (record.C_Used == 0) continue;
        for (int card = 0; card < CardCount; ++card) {
            record.C_CardReg[card] = 0;
            record.C_CardProbe[card] = 0;
        }
    }
}

void ClearCardErrors(TableAccess& table) {
    for (DeviceRecord& record : table.Records()) {
        if (record.C_Used == 0) continue;
        for (int card = 0; card < CardCount; ++card) record.C_CardIdle[card] = 0;
    }
}

RouteManager::RouteManager(LinkOptions& options, LinkLog& log, RouteCommandRunner& runner,
                           SettingsSource settings, IndicatorSink indicator)
    : options_(options),
      log_(log),
      settings_(std::move(settings)),
      indicator_(std::move(indicator)),
      queue_(runner, log) {}

// The text reaches the window at once, but the command runs later on the queue thread, so a
// failure shows only in the trace log.
void RouteManager::RunCommand(std::string_view shown, std::vector<std::string> argv) {
    log_.Okno(shown);
    queue_.Push(std::move(argv));
}

void RouteManager::Refuse(std::string_view shown, std::string_view address) {
    log_.Okno(shown);
    // An address that is not one could reach `ip` as an option; nothing runs for it.
    log_.LogTrace("Ош. адреса \"" + std::string(address) + "\": команда \"" + std::string(shown) +
                  "\" не выполнена.");
}

void RouteManager::ArpDeleteDefault() {
    RunCommand("arp -d " + std::string(FactoryAddress),
               {"ip", "neigh", "flush", "to", std::string(FactoryAddress)});
}

RouteSettings RouteManager::Settings() const {
    // Without a settings source every gateway is empty, so every command that needs a gateway or
    // network is refused.
    return settings_ ? settings_() : RouteSettings{};
}

void RouteManager::DeleteDefaultRoute(std::uint8_t card) {
    DeleteDefaultRoute(Settings(), card);
}

void RouteManager::DeleteDefaultRoute(const RouteSettings& settings, std::uint8_t card) {
    if (card >= CardCount) {
        // Card 3 leaves a blank where a gateway would be; both forms remove every default route.
        RunCommand(card == CardCount ? "route delete 0.0.0.0 " : "route delete 0.0.0.0",
                   FlushDefaultRoutes);
        return;
    }
    const std::string& text = GatewayOf(settings, card);
    const std::string shown = "route delete 0.0.0.0 " + text;
    const std::string gateway = Trimmed(text);
    // An empty gateway must not turn into "every default route" here: only card 3 and above
    // mean that.
    if (!IsIpv4Text(gateway)) return Refuse(shown, text);
    RunCommand(shown, {"ip", "route", "del", "default", "via", gateway});
}

void RouteManager::AddDefaultRoute(std::uint8_t card, int metric) {
    // Card numbers at or above CardCount add nothing.
    if (card >= CardCount) return;
    AddDefaultRoute(Settings(), card, metric);
}

void RouteManager::AddDefaultRoute(const RouteSettings& settings, std::uint8_t card, int metric) {
    // The indicator is told about the card even when the address is then refused.
    if (indicator_) indicator_(card);
    const std::string& text = GatewayOf(settings, card);
    const std::string shown =
        "route add 0.0.0.0 mask 0.0.0.0 " + text + " metric " + std::to_string(metric);
    const std::string gateway = Trimmed(text);
    // A negative metric is refused along with a bad address.
    if (!IsIpv4Text(gateway) || metric < 0) return Refuse(shown, text);
    // `replace` adds the route or updates an existing default via that gateway, so a repeated call
    // does not fail as a duplicate.
    RunCommand(shown, {"ip", "route", "replace", "default", "via", gateway, "metric",
                       std::to_string(metric)});
}

void RouteManager::RouteGsmSubnet() {
    RouteGsmSubnet(Settings());
}

void RouteManager::RouteGsmSubnet(const RouteSettings& settings) {
    const std::string net = NetworkOf(settings.IpAdrrGsm);
    const std::string deleteShown = "route delete " + net + " mask 255.255.255.0";
    const std::string addShown =
        "route add " + net + " mask 255.255.255.0 " + settings.GateWayGSM + " metric 5";
    const std::string network = Trimmed(net);
    const std::string gateway = Trimmed(settings.GateWayGSM);
    // When the network is not an address, both the delete and the add are refused.
    if (!IsIpv4Text(network)) {
        Refuse(deleteShown, settings.IpAdrrGsm);
        Refuse(addShown, settings.IpAdrrGsm);
        return;
    }
    // Only the route made here (metric 5) is deleted: the kernel's own route to the interface's
    // network must stay, or the gateway is no longer on-link and the new route cannot be made.
    RunCommand(deleteShown, {"ip", "route", "del", network + "/24", "metric", "5"});
    // The delete is already queued, so a bad gateway leaves no metric-5 route to the GSM subnet.
    if (!IsIpv4Text(gateway)) return Refuse(addShown, settings.GateWayGSM);
    RunCommand(addShown,
               {"ip", "route", "replace", network + "/24", "via", gateway, "metric", "5"});
}

}  // namespace kv
