/*
 * Wraps a compiled regular expression as a script object and mirrors its state into own
 * properties. Construction always starts from the empty pattern, then swaps in the requested
 * engine, which comes from the instance's cache or from another RegExp object. After a match, the
 * legacy properties such as $1 and lastMatch are rewritten on the object from the captures.
 * SetEngine must have installed an engine before that happens, because the update reads flags and
 * source from it.
 */
#include "script/core/ZEVRAObjectRegExp.h"

#include <new>

#include "script/support/ZEVRAErrors.h"

namespace gd::script {

TZEVRAObjectRegExp::TZEVRAObjectRegExp(TZEVRA* instance, TZEVRAObject* prototype, bool)
    : TZEVRAObject(instance, prototype, false) {
  SetClassName(kZEVRATextRegExp);
  SetObjectName(kZEVRATextEmpty);
  // The empty pattern, compiled, so every RegExp (RegExp.prototype included)
  // has an engine with the whole-match capture.
  SetEngine(instance->RegExpCache->Get(u"", 0));
}

// Construct runs this a second time on the same object, so every property is overwritten,
// including the read-only ones, and lastIndex goes back to 0. A null engine is accepted here and
// shows as an empty source with all flags false.
void TZEVRAObjectRegExp::SetEngine(TZEVRARegExp* engine) {
  Engine = TZEVRARegExpRef(engine);
  const std::uint8_t flags = engine ? engine->Flags() : 0;
  OverwriteData(u"source", TZEVRAValue::String(engine ? engine->Source() : std::u16string()), 0);
  OverwriteData(u"global", TZEVRAValue::Boolean((flags & kRegExpGlobal) != 0), 0);
  OverwriteData(u"ignoreCase", TZEVRAValue::Boolean((flags & kRegExpIgnoreCase) != 0), 0);
  OverwriteData(u"multiline", TZEVRAValue::Boolean((flags & kRegExpMultiline) != 0), 0);
  OverwriteData(u"lastIndex", TZEVRAValue::Number(0), kZEVRAWritable);
}

// Does nothing outside JS mode. For s "xaby" with captures [1,3) and [1,2) and no global flag, $&
// becomes "ab", $1 and $+ become "a", $2 to $9 are empty, the left context is "x", the right
// context "y" and lastIndex 3.
void TZEVRAObjectRegExp::UpdateLegacyMatchProperties(std::u16string_view s, const TZEVRARegExpCaptures& captures) {
  if (!IsJS()) return;
  constexpr std::uint8_t kAll = kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable;
  constexpr std::uint8_t kWritableConfigurable = kZEVRAWritable | kZEVRAConfigurable;
  const std::size_t n = captures.size();
  const std::uint8_t flags = Engine->Flags();
  const bool global = (flags & kRegExpGlobal) != 0;
  // A group past the end of captures, one with a negative start, and a range that does not fit s
  // all read as empty text, so substr is never given a bad offset.
  const auto text = [&](std::size_t k) {
    if (k >= n) return std::u16string();
    const TZEVRARegExpCapture& c = captures[k];
    if (c.Start < 0 || c.End < c.Start || std::size_t(c.End) > s.size()) return std::u16string();
    return std::u16string(s.substr(std::size_t(c.Start), std::size_t(c.End - c.Start)));
  };
  std::u16string lastParen;
  // All ten slots are written however many groups there are, which clears texts left by an earlier
  // match with more groups. lastParen follows the highest existing group up to 9, even when that
  // group took no part and its text is empty.
  for (std::size_t k = 0; k <= 9; ++k) {
    const std::u16string value = text(k);
    if (k >= 1 && k < n) lastParen = value;
    if (k == 0) {
      OverwriteData(u"$&", TZEVRAValue::String(value), kAll);
      OverwriteData(u"lastMatch", TZEVRAValue::String(value), kWritableConfigurable);
    } else {
      // The name is passed as a plain character pointer, so it needs the closing zero; k stays at
      // 9 or below, so one digit is enough.
      const char16_t name[] = {u'$', char16_t(u'0' + k), 0};
      OverwriteData(name, TZEVRAValue::String(value), kAll);
    }
  }
  const bool multiline = (flags & kRegExpMultiline) != 0;
  OverwriteData(u"$*", TZEVRAValue::Boolean(multiline), kWritableConfigurable);
  OverwriteData(u"multiline", TZEVRAValue::Boolean(multiline), 0);
  OverwriteData(u"$_", TZEVRAValue::String(s), kWritableConfigurable);
  OverwriteData(u"input", TZEVRAValue::String(s), kWritableConfigurable);
  OverwriteData(u"$+", TZEVRAValue::String(lastParen), kWritableConfigurable);
  OverwriteData(u"leftParen", TZEVRAValue::String(lastParen), kWritableConfigurable);
  std::u16string left, right;
  // Capture 0 is the whole match. Without a valid one, or with the global flag set, both contexts
  // stay empty and lastIndex is written as 0, so a caller cannot rely on its earlier value
  // surviving this call.
  const bool matched = n > 0 && captures[0].Start >= 0 && captures[0].End >= captures[0].Start &&
                       std::size_t(captures[0].End) <= s.size();
  if (matched && !global) {
    left = s.substr(0, std::size_t(captures[0].Start));
    right = s.substr(std::size_t(captures[0].End));
  }
  OverwriteData(u"$`", TZEVRAValue::String(left), kWritableConfigurable);
  OverwriteData(u"leftContext", TZEVRAValue::String(left), kWritableConfigurable);
  OverwriteData(u"$'", TZEVRAValue::String(right), kWritableConfigurable);
  OverwriteData(u"rightContext", TZEVRAValue::String(right), kWritableConfigurable);
  OverwriteData(u"global", TZEVRAValue::Boolean(global), 0);
  OverwriteData(u"ignoreCase", TZEVRAValue::Boolean((flags & kRegExpIgnoreCase) != 0), 0);
  OverwriteData(u"lastIndex", TZEVRAValue::Number(matched && !global ? double(captures[0].End) : 0), kZEVRAWritable);
  OverwriteData(u"source", TZEVRAValue::String(Engine->Source()), 0);
}

TZEVRAObjectRegExpConstructor::TZEVRAObjectRegExpConstructor(TZEVRA* instance, TZEVRAObject* prototype,
                                                             bool hasPrototypeProperty)
    : TZEVRAObjectFunction(instance, prototype, hasPrototypeProperty) {
  SetObjectName(kZEVRATextRegExp);
  // ECMA-262 5.1 §15.10.5: length 2.
  OverwriteData(u"length", TZEVRAValue::Number(2), 0);
}

void TZEVRAObjectRegExpConstructor::Construct(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                              TZEVRAValue& value) {
  TZEVRA& e = *Instance;
  // The prototype comes from the instance, not from this constructor's "prototype" property as it
  // does for errors.
  auto* r = new TZEVRAObjectRegExp(&e, e.RegExpPrototype, false);
  e.GarbageCollector->Add(r);
  TZEVRAProtect protect(r);
  // A RegExp argument shares its compiled engine with the new object, flags included. The second
  // argument is not looked at on this path, and lastIndex starts at 0 instead of being copied.
  if (count >= 1 && arguments[0]->ValueType == vkObject && arguments[0]->Obj)
    if (auto* source = dynamic_cast<TZEVRAObjectRegExp*>(arguments[0]->Obj)) {
      r->SetEngine(source->Engine.get());
      ValueSetObject(value, r);
      return;
    }
  // Pattern and flags are both converted to strings, in that order, before any flag is checked, so
  // conversions with side effects run even when the flags turn out to be invalid.
  const std::u16string pattern =
      count < 1 || arguments[0]->ValueType == vkUndefined ? std::u16string() : e.ToStr(*arguments[0]);
  const std::u16string flagText =
      count < 2 || arguments[1]->ValueType == vkUndefined ? std::u16string() : e.ToStr(*arguments[1]);
  // Each letter may appear once, in any order: "gi" sets two bits, while the second letter of "gg"
  // finds its bit already set and raises the error chosen in the switch.
  std::uint8_t flags = 0;
  for (char16_t c : flagText) {
    std::uint8_t bit = 0;
    const char16_t* twice = nullptr;
    switch (c) {
      case u'g': bit = kRegExpGlobal; twice = u"Too many global regular expression flags"; break;
      case u'i': bit = kRegExpIgnoreCase; twice = u"Too many ignorecase regular expression flags"; break;
      case u'm': bit = kRegExpMultiline; twice = u"Too many multiline regular expression flags"; break;
      default: RaiseSyntaxError(u"Unknown regular expression flag");
    }
    if (flags & bit) RaiseSyntaxError(twice);
    flags |= bit;
  }
  TZEVRARegExp* engine = nullptr;
  // Handlers are tried in order, so the two that rethrow must stay above the std::exception one;
  // bad_alloc derives from it and would otherwise be reported as a syntax error in the pattern.
  try {
    engine = e.RegExpCache->Get(pattern, flags);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is no fault of the pattern
  } catch (const EZEVRAInterrupted&) {
    throw;
  } catch (const std::exception&) {
    RaiseSyntaxError(u"Invalid regular expression");
  }
  if (!engine) RaiseError(u"Fatal error");
  r->SetEngine(engine);
  ValueSetObject(value, r);
}

// Calling without new also makes a new object, even when the argument is already a RegExp.
void TZEVRAObjectRegExpConstructor::Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                                         TZEVRAValue& value) {
  Construct(thisArgument, arguments, count, value);
}

// In JS mode the test is the object's C++ type, not its prototype chain: an ordinary object that
// merely inherits from a RegExp is not an instance. Other modes use the general function rule.
bool TZEVRAObjectRegExpConstructor::HasInstance(const TZEVRAValue& value) {
  if (IsJS()) return value.ValueType == vkObject && value.Obj && dynamic_cast<TZEVRAObjectRegExp*>(value.Obj);
  return TZEVRAObjectFunction::HasInstance(value);
}

}  // namespace gd::script
