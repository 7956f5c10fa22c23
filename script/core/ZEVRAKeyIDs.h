// Key interning: property keys and identifier names become dense 32-bit IDs
// (-1 = none), so property storage, structures and inline caches compare
// integers. "caller", "length" and "__proto__" are interned first (0, 1, 2).
// At the limit (16,777,216 keys) interning stops for good and the instance's
// KeyIDsEnabled goes false; the ID → key list stays readable, so IDs that
// references and caches still carry keep naming their keys.
//
// The eval cache keeps the compiled programs of recent eval texts (at most
// 256 UTF-16 units long), direct-mapped by the text's hash and strictness, so
// a script that evaluates the same text again compiles it once. A cached
// program stays among the instance's live programs (a collector root) for as
// long as its item lives; a running eval holds its item, so replacing the
// slot meanwhile never frees a program that runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/support/ZEVRAHashMap.h"
#include "script/support/ZEVRAString.h"

namespace gd::script {

class TZEVRA;
class TZEVRAASTNodeProgram;

class TZEVRAKeyIDManager {
 public:
  explicit TZEVRAKeyIDManager(TZEVRA* instance);

  // The key's ID, interning it when needed; -1 once IDs are off.
  std::int32_t Get(std::u16string_view key, std::uint32_t hash = 0);
  // The key's ID when IDs are on and the key is interned; never interns.
  std::int32_t Find(std::u16string_view key, std::uint32_t hash = 0);
  // The key of an ID (empty outside the list): the one shared string every
  // property and binding of that key holds. (Inline: every record made by
  // key ID takes its key from here.)
  const TZEVRAString& KeyOf(std::int32_t id) const {
    return static_cast<std::size_t>(id) < StringList.size() ? StringList[static_cast<std::size_t>(id)] : NoKey();
  }
  // HashString of the key of an ID in the list (kept from its interning).
  std::uint32_t HashOf(std::int32_t id) const { return HashList[static_cast<std::size_t>(id)]; }
  // The decimal key of an array index below kIndexKeyCount, made once per
  // instance and shared by every element property of that index (array
  // indexes get no key ID).
  static constexpr std::uint32_t kIndexKeyCount = 1024;
  const TZEVRAString& IndexKey(std::uint32_t index);

  TZEVRA* Instance;
  TZEVRAHashMap HashMap;
  std::vector<TZEVRAString> StringList;
  std::vector<std::uint32_t> HashList;  // beside StringList
  std::vector<TZEVRAString> IndexKeys;
  std::int64_t Count = 0;
  // Test hook: the count at which interning stops (16,777,216).
  std::int64_t Limit = 0x1000000;
  std::int32_t CallerKeyID = -1;
  std::int32_t LengthKeyID = -1;
  std::int32_t ProtoKeyID = -1;

 private:
  static const TZEVRAString& NoKey();
};

// One compiled eval text.
class TZEVRAEvalCacheItem {
 public:
  TZEVRAEvalCacheItem(TZEVRA* instance, std::u16string source, bool isStrict, TZEVRAASTNodeProgram* program);
  // Leaves the live programs and frees the program.
  ~TZEVRAEvalCacheItem();
  TZEVRAEvalCacheItem(const TZEVRAEvalCacheItem&) = delete;
  TZEVRAEvalCacheItem& operator=(const TZEVRAEvalCacheItem&) = delete;

  TZEVRA* Instance;
  std::u16string Source;
  bool IsStrict;
  TZEVRAASTNodeProgram* Program;
};

class TZEVRAEvalCache {
 public:
  explicit TZEVRAEvalCache(TZEVRA* instance);
  TZEVRAEvalCache(const TZEVRAEvalCache&) = delete;
  TZEVRAEvalCache& operator=(const TZEVRAEvalCache&) = delete;

  // Drops every item; n slots (rounded up to a power of two; 0 switches the
  // cache off).
  void SetSize(std::uint32_t n);
  // The item for the text and strictness, compiling it on a miss (the new
  // item replaces the slot's). Compile errors pass out and leave the slot.
  // The caller sets the instance's strictness to isStrict first.
  std::shared_ptr<TZEVRAEvalCacheItem> Get(const std::u16string& source, bool isStrict);
  // The slot of a text: its hash, complemented minus one for strict code.
  std::uint32_t Slot(const std::u16string& source, bool isStrict) const;

  TZEVRA* Instance;
  std::uint32_t SlotCount = 0;
  std::uint32_t SlotMask = 0;
  std::vector<std::shared_ptr<TZEVRAEvalCacheItem>> Slots;
  std::uint32_t MaxSourceLength = 256;
  // Test hook: the texts compiled through the cache.
  std::uint64_t Compilations = 0;
};

}  // namespace gd::script
