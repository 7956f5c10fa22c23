// The editor's "Export as AVI video" driven with real key presses on Xvfb:
// the preview renders each frame and the export reads it back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(AppEditorExportAVI, MenuCommandRendersThroughThePreview) {
  for (const char* program : {"xvfb-run", "xdotool", "ffprobe", "ffmpeg"}) {
    if (!gd::test::HaveProgram(program)) GTEST_SKIP() << program << " missing";
  }
  gd::test::TempDir dir;
  // A one-colour project whose single order lasts 25 ticks (half a second).
  auto r = gd::test::RunProgram(
      {gd::test::kPython, (gd::test::DataDir() / "render" / "make_render_projects.py").string(), dir.Path().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = gd::test::RunProgram({gd::test::kPython, "-c",
                            "import json, sys\n"
                            "p = json.load(open(sys.argv[1]))\n"
                            "for t in p['tracks']:\n"
                            "    for o in t['patternorders']: o['duration'] = 25\n"
                            "json.dump(p, open(sys.argv[2], 'w'))\n",
                            (dir / "flat.vlq").string(), (dir / "short.vlq").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const auto exe = fs::absolute(gd::test::BinDir() / "glimmerdock").string();
  const std::string script =
      "mkdir -m 700 -p \"$PWD/xdg\"; export XDG_RUNTIME_DIR=\"$PWD/xdg\"; \"" + exe +
      "\" --openproject \"$PWD/short.vlq\" & pid=$!; "
      "for i in $(seq 1 360); do w=$(xdotool search --onlyvisible --name '^\\.glimmerdock$' | head -1); "
      "[ -n \"$w\" ] && break; sleep 0.5; done; sleep 2; "
      // The command returns at once while the project still opens (a file
      // operation runs): ask again until its dialog shows.
      "for a in 1 2 3 4 5 6; do xdotool windowfocus --sync $w; xdotool key alt+f; sleep 1; xdotool key v; found=; "
      "for i in $(seq 1 20); do xdotool search --onlyvisible --name 'Export as AVI video' >/dev/null && found=1 && break; sleep 0.5; done; "
      "[ -n \"$found\" ] && break; xdotool key Escape; sleep 1; done; "
      "echo \"export dialog: ${found:-not shown}\" >&2; "
      // The file name goes into the dialog once it has the focus; a name
      // typed too early on a loaded machine is typed again while the dialog
      // still shows.
      "for t in 1 2 3; do d=$(xdotool search --onlyvisible --name 'Export as AVI video' | head -1); "
      "if [ -n \"$d\" ]; then xdotool windowfocus --sync $d; sleep 0.5; xdotool key ctrl+a; "
      "xdotool type --delay 20 \"$PWD/video\"; xdotool key Return; fi; codec=; "
      "for i in $(seq 1 40); do xdotool search --onlyvisible --name '^Codec$' >/dev/null && codec=1 && break; sleep 0.5; done; "
      "[ -n \"$codec\" ] && break; echo 'no codec dialog yet' >&2; done; "
      "echo \"codec dialog: ${codec:-not shown}\" >&2; "
      "sleep 0.5; xdotool key Return; "
      // A key press lost on a loaded machine leaves the codec dialog up:
      // confirm it again while it shows.
      "for i in $(seq 1 240); do [ -f \"$PWD/video.avi\" ] && break; "
      "if [ $((i % 10)) = 0 ] && c=$(xdotool search --onlyvisible --name '^Codec$' | head -1) && [ -n \"$c\" ]; then "
      "echo 'codec dialog still up: Return again' >&2; xdotool windowfocus --sync $c; xdotool key Return; fi; "
      "sleep 0.5; done; sleep 1; "
      "kill $pid; wait $pid 2>/dev/null; true";
  r = gd::test::RunProgram({"xvfb-run", "-a", "-n", "126", "-s", "-screen 0 1280x1024x24", "sh", "-c", script}, dir.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const fs::path video = dir / "video.avi";
  ASSERT_TRUE(fs::exists(video)) << r.err;

  // Motion JPEG (preselected), 60 frames a second, about half a second of
  // frames; the picture inside the output rectangle is the project's colour.
  r = gd::test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                            "stream=codec_name,r_frame_rate,nb_read_frames", "-of", "csv=p=0", video.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream fields(r.out);
  std::string codec, rate, frames;
  std::getline(fields, codec, ',');
  std::getline(fields, rate, ',');
  std::getline(fields, frames);
  EXPECT_EQ(codec, "mjpeg");
  EXPECT_EQ(rate, "60/1");
  EXPECT_GE(std::stoi(frames), 25);
  EXPECT_LE(std::stoi(frames), 40);
  r = gd::test::RunProgram({gd::test::kPython, "-c",
                            "import subprocess, sys\n"
                            "out = subprocess.run(['ffmpeg', '-v', 'error', '-i', sys.argv[1], '-vframes', '1',\n"
                            "                      '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],\n"
                            "                     capture_output=True, check=True).stdout\n"
                            "probe = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'v:0',\n"
                            "                        '-show_entries', 'stream=width,height', '-of', 'csv=p=0', sys.argv[1]],\n"
                            "                       capture_output=True, text=True, check=True).stdout\n"
                            "w, h = map(int, probe.strip().split(','))\n"
                            "i = ((h // 2) * w + w // 2) * 3\n"
                            "print(*out[i:i + 3])\n",
                            video.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  int red = 0, green = 0, blue = 0;
  std::istringstream(r.out) >> red >> green >> blue;
  EXPECT_NEAR(red, 51, 6) << r.out;
  EXPECT_NEAR(green, 153, 6) << r.out;
  EXPECT_NEAR(blue, 204, 6) << r.out;
}

}  // namespace
