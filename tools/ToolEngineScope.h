// The render engine for one command, with what it built released in reverse
// order while the headless context is still current.
#pragma once

#include "runtime/UnitGLCore.h"

namespace gd::tool {

class EngineScope {
 public:
  EngineScope() : core_(gd::CreateGLCore()) {}
  ~EngineScope() {
    if (builtins_) core_->FreeBuiltinResources();
    core_->ReleaseGPUResources();
    gd::FreeGLCore();
    // The context goes next: nothing may call GL for the project after it.
    gd::SetGLObjectReleaseHooks({});
  }
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;
  gd::TGLCore& operator*() const { return *core_; }
  gd::TGLCore* operator->() const { return core_; }
  void CreateBuiltinResources() {
    core_->CreateBuiltinResources();
    builtins_ = true;
  }

 private:
  gd::TGLCore* core_;
  bool builtins_ = false;
};

}  // namespace gd::tool
