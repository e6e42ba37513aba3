#pragma once
// A file descriptor that a thread blocked in poll() can be woken by.

namespace kv::platform {

class EventFd {
public:
    EventFd();
    ~EventFd();
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;

    int fd() const { return fd_; }
    void Signal();
    void Clear();

private:
    int fd_;
};

}  // namespace kv::platform
