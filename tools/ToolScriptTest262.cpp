// js-test262 --harness DIR [--gc-stress] [--timeout-ms N] [--compat …]
//   runs conformance tests, one job a line on standard input:
//     MODE <tab> HARNESS <tab> FILE [<tab> INCLUDE…]
//   MODE "strict" or "sloppy"; HARNESS "1" loads DIR/assert.js, DIR/sta.js
//   and the INCLUDE files (names in DIR) before the test, "0" runs the test
//   alone (raw). Each job runs in a fresh engine instance: the harness files
//   as sloppy global code, then the test (compiled as strict code for
//   "strict"). Every function body is generated before anything runs, so
//   the early errors the code generator finds count as errors of the parse
//   phase. One JSON line a job, written as soon as it ends:
//     {"result":"pass"|"parse"|"throw"|"timeout", "error":"NAME: MESSAGE",
//      "missing":["String.prototype.indexOf", …]}
//   "missing" names the library functions and values of ECMA-262 5.1 §15
//   that the test's own code reached although they are not built yet (see
//   kLibrary): a call of a registered native without a method, the call or
//   construction of a realm constructor that has no [[Call]]/[[Construct]]
//   of its own yet, or the use of a §15 property the realm lacks, which
//   this command adds as a recording stand-in. Reached from harness code
//   they are not counted (assert.js formats its messages with String and
//   JSON, which says nothing about the test).
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "script/core/ZEVRACode.h"
#include "script/compiler/ZEVRACodeGenerator.h"
#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRACodeContext.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAObject.h"
#include "script/support/ZEVRAStrings.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolScriptCommon.h"

namespace {

using namespace gd::script;

// The library of ECMA-262 5.1 §15 (and Annex B's escape, unescape, getYear,
// setYear, toGMTString, substr), by owner: functions, and after a '=' the
// value properties.
struct LibraryOwner {
  const char* Owner;
  const char* Functions;
  const char* Values;
};
const LibraryOwner kLibrary[] = {
    {"", "eval parseInt parseFloat isNaN isFinite decodeURI decodeURIComponent encodeURI encodeURIComponent escape unescape", ""},
    {"Object", "getPrototypeOf getOwnPropertyDescriptor getOwnPropertyNames create defineProperty defineProperties seal "
               "freeze preventExtensions isSealed isFrozen isExtensible keys", ""},
    {"Object.prototype", "toString toLocaleString valueOf hasOwnProperty isPrototypeOf propertyIsEnumerable", ""},
    {"Function.prototype", "toString apply call bind", ""},
    {"Array", "isArray", ""},
    {"Array.prototype", "toString toLocaleString concat join pop push reverse shift slice sort splice unshift indexOf "
                        "lastIndexOf every some forEach map filter reduce reduceRight", ""},
    {"String", "fromCharCode", ""},
    {"String.prototype", "toString valueOf charAt charCodeAt concat indexOf lastIndexOf localeCompare match replace "
                         "search slice split substring toLowerCase toLocaleLowerCase toUpperCase toLocaleUpperCase "
                         "trim substr", ""},
    {"Boolean.prototype", "toString valueOf", ""},
    {"Number", "", "MAX_VALUE MIN_VALUE NaN NEGATIVE_INFINITY POSITIVE_INFINITY"},
    {"Number.prototype", "toString toLocaleString valueOf toFixed toExponential toPrecision", ""},
    {"Math", "abs acos asin atan atan2 ceil cos exp floor log max min pow random round sin sqrt tan",
     "E LN10 LN2 LOG2E LOG10E PI SQRT1_2 SQRT2"},
    {"Date", "parse UTC now", ""},
    {"Date.prototype", "toString toDateString toTimeString toLocaleString toLocaleDateString toLocaleTimeString valueOf "
                       "getTime getFullYear getUTCFullYear getMonth getUTCMonth getDate getUTCDate getDay getUTCDay "
                       "getHours getUTCHours getMinutes getUTCMinutes getSeconds getUTCSeconds getMilliseconds "
                       "getUTCMilliseconds getTimezoneOffset setTime setMilliseconds setUTCMilliseconds setSeconds "
                       "setUTCSeconds setMinutes setUTCMinutes setHours setUTCHours setDate setUTCDate setMonth "
                       "setUTCMonth setFullYear setUTCFullYear toUTCString toISOString toJSON getYear setYear "
                       "toGMTString", ""},
    {"RegExp.prototype", "exec test toString", ""},
    {"Error.prototype", "toString", ""},
    {"JSON", "parse stringify", ""},
};

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> out;
  std::string w;
  for (const char* p = text;; ++p) {
    if (*p == ' ' || *p == 0) {
      if (!w.empty()) out.push_back(w);
      w.clear();
      if (!*p) break;
    } else {
      w += *p;
    }
  }
  return out;
}

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The object a dotted owner name reaches from the global object.
TZEVRAObject* Owner(TZEVRA& e, const std::string& path) {
  TZEVRAObject* o = e.GlobalObject;
  std::size_t at = 0;
  while (o && at < path.size()) {
    std::size_t dot = path.find('.', at);
    if (dot == std::string::npos) dot = path.size();
    TZEVRAValue v;
    TZEVRAObjectPropertyDescriptor d;
    if (!o->GetOwnProperty(U16(path.substr(at, dot - at)), d) || !(d.Presents & kZEVRAHasValue) ||
        d.Value.ValueType != vkObject)
      return nullptr;
    o = d.Value.Obj;
    at = dot + 1;
  }
  return o;
}

struct JobState {
  std::set<const TZEVRAASTNodeFunctionBody*> HarnessBodies;
  std::set<std::string> Missing;
};

// Every function body of a tree, outermost first.
std::vector<TZEVRAASTNodeFunctionBody*> Bodies(TZEVRAASTNode* root) {
  std::vector<TZEVRAASTNodeFunctionBody*> out;
  ForEachFunctionBody(root, [&out](TZEVRAASTNode*, TZEVRAASTNodeFunctionBody* body) { out.push_back(body); });
  return out;
}

void Note(TZEVRA& e, JobState& job, const std::string& name) {
  if (!e.LiveCodeContexts.empty()) {
    const TZEVRACode* code = e.LiveCodeContexts.back()->Code;
    if (code && job.HarnessBodies.count(code->Body)) return;
  }
  job.Missing.insert(name);
}

// Adds a recording stand-in for every §15 property the realm lacks.
void AddStandIns(TZEVRA& e, JobState& job) {
  for (const LibraryOwner& lib : kLibrary) {
    TZEVRAObject* owner = Owner(e, lib.Owner);
    if (!owner) continue;
    const std::string prefix = *lib.Owner ? std::string(lib.Owner) + "." : "";
    for (const std::string& name : Words(lib.Functions)) {
      TZEVRAObjectPropertyDescriptor d;
      const std::string full = prefix + name;
      if (owner->GetOwnProperty(U16(name), d)) {
        // A registered native without a method records under its full name
        // (eval is exempt: its calls are recognised by the interpreter).
        auto* native = d.Value.ValueType == vkObject ? dynamic_cast<TZEVRAObjectNativeFunction*>(d.Value.Obj) : nullptr;
        if (native && !native->Method && native != e.EvalFunction)
          native->Method = [&e, &job, full](TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
            Note(e, job, full);
            result = TZEVRAValue{};
          };
        continue;
      }
      owner->RegisterNativeFunction(
          U16(name),
          [&e, &job, full](TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
            Note(e, job, full);
            result = TZEVRAValue{};
          },
          0, kZEVRAWritable | kZEVRAConfigurable);
    }
    for (const std::string& name : Words(lib.Values)) {
      TZEVRAObjectPropertyDescriptor d;
      if (owner->GetOwnProperty(U16(name), d)) continue;
      const std::string full = prefix + name;
      auto* getter = new TZEVRAObjectNativeFunction(&e, e.FunctionPrototype, false);
      e.GarbageCollector->Add(getter);
      TZEVRAProtect protect(getter);
      getter->Method = [&e, &job, full](TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
        Note(e, job, full);
        result = TZEVRAValue{};
      };
      owner->OverwriteAccessor(U16(name), getter, nullptr, 0);
    }
  }
}

std::string ErrorText(TZEVRA& e, const EZEVRAError& error) {
  if (!dynamic_cast<const EZEVRAThrowException*>(&error))
    return UTF16ToUTF8(error.ErrorName()) + ": " + UTF16ToUTF8(error.UTF16Message());
  const TZEVRAValue& v = error.Value();
  std::string text;
  try {
    // (script code: within the run's budgets)
    e.HostConvertThrown(v, [&](const TZEVRAValue& name, const TZEVRAValue& message) {
      if (name.ValueType == vkString)
        text = UTF16ToUTF8(name.Str) + ": " + (message.ValueType == vkUndefined ? "" : UTF16ToUTF8(e.ToStr(message)));
      else  // an object without a "name" (Test262Error) speaks through its toString
        text = (v.ValueType == vkObject ? "" : "Thrown: ") + UTF16ToUTF8(e.ToStr(v));
    });
  } catch (const std::exception&) {
    // (an error, out of memory or the time limit while converting)
    return "Thrown: a value that cannot be converted to text";
  }
  return text;
}

std::string Json(const std::string& s) { return UTF16ToUTF8(QuoteJSONString(ZEVRAUTF8ToUTF16(s))); }

struct Job {
  bool Strict = false;
  bool Harness = true;
  std::string File;
  std::vector<std::string> Includes;
};

std::string RunJob(const Job& job, const std::string& harnessDir, bool gcStress, long long timeoutMs,
                   std::uint32_t compat) {
  auto instance = TZEVRA::Create(compat);
  TZEVRA& e = *instance;
  e.GCStress = gcStress;
  JobState state;
  e.OnMissingBuiltIn = [&state](TZEVRA& en, std::u16string_view name) { Note(en, state, UTF16ToUTF8(name)); };
  AddStandIns(e, state);
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  e.CodeTracing = true;
  e.OnPeriodic = [deadline, &timedOut](TZEVRA&) {
    if (std::chrono::steady_clock::now() < deadline) return true;
    timedOut = true;
    return false;
  };
  std::vector<std::string> files;
  if (job.Harness) {
    files.push_back(harnessDir + "/assert.js");
    files.push_back(harnessDir + "/sta.js");
    for (const std::string& inc : job.Includes) files.push_back(harnessDir + "/" + inc);
  }
  files.push_back(job.File);
  // The harness trees stay alive with the job: their bodies' addresses tell
  // harness code apart from the test's.
  std::vector<TZEVRAASTNodePtr<TZEVRAASTNode>> trees;
  std::string result = "pass", error;
  for (std::size_t i = 0; i < files.size() && result == "pass" && !timedOut; ++i) {
    const bool isTest = i + 1 == files.size();
    std::string phase = "parse";
    try {
      e.IsStrict = isTest && job.Strict;
      auto tree = TZEVRACompiler(e).Compile(gd::tool::ReadScriptSource(files[i]), "", false, false);
      auto* program = static_cast<TZEVRAASTNodeProgram*>(tree.get());
      trees.push_back(std::move(tree));
      for (TZEVRAASTNodeFunctionBody* body : Bodies(program)) {
        TZEVRACodeGenerator::EnsureCode(e, body);
        if (!isTest) state.HarnessBodies.insert(body);
      }
      phase = "throw";
      TZEVRAValue value;
      e.Execute(program, value);
    } catch (const EZEVRAError& x) {
      result = phase;
      error = ErrorText(e, x);
    } catch (const std::exception& x) {
      result = phase;
      error = std::string("Error: ") + x.what();
    }
  }
  if (timedOut) result = "timeout";
  std::string line = "{\"result\":\"" + result + "\"";
  if (!error.empty()) line += ",\"error\":" + Json(error);
  if (!state.Missing.empty()) {
    line += ",\"missing\":[";
    bool first = true;
    for (const std::string& m : state.Missing) {
      line += (first ? "" : ",") + Json(m);
      first = false;
    }
    line += "]";
  }
  // The engine's hooks refer to this frame's state: drop them before the
  // instance (and the objects it finalizes) goes.
  e.OnMissingBuiltIn = nullptr;
  return line + "}\n";
}

int JsTest262(const gd::tool::Arguments& args) {
  const std::string harnessDir = args.Value("--harness");
  const bool gcStress = args.Has("--gc-stress");
  const long long timeoutMs = args.Int("--timeout-ms", 0, gd::tool::kMaxTimeoutMs, 10000);
  const std::uint32_t compat = gd::tool::ParseScriptCompat(args.Value("--compat"));
  if (harnessDir.empty()) throw gd::tool::UsageError{"--harness DIR is needed"};
  const std::vector<unsigned char> in = gd::tool::ReadStdin();
  std::string text(in.begin(), in.end());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string lineText = text.substr(at, end - at);
    at = end + 1;
    if (lineText.empty()) continue;
    std::vector<std::string> fields;
    std::size_t p = 0;
    while (true) {
      const std::size_t tab = lineText.find('\t', p);
      fields.push_back(lineText.substr(p, tab == std::string::npos ? std::string::npos : tab - p));
      if (tab == std::string::npos) break;
      p = tab + 1;
    }
    if (fields.size() < 3) throw gd::tool::UsageError{"a job is MODE, HARNESS and FILE separated by tabs"};
    Job job;
    job.Strict = fields[0] == "strict";
    job.Harness = fields[1] == "1";
    job.File = fields[2];
    job.Includes.assign(fields.begin() + 3, fields.end());
    const std::string line = RunJob(job, harnessDir, gcStress, timeoutMs, compat);
    gd::tool::WriteStdout(line.data(), line.size());  // unbuffered: a crash loses no finished job
  }
  return 0;
}

GD_TOOL_COMMAND("js-test262", "--harness DIR [--gc-stress] [--timeout-ms N] [--compat …] < JOBS", JsTest262);

}  // namespace
