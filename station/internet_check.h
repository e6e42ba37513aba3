#pragma once
// The Internet-presence check: one echo request to a public host every few seconds, turned into
// an online/offline state with hysteresis that the station thread reports to the station; and
// the alarm blocking that depends on that state.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/link_options.h"
#include "core/timing.h"
#include "station/station_hooks.h"

namespace kv::station {

// After a success this many failed checks in a row are tolerated; the next one means offline.
inline constexpr std::uint8_t InternetFailuresTolerated = 6;
// After a failure this many successes in a row only count down; the next one means online.
inline constexpr std::uint8_t InternetSuccessesIgnored = 2;

// One echo request to `host`; true when the host answered within `timeout`. Every error is a
// failure. A stop request cuts the wait short (and the result is then false).
bool PingInternet(const std::string& host, std::chrono::milliseconds timeout,
                  std::stop_token stop = {});

// The same, but nullopt (with the reason in `why`) when this program may not send an echo
// request at all (no ICMP socket can be opened without privilege): that says nothing about the
// Internet, and must not be taken for its absence.
std::optional<bool> PingInternetIfAllowed(const std::string& host,
                                          std::chrono::milliseconds timeout, std::stop_token stop,
                                          std::string& why);

class TCheckInetThread {
public:
    // One look at the Internet: true when it answered, false when not, nullopt when it could not
    // look at all (not counted). It should give up when `stop` is requested (the thread is
    // ending); what it returns then is not counted.
    using Pinger = std::function<std::optional<bool>(std::stop_token stop)>;
    // Told (on the check thread) why the Internet cannot be checked; once per new reason.
    using Report = std::function<void(const std::string& why)>;

    // Starts the thread, which waits for the first start signal. `state` and `timing` must
    // outlive the object.
    TCheckInetThread(InternetChange& state, const Timing& timing, Pinger pinger);
    // The real check: PingInternetIfAllowed to `pingHost` with the reply time-out of `timing`.
    TCheckInetThread(InternetChange& state, const Timing& timing, std::string pingHost,
                     Report cannotCheck = {});
    ~TCheckInetThread();
    TCheckInetThread(const TCheckInetThread&) = delete;
    TCheckInetThread& operator=(const TCheckInetThread&) = delete;

    // Signals start (on) or stop (off), but only when `on` differs from the last value given.
    void SetActive(bool on);
    // A start checks at once and then every period, measured from the end of each check; a stop
    // ends the checks and leaves the state as it is.
    void SignalStart();
    void SignalStop();
    // Ends the thread and waits for it. A ping in flight is cut short and does not count; no
    // further check begins.
    void Terminate();

    // One check with hysteresis. Called by the thread; a test may call it while the thread is
    // not checking.
    void CheckInternetOnce(std::stop_token stop = {});

    // Checks completed, for tests.
    std::atomic<std::uint64_t> Checks{0};

private:
    using Clock = std::chrono::steady_clock;

    void Execute(std::stop_token stop);
    void Count(bool success);

    InternetChange& state_;
    const Timing& timing_;
    Pinger pinger_;

    // The three signals, each cleared when the thread takes it; handled in this order.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool startSignalled_ = false;
    bool stopSignalled_ = false;
    bool terminateSignalled_ = false;
    std::uint8_t FActive = 0;  // under mutex_

    // The check thread's own (or the caller's of CheckInternetOnce).
    std::uint8_t FFailCountdown = 0;
    std::uint8_t FOkCountdown = 0;

    std::jthread thread_;
};

// True while failure alarms are held back for lack of Internet: the operator chose so
// (BlockAlarmsNoInternet), the check found the Internet absent, and no station acknowledgement
// is awaited (so events, Internet reports and resends always go out). False while the state is
// still unknown.
bool AlarmsBlockedNoInternet(const Flag& BlockAlarmsNoInternet, const InternetChange& internet,
                             const Flag& StationAckAwaited);

}  // namespace kv::station
