// The shared string of script values: copies share one block and its count,
// the empty string holds none, comparisons go by code units; values,
// property keys and binding names share their text instead of copying it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAEnvironment.h"
#include "script/core/ZEVRAKeyIDs.h"
#include "script/core/ZEVRAObject.h"
#include "script/support/ZEVRAHeap.h"
#include "script/support/ZEVRAValue.h"
#include "script/support/ZEVRAString.h"
#include "script/support/ZEVRAStrings.h"

namespace {

using namespace gd::script;

TEST(ZEVRAString, SharingCountsAndEmpty) {
  const TZEVRAString empty, fromEmptyView(std::u16string_view{}), fromEmptyText(u"");
  for (const TZEVRAString* s : {&empty, &fromEmptyView, &fromEmptyText}) {
    EXPECT_TRUE(s->empty());
    EXPECT_EQ(s->ShareCount(), 0u);  // no block
    EXPECT_EQ(s->size(), 0u);
    EXPECT_EQ(s->data()[0], u'\0');
  }
  TZEVRAString a(u"shared text");
  EXPECT_EQ(a.ShareCount(), 1u);
  {
    TZEVRAString b = a;
    TZEVRAString c;
    c = b;
    EXPECT_TRUE(c.SameBlock(a));
    EXPECT_EQ(a.ShareCount(), 3u);
    c = c;  // onto itself
    EXPECT_EQ(a.ShareCount(), 3u);
    TZEVRAString moved = std::move(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(a.ShareCount(), 3u);
  }
  EXPECT_EQ(a.ShareCount(), 1u);
  // Equal text in two blocks is equal; the hash is the text's.
  const TZEVRAString other(std::u16string(u"shared text"));
  EXPECT_FALSE(other.SameBlock(a));
  EXPECT_EQ(other, a);
  EXPECT_EQ(std::hash<TZEVRAString>()(other), std::hash<std::u16string_view>()(u"shared text"));
  EXPECT_EQ(std::u16string(a), u"shared text");
}

TEST(ZEVRAString, CodeUnitOrderAndConcat) {
  // Code units unsigned, a proper prefix first, an embedded NUL kept.
  const std::u16string withNul(u"a\0b", 3);
  const struct {
    std::u16string_view x, y;
    int order;
  } cases[] = {{u"a", u"b", -1},  {u"ab", u"a", 1},       {u"", u"a", -1},
               {u"\uFFFF", u"z", 1}, {std::u16string_view(u"\xD800", 1), u"\uE000", -1}, {withNul, u"a", 1},
               {withNul, withNul, 0}};
  for (const auto& c : cases) {
    const TZEVRAString x(c.x), y(c.y);
    EXPECT_EQ(x < y, c.order < 0);
    EXPECT_EQ(x == y, c.order == 0);
    EXPECT_EQ(x.size(), c.x.size());
    const TZEVRAString xy = TZEVRAString::Concat(x, y);
    EXPECT_EQ(xy.View(), std::u16string(c.x) + std::u16string(c.y));
    EXPECT_EQ(xy.empty(), c.x.empty() && c.y.empty());
  }
}

// Appending to an appended string writes into an append buffer; every
// string made along the way keeps its own text, whichever prefix is
// appended to next, and an append that outgrows the room copies.
TEST(ZEVRAString, AppendBuffersKeepEveryStringsText) {
  const std::u16string unit(40, u'a');
  const TZEVRAString once = TZEVRAString::Concat(TZEVRAString(unit), unit);  // one concatenation: exact
  EXPECT_FALSE(once.InAppendBuffer());
  const TZEVRAString twice = TZEVRAString::Append(once, u"b");
  ASSERT_TRUE(twice.InAppendBuffer());
  const std::size_t room = twice.AppendRoom();
  EXPECT_EQ(room, 16u);  // a first buffer: a few more appends
  const TZEVRAString thrice = TZEVRAString::Append(twice, u"c");  // in place
  EXPECT_TRUE(thrice.InAppendBuffer());
  EXPECT_EQ(thrice.AppendRoom(), room - 1);
  // A branch from an older prefix copies into an exact block; the prefix
  // and its first branch stay.
  const TZEVRAString branch = TZEVRAString::Append(twice, u"d");
  EXPECT_EQ(branch.View(), unit + unit + u"bd");
  EXPECT_FALSE(branch.InAppendBuffer());
  EXPECT_EQ(thrice.View(), unit + unit + u"bc");
  EXPECT_EQ(twice.View(), unit + unit + u"b");
  // Appending a string to itself reads the used part while writing the room.
  const TZEVRAString self = TZEVRAString::Append(thrice, std::u16string_view(thrice.data(), 10));
  EXPECT_EQ(self.View(), unit + unit + u"bc" + unit.substr(0, 10));
  // Grow far past the first room; each step's text is checked.
  TZEVRAString s = thrice;
  std::u16string expected = s.Text();
  std::vector<TZEVRAString> kept;
  for (int i = 0; i < 2000; ++i) {
    const std::u16string piece(std::size_t(i % 7 + 1), char16_t(u'0' + i % 10));
    s = TZEVRAString::Append(s, piece);
    expected += piece;
    if (i % 97 == 0) kept.push_back(s);
  }
  EXPECT_EQ(s.View(), expected);
  EXPECT_LE(s.AppendRoom(), s.size());  // full buffers double
  for (const TZEVRAString& k : kept) EXPECT_EQ(k.View(), std::u16string_view(expected).substr(0, k.size()));
  EXPECT_EQ(self.View(), unit + unit + u"bc" + unit.substr(0, 10));
  // Short appended strings are exact blocks.
  EXPECT_FALSE(TZEVRAString::Append(TZEVRAString::Concat(u"ab", u"cd"), u"ef").InAppendBuffer());
}

TEST(ZEVRAString, ValuesShareTheirText) {
  TZEVRAValue v = TZEVRAValue::String(u"a string value");
  TZEVRAValue w = v, x;
  ValueCopy(x, v);
  TZEVRAReferenceBaseValue base;
  ValueToReferenceBase(v, base);
  TZEVRAValue back;
  ReferenceBaseToValue(base, back);
  for (const TZEVRAValue* c : {&w, &x, &back}) {
    EXPECT_EQ(c->ValueType, vkString);
    EXPECT_TRUE(c->Str.SameBlock(v.Str));
  }
  EXPECT_TRUE(base.Str.SameBlock(v.Str));
  EXPECT_EQ(v.Str.ShareCount(), 5u);
  w = TZEVRAValue::Number(1);  // the string field stays (kinds not cleared) until overwritten
  w.Str = TZEVRAString();
  EXPECT_EQ(v.Str.ShareCount(), 4u);
}

TEST(ZEVRAString, KeysAndBindingsShareTheKeyName) {
  auto e = TZEVRA::Create(0);
  TZEVRAObject* a = e->NewObject();
  e->GarbageCollector->AddRoot(a);
  TZEVRAObject* b = e->NewObject();
  e->GarbageCollector->AddRoot(b);
  a->Put(u"aLongPropertyName", TZEVRAValue::Number(1), true);
  b->Put(u"aLongPropertyName", TZEVRAValue::Number(2), true);
  TZEVRAObjectProperty* pa = a->Properties.GetProperty(u"aLongPropertyName");
  TZEVRAObjectProperty* pb = b->Properties.GetProperty(u"aLongPropertyName");
  ASSERT_TRUE(pa && pb);
  ASSERT_GE(pa->KeyID, 0);
  EXPECT_TRUE(pa->Key.SameBlock(pb->Key));
  EXPECT_TRUE(pa->Key.SameBlock(e->KeyIDManager->KeyOf(pa->KeyID)));
  // Index keys get no ID; the small ones share the instance's index key.
  const struct {
    const char16_t* key;
    bool shared;
  } indexKeys[] = {{u"7", true}, {u"1023", true}, {u"1024", false}, {u"4294967294", false}};
  for (const auto& [key, shared] : indexKeys) {
    a->Put(key, TZEVRAValue::Number(3), true);
    b->Put(key, TZEVRAValue::Number(4), true);
    const TZEVRAString& ka = a->Properties.GetProperty(key)->Key;
    const TZEVRAString& kb = b->Properties.GetProperty(key)->Key;
    EXPECT_EQ(ka, key);
    EXPECT_EQ(kb, key);
    EXPECT_EQ(ka.SameBlock(kb), shared) << UTF16ToUTF8(key);
  }

  // A binding's name is the key's name too; more bindings than the
  // record scans linearly switch it to its table and keep every name.
  TZEVRALexicalEnvironment* env = e->NewDeclarativeEnvironment(nullptr, false, false);
  e->GarbageCollector->AddRoot(env);
  auto* record = static_cast<TZEVRADeclarativeEnvironmentRecord*>(env->EnvironmentRecord);
  for (int i = 0; i < 20; ++i) {
    const std::u16string name = u"binding" + std::u16string(1, char16_t(u'a' + i));
    ASSERT_TRUE(record->CreateMutableBinding(name, true));
    record->SetMutableBinding(name, TZEVRAValue::Number(i), true);
  }
  record->CreateMutableBinding(u"aLongPropertyName", true);
  EXPECT_TRUE(record->Last->Name.SameBlock(pa->Key));
  for (int i = 0; i < 20; ++i) {
    const std::u16string name = u"binding" + std::u16string(1, char16_t(u'a' + i));
    TZEVRAValue v;
    record->GetBindingValue(name, true, v);
    EXPECT_EQ(v.Num, i);
    if (i % 2) {
      EXPECT_TRUE(record->DeleteBinding(name));
    }
  }
  EXPECT_FALSE(record->HasBinding(u"bindingb"));
  EXPECT_TRUE(record->HasBinding(u"bindingc"));
  EXPECT_EQ(record->ItemCount, 11u);
}

// Runs SOURCE as a program of E; the returned function reads a global after it.
template <typename Instance>
auto RunAndReadGlobals(Instance& e, const char* source) {
  auto tree = TZEVRACompiler(*e).Compile(source, "", false, false);
  TZEVRAValue result;
  e->Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
  return [&e](const char16_t* name) {
    TZEVRAValue value;
    e->GlobalObject->Get(name, value);
    return value;
  };
}

TEST(ZEVRAString, ScriptValuesShareTheirText) {
  auto e = TZEVRA::Create(0);
  const auto get = RunAndReadGlobals(
      e,
      "var s = 'some text'; var t = '' + s; var u = s + ''; var v = s; var w = s + 1; var x = 1 + s;"
      "var o = {k: s}; var n = '' + ''; var y = s.toString();");
  const TZEVRAValue s = get(u"s");
  EXPECT_EQ(s.Str, u"some text");
  for (const char16_t* name : {u"t", u"u", u"v", u"y"}) EXPECT_TRUE(get(name).Str.SameBlock(s.Str)) << UTF16ToUTF8(name);
  TZEVRAValue o = get(u"o"), k;
  o.Obj->Get(u"k", k);
  EXPECT_TRUE(k.Str.SameBlock(s.Str));
  EXPECT_EQ(get(u"w").Str, u"some text1");
  EXPECT_EQ(get(u"x").Str, u"1some text");
  EXPECT_EQ(get(u"n").ValueType, vkString);
  EXPECT_TRUE(get(u"n").Str.empty());
}

// One-code-unit strings below 256 are made once per instance: charAt, string
// indexing (also on a String object) and String.fromCharCode of one code
// share them; above 255, out of range and several codes behave as before.
TEST(ZEVRAString, SingleCodeUnitsAreShared) {
  auto e = TZEVRA::Create(0);
  const auto get = RunAndReadGlobals(
      e,
      "var s = 'abc\\u00e9\\u4e00'; var a1 = s.charAt(0), a2 = s[0], a3 = String.fromCharCode(97),"
      " a4 = new String('xa')[1], a5 = 'a'.charAt(0); var e1 = s.charAt(3), e2 = s[3], e3 = String.fromCharCode(0x100e9);"
      "var w1 = s.charAt(4), w2 = s[4], w3 = String.fromCharCode(0x4e00); var z1 = s.charAt(9), z2 = s[9],"
      " f2 = String.fromCharCode(97, 98), f0 = String.fromCharCode(), n0 = String.fromCharCode(0);");
  const TZEVRAValue a = get(u"a1");
  EXPECT_EQ(a.Str, u"a");
  for (const char16_t* name : {u"a2", u"a3", u"a4", u"a5"}) EXPECT_TRUE(get(name).Str.SameBlock(a.Str)) << UTF16ToUTF8(name);
  EXPECT_EQ(get(u"e1").Str, u"\u00e9");
  EXPECT_TRUE(get(u"e2").Str.SameBlock(get(u"e1").Str));
  EXPECT_TRUE(get(u"e3").Str.SameBlock(get(u"e1").Str));  // ToUint16(0x100e9) is 0xe9
  for (const char16_t* name : {u"w1", u"w2", u"w3"}) EXPECT_EQ(get(name).Str, u"\u4e00") << UTF16ToUTF8(name);
  EXPECT_FALSE(get(u"w1").Str.SameBlock(get(u"w2").Str));
  for (const char16_t* name : {u"z1", u"f0"}) {
    EXPECT_EQ(get(name).ValueType, vkString);
    EXPECT_TRUE(get(name).Str.empty());
  }
  EXPECT_EQ(get(u"z2").ValueType, vkUndefined);
  EXPECT_EQ(get(u"f2").Str, u"ab");
  EXPECT_EQ(get(u"n0").Str, std::u16string_view(u"\0", 1));
}

// A concatenation that code repeats with the very same operand blocks gives
// the block it made last time; other operands, an operand the result
// replaces (s = s + x) and long results each get their own text.
TEST(ZEVRAString, RepeatedConcatenationsShareTheirResult) {
  auto e = TZEVRA::Create(0);
  const auto get = RunAndReadGlobals(
      e,
      "function leaf(tag) { return 'String for key ' + tag + ' in leaf node'; }"
      "var tag = String(0.25), l1 = leaf(tag), l2 = leaf(tag), other = leaf(String(0.5));"
      "var ab = 'a' + tag, ab2 = 'a' + tag, ba = tag + 'a';"
      "var s = 'x'; for (var i = 0; i < 5; i++) s = s + 'y';"
      "var long = new Array(300).join('z'), g1 = long + tag, g2 = long + tag;");
  EXPECT_EQ(get(u"l1").Str, u"String for key 0.25 in leaf node");
  EXPECT_TRUE(get(u"l2").Str.SameBlock(get(u"l1").Str));
  EXPECT_EQ(get(u"other").Str, u"String for key 0.5 in leaf node");
  EXPECT_EQ(get(u"ab").Str, u"a0.25");
  EXPECT_EQ(get(u"ba").Str, u"0.25a");
  EXPECT_TRUE(get(u"ab2").Str.SameBlock(get(u"ab").Str));
  EXPECT_EQ(get(u"s").Str, u"xyyyyy");
  EXPECT_EQ(get(u"g1").Str, get(u"g2").Str);
  EXPECT_FALSE(get(u"g1").Str.SameBlock(get(u"g2").Str));  // the memo holds no long text
}

// A chain of appends makes a string alone in its buffer; a trim keeps the
// room of a buffer that was made or written since the trim before, and
// moves the text of one nobody appended to since into a block of its own
// size. Shared buffers keep their room, nothing moves while native code
// runs, and every string keeps its text.
TEST(ZEVRAStringRoom, TrimsRoomNobodyAppendsTo) {
  const std::u16string head(70, u'h');
  const auto chain = [&](TZEVRAStringRoom& room, const char16_t* tail) {
    return TZEVRAString::Append(TZEVRAString::Concat(head, u"-"), tail, &room);
  };
  TZEVRAStringRoom room;
  const TZEVRAString kept = chain(room, u"kept");
  TZEVRAString grown = chain(room, u"grown");
  const TZEVRAString older = chain(room, u"shared");
  const TZEVRAString newer = TZEVRAString::Append(older, u"+", &room);  // two prefixes of one buffer
  ASSERT_TRUE(kept.InAppendBuffer());
  ASSERT_GT(kept.AppendRoom(), 0u);
  EXPECT_EQ(room.Listed(), 3u);
  EXPECT_EQ(room.Trim(), 0u);  // all made since: they stay
  grown = TZEVRAString::Append(grown, u"!", &room);  // written into its room
  const std::size_t roomOfKept = kept.AppendRoom();
  EXPECT_EQ(room.Trim(), roomOfKept);  // kept moves; grown was written; older/newer share
  EXPECT_TRUE(kept.Trimmed());
  EXPECT_FALSE(kept.InAppendBuffer());
  EXPECT_EQ(kept.AppendRoom(), 0u);
  EXPECT_EQ(kept.View(), head + u"-kept");
  EXPECT_TRUE(grown.InAppendBuffer());
  EXPECT_EQ(grown.View(), head + u"-grown!");
  EXPECT_TRUE(newer.InAppendBuffer());
  EXPECT_EQ(older.View(), head + u"-shared");
  EXPECT_EQ(newer.View(), head + u"-shared+");
  EXPECT_EQ(room.Listed(), 1u);  // grown's
  // Appending to a trimmed string starts a new buffer.
  const TZEVRAString again = TZEVRAString::Append(kept, u"?", &room);
  EXPECT_TRUE(again.InAppendBuffer());
  EXPECT_EQ(again.View(), head + u"-kept?");
  EXPECT_EQ(kept.View(), head + u"-kept");
  // While native code runs, nothing moves.
  room.Holds = 1;
  EXPECT_EQ(room.Trim(), 0u);
  EXPECT_EQ(room.Trim(), 0u);
  EXPECT_TRUE(again.InAppendBuffer());
  room.Holds = 0;
  room.Trim();
  EXPECT_GT(room.Trim(), 0u);
  EXPECT_TRUE(again.Trimmed() && grown.Trimmed());
  EXPECT_EQ(grown.View(), head + u"-grown!");
  EXPECT_EQ(room.Listed(), 0u);
}

// A trim that moves a long string (more than one polled piece) asks the
// host between the pieces; a stop leaves the string in its buffer, whole,
// frees what the move had made and has the interpreter ask again at its
// next backward jump, without raising anything out of the trim.
TEST(ZEVRAStringRoom, LongMoveStopsWhenTheHostSaysSo) {
  TZEVRAHeapAccount account;
  int asked = 0;
  bool stop = false;
  struct Host {
    int* asked;
    bool* stop;
  } host{&asked, &stop};
  account.Interrupt = [](void* context) {
    auto* h = static_cast<Host*>(context);
    ++*h->asked;
    return !*h->stop;
  };
  account.InterruptContext = &host;
  TZEVRAHeapScope scope(&account);
  const std::u16string head(2 * kPolledCopyUnits + kPolledCopyUnits / 2, u'h');
  TZEVRAStringRoom room;
  const TZEVRAString text = TZEVRAString::Append(TZEVRAString::Concat(head, u"-"), u"tail", &room);
  ASSERT_TRUE(text.InAppendBuffer());
  ASSERT_GT(text.AppendRoom(), 0u);
  // (The first trim after the buffer's making unmarks it, the next one
  // moves the string.)
  EXPECT_EQ(room.Trim(), 0u);
  EXPECT_TRUE(text.InAppendBuffer());
  asked = 0;
  stop = true;
  account.PollDue = false;
  ZEVRAHeapSync();
  const std::int64_t held = account.Held;
  EXPECT_EQ(room.Trim(), 0u);
  EXPECT_EQ(asked, 1);  // before the first piece
  EXPECT_TRUE(account.PollDue);
  EXPECT_TRUE(text.InAppendBuffer());
  EXPECT_EQ(text.View(), head + u"-tail");
  ZEVRAHeapSync();
  EXPECT_EQ(account.Held, held);
  // Appends go on polling each piece, and finish when the host lets them.
  stop = false;
  asked = 0;
  const TZEVRAString longer = TZEVRAString::Concat(text.View(), u"!");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(longer.View(), head + u"-tail!");
}

// Append trims by itself as buffers are made (strings built and kept lose
// their room while more are built), and a string outlives the room that
// listed its buffer.
TEST(ZEVRAStringRoom, AppendTrimsAsBuffersAreMade) {
  std::vector<TZEVRAString> kept;
  TZEVRAString survivor;
  {
    TZEVRAStringRoom room;
    for (int i = 0; i < 20000; ++i) {
      const std::u16string n = ZEVRAUTF8ToUTF16(std::to_string(i));
      kept.push_back(TZEVRAString::Append(TZEVRAString::Concat(u"{\"id\":" + n + u",\"name\":\"item", n),
                                          u"\",\"vals\":[1,2,3.5,\"x\",-1e-7],\"nested\":{\"a\":true,\"b\":null}}",
                                          &room));
    }
    std::size_t trimmed = 0;
    for (const TZEVRAString& s : kept) trimmed += s.Trimmed();
    EXPECT_GT(trimmed, kept.size() * 9 / 10);
    EXPECT_LT(room.Listed(), kept.size() / 10);
    survivor = kept.back();
    EXPECT_TRUE(survivor.InAppendBuffer());
  }
  EXPECT_EQ(survivor.View(),
            u"{\"id\":19999,\"name\":\"item19999\",\"vals\":[1,2,3.5,\"x\",-1e-7],\"nested\":{\"a\":true,\"b\":null}}");
  EXPECT_EQ(TZEVRAString::Append(survivor, u"x").size(), survivor.size() + 1);
  kept.clear();
}

// In scripts: strings built by chains and kept are trimmed as the loop
// goes; a string a native function is working on (its this, whose text it
// reads between calls back into script code) does not move while that
// code builds and drops strings, also with a collection at every trigger.
TEST(ZEVRAStringRoom, ScriptStringsGiveTheirRoomBack) {
  for (const bool stress : {false, true}) {
    auto e = TZEVRA::Create(0);
    e->GCStress = stress;
    const auto get = RunAndReadGlobals(
        e,
        "var parts = []; for (var i = 0; i < 20000; i++)"
        " parts.push('{\"id\":' + i + ',\"name\":\"item' + i +"
        " '\",\"vals\":[1,2,3.5,\"x\",-1e-7],\"nested\":{\"a\":true,\"b\":null}}');"
        "var s = 'start'; for (var i = 0; i < 30; i++) s = s + ('-' + i);"
        "var junk = [], calls = 0;"
        "var out = s.replace(/-/g, function (m) { calls++; var t = ''; for (var j = 0; j < 1000; j++) t = t + 'q' + j;"
        " junk.push(t); return '+' });"
        "var last = parts[19999], first = parts[0];");
    const std::u16string rest = u"\",\"vals\":[1,2,3.5,\"x\",-1e-7],\"nested\":{\"a\":true,\"b\":null}}";
    EXPECT_EQ(get(u"first").Str, u"{\"id\":0,\"name\":\"item0" + rest);
    EXPECT_EQ(get(u"last").Str, u"{\"id\":19999,\"name\":\"item19999" + rest);
    EXPECT_TRUE(get(u"first").Str.Trimmed()) << stress;
    std::u16string expected = u"start";
    for (int i = 0; i < 30; ++i) expected += u"+" + ZEVRAUTF8ToUTF16(std::to_string(i));
    EXPECT_EQ(get(u"out").Str, expected) << stress;
    EXPECT_EQ(get(u"calls").Num, 30);
  }
}

}  // namespace
