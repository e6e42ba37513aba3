/*
 * Stands in for the network-settings window in tests. Each Read returns the public field the test
 * filled in, each Show overwrites that field, status lines go into a map by label, and
 * notifications only bump counters. Question and file dialogs log their arguments and return
 * answers the test set beforehand in confirm, fileToLoad and fileToSave, so those must be set
 * before the sequence runs.
 */
#pragma once
// A network-settings window for the sequences' tests: its controls are plain values the test
// sets and reads, its status lines keep text and colour, and its question and file dialogs give
// the answers the test chose while recording that they were asked.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "service/net_settings_view.h"

namespace kv::test {

// A status line as shown: an empty one shows no colour.
struct StatusLine {
    std::string text;
    int colour = 0;
    // Colour matters only for non-empty text: {"", 3} equals {"", 0}, but {"ok", 1} differs from
    // {"ok", 2}.
    bool operator==(const StatusLine& other) const {
        return text == other.text && (text.empty() || colour == other.colour);
    }
};

// Prints the quoted text and then its colour, for example "Ready" colour 2.
inline void PrintTo(const StatusLine& line, std::ostream* out) {
    *out << '"' << line.text << "\" colour " << line.colour;
}

class RecordingNetView final : public service::NetSettingsView {
public:
    service::NetPagesValues ReadNetPages() const override { return net; }
    void ShowNetPages(const service::NetPagesValues& values) override { net = values; }
    service::SmsPageValues ReadSmsPage() const override { return sms; }
    void ShowSmsPage(const service::SmsPageValues& values) override {
        sms = values;
        // Counts every call, so a test sees a repeated show even when the values did not change.
        ++smsShown;
    }
    service::NtpValues ReadNtpFields() const override { return ntp; }
    void ShowNtpFields(const service::NtpValues& values) override { ntp = values; }

    void SetStatus(service::NetStatus label, const std::string& text, int colour) override {
        // Only the last text and colour for each label are kept.
        status[label] = {text, colour};
    }
    std::string StatusText(service::NetStatus label) const override {
        const auto found = status.find(label);
        return found == status.end() ? std::string() : found->second.text;
    }
    StatusLine Status(service::NetStatus label) const {
        const auto found = status.find(label);
        // An unset label gives an empty line, which equals any blank line whatever its colour.
        return found == status.end() ? StatusLine{} : found->second;
    }

    void ShowAfterGoodRead() override { ++goodReads; }
    void ShowPagesAfterLoad() override { ++loadsShown; }
    void EnableReadButton() override { ++readButtonEnabled; }

    bool ConfirmAutonomousWrite(const std::string& caption, const std::string& text) override {
        // Caption and text are joined with " | " so each question is one string to compare; every
        // question gets the same answer, confirm.
        questions.push_back(caption + " | " + text);
        return confirm;
    }
    bool WriteMacChecked() const override { return writeMac; }
    void UncheckWriteMac() override { writeMac = false; }

    std::optional<std::filesystem::path> ChooseFileToLoad(
        const std::filesystem::path& folder) override {
        // Both file dialogs log into dialogFolders in call order; an empty fileToLoad returns no
        // path.
        dialogFolders.push_back(folder);
        return fileToLoad;
    }
    std::optional<std::filesystem::path> ChooseFileToSave(const std::filesystem::path& folder,
                                                          const std::string& proposed) override {
        dialogFolders.push_back(folder);
        proposedNames.push_back(proposed);
        return fileToSave;
    }
    void WarnFileAccess(const std::string& text) override { warnings.push_back(text); }

    void SetExchangeRunning(bool on) override {
        running.push_back(on);
        // The hook runs after the entry is pushed, so running already holds this switch when the
        // hook looks at it.
        if (onRunning) onRunning(on);
    }

    service::NetPagesValues net;
    service::SmsPageValues sms;
    service::NtpValues ntp;
    std::map<service::NetStatus, StatusLine> status;
    int smsShown = 0;
    int goodReads = 0;
    int loadsShown = 0;
    int readButtonEnabled = 0;
    // Defaults to agreeing, so a sequence that asks goes on unless the test says no.
    bool confirm = true;
    std::vector<std::string> questions;
    bool writeMac = false;
    std::optional<std::filesystem::path> fileToLoad;
    std::optional<std::filesystem::path> fileToSave;
    std::vector<std::filesystem::path> dialogFolders;
    std::vector<std::string> proposedNames;
    std::vector<std::string> warnings;
    std::vector<bool> running;
    std::function<void(bool)> onRunning;
};

}  // namespace kv::test
