/*
 * Holds the fixed texts that the network-settings read, write, reset and file sequences put into
 * the service log, the status lines, the autonomous-work question and the file dialogs. It also
 * has two helpers that add a variable part. Try adds a try number to a no-answer line, and
 * OutOfRange names a refused control and its text.
 */
#pragma once
// The network-settings sequences' own texts: service log lines, status lines, the question before
// a write and the file texts.

#include <string>

namespace kv::service::net_text {

// Read of the network settings.
inline constexpr const char* ReadNoAnswer = "На запрос WEB-стр. нет ответа N-";
inline constexpr const char* ReadFailed = "Ошибка считывания.";
inline constexpr const char* ReadRefused =
    "WEB-стр.- Отказано в доступе(Требуется включить \"Удаленный доступ\".)";
inline constexpr const char* AccessRefused = "Отказано в доступе!";
inline constexpr const char* ReadWrongFormat = "Ответ:\"Не верный формат чтения WEB-стр.\"";
inline constexpr const char* ReadDone = "WEB-стр. считана";
inline constexpr const char* ReadOk = "Успешно считано.";

// Version query and SMS read.
inline constexpr const char* VersionReadFailed = "Ошибка считывания!";
// The view contract says a failed SMS step appends this to Label22's text rather than replacing
// it.
inline constexpr const char* SmsError = "Ош.SMS";
// Ends without a full stop; SmsUnavailable reads as its continuation.
inline constexpr const char* VersionsTooOld = "Внимание!С этими версиями прошивки прибора";
inline constexpr const char* SmsUnavailable = "функции SMS не доступны!";
inline constexpr const char* SmsReadNoAnswer = "На запрос настроек \"SMS сервис\" нет ответа N-";
inline constexpr const char* SmsReadDone = "Настройки \"SMS сервис\" успешно считаны.\"";
inline constexpr const char* SmsReadWrongFormat = "Ответ:\"Не верный формат чтения SMS сервис.\"";

// NTP and balance read.
inline constexpr const char* NtpReadNoAnswer =
    "На запрос настроек \"SMS сервис NTP\" нет ответа N-";
inline constexpr const char* NtpReadDone =
    "Настройки \"SMS сервис NTP+Запр.Баланса\" успешно считаны.\"";
inline constexpr const char* NtpNotSupported =
    "Настройки \"SMS сервис NTP\" не включены или не поддерживаются.\"";
inline constexpr const char* NtpReadWrongFormat =
    "Ответ:\"Не верный формат чтения SMS сервис NTP+Запр.Баланса\"";

// Write.
inline constexpr const char* AutonomousCaption = "Приложение-\"Сетевые настройки прибора\".";
inline constexpr const char* AutonomousQuestion =
    "Внимание - Включена \"Автономная работа\"! Работа с АРМ запрещена! Исполнить?";
inline constexpr const char* WriteNoAnswer = "При записи Сетев.настр. нет ответа N-";
inline constexpr const char* WriteFailed = "Ошибка записи.";
inline constexpr const char* WriteDone = "Сетев. настр.записаны.";
inline constexpr const char* WriteOk = "Успешно записано.";
inline constexpr const char* WriteRefused =
    "\"Сетев.настр.\"- Отказано в доступе(Требуется включить \"Удаленный доступ\".)";
inline constexpr const char* WriteWrongFormat =
    "Не верный формат ответа на запись \"Сетев.настр.\"";
inline constexpr const char* SmsWriteNoAnswer = "При записи SMS настр. нет ответа N-";
inline constexpr const char* SmsWriteDone = "Настройки \"SMS сервис\" успешно записаны.\"";
inline constexpr const char* SmsWriteWrongFormat =
    "Ответ:Не верный формат ответа на запись \"SMS сервис\".";
inline constexpr const char* NtpWriteNoAnswer = "При записи SMS настр. NTP нет ответа N-";
inline constexpr const char* NtpWriteDone =
    "Настройки \"SMS сервис NTP+Запр.Баланса\" успешно записаны.\"";
inline constexpr const char* NtpWriteWrongFormat =
    "Ответ:Не верный формат ответа на запись \"SMS сервис NTP+Запр.Баланса\".";

// Reset.
inline constexpr const char* ResetDone = "Пересброс -OK.";

// Conversions.
inline constexpr const char* HexError = "Ошибка преобразования HEX";
// A text whose value no field can hold; nothing is sent or saved.
inline std::string OutOfRange(const std::string& control, const std::string& text) {
    return "Выход за границу диапазона: " + control + " \"" + text + "\"";
}

// Files.
inline constexpr const char* NetworkFolderName = "Network_1";
// Offered by the save dialog; the "*.dat" filter and the "dat" default suffix keep the extension.
inline constexpr const char* ProposedFileName = "Untitled.dat";
inline constexpr const char* FileFilter = "*.dat";
// The text of the warning box that WarnFileAccess shows.
inline constexpr const char* FileAccessError = "File access error";

// A no-answer line with its 1-based try number.
inline std::string Try(const char* line, int attempt) {
    return line + std::to_string(attempt);
}

}  // namespace kv::service::net_text
