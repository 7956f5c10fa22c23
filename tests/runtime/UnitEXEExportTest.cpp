// The executable export, checked against readelf, objdump, objcopy and
// python3's zipfile on copies of the built glimmerdock executable.
#include "runtime/UnitEXEExport.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/Files.h"
#include "platform/FilesRead.h"
#include "platform/MarkerBlock.h"
#include "platform/SystemError.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using gd::test::RunProgram;
using gd::test::TempDir;

// Made absolute because several tests run these programs with a temporary folder as working
// directory, where a relative path would no longer lead to them.
std::filesystem::path Glimmerdock() { return std::filesystem::absolute(gd::test::BinDir() / "glimmerdock"); }
std::filesystem::path EXEExportTool() { return std::filesystem::absolute(gd::test::BinDir() / "glimmerdock-tool"); }

// Read once and shared by the tests. The reference is const, so a test that wants to patch the
// image has to take its own copy first.
const Bytes& GlimmerdockImage() {
  static const Bytes image = gd::platform::ReadWholeFile(Glimmerdock());
  return image;
}

// A block's begin and end text share the prefix that names the block and differ in the suffix, so
// the tests build the texts from the same macros as the code that is tested.
std::string Marker(const char* prefix, const char* suffix) { return std::string(prefix) + suffix; }

// Returns file offsets in ascending order. Each search restarts one byte after the last hit, so
// overlapping occurrences are counted as well.
std::vector<std::size_t> FindAll(const Bytes& data, const std::string& text) {
  std::vector<std::size_t> found;
  for (auto at = std::search(data.begin(), data.end(), text.begin(), text.end()); at != data.end();
       at = std::search(at + 1, data.end(), text.begin(), text.end())) {
    found.push_back(static_cast<std::size_t>(at - data.begin()));
  }
  return found;
}

// The result refers into `info`, which must therefore outlive it. A missing section throws and so
// fails the test, which saves each caller a check.
const gd::platform::ElfSection& Section(const gd::platform::ElfImageInfo& info, const std::string& name) {
  for (const auto& s : info.sections) {
    if (s.name == name) return s;
  }
  throw std::runtime_error("no section " + name);
}

// Writes a ZIP made by python3's zipfile; `body` writes into the ZipFile z.
std::filesystem::path EXEExportZip(const std::filesystem::path& path, const std::string& body) {
  // `body` lands on one indented line inside the with block, so several statements have to be
  // joined with "; ". A line break in it would need the four spaces of indentation again.
  const std::string script = "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n    " + body + "\n";
  const auto r = RunProgram({gd::test::kPython, "-c", script, path.string()});
  // EXPECT and not ASSERT, because gtest's fatal checks return without a value and so cannot be
  // used in a function that returns one. The path is returned even when python failed.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return path;
}

// Three entries of different kinds: a small project.xml, 256 * 40 = 10240 bytes that run through
// all byte values, and 5000 zero bytes. The doubled backslash leaves \0 for Python to interpret.
constexpr const char* kProjectZip =
    "z.writestr('project.xml', '{\"properties\": {\"defaultpresentwidth\": 800}}'); "
    "z.writestr('music.dat', bytes(range(256)) * 40); z.writestr('project_fbo1.bin', b'\\0' * 5000)";

// The folder holds exactly these names (no temporary files left behind).
std::vector<std::string> Listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  // directory_iterator gives no particular order; sorted names can be compared with a list written
  // in alphabetical order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RuntimeUnitEXEExport, ExportedCopyCarriesTheDemoAndTakesThePlayerPath) {
  TempDir dir;
  const auto zip = EXEExportZip(dir / "in.zip", kProjectZip);
  const auto demo = dir / "demo";
  auto r = RunProgram({EXEExportTool().string(), "export-blob", zip.string(), demo.string(), "--width", "800",
                       "--height", "600"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(demo.c_str(), &st), 0);
  // The mask 07777 takes in the setuid, setgid and sticky bits, which must be clear too. With a
  // umask of 022 the expected mode is 0755.
  EXPECT_EQ(st.st_mode & 07777, 0777u & ~gd::platform::CurrentUmask());  // an executable under the umask
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"demo", "in.zip"}));

  // readelf and objdump accept it and list one non-loaded .demodat.
  r = RunProgram({"readelf", "-S", "-W", demo.string()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  const auto line = r.out.find("] .demodat ");
  ASSERT_NE(line, std::string::npos) << r.out;
  // "] .demodat " is 11 characters long, so the stream starts at the type column. It is cut at the
  // line's end, so that a short row cannot borrow words from the next one.
  std::istringstream fields(r.out.substr(line + 11, r.out.find('\n', line) - line - 11));
  std::string type, address, offset, size, es, link;
  // readelf prints nothing in the flags column of a section without flags, and the word after the
  // entry size is then the link. With a flag such as A set, `link` would receive that letter and
  // the comparison with "0" below would fail.
  fields >> type >> address >> offset >> size >> es >> link;
  EXPECT_EQ(type, "PROGBITS");
  EXPECT_EQ(std::stoull(address, nullptr, 16), 0u);
  EXPECT_EQ(std::stoull(offset, nullptr, 16) % 4096, 0u);
  EXPECT_EQ(link, "0");  // no flags column: not loaded, not writable
  r = RunProgram({"objdump", "-h", demo.string()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");

  // objcopy's view of the section is the scrambled blob.
  r = RunProgram({"objcopy", "--dump-section", ".demodat=" + (dir / "raw").string(), demo.string(),
                  (dir / "ignored").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Builds the section's content independently of the exported file: the blob for the same size
  // and the same ZIP, scrambled in place over its whole length. The dumped bytes must match it
  // exactly, so padding in the section would show up.
  Bytes expected = gd::MakeDemoBlob(800, 600, gd::platform::ReadWholeFile(zip));
  gd::ScrambleDemoData(expected.data(), static_cast<std::int64_t>(expected.size()), false);
  EXPECT_EQ(gd::platform::ReadWholeFile(dir / "raw"), expected);

  // Our tool unscrambles it into the same ZIP, which zipfile reads.
  r = RunProgram({EXEExportTool().string(), "unscramble", demo.string(), (dir / "out.zip").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "width 800\nheight 600\n");
  EXPECT_EQ(gd::platform::ReadWholeFile(dir / "out.zip"), gd::platform::ReadWholeFile(zip));
  // testzip reads each entry and returns None if all CRCs match. Together with the printed names
  // and properties this shows that the archive is usable and not merely equal in bytes.
  r = RunProgram({gd::test::kPython, "-c",
                  "import json, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
                  "print(sorted(z.namelist()), json.loads(z.read('project.xml'))['properties'])",
                  (dir / "out.zip").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "['music.dat', 'project.xml', 'project_fbo1.bin'] {'defaultpresentwidth': 800}\n");

  // The copy runs the player: its settings dialog opens (on SDL's offscreen
  // driver) and Escape leaves it without playing.
  {
    // The block limits these settings to this one run. The working folder holds no testbla.zip, so
    // the demo can only come from the copy's own section.
    gd::test::ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
    gd::test::ScopedEnv keys("GLIMMERDOCK_PLAYER_KEYS", "dialog:Escape");
    gd::test::ScopedEnv preload("LD_PRELOAD", gd::test::MesaDriverPreload());
    r = RunProgram({demo.string()}, dir.Path());
  }
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(RuntimeUnitEXEExport, ApplicationCodeBlockIsFilledAndTheFlagStaysClear) {
  TempDir dir;
  const Bytes& original = GlimmerdockImage();
  const std::string begin = Marker(GD_MARKER_APPLICATIONCODE, GD_MARKER_BEGIN);
  const std::string end = Marker(GD_MARKER_APPLICATIONCODE, GD_MARKER_END);
  // The built executable has one framed block, in .text.
  const auto begins = FindAll(original, begin);
  const auto ends = FindAll(original, end);
  ASSERT_EQ(begins.size(), 1u);
  ASSERT_EQ(ends.size(), 1u);
  // The range runs from the first byte of the begin text to just past the end text, with the code
  // between them. These are file offsets, and they are used unchanged on the exported copy, which
  // must not have moved anything.
  const std::size_t from = begins[0], to = ends[0] + end.size();

  const auto zip = EXEExportZip(dir / "in.zip", kProjectZip);
  gd::ExportEXE(dir / "demo", 640, 480, gd::platform::ReadWholeFile(zip), Glimmerdock());
  const Bytes exported = gd::platform::ReadWholeFile(dir / "demo");
  EXPECT_TRUE(FindAll(exported, begin).empty());
  EXPECT_TRUE(FindAll(exported, end).empty());
  // 0x90 is the one-byte x86 nop. The jump in front of the range is not part of it and stays,
  // which the disassembly below relies on.
  EXPECT_TRUE(std::all_of(exported.begin() + from, exported.begin() + to,
                          [](std::uint8_t b) { return b == 0x90; }));
  // Everything else that is loaded is unchanged.
  const auto info = gd::platform::ReadElfImage(original);
  const auto& text = Section(info, ".text");
  for (const auto& s : info.sections) {
    // Only sections that are loaded into memory are compared. They are read at the original's
    // offsets in both images, so a section that had shifted would also fail.
    if (s.name.empty() || s.name == ".shstrtab" || (s.flags & SHF_ALLOC) == 0) continue;
    Bytes a(original.begin() + s.offset, original.begin() + s.offset + s.size);
    Bytes b(exported.begin() + s.offset, exported.begin() + s.offset + s.size);
    // The expected .text is the original with the block replaced by nops. Subtracting s.offset
    // turns the file offsets into positions within the copied section.
    if (s.offset == text.offset) std::fill(a.begin() + (from - s.offset), a.begin() + (to - s.offset), 0x90);
    EXPECT_EQ(a, b) << s.name;
  }

  // objdump: the jump before the block lands in it, and from there on only
  // nops run up to the first instruction after it.
  auto r = RunProgram({"readelf", "-S", "-W", Glimmerdock().string()});
  const auto line = r.out.find("] .text ");
  ASSERT_NE(line, std::string::npos);
  std::istringstream fields(r.out.substr(line + 8));
  std::string type, address, offset;
  fields >> type >> address >> offset;
  // objdump wants virtual addresses, while the markers were found at file offsets. The difference
  // is constant within .text: with address 0x2000 and offset 0x1000, a block at 0x1802 is
  // disassembled from 0x2800, two bytes before the text, where the short jump over it begins.
  const std::uint64_t bias = std::stoull(address, nullptr, 16) - std::stoull(offset, nullptr, 16);
  char range[128];
  std::snprintf(range, sizeof range, "--start-address=0x%llx",
                static_cast<unsigned long long>(from - 2 + bias));
  char stop[128];
  // The stop address is exclusive, so to + 1 takes in just the first byte of the instruction after
  // the block, and objdump lists that instruction as the last one.
  std::snprintf(stop, sizeof stop, "--stop-address=0x%llx",
                static_cast<unsigned long long>(to + 1 + bias));
  r = RunProgram({"objdump", "-d", "--no-show-raw-insn", range, stop, (dir / "demo").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream listing(r.out);
  std::vector<std::string> instructions;
  for (std::string l; std::getline(listing, l);) {
    // Instruction lines have a colon and a tab after the address; headings and symbol lines do not
    // and are dropped. What is kept starts with the mnemonic.
    const auto tab = l.find(":\t");
    if (tab != std::string::npos) instructions.push_back(l.substr(tab + 2));
  }
  ASSERT_GE(instructions.size(), 3u) << r.out;
  EXPECT_EQ(instructions.front().rfind("jmp", 0), 0u) << r.out;
  // objdump pads the mnemonic to six characters and a space, so the target starts at index 7.
  // stoull stops at the blank before the symbol name.
  const auto target = std::stoull(instructions.front().substr(7), nullptr, 16);
  EXPECT_GE(target, from + bias);
  EXPECT_LE(target, to + bias);
  // Comparing with the whole text "nop" counts only the one-byte form, since longer nops are
  // printed with operands. The count therefore has to equal the number of bytes in the block.
  EXPECT_EQ(std::count(instructions.begin(), instructions.end(), "nop"),
            static_cast<std::ptrdiff_t>(to - from))
      << r.out;
  EXPECT_EQ(instructions.size(), 2 + (to - from)) << r.out;  // jmp, nops, the next instruction

  // Without its demo section the copy is neither player nor editor: it ends
  // at once with 0, where the original would open the editor.
  r = RunProgram({"objcopy", "--remove-section", ".demodat", (dir / "demo").string(),
                  (dir / "stripped").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A fresh folder, because the program also looks for testbla.zip in its working directory. In an
  // empty one there is no other demo it could pick up.
  TempDir empty;
  r = RunProgram({(dir / "stripped").string()}, empty.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

TEST(RuntimeUnitEXEExport, ExportingAnExportedCopyReplacesTheSection) {
  TempDir dir;
  const auto first = gd::platform::ReadWholeFile(EXEExportZip(dir / "a.zip", kProjectZip));
  const auto second = gd::platform::ReadWholeFile(EXEExportZip(dir / "b.zip", "z.writestr('project.xml', '[]')"));
  // "two" is made from the already exported "one", "direct" from the built executable, both with
  // the same size and archive. "one" uses other values, so anything left over from it would make
  // the two files differ.
  gd::ExportEXE(dir / "one", 640, 480, first, Glimmerdock());
  gd::ExportEXE(dir / "two", 320, 200, second, dir / "one");
  gd::ExportEXE(dir / "direct", 320, 200, second, Glimmerdock());
  // The old blob and header table at the end are dropped: the result is the
  // same file as a direct export.
  EXPECT_EQ(gd::platform::ReadWholeFile(dir / "two"), gd::platform::ReadWholeFile(dir / "direct"));
  const auto r = RunProgram({"readelf", "-S", "-W", (dir / "two").string()});
  EXPECT_EQ(r.err, "");
  std::size_t count = 0;
  // Counts the name in readelf's listing; searching on from at + 1 avoids finding the same place
  // again. A second section appended beside the old one would give 2.
  for (auto at = r.out.find(".demodat"); at != std::string::npos; at = r.out.find(".demodat", at + 1)) ++count;
  EXPECT_EQ(count, 1u);
  const auto u = RunProgram({EXEExportTool().string(), "unscramble", (dir / "two").string(), (dir / "two.zip").string()});
  EXPECT_EQ(u.out, "width 320\nheight 200\n");
  EXPECT_EQ(gd::platform::ReadWholeFile(dir / "two.zip"), second);
  // An exported copy is never exported over itself: its source is an input
  // of the export, and stays as it was.
  const Bytes one = gd::platform::ReadWholeFile(dir / "one");
  EXPECT_THROW(gd::ExportEXE(dir / "one", 320, 200, second, dir / "one"), gd::platform::EOutputRefused);
  EXPECT_EQ(gd::platform::ReadWholeFile(dir / "one"), one);
}

TEST(RuntimeUnitEXEExport, MarkerProblemsFailAndWriteNothing) {
  const Bytes& original = GlimmerdockImage();
  const auto info = gd::platform::ReadElfImage(original);
  const auto& text = Section(info, ".text");
  const auto& rodata = Section(info, ".rodata");
  const std::string begin = Marker(GD_MARKER_APPLICATIONCODE, GD_MARKER_BEGIN);
  const std::string end = Marker(GD_MARKER_APPLICATIONCODE, GD_MARKER_END);
  const std::string exportBegin = Marker(GD_MARKER_EXPORTCODE, GD_MARKER_BEGIN);
  const std::size_t b = FindAll(original, begin).at(0);
  const std::size_t e = FindAll(original, end).at(0);
  // Overwrites in place, so the image keeps its size and the section offsets stay valid. There is
  // no bounds check: the caller has to leave room for the text.
  const auto put = [](Bytes& d, std::size_t at, const std::string& s) { std::copy(s.begin(), s.end(), d.begin() + at); };

  // `patch` is a plain function pointer, so the lambdas below cannot capture and build their
  // marker texts themselves. They receive the file offsets of the begin text, the end text, .text
  // and .rodata. The patched images are only exported and never run, so overwriting real code in
  // them does no harm.
  struct Case {
    const char* what;
    void (*patch)(Bytes&, std::size_t b, std::size_t e, std::size_t text, std::size_t rodata);
  };
  const Case failing[] = {
      {"a second begin text in the code",
       [](Bytes& d, std::size_t, std::size_t, std::size_t t, std::size_t) {
         const std::string s = Marker(GD_MARKER_APPLICATIONCODE, GD_MARKER_BEGIN);
         std::copy(s.begin(), s.end(), d.begin() + t + 64);
       }},
      {"a second end text in the code",
       [](Bytes& d, std::size_t, std::size_t, std::size_t t, std::size_t) {
         const std::string s = Marker(GD_MARKER_APPLICATIONCODE, GD_MARKER_END);
         std::copy(s.begin(), s.end(), d.begin() + t + 64);
       }},
      {"no end text", [](Bytes& d, std::size_t, std::size_t e, std::size_t, std::size_t) { d[e + 15] = 'X'; }},
      {"no markers at all",
       [](Bytes& d, std::size_t b, std::size_t e, std::size_t, std::size_t) {
         d[b] = 'X';
         d[e] = 'X';
       }},
      {"end before begin",
       [](Bytes& d, std::size_t b, std::size_t e, std::size_t, std::size_t) {
         const std::string begin = Marker(GD_MARKER_APPLICATIONCODE, GD_MARKER_BEGIN);
         const std::string end = Marker(GD_MARKER_APPLICATIONCODE, GD_MARKER_END);
         // Both places are blanked before the texts are swapped, so that nothing of a longer old
         // text remains behind a shorter new one.
         std::fill(d.begin() + b, d.begin() + b + begin.size(), 'x');
         std::fill(d.begin() + e, d.begin() + e + end.size(), 'x');
         std::copy(end.begin(), end.end(), d.begin() + b);
         std::copy(begin.begin(), begin.end(), d.begin() + e);
       }},
      {"begin text without the jump over it",
       [](Bytes& d, std::size_t b, std::size_t, std::size_t, std::size_t) { d[b - 2] = 0x90; }},
      {"end text jumped over by the wrong distance",
       [](Bytes& d, std::size_t, std::size_t e, std::size_t, std::size_t) { d[e - 1] += 1; }},
      {"two EXPORTCODE begin texts",
       [](Bytes& d, std::size_t, std::size_t, std::size_t t, std::size_t) {
         const std::string s = Marker(GD_MARKER_EXPORTCODE, GD_MARKER_BEGIN);
         std::copy(s.begin(), s.end(), d.begin() + t + 64);
         std::copy(s.begin(), s.end(), d.begin() + t + 128);
       }},
  };
  TempDir dir;
  gd::test::WriteText(dir / "target", "the user's old file");
  // Two bytes are no archive, but the export does not look into what it carries. The same bytes go
  // through BuildExportImage further down, so the failures here are due to the markers alone.
  const Bytes zip{'P', 'K'};
  for (const auto& c : failing) {
    Bytes image = original;
    c.patch(image, b, e, text.offset, rodata.offset);
    gd::platform::ForgetInputsRead();  // each case reads the source the last one wrote
    gd::platform::WriteWholeFile(dir / "source", image.data(), image.size());
    // A try block and not EXPECT_THROW, because the exception's content matters: what() is the
    // fixed short text, and Detail() has to name the block. "CODE" occurs in both APPLICATIONCODE
    // and EXPORTCODE, so one check fits all cases.
    try {
      gd::ExportEXE(dir / "target", 640, 480, zip, dir / "source");
      ADD_FAILURE() << c.what << ": exported";
    } catch (const gd::EExportEXE& ex) {
      EXPECT_STREQ(ex.what(), "Error!");
      EXPECT_NE(ex.Detail().find("CODE"), std::string::npos)
          << c.what << ": " << ex.Detail();
    }
    EXPECT_EQ(gd::test::ReadText(dir / "target"), "the user's old file") << c.what;
    // An existing target has to keep its content, and the listing shows that no temporary file
    // stayed behind. The same export to a name that does not exist yet must not create that file
    // either.
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"source", "target"})) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "new")) << c.what;
    EXPECT_THROW(gd::ExportEXE(dir / "new", 640, 480, zip, dir / "source"), gd::EExportEXE) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "new")) << c.what;
  }

  // Marker texts outside the code (here in .rodata) are neither counted nor filled.
  Bytes image = original;
  // The texts are placed 32 bytes apart, so a marker longer than that would be overwritten by the
  // next one, and the comparison below would fail.
  put(image, rodata.offset + 32, begin);
  put(image, rodata.offset + 64, end);
  put(image, rodata.offset + 96, exportBegin);
  const Bytes out = gd::BuildExportImage(image, 640, 480, zip);
  EXPECT_TRUE(std::equal(begin.begin(), begin.end(), out.begin() + rodata.offset + 32));
  EXPECT_TRUE(std::equal(end.begin(), end.end(), out.begin() + rodata.offset + 64));
  // The real block in the code is still found and filled, although the same texts now occur a
  // second time elsewhere in the image.
  EXPECT_EQ(out[b], 0x90);

  // A framed EXPORTCODE block in the code is filled too.
  Bytes withExport = original;
  const std::string exportEnd = Marker(GD_MARKER_EXPORTCODE, GD_MARKER_END);
  const std::size_t at = text.offset + 64;
  // The frame is written by hand: 0xEB is the two-byte short jump, and its distance counts from
  // the byte after it, so it equals the length of the text it skips. With texts of 20 and 18
  // bytes, the begin text is at 2 to 21, the second jump at 22 and 23, and the end text at 24 to
  // 41. Such a distance is a signed byte, so a text may have at most 127 characters.
  withExport[at] = 0xEB;
  withExport[at + 1] = static_cast<std::uint8_t>(exportBegin.size());
  put(withExport, at + 2, exportBegin);
  withExport[at + 2 + exportBegin.size()] = 0xEB;
  withExport[at + 3 + exportBegin.size()] = static_cast<std::uint8_t>(exportEnd.size());
  put(withExport, at + 4 + exportBegin.size(), exportEnd);
  auto info2 = gd::platform::ReadElfImage(withExport);
  // Fills the image in place and returns the number of blocks: the built-in APPLICATIONCODE block
  // and the one just written.
  EXPECT_EQ(gd::FillMarkerBlocks(withExport, info2), 2);
  // The filled range starts after the first jump and includes the second one. The first jump now
  // lands on a nop and runs on to the end of the block.
  EXPECT_TRUE(std::all_of(withExport.begin() + at + 2, withExport.begin() + at + 4 + exportBegin.size() + exportEnd.size(),
                          [](std::uint8_t x) { return x == 0x90; }));
  EXPECT_EQ(withExport[at], 0xEB);
}

TEST(RuntimeUnitEXEExport, SourceMustBeAnX86ExecutableWithSections) {
  TempDir dir;
  const Bytes zip{'P', 'K'};
  gd::test::WriteText(dir / "text", "not an executable at all, just some text");
  const auto noSections = [&] {
    Bytes d = GlimmerdockImage();
    // Clears the 8-byte offset of the section header table, which in ELF means that there is none.
    // The rest of the file stays a valid executable.
    std::memset(d.data() + offsetof(Elf64_Ehdr, e_shoff), 0, 8);
    gd::platform::WriteWholeFile(dir / "nosections", d.data(), d.size());
    return dir / "nosections";
  }();
  const auto otherMachine = [&] {
    Bytes d = GlimmerdockImage();
    const std::uint16_t arm = EM_AARCH64;
    std::memcpy(d.data() + offsetof(Elf64_Ehdr, e_machine), &arm, 2);
    gd::platform::WriteWholeFile(dir / "aarch64", d.data(), d.size());
    return dir / "aarch64";
  }();
  // Four kinds of unsuitable source: plain text, an ELF file without sections, one for another
  // processor, and a shared library from the same build. All must give EExportEXE, and none may
  // leave an output file.
  const std::filesystem::path sources[] = {
      dir / "text", noSections, otherMachine,
      std::filesystem::absolute(gd::test::BinDir() / "libglimmerdock-editor.so")};
  for (const auto& source : sources) {
    EXPECT_THROW(gd::ExportEXE(dir / "out", 640, 480, zip, source), gd::EExportEXE) << source;
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << source;
  }
  // File errors pass as they are.
  EXPECT_THROW(gd::ExportEXE(dir / "out", 640, 480, zip, dir / "missing"), gd::platform::ESystemError);
  EXPECT_THROW(gd::ExportEXE(dir / "no" / "such" / "folder", 640, 480, zip, Glimmerdock()),
               gd::platform::ESystemError);
  // A preferred size the player would refuse is not exported.
  EXPECT_THROW(gd::ExportEXE(dir / "out", -1, 480, zip, Glimmerdock()), gd::EExportEXE);
  EXPECT_THROW(gd::ExportEXE(dir / "out", 640, 16385, zip, Glimmerdock()), gd::EExportEXE);
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// "testbla.zip" in the working folder holds a blob in the section's form.
TEST(RuntimeUnitEXEExport, TestFileHoldsTheBlobInTheSectionsForm) {
  TempDir dir;
  const auto zip = EXEExportZip(dir / "in.zip", kProjectZip);
  gd::ExportEXE(dir / "demo", 640, 480, gd::platform::ReadWholeFile(zip), Glimmerdock());
  // Dumping the section gives exactly the bytes stored in the exported file, still scrambled. The
  // built executable, which has no demo section of its own, is then started in this folder and has
  // to find them under that name.
  auto r = RunProgram({"objcopy", "--dump-section", ".demodat=" + (dir / "testbla.zip").string(),
                       (dir / "demo").string(), (dir / "ignored").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  {
    // A valid demo: the player's dialog opens and Escape leaves it.
    gd::test::ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
    gd::test::ScopedEnv keys("GLIMMERDOCK_PLAYER_KEYS", "dialog:Escape");
    gd::test::ScopedEnv preload("LD_PRELOAD", gd::test::MesaDriverPreload());
    r = RunProgram({Glimmerdock().string()}, dir.Path());
  }
  EXPECT_EQ(r.exitCode, 0) << r.err;

  // A plain ZIP there is not a blob: it unscrambles to garbage.
  std::filesystem::copy_file(zip, dir / "testbla.zip", std::filesystem::copy_options::overwrite_existing);
  r = RunProgram({Glimmerdock().string()}, dir.Path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Exception class: EDemoData"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Message: The demo data is damaged"), std::string::npos) << r.err;

  // A blob whose archive lacks the project (export-blob refuses to make
  // one; the export itself carries what it is given).
  EXEExportZip(dir / "noproject.zip", "z.writestr('music.dat', b'1')");
  gd::ExportEXE(dir / "noproject", 640, 480, gd::platform::ReadWholeFile(dir / "noproject.zip"), Glimmerdock());
  // With testbla.zip gone, the message about the missing project can only be about the archive in
  // the copy's own section.
  std::filesystem::remove(dir / "testbla.zip");
  r = RunProgram({(dir / "noproject").string()}, dir.Path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Message: The demo data holds no project.xml"), std::string::npos) << r.err;
}

TEST(RuntimeUnitEXEExport, ToolArguments) {
  TempDir dir;
  const auto zip = EXEExportZip(dir / "in.zip", kProjectZip);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // Exit code 2 stands for a command line that is wrong in itself: a missing argument or value,
  // "12x" with a character left over, a size out of range, an unknown option. Exit code 1 stands
  // for a correct command line whose files are missing or unsuitable.
  const Case cases[] = {
      {{"export-blob", zip.string()}, 2},
      {{"export-blob", zip.string(), "out", "--width"}, 2},
      {{"export-blob", zip.string(), "out", "--width", "12x"}, 2},
      {{"export-blob", zip.string(), "out", "--height", "-3"}, 2},
      {{"export-blob", zip.string(), "out", "--height", "16385"}, 2},
      {{"export-blob", zip.string(), "out", "--frobnicate", "1"}, 2},
      {{"export-blob", (dir / "missing.zip").string(), "out"}, 1},
      {{"export-blob", zip.string(), "out", "--source", zip.string()}, 1},
      {{"unscramble", Glimmerdock().string()}, 2},
      {{"unscramble", Glimmerdock().string(), "x.zip"}, 1},  // no demo section
      {{"unscramble", zip.string(), "x.zip"}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{EXEExportTool().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The relative names "out" and "x.zip" resolve in the temporary folder, so the two checks
    // after the loop show that none of the refused commands wrote anything.
    const auto r = RunProgram(argv, dir.Path());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back() << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.zip"));
  // The defaults are the project's preferred size.
  ASSERT_EQ(RunProgram({EXEExportTool().string(), "export-blob", zip.string(), "out"}, dir.Path()).exitCode, 0);
  EXPECT_EQ(RunProgram({EXEExportTool().string(), "unscramble", "out", "x.zip"}, dir.Path()).out,
            "width 1280\nheight 720\n");
}

// export-blob carries only what the player can play: a ZIP archive that
// holds project.xml. Anything else is refused by name and nothing is
// written; a project archive that project-pack made goes in and comes back
// out of unscramble byte for byte.
TEST(RuntimeUnitEXEExport, ExportBlobTakesOnlyAProjectArchive) {
  TempDir dir;
  gd::test::WriteText(dir / "notes.txt", "remember the milk\n");
  gd::test::WriteText(dir / "empty.zip", "");
  // The archive does contain a project.xml, but in a subfolder. Only an entry with exactly that
  // name at the top level counts.
  EXEExportZip(dir / "noproject.zip", "z.writestr('music.dat', b'1'); z.writestr('sub/project.xml', b'{}')");
  // The project entry's CRC is wrong: the archive opens, the project does not unpack.
  EXEExportZip(dir / "badcrc.zip", "z.writestr('project.xml', b'{}' * 40)");
  {
    Bytes zip = gd::platform::ReadWholeFileUnrecorded(dir / "badcrc.zip");
    // The archive's single entry starts at byte 0, so the offset within its local header is also
    // the offset in the file.
    zip[14] ^= 0xFF;  // the local header's CRC-32 (APPNOTE 4.3.7)
    const auto central = FindAll(zip, "PK\x01\x02");
    // More than one hit would mean that the signature also occurs in the compressed data, and the
    // byte changed next might not belong to the directory.
    ASSERT_EQ(central.size(), 1u);
    // The CRC is 16 bytes into the central header. Both copies get the same change and so still
    // agree with each other; only unpacking the data reveals that they are wrong.
    zip[central[0] + 16] ^= 0xFF;  // and the central directory's
    gd::platform::WriteWholeFile(dir / "badcrc.zip", zip.data(), zip.size());
  }
  gd::test::WriteText(dir / "out", "the user's old file");
  const struct {
    const char* input;
    const char* said;
  } refused[] = {{"notes.txt", "notes.txt is not a ZIP archive ("},
                 {"empty.zip", "empty.zip is empty, not a ZIP archive"},
                 {"noproject.zip", "noproject.zip is a ZIP archive without project.xml"},
                 {"badcrc.zip", "badcrc.zip holds a project.xml that does not unpack ("}};
  for (const auto& c : refused) {
    // Each input is tried against an existing target and a new name, because the two could go
    // wrong differently: the first by losing the old content, the second by leaving a file behind.
    for (const char* out : {"out", "new"}) {
      const auto r = RunProgram({EXEExportTool().string(), "export-blob", c.input, out}, dir.Path());
      EXPECT_EQ(r.exitCode, 1) << c.input;
      EXPECT_NE(r.err.find(std::string("glimmerdock-tool export-blob: ") + c.said), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(gd::test::ReadText(dir / "out"), "the user's old file");
  // Lists the folder after all eight runs: neither "new" nor a temporary file may appear beside
  // the four inputs and the old "out".
  EXPECT_EQ(Listing(dir.Path()),
            (std::vector<std::string>{"badcrc.zip", "empty.zip", "noproject.zip", "notes.txt", "out"}));

  // A real project archive, as project-pack writes it.
  const std::filesystem::path example = gd::test::SourceDir() / "examples" / "glimmer" / "glimmer.vlq";
  auto r = RunProgram({EXEExportTool().string(), "project-pack", example.string(), "packed.zip"}, dir.Path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunProgram({EXEExportTool().string(), "export-blob", "packed.zip", "demo", "--width", "320", "--height", "200"},
                 dir.Path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunProgram({EXEExportTool().string(), "unscramble", "demo", "back.zip"}, dir.Path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "width 320\nheight 200\n");
  EXPECT_EQ(gd::platform::ReadWholeFile(dir / "back.zip"), gd::platform::ReadWholeFile(dir / "packed.zip"));
}

}  // namespace
