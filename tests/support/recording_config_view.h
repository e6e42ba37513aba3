#pragma once
// A configuration window for tests: it keeps what the session does to its controls, captions,
// progress bar and key field, counts the layout and image-view calls, and answers the question
// after a silent panel through a hook the test sets (OK unless told), the way the window's
// events run while its box is open. Used on the session's thread only.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "configurator/config_session_view.h"

namespace kv::test {

class RecordingConfigView final : public configurator::ConfigSessionView {
public:
    using Control = configurator::ConfigControl;
    using Label = configurator::ConfigLabel;

    void SetEnabled(Control control, bool on) override { enabled[control] = on; }
    bool IsEnabled(Control control) const override { return Get(enabled, control); }
    void SetVisible(Control control, bool on) override { visible[control] = on; }
    bool IsChecked(Control control) const override { return Get(checked, control); }

    std::string Caption(Label label) const override {
        const auto it = captions.find(label);
        return it == captions.end() ? std::string() : it->second;
    }
    void SetCaption(Label label, const std::string& text) override { captions[label] = text; }

    void SetProgressMax(int maximum) override { progressMax = maximum; }
    void SetProgress(int position) override { progress = position; }
    void SetEditKey(const std::string& text) override { editKey = text; }
    int KeyGridRow() const override { return keyRow; }

    void LayOutForTypeFA() override { ++layoutsFA; }
    void UpDate_1() override { ++imageViews; }
    void StopStateCycle() override { ++stateCycleStops; }

    bool AskOkCancel(const std::string& caption, const std::string& text) override {
        asked.emplace_back(caption, text);
        return onAsk ? onAsk() : true;
    }

    // The three transfer buttons, all enabled.
    bool TransferButtonsEnabled() const {
        return IsEnabled(Control::ButtonRead) && IsEnabled(Control::ButtonWrite) &&
               IsEnabled(Control::ButtonKey);
    }
    bool Visible(Control control) const { return Get(visible, control); }

    std::map<Control, bool> enabled;
    std::map<Control, bool> visible;
    std::map<Control, bool> checked;
    std::map<Label, std::string> captions;
    int progressMax = 0;
    int progress = 0;
    std::string editKey;
    int keyRow = 1;
    int layoutsFA = 0;
    int imageViews = 0;
    int stateCycleStops = 0;
    std::vector<std::pair<std::string, std::string>> asked;
    std::function<bool()> onAsk;

private:
    static bool Get(const std::map<Control, bool>& states, Control control) {
        const auto it = states.find(control);
        return it != states.end() && it->second;
    }
};

}  // namespace kv::test
