#pragma once
// Serves a simulated panel on a thread of its own: link commands and service requests are
// answered as they come (and delayed service answers sent when due) while the test's thread runs
// the server's routines, as a servicing window's thread would. The test reaches the panel only
// through With, which holds the serving thread off.

#include <poll.h>

#include <mutex>
#include <thread>

#include "tests/support/sim_panel.h"

namespace kv::test {

class SimPanelRunner {
public:
    explicit SimPanelRunner(SimPanel& panel)
        : panel_(panel), fd_(panel.Fd()), thread_([this](std::stop_token stop) { Run(stop); }) {}
    ~SimPanelRunner() { Stop(); }
    SimPanelRunner(const SimPanelRunner&) = delete;
    SimPanelRunner& operator=(const SimPanelRunner&) = delete;

    // Runs `use(panel)` while the panel is not being served; returns what it returns.
    template <class Use>
    decltype(auto) With(Use&& use) {
        std::lock_guard guard(mutex_);
        return use(panel_);
    }

    void Stop() {
        if (!thread_.joinable()) return;
        thread_.request_stop();
        thread_.join();
    }

private:
    void Run(std::stop_token stop) {
        while (!stop.stop_requested()) {
            // Short polls: delayed answers fall due without a datagram to wake us.
            pollfd fd{fd_, POLLIN, 0};
            ::poll(&fd, 1, 2);
            std::lock_guard guard(mutex_);
            panel_.ServePending();
        }
    }

    SimPanel& panel_;
    const int fd_;
    std::mutex mutex_;
    std::jthread thread_;  // last: starts once everything above is ready
};

}  // namespace kv::test
