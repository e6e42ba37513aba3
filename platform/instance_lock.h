#pragma once
// One running copy per program folder: a lock file in the folder, held with flock for as long as
// the copy runs. The kernel drops the lock when the process ends however it ends, so a crash never
// leaves the folder locked.

#include <filesystem>
#include <string>

namespace kv::platform {

class InstanceLock {
public:
    static constexpr const char* FileName = "kvorvein.lock";

    enum class Outcome {
        Acquired,
        HeldByAnother,  // another copy runs in this folder
        Failed,         // the lock file cannot be made or locked: `error` says why
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock of `folder`. With HeldByAnother, `holder` is the other copy's process id
    // when it could be read (0 otherwise).
    Outcome Acquire(const std::filesystem::path& folder, std::string& error,
                    long* holder = nullptr);
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace kv::platform
