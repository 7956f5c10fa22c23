// js-regex: the script engine's regular expressions on the command line.
// Input: JSON lines {"p": pattern, "f": flags, "s": [inputs]}. Output: one
// JSON line per input line: "syntax error", or per input an array over the
// start indexes 0..length of null (no match) or the captures ([start, end]
// or null for an undefined group), or the error message of a match that
// raised.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "base/TarvoJSON.h"
#include "base/UTF8.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRARegExp.h"
#include "tools/ToolRegistry.h"

namespace {

using namespace gd::script;

// Handles standard input one line at a time: the JSON is parsed, the flag letters become bits, the
// pattern is compiled through one cache shared by the whole run, and each input is then matched
// separately from each start index. A pattern that doesn't compile costs only its own line, while
// malformed JSON or a non-object ends the command with a usage error. The answer for a line is
// gathered in one string and written once its last input is finished.
void AppendJSONString(std::string& out, std::u16string_view s) {
  gd::TTarvoJSONItemString item{std::u16string(s)};
  out += gd::TarvoJSONStringify(&item, false);
}

int JsRegex(const gd::tool::Arguments& args) {
  TZEVRARegExpSettings settings;
  settings.RegExpTimeOutSteps = args.Int("--steps", INT64_MIN, INT64_MAX, settings.RegExpTimeOutSteps);
  settings.RegExpDebug = std::int32_t(args.Int("--debug", INT32_MIN, INT32_MAX, settings.RegExpDebug));
  settings.RegExpBacktrackLimit = args.Int("--backtrack-limit", INT64_MIN, INT64_MAX, settings.RegExpBacktrackLimit);
  settings.CompatibilityFlags = std::uint32_t(args.Int("--compat", 0, UINT32_MAX, settings.CompatibilityFlags));
  if (!args.Has("--jsonl")) throw gd::tool::UsageError{"--jsonl is needed"};
  // Debug text goes to stderr, so stdout carries nothing but the JSON lines.
  settings.OnDebugOutput = [](std::string_view text, bool eol) {
    std::cerr << text;
    if (eol) std::cerr << '\n';
  };
  TZEVRARegExpCache cache(settings);
  std::string line;
  while (std::getline(std::cin, line)) {
    // A blank line gives no output line, so answers pair up with the non-blank input lines only.
    if (line.empty()) continue;
    std::string out;
    gd::TTarvoJSONItemPtr doc;
    try {
      doc = gd::TarvoJSON::parse(line);
    } catch (const gd::ETarvoJSONSyntaxError& e) {
      throw gd::tool::UsageError{"input line " + gd::tool::Shown(line) + ": " + e.what()};
    }
    auto* obj = doc->Kind() == gd::TTarvoJSONKind::Object ? static_cast<gd::TTarvoJSONItemObject*>(doc.get()) : nullptr;
    if (!obj) throw gd::tool::UsageError{"not a JSON object: " + line};
    const std::u16string pattern = gd::TarvoJSONGetString(obj->GetValue("p"), u"");
    const std::u16string flagText = gd::TarvoJSONGetString(obj->GetValue("f"), u"");
    std::uint8_t flags = 0;
    bool badFlag = false;
    for (char16_t c : flagText) {
      const std::uint8_t bit = c == u'g' ? kRegExpGlobal : c == u'i' ? kRegExpIgnoreCase : c == u'm' ? kRegExpMultiline : 0;
      // An unknown letter maps to 0 and a repeated one finds its bit already set; both are errors.
      // For "gig" the second g trips the check.
      if (bit == 0 || (flags & bit)) badFlag = true;
      flags |= bit;
    }
    TZEVRARegExpRef re;
    try {
      // Raised inside the try so that bad flags take the same path as a pattern error, without
      // asking the cache.
      if (badFlag) RaiseSyntaxError(u"regex syntax error");
      re = TZEVRARegExpRef(cache.Get(pattern, flags));
    } catch (const EZEVRASyntaxError&) {
      std::cout << "\"syntax error\"\n";
      continue;
    }
    if (settings.RegExpDebug > 0) re->DebugDump();
    out += '[';
    auto* inputs = obj->GetValue("s");
    // A missing or non-array "s" counts as no inputs, and the line prints [].
    const int count = inputs && inputs->Kind() == gd::TTarvoJSONKind::Array
                          ? static_cast<gd::TTarvoJSONItemArray*>(inputs)->Count() : 0;
    for (int k = 0; k < count; ++k) {
      const std::u16string input =
          gd::TarvoJSONGetString(static_cast<gd::TTarvoJSONItemArray*>(inputs)->GetItem(k), u"");
      if (k) out += ',';
      out += '[';
      // The end position is included, since an empty match can succeed there: "ab" gives entries
      // for 0, 1 and 2, and an empty input still gives one.
      for (std::size_t start = 0; start <= input.size(); ++start) {
        if (start) out += ',';
        TZEVRARegExpCaptures caps;
        try {
          if (!re->Match(input, std::uint32_t(start), caps)) {
            out += "null";
            continue;
          }
        } catch (const EZEVRAError& e) {
          // The message takes the place of this start's entry only. The comma was written before
          // the match, so going on keeps the array well formed.
          AppendJSONString(out, e.UTF16Message());
          continue;
        }
        out += '[';
        for (std::size_t g = 0; g < caps.size(); ++g) {
          if (g) out += ',';
          // A negative start marks a group that took no part. For (a)|b on "b" at 0 the entry is
          // [[0,1],null].
          if (caps[g].Start < 0)
            out += "null";
          else
            out += "[" + std::to_string(caps[g].Start) + "," + std::to_string(caps[g].End) + "]";
        }
        out += ']';
      }
      out += ']';
    }
    out += "]\n";
    std::cout << out;
  }
  return 0;
}

GD_TOOL_COMMAND("js-regex", "[--steps N] [--debug L] [--backtrack-limit N] [--compat BITS] --jsonl  (JSON lines {\"p\",\"f\",\"s\"} on stdin)", JsRegex);

}  // namespace
