#include "script/support/ZEVRAString.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "script/support/ZEVRABlockPool.h"

namespace gd::script {

namespace {

constexpr std::size_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

void CheckLength(std::size_t a, std::size_t b) {
  if (a > kMaxLength - b) throw std::length_error("string too long");
}

}  // namespace

TZEVRAString::Rep* TZEVRAString::Allocate(std::size_t n) {
  if (n > kMaxLength) throw std::length_error("string too long");
  // From the engine's block pool (strings are made and dropped by the
  // million; the general heap's free lists cost more than the pool's
  // thread cache); the size comes back from the length when it goes.
  auto* r = static_cast<Rep*>(ZEVRAPoolAllocate(sizeof(Rep) + n * sizeof(char16_t)));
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

TZEVRAString::Rep* TZEVRAString::NewSlice(Buffer* b, std::size_t n) {
  auto* s = static_cast<Slice*>(ZEVRAPoolAllocate(sizeof(Slice)));
  s->Count = 1 | kSlice;
  s->Length = static_cast<std::uint32_t>(n);
  s->Shared = b;
  ++b->Count;
  return s;
}

void TZEVRAString::Free(Rep* r) noexcept {
  if (r->Count & kSlice) {
    Buffer* b = static_cast<Slice*>(r)->Shared;
    if (--b->Count == 0) FreeBuffer(b);
    ZEVRAPoolFree(r, sizeof(Slice));
    return;
  }
  ZEVRAPoolFree(r, sizeof(Rep) + std::size_t(r->Length) * sizeof(char16_t));
}

void TZEVRAString::FreeBuffer(Buffer* b) noexcept {
  ZEVRAPoolFree(b, sizeof(Buffer) + std::size_t(b->Capacity) * sizeof(char16_t));
}

std::size_t TZEVRAString::AppendRoom() const noexcept {
  if (!InAppendBuffer()) return 0;
  const Buffer* b = static_cast<const Slice*>(rep_)->Shared;
  return b->Capacity - b->Used;
}

TZEVRAString TZEVRAString::Concat(std::u16string_view a, std::u16string_view b) {
  TZEVRAString out;
  if (a.size() + b.size() == 0) return out;
  CheckLength(a.size(), b.size());
  Rep* r = Allocate(a.size() + b.size());
  if (!a.empty()) std::memcpy(r->Data(), a.data(), a.size() * sizeof(char16_t));
  if (!b.empty()) std::memcpy(r->Data() + a.size(), b.data(), b.size() * sizeof(char16_t));
  r->Count |= kConcatenated;
  out.rep_ = r;
  return out;
}

TZEVRAString TZEVRAString::Append(const TZEVRAString& a, std::u16string_view b) {
  Rep* r = a.rep_;
  if (!r || b.empty() || !(r->Count & (kSlice | kConcatenated)) || r->Length + b.size() < kMinAppendBuffer)
    return Concat(a.View(), b);
  CheckLength(r->Length, b.size());
  const std::size_t n = r->Length + b.size();
  TZEVRAString out;
  std::size_t capacity;
  if (r->Count & kSlice) {
    Buffer* shared = static_cast<Slice*>(r)->Shared;
    // A prefix that others were appended to: a branch, made exact (a
    // fixed prefix with many endings keeps no room in each).
    if (shared->Used != r->Length) return Concat(a.View(), b);
    if (n <= shared->Capacity) {
      out.rep_ = NewSlice(shared, n);
      // b may be a view of this buffer's used part, which the write does not
      // touch.
      std::memcpy(shared->Data() + r->Length, b.data(), b.size() * sizeof(char16_t));
      shared->Used = static_cast<std::uint32_t>(n);
      return out;
    }
    // The buffer filled up by appending: twice the length.
    capacity = n > kMaxLength / 2 ? kMaxLength : 2 * n;
  } else {
    // The first buffer: room for a few more such appends (a string made
    // once this way and kept wastes little); appending on fills it and
    // the next buffers double.
    const std::size_t room = std::max<std::size_t>(16, 4 * b.size());
    capacity = n > kMaxLength - room ? kMaxLength : n + room;
  }
  auto* buffer = static_cast<Buffer*>(ZEVRAPoolAllocate(sizeof(Buffer) + capacity * sizeof(char16_t)));
  buffer->Count = 0;
  buffer->Used = static_cast<std::uint32_t>(n);
  buffer->Capacity = static_cast<std::uint32_t>(capacity);
  buffer->Reserved = 0;
  std::memcpy(buffer->Data(), r->Data(), std::size_t(r->Length) * sizeof(char16_t));
  std::memcpy(buffer->Data() + r->Length, b.data(), b.size() * sizeof(char16_t));
  try {
    out.rep_ = NewSlice(buffer, n);
  } catch (...) {
    FreeBuffer(buffer);
    throw;
  }
  return out;
}

}  // namespace gd::script
