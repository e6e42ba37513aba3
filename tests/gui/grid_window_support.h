#pragma once
// Helpers of the window tests that drive the device grid and the registration page with
// simulated panels: panels of their own, a silence check that does not rest on a time-out, a
// device file of chosen devices, the grid as text, and right presses on the grid and its header.

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QTableWidget>
#include <QtTest/QtTest>
#include <initializer_list>

#include "tests/gui/gui_support.h"
#include "tests/support/sim_panel.h"

namespace kv::test {

// A panel of its own for the window's first card; `seed` makes its identity and key inputs
// differ from those of other panels.
inline SimPanelConfig PanelFor(std::uint16_t serverPort, PanelNumber number, std::uint8_t seed) {
    SimPanelConfig config;
    config.serverPort = serverPort;
    config.number = number;
    config.id = {static_cast<std::uint8_t>(0x30 + seed), 0x12};
    config.keyIn4 = {0x10, 0xAD, 0xBE, seed};
    config.keyIn6 = {0x01, 0x23, seed, 0x67, 0x89, 0xAB};
    config.eventSeq = 0x40;
    config.timeout = std::chrono::seconds(5);
    return config;
}

// A request the server is to leave unanswered: sent with a short wait for the answer, which
// only keeps the test fast.
inline Exchange Unanswered(SimPanel& panel, const std::function<Exchange(SimPanel&)>& send) {
    const auto wait = panel.Config().timeout;
    panel.SetTimeout(std::chrono::milliseconds(200));
    Exchange exchange = send(panel);
    panel.SetTimeout(wait);
    return exchange;
}

// True when `silent` has received nothing: the worker handles datagrams in their order of
// arrival, so once `witness` has its answer, an answer to anything `silent` sent before would
// already be waiting in its socket.
inline bool NothingArrived(SimPanel& silent, SimPanel& witness) {
    static std::uint8_t seq = 0x70;
    const Exchange alive = witness.SendKeepAlive(++seq);
    if (!alive.Ok()) {
        qWarning("witness: %s", Describe(alive).c_str());
        return false;
    }
    return !silent.ReceiveRaw(std::chrono::milliseconds(0)).has_value();
}

// A device stored in the device file: registered, at 127.0.0.1, with its number.
struct StoredDevice {
    std::size_t slot = 0;
    PanelNumber number{};
};

inline void WriteDevices(const std::filesystem::path& file, std::size_t length,
                         std::initializer_list<StoredDevice> devices) {
    TBuffClient table;
    {
        TableAccess access = table.Access();
        access.Resize(length);
        for (const StoredDevice& device : devices) {
            DeviceRecord& record = access[device.slot];
            record.C_Used = 1;
            SetIpText(record, "127.0.0.1");
            record.C_Port = static_cast<std::uint16_t>(40000 + device.slot);
            std::copy(device.number.begin(), device.number.end(), record.C_Num);
        }
    }
    const FileResult saved = SaveNdx(table, file);
    QVERIFY2(saved.ok, saved.error.c_str());
}

inline QString Cell(const console::TForm1& form, int row, int column) {
    const QTableWidgetItem* item = form.StringGridIpAdr->item(row, column);
    return item != nullptr ? item->text() : QString();
}

// One column of the rows that show a device, top to bottom.
inline QStringList ShownColumn(const console::TForm1& form, int column) {
    QStringList shown;
    for (int row = 0; row < form.StringGridIpAdr->rowCount(); ++row) {
        if (!Cell(form, row, 2).isEmpty()) shown << Cell(form, row, column);
    }
    return shown;
}

// The row that shows the number a/b/c, or -1.
inline int RowOf(const console::TForm1& form, const QString& number) {
    for (int row = 0; row < form.StringGridIpAdr->rowCount(); ++row) {
        if (Cell(form, row, 2) == number) return row;
    }
    return -1;
}

// A right press on the header over a column, as the window system delivers it.
inline void RightPressHeader(console::TForm1& form, int column) {
    QHeaderView* header = form.StringGridIpAdr->horizontalHeader();
    const QPoint pos(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                     header->viewport()->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, header->viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(header->viewport(), &event);
}

// A right press on a cell of the grid.
inline void RightPressCell(console::TForm1& form, int row, int column) {
    QTableWidget* grid = form.StringGridIpAdr;
    const QPoint pos = grid->visualRect(grid->model()->index(row, column)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, grid->viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(grid->viewport(), &event);
}

}  // namespace kv::test
