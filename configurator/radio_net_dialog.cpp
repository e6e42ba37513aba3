/*
 * Builds the two radio network dialogs on RadioDialog. One has network number, litera, session
 * period, missed sessions, a derived control period and a protocol flag; the other has litera and
 * a control period whose keys a validator screens. Each program-driven showing fills the controls
 * from the sensor list in setup_.radio.tables. The panel's values go into the edits unclamped,
 * while each spinner keeps its own clamped position. Button1 starts logic_, and WriteNetParams
 * collects the edits' texts through NetInput for setup_.radio.RadioWriteNetParams.
 */
#include "configurator/radio_net_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QValidator>

#include "configurator/radio_dialog_texts.h"
#include "configurator/radio_updown.h"

namespace kv::configurator {

using namespace radio_dialog_parts;

namespace {

namespace text = radio_dialog_text;

// Bounds of the Rielta network-number spinner. A number read from the panel outside them is still
// shown; only stepping is confined.
constexpr int NetworkMin = 1;
constexpr int NetworkMax = 126;
constexpr int RieltaLiteraMax = 4;
// Missed sessions can be changed only through this spinner, since Edit3 is read-only, so this
// range is all a user can set.
constexpr int MissedMin = 1;
constexpr int MissedMax = 15;
constexpr int AstraLiteraMax = 3;
// Astra control-period spinner bounds, used for stepping only; typed values are judged by the
// validator.
constexpr int PeriodMin = 18;
constexpr int PeriodMax = 240;

QLineEdit* NewEdit(QWidget* parent, const char* name) {
    return Named(new QLineEdit(parent), name);
}

// The spinner is placed in the buddy's parent, so the edit must already belong to the dialog when
// this runs.
RadioUpDown* NewUpDown(QLineEdit* buddy, int minimum, int maximum, const char* name) {
    return Named(new RadioUpDown(buddy, minimum, maximum, buddy->parentWidget()), name);
}

// A value the panel holds goes into the edit as it is; only the spinner keeps to its range.
void ShowValue(QLineEdit* edit, RadioUpDown* spinner, int value) {
    // Order matters: SetPosition writes the clamped number into the edit, and setText then puts
    // the raw one back. For a network number of 200 the spinner holds 126 while Edit1 shows 200;
    // swapped, the edit would show 126.
    spinner->SetPosition(value);
    edit->setText(QString::number(value));
}

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

// The control-period edit's key rule, judged on the whole text a key or a paste would leave.
class PeriodValidator final : public QValidator {
public:
    // accepted_ follows every text change of the edit, so validate always compares a proposed text
    // with the one before the key or paste. The validator is a child of the edit and is destroyed
    // with it.
    PeriodValidator(QLineEdit* edit, QLabel* status)
        : QValidator(edit), status_(status), accepted_(edit->text()) {
        connect(edit, &QLineEdit::textChanged, this,
                [this](const QString& text) { accepted_ = text; });
    }

    // AstraPeriodKeyPress alone decides; this maps its verdicts to Qt states and to the status
    // label. Taken accepts and leaves the status alone, TakenClear also clears it, OutOfRange
    // rejects and shows the range message, and Refused rejects silently.
    State validate(QString& input, int&) const override {
        switch (AstraPeriodKeyPress(accepted_.toStdString(), input.toStdString())) {
            case PeriodKey::Taken:
                return Acceptable;
            case PeriodKey::TakenClear:
                status_->clear();
                return Acceptable;
            case PeriodKey::OutOfRange:
                status_->setText(QString::fromUtf8(text::AstraPeriodOutOfRange));
                return Invalid;
            case PeriodKey::Refused:
                break;
        }
        return Invalid;
    }

private:
    QLabel* status_;
    QString accepted_;
};

}  // namespace

// Button4, ProgressBar1 and Label10 come from RadioDialog; Button4 starts disabled here.
TFormLitera_Qnet::TFormLitera_Qnet(const RadioDialogSetup& setup, QWidget* parent)
    : RadioDialog(RadioDialogKind::RieltaNet, setup, "FormLitera_Qnet", text::RieltaNetCaption,
                  parent) {
    Edit1 = NewEdit(this, "Edit1");
    UpDown1 = NewUpDown(Edit1, NetworkMin, NetworkMax, "UpDown1");
    Edit2 = NewEdit(this, "Edit2");
    UpDown2 = NewUpDown(Edit2, 1, RieltaLiteraMax, "UpDown2");
    ComboBox2 = Named(new QComboBox(this), "ComboBox2");
    for (const char* item : text::SessionPeriodItems) ComboBox2->addItem(QString::fromUtf8(item));
    Edit3 = NewEdit(this, "Edit3");
    Edit3->setReadOnly(true);
    UpDown3 = NewUpDown(Edit3, MissedMin, MissedMax, "UpDown3");
    StaticText1 = NewLabel(this, "StaticText1", "");
    RieltaProtokolizvech =
        Named(new QCheckBox(QString::fromUtf8(text::NewProtocol), this), "RieltaProtokolizvech");
    Label2 = NewLabel(this, "Label2", "");
    Button1 = NewButton(this, "Button1", text::Set);
    Button4->setEnabled(false);

    auto* layout = new QGridLayout(this);
    int row = 0;
    layout->addWidget(Edit1, row, 0);
    layout->addWidget(UpDown1, row++, 1);
    layout->addWidget(Edit2, row, 0);
    layout->addWidget(UpDown2, row++, 1);
    layout->addWidget(new QLabel(QString::fromUtf8(text::SessionPeriod), this), row, 0);
    layout->addWidget(ComboBox2, row++, 1);
    layout->addWidget(new QLabel(QString::fromUtf8(text::MissedSessions1), this), row++, 0);
    layout->addWidget(new QLabel(QString::fromUtf8(text::MissedSessions2), this), row, 0);
    layout->addWidget(Edit3, row, 1);
    layout->addWidget(UpDown3, row++, 2);
    layout->addWidget(new QLabel(QString::fromUtf8(text::ControlPeriod), this), row, 0);
    layout->addWidget(StaticText1, row++, 1);
    layout->addWidget(RieltaProtokolizvech, row++, 0, 1, 3);
    layout->addWidget(Label2, row++, 0, 1, 3);
    layout->addWidget(ProgressBar1, row++, 0, 1, 3);
    layout->addWidget(Label10, row++, 0);
    layout->addWidget(Button1, row, 0);
    layout->addWidget(Button4, row, 1);

    // A step of UpDown3 rewrites Edit3's text, whose textChanged also lands in Edit3Exit, so each
    // step and each period choice recompute the control period. The combo is filled before this
    // connection, so its first index triggers nothing.
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, [this] { Edit3Exit(); });
    connect(Edit3, &QLineEdit::textChanged, this, [this] { Edit3Exit(); });
    // The frame goes as the button goes down.
    connect(Button1, &QPushButton::pressed, this, [this] { logic_.Start(); });
}

// Only a showing the program asks for reloads the controls; a spontaneous one, such as the window
// system restoring the dialog, keeps what the user has typed.
void TFormLitera_Qnet::showEvent(QShowEvent* event) {
    RadioDialog::showEvent(event);
    if (!event->spontaneous()) ShowNetParams(setup_.radio.tables.RadioSensorList);
}

QWidget* TFormLitera_Qnet::Control(RadioDialogControl control) {
    return control == RadioDialogControl::Button1 ? Button1 : RadioDialog::Control(control);
}

void TFormLitera_Qnet::ShowNetParams(const RadioSensorBytes& list) {
    const RieltaNetFields fields = RieltaNetFieldsFrom(list);
    ShowValue(Edit1, UpDown1, fields.network);
    ShowValue(Edit2, UpDown2, fields.litera);
    RieltaProtokolizvech->setChecked(fields.newProtocol);
    ComboBox2->setCurrentIndex(fields.sessionIndex);
    ShowValue(Edit3, UpDown3, fields.missed);
    // Called directly because an unchanged combo index or edit text emits no signal, and the label
    // would otherwise keep a stale period. It uses UpDown3's clamped position: missed sessions
    // read as 20 show as 20 but count as 15.
    Edit3Exit();
}

void TFormLitera_Qnet::SetNetStatus(const std::string& text) {
    Label2->setText(QString::fromStdString(text));
}

void TFormLitera_Qnet::Edit3Exit() {
    StaticText1->setText(QString::fromStdString(
        RieltaControlPeriod(ComboBox2->currentIndex(), UpDown3->Position())));
}

// These are the edits' texts as shown, not the spinners' positions, so a raw value left in an edit
// is what goes to RadioWriteNetParams.
RadioNetInput TFormLitera_Qnet::NetInput() const {
    RadioNetInput input;
    input.edit1 = Text(Edit1);
    input.edit2 = Text(Edit2);
    input.edit3 = Text(Edit3);
    input.comboIndex = ComboBox2->currentIndex();
    input.newProtocol = RieltaProtokolizvech->isChecked();
    return input;
}

void TFormLitera_Qnet::WriteNetParams() {
    setup_.radio.RadioWriteNetParams(NetInput());
}

TFormLitera_QnetAstra::TFormLitera_QnetAstra(const RadioDialogSetup& setup, QWidget* parent)
    : RadioDialog(RadioDialogKind::AstraNet, setup, "FormLitera_QnetAstra", text::AstraNetCaption,
                  parent) {
    Edit2 = NewEdit(this, "Edit2");
    UpDown2 = NewUpDown(Edit2, 1, AstraLiteraMax, "UpDown2");
    Edit1 = NewEdit(this, "Edit1");
    UpDown1 = NewUpDown(Edit1, PeriodMin, PeriodMax, "UpDown1");
    Label1 = NewLabel(this, "Label1", "");
    Button1 = NewButton(this, "Button1", text::Set);
    Button4->setEnabled(false);
    // The validator starts from Edit1's text at this moment, which is still empty.
    Edit1->setValidator(new PeriodValidator(Edit1, Label1));
    Edit1->installEventFilter(this);

    auto* layout = new QGridLayout(this);
    int row = 0;
    layout->addWidget(Edit2, row, 0);
    layout->addWidget(UpDown2, row++, 1);
    layout->addWidget(new QLabel(QString::fromUtf8(text::AstraControlPeriod), this), row++, 0);
    layout->addWidget(Edit1, row, 0);
    layout->addWidget(UpDown1, row++, 1);
    layout->addWidget(Label1, row++, 0, 1, 2);
    layout->addWidget(ProgressBar1, row++, 0, 1, 2);
    layout->addWidget(Label10, row++, 0);
    layout->addWidget(Button1, row, 0);
    layout->addWidget(Button4, row, 1);

    connect(Button1, &QPushButton::pressed, this, [this] { logic_.Start(); });
}

void TFormLitera_QnetAstra::showEvent(QShowEvent* event) {
    RadioDialog::showEvent(event);
    if (!event->spontaneous()) ShowNetTexts(AstraNetTextsFrom(setup_.radio.tables.RadioSensorList));
}

// After Edit1Exit the event still goes on to the base, so the edit loses focus as usual.
bool TFormLitera_QnetAstra::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit1 && event->type() == QEvent::FocusOut) Edit1Exit();
    return RadioDialog::eventFilter(watched, event);
}

QWidget* TFormLitera_QnetAstra::Control(RadioDialogControl control) {
    return control == RadioDialogControl::Button1 ? Button1 : RadioDialog::Control(control);
}

void TFormLitera_QnetAstra::ShowNetTexts(const AstraNetTexts& texts) {
    // Shown as read: the key rule judges only what a person types.
    bool ok = false;
    // A text that is not an integer leaves that spinner where it was; each toInt resets ok.
    const int litera = QString::fromStdString(texts.litera).toInt(&ok);
    if (ok) UpDown2->SetPosition(litera);
    const int period = QString::fromStdString(texts.period).toInt(&ok);
    if (ok) UpDown1->SetPosition(period);
    // Set after the spinners, so their clamped writes are replaced by the texts as read.
    Edit2->setText(QString::fromStdString(texts.litera));
    Edit1->setText(QString::fromStdString(texts.period));
}

void TFormLitera_QnetAstra::SetNetStatus(const std::string& text) {
    Label1->setText(QString::fromStdString(text));
}

void TFormLitera_QnetAstra::Edit1Exit() {
    // Edit1 always takes the text AstraPeriodExit returns. Label1 changes only when that text was
    // not a number; otherwise an earlier status stays.
    const PeriodExit exit = AstraPeriodExit(Text(Edit1));
    Edit1->setText(QString::fromStdString(exit.text));
    if (exit.notNumber) Label1->setText(QString::fromUtf8(text::NotNumber));
}

// Only the two edits are filled; comboIndex and newProtocol keep RadioNetInput's defaults.
RadioNetInput TFormLitera_QnetAstra::NetInput() const {
    RadioNetInput input;
    input.edit1 = Text(Edit1);
    input.edit2 = Text(Edit2);
    return input;
}

void TFormLitera_QnetAstra::WriteNetParams() {
    setup_.radio.RadioWriteNetParams(NetInput());
}

}  // namespace kv::configurator
