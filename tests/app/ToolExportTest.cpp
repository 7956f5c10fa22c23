// glimmerdock-tool export-c and export-exe as a user meets them: the shader
// check's warnings, exports that are the same bytes every time, and failed
// exports that leave the target folder as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {
namespace tool_export {

namespace fs = std::filesystem;
using gd::test::RunProgram;
using gd::test::TempDir;

std::string Tool() { return fs::absolute(gd::test::BinDir() / "glimmerdock-tool").string(); }
fs::path Example() { return gd::test::SourceDir() / "examples" / "glimmer" / "glimmer.vlq"; }

// Every file under `folder` (recursively) with its bytes; folders as "/".
std::map<std::string, std::vector<std::uint8_t>> Contents(const fs::path& folder) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(e.path(), folder).string();
    if (e.is_directory()) {
      files[name + "/"] = {};
    } else {
      files[name] = gd::platform::ReadWholeFile(e.path());
    }
  }
  return files;
}

std::vector<std::string> Names(const std::map<std::string, std::vector<std::uint8_t>>& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
}

// The example with `text` appended to the fragment shader of shader 2, its
// song beside it.
fs::path BrokenExample(const fs::path& folder, const std::string& text) {
  fs::create_directories(folder);
  const auto r = RunProgram({gd::test::kPython, "-c", R"(
import json, shutil, sys
p = json.load(open(sys.argv[1], encoding='latin-1'))
for s in p['shaders']:
    if s['id'] == 2:
        s['fragmentshader'] += sys.argv[3]
json.dump(p, open(sys.argv[2] + '/broken.vlq', 'w', encoding='latin-1'))
shutil.copy(sys.argv[1][:-4] + '.ogg', sys.argv[2] + '/broken.ogg')
)",
                             Example().string(), folder.string(), text});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return folder / "broken.vlq";
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A shader that does not compile: both exports still write their files,
// exit 0 and print one warning naming the shader and the stage with the GL
// compiler's message; the intact example gives none.
TEST(ToolExport, ShadersThatDoNotBuildAreWarnedAbout) {
  TempDir dir;
  struct Case {
    const char* appended;
    const char* compilerSays;  // a piece of Mesa's message (the C file's stages are minified)
  };
  const Case cases[] = {{"\nvoid broken( {\n", "syntax error"},
                        {"\nvoid broken() { undeclaredName = 1.0; }\n", "undeclared"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appended);
    const fs::path project = BrokenExample(dir / "project", c.appended);
    for (const char* command : {"export-exe", "export-c"}) {
      SCOPED_TRACE(command);
      const fs::path out = dir / "out";
      fs::remove_all(out);
      fs::create_directories(out);
      const fs::path target = out / (std::string(command) == "export-c" ? "intro.c" : "demo");
      const auto r = RunProgram({Tool(), command, project.string(), target.string()});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(fs::is_regular_file(target));
      const std::string prefix = std::string("glimmerdock-tool ") + command + ": warning: shader 2 does not build: ";
      EXPECT_EQ(Count(r.err, ": warning: "), 1u) << r.err;
      EXPECT_NE(r.err.find(prefix + "Fragment shader: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.compilerSays), std::string::npos) << r.err;
    }
  }
  const auto clean = RunProgram({Tool(), "export-c", Example().string(), (dir / "out" / "intro.c").string()});
  EXPECT_EQ(clean.exitCode, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
}

// Two C exports of one project, into two folders, are the same files with
// the same bytes (data.o names its source "data.asm", not the work folder).
TEST(ToolExport, CSourceExportsAreByteIdentical) {
  TempDir dir;
  for (const char* folder : {"one", "two"}) {
    fs::create_directories(dir / folder);
    const auto r = RunProgram({Tool(), "export-c", Example().string(), (dir / folder / "intro.c").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const auto one = Contents(dir / "one");
  const auto two = Contents(dir / "two");
  EXPECT_EQ(Names(one), (std::vector<std::string>{"build.sh", "data.asm", "data.o", "intro.c", "oggdata.bin"}));
  ASSERT_EQ(Names(one), Names(two));
  for (const auto& [name, bytes] : one) EXPECT_TRUE(bytes == two.at(name)) << name << " differs";
}

// An export that fails leaves the target folder exactly as it was: a target
// (or one of the C export's side files) that is a folder, and a previous
// export's files in place, which keep their bytes.
TEST(ToolExport, FailedExportsLeaveNothingBehind) {
  TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  auto r = RunProgram({Tool(), "export-c", Example().string(), (out / "old.c").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  fs::create_directories(out / "intro.c" / "inside");
  fs::create_directories(out / "demo");
  struct Case {
    std::vector<std::string> args;
    const char* folder;  // made beforehand in `out`, or null
  };
  const Case cases[] = {
      {{"export-c", Example().string(), (out / "intro.c").string()}, nullptr},
      {{"export-c", Example().string(), (out / "other.c").string()}, "data.o"},
      {{"export-c", Example().string(), (out / "old.c").string()}, "oggdata.bin"},
      {{"export-exe", Example().string(), (out / "demo").string()}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    if (c.folder) {
      fs::rename(out / c.folder, dir / "aside");
      fs::create_directories(out / c.folder);
    }
    const auto before = Contents(out);
    std::vector<std::string> argv{Tool()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("Is a directory"), std::string::npos) << r.err;
    const auto after = Contents(out);
    EXPECT_EQ(Names(after), Names(before));
    EXPECT_TRUE(after == before) << "a file changed";
    if (c.folder) {
      fs::remove(out / c.folder);
      fs::rename(dir / "aside", out / c.folder);
    }
  }
}

// What the intro leaves out is named, one warning each, as the shader
// check's warnings are: the fixture's glTF scenes and its FBO's video, its
// tracker module (played as the decoded song's samples) and its missing
// song, naming the file. The example, which has none of these, gives none.
TEST(ToolExport, CSourceExportNamesWhatTheIntroLeavesOut) {
  TempDir dir;
  const fs::path project = dir / "p" / "fixture.vlq";
  fs::create_directories(project.parent_path());
  for (const auto& e : fs::directory_iterator(gd::test::DataDir() / "project" / "fixture"))
    if (e.is_regular_file()) fs::copy_file(e.path(), project.parent_path() / e.path().filename());
  gd::test::WriteText(dir / "p" / "fixture.kxm", "not a module");
  fs::create_directories(dir / "out");
  auto r = RunProgram({Tool(), "export-c", project.string(), (dir / "out" / "intro.c").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string prefix = "glimmerdock-tool export-c: warning: ";
  for (const std::string& warning : std::vector<std::string>{
           "glTF scene 1 \"Inline model\" is left out: the intro draws no glTF scenes",
        "glTF scene 2 \"Side model\" is left out: the intro draws no glTF scenes",
        "FBO 5 \"Video \xc3\xa9" "cran\": its video is left out: the intro plays no videos",
        "the tracker module is not played as a module: the intro plays the decoded song's samples",
        "no music: " + (dir / "p" / "fixture.ogg").string() + " (or fixture.wav) is missing; the intro is silent"}) {
    EXPECT_EQ(Count(r.err, warning), 1u) << warning << "\n" << r.err;
  }
  // Before the shader check's (the fixture has shaders that do not build).
  EXPECT_LT(r.err.find("is silent"), r.err.find("does not build")) << r.err;
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  r = RunProgram({Tool(), "export-c", Example().string(), (dir / "out" / "example.c").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// An export never writes over its own project: the project file (by any
// name: another spelling, a hard link, a symbolic link), its song or a side
// file is refused before anything is read or written, and stays as it was.
TEST(ToolExport, OutputsThatAreTheProjectsFilesAreRefused) {
  TempDir dir;
  const fs::path folder = dir / "p";
  fs::create_directories(folder);
  fs::copy_file(Example(), folder / "g.vlq");
  fs::copy_file(Example().parent_path() / "glimmer.ogg", folder / "g.ogg");
  gd::test::WriteText(folder / "g_ssbo1.bin", "side");
  fs::create_hard_link(folder / "g.vlq", folder / "hard.c");
  fs::create_symlink(folder / "g.ogg", folder / "soft");
  const auto before = Contents(folder);
  struct Case {
    const char* command;
    fs::path target;
    const char* says;
  };
  const Case cases[] = {
      {"export-exe", folder / "g.vlq", "it is the project file"},
      {"export-exe", folder / "." / "g.ogg", "a file the project reads"},
      {"export-exe", folder / "soft", "a file the project reads"},
      {"export-exe", folder / "g_ssbo1.bin", "a file the project reads"},
      {"export-c", folder / "hard.c", "it is the project file"},
      {"export-c", folder / "g.ogg", "a file the project reads"},
  };
  for (const Case& c : cases) {
    const auto r = RunProgram({Tool(), c.command, (folder / "g.vlq").string(), c.target.string()});
    EXPECT_EQ(r.exitCode, 1) << c.target << r.err;
    EXPECT_EQ(r.err.rfind(std::string("glimmerdock-tool ") + c.command + ": refusing to write " + c.target.string() +
                          ": ",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_TRUE(Contents(folder) == before) << "a file of the project changed";
}

}  // namespace tool_export
}  // namespace
