#pragma once
// The two radio sensor grids as cells, without a window: StringGrid_TypeRielta and
// StringGrid_Astra with their heading row and 32 slot rows (row r = slot r - 1), the owner edits
// and "В/С" overlays that sit on them, and each grid's in-place combo. The radio exchange's
// tables are shown into the cells and collected back from them here; the configuration window
// only mirrors these cells and overlays in its widgets and feeds its events in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/radio_tables.h"

namespace kv::configurator {

// The type tables; an unknown code or type has an empty name.
std::string_view RieltaSensorTypeName(std::uint16_t code);
std::string_view AstraSensorTypeName(std::uint8_t type);

inline constexpr int RadioGridColumnCount = 14;
inline constexpr int RadioGridRowCount = 1 + static_cast<int>(RadioSlotCount);

// Which column of a grid holds what; -1 where the grid has no such column.
struct RadioGridLayout {
    std::array<const char*, RadioGridColumnCount> headings;
    std::array<int, RadioGridColumnCount> columnWidths;
    int rowHeight;
    int classColumn;
    int typeColumn;
    int channelColumn;
    int nameColumn;  // carries the owner edit
    int partitionColumn;
    int zoneColumn;
    int tamperColumn;     // carries the "В/С" overlay
    int firstFlagColumn;  // four columns: flag bits 6, 5, 4, 3
    int levelColumn;
    int countColumn;
    int ownerEditRows;  // rows 1..ownerEditRows have an owner edit
    int ownerEditLeft;  // offsets of the overlays in their cells
    int armOverlayLeft;
};
const RadioGridLayout& RadioGridLayoutOf(RadioKind kind);

struct GridRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const GridRect&) const = default;
};
// Where an overlay or the combo goes, given its cell's rectangle in the coordinates of the
// overlay's parent (that is, already offset by the grid's position there).
GridRect OwnerEditRect(RadioKind kind, GridRect cell);
GridRect ArmOverlayRect(RadioKind kind, GridRect cell);
GridRect InPlaceComboRect(GridRect cell);

// A cell object of the name column: the slot's owner-organisation number.
struct RadioOwnerEdit {
    bool shown = false;
    std::string text;
};
// A cell object of the tamper column: the "В/С" mark of a key-fob row.
struct RadioArmOverlay {
    bool shown = false;
};

// The grid's in-place combo for the partition and zone columns.
struct RadioInPlaceCombo {
    std::vector<std::string> items;
    int filledFor = -1;  // the column the items belong to
    int itemIndex = -1;  // -1: no item chosen
    bool shown = false;
    int column = 0;  // the cell it was laid over, which its exit writes
    int row = 0;
};

// A warning box: OK button only, the choice stands.
struct RadioGridMessage {
    std::string text;
    std::string caption;
    bool operator==(const RadioGridMessage&) const = default;
};

// The sensor of the grid's current row that "Удалить этот извещ." names, and the index the
// delete command takes: the row for Rielta, the row + 1 for Astra-RR.
struct RadioDeleteTarget {
    std::string name;
    std::string channel;
    int index = 0;
};

enum class GridMouseButton { Left, Middle, Right };
enum class GridMouseAction { None, TamperToggled, PopupMenu };

// The network bytes of the sensor list (97..99) as the radio tab and its network dialog show
// them; only the fields of the grid's kind are filled.
struct RadioNetShown {
    // Rielta tab labels.
    std::string N_Net_BRHS;
    std::string N_Litera;
    std::string RieltProtIzv;
    // Rielta network dialog.
    int networkNumber = 0;
    int litera = 0;
    bool RieltaProtokolizvech = false;
    int sessionPeriodIndex = -1;  // -1: no item (an index beyond the six periods)
    int missedSessions = 0;
    // Astra-RR tab labels; the network dialog's litera and period edits take the same texts.
    std::string Litera_Astra;
    std::string Par_Sviaz_Astra;
};

class RadioSensorGrid {
public:
    explicit RadioSensorGrid(RadioKind kind);

    RadioKind Kind() const { return kind_; }
    const RadioGridLayout& Layout() const { return *layout_; }

    // Outside the grid a cell reads empty and takes no text.
    const std::string& Cell(int column, int row) const;
    void SetCell(int column, int row, std::string text);

    // By the sensor list last shown (row 1..32; any other row is empty and no key fob).
    bool SlotEmpty(int row) const;
    bool KeyFobRow(int row) const;

    // The cell objects; null where none exists.
    RadioOwnerEdit* OwnerEdit(int row);
    const RadioOwnerEdit* OwnerEdit(int row) const;
    const RadioArmOverlay* ArmOverlay(int row) const;

    const RadioInPlaceCombo& Combo() const { return combo_; }
    int CurrentColumn() const { return currentColumn_; }
    int CurrentRow() const { return currentRow_; }

    // The grid's routines.
    void GridInit();
    void GridClear();
    void CreateOwnerEdits();
    void CreateArmOverlays();
    void ShowSensorList(const RadioSensorBytes& list);
    void ShowSensorTypeName(std::size_t slot);
    void ShowNetParams(const RadioSensorBytes& list);
    void ShowZoneMap(const RadioZoneBytes& map);
    // Partition, zone and flag bit 7 of every slot from the cells; the rest of `map`, which
    // arrives as last read, stays.
    void CollectZoneMap(RadioZoneBytes& map) const;
    void ShowOwnerCodes(const RadioOwnerBytes& codes);
    // Each existing owner edit into its byte; a slot without an edit keeps its byte.
    void CollectOwnerCodes(RadioOwnerBytes& codes) const;
    // A state answer that did not bring all the slots (nullopt) shows nothing.
    void ShowState(const std::optional<RadioStates>& states);
    void PlaceOwnerEdits();
    void PlaceArmOverlays();
    void RemoveOwnerEdits();
    void RemoveArmOverlays();
    void FillCombo(int column);
    void SetComboCell(int index, int column, int row);
    // The warnings for choosing item `itemIndex` of the zone combo in the combo's row.
    std::vector<RadioGridMessage> CheckZoneChoice(int itemIndex) const;

    // The grid's events. A mouse button down on a data cell makes it current; the left and
    // middle buttons toggle the tamper mark of a non-empty slot, the right one asks for the
    // sensor menu left of the partition column.
    GridMouseAction MouseDown(int column, int row, GridMouseButton button);
    // A data cell selected; true when the combo was laid over it (partition or zone column of
    // a non-empty slot), with its items and the item the cell shows.
    bool SelectCell(int column, int row);
    // A click on a combo item: the zone warnings, while the combo lies in the zone column.
    std::vector<RadioGridMessage> ComboClick(int itemIndex);
    // The combo left with `itemIndex` chosen: hidden, and the cell it was laid over takes the
    // choice (no item chosen leaves the cell as it is).
    void ComboExit(int itemIndex);
    // Nothing when the current row shows no name or no channel.
    std::optional<RadioDeleteTarget> DeleteTarget() const;

    std::string stateLabel;  // Label47 (Rielta) or Label53 (Astra-RR)
    RadioNetShown net;

private:
    std::string& At(int column, int row);
    void EmptyCells(int row, int firstColumn, int lastColumn);
    void ShowFlags(int row, std::uint8_t flags, std::uint8_t lastFlagMask);

    RadioKind kind_;
    const RadioGridLayout* layout_;
    std::array<std::array<std::string, RadioGridColumnCount>, RadioGridRowCount> cells_{};
    std::array<std::optional<RadioOwnerEdit>, RadioGridRowCount> ownerEdits_{};
    std::array<std::optional<RadioArmOverlay>, RadioGridRowCount> armOverlays_{};
    RadioSensorBytes sensors_{};
    RadioInPlaceCombo combo_;
    int currentColumn_ = 1;
    int currentRow_ = 1;
};

// The owner edit's rule for a typed key or a pasted text (each character taken as if typed):
// digits only, at most two characters, backspace ('\b') deletes the selection or the character
// before the caret. Positions count characters of `text`, which holds digits only.
struct LineEditState {
    std::string text;
    int caret = 0;
    bool operator==(const LineEditState&) const = default;
};
LineEditState EditHozOrgKeyPress(std::string_view text, int selectionStart, int selectionLength,
                                 std::string_view input);

// Both grids of the configuration window, with the routines under the names the radio tabs use.
struct RadioGrids {
    RadioSensorGrid StringGrid_TypeRielta{RadioKind::Rielta};
    RadioSensorGrid StringGrid_Astra{RadioKind::Astra};

    RadioSensorGrid& Grid(RadioKind kind) {
        return kind == RadioKind::Rielta ? StringGrid_TypeRielta : StringGrid_Astra;
    }

    void RieltaGridInit() { StringGrid_TypeRielta.GridInit(); }
    void RieltaGridClear() { StringGrid_TypeRielta.GridClear(); }
    void RieltaCreateOwnerEdits() { StringGrid_TypeRielta.CreateOwnerEdits(); }
    void RieltaCreateArmOverlays() { StringGrid_TypeRielta.CreateArmOverlays(); }
    void RieltaShowSensorList(const RadioSensorBytes& list) {
        StringGrid_TypeRielta.ShowSensorList(list);
    }
    void RieltaShowNetParams(const RadioSensorBytes& list) {
        StringGrid_TypeRielta.ShowNetParams(list);
    }
    void RieltaShowZoneMap(const RadioZoneBytes& map) { StringGrid_TypeRielta.ShowZoneMap(map); }
    void RieltaCollectZoneMap(RadioZoneBytes& map) const {
        StringGrid_TypeRielta.CollectZoneMap(map);
    }
    void RieltaShowOwnerCodes(const RadioOwnerBytes& codes) {
        StringGrid_TypeRielta.ShowOwnerCodes(codes);
    }
    void RieltaCollectOwnerCodes(RadioOwnerBytes& codes) const {
        StringGrid_TypeRielta.CollectOwnerCodes(codes);
    }
    void RieltaShowState(const std::optional<RadioStates>& states) {
        StringGrid_TypeRielta.ShowState(states);
    }
    void RieltaPlaceOwnerEdits() { StringGrid_TypeRielta.PlaceOwnerEdits(); }
    void RieltaPlaceArmOverlays() { StringGrid_TypeRielta.PlaceArmOverlays(); }
    void RieltaRemoveOwnerEdits() { StringGrid_TypeRielta.RemoveOwnerEdits(); }
    void RieltaRemoveArmOverlays() { StringGrid_TypeRielta.RemoveArmOverlays(); }
    void RieltaFillCombo(int column) { StringGrid_TypeRielta.FillCombo(column); }
    void RieltaSetComboCell(int index, int column, int row) {
        StringGrid_TypeRielta.SetComboCell(index, column, row);
    }
    std::vector<RadioGridMessage> RieltaCheckZoneChoice(int itemIndex) const {
        return StringGrid_TypeRielta.CheckZoneChoice(itemIndex);
    }

    void AstraGridInit() { StringGrid_Astra.GridInit(); }
    void AstraGridClear() { StringGrid_Astra.GridClear(); }
    void AstraCreateOwnerEdits() { StringGrid_Astra.CreateOwnerEdits(); }
    void AstraCreateArmOverlays() { StringGrid_Astra.CreateArmOverlays(); }
    void AstraShowSensorList(const RadioSensorBytes& list) {
        StringGrid_Astra.ShowSensorList(list);
    }
    void AstraShowZoneMap(const RadioZoneBytes& map) { StringGrid_Astra.ShowZoneMap(map); }
    void AstraCollectZoneMap(RadioZoneBytes& map) const { StringGrid_Astra.CollectZoneMap(map); }
    void AstraShowOwnerCodes(const RadioOwnerBytes& codes) {
        StringGrid_Astra.ShowOwnerCodes(codes);
    }
    void AstraCollectOwnerCodes(RadioOwnerBytes& codes) const {
        StringGrid_Astra.CollectOwnerCodes(codes);
    }
    void AstraShowState(const std::optional<RadioStates>& states) {
        StringGrid_Astra.ShowState(states);
    }
    void AstraPlaceOwnerEdits() { StringGrid_Astra.PlaceOwnerEdits(); }
    void AstraPlaceArmOverlays() { StringGrid_Astra.PlaceArmOverlays(); }
    void AstraRemoveOwnerEdits() { StringGrid_Astra.RemoveOwnerEdits(); }
    void AstraRemoveArmOverlays() { StringGrid_Astra.RemoveArmOverlays(); }
    void AstraFillCombo(int column) { StringGrid_Astra.FillCombo(column); }
    void AstraSetComboCell(int index, int column, int row) {
        StringGrid_Astra.SetComboCell(index, column, row);
    }
    std::vector<RadioGridMessage> AstraCheckZoneChoice(int itemIndex) const {
        return StringGrid_Astra.CheckZoneChoice(itemIndex);
    }
};

}  // namespace kv::configurator
