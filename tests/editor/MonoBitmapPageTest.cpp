// The hidden mono bitmap page: thresholds against Pillow, the 3D slices
// next to the project file, and the refusals that keep memory bounded.
#include "editor/main/UnitFormMainMonoBitmap.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "tests/editor/ElementPagesSupport.h"
#include "tests/support/TestSupport.h"

namespace gd::test {

const std::filesystem::path& Fixtures();
QString Fixture(const char* name);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file);

namespace {

class MonoBitmapPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProject();
    page = std::make_unique<TFormMainMonoBitmap>(window, nullptr);
    page->resize(400, 300);
    page->show();
  }
  void TearDown() override {
    page.reset();
    ResetProject();
  }
  QImage Shown() { return Child<QLabel>(*page, "ImageMonoBitmap")->pixmap().toImage(); }

  TStandInWindow window;
  std::unique_ptr<TFormMainMonoBitmap> page;
};

TEST_F(MonoBitmapPage, LoadThresholdsLikePillowAndShowsTheBits) {
  EXPECT_FALSE(Child<QScrollArea>(*page, "sScrollBoxMonoBitmap")->isVisible());
  TDialogAnswers answers;
  answers.Files({Fixture("mono.png")});
  Child<QPushButton>(*page, "ButtonLoadMonoBitmap")->click();
  ASSERT_EQ(answers.Seen().size(), 1u);
  EXPECT_EQ(answers.Seen()[0].objectName, "OpenPictureDialogMonoBitmap");
  EXPECT_EQ(answers.Seen()[0].title, "Mono bitmap");
  EXPECT_EQ(Project.MonoBitmapWidth, 10);
  EXPECT_EQ(Project.MonoBitmapHeight, 3);
  EXPECT_EQ(Project.MonoBitmapSize, 4);
  EXPECT_EQ(Project.MonoBitmapData, ReadBytes(Fixtures() / "mono.expected"));
  EXPECT_EQ(Project.MonoBitmapData[3] >> 6, 0);  // the two bits after the last pixel
  // The picture: white for 1, black for 0, rows from the top.
  const QImage shown = Shown();
  ASSERT_EQ(shown.size(), QSize(10, 3));
  for (int k = 0; k < 30; ++k) {
    const bool bit = (Project.MonoBitmapData[std::size_t(k / 8)] >> (k % 8)) & 1;
    EXPECT_EQ(shown.pixelColor(k % 10, k / 10), bit ? QColor(Qt::white) : QColor(Qt::black)) << k;
  }
  // Red 128 alone is 0; with green 1 it is 1; red 129 is 1; grey 64 is 0.
  EXPECT_EQ(Project.MonoBitmapData[0] & 0x0F, 0b0110);

  // Cancelling keeps the bitmap.
  TDialogAnswers cancel;
  cancel.Cancel();
  page->ButtonLoadMonoBitmapClick();
  EXPECT_EQ(Project.MonoBitmapWidth, 10);

  // A damaged picture: a message, the bitmap empty.
  TDialogAnswers damaged;
  damaged.Ok();
  page->LoadMonoBitmapFile(Fixture("damaged.png"));
  ASSERT_EQ(damaged.Seen().size(), 1u);
  EXPECT_TRUE(damaged.Seen()[0].text.contains("damaged.png"));
  EXPECT_TRUE(Project.MonoBitmapData.empty());
  EXPECT_EQ(Project.MonoBitmapWidth, 0);

  // A double click on the picture loads too.
  page->LoadMonoBitmapFile(Fixture("mono.png"));
  TDialogAnswers dbl;
  dbl.Cancel();
  QTest::mouseDClick(Child<QLabel>(*page, "ImageMonoBitmap"), Qt::LeftButton);
  EXPECT_EQ(dbl.Seen().size(), 1u);

  // Clear empties both and shows a 0 x 0 picture.
  Project.Mono3DBitmapData = {1};
  Project.Mono3DBitmapDepth = 2;
  Child<QPushButton>(*page, "ButtonClearMonoBitmap")->click();
  EXPECT_TRUE(Project.MonoBitmapData.empty() && Project.Mono3DBitmapData.empty());
  EXPECT_EQ(Project.Mono3DBitmapDepth, 0);
  EXPECT_TRUE(Shown().isNull());
  EXPECT_EQ(Child<QLabel>(*page, "ImageMonoBitmap")->size(), QSize(0, 0));
}

TEST_F(MonoBitmapPage, ThreeDSlicesNextToTheProjectFile) {
  // Slices 0, 1 and 3: the missing 2 ends the stack.
  window.projectFileName = (Fixtures() / "stack/demo.vlq").string();
  page->ButtonLoadMono3DBitmapClick();
  EXPECT_EQ(Project.Mono3DBitmapWidth, 7);
  EXPECT_EQ(Project.Mono3DBitmapHeight, 5);
  EXPECT_EQ(Project.Mono3DBitmapDepth, 2);
  EXPECT_EQ(Project.Mono3DBitmapData, ReadBytes(Fixtures() / "stack.expected"));
  EXPECT_EQ(Project.Mono3DBitmapSize, 9);

  // A slice of another size is refused naming it: nothing is kept.
  window.projectFileName = (Fixtures() / "mixed/demo.vlq").string();
  TDialogAnswers mixed;
  mixed.Ok();
  page->ButtonLoadMono3DBitmapClick();
  ASSERT_EQ(mixed.Seen().size(), 1u);
  EXPECT_TRUE(mixed.Seen()[0].text.contains("mb1.bmp")) << mixed.Seen()[0].text.toStdString();
  EXPECT_TRUE(Project.Mono3DBitmapData.empty());
  EXPECT_EQ(Project.Mono3DBitmapDepth, 0);

  // Without a project file there is no folder: never the root's "/mb0.bmp".
  window.projectFileName.clear();
  TDialogAnswers none;
  none.Ok();
  page->ButtonLoadMono3DBitmapClick();
  ASSERT_EQ(none.Seen().size(), 1u);
  EXPECT_TRUE(none.Seen()[0].text.contains("save it")) << none.Seen()[0].text.toStdString();
  EXPECT_TRUE(Project.Mono3DBitmapData.empty());
}

}  // namespace
}  // namespace gd::test
