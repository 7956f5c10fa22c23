/*
 * Turns UTF-16 messages into the engine's C++ exceptions, thrown through small non-returning
 * helpers.
 */
#include "script/core/ZEVRAErrors.h"

#include "base/UTF8.h"

namespace gd::script {

// Both views are copied into owned strings, so the caller's text may die during unwinding.
EZEVRAError::EZEVRAError(std::u16string_view name, std::u16string_view message)
    : std::runtime_error(gd::utf::UTF16ToUTF8(message)), utf16Message_(message), errorName_(name) {}

void RaiseError(std::u16string_view message) { throw EZEVRAError(message); }
void RaiseSyntaxError(std::u16string_view message) { throw EZEVRASyntaxError(message); }
void RaiseInternalError(std::u16string_view message) { throw EZEVRAInternalError(message); }
// Raised under the plain name "Error", which the one-argument constructor supplies.
void RaiseRecursionLimitReached() { throw EZEVRAError(u"Recursion limit reached"); }

}  // namespace gd::script
