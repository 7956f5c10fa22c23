// One input of the script-run fuzz target, shared by the libFuzzer target
// (RunFuzz.cpp) and the regression test that replays the kept inputs
// (ZEVRARunTest.cpp). The first byte picks the mode: bit 0 strict code,
// bit 1 a collector step at every trigger point, bit 2 JSON text instead of
// a program; the rest is the source. Every run is bounded: a recursion
// limit, a wall-clock budget polled through OnPeriodic, and a cap on live
// objects; a script gives a value or an engine error, never a crash.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAObject.h"
#include "script/support/ZEVRAStrings.h"

namespace gd::script::fuzz {

inline void RunScriptInput(const std::uint8_t* data, std::size_t size, int budgetMs = 300) {
  if (size == 0) return;
  const std::uint8_t mode = data[0];
  const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  auto instance = TZEVRA::Create(0);
  TZEVRA& e = *instance;
  e.IsStrict = (mode & 1) != 0;
  e.GCStress = (mode & 2) != 0;
  e.RecursionLimit = 300;
  std::size_t printed = 0;
  e.GlobalObject->RegisterNativeFunction(
      u"print",
      [&](TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
        for (std::int32_t i = 0; i < count; ++i) printed += e.ToStr(*arguments[i]).size();
        result = TZEVRAValue{};
      },
      1, kZEVRAWritable | kZEVRAConfigurable);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
  e.CodeTracing = true;
  e.OnPeriodic = [deadline](TZEVRA& self) {
    return std::chrono::steady_clock::now() < deadline && self.GarbageCollector->ObjectCount < 2000000;
  };
  try {
    TZEVRAValue result;
    if (mode & 4) {
      e.JSONEval(ZEVRAUTF8ToUTF16(source), result);
    } else {
      auto tree = TZEVRACompiler(e).Compile(source, "", false, false);
      if (tree) e.Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
    }
    (void)e.ToStr(result);
  } catch (const EZEVRAError&) {
    // A script's own error (thrown, syntax, range, recursion limit).
  } catch (const std::bad_alloc&) {
    // A script may ask for more memory than there is (s += s in a loop);
    // the host sees the allocation failure.
  } catch (const std::length_error&) {
    // The same for a string longer than the library can hold.
  }
}

}  // namespace gd::script::fuzz
