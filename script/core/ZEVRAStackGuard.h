// The guard every recursive walker of the front end calls on entry: it
// measures the native stack left to the current thread (not a depth count)
// and raises EZEVRASyntaxError "Nesting too deep" before it runs out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gd::script {

// Lowest usable stack address of the calling thread plus the safety margin;
// computed once per thread.
std::uintptr_t StackGuardLimit();

[[noreturn]] void RaiseNestingTooDeep();

inline void CheckStackDepth() {
  char probe;
  if (reinterpret_cast<std::uintptr_t>(&probe) < StackGuardLimit()) RaiseNestingTooDeep();
}

}  // namespace gd::script
