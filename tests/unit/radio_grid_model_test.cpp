// The radio sensor grids as cells: the tables shown into both grids and collected back, with
// tables laid out here by hand (slot i at byte 1 + 3i), the in-place combos, the tamper marks,
// the zone warnings and the owner edit's key rule. Texts are written out here, not taken from
// the code's constants, so a wrong letter shows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configurator/radio_grid_model.h"

namespace kv::configurator {
namespace {

using Texts = std::vector<std::string>;

constexpr RadioKind Rielta = RadioKind::Rielta;
constexpr RadioKind Astra = RadioKind::Astra;

// Byte offset of slot `slot` (0-based) in each table.
constexpr std::size_t At(int slot) {
    // Slot 0 starts at byte 1, slot 1 at byte 4 and slot 31 at byte 94. Byte 0 of each table lies
    // outside every slot, so a check can plant a value there and see that it is left alone.
    return static_cast<std::size_t>(1 + 3 * slot);
}

// The three bytes of one slot, in table order. Their meaning depends on the table and the kind: a
// Rielta sensor triple {0x30, 0x31, 7} shows as class 49, type 48, channel 7, and a zone triple is
// partition, zone, flags.
struct Triple {
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint8_t c = 0;
};

// Writes a, b and c to three consecutive bytes starting at At(slot).
template <class Table>
void Put(Table& table, int slot, Triple t) {
    table[At(slot)] = t.a;
    table[At(slot) + 1] = t.b;
    table[At(slot) + 2] = t.c;
}

// Reads the three bytes back in the order Put wrote them, so Get after Put gives the same triple.
template <class Table>
Triple Get(const Table& table, int slot) {
    return {table[At(slot)], table[At(slot) + 1], table[At(slot) + 2]};
}

// Lets EXPECT_EQ compare triples field by field. It is found by argument-dependent lookup because
// it sits in Triple's own namespace.
bool operator==(Triple x, Triple y) {
    return x.a == y.a && x.b == y.b && x.c == y.c;
}

// gtest's printing hook for failure messages. The int casts print the bytes as numbers rather than
// as characters.
void PrintTo(Triple t, std::ostream* os) {
    *os << "(" << int(t.a) << ", " << int(t.b) << ", " << int(t.c) << ")";
}

// Collects the cells from column first to column last inclusive of one row. Cell takes the column
// before the row, so Row(grid, 7, 5, 11) gives the seven zone-map cells of row 7 in a Rielta grid.
Texts Row(const RadioSensorGrid& grid, int row, int first, int last) {
    Texts texts;
    for (int column = first; column <= last; ++column) texts.push_back(grid.Cell(column, row));
    return texts;
}

// The tables of the round trip: slot 1 a Rielta key fob 0x3130 on channel 7, slot 2 a 0x1141
// on channel 3, slot 3 empty. The slots the grid leaves alone carry low flag bits and owner
// codes of their own, so a collection that touches them shows.
struct ReadTables {
    // Two sensors, in slots 0 and 1 (rows 1 and 2). Slot 2 stays zero, so row 3 is an empty slot
    // that still carries zone bytes.
    RadioSensorBytes sensors{};
    RadioZoneBytes zones{};
    RadioOwnerBytes owners{};

    ReadTables() {
        Put(sensors, 0, {0x30, 0x31, 7});
        Put(sensors, 1, {0x41, 0x11, 3});
        // Row 1 has partition 0, zone 5 and flags with bit 7 (the tamper mark) and bit 3. Row 2
        // has partition 2, zone 9. Row 3 has zone bytes with bits 7 and 0 under an empty sensor
        // slot.
        Put(zones, 0, {0, 5, 0x88});
        Put(zones, 1, {2, 9, 0x48});
        Put(zones, 2, {3, 4, 0x81});
        // Each unused slot gets its slot number as its flag byte, so a collection that rewrites a
        // flag byte it should leave alone changes the table.
        for (int slot = 3; slot < 32; ++slot) zones[At(slot) + 2] = static_cast<std::uint8_t>(slot);
        // Byte 0 lies before slot 0 and must come back as 0xA5.
        zones[0] = 0xA5;
        // Owner codes count up from 60. Row 1 gets 12, which the Rielta round trip types over. Row
        // 2 gets the three-digit 200, which must survive because a motion sensor shows no owner
        // edit.
        for (std::size_t i = 0; i < owners.size(); ++i)
            owners[i] = static_cast<std::uint8_t>(i + 60);
        owners[1] = 12;
        owners[2] = 200;
    }

    // Runs a grid through a full read: set up, emptied, the three tables shown, then the owner
    // edits and arm overlays placed over the rows the sensor list has filled.
    void ShowInto(RadioSensorGrid& grid) const {
        grid.GridInit();
        grid.GridClear();
        grid.ShowSensorList(sensors);
        grid.ShowZoneMap(zones);
        grid.ShowOwnerCodes(owners);
        grid.PlaceOwnerEdits();
        grid.PlaceArmOverlays();
    }
};

// Rielta round trip with three edits: a tamper mark, a zone choice and an owner code. Every byte
// they do not reach must come back exactly as read.
TEST(RadioGridRoundTrip, RieltaEditsReachOnlyTheirBytes) {
    const ReadTables read;
    RadioSensorGrid grid(Rielta);
    read.ShowInto(grid);

    // Row 2: case tamper marked, zone 12 chosen; row 1 (the key fob): owner 34 typed over 12.
    EXPECT_EQ(grid.MouseDown(7, 2, GridMouseButton::Left), GridMouseAction::TamperToggled);
    // Column 6 is the Rielta zone column. Item 11 is zone 12, which no other row holds, so the
    // click gives no warning and the exit writes "12" into the cell.
    ASSERT_TRUE(grid.SelectCell(6, 2));
    EXPECT_TRUE(grid.ComboClick(11).empty());
    grid.ComboExit(11);
    RadioOwnerEdit* owner = grid.OwnerEdit(1);
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(owner->shown);
    // The edit's text "12" is selected whole (start 0, length 2) and replaced by the pasted "34".
    owner->text = EditHozOrgKeyPress(owner->text, 0, 2, "34").text;

    RadioZoneBytes zones = read.zones;
    RadioOwnerBytes owners = read.owners;
    grid.CollectZoneMap(zones);
    grid.CollectOwnerCodes(owners);

    RadioZoneBytes expectedZones = read.zones;
    // Row 1 comes back unchanged: the partition shown as "Выкл." collects as 0, and 0x88 keeps bit
    // 7 because the mark is still shown.
    Put(expectedZones, 0, {0, 5, 0x88});
    // 0x48 with the tamper just marked gives 0x48 | 0x80 = 0xC8, and zone 9 has become 12.
    Put(expectedZones, 1, {2, 12, 0xC8});
    // Row 3's cells are empty. Its partition and zone collect as 0 and the empty tamper cell
    // clears bit 7, so 0x81 becomes 0x01 while bit 0 stays.
    Put(expectedZones, 2, {0, 0, 0x01});
    EXPECT_EQ(zones, expectedZones);
    // Only row 1's owner code changes. Row 2 keeps 200 and every other byte keeps its planted
    // value.
    RadioOwnerBytes expectedOwners = read.owners;
    expectedOwners[1] = 34;
    EXPECT_EQ(owners, expectedOwners);
}

// Astra round trip without edits. An empty Astra slot with a tamper shows it as three spaces, and
// that cell collects with bit 7 kept, so row 3 gets partition and zone 0 but keeps 0x81 whole.
TEST(RadioGridRoundTrip, AstraUneditedKeepsTheTamperOfAnEmptySlot) {
    const ReadTables read;
    RadioSensorGrid grid(Astra);
    read.ShowInto(grid);

    RadioZoneBytes zones = read.zones;
    RadioOwnerBytes owners = read.owners;
    grid.CollectZoneMap(zones);
    grid.CollectOwnerCodes(owners);

    RadioZoneBytes expectedZones = read.zones;
    Put(expectedZones, 2, {0, 0, 0x81});
    EXPECT_EQ(zones, expectedZones);
    // Owner codes come back as read, row 32 included.
    EXPECT_EQ(owners, read.owners);
}

// One slot shown into row `row` of a grid, everything else empty.
RadioSensorGrid WithSlot(RadioKind kind, int row, Triple sensor, Triple zone = {}) {
    RadioSensorGrid grid(kind);
    grid.GridInit();
    RadioSensorBytes sensors{};
    RadioZoneBytes zones{};
    Put(sensors, row - 1, sensor);
    Put(zones, row - 1, zone);
    grid.ShowSensorList(sensors);
    grid.ShowZoneMap(zones);
    grid.PlaceOwnerEdits();
    grid.PlaceArmOverlays();
    return grid;
}

// For Rielta, class and type give the name as one code: 0x31 << 8 | 0x30 = 0x3130 is "КТС-РК",
// while the swapped bytes give 0x4111, which has no name. Channel 0 shows blank. Only key fobs get
// an owner edit and an arm overlay; Astra types 19, 20 and 21 are key fobs and 18 is not. Astra
// row 32 gets an overlay but no owner edit.
TEST(RadioGridCells, SensorListShowsNumbersNamesAndKeyFobControls) {
    struct Case {
        const char* what;
        RadioKind kind;
        int row;
        Triple sensor;
        Texts cells;  // Rielta: class, type, channel, name; Astra-RR: type, channel, name
        bool ownerEdit;
        bool armOverlay;
    };
    const Case cases[] = {
        {"key fob", Rielta, 1, {0x30, 0x31, 7}, {"49", "48", "7", "КТС-РК"}, true, true},
        {"motion sensor", Rielta, 2, {0x41, 0x11, 3}, {"17", "65", "3", "ПД-РК"}, false, false},
        {"class and type swapped", Rielta, 3, {0x11, 0x41, 3}, {"65", "17", "3", ""}, false, false},
        {"unknown code", Rielta, 4, {0x34, 0x12, 0}, {"18", "52", "", ""}, false, false},
        {"end marker", Rielta, 5, {0xFF, 0xFF, 1}, {"255", "255", "1", "Закончить"}, false, false},
        {"key fob type in another class",
         Rielta,
         32,
         {0x30, 0x34, 2},
         {"52", "48", "2", "КТС-РК исп.1"},
         true,
         true},
        {"empty slot", Rielta, 6, {0, 0, 0}, {"", "", "", ""}, false, false},
        {"bracelet", Astra, 1, {21, 0, 4}, {"21", "4", "КТС(Браслет Астра-3145)"}, true, true},
        {"bracelet in the last row",
         Astra,
         32,
         {21, 0, 4},
         {"21", "4", "КТС(Браслет Астра-3145)"},
         false,
         true},
        {"panic button", Astra, 31, {19, 0, 9}, {"19", "9", "РИМ КТС"}, true, true},
        {"panic button with reset", Astra, 6, {20, 0, 2}, {"20", "2", "РИМ КТСУ"}, true, true},
        {"type just below the key fobs", Astra, 7, {18, 0, 2}, {"18", "2", "БР"}, false, false},
        {"type without a name", Astra, 2, {22, 0, 5}, {"22", "5", ""}, false, false},
        {"highest type", Astra, 3, {235, 7, 0}, {"235", "", "РИМ РТР"}, false, false},
        {"second byte alone", Astra, 4, {0, 9, 0}, {"", "", ""}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RadioSensorGrid grid = WithSlot(c.kind, c.row, c.sensor);
        // Rielta cells run from class to name in columns 1 to 4, Astra cells from type to name in
        // columns 1 to 3.
        const int last = c.kind == Rielta ? 4 : 3;
        EXPECT_EQ(Row(grid, c.row, 1, last), c.cells);
        const RadioOwnerEdit* edit = grid.OwnerEdit(c.row);
        // An edit that does not exist and one that is hidden count the same here.
        EXPECT_EQ(edit != nullptr && edit->shown, c.ownerEdit);
        const RadioArmOverlay* overlay = grid.ArmOverlay(c.row);
        EXPECT_EQ(overlay != nullptr && overlay->shown, c.armOverlay);
    }
}

// Astra row 32 has no owner edit at all, so collecting leaves owners[32] at 77. Row 31's emptied
// edit collects as 0.
TEST(RadioGridCells, LastAstraRowHasNoOwnerEditAndKeepsItsCode) {
    RadioSensorGrid grid = WithSlot(Astra, 32, {21, 0, 4});
    EXPECT_EQ(grid.OwnerEdit(32), nullptr);
    ASSERT_NE(grid.OwnerEdit(31), nullptr);
    RadioOwnerBytes owners{};
    owners[31] = 7;
    owners[32] = 77;
    grid.ShowOwnerCodes(owners);
    grid.OwnerEdit(31)->text = "";
    grid.CollectOwnerCodes(owners);
    EXPECT_EQ(owners[31], 0);
    EXPECT_EQ(owners[32], 77);
}

// GridClear removes every edit and overlay and empties columns 1 to 13 of all 32 rows. With no
// edits left, collecting owner codes writes nothing, so a table of nines stays nines.
TEST(RadioGridCells, ClearedGridHasNoEditsAndKeepsEveryOwnerCode) {
    RadioSensorGrid grid = WithSlot(Rielta, 1, {0x30, 0x31, 7});
    grid.GridClear();
    EXPECT_EQ(grid.OwnerEdit(1), nullptr);
    EXPECT_EQ(grid.ArmOverlay(1), nullptr);
    for (int row = 1; row <= 32; ++row) EXPECT_EQ(Row(grid, row, 1, 13), Texts(13)) << row;
    RadioOwnerBytes owners{};
    owners.fill(9);
    grid.CollectOwnerCodes(owners);
    RadioOwnerBytes nine{};
    nine.fill(9);
    EXPECT_EQ(owners, nine);
}

// Rielta flag columns show bits 6, 5, 4 and 3 in that order, "A" for set and "H" for clear: 0x50
// gives A H A H, and 0x88 gives H H H A with "  +" for bit 7. Rielta shows no bit 0; in an Astra
// grid bit 0 lights the last flag column. Partition 0 shows "Выкл.". An empty Rielta slot shows
// nothing, an empty Astra slot only its tamper.
TEST(RadioGridCells, ZoneMapShowsPartitionZoneTamperAndFlags) {
    struct Case {
        const char* what;
        RadioKind kind;
        Triple sensor;
        Triple zone;
        Texts cells;  // partition .. the fourth flag column
    };
    const Texts none(7);
    const Case cases[] = {
        {"off, tamper, bit 3",
         Rielta,
         {0x30, 0x31, 7},
         {0, 5, 0x88},
         {"Выкл.", "5", "  +", "H", "H", "H", "A"}},
        {"bits 6 and 4", Rielta, {0x41, 0x11, 3}, {2, 9, 0x50}, {"2", "9", "", "A", "H", "A", "H"}},
        {"bit 0 is not shown",
         Rielta,
         {0x41, 0x11, 3},
         {4, 32, 0x01},
         {"4", "32", "", "H", "H", "H", "H"}},
        {"empty slot", Rielta, {0, 0, 0}, {3, 4, 0x81}, none},
        {"bit 0 counts under the last column",
         Astra,
         {2, 0, 1},
         {1, 1, 0x01},
         {"1", "1", "", "H", "H", "H", "A"}},
        {"bit 5", Astra, {2, 0, 1}, {0, 0, 0x20}, {"Выкл.", "0", "", "H", "A", "H", "H"}},
        {"empty slot with tamper", Astra, {0, 0, 0}, {3, 4, 0x81}, {"", "", "   ", "", "", "", ""}},
        {"empty slot without tamper", Astra, {0, 0, 0}, {3, 4, 0x7F}, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RadioSensorGrid grid = WithSlot(c.kind, 7, c.sensor, c.zone);
        // Seven columns from the partition on: partition, zone, tamper, then the four flags.
        const int first = c.kind == Rielta ? 5 : 4;
        EXPECT_EQ(Row(grid, 7, first, first + 6), c.cells);
    }
}

// Collection writes partition, zone and bit 7 from the cells and keeps the other flag bits as
// read. "Выкл." and "5" both collect as partition 0. A blank or empty zone collects as 0, while
// "Clr." keeps the read zone 17. "  +" sets bit 7 (0x08 becomes 0x88), and an empty tamper cell
// clears it (0xFF becomes 0x7F).
TEST(RadioGridCells, CollectTakesPartitionZoneAndTamperOnly) {
    struct Case {
        const char* what;
        RadioKind kind;
        const char* partition;
        const char* zone;
        const char* tamper;
        Triple read;
        Triple collected;
    };
    const Case cases[] = {
        {"off", Rielta, "Выкл.", "5", "  +", {3, 5, 0x08}, {0, 5, 0x88}},
        {"blank zone", Rielta, "2", " ", "", {2, 9, 0x48}, {2, 0, 0x48}},
        {"empty zone", Rielta, "2", "", "", {2, 9, 0x48}, {2, 0, 0x48}},
        {"tamper marked", Rielta, "2", "9", "  +", {2, 9, 0x48}, {2, 9, 0xC8}},
        {"tamper taken off", Rielta, "1", "31", "", {1, 31, 0xFF}, {1, 31, 0x7F}},
        {"partition beyond four", Rielta, "5", "3", "", {4, 3, 0}, {0, 3, 0}},
        {"foreign zone text", Rielta, "1", "Clr.", "", {1, 17, 0}, {1, 17, 0}},
        {"astra blanks keep tamper", Astra, "", "", "   ", {3, 4, 0x81}, {0, 0, 0x81}},
        {"astra", Astra, "4", "32", "", {1, 2, 0x89}, {4, 32, 0x09}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RadioSensorGrid grid(c.kind);
        const RadioGridLayout& layout = RadioGridLayoutOf(c.kind);
        // Only row 9, which is slot 8, gets cells. No sensor list is shown, so the collected
        // triple depends on these three cells and the read bytes alone.
        grid.SetCell(layout.partitionColumn, 9, c.partition);
        grid.SetCell(layout.zoneColumn, 9, c.zone);
        grid.SetCell(layout.tamperColumn, 9, c.tamper);
        RadioZoneBytes zones{};
        Put(zones, 8, c.read);
        grid.CollectZoneMap(zones);
        EXPECT_EQ(Get(zones, 8), c.collected);
    }
}

// A state triple is count, flags, level. {3, 0x40, 70} shows bit 6 as "A", then level "70" in a
// Rielta grid or "-70 dbm" in an Astra grid, then count "3". In an Astra state, bit 0 shows no
// "A".
TEST(RadioGridCells, StateShowsEverySlotRowOfTheAnswer) {
    struct Case {
        const char* what;
        RadioKind kind;
        RadioSlotState state;
        Texts cells;  // the four flag columns, level, count
    };
    const Case cases[] = {
        {"rielta", Rielta, {3, 0x40, 70}, {"A", "H", "H", "H", "70", "3"}},
        {"rielta bit 3", Rielta, {0, 0x08, 0}, {"H", "H", "H", "A", "0", "0"}},
        {"astra", Astra, {3, 0x40, 70}, {"A", "H", "H", "H", "-70 dbm", "3"}},
        {"astra bit 0 is not a state",
         Astra,
         {1, 0x01, 255},
         {"H", "H", "H", "H", "-255 dbm", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Slots 1 and 32 in use: the first and last triples of the answer land in rows 1 and
        // 32; slot 2 is empty and its cells are emptied.
        RadioSensorGrid grid(c.kind);
        RadioSensorBytes sensors{};
        Put(sensors, 0, {2, 1, 1});
        Put(sensors, 31, {2, 1, 1});
        grid.ShowSensorList(sensors);
        // State columns start at 8 in a Rielta grid and at 7 in an Astra grid: four flags, then
        // level, then count.
        const int first = c.kind == Rielta ? 8 : 7;
        // Row 2's state cells hold "x" beforehand, so the check sees that an empty slot has them
        // emptied even though states[1] carries data.
        for (int column = first; column < first + 6; ++column) grid.SetCell(column, 2, "x");
        RadioStates states{};
        states[0] = c.state;
        states[31] = c.state;
        states[1] = {5, 0x78, 5};
        grid.ShowState(states);
        EXPECT_EQ(grid.stateLabel, "OK");
        EXPECT_EQ(Row(grid, 1, first, first + 5), c.cells);
        EXPECT_EQ(Row(grid, 32, first, first + 5), c.cells);
        EXPECT_EQ(Row(grid, 2, first, first + 5), Texts(6));
    }
}

// Column 10 is the Astra grid's last flag column. Zone flags 0x01 set it to "A"; a later state
// with flags 0x01 turns it to "H", because bit 0 shows no "A" in a state.
TEST(RadioGridCells, AstraLastFlagFollowsZoneMapThenState) {
    RadioSensorGrid grid = WithSlot(Astra, 1, {2, 0, 1}, {1, 1, 0x01});
    EXPECT_EQ(grid.Cell(10, 1), "A");
    RadioStates states{};
    states[0] = {0, 0x01, 40};
    grid.ShowState(states);
    EXPECT_EQ(grid.Cell(10, 1), "H");
}

// With no answer nothing is written: the six state cells keep their zone-map text and the label
// stays empty.
TEST(RadioGridCells, IncompleteStateAnswerShowsNothing) {
    RadioSensorGrid grid = WithSlot(Rielta, 1, {0x41, 0x11, 3}, {1, 1, 0x40});
    const Texts before = Row(grid, 1, 8, 13);
    grid.ShowState(std::nullopt);
    EXPECT_EQ(Row(grid, 1, 8, 13), before);
    EXPECT_EQ(grid.stateLabel, "");
}

// Bytes 97, 98 and 99 hold network number, litera and period. For Rielta, the litera is the low
// nibble (0x12 gives 2, 0x21 gives 1) and missed sessions are the period's high nibble (0x52 gives
// 5, 0xF5 gives 15). The session index is -1 where the combo has no item, as for 0x16. The Astra
// grid shows bytes 98 and 99 as plain decimals.
TEST(RadioGridCells, NetworkBytesAsTabAndDialogShowThem) {
    struct Case {
        const char* what;
        std::uint8_t number, litera, period;
        RadioNetShown rielta;
    };
    const Case cases[] = {
        {"new protocol",
         5,
         0x12,
         0x52,
         {"5", "2", "Протокол Изв.- Нов.(AXSEM).", 5, 2, true, 2, 5, "", ""}},
        {"old protocol",
         126,
         0x04,
         0xF5,
         {"126", "4", "Протокол Изв.- Старый.", 126, 4, false, 5, 15, "", ""}},
        {"period index beyond the list",
         1,
         0x21,
         0x16,
         {"1", "1", "Протокол Изв.- Старый.", 1, 1, false, -1, 1, "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RadioSensorBytes sensors{};
        sensors[97] = c.number;
        sensors[98] = c.litera;
        sensors[99] = c.period;
        RadioSensorGrid grid(Rielta);
        grid.ShowSensorList(sensors);
        EXPECT_EQ(grid.net.N_Net_BRHS, c.rielta.N_Net_BRHS);
        EXPECT_EQ(grid.net.N_Litera, c.rielta.N_Litera);
        EXPECT_EQ(grid.net.RieltProtIzv, c.rielta.RieltProtIzv);
        EXPECT_EQ(grid.net.networkNumber, c.rielta.networkNumber);
        EXPECT_EQ(grid.net.litera, c.rielta.litera);
        EXPECT_EQ(grid.net.RieltaProtokolizvech, c.rielta.RieltaProtokolizvech);
        EXPECT_EQ(grid.net.sessionPeriodIndex, c.rielta.sessionPeriodIndex);
        EXPECT_EQ(grid.net.missedSessions, c.rielta.missedSessions);

        RadioSensorGrid astra(Astra);
        astra.ShowSensorList(sensors);
        EXPECT_EQ(astra.net.Litera_Astra, std::to_string(c.litera));
        EXPECT_EQ(astra.net.Par_Sviaz_Astra, std::to_string(c.period));
    }
}

// Both grids head 14 columns, 0 to 13, and column 0 numbers the rows from 1 to 32.
TEST(RadioGridCells, HeadingsAndRowNumbers) {
    RadioGrids grids;
    grids.RieltaGridInit();
    grids.AstraGridInit();
    EXPECT_EQ(Row(grids.StringGrid_TypeRielta, 0, 0, 13),
              (Texts{"Nпп.", "Класс", "Тип", "Nкан.", "Имя", "Nразд.", "Nзоны", "ВскрСр", "Вскр.",
                     "ОП", "РП", "Асв.", "Uсигн.", "Сраб."}));
    EXPECT_EQ(Row(grids.StringGrid_Astra, 0, 0, 13),
              (Texts{"Nпп.", "Тип", "Nкан.", "Имя", "Nразд.", "Nзоны", "ВскрСр", "Вскр", "Нп", "Рп",
                     "Асв", "Pсиг(RSSI)", "Сраб.", "Рез."}));
    EXPECT_EQ(grids.StringGrid_Astra.Cell(0, 1), "1");
    EXPECT_EQ(grids.StringGrid_Astra.Cell(0, 32), "32");
}

// Each rect is offset by fixed amounts from its cell. The combo moves one on in the first two
// values and grows by one in the last two. Edits and overlays get 42 from the cell's 40, and the
// owner edits get 223 (Rielta) or 242 (Astra) from the cell's 100.
TEST(RadioGridCells, OverlaysAndComboSitInTheirCells) {
    const GridRect cell{100, 40, 141, 20};
    EXPECT_EQ(OwnerEditRect(Rielta, cell), (GridRect{223, 42, 20, 20}));
    EXPECT_EQ(OwnerEditRect(Astra, cell), (GridRect{242, 42, 20, 20}));
    EXPECT_EQ(ArmOverlayRect(Rielta, cell), (GridRect{123, 42, 22, 20}));
    EXPECT_EQ(ArmOverlayRect(Astra, cell), (GridRect{124, 42, 22, 20}));
    EXPECT_EQ(InPlaceComboRect(cell), (GridRect{101, 41, 142, 21}));
}

// Left and middle clicks on the tamper column toggle the mark of a filled slot; right clicks there
// do nothing. A right click on columns 1 to 4 (Rielta) or 1 to 3 (Astra) opens the menu, even over
// an empty slot; the row-number column and the columns from the partition on do not. A Rielta slot
// counts as filled by its class byte alone, an Astra slot only by its first byte.
TEST(RadioGridEvents, MouseTogglesTamperOfNonEmptySlotsAndOpensTheMenuLeftOfPartition) {
    struct Case {
        const char* what;
        RadioKind kind;
        Triple sensor;  // in row 4
        int column;
        GridMouseButton button;
        GridMouseAction action;
        const char* tamperAfter;
    };
    constexpr auto L = GridMouseButton::Left;
    constexpr auto M = GridMouseButton::Middle;
    constexpr auto R = GridMouseButton::Right;
    const Case cases[] = {
        {"rielta tamper", Rielta, {0x41, 0x11, 3}, 7, L, GridMouseAction::TamperToggled, "  +"},
        {"middle button", Rielta, {0x41, 0x11, 3}, 7, M, GridMouseAction::TamperToggled, "  +"},
        {"class byte alone is a sensor",
         Rielta,
         {0, 0x11, 3},
         7,
         L,
         GridMouseAction::TamperToggled,
         "  +"},
        {"empty slot", Rielta, {0, 0, 0}, 7, L, GridMouseAction::None, ""},
        {"right on tamper", Rielta, {0x41, 0x11, 3}, 7, R, GridMouseAction::None, ""},
        {"left on zone", Rielta, {0x41, 0x11, 3}, 6, L, GridMouseAction::None, ""},
        {"right on channel", Rielta, {0x41, 0x11, 3}, 3, R, GridMouseAction::PopupMenu, ""},
        {"right on name", Rielta, {0, 0, 0}, 4, R, GridMouseAction::PopupMenu, ""},
        {"right on zone", Rielta, {0x41, 0x11, 3}, 6, R, GridMouseAction::None, ""},
        {"right on partition", Rielta, {0x41, 0x11, 3}, 5, R, GridMouseAction::None, ""},
        {"right on row number", Rielta, {0x41, 0x11, 3}, 0, R, GridMouseAction::None, ""},
        {"astra tamper", Astra, {2, 0, 1}, 6, L, GridMouseAction::TamperToggled, "  +"},
        {"astra second byte alone", Astra, {0, 5, 1}, 6, L, GridMouseAction::None, ""},
        {"astra right on name", Astra, {2, 0, 1}, 3, R, GridMouseAction::PopupMenu, ""},
        {"astra right on partition", Astra, {2, 0, 1}, 4, R, GridMouseAction::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RadioSensorGrid grid = WithSlot(c.kind, 4, c.sensor);
        // The tamper column is 7 in a Rielta grid and 6 in an Astra grid, taken from the kind's
        // layout.
        const int tamper = RadioGridLayoutOf(c.kind).tamperColumn;
        EXPECT_EQ(grid.MouseDown(c.column, 4, c.button), c.action);
        EXPECT_EQ(grid.Cell(tamper, 4), c.tamperAfter);
    }
}

// The mark comes from bit 7 of the zone flags (0x80), and each left click flips it.
TEST(RadioGridEvents, TamperMarkTogglesBack) {
    RadioSensorGrid grid = WithSlot(Rielta, 4, {0x41, 0x11, 3}, {1, 1, 0x80});
    EXPECT_EQ(grid.Cell(7, 4), "  +");
    grid.MouseDown(7, 4, GridMouseButton::Left);
    EXPECT_EQ(grid.Cell(7, 4), "");
    grid.MouseDown(7, 4, GridMouseButton::Left);
    EXPECT_EQ(grid.Cell(7, 4), "  +");
}

// A right click on row 5 names that row's sensor for deletion by its name and channel text. The
// index is 5 in a Rielta grid but 6 in an Astra grid for the same row. The Rielta sensor without a
// name and the Astra sensor on channel 0 give no target.
TEST(RadioGridEvents, DeleteNamesTheSensorOfTheClickedRow) {
    struct Case {
        const char* what;
        RadioKind kind;
        Triple sensor;  // in row 5
        bool named;
        const char* name;
        const char* channel;
        int index;
    };
    const Case cases[] = {
        {"rielta", Rielta, {0x41, 0x11, 3}, true, "ПД-РК", "3", 5},
        {"astra", Astra, {21, 0, 9}, true, "КТС(Браслет Астра-3145)", "9", 6},
        {"no name", Rielta, {0x34, 0x12, 3}, false, "", "", 0},
        {"no channel", Astra, {2, 0, 0}, false, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RadioSensorGrid grid = WithSlot(c.kind, 5, c.sensor);
        ASSERT_EQ(grid.MouseDown(1, 5, GridMouseButton::Right), GridMouseAction::PopupMenu);
        const auto target = grid.DeleteTarget();
        ASSERT_EQ(target.has_value(), c.named);
        if (!target) continue;
        EXPECT_EQ(target->name, c.name);
        EXPECT_EQ(target->channel, c.channel);
        EXPECT_EQ(target->index, c.index);
    }
}

// A combo opens on the partition and zone columns of a filled row, starting at an item read from
// the cell. Partition "3" gives item 2, and "Выкл." or anything beyond four gives item 4. Zone
// "12" gives item 11, a blank or empty zone gives 0, and "0" or "40" gives -1.
TEST(RadioGridEvents, ComboOpensOnPartitionAndZoneWithTheCellsItem) {
    struct Case {
        const char* what;
        RadioKind kind;
        Triple sensor;
        int column;
        const char* cell;
        bool opens;
        int itemIndex;
    };
    const Triple sensor{0x41, 0x11, 3};
    const Case cases[] = {
        {"partition off", Rielta, sensor, 5, "Выкл.", true, 4},
        {"partition 3", Rielta, sensor, 5, "3", true, 2},
        {"partition beyond four", Rielta, sensor, 5, "7", true, 4},
        {"zone 12", Rielta, sensor, 6, "12", true, 11},
        {"zone blank", Rielta, sensor, 6, " ", true, 0},
        {"zone empty", Rielta, sensor, 6, "", true, 0},
        {"zone 0 has no item", Rielta, sensor, 6, "0", true, -1},
        {"zone beyond the list", Rielta, sensor, 6, "40", true, -1},
        {"tamper column", Rielta, sensor, 7, "", false, -1},
        {"empty slot", Rielta, {0, 0, 0}, 6, "3", false, -1},
        {"astra partition", Astra, {2, 0, 1}, 4, "1", true, 0},
        {"astra zone", Astra, {2, 0, 1}, 5, "32", true, 31},
        {"astra name column", Astra, {2, 0, 1}, 3, "", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RadioSensorGrid grid = WithSlot(c.kind, 4, c.sensor);
        grid.SetCell(c.column, 4, c.cell);
        EXPECT_EQ(grid.SelectCell(c.column, 4), c.opens);
        EXPECT_EQ(grid.Combo().shown, c.opens);
        if (!c.opens) continue;
        EXPECT_EQ(grid.Combo().itemIndex, c.itemIndex);
        // Leaving the combo unchanged writes the item it offered; with none the cell stays.
        grid.ComboExit(grid.Combo().itemIndex);
        // A blank zone opens at item 0, so its exit writes "1". Partition item 4 writes "Выкл.",
        // and item -1 leaves the cell as it was.
        const bool partition = c.column == RadioGridLayoutOf(c.kind).partitionColumn;
        const std::string kept = partition && c.itemIndex == 4 ? "Выкл."
                                 : c.itemIndex < 0             ? c.cell
                                                               : std::to_string(c.itemIndex + 1);
        EXPECT_EQ(grid.Cell(c.column, 4), kept);
    }
}

// Each grid keeps its own combo items, chosen by the column the combo lies in. Zone items are "1"
// to "32" followed by "Clr."; partition items are "1" to "4" followed by "Выкл.".
TEST(RadioGridEvents, ComboItemsFollowItsOwnColumnMemory) {
    const Texts partitions{"1", "2", "3", "4", "Выкл."};
    Texts zones;
    for (int zone = 1; zone <= 32; ++zone) zones.push_back(std::to_string(zone));
    zones.push_back("Clr.");

    RadioGrids grids;
    grids.RieltaGridInit();
    grids.AstraGridInit();
    RadioSensorBytes sensors{};
    Put(sensors, 0, {2, 1, 1});
    grids.RieltaShowSensorList(sensors);
    grids.AstraShowSensorList(sensors);

    // Column 5 is the partition column of one grid and the zone column of the other.
    ASSERT_TRUE(grids.StringGrid_TypeRielta.SelectCell(5, 1));
    EXPECT_EQ(grids.StringGrid_TypeRielta.Combo().items, partitions);
    ASSERT_TRUE(grids.StringGrid_Astra.SelectCell(5, 1));
    EXPECT_EQ(grids.StringGrid_Astra.Combo().items, zones);
    ASSERT_TRUE(grids.StringGrid_Astra.SelectCell(4, 1));
    EXPECT_EQ(grids.StringGrid_Astra.Combo().items, partitions);
    ASSERT_TRUE(grids.StringGrid_TypeRielta.SelectCell(6, 1));
    EXPECT_EQ(grids.StringGrid_TypeRielta.Combo().items, zones);
    ASSERT_TRUE(grids.StringGrid_TypeRielta.SelectCell(5, 1));
    EXPECT_EQ(grids.StringGrid_TypeRielta.Combo().items, partitions);
}

// ComboExit writes into the row where the combo was opened, row 2, even after a click has moved
// the current cell to row 3, whose cells stay "2" and "10". Zone item 32 is "Clr." and writes an
// empty cell; partition item 4 writes "Выкл.".
TEST(RadioGridEvents, ComboExitWritesTheCellItWasLaidOver) {
    struct Case {
        const char* what;
        int column;
        int itemIndex;
        const char* written;
    };
    const Case cases[] = {
        {"zone", 6, 4, "5"},
        {"zone cleared", 6, 32, ""},
        {"partition", 5, 3, "4"},
        {"partition off", 5, 4, "Выкл."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RadioSensorBytes sensors{};
        Put(sensors, 1, {0x41, 0x11, 3});
        Put(sensors, 2, {0x41, 0x11, 4});
        RadioZoneBytes zones{};
        Put(zones, 1, {1, 9, 0});
        Put(zones, 2, {2, 10, 0});
        RadioSensorGrid grid(Rielta);
        grid.GridInit();
        grid.ShowSensorList(sensors);
        grid.ShowZoneMap(zones);
        ASSERT_TRUE(grid.SelectCell(c.column, 2));
        // The click elsewhere that takes the focus from the combo moves the current cell first.
        grid.MouseDown(1, 3, GridMouseButton::Left);
        grid.ComboExit(c.itemIndex);
        EXPECT_FALSE(grid.Combo().shown);
        EXPECT_EQ(grid.Cell(c.column, 2), c.written);
        EXPECT_EQ(Row(grid, 3, 5, 6), (Texts{"2", "10"}));
    }
}

// Item i is zone i + 1. Taking row 1's zone 5 for row 2 warns that the zone is taken, while
// keeping row 2's own zone 9 warns nothing. Zone 2 with row 2's partition 2 passes, zone 3 (also
// held by row 3) gets both warnings, and free zone 4 gets only the wired one. "Clr." and partition
// choices warn nothing.
TEST(RadioGridEvents, ZoneChoiceWarnings) {
    const RadioGridMessage taken{"Такая зона уже есть!", "Предупреждение."};
    const RadioGridMessage wired{"Извещатель может быть проводным!", "Предупреждение."};
    struct Case {
        const char* what;
        RadioKind kind;
        int column;  // where the combo lies, in row 2
        int itemIndex;
        std::vector<RadioGridMessage> messages;
    };
    // Rows: 1 partition off zone 5, 2 partition 2 zone 9, 3 partition 1 zone 3.
    const Case cases[] = {
        {"zone of another row", Rielta, 6, 4, {taken}},
        {"zone of its own row", Rielta, 6, 8, {}},
        {"low zone with its partition", Rielta, 6, 1, {}},
        {"low zone held elsewhere, no partition", Rielta, 6, 2, {taken, wired}},
        {"low zone free, no partition", Rielta, 6, 3, {wired}},
        {"clear", Rielta, 6, 32, {}},
        {"partition column", Rielta, 5, 2, {}},
        {"astra zone of another row", Astra, 5, 4, {taken}},
        {"astra low zone free", Astra, 5, 3, {wired}},
        {"astra partition column", Astra, 4, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RadioSensorBytes sensors{};
        RadioZoneBytes zones{};
        // Rows 1 to 3 all hold the same filled sensor, so the combo opens on row 2 and the taken
        // check sees the other two rows.
        const Triple sensor = c.kind == Rielta ? Triple{0x41, 0x11, 3} : Triple{2, 0, 1};
        for (int slot = 0; slot < 3; ++slot) Put(sensors, slot, sensor);
        Put(zones, 0, {0, 5, 0});
        Put(zones, 1, {2, 9, 0});
        Put(zones, 2, {1, 3, 0});
        RadioSensorGrid grid(c.kind);
        grid.ShowSensorList(sensors);
        grid.ShowZoneMap(zones);
        ASSERT_TRUE(grid.SelectCell(c.column, 2));
        EXPECT_EQ(grid.ComboClick(c.itemIndex), c.messages);
    }
}

// The owner edit keeps at most two digits, and the state after a key is text then caret. A typed
// digit replaces the selection and is dropped if the text would pass two characters. Backspace
// removes the selection, or the character before the caret, and does nothing at position 0. A
// paste keeps only its digits, cut to fit: "123" gives "12" and "-5" gives "5". A start past the
// text acts at its end. A shown "200" takes no more digits but can be shortened.
TEST(RadioGridOwnerEdit, KeyRuleForTypedAndPastedText) {
    struct Case {
        const char* what;
        const char* text;
        int selectionStart;
        int selectionLength;
        const char* input;
        LineEditState after;
    };
    const Case cases[] = {
        {"digit into empty", "", 0, 0, "5", {"5", 1}},
        {"second digit", "5", 1, 0, "0", {"50", 2}},
        {"digit in front", "5", 0, 0, "1", {"15", 1}},
        {"third digit dropped", "12", 2, 0, "3", {"12", 2}},
        {"digit over a selection", "12", 0, 2, "3", {"3", 1}},
        {"digit over one of two", "12", 1, 1, "7", {"17", 2}},
        {"letter", "1", 1, 0, "a", {"1", 1}},
        {"minus", "", 0, 0, "-", {"", 0}},
        {"space", "", 0, 0, " ", {"", 0}},
        {"backspace", "12", 2, 0, "\b", {"1", 1}},
        {"backspace at the start", "12", 0, 0, "\b", {"12", 0}},
        {"backspace over a selection", "12", 0, 1, "\b", {"2", 0}},
        {"shown code of three digits takes no more", "200", 3, 0, "1", {"200", 3}},
        {"shown code of three digits can be shortened", "200", 3, 0, "\b", {"20", 2}},
        {"paste over all", "12", 0, 2, "34", {"34", 2}},
        {"paste longer than the edit", "", 0, 0, "123", {"12", 2}},
        {"paste with a letter", "", 0, 0, "1a2", {"12", 2}},
        {"paste of a negative number", "", 0, 0, "-5", {"5", 1}},
        {"paste into a full edit", "12", 1, 0, "9", {"12", 1}},
        {"paste of text", "7", 1, 0, "ab", {"7", 1}},
        {"selection beyond the text", "1", 5, 9, "2", {"12", 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EditHozOrgKeyPress(c.text, c.selectionStart, c.selectionLength, c.input),
                  c.after);
    }
}

// Owner codes show as decimal text and collect back: "07" gives 7, while empty, blank or "0" give
// 0. "300" keeps the read 12. Row 2, though not a key fob, still has an edit holding "255", which
// collects back unchanged.
TEST(RadioGridOwnerEdit, CodesShownAndCollected) {
    struct Case {
        const char* text;
        std::uint8_t read;
        std::uint8_t collected;
    };
    const Case cases[] = {
        {"34", 12, 34}, {"", 12, 0}, {" ", 12, 0}, {"0", 12, 0}, {"07", 12, 7}, {"300", 12, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RadioSensorGrid grid = WithSlot(Rielta, 1, {0x30, 0x31, 7});
        RadioOwnerBytes owners{};
        owners[1] = c.read;
        owners[2] = 255;
        grid.ShowOwnerCodes(owners);
        // Row 1's edit shows the code read for it as plain decimal, 12 as "12".
        EXPECT_EQ(grid.OwnerEdit(1)->text, std::to_string(c.read));
        EXPECT_EQ(grid.OwnerEdit(2)->text, "255");
        grid.OwnerEdit(1)->text = c.text;
        grid.CollectOwnerCodes(owners);
        EXPECT_EQ(owners[1], c.collected);
        EXPECT_EQ(owners[2], 255);
    }
}

// A Rielta name is looked up by class << 8 | type, and an unknown code or 0 gives "". An Astra
// name is looked up by the type byte alone; 0 and 255 have none.
TEST(RadioGridNames, TypeTables) {
    EXPECT_EQ(RieltaSensorTypeName(0x3130), "КТС-РК");
    EXPECT_EQ(RieltaSensorTypeName(0x1141), "ПД-РК");
    EXPECT_EQ(RieltaSensorTypeName(0x4115), "Цельсий-РК");
    EXPECT_EQ(RieltaSensorTypeName(0x1234), "");
    EXPECT_EQ(RieltaSensorTypeName(0), "");
    EXPECT_EQ(AstraSensorTypeName(1), "СМК");
    EXPECT_EQ(AstraSensorTypeName(224), "8745 исп.А(без реле, с АКБ)");
    EXPECT_EQ(AstraSensorTypeName(0), "");
    EXPECT_EQ(AstraSensorTypeName(255), "");
}

}  // namespace
}  // namespace kv::configurator
