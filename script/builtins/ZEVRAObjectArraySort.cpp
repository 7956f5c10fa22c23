// Array.prototype.sort (ECMA-262 5.1 §15.4.4.11): an introspective sort in
// place. Every comparison reads its elements afresh through [[Get]] and
// every move writes through [[Put]] or [[Delete]], so accessors, read-only
// elements and sparse objects see each step; holes sort last, undefined
// before them. Ranges of up to 16 elements take the insertion sort, the
// rest a quicksort step (median of three, Hoare partition) while the depth
// budget 2·floor(log2(len)) lasts, then the heap sort: O(n log n)
// comparisons at worst, whatever the comparison function answers. Every
// read and write counts as a unit of work against the host's periodic hook:
// a sparse object of length 2^32 - 1 is sorted position by position.
#include <cmath>

#include "script/builtins/ZEVRABuiltins.h"
#include "script/builtins/ZEVRAObjectArrayPrototype.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRANumberHelpers.h"

namespace gd::script {

namespace {

class Sorter {
 public:
  Sorter(TZEVRA& e, TZEVRAObject* o, const TZEVRAValue& self, TZEVRAObject* compare)
      : e_(e), o_(o), self_(self), compare_(compare), work_(e.Heap) {}

  TZEVRAValue Read(std::int64_t k) {
    work_.Step();
    TZEVRAValue v;
    if (!GetElement(o_, static_cast<std::uint32_t>(k), v)) v.ValueType = vkNone;
    return v;
  }
  void Write(std::int64_t k, const TZEVRAValue& v) {
    work_.Step();
    if (v.ValueType == vkNone) DeleteElement(o_, static_cast<std::uint32_t>(k));
    else PutElement(o_, static_cast<std::uint32_t>(k), v);
  }
  void Swap(std::int64_t a, std::int64_t b) {
    TZEVRAValue x = Read(a);
    TZEVRAProtectedValues keep;
    keep.Add(x);
    TZEVRAValue y = Read(b);
    keep.Add(y);
    Write(b, x);
    Write(a, y);
  }

  int Compare(const TZEVRAValue& x, const TZEVRAValue& y) {
    if (x.ValueType == vkNone) return y.ValueType == vkNone ? 0 : 1;
    if (y.ValueType == vkNone) return -1;
    if (x.ValueType == vkUndefined) return y.ValueType == vkUndefined ? 0 : 1;
    if (y.ValueType == vkUndefined) return -1;
    if (!compare_) {
      if (x.ValueType == vkString && y.ValueType == vkString) {
        const int c = x.Str.compare(y.Str);  // code units, no copies
        return c < 0 ? -1 : c > 0 ? 1 : 0;
      }
      const std::u16string a = e_.ToStr(x);
      const std::u16string b = e_.ToStr(y);
      const int c = a.compare(b);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    TZEVRAValue a = x, b = y, self = self_, r;
    TZEVRAValuePointer args[2] = {&a, &b};
    e_.ObjectCall(compare_, &self, args, 2, r);
    if (r.ValueType != vkNumber || std::isnan(r.Num)) RaiseTypeError(u"Array sort error");
    if (std::signbit(r.Num)) return -1;
    return r.Num != 0 ? 1 : 0;
  }
  int CompareAt(std::int64_t a, std::int64_t b) {
    TZEVRAValue x = Read(a);
    TZEVRAProtectedValues keep;
    keep.Add(x);
    TZEVRAValue y = Read(b);
    keep.Add(y);
    return Compare(x, y);
  }

  void RangeSort(std::int64_t lo, std::int64_t hi, int depth) {
    CheckNativeDepth();
    if (lo >= hi) return;
    if (hi - lo < 16) InsertionSort(lo, hi);
    else if (depth == 0) HeapSort(lo, hi);
    else QuickSortStep(lo, hi, depth);
  }

 private:
  void InsertionSort(std::int64_t lo, std::int64_t hi) {
    for (std::int64_t i = lo + 1; i <= hi; ++i) {
      TZEVRAValue x = Read(i);
      TZEVRAProtectedValues keep;
      keep.Add(x);
      std::int64_t j = i - 1;
      for (; j >= lo; --j) {
        TZEVRAValue y = Read(j);
        TZEVRAProtectedValues keepY;
        keepY.Add(y);
        if (Compare(x, y) != -1) break;
        Write(j + 1, Read(j));
      }
      Write(j + 1, x);
    }
  }

  void Sift(std::int64_t lo, std::int64_t p, std::int64_t end) {
    while (true) {
      std::int64_t largest = p;
      TZEVRAValue value = Read(p);
      TZEVRAProtectedValues keep;
      keep.Add(value);
      const std::int64_t first = (p - lo) * 2 + lo + 1;
      if (first <= end) {
        TZEVRAValue c = Read(first);
        keep.Add(c);
        if (Compare(c, value) == 1) {
          largest = first;
          value = Read(first);
          keep.Add(value);
        }
      }
      if (first + 1 <= end) {
        TZEVRAValue c = Read(first + 1);
        keep.Add(c);
        if (Compare(c, value) == 1) largest = first + 1;
      }
      if (largest == p) return;
      Swap(p, largest);
      p = largest;
    }
  }

  void HeapSort(std::int64_t lo, std::int64_t hi) {
    for (std::int64_t p = (lo + hi + 1) / 2 - 1; p >= lo; --p) Sift(lo, p, hi);
    for (std::int64_t p = hi; p > lo; --p) {
      Swap(p, lo);
      Sift(lo, lo, p - 1);
    }
  }

  void QuickSortStep(std::int64_t lo, std::int64_t hi, int depth) {
    const std::int64_t mid = (lo + hi) / 2;
    if (CompareAt(lo, mid) == 1) Swap(lo, mid);
    if (CompareAt(lo, hi) == 1) Swap(lo, hi);
    if (CompareAt(mid, hi) == 1) Swap(mid, hi);
    const TZEVRAValue pivot = Read(mid);
    TZEVRAProtectedValues keep;
    keep.Add(pivot);
    std::int64_t i = lo, j = hi;
    while (true) {
      while (i < j && Compare(ReadKept(i), pivot) == -1) ++i;
      while (j > i && Compare(ReadKept(j), pivot) == 1) --j;
      if (i >= j) break;
      Swap(i, j);
      ++i;
      --j;
    }
    // The scans stopped on one position (or crossed): place it on its side.
    if (i == j) {
      const int c = Compare(ReadKept(i), pivot);
      if (c == -1) ++i;
      else if (c == 1) --j;
      else {
        ++i;
        --j;
      }
    }
    RangeSort(lo, j, depth - 1);
    RangeSort(i, hi, depth - 1);
  }

  // A read whose object stays protected until the next one.
  const TZEVRAValue& ReadKept(std::int64_t k) {
    scratchKeep_ = std::make_unique<TZEVRAProtectedValues>();
    scratch_ = Read(k);
    scratchKeep_->Add(scratch_);
    return scratch_;
  }

  TZEVRA& e_;
  TZEVRAObject* o_;
  TZEVRAValue self_;
  TZEVRAObject* compare_;
  TZEVRAValue scratch_;
  std::unique_ptr<TZEVRAProtectedValues> scratchKeep_;
  TZEVRAWorkSteps work_;
};

}  // namespace

void ArraySort(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
               TZEVRAValue& result) {
  TZEVRAObject* o = ThisObject(e, thisArgument);
  TZEVRAProtect protect(o);
  const std::uint32_t len = LengthOf(e, o);
  TZEVRAObject* compare = nullptr;
  if (count >= 1 && arguments[0]->ValueType != vkUndefined) {
    if (arguments[0]->ValueType != vkObject || !arguments[0]->Obj || !arguments[0]->Obj->HasCall())
      RaiseTypeError(u"Bad argument");
    compare = arguments[0]->Obj;
  }
  TZEVRAProtect protectCompare(compare);
  Sorter sorter(e, o, *thisArgument, compare);
  sorter.RangeSort(0, static_cast<std::int64_t>(len) - 1, 2 * IntLog2(len));
  ValueSetObject(result, o);
}

}  // namespace gd::script
