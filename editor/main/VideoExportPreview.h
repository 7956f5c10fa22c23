// What the video export needs of the editor's preview window. The preview
// registers these when it exists (and clears them when it goes); until then
// the File menu's "Export as AVI video" stays disabled.
#pragma once

#include <functional>

namespace gd {

struct TVideoExportPreview {
  // One frame through the preview at a music time in ticks, as playing
  // (the preview's own frame with its hooks and editor updates).
  std::function<void(double ticks)> RenderFrame;
  // Makes the preview's context current, remembering the one before; false
  // when the preview has no window or context.
  std::function<bool()> MakeCurrent;
  std::function<void()> RestoreContext;
  // Optional: the timeline cursor in rows; playback stopped (playing flag,
  // audio output, ticking thread).
  std::function<void(double rows)> SetTimelinePosition;
  std::function<void()> StopPlayback;

  bool Ready() const { return RenderFrame && MakeCurrent && RestoreContext; }
};

// The process's registration (empty until a preview registers).
TVideoExportPreview& VideoExportPreview();

}  // namespace gd
