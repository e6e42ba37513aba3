/*
 * Runs a program with posix_spawn and waits for it until a deadline. RunProcess can make a pipe
 * for standard output, has PrepareSpawn set the child's descriptors and attributes, spawns the
 * program, then loops on a non-blocking waitpid. Between checks it sleeps in poll on a pidfd and
 * on the pipe, so either the child's exit or new output wakes it. At the deadline it kills the
 * child's process group, reaps the child, and Decode turns the wait status into the result.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace kv::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Without a process descriptor the wait falls back to polling the child in short slices.
constexpr std::chrono::milliseconds FallbackSlice{10};

// Owns one descriptor and closes it on destruction or Reset, so every early return in RunProcess
// closes the pipe ends.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Everything posix_spawn needs, released whatever happens.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Returns 0 or the error number of the first step that failed; each later step is skipped once rc
// is non-zero.
int PrepareSpawn(SpawnSetup& setup, int outputFd) {
    int rc =
        ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        // When output is captured, the pipe's write end is duplicated onto descriptor 1. The copy
        // made by dup2 does not carry close-on-exec, so the program keeps it.
        rc = outputFd >= 0
                 ? ::posix_spawn_file_actions_adddup2(&setup.actions, outputFd, STDOUT_FILENO)
                 : ::posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null",
                                                      O_WRONLY, 0);
    }
    if (rc == 0) {
        rc = ::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null",
                                                O_WRONLY, 0);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors other threads opened without close-on-exec stay ours.
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif
    if (rc != 0) return rc;

    // Our threads may block signals; the child starts clean, in a group of its own.
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    rc = ::posix_spawnattr_setflags(
        &setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 makes the child's own pid its group id, which lets kill(-pid) reach it and
    // everything it starts.
    if (rc == 0) rc = ::posix_spawnattr_setpgroup(&setup.attributes, 0);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    // Every signal goes back to its default action, so a signal ignored here is not ignored in the
    // child.
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
    return rc;
}

// A status that is neither an exit nor a signal death leaves the outcome as it was.
void Decode(int status, ProcessResult& result) {
    if (WIFEXITED(status)) {
        result.outcome = ProcessResult::Outcome::Exited;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.outcome = ProcessResult::Outcome::Signalled;
        result.signal = WTERMSIG(status);
    }
}

// Reads what is waiting; closes the descriptor at end of file or on an error.
void ReadOutput(Descriptor& pipe, std::string& output) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(pipe.get(), chunk, sizeof chunk);
        if (n > 0) {
            // Reading goes on past OutputLimit but the excess is dropped, so the child never
            // stalls on a full pipe. With 100 bytes of room left and 4096 read, 100 are appended.
            const std::size_t room = OutputLimit - std::min(OutputLimit, output.size());
            output.append(chunk, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // n == 0 is end of file: every write end is closed.
        pipe.Close();
        return;
    }
}

// Retries only on EINTR; returns the pid, or -1 with errno set.
int WaitBlocking(pid_t pid, int& status) {
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, 0);
        if (done >= 0 || errno != EINTR) return done;
    }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    // The outcome stays FailedToStart, its default.
    if (argv.empty() || argv.front().empty()) {
        result.error = "пустая команда";
        return result;
    }

    Descriptor outputRead;
    Descriptor outputWrite;
    if (options.captureOutput) {
        int fds[2];
        // Both ends are close-on-exec, so the pipe reaches the child only through the dup2 onto
        // its standard output.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            result.error = std::strerror(errno);
            return result;
        }
        outputRead.Reset(fds[0]);
        outputWrite.Reset(fds[1]);
        // Only our end is non-blocking; the child writes as usual.
        ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
    }

    SpawnSetup setup;
    int rc = PrepareSpawn(setup, outputWrite.get());
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    if (rc == 0) {
        // A name with a slash is used as a path; a bare name is looked up in PATH by posix_spawnp.
        const bool isPath = argv.front().find('/') != std::string::npos;
        rc = isPath ? ::posix_spawn(&pid, args[0], &setup.actions, &setup.attributes, args.data(),
                                    environ)
                    : ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(),
                                     environ);
    }
    // The parent's write end is closed whether or not the spawn worked; while it stays open, the
    // read end could never reach end of file.
    outputWrite.Close();
    if (rc != 0) {
        // posix_spawn returns the error number instead of setting errno.
        result.error = std::strerror(rc);
        return result;
    }

    // If pidfd_open fails, it yields -1, the descriptor counts as closed, and the loop polls in
    // slices of at most 10 ms.
    Descriptor exitNotice(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const Clock::time_point deadline = Clock::now() + options.timeout;
    int status = 0;
    for (;;) {
        // The reap check comes before the deadline check, so a child that ended just in time is
        // reported as exited, not timed out.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            Decode(status, result);
            break;
        }
        if (done < 0 && errno != EINTR) {
            // Someone else reaped it (SIGCHLD ignored): it ended, its status is lost.
            result.outcome = ProcessResult::Outcome::Exited;
            result.error = std::strerror(errno);
            break;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            if (WaitBlocking(pid, status) == pid) {
                Decode(status, result);
                // Only a SIGKILL death counts as a time-out; a child that exited or died of
                // another signal before the kill landed keeps that outcome.
                if (result.outcome == ProcessResult::Outcome::Signalled &&
                    result.signal == SIGKILL) {
                    result.outcome = ProcessResult::Outcome::TimedOut;
                }
            } else {
                result.outcome = ProcessResult::Outcome::TimedOut;
            }
            break;
        }

        // ceil rounds up, so 0.4 ms left becomes 1 ms instead of a zero timeout that would spin.
        auto slice = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (!exitNotice.IsOpen()) slice = std::min(slice, FallbackSlice);
        pollfd fds[2];
        nfds_t count = 0;
        if (exitNotice.IsOpen()) fds[count++] = pollfd{exitNotice.get(), POLLIN, 0};
        const nfds_t outputIndex = count;
        if (outputRead.IsOpen()) fds[count++] = pollfd{outputRead.get(), POLLIN, 0};
        // With nothing to poll, the loop sleeps one slice (at most 10 ms) and checks again.
        if (count == 0) {
            ::usleep(static_cast<useconds_t>(slice.count() * 1000));
            continue;
        }
        // poll's result only decides whether to read; the next loop turn checks waitpid either
        // way.
        if (::poll(fds, count, static_cast<int>(slice.count())) > 0 && outputRead.IsOpen() &&
            fds[outputIndex].revents != 0) {
            ReadOutput(outputRead, result.output);
        }
    }

    // What the program wrote just before it ended. A descendant that still holds the pipe
    // open cannot make us wait: our end does not block.
    if (outputRead.IsOpen()) ReadOutput(outputRead, result.output);
    return result;
}

}  // namespace kv::platform
