/*
 * Turns chosen files into the contents of an FBO, either a bare one or one in the project's list.
 * The first file's extension picks one of three routes: a video container, raw bytes, or pictures
 * stacked as layers. Each route reads its files before it touches the FBO, so an unreadable file
 * costs nothing. Loading and clearing also raise the GPU and data change marks and forget side
 * files that were missing. The two project functions wrap this in the project lock, then mark the
 * project changed and reset its run-time state.
 */
#include "editor/core/FBOGraphics.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/Files.h"
#include "project/ProjectHousekeeping.h"
#include "vector/SVGImport.h"

namespace gd {

namespace {

// The result keeps its dot, so "clip.VID" gives ".vid", and a name without an extension gives an
// empty string. Only ASCII letters are folded, which keeps the result independent of the locale.
std::string LowerExtension(const std::string& file) {
  std::string ext = std::filesystem::path(file).extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

void DropVideo(TFBO& fbo) {
  fbo.VideoData.clear();
  fbo.VideoFrames.clear();
  fbo.VideoFrameCursor = 0;
  fbo.VideoDuration = 0.0;
}

// The user replaced or cleared the FBO's graphics: side files it named and
// that were missing when the project was read are no longer its.
void ForgetMissingSideFiles(TFBO& fbo) {
  fbo.MissingData = {};
  fbo.MissingVideoData = {};
}

TFBOData ReadFile(const std::string& file) {
  try {
    return platform::ReadWholeFile(file);
  } catch (const std::exception& e) {
    throw EFBOGraphicsError(file + ": " + e.what());
  }
}

}  // namespace

// Refuses a layer that cannot join `first`'s FBO, naming its file.
static void CheckLayer(const TFBOPicture& layer, const TFBOPicture& first) {
  const auto& im = layer.Image;
  // This range test comes first because the size test below casts both sides to unsigned; a
  // negative side would turn into a huge number there.
  if (im.Width < 1 || im.Height < 1 || im.Width > kMaxFBOPictureSide || im.Height > kMaxFBOPictureSide)
    throw EFBOGraphicsError(layer.FileName + ": " + std::to_string(im.Width) + " x " + std::to_string(im.Height) +
                            " is outside 1..16384 per side");
  // The packing code copies rows by computed offset without further checks, so the buffer must
  // hold exactly four bytes per pixel: 2 x 3 pixels need 24 bytes.
  if (im.Pixels.size() != std::uint64_t(im.Width) * std::uint64_t(im.Height) * 4)
    throw EFBOGraphicsError(layer.FileName + ": the picture's pixels do not match its size");
  if (im.Width != first.Image.Width || im.Height != first.Image.Height)
    throw EFBOGraphicsError(layer.FileName + " is " + std::to_string(im.Width) + " x " + std::to_string(im.Height) +
                            ", the first picture " + std::to_string(first.Image.Width) + " x " +
                            std::to_string(first.Image.Height) + ": all pictures must have the same size");
}

// Checks every layer before it allocates, then writes them one after another into a single buffer.
// The first layer sets the row length and height used for all of them.
TFBOData PackFBOPictureLayers(const std::vector<TFBOPicture>& layers) {
  if (layers.empty()) throw EFBOGraphicsError("No readable picture was chosen");
  for (const TFBOPicture& layer : layers) CheckLayer(layer, layers[0]);
  const std::uint64_t rowBytes = std::uint64_t(layers[0].Image.Width) * 4;
  const std::uint64_t height = std::uint64_t(layers[0].Image.Height);
  TFBOData data(std::size_t(rowBytes * height * layers.size()));
  std::uint8_t* out = data.data();
  // The output pointer only moves forward, across layer borders too, while the source row counts
  // down. With height 3 the rows are read as 2, 1, 0; testing before the decrement lets the
  // unsigned counter stop at zero.
  for (const TFBOPicture& layer : layers)
    for (std::uint64_t row = height; row-- > 0; out += rowBytes)
      std::memcpy(out, layer.Image.Pixels.data() + row * rowBytes, std::size_t(rowBytes));
  return data;
}

void LoadFBOPictures(TFBO& fbo, const std::vector<TFBOPicture>& layers) {
  // Packing raises any error before the FBO changes, and it also rejects an empty list, which
  // makes layers[0] valid below.
  TFBOData data = PackFBOPictureLayers(layers);
  DropVideo(fbo);
  fbo.Width = layers[0].Image.Width;
  fbo.Height = layers[0].Image.Height;
  // A single picture is stored with depth 0, not 1; three pictures give depth 3.
  fbo.Depth = layers.size() == 1 ? 0 : std::int32_t(layers.size());
  fbo.Format = 0;  // "RGBA8UB"
  fbo.DivFactor = 0;
  fbo.GPUChanged = kLongTrue;
  fbo.Data = std::move(data);
  fbo.DataModified = kLongTrue;
  ForgetMissingSideFiles(fbo);
}

void LoadFBORawData(TFBO& fbo, TFBOData bytes) {
  fbo.DivFactor = 0;
  fbo.GPUChanged = kLongTrue;
  fbo.Data = std::move(bytes);
  fbo.DataModified = kLongTrue;
  ForgetMissingSideFiles(fbo);
  DropVideo(fbo);
}

bool IsFBOVideoContainer(std::span<const std::uint8_t> bytes) {
  // The size is tested before the compare, so an empty or shorter file is simply not a container.
  static constexpr std::uint8_t kSignature[4] = {'V', 'I', 'D', 0};
  return bytes.size() >= 4 && std::memcmp(bytes.data(), kSignature, 4) == 0;
}

void LoadFBOVideo(TFBO& fbo, const TFBOData& bytes) {
  // Checked before anything changes: a renamed or damaged file must not
  // cost the user the picture the FBO holds.
  if (!IsFBOVideoContainer(bytes) || !LoadFBOVideoData(fbo, bytes, TVideoFrameCheck::EveryCounted))
    throw EFBOGraphicsError("not a video file (its signature does not match)");
  fbo.ExternalStorage = kLongTrue;
  fbo.GPUChanged = kLongTrue;
  fbo.DataModified = kLongTrue;
  ForgetMissingSideFiles(fbo);
  fbo.VideoFrameCursor = 0;
}

void ClearFBOGraphics(TFBO& fbo) {
  fbo.Data.clear();
  DropVideo(fbo);
  fbo.DivFactor = 0;
  fbo.GPUChanged = kLongTrue;
  fbo.DataModified = kLongTrue;
  ForgetMissingSideFiles(fbo);
}

// Only the first name decides. "a.vid" followed by "b.png" is a video and the picture is ignored,
// while "a.png" followed by "b.raw" sends both to the picture route.
TFBOGraphicsKind FBOGraphicsKindOf(const std::vector<std::string>& files) {
  if (files.empty()) throw EFBOGraphicsError("No file was chosen");
  const std::string ext = LowerExtension(files[0]);
  if (ext == ".vid") return TFBOGraphicsKind::Video;
  if (ext == ".raw") return TFBOGraphicsKind::Raw;
  return TFBOGraphicsKind::Pictures;
}

TFBOGraphicsKind LoadFBOGraphicsFiles(TFBO& fbo, const std::vector<std::string>& files, const TPictureReader& read) {
  const TFBOGraphicsKind kind = FBOGraphicsKindOf(files);
  switch (kind) {
    case TFBOGraphicsKind::Video: {
      const TFBOData bytes = ReadFile(files[0]);
      try {
        LoadFBOVideo(fbo, bytes);
      } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the file, so it passes through as it is and is
        // not reworded as a graphics error.
        throw;
      } catch (const std::exception& e) {
        throw EFBOGraphicsError(files[0] + ": " + e.what());
      }
      break;
    }
    case TFBOGraphicsKind::Raw:
      LoadFBORawData(fbo, ReadFile(files[0]));
      break;
    case TFBOGraphicsKind::Pictures: {
      std::vector<TFBOPicture> layers;
      for (const std::string& file : files) {
        TFBOPicture layer{file, {}};
        std::string error;
        if (LowerExtension(file) == ".svg") {
          // A drawing that does not parse or import adds no layer and no
          // message.
          const TFBOData bytes = ReadFile(file);
          // If every chosen drawing is skipped here, the layer list stays empty and the load below
          // fails with "No readable picture was chosen".
          if (!vector::RenderSVGToImage(
                  std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), layer.Image, error))
            continue;
        } else if (!read(file, layer.Image, error)) {
          throw EFBOGraphicsError(file + ": " + error);
        }
        // Refuse a mismatch as soon as it is read, before decoding the rest.
        CheckLayer(layer, layers.empty() ? layer : layers[0]);
        // The first layer was compared with itself above, so only its range and pixel count
        // mattered; from here on it sets the size the later files must match.
        layers.push_back(std::move(layer));
      }
      LoadFBOPictures(fbo, layers);
      break;
    }
  }
  return kind;
}

// The lock is held while the files are read and decoded. If loading throws, the lock is released
// and the project's flags and run-time state stay as they were.
bool LoadGraphicsIntoProjectFBO(std::int32_t index, const std::vector<std::string>& files, const TPictureReader& read) {
  std::scoped_lock lock(ProjectLock);
  if (index < 0 || std::size_t(index) >= Project.FBOs.size()) return false;
  LoadFBOGraphicsFiles(Project.FBOs[std::size_t(index)], files, read);
  Project.Modified = true;
  Project.Changed = true;
  ResetProjectRuntimeState();
  return true;
}

bool ClearProjectFBOGraphics(std::int32_t index) {
  std::scoped_lock lock(ProjectLock);
  if (index < 0 || std::size_t(index) >= Project.FBOs.size()) return false;
  ClearFBOGraphics(Project.FBOs[std::size_t(index)]);
  Project.Modified = true;
  Project.Changed = true;
  ResetProjectRuntimeState();
  return true;
}

}  // namespace gd
