// Which handler each control runs, and the key filter of the number fields.

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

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

    // The device grid's menus, the registration page's mode, number and table buttons, and the
    // metric buttons get their handlers with the grid commands and the network settings.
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
