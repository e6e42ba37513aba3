/*
 * Derives the address pinged for a GSM gateway and sends one echo request at a time on a worker
 * thread. Ping cancels and joins any earlier request before starting, so no two requests run at
 * once. The host is copied when the thread starts, so later changes to Host do not affect a
 * request already in flight.
 */
#include "console/gsm_ping.h"

#include <utility>

#include "core/routes.h"

namespace kv::console {

std::optional<std::string> GsmPingTarget(std::string_view gateway) {
    const std::size_t first = gateway.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t last = gateway.find_last_not_of(" \t");
    std::string target(gateway.substr(first, last - first + 1));
    // "0.0.0.0" is what the field holds when no gateway was ever set.
    if (target == "0.0.0.0") return std::nullopt;
    target.back() = target.back() == '5' ? '6' : '5';
    return target;
}

void GsmPingClient::Ping(std::chrono::milliseconds timeout, Done done) {
    Cancel();
    busy_ = true;
    thread_ =
        std::jthread([this, host = Host, timeout, done = std::move(done)](std::stop_token stop) {
            platform::EchoResult result;
            if (IsIpv4Text(host)) {
                platform::EchoOptions options;
                options.timeout = timeout;
                result = platform::IcmpEcho(host, options, stop);
            } else {
                result.error = "не адрес IPv4: \"" + host + "\"";
            }
            busy_ = false;
            // A cancelled request reports nothing. busy_ is already clear when done runs.
            if (!stop.stop_requested()) done(result);
        });
}

void GsmPingClient::Cancel() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
    busy_ = false;
}

}  // namespace kv::console
