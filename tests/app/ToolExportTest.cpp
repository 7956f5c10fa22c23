// glimmerdock-tool export-c and export-exe as a user meets them: the shader
// check's warnings, exports that are the same bytes every time, and failed
// exports that leave the target folder as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// A macro named on a #line line takes its new name there as well: the
// minified stage builds, and the C export writes its files without a word.
// (Stages that build as written but not minified stop the export; that
// check is tested with the shader building.)
TEST(ToolExport, CSourceExportMinifiesAMacroNamedOnALineDirective) {
  TempDir dir;
  const fs::path project = BrokenExample(dir / "project", "\n#define SOURCE_NUMBER 2\n#line 10 SOURCE_NUMBER\n");
  fs::create_directories(dir / "out");
  const auto r = RunProgram({Tool(), "export-c", project.string(), (dir / "out" / "intro.c").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_regular_file(dir / "out" / "intro.c"));
}

// __LINE__ in the exported intro is the line the user wrote in the stage
// (the fragment shader of shader 2 includes a shared text, whose lines do
// not count), in code and in a condition, as the editor's preview has it.
TEST(ToolExport, CSourceExportKeepsTheLinesTheUserWrote) {
  TempDir dir;
  const auto lines = RunProgram({gd::test::kPython, "-c", R"(
import json, sys
p = json.load(open(sys.argv[1], encoding='latin-1'))
print(len([s for s in p['shaders'] if s['id'] == 2][0]['fragmentshader'].splitlines()))
)",
                                 Example().string()});
  ASSERT_EQ(lines.exitCode, 0) << lines.err;
  const std::string probe = std::to_string(std::stoi(lines.out) + 2);
  const fs::path project = BrokenExample(
      dir / "project", "\nconst float probeLine = float(__LINE__);\n#if __LINE__ != " + probe +
                           " + 1\n#error the line is lost\n#endif\n");
  fs::create_directories(dir / "out");
  const auto r = RunProgram({Tool(), "export-c", project.string(), (dir / "out" / "intro.c").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string intro = gd::test::ReadText(dir / "out" / "intro.c");
  EXPECT_NE(intro.find("=float(" + probe + ");"), std::string::npos) << probe;
  const auto prepared = RunProgram({Tool(), "prepare-shader", project.string(), "2"});
  EXPECT_EQ(prepared.exitCode, 0) << prepared.err;
  EXPECT_NE(prepared.out.find("probeLine = float(" + probe + ");"), std::string::npos) << prepared.out;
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
    EXPECT_NE(r.err.find("it is a folder"), std::string::npos) << r.err;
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
// file is refused before anything is read or written, and stays as it was;
// so is a new file that the project would read as its song, module or
// picture the next time it is opened.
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
      // New files under names the project reader looks for.
      {"export-exe", folder / "g.wav", "would read it as its own song"},
      {"export-c", folder / "g.kxm", "would read it as its own tracker module"},
      {"export-exe", dir / "p" / ".." / "p" / "g_fbo9.bin", "would read it as its own side file"},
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

// The C export's side files have fixed names ("data.o", "build.sh", the
// blobs): a side file the project names so is refused as the C file would
// be, before anything is written.
TEST(ToolExport, CSourceSideFilesNeverLandOnTheProjectsFiles) {
  TempDir dir;
  const fs::path folder = dir / "p";
  fs::create_directories(folder);
  for (const auto& e : fs::directory_iterator(gd::test::DataDir() / "project" / "fixture"))
    if (e.is_regular_file()) fs::copy_file(e.path(), folder / e.path().filename());
  fs::rename(folder / "fixture_fbo3.bin", folder / "data.o");
  std::string text = gd::test::ReadText(folder / "fixture.vlq");
  const std::string named = "\"fixture_fbo3.bin\"";
  ASSERT_NE(text.find(named), std::string::npos);
  text.replace(text.find(named), named.size(), "\"data.o\"");
  gd::test::WriteText(folder / "fixture.vlq", text);
  const auto before = Contents(folder);
  const auto r = RunProgram({Tool(), "export-c", (folder / "fixture.vlq").string(), (folder / "intro.c").string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("refusing to write " + (folder / "data.o").string() + ": "), std::string::npos) << r.err;
  EXPECT_TRUE(Contents(folder) == before) << "a file of the project changed or was added";
}

// The tool run under a umask (the shell sets it, then becomes the tool).
gd::test::RunResult RunUnderUmask(const char* mask, std::vector<std::string> args) {
  std::vector<std::string> argv{"sh", "-c", std::string("umask ") + mask + " && exec \"$0\" \"$@\"", Tool()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

// The names in a folder, sorted; nothing is opened (links stay names, a
// FIFO is not read).
std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned ModeOf(const fs::path& file) { return static_cast<unsigned>(fs::status(file).permissions()) & 0777; }

// Outputs named through symbolic links are written where the links point
// (the C export's side files beside its C file), the links stay links; a
// FIFO in an output's place is refused by every writing command with exit 1
// and nothing written beside it.
TEST(ToolExport, OutputsGoThroughLinksAndNeverOverSpecialFiles) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "links");
  fs::create_symlink("../real/intro.c", dir / "links" / "intro.c");
  fs::create_symlink("../real/demo", dir / "links" / "demo");
  fs::create_symlink("../real/saved.vlq", dir / "links" / "saved.vlq");
  for (const auto& [command, target] : std::vector<std::pair<std::string, std::string>>{
           {"export-c", "intro.c"}, {"export-exe", "demo"}, {"project-resave", "saved.vlq"}}) {
    const auto r = RunProgram({Tool(), command, Example().string(), (dir / "links" / target).string()});
    EXPECT_EQ(r.exitCode, 0) << command << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "links" / target)) << command;
    EXPECT_TRUE(fs::is_regular_file(dir / "real" / target)) << command;
  }
  // The saved project's song goes beside the file that holds the project
  // text, where the reader looks for it through the link and directly.
  EXPECT_EQ(Listing(dir / "links"), (std::vector<std::string>{"demo", "intro.c", "saved.vlq"}));
  for (const char* side : {"build.sh", "data.asm", "data.o", "oggdata.bin", "saved.ogg"})
    EXPECT_TRUE(fs::exists(dir / "real" / side)) << side;

  const fs::path fifo = dir / "fifo" / "out.vlq";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(RunProgram({"mkfifo", fifo.string()}).exitCode, 0);
  for (const char* command : {"export-c", "export-exe", "project-resave", "project-pack"}) {
    const auto r = RunProgram({Tool(), command, Example().string(), fifo.string()});
    EXPECT_EQ(r.exitCode, 1) << command << r.err;
    EXPECT_NE(r.err.find("refusing to write " + fifo.string() + ": it is a FIFO, not a regular file"),
              std::string::npos)
        << command << r.err;
    // Listed, not read: opening the FIFO would wait for a writer.
    EXPECT_EQ(Listing(fifo.parent_path()), std::vector<std::string>{"out.vlq"}) << command;
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
}

// One rule for the mode of every output: a new file gets 0666 (0777 for the
// executable and build.sh) reduced by the umask; a replaced file keeps its
// mode; a read-only file is refused and keeps its bytes.
TEST(ToolExport, OutputModesFollowOneRule) {
  TempDir dir;
  for (const char* mask : {"002", "077"}) {
    SCOPED_TRACE(mask);
    const fs::path out = dir / mask;
    fs::create_directories(out);
    const unsigned data = std::string(mask) == "002" ? 0664 : 0600, program = std::string(mask) == "002" ? 0775 : 0700;
    auto r = RunUnderUmask(mask, {"export-c", Example().string(), (out / "intro.c").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ModeOf(out / "intro.c"), data);
    EXPECT_EQ(ModeOf(out / "data.o"), data);
    EXPECT_EQ(ModeOf(out / "build.sh"), program);
    if (std::string(mask) == "077") continue;  // the others as under 002
    r = RunUnderUmask(mask, {"export-exe", Example().string(), (out / "demo").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ModeOf(out / "demo"), program);
    r = RunUnderUmask(mask, {"project-pack", Example().string(), (out / "demo.zip").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ModeOf(out / "demo.zip"), data);
    r = RunUnderUmask(mask, {"project-resave", Example().string(), (out / "copy.vlq").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ModeOf(out / "copy.vlq"), data);
  }
  // Replaced: the file's own mode stays (also for the executable, which
  // stays executable for whoever may read it).
  fs::permissions(dir / "002" / "copy.vlq", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir / "002" / "demo", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto r = RunUnderUmask("022", {"project-resave", Example().string(), (dir / "002" / "copy.vlq").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ModeOf(dir / "002" / "copy.vlq"), 0600u);
  r = RunUnderUmask("022", {"export-exe", Example().string(), (dir / "002" / "demo").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ModeOf(dir / "002" / "demo"), 0750u);
  // Read-only: refused, as root too.
  gd::test::WriteText(dir / "readonly.vlq", "kept");
  fs::permissions(dir / "readonly.vlq", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  for (const char* command : {"project-resave", "export-exe"}) {
    r = RunProgram({Tool(), command, Example().string(), (dir / "readonly.vlq").string()});
    EXPECT_EQ(r.exitCode, 1) << command << r.err;
    EXPECT_NE(r.err.find("refusing to replace " + (dir / "readonly.vlq").string() + ": it is read-only"),
              std::string::npos)
        << command << r.err;
    EXPECT_EQ(gd::test::ReadText(dir / "readonly.vlq"), "kept");
  }
}

// A project saved without a song beside another project's song of its new
// name does not take that song up when it is opened again; a project saved
// with its song reads it back, and one written before the marker existed
// (the example) reads its song as always.
TEST(ToolExport, ASavedProjectReadsBackOnlyItsOwnSong) {
  TempDir dir;
  fs::create_directories(dir / "p");
  fs::create_directories(dir / "q");
  for (const auto& e : fs::directory_iterator(gd::test::DataDir() / "project" / "fixture"))
    if (e.is_regular_file()) fs::copy_file(e.path(), dir / "p" / e.path().filename());
  fs::copy_file(Example().parent_path() / "glimmer.ogg", dir / "q" / "other.ogg");
  gd::test::WriteText(dir / "q" / "other.kxm", "another project's module");
  auto r = RunProgram(
      {Tool(), "project-resave", (dir / "p" / "fixture.vlq").string(), (dir / "q" / "other.vlq").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto music = [&](const fs::path& project) {
    const auto info = RunProgram({Tool(), "project-info", project.string()});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    const auto py = RunProgram({gd::test::kPython, "-c",
                                "import json, sys\nm = json.load(sys.stdin)['music']\n"
                                "print(m['found'], m['loaded'], m['modulefound'])\n"},
                               {}, info.out);
    return py.out;
  };
  EXPECT_EQ(music(dir / "q" / "other.vlq"), "False False False\n");
  r = RunProgram({Tool(), "project-resave", Example().string(), (dir / "q" / "withsong.vlq").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(music(dir / "q" / "withsong.vlq"), "True True False\n");
  EXPECT_EQ(music(Example()), "True True False\n");
  // The export's message says why there is no music.
  r = RunProgram({Tool(), "export-c", (dir / "q" / "other.vlq").string(), (dir / "q" / "intro.c").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("no music: the project was saved without a song; the intro is silent"), std::string::npos)
      << r.err;
}

// A side file the project names and that is missing: the element opens
// empty, and every command that loads the project says so, naming the file.
TEST(ToolExport, MissingSideFilesAreWarnedAbout) {
  TempDir dir;
  fs::create_directories(dir / "p");
  for (const auto& e : fs::directory_iterator(gd::test::DataDir() / "project" / "fixture"))
    if (e.is_regular_file() && e.path().filename() != "fixture_fbo3.bin")
      fs::copy_file(e.path(), dir / "p" / e.path().filename());
  const std::string warning = "warning: FBO 3 data: " + (dir / "p" / "fixture_fbo3.bin").string() + " is missing";
  for (const char* command : {"project-info", "export-c", "export-exe"}) {
    std::vector<std::string> argv{Tool(), command, (dir / "p" / "fixture.vlq").string()};
    if (std::string(command) == "export-c") argv.push_back((dir / "intro.c").string());
    if (std::string(command) == "export-exe") argv.push_back((dir / "demo").string());
    const auto r = RunProgram(argv);
    EXPECT_EQ(Count(r.err, std::string("glimmerdock-tool ") + command + ": " + warning), 1u) << command << r.err;
  }
}

// The intro plays the song the demo plays. An Ogg Vorbis song that the
// intro's decoder would play otherwise (six or eight channels, handed to the
// sound device in another order; a chain whose links differ in rate, of which
// it plays the first link) goes in as the decoded 16-bit stereo PCM, and the
// export says so; what the intro unpacks (LZMA, as its decoder reads it) is
// decode-music's song byte for byte, of full length, with each loudspeaker
// on its side. One link of one or two channels is embedded as it is.
TEST(ToolExport, CSourceExportCarriesTheSongTheDemoPlays) {
  if (!gd::test::HaveProgram("oggenc")) GTEST_SKIP() << "oggenc missing";
  TempDir dir;
  // Channel amplitudes of a 440 Hz sine, in the Vorbis channel order: the
  // 5.1 front left (FL C FR RL RR LFE), the 7.1 front right (FL C FR SL SR
  // RL RR LFE); the chain is 2 s at 44100 Hz, then 2 s at 22050 Hz.
  auto r = RunProgram({gd::test::kPython, "-c", R"(
import math, struct, subprocess, sys
def encode(path, rate, seconds, amplitudes, serial):
    n = int(rate * seconds)
    frame = struct.Struct('<%dh' % len(amplitudes))
    data = b''.join(frame.pack(*[int(a * math.sin(2 * math.pi * 440 * i / rate)) for a in amplitudes])
                    for i in range(n))
    subprocess.run(['oggenc', '-Q', '--raw', '--raw-chan=%d' % len(amplitudes), '--raw-rate=%d' % rate,
                    '--raw-bits=16', '--raw-endianness=0', '-s', str(serial), '-o', path, '-'],
                   input=data, check=True)
d = sys.argv[1]
encode(d + '/six.ogg', 44100, 2, [16000, 0, 0, 0, 0, 0], 1)
encode(d + '/eight.ogg', 44100, 2, [0, 0, 16000, 0, 0, 0, 0, 0], 2)
encode(d + '/a.ogg', 44100, 2, [12000, 12000], 3)
encode(d + '/b.ogg', 22050, 2, [12000, 12000], 4)
open(d + '/chain.ogg', 'wb').write(open(d + '/a.ogg', 'rb').read() + open(d + '/b.ogg', 'rb').read())
encode(d + '/stereo.ogg', 44100, 1, [12000, 6000], 5)
encode(d + '/mono.ogg', 22050, 1, [12000], 6)
)", dir.Path().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const struct {
    const char* song;
    const char* why;  // "" for an Ogg embedded as it is
    // Seconds of music, and the RMS levels of left and right expected in
    // each second-long window of it.
    double seconds;
    double left, right;
  } kCases[] = {
      {"six", "it has 6 channels", 2, 16000 / 4 / std::sqrt(2.0), 0},
      {"eight", "it has 8 channels", 2, 0, 16000 / 5 / std::sqrt(2.0)},
      {"chain", "it is a chain of 2 links", 4, 12000 / std::sqrt(2.0), 12000 / std::sqrt(2.0)},
      {"stereo", "", 1, 0, 0},
      {"mono", "", 1, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.song);
    const fs::path folder = dir / c.song;
    fs::create_directories(folder / "out");
    fs::copy_file(Example(), folder / "g.vlq");
    fs::copy_file(dir / (std::string(c.song) + ".ogg"), folder / "g.ogg");
    r = RunProgram({Tool(), "export-c", (folder / "g.vlq").string(), (folder / "out" / "intro.c").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string intro = gd::test::ReadText(folder / "out" / "intro.c");
    if (*c.why == '\0') {
      EXPECT_EQ(r.err, "");
      EXPECT_NE(intro.find("#define SOUND_OGG 1"), std::string::npos);
      EXPECT_EQ(gd::test::ReadText(folder / "out" / "oggdata.bin"), gd::test::ReadText(folder / "g.ogg"));
      EXPECT_FALSE(fs::exists(folder / "out" / "soundcompresseddata.bin"));
      continue;
    }
    EXPECT_EQ(r.err, "glimmerdock-tool export-c: warning: the Ogg Vorbis song is not embedded as it is: " +
                         std::string(c.why) +
                         (std::string(c.song) == "chain" ? ", of which the intro's Ogg decoder plays only the first"
                                                          : ", which the intro's Ogg decoder hands to the sound "
                                                            "device in another order than the device takes them") +
                         "; the intro plays it as the demo does, decoded to 16-bit stereo PCM at 44100 Hz "
                         "(soundcompresseddata.bin)\n");
    EXPECT_EQ(intro.find("#define SOUND_OGG"), std::string::npos);
    EXPECT_NE(intro.find("#define SOUND_PCM 1"), std::string::npos);
    EXPECT_NE(intro.find("#define SampleRate 44100"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "out" / "oggdata.bin"));
    r = RunProgram({Tool(), "decode-music", (folder / "g.ogg").string(), (folder / "song.raw").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The intro's data unpacked, compared with decode-music's song; its size
    // is the one the intro is built with; then its length and levels.
    r = RunProgram({gd::test::kPython, "-c", R"(
import array, lzma, math, re, sys
out, raw, seconds, left, right = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
pcm = lzma.decompress(open(out + '/soundcompresseddata.bin', 'rb').read(), format=lzma.FORMAT_ALONE)
song = open(raw, 'rb').read()
if pcm != song: sys.exit('the intro data (%d bytes) is not the decoded song (%d bytes)' % (len(pcm), len(song)))
size = int(re.search(r'#define SoundDataRawSize (\d+)u', open(out + '/intro.c').read()).group(1))
if size != len(pcm): sys.exit('SoundDataRawSize %d, data %d' % (size, len(pcm)))
s = array.array('h', pcm)
frames = len(s) // 2
if frames < seconds * 44100: sys.exit('%d frames for %g s' % (frames, seconds))
def rms(channel, start, end):
    v = s[2 * int(start * 44100) + channel:2 * int(end * 44100):2]
    return math.sqrt(sum(x * x for x in v) / len(v))
for start in range(int(seconds)):
    for channel, want in ((0, left), (1, right)):
        got = rms(channel, start + 0.1, start + 0.9)
        ok = abs(got - want) < 0.1 * want if want else got < 50
        if not ok: sys.exit('second %d, channel %d: RMS %.1f, expected %.1f' % (start, channel, got, want))
)",
                     (folder / "out").string(), (folder / "song.raw").string(), std::to_string(c.seconds),
                     std::to_string(c.left), std::to_string(c.right)});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
}

}  // namespace tool_export
}  // namespace
