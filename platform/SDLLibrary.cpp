/*
 * Binds SDL2 once through a function-local static; a throw leaves it unset.
 */
#include "platform/SDLLibrary.h"

namespace gd::platform {

const SDLLibrary& SDLLibrary::Get() {
  static const SDLLibrary library(SharedLibrary::OpenForProcess("libSDL2-2.0.so.0", "SDL2"));
  return library;
}

}  // namespace gd::platform
