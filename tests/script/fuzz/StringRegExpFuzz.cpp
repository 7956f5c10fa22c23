// libFuzzer target: the string and regular-expression built-ins in one
// engine instance. Input: a flags byte (bits 0-2 g/i/m, bit 3 a script
// "exec" that returns a made-up result, bit 4 compatibility "js"), then the
// UTF-8 pattern, the subject and the replacement text separated by NUL
// bytes. The script runs RegExp construction, exec with lastIndex
// sequences, test, match, replace (text and function), search and split,
// and the string forms of replace and split, then reads the legacy match
// properties ("js" only); an engine error is an
// expected outcome, a crash or a sanitizer report is not.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAObject.h"
#include "script/support/ZEVRAStrings.h"

namespace {

const char kScript[] =
    "var out = [], re;"
    "try { re = new RegExp(p, f); } catch (e) { re = new RegExp(''); }"
    "if (fake) re.exec = function (t) { return this.lastIndex++ > 3 ? null : {index: this.lastIndex * 7 - 9, 0: t.slice(1, 3), 1: t}; };"
    "for (var i = 0; i < 4; i++) { var m = re.exec(s); out.push(m && m.index, re.lastIndex); if (!m) break; }"
    "re.lastIndex = s.length; out.push(re.test(s));"
    "out.push(s.match(re), s.replace(re, r), s.replace(re, function () { return arguments.length + r; }), s.search(re),"
    " s.split(re), s.split(re, 3), s.replace(p, r), s.split(p), s.split(r, 2), s.indexOf(p), s.lastIndexOf(r), re.toString(),"
    " s.toUpperCase(), r.toLowerCase(), s.trim(), s.substr(-2, 5), s.slice(1, -1), s.substring(5, 1), s.charCodeAt(2),"
    " re['$1'], re['$+'], re.leftContext, re.rightContext, re.lastMatch);"
    "out.join('|').length;";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gd::script;
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view parts[3];
  for (int k = 0; k < 3; ++k) {
    const std::size_t nul = k < 2 ? rest.find('\0') : std::string_view::npos;
    parts[k] = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  auto instance = TZEVRA::Create((flags & 16) ? kZEVRACompatJS : 0);
  TZEVRA& e = *instance;
  e.RecursionLimit = 300;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  e.CodeTracing = true;
  e.OnPeriodic = [deadline](TZEVRA& self) {
    return std::chrono::steady_clock::now() < deadline && self.GarbageCollector->ObjectCount < 2000000;
  };
  std::u16string flagText;
  if (flags & 1) flagText += u'g';
  if (flags & 2) flagText += u'i';
  if (flags & 4) flagText += u'm';
  e.GlobalObject->Put(u"p", TZEVRAValue::String(ZEVRAUTF8ToUTF16(parts[0])), false);
  e.GlobalObject->Put(u"s", TZEVRAValue::String(ZEVRAUTF8ToUTF16(parts[1])), false);
  e.GlobalObject->Put(u"r", TZEVRAValue::String(ZEVRAUTF8ToUTF16(parts[2])), false);
  e.GlobalObject->Put(u"f", TZEVRAValue::String(flagText), false);
  e.GlobalObject->Put(u"fake", TZEVRAValue::Boolean((flags & 8) != 0), false);
  try {
    auto tree = TZEVRACompiler(e).Compile(kScript, "", false, false);
    TZEVRAValue result;
    if (tree) e.Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
  } catch (const EZEVRAError&) {
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return 0;
}
