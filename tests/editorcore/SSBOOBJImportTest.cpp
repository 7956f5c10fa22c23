// OBJ import into SSBO blocks: the layouts against a python struct oracle
// over real OBJ files, and the ID bounds and SSBO routing in process.
#include <gtest/gtest.h>

#include <mutex>

#include "editor/core/FreeIDSearch.h"
#include "editor/core/SSBOOBJImport.h"
#include "tests/support/TestSupport.h"

namespace gd {
namespace {

TEST(SSBOOBJImport, BlocksMatchTheStructOracle) {
  test::TempDir dir;
  const test::RunResult r =
      test::RunProgram({test::kPython, (test::SourceDir() / "tests/editorcore/scripts/obj_import_oracle.py").string(),
                        (test::BinDir() / "glimmerdock-tool").string(), dir.Path().string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TOBJData FileWith(std::vector<std::int32_t> sphereIDs, std::vector<std::int32_t> lineIDs) {
  TOBJData f;
  f.FileName = "x.obj";
  for (std::int32_t id : sphereIDs) f.Spheres.push_back({id, {1, 2, 3}, 4});
  for (std::int32_t id : lineIDs) f.Lines.push_back({0, id, {}});
  return f;
}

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
      try {
        BuildOBJImportBlocks(files);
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
  f.Indices = {0};
  EXPECT_THROW(BuildOBJImportBlocks({f}), EOBJImportError);
}

TEST(SSBOOBJImport, BlocksGoToTheRelatedSSBOs) {
  TOBJImportBlocks blocks;
  blocks.Vertex = {1};
  blocks.Index = {2, 2};
  blocks.Sphere = {3, 3, 3};
  blocks.Line = {};
  TSSBOs ssbos(4);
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
  EXPECT_FALSE(StoreOBJImportBlocks(ssbos, 4, blocks));
  EXPECT_FALSE(StoreOBJImportBlocks(ssbos, -1, blocks));
  ASSERT_TRUE(StoreOBJImportBlocks(ssbos, 0, blocks));
  EXPECT_EQ(ssbos[0].Data, blocks.Vertex);
  EXPECT_EQ(ssbos[0].Size, 1);
  EXPECT_EQ(ssbos[1].Data, blocks.Sphere);
  EXPECT_EQ(ssbos[1].Size, 3);
  EXPECT_TRUE(ssbos[2].Data.empty());
  EXPECT_EQ(ssbos[2].Size, 0);
  EXPECT_EQ(ssbos[2].DataModified, kLongTrue);
  EXPECT_EQ(ssbos[3].Data, std::vector<std::uint8_t>{6});
}

TEST(SSBOOBJImport, NoFilesGiveTheEmptyBlocks) {
  const TOBJImportBlocks b = BuildOBJImportBlocks({});
  EXPECT_TRUE(b.Vertex.empty());
  EXPECT_EQ(b.Index, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_TRUE(b.Sphere.empty());
  EXPECT_TRUE(b.Line.empty());
}

TEST(SSBOOBJImport, ProjectCommandStoresAndMarksTheProject) {
  test::TempDir dir;
  test::WriteText(dir / "t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  std::scoped_lock lock(ProjectLock);
  Project.SSBOs.assign(2, TSSBO{});
  Project.SSBOs[0].ID = 1;
  Project.SSBOs[0].IndexSSBOID = 2;
  Project.SSBOs[1].ID = 2;
  Project.Modified = false;
  EXPECT_FALSE(ImportOBJFilesIntoProjectSSBO(2, {(dir / "t.obj").string()}));
  EXPECT_FALSE(Project.Modified);
  ASSERT_TRUE(ImportOBJFilesIntoProjectSSBO(0, {(dir / "t.obj").string()}));
  EXPECT_TRUE(Project.Modified);
  EXPECT_TRUE(Project.Changed);
  EXPECT_EQ(Project.SSBOs[0].Size, 3 * 32);
  EXPECT_EQ(Project.SSBOs[1].Size, 6 * 4);  // 1, 3, 3, then three indices
}

struct Element {
  std::int32_t ID;
};

TEST(FreeIDSearch, LowestFreeIDInOnePass) {
  std::vector<Element> e;
  EXPECT_EQ(LowestFreeID(e), 1);  // 0 is never handed out
  e = {{0}, {1}, {2}, {4}, {-3}, {70000}};
  EXPECT_EQ(LowestFreeID(e), 3);
  e.clear();
  for (std::int32_t id = 65535; id >= 1; --id)
    if (id != 64 && id != 65535) e.push_back({id});
  EXPECT_EQ(LowestFreeID(e), 64);  // a word boundary
  e.push_back({64});
  EXPECT_EQ(LowestFreeID(e), 65535);
  e.push_back({65535});
  EXPECT_EQ(LowestFreeID(e), 0);  // all taken: no wrap to 0 as an ID
  try {
    RequireFreeID(e, "shader");
    ADD_FAILURE();
  } catch (const ENoFreeID& x) {
    EXPECT_STREQ(x.what(), "No free shader ID: 1..65535 are all in use");
  }
}

}  // namespace
}  // namespace gd
