#include "script/support/ZEVRAString.h"

#include <limits>
#include <new>
#include <stdexcept>

namespace gd::script {

TZEVRAString::Rep* TZEVRAString::Allocate(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("string too long");
  auto* r = static_cast<Rep*>(::operator new(sizeof(Rep) + n * sizeof(char16_t)));
  r->Count = 1;
  r->Length = static_cast<std::uint32_t>(n);
  return r;
}

TZEVRAString::Rep* TZEVRAString::Make(const char16_t* s, std::size_t n) {
  if (n == 0) return nullptr;
  Rep* r = Allocate(n);
  std::memcpy(r->Data(), s, n * sizeof(char16_t));
  return r;
}

TZEVRAString TZEVRAString::Concat(std::u16string_view a, std::u16string_view b) {
  TZEVRAString out;
  if (a.size() + b.size() == 0) return out;
  if (a.size() > std::numeric_limits<std::uint32_t>::max() - b.size()) throw std::length_error("string too long");
  Rep* r = Allocate(a.size() + b.size());
  if (!a.empty()) std::memcpy(r->Data(), a.data(), a.size() * sizeof(char16_t));
  if (!b.empty()) std::memcpy(r->Data() + a.size(), b.data(), b.size() * sizeof(char16_t));
  out.rep_ = r;
  return out;
}

}  // namespace gd::script
