// The configuration window's controls with their names and captions.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "configurator/config_codes.h"
#include "configurator/config_window.h"

namespace kv::configurator {

namespace {

// Sets the object name and hands back the same pointer with its own type, so a widget, menu or
// action can be made, named and stored in one expression.
template <class T>
T* Named(T* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

QCheckBox* NewBox(QWidget* parent, const QString& name, const QString& caption) {
    return Named(new QCheckBox(caption, parent), name);
}

// Line edits with a fixed narrow width, sized for the short numbers the settings page holds.
QLineEdit* NewEdit(QWidget* parent, const QString& name) {
    auto* edit = Named(new QLineEdit(parent), name);
    edit->setMaximumWidth(48);
    // Number fields filter their keys; a paste from the menu would go around the filter.
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    return edit;
}

QLabel* NewLabel(QWidget* parent, const QString& name, const QString& caption) {
    return Named(new QLabel(caption, parent), name);
}

// Fills every cell with its own item before the grid is used: the grid handlers read and write
// item(row, column) directly, with no check for a missing item.
QTableWidget* NewGrid(QWidget* parent, const QString& name, int rows, int columns) {
    auto* grid = Named(new QTableWidget(rows, columns, parent), name);
    // Row 0 and column 0 are the grid's own headings, as cells.
    grid->horizontalHeader()->setVisible(false);
    grid->verticalHeader()->setVisible(false);
    // No cell ever opens an editor. The key handlers do all the typing, so their limits hold: four
    // digits per code and eight characters per key name.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setContextMenuPolicy(Qt::NoContextMenu);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            auto* item = new QTableWidgetItem;
            if (row == 0 || column == 0) {
                // Heading cells are only enabled, not selectable or editable, and take the button
                // colour so they look like headings.
                item->setFlags(Qt::ItemIsEnabled);
                item->setBackground(grid->palette().button());
            }
            grid->setItem(row, column, item);
        }
    }
    grid->horizontalHeader()->setDefaultSectionSize(36);
    grid->verticalHeader()->setDefaultSectionSize(20);
    // Starts on the first data cell, since the key handlers ignore row 0 and column 0.
    grid->setCurrentCell(1, 1);
    return grid;
}

}  // namespace

// BuildTop must run first, because the menu, labels, buttons and progress bar placed below are
// created there. The tab widget must exist before the three page builders, as each adds its tab to
// it, giving the order Settings, Codes, Keys.
void TFormConfig::BuildWindow() {
    setWindowTitle(QStringLiteral("Конфигурация прибора"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    BuildTop();
    // Set as the layout's menu bar, it sits above all other rows instead of being laid out as one
    // of them.
    layout->setMenuBar(MainMenu1);
    auto* heading = new QHBoxLayout;
    heading->addWidget(LabelTmp);
    heading->addWidget(Label6, 1);
    layout->addLayout(heading);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonRead);
    buttons->addWidget(ButtonWrite);
    // A stretch factor of 1 gives the progress bar all the width the two buttons leave.
    buttons->addWidget(ProgressBar1, 1);
    layout->addLayout(buttons);
    layout->addWidget(LabelBagRielta);
    layout->addWidget(Label41);
    layout->addWidget(Label42);

    PageControl1 = Named(new QTabWidget(this), QStringLiteral("PageControl1"));
    // The tab widget takes all the height left over by the rows above it.
    layout->addWidget(PageControl1, 1);
    BuildSettingsPage();
    BuildCodesPage();
    BuildKeysPage();

    Timer1 = Named(new QTimer(this), QStringLiteral("Timer1"));
    // Only the period is set here; nothing in this method starts the timer.
    Timer1->setInterval(Timer1PeriodMs);
}

void TFormConfig::BuildTop() {
    MainMenu1 = Named(new QMenuBar(this), QStringLiteral("MainMenu1"));
    // The "Файл" menu with its two actions, for loading a configuration from a file and saving one
    // to a file.
    N1 = Named(MainMenu1->addMenu(QStringLiteral("Файл")), QStringLiteral("N1"));
    N2 = Named(N1->addAction(QStringLiteral("Считать")), QStringLiteral("N2"));
    N3 = Named(N1->addAction(QStringLiteral("Сохранить")), QStringLiteral("N3"));

    LabelTmp = NewLabel(this, QStringLiteral("LabelTmp"), QString());
    Label6 = NewLabel(this, QStringLiteral("Label6"), QString());
    ButtonRead =
        Named(new QPushButton(QStringLiteral("Считать"), this), QStringLiteral("ButtonRead"));
    ButtonWrite = Named(new QPushButton(QStringLiteral("Записать в УО"), this),
                        QStringLiteral("ButtonWrite"));
    ProgressBar1 = Named(new QProgressBar(this), QStringLiteral("ProgressBar1"));
    // The bar runs from 0 to CfgTransferLimit and starts empty.
    ProgressBar1->setRange(0, CfgTransferLimit);
    ProgressBar1->setValue(0);
    LabelBagRielta = NewLabel(this, QStringLiteral("LabelBagRielta"), QString());
    Label41 = NewLabel(this, QStringLiteral("Label41"),
                       QStringLiteral("Прежде чем прописывать брелок или ТМ,"));
    Label42 = NewLabel(this, QStringLiteral("Label42"),
                       QStringLiteral("требуется записать данную установку в УО."));
    // The two-line note starts hidden. It is made here so other code can show it without building
    // it.
    Label41->setVisible(false);
    Label42->setVisible(false);
}

void TFormConfig::BuildSettingsPage() {
    TabSheet1 = Named(new QWidget, QStringLiteral("TabSheet1"));
    PageControl1->addTab(TabSheet1, QStringLiteral("Настройки"));
    QWidget* p = TabSheet1;
    auto* column = new QVBoxLayout(p);
    auto* grid = new QGridLayout;
    column->addLayout(grid);

    // One row per zone: type, entry and exit delay, outputs 1 and 2, sounder, siren.
    const QStringList headings = {QStringLiteral("Шлейф"), QStringLiteral("Тип"),
                                  QStringLiteral("Вход"),  QStringLiteral("Выход"),
                                  QStringLiteral("Вых.1"), QStringLiteral("Вых.2"),
                                  QStringLiteral("Звук"),  QStringLiteral("Сирена")};
    for (int c = 0; c < headings.size(); ++c) grid->addWidget(new QLabel(headings[c], p), 0, c);
    LabelSir = NewLabel(p, QStringLiteral("LabelSir"), QStringLiteral("Сирена"));
    grid->addWidget(LabelSir, 0, 7);
    // Each zone takes the grid row after the headings, so zone index z sits in row z + 1. Its
    // control names count from 1, so index 0 gets "EditTimeIn1", "CheckRele11" and so on.
    for (int z = 0; z < ZoneCount; ++z) {
        const QString n = QString::number(z + 1);
        grid->addWidget(new QLabel(n, p), z + 1, 0);
        ComboBoxTypeShl[z] = Named(new QComboBox(p), QStringLiteral("ComboBoxTypeShl") + n);
        EditTimeIn[z] = NewEdit(p, QStringLiteral("EditTimeIn") + n);
        EditTimeOut[z] = NewEdit(p, QStringLiteral("EditTimeOut") + n);
        CheckRele1[z] = NewBox(p, QStringLiteral("CheckRele1") + n, QString());
        CheckRele2[z] = NewBox(p, QStringLiteral("CheckRele2") + n, QString());
        CheckSound[z] = NewBox(p, QStringLiteral("CheckSound") + n, QString());
        CheckBoxSir[z] = NewBox(p, QStringLiteral("CheckBoxSir") + n, QString());
        // Columns follow the order of the list from 1 to 7, the same order as the headings in row
        // 0.
        int c = 1;
        for (QWidget* w :
             {static_cast<QWidget*>(ComboBoxTypeShl[z]), static_cast<QWidget*>(EditTimeIn[z]),
              static_cast<QWidget*>(EditTimeOut[z]), static_cast<QWidget*>(CheckRele1[z]),
              static_cast<QWidget*>(CheckRele2[z]), static_cast<QWidget*>(CheckSound[z]),
              static_cast<QWidget*>(CheckBoxSir[z])}) {
            grid->addWidget(w, z + 1, c++);
        }
    }
    // The output and timing rows go into the same grid from row 5 on, so they share the zone
    // table's columns.
    BuildOutputs(grid, p);
    BuildBytePages(p, column);
    column->addStretch();
}

void TFormConfig::BuildOutputs(QGridLayout* grid, QWidget* p) {
    // Puts a caption across columns 0–1, the edit in column 2, a seconds label in column 3 when
    // unitName is given, and an "Всегда" box across columns 4–5. The members are filled through
    // the reference parameters.
    const auto timeRow = [&](int row, const QString& caption, QLineEdit*& edit, const char* name,
                             QLabel*& unit, const char* unitName, QCheckBox*& always,
                             const char* alwaysName) {
        grid->addWidget(new QLabel(caption, p), row, 0, 1, 2);
        edit = NewEdit(p, QString::fromLatin1(name));
        grid->addWidget(edit, row, 2);
        if (unitName != nullptr) {
            unit = NewLabel(p, QString::fromLatin1(unitName), QStringLiteral("c"));
            grid->addWidget(unit, row, 3);
        }
        always = NewBox(p, QString::fromLatin1(alwaysName), QStringLiteral("Всегда"));
        grid->addWidget(always, row, 4, 1, 2);
    };
    ComboBoxTypeRele1 = Named(new QComboBox(p), QStringLiteral("ComboBoxTypeRele1"));
    ComboBoxTypeRele2 = Named(new QComboBox(p), QStringLiteral("ComboBoxTypeRele2"));
    grid->addWidget(new QLabel(QStringLiteral("Выход 1"), p), 5, 0);
    grid->addWidget(ComboBoxTypeRele1, 5, 1, 1, 3);
    CheckGrafikOxr =
        NewBox(p, QStringLiteral("CheckGrafikOxr"), QStringLiteral("Взятие по графику"));
    grid->addWidget(CheckGrafikOxr, 5, 4, 1, 4);
    timeRow(6, QStringLiteral("Время вых.1"), EditTimeRele1, "EditTimeRele1", LabelRele1,
            "LabelRele1", CheckBox1, "CheckBox1");
    grid->addWidget(new QLabel(QStringLiteral("Выход 2"), p), 7, 0);
    grid->addWidget(ComboBoxTypeRele2, 7, 1, 1, 3);
    timeRow(8, QStringLiteral("Время вых.2"), EditTimeRele2, "EditTimeRele2", LabelRele2,
            "LabelRele2", CheckBox2, "CheckBox2");
    // Only a target for the unit reference. With unitName null, the lambda never writes it, so it
    // stays null.
    QLabel* noUnit = nullptr;
    timeRow(9, QStringLiteral("Время звука"), EditTimeSound, "EditTimeSound", noUnit, nullptr,
            CheckBox3, "CheckBox3");

    // The siren time has no "Всегда" box, so its row is built by hand instead of through timeRow.
    LabelSir2 = NewLabel(p, QStringLiteral("LabelSir2"), QStringLiteral("Время сирены"));
    EditTimeSir = NewEdit(p, QStringLiteral("EditTimeSir"));
    grid->addWidget(LabelSir2, 10, 0, 1, 2);
    grid->addWidget(EditTimeSir, 10, 2);
    Label79 = NewLabel(p, QStringLiteral("Label79"), QStringLiteral("Задержка авт.взятия"));
    // The second half of the auto-arming caption, placed alone in the next row under Label79.
    Label100 = NewLabel(p, QStringLiteral("Label100"), QStringLiteral("после тревоги"));
    EditTimeAuto = NewEdit(p, QStringLiteral("EditTimeAuto"));
    LabelTimeAuto = NewLabel(p, QStringLiteral("LabelTimeAuto"), QStringLiteral("c"));
    grid->addWidget(Label79, 11, 0, 1, 2);
    grid->addWidget(EditTimeAuto, 11, 2);
    grid->addWidget(LabelTimeAuto, 11, 3);
    grid->addWidget(Label100, 12, 0, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("Период теста Ethernet"), p), 13, 0, 1, 2);
    PeriodEthern = NewEdit(p, QStringLiteral("PeriodEthern"));
    grid->addWidget(PeriodEthern, 13, 2);
    grid->addWidget(new QLabel(QStringLiteral("Период теста GSM"), p), 14, 0, 1, 2);
    PeriodGSM = NewEdit(p, QStringLiteral("PeriodGSM"));
    grid->addWidget(PeriodGSM, 14, 2);
    // Hidden at first, spanning columns 3–7 beside the Ethernet test period.
    Label16 = NewLabel(p, QStringLiteral("Label16"), QString());
    Label16->setVisible(false);
    grid->addWidget(Label16, 13, 3, 1, 5);
}

// The display group lays out only its three backlight boxes. The extension boxes made here stay
// parented to it without a layout place until the radio tabs take them.
void TFormConfig::BuildBytePages(QWidget* p, QVBoxLayout* column) {
    GroupDisplay = Named(new QFrame(p), QStringLiteral("GroupDisplay"));
    auto* display = new QGridLayout(GroupDisplay);
    Vsegda = NewBox(GroupDisplay, QStringLiteral("Vsegda"), QStringLiteral("Подсветка всегда"));
    PoKnopkam = NewBox(GroupDisplay, QStringLiteral("PoKnopkam"), QStringLiteral("По кнопкам"));
    PoSobit = NewBox(GroupDisplay, QStringLiteral("PoSobit"), QStringLiteral("По событиям"));
    // The extension boxes hold bits of the same byte but move onto the radio tabs, which give
    // them their captions; they wait here until the tabs are made.
    CheckBRHSen = NewBox(GroupDisplay, QStringLiteral("CheckBRHSen"), QString());
    // Names end in the index (_0 to _2) while the captions count from 1: "Адр.1" to "Адр.3".
    for (int i = 0; i < 3; ++i) {
        CheckAdrRielt[i] = NewBox(GroupDisplay, QStringLiteral("CheckAdrRielt_%1").arg(i),
                                  QStringLiteral("Адр.%1").arg(i + 1));
    }
    CheckAstraEn = NewBox(GroupDisplay, QStringLiteral("CheckAstraEn"), QString());
    int i = 0;
    // The three backlight choices share row 0 in columns 0, 1 and 2.
    for (QCheckBox* box : {Vsegda, PoKnopkam, PoSobit}) display->addWidget(box, 0, i++);
    column->addWidget(GroupDisplay);

    GroupOptions = Named(new QFrame(p), QStringLiteral("GroupOptions"));
    auto* options = new QGridLayout(GroupOptions);
    QWidget* o = GroupOptions;
    AnalTamper =
        NewBox(o, QStringLiteral("AnalTamper"), QStringLiteral("Взятие с \"Открытым корпусом\""));
    CheckVzNarSv =
        NewBox(o, QStringLiteral("CheckVzNarSv"), QStringLiteral("Взятие с \"Нарушением связи\""));
    CheckNapadenAvt = NewBox(o, QStringLiteral("CheckNapadenAvt"),
                             QStringLiteral("Автовзятие после \"Нападения\""));
    KeyDS1990 = NewBox(o, QStringLiteral("KeyDS1990"), QStringLiteral("Ключи ТМ"));
    CheckRemoteLight = NewBox(o, QStringLiteral("CheckRemoteLight"),
                              QStringLiteral("Инверсия выносного светодиода"));
    BrelokCheck = NewBox(o, QStringLiteral("BrelokCheck"), QStringLiteral("Брелоки"));
    CheckMaster2P = NewBox(o, QStringLiteral("CheckMaster2P"), QStringLiteral("Ведуший"));
    CheckSlave2P = NewBox(o, QStringLiteral("CheckSlave2P"), QStringLiteral("Ведомый"));
    CheckBoxSurGardEn =
        NewBox(o, QStringLiteral("CheckBoxSurGardEn"), QStringLiteral("SurGard (Разделы Вкл.)"));
    CheckBoxSob_Avar = NewBox(o, QStringLiteral("CheckBoxSob_Avar"),
                              QStringLiteral("Без события после \"Аварии\""));
    i = 0;
    for (QCheckBox* box :
         {AnalTamper, CheckVzNarSv, CheckNapadenAvt, KeyDS1990, CheckRemoteLight, BrelokCheck,
          CheckMaster2P, CheckSlave2P, CheckBoxSurGardEn, CheckBoxSob_Avar}) {
        // Two boxes per row: i / 2 gives the row and i % 2 the column. For example, KeyDS1990 at i
        // = 3 lands in row 1, column 1, and the ten boxes fill rows 0 to 4.
        options->addWidget(box, i / 2, i % 2);
        ++i;
    }
    column->addWidget(GroupOptions);

    // A framed warning about arming with a broken link, closed by Button1. It starts hidden and is
    // built here so it can be shown in place.
    PanelVzNarSvExit = Named(new QFrame(p), QStringLiteral("PanelVzNarSvExit"));
    PanelVzNarSvExit->setFrameShape(QFrame::Box);
    auto* warning = new QVBoxLayout(PanelVzNarSvExit);
    for (const QString& line :
         {QStringLiteral("Внимание!"), QStringLiteral("Взятие с наруш.связи только для"),
          QStringLiteral("отладки и \"Автономного режима\".")}) {
        warning->addWidget(new QLabel(line, PanelVzNarSvExit));
    }
    Button1 =
        Named(new QPushButton(QStringLiteral("OK"), PanelVzNarSvExit), QStringLiteral("Button1"));
    warning->addWidget(Button1, 0, Qt::AlignRight);
    PanelVzNarSvExit->setVisible(false);
    column->addWidget(PanelVzNarSvExit);
}

void TFormConfig::BuildCodesPage() {
    TabSheet3 = Named(new QWidget, QStringLiteral("TabSheet3"));
    PageControl1->addTab(TabSheet3, QStringLiteral("Коды"));
    auto* layout = new QVBoxLayout(TabSheet3);
    Label7 = NewLabel(TabSheet3, QStringLiteral("Label7"), QStringLiteral("Взятие"));
    Label8 = NewLabel(TabSheet3, QStringLiteral("Label8"), QStringLiteral("Снятие"));
    auto* captions = new QHBoxLayout;
    captions->addStretch();
    captions->addWidget(Label7);
    captions->addWidget(Label8);
    layout->addLayout(captions);
    // Row 0 holds headings and rows 1 to CodeRecordCount one record each. The 11 columns are the
    // heading column, code in column 1, duress code in 2, and the eight rights columns 3 to 10
    // that TakeRights reads from column 3.
    StringGridCode = NewGrid(TabSheet3, QStringLiteral("StringGridCode"), CodeRecordCount + 1, 11);
    layout->addWidget(StringGridCode, 1);
}

void TFormConfig::BuildKeysPage() {
    TabSheet2 = Named(new QWidget, QStringLiteral("TabSheet2"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Ключи"));
    auto* layout = new QVBoxLayout(TabSheet2);
    Label9 = NewLabel(TabSheet2, QStringLiteral("Label9"), QStringLiteral("Взятие"));
    Label10 = NewLabel(TabSheet2, QStringLiteral("Label10"), QStringLiteral("Снятие"));
    auto* captions = new QHBoxLayout;
    captions->addStretch();
    captions->addWidget(Label9);
    captions->addWidget(Label10);
    layout->addLayout(captions);
    // Eleven columns: the heading column, the key in column 1, eight rights columns 2 to 9 read
    // from column 2, and the key name in column 10, the only column KeyGridKeyPress lets the user
    // type into.
    StringGridKey = NewGrid(TabSheet2, QStringLiteral("StringGridKey"), KeyCount + 1, 11);
    layout->addWidget(StringGridKey, 1);

    ButtonKey = Named(new QPushButton(QStringLiteral("Считать ключ"), TabSheet2),
                      QStringLiteral("ButtonKey"));
    ButtonStopKey = Named(new QPushButton(QStringLiteral("Остановить"), TabSheet2),
                          QStringLiteral("ButtonStopKey"));
    ButtonWriteKey = Named(new QPushButton(QStringLiteral("Записать"), TabSheet2),
                           QStringLiteral("ButtonWriteKey"));
    Button2 =
        Named(new QPushButton(QStringLiteral("Удалить"), TabSheet2), QStringLiteral("Button2"));
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {ButtonKey, ButtonStopKey, ButtonWriteKey, Button2}) {
        buttons->addWidget(button);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    // Stop and Write start hidden. KeyGridClick starts a key read only while ButtonKey is not
    // hidden.
    ButtonStopKey->setVisible(false);
    ButtonWriteKey->setVisible(false);

    PanelKey = Named(new QFrame(TabSheet2), QStringLiteral("PanelKey"));
    auto* key = new QHBoxLayout(PanelKey);
    EditKey = Named(new QLineEdit(PanelKey), QStringLiteral("EditKey"));
    // The key code field gets no context menu.
    EditKey->setContextMenuPolicy(Qt::NoContextMenu);
    key->addWidget(new QLabel(QStringLiteral("Код ключа"), PanelKey));
    key->addWidget(EditKey);
    // Instructions for reading a key from the device or typing its code. The panel starts hidden.
    PanelSetKey = Named(new QFrame(TabSheet2), QStringLiteral("PanelSetKey"));
    auto* prompt = new QVBoxLayout(PanelSetKey);
    prompt->addWidget(
        new QLabel(QStringLiteral("Приложите ключ к считывателю прибора"), PanelSetKey));
    prompt->addWidget(new QLabel(QStringLiteral("или наберите его код (16 знаков) и нажмите Enter"),
                                 PanelSetKey));
    layout->addWidget(PanelKey);
    layout->addWidget(PanelSetKey);
    PanelSetKey->setVisible(false);
}

}  // namespace kv::configurator
