/*
 * Gives pages a preview rebuild and a GPU resource update whatever the window implements. Each
 * call hands the whole job to the extras when the cross cast succeeds; otherwise it works on the
 * shared Project and GLCore itself, with ProjectLock held for engine calls and the preview's
 * context borrowed around them.
 */
#include "editor/main/MainWindowPageExtras.h"

#include <mutex>

#include "editor/main/MainWindowPages.h"
#include "project/Globals.h"
#include "project/ProjectHousekeeping.h"
#include "runtime/UnitGLCore.h"

namespace gd {

TMainWindowPageExtras* PageExtras(TMainWindowServices& window) {
  return dynamic_cast<TMainWindowPageExtras*>(&window);
}

void RenderF11(TMainWindowServices& window) {
  if (TMainWindowPageExtras* extras = PageExtras(window)) {
    extras->RenderF11();
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(ProjectLock);
    Project.Changed = true;
    Project.ShaderUpdatePending = true;
    ResetProjectRuntimeState();
    if (GLCore) GLCore->HasLastTime = false;
  }
  // ProjectLock is released before the context switch and taken again only for the shader build;
  // without a context the build is skipped, but the frame is still requested.
  if (GLCore && window.MakePreviewContextCurrent()) {
    {
      std::lock_guard<std::recursive_mutex> lock(ProjectLock);
      GLCore->UpdateShaders();
    }
    window.RestorePreviousContext();
  }
  window.RenderPreview();
}

void RecreateGPUResourcesInContext(TMainWindowServices& window) {
  if (TMainWindowPageExtras* extras = PageExtras(window)) {
    extras->RecreateGPUResourcesInContext();
    return;
  }
  if (GLCore && window.MakePreviewContextCurrent()) {
    {
      std::lock_guard<std::recursive_mutex> lock(ProjectLock);
      GLCore->UpdateResources();
    }
    window.RestorePreviousContext();
  }
}

}  // namespace gd
