/*
 * Converts between UTF-8, UTF-16 and code points. Decoding a whole text runs through one loop that
 * takes a character at a time from DecodeNext, which tries the strict DecodeOne first and applies
 * the caller's policy only when that fails. Encoding goes through AppendUTF8, which replaces
 * whatever UTF-8 cannot carry, so its output is well-formed.
 */
#include "base/UTF8.h"

namespace gd::utf {

namespace {

// Valid second-byte range for each lead byte (Unicode Table 3-7).
bool SecondByteOk(unsigned char lead, unsigned char b) {
  // The narrowed ranges shut out overlong forms (E0, F0), surrogates (ED) and values above
  // U+10FFFF (F4). ED A0 80, for one, would otherwise decode to U+D800.
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
  }
}

int SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  // 0 marks a byte that cannot start a sequence: the continuation bytes 80 to BF, C0 and C1, which
  // could only begin overlong forms, and F5 upwards.
  return 0;
}

}  // namespace

bool DecodeOne(std::string_view s, std::size_t& pos, char32_t& cp) {
  if (pos >= s.size()) return false;
  const auto lead = static_cast<unsigned char>(s[pos]);
  const int len = SequenceLength(lead);
  // Rejecting a sequence cut off by the end of s here keeps the reads below in bounds.
  if (len == 0 || pos + len > s.size()) return false;
  if (len == 1) {
    cp = lead;
    ++pos;
    return true;
  }
  if (!SecondByteOk(lead, static_cast<unsigned char>(s[pos + 1]))) return false;
  // The mask keeps the payload bits of the lead byte: 1F, 0F or 07 for lengths 2, 3 and 4. E2 82
  // AC gives 2, then 82, then 20AC.
  char32_t value = lead & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
  }
  cp = value;
  pos += len;
  return true;
}

bool DecodeNext(std::string_view s, std::size_t& pos, char32_t& cp, InvalidPolicy policy) {
  if (pos >= s.size()) return false;
  if (DecodeOne(s, pos, cp)) return true;
  switch (policy) {
    case InvalidPolicy::Fail:
      return false;
    case InvalidPolicy::Replace:
      cp = kReplacement;
      pos += IllFormedLength(s, pos);
      return true;
    case InvalidPolicy::Latin1:
      cp = static_cast<unsigned char>(s[pos]);
      ++pos;
      return true;
    case InvalidPolicy::ReplaceEachByte:
      cp = kReplacement;
      ++pos;
      return true;
  }
  return false;
}

// Needs pos inside s and no well-formed sequence there. E2 82 41 gives 2, so one replacement
// stands for the cut-off sequence and the 41 is still read as a character.
std::size_t IllFormedLength(std::string_view s, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  const int len = SequenceLength(lead);
  if (len <= 1) return 1;
  std::size_t n = 1;
  if (pos + 1 < s.size() && SecondByteOk(lead, static_cast<unsigned char>(s[pos + 1]))) {
    n = 2;
    while (static_cast<int>(n) < len && pos + n < s.size() &&
           (static_cast<unsigned char>(s[pos + n]) & 0xC0) == 0x80) {
      ++n;
    }
  }
  return n;
}

bool IsValidUTF8(std::string_view s) {
  std::size_t pos = 0;
  char32_t cp;
  while (pos < s.size()) {
    if (!DecodeOne(s, pos, cp)) return false;
  }
  return true;
}

void AppendUTF8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string EncodeUTF8(char32_t cp) {
  std::string s;
  AppendUTF8(s, cp);
  return s;
}

namespace {

// Walks s, calling emit(cp) for each character under the given policy.
template <typename Emit>
bool Walk(std::string_view s, InvalidPolicy policy, Emit emit) {
  std::size_t pos = 0;
  char32_t cp;
  while (pos < s.size()) {
    if (!DecodeNext(s, pos, cp, policy)) return false;
    emit(cp);
  }
  return true;
}

}  // namespace

// A failure under the Fail policy leaves the characters before the bad byte in out.
bool DecodeUTF8(std::string_view s, std::u32string& out, InvalidPolicy policy) {
  out.clear();
  out.reserve(s.size());
  return Walk(s, policy, [&](char32_t cp) { out += cp; });
}

void AppendUTF16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    cp -= 0x10000;
    // U+1F600 leaves F600 after the subtraction: the upper ten bits, 3D, give D83D and the lower
    // ten, 200, give DE00.
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else if (cp > 0x10FFFF) {
    out += static_cast<char16_t>(kReplacement);
  } else {
    // Surrogate values pass through unchanged, unlike in AppendUTF8.
    out += static_cast<char16_t>(cp);
  }
}

bool UTF8ToUTF16(std::string_view s, std::u16string& out, InvalidPolicy policy) {
  out.clear();
  out.reserve(s.size());
  return Walk(s, policy, [&](char32_t cp) { AppendUTF16(out, cp); });
}

std::string UTF16ToUTF8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    // A surrogate that found no partner arrives here as it is, and AppendUTF8 turns it into
    // U+FFFD.
    AppendUTF8(out, cp);
  }
  return out;
}

}  // namespace gd::utf
