// The command-line faces of the timeline, checked from outside: undo round
// trips on the example project and the painter's pixels against python.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace gd::test {
namespace {

std::string Tool() { return (BinDir() / "glimmerdock-tool").string(); }
std::string Example() { return (SourceDir() / "examples/glimmer/glimmer.vlq").string(); }
std::string Script(const char* name) { return (SourceDir() / "tests/editorcore/scripts" / name).string(); }

TEST(EditorCoreTool, RandomEditsUndoneRestoreTheSequencer) {
  TempDir dir;
  const RunResult r = RunProgram({kPython, Script("timeline_roundtrip.py"), Tool(), Example(), dir.Path().string(),
                                  "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(EditorCoreTool, PaintedColumnsMatchTheGeometry) {
  TempDir dir;
  const RunResult r =
      RunProgram({kPython, Script("timeline_paint_oracle.py"), Tool(), Example(), dir.Path().string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(EditorCoreTool, BadOperationsAreReportedPerLine) {
  TempDir dir;
  WriteText(dir / "ops.json", R"([{"op":"warp"}, 7, {"op":"command","name":"Nope"}, {"op":"undo"}])");
  RunResult r = RunProgram({Tool(), "timeline-edit", Example(), (dir / "ops.json").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"error\":\"unknown op: warp\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"error\":\"not an object\""), std::string::npos);
  EXPECT_NE(r.out.find("\"error\":\"unknown command: Nope\""), std::string::npos);
  WriteText(dir / "bad.json", "[{");
  r = RunProgram({Tool(), "timeline-edit", Example(), (dir / "bad.json").string()});
  EXPECT_EQ(r.exitCode, 1);
  r = RunProgram({Tool(), "timeline-paint", Example(), (dir / "x.png").string()});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("--size"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace gd::test

namespace gd::test {
namespace {

// The editor under an X server: the docked-free preview shows the frame of
// the tick clicked on the timeline's ruler, as the render tool draws it;
// W and a left drag move the free-fly camera; a close request is refused.
TEST(EditorCorePreview, PreviewUnderXvfbRendersFliesAndStaysOpen) {
  if (!std::filesystem::exists(BinDir() / "libglimmerdock-editor.so")) GTEST_SKIP() << "built without the editor";
  if (!HaveProgram("xvfb-run") || !HaveProgram("xdotool") || !HaveProgram("import")) GTEST_SKIP() << "no X tools";
  TempDir dir;
  std::filesystem::create_directories(dir / "xdg");
  std::filesystem::permissions(dir / "xdg", std::filesystem::perms::owner_all);
  ScopedEnv xdg("XDG_RUNTIME_DIR", (dir / "xdg").string());
  // An X server that is gone before the editor connects (xvfb-run's search
  // for a free display can race another test's) is the test bench's fault,
  // not the editor's: the run is tried again from another display number.
  RunResult r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    r = RunProgram({"xvfb-run", "-a", "-n", std::to_string(142 + 37 * attempt), "-s", "-screen 0 1920x1080x24",
                    kPython, Script("preview_xvfb.py"), BinDir().string(), Example(), dir.Path().string()});
    if ((r.out + r.err).find("could not connect to display") == std::string::npos) break;
  }
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

}  // namespace
}  // namespace gd::test
