// The engine instance, as far as the front end uses it: the strictness the
// parser switches, the compatibility bits, the line an error reports, the
// regular-expression cache that validates literals, and the set of programs
// whose code is live. The runtime adds the realm and the collector.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "script/support/ZEVRARegExp.h"
#include "script/support/ZEVRARegExpSettings.h"

namespace gd::script {

class TZEVRAASTNodeProgram;

// Compatibility bits (the script-level switch's words).
inline constexpr std::uint32_t kZEVRACompatUTF8Unsafe = 2;  // "utf8_unsafe"
inline constexpr std::uint32_t kZEVRACompatSGMLComments = 4;  // "sgmlcom"
inline constexpr std::uint32_t kZEVRACompatZEVRA = 8;  // "zevra"
inline constexpr std::uint32_t kZEVRACompatJS = 16;  // "js"

class TZEVRA {
 public:
  TZEVRA();
  ~TZEVRA();
  TZEVRA(const TZEVRA&) = delete;
  TZEVRA& operator=(const TZEVRA&) = delete;

  bool IsStrict = false;
  std::uint32_t Compatibility = 0;
  std::int32_t CurrentLineNumber = 0;
  TZEVRARegExpSettings RegExpSettings;
  std::unique_ptr<TZEVRARegExpCache> RegExpCache;
  std::set<TZEVRAASTNodeProgram*> LivePrograms;
};

}  // namespace gd::script
