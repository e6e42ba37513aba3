#pragma once
// Configuration files (".dat"): a 100-byte header naming the device type, then the used part of
// the image. Each type has its folder beside the program. The dialogs and message boxes are the
// window's; these routines reach them through ConfigFileDialogs.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "configurator/config_image.h"

namespace kv::configurator {

inline constexpr std::size_t ConfigFileHeaderSize = 100;

// The header written for a type: length 100, the type, 1 and the model's name in code page 1251;
// for an unknown type 100 zero bytes.
std::array<std::uint8_t, ConfigFileHeaderSize> ConfigFileHeader(std::uint8_t deviceType);

// The type's folder beside the program ("OrlimF", "OrlimGSM", "OrlimF2AT"); the program's folder
// itself for an unknown type.
std::filesystem::path ConfigFolder(const std::filesystem::path& exeDir, std::uint8_t deviceType);

// The name a save proposes; empty for an unknown type.
std::string DefaultConfigFileName(std::uint8_t deviceType);

struct FileDialogSetup {
    std::filesystem::path initialFolder;
    std::string fileName;
    std::string filter = "*.dat";
    std::string defaultExtension = "dat";
};

class ConfigFileDialogs {
public:
    virtual ~ConfigFileDialogs() = default;
    // nullopt when the user cancels.
    virtual std::optional<std::filesystem::path> ChooseFileToSave(const FileDialogSetup& setup) = 0;
    virtual std::optional<std::filesystem::path> ChooseFileToLoad(const FileDialogSetup& setup) = 0;
    // A modal warning with an OK button.
    virtual void Warn(const std::string& text) = 0;
    // A message box with an OK button and no owner window.
    virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;
};

inline constexpr const char* WrongFileCaption = "Неверный формат файла";
inline constexpr const char* WrongFileText = "Ошибка";

enum class SaveResult { Cancelled, Saved, Failed };

// Writes the header and the used part of the image to a temporary file beside the chosen one
// and renames it over that one, so a failed save leaves an existing file as it was. A failure
// shows the system's text for it. The key grid must be in the image already.
SaveResult SaveConfigFile(const std::filesystem::path& exeDir, const ConfigImage& image,
                          std::uint8_t deviceType, ConfigFileDialogs& dialogs);

enum class LoadResult { Cancelled, Refused, Loaded };

// Loads a file into the image and takes its type. A file that cannot be opened, has a header
// length of 0 or above 200, names no known type or ends before its image is refused with
// "Неверный формат файла"/"Ошибка", and nothing changes; so does a cancelled dialog. A file of
// another known type than the panel's is loaded after the same message. Image bytes past the
// file's part are left as they were.
LoadResult LoadConfigFile(const std::filesystem::path& exeDir, ConfigImage& image,
                          std::uint8_t& deviceType, ConfigFileDialogs& dialogs);

}  // namespace kv::configurator
