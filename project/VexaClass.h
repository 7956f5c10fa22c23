// The root class of the sequencer objects and its growable pointer list.
//
// A TVexaClassList holds plain pointers. An owning list (OwnsObjects, set in
// every TEngineClassList) deletes its items when it is cleared or destroyed;
// Delete, Remove and SetItem never delete, so an item taken out of an owning
// list belongs to the caller again. The timeline's undo relies on this to
// move tracks and orders between lists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace gd {

class TVexaClass {
 public:
  TVexaClass() = default;
  virtual ~TVexaClass() = default;
  TVexaClass(const TVexaClass&) = delete;
  TVexaClass& operator=(const TVexaClass&) = delete;
};

class TVexaClassList : public TVexaClass {
 public:
  // Counts at or above this are refused.
  static constexpr std::int32_t kMaxCount = 268435455;

  TVexaClassList() = default;
  ~TVexaClassList() override;

  std::int32_t Count() const { return count_; }
  // Slots allocated: the count rounded up to a multiple of GrowMask + 1.
  std::int32_t Allocated() const { return static_cast<std::int32_t>(slots_.size()); }

  bool OwnsObjects = false;
  std::int32_t GrowMask = 511;
  std::int32_t GrowExtra = 0;

  // ClearWithFree for an owning list, else ClearNoFree.
  void Clear();
  void ClearNoFree();
  // Deletes every item in index order, then empties the list.
  void ClearWithFree();

  // Appends; returns the new index.
  std::int32_t Add(TVexaClass* item);
  // Appends an item that an owning list takes over (throws std::logic_error
  // on a list that does not own its items).
  std::int32_t Add(std::unique_ptr<TVexaClass> item);
  // Appends every item of other; returns the first new index, -1 when other is empty.
  std::int32_t AddList(const TVexaClassList& other);
  // Index past the end grows the list with empty slots so that the item
  // lands at index; a negative index does nothing.
  void Insert(std::int32_t index, TVexaClass* item);
  // Removes the slot; the item is not deleted.
  void Delete(std::int32_t index);
  // Removes the first slot holding item; returns its former index or -1.
  std::int32_t Remove(const TVexaClass* item);
  std::int32_t IndexOf(const TVexaClass* item) const;
  std::int32_t Find(const TVexaClass* item) const { return IndexOf(item); }
  void Exchange(std::int32_t i, std::int32_t j);
  // Null outside 0 .. Count - 1.
  TVexaClass* GetItem(std::int32_t index) const;
  // Replaces a valid slot; the old item is not deleted.
  void SetItem(std::int32_t index, TVexaClass* item);

 protected:
  // Sets the count and the allocation; new slots are null. Counts outside
  // 0 .. kMaxCount - 1 are ignored.
  void SetCount(std::int32_t n);

 private:
  std::vector<TVexaClass*> slots_;  // size() == Allocated; slots >= count_ are null
  std::int32_t count_ = 0;
};

// The owning list from which the sequencer's lists derive.
class TEngineClassList : public TVexaClassList {
 public:
  TEngineClassList() { OwnsObjects = true; }
};

// Throws std::runtime_error "Internal fatal error. Please restart this
// sequencer software! (%p)" with location formatted as a pointer.
[[noreturn]] void RaiseInternalFatalError(const void* location);

// Helpers of the timeline.
struct TEngineRect {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;  // all inclusive
  bool operator==(const TEngineRect&) const = default;
};

inline std::int32_t IntMin(std::int32_t a, std::int32_t b) { return a < b ? a : b; }
inline std::int32_t IntMax(std::int32_t a, std::int32_t b) { return a > b ? a : b; }
// Touching edges count as overlap.
bool RectsOverlap(const TEngineRect& a, const TEngineRect& b);
// The intersection when the rectangles overlap, else false and all zero.
bool IntersectRects(TEngineRect& r, const TEngineRect& a, const TEngineRect& b);
// As IntersectRects, and false when either rectangle has zero width or height.
bool IntersectRectsNonEmpty(TEngineRect& r, const TEngineRect& a, const TEngineRect& b);
// The largest integer not above x, clamped to the int32 range; NaN gives 0.
std::int32_t FloorToInt(float x);

}  // namespace gd
