// Ordered containers of the script engine.
//
// TZEVRAPointerSelfBalancedTree (pointer key -> pointer) and
// TZEVRASelfBalancedTree (UTF-16 key -> pointer) are level-balanced binary
// search trees (A. Andersson, "Balanced search trees made simple", 1993):
// skew and split restore the levels after every insertion and deletion, with
// parent links and a header node above the root, so nothing recurses. Both
// also link their nodes in insertion order. String keys compare code unit by
// code unit, a proper prefix first. TZEVRASelfBalancedTree::Find returns the
// node where the search ends when the key is absent (its in-order neighbour),
// which callers use to keep ordered lists.
//
// TZEVRAStringTree is a character trie (UTF-16 key -> 64-bit value) with
// siblings kept in ascending order; Clear walks it without recursion.
// None of the containers is thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gd::script {

namespace zevra_detail {

template <typename K>
struct AANode {
  AANode* Parent = nullptr;
  AANode* Left = nullptr;
  AANode* Right = nullptr;
  AANode* Previous = nullptr;
  AANode* Next = nullptr;
  std::int64_t Level = 0;
  K Key{};
  void* Value = nullptr;
};

// Three-way comparison of keys: unsigned pointer values, or UTF-16 units.
int CompareKeys(void* a, void* b);
int CompareKeys(std::u16string_view a, std::u16string_view b);

template <typename K, typename KeyArg>
class AATree {
 public:
  using Node = AANode<K>;

  AATree() : header_(new Node) { header_->Level = INT64_MAX; }
  ~AATree() {
    Clear();
    delete header_;
  }
  AATree(const AATree&) = delete;
  AATree& operator=(const AATree&) = delete;

  // Inserts (Key, Value) and returns the new node, or replaces the value of
  // an existing key and returns nullptr.
  Node* Insert(KeyArg key, void* value);
  Node* FindNode(KeyArg key) const;
  void Delete(KeyArg key);
  void Clear();

  Node* Root() const { return header_->Left; }
  const Node* Header() const { return header_; }
  Node* First() const { return first_; }
  Node* Last() const { return last_; }

 protected:
  // The node with the key, else the last node the search visited.
  Node* Search(KeyArg key) const;

 private:
  void Replace(Node* parent, Node* oldChild, Node* newChild);
  void Skew(Node* n);
  bool Split(Node* n);
  void Rebalance(Node* r);

  Node* header_;
  Node* first_ = nullptr;
  Node* last_ = nullptr;
};

}  // namespace zevra_detail

class TZEVRAPointerSelfBalancedTree : public zevra_detail::AATree<void*, void*> {
 public:
  bool Find(void* key, void*& value) const;
};

class TZEVRASelfBalancedTree : public zevra_detail::AATree<std::u16string, std::u16string_view> {
 public:
  // The node with the key; without one the neighbour the search ended on;
  // nullptr only for an empty tree.
  Node* Find(std::u16string_view key) const { return Search(key); }
};

class TZEVRAStringTree {
 public:
  struct Node {
    char16_t Character = 0;
    std::int64_t Value = 0;
    bool HasValue = false;
    Node* Parent = nullptr;
    Node* FirstChild = nullptr;
    Node* PreviousSibling = nullptr;
    Node* NextSibling = nullptr;
  };

  TZEVRAStringTree() = default;
  ~TZEVRAStringTree() { Clear(); }
  TZEVRAStringTree(const TZEVRAStringTree&) = delete;
  TZEVRAStringTree& operator=(const TZEVRAStringTree&) = delete;

  void Clear();
  // False for an empty key, and when the key has a value and replace is false.
  bool Add(std::u16string_view key, std::int64_t value, bool replace);
  bool Find(std::u16string_view key, std::int64_t& value) const;
  const Node* Root() const { return root_; }

 private:
  Node* root_ = nullptr;
};

}  // namespace gd::script
