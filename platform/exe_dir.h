#pragma once
// Where the running program lives: its settings, device file and data folders are kept beside it.

#include <filesystem>
#include <string>

namespace kv::platform {

// The running executable, from /proc/self/exe (the path it was started by, so a hard link or a
// copy in another folder finds its own folder). Empty with `error` set when it cannot be read.
std::filesystem::path ExecutablePath(std::string& error);

// The executable's folder, without a trailing separator.
std::filesystem::path ExeDirOf(const std::filesystem::path& executable);

// The settings file: the executable's name with its extension replaced by ".ini", in its folder.
std::filesystem::path IniFileNameOf(const std::filesystem::path& executable);

}  // namespace kv::platform
