// glimmerdock-tool preprocess, run end to end.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace {

using gd::test::RunProgram;
using gd::test::TempDir;

// The path is absolute because the tests run the tool from a temporary folder, where a relative
// one would not resolve.
std::string PreprocessTool() { return std::filesystem::absolute(gd::test::BinDir() / "glimmerdock-tool").string(); }

TEST(ToolPreprocess, PrintsTheOutputText) {
  TempDir dir;
  std::filesystem::create_directories(dir / "inc");
  gd::test::WriteText(dir / "inc" / "k.h", "#define K 42\n");
  gd::test::WriteText(dir / "main.c", "#include <k.h>\nint k = K;\n");
  auto r = RunProgram({PreprocessTool(), "preprocess", "--directive-char", "#", "-I", "inc", "main.c"}, dir.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The header yields no text of its own, yet the include line leaves an empty line.
  EXPECT_EQ(r.out, "\nint k = 42;\n");

  gd::test::WriteText(dir / "shader.glsl", "#version 430\n$define K 2.0\nfloat k = K;\n");
  // Without --directive-char, $ marks directives: #version passes through as text, and the $define
  // line leaves nothing behind.
  r = RunProgram({PreprocessTool(), "preprocess", "shader.glsl"}, dir.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "#version 430\nfloat k = 2.0;\n");
}

TEST(ToolPreprocess, ErrorsNameFileAndLine) {
  TempDir dir;
  gd::test::WriteText(dir / "part.glsl", "ok\n$if 1\n$error broken here\n$endif\n");
  gd::test::WriteText(dir / "main.glsl", "a\n$include \"part.glsl\"\n");
  const auto r = RunProgram({PreprocessTool(), "preprocess", "main.glsl"}, dir.Path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "part.glsl:3: broken here\n");
  // An option lacking its value exits with 2, unlike the 1 for input that fails.
  EXPECT_EQ(RunProgram({PreprocessTool(), "preprocess", "--directive-char"}, dir.Path()).exitCode, 2);
}

}  // namespace
