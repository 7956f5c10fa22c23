// Base64 of RFC 4648, section 4 (alphabet "A"-"Z", "a"-"z", "0"-"9", "+",
// "/", with "=" padding), as project files use it for inline payloads.
//
// The encoder writes no line breaks. The decoder works in groups of four
// characters and stops at the first group that holds a character outside the
// alphabet (blanks and line breaks included) or holds more than two padding
// positions; the bytes of the groups before it are kept. The end of the text
// counts as padding, so unpadded text decodes too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gd {

// 4 * ceil(n / 3) characters.
std::string EncodeBase64(std::span<const std::uint8_t> data);

// At most 3 bytes per 4 characters of text.
std::vector<std::uint8_t> DecodeBase64(std::string_view text);
std::vector<std::uint8_t> DecodeBase64(std::u16string_view text);

}  // namespace gd
