// The sensor-type names of both extensions.

#include <algorithm>
#include <array>
#include <utility>

#include "configurator/radio_grid_model.h"

namespace kv::configurator {

namespace {

// Sorted by code, for a binary search.
constexpr std::pair<std::uint16_t, const char*> RieltaNames[] = {
    {0x1141, "ПД-РК"},        {0x1151, "ИПР-РК"},       {0x1185, "СТ3-РК"},
    {0x1211, "Пирон-8-РК"},   {0x1281, "СТ3-РК исп.1"}, {0x1311, "Пирон-8Б-РК"},
    {0x1331, "Стекло-3РК"},   {0x1411, "Фотон-12-РК"},  {0x1431, "Грань-РК"},
    {0x1510, "Пирон-5-РК"},   {0x1511, "Фотон-19-РК"},  {0x1521, "МК-РК"},
    {0x1610, "Фотон-Ш2-РК"},  {0x1621, "МК-РК исп.3"},  {0x1625, "МК-РК исп.1"},
    {0x1631, "Звон-РК"},      {0x1710, "Пирон-4-РК"},   {0x1711, "Фотон-12Б-РК"},
    {0x1721, "МК-РК исп.2"},  {0x1810, "Пирон-Ш2-РК"},  {0x1820, "МК-РК исп.4"},
    {0x2113, "БРВ-РК"},       {0x2121, "БКВ-РК"},       {0x2141, "Трубач-РК"},
    {0x3130, "КТС-РК"},       {0x3235, "ПУВ-РК"},       {0x3337, "КВ-РК"},
    {0x3430, "КТС-РК исп.1"}, {0x4115, "Цельсий-РК"},   {0xFFFF, "Закончить"},
};

constexpr std::pair<std::uint8_t, const char*> AstraNames[] = {
    {1, "СМК"},
    {2, "ИК"},
    {3, "АК"},
    {4, "РПД"},
    {5, "ВБР"},
    {9, "РИМ(поверхность-6131)"},
    {10, "РИМ АК"},
    {11, "РИМ СМК"},
    {12, "РИМ ИК"},
    {13, "РИМ ИКМ"},
    {14, "РИМ РПДУ"},
    {15, "РИМ РПДО"},
    {16, "РИМ ИКА(Астра-8 РК)"},
    {18, "БР"},
    {19, "РИМ КТС"},
    {20, "РИМ КТСУ"},
    {21, "КТС(Браслет Астра-3145)"},
    {25, "РИМ ДП(Астра-3531)"},
    {31, "ИП с 2 ЭП"},
    {32, "ИП"},
    {33, "ИПР"},
    {34, "ИПР с 2 ЭП"},
    {35, "ИПТ с 2 ЭП 4345"},
    {40, "РИМ ИП"},
    {41, "РИМ ИП РК2"},
    {42, "РИМ ИПР"},
    {43, "РИМ ИПР РК2"},
    {47, "РИМ РПДП"},
    {48, "ПУ 8145"},
    {65, "СЗО"},
    {66, "ОПР"},
    {67, "БРР(8245)"},
    {70, "ОПС 2745"},
    {80, "ОПИ"},
    {85, "ИТ(Астра-3745)"},
    {87, "РИМ ИТ(Астра-3731)"},
    {89, "РИМ ДУВ(Астра-361 РК)"},
    {90, "ДУВ 3645"},
    {224, "8745 исп.А(без реле, с АКБ)"},
    {225, "8745 исп.Б(1 реле, без АКБ)"},
    {227, "ПРГ 985"},
    {228, "8845 исп.А(1 реле, с АКБ)"},
    {229, "8845 исп.Б(2 реле, без АКБ)"},
    {230, "8845LC(Lowcost)"},
    {235, "РИМ РТР"},
};

template <class Code, std::size_t N>
std::string_view Lookup(const std::pair<Code, const char*> (&names)[N], Code code) {
    const auto* found = std::lower_bound(std::begin(names), std::end(names), code,
                                         [](const auto& entry, Code c) { return entry.first < c; });
    if (found == std::end(names) || found->first != code) return {};
    return found->second;
}

}  // namespace

std::string_view RieltaSensorTypeName(std::uint16_t code) {
    return Lookup(RieltaNames, code);
}

std::string_view AstraSensorTypeName(std::uint8_t type) {
    return Lookup(AstraNames, type);
}

}  // namespace kv::configurator
