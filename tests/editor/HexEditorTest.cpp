// The SSBO hex editor: typing in both columns, overwrite and insert,
// deleting, selection and the clipboard, files, and the events the page
// listens to.
#include "editor/controls/KHexEditor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "project/Globals.h"
#include "tests/support/TestSupport.h"

namespace gd::test {

// Declared outside the unnamed namespace, so it keeps external linkage and can bind to a
// definition in another source file. Inside that namespace it would name a separate function with
// no body.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file);

namespace {

using Bytes = std::vector<std::uint8_t>;

// One editor runs through the whole table, so each step starts from the bytes, cursor, column and
// insert mode the step before it left. Reordering or removing a step changes what the later ones
// must expect.
TEST(EditorHexEditor, TypingAndDeleting) {
  // A sibling that Tab would otherwise move the focus to.
  QWidget host;
  // The host owns both children and deletes them when it leaves scope, so the reference needs no
  // delete.
  TKHexEditor& ed = *new TKHexEditor(&host);
  auto* sibling = new QLineEdit(&host);
  sibling->move(0, 320);
  ed.resize(700, 300);
  host.show();
  ed.setFocus();
  QSignalSpy changed(&ed, &TKHexEditor::Changed);
  struct Step {
    const char* what;
    std::function<void()> act;
    Bytes want;
    std::int64_t cursor;
  };
  // Five digits make two and a half bytes: the final 2 becomes the high half of a third byte,
  // 0x20, and the cursor stays on index 2 because that byte is still half typed.
  const Step steps[] = {
      {"hex digits append at the end", [&] { QTest::keyClicks(&ed, "0a1B2"); }, {0x0A, 0x1B, 0x20}, 2},
      {"not a hex digit", [&] { QTest::keyClicks(&ed, "xz!"); }, {0x0A, 0x1B, 0x20}, 2},
      {"overwrite from the start", [&] { ed.SetCursorPos(0); QTest::keyClicks(&ed, "ff"); }, {0xFF, 0x1B, 0x20}, 1},
      {"insert mode", [&] { QTest::keyClick(&ed, Qt::Key_Insert); QTest::keyClicks(&ed, "99"); },
       {0xFF, 0x99, 0x1B, 0x20}, 2},
      {"backspace", [&] { QTest::keyClick(&ed, Qt::Key_Backspace); }, {0xFF, 0x1B, 0x20}, 1},
      {"delete", [&] { QTest::keyClick(&ed, Qt::Key_Delete); }, {0xFF, 0x20}, 1},
      {"text column inserts", [&] { QTest::keyClick(&ed, Qt::Key_Tab); QTest::keyClicks(&ed, "Hi"); },
       {0xFF, 'H', 'i', 0x20}, 3},
      {"text column overwrites", [&] { QTest::keyClick(&ed, Qt::Key_Insert); ed.SetCursorPos(0); QTest::keyClicks(&ed, "ok"); },
       {'o', 'k', 'i', 0x20}, 2},
      {"shift selection deleted", [&] { ed.SetCursorPos(1); QTest::keyClick(&ed, Qt::Key_Right, Qt::ShiftModifier);
                                         // From position 1, two shifted moves select bytes 1 and 2
                                         // ('k' and 'i'). Delete then removes both and leaves the
                                         // cursor at 1.
                                         QTest::keyClick(&ed, Qt::Key_Right, Qt::ShiftModifier);
                                         QTest::keyClick(&ed, Qt::Key_Delete); },
       {'o', 0x20}, 1},
      {"end of data", [&] { QTest::keyClick(&ed, Qt::Key_End, Qt::ControlModifier); QTest::keyClick(&ed, Qt::Key_Right); },
       {'o', 0x20}, 2},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(ed.Data(), s.want) << s.what;
    EXPECT_EQ(ed.CursorPos(), s.cursor) << s.what;
  }
  EXPECT_GT(changed.count(), 0);
  // Copy in the hex column gives "AA BB" text; paste of hex text inserts bytes.
  ed.SetArea(TKHexEditor::TArea::Hex);
  // The bytes left by the table are 'o' and 0x20, hence "6F 20" below.
  ed.SelectAll();
  ed.CopyToClipboard();
  EXPECT_EQ(QApplication::clipboard()->text(), "6F 20");
  QApplication::clipboard()->setText("01 0203");
  // The table ended in overwrite mode, while the paste below is expected to push 0x20 back.
  ed.SetInsertMode(true);
  ed.SetCursorPos(1);
  ed.PasteFromClipboard();
  EXPECT_EQ(ed.Data(), (Bytes{'o', 1, 2, 3, 0x20}));
  QApplication::clipboard()->setText("not hex");
  ed.PasteFromClipboard();
  EXPECT_EQ(ed.Data().size(), 5u);
}

TEST(EditorHexEditor, FilesAndEvents) {
  TempDir dir;
  TKHexEditor ed;
  Bytes bytes(70000);
  // The cast keeps the value modulo 256: index 37 gives 259, stored as 3. As 7 is odd, the pattern
  // repeats only after 256 bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7);
  ed.LoadFromBytes(bytes.data(), bytes.size());
  const QString out = QString::fromStdString((dir / "out.bin").string());
  ed.SaveToFile(out);
  EXPECT_EQ(ReadBytes(dir / "out.bin"), bytes);
  // Emptied first, so the bytes compared after loading can only have come from the file.
  ed.Clear();
  EXPECT_TRUE(ed.Data().empty());
  ed.LoadFromFile(out);
  EXPECT_EQ(ed.Data(), bytes);
  EXPECT_THROW(ed.LoadFromFile(QString::fromStdString((dir / "missing.bin").string())), EHexEditorError);
  // A failed load must leave the previous contents in place.
  EXPECT_EQ(ed.Data(), bytes);
  // What is no regular file is refused before it is opened: a FIFO without
  // a writer would block, a device may never end.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  for (const std::string& special : {(dir / "fifo").string(), std::string("/dev/zero"), dir.Path().string()}) {
    try {
      ed.LoadFromFile(QString::fromStdString(special));
      ADD_FAILURE() << special << " was loaded";
    } catch (const EHexEditorError& e) {
      // The text is checked too, since a missing file throws the same exception type.
      EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ed.Data(), bytes) << special;
  }
  EXPECT_THROW(ed.SaveToFile(QString::fromStdString((dir / "no/such/folder.bin").string())), EHexEditorError);

  // Key releases and leaving the editor are reported.
  ed.show();
  QWidget other;
  other.show();
  QSignalSpy keyUp(&ed, &TKHexEditor::KeyUp), exit(&ed, &TKHexEditor::Exit);
  ed.activateWindow();
  ed.setFocus();
  // A key click is a press and a release, so it yields one KeyUp.
  QTest::keyClick(&ed, Qt::Key_Down);
  EXPECT_EQ(keyUp.count(), 1);
  QFocusEvent out2(QEvent::FocusOut, Qt::TabFocusReason);
  // Sent directly and handled before the call returns, so the count does not depend on the window
  // system moving the focus.
  QApplication::sendEvent(&ed, &out2);
  EXPECT_EQ(exit.count(), 1);
}

}  // namespace
}  // namespace gd::test

int main(int argc, char** argv) {
  // Widgets need a live QApplication, so it is built before any test runs.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  gd::ProjectGlobalsInit();
  // The result is held so that the project globals are torn down before returning.
  const int result = RUN_ALL_TESTS();
  gd::ProjectGlobalsDone();
  return result;
}
