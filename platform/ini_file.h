#pragma once
// A small INI reader and writer. Section and key names match without regard to ASCII case; the
// text is UTF-8. A rewrite keeps every section and key it does not touch (and their comments),
// in their order, and goes whole through a temporary file renamed over the old one, so a failed
// write never leaves a half-written file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

class IniFile {
public:
    IniFile() = default;

    // Reads `file`. A missing file gives an empty one and true; a file that exists but cannot be
    // read gives an empty one, false and `error`.
    bool Load(const std::filesystem::path& file, std::string& error);
    // Parses INI text (a leading UTF-8 byte-order mark and CR before LF are accepted).
    void Parse(std::string_view text);

    // Writes the whole file: a temporary file in the same folder, flushed to disk, then renamed
    // over `file`. False with `error` set when any step fails; the old file is then intact.
    bool Save(const std::filesystem::path& file, std::string& error) const;
    std::string Text() const;

    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view fallback) const;
    // A decimal integer (optional sign, blanks around it allowed); `fallback` otherwise.
    int ReadInteger(std::string_view section, std::string_view key, int fallback) const;
    // An integer (non-zero is true) or "true"/"false"; `fallback` otherwise.
    bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

    // A key that exists keeps its place and its spelling; a new one goes to the section's end.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    // Removes every key of that name from the section.
    void RemoveKey(std::string_view section, std::string_view key);

    bool HasSection(std::string_view section) const;
    std::vector<std::string> Keys(std::string_view section) const;

private:
    struct Line {
        std::string key;    // empty for a comment or blank line
        std::string value;  // the value, or the whole raw line for a comment
    };
    struct Section {
        std::string name;  // empty for lines before the first section header
        std::vector<Line> lines;
    };

    const Section* FindSection(std::string_view name) const;
    Section& SectionFor(std::string_view name);

    std::vector<Section> sections_;
};

// A decimal integer with optional sign and blanks around it; nullopt for anything else.
std::optional<int> ParseInteger(std::string_view text);

// ASCII case-insensitive equality, for section and key names.
bool SameName(std::string_view a, std::string_view b);

}  // namespace kv::platform
