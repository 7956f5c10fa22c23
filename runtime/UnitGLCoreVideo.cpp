// Video FBOs: the frame that belongs to the music time replaces the
// texture's contents, so shaders sample the video through the FBO's names.
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/ImageDecoding.h"
#include "project/MusicTiming.h"
#include "runtime/UnitGLCore.h"

namespace gd {

std::int32_t ChooseVideoFrame(const TVideoFrames& frames, std::int32_t start, double t) {
  const std::int32_t count = static_cast<std::int32_t>(frames.size());
  if (count == 0) return 0;
  std::int32_t i = std::max(start, 0);
  if (i >= count || t < frames[static_cast<std::size_t>(i)].Time) i = 0;
  while (i + 1 < count && frames[static_cast<std::size_t>(i)].Time < t) ++i;
  return std::clamp(i, 0, count - 1);
}

double VideoTime(const TFBO& fbo, double ticks) {
  double t = std::max(0.0, ticks - static_cast<double>(fbo.VideoStartTick)) * (SamplesPerTick / 44100.0);
  if ((fbo.Flags & FBOFlagLoopVideo) != 0 && fbo.VideoDuration > 0.0) {
    const double x = t / fbo.VideoDuration;
    t = (x - std::trunc(x)) * fbo.VideoDuration;
  }
  return t;
}

void TGLCore::UpdateVideoTextures(double ticks) {
  for (TFBO& fbo : Project.FBOs) {
    if (!fbo.GPUCreated || (fbo.Flags & (FBOFlagCubeMap | FBOFlagArrayTexture)) != 0 || fbo.VideoData.empty() ||
        fbo.VideoFrames.empty() || fbo.Applied.Depth != 0 || fbo.Applied.Attachments != 1 ||
        FBOResolvedFormat(fbo, 0) != 0 || FBOTexture(fbo, 0) == 0) {
      continue;
    }
    const std::int32_t i = ChooseVideoFrame(fbo.VideoFrames, fbo.VideoFrameCursor, VideoTime(fbo, ticks));
    fbo.VideoFrameCursor = i;
    if (i == fbo.VideoFrameUploaded) continue;
    // A frame that does not decode or fit still counts as shown: it is not
    // retried until another frame was shown.
    fbo.VideoFrameUploaded = i;
    const TVideoFrame& frame = fbo.VideoFrames[static_cast<std::size_t>(i)];
    if (frame.FrameWidth != fbo.Width || frame.FrameHeight != fbo.Height || frame.ImageData.empty()) continue;
    // The texture was made at the applied size; a video FBO that a divisor
    // resized cannot take the frame.
    if (fbo.Applied.Width != fbo.Width || fbo.Applied.Height != fbo.Height) continue;
    platform::TDecodedImage image;
    if (!LoadImage(frame.ImageData, image) || image.Width != fbo.Width || image.Height != fbo.Height) {
      continue;
    }
    const std::size_t row = static_cast<std::size_t>(image.Width) * 4;
    TFBOData& upload = fbo.VideoFrames[0].Pixels;
    upload.resize(row * static_cast<std::size_t>(image.Height));
    for (std::int32_t y = 0; y < image.Height; ++y) {
      std::memcpy(upload.data() + static_cast<std::size_t>(image.Height - 1 - y) * row,
                  image.Pixels.data() + static_cast<std::size_t>(y) * row, row);
    }
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, FBOTexture(fbo, 0));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.Width, image.Height, GL_RGBA, GL_UNSIGNED_BYTE, upload.data());
    if ((fbo.Flags & FBOFlagMipMap) != 0) glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
  }
}

}  // namespace gd
