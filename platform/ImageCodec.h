// Decoding PNG (libpng) and JPEG (libjpeg-turbo) pictures from memory into
// 8-bit RGBA, and encoding 8-bit RGBA as PNG.
//
// The decoders are strict: damaged data (a bad checksum, a truncated
// stream, a corrupt entropy-coded segment) and pictures beyond the limits
// give false with a short reason, never a partial picture.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gd::platform {

// Straight (not premultiplied) alpha; 255 where the picture has none.
struct TDecodedImage {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::vector<std::uint8_t> Pixels;  // Width x Height x 4 bytes R, G, B, A, top row first
};

// A header can claim any size; pictures beyond these are refused before
// anything is allocated for them.
struct TImageLimits {
  std::uint32_t MaxWidth = 16384;
  std::uint32_t MaxHeight = 16384;
  std::uint64_t MaxPixels = std::uint64_t{1} << 26;  // 256 MiB of RGBA
};

enum class TImageFormat { Unknown, PNG, JPEG };

// By signature.
TImageFormat DetectImageFormat(std::span<const std::uint8_t> data);

// 16-bit channels keep their high byte; palettes, grey and transparency
// keys are expanded to RGBA.
bool DecodePNG(std::span<const std::uint8_t> data, TDecodedImage& image, std::string* error = nullptr,
               const TImageLimits& limits = {});
// Greyscale and YCbCr JPEGs (baseline or progressive); CMYK is refused.
bool DecodeJPEG(std::span<const std::uint8_t> data, TDecodedImage& image, std::string* error = nullptr,
                const TImageLimits& limits = {});
// PNG or JPEG by signature; other data gives false.
bool DecodeImage(std::span<const std::uint8_t> data, TDecodedImage& image, std::string* error = nullptr,
                 const TImageLimits& limits = {});

// Encodes Width x Height pixels of 8-bit RGBA (straight alpha, top row
// first, rows packed) as a PNG of colour type 6 into out. Sizes outside the
// limits and pixel data of another length than Width x Height x 4 bytes give
// false with a reason and leave out empty, so whatever is written here reads
// back with DecodePNG under the same limits.
bool EncodePNG(std::span<const std::uint8_t> rgba, std::int32_t width, std::int32_t height,
               std::vector<std::uint8_t>& out, std::string* error = nullptr, const TImageLimits& limits = {});

}  // namespace gd::platform
