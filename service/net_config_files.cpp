// The network-settings files in "Network_1": exactly the 110 bytes of the record. A save goes to
// a temporary file first and replaces the old one only once it is whole; a load takes a file only
// when it is exactly one record long.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "service/net_config_exchange.h"
#include "service/net_config_texts.h"

namespace kv::service {

namespace {

bool WriteWhole(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReplaceFile(const std::filesystem::path& file, const AppConfigRecord& record) {
    const std::string temp = file.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = WriteWhole(fd, record.data(), record.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

std::optional<AppConfigRecord> ReadRecordFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than a record, to tell a longer file.
    std::vector<char> bytes(AppConfigSize + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad() || static_cast<std::size_t>(in.gcount()) != AppConfigSize) return std::nullopt;
    AppConfigRecord record{};
    for (std::size_t i = 0; i < AppConfigSize; ++i) {
        record[i] = static_cast<std::uint8_t>(bytes[i]);
    }
    return record;
}

}  // namespace

std::filesystem::path NetworkFolder(const std::filesystem::path& exeDir) {
    const std::filesystem::path folder = exeDir / net_text::NetworkFolderName;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return folder;
}

bool LoadAppConfigFile(const std::filesystem::path& exeDir, NetSettingsView& view,
                       ServiceReporter& reporter, NetConfigState& state) {
    (void)reporter;
    view.UncheckWriteMac();
    const std::optional<std::filesystem::path> file = view.ChooseFileToLoad(NetworkFolder(exeDir));
    if (!file) return false;
    std::optional<AppConfigRecord> record = ReadRecordFile(*file);
    if (!record) {
        view.WarnFileAccess(net_text::FileAccessError);
        return false;
    }
    // The MAC is the panel's own: a file never brings another one.
    std::copy_n(state.APP_CONFIG.begin() + app_config::Mac, app_config::MacSize,
                record->begin() + app_config::Mac);
    state.APP_CONFIG = *record;
    view.ShowNetPages(ShowAppConfig(state.APP_CONFIG));
    view.ShowPagesAfterLoad();
    return true;
}

bool SaveAppConfigFile(const std::filesystem::path& exeDir, NetSettingsView& view,
                       ServiceReporter& reporter, NetConfigState& state) {
    const std::optional<std::filesystem::path> file =
        view.ChooseFileToSave(NetworkFolder(exeDir), net_text::ProposedFileName);
    if (!file) return false;
    const ConversionReport report = BuildAppConfig(view.ReadNetPages(), state.APP_CONFIG);
    for (const std::string& line : report.lines) reporter.AddLine(line);
    if (report.refused) return false;
    if (!ReplaceFile(*file, state.APP_CONFIG)) {
        view.WarnFileAccess(net_text::FileAccessError);
        return false;
    }
    return true;
}

}  // namespace kv::service
