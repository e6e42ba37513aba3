/*
 * Wraps a non-blocking eventfd: Signal adds one to its counter so poll() sees it readable, and
 * Clear reads the counter back to zero; failures of either call are ignored.
 */
#include "platform/event_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace kv::platform {

EventFd::EventFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::runtime_error("eventfd failed");
}

EventFd::~EventFd() {
    ::close(fd_);
}

void EventFd::Signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t done = ::write(fd_, &one, sizeof one);
}

void EventFd::Clear() {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t done = ::read(fd_, &value, sizeof value);
}

}  // namespace kv::platform
