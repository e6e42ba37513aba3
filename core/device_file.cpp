/*
 * Loads, saves and compares the device table's file of fixed-size records. LoadNdx reads at most
 * MaxTableLength whole records, repairs fields a sound file cannot hold, clears the per-card
 * counters, replaces the table and reports the reload. A file it cannot use is copied to .bad
 * first. SaveNdx copies the records under the table's access, writes them to a temporary file,
 * syncs it and renames it over the target, so the target is either the old file or the new one.
 * CompareNdx only checks that each slot's C_Used matches between file and table, and logs the
 * outcome.
 */
#include "core/device_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "core/station_queue.h"

namespace kv {

namespace {

std::string SystemError(const std::string& what, const std::filesystem::path& file, int error) {
    return what + " " + file.string() + ": " + std::strerror(error);
}

// Reads exactly `size` bytes unless the file ends or fails first; returns the count read or -1.
ssize_t ReadAll(int fd, void* buffer, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes + done, size - done);
        // An interrupted read is retried, and a short read is continued until size is reached or
        // the file ends.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

bool WriteAll(int fd, const void* buffer, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        // A zero-byte write would never advance done, so it is reported as a full disk.
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

struct ReadResult {
    FileResult result;
    std::vector<DeviceRecord> records;
    bool partialTail = false;
    bool tooMany = false;
};

// Reads at most `maxRecords` whole records.
ReadResult ReadRecords(const std::filesystem::path& file, std::size_t maxRecords) {
    ReadResult out;
    FileHandle fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        out.result = {false, SystemError("Не открыт файл", file, errno)};
        return out;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        out.result = {false, SystemError("Не прочитан файл", file, errno)};
        return out;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // With two and a half records' worth of bytes, whole is 2 and partialTail is set; only those 2
    // records are read.
    const std::size_t whole = size / DeviceRecordSize;
    out.partialTail = size % DeviceRecordSize != 0;
    out.tooMany = whole > maxRecords;
    // Records are read straight into the vector's memory, so DeviceRecord must match the file's
    // layout byte for byte.
    out.records.resize(std::min(whole, maxRecords));
    const std::size_t bytes = out.records.size() * DeviceRecordSize;
    const ssize_t got = ReadAll(fd.get(), out.records.data(), bytes);
    if (got < 0) {
        out.result = {false, SystemError("Не прочитан файл", file, errno)};
    } else if (static_cast<std::size_t>(got) != bytes) {
        out.result = {false, "Файл " + file.string() + " укоротился при чтении"};
    }
    return out;
}

// Repairs what a sound file cannot hold and counts each kind of repair.
struct Repairs {
    std::size_t queue = 0;
    std::size_t events = 0;
    std::size_t pending = 0;
    std::size_t ipText = 0;
    std::size_t busy = 0;
};

// The largest number of sends a pending request can be given.
constexpr std::uint8_t MaxPendingSends = 4;

void RepairRecord(DeviceRecord& record, Repairs& repairs) {
    // Out-of-range indices reset the whole queue to empty.
    if (record.C_QRd >= QueueFrames || record.C_QWr >= QueueFrames) {
        record.C_QRd = 0;
        record.C_QWr = 0;
        record.C_QFull = 0;
        ++repairs.queue;
    } else if (record.C_QFull != 0 && (record.C_QFull != 1 || record.C_QWr != record.C_QRd)) {
        // A full queue has its write index back at its read index.
        record.C_QFull = 1;
        record.C_QWr = record.C_QRd;
        ++repairs.queue;
    }
    // A queued frame is checked as a fresh event is: one that fails would reach the station
    // damaged.
    repairs.events += static_cast<std::size_t>(DropInvalidStationEvents(record));
    bool pendingRepaired = false;
    bool anyPending = false;
    for (int k = 0; k < QueueFrames; ++k) {
        // A count above the most sends that can be given drops the entry, clearing both its count
        // and its tick.
        if (record.C_PendTry[k] > MaxPendingSends) {
            record.C_PendTry[k] = 0;
            record.C_PendTick[k] = 0;
            pendingRepaired = true;
        }
        anyPending = anyPending || record.C_PendTry[k] != 0;
    }
    // C_PendAny must agree with the tries. A record with any mismatch or cleared entry is counted
    // once.
    if (record.C_PendAny != (anyPending ? 1 : 0)) {
        record.C_PendAny = anyPending ? 1 : 0;
        pendingRepaired = true;
    }
    if (pendingRepaired) ++repairs.pending;
    // C_IpAdr[0] holds the text's length; a longer value is cut to IpTextMax.
    if (record.C_IpAdr[0] > IpTextMax) {
        record.C_IpAdr[0] = IpTextMax;
        ++repairs.ipText;
    }
    // A busy flag left set in the file is cleared, so no record starts out busy.
    if (record.C_Busy != 0) {
        record.C_Busy = 0;
        ++repairs.busy;
    }
}

void LogRepairs(const Repairs& repairs, LinkLog& log) {
    auto line = [&](std::size_t count, const char* text) {
        // Only kinds with a nonzero count are logged, one line each with the count appended.
        if (count != 0) log.LogMessage(std::string(text) + std::to_string(count));
    };
    line(repairs.queue, "ФАЙЛ.NDX: сброшены неверные индексы очереди событий, записей: ");
    line(repairs.events, "ФАЙЛ.NDX: отброшены повреждённые события очереди, событий: ");
    line(repairs.pending, "ФАЙЛ.NDX: сброшены неверные счётчики запросов, записей: ");
    line(repairs.ipText, "ФАЙЛ.NDX: укорочен IP-адрес длиннее 16 знаков, записей: ");
    line(repairs.busy, "ФАЙЛ.NDX: снят признак занятости записи, записей: ");
}

void ClearCardCountersOf(DeviceRecord& record) {
    // Per-card counters are cleared on every load, so nothing from the file's values for them
    // carries over.
    std::memset(record.C_CardReg, 0, sizeof record.C_CardReg);
    std::memset(record.C_CardIdle, 0, sizeof record.C_CardIdle);
    std::memset(record.C_CardProbe, 0, sizeof record.C_CardProbe);
    std::memset(record.C_CardProbeFlag, 0, sizeof record.C_CardProbeFlag);
}

// A file the program could not use: reported, and copied aside so that the next save cannot
// lose it. Without the copy, saving over the file is refused.
FileResult Unusable(const std::filesystem::path& file, std::string text, LinkLog& log) {
    std::filesystem::path aside = file;
    aside += ".bad";
    std::error_code error;
    std::filesystem::copy_file(file, aside, std::filesystem::copy_options::overwrite_existing,
                               error);
    FileResult result{false, std::move(text)};
    if (error) {
        result.error += "; копия не сохранена: " + error.message() + "; файл не будет перезаписан";
        // Without a copy, the result forbids replacing the file.
        result.mayReplace = false;
    } else {
        result.error += "; копия сохранена в " + aside.string();
    }
    log.LogMessage(result.error);
    return result;
}

}  // namespace

FileResult LoadNdx(TBuffClient& table, const std::filesystem::path& file, LinkLog& log) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // A missing file is a fresh start: the result is ok and the table is left as it is.
    if (error == std::errc::no_such_file_or_directory) return {};
    if (error)
        return Unusable(file, "Не прочитан файл " + file.string() + ": " + error.message(), log);

    if (size == 0) {
        // An empty file holds no records; it is removed, and the load counts as ok with the table
        // unchanged.
        std::filesystem::remove(file, error);
        if (error)
            return {false, "Не удалён пустой файл " + file.string() + ": " + error.message()};
        return {};
    }
    if (size < DeviceRecordSize) {
        // A file that is not empty but shorter than one record has nothing to load, so it is set
        // aside as unusable.
        return Unusable(file,
                        "Файл " + file.string() + " не содержит ни одной записи (" +
                            std::to_string(size) + " байт), не загружен",
                        log);
    }

    ReadResult read = ReadRecords(file, MaxTableLength);
    // A read error or a file that shrank is also set aside; a partial tail or too many records are
    // only logged.
    if (!read.result.ok) return Unusable(file, read.result.error, log);
    if (read.partialTail) log.LogMessage("ФАЙЛ.NDX: неполная запись в конце файла пропущена");
    if (read.tooMany) log.LogMessage("ФАЙЛ.NDX: записи после 65534-й пропущены");

    Repairs repairs;
    for (DeviceRecord& record : read.records) {
        RepairRecord(record, repairs);
        ClearCardCountersOf(record);
    }
    LogRepairs(repairs, log);

    // The table changes only after every record has been repaired, all at once.
    table.Access().Replace(std::move(read.records));
    log.notifier().DeviceTableReloaded(true);
    return {};
}

FileResult SaveNdx(TBuffClient& table, const std::filesystem::path& file) {
    // The copy's memory is made (and touched) before the lock is taken, so the lock is held
    // only for the copy itself; a table that grew meanwhile is copied whole all the same.
    std::vector<DeviceRecord> snapshot(table.Access().Length());
    {
        TableAccess access = table.Access();
        // Read only: a save leaves the device index as it is.
        const auto records = std::as_const(access).Records();
        if (records.size() == snapshot.size()) {
            std::copy(records.begin(), records.end(), snapshot.begin());
        } else {
            snapshot.assign(records.begin(), records.end());
        }
    }

    std::filesystem::path pattern = file;
    pattern += ".XXXXXX";
    std::string tempName = pattern.string();
    // mkstemp makes a unique file beside the target, so the rename below stays in one directory.
    FileHandle fd(::mkstemp(tempName.data()));
    if (fd.get() < 0) return {false, SystemError("Не создан временный файл", pattern, errno)};
    ::fchmod(fd.get(), 0644);

    auto fail = [&](const std::string& what) {
        const int error = errno;
        ::close(fd.release());
        ::unlink(tempName.c_str());
        return FileResult{false, SystemError(what, file, error)};
    };
    if (!WriteAll(fd.get(), snapshot.data(), snapshot.size() * DeviceRecordSize)) {
        return fail("Не записан файл");
    }
    // The data is synced before the rename, so a crash cannot leave the target's name on unwritten
    // data.
    if (::fsync(fd.get()) != 0) return fail("Не записан файл");
    // The handle is released so its destructor does not close the descriptor again, and close's
    // own error is checked here.
    if (::close(fd.release()) != 0) {
        const int error = errno;
        ::unlink(tempName.c_str());
        return {false, SystemError("Не записан файл", file, error)};
    }
    // rename replaces the target in one step. On failure the temporary file is removed and the old
    // file stays.
    if (::rename(tempName.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(tempName.c_str());
        return {false, SystemError("Не заменён файл", file, error)};
    }
    return {};
}

FileResult CompareNdx(TBuffClient& table, const std::filesystem::path& file, LinkLog& log) {
    ReadResult read = ReadRecords(file, MaxTableLength);
    // A file that cannot be read returns its error without logging; a partial tail or extra
    // records are ignored.
    if (!read.result.ok) return read.result;

    bool equal = true;
    {
        TableAccess access = table.Access();
        // Slots past the end of either side count as unused. With 3 records in the file and 5
        // slots in the table, slots 3 and 4 must be unused in the table, and the loop stops at the
        // first mismatch.
        const std::size_t count = std::max(read.records.size(), access.Length());
        for (std::size_t slot = 0; slot < count && equal; ++slot) {
            const std::uint8_t inFile = slot < read.records.size() ? read.records[slot].C_Used : 0;
            const std::uint8_t inTable = access.Contains(slot) ? access[slot].C_Used : 0;
            equal = inFile == inTable;
        }
    }
    if (equal) {
        log.LogMessage("ФАЙЛ.NDX и БУФЕР-OK!");
    } else {
        log.LogMessage("ФАЙЛ.NDX и БУФЕР не РАВНЫ!");
        log.LogMessage("Включить РЕГИСТРАЦИЮ!!!");
    }
    // The outcome goes only to the log; the result is ok even when the two differ.
    return {};
}

}  // namespace kv
