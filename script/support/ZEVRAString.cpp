#include "script/support/ZEVRAString.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "script/support/ZEVRABlockPool.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRAHeap.h"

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
  try {
    ZEVRACopyUnits(r->Data(), s, n);
  } catch (...) {
    Free(r);
    throw;
  }
  return r;
}

TZEVRAString::Rep* TZEVRAString::NewSlice(Buffer* b, std::size_t n) {
  auto* s = static_cast<Slice*>(ZEVRAPoolAllocate(sizeof(Slice)));
  s->Count = 1 | kSlice;
  s->Length = static_cast<std::uint32_t>(n);
  s->Units = b->Data();
  ++b->Count;
  b->Newest = s;
  return s;
}

void TZEVRAString::Free(Rep* r) noexcept {
  if (r->Count & kSlice) {
    auto* s = static_cast<Slice*>(r);
    if (r->Count & kOwnUnits) {
      ZEVRAPoolFree(s->Units, std::size_t(s->Length) * sizeof(char16_t));
    } else {
      Buffer* b = s->Shared();
      if (b->Newest == s) b->Newest = nullptr;
      if (--b->Count == 0) FreeBuffer(b);
    }
    ZEVRAPoolFree(r, sizeof(Slice));
    return;
  }
  ZEVRAPoolFree(r, sizeof(Rep) + std::size_t(r->Length) * sizeof(char16_t));
}

void TZEVRAString::FreeBuffer(Buffer* b) noexcept {
  if (b->Previous) {
    b->Previous->Next = b->Next;
    b->Next->Previous = b->Previous;
  }
  ZEVRAPoolFree(b, sizeof(Buffer) + std::size_t(b->Capacity) * sizeof(char16_t));
}

void TZEVRAString::MoveOut(Buffer* b) {
  Slice* s = b->Newest;
  const std::size_t bytes = std::size_t(s->Length) * sizeof(char16_t);
  auto* units = static_cast<char16_t*>(ZEVRAPoolAllocate(bytes));
  // A string of hundreds of megabytes takes a second to move on a machine
  // slow to give fresh memory: the copy asks the host between its pieces.
  try {
    ZEVRACopyUnits(units, b->Data(), s->Length);
  } catch (...) {
    ZEVRAPoolFree(units, bytes);
    throw;
  }
  s->Units = units;
  s->Count |= kOwnUnits;
  FreeBuffer(b);
}

std::size_t TZEVRAString::AppendRoom() const noexcept {
  if (!InAppendBuffer()) return 0;
  const Buffer* b = static_cast<const Slice*>(rep_)->Shared();
  return b->Capacity - b->Used;
}

TZEVRAString TZEVRAString::Concat(std::u16string_view a, std::u16string_view b) {
  TZEVRAString out;
  if (a.size() + b.size() == 0) return out;
  CheckLength(a.size(), b.size());
  Rep* r = Allocate(a.size() + b.size());
  try {
    ZEVRACopyUnits(r->Data(), a.data(), a.size());
    ZEVRACopyUnits(r->Data() + a.size(), b.data(), b.size());
  } catch (...) {
    Free(r);
    throw;
  }
  r->Count |= kConcatenated;
  out.rep_ = r;
  return out;
}

TZEVRAString TZEVRAString::Append(const TZEVRAString& a, std::u16string_view b, TZEVRAStringRoom* room) {
  Rep* r = a.rep_;
  if (!r || b.empty() || !(r->Count & (kSlice | kConcatenated)) || r->Length + b.size() < kMinAppendBuffer)
    return Concat(a.View(), b);
  CheckLength(r->Length, b.size());
  const std::size_t n = r->Length + b.size();
  TZEVRAString out;
  std::size_t capacity;
  if ((r->Count & (kSlice | kOwnUnits)) == kSlice) {
    Buffer* shared = static_cast<Slice*>(r)->Shared();
    // A prefix that others were appended to: a branch, made exact (a
    // fixed prefix with many endings keeps no room in each).
    if (shared->Used != r->Length) return Concat(a.View(), b);
    if (n <= shared->Capacity) {
      // b may be a view of this buffer's used part, which the write does not
      // touch; the room past it is nobody's until Used moves, so a copy
      // stopped halfway changes nothing.
      ZEVRACopyUnits(shared->Data() + r->Length, b.data(), b.size());
      out.rep_ = NewSlice(shared, n);
      shared->Used = static_cast<std::uint32_t>(n);
      shared->Touched = 1;
      return out;
    }
    // The buffer filled up by appending: twice the length.
    capacity = n > kMaxLength / 2 ? kMaxLength : 2 * n;
  } else {
    // The first buffer (also of a string a trim moved out of its buffer):
    // room for a few more such appends (a string made once this way and
    // kept wastes little until a trim takes it back); appending on fills
    // it and the next buffers double.
    const std::size_t extra = std::max<std::size_t>(16, 4 * b.size());
    capacity = n > kMaxLength - extra ? kMaxLength : n + extra;
  }
  auto* buffer = static_cast<Buffer*>(ZEVRAPoolAllocate(sizeof(Buffer) + capacity * sizeof(char16_t)));
  buffer->Previous = buffer->Next = nullptr;
  buffer->Count = 0;
  buffer->Used = static_cast<std::uint32_t>(n);
  buffer->Capacity = static_cast<std::uint32_t>(capacity);
  buffer->Touched = 1;
  buffer->Newest = nullptr;
  try {
    ZEVRACopyUnits(buffer->Data(), r->Data(), r->Length);
    ZEVRACopyUnits(buffer->Data() + r->Length, b.data(), b.size());
    out.rep_ = NewSlice(buffer, n);
  } catch (...) {
    FreeBuffer(buffer);
    throw;
  }
  // Listed (and the room trimmed, which may move a's text) only now that b
  // has been read.
  if (room) room->Made(buffer);
  return out;
}

// ---- text built by built-ins ----

TZEVRATextBuilder::TZEVRATextBuilder(TZEVRAStringRoom* room) noexcept
    : room_(room), account_(ZEVRACurrentHeapAccount()) {}

TZEVRATextBuilder::~TZEVRATextBuilder() { Release(); }

void TZEVRATextBuilder::Release() noexcept {
  if (buffer_) TZEVRAString::FreeBuffer(buffer_);
  buffer_ = nullptr;
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void TZEVRATextBuilder::Grow(std::size_t extra) {
  if (extra > kMaxLength - size_) RaiseRangeError(u"String too long");
  const std::size_t need = size_ + extra;
  if (need <= capacity_) return;
  // Doubling keeps appends linear; the new buffer is charged before the old
  // one goes, so a text that cannot double within the limit stops here
  // rather than after the system gave the memory.
  const std::size_t capacity = std::min(kMaxLength, std::max({need, 2 * capacity_, std::size_t{32}}));
  auto* b = static_cast<TZEVRAString::Buffer*>(
      ZEVRAPoolAllocate(sizeof(TZEVRAString::Buffer) + capacity * sizeof(char16_t)));
  b->Previous = b->Next = nullptr;
  b->Count = 0;
  b->Used = 0;
  b->Capacity = static_cast<std::uint32_t>(capacity);
  b->Touched = 1;
  b->Newest = nullptr;
  try {
    ZEVRACopyUnits(b->Data(), data_, size_);
  } catch (...) {
    TZEVRAString::FreeBuffer(b);
    throw;
  }
  if (buffer_) TZEVRAString::FreeBuffer(buffer_);
  buffer_ = b;
  data_ = b->Data();
  capacity_ = capacity;
}

void TZEVRATextBuilder::AppendLong(std::u16string_view s) {
  const std::size_t n = s.size();
  if (n > capacity_ - size_) {
    // s may lie in the buffer that growing frees: its offset survives.
    const bool own = data_ && s.data() >= data_ && s.data() < data_ + size_;
    const std::size_t offset = own ? static_cast<std::size_t>(s.data() - data_) : 0;
    Grow(n);
    if (own) s = std::u16string_view(data_ + offset, n);
  }
  ZEVRACopyUnits(data_ + size_, s.data(), n);
  size_ += n;
  if (account_) account_->PollWork(1 + ZEVRACharsAsWork(n));
}

void TZEVRATextBuilder::Reserve(std::size_t n) {
  if (n > size_) Grow(n - size_);
}

char16_t* TZEVRATextBuilder::Extend(std::size_t n) {
  if (n > capacity_ - size_) Grow(n);
  char16_t* at = data_ + size_;
  size_ += n;
  if (account_) account_->PollWork(1 + ZEVRACharsAsWork(n));
  return at;
}

TZEVRAString TZEVRATextBuilder::Take() {
  TZEVRAString out;
  if (size_ == 0) {
    Release();
    return out;
  }
  // A short text, or one that uses little of its buffer, is worth a copy
  // into a block of its own; the buffer of a long one becomes the string's
  // (listed in the room, which gives the unused part back later).
  if (size_ <= kExactUnits || size_ < capacity_ / 2) {
    out.rep_ = TZEVRAString::Make(data_, size_);
    Release();
    return out;
  }
  buffer_->Used = static_cast<std::uint32_t>(size_);
  out.rep_ = TZEVRAString::NewSlice(buffer_, size_);
  TZEVRAString::Buffer* b = buffer_;
  buffer_ = nullptr;
  data_ = nullptr;
  size_ = capacity_ = 0;
  if (room_ && b->Used < b->Capacity) room_->Made(b);
  return out;
}

// ---- the room of append buffers ----

TZEVRAStringRoom::~TZEVRAStringRoom() {
  for (TZEVRAString::Link* l = ring_.Next; l != &ring_;) {
    TZEVRAString::Link* next = l->Next;
    l->Previous = l->Next = nullptr;
    l = next;
  }
}

void TZEVRAStringRoom::Made(TZEVRAString::Buffer* b) noexcept {
  // The trim that this buffer's making starts runs before it is listed: a
  // buffer unmarked by its own trim would be moved out by the next one (a
  // collection's), though the loop that made it appends to it next (a
  // string doubled in a loop would be copied once more each time round).
  if (made_ + b->Capacity >= std::max(kTrimUnits, kept_)) Trim();
  b->Previous = ring_.Previous;
  b->Next = &ring_;
  ring_.Previous->Next = b;
  ring_.Previous = b;
  made_ += b->Capacity;
}

std::size_t TZEVRAStringRoom::Trim() noexcept {
  if (Holds > 0) return 0;
  std::size_t kept = 0, given = 0;
  for (TZEVRAString::Link* l = ring_.Next; l != &ring_;) {
    auto* b = static_cast<TZEVRAString::Buffer*>(l);
    l = l->Next;
    if (b->Touched) {
      b->Touched = 0;
      kept += b->Capacity;
      continue;
    }
    b->Previous->Next = b->Next;
    b->Next->Previous = b->Previous;
    b->Previous = b->Next = nullptr;
    // Strings that share a buffer are prefixes of one another, and only
    // the newest can be found from it: the room of a shared one stays.
    if (b->Count != 1 || !b->Newest || b->Used == b->Capacity) continue;
    const std::size_t room = b->Capacity - b->Used;
    try {
      TZEVRAString::MoveOut(b);
    } catch (const std::bad_alloc&) {
      // Giving room back is an economy: without memory for the move the
      // buffer stays as it is (and out of the list).
      continue;
    } catch (const EZEVRAInterrupted&) {
      // The host asked for a stop during a long move: the buffer stays as
      // it is, the rest waits for the next trim, and the interpreter asks
      // the host again at its next backward jump (a trim raises nothing).
      if (TZEVRAHeapAccount* a = ZEVRACurrentHeapAccount()) a->PollDue = true;
      break;
    }
    given += room;
  }
  made_ = 0;
  kept_ = kept;
  return given;
}

std::size_t TZEVRAStringRoom::Listed() const noexcept {
  std::size_t n = 0;
  for (const TZEVRAString::Link* l = ring_.Next; l != &ring_; l = l->Next) ++n;
  return n;
}

}  // namespace gd::script
