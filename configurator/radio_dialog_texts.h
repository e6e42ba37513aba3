#pragma once
// The radio dialogs' own texts: captions, labels, buttons, combo items and status lines.

namespace kv::configurator::radio_dialog_text {

// Captions of the windows.
inline constexpr const char* BindCaption = "Зарегистрировать извещатели (\"Риелта\").";
inline constexpr const char* DeleteCaption = "Удаление устройства.";
inline constexpr const char* RieltaNetCaption = "Установка параметров сети \"Риелта\".";
inline constexpr const char* AstraNetCaption = "Установка параметров сети. (Tвып=~45сек.)";

inline constexpr const char* Finish = "Завершить";  // Button4 of every dialog
inline constexpr const char* Set = "Установить";    // Button1 of the network dialogs

// The binding dialog.
inline constexpr const char* BindLabel1 = "Режим связывания предназначен для регистрации ";
inline constexpr const char* BindLabel2 = "радиоканальных устройств в БРШС.";
inline constexpr const char* BindLabel3 = "Подготовьте радиоканальное уст-во в соответствии";
inline constexpr const char* BindLabel4 = "с инструкцией .";
inline constexpr const char* BindLabel5 = "Инициируйте процесс регистрации нажатием на кнопку";
inline constexpr const char* BindLabel6 = "\"Связать\" в соответствии с типом устройства.";
inline constexpr const char* BindLabel7 = "Инициируйте связывание со стороны устройства! ";
inline constexpr const char* BindLabel8 = "(Извещат., датчики)";
inline constexpr const char* BindLabel9 = "(Брелки, Клавиатуры)";
inline constexpr const char* Connect1 = "Связать Извещ.и датчики";
inline constexpr const char* Connect2 = "Связать Интерфейсные уст-ва.";
inline constexpr const char* BindActuators = "Связать Исполнит. уст-ва.";
inline constexpr const char* BindAnalog = "Связать Аналоговые уст-ва.";
// What the second kind's binding dialog says instead.
inline constexpr const char* AstraConnect1 = "Регистрировать радиоустройство";
inline constexpr const char* AstraBindLabel2 = "радиоканальных устройств в Астра-РР.";
inline constexpr const char* AstraBindLabel6 = "\"Регистрировать радиоустройство.\"";

// The first kind's network dialog.
inline constexpr const char* SessionPeriod = "Сеанс связи:";
inline constexpr const char* SessionPeriodItems[] = {" 10 сек.", " 15 сек.", " 30 сек.",
                                                     " 1 мин.",  " 5 мин",   " 10 мин."};
inline constexpr const char* MissedSessions1 = "Допуст. кол. пропущенных";
inline constexpr const char* MissedSessions2 = "подряд сеансов связи.:";
inline constexpr const char* ControlPeriod = "Период контроля:";
inline constexpr const char* NewProtocol = "Старые/Новые извещатели";

// The second kind's network dialog.
inline constexpr const char* AstraControlPeriod = "Период контроля (*10 сек) :";
inline constexpr const char* AstraPeriodOutOfRange = "Выход за границу диапазона.(<18 или >240)";
inline constexpr const char* NotNumber = "Ош. Преобр.";

// Pieces of the control period's text.
inline constexpr const char* Seconds = " сек";
inline constexpr const char* Minutes = " мин";
inline constexpr const char* Hours = " час";

}  // namespace kv::configurator::radio_dialog_text
