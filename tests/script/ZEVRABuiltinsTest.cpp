// The built-in library against outside oracles: the case files of
// tests/data/script/builtins against node; Math's transcendental functions
// against python's math module (the same C library) on 10,000 inputs each;
// the URI functions over every BMP unit and every escaped byte against
// node; the sort's comparison count against McIlroy's adversary and its
// bounds under an inconsistent comparator; the faults mended in the library
// and the limits bad input meets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

gd::test::RunResult Source(const std::string& text, std::vector<std::string> options = {}) {
  std::vector<std::string> argv{(gd::test::BinDir() / "glimmerdock-tool").string(), "js-run"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("-");
  return gd::test::RunProgram(argv, {}, text);
}

gd::test::RunResult Node(const std::string& text) {
  return gd::test::RunProgram(
      {"node", "-e",
       "var print = function () { console.log(Array.prototype.map.call(arguments, String).join(' ')); };"
       "require('vm').runInThisContext(require('fs').readFileSync(0, 'utf8'))"},
      {}, text);
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Compares line by line and names the first differing cases.
void ExpectSameLines(const std::string& ours, const std::string& theirs, const std::string& what) {
  const auto a = Lines(ours), b = Lines(theirs);
  EXPECT_EQ(a.size(), b.size()) << what;
  int shown = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()) && shown < 8; ++i)
    if (a[i] != b[i]) {
      ADD_FAILURE() << what << " line " << i + 1 << "\n ours: " << a[i].substr(0, 400) << "\n node: " << b[i].substr(0, 400);
      ++shown;
    }
}

}  // namespace

TEST(ZEVRABuiltins, CaseFilesMatchNode) {
  if (!gd::test::HaveProgram("node")) GTEST_SKIP() << "node not installed";
  const auto dir = gd::test::DataDir() / "script" / "builtins";
  const std::string prelude = ReadFile(dir / "prelude.txt");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".js") continue;
    ++files;
    const std::string text = prelude + ReadFile(entry.path());
    const auto expected = Node(text);
    ASSERT_EQ(expected.exitCode, 0) << entry.path() << expected.err;
    const auto got = Source(text);
    EXPECT_EQ(got.exitCode, 0) << entry.path() << got.err;
    ExpectSameLines(got.out, expected.out, entry.path().filename().string());
    const std::string name = entry.path().stem().string();
    if (name == "json" || name == "objects" || name == "arrays") {
      // The same with a collector step at every trigger point.
      const auto stressed = Source(text, {"--gc-stress"});
      EXPECT_EQ(stressed.exitCode, 0) << entry.path() << stressed.err;
      ExpectSameLines(stressed.out, expected.out, entry.path().filename().string() + " --gc-stress");
    }
  }
  EXPECT_GE(files, 7);
}

TEST(ZEVRABuiltins, MathMatchesPythonBitForBit) {
  if (!gd::test::HaveProgram("python3")) GTEST_SKIP() << "python3 not installed";
  // 10,000 inputs per function over wide and narrow ranges, in the domain
  // where python's math module returns (it raises where ECMAScript gives NaN).
  std::mt19937_64 rng(20261214);
  const auto pick = [&rng](double lo, double hi, bool logScale) {
    std::uniform_real_distribution<double> u(0, 1);
    if (!logScale) return lo + (hi - lo) * u(rng);
    const double m = std::exp(std::log(1e-8) + (std::log(hi) - std::log(1e-8)) * u(rng));
    return (rng() & 1) ? m : -m;
  };
  struct Function {
    const char* Name;
    int Arity;
    double Lo, Hi;
    bool Log;
  };
  const Function functions[] = {
      {"sin", 1, 0, 1e6, true},  {"cos", 1, 0, 1e6, true},    {"tan", 1, 0, 1e6, true},   {"atan", 1, 0, 1e12, true},
      {"asin", 1, -1, 1, false}, {"acos", 1, -1, 1, false},   {"exp", 1, -700, 700, false}, {"log", 1, 1e-300, 1e300, false},
      {"sqrt", 1, 0, 1e300, false}, {"atan2", 2, 0, 1e6, true}, {"pow", 2, 0, 30, false},
  };
  std::string js = "var r = [];\n", py = "import math\nr = []\n";
  char buffer[128];
  for (const Function& f : functions) {
    std::string xs = "[", ys = "[";
    for (int i = 0; i < 10000; ++i) {
      double x = f.Log ? pick(f.Lo, f.Hi, true) : pick(f.Lo, f.Hi, false);
      double y = pick(0, 1e6, true);
      if (std::string(f.Name) == "log" || std::string(f.Name) == "sqrt") x = std::exp(pick(-690, 690, false));
      if (std::string(f.Name) == "pow") {
        x = pick(0, 50, false);
        y = pick(-30, 30, false);
      }
      std::snprintf(buffer, sizeof buffer, "%s%.17g", i ? "," : "", x);
      xs += buffer;
      std::snprintf(buffer, sizeof buffer, "%s%.17g", i ? "," : "", y);
      ys += buffer;
    }
    xs += "]";
    ys += "]";
    const std::string call = f.Arity == 1 ? std::string("(xs[i])") : std::string("(xs[i], ys[i])");
    js += "(function () { var xs = " + xs + ", ys = " + ys + "; for (var i = 0; i < xs.length; i++) print(Math." +
          f.Name + call + "); })();\n";
    py += "xs = " + xs + "\nys = " + ys + "\nfor i in range(len(xs)): print(repr(math." + f.Name + call + "))\n";
  }
  const auto ours = Source(js);
  ASSERT_EQ(ours.exitCode, 0) << ours.err;
  const auto python = gd::test::RunProgram({"python3", "-"}, {}, py);
  ASSERT_EQ(python.exitCode, 0) << python.err;
  const auto a = Lines(ours.out), b = Lines(python.out);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size(), 110000u);
  int differences = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = std::strtod(a[i].c_str(), nullptr), y = std::strtod(b[i].c_str(), nullptr);
    if (std::memcmp(&x, &y, sizeof x) != 0 && !(std::isnan(x) && std::isnan(y)) && differences++ < 5)
      ADD_FAILURE() << functions[i / 10000].Name << " case " << i % 10000 << ": ours " << a[i] << ", python " << b[i];
  }
  EXPECT_EQ(differences, 0);
}

TEST(ZEVRABuiltins, URIFunctionsMatchNode) {
  if (!gd::test::HaveProgram("node")) GTEST_SKIP() << "node not installed";
  // Every BMP unit alone through both encoders, sampled surrogate pairs,
  // every %XX and every two-byte sequence, and sampled three- and four-byte
  // sequences (overlong, surrogate and beyond U+10FFFF forms included)
  // through decodeURIComponent and decodeURI; one line per block.
  const std::string script = R"JS(
var hex = function (n, w) { var s = n.toString(16); while (s.length < w) s = "0" + s; return s; };
var unit = function (n) { return JSON.parse('"\\u' + hex(n, 4) + '"'); };
var attempt = function (f, s) { try { return f(s); } catch (e) { return "!" + e.name; } };
var line, n, m;
for (n = 0; n < 65536; n += 256) {
  line = [];
  for (m = n; m < n + 256; m++) line.push(attempt(encodeURIComponent, unit(m)) + "|" + attempt(encodeURI, unit(m)));
  print("encode " + n + " " + line.join(" "));
}
line = [];
for (n = 0xD800; n < 0xDC00; n += 37) for (m = 0xDC00; m < 0xE000; m += 129) line.push(encodeURIComponent(unit(n) + unit(m)));
print("pairs " + line.join(" "));
var decoded = function (f, s) { try { return encodeURIComponent(f(s)); } catch (e) { return "!" + e.name; } };
line = [];
for (n = 0; n < 256; n++) line.push(decoded(decodeURIComponent, "%" + hex(n, 2)) + "|" + decoded(decodeURI, "%" + hex(n, 2)));
print("one " + line.join(" "));
for (n = 0xC0; n < 0x100; n++) {
  line = [];
  for (m = 0; m < 256; m++) line.push(decoded(decodeURIComponent, "%" + hex(n, 2) + "%" + hex(m, 2)));
  print("two " + n + " " + line.join(" "));
}
var conts = [0x00, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xff];
for (n = 0xE0; n < 0x100; n++) {
  line = [];
  for (var a = 0; a < conts.length; a++) for (var b = 0; b < conts.length; b++) {
    line.push(decoded(decodeURIComponent, "%" + hex(n, 2) + "%" + hex(conts[a], 2) + "%" + hex(conts[b], 2)));
    for (var c = 0; c < conts.length; c += 3) line.push(decoded(decodeURI, "%" + hex(n, 2) + "%" + hex(conts[a], 2) + "%" + hex(conts[b], 2) + "%" + hex(conts[c], 2)));
  }
  print("three/four " + n + " " + line.join(" "));
}
)JS";
  const auto expected = Node(script);
  ASSERT_EQ(expected.exitCode, 0) << expected.err;
  const auto got = Source(script);
  ASSERT_EQ(got.exitCode, 0) << got.err;
  ExpectSameLines(got.out, expected.out, "URI");
  EXPECT_GT(Lines(got.out).size(), 300u);
}

TEST(ZEVRABuiltins, SortBoundsAgainstAdversaryAndInconsistentComparators) {
  // McIlroy's adversary ("A killer adversary for quicksort", 1999): values
  // are frozen only when the sort compares them, so every pivot is bad; a
  // quadratic sort would need n^2/4 calls. Then a random, inconsistent
  // comparator over an object whose elements are accessors that record every
  // index touched, with recording accessors just outside both ends.
  const std::string script = R"JS(
var n = 3000, gas = n, val = [], ptr = [], candidate = 0, calls = 0;
for (var i = 0; i < n; i++) { ptr.push(i); val.push(gas); }
var freeze = function (x) { val[x] = nsolid++; };
var nsolid = 0;
ptr.sort(function (x, y) {
  calls++;
  if (val[x] === gas && val[y] === gas) { if (x === candidate) freeze(x); else freeze(y); }
  if (val[x] === gas) candidate = x; else if (val[y] === gas) candidate = y;
  return val[x] - val[y];
});
print("adversary", calls, Math.floor(6 * n * Math.log(n) / Math.LN2), n * n / 4);
var seed = 7, len = 500, touched = [], outside = 0, store = {};
var next = function () { seed = (seed * 1103515245 + 12345) % 2147483648; return seed; };
var o = {length: len};
var define = function (k, inside) {
  Object.defineProperty(o, k, {get: function () { if (!inside) outside++; return store[k]; },
                               set: function (v) { if (!inside) outside++; store[k] = v; }, configurable: true, enumerable: true});
};
for (i = 0; i < len; i++) { store[i] = i; define(i, true); }
define(-1, false); define(len, false); define(len + 1, false);
var thrown = "";
try { Array.prototype.sort.call(o, function () { return (next() % 3) - 1; }); } catch (e) { thrown = e.name; }
var seen = [], permutation = true;
for (i = 0; i < len; i++) { var v = store[i]; if (typeof v !== "number" || seen[v]) permutation = false; seen[v] = true; }
print("inconsistent", permutation, outside, thrown === "");
)JS";
  const auto got = Source(script);
  ASSERT_EQ(got.exitCode, 0) << got.err;
  const auto lines = Lines(got.out);
  ASSERT_EQ(lines.size(), 2u) << got.out;
  long calls = 0, bound = 0;
  double quadratic = 0;
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "adversary %ld %ld %lf", &calls, &bound, &quadratic), 3) << lines[0];
  EXPECT_LT(calls, bound) << "quadratic would be " << quadratic;
  EXPECT_EQ(lines[1], "inconsistent true 0 true");
}

TEST(ZEVRABuiltins, MendedFaultsAndBadInput) {
  struct Case {
    const char* Script;
    const char* Expected;
  };
  const Case cases[] = {
      // parseInt's radix is ToInt32 (ECMA-262 5.1 §15.1.2.2): 4294967298 is 2.
      {"print(parseInt('11', 4294967298), parseInt('11', -4294967294))", "3 3\n"},
      // Only the UTF-8 form of one scalar value decodes.
      {"var r = []; var t = ['%C0%AF', '%E0%80%AF', '%ED%A0%80', '%F8%88%80%80%80', '%F4%90%80%80', '%FE', '%80'];"
       "for (var i = 0; i < t.length; i++) try { decodeURIComponent(t[i]); r.push('ok'); } catch (e) { r.push(e.name + ':' + e.message); }"
       "print(r.join())",
       "URIError:Bad UTF8,URIError:Bad UTF8,URIError:Bad UTF8,URIError:Bad UTF8,URIError:Bad UTF8,URIError:Bad UTF8,URIError:Bad UTF8\n"},
      // A lone surrogate in decodeURI's plain text is copied.
      {"print(decodeURI(JSON.parse('\"a\\\\ud800b\"')) === JSON.parse('\"a\\\\ud800b\"'))", "true\n"},
      // unescape copies a "%" that no hexadecimal escape follows.
      {"print(unescape('%zz%u12x4%4'), unescape('%u263A') === JSON.parse('\"\\\\u263a\"'), escape(JSON.parse('\"\\\\u263a\"')))",
       "%zz%u12x4%4 true %u263a\n"},
      // apply refuses a claimed length no call can take.
      {"try { (function () {}).apply(null, {length: 4294967295}); } catch (e) { print(e.name, e.message); }",
       "RangeError Too many arguments\n"},
      // toFixed from 10^21 on is ToString; toPrecision() is ToString.
      {"print((1e21).toFixed(2), (123456789012345680000).toPrecision(), (0.000001).toPrecision(), (1.25).toPrecision(undefined))",
       "1e+21 123456789012345680000 0.000001 1.25\n"},
      // Math.round from 2^52 on returns its argument.
      {"print(Math.round(4503599627370497) === 4503599627370497, Math.round(-4503599627370497) === -4503599627370497, "
       "1 / Math.round(-0.4), Math.round(0.49999999999999994))",
       "true true -Infinity 0\n"},
      // Deep JSON ends in an engine error, not a stack overflow.
      {"var a = []; for (var i = 0; i < 1000000; i++) a = [a];"
       "try { JSON.stringify(a); } catch (e) { print('stringify', e.message); }"
       "try { JSON.parse(JSON.stringify([[[1]]]), function (k, v) { return v; }); print('revive ok'); } catch (e) { print(e.message); }",
       "stringify Recursion limit reached\nrevive ok\n"},
      // A self-containing array's join ends in the same error.
      {"var a = [1]; a.push(a); try { a.join(); } catch (e) { print(e.message); }", "Recursion limit reached\n"},
      // Result strings and element counts are bounded before allocation.
      {"try { new Array(4294967295).join('ab'); } catch (e) { print(e.name, e.message); }"
       "var b = []; b.length = 4294967295; try { b.concat([1]); } catch (e) { print(e.name, e.message); }"
       "try { Array.prototype.push.call({length: 4294967295}, 1); } catch (e) { print(e.name, e.message); }",
       "RangeError String too long\nRangeError Array too long\nRangeError Array too long\n"},
      // Long sparse ranges are walked through the indices that exist.
      {"var a = []; a[4294967294] = 'end'; a[3] = 'x';"
       "print(a.indexOf('end'), a.lastIndexOf('x'), a.slice(4294967290).length, a.join('').length, a.concat().length,"
       " a.filter(function () { return true; }).length, a.reverse()[0])",
       "4294967294 3 5 4 4294967295 2 end\n"},
  };
  for (const Case& c : cases) {
    const auto got = Source(c.Script);
    EXPECT_EQ(got.out, c.Expected) << c.Script << "\n" << got.err;
  }
}

TEST(ZEVRABuiltins, FunctionTextsAndKeptDeviations) {
  struct Case {
    const char* Script;
    const char* Expected;
  };
  const Case cases[] = {
      {"print(JSON.stringify([Function.prototype.toString.call(Math.sin), Function.prototype.toString.call(Array),"
       " Function.prototype.toString.call(Function.prototype.bind.call(Math.sin)),"
       " Function.prototype.toString.call(Object.getOwnPropertyDescriptor(function () { 'use strict'; }, 'caller').get)]))",
       "[\"function () {\\n\\t[native code]\\n}\\n\",\"function () {\\n}\\n\",\"function () {\\n\\t[native code, Binding]\\n}\\n\","
       "\"function () {\\n\\t[native code, ThrowTypeError]\\n}\\n\"]\n"},
      {"print(new Function('a', 'b', 'return a+b').toString().length > 20, typeof Function('return 1'))", "true function\n"},
      // new Function is sloppy unless its body says so, whoever calls it.
      {"'use strict'; print(typeof Function('return this')(), Function('\"use strict\"; return this')())", "object undefined\n"},
      // Kept: defineProperty with two arguments defines undefined; a one-argument
      // getOwnPropertyDescriptor names ""; max stops converting at NaN;
      // toExponential checks its argument before NaN.
      {"var o = Object.defineProperty({}, 'x'); var p = {'': 5}; var n = 0;"
       "Math.max(NaN, {valueOf: function () { n++; return 1; }});"
       "try { NaN.toExponential(21); } catch (e) { print(e.name, e.message); }"
       "print('x' in o, o.x, Object.getOwnPropertyDescriptor(p).value, n)",
       "RangeError Exponent width 21 out of range\ntrue undefined 5 0\n"},
      {"print(Array.prototype.sort.length, [2, 1].sort(function () { return -0; }).join(), [1, 2].sort(function () { return 0; }).join())",
       "1 1,2 1,2\n"},
      {"try { [2, 1].sort(function () { return 'x'; }); } catch (e) { print(e.name, e.message); }", "TypeError Array sort error\n"},
      {"try { [1, , 3].toLocaleString(); } catch (e) { print(e.name); } try { [].reduce(function () {}); } catch (e) { print(e.message); }",
       "TypeError\nReduce failed\n"},
      // Math.random: 32 random bits, a multiple of 2^-32 in [0, 1).
      {"var ok = true; for (var i = 0; i < 1000; i++) { var x = Math.random(); if (!(x >= 0 && x < 1) || (x * 4294967296) % 1 !== 0) ok = false; } print(ok)",
       "true\n"},
  };
  for (const Case& c : cases) {
    const auto got = Source(c.Script);
    EXPECT_EQ(got.out, c.Expected) << c.Script << "\n" << got.err;
  }
  // compat with the engine's extension bit: switches bits at run time.
  const auto compat = Source("print(compat('js no_sgmlcom'), parseInt('010'))", {"--compat", "zevra,sgmlcom"});
  EXPECT_EQ(compat.out, "zevra js 8\n") << compat.err;
}

// Dates against node in four zones (half-hour daylight saving in
// Lord_Howe, a half-hour offset without it in Kolkata).
TEST(ZEVRABuiltins, DatesMatchNodeInZones) {
  if (!gd::test::HaveProgram("node")) GTEST_SKIP() << "node not installed";
  const auto dir = gd::test::DataDir() / "script" / "builtins";
  const std::string text = ReadFile(dir / "prelude.txt") + ReadFile(dir / "dates.js");
  for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata"}) {
    const std::string tz = std::string("TZ=") + zone;
    const auto expected = gd::test::RunProgram(
        {"env", tz, "node", "-e",
         "var print = function () { console.log(Array.prototype.map.call(arguments, String).join(' ')); };"
         "require('vm').runInThisContext(require('fs').readFileSync(0, 'utf8'))"},
        {}, text);
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    const auto got = gd::test::RunProgram({"env", tz, (gd::test::BinDir() / "glimmerdock-tool").string(), "js-run", "-"}, {}, text);
    EXPECT_EQ(got.exitCode, 0) << got.err;
    ExpectSameLines(got.out, expected.out, std::string("dates.js in ") + zone);
  }
}

// Strings, regular expressions and dates: the faults mended here, the bad
// input they meet, and the deviations kept on purpose.
TEST(ZEVRABuiltins, StringRegExpDateFaultsAndDeviations) {
  struct Case {
    const char* Script;
    const char* Expected;
  };
  const Case cases[] = {
      // RegExp.prototype holds a compiled empty pattern: exec, test, search,
      // split and replace on it stay inside the captures.
      {"print(JSON.stringify([RegExp.prototype.exec('x'), RegExp.prototype.test('x'), 'abc'.search(RegExp.prototype),"
       " 'ab'.split(RegExp.prototype), 'ab'.replace(RegExp.prototype, '-'), String(RegExp.prototype),"
       " Object.prototype.toString.call(RegExp.prototype)]))",
       "[[\"\"],true,0,[\"a\",\"b\"],\"-ab\",\"//\",\"[object Object]\"]\n"},
      // instanceof RegExp is the ordinary [[HasInstance]].
      {"print(/a/ instanceof RegExp, RegExp.prototype instanceof RegExp, {} instanceof RegExp)", "true false false\n"},
      // Global replace replaces empty matches and steps past them.
      {"print(JSON.stringify(['abc'.replace(/x*/g, '-'), 'a\\nb'.replace(/^/gm, '> '), 'aaa'.replace(/a*?/g, '.')]))",
       "[\"-a-b-c-\",\"> a\\n> b\",\".a.a.a.\"]\n"},
      // Exec results from script code: positions clamped into the string, a
      // result that is no object refused, long "$" digit runs harmless.
      {"var r = /b/; r.exec = function () { return {index: 1e9, 0: ''}; }; var r2 = /b/; r2.exec = function () { return 5; };"
       "var r3 = /b/g; r3.exec = function () { return {index: -7, 0: 'zzzz'}; }; r3.exec = (function (f) { var n = 0;"
       " return function () { return n++ ? null : f(); }; })(r3.exec);"
       "var out = ['abc'.replace(r, '-'), 'abc'.replace(r3, '+')];"
       "try { 'abc'.replace(r2, '-'); } catch (e) { out.push(e.name + ':' + e.message); }"
       "try { 'abc'.match(r2); } catch (e) { out.push(e.name + ':' + e.message); }"
       "out.push('abc'.replace(/(b)/, '[$99999999999999999999999]'), 'abc'.replace(/(b)/, '[$000001]'));"
       "print(JSON.stringify(out))",
       "[\"abc-\",\"+\",\"TypeError:Bad exec result\",\"TypeError:Bad exec result\",\"a[]c\",\"a[b]c\"]\n"},
      // Index keys of more than ten digits are no indexes.
      {"var s = new String('abc'); print(s['1e300'], s['00000000000000000001'], s[1], s['4294967297'], 'abc'['1e300'])",
       "undefined undefined b undefined undefined\n"},
      // toISOString of an invalid date is a RangeError; extended years.
      {"try { new Date(NaN).toISOString(); } catch (e) { print(e.name, e.message); }"
       "print(new Date(Date.UTC(-5, 0, 1)).toISOString(), new Date(Date.UTC(10000, 0, 1)).toISOString(),"
       " new Date(Date.UTC(-5, 0, 1)).toUTCString(), new Date(Date.UTC(10000, 0, 1)).toUTCString())",
       "RangeError Invalid date\n-000005-01-01T00:00:00.000Z +010000-01-01T00:00:00.000Z Sun, 01 Jan -0005 00:00:00 GMT"
       " Sat, 01 Jan 10000 00:00:00 GMT\n"},
      // ISO date-only and extended forms are UTC.
      {"print(Date.parse('2020-01-15'), Date.parse('2020'), Date.parse('+002020-01-15T00:00:00Z'), Date.parse('2020-13-01'))",
       "1579046400000 1577836800000 1579046400000 NaN\n"},
      // Kept: RegExp(re) is a new object and RegExp(re, flags) ignores flags.
      {"var a = /a/g; print(RegExp(a) === a, new RegExp(a, 'i').global, new RegExp(a, 'i').ignoreCase)", "false true false\n"},
      // Kept: "$0" and "$nn" read any group number.
      {"print('abc'.replace(/(b)/, '[$0|$01|$11]'))", "a[b|b|]c\n"},
      // Kept: exec drops a lastIndex conversion error and starts at 0.
      {"var r = /a/g; r.lastIndex = {valueOf: function () { throw 1; }}; print(r.exec('ba').index, r.lastIndex)", "1 2\n"},
      // Kept: "NaN" as the invalid-date text; trim removes U+FFFE.
      {"print(String(new Date(NaN)), new Date(NaN).toUTCString(), JSON.stringify('\\ufffex\\ufffe'.trim()))",
       "NaN NaN \"x\"\n"},
      // Kept: lengths as the engine registers them; no HTML methods
      // without "js"; Date.length 7 and RegExp.length 2 as ES5 says.
      {"print(Object.prototype.isPrototypeOf.length, Object.prototype.propertyIsEnumerable.length, 'bold' in String.prototype,"
       " Date.length, RegExp.length, Object.prototype.toSource(), ({}).hasOwnProperty(), ({undefined: 1}).hasOwnProperty(undefined))",
       "0 0 false 7 2 /* Unimplemented */ false true\n"},
      // One ThrowTypeError per realm, getter and setter alike.
      {"'use strict'; function f() {} var g = Object.getOwnPropertyDescriptor(f, 'caller').get;"
       " var s = Object.getOwnPropertyDescriptor(f.bind(null), 'arguments').set;"
       " try { f.caller; } catch (e) { print(g === s, e.name, e.message, g.length, Object.getPrototypeOf(g) === Function.prototype); }",
       "true TypeError ThrowTypeError 1 true\n"},
      // Case mapping keeps surrogates and U+FFFE.
      {"var s = 'a\\ud800\\ufffe'.toUpperCase(); print(s.charCodeAt(0), s.charCodeAt(1), s.charCodeAt(2))", "65 55296 65534\n"},
  };
  for (const Case& c : cases) {
    const auto got = Source(c.Script);
    EXPECT_EQ(got.out, c.Expected) << c.Script << "\n" << got.err;
  }
}

// With compatibility "js": the HTML stubs, split's whitespace mode and the
// invalid-date text.
TEST(ZEVRABuiltins, StringRegExpDateCompatJS) {
  const auto got = Source(
      "print(new String('x').bold() === '', JSON.stringify('  a  b '.split(' ')), ''.split(',').length,"
      " String(new Date(NaN)), String.prototype.sup.length);"
      "try { 'x'.bold(); } catch (e) { print(e.name, e.message); }",
      {"--compat", "js"});
  EXPECT_EQ(got.out, "true [\"a\",\"b\",\"\"] 0 Invalid Date 1\nTypeError Null this object\n") << got.err;
}

// toUpperCase and toLowerCase of every BMP unit follow the simple mappings
// of UnicodeData 2.0 (plus the final sigma's upper case), read by python.
TEST(ZEVRABuiltins, CaseMappingOfEveryBMPUnitFollowsUnicodeData20) {
  std::filesystem::path data;
  for (auto d = std::filesystem::absolute(gd::test::SourceDir()); d != d.parent_path(); d = d.parent_path())
    if (std::filesystem::exists(d / "shared" / "unicode" / "UnicodeData-2.0.14.txt")) {
      data = d / "shared" / "unicode" / "UnicodeData-2.0.14.txt";
      break;
    }
  if (data.empty()) GTEST_SKIP() << "shared/unicode not found";
  const auto expected = gd::test::RunProgram(
      {gd::test::kPython, "-c",
       "import sys\n"
       "up, lo = {}, {}\n"
       "for line in open(sys.argv[1]):\n"
       "    f = line.split(';')\n"
       "    if len(f) < 14: continue\n"
       "    c = int(f[0], 16)\n"
       "    if c > 0xFFFF or 0xD800 <= c <= 0xDFFF: continue\n"
       "    if f[12]: up[c] = int(f[12], 16)\n"
       "    if f[13]: lo[c] = int(f[13], 16)\n"
       "up.setdefault(0x3C2, 0x3A3)\n"
       "for c in range(0x10000):\n"
       "    if up.get(c, c) != c or lo.get(c, c) != c: print('%d:%d:%d' % (c, up.get(c, c), lo.get(c, c)))\n",
       data.string()});
  ASSERT_EQ(expected.exitCode, 0) << expected.err;
  // Chunks of 256 units: each string method call works on a short text.
  const auto got = Source(
      "var out = [];"
      "for (var base = 0; base < 0x10000; base += 256) {"
      "  var codes = []; for (var k = 0; k < 256; ++k) codes.push(base + k);"
      "  var s = String.fromCharCode.apply(null, codes), u = s.toUpperCase(), l = s.toLowerCase();"
      "  if (u.length !== 256 || l.length !== 256) out.push('length at ' + base);"
      "  for (var k = 0; k < 256; ++k) {"
      "    var c = base + k, cu = u.charCodeAt(k), cl = l.charCodeAt(k);"
      "    if (cu !== c || cl !== c) out.push(c + ':' + cu + ':' + cl);"
      "  }"
      "}"
      "print(out.join('\\n'));");
  EXPECT_EQ(got.exitCode, 0) << got.err;
  ExpectSameLines(got.out, expected.out, "case mapping vs UnicodeData 2.0");
}

// The legacy match properties are written by exec only with compatibility
// "js"; there RegExp objects are callable (exec with the call's this value)
// and instanceof RegExp tests the class.
TEST(ZEVRABuiltins, RegExpLegacyMatchProperties) {
  const char* script =
      "var r = /(a)(b)?(c)?/; r.exec('xab');"
      "var names = ['$1', '$2', '$3', '$9', '$&', 'lastMatch', '$+', 'leftParen', '$_', 'input', '$`', 'leftContext',"
      " \"$'\", 'rightContext', '$*', 'lastIndex'];"
      "function show(o) { return JSON.stringify(names.map(function (n) { return n in o ? o[n] : '-'; })); }"
      "print(show(r));"
      "r.exec('zzz'); print(show(r));"
      "var g = /b/g; 'abcb'.replace(g, '-'); print(g['$&'], JSON.stringify(g['$`']), g.lastIndex);"
      "print('abxb'.replace(g, function () { return '[' + g.lastMatch + g.lastIndex + ']'; }), 'abxb'.match(g).length,"
      " JSON.stringify(g.lastMatch), g.input);"
      "var d = Object.getOwnPropertyDescriptor(/x/, '$1') || Object.getOwnPropertyDescriptor((function () { var q = /(x)/; q.exec('x'); return q; })(), '$1');"
      "print(d ? [d.writable, d.enumerable, d.configurable].join() : 'none');"
      "print(typeof r, RegExp.prototype instanceof RegExp, /a/ instanceof RegExp, {} instanceof RegExp);"
      "try { print(Function.prototype.call.call(r, r, 'ab')[0]); } catch (e) { print(e.name); }";
  const auto js = Source(script, {"--compat", "js"});
  EXPECT_EQ(js.out,
            "[\"a\",\"b\",\"\",\"\",\"ab\",\"ab\",\"\",\"\",\"xab\",\"xab\",\"x\",\"x\",\"\",\"\",false,3]\n"
            "[\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"zzz\",\"zzz\",\"\",\"\",\"\",\"\",false,0]\n"
            " \"\" 0\n"
            "a[b2]x[b4] 2 \"\" abxb\n"
            "true,true,true\n"
            "function true true false\n"
            "ab\n")
      << js.err;
  const auto plain = Source(script);
  EXPECT_EQ(plain.out,
            "[\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",0]\n"
            "[\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",0]\n"
            "undefined undefined 0\n"
            "a[undefined2]x[undefined4] 2 undefined undefined\n"
            "none\n"
            "object false true false\n"
            "TypeError\n")
      << plain.err;
}
