/*
 * Implements the Qt side of the radio dialogs. The constructor creates the shared widgets and the
 * timer and forwards timer ticks and Button4 clicks to RadioDialogLogic. The RadioDialogView
 * overrides turn the logic's requests into widget changes, bind frames to the extension and
 * re-enabled transfer buttons on the window. Show and close events are routed to the logic too, so
 * every state change passes through it.
 */
#include "configurator/radio_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "configurator/radio_dialog_texts.h"

namespace kv::configurator {

using namespace radio_dialog_parts;

QLabel* radio_dialog_parts::NewLabel(QWidget* parent, const char* name, const char* caption) {
    return Named(new QLabel(QString::fromUtf8(caption), parent), name);
}

QPushButton* radio_dialog_parts::NewButton(QWidget* parent, const char* name, const char* caption,
                                           int tag) {
    // The tag is kept as a dynamic "Tag" property for the handlers. With autoDefault off, a
    // focused button does not become the dialog's default for Enter.
    auto* button = Named(new QPushButton(QString::fromUtf8(caption), parent), name);
    button->setProperty("Tag", tag);
    button->setAutoDefault(false);
    return button;
}

RadioDialog::RadioDialog(RadioDialogKind kind, const RadioDialogSetup& setup, const char* name,
                         const char* caption, QWidget* parent)
    : QDialog(parent), setup_(setup), logic_(kind, *this, setup_.flags) {
    setObjectName(QString::fromLatin1(name));
    setWindowTitle(QString::fromUtf8(caption));
    setModal(false);
    ProgressBar1 = Named(new QProgressBar(this), "ProgressBar1");
    // The range here is the kind's tick count; FormShow sets the maximum again on each showing.
    ProgressBar1->setRange(0, RadioDialogTicks(kind));
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Label10 = NewLabel(this, "Label10", "0");
    Button4 = NewButton(this, "Button4", radio_dialog_text::Finish, 4);
    Timer1 = Named(new QTimer(this), "Timer1");
    // tickPeriod is 1000 ms unless the setup gives another value.
    Timer1->setInterval(setup_.tickPeriod);
    connect(Timer1, &QTimer::timeout, this, [this] { logic_.Timer1Timer(); });
    connect(Button4, &QPushButton::clicked, this, [this] { logic_.Button4Click(); });
}

QWidget* RadioDialog::Control(RadioDialogControl control) {
    return control == RadioDialogControl::Button4 ? Button4 : nullptr;
}

void RadioDialog::SetVisible(RadioDialogControl control, bool visible) {
    // A control this dialog does not have yields nullptr, and the request is dropped.
    if (QWidget* widget = Control(control)) widget->setVisible(visible);
}

void RadioDialog::SetEnabled(RadioDialogControl control, bool enabled) {
    if (QWidget* widget = Control(control)) widget->setEnabled(enabled);
}

void RadioDialog::SetProgressMax(int maximum) {
    ProgressBar1->setMaximum(maximum);
}

void RadioDialog::SetProgress(int position) {
    ProgressBar1->setValue(position);
}

void RadioDialog::SetCount(const std::string& text) {
    Label10->setText(QString::fromStdString(text));
}

void RadioDialog::SetTimerOn(bool on) {
    if (on) {
        Timer1->start();
    } else {
        Timer1->stop();
    }
}

void RadioDialog::CloseDialog() {
    close();
}

void RadioDialog::BindCommand(std::uint8_t tag) {
    // The tag goes straight to the radio exchange as the bind command, including RadioBindStop
    // when the logic ends a binding.
    setup_.radio.RieltaBindCommand(tag);
}

void RadioDialog::EnableTransferButtons() {
    setup_.window.SetEnabled(ConfigControl::ButtonRead, true);
    setup_.window.SetEnabled(ConfigControl::ButtonWrite, true);
}

void RadioDialog::reject() {
    close();
}

void RadioDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window brought back from the task bar is not shown anew.
    if (!event->spontaneous()) logic_.FormShow();
}

void RadioDialog::closeEvent(QCloseEvent* event) {
    // QDialog's own close would call reject(), which closes again.
    logic_.FormClose();
    // The close is always accepted; the logic cannot refuse it.
    event->accept();
}

}  // namespace kv::configurator
