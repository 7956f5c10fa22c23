// The project subcommands of glimmerdock-tool, end to end, with python3's
// json and zipfile reading what they write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using gd::test::RunProgram;

std::string ProjectTool() { return (gd::test::BinDir() / "glimmerdock-tool").string(); }
fs::path Fixture() { return fs::absolute(gd::test::DataDir() / "project" / "fixture" / "fixture.vlq"); }

TEST(ToolProject, InfoResaveAndPack) {
  gd::test::TempDir dir;
  auto r = RunProgram({ProjectTool(), "project-info", Fixture().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto py = RunProgram({gd::test::kPython, "-c", R"(
import json, sys
d = json.load(sys.stdin)
print(d['projecttype'], d['bpm'], d['fbos']['ids'], d['shaders']['ids'], d['patterns'], d['tracks'],
      d['patternorders'], d['payloadbytes']['ssbos'], d['music']['found'])
)"},
                       {}, r.out);
  ASSERT_EQ(py.exitCode, 0) << py.err;
  EXPECT_EQ(py.out, "DEMO64BIT 125.56 [1, 2, 3, 4, 5] [1, 7] 3 4 4 4136 False\n");

  r = RunProgram({ProjectTool(), "project-resave", Fixture().string(), (dir / "copy.vlq").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "copy_fbo5_video.bin"));
  gd::test::TempDir again;
  r = RunProgram({ProjectTool(), "project-resave", (dir / "copy.vlq").string(), (again / "copy.vlq").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(gd::test::ReadText(dir / "copy.vlq"), gd::test::ReadText(again / "copy.vlq"));

  r = RunProgram({ProjectTool(), "project-pack", "--compress-assets", Fixture().string(), (dir / "demo.zip").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  py = RunProgram({gd::test::kPython, "-c", R"(
import json, zipfile
z = zipfile.ZipFile('demo.zip')
print(sorted(z.namelist()))
print(json.loads(z.read('project.xml'))['gltfscenes']['GLTFScenes'][1]['datafile'])
)"},
                  dir.Path());
  ASSERT_EQ(py.exitCode, 0) << py.err;
  EXPECT_EQ(py.out,
            "['project.xml', 'project_fbo3.bin', 'project_fbo4.bin', 'project_fbo5.bin', 'project_fbo5_video.bin', "
            "'project_gltfscene2.bin', 'project_ssbo2.bin', 'project_ssbo3.bin']\nproject_gltfscene2.bin\n");
}

TEST(ToolProject, RefusalsAndDamage) {
  gd::test::TempDir dir;
  auto r = RunProgram({ProjectTool(), "project-resave", Fixture().string(), (dir / "copy.txt").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Fatal error at saving project"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir.Path()));

  gd::test::WriteText(dir / "evil.vlq", R"({"fbos": {"fbos": [{"id": 1, "datafile": "../../etc/passwd"}]}})");
  r = RunProgram({ProjectTool(), "project-info", (dir / "evil.vlq").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Fatal error at loading project: FBO 1 data: side-file name \"../../etc/passwd\""),
            std::string::npos)
      << r.err;

  r = RunProgram({ProjectTool(), "project-info"});
  EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
