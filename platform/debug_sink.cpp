#include "platform/debug_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kv::platform {

namespace {

// The line that stands for `count` repeats of `text`. It names the text: other writers to
// standard error may have come in between, and a minute's count may stand far below it.
std::string RepeatLine(std::uint64_t count, std::string_view text) {
    return "(repeated " + std::to_string(count) + " more times: " + std::string(text) + ")";
}

}  // namespace

DebugSink::DebugSink() : DebugSink(STDERR_FILENO, [] { return Clock::now(); }) {}

DebugSink::DebugSink(int fd, Now now) : fd_(fd), now_(std::move(now)) {}

DebugSink::~DebugSink() {
    Flush();
}

void DebugSink::Write(std::string_view text) {
    std::lock_guard guard(mutex_);
    if (capture_) {
        capture_(std::string(text));
        return;
    }
    if (!collapsing_) {
        WriteLine(text);
        return;
    }
    if (last_ && *last_ == text) {
        ++repeats_;
        if (now_() - countingSince_ >= CountRepeatsFor) WriteRepeats();
        return;
    }
    WriteRepeats();
    WriteLine(text);
    last_ = std::string(text);
    countingSince_ = now_();
}

void DebugSink::WriteRepeats() {
    if (repeats_ == 0 || !last_) return;
    // One repeat says more as the line itself than as a count.
    if (repeats_ == 1) {
        WriteLine(*last_);
    } else {
        WriteLine(RepeatLine(repeats_, *last_));
    }
    repeats_ = 0;
    countingSince_ = now_();
}

void DebugSink::WriteLine(std::string_view text) {
    // One write per line, so lines of other writers to standard error do not cut into it.
    std::string line(text);
    line += '\n';
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t done = ::write(fd_, data, left);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        data += done;
        left -= static_cast<std::size_t>(done);
    }
}

void DebugSink::SetCapture(Capture capture) {
    std::lock_guard guard(mutex_);
    WriteRepeats();
    last_.reset();
    capture_ = std::move(capture);
}

void DebugSink::Flush() {
    std::lock_guard guard(mutex_);
    WriteRepeats();
    last_.reset();
}

void DebugSink::StopCollapsing() {
    std::lock_guard guard(mutex_);
    WriteRepeats();
    last_.reset();
    collapsing_ = false;
}

DebugSink& ProcessDebugSink() {
    // Never destroyed: a destructor cannot know who still writes. At exit the repeats counted so
    // far are written, and whatever comes after that goes out line by line.
    static DebugSink* const sink = [] {
        auto* created = new DebugSink();
        std::atexit([] { ProcessDebugSink().StopCollapsing(); });
        return created;
    }();
    return *sink;
}

}  // namespace kv::platform
