// The device grid's sort keys and its four orders: numbers compared part by part, plain numbers
// with fractions, and empty cells after every filled one in each order.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/grid_sort_keys.h"

namespace kv::console {
namespace {

// TripleKeyOf splits the text at slashes and reads at most three parts. Each part keeps its low
// byte, so 300 gives 44 and -1 gives 255. An empty part or one that is no number counts as 0. One
// part fills all three places. Two parts repeat the second in the third.
TEST(GridSortKeys, TripleKeyReadsUpToThreePartsAndRepeatsTheLast) {
    const struct {
        const char* text;
        TripleKey key;
    } cases[] = {
        {"1/0/10", {1, 0, 10}},
        {"17", {17, 17, 17}},
        {"1/2", {1, 2, 2}},
        {"255/255/255", {255, 255, 255}},
        {"300/x/5", {44, 0, 5}},  // low byte; a part that is no
                                  // number counts 0
        {"-1/0/0", {255, 0, 0}},
        {"1//3", {1, 0, 3}},
        {"", {0, 0, 0}},
        {"1/2/3/4", {1, 2, 3}},  // parts after the third are not read
    };
    for (const auto& c : cases) EXPECT_EQ(TripleKeyOf(c.text), c.key) << '"' << c.text << '"';
}

// NumberKeyOf accepts blanks around the number, a sign, a decimal point or comma, and an exponent.
// Text with anything trailing, infinity, NaN, hex or an empty cell all give 0. That is why the
// orders themselves must handle empty cells apart from real zeros.
TEST(GridSortKeys, NumberKeyTakesAFractionAndGivesZeroForAnythingElse) {
    const struct {
        const char* text;
        double key;
    } cases[] = {
        {"12", 12},     {"65533", 65533}, {" 7 ", 7},   {"+4", 4},    {"-1", -1},
        {"2.25", 2.25}, {"3,5", 3.5},     {"1e2", 100}, {"abc", 0},   {"", 0},
        {"inf", 0},     {"nan", 0},       {"12a", 0},   {"1/0/9", 0}, {"0x10", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(NumberKeyOf(c.text), c.key) << '"' << c.text << '"';
}

// std::stable_sort keeps cells with equal keys in their input order. The mode's comparison counts
// as less-than only when it returns a negative value.
std::vector<std::string> Sorted(std::vector<std::string> cells, int mode) {
    const CellComparison compare = ComparisonForMode(mode);
    std::stable_sort(cells.begin(), cells.end(),
                     [compare](const auto& a, const auto& b) { return compare(a, b) < 0; });
    return cells;
}

// Parts compare as numbers, so 1/0/9 sorts before 1/0/10. Empty cells follow every filled cell in
// all four orders, even where a filled cell's key is the one an empty cell would read as:
// 255/255/255 ascending, 0/0/0 descending, 65535 or -1.
TEST(GridSortKeys, EachModeSortsItsWayWithEmptyCellsLast) {
    using Cells = std::vector<std::string>;
    const struct {
        int mode;
        Cells cells;
        Cells sorted;
    } cases[] = {
        {SortTripleAsc, {"1/0/10", "1/0/9", "2/0/1"}, {"1/0/9", "1/0/10", "2/0/1"}},
        {SortTripleDesc, {"1/0/10", "", "1/0/9", "2/0/1"}, {"2/0/1", "1/0/10", "1/0/9", ""}},
        // A device whose key equals the value an empty cell used to stand for.
        {SortTripleAsc, {"", "255/255/255", "", "1/0/0"}, {"1/0/0", "255/255/255", "", ""}},
        {SortTripleDesc, {"", "0/0/0", "", "1/0/0"}, {"1/0/0", "0/0/0", "", ""}},
        {SortNumberAsc, {"12", "", "3"}, {"3", "12", ""}},
        {SortNumberDesc, {"3", "", "12"}, {"12", "3", ""}},
        {SortNumberAsc, {"", "65535", "0"}, {"0", "65535", ""}},
        {SortNumberDesc, {"", "-1", "0"}, {"0", "-1", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(Sorted(c.cells, c.mode), c.sorted) << "mode " << c.mode;
}

// For every pair of cells, each mode returns only -1, 0 or 1. It returns 0 for a cell against
// itself, and swapping the arguments flips the sign. This gives the sort a consistent order. "17"
// ties with "17/17/17" because one part is repeated into all three places.
TEST(GridSortKeys, ComparisonsAreAntisymmetricAndATextWithoutSlashIsItsOwnTriple) {
    const std::vector<std::string> cells = {
        "", "0/0/0", "17", "17/17/17", "1/0/9", "1/0/10", "255/255/255", "3", "12", "2.5", "x"};
    for (int mode = SortTripleAsc; mode <= SortNumberDesc; ++mode) {
        const CellComparison compare = ComparisonForMode(mode);
        ASSERT_NE(compare, nullptr);
        for (const std::string& a : cells) {
            EXPECT_EQ(compare(a, a), 0) << "mode " << mode << " '" << a << "'";
            for (const std::string& b : cells) {
                const int ab = compare(a, b);
                const int ba = compare(b, a);
                EXPECT_TRUE(ab >= -1 && ab <= 1);
                EXPECT_EQ(ab, -ba) << "mode " << mode << " '" << a << "' '" << b << "'";
            }
        }
    }
    EXPECT_EQ(CompareTripleAsc("17", "17/17/17"), 0);
    EXPECT_EQ(CompareTripleDesc("17", "17/17/17"), 0);
    EXPECT_LT(CompareTripleAsc("17", "17/17/18"), 0);
    EXPECT_GT(CompareTripleDesc("17", "17/17/18"), 0);
}

// Any mode outside the four yields a null comparison, so the result must be checked before it is
// called.
TEST(GridSortKeys, OnlyTheFourModesHaveAComparison) {
    EXPECT_EQ(ComparisonForMode(SortTripleAsc), &CompareTripleAsc);
    EXPECT_EQ(ComparisonForMode(SortTripleDesc), &CompareTripleDesc);
    EXPECT_EQ(ComparisonForMode(SortNumberAsc), &CompareNumberAsc);
    EXPECT_EQ(ComparisonForMode(SortNumberDesc), &CompareNumberDesc);
    for (int mode : {-1, 4, 255, 256}) EXPECT_EQ(ComparisonForMode(mode), nullptr) << mode;
}

}  // namespace
}  // namespace kv::console
