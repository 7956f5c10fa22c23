// The script engine's exception family. Every failure of the engine is raised
// as an EZEVRAError (or a subclass); the class tells which ECMAScript error a
// script sees (ECMA-262 5.1 §15.11.6), the UTF-16 message is what the script
// reads, and what() is the UTF-8 form that a host prints.
//
// This header starts the family with the classes the support libraries raise;
// the runtime core adds the remaining ones (RangeError, TypeError, ...) and
// the thrown-value payload.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace gd::script {

class EZEVRAError : public std::runtime_error {
 public:
  explicit EZEVRAError(std::u16string_view message) : EZEVRAError(u"Error", message) {}
  // A name given by the raiser; subclasses pass their own.
  EZEVRAError(std::u16string_view name, std::u16string_view message);

  const std::u16string& UTF16Message() const { return utf16Message_; }
  const std::u16string& ErrorName() const { return errorName_; }

 private:
  std::u16string utf16Message_;
  std::u16string errorName_;
};

class EZEVRASyntaxError : public EZEVRAError {
 public:
  explicit EZEVRASyntaxError(std::u16string_view message) : EZEVRAError(u"SyntaxError", message) {}
};

class EZEVRAInternalError : public EZEVRAError {
 public:
  explicit EZEVRAInternalError(std::u16string_view message) : EZEVRAError(u"InternalError", message) {}
};

[[noreturn]] void RaiseError(std::u16string_view message);
[[noreturn]] void RaiseSyntaxError(std::u16string_view message);
[[noreturn]] void RaiseInternalError(std::u16string_view message);
[[noreturn]] void RaiseRecursionLimitReached();

}  // namespace gd::script
