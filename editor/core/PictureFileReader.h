// Reading picture files into 8-bit RGBA without Qt, for the command-line
// faces of the editor's data cores: PNG and JPEG through the platform codec,
// and uncompressed Windows bitmaps (1, 4, 8, 24 and 32 bits per pixel; 32-bit
// with the usual BGRA masks), which the mono bitmap slices use.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "platform/ImageCodec.h"

namespace gd {

// Reads a picture file; false with a reason (naming no file) on failure.
using TPictureReader =
    std::function<bool(const std::filesystem::path& file, platform::TDecodedImage& image, std::string& error)>;

// BITMAPINFOHEADER-style bitmaps (headers of 40 bytes and more).
bool DecodeBMP(std::span<const std::uint8_t> data, platform::TDecodedImage& image, std::string* error = nullptr,
               const platform::TImageLimits& limits = {});

// PNG, JPEG or BMP by signature.
bool ReadPictureFile(const std::filesystem::path& file, platform::TDecodedImage& image, std::string& error);

}  // namespace gd
