// Array, error and RegExp objects where script code cannot reach yet (no
// Object.defineProperty before the library): the array length rule of
// ECMA-262 5.1 §15.4.5.1 with non-configurable elements and a read-only
// length, error objects' properties, RegExp objects sharing compiled
// expressions.
#include <gtest/gtest.h>

#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAGarbageCollector.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAObjectArray.h"
#include "script/core/ZEVRAObjectError.h"
#include "script/core/ZEVRAObjectRegExp.h"

namespace {

using namespace gd::script;

TZEVRAValue Eval(TZEVRA& e, const std::string& source) {
  auto tree = TZEVRACompiler(e).Compile(source, "", false, false);
  TZEVRAValue result;
  e.Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
  return result;
}

TZEVRAObjectArray* Array(TZEVRA& e, const std::string& source) {
  const TZEVRAValue v = Eval(e, source);
  EXPECT_EQ(v.ValueType, vkObject);
  auto* a = v.ValueType == vkObject ? dynamic_cast<TZEVRAObjectArray*>(v.Obj) : nullptr;
  EXPECT_NE(a, nullptr);
  return a;
}

double Length(TZEVRAObject* o) {
  TZEVRAValue v;
  o->Get(u"length", v);
  return v.Num;
}

TEST(ZEVRABuiltinObjects, ArrayShrinkStopsAtANonConfigurableElement) {
  auto e = TZEVRA::Create(0);
  Eval(*e, "var a = [0, 1, 2, 3, 4];");
  TZEVRAObjectArray* a = Array(*e, "a");
  TZEVRAObjectPropertyDescriptor d;
  MakeDataDescriptor(d, TZEVRAValue::Number(3), kZEVRAWritable | kZEVRAEnumerable);
  ASSERT_TRUE(a->DefineOwnProperty(u"3", d, true));
  // Sloppy: the put fails silently at element 3; strict: TypeError.
  Eval(*e, "a.length = 1;");
  EXPECT_EQ(Length(a), 4);
  EXPECT_EQ(a->Len, 4u);
  EXPECT_FALSE(a->HasProperty(u"4"));
  EXPECT_TRUE(a->HasProperty(u"2"));
  EXPECT_THROW(Eval(*e, "(function () { 'use strict'; a.length = 0; })()"), EZEVRAError);
  EXPECT_EQ(Length(a), 4);
  // Shrinking takes time in the elements, not in the length.
  EXPECT_EQ(Eval(*e, "var big = []; big.length = 4294967295; big[5] = 1; big[4294967294] = 2; big.length = 1;"
                     "big.length + (5 in big ? 10 : 0)").Num, 1);
}

TEST(ZEVRABuiltinObjects, ArrayReadOnlyLength) {
  auto e = TZEVRA::Create(0);
  TZEVRAObjectArray* a = Array(*e, "var a = [1, 2, 3]; a");
  TZEVRAObjectPropertyDescriptor d;
  MakeDataDescriptor(d, TZEVRAValue::Number(0), 0);
  d.Presents = kZEVRAHasValue | kZEVRAHasWritable;  // {value: 0, writable: false}
  ASSERT_TRUE(a->DefineOwnProperty(u"length", d, true));
  EXPECT_EQ(Length(a), 0);
  EXPECT_FALSE(a->HasProperty(u"0"));
  TZEVRAObjectPropertyDescriptor now;
  ASSERT_TRUE(a->GetOwnProperty(u"length", now));
  EXPECT_EQ(now.Attributes & kZEVRAWritable, 0);
  // No element at or above a read-only length.
  Eval(*e, "a[0] = 1;");
  EXPECT_FALSE(a->HasProperty(u"0"));
  EXPECT_THROW(Eval(*e, "(function () { 'use strict'; a[5] = 1; })()"), EZEVRAError);
  // Defining index 4294967295 (no array index) leaves the length alone.
  TZEVRAObjectArray* b = Array(*e, "var b = []; b[4294967295] = 1; b[10] = 2; b");
  EXPECT_EQ(Length(b), 11);
}

// Which operations keep an array's elements in the dense store and which
// turn them into records (what each sees is compared with node by the
// dense_arrays.js diff program; here: that both forms are really reached).
TEST(ZEVRABuiltinObjects, DenseElementStoreKeepsOrLeavesItsForm) {
  struct Case {
    const char* program;
    bool dense;
  };
  const Case cases[] = {
      {"var a = [1, 'x', null, {}]; a[6] = true; delete a[1]; a.length = 5; a.sort(); a.reverse(); a", true},
      {"var a = []; for (var i = 0; i < 1000; i++) a.push(i); a.pop(); a.shift(); a.splice(3, 2, 'y'); a", true},
      {"var a = new Array(5000); for (var i = 4999; i >= 0; i--) a[i] = i; a", true},
      {"var a = [1, 2]; Object.preventExtensions(a); a[5] = 1; a[0] = 'z'; a", true},
      {"var a = [1, 2]; Object.defineProperty(a, '0', {value: 3, writable: true, enumerable: true}); a", true},
      {"var a = [1, 2]; Object.defineProperty(a, '1', {writable: false}); a", false},
      {"var a = [1, 2]; Object.defineProperty(a, '0', {get: function () { return 1; }}); a", false},
      {"var a = [1, 2]; a[100000] = 3; a", false},
      {"var a = [1, 2]; a[4294967294] = 3; a", false},
      {"var a = [1, 2]; for (var k in a) {} a", true},
      {"var a = [1, 2]; Object.keys(a); a", true},
      {"var a = [1, 2]; Object.freeze(a); a", false},
      {"var a = [1, 2]; Object.create(a); a", false},
      {"var a = [1, 2]; Object.getOwnPropertyNames(a); a", true},
  };
  for (const Case& c : cases) {
    auto e = TZEVRA::Create(0);
    TZEVRAObjectArray* a = Array(*e, c.program);
    ASSERT_NE(a, nullptr) << c.program;
    EXPECT_EQ(a->DenseElements, c.dense) << c.program;
    if (a->DenseElements) {
      EXPECT_LE(a->Dense.size(), a->Len) << c.program;
      EXPECT_TRUE(a->Dense.empty() || a->Dense.back().Present()) << c.program;
    }
  }
  // Array.prototype's elements become records once an object inherits from it.
  auto e = TZEVRA::Create(0);
  TZEVRAObjectArray* proto = Array(*e, "Array.prototype[1] = 'p'; Array.prototype");
  EXPECT_TRUE(proto->DenseElements);
  EXPECT_EQ(Eval(*e, "var b = [0]; b[1] + b.length").Str, u"p1");
  EXPECT_FALSE(proto->DenseElements);
}

// Marking skips the dense store of an array that never held an object: an
// object stored afterwards, by any path, still keeps its array's mark (a
// missed one is freed while reachable: the count falls and the sanitizer
// build reports the read).
TEST(ZEVRABuiltinObjects, ObjectsStoredIntoAnArrayOfNumbersSurviveCollections) {
  const char* const stores[] = {
      "a[1] = {v: 'kept'};",
      "a.push({v: 'kept'});",
      "a.unshift({v: 'kept'});",
      "a.splice(1, 1, {v: 'kept'});",
      "a[5] = {v: 'kept'}; a.sort(function (x, y) { return typeof x === 'object' ? -1 : 1; });",
      "Object.defineProperty(a, '1', {value: {v: 'kept'}, writable: true, enumerable: true, configurable: true});",
      "a = a.concat([{v: 'kept'}]);",
      "a = JSON.parse('[1, {\"v\": \"kept\"}]');",
  };
  for (const char* store : stores) {
    auto e = TZEVRA::Create(0);
    TZEVRAGarbageCollector& gc = *e->GarbageCollector;
    Eval(*e, "var a = [1, 2, 3], found;");
    gc.CollectAll();
    gc.CollectAll();
    const std::int64_t before = gc.ObjectCount;
    Eval(*e, store);
    gc.CollectAll();
    gc.CollectAll();
    EXPECT_EQ(gc.ObjectCount, before + 1) << store;
    EXPECT_EQ(Eval(*e, "for (var i = 0; i < a.length; i++) if (typeof a[i] === 'object') found = a[i].v; found").Str,
              u"kept")
        << store;
  }
}

// Enumerating an array reads its dense store directly; what a script sees,
// also when it changes the array during the loop, is what the element
// records showed (the store switched off is the oracle).
TEST(ZEVRABuiltinObjects, EnumerationOfTheDenseStoreListsAsRecordsDo) {
  const char* const programs[] = {
      "var a = [1, 2, , 4, 'x']; a.p = 1; a.b = 2; var s = []; for (var k in a) s.push(k); s.join()",
      "var a = [0, 1, 2, 3, 4, 5]; var s = []; for (var k in a) { s.push(k); if (k == 1) { delete a[2]; delete a[4]; } } s.join()",
      "var a = [0, 1, 2, 3]; var s = []; for (var k in a) { s.push(k); if (k == 0) delete a[1]; } s.join()",
      "var a = [0, , 2, , 4]; var s = []; for (var k in a) { s.push(k); if (k == 0) { a[1] = 1; a[3] = 3; a[9] = 9; } } s.join()",
      "var a = [0, 1, , 3]; var s = []; for (var k in a) { s.push(k); if (k == 1) { delete a[3]; a[2] = 2; } } s.join()",
      "var a = [0, 1]; var s = []; for (var k in a) { s.push(k); if (k == 1) { a[5] = 5; a.z = 1; a.a = 2; } } s.join()",
      "var a = [0, 1, 2]; var s = []; for (var k in a) { s.push(k); if (k == 0) { a.m = 1; a.a = 1; } } s.join()",
      "var a = [0, 1, 2, 3, 4]; var s = []; for (var k in a) { s.push(k); if (k == 1) a.length = 2; } s.join()",
      "var a = [0, 1, 2, 3, 4]; var s = []; for (var k in a) { s.push(k); if (k == 1) { a.length = 3; a[7] = 7; } } s.join()",
      "var a = [0, 1, 2, 3]; var s = []; for (var k in a) { s.push(k); if (k == 1)"
      " Object.defineProperty(a, '3', {enumerable: false}); } s.join()",
      "var a = [0, 1, 2, 3]; var s = []; for (var k in a) { s.push(k); if (k == 0) { delete a[1]; Object.freeze(a); } } s.join()",
      "var a = [0, 1, 2]; var s = []; for (var k in a) { s.push(k); if (k == 2) { a.push(3); a.q = 1; } } s.join()",
      "var a = [0, 1, 2]; var s = []; for (var k in a) { s.push(k); if (k == 2) { a.pop(); a.pop(); a.pop(); } } s.join()",
      "var a = [0, 1, 2, 3]; var s = []; for (var k in a) { s.push(k); a.shift(); } s.join() + '|' + a",
      "var a = [0, 1]; var s = []; for (var i in a) for (var j in a) { s.push(i + j); if (j == 0) delete a[1]; } s.join()",
      "Array.prototype[1] = 'p'; Array.prototype[7] = 'q'; var a = [0, , 2]; var s = [];"
      " for (var k in a) s.push(k); delete Array.prototype[1]; delete Array.prototype[7]; s.join()",
      "var a = [0, 1, 2]; a.x = 1; Object.keys(a).join() + '|' + Object.getOwnPropertyNames(a).join() + '|' + JSON.stringify(a)",
      "var a = []; for (var i = 0; i < 300; i++) a[i] = i; var n = 0; for (var k in a) { n += +k; if (k % 7 == 0) delete a[+k + 3]; } n",
  };
  for (const char* program : programs) {
    std::u16string results[2];
    for (int dense = 0; dense < 2; ++dense) {
      TZEVRAObjectArray::DenseStoreEnabled = dense == 1;
      auto e = TZEVRA::Create(0);
      const TZEVRAValue v = Eval(*e, program);
      results[dense] = v.ValueType == vkString ? std::u16string(v.Str) : e->ToStr(v);
    }
    TZEVRAObjectArray::DenseStoreEnabled = true;
    EXPECT_EQ(results[1], results[0]) << program;
  }
}

// An array's "length" has no property record, yet listings put it, and
// enumerations that change the array mid-walk pass it, where its record
// stood in the sorted container: after the index keys, among the other
// keys by code units (node lists it before every named key; ECMA-262 5.1
// leaves that order open). The same with the dense store and without.
TEST(ZEVRABuiltinObjects, ArrayLengthListedWhereItsRecordStood) {
  struct Case {
    const char* program;
    const char16_t* expected;
  };
  const Case cases[] = {
      {"var a = [1, 2]; a.zeta = 1; a.beta = 2; a[5] = 3; Object.getOwnPropertyNames(a).join()",
       u"0,1,5,beta,length,zeta"},
      {"var a = []; a.x = 1; a[3000000000] = 1; a[4294967295] = 1; a[0] = 1; Object.getOwnPropertyNames(a).join()",
       u"0,3000000000,4294967295,length,x"},
      {"var a = [1]; a.lengthy = 1; a.leng = 1; Object.freeze(a); Object.getOwnPropertyNames(a).join() + ' ' +"
       " Object.isFrozen(a)",
       u"0,leng,length,lengthy true"},
      // Keys added behind the walk's place are not listed, those beyond it are.
      {"var a = [0, 1]; var s = []; for (var k in a) { s.push(k); if (k == 1) { a[5] = 5; a.z = 1; a.a = 2; } } s.join()",
       u"0,1,z"},
      {"var a = [0, 1]; a.b = 1; var s = []; for (var k in a) { s.push(k); if (k == 'b') { a[5] = 5; a.z = 1; a.a = 2; }"
       " } s.join()",
       u"0,1,b,z"},
      {"var a = [0, 1, 2]; a.m = 1; var s = []; for (var k in a) { s.push(k); if (k == 2) { delete a.m; a.lengthy = 1;"
       " a.leng = 2; } } s.join()",
       u"0,1,2,lengthy"},
      {"var a = [0, 1, 2]; var s = []; for (var k in a) { s.push(k); if (k == 1) { a.length = 1; a.z = 1; a[9] = 9; } }"
       " s.join()",
       u"0,1,z"},
      {"var a = [0, 1]; var s = []; for (var k in a) { s.push(k); if (k == 1) {"
       " s.push(Object.getOwnPropertyNames(a).join('/')); a.q = 1; } } s.join()",
       u"0,1,0/1/length,q"},
  };
  for (const Case& c : cases)
    for (int dense = 0; dense < 2; ++dense) {
      TZEVRAObjectArray::DenseStoreEnabled = dense == 1;
      auto e = TZEVRA::Create(0);
      const TZEVRAValue v = Eval(*e, c.program);
      TZEVRAObjectArray::DenseStoreEnabled = true;
      EXPECT_EQ(e->ToStr(v), std::u16string(c.expected)) << c.program << " dense " << dense;
    }
}

TEST(ZEVRABuiltinObjects, ErrorObjects) {
  auto e = TZEVRA::Create(0);
  const TZEVRAValue v = Eval(*e, "new TypeError('bad')");
  ASSERT_EQ(v.ValueType, vkObject);
  auto* err = dynamic_cast<TZEVRAObjectError*>(v.Obj);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->ClassName(), u"Error");
  TZEVRAObjectPropertyDescriptor d;
  ASSERT_TRUE(err->GetOwnProperty(u"message", d));
  EXPECT_EQ(d.Value.Str, u"bad");
  EXPECT_EQ(d.Attributes, kZEVRAWritable | kZEVRAConfigurable);
  EXPECT_FALSE(err->GetOwnProperty(u"name", d));  // inherited from TypeError.prototype
  ASSERT_TRUE(err->GetOwnProperty(u"length", d));
  EXPECT_EQ(d.Attributes, 0);
  EXPECT_EQ(Eval(*e, "new Error(undefined).message === '' && new Error().toString()").Str, u"Error");
  EXPECT_EQ(Eval(*e, "var x = Error('x'); x.name = ''; x.toString()").Str, u"x");
  EXPECT_EQ(Eval(*e, "var y = Error(); y.name = ''; y.toString()").Str, u"Error");
  TZEVRAValue five = TZEVRAValue::Number(5), text;
  EXPECT_THROW(TZEVRAObjectErrorPrototype::NativeToString(*e, &five, text), EZEVRATypeError);
}

TEST(ZEVRABuiltinObjects, RegExpObjectsShareTheCompiledExpression) {
  auto e = TZEVRA::Create(0);
  const TZEVRAValue v = Eval(*e, "var r = [/a+/g, /a+/g, new RegExp('a+', 'g'), /a+/]; r");
  ASSERT_EQ(v.ValueType, vkObject);
  TZEVRAObjectRegExp* r[4];
  for (int i = 0; i < 4; ++i) {
    TZEVRAValue item;
    v.Obj->Get(std::u16string(1, char16_t(u'0' + i)), item);
    r[i] = dynamic_cast<TZEVRAObjectRegExp*>(item.Obj);
    ASSERT_NE(r[i], nullptr);
  }
  EXPECT_NE(r[0], r[1]);
  EXPECT_EQ(r[0]->Engine.get(), r[1]->Engine.get());
  EXPECT_EQ(r[0]->Engine.get(), r[2]->Engine.get());
  EXPECT_NE(r[0]->Engine.get(), r[3]->Engine.get());
  EXPECT_EQ(r[3]->Engine->Flags(), 0);
  TZEVRAObjectPropertyDescriptor d;
  ASSERT_TRUE(r[0]->GetOwnProperty(u"source", d));
  EXPECT_EQ(d.Attributes, 0);
  ASSERT_TRUE(r[0]->GetOwnProperty(u"lastIndex", d));
  EXPECT_EQ(d.Attributes, kZEVRAWritable);
  for (const char* bad : {"new RegExp('a', 'gg')", "new RegExp('a', 'x')", "new RegExp('a', 'G')", "new RegExp('(')"})
    EXPECT_THROW(Eval(*e, bad), EZEVRASyntaxError) << bad;
  // The objects keep their expressions alive after a collection.
  Eval(*e, "r = [r[0]];");
  e->GarbageCollector->CollectAll();
  EXPECT_EQ(Eval(*e, "r[0].source").Str, u"a+");
}

}  // namespace
