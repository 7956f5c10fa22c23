/*
 * Runs the built tool's prepare-shader command on the fixture project and checks the printed
 * stages, then the exit codes for failing calls.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace {

std::string PrepareShaderTool() {
  return std::filesystem::absolute(gd::test::BinDir() / "glimmerdock-tool").string();
}

TEST(ToolPrepareShader, PrintsEachStageOfTheFixtureShader) {
  const auto project = (gd::test::DataDir() / "project" / "fixture" / "fixture.vlq").string();
  const auto r = gd::test::RunProgram({PrepareShaderTool(), "prepare-shader", project, "7"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto compute = r.out.find("==== compute ====\n");
  // The position found starts the next search, so the local_size line counts only when it follows
  // the compute heading.
  ASSERT_NE(compute, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("layout(local_size_x=64) in;", compute), std::string::npos) << r.out;
  for (const char* stage : {"vertex", "tessellation control", "tessellation evaluation", "geometry",
                            "fragment"}) {
    EXPECT_NE(r.out.find(std::string("==== ") + stage + " ====\n"), std::string::npos) << stage;
  }

  // The fixture's shaders are 1 and 7, so 10 is well formed but matches none and gives 1; x7 is no
  // number and gives 2.
  EXPECT_EQ(gd::test::RunProgram({PrepareShaderTool(), "prepare-shader", project, "10"}).exitCode, 1);
  EXPECT_EQ(gd::test::RunProgram({PrepareShaderTool(), "prepare-shader", project, "x7"}).exitCode, 2);
  EXPECT_EQ(gd::test::RunProgram({PrepareShaderTool(), "prepare-shader", project + ".missing", "7"}).exitCode, 1);
}

}  // namespace
