#pragma once
// Reading, writing and resetting the selected panel's network, SMS and time settings, and the
// network-settings files. Each sequence runs on the window's thread with the panel chosen in the
// grid (SelectedSlot), sends through the service exchange, writes its lines and ProgressBar1 to
// the context's reporter and its statuses to the view. The waits come from Timing
// (netConfigReplyWait, smsConfigReplyWait, netResetPause).

#include <array>
#include <cstdint>
#include <filesystem>

#include "service/net_config_records.h"
#include "service/net_settings_view.h"
#include "service/service_context.h"

namespace kv::service {

// The three records and what the last read learnt; one per program run, owned by the window.
struct NetConfigState {
    AppConfigRecord APP_CONFIG{};  // the network settings as last read, built or loaded
    SmsConfigRecord SmsConfig{};   // the SMS settings as last read or built
    NtpBalanceConfigRecord NtpBalanceConfig{};  // the time and balance settings likewise
    std::uint8_t SmsSupported = 0;              // 1 after a good SMS read: writes go on to SMS/NTP
    std::array<std::uint8_t, 6> PanelMac{};     // the MAC of the last good read
};

// The read: network settings, then versions, SMS and NTP settings as far as the panel allows.
// Clears AbortFlag first. True when the network settings came.
bool ReadNetSettings(ServiceContext& context, NetSettingsView& view, NetConfigState& state);
// The version query and, when its gate opens, the SMS read and then ReadNtpBalanceConfig.
void ReadVersionAndSmsConfig(ServiceContext& context, NetSettingsView& view, NetConfigState& state);
void ReadNtpBalanceConfig(ServiceContext& context, NetSettingsView& view, NetConfigState& state);

// The write: network settings (with the MAC when CheckBoxWriteMac is checked), then, with
// SmsSupported, the SMS and NTP settings. Clears AbortFlag first. True when the network settings
// were taken.
bool WriteNetSettings(ServiceContext& context, NetSettingsView& view, NetConfigState& state);
// The SMS write and, when taken, WriteNtpBalanceConfig.
void WriteSmsConfig(ServiceContext& context, NetSettingsView& view, NetConfigState& state);
void WriteNtpBalanceConfig(ServiceContext& context, NetSettingsView& view, NetConfigState& state);

// The remote reset: three unanswered requests.
void ResetPanel(ServiceContext& context);

// The folder of network-settings files in `exeDir`, created when missing.
std::filesystem::path NetworkFolder(const std::filesystem::path& exeDir);
// Menu "Файл" / "Считать": a file of exactly 110 bytes replaces APP_CONFIG but its MAC. True
// when one did.
bool LoadAppConfigFile(const std::filesystem::path& exeDir, NetSettingsView& view,
                       ServiceReporter& reporter, NetConfigState& state);
// Menu "Файл" / "Сохранить": the controls' record, written whole or not at all. True when it was.
bool SaveAppConfigFile(const std::filesystem::path& exeDir, NetSettingsView& view,
                       ServiceReporter& reporter, NetConfigState& state);

}  // namespace kv::service
