// The first picture of a GIF (GIF89a specification), as Pillow reads it:
// the logical screen's size (grown to hold the picture), the picture at its
// place, the area around it palette index 0 or, with a transparent index,
// transparent; the transparent index alpha 0, everything else opaque.
#include <cstring>

#include "editor/core/PictureFileReader.h"

namespace gd {

namespace {

std::uint16_t GifU16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

bool GifFail(std::string* error, const char* reason) {
  if (error) *error = reason;
  return false;
}

// LZW codes (section 22 and appendix F) of the picture's data sub-blocks,
// gathered before; `count` indices are needed.
bool DecodeLZW(const std::vector<std::uint8_t>& codes, int minimum, std::uint64_t count,
               std::vector<std::uint8_t>& out, std::string* error) {
  constexpr int kMaxCodes = 4096;
  std::vector<std::uint16_t> prefix(kMaxCodes);
  std::vector<std::uint8_t> suffix(kMaxCodes), first(kMaxCodes), stack;
  stack.reserve(kMaxCodes);
  const int clear = 1 << minimum, end = clear + 1;
  for (int i = 0; i < clear; ++i) suffix[std::size_t(i)] = first[std::size_t(i)] = std::uint8_t(i);
  int size = minimum + 1, next = clear + 2, previous = -1;
  std::uint32_t bits = 0;
  int held = 0;
  std::size_t at = 0;
  out.clear();
  out.reserve(std::size_t(count));
  while (out.size() < count) {
    while (held < size) {
      if (at == codes.size()) return GifFail(error, "truncated GIF");
      bits |= std::uint32_t(codes[at++]) << held;
      held += 8;
    }
    const int code = int(bits & ((1u << size) - 1));
    bits >>= size;
    held -= size;
    if (code == clear) {
      size = minimum + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) return GifFail(error, "damaged GIF (its picture ends early)");
    if (code > next || (code == next && previous < 0)) return GifFail(error, "damaged GIF (a bad code)");
    // The string of `code`, or for the code being defined (KwKwK) the
    // previous string and its first byte.
    int walk = code == next ? previous : code;
    stack.clear();
    if (code == next) stack.push_back(first[std::size_t(previous)]);
    while (walk >= clear + 2) {
      stack.push_back(suffix[std::size_t(walk)]);
      walk = prefix[std::size_t(walk)];
    }
    stack.push_back(std::uint8_t(walk));
    for (auto i = stack.rbegin(); i != stack.rend() && out.size() < count; ++i) out.push_back(*i);
    if (previous >= 0 && next < kMaxCodes) {
      prefix[std::size_t(next)] = std::uint16_t(previous);
      suffix[std::size_t(next)] = stack.back();
      first[std::size_t(next)] = first[std::size_t(previous)];
      ++next;
      if (next == 1 << size && size < 12) ++size;
    }
    previous = code;
  }
  return true;
}

}  // namespace

bool DecodeGIF(std::span<const std::uint8_t> data, platform::TDecodedImage& image, std::string* error,
               const platform::TImageLimits& limits) {
  image = {};
  const std::uint8_t* d = data.data();
  const std::size_t size = data.size();
  if (size < 13 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0))
    return GifFail(error, "not a GIF file");
  std::uint32_t width = GifU16(d + 6), height = GifU16(d + 8);
  std::size_t pos = 13;
  const std::uint8_t* palette = nullptr;
  std::uint32_t colours = 0;
  if (d[10] & 0x80) {
    colours = 2u << (d[10] & 7);
    if (size - pos < 3ull * colours) return GifFail(error, "truncated GIF");
    palette = d + pos;
    pos += 3ull * colours;
  }
  // Data sub-blocks: a length byte and that many bytes, up to a length of 0.
  const auto subBlocks = [&](std::vector<std::uint8_t>* into) {
    while (pos < size) {
      const std::uint8_t n = d[pos++];
      if (n == 0) return true;
      if (size - pos < n) return false;
      if (into) into->insert(into->end(), d + pos, d + pos + n);
      pos += n;
    }
    return false;
  };
  int transparent = -1;
  while (true) {
    if (pos >= size) return GifFail(error, "truncated GIF");
    const std::uint8_t block = d[pos++];
    if (block == 0x3B) return GifFail(error, "GIF without a picture");
    if (block == 0x21) {
      if (pos >= size) return GifFail(error, "truncated GIF");
      const std::uint8_t label = d[pos++];
      // Graphic control: flags, delay, transparent index.
      if (label == 0xF9 && pos + 5 <= size && d[pos] >= 4) transparent = d[pos + 1] & 1 ? d[pos + 4] : -1;
      if (!subBlocks(nullptr)) return GifFail(error, "truncated GIF");
      continue;
    }
    if (block != 0x2C) return GifFail(error, "damaged GIF (an unknown block)");
    if (size - pos < 10) return GifFail(error, "truncated GIF");
    const std::uint32_t left = GifU16(d + pos), top = GifU16(d + pos + 2), w = GifU16(d + pos + 4), h = GifU16(d + pos + 6);
    const std::uint8_t flags = d[pos + 8];
    pos += 9;
    if (flags & 0x80) {
      colours = 2u << (flags & 7);
      if (size - pos < 3ull * colours) return GifFail(error, "truncated GIF");
      palette = d + pos;
      pos += 3ull * colours;
    }
    if (pos >= size) return GifFail(error, "truncated GIF");
    const int minimum = d[pos++];
    if (minimum < 1 || minimum > 11) return GifFail(error, "damaged GIF (a bad code size)");
    width = std::max(width, left + w);
    height = std::max(height, top + h);
    if (width == 0 || height == 0 || width > limits.MaxWidth || height > limits.MaxHeight ||
        std::uint64_t(width) * height > limits.MaxPixels)
      return GifFail(error, "GIF beyond the size limits");
    std::vector<std::uint8_t> codes;
    if (!subBlocks(&codes)) return GifFail(error, "truncated GIF");
    std::vector<std::uint8_t> indices;
    if (!DecodeLZW(codes, minimum, std::uint64_t(w) * h, indices, error)) return false;
    // The canvas in indices first: index 0 or the transparent one around the picture.
    std::vector<std::uint16_t> canvas(std::size_t(width) * height, std::uint16_t(transparent >= 0 ? transparent : 0));
    // Interlaced rows come in four passes (appendix E).
    std::vector<std::uint32_t> rows;
    rows.reserve(h);
    if (flags & 0x40) {
      for (const auto& [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}})
        for (std::uint32_t y = start; y < h; y += step) rows.push_back(y);
    } else {
      for (std::uint32_t y = 0; y < h; ++y) rows.push_back(y);
    }
    for (std::uint32_t r = 0; r < h; ++r)
      for (std::uint32_t x = 0; x < w; ++x)
        canvas[std::size_t(top + rows[r]) * width + left + x] = indices[std::size_t(r) * w + x];
    image.Width = std::int32_t(width);
    image.Height = std::int32_t(height);
    image.Pixels.resize(canvas.size() * 4);
    for (std::size_t i = 0; i < canvas.size(); ++i) {
      const std::uint32_t v = canvas[i];
      std::uint8_t* p = image.Pixels.data() + 4 * i;
      if (!palette) {  // no colour table: grey levels
        p[0] = p[1] = p[2] = std::uint8_t(v);
      } else if (v < colours) {
        std::memcpy(p, palette + 3 * v, 3);
      } else {
        p[0] = p[1] = p[2] = 0;
      }
      p[3] = int(v) == transparent ? 0 : 255;
    }
    return true;
  }
}

}  // namespace gd
