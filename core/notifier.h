#pragma once
// What the worker threads tell the windows. The console implements this with queued calls into
// the GUI thread, tests with a recording sink. Implementations must never block the caller and
// must keep the order of calls made by one thread.

#include <array>
#include <cstdint>
#include <string>

namespace kv {

// The payload handed to the configuration window: the entry's 128 data bytes, its length as
// little-endian u16, then 19 zero bytes.
inline constexpr std::size_t CopyDataFrameSize = 149;
using CopyDataFrame = std::array<std::uint8_t, CopyDataFrameSize>;

class Notifier {
public:
    virtual ~Notifier() = default;

    // A finished line for the log view.
    virtual void LogLine(const std::string& line) = 0;
    // A finished line for the traffic view.
    virtual void TrafficLine(const std::string& line) = 0;
    // The grid row of one device is to be redrawn.
    virtual void RefreshRow(std::uint16_t slot) = 0;
    // The table was reallocated or reloaded: the grid is to be refilled and, when `sortAgain`,
    // sorted again with the last sort choice.
    virtual void DeviceTableReloaded(bool sortAgain) = 0;
    // A configuration frame from the selected device.
    virtual void ConfigFrame(const CopyDataFrame& frame) = 0;
};

// For callers that have no window to tell.
class NullNotifier final : public Notifier {
public:
    void LogLine(const std::string&) override {}
    void TrafficLine(const std::string&) override {}
    void RefreshRow(std::uint16_t) override {}
    void DeviceTableReloaded(bool) override {}
    void ConfigFrame(const CopyDataFrame&) override {}
};

}  // namespace kv
