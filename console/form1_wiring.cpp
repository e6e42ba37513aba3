// Which handler each control runs, and the key filter of the number fields.

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include "console/address_list.h"
#include "console/form1.h"

namespace kv::console {

void TForm1::ConnectHandlers() {
    // A check box's handler runs whenever its state changes, by a click or by the program.
    const auto onToggle = [this](QCheckBox* box, void (TForm1::*handler)()) {
        connect(box, &QCheckBox::toggled, this, [this, handler] { (this->*handler)(); });
    };
    onToggle(VklRedParam, &TForm1::VklRedParamClick);
    onToggle(NastrPrib, &TForm1::NastrPribClick);
    onToggle(CheckPOVTORTLG, &TForm1::CheckPOVTORTLGClick);
    onToggle(CheckBoxBalanseGsm, &TForm1::CheckBoxBalanseGsmClick);
    onToggle(CheckSostAvar, &TForm1::CheckSostAvarClick);
    onToggle(CheckMoteKTS, &TForm1::CheckMoteKTSClick);
    onToggle(CheckBox_Internet, &TForm1::CheckBox_InternetClick);
    onToggle(CheckAvarAltair, &TForm1::CheckAvarAltairClick);
    onToggle(CheckBoxIgnoryPodm, &TForm1::CheckBoxIgnoryPodmClick);
    onToggle(CheckDopFunc, &TForm1::CheckDopFuncClick);
    onToggle(SetKarta_11, &TForm1::SetKarta_11Click);
    onToggle(SetKarta_22, &TForm1::SetKarta_22Click);
    onToggle(GSM_Modem, &TForm1::GSM_ModemClick);
    onToggle(CheckBoxMetric, &TForm1::CheckBoxMetricClick);
    onToggle(CheckBox3, &TForm1::CheckBox3Click);
    onToggle(CheckBox5, &TForm1::CheckBox5Click);
    onToggle(Otladka, &TForm1::OtladkaClick);
    onToggle(CheckBoxStop, &TForm1::CheckBoxStopClick);
    onToggle(CheckBoxEditingSurgard, &TForm1::CheckBoxEditingSurgardClick);
    onToggle(CheckFiltr, &TForm1::CheckFiltrClick);
    // The trace switches copy their state for the worker threads.
    const auto copyTo = [this](QCheckBox* box, Flag LinkOptions::*flag) {
        connect(box, &QCheckBox::toggled, this,
                [this, flag](bool on) { (link_->options.*flag).store(on ? 1 : 0); });
    };
    copyTo(CheckCryptTlg, &LinkOptions::OutCryptTlg);
    copyTo(CheckOutEthern, &LinkOptions::OutEthern);
    copyTo(CheckOutCom, &LinkOptions::OutCom);
    copyTo(CheckBoxCOMpust, &LinkOptions::COMpust);
    // SurGardEn and the "Com" button are wired when the settings have been read.

    connect(SpeedButton9, &QPushButton::clicked, this, [this] { SpeedButton9Click(); });
    connect(ButtonCloseWarning, &QPushButton::clicked, PanelWarning, &QFrame::hide);
    connect(IpPortApply, &QPushButton::clicked, this, [this] { IpPortApplyClick(); });
    connect(ButtonSaveSurGard, &QPushButton::clicked, this, [this] { ButtonSaveSurGardClick(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { SpeedButton4Click(); });
    connect(SpeedButton5, &QPushButton::clicked, MemoTrafic, &QPlainTextEdit::clear);
    connect(SpeedButton7, &QPushButton::clicked, Memo1, &QPlainTextEdit::clear);

    // The help window and the debug page's change list.
    connect(ButtonHelp, &QPushButton::clicked, this, [this] { ButtonHelpClick(); });
    connect(SpeedButton2, &QPushButton::clicked, this, [this] { SpeedButton2Click(); });

    // A list runs its handler when the user picks an item; setting it from the program does not.
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    connect(ComboBox2, &QComboBox::activated, this, [this] { ComboBox2Change(); });
    connect(ComboBoxNaruchUO, &QComboBox::activated, this, [this] { ComboBoxNaruchUOExit(); });
    connect(BoxNPovtor, &QComboBox::activated, this, [this] { BoxNPovtorExit(); });
    connect(BoxTimePovtor, &QComboBox::activated, this, [this] { BoxTimePovtorExit(); });

    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
        const int leaving = currentPage_;
        currentPage_ = index;
        PageControl1Changing(leaving);
    });

    connect(Timer_I_Giv, &QTimer::timeout, this, [this] { Timer_I_GivTimer(); });
    connect(AvtStop, &QTimer::timeout, this, [this] { AvtStopTimer(); });
    connect(TimerWriteFile, &QTimer::timeout, this, [this] { TimerWriteFileTimer(); });
    connect(TimerProxi, &QTimer::timeout, this, [this] { TimerProxiTimer(); });
    connect(TimerHide, &QTimer::timeout, this, [this] { TimerHideTimer(); });

    connect(N1, &QAction::triggered, this, [this] { N1Click(); });
    connect(N3, &QAction::triggered, this, [this] { N3Click(); });
    connect(CoolTrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) {
                    N1Click();
                }
            });

    for (QLineEdit* field :
         {EditPortServ1, EditPortServ2, EditPortGSM, SurGard_Port_TCP, SurGard_COM_BaudRate,
          SurGard_channel_Edit, SurGard_line_Edit, SurGard_timeout_Edit}) {
        field->installEventFilter(this);
        // Text that arrives without keys (paste, drag and drop) is held to the same rule.
        const QRegularExpression digits(QStringLiteral("[0-9]{0,%1}").arg(NumberFieldLimit(field)));
        field->setValidator(new QRegularExpressionValidator(digits, field));
    }

    // The traffic limit and the filter's number: their keys, a click into the filter, leaving
    // them; what arrives without keys keeps to the same characters.
    const auto filtered = [this](QLineEdit* field, const QString& pattern) {
        field->installEventFilter(this);
        field->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), field));
    };
    filtered(Edit2, QStringLiteral("[0-9]{0,5}"));
    filtered(FiltrNPult, QStringLiteral("[0-9]*(/[0-9]*){0,2}"));

    // The address lists refill from the machine's adapters as they open, and a chosen address
    // brings its gateway; the metric buttons; the GSM gateway's ping ends with the close.
    for (QComboBox* list : {IpAdrrServ_1, IpAdrrServ_2, IpAdrrGsm, ComboBoxSurGard_IP}) {
        if (auto* opening = qobject_cast<AddressList*>(list)) {
            connect(opening, &AddressList::aboutToShowPopup, this,
                    [this, list] { IpAdrrServ_1DropDown(list); });
        }
    }
    connect(IpAdrrServ_1, &QComboBox::activated, this, [this] { IpAdrrServ_1Select(); });
    connect(IpAdrrServ_2, &QComboBox::activated, this, [this] { IpAdrrServ_2Select(); });
    connect(IpAdrrGsm, &QComboBox::activated, this, [this] { IpAdrrGsmSelect(); });
    connect(SpeedButton8, &QPushButton::clicked, this, [this] { SpeedButton8Click(); });
    connect(SpeedButton10, &QPushButton::clicked, this, [this] { SpeedButton10Click(); });
    connect(SpeedButton11, &QPushButton::clicked, this, [this] { SpeedButton11Click(); });
    connect(this, &TForm1::closed, this, [this] { IdIcmpClient1->Cancel(); });

    // The device grid: its device menu (a right press on a row), its sort menu (a right press on
    // the header), the menus' items and the refresh; the registration page: mode, number field,
    // switches and table buttons.
    connect(StringGridIpAdr, &QTableWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) {
                const QModelIndex cell = StringGridIpAdr->indexAt(pos);
                const QPoint global = StringGridIpAdr->viewport()->mapToGlobal(pos);
                StringGridIpAdrMouseDown(Qt::RightButton, false, cell.row(), cell.column(), global);
                PopupMenu2->popup(global);
            });
    QHeaderView* gridHeader = StringGridIpAdr->horizontalHeader();
    gridHeader->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(gridHeader, &QHeaderView::customContextMenuRequested, this,
            [this, gridHeader](const QPoint& pos) {
                StringGridIpAdrMouseDown(Qt::RightButton, true, -1, gridHeader->logicalIndexAt(pos),
                                         gridHeader->viewport()->mapToGlobal(pos));
            });
    connect(PopupMenu2, &QMenu::aboutToShow, this, [this] { PopupMenu2Popup(); });
    const auto onTrigger = [this](QAction* item, void (TForm1::*handler)()) {
        connect(item, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    };
    onTrigger(N5, &TForm1::N5Click);
    onTrigger(PIC18F46201, &TForm1::PIC18F46201Click);
    onTrigger(N7, &TForm1::N7Click);
    onTrigger(YesPodmen, &TForm1::YesPodmenClick);
    onTrigger(LANGSM1, &TForm1::LANGSM1Click);
    onTrigger(SIM11, &TForm1::SIM11Click);
    onTrigger(SIM21, &TForm1::SIM21Click);
    onTrigger(SIM12, &TForm1::SIM12Click);
    onTrigger(SIM22, &TForm1::SIM22Click);
    onTrigger(N4, &TForm1::N4Click);
    onTrigger(N6, &TForm1::N6Click);
    onTrigger(SetFiltr, &TForm1::SetFiltrClick);
    onTrigger(MenuItemVozrast, &TForm1::MenuItemVozrastClick);
    onTrigger(MenuItemUbivan, &TForm1::MenuItemUbivanClick);
    const auto onClick = [this](QPushButton* button, void (TForm1::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    onClick(Button5, &TForm1::Button5Click);
    onClick(BitBtn1, &TForm1::BitBtn1Click);
    onClick(BitBtn2, &TForm1::BitBtn2Click);
    onClick(OpenFF, &TForm1::OpenFFClick);
    onClick(Button2, &TForm1::Button2Click);
    onClick(Button4, &TForm1::Button4Click);
    onClick(ButtonClient_ClearMusor, &TForm1::ButtonClient_ClearMusorClick);
    // Either mode button runs the handler once, when it becomes the checked one.
    for (QRadioButton* mode : {RegOne, RegOll}) {
        connect(mode, &QRadioButton::toggled, this, [this](bool on) {
            if (on) RegOneClick();
        });
    }
    onToggle(DelOneZareg, &TForm1::DelOneZaregClick);
    onToggle(CheckBoxEnPodm, &TForm1::CheckBoxEnPodmClick);
    InstallEditRegOneFilter();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (field != nullptr && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (field == Edit2) return Edit2KeyPress(key);
        if (field == FiltrNPult) return FiltrNPultKeyPress(key);
        return EditPortServ1KeyPress(field, key);
    }
    if (watched == FiltrNPult && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        FiltrNPultClick();
    }
    if (field != nullptr && event->type() == QEvent::FocusOut) {
        // Leaving the field, not the window: switching to another program is no edit.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (field == EditPortServ1) EditPortServ1Exit();
            if (field == Edit2) Edit2Exit();
            if (field == FiltrNPult) FiltrNPultExit();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// True when the key is dropped.
bool TForm1::EditPortServ1KeyPress(QLineEdit* field, QKeyEvent* key) {
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        EditPortServ1Exit();
        return true;
    }
    if (key->key() == Qt::Key_Backspace) return false;
    const QString text = key->text();
    // Keys that type no character (arrows, Delete, Home, Tab, Escape, the Ctrl shortcuts) keep
    // their usual work; what a paste brings is checked by the field's validator.
    if (text.isEmpty() || text.front() < u' ' || text.front() == u'\x7f') return false;
    if (text.size() != 1 || text.front() < u'0' || text.front() > u'9') return true;
    return field->text().size() >= NumberFieldLimit(field);
}

int TForm1::NumberFieldLimit(const QLineEdit* field) const {
    if (field == SurGard_channel_Edit) return 2;
    if (field == SurGard_line_Edit) return 1;
    if (field == SurGard_timeout_Edit) return 4;
    return 6;
}

}  // namespace kv::console
