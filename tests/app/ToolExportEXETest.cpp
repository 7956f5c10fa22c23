// glimmerdock-tool export-exe end to end: the example project and the
// project-file fixture exported as demo executables, checked with readelf,
// ldd and python3's zipfile and json.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using gd::test::RunProgram;
using gd::test::TempDir;

std::string ExportEXETool() { return fs::absolute(gd::test::BinDir() / "glimmerdock-tool").string(); }
fs::path Example() { return gd::test::SourceDir() / "examples" / "glimmer" / "glimmer.vlq"; }
fs::path FixtureDir() { return fs::absolute(gd::test::DataDir() / "project" / "fixture"); }

// The demo archive's entries, checked by python3: testzip is clean,
// project.xml is JSON with the same shader identifiers as the source project
// file, music.dat (when given) holds the music file's bytes. Prints the
// sorted entry names.
std::string CheckArchive(const fs::path& zip, const fs::path& project, const fs::path& music) {
  const auto r = RunProgram({gd::test::kPython, "-c", R"(
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
inner = json.loads(z.read('project.xml'))
outer = json.load(open(sys.argv[2], encoding='latin-1'))
assert [s['id'] for s in inner['shaders']] == [s['id'] for s in outer['shaders']]
if sys.argv[3]:
    assert z.read('music.dat') == open(sys.argv[3], 'rb').read(), 'music.dat differs from the music file'
print(sorted(z.namelist()))
)",
                             zip.string(), project.string(), music.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// The preferred size as python3 reads it from the project file.
std::string PresentSize(const fs::path& project) {
  const auto r = RunProgram({gd::test::kPython, "-c",
                             "import json, sys\np = json.load(open(sys.argv[1], encoding='latin-1'))['properties']\n"
                             "print('width %d\\nheight %d' % (p['defaultpresentwidth'], p['defaultpresentheight']))",
                             project.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

TEST(ToolExportEXE, ExampleDemoCarriesProjectAndMusic) {
  TempDir dir;
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    const fs::path demo = dir / (compress ? "glimmer-packed" : "glimmer");
    std::vector<std::string> argv{ExportEXETool(), "export-exe", Example().string(), demo.string()};
    if (compress) argv.push_back("--compress-assets");
    auto r = RunProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");

    r = RunProgram({"readelf", "-S", "-W", demo.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("] .demodat "), std::string::npos) << r.out;
    // Without the build's debug information and static symbol table, which
    // no player reads; the dynamic symbols the loader needs stay.
    EXPECT_EQ(r.out.find("] .debug_"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("] .symtab "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] .dynsym "), std::string::npos) << r.out;
    // The player needs no Qt: the editor module is only opened by the editor.
    r = RunProgram({"ldd", demo.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Qt"), std::string::npos) << r.out;

    const fs::path zip = dir / "demo.zip";
    r = RunProgram({ExportEXETool(), "unscramble", demo.string(), zip.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, PresentSize(Example()));
    EXPECT_EQ(r.out, "width 1280\nheight 720\n");
    EXPECT_EQ(CheckArchive(zip, Example(), Example().parent_path() / "glimmer.ogg"),
              "['music.dat', 'project.xml']\n");
  }
}

// The archive holds project.xml, the side files and the song; the fixture's
// preferred size is not the default one. Without its song the export is
// refused, naming the missing file (the demo would end after one second),
// and nothing is written.
TEST(ToolExportEXE, SideFilesAndSongAreCarriedAndASongIsRequired) {
  TempDir dir;
  const fs::path project = dir / "p" / "fixture.vlq";
  fs::create_directories(project.parent_path());
  for (const auto& e : fs::directory_iterator(FixtureDir()))
    if (e.is_regular_file()) fs::copy_file(e.path(), project.parent_path() / e.path().filename());
  auto r = RunProgram({ExportEXETool(), "export-exe", project.string(), (dir / "demo").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("glimmerdock-tool export-exe: no music: " + (dir / "p" / "fixture.ogg").string() +
                       " (or fixture.wav) is missing"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "demo"));
  fs::copy_file(Example().parent_path() / "glimmer.ogg", dir / "p" / "fixture.ogg");
  r = RunProgram({ExportEXETool(), "export-exe", project.string(), (dir / "demo").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunProgram({ExportEXETool(), "unscramble", (dir / "demo").string(), (dir / "demo.zip").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, PresentSize(project));
  EXPECT_EQ(r.out, "width 1920\nheight 1080\n");
  EXPECT_EQ(CheckArchive(dir / "demo.zip", project, dir / "p" / "fixture.ogg"),
            "['music.dat', 'project.xml', 'project_fbo3.bin', 'project_fbo4.bin', 'project_fbo5.bin', "
            "'project_fbo5_video.bin', 'project_gltfscene2.bin', 'project_ssbo2.bin', 'project_ssbo3.bin']\n");
}

// Under umask 077 the demo is its owner's alone (0700), not 0755.
TEST(ToolExportEXE, TheDemoTakesTheUmask) {
  TempDir dir;
  const auto r = RunProgram({"sh", "-c", "umask 077 && exec \"$0\" export-exe \"$1\" \"$2\"", ExportEXETool(),
                             Example().string(), (dir / "demo").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fs::status(dir / "demo").permissions(), fs::perms::owner_all);
}

// Wrong arguments exit with 2, unreadable projects and unwritable targets
// with 1 and a message; an existing target is left as it was.
TEST(ToolExportEXE, RefusalsLeaveTheTargetAlone) {
  TempDir dir;
  gd::test::WriteText(dir / "broken.vlq", "{ \"properties\": ");
  gd::test::WriteText(dir / "keep", "old");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {{}, 2, "expected PROJECT.vlq and OUT"},
      {{Example().string()}, 2, "expected PROJECT.vlq and OUT"},
      {{Example().string(), "keep", "--fast"}, 2, "unknown option: --fast"},
      {{(dir / "missing.vlq").string(), "keep"}, 1, "missing.vlq"},
      {{(dir / "broken.vlq").string(), "keep"}, 1, "glimmerdock-tool export-exe: "},
      {{Example().string(), (dir / "no" / "such" / "folder" / "demo").string()}, 1, "glimmerdock-tool export-exe: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{ExportEXETool(), "export-exe"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = RunProgram(argv, dir.Path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(gd::test::ReadText(dir / "keep"), "old");
  EXPECT_FALSE(fs::exists(dir / "no"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"broken.vlq", "keep"}));
}

}  // namespace
