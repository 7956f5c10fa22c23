// The export's readback on a headless context: a host that clears the
// output rectangle to a colour naming the frame, with an output that changes
// size during the export.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "export/VideoExport.h"
#include "platform/HeadlessGL.h"
#include "project/Globals.h"
#include "project/ProjectHousekeeping.h"

namespace {

class ClearingHost final : public gd::IVideoExportHost {
 public:
  int renders = 0;
  void Render(double) override {
    // Four warm-up renders, then frame n = renders - 4 in red, n / 256 in
    // green; blue marks the output rectangle, black its surroundings.
    const int n = renders++ - 4;
    const gd::TVideoOutputRect r = Rect(n);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.X, r.Y, r.Width, r.Height);
    glClearColor(static_cast<float>(n & 255) / 255.0f, static_cast<float>((n >> 8) & 255) / 255.0f, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    rect_ = r;
  }
  void ClearFrameTimeKnown() override {}
  gd::TVideoOutputRect OutputRect() override { return rect_.Width > 0 ? rect_ : Rect(-1); }
  bool MakeCurrent() override { return true; }
  bool AbortRequested() override { return abortAfter >= 0 && renders - 4 > abortAfter; }
  int abortAfter = -1;  // frames rendered before the user aborts; -1 never

  // 64 x 36 at the start; frames 10 to 19 at 128 x 72 (the pack buffers must
  // grow), then 32 x 18.
  static gd::TVideoOutputRect Rect(int n) {
    if (n >= 10 && n < 20) return {0, 0, 128, 72};
    if (n >= 20) return {8, 4, 32, 18};
    return {16, 8, 64, 36};
  }

 private:
  gd::TVideoOutputRect rect_{};
};

TEST(VideoExportReadback, FramesFollowTheOutputThroughSizeChanges) {
  gd::platform::HeadlessGLContext context(gd::platform::HeadlessGLOptions{.pbufferWidth = 128, .pbufferHeight = 72});
  {
    std::lock_guard lock(gd::ProjectLock);
    gd::ClearProject();
    gd::Project.WaveSampleValues.assign(44100 / 2, {100, -100});  // 0.5 s: 31 frames
  }
  ClearingHost host;
  gd::MemoryStream stream;
  const auto result = gd::ExportVideoAVI(host, stream, gd::acRGB2);
  {
    std::lock_guard lock(gd::ProjectLock);
    gd::Project.WaveSampleValues.clear();
  }
  ASSERT_EQ(result.Outcome, gd::TVideoExportResult::eoCompleted);
  EXPECT_EQ(result.FramesRead, 31u);
  EXPECT_EQ(result.FramesWritten, 31u);
  ASSERT_EQ(result.Width, 64);
  ASSERT_EQ(result.Height, 36);
  // The video chunks in order: every frame at the stream's size, its colour
  // kept through the resizing (uniform frames resize to themselves).
  const auto& b = stream.Bytes();
  int frame = 0;
  for (std::size_t i = 0; i + 8 <= b.size(); ++i) {
    if (std::memcmp(b.data() + i, "00dc", 4) != 0) continue;
    std::uint32_t size;
    std::memcpy(&size, b.data() + i + 4, 4);
    if (size != 64u * 36 * 4) continue;  // an index entry's id, not a chunk
    const std::uint8_t* px = b.data() + i + 8;
    for (std::size_t p : {std::size_t{0}, std::size_t{64 * 36 / 2 + 7}, std::size_t{64 * 36 - 1}}) {
      EXPECT_EQ(px[p * 4 + 2], frame & 255) << "frame " << frame;  // BGRA
      EXPECT_EQ(px[p * 4 + 0], 255) << "frame " << frame;
    }
    ++frame;
    i += 8 + size - 1;
  }
  EXPECT_EQ(frame, 31);
}

// An abort stops the reading; frames already in pack buffers are still
// written and the file is completed, shorter.
TEST(VideoExportReadback, AbortCompletesAShorterFile) {
  gd::platform::HeadlessGLContext context(gd::platform::HeadlessGLOptions{.pbufferWidth = 128, .pbufferHeight = 72});
  {
    std::lock_guard lock(gd::ProjectLock);
    gd::ClearProject();
    gd::Project.WaveSampleValues.assign(44100 * 10, {1, 2});
  }
  ClearingHost host;
  host.abortAfter = 6;
  gd::MemoryStream stream;
  const auto result = gd::ExportVideoAVI(host, stream, gd::acMJPG);
  {
    std::lock_guard lock(gd::ProjectLock);
    gd::Project.WaveSampleValues.clear();
  }
  EXPECT_EQ(result.Outcome, gd::TVideoExportResult::eoAborted);
  EXPECT_EQ(result.FramesRead, 6u);
  EXPECT_EQ(result.FramesWritten, result.FramesRead);
  // The OpenDML header counts exactly those frames.
  const auto& b = stream.Bytes();
  const auto at = std::search(b.begin(), b.end(), std::begin("dmlh"), std::end("dmlh") - 1);
  ASSERT_NE(at, b.end());
  std::uint32_t frames;
  std::memcpy(&frames, &*(at + 8), 4);
  EXPECT_EQ(frames, 6u);
}

}  // namespace
