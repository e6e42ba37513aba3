#pragma once
// The worker threads' notifications, carried into the GUI thread as queued calls: the caller
// never waits for the window, and the calls of one thread arrive in the order they were made.
// Text lines are bounded: when the window falls behind (a traffic trace of thousands of panels),
// further lines are skipped and counted instead of piling up in memory, and one line tells how
// many were skipped once the window has caught up.

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "core/notifier.h"

namespace kv::console {

class ConsoleNotifier final : public Notifier {
public:
    // Each runs on the receiver's thread.
    struct Sinks {
        std::function<void(const QString&)> log;
        std::function<void(const QString&)> traffic;
        std::function<void(std::uint16_t)> row;
        std::function<void(bool)> reloaded;
        std::function<void(const CopyDataFrame&)> config;
    };

    // Lines of one kind that may wait for the window at a time.
    static constexpr int MaxPendingLines = 20000;

    // Calls still queued when `receiver` is destroyed are dropped with it.
    ConsoleNotifier(QObject* receiver, Sinks sinks);

    void LogLine(const std::string& line) override;
    void TrafficLine(const std::string& line) override;
    void RefreshRow(std::uint16_t slot) override;
    void DeviceTableReloaded(bool sortAgain) override;
    void ConfigFrame(const CopyDataFrame& frame) override;

    // Lines waiting for the window and lines skipped since it last caught up, per kind.
    struct LineBudget {
        std::atomic<int> pending{0};
        std::atomic<long long> skipped{0};
    };

private:
    template <class F>
    void Post(F call);
    void PostLine(const std::string& line, bool log);

    QObject* receiver_;
    // Shared with every queued call, so a call never outlives what it uses.
    std::shared_ptr<const Sinks> sinks_;
    std::shared_ptr<LineBudget> logBudget_;
    std::shared_ptr<LineBudget> trafficBudget_;
};

}  // namespace kv::console
