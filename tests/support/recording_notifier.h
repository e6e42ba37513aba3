#pragma once
// A notifier that keeps everything it is told, for tests. Safe to call from any thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/notifier.h"

namespace kv::test {

class RecordingNotifier final : public Notifier {
public:
    void LogLine(const std::string& line) override {
        Record([&] { logLines_.push_back(line); });
    }
    void TrafficLine(const std::string& line) override {
        Record([&] { trafficLines_.push_back(line); });
        if (onTrafficLine) onTrafficLine(line);
    }
    void RefreshRow(std::uint16_t slot) override {
        Record([&] { refreshedRows_.push_back(slot); });
    }
    void DeviceTableReloaded(bool sortAgain) override {
        Record([&] { reloads_.push_back(sortAgain); });
    }
    void ConfigFrame(const CopyDataFrame& frame) override {
        Record([&] { configFrames_.push_back(frame); });
    }

    // Called on the tracing thread with each traffic line, after it is recorded: a test acts at
    // that very point of another thread's work. Set it before that thread starts.
    std::function<void(const std::string&)> onTrafficLine;

    std::vector<std::string> LogLines() const { return Copy(logLines_); }
    std::vector<std::string> TrafficLines() const { return Copy(trafficLines_); }
    std::vector<std::uint16_t> RefreshedRows() const { return Copy(refreshedRows_); }
    std::vector<bool> Reloads() const { return Copy(reloads_); }
    std::vector<CopyDataFrame> ConfigFrames() const { return Copy(configFrames_); }

    // Log lines with the time stripped (everything up to the first blank).
    std::vector<std::string> LogTexts() const {
        std::vector<std::string> texts;
        for (const std::string& line : LogLines()) texts.push_back(line.substr(line.find(' ') + 1));
        return texts;
    }

    void Clear() {
        std::lock_guard guard(mutex_);
        logLines_.clear();
        trafficLines_.clear();
        refreshedRows_.clear();
        reloads_.clear();
        configFrames_.clear();
    }

    // Waits until `condition` holds (checked after every notification) or the time-out passes.
    bool WaitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            lock.unlock();
            const bool done = condition();
            lock.lock();
            return done;
        });
    }

private:
    template <class F>
    void Record(F f) {
        {
            std::lock_guard guard(mutex_);
            f();
        }
        changed_.notify_all();
    }
    template <class T>
    T Copy(const T& value) const {
        std::lock_guard guard(mutex_);
        return value;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> logLines_;
    std::vector<std::string> trafficLines_;
    std::vector<std::uint16_t> refreshedRows_;
    std::vector<bool> reloads_;
    std::vector<CopyDataFrame> configFrames_;
};

}  // namespace kv::test
