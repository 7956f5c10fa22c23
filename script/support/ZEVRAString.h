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
// (a branch) makes an exact block: a fixed prefix with many endings keeps
// no room in each. A string made by one concatenation is an exact block.
//
// Room nobody appends to goes back (TZEVRAStringRoom): the buffers made for
// an engine instance are listed with it, and a trim moves the text of a
// string that is alone in a buffer whose room went unused since the trim
// before into a block of its own size. A string built by a chain of
// concatenations and then kept therefore ends up the size of its text,
// while a buffer that is appended to keeps its room and appends stay
// linear. A trim moves characters, so it runs only where no native code is
// running (see TZEVRAStringRoom::Holds): a view of a string (View(), data())
// stays valid while the string lives and no script code runs.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "script/support/ZEVRAHeap.h"

namespace gd::script {

class TZEVRAStringRoom;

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
  // ends where that buffer's used part ends (see above). A buffer it makes
  // is listed in room (when given), whose trims may then give its room back.
  static TZEVRAString Append(const TZEVRAString& a, std::u16string_view b, TZEVRAStringRoom* room = nullptr);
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
  bool InAppendBuffer() const noexcept { return rep_ && (rep_->Count & (kSlice | kOwnUnits)) == kSlice; }
  std::size_t AppendRoom() const noexcept;
  // Whether a trim moved the string out of its append buffer (its text is
  // in a block of its own size); for tests.
  bool Trimmed() const noexcept { return rep_ && (rep_->Count & (kSlice | kOwnUnits)) == (kSlice | kOwnUnits); }

  // The links of a buffer in its room's list (a ring through the room).
  struct Link {
    Link* Previous = nullptr;
    Link* Next = nullptr;
  };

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
  friend class TZEVRAStringRoom;
  friend class TZEVRATextBuilder;
  // The count's two high bits tell the kind of block: a prefix of an append
  // buffer (a Slice), or an exact block made by a concatenation (whose next
  // append gets a buffer); both on a Slice that a trim moved into a block
  // of its own (kOwnUnits), which appends like a concatenated block. A
  // count never comes near 2^30: each reference is a value, key or name of
  // at least 8 bytes.
  static constexpr std::uint32_t kSlice = 0x80000000u;
  static constexpr std::uint32_t kConcatenated = 0x40000000u;
  static constexpr std::uint32_t kOwnUnits = kConcatenated;
  static constexpr std::uint32_t kCountMask = 0x3FFFFFFFu;

  // The header. An exact block's characters follow it in the same block; a
  // Slice's are the first Length units at Units (its buffer's, or after a
  // trim a block of Length units of its own).
  struct Rep {
    std::uint32_t Count;
    std::uint32_t Length;
    char16_t* Data() noexcept;
  };
  struct Slice;
  // An append buffer: Used units written, room for Capacity; Count is the
  // number of slices that share it, Newest the slice made last while it
  // lives (its Length is Used); Touched: made or written since its room's
  // last trim. Listed in a room while Previous is set.
  struct Buffer : Link {
    std::uint32_t Count;
    std::uint32_t Used;
    std::uint32_t Capacity;
    std::uint32_t Touched;
    Slice* Newest;
    char16_t* Data() noexcept { return reinterpret_cast<char16_t*>(this + 1); }
  };
  struct Slice : Rep {
    char16_t* Units;
    Buffer* Shared() const noexcept { return reinterpret_cast<Buffer*>(Units) - 1; }
  };
  static Rep* Make(const char16_t* s, std::size_t n);
  static Rep* Allocate(std::size_t n);
  static Rep* NewSlice(Buffer* b, std::size_t n);
  static void Free(Rep* r) noexcept;
  static void FreeBuffer(Buffer* b) noexcept;
  // Moves the text of b's one slice (its newest) into a block of its own
  // and frees b, which is in no room.
  static void MoveOut(Buffer* b);
  static void Release(Rep* r) noexcept {
    if (r && ((--r->Count) & kCountMask) == 0) Free(r);
  }

  Rep* rep_ = nullptr;
};

inline char16_t* TZEVRAString::Rep::Data() noexcept {
  return (Count & kSlice) ? static_cast<Slice*>(this)->Units : reinterpret_cast<char16_t*>(this + 1);
}

// The append buffers made for one engine instance, so that room nobody
// appends to goes back. Append lists every buffer it makes here (marked
// touched, as is a buffer whose room it writes into); Trim walks the list:
// a touched buffer stays (unmarked), an untouched one leaves the list and,
// when one string alone holds it, that string's text moves into a block of
// its own size. So a buffer keeps its room while it is appended to at
// least once between two trims. Append trims by itself once the buffers
// made since the last trim hold as many units as those the last trim kept
// (at least kTrimUnits), so the walks cost time in proportion to the
// appends; the instance trims at the end of each collection cycle too.
// One thread at a time, like its instance. Buffers still listed when the
// room goes are left unlisted (their strings may outlive it).
class TZEVRAStringRoom {
 public:
  TZEVRAStringRoom() noexcept { ring_.Previous = ring_.Next = &ring_; }
  ~TZEVRAStringRoom();
  TZEVRAStringRoom(const TZEVRAStringRoom&) = delete;
  TZEVRAStringRoom& operator=(const TZEVRAStringRoom&) = delete;

  // Gives back the unused room as above; nothing while Holds is above 0.
  // Returns the units of room given back.
  std::size_t Trim() noexcept;
  // Native code that runs counts itself here (the engine's call of every
  // native function does): it may hold views of strings while it calls
  // back into script code, and a trim would move their text.
  std::int32_t Holds = 0;
  // Buffers listed; for tests.
  std::size_t Listed() const noexcept;
  // The least units of buffers made between two trims that Append starts.
  static constexpr std::size_t kTrimUnits = std::size_t(1) << 17;

 private:
  friend class TZEVRAString;
  friend class TZEVRATextBuilder;
  void Made(TZEVRAString::Buffer* b) noexcept;
  TZEVRAString::Link ring_;
  std::size_t made_ = 0;  // units of the buffers made since the last trim
  std::size_t kept_ = 0;  // units of the buffers the last trim kept listed
};

// Text that a built-in builds piece by piece (join, replace, JSON.stringify,
// case mapping): it grows in an append buffer of the engine's heap, so that
// the text counts against the instance's heap limit while it is built (a
// std::u16string would not, and the copy into a string at the end would
// double the peak), and the finished string is a prefix of that buffer
// (Take), not a copy. Each append counts its units as work for the host's
// periodic hook (TZEVRAHeapAccount::PollWork), so that one call building
// hundreds of megabytes is stopped within the host's interval. A text longer
// than kMaxLength raises the RangeError "String too long".
class TZEVRATextBuilder {
 public:
  // room: where the finished string's buffer is listed, so that room the
  // string does not use goes back at the next trims (nil: it stays).
  explicit TZEVRATextBuilder(TZEVRAStringRoom* room = nullptr) noexcept;
  ~TZEVRATextBuilder();
  TZEVRATextBuilder(const TZEVRATextBuilder&) = delete;
  TZEVRATextBuilder& operator=(const TZEVRATextBuilder&) = delete;

  static constexpr std::size_t kMaxLength = (std::size_t{1} << 30) - 1;

  // s may be a view of this builder's own text.
  void Append(std::u16string_view s) {
    const std::size_t n = s.size();
    if (n <= capacity_ - size_ && n < kInlineCopy) [[likely]] {
      if (n) std::memcpy(data_ + size_, s.data(), n * sizeof(char16_t));
      size_ += n;
      Count(n);
      return;
    }
    AppendLong(s);
  }
  void Append(char16_t c) {
    if (size_ == capacity_) [[unlikely]]
      Grow(1);
    data_[size_++] = c;
    Count(1);
  }
  // Room for n units in all without growing again (the caller knows the
  // length it builds).
  void Reserve(std::size_t n);
  // n more units at the end, for the caller to fill at the pointer returned
  // (valid until the next call that grows the text).
  char16_t* Extend(std::size_t n);
  // Drops the units from n on.
  void Truncate(std::size_t n) noexcept {
    if (n < size_) size_ = n;
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::u16string_view View() const noexcept { return {data_, size_}; }
  // The text as a string; the builder is empty afterwards. A short text is
  // copied into a block of its size; a long one keeps its buffer.
  TZEVRAString Take();

 private:
  static constexpr std::size_t kInlineCopy = 4096;
  static constexpr std::size_t kExactUnits = 256;
  // An append counts a unit, and one more per kPollUnitChars units (n is
  // below kInlineCopy here; longer copies poll on their own).
  void Count(std::size_t n) {
    if (account_) account_->PollWork(1 + static_cast<std::uint32_t>(n / TZEVRAHeapAccount::kPollUnitChars));
  }
  void AppendLong(std::u16string_view s);
  // Room for extra more units (the text past kMaxLength: RangeError).
  void Grow(std::size_t extra);
  void Release() noexcept;

  TZEVRAStringRoom* room_;
  TZEVRAHeapAccount* account_;
  TZEVRAString::Buffer* buffer_ = nullptr;
  char16_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Counts native code as running for its scope (TZEVRAStringRoom::Holds).
class TZEVRAStringRoomHold {
 public:
  explicit TZEVRAStringRoomHold(TZEVRAStringRoom& room) noexcept : room_(room) { ++room_.Holds; }
  ~TZEVRAStringRoomHold() { --room_.Holds; }
  TZEVRAStringRoomHold(const TZEVRAStringRoomHold&) = delete;
  TZEVRAStringRoomHold& operator=(const TZEVRAStringRoomHold&) = delete;

 private:
  TZEVRAStringRoom& room_;
};

}  // namespace gd::script

template <>
struct std::hash<gd::script::TZEVRAString> {
  std::size_t operator()(const gd::script::TZEVRAString& s) const noexcept {
    return std::hash<std::u16string_view>()(s.View());
  }
};
