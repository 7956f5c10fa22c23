/*
 * Holds the callbacks that upper layers register in atomics that start out null, so registering
 * and reading need no lock.
 */
#include "project/ProjectServices.h"

#include <atomic>

namespace gd {

namespace {
std::atomic<TLoadingProgressHook> loadingProgressHook{nullptr};
std::atomic<IEditorProjectHooks*> editorProjectHooks{nullptr};
std::atomic<void (*)(std::uint32_t)> deleteProgramHook{nullptr};
std::atomic<void (*)(std::uint32_t)> deleteShaderHook{nullptr};
std::atomic<void (*)(TGLTFScene&)> releaseGLTFSceneHook{nullptr};
}  // namespace

void SetLoadingProgressHook(TLoadingProgressHook hook) { loadingProgressHook = hook; }

bool UpdateLoadingProgress(float fraction, std::int32_t texture, std::int32_t frames) {
  // Loaded once, so that clearing the hook between the test and the call cannot lead to a call
  // through null.
  const TLoadingProgressHook hook = loadingProgressHook;
  return hook ? hook(fraction, texture, frames) : false;
}

void SetEditorProjectHooks(IEditorProjectHooks* hooks) { editorProjectHooks = hooks; }
IEditorProjectHooks* EditorProjectHooks() { return editorProjectHooks; }

// Passing a default-constructed struct unregisters all three, since its members are null.
void SetGLObjectReleaseHooks(const TGLObjectReleaseHooks& hooks) {
  deleteProgramHook = hooks.DeleteProgram;
  deleteShaderHook = hooks.DeleteShader;
  releaseGLTFSceneHook = hooks.ReleaseGLTFScene;
}

// Returns a snapshot: ClearProject tests and calls the same pointers even if the hooks change
// meanwhile.
TGLObjectReleaseHooks GLObjectReleaseHooks() { return {deleteProgramHook.load(), deleteShaderHook.load(), releaseGLTFSceneHook.load()};
}

}  // namespace gd
