// The curve editors' Qt face: an OpenGL view painted through the editor's
// TOpenGLCanvas, a horizontal scroll bar (the first visible tick) and the
// popup menu with its shortcut table, around the Qt-free core of
// editor/core/EnvelopeEditorCore.h. TCurveEditorForm holds what the envelope
// editor and its twin, the camera-path editor, share; TEnvelopeForm and
// TCameraPathForm (UnitFormCameraPathEditor.h) add their own parts.
//
// Key dispatch: a key press goes to the core's key handler first; only a key
// it leaves unused runs the popup menu's command for that shortcut, so each
// press runs its command once. The menu shows the shortcuts, and they act
// through the menu only while it is open.
//
// What the main window wires (all optional; an empty hook reads unchecked):
// the check boxes Dump, Raw, NoNewNodes, Scroll and Update, and for the
// camera path the timeline seek. Attach with SetEnvelope / SetCameraPath
// (null detaches) and repaint with InvalidateView. The editor registers
// itself with the render engine (GLCore->ShownEnvelope / ShownCameraPath) and
// the preview's follow-play (FormGL->EnvelopeEditor / CameraPathEditor) as
// soon as they exist; DropSceneReferences clears its pointer into the scenes.
#pragma once

#include <QKeySequence>
#include <QOpenGLWidget>
#include <QWidget>
#include <functional>
#include <memory>

#include "editor/core/CurveGLPainter.h"
#include "editor/core/EnvelopeEditorCore.h"
#include "editor/core/PreviewCore.h"

class QMenu;
class QOpenGLContext;
class QAction;
class QScrollBar;

namespace gd {

class TOpenGLCanvas;

// The GL view of a curve editor: forwards its events to the form.
class TCurveEditorView : public QOpenGLWidget {
 public:
  struct Events {
    virtual ~Events() = default;
    virtual void ViewInitialized() = 0;
    virtual void ViewPaint() = 0;
    virtual void ViewResized(int w, int h) = 0;
    virtual void ViewMouseDown(QMouseEvent* e) = 0;
    virtual void ViewMouseMove(QMouseEvent* e) = 0;
    virtual void ViewMouseUp(QMouseEvent* e) = 0;
    virtual void ViewKeyDown(QKeyEvent* e) = 0;
    // Whether a key is the editor's, so that no window shortcut takes it
    // while the view has the focus.
    virtual bool ViewWantsKey(const QKeyEvent* e) const = 0;
  };
  TCurveEditorView(Events& events, QWidget* parent);

 protected:
  void initializeGL() override { events_.ViewInitialized(); }
  void paintGL() override { events_.ViewPaint(); }
  void resizeGL(int w, int h) override { events_.ViewResized(w, h); }
  void mousePressEvent(QMouseEvent* e) override { events_.ViewMouseDown(e); }
  void mouseMoveEvent(QMouseEvent* e) override { events_.ViewMouseMove(e); }
  void mouseReleaseEvent(QMouseEvent* e) override { events_.ViewMouseUp(e); }
  void keyPressEvent(QKeyEvent* e) override { events_.ViewKeyDown(e); }
  bool focusNextPrevChild(bool) override { return false; }  // every key reaches the editor
  bool event(QEvent* e) override;

 private:
  Events& events_;
};

// The core key of a Qt key event (0 for none): arrows, page keys, Home, End,
// Insert, Delete, the numeric keypad's 2/4/6/8, letters and digits.
std::int32_t CurveEditorKeyOf(int qtKey, Qt::KeyboardModifiers modifiers);

template <typename Traits>
class TCurveEditorForm : public QWidget, public ICurveEditorHost, public ICurveFollower, public TCurveEditorView::Events {
 public:
  using Core = TCurveEditorCore<Traits>;
  using Curve = typename Traits::Curve;

  explicit TCurveEditorForm(QWidget* parent);
  ~TCurveEditorForm() override;

  // The main window's check boxes (empty: unchecked).
  std::function<bool()> DumpChecked;        // dump texts
  std::function<bool()> RawChecked;         // hide the node boxes
  std::function<bool()> NoNewNodesChecked;  // no node on an empty click or Insert
  std::function<bool()> ScrollChecked;      // follow the play position (camera: also seek)
  std::function<bool()> UpdateChecked;      // render the preview after edits
  // Ticks per row × the timeline cursor; empty: the preview's own hook.
  std::function<double()> CursorTicks;

  // The editing state: Zoom, TickAlign, ValueAlign / Channel, ScrollTick,
  // DefaultInterpolation and the rest are the core's fields; write them and
  // call InvalidateView.
  Core& Editor() { return core_; }
  Curve* Target() const { return core_.Target; }
  QScrollBar* Scrollbar() const { return scrollbar_; }
  QMenu* PopupMenu() const { return popup_; }
  TCurveEditorView* View() const { return view_; }

  // Repaint (every edit ends with it); also brings the scroll bar to
  // ScrollTick.
  virtual void InvalidateView() override;
  // Renders one preview frame at the timeline cursor when "Update" is
  // checked and nothing plays.
  void UpdatePreview() override;
  // Registers with the render engine and the preview when they exist (done
  // again by every attach and paint, so the creation order does not matter).
  virtual void ConnectToPreview() = 0;
  // The scenes are about to be freed: forget the curve.
  void DropSceneReferences() { AttachCurve(nullptr); }

  // ICurveEditorHost
  void ShowPopupMenu(std::int32_t x, std::int32_t y) override;
  bool NoNewNodes() const override { return NoNewNodesChecked && NoNewNodesChecked(); }
  // ICurveFollower
  bool FollowEnabled() const override { return ScrollChecked && ScrollChecked(); }
  std::int32_t ScrollPosition() const override { return core_.ScrollTick; }
  void SetScrollPosition(std::int32_t ticks) override;
  double PixelsPerTick() const override { return core_.ZoomInUse; }
  std::int32_t ViewWidth() const override { return core_.ViewWidth; }
  void Invalidate() override { InvalidateView(); }

 protected:
  void AttachCurve(Curve* curve);
  // The menu items the two editors share, in the popup's order.
  void BuildMenu(const std::vector<std::pair<QString, std::uint8_t>>& kinds, const std::vector<int>& oneKeys,
                 const std::vector<int>& allKeys, bool editItem);
  // The envelope or camera-path paint of the core on the canvas.
  virtual void PaintCore(TOpenGLCanvas& canvas, const TCurvePaintOptions& options) = 0;
  // Runs the menu command of a shortcut the core left unused; false when
  // the key is no shortcut.
  bool RunShortcut(int qtKey, Qt::KeyboardModifiers modifiers);
  const std::function<void()>* FindShortcut(int qtKey, Qt::KeyboardModifiers modifiers) const;
  // Alt+Enter on the camera path (nothing here).
  virtual void EditSelected() {}
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void ReleaseCanvas();

  // TCurveEditorView::Events
  void ViewInitialized() override;
  void ViewPaint() override;
  void ViewResized(int w, int h) override;
  void ViewMouseDown(QMouseEvent* e) override;
  void ViewMouseMove(QMouseEvent* e) override;
  void ViewMouseUp(QMouseEvent* e) override;
  void ViewKeyDown(QKeyEvent* e) override;
  bool ViewWantsKey(const QKeyEvent* e) const override;

  Core core_;
  TCurveEditorView* view_ = nullptr;
  QScrollBar* scrollbar_ = nullptr;
  QMenu* popup_ = nullptr;
  QAction* deleteItem_ = nullptr;
  QMenu* setKind_ = nullptr;
  QMenu* setKindAll_ = nullptr;
  std::unique_ptr<TOpenGLCanvas> canvas_;
  std::int32_t textSize_ = 16;
  bool shownOnce_ = false;
  QOpenGLContext* connectedContext_ = nullptr;
  // The shortcut table the menu shows and the key handler falls back on.
  std::vector<std::pair<QKeySequence, std::function<void()>>> shortcuts_;
  bool syncing_ = false;
  bool viewSized_ = false;  // the view has had its first real size
};

extern template class TCurveEditorForm<TEnvelopeCurveTraits>;
extern template class TCurveEditorForm<TCameraPathCurveTraits>;

// The envelope editor of the scenes page.
class TEnvelopeForm : public TCurveEditorForm<TEnvelopeCurveTraits> {
 public:
  explicit TEnvelopeForm(QWidget* parent = nullptr);
  ~TEnvelopeForm() override;
  // Attaches an envelope of a scene (null detaches); selection, marks and
  // scroll position stay.
  void SetEnvelope(TEnvelope* envelope);
  TEnvelope* Envelope() const { return core_.Target; }
  void ConnectToPreview() override;

 protected:
  void PaintCore(TOpenGLCanvas& canvas, const TCurvePaintOptions& options) override;
};

}  // namespace gd
