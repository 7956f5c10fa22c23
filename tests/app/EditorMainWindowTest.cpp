// The editor's main window under Xvfb, driven through its script face
// (GLIMMERDOCK_EDITOR_SCRIPT): one editor start per scenario, the outcome
// read from the project-info JSON, the files on disk and the audio capture.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using gd::test::RunProgram;
using gd::test::RunResult;
using gd::test::TempDir;

class EditorMainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"xvfb-run"}) {
      if (!gd::test::HaveProgram(program)) GTEST_SKIP() << program << " missing";
    }
  }

  // Runs the editor with `steps` (a JSON array) and the given arguments; the
  // audio goes to SDL's disk driver (capture.raw) after ALSA and PortAudio
  // find no device.
  RunResult Run(const std::string& steps, const std::vector<std::string>& args = {}) {
    gd::test::WriteText(dir_ / "steps.json", steps);
    // Each scenario starts its search for a free display number elsewhere:
    // xvfb-run -a instances started at the same moment from the same number
    // can pick the same one.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const int display = 200 + static_cast<int>(std::hash<std::string>{}(name) % 600) + 4 * runs_++;
    std::vector<std::string> env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir_ / "capture.raw").string()};
    env.insert(env.end(), env_.begin(), env_.end());
    return RunProgram(gd::test::EditorScriptCommand(dir_.Path(), dir_ / "steps.json", display, env, args), dir_.Path());
  }

  // One value of the project-info JSON, printed by python3 (keys joined by "/").
  std::string Info(const std::string& file, const std::string& path) {
    const auto r = RunProgram({gd::test::kPython, "-c",
                               "import json, sys\n"
                               "v = json.load(open(sys.argv[1]))\n"
                               "for k in sys.argv[2].split('/'):\n"
                               "    v = v[int(k)] if isinstance(v, list) else v[k]\n"
                               "print(json.dumps(v, sort_keys=True))\n",
                               (dir_ / file).string(), path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  void MakeRenderProjects() {
    const auto r = RunProgram({gd::test::kPython, (gd::test::DataDir() / "render" / "make_render_projects.py").string(),
                               dir_.Path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  // layers.vlq: a render project (make_render_projects.py) with its server
  // enabled on a free loopback port, for the browser layers. WebEngine frees
  // some of its objects through a base of another size (inside its own
  // library, not ours): AddressSanitizer would stop the editor at its
  // close. The leak check at exit is off for these runs only: its
  // thread-stopping tracer now and then crashes on the browser's own
  // threads ("Tracer caught signal 11"), failing the run with no leak found.
  // The same editor paths run leak-checked in the other cases of this suite.
  void MakeLayerProject(const std::string& base) {
    MakeRenderProjects();
    const auto r = RunProgram({gd::test::kPython, "-c",
                               "import json, sys\n"
                               "d = json.load(open(sys.argv[1]))\n"
                               "d['httpserver'] = {'enabled': True, 'host': '127.0.0.1', 'port': 0}\n"
                               "json.dump(d, open(sys.argv[2], 'w'))\n",
                               P(base), P("layers.vlq")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const char* asan = std::getenv("ASAN_OPTIONS");
    env_.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                   "new_delete_type_mismatch=0:detect_leaks=0");
  }

  // A script step that POSTs a command array (JSON with its quotes escaped
  // for the script) to the editor's /process.
  static std::string Curl(const std::string& commands) {
    return R"({"do":"run","argv":["curl","-sSf","-X","POST","--data-binary",")" + commands +
           R"(","http://127.0.0.1:{httpPort}/process"]})";
  }

  TempDir dir_;
  int runs_ = 0;
  std::vector<std::string> env_;  // more NAME=VALUE for the editor
};

// New → edit → Save As → reopen from the command line: the saved project
// comes back; the pages and the defaults are those of a fresh project.
TEST_F(EditorMainWindow, FreshProjectSavedAndReopened) {
  MakeRenderProjects();
  auto r = Run(R"([
    {"do":"info","file":"fresh.json","widgets":["JvSpinEditBPM","ComboBoxTimeLineAlign","CheckBoxSoundActive",
      "sDecimalSpinEditCameraMovementSpeed","sDecimalSpinEditCameraRotationSpeed","SpinEditRenderUpdateInterval"]},
    {"do":"set","object":"JvSpinEditBPM","value":125},
    {"do":"set","object":"ListBoxProjectType","value":0},
    {"do":"info","file":"same.json"},
    {"do":"set","object":"JvSpinEditBPM","value":130},
    {"do":"set","object":"ComboBoxTimeLineAlign","value":"Bar"},
    {"do":"click","object":"ToolButtonAddNewTrack"},
    {"do":"file","path":")" + P("saved.vlq") + R"("},
    {"do":"menu","object":"SaveAs1"},
    {"do":"info","file":"saved.json"},
    {"do":"quit","code":7}
  ])");
  ASSERT_EQ(r.exitCode, 7) << r.err;
  EXPECT_EQ(Info("fresh.json", "bpm"), "12500");
  EXPECT_EQ(Info("fresh.json", "ticksPerRow"), "6");
  EXPECT_EQ(Info("fresh.json", "rowsPerPattern"), "64");
  EXPECT_EQ(Info("fresh.json", "inaccurateBPM"), "true");
  EXPECT_EQ(Info("fresh.json", "httpServerPort"), "8842");
  EXPECT_EQ(Info("fresh.json", "samplesPerTick"), "882");
  EXPECT_EQ(Info("fresh.json", "fileName"), "\"\"");
  EXPECT_EQ(Info("fresh.json", "widgets/JvSpinEditBPM"), "125");
  EXPECT_EQ(Info("fresh.json", "widgets/ComboBoxTimeLineAlign"), "\"Tick\"");
  EXPECT_EQ(Info("fresh.json", "widgets/CheckBoxSoundActive"), "true");
  EXPECT_EQ(Info("fresh.json", "widgets/sDecimalSpinEditCameraMovementSpeed"), "5");
  EXPECT_EQ(Info("fresh.json", "widgets/sDecimalSpinEditCameraRotationSpeed"), "1");
  EXPECT_EQ(Info("fresh.json", "widgets/SpinEditRenderUpdateInterval"), "10");
  EXPECT_EQ(Info("fresh.json", "pages/0/caption"), "\"Shaders\"");
  EXPECT_EQ(Info("fresh.json", "pages/5/caption"), "\"Music\"");
  // Entering the stored values again is no change.
  EXPECT_EQ(Info("same.json", "modified"), "false");
  // 130 BPM with "Tempo bug": 264600000 / 312000 = 848.07... drops its fraction.
  EXPECT_EQ(Info("saved.json", "samplesPerTick"), "848");
  EXPECT_EQ(Info("saved.json", "alignStep"), "96");  // "Bar": 6 x 4 x 4
  EXPECT_EQ(Info("saved.json", "fileName"), "\"" + P("saved.vlq") + "\"");
  EXPECT_EQ(Info("saved.json", "status1"), "\"" + P("saved.vlq") + "\"");
  EXPECT_EQ(Info("saved.json", "modified"), "false");

  r = Run(R"([{"do":"info","file":"reopened.json"},{"do":"quit","code":0}])", {"--openproject", P("saved.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Info("reopened.json", "bpm"), "13000");
  EXPECT_EQ(Info("reopened.json", "tracks"), "1");
  EXPECT_EQ(Info("reopened.json", "fileName"), "\"" + P("saved.vlq") + "\"");
  EXPECT_EQ(Info("reopened.json", "modified"), "false");
}

// Open a project with shaders, scenes and patterns, edit, save under a new
// name, reopen: the elements come back; a damaged file does not open and
// leaves the name and the project alone (a later Save writes the old file).
TEST_F(EditorMainWindow, OpenEditSaveReopenAndAFailedOpen) {
  MakeRenderProjects();
  gd::test::WriteText(dir_ / "damaged.vlq", "{\"properties\": {\"bpm\": ");
  auto r = Run(R"([
    {"do":"info","file":"opened.json"},
    {"do":"set","object":"JvSpinEditTPR","value":8},
    {"do":"file","path":")" + P("copy.vlq") + R"("},
    {"do":"menu","object":"SaveAs1"},
    {"do":"set","object":"JvSpinEditRPB","value":3},
    {"do":"answer","button":"Yes"},
    {"do":"file","path":")" + P("damaged.vlq") + R"("},
    {"do":"menu","object":"Open1"},
    {"do":"info","file":"failed.json"},
    {"do":"menu","object":"Save1"},
    {"do":"info","file":"resaved.json"},
    {"do":"quit","code":0}
  ])", {"--openproject", P("time.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string shaders = Info("opened.json", "shaders");
  EXPECT_NE(shaders, "[]");
  EXPECT_EQ(Info("opened.json", "fileName"), "\"" + P("time.vlq") + "\"");
  EXPECT_EQ(Info("opened.json", "bpm"), "12556");
  // The failed open: message, the name and the edit kept.
  EXPECT_NE(Info("failed.json", "messages").find("Fatal error at loading project"), std::string::npos)
      << Info("failed.json", "messages");
  EXPECT_EQ(Info("failed.json", "fileName"), "\"" + P("copy.vlq") + "\"");
  EXPECT_EQ(Info("failed.json", "rowsPerBeat"), "3");
  EXPECT_EQ(Info("failed.json", "modified"), "true");
  EXPECT_EQ(Info("failed.json", "fileOperationBusy"), "false");
  EXPECT_EQ(gd::test::ReadText(dir_ / "damaged.vlq"), "{\"properties\": {\"bpm\": ");
  EXPECT_EQ(Info("resaved.json", "modified"), "false");

  r = Run(R"([{"do":"info","file":"reopened.json"},{"do":"quit","code":0}])", {"--openproject", P("copy.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Info("reopened.json", "shaders"), shaders);
  EXPECT_EQ(Info("reopened.json", "scenes"), Info("opened.json", "scenes"));
  EXPECT_EQ(Info("reopened.json", "tracks"), Info("opened.json", "tracks"));
  EXPECT_EQ(Info("reopened.json", "ticksPerRow"), "8");
  EXPECT_EQ(Info("reopened.json", "rowsPerBeat"), "3");
}

// Saves that cannot be written leave the old file's bytes: a side file with
// a folder in its place, and a name that is not a ".vlq" project.
TEST_F(EditorMainWindow, FailedSavesKeepTheOldFile) {
  auto r = RunProgram({gd::test::kPython, (gd::test::DataDir() / "project" / "make_project_fixture.py").string(),
                       (dir_ / "fixture").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  fs::create_directories(dir_ / "out" / "target_fbo3.bin");  // the side file's place is taken
  gd::test::WriteText(dir_ / "out" / "target.vlq", "old project bytes");
  gd::test::WriteText(dir_ / "old.gdq", "older format bytes");
  r = Run(R"([
    {"do":"set","object":"JvSpinEditBPB","value":7},
    {"do":"file","path":")" + P("out/target.vlq") + R"("},
    {"do":"answer","button":"Yes"},
    {"do":"menu","object":"SaveAs1"},
    {"do":"info","file":"side.json"},
    {"do":"file","path":")" + P("old.gdq") + R"("},
    {"do":"answer","button":"Yes"},
    {"do":"menu","object":"SaveAs1"},
    {"do":"info","file":"gdq.json"},
    {"do":"quit","code":0}
  ])", {"--openproject", P("fixture/fixture.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(gd::test::ReadText(dir_ / "out" / "target.vlq"), "old project bytes");
  EXPECT_EQ(gd::test::ReadText(dir_ / "old.gdq"), "older format bytes");
  EXPECT_NE(Info("side.json", "messages").find("Fatal error at saving project"), std::string::npos)
      << Info("side.json", "messages");
  EXPECT_EQ(Info("side.json", "modified"), "true");
  EXPECT_EQ(Info("side.json", "fileName"), "\"" + P("fixture/fixture.vlq") + "\"");
  EXPECT_NE(Info("gdq.json", "messages").find(".vlq"), std::string::npos);
  EXPECT_EQ(Info("gdq.json", "modified"), "true");
}

// A save that meets the file-size limit is a failed save like one on a full
// disk: the editor says "File too large" and goes on with the edit kept and
// the old file as it was, no temporary beside it; a later Save, the limit
// lifted, writes the edit. SIGXFSZ used to end the editor there (exit 153),
// the edit lost. The limit (8 KiB, below the project text) holds for the
// Save only: a step lowers it for the running editor, another lifts it.
TEST_F(EditorMainWindow, AFileSizeLimitIsAFailedSave) {
  const fs::path example = gd::test::SourceDir() / "examples" / "glimmer";
  fs::create_directories(dir_ / "glimmer");
  for (const char* name : {"glimmer.vlq", "glimmer.ogg"}) fs::copy_file(example / name, dir_ / "glimmer" / name);
  // The disk audio driver's file would meet the limit too.
  env_.push_back("SDL_AUDIODRIVER=dummy");
  const auto limit = [](const std::string& soft) {
    return std::string(R"({"do":"run","argv":[")") + gd::test::kPython +
           R"(","-c","import os, resource\nhard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]\n)"
           "resource.prlimit(os.getppid(), resource.RLIMIT_FSIZE, (" + soft + ", hard))\"]}";
  };
  auto r = Run(R"([
    {"do":"set","object":"JvSpinEditBPB","value":7},
    )" + limit("8192") + R"(,
    {"do":"menu","object":"Save1"},
    )" + limit("hard") + R"(,
    {"do":"info","file":"limited.json"},
    {"do":"run","argv":["ls","-A",")" + P("glimmer") + R"("],"file":"listing.txt"},
    {"do":"run","argv":["cmp",")" + P("glimmer/glimmer.vlq") + R"(",")" + (example / "glimmer.vlq").string() + R"("]},
    {"do":"menu","object":"Save1"},
    {"do":"info","file":"saved.json"},
    {"do":"quit","code":0}
  ])", {"--openproject", P("glimmer/glimmer.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(Info("limited.json", "messages").find("File too large"), std::string::npos)
      << Info("limited.json", "messages");
  EXPECT_EQ(Info("limited.json", "modified"), "true");
  EXPECT_EQ(Info("limited.json", "beatsPerBar"), "7");
  EXPECT_EQ(gd::test::ReadText(dir_ / "listing.txt"), "glimmer.ogg\nglimmer.vlq\n");
  EXPECT_EQ(Info("saved.json", "modified"), "false");
  EXPECT_NE(gd::test::ReadText(dir_ / "glimmer" / "glimmer.vlq"), gd::test::ReadText(example / "glimmer.vlq"));
}

// Save As with the name typed without its extension, where a project of
// that name exists: the question comes as it does for the full name (the
// dialog adds ".vlq" before it checks); No leaves the file alone, Yes
// replaces it. The project was opened with one of its pictures' side files
// missing: the editor says so, naming the file.
TEST_F(EditorMainWindow, SaveAsWithoutTheExtensionAsksBeforeReplacing) {
  auto r = RunProgram({gd::test::kPython, (gd::test::DataDir() / "project" / "make_project_fixture.py").string(),
                       (dir_ / "fixture").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  fs::remove(dir_ / "fixture" / "fixture_fbo3.bin");
  gd::test::WriteText(dir_ / "other.vlq", "other project bytes");
  r = Run(R"([
    {"do":"info","file":"opened.json"},
    {"do":"set","object":"JvSpinEditBPB","value":7},
    {"do":"file","path":")" + P("other") + R"("},
    {"do":"answer","button":"No"},
    {"do":"menu","object":"SaveAs1"},
    {"do":"info","file":"declined.json"},
    {"do":"run","argv":["cp",")" + P("other.vlq") + R"(",")" + P("declined.vlq") + R"("]},
    {"do":"file","path":")" + P("other") + R"("},
    {"do":"answer","button":"Yes"},
    {"do":"menu","object":"SaveAs1"},
    {"do":"info","file":"replaced.json"},
    {"do":"quit","code":0}
  ])", {"--openproject", P("fixture/fixture.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string opened = Info("opened.json", "messages");
  EXPECT_NE(opened.find("FBO 3 data: " + P("fixture/fixture_fbo3.bin") + " is missing"), std::string::npos) << opened;
  const std::string declined = Info("declined.json", "messages");
  EXPECT_NE(declined.find("other.vlq already exists"), std::string::npos) << declined;
  EXPECT_EQ(gd::test::ReadText(dir_ / "declined.vlq"), "other project bytes");
  EXPECT_EQ(Info("declined.json", "modified"), "true");
  EXPECT_EQ(Info("declined.json", "fileName"), "\"" + P("fixture/fixture.vlq") + "\"");
  EXPECT_EQ(Info("replaced.json", "modified"), "false");
  EXPECT_EQ(Info("replaced.json", "fileName"), "\"" + P("other.vlq") + "\"");
  EXPECT_NE(gd::test::ReadText(dir_ / "other.vlq").find("\"beatsperbar\": 7"), std::string::npos);
}

// A picture's side file missing at open: an edit and Save keep naming it
// (putting it back restores the picture). Save As with a song onto a
// dangling symbolic link puts project, side files and song beside the
// link's target under its name; that other file cannot name the missing
// picture, and the message says so by name.
TEST_F(EditorMainWindow, SavesKeepTheProjectWhole) {
  auto r = RunProgram({gd::test::kPython, (gd::test::DataDir() / "project" / "make_project_fixture.py").string(),
                       (dir_ / "fixture").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunProgram({gd::test::kPython, "-c", R"(
import sys, wave
w = wave.open(sys.argv[1], 'wb')
w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
w.writeframes(bytes(range(200)) * 40)
w.close()
)", P("song.wav")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  fs::remove(dir_ / "fixture" / "fixture_fbo4.bin");
  for (const char* folder : {"out", "real"}) fs::create_directories(dir_ / folder);
  fs::create_symlink("../real/target.vlq", dir_ / "out" / "link.vlq");
  r = Run(R"([
    {"do":"set","object":"JvSpinEditBPB","value":7},
    {"do":"menu","object":"Save1"},
    {"do":"info","file":"saved.json"},
    {"do":"file","path":")" + P("song.wav") + R"("},
    {"do":"menu","object":"Openmusictrack1"},
    {"do":"file","path":")" + P("out/link.vlq") + R"("},
    {"do":"menu","object":"SaveAs1"},
    {"do":"info","file":"linked.json"},
    {"do":"quit","code":0}
  ])", {"--openproject", P("fixture/fixture.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Info("saved.json", "modified"), "false");
  EXPECT_EQ(Info("fixture/fixture.vlq", "music/beatsperbar"), "7");
  EXPECT_EQ(Info("fixture/fixture.vlq", "fbos/fbos/3/datafile"), "\"fixture_fbo4.bin\"");

  const std::string linked = Info("linked.json", "messages");
  EXPECT_NE(linked.find("FBO 4 data: " + P("fixture/fixture_fbo4.bin") + " was missing when the project was read, and " +
                        P("real/target.vlq") + " cannot name it"),
            std::string::npos)
      << linked;
  EXPECT_EQ(Info("linked.json", "modified"), "false");
  EXPECT_TRUE(fs::is_symlink(dir_ / "out" / "link.vlq"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
  for (const char* name : {"target.vlq", "target.wav", "target_fbo3.bin", "target_ssbo2.bin"})
    EXPECT_TRUE(fs::exists(dir_ / "real" / name)) << name;
  EXPECT_TRUE(gd::test::ReadText(dir_ / "real" / "target.wav") == gd::test::ReadText(dir_ / "song.wav"));
  r = RunProgram({(gd::test::BinDir() / "glimmerdock-tool").string(), "project-info", P("out/link.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\"loaded\": true"), std::string::npos) << r.out;
}

// The close query: No keeps the editor running, Yes closes it; edits of the
// non-replace list count as changes.
TEST_F(EditorMainWindow, CloseQueryAsksAboutUnsavedChanges) {
  gd::test::WriteText(dir_ / "bad.wav", "RIFF, but not really");
  auto r = Run(R"([
    {"do":"file","path":")" + P("bad.wav") + R"("},
    {"do":"menu","object":"Openmusictrack1"},
    {"do":"set","object":"JvSpinEditBPM","value":140},
    {"do":"answer","button":"Yes"},
    {"do":"menu","object":"New1"},
    {"do":"info","file":"new.json"},
    {"do":"set","object":"MemoNonReplaceList","value":"keepMe\nandMe"},
    {"do":"info","file":"edited.json"},
    {"do":"answer","button":"No"},
    {"do":"close"},
    {"do":"wait","ms":200},
    {"do":"info","file":"still.json"},
    {"do":"answer","button":"Yes"},
    {"do":"close"},
    {"do":"wait","ms":10000},
    {"do":"quit","code":9}
  ])");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A music file that does not decode: a message, nothing changed.
  EXPECT_NE(Info("new.json", "messages").find("is not a music file"), std::string::npos) << Info("new.json", "messages");
  EXPECT_EQ(Info("new.json", "songFrames"), "0");
  // New after "Sure to drop all changes?" Yes: empty and unmodified, the
  // tempo grid kept.
  EXPECT_EQ(Info("new.json", "modified"), "false");
  EXPECT_EQ(Info("new.json", "bpm"), "14000");
  EXPECT_EQ(Info("new.json", "fileName"), "\"\"");
  EXPECT_EQ(Info("edited.json", "modified"), "true");
  EXPECT_EQ(Info("edited.json", "nonReplaceList"), "\"keepMe\\nandMe\"");
  const std::string messages = Info("still.json", "messages");
  EXPECT_NE(messages.find("\"Sure to drop all changes?\", \"Sure to drop all changes?\"]"), std::string::npos)
      << messages;
}

// Values the user did not change stay as the project has them: clicking
// through the Music page's boxes keeps a tempo of 123.45 BPM (the box shows
// hundredths) and 200 rows per pattern (shown clamped to 128), and the HTTP
// page's port box a port of 70000 (shown as 65535), unmodified.
// The present size offers what the file keeps (16..16384), so 0 saves as
// the 16 it shows. "type" types a non-ASCII character, a tab and a line
// feed. Quitting through the script face with the focus in a changed spin
// box ends with the script's code: no control acts on the window while it
// is being destroyed.
TEST_F(EditorMainWindow, UnchangedValuesStayAndQuitWithFocusInASpinBox) {
  gd::test::WriteText(dir_ / "tempo.vlq",
                      R"({"properties":{"projecttype":"INTRO32BIT","renderupdateinterval":10,)"
                      R"("defaultpresentwidth":1280,"defaultpresentheight":720},)"
                      R"("music":{"bpm":123.45,"inaccuratebpm":false,"embedrawaudio":false,"ticksperrow":6,)"
                      R"("rowsperbeat":4,"beatsperbar":4,"rowsperpattern":200},)"
                      R"("httpserver":{"enabled":false,"host":"127.0.0.1","port":70000}})");
  const auto r = Run(R"([
    {"do":"set","object":"PageControlTop","value":"TabSheetMusic"},
    {"do":"click","object":"JvSpinEditBPM"},
    {"do":"click","object":"JvSpinEditRPP"},
    {"do":"click","object":"JvSpinEditTPR"},
    {"do":"info","file":"clicked.json","widgets":["JvSpinEditBPM","JvSpinEditRPP"]},
    {"do":"set","object":"PageControlTop","value":"TabSheetProperties"},
    {"do":"click","object":"SpinEditRenderUpdateInterval"},
    {"do":"click","object":"SpinEditDefaultPresentWidth"},
    {"do":"click","object":"SpinEditRenderUpdateInterval"},
    {"do":"set","object":"PageControlTop","value":"TabSheetHTTPServer"},
    {"do":"click","object":"SpinEditHostServerPort"},
    {"do":"click","object":"MaskEditHTTPServerHost"},
    {"do":"info","file":"properties.json"},
    {"do":"set","object":"SpinEditDefaultPresentWidth","value":0},
    {"do":"set","object":"SpinEditDefaultPresentHeight","value":15},
    {"do":"set","object":"JvSpinEditBPM","value":98.76},
    {"do":"menu","object":"Save1"},
    {"do":"idle"},
    {"do":"info","file":"saved.json","widgets":["SpinEditDefaultPresentWidth"]},
    {"do":"set","object":"PageControlTop","value":"TabSheetNonReplaceList"},
    {"do":"type","object":"MemoNonReplaceList","text":"\u00e9\u4e2d\tx\ny"},
    {"do":"info","file":"typed.json"},
    {"do":"set","object":"PageControlTop","value":"TabSheetMusic"},
    {"do":"click","object":"JvSpinEditTPR"},
    {"do":"type","object":"JvSpinEditTPR","text":"7"},
    {"do":"quit","code":5}
  ])", {"--openproject", P("tempo.vlq")});
  ASSERT_EQ(r.exitCode, 5) << r.err;
  EXPECT_EQ(Info("clicked.json", "bpm"), "12345");
  EXPECT_EQ(Info("clicked.json", "rowsPerPattern"), "200");
  EXPECT_EQ(Info("clicked.json", "modified"), "false");
  EXPECT_EQ(Info("clicked.json", "widgets/JvSpinEditBPM"), "123.45");
  EXPECT_EQ(Info("clicked.json", "widgets/JvSpinEditRPP"), "128");
  EXPECT_EQ(Info("properties.json", "modified"), "false");
  EXPECT_EQ(Info("saved.json", "modified"), "false");
  EXPECT_EQ(Info("saved.json", "defaultPresentWidth"), "16");
  EXPECT_EQ(Info("saved.json", "widgets/SpinEditDefaultPresentWidth"), "16");
  const auto file = RunProgram({gd::test::kPython, "-c",
                                "import json, sys\n"
                                "d = json.load(open(sys.argv[1]))\n"
                                "print(d['music']['bpm'], d['music']['rowsperpattern'], "
                                "d['properties']['defaultpresentwidth'], d['properties']['defaultpresentheight'], "
                                "d['httpserver']['port'])\n",
                                P("tempo.vlq")});
  ASSERT_EQ(file.exitCode, 0) << file.err;
  EXPECT_EQ(file.out, "98.76 200 16 16 70000\n");
  EXPECT_EQ(Info("typed.json", "nonReplaceList"), "\"\\u00e9\\u4e2d\\tx\\ny\"");
}

// Playback of a project with a song: the audio capture holds the song's
// samples from its first frame on, the status bar shows the play time, Stop
// empties it; loop marks from "Go to time" and "here" make playback jump;
// closing while playing stops and ends the ticking thread without a wait on
// the main thread (exit 0, not the script's 9 after 20 s).
TEST_F(EditorMainWindow, PlaysTheSongInStepAndLoops) {
  if (!gd::test::HaveProgram("sox")) GTEST_SKIP() << "sox missing";
  MakeRenderProjects();
  auto r = RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", P("flat.wav"), "synth", "6", "sine", "300-900",
                       "sine", "500", "vol", "0.5", "dcshift", "0.1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Run(R"([
    {"do":"info","file":"loaded.json"},
    {"do":"set","object":"PageControlTop","value":"TabSheetProfiler"},
    {"do":"key","key":"F5"},
    {"do":"wait","ms":3000},
    {"do":"info","file":"playing.json"},
    {"do":"grab","object":"OpenGLControlProfiler","file":"profiler.png"},
    {"do":"key","key":"F8"},
    {"do":"info","file":"stopped.json"},
    {"do":"set","object":"FloatSpinEditGoToTime","value":1.0},
    {"do":"click","object":"ButtonGoToTime"},
    {"do":"click","object":"ButtonHere1"},
    {"do":"set","object":"FloatSpinEditGoToTime","value":2.0},
    {"do":"click","object":"ButtonGoToTime"},
    {"do":"click","object":"ButtonHere2"},
    {"do":"set","object":"CheckBoxLoop","value":true},
    {"do":"click","object":"ButtonPlay"},
    {"do":"wait","ms":1500},
    {"do":"info","file":"looping.json"},
    {"do":"close"},
    {"do":"wait","ms":20000},
    {"do":"quit","code":9}
  ])", {"--openproject", P("flat.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Six seconds of song and the decoder's silent tail.
  EXPECT_GE(std::stod(Info("loaded.json", "songFrames")), 264600.0);
  EXPECT_EQ(Info("playing.json", "playing"), "true");
  const std::string status = Info("playing.json", "status0");
  // Played seconds as "mm:ss" (how many depends on the machine's load).
  EXPECT_TRUE(status.size() == 7 && status.compare(0, 5, "\"00:0") == 0 && status != "\"00:00\"") << status;
  EXPECT_EQ(Info("stopped.json", "playing"), "false");
  EXPECT_EQ(Info("stopped.json", "status0"), "\"\"");
  // 1 s and 2 s at 882 samples per tick: ticks 50 and 100.
  EXPECT_EQ(Info("looping.json", "loopStart"), "50");
  EXPECT_EQ(Info("looping.json", "loopEnd"), "100");
  // Played from tick 0 with the loop on, the first ticks jump to its start.
  EXPECT_EQ(Info("looping.json", "playOffsetTicks"), "50");

  // The profiler page drew the GPU time of the frames: a yellow sum line on black.
  r = RunProgram({gd::test::kPython, "-c",
                  "import sys, numpy as np\nfrom PIL import Image\n"
                  "a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)\n"
                  "yellow = (a[..., 0] > 200) & (a[..., 1] > 200) & (a[..., 2] < 80)\n"
                  "black = (a.sum(axis=2) < 30).mean()\n"
                  "print(int(yellow.sum() > 20), int(black > 0.5))\n",
                  P("profiler.png")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "1 1\n");

  // The capture: silence while paused, then the song from frame 0 on.
  r = RunProgram({gd::test::kPython, "-c",
                  "import sys, wave, numpy as np\n"
                  "w = wave.open(sys.argv[1]); song = np.frombuffer(w.readframes(w.getnframes()), '<i2')\n"
                  "cap = np.fromfile(sys.argv[2], '<i2')\n"
                  "nz = np.flatnonzero(cap)\n"
                  "assert nz.size, 'silent capture'\n"
                  "start = nz[0] - nz[0] % 2\n"
                  "n = min(cap.size - start, 2 * 44100 * 2)\n"
                  "assert n >= 2 * 44100 * 2, n\n"
                  "same = np.array_equal(cap[start:start + n], song[:n])\n"
                  "print('ok' if same else 'differ at %d' % np.flatnonzero(cap[start:start + n] != song[:n])[0])\n",
                  P("flat.wav"), P("capture.raw")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
}

// The transport keys: F7 plays at the cursor (rounded to a tick), F6 pauses
// and resumes at the cursor, F8 stops, F11 recompiles and renders without
// playing.
TEST_F(EditorMainWindow, TransportKeys) {
  MakeRenderProjects();
  auto r = Run(R"([
    {"do":"set","object":"FloatSpinEditGoToTime","value":1.0},
    {"do":"click","object":"ButtonGoToTime"},
    {"do":"info","file":"cursor.json"},
    {"do":"key","key":"F7"},
    {"do":"info","file":"playat.json"},
    {"do":"wait","ms":500},
    {"do":"key","key":"F6"},
    {"do":"info","file":"paused.json"},
    {"do":"key","key":"F6"},
    {"do":"info","file":"resumed.json"},
    {"do":"key","key":"F8"},
    {"do":"key","key":"F11"},
    {"do":"info","file":"rendered.json"},
    {"do":"quit","code":0}
  ])", {"--openproject", P("flat.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 1 s at 882 samples per tick: tick 50, 8.33 rows.
  EXPECT_NEAR(std::stod(Info("cursor.json", "timelineRows")), 50.0 / 6.0, 1e-9);
  EXPECT_EQ(Info("playat.json", "playing"), "true");
  EXPECT_EQ(Info("playat.json", "playOffsetTicks"), "50");
  EXPECT_EQ(Info("paused.json", "playing"), "false");
  EXPECT_EQ(Info("paused.json", "status0"), "\"\"");
  const double pausedRows = std::stod(Info("paused.json", "timelineRows"));
  EXPECT_GT(pausedRows, 50.0 / 6.0);
  EXPECT_EQ(Info("resumed.json", "playing"), "true");
  EXPECT_EQ(Info("resumed.json", "playOffsetTicks"), std::to_string(static_cast<long long>(std::nearbyint(6.0 * pausedRows))));
  EXPECT_EQ(Info("rendered.json", "playing"), "false");
}

// "Reset audio" while playing: a new output whose clock starts at 0 and
// which stays silent until the next Play; playback itself goes on.
TEST_F(EditorMainWindow, ResetAudioWhilePlaying) {
  if (!gd::test::HaveProgram("sox")) GTEST_SKIP() << "sox missing";
  MakeRenderProjects();
  auto r = RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", P("flat.wav"), "synth", "8", "sine", "440",
                       "vol", "0.5", "dcshift", "0.1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Run(R"([
    {"do":"click","object":"ButtonPlay"},
    {"do":"wait","ms":3500},
    {"do":"info","file":"before.json"},
    {"do":"menu","object":"MenuItemResetAudio"},
    {"do":"wait","ms":700},
    {"do":"info","file":"after.json"},
    {"do":"quit","code":0}
  ])", {"--openproject", P("flat.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Info("after.json", "playing"), "true");
  const std::string before = Info("before.json", "timelineRows"), after = Info("after.json", "timelineRows");
  // The music time jumped back: the new clock counts from 0.
  EXPECT_LT(std::stod(after), std::stod(before)) << before << " " << after;
  // The new output (which reopened the capture file) wrote only silence.
  const auto bytes = gd::test::ReadText(dir_ / "capture.raw");
  ASSERT_GT(bytes.size(), 4096u);
  EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
}

// Open and combine of a project into itself: every clashing scene and
// shader ID moves, the report lists them, the status shows
// "CombinedProject" and Save asks for a name. The combined patterns name
// the moved scenes, and the combined project counts as changed: Alt+F4
// asks (answered No here, the editor keeps running).
TEST_F(EditorMainWindow, CombineReportsRemappedIDs) {
  MakeRenderProjects();
  auto r = Run(R"([
    {"do":"info","file":"opened.json"},
    {"do":"file","path":")" + P("flat.vlq") + R"("},
    {"do":"menu","object":"Openandcombine1"},
    {"do":"info","file":"combined.json","widgets":["MemoOutput"]},
    {"do":"key","key":"Alt+F4"},
    {"do":"info","file":"asked.json"},
    {"do":"quit","code":0}
  ])", {"--openproject", P("flat.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Info("opened.json", "patternScenes"), "[1]");
  EXPECT_EQ(Info("combined.json", "patternScenes"), "[1, 2]");
  EXPECT_EQ(Info("combined.json", "modified"), "true");
  EXPECT_NE(Info("asked.json", "messages").find("Sure to drop all changes?"), std::string::npos);
  EXPECT_EQ(Info("combined.json", "status1"), "\"CombinedProject\"");
  EXPECT_EQ(Info("combined.json", "fileName"), "\"\"");
  const std::string memo = Info("combined.json", "widgets/MemoOutput");
  EXPECT_NE(memo.find("====================\\nRemapped scenes IDs:\\n====================\\n\\n1 => 2\\n"),
            std::string::npos)
      << memo;
  EXPECT_NE(memo.find("=====================\\nRemapped shaders IDs:\\n=====================\\n\\n1 => 2\\n"),
            std::string::npos)
      << memo;
}

// The preview shows the frame at the timeline cursor: after Open (the
// cursor stays where it was; time.vlq's colour tells the time) and after
// every timeline edit that changes what is drawn there (flat.vlq): deleting
// the block under the cursor, undoing that, deleting its track. Nothing is rendered
// for the checks ("screen"): the editor's own frames must show it.
TEST_F(EditorMainWindow, PreviewFollowsOpenAndTimelineEdits) {
  MakeRenderProjects();
  // time.vlq at 2.05 s: (time / 10, fract(time), fract(4 time)).
  const std::string atCursor = R"({"do":"until","object":"FormGL","at":[0.5,0.5],"rgb":[52,13,51],"tolerance":4,"screen":true,"ms":30000})";
  const std::string black = R"({"do":"until","object":"FormGL","at":[0.5,0.5],"rgb":[0,0,0],"screen":true,"ms":30000})";
  // flat.vlq, for the edits: one colour wherever a click puts the cursor.
  const std::string flat =
      R"({"do":"until","object":"FormGL","at":[0.5,0.5],"rgb":[51,153,204],"tolerance":4,"screen":true,"ms":30000})";
  auto r = Run(R"([
    {"do":"set","object":"FloatSpinEditGoToTime","value":2.05},
    {"do":"click","object":"ButtonGoToTime"},
    )" + atCursor + R"(,
    {"do":"file","path":")" + P("time.vlq") + R"("},
    {"do":"menu","object":"Open1"},
    {"do":"idle"},
    )" + atCursor + R"(,
    {"do":"file","path":")" + P("flat.vlq") + R"("},
    {"do":"menu","object":"Open1"},
    {"do":"idle"},
    )" + flat + R"(,
    {"do":"click","object":"OpenGLControlTimeline","at":[0.3,0.15]},
    {"do":"key","key":"Del","object":"OpenGLControlTimeline"},
    )" + black + R"(,
    {"do":"key","key":"Ctrl+Z","object":"OpenGLControlTimeline"},
    )" + flat + R"(,
    {"do":"click","object":"OpenGLControlTimeline","at":[0.3,0.15]},
    {"do":"key","key":"Ctrl+Del","object":"OpenGLControlTimeline"},
    )" + black + R"(,
    {"do":"info","file":"edited.json"},
    {"do":"quit","code":0}
  ])", {"--openproject", P("time.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Info("edited.json", "tracks"), "0");
}

// Keys and questions: Ctrl+S saves while the envelope or the camera-path
// editor has the keyboard focus (the window's shortcuts win over the
// editors' keys); Enter on "Sure to drop all changes?" keeps the project
// (No is the default); the Tools entries whose programs are not on this
// system are greyed out.
TEST_F(EditorMainWindow, WindowKeysAndQuestionDefaults) {
  MakeRenderProjects();
  const auto modifiedBefore = fs::last_write_time(dir_ / "flat.vlq");
  auto r = Run(R"([
    {"do":"set","object":"PageControlTop","value":"TabSheetScenes"},
    {"do":"click","object":"ButtonSceneNew"},
    {"do":"set","object":"PageControlScene","value":"TabSheetSceneEnvelopes"},
    {"do":"click","object":"ButtonSceneEnvelopeNew"},
    {"do":"click","object":"EnvelopeFormView"},
    {"do":"key","key":"Ctrl+S","object":"EnvelopeFormView"},
    {"do":"info","file":"envelope.json"},
    {"do":"set","object":"PageControlScene","value":"TabSheetSceneCameraPath"},
    {"do":"click","object":"CameraPathFormView"},
    {"do":"info","file":"edited.json"},
    {"do":"key","key":"Ctrl+S","object":"CameraPathFormView"},
    {"do":"info","file":"camera.json"},
    {"do":"click","object":"ButtonSceneNew"},
    {"do":"answer","button":"Enter"},
    {"do":"menu","object":"New1"},
    {"do":"info","file":"kept.json","widgets":["vzl1","KromaTracker1","Melodrix21","Magnifier1"]},
    {"do":"quit","code":0}
  ])", {"--openproject", P("flat.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Info("envelope.json", "modified"), "false");
  EXPECT_EQ(Info("envelope.json", "scenes/1/envelopes"), "1");
  EXPECT_EQ(Info("edited.json", "modified"), "true");
  EXPECT_EQ(Info("camera.json", "modified"), "false");
  EXPECT_NE(fs::last_write_time(dir_ / "flat.vlq"), modifiedBefore);
  // Enter chose No: the changed project is still open.
  EXPECT_EQ(Info("kept.json", "modified"), "true");
  EXPECT_EQ(Info("kept.json", "scenes/2/envelopes"), "0");
  EXPECT_NE(Info("kept.json", "messages").find("Sure to drop all changes?"), std::string::npos);
  for (const char* tool : {"vzl1", "KromaTracker1", "Melodrix21", "Magnifier1"}) {
    EXPECT_EQ(Info("kept.json", std::string("widgets/") + tool + "/enabled"), "false") << tool;
  }
}

// Save As into another folder takes the song along, and a song opened with
// "Open music track" is a change that the next Ctrl+S writes beside the
// project. "Export as AVI video" starts in the project's folder: a bare
// name answered in its dialog lands there, not in the editor's working
// folder; the same bare name again is asked about as "video.avi", and No
// leaves that video alone.
TEST_F(EditorMainWindow, SaveKeepsTheMusicAndExportsStartBesideTheProject) {
  MakeRenderProjects();
  for (const char* folder : {"a", "b"}) fs::create_directories(dir_ / folder);
  const auto r0 = RunProgram({gd::test::kPython, "-c", R"(
import json, math, struct, sys, wave
p = json.load(open(sys.argv[1] + '/flat.vlq'))
for t in p['tracks']:
    for o in t['patternorders']: o['duration'] = 25
json.dump(p, open(sys.argv[1] + '/a/short.vlq', 'w'))
for name, pitch in (('a/short.wav', 440), ('song2.wav', 660)):
    w = wave.open(sys.argv[1] + '/' + name, 'wb')
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b''.join(struct.pack('<hh', v, v) for v in
                           (int(8000 * math.sin(i * pitch * 2 * math.pi / 44100)) for i in range(22050))))
    w.close()
)",
                             dir_.Path().string()});
  ASSERT_EQ(r0.exitCode, 0) << r0.err;
  auto r = Run(R"([
    {"do":"info","file":"opened.json"},
    {"do":"file","path":"video"},
    {"do":"answer","button":"OK"},
    {"do":"menu","object":"ExportAsAVIVideo1"},
    {"do":"idle"},
    {"do":"run","argv":["cp",")" + P("a/video.avi") + R"(",")" + P("first.avi") + R"("]},
    {"do":"file","path":"video"},
    {"do":"answer","button":"No"},
    {"do":"menu","object":"ExportAsAVIVideo1"},
    {"do":"idle"},
    {"do":"info","file":"declined.json"},
    {"do":"file","path":")" + P("b/copy.vlq") + R"("},
    {"do":"menu","object":"SaveAs1"},
    {"do":"run","argv":["cp",")" + P("b/copy.wav") + R"(",")" + P("after-save-as.wav") + R"("]},
    {"do":"file","path":")" + P("song2.wav") + R"("},
    {"do":"menu","object":"Openmusictrack1"},
    {"do":"info","file":"newsong.json"},
    {"do":"key","key":"Ctrl+S"},
    {"do":"info","file":"saved.json"},
    {"do":"quit","code":0}
  ])", {"--openproject", P("a/short.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(Info("opened.json", "songFrames"), "0");  // the song beside the project
  EXPECT_TRUE(fs::exists(dir_ / "a" / "video.avi")) << Info("saved.json", "messages");
  EXPECT_FALSE(fs::exists(dir_ / "video.avi"));
  EXPECT_NE(Info("declined.json", "messages").find("video.avi already exists"), std::string::npos)
      << Info("declined.json", "messages");
  EXPECT_EQ(gd::test::ReadText(dir_ / "a" / "video.avi"), gd::test::ReadText(dir_ / "first.avi"));
  EXPECT_EQ(Info("newsong.json", "modified"), "true");
  EXPECT_EQ(Info("saved.json", "modified"), "false");
  EXPECT_EQ(Info("saved.json", "fileName"), "\"" + P("b/copy.vlq") + "\"");
  // Save As took the first song along; Ctrl+S wrote the one opened last.
  EXPECT_EQ(gd::test::ReadText(dir_ / "after-save-as.wav"), gd::test::ReadText(dir_ / "a" / "short.wav"));
  EXPECT_EQ(gd::test::ReadText(dir_ / "b" / "copy.wav"), gd::test::ReadText(dir_ / "song2.wav"));
}

// View settings: the preview size from the command line, the "UI visible"
// switch, zoom limits, timeline visibility.
TEST_F(EditorMainWindow, PreviewSizeAndViewSwitches) {
  auto r = Run(R"([
    {"do":"info","file":"sized.json","widgets":["sPanelPreview","PageControlTop","PanelHolder","PanelTop1"]},
    {"do":"click","object":"ToolButtonZoomOut"},
    {"do":"click","object":"ToolButtonZoomOut"},
    {"do":"click","object":"ToolButtonZoomOut"},
    {"do":"menu","object":"MenuItem34"},
    {"do":"idle"},
    {"do":"info","file":"menu.json","widgets":["sPanelPreview","PageControlTop","N12"]},
    {"do":"set","object":"CheckBoxTimeLineVisible","value":false},
    {"do":"menu","object":"MenuItemUIVisibility"},
    {"do":"info","file":"hidden.json","widgets":["sPanelPreview","PageControlTop","PanelHolder","PanelTop1","PanelTimelineMaster"]},
    {"do":"quit","code":0}
  ])", {"--previewwidth", "640", "--previewheight", "360"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Info("sized.json", "widgets/sPanelPreview/width"), "640");
  EXPECT_EQ(Info("sized.json", "widgets/sPanelPreview/height"), "360");
  // "&905x509": 509 rows, 509 x 16 div 9 = 904 columns.
  EXPECT_EQ(Info("menu.json", "widgets/sPanelPreview/width"), "904");
  EXPECT_EQ(Info("menu.json", "widgets/sPanelPreview/height"), "509");
  // The calculator entry is enabled exactly when a desktop calculator is installed.
  const bool calculator = gd::test::HaveProgram("gnome-calculator") || gd::test::HaveProgram("kcalc") ||
                          gd::test::HaveProgram("galculator") || gd::test::HaveProgram("qalculate-gtk") ||
                          gd::test::HaveProgram("mate-calc") || gd::test::HaveProgram("xcalc");
  EXPECT_EQ(Info("menu.json", "widgets/N12/enabled"), calculator ? "true" : "false");
  EXPECT_EQ(Info("hidden.json", "timelineScale"), "1");
  EXPECT_EQ(Info("hidden.json", "widgets/PanelHolder/visible"), "false");
  EXPECT_EQ(Info("hidden.json", "widgets/PageControlTop/visible"), "false");
  EXPECT_EQ(Info("hidden.json", "widgets/PanelTimelineMaster/visible"), "false");
  EXPECT_EQ(Info("hidden.json", "widgets/sPanelPreview/visible"), "true");
}

// The command-line video export: written beside the target and renamed
// when complete (exit 0); one that cannot write its file, or whose project
// does not open, ends the editor with exit code 1 and leaves nothing behind.
TEST_F(EditorMainWindow, CommandLineExport) {
  MakeRenderProjects();
  auto made = RunProgram({gd::test::kPython, "-c",
                          "import json, sys\n"
                          "p = json.load(open(sys.argv[1]))\n"
                          "for t in p['tracks']:\n"
                          "    for o in t['patternorders']: o['duration'] = 12\n"
                          "json.dump(p, open(sys.argv[2], 'w'))\n",
                          P("flat.vlq"), P("short.vlq")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  gd::test::WriteText(dir_ / "video.avi", "an older file");
  const auto ok = Run("[]", {"--openproject", P("short.vlq"), "--exportvideo", P("video.avi"), "--exportvideocodec", "mjpeg"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(gd::test::ReadText(dir_ / "video.avi").substr(0, 4), "RIFF");
  for (const auto& entry : fs::directory_iterator(dir_.Path())) {
    EXPECT_EQ(entry.path().filename().string().find("video.avi."), std::string::npos) << entry.path();
  }

  fs::create_directories(dir_ / "blocked");
  const auto r = Run("[]", {"--openproject", P("flat.vlq"), "--exportvideo", P("missing/out.avi"), "--exportvideocodec",
                            "mjpeg"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  const auto r2 = Run("[]", {"--openproject", P("nothere.vlq"), "--exportvideo", P("out.avi")});
  EXPECT_EQ(r2.exitCode, 1) << r2.err;
  EXPECT_FALSE(fs::exists(dir_ / "out.avi"));
}

// The example project opens unmodified: filling the pages (every page
// shown, every element list walked) stores nothing back, the non-replace
// list keeps its CR LF line ends, Save writes the file's own bytes again and
// the window closes without a question. The preview's grab is the GL
// picture: the frame `render` gives at the cursor's time.
TEST_F(EditorMainWindow, ExampleOpensUnmodifiedAndSavesItsOwnBytes) {
  const fs::path example = gd::test::SourceDir() / "examples" / "glimmer";
  fs::create_directories(dir_ / "glimmer");
  for (const char* name : {"glimmer.vlq", "glimmer.ogg"}) fs::copy_file(example / name, dir_ / "glimmer" / name);
  std::string visit;
  for (const char* page : {"TabSheetShaders", "TabSheetScenes", "TabSheetFBOs", "TabSheetSSBOs", "TabSheetGLTFScenes",
                           "TabSheetMusic", "TabSheetNonReplaceList", "TabSheetCamera", "TabSheetProfiler",
                           "TabSheetProperties", "TabSheetHTTPServer"}) {
    visit += std::string(R"({"do":"set","object":"PageControlTop","value":")") + page + "\"},\n";
  }
  for (const char* list : {"ListBoxShaders", "ListBoxScenes", "ListBoxFBOTargetFormats"}) {
    for (int row : {4, 1, 0}) visit += std::string(R"({"do":"set","object":")") + list + R"(","value":)" + std::to_string(row) + "},\n";
  }
  visit += R"({"do":"set","object":"ComboBoxSceneEnvelopes","value":1},)" "\n";
  auto r = Run(R"([
    {"do":"info","file":"opened.json"},
    )" + visit + R"(
    {"do":"set","object":"FloatSpinEditGoToTime","value":3.0},
    {"do":"click","object":"ButtonGoToTime"},
    {"do":"grab","object":"FormGL","file":"preview.png"},
    {"do":"info","file":"visited.json","widgets":["MemoNonReplaceList","FormGL"]},
    {"do":"menu","object":"Save1"},
    {"do":"idle"},
    {"do":"info","file":"saved.json"},
    {"do":"close"},
    {"do":"wait","ms":10000},
    {"do":"quit","code":9}
  ])", {"--openproject", P("glimmer/glimmer.vlq")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Info("opened.json", "modified"), "false");
  EXPECT_EQ(Info("opened.json", "nonReplaceList"), "\"main\\r\\ntime\\r\\nresolution\"");
  EXPECT_EQ(Info("visited.json", "modified"), "false");
  EXPECT_EQ(Info("visited.json", "widgets/MemoNonReplaceList"), "\"main\\ntime\\nresolution\"");
  EXPECT_EQ(Info("saved.json", "messages"), "[]");
  EXPECT_EQ(gd::test::ReadText(dir_ / "glimmer" / "glimmer.vlq"), gd::test::ReadText(example / "glimmer.vlq"));

  // The grab against `render` at the same time and size.
  const std::string width = Info("visited.json", "widgets/FormGL/width");
  const std::string height = Info("visited.json", "widgets/FormGL/height");
  r = RunProgram({"env", "LD_PRELOAD=" + gd::test::MesaDriverPreload(),
                  fs::absolute(gd::test::BinDir() / "glimmerdock-tool").string(), "render", P("glimmer/glimmer.vlq"),
                  "--seconds", "3", "--size", width + "x" + height, P("render.png")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunProgram({gd::test::kPython, "-c",
                  "import sys, numpy as np\nfrom PIL import Image\n"
                  "a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(float)\n"
                  "b = np.asarray(Image.open(sys.argv[2]).convert('RGB')).astype(float)\n"
                  "assert a.shape == b.shape, (a.shape, b.shape)\n"
                  "m = ((a - b) ** 2).mean()\n"
                  "print('%.1f %.1f' % (99.0 if m == 0 else 10 * np.log10(255.0 ** 2 / m), a.std()))\n",
                  P("preview.png"), P("render.png")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  double psnr = 0, spread = 0;
  std::istringstream(r.out) >> psnr >> spread;
  EXPECT_GE(psnr, 30.0) << r.out;
  EXPECT_GT(spread, 5.0) << r.out;  // a picture, not a plain panel
}

// A project that fails to open at start-up: the message names the file and
// the place of the JSON error, and the progress window is gone before the
// message shows. The timeline strip's buttons show nothing that the
// installed fonts cannot draw.
TEST_F(EditorMainWindow, StartUpOpenErrorAndTheStripButtons) {
  gd::test::WriteText(dir_ / "damaged.vlq", "{\r\n  \"properties\": {\r\n    \"bpm\": 120,}\r\n}\r\n");
  const std::vector<std::string> buttons = {
      "ToolButtonAddNewTrack", "ToolButtonDeleteTrack", "ToolButtonMoveDown", "ToolButtonMoveUp",
      "ToolButtonZoomIn", "ToolButtonZoomOut", "ToolButtonDeletePatternOrder", "ToolButtonDeletePattern",
      "ButtonCut", "ButtonCopy", "ButtonPaste", "ButtonMarkAll", "ButtonUndo", "ButtonAlignAll", "ButtonHere1",
      "ButtonHere2", "ButtonGoToTime", "ButtonBlackScan", "ButtonPlay", "ButtonPlayPause", "ButtonPlayAt", "ButtonStop"};
  std::string names;
  for (const std::string& b : buttons) names += (names.empty() ? "\"" : ",\"") + b + "\"";
  auto r = Run(R"([{"do":"info","file":"failed.json","widgets":[)" + names + R"(]},{"do":"quit","code":0}])",
               {"--openproject", P("damaged.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Info("failed.json", "messages/0"),
            "\"Fatal error at loading project: \\\"" + P("damaged.vlq") +
                "\\\": JSON syntax error at line 3, column 16 (byte 37): a comma before '}'\"");
  EXPECT_EQ(Info("failed.json", "messageWindows/0").find("FormWait"), std::string::npos)
      << Info("failed.json", "messageWindows");
  EXPECT_EQ(Info("failed.json", "fileName"), "\"\"");
  for (const std::string& b : buttons) {
    EXPECT_EQ(Info("failed.json", "widgets/" + b + "/missingGlyphs"), "0") << b << " " << Info("failed.json", "widgets/" + b);
  }
  // Add, delete and zoom show drawn pictures.
  EXPECT_EQ(Info("failed.json", "widgets/ToolButtonAddNewTrack/icon"), "true");
  EXPECT_EQ(Info("failed.json", "widgets/ToolButtonDeleteTrack/icon"), "true");
}

// The pages and the window together: New, a shader from the shaders page, a
// scene from the scenes page, a track and a pattern from the timeline's
// Ctrl+Insert and Insert keys, Save As, reopen: the elements come back from the file.
TEST_F(EditorMainWindow, NewShaderScenePatternSavedAndReopened) {
  auto r = Run(R"([
    {"do":"menu","object":"New1"},
    {"do":"set","object":"PageControlTop","value":"TabSheetShaders"},
    {"do":"click","object":"ButtonShaderNew"},
    {"do":"set","object":"PageControlTop","value":"TabSheetScenes"},
    {"do":"click","object":"ButtonSceneNew"},
    {"do":"click","object":"OpenGLControlTimeline"},
    {"do":"key","key":"Ctrl+Ins","object":"OpenGLControlTimeline"},
    {"do":"key","key":"Ins","object":"OpenGLControlTimeline"},
    {"do":"info","file":"edited.json"},
    {"do":"file","path":")" + P("elements.vlq") + R"("},
    {"do":"menu","object":"SaveAs1"},
    {"do":"info","file":"saved.json"},
    {"do":"quit","code":0}
  ])");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Info("edited.json", "shaders/0/id"), "1");
  EXPECT_EQ(Info("edited.json", "scenes/0/id"), "1");
  EXPECT_EQ(Info("edited.json", "tracks"), "1");
  EXPECT_EQ(Info("edited.json", "patterns"), "1");
  EXPECT_EQ(Info("edited.json", "modified"), "true");
  EXPECT_EQ(Info("saved.json", "modified"), "false");

  r = Run(R"([{"do":"info","file":"reopened.json"},{"do":"quit","code":0}])", {"--openproject", P("elements.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Info("reopened.json", "shaders"), Info("saved.json", "shaders"));
  EXPECT_EQ(Info("reopened.json", "scenes"), Info("saved.json", "scenes"));
  EXPECT_EQ(Info("reopened.json", "tracks"), "1");
  EXPECT_EQ(Info("reopened.json", "patterns"), "1");
  EXPECT_EQ(Info("reopened.json", "modified"), "false");
}

// F10 from the menu bar's "&Recompile (F10)" (the shaders page's action) with
// a fragment shader that does not compile: the build's log fills MemoErrors
// and its panel shows, at the log's start (the first build after the edit:
// text is drawn inside the memo, not an empty last line).
TEST_F(EditorMainWindow, RecompileKeyFillsTheErrorMemo) {
  auto r = Run(R"([
    {"do":"set","object":"PageControlTop","value":"TabSheetShaders"},
    {"do":"click","object":"ButtonShaderNew"},
    {"do":"info","file":"before.json","widgets":["MemoErrors"]},
    {"do":"type","object":"SynMemoFragmentShader","text":"@@ broken @@ "},
    {"do":"key","key":"F10"},
    {"do":"idle"},
    {"do":"grab","object":"MemoErrors","file":")" + P("memo.png") + R"("},
    {"do":"info","file":"after.json","widgets":["MemoErrors","PanelShaderErrors"]},
    {"do":"quit","code":0}
  ])");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Dark text pixels inside the memo's frame, left of and above its scroll bars.
  const auto shown = RunProgram({gd::test::kPython, "-c", R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('L')
w, h = im.size
print(sum(1 for y in range(4, h - 20) for x in range(4, w - 20) if im.getpixel((x, y)) < 100))
)",
                                 P("memo.png")});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_GT(std::stoi(shown.out), 50) << "the memo shows no text";
  EXPECT_EQ(Info("before.json", "widgets/MemoErrors"), "\"\"");
  const std::string memo = Info("after.json", "widgets/MemoErrors");
  EXPECT_NE(memo.find("=============================================="), std::string::npos) << memo;
  EXPECT_EQ(Info("after.json", "widgets/PanelShaderErrors/visible"), "true") << memo;
}

// The docked envelope editor: with "NoNewNodes" checked a click on the view
// adds nothing; unchecked a click adds a node and Delete, a key of the
// editor, takes the selected node away again; each edit reaches the project.
TEST_F(EditorMainWindow, DockedEnvelopeEditorEditsTheProject) {
  auto r = Run(R"([
    {"do":"set","object":"PageControlTop","value":"TabSheetScenes"},
    {"do":"click","object":"ButtonSceneNew"},
    {"do":"set","object":"PageControlScene","value":"TabSheetSceneEnvelopes"},
    {"do":"click","object":"ButtonSceneEnvelopeNew"},
    {"do":"info","file":"created.json"},
    {"do":"set","object":"CheckBoxEnvNoNewNodes","value":true},
    {"do":"click","object":"EnvelopeFormView"},
    {"do":"info","file":"refused.json","widgets":["EnvelopeForm"]},
    {"do":"set","object":"CheckBoxEnvNoNewNodes","value":false},
    {"do":"click","object":"EnvelopeFormView"},
    {"do":"info","file":"added.json"},
    {"do":"key","key":"Del","object":"EnvelopeFormView"},
    {"do":"info","file":"deleted.json"},
    {"do":"quit","code":0}
  ])");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Info("refused.json", "widgets/EnvelopeForm/visible"), "true");
  // A new envelope starts with its one node.
  EXPECT_EQ(Info("created.json", "scenes/0/envelopeNodes"), "[1]");
  EXPECT_EQ(Info("refused.json", "scenes/0/envelopeNodes"), "[1]");
  EXPECT_EQ(Info("added.json", "scenes/0/envelopeNodes"), "[2]");
  EXPECT_EQ(Info("added.json", "modified"), "true");
  EXPECT_EQ(Info("deleted.json", "scenes/0/envelopeNodes"), "[1]");
}

// "Load graphics" of the FBOs page with its file dialog answered by the
// script: the FBO takes the PNG's size and RGBA bytes; a picture renamed to
// ".vid", a video cut right after its header and a bitmap cut short are
// refused by name and leave it so.
TEST_F(EditorMainWindow, FBOLoadGraphicsThroughThePageDialog) {
  auto py = RunProgram({gd::test::kPython, "-c",
                        "import shutil, sys\nfrom PIL import Image\n"
                        "im = Image.new('RGBA', (37, 23))\n"
                        "im.putdata([(x * 6, y * 11, (x + y) % 256, 200) for y in range(23) for x in range(37)])\n"
                        "im.save(sys.argv[1])\n"
                        "shutil.copy(sys.argv[1], sys.argv[2])\n"
                        "im.convert('RGB').resize((50, 40)).save(sys.argv[3])\n"
                        "b = open(sys.argv[3], 'rb').read()\n"
                        "open(sys.argv[3], 'wb').write(b[:len(b) // 2])\n"
                        "open(sys.argv[4], 'wb').write(b'VID\\0' + bytes(8) + (2).to_bytes(8, 'little') + bytes(16))\n",
                        P("picture.png"), P("clip.vid"), P("cut.bmp"), P("header.vid")});
  if (py.exitCode != 0) GTEST_SKIP() << "Pillow missing: " << py.err;
  auto r = Run(R"([
    {"do":"set","object":"PageControlTop","value":"TabSheetFBOs"},
    {"do":"click","object":"sButtonFBONew"},
    {"do":"file","path":")" + P("picture.png") + R"("},
    {"do":"click","object":"ButtonFBOLoadGraphics"},
    {"do":"idle"},
    {"do":"info","file":"loaded.json"},
    {"do":"file","path":")" + P("clip.vid") + R"("},
    {"do":"click","object":"ButtonFBOLoadGraphics"},
    {"do":"idle"},
    {"do":"file","path":")" + P("cut.bmp") + R"("},
    {"do":"click","object":"ButtonFBOLoadGraphics"},
    {"do":"idle"},
    {"do":"file","path":")" + P("header.vid") + R"("},
    {"do":"click","object":"ButtonFBOLoadGraphics"},
    {"do":"idle"},
    {"do":"info","file":"refused.json"},
    {"do":"quit","code":0}
  ])");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Info("loaded.json", "fbos/0/width"), "37") << Info("loaded.json", "messages");
  EXPECT_EQ(Info("loaded.json", "fbos/0/height"), "23");
  EXPECT_EQ(Info("loaded.json", "fbos/0/dataBytes"), std::to_string(37 * 23 * 4));
  EXPECT_EQ(Info("loaded.json", "modified"), "true");
  EXPECT_EQ(Info("refused.json", "fbos/0/width"), "37");
  EXPECT_EQ(Info("refused.json", "fbos/0/height"), "23");
  EXPECT_EQ(Info("refused.json", "fbos/0/dataBytes"), std::to_string(37 * 23 * 4));
  const std::string messages = Info("refused.json", "messages");
  EXPECT_NE(messages.find("clip.vid: not a video file (its signature does not match)"), std::string::npos) << messages;
  EXPECT_NE(messages.find("cut.bmp: truncated BMP pixels"), std::string::npos) << messages;
  EXPECT_NE(messages.find("header.vid: the video ends after 0 of the 2 frames its header counts"), std::string::npos)
      << messages;
}

// Remote control: a project whose server is enabled on a loopback host
// starts it when opened; its web folder is served, POSTed commands seek and
// play on the main thread, and the Enable box stops it. A project naming a
// network host does not start it; a port in use shows the bind error.
TEST_F(EditorMainWindow, RemoteControlServer) {
  const std::string client = (gd::test::SourceDir() / "tests/editorcore/scripts/http_client.py").string();
  fs::create_directories(dir_ / "web");
  gd::test::WriteText(dir_ / "web" / "hello.txt", "hello from the web folder\n");
  gd::test::WriteText(dir_ / "remote.vlq", R"({"httpserver": {"enabled": true, "host": "127.0.0.1", "port": 0}})");
  gd::test::WriteText(dir_ / "network.vlq", R"({"httpserver": {"enabled": true, "host": "0.0.0.0", "port": 0}})");
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  gd::test::WriteText(dir_ / "taken.vlq", R"({"httpserver": {"enabled": true, "host": "127.0.0.1", "port": )" +
                                              std::to_string(ntohs(address.sin_port)) + "}}");
  auto request = [&](const std::string& method, const std::string& path, const std::string& body, int status) {
    return R"({"do":"run","argv":[")" + std::string(gd::test::kPython) + R"(",")" + client + R"(","{httpPort}",")" +
           method + R"(",")" + path + R"(",")" + body + R"(",")" + std::to_string(status) + R"("]})";
  };
  const std::string widgets = R"("widgets":["LabelHTTPServerStatus","CheckBoxHTTPServerEnable"])";
  const auto r = Run(R"([
    {"do":"info","file":"started.json",)" + widgets + R"(},
    )" + request("GET", "/web/hello.txt", "", 200) + R"(,
    )" + request("GET", "/web/../remote.vlq", "", 404) + R"(,
    )" + request("POST", "/process", R"([{\"command\":\"seek\",\"parameters\":{\"time\":2,\"unit\":\"rows\"}}])", 200) + R"(,
    {"do":"idle"},
    {"do":"info","file":"seeked.json"},
    )" + request("POST", "/process", R"([{\"command\":\"play\"},{\"command\":\"nope\"}])", 500) + R"(,
    {"do":"idle"},
    {"do":"info","file":"playing.json"},
    {"do":"set","object":"CheckBoxHTTPServerEnable","value":false},
    {"do":"info","file":"stopped.json",)" + widgets + R"(},
    {"do":"answer","button":"Yes"},
    {"do":"file","path":")" + P("network.vlq") + R"("},
    {"do":"menu","object":"Open1"},
    {"do":"info","file":"network.json",)" + widgets + R"(},
    {"do":"file","path":")" + P("taken.vlq") + R"("},
    {"do":"menu","object":"Open1"},
    {"do":"info","file":"taken.json",)" + widgets + R"(},
    {"do":"quit","code":0}
  ])",
                     {"--openproject", P("remote.vlq")});
  ::close(taken);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(Info("started.json", "httpServerListening"), "-1");
  EXPECT_NE(Info("started.json", "widgets/LabelHTTPServerStatus").find("Listening on 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(Info("started.json", "widgets/CheckBoxHTTPServerEnable"), "true");
  EXPECT_EQ(Info("seeked.json", "timelineRows"), "2");
  EXPECT_EQ(Info("seeked.json", "playing"), "false");
  EXPECT_EQ(Info("playing.json", "playing"), "true");
  EXPECT_EQ(Info("stopped.json", "httpServerListening"), "-1");
  EXPECT_EQ(Info("stopped.json", "modified"), "true");
  EXPECT_EQ(Info("stopped.json", "widgets/LabelHTTPServerStatus"), "\"Stopped\"");
  EXPECT_EQ(Info("network.json", "fileName"), "\"" + P("network.vlq") + "\"");
  EXPECT_EQ(Info("network.json", "httpServerListening"), "-1");
  EXPECT_EQ(Info("network.json", "widgets/CheckBoxHTTPServerEnable"), "false");
  EXPECT_NE(Info("network.json", "widgets/LabelHTTPServerStatus").find("Not started"), std::string::npos);
  EXPECT_EQ(Info("network.json", "modified"), "false");
  EXPECT_EQ(Info("taken.json", "httpServerListening"), "-1");
  EXPECT_EQ(Info("taken.json", "widgets/CheckBoxHTTPServerEnable"), "false");
  EXPECT_NE(Info("taken.json", "widgets/LabelHTTPServerStatus").find("Address already in use"), std::string::npos)
      << Info("taken.json", "widgets/LabelHTTPServerStatus");
}

// Browser layers, one editor start: a page of the project's web folder,
// served by the editor's own HTTP server, is shown in off-screen layer 0 by
// a POSTed command; once it has loaded, the window on screen comes to show
// the page without any frame rendered for the test (the editor's own renders
// finish the upload), and the preview is the page blended over the frame
// with premultiplied alpha (numpy against the frame without it).
// The show hook of a later show (empty URL, by curl) reaches the page, whose
// alert starts playback; the frame hook then runs with rising ticks; hiding
// runs the hide hook. Plain and broken alerts do nothing (no dialog). The
// windowed layer 2 comes over the preview once its page has loaded.
TEST_F(EditorMainWindow, BrowserLayers) {
  if (!fs::exists(gd::test::BinDir() / "libglimmerdock-browser.so")) GTEST_SKIP() << "no browser-layer module";
  if (!gd::test::HaveProgram("curl")) GTEST_SKIP() << "curl missing";
  const fs::path data = gd::test::DataDir() / "editor" / "layers";
  // The gradient project: a frame with every colour under the layer.
  MakeLayerProject("gradient.vlq");
  fs::create_directories(dir_ / "web");
  fs::copy_file(data / "layer.html", dir_ / "web" / "layer.html");
  const std::string client = (gd::test::SourceDir() / "tests/editorcore/scripts/http_client.py").string();
  const std::string page = R"(http://127.0.0.1:{httpPort}/web/layer.html)";
  auto post = [&](const std::string& commands) {
    return R"({"do":"run","argv":[")" + std::string(gd::test::kPython) + R"(",")" + client +
           R"(","{httpPort}","POST","/process",")" + commands + R"(","200"]})";
  };
  auto r = Run(R"([
    {"do":"grab","object":"FormGL","file":")" + P("without.png") + R"("},
    )" + post(R"([{\"command\":\"showLayer\",\"parameters\":{\"layer\":0,\"URL\":\")" + page + R"(\"}}])") + R"(,
    {"do":"until","path":"layers/0/title","contains":"shows=0 "},
    {"do":"until","path":"layers/0/loaded","equals":true},
    {"do":"until","object":"FormGL","at":[0.375,0.5],"rgb":[0,0,255],"screen":true},
    {"do":"grab","object":"FormGL","file":")" + P("with.png") + R"("},
    {"do":"info","file":"loaded.json"},
    )" + Curl(R"([{\"command\":\"showLayer\",\"parameters\":{\"layer\":0}}])") + R"(,
    {"do":"until","path":"playing","equals":true},
    {"do":"until","path":"layers/0/title","contains":"frames=many rising=true"},
    )" + Curl(R"([{\"command\":\"showLayer\",\"parameters\":{\"layer\":-1}}])") + R"(,
    {"do":"until","path":"layers/0/title","contains":"hides=1"},
    )" + Curl(R"([{\"command\":\"stop\"},{\"command\":\"showLayer\",\"parameters\":{\"layer\":2,\"URL\":\")" +
              page + R"(?windowed\"}}])") + R"(,
    {"do":"until","path":"layers/2/onScreen","equals":true},
    {"do":"info","file":"final.json"},
    {"do":"quit","code":0}
  ])",
          {"--openproject", P("layers.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Loaded, before any show hook reached the page (the first show's hook
  // ran in the document the layer held when it was asked to load).
  EXPECT_EQ(Info("loaded.json", "layers/0/loaded"), "true");
  EXPECT_EQ(Info("loaded.json", "layers/0/shown"), "true");
  EXPECT_EQ(Info("loaded.json", "layers/0/title"), "\"shows=0 hides=0 frames=0 rising=false bad=0\"");
  EXPECT_EQ(Info("loaded.json", "playing"), "false");
  r = RunProgram({gd::test::kPython, (data / "check_layer_blend.py").string(), P("without.png"), P("with.png")});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Info("final.json", "layers/0/title"), "\"shows=1 hides=1 frames=many rising=true bad=0\"");
  EXPECT_EQ(Info("final.json", "layers/0/shown"), "false");
  EXPECT_EQ(Info("final.json", "layers/2/shown"), "true");
  EXPECT_EQ(Info("final.json", "layers/2/loaded"), "true");
  EXPECT_EQ(Info("final.json", "layers/3/onScreen"), "false");
  EXPECT_EQ(Info("final.json", "playing"), "false");
  EXPECT_EQ(Info("final.json", "messages"), "[]");
}

// Browser layers over a letterboxed preview, as the X server shows them:
// off-screen layer 0 covers exactly the picture (not the letterbox bars),
// windowed layer 2 covers the whole preview window. A page with bands at
// known fractions of its height shows where each lies
// (check_layer_placement.py against the frame without a layer).
TEST_F(EditorMainWindow, BrowserLayersCoverThePicture) {
  if (!fs::exists(gd::test::BinDir() / "libglimmerdock-browser.so")) GTEST_SKIP() << "no browser-layer module";
  if (!gd::test::HaveProgram("curl")) GTEST_SKIP() << "curl missing";
  const fs::path data = gd::test::DataDir() / "editor" / "layers";
  MakeLayerProject("flat.vlq");
  fs::create_directories(dir_ / "web");
  fs::copy_file(data / "bands.html", dir_ / "web" / "bands.html");
  const std::string page = R"(http://127.0.0.1:{httpPort}/web/bands.html)";
  auto r = Run(R"([
    {"do":"until","object":"FormGL","at":[0.5,0.5],"rgb":[51,153,204],"screen":true},
    {"do":"grab","object":"FormGL","screen":true,"file":")" + P("without.png") + R"("},
    )" + Curl(R"([{\"command\":\"showLayer\",\"parameters\":{\"layer\":0,\"URL\":\")" + page + R"(\"}}])") + R"(,
    {"do":"until","path":"layers/0/loaded","equals":true},
    {"do":"until","object":"FormGL","at":[0.02,0.5],"rgb":[255,0,255],"screen":true},
    {"do":"grab","object":"FormGL","screen":true,"file":")" + P("layer0.png") + R"("},
    )" + Curl(R"([{\"command\":\"showLayer\",\"parameters\":{\"layer\":2,\"URL\":\")" + page + R"(\"}}])") + R"(,
    {"do":"until","path":"layers/2/onScreen","equals":true},
    {"do":"until","object":"FormGL","at":[0.5,0.02],"rgb":[0,0,255],"screen":true,"ms":60000},
    {"do":"grab","object":"FormGL","screen":true,"file":")" + P("layer2.png") + R"("},
    {"do":"quit","code":0}
  ])",
           {"--openproject", P("layers.vlq"), "--previewwidth", "640", "--previewheight", "480"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunProgram({gd::test::kPython, (data / "check_layer_placement.py").string(), P("without.png"), P("layer0.png"),
                  P("layer2.png")});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// The editor ends when its main window closes after a browser layer was
// used (the off-screen layer's view is a hidden top-level window of its
// own). A watcher started from the editor's script just before the close
// kills it when it has not ended 60 s later (tail --pid returns as soon as
// the process is gone). Before that, the off-screen layer's views never lie
// over the screen (they would cover the editor and take its clicks): the
// main window stays the only window on it.
TEST_F(EditorMainWindow, EndsWithItsWindowAfterABrowserLayerWasUsed) {
  if (!fs::exists(gd::test::BinDir() / "libglimmerdock-browser.so")) GTEST_SKIP() << "no browser-layer module";
  if (!gd::test::HaveProgram("curl")) GTEST_SKIP() << "curl missing";
  if (!gd::test::HaveProgram("xwininfo")) GTEST_SKIP() << "xwininfo missing";
  MakeLayerProject("flat.vlq");
  const auto r = Run(R"([
    )" + Curl(R"([{\"command\":\"layerGoToURL\",\"parameters\":{\"layer\":0,\"URL\":\"about:blank\"}},)"
              R"({\"command\":\"showLayer\",\"parameters\":{\"layer\":0}}])") + R"(,
    {"do":"until","path":"layers/0/loaded","equals":true},
    {"do":"until","path":"layers/0/shown","equals":true},
    {"do":"run","argv":[")" + std::string(gd::test::kPython) + R"(",")" +
      (gd::test::DataDir() / "editor" / "layers" / "windows_over_screen.py").string() + R"(","--expect","1","--watch","2"]},
    {"do":"run","argv":["sh","-c","editor=$PPID; (timeout 60 tail --pid=$editor -f /dev/null || kill -KILL $editor) )"
    R"(</dev/null >/dev/null 2>&1 &"]},
    {"do":"close"}
  ])",
                     {"--openproject", P("layers.vlq")});
  EXPECT_EQ(r.exitCode, 0) << "(137: killed 60 s after the main window closed)\n" << r.err;
}

// The scene's camera-path script run away, "Do it" (F2): an array that grows
// without end and a string that doubles. Each run is stopped by a budget
// with its error in the panel, the editor lives on, a rename made before
// the runs is saved by a later Save, and the editor's peak resident memory
// (the kernel's high-water mark over both runs) stays under 1.5 GB: the
// runaway used to grow it to several GB, or end it with every unsaved edit
// when memory ran out.
TEST_F(EditorMainWindow, RunawayCameraPathScriptIsStoppedAndTheEditsAreSaved) {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the engine runs several times slower (the
  // growing array meets the 10 s budget before the 1 GB one; the doubling
  // string reaches the memory budget in about 4.5 s, the time budget on a
  // loaded machine), and the sanitizer's allocator keeps the first run's
  // freed blocks resident and its quarantine full (1.7-2.1 GB measured over
  // both runs). So there either budget's message is taken and the bound
  // only catches a runaway past both budgets; the memory budget's message
  // and the 1.5 GB bound are the optimised build's (1.27-1.30 GB measured).
  constexpr bool kSanitized = true;
  constexpr double kPeakLimitMB = 3072;
#else
  constexpr bool kSanitized = false;
  constexpr double kPeakLimitMB = 1536;
#endif
  MakeRenderProjects();
  const std::string arrays =
      "var a=[]; for(;;){ var b=[]; for(var i=0;i<1000;i++) b.push([i,[i]]); a.push(b); }";
  const std::string doubling = "var s='x'; for(;;) s+=s;";
  auto r = Run(R"([
    {"do":"set","object":"PageControlTop","value":"TabSheetScenes"},
    {"do":"set","object":"ListBoxScenes","value":0},
    {"do":"set","object":"JvEditSceneName","value":"renamed before the script"},
    {"do":"set","object":"PageControlScene","value":"TabSheetSceneCameraPathScript"},
    {"do":"set","object":"SynMemoCameraPathScript","value":")" + arrays + R"("},
    {"do":"click","object":"SynMemoCameraPathScript"},
    {"do":"key","key":"F2","object":"SynMemoCameraPathScript"},
    {"do":"info","file":"arrays.json","widgets":["sMemoCameraPathScriptErrors","sPanelCameraPathScriptErrors"]},
    {"do":"set","object":"SynMemoCameraPathScript","value":")" + doubling + R"("},
    {"do":"key","key":"F2","object":"SynMemoCameraPathScript"},
    {"do":"info","file":"doubling.json","widgets":["sMemoCameraPathScriptErrors","sPanelCameraPathScriptErrors"]},
    {"do":"menu","object":"Save1"},
    {"do":"info","file":"saved.json"},
    {"do":"quit","code":0}
  ])", {"--openproject", P("flat.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string memoryError = "Memory limit reached: the script held more than 1 GB and was stopped";
  for (const char* run : {"arrays.json", "doubling.json"}) {
    const std::string error = Info(run, "widgets/sMemoCameraPathScriptErrors");
    const bool stopped = error.find("ECameraPathScriptMemory(1): " + memoryError) != std::string::npos ||
                         (kSanitized && error.find("ECameraPathScriptTimeout(1): ") != std::string::npos);
    EXPECT_TRUE(stopped) << run << ": " << error;
    EXPECT_EQ(Info(run, "widgets/sPanelCameraPathScriptErrors/visible"), "true") << run;
  }
  // The rename, made before the runs, is in the project and in its file.
  EXPECT_EQ(Info("doubling.json", "scenes/0/name"), "\"renamed before the script\"");
  EXPECT_EQ(Info("saved.json", "modified"), "false");
  EXPECT_EQ(Info("flat.vlq", "scenes/0/name"), "\"renamed before the script\"");
  EXPECT_EQ(Info("flat.vlq", "scenes/0/camerapath/script"), "\"" + doubling + "\"");
  const double peakMB = std::stod(Info("saved.json", "peakResidentBytes")) / (1 << 20);
  EXPECT_GT(peakMB, 0);
  EXPECT_LT(peakMB, kPeakLimitMB) << "the editor's peak resident memory";
}

// Camera-path scripts that the time budget stops inside a built-in or a
// conversion, "Do it" (F2): a shift over an array-like whose length reads
// as 2^32 - 1 (the built-in walked every index without asking the budget,
// and the editor froze until it was killed), and a key frame whose tick's
// valueOf never returns (the stop ended only the valueOf, and the key frame
// was added with the rest of the script: Save wrote null coordinates).
// Both end with the time-out in the panel; the key frame made before the
// stop stays, the interrupted call and everything after it add none, and a
// rename made before the runs is saved.
TEST_F(EditorMainWindow, CameraPathScriptStoppedInsideABuiltInOrAConversionKeepsTheEdits) {
  MakeRenderProjects();
  const std::string shift =
      "clearKeyFrames(); addKeyFrame(0, 0,0,5, 0,0,0, 0,1,0); Array.prototype.shift.call({length: -1}); "
      "addKeyFrame(50, 1,1,1, 0,0,0, 0,1,0);";
  const std::string valueOf =
      "clearKeyFrames(); addKeyFrame(0, 0,0,5, 0,0,0, 0,1,0); "
      "addKeyFrame({valueOf: function () { for (;;) {} }}, 1,2,3, 0,0,0, 0,1,0); "
      "addKeyFrame(200, 1,1,1, 0,0,0, 0,1,0);";
  auto r = Run(R"([
    {"do":"set","object":"PageControlTop","value":"TabSheetScenes"},
    {"do":"set","object":"ListBoxScenes","value":0},
    {"do":"set","object":"JvEditSceneName","value":"renamed before the script"},
    {"do":"set","object":"PageControlScene","value":"TabSheetSceneCameraPathScript"},
    {"do":"set","object":"SynMemoCameraPathScript","value":")" + shift + R"("},
    {"do":"click","object":"SynMemoCameraPathScript"},
    {"do":"key","key":"F2","object":"SynMemoCameraPathScript"},
    {"do":"info","file":"shift.json","widgets":["sMemoCameraPathScriptErrors","sPanelCameraPathScriptErrors"]},
    {"do":"set","object":"SynMemoCameraPathScript","value":")" + valueOf + R"("},
    {"do":"key","key":"F2","object":"SynMemoCameraPathScript"},
    {"do":"info","file":"valueof.json","widgets":["sMemoCameraPathScriptErrors","sPanelCameraPathScriptErrors"]},
    {"do":"menu","object":"Save1"},
    {"do":"info","file":"saved.json"},
    {"do":"quit","code":0}
  ])", {"--openproject", P("flat.vlq")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* run : {"shift.json", "valueof.json"}) {
    const std::string error = Info(run, "widgets/sMemoCameraPathScriptErrors");
    EXPECT_NE(error.find("ECameraPathScriptTimeout(1): Time limit reached"), std::string::npos) << run << ": " << error;
    EXPECT_EQ(Info(run, "widgets/sPanelCameraPathScriptErrors/visible"), "true") << run;
  }
  EXPECT_EQ(Info("saved.json", "modified"), "false");
  EXPECT_EQ(Info("flat.vlq", "scenes/0/name"), "\"renamed before the script\"");
  // One key frame, the one made before the stop, with every value a number.
  const std::string nodes = Info("flat.vlq", "scenes/0/camerapath/nodes");
  std::size_t frames = 0;
  for (std::size_t at = nodes.find("\"tick\""); at != std::string::npos; at = nodes.find("\"tick\"", at + 1)) ++frames;
  EXPECT_EQ(frames, 1u) << nodes;
  EXPECT_EQ(nodes.find("null"), std::string::npos) << nodes;
  EXPECT_EQ(Info("flat.vlq", "scenes/0/camerapath/nodes/0/tick"), "0");
  EXPECT_EQ(Info("flat.vlq", "scenes/0/camerapath/nodes/0/position/z"), "5");
}

}  // namespace
