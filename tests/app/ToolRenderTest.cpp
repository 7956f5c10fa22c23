#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using gd::test::RunProgram;
using gd::test::RunResult;

std::string RenderTool() { return fs::absolute(gd::test::BinDir() / "glimmerdock-tool").string(); }

fs::path RenderData() { return gd::test::DataDir() / "render"; }

// The projects of make_render_projects.py, written once per test run.
struct RenderProjects {
  gd::test::TempDir dir;
  RenderProjects() {
    const auto r = RunProgram({gd::test::kPython, (RenderData() / "make_render_projects.py").string(),
                               dir.Path().string()});
    if (r.exitCode != 0) throw std::runtime_error("make_render_projects.py failed: " + r.err);
  }
  std::string operator()(const std::string& name) const { return (dir / (name + ".vlq")).string(); }
};

const RenderProjects& Project() {
  static const RenderProjects projects;
  return projects;
}

// Renders a project; args come between the project and the picture.
RunResult Render(const std::string& project, const std::vector<std::string>& args, const fs::path& png) {
  std::vector<std::string> argv{RenderTool(), "render", Project()(project)};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(png.string());
  return RunProgram(argv);
}

// The verdict of render_oracle.py on a picture ("ok ..." or what differs).
std::string Oracle(const std::string& mode, const fs::path& png, const std::vector<std::string>& args) {
  std::vector<std::string> argv{gd::test::kPython, (RenderData() / "render_oracle.py").string(), mode, png.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = RunProgram(argv);
  if (r.exitCode != 0) return "oracle failed: " + r.err;
  return r.out;
}

// The colour fills the 16:9 output rectangle, black bars the rest of the
// window; the default window is the project's present size. The expected
// rectangles (top-left origin) put the odd pixel of a bar below and left.
TEST(ToolRender, FlatColourFillsTheOutputRectangle) {
  struct Case {
    std::vector<std::string> size;
    const char* rectangle;
  };
  const Case cases[] = {
      {{}, "ok 0 0 160 90\n"},                       // the project's 160x90
      {{"--size", "160x121"}, "ok 0 15 160 90\n"},   // bars above and below
      {{"--size", "203x90"}, "ok 22 0 160 90\n"},    // bars left and right
      {{"--size", "100x100"}, "ok 0 22 100 56\n"},
      {{"--size", "90x160"}, "ok 0 54 90 51\n"},
  };
  gd::test::TempDir dir;
  for (const Case& c : cases) {
    const fs::path png = dir / "flat.png";
    std::vector<std::string> args{"--tick", "10"};
    args.insert(args.end(), c.size.begin(), c.size.end());
    const auto r = Render("flat", args, png);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Oracle("letterbox", png, {"51", "153", "204"}), c.rectangle) << (c.size.empty() ? "" : c.size[1]);
  }
}

// time.vlq writes (time / 10, fract(time), fract(4 time)). A tick becomes
// seconds through the project's tempo grid (125.56 BPM, 6 ticks per row,
// 4 rows per beat; "inaccuratebpm" drops the fraction of the samples per
// tick, which moves tick 20000 by 30 ms); --seconds gives that time
// whatever the tempo.
TEST(ToolRender, TimeUniformAtTicksAndSeconds) {
  struct Case {
    const char* project;
    std::vector<std::string> moment;
    std::string mode;
    std::vector<std::string> expectation;
  };
  const Case cases[] = {
      {"time", {"--tick", "300"}, "tick", {"300", "12556", "6", "4", "0"}},
      {"time", {"--tick", "20000"}, "tick", {"20000", "12556", "6", "4", "0"}},
      {"time_inaccurate", {"--tick", "20000"}, "tick", {"20000", "12556", "6", "4", "1"}},
      {"time", {"--tick", "1234.5"}, "tick", {"1234.5", "12556", "6", "4", "0"}},
      {"time", {"--seconds", "3.3"}, "time", {"3.3"}},
      {"time_inaccurate", {"--seconds", "3.3"}, "time", {"3.3"}},
      {"time", {"--seconds", "97.1"}, "time", {"97.1"}},
  };
  gd::test::TempDir dir;
  for (const Case& c : cases) {
    const fs::path png = dir / "time.png";
    const auto r = Render(c.project, c.moment, png);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Oracle(c.mode, png, c.expectation), "ok\n") << c.project << " " << c.moment[0] << " " << c.moment[1];
  }
}

// Per pixel, within one step of 255 per channel (float32 on the GPU).
TEST(ToolRender, GradientMatchesPixelByPixel) {
  gd::test::TempDir dir;
  const auto r = Render("gradient", {"--seconds", "1"}, dir / "gradient.png");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Oracle("gradient", dir / "gradient.png", {}), "ok\n");
}

// Track 1 fills FBO 3, track 2 shows its texture with red and blue swapped.
TEST(ToolRender, FBOPassIsSampledByTheNextTrack) {
  gd::test::TempDir dir;
  const auto r = Render("fbo", {"--tick", "0"}, dir / "fbo.png");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Oracle("solid", dir / "fbo.png", {"240", "20", "100"}), "ok\n");
}

TEST(ToolRender, BrokenShaderPrintsTheEngineLogAndWritesNothing) {
  gd::test::TempDir dir;
  const fs::path png = dir / "broken.png";
  gd::test::WriteText(png, "an older picture");
  const auto r = Render("broken", {"--tick", "0"}, png);
  EXPECT_EQ(r.exitCode, 1);
  const std::string rule(46, '=');
  EXPECT_NE(r.err.find(rule + "\r\nFragment shader (Shader ID 1)\r\n" + rule + "\r\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("undeclaredColour"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
  EXPECT_EQ(gd::test::ReadText(png), "an older picture");
}

// A present size whose picture the PNG reader would refuse falls back to
// 1280x720 with a note.
TEST(ToolRender, UnusableProjectSizeFallsBack) {
  gd::test::TempDir dir;
  const auto r = Render("oversized", {"--tick", "0"}, dir / "big.png");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("16384x16384 is unusable; rendering 1280x720"), std::string::npos) << r.err;
  EXPECT_EQ(Oracle("letterbox", dir / "big.png", {"51", "153", "204"}), "ok 0 0 1280 720\n");
}

TEST(ToolRender, BadArgumentsAreRefusedClearly) {
  gd::test::TempDir dir;
  gd::test::WriteText(dir / "notjson.vlq", "{ \"properties\": ");
  const std::string flat = Project()("flat");
  const std::string out = (dir / "out.png").string();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {{(dir / "missing.vlq").string(), "--tick", "1", out}, 1, "missing.vlq: No such file or directory"},
      {{(dir / "notjson.vlq").string(), "--tick", "1", out}, 1, "JSON syntax error"},
      {{flat, "--tick", "1", (dir / "no" / "such" / "folder.png").string()}, 1, "No such file or directory"},
      {{flat, "--tick", "1", "--seconds", "1", out}, 2, "either --tick or --seconds"},
      {{flat, out}, 2, "either --tick or --seconds"},
      {{flat, "--tick", "1", "--tick", "2", out}, 2, "--tick given twice"},
      {{flat, "--tick", "-1", out}, 2, "--tick: '-1' is out of range 0.."},
      {{flat, "--tick", "nan", out}, 2, "--tick: 'nan' is not a number"},
      {{flat, "--seconds", "1e999", out}, 2, "--seconds: '1e999' is out of range"},
      {{flat, "--seconds", "2s", out}, 2, "--seconds: '2s' is not a number"},
      {{flat, "--tick", "1", "--size", "0x0", out}, 2, "--size must be WIDTHxHEIGHT"},
      {{flat, "--tick", "1", "--size", "100000x100000", out}, 2, "--size must be"},
      {{flat, "--tick", "1", "--size", "16384x16384", out}, 2, "--size must be"},  // too many pixels
      {{flat, "--tick", "1", "--size", "15x9", out}, 2, "--size must be"},
      {{flat, "--tick", "1", "--size", "16x8", out}, 2, "--size must be"},
      {{flat, "--tick", "1", "--size", "-16x9", out}, 2, "--size must be"},
      {{flat, "--tick", "1", "--size", "160", out}, 2, "--size must be"},
      {{flat, "--tick", "1", "--size", "160x90x2", out}, 2, "--size must be"},
      {{flat, "--tick", "1", "--size", "99999999999999999999x90", out}, 2, "--size must be"},
      {{flat, "--tick", "1"}, 2, "expected PROJECT.vlq and OUT.png"},
      {{flat, "--tick", "1", out, "extra.png"}, 2, "unexpected argument 'extra.png'"},
      {{flat, out, "--tick"}, 2, "--tick: a value is needed"},
      {{flat, "--colour", "red", "--tick", "1", out}, 2, "unknown option: --colour"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{RenderTool(), "render"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = RunProgram(argv);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.exitCode, c.exitCode) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << r.err;
    if (c.exitCode == 2) {
      EXPECT_NE(r.err.find("usage: glimmerdock-tool render "), std::string::npos) << shown;
    }
    EXPECT_FALSE(fs::exists(out)) << shown;
  }
}

}  // namespace
