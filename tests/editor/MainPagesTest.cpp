// The shaders, scenes and glTF pages of the main window against a stand-in
// window: project contents after UI actions, the refresh steps the pages
// ask for, the curve editors' attachments, and the mended faults (free-ID
// exhaustion, GL deletes only with a current context, envelope bounds
// marking the project modified, key-frame tick clamps and cap).
#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <Qsci/qscilexer.h>

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "editor/controls/dlgSearchText.h"
#include "editor/core/CameraPathScript.h"
#include "editor/main/MainWindowPages.h"
#include "editor/main/UnitFormMainGLTF.h"
#include "editor/main/UnitFormMainScenes.h"
#include "editor/main/UnitFormMainShaderEditors.h"
#include "editor/main/UnitFormMainShaders.h"
#include "platform/HeadlessGL.h"
#include "project/GLEnumNames.h"
#include "project/Globals.h"
#include "project/ProjectHousekeeping.h"
#include "project/ProjectServices.h"
#include "runtime/UnitGLCore.h"

namespace gd::test {
namespace {

// The window as the pages see it: records what they ask for.
class TStandInWindow : public TMainWindowServices {
 public:
  QWidget* DialogParent() override { return nullptr; }
  void StopPlayback() override { ++Stops; }
  void ResetRenderState(int passes) override { Resets.push_back(passes); }
  void RenderPreview() override { ++Renders; }
  void RefreshSteps(const std::vector<TRefreshStep>& steps) override {
    for (TRefreshStep s : steps) {
      Steps.push_back(s);
      for (TMainPage* p : Pages) p->Refresh(s);
    }
  }
  void RefreshAll() override {}
  std::string ProjectFileName() const override { return {}; }
  bool MakePreviewContextCurrent() override {
    ++MakeCurrentCalls;
    if (HasContext) ContextCurrent = true;
    return HasContext;
  }
  void RestorePreviousContext() override { ContextCurrent = false; }
  void SetEditedEnvelope(TEnvelope* e) override { Envelope = e; }
  void SetEditedCameraPath(TCameraPath* p) override { CameraPath = p; }
  void InvalidateCurveEditors() override { ++Invalidates; }
  void DockCurveEditors(QWidget* e, QWidget* c) override {
    EnvelopeHost = e;
    CameraHost = c;
  }

  std::vector<TMainPage*> Pages;
  std::vector<TRefreshStep> Steps;
  std::vector<int> Resets;
  int Stops = 0, Renders = 0, Invalidates = 0, MakeCurrentCalls = 0;
  bool HasContext = false;
  bool ContextCurrent = false;
  TEnvelope* Envelope = nullptr;
  TCameraPath* CameraPath = nullptr;
  QWidget* EnvelopeHost = nullptr;
  QWidget* CameraHost = nullptr;
};

void ResetProject() {
  std::lock_guard<std::recursive_mutex> lock(ProjectLock);
  Project.Shaders.clear();
  Project.Scenes.clear();
  Project.GLTFScenes.clear();
  Project.RemovedGLTFScenes.clear();
  Project.Modified = Project.Changed = false;
  Project.TicksPerRow = 6;
  Project.RowsPerBeat = 4;
  Project.BeatsPerBar = 4;
  Project.RowsPerPattern = 64;
  RebuildIDMaps();
}

// Answers the next message box with OK, keeping its text.
void AnswerNextMessageBox(QString* text) {
  QTimer::singleShot(0, [text] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      if (text != nullptr) *text = box->text();
      box->accept();
    } else {
      AnswerNextMessageBox(text);
    }
  });
}

// Sets a spin box's value and ends the editing as focus loss would.
void Commit(QSpinBox* box, int value) {
  box->setValue(value);
  emit box->editingFinished();
}
void Commit(QDoubleSpinBox* box, double value) {
  box->setValue(value);
  emit box->editingFinished();
}
void Commit(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  emit edit->editingFinished();
}

class EditorPages : public ::testing::Test {
 protected:
  void SetUp() override { ResetProject(); }
  void TearDown() override { ResetProject(); }
  TStandInWindow window;
};

// ---------------------------------------------------------------- registry

TEST_F(EditorPages, RegisteredInOrder) {
  std::vector<std::string> names;
  for (const TMainPageInfo& p : MainPages()) names.push_back(p.objectName);
  const std::vector<std::string> want = {"TabSheetShaders", "TabSheetScenes", "TabSheetGLTFScenes"};
  EXPECT_EQ(names, want);
  const std::vector<TMainPageInfo> pages = MainPages();
  EXPECT_STREQ(pages[0].caption, "Shaders");
  EXPECT_STREQ(pages[2].caption, "GLTF scenes");
}

// ---------------------------------------------------------------- shaders

TEST_F(EditorPages, ShaderNewDefaultsAndFreeIDs) {
  TMainPageShaders page(window, nullptr);
  page.UpdateShaderList();
  EXPECT_EQ(page.ListBoxShaders->currentRow(), -1);
  EXPECT_FALSE(page.PanelShader->isVisibleTo(&page));
  page.ButtonShaderNew->click();
  ASSERT_EQ(Project.Shaders.size(), 1u);
  const TShader& s = Project.Shaders[0];
  EXPECT_EQ(s.ID, 1);
  EXPECT_EQ(s.Name, "Untitled");
  EXPECT_EQ(s.Flags, 0xF0u);
  EXPECT_EQ(s.PrimitiveType, -1);
  EXPECT_EQ(s.VertexCount, 1);
  EXPECT_EQ(s.PatchVertexCount, 4);
  EXPECT_EQ(s.IterationCount, 1);
  EXPECT_EQ(s.InstanceCount, 0);
  EXPECT_EQ(GLEnumToName(std::int32_t(s.BlendEquation)), "GL_FUNC_ADD");
  EXPECT_EQ(GLEnumToName(std::int32_t(s.BlendSource)), "GL_SRC_ALPHA");
  EXPECT_EQ(GLEnumToName(std::int32_t(s.BlendDestination)), "GL_ONE_MINUS_SRC_ALPHA");
  EXPECT_EQ(GLEnumToName(std::int32_t(s.DepthFunction)), "GL_LESS");
  EXPECT_EQ(OriginModeToName(std::int32_t(s.OriginMode)), "GL_LOWER_LEFT");
  EXPECT_EQ(DepthModeToName(std::int32_t(s.DepthMode)), "GL_NEGATIVE_ONE_TO_ONE");
  EXPECT_EQ(s.Color, 0x008000);
  EXPECT_EQ(s.ComputeShaderCountGroupsX, 1);
  EXPECT_TRUE(s.Dirty);
  EXPECT_EQ(s.VertexShader.substr(0, 33), "#version 430\r\nout vec2 vTexCoord;");
  EXPECT_EQ(s.VertexShader.back(), '}');
  EXPECT_EQ(s.FragmentShader,
            "#version 430\r\nin vec2 vTexCoord;\r\nlayout(location = 0) out vec4 oColor;\r\nuniform vec3 tc;\r\nvoid "
            "main(){\r\n\toColor = vec4(vTexCoord.xy, tc.x, 1.0);\r\n}");
  EXPECT_TRUE(s.GeometryShader.empty());
  EXPECT_TRUE(Project.Modified && Project.Changed);
  EXPECT_EQ(page.ListBoxShaders->item(0)->text(), QStringLiteral("[1] Untitled"));
  EXPECT_TRUE(page.PanelShader->isVisibleTo(&page));
  // The editors show the record's sources verbatim, and loading them set
  // nothing.
  EXPECT_EQ(page.Editors[4]->text().toStdString(), s.FragmentShader);
  EXPECT_EQ(page.sColorBoxShader->currentData().toInt(), 0x008000);
  EXPECT_EQ(page.sComboBoxShaderBlendSource->currentText(), QStringLiteral("GL_SRC_ALPHA"));

  // Lowest free ID: {0, 1, 3} -> 2; {1, 2} -> 3; {0} -> 1.
  struct TCase {
    std::vector<std::uint16_t> ids;
    std::uint16_t want;
  };
  for (const TCase& c : {TCase{{0, 1, 3}, 2}, TCase{{1, 2}, 3}, TCase{{0}, 1}}) {
    Project.Shaders.clear();
    for (std::uint16_t id : c.ids) {
      TShader t;
      t.ID = id;
      Project.Shaders.push_back(t);
    }
    page.ButtonShaderNew->click();
    EXPECT_EQ(Project.Shaders.back().ID, c.want);
  }
}

TEST_F(EditorPages, ShaderNewAndCopyRefusedWhenNoIDIsFree) {
  TMainPageShaders page(window, nullptr);
  Project.Shaders.resize(65536);
  for (std::size_t i = 0; i < Project.Shaders.size(); ++i) Project.Shaders[i].ID = std::uint16_t(i);
  page.UpdateShaderList();
  Project.Modified = false;
  QString text;
  AnswerNextMessageBox(&text);
  page.ButtonShaderNew->click();
  EXPECT_EQ(Project.Shaders.size(), 65536u);
  EXPECT_EQ(text, QStringLiteral("No free shader ID: 1..65535 are all in use"));
  AnswerNextMessageBox(&text);
  page.ButtonShaderCopy->click();
  EXPECT_EQ(Project.Shaders.size(), 65536u);
  EXPECT_FALSE(Project.Modified);
}

TEST_F(EditorPages, ShaderFieldEditsStoreOnlyChanges) {
  TMainPageShaders page(window, nullptr);
  page.ButtonShaderNew->click();
  page.ButtonShaderNew->click();
  for (TShader& s : Project.Shaders) s.Dirty = false;
  Project.Modified = Project.Changed = false;
  // Selecting another shader changes nothing.
  page.ListBoxShaders->setCurrentRow(0);
  EXPECT_FALSE(Project.Modified);
  EXPECT_FALSE(Project.Shaders[0].Dirty || Project.Shaders[1].Dirty);
  // Committing an unchanged value changes nothing either.
  Commit(page.sCalcEditShaderVertexCount, 1);
  Commit(page.JvEditShaderName, QStringLiteral("Untitled"));
  EXPECT_FALSE(Project.Modified);

  Commit(page.sCalcEditShaderVertexCount, 3);
  EXPECT_EQ(Project.Shaders[0].VertexCount, 3);
  EXPECT_TRUE(Project.Shaders[0].Dirty && Project.Modified && Project.Changed);

  Project.Changed = false;
  Commit(page.JvEditShaderName, QStringLiteral("Sky"));
  EXPECT_EQ(Project.Shaders[0].Name, "Sky");
  EXPECT_FALSE(Project.Changed);  // a name is not render state
  EXPECT_EQ(page.ListBoxShaders->item(0)->text(), QStringLiteral("[1] Sky"));

  page.sComboBoxShaderPrimitivesType->setCurrentIndex(5);  // "Lines adjacency"
  EXPECT_EQ(Project.Shaders[0].PrimitiveType, 10);
  page.sComboBoxShaderPrimitivesType->setCurrentIndex(0);
  EXPECT_EQ(Project.Shaders[0].PrimitiveType, -1);
  page.sComboBoxShaderDepthFunction->setCurrentText(QStringLiteral("GL_GEQUAL"));
  EXPECT_EQ(GLEnumToName(std::int32_t(Project.Shaders[0].DepthFunction)), "GL_GEQUAL");
  page.sCheckListBoxShaderFlags->item(1)->setCheckState(Qt::Checked);
  EXPECT_EQ(Project.Shaders[0].Flags, 0xF2u);
  page.sComboBoxShaderOriginMode->setCurrentIndex(1);
  EXPECT_EQ(OriginModeToName(std::int32_t(Project.Shaders[0].OriginMode)), "GL_UPPER_LEFT");
  page.Editors[3]->setText(QStringLiteral("#version 430\r\n"));
  EXPECT_EQ(Project.Shaders[0].GeometryShader, "#version 430\r\n");
  // The second shader is untouched.
  EXPECT_EQ(Project.Shaders[1].VertexCount, 1);
  EXPECT_FALSE(Project.Shaders[1].Dirty);

  // A stored primitive of 15 shows "Default"; a blend value with no name
  // shows no selection, and reloading does not change the record.
  Project.Shaders[1].PrimitiveType = 15;
  Project.Shaders[1].BlendSource = 12345;
  Project.Modified = false;
  page.ListBoxShaders->setCurrentRow(1);
  EXPECT_EQ(page.sComboBoxShaderPrimitivesType->currentIndex(), 0);
  EXPECT_EQ(page.sComboBoxShaderBlendSource->currentIndex(), -1);
  EXPECT_EQ(Project.Shaders[1].PrimitiveType, 15);
  EXPECT_EQ(Project.Shaders[1].BlendSource, 12345u);
  EXPECT_FALSE(Project.Modified);
  // The primitive table both ways.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ItemOfPrimitiveType(PrimitiveTypeOfItem(i)), i);
}

TEST_F(EditorPages, ShaderColourAndManyShaders) {
  TMainPageShaders page(window, nullptr);
  page.ButtonShaderNew->click();
  const int red = page.sColorBoxShader->findText(QStringLiteral("Red"));
  page.sColorBoxShader->setCurrentIndex(red);
  emit page.sColorBoxShader->activated(red);
  EXPECT_EQ(Project.Shaders[0].Color, 0x0000FF);
  EXPECT_EQ(window.Steps.back(), TRefreshStep::Timeline);
  // A colour outside the box's list is shown as an item of its own: the
  // file's "00c0ff" (red first) is 0xffc000 in memory, a light blue whose
  // name and swatch agree with the file.
  Project.Shaders[0].Color = 0xffc000;
  page.ListBoxShadersClick();
  EXPECT_EQ(page.sColorBoxShader->currentData().toInt(), 0xffc000);
  EXPECT_EQ(page.sColorBoxShader->currentText(), QStringLiteral("#00c0ff"));
  const QImage swatch = page.sColorBoxShader->itemIcon(page.sColorBoxShader->currentIndex()).pixmap(12, 12).toImage();
  EXPECT_EQ(swatch.pixelColor(6, 6), QColor(0x00, 0xc0, 0xff));
  // Ten thousand shaders in reverse ID order: sorted, listed, a new ID found.
  Project.Shaders.clear();
  for (int i = 10000; i >= 1; --i) {
    TShader t;
    t.ID = std::uint16_t(i == 5000 ? 10001 : i);
    t.Name = "s";
    Project.Shaders.push_back(t);
  }
  page.UpdateShaderList();
  page.SortShaders1->trigger();
  EXPECT_EQ(Project.Shaders.front().ID, 1);
  EXPECT_EQ(Project.Shaders.back().ID, 10001);
  EXPECT_EQ(page.ListBoxShaders->count(), 10000);
  page.ButtonShaderNew->click();
  EXPECT_EQ(Project.Shaders.back().ID, 5000);
}

TEST_F(EditorPages, ShaderIDEditAcceptsDuplicatesLaterWins) {
  TMainPageShaders page(window, nullptr);
  page.ButtonShaderNew->click();
  page.ButtonShaderNew->click();
  page.ListBoxShaders->setCurrentRow(0);
  Commit(page.JvSpinEditShaderID, 2);
  EXPECT_EQ(Project.Shaders[0].ID, 2);
  EXPECT_EQ(Project.ShaderIDMap[2], 1);
  EXPECT_EQ(Project.ShaderIDMap[1], -1);
  EXPECT_EQ(page.ListBoxShaders->item(0)->text(), QStringLiteral("[2] Untitled"));
}

TEST_F(EditorPages, ShaderSortCopyDelete) {
  TMainPageShaders page(window, nullptr);
  window.Pages = {&page};
  for (std::uint16_t id : {5, 3, 5, 1}) {
    TShader s;
    InitNewShader(s, id);
    s.Name = "s" + std::to_string(Project.Shaders.size());
    Project.Shaders.push_back(s);
  }
  page.UpdateShaderList();
  page.SortShaders1->trigger();
  ASSERT_EQ(Project.Shaders.size(), 4u);
  EXPECT_EQ(Project.Shaders[0].ID, 1);
  EXPECT_EQ(Project.Shaders[1].ID, 3);
  EXPECT_EQ(Project.Shaders[2].Name, "s0");  // the two 5s in their old order
  EXPECT_EQ(Project.Shaders[3].Name, "s2");
  EXPECT_EQ(page.ListBoxShaders->currentRow(), 3);
  EXPECT_EQ(window.Stops, 1);
  using S = TRefreshStep;
  const std::vector<S> want = {S::MusicSettings, S::FBOList,  S::FBOSettings, S::SSBOList,
                               S::GLTFSceneList, S::ShaderList, S::SceneList, S::SceneSettings,
                               S::CameraPathSettings, S::MonoBitmap, S::CurveEditors, S::NonReplaceList,
                               S::Timeline};
  EXPECT_EQ(window.Steps, want);
  EXPECT_EQ(window.Resets, std::vector<int>{1});

  // Copy: new ID, same name and sources, no GL objects of its own.
  Project.Shaders[3].ProgramHandle = 7;
  Project.Shaders[3].StageHandles[0] = 8;
  page.ListBoxShaders->setCurrentRow(3);
  page.ButtonShaderCopy->click();
  ASSERT_EQ(Project.Shaders.size(), 5u);
  EXPECT_EQ(Project.Shaders[4].ID, 2);
  EXPECT_EQ(Project.Shaders[4].Name, "s2");
  EXPECT_EQ(Project.Shaders[4].ProgramHandle, -1);
  EXPECT_EQ(Project.Shaders[4].StageHandles[0], -1);
  EXPECT_TRUE(Project.Shaders[4].Dirty);
  EXPECT_EQ(page.ListBoxShaders->currentRow(), 4);

  // Delete of a compiled shader without a preview context: no GL call (it
  // would abort without a current context), the names are forgotten.
  static std::vector<std::uint32_t> deleted;
  static TStandInWindow* current = nullptr;
  current = &window;
  deleted.clear();
  SetGLObjectReleaseHooks({[](std::uint32_t p) {
                             EXPECT_TRUE(current->ContextCurrent);
                             deleted.push_back(p);
                           },
                           [](std::uint32_t s) {
                             EXPECT_TRUE(current->ContextCurrent);
                             deleted.push_back(s);
                           }});
  page.ListBoxShaders->setCurrentRow(3);
  page.ButtonShaderDelete->click();
  EXPECT_TRUE(deleted.empty());
  EXPECT_EQ(window.MakeCurrentCalls, 1);
  ASSERT_EQ(Project.Shaders.size(), 4u);
  EXPECT_EQ(page.ListBoxShaders->currentRow(), 3);
  // With a context: deleted while it is current.
  window.HasContext = true;
  Project.Shaders[3].ProgramHandle = 11;
  Project.Shaders[3].StageHandles[4] = 12;
  page.ButtonShaderDelete->click();
  EXPECT_EQ(deleted, (std::vector<std::uint32_t>{11, 12}));
  EXPECT_FALSE(window.ContextCurrent);
  EXPECT_EQ(page.ListBoxShaders->currentRow(), 2);  // the new last one
  SetGLObjectReleaseHooks({});
  // Deleting down to nothing hides the panel; Delete and Copy without a
  // selection still reset the render state.
  while (!Project.Shaders.empty()) page.ButtonShaderDelete->click();
  EXPECT_EQ(page.ListBoxShaders->currentRow(), -1);
  EXPECT_FALSE(page.PanelShader->isVisibleTo(&page));
  const std::size_t resets = window.Resets.size();
  page.ButtonShaderCopy->click();
  page.ButtonShaderDelete->click();
  EXPECT_EQ(window.Resets.size(), resets + 2);
}

TEST_F(EditorPages, ShaderRecompileFillsErrorMemo) {
  platform::HeadlessGLContext gl;
  CreateGLCore();
  GLCore->InitializeGL();
  {
    TMainPageShaders page(window, nullptr);
    page.ButtonShaderNew->click();
    page.Editors[4]->setText(QStringLiteral("#version 430\r\nvoid main(){ this is broken }"));
    page.Recompile1->trigger();
    EXPECT_TRUE(page.PanelShaderErrors->isVisibleTo(&page));
    const QString errors = page.MemoErrors->toPlainText();
    EXPECT_TRUE(errors.contains(QStringLiteral("=============="))) << errors.toStdString();
    // Fixed and rebuilt: the memo is emptied and hidden at the build's start.
    page.Editors[4]->setText(QString::fromStdString(std::string(
        "#version 430\r\nlayout(location = 0) out vec4 oColor;\r\nvoid main(){ oColor = vec4(1.0); }")));
    page.RecompileAll1->trigger();
    EXPECT_TRUE(page.MemoErrors->toPlainText().isEmpty());
    EXPECT_FALSE(page.PanelShaderErrors->isVisibleTo(&page));
    EXPECT_GE(Project.Shaders[0].ProgramHandle, 0);
    // The name goes with the shader while the context is current.
    window.HasContext = true;
    page.ButtonShaderDelete->click();
  }
  EXPECT_FALSE(GLCore->OnShaderLog);
  GLCore->ReleaseGPUResources();
  FreeGLCore();
  SetGLObjectReleaseHooks({});
}

TEST_F(EditorPages, ShaderEditsByKeyboard) {
  TMainPageShaders page(window, nullptr);
  page.ButtonShaderNew->click();
  page.resize(1000, 700);
  page.show();
  QApplication::setActiveWindow(&page);
  // Shortcuts need an active window (offscreen has one; Xvfb without a
  // window manager may not).
  if (!QTest::qWaitForWindowActive(&page)) GTEST_SKIP() << "no active window";
  // Typing and Enter commit the name.
  page.JvEditShaderName->setFocus();
  page.JvEditShaderName->selectAll();
  QTest::keyClicks(page.JvEditShaderName, QStringLiteral("Sky"));
  EXPECT_EQ(Project.Shaders[0].Name, "Untitled");
  QTest::keyClick(page.JvEditShaderName, Qt::Key_Return);
  EXPECT_EQ(Project.Shaders[0].Name, "Sky");
  // A click on the background of "General properties" ends a focused edit.
  page.PageControlShaders->setCurrentIndex(0);
  page.sCalcEditShaderInstanceCount->setFocus();
  page.sCalcEditShaderInstanceCount->selectAll();
  QTest::keyClicks(page.sCalcEditShaderInstanceCount, QStringLiteral("12"));
  EXPECT_EQ(Project.Shaders[0].InstanceCount, 0);
  QTest::mouseClick(page.sPanel22, Qt::LeftButton, {}, QPoint(page.sPanel22->width() - 2, page.sPanel22->height() - 2));
  EXPECT_EQ(Project.Shaders[0].InstanceCount, 12);
  // Typing into the fragment editor stores the source; F3 with no search
  // text does nothing; Ctrl+G opens the go-to-line dialog.
  page.PageControlShaders->setCurrentIndex(5);
  TShaderCodeEditor* ed = page.Editors[4];
  ed->setFocus();
  ed->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
  QTest::keyClicks(ed->viewport(), QStringLiteral("//x"));
  EXPECT_TRUE(Project.Shaders[0].FragmentShader.ends_with("}//x"));
  QTest::keyClick(ed, Qt::Key_F3);
  EXPECT_FALSE(ed->hasSelectedText());
  bool opened = false;
  QTimer::singleShot(0, [&] {
    opened = QApplication::activeModalWidget() == page.GoToLineDialog;
    QTest::keyClick(page.GoToLineDialog->sSpinEditLineNumber, Qt::Key_Escape);
  });
  QTest::keyClick(ed, Qt::Key_G, Qt::ControlModifier);
  EXPECT_TRUE(opened);
}

// ---------------------------------------------------------------- code editors

TEST_F(EditorPages, CodeEditorSetupAndPopup) {
  TMainPageShaders page(window, nullptr);
  page.ButtonShaderNew->click();
  TShaderCodeEditor* ed = page.Editors[0];
  EXPECT_EQ(ed->objectName(), QStringLiteral("SynMemoVertexShader"));
  EXPECT_EQ(ed->tabWidth(), 2);
  EXPECT_EQ(ed->folding(), QsciScintilla::BoxedTreeFoldStyle);
  EXPECT_EQ(ed->lexer()->font(0).family(), QStringLiteral("Liberation Mono"));
  EXPECT_EQ(ed->lexer()->font(0).pointSize(), 10);
  EXPECT_EQ(QString::fromLatin1(ed->lexer()->language()), QStringLiteral("GLSL"));
  EXPECT_EQ(ed->ActionReplace->text(), QStringLiteral("Replace"));
  EXPECT_EQ(page.Editors[4]->ActionReplace->text(), QStringLiteral("&Replace"));
  EXPECT_EQ(page.Editors[4]->Popup->objectName(), QStringLiteral("PopupMenuSynMemoFragmentShader"));
  EXPECT_EQ(page.Editors[1]->ActionGoToLine->objectName(), QStringLiteral("Gotolinenumber2"));
  ed->setText(QStringLiteral("abc def"));
  ed->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
  ed->setSelection(0, 0, 0, 0);
  ed->UpdatePopup();
  EXPECT_FALSE(ed->ActionUndo->isEnabled());
  EXPECT_FALSE(ed->ActionCopy->isEnabled());
  ed->setSelection(0, 0, 0, 3);
  ed->UpdatePopup();
  EXPECT_TRUE(ed->ActionCut->isEnabled() && ed->ActionDelete->isEnabled());
  ed->ActionDelete->trigger();
  EXPECT_EQ(ed->text(), QStringLiteral(" def"));
  EXPECT_EQ(Project.Shaders[0].VertexShader, " def");
  ed->UpdatePopup();
  EXPECT_TRUE(ed->ActionUndo->isEnabled());
  // A right click on the stage tabs opens the fragment editor's menu.
  emit page.PageControlShaders->tabBar()->customContextMenuRequested(QPoint(5, 5));
  EXPECT_TRUE(page.Editors[4]->Popup->isVisible());
  EXPECT_FALSE(ed->Popup->isVisible());
  page.Editors[4]->Popup->hide();
}

// Runs the searcher with settings, as a dialog's OK would leave them.
struct TSearchCase {
  const char* name;
  const char* text;
  const char* search;
  bool regex, caseSensitive, wholeWords, backwards;
  int caretLine, caretIndex;
  const char* selected;  // after a Find from the caret
};

TEST_F(EditorPages, CodeEditorFindTable) {
  QWidget owner;
  TTextSearchRunner search(&owner);
  QsciScintilla ed;
  SetUpCodeEditor(&ed, nullptr);
  const TSearchCase cases[] = {
      {"plain forward", "a foo b foo", "foo", false, false, false, false, 0, 3, "foo"},
      {"case insensitive", "x FOO", "foo", false, false, false, false, 0, 0, "FOO"},
      {"case sensitive misses", "x FOO", "foo", false, true, false, false, 0, 0, ""},
      {"whole words", "foobar foo", "foo", false, false, true, false, 0, 0, "foo"},
      {"regex per line", "ab\r\nab12", "^ab\\d+$", true, false, false, false, 0, 0, "ab12"},
      {"regex stays in a line", "ab\r\ncd", "b\\s+c", true, false, false, false, 0, 0, ""},
      {"backwards", "foo1 foo2", "foo\\d", true, false, false, true, 0, 9, "foo2"},
      {"non-ASCII before", "\xC3\xA4\xC3\xB6 \xF0\x9F\x98\x80 foo", "foo", false, false, false, false, 0, 0, "foo"},
      {"plain text is literal", "a.c abc", "a.c", false, false, false, false, 0, 1, ""},
  };
  for (const TSearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    ed.setText(QString::fromUtf8(c.text));
    ed.setCursorPosition(c.caretLine, c.caretIndex);
    search.Settings = TTextSearchSettings{};
    search.Settings.SearchText = QString::fromUtf8(c.search);
    search.Settings.RegularExpression = c.regex;
    search.Settings.CaseSensitive = c.caseSensitive;
    search.Settings.WholeWords = c.wholeWords;
    search.ContinueFromCaret = true;
    const int hits = search.RunSearch(ed, false, c.backwards).Count;
    EXPECT_EQ(ed.selectedText(), QString::fromUtf8(c.selected));
    EXPECT_EQ(hits, *c.selected ? 1 : 0);
  }
  // Not found: the selection collapses toward the direction's start.
  ed.setText(QStringLiteral("hello world"));
  ed.setSelection(0, 2, 0, 5);
  search.Settings.SearchText = QStringLiteral("zzz");
  search.Settings.RegularExpression = false;
  search.RunSearch(ed, false, false);
  int line = 0, index = 0;
  ed.getCursorPosition(&line, &index);
  EXPECT_EQ(index, 5);
  EXPECT_FALSE(ed.hasSelectedText());
  // An invalid expression is reported, nothing changes.
  QString reported;
  search.ShowError = [&](const QString& m) { reported = m; };
  search.Settings.SearchText = QStringLiteral("(");
  search.Settings.RegularExpression = true;
  EXPECT_EQ(search.RunSearch(ed, true, false).Count, 0);
  EXPECT_TRUE(reported.startsWith(QStringLiteral("Invalid regular expression")));
  EXPECT_EQ(ed.text(), QStringLiteral("hello world"));
}

TEST_F(EditorPages, CodeEditorReplaceAndSearchAgain) {
  QWidget owner;
  TTextSearchRunner search(&owner);
  QsciScintilla ed;
  SetUpCodeEditor(&ed, nullptr);
  // F3 before any search does nothing.
  ed.setText(QStringLiteral("aaa"));
  search.SearchAgain(ed);
  EXPECT_FALSE(ed.hasSelectedText());

  int asked = 0;
  std::vector<TReplaceAnswer> answers;
  search.AskReplace = [&](QsciScintilla&, const QString&) {
    return answers[std::size_t(asked++)];
  };
  ed.setText(QStringLiteral("x1 x2 x3 x4"));
  search.Settings.SearchText = QStringLiteral("x(\\d)");
  search.Settings.ReplaceText = QStringLiteral("y$1\\1");
  search.Settings.RegularExpression = true;
  search.ContinueFromCaret = false;
  answers = {TReplaceAnswer::Yes, TReplaceAnswer::No, TReplaceAnswer::All};
  EXPECT_EQ(search.RunSearch(ed, true, false).Count, 3);  // replaced; one skipped
  EXPECT_EQ(ed.text(), QStringLiteral("y11 x2 y33 y44"));
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(search.LastWasReplace);
  // Undo takes the whole replace back at once.
  ed.undo();
  EXPECT_EQ(ed.text(), QStringLiteral("x1 x2 x3 x4"));
  // A replacement equal to the search text asks nothing and changes nothing.
  asked = 0;
  search.Settings.SearchText = QStringLiteral("x");
  search.Settings.ReplaceText = QStringLiteral("x");
  search.Settings.RegularExpression = false;
  search.RunSearch(ed, true, false);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(ed.text(), QStringLiteral("x1 x2 x3 x4"));
  // F3 after a replace run replaces again, prompting; Cancel stops.
  search.Settings.ReplaceText = QStringLiteral("");
  answers = {TReplaceAnswer::Yes, TReplaceAnswer::Cancel};
  search.ContinueFromCaret = false;
  search.SearchAgain(ed);
  EXPECT_EQ(ed.text(), QStringLiteral("1 x2 x3 x4"));
  EXPECT_TRUE(search.ContinueFromCaret);
  // Backwards, replace all: every hit, the text shrinking as it goes.
  search.ContinueFromCaret = false;
  answers = {TReplaceAnswer::All};
  asked = 0;
  search.Settings.ReplaceText = QStringLiteral("zz");
  search.RunSearch(ed, true, true);
  EXPECT_EQ(ed.text(), QStringLiteral("1 zz2 zz3 zz4"));
  // Selected text only.
  ed.setText(QStringLiteral("aa aa aa"));
  ed.setSelection(0, 2, 0, 6);
  search.Settings.SelectedOnly = true;
  search.Settings.SearchText = QStringLiteral("a");
  search.Settings.ReplaceText = QStringLiteral("b");
  answers = {TReplaceAnswer::All};
  asked = 0;
  search.RunSearch(ed, true, false);
  EXPECT_EQ(ed.text(), QStringLiteral("aa bb aa"));
  // A find within the selection, continuing from the caret, still starts at
  // the selection's start.
  ed.setText(QStringLiteral("ab ab ab"));
  ed.setSelection(0, 2, 0, 8);
  search.ContinueFromCaret = true;
  search.Settings.SearchText = QStringLiteral("ab");
  EXPECT_EQ(search.RunSearch(ed, false, false).Count, 1);
  int l1 = 0, i1 = 0, l2 = 0, i2 = 0;
  ed.getSelection(&l1, &i1, &l2, &i2);
  EXPECT_EQ(i1, 3);
  EXPECT_EQ(i2, 5);
}

TEST_F(EditorPages, CodeEditorDialogsThroughTheMenu) {
  TMainPageShaders page(window, nullptr);
  page.ButtonShaderNew->click();
  TShaderCodeEditor* ed = page.Editors[4];
  // The window's search flags at start: the dialogs preset from the caret,
  // the first run searching the whole text.
  EXPECT_TRUE(page.Search.SearchTextAtCaret);
  EXPECT_FALSE(page.Search.ContinueFromCaret);
  ed->setText(QStringLiteral("one two\r\nthree two\r\nfour"));
  ed->setCursorPosition(1, 7);  // inside "two"
  // Find opens with the word at the caret; from-caret unchecked searches
  // the whole text from its start.
  QString preset;
  QTimer::singleShot(0, [&] {
    auto* dlg = dynamic_cast<TTextSearchDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->objectName(), QStringLiteral("TextSearchDialog"));
    preset = dlg->SearchText();
    dlg->cbSearchFromCursor->setChecked(false);
    dlg->btnOK->click();
  });
  ed->ActionFind->trigger();
  EXPECT_EQ(preset, QStringLiteral("two"));
  int line = 0, from = 0, lineTo = 0, to = 0;
  ed->getSelection(&line, &from, &lineTo, &to);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(from, 4);
  // F3 continues from the caret.
  ed->ActionSearchAgain->trigger();
  ed->getSelection(&line, &from, &lineTo, &to);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(from, 6);
  // The seven editors share the settings: F3 in the vertex editor repeats
  // the same search there.
  page.Editors[0]->setText(QStringLiteral("a two"));
  page.Editors[0]->ActionSearchAgain->trigger();
  EXPECT_EQ(page.Editors[0]->selectedText(), QStringLiteral("two"));
  // With the caret between two blanks and no stored text: an empty preset.
  page.Search.Settings.SearchText.clear();
  ed->setText(QStringLiteral("a  b"));
  ed->setCursorPosition(0, 2);
  preset = QStringLiteral("?");
  QTimer::singleShot(0, [&] {
    auto* dlg = dynamic_cast<TTextSearchDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    preset = dlg->SearchText();
    dlg->btnCancel->click();
  });
  ed->ActionFind->trigger();
  EXPECT_EQ(preset, QString());
  // Go to line keeps the column; an empty editor offers line 1 only.
  ed->setText(QStringLiteral("abcdef\r\nxy\r\nlonger line"));
  ed->setCursorPosition(0, 4);
  QTimer::singleShot(0, [&] {
    TFormGoToLineNumber* dlg = page.GoToLineDialog;
    EXPECT_EQ(dlg->sSpinEditLineNumber->maximum(), 3);
    EXPECT_EQ(dlg->sSpinEditLineNumber->value(), 1);
    dlg->sSpinEditLineNumber->setValue(3);
    QTest::keyClick(dlg->sSpinEditLineNumber, Qt::Key_Return);
  });
  ed->ActionGoToLine->trigger();
  ed->getCursorPosition(&line, &from);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(from, 4);
  ed->setText(QString());
  QTimer::singleShot(0, [&] {
    TFormGoToLineNumber* dlg = page.GoToLineDialog;
    EXPECT_EQ(dlg->sSpinEditLineNumber->maximum(), 1);
    QTest::keyClick(dlg->sSpinEditLineNumber, Qt::Key_Escape);
  });
  ed->ActionGoToLine->trigger();
  // A prompted replace through the confirmation dialog.
  ed->setText(QStringLiteral("cat cat"));
  page.Search.Settings = TTextSearchSettings{};
  page.Search.Settings.SearchText = QStringLiteral("cat");
  page.Search.Settings.ReplaceText = QStringLiteral("dog");
  int shown = 0;
  std::function<void()> answer = [&] {
    auto* dlg = dynamic_cast<TConfirmReplaceDialog*>(QApplication::activeModalWidget());
    if (dlg == nullptr) {
      QTimer::singleShot(0, answer);
      return;
    }
    ++shown;
    dlg->done(shown == 1 ? TConfirmReplaceDialog::No : TConfirmReplaceDialog::Yes);
    if (shown == 1) QTimer::singleShot(0, answer);
  };
  QTimer::singleShot(0, answer);
  page.Search.RunSearch(*ed, true, false);
  EXPECT_EQ(ed->text(), QStringLiteral("cat dog"));
  EXPECT_EQ(shown, 2);
}

// ---------------------------------------------------------------- scenes

TEST_F(EditorPages, SceneNewCopySortDelete) {
  TMainPageScenes page(window, nullptr);
  window.Pages = {&page};
  EXPECT_EQ(window.EnvelopeHost, page.PanelSceneEnvelopeSub);
  EXPECT_EQ(window.CameraHost, page.PanelSceneCameraPathEditorSub);
  TShader shader;
  shader.ID = 0;
  Project.Shaders.push_back(shader);
  page.ButtonSceneNew->click();
  ASSERT_EQ(Project.Scenes.size(), 1u);
  const TScene& s = Project.Scenes[0];
  EXPECT_EQ(s.ID, 1);
  EXPECT_EQ(s.Name, "Untitled");
  EXPECT_EQ(s.CameraPath.FieldOfViewAngle, 45.0);
  EXPECT_EQ(s.CameraPath.QuaternionQuantizationMode, qqm32BitFloat);
  EXPECT_FALSE(s.CameraPath.KochanekBartelsSplineBugEmulation);
  EXPECT_TRUE(s.GLTFSceneAnimationLooping && s.GLTFSceneShadows);
  EXPECT_TRUE(Project.Shaders[0].Dirty);  // the new scene's shader (ID 0)
  EXPECT_TRUE(page.PanelScene->isVisibleTo(&page));
  EXPECT_EQ(page.ComboBoxSceneCameraPathOrientationQuantizationMode->currentText(),
            QStringLiteral("32 bit float per component"));
  EXPECT_EQ(window.CameraPath, &Project.Scenes[0].CameraPath);
  EXPECT_EQ(window.Resets, std::vector<int>{1});

  // IDs 1, 2, 4 -> 3.
  Project.Scenes.push_back(Project.Scenes[0]);
  Project.Scenes.back().ID = 2;
  Project.Scenes.push_back(Project.Scenes[0]);
  Project.Scenes.back().ID = 4;
  page.UpdateSceneList();
  page.ButtonSceneNew->click();
  EXPECT_EQ(Project.Scenes.back().ID, 3);

  // Copy: deep, new ID, same name, sorted key frames of its own.
  Project.Scenes[1].Name = "cam";
  Project.Scenes[1].CameraPath.Nodes = {TCameraPathNode{}, TCameraPathNode{}};
  Project.Scenes[1].CameraPath.Nodes[0].Tick = 50;
  Project.Scenes[1].CameraPath.NodeCount = 2;
  Project.Scenes[1].CameraPath.FieldOfViewAngle = 70.0;
  Project.Scenes[1].GLTFSceneID = 9;
  TEnvelope env;
  env.ID = 4;
  env.Nodes = {TEnvelopeNode{10, 1, 1}, TEnvelopeNode{0, 2, 1}};
  env.NodeCount = 2;
  Project.Scenes[1].Envelopes.push_back(env);
  page.ListBoxScenes->setCurrentRow(1);
  page.ButtonSceneCopy->click();
  ASSERT_EQ(Project.Scenes.size(), 5u);
  TScene& copy = Project.Scenes[4];
  EXPECT_EQ(copy.ID, 5);
  EXPECT_EQ(copy.Name, "cam");
  EXPECT_EQ(copy.CameraPath.FieldOfViewAngle, 70.0);
  EXPECT_EQ(copy.GLTFSceneID, 9);
  EXPECT_EQ(copy.CameraPath.Nodes[0].Tick, 0);  // sorted
  EXPECT_EQ(copy.Envelopes[0].ID, 4);
  EXPECT_EQ(copy.Envelopes[0].Nodes[0].Tick, 0);
  copy.CameraPath.Nodes[1].Tick = 999;
  EXPECT_EQ(Project.Scenes[1].CameraPath.Nodes[0].Tick, 50);  // source untouched
  EXPECT_EQ(page.ListBoxScenes->currentRow(), 4);
  EXPECT_EQ(window.CameraPath, &Project.Scenes[4].CameraPath);

  // Sort 5, 3, 3, 1 keeps the 3s in order and selects the last entry.
  Project.Scenes.resize(4);
  const std::uint16_t ids[] = {5, 3, 3, 1};
  for (int i = 0; i < 4; ++i) {
    Project.Scenes[std::size_t(i)].ID = ids[i];
    Project.Scenes[std::size_t(i)].Name = "n" + std::to_string(i);
  }
  page.UpdateSceneList();
  page.SortScenes1->trigger();
  EXPECT_EQ(Project.Scenes[1].Name, "n1");
  EXPECT_EQ(Project.Scenes[2].Name, "n2");
  EXPECT_EQ(Project.Scenes[3].ID, 5);
  EXPECT_EQ(page.ListBoxScenes->currentRow(), 3);
  // The editors point at the selected scene after the sort.
  EXPECT_EQ(window.CameraPath, &Project.Scenes[3].CameraPath);

  // Delete the last: the new last is selected; the editors never point at
  // a freed scene.
  page.ButtonSceneDelete->click();
  EXPECT_EQ(Project.Scenes.size(), 3u);
  EXPECT_EQ(page.ListBoxScenes->currentRow(), 2);
  EXPECT_EQ(window.CameraPath, &Project.Scenes[2].CameraPath);
  while (!Project.Scenes.empty()) page.ButtonSceneDelete->click();
  EXPECT_FALSE(page.PanelScene->isVisibleTo(&page));
  EXPECT_EQ(window.CameraPath, nullptr);
  EXPECT_EQ(window.Envelope, nullptr);
}

TEST_F(EditorPages, SceneFieldEditsAndDuplicateIDs) {
  TMainPageScenes page(window, nullptr);
  page.ButtonSceneNew->click();
  page.ButtonSceneNew->click();
  Project.Modified = Project.Changed = false;
  page.ListBoxScenes->setCurrentRow(0);
  EXPECT_FALSE(Project.Modified);
  Commit(page.JvSpinEditSceneID, 2);
  EXPECT_EQ(Project.SceneIDMap[2], 1);  // the later scene wins
  EXPECT_EQ(page.ListBoxScenes->item(0)->text(), QStringLiteral("[2] Untitled"));
  Project.Changed = false;
  Commit(page.JvEditSceneName, QStringLiteral("Intro"));
  EXPECT_EQ(Project.Scenes[0].Name, "Intro");
  EXPECT_FALSE(Project.Changed);
  Commit(page.JvSpinEditSceneShaderID, 7);
  EXPECT_EQ(Project.Scenes[0].ShaderID, 7);
  EXPECT_TRUE(Project.Changed);
  // Camera path settings set Modified only.
  Project.Modified = Project.Changed = false;
  page.ComboBoxSceneCameraPathOrientationQuantizationMode->setCurrentIndex(1);
  Commit(page.SpinEditSceneCameraPathPositionQuantizationScale, 1000);
  page.CheckBoxSceneCameraPathKochanekBartelsSplineBugEmulation->setChecked(true);
  Commit(page.FloatSpinEditSceneCameraFOV, 60.5);
  page.CheckBoxCameraPathActive->setChecked(true);
  page.SynMemoCameraPathScript->setText(QStringLiteral("clearKeyFrames();"));
  const TCameraPath& path = Project.Scenes[0].CameraPath;
  EXPECT_EQ(path.QuaternionQuantizationMode, 1);
  EXPECT_EQ(path.PositionQuantizationScale, 1000u);
  EXPECT_TRUE(path.KochanekBartelsSplineBugEmulation);
  EXPECT_EQ(path.FieldOfViewAngle, 60.5);
  EXPECT_TRUE(path.Active);
  EXPECT_EQ(path.Script, "clearKeyFrames();");
  EXPECT_TRUE(Project.Modified);
  EXPECT_FALSE(Project.Changed);
  // The second scene still has its own values, shown when selected.
  page.ListBoxScenes->setCurrentRow(1);
  EXPECT_EQ(page.FloatSpinEditSceneCameraFOV->value(), 45.0);
  EXPECT_TRUE(page.SynMemoCameraPathScript->text().isEmpty());
  EXPECT_FALSE(page.CheckBoxCameraPathActive->isChecked());
  EXPECT_EQ(Project.Scenes[1].CameraPath.Script, "");

  // glTF link: stored under the lock; the render-state fields request F11.
  Project.Modified = Project.Changed = false;
  const int renders = window.Renders;
  Commit(page.JvSpinEditSceneGLTFSceneID, 3);
  Commit(page.SpinEditSceneGLTFSceneScene, -1);
  Commit(page.SpinEditSceneGLTFSceneAnimation, -1);
  page.CheckBoxGLTFSceneShadows->setChecked(false);
  Commit(page.EditSceneGLTFSceneCameraNode, QString::fromUtf8("Cam\xC3\xA4"));
  Commit(page.FloatSpinEditSceneGLTFSceneTimeOffset, 1.25);
  const TScene& s = Project.Scenes[1];
  EXPECT_EQ(s.GLTFSceneID, 3);
  EXPECT_EQ(s.GLTFSceneScene, -1);
  EXPECT_EQ(s.GLTFSceneAnimation, -1);
  EXPECT_FALSE(s.GLTFSceneShadows);
  EXPECT_EQ(s.GLTFSceneCameraNode, "Cam\xC3\xA4");
  EXPECT_EQ(s.GLTFSceneTimeOffset, 1.25);
  EXPECT_TRUE(Project.Modified && Project.Changed);
  EXPECT_EQ(window.Renders, renders + 4);
}

TEST_F(EditorPages, EnvelopesAndTheirEditor) {
  TMainPageScenes page(window, nullptr);
  page.ButtonSceneNew->click();
  page.ButtonSceneEnvelopeNew->click();
  TScene& scene = Project.Scenes[0];
  ASSERT_EQ(scene.Envelopes.size(), 1u);
  const TEnvelope& e = scene.Envelopes[0];
  EXPECT_EQ(e.ID, 1);
  EXPECT_EQ(e.Name, "Untitled");
  EXPECT_EQ(e.NodeCount, 1);
  EXPECT_EQ(e.Nodes[0].Tick, 0);
  EXPECT_EQ(e.Nodes[0].Value, 0);
  EXPECT_EQ(e.Nodes[0].Interpolation, eiLinear);
  EXPECT_EQ(page.ScrollBarSceneEnvelopeNegValue->value(), 255);
  EXPECT_EQ(page.ScrollBarSceneEnvelopePosValue->value(), 255);
  EXPECT_EQ(window.Envelope, &scene.Envelopes[0]);
  EXPECT_TRUE(page.PanelSceneEnvelope->isVisibleTo(&page));

  // Neg/Pos edits mark the project modified (they are stored values).
  Project.Modified = false;
  page.ScrollBarSceneEnvelopeNegValue->setValue(0);
  EXPECT_EQ(scene.Envelopes[0].NegValue, 255);
  EXPECT_TRUE(Project.Modified);
  Project.Modified = false;
  page.ScrollBarSceneEnvelopePosValue->setValue(155);
  EXPECT_EQ(scene.Envelopes[0].PosValue, 100);
  EXPECT_TRUE(Project.Modified);

  // Copy: next free ID, own nodes; the editor follows the selection.
  page.ButtonSceneEnvelopeCopy->click();
  ASSERT_EQ(scene.Envelopes.size(), 2u);
  EXPECT_EQ(scene.Envelopes[1].ID, 2);
  EXPECT_EQ(scene.Envelopes[1].NegValue, 255);
  EXPECT_EQ(page.ComboBoxSceneEnvelopes->currentIndex(), 1);
  EXPECT_EQ(window.Envelope, &scene.Envelopes[1]);
  Commit(page.JvEditSceneEnvelopeName, QStringLiteral("fade"));
  EXPECT_EQ(page.ComboBoxSceneEnvelopes->itemText(1), QStringLiteral("[2] fade"));
  Commit(page.JvSpinEditSceneEnvelopeID, 9);
  EXPECT_EQ(scene.EnvelopeIDMap[9], 1);
  EXPECT_EQ(page.ComboBoxSceneEnvelopes->currentIndex(), 1);
  // Delete the last: the new last is selected, the editor re-attached.
  page.ButtonSceneEnvelopeDelete->click();
  EXPECT_EQ(scene.Envelopes.size(), 1u);
  EXPECT_EQ(window.Envelope, &scene.Envelopes[0]);
  page.ButtonSceneEnvelopeDelete->click();
  EXPECT_EQ(window.Envelope, nullptr);
  EXPECT_FALSE(page.PanelSceneEnvelope->isVisibleTo(&page));

  // Tick alignment table: "Bar" and "16 rows" both give 96 at 6/4/4.
  page.ComboBoxAlign->setCurrentIndex(2);
  EXPECT_EQ(page.EnvelopeTickAlign, 96);
  page.ComboBoxAlign->setCurrentIndex(8);
  EXPECT_EQ(page.EnvelopeTickAlign, 96);
  EXPECT_EQ(page.ComboBoxAlign->itemText(20), QStringLiteral("65536 rows"));
  // The envelope alignment follows a tempo change; the camera path's not.
  page.ComboBoxCameraPathAlign->setCurrentIndex(2);
  EXPECT_EQ(page.CameraPathTickAlign, 96);
  Project.TicksPerRow = 3;
  page.Refresh(TRefreshStep::MusicSettings);
  EXPECT_EQ(page.EnvelopeTickAlign, 48);
  EXPECT_EQ(page.CameraPathTickAlign, 96);
  EXPECT_EQ(TickAlignOfItem(-1), 1);
  Project.TicksPerRow = 1 << 20;
  EXPECT_EQ(TickAlignOfItem(20), 1);  // beyond 32 bits: no alignment
}

TEST_F(EditorPages, CameraPathScriptRun) {
  TMainPageScenes page(window, nullptr);
  // Without a selected scene nothing happens.
  page.sButtonCameraPathScriptClick();
  EXPECT_FALSE(!page.sPanelCameraPathScriptErrors->isHidden());
  page.ButtonSceneNew->click();
  page.SynMemoCameraPathScript->setText(QStringLiteral("clearKeyFrames();\n\nvar x = ;\n"));
  page.DoIt1->trigger();
  EXPECT_TRUE(!page.sPanelCameraPathScriptErrors->isHidden());
  const QString error = page.sMemoCameraPathScriptErrors->toPlainText();
  EXPECT_TRUE(error.startsWith(QStringLiteral("EZEVRASyntaxError(3): "))) << error.toStdString();
  // A well-formed script runs: the panel hides, the key frames are replaced
  // and sorted, the project is modified and the preview re-renders.
  Project.Scenes[0].CameraPath.Nodes.resize(2);
  Project.Scenes[0].CameraPath.Nodes[0].Tick = 96;
  Project.Scenes[0].CameraPath.NodeCount = 2;
  Project.Modified = false;
  const int renders = window.Renders;
  page.SynMemoCameraPathScript->setText(QStringLiteral(
      "clearKeyFrames();\naddKeyFrame(96, 0,0,5, 0,0,0, 0,1,0);\naddKeyFrame(0, 0,0,5, 0,0,0, 0,1,0);"));
  page.sButtonCameraPathScriptClick();
  EXPECT_TRUE(page.sPanelCameraPathScriptErrors->isHidden());
  EXPECT_TRUE(page.sMemoCameraPathScriptErrors->toPlainText().isEmpty());
  ASSERT_EQ(Project.Scenes[0].CameraPath.NodeCount, 2);
  EXPECT_EQ(Project.Scenes[0].CameraPath.Nodes[0].Tick, 0);
  EXPECT_EQ(Project.Scenes[0].CameraPath.Nodes[1].Tick, 96);
  EXPECT_TRUE(Project.Modified);
  EXPECT_EQ(window.Renders, renders + 1);
}

// The host functions "clearKeyFrames" and "addKeyFrame".
TEST(EditorCameraPathScript, AddKeyFrameTable) {
  TCameraPath path;
  path.Nodes.resize(3);
  path.NodeCount = 3;
  ClearScriptKeyFrames(path);
  EXPECT_EQ(path.NodeCount, 0);
  EXPECT_EQ(path.Nodes.size(), 3u);
  const double nan = std::nan("");
  struct TCase {
    std::vector<double> args;
    std::int32_t tick;
    int interp, easeIn, easeOut, tension, continuity, bias;
  };
  const TCase cases[] = {
      {{96, 0, 0, 5, 0, 0, 0, 0, 1, 0}, 96, 2, 0, 0, 0, 0, 0},
      {{-5, 0, 0, 5, 0, 0, 0, 0, 1, 0}, 0, 2, 0, 0, 0, 0, 0},
      {{10.9, 0, 0, 5, 0, 0, 0, 0, 1, 0}, 10, 2, 0, 0, 0, 0, 0},
      {{nan, 0, 0, 5, 0, 0, 0, 0, 1, 0}, 0, 2, 0, 0, 0, 0, 0},
      // Beyond int32: clamped, not wrapped to a negative tick.
      {{5e9, 0, 0, 5, 0, 0, 0, 0, 1, 0}, INT32_MAX, 2, 0, 0, 0, 0, 0},
      {{1, 0, 0, 5, 0, 0, 0, 0, 1, 0, 1, 0.5, 2, -2, 1, 0.5}, 1, 1, 127, 255, -127, 127, 63},
      {{1, 0, 0, 5, 0, 0, 0, 0, 1, 0, 258, nan, -1, nan, nan, nan}, 1, 2, 0, 0, -127, -127, -127},
  };
  for (const TCase& c : cases) {
    ClearScriptKeyFrames(path);
    ASSERT_TRUE(AddScriptKeyFrame(path, c.args.data(), c.args.size()));
    const TCameraPathNode& n = path.Nodes[0];
    EXPECT_EQ(n.Tick, c.tick);
    EXPECT_EQ(n.Interpolation, c.interp);
    EXPECT_EQ(n.EaseIn, c.easeIn);
    EXPECT_EQ(n.EaseOut, c.easeOut);
    EXPECT_EQ(n.Tension, c.tension);
    EXPECT_EQ(n.Continuity, c.continuity);
    EXPECT_EQ(n.Bias, c.bias);
  }
  // Fewer than ten arguments add nothing.
  const double nine[9] = {};
  EXPECT_FALSE(AddScriptKeyFrame(path, nine, 9));
  EXPECT_EQ(path.NodeCount, 1);
  // Growth: 4 of 4 used, one more gives 10 entries and a count of 5.
  path.Nodes.assign(4, TCameraPathNode{});
  path.NodeCount = 4;
  const double a[10] = {0, 0, 0, 5, 0, 0, 0, 0, 1, 0};
  AddScriptKeyFrame(path, a, 10);
  EXPECT_EQ(path.Nodes.size(), 10u);
  EXPECT_EQ(path.NodeCount, 5);
  // The cap.
  path.NodeCount = kMaxScriptKeyFrames;
  EXPECT_THROW(AddScriptKeyFrame(path, a, 10), ECameraPathScriptLimit);
  EXPECT_EQ(path.NodeCount, kMaxScriptKeyFrames);
}

TEST(EditorCameraPathScript, LookAtOrientation) {
  // A camera at +z looking at the origin with up +y is the identity.
  TQuaternion q = LookAtOrientation({0, 0, 5}, {0, 0, 0}, {0, 1, 0});
  EXPECT_NEAR(std::fabs(q.w), 1.0, 1e-6);
  // The orientation turns the camera's forward axis (-z) toward the target.
  const TVector3 p{1, 2, 3}, t{-4, 0.5f, 2};
  q = LookAtOrientation(p, t, {0, 1, 0});
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  EXPECT_NEAR(len, 1.0f, 1e-6);
  TVector3 forward;
  QuaternionRotateVector3(forward, TVector3{0, 0, -1}, q);
  TVector3 d{t.x - p.x, t.y - p.y, t.z - p.z};
  const float dl = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  EXPECT_NEAR(forward.x, d.x / dl, 1e-5);
  EXPECT_NEAR(forward.y, d.y / dl, 1e-5);
  EXPECT_NEAR(forward.z, d.z / dl, 1e-5);
  // Position equal to target: the fall-back axis, still a unit quaternion.
  q = LookAtOrientation(p, p, {0, 1, 0});
  EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5);
}

// ---------------------------------------------------------------- glTF

TEST_F(EditorPages, GLTFSceneNewCopyDeleteLoad) {
  TMainPageGLTF page(window, nullptr);
  window.Pages = {&page};
  TShader shader;
  Project.Shaders.push_back(shader);
  page.sButtonGLTFSceneNew->click();
  ASSERT_EQ(Project.GLTFScenes.size(), 1u);
  const TGLTFScene& g = Project.GLTFScenes[0];
  EXPECT_EQ(g.ID, 1);
  EXPECT_EQ(g.Name, "Untitled");
  EXPECT_TRUE(g.ExternalStorage && g.DataModified && g.ReloadPending);
  EXPECT_FALSE(g.GPUCreated);
  EXPECT_EQ(g.ShadowMapSize, 2048);
  EXPECT_EQ(g.Scale.x, 1.0f);
  EXPECT_EQ(page.SpinEditGLTFSceneShadowMapSize->value(), 2048);
  EXPECT_EQ(page.SpinEditGLTFSceneShadowMapSize->minimum(), 64);
  EXPECT_TRUE(Project.Shaders[0].Dirty && Project.AllShadersDirty);
  EXPECT_TRUE(page.PanelGLTFScenes->isVisibleTo(&page));

  // Value edits: stored under the lock, markers raised.
  Project.GLTFScenes[0].GPUChanged = 0;
  Project.Modified = Project.Changed = false;
  Commit(page.FloatSpinEditTransform[4], 90.0);
  Commit(page.SpinEditGLTFSceneParentID, 7);
  EXPECT_EQ(Project.GLTFScenes[0].Rotation.y, 90.0f);
  EXPECT_EQ(Project.GLTFScenes[0].ParentID, 7);
  EXPECT_TRUE(Project.GLTFScenes[0].GPUChanged && Project.Modified && Project.Changed);

  // Load stores the file's bytes only.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "gd_pages_gltf";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "a.gltf";
  {
    std::ofstream(file, std::ios::binary) << R"({"asset":{"version":"2.0"},"buffers":[{"uri":"b.bin"}]})";
  }
  page.ChooseGLTFFile = [&] { return QString::fromStdString(file.string()); };
  Project.GLTFScenes[0].ExternalStorage = 0;
  page.ButtonGLTFSceneLoad->click();
  const std::string data(Project.GLTFScenes[0].Data.begin(), Project.GLTFScenes[0].Data.end());
  EXPECT_EQ(data, R"({"asset":{"version":"2.0"},"buffers":[{"uri":"b.bin"}]})");
  EXPECT_TRUE(Project.GLTFScenes[0].ReloadPending);
  // A missing file: a message, nothing changed.
  page.ChooseGLTFFile = [&] { return QString::fromStdString((dir / "missing.glb").string()); };
  QString text;
  AnswerNextMessageBox(&text);
  page.ButtonGLTFSceneLoad->click();
  EXPECT_TRUE(text.contains(QStringLiteral("missing.glb")));
  EXPECT_EQ(Project.GLTFScenes[0].Data.size(), data.size());
  // A file above the 32-bit bound is refused before it is read (a sparse
  // file: nothing is written to disk).
  const std::filesystem::path big = dir / "big.glb";
  { std::ofstream(big, std::ios::binary).put('x'); }
  std::filesystem::resize_file(big, std::uintmax_t{1} << 31);
  page.ChooseGLTFFile = [&] { return QString::fromStdString(big.string()); };
  AnswerNextMessageBox(&text);
  page.ButtonGLTFSceneLoad->click();
  EXPECT_TRUE(text.contains(QStringLiteral("larger than 2 GiB"))) << text.toStdString();
  EXPECT_EQ(Project.GLTFScenes[0].Data.size(), data.size());
  // Cancel changes nothing.
  page.ChooseGLTFFile = [] { return QString(); };
  Project.Modified = false;
  page.ButtonGLTFSceneLoad->click();
  EXPECT_FALSE(Project.Modified);
  std::filesystem::remove_all(dir);

  // Copy of a scene stored inline: external storage on, own bytes, new ID.
  page.sButtonGLTFSceneCopy->click();
  ASSERT_EQ(Project.GLTFScenes.size(), 2u);
  EXPECT_EQ(Project.GLTFScenes[1].ID, 2);
  EXPECT_TRUE(Project.GLTFScenes[1].ExternalStorage);
  EXPECT_EQ(Project.GLTFScenes[1].Rotation.y, 90.0f);
  EXPECT_EQ(Project.GLTFScenes[1].Data, Project.GLTFScenes[0].Data);
  EXPECT_NE(Project.GLTFScenes[1].Data.data(), Project.GLTFScenes[0].Data.data());
  EXPECT_FALSE(Project.GLTFScenes[1].GPUCreated);
  // The copy's ID box refuses the source's ID, naming it; a free ID is
  // taken, with a side file that was missing at open.
  AnswerNextMessageBox(&text);
  Commit(page.sSpinEditGLTFSceneID, 1);
  EXPECT_EQ(text, QStringLiteral("glTF scene ID 1 is held by [1] Untitled (entry 1 of the list); [2] Untitled keeps "
                                 "ID 2."));
  EXPECT_EQ(Project.GLTFScenes[1].ID, 2);
  EXPECT_EQ(page.sSpinEditGLTFSceneID->value(), 2);
  Project.GLTFScenes[1].MissingData = {"p_gltfscene2.bin", "/d", "p", 2};
  Commit(page.sSpinEditGLTFSceneID, 6);
  EXPECT_EQ(Project.GLTFScenes[1].MissingData.ID, 6);
  EXPECT_EQ(page.ListBoxGLTFScenes->item(1)->text(), QStringLiteral("[6] Untitled"));
  Commit(page.sSpinEditGLTFSceneID, 2);
  // Clear empties the data of the selected (the copy) only.
  page.ButtonGLTFSceneClear->click();
  EXPECT_TRUE(Project.GLTFScenes[1].Data.empty());
  EXPECT_FALSE(Project.GLTFScenes[0].Data.empty());

  // Delete: into the removed array; a scene's link keeps the ID.
  TScene scene;
  scene.GLTFSceneID = 2;
  Project.Scenes.push_back(scene);
  page.sButtonGLTFSceneDelete->click();
  EXPECT_EQ(Project.GLTFScenes.size(), 1u);
  EXPECT_EQ(Project.RemovedGLTFScenes.size(), 1u);
  EXPECT_EQ(Project.Scenes[0].GLTFSceneID, 2);
  EXPECT_EQ(Project.GLTFSceneIDMap[2], -1);
  EXPECT_EQ(page.ListBoxGLTFScenes->currentRow(), 0);

  // Sort 3, 1 -> 1, 3 with the last selected.
  Project.GLTFScenes[0].ID = 3;
  page.sButtonGLTFSceneNew->click();
  page.SortGLTFScenes1->trigger();
  EXPECT_EQ(Project.GLTFScenes[0].ID, 1);
  EXPECT_EQ(Project.GLTFScenes[1].ID, 3);
  EXPECT_EQ(page.ListBoxGLTFScenes->currentRow(), 1);
  EXPECT_EQ(page.sSpinEditGLTFSceneID->value(), 3);
}

TEST_F(EditorPages, GLTFSceneNewRefusedWhenNoIDIsFree) {
  TMainPageGLTF page(window, nullptr);
  Project.GLTFScenes.resize(65535);
  for (std::size_t i = 0; i < Project.GLTFScenes.size(); ++i) Project.GLTFScenes[i].ID = std::uint16_t(i + 1);
  QString text;
  AnswerNextMessageBox(&text);
  page.sButtonGLTFSceneNew->click();
  EXPECT_EQ(Project.GLTFScenes.size(), 65535u);
  EXPECT_EQ(text, QStringLiteral("No free glTF scene ID: 1..65535 are all in use"));
}

}  // namespace
}  // namespace gd::test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
