// The configuration window's editors: each control hands its change to the editor function of
// its field when it is left (focus-out), chosen (`activated`) or toggled, and shows what was
// stored. The buttons and the menu reach the session and the files.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <utility>

#include "configurator/config_codecs.h"
#include "configurator/config_window.h"

namespace kv::configurator {

namespace {

namespace f = f_layout;

// Shown in Label16 by PeriodKeyPress when a digit would take the Ethernet test period past 16.
constexpr const char* OutOfRange = "Выход за границу диапазона.(>16)";

}  // namespace

// The map holds one exit handler per control, so calling this again for the same control replaces
// the earlier handler.
void TFormConfig::OnExit(QWidget* control, std::function<void()> handler) {
    control->installEventFilter(this);
    exitHandlers_[control] = std::move(handler);
}

// The handler returns true to drop the key before the control sees it. As with OnExit, a later
// call replaces the earlier handler for that control.
void TFormConfig::OnKey(QWidget* control, std::function<bool(QKeyEvent*)> dropKey) {
    control->installEventFilter(this);
    keyHandlers_[control] = std::move(dropKey);
}

// Focus-out and key-press are handled independently, so a control may have both: the period edits
// use both. Every other event, and every key the handler lets through, goes on to
// QWidget::eventFilter.
bool TFormConfig::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        // A pop-up (a combo's list, a menu) or another window taking the keyboard is no exit.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        const auto handler = exitHandlers_.find(watched);
        if (handler != exitHandlers_.end() && reason != Qt::PopupFocusReason &&
            reason != Qt::ActiveWindowFocusReason) {
            handler->second();
        }
    } else if (event->type() == QEvent::KeyPress) {
        const auto handler = keyHandlers_.find(watched);
        if (handler != keyHandlers_.end() && handler->second(static_cast<QKeyEvent*>(event))) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Each button runs its handler and then RunWhenIdle, so a waiter queued in WhenIdle can run once
// the click has ended a transfer.
void TFormConfig::ConnectEditors() {
    const auto onClick = [this](QPushButton* button, std::function<void()> handler) {
        connect(button, &QPushButton::clicked, this, [this, handler] {
            handler();
            RunWhenIdle();
        });
    };
    onClick(ButtonRead, [this] { session_.ButtonReadClick(); });
    onClick(ButtonWrite, [this] { session_.ButtonWriteClick(); });
    onClick(ButtonKey, [this] { session_.ButtonKeyClick(); });
    onClick(ButtonStopKey, [this] { session_.ButtonStopKeyClick(); });
    onClick(ButtonWriteKey, [this] { ButtonWriteKeyClick(); });
    onClick(Button2, [this] { Button2Click(); });
    onClick(Button1, [this] { PanelVzNarSvExit->setVisible(false); });
    connect(N2, &QAction::triggered, this, [this] { N2Click(); });
    connect(N3, &QAction::triggered, this, [this] { N3Click(); });

    for (int z = 0; z < ZoneCount; ++z) {
        // `activated` comes only from the user's choice, not from setting the index while an image
        // is shown, so showing never writes back into the image. The progress bar is cleared even
        // when the index is -1.
        connect(ComboBoxTypeShl[z], &QComboBox::activated, this, [this, z](int index) {
            ProgressBar1->setValue(0);
            if (index < 0) return;
            SetZoneType(image_, Type(), z, static_cast<std::uint8_t>(index));
            if (!Gsm()) ChSTrevVkl(z);
        });
        OnExit(EditTimeIn[z], [this, z] { TimeEditExit(EditTimeIn[z], TimeField::EntryDelay, z); });
        OnExit(EditTimeOut[z],
               [this, z] { TimeEditExit(EditTimeOut[z], TimeField::ExitDelay, z); });
        // These mask boxes store their bit on focus-out, not on `toggled`.
        const auto mask = [this, z](QCheckBox* box, ZoneMask which) {
            OnExit(box, [this, box, which, z] {
                ProgressBar1->setValue(0);
                SetZoneMaskBit(image_, Type(), which, z, box->isChecked());
            });
        };
        mask(CheckRele1[z], ZoneMask::Output1);
        mask(CheckRele2[z], ZoneMask::Output2);
        mask(CheckSound[z], ZoneMask::Sounder);
        mask(CheckBoxSir[z], ZoneMask::Siren);
    }
    // For zone 0's four boxes only, a toggle also clears the progress bar at once, before focus
    // leaves the box.
    for (QCheckBox* box : {CheckRele1[0], CheckRele2[0], CheckSound[0], CheckBoxSir[0]}) {
        connect(box, &QCheckBox::toggled, this, [this] { ProgressBar1->setValue(0); });
    }
    // These times belong to no zone, so zone 0 is passed.
    OnExit(EditTimeRele1, [this] { TimeEditExit(EditTimeRele1, TimeField::Output1Time, 0); });
    OnExit(EditTimeRele2, [this] { TimeEditExit(EditTimeRele2, TimeField::Output2Time, 0); });
    OnExit(EditTimeSound, [this] { TimeEditExit(EditTimeSound, TimeField::SounderTime, 0); });
    OnExit(EditTimeSir, [this] { TimeEditExit(EditTimeSir, TimeField::SirenTime, 0); });
    OnExit(EditTimeAuto, [this] { TimeEditExit(EditTimeAuto, TimeField::AutoRearmDelay, 0); });
    // "Всегда" stores the on-time at once, as leaving its edit would: ticked, 255; cleared, what
    // the edit showed before it was ticked (nothing known: empty, which is 0), so that the box
    // never says "always" over a byte that is not, nor the other way round.
    const auto always = [this](QCheckBox* box, QLineEdit* edit, TimeField field, int which) {
        // This also fires when TimeEditExit sets the box from code. It ends there: after storing
        // 255 the box is already checked, so no new signal follows. Example: the edit shows 30 and
        // the box is ticked, so `before` becomes "30" and 255 is stored. Clearing the box puts
        // back "30" and stores 30.
        connect(box, &QCheckBox::toggled, this, [this, edit, field, which](bool checked) {
            ProgressBar1->setValue(0);
            // Each box owns one slot of alwaysBefore_, selected by `which` (0 to 2).
            QString& before = alwaysBefore_[static_cast<std::size_t>(which)];
            const bool showsAlways = ByteFromText(edit->text().toStdString()) == f::AlwaysOn;
            if (checked) {
                if (!showsAlways) before = edit->text();
                edit->setText(QStringLiteral("255"));
            } else if (showsAlways) {
                // std::exchange also empties the slot, so a later clear cannot bring back an old
                // value.
                edit->setText(std::exchange(before, QString()));
            }
            TimeEditExit(edit, field, 0);
        });
    };
    always(CheckBox1, EditTimeRele1, TimeField::Output1Time, 0);
    always(CheckBox2, EditTimeRele2, TimeField::Output2Time, 1);
    always(CheckBox3, EditTimeSound, TimeField::SounderTime, 2);

    connect(ComboBoxTypeRele1, &QComboBox::activated, this,
            [this](int index) { OutputTypeChange(0, index); });
    connect(ComboBoxTypeRele2, &QComboBox::activated, this,
            [this](int index) { OutputTypeChange(1, index); });
    OnExit(CheckGrafikOxr, [this] {
        ProgressBar1->setValue(0);
        SetScheduleArming(image_, Type(), CheckGrafikOxr->isChecked());
    });

    for (const bool ethernet : {true, false}) {
        QLineEdit* edit = ethernet ? PeriodEthern : PeriodGSM;
        OnExit(edit, [this, edit, ethernet] { PeriodExit(edit, ethernet); });
        OnKey(edit, [this, edit, ethernet](QKeyEvent* key) {
            return PeriodKeyPress(edit, ethernet, key);
        });
    }

    // The display and option bytes hold other settings on the 0xFB model.
    int bit = 0;
    // The bit number follows this list's order: Vsegda is 0, CheckBRHSen is 3, CheckAdrRielt holds
    // 4 to 6 and CheckAstraEn is 7. Each lambda captures its own copy of `bit`.
    for (QCheckBox* box : {Vsegda, PoKnopkam, PoSobit, CheckBRHSen, CheckAdrRielt[0],
                           CheckAdrRielt[1], CheckAdrRielt[2], CheckAstraEn}) {
        OnExit(box, [this, box, bit] {
            ProgressBar1->setValue(0);
            if (!Gsm()) SetDisplayBit(image_, bit, box->isChecked());
        });
        ++bit;
    }
    // Bits 3 and 5 are not in this list. Bit 6 is also written by CheckMaster2P's toggle below.
    for (const auto& [box, optionBit] :
         {std::pair{AnalTamper, 0}, std::pair{CheckVzNarSv, 1}, std::pair{CheckNapadenAvt, 2},
          std::pair{CheckRemoteLight, 4}, std::pair{CheckBoxSurGardEn, 6},
          std::pair{CheckBoxSob_Avar, 7}}) {
        OnExit(box, [this, box, optionBit] {
            ProgressBar1->setValue(0);
            if (!Gsm()) SetOptionBit(image_, optionBit, box->isChecked());
        });
    }
    // The panel follows the box at once, but the box's bit is stored only when focus leaves it.
    connect(CheckVzNarSv, &QCheckBox::toggled, this,
            [this](bool checked) { PanelVzNarSvExit->setVisible(checked); });
    // KeyDS1990 and BrelokCheck exclude each other. Ticking one clears the other, and the cleared
    // box's own handler then writes false into the image. Labels 41 and 42 are shown on every
    // toggle of BrelokCheck, whether it is ticked or cleared.
    connect(KeyDS1990, &QCheckBox::toggled, this, [this](bool checked) {
        ProgressBar1->setValue(0);
        if (Gsm()) return;
        SetDs1990Keys(image_, checked);
        if (checked) BrelokCheck->setChecked(false);
    });
    connect(BrelokCheck, &QCheckBox::toggled, this, [this](bool checked) {
        ProgressBar1->setValue(0);
        if (Gsm()) return;
        SetKeyFob(image_, checked);
        if (checked) KeyDS1990->setChecked(false);
        Label41->setVisible(true);
        Label42->setVisible(true);
    });
    connect(CheckMaster2P, &QCheckBox::toggled, this, [this](bool checked) {
        ProgressBar1->setValue(0);
        if (Gsm()) return;
        SetOptionBit(image_, 6, checked);
        if (checked) CheckSlave2P->setChecked(false);
    });

    // The validator accepts 0 to 16 hex digits, so EditKeyEnter's length check is the only test
    // that the key is complete. EditKey owns the validator.
    EditKey->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9a-fA-F]{0,16}")), EditKey));
    connect(EditKey, &QLineEdit::returnPressed, this, [this] { EditKeyEnter(); });
}

// Only zone types 1 and 4 refresh the shown times and masks; any other value leaves them as they
// are.
void TFormConfig::ChSTrevVkl(int zone) {
    const std::uint8_t value = image_[f::ZoneType(zone)];
    if (value != 1 && value != 4) return;
    ShowTimes();
    ShowMasks();
}

// If this model has no byte for the field, nothing is stored and the edit keeps its text.
// Otherwise the edit always ends up showing the byte the image holds. Typing "abc", for example,
// brings the message and then the byte as it was before.
void TFormConfig::TimeEditExit(QLineEdit* edit, TimeField field, int zone) {
    ProgressBar1->setValue(0);
    const std::optional<std::size_t> offset = TimeOffset(Type(), field, zone);
    if (!offset) return;
    const std::optional<std::uint8_t> stored =
        StoreTime(image_, Type(), field, zone, edit->text().toStdString());
    if (!stored) {
        ShowMessage("Ошибка", "\"" + edit->text().toStdString() + "\" - не целое число");
    }
    const std::uint8_t value = image_[*offset];
    edit->setText(QString::number(value));
    // Only the three on-times have an "Всегда" box. Setting it here may run that box's `toggled`
    // handler above.
    QCheckBox* always = field == TimeField::Output1Time   ? CheckBox1
                        : field == TimeField::Output2Time ? CheckBox2
                        : field == TimeField::SounderTime ? CheckBox3
                                                          : nullptr;
    if (always != nullptr) always->setChecked(value == f::AlwaysOn);
}

void TFormConfig::OutputTypeChange(int output, int index) {
    ProgressBar1->setValue(0);
    if (index < 0) return;
    const auto value = static_cast<std::uint8_t>(index);
    SetOutputType(image_, Type(), output, value);
    // The 0xFC model's second output keeps its time controls as they are.
    if (output == 1 && Type() == DeviceTypeF2AT) return;
    // The output's controls are redrawn for the new type.
    ShowOutputUnit(output, value);
}

// Returns true to drop the key. Backspace and non-printable keys pass. An empty edit accepts any
// first digit, and in that case Label16 is not hidden. Example on the Ethernet edit showing "1"
// with the cursor at the end: "7" would give 17, so the message is shown and the key dropped,
// while "5" gives 15 and passes.
bool TFormConfig::PeriodKeyPress(QLineEdit* edit, bool ethernet, QKeyEvent* key) {
    const QString typed = key->text();
    if (typed.isEmpty() || key->key() == Qt::Key_Backspace) return false;
    if (!typed.at(0).isPrint()) return false;  // Enter, Tab and the like are no characters
    // Digits of other scripts also count for isDigit; the check against '9' drops them.
    if (typed.size() != 1 || !typed.at(0).isDigit() || typed.at(0).unicode() > '9') return true;
    if (edit->text().isEmpty()) return false;
    // The text this digit would leave.
    QString after = edit->text();
    const int from = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    // The typed digit replaces the selection, which has length 0 when nothing is selected.
    after.replace(from, static_cast<int>(edit->selectedText().size()), typed);
    // On the GSM edit a third digit is dropped without any message.
    if (after.size() < 3 && (!ethernet || after.toInt() < 17)) {
        Label16->setVisible(false);
        return false;
    }
    if (ethernet) {
        Label16->setText(QString::fromUtf8(OutOfRange));
        Label16->setVisible(true);
    }
    return true;
}

void TFormConfig::PeriodExit(QLineEdit* edit, bool ethernet) {
    ProgressBar1->setValue(0);
    // On this model nothing is stored and the text stays as typed.
    if (Gsm()) return;
    const std::optional<std::uint8_t> stored = StorePeriod(
        image_, ethernet ? TestPeriod::Ethernet : TestPeriod::Gsm, edit->text().toStdString());
    if (!stored) {
        ShowMessage("Ошибка", "\"" + edit->text().toStdString() + "\" - не целое число");
    }
    // The edit shows the stored byte, which is the old value if parsing failed.
    edit->setText(QString::number(image_[ethernet ? f::EthernetPeriod : f::GsmPeriod]));
}

// Enter after the sixteen digits of a key typed by hand: it becomes the key to store.
void TFormConfig::EditKeyEnter() {
    const QString text = EditKey->text();
    // Fewer than sixteen digits does nothing; the user must keep typing.
    if (text.size() != 16) return;
    // Each pair of hex digits becomes one byte, so "0A1B..." gives 0x0A, then 0x1B, and so on. The
    // validator has already ensured only hex digits are present.
    for (int i = 0; i < 8; ++i) {
        session_.ConfigKeyBytes[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(text.mid(2 * i, 2).toUInt(nullptr, 16));
    }
    // Moves the keys page to its write state, the same state a key read from the panel's reader
    // leads to.
    ButtonKey->setEnabled(true);
    PanelSetKey->setVisible(false);
    ButtonStopKey->setVisible(false);
    ButtonWriteKey->setVisible(true);
}

}  // namespace kv::configurator
