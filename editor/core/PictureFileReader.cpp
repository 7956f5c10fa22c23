#include "editor/core/PictureFileReader.h"

#include <bit>
#include <cstring>

#include "platform/Files.h"

namespace gd {

namespace {

std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t U16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

bool Fail(std::string* error, const char* reason) {
  if (error) *error = reason;
  return false;
}

// One channel of a bit-field pixel: a run of set bits in the mask, scaled to
// 8 bits as v * 255 / max (Pillow's scaling of 5- and 6-bit channels).
struct TChannel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t max = 0;

  static bool Make(std::uint32_t mask, TChannel& c) {
    c = {};
    if (mask == 0) return true;
    c.mask = mask;
    c.shift = std::countr_zero(mask);
    c.max = std::uint64_t(mask) >> c.shift;
    return (c.max & (c.max + 1)) == 0;  // one run of bits
  }
  std::uint8_t Of(std::uint32_t pixel, std::uint8_t absent) const {
    if (!mask) return absent;
    return std::uint8_t(std::uint64_t((pixel & mask) >> shift) * 255 / max);
  }
};

// Run-length coded 8- or 4-bit indices (BI_RLE8, BI_RLE4) into `out`, rows
// bottom-up as the file stores them. Pixels a run puts past the end of its
// row are dropped; pixels no run sets (skipped by a delta or an early end of
// line or of the bitmap) keep index 0. The data must reach the
// end-of-bitmap code or fill the last row.
bool DecodeRLE(std::span<const std::uint8_t> data, std::uint64_t at, bool four, std::uint64_t width,
               std::uint64_t height, std::vector<std::uint8_t>& out) {
  out.assign(std::size_t(width * height), 0);
  const std::uint64_t start = at;
  std::uint64_t x = 0, y = 0;  // y counts rows from the bottom
  const auto put = [&](std::uint8_t v) {
    if (x < width && y < height) out[std::size_t(y * width + x)] = v;
    ++x;
  };
  while (y < height) {
    if (at > data.size() || data.size() - at < 2) return y == height - 1 && x >= width;
    const std::uint8_t n = data[at], c = data[at + 1];
    at += 2;
    if (n > 0) {  // a run of n pixels; with 4 bits, the two nibbles alternate
      for (unsigned i = 0; i < n; ++i) put(four ? (i % 2 ? c & 15 : c >> 4) : c);
    } else if (c == 0) {  // end of line
      x = 0;
      ++y;
    } else if (c == 1) {  // end of bitmap
      return true;
    } else if (c == 2) {  // delta: right, up
      if (data.size() - at < 2) return false;
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {  // c pixels as they are, padded to a 16-bit boundary of the data
      const std::uint64_t bytes = four ? (c + 1u) / 2 : c;
      if (data.size() - at < bytes) return false;
      for (unsigned i = 0; i < c; ++i) put(four ? (i % 2 ? data[at + i / 2] & 15 : data[at + i / 2] >> 4) : data[at + i]);
      at += bytes;
      if ((at - start) % 2) ++at;
    }
  }
  return true;
}

// A device-independent bitmap: its info header at `header` in `data`, its
// pixels at `pixelOffset` (a file's header says where; in an icon they
// follow the header, masks and palette). An icon's bitmap holds twice its
// height: the colours, then a 1-bit AND mask marking transparent pixels.
bool DecodeDIB(std::span<const std::uint8_t> data, std::uint64_t header, std::uint64_t pixelOffset, bool icon,
               platform::TDecodedImage& image, std::string* error, const platform::TImageLimits& limits) {
  image = {};
  const std::uint8_t* d = data.data();
  if (header + 12 > data.size()) return Fail(error, "truncated BMP header");
  const std::uint32_t headerSize = U32(d + header);
  if ((headerSize != 12 && headerSize < 40) || header + headerSize > data.size())
    return Fail(error, "unsupported BMP header");
  const bool core = headerSize == 12;  // the oldest header: 16-bit sides, 3-byte palette entries
  const std::int32_t width = core ? U16(d + header + 4) : static_cast<std::int32_t>(U32(d + header + 4));
  const std::int32_t rawHeight = core ? U16(d + header + 6) : static_cast<std::int32_t>(U32(d + header + 8));
  const std::uint16_t bits = U16(d + header + (core ? 10 : 14));
  const std::uint32_t compression = core ? 0 : U32(d + header + 16);
  std::uint32_t colours = core ? 0 : U32(d + header + 32);
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN || (icon && rawHeight < 2)) return Fail(error, "bad BMP size");
  const bool topDown = rawHeight < 0;
  std::int64_t height = topDown ? -std::int64_t(rawHeight) : rawHeight;
  if (icon) height /= 2;
  if (std::uint64_t(width) > limits.MaxWidth || std::uint64_t(height) > limits.MaxHeight ||
      std::uint64_t(width) * std::uint64_t(height) > limits.MaxPixels)
    return Fail(error, "BMP beyond the size limits");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return Fail(error, "unsupported BMP depth");
  // 16- and 32-bit pixels through masks. Without bit fields 16 bits are
  // 5-5-5 and 32 bits B, G, R and a fourth byte that is alpha in an icon
  // and reserved (opaque) in a bitmap file; bit fields give alpha only
  // with an alpha mask.
  std::uint32_t masks[4] = {0x7C00, 0x3E0, 0x1F, 0};
  if (bits == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0xFF00;
    masks[2] = 0xFF;
    masks[3] = icon ? 0xFF000000u : 0;
  }
  std::uint64_t maskBytes = 0;  // masks after a 40-byte header
  const bool rle = compression == 1 || compression == 2;
  if (compression == 3 || compression == 6) {  // BI_BITFIELDS, BI_ALPHABITFIELDS
    if (bits != 16 && bits != 32) return Fail(error, "unsupported BMP bit fields");
    const int count = compression == 6 ? 4 : 3;
    if (headerSize == 40) maskBytes = 4ull * count;
    if (header + 40 + 4ull * count > data.size()) return Fail(error, "truncated BMP header");
    for (int i = 0; i < count; ++i) masks[i] = U32(d + header + 40 + 4 * i);
    masks[3] = count == 4 ? masks[3] : headerSize >= 56 ? U32(d + header + 52) : 0;
  } else if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4) || (rle && (topDown || icon)) ||
             (!rle && compression != 0)) {
    return Fail(error, "unsupported BMP compression");
  }
  TChannel channels[4];
  for (int i = 0; i < 4; ++i)
    if (!TChannel::Make(masks[i], channels[i]) || (i < 3 && !masks[i])) return Fail(error, "unsupported BMP bit fields");
  // Palette (B, G, R and, after a header of 40 bytes and more, a reserved byte).
  std::uint8_t palette[256][3] = {};
  const unsigned entry = core ? 3 : 4;
  const std::uint64_t paletteAt = header + headerSize + maskBytes;
  if (bits <= 8) {
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    if (paletteAt + std::uint64_t(entry) * colours > data.size()) return Fail(error, "truncated BMP palette");
    for (std::uint32_t i = 0; i < colours; ++i) std::memcpy(palette[i], d + paletteAt + entry * i, 3);
  }
  if (icon) pixelOffset = paletteAt + (bits <= 8 ? std::uint64_t(entry) * colours : 0);
  if (pixelOffset > data.size()) return Fail(error, "truncated BMP pixels");
  const std::uint64_t stride = ((std::uint64_t(width) * bits + 31) / 32) * 4;
  std::vector<std::uint8_t> indices;  // run-length coded pixels, decoded
  if (rle) {
    if (!DecodeRLE(data, pixelOffset, bits == 4, std::uint64_t(width), std::uint64_t(height), indices))
      return Fail(error, "truncated BMP pixels");
  } else if (stride * std::uint64_t(height) > data.size() - pixelOffset) {
    return Fail(error, "truncated BMP pixels");
  }
  // The AND mask counts where there is no alpha.
  const bool masked = icon && bits < 32;
  const std::uint64_t maskAt = pixelOffset + stride * std::uint64_t(height);
  const std::uint64_t maskStride = ((std::uint64_t(width) + 31) / 32) * 4;
  if (masked && maskStride * std::uint64_t(height) > data.size() - maskAt) return Fail(error, "truncated icon mask");
  image.Width = width;
  image.Height = std::int32_t(height);
  image.Pixels.resize(std::size_t(width) * std::size_t(height) * 4);
  for (std::int64_t row = 0; row < height; ++row) {
    const std::uint64_t fileRow = std::uint64_t(topDown ? row : height - 1 - row);
    const std::uint8_t* src = rle ? nullptr : d + pixelOffset + fileRow * stride;
    const std::uint8_t* mask = masked ? d + maskAt + fileRow * maskStride : nullptr;
    std::uint8_t* dst = image.Pixels.data() + std::size_t(row) * std::size_t(width) * 4;
    for (std::int32_t x = 0; x < width; ++x, dst += 4) {
      if (bits == 24) {
        const std::uint8_t* p = src + std::size_t(x) * 3;
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
        dst[3] = 255;
      } else if (bits >= 16) {
        const std::uint32_t v = bits == 16 ? U16(src + std::size_t(x) * 2) : U32(src + std::size_t(x) * 4);
        for (int c = 0; c < 4; ++c) dst[c] = channels[c].Of(v, 255);
      } else {
        unsigned v;
        if (rle) {
          v = indices[std::size_t(fileRow) * std::size_t(width) + std::size_t(x)];
        } else {
          const std::size_t bit = std::size_t(x) * bits;
          v = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        }
        if (v >= colours) {
          image = {};
          return Fail(error, "BMP pixel outside the palette");
        }
        dst[0] = palette[v][2];
        dst[1] = palette[v][1];
        dst[2] = palette[v][0];
        dst[3] = 255;
      }
      if (masked && (mask[std::size_t(x) / 8] >> (7 - x % 8) & 1)) dst[3] = 0;
    }
  }
  return true;
}

enum class TPictureKind { Unknown, PNG, JPEG, BMP, ICO, TIFF, GIF };

TPictureKind PictureKindOf(std::span<const std::uint8_t> b) {
  switch (platform::DetectImageFormat(b)) {
    case platform::TImageFormat::PNG:
      return TPictureKind::PNG;
    case platform::TImageFormat::JPEG:
      return TPictureKind::JPEG;
    case platform::TImageFormat::Unknown:
      break;
  }
  const auto starts = [&](std::initializer_list<std::uint8_t> head) {
    return b.size() >= head.size() && std::equal(head.begin(), head.end(), b.begin());
  };
  if (starts({'B', 'M'})) return TPictureKind::BMP;
  // A TGA file can begin like a cursor; a directory with no pictures is
  // none.
  if ((starts({0, 0, 1, 0}) || starts({0, 0, 2, 0})) && b.size() >= 6 && U16(b.data() + 4) > 0)
    return TPictureKind::ICO;
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return TPictureKind::TIFF;
  if (starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'})) return TPictureKind::GIF;
  return TPictureKind::Unknown;
}

}  // namespace

bool DecodeBMP(std::span<const std::uint8_t> data, platform::TDecodedImage& image, std::string* error,
               const platform::TImageLimits& limits) {
  image = {};
  if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') return Fail(error, "not a BMP file");
  return DecodeDIB(data, 14, U32(data.data() + 10), false, image, error, limits);
}

bool DecodeICO(std::span<const std::uint8_t> data, platform::TDecodedImage& image, std::string* error,
               const platform::TImageLimits& limits) {
  image = {};
  const std::uint8_t* d = data.data();
  if (data.size() < 6 || U16(d) != 0 || (U16(d + 2) != 1 && U16(d + 2) != 2)) return Fail(error, "not an icon file");
  const std::uint16_t count = U16(d + 4);
  if (count == 0) return Fail(error, "icon without pictures");
  if (6 + 16ull * count > data.size()) return Fail(error, "truncated icon directory");
  // A side of 0 in the directory stands for 256.
  const auto side = [](std::uint8_t v) { return v ? std::uint32_t(v) : 256u; };
  std::size_t best = 0;
  for (std::size_t i = 1; i < count; ++i) {
    const std::uint8_t* e = d + 6 + 16 * i;
    const std::uint8_t* b = d + 6 + 16 * best;
    const std::uint32_t area = side(e[0]) * side(e[1]), bestArea = side(b[0]) * side(b[1]);
    if (area > bestArea || (area == bestArea && U16(e + 6) > U16(b + 6))) best = i;
  }
  const std::uint8_t* e = d + 6 + 16 * best;
  const std::uint64_t size = U32(e + 8), offset = U32(e + 12);
  if (offset > data.size() || size > data.size() - offset) return Fail(error, "truncated icon picture");
  const std::span<const std::uint8_t> entry = data.subspan(std::size_t(offset), std::size_t(size));
  if (platform::DetectImageFormat(entry) == platform::TImageFormat::PNG)
    return platform::DecodePNG(entry, image, error, limits);
  return DecodeDIB(entry, 0, 0, true, image, error, limits);
}

bool DecodePicture(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                   platform::TDecodedImage& image, std::string& error, const TOtherPictureDecoder& others) {
  image = {};
  switch (PictureKindOf(bytes)) {
    case TPictureKind::PNG:
      return platform::DecodePNG(bytes, image, &error);
    case TPictureKind::JPEG:
      return platform::DecodeJPEG(bytes, image, &error);
    case TPictureKind::BMP:
      return DecodeBMP(bytes, image, &error);
    case TPictureKind::ICO:
      return DecodeICO(bytes, image, &error);
    case TPictureKind::TIFF:
      return DecodeTIFF(bytes, image, &error);
    case TPictureKind::GIF:
      return DecodeGIF(bytes, image, &error);
    case TPictureKind::Unknown:
      break;
  }
  if (!others) {
    error = "no reader for this kind of file";
    return false;
  }
  if (others(file, bytes, image, error)) return true;
  image = {};
  return false;
}

bool ReadPictureFileWith(const std::filesystem::path& file, platform::TDecodedImage& image, std::string& error,
                         const TOtherPictureDecoder& others) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = platform::ReadWholeFile(file);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return DecodePicture(file, bytes, image, error, others);
}

bool ReadPictureFile(const std::filesystem::path& file, platform::TDecodedImage& image, std::string& error) {
  return ReadPictureFileWith(file, image, error, {});
}

}  // namespace gd
