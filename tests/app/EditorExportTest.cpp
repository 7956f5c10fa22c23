// The editor's File -> "Export as EXE" and "&Export as C code" on Xvfb,
// driven through the script face (GLIMMERDOCK_EDITOR_SCRIPT): Qt's own save
// dialogs and message boxes answered as a user would, the outcome read from
// the recorded messages and the files on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {
namespace editor_export {

namespace fs = std::filesystem;
using gd::test::RunProgram;

// The example with a fragment shader that does not compile, opened from
// `project/`, the editor started in `cwd/`. The save dialogs get bare file
// names, which they take in the folder they start in: the project's. A
// cancelled dialog writes nothing; the "Compress assets?" box closed
// without an answer counts as No; each export ends with a message naming
// what it wrote and the shader that will not build, and the busy flag is
// clear afterwards. A bare name whose file with the added ".c" exists is
// asked about, and No leaves that file alone.
TEST(AppEditorExport, MenuCommandsWriteBesideTheProjectAndReport) {
  if (!gd::test::HaveProgram("xvfb-run")) GTEST_SKIP() << "xvfb-run missing";
  gd::test::TempDir dir;
  const fs::path project = dir / "project", cwd = dir / "cwd";
  for (const fs::path& folder : {project, cwd}) fs::create_directories(folder);
  const fs::path example = gd::test::SourceDir() / "examples" / "glimmer" / "glimmer.vlq";
  auto r = RunProgram({gd::test::kPython, "-c", R"(
import json, shutil, sys
p = json.load(open(sys.argv[1], encoding='latin-1'))
p['shaders'][1]['fragmentshader'] += '\nvoid broken( {\n'
json.dump(p, open(sys.argv[2] + '/broken.vlq', 'w', encoding='latin-1'))
shutil.copy(sys.argv[1][:-4] + '.ogg', sys.argv[2] + '/broken.ogg')
)",
                       example.string(), project.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  gd::test::WriteText(project / "kept.c", "someone's source");
  gd::test::WriteText(dir / "steps.json", R"([
    {"do":"file","path":""},
    {"do":"menu","object":"ExportEXE1"},
    {"do":"file","path":"closed"},
    {"do":"menu","object":"ExportEXE1"},
    {"do":"file","path":"packed"},
    {"do":"answer","button":"Yes"},
    {"do":"menu","object":"ExportEXE1"},
    {"do":"file","path":"kept"},
    {"do":"answer","button":"No"},
    {"do":"menu","object":"Export1"},
    {"do":"file","path":"intro"},
    {"do":"menu","object":"Export1"},
    {"do":"idle"},
    {"do":"info","file":")" + (dir / "info.json").string() + R"("},
    {"do":"quit","code":0}
  ])");
  r = RunProgram(gd::test::EditorScriptCommand(dir.Path(), dir / "steps.json", 170, {"SDL_AUDIODRIVER=dummy"},
                                               {"--openproject", (project / "broken.vlq").string()}),
                 cwd);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_empty(cwd));
  const std::string editorLog = r.err;  // the script's steps and messages in order

  // The messages in order, as python3 reads them from the info file.
  r = RunProgram({gd::test::kPython, "-c", R"(
import json, sys
info = json.load(open(sys.argv[1]))
assert not info['fileOperationBusy']
for m in info['messages']:
    print(repr(m))
)",
                  (dir / "info.json").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string& messages = r.out;
  const auto written = [&](const fs::path& file) {
    return "Exported the demo to " + file.string() + " (" + std::to_string(fs::file_size(file)) + " bytes).";
  };
  for (const char* name : {"closed", "packed"}) {
    ASSERT_TRUE(fs::is_regular_file(project / name)) << name << "\n" << messages << editorLog;
    EXPECT_NE(messages.find(written(project / name)), std::string::npos) << messages;
    const auto elf = RunProgram({"readelf", "-S", (project / name).string()});
    EXPECT_NE(elf.out.find(".demodat"), std::string::npos) << name;
  }
  EXPECT_NE(messages.find("Exported " + (project / "intro.c").string() + " with data.asm, data.o, build.sh, "
                          "oggdata.bin beside it."),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("kept.c already exists"), std::string::npos) << messages;
  EXPECT_EQ(gd::test::ReadText(project / "kept.c"), "someone's source");
  for (const char* name : {"intro.c", "data.asm", "data.o", "build.sh", "oggdata.bin"}) {
    EXPECT_TRUE(fs::is_regular_file(project / name)) << name;
  }
  // "Compress assets?" asked twice, then three messages with the warning.
  std::size_t warnings = 0;
  const std::string warning = "shader 2 does not build: Fragment shader: ";
  for (auto at = messages.find(warning); at != std::string::npos; at = messages.find(warning, at + 1)) ++warnings;
  EXPECT_EQ(warnings, 3u) << messages;
  EXPECT_NE(messages.find("syntax error"), std::string::npos) << messages;
}

}  // namespace editor_export
}  // namespace
