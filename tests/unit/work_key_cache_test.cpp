// The worker enciphers and deciphers through the expanded keys the table keeps beside its slots.
// Whatever way a slot's key or number changes, the next frame must come out exactly as it does
// from the record with its key schedule built afresh, and the frames of the other slots too.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/device_cipher.h"
#include "core/device_file.h"
#include "core/device_table.h"
#include "core/link_log.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

// Two adjacent slots. Every step changes only Slot or the whole table, and Neighbour is checked
// after each step to show its frames stay right.
constexpr std::uint16_t Slot = 5;
constexpr std::uint16_t Neighbour = 6;

// Marks the record used and fills its ten key bytes, its number and both counters from seed, so
// each seed gives a different key and number. Seed 1 gives key bytes 31, 38, 45 and so on, and
// counters 1000 and 5000.
void Enter(DeviceRecord& record, std::uint8_t seed) {
    record.C_Used = 1;
    for (int i = 0; i < 10; ++i) record.C_Key[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    record.C_Num[0] = seed;
    record.C_Num[1] = 0x20;
    record.C_Num[2] = 0x30;
    record.C_iTransm = 1000u * seed;
    record.C_iResiv = 5000u * seed;
}

// Gives the same bytes on each call, CRC included, so one copy can be enciphered through the slot
// and another through the record and then compared byte for byte.
Frame KeepAliveAnswer() {
    Frame frame{};
    frame[0] = MarkerService;
    frame[1] = 7;
    for (int i = 2; i <= 7; ++i) frame[i] = static_cast<std::uint8_t>(0x40 + i);
    PutCrc(frame);
    return frame;
}

// One answer enciphered and one panel frame deciphered through the slot, against a copy of its
// record whose schedule is built from its key bytes for every call.
void ExpectSameAsFresh(TBuffClient& owner, std::uint16_t slot, const std::string& when) {
    TableAccess table = owner.Access();
    DeviceRecord fresh = table[slot];

    Frame viaSlot = KeepAliveAnswer();
    Frame viaFresh = viaSlot;
    // Both calls start from the same transmit counter, so their results and frames must agree, and
    // the slot's counter must move as the copy's does.
    EXPECT_EQ(EncryptPacket(viaSlot, table, slot), EncryptPacket(viaFresh, fresh)) << when;
    EXPECT_EQ(viaSlot, viaFresh) << when << ": answer of slot " << slot;
    EXPECT_EQ(table[slot].C_iTransm, fresh.C_iTransm) << when;
    // The head of the last work key used must be that of the key derived from the record as it is
    // now, not one left over from before the step.
    const Rc6Key key = WorkKeyOf(fresh);
    EXPECT_EQ(LastWorkKeyHead(), (std::array<std::uint8_t, 2>{key[0], key[1]})) << when;

    // The panel enciphers with the counter the server receives with.
    DeviceRecord panel = fresh;
    panel.C_iTransm = fresh.C_iResiv + 2;  // two frames lost on the way
    Frame sent = KeepAliveAnswer();
    EncryptBuff_CBC(sent, panel);
    Frame received = sent;
    // The same cipher text goes through the slot and through the copy. The slot must recover the
    // plain frame and take its receive counter on to the panel's transmit counter.
    DecryptBuff_CBC(received, table, slot);
    DecryptBuff_CBC(sent, fresh);
    EXPECT_EQ(received, KeepAliveAnswer()) << when << ": frame deciphered by slot " << slot;
    EXPECT_EQ(table[slot].C_iResiv, fresh.C_iResiv) << when;
    EXPECT_EQ(table[slot].C_iResiv, panel.C_iTransm) << when;
}

// Steps run in order on one table, and each builds on the state the one before left. A cached
// schedule that misses any change shows up at the next check.
TEST(WorkKeyCache, FollowsEveryWayASlotsKeyChanges) {
    test::TempDir dir;
    const auto file = dir / "kvorvein.ndx";
    LinkOptions options;
    Timing timing;
    test::RecordingNotifier notifier;
    LinkLog log{options, notifier, timing};

    TBuffClient owner;
    {
        TableAccess table = owner.Access();
        Enter(table[Slot], 1);
        Enter(table[Neighbour], 2);
    }

    // GenerateDeviceKey derives the slot's key from fixed inputs. The step runs twice, the second
    // time with the same inputs as the first.
    const auto registerSlot = [](TBuffClient& owner) {
        const std::uint8_t in4[4] = {1, 2, 3, 4};
        const std::uint8_t in6[6] = {9, 8, 7, 6, 5, 4};
        TableAccess table = owner.Access();
        GenerateDeviceKey(table[Slot], in4, in6);
    };
    const struct {
        const char* name;
        std::function<void(TBuffClient&)> change;
    } steps[] = {
        {"first use", [](TBuffClient&) {}},
        {"a new key derived at registration", registerSlot},
        {"the same registration inputs again", registerSlot},
        {"renumbered in place (the number is folded into the key)",
         [](TBuffClient& owner) { owner.Access()[Slot].C_Num[1] ^= 0x01; }},
        {"one key byte written through the whole table",
         [](TBuffClient& owner) {
             TableAccess table = owner.Access();
             // Written through Records() rather than the indexed access, the other way a caller
             // reaches a record.
             table.Records()[Slot].C_Key[9] ^= 0x80;
         }},
        {"written through a reference kept from the same access",
         [](TBuffClient& owner) {
             // Enciphering first makes the slot's schedule current within this access. The key
             // byte is then changed through a reference taken before that, with no new indexing.
             TableAccess table = owner.Access();
             DeviceRecord& held = table[Slot];
             Frame frame = KeepAliveAnswer();
             EncryptPacket(frame, table, Slot);
             held.C_Key[4] ^= 0x11;
         }},
        {"key and number copied from the neighbour (substitution)",
         [](TBuffClient& owner) {
             TableAccess table = owner.Access();
             const DeviceRecord from = table[Neighbour];
             std::memcpy(table[Slot].C_Key, from.C_Key, sizeof from.C_Key);
             std::memcpy(table[Slot].C_Num, from.C_Num, sizeof from.C_Num);
         }},
        {"saved, re-keyed and loaded again",
         [&](TBuffClient& owner) {
             // The table is saved, then the slot is re-keyed with seed 7 and used, so its schedule
             // is built from that key. Loading the saved file must bring back the earlier key and
             // schedule.
             ASSERT_TRUE(SaveNdx(owner, file).ok);
             {
                 TableAccess table = owner.Access();
                 Enter(table[Slot], 7);
                 Frame frame = KeepAliveAnswer();
                 EncryptPacket(frame, table, Slot);
             }
             ASSERT_TRUE(LoadNdx(owner, file, log).ok);
         }},
        {"a file of other panels loaded",
         [&](TBuffClient& owner) {
             // A second table with other keys in both slots is saved over the same file and
             // loaded, so both slots change at once.
             TBuffClient other;
             {
                 TableAccess table = other.Access();
                 Enter(table[Slot], 9);
                 Enter(table[Neighbour], 10);
             }
             ASSERT_TRUE(SaveNdx(other, file).ok);
             ASSERT_TRUE(LoadNdx(owner, file, log).ok);
         }},
        {"unregistered, trimmed away and grown back as a new device",
         [&](TBuffClient& owner) {
             // After unregistering and trimming, the table must be too short to hold Slot. It is
             // then grown to seven records and both slots are entered afresh.
             owner.UnregisterAll(notifier);
             owner.TrimDeviceTable(notifier);
             TableAccess table = owner.Access();
             ASSERT_LT(table.Length(), std::size_t{Slot});
             table.Resize(Neighbour + 1);
             Enter(table[Slot], 11);
             Enter(table[Neighbour], 12);
         }},
    };
    for (const auto& step : steps) {
        step.change(owner);
        ExpectSameAsFresh(owner, Slot, step.name);
        ExpectSameAsFresh(owner, Neighbour, step.name);
    }
}

}  // namespace
}  // namespace kv
