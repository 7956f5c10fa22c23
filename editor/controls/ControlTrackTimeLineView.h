// The timeline's Qt face: an OpenGL view that paints the Qt-free timeline
// with its own canvas and turns mouse, wheel and key events into core calls,
// plus the panel with the two scroll bars and the five buttons.
#pragma once

#include <QOpenGLWidget>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "editor/core/ControlTrackTimeLine.h"

class QLineEdit;
class QPushButton;
class QScrollBar;

namespace gd {

class TOpenGLCanvas;
class TTimelinePanel;

class TTimelineView : public QOpenGLWidget, public ITimelineHost {
 public:
  explicit TTimelineView(TTimelinePanel* panel);
  ~TTimelineView() override;

  TTrackTimeLine* Timeline() const { return timeline_.get(); }
  // The main window's Play at (a press on the time area while playing).
  std::function<void()> PlayAt;

  // ITimelineHost
  std::int32_t ClientWidth() const override { return width(); }
  std::int32_t ClientHeight() const override { return height(); }
  void Invalidate() override { update(); }
  void RepaintNow() override { update(); }
  void TakeFocus() override { setFocus(); }
  void SetCursorShape(TTimelineCursor cursor) override;
  void TimerChanged(TTimelineTimer timer, bool enabled) override;
  void ScrollBarsChanged() override;
  void ButtonsChanged() override;
  void RenderPreview(double ticks, bool focused) override;
  void PlayAtCursor() override {
    if (PlayAt) PlayAt();
  }
  void ShowTrackPopup(const TTrackPopupState& state) override;
  void ShowOrderPopup(const TOrderPopupState& state) override;
  bool AskCutRange(std::int64_t& from, std::int64_t& until) override;
  bool AskInsertRange(std::int64_t& from, std::int64_t& until) override;
  bool AskPatternName(std::string& name) override;
  bool AskScene(std::int32_t& sceneID) override;
  bool AskTrackTarget(std::int32_t& item) override;
  void OpenNameEdit(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, const std::string& text) override;
  void CloseNameEdit() override;

 protected:
  void initializeGL() override;
  void paintGL() override;
  void resizeGL(int w, int h) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool focusNextPrevChild(bool) override { return false; }  // every key reaches the timeline

 private:
  TTimelinePanel* panel_;
  std::unique_ptr<TTrackTimeLine> timeline_;
  std::unique_ptr<TOpenGLCanvas> canvas_;
  QTimer autoScroll_, verticalScroll_, edit_;
  QLineEdit* nameEdit_ = nullptr;
  bool syncing_ = false;
  friend class TTimelinePanel;
};

class TTimelinePanel : public QWidget {
 public:
  explicit TTimelinePanel(QWidget* parent);
  TTimelineView* View;
  QScrollBar* ScrollBarTime;
  QScrollBar* ScrollBarTrack;
  QPushButton* ButtonUndo;
  QPushButton* ButtonCut;
  QPushButton* ButtonCopy;
  QPushButton* ButtonPaste;
  QPushButton* ButtonMarkAll;
};

}  // namespace gd
