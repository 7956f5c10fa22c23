// Running scripts: the code generator and the interpreter through js-run,
// against node on the programs of tests/data/script/diff; the generator's
// work on deep chains; the fault fixtures of the run time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "script/core/ZEVRACode.h"
#include "script/compiler/ZEVRACodeGenerator.h"
#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRACodeContext.h"
#include "script/core/ZEVRAContext.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAObject.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd::script;

gd::test::RunResult JsRun(const std::vector<std::string>& args, const std::string& input = {}) {
  std::vector<std::string> argv{(gd::test::BinDir() / "glimmerdock-tool").string(), "js-run"};
  argv.insert(argv.end(), args.begin(), args.end());
  return gd::test::RunProgram(argv, {}, input);
}

gd::test::RunResult Source(const std::string& text, std::vector<std::string> options = {}) {
  options.push_back("-");
  return JsRun(options, text);
}

// Generates the program's code and every function's; returns the number of
// generation calls and the total code size.
std::pair<std::uint64_t, std::int64_t> GenerationWork(const std::string& source) {
  TZEVRA instance;
  auto tree = TZEVRACompiler(instance).Compile(source, "", false, false);
  const std::uint64_t before = TZEVRACodeGenerator::GenerateCalls;
  TZEVRACode* code = TZEVRACodeGenerator::EnsureCode(instance, static_cast<TZEVRAASTNodeProgram*>(tree.get())->Body);
  return {TZEVRACodeGenerator::GenerateCalls - before, code->WordCount};
}

// The same for the body of the program's first function declaration.
std::pair<std::uint64_t, std::int64_t> FunctionGenerationWork(const std::string& source) {
  TZEVRA instance;
  auto tree = TZEVRACompiler(instance).Compile(source, "", false, false);
  TZEVRAASTNodeFunctionBody* program = static_cast<TZEVRAASTNodeProgram*>(tree.get())->Body;
  auto* declaration = static_cast<TZEVRAASTNodeFunctionReference*>(program->Functions.at(0));
  const std::uint64_t before = TZEVRACodeGenerator::GenerateCalls;
  TZEVRACode* code = TZEVRACodeGenerator::EnsureCode(instance, declaration->Literal()->Body);
  return {TZEVRACodeGenerator::GenerateCalls - before, code->WordCount};
}

// The listing of one function's code from js-run --dump-bytecode.
std::string FunctionListing(const std::string& dump, const std::string& name) {
  const std::string header = "; function " + name + "\n";
  const std::size_t at = dump.find(header);
  if (at == std::string::npos) return {};
  const std::size_t end = dump.find("\n; ", at + header.size());
  return dump.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string Chain(int n, const std::string& first, const std::string& each, const std::string& last) {
  std::string s = first;
  for (int i = 0; i < n; ++i) s += each;
  return s + last;
}

// The operands of the first instruction named op in a listing (empty when
// there is none).
std::vector<std::string> FirstOperands(const std::string& listing, const std::string& op) {
  const std::size_t at = listing.find(": " + op + " ");
  if (at == std::string::npos) return {};
  const std::size_t end = listing.find_first_of(";\n", at);
  std::istringstream words(listing.substr(at + 3 + op.size(), end - at - 3 - op.size()));
  std::vector<std::string> operands;
  for (std::string w; words >> w;) operands.push_back(w);
  return operands;
}

}  // namespace

TEST(ZEVRARun, DiffProgramsMatchNode) {
  if (!gd::test::HaveProgram("node")) GTEST_SKIP() << "node not installed";
  const auto dir = gd::test::DataDir() / "script" / "diff";
  const std::string prelude =
      "var print = function () { console.log(Array.prototype.map.call(arguments, String).join(' ')); };\n";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".js") continue;
    ++files;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Global code, as ours runs it (not a module scope).
    const auto expected = gd::test::RunProgram(
        {"node", "-e", "require('vm').runInThisContext(require('fs').readFileSync(0, 'utf8'))"}, {}, prelude + text);
    ASSERT_EQ(expected.exitCode, 0) << entry.path() << expected.err;
    const auto got = JsRun({entry.path().string()});
    EXPECT_EQ(got.exitCode, 0) << entry.path() << got.err;
    EXPECT_EQ(got.out, expected.out) << entry.path();
    // The same under a collector step at every trigger point.
    const auto stressed = JsRun({"--gc-stress", entry.path().string()});
    EXPECT_EQ(stressed.exitCode, 0) << entry.path() << stressed.err;
    EXPECT_EQ(stressed.out, expected.out) << entry.path();
  }
  EXPECT_GE(files, 6);
}

TEST(ZEVRARun, LiteralsUnderARecursionLimit) {
  // A literal makes its object without a call, but under a recursion limit
  // it still passes the guarded gate as the constructor call it stands for:
  // the same output as without a limit, and at limit 0 the same error as a
  // call (a program without literals or calls runs). An object literal
  // that got no records at once from the gate stores its values by name.
  for (const char* name : {"literals_and_lengths.js", "object_creation.js"}) {
    const auto program = (gd::test::DataDir() / "script" / "diff" / name).string();
    const auto free = JsRun({program});
    const auto limited = JsRun({"--recursion-limit", "1000", program});
    EXPECT_EQ(free.exitCode, 0) << name << free.err;
    EXPECT_EQ(limited.exitCode, 0) << name << limited.err;
    EXPECT_EQ(limited.out, free.out) << name;
  }
  for (const char* literal : {"var a = [1, 2];", "var o = {a: 1};", "var e = [];", "var f = {};"}) {
    const auto r = Source(literal, {"--recursion-limit", "0"});
    EXPECT_EQ(r.exitCode, 1) << literal;
    EXPECT_NE((r.out + r.err).find("Recursion limit reached"), std::string::npos) << literal;
  }
  EXPECT_EQ(Source("var n = 1 + 2;", {"--recursion-limit", "0"}).exitCode, 0);
}

TEST(ZEVRARun, CollectorRunsWhileScriptsRun) {
  // Objects that die in a loop are reclaimed as the loop runs; a live tree,
  // nested function declarations, a value thrown through finally code and
  // the completion value survive collector steps at every trigger point.
  auto instance = TZEVRA::Create(0);
  // (200,000 objects: a heap grows by at least MinimumGrowth, 65,536
  // objects, between cycles.)
  auto tree = TZEVRACompiler(*instance).Compile("for (var i = 0; i < 100000; i++) { var o = {a: {b: i}}; } o.a.b", "",
                                                false, false);
  TZEVRAValue result;
  instance->Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
  EXPECT_EQ(result.Num, 99999);
  EXPECT_LT(instance->GarbageCollector->ObjectCount, 100000);
  const auto r = JsRun({"--gc-stress", (gd::test::DataDir() / "script" / "gc_stress.js").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "511 1999 inner\n");
}

TEST(ZEVRARun, JSONEval) {
  auto instance = TZEVRA::Create(0);
  TZEVRAValue v;
  instance->JSONEval(uR"({"a": [1, "x"], "b": null})", v);
  ASSERT_EQ(v.ValueType, vkObject);
  TZEVRAValue a, b;
  v.Obj->Get(u"a", a);
  v.Obj->Get(u"b", b);
  EXPECT_EQ(b.ValueType, vkNull);
  ASSERT_EQ(a.ValueType, vkObject);
  TZEVRAValue x;
  a.Obj->Get(u"1", x);
  EXPECT_EQ(x.Str, u"x");
  instance->JSONEval(u"12.5", v);
  EXPECT_EQ(v.Num, 12.5);
  EXPECT_THROW(instance->JSONEval(u"{a: 1}", v), EZEVRAError);
  EXPECT_THROW(instance->JSONEval(u"1 + 1", v), EZEVRAError);
  // The messages: a violation anywhere is "JSON.parse" and leaves the line
  // alone; elements without a comma in an otherwise valid text are the
  // parser's message at that element's line.
  const struct {
    const char16_t* text;
    const char* message;
    std::int32_t line;  // 0: unchanged
  } errors[] = {{u"[1,\n2,\n3 4]", "',' or ']' expected", 3},
                {u"{\"a\":1\r\n\r\n\"b\":2}", "',' or '}' expected", 3},
                {u"[1 -2]", "',' or ']' expected", 1},
                {u"[1 2, x]", "JSON.parse", 0},
                {u"[[1] [2]", "JSON.parse", 0},
                {u"\"\t\"", "JSON.parse", 0},
                {u"", "JSON.parse", 0}};
  for (const auto& c : errors) {
    instance->CurrentLineNumber = 99;
    try {
      instance->JSONEval(c.text, v);
      ADD_FAILURE() << c.message;
    } catch (const EZEVRASyntaxError& error) {
      EXPECT_STREQ(error.what(), c.message);
      EXPECT_EQ(instance->CurrentLineNumber, c.line ? c.line : 99) << c.message;
    }
  }
}

TEST(ZEVRARun, LongJSONArraysAreMadeWhileRead) {
  // Arrays past a few hundred elements are made while the reader is still
  // in them: the values, their order and nesting come out as written, also
  // with a collector step at every trigger point, and a violation or a
  // missing comma after that point is still the error it was.
  const auto list = [](int n, const char* item) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::string(item);
    return out;
  };
  std::string records;
  for (int i = 0; i < 700; ++i)
    records += (i ? "," : "") + std::string("{\"i\":") + std::to_string(i) + ",\"s\":\"r" + std::to_string(i) +
               "\",\"t\":[" + (i % 100 == 0 ? list(300, "[7]") : list(2, "true")) + "]}";
  std::string inner;
  for (int i = 0; i < 400; ++i) inner += (i ? "," : "") + std::to_string(i % 7 - 3) + ".5";
  const std::string text = "[" + records + ",[" + inner + "],\"end\"]";
  for (const bool stress : {false, true}) {
    auto instance = TZEVRA::Create(0);
    instance->GCStress = stress;
    auto tree = TZEVRACompiler(*instance).Compile(
        "var t = '" + text + "'; var v = JSON.parse(t); JSON.stringify(v) === t && v.length === 702 && "
        "v[699].s === 'r699' && v[700][399] === -3.5 && v[300].t.length === 300 && v[300].t[299][0] === 7 && v[301].t.length === 2",
        "", false, false);
    TZEVRAValue result;
    instance->Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
    EXPECT_EQ(result.ValueType, vkBoolean) << stress;
    EXPECT_TRUE(result.Bool) << stress;
  }
  std::u16string bad = u"[";
  for (int i = 0; i < 300; ++i) bad += u"{\"a\":[1]},\n";
  auto instance = TZEVRA::Create(0);
  TZEVRAValue v;
  const struct {
    std::u16string text;
    const char* message;
  } errors[] = {{bad + u"x]", "JSON.parse"}, {bad + u"1 2]", "',' or ']' expected"}, {bad + u"1,", "JSON.parse"}};
  for (const auto& c : errors) {
    try {
      instance->JSONEval(c.text, v);
      ADD_FAILURE() << c.message;
    } catch (const EZEVRASyntaxError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  EXPECT_EQ(instance->CurrentLineNumber, 301);  // the missing comma's line
}

TEST(ZEVRARun, GenerationIsLinearInDepth) {
  struct Case {
    const char* what;
    std::string small, big;
  };
  const Case cases[] = {
      {"||", Chain(20, "var a=0,b; b=a", "||a", ";"), Chain(40, "var a=0,b; b=a", "||a", ";")},
      {"?:", Chain(20, "var a=0; a=", "a?1:", "2;"), Chain(40, "var a=0; a=", "a?1:", "2;")},
      {"a=b=", Chain(20, "var a; ", "a=", "1;"), Chain(40, "var a; ", "a=", "1;")},
      {"loops", Chain(12, "", "while(0)", ";"), Chain(25, "", "while(0)", ";")},
  };
  for (const Case& c : cases) {
    const auto [smallCalls, smallWords] = GenerationWork(c.small);
    const auto [bigCalls, bigWords] = GenerationWork(c.big);
    // Each node is generated once: a few calls per level, and doubling the
    // depth at most about doubles the work and the code.
    EXPECT_LT(bigCalls, 4u * 45) << c.what;
    EXPECT_LT(bigCalls, 2 * smallCalls + 10) << c.what;
    EXPECT_LT(bigWords, 2 * smallWords + 64) << c.what;
  }
}

TEST(ZEVRARun, FaultsAndErrors) {
  // A NaN condition is false.
  EXPECT_EQ(Source("var n = 0; while (0/0) { n = 1; break; } print(n, (0/0) ? 'y' : 'n');").out, "0 n\n");
  // Return, break and throw inside finally code replace the pending exception.
  EXPECT_EQ(Source("function f(){ try { throw 1 } finally { return 2 } } print(f());"
                   "a: try { throw 1 } finally { break a } print('after');"
                   "try { try { throw 1 } finally { throw 3 } } catch (e) { print(e) }")
                .out,
            "2\nafter\n3\n");
  // Unbounded recursion is a catchable Error, not a crash.
  auto r = Source("function f(){ f() } try { f() } catch (e) { print(e instanceof Error) }");
  EXPECT_EQ(r.out, "true\n") << r.err;
  // Uncaught exceptions: FILE:LINE: NAME: MESSAGE, exit 1.
  r = Source("print(1); throw new TypeError('bad thing')");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(r.err, "<stdin>:1: TypeError: bad thing\n");
  r = Source("missing + 1");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "<stdin>:1: ReferenceError: \"missing\" is not defined\n");
  // A thrown value without a name and a message: what String(value) gives;
  // an object speaks through its toString (test262's Test262Error).
  const std::pair<const char*, const char*> thrown[] = {
      {"throw 'plain'", "plain\n"},
      {"throw 5", "5\n"},
      {"throw null", "null\n"},
      {"throw {message: 'm', toString: function () { return 'text' }}", "text\n"},
      {"throw {toString: 1, valueOf: 1}", "Error: an uncaught exception whose value cannot be converted to text\n"},
      {"throw {name: 'N', message: 'm'}", "N: m\n"},
      {"function Test262Error(m) { this.message = m }"
       "Test262Error.prototype.toString = function () { return 'Test262Error: ' + this.message };"
       "throw new Test262Error('x')",
       "Test262Error: x\n"},
      {"var e = new RangeError(); throw e", "RangeError: \n"},
  };
  for (const auto& [source, err] : thrown) {
    r = Source(source);
    EXPECT_EQ(r.exitCode, 1) << source;
    EXPECT_EQ(r.err, std::string("<stdin>:1: ") + err) << source;
  }
  r = Source("var x = ;");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "<stdin>:1:9: SyntaxError: identifier or literal expected\n");
  // More than 65,535 arguments cannot be encoded: refused at generation.
  r = Source(Chain(65535, "print(0", ",0", ");"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "SyntaxError: Too many arguments\n");  // no place: found before the run
  // A runaway loop stops at the time limit.
  r = Source("for (;;) {}", {"--timeout-ms", "100"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "Error: time limit reached\n");
  // A 100,000-term chain runs (no recursion down its spine); deep
  // parentheses beyond the stack guard are an error, not a crash.
  EXPECT_EQ(Source(Chain(99999, "var a=1; print(a", "+a", ")")).out, "100000\n");
  r = Source(Chain(100000, "print(", "(", "1") + std::string(100000, ')') + ")");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Nesting too deep"), std::string::npos) << r.err;
  // Values of the completion and of eval code stay intact across evals.
  EXPECT_EQ(Source("print(eval(\"({a:1}); var t=eval('0'), u=eval('0');\").a, t, u)").out, "1 0 0\n");
  // The listing names opcodes and literals.
  r = Source("print('hi')", {"--dump-bytecode"});
  EXPECT_NE(r.out.find("LITERALSTR 3 0  ; \"hi\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("END 0"), std::string::npos);
}

// The budgets hold where script code runs for a conversion: a stop inside a
// valueOf ends the whole script (the addition it served does not complete
// and nothing after it runs), and an uncaught thrown value is turned into
// text within the time and memory budgets (its getters ran unbounded once:
// 9 s past a 8 s limit and 3.2 GB under a 64 MB one).
TEST(ZEVRARunTool, ConversionsAndThrownValuesStayWithinTheBudgets) {
  struct TCase {
    const char* source;
    std::vector<std::string> options;
    int exitCode;
    const char* err;
  };
  const TCase cases[] = {
      {"var o = {valueOf: function () { for (;;) {} }}; print('after the stop:', 1 + o);",
       {"--timeout-ms", "300"}, 2, "Error: time limit reached\n"},
      {"try { [2, 1].sort(function () { for (;;) {} }); } catch (e) { print('caught', e); } print('after');",
       {"--timeout-ms", "300"}, 2, "Error: time limit reached\n"},
      {"throw {name: 'N', get message() { for (;;) {} }};", {"--timeout-ms", "300"}, 2, "Error: time limit reached\n"},
      {"throw {name: 'N', get message() { var a = []; for (;;) a.push([a, a, a]); }};",
       {"--timeout-ms", "600000", "--memory-limit-mb", "64"}, 1,
       "Error: Out of memory: the script's heap reached its limit of 64 MB\n"},
      {"throw {toString: function () { var s = 'x'; for (;;) s += s; }};", {"--memory-limit-mb", "64"}, 1,
       "Error: Out of memory: the script's heap reached its limit of 64 MB\n"},
  };
  for (const TCase& c : cases) {
    const auto r = Source(c.source, c.options);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.source << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.source;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.source << "\n" << r.err;
  }
}

// Assignment targets that are no references (ECMA-262 5.1 §8.7.2 PutValue,
// §11.13, §11.3.1, §11.4.4, §12.6.4): a call compiles, and the assignment,
// compound assignment, ++/-- or for-in raises ReferenceError when it runs,
// after the call; a function that holds one and is never called does not
// stop the script. Node agrees on these programs.
TEST(ZEVRARun, TargetsThatAreNoReferencesFailWhenTheyRun) {
  const std::string prelude =
      "var print = function () { console.log(Array.prototype.map.call(arguments, String).join(' ')); };\n";
  const char* programs[] = {
      "function g() { f()++; } print('ran');",
      "function g() { ++f(); f()--; --f(); f() = 1; f() += 1; f() |= 2; for (f() in o) {} } print('ran', typeof g);",
      "var log = [], o = {k: 1};"
      "function f() { log.push('f'); return 1; }"
      "function attempt(name, fn) {"
      "  try { fn(); log.push('no error'); } catch (e) { log.push(e.name); }"
      "  print(name, log.join(' ')); log = [];"
      "}"
      "attempt('f()++', function () { f()++ });"
      "attempt('f()--', function () { f()-- });"
      "attempt('++f()', function () { ++f() });"
      "attempt('--f()', function () { --f() });"
      "attempt('f() = 1', function () { f() = 1 });"
      "attempt('f() += 1', function () { f() += 1 });"
      "attempt('f() >>>= 1', function () { f() >>>= 1 });"
      "attempt('for (f() in o)', function () { for (f() in o) {} });"
      "attempt('for (f() in {})', function () { for (f() in {}) {} });"
      "attempt('strict f() = 1', function () { 'use strict'; f() = 1 });"
      "attempt('strict f()++', function () { 'use strict'; f()++ });"
      "attempt('o.toString() = 1', function () { o.toString() = 1 });"
      "attempt('eval', function () { eval('(0, f)() = 1') });"
      "attempt('f', function () { f() });",
  };
  const bool haveNode = gd::test::HaveProgram("node");
  for (const char* program : programs) {
    const auto got = Source(program);
    EXPECT_EQ(got.exitCode, 0) << program << "\n" << got.err;
    if (!haveNode) continue;
    const auto expected = gd::test::RunProgram(
        {"node", "-e", "require('vm').runInThisContext(require('fs').readFileSync(0, 'utf8'))"}, {}, prelude + program);
    ASSERT_EQ(expected.exitCode, 0) << program << expected.err;
    EXPECT_EQ(got.out, expected.out) << program;
  }
  if (!haveNode) GTEST_SKIP() << "node not installed: ran without comparing";
}

// The order of ECMA-262 5.1 (node raises right after the call instead): the
// right side runs and the old value is converted before PutValue refuses
// the target; the message is the design's. Only a target that can never be
// a reference (no object among its kinds) fails while compiling, and ++
// and -- never do.
TEST(ZEVRARun, TargetsThatAreNoReferencesInOrderAndEarly) {
  auto r = Source(
      "var log = [];"
      "function note(x) { log.push(String(x)); return x }"
      "function f() { note('f'); return { valueOf: function () { note('valueOf'); return 1 } } }"
      "try { f() = note('rhs') } catch (e) { note(e.name + ': ' + e.message) }"
      "try { f() += note(2) } catch (e) { note(e.name) }"
      "try { f()++ } catch (e) { note(e.name) }"
      "try { --f() } catch (e) { note(e.name) }"
      "try { for (f() in {a: 1, b: 2}) note('body') } catch (e) { note(e.name) }"
      "function one() { 1++ } try { one() } catch (e) { note(e.name + ': ' + e.message) }"
      "try { eval('this = 1') } catch (e) { note(e.name) }"
      "print(log.join(' | '))");
  EXPECT_EQ(r.out,
            "f | rhs | ReferenceError: Reference error | f | 2 | valueOf | ReferenceError | f | valueOf | "
            "ReferenceError | f | valueOf | ReferenceError | f | ReferenceError | ReferenceError: Reference error | "
            "ReferenceError\n")
      << r.err;
  for (const char* source : {"print(1);\n3 = 4", "'a' += 1", "function h(a, b) { (a + b) = 1 }",
                             "function h() { typeof x = 1 }", "null = 1"}) {
    r = Source(source);
    EXPECT_EQ(r.exitCode, 1) << source;
    EXPECT_EQ(r.out, "") << source;  // refused before anything ran
    EXPECT_EQ(r.err, "ReferenceError: Left hand side must be a reference\n") << source;  // no place: found before the run
  }
}

// The "js" dialect's pieces beside the plain engine: declared functions
// carry "name" and a null "arguments", instanceof walks the chain of an
// object without [[HasInstance]], Object.prototype is named "prototype".
TEST(ZEVRARun, CompatibilityJSPieces) {
  struct Case {
    const char* script;
    const char* plain;
    const char* js;
  };
  const Case cases[] = {
      {"function f() {} print(f.hasOwnProperty('name'), f.name, f.arguments)", "false undefined undefined\n",
       "true f null\n"},
      {"var g = function () {}; var d = Object.getOwnPropertyDescriptor(g, 'name');"
       "print(d ? [JSON.stringify(d.value), d.writable, d.enumerable, d.configurable] : 'none')",
       "none\n", "\"\",false,false,false\n"},
      {"print(Object.getOwnPropertyNames(function h(a) {}).join())", "prototype,length\n",
       "prototype,length,name,arguments\n"},
      {"print((function () { 'use strict'; return function s() {}; })().hasOwnProperty('name'))", "false\n",
       "true\n"},
      {"try { print(({}) instanceof {prototype: Object.prototype}) } catch (e) { print(e.name, e.message) }",
       "TypeError No hasInstance\n", "true\n"},
      {"try { print([] instanceof {prototype: Object.prototype}, 1 instanceof {prototype: Number.prototype},"
       " ({}) instanceof {prototype: 7}) } catch (e) { print(e.message) }",
       "No hasInstance\n", "true false false\n"},
      {"try { 1 instanceof 2 } catch (e) { print(e.name, e.message) }", "TypeError Not a object\n",
       "TypeError Not a object\n"},
      {"try { 'a' in 'abc' } catch (e) { print(e.name, e.message) }", "TypeError Not a object\n",
       "TypeError Not a object\n"},
      {"print([] instanceof Array, Object.prototype.hasOwnProperty('name'))", "true false\n", "true true\n"},
      {"print(Object.prototype.name)", "undefined\n", "prototype\n"},
      {"var o = {toString: function (a, b) { return a + '-' + b + '-' + arguments.length; }};"
       "print(Object.prototype.toLocaleString.call(o, 1, 2))",
       "1-2-2\n", "1-2-2\n"},
      {"try { Object.prototype.toLocaleString.call({toString: 1}) } catch (e) { print(e.name, e.message) }",
       "TypeError Null this object\n", "TypeError Null this object\n"},
  };
  for (const Case& c : cases) {
    const auto plain = Source(c.script);
    EXPECT_EQ(plain.out, c.plain) << c.script << "\n" << plain.err;
    const auto js = Source(c.script, {"--compat", "js"});
    EXPECT_EQ(js.out, c.js) << "--compat js: " << c.script << "\n" << js.err;
  }
}

// An uncaught exception names the file and the line of the statement that
// threw it (the innermost in the files run: eval and Function code name
// their caller's line); a syntax error its line and column (code points).
TEST(ZEVRARun, UncaughtErrorsNameTheirPlace) {
  gd::test::TempDir dir;
  const auto file = [&dir](const std::string& name, const std::string& text) {
    gd::test::WriteText(dir / name, text);
    return (dir / name).string();
  };
  const std::string lib = file("lib.js", "var x = 1;\nfunction fail(m) {\n  if (m)\n    throw new Error(m);\n}\n");
  const struct {
    const char* text;
    const char* err;  // after the file's path
  } cases[] = {
      {"var a = 1;\nfunction f() {\n  throw new Error('boom');\n}\nf();\n", ":3: Error: boom\n"},
      {"var x = 1;\n\n  missing + 1;\n", ":3: ReferenceError: \"missing\" is not defined\n"},
      {"function g() {\n  [1, 2].forEach(function (x) {\n    if (x == 2) null.foo;\n  });\n}\ng();\n",
       ":3: TypeError: Cannot read property of null\n"},
      {"try {\n  null.x;\n} catch (e) {\n  print('caught');\n}\nvar o = {};\no.f();\n", ":7: TypeError: Not a function\n"},
      {"try {\n  throw 1;\n} catch (e) {\n  throw e + 1;\n}\n", ":4: 2\n"},
      {"try {\n  throw 'first';\n} finally {\n  try { throw 'inner'; } catch (e) {}\n}\n", ":2: first\n"},
      {"\neval('1;\\n2;\\nthrow 7');\n", ":2: 7\n"},
      {"var h = new Function('a', 'return a.b.c;');\n\nh({});\n", ":3: TypeError: Cannot read property of undefined\n"},
      {"var q = 1;\nvar b = {\n  c: 'é',,\n};\n", ":3:10: SyntaxError: identifier or numeric literal expected\n"},
      {"var s = 'abc\n';\n", ":1:13: SyntaxError: Unterminated string literal\n"},
  };
  for (const auto& c : cases) {
    const std::string path = file("u.js", c.text);
    for (const bool traced : {false, true}) {
      const auto r = traced ? JsRun({"--timeout-ms", "60000", path}) : JsRun({path});
      EXPECT_EQ(r.exitCode, 1) << c.text;
      EXPECT_EQ(r.err, path + c.err) << c.text << (traced ? " (traced)" : "");
    }
  }
  // A function of one file that throws when another file calls it.
  const std::string main = file("main.js", "print('run');\nfail('from lib');\n");
  auto r = JsRun({lib, main});
  EXPECT_EQ(r.out, "run\n");
  EXPECT_EQ(r.err, lib + ":4: Error: from lib\n");
}

TEST(ZEVRARun, ThrowsUnwindDeepTryNestingAndRecursion) {
  // A throw passes 10^5 try blocks open at once: 100 activations of a
  // function with 1,000 nested try blocks each (every tenth a catch that
  // rethrows, the others finally code). Then unbounded recursion through
  // try-finally ends in the catchable "Recursion limit reached" after every
  // finally block ran. Afterwards no activation is left running and nothing
  // is pending (the leak checker sees that every frame was released), and
  // the instance runs the same code again with the same result.
  std::string open, close;
  for (int i = 0; i < 1000; ++i) {
    open += "try {";
    close += i % 10 == 0 ? "} catch (e) { r++; throw e }" : "} finally { c++ }";
  }
  const std::string source =
      "var c = 0, r = 0, d = 0, f = 0;"
      "function g(n) {" + open + "if (n == 0) throw 'deep'; g(n - 1);" + close + "}"
      "function h() { d++; try { h() } finally { f++ } }"
      "var out, msg;"
      "try { g(99) } catch (e) { out = e + ' ' + c + ' ' + r }"
      "try { h() } catch (e) { msg = e instanceof Error && e.message }"
      "out + ' ' + msg + ' ' + (d == f) + ' ' + (d > 100)";
  auto instance = TZEVRA::Create(0);
  auto tree = TZEVRACompiler(*instance).Compile(source, "", false, false);
  for (int round = 0; round < 2; ++round) {
    TZEVRAValue result;
    instance->Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
    ASSERT_EQ(result.ValueType, vkString);
    EXPECT_EQ(std::string(result.Str.begin(), result.Str.end()),
              "deep 90000 10000 Recursion limit reached true true");
    EXPECT_TRUE(instance->LiveCodeContexts.empty());
    EXPECT_EQ(instance->ThrownValue.ValueType, vkUndefined);
    EXPECT_FALSE(instance->ThrownException);
  }
  // A throw that leaves the script reaches the host as before.
  auto thrower = TZEVRACompiler(*instance).Compile("function k(n) { try { if (!n) throw 7; k(n - 1) } finally {} } k(50)",
                                                   "", false, false);
  TZEVRAValue result;
  try {
    instance->Execute(static_cast<TZEVRAASTNodeProgram*>(thrower.get()), result);
    ADD_FAILURE() << "no exception";
  } catch (const EZEVRAThrowException& e) {
    EXPECT_EQ(e.Value().Num, 7);
  }
  EXPECT_TRUE(instance->LiveCodeContexts.empty());
}

TEST(ZEVRARun, StringWrapperIndexProperties) {
  // A wrapped string answers its code units as enumerable, read-only,
  // permanent own properties; other keys behave as on any object.
  auto instance = TZEVRA::Create(0);
  TZEVRAObject* w = instance->ToObj(TZEVRAValue::String(u"xy"));
  TZEVRAProtect protect(w);
  TZEVRAValue v;
  EXPECT_TRUE(w->Get(u"1", v));
  EXPECT_EQ(v.Str, u"y");
  EXPECT_FALSE(w->Get(u"2", v));
  EXPECT_FALSE(w->Get(u"01", v));
  EXPECT_TRUE(w->HasProperty(u"0"));
  EXPECT_FALSE(w->HasProperty(u"2"));
  TZEVRAObjectPropertyDescriptor d;
  ASSERT_TRUE(w->GetOwnProperty(u"0", d));
  EXPECT_EQ(d.Attributes, kZEVRAEnumerable);
  EXPECT_FALSE(w->Delete(u"0", false));
  EXPECT_THROW(w->Delete(u"0", true), EZEVRAError);
  w->Put(u"0", TZEVRAValue::String(u"q"), false);
  EXPECT_THROW(w->Put(u"0", TZEVRAValue::String(u"q"), true), EZEVRAError);
  w->Get(u"0", v);
  EXPECT_EQ(v.Str, u"x");
  w->Put(u"7", TZEVRAValue::String(u"extra"), true);
  w->Get(u"7", v);
  EXPECT_EQ(v.Str, u"extra");
  EXPECT_TRUE(w->Delete(u"7", true));
}

TEST(ZEVRARun, ArgumentsMapParameters) {
  // Sloppy code: a write through either side is seen by the other, delete
  // ends the link; strict code and indices past the argument count are copies.
  EXPECT_EQ(Source("function f(a) { arguments[0] = 5; return a; }"
                   "function g(a) { 'use strict'; arguments[0] = 5; return a; }"
                   "function h(a) { a = 6; return arguments[0]; }"
                   "function d(a) { delete arguments[0]; arguments[0] = 7; return a; }"
                   "function m(a, b) { b = 8; return arguments[1]; }"
                   "function r(a, a) { arguments[0] = 'x'; return a; }"
                   "print(f(1), g(1), h(1), d(1), m(1), r(1, 2));")
                .out,
            "5 1 6 1 undefined 2\n");
}

// A call's fresh record gets its parameters, function declarations and
// variables from what the body declares, made once per body (§10.5): a
// repeated parameter keeps the last argument, a function declaration wins
// over a parameter of its name and the last of two declarations wins, a
// var keeps the parameter's value, "arguments" declared as a var still gets
// the object, more than eight bindings (the record's hashed table), eval
// and delete see the same bindings. Each case runs three times (first and
// later calls; outputs as node prints them).
TEST(ZEVRARun, FreshRecordsGetTheDeclaredBindings) {
  struct Case {
    const char* Function;  // f
    const char* Calls;     // what each run prints
    const char* Expected;
  };
  const Case cases[] = {
      {"function f(a, a) { return a; }", "f(1, 2) + ' ' + f(1)", "2 undefined"},
      {"function f(a) { function a() { return 'fn'; } return typeof a; }", "f(1)", "function"},
      {"function f(a) { var a; return a; }", "f(3) + ' ' + f()", "3 undefined"},
      {"function f() { function g() { return 1; } function g() { return 2; } return g(); }", "f()", "2"},
      {"function f() { var x = 1; function g() { return x + y; } var y = 2; return g(); }", "f()", "3"},
      {"function f(a) { var arguments; return typeof arguments + arguments.length + arguments[0]; }", "f(7)",
       "object17"},
      {"function f(a, b, c, d, e, f, g, h, i, j) { var k = 11; function l() { return a + b + c + d + e + f + g + h + "
       "i + j + k; } return l() + ':' + typeof j; }", "f(1, 2, 3, 4, 5, 6, 7, 8, 9, 10) + ' ' + f(1)",
       "66:number NaN:undefined"},
      {"function f(p) { var q = 2; return eval('p + q + typeof r'); var r; }", "f(1)", "3undefined"},
      {"function f() { var v = 1; return delete v; }", "f()", "false"},
      {"function f(a) { 'use strict'; var b = a; return function () { return b + arguments.length; }; }", "f(1)(0, 0)",
       "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Function);
    const std::string expected = std::string(c.Expected) + "\n";
    EXPECT_EQ(Source(std::string(c.Function) + " for (var n = 0; n < 3; ++n) print(" + c.Calls + ");").out,
              expected + expected + expected);
  }
}

TEST(ZEVRARun, ArgumentsDefineOwnPropertyEndsOrKeepsTheLink) {
  // ECMA-262 5.1 §10.6 [[DefineOwnProperty]]: a value passes to the parameter,
  // read-only or accessor definitions end the link (keeping the current value).
  auto instance = TZEVRA::Create(0);
  auto tree = TZEVRACompiler(*instance).Compile(
      "var read, write, n = 0; function f(a, b) { read = function () { return a + ',' + b; };"
      " write = function () { n++; a = 'A' + n; b = 'B' + n; }; return arguments; } f(1, 2)",
      "", false, false);
  TZEVRAValue args;
  instance->Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), args);
  ASSERT_EQ(args.ValueType, vkObject);
  TZEVRAProtect protect(args.Obj);
  const auto call = [&](const char16_t* name) {
    TZEVRAValue fn, out;
    instance->GlobalObject->Get(name, fn);
    instance->ObjectCall(fn.Obj, nullptr, nullptr, 0, out);
    return out.Str;
  };
  TZEVRAObjectPropertyDescriptor d;
  MakeDataDescriptor(d, TZEVRAValue::Number(5), kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable);
  ASSERT_TRUE(args.Obj->DefineOwnProperty(u"0", d, true));
  EXPECT_EQ(call(u"read"), u"5,2");
  TZEVRAObjectPropertyDescriptor readOnly;
  readOnly.Attributes = 0;
  readOnly.Presents = kZEVRAHasWritable;
  call(u"write");
  ASSERT_TRUE(args.Obj->DefineOwnProperty(u"1", readOnly, true));
  call(u"write");
  TZEVRAValue v0, v1;
  args.Obj->Get(u"0", v0);
  args.Obj->Get(u"1", v1);
  EXPECT_EQ(v0.Str, u"A2");  // still linked
  EXPECT_EQ(v1.Str, u"B1");  // the value when the link ended
  args.Obj->Put(u"1", TZEVRAValue::Number(9), false);
  args.Obj->Get(u"1", v1);
  EXPECT_EQ(v1.Str, u"B1");
  EXPECT_EQ(call(u"read"), u"A2,B2");
}

TEST(ZEVRARun, LocalSlotsAndTypedOpcodesInListing) {
  // Parameters and vars of function code are reached by slot or register,
  // never by name; known numbers use the typed forms.
  const auto r = Source(
      "function sum(){ var s = 0; for (var i = 0; i < 100; i++) s += i; return s }"
      "function sub(a, b){ return a - b }"
      "function bits(a){ var m = 255, x = 3; x = x << 2 | m; return x & a }"
      "function ev(){ var o = {}; eval('o = 5'); return o.x }"
      "print(sum(), sub(7, 2), bits(12), ev());",
      {"--dump-bytecode"});
  EXPECT_NE(r.out.find("4950 5 12 undefined\n"), std::string::npos) << r.out << r.err;
  const std::string sum = FunctionListing(r.out, "sum"), sub = FunctionListing(r.out, "sub"),
                    bits = FunctionListing(r.out, "bits"), ev = FunctionListing(r.out, "ev");
  ASSERT_FALSE(sum.empty()) << r.out;
  EXPECT_EQ(sum.find("LOOKUP"), std::string::npos) << sum;
  EXPECT_NE(sum.find("JLT "), std::string::npos) << sum;
  EXPECT_NE(sum.find("ADDNUM"), std::string::npos) << sum;
  // A return outside blocks: one RETURN (no SETC and END).
  EXPECT_NE(sum.find("RETURN"), std::string::npos) << sum;
  EXPECT_EQ(sub.find("LOOKUP"), std::string::npos) << sub;
  // sub has no record of its own: its parameters are registers.
  EXPECT_EQ(sub.find("GETVALUELOCALINDEX"), std::string::npos) << sub;
  EXPECT_NE(sub.find("SUB "), std::string::npos) << sub;
  EXPECT_NE(bits.find("SHLNUM"), std::string::npos) << bits;
  EXPECT_NE(bits.find("BORNUM"), std::string::npos) << bits;
  // Direct eval may change a local: no known kinds there.
  EXPECT_NE(ev.find("GETVALUELOCALINDEX"), std::string::npos) << ev;
  EXPECT_EQ(ev.find("GETVALUELOCALINDEXOBJ"), std::string::npos) << ev;
}

TEST(ZEVRARun, StaticallyResolvedNamesInListing) {
  // The first use of x in probe: a variable of an enclosing function by
  // (links, slot), a global through the global object, or a lookup where
  // a record in between may bind the name. Every probe here runs without a
  // record of its own, so its links count from its scope.
  struct Case {
    const char* source;
    const char* op;
    int hops;  // the instruction's links operand (-1: none)
  };
  const Case cases[] = {
      {"function outer(){ var x = 1; function probe(){ return x } return probe() }", "GETSCOPE", 0},
      {"function outer(){ var x = 1; var f = function probe(){ return x }; return f() }", "GETSCOPE", 1},
      {"function outer(x){ return function(){ function probe(){ return x } return probe() }() }", "GETSCOPE", 1},
      {"function outer(){ function x(){} function probe(){ return x } return probe() }", "GETSCOPE", 0},
      {"function outer(){ var x = 1; function probe(){ x = 2 } probe() }", "PUTSCOPE", 0},
      {"function outer(){ var x = 1; try { throw 0 } catch (e) { var f = function probe(){ return x } } }", "LOOKUP", -1},
      {"function outer(){ var x = 1; with ({}) { var f = function probe(){ return x } } }", "LOOKUP", -1},
      {"function outer(){ var x = 1; eval(''); function probe(){ return x } }", "LOOKUP", -1},
      {"function outer(){ var x = 1; function mid(){ eval(''); function probe(){ return x } } }", "LOOKUP", -1},
      {"function outer(){ var x = 1; var f = function x(){ function probe(){ return x } } }", "LOOKUP", -1},
      {"var x = 1; function probe(){ return x }", "GETGLOBAL", 0},
      {"var x = 1; function outer(){ var f = function probe(){ return x } }", "GETGLOBAL", 2},
      {"var x = 1; function probe(){ x = 2 }", "PUTGLOBAL", 0},
      {"var x = 1; function probe(){ 'use strict'; x = 2 }", "LOOKUP", -1},
      {"var x = 1; function probe(){ return typeof x }", "LOOKUP", -1},
      {"var x = 1; function probe(){ with ({}) return x }", "LOOKUP", -1},
      {"var x = 1; function probe(){ try { throw 0 } catch (x) { return x } }", "LOOKUP", -1},
  };
  for (const Case& c : cases) {
    const auto r = Source(std::string(c.source) + "; print('ran')", {"--dump-bytecode"});
    EXPECT_NE(r.out.find("ran\n"), std::string::npos) << c.source << r.err;
    const std::string listing = FunctionListing(r.out, "probe");
    const std::size_t mark = listing.find("  ; x\n");
    ASSERT_NE(mark, std::string::npos) << c.source << "\n" << listing;
    const std::size_t line = listing.rfind('\n', mark) + 1;
    std::istringstream words(listing.substr(line, mark - line));
    std::string position, op;
    int operand0 = 0, operand1 = -1;
    words >> position >> op >> operand0;
    if (op != "LOOKUP") words >> operand1;
    EXPECT_EQ(op, c.op) << c.source << "\n" << listing;
    EXPECT_EQ(operand1, c.hops) << c.source << "\n" << listing;
  }
  // Program code reads and writes its globals directly; eval code looks
  // them up (it runs in its caller's environments).
  const auto program = Source("var g = 1; g = g + 1; print(eval('g'))", {"--dump-bytecode"});
  EXPECT_NE(program.out.find("2\n"), std::string::npos) << program.out << program.err;
  EXPECT_NE(program.out.find("PUTGLOBAL"), std::string::npos) << program.out;
  EXPECT_NE(program.out.find("GETGLOBAL"), std::string::npos) << program.out;
}

TEST(ZEVRARun, StaticResolutionThroughDeepNesting) {
  // 300 nested declarations: the innermost function reaches a global, a
  // variable 290 links out and a function name by (links, slot); an eval
  // named at depth 150 (or a with statement around the nest below it) turns
  // every name that passes it into a lookup. The scope pass settles each use
  // once, not once per level it passes.
  const auto program = [](const char* at150) {
    std::string s = "var g = 7;";
    for (int d = 0; d < 300; ++d) {
      s += "function f" + std::to_string(d) + "(){ var v" + std::to_string(d) + " = " + std::to_string(d) + "; ";
      if (d == 150) s += at150;
    }
    s += "function probe(){ return g + v10 + v299 + f3.length } return probe() ";
    for (int d = 299; d >= 0; --d) s += "} " + (d > 0 ? "return f" + std::to_string(d) + "() " : std::string());
    return s + "print(f0())";
  };
  struct Case {
    const char* at150;
    const char* g;
    const char* v10;
    const char* f3;
  };
  const Case cases[] = {
      {"", "GETGLOBAL 0 300 ", "GETSCOPE 1 289 0 ", "GETSCOPE 2 297 1 "},
      {"eval(''); ", "LOOKUP ", "LOOKUP ", "LOOKUP "},
  };
  for (const Case& c : cases) {
    const auto r = Source(program(c.at150), {"--dump-bytecode"});
    EXPECT_NE(r.out.find("316\n"), std::string::npos) << c.at150 << r.err;
    const std::string listing = FunctionListing(r.out, "probe");
    ASSERT_FALSE(listing.empty()) << c.at150;
    for (const auto& [form, name] : {std::pair{c.g, "g"}, {c.v10, "v10"}, {c.f3, "f3"}}) {
      const std::size_t mark = listing.find(std::string("  ; ") + name + "\n");
      ASSERT_NE(mark, std::string::npos) << name << "\n" << listing;
      const std::size_t line = listing.rfind('\n', mark) + 1;
      EXPECT_NE(listing.substr(line, mark - line).find(form), std::string::npos) << name << "\n" << listing;
    }
    // The variable of the innermost enclosing function: the first record
    // of probe's scope (probe has none of its own).
    EXPECT_NE(listing.find("GETSCOPE 1 0 0 "), std::string::npos) << listing;
  }
}

TEST(ZEVRARun, ConditionsJumpAtTheBottomAndOnNumbers) {
  // Loops test their condition at the bottom with one backward jump; a
  // known number condition (loops and if) jumps with JNZERO, no TOBOOLEAN,
  // and zeros and NaN count as false.
  const auto r = Source(
      "function down(n){ var k = n * 1, t = 0; while (k) { t += k; k = k - 1 } return t }"
      "function odd(n){ var m = n * 1, s = ''; if (m & 1) s = 'odd'; else s = 'even'; if (m - m) s += '!';"
      "  var z = 0 / 0; while (z) { s += '?'; break } do { s += '.' } while (z); return s }"
      "function loop(n){ var c = 0; for (var i = 0; i < n; i++) c++; return c }"
      "print(down(4), odd(3), odd(-2), odd(0), loop(3), loop(0));",
      {"--dump-bytecode"});
  EXPECT_NE(r.out.find("10 odd. even. even. 3 0\n"), std::string::npos) << r.out << r.err;
  for (const char* name : {"down", "odd", "loop"}) {
    const std::string listing = FunctionListing(r.out, name);
    ASSERT_FALSE(listing.empty()) << r.out;
    EXPECT_EQ(listing.find("TOBOOLEAN"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("JNZ "), std::string::npos) << listing;
  }
  EXPECT_NE(FunctionListing(r.out, "down").find("JNZERO"), std::string::npos);
  EXPECT_NE(FunctionListing(r.out, "odd").find("JNZERO"), std::string::npos);
  // The for loop: a jump to the condition, then the body, the update, and
  // the condition as one backward compare-and-jump.
  const std::string loop = FunctionListing(r.out, "loop");
  const std::size_t jmp = loop.find("JMP "), jz = loop.find("JLT ");
  ASSERT_NE(jmp, std::string::npos) << loop;
  ASSERT_NE(jz, std::string::npos) << loop;
  EXPECT_LT(jmp, loop.find("INC")) << loop;
  EXPECT_LT(loop.find("INC"), jz) << loop;
  EXPECT_EQ(loop.find("JMP ", jmp + 1), std::string::npos) << loop;
}

TEST(ZEVRARun, ElementsJumpsAndRegisterOperandsInListing) {
  // Computed member access reads and stores elements without a reference,
  // conditions compare and jump in one instruction (either sense; outside
  // loops with a literal from the pool, inside them with the literal's
  // register loaded before the loop), operators read locals' registers in
  // place, and ++/-- of a register local is one INC when its value is not
  // needed.
  const auto r = Source(
      "function smooth(a, b, n){ for (var i = 1; i < n - 1; i++) b[i] = (a[i - 1] + a[i] + a[i + 1]) / 3;"
      "  var s = 0; for (var j = 0; !(j >= n); ++j) { if (a[j] === 2 || b[j] < 0) s += 10; a[j] += 1; }"
      "  if (s !== 10) s = -1; return s }"
      "var x = [1, 2, 3, 4], y = [0, 0, 0, 0]; print(smooth(x, y, 4), y, x);",
      {"--dump-bytecode"});
  EXPECT_NE(r.out.find("10 0,2,3,0 2,3,4,5\n"), std::string::npos) << r.out << r.err;
  const std::string listing = FunctionListing(r.out, "smooth");
  ASSERT_FALSE(listing.empty()) << r.out;
  for (const char* form : {"GETELEM", "PUTELEM", "JLT ", "JNGE ", "JSEQ ", "JNLT ", "JSEQK", "INC "})
    EXPECT_NE(listing.find(form), std::string::npos) << form << "\n" << listing;
  // Neither references, nor conversions, nor the compare-then-jump pairs.
  for (const char* form : {"REF ", "GETVALUE ", "PUTVALUE ", "TOPRIMITIVE", "TONUMBER", "TOBOOLEAN", "JZ ", "JNZ "})
    EXPECT_EQ(listing.find(form), std::string::npos) << form << "\n" << listing;
}

TEST(ZEVRARun, ConstantLoopConditionsInListing) {
  // A loop condition that is the literal true is not loaded and tested: the
  // round ends in one JMP back, as a for loop without a condition does.
  const char* const bodies[] = {
      "function probe(o){ var n = 0; while (true) { if (++n > o) break; } return n }",
      "function probe(o){ var n = 0; do { n++; if (n > o) return n; } while (true) }",
      "function probe(o){ for (var i = 0; true; i++) if (i > o) return i }",
  };
  for (const char* body : bodies) {
    const auto r = Source(std::string(body) + "; print(probe(3))", {"--dump-bytecode"});
    EXPECT_NE(r.out.find("\n4\n"), std::string::npos) << body << r.out << r.err;
    const std::string listing = FunctionListing(r.out, "probe");
    ASSERT_FALSE(listing.empty()) << body << r.out;
    EXPECT_NE(listing.find("JMP "), std::string::npos) << listing;
    for (const char* form : {"LITERALBOOL", "JZ ", "JNZ "})
      EXPECT_EQ(listing.find(form), std::string::npos) << form << "\n" << listing;
  }
}

TEST(ZEVRARun, RecordlessFunctionsInListing) {
  // A body whose variables all live in registers and that nothing else can
  // reach runs without a record of its own: its parameters are registers
  // (no GETVALUELOCALINDEX) and its links to enclosing scopes count from the
  // function's scope (one less). An arguments object, a nested function or
  // a repeated parameter keeps the record.
  struct Case {
    const char* program;
    bool recordless;
    const char* op;     // the first access to an enclosing scope or global
    const char* links;  // its links operand
  };
  const Case cases[] = {
      {"function probe(n){ return n < 2 ? n : probe(n - 1) + probe(n - 2) } print(probe(10))", true, "GETGLOBAL",
       "0"},
      {"function wrap(a){ function probe(x, y){ var t = x + a; return t + y } return probe(1, 2) } print(wrap(4))",
       true, "GETSCOPE", "0"},
      {"function probe(n){ return arguments.length + n + probe.length } print(probe(1, 2))", false, "GETGLOBAL", "1"},
      {"function probe(n){ function inner(){ return n } return inner() + probe.length } print(probe(3))", false,
       "GETGLOBAL", "1"},
      {"function probe(n, n){ return n + probe.length } print(probe(1, 2))", false, "GETGLOBAL", "1"},
  };
  for (const Case& c : cases) {
    const auto r = Source(c.program, {"--dump-bytecode"});
    EXPECT_EQ(r.err, "") << c.program;
    const std::string listing = FunctionListing(r.out, "probe");
    ASSERT_FALSE(listing.empty()) << c.program << r.out;
    EXPECT_EQ(listing.find("GETVALUELOCALINDEX") == std::string::npos, c.recordless) << c.program << "\n" << listing;
    const std::vector<std::string> operands = FirstOperands(listing, c.op);
    ASSERT_GE(operands.size(), 2u) << c.program << "\n" << listing;
    EXPECT_EQ(operands[1], c.links) << c.program << "\n" << listing;
  }
  // Register locals go to a call in their own registers, not copies.
  const auto r = Source("function g(x, y){ return x - y } function probe(a, b){ return g(b, a) } print(probe(1, 5))",
                        {"--dump-bytecode"});
  EXPECT_NE(r.out.find("\n4\n"), std::string::npos) << r.out << r.err;
  const std::string listing = FunctionListing(r.out, "probe");
  const std::vector<std::string> call = FirstOperands(listing, "CALL");
  EXPECT_EQ(call.size(), 6u) << listing;
  if (call.size() == 6u) {
    EXPECT_EQ(call[3] + call[4] + call[5], "210") << listing;
  }
  EXPECT_EQ(listing.find("COPY"), std::string::npos) << listing;
  // So are member stores whose value is not used.
  const auto s = Source("var gv; function probe(o, v){ o.x = v; this.y = v; o[0] = v; gv = v; return o.x = v }"
                        "print(probe({}, 3), gv)",
                        {"--dump-bytecode"});
  EXPECT_NE(s.out.find("\n3 3\n"), std::string::npos) << s.out << s.err;
  const std::string stores = FunctionListing(s.out, "probe");
  const std::vector<std::string> global = FirstOperands(stores, "PUTGLOBAL");
  ASSERT_FALSE(global.empty()) << stores;
  EXPECT_EQ(global[0], "1") << stores;
  for (const char* op : {"PUTPROP", "PUTTHISPROP"}) {
    const std::vector<std::string> operands = FirstOperands(stores, op);
    ASSERT_GE(operands.size(), 2u) << op << "\n" << stores;
    EXPECT_EQ(operands[1], "1") << op << "\n" << stores;
  }
  const std::vector<std::string> element = FirstOperands(stores, "PUTELEM");
  ASSERT_EQ(element.size(), 3u) << stores;
  EXPECT_EQ(element[2], "1") << stores;
  // The value of the last one is used: it is generated into a register.
  EXPECT_NE(stores.find("COPY"), std::string::npos) << stores;
}

TEST(ZEVRARun, ElementReferenceOrder) {
  // ECMA-262 5.1 §11.2.1, §11.13: the element reference checks its base and
  // converts an object key before the right operand's code runs, and a
  // compound assignment converts its key once. (Node and duk evaluate the
  // right operand first and convert the key at each access, so this order
  // is checked here and not in the node-compared programs.)
  const auto r = Source(
      "var log = [];"
      "function note(x) { log.push(String(x)); return x }"
      "function keyed(name, text) { return { toString: function () { note('key ' + name); return text } } }"
      "function store(a, k) { a[k] = note('rhs'); return a }"
      "function twice(a, k) { a[k] += 1; ++a[k]; a[k]--; return a }"
      "try { store(null, 1) } catch (e) { note(e.name) }"
      "try { store(undefined, keyed('k0', 'x')) } catch (e) { note(e.name) }"
      "print(store([], keyed('k1', '2')).length, twice([5, 6], keyed('k2', '1')), log.join(' '))");
  // One conversion per statement of twice.
  EXPECT_EQ(r.out, "3 5,7 TypeError TypeError key k1 rhs key k2 key k2 key k2\n") << r.err;
}

TEST(ZEVRARun, NamedMemberReferenceOrder) {
  // ECMA-262 5.1 §11.2.1, §11.13.1: the reference to base.name checks its
  // base before the right operand's code runs (node runs that code first
  // and words the TypeError otherwise, so the order is checked here).
  const auto r = Source(
      "var log = [];"
      "function note(x) { log.push(String(x)); return x }"
      "function tryIt(f) { try { f() } catch (e) { note(e.name + ': ' + e.message) } }"
      "var nothing = null, undef;"
      "tryIt(function () { nothing.x = note('rhs1') });"
      "tryIt(function () { note('base').x.y = note('rhs2') });"
      "tryIt(function () { 'use strict'; this.x = note('rhs3') });"
      "tryIt(function () { var o = { x: 1 }; o.x = (o = null, note('rhs4')); note(o) });"
      "tryIt(function () { undef.m(note('arg')) });"
      "print(log.join(' | '))");
  EXPECT_EQ(r.out,
            "TypeError: Cannot read property of null | base | TypeError: Cannot read property of undefined | "
            "TypeError: Cannot read property of undefined | rhs4 | null | TypeError: Cannot read property of "
            "undefined\n")
      << r.err;
}

TEST(ZEVRARun, NamedMembersInListing) {
  // Named members are read, stored, updated and called without a reference
  // register or a name load: GETPROP, PUTPROP, GETMETHOD (the listing names
  // the member); CHECKBASE only where the stored value's code could run
  // before a null base's TypeError.
  struct Case {
    const char* body;
    std::vector<const char*> present, absent;
  };
  const Case cases[] = {
      {"function probe(o){ return o.x + o.y }", {"GETPROP", "; .x", "; .y"}, {"REF ", "LITERALSTR", "GETVALUE "}},
      {"function probe(o, v){ o.x = v; o.y = 1 }", {"PUTPROP", "; .x"}, {"REF ", "PUTVALUE ", "CHECKBASE"}},
      {"function probe(o){ o.x = g() }", {"CHECKBASE", "PUTPROP"}, {"REF "}},
      {"function probe(o){ o.n += 2; o.n++; return --o.n }", {"GETPROP", "PUTPROP"}, {"REF ", "PUTVALUE "}},
      {"function probe(o){ return o.f(1) }", {"GETMETHOD", "; .f", "CALLMETHOD"}, {"REF ", "GETVALUE "}},
      // The method forms pass the base as this; other callees keep CALL
      // (a computed member still makes its reference).
      {"function probe(o){ return g(o) + o[0](1) }", {"CALL ", "REF "}, {"CALLMETHOD", "GETMETHOD"}},
      // this as the base: the THIS forms; in strict code this may be
      // undefined, so a store whose value's code runs first checks it.
      {"function probe(o){ return this.a.b }", {"GETTHISPROP", "GETPROP"}, {"REF ", "THIS "}},
      {"function probe(o){ this.x = g(); this.y += 1; return this.m() }",
       {"PUTTHISPROP", "GETTHISPROP", "GETTHISMETHOD"},
       {"THIS ", "CHECKBASE"}},
      {"function probe(o){ 'use strict'; this.x = g(); this.y = 2 }", {"THIS ", "CHECKBASE", "PUTTHISPROP"}, {}},
      // A return outside blocks is one instruction; inside try it ends the
      // blocks (the finally code runs).
      {"function probe(o){ if (o == null) return o; return 2 }", {"RETURN", "K "}, {"SETC", "LITERALNULL"}},
      {"function probe(o){ try { return o } finally { o = 1 } }", {"SETC", "END 0"}, {"RETURN"}},
      // An object literal: a new object without a constructor call, data
      // names from the pool; accessors keep their name register.
      {"function probe(o){ return { a: o, b: 2, get c() { return 3 } } }",
       {"NEWOBJECT", "PUTOBJNAMED", "; \"a\"", "; \"b\"", "PUTOBJGET"},
       {": NEW ", ": OBJECT ", "PUTOBJVALUE", "NEWOBJECTKEYS"}},
      // Distinct data names: the object comes with its records, each value
      // goes to its slot; a repeated or index name takes the general path.
      {"function probe(o){ return { a: o, b: 2 } }", {"NEWOBJECTKEYS", "PUTOBJSLOT", "; \"b\""},
       {"PUTOBJNAMED", ": NEW "}},
      {"function probe(o){ return { a: o, b: 2, a: 3 } }", {"NEWOBJECT", "PUTOBJNAMED"}, {"NEWOBJECTKEYS"}},
      {"function probe(o){ return { a: o, 0: 2 } }", {"NEWOBJECT", "PUTOBJNAMED"}, {"NEWOBJECTKEYS"}},
      // delete keeps the reference.
      {"function probe(o){ return typeof o.x + delete o.y }", {"GETPROP", "REF ", "DELETE"}, {}},
  };
  for (const Case& c : cases) {
    const auto r = Source(std::string("function g(){ return 1 }") + c.body + "; print('ran')", {"--dump-bytecode"});
    EXPECT_NE(r.out.find("ran\n"), std::string::npos) << c.body << r.err;
    const std::string listing = FunctionListing(r.out, "probe");
    ASSERT_FALSE(listing.empty()) << c.body << r.out;
    for (const char* form : c.present) EXPECT_NE(listing.find(form), std::string::npos) << form << "\n" << listing;
    for (const char* form : c.absent) EXPECT_EQ(listing.find(form), std::string::npos) << form << "\n" << listing;
  }
}

TEST(ZEVRARun, ObjectLiteralProtoAndIndexNames) {
  // ECMA-262 5.1 §11.1.5: "__proto__" in a literal is an ordinary name (the
  // last value wins, in the first place) and index names keep their place;
  // under the "js" compatibility a "__proto__" value sets the prototype when
  // it is an object. Node follows later editions for both.
  const std::string text =
      "var o = { x: 1, __proto__: 5, 12: 'num', y: 2, __proto__: 6 };"
      "var keys = []; for (var k in o) keys.push(k + '=' + o[k]);"
      "var p = { __proto__: { inherited: true } };"
      "print(keys.join(','), Object.getPrototypeOf(o) === Object.prototype, p.inherited, Object.keys(p).join(','),"
      "      Object.getPrototypeOf(p) === Object.prototype)";
  EXPECT_EQ(Source(text).out, "x=1,__proto__=6,12=num,y=2 true undefined __proto__ true\n");
  EXPECT_EQ(Source(text, {"--compat", "js"}).out, "x=1,12=num,y=2 true true  false\n");
}

TEST(ZEVRARun, KnownKindsDoNotSurviveEvalOrArguments) {
  // A direct eval or a mapped arguments object changes a local behind the
  // code: the property read sees the number, not an object's payload.
  const std::string text =
      "function f(){ var o = {}; eval('o = 5'); return o.x }"
      "function g(o){ o = {}; arguments[0] = 5; return o.x }"
      "function h(o){ o = 'str'; arguments[0] = 7; return o + 1 }"
      "function k(n){ var t = 1; for (var i = 0; i < n; i++) { eval('t = \\'s\\''); t = t + 1 } return t }"
      "print(f(), g(1), h(1), k(2));";
  for (const char* stress : {"", "--gc-stress"}) {
    const auto r = stress[0] ? Source(text, {stress}) : Source(text);
    EXPECT_EQ(r.out, "undefined undefined 8 s1\n") << stress << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
}

TEST(ZEVRARun, FunctionGenerationIsLinearInDepth) {
  // With slots and kinds: nested loops over typed locals, chains of ||, ?:
  // and assignments inside a function body.
  struct Case {
    const char* what;
    std::string small, big;
  };
  const auto loops = [](int n) {
    std::string s = "function f(){ var s = 0, t = 1; ";
    for (int i = 0; i < n; i++) s += "for (var i" + std::to_string(i) + " = 0; i" + std::to_string(i) + " < 2; i" +
                                    std::to_string(i) + "++) ";
    return s + "{ s += t; t = t * 2 } return s }";
  };
  const Case cases[] = {
      {"loops", loops(12), loops(25)},
      {"||", Chain(20, "function f(){ var a=0,b; b=a", "||a", "; }"),
       Chain(40, "function f(){ var a=0,b; b=a", "||a", "; }")},
      {"?:", Chain(20, "function f(){ var a=0; a=", "a?1:", "2; }"),
       Chain(40, "function f(){ var a=0; a=", "a?1:", "2; }")},
      {"a=b=", Chain(20, "function f(){ var a; ", "a=", "1; }"), Chain(40, "function f(){ var a; ", "a=", "1; }")},
  };
  for (const Case& c : cases) {
    const auto [smallCalls, smallWords] = FunctionGenerationWork(c.small);
    const auto [bigCalls, bigWords] = FunctionGenerationWork(c.big);
    EXPECT_LT(bigCalls, 2 * smallCalls + 20) << c.what;
    EXPECT_LT(bigWords, 2 * smallWords + 64) << c.what;
  }
}

TEST(ZEVRARun, TypedOpcodeChecksOperandKind) {
  // Builds other than Release check the operand of every typed opcode: a
  // string handed to COPYNUM stops the run instead of reading a double.
  if (!ZEVRATypedOperandChecks()) GTEST_SKIP() << "typed operand checks are off in this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto instance = TZEVRA::Create(0);
        TZEVRACode code(instance.get());
        code.GenLiteral(TZEVRAValue::String(u"text"), 0);
        code.GenOp2(opCOPYNUM, 1, 0);
        code.GenOp1(opEND, 0);
        code.MaxRegisters = 2;
        code.Finish();
        TZEVRAContext context;
        TZEVRAValue result;
        code.Execute(context, result);
      },
      "typed opcode COPYNUM");
}
