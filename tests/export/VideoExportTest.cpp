#include "export/VideoExport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>

#include "project/EngineTrack.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"
#include "project/ProjectHousekeeping.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The song and one track whose orders end at the given ticks.
class ProductionLength : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(gd::ProjectLock);
    gd::ClearProject();
    savedFixed_ = gd::SamplesPerTickFixed;
  }
  void TearDown() override {
    std::lock_guard lock(gd::ProjectLock);
    gd::ClearProject();
    gd::Project.WaveSampleValues.clear();
    gd::SamplesPerTickFixed = savedFixed_;
  }
  void AddOrder(std::int32_t time, std::int32_t duration) {
    std::lock_guard lock(gd::ProjectLock);
    if (gd::Project.Tracks->Count() == 0) gd::Project.Tracks->Add(std::make_unique<gd::TEngineTrack>());
    auto* track = gd::Project.Tracks->GetTrack(0);
    auto order = std::make_unique<gd::TEnginePatternOrder>(track);
    order->Time = time;
    order->Duration = duration;
    track->Orders.Add(std::move(order));
  }
  std::uint64_t savedFixed_ = 0;
};

TEST_F(ProductionLength, SongAndOrdersGiveTheFrameCount) {
  EXPECT_EQ(gd::ComputeVideoExportLength(), 0);
  EXPECT_EQ(gd::VideoExportFrameCount(0), 0);
  gd::Project.WaveSampleValues.resize(180 * 44100);  // exactly three minutes
  const std::int64_t song = gd::ComputeVideoExportLength();
  EXPECT_EQ(song, std::int64_t{180} << 32);
  EXPECT_EQ(gd::VideoExportFrameCount(song), 10801);
  // An order ending before the song's end changes nothing; one ending after
  // it extends the video.
  gd::SamplesPerTickFixed = std::uint64_t{882} << 32;  // 882 samples per tick
  AddOrder(0, 1000);
  EXPECT_EQ(gd::ComputeVideoExportLength(), song);
  AddOrder(9000, 1000);  // 10000 ticks = 200 s
  EXPECT_EQ(gd::ComputeVideoExportLength(), std::int64_t{200} << 32);
}

// Ticks near 2^31 times 32.32 samples per tick overflow 64 bits: the end is
// computed in 128 bits and clamped.
TEST_F(ProductionLength, HugeOrdersDoNotOverflow) {
  gd::SamplesPerTickFixed = std::uint64_t{882} << 32;
  AddOrder(std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max());
  const std::int64_t length = gd::ComputeVideoExportLength();
  const __int128 want = (static_cast<__int128>(2) * std::numeric_limits<std::int32_t>::max()) *
                        (static_cast<__int128>(882) << 32) / 44100;
  ASSERT_LT(want, static_cast<__int128>(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(length, static_cast<std::int64_t>(want));
  gd::SamplesPerTickFixed = ~std::uint64_t{0};
  EXPECT_EQ(gd::ComputeVideoExportLength(), std::numeric_limits<std::int64_t>::max());
}

// A host without a context to read from whose stop was asked for before the
// export began (a signal in the command line's first moments).
class StoppedHost final : public gd::IVideoExportHost {
 public:
  void Render(double) override {}
  void ClearFrameTimeKnown() override {}
  gd::TVideoOutputRect OutputRect() override { return {0, 0, 160, 90}; }
  bool MakeCurrent() override { return false; }
  bool AbortRequested() override { return true; }
};

// A stop asked for before the first frame is an abort, not a completed
// video of no frames: the result says so and the file is not one to keep
// (the tool then exits 128 + the signal and leaves no video).
TEST_F(ProductionLength, AStopBeforeTheFirstFrameIsAnAbort) {
  gd::Project.WaveSampleValues.resize(44100);
  StoppedHost host;
  gd::MemoryStream out;
  const gd::TVideoExportResult result = gd::ExportVideoAVI(host, out, gd::acRGB2);
  EXPECT_EQ(result.Outcome, gd::TVideoExportResult::eoAborted);
  EXPECT_EQ(result.FramesWritten, 0u);
  EXPECT_FALSE(result.FileComplete());
}

// The command line's export on a headless context, against ffprobe, ffmpeg
// and glimmerdock-tool render (tests/data/export/export_oracle.py).
class ToolExportVideo : public ::testing::TestWithParam<const char*> {};

TEST_P(ToolExportVideo, Group) {
  for (const char* program : {"ffprobe", "ffmpeg"}) {
    if (!gd::test::HaveProgram(program)) GTEST_SKIP() << program << " missing";
  }
  gd::test::TempDir dir;
  gd::test::ScopedEnv preload("GD_TOOL_PRELOAD", gd::test::MesaDriverPreload());
  const std::string tool = fs::absolute(gd::test::BinDir() / "glimmerdock-tool").string();
  const auto r = gd::test::RunProgram({gd::test::kPython, (gd::test::DataDir() / "export/export_oracle.py").string(),
                                       tool, dir.Path().string(), GetParam(),
                                       (gd::test::SourceDir() / "examples/glimmer").string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(VideoExport, ToolExportVideo, ::testing::Values("frames", "glimmer", "limits"));

}  // namespace
