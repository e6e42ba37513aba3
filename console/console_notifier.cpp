#include "console/console_notifier.h"

#include <QMetaObject>

namespace kv::console {

ConsoleNotifier::ConsoleNotifier(QObject* receiver, Sinks sinks)
    : receiver_(receiver), sinks_(std::make_shared<const Sinks>(std::move(sinks))) {}

template <class F>
void ConsoleNotifier::Post(F call) {
    QMetaObject::invokeMethod(
        receiver_, [sinks = sinks_, call = std::move(call)] { call(*sinks); },
        Qt::QueuedConnection);
}

void ConsoleNotifier::LogLine(const std::string& line) {
    Post([text = QString::fromStdString(line)](const Sinks& s) {
        if (s.log) s.log(text);
    });
}

void ConsoleNotifier::TrafficLine(const std::string& line) {
    Post([text = QString::fromStdString(line)](const Sinks& s) {
        if (s.traffic) s.traffic(text);
    });
}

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
