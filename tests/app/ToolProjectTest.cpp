// The project subcommands of glimmerdock-tool, end to end, with python3's
// json and zipfile reading what they write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using gd::test::RunProgram;

std::string ProjectTool() { return (gd::test::BinDir() / "glimmerdock-tool").string(); }
fs::path Fixture() { return fs::absolute(gd::test::DataDir() / "project" / "fixture" / "fixture.vlq"); }

TEST(ToolProject, InfoResaveAndPack) {
  gd::test::TempDir dir;
  auto r = RunProgram({ProjectTool(), "project-info", Fixture().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto py = RunProgram({gd::test::kPython, "-c", R"(
import json, sys
d = json.load(sys.stdin)
print(d['projecttype'], d['bpm'], d['fbos']['ids'], d['shaders']['ids'], d['patterns'], d['tracks'],
      d['patternorders'], d['payloadbytes']['ssbos'], d['music']['found'])
)"},
                       {}, r.out);
  ASSERT_EQ(py.exitCode, 0) << py.err;
  EXPECT_EQ(py.out, "DEMO64BIT 125.56 [1, 2, 3, 4, 5] [1, 7] 3 4 4 4136 False\n");

  r = RunProgram({ProjectTool(), "project-resave", Fixture().string(), (dir / "copy.vlq").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "copy_fbo5_video.bin"));
  gd::test::TempDir again;
  r = RunProgram({ProjectTool(), "project-resave", (dir / "copy.vlq").string(), (again / "copy.vlq").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(gd::test::ReadText(dir / "copy.vlq"), gd::test::ReadText(again / "copy.vlq"));

  r = RunProgram({ProjectTool(), "project-pack", "--compress-assets", Fixture().string(), (dir / "demo.zip").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  py = RunProgram({gd::test::kPython, "-c", R"(
import json, zipfile
z = zipfile.ZipFile('demo.zip')
print(sorted(z.namelist()))
print(json.loads(z.read('project.xml'))['gltfscenes']['GLTFScenes'][1]['datafile'])
)"},
                  dir.Path());
  ASSERT_EQ(py.exitCode, 0) << py.err;
  EXPECT_EQ(py.out,
            "['project.xml', 'project_fbo3.bin', 'project_fbo4.bin', 'project_fbo5.bin', 'project_fbo5_video.bin', "
            "'project_gltfscene2.bin', 'project_ssbo2.bin', 'project_ssbo3.bin']\nproject_gltfscene2.bin\n");
}

TEST(ToolProject, RefusalsAndDamage) {
  gd::test::TempDir dir;
  auto r = RunProgram({ProjectTool(), "project-resave", Fixture().string(), (dir / "copy.txt").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Fatal error at saving project"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir.Path()));

  gd::test::WriteText(dir / "evil.vlq", R"({"fbos": {"fbos": [{"id": 1, "datafile": "../../etc/passwd"}]}})");
  r = RunProgram({ProjectTool(), "project-info", (dir / "evil.vlq").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Fatal error at loading project: FBO 1 data: side-file name \"../../etc/passwd\""),
            std::string::npos)
      << r.err;

  r = RunProgram({ProjectTool(), "project-info"});
  EXPECT_EQ(r.exitCode, 2);
}

// A copy of the fixture in `to`, without the files named in `leaveOut`, and
// a short WAVE song beside it when `song` is set.
void CopyFixture(const fs::path& to, const std::vector<std::string>& leaveOut = {}, bool song = false) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(Fixture().parent_path())) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && std::find(leaveOut.begin(), leaveOut.end(), name) == leaveOut.end())
      fs::copy_file(e.path(), to / name);
  }
  if (!song) return;
  const auto r = RunProgram({gd::test::kPython, "-c", R"(
import sys, wave
w = wave.open(sys.argv[1], 'wb')
w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
w.writeframes(bytes(range(200)) * 4)
w.close()
)", (to / "fixture.wav").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// One value of a project file's JSON, printed by python3 (keys joined by "/").
std::string ProjectValue(const fs::path& project, const std::string& path) {
  const auto r = RunProgram({gd::test::kPython, "-c",
                             "import json, sys\n"
                             "v = json.load(open(sys.argv[1]))\n"
                             "for k in sys.argv[2].split('/'):\n"
                             "    v = v[int(k)] if isinstance(v, list) else v[k]\n"
                             "print(json.dumps(v, sort_keys=True), end='')\n",
                             project.string(), path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// A song that does not decode (three channels) is named, with why, by every
// command that reads the project; the archive carries it and a save keeps
// it, in place and elsewhere, as the user gave it; the executable export
// refuses and says why.
TEST(ToolProject, ASongThatDoesNotDecodeIsNamedAndKept) {
  gd::test::TempDir dir;
  CopyFixture(dir / "p");
  auto r = RunProgram({gd::test::kPython, "-c", R"(
import sys, wave
w = wave.open(sys.argv[1], 'wb')
w.setnchannels(3); w.setsampwidth(2); w.setframerate(44100)
w.writeframes(bytes(range(240)) * 5)
w.close()
)", (dir / "p" / "fixture.wav").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const fs::path project = dir / "p" / "fixture.vlq";
  const std::string song = (dir / "p" / "fixture.wav").string();
  const std::string bytes = gd::test::ReadText(song);
  const std::string why = "3 channels: WAVE songs with more than 2 channels are not read";
  const std::string warning = "warning: the song " + song + " does not decode: " + why;

  r = RunProgram({ProjectTool(), "project-info", project.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("project-info: " + warning), std::string::npos) << r.err;

  r = RunProgram({ProjectTool(), "project-pack", project.string(), (dir / "demo.zip").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("project-pack: " + warning), std::string::npos) << r.err;
  auto py = RunProgram({gd::test::kPython, "-c",
                        "import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "print(z.read('music.dat') == open(sys.argv[2], 'rb').read())\n",
                        (dir / "demo.zip").string(), song});
  EXPECT_EQ(py.out, "True\n") << py.err;

  fs::create_directories(dir / "q");
  r = RunProgram({ProjectTool(), "project-resave", project.string(), (dir / "q" / "copy.vlq").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("project-resave: " + warning), std::string::npos) << r.err;
  EXPECT_EQ(gd::test::ReadText(dir / "q" / "copy.wav"), bytes);
  r = RunProgram({ProjectTool(), "project-resave", project.string(), project.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(gd::test::ReadText(song), bytes);
  EXPECT_EQ(ProjectValue(project, "music").find("hassong"), std::string::npos) << ProjectValue(project, "music");
  r = RunProgram({ProjectTool(), "project-info", project.string()});
  EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;  // still read as the project's song

  r = RunProgram({ProjectTool(), "export-exe", project.string(), (dir / "demo").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("no music: " + song + " does not decode: " + why), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;  // said once
}

// A side file missing when the project is read: the element opens empty,
// yet the project saved as itself still names the file, so that putting it
// back brings the element back. Saved as another file, the warning names
// what that file cannot keep.
TEST(ToolProject, AMissingSideFileStaysNamed) {
  gd::test::TempDir dir;
  CopyFixture(dir / "p", {"fixture_fbo4.bin"});
  const fs::path project = dir / "p" / "fixture.vlq";
  const std::string fbo4 = "fbos/fbos/3/datafile";
  ASSERT_EQ(ProjectValue(project, fbo4), "\"fixture_fbo4.bin\"");

  auto r = RunProgram({ProjectTool(), "project-resave", project.string(), project.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("FBO 4 data: " + (dir / "p" / "fixture_fbo4.bin").string() + " is missing"), std::string::npos)
      << r.err;
  EXPECT_EQ(ProjectValue(project, fbo4), "\"fixture_fbo4.bin\"");
  EXPECT_FALSE(fs::exists(dir / "p" / "fixture_fbo4.bin"));

  r = RunProgram({ProjectTool(), "project-resave", project.string(), (dir / "p" / "other.vlq").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("warning: FBO 4 data: " + (dir / "p" / "fixture_fbo4.bin").string() +
                       " was missing when the project was read, and " + (dir / "p" / "other.vlq").string() +
                       " cannot name it"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ProjectValue(dir / "p" / "other.vlq", fbo4), "\"\"");

  fs::copy_file(Fixture().parent_path() / "fixture_fbo4.bin", dir / "p" / "fixture_fbo4.bin");
  r = RunProgram({ProjectTool(), "project-info", project.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, RunProgram({ProjectTool(), "project-info", Fixture().string()}).out);
}

// Two FBOs that share ID 3 and hold different pictures: a resave (in place
// or elsewhere) and a pack are refused with both FBOs named, and nothing is
// written anywhere; project-info still counts every payload byte.
TEST(ToolProject, TwoFBOsSharingAnIDAreNotSavedOverEachOther) {
  gd::test::TempDir dir;
  CopyFixture(dir / "p");
  const fs::path project = dir / "p" / "fixture.vlq";
  auto r = RunProgram({gd::test::kPython, "-c", R"(
import json, sys
d = json.load(open(sys.argv[1]))
d['fbos']['fbos'][3]['id'] = 3
json.dump(d, open(sys.argv[1], 'w'), indent=2)
)",
                       project.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto payloadBytes = [&] {
    const auto info = RunProgram({ProjectTool(), "project-info", project.string()});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    const char* script = "import json, sys; print(json.load(sys.stdin)['payloadbytes']['fbos'])";
    return RunProgram({gd::test::kPython, "-c", script}, {}, info.out).out;
  };
  const std::string bytesBefore = payloadBytes();
  const auto listing = [&] {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
      files.emplace_back(e.path().string(), e.is_regular_file() ? gd::test::ReadText(e.path()) : "");
    std::sort(files.begin(), files.end());
    return files;
  };
  const auto before = listing();
  const std::vector<std::vector<std::string>> commands = {
      {"project-resave", project.string(), project.string()},
      {"project-resave", project.string(), (dir / "other.vlq").string()},
      {"project-pack", project.string(), (dir / "p.zip").string()}};
  for (const auto& command : commands) {
    std::vector<std::string> argv{ProjectTool()};
    argv.insert(argv.end(), command.begin(), command.end());
    r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 1) << command[0] << " " << command[2];
    EXPECT_NE(r.err.find("Fatal error at saving project: two FBOs would save different data as "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("FBO 3 \"Raw side picture\" (entry 3 of the FBO list) and FBO 3 \"Packed side picture\" "
                         "(entry 4 of the FBO list); give one of them another ID (nothing was saved)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(listing(), before) << command[0] << " " << command[2];
  }
  EXPECT_EQ(payloadBytes(), bytesBefore);
}

// Clearing the graphics of the FBO whose file is missing is the user's
// change: the name goes. Clearing another FBO keeps it.
TEST(ToolProject, ClearingTheElementLetsTheMissingFileGo) {
  for (const auto& [cleared, named] : std::vector<std::pair<std::string, std::string>>{
           {"3", "\"fixture_fbo4.bin\""}, {"4", "\"\""}}) {
    SCOPED_TRACE("cleared FBO " + cleared);
    gd::test::TempDir dir;
    CopyFixture(dir / "p", {"fixture_fbo4.bin"});
    const fs::path project = dir / "p" / "fixture.vlq";
    const auto r = RunProgram({ProjectTool(), "fbo-load-graphics", project.string(), "--fbo", cleared, "--clear", "-o",
                               project.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: FBO 4 data: " + (dir / "p" / "fixture_fbo4.bin").string() + " is missing"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ProjectValue(project, "fbos/fbos/3/datafile"), named);
  }
}

// A project saved through a symbolic link (dangling at first) lies whole
// beside the link's target, side files and song named after it, and opens
// the same through the link and directly.
TEST(ToolProject, SavedThroughALinkLiesBesideItsTarget) {
  gd::test::TempDir dir;
  CopyFixture(dir / "p", {}, true);
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "real");
  fs::create_symlink("../real/fixture.vlq", dir / "out" / "copy.vlq");
  const auto info = [](const fs::path& project) {
    return RunProgram({ProjectTool(), "project-info", project.string()});
  };
  const auto original = info(dir / "p" / "fixture.vlq");
  ASSERT_EQ(original.exitCode, 0) << original.err;
  for (const char* round : {"dangling link", "link to the saved project"}) {
    SCOPED_TRACE(round);
    auto r = RunProgram({ProjectTool(), "project-resave", (dir / "p" / "fixture.vlq").string(),
                         (dir / "out" / "copy.vlq").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "out" / "copy.vlq"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
    for (const char* name : {"fixture.wav", "fixture_fbo3.bin", "fixture_fbo5_video.bin", "fixture_ssbo2.bin",
                             "fixture_gltfscene2.bin"})
      EXPECT_TRUE(fs::exists(dir / "real" / name)) << name;
    EXPECT_EQ(ProjectValue(dir / "real" / "fixture.vlq", "fbos/fbos/2/datafile"), "\"fixture_fbo3.bin\"");
    for (const fs::path& opened : {dir / "real" / "fixture.vlq", dir / "out" / "copy.vlq"}) {
      r = info(opened);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.err, "") << opened;
      EXPECT_EQ(r.out, original.out) << opened;
    }
  }

  // Saves through a link used to leave the side files and song beside the
  // link under its name: such a project still opens through the link, and
  // a save through the link brings it together beside the target.
  fs::create_directories(dir / "old");
  auto r = RunProgram({ProjectTool(), "project-resave", (dir / "p" / "fixture.vlq").string(),
                       (dir / "old" / "copy.vlq").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  fs::rename(dir / "old" / "copy.vlq", dir / "real" / "split.vlq");
  fs::create_symlink("../real/split.vlq", dir / "old" / "copy.vlq");
  EXPECT_EQ(info(dir / "old" / "copy.vlq").out, original.out);
  r = RunProgram({ProjectTool(), "project-resave", (dir / "old" / "copy.vlq").string(),
                  (dir / "old" / "copy.vlq").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = info(dir / "real" / "split.vlq");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, original.out);
}

// A side file kept on another file system through a link (here: /dev/shm)
// is written there through the link, keeping its mode, as a plain one
// would be; nothing is left beside it or in the project's folder.
TEST(ToolProject, ASideFileLinkedToAnotherFileSystemIsWrittenThrough) {
  gd::test::TempDir dir;
  CopyFixture(dir / "p", {}, true);
  struct stat here {}, shm {};
  if (::stat(dir.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system at /dev/shm";
  std::string name = "/dev/shm/gd-side-XXXXXX";
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const fs::path elsewhere = name;
  struct Remove {
    fs::path path;
    ~Remove() { fs::remove_all(path); }
  } remove{elsewhere};
  // The copy's side file is a link to the other file system, holding what
  // an earlier save left there.
  const std::string bytes = gd::test::ReadText(dir / "p" / "fixture_fbo3.bin");
  gd::test::WriteText(elsewhere / "fbo3.bin", "an earlier save");
  fs::permissions(elsewhere / "fbo3.bin", fs::perms(0640));
  const fs::path side = dir / "p" / "copy_fbo3.bin";
  fs::create_symlink(elsewhere / "fbo3.bin", side);
  const auto r = RunProgram({ProjectTool(), "project-resave", (dir / "p" / "fixture.vlq").string(),
                             (dir / "p" / "copy.vlq").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(side));
  EXPECT_EQ(gd::test::ReadText(elsewhere / "fbo3.bin"), bytes);
  EXPECT_EQ(fs::status(elsewhere / "fbo3.bin").permissions() & fs::perms::all, fs::perms(0640));
  std::vector<std::string> there;
  for (const auto& e : fs::directory_iterator(elsewhere)) there.push_back(e.path().filename().string());
  EXPECT_EQ(there, std::vector<std::string>{"fbo3.bin"});
  for (const auto& e : fs::directory_iterator(dir / "p"))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// A save that fails (here: the file-size limit stands in for a full disk)
// leaves no new side file or song behind, and side files that were there
// as they were.
TEST(ToolProject, AFailedSaveLeavesTheFolderAsItWas) {
  gd::test::TempDir dir;
  CopyFixture(dir / "p", {}, true);
  fs::create_directories(dir / "out");
  gd::test::WriteText(dir / "out" / "fixture_fbo3.bin", "another project's picture");
  // The project text (about 17 KB) is larger than every side file and the
  // song; an ignored SIGXFSZ turns the limit into a failing write.
  const auto r = RunProgram({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" project-resave \"$1\" \"$2\"",
                             ProjectTool(), (dir / "p" / "fixture.vlq").string(), (dir / "out" / "fixture.vlq").string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "out")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"fixture_fbo3.bin"});
  EXPECT_EQ(gd::test::ReadText(dir / "out" / "fixture_fbo3.bin"), "another project's picture");
}

// Every command that writes the project writes it whole under another name
// and folder: the song (Ogg, WAVE, or one that does not decode, named as
// always) and the tracker module go beside it under its stem, byte for byte,
// and the copy opens with them. Written over itself, the song and module
// files are left as they were (not even written again).
TEST(ToolProject, EditsWrittenElsewhereCarryTheSongAndModule) {
  if (!gd::test::HaveProgram("oggenc")) GTEST_SKIP() << "oggenc missing";
  gd::test::TempDir dir;
  const fs::path module = dir / "song.kxm";
  auto r = RunProgram({gd::test::kPython, (gd::test::DataDir() / "trackermodule" / "MakeModule.py").string(),
                       "--random", "3", module.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A stereo song, as WAVE and as Ogg Vorbis, and one of three channels.
  r = RunProgram({gd::test::kPython, "-c", R"(
import math, struct, subprocess, sys, wave
for name, channels in (('song.wav', 2), ('bad.wav', 3)):
    w = wave.open(sys.argv[1] + '/' + name, 'wb')
    w.setnchannels(channels); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b''.join(struct.pack('<h', int(9000 * math.sin(i / 7))) * channels for i in range(22050)))
    w.close()
subprocess.run(['oggenc', '-Q', '-o', sys.argv[1] + '/song.ogg', sys.argv[1] + '/song.wav'], check=True)
)", dir.Path().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  gd::test::WriteText(dir / "ops.json", "[]");
  const std::string ops = (dir / "ops.json").string();
  const auto argv = [&](const std::string& command, const fs::path& in, const fs::path& out) {
    if (command == "timeline-edit") return std::vector<std::string>{ProjectTool(), command, in, ops, "-o", out};
    if (command == "envelope-edit")
      return std::vector<std::string>{ProjectTool(), command, in, "--scene", "1", "--envelope", "1", ops, "-o", out};
    if (command == "camerapath-edit")
      return std::vector<std::string>{ProjectTool(), command, in, "--scene", "1", ops, "-o", out};
    return std::vector<std::string>{ProjectTool(), command, in, "--fbo", "3", "--clear", "-o", out};
  };
  const struct {
    const char* command;
    const char* song;  // in dir, copied beside the project as fixture.<its extension>
    bool decodes;
  } kCases[] = {
      {"timeline-edit", "song.ogg", true},     {"envelope-edit", "song.ogg", true},
      {"camerapath-edit", "song.ogg", true},   {"fbo-load-graphics", "song.ogg", true},
      {"envelope-edit", "song.wav", true},     {"timeline-edit", "bad.wav", false},
      {"fbo-load-graphics", "bad.wav", false},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.song);
    const std::string extension = fs::path(c.song).extension().string();
    const fs::path p = dir / ("p" + std::to_string(n)), o = dir / ("o" + std::to_string(n));
    ++n;
    CopyFixture(p);
    fs::copy_file(dir / c.song, p / ("fixture" + extension));
    fs::copy_file(module, p / "fixture.kxm");
    fs::create_directories(o);
    r = RunProgram(argv(c.command, p / "fixture.vlq", o / "T.vlq"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string warning = "warning: the song " + (p / ("fixture" + extension)).string() + " does not decode";
    EXPECT_EQ(r.err.find(warning) != std::string::npos, !c.decodes) << r.err;
    EXPECT_EQ(gd::test::ReadText(o / ("T" + extension)), gd::test::ReadText(dir / c.song));
    EXPECT_EQ(gd::test::ReadText(o / "T.kxm"), gd::test::ReadText(module));
    r = RunProgram({ProjectTool(), "project-info", (o / "T.vlq").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto py = RunProgram({gd::test::kPython, "-c",
                                "import json, sys\nm = json.load(sys.stdin)['music']\n"
                                "print(m['found'], m['loaded'], m['modulefound'], m['moduleloaded'])"},
                               {}, r.out);
    EXPECT_EQ(py.out, c.decodes ? "True True True True\n" : "True False True True\n") << py.err;

    // Over itself: the same song and module files, none added.
    struct stat before {}, after {};
    ASSERT_EQ(::stat((p / ("fixture" + extension)).c_str(), &before), 0);
    const std::size_t files = std::distance(fs::directory_iterator(p), fs::directory_iterator());
    r = RunProgram(argv(c.command, p / "fixture.vlq", p / "fixture.vlq"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(::stat((p / ("fixture" + extension)).c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(gd::test::ReadText(p / ("fixture" + extension)), gd::test::ReadText(dir / c.song));
    EXPECT_EQ(gd::test::ReadText(p / "fixture.kxm"), gd::test::ReadText(module));
    EXPECT_EQ(std::distance(fs::directory_iterator(p), fs::directory_iterator()), static_cast<std::ptrdiff_t>(files));
  }
}

}  // namespace
