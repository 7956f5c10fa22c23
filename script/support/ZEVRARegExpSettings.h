// The engine-instance settings that the regular-expression engine reads. The
// engine instance owns one of these; tests and tools make their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace gd::script {

// Compatibility bit: "\0" followed by two octal digits is an octal escape.
inline constexpr std::uint32_t kZEVRACompatOctalEscape = 0x10;

struct TZEVRARegExpSettings {
  std::uint32_t CompatibilityFlags = 0;
  // 0 = quiet; above 0 a match traces every instruction; DebugDump writes
  // the disassembly above 1 and the class dump above 2.
  std::int32_t RegExpDebug = 0;
  // Instructions one match may execute; below 1 = unlimited.
  std::int64_t RegExpTimeOutSteps = 0;
  // Debug output: a UTF-8 text and whether a line ends after it. Unset =
  // nothing is written.
  std::function<void(std::string_view text, bool endOfLine)> OnDebugOutput;
  // Matcher states an expression keeps between matches. The backtracking
  // stacks' storage is kept while it holds at most this many times 4,096
  // entries and released after the match otherwise.
  std::int32_t RegExpStateCacheSize = 16;
  // Entries the backtracking stack of one match may hold (choice points and
  // undo records); beyond it the match raises EZEVRAError "Recursion limit
  // reached". Below 1 = the default.
  std::int64_t RegExpBacktrackLimit = 10'000'000;
  // Instructions after which a match starts remembering the choice points
  // that failed, to skip them when reached again in the same state (it
  // changes no result; tests set it low to exercise it).
  std::int64_t RegExpMemoAfterSteps = 1 << 16;
};

}  // namespace gd::script
