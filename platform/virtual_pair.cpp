/*
 * Turns the names a station uses into open serial ports and manages the pseudo-terminal pairs
 * behind the virtual ones. ParseStationPortName sorts a name into a virtual pair, a device path,
 * or neither. VirtualPairs makes a pair on its first acquire, publishes the partner device as a
 * symbolic link in its folder, and lends a duplicate of the master to one SerialPort at a time;
 * the port's close callback releases the pair again. Link names default to CNCAn and can be
 * renamed; renames are written to the names file before any link changes, so they survive a
 * restart.
 */
#include "platform/virtual_pair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

namespace kv::platform {

namespace {

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Takes at most four characters, and the whole text must be the number: "12x" fails, "0012" gives
// 12, "12345" fails on length.
std::optional<int> Number(std::string_view digits) {
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    int value = 0;
    const auto [end, code] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (code != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The name must work as one entry in the folder: no separator, no dot entries, no NUL.
bool ValidLinkName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The target of a symbolic link; empty when `path` is not a link.
std::string LinkTarget(const std::filesystem::path& path) {
    std::error_code code;
    // symlink_status does not follow the link; on any error both calls leave the result empty, so
    // callers compare against "" and never match a device.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, code))) return {};
    return std::filesystem::read_symlink(path, code).string();
}

}  // namespace

// Examples: "CNCB3" gives pair 3, "COM1" gives /dev/ttyS0, "/dev/ttyUSB0" is taken as it stands;
// "COM0", "CNCB" with a pair at or above MaxPairs, and anything else leave `parsed` as it was
// default-constructed.
StationPortName ParseStationPortName(std::string_view name) {
    StationPortName parsed;
    if (name.substr(0, 4) == "CNCB") {
        if (const auto n = Number(name.substr(4)); n && *n < VirtualPairs::MaxPairs) {
            parsed.kind = StationPortName::Kind::Virtual;
            parsed.pair = *n;
        }
    } else if (!name.empty() && name.front() == '/') {
        parsed.kind = StationPortName::Kind::Device;
        parsed.device = std::string(name);
    } else if (name.substr(0, 3) == "COM") {
        if (const auto n = Number(name.substr(3)); n && *n >= 1) {
            parsed.kind = StationPortName::Kind::Device;
            parsed.device = "/dev/ttyS" + std::to_string(*n - 1);
        }
    }
    return parsed;
}

std::string PartnerName(int pair) {
    return "CNCA" + std::to_string(pair);
}

// Only the names are loaded here; no pair or link exists until AcquireServerEnd asks for one.
VirtualPairs::VirtualPairs(std::filesystem::path folder) : folder_(std::move(folder)) {
    LoadNames();
}

// Lines that do not parse, name no pair, carry a name a link cannot have, another pair's own
// name or a name an earlier line took are skipped: a damaged file costs a rename, never the start.
void VirtualPairs::LoadNames() {
    // A missing file reads as no lines, so every pair keeps its default name.
    std::ifstream in(folder_ / NamesFile);
    std::string line;
    while (std::getline(in, line)) {
        // Drops the CR of a file saved with CRLF line ends, which would otherwise end up in the
        // link name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto equals = line.find('=');
        if (equals == std::string::npos || line.compare(0, 4, "CNCA") != 0) continue;
        // "CNCA2=Radio" gives n 2 and name "Radio"; "CNCA=Radio" gives empty digits, so Number
        // fails.
        const auto n = Number(std::string_view(line).substr(4, equals - 4));
        const std::string name = line.substr(equals + 1);
        // A link named like the names file would replace that file.
        if (!n || *n >= MaxPairs || !ValidLinkName(name) || name == NamesFile) continue;
        // Another pair's own name would take that pair's link when it is made.
        if (name.compare(0, 4, "CNCA") == 0 && name != PartnerName(*n)) continue;
        // The first line to claim a name keeps it; a later line for the same pair with a free name
        // overwrites the earlier one.
        const bool taken = std::any_of(names_.begin(), names_.end(),
                                       [&](const auto& entry) { return entry.second == name; });
        if (!taken) names_[*n] = name;
    }
}

// Writes to a file named with the process id, then renames it over the old one, so a reader sees
// either the whole old list or the whole new one.
bool VirtualPairs::SaveNames(const std::map<int, std::string>& names, std::string& error) const {
    const auto file = folder_ / NamesFile;
    auto temp = file;
    temp += "." + std::to_string(::getpid()) + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const auto& [n, name] : names) out << PartnerName(n) << '=' << name << '\n';
        // Flushing before the state check makes a failed write show up while the temp file can
        // still be removed.
        out.flush();
        if (!out) {
            error = temp.string() + ": не записан";
            out.close();
            ::unlink(temp.c_str());
            return false;
        }
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        error = Errno(file.string());
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

VirtualPairs::~VirtualPairs() {
    std::lock_guard guard(mutex_);
    for (auto& [n, pair] : pairs_) {
        const auto link = folder_ / LinkNameLocked(n);
        // A link that no longer points at this pair's device is left alone, since something else
        // now owns that name.
        if (LinkTarget(link) == pair.device) ::unlink(link.c_str());
        ::close(pair.master);
        ::close(pair.keeper);
    }
}

// The caller must hold mutex_; pairs not yet made still report their default name.
std::string VirtualPairs::LinkNameLocked(int pair) const {
    const auto renamed = names_.find(pair);
    return renamed != names_.end() ? renamed->second : PartnerName(pair);
}

std::filesystem::path VirtualPairs::PartnerLink(int pair) const {
    std::lock_guard guard(mutex_);
    return folder_ / LinkNameLocked(pair);
}

std::string VirtualPairs::PartnerDevice(int pair) const {
    std::lock_guard guard(mutex_);
    const auto found = pairs_.find(pair);
    return found == pairs_.end() ? std::string{} : found->second.device;
}

// Called with mutex_ held. The partner end stays open in `keeper` for the pair's whole life, so
// the master never sees a moment with no opener on the partner side.
bool VirtualPairs::Make(int n, Pair& made, std::string& error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = Errno("posix_openpt");
        return false;
    }
    char device[128] = {};
    // grantpt and unlockpt must succeed before the partner device can be opened; ptsname_r gives
    // its path.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, device, sizeof device) != 0) {
        error = Errno("pseudo-terminal");
        ::close(master);
        return false;
    }
    const int keeper = ::open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keeper < 0) {
        error = Errno(device);
        ::close(master);
        return false;
    }
    // The partner starts raw, so a station program that never sets the line up gets the bytes
    // as sent: no echo back to us, no line editing, no CR/LF translation.
    termios tio{};
    if (::tcgetattr(keeper, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(keeper, TCSANOW, &tio);
    }
    // On failure both descriptors are closed, and `made` is filled only on success, with inUse
    // false.
    if (!Publish(LinkNameLocked(n), device, error)) {
        ::close(keeper);
        ::close(master);
        return false;
    }
    made = {master, keeper, device, false};
    return true;
}

bool VirtualPairs::Publish(const std::string& name, const std::string& device, std::string& error) {
    // The counter keeps temp names apart within the process, and the process id keeps them apart
    // across processes.
    static std::atomic<unsigned> counter{0};
    const auto link = folder_ / name;
    std::error_code code;
    const auto status = std::filesystem::symlink_status(link, code);
    // A regular file or directory at the name is refused rather than replaced.
    if (std::filesystem::exists(status) && !std::filesystem::is_symlink(status)) {
        error = link.string() + ": файл существует и не является ссылкой";
        return false;
    }
    // Made under a temporary name and renamed over, so the station never finds the name missing
    // or half made; an old link of an earlier run is replaced the same way.
    const auto temp = folder_ / ("." + name + "." + std::to_string(::getpid()) + "." +
                                 std::to_string(counter.fetch_add(1)));
    if (::symlink(device.c_str(), temp.c_str()) != 0) {
        error = Errno(temp.string());
        return false;
    }
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        error = Errno(link.string());
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// The range is checked before locking. A made pair stays in pairs_ after release, so its link
// stays published and the station side keeps its device.
int VirtualPairs::AcquireServerEnd(int n, std::string& error) {
    if (n < 0 || n >= MaxPairs) {
        error = "нет такой пары: " + std::to_string(n);
        return -1;
    }
    std::lock_guard guard(mutex_);
    auto found = pairs_.find(n);
    if (found == pairs_.end()) {
        Pair made;
        if (!Make(n, made, error)) return -1;
        found = pairs_.emplace(n, made).first;
    }
    if (found->second.inUse) {
        error = "CNCB" + std::to_string(n) + " уже открыт";
        return -1;
    }
    // The port gets its own duplicate and may close it freely; pairs_ keeps the master, and inUse
    // limits the pair to one user.
    const int fd = ::fcntl(found->second.master, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        error = Errno("dup");
        return -1;
    }
    found->second.inUse = true;
    return fd;
}

// An unknown pair is ignored.
void VirtualPairs::Release(int n) {
    std::lock_guard guard(mutex_);
    if (const auto found = pairs_.find(n); found != pairs_.end()) found->second.inUse = false;
}

bool VirtualPairs::RenamePartner(int n, const std::string& newName, std::string& error) {
    if (n < 0 || n >= MaxPairs) {
        error = "нет такой пары: " + std::to_string(n);
        return false;
    }
    if (!ValidLinkName(newName) || newName == NamesFile) {
        error = "недопустимое имя порта: " + newName;
        return false;
    }
    std::lock_guard guard(mutex_);
    // Example: renaming pair 1 to "CNCA4" is refused while pair 4 has its default name, even if
    // pair 4 was never made.
    for (int other = 0; other < MaxPairs; ++other) {
        if (other == n) continue;
        // Default names of pairs not made yet count too: making one later would take the link.
        if (LinkNameLocked(other) == newName) {
            error = newName + " уже занят парой CNCB" + std::to_string(other);
            return false;
        }
    }
    const std::string oldName = LinkNameLocked(n);
    if (oldName == newName) return true;
    // Remembered first: a rename that would be lost at the next start is refused as a whole.
    auto names = names_;
    names[n] = newName;
    // If the new link cannot be published, the file is written back from names_, but a failure of
    // that write goes unreported.
    if (!SaveNames(names, error)) return false;
    const auto found = pairs_.find(n);
    if (found != pairs_.end()) {
        if (!Publish(newName, found->second.device, error)) {
            std::string ignored;
            SaveNames(names_, ignored);
            return false;
        }
        const auto oldLink = folder_ / oldName;
        // The old link is removed only while it still points at this pair's device.
        if (LinkTarget(oldLink) == found->second.device) ::unlink(oldLink.c_str());
    }
    // names_ changes last, so every failed path leaves the in-memory names as they were.
    names_ = std::move(names);
    return true;
}

bool OpenStationPort(SerialPort& port, VirtualPairs& pairs, const std::string& name,
                     const SerialSettings& settings, std::string& error) {
    const StationPortName parsed = ParseStationPortName(name);
    switch (parsed.kind) {
        case StationPortName::Kind::Virtual: {
            const int fd = pairs.AcquireServerEnd(parsed.pair, error);
            if (fd < 0) return false;
            const int n = parsed.pair;
            // The callback holds `pairs` by reference, so `pairs` must outlive the port.
            return port.Adopt(fd, name, settings, error, [&pairs, n] { pairs.Release(n); });
        }
        case StationPortName::Kind::Device:
            return port.Open(parsed.device, settings, error);
        case StationPortName::Kind::Invalid:
            break;
    }
    error = "неизвестный порт: " + name;
    return false;
}

// Finds serial devices of four kinds that have a node in /dev, sorted by kind text and then by
// number as an int: ttyS2 comes before ttyS10, and ttyACM before ttyAMA, ttyS and ttyUSB.
std::vector<std::string> ListSerialDevices() {
    const std::filesystem::path classDir = "/sys/class/tty";
    std::vector<std::pair<std::string, int>> found;
    std::error_code code;
    // With the error_code form, a missing /sys/class/tty gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(classDir, code)) {
        const std::string name = entry.path().filename().string();
        std::string prefix;
        for (const char* kind : {"ttyUSB", "ttyACM", "ttyAMA", "ttyS"}) {
            if (name.rfind(kind, 0) == 0) {
                prefix = kind;
                break;
            }
        }
        if (prefix.empty()) continue;
        // Names whose rest is not a number of at most four digits are skipped.
        const auto number = Number(std::string_view(name).substr(prefix.size()));
        if (!number) continue;
        if (prefix == "ttyS") {
            // The kernel makes ttyS0..ttyS31 whether or not a UART is there; type 0 means none.
            std::ifstream type(entry.path() / "type");
            int value = 0;
            if (!(type >> value) || value == 0) continue;
        }
        // A sysfs entry with no matching /dev node cannot be opened, so it is skipped.
        if (!std::filesystem::exists("/dev/" + name, code)) continue;
        found.emplace_back(prefix, *number);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> devices;
    for (const auto& [prefix, number] : found) {
        devices.push_back("/dev/" + prefix + std::to_string(number));
    }
    return devices;
}

}  // namespace kv::platform
