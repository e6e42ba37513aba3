// The lookups a registration makes in the device table, the lowest free slot and the first
// in-use slot of a number, must give what reading every record from slot 0 upward gives,
// whichever way the records were changed: through a slot, through the whole table, by a
// reference kept across a lookup, by unregistering, trimming, growing or loading the file.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>

#include "core/device_file.h"
#include "core/device_table.h"
#include "core/link_log.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

using Number = std::array<std::uint8_t, 3>;

// The lookups as the table defines them: every record, from slot 0 upward.
std::size_t ScanFree(const TableAccess& table) {
    for (std::size_t slot = 0; slot < table.Length(); ++slot) {
        if (table[slot].C_Used == 0) return slot;
    }
    return table.Length();
}

std::uint16_t ScanNumbered(const TableAccess& table, const Number& number, std::size_t skip) {
    for (std::size_t slot = 0; slot < table.Length(); ++slot) {
        if (slot != skip && table[slot].C_Used != 0 && NumberEquals(table[slot], number.data()))
            return static_cast<std::uint16_t>(slot);
    }
    return NoSlot;
}

void Enter(DeviceRecord& record, const Number& number) {
    record.C_Used = 1;
    std::memcpy(record.C_Num, number.data(), 3);
}

// Compares both lookups with the scan for every number in `numbers`, with and without a slot
// left out; FindFreeSlot is compared only while a slot is free (it grows the table otherwise).
void ExpectAgrees(TBuffClient& owner, const std::vector<Number>& numbers, const std::string& when) {
    TableAccess table = owner.Access();
    // The free slot first, as a registration asks.
    const std::size_t free = ScanFree(table);
    if (free < table.Length()) {
        EXPECT_EQ(table.FindFreeSlot(), free) << when;
    }
    for (const Number& number : numbers) {
        for (const std::size_t skip : {std::size_t{NoSlot}, std::size_t{0}, std::size_t{3}}) {
            const std::uint16_t expected = ScanNumbered(table, number, skip);
            EXPECT_EQ(table.FirstUsedNumbered(number.data(), skip), expected)
                << when << ", number " << int(number[2]) << ", skipping " << skip;
            if (expected != NoSlot && expected != skip) {
                // The slot found is left out: the next one up must come.
                EXPECT_EQ(table.FirstUsedNumbered(number.data(), expected),
                          ScanNumbered(table, number, expected))
                    << when << ", number " << int(number[2]) << " past its first slot";
            }
        }
    }
}

const Number A{1, 2, 3};
const Number B{1, 2, 4};
const Number C{9, 9, 9};

TEST(DeviceIndex, FollowsEveryWayTheRecordsChange) {
    test::TempDir dir;
    const auto file = dir / "kvorvein.ndx";
    LinkOptions options;
    Timing timing;
    test::RecordingNotifier notifier;
    LinkLog log{options, notifier, timing};

    const struct {
        const char* name;
        std::function<void(TBuffClient&)> change;
    } steps[] = {
        {"three slots on one number, one on another",
         [](TBuffClient& owner) {
             TableAccess table = owner.Access();
             Enter(table[9], A);
             Enter(table[3], A);
             Enter(table[5], A);
             Enter(table[4], B);
         }},
        {"the lowest of them unregistered",
         [&](TBuffClient& owner) { owner.UnregisterDevice(3, notifier); }},
        {"renumbered in place", [](TBuffClient& owner) { owner.Access()[5].C_Num[2] = 4; }},
        {"written through a reference kept across lookups",
         [](TBuffClient& owner) {
             TableAccess table = owner.Access();
             DeviceRecord& held = table[2];
             DeviceRecord& freed = table[9];
             EXPECT_EQ(table.FirstUsedNumbered(A.data()), 9);
             EXPECT_EQ(table.FindFreeSlot(), 0);
             Enter(held, A);
             freed.C_Used = 0;
             EXPECT_EQ(table.FirstUsedNumbered(A.data()), 2);
             EXPECT_EQ(table.FindFreeSlot(), 0);
             Enter(table[0], C);
             EXPECT_EQ(table.FindFreeSlot(), 1);
         }},
        {"every record through the whole table",
         [](TBuffClient& owner) {
             TableAccess table = owner.Access();
             for (DeviceRecord& record : table.Records()) Enter(record, C);
             table[11].C_Used = 0;
             std::memcpy(table.Records()[6].C_Num, B.data(), 3);
         }},
        {"the whole table, changed after a lookup in the same access",
         [](TBuffClient& owner) {
             TableAccess table = owner.Access();
             const auto records = table.Records();
             EXPECT_EQ(table.FindFreeSlot(), 11);
             records[1].C_Used = 0;
             std::memcpy(records[7].C_Num, A.data(), 3);
             EXPECT_EQ(table.FindFreeSlot(), 1);
         }},
        {"all unregistered", [&](TBuffClient& owner) { owner.UnregisterAll(notifier); }},
        {"two numbers again, then trimmed",
         [&](TBuffClient& owner) {
             {
                 TableAccess table = owner.Access();
                 Enter(table[14], A);
                 Enter(table[2], B);
                 Enter(table[8], A);
             }
             owner.TrimDeviceTable(notifier);
             EXPECT_EQ(owner.Access().Length(), 18u);
         }},
        {"trimmed below a used slot, then grown back",
         [](TBuffClient& owner) {
             TableAccess table = owner.Access();
             table.Resize(10);
             EXPECT_EQ(table.FirstUsedNumbered(A.data()), 8);
             table.Resize(40);
             Enter(table[30], A);
             table[8].C_Used = 0;
         }},
        {"the table filled: the next free slot grows it",
         [](TBuffClient& owner) {
             TableAccess table = owner.Access();
             for (std::size_t slot = 0; slot < table.Length(); ++slot) table[slot].C_Used = 1;
             EXPECT_EQ(table.FindFreeSlot(), 40);
             EXPECT_EQ(table.Length(), 60u);
             Enter(table[41], C);
         }},
        {"saved, changed and loaded again",
         [&](TBuffClient& owner) {
             ASSERT_TRUE(SaveNdx(owner, file).ok);
             {
                 TableAccess table = owner.Access();
                 table[41].C_Used = 0;
                 table[0].C_Used = 0;
                 Enter(table[50], C);
             }
             ASSERT_TRUE(LoadNdx(owner, file, log).ok);
             TableAccess table = owner.Access();
             EXPECT_EQ(table[0].C_Used, 1);
             EXPECT_EQ(table.FirstUsedNumbered(C.data()), 0);
         }},
        {"a file of other panels loaded",
         [&](TBuffClient& owner) {
             TBuffClient other;
             {
                 TableAccess table = other.Access();
                 Enter(table[12], B);
                 Enter(table[17], A);
             }
             ASSERT_TRUE(SaveNdx(other, file).ok);
             ASSERT_TRUE(LoadNdx(owner, file, log).ok);
             EXPECT_EQ(owner.Access().Length(), 20u);
         }},
        {"shrunk below slots in use and grown back: they return free",
         [](TBuffClient& owner) {
             {
                 TableAccess table = owner.Access();
                 for (std::size_t slot = 0; slot < 14; ++slot) Enter(table[slot], B);
             }
             TableAccess table = owner.Access();
             EXPECT_EQ(table.FindFreeSlot(), 14);
             table.Resize(12);
             table.Resize(20);
         }},
        {"replaced whole, read slot by slot",
         [](TBuffClient& owner) {
             TableAccess table = owner.Access();
             const TableAccess& view = table;
             std::vector<DeviceRecord> replacement;
             for (std::size_t slot = 0; slot < view.Length(); ++slot)
                 replacement.push_back(view[slot]);
             replacement[1].C_Used = 0;
             Enter(replacement[15], C);
             table.Replace(std::move(replacement));
         }},
    };
    TBuffClient owner;
    for (const auto& step : steps) {
        step.change(owner);
        ExpectAgrees(owner, {A, B, C}, step.name);
    }
}

// Random changes of every kind on a small table with few numbers, so that numbers are shared
// and slots come and go; after each change both lookups must give what the scan gives.
TEST(DeviceIndex, AgreesWithTheScanThroughRandomChanges) {
    const std::vector<Number> numbers{A, B, C, {0, 0, 0}};
    std::mt19937 random(1709);
    const auto pick = [&](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    TBuffClient owner;
    test::RecordingNotifier notifier;
    for (int round = 0; round < 3000; ++round) {
        const std::size_t kind = pick(8);
        {
            TableAccess table = owner.Access();
            const std::size_t slot = pick(table.Length());
            switch (kind) {
                case 0:
                case 1:
                    Enter(table[slot], numbers[pick(numbers.size())]);
                    break;
                case 2:
                    table[slot].C_Used = 0;
                    break;
                case 3:
                    table[slot].C_Num[2] = numbers[pick(numbers.size())][2];
                    break;
                case 4:
                    table.Records()[slot].C_Used = static_cast<std::uint8_t>(pick(3));
                    break;
                case 5:
                    table.Resize(std::max<std::size_t>(4, table.Length() + pick(9) - 4));
                    break;
                case 6: {
                    DeviceRecord& held = table[slot];
                    (void)table.FirstUsedNumbered(numbers[0].data());
                    held.C_Used = static_cast<std::uint8_t>(pick(2));
                    break;
                }
                default: {
                    // Copied without a writable reference, as a file load reads its records.
                    const TableAccess& view = table;
                    std::vector<DeviceRecord> loaded;
                    for (std::size_t i = 0; i < view.Length(); ++i) loaded.push_back(view[i]);
                    loaded[pick(loaded.size())].C_Used ^= 1;
                    table.Replace(std::move(loaded));
                    break;
                }
            }
        }
        if (kind == 7 && pick(4) == 0) owner.TrimDeviceTable(notifier);
        ExpectAgrees(owner, numbers, "round " + std::to_string(round));
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace kv
