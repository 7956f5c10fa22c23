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

#include "script/core/ZEVRAValue.h"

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
// object base obj: sets index and keyID when the site knows or learns where
// the name lives (left -1 otherwise).
void ZEVRACacheProperty(TZEVRA& e, TZEVRACode& code, std::int32_t position, TZEVRAObject* obj,
                        std::u16string_view name, std::uint32_t hash, std::int32_t cacheIndex, bool strict,
                        std::int32_t& index, std::int32_t& keyID);

// GetValue and PutValue of a reference that carries a cached index and key
// ID (object or environment-record base); false when it carries none, or
// when the binding it names has gone, so the caller resolves by name.
bool ZEVRAGetCachedReference(const TZEVRAValue& ref, TZEVRAValue& out);
bool ZEVRAPutCachedReference(const TZEVRAValue& ref, const TZEVRAValue& value);

}  // namespace gd::script
