/*
 * Saves and loads configuration files through the window's dialogs. A saved file is a 100-byte
 * header followed by the used part of the image. The save writes to a temporary file beside the
 * chosen one and then renames it over that file. A load reads at most 200 header bytes plus the
 * largest used image, checks the declared header length and device type, and only then copies the
 * image part into the caller's image. Folder and file-name choice depend only on the device type.
 */
#include "configurator/config_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace kv::configurator {

namespace {

// The model names in code page 1251: "Орлим-Ф" and "Орлим-GSM".
constexpr std::uint8_t NameF[] = {0xCE, 0xF0, 0xEB, 0xE8, 0xEC, 0x2D, 0xD4};
constexpr std::uint8_t NameGsm[] = {0xCE, 0xF0, 0xEB, 0xE8, 0xEC, 0x2D, 0x47, 0x53, 0x4D};

// The longest header a file may declare.
constexpr std::size_t MaxHeaderLength = 200;

// ConfigFolder with the folder created if missing. A failure is dropped here on purpose, so the
// dialog still opens at that path.
std::filesystem::path MadeConfigFolder(const std::filesystem::path& exeDir,
                                       std::uint8_t deviceType) {
    std::filesystem::path folder = ConfigFolder(exeDir, deviceType);
    std::error_code ignored;  // a folder that cannot be made shows up as the dialog's problem
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

// Turns an errno value, such as one returned by ReplaceFile, into the system's message text.
std::string SystemErrorText(int error) {
    return std::system_category().message(error);
}

// A single write may store fewer bytes than asked, so this loops until every byte is out. A write
// interrupted by a signal is retried, and any other failure returns false with errno set.
bool WriteWhole(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        // A write that stores nothing would loop forever, so it becomes EIO, which gives the
        // caller an errno to report.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The whole file written beside `file` and renamed over it; 0 or the errno of what failed.
int ReplaceFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& contents) {
    std::string temp = file.string() + ".XXXXXX";
    // mkostemp replaces the six X's in temp with a unique name and opens that file; O_CLOEXEC
    // keeps the descriptor from passing into a started program.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    // mkostemp creates the file with mode 0600, so it is widened to 0644 first. The fsync puts the
    // data on disk before the rename makes the name point to it. The first of these steps to fail
    // stops the others.
    if (::fchmod(fd, 0644) != 0 || !WriteWhole(fd, contents.data(), contents.size()) ||
        ::fsync(fd) != 0) {
        error = errno;
    }
    // A close failure is reported only when nothing failed before it, so the earliest errno is the
    // one returned.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), file.c_str()) != 0) error = errno;
    // On any failure, including a failed rename, the temporary file is removed and the target file
    // is never touched.
    if (error != 0) ::unlink(temp.c_str());
    return error;
}

// Reads up to `limit` bytes; a shorter file gives a shorter vector. nullopt only when the file
// cannot be opened or a read error occurs. Reaching the end early is not an error.
std::optional<std::vector<std::uint8_t>> ReadFile(const std::filesystem::path& file,
                                                  std::size_t limit) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<char> bytes(limit);
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

// The unknown-type check comes first, so such a type gets an all-zero header. Byte 0 is the
// header's own length; LoadConfigFile uses it to find where the image starts.
std::array<std::uint8_t, ConfigFileHeaderSize> ConfigFileHeader(std::uint8_t deviceType) {
    std::array<std::uint8_t, ConfigFileHeaderSize> header{};
    if (!IsKnownDeviceType(deviceType)) return header;
    header[0] = ConfigFileHeaderSize;
    header[1] = deviceType;
    header[2] = 1;
    if (deviceType == DeviceTypeGsm) {
        std::copy(std::begin(NameGsm), std::end(NameGsm), header.begin() + 3);
    } else {
        std::copy(std::begin(NameF), std::end(NameF), header.begin() + 3);
    }
    return header;
}

std::filesystem::path ConfigFolder(const std::filesystem::path& exeDir, std::uint8_t deviceType) {
    switch (deviceType) {
        case DeviceTypeF:
            return exeDir / "OrlimF";
        case DeviceTypeGsm:
            return exeDir / "OrlimGSM";
        case DeviceTypeF2AT:
            return exeDir / "OrlimF2AT";
        default:
            return exeDir;
    }
}

std::string DefaultConfigFileName(std::uint8_t deviceType) {
    switch (deviceType) {
        case DeviceTypeF:
            return "Orlimf.dat";
        case DeviceTypeGsm:
            return "OrlimGSM.dat";
        case DeviceTypeF2AT:
            return "Orlimf2AT.dat";
        default:
            return {};
    }
}

// The dialog opens in the type's folder, which is created if missing. The file is then the header
// plus UsedImageSize bytes of the image: 100 + 256 = 356 bytes for 0xFA or 0xFC, and 100 + 2048 =
// 2148 bytes for 0xFB.
SaveResult SaveConfigFile(const std::filesystem::path& exeDir, const ConfigImage& image,
                          std::uint8_t deviceType, ConfigFileDialogs& dialogs) {
    FileDialogSetup setup;
    setup.initialFolder = MadeConfigFolder(exeDir, deviceType);
    setup.fileName = DefaultConfigFileName(deviceType);
    const std::optional<std::filesystem::path> file = dialogs.ChooseFileToSave(setup);
    if (!file) return SaveResult::Cancelled;

    const auto header = ConfigFileHeader(deviceType);
    std::vector<std::uint8_t> contents(header.begin(), header.end());
    contents.insert(contents.end(), image.begin(),
                    image.begin() + static_cast<std::ptrdiff_t>(UsedImageSize(deviceType)));
    if (const int error = ReplaceFile(*file, contents); error != 0) {
        dialogs.Warn(SystemErrorText(error));
        return SaveResult::Failed;
    }
    return SaveResult::Saved;
}

LoadResult LoadConfigFile(const std::filesystem::path& exeDir, ConfigImage& image,
                          std::uint8_t& deviceType, ConfigFileDialogs& dialogs) {
    FileDialogSetup setup;
    // The folder is chosen from the panel's current type, before any file has been read.
    setup.initialFolder = MadeConfigFolder(exeDir, deviceType);
    setup.fileName = "Untitled.dat";
    const std::optional<std::filesystem::path> file = dialogs.ChooseFileToLoad(setup);
    if (!file) return LoadResult::Cancelled;

    const auto refuse = [&] {
        dialogs.ShowMessage(WrongFileCaption, WrongFileText);
        return LoadResult::Refused;
    };
    const std::optional<std::vector<std::uint8_t>> bytes =
        ReadFile(*file, MaxHeaderLength + UsedImageSize(DeviceTypeGsm));
    if (!bytes || bytes->empty()) return refuse();
    const std::size_t headerLength = (*bytes)[0];
    // A one-byte header names no type at all.
    if (headerLength < 2 || headerLength > MaxHeaderLength || bytes->size() < 2) return refuse();
    const std::uint8_t type = (*bytes)[1];
    const std::size_t imageSize = UsedImageSize(type);
    // For a 100-byte header naming 0xFA, the file must hold at least 100 + 256 = 356 bytes. An
    // unknown type gives an image size of 0 and is refused.
    if (imageSize == 0 || bytes->size() < headerLength + imageSize) return refuse();

    // A file of another known type only shows the message; it is still loaded.
    if (type != deviceType) dialogs.ShowMessage(WrongFileCaption, WrongFileText);
    const auto from = bytes->begin() + static_cast<std::ptrdiff_t>(headerLength);
    std::copy(from, from + static_cast<std::ptrdiff_t>(imageSize), image.begin());
    // The caller's type is replaced only after the image has been copied. A refused file leaves
    // both image and type untouched.
    deviceType = type;
    return LoadResult::Loaded;
}

}  // namespace kv::configurator
