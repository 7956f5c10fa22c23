// The element pages' ID boxes: an ID another element holds is named with
// its holder, and a new ID keeps a side file that was missing at open named
// through the next save, for FBOs, SSBOs and glTF scenes alike.
#include <gtest/gtest.h>

#include <filesystem>

#include "editor/core/ElementPages.h"
#include "platform/Files.h"
#include "project/Globals.h"
#include "project/ProjectFile.h"
#include "tests/support/TestSupport.h"

namespace gd {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

TEST(ElementPages, AnIDInUseIsNamedWithItsHolder) {
  std::vector<TSSBO> ssbos(3);
  ssbos[0].ID = 5, ssbos[0].Name = "Glow";
  ssbos[1].ID = 3, ssbos[1].Name = "Sky";
  ssbos[2].ID = 9, ssbos[2].Name = "Rain";
  EXPECT_EQ(OtherElementWithID(ssbos, 0, 3), 1);
  EXPECT_EQ(OtherElementWithID(ssbos, 0, 5), -1);  // its own
  EXPECT_EQ(OtherElementWithID(ssbos, 0, 4), -1);
  EXPECT_EQ(IDInUseMessage("SSBO", ssbos[1], 1, ssbos[0]),
            "SSBO ID 3 is held by [3] Sky (entry 2 of the list); [5] Glow keeps ID 5.");
}

// Each kind's element under ID 1 with a payload in its side file.
struct TElementPagesKind {
  const char* label;
  const char* side;
  void (*add)(const Bytes& payload);
  TMissingSideFile& (*missing)(std::size_t index);
  void (*renumber)(std::size_t index, std::uint16_t id);
  void (*copyAs)(std::size_t index, std::uint16_t id);  // the pages' Copy: the record under a free ID
  Bytes (*payload)(std::size_t index);
};

template <typename Element>
void ElementPagesAddExternal(std::vector<Element>& elements, const Bytes& payload) {
  Element& e = elements.emplace_back();
  e.ID = 1;
  e.Name = "away";
  e.Data = payload;
  e.ExternalStorage = kLongTrue;
  e.DataModified = kLongTrue;
}

template <typename Element>
void ElementPagesCopyAs(std::vector<Element>& elements, std::size_t index, std::uint16_t id) {
  Element copy = elements[index];
  copy.ID = id;
  elements.push_back(std::move(copy));
}

const TElementPagesKind kElementPagesKinds[] = {
    {"FBO", "p_fbo1.bin", [](const Bytes& b) { ElementPagesAddExternal(Project.FBOs, b); },
     [](std::size_t i) -> TMissingSideFile& { return Project.FBOs[i].MissingData; },
     [](std::size_t i, std::uint16_t id) { RenumberElement(Project.FBOs[i], id); },
     [](std::size_t i, std::uint16_t id) { ElementPagesCopyAs(Project.FBOs, i, id); },
     [](std::size_t i) { return Project.FBOs[i].Data; }},
    {"SSBO", "p_ssbo1.bin", [](const Bytes& b) { ElementPagesAddExternal(Project.SSBOs, b); },
     [](std::size_t i) -> TMissingSideFile& { return Project.SSBOs[i].MissingData; },
     [](std::size_t i, std::uint16_t id) { RenumberElement(Project.SSBOs[i], id); },
     [](std::size_t i, std::uint16_t id) { ElementPagesCopyAs(Project.SSBOs, i, id); },
     [](std::size_t i) { return Project.SSBOs[i].Data; }},
    {"glTF scene", "p_gltfscene1.bin", [](const Bytes& b) { ElementPagesAddExternal(Project.GLTFScenes, b); },
     [](std::size_t i) -> TMissingSideFile& { return Project.GLTFScenes[i].MissingData; },
     [](std::size_t i, std::uint16_t id) { RenumberElement(Project.GLTFScenes[i], id); },
     [](std::size_t i, std::uint16_t id) { ElementPagesCopyAs(Project.GLTFScenes, i, id); },
     [](std::size_t i) { return Project.GLTFScenes[i].Data; }},
};

void ElementPagesFreshProject() {
  ProjectGlobalsDone();
  ProjectGlobalsInit();
}

// The side file is away when the project opens; the element gets a new ID
// and the project is saved: the file stays named, so putting it back
// restores the element under its new ID. A copy made meanwhile does not
// take the name along.
TEST(ElementPages, ANewIDKeepsAMissingSideFileNamed) {
  const Bytes payload = {'p', 'a', 'y', 1, 2, 3};
  for (const TElementPagesKind& k : kElementPagesKinds) {
    test::TempDir dir;
    ElementPagesFreshProject();
    k.add(payload);
    SaveProjectToFile(dir / "p.vlq");
    fs::rename(dir / k.side, dir / "away.bin");
    ElementPagesFreshProject();
    const TProjectLoadResult opened = LoadProjectFromFile(dir / "p.vlq");
    ASSERT_EQ(opened.MissingSideFiles.size(), 1u) << k.label;
    ASSERT_EQ(k.missing(0).Name, k.side) << k.label;
    k.renumber(0, 7);
    k.copyAs(0, 8);
    const TProjectSaveResult saved = SaveProjectToFile(dir / "p.vlq");
    EXPECT_TRUE(saved.DroppedSideFiles.empty()) << k.label << ": " << saved.DroppedSideFiles.front();
    const std::string text = test::ReadText(dir / "p.vlq");
    const std::string named = std::string("\"datafile\": \"") + k.side + "\"";
    const std::size_t at = text.find(named);
    EXPECT_NE(at, std::string::npos) << k.label << "\n" << text;
    EXPECT_EQ(text.find(named, at + 1), std::string::npos) << k.label << ": the copy names it too";

    fs::rename(dir / "away.bin", dir / k.side);
    ElementPagesFreshProject();
    EXPECT_TRUE(LoadProjectFromFile(dir / "p.vlq").MissingSideFiles.empty()) << k.label;
    EXPECT_EQ(k.payload(0), payload) << k.label;
    EXPECT_TRUE(k.payload(1).empty()) << k.label;
  }
  ElementPagesFreshProject();
}

TEST(ElementPages, RenumberingCarriesBothMissingRecordsOfAnFBO) {
  TFBO fbo;
  fbo.ID = 4;
  fbo.MissingData = {"p_fbo4.bin", "/d", "p", 4};
  fbo.MissingVideoData = {"p_fbo4_video.bin", "/d", "p", 4};
  RenumberElement(fbo, 6);
  EXPECT_EQ(fbo.ID, 6);
  EXPECT_EQ(fbo.MissingData.ID, 6);
  EXPECT_EQ(fbo.MissingVideoData.ID, 6);
  // A record another element's (a copy's inheritance) stays with that ID.
  TFBO copy = fbo;
  copy.ID = 9;
  RenumberElement(copy, 10);
  EXPECT_EQ(copy.MissingData.ID, 6);
  EXPECT_EQ(copy.MissingVideoData.ID, 6);
}

}  // namespace
}  // namespace gd
