#include "export/AVIFramePipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "export/VideoExport.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"
#include "project/ProjectHousekeeping.h"

namespace {

// A stream that fails once it holds `limit` bytes, as a full disk does.
class FailingStream final : public gd::Stream {
 public:
  explicit FailingStream(std::size_t limit) : limit_(limit) {}
  std::size_t Read(void*, std::size_t) override { return 0; }
  std::size_t Write(const void* buffer, std::size_t count) override {
    if (memory_.Size() + static_cast<std::int64_t>(count) > static_cast<std::int64_t>(limit_)) {
      throw std::runtime_error("write: disk full");
    }
    return memory_.Write(buffer, count);
  }
  std::int64_t Seek(std::int64_t offset, gd::SeekOrigin origin) override { return memory_.Seek(offset, origin); }
  void SetSize(std::int64_t size) override { memory_.SetSize(size); }

 private:
  std::size_t limit_;
  gd::MemoryStream memory_;
};

// A failed write on the writer thread stops the writing, buffers keep
// coming back (the renderer never waits for ever) and Finish raises it.
TEST(VideoExportPipeline, WriterErrorsReachTheCaller) {
  FailingStream stream(100000);
  gd::TVexaAVIWriterSettings s;
  s.Codec = gd::acRGB2;
  s.Width = 64;
  s.Height = 64;
  gd::TVexaAVIWriter writer(stream, s);
  gd::TAVIFramePipeline pipeline(writer, {}, 64, 64);
  for (int n = 0; n < 40; ++n) {
    gd::PAVIQueuedFrame frame = pipeline.AcquireFrame(64, 64);
    pipeline.Submit(n, frame, 0, gd::kAudioFramesPerVideoFrame);
  }
  EXPECT_THROW(pipeline.Finish(), std::runtime_error);
  EXPECT_TRUE(pipeline.Failed());
  EXPECT_LT(pipeline.FramesWritten(), 40u);
}

// A host without a GL context: renders are counted, nothing is read back.
class CountingHost : public gd::IVideoExportHost {
 public:
  std::int32_t codec = -1;
  gd::TVideoOutputRect rect{0, 0, 64, 36};
  int renders = 0, progressShown = 0, progressHidden = 0;
  std::int32_t ChooseCodec() override { return codec; }
  void Render(double) override { ++renders; }
  void ClearFrameTimeKnown() override {}
  gd::TVideoOutputRect OutputRect() override { return rect; }
  bool MakeCurrent() override { return false; }
  void BeginProgress() override { ++progressShown; }
  void EndProgress() override { ++progressHidden; }
  bool AbortRequested() override { return false; }
};

class VideoExportFlags : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(gd::ProjectLock);
    gd::ClearProject();
    gd::Project.WaveSampleValues.resize(44100 / 10);  // 0.1 s: 7 frames
  }
  void TearDown() override {
    std::lock_guard lock(gd::ProjectLock);
    gd::Project.WaveSampleValues.clear();
    gd::FileOperationBusy = false;
  }
};

TEST_F(VideoExportFlags, BusyCancelledRefusedAndFinished) {
  CountingHost host;
  gd::MemoryStream stream;
  gd::FileOperationBusy = true;
  EXPECT_EQ(gd::ExportVideoAVI(host, stream, 2).Outcome, gd::TVideoExportResult::eoBusy);
  EXPECT_TRUE(gd::FileOperationBusy);  // another operation's flag stays
  EXPECT_EQ(host.progressShown, 0);
  gd::FileOperationBusy = false;

  EXPECT_EQ(gd::ExportVideoAVI(host, stream, -1).Outcome, gd::TVideoExportResult::eoCancelled);
  EXPECT_FALSE(gd::FileOperationBusy || gd::VideoExportActive);

  EXPECT_THROW(gd::ExportVideoAVI(host, stream, gd::acX264_444), gd::EVexaAVIWriter);
  host.rect = {0, 0, 1, 1};  // the writer refuses the size
  EXPECT_THROW(gd::ExportVideoAVI(host, stream, gd::acRGB2), gd::EVexaAVIWriter);
  EXPECT_FALSE(gd::FileOperationBusy || gd::VideoExportActive);
  EXPECT_EQ(host.progressShown, host.progressHidden);
  EXPECT_EQ(stream.Size(), 0);

  // No context: every frame is rendered, none read back; the file is
  // complete and empty of frames.
  host.rect = {0, 0, 64, 36};
  host.codec = gd::acI420;
  host.renders = 0;
  const auto result = gd::ExportVideoAVI(host, stream, -1);
  EXPECT_EQ(result.Outcome, gd::TVideoExportResult::eoCompleted);
  EXPECT_EQ(result.Codec, gd::acI420);
  EXPECT_EQ(host.renders, 4 + 7);
  EXPECT_EQ(result.FramesRead, 0u);
  EXPECT_GT(stream.Size(), 0);
  EXPECT_FALSE(gd::FileOperationBusy || gd::VideoExportActive);
  EXPECT_EQ(host.progressShown, host.progressHidden);
}

}  // namespace
