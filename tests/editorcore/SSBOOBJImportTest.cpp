// OBJ import into SSBO blocks: the layouts against a python struct oracle
// over real OBJ files, and the ID bounds and SSBO routing in process.
#include <gtest/gtest.h>

#include <mutex>

#include "editor/core/FreeIDSearch.h"
#include "editor/core/SSBOOBJImport.h"
#include "tests/support/TestSupport.h"

namespace gd {
namespace {

// The script gets the tool's path and a scratch directory and does the comparing itself, so its
// exit code is the verdict. Both output streams are printed on failure because they carry the
// details.
TEST(SSBOOBJImport, BlocksMatchTheStructOracle) {
  test::TempDir dir;
  const test::RunResult r =
      test::RunProgram({test::kPython, (test::SourceDir() / "tests/editorcore/scripts/obj_import_oracle.py").string(),
                        (test::BinDir() / "glimmerdock-tool").string(), dir.Path().string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// Builds file data in memory without parsing any text, so out-of-range IDs reach
// BuildOBJImportBlocks directly. The name is fixed because the refusal has to quote it.
TOBJData FileWith(std::vector<std::int32_t> sphereIDs, std::vector<std::int32_t> lineIDs) {
  TOBJData f;
  f.FileName = "x.obj";
  for (std::int32_t id : sphereIDs) f.Spheres.push_back({id, {1, 2, 3}, 4});
  for (std::int32_t id : lineIDs) f.Lines.push_back({0, id, {}});
  return f;
}

// The largest accepted ID grows with the number of records: 16 x records + 65536, inclusive. One
// sphere may use 65552 but not 65553. With two lines the limit is 65568, and the line with ID 0
// counts towards it. Without the bound, a single huge ID would decide how much memory the block
// takes.
TEST(SSBOOBJImport, SphereAndLineIDsOutsideTheBoundAreRefused) {
  struct Case {
    std::vector<std::int32_t> spheres, lines;
    bool ok;
  };
  const Case cases[] = {
      {{-1}, {}, false},
      {{}, {-5}, false},
      {{INT32_MAX}, {}, false},           // would size a 32 GiB block
      {{}, {1 << 30}, false},
      {{16 + 65536}, {}, true},            // 16 x 1 record + 65536
      {{16 + 65537}, {}, false},
      {{}, {2 * 16 + 65536, 0}, true},      // two records
      {{}, {2 * 16 + 65537, 0}, false},
  };
  for (const Case& c : cases) {
    std::vector<TOBJData> files{FileWith(c.spheres, c.lines)};
    if (c.ok) {
      EXPECT_NO_THROW(BuildOBJImportBlocks(files));
    } else {
      // The message has to be inspected, so the exception is caught by hand. An exception of
      // another type is not caught here and fails the test.
      try {
        BuildOBJImportBlocks(files);
        // Each case fills one of the two lists, so lines[0] exists whenever spheres is empty.
        ADD_FAILURE() << "accepted " << (c.spheres.empty() ? c.lines[0] : c.spheres[0]);
      } catch (const EOBJImportError& e) {
        EXPECT_NE(std::string(e.what()).find("x.obj"), std::string::npos) << e.what();
      }
    }
  }
}

TEST(SSBOOBJImport, IndicesNamingNoVertexAreRefused) {
  TOBJData f;
  f.FileName = "bad.obj";
  // The file has no vertices, so even index 0 is out of range.
  f.Indices = {0};
  EXPECT_THROW(BuildOBJImportBlocks({f}), EOBJImportError);
}

TEST(SSBOOBJImport, BlocksGoToTheRelatedSSBOs) {
  TOBJImportBlocks blocks;
  // The blocks have the lengths 1, 2, 3 and 0, so a size alone tells which block landed in which
  // SSBO.
  blocks.Vertex = {1};
  blocks.Index = {2, 2};
  blocks.Sphere = {3, 3, 3};
  blocks.Line = {};
  TSSBOs ssbos(4);
  // The selected SSBO takes the vertex block and names the others by ID, not by position: ID 9 is
  // found at position 1 and ID 8 at position 2.
  ssbos[0].ID = 7;  // selected; its IndexSSBOID names no SSBO
  ssbos[0].IndexSSBOID = 0;
  ssbos[0].SphereSSBOID = 9;
  ssbos[0].LineSSBOID = 8;
  ssbos[1].ID = 9;
  ssbos[2].ID = 8;
  ssbos[2].Data = {5, 5};
  ssbos[2].Size = 2;
  ssbos[3].ID = 9;  // a later SSBO with the same ID stays untouched
  ssbos[3].Data = {6};
  // Position 4 is one past the end and -1 is before the start. Both are refused through the return
  // value, not by an exception.
  EXPECT_FALSE(StoreOBJImportBlocks(ssbos, 4, blocks));
  EXPECT_FALSE(StoreOBJImportBlocks(ssbos, -1, blocks));
  // This succeeds although the index block has no target: that block goes nowhere and the others
  // are stored.
  ASSERT_TRUE(StoreOBJImportBlocks(ssbos, 0, blocks));
  EXPECT_EQ(ssbos[0].Data, blocks.Vertex);
  EXPECT_EQ(ssbos[0].Size, 1);
  EXPECT_EQ(ssbos[1].Data, blocks.Sphere);
  EXPECT_EQ(ssbos[1].Size, 3);
  // An empty block still replaces the old {5, 5} and flags the buffer as modified; skipping it
  // would leave stale lines behind.
  EXPECT_TRUE(ssbos[2].Data.empty());
  EXPECT_EQ(ssbos[2].Size, 0);
  EXPECT_EQ(ssbos[2].DataModified, kLongTrue);
  EXPECT_EQ(ssbos[3].Data, std::vector<std::uint8_t>{6});
}

TEST(SSBOOBJImport, NoFilesGiveTheEmptyBlocks) {
  const TOBJImportBlocks b = BuildOBJImportBlocks({});
  EXPECT_TRUE(b.Vertex.empty());
  // The index block is the exception: with no files it still holds four zero bytes, the size of
  // one index.
  EXPECT_EQ(b.Index, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_TRUE(b.Sphere.empty());
  EXPECT_TRUE(b.Line.empty());
}

TEST(SSBOOBJImport, ProjectCommandStoresAndMarksTheProject) {
  test::TempDir dir;
  test::WriteText(dir / "t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // Project is shared global state, so the lock is held from the setup to the last check, and the
  // import command is called with it already taken.
  std::scoped_lock lock(ProjectLock);
  Project.SSBOs.assign(2, TSSBO{});
  Project.SSBOs[0].ID = 1;
  Project.SSBOs[0].IndexSSBOID = 2;
  Project.SSBOs[1].ID = 2;
  Project.Modified = false;
  // Position 2 is one past the two SSBOs. The readable file does not matter then, and the project
  // must not be marked as modified.
  EXPECT_FALSE(ImportOBJFilesIntoProjectSSBO(2, {(dir / "t.obj").string()}));
  EXPECT_FALSE(Project.Modified);
  ASSERT_TRUE(ImportOBJFilesIntoProjectSSBO(0, {(dir / "t.obj").string()}));
  EXPECT_TRUE(Project.Modified);
  EXPECT_TRUE(Project.Changed);
  // Three vertices at 32 bytes each. The index block goes to the second SSBO because its ID
  // matches IndexSSBOID.
  EXPECT_EQ(Project.SSBOs[0].Size, 3 * 32);
  EXPECT_EQ(Project.SSBOs[1].Size, 6 * 4);  // 1, 3, 3, then three indices
}

// A file that gives nothing to import (text, a picture, vertices without
// faces, faces the mesh cannot use), is missing or does not load is an error
// naming it, whatever else was chosen with it; every buffer keeps its bytes
// and the project stays unmodified.
TEST(SSBOOBJImport, FilesThatGiveNothingAreRefusedAndNothingChanges) {
  test::TempDir dir;
  test::WriteText(dir / "junk.txt", "Dear diary,\r\nno mesh today.\n\tvery tired\n");
  static const char kPNGStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x02\0\0\0\x02\x08\x06\0\0\0";
  // The explicit length keeps the zero bytes inside the literal, where a string built from the
  // pointer alone would end at the first one. The - 1 drops the closing terminator.
  test::WriteText(dir / "picture.png", std::string(kPNGStart, sizeof kPNGStart - 1));
  test::WriteText(dir / "points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
  test::WriteText(dir / "pentagon.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 2 0\nf 1 2 3 4 5\n");
  test::WriteText(dir / "broken.obj", "v 0 0 0\nf 1/x/2\n");
  test::WriteText(dir / "t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const auto path = [&](const char* name) { return (dir / name).string(); };
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> lines;  // the error, one line per refused file
  } cases[] = {
      {{path("junk.txt")}, {path("junk.txt") + ": no vertices or faces (is it an OBJ file?)"}},
      {{path("picture.png")}, {path("picture.png") + ": no vertices or faces (is it an OBJ file?)"}},
      {{path("points.obj")}, {path("points.obj") + ": no faces, lines or spheres to import"}},
      {{path("pentagon.obj")},
       {path("pentagon.obj") +
        ": no faces, lines or spheres to import; 1 face left out (only faces of three or four corners are drawn)"}},
      {{path("t.obj"), path("junk.txt")}, {path("junk.txt") + ": no vertices or faces (is it an OBJ file?)"}},
      {{path("t.obj"), path("missing.obj"), path("broken.obj")},
       {path("broken.obj") + ": cannot be read as an OBJ file: \"x\" is an invalid integer",
        path("missing.obj") + ": no such file"}},
      {{dir.Path().string()}, {dir.Path().string() + ": not a regular file"}},
  };
  for (const Case& c : cases) {
    // Each pass rebuilds the project state, so a buffer changed by one case cannot affect the
    // next.
    std::scoped_lock lock(ProjectLock);
    Project.SSBOs.assign(2, TSSBO{});
    Project.SSBOs[0].ID = 1;
    Project.SSBOs[0].IndexSSBOID = 2;
    // 96 bytes is also what the three vertices of t.obj would take (3 x 32), so an overwrite would
    // not show in the size. The 0x5A filler makes it show in the contents.
    Project.SSBOs[0].Data.assign(96, 0x5A);
    Project.SSBOs[0].Size = 96;
    Project.SSBOs[1].ID = 2;
    Project.SSBOs[1].Data = {1, 2, 3, 4};
    Project.SSBOs[1].Size = 4;
    Project.Modified = false;
    Project.Changed = false;
    std::string expected;
    // Lines are joined by newlines with none at the end. In the case with two bad files,
    // broken.obj is expected before missing.obj although it was chosen after it.
    for (const std::string& line : c.lines) expected += (expected.empty() ? "" : "\n") + line;
    try {
      ImportOBJFilesIntoProjectSSBO(0, c.files);
      ADD_FAILURE() << "imported " << c.files.back();
    } catch (const EOBJImportError& e) {
      EXPECT_EQ(e.what(), expected);
    }
    EXPECT_EQ(Project.SSBOs[0].Data, std::vector<std::uint8_t>(96, 0x5A)) << c.files.back();
    EXPECT_EQ(Project.SSBOs[0].Size, 96);
    EXPECT_EQ(Project.SSBOs[1].Data, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_FALSE(Project.Modified || Project.Changed);
  }
}

// What the loader passed over in a file it read is imported without and
// reported per file, in load order.
TEST(SSBOOBJImport, ProjectCommandReportsWhatTheFilesLeftOut) {
  test::TempDir dir;
  // Of the four faces, the first is usable, those with five and two corners are left out, and the
  // last names vertex 7 of 3. That makes two separate notes: one counts faces, the other corners.
  test::WriteText(dir / "b.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 3 1 2\nf 1 2\nf 1 2 7\n");
  test::WriteText(dir / "a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  std::scoped_lock lock(ProjectLock);
  Project.SSBOs.assign(1, TSSBO{});
  Project.SSBOs[0].ID = 1;
  std::vector<std::string> notes;
  ASSERT_TRUE(ImportOBJFilesIntoProjectSSBO(0, {(dir / "b.obj").string(), (dir / "a.obj").string()}, &notes));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       (dir / "b.obj").string() + ": 2 faces left out (only faces of three or four corners are drawn)",
                       (dir / "b.obj").string() + ": 1 face corner names a vertex the file does not have"}));
  EXPECT_GT(Project.SSBOs[0].Size, 0);
  // The old entry must disappear: the command replaces the caller's notes and does not append to
  // them, so a clean import ends with an empty list.
  notes = {"stale"};
  ASSERT_TRUE(ImportOBJFilesIntoProjectSSBO(0, {(dir / "a.obj").string()}, &notes));
  EXPECT_TRUE(notes.empty());
}

// LowestFreeID needs no more from an element than an ID member, so this stands in for the
// project's own types.
struct Element {
  std::int32_t ID;
};

TEST(FreeIDSearch, LowestFreeIDInOnePass) {
  std::vector<Element> e;
  EXPECT_EQ(LowestFreeID(e), 1);  // 0 is never handed out
  // 0, -3 and 70000 lie outside 1..65535 and must neither count as taken nor upset the search.
  // With 1, 2 and 4 in use, 3 is the lowest gap.
  e = {{0}, {1}, {2}, {4}, {-3}, {70000}};
  EXPECT_EQ(LowestFreeID(e), 3);
  e.clear();
  // IDs are added in descending order, so the answer cannot depend on sorted input. 64 and 65535
  // are left out as the two gaps.
  for (std::int32_t id = 65535; id >= 1; --id)
    if (id != 64 && id != 65535) e.push_back({id});
  EXPECT_EQ(LowestFreeID(e), 64);  // a word boundary
  // Filling 64 leaves 65535, the last ID of the range, as the single free one.
  e.push_back({64});
  EXPECT_EQ(LowestFreeID(e), 65535);
  e.push_back({65535});
  EXPECT_EQ(LowestFreeID(e), 0);  // all taken: no wrap to 0 as an ID
  try {
    // Where LowestFreeID returns 0 for a full range, RequireFreeID throws, and the word passed in
    // names the kind of ID in the message.
    RequireFreeID(e, "shader");
    ADD_FAILURE();
  } catch (const ENoFreeID& x) {
    EXPECT_STREQ(x.what(), "No free shader ID: 1..65535 are all in use");
  }
}

}  // namespace
}  // namespace gd
