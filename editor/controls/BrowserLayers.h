// The preview's browser layers as the preview sees them. They live in a
// module of their own, libglimmerdock-browser.so (Qt WebEngine), opened on
// demand: without it (or without WebEngine) there are no layers, showing
// one does nothing and frames render without an overlay.
//
// Layers 0 and 1 render off screen, at the size of the preview's picture,
// and are blended over exactly that picture in each rendered frame
// (premultiplied alpha; letterbox bars stay as they are); layers 2 and 3 are
// browser windows placed over the whole preview.
// At most one layer is shown. Pages take part through window.glimmerdock:
// onFrame(dayFraction, ticks) every frame, onShow() and onHide(); an alert
// whose text starts with "[" is a JSON command array for the editor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class QWidget;

namespace gd {

// What the layers need of the preview (calls cross the module boundary as
// virtual calls only).
class TBrowserLayersHost {
 public:
  virtual ~TBrowserLayersHost() = default;
  // The widget the windowed layers cover.
  virtual QWidget* LayerParent() = 0;
  // The idle frame rendered (under the preview's idle condition).
  virtual void RenderIdleFrame() = 0;
  // A page's command array (main thread); a JSON syntax error throws.
  virtual void PageCommands(std::string_view json) = 0;
};

// What one layer holds, as the editor's script face reports it.
struct TBrowserLayerState {
  std::string URL;        // the page's address
  std::string Title;      // its document's title
  bool Loaded = false;    // its last load ended, successfully, at URL
  bool Shown = false;     // the layer's shown flag
  bool OnScreen = false;  // windowed layers: the view is visible over the preview
};

class TBrowserLayers {
 public:
  virtual ~TBrowserLayers() = default;
  // Layer -1 hides all; 0..3 shows that one; anything else does nothing.
  virtual void ShowLayer(std::int32_t layer, const std::u16string& url, bool waitForLoadEnd) = 0;
  virtual void LayerGoToURL(std::int32_t layer, const std::u16string& url) = 0;
  // After the engine rendered a frame at `ticks`, with the preview's
  // context current: the frame hook runs and the shown off-screen layer is
  // blended over the picture, the rectangle (x, y, width, height) of
  // framebuffer 0 the engine drew into (GL's origin: bottom left). The
  // off-screen pages take the picture's size.
  virtual void AfterRender(double ticks, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) = 0;
  // The preview's context is going: GL objects are dropped (the next
  // composite makes new ones). Called with that context current.
  virtual void ReleaseGL() = 0;
  // Layer 0..3 (anything else: an empty state).
  virtual TBrowserLayerState LayerState(std::int32_t layer) const = 0;
};

// The module's entry, "GlimmerdockCreateBrowserLayers": the layers, or null
// when WebEngine cannot run.
using TCreateBrowserLayersFn = TBrowserLayers* (*)(TBrowserLayersHost* host);

}  // namespace gd
