#pragma once
// The sensor grids' own texts, as the radio tabs show them.

#include <array>

namespace kv::configurator::grid_text {

inline constexpr std::array<const char*, 14> RieltaHeadings = {
    "Nпп.",   "Класс", "Тип", "Nкан.", "Имя",  "Nразд.", "Nзоны",
    "ВскрСр", "Вскр.", "ОП",  "РП",    "Асв.", "Uсигн.", "Сраб."};
inline constexpr std::array<const char*, 14> AstraHeadings = {
    "Nпп.", "Тип", "Nкан.", "Имя", "Nразд.",     "Nзоны", "ВскрСр",
    "Вскр", "Нп",  "Рп",    "Асв", "Pсиг(RSSI)", "Сраб.", "Рез."};

inline constexpr const char* PartitionOff = "Выкл.";
inline constexpr const char* ZoneClear = "Clr.";
inline constexpr const char* TamperMark = "  +";
// An empty Astra-RR slot whose zone map still reports the case tamper: not empty, so that
// collecting keeps the bit.
inline constexpr const char* TamperMarkEmptySlot = "   ";
inline constexpr const char* FlagSet = "A";
inline constexpr const char* FlagClear = "H";
inline constexpr const char* ArmOverlay = "В/С";
inline constexpr const char* OwnerEditHint = "N-хозоргана";
inline constexpr const char* StateShown = "OK";
// printf format of the Astra-RR signal level.
inline constexpr const char* AstraLevel = "-%d dbm";

inline constexpr const char* RieltaNewProtocol = "Протокол Изв.- Нов.(AXSEM).";
inline constexpr const char* RieltaOldProtocol = "Протокол Изв.- Старый.";

inline constexpr const char* ZoneTaken = "Такая зона уже есть!";
inline constexpr const char* MaybeWired = "Извещатель может быть проводным!";
inline constexpr const char* ZoneWarningCaption = "Предупреждение.";

}  // namespace kv::configurator::grid_text
