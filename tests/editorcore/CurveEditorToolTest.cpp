// The curve editors' faces and paint: the painted envelope against the
// geometry and the numpy evaluation, scripted edits written back and read
// again, and paints of hostile curves (70000 nodes, zoom 255, zero grid
// steps, a flat view) that must end quickly and stay inside their tables.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <chrono>

#include "editor/core/CurveGLPainter.h"
#include "platform/HeadlessGL.h"
#include "tests/support/TestSupport.h"

namespace gd::test {
namespace {

std::string Tool() { return (BinDir() / "glimmerdock-tool").string(); }
std::string Example() { return (SourceDir() / "examples/glimmer/glimmer.vlq").string(); }

TEST(CurveEditorTool, EnvelopePaintMatchesGeometryAndEvaluation) {
  TempDir dir;
  const RunResult r = RunProgram({kPython, (SourceDir() / "tests/editorcore/scripts/envelope_paint_oracle.py").string(),
                                  Tool(), Example(), dir.Path().string(),
                                  (SourceDir() / "tests/data/project/evaluation_oracle.py").string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(CurveEditorTool, EditsAreWrittenAndReadBack) {
  TempDir dir;
  // Scene 2's "twist": nodes at 0, 96, 192, 288; select node 3, Shift+P doubles it.
  WriteText(dir / "ops.json",
            R"([{"op":"set","selected":3},{"op":"key","key":"P","shift":true},
                {"op":"key","key":"Left","alt":true},{"op":"command","name":"Nope"},{"op":"warp"},7])");
  RunResult r = RunProgram({Tool(), "envelope-edit", Example(), "--scene", "2", "--envelope", "1",
                            (dir / "ops.json").string(), "-o", (dir / "out.vlq").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"op\":1,\"count\":7"), std::string::npos) << r.out;
  // The joint takes node 0's value and kind; Alt+Left moves it 10 ticks back.
  EXPECT_NE(r.out.find("[192,110,2],[278,0,0],[384,30,2]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"error\":\"unknown command: Nope\""), std::string::npos);
  EXPECT_NE(r.out.find("\"error\":\"unknown op: warp\""), std::string::npos);
  EXPECT_NE(r.out.find("\"error\":\"not an object\""), std::string::npos);
  WriteText(dir / "none.json", "[]");
  r = RunProgram({Tool(), "envelope-edit", (dir / "out.vlq").string(), "--scene", "2", "--envelope", "1",
                  (dir / "none.json").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // An empty ops list prints nothing; a no-op shows the saved nodes.
  WriteText(dir / "show.json", R"([{"op":"set"}])");
  r = RunProgram({Tool(), "envelope-edit", (dir / "out.vlq").string(), "--scene", "2", "--envelope", "1",
                  (dir / "show.json").string()});
  EXPECT_NE(r.out.find("\"count\":7"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[278,0,0]"), std::string::npos) << r.out;

  // Camera path: a click on the empty path at the top of the band with the
  // tension channel makes two key frames with tension 126.
  WriteText(dir / "cam.json", R"([{"op":"press","x":110,"y":10},{"op":"release"}])");
  r = RunProgram({Tool(), "camerapath-edit", Example(), "--scene", "1", "--channel", "2", (dir / "cam.json").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"nodes\":[[0,2,0,0,126,0,0],[100,2,0,0,126,0,0]]"), std::string::npos) << r.out;
  EXPECT_EQ(RunProgram({Tool(), "camerapath-paint", Example(), "--scene", "1", (dir / "c.png").string()}).exitCode, 0);

  EXPECT_NE(RunProgram({Tool(), "envelope-edit", Example(), "--scene", "2", "--envelope", "9",
                        (dir / "ops.json").string()}).exitCode, 0);
  EXPECT_NE(RunProgram({Tool(), "envelope-paint", Example(), (dir / "x.png").string()}).exitCode, 0);
}

struct PaintHost : ICurveEditorHost {};

TEST(CurveEditorPaint, HostileCurvesPaintInBoundedTime) {
  platform::HeadlessGLContext context(platform::HeadlessGLOptions{.pbufferWidth = 640, .pbufferHeight = 275});
  TOpenGLCanvas canvas;
  canvas.Width = 640;
  canvas.Height = 275;
  PaintHost host;
  TEnvelope env;
  for (std::int32_t i = 0; i < 70000; ++i) {
    env.Nodes.push_back({i * 200, static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(2 + i % 4)});
  }
  env.NodeCount = 70000;
  env.LastEvaluatedTick = 500.0;
  TEnvelopeEditorCore core(host);
  core.Target = &env;
  core.ViewWidth = 640;
  core.ViewHeight = 275;
  core.MarkStart = 3;
  core.MarkEnd = 69999;
  TCurvePaintOptions options;
  options.Dump = true;
  for (const std::int32_t zoom : {255, 1}) {
    for (const std::int32_t scroll : {0, 32767}) {
      core.Zoom = zoom;
      core.ScrollTick = scroll;
      const auto t0 = std::chrono::steady_clock::now();
      PaintEnvelopeEditor(core, canvas, options);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      EXPECT_EQ(core.NodePositions.size(), 70000u);
      // Columns are sampled only on screen: a handful of points per column.
      EXPECT_LT(EnvelopeCurvePoints(core).size(), 70000u * 2 + 641u * 2) << zoom;
      EXPECT_LT(s, 60.0) << "zoom " << zoom;
    }
  }
  // Zoom 0 (every node on one column), zero grid steps and a flat view:
  // skipped passes, no division by zero.
  core.Zoom = 0;
  PaintEnvelopeEditor(core, canvas, TCurvePaintOptions{});
  TCurvePaintOptions zeroGrid;
  zeroGrid.TicksPerRow = 0;
  zeroGrid.RowsPerBeat = 0;
  zeroGrid.BeatsPerBar = 0;
  core.Zoom = 1;
  core.ViewHeight = 10;
  PaintEnvelopeEditor(core, canvas, zeroGrid);
  TCameraPath path;
  path.Nodes.resize(3);
  path.Nodes[1].Tick = 10;
  path.Nodes[2].Tick = 20;
  path.Nodes[2].Tension = 127;  // scripts may store ±127
  path.NodeCount = 3;
  TCameraPathEditorCore camera(host);
  camera.Target = &path;
  camera.Channel = TCameraPathCurveTraits::Tension;
  PaintCameraPathEditor(camera, canvas, options);
  EXPECT_EQ(camera.NodePositions.size(), 3u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace gd::test
