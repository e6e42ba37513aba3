#pragma once
// Texts are UTF-8 inside the program; the panels store and compare user names, passwords and
// the other texts they are sent as code page 1251 bytes. The conversion happens here, at that
// border, and nowhere else.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::service {

// One byte per character; a character that code page 1251 cannot hold, or a broken UTF-8
// sequence, becomes '?'.
std::vector<std::uint8_t> ToCp1251(std::string_view utf8);

// The UTF-8 text of code page 1251 bytes; the one unassigned byte (0x98) becomes '?'.
std::string FromCp1251(const std::uint8_t* bytes, std::size_t size);

}  // namespace kv::service
