// UTF conversions of the vector library. Code points follow RFC 2279: up to
// six bytes (values to 0x7FFFFFFF), surrogates encoded like any other value,
// overlong forms accepted by the decoder. Strict RFC 3629 work belongs to
// base/UTF8.h; only the wider encoder and the lax decoder live here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gd::vector {

using TUCS4STRING = std::vector<std::int32_t>;

// One code point; a negative value gives U+FFFD.
std::string UCS4CharToUTF8(std::int32_t codePoint);
void AppendUCS4CharToUTF8(std::string& out, std::int32_t codePoint);
// Negative elements are left out.
std::string UCS4ToUTF8(const TUCS4STRING& text);
// One element per code unit: surrogate pairs are not joined.
TUCS4STRING UTF16ToUCS4(std::u16string_view text);
// Pairs joined; a lone or reversed surrogate becomes U+FFFD.
std::string UTF16TextToUTF8(std::u16string_view text);
// Code points read with UTF8DecodeCharAt (lax); those above U+FFFF become
// surrogate pairs, values outside Unicode U+FFFD.
std::u16string UTF8TextToUTF16(std::string_view text);
// Decodes the code point at position (counted from 1) and advances it. A
// position outside the text gives 0 and stays; an ill-formed or cut sequence
// gives its first byte and advances by one.
std::int32_t UTF8DecodeCharAt(std::string_view text, std::int32_t& position);

}  // namespace gd::vector
