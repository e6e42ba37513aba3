#pragma once
// The worker threads' notifications, carried into the GUI thread as queued calls: the caller
// never waits for the window, and the calls of one thread arrive in the order they were made.

#include <QObject>
#include <QString>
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

    // Calls still queued when `receiver` is destroyed are dropped with it.
    ConsoleNotifier(QObject* receiver, Sinks sinks);

    void LogLine(const std::string& line) override;
    void TrafficLine(const std::string& line) override;
    void RefreshRow(std::uint16_t slot) override;
    void DeviceTableReloaded(bool sortAgain) override;
    void ConfigFrame(const CopyDataFrame& frame) override;

private:
    template <class F>
    void Post(F call);

    QObject* receiver_;
    // Shared with every queued call, so a call never outlives what it uses.
    std::shared_ptr<const Sinks> sinks_;
};

}  // namespace kv::console
