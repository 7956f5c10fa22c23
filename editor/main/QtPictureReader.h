// Pictures for the FBOs and mono bitmap pages: the editor core's reader
// (the one `glimmerdock-tool` uses), with QImageReader for the kinds the
// core leaves to it (XPM, PBM/PGM/PPM, ICNS and whatever else a Qt image
// plugin reads), into 8-bit RGBA, top row first.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "platform/ImageCodec.h"

namespace gd {

// A TPictureReader. Sides above 16384 are refused from the header, before
// the picture is decoded; false with a reason on failure.
bool ReadPictureWithQt(const std::filesystem::path& file, platform::TDecodedImage& image, std::string& error);

// A TOtherPictureDecoder over QImageReader: the plugin by the file's
// extension, else by content.
bool DecodePictureWithQt(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                         platform::TDecodedImage& image, std::string& error);

}  // namespace gd
