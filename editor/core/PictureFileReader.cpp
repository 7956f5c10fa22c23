#include "editor/core/PictureFileReader.h"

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

// A device-independent bitmap: its info header at `header` in `data`, its
// pixels at `pixelOffset` (a file's header says where; in an icon they
// follow the header, masks and palette). An icon's bitmap holds twice its
// height: the colours, then a 1-bit AND mask marking transparent pixels.
bool DecodeDIB(std::span<const std::uint8_t> data, std::uint64_t header, std::uint64_t pixelOffset, bool icon,
               platform::TDecodedImage& image, std::string* error, const platform::TImageLimits& limits) {
  image = {};
  const std::uint8_t* d = data.data();
  if (header + 40 > data.size()) return Fail(error, "truncated BMP header");
  const std::uint32_t headerSize = U32(d + header);
  if (headerSize < 40 || header + headerSize > data.size()) return Fail(error, "unsupported BMP header");
  const auto width = static_cast<std::int32_t>(U32(d + header + 4));
  const auto rawHeight = static_cast<std::int32_t>(U32(d + header + 8));
  const std::uint16_t bits = U16(d + header + 14);
  const std::uint32_t compression = U32(d + header + 16);
  std::uint32_t colours = U32(d + header + 32);
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN || (icon && rawHeight < 2)) return Fail(error, "bad BMP size");
  const bool topDown = rawHeight < 0;
  std::int64_t height = topDown ? -std::int64_t(rawHeight) : rawHeight;
  if (icon) height /= 2;
  if (std::uint64_t(width) > limits.MaxWidth || std::uint64_t(height) > limits.MaxHeight ||
      std::uint64_t(width) * std::uint64_t(height) > limits.MaxPixels)
    return Fail(error, "BMP beyond the size limits");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return Fail(error, "unsupported BMP depth");
  // 32-bit pixels are B, G, R and a fourth byte: alpha in an icon, alpha
  // under bit fields that give it a mask, reserved (opaque) otherwise.
  bool alpha = bits == 32 && icon;
  std::uint64_t masks = 0;  // bytes of masks after a 40-byte header
  if (compression == 3) {   // BI_BITFIELDS: only the usual byte-aligned BGR(A) layout
    if (headerSize == 40) masks = 12;
    if (bits != 32 || header + 40 + 12 > data.size() || U32(d + header + 40) != 0x00FF0000u ||
        U32(d + header + 44) != 0x0000FF00u || U32(d + header + 48) != 0x000000FFu)
      return Fail(error, "unsupported BMP bit fields");
    if (headerSize >= 56) {
      const std::uint32_t alphaMask = U32(d + header + 52);
      if (alphaMask != 0 && alphaMask != 0xFF000000u) return Fail(error, "unsupported BMP bit fields");
      alpha = alpha || alphaMask != 0;
    }
  } else if (compression != 0) {
    return Fail(error, "compressed BMP not supported");
  }
  // Palette (B, G, R, reserved) after the header.
  std::uint8_t palette[256][4] = {};
  const std::uint64_t paletteAt = header + headerSize + masks;
  if (bits <= 8) {
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    if (paletteAt + 4ull * colours > data.size()) return Fail(error, "truncated BMP palette");
    std::memcpy(palette, d + paletteAt, 4ull * colours);
  }
  if (icon) pixelOffset = paletteAt + (bits <= 8 ? 4ull * colours : 0);
  const std::uint64_t stride = ((std::uint64_t(width) * bits + 31) / 32) * 4;
  if (pixelOffset > data.size() || stride * std::uint64_t(height) > data.size() - pixelOffset)
    return Fail(error, "truncated BMP pixels");
  // The AND mask counts where there is no alpha byte.
  const bool masked = icon && bits < 32;
  const std::uint64_t maskAt = pixelOffset + stride * std::uint64_t(height);
  const std::uint64_t maskStride = ((std::uint64_t(width) + 31) / 32) * 4;
  if (masked && maskStride * std::uint64_t(height) > data.size() - maskAt) return Fail(error, "truncated icon mask");
  image.Width = width;
  image.Height = std::int32_t(height);
  image.Pixels.resize(std::size_t(width) * std::size_t(height) * 4);
  for (std::int64_t row = 0; row < height; ++row) {
    const std::uint64_t fileRow = std::uint64_t(topDown ? row : height - 1 - row);
    const std::uint8_t* src = d + pixelOffset + fileRow * stride;
    const std::uint8_t* mask = d + maskAt + fileRow * maskStride;
    std::uint8_t* dst = image.Pixels.data() + std::size_t(row) * std::size_t(width) * 4;
    for (std::int32_t x = 0; x < width; ++x, dst += 4) {
      if (bits >= 24) {
        const std::uint8_t* p = src + std::size_t(x) * (bits / 8);
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
        dst[3] = alpha ? p[3] : 255;
      } else {
        const std::size_t bit = std::size_t(x) * bits;
        const unsigned v = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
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
  if (starts({0, 0, 1, 0}) || starts({0, 0, 2, 0})) return TPictureKind::ICO;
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

bool CheckGIFComplete(std::span<const std::uint8_t> data, std::string* error) {
  const std::uint8_t* d = data.data();
  const std::size_t size = data.size();
  if (size < 13 || std::memcmp(d, "GIF8", 4) != 0) return Fail(error, "not a GIF file");
  std::size_t pos = 13;
  if (d[10] & 0x80) pos += std::size_t(3) << ((d[10] & 7) + 1);  // global colour table
  // Data sub-blocks: a length byte and that many bytes, up to a length of 0.
  const auto skipSubBlocks = [&] {
    while (pos < size) {
      const std::uint8_t n = d[pos++];
      if (n == 0) return true;
      pos += n;
    }
    return false;
  };
  while (pos < size) {
    const std::uint8_t block = d[pos++];
    if (block == 0x21) {  // extension: its label, then sub-blocks
      if (++pos > size || !skipSubBlocks()) break;
    } else if (block == 0x2C) {  // image descriptor, local colour table, LZW code size, sub-blocks
      if (size - pos < 9) break;
      const std::uint8_t flags = d[pos + 8];
      pos += 9;
      if (flags & 0x80) pos += std::size_t(3) << ((flags & 7) + 1);
      if (++pos > size || !skipSubBlocks()) break;
      return true;
    } else if (block == 0x3B) {
      return Fail(error, "GIF without a picture");
    } else {
      return Fail(error, "damaged GIF (unknown block)");
    }
  }
  return Fail(error, "truncated GIF");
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
      // Readers of GIF hand back what they decoded of a file cut short as
      // if it were whole, so its blocks are counted first.
      if (!CheckGIFComplete(bytes, &error)) return false;
      break;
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
