/*
 * Implements the methods of the script Array prototype and registers them in the constructor at
 * the end. They work on any object with a length, not just on arrays: this is converted, the
 * length is read up front, and elements are then reached through GetElement, PutElement and
 * DeleteElement, which also see array-likes and inherited elements. Walks that can skip holes go
 * through ForEachIndex, which takes its indices from CandidateIndices when the range is long.
 * Callbacks and accessors may run script in the middle of a method, so TZEVRAProtect and
 * TZEVRAProtectedValues hold objects that native code still needs afterwards.
 */
#include "script/builtins/ZEVRAObjectArrayPrototype.h"

#include <algorithm>
#include <cmath>

#include "script/builtins/ZEVRABuiltins.h"
#include "script/builtins/ZEVRAObjectPrototype.h"
#include "script/builtins/ZEVRAObjectString.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAExecution.h"
#include "script/support/ZEVRALocale.h"

namespace gd::script {

// Collects the indices in [begin, end) that o or its prototype chain may have, ascending and
// without duplicates. The cost follows what is stored, not the width of the range: if the whole
// chain holds only the records 7 and 3000000000, a length of 4000000000 still gives a list of two.
std::vector<std::uint32_t> CandidateIndices(TZEVRAObject* o, std::uint32_t begin, std::uint64_t end) {
  // Every index, element and record looked at is a unit of work: a chain
  // of objects with millions of records, or a string of many megabytes as
  // a prototype, is walked under the host's periodic hook.
  TZEVRAHeapAccount& account = o->Instance->Heap;
  TZEVRAWorkSteps work(account);
  std::vector<std::uint32_t> out;
  for (TZEVRAObject* p = o; p; p = p->Prototype) {
    if (auto* s = dynamic_cast<TZEVRAObjectString*>(p))
      for (std::uint64_t i = begin; i < std::min<std::uint64_t>(end, s->Value.size()); ++i) {
        work.Step();
        out.push_back(static_cast<std::uint32_t>(i));
      }
    if (auto* a = dynamic_cast<TZEVRAObjectArray*>(p); a && a->DenseElements)
      for (std::uint64_t i = begin; i < std::min<std::uint64_t>(end, a->Dense.size()); ++i) {
        work.Step();
        if (a->Dense[static_cast<std::size_t>(i)].Present()) out.push_back(static_cast<std::uint32_t>(i));
      }
    if (auto* args = dynamic_cast<TZEVRAObjectArguments*>(p); args && args->Compact)
      for (std::uint64_t i = begin; i < std::min<std::uint64_t>(end, args->Count); ++i) {
        work.Step();
        out.push_back(static_cast<std::uint32_t>(i));
      }
    p->Properties.ForEachRecord([&](const TZEVRAObjectProperty* q) {
      work.Step();
      std::int64_t i = 0;
      // The test of the first character spares ordinary names such as "push" the conversion to an
      // index.
      if (!q->Key.empty() && q->Key[0] >= u'0' && q->Key[0] <= u'9' && StringToArrayIndex(q->Key, i) && i >= begin &&
          static_cast<std::uint64_t>(i) < end)
        out.push_back(static_cast<std::uint32_t>(i));
    });
  }
  // (The sort as one unit per index: a bound within a small factor.)
  account.PollWork(static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), TZEVRAHeapAccount::kPollWork)));
  // The sources can overlap, for example when an object and its prototype both have index 3.
  // Sorting puts equal indices side by side, which unique needs to drop them.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

// Calls fn(k) for every index k of [begin, end) that may be present, in
// ascending order (descending when backwards); fn returns false to stop.
// Each index visited is a unit of work for the host's periodic hook: a
// callback-free walk over 2^20 indices (indexOf on an empty array-like) is
// one call the interpreter's own polls never see into.
template <class F>
void ForEachIndex(TZEVRAObject* o, std::uint32_t begin, std::uint64_t end, bool backwards, F&& fn) {
  if (end <= begin) return;
  TZEVRAWorkSteps work(o->Instance->Heap);
  // Short ranges are walked index by index without building a list, so fn is called for holes too
  // and has to test presence itself.
  if (end - begin <= kZEVRADenseWalkLimit) {
    if (backwards) {
      // The decrement sits in the test so that an unsigned k can still visit 0: for [2, 5) fn sees
      // 4, 3, 2.
      for (std::uint64_t k = end; k-- > begin;) {
        work.Step();
        if (!fn(static_cast<std::uint32_t>(k))) return;
      }
    } else {
      for (std::uint64_t k = begin; k < end; ++k) {
        work.Step();
        if (!fn(static_cast<std::uint32_t>(k))) return;
      }
    }
    return;
  }
  // The list is taken once, before the first call of fn. An index whose element fn has deleted
  // meanwhile still comes up, which is another reason for fn to look the element up.
  std::vector<std::uint32_t> indices = CandidateIndices(o, begin, end);
  if (backwards) std::reverse(indices.begin(), indices.end());
  for (std::uint32_t k : indices) {
    work.Step();
    if (!fn(k)) return;
  }
}

// Prologue of every method: ToObject of this, protected for the call.
struct ThisArray {
  // Members are initialised in the order of their declaration, so O must stay declared before
  // protect, which is built from it.
  ThisArray(TZEVRA& e, TZEVRAValue* thisArgument) : O(ThisObject(e, thisArgument)), protect(O) {}
  TZEVRAObject* O;
  TZEVRAProtect protect;
};

// [[Put]] of "length" with Throw true. On an array whose writable length
// already is n (push and pop after their element stores grew or kept it)
// the put would change nothing, and is skipped.
void StoreLength(TZEVRAObject* o, double n) {
  if (auto* array = dynamic_cast<TZEVRAObjectArray*>(o); array && array->Len == n && array->LengthWritable) return;
  o->Put(u"length", TZEVRAValue::Number(n), true, LengthKeyHash());
}

// Turns a relative position into one within 0..len: with len 5, -2 gives 3, -9 gives 0 and 9 gives
// 5. When given is false the result is absent and v is not converted at all.
double RelativeIndex(TZEVRA& e, const TZEVRAValue& v, double len, double absent, bool given) {
  if (!given) return absent;
  const double r = e.ToIntegerNum(v);
  return r < 0 ? std::max(len + r, 0.0) : std::min(r, len);
}

void ToStringMethod(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                    TZEVRAValue& result) {
  ThisArray a(e, thisArgument);
  TZEVRAValue join;
  a.O->Get(u"join", join);
  TZEVRAValue self = *thisArgument, r;
  // A join replaced by the script is honoured, and it receives the original this value, not the
  // converted object. Without a callable join the text comes from the object prototype's toString.
  if (IsCallable(join)) e.ObjectCall(join.Obj, &self, nullptr, 0, r);
  else TZEVRAObjectPrototype::NativeToString(e, &self, arguments, count, r);
  result = std::move(r);
}

void ToLocaleStringMethod(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t,
                          TZEVRAValue& result) {
  ThisArray a(e, thisArgument);
  const std::uint32_t len = LengthOf(e, a.O);
  // The separator follows the locale's list separator, unlike join, whose default is a comma.
  const char16_t separator = ZEVRALocaleFormatSettings().listSeparator;
  TZEVRATextBuilder r(&e.StringRoom);
  for (std::uint32_t k = 0; k < len; ++k) {
    // An element may itself be an array whose toLocaleString leads back here, so nesting is
    // checked on each round.
    CheckNativeDepth();
    if (k > 0) r.Append(separator);
    TZEVRAValue element;
    GetElement(a.O, k, element);
    TZEVRAValue elementObject;
    e.ToObjectValue(element, elementObject);
    if (elementObject.ValueType != vkObject || !elementObject.Obj) RaiseTypeError(u"No valid object");
    // For a primitive element the object may be a fresh wrapper that nothing else refers to, and
    // it has to outlive the lookup and the call below.
    TZEVRAProtect protect(elementObject.Obj);
    TZEVRAValue f;
    elementObject.Obj->Get(u"toLocaleString", f);
    if (f.ValueType != vkObject || !f.Obj || !f.Obj->HasCall()) RaiseTypeError(u"No callable");
    TZEVRAValue s;
    e.ObjectCall(f.Obj, &elementObject, nullptr, 0, s);
    // A result that is not a string is an error here; it is not converted.
    if (s.ValueType != vkString) RaiseTypeError(u"No string");
    r.Append(s.Str);
  }
  ValueSetString(result, r.Take());
}

void Concat(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
            TZEVRAValue& result) {
  ThisArray a(e, thisArgument);
  TZEVRAObjectArray* out = NewArray(e);
  TZEVRAProtect protect(out);
  std::uint32_t n = 0;
  // Index -1 stands for the this object, which is treated just like the arguments: an array is
  // spread into its elements, anything else is appended as one element. [1,2].concat([3,,], 4)
  // puts 3 at index 2, leaves index 3 a hole, puts 4 at index 4 and ends with length 5.
  for (std::int32_t i = -1; i < count; ++i) {
    TZEVRAValue item = i < 0 ? ObjectValueOf(a.O) : *arguments[i];
    if (item.ValueType == vkObject && dynamic_cast<TZEVRAObjectArray*>(item.Obj)) {
      TZEVRAObject* source = item.Obj;
      const std::uint32_t itemLen = LengthOf(e, source);
      const std::uint32_t base = n;
      // The new length goes through AddArrayLength before any element of this item is copied,
      // because base + k and base + itemLen are plain 32-bit sums.
      AddArrayLength(n, itemLen);
      ForEachIndex(source, 0, itemLen, false, [&](std::uint32_t k) {
        TZEVRAValue v;
        if (GetElement(source, k, v)) DefineElement(out, base + k, v);
        return true;
      });
      n = base + itemLen;
    } else {
      n = AddArrayLength(n, 1);
      DefineElement(out, n - 1, item);
    }
  }
  // Holes define nothing, so trailing ones would be missing from the length if it were not set
  // here.
  out->SetLength(n);
  ValueSetObject(result, out);
}

void Join(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
          TZEVRAValue& result) {
  ThisArray a(e, thisArgument);
  const std::uint32_t len = LengthOf(e, a.O);
  TZEVRAString separatorHolder;
  const std::u16string_view separator =
      count < 1 || arguments[0]->ValueType == vkUndefined ? std::u16string_view(u",")
                                                           : StringOf(e, *arguments[0], separatorHolder);
  // The separators alone set a lower bound for the text, so a huge length fails before the walk:
  // 2^31 elements joined by a comma need 2147483647 units, above the limit of 2^30 - 1.
  if (len > 1) CheckStringLength((len - 1) * static_cast<std::uint64_t>(separator.size()));
  // Built in the engine's heap (counted against its limit and polled as it
  // grows), elements read in place.
  TZEVRATextBuilder r(&e.StringRoom);
  std::uint32_t separators = 0;  // separators written so far
  // Separators are written late, just before the next element that has text. For ["a", undefined,
  // "b"] nothing is written at 0, index 1 is passed over, and index 2 first writes two, giving
  // "a,,b". This lets the walk skip long runs of holes and still get the count right.
  const auto separatorsUpTo = [&](std::uint32_t n) {
    // An empty separator adds no text, so the count jumps ahead instead of looping over what may
    // be billions of positions.
    if (separator.empty()) separators = n;
    for (; separators < n; ++separators) r.Append(separator);
  };
  ForEachIndex(a.O, 0, len, false, [&](std::uint32_t k) {
    // Converting a nested array to text can call join again; an array that contains itself is
    // stopped by this check.
    CheckNativeDepth();
    TZEVRAValue v;
    GetElement(a.O, k, v);
    if (v.ValueType == vkUndefined || v.ValueType == vkNull) return true;
    TZEVRAString holder;
    const std::u16string_view s = StringOf(e, v, holder);
    separatorsUpTo(k);
    r.Append(s);
    return true;
  });
  // Adds the separators after the last element with text. The test for 0 keeps len - 1 from
  // wrapping.
  if (len > 0) separatorsUpTo(len - 1);
  ValueSetString(result, r.Take());
}

void Pop(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  ThisArray a(e, thisArgument);
  const std::uint32_t len = LengthOf(e, a.O);
  if (len == 0) {
    // The length is stored even when nothing is removed, so an array-like without a length ends up
    // with length 0.
    StoreLength(a.O, 0);
    result = TZEVRAValue{};
    return;
  }
  TZEVRAValue element;
  GetElement(a.O, len - 1, element);
  TZEVRAProtectedValues keep;
  // Deleting the element may drop the last reference to its object, which is still to be returned.
  keep.Add(element);
  DeleteElement(a.O, len - 1);
  StoreLength(a.O, len - 1);
  result = std::move(element);
}

void Push(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
          TZEVRAValue& result) {
  ThisArray a(e, thisArgument);
  std::uint32_t n = LengthOf(e, a.O);
  TZEVRAWorkSteps work(e.Heap);
  for (std::int32_t i = 0; i < count; ++i) {
    work.Step();
    // Checked for each element before its store, as n is a 32-bit index and ++n below must not
    // wrap.
    AddArrayLength(n, 1);
    PutElement(a.O, n, *arguments[i]);
    ++n;
  }
  StoreLength(a.O, n);
  ValueSetNumber(result, n);
}

void Reverse(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  ThisArray a(e, thisArgument);
  const std::uint32_t len = LengthOf(e, a.O);
  // The middle element of an odd length has no partner and stays: with length 5 the pairs are 0
  // and 4, 1 and 3.
  const std::uint32_t middle = len / 2;
  TZEVRAWorkSteps work(e.Heap);
  const auto swapPair = [&](std::uint32_t lower) {
    const std::uint32_t upper = len - lower - 1;
    TZEVRAValue lowerValue, upperValue;
    TZEVRAProtectedValues keep;
    const bool lowerExists = GetElement(a.O, lower, lowerValue);
    // The first put overwrites one of the two slots, after which that value may be held only here.
    keep.Add(lowerValue);
    const bool upperExists = GetElement(a.O, upper, upperValue);
    keep.Add(upperValue);
    if (lowerExists && upperExists) {
      PutElement(a.O, lower, upperValue);
      PutElement(a.O, upper, lowerValue);
    } else if (upperExists) {
      PutElement(a.O, lower, upperValue);
      DeleteElement(a.O, upper);
    } else if (lowerExists) {
      PutElement(a.O, upper, lowerValue);
      DeleteElement(a.O, lower);
    }
  };
  if (len <= kZEVRADenseWalkLimit) {
    for (std::uint32_t lower = 0; lower < middle; ++lower) {
      work.Step();
      swapPair(lower);
    }
  } else {
    // Only pairs with an element on either side do anything.
    std::vector<std::uint32_t> lowers;
    // Each index found is mapped to the lower one of its pair: with length 10, both 8 and 1 give
    // 1.
    for (std::uint32_t k : CandidateIndices(a.O, 0, len)) lowers.push_back(k < middle ? k : len - k - 1);
    std::sort(lowers.begin(), lowers.end());
    // A pair with elements on both sides appears twice in the list, and swapping it twice would
    // undo the reversal.
    lowers.erase(std::unique(lowers.begin(), lowers.end()), lowers.end());
    for (std::uint32_t lower : lowers) {
      work.Step();
      // The middle index of an odd length maps to itself, equals middle and is left out here.
      if (lower < middle) swapPair(lower);
    }
  }
  ValueSetObject(result, a.O);
}

// Moves the element at from to to (deleting to when from is missing).
void MoveElement(TZEVRAObject* o, std::uint32_t from, std::uint32_t to) {
  TZEVRAValue v;
  if (GetElement(o, from, v)) {
    TZEVRAProtectedValues keep;
    keep.Add(v);
    PutElement(o, to, v);
  } else {
    // A missing source must leave a hole at the destination, not whatever element was there
    // before.
    DeleteElement(o, to);
  }
}

void Shift(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  ThisArray a(e, thisArgument);
  const std::uint32_t len = LengthOf(e, a.O);
  if (len == 0) {
    StoreLength(a.O, 0);
    result = TZEVRAValue{};
    return;
  }
  TZEVRAValue first;
  GetElement(a.O, 0, first);
  TZEVRAProtectedValues keep;
  // The first move overwrites index 0, so the value to be returned is held from here on.
  keep.Add(first);
  TZEVRAWorkSteps work(e.Heap);
  // ECMA-262 5.1 §15.4.4.9 moves every index below the length, present or
  // not: {length: -1} has 2^32 - 1 of them, which only the host's periodic
  // hook can cut short.
  for (std::uint32_t k = 1; k < len; ++k) {
    work.Step();
    // Going upwards, each slot is read before the next round overwrites it. [a,b,c] becomes
    // [b,c,c], and the delete after the loop removes the leftover at index 2.
    MoveElement(a.O, k, k - 1);
  }
  DeleteElement(a.O, len - 1);
  StoreLength(a.O, len - 1);
  result = std::move(first);
}

void Slice(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
           TZEVRAValue& result) {
  ThisArray a(e, thisArgument);
  const std::uint32_t len = LengthOf(e, a.O);
  const double start = RelativeIndex(e, Arg(arguments, count, 0), len, 0, true);
  // An end passed explicitly as undefined counts as not given and means the length.
  const bool endGiven = count >= 2 && arguments[1]->ValueType != vkUndefined;
  const double final = RelativeIndex(e, Arg(arguments, count, 1), len, len, endGiven);
  TZEVRAObjectArray* out = NewArray(e);
  TZEVRAProtect protect(out);
  const std::uint32_t first = static_cast<std::uint32_t>(start);
  if (final > start) {
    // With length 5, slice(-3, -1) gives start 2 and final 4, so elements 2 and 3 land at 0 and 1.
    // Holes are not defined in the result and stay holes.
    ForEachIndex(a.O, first, static_cast<std::uint64_t>(final), false, [&](std::uint32_t k) {
      TZEVRAValue v;
      if (GetElement(a.O, k, v)) DefineElement(out, k - first, v);
      return true;
    });
  }
  // The length is stored separately so that trailing holes count, and an end at or before the
  // start gives an empty array.
  StoreLength(out, final > start ? final - start : 0);
  ValueSetObject(result, out);
}

void Splice(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
            TZEVRAValue& result) {
  ThisArray a(e, thisArgument);
  const std::uint32_t len = LengthOf(e, a.O);
  TZEVRAObjectArray* out = NewArray(e);
  TZEVRAProtect protect(out);
  const double relativeStart = count >= 1 ? e.ToIntegerNum(*arguments[0]) : 0;
  double actualStart;
  if (-relativeStart > len) actualStart = 0;
  // ECMA-262 5.1 §15.4.4.12 step 6: -0 is not negative, so it starts at 0.
  else if (relativeStart < 0) actualStart = len + relativeStart;
  else actualStart = std::min(relativeStart, static_cast<double>(len));
  // With only a start given the count stays 0 and nothing is removed.
  double deleteCount = 0;
  if (count >= 2) {
    deleteCount = e.ToIntegerNum(*arguments[1]);
    // Negative counts, -0 and NaN all become 0; the next line then limits the count to what
    // follows the start.
    if (std::signbit(deleteCount) || std::isnan(deleteCount)) deleteCount = 0;
    deleteCount = std::min(deleteCount, len - actualStart);
  }
  const std::uint32_t startIndex = static_cast<std::uint32_t>(actualStart);
  const std::uint32_t deleted = static_cast<std::uint32_t>(deleteCount);
  // The removed elements are copied out before anything moves, and out then keeps them alive while
  // their slots are overwritten.
  ForEachIndex(a.O, startIndex, static_cast<std::uint64_t>(startIndex) + deleted, false, [&](std::uint32_t k) {
    TZEVRAValue v;
    if (GetElement(a.O, k, v)) DefineElement(out, k - startIndex, v);
    return true;
  });
  StoreLength(out, deleted);
  const std::uint32_t itemCount = count > 2 ? static_cast<std::uint32_t>(count - 2) : 0;
  // The moves and deletions of §15.4.4.12 steps 12-13 go index by index,
  // polled as shift's are.
  TZEVRAWorkSteps work(e.Heap);
  // Fewer items than removed elements: the tail moves down, lowest index first, so no source is
  // overwritten before it is read. With length 6, splice(1, 3, x) moves 4 to 2 and 5 to 3, deletes
  // 5 and 4, puts x at 1 and stores length 4.
  if (itemCount < deleted) {
    for (std::uint32_t k = startIndex; k < len - deleted; ++k) {
      work.Step();
      MoveElement(a.O, k + deleted, k + itemCount);
    }
    for (std::uint32_t k = len; k > len - deleted + itemCount; --k) {
      work.Step();
      DeleteElement(a.O, k - 1);
    }
  } else if (itemCount > deleted) {
    // More items than removed elements: the tail moves up, so it goes from the highest index down.
    // With length 4, splice(1, 1, x, y, z) moves 3 to 5 and 2 to 4, fills 1 to 3 and stores length
    // 6. The new length is checked before the first move.
    AddArrayLength(len - deleted, itemCount);
    for (std::uint32_t k = len - deleted; k > startIndex; --k) {
      work.Step();
      MoveElement(a.O, k + deleted - 1, k + itemCount - 1);
    }
  }
  // When as many items come in as go out, neither branch above runs and the items simply overwrite
  // the removed slots.
  for (std::uint32_t i = 0; i < itemCount; ++i) {
    work.Step();
    PutElement(a.O, startIndex + i, *arguments[i + 2]);
  }
  StoreLength(a.O, static_cast<double>(len) - deleted + itemCount);
  ValueSetObject(result, out);
}

void Unshift(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
             TZEVRAValue& result) {
  ThisArray a(e, thisArgument);
  const std::uint32_t len = LengthOf(e, a.O);
  const std::uint32_t argCount = static_cast<std::uint32_t>(std::max(count, 0));
  // Checked before the first move, so the index sums below stay within 32 bits.
  AddArrayLength(len, argCount);
  TZEVRAWorkSteps work(e.Heap);
  // Without arguments no element would change place, so the moves are skipped and just the length
  // is stored. Otherwise they run from the top down, since moving index 0 first would overwrite an
  // element not yet read.
  if (argCount > 0)
    for (std::uint32_t k = len; k > 0; --k) {
      work.Step();
      MoveElement(a.O, k - 1, k + argCount - 1);
    }
  for (std::uint32_t i = 0; i < argCount; ++i) {
    work.Step();
    PutElement(a.O, i, *arguments[i]);
  }
  StoreLength(a.O, static_cast<double>(len) + argCount);
  ValueSetNumber(result, static_cast<double>(len) + argCount);
}

void IndexOf(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
             TZEVRAValue& result) {
  ThisArray a(e, thisArgument);
  const std::uint32_t len = LengthOf(e, a.O);
  double found = -1;
  const TZEVRAValue target = Arg(arguments, count, 0);
  if (len > 0) {
    const double n = count >= 2 ? e.ToIntegerNum(*arguments[1]) : 0;
    // A start at or past the length leaves found at -1 without a walk. A negative start counts
    // from the end: with length 5, -2 begins at 3 and -9 at 0.
    if (n < len) {
      const double k = n >= 0 ? n : std::max(len + n, 0.0);
      ForEachIndex(a.O, static_cast<std::uint32_t>(k), len, false, [&](std::uint32_t i) {
        TZEVRAValue v;
        // GetElement is false for a hole, so searching for undefined finds stored undefined values
        // but no holes.
        if (GetElement(a.O, i, v) && e.StrictEquals(v, target)) {
          found = i;
          return false;
        }
        return true;
      });
    }
  }
  ValueSetNumber(result, found);
}

void LastIndexOf(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& result) {
  ThisArray a(e, thisArgument);
  const std::uint32_t len = LengthOf(e, a.O);
  double found = -1;
  const TZEVRAValue target = Arg(arguments, count, 0);
  if (len > 0) {
    const double n = count >= 2 ? e.ToIntegerNum(*arguments[1]) : len - 1.0;
    // A start past the end is pulled back to the last index. A negative one counts from the end
    // and may fall below 0, in which case nothing is searched: with length 5, -2 gives 3 and
    // visits 3, 2, 1, 0, while -6 gives -1.
    const double k = n >= 0 ? std::min(n, len - 1.0) : len + n;
    if (k >= 0) {
      ForEachIndex(a.O, 0, static_cast<std::uint64_t>(k) + 1, true, [&](std::uint32_t i) {
        TZEVRAValue v;
        if (GetElement(a.O, i, v) && e.StrictEquals(v, target)) {
          found = i;
          return false;
        }
        return true;
      });
    }
  }
  ValueSetNumber(result, found);
}

enum class Walk { Every, Some, ForEach, Map, Filter };

// Serves every, some, forEach, map and filter with one walk; Kind decides what is done with each
// callback result. The length is fixed before the first call, so elements a callback appends
// beyond it are not visited.
template <Walk Kind>
void Iterate(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
             TZEVRAValue& result) {
  ThisArray a(e, thisArgument);
  const std::uint32_t len = LengthOf(e, a.O);
  const TZEVRAValue callback = Arg(arguments, count, 0);
  if (!IsCallable(callback)) RaiseTypeError(u"Callback not callable");
  TZEVRAValue thisArg = Arg(arguments, count, 1);
  TZEVRAObjectArray* out = nullptr;
  std::unique_ptr<TZEVRAProtect> protect;
  if (Kind == Walk::Map || Kind == Walk::Filter) {
    out = NewArray(e);
    protect = std::make_unique<TZEVRAProtect>(out);
    // map keeps the positions of its source, so the length is set in advance and holes, trailing
    // ones included, remain. filter packs what it keeps and leaves the length to its stores.
    if (Kind == Walk::Map) out->SetLength(len);
  }
  // The answer for an empty array, or one with holes only: true for every, false for some.
  bool answer = Kind == Walk::Every;
  std::uint32_t kept = 0;
  TZEVRAValue objectValue = ObjectValueOf(a.O);
  ForEachIndex(a.O, 0, len, false, [&](std::uint32_t k) {
    TZEVRAValue v;
    if (!GetElement(a.O, k, v)) return true;
    TZEVRAProtectedValues keep;
    // The callback may remove the element from the array, yet filter still stores it after the
    // call.
    keep.Add(v);
    // The callback gets a pointer to the copy element, so v is left for filter to store.
    TZEVRAValue index = TZEVRAValue::Number(k), element = v, r;
    TZEVRAValuePointer args[3] = {&element, &index, &objectValue};
    e.ObjectCall(callback.Obj, &thisArg, args, 3, r);
    switch (Kind) {
      case Walk::Every:
        // Assigns the answer and, as the value is false, also stops the walk.
        if (!e.ToBool(r)) return answer = false;
        return true;
      case Walk::Some:
        if (e.ToBool(r)) {
          answer = true;
          return false;
        }
        return true;
      case Walk::ForEach: return true;
      case Walk::Map: DefineElement(out, k, r); return true;
      case Walk::Filter:
        if (e.ToBool(r)) DefineElement(out, kept++, v);
        return true;
    }
    return true;
  });
  if (Kind == Walk::Every || Kind == Walk::Some) ValueSetBoolean(result, answer);
  else if (Kind == Walk::ForEach) result = TZEVRAValue{};
  else ValueSetObject(result, out);
}

// Serves reduce and reduceRight, which differ just in the direction of the walk. For [1,,3]
// without an initial value, reduce starts with 1, passes over the hole and calls back once with 1,
// 3 and index 2; reduceRight starts with 3 and calls back with 3, 1 and index 0.
template <bool Right>
void Reduce(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
            TZEVRAValue& result) {
  ThisArray a(e, thisArgument);
  const std::uint32_t len = LengthOf(e, a.O);
  const TZEVRAValue callback = Arg(arguments, count, 0);
  if (!IsCallable(callback)) RaiseTypeError(u"Callback not callable");
  TZEVRAValue accumulator;
  TZEVRAProtectedValues keep;
  bool have = count >= 2;
  if (have) accumulator = *arguments[1];
  else if (len == 0) RaiseTypeError(u"Reduce failed");
  TZEVRAValue objectValue = ObjectValueOf(a.O);
  ForEachIndex(a.O, 0, len, Right, [&](std::uint32_t k) {
    if (!have) {
      // Without an initial value the first element present becomes the accumulator, and the
      // callback is not called for it.
      if (a.O->HasProperty(ArrayIndexToString(k))) {
        GetElement(a.O, k, accumulator);
        keep.Add(accumulator);
        have = true;
      }
      return true;
    }
    TZEVRAValue v;
    if (!GetElement(a.O, k, v)) return true;
    keep.Add(v);
    TZEVRAValue index = TZEVRAValue::Number(k), previous = accumulator, self, r;
    TZEVRAValuePointer args[4] = {&previous, &v, &index, &objectValue};
    e.ObjectCall(callback.Obj, &self, args, 4, r);
    accumulator = std::move(r);
    // The accumulator may be a fresh object known only to this method, so it is held until the
    // method returns.
    keep.Add(accumulator);
    return true;
  });
  // Reached without an accumulator when the length was not 0 but no element was present.
  if (!have) RaiseTypeError(u"Reduce failed");
  result = std::move(accumulator);
}

}  // namespace

TZEVRAObjectArrayPrototype::TZEVRAObjectArrayPrototype(TZEVRA* instance, TZEVRAObject* prototype)
    : TZEVRAObjectArray(instance, prototype, false) {
  SetClassName(kZEVRATextArray);
  SetObjectName(kZEVRATextArray);
  if (instance->Compatibility & kZEVRACompatJS) OverwriteData(u"name", TZEVRAValue::String(u"Array"), 0);
  // RegisterBuiltin makes the methods writable and configurable but not enumerable, so scripts can
  // replace them and enumerating an array does not list them. The last number is the length the
  // function reports, not a limit on its arguments: push reports 1 and takes any number.
  RegisterBuiltin(this, u"toString", ToStringMethod, 0);
  RegisterBuiltin(this, u"toLocaleString", ToLocaleStringMethod, 0);
  RegisterBuiltin(this, u"concat", Concat, 1);
  RegisterBuiltin(this, u"join", Join, 1);
  RegisterBuiltin(this, u"pop", Pop, 0);
  RegisterBuiltin(this, u"push", Push, 1);
  RegisterBuiltin(this, u"reverse", Reverse, 0);
  RegisterBuiltin(this, u"shift", Shift, 0);
  RegisterBuiltin(this, u"slice", Slice, 2);
  RegisterBuiltin(this, u"sort", ArraySort, 1);
  RegisterBuiltin(this, u"splice", Splice, 2);
  RegisterBuiltin(this, u"unshift", Unshift, 1);
  RegisterBuiltin(this, u"indexOf", IndexOf, 1);
  RegisterBuiltin(this, u"lastIndexOf", LastIndexOf, 1);
  RegisterBuiltin(this, u"every", Iterate<Walk::Every>, 1);
  RegisterBuiltin(this, u"some", Iterate<Walk::Some>, 1);
  RegisterBuiltin(this, u"forEach", Iterate<Walk::ForEach>, 1);
  RegisterBuiltin(this, u"map", Iterate<Walk::Map>, 1);
  RegisterBuiltin(this, u"filter", Iterate<Walk::Filter>, 1);
  RegisterBuiltin(this, u"reduce", Reduce<false>, 1);
  RegisterBuiltin(this, u"reduceRight", Reduce<true>, 1);
}

}  // namespace gd::script
