// Inline caches of identifier and property sites.
#include "script/core/ZEVRAInlineCache.h"

#include "script/core/ZEVRAASTNodes.h"
#include "script/core/ZEVRACode.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAEnvironment.h"
#include "script/core/ZEVRAKeyIDs.h"
#include "script/core/ZEVRAObject.h"

namespace gd::script {

namespace {

constexpr std::int32_t kDeclarativeEntry = -2;

// The stored property of the name along obj's chain when the cache can
// remember it: every object up to the holder answers by its stored
// properties, and the property has an index and key ID and holds a value,
// getter, setter or writable flag. depth: prototype links from obj to the
// holder. "__proto__" of the "js" dialect is answered by every object
// itself, so it is never remembered, nor is "length" from an array on, which
// answers it without a record. absent: set when every object on the chain
// answers by its stored properties and none has the name.
TZEVRAObjectProperty* CacheableProperty(TZEVRAObject* obj, std::u16string_view name, std::uint32_t hash,
                                        std::int32_t& depth, bool* absent = nullptr) {
  depth = 0;
  if (absent) *absent = false;
  for (TZEVRAObject* o = obj; o; o = o->Prototype, ++depth) {
    if (!o->HasOrdinaryAccess() || (o->OwnLength && name == u"length")) return nullptr;
    if (TZEVRAObjectProperty* p = o->Properties.GetProperty(name, hash)) {
      if (p->KeyID >= 0 && p->PropertyIndex >= 0 && (p->Presents & 15) && depth < kZEVRAUnknownDepth &&
          !((obj->Instance->Compatibility & kZEVRACompatJS) && obj->Instance->KeyIDManager &&
            p->KeyID == obj->Instance->KeyIDManager->ProtoKeyID))
        return p;
      return nullptr;
    }
  }
  if (absent) *absent = true;
  return nullptr;
}

// The key ID under which a site may remember that no object on a chain has
// the name: every property of the name then has that key ID, so the
// structures of the chain tell whether one appears. Not for array-index
// names (their properties may have no key ID), "length" (an array's) and
// "__proto__" (answered by every object in the "js" dialect). -1 otherwise.
std::int32_t AbsentKeyID(TZEVRA& e, std::u16string_view name, std::uint32_t hash) {
  TZEVRAKeyIDManager* ids = e.KeyIDManager.get();
  if (!ids || !e.KeyIDsEnabled) return -1;
  std::int64_t index = 0;
  if (name.empty() || StringToArrayIndex(name, index)) return -1;
  const std::int32_t id = ids->Find(name, hash);
  if (id < 0 || id == ids->LengthKeyID || id == ids->ProtoKeyID || id == ids->CallerKeyID) return -1;
  return id;
}

TZEVRACodePolymorphicInlineCacheInstruction* SiteCache(TZEVRA& e, TZEVRACode& code, std::int32_t cacheIndex) {
  if (!e.KeyIDsEnabled || cacheIndex < 0 ||
      static_cast<std::size_t>(cacheIndex) >= code.PolymorphicInlineCacheInstructions.size())
    return nullptr;
  return &code.PolymorphicInlineCacheInstructions[static_cast<std::size_t>(cacheIndex)];
}

void Fill(TZEVRACodePolymorphicInlineCacheInstruction& cache, std::int32_t structureID, std::int32_t index,
          std::int32_t keyID, std::int32_t depth) {
  --cache.FillCredit;
  TZEVRACodePolymorphicInlineCacheItem& item = cache.Items[ZEVRACacheVictim(cache.Order)];
  item.StructureID = structureID;
  item.Index = index;
  item.KeyID = keyID;
  item.Depth = depth;
}

TZEVRADeclarativeEnvironmentRecord::Item* IndexedItem(TZEVRADeclarativeEnvironmentRecord* record,
                                                      std::int32_t index, std::int32_t keyID) {
  const auto i = static_cast<std::size_t>(index);
  if (index < 0 || i >= record->IndexItems.size()) return nullptr;
  TZEVRADeclarativeEnvironmentRecord::Item* item = record->IndexItems[i];
  return item && item->IndexKeyID == keyID ? item : nullptr;
}

}  // namespace

void ZEVRACachePromote(std::uint32_t& order, int j) {
  if (j <= 0) return;
  const std::uint32_t item = (order >> (4 * j)) & 15u;
  const std::uint32_t below = order & ((1u << (4 * j)) - 1u);
  const std::uint32_t above = j == 7 ? 0u : order & ~((1u << (4 * (j + 1))) - 1u);
  order = above | (below << 4) | item;
}

int ZEVRACacheVictim(std::uint32_t& order) {
  order = (order << 4) | (order >> 28);
  return static_cast<int>(order & 7u);
}

TZEVRAEnvironmentRecord* ZEVRAResolveIdentifier(TZEVRA& e, TZEVRACode& code, TZEVRALexicalEnvironment* lex,
                                                std::u16string_view name, std::uint32_t hash,
                                                std::int32_t cacheIndex, std::int32_t& index, std::int32_t& keyID) {
  index = keyID = -1;
  TZEVRACodePolymorphicInlineCacheInstruction* cache = SiteCache(e, code, cacheIndex);
  if (cache) {
    for (int j = 0; j < 8; ++j) {
      const TZEVRACodePolymorphicInlineCacheItem& item = cache->Items[(cache->Order >> (4 * j)) & 7u];
      if (item.StructureID == -1) continue;
      TZEVRALexicalEnvironment* env = lex;
      for (std::int32_t d = item.Depth; env && d > 0; --d) env = env->Outer;
      TZEVRAEnvironmentRecord* record = env ? env->EnvironmentRecord : nullptr;
      if (!record) continue;
      if (item.StructureID == kDeclarativeEntry) {
        if (record->IsObjectRecord ||
            !IndexedItem(static_cast<TZEVRADeclarativeEnvironmentRecord*>(record), item.Index, item.KeyID))
          continue;
      } else {
        if (!record->IsObjectRecord) continue;
        TZEVRAObject* obj = static_cast<TZEVRAObjectEnvironmentRecord*>(record)->BindingObject;
        if (!obj || obj->StructureID == 0 || obj->StructureID != static_cast<std::uint32_t>(item.StructureID) ||
            !obj->HasOrdinaryAccess())
          continue;
      }
      index = item.Index;
      keyID = item.KeyID;
      ZEVRACachePromote(cache->Order, j);
      return record;
    }
  }
  // Miss: resolve by name, remembering the binding where that is safe.
  bool cacheable = cache != nullptr && cache->FillCredit > 0;
  const bool innermostOnly = code.Body && code.Body->InEvalCache;
  std::int32_t depth = 0;
  for (TZEVRALexicalEnvironment* env = lex; env; env = env->Outer, ++depth) {
    TZEVRAEnvironmentRecord* record = env->EnvironmentRecord;
    if (!record) continue;
    // Sloppy direct eval may add bindings to this record later.
    if (record->EvalReferenced && !record->IsStrict) cacheable = false;
    if (innermostOnly && depth > 0) cacheable = false;
    if (!record->IsObjectRecord) {
      auto* declarative = static_cast<TZEVRADeclarativeEnvironmentRecord*>(record);
      const std::int32_t bindingIndex = declarative->BindingIndex(name);
      if (bindingIndex == -2) continue;
      const TZEVRADeclarativeEnvironmentRecord::Item* item =
          bindingIndex >= 0 && static_cast<std::size_t>(bindingIndex) < declarative->IndexItems.size()
              ? declarative->IndexItems[static_cast<std::size_t>(bindingIndex)]
              : nullptr;
      if (cacheable && item && item->IndexKeyID >= 0) {
        index = bindingIndex;
        keyID = item->IndexKeyID;
        Fill(*cache, kDeclarativeEntry, index, keyID, depth);
      }
      return record;
    }
    TZEVRAObject* obj = static_cast<TZEVRAObjectEnvironmentRecord*>(record)->BindingObject;
    if (!obj) continue;
    std::int32_t holderDepth = 0;
    TZEVRAObjectProperty* p = cacheable ? CacheableProperty(obj, name, hash, holderDepth) : nullptr;
    if (p || record->HasBinding(name, hash)) {
      if (p) {
        const std::int32_t propertyIndex = p->PropertyIndex, propertyKeyID = p->KeyID;
        // Giving the chain structure IDs may exhaust them, which flushes
        // every cache: then this resolution is not remembered either.
        if (obj->ValidateStructure() && obj->StructureID != 0) {
          index = propertyIndex;
          keyID = propertyKeyID;
          Fill(*cache, static_cast<std::int32_t>(obj->StructureID), index, keyID, depth);
        }
      }
      return record;
    }
    // A with object (or any binding object) that lacks the name may gain it
    // later, and a cached hit further out would then read the wrong binding.
    cacheable = false;
  }
  return nullptr;
}

void ZEVRACacheProperty(TZEVRA& e, TZEVRACode& code, std::int32_t position, TZEVRAObject* obj,
                        std::u16string_view name, std::uint32_t hash, std::int32_t cacheIndex, std::int32_t& index,
                        std::int32_t& keyID, std::int32_t& depth) {
  index = keyID = -1;
  depth = 0;
  TZEVRACodePolymorphicInlineCacheInstruction* cache = SiteCache(e, code, cacheIndex);
  if (!cache || !obj || !obj->HasOrdinaryAccess()) return;
  // The cache words of the instruction mirror the entry last used.
  const auto words = [&](const TZEVRACodePolymorphicInlineCacheItem& item) {
    const auto at = static_cast<std::size_t>(position) + 7;
    if (at + 3 >= code.Words.size()) return;
    code.Words[at] = static_cast<std::uint32_t>(item.StructureID);
    code.Words[at + 1] = static_cast<std::uint32_t>(item.Depth);
    code.Words[at + 2] = static_cast<std::uint32_t>(item.Index);
    code.Words[at + 3] = static_cast<std::uint32_t>(item.KeyID);
  };
  const auto probe = [&](std::uint32_t structureID) {
    for (int j = 0; j < 8; ++j) {
      const TZEVRACodePolymorphicInlineCacheItem& item = cache->Items[(cache->Order >> (4 * j)) & 7u];
      if (item.StructureID < 1 || static_cast<std::uint32_t>(item.StructureID) != structureID) continue;
      index = item.Index;
      keyID = item.KeyID;
      depth = item.Depth;
      if (j > 0) {
        ZEVRACachePromote(cache->Order, j);
        words(item);
      }
      return true;
    }
    return false;
  };
  if (obj->StructureID != 0 && probe(obj->StructureID)) return;
  if (cache->FillCredit <= 0) return;
  std::int32_t holderDepth = 0;
  bool absent = false;
  TZEVRAObjectProperty* p = CacheableProperty(obj, name, hash, holderDepth, &absent);
  std::int32_t propertyIndex = -1, propertyKeyID = -1;
  if (p) {
    propertyIndex = p->PropertyIndex;
    propertyKeyID = p->KeyID;
  } else {
    // No object on the chain has the name: remembered as absent (reads
    // give undefined, puts append along the structure's transition).
    propertyKeyID = absent ? AbsentKeyID(e, name, hash) : -1;
    if (propertyKeyID < 0) return;
    holderDepth = kZEVRAAbsentDepth;
  }
  const bool hadStructure = obj->StructureID != 0;
  if (!obj->ValidateStructure() || obj->StructureID == 0) return;
  // An object that only now got its structure ID may share it with an entry.
  if (!hadStructure && probe(obj->StructureID)) return;
  index = propertyIndex;
  keyID = propertyKeyID;
  depth = holderDepth;
  Fill(*cache, static_cast<std::int32_t>(obj->StructureID), index, keyID, depth);
  words(cache->Items[cache->Order & 7u]);
}

namespace {

// The object whose structure a cached reference was made under: the base
// object, or an object record's binding object.
TZEVRAObject* StructureHolder(const TZEVRAValue& ref) {
  if (ref.Base.ValueType == rbkObject) return ref.Base.Obj;
  if (ref.Base.ValueType == rbkEnvironmentRecord && ref.Base.EnvRec && ref.Base.EnvRec->IsObjectRecord)
    return static_cast<TZEVRAObjectEnvironmentRecord*>(ref.Base.EnvRec)->BindingObject;
  return nullptr;
}

}  // namespace

bool ZEVRAGetCachedReference(const TZEVRAValue& ref, TZEVRAValue& out) {
  // (An absent name's reference names no index: resolved by name.)
  if (ref.ReferenceID < 0 || ref.ReferenceDepth == kZEVRAAbsentDepth) return false;
  const bool strict = ref.ReferenceIsStrict != 0;
  if (ref.Base.ValueType == rbkObject) {
    // The index pair holds only under the structure it was found for.
    TZEVRAObject* obj = ref.Base.Obj;
    if (!obj || obj->StructureID == 0 || obj->StructureID != ref.ReferenceStructureID) return false;
    obj->GetIndex(ref.ReferenceIndex, ref.ReferenceID, out, obj);
    return true;
  }
  if (ref.Base.ValueType != rbkEnvironmentRecord || !ref.Base.EnvRec) return false;
  TZEVRAEnvironmentRecord* record = ref.Base.EnvRec;
  if (!record->IsObjectRecord) {
    if (!IndexedItem(static_cast<TZEVRADeclarativeEnvironmentRecord*>(record), ref.ReferenceIndex, ref.ReferenceID))
      return false;
  } else {
    TZEVRAObject* obj = StructureHolder(ref);
    if (!obj || obj->StructureID == 0 || obj->StructureID != ref.ReferenceStructureID) return false;
  }
  record->GetIndexValue(ref.ReferenceIndex, ref.ReferenceID, strict, out);
  return true;
}

bool ZEVRAPutCachedReference(const TZEVRAValue& ref, const TZEVRAValue& value) {
  if (ref.ReferenceID < 0 || ref.ReferenceDepth == kZEVRAAbsentDepth) return false;
  const bool strict = ref.ReferenceIsStrict != 0;
  if (ref.Base.ValueType == rbkObject) {
    TZEVRAObject* obj = ref.Base.Obj;
    if (!obj || obj->StructureID == 0 || obj->StructureID != ref.ReferenceStructureID) return false;
    obj->PutIndex(ref.ReferenceIndex, ref.ReferenceID, value, strict);
    return true;
  }
  if (ref.Base.ValueType != rbkEnvironmentRecord || !ref.Base.EnvRec) return false;
  TZEVRAEnvironmentRecord* record = ref.Base.EnvRec;
  if (!record->IsObjectRecord) {
    // Immutable bindings keep their by-name rules (ignored in sloppy code).
    const auto* item =
        IndexedItem(static_cast<TZEVRADeclarativeEnvironmentRecord*>(record), ref.ReferenceIndex, ref.ReferenceID);
    if (!item || !item->Mutable) return false;
  } else {
    TZEVRAObject* obj = StructureHolder(ref);
    if (!obj || obj->StructureID == 0 || obj->StructureID != ref.ReferenceStructureID) return false;
  }
  record->SetIndexValue(ref.ReferenceIndex, ref.ReferenceID, value, strict);
  return true;
}

}  // namespace gd::script
