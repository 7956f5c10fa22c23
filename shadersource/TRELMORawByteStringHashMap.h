// Open-addressing hash map from byte strings to 64-bit values, used by the
// preprocessor for its directive and macro names. Keys compare byte for byte.
// The table keeps its load at most one half and probes with an odd step, so a
// probe sequence visits every cell of the power-of-two table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gd {

std::uint32_t HashRawByteString(std::string_view key);

class TTRELMORawByteStringHashMap {
 public:
  TTRELMORawByteStringHashMap();

  // Consulted by Get for keys this map lacks; not owned.
  const TTRELMORawByteStringHashMap* Parent = nullptr;

  void Clear();
  // Stores or overwrites the value of key.
  void Add(std::string_view key, std::int64_t value);
  void SetValue(std::string_view key, std::int64_t value) { Add(key, value); }
  // The stored value; for a missing key the parent's value, else 0. Callers
  // store values from 1 on, so that 0 means absent.
  std::int64_t Get(std::string_view key) const;

  std::int32_t Count() const { return count_; }
  std::int32_t LogSize() const { return logSize_; }  // the table has 2 << LogSize cells

 private:
  struct Entity {
    std::string Key;
    std::int64_t Value = 0;
  };
  static constexpr std::int32_t kEmpty = -1;
  static constexpr std::int32_t kDeleted = -2;

  std::int32_t FindCell(std::string_view key) const;
  void Grow();

  std::int32_t count_ = 0;
  std::int32_t logSize_ = 0;
  std::int32_t size_ = 0;  // entity slots in use
  std::vector<Entity> entities_;
  std::vector<std::int32_t> entityToCellIndex_;
  std::vector<std::int32_t> cellToEntityIndex_;
};

}  // namespace gd
