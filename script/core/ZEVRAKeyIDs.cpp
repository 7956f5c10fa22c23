#include "script/core/ZEVRAKeyIDs.h"

#include "script/core/ZEVRA.h"

namespace gd::script {

TZEVRAKeyIDManager::TZEVRAKeyIDManager(TZEVRA* instance) : Instance(instance) {
  CallerKeyID = Get(u"caller");
  LengthKeyID = Get(u"length");
  ProtoKeyID = Get(u"__proto__");
}

std::int32_t TZEVRAKeyIDManager::Get(std::u16string_view key, std::uint32_t hash) {
  if (!Instance->KeyIDsEnabled) return -1;
  if (TZEVRAHashMapItem* item = HashMap.GetKey(key, hash)) return static_cast<std::int32_t>(item->Value);
  if (++Count >= Limit) {
    Instance->KeyIDsEnabled = false;  // the list stays: IDs given out keep their keys
    return -1;
  }
  TZEVRAHashMapItem* item = HashMap.NewKey(key, true, hash);
  item->Value = static_cast<std::int64_t>(StringList.size());
  StringList.emplace_back(key);
  return static_cast<std::int32_t>(item->Value);
}

std::int32_t TZEVRAKeyIDManager::Find(std::u16string_view key, std::uint32_t hash) {
  if (!Instance->KeyIDsEnabled) return -1;
  TZEVRAHashMapItem* item = HashMap.GetKey(key, hash);
  return item ? static_cast<std::int32_t>(item->Value) : -1;
}

const std::u16string& TZEVRAKeyIDManager::KeyOf(std::int32_t id) const {
  static const std::u16string empty;
  if (id < 0 || static_cast<std::size_t>(id) >= StringList.size()) return empty;
  return StringList[static_cast<std::size_t>(id)];
}

}  // namespace gd::script
