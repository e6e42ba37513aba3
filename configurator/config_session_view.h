#pragma once
// What the configuration session needs from its window: the buttons and panels it enables, shows
// and hides, its captions, the progress bar, the key field, the key grid's row, the image view
// and the question after a silent panel. The window implements it; tests implement it with a
// recording view. Every call comes on the window's thread.
//
// The radio work that the session only starts goes through ConfigRadio, which the radio tabs
// implement; until they exist it does nothing.

#include <string>

namespace kv::configurator {

// The window's controls that the session touches, by their names in the window.
enum class ConfigControl {
    ButtonRead,      // "Считать"
    ButtonWrite,     // "Записать в УО"
    ButtonKey,       // "Считать ключ"
    ButtonWriteKey,  // stores the key just read ("Записать")
    ButtonStopKey,   // "Остановить"
    PanelSetKey,     // the prompt to touch the key to the reader
    PanelKey,
    PageControl1,
    Label41,  // the reminder to write the configuration before binding key fobs or keys
    Label42,
    CheckBRHSen,   // the first radio extension is on (set from the image by UpDate_1)
    CheckAstraEn,  // the second radio extension is on
};

enum class ConfigLabel {
    Label6,          // the heading: model and version of the panel
    LabelTmp,        // the heading's first part
    LabelBagRielta,  // the status line under the buttons
};

class ConfigSessionView {
public:
    virtual ~ConfigSessionView() = default;

    virtual void SetEnabled(ConfigControl control, bool enabled) = 0;
    virtual bool IsEnabled(ConfigControl control) const = 0;
    virtual void SetVisible(ConfigControl control, bool visible) = 0;
    // For the check boxes among the controls.
    virtual bool IsChecked(ConfigControl control) const = 0;

    virtual std::string Caption(ConfigLabel label) const = 0;
    virtual void SetCaption(ConfigLabel label, const std::string& text) = 0;

    // ProgressBar1.
    virtual void SetProgressMax(int maximum) = 0;
    virtual void SetProgress(int position) = 0;

    // EditKey: the key just read as hex digits, or empty.
    virtual void SetEditKey(const std::string& text) = 0;
    // The selected row of StringGridKey (row 0 is its heading).
    virtual int KeyGridRow() const = 0;

    // The layout for a panel of type 0xFA, after its identify answer.
    virtual void LayOutForTypeFA() = 0;
    // Shows ConfigImage in the window for the session's DeviceType.
    virtual void UpDate_1() = 0;
    // Timer3 stopped and the state-reading cycle's boxes CheckBox5 and CheckBox4 unchecked.
    virtual void StopStateCycle() = 0;

    // A modal box with OK and Cancel: true for OK. The window's events, answers from the panel
    // among them, go on while it is open.
    virtual bool AskOkCancel(const std::string& caption, const std::string& text) = 0;
};

// The radio work the session starts and the deferred work its timer runs, by name; each does
// nothing until the radio tabs fill it.
class ConfigRadio {
public:
    virtual ~ConfigRadio() = default;
    virtual void CheckBRH() {}
    virtual void CheckAstra() {}
    virtual void RieltaReadSettings() {}
    virtual void RieltaWriteSettings() {}
    virtual void AstraReadSettings() {}
    virtual void AstraWriteSettings() {}
    virtual void RieltaShowState() {}
    virtual void AstraShowState() {}
    // Timer2.Tag := 0 and Timer2 started: the progress display after a write with the second
    // radio extension on.
    virtual void StartTimer2() {}
    // True while a radio read or write waits for the panel: radio work that comes due meanwhile
    // stays due until it has returned, so one never runs inside another.
    virtual bool Busy() const { return false; }
};

}  // namespace kv::configurator
