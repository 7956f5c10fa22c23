/*
 * Converts text between UTF-8, UTF-16, code points and the numbered byte encodings, and wraps
 * base64, searching and JSON quoting for the engine. ConvertCodePage is the hub: it unfolds
 * variable-length input into fixed-size big-endian units, maps them one at a time, then folds the
 * result into the target form. DecodeTextWithBOM only picks the source encoding, brings
 * little-endian input into big-endian order and hands over to it. The functions share no mutable
 * state, so they can be called in any order.
 */
#include "script/support/ZEVRAStrings.h"

#include <cstring>
#include <span>

#include "base/Base64.h"
#include "base/UTF8.h"

namespace gd::script {

namespace {
#include "script/support/ZEVRACodePageTables.inc"

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Code points of UTF-8 text under base/UTF8's rules (ill-formed -> U+FFFD).
template <typename Fn>
void ForEachUTF8(std::string_view s, Fn&& fn) {
  std::size_t pos = 0;
  char32_t cp = 0;
  while (gd::utf::DecodeNext(s, pos, cp, gd::utf::InvalidPolicy::Replace)) fn(cp);
}

template <typename Fn>
void ForEachUTF16(std::u16string_view s, Fn&& fn) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // The index check comes before the look at the next unit, so a high surrogate at the very end
    // counts as unpaired. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. An unpaired
    // surrogate becomes U+FFFD and consumes only itself.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (IsSurrogate(c)) {
      c = 0xFFFD;
    }
    fn(c);
  }
}

void PutBE(std::string& out, std::uint32_t v, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out += char((v >> (8 * k)) & 0xFF);
}

std::uint32_t GetBE(std::string_view s, std::size_t pos, int bytes) {
  std::uint32_t v = 0;
  // Bytes past the end read as zero, so callers may pass a cut-off last unit: a lone 0x41 read as
  // two bytes gives 0x4100.
  for (int k = 0; k < bytes; ++k) v = (v << 8) | (pos + k < s.size() ? std::uint8_t(s[pos + k]) : 0u);
  return v;
}

std::string UTF16BEToUCS4(std::string_view bytes) {
  std::u16string units;
  for (std::size_t i = 0; i < bytes.size(); i += 2) units += char16_t(GetBE(bytes, i, 2));
  std::string out;
  ForEachUTF16(units, [&](char32_t c) { PutBE(out, c, 4); });
  return out;
}

std::string UTF8ToUCS4(std::string_view bytes) {
  std::string out;
  ForEachUTF8(bytes, [&](char32_t c) { PutBE(out, c, 4); });
  return out;
}

std::string UCS4ToUTF16BE(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::u16string units;
    // One code point can yield two units, hence the small buffer per step instead of a direct
    // PutBE.
    AppendCodePointUTF16(units, GetBE(bytes, i, 4));
    for (char16_t u : units) PutBE(out, u, 2);
  }
  return out;
}

std::string UCS4ToUTF8(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 4) gd::utf::AppendUTF8(out, GetBE(bytes, i, 4));
  return out;
}

// RFC 2152 UTF-7 as the engine writes it: ASCII directly ("+" as "+-"), any
// other unit starts a base64 run of big-endian UCS-2 that also takes the
// following units whose high byte is not zero.
std::string UCS2ToUTF7(std::string_view bytes) {
  std::string out;
  // Rounds up, so an odd last byte still counts as a unit; GetBE supplies its missing low byte.
  const std::size_t n = (bytes.size() + 1) / 2;
  std::size_t i = 0;
  while (i < n) {
    const std::uint32_t u = GetBE(bytes, 2 * i, 2);
    if (u < 0x80) {
      out += char(u);
      if (u == '+') out += '-';
      ++i;
      continue;
    }
    std::string run;
    PutBE(run, u, 2);
    // The first unit is taken whatever its high byte, which guarantees progress. U+00E9 therefore
    // opens a run, but a second U+00E9 ends it and opens another; one alone is written as "+AOk-".
    ++i;
    while (i < n && (GetBE(bytes, 2 * i, 2) >> 8) != 0) PutBE(run, GetBE(bytes, 2 * i++, 2), 2);
    std::string b64 = ZEVRABase64Encode(run);
    // Without padding find returns npos, and erase throws for a position beyond the size; the min
    // turns that case into erasing nothing.
    b64.erase(std::min(b64.find('='), b64.size()));
    out += '+';
    out += b64;
    out += '-';
  }
  return out;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string UTF7ToUCS2(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    if (c != '+') {
      out += '\0';
      out += c;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && IsBase64Char(text[i])) ++i;
    const std::string_view run = text.substr(start, i - start);
    // Only a "-" is swallowed as the end of the run. Any other terminator stays in place and is
    // read as a direct character on the next pass.
    if (i < text.size() && text[i] == '-') ++i;
    if (run.empty()) {
      out += '\0';
      out += '+';
    } else {
      out += ZEVRABase64Decode(run);
    }
  }
  return out;
}

// Gives the unit size of the intermediate form inside ConvertCodePage, not of the encoding itself:
// UTF-7 is handled there as UCS-2, and UTF-8 and UTF-16 as four-byte code points.
int UnitSize(int page) {
  if (page < 20) return 1;
  if (page == cpUCS2 || page == cpUTF7) return 2;
  return 4;
}

}  // namespace

// ---- UTF conversions ----

void AppendCodePointUTF16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten,
    // 0x200, give DE00.
    out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
    out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else if (cp < 0xD800 || (cp >= 0xE000 && cp <= 0xFFFD)) {
    out += char16_t(cp);
  } else {
    out += char16_t(0xFFFD);
  }
}

std::u16string ZEVRAUTF8ToUTF16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, since no UTF-8 sequence yields more UTF-16 units than it has bytes.
  out.reserve(utf8.size());
  ForEachUTF8(utf8, [&](char32_t c) { AppendCodePointUTF16(out, c); });
  return out;
}

std::string UTF16ToUTF8(std::u16string_view s) { return gd::utf::UTF16ToUTF8(s); }

TZEVRAUTF32STRING UTF16ToUTF32(std::u16string_view s) {
  TZEVRAUTF32STRING out;
  out.reserve(s.size());
  ForEachUTF16(s, [&](char32_t c) { out += c; });
  return out;
}

std::u16string UTF32ToUTF16(std::u32string_view cps) {
  std::u16string out;
  out.reserve(cps.size());
  for (char32_t c : cps) AppendCodePointUTF16(out, c);
  return out;
}

std::u16string CodePointToUTF16(char32_t cp) {
  std::u16string out;
  AppendCodePointUTF16(out, cp);
  return out;
}

std::string ZEVRACodePointToUTF8(char32_t cp) { return gd::utf::EncodeUTF8(cp); }

bool IsValidUTF8(std::string_view bytes) { return !bytes.empty() && gd::utf::IsValidUTF8(bytes); }

// ---- code pages ----

void GetCodePageTable(char16_t (&table)[128], int index) {
  if (index < 0 || index >= 20) return;
  // The parameter is a reference to an array, so sizeof covers all 128 units; with a plain pointer
  // it would be the pointer's size.
  std::memcpy(table, kCodePageTables[index], sizeof table);
}

std::string ConvertCodePage(std::string_view bytes, int from, int to) {
  // Equal indexes return here too, so converting UTF-8 to UTF-8 neither checks nor repairs the
  // text.
  if (from == to || from < 0 || from >= kCodePageCount || to < 0 || to >= kCodePageCount) return std::string(bytes);
  // Owns the unfolded bytes that the view below may point to, so it has to outlive the loop.
  std::string converted;
  std::string_view in = bytes;
  if (from == cpUTF16) {
    converted = UTF16BEToUCS4(bytes);
    in = converted;
  } else if (from == cpUTF8) {
    converted = UTF8ToUCS4(bytes);
    in = converted;
  } else if (from == cpUTF7) {
    converted = UTF7ToUCS2(bytes);
    in = converted;
  }
  const int inSize = UnitSize(from), outSize = UnitSize(to);
  const char16_t* fromTable = from < 20 ? kCodePageTables[from] : nullptr;
  const char16_t* toTable = to < 20 ? kCodePageTables[to] : nullptr;
  std::string out;
  // The division drops an incomplete last unit; the extra 4 bytes leave room for its output.
  out.reserve(in.size() / std::size_t(inSize) * std::size_t(outSize) + 4);
  for (std::size_t i = 0; i < in.size(); i += std::size_t(inSize)) {
    std::uint32_t v = 0, h = 0;
    if (inSize == 1) {
      const std::uint8_t b = std::uint8_t(in[i]);
      // All single-byte pages share the ASCII half, so the tables start at byte 0x80.
      v = b < 0x80 ? b : fromTable[b - 0x80];
    } else if (inSize == 2) {
      v = GetBE(in, i, 2);
    } else {
      const std::uint32_t u = GetBE(in, i, 4);
      h = u >> 16;
      v = u & 0xFFFF;
    }
    if (outSize == 1) {
      // Stays 0xFE when the code point lies above U+FFFF or the target page has no entry for it.
      char byte = char(0xFE);
      if (h == 0) {
        if (v < 0x80) {
          byte = char(v);
        } else {
          // Scans the table for each non-ASCII character; if a value occurs twice, the lowest byte
          // wins.
          for (int b = 0; b < 128; ++b)
            if (toTable[b] == v) {
              byte = char(0x80 + b);
              break;
            }
        }
      }
      out += byte;
    } else if (outSize == 2) {
      PutBE(out, v, 2);
    } else {
      PutBE(out, (h << 16) | v, 4);
    }
  }
  // The loop wrote four-byte code points, or two-byte units for UTF-7; these calls fold them into
  // the variable-length target.
  if (to == cpUTF16) return UCS4ToUTF16BE(out);
  if (to == cpUTF8) return UCS4ToUTF8(out);
  if (to == cpUTF7) return UCS2ToUTF7(out);
  return out;
}

std::string DecodeTextWithBOM(std::string_view b) {
  // substr clamps to the text, so input shorter than a mark just compares unequal.
  auto starts = [&](std::string_view mark) { return b.substr(0, mark.size()) == mark; };
  using namespace std::string_view_literals;
  if (starts("\xEF\xBB\xBF"sv)) return std::string(b.substr(3));
  if (starts("\x00\x00\xFE\xFF"sv)) return ConvertCodePage(b.substr(4), cpUTF32, cpUTF8);
  // Must be tested before FF FE, which is a prefix of this mark; otherwise such text would be
  // taken for UTF-16.
  if (starts("\xFF\xFE\x00\x00"sv)) {
    std::string rest(b.substr(4));
    // Padding to whole units keeps the swaps in range: 5 bytes grow to 8. The zeros land in the
    // high bytes, so a final lone 0x41 still reads as U+0041.
    rest.resize((rest.size() + 3) / 4 * 4, '\0');
    for (std::size_t i = 0; i < rest.size(); i += 4) {
      std::swap(rest[i], rest[i + 3]);
      std::swap(rest[i + 1], rest[i + 2]);
    }
    return ConvertCodePage(rest, cpUTF32, cpUTF8);
  }
  if (starts("\xFE\xFF"sv)) return ConvertCodePage(b.substr(2), cpUTF16, cpUTF8);
  if (starts("\xFF\xFE"sv)) {
    std::string rest(b.substr(2));
    if (rest.size() % 2) rest += '\0';
    for (std::size_t i = 0; i < rest.size(); i += 2) std::swap(rest[i], rest[i + 1]);
    return ConvertCodePage(rest, cpUTF16, cpUTF8);
  }
  if (IsValidUTF8(b)) return std::string(b);
  // A single-byte page accepts any byte sequence, so this last resort cannot fail. Empty input
  // ends up here as well and stays empty.
  return ConvertCodePage(b, cpISO8859_1, cpUTF8);
}

// ---- base64: a face on base/Base64 ----

std::string ZEVRABase64Encode(std::string_view bytes) {
  return gd::EncodeBase64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string ZEVRABase64Decode(std::string_view text) {
  const std::vector<std::uint8_t> bytes = gd::DecodeBase64(text);
  return std::string(bytes.begin(), bytes.end());
}

// ---- small helpers ----

std::size_t PosChar(char16_t unit, std::u16string_view s) {
  const std::size_t p = s.find(unit);
  // Adding 1 leaves 0 free to mean absent; subtract it again before using the result as an index.
  return p == std::u16string_view::npos ? 0 : p + 1;
}

std::size_t PosByte(char byte, std::string_view s) {
  const std::size_t p = s.find(byte);
  return p == std::string_view::npos ? 0 : p + 1;
}

bool IsHexDigit(char16_t u) { return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'); }

// A result of 0 is ambiguous, so test with IsHexDigit first where a wrong character matters.
int HexDigitValue(char16_t u) {
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return 0;
}

std::u16string QuoteJSONString(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size() + 2);
  out += u'"';
  char16_t escape[6];
  for (char16_t u : s) {
    // The escape is not null-terminated, so its length has to be passed on. Surrogates yield 0 and
    // are copied unit by unit, which keeps pairs intact.
    if (const std::size_t n = JSONStringEscape(u, escape)) out.append(escape, n);
    else out += u;
  }
  out += u'"';
  return out;
}

}  // namespace gd::script
