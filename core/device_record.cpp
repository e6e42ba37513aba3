/*
 * Reads, writes and compares the text address and the three-byte number of a DeviceRecord.
 */
#include "core/device_record.h"

#include <algorithm>
#include <cstring>

namespace kv {

std::string IpText(const DeviceRecord& record) {
    // Clamping the length byte to 16 keeps a larger stored value from reading past the 17-byte
    // field.
    const std::size_t length = std::min<std::size_t>(record.C_IpAdr[0], IpTextMax);
    return std::string(reinterpret_cast<const char*>(record.C_IpAdr + 1), length);
}

void SetIpText(DeviceRecord& record, std::string_view ip) {
    const std::size_t length = std::min(ip.size(), IpTextMax);
    // The whole field is zeroed first, so the bytes after a shorter text are 0.
    std::memset(record.C_IpAdr, 0, sizeof record.C_IpAdr);
    record.C_IpAdr[0] = static_cast<std::uint8_t>(length);
    std::memcpy(record.C_IpAdr + 1, ip.data(), length);
}

bool IpEquals(const DeviceRecord& record, std::string_view ip) {
    const std::size_t length = std::min<std::size_t>(record.C_IpAdr[0], IpTextMax);
    return ip.size() == length && std::memcmp(record.C_IpAdr + 1, ip.data(), length) == 0;
}

bool NumberEquals(const DeviceRecord& record, const std::uint8_t* number) {
    return std::memcmp(record.C_Num, number, 3) == 0;
}

std::string NumberText(const DeviceRecord& record) {
    // For example, bytes 1, 2, 3 give "1/2/3".
    return std::to_string(record.C_Num[0]) + "/" + std::to_string(record.C_Num[1]) + "/" +
           std::to_string(record.C_Num[2]);
}

}  // namespace kv
