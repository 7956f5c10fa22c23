// Polymorphic inline caches of the interpreter's identifier (LOOKUP) and
// named-property (REF) sites. A site's record keeps up to eight entries
// {structure ID or -2 for a declarative record, index, key ID, depth}, probed
// in the recency order of its order word. A hit hands the reference an index
// and key ID, so that GetValue and PutValue take the object model's index
// paths, which check the pair again. Structure IDs change with every layout
// or prototype change of an object or of anything on its prototype chain, so
// stale entries never match.
//
// Identifier entries are only made where the scopes in between cannot gain
// the name later: not past a declarative record that sloppy direct eval may
// extend, not past an object record (a with object or the global object)
// that did not resolve the name, and in code of a cached eval text (which
// runs in the scopes of every caller) only in the innermost environment.
#pragma once

#include <cstdint>
#include <string>

#include "script/core/ZEVRAObject.h"
#include "script/support/ZEVRAValue.h"

namespace gd::script {

class TZEVRA;
class TZEVRACode;
class TZEVRAEnvironmentRecord;
class TZEVRALexicalEnvironment;
class TZEVRAObject;
struct TZEVRACodePolymorphicInlineCacheInstruction;

// Moves the item named by field j of the order word to field 0.
void ZEVRACachePromote(std::uint32_t& order, int j);
// Makes the least recently used item the most recent one and answers its
// number (the entry to overwrite).
int ZEVRACacheVictim(std::uint32_t& order);

// Resolves an identifier from lex outwards through the site's cache
// (ECMA-262 5.1 §10.2.2.1): answers the record that binds it (nil when none
// does) and sets index and keyID (-1 when the resolution is not cached).
TZEVRAEnvironmentRecord* ZEVRAResolveIdentifier(TZEVRA& e, TZEVRACode& code, TZEVRALexicalEnvironment* lex,
                                                std::u16string_view name, std::uint32_t hash,
                                                std::int32_t cacheIndex, std::int32_t& index, std::int32_t& keyID);

// The property cache of a REF site at code position `position` for the
// object base obj: sets index, keyID and depth (prototype links from obj to
// the holder) when the site knows or learns where the name lives (index and
// keyID left -1 otherwise). The instruction's cache words w6-w9 mirror the
// entry last used: structure ID, depth, index, key ID.
void ZEVRACacheProperty(TZEVRA& e, TZEVRACode& code, std::int32_t position, TZEVRAObject* obj,
                        std::u16string_view name, std::uint32_t hash, std::int32_t cacheIndex, std::int32_t& index,
                        std::int32_t& keyID, std::int32_t& depth);

// The stored property that a cached reference names, straight from the
// holder's index table: only while obj (the base object, or an object
// record's binding object) still has the structure ID the reference was made
// under — any layout or prototype change on its chain since gave it another
// one — and every object up to the holder answers by its stored properties.
// Nil otherwise; the caller then takes the checked paths.
// The first object on obj's chain with the key ID at the index holds the
// property, when obj's structure says that none before it has the key at
// all (the caller compared the structure ID).
inline TZEVRAObjectProperty* ZEVRACachedChainProperty(TZEVRAObject* obj, std::int32_t index, std::int32_t keyID) {
  for (TZEVRAObject* o = obj; o; o = o->Prototype) {
    if (!o->HasOrdinaryAccess()) return nullptr;
    TZEVRAObjectProperty* p = o->Properties.ItemAt(index);
    if (p && p->KeyID == keyID) return p;
  }
  return nullptr;
}

// The same from the parts of a cache entry (an instruction's cache words).
inline TZEVRAObjectProperty* ZEVRACachedProperty(TZEVRAObject* obj, std::uint32_t structureID, std::uint16_t depth,
                                                 std::int32_t index, std::int32_t keyID) {
  if (obj->StructureID != structureID || obj->StructureID == 0 || depth == kZEVRAAbsentDepth) return nullptr;
  TZEVRAObject* o = obj;
  if (depth == kZEVRAUnknownDepth) return ZEVRACachedChainProperty(obj, index, keyID);
  for (std::uint32_t d = depth;; --d) {
    if (!o->HasOrdinaryAccess()) return nullptr;
    if (d == 0) break;
    o = o->Prototype;
    if (!o) return nullptr;
  }
  TZEVRAObjectProperty* p = o->Properties.ItemAt(index);
  return p && p->KeyID == keyID ? p : nullptr;
}
inline TZEVRAObjectProperty* ZEVRACachedProperty(TZEVRAObject* obj, const TZEVRAValue& ref) {
  return ZEVRACachedProperty(obj, ref.ReferenceStructureID, ref.ReferenceDepth, ref.ReferenceIndex, ref.ReferenceID);
}

// The same for a put: the property only when obj itself holds it (depth 0,
// or an unknown depth and obj's own entry at the index has the key ID).
inline TZEVRAObjectProperty* ZEVRACachedOwnProperty(TZEVRAObject* obj, const TZEVRAValue& ref) {
  if (obj->StructureID != ref.ReferenceStructureID || obj->StructureID == 0 || !obj->HasOrdinaryAccess() ||
      (ref.ReferenceDepth != 0 && ref.ReferenceDepth != kZEVRAUnknownDepth))
    return nullptr;
  TZEVRAObjectProperty* p = obj->Properties.ItemAt(ref.ReferenceIndex);
  return p && p->KeyID == ref.ReferenceID ? p : nullptr;
}

// Whether a reference the site's cache made as absent (ReferenceDepth
// kZEVRAAbsentDepth) still holds for obj: obj has the structure ID the
// reference was made under (so no object on its chain has gained the name
// since, under a key ID, which every property of that name has while key
// IDs are given out) and every object on the chain answers by its stored
// properties.
inline bool ZEVRACachedAbsent(TZEVRAObject* obj, std::uint32_t structureID) {
  if (obj->StructureID != structureID || obj->StructureID == 0 || !obj->Instance->KeyIDsEnabled) return false;
  for (TZEVRAObject* o = obj; o; o = o->Prototype)
    if (!o->HasOrdinaryAccess()) return false;
  return true;
}
inline bool ZEVRACachedAbsent(TZEVRAObject* obj, const TZEVRAValue& ref) {
  return ZEVRACachedAbsent(obj, ref.ReferenceStructureID);
}

// Clears the structure ID of every cached reference held in a running
// code's registers: after a structure-ID flush the IDs are given out again
// and must not match a reference made before it.
void ZEVRAForgetReferenceStructures(TZEVRA& e);

// GetValue and PutValue of a reference that carries a cached index and key
// ID (object or environment-record base); false when it carries none, or
// when the binding it names has gone, so the caller resolves by name.
bool ZEVRAGetCachedReference(const TZEVRAValue& ref, TZEVRAValue& out);
bool ZEVRAPutCachedReference(const TZEVRAValue& ref, const TZEVRAValue& value);

}  // namespace gd::script
