// js-run [--strict] [--compat ...] [--recursion-limit N] [--timeout-ms N] [--memory-limit-mb N] [--gc-stress]
//        [--dump-bytecode] FILE...
//   runs the files as global code, one after the other, in one engine
//   instance. The tool registers "print" (ToString of each argument, blanks
//   between, a newline). An uncaught exception prints "FILE:LINE: NAME:
//   MESSAGE" on stderr (String(value) for a thrown value without a name and
//   a message; FILE:LINE is where it was thrown, the innermost statement of
//   the files run, "<stdin>" for -) and exits 1; a syntax error of a file
//   prints "FILE:LINE:COLUMN: SyntaxError: MESSAGE". Where no place is known
//   the text has no prefix. --timeout-ms stops a run that takes longer
//   (exit 2). Running out of memory ends the run with "Error: Out of
//   memory" (exit 1); --memory-limit-mb sets the engine's heap limit, and a
//   run that reaches it ends with "Error: Out of memory: the script's heap
//   reached its limit of N MB" (exit 1).
//   --gc-stress runs a collector step at every trigger point of running
//   code; --recursion-limit bounds the depth of calls.
//   --dump-bytecode lists the code of each file's program and functions
//   (before running it).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>

#include "script/core/ZEVRACode.h"
#include "script/compiler/ZEVRACodeGenerator.h"
#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAObject.h"
#include "script/support/ZEVRAStrings.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolScriptCommon.h"

namespace {

using namespace gd::script;

void Out(const std::string& s) { gd::tool::WriteStdout(s.data(), s.size()); }


// The text of an uncaught exception: "NAME: MESSAGE" for an object with a
// name and a message (as Error objects have), else what String(value)
// gives (ECMA-262 5.1 §15.5.1.1), so that an object without a "name" speaks
// through its own toString. Errors of the engine itself give their kind
// and message.
// The text of an uncaught exception. A script's thrown value is converted
// inside the run's budgets (its getters and toString are script code):
// running out of memory or time there ends the run as it would have in
// the script (EZEVRAOutOfMemory, EZEVRAInterrupted pass to the caller).
std::string Uncaught(TZEVRA& e, const EZEVRAError& error) {
  const TZEVRAValue& v = error.Value();
  if (dynamic_cast<const EZEVRAThrowException*>(&error)) {
    std::string text;
    try {
      e.HostConvertThrown(v, [&](const TZEVRAValue& name, const TZEVRAValue& message) {
        if (name.ValueType != vkUndefined && message.ValueType != vkUndefined)
          text = UTF16ToUTF8(e.ToStr(name)) + ": " + UTF16ToUTF8(e.ToStr(message));
        else
          text = UTF16ToUTF8(e.ToStr(v));
      });
    } catch (const EZEVRAError&) {
      return "Error: an uncaught exception whose value cannot be converted to text";
    }
    return text;
  }
  return UTF16ToUTF8(error.ErrorName()) + ": " + UTF16ToUTF8(error.UTF16Message());
}

// The engine's out-of-memory error, or the system's while compiling: exit 1.
int OutOfMemory(const std::string& place, const std::bad_alloc& error) {
  const auto* engine = dynamic_cast<const EZEVRAOutOfMemory*>(&error);
  if (engine && engine->Limit() > 0)
    std::fprintf(stderr, "%sError: Out of memory: the script's heap reached its limit of %lld MB\n", place.c_str(),
                 static_cast<long long>(engine->Limit() >> 20));
  else
    std::fprintf(stderr, "%sError: Out of memory\n", place.c_str());
  return 1;
}

// The time budget stopped the run: exit 2.
int TimeLimitReached() {
  std::fprintf(stderr, "Error: time limit reached\n");
  return 2;
}

// A file run so far and the code of its program and functions.
struct RunFile {
  std::string Name;
  std::vector<const TZEVRACode*> Codes;
};

std::vector<const TZEVRACode*> TreeCodes(TZEVRAASTNode* root) {
  std::vector<const TZEVRACode*> codes;
  if (root)
    ForEachFunctionBody(root, [&codes](TZEVRAASTNode*, TZEVRAASTNodeFunctionBody* body) {
      if (body->Code) codes.push_back(body->Code.get());
    });
  return codes;
}

// "FILE:LINE: " of the innermost place the exception was thrown through in
// the files' code (eval and Function code belong to no file: their caller's
// place is named), or nothing.
std::string ThrowPlace(const TZEVRA& e, const std::vector<RunFile>& files) {
  for (const TZEVRA::TZEVRAThrowSite& site : e.ThrowSites)
    for (const RunFile& f : files)
      if (std::find(f.Codes.begin(), f.Codes.end(), site.Code) != f.Codes.end()) {
        const std::int32_t line = site.Code->LineAt(site.Position);
        if (line > 0) return f.Name + ":" + std::to_string(line) + ": ";
      }
  return {};
}

void DumpTree(TZEVRA& e, TZEVRAASTNode* root) {
  ForEachFunctionBody(root, [&e](TZEVRAASTNode* owner, TZEVRAASTNodeFunctionBody* body) {
    const auto* lit = owner && owner->NodeType == nkFunctionLiteral ? static_cast<TZEVRAASTNodeFunctionLiteral*>(owner)
                                                                    : nullptr;
    const std::string title = lit ? "function " + (lit->Name ? UTF16ToUTF8(lit->Name->Name) : std::string("(anonymous)"))
                              : owner ? std::string("program")
                                      : std::string("function (anonymous)");
    Out("; " + title + "\n" + TZEVRACodeGenerator::EnsureCode(e, body)->Dump());
  });
}

int JsRun(const gd::tool::Arguments& args) {
  const bool strict = args.Has("--strict"), dump = args.Has("--dump-bytecode"), gcStress = args.Has("--gc-stress");
  const int recursionLimit = int(args.Int("--recursion-limit", 0, INT32_MAX, -1));
  const std::uint32_t compat = gd::tool::ParseScriptCompat(args.Value("--compat"));
  const long long timeoutMs = args.Int("--timeout-ms", 0, gd::tool::kMaxTimeoutMs, -1);
  const long long memoryLimitMB = args.Int("--memory-limit-mb", 1, 1LL << 40, 0);
  const std::vector<std::string>& files = args.Words();
  auto instance = TZEVRA::Create(compat);
  TZEVRA& e = *instance;
  e.GCStress = gcStress;
  e.RecursionLimit = recursionLimit;
  if (memoryLimitMB > 0) e.Heap.SetLimit(memoryLimitMB << 20);
  std::string output;
  auto flush = [&] {
    Out(output);
    output.clear();
  };
  e.GlobalObject->RegisterNativeFunction(
      u"print",
      [&](TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
        for (std::int32_t i = 0; i < count; ++i) {
          if (i) output += ' ';
          output += UTF16ToUTF8(e.ToStr(*arguments[i]));
        }
        output += '\n';
        if (output.size() > 65536) flush();
        result = TZEVRAValue{};
      },
      1, kZEVRAWritable | kZEVRAConfigurable);
  bool timedOut = false;
  if (timeoutMs >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    e.CodeTracing = true;
    e.OnPeriodic = [deadline, &timedOut](TZEVRA&) {
      if (std::chrono::steady_clock::now() < deadline) return true;
      timedOut = true;
      return false;
    };
  }
  std::vector<RunFile> run;
  for (const std::string& f : files) {
    const std::string name = f == "-" ? "<stdin>" : f;
    TZEVRAASTNodePtr<TZEVRAASTNode> tree;
    std::string place;
    try {
      e.IsStrict = strict;
      const std::string source = gd::tool::ReadScriptSource(f);
      try {
        tree = TZEVRACompiler(e).Compile(source, "", false, false);
      } catch (const EZEVRASyntaxError&) {
        if (e.CurrentLineNumber > 0)
          place = name + ":" + std::to_string(e.CurrentLineNumber) +
                  (e.CurrentColumnNumber > 0 ? ":" + std::to_string(e.CurrentColumnNumber) : "") + ": ";
        throw;
      }
      auto* program = static_cast<TZEVRAASTNodeProgram*>(tree.get());
      if (dump) DumpTree(e, program);
      TZEVRAValue result;
      e.ThrowSites.clear();
      try {
        e.Execute(program, result);
      } catch (...) {
        run.push_back({name, TreeCodes(tree.get())});
        place = ThrowPlace(e, run);
        throw;
      }
      if (&f != &files.back()) run.push_back({name, TreeCodes(tree.get())});
    } catch (const EZEVRAError& error) {
      flush();
      std::string text;
      try {
        text = Uncaught(e, error);
      } catch (const std::bad_alloc& converting) {
        return OutOfMemory(place, converting);
      } catch (const EZEVRAInterrupted&) {
        return TimeLimitReached();
      }
      std::fprintf(stderr, "%s%s\n", place.c_str(), text.c_str());
      return 1;
    } catch (const std::bad_alloc& error) {
      flush();
      return OutOfMemory(place, error);
    } catch (const std::exception& error) {
      flush();
      std::fprintf(stderr, "%sError: %s\n", place.c_str(), error.what());
      return 1;
    }
    flush();
    if (timedOut) return TimeLimitReached();
  }
  return 0;
}

GD_TOOL_COMMAND("js-run", "[--strict] [--compat js,sgmlcom,utf8_unsafe,zevra] [--recursion-limit N] [--timeout-ms N] [--memory-limit-mb N] [--gc-stress] [--dump-bytecode] FILE...|-",
                JsRun);

}  // namespace
