// The lookups a registration makes in the device table, the lowest free slot and the first
// in-use slot of a number, must give what reading every record from slot 0 upward gives,
// whichever way the records were changed: through a slot, through the whole table, by a
// reference kept across a lookup, by unregistering, trimming, growing or loading the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "core/device_file.h"
#include "core/device_table.h"
#include "core/link_log.h"
#include "core/station_queue.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

using Number = std::array<std::uint8_t, 3>;

// The random runs below take their seed and round count from KVORVEIN_INDEX_SEED and
// KVORVEIN_INDEX_ROUNDS when these are set, so that longer runs with other seeds can be made by
// hand; a value that is not a whole number keeps the default.
std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || *text == '-') return fallback;
    return value;
}

// A length `step - back` slots from `length`, at least 4 (a trimmed table's headroom): worked
// out signed, as a table trimmed to a few slots may be asked to shrink by more than it has.
std::size_t ResizedLength(std::size_t length, std::size_t step, std::ptrdiff_t back) {
    const std::ptrdiff_t resized =
        static_cast<std::ptrdiff_t>(length) + static_cast<std::ptrdiff_t>(step) - back;
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(4, resized));
}

struct RandomRun {
    std::uint64_t seed;
    std::uint64_t rounds;
};

RandomRun RunFromEnvironment(std::uint64_t seed, std::uint64_t rounds) {
    return {FromEnvironment("KVORVEIN_INDEX_SEED", seed),
            FromEnvironment("KVORVEIN_INDEX_ROUNDS", rounds)};
}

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

// What a device has for the station, read as the poll reads it: a link change to report, a
// servicing change, or a queued event.
bool HasSomethingToReport(const DeviceRecord& record) {
    return record.C_Used != 0 && (record.C_Link == LinkLost || record.C_Link == LinkRestored ||
                                  record.PendingProgEvent != 0 || StationQueueCount(record) > 0);
}

// The station's lookups against the scan: every slot with something to report in slot order
// (some left out by the caller, as the Sur-Gard pass leaves out the devices whose event is on its
// way), and for each station address the walk a poll makes, with the mark of a device of that
// address with nothing to report passed on the way.
void ExpectStationAgrees(TBuffClient& owner, const std::vector<std::uint8_t>& addresses,
                         std::size_t leftOut, const std::string& when) {
    TableAccess table = owner.Access();
    const auto skip = [&](std::size_t slot) { return slot % 7 == leftOut; };
    std::vector<std::size_t> expected, found;
    for (std::size_t slot = 0; slot < table.Length(); ++slot) {
        if (HasSomethingToReport(std::as_const(table)[slot]) && !skip(slot))
            expected.push_back(slot);
    }
    const std::size_t start = leftOut % std::max<std::size_t>(table.Length(), 1);
    for (std::size_t slot = table.NextReportable(start, table.Length(), skip);
         slot < table.Length(); slot = table.NextReportable(slot + 1, table.Length(), skip))
        found.push_back(slot);
    for (std::size_t slot = table.NextReportable(0, start, skip); slot < start;
         slot = table.NextReportable(slot + 1, start, skip))
        found.push_back(slot);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected) << when;

    for (const std::uint8_t address : addresses) {
        std::vector<std::pair<std::size_t, bool>> scanned, walked;
        bool passed = false;
        for (std::size_t slot = 0; slot < table.Length(); ++slot) {
            const DeviceRecord& record = std::as_const(table)[slot];
            if (record.C_Used == 0 || record.C_Num[0] != address) continue;
            if (!HasSomethingToReport(record)) {
                passed = true;
                continue;
            }
            scanned.emplace_back(slot, passed);
            passed = false;
        }
        scanned.emplace_back(table.Length(), passed);
        for (std::size_t slot = 0;; ++slot) {
            bool passedHere = false;
            slot = table.NextReportableOfAddress(address, slot, passedHere);
            walked.emplace_back(slot, passedHere);
            if (slot >= table.Length()) break;
        }
        EXPECT_EQ(walked, scanned) << when << ", address " << int(address);
    }
}

// Random changes of every kind to what the station's lookups mirror (use, address, link state,
// servicing mark, queue indexes), through a slot, a reference kept across a lookup, the whole
// table, a replacement, trimming and a file load: after each, the lookups give what the scan
// gives.
TEST(DeviceIndex, StationLookupsAgreeWithTheScanThroughRandomChanges) {
    test::TempDir dir;
    const auto file = dir / "kvorvein.ndx";
    LinkOptions options;
    Timing timing;
    test::RecordingNotifier notifier;
    LinkLog log{options, notifier, timing};
    const std::vector<std::uint8_t> addresses{1, 2, 7};
    const RandomRun run = RunFromEnvironment(2411, 1500);
    SCOPED_TRACE("seed " + std::to_string(run.seed));
    std::mt19937 random(static_cast<std::mt19937::result_type>(run.seed));
    const auto pick = [&](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    const auto change = [&](DeviceRecord& record) {
        switch (pick(7)) {
            case 0:
                record.C_Used = static_cast<std::uint8_t>(pick(2));
                break;
            case 1:
                record.C_Num[0] = addresses[pick(addresses.size())];
                break;
            case 2:
                record.C_Link = static_cast<std::uint8_t>(pick(4));
                break;
            case 3:
                record.PendingProgEvent = static_cast<std::uint8_t>(pick(4));
                break;
            case 4:
                record.C_QWr = static_cast<std::uint8_t>(pick(QueueFrames));
                break;
            case 5:
                record.C_QRd = record.C_QWr;
                record.C_QFull = static_cast<std::uint8_t>(pick(2));
                break;
            default:
                record.C_QRd = static_cast<std::uint8_t>(pick(QueueFrames));
                break;
        }
    };
    TBuffClient owner;
    {
        TableAccess table = owner.Access();
        table.Resize(150);
        for (std::size_t slot = 0; slot < table.Length(); ++slot) {
            if (pick(3) != 0) Enter(table[slot], {addresses[pick(3)], 0, 1});
        }
    }
    for (std::uint64_t round = 0; round < run.rounds; ++round) {
        const std::size_t kind = pick(10);
        if (kind == 8) {
            owner.TrimDeviceTable(notifier);
        } else if (kind == 9) {
            ASSERT_TRUE(SaveNdx(owner, file).ok);
            {
                TableAccess table = owner.Access();
                for (int k = 0; k < 5; ++k) change(table[pick(table.Length())]);
            }
            ASSERT_TRUE(LoadNdx(owner, file, log).ok);
        } else {
            TableAccess table = owner.Access();
            const std::size_t slot = pick(table.Length());
            switch (kind) {
                case 0:
                case 1:
                case 2:
                    change(table[slot]);
                    break;
                case 3:
                    change(table.Records()[slot]);
                    break;
                case 4: {
                    // Written after a lookup, through a reference taken before it.
                    DeviceRecord& held = table[slot];
                    bool passed = false;
                    (void)table.NextReportableOfAddress(addresses[0], 0, passed);
                    (void)table.NextReportable(0, table.Length(),
                                               [](std::size_t) { return false; });
                    change(held);
                    break;
                }
                case 5:
                    table.Resize(ResizedLength(table.Length(), pick(21), 10));
                    break;
                case 6: {
                    // Taken out as an output does when it is done with an event.
                    Frame taken{};
                    GetStationEvent(table, static_cast<std::uint16_t>(slot), taken);
                    break;
                }
                default: {
                    const TableAccess& view = table;
                    std::vector<DeviceRecord> loaded(view.Records().begin(), view.Records().end());
                    change(loaded[pick(loaded.size())]);
                    table.Replace(std::move(loaded));
                    break;
                }
            }
        }
        ExpectStationAgrees(owner, addresses, round % 7, "round " + std::to_string(round));
        if (::testing::Test::HasFailure()) return;
    }
}

// Random changes of every kind on a small table with few numbers, so that numbers are shared
// and slots come and go; after each change both lookups must give what the scan gives.
TEST(DeviceIndex, AgreesWithTheScanThroughRandomChanges) {
    const std::vector<Number> numbers{A, B, C, {0, 0, 0}};
    const RandomRun run = RunFromEnvironment(1709, 3000);
    SCOPED_TRACE("seed " + std::to_string(run.seed));
    std::mt19937 random(static_cast<std::mt19937::result_type>(run.seed));
    const auto pick = [&](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    TBuffClient owner;
    test::RecordingNotifier notifier;
    for (std::uint64_t round = 0; round < run.rounds; ++round) {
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
                    table.Resize(ResizedLength(table.Length(), pick(9), 4));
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
