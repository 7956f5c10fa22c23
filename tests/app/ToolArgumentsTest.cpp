// Every command-line face refuses bad arguments with a message that names
// the option and says what is wrong, before it writes anything; read errors
// are errors; JSON syntax errors say what and where in the same words
// everywhere; no library word ("stoi", "TarvoJSON.parse") reaches the user.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string ArgumentsTool() { return (gd::test::BinDir() / "glimmerdock-tool").string(); }

struct Case {
  std::vector<std::string> args;  // after glimmerdock-tool; "<" then a path: standard input from it
  int exitCode;
  std::string message;              // expected in stderr
  std::string input = {};           // standard input, when not redirected
  std::string mustNotExist = {};    // a file the command must not leave behind
};

TEST(ToolArguments, BadArgumentsAreNamedAndRefusedBeforeAnyOutput) {
  gd::test::TempDir dir;
  const std::string d = dir.Path().string();
  gd::test::WriteText(dir / "bad.vlq", "{\r\n  \"bpm\": 120,\r\n  \"shaders\": [1, }\r\n}");
  gd::test::WriteText(dir / "a.js", "print(1)");
  gd::test::WriteText(dir / "poly.txt", "0 0 256 0 256 256\n");
  gd::test::WriteText(dir / "a.asm", "db 1\n");
  fs::create_directories(dir / "folder");
  const std::string bad = (dir / "bad.vlq").string();
  const std::string example = (gd::test::SourceDir() / "examples/glimmer/glimmer.vlq").string();
  const std::string jsonWhere = "JSON syntax error at line 3, column 18 (byte 35): unexpected '}' where a value is expected";
  const std::string projectJSON = bad + ": Fatal error at loading project: " + jsonWhere;
  const std::string huge(120000, '9');
  const std::string hugeShown = "'" + std::string(40, '9') + "'... (120000 characters)";

  const std::vector<Case> cases = {
      // Numbers out of their documented ranges.
      {{"number-to-text", "-1", "0", "1"}, 2, "MODE: '-1' is out of range 0..5"},
      {{"number-to-text", "6", "0", "1"}, 2, "MODE: '6' is out of range 0..5"},
      {{"number-to-text", "2", "-1", "1"}, 2, "DIGITS: '-1' is out of range 0..1000"},
      {{"number-to-text", "5", "37", "1"}, 2, "DIGITS (the radix of mode 5): '37' is out of range 2..36"},
      {{"number-to-text", "0", "0", "x" + huge}, 2, "VALUE: 'x" + std::string(39, '9') + "'... (120001 characters) is not a number"},
      {{"text-to-number", "--base", "-1", "1"}, 2, "--base: '-1' is out of range 2..36"},
      {{"text-to-number", "--base", "1", "1"}, 2, "--base: '1' is out of range 2..36"},
      {{"text-to-number", "--base", "37", "1"}, 2, "--base: '37' is out of range 2..36"},
      {{"text-to-number", "--rounding", "-1", "1"}, 2, "--rounding: '-1' is out of range 0..3"},
      {{"text-to-number", "--rounding", "7", "1"}, 2, "--rounding: '7' is out of range 0..3"},
      {{"text-to-number", "--rounding"}, 2, "--rounding: a value is needed"},
      {{"text-to-number", "x" + huge}, 1, "TEXT 'x" + std::string(39, '9') + "'... (120001 characters) is not a number"},
      {{"asm", "--passes", "x", "-"}, 2, "--passes: 'x' is not an integer"},
      {{"asm", "--passes", "0", "-"}, 2, "--passes: '0' is out of range 1..32"},
      {{"asm", "--passes", "4x", "-"}, 2, "--passes: '4x' is not an integer"},
      {{"asm-float", "64", huge + "x"}, 1, "asm-float: TEXT " + std::string("'") + std::string(40, '9') + "'... (120001 characters)"},
      {{"asm-float", "x", "1"}, 2, "BITS: 'x' is not an integer"},
      {{"asm-forms", huge}, 1, "MNEMONIC " + hugeShown + " is unknown"},
      // Long values in any command's message are cut by the command runner.
      {{"asm", "--target", huge, d + "/a.asm"}, 2, "asm: unknown target: " + hugeShown},
      {{"json-format", "--" + huge}, 2, "json-format: unknown option: '--" + std::string(38, '9') + "'... (120002 characters)"},
      {{huge}, 2, "glimmerdock-tool: unknown command " + hugeShown},
      {{"gltf-accessor", "no.gltf", "x"}, 2, "INDEX: 'x' is not an integer"},
      {{"js-run", "--recursion-limit", "x", d + "/a.js"}, 2, "--recursion-limit: 'x' is not an integer"},
      {{"js-run", "--timeout-ms", "99999999999999999999", d + "/a.js"}, 2, "--timeout-ms: '99999999999999999999' is out of range"},
      {{"movie-render", "in.xml", d + "/m.png", "--tick", "1x"}, 2, "--tick: '1x' is not an integer", {}, d + "/m.png"},
      {{"movie-render", "in.xml", d + "/m.png", "--workers", "-3"}, 2, "--workers: '-3' is out of range 0..256", {}, d + "/m.png"},
      {{"raster-polygons", d + "/poly.txt", d + "/r.png", "--size", "4x4", "--color", "zz"}, 2,
       "--color: 'zz' is not a hexadecimal number", {}, d + "/r.png"},
      {{"raster-polygons", d + "/poly.txt", d + "/r.png", "--size", "4x4", "--gamma", "inf"}, 2, "--gamma: 'inf' is out of range",
       {}, d + "/r.png"},
      {{"lzma", "compress", "--level", "9"}, 2, "--level: '9' is out of range 0..3"},
      {{"deflate", "--level"}, 2, "--level: a value is needed"},
      {{"prepare-shader", example, "70000"}, 2, "SHADER_ID: '70000' is out of range 0..65535"},
      {{"timeline-paint", example, "--size", "200x100", "--time", "99999999999999999999", d + "/t.png"}, 2,
       "--time: '99999999999999999999' is out of range", {}, d + "/t.png"},
      {{"js-random", "--seed-ms", "1.5", "3"}, 2, "--seed-ms: '1.5' is not an integer"},
      {{"parallel-idle", "0"}, 2, "SECONDS: '0' is out of range"},
      // JSON syntax errors: what and where, the same words everywhere.
      {{"json-format"}, 1, "json-format: JSON syntax error at line 1, column 4 (byte 3): a comma before ']'", "[1,]"},
      {{"project-info", bad}, 1, projectJSON},
      {{"project-resave", bad, d + "/out.vlq"}, 1, projectJSON, {}, d + "/out.vlq"},
      {{"project-pack", bad, d + "/out.zip"}, 1, projectJSON, {}, d + "/out.zip"},
      {{"export-exe", bad, d + "/out.exe"}, 1, projectJSON, {}, d + "/out.exe"},
      {{"prepare-shader", bad, "1"}, 1, projectJSON},
      {{"render", bad, "--tick", "0", d + "/out.png"}, 1, projectJSON, {}, d + "/out.png"},
      {{"timeline-paint", bad, "--size", "200x100", d + "/t.png"}, 1, projectJSON, {}, d + "/t.png"},
      // Read errors are errors.
      {{"lzma", "compress", "<", d}, 1, "standard input: Is a directory"},
      {{"deflate", "<", d}, 1, "standard input: Is a directory"},
      {{"inflate", "<", d}, 1, "standard input: Is a directory"},
      {{"json-format", "<", d}, 1, "standard input: Is a directory"},
      {{"js-run", "-", "<", d}, 1, "standard input: Is a directory"},
      {{"js-parse", "--estree", "-", "<", d}, 1, "standard input: Is a directory"},
      {{"obj-import", d + "/objout", d + "/missing.obj"}, 1, "missing.obj: no such file", {}, d + "/objout/vertex.bin"},
      {{"obj-import", d + "/objout", d + "/folder"}, 1, "folder: not a regular file", {}, d + "/objout/vertex.bin"},
      {{"asm", d + "/folder"}, 1, "folder: is a directory"},
      {{"js-run", d + "/folder"}, 2, "folder: is a directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{ArgumentsTool()};
    std::string redirect;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      if (c.args[i] == "<" && i + 1 < c.args.size()) {
        redirect = c.args[++i];
      } else {
        argv.push_back(c.args[i]);
      }
    }
    if (!redirect.empty()) {
      // sh -c 'exec "$@" < DIR' sh TOOL ARGS...
      argv.insert(argv.begin(), {"sh", "-c", "exec \"$@\" < \"$GD_REDIRECT\"", "sh"});
      argv.insert(argv.begin(), {"env", "GD_REDIRECT=" + redirect});
    }
    const std::string name = c.args.empty() ? "" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1].substr(0, 30) : "");
    const auto r = gd::test::RunProgram(argv, {}, c.input);
    EXPECT_EQ(r.exitCode, c.exitCode) << name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << name << "\nstderr: " << r.err.substr(0, 400);
    for (const char* word : {"stoi", "stol", "stoul", "stod", "TarvoJSON.parse", "basic_string"})
      EXPECT_EQ(r.err.find(word), std::string::npos) << name << ": " << word;
    if (c.exitCode == 2) {
      EXPECT_EQ(r.out, "") << name;  // refused before any output
    }
    if (!c.mustNotExist.empty()) {
      EXPECT_FALSE(fs::exists(c.mustNotExist)) << name << ": " << c.mustNotExist;
    }
  }
}

// Every command answers --help, refuses an unknown option and, run without
// the arguments it needs, shows its usage: the command runner checks each
// command line against the command's usage line before the command runs.
TEST(ToolArguments, EveryCommandAnswersHelpUnknownOptionsAndMissingArguments) {
  const auto list = gd::test::RunProgram({ArgumentsTool(), "--help"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  std::vector<std::string> names;
  for (std::size_t at = list.out.find("\n  "); at != std::string::npos; at = list.out.find("\n  ", at + 1)) {
    const std::size_t start = at + 3;
    names.push_back(list.out.substr(start, list.out.find_first_of(" \n", start) - start));
  }
  ASSERT_GE(names.size(), 70u) << list.out;
  // The commands that have work to do without arguments (standard input, a
  // report, a server); the last three are not run bare here: a GL context, a
  // 3-second measurement, a server that runs until it is stopped.
  const std::vector<std::string> needNothing = {"deflate", "inflate",  "json-format",   "js-hash",       "js-realm",
                                                "parallel-info", "gl-info", "parallel-idle", "http-serve"};
  const auto needsNothing = [&](const std::string& n) {
    return std::find(needNothing.begin(), needNothing.end(), n) != needNothing.end();
  };
  for (const std::string& name : names) {
    const std::string usage = "usage: glimmerdock-tool " + name + " ";
    const auto help = gd::test::RunProgram({ArgumentsTool(), name, "--help"});
    EXPECT_EQ(help.exitCode, 0) << name << "\n" << help.err;
    EXPECT_EQ(help.out.rfind(usage, 0), 0u) << name << "\n" << help.out;
    EXPECT_EQ(help.err, "") << name;

    const auto unknown = gd::test::RunProgram({ArgumentsTool(), name, "--no-such-option"});
    EXPECT_EQ(unknown.exitCode, 2) << name << "\n" << unknown.err;
    EXPECT_NE(unknown.err.find(name + ": unknown option: --no-such-option\n" + usage), std::string::npos)
        << name << "\n" << unknown.err;
    EXPECT_EQ(unknown.out, "") << name;

    if (needsNothing(name)) {
      if (name == "gl-info" || name == "parallel-idle" || name == "http-serve") continue;
      const auto bare = gd::test::RunProgram({ArgumentsTool(), name});
      EXPECT_TRUE(bare.exitCode == 0 || bare.exitCode == 1) << name << "\n" << bare.err;
    } else {
      const auto bare = gd::test::RunProgram({ArgumentsTool(), name});
      EXPECT_EQ(bare.exitCode, 2) << name << "\n" << bare.err;
      EXPECT_NE(bare.err.find(usage), std::string::npos) << name << "\n" << bare.err;
      EXPECT_EQ(bare.out, "") << name;
    }
  }
  for (const std::string& name : needNothing)
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

  // Help wins over a fault before it; an option's value is never taken for
  // --help; numbers and "-" are arguments, not options.
  const std::vector<Case> cases = {
      {{"asm", "--no-such-option", "--help"}, 0, ""},
      {{"asm", "--passes", "--help", "-"}, 2, "--passes: '--help' is not an integer"},
      {{"asm", "--passes"}, 2, "--passes: a value is needed"},
      {{"project-resave", "in.vlq"}, 2,
       "project-resave: expected IN.vlq and OUT.vlq\nusage: glimmerdock-tool project-resave "},
      {{"text-to-number", "-Infinity", "-1.5"}, 0, ""},
      {{"js-hash", "--abc"}, 2, "js-hash: unknown option: --abc"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{ArgumentsTool()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = gd::test::RunProgram(argv, {}, "db 1\n");
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.args[1] << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << " " << c.args[1] << "\n" << r.err;
  }
}

// The plain arguments of a command line fit one form of the usage whole:
// a word left over, a word where the form has a literal one and an option
// of another form are refused as a missing argument is, before the command
// runs. An option's value is never empty: "" names no file, target or
// camera, and was taken as the option being absent.
TEST(ToolArguments, ArgumentsFitOneFormWholeAndValuesAreNeverEmpty) {
  gd::test::TempDir dir;
  const std::string d = dir.Path().string();
  const std::string example = (gd::test::SourceDir() / "examples/glimmer/glimmer.vlq").string();
  gd::test::WriteText(dir / "a.asm", "db 1\n");
  gd::test::WriteText(dir / "ops.json", "[]");
  gd::test::WriteText(dir / "a.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"2\"/>");
  gd::test::WriteText(dir / "a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // Made by the test: an archive to list.
  ASSERT_EQ(gd::test::RunProgram({ArgumentsTool(), "zip", "create", d + "/p.zip", d + "/a.asm"}).exitCode, 0);
  const std::string zip = d + "/p.zip";
  const std::vector<Case> cases = {
      // Left over, or another word where a literal stands.
      {{"zip", "list", zip, "extra1"}, 2, "zip: unexpected argument 'extra1'\nusage: glimmerdock-tool zip "},
      {{"zip", "test", zip, "-x"}, 2, "zip: unexpected argument '-x'"},
      {{"zip", "lst", zip}, 2, "zip: unexpected argument 'lst'"},
      {{"zip", "extract", zip}, 2, "zip: expected create OUT.zip FILE, list IN.zip, extract IN.zip NAME or test IN.zip"},
      {{"project-info", example, "x"}, 2, "project-info: unexpected argument 'x'"},
      {{"project-resave", example, d + "/o.vlq", d + "/p.vlq"}, 2, "unexpected argument", {}, d + "/o.vlq"},
      {{"render", example, "--tick", "0", d + "/o.png", "x"}, 2, "unexpected argument 'x'", {}, d + "/o.png"},
      {{"svg-render", d + "/a.svg", d + "/o.png", "x"}, 2, "unexpected argument 'x'", {}, d + "/o.png"},
      {{"lzma", "compress", "x"}, 2, "lzma: unexpected argument 'x'"},
      {{"lzma", "squeeze"}, 2, "lzma: unexpected argument 'squeeze'"},
      {{"js-number", "exponential", "3", "4"}, 2, "js-number: unexpected argument '4'"},
      {{"js-text", "base64", "rot13"}, 2, "js-text: unexpected argument 'rot13'"},
      {{"http-percent-decode", "a", "b"}, 2, "unexpected argument 'b'"},
      {{"asm", d + "/a.asm", d + "/b.asm"}, 2, "asm: unexpected argument"},
      {{"parallel-info", "x"}, 2, "parallel-info: unexpected argument 'x'"},
      {{"json-format", "in.json"}, 2, "json-format: unexpected argument 'in.json'"},
      // An option of another form.
      {{"zip", "list", zip, "--level", "3"}, 2, "zip: --level: not an option of this form"},
      {{"lzma", "decompress", "--level", "2"}, 2, "lzma: --level: not an option of this form"},
      {{"js-date", "parse", "--locale"}, 2, "js-date: --locale: not an option of this form"},
      // An option of another alternative of a group: FILES or --clear.
      {{"fbo-load-graphics", example, "--fbo", "1", d + "/a.svg", "--clear", "-o", d + "/o.vlq"}, 2,
       "fbo-load-graphics: --clear: not an option of this form", {}, d + "/o.vlq"},
      {{"fbo-load-graphics", example, "--clear", "--fbo", "1", d + "/a.svg", "-o", d + "/o.vlq"}, 2,
       "fbo-load-graphics: --clear: not an option of this form", {}, d + "/o.vlq"},
      // Empty values.
      {{"asm", "-o", "", d + "/a.asm"}, 2, "asm: -o: the value is empty"},
      {{"asm", "--target", "", d + "/a.asm"}, 2, "asm: --target: the value is empty"},
      {{"timeline-edit", example, d + "/ops.json", "-o", ""}, 2, "timeline-edit: -o: the value is empty"},
      {{"obj-mesh", d + "/a.obj", "--out", ""}, 2, "obj-mesh: --out: the value is empty"},
      {{"svg-render", d + "/a.svg", d + "/o.png", "--movie-out", ""}, 2, "--movie-out: the value is empty", {},
       d + "/o.png"},
      {{"avi-write", d + "/o.avi", "--codec", "rgb2", "--size", "2x2", "--audio", ""}, 2, "--audio: the value is empty",
       {}, d + "/o.avi"},
      {{"export-blob", zip, d + "/o.exe", "--source", ""}, 2, "--source: the value is empty", {}, d + "/o.exe"},
      {{"gltf-render", "a.gltf", d + "/o.png", "--camera", ""}, 2, "--camera: the value is empty"},
      {{"http-serve", "--host", ""}, 2, "--host: the value is empty"},
      // An expression alone has no later pass that could define a name.
      {{"asm-expr", "1+2", "foo*2"}, 1, "Error: Symbol not found: foo\n"},
      {{"asm-expr", "__defined__(foo)", "1+2"}, 0, ""},
      // Still sound: literal words, repeated and optional ones, options of
      // their own form.
      {{"zip", "list", zip}, 0, ""},
      {{"zip", "test", zip}, 0, ""},
      {{"js-number", "exponential"}, 0, ""},
      {{"parallel-idle", "--help"}, 0, ""},
      {{"fbo-load-graphics", example, "--fbo", "1", "--clear", "-o", d + "/cleared.vlq"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{ArgumentsTool()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = gd::test::RunProgram(argv, dir.Path(), c.input);
    const std::string name = c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.exitCode, c.exitCode) << name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << name << "\n" << r.err;
    if (c.exitCode == 2) {
      EXPECT_EQ(r.out, "") << name;
    }
    if (!c.mustNotExist.empty()) {
      EXPECT_FALSE(fs::exists(c.mustNotExist)) << name << ": " << c.mustNotExist;
    }
  }
}

// Every command takes its options and arguments from the usage's one parse:
// an option means the same before, between or after the arguments, and was
// taken for an argument (an archive named "--level") or refused ("unknown
// option: s.svg") when it stood elsewhere than the command's own loop
// expected. An option given twice, or two that exclude each other, is
// refused rather than one of them dropped.
TEST(ToolArguments, OptionsStandAnywhereAndAreReadOnce) {
  gd::test::TempDir dir;
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  gd::test::WriteText(dir / "h.txt", "hello\n");
  gd::test::WriteText(dir / "3", "a file named like the option's value\n");
  gd::test::WriteText(dir / "--x", "a file named like an option\n");
  gd::test::WriteText(dir / "s.svg",
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"2\"><rect width=\"1\" height=\"1\"/></svg>");
  gd::test::WriteText(dir / "p.txt", "0 0 256 0 256 256\n");
  gd::test::WriteText(dir / "r.asm", "mov eax, 42\nret\n");
  gd::test::WriteText(dir / "a.js", "print(1)\n");
  fs::create_directories(dir / "inc");
  gd::test::WriteText(dir / "inc" / "k.h", "#define K 42\n");
  gd::test::WriteText(dir / "main.c", "#include <k.h>\nint k = K;\n");
  // Made by the test: a movie to render.
  const auto movie = gd::test::RunProgram({ArgumentsTool(), "svg-render", "s.svg", "s.png", "--movie-out", "m.xml"}, dir.Path());
  ASSERT_EQ(movie.exitCode, 0) << movie.err;

  struct Order {
    std::vector<std::string> args;
    int exitCode;
    std::string message = {};    // in stderr
    std::string out = {};        // in stdout
    std::string made = {};       // a file the command writes
    std::string notMade = {};    // a file it must not write
    std::string check = {};      // python reading what was written; prints `checked`
    std::string checked = {};
  };
  const std::string names = "import zipfile, sys; print(zipfile.ZipFile(sys.argv[1]).namelist())";
  const std::string size = "from PIL import Image; import sys; print(Image.open(sys.argv[1]).size)";
  const std::vector<Order> cases = {
      // Options before the arguments.
      {{"zip", "create", "--level", "3", "o6.zip", "h.txt"}, 0, "", "", "o6.zip", "--level", names, "['h.txt']"},
      {{"svg-render", "--size", "4x4", "s.svg", "o1.png"}, 0, "", "", "o1.png", "", size, "(4, 4)"},
      {{"movie-render", "--size", "4x3", "m.xml", "o2.png"}, 0, "", "", "o2.png", "", size, "(4, 3)"},
      {{"raster-polygons", "--size", "4x4", "p.txt", "o3.png"}, 0, "", "", "o3.png", "", size, "(4, 4)"},
      {{"ttf-text", "--size", "12", font, "Hi", "o4.png"}, 0, "", "", "o4.png"},
      {{"ttf-glyph", "--px", "12", "--glyph", "3", font}, 0, "", "{\"glyph\": 3, "},
      {{"lzma", "--level", "1", "compress"}, 0, "", "]"},
      {{"preprocess", "-Iinc", "main.c", "--directive-char", "#"}, 0, "", "int k = 42;"},
      {{"asm", "-oo9.bin", "r.asm"}, 0, "", "", "o9.bin", "", "import sys; print(open(sys.argv[1], 'rb').read().hex())",
       "b82a000000c3"},
      // Options after them.
      {{"number-to-text", "0", "17", "3ff8000000000000", "--bits"}, 0, "", "1.5\n"},
      {{"text-to-number", "1.5", "--bits"}, 0, "", "3ff8000000000000\n"},
      // "--" ends the options.
      {{"zip", "create", "o8.zip", "--", "--x"}, 0, "", "", "o8.zip", "", names, "['--x']"},
      // Given twice, or two that exclude each other.
      {{"zip", "create", "o7.zip", "h.txt", "--level", "1", "--level", "2"}, 2, "zip: --level given twice", "", "",
       "o7.zip"},
      {{"svg-render", "s.svg", "o5.png", "--size", "4x4", "--size", "8x8"}, 2, "--size given twice", "", "", "o5.png"},
      {{"ttf-glyph", font, "--glyph", "3", "--char", "U+0041", "--px", "12"}, 2,
       "ttf-glyph: give either --glyph or --char, not both"},
      {{"asm", "--run", "-o", "o.bin", "r.asm"}, 2, "asm: give either --run or -o, not both", "", "", "o.bin"},
      {{"asm", "--run", "--target", "elf64", "r.asm"}, 2, "asm: give either --run or --target, not both"},
      {{"js-print", "--no-fold", "--parsed", "a.js"}, 2, "js-print: give either --no-fold or --parsed, not both"},
  };
  for (const Order& c : cases) {
    std::vector<std::string> argv{ArgumentsTool()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = gd::test::RunProgram(argv, dir.Path());
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    EXPECT_EQ(r.exitCode, c.exitCode) << name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << name << "\n" << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << name << "\n" << r.out.substr(0, 200);
    if (c.exitCode == 2) {
      EXPECT_EQ(r.out, "") << name;
    }
    if (!c.made.empty()) {
      EXPECT_TRUE(fs::exists(dir / c.made)) << name;
    }
    if (!c.notMade.empty()) {
      EXPECT_FALSE(fs::exists(dir / c.notMade)) << name << ": " << c.notMade;
    }
    if (!c.check.empty() && fs::exists(dir / c.made)) {
      const auto read = gd::test::RunProgram({gd::test::kPython, "-c", c.check, c.made}, dir.Path());
      EXPECT_EQ(read.out, c.checked + "\n") << name << "\n" << read.err;
    }
  }
}

}  // namespace
