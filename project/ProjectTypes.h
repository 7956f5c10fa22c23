// Small value types shared by the project record and its readers.
#pragma once

#include <cstdint>

namespace gd {

using LongBool = std::int32_t;  // 32-bit truth value, -1 for true
inline constexpr LongBool kLongTrue = -1;

}  // namespace gd
