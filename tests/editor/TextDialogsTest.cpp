// The search, replace and go-to-line dialogs with QTest key presses:
// Enter/Escape in the fields, the history update on OK only, the ten-item
// read-back, the confirmation's placement.
#include "editor/controls/dlgPrompt.h"
#include "editor/controls/dlgSearchText.h"
#include "editor/controls/UnitFormCameraPathKeyframeEditor.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QTimer>

namespace gd::test {
namespace {

// exec() blocks in its own event loop, so the key press is queued with a zero timer beforehand and
// arrives once that loop runs. One dialog serves every step, so each check starts from the history
// the step before left.
TEST(EditorTextDialogs, SearchHistoryOnOkOnly) {
  TTextSearchDialog dlg;
  dlg.SetSearchHistory(QStringLiteral("x\r\nABC\r\ny"));
  dlg.SetSearchText(QStringLiteral("abc"));
  QTimer::singleShot(0, [&] { QTest::keyClick(dlg.cbSearchText->lineEdit(), Qt::Key_Return); });
  EXPECT_EQ(dlg.exec(), QDialog::Accepted);
  // The match with the old entry ignores letter case: "abc" takes the place of "ABC" and moves to
  // the front, so x, ABC, y becomes abc, x, y.
  EXPECT_EQ(dlg.SearchHistory(), QStringLiteral("abc\r\nx\r\ny"));
  dlg.SetSearchText(QStringLiteral("zzz"));
  QTimer::singleShot(0, [&] { QTest::keyClick(dlg.cbSearchText->lineEdit(), Qt::Key_Escape); });
  EXPECT_EQ(dlg.exec(), QDialog::Rejected);
  EXPECT_EQ(dlg.SearchHistory(), QStringLiteral("abc\r\nx\r\ny"));
  // Accepting an empty search text must not add a blank entry.
  dlg.SetSearchText(QString());
  QTimer::singleShot(0, [&] { dlg.btnOK->click(); });
  dlg.exec();
  EXPECT_EQ(dlg.SearchHistory(), QStringLiteral("abc\r\nx\r\ny"));
  QStringList twelve;
  for (int i = 0; i < 12; ++i) twelve << QString::number(i);
  dlg.SetSearchHistory(twelve.join(QStringLiteral("\r\n")));
  EXPECT_EQ(dlg.SearchHistory().split(QStringLiteral("\r\n")).size(), 10);
}

TEST(EditorTextDialogs, ReplaceUpdatesBothHistories) {
  TTextReplaceDialog dlg;
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Replace text"));
  dlg.SetSearchText(QStringLiteral("a"));
  dlg.SetReplaceText(QStringLiteral("b"));
  // Key_Enter is the keypad key, where the other tests press Key_Return. Pressed in the replace
  // field, it still accepts the whole dialog, so both texts reach their histories.
  QTimer::singleShot(0, [&] { QTest::keyClick(dlg.cbReplaceText->lineEdit(), Qt::Key_Enter); });
  EXPECT_EQ(dlg.exec(), QDialog::Accepted);
  EXPECT_EQ(dlg.SearchHistory(), QStringLiteral("a"));
  EXPECT_EQ(dlg.ReplaceHistory(), QStringLiteral("b"));
}

TEST(EditorTextDialogs, GoToLineEnterAndEscape) {
  TFormGoToLineNumber dlg;
  QTimer::singleShot(0, [&] { QTest::keyClick(dlg.sSpinEditLineNumber, Qt::Key_Escape); });
  dlg.exec();
  EXPECT_FALSE(dlg.Accepted);
  QTimer::singleShot(0, [&] { QTest::keyClick(dlg.sSpinEditLineNumber, Qt::Key_Return); });
  dlg.exec();
  EXPECT_TRUE(dlg.Accepted);
  EXPECT_EQ(dlg.sSpinEditLineNumber->maximum(), 1073741824);
}

TEST(EditorTextDialogs, ConfirmationQuestionAndPlace) {
  TConfirmReplaceDialog dlg;
  // The hit at x 790 is too near the right edge of the 800 wide area, so the dialog is pushed left
  // until it ends at 800. Vertically it sits above y 500 with a gap of 4.
  dlg.PlaceForHit(QRect(0, 0, 800, 600), 790, 500, 516, QStringLiteral("abc"));
  EXPECT_EQ(dlg.lblConfirmation->text(), QStringLiteral("Replace this occurence of \"abc\"?"));
  EXPECT_EQ(dlg.x(), 800 - dlg.width());
  EXPECT_EQ(dlg.y(), 500 - dlg.height() - 4);
}

TEST(EditorTextDialogs, KeyframeEditorAcceptsDiscardsAndNormalises) {
  TFormCameraPathKeyframeEditor dlg;
  TCameraPathNode node;
  node.Tick = 42;
  // Three values the editor does not keep as they are: tension 127 becomes 126, interpolation 7
  // falls back to entry 0, and the quaternion of length 2 is stored with length 1.
  node.Tension = 127;  // as a script may store it
  node.Interpolation = 7;
  node.Orientation = {0, 0, 0, 2};
  dlg.Load(node);
  EXPECT_EQ(dlg.SpinEditTension->value(), 126);
  EXPECT_EQ(dlg.ComboBoxInterpolation->currentIndex(), 0);
  // Set before the Escape run and not loaded again, so the value is still there for Store after
  // the second run. 1.25 is exact in a float, which lets the check compare without a tolerance.
  dlg.Position[1]->setValue(1.25);
  QTimer::singleShot(0, [&] { QTest::keyClick(dlg.SpinEditBias, Qt::Key_Escape); });
  dlg.exec();
  EXPECT_FALSE(dlg.Result);
  QTimer::singleShot(0, [&] { QTest::keyClick(dlg.Quaternion[2], Qt::Key_Return); });
  dlg.exec();
  EXPECT_TRUE(dlg.Result);
  dlg.Store(node);
  EXPECT_EQ(node.Tick, 42);
  EXPECT_EQ(node.Tension, 126);
  EXPECT_EQ(node.Position.y, 1.25f);
  EXPECT_FLOAT_EQ(node.Orientation.w, 1.0f);
  // The box itself holds the limit, not just Load.
  dlg.SpinEditTension->setValue(127);
  EXPECT_EQ(dlg.SpinEditTension->value(), 126);
}

TEST(EditorTextDialogs, PromptClosesOnEnterAndSmallWindowsAreBuilt) {
  TFormPrompt prompt;
  // Typing and Return share one callback because Return ends exec().
  QTimer::singleShot(0, [&] {
    QTest::keyClicks(prompt.Edit1, QStringLiteral("name"));
    QTest::keyClick(prompt.Edit1, Qt::Key_Return);
  });
  EXPECT_EQ(prompt.exec(), QDialog::Accepted);
  EXPECT_EQ(prompt.Edit1->text(), QStringLiteral("name"));
  TAboutBox about;
  EXPECT_EQ(about.Version->text(), QStringLiteral("Version 1.00"));
  TFormRemappedIDs ids;
  EXPECT_TRUE(ids.MemoOutput->isReadOnly());
  EXPECT_EQ(ids.windowTitle(), QStringLiteral("Remapped IDs"));
}

}  // namespace
}  // namespace gd::test
