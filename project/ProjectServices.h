// What the project layer needs of the layers above it. Each of those
// registers its part here at start-up; without a registration the project
// behaves as it must where that layer is absent (no loading bar in the
// editor, no editor windows in the player, no GL objects before a context).
#pragma once

#include <cstdint>
#include <stdexcept>

namespace gd {

struct TGLTFScene;

// ------------------------------------------------ the standalone player

// The user aborted the player's loading (Escape or closing the window). The
// player's progress hook raises it; it passes through the project loader
// unchanged up to the player.
class EDemoAbort : public std::runtime_error {
 public:
  EDemoAbort() : std::runtime_error("Error!") {}
};

// Draws the loading bar at fraction (0..1 of the loaders' share) for the
// given number of frames, with an extra GL program (0 none); returns whether
// it drew. Raises EDemoAbort when the user aborted meanwhile.
using TLoadingProgressHook = bool (*)(float fraction, std::int32_t texture, std::int32_t frames);
// The player sets its hook before loading and may clear it (nullptr) after.
void SetLoadingProgressHook(TLoadingProgressHook hook);
// What loaders call between their steps: the hook's result, or false
// without a hook.
bool UpdateLoadingProgress(float fraction, std::int32_t texture, std::int32_t frames);

// ------------------------------------------------ the editor

// The editor's windows that hold state tied to the project. Registered by
// the editor's main window while it exists; none in the player.
class IEditorProjectHooks {
 public:
  virtual ~IEditorProjectHooks() = default;
  // Empties the timeline's undo list, freeing its records. Called by
  // ClearProject before it takes ProjectLock.
  virtual void ClearTimelineUndo() = 0;
  // The envelope and camera-path editors drop their references into the
  // project's scenes, which are about to be freed. Called under ProjectLock.
  virtual void DropSceneReferences() = 0;
};
void SetEditorProjectHooks(IEditorProjectHooks* hooks);
IEditorProjectHooks* EditorProjectHooks();

// ------------------------------------------------ the render engine

// Deletes GL program and shader objects that shader records name. Registered
// by the render engine once it has a context; ClearProject calls them for
// every handle of 0 or more and then forgets the handle.
// ReleaseGLTFScene frees what the engine made for a glTF scene slot (its
// document, GL objects and instances) and clears the slot's created flag;
// ClearProject calls it for every slot before the slots are retired.
struct TGLObjectReleaseHooks {
  void (*DeleteProgram)(std::uint32_t program) = nullptr;
  void (*DeleteShader)(std::uint32_t shader) = nullptr;
  void (*ReleaseGLTFScene)(TGLTFScene& slot) = nullptr;
};
void SetGLObjectReleaseHooks(const TGLObjectReleaseHooks& hooks);
TGLObjectReleaseHooks GLObjectReleaseHooks();

}  // namespace gd
