// The mode switch, run end to end on copies of the built executable.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/StartUp.h"
#include "tests/support/TestSupport.h"

namespace {

using gd::test::RunProgram;
using gd::test::TempDir;

std::filesystem::path Glimmerdock() {
  return std::filesystem::absolute(gd::test::BinDir() / "glimmerdock");
}

// A copy of glimmerdock carrying `bytes` as its ".demodat" section.
std::filesystem::path DemoCopy(const TempDir& dir, const std::string& bytes) {
  gd::test::WriteText(dir / "blob", bytes);
  const auto out = dir / "demo";
  const auto r = RunProgram({"objcopy", "--add-section", ".demodat=" + (dir / "blob").string(),
                      "--set-section-flags", ".demodat=noload,readonly", Glimmerdock().string(),
                      out.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return out;
}

// The window system, sound and the HTTP server are opened when a command
// first needs them, so no process starts with them or what they pull in.
TEST(AppStartUp, ExecutablesStartWithoutWindowSoundOrServerLibraries) {
  const char* const optional[] = {"libSDL2", "libasound", "libmicrohttpd", "libgnutls", "libpulse", "libX11",
                                  "libwayland"};
  for (const char* exe : {"glimmerdock", "glimmerdock-tool"}) {
    const auto r = RunProgram({"ldd", (gd::test::BinDir() / exe).string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_NE(r.out.find("libstdc++"), std::string::npos) << r.out;
    for (const char* library : optional) EXPECT_EQ(r.out.find(library), std::string::npos) << exe << ":\n" << r.out;
  }
}

TEST(AppStartUp, DemoSectionTakesThePlayerPath) {
  TempDir dir;
  const auto r = RunProgram({DemoCopy(dir, "not a real demo").string()}, dir.Path());
  // The player reports its failure with the crash report and exit code 1:
  // fifteen bytes are no demo.
  EXPECT_EQ(r.exitCode, gd::kExitPlayerFailure) << r.err;
  EXPECT_NE(r.err.find("Program exception! "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Exception class: EDemoData"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Message: The demo data is too short"), std::string::npos) << r.err;
}

TEST(AppStartUp, EmptyDemoSectionEndsWithZero) {
  TempDir dir;
  const auto r = RunProgram({DemoCopy(dir, "").string()}, dir.Path());
  EXPECT_EQ(r.exitCode, gd::kExitOk) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(AppStartUp, TestFileReplacesTheSection) {
  TempDir dir;
  const auto demo = DemoCopy(dir, "");
  gd::test::WriteText(dir / "testbla.zip", "PK demo");
  const auto r = RunProgram({demo.string()}, dir.Path());
  EXPECT_EQ(r.exitCode, gd::kExitPlayerFailure) << r.err;

  // The plain executable takes the player path too.
  const auto plain = RunProgram({Glimmerdock().string()}, dir.Path());
  EXPECT_EQ(plain.exitCode, gd::kExitPlayerFailure) << plain.err;

  // An empty test file is an empty demo, which ends at once.
  gd::test::WriteText(dir / "testbla.zip", "");
  EXPECT_EQ(RunProgram({Glimmerdock().string()}, dir.Path()).exitCode, gd::kExitOk);
}

TEST(AppStartUp, UnreadableTestFileIsAnUnhandledException) {
  TempDir dir;
  // /proc/self/mem is a regular file whose first page cannot be read.
  std::filesystem::create_symlink("/proc/self/mem", dir / "testbla.zip");
  const auto r = RunProgram({Glimmerdock().string()}, dir.Path());
  EXPECT_EQ(r.exitCode, gd::kExitUnhandledException) << r.err;
  EXPECT_NE(r.err.find("Message: read: testbla.zip"), std::string::npos) << r.err;
}

// The editor's command line is checked before the editor module is opened:
// help and refusals need no display. Without a display the editor says so
// and ends (Qt would abort under xcb and crash under offscreen). An
// exported demo never reads its command line.
TEST(AppStartUp, EditorCommandLineAndDisplayAreCheckedFirst) {
  TempDir dir;
  const std::string exe = Glimmerdock().string();
  const auto help = RunProgram({exe, "--help"}, dir.Path());
  EXPECT_EQ(help.exitCode, gd::kExitOk) << help.err;
  EXPECT_EQ(help.out.rfind("usage: glimmerdock ", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--previewwidth W --previewheight H"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"--bogus"}, "glimmerdock: unknown option: '--bogus'\nusage: glimmerdock "},
      {{"--previewwidth", "abc"}, "glimmerdock: --previewwidth: 'abc' is not an integer\n"},
      {{"--openproject", "a.vlq", "--exportvideocodec", "h265"}, "--exportvideocodec: unknown codec 'h265'"},
      {{"a.vlq"}, "unexpected argument 'a.vlq'"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = RunProgram(argv, dir.Path());
    EXPECT_EQ(r.exitCode, gd::kExitUsage) << c.args[0] << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.args[0];
  }

  const struct {
    std::vector<std::string> env;
    std::string message;
  } displays[] = {
      {{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"}, "the editor needs a display: DISPLAY is not set"},
      {{"QT_QPA_PLATFORM=offscreen"}, "the editor needs a display"},
      {{"-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb", "DISPLAY=:7391"}, "the editor cannot open its windows"},
  };
  for (const auto& d : displays) {
    std::vector<std::string> argv{"env"};
    argv.insert(argv.end(), d.env.begin(), d.env.end());
    argv.push_back(exe);
    const auto r = RunProgram(argv, dir.Path());
    EXPECT_EQ(r.exitCode, 1) << d.message << "\n" << r.err;
    EXPECT_NE(r.err.find("glimmerdock: " + d.message), std::string::npos) << r.err;
  }

  // The player takes no switches and refuses none.
  const auto empty = RunProgram({DemoCopy(dir, "").string(), "--bogus", "--previewwidth", "abc"}, dir.Path());
  EXPECT_EQ(empty.exitCode, gd::kExitOk) << empty.err;
  EXPECT_EQ(empty.err, "");
  const auto demo = RunProgram({DemoCopy(dir, "not a real demo").string(), "--help"}, dir.Path());
  EXPECT_EQ(demo.exitCode, gd::kExitPlayerFailure) << demo.err;
  EXPECT_EQ(demo.out, "");
}

TEST(AppStartUp, FindDemoDataRules) {
  TempDir dir;
  auto none = gd::FindDemoData(std::nullopt, dir / "testbla.zip");
  EXPECT_FALSE(none.demoMode);
  auto section = gd::FindDemoData(std::vector<std::uint8_t>{1, 2}, dir / "testbla.zip");
  EXPECT_TRUE(section.demoMode);
  EXPECT_EQ(section.bytes.size(), 2u);
  gd::test::WriteText(dir / "testbla.zip", "abc");
  auto file = gd::FindDemoData(std::vector<std::uint8_t>{1, 2}, dir / "testbla.zip");
  EXPECT_EQ(file.bytes.size(), 3u);
}

}  // namespace

namespace {

// The player must start on machines without Qt: only the editor module links it.
TEST(AppStartUp, ExecutableLinksNoQtButTheEditorModuleDoes) {
  const auto exe = gd::test::RunProgram({"ldd", Glimmerdock().string()});
  ASSERT_EQ(exe.exitCode, 0) << exe.err;
  EXPECT_EQ(exe.out.find("libQt"), std::string::npos) << exe.out;
  const auto module = std::filesystem::absolute(gd::test::BinDir() / "libglimmerdock-editor.so");
  ASSERT_TRUE(std::filesystem::exists(module));
  EXPECT_NE(gd::test::RunProgram({"ldd", module.string()}).out.find("libQt6Widgets"),
            std::string::npos);
}

}  // namespace
