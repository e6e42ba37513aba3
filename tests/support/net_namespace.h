#pragma once
// A network namespace of the test's own, for addresses the machine does not have (the panels'
// factory address): only the thread that runs the body enters it, so the machine's network and
// the rest of the test process are never touched.

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

// Runs a command (found on PATH) and waits for it; true when it exited with 0.
inline bool RunCommandQuietly(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `body` on a thread of its own in a new network namespace whose loopback is up and also
// holds `addresses` (each as a /32). An empty text when it ran, else why namespaces are not
// allowed here.
inline std::string InOwnNamespace(const std::vector<std::string>& addresses,
                                  const std::function<void()>& body) {
    std::string refused;
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            refused = std::strerror(errno);
            return;
        }
        bool ready = RunCommandQuietly({"ip", "link", "set", "lo", "up"});
        for (const std::string& address : addresses) {
            const std::string withMask = address + "/32";
            ready =
                ready && RunCommandQuietly({"ip", "addr", "add", withMask.c_str(), "dev", "lo"});
        }
        if (!ready) {
            refused = "ip could not set the namespace up";
            return;
        }
        body();
    }).join();
    return refused;
}

}  // namespace kv::test
