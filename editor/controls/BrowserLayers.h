// The preview's browser layers as the preview sees them. They live in a
// module of their own, libglimmerdock-browser.so (Qt WebEngine), opened on
// demand: without it (or without WebEngine) there are no layers, showing
// one does nothing and frames render without an overlay.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace gd {

class TBrowserLayers {
 public:
  virtual ~TBrowserLayers() = default;
  // Layer -1 hides all; 0..3 shows that one (0 and 1 drawn over the frame,
  // 2 and 3 as pages over the preview); anything else does nothing.
  virtual void ShowLayer(std::int32_t layer, const std::u16string& url, bool waitForLoadEnd) = 0;
  virtual void LayerGoToURL(std::int32_t layer, const std::u16string& url) = 0;
};

// The module's entry, "GlimmerdockCreateBrowserLayers": the layers over
// the preview widget, or null when WebEngine cannot run.
using TCreateBrowserLayersFn = TBrowserLayers* (*)(QWidget* preview);

}  // namespace gd
