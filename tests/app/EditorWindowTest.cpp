// The editor opens its main window on a real X server (Xvfb).
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace {

TEST(AppEditorWindow, OpensMainWindowTitledGlimmerdock) {
  if (!gd::test::HaveProgram("xvfb-run") || !gd::test::HaveProgram("xwininfo")) {
    GTEST_SKIP() << "xvfb-run or xwininfo missing";
  }
  gd::test::TempDir dir;
  const auto exe = std::filesystem::absolute(gd::test::BinDir() / "glimmerdock").string();
  // Poll the window tree for up to 180 s (sanitizer builds start slowly on a loaded machine), then
  // end the editor; the script prints the line naming our window.
  const std::string script =
      "mkdir -m 700 -p \"$PWD/xdg\"; export XDG_RUNTIME_DIR=\"$PWD/xdg\"; \"" + exe +
      "\" & pid=$!; for i in $(seq 1 360); do "
      "  w=$(xwininfo -root -tree | grep '\"\\.glimmerdock\"'); "
      "  if [ -n \"$w\" ]; then echo \"$w\"; break; fi; sleep 0.5; done; "
      "kill $pid; wait $pid 2>/dev/null; true";
  const auto r = gd::test::RunProgram(
      {"xvfb-run", "-a", "-n", "118", "-s", "-screen 0 1280x1024x24", "sh", "-c", script}, dir.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\".glimmerdock\""), std::string::npos) << r.out << r.err;
}

}  // namespace
