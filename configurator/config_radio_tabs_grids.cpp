// The radio tabs' grids: the table widgets over the cell model, the owner edits and "В/С"
// overlays laid over their cells, the in-place combos, the grids' mouse and selection, and the
// tables shown and collected for the exchange.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include "configurator/config_radio_tabs.h"
#include "configurator/radio_grid_texts.h"
#include "configurator/radio_net_dialog.h"

namespace kv::configurator {

namespace {

// A selected cell of a grid that does not have the focus shows no highlight.
class QuietSelectionDelegate final : public QStyledItemDelegate {
public:
    // The table is the delegate's QObject parent, so the delegate is deleted with it, and that
    // same table's focus decides whether a selection is painted.
    explicit QuietSelectionDelegate(QTableWidget* table)
        : QStyledItemDelegate(table), table_(table) {}

protected:
    // This runs for each painted cell. The base class fills the option from the item, and the
    // selected flag is then dropped while the table lacks focus. So the one selected cell shows no
    // highlight while, for instance, the in-place combo (a separate widget) holds the focus.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!table_->hasFocus()) option->state &= ~QStyle::State_Selected;
    }

private:
    QTableWidget* table_;
};

// Row 0 is the heading row and column 0 holds the row numbers. For example, (0,5) and (3,0) are
// fixed and (1,1) is not. NewGrid makes fixed cells enabled but never selectable, and
// GridMouseDown eats presses on them.
bool FixedCell(int column, int row) {
    return column == 0 || row == 0;
}

// visualRect gives viewport coordinates that already include scrolling, so the rect moves when a
// scroll bar moves. Arguments come in as (column, row), while the model index takes (row, column).
GridRect CellRect(const QTableWidget* table, int column, int row) {
    // The overlays and the combo live in the viewport, as the cells do.
    const QRect rect = table->visualRect(table->model()->index(row, column));
    return {rect.left(), rect.top(), rect.width(), rect.height()};
}

void Place(QWidget* widget, GridRect rect) {
    widget->setGeometry(rect.left, rect.top, rect.width, rect.height);
}

}  // namespace

// Builds one grid with hidden headers, because row 0 and column 0 act as headings. It makes one
// item per cell so that RefreshCell always finds an item, and it registers the table in
// Widgets(kind). NewCombo, the overlays and WidgetsOf all read that table, so NewGrid has to run
// before NewCombo for the same kind.
QTableWidget* ConfigRadioTabs::NewGrid(RadioKind kind, QWidget* parent) {
    const RadioGridLayout& layout = RadioGridLayoutOf(kind);
    auto* table = new QTableWidget(RadioGridRowCount, RadioGridColumnCount, parent);
    table->setObjectName(QString::fromLatin1(kind == RadioKind::Rielta ? "StringGrid_TypeRielta"
                                                                       : "StringGrid_Astra"));
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    // The default and minimum heights are set to the same value, so no row can be shrunk below the
    // layout height that the overlay rects are computed from.
    table->verticalHeader()->setDefaultSectionSize(layout.rowHeight);
    table->verticalHeader()->setMinimumSectionSize(layout.rowHeight);
    // The table never edits a cell itself. Choices go through the in-place combo and the owner
    // edits into the cell model, and RefreshCell copies the model back into the items.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setItemDelegate(new QuietSelectionDelegate(table));
    for (int column = 0; column < RadioGridColumnCount; ++column) {
        table->setColumnWidth(column, layout.columnWidths[static_cast<std::size_t>(column)]);
    }
    const QBrush fixed = table->palette().button();
    for (int row = 0; row < RadioGridRowCount; ++row) {
        for (int column = 0; column < RadioGridColumnCount; ++column) {
            auto* item = new QTableWidgetItem;
            // Fixed cells get only ItemIsEnabled and the button background. Every other cell is
            // also selectable, so it can become current and open the combo.
            if (FixedCell(column, row)) {
                item->setFlags(Qt::ItemIsEnabled);
                item->setBackground(fixed);
            } else {
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            }
            table->setItem(row, column, item);
        }
    }
    if (kind == RadioKind::Astra) {
        QPalette palette = table->palette();
        palette.setColor(QPalette::Text, Qt::blue);
        table->setPalette(palette);
    }
    GridWidgets& grid = Widgets(kind);
    grid.table = table;
    // The filter goes on the viewport, which is where presses and resizes of the cells arrive.
    // eventFilter recognises the viewport through WidgetsOf.
    table->viewport()->installEventFilter(this);
    // currentCellChanged passes (row, column) first; the lambda swaps them into SelectCell's
    // (column, row) order and ignores the previous cell.
    connect(table, &QTableWidget::currentCellChanged, this,
            [this, kind](int row, int column) { SelectCell(kind, column, row); });
    // The overlays and the combo sit at viewport coordinates, so every value change of either bar
    // places them again over their cells.
    for (QScrollBar* bar : {table->verticalScrollBar(), table->horizontalScrollBar()}) {
        connect(bar, &QScrollBar::valueChanged, this, [this, kind] { PlaceOverlays(kind); });
    }
    return table;
}

// The combo is a child of the viewport so that CellRect's coordinates apply to it. It starts
// hidden, and SelectCell shows it over a cell. Its filter lets eventFilter treat focus loss as
// leaving the cell. It needs grid.table already set by NewGrid.
QComboBox* ConfigRadioTabs::NewCombo(RadioKind kind) {
    GridWidgets& grid = Widgets(kind);
    auto* combo = new QComboBox(grid.table->viewport());
    combo->hide();
    combo->installEventFilter(this);
    connect(combo, &QComboBox::activated, this, [this, kind](int index) {
        kind == RadioKind::Rielta ? ComboBox2Click(index) : ComboBox1Click(index);
    });
    grid.combo = combo;
    return combo;
}

// Only a grid's viewport or its combo map to that grid. Owner edits and overlays give null here,
// so their events fall through to the later branches of eventFilter. A grid whose table is still
// null is skipped.
const ConfigRadioTabs::GridWidgets* ConfigRadioTabs::WidgetsOf(const QObject* object) const {
    for (const GridWidgets* grid : {&rielta_, &astra_}) {
        if (grid->table && (object == grid->table->viewport() || object == grid->combo)) {
            return grid;
        }
    }
    return nullptr;
}

// Row 0 is the heading, so only rows 1..RadioGridRowCount-1 can have overlays; other rows give
// null. The QPointer also gives null once RemoveOverlays has deleted the widget.
QLineEdit* ConfigRadioTabs::OwnerEdit(RadioKind kind, int row) const {
    if (row < 1 || row >= RadioGridRowCount) return nullptr;
    return Widgets(kind).ownerEdits[static_cast<std::size_t>(row)].data();
}

QLabel* ConfigRadioTabs::ArmOverlay(RadioKind kind, int row) const {
    if (row < 1 || row >= RadioGridRowCount) return nullptr;
    return Widgets(kind).armOverlays[static_cast<std::size_t>(row)].data();
}

// The text is set only when it differs, so a full Refresh leaves unchanged items untouched.
void ConfigRadioTabs::RefreshCell(RadioKind kind, int column, int row) {
    QTableWidgetItem* item = Widgets(kind).table->item(row, column);
    const QString text = QString::fromStdString(grids_.Grid(kind).Cell(column, row));
    if (item && item->text() != text) item->setText(text);
}

// After all the cells, the overlays are placed again, since the model may now show or hide some of
// them.
void ConfigRadioTabs::Refresh(RadioKind kind) {
    for (int row = 0; row < RadioGridRowCount; ++row) {
        for (int column = 0; column < RadioGridColumnCount; ++column) {
            RefreshCell(kind, column, row);
        }
    }
    PlaceOverlays(kind);
}

// delete on a null entry does nothing, and each QPointer turns null once its widget is deleted. So
// calling this a second time deletes nothing, and the array slots stay in place.
void ConfigRadioTabs::RemoveOverlays(RadioKind kind) {
    GridWidgets& grid = Widgets(kind);
    for (auto& edit : grid.ownerEdits) delete edit.data();
    for (auto& overlay : grid.armOverlays) delete overlay.data();
}

// The overlays are rebuilt from the model after a new sensor list. A row gets an owner edit or an
// arm overlay only where the model has one, and all start hidden until PlaceOverlays sets their
// geometry and visibility. The row number is kept in the "Tag" property.
void ConfigRadioTabs::MakeOverlays(RadioKind kind) {
    RemoveOverlays(kind);
    GridWidgets& grid = Widgets(kind);
    const RadioSensorGrid& cells = grids_.Grid(kind);
    QWidget* parent = grid.table->viewport();
    for (int row = 1; row < RadioGridRowCount; ++row) {
        const auto at = static_cast<std::size_t>(row);
        if (cells.OwnerEdit(row)) {
            auto* edit = new QLineEdit(parent);
            edit->setObjectName(QStringLiteral("OwnerEdit_%1").arg(row));
            edit->setProperty("Tag", row);
            edit->setToolTip(QString::fromUtf8(grid_text::OwnerEditHint));
            edit->setContextMenuPolicy(Qt::NoContextMenu);
            edit->setAcceptDrops(false);
            edit->setFrame(false);
            edit->setAutoFillBackground(true);
            edit->setBackgroundRole(QPalette::Window);
            // The filter sends this edit's key presses to OwnerKey, through eventFilter's
            // QLineEdit branch.
            edit->installEventFilter(this);
            edit->hide();
            grid.ownerEdits[at] = edit;
        }
        if (cells.ArmOverlay(row)) {
            auto* overlay = new QLabel(QString::fromUtf8(grid_text::ArmOverlay), parent);
            overlay->setObjectName(QStringLiteral("ArmOverlay_%1").arg(row));
            overlay->setProperty("Tag", row);
            overlay->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            overlay->setAutoFillBackground(true);
            overlay->setBackgroundRole(QPalette::Window);
            overlay->hide();
            grid.armOverlays[at] = overlay;
        }
    }
}

// The model first decides which overlays are shown. Each widget then gets its cell's rect, trimmed
// by OwnerEditRect or ArmOverlayRect: owner edits over the name column, arm overlays over the
// tamper column. raise keeps them above the cells and the viewport's other children.
void ConfigRadioTabs::PlaceOverlays(RadioKind kind) {
    RadioSensorGrid& cells = grids_.Grid(kind);
    cells.PlaceOwnerEdits();
    cells.PlaceArmOverlays();
    GridWidgets& grid = Widgets(kind);
    const RadioGridLayout& layout = cells.Layout();
    for (int row = 1; row < RadioGridRowCount; ++row) {
        const auto at = static_cast<std::size_t>(row);
        // Only rows with both a widget and a model entry are touched; any other widget keeps its
        // old place.
        if (QLineEdit* edit = grid.ownerEdits[at]; edit && cells.OwnerEdit(row)) {
            Place(edit, OwnerEditRect(kind, CellRect(grid.table, layout.nameColumn, row)));
            edit->setVisible(cells.OwnerEdit(row)->shown);
            edit->raise();
        }
        if (QLabel* overlay = grid.armOverlays[at]; overlay && cells.ArmOverlay(row)) {
            Place(overlay, ArmOverlayRect(kind, CellRect(grid.table, layout.tamperColumn, row)));
            overlay->setVisible(cells.ArmOverlay(row)->shown);
            overlay->raise();
        }
    }
}

// This copies each edit's text into its model entry; rows that lack either side are skipped.
void ConfigRadioTabs::TakeOwnerTexts(RadioKind kind) {
    RadioSensorGrid& cells = grids_.Grid(kind);
    for (int row = 1; row < RadioGridRowCount; ++row) {
        QLineEdit* edit = OwnerEdit(kind, row);
        if (RadioOwnerEdit* owner = cells.OwnerEdit(row); edit && owner) {
            owner->text = edit->text().toStdString();
        }
    }
}

// It returns true only for presses on fixed cells, which eats them so a heading never becomes
// current. Other presses return false and still reach the table, as do presses outside any cell.
// For example, a right press on (2,5) becomes GridMouseButton::Right, and if the model answers
// PopupMenu the delete menu opens at the cursor.
bool ConfigRadioTabs::GridMouseDown(GridWidgets& grid, QMouseEvent* event) {
    const QModelIndex index = grid.table->indexAt(event->position().toPoint());
    if (!index.isValid()) return false;
    const int column = index.column();
    const int row = index.row();
    // The heading row and the row numbers take no part.
    if (FixedCell(column, row)) return true;
    // Every button other than right or middle counts as Left.
    const GridMouseButton button = event->button() == Qt::RightButton    ? GridMouseButton::Right
                                   : event->button() == Qt::MiddleButton ? GridMouseButton::Middle
                                                                         : GridMouseButton::Left;
    // This is read before the table handles the press, because that handling may change the
    // current cell.
    const bool current = grid.table->currentRow() == row && grid.table->currentColumn() == column;
    switch (grids_.Grid(grid.kind).MouseDown(column, row, button)) {
        case GridMouseAction::TamperToggled:
            RefreshCell(grid.kind, column, row);
            break;
        case GridMouseAction::PopupMenu:
            PopupMenuDelRieltIzv->popup(event->globalPosition().toPoint());
            break;
        case GridMouseAction::None:
            break;
    }
    // A press on the current cell selects it again; on another cell the table's own press
    // changes the current cell, which selects it.
    if (current) SelectCell(grid.kind, column, row);
    return false;
}

// This does nothing unless the model opens a combo for the cell. The items are replaced only when
// they differ from those shown. Both changes run with the combo's signals blocked, so the
// program's own changes emit nothing. The combo is then shown over the cell and focused, and its
// later focus loss ends the choice through ComboExit.
void ConfigRadioTabs::SelectCell(RadioKind kind, int column, int row) {
    RadioSensorGrid& cells = grids_.Grid(kind);
    if (!cells.SelectCell(column, row)) return;
    QComboBox* combo = Widgets(kind).combo;
    const RadioInPlaceCombo& state = cells.Combo();
    QStringList items;
    for (const std::string& item : state.items) items << QString::fromStdString(item);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
    if (shown != items) {
        const QSignalBlocker quiet(combo);
        combo->clear();
        combo->addItems(items);
    }
    {
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(state.itemIndex);
    }
    Place(combo, InPlaceComboRect(CellRect(Widgets(kind).table, column, row)));
    combo->show();
    combo->raise();
    combo->setFocus(Qt::OtherFocusReason);
}

// Each message the model returns for the chosen index is shown in turn; the model may return none.
void ConfigRadioTabs::ComboClick(RadioKind kind, int index) {
    for (const RadioGridMessage& message : grids_.Grid(kind).ComboClick(index)) {
        Inform(message.caption.c_str(), message.text.c_str());
    }
}

// Nothing happens when the model shows no combo. So a focus loss followed by CollectZoneMap hands
// the choice in only once. Column and row are taken before the model's ComboExit, so the refresh
// targets the cell the combo covered.
void ConfigRadioTabs::ComboExit(RadioKind kind) {
    RadioSensorGrid& cells = grids_.Grid(kind);
    QComboBox* combo = Widgets(kind).combo;
    if (!cells.Combo().shown) return;
    const int column = cells.Combo().column;
    const int row = cells.Combo().row;
    cells.ComboExit(combo->currentIndex());
    combo->hide();
    RefreshCell(kind, column, row);
}

void ConfigRadioTabs::ComboBox2Click(int index) {
    ComboClick(RadioKind::Rielta, index);
}

void ConfigRadioTabs::ComboBox2Exit() {
    ComboExit(RadioKind::Rielta);
}

void ConfigRadioTabs::ComboBox1Click(int index) {
    ComboClick(RadioKind::Astra, index);
}

void ConfigRadioTabs::ComboBox1Exit() {
    ComboExit(RadioKind::Astra);
}

// A paste, Backspace or printable key becomes one input string; Backspace is sent as the single
// character "\b". EditHozOrgKeyPress computes the new text and caret from the current text, the
// replaced range and that input, and returning true stops QLineEdit from editing by itself. For
// example, text "12" with the caret at 2, no selection and key "3" passes start 2, length 0, input
// "3".
bool ConfigRadioTabs::OwnerKey(QLineEdit* edit, QKeyEvent* event) {
    QString input;
    if (event->matches(QKeySequence::Paste)) {
        input = QApplication::clipboard()->text();
    } else if (event->key() == Qt::Key_Backspace) {
        input = QStringLiteral("\b");
    } else if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
        input = event->text();
    } else {
        return false;  // caret keys and the like
    }
    const bool selected = edit->hasSelectedText();
    const int start = selected ? edit->selectionStart() : edit->cursorPosition();
    const int length = selected ? static_cast<int>(edit->selectedText().size()) : 0;
    const LineEditState state =
        EditHozOrgKeyPress(edit->text().toStdString(), start, length, input.toStdString());
    edit->setText(QString::fromStdString(state.text));
    edit->setCursorPosition(state.caret);
    return true;
}

// For a grid's combo, only focus loss counts. It ends the choice unless the focus left for a
// pop-up or because the window was deactivated, so opening the list or switching windows keeps the
// combo open. For the viewport, presses go to GridMouseDown and resizes place the overlays again;
// only fixed-cell presses are eaten.
bool ConfigRadioTabs::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (const GridWidgets* grid = WidgetsOf(watched)) {
        if (watched == grid->combo && type == QEvent::FocusOut) {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
                grid->kind == RadioKind::Rielta ? ComboBox2Exit() : ComboBox1Exit();
            }
        } else if (watched != grid->combo && type == QEvent::MouseButtonPress) {
            return GridMouseDown(Widgets(grid->kind), static_cast<QMouseEvent*>(event));
        } else if (watched != grid->combo && type == QEvent::Resize) {
            PlaceOverlays(grid->kind);
        }
        return false;
    }
    // A key press on any other watched line edit is handled by OwnerKey.
    if (auto* edit = qobject_cast<QLineEdit*>(watched); edit && type == QEvent::KeyPress) {
        return OwnerKey(edit, static_cast<QKeyEvent*>(event));
    }
    // A right press on one of the four network labels opens the network menu and is eaten. Other
    // buttons pass through.
    const bool netField = watched == N_Net_BRHS || watched == N_Litera || watched == Litera_Astra ||
                          watched == Par_Sviaz_Astra;
    if (netField && type == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            PopupMenuNet->popup(mouse->globalPosition().toPoint());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Caption and text are UTF-8. The window's inform is used when it is set; otherwise a warning box
// opens over PageControl1.
void ConfigRadioTabs::Inform(const char* caption, const char* text) {
    const QString title = QString::fromUtf8(caption);
    const QString message = QString::fromUtf8(text);
    if (setup_.inform) {
        setup_.inform(title, message);
    } else {
        QMessageBox::warning(setup_.PageControl1, title, message);
    }
}

// Without the window's ask, only a Yes answer counts, so closing the box gives false.
bool ConfigRadioTabs::Ask(const char* caption, const QString& text) {
    const QString title = QString::fromUtf8(caption);
    if (setup_.ask) return setup_.ask(title, text);
    return QMessageBox::question(setup_.PageControl1, title, text) == QMessageBox::Yes;
}

// The exchange's tables into the grids and back.

void ConfigRadioTabs::ClearSensorGrid(RadioKind kind) {
    // The model is cleared first, then the widgets are deleted, so Refresh finds no overlays left
    // to place.
    grids_.Grid(kind).GridClear();
    RemoveOverlays(kind);
    Refresh(kind);
}

// A new sensor list changes which rows have overlays, so they are rebuilt before Refresh places
// them. An open network dialog of the same kind gets the list as well.
void ConfigRadioTabs::ShowSensorList(RadioKind kind, const RadioSensorBytes& list) {
    grids_.Grid(kind).ShowSensorList(list);
    MakeOverlays(kind);
    Refresh(kind);
    ShowNetLabels(kind);
    if (kind == RadioKind::Rielta) {
        if (FormLitera_Qnet) FormLitera_Qnet->ShowNetParams(list);
    } else if (FormLitera_QnetAstra) {
        FormLitera_QnetAstra->ShowNetTexts(AstraNetTextsFrom(list));
    }
}

void ConfigRadioTabs::ShowZoneMap(RadioKind kind, const RadioZoneBytes& map) {
    grids_.Grid(kind).ShowZoneMap(map);
    Refresh(kind);
}

// After the model has decoded the codes, each owner text is copied into its edit.
void ConfigRadioTabs::ShowOwnerCodes(RadioKind kind, const RadioOwnerBytes& codes) {
    RadioSensorGrid& cells = grids_.Grid(kind);
    cells.ShowOwnerCodes(codes);
    for (int row = 1; row < RadioGridRowCount; ++row) {
        QLineEdit* edit = OwnerEdit(kind, row);
        if (const RadioOwnerEdit* owner = cells.OwnerEdit(row); edit && owner) {
            edit->setText(QString::fromStdString(owner->text));
        }
    }
    PlaceOverlays(kind);
}

void ConfigRadioTabs::CollectZoneMap(RadioKind kind, RadioZoneBytes& map) {
    // A combo still open gives its choice first, as leaving it would.
    ComboExit(kind);
    grids_.Grid(kind).CollectZoneMap(map);
}

// The edits' texts go into the model first, so the collected codes are what the user typed.
void ConfigRadioTabs::CollectOwnerCodes(RadioKind kind, RadioOwnerBytes& codes) {
    TakeOwnerTexts(kind);
    grids_.Grid(kind).CollectOwnerCodes(codes);
}

}  // namespace kv::configurator
