/*
 * Sorts a table widget's rows by one column's text. The mode picks a comparison, then every cell
 * is taken out of the grid, the rows are ordered stably by their key text, and the same items are
 * set back row by row.
 */
#include "console/grid_sort.h"

#include <QTableWidget>
#include <algorithm>
#include <string>
#include <vector>

namespace kv::console {

void SortGridByColumn(QTableWidget* grid, int column, int mode) {
    // A mode outside 0 to 3 gives a null comparison, and the grid is left untouched.
    if (const CellComparison compare = ComparisonForMode(mode)) SortGridRows(grid, column, compare);
}

void SortGridRows(QTableWidget* grid, int column, CellComparison compare) {
    struct Row {
        std::string key;
        std::vector<QTableWidgetItem*> cells;
    };
    const int rowCount = grid->rowCount();
    const int columnCount = grid->columnCount();
    // This is checked before updates are switched off, so an out-of-range column returns with the
    // grid's update state unchanged.
    if (column < 0 || column >= columnCount) return;
    const bool updates = grid->updatesEnabled();
    grid->setUpdatesEnabled(false);
    std::vector<Row> rows(static_cast<std::size_t>(rowCount));
    for (int r = 0; r < rowCount; ++r) {
        Row& row = rows[static_cast<std::size_t>(r)];
        row.cells.reserve(static_cast<std::size_t>(columnCount));
        for (int c = 0; c < columnCount; ++c) row.cells.push_back(grid->takeItem(r, c));
        // A row with no item in the key column keeps an empty key, and every comparison puts that
        // row last.
        if (const QTableWidgetItem* keyCell = row.cells[static_cast<std::size_t>(column)]) {
            row.key = keyCell->text().toStdString();
        }
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [compare](const Row& a, const Row& b) { return compare(a.key, b.key) < 0; });
    for (int r = 0; r < rowCount; ++r) {
        const Row& row = rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < columnCount; ++c)
            grid->setItem(r, c, row.cells[static_cast<std::size_t>(c)]);
    }
    // The state saved before the sort is restored rather than forced on, so a caller that had
    // updates off keeps them off.
    grid->setUpdatesEnabled(updates);
}

QString GridCellText(const QTableWidget* grid, int row, int column) {
    const QTableWidgetItem* cell = grid->item(row, column);
    return cell != nullptr ? cell->text() : QString();
}

}  // namespace kv::console
