// The main window under Xvfb with the focus left in a box the user typed
// into: every command that saves, exports, closes, opens or replaces the
// project stores the typed value first (as leaving the box would), and key
// presses reach the window again after an AVI export's windows are gone.
// Driven through the script face (GLIMMERDOCK_EDITOR_SCRIPT) with key
// presses, and with xdotool's X key presses where the X focus matters.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

class EditorMainWindowEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gd::test::HaveProgram("xvfb-run")) GTEST_SKIP() << "xvfb-run missing";
    // fbo.vlq: two shaders, two scenes and an FBO, saved unmodified; its
    // single order shortened to 25 ticks for a quick video export.
    auto r = gd::test::RunProgram({gd::test::kPython,
                                   (gd::test::DataDir() / "render" / "make_render_projects.py").string(),
                                   dir_.Path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = gd::test::RunProgram({gd::test::kPython, "-c",
                              "import json, sys\n"
                              "p = json.load(open(sys.argv[1]))\n"
                              "for t in p['tracks']:\n"
                              "    for o in t['patternorders']: o['duration'] = 25\n"
                              "json.dump(p, open(sys.argv[2], 'w'))\n",
                              P("fbo.vlq"), P("work.vlq")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // The editor on `project` (work.vlq) running `steps`.
  gd::test::RunResult Run(const std::string& steps, const std::string& project = "work.vlq") {
    gd::test::WriteText(dir_ / "steps.json", steps);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const int display = 820 + static_cast<int>(std::hash<std::string>{}(name) % 150);
    return gd::test::RunProgram(gd::test::EditorScriptCommand(dir_.Path(), dir_ / "steps.json", display,
                                                              {"SDL_AUDIODRIVER=dummy"}, {"--openproject", P(project)}),
                                dir_.Path());
  }

  // The project fixture (four storage buffers, the first of size 96) with
  // its side files, as fixture.vlq.
  void CopyProjectFixture() {
    for (const auto& entry : std::filesystem::directory_iterator(gd::test::DataDir() / "project" / "fixture"))
      if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), dir_ / entry.path().filename());
  }

  // A step that presses keys on the X server with xdotool (the focus left
  // where it is), then Ctrl+S.
  static std::string XKeysThenSave(const std::string& keys) {
    return R"({"do":"run","argv":["sh","-c",")" + keys + R"(; sleep 0.4; xdotool key ctrl+s; sleep 1.2"]},{"do":"idle"},)";
  }

  // The JSON values at `path` (keys and indices joined by "/", "#" for the
  // length of a list) in `file`, one per pair, as python prints them.
  std::vector<std::string> Values(const std::vector<std::pair<std::string, std::string>>& at) {
    std::vector<std::string> argv = {gd::test::kPython, "-c",
                                     "import json, sys\n"
                                     "a = sys.argv[1:]\n"
                                     "for f, p in zip(a[0::2], a[1::2]):\n"
                                     "    v = json.load(open(f))\n"
                                     "    for k in p.split('/'):\n"
                                     "        v = len(v) if k == '#' else v[int(k)] if isinstance(v, list) else v[k]\n"
                                     "    print(json.dumps(v, sort_keys=True))\n"};
    for (const auto& [file, path] : at) {
      argv.push_back(P(file));
      argv.push_back(path);
    }
    const auto r = gd::test::RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) values.push_back(line);
    values.resize(at.size());
    return values;
  }
  std::string Value(const std::string& file, const std::string& path) { return Values({{file, path}})[0]; }

  // Steps that give a box the focus with a click, select its text with
  // Ctrl+A and type `text` into it: the focus stays in the box.
  static std::string TypeInto(const std::string& page, const std::string& box, const std::string& text) {
    return R"({"do":"set","object":"PageControlTop","value":")" + page + R"("},)"
           R"({"do":"click","object":")" + box + R"("},)"
           R"({"do":"key","key":"Ctrl+A"},)"
           R"({"do":"type","object":")" + box + R"(","text":")" + text + R"("},)";
  }

  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  gd::test::TempDir dir_;
};

// Ctrl+S with the focus still in the box typed into saves what the box
// shows, box by box (spin boxes and line edits of the Music, Properties,
// HTTP server, FBOs, Shaders and Scenes pages), and the project is
// unmodified after it. A value the box refuses on leaving (a present height
// below 16) is refused the same way: the box and the file keep 90.
TEST_F(EditorMainWindowEdits, CtrlSSavesTheValueBeingTyped) {
  struct Row {
    const char* page;
    const char* box;
    const char* typed;
    const char* filePath;  // in the saved project
    const char* saved;
  };
  const Row rows[] = {
      {"TabSheetMusic", "JvSpinEditBPM", "130", "music/bpm", "130"},
      {"TabSheetMusic", "JvSpinEditTPR", "7", "music/ticksperrow", "7"},
      {"TabSheetProperties", "SpinEditDefaultPresentWidth", "320", "properties/defaultpresentwidth", "320"},
      {"TabSheetProperties", "SpinEditDefaultPresentHeight", "8", "properties/defaultpresentheight", "90"},
      {"TabSheetHTTPServer", "SpinEditHostServerPort", "9911", "httpserver/port", "9911"},
      {"TabSheetHTTPServer", "MaskEditHTTPServerHost", "localhost", "httpserver/host", "\"localhost\""},
      {"TabSheetFBOs", "SpinEditFBOWidth", "96", "fbos/fbos/0/width", "96"},
      {"TabSheetShaders", "JvEditShaderName", "lit", "shaders/0/name", "\"lit\""},
      {"TabSheetScenes", "JvEditSceneName", "intro", "scenes/0/name", "\"intro\""},
  };
  std::string steps = "[";
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const std::string n = std::to_string(i);
    steps += TypeInto(rows[i].page, rows[i].box, rows[i].typed) +
             R"({"do":"key","key":"Ctrl+S"},)"
             R"({"do":"run","argv":["cp",")" + P("work.vlq") + R"(",")" + P("saved" + n + ".vlq") + R"("]},)"
             R"({"do":"info","file":")" + P("info" + n + ".json") + R"(","widgets":[")" + rows[i].box + R"("]},)";
  }
  steps += R"({"do":"quit","code":5}])";
  const auto r = Run(steps);
  ASSERT_EQ(r.exitCode, 5) << r.err;
  std::vector<std::pair<std::string, std::string>> at;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const std::string n = std::to_string(i);
    at.push_back({"saved" + n + ".vlq", rows[i].filePath});
    at.push_back({"info" + n + ".json", "modified"});
    at.push_back({"info" + n + ".json", std::string("widgets/") + rows[i].box});
  }
  const auto values = Values(at);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(values[3 * i], rows[i].saved) << rows[i].box;
    EXPECT_EQ(values[3 * i + 1], "false") << rows[i].box;
    // The box shows what was saved (the refused height its 90 again).
    EXPECT_EQ(values[3 * i + 2], rows[i].saved) << rows[i].box;
  }
}

// Closing with a typed value in a box asks "Sure to drop all changes?",
// through Alt+F4 ("E&xit") and through the window's close, and No keeps the
// editor running with the value stored.
TEST_F(EditorMainWindowEdits, CloseAsksAboutTheValueBeingTyped) {
  const auto r = Run("[" + TypeInto("TabSheetMusic", "JvSpinEditBPM", "131") +
                     R"({"do":"answer","button":"No"},)"
                     R"({"do":"key","key":"Alt+F4"},)"
                     R"({"do":"wait","ms":200},)"
                     R"({"do":"info","file":")" + P("exit.json") + R"("},)"
                     R"({"do":"key","key":"Ctrl+S"},)" +
                     TypeInto("TabSheetMusic", "JvSpinEditTPR", "9") +
                     R"({"do":"answer","button":"No"},)"
                     R"({"do":"close"},)"
                     R"({"do":"wait","ms":200},)"
                     R"({"do":"info","file":")" + P("close.json") + R"("},)"
                     R"({"do":"quit","code":6}])");
  ASSERT_EQ(r.exitCode, 6) << r.err;
  EXPECT_EQ(Value("exit.json", "messages"), "[\"Sure to drop all changes?\"]");
  EXPECT_EQ(Value("exit.json", "bpm"), "13100");
  EXPECT_EQ(Value("close.json", "messages"), "[\"Sure to drop all changes?\", \"Sure to drop all changes?\"]");
  EXPECT_EQ(Value("close.json", "ticksPerRow"), "9");
  EXPECT_EQ(Value("work.vlq", "music/bpm"), "131");
}

// Every other command of the File menu ends the edit before it acts: the
// typed tempo is in the project when New, Open and Open and combine ask
// their question (which a project saved just before would not be asked),
// when Open music track and the exports show their dialogs, and in the file
// Save As writes. A folder chosen as the music track is refused with why.
TEST_F(EditorMainWindowEdits, FileCommandsEndTheEditFirst) {
  std::filesystem::create_directories(dir_ / "songs");
  struct Row {
    const char* command;
    const char* answers;  // steps queued before the command
    const char* message;  // the last message recorded, "" for none
  };
  const std::string folder = P("songs");
  const std::string music = R"({"do":"file","path":")" + folder + R"("},)";
  const std::string saveAs = R"({"do":"file","path":")" + P("copy.vlq") + R"("},)";
  const Row rows[] = {
      {"New1", R"({"do":"answer","button":"No"},)", "Sure to drop all changes?"},
      {"Open1", R"({"do":"answer","button":"No"},)", "Sure to drop all changes?"},
      {"Openandcombine1", R"({"do":"answer","button":"No"},)", "Sure to combine?"},
      {"Openmusictrack1", music.c_str(), ""},
      {"ExportAsAVIVideo1", "", "(unanswered file dialog: Export as AVI video)"},
      {"ExportEXE1", "", "(unanswered file dialog: Export as EXE)"},
      {"Export1", "", "(unanswered file dialog: Export as C source code)"},
      {"SaveAs1", saveAs.c_str(), ""},
  };
  std::string steps = "[";
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const std::string n = std::to_string(i);
    steps += TypeInto("TabSheetMusic", "JvSpinEditBPM", std::to_string(101 + i)) + rows[i].answers +
             R"({"do":"menu","object":")" + rows[i].command + R"("},)"
             R"({"do":"idle"},)"
             R"({"do":"info","file":")" + P("info" + n + ".json") + R"("},)"
             R"({"do":"key","key":"Ctrl+S"},)";
  }
  steps += R"({"do":"quit","code":7}])";
  const auto r = Run(steps);
  ASSERT_EQ(r.exitCode, 7) << r.err;
  int messages = 0;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const std::string info = "info" + std::to_string(i) + ".json";
    EXPECT_EQ(Value(info, "bpm"), std::to_string((101 + i) * 100)) << rows[i].command;
    const std::string last = Value(info, "messages/-1");
    if (*rows[i].message != 0) {
      ++messages;
      EXPECT_EQ(last, std::string("\"") + rows[i].message + "\"") << rows[i].command;
    } else if (std::string(rows[i].command) == "Openmusictrack1") {
      ++messages;
      EXPECT_NE(last.find(folder + "\\\" is a folder, not a music file"), std::string::npos) << last;
    }
    EXPECT_EQ(Value(info, "messages/#"), std::to_string(messages)) << rows[i].command;
  }
  EXPECT_EQ(Value("copy.vlq", "music/bpm"), "108");
}

// The storage buffer's size box refuses what is no size, typed with X key
// presses (xdotool) and saved with Ctrl+S while the box has the focus: the
// letters never show, a negative size goes back, the size stays 96 and the
// box shows it.
// A size typed the same way after them is saved, so the keys do arrive.
TEST_F(EditorMainWindowEdits, SSBOSizeBoxRefusesLettersAndSigns) {
  if (!gd::test::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  CopyProjectFixture();
  const char* const typed[] = {"abc", "-64", "48"};
  std::string steps = R"([{"do":"set","object":"PageControlTop","value":"TabSheetSSBOs"},)"
                      R"({"do":"set","object":"ListBoxSSBOs","value":0},{"do":"idle"},)";
  for (std::size_t i = 0; i < std::size(typed); ++i) {
    const std::string n = std::to_string(i);
    steps += R"({"do":"click","object":"sCalcEditSSBOSize"},)" +
             XKeysThenSave(std::string("xdotool key ctrl+a; sleep 0.2; xdotool type --delay 60 -- ") + typed[i]) +
             R"({"do":"run","argv":["cp",")" + P("fixture.vlq") + R"(",")" + P("saved" + n + ".vlq") + R"("]},)"
             R"({"do":"info","file":")" + P("info" + n + ".json") + R"(","widgets":["sCalcEditSSBOSize"]},)";
  }
  steps += R"({"do":"quit","code":9}])";
  const auto r = Run(steps, "fixture.vlq");
  ASSERT_EQ(r.exitCode, 9) << r.err;
  const char* const kept[] = {"96", "96", "48"};
  for (std::size_t i = 0; i < std::size(typed); ++i) {
    const std::string n = std::to_string(i);
    const auto v = Values({{"saved" + n + ".vlq", "ssbos/ssbos/0/size"},
                           {"info" + n + ".json", "widgets/sCalcEditSSBOSize"},
                           {"info" + n + ".json", "modified"}});
    EXPECT_EQ(v[0], kept[i]) << typed[i];
    EXPECT_EQ(v[1], std::string("\"") + kept[i] + "\"") << typed[i];
    EXPECT_EQ(v[2], "false") << typed[i];
  }
}

// With the buffer list's selection cleared the page offers no box: the
// panel with the ID, Name and Size boxes is hidden and keeps no values of
// the buffer selected last, so a name typed with X key presses and Ctrl+S
// edit nothing (file and selection unchanged, not modified).
TEST_F(EditorMainWindowEdits, NoSSBOBoxesWithoutASelectedBuffer) {
  if (!gd::test::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  CopyProjectFixture();
  std::filesystem::copy_file(dir_ / "fixture.vlq", dir_ / "original.vlq");
  const auto r = Run(R"([{"do":"set","object":"PageControlTop","value":"TabSheetSSBOs"},)"
                     R"({"do":"set","object":"ListBoxSSBOs","value":0},{"do":"idle"},)"
                     R"({"do":"info","file":")" + P("selected.json") + R"(","widgets":["PanelSSBOs","sEditSSBOName"]},)"
                     R"({"do":"set","object":"ListBoxSSBOs","value":-1},{"do":"idle"},)"
                     R"({"do":"click","object":"sEditSSBOName"},)" +
                         XKeysThenSave("xdotool key ctrl+a; sleep 0.2; xdotool type --delay 60 gone") +
                         R"({"do":"info","file":")" + P("cleared.json") +
                         R"(","widgets":["PanelSSBOs","sEditSSBOName","sSpinEditSSBOID","sCalcEditSSBOSize","ListBoxSSBOs"]},)"
                         R"({"do":"quit","code":10}])",
                     "fixture.vlq");
  ASSERT_EQ(r.exitCode, 10) << r.err;
  EXPECT_EQ(Value("selected.json", "widgets/PanelSSBOs/visible"), "true");
  EXPECT_EQ(Value("selected.json", "widgets/sEditSSBOName"), "\"Inline buffer\"");
  EXPECT_EQ(Value("cleared.json", "widgets/PanelSSBOs/visible"), "false");
  EXPECT_EQ(Value("cleared.json", "widgets/sEditSSBOName"), "\"\"");
  EXPECT_EQ(Value("cleared.json", "widgets/sCalcEditSSBOSize"), "\"\"");
  EXPECT_EQ(Value("cleared.json", "widgets/ListBoxSSBOs/current"), "-1");
  EXPECT_EQ(Value("cleared.json", "modified"), "false");
  for (const char* field : {"name", "size", "id"}) {
    for (int k = 0; k < 4; ++k) {
      const std::string at = "ssbos/ssbos/" + std::to_string(k) + "/" + field;
      const auto v = Values({{"fixture.vlq", at}, {"original.vlq", at}});
      EXPECT_EQ(v[0], v[1]) << at;
    }
  }
}

// Without a window manager, the X server hands the keyboard to no window of
// the editor's when the export's codec choice and progress window go: the
// main window takes it back, so Ctrl+S pressed on the X server after an AVI
// export (opened with Alt+F, V and confirmed with Return, all X key
// presses) saves.
TEST_F(EditorMainWindowEdits, KeysReachTheWindowAfterAnAVIExport) {
  if (!gd::test::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
  const std::string video = P("video.avi");
  const std::string keys =
      "xdotool key alt+f; sleep 1; xdotool key v; "
      "for i in $(seq 1 60); do xdotool search --onlyvisible --name '^Codec$' >/dev/null && break; sleep 0.5; done; "
      "sleep 0.5; xdotool key Return; "
      // A Return lost on a loaded machine leaves the codec choice up.
      "for i in $(seq 1 240); do [ -f '" + video + "' ] && break; "
      "if [ $((i % 10)) = 0 ] && c=$(xdotool search --onlyvisible --name '^Codec$' | head -1) && [ x$c != x ]; then "
      "xdotool windowfocus --sync $c; xdotool key Return; fi; sleep 0.5; done; "
      "sleep 1; xdotool key ctrl+s; sleep 1";
  const auto r = Run(R"([{"do":"click","object":"ListBoxShaders"},)"
                     R"({"do":"set","object":"JvSpinEditBPM","value":130},)"
                     R"({"do":"file","path":")" + video + R"("},)"
                     R"({"do":"run","argv":["sh","-c",")" + keys + R"("]},)"
                     R"({"do":"info","file":")" + P("after.json") + R"("},)"
                     R"({"do":"quit","code":8}])");
  ASSERT_EQ(r.exitCode, 8) << r.err;
  ASSERT_TRUE(std::filesystem::exists(video)) << r.err;
  EXPECT_EQ(Value("after.json", "modified"), "false");
  EXPECT_EQ(Value("work.vlq", "music/bpm"), "130");
}

}  // namespace
