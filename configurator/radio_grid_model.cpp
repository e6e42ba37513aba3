/*
 * Keeps the cell texts of one radio sensor grid and moves the radio exchange's byte tables into
 * and out of those cells. ShowSensorList stores the sensor list in sensors_ and fills the type,
 * class, channel and name columns. ShowZoneMap and ShowState then use SlotEmpty on that stored
 * list to blank empty slots, so the sensor list has to be shown before them. CollectZoneMap and
 * CollectOwnerCodes write cells back into tables that arrive as last read, changing only bytes
 * whose cells parse. The mouse, selection and combo events move the current cell and lay the
 * in-place combo, whose exit writes the chosen item into the cell it was laid over.
 */
#include "configurator/radio_grid_model.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "configurator/radio_grid_texts.h"

namespace kv::configurator {

namespace {

// Rielta puts the class column before the type; columns 8..11 take the four flags, 12 the level
// and 13 the count.
constexpr RadioGridLayout RieltaLayout{
    .headings = grid_text::RieltaHeadings,
    .columnWidths = {20, 36, 27, 33, 141, 50, 48, 42, 29, 26, 24, 25, 35, 31},
    .rowHeight = 20,
    .classColumn = 1,
    .typeColumn = 2,
    .channelColumn = 3,
    .nameColumn = 4,
    .partitionColumn = 5,
    .zoneColumn = 6,
    .tamperColumn = 7,
    .firstFlagColumn = 8,
    .levelColumn = 12,
    .countColumn = 13,
    .ownerEditRows = 32,
    .ownerEditLeft = 123,
    .armOverlayLeft = 23,
};

// Astra-RR has no class column (-1), so each later column sits one to the left of Rielta's;
// ShowSensorList skips the class cell when classColumn is negative.
constexpr RadioGridLayout AstraLayout{
    .headings = grid_text::AstraHeadings,
    .columnWidths = {20, 27, 30, 159, 48, 50, 43, 29, 22, 22, 24, 57, 58, 2},
    .rowHeight = 20,
    .classColumn = -1,
    .typeColumn = 1,
    .channelColumn = 2,
    .nameColumn = 3,
    .partitionColumn = 4,
    .zoneColumn = 5,
    .tamperColumn = 6,
    .firstFlagColumn = 7,
    .levelColumn = 11,
    .countColumn = 12,
    // Slot 32 has no owner edit: its owner code goes back as read.
    .ownerEditRows = 31,
    .ownerEditLeft = 142,
    .armOverlayLeft = 24,
};

// ZoneItems is also the index of the trailing "Clr." item, which is why SetComboCell clears the
// cell for index 32.
constexpr int ZoneItems = 32;        // "1".."32", then "Clr."
constexpr int PartitionOffItem = 4;  // "Выкл." after "1".."4"
// Masks of the four flag columns in order; the fourth can be replaced by the caller's
// lastFlagMask.
constexpr std::uint8_t FlagBits[4] = {0x40, 0x20, 0x10, 0x08};
// With 0x09, a flags byte of 0x01 already shows the fourth column as set in the zone map view.
constexpr std::uint8_t AstraZoneMapLastFlag = 0x09;  // the zone map counts bit 0 under "Асв"
constexpr std::uint8_t RieltaKeyFobType = 0x30;

std::string Decimal(int value) {
    return std::to_string(value);
}

// "0" shows as an empty cell.
std::string DecimalOrEmpty(int value) {
    return value == 0 ? std::string() : Decimal(value);
}

// The whole text as a decimal number, or nothing.
std::optional<int> Number(std::string_view text) {
    int value = 0;
    // from_chars takes an optional '-' but no '+' or leading spaces, and the end check rejects
    // trailing text: "7" gives 7, "-3" gives -3, " 7" and "12a" give nothing.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// A cell read as a byte: empty or " " is 0; anything that is no number in 0..255 gives nothing.
std::optional<std::uint8_t> CellByte(std::string_view text) {
    // A lone space reads as 0 just like an empty cell, matching what cleared cells may hold.
    if (text.empty() || text == " ") return 0;
    const auto value = Number(text);
    if (!value || *value < 0 || *value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

std::uint8_t PartitionOf(std::string_view text) {
    // Only the single texts "1".."4" count; "Выкл.", "0", "5" or any other text gives 0, which the
    // zone map stores as partition off.
    if (text == "1" || text == "2" || text == "3" || text == "4") {
        return static_cast<std::uint8_t>(text[0] - '0');
    }
    return 0;
}

// Row 0 is the heading row, so slot rows run from 1 to RadioSlotCount.
bool IsSlotRow(int row) {
    return row >= 1 && row < RadioGridRowCount;
}

std::size_t SlotOf(int row) {
    return static_cast<std::size_t>(row - 1);
}

}  // namespace

const RadioGridLayout& RadioGridLayoutOf(RadioKind kind) {
    // Any kind other than Rielta gets the Astra-RR layout.
    return kind == RadioKind::Rielta ? RieltaLayout : AstraLayout;
}

GridRect OwnerEditRect(RadioKind kind, GridRect cell) {
    // A 20x20 box two pixels below the cell top; e.g. a Rielta cell at {200, 40, ...} gives {323,
    // 42, 20, 20}.
    return {cell.left + RadioGridLayoutOf(kind).ownerEditLeft, cell.top + 2, 20, 20};
}

GridRect ArmOverlayRect(RadioKind kind, GridRect cell) {
    return {cell.left + RadioGridLayoutOf(kind).armOverlayLeft, cell.top + 2, 22, cell.height};
}

GridRect InPlaceComboRect(GridRect cell) {
    // One pixel in from the cell's corner and one pixel larger each way, so the combo covers the
    // cell's grid lines.
    return {cell.left + 1, cell.top + 1, cell.width + 1, cell.height + 1};
}

RadioSensorGrid::RadioSensorGrid(RadioKind kind) : kind_(kind), layout_(&RadioGridLayoutOf(kind)) {}

const std::string& RadioSensorGrid::Cell(int column, int row) const {
    // A static empty string lets an out-of-range read return a reference that stays valid.
    static const std::string none;
    if (column < 0 || column >= RadioGridColumnCount || row < 0 || row >= RadioGridRowCount) {
        return none;
    }
    return cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

void RadioSensorGrid::SetCell(int column, int row, std::string text) {
    if (column < 0 || column >= RadioGridColumnCount || row < 0 || row >= RadioGridRowCount) {
        return;
    }
    At(column, row) = std::move(text);
}

// No range check here: callers must pass a column and row inside the grid.
std::string& RadioSensorGrid::At(int column, int row) {
    return cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

void RadioSensorGrid::EmptyCells(int row, int firstColumn, int lastColumn) {
    // The column range is inclusive at both ends.
    for (int column = firstColumn; column <= lastColumn; ++column) At(column, row).clear();
}

bool RadioSensorGrid::SlotEmpty(int row) const {
    if (!IsSlotRow(row)) return true;
    // RadioSlotAt gives the slot's first byte: type at at, class at at + 1, channel at at + 2, as
    // ShowSensorList reads them.
    const std::size_t at = RadioSlotAt(SlotOf(row));
    // Rielta: the 16-bit code (type and class); Astra-RR: the type byte alone.
    if (kind_ == RadioKind::Rielta) return sensors_[at] == 0 && sensors_[at + 1] == 0;
    return sensors_[at] == 0;
}

bool RadioSensorGrid::KeyFobRow(int row) const {
    if (!IsSlotRow(row)) return false;
    const std::uint8_t type = sensors_[RadioSlotAt(SlotOf(row))];
    if (kind_ == RadioKind::Rielta) return type == RieltaKeyFobType;
    // Astra-RR key fobs are types 19, 20 and 21.
    return type == 19 || type == 20 || type == 21;
}

RadioOwnerEdit* RadioSensorGrid::OwnerEdit(int row) {
    if (!IsSlotRow(row) || !ownerEdits_[static_cast<std::size_t>(row)]) return nullptr;
    return &*ownerEdits_[static_cast<std::size_t>(row)];
}

const RadioOwnerEdit* RadioSensorGrid::OwnerEdit(int row) const {
    if (!IsSlotRow(row) || !ownerEdits_[static_cast<std::size_t>(row)]) return nullptr;
    return &*ownerEdits_[static_cast<std::size_t>(row)];
}

const RadioArmOverlay* RadioSensorGrid::ArmOverlay(int row) const {
    if (!IsSlotRow(row) || !armOverlays_[static_cast<std::size_t>(row)]) return nullptr;
    return &*armOverlays_[static_cast<std::size_t>(row)];
}

void RadioSensorGrid::GridInit() {
    // Filling the combo for the partition column here lets the first partition selection skip
    // FillCombo through filledFor.
    FillCombo(layout_->partitionColumn);
    for (int column = 0; column < RadioGridColumnCount; ++column) {
        At(column, 0) = layout_->headings[static_cast<std::size_t>(column)];
    }
    // Column 0 of each slot row carries the row number, which GridClear keeps.
    for (int row = 1; row < RadioGridRowCount; ++row) At(0, row) = Decimal(row);
    combo_.shown = false;
}

void RadioSensorGrid::GridClear() {
    // GridClear destroys the cell objects but leaves sensors_, so SlotEmpty and KeyFobRow still
    // answer from the last list shown.
    RemoveOwnerEdits();
    RemoveArmOverlays();
    for (int row = 1; row < RadioGridRowCount; ++row) {
        EmptyCells(row, 1, RadioGridColumnCount - 1);
    }
}

void RadioSensorGrid::CreateOwnerEdits() {
    for (int row = 1; row < RadioGridRowCount; ++row) {
        auto& edit = ownerEdits_[static_cast<std::size_t>(row)];
        // Rows past ownerEditRows get no edit; on Astra-RR that is row 32, which ShowOwnerCodes
        // and CollectOwnerCodes then skip. Each new edit starts hidden with empty text.
        if (row <= layout_->ownerEditRows) {
            edit.emplace();
        } else {
            edit.reset();
        }
    }
}

void RadioSensorGrid::CreateArmOverlays() {
    for (int row = 1; row < RadioGridRowCount; ++row) {
        // Every slot row gets a hidden overlay; PlaceArmOverlays later shows the key-fob ones.
        armOverlays_[static_cast<std::size_t>(row)].emplace();
    }
}

void RadioSensorGrid::ShowSensorList(const RadioSensorBytes& list) {
    // Stored before the loop because ShowSensorTypeName reads sensors_; recreating the edits wipes
    // their texts, so owner codes must be shown after the list.
    sensors_ = list;
    CreateOwnerEdits();
    CreateArmOverlays();
    for (std::size_t slot = 0; slot < RadioSlotCount; ++slot) {
        const int row = static_cast<int>(slot) + 1;
        const std::size_t at = RadioSlotAt(slot);
        if (layout_->classColumn >= 0) {
            // A zero byte shows as an empty cell, so a free slot leaves type, class and channel
            // blank.
            At(layout_->classColumn, row) = DecimalOrEmpty(list[at + 1]);
        }
        At(layout_->typeColumn, row) = DecimalOrEmpty(list[at]);
        At(layout_->channelColumn, row) = DecimalOrEmpty(list[at + 2]);
        ShowSensorTypeName(slot);
    }
    ShowNetParams(list);
}

void RadioSensorGrid::ShowSensorTypeName(std::size_t slot) {
    if (slot >= RadioSlotCount) return;
    const std::size_t at = RadioSlotAt(slot);
    const std::string_view name =
        kind_ == RadioKind::Rielta
            ? RieltaSensorTypeName(static_cast<std::uint16_t>(sensors_[at] | sensors_[at + 1] << 8))
            : AstraSensorTypeName(sensors_[at]);
    At(layout_->nameColumn, static_cast<int>(slot) + 1) = std::string(name);
}

void RadioSensorGrid::ShowNetParams(const RadioSensorBytes& list) {
    const std::uint8_t number = list[RadioNetNumberAt];
    const std::uint8_t litera = list[RadioLiteraAt];
    const std::uint8_t period = list[RadioPeriodAt];
    if (kind_ == RadioKind::Astra) {
        // Astra-RR keeps litera and period as plain decimal texts and fills no Rielta fields.
        net.Litera_Astra = Decimal(litera);
        net.Par_Sviaz_Astra = Decimal(period);
        return;
    }
    net.N_Net_BRHS = Decimal(number);
    net.networkNumber = number;
    // Rielta's litera byte packs the litera in its low nibble and the protocol in bit 4: 0x13
    // gives litera 3 and the new protocol.
    net.litera = litera & 0x0F;
    net.N_Litera = Decimal(net.litera);
    net.RieltaProtokolizvech = (litera & 0x10) != 0;
    net.RieltProtIzv =
        net.RieltaProtokolizvech ? grid_text::RieltaNewProtocol : grid_text::RieltaOldProtocol;
    // The dialog offers six periods; an index beyond them selects none.
    const int index = period & 0x0F;
    net.sessionPeriodIndex = index <= 5 ? index : -1;
    net.missedSessions = period >> 4;
}

void RadioSensorGrid::ShowFlags(int row, std::uint8_t flags, std::uint8_t lastFlagMask) {
    // Columns firstFlagColumn..+2 test bits 6, 5 and 4; the fourth column tests lastFlagMask.
    for (int n = 0; n < 4; ++n) {
        const std::uint8_t mask = n == 3 ? lastFlagMask : FlagBits[n];
        At(layout_->firstFlagColumn + n, row) =
            (flags & mask) != 0 ? grid_text::FlagSet : grid_text::FlagClear;
    }
}

void RadioSensorGrid::ShowZoneMap(const RadioZoneBytes& map) {
    const std::uint8_t lastFlagMask =
        kind_ == RadioKind::Rielta ? FlagBits[3] : AstraZoneMapLastFlag;
    for (std::size_t slot = 0; slot < RadioSlotCount; ++slot) {
        const int row = static_cast<int>(slot) + 1;
        const std::size_t at = RadioSlotAt(slot);
        const std::uint8_t partition = map[at];
        const std::uint8_t flags = map[at + 2];
        const bool tamper = (flags & RadioZoneTamperBit) != 0;
        // SlotEmpty reads sensors_, so a zone map shown before any sensor list sees every slot as
        // empty.
        if (SlotEmpty(row)) {
            // For an empty slot, partition through the fourth flag column are blanked; on Astra-RR
            // a set tamper bit still leaves a mark, which CollectZoneMap reads back as set.
            EmptyCells(row, layout_->partitionColumn, layout_->firstFlagColumn + 3);
            if (kind_ == RadioKind::Astra && tamper) {
                At(layout_->tamperColumn, row) = grid_text::TamperMarkEmptySlot;
            }
            continue;
        }
        At(layout_->partitionColumn, row) =
            partition == 0 ? std::string(grid_text::PartitionOff) : Decimal(partition);
        At(layout_->zoneColumn, row) = Decimal(map[at + 1]);
        At(layout_->tamperColumn, row) = tamper ? grid_text::TamperMark : "";
        ShowFlags(row, flags, lastFlagMask);
    }
}

void RadioSensorGrid::CollectZoneMap(RadioZoneBytes& map) const {
    for (std::size_t slot = 0; slot < RadioSlotCount; ++slot) {
        const int row = static_cast<int>(slot) + 1;
        const std::size_t at = RadioSlotAt(slot);
        // Partition is always overwritten; a blank or "Выкл." cell gives 0.
        map[at] = PartitionOf(Cell(layout_->partitionColumn, row));
        // Only texts the grid itself writes reach here; anything else keeps the zone as read.
        if (const auto zone = CellByte(Cell(layout_->zoneColumn, row))) map[at + 1] = *zone;
        // Any non-empty tamper text sets the bit and an empty one clears it; the other bits of the
        // flags byte stay as read.
        if (Cell(layout_->tamperColumn, row).empty()) {
            map[at + 2] &= static_cast<std::uint8_t>(~RadioZoneTamperBit);
        } else {
            map[at + 2] |= RadioZoneTamperBit;
        }
    }
}

void RadioSensorGrid::ShowOwnerCodes(const RadioOwnerBytes& codes) {
    for (int row = 1; row < RadioGridRowCount; ++row) {
        // Slot s uses byte s + 1 of the owner table, so byte 0 is never touched here.
        if (RadioOwnerEdit* edit = OwnerEdit(row)) edit->text = Decimal(codes[SlotOf(row) + 1]);
    }
}

void RadioSensorGrid::CollectOwnerCodes(RadioOwnerBytes& codes) const {
    for (int row = 1; row < RadioGridRowCount; ++row) {
        const RadioOwnerEdit* edit = OwnerEdit(row);
        if (!edit) continue;
        // An empty edit writes 0; text that is no number in 0..255 leaves the byte as read.
        if (const auto code = CellByte(edit->text)) codes[SlotOf(row) + 1] = *code;
    }
}

void RadioSensorGrid::ShowState(const std::optional<RadioStates>& states) {
    // Without states even the label keeps its previous text.
    if (!states) return;
    stateLabel = grid_text::StateShown;
    for (std::size_t slot = 0; slot < RadioSlotCount; ++slot) {
        const int row = static_cast<int>(slot) + 1;
        if (SlotEmpty(row)) {
            // An empty slot loses its flags, level and count cells, the range from the first flag
            // column through the count column.
            EmptyCells(row, layout_->firstFlagColumn, layout_->countColumn);
            continue;
        }
        const RadioSlotState& state = (*states)[slot];
        At(layout_->countColumn, row) = Decimal(state.count);
        // The state answer has no bit 0 of its own: "Асв" is bit 3 alone for both kinds.
        ShowFlags(row, state.flags, FlagBits[3]);
        if (kind_ == RadioKind::Rielta) {
            At(layout_->levelColumn, row) = Decimal(state.level);
        } else {
            char text[16];
            // snprintf cuts the formatted level at 15 characters.
            std::snprintf(text, sizeof text, grid_text::AstraLevel, state.level);
            At(layout_->levelColumn, row) = text;
        }
    }
}

void RadioSensorGrid::PlaceOwnerEdits() {
    for (int row = 1; row < RadioGridRowCount; ++row) {
        // Only key-fob rows are shown; shown is never cleared here, so hiding happens by
        // recreating or removing the edits.
        if (RadioOwnerEdit* edit = OwnerEdit(row); edit && KeyFobRow(row)) edit->shown = true;
    }
}

void RadioSensorGrid::PlaceArmOverlays() {
    for (int row = 1; row < RadioGridRowCount; ++row) {
        auto& overlay = armOverlays_[static_cast<std::size_t>(row)];
        if (overlay && KeyFobRow(row)) overlay->shown = true;
    }
}

void RadioSensorGrid::RemoveOwnerEdits() {
    // Row 0 is included, so every row's edit becomes null until CreateOwnerEdits runs again.
    for (auto& edit : ownerEdits_) edit.reset();
}

void RadioSensorGrid::RemoveArmOverlays() {
    for (auto& overlay : armOverlays_) overlay.reset();
}

void RadioSensorGrid::FillCombo(int column) {
    // Only the partition and zone columns have items; for any other column the combo and filledFor
    // stay as they were.
    if (column == layout_->partitionColumn) {
        combo_.items = {"1", "2", "3", "4", grid_text::PartitionOff};
    } else if (column == layout_->zoneColumn) {
        combo_.items.clear();
        for (int zone = 1; zone <= ZoneItems; ++zone) combo_.items.push_back(Decimal(zone));
        combo_.items.emplace_back(grid_text::ZoneClear);
    } else {
        return;
    }
    combo_.filledFor = column;
}

void RadioSensorGrid::SetComboCell(int index, int column, int row) {
    if (!IsSlotRow(row) || column < 1 || column >= RadioGridColumnCount) return;
    // Index 32 clears the cell in either column; otherwise the text is index + 1, e.g. zone item 6
    // writes "7", and partition item 4 writes "Выкл.".
    if (index == ZoneItems) {
        At(column, row).clear();
    } else if (column == layout_->partitionColumn && index == PartitionOffItem) {
        At(column, row) = grid_text::PartitionOff;
    } else {
        At(column, row) = Decimal(index + 1);
    }
}

std::vector<RadioGridMessage> RadioSensorGrid::CheckZoneChoice(int itemIndex) const {
    std::vector<RadioGridMessage> messages;
    // Item 0 is zone 1. Another row whose zone cell parses to that zone raises ZoneTaken; the
    // combo's own row is skipped.
    const int zone = itemIndex + 1;
    bool taken = false;
    bool partitionSame = false;
    for (int row = 1; row < RadioGridRowCount; ++row) {
        if (row != combo_.row && Number(Cell(layout_->zoneColumn, row)) == zone) taken = true;
        // The partition numbers 1..4 are compared with the zone number: choosing zone 2 while no
        // row is in partition 2 adds MaybeWired.
        if (PartitionOf(Cell(layout_->partitionColumn, row)) == zone) partitionSame = true;
    }
    if (taken) messages.push_back({grid_text::ZoneTaken, grid_text::ZoneWarningCaption});
    if (itemIndex >= 0 && itemIndex < 4 && !partitionSame) {
        messages.push_back({grid_text::MaybeWired, grid_text::ZoneWarningCaption});
    }
    return messages;
}

GridMouseAction RadioSensorGrid::MouseDown(int column, int row, GridMouseButton button) {
    // A click outside the data cells leaves the current cell unchanged.
    if (column < 1 || column >= RadioGridColumnCount || !IsSlotRow(row)) {
        return GridMouseAction::None;
    }
    currentColumn_ = column;
    currentRow_ = row;
    if (button == GridMouseButton::Right) {
        // The right button makes the cell current in any data column but asks for the menu only
        // left of the partition column.
        return column < layout_->partitionColumn ? GridMouseAction::PopupMenu
                                                 : GridMouseAction::None;
    }
    if (column != layout_->tamperColumn || SlotEmpty(row)) return GridMouseAction::None;
    std::string& cell = At(column, row);
    // Left and middle buttons toggle the tamper mark between TamperMark and empty.
    cell = cell.empty() ? grid_text::TamperMark : "";
    return GridMouseAction::TamperToggled;
}

bool RadioSensorGrid::SelectCell(int column, int row) {
    // The cell becomes current even when no combo is laid over it.
    if (column < 1 || column >= RadioGridColumnCount || !IsSlotRow(row)) return false;
    currentColumn_ = column;
    currentRow_ = row;
    const bool partition = column == layout_->partitionColumn;
    if ((!partition && column != layout_->zoneColumn) || SlotEmpty(row)) return false;
    combo_.shown = true;
    combo_.column = column;
    combo_.row = row;
    if (combo_.filledFor != column) FillCombo(column);
    const std::string& cell = Cell(column, row);
    if (partition) {
        const std::uint8_t value = PartitionOf(cell);
        // Partitions 1..4 select items 0..3; anything else selects the "Выкл." item.
        combo_.itemIndex = value != 0 ? value - 1 : PartitionOffItem;
    } else if (cell.empty() || cell == " ") {
        // A blank zone cell opens on item 0, zone 1.
        combo_.itemIndex = 0;
    } else {
        // A zone the list does not hold selects no item, so leaving the combo keeps it.
        const auto zone = Number(cell);
        combo_.itemIndex = zone && *zone >= 1 && *zone <= ZoneItems ? *zone - 1 : -1;
    }
    return true;
}

std::vector<RadioGridMessage> RadioSensorGrid::ComboClick(int itemIndex) {
    // Only records the choice and warns; the cell changes at ComboExit.
    combo_.itemIndex = itemIndex;
    if (combo_.column != layout_->zoneColumn) return {};
    return CheckZoneChoice(itemIndex);
}

void RadioSensorGrid::ComboExit(int itemIndex) {
    // An exit without a shown combo does nothing, so a second exit cannot write twice.
    if (!combo_.shown) return;
    combo_.shown = false;
    combo_.itemIndex = itemIndex;
    // -1 or an index beyond the items hides the combo and leaves the cell as it is.
    if (itemIndex < 0 || itemIndex >= static_cast<int>(combo_.items.size())) return;
    SetComboCell(itemIndex, combo_.column, combo_.row);
}

std::optional<RadioDeleteTarget> RadioSensorGrid::DeleteTarget() const {
    // currentRow_ starts at 1, so before any click this names row 1.
    const std::string& name = Cell(layout_->nameColumn, currentRow_);
    const std::string& channel = Cell(layout_->channelColumn, currentRow_);
    if (name.empty() || channel.empty()) return std::nullopt;
    return RadioDeleteTarget{name, channel,
                             kind_ == RadioKind::Rielta ? currentRow_ : currentRow_ + 1};
}

LineEditState EditHozOrgKeyPress(std::string_view text, int selectionStart, int selectionLength,
                                 std::string_view input) {
    constexpr std::size_t MaxLength = 2;
    std::string result(text);
    // Selection start and length are clamped into the text: start 5 on "12" becomes 2 with length
    // 0.
    std::size_t start =
        std::min(static_cast<std::size_t>(std::max(selectionStart, 0)), result.size());
    std::size_t length =
        std::min(static_cast<std::size_t>(std::max(selectionLength, 0)), result.size() - start);
    for (const char key : input) {
        // Each accepted key collapses the selection to the caret, so later characters of a paste
        // insert rather than replace.
        if (key == '\b') {
            if (length > 0) {
                result.erase(start, length);
            } else if (start > 0) {
                --start;
                result.erase(start, 1);
            }
        } else if (key >= '0' && key <= '9') {
            // A digit replaces the selection unless the result would exceed two characters: on
            // "12" with no selection 2 - 0 + 1 = 3 rejects it, while with both selected 2 - 2 + 1
            // = 1 accepts it.
            if (result.size() - length + 1 > MaxLength) continue;
            result.replace(start, length, 1, key);
            ++start;
        } else {
            // Other characters, like rejected digits, skip the selection reset and leave the text
            // unchanged.
            continue;
        }
        length = 0;
    }
    return {result, static_cast<int>(start)};
}

}  // namespace kv::configurator
