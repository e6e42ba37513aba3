#include "platform/exe_dir.h"

#include <string_view>
#include <system_error>

namespace kv::platform {

std::filesystem::path ExecutablePath(std::string& error) {
    std::error_code code;
    auto path = std::filesystem::read_symlink("/proc/self/exe", code);
    if (code) {
        error = "/proc/self/exe: " + code.message();
        return {};
    }
    // A program file replaced while it runs (a rebuild) is shown with this mark; the folder and
    // the name are still the ones it was started as.
    constexpr std::string_view Deleted = " (deleted)";
    std::string text = path.string();
    if (text.size() > Deleted.size() && text.ends_with(Deleted)) {
        text.resize(text.size() - Deleted.size());
        path = text;
    }
    return path;
}

std::filesystem::path ExeDirOf(const std::filesystem::path& executable) {
    return executable.parent_path();
}

std::filesystem::path IniFileNameOf(const std::filesystem::path& executable) {
    auto ini = executable;
    ini.replace_extension(".ini");
    return ini;
}

}  // namespace kv::platform
