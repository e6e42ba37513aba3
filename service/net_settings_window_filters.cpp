// The fields' key rules. Each judges the whole text that a key, a paste or a drop would leave,
// wherever the caret stands, so that no field can hold what its byte cannot: an address or
// number part above 255, a MAC group above FF, a port above 65535. A deletion always passes
// (it is how a wrong text is mended); a text that a deletion left out of range is refused by the
// record's build instead.

#include <QLineEdit>
#include <QValidator>
#include <functional>
#include <utility>

#include "service/net_settings_window.h"
#include "service/remote_service_window.h"

namespace kv::service {

namespace {

constexpr int IpParts = 4;
constexpr int NumberParts = 3;
constexpr int MacGroups = 6;
constexpr int DecimalPartDigits = 3;
constexpr int HexGroupDigits = 2;
constexpr int ByteMaximum = 255;
constexpr int PortDigits = 5;
constexpr int PortMaximum = 65535;
constexpr int NameChars = 24;
constexpr int BalanceChars = 10;
constexpr int PhoneDigits = 10;
constexpr int ZoneDigits = 2;

bool IsDecimal(QChar c) {
    return c >= u'0' && c <= u'9';
}

int HexValue(QChar c) {
    if (IsDecimal(c)) return c.unicode() - u'0';
    if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
    return -1;
}

// Parts split at `separator`, at most `parts` of them, each at most `digits` digits of `base`
// with a value of at most 255; empty parts pass (the record gives them their default).
KeyVerdict SeparatedBytes(const QString& text, QChar separator, int parts, int base, int digits) {
    int separators = 0;
    int partDigits = 0;
    int value = 0;
    for (const QChar c : text) {
        if (c == separator) {
            if (++separators >= parts) return KeyVerdict::Refused;
            partDigits = 0;
            value = 0;
            continue;
        }
        const int digit = base == 16 ? HexValue(c) : (IsDecimal(c) ? c.unicode() - u'0' : -1);
        if (digit < 0) return KeyVerdict::Refused;
        value = value * base + digit;
        if (++partDigits > digits || value > ByteMaximum) return KeyVerdict::Refused;
    }
    return KeyVerdict::Accepted;
}

KeyVerdict Digits(const QString& text, int maxDigits) {
    if (text.size() > maxDigits) return KeyVerdict::Refused;
    for (const QChar c : text) {
        if (!IsDecimal(c)) return KeyVerdict::Refused;
    }
    return KeyVerdict::Accepted;
}

// Names end at the first blank in the panel's record, so none can be typed.
KeyVerdict NoBlanks(const QString& text, int maxChars) {
    if (text.size() > maxChars) return KeyVerdict::Refused;
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control) return KeyVerdict::Refused;
    }
    return KeyVerdict::Accepted;
}

// `after` is `before` with one stretch taken out (Backspace, Delete, a cut).
bool IsDeletion(const QString& before, const QString& after) {
    if (after.size() >= before.size()) return false;
    qsizetype common = 0;
    while (common < after.size() && after[common] == before[common]) ++common;
    return before.endsWith(QStringView(after).mid(common));
}

using KeyRule = KeyVerdict (*)(const QString&);

class KeyRuleValidator final : public QValidator {
public:
    KeyRuleValidator(QLineEdit* edit, KeyRule rule, std::function<void()> outOfRange)
        : QValidator(edit),
          rule_(rule),
          outOfRange_(std::move(outOfRange)),
          accepted_(edit->text()) {
        // Whatever the field took, typed or put there by the program, is what the next change is
        // judged against.
        connect(edit, &QLineEdit::textChanged, this,
                [this](const QString& text) { accepted_ = text; });
    }

    State validate(QString& input, int&) const override {
        if (input == accepted_ || IsDeletion(accepted_, input)) return Acceptable;
        switch (rule_(input)) {
            case KeyVerdict::Accepted:
                return Acceptable;
            case KeyVerdict::PortOutOfRange:
                if (outOfRange_) outOfRange_();
                return Invalid;
            case KeyVerdict::Refused:
                break;
        }
        return Invalid;
    }

private:
    KeyRule rule_;
    std::function<void()> outOfRange_;
    QString accepted_;
};

}  // namespace

KeyVerdict TNetNastr::Edit2KeyPress(const QString& text) {
    return SeparatedBytes(text, u'.', IpParts, 10, DecimalPartDigits);
}

KeyVerdict TNetNastr::Edit3KeyPress(const QString& text) {
    if (Digits(text, PortDigits) != KeyVerdict::Accepted) return KeyVerdict::Refused;
    return text.isEmpty() || text.toInt() <= PortMaximum ? KeyVerdict::Accepted
                                                         : KeyVerdict::PortOutOfRange;
}

KeyVerdict TNetNastr::Edit10KeyPress(const QString& text) {
    return SeparatedBytes(text, u'/', NumberParts, 10, DecimalPartDigits);
}

KeyVerdict TNetNastr::edtHostKeyPress(const QString& text) {
    return SeparatedBytes(text, u':', MacGroups, 16, HexGroupDigits);
}

KeyVerdict TNetNastr::Edit14KeyPress(const QString& text) {
    return NoBlanks(text, NameChars);
}

KeyVerdict TNetNastr::Edit17KeyPress(const QString& text) {
    return NoBlanks(text, BalanceChars);
}

KeyVerdict TNetNastr::EditSMSN_1KeyPress(const QString& text) {
    return Digits(text, PhoneDigits);
}

KeyVerdict TNetNastr::Edit13KeyPress(const QString& text) {
    return Digits(text, ZoneDigits);
}

void TNetNastr::InstallKeyRules() {
    const auto install = [](std::initializer_list<QLineEdit*> edits, KeyRule rule,
                            const std::function<void()>& outOfRange = {}) {
        for (QLineEdit* edit : edits)
            edit->setValidator(new KeyRuleValidator(edit, rule, outOfRange));
    };
    install({Edit2, Edit4, Edit5, Edit6, Edit7, Edit8, IpServ2, Edit1, Edit21}, &Edit2KeyPress);
    install({Edit3, Edit9, PortServ2, Edit11, Edit22}, &Edit3KeyPress,
            [this] { setup_.frmMain.AddLine(PortOutOfRange); });
    install({Edit10}, &Edit10KeyPress);
    install({edtHost}, &edtHostKeyPress);
    install({Edit14, Ipn2, Edit12, Edit15}, &Edit14KeyPress);
    install({Edit17, Edit18}, &Edit17KeyPress);
    install({EditSMSN_1, EditSMSN_2, EditSMSN_3}, &EditSMSN_1KeyPress);
    install({Edit13}, &Edit13KeyPress);
}

void SetFieldText(QLineEdit* edit, const QString& text) {
    // The rules judge what a person types; a record's text (a time zone 255, say) goes in whole.
    const QValidator* rule = edit->validator();
    edit->setValidator(nullptr);
    edit->setText(text);
    edit->setValidator(rule);
}

}  // namespace kv::service
