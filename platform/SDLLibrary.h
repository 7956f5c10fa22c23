// SDL2's entry points, for the window and input (SDLWindow), the SDL audio
// back end and the crash report's message box: the library is opened the
// first time one of them needs it (see GD_ENTRY_POINT_MEMBER).
#pragma once

#include <SDL.h>

#include "platform/SharedLibrary.h"

namespace gd::platform {

#define GD_SDL_ENTRY_POINTS(X)                                                                                       \
  X(SDL_AudioInit) X(SDL_CloseAudioDevice) X(SDL_CreateWindow) X(SDL_DestroyWindow) X(SDL_GL_CreateContext)         \
  X(SDL_GL_DeleteContext) X(SDL_GL_GetDrawableSize) X(SDL_GL_GetSwapInterval) X(SDL_GL_MakeCurrent)                  \
  X(SDL_GL_ResetAttributes) X(SDL_GL_SetAttribute) X(SDL_GL_SetSwapInterval) X(SDL_GL_SwapWindow)                    \
  X(SDL_GetAudioDriver) X(SDL_GetCurrentAudioDriver) X(SDL_GetCurrentVideoDriver) X(SDL_GetDesktopDisplayMode)       \
  X(SDL_GetDisplayMode) X(SDL_GetError) X(SDL_GetKeyboardFocus) X(SDL_GetNumAudioDrivers) X(SDL_GetNumDisplayModes)  \
  X(SDL_GetScancodeFromKey) X(SDL_GetWindowID) X(SDL_HideWindow) X(SDL_InitSubSystem) X(SDL_OpenAudioDevice)         \
  X(SDL_PauseAudioDevice) X(SDL_PollEvent) X(SDL_PushEvent) X(SDL_QuitSubSystem) X(SDL_RaiseWindow) X(SDL_ResetHint) \
  X(SDL_SetHintWithPriority) X(SDL_SetWindowDisplayMode) X(SDL_SetWindowInputFocus) X(SDL_ShowCursor)                \
  X(SDL_ShowSimpleMessageBox) X(SDL_ShowWindow) X(SDL_WaitEventTimeout) X(SDL_getenv) X(SDL_strcasestr) X(SDL_strcmp)

struct SDLLibrary {
  GD_SDL_ENTRY_POINTS(GD_ENTRY_POINT_MEMBER)

  explicit SDLLibrary(const SharedLibrary& library) { GD_SDL_ENTRY_POINTS(GD_ENTRY_POINT_BIND) }

  // Opens libSDL2 on the first call (thread-safe) and keeps it for the rest
  // of the process; throws ESharedLibrary when it cannot be loaded, and
  // again on the next call.
  static const SDLLibrary& Get();
};

}  // namespace gd::platform
