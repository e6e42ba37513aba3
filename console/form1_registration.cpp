// The registration page: the mode (every new panel, or one number), the number field, the
// switches that allow unregistering and substitution, and the buttons of the device table.
//
// Any edit of the number or change of mode closes registration first, so a new number or mode
// applies only once registration is switched on again.

#include <QAction>
#include <QCheckBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <algorithm>

#include "console/ask.h"
#include "console/form1.h"
#include "console/form1_settings.h"
#include "core/device_file.h"

namespace kv::console {

namespace {

// Three groups of at most two digits: no group can name a number beyond one byte.
const QRegularExpression& RegOneNumberPattern() {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{0,2}(/[0-9]{0,2}){0,2}")));
    return pattern;
}

bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// A key that types no character (arrows, Delete, Home, Tab, the Ctrl shortcuts) keeps its usual
// work; what it changes is held to the field's validator.
bool TypesNoCharacter(const QString& text) {
    return text.isEmpty() || text.front() < u' ' || text.front() == u'\x7f';
}

// "a/b/c" read left to right: the groups before the first two "/" go to bytes 1 and 2, the group
// after the second "/" to byte 3 when there are exactly two. False at the first group that is no
// number; the bytes stored before it stay stored, those after it keep their values.
bool StoreRegOneNumber(const QString& text, std::array<Flag, 5>& target) {
    const auto store = [&target](const QString& group, std::size_t byte) {
        const std::optional<int> value = ParseNumber(group.toStdString());
        if (!value || *value < 0 || *value > 255) return false;
        target[byte].store(static_cast<std::uint8_t>(*value));
        return true;
    };
    const QStringList groups = text.split(u'/');
    const int slashes = static_cast<int>(groups.size()) - 1;
    for (int index = 0; index < std::min(slashes, 2); ++index) {
        if (!store(groups[index], static_cast<std::size_t>(index) + 1)) return false;
    }
    return slashes != 2 || store(groups[2], 3);
}

// Keys, clicks and leaving of the number field.
class EditRegOneEvents final : public QObject {
public:
    explicit EditRegOneEvents(TForm1& form) : QObject(form.EditRegOne), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
                if (form_.EditRegOneKeyPress(static_cast<QKeyEvent*>(event))) return true;
                break;
            case QEvent::MouseButtonPress:
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                    form_.EditRegOneClick();
                }
                break;
            case QEvent::FocusOut: {
                // Leaving the field, not the window: switching to another program is no edit.
                const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
                    form_.EditRegOneExit();
                }
                break;
            }
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TForm1& form_;
};

}  // namespace

void TForm1::InstallEditRegOneFilter() {
    EditRegOne->installEventFilter(new EditRegOneEvents(*this));
    // What arrives without a typed character (a paste, Delete, a drop) keeps to the same rule,
    // wherever the caret is.
    EditRegOne->setValidator(new QRegularExpressionValidator(RegOneNumberPattern(), EditRegOne));
    // And any such edit closes registration, as a typed key does.
    connect(EditRegOne, &QLineEdit::textEdited, this, [this] { EditRegOneClick(); });
}

void TForm1::RegOneClick() {
    LinkOptions& o = link_->options;
    // Closed before the mode changes: an open registration never runs in the other mode.
    o.RegistrationActive = 0;
    CheckBox3->setChecked(false);
    o.RegOneTarget[0] = RegOne->isChecked() ? 1 : 0;
    EditRegOne->setVisible(RegOne->isChecked());
}

void TForm1::EditRegOneClick() {
    link_->options.RegistrationActive = 0;
    CheckBox3->setChecked(false);
}

// True when the key is dropped.
bool TForm1::EditRegOneKeyPress(QKeyEvent* key) {
    // Shortcuts (a paste among them) do their usual work; what they change is held to the
    // field's validator.
    if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    if (key->key() != Qt::Key_Backspace) {
        const QString text = key->text();
        if (TypesNoCharacter(text)) return false;
        if (text.size() != 1) return true;
        const QChar c = text.front();
        if (!IsDigit(c) && c != u'/') return true;
        // The text as the key would leave it: the caret may stand in any group, and a selection
        // is replaced.
        QString after = EditRegOne->text();
        const bool selected = EditRegOne->hasSelectedText();
        const int start = selected ? EditRegOne->selectionStart() : EditRegOne->cursorPosition();
        after.replace(start, selected ? EditRegOne->selectedText().size() : 0, c);
        if (c == u'/' && (EditRegOne->text().isEmpty() || after.startsWith(u'/'))) return true;
        if (!RegOneNumberPattern().match(after).hasMatch()) return true;
    }
    EditRegOneClick();
    return false;
}

void TForm1::EditRegOneExit() {
    if (!StoreRegOneNumber(EditRegOne->text(), link_->options.RegOneTarget)) {
        Okno(QStringLiteral("Ошибка преобразования \"EditRegOneExit\""));
    }
}

void TForm1::DelOneZaregClick() {
    const bool on = DelOneZareg->isChecked();
    N7->setVisible(on);
    // Allowed for five minutes at most.
    if (on && !AvtStop->isActive()) AvtStop->start();
}

void TForm1::CheckBoxEnPodmClick() {
    YesPodmen->setVisible(CheckBoxEnPodm->isChecked());
}

void TForm1::BitBtn1Click() {
    const bool yes =
        ask(this, QStringLiteral("Кворвейн-Net"),
            QStringLiteral("Внимание - Все зарегистрированные приборы будут удалены! Исполнить?"));
    if (!yes || shutDown_) return;
    link_->table.UnregisterAll(notifier_);
}

void TForm1::OpenFFClick() {
    const FileResult loaded = LoadNdx(link_->table, DeviceFilePath(), link_->log);
    if (!loaded.ok) ReportError(QString::fromStdString(loaded.error));
    // A file that could be neither read nor copied aside is never replaced by this run.
    tableReady_ = loaded.ok || loaded.mayReplace;
}

void TForm1::Button2Click() {
    SaveDeviceFile();
}

void TForm1::Button4Click() {
    const FileResult compared = CompareNdx(link_->table, DeviceFilePath(), link_->log);
    if (!compared.ok) ReportError(QString::fromStdString(compared.error));
}

void TForm1::ButtonClient_ClearMusorClick() {
    link_->table.TrimDeviceTable(notifier_);
}

void TForm1::BitBtn2Click() {
    std::string error;
    if (!SaveRegistrationObjTxt(error)) {
        inform(this, QString::fromUtf8(AppCaption), QString::fromStdString(error));
    }
}

}  // namespace kv::console
