// The editor's mono bitmaps: pictures turned into 1 bit per pixel (bit k of
// the buffer is bit k mod 8 of byte k div 8; pixels left to right, rows top
// down, slices in order), held in the project record while the editor runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "editor/core/PictureFileReader.h"

namespace gd {

class EMonoBitmapError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TMonoBitmap {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t Depth = 0;  // slices; 0 for the 2D bitmap
  std::vector<std::uint8_t> Bits;  // empty: none
};

// A pixel is set when the OR of its red, green and blue bytes exceeds 128.
inline bool MonoPixelSet(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return (r | g | b) > 128; }

// (width x height + 7) / 8 bytes; empty for a picture without pixels.
TMonoBitmap MonoBitmapFromPicture(const platform::TDecodedImage& picture);

// The folder of the 3D slices: the project file's folder; empty (no slices
// anywhere) for a project without a file name.
std::filesystem::path Mono3DFolder(const std::string& projectFileName);

// Reads "mb0.bmp", "mb1.bmp", ... from `folder` while they exist (at most
// 256). The first slice with pixels gives width and height; slices without
// pixels add no bits; depth is the number of slice files. A slice that
// cannot be read, or whose size differs from the first usable one, raises
// EMonoBitmapError naming the file (nothing is returned), as does an empty
// folder path (a project that has no file yet) and a stack above 2^31 - 1
// bytes.
TMonoBitmap LoadMono3DBitmap(const std::filesystem::path& folder, const TPictureReader& read);

// The project record (no lock: only the main thread touches it).
void SetProjectMonoBitmap(TMonoBitmap bitmap);
void SetProjectMono3DBitmap(TMonoBitmap bitmap);
void ClearProjectMonoBitmaps();

}  // namespace gd
