// Array.prototype (ECMA-262 5.1 §15.4.4): an array of length 0 with the
// twenty-one generic methods, which work on any object through [[Get]],
// [[Put]], [[Delete]] and [[DefineOwnProperty]] (sort: ZEVRAObjectArraySort).
#pragma once

#include <cstdint>
#include <vector>

#include "script/core/ZEVRAObjectArray.h"

namespace gd::script {

class TZEVRAObjectArrayPrototype : public TZEVRAObjectArray {
 public:
  TZEVRAObjectArrayPrototype(TZEVRA* instance, TZEVRAObject* prototype);
};

// Array.prototype.sort (ECMA-262 5.1 §15.4.4.11): an in-place introspective
// sort that reads and writes the elements through [[Get]], [[Put]] and
// [[Delete]].
void ArraySort(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
               TZEVRAValue& result);

// Index ranges longer than this are walked through the indices that exist
// on the object and its prototype chain instead of one by one.
inline constexpr std::uint64_t kZEVRADenseWalkLimit = 1u << 20;

// The array indices in [begin, end) that the object or an object on its
// prototype chain may hold, ascending (for long ranges of sparse objects).
std::vector<std::uint32_t> CandidateIndices(TZEVRAObject* o, std::uint32_t begin, std::uint64_t end);

}  // namespace gd::script
