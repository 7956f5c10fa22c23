// The editor's "Export as EXE" driven with real key presses on Xvfb.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Cancelling the file dialog writes nothing; an export answered by closing
// the "Compress assets?" box (Escape) and one answered with its default
// button both write a demo executable, so the busy flag is cleared after
// every path.
TEST(AppEditorExportEXE, MenuCommandWritesTheDemo) {
  for (const char* program : {"xvfb-run", "xdotool", "readelf"}) {
    if (!gd::test::HaveProgram(program)) GTEST_SKIP() << program << " missing";
  }
  gd::test::TempDir dir;
  const auto exe = fs::absolute(gd::test::BinDir() / "glimmerdock").string();
  // Two File entries share the mnemonic E ("Export as &EXE" and "&Export as
  // C code"): the key highlights the first of them, Return takes it.
  const std::string open = "xdotool windowfocus --sync $w; xdotool key alt+f; sleep 1; xdotool key e; sleep 0.3; "
                           "xdotool key Return; "
                           "for i in $(seq 1 60); do xdotool search --name 'Export as EXE' >/dev/null && break; "
                           "sleep 0.5; done; sleep 0.5; ";
  const std::string waitFor = "for i in $(seq 1 120); do [ -f \"$1\" ] && break; sleep 0.5; done; sleep 1; ";
  const std::string script =
      "mkdir -m 700 -p \"$PWD/xdg\"; export XDG_RUNTIME_DIR=\"$PWD/xdg\"; \"" + exe +
      "\" & pid=$!; for i in $(seq 1 360); do w=$(xdotool search --onlyvisible --name '^\\.glimmerdock$' | head -1); "
      "[ -n \"$w\" ] && break; sleep 0.5; done; sleep 1; " +
      open + "xdotool key Escape; sleep 1; " +                                              // cancelled
      open + "xdotool type --delay 20 \"$PWD/one\"; xdotool key Return; sleep 1.5; xdotool key Escape; " +
      "set -- \"$PWD/one\"; " + waitFor +                                                    // closed: No
      open + "xdotool type --delay 20 \"$PWD/two\"; xdotool key Return; sleep 1.5; xdotool key Return; " +
      "set -- \"$PWD/two\"; " + waitFor + "kill $pid; wait $pid 2>/dev/null; true";
  const auto r = gd::test::RunProgram({"xvfb-run", "-a", "-n", "110", "-s", "-screen 0 1280x1024x24", "sh", "-c", script}, dir.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.Path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u) << "a cancelled dialog wrote a file, or an export failed";
  for (const char* name : {"one", "two"}) {
    ASSERT_TRUE(fs::exists(dir / name)) << name << "\n" << r.err;
    const auto elf = gd::test::RunProgram({"readelf", "-S", (dir / name).string()});
    EXPECT_NE(elf.out.find(".demodat"), std::string::npos) << name;
  }
}

}  // namespace
