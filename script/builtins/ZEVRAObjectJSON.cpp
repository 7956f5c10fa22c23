/*
 * Converts JSON text to script values and back, as the methods parse and stringify. Parsing is
 * left to the engine's JSONEval; a callable reviver then walks the finished tree from the leaves
 * up. For writing, Stringify sets the options of a fresh Stringifier and calls Str, which hands
 * arrays and objects to Serialize, which calls Str again for their members. Script can run in the
 * middle of either walk, so objects in use are protected and keys and lengths are taken
 * beforehand.
 */
#include "script/builtins/ZEVRAObjectJSON.h"

#include <cmath>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "script/builtins/ZEVRABuiltins.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRANumberConversion.h"
#include "script/support/ZEVRAStrings.h"

namespace gd::script {

namespace {

// Takes a snapshot, so script run by the callers between two keys may add or delete properties
// without disturbing their loops.
std::vector<std::u16string> EnumerableOwnKeys(TZEVRAObject* o) {
  std::unique_ptr<TZEVRAObjectPropertyEnumerator> en(o->Enumerator(true, false));
  en->Reset();
  std::vector<std::u16string> keys;
  TZEVRAString key;
  while (en->GetNext(key)) keys.push_back(key.Text());
  return keys;
}

// Holds value under the empty name, so the root is treated like any other property and has a
// holder and a key to pass to script. The object is not protected here; both callers guard it at
// once.
TZEVRAObject* NewWrapper(TZEVRA& e, const TZEVRAValue& value) {
  TZEVRAObject* w = e.NewObject();
  TZEVRAObjectPropertyDescriptor d;
  MakeDataDescriptor(d, value, kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable);
  w->DefineOwnProperty(u"", d, false);
  return w;
}

// Children come first: each is revived and written back or deleted, then the reviver is called for
// the container itself with the holder as this. For {"a":[1,2]} the calls get the names "0", "1",
// "a" and "".
void Walk(TZEVRA& e, TZEVRAObject* reviver, TZEVRAObject* holder, const std::u16string& name, TZEVRAValue& result) {
  CheckNativeDepth();
  TZEVRAValue val;
  holder->Get(name, val);
  if (val.ValueType == vkObject && val.Obj) {
    TZEVRAObject* o = val.Obj;
    TZEVRAProtect protect(o);
    const auto revive = [&](const std::u16string& key) {
      TZEVRAValue element;
      Walk(e, reviver, o, key, element);
      if (element.ValueType == vkUndefined) {
        o->Delete(key, false);
      } else {
        TZEVRAObjectPropertyDescriptor d;
        MakeDataDescriptor(d, element, kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable);
        o->DefineOwnProperty(key, d, false);
      }
    };
    if (dynamic_cast<TZEVRAObjectArray*>(o)) {
      // Read once, so elements deleted on the way do not change which indexes are visited.
      const std::uint32_t len = LengthOf(e, o);
      for (std::uint32_t i = 0; i < len; ++i) revive(ArrayIndexToString(i));
    } else {
      for (const std::u16string& key : EnumerableOwnKeys(o)) revive(key);
    }
  }
  TZEVRAValue self = ObjectValueOf(holder), keyValue = TZEVRAValue::String(name);
  TZEVRAValuePointer args[2] = {&keyValue, &val};
  TZEVRAValue r;
  e.ObjectCall(reviver, &self, args, 2, r);
  result = std::move(r);
}

void JSONParse(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  if (count < 1) {
    result = TZEVRAValue{};
    return;
  }
  TZEVRAValue reviver = Arg(arguments, count, 1);
  TZEVRAValue value;
  // A string argument is read in place.
  const TZEVRAString text =
      arguments[0]->ValueType == vkString ? arguments[0]->Str : TZEVRAString(e.ToStr(*arguments[0]));
  e.JSONEval(text, value);
  if (IsCallable(reviver)) {
    TZEVRAObject* root = NewWrapper(e, value);
    TZEVRAProtect protect(root);
    TZEVRAValue r;
    Walk(e, reviver.Obj, root, u"", r);
    // What the reviver returns for the empty name replaces the whole result, even if it is
    // undefined.
    value = std::move(r);
  }
  result = std::move(value);
}

class Stringifier {
 public:
  explicit Stringifier(TZEVRA& e) : e_(e) {}

  // The options are set by Stringify before its call of Str and stay fixed during the walk. The
  // function is borrowed from the script's arguments, not owned.
  TZEVRAObject* ReplacerFunction = nullptr;
  std::vector<std::u16string> PropertyList;
  bool HasPropertyList = false;
  std::u16string Gap;

  // Appends the text of holder[key] to out; false (nothing appended) for undefined.
  bool Str(const std::u16string& key, TZEVRAObject* holder, TZEVRATextBuilder& out) {
    CheckNativeDepth();
    TZEVRAValue value;
    holder->Get(key, value);
    // A getter, toJSON or the replacer can return an object that nothing else refers to, so each
    // value taken on is kept until Str returns.
    TZEVRAProtectedValues keep;
    keep.Add(value);
    if (value.ValueType == vkObject && value.Obj) {
      TZEVRAValue toJSON;
      value.Obj->Get(u"toJSON", toJSON);
      if (IsCallable(toJSON)) {
        TZEVRAValue self = value, keyValue = TZEVRAValue::String(key);
        TZEVRAValuePointer args[1] = {&keyValue};
        TZEVRAValue r;
        e_.ObjectCall(toJSON.Obj, &self, args, 1, r);
        value = std::move(r);
        keep.Add(value);
      }
    }
    // Runs after toJSON, so the replacer sees its result, and before the unwrapping, so a Number
    // object it returns still prints as a number.
    if (ReplacerFunction) {
      TZEVRAValue self = ObjectValueOf(holder), keyValue = TZEVRAValue::String(key), v = value;
      TZEVRAValuePointer args[2] = {&keyValue, &v};
      TZEVRAValue r;
      e_.ObjectCall(ReplacerFunction, &self, args, 2, r);
      value = std::move(r);
      keep.Add(value);
    }
    if (value.ValueType == vkObject && value.Obj) {
      // The Boolean case reads the field, because converting any object to a boolean gives true.
      if (dynamic_cast<TZEVRAObjectNumber*>(value.Obj)) value = TZEVRAValue::Number(e_.ToNum(value));
      else if (dynamic_cast<TZEVRAObjectString*>(value.Obj)) value = TZEVRAValue::String(e_.ToStr(value));
      else if (auto* b = dynamic_cast<TZEVRAObjectBoolean*>(value.Obj)) value = TZEVRAValue::Boolean(b->Value);
    }
    switch (value.ValueType) {
      case vkNull: Append(out, u"null"); return true;
      case vkBoolean: Append(out, value.Bool ? u"true" : u"false"); return true;
      case vkNumber: Append(out, std::isfinite(value.Num) ? NumberToString(value.Num) : u"null"); return true;
      case vkString: AppendQuoted(out, value.Str); return true;
      case vkObject:
        // A function has no text: it becomes null in an array, drops out of an object, and makes
        // the whole result undefined at the root.
        if (!value.Obj || value.Obj->HasCall()) return false;
        Serialize(value.Obj, out);
        return true;
      default: return false;
    }
  }

 private:
  // The text grows in the engine's heap, counted against its limit, and
  // each piece counts as work for the host's periodic hook: the walk of a
  // structure that shares its parts (a = [a, a] a few dozen times) expands
  // to more text than any budget holds.
  static void Append(TZEVRATextBuilder& out, std::u16string_view text) { out.Append(text); }
  // QuoteJSONString into out, the runs between escapes copied whole.
  static void AppendQuoted(TZEVRATextBuilder& out, std::u16string_view s) {
    out.Append(u'"');
    char16_t escape[6];
    std::size_t run = 0;
    // run marks the first character not yet written. For a"b the quote at 1 writes "a" and the
    // escape and sets run to 2; the append after the loop writes "b".
    for (std::size_t i = 0; i < s.size(); ++i)
      if (const std::size_t n = JSONStringEscape(s[i], escape)) {
        out.Append(s.substr(run, i - run));
        out.Append(std::u16string_view(escape, n));
        run = i + 1;
      }
    out.Append(s.substr(run));
    out.Append(u'"');
  }

  void Serialize(TZEVRAObject* o, TZEVRATextBuilder& out) {
    // The set holds only the containers now being written, so an object met twice side by side
    // passes, while one met inside itself raises the error.
    if (onStack_.count(o)) RaiseTypeError(u"Cyclical situation found");
    TZEVRAProtect protect(o);
    onStack_.insert(o);
    const std::u16string stepback = indent_;
    indent_ += Gap;
    // The destructor restores the set and the indent on every way out, early returns and
    // exceptions included.
    struct Pop {
      Stringifier& s;
      TZEVRAObject* o;
      std::u16string stepback;
      ~Pop() {
        s.onStack_.erase(o);
        s.indent_ = stepback;
      }
    } pop{*this, o, stepback};
    const std::u16string separator = Gap.empty() ? u"," : u",\n" + indent_;
    if (dynamic_cast<TZEVRAObjectArray*>(o)) {
      const std::uint32_t len = LengthOf(e_, o);
      if (len == 0) {
        Append(out, u"[]");
        return;
      }
      Append(out, Gap.empty() ? u"[" : u"[\n" + indent_);
      for (std::uint32_t i = 0; i < len; ++i) {
        if (i > 0) Append(out, separator);
        // Writing null keeps the later elements at their positions.
        if (!Str(ArrayIndexToString(i), o, out)) Append(out, u"null");
      }
      Append(out, Gap.empty() ? u"]" : u"\n" + stepback + u"]");
      return;
    }
    const std::vector<std::u16string> keys =
        HasPropertyList && !PropertyList.empty() ? PropertyList : EnumerableOwnKeys(o);
    const std::size_t start = out.size();
    Append(out, Gap.empty() ? u"{" : u"{\n" + indent_);
    bool any = false;
    for (const std::u16string& key : keys) {
      // Str appends straight to out, so the key is written first and taken back if no value
      // follows. For {a: undefined, b: 1} without a gap, mark is 1 at "a" and the text shrinks
      // back to "{"; any is still false, so "b" gets no comma.
      const std::size_t mark = out.size();
      if (any) Append(out, separator);
      AppendQuoted(out, key);
      Append(out, Gap.empty() ? u":" : u": ");
      if (Str(key, o, out)) any = true;
      else out.Truncate(mark);
    }
    if (!any) {
      // Also removes the line break and indent that a gap puts after the brace. start is not 0 for
      // a nested object, as out already holds the outer text.
      out.Truncate(start);
      Append(out, u"{}");
      return;
    }
    Append(out, Gap.empty() ? u"}" : u"\n" + stepback + u"}");
  }

  TZEVRA& e_;
  std::u16string indent_;
  std::unordered_set<TZEVRAObject*> onStack_;
};

void Stringify(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  Stringifier s(e);
  TZEVRAValue value = Arg(arguments, count, 0);
  TZEVRAValue replacer = Arg(arguments, count, 1);
  if (replacer.ValueType == vkObject && replacer.Obj) {
    if (replacer.Obj->HasCall()) {
      s.ReplacerFunction = replacer.Obj;
    } else if (auto* list = dynamic_cast<TZEVRAObjectArray*>(replacer.Obj)) {
      s.HasPropertyList = true;
      std::set<std::u16string> seen;
      std::vector<std::u16string> keys;
      list->UseElementRecords();
      // Only the keys are gathered here; the values are read in a second loop, since Get can run a
      // getter that changes the list. The largest array index is 4294967294, hence the strict
      // upper bound.
      list->Properties.ForEachRecord([&](const TZEVRAObjectProperty* p) {
        std::int64_t index = 0;
        if ((p->Attributes & kZEVRAEnumerable) && StringToArrayIndex(p->Key, index) && index >= 0 &&
            index < 0xFFFFFFFFll)
          keys.push_back(p->Key.Text());
      });
      for (const std::u16string& key : keys) {
        TZEVRAValue v;
        list->Get(key, v);
        std::u16string item;
        if (v.ValueType == vkString || v.ValueType == vkNumber ||
            (v.ValueType == vkObject && (dynamic_cast<TZEVRAObjectNumber*>(v.Obj) || dynamic_cast<TZEVRAObjectString*>(v.Obj))))
          item = e.ToStr(v);
        else
          continue;
        // Duplicates are dropped by their text and the first place counts: ["a", 1, "1", true]
        // gives "a" and "1", as the boolean was skipped above.
        if (seen.insert(item).second) s.PropertyList.push_back(item);
      }
    }
  }
  if (count >= 3) {
    TZEVRAValue space = *arguments[2];
    if (space.ValueType == vkObject && dynamic_cast<TZEVRAObjectNumber*>(space.Obj))
      space = TZEVRAValue::Number(e.ToNum(space));
    else if (space.ValueType == vkObject && dynamic_cast<TZEVRAObjectString*>(space.Obj))
      space = TZEVRAValue::String(e.ToStr(space));
    if (space.ValueType == vkNumber) {
      // Limits the gap to ten spaces: 25 gives 10, while 0 or a negative number leaves it empty
      // and the output on one line. The limit also keeps the cast in range.
      const double n = std::min(10.0, NumberToInteger(space.Num));
      if (n >= 1) s.Gap.assign(static_cast<std::size_t>(n), u' ');
    } else if (space.ValueType == vkString) {
      s.Gap = space.Str.substr(0, 10);
    }
  }
  TZEVRAObject* wrapper = NewWrapper(e, value);
  TZEVRAProtect protect(wrapper);
  TZEVRATextBuilder out(&e.StringRoom);
  if (s.Str(u"", wrapper, out)) ValueSetString(result, out.Take());
  else result = TZEVRAValue{};
}

}  // namespace

TZEVRAObjectJSON::TZEVRAObjectJSON(TZEVRA* instance, TZEVRAObject* prototype) : TZEVRAObject(instance, prototype, false) {
  SetClassName(kZEVRATextJSON);
  SetObjectName(kZEVRATextJSON);
  RegisterBuiltin(this, u"parse", JSONParse, 2);
  RegisterBuiltin(this, u"stringify", Stringify, 3);
}

}  // namespace gd::script
