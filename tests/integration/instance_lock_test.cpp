// One copy per folder: the lock file is refused to a second holder, names the first, and is free
// again as soon as the holder ends, however it ends.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/instance_lock.h"
#include "tests/support/temp_dir.h"

namespace kv::platform {
namespace {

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
    EXPECT_FALSE(second.Held());

    InstanceLock other;
    EXPECT_EQ(other.Acquire(elsewhere.path(), error), InstanceLock::Outcome::Acquired) << error;

    first.Release();
    EXPECT_EQ(second.Acquire(dir.path(), error), InstanceLock::Outcome::Acquired) << error;
}

TEST(InstanceLockTest, LockOfAProcessThatWasKilledIsFreeAgain) {
    test::TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        InstanceLock lock;
        std::string error;
        const char mark =
            lock.Acquire(dir.path(), error) == InstanceLock::Outcome::Acquired ? 'y' : 'n';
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
    EXPECT_EQ(lock.Acquire(dir.path(), error, &holder), InstanceLock::Outcome::HeldByAnother);
    EXPECT_EQ(holder, child);

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(lock.Acquire(dir.path(), error), InstanceLock::Outcome::Acquired) << error;
}

TEST(InstanceLockTest, AFolderThatCannotHoldTheFileIsReported) {
    test::TempDir dir;
    InstanceLock lock;
    std::string error;
    EXPECT_EQ(lock.Acquire(dir / "missing", error), InstanceLock::Outcome::Failed);
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_FALSE(lock.Held());
}

}  // namespace
}  // namespace kv::platform
