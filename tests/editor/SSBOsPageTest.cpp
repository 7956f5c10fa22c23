// The SSBOs page: list commands, field editors, the hex editor's bytes in
// the project, loading, saving, dropping and clearing data, and the OBJ
// import against the python struct oracle.
#include "editor/main/UnitFormMainSSBOs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <fstream>

#include <sys/stat.h>

#include "editor/controls/KHexEditor.h"
#include "tests/editor/ElementPagesSupport.h"
#include "tests/support/TestSupport.h"

namespace gd::test {

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file);

namespace {

class SSBOsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProject();
    page = std::make_unique<TFormMainSSBOs>(window, nullptr);
    page->resize(1000, 700);
    page->show();
  }
  void TearDown() override {
    page.reset();
    ResetProject();
  }
  void Make(std::initializer_list<int> ids) {
    {
      std::scoped_lock lock(ProjectLock);
      int k = 0;
      for (int id : ids) {
        TSSBO s;
        s.ID = std::uint16_t(id);
        s.Name = "n" + std::to_string(id) + "#" + std::to_string(k++);
        Project.SSBOs.push_back(s);
      }
    }
    page->RefillSSBOList();
    Select(int(ids.size()) - 1);
    Project.Modified = Project.Changed = false;
  }
  void Select(int row) { List().setCurrentRow(row); }
  QListWidget& List() { return *Child<QListWidget>(*page, "ListBoxSSBOs"); }
  TSSBO& At(int i) { return Project.SSBOs[std::size_t(i)]; }
  TKHexEditor& Hex() { return *Child<TKHexEditor>(*page, "KHexEditorSSBOData"); }
  QAction* Menu(const char* name) { return page->findChild<QAction*>(QString::fromLatin1(name)); }

  TStandInWindow window;
  std::unique_ptr<TFormMainSSBOs> page;
};

TEST_F(SSBOsPage, NewCopyDeleteAndSort) {
  page->RefillSSBOList();
  Child<QPushButton>(*page, "sButtonSSBONew")->click();
  ASSERT_EQ(Project.SSBOs.size(), 1u);
  EXPECT_EQ(At(0).ID, 1);
  EXPECT_EQ(At(0).Name, "Untitled");
  EXPECT_EQ(At(0).AllocatedSize, -1);
  EXPECT_EQ(List().item(0)->text(), "[1] Untitled");
  EXPECT_TRUE(Child<QWidget>(*page, "PanelSSBOs")->isVisible());
  EXPECT_TRUE(Project.Modified && Project.Changed);

  ResetProject();
  Make({1, 2, 4});
  Child<QPushButton>(*page, "sButtonSSBONew")->click();
  EXPECT_EQ(At(3).ID, 3);
  Select(0);
  At(0).Data = {9, 8, 7};
  page->ListBoxSSBOsClick();
  Child<QPushButton>(*page, "sButtonSSBOCopy")->click();
  ASSERT_EQ(Project.SSBOs.size(), 5u);
  EXPECT_EQ(At(4).ID, 5);
  EXPECT_EQ(At(4).Data, (TSSBOData{9, 8, 7}));
  EXPECT_EQ(List().currentRow(), 4);
  // Editing the copy's bytes leaves the source alone.
  Hex().SetCursorPos(0);
  QTest::keyClicks(&Hex(), "ff");
  EXPECT_EQ(At(4).Data, (TSSBOData{0xFF, 8, 7}));
  EXPECT_EQ(At(0).Data, (TSSBOData{9, 8, 7}));

  Child<QPushButton>(*page, "sButtonSSBODelete")->click();
  EXPECT_EQ(List().currentRow(), 3);
  EXPECT_EQ(Project.RemovedSSBOs.size(), 1u);

  ResetProject();
  Make({3});
  Hex().LoadFromBytes(reinterpret_cast<const std::uint8_t*>("abc"), 3);
  Child<QPushButton>(*page, "sButtonSSBODelete")->click();
  EXPECT_FALSE(Child<QWidget>(*page, "PanelSSBOs")->isVisible());
  EXPECT_TRUE(Hex().Data().empty());

  // Sort 5, 2, 9, 2: stable, the entry of ID 9 selected.
  ResetProject();
  Make({5, 2, 9, 2});
  page->SortSSBOs1Click();
  std::vector<std::string> names;
  for (const TSSBO& s : Project.SSBOs) names.push_back(s.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"n2#1", "n2#3", "n5#0", "n9#2"}));
  EXPECT_EQ(List().currentItem()->text(), "[9] n9#2");
  EXPECT_EQ(window.refreshAll, 1);

  // Every ID taken: refused with a message.
  ResetProject();
  Project.SSBOs.resize(65535);
  for (std::size_t i = 0; i < Project.SSBOs.size(); ++i) Project.SSBOs[i].ID = std::uint16_t(i + 1);
  TDialogAnswers answers;
  bool lockFree = false;
  answers.OkNotingLock(lockFree);
  page->sButtonSSBONewClick();
  EXPECT_EQ(Project.SSBOs.size(), 65535u);
  ASSERT_EQ(answers.Seen().size(), 1u);
  EXPECT_EQ(answers.Seen()[0].text, "No free SSBO ID: 1..65535 are all in use");
  EXPECT_TRUE(lockFree);
}

TEST_F(SSBOsPage, FieldsAndTypedBytes) {
  Make({1, 2});
  Select(0);
  TSSBO& s = At(0);
  s.Size = 4;
  page->ListBoxSSBOsClick();
  // Twelve typed bytes into a buffer of size 4 raise the size to 12.
  Hex().setFocus();
  QTest::keyClicks(&Hex(), "00112233445566778899aabb");
  EXPECT_EQ(s.Data, (TSSBOData{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}));
  EXPECT_EQ(s.Size, 12);
  EXPECT_EQ(Child<QLineEdit>(*page, "sCalcEditSSBOSize")->text(), "12");
  EXPECT_TRUE(Project.Modified && Project.Changed);
  EXPECT_EQ(s.GPUChanged, kLongTrue);
  EXPECT_EQ(s.DataModified, kLongTrue);
  // Clearing keeps size 12.
  TDialogAnswers answers;
  answers.Yes();
  Menu("N30")->trigger();
  EXPECT_TRUE(s.Data.empty());
  EXPECT_EQ(s.Size, 12);
  EXPECT_EQ(answers.Seen().at(0).text, "Sure to drop current SSBO data content?");

  // Sizes: a text that is no size from 0 to 2^31 - 1 is refused, and the
  // box shows the size kept.
  auto* sizeBox = Child<QLineEdit>(*page, "sCalcEditSSBOSize");
  for (const auto& [text, want] : std::vector<std::pair<QString, int>>{{"4096", 4096},
                                                                       {"abc", 4096},
                                                                       {"77", 77},
                                                                       {"4294967296", 77},
                                                                       {"2147483648", 77},
                                                                       {"12x", 77},
                                                                       {"-64", 77},
                                                                       {"", 77},
                                                                       {"0096", 96},
                                                                       {"2147483647", 2147483647},
                                                                       {"0", 0}}) {
    EditLine(*page, "sCalcEditSSBOSize", text);
    EXPECT_EQ(s.Size, want) << text.toStdString();
    EXPECT_EQ(sizeBox->text(), QString::number(want)) << text.toStdString();
  }
  // Letters never reach the box.
  sizeBox->setFocus();
  sizeBox->selectAll();
  QTest::keyClicks(sizeBox, "a+x");
  EXPECT_EQ(sizeBox->text(), "0");
  // Related IDs and flags.
  EditSpin(*page, "SpinEditSSBOIndexSSBOID", 2);
  EditSpin(*page, "SpinEditSSBOLineSSBOID", 65535);
  EXPECT_EQ(s.IndexSSBOID, 2);
  EXPECT_EQ(s.LineSSBOID, 65535);
  s.DataModified = 0;
  Child<QCheckBox>(*page, "sCheckBoxSSBOClearOnEveryFrame")->click();
  EXPECT_EQ(s.ClearOnEveryFrame, kLongTrue);
  EXPECT_EQ(s.DataModified, 0);
  Child<QCheckBox>(*page, "CheckBoxSSBODeltaCoded")->click();
  EXPECT_EQ(s.DeltaCoded, kLongTrue);
  EXPECT_EQ(s.DataModified, kLongTrue);
  // An ID another SSBO holds is refused with a message naming the holder;
  // a free one is taken, with a side file that was missing at open.
  {
    TDialogAnswers answers;
    answers.Ok();
    EditSpin(*page, "sSpinEditSSBOID", 2);
    ASSERT_EQ(answers.Seen().size(), 1u);
    EXPECT_EQ(answers.Seen()[0].text, "SSBO ID 2 is held by [2] n2#1 (entry 2 of the list); [1] n1#0 keeps ID 1.");
  }
  EXPECT_EQ(s.ID, 1);
  EXPECT_EQ(Child<QSpinBox>(*page, "sSpinEditSSBOID")->value(), 1);
  s.MissingData = {"p_ssbo1.bin", "/d", "p", 1};
  EditSpin(*page, "sSpinEditSSBOID", 3);
  EXPECT_EQ(s.MissingData.ID, 3);
  EXPECT_EQ(List().item(0)->text().left(3), "[3]");
  EditLine(*page, "sEditSSBOName", QStringLiteral("Particles"));
  EXPECT_EQ(List().item(0)->text(), "[3] Particles");
  // Loading the controls of another record changes nothing.
  Project.Modified = Project.Changed = false;
  Select(1);
  Select(0);
  EXPECT_FALSE(Project.Modified || Project.Changed);
}

// The data commands act on the selected SSBO: without one (a project with
// no SSBOs) they are disabled, and the import asks nothing and takes no
// file even when run.
TEST_F(SSBOsPage, DataCommandsNeedAnSSBO) {
  page->RefillSSBOList();
  const char* const commands[] = {"N6", "N28", "MenuItemSSBOImportOBJs", "N30"};
  for (const char* name : commands) EXPECT_FALSE(Menu(name)->isEnabled()) << name;
  TDialogAnswers none;
  Menu("MenuItemSSBOImportOBJs")->trigger();
  page->MenuItemSSBOImportOBJsClick();
  EXPECT_TRUE(none.Seen().empty());
  EXPECT_EQ(none.Unexpected(), 0);
  EXPECT_FALSE(Project.Modified);

  Make({1});
  for (const char* name : commands) EXPECT_TRUE(Menu(name)->isEnabled()) << name;
  Child<QPushButton>(*page, "sButtonSSBODelete")->click();  // the only one
  for (const char* name : commands) EXPECT_FALSE(Menu(name)->isEnabled()) << name;
}

// Without a selection (the current entry deselected with Ctrl+click, or no
// current entry) the page offers no box and none shows the last buffer's
// values; selecting again shows them.
TEST_F(SSBOsPage, NoBoxesWithoutASelection) {
  Make({5, 6});
  Select(1);
  At(1).Size = 96;
  page->ListBoxSSBOsClick();
  auto* panel = Child<QWidget>(*page, "PanelSSBOs");
  auto* name = Child<QLineEdit>(*page, "sEditSSBOName");
  auto* size = Child<QLineEdit>(*page, "sCalcEditSSBOSize");
  auto* id = Child<QSpinBox>(*page, "sSpinEditSSBOID");
  ASSERT_TRUE(panel->isVisible());
  EXPECT_EQ(name->text(), "n6#1");
  QTest::mouseClick(List().viewport(), Qt::LeftButton, Qt::ControlModifier,
                    List().visualItemRect(List().item(1)).center());
  ASSERT_EQ(List().currentRow(), 1);
  EXPECT_FALSE(List().item(1)->isSelected());
  EXPECT_FALSE(panel->isVisible());
  EXPECT_FALSE(panel->isEnabled());
  EXPECT_EQ(name->text(), "");
  EXPECT_EQ(size->text(), "");
  EXPECT_EQ(id->text(), "");
  // A name set and its edit ended without a selection store nothing.
  EditLine(*page, "sEditSSBOName", QStringLiteral("gone"));
  EditLine(*page, "sCalcEditSSBOSize", QStringLiteral("8"));
  EXPECT_EQ(At(1).Name, "n6#1");
  EXPECT_EQ(At(1).Size, 96);
  EXPECT_FALSE(Project.Modified);

  List().item(1)->setSelected(true);
  EXPECT_TRUE(panel->isVisible() && panel->isEnabled());
  EXPECT_EQ(name->text(), "n6#1");
  EXPECT_EQ(size->text(), "96");
  EXPECT_EQ(id->value(), 6);
  EXPECT_EQ(id->text(), "6");

  Select(-1);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(name->text(), "");
}

TEST_F(SSBOsPage, LoadSaveAndDropData) {
  TempDir dir;
  WriteText(dir / "data.bin", std::string("\x01\x02\x03\x04\x05", 5));
  Make({1});
  const QString file = QString::fromStdString((dir / "data.bin").string());

  // No: nothing changes and no file dialog shows.
  TDialogAnswers no;
  no.No();
  Menu("N6")->trigger();
  EXPECT_EQ(no.Seen().size(), 1u);
  EXPECT_EQ(no.Seen()[0].text, "Sure to overwrite current SSBO data content?");
  EXPECT_EQ(no.Unexpected(), 0);
  EXPECT_TRUE(At(0).Data.empty());

  TDialogAnswers yes;
  yes.Yes().Files({file});
  Menu("N6")->trigger();
  ASSERT_EQ(yes.Seen().size(), 2u);
  EXPECT_EQ(yes.Seen()[1].objectName, "sOpenDialogSSBOData");
  EXPECT_EQ(yes.Seen()[1].title, "Load SSBO data ");
  EXPECT_EQ(At(0).Data, (TSSBOData{1, 2, 3, 4, 5}));
  EXPECT_EQ(At(0).Size, 5);

  // Save writes the editor's bytes.
  const QString out = QString::fromStdString((dir / "saved.bin").string());
  TDialogAnswers save;
  save.Files({out});
  Menu("N28")->trigger();
  EXPECT_EQ(ReadBytes(dir / "saved.bin"), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));

  // A dropped file asks first, then loads the first one.
  WriteText(dir / "drop.bin", "xyz");
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "drop.bin").string())),
                QUrl::fromLocalFile(file)});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Hex().viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  TDialogAnswers dropYes;
  dropYes.Yes();
  QApplication::sendEvent(Hex().viewport(), &drop);
  EXPECT_EQ(At(0).Data, (TSSBOData{'x', 'y', 'z'}));
  EXPECT_EQ(dropYes.Unexpected(), 0);

  // A file beyond what a 32-bit size can name is refused; nothing changes.
  const auto big = dir / "big.bin";
  { std::ofstream(big).close(); }
  std::filesystem::resize_file(big, std::uintmax_t{1} << 31);
  Project.Modified = false;
  TDialogAnswers tooBig;
  tooBig.Yes().Files({QString::fromStdString(big.string())}).Ok();
  Menu("N6")->trigger();
  ASSERT_EQ(tooBig.Seen().size(), 3u);
  EXPECT_TRUE(tooBig.Seen()[2].text.contains("larger than 2147483647 bytes")) << tooBig.Seen()[2].text.toStdString();
  EXPECT_EQ(At(0).Data, (TSSBOData{'x', 'y', 'z'}));
  EXPECT_EQ(Hex().Data(), (std::vector<std::uint8_t>{'x', 'y', 'z'}));
  EXPECT_FALSE(Project.Modified);
}

// Save to file writes through the one writer: a read-only file is refused
// with a message (root used to replace it after the dialog's question), a
// FIFO at once (the main thread used to hang in open()), and neither the
// open project nor a file its reader takes up is written.
TEST_F(SSBOsPage, SaveToFileRefusesWhatItMayNotWrite) {
  TempDir dir;
  Make({1});
  const std::uint8_t bytes[] = {1, 2, 3};
  Hex().LoadFromBytes(bytes, sizeof bytes);
  WriteText(dir / "ro.bin", "keep");
  std::filesystem::permissions(dir / "ro.bin", std::filesystem::perms::owner_read);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  WriteText(dir / "p.vlq", "{}");
  window.projectFileName = (dir / "p.vlq").string();
  struct Case {
    const char* name;
    const char* says;
  };
  for (const Case& c : {Case{"ro.bin", "read-only"}, Case{"fifo", "it is a FIFO"},
                        Case{"p.vlq", "it is the project file"}, Case{"p_ssbo1.bin", "as its own side file"}}) {
    // The dialog asks before replacing a file that exists: its question is
    // answered after the dialog's accept() returns to the event loop.
    const bool exists = std::filesystem::exists(dir / c.name);
    TDialogAnswers answers;
    answers.Then([name = QString::fromUtf8(c.name), folder = QString::fromStdString(dir.Path().string())](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      d->setDirectory(folder);
      d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(name);
      QTimer::singleShot(0, d, [d] { static_cast<QDialog*>(d)->accept(); });
    });
    if (exists) answers.Yes();
    answers.Ok();
    Menu("N28")->trigger();
    ASSERT_EQ(answers.Seen().size(), exists ? 3u : 2u) << c.name;
    EXPECT_TRUE(answers.Seen().back().text.contains(QString::fromUtf8(c.says)))
        << answers.Seen().back().text.toStdString();
    EXPECT_EQ(answers.Unexpected(), 0) << c.name;
  }
  EXPECT_EQ(ReadBytes(dir / "ro.bin"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(ReadBytes(dir / "p.vlq"), (std::vector<std::uint8_t>{'{', '}'}));
  EXPECT_FALSE(std::filesystem::exists(dir / "p_ssbo1.bin"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
}

// The blocks the python oracle lays out for `names`, from obj-mesh dumps.
std::array<std::vector<std::uint8_t>, 4> OracleBlocks(const TempDir& dir, const std::vector<std::string>& names) {
  std::vector<std::string> argv = {kPython, (SourceDir() / "tests/editorcore/scripts/obj_import_oracle.py").string(),
                                   (BinDir() / "glimmerdock-tool").string(), dir.Path().string(), "--expected",
                                   (dir / "want").string()};
  argv.insert(argv.end(), names.begin(), names.end());
  const RunResult r = RunProgram(argv);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  return {ReadBytes(dir / "want/vertex.bin"), ReadBytes(dir / "want/index.bin"), ReadBytes(dir / "want/sphere.bin"),
          ReadBytes(dir / "want/line.bin")};
}

TEST_F(SSBOsPage, ObjImportMatchesTheStructOracle) {
  TempDir dir;
  // The oracle writes its OBJ fixtures into `dir` first.
  const auto want = OracleBlocks(dir, {"b.obj", "a.obj", "missing.obj"});
  Make({10, 11, 12, 13});
  Select(0);
  At(0).IndexSSBOID = 11;
  At(0).SphereSSBOID = 12;
  At(0).LineSSBOID = 13;
  page->ListBoxSSBOsClick();
  auto path = [&](const char* n) { return QString::fromStdString((dir / n).string()); };
  TDialogAnswers answers;
  answers.Yes().Files({path("b.obj"), path("a.obj")});
  Menu("MenuItemSSBOImportOBJs")->trigger();
  ASSERT_EQ(answers.Seen().size(), 2u);
  EXPECT_EQ(answers.Seen()[1].objectName, "OpenDialogImportOBJ");
  EXPECT_EQ(answers.Seen()[1].title, "Open existing .OBJ(s) files");
  EXPECT_EQ(At(0).Data, want[0]);
  EXPECT_EQ(At(1).Data, want[1]);
  EXPECT_EQ(At(2).Data, want[2]);
  EXPECT_EQ(At(3).Data, want[3]);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(At(i).Size, std::int32_t(At(i).Data.size()));
    EXPECT_EQ(At(i).GPUChanged, kLongTrue);
  }
  EXPECT_TRUE(Project.Modified && Project.Changed);
  EXPECT_EQ(Hex().Data(), want[0]);

  // Index SSBO ID 0 with no SSBO 0: the index block is dropped, the vertex
  // block still goes into the selection.
  const auto lines = OracleBlocks(dir, {"many_lines.obj"});
  At(0).IndexSSBOID = 0;
  At(1).Data = {42};
  page->ImportOBJFiles({path("many_lines.obj")});
  EXPECT_EQ(At(0).Data, lines[0]);
  EXPECT_EQ(At(1).Data, TSSBOData{42});
  EXPECT_EQ(At(3).Data, lines[3]);

  // Files that read nothing (a text file, a damaged OBJ, a missing one,
  // beside one that loads): an error naming each, and every buffer keeps its
  // bytes (the hex editor too).
  At(0).IndexSSBOID = 11;
  At(0).Data.assign(96, 0x77);
  At(0).Size = 96;
  page->ListBoxSSBOsClick();
  Project.Modified = Project.Changed = false;
  std::ofstream(dir / "notes.txt") << "Not a mesh.\nNo vertices here.\n";
  const std::array<TSSBOData, 4> kept = {At(0).Data, At(1).Data, At(2).Data, At(3).Data};
  {
    TDialogAnswers refused;
    refused.Ok().Ok();
    page->ImportOBJFiles({path("notes.txt")});
    page->ImportOBJFiles({path("b.obj"), path("broken.obj"), path("missing.obj")});
    ASSERT_EQ(refused.Seen().size(), 2u);
    EXPECT_EQ(refused.Seen()[0].objectName, "MessageBoxError");
    EXPECT_EQ(refused.Seen()[0].text, path("notes.txt") + ": no vertices or faces (is it an OBJ file?)");
    EXPECT_EQ(refused.Seen()[1].text, path("broken.obj") + ": cannot be read as an OBJ file: \"x\" is an invalid integer\n" +
                                          path("missing.obj") + ": no such file");
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(At(i).Data, kept[std::size_t(i)]) << i;
  EXPECT_EQ(At(0).Size, 96);
  EXPECT_EQ(Hex().Data(), kept[0]);
  EXPECT_FALSE(Project.Modified || Project.Changed);

  // Faces the mesh cannot use: imported without them, and the warning
  // counts them per file.
  std::ofstream(dir / "odd.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 3 1 2\nf 1 2 9\n";
  {
    TDialogAnswers warned;
    warned.Ok();
    page->ImportOBJFiles({path("odd.obj")});
    ASSERT_EQ(warned.Seen().size(), 1u);
    EXPECT_EQ(warned.Seen()[0].objectName, "MessageBoxWarning");
    EXPECT_EQ(warned.Seen()[0].text, "Imported, but the files hold more than was imported:\n" + path("odd.obj") +
                                         ": 1 face left out (only faces of three or four corners are drawn)\n" +
                                         path("odd.obj") + ": 1 face corner names a vertex the file does not have");
  }
  EXPECT_FALSE(At(0).Data.empty());
  EXPECT_EQ(At(0).Size, std::int32_t(At(0).Data.size()));

  // No to the question changes nothing.
  TDialogAnswers no;
  no.No();
  const TSSBOData before = At(0).Data;
  Menu("MenuItemSSBOImportOBJs")->trigger();
  EXPECT_EQ(no.Unexpected(), 0);
  EXPECT_EQ(At(0).Data, before);
}

}  // namespace
}  // namespace gd::test
