// The runtime object layer: the realm, conversions and property semantics
// against node, structures, key IDs, property storage faults (index churn,
// sparse pages), long prototype chains, environments, descriptors, the call
// gate and the collector over script objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAEnvironment.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAKeyIDs.h"
#include "script/core/ZEVRAObject.h"
#include "script/support/ZEVRANumberConversion.h"
#include "script/support/ZEVRAStrings.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd::script;

// Builds an object value by setting the tag and the pointer by hand. Nothing here registers the
// object with the collector, so a test that collects keeps the object reachable by a root, a
// TZEVRAProtect or a property.
TZEVRAValue Obj(TZEVRAObject* o) {
  TZEVRAValue v;
  v.ValueType = vkObject;
  v.Obj = o;
  return v;
}
TZEVRAValue Num(double d) { return TZEVRAValue::Number(d); }
TZEVRAValue Str(std::u16string_view s) { return TZEVRAValue::String(s); }

// Runs the callback and turns a script error into "Name: message", so that one comparison checks
// both the error type and its text. An empty result means nothing was raised. Exceptions of other
// types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
    return "";
  } catch (const EZEVRAError& e) {
    return UTF16ToUTF8(e.ErrorName()) + ": " + e.what();
  }
}

// Joins the enumerated keys with commas in the order they are listed. The caller owns the
// enumerator it gets from the object, hence the unique_ptr, and Reset comes before the first
// GetNext. With ownOnly the prototype chain is left out; with all, non-enumerable keys are
// included. An object without listed keys gives an empty string.
std::string Keys(TZEVRAObject* o, bool ownOnly = false, bool all = false) {
  std::unique_ptr<TZEVRAObjectPropertyEnumerator> en(o->Enumerator(ownOnly, all));
  en->Reset();
  std::string out;
  TZEVRAString key;
  while (en->GetNext(key)) out += (out.empty() ? "" : ",") + UTF16ToUTF8(key);
  return out;
}

// Builds a realm without compatibility flags and one with kZEVRACompatJS and compares how their
// objects are linked. Without the flag the global object has no prototype and eval is not found on
// Object.prototype; with it, both are the other way round. The last part checks that collections
// leave the realm whole.
TEST(ZEVRARealm, ObjectsLinksAndCompatibility) {
  auto e = TZEVRA::Create(0);
  EXPECT_EQ(e->GlobalObject->Prototype, nullptr);
  TZEVRAValue v;
  EXPECT_FALSE(e->GlobalObject->Get(u"prototype", v));
  EXPECT_FALSE(e->ObjectPrototype->Get(u"eval", v));
  EXPECT_NE(e->EvalFunction, nullptr);
  ASSERT_TRUE(e->EvalErrorPrototype->Get(u"message", v));
  EXPECT_EQ(v.Str, u"");
  ASSERT_TRUE(e->EvalErrorPrototype->Get(u"length", v));
  EXPECT_EQ(v.Num, 1);
  ASSERT_TRUE(e->EvalErrorConstructor->Get(u"constructor", v));
  EXPECT_EQ(v.Obj, e->EvalErrorPrototype);
  EXPECT_EQ(e->FunctionPrototype->Prototype, e->ObjectPrototype);
  TZEVRAObjectPropertyDescriptor d;
  ASSERT_TRUE(e->BooleanConstructor->GetOwnProperty(u"prototype", d));
  // Attributes is a bit set: 1 writable, 2 enumerable, 4 configurable. A constructor's "prototype"
  // has none of them, while the "constructor" link back is 5, writable and configurable but hidden
  // from enumeration.
  EXPECT_EQ(d.Attributes, 0);
  ASSERT_TRUE(e->BooleanPrototype->GetOwnProperty(u"constructor", d));
  EXPECT_EQ(d.Attributes, 5);
  // Non-enumerable keys are asked for too, because the built-ins would otherwise be missing from
  // the list. The string fixes the order in which the realm puts its globals, so adding or moving
  // one changes this expectation.
  EXPECT_EQ(Keys(e->GlobalObject, true, true),
            "NaN,Infinity,undefined,eval,parseInt,parseFloat,isNaN,isFinite,decodeURI,decodeURIComponent,encodeURI,"
            "encodeURIComponent,escape,unescape,Object,Function,Boolean,RegExp,Date,Number,String,Array,JSON,Math,"
            "Error,EvalError,RangeError,ReferenceError,SyntaxError,TypeError,URIError");
  ASSERT_TRUE(e->GlobalObject->GetOwnProperty(u"undefined", d));
  EXPECT_EQ(d.Attributes, 0);
  EXPECT_EQ(d.Value.ValueType, vkUndefined);
  EXPECT_EQ(e->GlobalLexicalEnvironment->Outer, nullptr);
  EXPECT_EQ(ErrorOf([&] { e->ObjectInstanceOf(Obj(e->NewObject()), e->EmptyObject); }), "TypeError: No hasInstance");

  auto js = TZEVRA::Create(kZEVRACompatJS);
  EXPECT_EQ(js->GlobalObject->Prototype, js->ObjectPrototype);
  ASSERT_TRUE(js->ObjectPrototype->Get(u"eval", v));
  EXPECT_EQ(v.Obj, js->EvalFunction);
  TZEVRAObject* plain = js->NewObject();
  TZEVRAObject* holder = js->NewObject();
  // A plain object serves as the right operand here: its "prototype" property is looked for on the
  // prototype chain of the left one. In the realm above, EmptyObject raised "No hasInstance" for a
  // similar call.
  holder->Put(u"prototype", Obj(js->ObjectPrototype), true);
  EXPECT_TRUE(js->ObjectInstanceOf(Obj(plain), holder));
  // The realm survives collections.
  const auto before = js->GarbageCollector->ObjectCount;
  js->GarbageCollector->CollectAll();
  js->GarbageCollector->CollectAll();
  // Only C++ locals point to plain and holder, and such pointers don't keep an object alive. A
  // larger drop would mean that a realm object was lost, a smaller one that garbage stayed.
  EXPECT_EQ(js->GarbageCollector->ObjectCount, before - 2);  // plain, holder
}

// Conversions and comparisons of primitives (and of an object with valueOf
// and toString) against node.
TEST(ZEVRAValue, ConversionsAndComparisonsEqualNode) {
  if (!gd::test::HaveProgram("node")) GTEST_SKIP() << "node not installed";
  auto e = TZEVRA::Create(0);
  TZEVRAObject* o = e->NewObject();
  // The object is held by nothing but C++ variables while conversions run script functions on it,
  // so it is made a root for the whole test.
  e->GarbageCollector->AddRoot(o);
  o->RegisterNativeFunction(u"valueOf", [](TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& r) { r = Num(7); }, 0, 5);
  o->RegisterNativeFunction(u"toString", [](TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& r) { r = Str(u"s"); }, 0, 5);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Each entry pairs JavaScript source text with the same value built in C++. Node's output
  // carries no labels, so the order of this list is what ties a line of output to its value.
  const std::vector<std::pair<std::string, TZEVRAValue>> values = {
      {"undefined", TZEVRAValue{}}, {"null", TZEVRAValue::Null()}, {"true", TZEVRAValue::Boolean(true)},
      {"false", TZEVRAValue::Boolean(false)}, {"0", Num(0)}, {"-0", Num(-0.0)}, {"NaN", Num(nan)},
      {"Infinity", Num(inf)}, {"-Infinity", Num(-inf)}, {"2147483648", Num(2147483648.0)},
      {"-2147483649", Num(-2147483649.0)}, {"4294967296.5", Num(4294967296.5)}, {"-1", Num(-1)},
      {"-0.5", Num(-0.5)}, {"1e21", Num(1e21)}, {"7", Num(7)}, {"65537.9", Num(65537.9)},
      {"\" 0x1F \"", Str(u" 0x1F ")}, {"\"-0x1\"", Str(u"-0x1")}, {"\"1e\"", Str(u"1e")},
      {"\"Infinityx\"", Str(u"Infinityx")}, {"\"\"", Str(u"")}, {"\"\\u00A0 12 \\u2028\"", Str(u"\u00A0 12 \u2028")},
      {"\"7\"", Str(u"7")}, {"\"s\"", Str(u"s")}, {"\"-0\"", Str(u"-0")}, {"\"1.5e3\"", Str(u"1.5e3")},
      {"\"abc\"", Str(u"abc")}, {"\"ab\"", Str(u"ab")}, {"\"Infinity\"", Str(u"Infinity")}, {"\"true\"", Str(u"true")},
      {"\"  \"", Str(u"  ")}, {"\".5\"", Str(u".5")}, {"\"0x\"", Str(u"0x")},
      {"o", Obj(o)},
  };
  // Helpers for unambiguous output. n prints negative zero as "-0", which String() would show as
  // "0". u prints a string as its UTF-16 units in hex, so "ab" becomes <61.62> and blanks or line
  // separators can't disturb the line-by-line comparison.
  std::string js = "const o = {valueOf() { return 7; }, toString() { return 's'; }};\n"
                   "const n = (x) => Object.is(x, -0) ? '-0' : String(x);\n"
                   "const u = (s) => { const h = []; for (let i = 0; i < s.length; ++i) h.push(s.charCodeAt(i).toString(16)); return '<' + h.join('.') + '>'; };\n"
                   "const v = [";
  for (const auto& [text, value] : values) js += text + ",";
  // Prints one line for each value and then one for each ordered pair, which the two loops below
  // read back in the same order. The mask with 65535 gives the 16-bit conversion: 65537.9 becomes
  // 65537 and then 1. A pair for which neither < nor >= holds, as with NaN, prints "undefined".
  js += "];\nconst out = [];\n"
        "for (const x of v) out.push([n(Number(x)), u(String(x)), x|0, x>>>0, (x>>>0)&65535, !!x].join(' '));\n"
        "for (const x of v) for (const y of v) out.push([x == y, x === y, Object.is(x, y), "
        "x < y ? 'true' : x >= y ? 'false' : 'undefined'].join(' '));\n"
        "console.log(out.join('\\n'));\n";
  gd::test::TempDir dir;
  gd::test::WriteText(dir / "conv.js", js);
  const auto r = gd::test::RunProgram({"node", (dir / "conv.js").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream node(r.out);
  // The counterpart of n in the script: zero compares equal to negative zero, so the sign bit has
  // to be asked for separately.
  const auto number = [](double d) { return d == 0 && std::signbit(d) ? std::string("-0") : UTF16ToUTF8(NumberToString(d)); };
  const auto units = [](const std::u16string& s) {
    std::string h;
    char buf[8];
    for (std::size_t i = 0; i < s.size(); ++i) {
      // A UTF-16 unit needs at most four hex digits, so the eight bytes of the buffer also hold
      // the terminator.
      std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(s[i]));
      h += (i ? "." : "") + std::string(buf);
    }
    return "<" + h + ">";
  };
  std::string want;
  for (const auto& [text, x] : values) {
    // A missing line stops the test here, because from that point on results would be compared
    // with the wrong expectations.
    ASSERT_TRUE(std::getline(node, want));
    const std::string got = number(e->ToNum(x)) + " " + units(e->ToStr(x)) + " " +
                            std::to_string(e->ToInt32(x)) + " " + std::to_string(e->ToUInt32(x)) + " " +
                            std::to_string(e->ToUInt16(x)) + " " + (e->ToBool(x) ? "true" : "false");
    EXPECT_EQ(got, want) << text;
  }
  for (const auto& [tx, x] : values)
    for (const auto& [ty, y] : values) {
      ASSERT_TRUE(std::getline(node, want));
      // LessThan has three outcomes. It answers undefined when the operands are unordered, so the
      // type is looked at before the Bool.
      TZEVRAValue lt;
      e->LessThan(x, y, lt);
      const std::string got = std::string(e->EqualityExpressionEquals(x, y) ? "true" : "false") + " " +
                              (e->StrictEquals(x, y) ? "true" : "false") + " " +
                              (e->SameValue(x, y) ? "true" : "false") + " " +
                              (lt.ValueType == vkUndefined ? "undefined" : lt.Bool ? "true" : "false");
      EXPECT_EQ(got, want) << tx << " vs " << ty;
    }
}

// ---- property semantics replayed against node ----

struct Op {
  std::string kind;  // def put del pe proto gopd get keys
  int obj = 0;
  std::string key;
  int target = -1;  // proto: -1 = null
  bool strict = false;
  bool generic = false;  // put through PutGeneric (the [[Put]] built on [[DefineOwnProperty]])
  // Serves as the number to store for a put and as the "value" field for a def.
  int value = 0;
  // def: presence and values
  int hasValue = 0, hasW = 0, w = 0, hasE = 0, e = 0, hasC = 0, c = 0, get = 0, set = 0;  // get/set: 0 absent, 1 fn, 2 undefined
};

// Writes one operation as a JSON object for the replay script. Only descriptor fields that are
// present go into "d", because defineProperty treats an absent field differently from a false one.
// A getter or setter of 1 becomes a marker string, and 2 becomes null, which the script turns into
// undefined. The generic flag is not sent: both put paths must match the same node result. Keys
// are not escaped, which the single letters used here don't need.
std::string OpJSON(const Op& op) {
  std::string s = "{\"k\":\"" + op.kind + "\",\"o\":" + std::to_string(op.obj) + ",\"key\":\"" + op.key +
                  "\",\"t\":" + std::to_string(op.target) + ",\"s\":" + (op.strict ? "true" : "false") +
                  ",\"v\":" + std::to_string(op.value) + ",\"d\":{";
  std::string d;
  const auto add = [&](const std::string& f) { d += (d.empty() ? "" : ",") + f; };
  if (op.hasValue) add("\"value\":" + std::to_string(op.value));
  if (op.hasW) add(std::string("\"writable\":") + (op.w ? "true" : "false"));
  if (op.hasE) add(std::string("\"enumerable\":") + (op.e ? "true" : "false"));
  if (op.hasC) add(std::string("\"configurable\":") + (op.c ? "true" : "false"));
  if (op.get) add(std::string("\"get\":") + (op.get == 1 ? "\"G\"" : "null"));
  if (op.set) add(std::string("\"set\":") + (op.set == 1 ? "\"S\"" : "null"));
  return s + d + "}}";
}

// Generates random programs over three objects linked in a prototype chain, runs them all in one
// node process, and then replays them on the engine, comparing one line of output per operation.
// The programs are complete before either side starts, so both see exactly the same operations.
// The fixed seed makes a failure repeatable.
TEST(ZEVRAObject, PropertySemanticsReplayNode) {
  if (!gd::test::HaveProgram("node")) GTEST_SKIP() << "node not installed";
  std::mt19937 rng(20261214);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* keys[] = {"a", "b", "c", "d"};
  // In total 10,000 operations and as many lines of output. Each sequence starts from fresh
  // objects, so a difference in one doesn't carry over into the next.
  constexpr int kSequences = 250, kOps = 40;
  std::vector<std::vector<Op>> sequences;
  for (int s = 0; s < kSequences; ++s) {
    std::vector<Op> ops;
    // A model of the links, by object number: object 1 inherits from 0 and 2 from 1, as both
    // replays set them up. -1 means that no modelled object follows. It is needed only to
    // recognise cycles while generating.
    int proto[3] = {-1, 0, 1};
    bool extensible[3] = {true, true, true};
    for (int i = 0; i < kOps; ++i) {
      Op op;
      op.obj = pick(3);
      // Only four keys for three objects, so that operations often meet a property which an
      // earlier one defined, shadowed or froze.
      op.key = keys[pick(4)];
      op.value = pick(100);
      op.strict = pick(2) == 1;
      // One draw from 0 to 99 picks the kind: 25 def, 25 put, 8 del, 3 pe, 5 proto, 14 gopd, 13
      // get and 7 keys. preventExtensions is rare because it can't be undone within a sequence and
      // would make most later additions fail.
      const int k = pick(100);
      if (k < 25) {
        op.kind = "def";
        if (pick(3) == 0) {
          // Each function is absent, present or undefined. When both draws are 0 the descriptor
          // names neither, leaving at most enumerable and configurable. Accessor and data fields
          // are not mixed in one operation.
          op.get = pick(3);
          op.set = pick(3);
        } else {
          // Fields are left out fairly often, so that the defaults for new properties and the kept
          // values of existing ones are both exercised.
          op.hasValue = pick(4) != 0;
          op.hasW = pick(3) != 0;
          op.w = pick(2);
        }
        op.hasE = pick(3) != 0;
        op.e = pick(2);
        op.hasC = pick(3) != 0;
        op.c = pick(2);
      } else if (k < 50) {
        op.kind = "put";
        op.generic = pick(2) == 1;
      } else if (k < 58) {
        op.kind = "del";
      } else if (k < 61) {
        op.kind = "pe";
        extensible[op.obj] = false;
      } else if (k < 66) {
        // Only changes that neither close a cycle nor touch a
        // non-extensible object (node refuses those; this model allows the
        // latter).
        op.kind = "proto";
        // Gives -1 for null, or one of the three objects.
        op.target = pick(4) - 1;
        bool cycle = false;
        // Follows the modelled links from the new prototype up to -1. With the initial links,
        // giving object 0 the prototype 2 visits 2, 1 and 0 and finds the cycle. The walk ends
        // because only changes without a cycle are ever recorded.
        for (int t = op.target; t >= 0; t = proto[t])
          if (t == op.obj) cycle = true;
        if (cycle || !extensible[op.obj]) {
          // Replaced with a read rather than dropped, so each sequence keeps its full number of
          // operations.
          op.kind = "get";
        } else {
          proto[op.obj] = op.target;
        }
      } else if (k < 80) {
        op.kind = "gopd";
      } else if (k < 93) {
        op.kind = "get";
      } else {
        op.kind = "keys";
      }
      ops.push_back(op);
    }
    sequences.push_back(std::move(ops));
  }
  // One JSON array per line and sequence. The script skips the empty piece after the last line
  // break.
  std::string input;
  for (const auto& ops : sequences) {
    input += "[";
    for (std::size_t i = 0; i < ops.size(); ++i) input += (i ? "," : "") + OpJSON(ops[i]);
    input += "]\n";
  }
  // The node side. Each operation pushes exactly one line, and an exception becomes the name of
  // its constructor, to be compared with the engine's error name. Strict puts and deletes run
  // inside a function with 'use strict', since the rest of the script is sloppy code. Functions
  // print as G or S, by identity, so that both sides produce the same text for them.
  const std::string js = R"(
const G = function () { return 42; }, S = function (v) {};
const fmt = (v) => v === G ? 'G' : v === S ? 'S' : Object.is(v, -0) ? '-0' : String(v);
const lines = require('fs').readFileSync(process.argv[2], 'utf8').split('\n');
const out = [];
for (const line of lines) {
  if (!line) continue;
  const o = [{}]; o[1] = Object.create(o[0]); o[2] = Object.create(o[1]);
  for (const op of JSON.parse(line)) {
    const x = o[op.o];
    let r;
    try {
      switch (op.k) {
        case 'def': {
          const d = {};
          for (const f of ['value', 'writable', 'enumerable', 'configurable']) if (f in op.d) d[f] = op.d[f];
          if ('get' in op.d) d.get = op.d.get === 'G' ? G : undefined;
          if ('set' in op.d) d.set = op.d.set === 'S' ? S : undefined;
          Object.defineProperty(x, op.key, d); r = 'ok'; break;
        }
        case 'put':
          if (op.s) (function () { 'use strict'; x[op.key] = op.v; })(); else x[op.key] = op.v;
          r = 'ok'; break;
        case 'del':
          r = op.s ? (function () { 'use strict'; return delete x[op.key]; })() : delete x[op.key]; break;
        case 'pe': Object.preventExtensions(x); r = 'ok'; break;
        case 'proto': Object.setPrototypeOf(x, op.t < 0 ? null : o[op.t]); r = 'ok'; break;
        case 'gopd': {
          const d = Object.getOwnPropertyDescriptor(x, op.key);
          r = d === undefined ? 'undefined' : ('value' in d ? 'v=' + fmt(d.value) + ' w=' + d.writable
                                                             : 'g=' + fmt(d.get) + ' s=' + fmt(d.set)) +
                                              ' e=' + d.enumerable + ' c=' + d.configurable;
          break;
        }
        case 'get': r = fmt(x[op.key]); break;
        case 'keys': { const k = []; for (const p in x) k.push(p); r = k.sort().join(','); break; }
      }
    } catch (e) { r = e.constructor.name; }
    out.push(String(r));
  }
}
console.log(out.join('\n'));
)";
  gd::test::TempDir dir;
  gd::test::WriteText(dir / "ops.txt", input);
  gd::test::WriteText(dir / "replay.js", js);
  const auto r = gd::test::RunProgram({"node", (dir / "replay.js").string(), (dir / "ops.txt").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream node(r.out);

  auto e = TZEVRA::Create(0);
  // Behaves like the script's G, which returns 42, and the setter below ignores its argument like
  // S. Both are registered on the global object, which keeps them alive through all the sequences.
  TZEVRAObject* getter = e->GlobalObject->RegisterNativeFunction(
      u"G", [](TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& v) { v = Num(42); }, 0, 0);
  TZEVRAObject* setter = e->GlobalObject->RegisterNativeFunction(
      u"S", [](TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& v) { v = TZEVRAValue{}; }, 1, 0);
  // Mirrors the script's fmt. Objects are told apart by pointer, not converted to text, since a
  // conversion could call script functions.
  const auto fmt = [&](const TZEVRAValue& v) -> std::string {
    if (v.ValueType == vkObject) return v.Obj == getter ? "G" : v.Obj == setter ? "S" : "object";
    if (v.ValueType == vkUndefined) return "undefined";
    return UTF16ToUTF8(e->ToStr(v));
  };
  const auto fmtFn = [&](TZEVRAObject* f) { return f ? fmt(Obj(f)) : std::string("undefined"); };
  int mismatches = 0;
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    TZEVRAObject* o[3];
    o[0] = e->NewObject();
    // The first object is protected before the second is made, and so on down the chain. Objects
    // created with new are handed to the collector with Add, which NewObject's result does not
    // need here. The guards release the three at the end of each round.
    TZEVRAProtect p0(o[0]);
    o[1] = new TZEVRAObject(e.get(), o[0]);
    e->GarbageCollector->Add(o[1]);
    TZEVRAProtect p1(o[1]);
    o[2] = new TZEVRAObject(e.get(), o[1]);
    e->GarbageCollector->Add(o[2]);
    TZEVRAProtect p2(o[2]);
    std::string trace;
    for (const Op& op : sequences[s]) {
      TZEVRAObject* x = o[op.obj];
      const std::u16string key = ZEVRAUTF8ToUTF16(op.key);
      std::string got;
      try {
        if (op.kind == "def") {
          // Presents says which fields were given and Attributes holds the values of the flags.
          // "writable: false" therefore sets only the presence bit, which differs from leaving
          // writable out. Failures always raise here, as Object.defineProperty does.
          TZEVRAObjectPropertyDescriptor d;
          if (op.hasValue) { d.Value = Num(op.value); d.Presents |= kZEVRAHasValue; }
          if (op.hasW) { d.Presents |= kZEVRAHasWritable; if (op.w) d.Attributes |= kZEVRAWritable; }
          if (op.hasE) { d.Presents |= kZEVRAHasEnumerable; if (op.e) d.Attributes |= kZEVRAEnumerable; }
          if (op.hasC) { d.Presents |= kZEVRAHasConfigurable; if (op.c) d.Attributes |= kZEVRAConfigurable; }
          if (op.get) { d.Presents |= kZEVRAHasGetter; d.Getter = op.get == 1 ? getter : nullptr; }
          if (op.set) { d.Presents |= kZEVRAHasSetter; d.Setter = op.set == 1 ? setter : nullptr; }
          x->DefineOwnProperty(key, d, true);
          got = "ok";
        } else if (op.kind == "put") {
          // Both ways of putting a value are compared with the same plain assignment in node, so
          // they have to agree on setters, read-only properties and inherited ones.
          if (op.generic) x->PutGeneric(key, Num(op.value), op.strict, 0);
          else x->Put(key, Num(op.value), op.strict);
          got = "ok";
        } else if (op.kind == "del") {
          got = x->Delete(key, op.strict) ? "true" : "false";
        } else if (op.kind == "pe") {
          x->Extensible = false;
          got = "ok";
        } else if (op.kind == "proto") {
          x->SetPrototype(op.target < 0 ? nullptr : o[op.target]);
          got = "ok";
        } else if (op.kind == "gopd") {
          TZEVRAObjectPropertyDescriptor d;
          // In Presents, 9 covers the value and writable bits, so either one marks a data
          // property. The attribute bits 1, 2 and 4 print as w, e and c.
          if (!x->GetOwnProperty(key, d)) got = "undefined";
          else if (d.Presents & 9)
            got = "v=" + fmt(d.Value) + " w=" + ((d.Attributes & 1) ? "true" : "false");
          else
            got = "g=" + fmtFn(d.Getter) + " s=" + fmtFn(d.Setter);
          if (got != "undefined")
            got += std::string(" e=") + ((d.Attributes & 2) ? "true" : "false") + " c=" + ((d.Attributes & 4) ? "true" : "false");
        } else if (op.kind == "get") {
          TZEVRAValue v;
          x->Get(key, v);
          got = fmt(v);
        } else {
          // Both sides sort the names, so this checks which keys are listed and not their order;
          // the engine lists a prototype's keys before the object's own. With no keys the result
          // is an empty string, which matches the empty line node prints.
          std::string k = Keys(x);
          std::vector<std::string> parts;
          std::stringstream ss(k);
          std::string part;
          while (std::getline(ss, part, ',')) parts.push_back(part);
          std::sort(parts.begin(), parts.end());
          for (std::size_t i = 0; i < parts.size(); ++i) got += (i ? "," : "") + parts[i];
        }
      } catch (const EZEVRAError& err) {
        got = UTF16ToUTF8(err.ErrorName());
      }
      std::string want;
      ASSERT_TRUE(std::getline(node, want));
      // The operation joins the trace before the comparison, so a report ends with the one that
      // differs. Only the first three mismatches are printed, because once the states part, later
      // operations of the same sequence tend to differ as well. All of them are still counted.
      trace += OpJSON(op) + " -> " + got + "\n";
      if (got != want && ++mismatches <= 3) ADD_FAILURE() << "sequence " << s << ": node " << want << "\n" << trace;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// ---- object-model edge cases ----

TEST(ZEVRAObject, ProtoPseudoPropertyAccessorsAndDefaultValue) {
  // Without the compatibility flag "__proto__" is an ordinary property: it is absent at first,
  // takes a number, and leaves the prototype link alone.
  auto plain = TZEVRA::Create(0);
  TZEVRAObject* a = plain->NewObject();
  TZEVRAValue v;
  EXPECT_FALSE(a->Get(u"__proto__", v));
  a->Put(u"__proto__", Num(1), true);
  ASSERT_TRUE(a->Get(u"__proto__", v));
  EXPECT_EQ(v.Num, 1);
  EXPECT_EQ(a->Prototype, plain->ObjectPrototype);
  // Object.prototype's toString answers.
  TZEVRAValue defaultText;
  a->DefaultValue(UndefinedValue, defaultText);
  EXPECT_EQ(defaultText.Str, u"[object Object]");
  // With no prototype there is neither a toString nor a valueOf to find, so the conversion to a
  // primitive has to fail.
  TZEVRAObject* bare = new TZEVRAObject(plain.get(), nullptr);
  plain->GarbageCollector->Add(bare);
  TZEVRAProtect pbare(bare);
  EXPECT_EQ(ErrorOf([&] { TZEVRAValue r; bare->DefaultValue(UndefinedValue, r); }), "TypeError: Bad default value");

  auto js = TZEVRA::Create(kZEVRACompatJS);
  // With the flag the name stands for the prototype link. Reading it gives null although nothing
  // was put, and an own descriptor is reported for it.
  TZEVRAObject* b = new TZEVRAObject(js.get(), nullptr);
  js->GarbageCollector->AddRoot(b);
  ASSERT_TRUE(b->Get(u"__proto__", v));
  EXPECT_EQ(v.ValueType, vkNull);
  TZEVRAObjectPropertyDescriptor d;
  ASSERT_TRUE(b->GetOwnProperty(u"__proto__", d));
  // This is 57, the value of an ordinary data property, with the bit 64 added.
  EXPECT_EQ(d.Presents, 121);
  b->Put(u"__proto__", Obj(js->ObjectPrototype), true);
  EXPECT_EQ(b->Prototype, js->ObjectPrototype);
  EXPECT_EQ(ErrorOf([&] { b->Put(u"__proto__", Obj(b), true); }),
            "TypeError: Put for \"__proto__\" failed, because the prototype chain would be recursive");
  // The same assignment raised in strict mode just above. Here it is dropped, and the old
  // prototype has to stay in place.
  b->Put(u"__proto__", Obj(b), false);  // ignored
  EXPECT_EQ(b->Prototype, js->ObjectPrototype);
  EXPECT_EQ(ErrorOf([&] { b->Put(u"__proto__", Num(3), true); }),
            "TypeError: Put for \"__proto__\" failed, because the prototype would be invalid");
  // Deleting the name clears the link instead of removing a stored property.
  EXPECT_TRUE(b->Delete(u"__proto__", true));
  EXPECT_EQ(b->Prototype, nullptr);
  // SetPrototype refuses cycles by itself, not only when reached through a "__proto__" put:
  // Function.prototype already inherits from Object.prototype.
  EXPECT_EQ(ErrorOf([&] { js->ObjectPrototype->SetPrototype(js->FunctionPrototype); }),
            "TypeError: Recursive prototype chain not allowed");
  TZEVRAValue text;
  // The object has no prototype again at this point, yet this realm answers with text where the
  // one without the flag raised "Bad default value".
  b->DefaultValue(UndefinedValue, text);
  EXPECT_EQ(text.Str.substr(0, 8), u"[object ");

  // Accessors: no getter reads undefined; no setter fails only in strict code.
  TZEVRAObject* c = plain->NewObject();
  // An accessor with neither function. Get finds the property and reads undefined, while
  // GetOwnProperty reports none. The 6 makes it enumerable and configurable.
  c->OverwriteAccessor(u"x", nullptr, nullptr, 6);
  EXPECT_FALSE(c->GetOwnProperty(u"x", d));
  EXPECT_TRUE(c->Get(u"x", v));
  EXPECT_EQ(v.ValueType, vkUndefined);
  TZEVRAObject* getterOnly = plain->GlobalObject->RegisterNativeFunction(u"g", nullptr, 0, 0);
  c->OverwriteAccessor(u"y", getterOnly, nullptr, 6);
  c->Put(u"y", Num(1), false);
  EXPECT_EQ(ErrorOf([&] { c->Put(u"y", Num(1), true); }), "TypeError: \"y\" has no setter");
  // A configurable accessor redefined by a value becomes a non-writable data property.
  TZEVRAObjectPropertyDescriptor value;
  value.Value = Num(5);
  value.Presents = kZEVRAHasValue;
  ASSERT_TRUE(c->DefineOwnProperty(u"y", value, true));
  ASSERT_TRUE(c->GetOwnProperty(u"y", d));
  // Writable was not in the descriptor, so it defaults to false in the change from accessor to
  // data. The enumerable and configurable bits, 2 and 4, are kept.
  EXPECT_EQ(d.Attributes, 6);
  EXPECT_EQ(d.Value.Num, 5);
  // ToObject of a string: a String wrapper with its length.
  TZEVRAObject* s = plain->ToObj(Str(u"abc"));
  ASSERT_TRUE(s->Get(u"length", v));
  EXPECT_EQ(v.Num, 3);
  EXPECT_EQ(s->ClassName(), u"String");
  EXPECT_EQ(ErrorOf([&] { plain->ToObj(TZEVRAValue{}); }), "TypeError: ToObjectValue undefined");
  // With "js", a Boolean object converts through its valueOf.
  TZEVRAObject* f = js->ToObj(TZEVRAValue::Boolean(false));
  // The wrapper is protected because registering the function below creates more objects. The cast
  // inside that function relies on being called with a Boolean wrapper as this value.
  TZEVRAProtect pf(f);
  js->BooleanPrototype->RegisterNativeFunction(u"valueOf", [](TZEVRAValue* self, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& r) {
    r = TZEVRAValue::Boolean(static_cast<TZEVRAObjectBoolean*>(self->Obj)->Value);
  }, 0, 5);
  // In standard JavaScript any object counts as true. Here the wrapped false decides.
  EXPECT_FALSE(js->ToBool(Obj(f)));
}

// Converts descriptors to script objects and back. In both directions Presents decides which
// fields exist: a flag that is present but false still becomes a property, and a field that is not
// present is ignored whatever the record holds.
TEST(ZEVRAObject, DescriptorConversions) {
  auto e = TZEVRA::Create(0);
  TZEVRAObjectPropertyDescriptor d;
  MakeDataDescriptor(d, Num(1), 5);
  TZEVRAValue o;
  e->FromPropertyDescriptor(d, o);
  EXPECT_EQ(Keys(o.Obj, true), "value,writable,enumerable,configurable");
  TZEVRAValue v;
  o.Obj->Get(u"enumerable", v);
  EXPECT_FALSE(v.Bool);
  TZEVRAObject* g = e->GlobalObject->RegisterNativeFunction(u"g", nullptr, 0, 0);
  // The presence bits for both functions (2 and 4) and for enumerable and configurable (48). The
  // value 1 from before is still in d but is not written out, because its bit is gone. The null
  // setter becomes a "set" property that is undefined.
  d.Presents = 2 | 4 | 48;
  d.Getter = g;
  d.Setter = nullptr;
  e->FromPropertyDescriptor(d, o);
  EXPECT_EQ(Keys(o.Obj, true), "get,set,enumerable,configurable");
  o.Obj->Get(u"set", v);
  EXPECT_EQ(v.ValueType, vkUndefined);
  // With only the two shared flags the descriptor is neither data nor accessor, which this
  // conversion treats as an internal error.
  d.Presents = 48;
  EXPECT_EQ(ErrorOf([&] { e->FromPropertyDescriptor(d, o); }), "InternalError: 201003121938-0001");
  // To a descriptor: inherited fields count; get+value is inconsistent; null getters fail.
  TZEVRAObject* proto = e->NewObject();
  proto->Put(u"value", Num(3), true);
  TZEVRAObject* desc = new TZEVRAObject(e.get(), proto);
  e->GarbageCollector->Add(desc);
  e->ToPropertyDescriptor(Obj(desc), d);
  EXPECT_EQ(d.Presents, kZEVRAHasValue);
  EXPECT_EQ(d.Value.Num, 3);
  // The value is inherited and the getter is own. Both count, so the descriptor now describes data
  // and accessor at once.
  desc->Put(u"get", Obj(g), true);
  EXPECT_EQ(ErrorOf([&] { e->ToPropertyDescriptor(Obj(desc), d); }), "TypeError: ToPropertyDescriptor failed");
  TZEVRAObject* nullGet = e->NewObject();
  nullGet->Put(u"get", TZEVRAValue::Null(), true);
  EXPECT_EQ(ErrorOf([&] { e->ToPropertyDescriptor(Obj(nullGet), d); }), "TypeError: ToPropertyDescriptor failed");
  // Undefined is accepted where null was not: the field counts as present and the getter is empty,
  // which is how a getter gets removed.
  nullGet->Put(u"get", TZEVRAValue{}, true);
  e->ToPropertyDescriptor(Obj(nullGet), d);
  EXPECT_EQ(d.Presents, kZEVRAHasGetter);
  EXPECT_EQ(d.Getter, nullptr);
}

// A record is data or accessor: the value's payload word holds a string
// (counted by the record) or the getter. Each step redefines one property
// and checks what the record reads back and how many holders the string has.
TEST(ZEVRAObject, RecordsSwitchBetweenDataAndAccessor) {
  auto e = TZEVRA::Create(0);
  TZEVRAGarbageCollector& gc = *e->GarbageCollector;
  TZEVRAObject* o = e->NewObject();
  e->GlobalObject->Put(u"holder", Obj(o), true);
  const TZEVRAString text(u"a string value");
  const TZEVRAValue s = TZEVRAValue::String(text);
  // Taken after text and s both exist, so it covers the test's holders. The steps below capture by
  // reference and add none.
  const std::uint32_t alone = text.ShareCount();  // the test's own holders
  // The accessor's functions are made by the step that stores them, so the
  // record is all that holds them.
  TZEVRAObject* getter = nullptr;
  TZEVRAObject* setter = nullptr;
  // Makes a new function object and stores it in the caller's variable, so the checks can compare
  // pointers later. The tag gives the checks something to read from it. The C++ variable doesn't
  // keep it alive; the property record has to do that.
  const auto fresh = [&](TZEVRAObject*& f) {
    f = e->NewObject();
    f->Put(u"tag", Num(1), true);
    return f;
  };
  // The local descriptor is destroyed on return, so its copy of the string doesn't disturb the
  // holder count. Attributes is the same for each call, and presents tells which parts of the
  // descriptor apply.
  const auto define = [&](std::uint8_t presents, const TZEVRAValue& v, TZEVRAObject* g, TZEVRAObject* st) {
    TZEVRAObjectPropertyDescriptor d;
    d.Presents = presents;
    d.Value = v;
    d.Getter = g;
    d.Setter = st;
    d.Attributes = kZEVRAConfigurable | kZEVRAWritable;
    ASSERT_TRUE(o->DefineOwnProperty(u"p", d, true));
  };
  struct Step {
    const char* what;
    std::function<void()> run;
    std::uint8_t presents;  // of the own descriptor read back
    double number;          // NaN: the value is the string; 0 with an accessor
    bool getter, setter;    // whether the accessor has the last made ones
    std::uint32_t holders;  // the string's holders beyond the test's
  };
  const double kString = std::numeric_limits<double>::quiet_NaN();
  // The step order matters, as each one starts from the record the step before left. 57 is the
  // presence set of a data property and 54 that of an accessor. Putting the same string again must
  // leave one holder, not two, and each change to an accessor or a number must release it. "add a
  // setter" names no getter, so the one from the step before has to stay.
  const Step steps[] = {
      {"put a string", [&] { o->Put(u"p", s, true); }, 57, kString, false, false, 1},
      {"the same string again", [&] { o->Put(u"p", s, true); }, 57, kString, false, false, 1},
      {"data to accessor", [&] { define(kZEVRAHasGetter, {}, fresh(getter), nullptr); }, 54, 0, true, false, 0},
      {"add a setter", [&] { define(kZEVRAHasSetter, {}, nullptr, fresh(setter)); }, 54, 0, true, true, 0},
      {"accessor to data", [&] { define(kZEVRAHasValue | kZEVRAHasWritable, s, nullptr, nullptr); }, 57, kString, false, false, 1},
      {"string to number", [&] { o->Put(u"p", Num(7), true); }, 57, 7, false, false, 0},
      {"number to string", [&] { o->Put(u"p", s, true); }, 57, kString, false, false, 1},
      {"overwrite as accessor", [&] { o->OverwriteAccessor(u"p", fresh(getter), nullptr, 6); }, 54, 0, true, false, 0},
      {"overwrite as data", [&] { o->OverwriteData(u"p", s, 7); }, 57, kString, false, false, 1},
      {"delete", [&] { o->Delete(u"p", true); }, 0, 0, false, false, 0},
  };
  for (const Step& step : steps) {
    step.run();
    // Collecting before the checks removes functions that the record has let go and would also
    // free stored ones the collector failed to reach through the record.
    gc.CollectAll();
    gc.CollectAll();
    TZEVRAObjectPropertyDescriptor d;
    const bool has = o->GetOwnProperty(u"p", d);
    EXPECT_EQ(has, step.presents != 0) << step.what;
    // After the delete nothing fills d in, so it still has its initial Presents of 0.
    EXPECT_EQ(d.Presents, step.presents) << step.what;
    if (step.presents == 57 && std::isnan(step.number)) {
      EXPECT_EQ(d.Value.ValueType, vkString) << step.what;
      // Compares the storage and not just the text: the record shares the string's block and makes
      // no copy.
      EXPECT_TRUE(d.Value.Str.SameBlock(text)) << step.what;
    } else if (step.presents == 57) {
      EXPECT_EQ(d.Value.ValueType, vkNumber) << step.what;
      EXPECT_EQ(d.Value.Num, step.number) << step.what;
    } else if (has) {
      EXPECT_EQ(d.Value.ValueType, vkUndefined) << step.what;
    }
    EXPECT_EQ(d.Getter, step.getter ? getter : nullptr) << step.what;
    EXPECT_EQ(d.Setter, step.setter ? setter : nullptr) << step.what;
    for (TZEVRAObject* f : {d.Getter, d.Setter}) {
      TZEVRAValue v;
      if (f) {
        EXPECT_TRUE(f->Get(u"tag", v) && v.Num == 1) << step.what;  // still live (ASan checks the read)
      }
    }
    d = {};  // (its value held the string too)
    EXPECT_EQ(text.ShareCount(), alone + step.holders) << step.what;
  }
}

// The hash table holds the records in open addressing: puts and deletes in
// random order (probe runs that wrap around the table's end, holes filled
// by moving records back) agree with a model, in lookups and in the order
// enumeration lists the keys, at every size from the scanned list up.
TEST(ZEVRAObject, HashedPropertiesAgreeWithAModelUnderChurn) {
  auto e = TZEVRA::Create(0);
  std::mt19937 random(55);
  // The sizes run from a dozen properties to several hundred. Each round puts its new object under
  // the same global name and thereby releases the previous one.
  for (const int keys : {12, 40, 700}) {
    TZEVRAObject* o = e->NewObject();
    e->GlobalObject->Put(u"churn", Obj(o), true);
    std::vector<std::u16string> order;  // the model: keys in insertion order
    std::map<std::u16string, double> values;
    for (int step = 0; step < keys * 6; ++step) {
      const std::u16string key = u"p" + ArrayIndexToString(random() % static_cast<std::uint32_t>(keys));
      // A key that exists is deleted half of the time and overwritten otherwise. In the model an
      // overwrite keeps the key's place in the order, while a key that was deleted and put again
      // goes to the end.
      if (values.count(key) && random() % 2) {
        ASSERT_TRUE(o->Delete(key, true));
        values.erase(key);
        order.erase(std::find(order.begin(), order.end(), key));
      } else {
        if (!values.count(key)) order.push_back(key);
        values[key] = step;
        o->Put(key, Num(step), true);
      }
    }
    std::string expected;
    for (const std::u16string& key : order) expected += (expected.empty() ? "" : ",") + UTF16ToUTF8(key);
    EXPECT_EQ(Keys(o, true), expected) << keys;
    // Asks for each possible name, not only the live ones, so that a deleted key which is still
    // found, or a live one lost while records were moved, shows up.
    for (int k = 0; k < keys; ++k) {
      const std::u16string key = u"p" + ArrayIndexToString(static_cast<std::uint32_t>(k));
      TZEVRAValue v;
      const bool has = o->Get(key, v);
      ASSERT_EQ(has, values.count(key) != 0) << UTF16ToUTF8(key);
      if (has) {
        EXPECT_EQ(v.Num, values[key]) << UTF16ToUTF8(key);
      }
    }
  }
}

// An enumeration walks the records while the loop body deletes and adds
// them: against a model of the position (the key listed next, or the end),
// with records without a key ID (index keys on a plain object, names made
// after key IDs run out) among keyed ones, in an unsorted container (the
// order the keys were made in) and a sorted one (index keys by number, then
// the others), from the scanned size to tables that renumber mid-walk.
// Deleting the key listed next moves the position to the one after it; a
// key added behind the position is listed, one added before it is not,
// and one added once the position is past the end is listed next.
TEST(ZEVRAObject, EnumerationOrderUnderDeletesAndAddsMidWalk) {
  struct Case {
    bool sorted;
    int keys;
    bool keyIDsRunOut;  // half way through the first puts
  };
  for (const Case c : {Case{false, 6, false}, Case{false, 40, false}, Case{false, 900, false}, Case{false, 60, true},
                       Case{true, 6, false}, Case{true, 40, false}, Case{true, 900, false}}) {
    const std::string what = std::string(c.sorted ? "sorted " : "unsorted ") + std::to_string(c.keys) +
                             (c.keyIDsRunOut ? " without key IDs" : "");
    auto e = TZEVRA::Create(0);
    auto* o = new TZEVRAObject(e.get(), nullptr);
    e->GarbageCollector->AddRoot(o);
    // Set before the first put, so the container is sorted from the start.
    if (c.sorted) o->Properties.SortKeys(true);
    std::mt19937 random(static_cast<std::uint32_t>(c.keys) + (c.sorted ? 1 : 0));
    // Half the keys are index keys ("7"), half names ("p7").
    const auto keyOf = [&](std::uint32_t k) {
      // Even numbers become index keys and odd ones names: 14 gives "7" and 15 gives "p7".
      return (k % 2 ? u"p" : u"") + ArrayIndexToString(k / 2);
    };
    // The order of a sorted container: index keys first, by number so that 9 precedes 10, then the
    // names by their text. For an unsorted container nothing comes before anything else, so put
    // appends at the end.
    const auto before = [&](const std::u16string& a, const std::u16string& b) {
      if (!c.sorted) return false;
      const bool ai = a[0] != u'p', bi = b[0] != u'p';
      if (ai != bi) return ai;
      if (ai) return std::stoul(UTF16ToUTF8(a)) < std::stoul(UTF16ToUTF8(b));
      return a < b;
    };
    std::vector<std::u16string> order;  // the model: the container's order
    // Keys that exist are skipped on both sides, so this only ever adds. A new key goes before the
    // first one that sorts after it. Each value is its own key, which lets the final check detect
    // a record that was mixed up with another.
    const auto put = [&](const std::u16string& key) {
      if (std::find(order.begin(), order.end(), key) != order.end()) return;
      order.insert(std::find_if(order.begin(), order.end(), [&](const auto& k) { return before(key, k); }), key);
      o->Put(key, Str(key), true);
    };
    // Twice as many possible keys as puts, so later draws hit existing and missing keys alike.
    const std::uint32_t space = static_cast<std::uint32_t>(c.keys) * 2;
    for (int i = 0; i < c.keys; ++i) {
      // Lowers the limit to just above the present count, so names put from here on get no key ID
      // and live beside those that have one.
      if (c.keyIDsRunOut && i == c.keys / 2) e->KeyIDManager->Limit = e->KeyIDManager->Count + 1;
      put(keyOf(random() % space));
    }
    std::unique_ptr<TZEVRAObjectPropertyEnumerator> en(o->Enumerator(true, false));
    en->Reset();
    std::optional<std::u16string> next;  // the model's position (nil: past the end)
    if (!order.empty()) next = order.front();
    TZEVRAString key;
    std::size_t listed = 0;
    for (;; ++listed) {
      // The body may add keys that the walk then visits. The bound turns an enumeration that
      // doesn't end into a failure.
      ASSERT_LT(listed, static_cast<std::size_t>(c.keys) * 8) << what;
      if (!next) {
        EXPECT_FALSE(en->GetNext(key)) << what;
        break;
      }
      ASSERT_TRUE(en->GetNext(key)) << what << " at " << listed;
      ASSERT_EQ(UTF16ToUTF8(key), UTF16ToUTF8(*next)) << what << " at " << listed;
      const auto at = std::find(order.begin(), order.end(), *next);
      // The model moves on before the loop body runs, because the body may delete the key just
      // listed and its neighbour could no longer be found from it.
      next = at + 1 == order.end() ? std::nullopt : std::optional(*(at + 1));
      // The loop body: deletes (often the key listed next), then adds.
      for (int d = static_cast<int>(random() % 4); d > 0 && !order.empty(); --d) {
        const std::u16string gone =
            next && random() % 3 == 0 ? *next : order[random() % order.size()];
        const auto pos = std::find(order.begin(), order.end(), gone);
        // The successor has to be read before the erase. If the deleted key was the last one, the
        // position becomes past the end.
        if (next && *next == gone) next = pos + 1 == order.end() ? std::nullopt : std::optional(*(pos + 1));
        order.erase(pos);
        ASSERT_TRUE(o->Delete(gone, true)) << what;
      }
      for (int a = static_cast<int>(random() % 3); a > 0; --a) {
        const std::u16string added = keyOf(random() % space);
        const bool had = std::find(order.begin(), order.end(), added) != order.end();
        put(added);
        // Applies only when the walk had already run out. The first key added then becomes the
        // next one; a second one added in the same body doesn't replace it.
        if (!had && !next) next = added;
      }
    }
    // Every key is still found, with its value, and listed in order.
    std::string expected;
    for (const std::u16string& k : order) {
      expected += (expected.empty() ? "" : ",") + UTF16ToUTF8(k);
      TZEVRAValue v;
      ASSERT_TRUE(o->Get(k, v)) << what << " " << UTF16ToUTF8(k);
      EXPECT_TRUE(v.Str == k) << what;
    }
    EXPECT_EQ(Keys(o, true), expected) << what;
    EXPECT_EQ(o->Properties.PropertyCount(), order.size()) << what;
  }
}

// Objects with the same keys in the same order and the same prototype share a structure ID, and 0
// means that there is no valid ID. The test checks what makes objects share an ID, which changes
// reset it along the prototype chain, and what happens when the manager reaches its limit.
TEST(ZEVRAObject, StructuresShareLayoutsAndInvalidateInheritors) {
  auto e = TZEVRA::Create(0);
  // Roots the object, puts the keys in the given order and assigns the structure. The order is
  // part of the layout: c has the keys of a, but starts with y and gets a different ID.
  const auto build = [&](std::initializer_list<const char16_t*> keys, TZEVRAObject* proto) {
    auto* o = new TZEVRAObject(e.get(), proto);
    e->GarbageCollector->AddRoot(o);
    for (const char16_t* k : keys) o->Put(k, Num(1), true);
    EXPECT_TRUE(o->ValidateStructure());
    return o;
  };
  TZEVRAObject* p = build({u"p"}, e->ObjectPrototype);
  TZEVRAObject* a = build({u"x", u"y", u"z"}, p);
  TZEVRAObject* b = build({u"x", u"y", u"z"}, p);
  TZEVRAObject* c = build({u"y", u"x", u"z"}, p);
  EXPECT_NE(a->StructureID, 0u);
  EXPECT_EQ(a->StructureID, b->StructureID);
  EXPECT_NE(a->StructureID, c->StructureID);
  // Prefix sharing: one more key costs a structure with one own entry.
  b->Put(u"w", Num(1), true);
  // Adding a key drops the ID at once; ValidateStructure assigns a new one. The new structure
  // stores only "w" and refers to its parent for the keys before it.
  EXPECT_EQ(b->StructureID, 0u);
  ASSERT_TRUE(b->ValidateStructure());
  ASSERT_NE(b->Structure->Parent, nullptr);
  EXPECT_EQ(b->Structure->Properties.size(), 1u);
  // Values do not change structures; attributes and prototypes invalidate inheritors.
  const auto id = a->StructureID;
  a->Put(u"x", Num(2), true);
  EXPECT_EQ(a->StructureID, id);
  // Writable is present and its attribute bit is clear, so this makes "p" read-only. That is a
  // change to the prototype, and the IDs of a and c are reset although neither object was touched.
  TZEVRAObjectPropertyDescriptor ro;
  ro.Presents = kZEVRAHasWritable;
  p->DefineOwnProperty(u"p", ro, true);
  EXPECT_EQ(p->StructureID, 0u);
  EXPECT_EQ(a->StructureID, 0u);
  EXPECT_EQ(c->StructureID, 0u);
  ASSERT_TRUE(a->ValidateStructure());
  EXPECT_NE(a->StructureID, id);
  a->SetPrototype(e->ObjectPrototype);
  EXPECT_EQ(a->StructureID, 0u);
  // FlushAll at a lowered limit clears every ID; numbering starts again.
  e->ObjectStructureIDManager->Limit = e->ObjectStructureIDManager->Counter + 1;
  // The validation that meets the limit fails and leaves each object at ID 0, including c, which
  // wasn't part of the call. Callers therefore can't assume that validating yields an ID.
  EXPECT_FALSE(a->ValidateStructure());
  EXPECT_EQ(a->StructureID, 0u);
  EXPECT_EQ(c->StructureID, 0u);
  EXPECT_EQ(e->ObjectStructureIDManager->Counter, 0u);
  e->ObjectStructureIDManager->Limit = 0x40000000u;
  ASSERT_TRUE(c->ValidateStructure());
  // Numbering began again at 1, and c's chain consists of three objects: c itself, p and
  // Object.prototype.
  EXPECT_GE(c->StructureID, 1u);
  EXPECT_LE(c->StructureID, 3u);
  // 2,000 keys survive bucket growth; GetIndex finds them by index and ID.
  TZEVRAObject* big = build({}, nullptr);
  for (int i = 0; i < 2000; ++i) big->Put(u"k" + ArrayIndexToString(static_cast<std::uint32_t>(i)), Num(i), true);
  // 2,048 buckets at three quarters hold 1,536 keys, too few for 2,000, so the table has to double
  // to 4,096.
  EXPECT_EQ(big->Properties.BucketCount(), 4096u);  // at most three quarters full
  TZEVRAObjectPropertyDescriptor d;
  for (int i = 0; i < 2000; ++i) {
    const std::u16string key = u"k" + ArrayIndexToString(static_cast<std::uint32_t>(i));
    ASSERT_TRUE(big->GetOwnProperty(key, d)) << i;
    EXPECT_EQ(d.Value.Num, i);
    TZEVRAValue v;
    // Looks the record up by name to get its index and key ID, then reads the same value through
    // those two. This p hides the prototype object p from the top of the test.
    const TZEVRAObjectProperty* p = big->Properties.GetProperty(key);
    ASSERT_TRUE(big->GetIndex(p->PropertyIndex, p->KeyID, v, nullptr));
    EXPECT_EQ(v.Num, i);
  }
}

// Covers two orders: that of keys inside a sorted container, and that of for-in across a prototype
// chain, where the keys of the prototype come before the object's own.
TEST(ZEVRAObject, SortedArrayKeysAndEnumerationOrder) {
  auto e = TZEVRA::Create(0);
  TZEVRAObject* arr = e->NewObject();
  arr->Properties.SortKeys(true);
  for (const char16_t* k : {u"10", u"9", u"b", u"a", u"length", u"01", u"4294967295", u"2147483648"})
    arr->Put(k, Num(1), true);
  // Index keys come first and by number, so 9 precedes 10. "01" is not the usual spelling of a
  // number and 4294967295 is one above the largest array index, so both sort as text among the
  // names. 2147483648 sorts as an index but has no place in the array table.
  EXPECT_EQ(Keys(arr), "9,10,2147483648,01,4294967295,a,b,length");
  EXPECT_NE(arr->Properties.GetByIndex(9), nullptr);
  EXPECT_FALSE(arr->Properties.GetProperty(u"2147483648")->InArrayTable());
  EXPECT_FALSE(arr->Properties.GetProperty(u"01")->InArrayTable());

  // for-in: prototype keys first; shadowing by a non-enumerable own key hides it.
  TZEVRAObject* proto = e->NewObject();
  proto->Put(u"x", Num(1), true);
  proto->Put(u"p", Num(1), true);
  TZEVRAObject* o = new TZEVRAObject(e.get(), proto);
  e->GarbageCollector->Add(o);
  TZEVRAObjectPropertyDescriptor hidden;
  // Attributes hold only the writable bit, so the own "x" is not enumerable and also hides the
  // enumerable "x" of the prototype.
  MakeDataDescriptor(hidden, Num(2), kZEVRAWritable);
  o->DefineOwnProperty(u"x", hidden, true);
  o->Put(u"own", Num(1), true);
  EXPECT_EQ(Keys(o), "p,own");
  // Assigning a value leaves the attributes alone, so "x" stays hidden. In the listing of all keys
  // it appears once, at the prototype's position.
  o->Put(u"x", Num(3), true);
  EXPECT_EQ(Keys(o, false, true),
            "toString,toLocaleString,toSource,valueOf,hasOwnProperty,isPrototypeOf,propertyIsEnumerable,constructor,x,p,own");
  // Keys added to the prototype after the object was made are listed; a key
  // added during the enumeration is visited; the removed next key is skipped.
  proto->Put(u"late", Num(1), true);
  std::unique_ptr<TZEVRAObjectPropertyEnumerator> en(o->Enumerator(false, false));
  en->Reset();
  TZEVRAString key;
  ASSERT_TRUE(en->GetNext(key));
  EXPECT_EQ(key, u"p");
  ASSERT_TRUE(en->GetNext(key));
  EXPECT_EQ(key, u"late");
  ASSERT_TRUE(en->GetNext(key));
  EXPECT_EQ(key, u"own");
  // The last known key was already returned, but the enumerator hasn't reported the end yet. The
  // new key comes after "own" and is still visited.
  o->Put(u"added", Num(1), true);
  ASSERT_TRUE(en->GetNext(key));
  EXPECT_EQ(key, u"added");
  EXPECT_FALSE(en->GetNext(key));
}

// Follows key IDs from the three fixed ones up to the point where they run out. After that,
// properties have to keep working by name alone, and IDs handed out earlier must still resolve to
// their keys.
TEST(ZEVRAObject, KeyIDsAndTheirLimit) {
  auto e = TZEVRA::Create(0);
  TZEVRAKeyIDManager& ids = *e->KeyIDManager;
  EXPECT_EQ(ids.CallerKeyID, 0);
  EXPECT_EQ(ids.LengthKeyID, 1);
  EXPECT_EQ(ids.ProtoKeyID, 2);
  TZEVRA fresh;
  // Find only looks and answers -1 for an unknown name. It doesn't register one: the next new name
  // still gets 3, the first number after the fixed IDs.
  EXPECT_EQ(fresh.KeyIDManager->Find(u"never"), -1);
  EXPECT_EQ(fresh.KeyIDManager->Get(u"first"), 3);
  EXPECT_EQ(fresh.KeyIDManager->Find(u"never"), -1);

  // A property with an ID; then interning stops at the (lowered) limit.
  TZEVRAObject* o = e->NewObject();
  e->GarbageCollector->AddRoot(o);
  o->Put(u"kept", Num(1), true);
  TZEVRAObjectProperty* kept = o->Properties.GetProperty(u"kept");
  // The numbers are copied out because the record itself is deleted further down, while the index
  // and the ID are used again after that.
  const std::int32_t index = kept->PropertyIndex, id = kept->KeyID;
  ASSERT_GE(id, 0);
  ids.Limit = ids.Count + 1;
  // Reaching the limit switches key IDs off for the realm. From then on Get answers -1 even for
  // "kept", which already has one.
  EXPECT_EQ(ids.Get(u"one-too-many"), -1);
  EXPECT_FALSE(e->KeyIDsEnabled);
  EXPECT_EQ(ids.Get(u"kept"), -1);
  o->Put(u"later", Num(2), true);
  // The property is stored all the same; -1 marks a record that can be found by name only.
  EXPECT_EQ(o->Properties.GetProperty(u"later")->KeyID, -1);
  EXPECT_FALSE(o->ValidateStructure() && o->StructureID != 0);
  // An ID handed out before still names its key: a stale PutIndex writes it.
  o->Delete(u"kept", true);
  // The property at this index is gone. The key ID still leads to the name, so the put creates
  // "kept" again instead of writing to whatever may hold the index now.
  o->PutIndex(index, id, Num(7), true);
  TZEVRAValue v;
  ASSERT_TRUE(o->Get(u"kept", v));
  EXPECT_EQ(v.Num, 7);
  EXPECT_FALSE(o->Get(u"", v));
}

// Two patterns that could make storage grow without limit: one key put and deleted over and over,
// and array indexes spread so widely that each falls into a different range. The checks are on
// capacity, not on time.
TEST(ZEVRAObject, IndexChurnAndSparsePagesStayBounded) {
  auto e = TZEVRA::Create(0);
  TZEVRAObject* o = e->NewObject();
  e->GarbageCollector->AddRoot(o);
  o->Put(u"stays", Num(0), true);
  for (int i = 0; i < 3000000; ++i) {
    o->Put(u"k", Num(i), false);
    o->Delete(u"k", false);
  }
  // Three million additions with at most two live properties. Had each new record taken a fresh
  // index for good, the capacity would be in the millions.
  EXPECT_LT(static_cast<std::size_t>(o->Properties.ItemCapacity()), 1024u);
  EXPECT_GE(o->Properties.ItemCount, 0);
  TZEVRAValue v;
  ASSERT_TRUE(o->Get(u"stays", v));
  // The record is looked up again after the churn, since its index may have been renumbered. The
  // current pair of index and ID must still lead to the value.
  TZEVRAObjectProperty* p = o->Properties.GetProperty(u"stays");
  ASSERT_TRUE(o->GetIndex(p->PropertyIndex, p->KeyID, v, nullptr));

  TZEVRAObject* sparse = e->NewObject();
  e->GarbageCollector->AddRoot(sparse);
  sparse->Properties.SortKeys(true);
  // One key in each block of 65,536 indexes, at its last position, up to 655,359,999. If a full
  // page were kept for each key, that would take 655 million slots.
  for (std::uint32_t k = 0; k < 10000; ++k) sparse->PutArrayIndex(65535 + k * 65536, Num(k), true);
  // Counts the outer table and the slots of all its pages, so that neither level can hide the
  // cost.
  std::size_t slots = sparse->Properties.ArrayTable().size();
  for (const auto& page : sparse->Properties.ArrayTable()) slots += page.size();
  EXPECT_LT(slots, 1000000u);
  ASSERT_TRUE(sparse->GetArrayIndex(65535 + 9999u * 65536, v, nullptr));
  EXPECT_EQ(v.Num, 9999);
  // Dense indexes do use the table.
  for (std::uint32_t k = 0; k < 1000; ++k) sparse->PutArrayIndex(k, Num(k), true);
  EXPECT_NE(sparse->Properties.GetByIndex(999), nullptr);
}

// Runs lookups, enumeration, structure validation, invalidation and collection over a chain of a
// million objects. A recursive implementation of any of them would risk exhausting the stack, so
// code behind these calls should keep to loops or explicit work lists.
TEST(ZEVRAObject, MillionDeepPrototypeChain) {
  auto e = TZEVRA::Create(0);
  TZEVRAObject* base = e->NewObject();
  e->GarbageCollector->AddRoot(base);
  base->Put(u"deep", Num(5), true);
  TZEVRAObject* top = base;
  for (int i = 0; i < 1000000; ++i) {
    auto* o = new TZEVRAObject(e.get(), top);
    e->GarbageCollector->Add(o);
    top = o;
  }
  // Protecting the top is enough for the whole chain, as each object holds the next through its
  // prototype link.
  TZEVRAProtect keep(top);
  TZEVRAValue v;
  ASSERT_TRUE(top->Get(u"deep", v));
  EXPECT_EQ(v.Num, 5);
  EXPECT_FALSE(top->Get(u"missing", v));
  EXPECT_TRUE(top->HasProperty(u"deep"));
  top->Put(u"deep", Num(6), true);  // inherited writable: an own property
  ASSERT_TRUE(top->ValidateStructure());
  // The index and ID come from the record in base but are used on the object just below top, so
  // the read has to go up nearly the whole chain. It gives 5, which shows that the put on top
  // didn't change the inherited property.
  TZEVRAObjectProperty* p = base->Properties.GetProperty(u"deep");
  ASSERT_TRUE(top->Prototype->GetIndex(p->PropertyIndex, p->KeyID, v, nullptr));
  EXPECT_EQ(v.Num, 5);
  base->Put(u"other", Num(1), true);  // invalidates the million inheritors
  // The change was made a million links away, and the top must not keep an ID that describes the
  // old layout.
  EXPECT_EQ(top->StructureID, 0u);
  // "deep" is own on top and also inherited from base, and is listed once.
  EXPECT_EQ(Keys(top), "deep,other");
  e->GarbageCollector->CollectAll();
  e->GarbageCollector->CollectAll();
}

// Checks both sides of the collector's job: unreachable cycles must go, and an object that is
// moved while marking is under way must stay. The baseline is taken after collections, so garbage
// from setting up the realm doesn't count.
TEST(ZEVRAObject, CollectorReclaimsCyclesAndKeepsStoredObjects) {
  auto e = TZEVRA::Create(0);
  TZEVRAGarbageCollector& gc = *e->GarbageCollector;
  gc.CollectAll();
  gc.CollectAll();
  const auto baseline = gc.ObjectCount;
  {
    // a and b hold each other through properties, and b also through its prototype link. The
    // function is both getter and setter of an accessor on b. Once its name is deleted from the
    // global object, no root leads to any of the three.
    TZEVRAObject* a = e->NewObject();
    TZEVRAObject* b = new TZEVRAObject(e.get(), a);
    gc.Add(b);
    a->Put(u"b", Obj(b), true);
    b->Put(u"a", Obj(a), true);
    TZEVRAObject* g = e->GlobalObject->RegisterNativeFunction(u"tmp", nullptr, 0, 5);
    b->OverwriteAccessor(u"acc", g, g, 6);
    e->GlobalObject->Delete(u"tmp", true);
  }
  gc.CollectAll();
  gc.CollectAll();
  EXPECT_EQ(gc.ObjectCount, baseline);

  // A white object stored into a black one during marking survives.
  TZEVRAObject* holder = e->NewObject();
  e->GlobalObject->Put(u"holder", Obj(holder), true);
  // Gives the marking enough work that a single step doesn't finish it, which the state asserted
  // below depends on.
  for (int i = 0; i < 2000; ++i) e->GlobalObject->Put(u"f" + ArrayIndexToString(i), Obj(e->NewObject()), true);
  TZEVRAObject* moved = e->NewObject();
  holder->Put(u"m", Obj(moved), true);
  gc.CollectAll();
  gc.CollectAll();
  // Begins a new marking. The two checks after it confirm the intended state: the global object is
  // already marked and moved is not. Without them the test could pass without having exercised the
  // store.
  ASSERT_TRUE(gc.Step());
  ASSERT_TRUE(gc.Black->Contains(e->GlobalObject));
  ASSERT_TRUE(gc.White->Contains(moved));
  e->ObjectPrototype->Put(u"moved", Obj(moved), true);  // black root
  // This removes the only other path to moved, and the object that now holds it was treated as
  // finished. It survives only if the store itself told the collector about it.
  holder->Delete(u"m", true);
  gc.CollectAll();
  gc.CollectAll();
  TZEVRAValue v;
  ASSERT_TRUE(e->ObjectPrototype->Get(u"moved", v));
  EXPECT_EQ(v.Obj, moved);
  EXPECT_EQ(v.Obj->ClassName(), u"Object");  // still a live object (ASan checks the read)
}

// Exercises the checks around a call: the recursion limit, targets that can't be called or
// constructed, native functions without a method, and the hook that follows changes of the
// function's tag.
TEST(ZEVRAObject, CallGateLimitsHooksAndRecursion) {
  auto e = TZEVRA::Create(0);
  int depth = 0;
  // The function calls itself through this variable, because its own pointer exists only after the
  // registration has returned.
  TZEVRAObject* self = nullptr;
  TZEVRAObject* f = e->GlobalObject->RegisterNativeFunction(
      u"f",
      [&](TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& r) {
        ++depth;
        e->ObjectCall(self, nullptr, nullptr, 0, r);
      },
      0, 0);
  self = f;
  TZEVRAValue r;
  EXPECT_EQ(ErrorOf([&] { e->ObjectCall(f, nullptr, nullptr, 0, r); }), "Error: Recursion limit reached");
  EXPECT_GT(depth, 100);
  depth = 0;
  e->RecursionLimit = 10;
  EXPECT_EQ(ErrorOf([&] { e->ObjectCall(f, nullptr, nullptr, 0, r); }), "Error: Recursion limit reached");
  // A limit of 10 lets exactly ten bodies run; the eleventh call raises. The limit must read the
  // same after the error has unwound through all of them.
  EXPECT_EQ(depth, 10);
  EXPECT_EQ(e->RecursionLimit, 10);
  e->RecursionLimit = 0;
  EXPECT_EQ(ErrorOf([&] { e->ObjectCall(f, nullptr, nullptr, 0, r); }), "Error: Recursion limit reached");
  // Zero refuses even the first call, and the failed call leaves the setting as it was.
  EXPECT_EQ(e->RecursionLimit, 0);
  // With -1 in place the calls that follow get as far as their own errors instead of the recursion
  // error.
  e->RecursionLimit = -1;
  EXPECT_EQ(ErrorOf([&] { e->ObjectCall(nullptr, nullptr, nullptr, 0, r); }), "TypeError: Null object");
  EXPECT_EQ(ErrorOf([&] { e->ObjectCall(e->NewObject(), nullptr, nullptr, 0, r); }), "TypeError: No callable");
  EXPECT_EQ(ErrorOf([&] { e->ObjectConstruct(f, nullptr, nullptr, 0, r); }), "TypeError: No constructable");
  // A native without a method answers undefined.
  r = Num(1);
  e->ObjectCall(e->EvalFunction, nullptr, nullptr, 0, r);
  // r held 1 before the call, so this shows that the result was written and not just left alone.
  EXPECT_EQ(r.ValueType, vkUndefined);
  // The hook fires when the tag changes.
  int hooks = 0;
  e->FunctionCallHookEnabled = true;
  e->OnFunctionCall = [&](TZEVRA&, std::uint64_t) { ++hooks; };
  auto* tagged = static_cast<TZEVRAObjectFunction*>(
      e->GlobalObject->RegisterNativeFunction(u"t", [&](TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& out) {
        if (depth++ < 1) e->ObjectCall(e->GlobalObject->Properties.GetProperty(u"t")->ObjectValue(), nullptr, nullptr, 0, out);
      }, 0, 0));
  tagged->HookTag = 7;
  // Needed because the recursion checks above left depth well past 0, and with that value the
  // nested call would not happen.
  depth = 0;
  e->ObjectCall(tagged, nullptr, nullptr, 0, r);
  // The outer call changes the tag from 0 to 7 and fires the hook. The nested call has the same
  // tag and doesn't, and neither does the way back, although the tag is 0 again afterwards.
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(e->HookTag, 0u);
}

// A record past its scanned list size finds its bindings through an open
// table: deletable bindings made and deleted at random (names sharing
// their first and last letters and their length, many colliding in a small
// table) stay findable exactly while they exist, through several growths
// and the deletions' backward shifts.
TEST(ZEVRAEnvironment, ManyBindingsMadeAndDeleted) {
  auto e = TZEVRA::Create(0);
  TZEVRALexicalEnvironment* env = e->NewDeclarativeEnvironment(e->GlobalLexicalEnvironment, false, false);
  e->GarbageCollector->AddRoot(env);
  // The cast holds because NewDeclarativeEnvironment made this environment; the record is needed
  // as its own type for ItemCount.
  auto* rec = static_cast<TZEVRADeclarativeEnvironmentRecord*>(env->EnvironmentRecord);
  std::mt19937 rng(55);
  std::unordered_set<std::u16string> live;
  for (int step = 0; step < 6000; ++step) {
    const std::u16string name = u"v" + ZEVRAUTF8ToUTF16(std::to_string(rng() % 400)) + u"z";
    if (live.count(name)) {
      // One visit in three to a live name leaves it in place, so the table fills up over time and
      // doesn't just alternate between creating and deleting.
      if (rng() % 3 == 0) continue;
      EXPECT_TRUE(rec->DeleteBinding(name)) << step;
      live.erase(name);
    } else {
      // The second argument makes the binding deletable. Without it the deletions above would be
      // refused.
      rec->CreateMutableBinding(name, true);
      rec->SetMutableBinding(name, Num(step), true);
      live.insert(name);
    }
    // Now and then all 400 names are looked up, missing ones included. A deletion that breaks the
    // search path to another binding would show up here.
    if (step % 97 == 0)
      for (int k = 0; k < 400; ++k) {
        const std::u16string probe = u"v" + ZEVRAUTF8ToUTF16(std::to_string(k)) + u"z";
        ASSERT_EQ(rec->HasBinding(probe), live.count(probe) == 1) << step << " " << k;
      }
  }
  EXPECT_EQ(rec->ItemCount, live.size());
}

// Walks through the rules for bindings in declarative records, in records backed by an object, and
// in the this value a reference supplies. Many checks come in pairs: what is ignored in sloppy
// code raises in strict code.
TEST(ZEVRAEnvironment, DeclarativeAndObjectRecords) {
  auto e = TZEVRA::Create(0);
  TZEVRALexicalEnvironment* env = e->NewDeclarativeEnvironment(e->GlobalLexicalEnvironment, false, false);
  e->GarbageCollector->AddRoot(env);
  auto* rec = static_cast<TZEVRADeclarativeEnvironmentRecord*>(env->EnvironmentRecord);
  TZEVRAValue v;
  // Creating and initializing are separate steps. In between, a sloppy read gives undefined and a
  // strict one raises. Initializing works once; a second attempt fails even with the same value.
  rec->CreateImmutableBinding(u"c");
  rec->GetBindingValue(u"c", false, v);
  EXPECT_EQ(v.ValueType, vkUndefined);
  EXPECT_EQ(ErrorOf([&] { rec->GetBindingValue(u"c", true, v); }), "ReferenceError: Uninitialized immutable binding \"c\"");
  rec->SetMutableBinding(u"c", Num(1), false);  // ignored
  EXPECT_EQ(ErrorOf([&] { rec->SetMutableBinding(u"c", Num(1), true); }), "TypeError: SetMutableBinding for \"c\" failed");
  rec->InitializeImmutableBinding(u"c", Num(2));
  EXPECT_EQ(ErrorOf([&] { rec->InitializeImmutableBinding(u"c", Num(2)); }),
            "TypeError: InitializeImmutableBinding for \"c\" failed");
  rec->CreateMutableBinding(u"evalVar", true);
  rec->CreateMutableBinding(u"param", false);
  EXPECT_EQ(ErrorOf([&] { rec->CreateMutableBinding(u"param", false); }), "TypeError: CreateMutableBinding for \"param\" failed");
  EXPECT_FALSE(rec->DeleteBinding(u"param"));
  // Deleting a name that doesn't exist counts as success, while an existing binding made without
  // the deletable flag is refused.
  EXPECT_TRUE(rec->DeleteBinding(u"unknown"));
  // Ties the name to slot 0, after which the value can be stored and read by number without a
  // lookup.
  ASSERT_TRUE(rec->SetBindingIndex(u"evalVar", 0));
  rec->StoreIndexValue(0, Num(9));
  EXPECT_EQ(rec->Values[0]->Num, 9);
  EXPECT_TRUE(rec->DeleteBinding(u"evalVar"));
  // The slot can still be read after the binding is deleted and shows undefined. Access through
  // GetIndexValue raises instead of returning a stale 9.
  EXPECT_EQ(rec->Values[0]->ValueType, vkUndefined);
  EXPECT_EQ(ErrorOf([&] { rec->GetIndexValue(0, -1, false, v); }), "TypeError: GetIndexValue for \"0\" failed");
  rec->SetMutableBinding(u"param", Num(3), true);
  // Resetting clears the values and keeps the bindings. A strict read of the mutable "param" gives
  // undefined and doesn't raise the way the uninitialized constant did.
  rec->ResetBindings();
  rec->GetBindingValue(u"param", true, v);
  EXPECT_EQ(v.ValueType, vkUndefined);
  EXPECT_EQ(ErrorOf([&] { TZEVRAEnvironmentRecord base(e.get()); base.HasBinding(u"x"); }),
            "InternalError: 201003160116-0000");

  // Object records: the global scope and a with scope.
  auto* global = e->GlobalLexicalEnvironment->EnvironmentRecord;
  EXPECT_EQ(ErrorOf([&] { global->CreateMutableBinding(u"Object", false); }),
            "TypeError: CreateMutableBinding for \"Object\" failed");
  global->CreateMutableBinding(u"x", false);
  TZEVRAObjectPropertyDescriptor d;
  ASSERT_TRUE(e->GlobalObject->GetOwnProperty(u"x", d));
  // A binding of the global record is a property of the global object. 3 is writable and
  // enumerable; configurable is missing because the binding was created as not deletable.
  EXPECT_EQ(d.Attributes, 3);
  EXPECT_EQ(ErrorOf([&] { global->GetBindingValue(u"nope", true, v); }), "TypeError: GetBindingValue for \"nope\" failed");
  TZEVRAObject* withObject = e->NewObject();
  TZEVRALexicalEnvironment* with = e->NewObjectEnvironment(withObject, env, false, false);
  auto* withRecord = static_cast<TZEVRAObjectEnvironmentRecord*>(with->EnvironmentRecord);
  // The flag only takes effect when the implicit this value is refreshed, so the order of these
  // two lines matters.
  withRecord->ProvideThis = true;
  withRecord->RefreshImplicitThisValue();
  EXPECT_EQ(withRecord->ImplicitThisValue.Obj, withObject);
  // The this value of calls through references.
  TZEVRAValue recordValue, thisValue;
  recordValue.ValueType = vkEnvironmentRecord;
  recordValue.EnvRec = withRecord;
  TZEVRAReferenceBaseValue base;
  ValueToReferenceBase(recordValue, base);
  EXPECT_EQ(base.ValueType, rbkEnvironmentRecord);
  ReferenceBaseThisValue(base, thisValue);
  EXPECT_EQ(thisValue.Obj, withObject);
  // Starts from an undefined base and then sets the record and the tag by hand. A declarative
  // record supplies no this value, so the answer is undefined, unlike that of the with record
  // above.
  ValueToReferenceBase(TZEVRAValue{}, base);
  base.EnvRec = rec;
  base.ValueType = rbkEnvironmentRecord;
  ReferenceBaseThisValue(base, thisValue);
  EXPECT_EQ(thisValue.ValueType, vkUndefined);
  ValueToReferenceBase(Str(u"s"), base);
  TZEVRAReferenceBaseValue copy;
  // The copy is the one that is read, so it must carry the string along with the tag.
  ReferenceBaseCopy(copy, base);
  ReferenceBaseThisValue(copy, thisValue);
  EXPECT_EQ(thisValue.Str, u"s");
  ValueToReferenceBase(TZEVRAValue::Null(), base);
  // Null and undefined both map to the undefined kind of base, so a reference can't tell the two
  // apart.
  EXPECT_EQ(base.ValueType, rbkUndefined);
}

}  // namespace

namespace {

// Runs the built tool as a separate process and checks the printed realm, first for the default
// realm and then with the JavaScript compatibility option. The tool must have been built into the
// test's binary directory.
TEST(ZEVRARealmTool, PrintsTheRealmInCreationOrder) {
  std::vector<std::string> argv{(gd::test::BinDir() / "glimmerdock-tool").string(), "js-realm"};
  auto r = gd::test::RunProgram(argv);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> order = {"FunctionPrototype:", "ObjectPrototype:", "FunctionConstructor:",
                                          "BooleanPrototype:", "BooleanConstructor:", "RegExpPrototype:",
                                          "DatePrototype:", "ErrorPrototype:", "ErrorConstructor:",
                                          "EvalErrorPrototype:", "URIErrorPrototype:", "EvalErrorConstructor:",
                                          "NumberPrototype:", "StringPrototype:", "ArrayPrototype:", "JSONObject:",
                                          "MathObject:", "EmptyObject:", "ThrowTypeErrorFunction:",
                                          "ObjectConstructor:", "GlobalObject:", "GlobalLexicalEnvironment:"};
  // The added line break lets each name be searched for at the start of a line, including the very
  // first one.
  const std::string text = "\n" + r.out;
  std::size_t at = 0;
  for (const std::string& name : order) {
    // Each search starts behind the previous match, so a name that stands earlier in the output
    // counts as missing. Other lines may lie between the names.
    const std::size_t found = text.find("\n" + name, at);
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order";
    at = found + 1;
  }
  // The default realm's global object has no prototype; the compatibility run below expects
  // ObjectPrototype here.
  EXPECT_NE(r.out.find("GlobalObject: class \"Object\", name \"global\", prototype null\n"), std::string::npos);
  EXPECT_NE(r.out.find("EvalErrorPrototype: class \"Error\", name \"Error\", prototype ErrorPrototype\n"), std::string::npos);
  EXPECT_NE(r.out.find("  \"message\" = \"\" [w-c]\n"), std::string::npos);
  EXPECT_NE(r.out.find("  \"length\" = 1 [w-c]\n"), std::string::npos);
  // Array.prototype's "length" (no record) where a record would stand.
  EXPECT_NE(r.out.find("  \"lastIndexOf\" = [Function lastIndexOf] [w-c]\n  \"length\" = 0 [w--]\n"
                       "  \"map\" = [Function map] [w-c]\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("\"__proto__\""), std::string::npos);
  r = gd::test::RunProgram({argv[0], "js-realm", "--compat", "js"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("GlobalObject: class \"Object\", name \"global\", prototype ObjectPrototype\n"), std::string::npos);
  EXPECT_NE(r.out.find("  \"eval\" = EvalFunction [w-c]\n"), std::string::npos);
}

}  // namespace

namespace {

// Random moves of objects between properties, accessors, prototypes and
// bindings while incremental steps run in between: every object reachable
// from the roots must stay alive (ASan reports a freed one on the walk).
TEST(ZEVRAGarbageCollector, RandomMutationsDuringIncrementalMarking) {
  auto e = TZEVRA::Create(0);
  TZEVRAGarbageCollector& gc = *e->GarbageCollector;
  TZEVRAObject* root = e->NewObject();
  gc.AddRoot(root);
  // This environment has no outer one, so what it keeps alive is just what its own bindings hold.
  TZEVRALexicalEnvironment* env = e->NewDeclarativeEnvironment(nullptr, false, false);
  gc.AddRoot(env);
  auto* record = static_cast<TZEVRADeclarativeEnvironmentRecord*>(env->EnvironmentRecord);
  // Eight deletable bindings, a second kind of place in which objects can be kept besides
  // properties and prototype links.
  for (int i = 0; i < 8; ++i) record->CreateMutableBinding(u"b" + ArrayIndexToString(std::uint32_t(i)), true);
  // Filler so that a cycle's marking spans several steps.
  TZEVRAObject* filler = e->NewObject();
  root->Put(u"filler", Obj(filler), true);
  for (int i = 0; i < 1500; ++i) filler->Put(u"f" + ArrayIndexToString(std::uint32_t(i)), Obj(e->NewObject()), true);
  std::mt19937 rng(7);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const char16_t* keys[] = {u"a", u"b", u"c", u"d", u"e"};
  // Collects the objects that the root object and the bindings lead to, through prototypes,
  // values, getters and setters. Reading the class name touches each one, so a freed object is
  // noticed. The filler is left out, or its 1,500 objects would crowd out the few that are being
  // moved.
  const auto reachable = [&]() {
    std::vector<TZEVRAObject*> seen{root};
    std::unordered_set<TZEVRAObject*> set{root};
    const auto visit = [&](TZEVRAObject* o) {
      if (o && o != filler && set.insert(o).second) seen.push_back(o);
    };
    for (auto* i = record->First; i; i = i->Next)
      if (i->Value.ValueType == vkObject) visit(i->Value.Obj);
    // Goes by index because visit appends to the vector while it is being walked, which would
    // invalidate iterators.
    for (std::size_t k = 0; k < seen.size(); ++k) {
      TZEVRAObject* o = seen[k];
      EXPECT_FALSE(o->ClassName().empty());
      visit(o->Prototype);
      o->Properties.ForEachRecord([&](const TZEVRAObjectProperty* p) {
        visit(p->ObjectValue());
        visit(p->Getter());
        visit(p->Setter());
      });
    }
    return seen;
  };
  for (int round = 0; round < 3000; ++round) {
    // Computed anew in each round, since objects seen earlier may have been collected by now.
    // Choosing only from this list is what makes the raw pointers a and b usable without
    // protecting them.
    const std::vector<TZEVRAObject*> live = reachable();
    TZEVRAObject* a = live[pick(live.size())];
    TZEVRAObject* b = live[pick(live.size())];
    const std::u16string key = keys[pick(5)];
    const std::u16string binding = u"b" + ArrayIndexToString(std::uint32_t(pick(8)));
    TZEVRAValue v;
    try {  // getters here are plain objects: reading one raises "No callable"
    switch (pick(7)) {
      case 0: a->Put(key, Obj(e->NewObject()), false); break;
      case 1:  // move a property value from a to b
        // In the moves the object is stored in its new place before the old one is deleted. a and
        // b may be the same object and the keys may coincide, in which case the delete drops what
        // was just stored. That is fine, as only reachable objects have to survive.
        if (a->Get(key, v) && v.ValueType == vkObject) {
          TZEVRAObjectPropertyDescriptor d;
          MakeDataDescriptor(d, v, 7);
          b->DefineOwnProperty(keys[pick(5)], d, false);
          a->Delete(key, false);
        }
        break;
      case 2:  // into an accessor slot
        if (a->Get(key, v) && v.ValueType == vkObject) {
          b->OverwriteAccessor(keys[pick(5)], v.Obj, nullptr, 6);
          a->Delete(key, false);
        }
        break;
      case 3:  // into a binding
        if (a->Get(key, v) && v.ValueType == vkObject) {
          record->SetMutableBinding(binding, v, false);
          a->Delete(key, false);
        }
        break;
      case 4:  // out of a binding
        record->GetBindingValue(binding, false, v);
        // The binding is cleared after the put, so the property may be left as the only holder of
        // an object that marking has not reached yet.
        if (v.ValueType == vkObject) {
          a->Put(key, v, false);
          record->SetMutableBinding(binding, TZEVRAValue{}, false);
        }
        break;
      case 5:  // as a prototype (a chain cycle is refused)
        if (a->Get(key, v) && v.ValueType == vkObject && v.Obj != b) {
          b->SetPrototype(v.Obj);  // a chain cycle raises
          a->Delete(key, false);
        }
        break;
      default: a->Delete(key, false); break;
    }
    } catch (const EZEVRATypeError&) {
    }
    // A step runs in about half of the rounds, so mutations fall at many different points of a
    // marking cycle, sometimes several between two steps.
    if (pick(2)) gc.Step();
  }
  gc.CollectAll();
  gc.CollectAll();
  // The result isn't needed. The walk reads each surviving object once more after the complete
  // collections.
  reachable();
}

}  // namespace
