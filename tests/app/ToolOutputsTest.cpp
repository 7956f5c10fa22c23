// What glimmerdock-tool's commands refuse to write: the project they read
// and every file its reader looks for, their own inputs, and files that are
// no place for an output (a FIFO, a device, a read-only file). Each refusal
// exits 1, names the file and leaves every file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {
namespace tool_outputs {

namespace fs = std::filesystem;
using gd::test::RunProgram;
using gd::test::TempDir;

std::string Tool() { return fs::absolute(gd::test::BinDir() / "glimmerdock-tool").string(); }
fs::path FixtureFolder() { return fs::absolute(gd::test::DataDir() / "project" / "fixture"); }

// Every file under `folder` with its bytes, links as their targets' names.
std::map<std::string, std::vector<std::uint8_t>> Snapshot(const fs::path& folder) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink()) {
      const std::string target = fs::read_symlink(e.path()).string();
      files[name + " ->"] = std::vector<std::uint8_t>(target.begin(), target.end());
    } else if (e.is_regular_file()) {
      files[name] = gd::platform::ReadWholeFile(e.path());
    }
  }
  return files;
}

// The fixture project with its song, a renamed copy of it (whose document
// still names the fixture's side files), a hard and a symbolic link.
fs::path MakeProjectFolder(const fs::path& folder) {
  fs::create_directories(folder);
  for (const auto& e : fs::directory_iterator(FixtureFolder()))
    if (e.is_regular_file()) fs::copy_file(e.path(), folder / e.path().filename());
  fs::copy_file(gd::test::SourceDir() / "examples" / "glimmer" / "glimmer.ogg", folder / "fixture.ogg");
  fs::copy_file(folder / "fixture.vlq", folder / "renamed.vlq");
  fs::create_hard_link(folder / "fixture.vlq", folder / "hard.png");
  fs::create_symlink("fixture_ssbo2.bin", folder / "soft.png");
  gd::test::WriteText(folder / "ops.json", "[]");
  return folder / "fixture.vlq";
}

// Every command that reads a project, given any of the files its reader
// looks for as its output (present or not, by any name), refuses it: the
// song would become a picture, a side file an archive, a new "<stem>.wav"
// the song. Commands that save the project may write over the project
// itself (that is their job); nothing else of it.
TEST(ToolOutputs, NoCommandWritesOverTheProjectItReads) {
  TempDir dir;
  const fs::path folder = dir / "p";
  const std::string project = MakeProjectFolder(folder).string();
  const std::string ops = (folder / "ops.json").string();
  struct Command {
    std::vector<std::string> args;  // "OUT" stands for the output
    bool savesProject;
  };
  const Command commands[] = {
      {{"render", project, "--tick", "0", "--size", "32x18", "OUT"}, false},
      {{"timeline-paint", project, "--size", "64x32", "OUT"}, false},
      {{"envelope-paint", project, "--scene", "1", "--envelope", "0", "OUT"}, false},
      {{"camerapath-paint", project, "--scene", "1", "OUT"}, false},
      {{"project-pack", project, "OUT"}, false},
      {{"project-resave", project, "OUT"}, true},
      {{"timeline-edit", project, ops, "-o", "OUT"}, true},
      {{"envelope-edit", project, "--scene", "1", "--envelope", "0", ops, "-o", "OUT"}, true},
      {{"fbo-load-graphics", project, "--fbo", "3", "--clear", "-o", "OUT"}, true},
      {{"fbo-load-graphics", project, "--fbo", "3", "--clear", "-o", (dir / "out.vlq").string(), "--dump", "OUT"},
       false},
  };
  struct Target {
    std::string name;
    bool isProject;
    const char* says;
  };
  const Target targets[] = {
      {"fixture.vlq", true, "it is the project file"},
      {"hard.png", true, "it is the project file"},
      {"fixture.ogg", false, "a file the project reads"},
      {"fixture_fbo3.bin", false, "a file the project reads"},
      {"fixture_fbo5_video.bin", false, "a file the project reads"},
      {"fixture_ssbo2.bin", false, "a file the project reads"},
      {"fixture_gltfscene2.bin", false, "a file the project reads"},
      {"soft.png", false, "a file the project reads"},
      {"fixture.wav", false, "would read it as its own song"},
      {"fixture.kxm", false, "would read it as its own tracker module"},
      {"fixture_fbo9.bin", false, "would read it as its own side file"},
  };
  const auto before = Snapshot(folder);
  for (const Command& c : commands) {
    for (const Target& t : targets) {
      if (t.isProject && c.savesProject) continue;
      std::vector<std::string> argv{Tool()};
      const std::string out = (folder / t.name).string();
      for (const std::string& a : c.args) argv.push_back(a == "OUT" ? out : a);
      const auto r = RunProgram(argv);
      EXPECT_EQ(r.exitCode, 1) << c.args[0] << " " << t.name << "\n" << r.err;
      EXPECT_EQ(r.err.rfind("glimmerdock-tool " + c.args[0] + ": refusing to write " + out + ": ", 0), 0u)
          << c.args[0] << " " << t.name << "\n" << r.err;
      EXPECT_NE(r.err.find(t.says), std::string::npos) << c.args[0] << " " << t.name << "\n" << r.err;
    }
  }
  // A renamed project still reads the side files its document names.
  const auto r = RunProgram({Tool(), "project-pack", (folder / "renamed.vlq").string(),
                             (folder / "fixture_fbo4.bin").string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("a file the project reads"), std::string::npos) << r.err;
  EXPECT_TRUE(Snapshot(folder) == before) << "a file of the project changed";

  // Saved over itself, the project stays a project that opens.
  auto saved = RunProgram({Tool(), "project-resave", project, project});
  EXPECT_EQ(saved.exitCode, 0) << saved.err;
  saved = RunProgram({Tool(), "timeline-edit", project, ops, "-o", project});
  EXPECT_EQ(saved.exitCode, 0) << saved.err;
  EXPECT_EQ(RunProgram({Tool(), "project-info", project}).exitCode, 0);
}

// A command never writes over one of its own inputs, by whatever name.
TEST(ToolOutputs, NoCommandWritesOverItsOwnInput) {
  TempDir dir;
  const fs::path d = dir.Path();
  gd::test::WriteText(d / "a.asm", "db 1\n");
  gd::test::WriteText(d / "p.txt", "0 0 256 0 256 256\n");
  gd::test::WriteText(d / "a.xml", "<a/>\n");
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", d / "font.ttf");
  gd::test::WriteText(d / "in.png", "not a picture");
  fs::create_symlink("a.asm", d / "link.bin");
  fs::create_hard_link(d / "in.png", d / "hard.jpg");
  const fs::path project = MakeProjectFolder(d / "p");
  const std::string s = d.string() + "/";
  const std::vector<std::vector<std::string>> cases = {
      {"asm", "-o", s + "a.asm", s + "a.asm"},
      {"asm", "-o", s + "link.bin", s + "a.asm"},
      {"raster-polygons", s + "p.txt", s + "./p.txt", "--size", "4x4"},
      {"jpeg-encode", s + "in.png", s + "hard.jpg"},
      {"xml-format", s + "a.xml", s + "a.xml"},
      {"zip", "create", s + "p.txt", s + "a.xml", s + "p.txt"},
      {"decode-music", s + "p.txt", s + "p.txt"},
      {"svg-render", s + "a.xml", s + "font.ttf", "--font", s + "font.ttf"},
      {"export-blob", s + "p.txt", s + "a.xml", "--source", s + "a.xml"},
      {"timeline-edit", project.string(), (d / "p" / "ops.json").string(), "-o", (d / "p" / "ops.json").string()},
  };
  const auto before = Snapshot(d);
  for (const auto& args : cases) {
    std::vector<std::string> argv{Tool()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 1) << args[0] << "\n" << r.err;
    EXPECT_NE(r.err.find(": refusing to write "), std::string::npos) << args[0] << "\n" << r.err;
    EXPECT_NE(r.err.find(", an input of this command"), std::string::npos) << args[0] << "\n" << r.err;
  }
  EXPECT_TRUE(Snapshot(d) == before) << "an input changed";
}

// A command that reads "-" from standard input redirected from a file has
// read that file: its output may not replace it, by that name or another.
// A pipe on standard input is no file, and a file read that way does not
// stop an output elsewhere.
TEST(ToolOutputs, NoCommandWritesOverTheFileOnItsStandardInput) {
  TempDir dir;
  const fs::path d = dir.Path();
  gd::test::WriteText(d / "s.asm", "db 1\n");
  gd::test::WriteText(d / "frame.rgba", std::string(16, '\x40'));  // one 2x2 RGBA frame
  fs::create_hard_link(d / "s.asm", d / "hard.bin");
  fs::create_symlink("frame.rgba", d / "soft.avi");
  const std::string s = d.string() + "/";
  // sh -c 'exec "$@" < "$0"' INPUT TOOL ARGS...
  const auto run = [&](const std::string& input, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" < \"$0\"", input, Tool()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  };
  struct Case {
    std::vector<std::string> args;
    std::string input, output;
  };
  const Case cases[] = {
      {{"asm", "-o", s + "s.asm", "-"}, s + "s.asm", s + "s.asm"},
      {{"asm", "-o", s + "hard.bin", "-"}, s + "s.asm", s + "hard.bin"},
      {{"asm", "-o", s + "s.asm", "-"}, s + "hard.bin", s + "s.asm"},
      {{"avi-write", s + "frame.rgba", "--codec", "rgb2", "--size", "2x2"}, s + "frame.rgba", s + "frame.rgba"},
      {{"avi-write", s + "soft.avi", "--codec", "rgb2", "--size", "2x2"}, s + "frame.rgba", s + "soft.avi"},
  };
  const auto before = Snapshot(d);
  for (const Case& c : cases) {
    const auto r = run(c.input, c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[0] << " " << c.output << "\n" << r.err;
    EXPECT_EQ(r.err, "glimmerdock-tool " + c.args[0] + ": refusing to write " + c.output +
                         ": it is standard input, a file this command has read\n")
        << c.args[0] << " " << c.output;
  }
  EXPECT_TRUE(Snapshot(d) == before) << "the file on standard input changed";

  auto r = run(s + "s.asm", {"asm", "-o", s + "out.bin", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(gd::platform::ReadWholeFile(d / "out.bin"), std::vector<std::uint8_t>{1});
  r = run(s + "frame.rgba", {"avi-write", s + "out.avi", "--codec", "rgb2", "--size", "2x2"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = RunProgram({Tool(), "asm", "-o", s + "s.asm", "-"}, {}, "db 2\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(gd::platform::ReadWholeFile(d / "s.asm"), std::vector<std::uint8_t>{2});
}

// The assembler's output goes through the one writer: a FIFO is refused at
// once (it used to block for ever), a read-only file is not replaced (it
// was, by root), a device is not written into.
TEST(ToolOutputs, AssemblerOutputIsNoSpecialOrReadOnlyFile) {
  TempDir dir;
  gd::test::WriteText(dir / "a.asm", "db 1\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  gd::test::WriteText(dir / "ro.bin", "keep");
  fs::permissions(dir / "ro.bin", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  struct Case {
    std::string target;
    const char* says;
  };
  for (const Case& c : {Case{(dir / "fifo").string(), "it is a FIFO"}, Case{(dir / "ro.bin").string(), "read-only"},
                        Case{"/dev/null", "it is a character device"}}) {
    const auto r = RunProgram({"timeout", "60", Tool(), "asm", "-o", c.target, (dir / "a.asm").string()});
    EXPECT_EQ(r.exitCode, 1) << c.target << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.target << "\n" << r.err;
  }
  EXPECT_EQ(gd::platform::ReadWholeFile(dir / "ro.bin"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  const auto r = RunProgram({Tool(), "asm", "-o", (dir / "out.bin").string(), (dir / "a.asm").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(gd::platform::ReadWholeFile(dir / "out.bin"), std::vector<std::uint8_t>{1});
}

// A project opened through a symbolic link of another name is read under
// the name of the file the link ends at ("lnk/view.vlq -> ../fixture.vlq"
// reads fixture.ogg and fixture_fbo3.bin, and would read a new fixture.wav,
// fixture.kxm or fixture_fbo1.bin); the output check uses the reader's
// names, so none of them is written, by any command that reads the project.
TEST(ToolOutputs, AProjectOpenedThroughALinkOfAnotherNameKeepsItsFiles) {
  TempDir dir;
  const fs::path folder = dir / "d";
  MakeProjectFolder(folder);
  fs::create_directories(folder / "lnk");
  fs::create_symlink("../fixture.vlq", folder / "lnk" / "view.vlq");
  const std::string project = "lnk/view.vlq";  // as the user types it, from the project's folder
  const std::vector<std::vector<std::string>> commands = {
      {"render", project, "--tick", "0", "--size", "32x18", "OUT"},
      {"export-video", project, "OUT", "--size", "32x18", "--max-seconds", "0.1"},
      {"export-exe", project, "OUT"},
      {"export-c", project, "OUT"},
      {"project-pack", project, "OUT"},
      {"timeline-paint", project, "--size", "64x32", "OUT"},
      {"envelope-paint", project, "--scene", "1", "--envelope", "0", "OUT"},
      {"camerapath-paint", project, "--scene", "1", "OUT"},
      {"fbo-load-graphics", project, "--fbo", "3", "--clear", "-o", (dir / "out.vlq").string(), "--dump", "OUT"},
  };
  struct Target {
    const char* name;
    const char* says;
  };
  const Target targets[] = {
      {"fixture.ogg", "a file the project reads"},
      {"fixture_fbo3.bin", "a file the project reads"},
      {"fixture.wav", "would read it as its own song"},
      {"fixture.kxm", "would read it as its own tracker module"},
      {"fixture_fbo1.bin", "would read it as its own side file"},
      {"lnk/view.ogg", "would read it as its own song"},
  };
  const auto before = Snapshot(folder);
  for (const auto& c : commands) {
    for (const Target& t : targets) {
      std::vector<std::string> argv{Tool()};
      for (const std::string& a : c) argv.push_back(a == "OUT" ? t.name : a);
      const auto r = RunProgram(argv, folder);
      EXPECT_EQ(r.exitCode, 1) << c[0] << " " << t.name << "\n" << r.err;
      EXPECT_NE(r.err.find("glimmerdock-tool " + c[0] + ": refusing to write "), std::string::npos)
          << c[0] << " " << t.name << "\n" << r.err;
      EXPECT_NE(r.err.find(t.says), std::string::npos) << c[0] << " " << t.name << "\n" << r.err;
    }
  }
  EXPECT_TRUE(Snapshot(folder) == before) << "a file of the project changed";
  EXPECT_FALSE(fs::exists(folder / "lnk" / "view.ogg"));
}

// The running program is an input of every command: in a copy of the
// program's folder, no command writes over the tool that runs it (the
// exports of a demo used to replace it with the demo).
TEST(ToolOutputs, NoCommandWritesOverTheRunningProgram) {
  TempDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path project = MakeProjectFolder(dir / "p");
  gd::test::WriteText(dir / "a.asm", "db 1\n");
  gd::test::WriteText(dir / "blob.zip", "not much of an archive");
  // A fresh copy of the tool (a hard link where the build tree shares the
  // file system) and of the editor executable the exports copy.
  const auto place = [&](const char* name) {
    fs::remove(bin / name);
    std::error_code error;
    fs::create_hard_link(gd::test::BinDir() / name, bin / name, error);
    if (error) fs::copy_file(gd::test::BinDir() / name, bin / name);
  };
  const std::vector<std::vector<std::string>> cases = {
      {"export-exe", project.string(), "./glimmerdock-tool"},
      {"export-blob", (dir / "blob.zip").string(), "./glimmerdock-tool"},
      {"export-c", project.string(), "./glimmerdock-tool"},
      {"render", project.string(), "--tick", "0", "--size", "32x18", "./glimmerdock-tool"},
      {"asm", "-o", "./glimmerdock-tool", (dir / "a.asm").string()},
  };
  place("glimmerdock");
  for (const auto& args : cases) {
    place("glimmerdock-tool");
    struct stat st {};
    ASSERT_EQ(::stat((bin / "glimmerdock-tool").c_str(), &st), 0);
    std::vector<std::string> argv{(bin / "glimmerdock-tool").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = RunProgram(argv, bin);
    EXPECT_EQ(r.exitCode, 1) << args[0] << "\n" << r.err;
    EXPECT_NE(r.err.find("glimmerdock-tool " + args[0] + ": refusing to write "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", the program running this command"), std::string::npos) << args[0] << "\n" << r.err;
    struct stat after {};
    ASSERT_EQ(::stat((bin / "glimmerdock-tool").c_str(), &after), 0);
    EXPECT_TRUE(after.st_ino == st.st_ino && after.st_size == st.st_size) << args[0] << ": the tool was replaced";
  }
  EXPECT_FALSE(fs::exists(bin / "data.asm")) << "export-c wrote beside the tool";
}

// Files a command reads after its output check (an included source, a
// glTF buffer or texture, a material library, a picture slice) are inputs
// all the same: the writer refuses them, and nothing is written.
TEST(ToolOutputs, NoCommandWritesOverAFileItReadsOnTheWay) {
  TempDir dir;
  const fs::path d = dir.Path();
  gd::test::WriteText(d / "m.asm", "db 1\n.include('inc.inc')\n");
  gd::test::WriteText(d / "inc.inc", "db 2\n");
  gd::test::WriteText(d / "n.asm", "db 1\n.incbin('blob.bin')\n");
  gd::test::WriteText(d / "blob.bin", "some bytes");
  // One triangle whose buffer and texture are files of their own; a picture
  // and two slices of a 3D mono bitmap; OBJ meshes whose material library
  // has an output's name.
  fs::create_directories(d / "sl");
  const auto made = RunProgram({gd::test::kPython, "-c", R"(
import json, struct, sys
from PIL import Image
d = sys.argv[1]
open(d + '/t.bin', 'wb').write(struct.pack('<9f', 0, 0, 0, 1, 0, 0, 0, 1, 0) + struct.pack('<6f', 0, 0, 1, 0, 0, 1))
Image.new('RGBA', (2, 2), (255, 0, 0, 255)).save(d + '/tex.png')
json.dump({'asset': {'version': '2.0'}, 'scene': 0, 'scenes': [{'nodes': [0]}], 'nodes': [{'mesh': 0}],
           'meshes': [{'primitives': [{'attributes': {'POSITION': 0, 'TEXCOORD_0': 1}, 'material': 0}]}],
           'materials': [{'pbrMetallicRoughness': {'baseColorTexture': {'index': 0}}}],
           'textures': [{'source': 0}], 'images': [{'uri': 'tex.png'}],
           'buffers': [{'uri': 't.bin', 'byteLength': 60}],
           'bufferViews': [{'buffer': 0, 'byteLength': 36}, {'buffer': 0, 'byteOffset': 36, 'byteLength': 24}],
           'accessors': [{'bufferView': 0, 'componentType': 5126, 'count': 3, 'type': 'VEC3',
                          'min': [0, 0, 0], 'max': [1, 1, 0]},
                         {'bufferView': 1, 'componentType': 5126, 'count': 3, 'type': 'VEC2'}]},
          open(d + '/t.gltf', 'w'))
Image.new('RGB', (8, 8), (255, 255, 255)).save(d + '/pic.png')
for i in range(2):
    Image.new('RGB', (8, 8), (255, 255, 255) if i else (0, 0, 0)).save(d + '/sl/mb%d.bmp' % i)
)",
                                d.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n";
  fs::create_directories(d / "out");
  gd::test::WriteText(d / "out" / "line.bin", "newmtl red\nKd 1 0 0\n");
  gd::test::WriteText(d / "a.obj", "mtllib out/line.bin\n" + triangle);
  gd::test::WriteText(d / "pre.spheres", "newmtl red\nKd 1 0 0\n");
  gd::test::WriteText(d / "b.obj", "mtllib pre.spheres\n" + triangle);
  const std::string s = d.string() + "/";
  const std::vector<std::vector<std::string>> cases = {
      {"asm", "-o", s + "inc.inc", s + "m.asm"},
      {"asm", "-o", s + "blob.bin", s + "n.asm"},
      {"gltf-render", s + "t.gltf", s + "t.bin", "--size", "16x16"},
      {"gltf-render", s + "t.gltf", s + "tex.png", "--size", "16x16"},
      {"obj-import", s + "out", s + "a.obj"},
      {"obj-mesh", s + "b.obj", "--out", s + "pre"},
      {"mono-bitmap", s + "pic.png", s + "sl/mb0.bmp", "--3d", s + "sl"},
  };
  std::map<std::string, std::vector<std::uint8_t>> before;
  for (const fs::path& folder : {d, d / "out", d / "sl"})
    for (auto& [name, bytes] : Snapshot(folder)) before[(folder / name).string()] = std::move(bytes);
  for (const auto& args : cases) {
    std::vector<std::string> argv{Tool()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 1) << args[0] << " " << args[2] << "\n" << r.err;
    EXPECT_NE(r.err.find(": refusing to write "), std::string::npos) << args[0] << " " << args[2] << "\n" << r.err;
    EXPECT_NE(r.err.find(", a file this command has read"), std::string::npos) << args[0] << " " << args[2] << "\n"
                                                                               << r.err;
  }
  std::map<std::string, std::vector<std::uint8_t>> after;
  for (const fs::path& folder : {d, d / "out", d / "sl"})
    for (auto& [name, bytes] : Snapshot(folder)) after[(folder / name).string()] = std::move(bytes);
  EXPECT_TRUE(after == before) << "an input changed, or an output was written";
}

}  // namespace tool_outputs
}  // namespace
