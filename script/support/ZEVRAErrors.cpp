/*
 * Builds the engine's exceptions and throws them through small functions that fix the error class
 * and, for specific failures, the wording too. A raiser puts its text together, with Quoted where
 * a name belongs in it, and hands it to a constructor that ends in one of the base constructors
 * here. These copy the text and keep it in both encodings, so a view of a temporary string is
 * enough as argument.
 */
#include "script/support/ZEVRAErrors.h"

#include "base/UTF8.h"
#include "script/support/ZEVRAStrings.h"

namespace gd::script {

EZEVRAError::EZEVRAError(std::u16string_view name, std::u16string_view message)
    : std::runtime_error(gd::utf::UTF16ToUTF8(message)), utf16Message_(message), errorName_(name) {}

// A delegating constructor cannot initialise members as well, so the value is assigned in the
// body.
EZEVRAError::EZEVRAError(std::u16string_view name, std::u16string_view message, const TZEVRAValue& value)
    : EZEVRAError(name, message) {
  value_ = value;
}

// what() keeps the bytes as given; only the UTF-16 text goes through DecodeTextWithBOM.
EZEVRAError::EZEVRAError(std::string_view utf8Message)
    : std::runtime_error(std::string(utf8Message)),
      utf16Message_(ZEVRAUTF8ToUTF16(DecodeTextWithBOM(utf8Message))),
      errorName_(u"Error") {}

namespace {
// Adds only the opening quote, so the tail has to bring the closing one: name x with the tail of
// RaiseNoSetter gives "x" has no setter.
std::u16string Quoted(std::u16string_view name, std::u16string_view tail) {
  std::u16string s = u"\"";
  s += name;
  s += tail;
  return s;
}
}  // namespace

void RaiseError(std::u16string_view message) { throw EZEVRAError(message); }
void RaiseSyntaxError(std::u16string_view message) { throw EZEVRASyntaxError(message); }
void RaiseInternalError(std::u16string_view message) { throw EZEVRAInternalError(message); }
void RaiseReferenceError(std::u16string_view message) { throw EZEVRAReferenceError(message); }
void RaiseTypeError(std::u16string_view message) { throw EZEVRATypeError(message); }
void RaiseRangeError(std::u16string_view message) { throw EZEVRARangeError(message); }
// Carries the plain name "Error", so a script does not see a RangeError here.
void RaiseRecursionLimitReached() { throw EZEVRAError(u"Recursion limit reached"); }
void RaiseInvalidRegister() { throw EZEVRAError(u"Invalid register in code generation"); }
void RaiseNotDefined(std::u16string_view name) { throw EZEVRAReferenceError(Quoted(name, u"\" is not defined")); }
void RaiseReferenceErrorPlain() { throw EZEVRAReferenceError(u"Reference error"); }
void RaiseNotAccessable(std::u16string_view name) {
  throw EZEVRAReferenceError(Quoted(name, u"\" is not accessable"));
}
void RaiseNoSetter(std::u16string_view name) { throw EZEVRATypeError(Quoted(name, u"\" has no setter")); }
void RaiseRecursivePrototype() { throw EZEVRATypeError(u"Recursive prototype chain not allowed"); }
void RaisePutFailed(std::u16string_view name) { throw EZEVRATypeError(u"Put for " + Quoted(name, u"\" failed")); }
void RaiseProtoPutRecursive() {
  throw EZEVRATypeError(u"Put for \"__proto__\" failed, because the prototype chain would be recursive");
}
void RaiseProtoPutInvalid() {
  throw EZEVRATypeError(u"Put for \"__proto__\" failed, because the prototype would be invalid");
}
void RaiseCallerNotAllowed() { throw EZEVRATypeError(u"\"caller\" not allowed here"); }
void RaiseNotWritable(std::u16string_view name) {
  throw EZEVRATypeError(Quoted(name, u"\" not writable or is a accessor descriptor"));
}
void RaiseNotAConstructorObject() { throw EZEVRATypeError(u"Not a constructor object"); }
void RaiseNoConstruct() { throw EZEVRATypeError(u"Object has no construct"); }
void RaiseNotAFunction() { throw EZEVRATypeError(u"Not a function"); }
void RaiseNotCallable() { throw EZEVRATypeError(u"Not callable"); }
void RaiseThrow(const TZEVRAValue& value) { throw EZEVRAThrowException(u"Throw", value); }

}  // namespace gd::script
