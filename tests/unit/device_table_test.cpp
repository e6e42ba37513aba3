// Growth, trimming and unregistering of the device table.

#include <gtest/gtest.h>

#include "core/device_table.h"
#include "core/link_options.h"
#include "tests/support/recording_notifier.h"

namespace kv {
namespace {

// Registers the next free slot as the registration does.
std::uint16_t RegisterNext(TBuffClient& table) {
    // FindFreeSlot grows the table when every slot is taken: at 20 used it returns 20 and the
    // length becomes 40. So the slot must be marked used here, or the next call returns the same
    // slot again. When no slot can be had it returns NoSlot, and nothing is marked.
    TableAccess access = table.Access();
    const std::uint16_t slot = access.FindFreeSlot();
    if (slot != NoSlot) access[slot].C_Used = 1;
    return slot;
}

// Twenty calls fill slots 0 to 19 in order without growing the table. The twenty-first call finds
// nothing free, grows the table by twenty and hands out slot 20. Clearing slot 3 afterwards shows
// the search starts from the bottom, not from the last slot handed out.
TEST(DeviceTable, StartsWithTwentyFreeSlotsAndGrowsByTwenty) {
    TBuffClient table;
    ASSERT_EQ(table.Access().Length(), 20u);
    for (std::uint16_t expected = 0; expected < 20; ++expected) {
        EXPECT_EQ(RegisterNext(table), expected);
    }
    EXPECT_EQ(table.Access().Length(), 20u);
    EXPECT_EQ(RegisterNext(table), 20);
    EXPECT_EQ(table.Access().Length(), 40u);
    EXPECT_EQ(table.Access().FreeSlot(), 20);
    // A freed slot below is handed out first.
    table.Access()[3].C_Used = 0;
    EXPECT_EQ(RegisterNext(table), 3);
}

// Growth is capped at 65534 slots. Starting from 65514 full slots it adds the whole twenty and
// returns 65514. Starting from 65534 it cannot grow, so it returns NoSlot and leaves the length
// alone. Starting from 65515 it adds only nineteen, still returns the first new slot (65515), and
// ends at 65534.
TEST(DeviceTable, GrowthStopsAt65534Slots) {
    TBuffClient table;
    {
        TableAccess access = table.Access();
        access.Resize(65514);
        for (DeviceRecord& record : access.Records()) record.C_Used = 1;
        EXPECT_EQ(access.FindFreeSlot(), 65514);
        EXPECT_EQ(access.Length(), 65534u);
        for (DeviceRecord& record : access.Records()) record.C_Used = 1;
        EXPECT_EQ(access.FindFreeSlot(), NoSlot);
        EXPECT_EQ(access.Length(), 65534u);

        access.Resize(65515);
        for (DeviceRecord& record : access.Records()) record.C_Used = 1;
        EXPECT_EQ(access.FindFreeSlot(), 65515);
        EXPECT_EQ(access.Length(), 65534u);
    }
}

// The trimmed length is the last used index plus four, capped at 65534. With no used slot it is 4.
// The length can also grow: one used slot at 39 gives 43. Used slots at 65533 or 65531 give 65534,
// not 65537 or 65535. Each trim notifies exactly one reload, with false.
TEST(DeviceTable, TrimKeepsFourSlotsAboveTheLastUsedOne) {
    struct Case {
        std::size_t length;
        std::vector<std::size_t> used;
        std::size_t trimmed;
    };
    for (const Case& c : {Case{20, {0, 7}, 11}, Case{20, {}, 4}, Case{40, {39}, 43},
                          Case{65534, {65533}, 65534}, Case{65534, {65531}, 65534}}) {
        TBuffClient table;
        test::RecordingNotifier notifier;
        table.Access().Resize(c.length);
        for (std::size_t slot : c.used) table.Access()[slot].C_Used = 1;
        table.TrimDeviceTable(notifier);
        TableAccess access = table.Access();
        EXPECT_EQ(access.Length(), c.trimmed);
        for (std::size_t slot : c.used) EXPECT_EQ(access[slot].C_Used, 1);
        EXPECT_EQ(notifier.Reloads(), std::vector<bool>{false});
    }
}

// Unregistering clears only the use, busy and non-payment marks. The key, the transmit and receive
// counters, the number and the port stay as they were. Three calls here record only two reloads,
// so a slot past the table's end notifies nothing.
TEST(DeviceTable, UnregisteringKeepsKeysCountersAndAddress) {
    TBuffClient table;
    test::RecordingNotifier notifier;
    {
        TableAccess access = table.Access();
        for (std::uint16_t slot : {2, 5}) {
            DeviceRecord& record = access[slot];
            record.C_Used = 1;
            record.C_Busy = 1;
            record.NonPaymentOff = 1;
            record.C_Key[0] = 0x42;
            record.C_iTransm = 1000;
            record.C_iResiv = 2000;
            record.C_Num[0] = 7;
            record.C_Port = 5555;
        }
    }
    table.UnregisterDevice(2, notifier);
    {
        TableAccess access = table.Access();
        EXPECT_EQ(access[2].C_Used, 0);
        EXPECT_EQ(access[2].C_Busy, 0);
        EXPECT_EQ(access[2].NonPaymentOff, 0);
        EXPECT_EQ(access[2].C_Key[0], 0x42);
        EXPECT_EQ(access[2].C_iTransm, 1000u);
        EXPECT_EQ(access[2].C_iResiv, 2000u);
        EXPECT_EQ(access[2].C_Num[0], 7);
        EXPECT_EQ(access[2].C_Port, 5555);
        EXPECT_EQ(access[5].C_Used, 1);
    }
    table.UnregisterDevice(60000, notifier);  // beyond the table: nothing happens
    table.UnregisterAll(notifier);
    EXPECT_EQ(table.Access()[5].C_Used, 0);
    EXPECT_EQ(table.Access()[5].C_iResiv, 2000u);
    EXPECT_EQ(notifier.Reloads(), (std::vector<bool>{true, false}));
}

// Closing registration clears RegistrationActive and sets TableChanged, so the table is saved.
TEST(DeviceTable, CloseRegistrationEndsRegistrationAndAsksForASave) {
    TBuffClient table;
    LinkOptions options;
    options.RegistrationActive = 1;
    CloseRegistration(options, table);
    EXPECT_EQ(options.RegistrationActive.load(), 0);
    EXPECT_EQ(table.TableChanged.load(), 1);
}

}  // namespace
}  // namespace kv
