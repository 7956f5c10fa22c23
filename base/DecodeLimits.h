// The largest output any decoder of untrusted data (Inflate, LZMA, ZIP
// entries) produces unless its caller sets another limit. Sizes written in
// headers are hints at most: buffers grow with the data actually decoded and
// stop at this limit.
#pragma once

#include <cstdint>

namespace gd {

inline constexpr std::uint64_t kMaxDecodedSize = std::uint64_t{1} << 31;  // 2 GiB

}  // namespace gd
