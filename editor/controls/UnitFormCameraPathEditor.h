// The camera-path editor: the envelope editor's twin (UnitFormEnvelopeEditor.h)
// with a channel in place of the value snapping, the key-frame dialog on
// Alt+Enter, and the timeline seek to where a key frame plays.
#pragma once

#include "editor/controls/UnitFormEnvelopeEditor.h"

namespace gd {

class TFormCameraPathKeyframeEditor;

class TCameraPathForm : public TCurveEditorForm<TCameraPathCurveTraits> {
 public:
  explicit TCameraPathForm(QWidget* parent = nullptr);
  ~TCameraPathForm() override;

  // Moves the timeline cursor (rows); the main window's timeline.
  std::function<void(double rows)> SetTimelinePosition;

  // Attaches a scene's camera path (null detaches).
  void SetCameraPath(TCameraPath* path);
  TCameraPath* CameraPath() const { return core_.Target; }
  // Repaints only while shown with a path attached.
  void InvalidateView() override;
  void ConnectToPreview() override;
  // With "Scroll" checked and nothing playing: the cursor to where key frame
  // tick `tick` plays (the order at the cursor, else the first showing the
  // path), then a preview frame there with the path applied.
  void SeekTimelineToTick(std::int64_t tick) override;
  // "&Edit" (Alt+Enter): the selected key frame in the modal dialog.
  void EditSelected() override;
  // The dialog, made on first use.
  TFormCameraPathKeyframeEditor* KeyframeEditor();

 protected:
  void PaintCore(TOpenGLCanvas& canvas, const TCurvePaintOptions& options) override;

 private:
  TFormCameraPathKeyframeEditor* keyframeEditor_ = nullptr;
  bool connectedPreview_ = false;
};

}  // namespace gd
