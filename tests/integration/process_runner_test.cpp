// Running real programs: exit status, start failures, the time-out, output and descriptors.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_runner.h"

namespace kv::platform {
namespace {

using namespace std::chrono_literals;
using Outcome = ProcessResult::Outcome;

// Builds options in the aggregate's field order, timeout then capture flag, with standard output
// left uncaptured unless a test asks for it.
ProcessOptions Within(std::chrono::milliseconds timeout, bool capture = false) {
    return ProcessOptions{timeout, capture};
}

TEST(RunProcess, ReportsHowTheProgramEnded) {
    struct Case {
        std::vector<std::string> argv;
        Outcome outcome;
        int exitCode;
        int signal;
    };
    const std::vector<Case> cases = {
        {{"/bin/true"}, Outcome::Exited, 0, 0},
        {{"/bin/false"}, Outcome::Exited, 1, 0},
        {{"true"}, Outcome::Exited, 0, 0},  // looked up in PATH
        {{"/bin/sh", "-c", "exit 7"}, Outcome::Exited, 7, 0},
        {{"/bin/sh", "-c", "kill -TERM $$"}, Outcome::Signalled, -1, SIGTERM},
    };
    // Each case runs as its own child; the last argument labels failures, so the shell cases show
    // their script text. A signalled run expects exitCode -1, and Succeeded is checked to hold
    // only for a normal exit with code 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        const ProcessResult result = RunProcess(c.argv, Within(10s));
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(result.Succeeded(), c.outcome == Outcome::Exited && c.exitCode == 0);
    }
}

TEST(RunProcess, AProgramThatCannotStartIsReportedWithItsReason) {
    struct Case {
        std::vector<std::string> argv;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"/nonexistent/kv-no-such-program"}, std::strerror(ENOENT)},
        {{"kv-no-such-program-in-path"}, std::strerror(ENOENT)},
        {{"/etc/passwd"}, std::strerror(EACCES)},  // not executable
        {{}, "пустая команда"},
        {{""}, "пустая команда"},
    };
    // The two empty cases, no argument at all and an empty program name, must be rejected before
    // any start attempt with the runner's own message, while the others must carry the strerror
    // text of the start failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.empty() ? "(none)" : c.argv.front());
        const ProcessResult result = RunProcess(c.argv, Within(10s));
        EXPECT_EQ(result.outcome, Outcome::FailedToStart);
        EXPECT_EQ(result.error, c.error);
        EXPECT_FALSE(result.Succeeded());
    }
}

// True when the process is gone or only a zombie waiting for a reaper that is not us.
bool Ended(pid_t pid) {
    // A missing stat file means the process no longer exists at all.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The state letter follows the command name, which sits in parentheses and may itself contain
    // ')', so the last ')' is searched and the letter is read two characters later, past the
    // separating space.
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z" ||
           line.substr(close + 2, 1) == "X";
}

TEST(RunProcess, AProgramStillRunningAtTheTimeOutIsKilledWithWhatItStarted) {
    // The shell prints the pid of a background sleep, then waits for a second one.
    const ProcessResult result = RunProcess(
        {"/bin/sh", "-c", "/bin/sleep 300 & echo $!; /bin/sleep 300"}, Within(300ms, true));
    EXPECT_EQ(result.outcome, Outcome::TimedOut);
    EXPECT_FALSE(result.Succeeded());

    // Our child was reaped: nothing is left to wait for.
    int status = 0;
    // With WNOHANG, -1 and ECHILD mean this test process has no child left, reaped or not, so the
    // runner did not leave its shell behind after the time-out.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // The grandchild went with it (its process group was killed).
    const pid_t grandchild = static_cast<pid_t>(std::stol(result.output));
    ASSERT_GT(grandchild, 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The grandchild may be reparented and linger briefly as a zombie, so it is polled for up to
    // 10 s rather than checked once.
    while (!Ended(grandchild) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(Ended(grandchild));
}

TEST(RunProcess, CapturesStandardOutputOfAnySize) {
    const ProcessResult echo = RunProcess({"/bin/echo", "kv", "test"}, Within(10s, true));
    EXPECT_TRUE(echo.Succeeded());
    EXPECT_EQ(echo.output, "kv test\n");

    // Far more than a pipe holds: the wait must keep reading.
    const ProcessResult big =
        RunProcess({"/usr/bin/head", "-c", "300000", "/dev/zero"}, Within(10s, true));
    EXPECT_TRUE(big.Succeeded());
    EXPECT_EQ(big.output.size(), 300000u);

    // Without capture the echo still runs and succeeds, but its text must not appear in the
    // result.
    const ProcessResult quiet = RunProcess({"/bin/echo", "kv"}, Within(10s));
    EXPECT_TRUE(quiet.Succeeded());
    EXPECT_TRUE(quiet.output.empty());
}

TEST(RunProcess, StandardInputIsEmptyAndNoOtherDescriptorIsInherited) {
    // If standard input were inherited instead of empty, cat would wait for input and hit the 10 s
    // time-out rather than exit at once with nothing.
    const ProcessResult cat = RunProcess({"/bin/cat"}, Within(10s, true));
    EXPECT_TRUE(cat.Succeeded());
    EXPECT_TRUE(cat.output.empty());

    // A descriptor opened without close-on-exec, as another thread might leave one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // dup2 leaves the new descriptor without close-on-exec, so only the runner can keep it out of
    // the child.
    const int high = ::dup2(leaked, 57);
    ASSERT_EQ(high, 57);
    const ProcessResult inherited =
        RunProcess({"/usr/bin/test", "-e", "/proc/self/fd/57"}, Within(10s));
    const ProcessResult standard =
        RunProcess({"/usr/bin/test", "-e", "/proc/self/fd/2"}, Within(10s));
    ::close(high);
    ::close(leaked);
    EXPECT_EQ(inherited.outcome, Outcome::Exited);
    // test exits with 1 when the path is missing, which here means descriptor 57 was not
    // inherited; the fd 2 run shows the same check succeeds for a descriptor the child does have.
    EXPECT_EQ(inherited.exitCode, 1);
    EXPECT_TRUE(standard.Succeeded());
}

TEST(RunProcess, BlockedSignalsOfTheCallerAreNotPassedOn) {
    sigset_t term;
    sigset_t previous;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    // Signal masks survive fork and exec, so unless the runner resets the mask the shell's own
    // SIGTERM would stay pending and it would exit with 3.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
    const ProcessResult result =
        RunProcess({"/bin/sh", "-c", "kill -TERM $$; exit 3"}, Within(10s));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(result.outcome, Outcome::Signalled);
    EXPECT_EQ(result.signal, SIGTERM);
}

}  // namespace
}  // namespace kv::platform
