/*
 * Turns property keys into small integers through a hash map whose values are positions in two
 * parallel lists, and keeps compiled eval programs in a direct-mapped table. Because an ID is a
 * position in StringList, entries must never be removed or reordered, and HashList has to grow in
 * step. Eval programs belong to shared items: a lookup hands out a share, and the item lists its
 * program with the instance while it lives and destroys it when the last share goes.
 */
#include "script/core/ZEVRAKeyIDs.h"

#include "script/core/ZEVRAASTNodes.h"
#include "script/core/ZEVRACompilerInterface.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRAValue.h"
#include "script/support/ZEVRAHashMap.h"
#include "script/support/ZEVRAStrings.h"

namespace gd::script {

// KeyIDsEnabled must be settled on the instance beforehand: with it off, all three IDs stay -1.
TZEVRAKeyIDManager::TZEVRAKeyIDManager(TZEVRA* instance) : Instance(instance) {
  CallerKeyID = Get(u"caller");
  LengthKeyID = Get(u"length");
  ProtoKeyID = Get(u"__proto__");
}

std::int32_t TZEVRAKeyIDManager::Get(std::u16string_view key, std::uint32_t hash) {
  if (!Instance->KeyIDsEnabled) return -1;
  if (TZEVRAHashMapItem* item = HashMap.GetKey(key, hash)) return static_cast<std::int32_t>(item->Value);
  // Count rises before the test: with Limit 5 and three keys interned, the fourth gets ID 3 and
  // the fifth turns IDs off.
  if (++Count >= Limit) {
    Instance->KeyIDsEnabled = false;  // the list stays: IDs given out keep their keys
    return -1;
  }
  TZEVRAHashMapItem* item = HashMap.NewKey(key, true, hash);
  item->Value = static_cast<std::int64_t>(StringList.size());
  StringList.emplace_back(key);
  HashList.push_back(item->Hash);
  return static_cast<std::int32_t>(item->Value);
}

std::int32_t TZEVRAKeyIDManager::Find(std::u16string_view key, std::uint32_t hash) {
  if (!Instance->KeyIDsEnabled) return -1;
  TZEVRAHashMapItem* item = HashMap.GetKey(key, hash);
  return item ? static_cast<std::int32_t>(item->Value) : -1;
}

const TZEVRAString& TZEVRAKeyIDManager::NoKey() {
  static const TZEVRAString empty;  // holds no block: safe to share between instances
  return empty;
}

const TZEVRAString& TZEVRAKeyIDManager::IndexKey(std::uint32_t index) {
  // Sized in full at first use, so references handed out stay valid. The index itself is not
  // checked.
  if (IndexKeys.empty()) IndexKeys.resize(kIndexKeyCount);
  TZEVRAString& key = IndexKeys[index];
  if (key.empty()) key = ArrayIndexToString(index);
  return key;
}

// ---- eval cache ----

namespace {

// Marks every function body of a cached program (see InEvalCache).
void MarkEvalCacheBodies(TZEVRAASTNode* root) {
  std::vector<TZEVRAASTNode*> work{root};
  const auto push = [&](TZEVRAASTNode*& child) {
    if (child) work.push_back(child);
  };
  while (!work.empty()) {
    TZEVRAASTNode* n = work.back();
    work.pop_back();
    if (n->NodeType == nkFunctionBody) {
      auto* body = static_cast<TZEVRAASTNodeFunctionBody*>(n);
      if (body->InEvalCache) continue;  // reached twice (declarations are listed twice)
      body->InEvalCache = true;
    }
    n->ForEachChild(push);
  }
}

}  // namespace

TZEVRAEvalCacheItem::TZEVRAEvalCacheItem(TZEVRA* instance, std::u16string source, bool isStrict,
                                         TZEVRAASTNodeProgram* program)
    : Instance(instance), Source(std::move(source)), IsStrict(isStrict), Program(program) {
  Instance->LivePrograms.insert(Program);
}

TZEVRAEvalCacheItem::~TZEVRAEvalCacheItem() {
  // Unlisted before it is destroyed, so that the live programs never name a freed tree.
  Instance->LivePrograms.erase(Program);
  DestroyTree(Program);
}

TZEVRAEvalCache::TZEVRAEvalCache(TZEVRA* instance) : Instance(instance) { SetSize(256); }

void TZEVRAEvalCache::SetSize(std::uint32_t n) {
  Slots.clear();
  SlotCount = n == 0 ? 0 : static_cast<std::uint32_t>(RoundUpToPowerOfTwo(n));
  // With 0 slots the mask wraps to all ones; Get returns before using it.
  SlotMask = SlotCount - 1;
  Slots.resize(SlotCount);
}

std::uint32_t TZEVRAEvalCache::Slot(const std::u16string& source, bool isStrict) const {
  const std::uint32_t h = HashString(source);
  // With 256 slots, a hash of 5 gives slot 5 for sloppy code and 249 for strict code.
  return (isStrict ? ~h - 1u : h) & SlotMask;
}

std::shared_ptr<TZEVRAEvalCacheItem> TZEVRAEvalCache::Get(const std::u16string& source, bool isStrict) {
  if (SlotCount == 0) return nullptr;
  std::shared_ptr<TZEVRAEvalCacheItem>& slot = Slots[Slot(source, isStrict)];
  if (slot && slot->IsStrict == isStrict && slot->Source == source) return slot;
  auto tree = CompileProgram(*Instance, UTF16ToUTF8(source), false);
  if (!tree || tree->NodeType != nkProgram) RaiseError(u"No program");
  ++Compilations;
  auto* program = static_cast<TZEVRAASTNodeProgram*>(tree.get());
  // Strict callers make strict eval code (ECMA-262 5.1 §10.1.1).
  if (isStrict) program->Body->IsStrict = true;
  MarkEvalCacheBodies(program);
  auto item = std::make_shared<TZEVRAEvalCacheItem>(Instance, source, isStrict, program);
  // Released after the item exists: if making the item throws, tree still frees the program.
  tree.release();
  slot = item;
  return item;
}

}  // namespace gd::script
