// The lowest unused element identifier: one pass over a 65536-bit set.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace gd {

// Raised when every identifier from 1 to 65535 is taken.
class ENoFreeID : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIDBitSet {
 public:
  // Values outside 0..65535 are ignored (they name no reachable element).
  void Add(std::int64_t id) {
    if (id >= 0 && id <= 65535) words_[std::size_t(id) >> 6] |= std::uint64_t{1} << (id & 63);
  }
  // The lowest identifier in 1..65535 not in the set; 0 when all are taken.
  std::uint16_t LowestFree() const;

 private:
  std::array<std::uint64_t, 1024> words_{};
};

// Over any range of elements with an ID member.
template <typename Elements>
std::uint16_t LowestFreeID(const Elements& elements) {
  TIDBitSet set;
  for (const auto& e : elements) set.Add(static_cast<std::int64_t>(e.ID));
  return set.LowestFree();
}

// The same, raising ENoFreeID ("No free <kind> ID: 1..65535 are all in use").
template <typename Elements>
std::uint16_t RequireFreeID(const Elements& elements, const std::string& kind) {
  const std::uint16_t id = LowestFreeID(elements);
  if (id == 0) throw ENoFreeID("No free " + kind + " ID: 1..65535 are all in use");
  return id;
}

}  // namespace gd
