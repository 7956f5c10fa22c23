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

}  // namespace

bool DecodeBMP(std::span<const std::uint8_t> data, platform::TDecodedImage& image, std::string* error,
               const platform::TImageLimits& limits) {
  image = {};
  if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') return Fail(error, "not a BMP file");
  const std::uint8_t* d = data.data();
  const std::uint32_t pixelOffset = U32(d + 10);
  const std::uint32_t headerSize = U32(d + 14);
  if (headerSize < 40 || 14 + std::uint64_t(headerSize) > data.size()) return Fail(error, "unsupported BMP header");
  const auto width = static_cast<std::int32_t>(U32(d + 18));
  const auto rawHeight = static_cast<std::int32_t>(U32(d + 22));
  const std::uint16_t bits = U16(d + 28);
  const std::uint32_t compression = U32(d + 30);
  std::uint32_t colours = U32(d + 46);
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return Fail(error, "bad BMP size");
  const bool topDown = rawHeight < 0;
  const std::int64_t height = topDown ? -std::int64_t(rawHeight) : rawHeight;
  if (std::uint64_t(width) > limits.MaxWidth || std::uint64_t(height) > limits.MaxHeight ||
      std::uint64_t(width) * std::uint64_t(height) > limits.MaxPixels)
    return Fail(error, "BMP beyond the size limits");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return Fail(error, "unsupported BMP depth");
  if (compression == 3) {  // BI_BITFIELDS: only the usual byte-aligned BGRA layout
    if (bits != 32 || 14 + 40 + 12 > data.size() || U32(d + 54) != 0x00FF0000u || U32(d + 58) != 0x0000FF00u ||
        U32(d + 62) != 0x000000FFu)
      return Fail(error, "unsupported BMP bit fields");
  } else if (compression != 0) {
    return Fail(error, "compressed BMP not supported");
  }
  // Palette (B, G, R, reserved) after the header.
  std::uint8_t palette[256][4] = {};
  if (bits <= 8) {
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    const std::uint64_t at = 14 + std::uint64_t(headerSize);
    if (at + 4ull * colours > data.size()) return Fail(error, "truncated BMP palette");
    std::memcpy(palette, d + at, 4ull * colours);
  }
  const std::uint64_t stride = ((std::uint64_t(width) * bits + 31) / 32) * 4;
  if (pixelOffset > data.size() || stride * std::uint64_t(height) > data.size() - pixelOffset)
    return Fail(error, "truncated BMP pixels");
  // Alpha counts only when some pixel has a non-zero one (many writers leave it 0).
  bool alpha = false;
  if (bits == 32)
    for (std::int64_t y = 0; y < height && !alpha; ++y)
      for (std::int32_t x = 0; x < width; ++x)
        if (d[pixelOffset + std::uint64_t(y) * stride + 4ull * std::uint64_t(x) + 3] != 0) {
          alpha = true;
          break;
        }
  image.Width = width;
  image.Height = std::int32_t(height);
  image.Pixels.resize(std::size_t(width) * std::size_t(height) * 4);
  for (std::int64_t row = 0; row < height; ++row) {
    const std::uint8_t* src = d + pixelOffset + std::uint64_t(topDown ? row : height - 1 - row) * stride;
    std::uint8_t* dst = image.Pixels.data() + std::size_t(row) * std::size_t(width) * 4;
    for (std::int32_t x = 0; x < width; ++x, dst += 4) {
      if (bits >= 24) {
        const std::uint8_t* p = src + std::size_t(x) * (bits / 8);
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
        dst[3] = bits == 32 && alpha ? p[3] : 255;
      } else {
        const std::size_t bit = std::size_t(x) * bits;
        const unsigned v = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (v >= colours) return Fail(error, "BMP pixel outside the palette");
        dst[0] = palette[v][2];
        dst[1] = palette[v][1];
        dst[2] = palette[v][0];
        dst[3] = 255;
      }
    }
  }
  return true;
}

bool ReadPictureFile(const std::filesystem::path& file, platform::TDecodedImage& image, std::string& error) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = platform::ReadWholeFile(file);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return DecodeBMP(bytes, image, &error);
  if (platform::DetectImageFormat(bytes) == platform::TImageFormat::Unknown) {
    error = "no reader for this kind of file";
    return false;
  }
  return platform::DecodeImage(bytes, image, &error);
}

}  // namespace gd
