#pragma once
// Log lines of the panel link: time of day, a blank, the text. They leave through the notifier
// and never block the thread that writes them.

#include <string>
#include <string_view>

#include "core/link_options.h"
#include "core/notifier.h"
#include "core/timing.h"

namespace kv {

// Hours, minutes and seconds without leading zeros, joined by ":" (9:05:07 gives "9:5:7").
std::string TimeToStrHms(const LocalTime& time);

class LinkLog {
public:
    LinkLog(const LinkOptions& options, Notifier& notifier, const Timing& timing)
        : options_(options), notifier_(notifier), timing_(timing) {}

    // The general log; shown unless the log is paused.
    void LogMessage(std::string_view text);
    // Diagnostic lines; shown while registration is open, or in debug mode unless paused.
    void LogTrace(std::string_view text);

    // The service log of the main window: command lines and conversion errors, shown as they
    // stand (no time) and only in debug mode.
    void Okno(std::string_view text);

    std::string TimeToStrHms() const { return kv::TimeToStrHms(timing_.now()); }

    const LinkOptions& options() const { return options_; }
    Notifier& notifier() { return notifier_; }
    const Timing& timing() const { return timing_; }

private:
    void Emit(std::string_view text);

    const LinkOptions& options_;
    Notifier& notifier_;
    const Timing& timing_;
};

}  // namespace kv
