#pragma once
// The radio routines' own texts, as the log memo and the status line show them.

namespace kv::configurator::radio_text {

inline constexpr const char* VersionGateWarning = "Внимание!С этими версиями прошивки прибора";
inline constexpr const char* RieltaNotAvailable = "функции БРШС \"Риелта\" не доступны!";
inline constexpr const char* AstraNotAvailable = "функции \"Астра-РР\" не доступны!";
inline constexpr const char* StatusError = "Ошибка! См.\"Удаленное обслуживание\".";
inline constexpr const char* StatusReadOk = "Чтение OK.";
inline constexpr const char* StatusWriteOk = "Запись - OK.";
inline constexpr const char* TriesGivenUp = "Попытки соединения прерваны";

// printf formats with the try number 1..3.
inline constexpr const char* RieltaReadSilent =
    "На запрос настроек БРШС \"Риелта\" нет ответа N-%d";
inline constexpr const char* AstraReadSilent = "На запрос настроек \"Астра-РР\" нет ответа N-%d";
inline constexpr const char* RieltaWriteSilent =
    "На запись настроек БРШС \"Риелта\" нет ответа N-%d";
inline constexpr const char* AstraWriteSilent = "На запись настроек \"Астра-РР\" нет ответа N-%d";

inline constexpr const char* RieltaReadOk = "Настройки БРШС \"Риелта\" успешно считаны.\"";
inline constexpr const char* AstraReadOk = "Настройки \"Астра-РР\" успешно считаны.\"";
inline constexpr const char* RieltaWriteOk = "Настройки БРШС \"Риелта\" успешно записаны.\"";
inline constexpr const char* AstraWriteOk = "Настройки \"Астра-РР\" успешно записаны.";

inline constexpr const char* RieltaReadFormat =
    "Ответ:\"Не верный формат чтения БРШС \"Риелта\".\"";
inline constexpr const char* AstraReadFormat = "Ответ:\"Не верный формат чтения \"Астра-РР\".\"";
inline constexpr const char* RieltaWriteFormat =
    "Ответ:Не верный формат ответа на запись БРШС \"Риелта\".";
inline constexpr const char* AstraWriteFormat =
    "Ответ:Не верный формат ответа на запись \"Астра-РР\".";

// The network dialog's status for a field that holds no number in its range: 1..3 appended.
inline constexpr const char* NetFieldNotNumber = "Ош. Преобр.";

}  // namespace kv::configurator::radio_text
