// The device file on real files: round trip, repairs of what a sound file cannot hold, files
// that cannot be used, and failed saves.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <random>

#include "core/device_file.h"
#include "core/station_queue.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Fixture giving each test a fresh temporary folder, a device file path inside it, a log that
// writes through the recording notifier, and a default table; the generator is seeded, so every
// run builds the same records.
class DeviceFileTest : public ::testing::Test {
protected:
    // Fills a record with random bytes, then overwrites every field the loader checks with values
    // it accepts, so these records should load without any repair line.
    DeviceRecord RandomSoundRecord() {
        DeviceRecord record;
        auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
        for (std::size_t i = 0; i < sizeof record; ++i)
            bytes[i] = static_cast<std::uint8_t>(random());
        // What a sound file holds in the checked fields.
        record.C_Busy = 0;
        record.C_QRd = random() % 8;
        record.C_QWr = random() % 8;
        record.C_QFull = random() % 2;
        if (record.C_QFull) record.C_QWr = record.C_QRd;
        // Every queued frame is a station frame as the dispatcher queues it.
        for (int i = 0; i < StationQueueCount(record); ++i) {
            // Queued frames start at the read index and wrap: with C_QRd 6 and three frames, slots
            // 6, 7 and 0 are filled.
            std::uint8_t* frame = record.StationQueue[(record.C_QRd + i) % QueueFrames];
            // random() % 100 gives 0..99, so lengths run 8..107 and the CRC byte at length + 1
            // lands in 9..108.
            const std::uint8_t length = 8 + random() % 100;
            frame[0] = MarkerStation;
            frame[1] = length;
            frame[2] = 0x03;
            // The CRC covers bytes 0..length and sits just after them: for length 8 it covers
            // bytes 0..8 and is stored at 9.
            frame[length + 1] = Crc8Bytes(frame, length + 1u);
        }
        // 0..16 is the range kept as it stands; the garbage test shows 40 cut down to 16.
        record.C_IpAdr[0] = random() % 17;
        // C_PendAny is kept in step with the try counters: set when any counter ends nonzero, each
        // counter 0..4, the range the repairs leave.
        record.C_PendAny = 0;
        for (auto& tries : record.C_PendTry) {
            tries = random() % 5;
            if (tries) record.C_PendAny = 1;
        }
        return record;
    }

    // Writes the records raw, then optional filler bytes that do not make a whole record, to build
    // a truncated tail.
    void WriteFile(const fs::path& file, const std::vector<DeviceRecord>& records,
                   std::size_t extraBytes = 0) {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(records.data()),
                  static_cast<std::streamsize>(records.size() * sizeof(DeviceRecord)));
        for (std::size_t i = 0; i < extraBytes; ++i) out.put('x');
    }

    // Reads the whole file, so tests can compare saved bytes exactly.
    std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Counts log lines holding the text, so a test can check that a repair is reported exactly
    // once.
    std::size_t CountLinesContaining(const std::string& text) {
        std::size_t count = 0;
        for (const auto& line : notifier.LogTexts()) count += line.find(text) != std::string::npos;
        return count;
    }

    std::mt19937 random{2024};
    test::TempDir dir;
    fs::path file = dir / "kvorvein.ndx";
    LinkOptions options;
    Timing timing;
    test::RecordingNotifier notifier;
    // The log reports through the notifier, whose recorded lines the tests inspect.
    LinkLog log{options, notifier, timing};
    TBuffClient table;
};

TEST_F(DeviceFileTest, SaveThenLoadRestoresEveryByteButThePerCardCounters) {
    std::vector<DeviceRecord> original;
    for (int i = 0; i < 37; ++i) original.push_back(RandomSoundRecord());
    // Replace receives a copy, so `original` stays intact for the comparison below.
    table.Access().Replace(std::vector<DeviceRecord>(original));
    ASSERT_TRUE(SaveNdx(table, file).ok);
    // The file is the records back to back, with no header: 37 records take 37 record sizes.
    EXPECT_EQ(fs::file_size(file), 37 * DeviceRecordSize);

    TBuffClient loaded;
    ASSERT_TRUE(LoadNdx(loaded, file, log).ok);
    TableAccess access = loaded.Access();
    ASSERT_EQ(access.Length(), 37u);
    for (std::size_t slot = 0; slot < 37; ++slot) {
        DeviceRecord expected = original[slot];
        // Load clears these counters, so the expected copy clears the same bytes before the
        // byte-for-byte compare.
        std::memset(expected.C_CardReg, 0, 12);  // the four per-card counters, 3 bytes each
        ASSERT_EQ(std::memcmp(&access[slot], &expected, sizeof expected), 0) << "slot " << slot;
    }
    // Sound records give no repair lines, and the load announces one reload with true.
    EXPECT_TRUE(notifier.LogLines().empty());
    EXPECT_EQ(notifier.Reloads(), std::vector<bool>{true});
}

TEST_F(DeviceFileTest, MissingFileChangesNothingAndEmptyFileIsDeleted) {
    // A marked slot lets the checks below show the table was left as it was.
    table.Access()[4].C_Used = 1;
    EXPECT_TRUE(LoadNdx(table, file, log).ok);
    // A missing file counts as success and leaves the default table of 20 slots.
    EXPECT_EQ(table.Access().Length(), 20u);

    WriteFile(file, {});
    EXPECT_TRUE(LoadNdx(table, file, log).ok);
    // A zero-length file is deleted, not loaded, and the table keeps its slots and its mark.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(table.Access().Length(), 20u);
    EXPECT_EQ(table.Access()[4].C_Used, 1);
}

TEST_F(DeviceFileTest, TruncatedFileLoadsItsWholeRecords) {
    std::vector<DeviceRecord> records{RandomSoundRecord(), RandomSoundRecord()};
    // 1000 filler bytes follow two whole records: the partial tail is dropped and reported on one
    // line.
    WriteFile(file, records, 1000);
    ASSERT_TRUE(LoadNdx(table, file, log).ok);
    EXPECT_EQ(table.Access().Length(), 2u);
    EXPECT_EQ(CountLinesContaining("неполная запись"), 1u);
}

TEST_F(DeviceFileTest, FileShorterThanOneRecordIsReportedAndKept) {
    table.Access()[4].C_Used = 1;
    {
        std::ofstream out(file, std::ios::binary);
        out << "not a device file";
    }
    // Text shorter than one record cannot be loaded: the call fails, the file stays, and a copy
    // named with ".bad" appended holds the same bytes.
    const FileResult result = LoadNdx(table, file, log);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(ReadBytes(file), ReadBytes(fs::path(file.string() + ".bad")));
    EXPECT_EQ(table.Access().Length(), 20u);
    EXPECT_EQ(table.Access()[4].C_Used, 1);
    // The copy exists, so a later save may replace the file.
    EXPECT_TRUE(result.mayReplace);

    // When no copy can be kept (here a folder holds the copy's name), the file must not be
    // replaced by a later save: it is the only copy of the registrations.
    fs::remove(fs::path(file.string() + ".bad"));
    // A folder with a child under the copy's name makes the copy impossible.
    fs::create_directories(fs::path(file.string() + ".bad") / "busy");
    const FileResult uncopied = LoadNdx(table, file, log);
    EXPECT_FALSE(uncopied.ok);
    EXPECT_FALSE(uncopied.mayReplace);
    EXPECT_NE(uncopied.error.find("не будет перезаписан"), std::string::npos) << uncopied.error;
}

TEST_F(DeviceFileTest, OversizedFileLoadsTheFirst65534Records) {
    // A sparse file of 65535 zero records, one past the limit.
    { std::ofstream out(file, std::ios::binary); }
    // resize_file pads with zeros, so 65535 zero records exist without being written one by one.
    fs::resize_file(file, 65535 * DeviceRecordSize);
    ASSERT_TRUE(LoadNdx(table, file, log).ok);
    EXPECT_EQ(table.Access().Length(), 65534u);
    // One log line names the limit of records loaded.
    EXPECT_EQ(CountLinesContaining("65534"), 1u);
}

TEST_F(DeviceFileTest, GarbageIsRepairedAndEachRepairLoggedOnce) {
    std::vector<DeviceRecord> records;
    for (int i = 0; i < 6; ++i) {
        DeviceRecord record;
        auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
        for (std::size_t b = 0; b < sizeof record; ++b)
            bytes[b] = static_cast<std::uint8_t>(random());
        // Each record gets values a sound file cannot hold: read index 9 past the eight slots, a
        // try count of 200, a first IP byte of 40, and the busy flag set.
        record.C_QRd = 9;
        record.C_PendTry[2] = 200;
        record.C_IpAdr[0] = 40;
        record.C_Busy = 1;
        records.push_back(record);
    }
    WriteFile(file, records);
    ASSERT_TRUE(LoadNdx(table, file, log).ok);
    TableAccess access = table.Access();
    ASSERT_EQ(access.Length(), 6u);
    for (std::size_t slot = 0; slot < 6; ++slot) {
        const DeviceRecord& record = access[slot];
        // Bad indexes leave the queue empty: read, write and full mark all zero.
        EXPECT_EQ(record.C_QRd, 0);
        EXPECT_EQ(record.C_QWr, 0);
        EXPECT_EQ(record.C_QFull, 0);
        EXPECT_EQ(record.C_PendTry[2], 0);
        // The other seven counters are random bytes, yet all must end at 4 or less.
        for (int k = 0; k < 8; ++k) EXPECT_LE(record.C_PendTry[k], 4);
        EXPECT_EQ(record.C_IpAdr[0], 16);
        EXPECT_EQ(IpText(record).size(), 16u);
        EXPECT_EQ(record.C_Busy, 0);
    }
    // Six records share the same faults, but each kind of repair is logged only once for the whole
    // file.
    for (const char* text : {"индексы очереди", "счётчики запросов", "IP-адрес", "занятости"}) {
        EXPECT_EQ(CountLinesContaining(text), 1u) << text;
    }
}

// A damaged queued frame would reach the station as it stands: it is dropped on load, the
// others keep their order, and one line tells how many went.
TEST_F(DeviceFileTest, DamagedQueuedEventsAreDroppedAndTheRestKeepTheirOrder) {
    // Builds a station frame with the given length and type and a code at byte 8 that identifies
    // it; PutCrc then seals it.
    const auto frame = [](std::uint8_t length, std::uint8_t type, std::uint8_t code) {
        Frame event{};
        event[0] = MarkerStation;
        event[1] = length;
        event[2] = type;
        event[8] = code;
        PutCrc(event);
        return event;
    };
    struct Damage {
        const char* name;
        Frame bytes;
    };
    Frame noMarker = frame(8, 0x03, 0xB2);
    noMarker[0] = 0x00;
    Frame badCrc = frame(8, 0x03, 0xB3);
    // Byte 9 is the CRC position for length 8, so one flipped bit breaks the check.
    badCrc[9] ^= 0x01;
    Frame tooLong = frame(8, 0x03, 0xB4);
    // Length 127 puts the CRC position past the end of the frame buffer.
    tooLong[1] = 127;
    const Frame seqOutside = frame(8, 0x7F, 0xB5);  // its sequence byte would lie at [131]
    const Damage damages[] = {{"no marker", noMarker},
                              {"CRC", badCrc},
                              {"length beyond the buffer", tooLong},
                              {"sequence byte outside the frame", seqOutside}};

    // Slot i: a good frame, the damaged one, another good frame, queued from read index 6 on (so
    // the queue wraps); the last slot holds only good frames and is kept byte for byte.
    std::vector<DeviceRecord> records;
    for (const Damage& damage : damages) {
        DeviceRecord record{};
        record.C_Used = 1;
        // Read 6 and write 1 queue three frames, in slots 6, 7 and 0.
        record.C_QRd = 6;
        record.C_QWr = 1;
        std::memcpy(record.StationQueue[6], frame(8, 0x03, 0xA1).data(), FrameSize);
        std::memcpy(record.StationQueue[7], damage.bytes.data(), FrameSize);
        std::memcpy(record.StationQueue[0], frame(9, 0x03, 0xA2).data(), FrameSize);
        records.push_back(record);
    }
    DeviceRecord sound{};
    sound.C_Used = 1;
    // Read 7 and write 1 queue two good frames, in slots 7 and 0, so nothing is repaired.
    sound.C_QRd = 7;
    sound.C_QWr = 1;
    std::memcpy(sound.StationQueue[7], frame(8, 0x03, 0xA1).data(), FrameSize);
    std::memcpy(sound.StationQueue[0], frame(8, 0x01, 0xA2).data(), FrameSize);
    records.push_back(sound);
    WriteFile(file, records);

    ASSERT_TRUE(LoadNdx(table, file, log).ok);
    TableAccess access = table.Access();
    for (std::size_t slot = 0; slot < std::size(damages); ++slot) {
        SCOPED_TRACE(damages[slot].name);
        DeviceRecord& record = access[slot];
        ASSERT_EQ(StationQueueCount(record), 2);
        Frame first;
        Frame second;
        ASSERT_FALSE(GetStationEvent(access, static_cast<std::uint16_t>(slot), first));
        ASSERT_FALSE(GetStationEvent(access, static_cast<std::uint16_t>(slot), second));
        EXPECT_EQ(first[8], 0xA1);
        EXPECT_EQ(second[8], 0xA2);
        EXPECT_EQ(second[1], 9);
    }
    // The record with only good frames must match what was written, byte for byte.
    EXPECT_EQ(std::memcmp(&access[std::size(damages)], &sound, sizeof sound), 0);
    // A single line gives the total over the four damaged records.
    EXPECT_EQ(CountLinesContaining("повреждённые события очереди, событий: 4"), 1u);
}

// A queue marked full holds eight events from its read index on, whatever its write index or
// the mark's value say: it loads as a full queue that gives the eight in order.
TEST_F(DeviceFileTest, FullQueueMarkWithOtherIndexesLoadsAsEightEvents) {
    std::vector<DeviceRecord> records;
    // Two full marks, 1 and 7, paired with write indexes 5 and 2; neither write index equals read
    // index 2.
    for (const auto& [full, write] : {std::pair{1, 5}, std::pair{7, 2}}) {
        DeviceRecord record{};
        record.C_Used = 1;
        record.C_QRd = 2;
        record.C_QWr = static_cast<std::uint8_t>(write);
        record.C_QFull = static_cast<std::uint8_t>(full);
        for (int i = 0; i < QueueFrames; ++i) {
            Frame event{};
            event[0] = MarkerStation;
            event[1] = 8;
            event[2] = 0x03;
            event[8] = static_cast<std::uint8_t>(0xA0 + i);
            PutCrc(event);
            std::memcpy(record.StationQueue[(2 + i) % QueueFrames], event.data(), FrameSize);
        }
        records.push_back(record);
    }
    WriteFile(file, records);
    ASSERT_TRUE(LoadNdx(table, file, log).ok);
    TableAccess access = table.Access();
    for (std::uint16_t slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(access[slot].C_QFull, 1);
        // On load the mark becomes 1 and the write index is set equal to the read index.
        EXPECT_EQ(access[slot].C_QWr, access[slot].C_QRd);
        for (int i = 0; i < QueueFrames; ++i) {
            Frame event;
            ASSERT_FALSE(GetStationEvent(access, slot, event));
            EXPECT_EQ(event[8], 0xA0 + i);
        }
        Frame none;
        // The ninth call finds the queue empty and returns true.
        EXPECT_TRUE(GetStationEvent(access, slot, none));
    }
    // Both records are repaired, but only one line reports it.
    EXPECT_EQ(CountLinesContaining("индексы очереди"), 1u);
}

TEST_F(DeviceFileTest, FailedSaveKeepsTheOldFile) {
    table.Access()[1].C_Used = 1;
    ASSERT_TRUE(SaveNdx(table, file).ok);
    const auto before = ReadBytes(file);

    // A file-size limit makes the write fail part way, as a full disk would.
    table.Access().Resize(300);
    table.Access()[250].C_Used = 1;
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; with it ignored,
    // the write fails with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // The limit allows 100 records while 300 must be written, so the save stops part way.
    small.rlim_cur = 100 * DeviceRecordSize;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const FileResult result = SaveNdx(table, file);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    // The old file keeps the bytes of the first save.
    EXPECT_EQ(ReadBytes(file), before);
    // No temporary file is left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
    // Only the device file remains in the folder.
    EXPECT_EQ(files, 1u);

    // A folder that does not exist.
    EXPECT_FALSE(SaveNdx(table, dir / "missing" / "kvorvein.ndx").ok);
}

TEST_F(DeviceFileTest, CompareLooksOnlyAtTheUsedByte) {
    table.Access()[3].C_Used = 1;
    ASSERT_TRUE(SaveNdx(table, file).ok);
    // A changed field other than C_Used, and a key in a slot whose used byte is 0, are not
    // reported as differences.
    table.Access()[3].C_iResiv = 77;
    table.Access()[5].C_Key[0] = 1;
    ASSERT_TRUE(CompareNdx(table, file, log).ok);
    EXPECT_EQ(notifier.LogTexts(), std::vector<std::string>{"ФАЙЛ.NDX и БУФЕР-OK!"});

    notifier.Clear();
    table.Access()[5].C_Used = 1;
    // Compare still succeeds when the two differ; the difference shows only in the log lines.
    ASSERT_TRUE(CompareNdx(table, file, log).ok);
    EXPECT_EQ(notifier.LogTexts(),
              (std::vector<std::string>{"ФАЙЛ.NDX и БУФЕР не РАВНЫ!", "Включить РЕГИСТРАЦИЮ!!!"}));

    // A table longer than the file: a used slot past the file's end is a difference.
    notifier.Clear();
    table.Access()[5].C_Used = 0;
    // The table grows to 40 slots, past the file's 20 records, and slot 30 is marked used.
    table.Access().Resize(40);
    table.Access()[30].C_Used = 1;
    ASSERT_TRUE(CompareNdx(table, file, log).ok);
    EXPECT_EQ(notifier.LogTexts().front(), "ФАЙЛ.NDX и БУФЕР не РАВНЫ!");

    // A file that does not exist makes the compare fail.
    EXPECT_FALSE(CompareNdx(table, dir / "none.ndx", log).ok);
}

}  // namespace
}  // namespace kv
