// One copy per folder: the lock file is refused to a second holder, names the first, and is free
// again as soon as the holder ends, however it ends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/instance_lock.h"
#include "tests/support/temp_dir.h"

namespace kv::platform {
namespace {

// Two locks in one process still exclude each other: the second Acquire on the same folder gets
// HeldByAnother, and the pid it reports is this process's own.
TEST(InstanceLockTest, SecondHolderInTheSameFolderIsRefused) {
    test::TempDir dir;
    test::TempDir elsewhere;
    InstanceLock first;
    std::string error;
    ASSERT_EQ(first.Acquire(dir.path(), error), InstanceLock::Outcome::Acquired) << error;

    InstanceLock second;
    long holder = -1;
    EXPECT_EQ(second.Acquire(dir.path(), error, &holder), InstanceLock::Outcome::HeldByAnother);
    EXPECT_EQ(holder, ::getpid());
    // A refused Acquire leaves the object holding nothing, so the same object can try again below.
    EXPECT_FALSE(second.Held());

    InstanceLock other;
    // The lock belongs to one folder; a lock on another folder is granted while the first is held.
    EXPECT_EQ(other.Acquire(elsewhere.path(), error), InstanceLock::Outcome::Acquired) << error;

    // Release frees the folder at once, so the object refused above now acquires it.
    first.Release();
    EXPECT_EQ(second.Acquire(dir.path(), error), InstanceLock::Outcome::Acquired) << error;
}

TEST(InstanceLockTest, LockOfAProcessThatWasKilledIsFreeAgain) {
    test::TempDir dir;
    int ready[2];
    // The pipe makes the parent wait until the child has tried the lock; the child sends 'y' on
    // success or 'n' otherwise.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        InstanceLock lock;
        std::string error;
        const char mark =
            lock.Acquire(dir.path(), error) == InstanceLock::Outcome::Acquired ? 'y' : 'n';
        // The child then blocks in pause, so its lock can end only through the SIGKILL below.
        [[maybe_unused]] const ssize_t put = ::write(ready[1], &mark, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char mark = 0;
    ASSERT_EQ(::read(ready[0], &mark, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(mark, 'y');

    InstanceLock lock;
    std::string error;
    long holder = 0;
    // While the child lives, the holder reported is the child's pid, not this process's.
    EXPECT_EQ(lock.Acquire(dir.path(), error, &holder), InstanceLock::Outcome::HeldByAnother);
    EXPECT_EQ(holder, child);

    ::kill(child, SIGKILL);
    int status = 0;
    // The retry waits until the child is reaped, so its exit, and with it the closing of its
    // descriptors, is complete.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(lock.Acquire(dir.path(), error), InstanceLock::Outcome::Acquired) << error;
}

// A lock file this user may not write (another user's, or read-only) still guards the folder.
TEST(InstanceLockTest, ALockFileThatCannotBeWrittenStillGuards) {
    test::TempDir dir;
    // The folder becomes 0755: a non-root child other than its owner can enter it and read it but
    // cannot create files in it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    const auto file = dir / InstanceLock::FileName;
    std::ofstream(file) << "1\n";
    // The lock file, holding "1\n", becomes 0444, so no one but root can write it.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);

    // Tried in a child that is not root (root writes any file), with the folder free and held.
    const auto tryInChild = [&]() {
        const pid_t child = ::fork();
        if (child == 0) {
            // Run as root, the child drops to group and user 65534, the group first because setgid
            // is refused once the user is no longer root; exit status 9 means the drop failed.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(9);
            InstanceLock lock;
            std::string error;
            ::_exit(static_cast<int>(lock.Acquire(dir.path(), error)));
        }
        int status = 0;
        // -1 covers a failed fork, a failed wait or a child that did not exit normally; no exit
        // status is negative, so it matches no outcome.
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(tryInChild(), static_cast<int>(InstanceLock::Outcome::Acquired));

    const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // An exclusive flock is taken through a read-only descriptor, which flock allows, so the
    // folder is held while the child tries.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(tryInChild(), static_cast<int>(InstanceLock::Outcome::HeldByAnother));
    ::close(held);
}

TEST(InstanceLockTest, AFolderThatCannotHoldTheFileIsReported) {
    test::TempDir dir;
    InstanceLock lock;
    std::string error;
    // The folder "missing" does not exist, so Acquire fails, the error names the path, and nothing
    // is held.
    EXPECT_EQ(lock.Acquire(dir / "missing", error), InstanceLock::Outcome::Failed);
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_FALSE(lock.Held());
}

}  // namespace
}  // namespace kv::platform
