// The maker edition's MAC service: the MAC to assign is taken from the last one assigned (kept in
// the settings file), from the panel's own, or stepped by one, and goes into the record's MAC
// bytes for a write with the MAC.

#include <QLineEdit>

#include "service/net_settings_window.h"

namespace kv::service {

namespace {

using Mac = std::array<std::uint8_t, 6>;

// The six octets as one 48-bit number, first octet most significant, stepped by `delta` modulo
// 2 to the power 48.
Mac Stepped(const Mac& mac, int delta) {
    std::uint64_t value = 0;
    for (const std::uint8_t octet : mac) value = (value << 8) | octet;
    constexpr std::uint64_t Mask = (std::uint64_t{1} << 48) - 1;
    value = (value + static_cast<std::uint64_t>(static_cast<std::int64_t>(delta))) & Mask;
    Mac stepped{};
    for (std::size_t i = stepped.size(); i-- > 0;) {
        stepped[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return stepped;
}

}  // namespace

void TNetNastr::TakeWorkMac() {
    std::copy(WorkMac.begin(), WorkMac.end(), state_.APP_CONFIG.begin() + app_config::Mac);
    SetFieldText(edtHost, QString::fromStdString(MacText(WorkMac)));
    workMacSet_ = true;
}

void TNetNastr::ReadMacClick() {
    if (!Maker()) return;
    WorkMac = OldMacAddr;
    TakeWorkMac();
}

void TNetNastr::TekuchiiClick() {
    if (!Maker()) return;
    WorkMac = state_.PanelMac;
    TakeWorkMac();
}

void TNetNastr::PlusMACClick() {
    if (!Maker()) return;
    WorkMac = Stepped(WorkMac, 1);
    TakeWorkMac();
}

void TNetNastr::MinusMACClick() {
    if (!Maker()) return;
    WorkMac = Stepped(WorkMac, -1);
    TakeWorkMac();
}

}  // namespace kv::service
