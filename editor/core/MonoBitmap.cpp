/*
 * Packs decoded pictures into 1-bit buffers and stores them in the global Project. A single
 * picture and a stack of slice files go through the same packing loop, which ORs bits into a
 * zeroed buffer. A bitmap is built whole in a local value and reaches Project only through the
 * setters, so a load that throws leaves the stored one unchanged.
 */
#include "editor/core/MonoBitmap.h"

#include "project/Globals.h"

namespace gd {

namespace {

// Appends the picture's threshold bits at bit position `bit`.
void PutBits(const platform::TDecodedImage& picture, std::vector<std::uint8_t>& bits, std::uint64_t& bit) {
  // Bits must already be zeroed and long enough, since set pixels are only ORed in and clear ones
  // skipped.
  const std::uint8_t* p = picture.Pixels.data();
  const std::size_t n = std::size_t(picture.Width) * std::size_t(picture.Height);
  // The position carries over between calls, so slices are not padded to bytes: after a 3 x 3
  // slice the next starts at bit 9, which is bit 1 of byte 1.
  for (std::size_t i = 0; i < n; ++i, p += 4, ++bit)
    if (MonoPixelSet(p[0], p[1], p[2])) bits[std::size_t(bit >> 3)] |= std::uint8_t(1u << (bit & 7));
}

}  // namespace

TMonoBitmap MonoBitmapFromPicture(const platform::TDecodedImage& picture) {
  TMonoBitmap out;
  // The exact length check keeps PutBits from reading past the pixels.
  if (picture.Width <= 0 || picture.Height <= 0 ||
      picture.Pixels.size() != std::size_t(picture.Width) * std::size_t(picture.Height) * 4)
    return out;
  out.Width = picture.Width;
  out.Height = picture.Height;
  out.Bits.assign((std::size_t(out.Width) * std::size_t(out.Height) + 7) / 8, 0);
  std::uint64_t bit = 0;
  PutBits(picture, out.Bits, bit);
  return out;
}

std::filesystem::path Mono3DFolder(const std::string& projectFileName) {
  if (projectFileName.empty()) return {};
  std::filesystem::path folder = std::filesystem::path(projectFileName).parent_path();
  // A bare file name has no parent path; "." keeps it apart from the empty path, which
  // LoadMono3DBitmap refuses.
  return folder.empty() ? std::filesystem::path(".") : folder;
}

TMonoBitmap LoadMono3DBitmap(const std::filesystem::path& folder, const TPictureReader& read) {
  if (folder.empty()) throw EMonoBitmapError("The project has no folder yet: save it before loading 3D slices");
  // The files are listed before any is read because the buffer size and depth need their number.
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 256; ++i) {
    std::filesystem::path file = folder / ("mb" + std::to_string(i) + ".bmp");
    std::error_code ec;
    // The first gap ends the stack: with mb0, mb1 and mb3 present, two slices load. A failed file
    // query ends it too.
    if (!std::filesystem::is_regular_file(file, ec)) break;
    files.push_back(std::move(file));
  }
  TMonoBitmap out;
  std::uint64_t bit = 0;
  for (const std::filesystem::path& file : files) {
    platform::TDecodedImage slice;
    std::string error;
    if (!read(file, slice, error)) throw EMonoBitmapError(file.filename().string() + ": " + error);
    if (slice.Width <= 0 || slice.Height <= 0) continue;
    // Empty bits mean that no slice with pixels has come yet, so this one sets the size the others
    // must match.
    if (out.Bits.empty()) {
      out.Width = slice.Width;
      out.Height = slice.Height;
      out.Depth = std::int32_t(files.size());
      const std::uint64_t bytes = (std::uint64_t(out.Width) * std::uint64_t(out.Height) * files.size() + 7) / 8;
      // SetProjectMono3DBitmap stores the byte count as an int32.
      if (bytes > 0x7FFFFFFFu) throw EMonoBitmapError("The 3D slices would need more than 2147483647 bytes");
      out.Bits.assign(std::size_t((std::uint64_t(out.Width) * std::uint64_t(out.Height) * files.size() + 7) / 8), 0);
    } else if (slice.Width != out.Width || slice.Height != out.Height) {
      throw EMonoBitmapError(file.filename().string() + " is " + std::to_string(slice.Width) + " x " +
                             std::to_string(slice.Height) + ", the first slice " + std::to_string(out.Width) +
                             " x " + std::to_string(out.Height));
    }
    PutBits(slice, out.Bits, bit);
  }
  // Without slice files this is an empty bitmap, not an error.
  return out;
}

void SetProjectMonoBitmap(TMonoBitmap bitmap) {
  // The size is taken before the move below empties the vector.
  Project.MonoBitmapSize = std::int32_t(bitmap.Bits.size());
  Project.MonoBitmapWidth = bitmap.Width;
  Project.MonoBitmapHeight = bitmap.Height;
  Project.MonoBitmapData = std::move(bitmap.Bits);
}

void SetProjectMono3DBitmap(TMonoBitmap bitmap) {
  Project.Mono3DBitmapSize = std::int32_t(bitmap.Bits.size());
  Project.Mono3DBitmapWidth = bitmap.Width;
  Project.Mono3DBitmapHeight = bitmap.Height;
  Project.Mono3DBitmapDepth = bitmap.Depth;
  Project.Mono3DBitmapData = std::move(bitmap.Bits);
}

void ClearProjectMonoBitmaps() {
  // An empty bitmap sets size and sides to 0 and replaces the old data.
  SetProjectMonoBitmap({});
  SetProjectMono3DBitmap({});
}

}  // namespace gd
