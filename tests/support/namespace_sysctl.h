#pragma once
// Network settings (/proc/sys/net/...) of a network namespace the test made. A write is refused
// unless the calling thread is in a network namespace other than the test process's own and
// the machine's, so the machine's settings are never touched.

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace kv::test {

namespace detail {

inline bool SameNamespace(const char* a, const char* b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a, &first) != 0 || ::stat(b, &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace detail

// True when the calling thread has a network namespace of its own (InOwnNamespace).
inline bool InTestNamespace() {
    struct stat own {};
    if (::stat("/proc/thread-self/ns/net", &own) != 0) return false;
    // The process's main thread stays in the namespace the test started in.
    if (detail::SameNamespace("/proc/thread-self/ns/net", "/proc/self/ns/net")) return false;
    return !detail::SameNamespace("/proc/thread-self/ns/net", "/proc/1/ns/net");
}

// The setting `name` ("ipv4/icmp_echo_ignore_all") as the calling thread's namespace sees it,
// without the line end; empty when it cannot be read.
inline std::string ReadNetSysctl(const std::string& name) {
    std::ifstream file("/proc/sys/net/" + name);
    std::string value;
    std::getline(file, value);
    return value;
}

// Sets `name` in the calling thread's own namespace. An empty text when done, else why not.
inline std::string WriteNamespaceSysctl(const std::string& name, const std::string& value) {
    if (!InTestNamespace()) return "refused: not in a network namespace of the test's own";
    {
        std::ofstream file("/proc/sys/net/" + name);
        file << value << '\n';
        file.flush();
        if (!file) return "cannot write /proc/sys/net/" + name;
    }
    return "";
}

}  // namespace kv::test
