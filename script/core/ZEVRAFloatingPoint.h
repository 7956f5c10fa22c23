// The floating-point mode the engine computes in while it compiles and runs
// script code: every exception masked (invalid, denormal, division by zero,
// overflow, underflow, precision), rounding to nearest, double precision.
// `TZEVRAFloatingPointGuard` sets it for one scope and puts back on every
// exit each setting it had to change; a setting that already matches is
// neither written nor restored.
#pragma once

#include <cstdint>

namespace gd::script {

// The thread's floating-point control state as the guard sees it. On x86 the
// x87 control word and the SSE MXCSR control bits; elsewhere the <fenv.h>
// rounding mode and the enabled-trap set.
struct TZEVRAFloatingPointState {
  std::uint16_t X87ControlWord = 0;
  std::uint32_t MXCSR = 0;
  int Rounding = 0;
  int EnabledTraps = 0;
};

TZEVRAFloatingPointState ReadFloatingPointState();
// True when every setting of the state is already the engine's.
bool IsEngineFloatingPointState(const TZEVRAFloatingPointState& state);

class TZEVRAFloatingPointGuard {
 public:
  TZEVRAFloatingPointGuard() : TZEVRAFloatingPointGuard(true) {}
  // An inactive guard does nothing: script code that a running activation
  // calls directly already computes in the engine's mode.
  explicit TZEVRAFloatingPointGuard(bool active) {
    if (active) Enter();
  }
  ~TZEVRAFloatingPointGuard() {
    if (changedX87_ || changedSSE_ || changedRounding_ || changedTraps_) Restore();
  }
  TZEVRAFloatingPointGuard(const TZEVRAFloatingPointGuard&) = delete;
  TZEVRAFloatingPointGuard& operator=(const TZEVRAFloatingPointGuard&) = delete;

 private:
  void Enter();
  void Restore();
  TZEVRAFloatingPointState saved_;
  bool changedX87_ = false;
  bool changedSSE_ = false;
  bool changedRounding_ = false;
  bool changedTraps_ = false;
};

}  // namespace gd::script
