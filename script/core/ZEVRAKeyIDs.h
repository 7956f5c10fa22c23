// Key interning: property keys and identifier names become dense 32-bit IDs
// (-1 = none), so property storage, structures and inline caches compare
// integers. "caller", "length" and "__proto__" are interned first (0, 1, 2).
// At the limit (16,777,216 keys) interning stops for good and the instance's
// KeyIDsEnabled goes false; the ID → key list stays readable, so IDs that
// references and caches still carry keep naming their keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/support/ZEVRAHashMap.h"

namespace gd::script {

class TZEVRA;

class TZEVRAKeyIDManager {
 public:
  explicit TZEVRAKeyIDManager(TZEVRA* instance);

  // The key's ID, interning it when needed; -1 once IDs are off.
  std::int32_t Get(std::u16string_view key, std::uint32_t hash = 0);
  // The key's ID when IDs are on and the key is interned; never interns.
  std::int32_t Find(std::u16string_view key, std::uint32_t hash = 0);
  // The key of an ID (empty outside the list).
  const std::u16string& KeyOf(std::int32_t id) const;

  TZEVRA* Instance;
  TZEVRAHashMap HashMap;
  std::vector<std::u16string> StringList;
  std::int64_t Count = 0;
  // Test hook: the count at which interning stops (16,777,216).
  std::int64_t Limit = 0x1000000;
  std::int32_t CallerKeyID = -1;
  std::int32_t LengthKeyID = -1;
  std::int32_t ProtoKeyID = -1;
};

}  // namespace gd::script
