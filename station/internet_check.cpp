/*
 * Runs the Internet check on its own thread. The thread waits on a condition variable for a start,
 * stop or terminate signal, pings once on a start and then once each period, and passes each
 * answer through two countdowns. Only when a countdown runs out does it flip the shared
 * InternetChange state and raise its went-online or went-offline flag, which the station thread
 * reads. AlarmsBlockedNoInternet combines that state with the operator's choice and the station's
 * acknowledgement flag.
 */
#include "station/internet_check.h"

#include <utility>

#include "platform/icmp_echo.h"

namespace kv::station {

bool PingInternet(const std::string& host, std::chrono::milliseconds timeout,
                  std::stop_token stop) {
    platform::EchoOptions options;
    options.timeout = timeout;
    return platform::IcmpEcho(host, options, std::move(stop)).answered;
}

// Unlike PingInternet, a socket that could not be opened (noSocket) is kept apart from an
// unanswered request: nullopt, with the platform's error text in `why`.
std::optional<bool> PingInternetIfAllowed(const std::string& host,
                                          std::chrono::milliseconds timeout, std::stop_token stop,
                                          std::string& why) {
    platform::EchoOptions options;
    options.timeout = timeout;
    const platform::EchoResult result = platform::IcmpEcho(host, options, std::move(stop));
    if (result.noSocket) {
        why = result.error;
        return std::nullopt;
    }
    return result.answered;
}

TCheckInetThread::TCheckInetThread(InternetChange& state, const Timing& timing, Pinger pinger)
    : state_(state), timing_(timing), pinger_(std::move(pinger)) {
    thread_ = std::jthread([this](std::stop_token stop) { Execute(std::move(stop)); });
}

// The lambda keeps the last reason it reported. A repeated reason is reported only once, and a
// success clears it, so the same reason is reported again after the next success. `timing` is
// captured by reference.
TCheckInetThread::TCheckInetThread(InternetChange& state, const Timing& timing,
                                   std::string pingHost, Report cannotCheck)
    : TCheckInetThread(
          state, timing,
          [host = std::move(pingHost), &timing, report = std::move(cannotCheck),
           reported = std::string()](std::stop_token stop) mutable -> std::optional<bool> {
              std::string why;
              const std::optional<bool> answered =
                  PingInternetIfAllowed(host, timing.internetReplyTimeout, std::move(stop), why);
              if (answered) {
                  reported.clear();
              } else if (why != reported) {
                  reported = why;
                  if (report) report(why);
              }
              return answered;
          }) {}

TCheckInetThread::~TCheckInetThread() {
    Terminate();
}

// Giving the same value twice returns before any signal is set, so two calls of SetActive(true)
// give a single start.
void TCheckInetThread::SetActive(bool on) {
    {
        std::lock_guard guard(mutex_);
        const std::uint8_t value = on ? 1 : 0;
        if (value == FActive) return;
        FActive = value;
        (on ? startSignalled_ : stopSignalled_) = true;
    }
    wake_.notify_all();
}

void TCheckInetThread::SignalStart() {
    {
        std::lock_guard guard(mutex_);
        startSignalled_ = true;
    }
    wake_.notify_all();
}

void TCheckInetThread::SignalStop() {
    {
        std::lock_guard guard(mutex_);
        stopSignalled_ = true;
    }
    wake_.notify_all();
}

void TCheckInetThread::Terminate() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard guard(mutex_);
        terminateSignalled_ = true;
    }
    // The stop request comes before the wake-up so that a ping in flight returns and the join
    // cannot wait out its time-out.
    thread_.request_stop();  // cuts a ping in flight short
    wake_.notify_all();
    thread_.join();
}

// The lock is held except during a check. Example with start and stop both pending: start wins and
// one check runs, but stop stays set; the next wait returns at once, and the stop ends the
// periodic checks.
void TCheckInetThread::Execute(std::stop_token stop) {
    bool periodic = false;  // off: no checks until a start
    Clock::time_point next{};
    std::unique_lock lock(mutex_);
    while (true) {
        const auto signalled = [this] {
            return startSignalled_ || stopSignalled_ || terminateSignalled_;
        };
        bool due = false;
        if (periodic) {
            // wait_until returns the predicate's value, so false means the period ran out with no
            // signal and a check is due.
            due = !wake_.wait_until(lock, next, signalled);
        } else {
            wake_.wait(lock, signalled);
        }
        // Once the end is asked for, no further check begins, whatever else is pending.
        if (terminateSignalled_) return;
        if (startSignalled_) {
            startSignalled_ = false;
            due = true;
        } else if (stopSignalled_) {
            stopSignalled_ = false;
            periodic = false;
            continue;
        }
        if (!due) continue;

        // Released for the ping so that a signal or Terminate is not held up for the length of a
        // check.
        lock.unlock();
        CheckInternetOnce(stop);
        lock.lock();
        periodic = true;
        next = Clock::now() + timing_.internetCheckPeriod;
    }
}

void TCheckInetThread::CheckInternetOnce(std::stop_token stop) {
    std::optional<bool> success = false;
    try {
        // A thread made without a pinger counts every check as a failure.
        success = pinger_ ? pinger_(stop) : std::optional<bool>(false);
    } catch (...) {
        success = false;  // an error of the ping is a failed check
    }
    // A ping cut short by the end of the thread says nothing about the Internet, and neither
    // does a ping this program was not allowed to send: the state stays as it is.
    if (stop.stop_requested() || !success) return;
    Count(*success);
    Checks.fetch_add(1);
}

// Both countdowns start at 0, so the first counted result sets the state at once. Example after
// being online: each failure counts FFailCountdown down from 6 to 0, and the seventh failure in a
// row means offline. After that, a success counts FOkCountdown from 2 to 1 to 0, and the third
// success in a row means online. One opposite result resets the other countdown.
void TCheckInetThread::Count(bool success) {
    // The change flag is set last: whoever sees it also sees the new state.
    if (success) {
        FFailCountdown = InternetFailuresTolerated;
        if (FOkCountdown > 0) {
            --FOkCountdown;
        } else if (state_.FOnline.load() == 0) {
            state_.FOnline = 1;
            state_.FOffline = 0;
            state_.FWentOnline = 1;
        }
    } else {
        FOkCountdown = InternetSuccessesIgnored;
        if (FFailCountdown > 0) {
            --FFailCountdown;
        } else if (state_.FOffline.load() == 0) {
            state_.FOffline = 1;
            state_.FOnline = 0;
            state_.FWentOffline = 1;
        }
    }
}

bool AlarmsBlockedNoInternet(const Flag& BlockAlarmsNoInternet, const InternetChange& internet,
                             const Flag& StationAckAwaited) {
    // All three must hold; an unknown state (FOffline still 0) never blocks.
    return BlockAlarmsNoInternet.load() != 0 && internet.FOffline.load() != 0 &&
           StationAckAwaited.load() == 0;
}

}  // namespace kv::station
