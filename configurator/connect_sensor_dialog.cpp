/*
 * Builds the two binding dialogs. The public constructor makes the sensor-binding kind, and the
 * protected one lays out the labels, the two connect buttons and the base's progress row. Each
 * connect button carries its bind tag in the "Tag" property, and pressing it passes that tag to
 * the logic's Start. The Astra variant reuses this layout, relabels it and hides the second
 * button. Control maps the logic's control names onto these widgets, so the logic can show and
 * enable them.
 */
#include "configurator/connect_sensor_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "configurator/radio_dialog_texts.h"
#include "configurator/radio_frames.h"

namespace kv::configurator {

using namespace radio_dialog_parts;

namespace text = radio_dialog_text;

// The public constructor is always the RieltaBind kind under the object name ToConectRieltIzv.
TToConectRieltIzv::TToConectRieltIzv(const RadioDialogSetup& setup, QWidget* parent)
    : TToConectRieltIzv(RadioDialogKind::RieltaBind, setup, "ToConectRieltIzv", parent) {}

TToConectRieltIzv::TToConectRieltIzv(RadioDialogKind kind, const RadioDialogSetup& setup,
                                     const char* name, QWidget* parent)
    : RadioDialog(kind, setup, name, text::BindCaption, parent) {
    Label1 = NewLabel(this, "Label1", text::BindLabel1);
    Label2 = NewLabel(this, "Label2", text::BindLabel2);
    Label3 = NewLabel(this, "Label3", text::BindLabel3);
    Label4 = NewLabel(this, "Label4", text::BindLabel4);
    Label5 = NewLabel(this, "Label5", text::BindLabel5);
    Label6 = NewLabel(this, "Label6", text::BindLabel6);
    Label7 = NewLabel(this, "Label7", text::BindLabel7);
    Label8 = NewLabel(this, "Label8", text::BindLabel8);
    Label9 = NewLabel(this, "Label9", text::BindLabel9);
    // The tags RadioBindSensors and RadioBindKeyFobs are stored on the buttons and read back by
    // the pressed handler as the byte given to Start.
    Connect_1 = NewButton(this, "Connect_1", text::Connect1, RadioBindSensors);
    Connect_2 = NewButton(this, "Connect_2", text::Connect2, RadioBindKeyFobs);
    Button1 = NewButton(this, "Button1", text::BindActuators);
    Button3 = NewButton(this, "Button3", text::BindAnalog);
    for (QPushButton* unused : {Button1, Button3}) {
        unused->setEnabled(false);
        unused->hide();
    }
    // Label7 and Button4 start hidden, and FormShow hides them again; Start shows them only once a
    // binding has begun.
    Label7->hide();
    Button4->hide();

    // The base constructor has already made ProgressBar1, Label10 and Button4, so they can be
    // placed here under the derived widgets.
    auto* layout = new QVBoxLayout(this);
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5, Label6}) layout->addWidget(label);
    auto* buttons = new QGridLayout;
    buttons->addWidget(Connect_1, 0, 0);
    buttons->addWidget(Label8, 0, 1);
    buttons->addWidget(Connect_2, 1, 0);
    buttons->addWidget(Label9, 1, 1);
    buttons->addWidget(Button1, 2, 0);
    buttons->addWidget(Button3, 3, 0);
    layout->addLayout(buttons);
    layout->addWidget(Label7);
    layout->addWidget(ProgressBar1);
    layout->addWidget(Label10);
    layout->addWidget(Button4);

    // Binding starts as the button goes down.
    for (QPushButton* connect : {Connect_1, Connect_2}) {
        QObject::connect(connect, &QPushButton::pressed, this, [this, connect] {
            // The tag goes through toInt and is then narrowed to one byte, so only values 0..255
            // reach Start unchanged.
            logic_.Start(static_cast<std::uint8_t>(connect->property("Tag").toInt()));
        });
    }
}

// Names this dialog does not map fall through to the base, which knows only Button4. For example,
// RadioDialogControl::Button1 resolves to nullptr, and SetVisible and SetEnabled then ignore it.
QWidget* TToConectRieltIzv::Control(RadioDialogControl control) {
    switch (control) {
        case RadioDialogControl::Label7:
            return Label7;
        case RadioDialogControl::Connect_1:
            return Connect_1;
        case RadioDialogControl::Connect_2:
            return Connect_2;
        default:
            return RadioDialog::Control(control);
    }
}

TToConectAstraIzv::TToConectAstraIzv(const RadioDialogSetup& setup, QWidget* parent)
    : TToConectRieltIzv(RadioDialogKind::AstraBind, setup, "ToConectAstraIzv", parent) {
    // WA_DeleteOnClose makes Qt destroy the dialog after it closes, so each opening of this
    // variant needs a new instance.
    setAttribute(Qt::WA_DeleteOnClose);
    Connect_1->setText(QString::fromUtf8(text::AstraConnect1));
    Connect_2->hide();
    Label9->hide();
    Label2->setText(QString::fromUtf8(text::AstraBindLabel2));
    Label6->setText(QString::fromUtf8(text::AstraBindLabel6));
}

}  // namespace kv::configurator
