// The grids' headings and the layout of each panel model: which controls it offers, the items
// of its type lists and the numbering of its keys.

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include "configurator/config_window.h"

namespace kv::configurator {

namespace {

void SetCell(QTableWidget* grid, int row, int column, const QString& text) {
    grid->item(row, column)->setText(text);
}

}  // namespace

// Headings and row labels; the disarming columns name partitions while the Sur-Gard output is on.
void TFormConfig::LabelGrids() {
    const bool partitions = setup_.SurGardEn && setup_.SurGardEn();
    const int first = partitions ? 0 : 1;
    const QStringList code = {QStringLiteral("п/н"), QStringLiteral("Код"),
                              QStringLiteral("К.Прин.")};
    for (int c = 0; c < code.size(); ++c) SetCell(StringGridCode, 0, c, code[c]);
    SetCell(StringGridKey, 0, 1, QStringLiteral("Код"));
    for (int z = 0; z < ZoneCount; ++z) {
        SetCell(StringGridCode, 0, 3 + z, QStringLiteral(" %1").arg(z + 1));
        SetCell(StringGridCode, 0, 7 + z, QStringLiteral(" %1").arg(z + first));
        SetCell(StringGridKey, 0, 2 + z, QStringLiteral(" %1").arg(z + 1));
        SetCell(StringGridKey, 0, 6 + z, QStringLiteral(" %1").arg(z + first));
    }
    SetCell(StringGridKey, 0, 10, QStringLiteral("Имя"));
    if (partitions) {
        Label7->setText(QStringLiteral("Вз./Сн."));
        Label8->setText(QStringLiteral("N-Разд."));
        Label9->setText(QStringLiteral("      Вз./Сн."));
        Label10->setText(QStringLiteral("      N-Разд."));
    }
    SetCell(StringGridCode, 1, 2, QStringLiteral("Код Уст"));
    // The panel numbers its users 0, 1, 3, 5, ... and its keys 2, 4, ...
    for (int r = 1; r <= CodeRecordCount; ++r) {
        SetCell(StringGridCode, r, 0, QString::number(r == 1 ? 0 : 2 * r - 3));
    }
    for (int r = 1; r <= KeyCount; ++r) SetCell(StringGridKey, r, 0, QString::number(2 * r));
}

void TFormConfig::FillZoneCombos(bool gsm) {
    QStringList items;
    if (gsm) {
        items = {QStringLiteral("Резерв"),         QStringLiteral("Вход"),
                 QStringLiteral("Охранный"),       QStringLiteral("Резерв"),
                 QStringLiteral("Тревожный"),      QStringLiteral("Пожарный"),
                 QStringLiteral("Технологический")};
    } else {
        items = {QStringLiteral("Охранный"),   QStringLiteral("Тревожный"),
                 QStringLiteral("Пожарный"),   QStringLiteral("Активный"),
                 QStringLiteral("Неиспольз."), QStringLiteral("Вход"),
                 QStringLiteral("Коридор")};
    }
    for (int z = 0; z < ZoneCount; ++z) {
        QStringList own = items;
        if (!gsm && z == ZoneCount - 1) {
            own[3] = QStringLiteral("Активный ");
            own << QStringLiteral("Управление");
        }
        ComboBoxTypeShl[z]->clear();
        ComboBoxTypeShl[z]->addItems(own);
    }
}

void TFormConfig::FillOutputCombos(bool gsm) {
    const QStringList items =
        gsm ? QStringList{QStringLiteral("Управление замком"), QStringLiteral("квитанция"),
                          QStringLiteral("Лампа"), QStringLiteral("Внешнее управление"),
                          QStringLiteral("Выключить при снятии")}
            : QStringList{QStringLiteral("ПЦН"), QStringLiteral("Лампа"), QStringLiteral("Сирена"),
                          QStringLiteral("Вкл. на время при снятии"),
                          QStringLiteral("Вкл. на время при взятии")};
    for (QComboBox* combo : {ComboBoxTypeRele1, ComboBoxTypeRele2}) {
        combo->clear();
        combo->addItems(items);
    }
}

// Types 0xFA and 0xFC: four zones with their own delays, two outputs with on-times, the codes
// page, keys of four bytes numbered as the panel numbers them; no siren.
void TFormConfig::LayOutFamilyF() {
    FillZoneCombos(false);
    FillOutputCombos(false);
    for (QWidget* hidden :
         {static_cast<QWidget*>(Label79), static_cast<QWidget*>(Label100),
          static_cast<QWidget*>(EditTimeAuto), static_cast<QWidget*>(LabelTimeAuto),
          static_cast<QWidget*>(EditTimeSir), static_cast<QWidget*>(LabelSir),
          static_cast<QWidget*>(LabelSir2), static_cast<QWidget*>(CheckBoxSir[0]),
          static_cast<QWidget*>(CheckBoxSir[1]), static_cast<QWidget*>(CheckBoxSir[2]),
          static_cast<QWidget*>(CheckBoxSir[3])}) {
        hidden->setVisible(false);
    }
    for (int z = 1; z < ZoneCount; ++z) {
        EditTimeIn[z]->setVisible(true);
        EditTimeOut[z]->setVisible(true);
    }
    for (QWidget* shown : {static_cast<QWidget*>(EditTimeRele1),
                           static_cast<QWidget*>(EditTimeRele2), static_cast<QWidget*>(CheckBox1),
                           static_cast<QWidget*>(CheckBox2), static_cast<QWidget*>(CheckGrafikOxr),
                           static_cast<QWidget*>(GroupDisplay), static_cast<QWidget*>(GroupOptions),
                           static_cast<QWidget*>(PeriodEthern), static_cast<QWidget*>(PeriodGSM)}) {
        shown->setVisible(true);
    }
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet3), true);
    StringGridKey->setColumnHidden(10, true);
    for (int r = 1; r <= KeyCount; ++r) SetCell(StringGridKey, r, 0, QString::number(2 * r));
}

void TFormConfig::LayOutForTypeFA() {
    LayOutFamilyF();
    resize(width(), FormConfigHeightFA);
    ButtonRead->setEnabled(true);
}

// The same controls as 0xFA; what differs is what UpDate_1 leaves alone.
void TFormConfig::LayOutForTypeFC() {
    LayOutFamilyF();
}

// Type 0xFB: one entry and exit delay, a siren with its zones and time, the re-arm delay, keys of
// eight bytes with names. Its bytes 0..99 and 121..125 hold other settings than the codes, test
// periods and option boxes of the other models, so those controls are not offered.
void TFormConfig::LayOutForTypeFB() {
    FillZoneCombos(true);
    FillOutputCombos(true);
    for (QWidget* shown :
         {static_cast<QWidget*>(Label79), static_cast<QWidget*>(Label100),
          static_cast<QWidget*>(EditTimeAuto), static_cast<QWidget*>(LabelTimeAuto),
          static_cast<QWidget*>(EditTimeSir), static_cast<QWidget*>(LabelSir),
          static_cast<QWidget*>(LabelSir2), static_cast<QWidget*>(CheckBoxSir[0]),
          static_cast<QWidget*>(CheckBoxSir[1]), static_cast<QWidget*>(CheckBoxSir[2]),
          static_cast<QWidget*>(CheckBoxSir[3])}) {
        shown->setVisible(true);
    }
    for (int z = 1; z < ZoneCount; ++z) {
        EditTimeIn[z]->setVisible(false);
        EditTimeOut[z]->setVisible(false);
    }
    for (QWidget* hidden :
         {static_cast<QWidget*>(EditTimeRele1), static_cast<QWidget*>(EditTimeRele2),
          static_cast<QWidget*>(CheckBox1), static_cast<QWidget*>(CheckBox2),
          static_cast<QWidget*>(CheckGrafikOxr), static_cast<QWidget*>(GroupDisplay),
          static_cast<QWidget*>(GroupOptions), static_cast<QWidget*>(PeriodEthern),
          static_cast<QWidget*>(PeriodGSM)}) {
        hidden->setVisible(false);
    }
    LabelRele1->setText(QStringLiteral(" "));
    LabelRele2->setText(QStringLiteral(" "));
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet3), false);
    StringGridKey->setColumnHidden(10, false);
    for (int r = 1; r <= KeyCount; ++r) SetCell(StringGridKey, r, 0, QString::number(r - 1));
}

}  // namespace kv::configurator
