// Character-level UTF-8 routines of the preprocessor and the assembler: a thin
// face on the shared strict codec (base/UTF8.h). Positions are 0-based byte
// offsets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/UTF8.h"

namespace gd {

// Returned by DecodeUTF8CharAndAdvance under InvalidPolicy::Fail when the
// bytes at the position are not well-formed.
inline constexpr char32_t kInvalidCharacter = 0xFFFFFFFF;

// Reads the character at text[pos] and moves pos past it. Past the end it
// returns 0 and leaves pos alone. A byte that does not begin a well-formed
// sequence (RFC 3629) is handled by the policy; with the default it stands
// for itself (U+0080..U+00FF) and decoding resumes at the next byte.
char32_t DecodeUTF8CharAndAdvance(std::string_view text, std::size_t& pos,
                                  utf::InvalidPolicy policy = utf::InvalidPolicy::Latin1);

// UTF-8 form of a code point. Values that are not Unicode scalar values
// (negative, surrogates, above U+10FFFF) become U+FFFD, so the result is
// always well-formed.
std::string CodePointToUTF8(std::int32_t codePoint);
void AppendCodePointUTF8(std::string& out, std::int32_t codePoint);

// One code point as C string-literal text: the simple escapes for NUL, BEL,
// BS, TAB, LF, VT, FF, CR, '?', backslash and both quotes; other ASCII as
// itself; U+0080..U+FFFF as a 4-digit and above as an 8-digit universal
// character name (upper-case hex digits).
void AppendCEscapedCodePoint(std::string& out, char32_t codePoint);

// Whole-text conversion. Ill-formed sequences become U+FFFD, one for each
// maximal ill-formed subpart (Unicode's recommended practice); the
// noncharacters U+FFFE and U+FFFF become U+FFFD as well. Callers that want
// another policy use utf::UTF8ToUTF16.
std::u16string UTF8ToUTF16(std::string_view text);

}  // namespace gd
