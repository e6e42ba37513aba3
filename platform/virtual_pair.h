#pragma once
// The station link's virtual null-modem pairs, built in: pair n is a pseudo-terminal whose master
// is the server's end ("CNCBn") and whose other end is published for the station software as a
// symbolic link "CNCAn" in the program's folder. A pair is made on first use and lives as long as
// its owner, so the station software keeps its end while the server closes and reopens its own.
// The partner link can be renamed ("COM7"), which is what the station software is configured to
// open.
//
// Names of the station port: "CNCBn" is pair n; a name beginning with "/" is a real serial device
// opened as it stands; "COMn" is the system port /dev/ttyS{n-1}.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_port.h"

namespace kv::platform {

struct StationPortName {
    enum class Kind { Virtual, Device, Invalid };
    Kind kind = Kind::Invalid;
    int pair = -1;       // Virtual: n of "CNCBn"
    std::string device;  // Device: the path to open
};

StationPortName ParseStationPortName(std::string_view name);

// "CNCAn", the partner's name before any rename.
std::string PartnerName(int pair);

class VirtualPairs {
public:
    static constexpr int MaxPairs = 64;

    explicit VirtualPairs(std::filesystem::path folder);
    // Removes the links it published and closes every pair.
    ~VirtualPairs();
    VirtualPairs(const VirtualPairs&) = delete;
    VirtualPairs& operator=(const VirtualPairs&) = delete;

    // A new descriptor of pair n's server end, made (with its partner link) on first use. One
    // user at a time: a second call before Release(n) is refused. -1 with `error` set on failure.
    int AcquireServerEnd(int pair, std::string& error);
    void Release(int pair);

    // Gives pair n's partner link a new name in the folder ("COM7"). A pair not made yet takes
    // the name when it is made. A name held by another pair, or a file that is not a link, is
    // refused; an old link of ours with that name is replaced. The names are remembered in the
    // folder's `NamesFile`, so the station software finds its port again after a restart.
    bool RenamePartner(int pair, const std::string& newName, std::string& error);

    // One line "CNCAn=NAME" per renamed partner.
    static constexpr const char* NamesFile = "kvorvein.pairs";

    // Where pair n's partner is published (whether or not it exists yet).
    std::filesystem::path PartnerLink(int pair) const;
    // The terminal device behind pair n's partner link; empty when the pair is not made.
    std::string PartnerDevice(int pair) const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Pair {
        int master = -1;
        int keeper = -1;  // our own descriptor of the partner, so it never sees a hang-up
        std::string device;
        bool inUse = false;
    };

    bool Make(int pair, Pair& made, std::string& error);
    bool Publish(const std::string& name, const std::string& device, std::string& error);
    void LoadNames();
    bool SaveNames(const std::map<int, std::string>& names, std::string& error) const;
    std::string LinkNameLocked(int pair) const;

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::map<int, Pair> pairs_;
    std::map<int, std::string> names_;  // renamed partners
};

// Opens the station port by its name: a pair's server end or a real device. `error` says why not.
bool OpenStationPort(SerialPort& port, VirtualPairs& pairs, const std::string& name,
                     const SerialSettings& settings, std::string& error);

// Serial devices of this machine worth offering: USB and ACM adapters, and the ttyS ports that
// have hardware behind them. Paths, sorted.
std::vector<std::string> ListSerialDevices();

}  // namespace kv::platform
