// The device grid: filled from the device table, one row refreshed in place (found by its slot
// number after a sort), refilled when the row cannot be found, refreshed and refilled through the
// notifier from other threads, shown sorted at start; the grid's sort in its four modes; and the
// exported list of registered devices.

#include <QAction>
#include <QTableWidget>
#include <QtTest/QtTest>
#include <thread>

#include "console/grid_sort.h"
#include "tests/gui/gui_support.h"

namespace kv::test {

using console::TForm1;

namespace {

struct Device {
    std::size_t slot;
    std::array<std::uint8_t, 3> number;
    std::string ip = "10.0.0.1";
    std::uint16_t port = 5000;
    bool off = false;
};

void Register(TableAccess& table, const Device& device) {
    DeviceRecord& record = table[device.slot];
    record.C_Used = 1;
    record.C_Busy = 1;
    std::copy(device.number.begin(), device.number.end(), record.C_Num);
    SetIpText(record, device.ip);
    record.C_Port = device.port;
    record.NonPaymentOff = device.off ? 1 : 0;
}

void Register(PanelLink& link, const Device& device) {
    TableAccess table = link.table.Access();
    Register(table, device);
}

QStringList Row(const QTableWidget* grid, int row) {
    QStringList cells;
    for (int column = 0; column < grid->columnCount(); ++column) {
        cells << console::GridCellText(grid, row, column);
    }
    return cells;
}

QStringList Column(const QTableWidget* grid, int column) {
    QStringList cells;
    for (int row = 0; row < grid->rowCount(); ++row) {
        cells << console::GridCellText(grid, row, column);
    }
    return cells;
}

QList<QStringList> Rows(const QTableWidget* grid) {
    QList<QStringList> rows;
    for (int row = 0; row < grid->rowCount(); ++row) rows << Row(grid, row);
    return rows;
}

// `used` texts first, then empty cells up to `count`.
QStringList Padded(QStringList used, int count) {
    while (used.size() < count) used << QString();
    return used;
}

const QString WriteError = QStringLiteral("Ошибка записи в Таблицу \"Зарегистр. приборов\".");

bool LogHas(const TForm1& form, const QString& text) {
    for (const QString& line : Lines(form.Memo1)) {
        if (line.endsWith(QLatin1Char(' ') + text)) return true;
    }
    return false;
}

}  // namespace

class DeviceGridTest : public QObject {
    Q_OBJECT

private slots:
    void fillListsTheUsedSlotsInSlotOrder();
    void refreshRewritesTheRowThatShowsTheSlot();
    void refreshWritesTheNaturalRowWhenItIsEmpty();
    void refreshOfASlotNoRowShowsRefillsTheGrid();
    void refreshFollowsTheTableAndRefusesRowsPastIt();
    void notifierRefreshesARowAndRefillsAfterAnUnregister();
    void startShowsTheLoadedDevicesSorted();
    void sortOrdersWholeRows_data();
    void sortOrdersWholeRows();
    void registrationListMarksGapsAndEndsWithTheFirstEmptyRow_data();
    void registrationListMarksGapsAndEndsWithTheFirstEmptyRow();
    void registrationListReportsAFailedWrite();
};

void DeviceGridTest::fillListsTheUsedSlotsInSlotOrder() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    QTableWidget* grid = form.StringGridIpAdr;
    // What an earlier fill left behind is cleared.
    grid->setRowCount(30);
    for (int row : {0, 5, 29}) grid->setItem(row, 2, new QTableWidgetItem(QStringLiteral("9/9/9")));

    Register(form.link(), {7, {1, 0, 7}, "192.168.1.17", 5007, true});
    Register(form.link(), {3, {2, 5, 3}, "10.0.0.3", 40003});
    form.FillDeviceGrid();

    QCOMPARE(grid->rowCount(), 20);
    QCOMPARE(Row(grid, 0), (QStringList{"10.0.0.3", "40003", "2/5/3", "3", ""}));
    QCOMPARE(Row(grid, 1), (QStringList{"192.168.1.17", "5007", "1/0/7", "7", "1"}));
    for (int row = 2; row < 20; ++row) QCOMPARE(Row(grid, row), Padded({}, 5));

    // The non-payment mark comes and goes with the device's record; slots 0..7 all used, so slot
    // 7 sits in its own row.
    for (std::size_t slot = 0; slot < 7; ++slot) {
        Register(form.link(), {slot, {1, 0, static_cast<std::uint8_t>(slot)}});
    }
    form.FillDeviceGrid();
    for (const bool off : {false, true, false}) {
        {
            TableAccess table = form.link().table.Access();
            table[7].NonPaymentOff = off ? 1 : 0;
        }
        form.WMRefreshRow(7);
        QCOMPARE(Row(grid, 7), (QStringList{"192.168.1.17", "5007", "1/0/7", "7", off ? "1" : ""}));
    }
}

void DeviceGridTest::refreshRewritesTheRowThatShowsTheSlot() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    QTableWidget* grid = form.StringGridIpAdr;
    for (std::size_t slot = 0; slot < 10; ++slot) {
        Register(form.link(), {slot, {1, 0, static_cast<std::uint8_t>(slot)}});
    }
    form.FillDeviceGrid();
    // Structure numbers downwards: slot 7 moves to row 2, its own row 7 shows slot 2.
    console::SortGridByColumn(grid, 3, console::SortNumberDesc);
    QCOMPARE(console::GridCellText(grid, 2, 3), QStringLiteral("7"));
    QCOMPARE(console::GridCellText(grid, 7, 3), QStringLiteral("2"));
    QList<QStringList> expected = Rows(grid);

    Register(form.link(), {7, {1, 0, 7}, "10.9.9.9", 6000, true});
    Register(form.link(), {2, {1, 0, 2}, "10.2.2.2", 6002});  // changed, but not refreshed
    form.WMRefreshRow(7);
    expected[2] = QStringList{"10.9.9.9", "6000", "1/0/7", "7", "1"};
    QCOMPARE(Rows(grid), expected);

    // The first row is searched too: slot 9 is shown there, its own row 9 shows slot 0.
    Register(form.link(), {9, {1, 0, 9}, "10.9.9.10", 6009});
    form.WMRefreshRow(9);
    expected[0] = QStringList{"10.9.9.10", "6009", "1/0/9", "9", ""};
    QCOMPARE(Rows(grid), expected);
}

void DeviceGridTest::refreshWritesTheNaturalRowWhenItIsEmpty() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    QTableWidget* grid = form.StringGridIpAdr;
    Register(form.link(), {12, {3, 1, 12}, "10.0.0.12", 5012});
    form.FillDeviceGrid();
    QCOMPARE(console::GridCellText(grid, 0, 3), QStringLiteral("12"));

    // Row 12 is empty: the device goes there, though row 0 shows it and rows 1..11 are empty.
    form.WMRefreshRow(12);
    const QStringList device{"10.0.0.12", "5012", "3/1/12", "12", ""};
    QCOMPARE(Row(grid, 12), device);
    QCOMPARE(Row(grid, 0), device);
    for (int row = 1; row < 12; ++row) QCOMPARE(Row(grid, row), Padded({}, 5));
    QCOMPARE(grid->rowCount(), 20);
}

void DeviceGridTest::refreshOfASlotNoRowShowsRefillsTheGrid() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    QTableWidget* grid = form.StringGridIpAdr;
    for (std::size_t slot : {0, 1, 3, 4, 5}) {
        Register(form.link(), {slot, {1, 0, static_cast<std::uint8_t>(slot)}});
    }
    form.FillDeviceGrid();
    QCOMPARE(console::GridCellText(grid, 2, 3), QStringLiteral("3"));

    // Slot 2 registers; its row 2 shows slot 3 and no row shows slot 2.
    Register(form.link(), {2, {1, 0, 2}});
    form.WMRefreshRow(2);
    QCOMPARE(Column(grid, 3), Padded({"0", "1", "2", "3", "4", "5"}, 20));
    QCOMPARE(Column(grid, 2), Padded({"1/0/0", "1/0/1", "1/0/2", "1/0/3", "1/0/4", "1/0/5"}, 20));
}

void DeviceGridTest::refreshFollowsTheTableAndRefusesRowsPastIt() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    QTableWidget* grid = form.StringGridIpAdr;
    Register(form.link(), {0, {1, 0, 1}});
    form.FillDeviceGrid();
    const QList<QStringList> before = Rows(grid);

    // A slot past the table: the log says so and the grid stays as it was.
    form.WMRefreshRow(25);
    QTRY_VERIFY(LogHas(form, WriteError));
    QCOMPARE(Rows(grid), before);

    // The table grew (a registration found no free slot): the grid grows with it.
    {
        TableAccess table = form.link().table.Access();
        table.Resize(40);
        Register(table, {30, {1, 0, 30}, "10.0.0.30", 5030});
    }
    form.WMRefreshRow(30);
    QCOMPARE(grid->rowCount(), 40);
    QCOMPARE(Row(grid, 30), (QStringList{"10.0.0.30", "5030", "1/0/30", "30", ""}));
    QCOMPARE(Row(grid, 0), before[0]);

    // Writing a row the table does not reach is refused the same way.
    form.Memo1->clear();
    form.SetDeviceGridRow(30, 40);
    QTRY_VERIFY(LogHas(form, WriteError));
    QCOMPARE(grid->rowCount(), 40);
}

void DeviceGridTest::notifierRefreshesARowAndRefillsAfterAnUnregister() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    QTableWidget* grid = form.StringGridIpAdr;
    for (std::size_t slot = 0; slot < 4; ++slot) {
        Register(form.link(), {slot, {1, 0, static_cast<std::uint8_t>(slot + 1)}});
    }
    form.FillDeviceGrid();

    // A worker thread registers slot 5 and asks for its row, as the dispatcher does.
    std::thread worker([&form] {
        Register(form.link(), {5, {4, 4, 4}, "10.4.4.4", 5444});
        form.link().log.notifier().RefreshRow(5);
    });
    worker.join();
    QTRY_COMPARE(Row(grid, 5), (QStringList{"10.4.4.4", "5444", "4/4/4", "5", ""}));

    // The last sort choice: structure numbers downwards. An unregister refills and sorts again.
    form.MenuItemVozrast->setData(3);
    form.MenuItemUbivan->setData(console::SortNumberDesc);
    form.link().table.UnregisterDevice(1, form.link().log.notifier());
    QTRY_COMPARE(Column(grid, 3), Padded({"5", "3", "2", "0"}, 20));
    QCOMPARE(Column(grid, 2), Padded({"4/4/4", "1/0/4", "1/0/3", "1/0/1"}, 20));

    // Trimming refills in slot order without sorting.
    form.link().table.TrimDeviceTable(form.link().log.notifier());
    QTRY_COMPARE(Column(grid, 3), Padded({"0", "2", "3", "5"}, 9));
}

void DeviceGridTest::startShowsTheLoadedDevicesSorted() {
    Dialogs dialogs;
    ProgramFolder folder;
    {
        TBuffClient table;
        {
            TableAccess access = table.Access();
            Register(access, {0, {1, 2, 10}});
            Register(access, {1, {1, 2, 9}});
            Register(access, {4, {1, 0, 200}});
        }
        QVERIFY(SaveNdx(table, folder.deviceFile()).ok);
    }
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    const QStringList sorted = Padded({"1/0/200", "1/2/9", "1/2/10"}, 20);
    QCOMPARE(Column(form.StringGridIpAdr, 2), sorted);
    // The load's own refill, queued meanwhile, gives the same.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(Column(form.StringGridIpAdr, 2), sorted);
    QCOMPARE(Column(form.StringGridIpAdr, 3), Padded({"4", "1", "0"}, 20));
}

void DeviceGridTest::sortOrdersWholeRows_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("keys");  // "" for a row without any cell
    QTest::addColumn<QStringList>("sorted");

    QTest::newRow("numbers part by part")
        << 2 << console::SortTripleAsc << QStringList{"1/0/10", "", "1/0/9", "2/0/1"}
        << QStringList{"1/0/9", "1/0/10", "2/0/1", ""};
    QTest::newRow("numbers downwards")
        << 2 << console::SortTripleDesc << QStringList{"1/0/10", "", "2/0/1", "1/0/9"}
        << QStringList{"2/0/1", "1/0/10", "1/0/9", ""};
    QTest::newRow("255/255/255 before empty rows")
        << 2 << console::SortTripleAsc << QStringList{"", "255/255/255", "", "1/0/0"}
        << QStringList{"1/0/0", "255/255/255", "", ""};
    QTest::newRow("0/0/0 before empty rows")
        << 2 << console::SortTripleDesc << QStringList{"", "0/0/0", "", "1/0/0"}
        << QStringList{"1/0/0", "0/0/0", "", ""};
    QTest::newRow("structure numbers up")
        << 3 << console::SortNumberAsc << QStringList{"12", "", "3"} << QStringList{"3", "12", ""};
    QTest::newRow("structure numbers down")
        << 3 << console::SortNumberDesc << QStringList{"3", "", "12"} << QStringList{"12", "3", ""};
    QTest::newRow("mode 4 leaves it")
        << 2 << 4 << QStringList{"2/0/1", "", "1/0/9"} << QStringList{"2/0/1", "", "1/0/9"};
    QTest::newRow("no such column")
        << 5 << console::SortTripleAsc << QStringList{"2/0/1", "", "1/0/9"}
        << QStringList{"2/0/1", "", "1/0/9"};
}

void DeviceGridTest::sortOrdersWholeRows() {
    QFETCH(int, column);
    QFETCH(int, mode);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, sorted);
    QTableWidget grid(static_cast<int>(keys.size()), 5);
    const int keyColumn = std::min(column, 4);
    for (int row = 0; row < keys.size(); ++row) {
        if (keys[row].isEmpty()) continue;
        // Every cell of the row says which key it belongs to, so a row that came apart shows.
        for (int c = 0; c < 5; ++c) {
            const QString text =
                c == keyColumn ? keys[row] : QStringLiteral("%1:%2").arg(keys[row]).arg(c);
            grid.setItem(row, c, new QTableWidgetItem(text));
        }
    }
    console::SortGridByColumn(&grid, column, mode);
    QCOMPARE(Column(&grid, keyColumn), sorted);
    for (int row = 0; row < grid.rowCount(); ++row) {
        for (int c = 0; c < 5; ++c) {
            if (c == keyColumn) continue;
            const QString expected =
                sorted[row].isEmpty() ? QString() : QStringLiteral("%1:%2").arg(sorted[row]).arg(c);
            QCOMPARE(console::GridCellText(&grid, row, c), expected);
        }
    }
}

void DeviceGridTest::registrationListMarksGapsAndEndsWithTheFirstEmptyRow_data() {
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("gap before 1/0/5 only") << QStringList{"1/0/4", "1/0/9", "1/0/5"}
                                           << QByteArray(
                                                  "1   1/0/9\r\n"
                                                  "********--->>????????????\r\n"
                                                  "2   1/0/5\r\n"
                                                  "3   1/0/4\r\n"
                                                  "4   \r\n");
    QTest::newRow("a last part 0 is no gap") << QStringList{"1/0/0", "2/0/9", "1/0/3"}
                                             << QByteArray(
                                                    "1   2/0/9\r\n"
                                                    "********--->>????????????\r\n"
                                                    "2   1/0/3\r\n"
                                                    "3   1/0/0\r\n"
                                                    "4   \r\n");
}

void DeviceGridTest::registrationListMarksGapsAndEndsWithTheFirstEmptyRow() {
    QFETCH(QStringList, numbers);
    QFETCH(QByteArray, file);
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    for (int i = 0; i < numbers.size(); ++i) {
        const QStringList parts = numbers[i].split(u'/');
        Register(form.link(), {static_cast<std::size_t>(2 * i + 1),
                               {static_cast<std::uint8_t>(parts[0].toInt()),
                                static_cast<std::uint8_t>(parts[1].toInt()),
                                static_cast<std::uint8_t>(parts[2].toInt())}});
    }
    form.FillDeviceGrid();
    console::SortGridByColumn(form.StringGridIpAdr, 2, console::SortTripleDesc);

    const std::filesystem::path list = folder.path() / "RegistrationObj.txt";
    {
        std::ofstream old(list);
        old << "an older, longer list that the new one replaces whole\r\n";
    }
    std::string error;
    QVERIFY2(form.SaveRegistrationObjTxt(error), error.c_str());
    QCOMPARE(QByteArray::fromStdString(ReadFile(list)), file);

    // One slot more than the grid has rows still gives the list (the grid's rows are counted
    // with its header row); a table that has outgrown the grid further (its refill not handled
    // yet) gives an empty list.
    const auto rows = static_cast<std::size_t>(form.StringGridIpAdr->rowCount());
    {
        TableAccess table = form.link().table.Access();
        table.Resize(rows + 1);
    }
    QVERIFY2(form.SaveRegistrationObjTxt(error), error.c_str());
    QCOMPARE(QByteArray::fromStdString(ReadFile(list)), file);
    {
        TableAccess table = form.link().table.Access();
        table.Resize(rows + 2);
    }
    QVERIFY2(form.SaveRegistrationObjTxt(error), error.c_str());
    QCOMPARE(QByteArray::fromStdString(ReadFile(list)), QByteArray());
}

void DeviceGridTest::registrationListReportsAFailedWrite() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    Quieten(form);
    Register(form.link(), {0, {1, 0, 1}});
    form.FillDeviceGrid();
    // A folder in the file's place cannot be replaced by a file.
    const std::filesystem::path list = folder.path() / "RegistrationObj.txt";
    std::filesystem::create_directory(list);
    std::string error;
    QVERIFY(!form.SaveRegistrationObjTxt(error));
    QVERIFY2(error.find(list.string()) != std::string::npos, error.c_str());
    QVERIFY(std::filesystem::is_directory(list));
}

}  // namespace kv::test

QTEST_MAIN(kv::test::DeviceGridTest)
#include "device_grid_test.moc"
