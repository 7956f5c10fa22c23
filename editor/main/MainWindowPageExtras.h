// Window services the shaders, scenes and glTF pages use beyond
// TMainWindowServices. The main window may implement this interface beside
// TMainWindowServices; a page reaches it by a cross cast of its services
// and, where the window does not implement it, falls back to the simple
// forms below.
#pragma once

namespace gd {

class TMainWindowServices;

class TMainWindowPageExtras {
 public:
  virtual ~TMainWindowPageExtras() = default;
  // "&Render (F11)": resets the engine's run-time state, rebuilds the
  // preview's shaders and, while stopped, renders the frame at the cursor.
  virtual void RenderF11() = 0;
  // Re-creates the GPU resources whose markers are set, with the preview's
  // context current.
  virtual void RecreateGPUResourcesInContext() = 0;
  // View settings of the embedded curve editors, set by the scenes page:
  // zoom (1..255) and tick alignment of both, the envelope editor's value
  // alignment (1..128) and the camera-path editor's channel (0..4).
  virtual void SetEnvelopeEditorView(int zoom, int tickAlign, int valueAlign) = 0;
  virtual void SetCameraPathEditorView(int zoom, int tickAlign, int channel) = 0;
  // After a camera-path script run: the camera-path editor's preview update.
  virtual void CameraPathEditorUpdatePreview() = 0;
};

// The window's extras, or null when it has none.
TMainWindowPageExtras* PageExtras(TMainWindowServices& window);

// Through the extras when present, else the simple form: F11 resets the
// run-time state under ProjectLock, runs the shader build and renders one
// preview frame; the GPU update runs the engine's resource update with the
// preview's context current (nothing without a context).
void RenderF11(TMainWindowServices& window);
void RecreateGPUResourcesInContext(TMainWindowServices& window);

}  // namespace gd
