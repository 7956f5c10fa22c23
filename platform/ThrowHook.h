// Records the stack of every C++ throw on the throwing thread, so that a
// crash report can show where an exception was raised after it has unwound.
#pragma once

namespace gd::platform::detail {

struct ThrowStackRecord {
  static constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  int count = 0;
};

const ThrowStackRecord& ThrowStack();

}  // namespace gd::platform::detail
