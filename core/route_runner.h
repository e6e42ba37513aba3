#pragma once
// What runs the route and neighbour commands. The server uses the `ip` program; tests record
// the commands instead, or point the real runner at a network namespace of their own.

#include <chrono>
#include <string>
#include <vector>

#include "platform/process_runner.h"

namespace kv {

using CommandResult = platform::ProcessResult;

class RouteCommandRunner {
public:
    virtual ~RouteCommandRunner() = default;

    // Runs one command, argv[0] being "ip", and waits for it at most `timeout`.
    virtual CommandResult Run(const std::vector<std::string>& argv,
                              std::chrono::milliseconds timeout) = 0;
};

// Runs the commands with the system's `ip`, without a shell. With a namespace name every
// command becomes `ip -n NAME ...` and changes only that namespace.
class IpCommandRunner final : public RouteCommandRunner {
public:
    explicit IpCommandRunner(std::string netns = {});

    CommandResult Run(const std::vector<std::string>& argv,
                      std::chrono::milliseconds timeout) override;

    const std::string& program() const { return program_; }

private:
    std::string netns_;
    std::string program_;
};

}  // namespace kv
