// The exported intro player end to end: exported, built by build.sh with gcc
// and tcc, run headless (SDL's offscreen video and disk audio drivers), its
// captured frames compared with the render tool's and its sound with the
// decoded song.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "export/CSourceExport.h"
#include "project/EnginePattern.h"
#include "project/EngineTrack.h"
#include "project/Globals.h"
#include "project/ProjectFile.h"
#include "project/ProjectHousekeeping.h"
#include "tests/export/FreshProjectGlobals.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string PlayerTool() { return fs::absolute(gd::test::BinDir() / "glimmerdock-tool").string(); }

std::string PlayerOracle(const std::vector<std::string>& args) {
  std::vector<std::string> argv{gd::test::kPython,
                                (gd::test::DataDir() / "export" / "cexport_player_oracle.py").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = gd::test::RunProgram(argv);
  return r.exitCode == 0 ? "ok" : r.out + r.err;
}

// The render tests' projects (flat.vlq, the FBO project, ...) written into dir.
gd::test::RunResult MakeRenderProjects(const gd::test::TempDir& dir) {
  return gd::test::RunProgram(
      {gd::test::kPython, (gd::test::DataDir() / "render" / "make_render_projects.py").string(), dir.Path().string()});
}

std::vector<std::string> PlayerCompilers() {
  std::vector<std::string> compilers{"gcc"};
  if (gd::test::HaveProgram("tcc")) compilers.push_back("tcc");
  return compilers;
}

// Options outside their ranges end the player with its usage text before
// any window opens.
void ExpectPlayerUsage(const fs::path& intro) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-q", "9"}, {"-vsync", "2"}, {"-r", "10x10"}, {"-r", "640x"},
        {"-capture", "-1", "x.ppm"}, {"-capture", "5"}, {"--help"}}) {
    auto argv = args;
    argv.insert(argv.begin(), intro.string());
    const auto r = gd::test::RunProgram(argv);
    EXPECT_EQ(r.exitCode, 2) << args[0];
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << args[0];
  }
}

// Captured ticks of the player equal the render tool's frames (PSNR at least
// 35 dB): an FBO filled and read back; FBO pictures, one resampled to its
// divided size, one as it is; four camera paths (spline with and
// without the continuity emulation, linear, nearest; each orientation
// quantisation; positions scaled or raw) between and on their key frames;
// and the example (compute pass into an SSBO, instanced sparks, envelopes,
// the FBO graded onto the screen) in two of its parts. Built by both
// compilers; the example's build also answers bad options with its usage
// text.
TEST(CSourcePlayer, CapturedTicksMatchTheRenderTool) {
  if (!gd::test::HaveProgram("gcc")) GTEST_SKIP() << "gcc missing";
  gd::test::ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
  gd::test::TempDir dir;
  const auto made = MakeRenderProjects(dir);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const auto camera = gd::test::RunProgram(
      {gd::test::kPython, (gd::test::DataDir() / "export" / "make_player_projects.py").string(),
       dir.Path().string()});
  ASSERT_EQ(camera.exitCode, 0) << camera.err;
  struct Case {
    std::string project;
    const char* size;
    std::vector<const char*> ticks;
    const char* minimumDecibels;
  };
  // The camera grid shows matrix elements directly: there the player must
  // agree to rounding (a wrong spline setting costs some 10 dB).
  const std::vector<Case> cases = {
      {(dir / "fbo.vlq").string(), "160x90", {"10"}, "35"},
      {(dir / "picture.vlq").string(), "320x180", {"0"}, "35"},
      {(dir / "camera.vlq").string(), "320x180", {"10", "35", "70.5"}, "50"},
      {(gd::test::SourceDir() / "examples/glimmer/glimmer.vlq").string(), "320x180", {"150", "400"}, "35"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    const fs::path folder = dir / ("intro" + std::to_string(n++));
    fs::create_directory(folder);
    const auto exported = gd::test::RunProgram({PlayerTool(), "export-c", c.project, (folder / "intro.c").string()});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    for (const char* tick : c.ticks) {
      const fs::path reference = folder / (std::string("render") + tick + ".png");
      // Two rasteriser threads: with a song decoding beside a full set of
      // llvmpipe workers, the leak checker's thread-stopping tracer of this
      // toolchain reads a stale dynamic-TLS range and crashes at exit on
      // machines with more than four cores, failing the run with no leak found.
      const auto rendered = gd::test::RunProgram({"env", "LP_NUM_THREADS=2", PlayerTool(), "render", c.project,
                                                  "--tick", tick, "--size", c.size, reference.string()});
      ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    }
    for (const std::string& cc : PlayerCompilers()) {
      SCOPED_TRACE(cc);
      const auto built = gd::test::RunProgram({"sh", (folder / "build.sh").string(), cc});
      ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
      for (const char* tick : c.ticks) {
        SCOPED_TRACE(tick);
        const fs::path capture = folder / (cc + tick + ".ppm");
        const auto run = gd::test::RunProgram(
            {(folder / "intro").string(), "-w", "-r", c.size, "-capture", tick, capture.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(PlayerOracle({"psnr", capture.string(), (folder / (std::string("render") + tick + ".png")).string(),
                                c.minimumDecibels}),
                  "ok");
      }
      if (n == static_cast<int>(cases.size())) ExpectPlayerUsage(folder / "intro");
    }
  }
}

using CSourcePlayerProject = gd::test::FreshProjectGlobals;

// The sound the player plays, through SDL's disk driver, is the decoded song
// from its start (after any whole silent buffers the driver writes before the
// player starts the device): the Ogg Vorbis variant (stb_vorbis against decode-music,
// within one step of rounding) and the LZMA PCM variant (exactly). The
// project's patterns end after 25 ticks (half a second at 125 BPM), and the
// player ends by itself once the music reaches that tick.
TEST_F(CSourcePlayerProject, DiskAudioIsTheDecodedSong) {
  if (!gd::test::HaveProgram("gcc")) GTEST_SKIP() << "gcc missing";
  gd::test::ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
  gd::test::ScopedEnv audio("SDL_AUDIODRIVER", "disk");
  gd::test::TempDir dir;
  const auto made = MakeRenderProjects(dir);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const fs::path song = gd::test::SourceDir() / "examples/glimmer/glimmer.ogg";
  const auto decoded = gd::test::RunProgram({PlayerTool(), "decode-music", song.string(), (dir / "song.raw").string()});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
  constexpr std::int32_t kEndTick = 25;
  // 25 ticks of 882 sample frames, 4 bytes each.
  constexpr int kPlayedBytes = kEndTick * 882 * 4;

  for (const char* variant : {"ogg", "pcm"}) {
    SCOPED_TRACE(variant);
    const fs::path folder = dir / variant;
    fs::create_directory(folder);
    std::string reference = (dir / "song.raw").string();
    {
      gd::LoadProjectFromFile(dir / "flat.vlq");
      std::lock_guard lock(gd::ProjectLock);
      gd::ResetProjectRuntimeState();
      ASSERT_EQ(gd::Project.BPM, 12500);
      for (std::int32_t t = 0; t < gd::Project.Tracks->Count(); ++t)
        for (std::int32_t o = 0; o < gd::Project.Tracks->GetTrack(t)->Orders.Count(); ++o)
          gd::Project.Tracks->GetTrack(t)->Orders.GetOrder(o)->Duration = kEndTick;
      if (std::string(variant) == "ogg") {
        std::ifstream f(song, std::ios::binary);
        gd::Project.OggData = std::make_unique<gd::TMemoryStream>(std::istreambuf_iterator<char>(f),
                                                                  std::istreambuf_iterator<char>());
      } else {
        gd::Project.OggData.reset();
        gd::Project.WaveSampleValues.resize(30000);
        for (std::size_t i = 0; i < gd::Project.WaveSampleValues.size(); ++i)
          gd::Project.WaveSampleValues[i] = {static_cast<std::int16_t>(i * 37),
                                             static_cast<std::int16_t>(1000 - static_cast<int>(i % 2000))};
        reference = (folder / "pcm.raw").string();
        std::ofstream(reference, std::ios::binary)
            .write(reinterpret_cast<const char*>(gd::Project.WaveSampleValues.data()),
                   static_cast<std::streamsize>(gd::Project.WaveSampleValues.size() * 4));
      }
      std::vector<std::string> lines;
      const auto result = gd::ExportProjectAsCSource(folder, "intro.c", lines);
      EXPECT_EQ(result.SoundVariant, variant);
      EXPECT_EQ(result.EndTick, kEndTick);
    }
    // The sound does not depend on the compiler; tcc builds in a fraction
    // of gcc's time.
    const auto built = gd::test::RunProgram({"sh", (folder / "build.sh").string(), PlayerCompilers().back()});
    ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
    gd::test::ScopedEnv file("SDL_DISKAUDIOFILE", (folder / "disk.raw").string());
    const auto run = gd::test::RunProgram({(folder / "intro").string(), "-w", "-r", "160x90"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(PlayerOracle({"audio", (folder / "disk.raw").string(), reference, std::to_string(kPlayedBytes),
                            std::string(variant) == "ogg" ? "1" : "0"}),
              "ok");
  }
}

// An SSBO filled with the music pattern data gets the project's pattern
// bytes (LZMA in data.o): a shader shows its words as colours, one per
// pixel, and the captured canvas holds those bytes.
TEST_F(CSourcePlayerProject, MusicPatternDataFillsItsSSBO) {
  if (!gd::test::HaveProgram("gcc")) GTEST_SKIP() << "gcc missing";
  gd::test::ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
  gd::test::TempDir dir;
  const auto made = MakeRenderProjects(dir);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  constexpr int kWidth = 160, kHeight = 90;
  {
    gd::LoadProjectFromFile(dir / "flat.vlq");
    std::lock_guard lock(gd::ProjectLock);
    gd::ResetProjectRuntimeState();
    gd::TSSBO ssbo;
    ssbo.ID = 1;
    ssbo.Size = 64;
    ssbo.FillWithMusicPatternData = gd::kLongTrue;
    gd::Project.SSBOs.push_back(ssbo);
    for (std::size_t i = 0; i < kWidth * kHeight * 4; ++i)
      gd::Project.MusicPatternData[i] = static_cast<std::uint8_t>(i * 37 + i / 256 + 11);
    gd::Project.Shaders.at(0).FragmentShader =
        "#version 430\nlayout(std430) buffer ssbo1 { uint v[]; };\nout vec4 o;\n"
        "void main() { o = unpackUnorm4x8(v[int(gl_FragCoord.x) + 160 * int(gl_FragCoord.y)]); }\n";
    std::vector<std::string> lines;
    gd::ExportProjectAsCSource(dir.Path(), "intro.c", lines);
  }
  const auto built = gd::test::RunProgram({"sh", (dir / "build.sh").string(), PlayerCompilers().back()});
  ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
  const auto run = gd::test::RunProgram(
      {(dir / "intro").string(), "-w", "-r", "160x90", "-capture", "0", (dir / "out.ppm").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string ppm = gd::test::ReadText(dir / "out.ppm");
  const std::string header = "P6\n160 90\n255\n";
  ASSERT_EQ(ppm.size(), header.size() + kWidth * kHeight * 3);
  ASSERT_EQ(ppm.substr(0, header.size()), header);
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int k = 0; k < 3; ++k) {
        // The picture's rows run from the top; the SSBO's from the bottom.
        const std::size_t i = static_cast<std::size_t>((x + kWidth * y) * 4 + k);
        const auto got = static_cast<std::uint8_t>(ppm[header.size() + ((kHeight - 1 - y) * kWidth + x) * 3 + k]);
        if (got != static_cast<std::uint8_t>(i * 37 + i / 256 + 11)) ++wrong;
      }
  EXPECT_EQ(wrong, 0);
}

// build.sh names the intro after the C file and quotes both for the shell;
// --m32 gives an ELF32 data object and -m32 builds.
TEST(CSourcePlayer, BuildScript) {
  gd::test::TempDir dir;
  const std::string project = (gd::test::SourceDir() / "examples/glimmer/glimmer.vlq").string();
  const fs::path c = dir / "it's.c";
  ASSERT_EQ(gd::test::RunProgram({PlayerTool(), "export-c", project, c.string()}).exitCode, 0);
  const std::string script = gd::test::ReadText(dir / "build.sh");
  EXPECT_NE(script.find("-o 'it'\\''s' 'it'\\''s.c' data.o"), std::string::npos) << script;
  EXPECT_NE(script.find("tcc -DSDL_DISABLE_IMMINTRIN_H"), std::string::npos) << script;
  // The gcc command's words as the shell reads them.
  const std::size_t from = script.find("gcc -std"), to = script.find(" ;;", from);
  ASSERT_NE(to, std::string::npos) << script;
  const auto words =
      gd::test::RunProgram({"sh", "-c", "set -- " + script.substr(from, to - from) + "; printf '%s\\n' \"$@\""});
  EXPECT_NE(words.out.find("\n-o\nit's\nit's.c\ndata.o\n"), std::string::npos) << words.out;
  // A file name without ".c" gives the intro a name of its own.
  EXPECT_NE(gd::MakeBuildScript("intro", false).find("-o 'intro.bin' 'intro'"), std::string::npos);

  gd::test::TempDir m32;
  ASSERT_EQ(gd::test::RunProgram({PlayerTool(), "export-c", "--m32", project, (m32 / "intro.c").string()}).exitCode, 0);
  EXPECT_NE(gd::test::ReadText(m32 / "build.sh").find("gcc -std=gnu11 -Os -s -m32 "), std::string::npos);
  if (gd::test::HaveProgram("readelf")) {
    const auto header = gd::test::RunProgram({"readelf", "-h", (m32 / "data.o").string()});
    EXPECT_NE(header.out.find("ELF32"), std::string::npos) << header.out;
  }
}

}  // namespace
