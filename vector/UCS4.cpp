/*
 * Encodes and decodes code points with a wider range than standard UTF-8, and converts between
 * UTF-8, UTF-16 and arrays of code points. The encoding functions share Encode, which picks the
 * length and writes the bytes. Decoding goes through UTF8DecodeCharAt, which walks a state table
 * built once at start-up and advances the caller's position, so callers simply loop until the
 * position passes the end of the text.
 */
#include "vector/UCS4.h"

#include <array>

#include "base/UTF8.h"

namespace gd::vector {
namespace {

// Zero marks a negative value, which Encode then leaves out. UCS4ToUTF8 relies on the same lengths
// to reserve its exact size.
int EncodedLength(std::int32_t v) {
  if (v < 0) return 0;
  if (v < 0x80) return 1;
  if (v < 0x800) return 2;
  if (v < 0x10000) return 3;
  if (v < 0x200000) return 4;
  if (v < 0x4000000) return 5;
  return 6;
}

void Encode(std::string& out, std::int32_t value) {
  const int n = EncodedLength(value);
  if (n == 0) return;
  const auto v = static_cast<std::uint32_t>(value);
  if (n == 1) {
    out.push_back(static_cast<char>(v));
    return;
  }
  static constexpr std::uint8_t kLead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  // The lead byte takes the top bits and each later byte takes six more: 0x20AC has length 3 and
  // becomes E2 82 AC.
  out.push_back(static_cast<char>(kLead[n] | (v >> (6 * (n - 1)))));
  for (int i = n - 2; i >= 0; --i) out.push_back(static_cast<char>(0x80 | ((v >> (6 * i)) & 0x3F)));
}

// Byte classes and the transition table of the decoder (state x 16 + class
// gives the next state x 16). States: 0 accept, 1 error, 2..6 one to five
// continuation bytes still needed.
struct DecoderTables {
  std::array<std::uint8_t, 256> byteClass{};
  std::array<std::uint8_t, 256> transition{};
  DecoderTables() {
    for (int b = 0; b < 256; ++b) {
      std::uint8_t c = 0;
      if (b >= 0x80 && b <= 0xBF) c = 1;
      else if (b >= 0xC0 && b <= 0xDF) c = 3;
      else if (b >= 0xE0 && b <= 0xEF) c = 4;
      else if (b >= 0xF0 && b <= 0xF7) c = 5;
      else if (b >= 0xF8 && b <= 0xFB) c = 6;
      else if (b >= 0xFC && b <= 0xFD) c = 7;
      else if (b >= 0xFE) c = 8;
      byteClass[b] = c;
    }
    // Whatever is not set below leads to the error state, such as a stray continuation byte or a
    // lead byte inside a sequence.
    transition.fill(1 * 16);
    auto set = [this](int state, int cls, int next) { transition[state * 16 + cls] = static_cast<std::uint8_t>(next * 16); };
    set(0, 0, 0);
    set(0, 3, 2);
    set(0, 4, 3);
    set(0, 5, 4);
    set(0, 6, 5);
    set(0, 7, 6);
    for (int s = 2; s <= 6; ++s) set(s, 1, s == 2 ? 0 : s - 1);
  }
};

const DecoderTables kTables;

}  // namespace

void AppendUCS4CharToUTF8(std::string& out, std::int32_t codePoint) {
  if (codePoint < 0) codePoint = 0xFFFD;
  Encode(out, codePoint);
}

std::string UCS4CharToUTF8(std::int32_t codePoint) {
  std::string out;
  AppendUCS4CharToUTF8(out, codePoint);
  return out;
}

std::string UCS4ToUTF8(const TUCS4STRING& text) {
  std::size_t size = 0;
  for (std::int32_t v : text) size += static_cast<std::size_t>(EncodedLength(v));
  std::string out;
  out.reserve(size);
  for (std::int32_t v : text) Encode(out, v);
  return out;
}

TUCS4STRING UTF16ToUCS4(std::u16string_view text) {
  TUCS4STRING out(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<std::int32_t>(text[i]);
  return out;
}

std::string UTF16TextToUTF8(std::u16string_view text) {
  // Pairs joined, lone halves as U+FFFD: the shared strict codec does exactly this.
  return utf::UTF16ToUTF8(text);
}

std::u16string UTF8TextToUTF16(std::string_view text) {
  std::u16string out;
  std::int32_t pos = 1;
  while (static_cast<std::size_t>(pos) <= text.size()) {
    const std::int32_t cp = UTF8DecodeCharAt(text, pos);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      // For 0x1F600 the remainder is 0xF600, which splits into 0x3D and 0x200 and gives D83D DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp > 0xFFFF || cp < 0 ? 0xFFFD : cp));
    }
  }
  return out;
}

std::int32_t UTF8DecodeCharAt(std::string_view text, std::int32_t& position) {
  if (position < 1 || static_cast<std::size_t>(position) > text.size()) return 0;
  const std::int32_t start = position;
  std::uint32_t state = 0;
  std::uint32_t value = 0;
  while (static_cast<std::size_t>(position) <= text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[static_cast<std::size_t>(position) - 1]);
    ++position;
    const std::uint8_t cls = kTables.byteClass[byte];
    const std::uint32_t next = kTables.transition[state * 16 + cls] >> 4;
    // The class number doubles as the shift that strips the length bits from a first byte: class 3
    // keeps five bits (0x1F), class 4 keeps four (0x0F) and class 0 keeps them all.
    value = state == 0 ? ((0xFFu >> cls) & byte) : ((value << 6) | (byte & 0x3Fu));
    state = next;
    if (state == 0 || state == 1) break;
  }
  // A text that ends within a sequence leaves a state above 1 and takes the same fallback as an
  // error. Stepping just one byte past the start means that no later byte is skipped.
  if (state == 0) return static_cast<std::int32_t>(value);
  position = start + 1;
  return static_cast<std::uint8_t>(text[static_cast<std::size_t>(start) - 1]);
}

}  // namespace gd::vector
