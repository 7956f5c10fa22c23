// Hash map, lists and trees of the script engine: the documented edge cases,
// and random operation sequences against the standard containers with the
// balance rules of the trees checked after every step.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRAHashMap.h"
#include "script/support/ZEVRALists.h"
#include "script/support/ZEVRATrees.h"

using namespace gd::script;

namespace {

// Checks the script engine's hash map, lists, trees and trie at their documented edges, then
// against standard containers driven by the same random operations. Key turns a number into a
// distinct string, so the random tests can share a small or large key range: base-37 digits follow
// "k", lowest first, giving "k" for 0 and "k01" for 37. Generators have fixed seeds, so a failing
// step comes back on the next run. The tree tests pass the root to CheckAA after each change, and
// compare the node count with the reference map.
std::u16string Key(std::uint32_t n) {
  std::u16string s = u"k";
  for (; n != 0; n /= 37) s += char16_t(u'0' + n % 37);
  return s;
}

}  // namespace

// The hash keeps only 32 bits of state. That is enough because xor and multiplication never carry
// high bits downwards: 435 is 0x1B3, the low part of the 64-bit prime, and 0x84222325 is the low
// half of the 64-bit start value.
TEST(ZEVRAHashMap, HashStringValues) {
  EXPECT_EQ(HashString(u""), 0x84222325u);
  EXPECT_EQ(HashString(u"a"), (0x84222325u ^ 0x61u) * 435u);
  // Reference: the low 32 bits of 64-bit FNV-1a over the code units.
  for (std::u16string s : {std::u16string(u"length"), std::u16string(u"\u00e9\uffff\xd800x"), Key(123456789)}) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (char16_t u : s) h = (h ^ u) * 0x100000001B3ull;
    // A result of 0 is reserved, so it is replaced by 0xFFFFFFFF here just as in HashString.
    EXPECT_EQ(HashString(s), std::uint32_t(h) ? std::uint32_t(h) : 0xFFFFFFFFu);
  }
  // A string whose state ends at 0 (0 is reserved for "no hash"): two
  // units that leave a state below 0x10000, then that state as the unit.
  bool found = false;
  // The multiplier 435 is odd, so a state becomes 0 only when the xor before it gives 0. That
  // needs a state that fits in one 16-bit unit; appending that same unit then cancels it.
  for (std::uint32_t u1 = 0; u1 < 0x10000 && !found; ++u1)
    for (std::uint32_t u2 = 0; u2 < 0x10000 && !found; ++u2) {
      const std::uint32_t s2 = (((0x84222325u ^ u1) * 435u) ^ u2) * 435u;
      if (s2 < 0x10000) {
        EXPECT_EQ(HashString(std::u16string{char16_t(u1), char16_t(u2), char16_t(s2)}), 0xFFFFFFFFu);
        found = true;
      }
    }
  // Without this check the test would pass silently if the search never met a suitable pair.
  EXPECT_TRUE(found);
}

TEST(ZEVRAHashMap, LookupAndLastFound) {
  TZEVRAHashMap map;
  EXPECT_EQ(map.GetKey(u"x"), nullptr);
  EXPECT_EQ(map.ItemCount(), 0u);
  EXPECT_EQ(map.LastFound(), nullptr);
  TZEVRAHashMapItem* a = map.NewKey(u"a");
  a->Value = 7;
  map.NewKey(u"b")->Value = 8;
  EXPECT_EQ(map.GetKey(u"a"), a);
  EXPECT_EQ(map.LastFound(), a);
  // 12345 is not the hash of "a", so a lookup by hash would miss. The hit shows that the
  // last-found item is compared by key first.
  EXPECT_EQ(map.GetKey(u"a", 12345), a);  // answered from the last-found item, hash unused
  // Without the force flag, NewKey on a present key hands back the existing item and the count
  // stays at 2.
  EXPECT_EQ(map.NewKey(u"a"), a);
  EXPECT_EQ(map.ItemCount(), 2u);
  // Forced insertion adds a duplicate; lookups find the first in the chain.
  TZEVRAHashMapItem* dup = map.NewKey(u"a", true);
  EXPECT_NE(dup, a);
  EXPECT_EQ(map.ItemCount(), 3u);
  map.NewKey(u"c");
  TZEVRAHashMapItem* got = map.GetKey(u"a");
  // Either duplicate is accepted, because the test fixes only that a lookup finds one of them, not
  // which one heads the chain.
  EXPECT_TRUE(got == a || got == dup);
  map.Clear();
  EXPECT_EQ(map.BucketCount(), 256u);
  EXPECT_EQ(map.ItemCount(), 0u);
  EXPECT_EQ(map.First(), nullptr);
  EXPECT_EQ(map.GetKey(u"a"), nullptr);
}

TEST(ZEVRAHashMap, MoveToFrontInChain) {
  TZEVRAHashMap map;
  // Keys of one bucket.
  std::vector<std::u16string> same;
  // With 256 buckets the low eight bits of the hash choose the bucket. Key(0) defines the target,
  // so it is also the first entry of the list built below.
  const std::uint32_t bucket = HashString(Key(0)) & 255u;
  for (std::uint32_t n = 0; same.size() < 3; ++n)
    if ((HashString(Key(n)) & 255u) == bucket) same.push_back(Key(n));
  for (auto& k : same) map.NewKey(k);
  // New items join the end of their chain: after three insertions the oldest is still in front.
  EXPECT_EQ(map.BucketFirst(bucket)->Key, same[0]);
  map.GetKey(same[0]);  // the first of its chain: nothing moves
  // A hit further down is moved to the front while the others keep their order, so 0, 1, 2 becomes
  // 2, 0, 1. Code that holds HashNext across a lookup must expect this.
  map.GetKey(same[2]);
  EXPECT_EQ(map.BucketFirst(bucket)->Key, same[2]);
  EXPECT_EQ(map.BucketFirst(bucket)->HashNext->Key, same[0]);
  EXPECT_EQ(map.BucketFirst(bucket)->HashNext->HashNext->Key, same[1]);
  EXPECT_EQ(map.BucketFirst(bucket)->HashNext->HashNext->HashNext, nullptr);
}

TEST(ZEVRAHashMap, GrowthOneDoublingPerCallAndCap) {
  TZEVRAHashMap map;
  // Fill every bucket once, then add until the items reach five per bucket.
  std::vector<bool> used(256);
  // Only a key that lands in an empty bucket is inserted, so this phase ends with exactly 256
  // items, one in each bucket.
  std::uint32_t n = 0, filled = 0;
  while (filled < 256) {
    const std::uint32_t b = HashString(Key(n)) & 255u;
    if (!used[b]) {
      used[b] = true;
      ++filled;
      map.NewKey(Key(n));
    }
    ++n;
  }
  // The "x" prefix keeps these keys apart from the "k" keys above, so each call adds one item and
  // the loop stops at exactly 1279. One more makes 1280 = 5 * 256 and doubles the table.
  for (std::uint32_t k = 0; map.ItemCount() < 1279; ++k) map.NewKey(u"x" + Key(k));
  EXPECT_EQ(map.BucketCount(), 256u);
  map.NewKey(u"y");
  EXPECT_EQ(map.ItemCount(), 1280u);
  EXPECT_EQ(map.BucketCount(), 512u);
  EXPECT_EQ(map.LastFound(), nullptr);  // a rehash forgets it
  // Against std::unordered_map with many items; the table stops at 65,536.
  map.Clear();
  std::unordered_map<std::u16string, std::int64_t> ref;
  std::mt19937 rng(5);
  for (int i = 0; i < 400000; ++i) {
    const std::u16string k = Key(rng() % 500000);
    if (rng() % 3 == 0) {
      // Half of the lookups pass the ready hash and half pass 0, which stands for no hash; both
      // must find the same item.
      TZEVRAHashMapItem* item = map.GetKey(k, rng() % 2 ? HashString(k) : 0);
      // The reference is asked with count, since ref[k] would insert a missing key and spoil the
      // comparison.
      ASSERT_EQ(item != nullptr, ref.count(k) != 0);
      if (item) {
        ASSERT_EQ(item->Value, ref[k]);
      }
    } else {
      TZEVRAHashMapItem* item = map.NewKey(k);
      item->Value = i;
      ref[k] = i;
    }
  }
  EXPECT_EQ(map.BucketCount(), 65536u);
  std::uint32_t count = 0;
  // The Next list runs through all items regardless of bucket. Walking it shows that no item was
  // lost while the table grew and that each stored BucketIndex fits the final mask of 65535.
  for (TZEVRAHashMapItem* item = map.First(); item; item = item->Next) {
    ASSERT_EQ(item->BucketIndex, HashString(item->Key) & 65535u);
    ++count;
  }
  EXPECT_EQ(count, ref.size());
  EXPECT_EQ(map.ItemCount(), ref.size());
}

TEST(ZEVRAIntegerList, GrowthInsertAndBounds) {
  TZEVRAIntegerList list;
  // Inserting past the end pads the gap with zeros: index 5 on an empty list gives five zeros and
  // then the 7, six items in all.
  list.Insert(5, 7);
  ASSERT_EQ(list.Count(), 6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list.GetItem(i), 0);
  EXPECT_EQ(list.GetItem(5), 7);
  EXPECT_EQ(list.GetItem(-1), 0);
  EXPECT_EQ(list.GetItem(6), 0);
  list.Insert(0, 1);
  // A negative index is ignored, so the count stays at 7 after the insertion at 0 moved the 7 from
  // index 5 to 6.
  list.Insert(-1, 9);
  EXPECT_EQ(list.Count(), 7);
  EXPECT_EQ(list.GetItem(0), 1);
  EXPECT_EQ(list.GetItem(6), 7);
  EXPECT_EQ(list.Capacity(), 256);
  // 7 + 249 = 256 items fill the first block exactly, and the capacity is already 512: the list
  // grows on becoming full, not on the next insertion.
  for (int i = 0; i < 249; ++i) list.Add(i + 100);
  EXPECT_EQ(list.Count(), 256);
  EXPECT_EQ(list.Capacity(), 512);
  list.SetCount(2);
  EXPECT_EQ(list.Capacity(), 256);
  list.SetCount(300);
  EXPECT_EQ(list.GetItem(2), 0);
  EXPECT_EQ(list.GetItem(299), 0);
  // Neither the negative count nor the huge capacity leaves a trace: the checks below still see
  // 300 items in a block of 512.
  list.SetCount(-1);
  list.SetCapacity(0x1FFFFFFE);
  list.SetCapacity(0);  // below the count: the items stay in the block
  EXPECT_EQ(list.Capacity(), 512);
  EXPECT_EQ(list.GetItem(299), 0);
  EXPECT_EQ(list.Count(), 300);
  EXPECT_EQ(list.GetItem(0), 1);
  // A full list cannot grow: raise instead of writing past the block.
  EXPECT_THROW(list.Insert(TZEVRAIntegerList::kMaxCount, 1), EZEVRAError);
  // Clear gives the block back, unlike SetCount(2) above, which kept 256 slots.
  list.Clear();
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(ZEVRALists, PointerAndStringListRules) {
  TZEVRAPointerList p;
  int a = 0, b = 0;
  EXPECT_EQ(p.Add(&a), 0);
  p.Add(&b);
  // Index 5 on a two-item list leaves null pointers at 2 to 4, the pointer form of the integer
  // list's zero padding. The second &a also lets IndexOf show that it reports the first match.
  p.Insert(5, &a);
  ASSERT_EQ(p.Count(), 6);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(p.GetItem(i), nullptr);
  EXPECT_EQ(p.IndexOf(&b), 1);
  EXPECT_EQ(p.IndexOf(&a), 0);
  p.Delete(0);
  EXPECT_EQ(p.GetItem(0), &b);
  EXPECT_EQ(p.Count(), 5);
  EXPECT_EQ(p.GetItem(5), nullptr);
  // Deleting or setting beyond the count does nothing. Only Insert extends the list, so SetItem(9)
  // must not create slots.
  p.Delete(5);
  p.SetItem(9, &a);
  EXPECT_EQ(p.Count(), 5);
  p.SetCapacity(268435454);
  p.SetCount(-3);
  EXPECT_EQ(p.Count(), 5);
  EXPECT_EQ(p.Capacity(), 256);
  EXPECT_THROW(p.Insert(TZEVRAPointerList::kMaxCount, &a), EZEVRAError);

  TZEVRAStringList s;
  s.Add(u"x");
  s.Add(u"y");
  s.Insert(5, u"z");
  ASSERT_EQ(s.Count(), 6);
  EXPECT_EQ(s.GetItem(3), u"");
  EXPECT_EQ(s.GetItem(5), u"z");
  EXPECT_EQ(s.GetItem(-1), u"");
  s.Insert(1, u"w");
  EXPECT_EQ(s.GetItem(1), u"w");
  EXPECT_EQ(s.GetItem(2), u"y");
  // Shrinking to 1 and growing back to 3 must yield empty strings: slot 1 held "w" before, and the
  // old text must not reappear.
  s.SetCount(1);
  s.SetCount(3);
  EXPECT_EQ(s.GetItem(1), u"");
  s.SetCapacity(0);  // below the count: nothing is dropped
  EXPECT_EQ(s.Count(), 3);
  EXPECT_EQ(s.GetItem(0), u"x");
  for (int i = 0; i < s.Count(); ++i) (void)s.Items()[i].size();  // every slot below the count is a string
}

namespace {

// Checks the AA-tree rules, with a missing child counting as level 0. A left child is exactly one
// level lower, a right child may share its parent's level, but two such links in a row are
// forbidden, and a node above level 1 has both children. The caller sets count to 0 first. A
// failed ASSERT leaves only this function, so callers must test HasFatalFailure afterwards.
template <typename Node>
void CheckAA(const Node* header, const Node* n, std::size_t& count) {
  // Iterative walk with an explicit stack.
  std::vector<const Node*> stack{n};
  while (!stack.empty()) {
    const Node* x = stack.back();
    stack.pop_back();
    if (!x) continue;
    ++count;
    const std::int64_t l = x->Left ? x->Left->Level : 0, r = x->Right ? x->Right->Level : 0;
    ASSERT_EQ(l, x->Level - 1) << "left level";
    ASSERT_TRUE(r == x->Level || r == x->Level - 1) << "right level";
    if (x->Right && x->Right->Right) {
      ASSERT_LT(x->Right->Right->Level, x->Level);
    }
    if (x->Level > 1) {
      ASSERT_TRUE(x->Left && x->Right);
    }
    if (x->Left) {
      ASSERT_EQ(x->Left->Parent, x);
    }
    if (x->Right) {
      ASSERT_EQ(x->Right->Parent, x);
    }
    stack.push_back(x->Left);
    stack.push_back(x->Right);
  }
  (void)header;
}

}  // namespace

TEST(ZEVRATrees, RandomOperationsKeepBalanceAndOrder) {
  for (int seed = 0; seed < 4; ++seed) {
    std::mt19937 rng(seed);
    TZEVRASelfBalancedTree tree;
    std::map<std::u16string, void*> ref;
    // The first two seeds use 40 keys, so duplicates, deletions that hit and tiny trees are
    // frequent; the other two use 3000 keys to build deeper trees.
    const int range = seed < 2 ? 40 : 3000;
    for (int step = 0; step < 6000; ++step) {
      const std::u16string k = Key(rng() % range);
      void* v = reinterpret_cast<void*>(std::uintptr_t(step + 1));
      const int op = rng() % 3;
      if (op == 0) {
        // Insert returns null for a present key but still replaces its value, which is why ref[k]
        // is set in both cases and Find later expects the new value.
        auto* node = tree.Insert(k, v);
        ASSERT_EQ(node != nullptr, ref.count(k) == 0);
        ref[k] = v;
      } else if (op == 1) {
        tree.Delete(k);
        ref.erase(k);
      } else {
        auto* node = tree.Find(k);
        if (ref.empty()) {
          ASSERT_EQ(node, nullptr);
        } else {
          ASSERT_NE(node, nullptr);
          // lower_bound gives the first key not below k. On a miss, that entry and the one before
          // it are the only valid neighbours: with keys b and d, a search for c may return either.
          auto it = ref.lower_bound(k);
          if (it != ref.end() && it->first == k) {
            ASSERT_EQ(node->Key, k);
            ASSERT_EQ(node->Value, it->second);
          } else {
            // The neighbour: predecessor or successor.
            const bool succ = it != ref.end() && node->Key == it->first;
            // The begin test has to come first, as std::prev of the first position is not allowed.
            const bool pred = it != ref.begin() && node->Key == std::prev(it)->first;
            ASSERT_TRUE(succ || pred);
          }
        }
      }
      std::size_t count = 0;
      CheckAA(tree.Header(), tree.Root(), count);
      if (HasFatalFailure()) FAIL() << "seed " << seed << " step " << step;
      ASSERT_EQ(count, ref.size());
      if (tree.Root()) {
        ASSERT_EQ(tree.Root()->Parent, tree.Header());
      }
    }
    std::size_t listed = 0;
    // The nodes also form a linked list, kept apart from the child links, so its length is
    // compared with the reference separately.
    for (auto* n = tree.First(); n; n = n->Next) ++listed;
    ASSERT_EQ(listed, ref.size());
    // Delete everything in random order: the tree and the list end empty.
    std::vector<std::u16string> keys;
    for (auto& [k, v] : ref) keys.push_back(k);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (auto& k : keys) {
      tree.Delete(k);
      std::size_t count = 0;
      CheckAA(tree.Header(), tree.Root(), count);
      ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(tree.Root(), nullptr);
    EXPECT_EQ(tree.First(), nullptr);
    EXPECT_EQ(tree.Last(), nullptr);
  }
}

TEST(ZEVRATrees, PointerTreeInsertFindDelete) {
  TZEVRAPointerSelfBalancedTree tree;
  // Only the addresses serve as keys and values; the integers themselves are never read.
  int keys[64];
  void* value = &keys[0];
  EXPECT_NE(tree.Insert(&keys[3], &keys[1]), nullptr);
  // As in the string tree, a second insertion returns null yet replaces the value, as the next
  // lookup shows.
  EXPECT_EQ(tree.Insert(&keys[3], &keys[2]), nullptr);
  ASSERT_TRUE(tree.Find(&keys[3], value));
  EXPECT_EQ(value, &keys[2]);
  EXPECT_FALSE(tree.Find(&keys[4], value));
  // A miss also overwrites the output with null, so the value of an earlier hit cannot be mistaken
  // for a result.
  EXPECT_EQ(value, nullptr);
  std::mt19937 rng(3);
  std::map<void*, void*> ref{{&keys[3], &keys[2]}};
  for (int step = 0; step < 3000; ++step) {
    void* k = &keys[rng() % 64];
    if (rng() % 2) {
      tree.Insert(k, k);
      ref[k] = k;
    } else {
      tree.Delete(k);
      ref.erase(k);
    }
    std::size_t count = 0;
    CheckAA(tree.Header(), tree.Root(), count);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(count, ref.size());
  }
  // In-order walk gives the keys in unsigned order.
  std::vector<void*> inorder;
  std::vector<const TZEVRAPointerSelfBalancedTree::Node*> stack;
  const auto* n = tree.Root();
  // Goes down the left links, stacking the nodes passed, then takes the top one and turns right.
  // This yields the keys in ascending order without using Parent.
  while (n || !stack.empty()) {
    while (n) {
      stack.push_back(n);
      n = n->Left;
    }
    n = stack.back();
    stack.pop_back();
    inorder.push_back(n->Key);
    n = n->Right;
  }
  std::vector<void*> expected;
  for (auto& [k, v] : ref) expected.push_back(k);
  EXPECT_EQ(inorder, expected);
}

TEST(ZEVRAStringTree, AddFindReplaceAndDeepClear) {
  TZEVRAStringTree trie;
  std::int64_t v = -1;
  EXPECT_FALSE(trie.Add(u"", 1, true));
  EXPECT_FALSE(trie.Find(u"", v));
  EXPECT_TRUE(trie.Add(u"ab", 1, false));
  // Adding "ab" creates a node for "a" on the way, but a prefix is not a key until it gets a value
  // of its own.
  EXPECT_FALSE(trie.Find(u"a", v));
  EXPECT_TRUE(trie.Add(u"a", 2, false));
  EXPECT_TRUE(trie.Find(u"a", v));
  EXPECT_EQ(v, 2);
  EXPECT_TRUE(trie.Find(u"ab", v));
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(trie.Find(u"abc", v));
  // Without the replace flag an existing key is refused and keeps its value 1; with it, Add
  // succeeds and stores 5.
  EXPECT_FALSE(trie.Add(u"ab", 5, false));
  EXPECT_TRUE(trie.Find(u"ab", v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(trie.Add(u"ab", 5, true));
  EXPECT_TRUE(trie.Find(u"ab", v));
  EXPECT_EQ(v, 5);
  // Siblings stay sorted by unsigned unit.
  for (char16_t c : std::u16string(u"\xffff\x0001zmA"))
    trie.Add(std::u16string(1, c), c, true);
  std::u16string order;
  for (auto* n = trie.Root(); n; n = n->NextSibling) order += n->Character;
  // The literal is split because a hex escape takes in every hex digit that follows: joined up,
  // "\x0001Aa" would be read as one number.
  EXPECT_EQ(order, std::u16string(u"\x0001" u"Aamz\xffff"));
  // Random keys against std::map.
  std::map<std::u16string, std::int64_t> ref{{u"a", 2}, {u"ab", 5}};
  for (char16_t c : std::u16string(u"\xffff\x0001zmA")) ref[std::u16string(1, c)] = c;
  std::mt19937 rng(9);
  for (int i = 0; i < 5000; ++i) {
    std::u16string k;
    // One to four letters out of four give 4 + 16 + 64 + 256 = 340 possible keys, so 5000 rounds
    // meet existing keys constantly and use both replace settings on them.
    for (int n = 1 + rng() % 4; n; --n) k += char16_t(u'a' + rng() % 4);
    const bool replace = rng() % 2;
    const bool had = ref.count(k) != 0;
    EXPECT_EQ(trie.Add(k, i, replace), !had || replace);
    if (!had || replace) ref[k] = i;
  }
  for (auto& [k, value] : ref) {
    ASSERT_TRUE(trie.Find(k, v));
    ASSERT_EQ(v, value);
  }
  // A key of 200,000 units makes a chain that deep: Clear must not recurse.
  std::u16string deep(200000, u'q');
  EXPECT_TRUE(trie.Add(deep, 1, false));
  EXPECT_TRUE(trie.Find(deep, v));
  trie.Clear();
  EXPECT_EQ(trie.Root(), nullptr);
  // Shows that the trie can be used again after Clear. The deep chain is left in place, so the
  // trie's destruction at the end of the test has to cope with that depth too.
  EXPECT_TRUE(trie.Add(deep, 2, false));
}
