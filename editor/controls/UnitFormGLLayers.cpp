// The preview's browser layers: the module is opened on demand, beside the
// executable; what the layers do is in the module (editor/browser/).
#include <unistd.h>

#include <filesystem>

#include "editor/controls/BrowserLayers.h"
#include "editor/controls/UnitFormGL.h"
#include "platform/SharedLibrary.h"
#include "runtime/UnitGLCore.h"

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

class TFormGLLayerHost final : public TBrowserLayersHost {
 public:
  explicit TFormGLLayerHost(TFormGL& form) : form_(form) {}
  QWidget* LayerParent() override { return &form_; }
  void RenderIdleFrame() override { form_.RenderIdle(); }
  void PageCommands(std::string_view json) override {
    if (form_.PageCommands) form_.PageCommands(json);
  }

 private:
  TFormGL& form_;
};

}  // namespace

bool TFormGL::CreateBrowserLayers() {
  if (layers_) return true;
  TCreateBrowserLayersFn create = BrowserModuleEntry();
  if (create == nullptr) return false;
  if (!layerHost_) layerHost_ = std::make_unique<TFormGLLayerHost>(*this);
  layers_.reset(create(layerHost_.get()));
  if (!layers_ || !GLCore) return layers_ != nullptr;
  // The layers draw after each frame, before the swap.
  previousAfterRender_ = GLCore->OnAfterRender;
  GLCore->OnAfterRender = [this] {
    if (previousAfterRender_) previousAfterRender_();
    if (layers_)
      layers_->AfterRender(lastFrameTicks_, GLCore->OutputX, GLCore->OutputY, GLCore->OutputWidth,
                           GLCore->OutputHeight);
  };
  if (surface_ != nullptr) container_->raise();
  return true;
}

// The layers (and the browser engine's processes) start with the first
// command that needs one, not with the HTTP server.
void TFormGL::ShowLayer(std::int32_t layer, const std::u16string& url, bool waitForLoadEnd) {
  if (layer >= 0 && layer <= 3) CreateBrowserLayers();
  if (layers_) layers_->ShowLayer(layer, url, waitForLoadEnd);
}

void TFormGL::LayerGoToURL(std::int32_t layer, const std::u16string& url) {
  if (layer >= 0 && layer <= 3 && !url.empty()) CreateBrowserLayers();
  if (layers_) layers_->LayerGoToURL(layer, url);
}

}  // namespace gd
