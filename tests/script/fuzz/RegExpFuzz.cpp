// libFuzzer target: regular-expression compile and match. The input is
// flags byte, then UTF-8 pattern text up to the first NUL, then the UTF-8
// subject; every start index up to 64 is tried under small step and
// backtrack limits, once as given and once behind an empty lookahead, which
// turns the start-index filter off (two more steps, one more stack entry);
// both must agree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRARegExp.h"
#include "script/support/ZEVRAStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gd::script;
  if (size < 1) return 0;
  const std::uint8_t flags = data[0] & 7;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t nul = rest.find('\0');
  const std::u16string pattern = ZEVRAUTF8ToUTF16(rest.substr(0, nul));
  const std::u16string input = nul == std::string_view::npos ? u"" : ZEVRAUTF8ToUTF16(rest.substr(nul + 1));
  TZEVRARegExpSettings settings;
  settings.RegExpTimeOutSteps = 20000;
  settings.RegExpBacktrackLimit = 20000;
  settings.CompatibilityFlags = (data[0] & 8) ? kZEVRACompatOctalEscape : 0;
  TZEVRARegExpSettings unfiltered = settings;
  unfiltered.RegExpTimeOutSteps += 2;
  unfiltered.RegExpBacktrackLimit += 1;
  TZEVRARegExp re(settings), reTraced(unfiltered);
  try {
    re.Compile(pattern, flags);
  } catch (const EZEVRASyntaxError&) {
    return 0;
  }
  try {
    reTraced.Compile(u"(?=)(?:" + pattern + u")", flags);
  } catch (const EZEVRASyntaxError&) {  // one nesting level too deep
    return 0;
  }
  (void)re.Disassemble();
  TZEVRARegExpCaptures caps, capsTraced;
  for (std::uint32_t start = 0; start <= input.size() && start <= 64; ++start) {
    int outcome = 0, outcomeTraced = 0;
    try {
      outcome = re.Match(input, start, caps) ? 1 : 0;
      if (outcome)
        for (const auto& c : caps)
          if (c.Start != -1 && (c.Start < 0 || c.End < c.Start || std::size_t(c.End) > input.size())) __builtin_trap();
    } catch (const EZEVRAError&) {  // the backtrack limit: an expected outcome
      outcome = 2;
    }
    try {
      outcomeTraced = reTraced.Match(input, start, capsTraced) ? 1 : 0;
    } catch (const EZEVRAError&) {
      outcomeTraced = 2;
    }
    // The filter only skips runs that fail; the unfiltered run may instead
    // hit the backtrack limit where the filtered one fails at once.
    if (outcome == 1 && (outcomeTraced != 1 || caps != capsTraced)) __builtin_trap();
    if (outcomeTraced == 1 && outcome != 1) __builtin_trap();
    if (outcome == 2 && outcomeTraced != 2) __builtin_trap();
  }
  return 0;
}
