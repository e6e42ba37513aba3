#pragma once
// The configuration session's own texts in its window.

#include <string>

namespace kv::configurator::text {

inline constexpr const char* AccessRefused = " -> Отказано в доступе!";
inline constexpr const char* ModelFA = " \"Мерот-Net\"";
inline constexpr const char* ReadOk = "Чтение OK.";
inline constexpr const char* WriteOk = "Запись OK.";
inline constexpr const char* NoAnswerCaption = "Прибор не отвечает";
inline constexpr const char* NoAnswerQuestion = "Продолжить?";

// "Неизвестн. тип Ver.M.m" for a version byte Mm in decimal: the major number counts from 1.
inline std::string UnknownType(int version) {
    return "Неизвестн. тип Ver." + std::to_string(version / 10 + 1) + "." +
           std::to_string(version % 10);
}

}  // namespace kv::configurator::text
