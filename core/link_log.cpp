/*
 * Formats and filters the link's log lines: Emit puts the current time and a blank before the text
 * and hands the line to the notifier, after each public entry has checked its option flags.
 */
#include "core/link_log.h"

namespace kv {

std::string TimeToStrHms(const LocalTime& time) {
    return std::to_string(time.hour) + ":" + std::to_string(time.minute) + ":" +
           std::to_string(time.second);
}

void LinkLog::Emit(std::string_view text) {
    std::string line = TimeToStrHms();
    line += ' ';
    line += text;
    notifier_.LogLine(line);
}

void LinkLog::LogMessage(std::string_view text) {
    if (options_.Memo1Stop.load(std::memory_order_relaxed)) return;
    Emit(text);
}

void LinkLog::LogTrace(std::string_view text) {
    const bool registration = options_.RegistrationActive.load(std::memory_order_relaxed);
    // An open registration shows trace lines even while the log is paused, but debug mode alone
    // does not.
    const bool debug = options_.DebugMode.load(std::memory_order_relaxed) &&
                       !options_.Memo1Stop.load(std::memory_order_relaxed);
    if (!registration && !debug) return;
    Emit(text);
}

void LinkLog::Okno(std::string_view text) {
    if (!options_.DebugMode.load(std::memory_order_relaxed)) return;
    notifier_.LogLine(std::string(text));
}

}  // namespace kv
