// The code and key grids: typing into their cells, marking rights with the mouse or the space
// bar, and storing every row into the image when a grid is left; the key just read or typed
// stored in the key grid, and a key deleted.

#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

#include "configurator/config_codecs.h"
#include "configurator/config_window.h"
#include "service/cp1251.h"

namespace kv::configurator {

namespace {

constexpr const char* Mark = "  +";
constexpr const char* CodeRefusedCaption = "Код не принят";
constexpr const char* CodeRefusedText = "Код должен состоять из 4 цифр.";

QString CellText(const QTableWidget* grid, int row, int column) {
    return grid->item(row, column)->text();
}

void SetCell(QTableWidget* grid, int row, int column, const QString& text) {
    grid->item(row, column)->setText(text);
}

// Bits 0..7 from eight cells from `first` on, each non-empty cell rewritten as `mark`.
std::uint8_t TakeRights(QTableWidget* grid, int row, int first, const QString& mark) {
    std::uint8_t rights = 0;
    for (int j = 0; j < 8; ++j) {
        if (CellText(grid, row, first + j).isEmpty()) continue;
        SetCell(grid, row, first + j, mark);
        rights = static_cast<std::uint8_t>(rights | 1u << j);
    }
    return rights;
}

bool IsBackspace(const QKeyEvent* key) {
    return key->key() == Qt::Key_Backspace;
}

// A key that types nothing (arrows, Tab, Enter) moves about the grid as usual.
bool TypesNothing(const QKeyEvent* key) {
    return !IsBackspace(key) && (key->text().isEmpty() || !key->text().at(0).isPrint());
}

void DropLast(QTableWidget* grid, int row, int column) {
    QString text = CellText(grid, row, column);
    text.chop(1);
    SetCell(grid, row, column, text);
}

}  // namespace

void TFormConfig::ConnectGrids() {
    OnKey(StringGridCode, [this](QKeyEvent* key) { return CodeGridKeyPress(key); });
    OnKey(StringGridKey, [this](QKeyEvent* key) { return KeyGridKeyPress(key); });
    OnExit(StringGridCode, [this] { StringGridCodeExit(); });
    OnExit(StringGridKey, [this] { StringGridKeyExit(); });
    connect(StringGridCode, &QTableWidget::cellPressed, this,
            [this](int row, int column) { FlagCellPressed(StringGridCode, row, column, 3, 7); });
    connect(StringGridKey, &QTableWidget::cellPressed, this,
            [this](int row, int column) { FlagCellPressed(StringGridKey, row, column, 2, 6); });
    connect(StringGridKey, &QTableWidget::cellClicked, this,
            [this](int row, int column) { KeyGridClick(row, column); });
}

// Codes take up to four digits; the rights columns toggle with the space bar.
bool TFormConfig::CodeGridKeyPress(QKeyEvent* key) {
    if (TypesNothing(key)) return false;
    const int row = StringGridCode->currentRow();
    const int column = StringGridCode->currentColumn();
    // The installer's record has no duress code: its cell is a caption.
    if (row < 1 || column < 1 || (row == 1 && column == 2)) return true;
    if (column <= 2) {
        const QString typed = key->text();
        if (IsBackspace(key)) {
            DropLast(StringGridCode, row, column);
        } else if (typed.size() == 1 && typed.at(0) >= u'0' && typed.at(0) <= u'9' &&
                   CellText(StringGridCode, row, column).size() < 4) {
            SetCell(StringGridCode, row, column, CellText(StringGridCode, row, column) + typed);
        }
        return true;
    }
    if (key->key() == Qt::Key_Space) {
        const bool marked = !CellText(StringGridCode, row, column).isEmpty();
        SetCell(StringGridCode, row, column, marked ? QString() : QString::fromLatin1(Mark));
    }
    return true;
}

// Only the key name (0xFB) is typed: at most eight characters, what the image holds.
bool TFormConfig::KeyGridKeyPress(QKeyEvent* key) {
    if (TypesNothing(key)) return false;
    const int row = StringGridKey->currentRow();
    const int column = StringGridKey->currentColumn();
    if (row < 1 || column != 10) return true;
    if (IsBackspace(key)) {
        DropLast(StringGridKey, row, column);
    } else if (CellText(StringGridKey, row, column).size() < 8) {
        SetCell(StringGridKey, row, column, CellText(StringGridKey, row, column) + key->text());
    }
    return true;
}

// A press on a rights cell marks or clears it. With the Sur-Gard output on, the disarming
// columns name partitions, and a code or key disarms one of them at most.
void TFormConfig::FlagCellPressed(QTableWidget* grid, int row, int column, int firstFlag,
                                  int firstOff) {
    if (row < 1 || column < firstFlag || column >= firstFlag + 8) return;
    if (setup_.SurGardEn && setup_.SurGardEn() && column >= firstOff) {
        for (int c = firstOff; c < firstOff + 4; ++c) SetCell(grid, row, c, QString());
    }
    const bool marked = !CellText(grid, row, column).isEmpty();
    SetCell(grid, row, column, marked ? QString() : QString::fromLatin1(Mark));
}

// A click on a key cell starts reading a key into that row.
void TFormConfig::KeyGridClick(int row, int column) {
    if (row < 1 || column != 1 || ButtonKey->isHidden()) return;
    session_.ButtonKeyClick();
    RunWhenIdle();
}

void TFormConfig::StringGridCodeExit() {
    // The 0xFB model keeps other settings where the codes of the others lie.
    if (Gsm()) return;
    bool refused = false;
    for (int r = 1; r <= CodeRecordCount; ++r) {
        const std::uint8_t rights = TakeRights(StringGridCode, r, 3, QStringLiteral("+"));
        const CodeRowRefused row =
            StoreCodeRow(image_, r - 1, CellText(StringGridCode, r, 1).toStdString(),
                         CellText(StringGridCode, r, 2).toStdString(), rights);
        if (!row.Any()) continue;
        // A code cut short is not taken: the cell shows again the code the panel will get.
        const CodeRowView stored = ShowCodeRow(image_, r - 1);
        if (row.code) SetCell(StringGridCode, r, 1, QString::fromStdString(stored.code));
        if (row.duress) SetCell(StringGridCode, r, 2, QString::fromStdString(stored.duress));
        refused = true;
    }
    if (refused) ShowMessage(CodeRefusedCaption, CodeRefusedText);
}

void TFormConfig::StringGridKeyExit() {
    for (int r = 1; r <= KeyCount; ++r) {
        const std::uint8_t rights = TakeRights(StringGridKey, r, 2, QStringLiteral(" +"));
        StoreKeyRow(image_, Type(), r - 1, CellText(StringGridKey, r, 1).toStdString(), rights);
        if (Gsm()) {
            StoreKeyName(image_, r - 1,
                         service::ToCp1251(CellText(StringGridKey, r, 10).toStdString()));
        }
    }
}

// The key just read (or typed) into the current row; a row that holds it already gives it up
// only if the user agrees, else nothing is stored.
void TFormConfig::ButtonWriteKeyClick() {
    const QString key = QString::fromStdString(KeyEntryText(session_.ConfigKeyBytes, Type()));
    bool refused = false;
    for (int r = 1; r <= KeyCount && !refused; ++r) {
        if (CellText(StringGridKey, r, 1) != key) continue;
        const QString caption = QStringLiteral("Такой ключ уже есть");
        const QString question = QStringLiteral("Удалить старый?");
        const DialogOpen open(dialogsOpen_);
        const bool yes = setup_.ask
                             ? setup_.ask(caption, question)
                             : QMessageBox::question(this, caption, question) == QMessageBox::Yes;
        if (yes) {
            SetCell(StringGridKey, r, 1, QString());
        } else {
            refused = true;
        }
    }
    const int row = StringGridKey->currentRow();
    if (!refused && row >= 1 && row <= KeyCount) SetCell(StringGridKey, row, 1, key);
    StringGridKeyExit();
}

void TFormConfig::Button2Click() {
    const int row = StringGridKey->currentRow();
    if (row >= 1 && row <= KeyCount) SetCell(StringGridKey, row, 1, QString());
    StringGridKeyExit();
}

}  // namespace kv::configurator
