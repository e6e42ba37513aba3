// The image shown in the window for the panel's model (UpDate_1). Showing is not quite passive:
// zone and output types out of range become 0 in the image, and a box set from the image runs
// the handler a click would.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>

#include "configurator/config_codecs.h"
#include "configurator/config_window.h"
#include "service/cp1251.h"

namespace kv::configurator {

namespace {

namespace f = f_layout;
namespace gsm = gsm_layout;

// Bits count from the least significant: Bit(0x05, 2) is true, because 0x05 shifted right by 2 is
// 1. Here >> binds tighter than &.
bool Bit(std::uint8_t byte, int bit) {
    return (byte >> bit & 1) != 0;
}

void SetCell(QTableWidget* grid, int row, int column, const QString& text) {
    grid->item(row, column)->setText(text);
}

// The byte is shown as unsigned decimal, so 0xFF appears as "255".
void ShowNumber(QLineEdit* edit, std::uint8_t value) {
    edit->setText(QString::number(value));
}

}  // namespace

// The window is laid out before it is filled, because the layout clears and refills the zone and
// output combos, and the indices set afterwards must land in the new lists. A type not listed
// returns after showing, with the controls left as they were.
void TFormConfig::UpDate_1() {
    show();
    PageControl1->setVisible(true);
    switch (Type()) {
        case DeviceTypeGsm:
            LayOutForTypeFB();
            ShowGsm();
            return;
        case DeviceTypeF:
            // DeviceTypeF takes only the shared family layout, without the height change and
            // read-button step of LayOutForTypeFA.
            LayOutFamilyF();
            ShowF();
            // The boxes just set from the image name the radio extension in use.
            session_.TakeRadioModesFromBoxes();
            return;
        case DeviceTypeF2AT:
            LayOutForTypeFC();
            ShowF();
            session_.TakeRadioModesFromBoxes();
            return;
        default:
            return;
    }
}

void TFormConfig::ShowF() {
    // The clamps are applied to image_ before any control reads it, so the combos and boxes below
    // show the clamped values.
    ApplyViewClamps(image_, Type());
    for (int r = 0; r < CodeRecordCount; ++r) {
        const CodeRowView row = ShowCodeRow(image_, r);
        SetCell(StringGridCode, r + 1, 1, QString::fromStdString(row.code));
        // Code row 0 writes no duress cell, so that cell keeps the "Код Уст" heading that
        // LabelGrids puts there.
        if (r != 0) SetCell(StringGridCode, r + 1, 2, QString::fromStdString(row.duress));
        for (int j = 0; j < 8; ++j) {
            // Bit j of the rights byte marks column 3 + j; for example, rights 0x81 puts " +" in
            // columns 3 and 10.
            SetCell(StringGridCode, r + 1, 3 + j,
                    Bit(row.rights, j) ? QStringLiteral(" +") : QString());
        }
    }
    for (int k = 0; k < KeyCount; ++k) ShowKeyRow(k);
    for (int z = 0; z < ZoneCount; ++z) {
        ComboBoxTypeShl[z]->setCurrentIndex(image_[f::ZoneType(z)]);
    }
    ShowTimes();
    ShowMasks();
    alwaysBefore_.fill(QString());
    ShowNumber(EditTimeRele1, image_[f::Output1Time]);
    ShowNumber(EditTimeRele2, image_[f::Output2Time]);
    ShowNumber(EditTimeSound, image_[f::SounderTime]);
    // A time equal to f::AlwaysOn checks the box, and the edit still shows the raw number.
    CheckBox1->setChecked(image_[f::Output1Time] == f::AlwaysOn);
    CheckBox2->setChecked(image_[f::Output2Time] == f::AlwaysOn);
    CheckBox3->setChecked(image_[f::SounderTime] == f::AlwaysOn);

    // Only the low nibble of this byte is output 1's type. ScheduleArmingBit of the same byte
    // drives the schedule box, while output 2's type byte is used whole.
    const std::uint8_t output1 = image_[f::Output1Type] & 0x0F;
    ShowOutputUnit(0, output1);
    CheckGrafikOxr->setChecked(Bit(image_[f::Output1Type], f::ScheduleArmingBit));
    ComboBoxTypeRele1->setCurrentIndex(output1);
    ShowOutputUnit(1, image_[f::Output2Type]);
    ComboBoxTypeRele2->setCurrentIndex(image_[f::Output2Type]);

    ShowNumber(PeriodEthern, image_[f::EthernetPeriod]);
    ShowNumber(PeriodGSM, image_[f::GsmPeriod]);

    int bit = 0;
    // Display bits 0..7 go to the boxes in list order, from bit 0 for Vsegda to bit 7 for
    // CheckAstraEn.
    for (QCheckBox* box : {Vsegda, PoKnopkam, PoSobit, CheckBRHSen, CheckAdrRielt[0],
                           CheckAdrRielt[1], CheckAdrRielt[2], CheckAstraEn}) {
        box->setChecked(Bit(image_[f::Display], bit++));
    }
    const bool astra = Bit(image_[f::Display], f::AstraBit);
    N6->setVisible(astra);
    // MenuItem1 is only ever made visible here, never hidden again.
    if (!astra) MenuItem1->setVisible(true);
    // Each box reads the byte as the handlers of the boxes before it have left it.
    bit = 0;
    // Options bits 0..7 map to these boxes in the same list order.
    for (QCheckBox* box : {AnalTamper, CheckVzNarSv, CheckNapadenAvt, KeyDS1990, CheckRemoteLight,
                           BrelokCheck, CheckBoxSurGardEn, CheckBoxSob_Avar}) {
        box->setChecked(Bit(image_[f::Options], bit++));
    }
    Label41->setVisible(false);
    Label42->setVisible(false);
}

void TFormConfig::ShowGsm() {
    // No clamps run for this model. The output type bytes go straight to the combos as indices,
    // and zone types use only their low nibble.
    ComboBoxTypeRele1->setCurrentIndex(image_[gsm::Output1Type]);
    ComboBoxTypeRele2->setCurrentIndex(image_[gsm::Output2Type]);
    for (int z = 0; z < ZoneCount; ++z) {
        ComboBoxTypeShl[z]->setCurrentIndex(image_[gsm::ZoneType(z)] & 0x0F);
    }
    ShowTimes();
    ShowMasks();
    for (int k = 0; k < KeyCount; ++k) ShowKeyRow(k);
}

// The on-time of an output: type 1 (a lamp) has none; 3 and 4 count sixteenths of a second.
// The 0xFB model has no on-times; the 0xFC model's second output keeps what it shows unless it
// becomes a lamp.
void TFormConfig::ShowOutputUnit(int output, std::uint8_t type) {
    // The output's type picks the unit: unit.label is the label text, given as UTF-8, and
    // unit.shown decides whether the on-time edit and always-on box are visible.
    if (Gsm()) return;
    const OnTimeUnit unit = OnTimeUnitOf(type);
    // For the 0xFC model's second output, a type with an on-time returns before the label or
    // visibility changes.
    if (output == 1 && Type() == DeviceTypeF2AT && unit.shown) return;
    QLabel* label = output == 0 ? LabelRele1 : LabelRele2;
    label->setText(QString::fromUtf8(unit.label.data(), static_cast<int>(unit.label.size())));
    (output == 0 ? EditTimeRele1 : EditTimeRele2)->setVisible(unit.shown);
    (output == 0 ? CheckBox1 : CheckBox2)->setVisible(unit.shown);
}

void TFormConfig::ShowTimes() {
    // This model has a single entry and exit delay, shown in the first zone's edits; the family-F
    // models have one pair per zone, and their sounder time is shown in ShowF.
    if (Gsm()) {
        ShowNumber(EditTimeSir, image_[gsm::SirenTime]);
        ShowNumber(EditTimeIn[0], image_[gsm::EntryDelay]);
        ShowNumber(EditTimeOut[0], image_[gsm::ExitDelay]);
        ShowNumber(EditTimeAuto, image_[gsm::AutoRearmDelay]);
        ShowNumber(EditTimeSound, image_[gsm::SounderTime]);
        return;
    }
    for (int z = 0; z < ZoneCount; ++z) {
        ShowNumber(EditTimeIn[z], image_[f::EntryDelay(z)]);
        ShowNumber(EditTimeOut[z], image_[f::ExitDelay(z)]);
    }
}

void TFormConfig::ShowMasks() {
    for (int z = 0; z < ZoneCount; ++z) {
        if (Gsm()) {
            // This model packs two masks per byte: the low nibble is the siren or output 1, the
            // high nibble the sounder or output 2. For example, OutputMasks 0x21 checks output 1
            // for zone 1 and output 2 for zone 2.
            CheckBoxSir[z]->setChecked(Bit(image_[gsm::SirenSounderMask], z));
            CheckSound[z]->setChecked(Bit(image_[gsm::SirenSounderMask], z + 4));
            CheckRele1[z]->setChecked(Bit(image_[gsm::OutputMasks], z));
            CheckRele2[z]->setChecked(Bit(image_[gsm::OutputMasks], z + 4));
        } else {
            // The family-F models keep one byte per mask and read only its low four bits.
            CheckRele1[z]->setChecked(Bit(image_[f::Output1Mask], z));
            CheckRele2[z]->setChecked(Bit(image_[f::Output2Mask], z));
            CheckSound[z]->setChecked(Bit(image_[f::SounderMask], z));
        }
    }
}

void TFormConfig::ShowKeyRow(int k) {
    // Grid rows start at 1 because row 0 holds the headings. The key text goes in column 1 and the
    // rights in columns 2..9.
    const int row = k + 1;
    SetCell(StringGridKey, row, 1, QString::fromStdString(ShowKeyText(image_, Type(), k)));
    // The 0xFC window never shows key rights: its columns stay as they are.
    if (const std::optional<std::uint8_t> rights = ShowKeyRights(image_, Type(), k)) {
        for (int j = 0; j < 8; ++j) {
            SetCell(StringGridKey, row, 2 + j, Bit(*rights, j) ? QStringLiteral(" +") : QString());
        }
    }
    if (Gsm()) {
        const std::vector<std::uint8_t> name = ShowKeyName(image_, k);
        // Only this model has key names; the name bytes are decoded from CP1251 into column 10.
        SetCell(StringGridKey, row, 10,
                QString::fromStdString(service::FromCp1251(name.data(), name.size())));
    }
}

}  // namespace kv::configurator
