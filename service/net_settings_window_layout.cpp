// The network-settings window's controls: the top row, the help memo, the four pages and the
// "Файл" menu, with their names, captions and design states.

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "service/net_settings_window.h"

namespace kv::service {

namespace {

// Sets the Qt object name and hands back the same pointer, so a widget can be created, named and
// stored in one statement. The name is read as Latin-1, and every name passed in this file is
// plain ASCII.
template <class T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A click or Space can clear the configuration-programming permission, never set it: the panel
// gives it only from its own keypad.
class ClearOnlyCheckBox final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // Qt calls nextCheckState when the user clicks the box or presses Space. A checked box is
    // cleared. An unchecked box is left as it is, so the user can never turn it on. A call to
    // setChecked(true) from code does not pass through here, so a record that is read can still
    // set the box.
    void nextCheckState() override {
        if (isChecked()) setChecked(false);
    }
};

// The caption is optional. The SMS page creates its three rows of boxes without one, because the
// header labels above each column name them.
QCheckBox* NewBox(QWidget* parent, const char* name, const QString& caption = {}) {
    return Named(new QCheckBox(caption, parent), name);
}

// The optional text is the field's starting value. The SMS page uses it to prefill the NTP fields.
QLineEdit* NewEdit(QWidget* parent, const char* name, const QString& text = {}) {
    auto* edit = Named(new QLineEdit(text, parent), name);
    // The fields' rules are validators, which a drop or the menu's paste passes as well; the menu
    // is left out all the same, as in the program's other windows.
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    return edit;
}

// A label that is created empty, such as Label22, Label43 or Label44, gets its text later.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& caption) {
    return Named(new QLabel(caption, parent), name);
}

// The button's caption may hold a mnemonic, because QPushButton reads '&' in it.
QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption) {
    return Named(new QPushButton(caption, parent), name);
}

}  // namespace

// Builds every control before SetEditing runs at the end. SetEditing, through ApplyEnabling and
// ShowMacService, touches controls on all four pages, so each page builder must have run first.
void TNetNastr::BuildWindow() {
    setWindowTitle(QStringLiteral("Сетевые настройки прибора."));

    // The layout adopts the menu bar at the bottom of this method through setMenuBar, which keeps
    // it above the top row.
    MainMenu1 = Named(new QMenuBar(this), "MainMenu1");
    N1 = Named(MainMenu1->addMenu(QStringLiteral("Файл")), "N1");
    // The menu's two actions have the same captions as ButtonReadWEB and ButtonWriteWEB.
    N2 = Named(N1->addAction(QStringLiteral("Считать")), "N2");
    N3 = Named(N1->addAction(QStringLiteral("Сохранить")), "N3");

    ButtonReadWEB = NewButton(this, "ButtonReadWEB", QStringLiteral("Считать"));
    ButtonWriteWEB = NewButton(this, "ButtonWriteWEB", QStringLiteral("Сохранить"));
    // Saving stays off until editing is turned on. SetEditing(false) at the end of this method
    // keeps it off.
    ButtonWriteWEB->setEnabled(false);
    SpeedButton2 = NewButton(this, "SpeedButton2", QStringLiteral("?"));
    CheckBoxEdit = NewBox(this, "CheckBoxEdit", QStringLiteral("Разрешить редактирование"));
    // Created locked. SetEditing only ever disables this box, never enables it.
    CheckBoxEdit->setEnabled(false);
    // Empty at creation. The block below makes its text bold and dark red (128, 0, 0) by changing
    // the palette's WindowText role, because a label's text colour comes from that role.
    Label22 = NewLabel(this, "Label22", QString());
    {
        QFont bold = Label22->font();
        bold.setBold(true);
        Label22->setFont(bold);
        QPalette maroon = Label22->palette();
        maroon.setColor(QPalette::WindowText, QColor(128, 0, 0));
        Label22->setPalette(maroon);
    }
    // The warning is split over three labels, which the vertical layout below stacks at the right
    // of the top row.
    Label13 = NewLabel(this, "Label13", QStringLiteral("Внимание! Необдуманное изменение"));
    Label14 = NewLabel(this, "Label14", QStringLiteral("настроек-может привести к потере "));
    Label15 = NewLabel(this, "Label15", QStringLiteral("связи с прибором."));
    // The warnings are pure red and start hidden. SetEditing shows them only while editing is on.
    for (QLabel* warning : {Label13, Label14, Label15}) {
        QPalette red = warning->palette();
        red.setColor(QPalette::WindowText, QColor(255, 0, 0));
        warning->setPalette(red);
        warning->setVisible(false);
    }

    // A read-only help text, hidden at the start.
    Memo1 = Named(new QPlainTextEdit(this), "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setVisible(false);

    // The pages are created without a parent. addTab reparents each one to the tab widget, which
    // then owns it.
    panel = Named(new QTabWidget(this), "panel");
    auto* servers = Named(new QWidget, "TabSheet1");
    auto* ethernet = Named(new QWidget, "TabSheet2");
    auto* gsm = Named(new QWidget, "TabSheet3");
    auto* sms = Named(new QWidget, "TabSheet4");
    panel->addTab(servers, QStringLiteral("Сервера"));
    panel->addTab(ethernet, QStringLiteral("Ethernet"));
    panel->addTab(gsm, QStringLiteral("GSM"));
    panel->addTab(sms, QStringLiteral("SMS сервис"));
    // Each builder fills in the member pointers that ApplyEnabling later reads. The builders
    // therefore have to run here, before SetEditing.
    BuildServersPage(servers);
    BuildEthernetPage(ethernet);
    BuildGsmPage(gsm);
    BuildSmsPage(sms);
    // The whole tab widget starts hidden, and a read shows it.
    panel->setVisible(false);

    // The top row holds the three buttons and the edit switch, then a stretch that pushes the
    // three-line warning to the right edge.
    auto* top = new QHBoxLayout;
    top->addWidget(ButtonReadWEB);
    top->addWidget(ButtonWriteWEB);
    top->addWidget(SpeedButton2);
    top->addWidget(CheckBoxEdit);
    top->addStretch();
    auto* warnings = new QVBoxLayout;
    for (QLabel* warning : {Label13, Label14, Label15}) warnings->addWidget(warning);
    top->addLayout(warnings);

    auto* body = new QHBoxLayout;
    // Any extra width is split 3 to 2 between the pages and the memo, so 500 spare pixels give 300
    // and 200. A hidden memo takes no share, and the pages then get all of it.
    body->addWidget(panel, 3);
    body->addWidget(Memo1, 2);

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(MainMenu1);
    layout->addLayout(top);
    layout->addWidget(Label22);
    // Only the body has a stretch factor, so it takes any extra height. The menu, the top row and
    // Label22 keep their natural heights.
    layout->addLayout(body, 1);

    // Every settings control starts locked; a good read unlocks what editing allows.
    SetEditing(false);
}

// Fills the servers page with two groups, "Основные" and "Альтернативные". In each group an enable
// box spans both columns above its IP and port pair. ApplyEnabling unlocks each pair only while
// its own box is checked.
void TNetNastr::BuildServersPage(QWidget* page) {
    GroupBox1 = Named(new QGroupBox(QStringLiteral("Основные"), page), "GroupBox1");
    CheckEnServ1 = NewBox(GroupBox1, "CheckEnServ1", QStringLiteral("Разрешить 1 сервер"));
    Edit8 = NewEdit(GroupBox1, "Edit8");
    Edit9 = NewEdit(GroupBox1, "Edit9");
    CheckEnServ2 = NewBox(GroupBox1, "CheckEnServ2", QStringLiteral("Разрешить 2 сервер"));
    IpServ2 = NewEdit(GroupBox1, "IpServ2");
    PortServ2 = NewEdit(GroupBox1, "PortServ2");
    {
        // Passing the group box to the constructor installs the grid on it. The captions are
        // created inline because nothing else needs them.
        auto* grid = new QGridLayout(GroupBox1);
        // The arguments are row, column, row span and column span. A span of 1 by 2 lets the box
        // run across both the caption column and the field column.
        grid->addWidget(CheckEnServ1, 0, 0, 1, 2);
        grid->addWidget(new QLabel(QStringLiteral(" IP - Cервер 1: "), GroupBox1), 1, 0);
        grid->addWidget(Edit8, 1, 1);
        grid->addWidget(new QLabel(QStringLiteral("Порт Сервер 1: "), GroupBox1), 2, 0);
        grid->addWidget(Edit9, 2, 1);
        grid->addWidget(CheckEnServ2, 3, 0, 1, 2);
        grid->addWidget(new QLabel(QStringLiteral(" IP - Cервер 2: "), GroupBox1), 4, 0);
        grid->addWidget(IpServ2, 4, 1);
        grid->addWidget(new QLabel(QStringLiteral("Порт Сервер 2: "), GroupBox1), 5, 0);
        grid->addWidget(PortServ2, 5, 1);
    }

    // PCN_2 takes row 0 here, so every row of this group sits one lower than the matching row of
    // GroupBox1.
    GroupBox2 = Named(new QGroupBox(QStringLiteral("Альтернативные"), page), "GroupBox2");
    PCN_2 = NewBox(GroupBox2, "PCN_2", QStringLiteral("ПЦН - 2"));
    CheckEnServ3 = NewBox(GroupBox2, "CheckEnServ3", QStringLiteral("Разрешить 1(3) сервер"));
    Edit1 = NewEdit(GroupBox2, "Edit1");
    Edit11 = NewEdit(GroupBox2, "Edit11");
    CheckEnServ4 = NewBox(GroupBox2, "CheckEnServ4", QStringLiteral("Разрешить 2(4) сервер"));
    Edit21 = NewEdit(GroupBox2, "Edit21");
    Edit22 = NewEdit(GroupBox2, "Edit22");
    {
        auto* grid = new QGridLayout(GroupBox2);
        grid->addWidget(PCN_2, 0, 0, 1, 2);
        grid->addWidget(CheckEnServ3, 1, 0, 1, 2);
        grid->addWidget(new QLabel(QStringLiteral(" IP - Cервер 1(3): "), GroupBox2), 2, 0);
        grid->addWidget(Edit1, 2, 1);
        grid->addWidget(new QLabel(QStringLiteral("Порт Сервер 1(3): "), GroupBox2), 3, 0);
        grid->addWidget(Edit11, 3, 1);
        grid->addWidget(CheckEnServ4, 4, 0, 1, 2);
        grid->addWidget(new QLabel(QStringLiteral(" IP - Cервер 2(4): "), GroupBox2), 5, 0);
        grid->addWidget(Edit21, 5, 1);
        grid->addWidget(new QLabel(QStringLiteral("Порт Сервер 2(4): "), GroupBox2), 6, 0);
        grid->addWidget(Edit22, 6, 1);
    }

    // The Reset button and the panel number field sit directly on the page, below both groups.
    SpeedButton3 = NewButton(page, "SpeedButton3", QStringLiteral("Reset"));
    Edit10 = NewEdit(page, "Edit10");

    auto* layout = new QGridLayout(page);
    layout->addWidget(GroupBox1, 0, 0, 1, 2);
    layout->addWidget(GroupBox2, 1, 0, 1, 2);
    layout->addWidget(SpeedButton3, 2, 0);
    layout->addWidget(new QLabel(QStringLiteral(" Удаленный пересброс прибора."), page), 2, 1);
    layout->addWidget(new QLabel(QStringLiteral("Пультовой номер\nприбора: "), page), 3, 0);
    layout->addWidget(Edit10, 3, 1);
    // Row 4 is empty and takes all spare height, which keeps the groups and fields at the top of
    // the tab.
    layout->setRowStretch(4, 1);
}

// Fills the Ethernet page. It lays out the MAC field with its service controls, the DHCP box over
// six address fields, and then the ICMP box and the configuration permission. ApplyEnabling
// unlocks the six fields only while DHCP is clear, and unlocks edtHost only while CheckBoxWriteMac
// is checked.
void TNetNastr::BuildEthernetPage(QWidget* page) {
    edtHost = NewEdit(page, "edtHost");
    CheckBoxWriteMac = NewBox(page, "CheckBoxWriteMac", QStringLiteral("Разрешить запись MAC"));
    ReadMac = NewButton(page, "ReadMac", QStringLiteral("Read old MAC"));
    PlusMAC = NewButton(page, "PlusMAC", QStringLiteral("+1"));
    MinusMAC = NewButton(page, "MinusMAC", QStringLiteral("-1"));
    Tekuchii = NewButton(page, "Tekuchii", QStringLiteral("Присвоить теущий"));
    // The initializer_list type is written out because the list mixes a QCheckBox* with
    // QPushButton* values, and a braced list of different pointer types cannot be deduced.
    // ShowMacService later shows the four buttons only in the maker edition, with editing on and
    // CheckBoxWriteMac checked.
    for (QWidget* hidden :
         std::initializer_list<QWidget*>{CheckBoxWriteMac, ReadMac, PlusMAC, MinusMAC, Tekuchii}) {
        hidden->setVisible(false);
    }
    CheckBox1 = NewBox(page, "CheckBox1", QStringLiteral("Разрешить DHCP"));
    Edit2 = NewEdit(page, "Edit2");
    Edit3 = NewEdit(page, "Edit3");
    Edit4 = NewEdit(page, "Edit4");
    Edit5 = NewEdit(page, "Edit5");
    Edit6 = NewEdit(page, "Edit6");
    Edit7 = NewEdit(page, "Edit7");
    CheckBox2 = NewBox(page, "CheckBox2", QStringLiteral("Разрешить ICMP(Ping)"));
    // This box uses ClearOnlyCheckBox, so the user can only clear it.
    CheckBox3 =
        Named(new ClearOnlyCheckBox(QStringLiteral("Разрешить прогр.прибора(конфиг.) "), page),
              "CheckBox3");

    auto* layout = new QGridLayout(page);
    layout->addWidget(new QLabel(QStringLiteral(" МАС-адрес: "), page), 0, 0);
    layout->addWidget(edtHost, 0, 1);
    layout->addWidget(CheckBoxWriteMac, 0, 2);
    auto* macButtons = new QHBoxLayout;
    // The four service buttons share one row under the MAC field, spanning columns 1 and 2.
    for (QPushButton* button : {ReadMac, PlusMAC, MinusMAC, Tekuchii}) {
        macButtons->addWidget(button);
    }
    layout->addLayout(macButtons, 1, 1, 1, 2);
    layout->addWidget(CheckBox1, 2, 0, 1, 3);
    const struct {
        const char* caption;
        QLineEdit* edit;
    } fields[] = {
        {" IP-адрес прибора: ", Edit2},
        {" Порт прибора: ", Edit3},
        {" Шлюз: ", Edit4},
        {" Маска подсети: ", Edit5},
        {" Основной DNS: ", Edit6},
        {" Дополнительный DNS: ", Edit7},
    };
    // The six fields take rows 3 to 8, and the loop leaves row at 9. ICMP then goes on row 9, the
    // permission on row 10, and row 11 takes the spare height.
    int row = 3;
    for (const auto& field : fields) {
        layout->addWidget(new QLabel(QString::fromUtf8(field.caption), page), row, 0);
        layout->addWidget(field.edit, row, 1);
        ++row;
    }
    layout->addWidget(CheckBox2, row++, 0, 1, 3);
    layout->addWidget(CheckBox3, row++, 0, 1, 3);
    layout->setRowStretch(row, 1);
}

// Fills the GSM page with a block for each SIM: an enable box, an APN box with its field, and a
// balance box with its label and field. The checkbox, label and hint texts are shared by both
// blocks. ApplyEnabling opens each block's parts only while that SIM is on.
void TNetNastr::BuildGsmPage(QWidget* page) {
    const QString balanceBox = QStringLiteral("Разрешить задавать Строку запроса Баланса");
    const QString balanceLabel = QStringLiteral("Строка Запроса Баланса:");
    const QString automatic = QStringLiteral("(Иначе-Автомат.Моск.Регион)");
    CheckBox6 = NewBox(page, "CheckBox6", QStringLiteral("Разрешить 1 SIM"));
    CheckBox7 = NewBox(page, "CheckBox7", QStringLiteral("Разрешить APN 1 SIM (строка иниц.)"));
    Edit14 = NewEdit(page, "Edit14");
    CheckBoxPriorSIM1 =
        NewBox(page, "CheckBoxPriorSIM1", QStringLiteral("Приоритет 1 SIM (возврат после отказа)"));
    CheckBox5 = NewBox(page, "CheckBox5", balanceBox);
    Label27 = NewLabel(page, "Label27", balanceLabel);
    Edit17 = NewEdit(page, "Edit17");
    Label25 = NewLabel(page, "Label25", automatic);
    CheckEnGsmGprs2 = NewBox(page, "CheckEnGsmGprs2", QStringLiteral("Разрешить 2 SIM"));
    CheckEnIpn2 = NewBox(page, "CheckEnIpn2", QStringLiteral("Разрешить APN 2 SIM(строка иниц.)"));
    Ipn2 = NewEdit(page, "Ipn2");
    CheckBox8 = NewBox(page, "CheckBox8", balanceBox);
    Label28 = NewLabel(page, "Label28", balanceLabel);
    Edit18 = NewEdit(page, "Edit18");
    Label29 = NewLabel(page, "Label29", automatic);
    CheckBoxBalMon = NewBox(page, "CheckBoxBalMon",
                            QStringLiteral("Автоматический запрос баланса SIM карт 1 раз в месяц"));

    auto* layout = new QGridLayout(page);
    // A pair placed with row and then row++ shares one line. The rows run as follows: 0 SIM 1, 1
    // APN, 2 priority, 3 balance box and hint, 4 balance field, 5 SIM 2, 6 APN, 7 balance box, 8
    // balance field, 9 monthly balance, and 10 is the stretch row.
    int row = 0;
    layout->addWidget(CheckBox6, row++, 0, 1, 2);
    layout->addWidget(CheckBox7, row, 0);
    layout->addWidget(Edit14, row++, 1);
    layout->addWidget(CheckBoxPriorSIM1, row++, 0, 1, 2);
    layout->addWidget(CheckBox5, row, 0);
    layout->addWidget(Label25, row++, 1);
    layout->addWidget(Label27, row, 0);
    layout->addWidget(Edit17, row++, 1);
    layout->addWidget(CheckEnGsmGprs2, row++, 0, 1, 2);
    layout->addWidget(CheckEnIpn2, row, 0);
    layout->addWidget(Ipn2, row++, 1);
    layout->addWidget(CheckBox8, row, 0);
    layout->addWidget(Label29, row++, 1);
    layout->addWidget(Label28, row, 0);
    layout->addWidget(Edit18, row++, 1);
    layout->addWidget(CheckBoxBalMon, row++, 0, 1, 2);
    layout->setRowStretch(row, 1);
}

// Fills the SMS page. A header row sits over three rows, each of three boxes and a phone number.
// The global boxes follow, and then the NTP group, which starts hidden and is shown by
// ShowNtpControls while CheckSMSOnly is checked.
void TNetNastr::BuildSmsPage(QWidget* page) {
    CheckSMSzvukPriem = NewBox(page, "CheckSMSzvukPriem", QStringLiteral("Звук при приеме SMS"));
    CheckSMS_TrPrd_1 = NewBox(page, "CheckSMS_TrPrd_1");
    CheckSMS_VzSnPrd_1 = NewBox(page, "CheckSMS_VzSnPrd_1");
    CheckSMS_ProchPrd_1 = NewBox(page, "CheckSMS_ProchPrd_1");
    EditSMSN_1 = NewEdit(page, "EditSMSN_1");
    CheckSMS_TrPrd_2 = NewBox(page, "CheckSMS_TrPrd_2");
    CheckSMS_VzSnPrd_2 = NewBox(page, "CheckSMS_VzSnPrd_2");
    CheckSMS_ProchPrd_2 = NewBox(page, "CheckSMS_ProchPrd_2");
    EditSMSN_2 = NewEdit(page, "EditSMSN_2");
    CheckSMS_TrPrd_3 = NewBox(page, "CheckSMS_TrPrd_3");
    CheckSMS_VzSnPrd_3 = NewBox(page, "CheckSMS_VzSnPrd_3");
    CheckSMS_ProchPrd_3 = NewBox(page, "CheckSMS_ProchPrd_3");
    EditSMSN_3 = NewEdit(page, "EditSMSN_3");
    CheckSMSTimePriem = NewBox(page, "CheckSMSTimePriem", QStringLiteral("Время в SMS"));
    CheckPrznVzSn = NewBox(page, "CheckPrznVzSn", QStringLiteral("Вз./Сн. только после Тр.сообщ."));
    CheckSMSOnly =
        NewBox(page, "CheckSMSOnly", QStringLiteral("Разрешить прибору \"Автономную работу\""));
    Label43 = NewLabel(page, "Label43", QString());
    Label44 = NewLabel(page, "Label44", QString());
    Label21 = NewLabel(page, "Label21", QStringLiteral(" Домен - NTP сервера : "));
    // Edit12 and Edit15 both start with DefaultNtpServer, and Edit13 starts with "3".
    Edit12 = NewEdit(page, "Edit12", QString::fromUtf8(DefaultNtpServer));
    Label45 = NewLabel(page, "Label45", QStringLiteral("(точного времени). "));
    Label46 = NewLabel(page, "Label46", QStringLiteral(" Временной регион : "));
    Edit13 = NewEdit(page, "Edit13", QStringLiteral("3"));
    Label47 = NewLabel(page, "Label47", QStringLiteral("(Москва-3 рег.) "));
    Label30 = NewLabel(page, "Label30", QStringLiteral("Сервер по умолчанию "));
    Edit15 = NewEdit(page, "Edit15", QString::fromUtf8(DefaultNtpServer));
    SpeedButton1 = NewButton(page, "SpeedButton1", QStringLiteral("Установить"));

    auto* layout = new QGridLayout(page);
    layout->addWidget(CheckSMSzvukPriem, 0, 0, 1, 5);
    layout->addWidget(new QLabel(QStringLiteral("Тр."), page), 1, 0);
    layout->addWidget(new QLabel(QStringLiteral("Вз/Сн."), page), 1, 1);
    layout->addWidget(new QLabel(QStringLiteral("Проч."), page), 1, 2);
    layout->addWidget(new QLabel(QStringLiteral("Номера телефонов хозорг."), page), 1, 3, 1, 2);
    // Each row lists its three boxes for columns 0 to 2 and then its number field. The loop puts a
    // fixed "+7" label into column 3 and the field into column 4.
    const std::array<std::array<QWidget*, 4>, 3> rows{{
        {CheckSMS_TrPrd_1, CheckSMS_VzSnPrd_1, CheckSMS_ProchPrd_1, EditSMSN_1},
        {CheckSMS_TrPrd_2, CheckSMS_VzSnPrd_2, CheckSMS_ProchPrd_2, EditSMSN_2},
        {CheckSMS_TrPrd_3, CheckSMS_VzSnPrd_3, CheckSMS_ProchPrd_3, EditSMSN_3},
    }};
    // The number rows are 2 to 4, so row leaves the loop at 5. The rows then run as follows: 5
    // time, 6 ordering, 7 autonomous work, 8 and 9 the spare labels, 10 to 12 the NTP rows, and 13
    // is the stretch row.
    int row = 2;
    for (const auto& controls : rows) {
        layout->addWidget(controls[0], row, 0);
        layout->addWidget(controls[1], row, 1);
        layout->addWidget(controls[2], row, 2);
        layout->addWidget(new QLabel(QStringLiteral("+7"), page), row, 3);
        layout->addWidget(controls[3], row, 4);
        ++row;
    }
    layout->addWidget(CheckSMSTimePriem, row++, 0, 1, 5);
    layout->addWidget(CheckPrznVzSn, row++, 0, 1, 5);
    layout->addWidget(CheckSMSOnly, row++, 0, 1, 5);
    layout->addWidget(Label43, row++, 0, 1, 5);
    layout->addWidget(Label44, row++, 0, 1, 5);
    layout->addWidget(Label21, row, 0, 1, 2);
    layout->addWidget(Edit12, row, 2, 1, 2);
    layout->addWidget(Label45, row++, 4);
    layout->addWidget(Label46, row, 0, 1, 2);
    layout->addWidget(Edit13, row, 2, 1, 2);
    layout->addWidget(Label47, row++, 4);
    layout->addWidget(Label30, row, 0, 1, 2);
    layout->addWidget(Edit15, row, 2, 1, 2);
    layout->addWidget(SpeedButton1, row++, 4);
    layout->setRowStretch(row, 1);
    // This is the same list that ShowNtpControls toggles, so a control added to one list must be
    // added to the other as well.
    for (QWidget* ntp : std::initializer_list<QWidget*>{Label21, Label45, Label46, Label47, Edit12,
                                                        Edit13, Edit15, SpeedButton1, Label30}) {
        ntp->setVisible(false);
    }
}

}  // namespace kv::service
