#include "editor/core/FreeIDSearch.h"

#include <bit>

namespace gd {

std::uint16_t TIDBitSet::LowestFree() const {
  // Identifier 0 means "none" and is never handed out.
  const std::uint64_t first = words_[0] | 1u;
  if (first != ~std::uint64_t{0}) return static_cast<std::uint16_t>(std::countr_one(first));
  for (std::size_t w = 1; w < words_.size(); ++w)
    if (words_[w] != ~std::uint64_t{0})
      return static_cast<std::uint16_t>(w * 64 + std::size_t(std::countr_one(words_[w])));
  return 0;
}

}  // namespace gd
