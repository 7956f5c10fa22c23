// Loading graphics into an FBO: pictures (one texture layer per file, RGBA8
// rows bottom-up), raw bytes (".raw") and video containers (".vid"), and
// clearing them again. Qt-free: the FBOs page and `glimmerdock-tool
// fbo-load-graphics` pass decoded pictures or a picture reader in.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "editor/core/PictureFileReader.h"
#include "project/Globals.h"

namespace gd {

class EFBOGraphicsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::int32_t kMaxFBOPictureSide = 16384;

struct TFBOPicture {
  std::string FileName;  // for messages
  platform::TDecodedImage Image;  // top row first
};

// The layers packed as the FBO stores them: per layer, rows from the bottom
// of the picture up, 4 bytes R, G, B, A per pixel. Raises EFBOGraphicsError
// for no layers, a side outside 1..16384, or a picture whose size differs
// from the first one's (naming that file).
TFBOData PackFBOPictureLayers(const std::vector<TFBOPicture>& layers);

// Replaces the FBO's content with the layers (Width, Height of the first,
// Depth 0 for one layer else the count, format "RGBA8UB"). On an error the
// FBO is unchanged.
void LoadFBOPictures(TFBO& fbo, const std::vector<TFBOPicture>& layers);
// The bytes become Data as they are; size and format stay.
void LoadFBORawData(TFBO& fbo, TFBOData bytes);
// Whether the bytes start with the video container's signature.
bool IsFBOVideoContainer(std::span<const std::uint8_t> bytes);
// The FBO holds the video (external storage). Bytes without the container's
// signature raise EFBOGraphicsError; damaged containers, and those that
// count no frames or end before the frames they count, the project
// reader's error; either way the FBO is unchanged.
void LoadFBOVideo(TFBO& fbo, const TFBOData& bytes);
// Drops data and video; size, format and flags stay.
void ClearFBOGraphics(TFBO& fbo);

// What a list of chosen files means, by the first one's lower-case
// extension: ".vid" and ".raw" load that file alone, anything else loads
// every file as a picture layer (an ".svg" drawing is rasterised; one that
// does not parse or import adds no layer).
enum class TFBOGraphicsKind { Pictures, Raw, Video };
TFBOGraphicsKind FBOGraphicsKindOf(const std::vector<std::string>& files);

// Reads and loads the files into `fbo`; every file is read before the FBO
// changes, so a failure (EFBOGraphicsError, naming the file) leaves it as
// it was.
TFBOGraphicsKind LoadFBOGraphicsFiles(TFBO& fbo, const std::vector<std::string>& files, const TPictureReader& read);

// The command on Project.FBOs[index] under ProjectLock, setting Modified and
// Changed and resetting the run-time state. False for an index outside the
// array.
bool LoadGraphicsIntoProjectFBO(std::int32_t index, const std::vector<std::string>& files,
                                const TPictureReader& read);
bool ClearProjectFBOGraphics(std::int32_t index);

}  // namespace gd
