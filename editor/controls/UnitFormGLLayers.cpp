// The preview's browser layers: the module is opened on demand, beside the
// executable; what the layers do is in the module (editor/browser/).
#include <unistd.h>

#include <filesystem>

#include "editor/controls/BrowserLayers.h"
#include "editor/controls/UnitFormGL.h"
#include "platform/SharedLibrary.h"

namespace gd {

namespace {

TCreateBrowserLayersFn BrowserModuleEntry() {
  // Kept loaded for the process: WebEngine's threads outlive any handle.
  static platform::SharedLibrary module = [] {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return platform::SharedLibrary();
    return platform::SharedLibrary::TryOpen((exe.parent_path() / "libglimmerdock-browser.so").string(), true);
  }();
  return module.IsOpen() ? module.Get<TCreateBrowserLayersFn>("GlimmerdockCreateBrowserLayers") : nullptr;
}

}  // namespace

bool TFormGL::CreateBrowserLayers() {
  if (layers_) return true;
  if (TCreateBrowserLayersFn create = BrowserModuleEntry()) layers_.reset(create(this));
  return layers_ != nullptr;
}

void TFormGL::ShowLayer(std::int32_t layer, const std::u16string& url, bool waitForLoadEnd) {
  if (layers_) layers_->ShowLayer(layer, url, waitForLoadEnd);
}

void TFormGL::LayerGoToURL(std::int32_t layer, const std::u16string& url) {
  if (layers_) layers_->LayerGoToURL(layer, url);
}

}  // namespace gd
