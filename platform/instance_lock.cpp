#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kv::platform {

InstanceLock::~InstanceLock() {
    Release();
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock::Outcome InstanceLock::Acquire(const std::filesystem::path& folder, std::string& error,
                                            long* holder) {
    Release();
    if (holder != nullptr) *holder = 0;
    const auto file = folder / FileName;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A lock file left by another user cannot be written, but it can still be locked: the
    // guard must not lapse because of who made the file.
    if (fd < 0 && errno == EACCES) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = file.string() + ": " + std::strerror(errno);
        return Outcome::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        if (saved == EWOULDBLOCK) {
            if (holder != nullptr) {
                char text[32] = {};
                if (::pread(fd, text, sizeof text - 1, 0) > 0)
                    *holder = std::strtol(text, nullptr, 10);
            }
            ::close(fd);
            return Outcome::HeldByAnother;
        }
        ::close(fd);
        error = file.string() + ": " + std::strerror(saved);
        return Outcome::Failed;
    }
    // The holder's process id, for the message the next copy shows.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR && ::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t put = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    fd_ = fd;
    return Outcome::Acquired;
}

void InstanceLock::Release() {
    if (fd_ < 0) return;
    ::close(fd_);  // drops the lock; the file stays, an unlocked file means nothing
    fd_ = -1;
}

}  // namespace kv::platform
