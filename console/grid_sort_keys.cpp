/*
 * Turns cell text into sort keys and compares two cells by one of them, ascending or descending. A
 * key is either a triple of bytes from "a/b/c" or a decimal number. Each comparison settles empty
 * cells before any key is parsed, and ComparisonForMode maps a menu mode to one of the four
 * comparisons.
 */
#include "console/grid_sort_keys.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "console/form1_settings.h"

namespace kv::console {

namespace {

std::uint8_t LowByte(std::string_view part) {
    // A part that ParseNumber does not accept counts as 0. A larger value keeps only its low byte,
    // so 300 sorts as 44.
    return static_cast<std::uint8_t>(ParseNumber(part).value_or(0));
}

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Set when at least one of the cells is empty: the empty one goes last.
std::optional<int> EmptyCellOrder(std::string_view text1, std::string_view text2) {
    if (!text1.empty() && !text2.empty()) return std::nullopt;
    // Two empty cells give 0. When only text1 is empty the result is 1 - 0 = 1, so text2 goes
    // first.
    return static_cast<int>(text1.empty()) - static_cast<int>(text2.empty());
}

template <class T>
int Ascending(const T& key1, const T& key2) {
    if (key1 < key2) return -1;
    if (key2 < key1) return 1;
    return 0;
}

}  // namespace

TripleKey TripleKeyOf(std::string_view text) {
    TripleKey key{};
    // Without a further slash the whole remaining text is parsed, and since text no longer
    // shrinks, that value repeats into every later part. "1/2" becomes 1, 2, 2, and "1/2/3/4"
    // stops at 3.
    for (std::uint8_t& part : key) {
        const std::size_t slash = text.find('/');
        if (slash == std::string_view::npos) {
            part = LowByte(text);
        } else {
            part = LowByte(text.substr(0, slash));
            text.remove_prefix(slash + 1);
        }
    }
    return key;
}

double NumberKeyOf(std::string_view text) {
    std::string number(Trimmed(text));
    // std::from_chars takes no leading plus sign, so it is removed here: " +3,5 " becomes 3.5.
    if (!number.empty() && number.front() == '+') number.erase(0, 1);
    // Either decimal mark is taken: the one of the Russian locale or the point.
    for (char& c : number) {
        if (c == ',') c = '.';
    }
    double value = 0;
    const char* end = number.data() + number.size();
    const auto [last, code] = std::from_chars(number.data(), end, value);
    // The whole text must be read as a number. "inf" and "nan", which from_chars accepts, and
    // values beyond double's range all become 0.
    if (number.empty() || code != std::errc{} || last != end || !std::isfinite(value)) return 0;
    return value;
}

int CompareTripleAsc(std::string_view text1, std::string_view text2) {
    if (const auto empty = EmptyCellOrder(text1, text2)) return *empty;
    return Ascending(TripleKeyOf(text1), TripleKeyOf(text2));
}

int CompareTripleDesc(std::string_view text1, std::string_view text2) {
    if (const auto empty = EmptyCellOrder(text1, text2)) return *empty;
    // Descending swaps only the keys. The empty-cell check above still runs on the original order,
    // so empty cells stay last.
    return Ascending(TripleKeyOf(text2), TripleKeyOf(text1));
}

int CompareNumberAsc(std::string_view text1, std::string_view text2) {
    if (const auto empty = EmptyCellOrder(text1, text2)) return *empty;
    return Ascending(NumberKeyOf(text1), NumberKeyOf(text2));
}

int CompareNumberDesc(std::string_view text1, std::string_view text2) {
    if (const auto empty = EmptyCellOrder(text1, text2)) return *empty;
    return Ascending(NumberKeyOf(text2), NumberKeyOf(text1));
}

CellComparison ComparisonForMode(int mode) {
    switch (mode) {
        case SortTripleAsc:
            return CompareTripleAsc;
        case SortTripleDesc:
            return CompareTripleDesc;
        case SortNumberAsc:
            return CompareNumberAsc;
        case SortNumberDesc:
            return CompareNumberDesc;
        default:
            return nullptr;
    }
}

}  // namespace kv::console
