/*
 * Converts bytes to Base64 text and back. Encoding and decoding share one alphabet string, from
 * which the reverse lookup table is built at compile time, so the two directions cannot drift
 * apart. Both public decoders run the same template, which reports no error: a caller sees bad
 * input only as shorter output.
 */
#include "base/Base64.h"

#include <array>

namespace gd {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::int8_t kInvalid = -1;

constexpr std::array<std::int8_t, 128> MakeDecodeTable() {
  std::array<std::int8_t, 128> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr std::array<std::int8_t, 128> kDecodeTable = MakeDecodeTable();

template <class Char>
std::vector<std::uint8_t> Decode(std::basic_string_view<Char> text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::uint32_t bits = 0;
    int padding = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
      // Shifting before the padding checks makes an absent character count as six zero bits, so
      // the earlier ones keep their places.
      bits <<= 6;
      if (pos >= text.size()) {
        ++padding;
        continue;
      }
      const auto c = static_cast<std::uint32_t>(text[pos]);
      if (c == '=') {
        ++padding;
        ++pos;
        continue;
      }
      // A negative char becomes a huge unsigned value here, so the range test also keeps bytes
      // above 127 and wide UTF-16 units out of the table.
      const std::int8_t value = c < 128 ? kDecodeTable[c] : kInvalid;
      if (value == kInvalid) {
        valid = false;
        break;
      }
      bits |= static_cast<std::uint32_t>(value);
      ++pos;
    }
    // Three paddings leave only six bits, less than one byte. A shorter padded group does not end
    // the loop: "QQ==QQ==" gives 0x41 twice.
    if (!valid || padding >= 3) break;
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left, filled up with zero bits: 0x41 alone gives indices 16 and 16, hence
  // "QQ==".
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::vector<std::uint8_t> DecodeBase64(std::string_view text) { return Decode(text); }
std::vector<std::uint8_t> DecodeBase64(std::u16string_view text) { return Decode(text); }

}  // namespace gd
