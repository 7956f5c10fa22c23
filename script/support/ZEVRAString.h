// TZEVRAString: an immutable UTF-16 string shared by reference count. The
// engine's values, property keys, binding names and code constants hold their
// text in it, so copying a string value copies one pointer and raises a count
// instead of copying the characters; the empty string holds no block at all.
//
// The count is not atomic: an engine instance runs on its host's thread and
// no string crosses from one instance to another (nothing process-wide holds
// a non-empty TZEVRAString). A string converts implicitly to
// std::u16string_view (valid while the string lives); std::u16string(s) or
// s.Text() makes an owned copy.
//
// Appending in a loop (s += x) costs time in proportion to what is appended,
// not to the string's length: a string made by appending to a string that
// was itself made by appending (and at least kMinAppendBuffer units long)
// lives in an append buffer with room to grow, as a prefix of it. Appending to
// the string that ends where the buffer's used part ends writes the new units
// into the room, and the result is a new prefix of the same buffer; every
// older string still sees only its own, unchanged prefix, so strings stay
// immutable values. Appending past the room copies into a new buffer of
// twice the length. The first buffer has room for a few more appends of the
// same size only, and appending to a prefix that others were appended to
// (a branch) makes an exact block: a string made once and kept, or a fixed
// prefix with many endings, keeps little room. A string made by one
// concatenation is an exact block.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace gd::script {

class TZEVRAString {
 public:
  TZEVRAString() noexcept = default;
  TZEVRAString(std::u16string_view s) : rep_(Make(s.data(), s.size())) {}
  TZEVRAString(const std::u16string& s) : rep_(Make(s.data(), s.size())) {}
  TZEVRAString(const char16_t* s) : TZEVRAString(std::u16string_view(s)) {}
  TZEVRAString(const TZEVRAString& o) noexcept : rep_(o.rep_) {
    if (rep_) ++rep_->Count;
  }
  TZEVRAString(TZEVRAString&& o) noexcept : rep_(std::exchange(o.rep_, nullptr)) {}
  ~TZEVRAString() { Release(rep_); }

  TZEVRAString& operator=(const TZEVRAString& o) noexcept {
    Rep* r = o.rep_;
    if (r) ++r->Count;
    Release(std::exchange(rep_, r));
    return *this;
  }
  TZEVRAString& operator=(TZEVRAString&& o) noexcept {
    if (this != &o) Release(std::exchange(rep_, std::exchange(o.rep_, nullptr)));
    return *this;
  }
  TZEVRAString& operator=(std::u16string_view s) { return *this = TZEVRAString(s); }
  TZEVRAString& operator=(const std::u16string& s) { return *this = TZEVRAString(s); }
  TZEVRAString& operator=(const char16_t* s) { return *this = TZEVRAString(s); }

  void clear() noexcept { Release(std::exchange(rep_, nullptr)); }

  // a + b in one block (the concatenation of strings).
  static TZEVRAString Concat(std::u16string_view a, std::u16string_view b);
  // a + b where a is a string: the same text, in a's append buffer when a
  // ends where that buffer's used part ends (see above).
  static TZEVRAString Append(const TZEVRAString& a, std::u16string_view b);
  // The shortest appended string that gets an append buffer.
  static constexpr std::size_t kMinAppendBuffer = 64;

  std::size_t size() const noexcept { return rep_ ? rep_->Length : 0; }
  std::size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return rep_ == nullptr; }
  const char16_t* data() const noexcept { return rep_ ? rep_->Data() : u""; }
  const char16_t* begin() const noexcept { return data(); }
  const char16_t* end() const noexcept { return data() + size(); }
  char16_t operator[](std::size_t i) const noexcept { return rep_->Data()[i]; }
  char16_t front() const noexcept { return rep_->Data()[0]; }
  char16_t back() const noexcept { return rep_->Data()[rep_->Length - 1]; }

  std::u16string_view View() const noexcept { return {data(), size()}; }
  operator std::u16string_view() const noexcept { return View(); }
  std::u16string Text() const { return std::u16string(View()); }
  explicit operator std::u16string() const { return Text(); }
  std::u16string substr(std::size_t pos, std::size_t n = std::u16string::npos) const {
    return std::u16string(View().substr(pos, n));
  }
  int compare(std::u16string_view o) const noexcept { return View().compare(o); }
  std::size_t find(std::u16string_view s, std::size_t pos = 0) const noexcept { return View().find(s, pos); }
  std::size_t find(char16_t c, std::size_t pos = 0) const noexcept { return View().find(c, pos); }

  // Two strings share their block (also true for two empty strings).
  bool SameBlock(const TZEVRAString& o) const noexcept { return rep_ == o.rep_; }
  // How many strings share this block (0 for the empty string); for tests.
  std::uint32_t ShareCount() const noexcept { return rep_ ? rep_->Count & kCountMask : 0; }
  // Whether the string is a prefix of an append buffer, and the units that
  // buffer has room for beyond its used part (0 for other strings); for tests.
  bool InAppendBuffer() const noexcept { return rep_ && (rep_->Count & kSlice); }
  std::size_t AppendRoom() const noexcept;

  friend bool operator==(const TZEVRAString& a, const TZEVRAString& b) noexcept {
    if (a.rep_ == b.rep_) return true;
    if (a.size() != b.size()) return false;
    return std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
  }
  friend bool operator==(const TZEVRAString& a, std::u16string_view b) noexcept { return a.View() == b; }
  friend bool operator==(const TZEVRAString& a, const std::u16string& b) noexcept { return a.View() == b; }
  friend bool operator==(const TZEVRAString& a, const char16_t* b) noexcept { return a.View() == b; }
  // Code unit order, a proper prefix first.
  friend std::strong_ordering operator<=>(const TZEVRAString& a, const TZEVRAString& b) noexcept {
    return a.View().compare(b.View()) <=> 0;
  }

 private:
  // The count's two high bits tell the kind of block: a prefix of an append
  // buffer (a Slice), or an exact block made by a concatenation (whose next
  // append gets a buffer). A count never comes near 2^30: each reference is
  // a value, key or name of at least 8 bytes.
  static constexpr std::uint32_t kSlice = 0x80000000u;
  static constexpr std::uint32_t kConcatenated = 0x40000000u;
  static constexpr std::uint32_t kCountMask = 0x3FFFFFFFu;

  struct Buffer;
  // The header. An exact block's characters follow it in the same block; a
  // Slice's are the first Length units of its buffer.
  struct Rep {
    std::uint32_t Count;
    std::uint32_t Length;
    char16_t* Data() noexcept;
  };
  // An append buffer: Used units written, room for Capacity; Count is the
  // number of slices that share it.
  struct Buffer {
    std::uint32_t Count;
    std::uint32_t Used;
    std::uint32_t Capacity;
    std::uint32_t Reserved;
    char16_t* Data() noexcept { return reinterpret_cast<char16_t*>(this + 1); }
  };
  struct Slice : Rep {
    Buffer* Shared;
  };
  static Rep* Make(const char16_t* s, std::size_t n);
  static Rep* Allocate(std::size_t n);
  static Rep* NewSlice(Buffer* b, std::size_t n);
  static void Free(Rep* r) noexcept;
  static void FreeBuffer(Buffer* b) noexcept;
  static void Release(Rep* r) noexcept {
    if (r && ((--r->Count) & kCountMask) == 0) Free(r);
  }

  Rep* rep_ = nullptr;
};

inline char16_t* TZEVRAString::Rep::Data() noexcept {
  return (Count & kSlice) ? static_cast<Slice*>(this)->Shared->Data() : reinterpret_cast<char16_t*>(this + 1);
}

}  // namespace gd::script

template <>
struct std::hash<gd::script::TZEVRAString> {
  std::size_t operator()(const gd::script::TZEVRAString& s) const noexcept {
    return std::hash<std::u16string_view>()(s.View());
  }
};
