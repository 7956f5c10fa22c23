/*
 * Holds one dlopen handle, where null means nothing is open. The destructor, or a move assignment
 * that replaces the handle, closes it. Failure to open either throws with dlerror's text or leaves
 * an empty object for IsOpen to report.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace gd::platform {

SharedLibrary::SharedLibrary(const std::string& nameOrPath) {
  handle_ = dlopen(nameOrPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* err = dlerror();
    throw ESharedLibrary(std::string("dlopen: ") + (err ? err : nameOrPath));
  }
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  // Without this test a self-assignment would close the very handle it is about to keep.
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

SharedLibrary SharedLibrary::TryOpen(const std::string& nameOrPath, bool keepLoaded) {
  SharedLibrary lib;
  lib.handle_ = dlopen(nameOrPath.c_str(), RTLD_NOW | RTLD_LOCAL | (keepLoaded ? RTLD_NODELETE : 0));
  return lib;
}

SharedLibrary SharedLibrary::OpenForProcess(const char* soname, const char* what) {
  SharedLibrary lib = TryOpen(soname, true);
  if (!lib.IsOpen()) {
    // Still the message of TryOpen's dlopen, since moving or destroying an empty object makes no
    // dl call that could replace it.
    const char* err = dlerror();
    throw ESharedLibrary(std::string("cannot load ") + what + ": " + (err ? err : soname));
  }
  return lib;
}

void* SharedLibrary::Symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

void* SharedLibrary::RequireSymbol(const char* name) const {
  if (handle_ == nullptr) throw ESharedLibrary(std::string("dlsym: no library for ") + name);
  // Clears an older error, so that the text read below belongs to this lookup.
  dlerror();
  void* p = dlsym(handle_, name);
  if (p == nullptr) {
    // dlerror names the library: "libfoo.so.1: undefined symbol: foo_open".
    const char* err = dlerror();
    throw ESharedLibrary(std::string("dlsym: ") + (err ? err : name));
  }
  return p;
}

}  // namespace gd::platform
