// Link supervision pass by pass.

#include <gtest/gtest.h>

#include "core/link_supervision.h"

namespace kv {
namespace {

// Supervision callback that never reports the internet as blocked, so every silent used slot
// counts a miss on each pass.
const std::function<bool()> Never = [] { return false; };

// With a period of 10, C_Miss grows by one per pass up to 12 while the link stays LinkOk, and the
// pass that finds the limit sets LinkLost and clears C_Miss to 0.
TEST(SuperviseLinks, GoodLinkIsLostInThePassThatFindsTheLimit) {
    TBuffClient table;
    TableAccess access = table.Access();
    access[0].C_Used = 1;  // contact just before pass 1
    for (int pass = 1; pass <= 12; ++pass) {
        SuperviseLinks(access, 10, Never);
        ASSERT_EQ(access[0].C_Link, LinkOk) << "pass " << pass;
        ASSERT_EQ(access[0].C_Miss, pass);
    }
    SuperviseLinks(access, 10, Never);  // the 13th pass = period + 3
    EXPECT_EQ(access[0].C_Link, LinkLost);
    EXPECT_EQ(access[0].C_Miss, 0);
}

TEST(SuperviseLinks, OnlyStateZeroIsDeclaredLost) {
    struct Case {
        std::uint8_t link;
        std::uint8_t linkAfter;
        std::uint8_t missAfter;
    };
    // A slot already past LinkOk (lost, loss reported, restored) keeps its state, and its C_Miss
    // stays at 12 through 50 passes, neither raised nor cleared.
    for (const Case c :
         {Case{LinkOk, LinkLost, 0}, Case{LinkLost, LinkLost, 12},
          Case{LinkLossReported, LinkLossReported, 12}, Case{LinkRestored, LinkRestored, 12}}) {
        TBuffClient table;
        TableAccess access = table.Access();
        access[0].C_Used = 1;
        access[0].C_Link = c.link;
        access[0].C_Miss = 12;
        for (int pass = 0; pass < 50; ++pass) {
            SuperviseLinks(access, 10, Never);
            // A LinkOk slot that already holds 12 misses is declared lost by the first pass, so
            // more passes would test nothing.
            if (c.link == LinkOk) break;
        }
        EXPECT_EQ(access[0].C_Link, c.linkAfter) << int(c.link);
        EXPECT_EQ(access[0].C_Miss, c.missAfter) << int(c.link);
    }
}

// Slot 0 is free, slot 1 is busy, and slot 2 is used and idle; the first two keep their counts
// untouched while blocking is on or off.
TEST(SuperviseLinks, FreeBusyAndBlockedSlotsCountNoSilence) {
    TBuffClient table;
    TableAccess access = table.Access();
    access[0].C_Used = 0;
    access[0].C_Miss = 12;
    access[1].C_Used = 1;
    access[1].C_Busy = 1;
    access[1].C_Miss = 12;
    access[2].C_Used = 1;
    access[2].C_Miss = 5;
    bool blocked = true;
    const std::function<bool()> noInternet = [&] { return blocked; };
    // While the callback reports no internet, slot 2's count of 5 ends at 0 instead of reaching
    // the limit, so no loss is declared.
    for (int pass = 0; pass < 30; ++pass) SuperviseLinks(access, 10, noInternet);
    EXPECT_EQ(access[0].C_Miss, 12);
    EXPECT_EQ(access[0].C_Link, LinkOk);
    EXPECT_EQ(access[1].C_Miss, 12);
    EXPECT_EQ(access[1].C_Link, LinkOk);
    EXPECT_EQ(access[2].C_Miss, 0);
    EXPECT_EQ(access[2].C_Link, LinkOk);
    blocked = false;
    // Once unblocked, slot 2 counts from 0 again: one pass gives 1.
    SuperviseLinks(access, 10, noInternet);
    EXPECT_EQ(access[2].C_Miss, 1);
}

}  // namespace
}  // namespace kv
