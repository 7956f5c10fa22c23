// The script engine's exception family. Every failure of the engine is raised
// as an EZEVRAError (or a subclass); the class tells which ECMAScript error a
// script sees (ECMA-262 5.1 §15.11.6), the UTF-16 message is what the script
// reads, what() is the UTF-8 form that a host prints, and Value carries the
// thrown value of a script's own throw (undefined otherwise).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "script/support/ZEVRAValue.h"

namespace gd::script {

class EZEVRAError : public std::runtime_error {
 public:
  EZEVRAError() : EZEVRAError(u"Error", u"") {}
  explicit EZEVRAError(std::u16string_view message) : EZEVRAError(u"Error", message) {}
  // An 8-bit (UTF-8) message, as host code raises it.
  explicit EZEVRAError(std::string_view utf8Message);
  // A name given by the raiser; subclasses pass their own.
  EZEVRAError(std::u16string_view name, std::u16string_view message);
  EZEVRAError(std::u16string_view name, std::u16string_view message, const TZEVRAValue& value);

  static EZEVRAError CreateWithValue(const TZEVRAValue& value) { return EZEVRAError(u"Error", u"", value); }
  static EZEVRAError CreateUTF16WithValue(std::u16string_view message, const TZEVRAValue& value) {
    return EZEVRAError(u"Error", message, value);
  }

  const std::u16string& UTF16Message() const { return utf16Message_; }
  const std::u16string& ErrorName() const { return errorName_; }
  const TZEVRAValue& Value() const { return value_; }

 private:
  std::u16string utf16Message_;
  std::u16string errorName_;
  TZEVRAValue value_;
};

#define GD_ZEVRA_ERROR_CLASS(Class, Name)                                                         \
  class Class : public EZEVRAError {                                                              \
   public:                                                                                        \
    Class() : EZEVRAError(Name, u"") {}                                                           \
    explicit Class(std::u16string_view message) : EZEVRAError(Name, message) {}                   \
    Class(std::u16string_view message, const TZEVRAValue& value) : EZEVRAError(Name, message, value) {} \
    Class(std::u16string_view name, std::u16string_view message, const TZEVRAValue& value)        \
        : EZEVRAError(name, message, value) {}                                                    \
  };

// The parser's signal for a "use strict" directive after another directive;
// it keeps the name "Error".
GD_ZEVRA_ERROR_CLASS(EZEVRAUseStrict, u"Error")
GD_ZEVRA_ERROR_CLASS(EZEVRAInternalError, u"InternalError")
GD_ZEVRA_ERROR_CLASS(EZEVRAEvalError, u"EvalError")
GD_ZEVRA_ERROR_CLASS(EZEVRARangeError, u"RangeError")
GD_ZEVRA_ERROR_CLASS(EZEVRAReferenceError, u"ReferenceError")
GD_ZEVRA_ERROR_CLASS(EZEVRASyntaxError, u"SyntaxError")
GD_ZEVRA_ERROR_CLASS(EZEVRATypeError, u"TypeError")
GD_ZEVRA_ERROR_CLASS(EZEVRAURIError, u"URIError")
GD_ZEVRA_ERROR_CLASS(EZEVRAThrowException, u"ThrowException")
#undef GD_ZEVRA_ERROR_CLASS

[[noreturn]] void RaiseError(std::u16string_view message);
[[noreturn]] void RaiseSyntaxError(std::u16string_view message);
[[noreturn]] void RaiseInternalError(std::u16string_view message);
[[noreturn]] void RaiseReferenceError(std::u16string_view message);
[[noreturn]] void RaiseTypeError(std::u16string_view message);
[[noreturn]] void RaiseRangeError(std::u16string_view message);
[[noreturn]] void RaiseRecursionLimitReached();
[[noreturn]] void RaiseInvalidRegister();
[[noreturn]] void RaiseNotDefined(std::u16string_view name);
[[noreturn]] void RaiseReferenceErrorPlain();
[[noreturn]] void RaiseNotAccessable(std::u16string_view name);
[[noreturn]] void RaiseNoSetter(std::u16string_view name);
[[noreturn]] void RaiseRecursivePrototype();
[[noreturn]] void RaisePutFailed(std::u16string_view name);
[[noreturn]] void RaiseProtoPutRecursive();
[[noreturn]] void RaiseProtoPutInvalid();
[[noreturn]] void RaiseCallerNotAllowed();
[[noreturn]] void RaiseNotWritable(std::u16string_view name);
[[noreturn]] void RaiseNotAConstructorObject();
[[noreturn]] void RaiseNoConstruct();
[[noreturn]] void RaiseNotAFunction();
[[noreturn]] void RaiseNotCallable();
// A script's throw: message "Throw", the thrown value carried along.
[[noreturn]] void RaiseThrow(const TZEVRAValue& value);

}  // namespace gd::script
