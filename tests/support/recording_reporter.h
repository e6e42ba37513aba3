#pragma once
// A reporter that keeps what the servicing routines tell the window: the message list's lines,
// both progress bars, and the maximum of every wait (ProgressBar2's maximum is set once per
// wait). Its message pump runs a hook the test sets, the way the window's events run during a
// wait; a test presses "Прервать" there, for instance. Used on the routine's thread only.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "service/service_reporter.h"

namespace kv::test {

class RecordingReporter final : public service::ServiceReporter {
public:
    void AddLine(const std::string& line) override { lines.push_back(line); }

    void SetProgress1Max(int maximum) override { progress1Max = maximum; }
    void SetProgress1(int position) override { progress1 = position; }
    int Progress1() const override { return progress1; }
    void SetProgress2Max(int maximum) override {
        progress2Max = maximum;
        waits.push_back(maximum);
    }
    void SetProgress2(int position) override { progress2 = position; }

    void ProcessMessages() override {
        ++pumps;
        if (onProcessMessages) onProcessMessages();
    }

    bool DebugMode() const override { return debugMode; }

    // Forgets what was recorded; the hook and the debug switch stay.
    void Clear() {
        lines.clear();
        waits.clear();
        progress1Max = progress1 = progress2Max = progress2 = 0;
        pumps = 0;
    }

    std::vector<std::string> lines;
    std::vector<int> waits;  // ProgressBar2's maximum of each wait, in order
    int progress1Max = 0;
    int progress1 = 0;
    int progress2Max = 0;
    int progress2 = 0;
    std::size_t pumps = 0;
    bool debugMode = false;
    std::function<void()> onProcessMessages;
};

}  // namespace kv::test
