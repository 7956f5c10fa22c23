// Interposes the C++ runtime's __cxa_throw (Itanium C++ ABI 2.4.3). The hook
// only records the stack and then calls the next definition, which is the
// runtime's own, or a sanitizer's interceptor that forwards to it.
#include "platform/ThrowHook.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>

namespace gd::platform::detail {

namespace {
thread_local ThrowStackRecord t_stack;
}

const ThrowStackRecord& ThrowStack() { return t_stack; }

}  // namespace gd::platform::detail

namespace std {
class type_info;
}

extern "C" {

using CxaThrowFn = void (*)(void*, std::type_info*, void (*)(void*));

[[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  static CxaThrowFn next = reinterpret_cast<CxaThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
  auto& rec = gd::platform::detail::t_stack;
  constexpr int kMax = gd::platform::detail::ThrowStackRecord::kMaxFrames;
  void* frames[kMax + 4];
  const int n = backtrace(frames, kMax + 4);
  // Drop the frames of this hook (and of any interceptor that sanitizers
  // place in front of it): the record starts at the throwing function.
  int first = 0;
  for (int i = 0; i < n && i < 4; ++i) {
    Dl_info info{};
    if (dladdr(frames[i], &info) != 0 && info.dli_saddr == reinterpret_cast<void*>(&__cxa_throw)) {
      first = i + 1;
    }
  }
  rec.count = 0;
  for (int i = first; i < n && rec.count < kMax; ++i) rec.frames[rec.count++] = frames[i];
  if (next == nullptr) std::abort();
  next(object, type, destroy);
  std::abort();  // the runtime's __cxa_throw never returns
}

}  // extern "C"
