/*
 * Implements a balanced search tree for pointer and string keys, and a character tree that maps
 * strings to integers. Nodes of the balanced tree sit in two structures at once: the tree, whose
 * root hangs from header_->Left, and a doubly linked list in insertion order. Insert and Delete
 * update both and then restore the levels with Skew and Split, while Clear needs only the list. In
 * the character tree each node holds one UTF-16 unit, and siblings are kept in ascending order.
 */
#include "script/support/ZEVRATrees.h"

#include <cstdint>

namespace gd::script {

namespace zevra_detail {

int CompareKeys(void* a, void* b) {
  // Compared as integers because < on unrelated pointers has no guaranteed order.
  const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Orders by UTF-16 unit, not by code point: U+1F600, starting with D83D, sorts before U+FF41.
int CompareKeys(std::u16string_view a, std::u16string_view b) { return a.compare(b) < 0 ? -1 : a == b ? 0 : 1; }

template <typename K, typename KeyArg>
void AATree<K, KeyArg>::Replace(Node* parent, Node* oldChild, Node* newChild) {
  // The root needs no special case, being the left child of header_. Only the downward link
  // changes; callers set newChild->Parent themselves.
  if (parent->Left == oldChild)
    parent->Left = newChild;
  else
    parent->Right = newChild;
}

template <typename K, typename KeyArg>
void AATree<K, KeyArg>::Skew(Node* n) {
  Node* l = n->Left;
  if (l == nullptr) return;
  Replace(n->Parent, n, l);
  l->Parent = n->Parent;
  // The keys of this subtree lie between l and n, so it can move from one to the other without
  // breaking the order.
  n->Left = l->Right;
  if (n->Left != nullptr) n->Left->Parent = n;
  l->Right = n;
  n->Parent = l;
  // Restores the level rule for n: one more than its left child, or 1 without one. The level of l
  // stays as it was.
  n->Level = n->Left != nullptr ? n->Left->Level + 1 : 1;
}

template <typename K, typename KeyArg>
bool AATree<K, KeyArg>::Split(Node* n) {
  Node* r = n->Right;
  // Rotates only if the right grandchild is on n's level. For a chain 1, 2, 3 on level 1, node 2
  // rises to level 2 with 1 and 3 below it. The result tells callers whether the structure
  // changed.
  if (r == nullptr || r->Right == nullptr || r->Right->Level != n->Level) return false;
  Replace(n->Parent, n, r);
  r->Parent = n->Parent;
  n->Right = r->Left;
  if (n->Right != nullptr) n->Right->Parent = n;
  r->Left = n;
  n->Parent = r;
  r->Level = n->Level + 1;
  return true;
}

template <typename K, typename KeyArg>
typename AATree<K, KeyArg>::Node* AATree<K, KeyArg>::Search(KeyArg key) const {
  Node* n = header_->Left;
  Node* last = nullptr;
  while (n != nullptr) {
    last = n;
    const int c = CompareKeys(key, KeyArg(n->Key));
    if (c == 0) return n;
    n = c < 0 ? n->Left : n->Right;
  }
  // On a miss this is the last node visited, a neighbour of the key, and null only for an empty
  // tree; FindNode therefore compares again.
  return last;
}

template <typename K, typename KeyArg>
typename AATree<K, KeyArg>::Node* AATree<K, KeyArg>::FindNode(KeyArg key) const {
  Node* n = Search(key);
  return n != nullptr && CompareKeys(key, KeyArg(n->Key)) == 0 ? n : nullptr;
}

template <typename K, typename KeyArg>
typename AATree<K, KeyArg>::Node* AATree<K, KeyArg>::Insert(KeyArg key, void* value) {
  if (Node* existing = FindNode(key)) {
    // A known key keeps its node and its place in the list; nullptr tells the caller that no node
    // was added.
    existing->Value = value;
    return nullptr;
  }
  Node* x = new Node;
  x->Key = K(key);
  x->Value = value;
  x->Level = 1;
  x->Previous = last_;
  if (last_ != nullptr)
    last_->Next = x;
  else
    first_ = x;
  last_ = x;
  // Attach as a leaf.
  Node* parent = header_;
  // Points at the child slot to fill, so the empty tree and both sides are handled alike.
  Node** link = &header_->Left;
  while (*link != nullptr) {
    parent = *link;
    link = CompareKeys(key, KeyArg(parent->Key)) < 0 ? &parent->Left : &parent->Right;
  }
  *link = x;
  x->Parent = parent;
  // Rebalance upwards.
  Node* p = x->Parent;
  while (p != header_) {
    // A mismatch means the left child has risen to p's level. Inserting 1 below a lone 2 makes
    // want 2, and Skew puts 1 on top with 2 to its right.
    const std::int64_t want = p->Left != nullptr ? p->Left->Level + 1 : 1;
    if (p->Level != want) {
      Skew(p);
      // After the rotation p hangs below its former left child. It stays the current node only if
      // its right child shares its level, so that the Split below finds the three in a row.
      if (!(p->Right != nullptr && p->Right->Level == p->Level)) p = p->Parent;
    }
    // Without a split nothing rose to a higher level, so the ancestors are still in order.
    if (p->Parent == header_ || !Split(p->Parent)) break;
    p = p->Parent;
  }
  return x;
}

template <typename K, typename KeyArg>
void AATree<K, KeyArg>::Delete(KeyArg key) {
  Node* z = FindNode(key);
  if (z == nullptr) return;
  Node* y;
  if (z->Left != nullptr) {
    y = z->Left;
    while (y->Right != nullptr) y = y->Right;
  } else if (z->Right != nullptr) {
    y = z->Right;
  } else {
    y = z;
  }
  // Rebalancing starts where a child was lost: at y's old parent, or at y itself if that parent is
  // z, since y takes z's place.
  Node* r = y->Parent == z ? y : y->Parent;
  // y is a leaf (level 1): the rightmost node of a subtree, or the lone
  // right child of a node without a left child.
  Replace(y->Parent, y, nullptr);
  // y is already unlinked here, so copying z's links cannot make y its own child. Relinking the
  // node instead of copying key and value keeps y's place in the insertion list.
  if (y != z) {
    Replace(z->Parent, z, y);
    y->Parent = z->Parent;
    y->Left = z->Left;
    y->Right = z->Right;
    if (y->Left != nullptr) y->Left->Parent = y;
    if (y->Right != nullptr) y->Right->Parent = y;
    y->Level = z->Level;
  }
  if (z->Previous != nullptr)
    z->Previous->Next = z->Next;
  else
    first_ = z->Next;
  if (z->Next != nullptr)
    z->Next->Previous = z->Previous;
  else
    last_ = z->Previous;
  delete z;
  Rebalance(r);
}

template <typename K, typename KeyArg>
void AATree<K, KeyArg>::Rebalance(Node* r) {
  while (r != header_) {
    const std::int64_t leftLevel = r->Left != nullptr ? r->Left->Level : 0;
    // The left side is now two levels lower. If lowering r needs no split, the whole subtree may
    // have sunk, so the parent is checked next.
    if (r->Level > leftLevel + 1) {
      --r->Level;
      if (!Split(r)) {
        r = r->Parent;
        continue;
      }
      // The right child r received in the first split may head a row on the lowered level. A
      // second split lifts it to the level of its new parent, and Skew turns that equal left child
      // into a right one.
      if (Split(r) && r->Parent != header_ && r->Parent->Parent != header_) Skew(r->Parent->Parent);
      return;
    }
    // Nothing is left to repair if the right child is at most one level lower, or if r is on level
    // 1 without one.
    if ((r->Right != nullptr && r->Right->Level >= r->Level - 1) || (r->Right == nullptr && r->Level == 1)) return;
    Skew(r);
    // r ends up above its new parent if the former left child had a right child on its own level.
    // A second Skew and a Split then restore the old height, so the climb ends.
    if (r->Parent->Level < r->Level) {
      Skew(r);
      if (r->Parent != header_ && r->Parent->Parent != header_) Split(r->Parent->Parent);
      return;
    }
    r = r->Parent->Parent;
  }
}

template <typename K, typename KeyArg>
void AATree<K, KeyArg>::Clear() {
  // Nodes are freed along the insertion list: every node is in it.
  for (Node* n = first_; n != nullptr;) {
    Node* next = n->Next;
    delete n;
    n = next;
  }
  first_ = last_ = nullptr;
  header_->Left = nullptr;
}

// The member definitions are in this source file, so other sources can link only against these two
// instantiations; another key type needs its own line and a matching CompareKeys.
template class AATree<void*, void*>;
template class AATree<std::u16string, std::u16string_view>;

}  // namespace zevra_detail

bool TZEVRAPointerSelfBalancedTree::Find(void* key, void*& value) const {
  Node* n = FindNode(key);
  // A stored null and a missing key both give a null value; only the result tells them apart.
  value = n != nullptr ? n->Value : nullptr;
  return n != nullptr;
}

// ---- TZEVRAStringTree ----

void TZEVRAStringTree::Clear() {
  // Depth-first without recursion: descend to a leaf, free it, go on with its
  // next sibling or climb back to the parent (whose child list is then
  // consumed).
  Node* n = root_;
  while (n != nullptr) {
    if (n->FirstChild != nullptr) {
      n = n->FirstChild;
      continue;
    }
    Node* next = n->NextSibling;
    Node* parent = n->Parent;
    delete n;
    if (next != nullptr) {
      n = next;
    } else if (parent != nullptr) {
      // Without this reset the loop would descend again into children already freed.
      parent->FirstChild = nullptr;
      n = parent;
    } else {
      n = nullptr;
    }
  }
  root_ = nullptr;
}

bool TZEVRAStringTree::Add(std::u16string_view key, std::int64_t value, bool replace) {
  if (key.empty()) return false;
  Node* parent = nullptr;
  Node* current = nullptr;
  for (char16_t unit : key) {
    // A reference to the link itself, so assigning to it updates root_ or the parent's FirstChild
    // directly.
    Node*& levelFirst = parent != nullptr ? parent->FirstChild : root_;
    Node* sibling = levelFirst;
    if (sibling == nullptr) {
      current = new Node;
      current->Character = unit;
      current->Parent = parent;
      levelFirst = current;
    } else {
      while (sibling->Character < unit && sibling->NextSibling != nullptr) sibling = sibling->NextSibling;
      if (sibling->Character == unit) {
        current = sibling;
      } else {
        current = new Node;
        current->Character = unit;
        current->Parent = parent;
        if (sibling->Character < unit) {  // after the last (smaller) sibling
          current->PreviousSibling = sibling;
          sibling->NextSibling = current;
        } else {  // before the first larger one
          current->NextSibling = sibling;
          current->PreviousSibling = sibling->PreviousSibling;
          if (sibling->PreviousSibling != nullptr)
            sibling->PreviousSibling->NextSibling = current;
          else
            levelFirst = current;
          sibling->PreviousSibling = current;
        }
      }
    }
    parent = current;
  }
  // The path may exist without a value: after adding "ab", adding "a" creates no node and still
  // succeeds.
  if (current->HasValue && !replace) return false;
  current->Value = value;
  current->HasValue = true;
  return true;
}

bool TZEVRAStringTree::Find(std::u16string_view key, std::int64_t& value) const {
  // Cleared first, so every failing path leaves 0.
  value = 0;
  if (key.empty()) return false;
  const Node* level = root_;
  const Node* current = nullptr;
  for (char16_t unit : key) {
    current = level;
    while (current != nullptr && current->Character != unit) current = current->NextSibling;
    if (current == nullptr) return false;
    level = current->FirstChild;
  }
  // The key may be just a prefix of a stored one, such as "a" when only "ab" was added.
  if (!current->HasValue) return false;
  value = current->Value;
  return true;
}

}  // namespace gd::script
