// The camera-path editor. See UnitFormCameraPathEditor.h.
#include "editor/controls/UnitFormCameraPathEditor.h"

#include <cmath>
#include <mutex>

#include "editor/controls/UnitFormCameraPathKeyframeEditor.h"
#include "editor/controls/UnitFormGL.h"
#include "editor/core/EditorGlobals.h"
#include "runtime/UnitGLCore.h"

namespace gd {

// Lets the user edit a scene's camera path as a curve and ties it to the preview and the timeline.
// The shared curve form handles input and painting and calls the overrides here. The preview
// reaches the path through callbacks that read the attached target at call time, so attaching
// another path needs no new connection. Reads of the path for a seek happen under the project
// lock.
TCameraPathForm::TCameraPathForm(QWidget* parent) : TCurveEditorForm(parent) {
  setWindowTitle(QStringLiteral("CameraPath"));
  // Kinds and keys pair up by position: Alt+0 to Alt+2 set the selected node, Alt+5 to Alt+7 all
  // nodes.
  BuildMenu({{QStringLiteral("&Nearest"), 0}, {QStringLiteral("&Linear"), 1}, {QStringLiteral("&Kochanek-Bartels-Spline"), 2}},
            {Qt::Key_0, Qt::Key_1, Qt::Key_2}, {Qt::Key_5, Qt::Key_6, Qt::Key_7}, true);
  ConnectToPreview();
}

// The installed callbacks capture this form, so they must be cleared before it goes.
TCameraPathForm::~TCameraPathForm() {
  if (GLCore) GLCore->ShownCameraPath = nullptr;
  if (FormGL != nullptr && connectedPreview_) {
    if (FormGL->CameraPathEditor == this) FormGL->CameraPathEditor = nullptr;
    FormGL->ShownCameraPath = nullptr;
    FormGL->CameraKeyStep = nullptr;
    FormGL->CameraKeyInterpolation = nullptr;
  }
}

void TCameraPathForm::SetCameraPath(TCameraPath* path) {
  AttachCurve(path);
  ConnectToPreview();
}

void TCameraPathForm::InvalidateView() {
  if (isVisible() && core_.Target != nullptr) TCurveEditorForm::InvalidateView();
}

// Runs again on each show and paint, because either object may not exist yet when the form is
// built.
void TCameraPathForm::ConnectToPreview() {
  if (GLCore && !GLCore->ShownCameraPath) {
    GLCore->ShownCameraPath = [this]() -> const TCameraPath* { return core_.Target; };
  }
  if (FormGL != nullptr && !connectedPreview_) {
    connectedPreview_ = true;
    FormGL->CameraPathEditor = this;
    // Key-frame recording in the preview writes into this editor's path with
    // its tick step and default kind.
    FormGL->ShownCameraPath = [this] { return core_.Target; };
    FormGL->CameraKeyStep = [this] { return core_.TickAlign; };
    FormGL->CameraKeyInterpolation = [this] { return core_.DefaultInterpolation; };
  }
}

void TCameraPathForm::PaintCore(TOpenGLCanvas& canvas, const TCurvePaintOptions& options) {
  PaintCameraPathEditor(core_, canvas, options);
}

void TCameraPathForm::SeekTimelineToTick(std::int64_t tick) {
  if (!FollowEnabled() || Playing != 0) return;
  const std::function<double()> cursor = CursorTicks ? CursorTicks : FormGL != nullptr ? FormGL->CursorTicks : nullptr;
  if (!cursor) return;
  const auto c = static_cast<std::int64_t>(std::trunc(cursor()));
  std::optional<double> rows;
  {
    // The lock covers only the lookup and is released before the timeline callback and the render
    // run.
    std::lock_guard lock(ProjectLock);
    rows = CameraPathSeekTarget(core_.Target, c, tick);
  }
  if (!rows) return;
  if (SetTimelinePosition) SetTimelinePosition(*rows);
  // The cursor is read again, since setting the timeline position may have moved it away from c.
  if (FormGL != nullptr) FormGL->RenderFrame(cursor(), true);  // playing: the frame applies the path
}

TFormCameraPathKeyframeEditor* TCameraPathForm::KeyframeEditor() {
  if (keyframeEditor_ == nullptr) keyframeEditor_ = new TFormCameraPathKeyframeEditor(window());
  return keyframeEditor_;
}

void TCameraPathForm::EditSelected() {
  TCameraPath* path = core_.Target;
  if (path == nullptr || core_.SelectedNode < 0 || core_.SelectedNode >= core_.Count()) return;
  const auto index = static_cast<std::size_t>(core_.SelectedNode);
  TFormCameraPathKeyframeEditor* dialog = KeyframeEditor();
  dialog->Load(path->Nodes[index]);
  dialog->Result = false;
  dialog->exec();
  // The dialog is modal, but the scenes may have been replaced meanwhile.
  if (!dialog->Result || core_.Target != path || index >= static_cast<std::size_t>(core_.Count())) return;
  dialog->Store(path->Nodes[index]);  // tick kept, orientation normalised
  Project.Modified = true;
  if (Playing == 0 && FormGL != nullptr) {
    const std::function<double()>& cursor = CursorTicks ? CursorTicks : FormGL->CursorTicks;
    if (cursor) FormGL->RenderFrame(cursor(), true);
  }
  InvalidateView();
  UpdatePreview();
}

}  // namespace gd
