// The bundled example demo (examples/glimmer): its song is the one its
// script makes, at the project's tempo with the kicks where the envelopes
// flash, and the render engine draws it headless without a shader or
// resource error, black where its fades say and lit elsewhere.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/HeadlessGL.h"
#include "project/Globals.h"
#include "project/Music.h"
#include "project/MusicTiming.h"
#include "project/ProjectFile.h"
#include "project/ProjectHousekeeping.h"
#include "runtime/UnitGLCore.h"
#include "tests/support/TestSupport.h"

namespace gd {
namespace {

namespace fs = std::filesystem;

fs::path ExampleDir() { return test::SourceDir() / "examples" / "glimmer"; }
fs::path ExampleProject() { return ExampleDir() / "glimmer.vlq"; }
fs::path ExampleSong() { return ExampleDir() / "glimmer.ogg"; }

// Tempo and length as the music script states them, read by python3 itself
// (-B: no bytecode left in the source tree).
struct SongFacts {
  double bpm = 0, duration = 0, rate = 0;
};
SongFacts ReadSongFacts() {
  const auto r = test::RunProgram({test::kPython, "-B", "-c",
                                   "import sys; sys.path.insert(0, sys.argv[1]); import make_music as m; "
                                   "print(m.BPM, m.DURATION, m.RATE)",
                                   ExampleDir().string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  SongFacts facts;
  std::istringstream(r.out) >> facts.bpm >> facts.duration >> facts.rate;
  return facts;
}

const TScene* SceneNamed(const std::string& name) {
  for (const TScene& s : Project.Scenes) {
    if (s.Name == name) return &s;
  }
  return nullptr;
}
const TEnvelope* EnvelopeNamed(const TScene& scene, const std::string& name) {
  for (const TEnvelope& e : scene.Envelopes) {
    if (e.Name == name) return &e;
  }
  return nullptr;
}

class ExampleDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    ProjectGlobalsDone();
    ProjectGlobalsInit();
    load_ = LoadProjectFromFile(ExampleProject());
    std::lock_guard lock(ProjectLock);
    ResetProjectRuntimeState();
    UpdateSamplesPerTick();
  }
  void TearDown() override {
    ProjectGlobalsDone();
    ProjectGlobalsInit();
  }
  TProjectLoadResult load_;
};

TEST_F(ExampleDemo, SongIsTheScriptsAtTheProjectsTempo) {
  const SongFacts facts = ReadSongFacts();
  ASSERT_GT(facts.duration, 0.0);
  EXPECT_EQ(Project.BPM, static_cast<std::int32_t>(std::lround(facts.bpm * 100)));
  EXPECT_EQ(Project.DefaultPresentWidth, 1280);
  EXPECT_EQ(Project.DefaultPresentHeight, 720);

  // The committed song is what the script makes: sox counts its frames.
  ASSERT_TRUE(load_.MusicFound);
  ASSERT_TRUE(load_.MusicLoaded);
  const auto frames = static_cast<std::size_t>(std::lround(facts.duration * facts.rate));
  auto r = test::RunProgram({"soxi", "-s", ExampleSong().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(std::stoull(r.out), frames);
  // Our decoder gives those frames and the silence the reader puts behind a song.
  const TProjectWaveSampleValues& song = Project.WaveSampleValues;
  ASSERT_EQ(song.size(), frames + static_cast<std::size_t>(kMusicLeadIn));
  for (std::size_t i = frames; i < song.size(); ++i) {
    ASSERT_EQ(song[i].Left, 0) << i;
    ASSERT_EQ(song[i].Right, 0) << i;
  }
  // ...and the same sound as sox's own decoder, up to rounding.
  test::TempDir dir;
  r = test::RunProgram({"sox", "-D", ExampleSong().string(), "-t", "raw", "-e", "signed", "-b", "16", "-c", "2",
                        (dir / "song.raw").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto raw = platform::ReadWholeFile(dir / "song.raw");
  ASSERT_EQ(raw.size(), frames * 4);
  double difference = 0, level = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    std::int16_t s[2];
    std::memcpy(s, raw.data() + i * 4, 4);
    difference += std::abs(s[0] - song[i].Left) + std::abs(s[1] - song[i].Right);
    level += std::abs(s[0]) + std::abs(s[1]);
  }
  EXPECT_LT(difference / (2.0 * frames), 4.0);
  EXPECT_GT(level / (2.0 * frames), 1000.0);

  // Every kick the envelope flashes on is a loud onset in the song: the
  // 30 ms after its sample position are several times louder than the 30 ms
  // before. This holds only while tempo, grid and envelope match the music.
  const TScene* swarm = SceneNamed("Swarm");
  ASSERT_NE(swarm, nullptr);
  const TEnvelope* kick = EnvelopeNamed(*swarm, "kick");
  ASSERT_NE(kick, nullptr);
  const auto rms = [&](std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) {
      const double m = (song[i].Left + song[i].Right) * 0.5;
      sum += m * m;
    }
    return std::sqrt(sum / static_cast<double>(to - from));
  };
  const auto window = static_cast<std::size_t>(0.03 * facts.rate);
  int kicks = 0;
  for (std::int32_t n = 0; n < kick->NodeCount; ++n) {
    const TEnvelopeNode& node = kick->Nodes[static_cast<std::size_t>(n)];
    if (node.Value != 255) continue;
    ++kicks;
    const auto at = static_cast<std::size_t>(std::lround(node.Tick * SamplesPerTick));
    ASSERT_GT(at, window);
    ASSERT_LT(at + window, frames);
    EXPECT_GT(rms(at, at + window), 4.0 * rms(at - window, at)) << "kick at tick " << node.Tick;
  }
  EXPECT_GE(kicks, 8);
  // The song ends where the pattern orders end.
  std::int32_t lastTick = 0;
  for (std::int32_t t = 0; t < Project.Tracks->Count(); ++t) {
    const TEngineTrack* track = Project.Tracks->GetTrack(t);
    for (std::int32_t o = 0; o < track->Orders.Count(); ++o) {
      const TEnginePatternOrder* order = track->Orders.GetOrder(o);
      lastTick = std::max(lastTick, order->Time + order->Duration);
    }
  }
  EXPECT_NEAR(lastTick * SamplesPerTick, static_cast<double>(frames), 1.0);
}

// Mean and spread of the luminance of the 0..1 RGB values of a frame.
struct FrameStats {
  double mean = 0, deviation = 0, peak = 0;
};
FrameStats ReadFrame(std::int32_t width, std::int32_t height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  double sum = 0, squares = 0, peak = 0;
  const std::size_t n = pixels.size() / 4;
  for (std::size_t i = 0; i < n; ++i) {
    const double y = (0.2126 * pixels[i * 4] + 0.7152 * pixels[i * 4 + 1] + 0.0722 * pixels[i * 4 + 2]) / 255.0;
    sum += y;
    squares += y * y;
    peak = std::max(peak, y);
  }
  FrameStats s;
  s.mean = sum / static_cast<double>(n);
  s.deviation = std::sqrt(std::max(0.0, squares / static_cast<double>(n) - s.mean * s.mean));
  s.peak = peak;
  return s;
}

TEST_F(ExampleDemo, RendersHeadlessWithoutErrors) {
  constexpr std::int32_t kWidth = 320, kHeight = 180;
  platform::HeadlessGLContext context(platform::HeadlessGLOptions{.pbufferWidth = kWidth, .pbufferHeight = kHeight});
  FrameNumber = 0;
  auto core = std::make_unique<TGLCore>();
  core->WindowWidth = kWidth;
  core->WindowHeight = kHeight;
  core->InitializeGL();
  core->CreateBuiltinResources();
  // The player's order: resources, shaders, the precalculation pass.
  Project.ShaderUpdatePending = true;
  core->UpdateResources();
  core->UpdateShaders();
  core->Render(-1.0, true);
  EXPECT_EQ(core->ShaderErrorLog, "");
  EXPECT_EQ(core->ResourceErrorLog, "");
  for (const TShader& shader : Project.Shaders) EXPECT_GE(shader.ProgramHandle, 0) << shader.Name;

  // Tick 0 is black (the fade starts at 0); the rest is lit and has a picture.
  EXPECT_EQ(core->OutputWidth, kWidth);
  core->Render(0.0, true);
  EXPECT_EQ(ReadFrame(kWidth, kHeight).peak, 0.0);
  for (const double tick : {40.0, 110.0, 230.0, 300.0, 350.0, 420.0}) {
    core->Render(tick, true);
    const FrameStats s = ReadFrame(kWidth, kHeight);
    EXPECT_GT(s.mean, 0.05) << "tick " << tick;
    EXPECT_GT(s.deviation, 0.03) << "tick " << tick;
  }

  // The flash on the kick that opens the kaleidoscope lights the frame up.
  core->Render(286.0, true);
  const double before = ReadFrame(kWidth, kHeight).mean;
  core->Render(288.0, true);
  EXPECT_GT(ReadFrame(kWidth, kHeight).mean, before + 0.2);

  // The compute pass filled the sparks the draw reads: 512 of two vec4,
  // finite, near the screen, with a size.
  const std::int32_t ssbo = Project.SSBOIDMap[1];
  ASSERT_GE(ssbo, 0);
  const TSSBO& sparks = Project.SSBOs[static_cast<std::size_t>(ssbo)];
  ASSERT_EQ(sparks.AllocatedSize, 512 * 32);
  std::vector<float> values(512 * 8);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(sparks.BufferHandle));
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sparks.AllocatedSize, values.data());
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  double brightness = 0;
  for (std::size_t i = 0; i < 512; ++i) {
    const float* s = &values[i * 8];
    for (int k = 0; k < 8; ++k) ASSERT_TRUE(std::isfinite(s[k])) << i;
    EXPECT_LT(std::abs(s[0]), 2.0f) << i;
    EXPECT_LT(std::abs(s[1]), 2.0f) << i;
    EXPECT_GT(s[2], 0.0f) << i;
    brightness += s[4] + s[5] + s[6];
  }
  EXPECT_GT(brightness, 100.0);

  EXPECT_EQ(core->ShaderErrorLog, "");
  EXPECT_EQ(core->ResourceErrorLog, "");
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  core->FreeBuiltinResources();
  core->ReleaseGPUResources();
}

}  // namespace
}  // namespace gd
