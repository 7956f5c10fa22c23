// Inline caches of running code, the eval cache and the trace hook: cache
// states after monomorphic and megamorphic sites, invalidation paths the
// script level cannot reach (accessor redefinition from the host, a
// structure-ID flush), prototype swaps against node, eval-cache reuse and
// lifetime, and the hook kinds.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "script/core/ZEVRACode.h"
#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAContext.h"
#include "script/core/ZEVRAExecution.h"
#include "script/core/ZEVRAInlineCache.h"
#include "script/core/ZEVRAKeyIDs.h"
#include "script/core/ZEVRAObject.h"
#include "script/support/ZEVRAStrings.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd::script;

// An instance with "print" that collects its output; Run keeps each
// program's tree so tests can look at its code afterwards.
struct Engine {
  explicit Engine(std::uint32_t compat = 0) : e(TZEVRA::Create(compat)) {
    e->GlobalObject->RegisterNativeFunction(
        u"print",
        [this](TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
          for (std::int32_t i = 0; i < count; ++i) out += (i ? " " : "") + UTF16ToUTF8(e->ToStr(*arguments[i]));
          out += '\n';
          result = TZEVRAValue{};
        },
        1, kZEVRAWritable | kZEVRAConfigurable);
  }
  TZEVRAValue Run(const std::string& source) {
    trees.push_back(TZEVRACompiler(*e).Compile(source, "", false, false));
    TZEVRAValue result;
    e->Execute(static_cast<TZEVRAASTNodeProgram*>(trees.back().get()), result);
    return result;
  }
  TZEVRACode& LastCode() { return *static_cast<TZEVRAASTNodeProgram*>(trees.back().get())->Body->Code; }
  std::string Str(const TZEVRAValue& v) { return UTF16ToUTF8(e->ToStr(v)); }

  std::unique_ptr<TZEVRA> e;
  std::vector<TZEVRAASTNodePtr<TZEVRAASTNode>> trees;
  std::string out;
};

// The cache index of an identifier site of the name (LOOKUP, or a global
// site's lookup when its words miss), -1 for other instructions.
std::int32_t IdentifierCache(const TZEVRACode& code, std::int32_t pc, std::u16string_view name) {
  const std::uint32_t op = code.Words[pc] & 255;
  const auto* o = reinterpret_cast<const std::int32_t*>(&code.Words[pc + 1]);
  if (op == opLOOKUP && code.Names[o[1]] == name) return o[3];
  if ((op == opGETGLOBAL || op == opPUTGLOBAL) && code.Names[o[2]] == name) return o[4];
  return -1;
}

// The cache record of the first named-property site (REF, GETPROP,
// PUTPROP, GETMETHOD and their this forms) whose key ID is the name's, or of
// the first identifier site of the name.
const TZEVRACodePolymorphicInlineCacheInstruction* Site(TZEVRA& e, const TZEVRACode& code, std::u16string_view name,
                                                        bool lookup) {
  for (std::int32_t pc = 0; pc < code.WordCount;) {
    const std::uint32_t word = code.Words[pc], op = word & 255;
    const auto* o = reinterpret_cast<const std::int32_t*>(&code.Words[pc + 1]);
    if (op == opGETMETHOD || op == opGETTHISMETHOD) ++o;
    const bool named = op == opREF || op == opGETPROP || op == opPUTPROP || op == opGETTHISPROP ||
                       op == opPUTTHISPROP || op == opGETMETHOD || op == opGETTHISMETHOD;
    if (!lookup && named && o[3] == e.KeyIDManager->Find(name))
      return &code.PolymorphicInlineCacheInstructions[o[5]];
    if (const std::int32_t cache = lookup ? IdentifierCache(code, pc, name) : -1; cache >= 0)
      return &code.PolymorphicInlineCacheInstructions[cache];
    pc += 1 + static_cast<std::int32_t>(word >> 8);
  }
  return nullptr;
}

int Entries(const TZEVRACodePolymorphicInlineCacheInstruction& c) {
  int n = 0;
  for (const auto& item : c.Items) n += item.StructureID != -1;
  return n;
}

}  // namespace

TEST(ZEVRAInlineCache, OrderWord) {
  // Field j's item moves to the front, the fields before it move up one.
  const std::pair<int, std::uint32_t> promotions[] = {
      {0, 0x76543210u}, {1, 0x76543201u}, {3, 0x76542103u}, {7, 0x65432107u}};
  for (auto [j, expected] : promotions) {
    std::uint32_t order = 0x76543210u;
    ZEVRACachePromote(order, j);
    EXPECT_EQ(order, expected) << j;
  }
  // The least recently used item becomes the most recent one.
  std::uint32_t order = 0x76543210u;
  EXPECT_EQ(ZEVRACacheVictim(order), 7);
  EXPECT_EQ(order, 0x65432107u);
  EXPECT_EQ(ZEVRACacheVictim(order), 6);
}

TEST(ZEVRAInlineCache, SiteStates) {
  // A monomorphic read in a loop fills one item on its first miss and then
  // hits at the front, leaving the order word alone; so does the global
  // variable's identifier site.
  Engine m;
  EXPECT_EQ(m.Run("var o = {x: 1}; var t = 0; for (var i = 0; i < 10; i++) t += o.x; t").Num, 10);
  const auto* ref = Site(*m.e, m.LastCode(), u"x", false);
  const auto* lookup = Site(*m.e, m.LastCode(), u"o", true);
  ASSERT_TRUE(ref && lookup);
  EXPECT_EQ(Entries(*ref), 1);
  EXPECT_EQ(ref->Order, 0x65432107u);
  EXPECT_EQ(Entries(*lookup), 1);
  EXPECT_EQ(lookup->Order, 0x65432107u);
  EXPECT_EQ(lookup->Items[7].StructureID, static_cast<std::int32_t>(m.e->GlobalObject->StructureID));
  EXPECT_EQ(lookup->Items[7].Depth, 0);

  // Nine alternating shapes at one site: all eight items in use, results right.
  Engine p;
  EXPECT_EQ(p.Run("var s = [{x: 0}, {a: 0, x: 1}, {b: 0, x: 2}, {c: 0, x: 3}, {d: 0, x: 4}, {e: 0, x: 5},"
                  " {f: 0, x: 6}, {g: 0, x: 7}, {h: 0, x: 8}];"
                  "var t = 0; for (var i = 0; i < 90; i++) t += s[i % 9].x; t")
                .Num,
            360);
  ref = Site(*p.e, p.LastCode(), u"x", false);
  ASSERT_TRUE(ref);
  EXPECT_EQ(Entries(*ref), 8);

  // The structure-ID flush resets every code's caches.
  p.e->ObjectStructureIDManager->FlushAll();
  EXPECT_EQ(Entries(*ref), 0);
  EXPECT_EQ(ref->Order, 0x76543210u);
  EXPECT_EQ(ref->FillCredit, kZEVRACacheFillCredit);

  // A global object that grows on every iteration: the loop variable's site
  // misses each time and spends its credit, then stops rebuilding the
  // global object's structure (which costs time in its size).
  Engine g;
  EXPECT_EQ(g.Run("for (var i = 0; i < 3000; i++) this['g' + i] = i; g2999 + i").Num, 5999);
  std::int32_t least = kZEVRACacheFillCredit;
  const TZEVRACode& code = g.LastCode();
  for (std::int32_t pc = 0; pc < code.WordCount; pc += 1 + static_cast<std::int32_t>(code.Words[pc] >> 8))
    if (const std::int32_t cache = IdentifierCache(code, pc, u"i"); cache >= 0)
      least = std::min(least, code.PolymorphicInlineCacheInstructions[cache].FillCredit);
  EXPECT_EQ(least, 0);
}

TEST(ZEVRAInlineCache, HostRedefinesCachedProperty) {
  // Data property replaced by an accessor (and back) behind cached get and
  // put sites.
  Engine t;
  std::string setterSaw;
  auto* getter = t.e->GlobalObject->RegisterNativeFunction(
      u"hostGetter", [](TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& r) { r = TZEVRAValue::String(u"from getter"); }, 0, 0);
  auto* setter = t.e->GlobalObject->RegisterNativeFunction(
      u"hostSetter",
      [&](TZEVRAValue*, TZEVRAValuePointer* a, std::int32_t n, TZEVRAValue& r) {
        setterSaw = n > 0 ? t.Str(*a[0]) : "";
        r = TZEVRAValue{};
      },
      1, 0);
  t.Run("function get(o) { return o.x; } function put(o, v) { o.x = v; } var o = {x: 1};"
        "for (var i = 0; i < 3; i++) put(o, get(o) + 1);");
  EXPECT_EQ(t.Str(t.Run("get(o)")), "4");
  TZEVRAValue o;
  t.e->GlobalObject->Get(u"o", o);
  ASSERT_EQ(o.ValueType, vkObject);
  o.Obj->OverwriteAccessor(u"x", getter, setter, kZEVRAEnumerable | kZEVRAConfigurable);
  EXPECT_EQ(t.Str(t.Run("get(o)")), "from getter");
  t.Run("put(o, 'seven')");
  EXPECT_EQ(setterSaw, "seven");
  o.Obj->OverwriteData(u"x", TZEVRAValue::String(u"data again"), kZEVRAWritable | kZEVRAEnumerable);
  EXPECT_EQ(t.Str(t.Run("get(o)")), "data again");
  t.Run("put(o, 'stored')");
  EXPECT_EQ(t.Str(t.Run("get(o)")), "stored");
}

TEST(ZEVRAInlineCache, StructureIDFlushKeepsResultsRight) {
  // With a tiny structure-ID space the flush (which restarts the IDs at 1)
  // happens again and again while sites are cached; results stay those of an
  // instance that never flushes.
  const std::string program =
      "function C(k) { if (k % 2) this.a = 1; if (k % 3) this.b = 2; if (k % 5) this.c = 3; this.v = k; }"
      "var objs = []; for (var i = 0; i < 60; i++) objs[i] = new C(i);"
      "function sum() { var t = 0; for (var i = 0; i < 60; i++) t += objs[i].v + (objs[i].a ? 1 : 0); return t; }"
      "var r = ''; for (var round = 0; round < 5; round++) { objs[round].v = 100; delete objs[round + 7].a;"
      " r += sum() + ','; } print(r);";
  Engine normal, tiny;
  tiny.e->ObjectStructureIDManager->Limit = 24;
  normal.Run(program);
  tiny.Run(program);
  EXPECT_EQ(normal.out, "1899,1998,2095,2192,2287,\n");  // node's output
  EXPECT_EQ(tiny.out, normal.out);
  EXPECT_LT(tiny.e->ObjectStructureIDManager->Counter, 25u);

  // After a flush an ID comes back for another layout: a site that cached
  // "x" at index 1 under that ID must not apply it to the new owner.
  Engine t;
  t.Run("function get(o) { return o.x; } var o1 = {a: 1, x: 'o1'}; get(o1); get(o1);");
  TZEVRAValue o1;
  t.e->GlobalObject->Get(u"o1", o1);
  const std::uint32_t stale = o1.Obj->StructureID;
  ASSERT_GT(stale, 0u);
  t.e->ObjectStructureIDManager->FlushAll();
  TZEVRAObject* reused = nullptr;
  for (int k = 0; k < 1000 && !reused; ++k) {
    TZEVRAObject* n = t.e->NewObject();
    n->Put(u"x", TZEVRAValue::String(u"new owner"), false);
    n->Put(u"q" + ZEVRAUTF8ToUTF16(std::to_string(k)), TZEVRAValue::Number(k), false);
    n->ValidateStructure();
    if (n->StructureID == stale) reused = n;
  }
  ASSERT_NE(reused, nullptr);
  TZEVRAValue v;
  ValueSetObject(v, reused);
  t.e->GlobalObject->Put(u"n", v, false);
  EXPECT_EQ(t.Str(t.Run("get(n) + ' ' + get(o1)")), "new owner o1");
}

TEST(ZEVRAInlineCache, StructuresOutliveTheirObjects) {
  // Objects of one layout made after the last ones died get the same
  // structure ID again, so the sites that know it keep hitting without new
  // entries; a site naming a method two links up remembers that depth.
  Engine t;
  t.Run("function N(v) { this.a = v; this.b = v; } N.prototype.m = function () { return this.b; };"
        "function M(v) { N.call(this, v); } M.prototype = new N(0);"
        "function get(x) { return x.m(); } var o = new M(1); get(o); get(o);");
  TZEVRAValue o;
  t.e->GlobalObject->Get(u"o", o);
  ASSERT_EQ(o.ValueType, vkObject);
  const std::uint32_t id = o.Obj->StructureID;
  ASSERT_NE(id, 0u);
  const TZEVRACode* getCode = nullptr;
  for (const TZEVRACode* c = t.e->FirstCode; c; c = c->Next)
    if (const auto* site = Site(*t.e, *c, u"m", false); site && Entries(*site) == 1) getCode = c;
  ASSERT_NE(getCode, nullptr);
  const auto* site = Site(*t.e, *getCode, u"m", false);
  EXPECT_EQ(site->Items[site->Order & 7u].Depth, 2);
  const std::int32_t credit = site->FillCredit;
  t.Run("o = null;");
  t.e->GarbageCollector->CollectAll();
  t.e->GarbageCollector->CollectAll();
  EXPECT_EQ(t.Str(t.Run("var o2 = new M(7); get(o2) + get(o2)")), "14");
  TZEVRAValue o2;
  t.e->GlobalObject->Get(u"o2", o2);
  EXPECT_EQ(o2.Obj->StructureID, id);
  EXPECT_EQ(Entries(*site), 1);
  EXPECT_EQ(site->FillCredit, credit);

  // Structures nothing holds are freed once they outnumber the live ones
  // (and the limit), and results stay right meanwhile.
  TZEVRAObjectStructureIDManager& ids = *t.e->ObjectStructureIDManager;
  ids.DormantLimit = 16;
  t.Run("function key(x) { return x.k; } var s = 0;"
        "for (var i = 0; i < 400; i++) { var u = {}; u['k' + i] = 1; u.k = i; s += key(u); }");
  t.e->GarbageCollector->CollectAll();
  t.e->GarbageCollector->CollectAll();
  EXPECT_EQ(t.Str(t.Run("s")), "79800");
  EXPECT_LE(ids.DormantCount, std::max<std::int64_t>(ids.DormantLimit, ids.StructureCount - ids.DormantCount));
}

TEST(ZEVRAInlineCache, AdditionsFollowStructureTransitions) {
  // Objects that gain their properties through cached sites take their
  // structures along transitions: once the first objects made them, more
  // objects make no structure and no site item, and end with the ID a
  // rebuild from their properties gives. A read of a name no object on the
  // chain has is one absent item.
  Engine t;
  t.Run("function P(a) { this.a = a; this.b = a + 1; }"
        "P.prototype.c = 0;"
        "function Q(a) { this.a = a; this.c = 1; }"  // shadows the prototype's c
        "Q.prototype = P.prototype;"
        "function opt(o) { return o.missing; }"
        "var made = [];"
        "function make(n) { for (var i = 0; i < n; i++) { made.push(new P(i), new Q(i), {x: i, y: i}); opt(made[0]); } }"
        "make(3);");
  TZEVRAObjectStructureIDManager& ids = *t.e->ObjectStructureIDManager;
  const std::uint32_t counter = ids.Counter;
  // (The fill credits of the code that exists now: the functions'.)
  std::vector<const TZEVRACode*> codes;
  for (const TZEVRACode* c = t.e->FirstCode; c; c = c->Next) codes.push_back(c);
  const auto credits = [&] {
    std::int64_t sum = 0;
    for (const TZEVRACode* c : codes)
      for (const auto& site : c->PolymorphicInlineCacheInstructions) sum += site.FillCredit;
    return sum;
  };
  const std::int64_t credit = credits();
  t.Run("make(200);");
  EXPECT_EQ(ids.Counter, counter);
  EXPECT_EQ(credits(), credit);
  TZEVRAValue made;
  t.e->GlobalObject->Get(u"made", made);
  for (int i = 0; i < 3; ++i) {
    TZEVRAValue last;
    made.Obj->Get(ZEVRAUTF8ToUTF16(std::to_string(600 + i)), last);
    ASSERT_EQ(last.ValueType, vkObject);
    TZEVRAObject* o = last.Obj;
    const std::uint32_t id = o->StructureID;
    EXPECT_NE(id, 0u);
    o->InvalidateStructure();
    o->ValidateStructure();
    EXPECT_EQ(o->StructureID, id) << i;
  }
  EXPECT_EQ(t.Str(t.Run("var s = 0; for (var i = 0; i < made.length; i++) s += made[i].a + made[i].b + made[i].c;"
                        "s + ' ' + opt(made[1]) + ' ' + made[1].hasOwnProperty('c')")),
            "NaN undefined true");
  const TZEVRACode* optCode = nullptr;
  for (const TZEVRACode* c = t.e->FirstCode; c; c = c->Next)
    if (const auto* site = Site(*t.e, *c, u"missing", false); site && Entries(*site) > 0) optCode = c;
  ASSERT_NE(optCode, nullptr);
  const auto* site = Site(*t.e, *optCode, u"missing", false);
  EXPECT_EQ(Entries(*site), 2);  // a P and a Q
  for (const auto& item : site->Items)
    if (item.StructureID != -1) {
      EXPECT_EQ(item.Depth, kZEVRAAbsentDepth);
    }

  // Transitions whose structures go dormant and are freed (a site adding
  // to objects of 400 layouts, with a low dormant limit) leave no stale
  // transition behind: results stay right and new objects rebuild.
  ids.DormantLimit = 16;
  t.Run("function addK(u, i) { u.k = i; return u; } var s2 = 0;"
        "for (var i = 0; i < 400; i++) { var u = {}; u['k' + i] = 1; s2 += addK(u, i).k; }"
        "for (var i = 0; i < 400; i++) { var u = {}; u['k' + i] = 1; s2 += addK(u, i).k; }");
  t.e->GarbageCollector->CollectAll();
  t.e->GarbageCollector->CollectAll();
  EXPECT_EQ(t.Str(t.Run("s2 + ' ' + addK({k0: 1}, 'z').k")), "159600 z");
  EXPECT_LE(ids.DormantCount, std::max<std::int64_t>(ids.DormantLimit, ids.StructureCount - ids.DormantCount));
}

TEST(ZEVRAInlineCache, PrototypeSwapsMatchNode) {
  if (!gd::test::HaveProgram("node")) GTEST_SKIP() << "node not installed";
  const auto file = gd::test::DataDir() / "script" / "inline_caches_proto.js";
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string prelude =
      "var print = function () { console.log(Array.prototype.map.call(arguments, String).join(' ')); };\n";
  const auto expected = gd::test::RunProgram(
      {"node", "-e", "require('vm').runInThisContext(require('fs').readFileSync(0, 'utf8'))"}, {}, prelude + text);
  ASSERT_EQ(expected.exitCode, 0) << expected.err;
  for (const char* stress : {"", "--gc-stress"}) {
    std::vector<std::string> argv{(gd::test::BinDir() / "glimmerdock-tool").string(), "js-run", "--compat", "js"};
    if (*stress) argv.push_back(stress);
    argv.push_back(file.string());
    const auto got = gd::test::RunProgram(argv);
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, expected.out) << stress;
  }
}

TEST(ZEVRAEvalCache, ReuseStrictnessCollisionsAndLength) {
  Engine t;
  TZEVRAEvalCache& cache = *t.e->EvalCache;
  EXPECT_EQ(cache.SlotCount, 256u);
  // The same text compiles once; strict and sloppy direct eval keep apart.
  t.Run("var n = 0; for (var i = 0; i < 5; i++) n += eval('i * 2');");
  EXPECT_EQ(cache.Compilations, 1u);
  t.Run("function s() { 'use strict'; return eval('i * 2'); } s(); s();");
  EXPECT_EQ(cache.Compilations, 2u);
  EXPECT_NE(cache.Slot(u"i * 2", false), cache.Slot(u"i * 2", true));
  // Texts longer than 256 units are compiled every time, uncached.
  const std::string longText = "'" + std::string(300, 'a') + "'.length";
  t.Run("for (var i = 0; i < 3; i++) eval(\"" + longText + "\");");
  EXPECT_EQ(cache.Compilations, 2u);
  // Two texts in one slot replace each other on every alternation.
  cache.SetSize(1);
  EXPECT_EQ(cache.SlotCount, 1u);
  t.Run("for (var i = 0; i < 3; i++) { eval('1'); eval('2'); }");
  EXPECT_EQ(cache.Compilations, 8u);
  // Size 0 switches the cache off.
  cache.SetSize(0);
  t.Run("eval('3'); eval('3');");
  EXPECT_EQ(cache.Compilations, 8u);
  EXPECT_EQ(t.Str(t.Run("eval('3')")), "3");
}

TEST(ZEVRAEvalCache, ProgramsLiveWhileRunningAndFunctionsOutliveThem) {
  // One slot: a nested eval replaces the item of the eval that is running
  // it, functions declared by cached texts keep working after their item
  // is gone, and the collector steps at every trigger meanwhile.
  Engine t;
  t.e->GCStress = true;
  t.e->EvalCache->SetSize(1);
  t.Run("var r = eval(\"var inner = eval('40'); function kept() { return inner + 2; } inner + 1\");"
        "for (var i = 0; i < 20; i++) eval('var junk' + (i % 3) + ' = {a: [i]}');"
        "print(r, kept(), eval('kept()'), kept());");
  EXPECT_EQ(t.out, "41 42 42 42\n");
  // A compile error leaves the slot as it was.
  t.Run("eval('1 + 1')");
  const auto before = t.e->EvalCache->Slots[0];
  EXPECT_EQ(t.Str(t.Run("try { eval('1 +'); } catch (e) { e instanceof SyntaxError }")), "true");
  EXPECT_EQ(t.e->EvalCache->Slots[0], before);
}

TEST(ZEVRATrace, HookKindsAndStops) {
  Engine t;
  t.e->CodeTracing = true;
  std::vector<int> kinds;
  bool stopAtCall = false;
  t.e->OnTrace = [&](TZEVRA&, TZEVRAContext&, TZEVRAASTNodeFunctionBody* body, std::uint32_t, std::int32_t kind) {
    EXPECT_NE(body, nullptr);
    kinds.push_back(kind);
    return !(stopAtCall && kind == 2);
  };
  t.Run("function f() {\n return 1;\n}\nf();\ntry {\n throw 1;\n} catch (e) {\n}\ndebugger;\nnew f();\n");
  auto count = [&](int k) { return std::count(kinds.begin(), kinds.end(), k); };
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), 1);
  EXPECT_EQ(count(2), 2);
  EXPECT_EQ(count(3), 2);
  EXPECT_EQ(count(4), 1);
  EXPECT_EQ(count(5), 1);
  // Before-call hook kind 2 comes first, the callee's own TRACE in between.
  const auto first = std::find(kinds.begin(), kinds.end(), 2);
  ASSERT_NE(first, kinds.end());
  EXPECT_EQ(*(first + 1), 1);
  EXPECT_EQ(*(first + 2), 3);

  // A false answer before a call skips it and ends the program normally.
  stopAtCall = true;
  t.Run("var a = 0;\nfunction g() {\n a = 1;\n}\ng();\na = 2;\n");
  TZEVRAValue a;
  t.e->GlobalObject->Get(u"a", a);
  EXPECT_EQ(a.Num, 0);
  // A false answer at the first TRACE stops at once.
  t.e->OnTrace = [](TZEVRA&, TZEVRAContext&, TZEVRAASTNodeFunctionBody*, std::uint32_t, std::int32_t) { return false; };
  t.Run("a = 5;\n");
  t.e->GlobalObject->Get(u"a", a);
  EXPECT_EQ(a.Num, 0);

  // The periodic hook is polled when code ends, also without tracing.
  Engine p;
  int polls = 0;
  p.e->OnPeriodic = [&](TZEVRA&) {
    ++polls;
    return true;
  };
  p.Run("var z = 1;");
  EXPECT_GE(polls, 1);
}

TEST(ZEVRARunCompat, ForInOverNothing) {
  // ECMAScript 5 runs the body zero times; the "js" dialect raises the
  // TypeError of ToObject.
  const std::string program =
      "var n = 0; for (var k in null) n++; for (var k in undefined) n++; n";
  Engine standard;
  EXPECT_EQ(standard.Run(program).Num, 0);
  Engine js(kZEVRACompatJS);
  EXPECT_EQ(js.Str(js.Run("try { " + program + " } catch (e) { e instanceof TypeError ? 'TypeError' : 'other' }")),
            "TypeError");
}

TEST(ZEVRAContextCache, EnvironmentsReusedOnlyWhenNothingKeepsThem) {
  // A body without closures, arguments object or eval reuses the records
  // of finished calls (values back to undefined; at most ContextCacheSize
  // kept); live activations never share one; the collector steps at every
  // trigger meanwhile. (A try keeps f's and rec's records: a body whose
  // variables all live in registers has none to reuse, like plain.)
  Engine t;
  t.e->GCStress = true;
  t.Run("function f(a, b) { var seen = typeof x; try { var x = a + b; } finally {} return seen + x; }"
        "function rec(n) { var local = n; try { if (n > 0) rec(n - 1); } finally {} return local; }"
        "function closes(n) { var v = n; return function () { return v; }; }"
        "function plain(a) { var s = typeof t; var t = a; return s + t; }"
        "var r = ''; for (var i = 0; i < 3; i++) r += f(i, 1) + ',' + plain(i);"
        "var c1 = closes(1), c2 = closes(2);"
        "print(r, rec(20), rec(3), c1(), c2());");
  EXPECT_EQ(t.out, "undefined1,undefined0undefined2,undefined1undefined3,undefined2 20 3 1 2\n");
  const auto cached = [&](const char16_t* name) {
    TZEVRAValue f;
    t.e->GlobalObject->Get(name, f);
    return static_cast<TZEVRAObjectDeclaredFunction*>(f.Obj)->CachedEnvironments.size();
  };
  EXPECT_EQ(cached(u"f"), 1u);
  EXPECT_EQ(cached(u"rec"), 16u);
  EXPECT_EQ(cached(u"closes"), 0u);
  EXPECT_EQ(cached(u"plain"), 0u);
}
