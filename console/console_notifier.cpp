/*
 * Hands lines and table events from any thread to sinks that run on the receiver's thread, with
 * each call queued through the receiver's event loop. Every queued call holds its own reference to
 * the shared, unchanging sinks. Log and traffic lines each have a budget: once MaxPendingLines
 * lines are waiting, new ones are dropped and counted, and the last waiting line of that stream
 * reports the count.
 */
#include "console/console_notifier.h"

#include <QMetaObject>

namespace kv::console {

ConsoleNotifier::ConsoleNotifier(QObject* receiver, Sinks sinks)
    : receiver_(receiver),
      sinks_(std::make_shared<const Sinks>(std::move(sinks))),
      logBudget_(std::make_shared<LineBudget>()),
      trafficBudget_(std::make_shared<LineBudget>()) {}

template <class F>
void ConsoleNotifier::Post(F call) {
    QMetaObject::invokeMethod(
        receiver_, [sinks = sinks_, call = std::move(call)] { call(*sinks); },
        Qt::QueuedConnection);
}

void ConsoleNotifier::PostLine(const std::string& line, bool log) {
    const std::shared_ptr<LineBudget> budget = log ? logBudget_ : trafficBudget_;
    // fetch_add returns the count before this line, so with MaxPendingLines already waiting this
    // line is undone and counted as skipped.
    if (budget->pending.fetch_add(1) >= MaxPendingLines) {
        budget->pending.fetch_sub(1);
        budget->skipped.fetch_add(1);
        return;
    }
    Post([budget, log, text = QString::fromStdString(line)](const Sinks& s) {
        const auto& sink = log ? s.log : s.traffic;
        if (sink) sink(text);
        // The last waiting line tells how many could not be shown while the window was behind.
        if (budget->pending.fetch_sub(1) == 1) {
            const long long skipped = budget->skipped.exchange(0);
            if (skipped != 0 && sink) {
                sink(QStringLiteral("Пропущено строк: %1").arg(skipped));
            }
        }
    });
}

void ConsoleNotifier::LogLine(const std::string& line) { PostLine(line, true); }

void ConsoleNotifier::TrafficLine(const std::string& line) { PostLine(line, false); }

void ConsoleNotifier::RefreshRow(std::uint16_t slot) {
    Post([slot](const Sinks& s) {
        if (s.row) s.row(slot);
    });
}

void ConsoleNotifier::DeviceTableReloaded(bool sortAgain) {
    Post([sortAgain](const Sinks& s) {
        if (s.reloaded) s.reloaded(sortAgain);
    });
}

void ConsoleNotifier::ConfigFrame(const CopyDataFrame& frame) {
    Post([frame](const Sinks& s) {
        if (s.config) s.config(frame);
    });
}

}  // namespace kv::console
