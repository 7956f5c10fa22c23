// Work that must grow in proportion to a script's size: indexed stores into
// arrays (appended, filled backwards, sparse turning dense), big array
// literals through the code generator, and a regular expression with
// nested loops that can match empty. Each test reads a counter, never a time.
#include <gtest/gtest.h>

#include <string>

#include "script/core/ZEVRACode.h"
#include "script/compiler/ZEVRACodeGenerator.h"
#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAObject.h"
#include "script/core/ZEVRAObjectArray.h"
#include "script/support/ZEVRARegExp.h"
#include "script/support/ZEVRAStrings.h"

namespace {

using namespace gd::script;

// Runs the program and answers the global "a" (an array).
TZEVRAObjectArray* RunForArray(TZEVRA& e, const std::string& program) {
  auto tree = TZEVRACompiler(e).Compile(program, "", false, false);
  TZEVRAValue result;
  e.Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
  TZEVRAValue a;
  e.GlobalObject->Get(u"a", a);
  return a.ValueType == vkObject ? dynamic_cast<TZEVRAObjectArray*>(a.Obj) : nullptr;
}

// Element counts: 10^6 in the optimised tree, a fifth of it under the
// sanitizers (the bounds are per element either way).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kElements = 200000;
#else
constexpr int kElements = 1000000;
#endif

TEST(ZEVRAGrowth, IndexedStoresAreAmortisedConstant) {
  constexpr int kN = kElements;
  const std::string n = std::to_string(kN);
  struct Case {
    const char* what;
    std::string program;
  };
  const Case cases[] = {
      {"appended", "var a = []; for (var i = 0; i < " + n + "; i++) a[i] = i;"},
      {"appended in a function",
       "var a = (function () { var b = new Array(" + n + "); for (var i = 0; i < " + n +
           "; i++) b[i] = i; return b; })();"},
      {"backwards", "var a = []; for (var i = " + n + " - 1; i >= 0; i--) a[i] = i;"},
      {"sparse turning dense",
       "var a = []; for (var s = 1024; s >= 1; s = s >> 1) for (var i = 0; i < " + n +
           "; i += s) if (a[i] === undefined) a[i] = i;"},
  };
  // Once with the dense element store, once with element records only.
  struct RestoreDense {
    ~RestoreDense() { TZEVRAObjectArray::DenseStoreEnabled = true; }
  } restore;
  for (const bool dense : {true, false})
  for (const Case& c : cases) {
    TZEVRAObjectArray::DenseStoreEnabled = dense;
    auto e = TZEVRA::Create(0);
    TZEVRAObjectArray* a = RunForArray(*e, c.program);
    ASSERT_NE(a, nullptr) << c.what;
    EXPECT_EQ(a->GetLength(), static_cast<std::uint32_t>(kN)) << c.what;
    if (a->DenseElements) {
      // Filled in order or backwards into an explicit length, the elements
      // stay values: no record, one slot each.
      EXPECT_TRUE(dense) << c.what;
      EXPECT_EQ(a->DenseUsed, static_cast<std::uint32_t>(kN)) << c.what;
      EXPECT_EQ(a->Dense.size(), static_cast<std::size_t>(kN)) << c.what;
      EXPECT_LE(a->Properties.Counters().PropertyAllocations, 8u) << c.what;
      TZEVRAValue v;
      ASSERT_TRUE(a->GetArrayIndex(kN - 1, v, nullptr)) << c.what;
      EXPECT_EQ(v.Num, kN - 1) << c.what;
      ASSERT_TRUE(a->Get(u"12345", v)) << c.what;
      EXPECT_EQ(v.Num, 12345) << c.what;
      a->UseElementRecords();
    }
    const TZEVRAObjectArrayTableCounters k = a->Properties.Counters();
    // One record per element, slots copied and pages made a small multiple
    // (also when the records were made from the dense store at once).
    EXPECT_LE(k.PropertyAllocations, static_cast<std::uint64_t>(kN) + 8) << c.what;
    EXPECT_LE(k.SlotCopies, 4u * kN) << c.what;
    EXPECT_LE(k.PageAllocations, 400u) << c.what;
    // Every element is in the table, none is left to the key lookup.
    EXPECT_EQ(a->Properties.ArrayItemsUsed(), kN) << c.what;
    EXPECT_EQ(a->Properties.OffTableIndexKeys(), 0) << c.what;
    TZEVRAValue v;
    ASSERT_TRUE(a->GetArrayIndex(kN - 1, v, nullptr)) << c.what;
    EXPECT_EQ(v.Num, kN - 1) << c.what;
    ASSERT_TRUE(a->Get(u"12345", v)) << c.what;
    EXPECT_EQ(v.Num, 12345) << c.what;
    // The list stays in index order.
    std::int64_t expected = 0;
    bool ordered = true;
    for (TZEVRAObjectProperty* p = a->Properties.FirstRecord(); p && p->Key != u"length"; p = a->Properties.NextRecord(p))
      ordered = ordered && p->Key == ArrayIndexToString(static_cast<std::uint32_t>(expected++));
    EXPECT_TRUE(ordered) << c.what;
    EXPECT_EQ(expected, kN) << c.what;
  }
}

// An array made whole (a literal, a JSON array) keeps a store of exactly
// its elements; appends to it still double the store.
TEST(ZEVRAGrowth, ClosedArraysHaveExactStoresAndAppendsDouble) {
  const std::string n = std::to_string(kElements);
  for (const char* made : {"JSON.parse('[[1,2],[\"x\",{\"k\":[3]},null],[],[true]]')",
                           "[[1, 2], ['x', {k: [3]}, null], [], [true]]"}) {
    auto e = TZEVRA::Create(0);
    TZEVRAObjectArray* a = RunForArray(*e, std::string("var a = ") + made + ";");
    ASSERT_NE(a, nullptr) << made;
    ASSERT_TRUE(a->DenseElements) << made;
    EXPECT_EQ(a->Dense.capacity(), 4u) << made;
    for (std::uint32_t i = 0; i < 4; ++i) {
      TZEVRAValue v;
      ASSERT_TRUE(a->GetArrayIndex(i, v, nullptr)) << made;
      auto* inner = dynamic_cast<TZEVRAObjectArray*>(v.Obj);
      ASSERT_NE(inner, nullptr) << made;
      EXPECT_EQ(inner->Dense.capacity(), inner->Dense.size()) << made << " " << i;
    }
    a = RunForArray(*e, "var b = a[0]; for (var i = 0; i < " + n + "; i++) b.push(i); a = b;");
    ASSERT_NE(a, nullptr) << made;
    ASSERT_TRUE(a->DenseElements) << made;
    const std::size_t size = a->Dense.size(), capacity = a->Dense.capacity();
    EXPECT_EQ(size, static_cast<std::size_t>(kElements) + 2) << made;
    // Doubled from the two elements the literal had: 2^k, at most twice the size.
    EXPECT_EQ(capacity & (capacity - 1), 0u) << made;
    EXPECT_LT(capacity, 2 * size) << made;
  }
}

TEST(ZEVRAGrowth, ArrayLiteralCodeIsLinear) {
  std::int64_t previousWords = 0, previousLiterals = 0;
  for (int n : {1000, 10000, 1000000}) {
    std::string program = "var a = [";
    for (int i = 0; i < n; ++i) program += std::to_string(i % 1000 + 0.5) + ",";
    program += "];";
    auto e = TZEVRA::Create(0);
    auto tree = TZEVRACompiler(*e).Compile(program, "", false, false);
    TZEVRACode* code =
        TZEVRACodeGenerator::EnsureCode(*e, static_cast<TZEVRAASTNodeProgram*>(tree.get())->Body);
    // A few instructions per element, one pool entry per distinct value.
    EXPECT_LE(code->WordCount, 10 * n + 64) << n;
    EXPECT_LE(static_cast<std::int64_t>(code->Literals.size()), 1000 + 16) << n;
    EXPECT_LE(code->GrowthCopies, 3 * static_cast<std::int64_t>(code->WordCount)) << n;
    if (previousWords) {
      EXPECT_LE(code->WordCount, 100 * previousWords + 64) << n;
    }
    previousWords = code->WordCount;
    previousLiterals = static_cast<std::int64_t>(code->Literals.size());
    TZEVRAValue result;
    e->Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
    TZEVRAValue a, last;
    e->GlobalObject->Get(u"a", a);
    auto* array = dynamic_cast<TZEVRAObjectArray*>(a.Obj);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->GetLength(), static_cast<std::uint32_t>(n));
    ASSERT_TRUE(array->GetArrayIndex(static_cast<std::uint32_t>(n - 1), last, nullptr));
    EXPECT_EQ(last.Num, (n - 1) % 1000 + 0.5);
    EXPECT_LE(array->Properties.Counters().PropertyAllocations, static_cast<std::uint64_t>(n) + 8);
  }
  EXPECT_GT(previousLiterals, 0);
}

TEST(ZEVRAGrowth, ArrayLiteralElisionsAndHolesKeepTheirMeaning) {
  auto e = TZEVRA::Create(0);
  auto tree = TZEVRACompiler(*e).Compile(
      "var a = [, 1, , , 4, [5, , 7], , ]; var s = a.length + ':';"
      "for (var k in a) s += k + '=' + (typeof a[k]) + ';';"
      "s += a[5].length + ',' + (1 in a[5]) + ',' + a[5][2];",
      "", false, false);
  TZEVRAValue result;
  e->Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
  TZEVRAValue s;
  e->GlobalObject->Get(u"s", s);
  EXPECT_EQ(s.Str, u"7:1=number;4=number;5=object;3,false,7");
}

// exec: the first start from which the expression matches (-1: none) and
// the instructions all the tried starts ran.
std::pair<std::int32_t, std::int64_t> Exec(TZEVRARegExp& re, std::u16string_view input, TZEVRARegExpCaptures& caps) {
  std::int64_t steps = 0;
  for (std::uint32_t start = 0; start <= input.size(); ++start) {
    const bool found = re.Match(input, start, caps);
    steps += re.LastMatchSteps();
    if (found) return {static_cast<std::int32_t>(start), steps};
  }
  return {-1, steps};
}

TEST(ZEVRAGrowth, NestedEmptyLoopsInRegExpStayBounded) {
  // Nested loops whose bodies can match the empty string, inside counted
  // groups, with a backreference: without remembering failed choice
  // points the search over the ways to split the input explodes. Results
  // as node gives them.
  const std::u16string stalling =
      uR"(((?:\s|(([a-c]{2}?[^a]?x{2}).a|(a+?c{2,}?|\d{2}[a-c]$)*(\B[^a]?[^a]{1,3})?\1(a{2}$[a-c]+?[^a]*|[ab]+?x\w{2}?)*|\B(c??[^a]*\d{2,}){0,2}?b{2,}?|a{2,}([ab]??|c{2}){1,3}(\d.{2}\s{1,3}?\d{2,}|$|\s{2}?|\w{2}c|\s^)*?[^a]|x\s*a*?b{2,}?){1,3}([ab]{0,2}?|(?:\w*?[^a]*){1,3}?){2}((?:[^a][^a]{2}b{1,3})*(b[ab]+|x[^a]{2,}?\d{0,2}[^a]{2,}?){2,})??)*?^c?).{2,}ab*)";
  struct Case {
    std::u16string pattern, input;
    std::int32_t start;  // node's match index, -1 for null
    std::u16string text;  // node's match text
    bool explodes;        // without remembering failed choice points
  };
  const Case cases[] = {
      {stalling, u" \n\n", -1, u"", true},
      {stalling, u"c  ab", 0, u"c  ab", false},
      {stalling, u" \n\nxab", -1, u"", true},
      // The reduced form: empty-matching loops inside counted groups.
      {uR"(((?:\s|(?:\w*?[^a]*){1,3}?){2})*?^c?.{2,}ab*)", u" \n\n \n\n \n", -1, u"", true},
  };
  for (const Case& c : cases) {
    TZEVRARegExpSettings settings;
    // Without remembering failed choice points the search runs out of a
    // budget of 2,000,000 steps (and far beyond it without one).
    settings.RegExpMemoAfterSteps = std::int64_t(1) << 62;
    settings.RegExpTimeOutSteps = 2'000'000;
    {
      TZEVRARegExp plain(settings);
      plain.Compile(c.pattern, kRegExpIgnoreCase | kRegExpMultiline);
      TZEVRARegExpCaptures caps;
      const auto [start, steps] = Exec(plain, c.input, caps);
      EXPECT_EQ(steps >= 2'000'000, c.explodes) << UTF16ToUTF8(c.input) << " " << steps;
    }
    settings = TZEVRARegExpSettings{};
    TZEVRARegExp re(settings);
    re.Compile(c.pattern, kRegExpIgnoreCase | kRegExpMultiline);
    TZEVRARegExpCaptures caps;
    const auto [start, steps] = Exec(re, c.input, caps);
    EXPECT_EQ(start, c.start) << UTF16ToUTF8(c.input);
    if (start >= 0 && !caps.empty()) {
      EXPECT_EQ(c.input.substr(static_cast<std::size_t>(caps[0].Start),
                               static_cast<std::size_t>(caps[0].End - caps[0].Start)),
                c.text);
    }
    EXPECT_LT(steps, 1'000'000) << UTF16ToUTF8(c.input);
  }
}

}  // namespace
