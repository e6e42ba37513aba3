#pragma once
// Debug output strings: one string per call, written as one line to standard error. A test can
// install a capture that takes the strings instead. Safe to call from any thread; a string is
// never split or mixed with another.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kv::platform {

class DebugSink {
public:
    using Capture = std::function<void(const std::string& text)>;

    void Write(std::string_view text);
    // From now on the strings go to `capture` instead of standard error; an empty capture
    // restores standard error. The capture is called with the sink's lock held: it must not
    // write to the same sink.
    void SetCapture(Capture capture);

private:
    std::mutex mutex_;
    Capture capture_;
};

// The program's own sink.
DebugSink& ProcessDebugSink();

}  // namespace kv::platform
