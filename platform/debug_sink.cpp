#include "platform/debug_sink.h"

#include <unistd.h>

#include <cerrno>

namespace kv::platform {

void DebugSink::Write(std::string_view text) {
    std::lock_guard guard(mutex_);
    if (capture_) {
        capture_(std::string(text));
        return;
    }
    // One write per line, so lines of other writers to standard error do not cut into it.
    std::string line(text);
    line += '\n';
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t done = ::write(STDERR_FILENO, data, left);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        data += done;
        left -= static_cast<std::size_t>(done);
    }
}

void DebugSink::SetCapture(Capture capture) {
    std::lock_guard guard(mutex_);
    capture_ = std::move(capture);
}

DebugSink& ProcessDebugSink() {
    static DebugSink sink;
    return sink;
}

}  // namespace kv::platform
