#include "script/core/ZEVRAObjectRegExp.h"

#include "script/core/ZEVRAErrors.h"

namespace gd::script {

TZEVRAObjectRegExp::TZEVRAObjectRegExp(TZEVRA* instance, TZEVRAObject* prototype, bool)
    : TZEVRAObject(instance, prototype, false) {
  ClassName = u"RegExp";
  ObjectName = u"";
  // The empty pattern, compiled, so every RegExp (RegExp.prototype included)
  // has an engine with the whole-match capture.
  SetEngine(instance->RegExpCache->Get(u"", 0));
}

void TZEVRAObjectRegExp::SetEngine(TZEVRARegExp* engine) {
  Engine = TZEVRARegExpRef(engine);
  const std::uint8_t flags = engine ? engine->Flags() : 0;
  OverwriteData(u"source", TZEVRAValue::String(engine ? engine->Source() : std::u16string()), 0);
  OverwriteData(u"global", TZEVRAValue::Boolean((flags & kRegExpGlobal) != 0), 0);
  OverwriteData(u"ignoreCase", TZEVRAValue::Boolean((flags & kRegExpIgnoreCase) != 0), 0);
  OverwriteData(u"multiline", TZEVRAValue::Boolean((flags & kRegExpMultiline) != 0), 0);
  OverwriteData(u"lastIndex", TZEVRAValue::Number(0), kZEVRAWritable);
}

TZEVRAObjectRegExpConstructor::TZEVRAObjectRegExpConstructor(TZEVRA* instance, TZEVRAObject* prototype,
                                                             bool hasPrototypeProperty)
    : TZEVRAObjectFunction(instance, prototype, hasPrototypeProperty) {
  ObjectName = u"RegExp";
  // ECMA-262 5.1 §15.10.5: length 2.
  OverwriteData(u"length", TZEVRAValue::Number(2), 0);
}

void TZEVRAObjectRegExpConstructor::Construct(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                              TZEVRAValue& value) {
  TZEVRA& e = *Instance;
  auto* r = new TZEVRAObjectRegExp(&e, e.RegExpPrototype, false);
  e.GarbageCollector->Add(r);
  TZEVRAProtect protect(r);
  if (count >= 1 && arguments[0]->ValueType == vkObject && arguments[0]->Obj)
    if (auto* source = dynamic_cast<TZEVRAObjectRegExp*>(arguments[0]->Obj)) {
      r->SetEngine(source->Engine.get());
      ValueSetObject(value, r);
      return;
    }
  const std::u16string pattern =
      count < 1 || arguments[0]->ValueType == vkUndefined ? std::u16string() : e.ToStr(*arguments[0]);
  const std::u16string flagText =
      count < 2 || arguments[1]->ValueType == vkUndefined ? std::u16string() : e.ToStr(*arguments[1]);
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
  try {
    engine = e.RegExpCache->Get(pattern, flags);
  } catch (const std::exception&) {
    RaiseSyntaxError(u"Invalid regular expression");
  }
  if (!engine) RaiseError(u"Fatal error");
  r->SetEngine(engine);
  ValueSetObject(value, r);
}

void TZEVRAObjectRegExpConstructor::Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                                         TZEVRAValue& value) {
  Construct(thisArgument, arguments, count, value);
}

}  // namespace gd::script
