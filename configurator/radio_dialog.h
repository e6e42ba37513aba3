#pragma once
// What the radio dialogs share: the modeless window with ProgressBar1, Label10, Timer1 (1 s) and
// Button4 "Завершить", over RadioDialogLogic. They reach the panel only through the radio
// exchange and the flags, and the configuration window only through its view; the configuration
// window owns them and opens them from its radio tabs.

#include <QDialog>
#include <chrono>

#include "configurator/config_session.h"
#include "configurator/config_session_view.h"
#include "configurator/radio_dialog_logic.h"
#include "configurator/radio_exchange.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kv::configurator {

// What a radio dialog needs of the configuration window.
struct RadioDialogSetup {
    // The frames to the panel, and the tables last read (the network dialogs show bytes 97..99).
    RadioExchange& radio;
    // OperationPending, and RieltaMode for the kind of network frame.
    ConfigRadioFlags& flags;
    // ButtonRead and ButtonWrite, given back when a dialog is ended by hand.
    ConfigSessionView& window;
    std::chrono::milliseconds tickPeriod{1000};
};

class RadioDialog : public QDialog, public RadioDialogView {
    Q_OBJECT

public:
    RadioDialogLogic& Logic() { return logic_; }
    // One tick of Timer1 (tests call it instead of waiting for the timer).
    void Timer1Timer() { logic_.Timer1Timer(); }

    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label10 = nullptr;
    QPushButton* Button4 = nullptr;
    QTimer* Timer1 = nullptr;

    // RadioDialogView.
    void SetVisible(RadioDialogControl control, bool visible) override;
    void SetEnabled(RadioDialogControl control, bool enabled) override;
    void SetProgressMax(int maximum) override;
    void SetProgress(int position) override;
    void SetCount(const std::string& text) override;
    void SetTimerOn(bool on) override;
    void CloseDialog() override;
    void BindCommand(std::uint8_t tag) override;
    void WriteNetParams() override {}
    void EnableTransferButtons() override;

public slots:
    // Esc closes like the window's close button, so the close rules always run.
    void reject() override;

protected:
    RadioDialog(RadioDialogKind kind, const RadioDialogSetup& setup, const char* name,
                const char* caption, QWidget* parent);

    // The control of that name, when this dialog has it (Button4 is the base's).
    virtual QWidget* Control(RadioDialogControl control);

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    RadioDialogSetup setup_;
    RadioDialogLogic logic_;
};

// Helpers of the dialogs' construction, apart so that a window including this header keeps its
// own helpers of these names.
namespace radio_dialog_parts {
template <class T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
QLabel* NewLabel(QWidget* parent, const char* name, const char* caption);
QPushButton* NewButton(QWidget* parent, const char* name, const char* caption, int tag = 0);
}  // namespace radio_dialog_parts

}  // namespace kv::configurator
