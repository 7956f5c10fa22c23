#include "script/core/ZEVRAFloatingPoint.h"

#include <cfenv>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define GD_ZEVRA_X86_FP 1
#endif

namespace gd::script {

namespace {

#ifdef GD_ZEVRA_X86_FP
// x87: exception masks bits 0-5, precision bits 8-9 (2 = 53-bit), rounding
// bits 10-11 (0 = nearest). Infinity control (bit 12) is left alone.
constexpr std::uint16_t kX87Masks = 0x003F;
constexpr std::uint16_t kX87Precision = 0x0300, kX87Double = 0x0200;
constexpr std::uint16_t kX87Rounding = 0x0C00;
// MXCSR: exception masks bits 7-12, rounding bits 13-14; bits 0-5 are the
// sticky status flags.
constexpr std::uint32_t kSSEMasks = 0x1F80, kSSERounding = 0x6000;

std::uint16_t ReadX87() {
  std::uint16_t cw = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}
void WriteX87(std::uint16_t cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }

std::uint16_t EngineX87(std::uint16_t cw) {
  return std::uint16_t((cw | kX87Masks) & ~(kX87Precision | kX87Rounding)) | kX87Double;
}
std::uint32_t EngineSSE(std::uint32_t csr) { return (csr | kSSEMasks) & ~kSSERounding; }
#endif

constexpr int kAllTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT;

int EnabledTraps() {
#if defined(__GLIBC__)
  return fegetexcept() & kAllTraps;
#else
  return 0;
#endif
}

}  // namespace

TZEVRAFloatingPointState ReadFloatingPointState() {
  TZEVRAFloatingPointState s;
#ifdef GD_ZEVRA_X86_FP
  s.X87ControlWord = ReadX87();
  s.MXCSR = _mm_getcsr();
#endif
  s.Rounding = std::fegetround();
  s.EnabledTraps = EnabledTraps();
  return s;
}

bool IsEngineFloatingPointState(const TZEVRAFloatingPointState& s) {
#ifdef GD_ZEVRA_X86_FP
  if (EngineX87(s.X87ControlWord) != s.X87ControlWord) return false;
  if (EngineSSE(s.MXCSR) != s.MXCSR) return false;
#endif
  return s.Rounding == FE_TONEAREST && s.EnabledTraps == 0;
}

void TZEVRAFloatingPointGuard::Enter() {
#ifdef GD_ZEVRA_X86_FP
  // The control registers hold masks, precision and rounding together, so
  // on x86 they are compared and written whole; <fenv.h>'s rounding mode
  // and trap set are views of the same registers, so they are not read
  // (the guard runs on every activation of script code).
  saved_.X87ControlWord = ReadX87();
  saved_.MXCSR = _mm_getcsr();
  const std::uint16_t x87 = EngineX87(saved_.X87ControlWord);
  if (x87 != saved_.X87ControlWord) {
    WriteX87(x87);
    changedX87_ = true;
  }
  const std::uint32_t sse = EngineSSE(saved_.MXCSR);
  if (sse != saved_.MXCSR) {
    _mm_setcsr(sse);
    changedSSE_ = true;
  }
#else
  saved_ = ReadFloatingPointState();
  if (saved_.Rounding != FE_TONEAREST) {
    std::fesetround(FE_TONEAREST);
    changedRounding_ = true;
  }
#if defined(__GLIBC__)
  if (saved_.EnabledTraps != 0) {
    fedisableexcept(kAllTraps);
    changedTraps_ = true;
  }
#endif
#endif
}

void TZEVRAFloatingPointGuard::Restore() {
#ifdef GD_ZEVRA_X86_FP
  if (changedX87_) WriteX87(saved_.X87ControlWord);
  // The caller's status flags come back too: a flag the compilation raised
  // must not fire a trap the caller unmasked.
  if (changedSSE_) _mm_setcsr(saved_.MXCSR);
#endif
  if (changedRounding_) std::fesetround(saved_.Rounding);
#if defined(__GLIBC__)
  if (changedTraps_) feenableexcept(saved_.EnabledTraps);
#endif
}

}  // namespace gd::script
