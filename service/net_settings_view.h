#pragma once
// What the network-settings sequences need from their window: its controls as plain values, its
// three status lines, the page and button states a read or a load leaves, its questions and file
// dialogs. The window implements it; tests implement it with a recording view. Log lines and
// ProgressBar1 go through the remote-service window's ServiceReporter instead. Every call comes
// on the window's thread.

#include <filesystem>
#include <optional>
#include <string>

#include "service/net_config_records.h"

namespace kv::service {

// The status lines of the window.
enum class NetStatus {
    Label22,  // the window's main status line, above the help memo
    Label43,  // first status line of the "SMS сервис" page
    Label44,  // second status line of the "SMS сервис" page
};

// Status colours: red for a failure, maroon for a success.
inline constexpr int StatusRed = 255;
inline constexpr int StatusMaroon = 128;

class NetSettingsView {
public:
    virtual ~NetSettingsView() = default;

    // The "Сервера", "Ethernet" and "GSM" pages' controls as they stand.
    virtual NetPagesValues ReadNetPages() const = 0;
    // Puts values into those controls; the check-box rules run for every box whose state changes.
    virtual void ShowNetPages(const NetPagesValues& values) = 0;
    // The "SMS сервис" page's controls as they stand.
    virtual SmsPageValues ReadSmsPage() const = 0;
    // Puts values into that page; ShowNtpControls runs right after CheckSMSOnly is set.
    virtual void ShowSmsPage(const SmsPageValues& values) = 0;
    // Edit12, Edit13, CheckBox5, CheckBox8, Edit17, Edit18 as they stand.
    virtual NtpValues ReadNtpFields() const = 0;
    // Puts values into those six controls; the check-box rules run for CheckBox5 and CheckBox8.
    virtual void ShowNtpFields(const NtpValues& values) = 0;

    // A status line's text and colour (StatusRed or StatusMaroon).
    virtual void SetStatus(NetStatus label, const std::string& text, int colour) = 0;
    // A status line's text as it stands (a failed SMS step appends "Ош.SMS" to Label22).
    virtual std::string StatusText(NetStatus label) const = 0;

    // After a good read: the settings pages visible, SetEditing(state of CheckBoxEdit),
    // CheckBoxEdit enabled, Edit14 disabled.
    virtual void ShowAfterGoodRead() = 0;
    // After a file load: the settings pages visible, the editing state left as it is.
    virtual void ShowPagesAfterLoad() = 0;
    // ButtonReadWEB enabled (after a good write).
    virtual void EnableReadButton() = 0;

    // The Yes/No question before a write with autonomous work on: true only for Yes.
    virtual bool ConfirmAutonomousWrite(const std::string& caption, const std::string& text) = 0;
    // CheckBoxWriteMac's state: a write then sends the MAC as well (0x8C).
    virtual bool WriteMacChecked() const = 0;
    // CheckBoxWriteMac unchecked (before a file load).
    virtual void UncheckWriteMac() = 0;

    // The open dialog in `folder` with the filter "*.dat": the chosen file, or nothing.
    virtual std::optional<std::filesystem::path> ChooseFileToLoad(
        const std::filesystem::path& folder) = 0;
    // The save dialog in `folder`, proposing `proposedName`, filter "*.dat": the chosen file, or
    // nothing.
    virtual std::optional<std::filesystem::path> ChooseFileToSave(
        const std::filesystem::path& folder, const std::string& proposedName) = 0;
    // The warning box "File access error" with an OK button.
    virtual void WarnFileAccess(const std::string& text) = 0;

    // Called with true when an exchange starts and false when it ends: while it runs no button
    // or menu item of the window may start another one. The window may leave it as it is.
    virtual void SetExchangeRunning(bool running) { (void)running; }
};

}  // namespace kv::service
