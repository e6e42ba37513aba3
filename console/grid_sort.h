#pragma once
// Sorting a table widget's rows by the cells of one column (the device grid's header menu, and
// the grid again after the device table was reloaded or a device unregistered).

#include "console/grid_sort_keys.h"

class QString;
class QTableWidget;

namespace kv::console {

// Sorts every row under the header by the column's cells in one of the four modes; any other
// mode, or a column the grid does not have, leaves the grid as it is.
void SortGridByColumn(QTableWidget* grid, int column, int mode);
// Moves whole rows (every cell with everything it carries) into the order of `compare`. Rows
// whose cells compare equal keep their order.
void SortGridRows(QTableWidget* grid, int column, CellComparison compare);

// A cell's text; empty for a cell that holds nothing or lies outside the grid.
QString GridCellText(const QTableWidget* grid, int row, int column);

}  // namespace kv::console
