#pragma once
// The GSM gateway's echo requests. A request waits up to its time-out for the reply, so it runs
// on a thread of its own and the window hears of the result afterwards; the window never waits
// for a gateway.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/icmp_echo.h"

namespace kv::console {

// The address pinged for a GSM gateway: the gateway with its last character replaced by "5",
// or by "6" when it already is "5". Nothing when no gateway is set (empty or "0.0.0.0").
std::optional<std::string> GsmPingTarget(std::string_view gateway);

// Why a ping was sent, so that its result goes where it belongs.
enum class GsmPingKind {
    Apply,      // the application of the settings (errors to a box, or to the log on a retry)
    Retry,      // the retry of a failed ping, the listeners being as set
    Heartbeat,  // the ten-second check while the gateway answers
};

struct GsmPingRequest {
    GsmPingKind kind = GsmPingKind::Heartbeat;
    bool toLog = false;
    // Results of requests older than the window's last one are dropped.
    std::uint64_t generation = 0;
    std::string gsmAddress;  // the GSM card's address, for the error text
};

class GsmPingClient {
public:
    // Runs on the ping's thread.
    using Done = std::function<void(const platform::EchoResult&)>;

    GsmPingClient() = default;
    // A request in flight is cancelled and its thread joined: nothing is reported after this.
    ~GsmPingClient() { Cancel(); }

    GsmPingClient(const GsmPingClient&) = delete;
    GsmPingClient& operator=(const GsmPingClient&) = delete;

    // The target of the next request; only a dotted IPv4 address is pinged (a name would be
    // looked up first, without a time-out).
    std::string Host;

    // Sends one echo request to Host. A request still in flight is cancelled first and reports
    // nothing. `done` is called once, on the ping's thread.
    void Ping(std::chrono::milliseconds timeout, Done done);
    // A request is in flight.
    bool Busy() const { return busy_.load(); }
    // Cancels the request in flight and waits for its thread; its `done` is not called.
    void Cancel();

private:
    std::atomic<bool> busy_{false};
    std::jthread thread_;
};

}  // namespace kv::console
