/*
 * Runs route commands one by one on a background thread, in the order Push queued them. Push
 * appends under mutex_ and wakes the worker. Work takes one command at a time, drops the lock
 * while the runner executes it and logs failures through Report. It then signals idle_ once
 * nothing is queued or running, and WaitIdle waits for that. running_ stays true while a command
 * runs outside the lock, so WaitIdle cannot return between the pop and the end of the command.
 */
#include "core/route_queue.h"

#include <exception>

namespace kv {

std::string JoinCommand(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += ' ';
        line += arg;
    }
    return line;
}

RouteCommandQueue::RouteCommandQueue(RouteCommandRunner& runner, LinkLog& log)
    : runner_(runner), log_(log), thread_([this](std::stop_token stop) { Work(stop); }) {}

RouteCommandQueue::~RouteCommandQueue() {
    // Stop must be requested before join, or Work would wait for a new command forever and join
    // would never return.
    RequestStop();
    thread_.join();
}

void RouteCommandQueue::Push(std::vector<std::string> argv) {
    {
        std::lock_guard guard(mutex_);
        queue_.push_back(std::move(argv));
    }
    wake_.notify_one();
}

bool RouteCommandQueue::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [&] { return queue_.empty() && !running_; });
}

void RouteCommandQueue::Work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Wakes on a new command or on the stop request; what is queued still runs.
        wake_.wait(lock, stop, [&] { return !queue_.empty(); });
        // The wait returns with an empty queue only after a stop request, because otherwise the
        // predicate must hold; the thread then ends.
        if (queue_.empty()) return;
        std::vector<std::string> argv = std::move(queue_.front());
        queue_.pop_front();
        running_ = true;
        // With the lock released, Push and WaitIdle go on while a slow command runs.
        lock.unlock();

        // The time-out is read again for each command, so a changed setting applies from the next
        // command on.
        const std::chrono::milliseconds timeout = log_.timing().routeCommandTimeout;
        CommandResult result;
        try {
            result = runner_.Run(argv, timeout);
        } catch (const std::exception& error) {
            result.error = error.what();  // reported as a failure to start; the queue goes on
        }
        if (!result.Succeeded()) Report(argv, result, timeout);

        lock.lock();
        running_ = false;
        // Waiters are woken only when the queue is empty; with more commands queued, the loop
        // takes the next one first.
        if (queue_.empty()) idle_.notify_all();
    }
}

void RouteCommandQueue::Report(const std::vector<std::string>& argv, const CommandResult& result,
                               std::chrono::milliseconds timeout) {
    const std::string command = "\"" + JoinCommand(argv) + "\"";
    using Outcome = CommandResult::Outcome;
    switch (result.outcome) {
        case Outcome::FailedToStart:
            log_.LogTrace("Ош. запуска команды " + command + ": " + result.error);
            break;
        case Outcome::TimedOut:
            log_.LogTrace("Ош. команды " + command + ": нет ответа за " +
                          std::to_string(timeout.count()) + " мс, процесс снят.");
            break;
        case Outcome::Signalled:
            log_.LogTrace("Ош. команды " + command + ": прервана сигналом " +
                          std::to_string(result.signal) + ".");
            break;
        case Outcome::Exited:
            log_.LogTrace("Ош. команды " + command + ": код " + std::to_string(result.exitCode) +
                          ".");
            break;
    }
}

}  // namespace kv
