#include "script/core/ZEVRAStackGuard.h"

#include <pthread.h>

#include "script/support/ZEVRAErrors.h"

namespace gd::script {

namespace {

// What is kept free below the limit: room for the deepest single step of a
// walker plus the unwinder that carries the exception out (sanitizer builds
// use much larger frames).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kMargin = 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kMargin = 1024 * 1024;
#else
constexpr std::size_t kMargin = 256 * 1024;
#endif
#else
constexpr std::size_t kMargin = 256 * 1024;
#endif

std::uintptr_t ComputeLimit() {
  pthread_attr_t attr;
  void* addr = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
  }
  char here;
  const auto sp = reinterpret_cast<std::uintptr_t>(&here);
  auto low = reinterpret_cast<std::uintptr_t>(addr);
  if (addr == nullptr || size == 0 || sp < low || sp > low + size) {
    // Unknown bounds: assume a conservative 1 MiB below the current frame.
    low = sp > (1u << 20) ? sp - (1u << 20) : 0;
  }
  // Keep at least an eighth of the stack (and the fixed margin) in reserve.
  std::size_t margin = kMargin;
  if (size / 8 > margin) margin = size / 8;
  if (sp - low < 2 * margin) margin = (sp - low) / 2;
  return low + margin;
}

}  // namespace

std::uintptr_t StackGuardLimit() {
  thread_local const std::uintptr_t limit = ComputeLimit();
  return limit;
}

void RaiseNestingTooDeep() { throw EZEVRASyntaxError(u"Nesting too deep"); }

}  // namespace gd::script
