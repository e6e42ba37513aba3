#pragma once
// The device file: the whole table as DeviceRecord images back to back, slot order, no header.

#include <filesystem>
#include <string>

#include "core/device_table.h"
#include "core/link_log.h"

namespace kv {

inline constexpr const char* DeviceFileName = "kvorvein.ndx";

struct FileResult {
    bool ok = true;
    std::string error;  // what went wrong, for the window that asked
    // After a failed load: whether a later save may replace the file. False when the file could
    // not be used and no copy of it could be kept, so that a save would destroy the only copy.
    bool mayReplace = true;
};

// Reads the device file into the table. A missing file changes nothing; an empty file is
// deleted. What a sound file cannot hold is repaired and logged once per kind; a file that
// cannot be used at all is reported, left on disk and copied aside, and the table stays as it was.
// The per-card route counters are zero after loading.
FileResult LoadNdx(TBuffClient& table, const std::filesystem::path& file, LinkLog& log);

// Writes the whole table to a temporary file in the same folder and renames it over the device
// file, so a failed write leaves the old file intact. The table is copied under Lock and written
// without it.
FileResult SaveNdx(TBuffClient& table, const std::filesystem::path& file);

// Compares byte 1 (C_Used) of every record in the file with the table and logs the verdict.
// Slots missing on either side count as free.
FileResult CompareNdx(TBuffClient& table, const std::filesystem::path& file, LinkLog& log);

}  // namespace kv
