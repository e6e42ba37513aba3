#pragma once
// Debug output strings: one string per call, written as one line to standard error. A test can
// install a capture that takes the strings instead. Safe to call from any thread; a string is
// never split or mixed with another.
//
// A string equal to the one before it is not written again but counted: the count goes out as a
// line of its own when a different string comes, when the sink is flushed, and at the latest a
// minute after the string (or its last count) went out while it keeps repeating. A connection
// retried every few milliseconds against a receiver that is not there yet then shows as a few
// lines, not hundreds a second. A capture gets every string as it stands.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

class DebugSink {
public:
    using Capture = std::function<void(const std::string& text)>;
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // The longest a run of repeats goes without its count written.
    static constexpr std::chrono::minutes CountRepeatsFor{1};

    // Writes to standard error.
    DebugSink();
    // Writes to `fd`, which the caller keeps open, and reads the time from `now`.
    DebugSink(int fd, Now now);
    // Writes the count of repeats not yet written.
    ~DebugSink();
    DebugSink(const DebugSink&) = delete;
    DebugSink& operator=(const DebugSink&) = delete;

    void Write(std::string_view text);
    // From now on the strings go to `capture` instead of standard error; an empty capture
    // restores standard error. The capture is called with the sink's lock held: it must not
    // write to the same sink. Repeats counted so far are written first.
    void SetCapture(Capture capture);
    // Writes the count of repeats not yet written; the next string is written whole.
    void Flush();
    // Flushes, and from then on writes every string as it comes: for the program's end, after
    // which no flush would follow.
    void StopCollapsing();

private:
    // The lock held for these.
    void WriteLine(std::string_view text);
    void WriteRepeats();

    const int fd_;
    const Now now_;
    std::mutex mutex_;
    Capture capture_;
    bool collapsing_ = true;
    std::optional<std::string> last_;  // the last string written, while repeats of it count
    std::uint64_t repeats_ = 0;        // of last_, not yet written
    Clock::time_point countingSince_{};
};

// The program's own sink. It lives to the end of the process, so threads and static objects that
// write late still find it; its repeats counted are written at exit.
DebugSink& ProcessDebugSink();

}  // namespace kv::platform
