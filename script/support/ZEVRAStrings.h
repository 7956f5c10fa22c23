// Text plumbing of the script engine. Script strings are UTF-16
// (std::u16string); source texts and 8-bit messages are UTF-8 held in
// std::string; code-point arrays are std::u32string.
//
// | job                                   | call                                   |
// |---------------------------------------|----------------------------------------|
// | UTF-8 <-> UTF-16 <-> code points       | ZEVRAUTF8ToUTF16, UTF16ToUTF8, UTF16ToUTF32, UTF32ToUTF16, CodePointToUTF16, ZEVRACodePointToUTF8 |
// | 26 encodings, byte-order marks         | ConvertCodePage, GetCodePageTable, DecodeTextWithBOM |
// | base64 (RFC 4648, no line breaks)      | ZEVRABase64Encode, ZEVRABase64Decode    |
// | JSON string literal                    | QuoteJSONString                        |
// | hexadecimal digits                     | IsHexDigit, HexDigitValue              |
//
// UTF-8 decoding follows base/UTF8 (RFC 3629: overlong forms, encoded
// surrogates and values above U+10FFFF are ill-formed; each maximal
// ill-formed subpart becomes U+FFFD). Encoding into UTF-16 or UTF-8 never
// produces ill-formed text: surrogate code points and values above U+10FFFF
// become U+FFFD, and so do U+FFFE and U+FFFF on the way into UTF-16 (the
// engine treats them as non-characters). Nothing here raises or keeps state;
// every output is bounded by a small multiple of its input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gd::script {

using TZEVRAUTF32STRING = std::u32string;

std::u16string ZEVRAUTF8ToUTF16(std::string_view utf8);
std::string UTF16ToUTF8(std::u16string_view s);
TZEVRAUTF32STRING UTF16ToUTF32(std::u16string_view s);
std::u16string UTF32ToUTF16(std::u32string_view cps);
std::u16string CodePointToUTF16(char32_t cp);
inline std::u16string UTF32CharToUTF16(char32_t cp) { return CodePointToUTF16(cp); }
std::string ZEVRACodePointToUTF8(char32_t cp);
// Appends the UTF-16 form of cp by the rule above.
void AppendCodePointUTF16(std::u16string& out, char32_t cp);

// Well-formed UTF-8 holding at least one character.
bool IsValidUTF8(std::string_view bytes);

// Encoding indexes of ConvertCodePage.
enum TZEVRACodePage : int {
  cpISO8859_1 = 0, cpISO8859_2, cpISO8859_3, cpISO8859_4, cpISO8859_5, cpISO8859_6, cpISO8859_7, cpISO8859_8,
  cpISO8859_9, cpISO8859_10, cpWindows1250, cpWindows1251, cpWindows1252, cpWindows1253, cpWindows1254,
  cpWindows1255, cpWindows1256, cpWindows1257, cpWindows1258, cpKOI8R,
  cpUCS2 = 20, cpUCS4 = 21, cpUTF32 = 22, cpUTF16 = 23, cpUTF8 = 24, cpUTF7 = 25
};
inline constexpr int kCodePageCount = 26;

// Converts bytes between two encodings (big-endian for the multi-byte ones).
// Characters a single-byte page cannot hold become 0xFE. Unknown indexes
// give the input unchanged.
std::string ConvertCodePage(std::string_view bytes, int from, int to);
// Copies the 128 units of bytes 0x80..0xFF of a single-byte page (0..19);
// other indexes leave table unchanged.
void GetCodePageTable(char16_t (&table)[128], int index);
// Text of unknown encoding to UTF-8: byte-order marks of UTF-8, UTF-32 and
// UTF-16 (either byte order); without one, valid UTF-8 stays, anything else
// is read as ISO-8859-1.
std::string DecodeTextWithBOM(std::string_view bytes);

std::string ZEVRABase64Encode(std::string_view bytes);
// Decodes groups of four; stops at the first character outside the alphabet
// (blanks included) and keeps the bytes of the complete groups before it.
std::string ZEVRABase64Decode(std::string_view text);

// 1-based position of the first occurrence, 0 when absent.
std::size_t PosChar(char16_t unit, std::u16string_view s);
std::size_t PosByte(char byte, std::string_view s);
bool IsHexDigit(char16_t unit);
// 0..15 for a hexadecimal digit, 0 for any other unit.
int HexDigitValue(char16_t unit);

// A JSON string literal (RFC 8259 §7): the short escapes \b \t \n \f \r,
// \" and \\, and \u00XX for U+000B and for the controls and the format and
// separator characters a reader might drop or misread (U+007F-U+009F,
// U+00AD, U+0600-U+0604, U+070F, U+17B4, U+17B5, U+200C-U+200F,
// U+2028-U+202F, U+2060-U+206F, U+FEFF, U+FFF0-U+FFFF).
std::u16string QuoteJSONString(std::u16string_view s);
// The escape QuoteJSONString writes for u, in escape; 0 when u stands for
// itself (for writers that copy the runs between escapes in one piece).
inline std::size_t JSONStringEscape(char16_t u, char16_t (&escape)[6]) {
  char16_t shortEscape = 0;
  switch (u) {
    case 0x08: shortEscape = u'b'; break;
    case 0x09: shortEscape = u't'; break;
    case 0x0A: shortEscape = u'n'; break;
    case 0x0C: shortEscape = u'f'; break;
    case 0x0D: shortEscape = u'r'; break;
    case u'"': shortEscape = u'"'; break;
    case u'\\': shortEscape = u'\\'; break;
    default: break;
  }
  escape[0] = u'\\';
  if (shortEscape) {
    escape[1] = shortEscape;
    return 2;
  }
  if (u >= 0x20 && u < 0x7F) return 0;
  const bool other = u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0xAD || (u >= 0x600 && u <= 0x604) || u == 0x70F ||
                     u == 0x17B4 || u == 0x17B5 || (u >= 0x200C && u <= 0x200F) || (u >= 0x2028 && u <= 0x202F) ||
                     (u >= 0x2060 && u <= 0x206F) || u == 0xFEFF || u >= 0xFFF0;
  if (!other) return 0;
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  escape[1] = u'u';
  for (int i = 0; i < 4; ++i) escape[2 + i] = kHex[(u >> (12 - 4 * i)) & 15];
  return 6;
}

}  // namespace gd::script
