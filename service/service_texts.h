/*
 * Holds the fixed lines the service routines write to the message list, as UTF-8 constants, plus
 * Repeat, which numbers a timed-out check try.
 */
#pragma once
// The service routines' own lines in the remote-service window's message list.

#include <string>

namespace kv::service::text {

// ReportConnectionLost writes this line and TryAgain together, in this order, after the last
// failed try.
inline constexpr const char* ConnectionLost = "Обрыв связи с прибором";
inline constexpr const char* TryAgain = "Процедура прервана, попробуйте вновь.";
// Written when a check phase used all three tries without a decisive answer.
inline constexpr const char* TriesGivenUp = "Попытки соединения прерваны";
// Written when a check answer fails the marker, tag or CRC test.
inline constexpr const char* WrongFormat = "Ответ:\"Не верный формат\"";
inline constexpr const char* WrongCredentials = "Не верный Пользователь или Пароль.";
inline constexpr const char* UserMatched = "Совпадение UserName.";
inline constexpr const char* PasswordMatched = "Совпадение Password.";
inline constexpr const char* Interrupted = "Выполнение прервано";
// The time-out line of both WriteIdent and the new user name.
inline constexpr const char* NoAnswerNewUser = "Нет ответа на передачу нового \"Пользователя\"";
inline constexpr const char* NoAnswerNewPassword = "Нет ответа на передачу нового \"Пароля\"";
inline constexpr const char* NewUserTaken = "Новый UserName принят.";
inline constexpr const char* NewPasswordTaken = "Новый \"Password\" принят.";
inline constexpr const char* NoAnswerIdent = "Нет ответа на запрос \"Ident\"";
inline constexpr const char* IdentRead = "\"Ident\" принят.";
inline constexpr const char* IdentWritten = "\"Ident\"-записан.";
inline constexpr const char* NoAnswerWeb = "Нет ответа на вкл. WEB";
inline constexpr const char* WebOn = "\"WEB-интерфейс\"- включен";
inline constexpr const char* NoAnswerVersions = "Нет ответа на запрос N-версии.";

// "Повтор пакета N-%d"
inline std::string Repeat(int attempt) {
    // attempt counts from 1; Repeat(2) gives "Повтор пакета N-2".
    return "Повтор пакета N-" + std::to_string(attempt);
}

}  // namespace kv::service::text
