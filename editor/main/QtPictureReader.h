// Pictures for the FBOs and mono bitmap pages: decoded by QImageReader (the
// reader chosen by the file's content and extension) into 8-bit RGBA, top
// row first, for the editor's data cores.
#pragma once

#include <filesystem>
#include <string>

#include "platform/ImageCodec.h"

namespace gd {

// A TPictureReader. Sides above 16384 are refused from the header, before
// the picture is decoded; false with a reason on failure.
bool ReadPictureWithQt(const std::filesystem::path& file, platform::TDecodedImage& image, std::string& error);

}  // namespace gd
