/*
 * Constant C strings for the radio tabs, grouped as tab captions, extension check boxes, network
 * fields, the RSSI legend, the sensor menu and the deletion and signal-level dialogs; nothing here
 * is computed.
 */
#pragma once
// The radio tabs' own texts: tab captions, labels, buttons, menus, questions and warnings.

namespace kv::configurator::radio_tab_text {

inline constexpr const char* TabSheet5 = "БРШС \"Риэлта\"";
inline constexpr const char* TabSheet6 = "Разделы/Зоны";
inline constexpr const char* TabSheet7 = "\"Астра - РР\"";

inline constexpr const char* CheckBRHSen = "Подключить БРШС";
inline constexpr const char* CheckAstraEn = "Подключить  \"Астра - РР\"";
inline constexpr const char* NetNumber = " N-Сети";
inline constexpr const char* Litera = " N-Литеры";
// The entered value counts tens of seconds, so 6 means one minute.
inline constexpr const char* ControlPeriod = "Период контроля (*10 сек.)";
inline constexpr const char* GroupBox3 = "Разделы/Зоны";
inline constexpr const char* GroupBox1 = " RSSI  dbm";
// Four legend lines, one per signal band in dBm, ordered from the strongest signal to the weakest.
inline constexpr const char* RssiLegend[] = {" отличный > -35", " очень хор.от -53 до -35",
                                             " хор. от -81 до -50", " плохой от -82 "};
inline constexpr const char* ReadState = "Чт.Сост.";
inline constexpr const char* StateCycle = "Цикл Чт.Сост.";

// Context menu captions for deleting one sensor, registering one, deleting all, showing the signal
// level and opening the network settings.
inline constexpr const char* MenuItem1 = "Удалить этот извещ.";
inline constexpr const char* N4 = "Зарегистрировать извещ.";
inline constexpr const char* N6 = "Удалить все извещатели";
inline constexpr const char* N7 = "Уровень сигнала извещателя";
inline constexpr const char* N5 = "Параметры сети";

inline constexpr const char* UnknownSensor = "Неизвестный извещатель или N-канала!";
inline constexpr const char* DeleteCaption = "Удаление извещателя.";
inline constexpr const char* SignalCaption = "Уровень сигнала извещателя.";
inline constexpr const char* ConfiguratorCaption = "\"Конфигуратор прибора\".";
// The question before one sensor is deleted: its name and channel go between the pieces.
inline constexpr const char* DeleteSensor1 = "Извещатель: \"";
// When the question is built as DeleteSensor1, name, DeleteSensor2, channel, DeleteSensor3, the
// name and the channel each end up inside quotes.
inline constexpr const char* DeleteSensor2 = "\"; N-канала: \"";
inline constexpr const char* DeleteSensor3 = "\"- Будет Удален! Исполнить?";
inline constexpr const char* DeleteAll = "Все извещатели будут Удалены! Исполнить?";

}  // namespace kv::configurator::radio_tab_text
