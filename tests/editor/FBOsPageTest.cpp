// The FBOs page: list commands, field editors, the preview, and loading
// graphics against Pillow's bottom-up RGBA.
#include "editor/main/UnitFormMainFBOs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <fstream>

#include "tests/editor/ElementPagesSupport.h"
#include "tests/support/TestSupport.h"

namespace gd::test {

// The Pillow fixtures, made once for the binary.
const std::filesystem::path& Fixtures() {
  static TempDir dir;
  static const bool made = [] {
    const RunResult r = RunProgram(
        {kPython, (SourceDir() / "tests/editor/scripts/element_pages_fixtures.py").string(), dir.Path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return true;
  }();
  (void)made;
  return dir.Path();
}

QString Fixture(const char* name) { return QString::fromStdString((Fixtures() / name).string()); }

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream f(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

namespace {

class FBOsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProject();
    page = std::make_unique<TFormMainFBOs>(window, nullptr);
    page->resize(1000, 700);
    page->show();
  }
  void TearDown() override {
    page.reset();
    ResetProject();
  }
  // FBOs with the IDs (names "n<ID>#<position>"), the list refilled and the last selected.
  void Make(std::initializer_list<int> ids) {
    {
      std::scoped_lock lock(ProjectLock);
      int k = 0;
      for (int id : ids) {
        TFBO f;
        f.ID = std::uint16_t(id);
        f.Name = "n" + std::to_string(id) + "#" + std::to_string(k++);
        Project.FBOs.push_back(f);
      }
    }
    page->RefillFBOList();
    Select(int(ids.size()) - 1);
    Project.Modified = Project.Changed = false;
  }
  void Select(int row) { Child<QListWidget>(*page, "ListBoxFBOs")->setCurrentRow(row); }
  QListWidget& List() { return *Child<QListWidget>(*page, "ListBoxFBOs"); }
  bool PanelVisible() { return Child<QWidget>(*page, "PanelFBO")->isVisible(); }
  TFBO& At(int i) { return Project.FBOs[std::size_t(i)]; }

  TStandInWindow window;
  std::unique_ptr<TFormMainFBOs> page;
};

TEST_F(FBOsPage, NewCopyDeleteAndSort) {
  page->RefillFBOList();
  EXPECT_FALSE(PanelVisible());
  Child<QPushButton>(*page, "sButtonFBONew")->click();
  ASSERT_EQ(Project.FBOs.size(), 1u);
  const TFBO& n = At(0);
  EXPECT_EQ(n.ID, 1);
  EXPECT_EQ(n.Name, "Untitled");
  EXPECT_EQ(n.Format, 4);
  EXPECT_EQ(TTextureFormats[std::size_t(n.Format)].Name, "RGBA32F");
  EXPECT_EQ(std::vector<TGLValue>({n.SWrapMode, n.TWrapMode, n.RWrapMode, n.MinFilterMode, n.MagFilterMode}),
            std::vector<TGLValue>({2, 2, 2, 1, 1}));
  EXPECT_EQ(n.Targets, 1);
  for (std::int32_t f : n.TargetFormats) EXPECT_EQ(f, -1);
  EXPECT_EQ(n.GPUChanged, kLongTrue);
  EXPECT_TRUE(Project.Modified && Project.Changed);
  EXPECT_EQ(List().item(0)->text(), "[1] Untitled");
  EXPECT_TRUE(PanelVisible());
  EXPECT_EQ(Child<QComboBox>(*page, "sComboBoxFBOFormat")->currentText(), "RGBA32F");
  EXPECT_EQ(Child<QComboBox>(*page, "ComboBoxFBOSWrapMode")->currentText(), "GL_CLAMP_TO_EDGE");
  EXPECT_EQ(Child<QComboBox>(*page, "ComboBoxFBOMinFilterMode")->currentText(), "GL_LINEAR");
  EXPECT_EQ(window.resets, std::vector<int>{1});

  // IDs 1, 2, 4 in use: New gives 3 and selects it.
  ResetProject();
  Make({1, 2, 4});
  Child<QPushButton>(*page, "sButtonFBONew")->click();
  EXPECT_EQ(At(3).ID, 3);
  EXPECT_EQ(List().currentRow(), 3);

  // Copy: the smallest free ID, the same name, data of its own, no GPU objects.
  Select(1);
  At(1).Data = {1, 2, 3, 4};
  At(1).TextureHandle = 77;
  At(1).GPUCreated = kLongTrue;
  Child<QPushButton>(*page, "sButtonFBOCopy")->click();
  ASSERT_EQ(Project.FBOs.size(), 5u);
  EXPECT_EQ(At(4).ID, 5);
  EXPECT_EQ(At(4).Name, At(1).Name);
  EXPECT_EQ(At(4).TextureHandle, 0u);
  EXPECT_EQ(At(4).GPUCreated, 0);
  EXPECT_EQ(At(4).DataModified, kLongTrue);
  EXPECT_EQ(List().currentRow(), 4);
  Child<QPushButton>(*page, "ButtonFBOClearGraphics")->click();
  EXPECT_TRUE(At(4).Data.empty());
  EXPECT_EQ(At(1).Data, (TFBOData{1, 2, 3, 4}));

  // Deleting the last selects the new last; the record waits for the engine.
  Child<QPushButton>(*page, "sButtonFBODelete")->click();
  EXPECT_EQ(Project.FBOs.size(), 4u);
  EXPECT_EQ(Project.RemovedFBOs.size(), 1u);
  EXPECT_EQ(List().currentRow(), 3);

  // Deleting the only FBO hides the panel.
  ResetProject();
  Make({9});
  Child<QPushButton>(*page, "sButtonFBODelete")->click();
  EXPECT_TRUE(Project.FBOs.empty());
  EXPECT_FALSE(PanelVisible());
  EXPECT_EQ(List().count(), 0);

  // Sort 7, 3, 7, 1: stable, last selected, the window refreshed.
  ResetProject();
  Make({7, 3, 7, 1});
  window.refreshAll = 0;
  page->SortFBOs1Click();
  std::vector<std::string> names;
  for (const TFBO& f : Project.FBOs) names.push_back(f.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"n1#3", "n3#1", "n7#0", "n7#2"}));
  EXPECT_EQ(List().currentRow(), 3);
  EXPECT_EQ(List().item(3)->text(), "[7] n7#2");
  EXPECT_GE(window.stops, 1);
  EXPECT_TRUE(window.cameraPathSet && window.cameraPath == nullptr);
  EXPECT_EQ(window.refreshAll, 1);
  EXPECT_TRUE(Project.Modified);
}

TEST_F(FBOsPage, NewAndCopyRefusedWhenEveryIDIsTaken) {
  {
    std::scoped_lock lock(ProjectLock);
    Project.FBOs.resize(65535);
    for (std::size_t i = 0; i < Project.FBOs.size(); ++i) Project.FBOs[i].ID = std::uint16_t(i + 1);
  }
  TDialogAnswers answers;
  bool lockFree[2] = {false, false};
  answers.OkNotingLock(lockFree[0]).OkNotingLock(lockFree[1]);
  page->sButtonFBONewClick();
  EXPECT_EQ(Project.FBOs.size(), 65535u);
  {
    const QSignalBlocker block(&List());
    List().addItem("x");
    List().setCurrentRow(0);
  }
  page->sButtonFBOCopyClick();
  EXPECT_EQ(Project.FBOs.size(), 65535u);
  ASSERT_EQ(answers.Seen().size(), 2u);
  EXPECT_EQ(answers.Seen()[0].text, "No free FBO ID: 1..65535 are all in use");
  EXPECT_TRUE(lockFree[0] && lockFree[1]);
  EXPECT_FALSE(Project.Modified);
  EXPECT_TRUE(window.resets.empty());
}

TEST_F(FBOsPage, FieldEditorsStoreOnlyChanges) {
  Make({5, 6});
  Select(0);
  TFBO& f = At(0);
  f.GPUChanged = 0;
  // A combo set to the value it has changes nothing.
  Child<QComboBox>(*page, "ComboBoxFBOTWrapMode")->setCurrentIndex(int(f.TWrapMode));
  EXPECT_FALSE(Project.Modified);
  EXPECT_EQ(f.GPUChanged, 0);
  Child<QComboBox>(*page, "ComboBoxFBOTWrapMode")->setCurrentIndex(4);
  EXPECT_EQ(f.TWrapMode, 4u);
  EXPECT_TRUE(Project.Modified && Project.Changed);
  EXPECT_EQ(f.GPUChanged, kLongTrue);
  Child<QComboBox>(*page, "sComboBoxFBOFormat")->setCurrentText("RG16F");
  EXPECT_EQ(TTextureFormats[std::size_t(f.Format)].Name, "RG16F");

  // Flags, and the compressed flag's data marker.
  Child<QCheckBox>(*page, "sCheckBoxFBOCubeMap")->click();
  Child<QCheckBox>(*page, "CheckBoxFBOLoopVideo")->click();
  EXPECT_EQ(f.Flags, std::uint32_t(FBOFlagCubeMap | FBOFlagLoopVideo));
  Child<QCheckBox>(*page, "sCheckBoxFBOCubeMap")->click();
  EXPECT_EQ(f.Flags, std::uint32_t(FBOFlagLoopVideo));
  f.DataModified = 0;
  Child<QCheckBox>(*page, "sCheckBoxFBOResize")->click();
  EXPECT_EQ(f.Resize, kLongTrue);
  EXPECT_EQ(f.DataModified, 0);
  Child<QCheckBox>(*page, "sCheckBoxFBOCompressed")->click();
  EXPECT_EQ(f.Compressed, kLongTrue);
  EXPECT_EQ(f.DataModified, kLongTrue);

  EditSpin(*page, "SpinEditFBOWidth", 640);
  EditSpin(*page, "SpinEditFBOHeight", 16384);
  EditSpin(*page, "SpinEditFBODiv", 1024);
  EditSpin(*page, "sSpinEditFBOTargets", 8);
  EXPECT_EQ(std::vector<std::int32_t>({f.Width, f.Height, f.DivFactor, f.Targets}),
            std::vector<std::int32_t>({640, 16384, 1024, 8}));

  // An ID another FBO holds is refused: the box shows the old ID again and
  // a message names the holder. A free ID is taken, and a side file that
  // was missing at open goes along with it.
  Project.Modified = false;
  {
    TDialogAnswers answers;
    answers.Ok();
    EditSpin(*page, "sSpinEditFBOID", 6);
    ASSERT_EQ(answers.Seen().size(), 1u);
    EXPECT_EQ(answers.Seen()[0].text, "FBO ID 6 is held by [6] n6#1 (entry 2 of the list); [5] n5#0 keeps ID 5.");
  }
  EXPECT_EQ(f.ID, 5);
  EXPECT_EQ(Child<QSpinBox>(*page, "sSpinEditFBOID")->value(), 5);
  EXPECT_EQ(List().item(0)->text().left(3), "[5]");
  EXPECT_FALSE(Project.Modified);
  f.MissingData = {"p_fbo5.bin", "/d", "p", 5};
  EditSpin(*page, "sSpinEditFBOID", 7);
  EXPECT_EQ(f.ID, 7);
  EXPECT_EQ(f.MissingData.ID, 7);
  EXPECT_EQ(List().item(0)->text().left(3), "[7]");
  EditLine(*page, "sEditFBOName", QStringLiteral("Glow"));
  EXPECT_EQ(f.Name, "Glow");
  EXPECT_EQ(List().item(0)->text(), "[7] Glow");

  // Target 3 to "(default)" stores -1; the list item reads "3.  (default)".
  f.TargetFormats[3] = 2;
  auto* targets = Child<QListWidget>(*page, "ListBoxFBOTargetFormats");
  targets->setCurrentRow(3);
  auto* targetFormat = Child<QComboBox>(*page, "sComboBoxFBOTargetFormat");
  EXPECT_EQ(targetFormat->currentText(), "RGBA32UI");
  targetFormat->setCurrentIndex(0);
  EXPECT_EQ(f.TargetFormats[3], -1);
  EXPECT_EQ(targets->item(3)->text(), "3.  (default)");
  targetFormat->setCurrentIndex(1);
  EXPECT_EQ(targets->item(3)->text(), "3.  RGBA8UB");

  // A start tick beyond 32 bits survives a focus change that edits nothing.
  f.VideoStartTick = (std::int64_t{1} << 33) + 5;
  page->ListBoxFBOsClick();
  EditSpin(*page, "CalcEditFBOVideoStartTick", 5);
  EXPECT_EQ(f.VideoStartTick, (std::int64_t{1} << 33) + 5);
  EditSpin(*page, "CalcEditFBOVideoStartTick", -7);
  EXPECT_EQ(f.VideoStartTick, -7);
}

TEST_F(FBOsPage, ProjectValuesMarkEveryFBOWithoutASelection) {
  Make({1, 2});
  {
    const QSignalBlocker block(&List());
    List().setCurrentRow(-1);
  }
  for (TFBO& f : Project.FBOs) f.GPUChanged = 0;
  EditSpin(*page, "JvSpinEditFBODivFactor", 1);  // unchanged
  EXPECT_FALSE(Project.Modified);
  EditSpin(*page, "JvSpinEditFBODivFactor", 4);
  EXPECT_EQ(Project.FBODivFactor, 4);
  EXPECT_TRUE(Project.Modified && Project.Changed);
  for (const TFBO& f : Project.FBOs) EXPECT_EQ(f.GPUChanged, kLongTrue);
  EditSpin(*page, "sSpinEditFBOBaseWidth", 1280);
  EditSpin(*page, "sSpinEditFBOBaseHeight", 720);
  EXPECT_EQ(Project.FBOBaseWidth, 1280);
  EXPECT_EQ(Project.FBOBaseHeight, 720);
}

TEST_F(FBOsPage, PreviewShowsTheFirstLayerBottomUp) {
  Make({1});
  TFBO& f = At(0);
  f.Width = 2;
  f.Height = 2;
  f.Format = 0;
  // Bottom row red, green; top row blue, white half transparent.
  f.Data = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  page->ListBoxFBOsClick();
  QImage shown = Child<QLabel>(*page, "ImageFBO")->pixmap().toImage().convertToFormat(QImage::Format_RGBA8888);
  ASSERT_EQ(shown.size(), QSize(2, 2));
  EXPECT_EQ(shown.pixelColor(0, 1), QColor(255, 0, 0, 255));
  EXPECT_EQ(shown.pixelColor(1, 1), QColor(0, 255, 0, 255));
  EXPECT_EQ(shown.pixelColor(0, 0), QColor(0, 0, 255, 255));
  EXPECT_EQ(shown.pixelColor(1, 0), QColor(255, 255, 255, 128));
  // Eight bytes per pixel for other formats: 16-bit channels show their high byte.
  f.Format = 3;  // "RGBA16F"
  page->ListBoxFBOsClick();
  EXPECT_EQ(Child<QLabel>(*page, "ImageFBO")->pixmap().size(), QSize(1, 1));
  f.Data.assign(32, 0);
  f.Data[1] = 200;  // red of the bottom-left pixel, little-endian high byte
  f.Data[7] = 255;
  page->ListBoxFBOsClick();
  shown = Child<QLabel>(*page, "ImageFBO")->pixmap().toImage().convertToFormat(QImage::Format_RGBA8888);
  ASSERT_EQ(shown.size(), QSize(2, 2));
  EXPECT_EQ(shown.pixelColor(0, 1), QColor(200, 0, 0, 255));
}

// Loads `files` into FBO 0 of a fresh 16 x 16 "RGBA8UB" FBO holding 3 bytes,
// answering an error box when one shows; returns its text.
struct TLoadResult {
  QString error;
  TFBO fbo;
};

class FBOsLoad : public FBOsPage {
 protected:
  TLoadResult Load(const QStringList& names) {
    ResetProject();
    Make({1});
    TFBO& f = At(0);
    f.Width = 16;
    f.Height = 16;
    f.Format = 0;
    f.Data = {1, 2, 3};
    f.DataModified = 0;
    TDialogAnswers answers;
    answers.Ok();
    QStringList files;
    for (const QString& n : names) files << Fixture(n.toLatin1().constData());
    page->LoadGraphicsFiles(files);
    TLoadResult r;
    if (!answers.Seen().empty()) r.error = answers.Seen()[0].text;
    r.fbo = At(0);
    return r;
  }
};

int MaxDifference(const TFBOData& a, const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
  int worst = 0;
  for (std::size_t i = from; i < to; ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

TEST_F(FBOsLoad, PicturesMatchPillowBottomUp) {
  struct Case {
    QStringList files;
    const char* expected;
    int width, height, depth;
    std::vector<int> tolerance;  // per layer: the decoders' rounding
  };
  const Case cases[] = {
      {{"grad.png"}, "grad.expected", 300, 200, 0, {0}},
      // JPEG within the IDCTs' rounding.
      {{"l0.png", "l1.jpg", "l2.tif"}, "layers.expected", 64, 64, 3, {0, 2, 1}},
      {{"l2.tif", "l0.png"}, "reversed.expected", 64, 64, 2, {1, 0}},
      {{"pal.gif"}, "palbmp.expected", 20, 10, 0, {0}},
      {{"flat.bmp"}, "flat.expected", 20, 10, 0, {0}},
      // Straight alpha down to 0, the colours under it kept (a round trip
      // through premultiplied alpha loses them).
      {{"semi.tif"}, "semi.tif.expected", 32, 32, 0, {1}},
      {{"semi.ico"}, "semi.ico.expected", 32, 32, 0, {1}},
      {{"semi.cur"}, "semi.cur.expected", 32, 32, 0, {1}},
      // 16 bits in tiles and planes with associated alpha: divided back out
      // as ImageMagick does (its ties round either way).
      {{"tiled16.tif"}, "tiled16.tif.expected", 32, 32, 0, {1}},
      // Without bit fields a 32-bit bitmap's fourth byte is reserved: opaque.
      {{"bgrx.bmp"}, "bgrx.bmp.expected", 20, 10, 0, {0}},
      {{"semi.tga"}, "semi.tga.expected", 32, 32, 0, {0}},
      {{"semi.ppm"}, "semi.ppm.expected", 32, 32, 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.join(',').toStdString());
    const TLoadResult r = Load(c.files);
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.fbo.Width, c.width);
    EXPECT_EQ(r.fbo.Height, c.height);
    EXPECT_EQ(r.fbo.Depth, c.depth);
    EXPECT_EQ(r.fbo.Format, 0);
    EXPECT_EQ(r.fbo.DataModified, kLongTrue);
    const std::vector<std::uint8_t> want = ReadBytes(Fixtures() / c.expected);
    ASSERT_EQ(r.fbo.Data.size(), want.size());
    const std::size_t layer = std::size_t(c.width) * std::size_t(c.height) * 4;
    for (std::size_t k = 0; k * layer < want.size(); ++k) {
      EXPECT_LE(MaxDifference(r.fbo.Data, want, k * layer, (k + 1) * layer), c.tolerance.at(k)) << "layer " << k;
      if (c.tolerance[k] == 2) {  // the JPEG: opaque
        for (std::size_t i = k * layer + 3; i < (k + 1) * layer; i += 4) ASSERT_EQ(r.fbo.Data[i], 255);
      }
    }
  }
  // The one PNG: 240000 bytes, the first 1200 the picture's bottom row, and
  // shown in the preview top row up.
  const TLoadResult r = Load({"grad.png"});
  EXPECT_EQ(r.fbo.Data.size(), 240000u);
  const QImage shown = Child<QLabel>(*page, "ImageFBO")->pixmap().toImage().convertToFormat(QImage::Format_RGBA8888);
  ASSERT_EQ(shown.size(), QSize(300, 200));
  EXPECT_EQ(shown.pixelColor(7, 199), QColor(r.fbo.Data[28], r.fbo.Data[29], r.fbo.Data[30], r.fbo.Data[31]));
}

TEST_F(FBOsLoad, RawAndVideoFiles) {
  // ".raw": the bytes as they are, size and format kept, not previewed.
  TLoadResult r = Load({"data.raw"});
  EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
  EXPECT_EQ(r.fbo.Data, ReadBytes(Fixtures() / "data.raw"));
  EXPECT_EQ(r.fbo.Width, 16);
  EXPECT_EQ(r.fbo.Height, 16);
  EXPECT_EQ(Child<QLabel>(*page, "ImageFBO")->pixmap().size(), QSize(1, 1));
  // ".vid": the first frame's size on the FBO and every frame, external storage.
  r = Load({"clip.vid"});
  EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
  EXPECT_EQ(r.fbo.Width, 640);
  EXPECT_EQ(r.fbo.Height, 360);
  EXPECT_EQ(r.fbo.ExternalStorage, kLongTrue);
  EXPECT_EQ(r.fbo.VideoData, ReadBytes(Fixtures() / "clip.vid"));
  ASSERT_EQ(r.fbo.VideoFrames.size(), 2u);
  for (const TVideoFrame& fr : r.fbo.VideoFrames) {
    EXPECT_EQ(fr.FrameWidth, 640);
    EXPECT_EQ(fr.FrameHeight, 360);
  }
  EXPECT_DOUBLE_EQ(r.fbo.VideoDuration, 2.0);
  // Clear keeps the video's size and format.
  page->ButtonFBOClearGraphicsClick();
  EXPECT_EQ(At(0).Width, 640);
  EXPECT_TRUE(At(0).VideoData.empty() && At(0).VideoFrames.empty() && At(0).Data.empty());
}

TEST_F(FBOsLoad, RefusedLoadsNameTheFileAndLeaveTheFBO) {
  const struct {
    QStringList files;
    const char* needle;
  } cases[] = {
      {{"l0.png", "small.png"}, "small.png"},       // a second size would overrun the layers
      {{"l0.png", "data.raw"}, "data.raw"},         // ".raw" second goes to the picture reader
      {{"l0.png", "damaged.png"}, "damaged.png"},   // damaged content
      {{"drawing.svg"}, "No readable picture"},    // an SVG that does not parse adds no layer
      {{"cut.vid"}, "cut.vid"},                     // a frame runs past the end
      {{"missing.png"}, "missing.png"},
      // Not a video container: refused, not emptied.
      {{"notvid.vid"}, "notvid.vid: not a video file (its signature does not match)"},
      {{"renamed.vid"}, "renamed.vid: not a video file"},
      {{"tiny.vid"}, "tiny.vid: not a video file"},
      // Containers that cannot give the frames they count: refused, not
      // loaded empty or in part.
      {{"header.vid"}, "header.vid: the video ends after 0 of the 2 frames its header counts"},
      {{"none.vid"}, "none.vid: the video counts no frames"},
      {{"oneoftwo.vid"}, "oneoftwo.vid: the video ends after 1 of the 2 frames"},
      {{"short.vid"}, "short.vid: the video ends after 2 of the 3 frames"},
      // Cut short inside the pixels: nothing unread reaches the FBO.
      {{"cut.bmp"}, "cut.bmp: truncated BMP pixels"},
      {{"cut.jpg"}, "cut.jpg"},
      {{"cut.gif"}, "cut.gif: truncated GIF"},
      {{"l0.png", "cut.gif"}, "cut.gif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.join(',').toStdString());
    const TLoadResult r = Load(c.files);
    EXPECT_TRUE(r.error.contains(QString::fromLatin1(c.needle))) << r.error.toStdString();
    EXPECT_EQ(r.fbo.Data, (TFBOData{1, 2, 3}));
    EXPECT_EQ(r.fbo.Width, 16);
    EXPECT_EQ(r.fbo.DataModified, 0);
    EXPECT_TRUE(r.fbo.VideoFrames.empty() && r.fbo.VideoData.empty());
    EXPECT_FALSE(Project.Modified);
  }
}

// One file, one FBO: `glimmerdock-tool fbo-load-graphics` stores the bytes
// the page stores.
TEST_F(FBOsLoad, ToolStoresWhatThePageStores) {
  TempDir out;
  for (const char* name :
       {"bgrx.bmp", "semi.tif", "tiled16.tif", "semi.ico", "semi.cur", "grad.png", "l1.jpg", "pal.gif"}) {
    SCOPED_TRACE(name);
    const TLoadResult r = Load({QString::fromLatin1(name)});
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    const RunResult tool = RunProgram({(BinDir() / "glimmerdock-tool").string(), "fbo-load-graphics",
                                       (SourceDir() / "examples/glimmer/glimmer.vlq").string(), "--fbo", "1",
                                       (Fixtures() / name).string(), "-o", (out.Path() / "p.vlq").string(), "--dump",
                                       (out.Path() / "data.bin").string()});
    ASSERT_EQ(tool.exitCode, 0) << tool.err;
    EXPECT_TRUE(r.fbo.Data == ReadBytes(out.Path() / "data.bin"));
  }
}

// The layers follow the files in the order they were chosen.
TEST_F(FBOsPage, LoadGraphicsThroughTheDialog) {
  Make({1});
  TDialogAnswers answers;
  answers.Files({Fixture("l2.tif"), Fixture("l0.png")});
  page->ButtonFBOLoadGraphicsClick();
  ASSERT_EQ(answers.Seen().size(), 1u);
  EXPECT_EQ(answers.Seen()[0].objectName, "OpenPictureDialog1");
  EXPECT_TRUE(answers.Seen()[0].filter.startsWith("Graphic (*.png *.xpm"));
  ASSERT_EQ(At(0).Depth, 2);
  const std::vector<std::uint8_t> want = ReadBytes(Fixtures() / "layers.expected");
  const std::size_t layer = 64 * 64 * 4;
  int worst = 0;
  for (std::size_t i = 0; i < layer; ++i)
    worst = std::max(worst, std::abs(int(At(0).Data[i]) - int(want[2 * layer + i])));
  EXPECT_LE(worst, 1);  // l2.tif first
  EXPECT_TRUE(std::equal(At(0).Data.begin() + layer, At(0).Data.end(), want.begin()));
  // Cancel changes nothing.
  Project.Modified = false;
  TDialogAnswers cancel;
  cancel.Cancel();
  page->ButtonFBOLoadGraphicsClick();
  EXPECT_EQ(At(0).Depth, 2);
  EXPECT_FALSE(Project.Modified);
}

}  // namespace
}  // namespace gd::test
