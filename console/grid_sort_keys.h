#pragma once
// How the device grid compares two cells when it is sorted: as a device number a/b/c, part by
// part, or as a plain number, each ascending or descending. No window code, so it is tested on
// its own.

#include <array>
#include <cstdint>
#include <string_view>

namespace kv::console {

// Sort modes, as the header menu keeps the last choice.
inline constexpr int SortTripleAsc = 0;
inline constexpr int SortTripleDesc = 1;
inline constexpr int SortNumberAsc = 2;
inline constexpr int SortNumberDesc = 3;

using TripleKey = std::array<std::uint8_t, 3>;

// Up to three parts separated by "/", each a decimal number (0 when it is not one) kept as its
// low byte. A text with fewer parts repeats its last one: "17" is 17/17/17, "1/2" is 1/2/2.
TripleKey TripleKeyOf(std::string_view text);
// The text as a decimal number with an optional fraction; 0 when it is not one.
double NumberKeyOf(std::string_view text);

// Negative when `text1` goes first, positive when `text2` does, 0 when they are equal. An empty
// cell goes after every filled one in each of the four orders, so the rows without a device stay
// at the end even next to a device numbered 255/255/255 or 0/0/0.
int CompareTripleAsc(std::string_view text1, std::string_view text2);
int CompareTripleDesc(std::string_view text1, std::string_view text2);
int CompareNumberAsc(std::string_view text1, std::string_view text2);
int CompareNumberDesc(std::string_view text1, std::string_view text2);

using CellComparison = int (*)(std::string_view, std::string_view);
// The comparison of a sort mode; null for any other mode (the grid is then left as it is).
CellComparison ComparisonForMode(int mode);

}  // namespace kv::console
