/*
 * Gives the built-in methods a common way to reach the engine: plain functions wrapped as native
 * script functions, this converted to an object, lengths read, result arrays made and filled. The
 * guards belong before or during costly work: CheckStringLength before a text is built,
 * CheckNativeDepth where code recurses, a poll before each window of a long search. NewArray
 * registers its array with the collector but does not protect it, so callers do.
 */
#include "script/builtins/ZEVRABuiltins.h"

#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAStackGuard.h"
#include "script/support/ZEVRAHashMap.h"

namespace gd::script {

TZEVRAObject* RegisterBuiltin(TZEVRAObject* owner, std::u16string_view name, TZEVRABuiltinMethod method,
                              std::int32_t length) {
  TZEVRA* e = owner->Instance;
  return owner->RegisterNativeFunction(
      name,
      [e, method](TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
        method(*e, thisArgument, arguments, count, result);
      },
      length, kZEVRAWritable | kZEVRAConfigurable);
}

void CheckStringLength(std::size_t length) {
  if (length > kZEVRAMaxStringLength) RaiseRangeError(u"String too long");
  // The text being built lives outside the engine's heap until it becomes
  // a string: it must fit in what the heap limit leaves.
  ZEVRACheckHeapRoom(std::uint64_t(length) * sizeof(char16_t));
}

namespace {
constexpr std::size_t kSearchWindow = std::size_t(1) << 20;
}  // namespace

std::size_t FindPolled(TZEVRA& e, std::u16string_view s, std::u16string_view t, std::size_t from) {
  if (from > s.size()) return std::u16string_view::npos;
  if (s.size() - from <= kSearchWindow) return s.find(t, from);
  // Each pass tries 1048576 starts. Neighbouring windows overlap by t.size() - 1 units, so a match
  // lying across the edge is not lost.
  for (std::size_t at = from;; at += kSearchWindow) {
    e.Heap.PollWork(ZEVRACharsAsWork(kSearchWindow));
    // The window takes in the starts at..at+kSearchWindow-1 and the text a
    // match starting there needs.
    const std::size_t end = std::min(s.size(), at + kSearchWindow - 1 + t.size());
    const std::size_t r = s.substr(at, end - at).find(t);
    if (r != std::u16string_view::npos) return at + r;
    if (end == s.size()) return std::u16string_view::npos;
  }
}

std::size_t FindLastPolled(TZEVRA& e, std::u16string_view s, std::u16string_view t, std::size_t from) {
  if (t.size() > s.size()) return std::u16string_view::npos;
  // No match can start past s.size() - t.size(); the test above keeps this subtraction from
  // wrapping.
  std::size_t high = std::min(from, s.size() - t.size());  // the last start to try
  if (high <= kSearchWindow) return s.rfind(t, high);
  for (;;) {
    e.Heap.PollWork(ZEVRACharsAsWork(kSearchWindow));
    const std::size_t low = high >= kSearchWindow ? high - kSearchWindow + 1 : 0;
    const std::size_t r = s.substr(low, high - low + t.size()).rfind(t);
    if (r != std::u16string_view::npos) return low + r;
    if (low == 0) return std::u16string_view::npos;
    // The starts low to high are done. low is not 0 here, so the subtraction cannot wrap.
    high = low - 1;
  }
}

void CheckNativeDepth() {
  char probe;
  // The address of a local stands for the current stack position, which assumes a stack that grows
  // downwards.
  if (reinterpret_cast<std::uintptr_t>(&probe) < StackGuardLimit()) RaiseRecursionLimitReached();
}

TZEVRAObjectArray* NewArray(TZEVRA& e) {
  auto* a = new TZEVRAObjectArray(&e, e.ArrayPrototype, false);
  e.GarbageCollector->Add(a);
  return a;
}

TZEVRAObject* ThisObject(TZEVRA& e, TZEVRAValue* thisArgument) {
  TZEVRAValue o;
  e.ToObjectValue(thisArgument ? *thisArgument : UndefinedValue, o);
  if (o.ValueType != vkObject || !o.Obj) RaiseTypeError(u"Null this object");
  return o.Obj;
}

std::uint32_t LengthKeyHash() {
  static const std::uint32_t hash = HashString(u"length");
  return hash;
}

std::uint32_t LengthOf(TZEVRA& e, TZEVRAObject* o) {
  TZEVRAValue v;
  o->Get(u"length", v, nullptr, LengthKeyHash());
  return e.ToUInt32(v);
}

void DefineElement(TZEVRAObject* a, std::uint32_t index, const TZEVRAValue& value) {
  TZEVRAObjectPropertyDescriptor d;
  MakeDataDescriptor(d, value, kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable);
  // Defining an own property, unlike a put, does not consult setters or read-only elements on the
  // prototype chain.
  a->DefineOwnProperty(ArrayIndexToString(index), d, false);
}

}  // namespace gd::script
