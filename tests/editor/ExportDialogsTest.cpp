// The export windows of the editor on a real X server (Xvfb): the progress
// window and the codec dialog.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "editor/main/UnitFormCodec.h"
#include "editor/main/UnitFormWait.h"

namespace {

TEST(EditorFormWait, LooksAsDesigned) {
  gd::TFormWait form;
  EXPECT_EQ(form.size(), QSize(325, 81));
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Please wait..."));
  EXPECT_EQ(form.AbortButton()->text(), QStringLiteral("Abort"));
  EXPECT_FALSE(form.isVisible());
  form.Begin(100);
  EXPECT_TRUE(form.isVisible());
  form.SetProgress(42, 100);
  EXPECT_EQ(form.ProgressBar()->text(), QStringLiteral("42%"));
}

// An unchanged position and maximum neither repaint nor process events;
// any change does both.
TEST(EditorFormWait, SetProgressOnlyActsOnChanges) {
  gd::TFormWait form;
  form.Begin(16777216);
  const int before = form.ProgressUpdates();
  form.SetProgress(0, 16777216);
  EXPECT_EQ(form.ProgressUpdates(), before);
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  form.SetProgress(0, 16777216);
  EXPECT_FALSE(ran);  // no event processing
  form.SetProgress(5, 100);
  EXPECT_EQ(form.ProgressUpdates(), before + 1);
  EXPECT_TRUE(ran);
  EXPECT_EQ(form.ProgressBar()->maximum(), 100);
  EXPECT_EQ(form.ProgressBar()->value(), 5);
  form.SetProgress(5, 100);
  EXPECT_EQ(form.ProgressUpdates(), before + 1);
}

TEST(EditorFormWait, AbortHoldsUntilShownAgain) {
  gd::TFormWait form;
  form.Begin(100);
  EXPECT_FALSE(form.Aborted());
  form.AbortButton()->click();
  EXPECT_TRUE(form.Aborted());
  form.SetProgress(50, 100);
  EXPECT_TRUE(form.Aborted());
  form.hide();
  form.show();
  EXPECT_FALSE(form.Aborted());
}

// Runs `action` on the dialog once it is shown modally.
void WhenShown(gd::TFormCodec& dialog, std::function<void()> action) {
  auto* timer = new QTimer(&dialog);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, &dialog, action] {
    if (!dialog.isVisible()) return;
    timer->stop();
    action();
  });
  timer->start();
}

QPushButton* Button(gd::TFormCodec& dialog, QDialogButtonBox::StandardButton which) {
  return dialog.findChild<QDialogButtonBox*>()->button(which);
}

TEST(EditorFormCodec, OffersThreeCodecsWithMJPEGPreselectedEveryTime) {
  gd::TFormCodec dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Codec"));
  ASSERT_EQ(dialog.ItemCount(), 3);
  EXPECT_EQ(dialog.Items()->button(0)->text(), QStringLiteral("RGB2"));
  EXPECT_EQ(dialog.Items()->button(1)->text(), QStringLiteral("I420"));
  EXPECT_EQ(dialog.Items()->button(2)->text(), QStringLiteral("MJPEG"));
  EXPECT_EQ(Button(dialog, QDialogButtonBox::Ok)->text(), QStringLiteral("OK"));

  // The user picks RGB2 and presses OK.
  int selectedAtShow = -1;
  WhenShown(dialog, [&] {
    selectedAtShow = dialog.SelectedItem();
    dialog.Items()->button(0)->click();
    Button(dialog, QDialogButtonBox::Ok)->click();
  });
  EXPECT_EQ(gd::ChooseVideoCodec(dialog), 0);
  EXPECT_EQ(selectedAtShow, 2);
  EXPECT_TRUE(dialog.Accepted);

  // The next time MJPEG is selected again; Cancel gives no codec.
  WhenShown(dialog, [&] {
    selectedAtShow = dialog.SelectedItem();
    Button(dialog, QDialogButtonBox::Cancel)->click();
  });
  EXPECT_EQ(gd::ChooseVideoCodec(dialog), -1);
  EXPECT_EQ(selectedAtShow, 2);
  EXPECT_FALSE(dialog.Accepted);

  // Closing the window is no choice either.
  WhenShown(dialog, [&] { dialog.close(); });
  EXPECT_EQ(gd::ChooseVideoCodec(dialog), -1);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
