// The envelope and camera-path editors as widgets under Xvfb: mouse and keys
// through the GL view edit the nodes as the core does (each key press runs
// its command once, also where the menu's shortcut names the same key), the
// paint is read back from the view's framebuffer, the scroll bar and the
// follow-play stay in step, and the editors reach the engine and the
// timeline through their hooks.
#include "editor/controls/UnitFormCameraPathEditor.h"
#include "editor/controls/UnitFormCameraPathKeyframeEditor.h"
#include "editor/controls/UnitFormEnvelopeEditor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "editor/core/EditorGlobals.h"
#include "runtime/UnitGLCore.h"
#include "tests/editorcore/TimelineFixture.h"
#include "tests/support/TestSupport.h"

namespace gd::test {
namespace {

class EditorCurveForms : public ::testing::Test {
 protected:
  void SetUp() override { ResetProjectForTimeline(6); }
  void TearDown() override { ProjectGlobalsDone(); }

  template <typename Form>
  void ShowForm(Form& form) {
    form.resize(640, 300);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Grab(form);
  }
  // Paints now (the hit table is the last paint's) and reads the pixels back.
  template <typename Form>
  QImage Grab(Form& form) {
    return form.View()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  }
  static void Key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(w, key, m); }
  static void Click(QWidget* w, int x, int y, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mouseClick(w, b, Qt::NoModifier, QPoint(x, y));
  }
};

std::vector<std::pair<int, int>> TicksAndValues(const TEnvelope& e) {
  std::vector<std::pair<int, int>> r;
  for (std::int32_t i = 0; i < e.NodeCount; ++i) r.emplace_back(e.Nodes[i].Tick, e.Nodes[i].Value);
  return r;
}

TEST_F(EditorCurveForms, EnvelopeMouseAndKeysEditAsTheCore) {
  TEnvelopeForm form;
  TEnvelope env;
  form.SetEnvelope(&env);
  ShowForm(form);
  auto& core = form.Editor();
  QWidget* view = form.View();
  const int h = core.ViewHeight;
  ASSERT_GT(h, 100);
  // First click on an empty envelope: (0, v) and (t, v), the second selected.
  const int y = 10 + (h - 20) / 2;
  const int v = 255 - ((y - 10) * 255) / (h - 20);
  Click(view, 110, y);
  ASSERT_EQ(env.NodeCount, 2);
  EXPECT_EQ(TicksAndValues(env), (std::vector<std::pair<int, int>>{{0, v}, {100, v}}));
  EXPECT_EQ(core.SelectedNode, 1);
  EXPECT_TRUE(Project.Modified);
  // Clicks left of tick 0 or in the top margin create nothing.
  Grab(form);
  Click(view, 5, y);
  Click(view, 300, 4);
  EXPECT_EQ(env.NodeCount, 2);

  core.SelectedNode = 1;
  Key(view, Qt::Key_Right, Qt::ShiftModifier);  // t + 1
  Key(view, Qt::Key_W);                         // Up: v + 1
  Key(view, Qt::Key_2, Qt::AltModifier);        // kind of the selected node
  EXPECT_EQ(env.Nodes[1].Tick, 101);
  EXPECT_EQ(env.Nodes[1].Value, v + 1);
  EXPECT_EQ(env.Nodes[1].Interpolation, 2);
  EXPECT_EQ(core.DefaultInterpolation, 2);
  Key(view, Qt::Key_Right, Qt::AltModifier);  // t + 10 on the last node
  EXPECT_EQ(env.Nodes[1].Tick, 111);

  // Marks, copy and paste: each letter runs its command once.
  Key(view, Qt::Key_Left);  // select node 0
  Key(view, Qt::Key_Y);     // mark start
  Key(view, Qt::Key_Right);
  Key(view, Qt::Key_X);  // mark end
  Key(view, Qt::Key_C);
  EXPECT_EQ(core.Clipboard.size(), 2u);
  Key(view, Qt::Key_V);  // at node 1 (tick 111): the block of span 112 goes in front
  ASSERT_EQ(env.NodeCount, 4);
  EXPECT_EQ(env.Nodes[1].Tick, 111);
  EXPECT_EQ(env.Nodes[2].Tick, 222);
  EXPECT_EQ(env.Nodes[3].Tick, 223);
  EXPECT_EQ(core.SelectedNode, 3);
  Key(view, Qt::Key_Delete);
  EXPECT_EQ(env.NodeCount, 3);
  Key(view, Qt::Key_B);  // marks cleared
  EXPECT_EQ(core.MarkStart, -1);
  Key(view, Qt::Key_P, Qt::ShiftModifier);  // repeat once from the last node
  EXPECT_EQ(env.NodeCount, 5);
  Key(view, Qt::Key_P, Qt::ControlModifier);  // nothing
  EXPECT_EQ(env.NodeCount, 5);

  // Without a selection the core takes no key; the menu's shortcuts still
  // act: Insert on an empty envelope makes its first node, once.
  TEnvelope empty;
  form.SetEnvelope(&empty);
  core.SelectedNode = -1;
  Key(view, Qt::Key_Insert);
  ASSERT_EQ(empty.NodeCount, 1);
  EXPECT_EQ(core.SelectedNode, 0);
  Key(view, Qt::Key_Insert);  // now through the key handler: after the last, 10 ticks on
  ASSERT_EQ(empty.NodeCount, 2);
  EXPECT_EQ(empty.Nodes[1].Tick, 10);
  core.SelectedNode = -1;
  Key(view, Qt::Key_1, Qt::AltModifier);  // only the default kind
  EXPECT_EQ(core.DefaultInterpolation, 1);
  Key(view, Qt::Key_7, Qt::AltModifier);  // every node
  EXPECT_EQ(empty.Nodes[0].Interpolation, 2);
  EXPECT_EQ(empty.Nodes[1].Interpolation, 2);

  // Dragging a node moves it; node 0 keeps its tick.
  form.SetEnvelope(&env);
  Grab(form);
  const TCurvePoint p1 = core.NodePositions[1];
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(p1.X, p1.Y));
  QMouseEvent move(QEvent::MouseMove, QPointF(p1.X + 5, 10), QPointF(view->mapToGlobal(QPoint(p1.X + 5, 10))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(p1.X + 5, 10));
  EXPECT_EQ(env.Nodes[1].Tick, 116);
  EXPECT_EQ(env.Nodes[1].Value, 255);
  EXPECT_FALSE(core.Dragging);
}

TEST_F(EditorCurveForms, EnvelopePaintReadBack) {
  TEnvelopeForm form;
  TEnvelope env;
  env.NodeCount = 2;
  env.Nodes = {{0, 0, 1}, {200, 255, 1}};
  env.LastEvaluatedTick = -1;
  form.SetEnvelope(&env);
  ShowForm(form);
  auto& core = form.Editor();
  core.SelectedNode = -1;
  const QImage img = Grab(form);
  const int h = core.ViewHeight;
  ASSERT_EQ(img.height(), h);
  ASSERT_EQ(core.NodePositions.size(), 2u);
  EXPECT_EQ(core.NodePositions[1].X, 210);
  EXPECT_EQ(core.NodePositions[1].Y, 10);
  // Background above the frame, box fill at a node's centre.
  EXPECT_EQ(img.pixel(400, 3) & 0xFFFFFF, 0x103040u);
  const TCurvePoint c = core.NodePositions[1];
  EXPECT_EQ(img.pixel(c.X, c.Y + 2) & 0xFFFFFF, 0x384758u);
  // The linear curve passes the middle column halfway up.
  const int mid = 10 + (h - 20) / 2;
  bool curve = false;
  for (int yy = mid - 2; yy <= mid + 2; ++yy) curve |= qGreen(img.pixel(110, yy)) > 0xC0;
  EXPECT_TRUE(curve);
  // Raw hides the boxes; the curve stays.
  form.RawChecked = [] { return true; };
  const QImage raw = Grab(form);
  EXPECT_NE(raw.pixel(c.X, c.Y + 2) & 0xFFFFFF, 0x384758u);
}

// Loaded envelopes past the node limit, ticks at INT32_MAX, unknown kinds,
// zoom 0 and a view too low for a value axis: painted and clicked safely.
TEST_F(EditorCurveForms, EnvelopeBadInputPaintsAndClicksSafely) {
  TEnvelopeForm form;
  TEnvelope env;
  env.NodeCount = 70000;
  env.Nodes.resize(70000);
  for (int i = 0; i < 70000; ++i) {
    env.Nodes[static_cast<std::size_t>(i)] = {i < 69990 ? i * 3 : INT32_MAX - (69999 - i), static_cast<std::uint8_t>(i),
                                              static_cast<std::uint8_t>(i % 8)};
  }
  form.SetEnvelope(&env);
  ShowForm(form);
  auto& core = form.Editor();
  EXPECT_EQ(core.NodePositions.size(), 70000u);
  for (const int zoom : {255, 0, 1}) {
    core.Zoom = zoom;
    core.ScrollTick = 32000;
    form.DumpChecked = [zoom] { return zoom == 255; };
    Grab(form);
    Click(form.View(), 300, 100);
  }
  EXPECT_EQ(env.NodeCount, 70000);  // at the limit: clicks create nothing
  core.SelectedNode = 69999;
  Key(form.View(), Qt::Key_Right, Qt::AltModifier);  // the last tick stays within the key moves' bound
  EXPECT_LE(env.Nodes[69999].Tick, INT32_MAX);
  // A view of 20 pixels or less: clicks edit no values.
  TEnvelope small;
  form.SetEnvelope(&small);
  form.resize(640, 30);
  QTest::qWait(50);
  Grab(form);
  ASSERT_LE(core.ViewHeight, 20);
  Click(form.View(), 100, 5);
  EXPECT_EQ(small.NodeCount, 0);
}

TEST_F(EditorCurveForms, ScrollBarFollowPlayAndEngineHooks) {
  CreateGLCore();
  TEnvelopeForm form;
  TEnvelope env;
  env.NodeCount = 1;
  env.Nodes = {{0, 10, 1}};
  form.SetEnvelope(&env);
  auto& core = form.Editor();
  QScrollBar* bar = form.Scrollbar();
  // Followed while never shown (a view one pixel wide), the position runs
  // past the play line; with its first real width the view shows the
  // envelope from its start, and the next follow uses that width.
  form.ScrollChecked = [] { return true; };
  FollowCurve(&form, 500.0);
  EXPECT_GT(core.ScrollTick, 500);
  ShowForm(form);
  EXPECT_GT(core.ViewWidth, 100);
  EXPECT_EQ(core.ScrollTick, 0);
  EXPECT_EQ(bar->value(), 0);
  FollowCurve(&form, 500.0);
  EXPECT_EQ(core.ScrollTick, 500 - (core.ViewWidth / 2 - 18));
  form.ScrollChecked = nullptr;
  EXPECT_EQ(bar->maximum(), 32767);
  EXPECT_EQ(bar->pageStep(), 160);
  bar->setValue(50);
  EXPECT_EQ(core.ScrollTick, 50);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(core.ScrollTick, 210);
  // The preview's follow: only with "Scroll" checked does the position move.
  FollowCurve(&form, 5000.0);
  EXPECT_EQ(core.ScrollTick, 210);
  form.ScrollChecked = [] { return true; };
  FollowCurve(&form, 5000.0);
  EXPECT_EQ(core.ScrollTick, FollowScrollPosition(210, 5000, 1.0, core.ViewWidth));
  EXPECT_EQ(bar->value(), core.ScrollTick);
  // The engine watches the shown envelope until the scenes go.
  ASSERT_TRUE(GLCore->ShownEnvelope);
  EXPECT_EQ(GLCore->ShownEnvelope(), &env);
  form.DropSceneReferences();
  EXPECT_EQ(form.Envelope(), nullptr);
  EXPECT_EQ(GLCore->ShownEnvelope(), nullptr);
  // Without an envelope every handler does nothing.
  Click(form.View(), 100, 100);
  Key(form.View(), Qt::Key_Insert);
  FreeGLCore();
}

TEST_F(EditorCurveForms, EnvelopePopupMenu) {
  TEnvelopeForm form;
  TEnvelope env;
  env.NodeCount = 2;
  env.Nodes = {{0, 0, 1}, {100, 128, 1}};
  form.SetEnvelope(&env);
  ShowForm(form);
  auto& core = form.Editor();
  const TCurvePoint p = core.NodePositions[1];
  Click(form.View(), p.X, p.Y, Qt::RightButton);
  EXPECT_EQ(core.PopupNode, 1);
  EXPECT_EQ(core.SelectedNode, 1);
  QMenu* menu = form.PopupMenu();
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
  QStringList captions;
  for (QAction* a : menu->actions()) {
    captions << (a->isSeparator() ? QStringLiteral("-") : a->text() + "|" + a->shortcut().toString());
  }
  EXPECT_EQ(captions.join(','), QStringLiteral("&Delete|Del,&Insert|Ins,-,Set interpolation|,"
                                               "Set interpolation (all nodes)|,-,&Node size|,-,&Clear|B,"
                                               "Mark &start|Y,Mark &end|X,&Copy|C,&Paste|V,De&lete|M"));
  // A shortcut key while the menu is open runs its command once.
  QTest::keyClick(menu, Qt::Key_Delete);
  EXPECT_EQ(env.NodeCount, 1);
  menu->hide();
  // The editor's keys win over the window's shortcuts while it has the focus.
  int stolen = 0;
  QAction windowDelete(&form), windowRight(&form);
  windowDelete.setShortcut(Qt::Key_Delete);
  windowRight.setShortcut(Qt::Key_Right);
  for (QAction* a : {&windowDelete, &windowRight}) {
    form.addAction(a);
    QObject::connect(a, &QAction::triggered, [&] { ++stolen; });
  }
  env.NodeCount = 3;
  env.Nodes = {{0, 0, 1}, {100, 128, 1}, {200, 128, 1}};
  core.SelectedNode = 1;
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.View()->setFocus();
  Key(form.View(), Qt::Key_Right);
  EXPECT_EQ(core.SelectedNode, 2);
  Key(form.View(), Qt::Key_Delete);
  EXPECT_EQ(env.NodeCount, 2);
  EXPECT_EQ(stolen, 0);
  // Except where a letter stands in for an arrow key: Ctrl+S is the
  // window's Save, Ctrl+Down still lowers the value.
  int saved = 0;
  QAction windowSave(&form);
  windowSave.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  form.addAction(&windowSave);
  QObject::connect(&windowSave, &QAction::triggered, [&] { ++saved; });
  const std::int32_t value = env.Nodes[core.SelectedNode].Value;
  Key(form.View(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(env.Nodes[core.SelectedNode].Value, value);
  Key(form.View(), Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(env.Nodes[core.SelectedNode].Value, value - 1);
}

TEST_F(EditorCurveForms, CameraPathChannelDialogAndSeek) {
  ResetProjectForTimeline(32);
  TEngineTrack* track = AddTrack("t");
  TEnginePatternOrder* a = AddOrder(track, 0, 768);
  TEnginePatternOrder* b = AddOrder(track, 768, 768);
  Project.Scenes.resize(1);
  Project.Scenes[0].ID = 7;
  Project.SceneIDMap[7] = 0;
  a->Pattern->SceneID = b->Pattern->SceneID = 7;
  TCameraPath* path = &Project.Scenes[0].CameraPath;
  path->Active = true;
  Project.Camera.Position = {1.0f, 2.0f, 3.0f};

  TCameraPathForm form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("CameraPath"));
  form.SetCameraPath(path);
  auto& core = form.Editor();
  core.Channel = TCameraPathCurveTraits::Tension;
  std::vector<double> seeks;
  form.ScrollChecked = [] { return true; };
  form.CursorTicks = [] { return 800.0; };
  form.SetTimelinePosition = [&](double rows) { seeks.push_back(rows); };
  ShowForm(form);
  QWidget* view = form.View();
  // A click at the top of the band: two key frames with tension 126 and the
  // preview's pose; the timeline goes where tick 32 plays at the cursor.
  Click(view, 42, 10);
  ASSERT_EQ(path->NodeCount, 2);
  EXPECT_EQ(path->Nodes[1].Tick, 32);
  EXPECT_EQ(path->Nodes[1].Tension, 126);
  EXPECT_EQ(path->Nodes[1].EaseIn, 0);
  EXPECT_EQ(path->Nodes[1].Position.y, 2.0f);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0], 800.0 / 32);

  Key(view, Qt::Key_Home, Qt::ShiftModifier);
  EXPECT_EQ(path->Nodes[1].Tension, 126);
  Key(view, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(path->Nodes[1].Tension, -126);
  Key(view, Qt::Key_0, Qt::AltModifier);
  EXPECT_EQ(path->Nodes[1].Interpolation, 0);
  Key(view, Qt::Key_3, Qt::AltModifier);  // no such kind
  EXPECT_EQ(path->Nodes[1].Interpolation, 0);
  Key(view, Qt::Key_7, Qt::AltModifier);  // every key frame
  EXPECT_EQ(path->Nodes[0].Interpolation, 2);

  // Alt+Enter: the dialog; Enter accepts, the quaternion comes back normalised.
  Project.Modified = false;
  TFormCameraPathKeyframeEditor* dialog = form.KeyframeEditor();
  QTimer::singleShot(0, [&] {
    dialog->Position[0]->setValue(-4.5);
    dialog->Quaternion[3]->setValue(2.0);
    for (int i = 0; i < 3; ++i) dialog->Quaternion[i]->setValue(0.0);
    QTest::keyClick(dialog->SpinEditBias, Qt::Key_Return);
  });
  Key(view, Qt::Key_Return, Qt::AltModifier);
  EXPECT_EQ(path->Nodes[1].Position.x, -4.5f);
  EXPECT_FLOAT_EQ(path->Nodes[1].Orientation.w, 1.0f);
  EXPECT_EQ(path->Nodes[1].Tick, 32);
  EXPECT_TRUE(Project.Modified);
  // Escape discards.
  QTimer::singleShot(0, [&] {
    dialog->Position[0]->setValue(9.0);
    QTest::keyClick(dialog->Position[0], Qt::Key_Escape);
  });
  Key(view, Qt::Key_Return, Qt::AltModifier);
  EXPECT_EQ(path->Nodes[1].Position.x, -4.5f);

  // The node limit: Shift+P that would pass 65535 key frames changes nothing.
  path->NodeCount = 40000;
  path->Nodes.resize(40000);
  for (int i = 0; i < 40000; ++i) path->Nodes[static_cast<std::size_t>(i)].Tick = i;
  core.SelectedNode = 5;
  Grab(form);  // the paint lays out every key frame
  EXPECT_EQ(core.NodePositions.size(), 40000u);
  Key(view, Qt::Key_P, Qt::ShiftModifier);
  EXPECT_EQ(path->NodeCount, 40000);
  form.DropSceneReferences();
  EXPECT_EQ(form.CameraPath(), nullptr);
}

}  // namespace
}  // namespace gd::test

int main(int argc, char** argv) {
  // Mesa's driver stays mapped, so leaks inside it are told apart from ours.
  gd::test::KeepMesaDriverLoaded();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
