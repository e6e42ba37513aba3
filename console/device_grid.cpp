// The device grid: one row per registered device (address, port, number, slot, non-payment
// mark), filled from the device table, one row refreshed when a worker thread changed its
// device, and sorted again after a reload with the last choice of the header menu.
//
// The table is read under its lock into plain copies; the widgets are filled after the lock is
// released, so the worker threads never wait for the window.

#include <QAction>
#include <QTableWidget>
#include <string>
#include <vector>

#include "console/form1.h"
#include "console/grid_sort.h"

namespace kv::console {

namespace {

enum GridColumn { ColumnIp = 0, ColumnPort, ColumnNumber, ColumnSlot, ColumnOff, ColumnCount };

// What a row shows of one device, copied while the table is locked.
struct GridDevice {
    std::uint16_t slot = 0;
    std::string ip;
    std::uint16_t port = 0;
    std::string number;
    bool off = false;
};

GridDevice GridDeviceOf(const DeviceRecord& record, std::size_t slot) {
    return {static_cast<std::uint16_t>(slot), IpText(record), record.C_Port, NumberText(record),
            record.NonPaymentOff != 0};
}

void SetCell(QTableWidget* grid, int row, int column, const QString& text) {
    if (QTableWidgetItem* cell = grid->item(row, column)) {
        cell->setText(text);
    } else if (!text.isEmpty()) {
        grid->setItem(row, column, new QTableWidgetItem(text));
    }
}

void WriteRow(QTableWidget* grid, int row, const GridDevice& device) {
    SetCell(grid, row, ColumnIp, QString::fromStdString(device.ip));
    SetCell(grid, row, ColumnPort, QString::number(device.port));
    SetCell(grid, row, ColumnNumber, QString::fromStdString(device.number));
    SetCell(grid, row, ColumnSlot, QString::number(device.slot));
    SetCell(grid, row, ColumnOff, device.off ? QStringLiteral("1") : QString());
}

void ClearRow(QTableWidget* grid, int row) {
    for (int column = 0; column < ColumnCount; ++column) delete grid->takeItem(row, column);
}

}  // namespace

void TForm1::FillDeviceGrid() {
    std::vector<GridDevice> devices;
    // The copy's memory is taken before the lock, so the lock covers the copy alone.
    devices.reserve(link_->table.Access().Length());
    std::size_t length = 0;
    {
        const TableAccess table = link_->table.Access();
        length = table.Length();
        for (std::size_t slot = 0; slot < length; ++slot) {
            if (table[slot].C_Used != 0) devices.push_back(GridDeviceOf(table[slot], slot));
        }
    }

    QTableWidget* grid = StringGridIpAdr;
    const bool updates = grid->updatesEnabled();
    grid->setUpdatesEnabled(false);
    grid->setRowCount(static_cast<int>(length));
    for (int row = 0; row < static_cast<int>(length); ++row) {
        if (static_cast<std::size_t>(row) < devices.size()) {
            WriteRow(grid, row, devices[static_cast<std::size_t>(row)]);
        } else {
            ClearRow(grid, row);
        }
    }
    grid->setUpdatesEnabled(updates);
}

void TForm1::UpdateDeviceGridRow(std::uint16_t slot) {
    const QString slotText = QString::number(slot);
    // The row a refill would give the slot when every slot before it is used.
    const QString natural = GridCellText(StringGridIpAdr, slot, ColumnSlot);
    if (natural.isEmpty() || natural == slotText) {
        SetDeviceGridRow(slot, slot);
        return;
    }
    for (int row = 0; row < StringGridIpAdr->rowCount(); ++row) {
        if (GridCellText(StringGridIpAdr, row, ColumnSlot) == slotText) {
            SetDeviceGridRow(slot, row);
            return;
        }
    }
    FillDeviceGrid();
}

void TForm1::SetDeviceGridRow(std::uint16_t slot, int row) {
    GridDevice device;
    std::size_t length = 0;
    {
        TableAccess table = link_->table.Access();
        length = table.Length();
        if (table.Contains(slot)) device = GridDeviceOf(table[slot], slot);
    }
    // A row past the table, or a slot the table no longer has (it was trimmed while the refresh
    // was on its way).
    if (row < 0 || static_cast<std::size_t>(row) >= length || slot >= length) {
        link_->log.LogMessage("Ошибка записи в Таблицу \"Зарегистр. приборов\".");
        return;
    }
    StringGridIpAdr->setRowCount(static_cast<int>(length));
    WriteRow(StringGridIpAdr, row, device);
}

void TForm1::DeviceTableReloaded(bool sortAgain) {
    FillDeviceGrid();
    if (sortAgain) {
        SortGridByColumn(StringGridIpAdr, MenuItemVozrast->data().toInt(),
                         MenuItemUbivan->data().toInt());
    }
}

}  // namespace kv::console
