#include "core/route_runner.h"

#include <unistd.h>

#include <array>

namespace kv {

namespace {

// A service started with a short PATH may not see /sbin; look in the usual places first.
std::string FindIp() {
    static constexpr std::array<const char*, 4> Places = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip",
                                                          "/bin/ip"};
    for (const char* place : Places) {
        if (::access(place, X_OK) == 0) return place;
    }
    return "ip";
}

}  // namespace

IpCommandRunner::IpCommandRunner(std::string netns)
    : netns_(std::move(netns)), program_(FindIp()) {}

CommandResult IpCommandRunner::Run(const std::vector<std::string>& argv,
                                   std::chrono::milliseconds timeout) {
    std::vector<std::string> command;
    command.reserve(argv.size() + 2);
    command.push_back(program_);
    if (!netns_.empty()) {
        command.push_back("-n");
        command.push_back(netns_);
    }
    // argv[0] names the program for the log; the real one was found above.
    for (std::size_t i = 1; i < argv.size(); ++i) command.push_back(argv[i]);
    return platform::RunProcess(command, platform::ProcessOptions{timeout, false});
}

}  // namespace kv
