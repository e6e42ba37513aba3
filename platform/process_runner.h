#pragma once
// Runs a program and waits for it, with a time-out. No shell is involved: the argument vector
// goes to the program as it stands, so no text in it is ever interpreted.
//
// The child gets /dev/null as standard input and error (and as standard output unless the output
// is captured), no other descriptor of ours, the default signal mask and dispositions, and its
// own process group, so a time-out kills it and anything it started.

#include <chrono>
#include <string>
#include <vector>

namespace kv::platform {

struct ProcessOptions {
    // Longest wait; when it passes, the process is killed and reaped.
    std::chrono::milliseconds timeout{5000};
    // Collect what the program writes to standard output (at most OutputLimit bytes are kept).
    bool captureOutput = false;
};

struct ProcessResult {
    enum class Outcome {
        Exited,         // exitCode holds the exit status
        Signalled,      // killed by signal `signal` (not by us)
        TimedOut,       // still running at the time-out; killed and reaped
        FailedToStart,  // `error` says why (missing program, no permission, ...)
    };

    Outcome outcome = Outcome::FailedToStart;
    int exitCode = -1;
    int signal = 0;
    std::string error;
    std::string output;  // standard output, when captured

    bool Succeeded() const { return outcome == Outcome::Exited && exitCode == 0; }
};

inline constexpr std::size_t OutputLimit = 1 << 20;

// Starts argv[0] (a path, or a name looked up in PATH) with the arguments argv[1..] and waits for
// it. Never throws for a failure of the child; an empty argv fails to start.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options);

}  // namespace kv::platform
