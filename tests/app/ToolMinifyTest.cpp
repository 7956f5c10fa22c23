// The minify and resample commands of glimmerdock-tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

// Each test writes its inputs into a temporary folder, runs the built tool as a separate process
// and compares its exit code and captured output with exact expectations. Failures in the input
// data or files exit with 1, unusable arguments with 2.
std::string MinifyTool() { return std::filesystem::absolute(gd::test::BinDir() / "glimmerdock-tool").string(); }

TEST(ToolMinify, MinifiesFilesInOneRun) {
  gd::test::TempDir dir;
  gd::test::WriteText(dir / "a.vert", "#version 430\nout vec2 texCoord; // to the fragment stage\nuniform float keptName;\n"
                                      "void main() { texCoord = vec2(keptName); gl_Position = vec4(0.0); }\n");
  gd::test::WriteText(dir / "a.frag", "#version 430\nin vec2 texCoord;\nout vec4 result;\n"
                                      "void main() { result = vec4(texCoord, 0.0, 1.0); }\n");
  const auto r = gd::test::RunProgram(
      {MinifyTool(), "minify", "--keep", "keptName", (dir / "a.vert").string(), (dir / "a.frag").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Both shaders share one renaming: texCoord becomes c in each, so the stages still link, and
  // result takes the next name, d. The name given to --keep survives.
  EXPECT_EQ(r.out,
            "#version 430\nout vec2 c;uniform float keptName;void main(){c=vec2(keptName);gl_Position=vec4(0.0);}\n"
            "#version 430\nin vec2 c;out vec4 d;void main(){d=vec4(c,0.0,1.0);}\n");
}

TEST(ToolMinify, ReportsErrors) {
  gd::test::TempDir dir;
  gd::test::WriteText(dir / "bad.frag", "void main() { /* open");
  auto r = gd::test::RunProgram({MinifyTool(), "minify", (dir / "bad.frag").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("bad.frag: Unterminated comment"), std::string::npos) << r.err;
  // No file at all is a usage error, unlike the unreadable file below.
  r = gd::test::RunProgram({MinifyTool(), "minify"});
  EXPECT_EQ(r.exitCode, 2);
  r = gd::test::RunProgram({MinifyTool(), "minify", (dir / "missing.frag").string()});
  EXPECT_EQ(r.exitCode, 1);
}

TEST(ToolMinify, Resamples) {
  gd::test::TempDir dir;
  // 4 x 2 pixels, channel 0 = 10 * x + 100 * y, the others fixed.
  std::string in;
  // The largest sample, 130, doesn't fit a signed char, but its byte is kept.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) in += {static_cast<char>(10 * x + 100 * y), 1, 2, 3};
  gd::test::WriteText(dir / "in.rgba", in);
  const std::string file = (dir / "in.rgba").string();
  auto r = gd::test::RunProgram({MinifyTool(), "resample", file, "4", "2", "2", "1", "--mode", "half"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each output pixel averages a 2 x 2 block: (0 + 10 + 100 + 110) / 4 = 55 and (20 + 30 + 120 +
  // 130) / 4 = 75, which holds only if bytes are read as unsigned.
  EXPECT_EQ(r.out, (std::string{55, 1, 2, 3, 75, 1, 2, 3}));
  r = gd::test::RunProgram({MinifyTool(), "resample", file, "4", "2", "8", "4"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.size(), 8u * 4 * 4);
  EXPECT_EQ(r.out.substr(0, 4), in.substr(0, 4));
  r = gd::test::RunProgram({MinifyTool(), "resample", file, "4", "2", "4", "2", "--mode", "box"});
  EXPECT_EQ(r.out, in);

  // 4 x 3 pixels need 48 bytes, but the file has 32.
  EXPECT_EQ(gd::test::RunProgram({MinifyTool(), "resample", file, "4", "3", "2", "1"}).exitCode, 1);  // size mismatch
  // Half mode accepts only the halved size, and 3 is not 4 / 2.
  EXPECT_EQ(gd::test::RunProgram({MinifyTool(), "resample", file, "4", "2", "3", "1", "--mode", "half"}).exitCode, 2);
  EXPECT_EQ(gd::test::RunProgram({MinifyTool(), "resample", file, "4", "2", "0", "1"}).exitCode, 2);
  EXPECT_EQ(gd::test::RunProgram({MinifyTool(), "resample", file, "4", "2", "2", "1", "--mode", "cubic"}).exitCode, 2);
}

}  // namespace
