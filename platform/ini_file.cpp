/*
 * Keeps an INI file as an ordered list of sections, each an ordered list of lines, so that a
 * rewrite reproduces every line it did not change. Load reads the raw bytes and hands them to
 * Parse, which puts a nameless first section in front for lines before any header. Text turns the
 * list back into text, and Save writes that through a temporary file and a rename. Every lookup
 * goes through FindSection and SameName, so names match without ASCII case, while the writers go
 * through SectionFor, which adds a missing section at the end.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace kv::platform {

namespace {

// Strips only spaces, tabs, CR and LF from both ends; other whitespace, such as a vertical tab,
// stays.
std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Lowers ASCII only: bytes of UTF-8 multibyte sequences fall outside 'A'..'Z' and pass unchanged,
// so non-ASCII names match only byte for byte.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string SystemError(const std::string& what, const std::filesystem::path& file, int error) {
    return what + " " + file.string() + ": " + std::strerror(error);
}

// Loops because write may take only part of the text. A write of zero bytes would loop forever, so
// it becomes a failure with errno set to ENOSPC, which Save then reports.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

// Drops one leading '+' because from_chars takes only '-': " +42 " gives 42. A value out of int
// range sets an error code, and trailing text leaves end short of the whole text, so both give
// nullopt.
std::optional<int> ParseInteger(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // A lone "+" or an all-blank value stops here instead of reaching from_chars.
    if (text.empty()) return std::nullopt;
    int number = 0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (code != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return number;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// Clears first, so on every return the object holds either the new file's contents or nothing.
bool IniFile::Load(const std::filesystem::path& file, std::string& error) {
    sections_.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file leaves sections_ completely empty, without even the nameless front
        // section; SectionFor adds that section back before the first write.
        if (errno == ENOENT) return true;
        error = SystemError("Не открыт файл", file, errno);
        return false;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = SystemError("Ошибка чтения файла", file, errno);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    Parse(text);
    return true;
}

void IniFile::Parse(std::string_view text) {
    sections_.clear();
    // The byte-order mark is dropped here and is not written back by Text.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // The nameless front section exists even for empty text; FindSection and Text treat
    // sections_.front() as the place for lines that come before any header.
    sections_.push_back({});
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // The last line may have no newline: npos makes substr take the rest and leaves text
        // empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        const std::string_view line = Trim(raw);
        // A header needs only a leading '[' and some ']'. Text after the first ']' is dropped, so
        // "[net] ; note" becomes section "net" and the note does not survive a rewrite.
        if (line.size() >= 2 && line.front() == '[' && line.find(']') != std::string_view::npos) {
            sections_.push_back({std::string(Trim(line.substr(1, line.find(']') - 1))), {}});
            continue;
        }
        const std::size_t equals = line.find('=');
        // Comments, blank lines, lines without '=' and lines starting with '=' keep their
        // untrimmed text (without CR) under an empty key, so Text can replay them exactly.
        if (line.empty() || line.front() == ';' || line.front() == '#' || equals == 0 ||
            equals == std::string_view::npos) {
            sections_.back().lines.push_back({"", std::string(raw)});
            continue;
        }
        // Splits at the first '=', so "a = b=c" stores key "a" and value "b=c". The blanks trimmed
        // here are not restored by Text.
        sections_.back().lines.push_back({std::string(Trim(line.substr(0, equals))),
                                          std::string(Trim(line.substr(equals + 1)))});
    }
}

std::string IniFile::Text() const {
    std::string text;
    for (const Section& section : sections_) {
        // Only a nameless front section goes without a header line; every later section prints
        // one, even an empty-named one from "[]".
        if (!section.name.empty() || &section != &sections_.front()) {
            text += '[' + section.name + "]\n";
        }
        for (const Line& line : section.lines) {
            if (line.key.empty()) {
                text += line.value + '\n';
            } else {
                text += line.key + '=' + line.value + '\n';
            }
        }
    }
    return text;
}

// The temporary file sits in the target's folder so that rename stays within one filesystem and
// swaps the file in a single step.
bool IniFile::Save(const std::filesystem::path& file, std::string& error) const {
    const std::string text = Text();
    std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = SystemError("Не создан файл", temp, errno);
        return false;
    }
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    // errno is saved before fchmod and close can overwrite it, so the message names the write or
    // fsync failure.
    int saved = errno;
    // The new file gets the usual permissions of a settings file, not mkstemp's 0600.
    if (ok) ::fchmod(fd, 0644);
    // A failing close can report a write error not seen earlier; it counts only when every step
    // before it succeeded.
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        error = SystemError("Ошибка записи файла", file, saved);
        return false;
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        saved = errno;
        ::unlink(temp.c_str());
        error = SystemError("Не записан файл", file, saved);
        return false;
    }
    return true;
}

// Returns the first match only. With an empty name only the front section qualifies, so a later
// "[]" section is never found.
const IniFile::Section* IniFile::FindSection(std::string_view name) const {
    for (const Section& section : sections_) {
        if (SameName(section.name, name) && (!name.empty() || &section == &sections_.front())) {
            return &section;
        }
    }
    return nullptr;
}

// The const_cast is sound because sections_ is not const here. The returned reference lasts only
// until the next push_back into sections_.
IniFile::Section& IniFile::SectionFor(std::string_view name) {
    if (const Section* found = FindSection(name)) return const_cast<Section&>(*found);
    if (sections_.empty()) sections_.push_back({});
    sections_.push_back({std::string(name), {}});
    return sections_.back();
}

bool IniFile::HasSection(std::string_view section) const {
    return FindSection(section) != nullptr;
}

// Keys come in file order with their stored spelling; a repeated key appears each time it occurs,
// and an unknown section gives an empty list.
std::vector<std::string> IniFile::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    if (const Section* found = FindSection(section)) {
        for (const Line& line : found->lines) {
            if (!line.key.empty()) keys.push_back(line.key);
        }
    }
    return keys;
}

// When a key repeats in a section, the first one wins.
std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
    const Section* found = FindSection(section);
    if (found == nullptr) return std::nullopt;
    for (const Line& line : found->lines) {
        if (!line.key.empty() && SameName(line.key, key)) return line.value;
    }
    return std::nullopt;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
    const auto value = Find(section, key);
    return value ? *value : std::string(fallback);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int fallback) const {
    const auto value = Find(section, key);
    if (!value) return fallback;
    return ParseInteger(*value).value_or(fallback);
}

// Examples: " TRUE " gives true, "2" gives true, "0" gives false, "yes" gives fallback.
bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
    const auto value = Find(section, key);
    if (!value) return fallback;
    if (SameName(Trim(*value), "true")) return true;
    if (SameName(Trim(*value), "false")) return false;
    const auto number = ParseInteger(*value);
    return number ? *number != 0 : fallback;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    Section& target = SectionFor(section);
    // A value never spans lines: a line break would start a new key on the next read.
    std::string flat(value);
    for (char& c : flat) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    // Only the first key of that name changes; later duplicates keep their values, and Find still
    // returns this first one.
    for (Line& line : target.lines) {
        if (!line.key.empty() && SameName(line.key, key)) {
            line.value = flat;
            return;
        }
    }
    // Keep blank lines that close the section after the new key.
    auto at = target.lines.end();
    // With the lines "a=1" and "" the new key goes between them, so the blank line still separates
    // this section from the next header. A comment at the end is not blank, so the key goes after
    // it.
    while (at != target.lines.begin() && std::prev(at)->key.empty() &&
           Trim(std::prev(at)->value).empty()) {
        --at;
    }
    target.lines.insert(at, {std::string(key), flat});
}

// The section and its comments stay, even when no key is left.
void IniFile::RemoveKey(std::string_view section, std::string_view key) {
    const Section* found = FindSection(section);
    if (found == nullptr) return;
    auto& lines = const_cast<Section*>(found)->lines;
    std::erase_if(lines,
                  [&](const Line& line) { return !line.key.empty() && SameName(line.key, key); });
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    // Stored as "1" or "0", which ReadBool and ReadInteger both read back.
    WriteString(section, key, value ? "1" : "0");
}

}  // namespace kv::platform
