#pragma once
// The route command thread: commands run one after another, in the order they were queued,
// each awaited with the route command time-out. Callers (the window's timers) never wait.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/link_log.h"
#include "core/route_runner.h"

namespace kv {

class RouteCommandQueue {
public:
    RouteCommandQueue(RouteCommandRunner& runner, LinkLog& log);
    // Runs what is still queued, then ends the thread: stopping half-way through a route change
    // could leave the machine without a default route.
    ~RouteCommandQueue();

    RouteCommandQueue(const RouteCommandQueue&) = delete;
    RouteCommandQueue& operator=(const RouteCommandQueue&) = delete;

    void Push(std::vector<std::string> argv);

    // Shutdown begins: the thread runs what is queued and then ends (the destructor waits for
    // it). Commands pushed after this may not run.
    void RequestStop() { thread_.request_stop(); }

    // Waits until every queued command has finished; false when `timeout` passed first.
    bool WaitIdle(std::chrono::milliseconds timeout);

private:
    void Work(std::stop_token stop);
    void Report(const std::vector<std::string>& argv, const CommandResult& result,
                std::chrono::milliseconds timeout);

    RouteCommandRunner& runner_;
    LinkLog& log_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<std::vector<std::string>> queue_;
    bool running_ = false;
    std::jthread thread_;  // last: it starts once everything above exists
};

// The command as one line, for the log.
std::string JoinCommand(const std::vector<std::string>& argv);

}  // namespace kv
