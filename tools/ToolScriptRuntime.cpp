// js-realm: creates an engine instance and prints its realm, object by
// object in creation order: class name, label, prototype, and the own
// properties (list order) with their attributes.
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAObject.h"
#include "script/core/ZEVRAObjectArray.h"
#include "script/support/ZEVRANumberConversion.h"
#include "script/support/ZEVRAStrings.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolScriptCommon.h"

namespace {

using namespace gd::script;

// Creates an engine, maps the objects held in its well-known fields to those field names, then
// walks the realm's object list and writes a header line and one line per own property for each.
// Objects are shown by label and never descended into, so cycles such as a prototype and its
// constructor pointing at each other can't loop. No script is run, so the listing shows the realm
// as creation left it. The text is collected in one string and written at the end.
std::string Text(std::u16string_view s) { return UTF16ToUTF8(s); }

// Gives three letters for a value property and two for an accessor, which has no writable
// attribute. Writable and configurable but not enumerable gives "w-c"; an accessor that is only
// configurable gives "-c".
std::string Attributes(const TZEVRAObjectPropertyDescriptor& d) {
  std::string a;
  if (d.Presents & 9) a += (d.Attributes & kZEVRAWritable) ? "w" : "-";
  a += (d.Attributes & kZEVRAEnumerable) ? "e" : "-";
  a += (d.Attributes & kZEVRAConfigurable) ? "c" : "-";
  return a;
}

int JsRealm(const gd::tool::Arguments& args) {
  const std::uint32_t compat = gd::tool::ParseScriptCompat(args.Value("--compat"));
  auto instance = TZEVRA::Create(compat);
  // The instance has to live until the output is written, because the name table and the walk
  // below hold plain pointers to its objects.
  TZEVRA& e = *instance;
  const std::pair<const char*, TZEVRAObject*> fields[] = {
      {"ObjectPrototype", e.ObjectPrototype}, {"ObjectConstructor", e.ObjectConstructor},
      {"FunctionPrototype", e.FunctionPrototype}, {"FunctionConstructor", e.FunctionConstructor},
      {"BooleanPrototype", e.BooleanPrototype}, {"BooleanConstructor", e.BooleanConstructor},
      {"RegExpPrototype", e.RegExpPrototype}, {"RegExpConstructor", e.RegExpConstructor},
      {"DatePrototype", e.DatePrototype}, {"DateConstructor", e.DateConstructor},
      {"ErrorPrototype", e.ErrorPrototype}, {"EvalErrorPrototype", e.EvalErrorPrototype},
      {"RangeErrorPrototype", e.RangeErrorPrototype}, {"ReferenceErrorPrototype", e.ReferenceErrorPrototype},
      {"SyntaxErrorPrototype", e.SyntaxErrorPrototype}, {"TypeErrorPrototype", e.TypeErrorPrototype},
      {"URIErrorPrototype", e.URIErrorPrototype}, {"ErrorConstructor", e.ErrorConstructor},
      {"EvalErrorConstructor", e.EvalErrorConstructor}, {"RangeErrorConstructor", e.RangeErrorConstructor},
      {"ReferenceErrorConstructor", e.ReferenceErrorConstructor}, {"SyntaxErrorConstructor", e.SyntaxErrorConstructor},
      {"TypeErrorConstructor", e.TypeErrorConstructor}, {"URIErrorConstructor", e.URIErrorConstructor},
      {"NumberConstructor", e.NumberConstructor}, {"NumberPrototype", e.NumberPrototype},
      {"StringPrototype", e.StringPrototype}, {"StringConstructor", e.StringConstructor},
      {"ArrayPrototype", e.ArrayPrototype}, {"ArrayConstructor", e.ArrayConstructor},
      {"JSONObject", e.JSONObject}, {"MathObject", e.MathObject}, {"EmptyObject", e.EmptyObject},
      {"ThrowTypeErrorFunction", e.ThrowTypeErrorFunction}, {"GlobalObject", e.GlobalObject},
  };
  std::map<const TZEVRAObject*, std::string> names;
  // If two fields hold the same object, the later entry in the list gives the name. A null field
  // does no harm, since label answers "null" before it looks in the table.
  for (const auto& [name, obj] : fields) names[obj] = name;
  if (e.EvalFunction) names[e.EvalFunction] = "EvalFunction";
  const auto label = [&](const TZEVRAObject* o) -> std::string {
    if (!o) return "null";
    auto it = names.find(o);
    if (it != names.end()) return it->second;
    // Objects outside the table are told apart only by class and name, so two different functions
    // with the same name get the same label.
    return "[" + Text(o->ClassName()) + " " + Text(o->ObjectName()) + "]";
  };
  const auto value = [&](const TZEVRAValue& v) -> std::string {
    switch (v.ValueType) {
      case vkUndefined: return "undefined";
      case vkNull: return "null";
      case vkBoolean: return v.Bool ? "true" : "false";
      case vkNumber: return Text(NumberToString(v.Num));
      // Quoting escapes line breaks and quotes inside the string, which keeps each property on one
      // line.
      case vkString: return Text(QuoteJSONString(v.Str));
      // Prints the label only; the object's own properties appear under its own entry if it is in
      // the realm list.
      case vkObject: return label(v.Obj);
      default: return "?";
    }
  };
  std::string out;
  for (TZEVRAObject* o : e.RealmObjects) {
    out += label(o) + ": class " + Text(QuoteJSONString(o->ClassName())) + ", name " +
           Text(QuoteJSONString(o->ObjectName())) + ", prototype " + label(o->Prototype) +
           (o->Extensible ? "" : ", not extensible") + "\n";
    // Uses the same mask as Attributes, so the value or get/set form agrees with the number of
    // letters. An array prototype's length prints as "length" = 0 [w--].
    const auto line = [&](const TZEVRAString& key, const TZEVRAObjectPropertyDescriptor& d) {
      out += "  " + Text(QuoteJSONString(key)) + " ";
      if (d.Presents & 9) out += "= " + value(d.Value);
      else out += "get " + label(d.Getter) + " set " + label(d.Setter);
      out += " [" + Attributes(d) + "]\n";
    };
    // The callback gets null in place of a property that has no stored entry, so that descriptor
    // has to be asked of the object itself.
    ForEachStoredPropertyAndLength(o, [&](const TZEVRAObjectProperty* p) {
      if (p) {
        line(p->Key, p->Descriptor());
        return;
      }
      TZEVRAObjectPropertyDescriptor d;  // an array's "length"
      o->GetOwnProperty(u"length", d);
      line(u"length", d);
    });
  }
  // The wording is fixed; only the global object's label is looked up.
  out += "GlobalLexicalEnvironment: object record over " + label(e.GlobalObject) + "\n";
  // Written by length, so a zero byte in the text would not cut the output short.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("js-realm", "[--compat js,zevra]", JsRealm);
