#include "vector/StringTree.h"

#include <algorithm>
#include <cstdio>

namespace gd::vector {

std::uint32_t TStringTrie::NewNode(std::uint8_t character, std::uint32_t parent) {
  Node node;
  node.character = character;
  node.parent = parent;
  nodes_.push_back(node);
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

bool TStringTrie::Add(std::string_view key, std::uint64_t value, bool replace) {
  if (key.empty()) return false;
  if (nodes_.capacity() == 0) nodes_.reserve(std::max<std::size_t>(key.size() * 4, 16));  // one block for a tag's few names
  std::uint32_t last = kNil;
  std::uint32_t node = head_;
  std::size_t i = 0;
  for (; i < key.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(key[i]);
    if (node == kNil) break;  // no stored key continues this prefix
    while (nodes_[node].character < byte && nodes_[node].next != kNil) node = nodes_[node].next;
    if (nodes_[node].character == byte) {
      last = node;
      node = nodes_[node].firstChild;
      continue;
    }
    const std::uint32_t parent = nodes_[node].parent;
    const std::uint32_t created = NewNode(byte, parent);
    if (nodes_[node].character < byte) {  // end of the list: link after
      nodes_[created].previous = node;
      nodes_[created].next = nodes_[node].next;
      if (nodes_[node].next != kNil) nodes_[nodes_[node].next].previous = created;
      nodes_[node].next = created;
    } else {  // link before
      nodes_[created].next = node;
      nodes_[created].previous = nodes_[node].previous;
      if (nodes_[node].previous != kNil) {
        nodes_[nodes_[node].previous].next = created;
      } else if (parent == kNil) {
        head_ = created;
      } else {
        nodes_[parent].firstChild = created;
      }
      nodes_[node].previous = created;
    }
    last = created;
    node = kNil;
  }
  for (; i < key.size(); ++i) {  // the rest of the key as a chain of only children
    const std::uint32_t created = NewNode(static_cast<std::uint8_t>(key[i]), last);
    if (last == kNil) {
      head_ = created;
    } else {
      nodes_[last].firstChild = created;
    }
    last = created;
  }
  Node& target = nodes_[last];
  if (replace || !target.hasValue) {
    target.value = value;
    target.hasValue = true;
    return true;
  }
  return false;
}

std::uint32_t TStringTrie::Locate(std::string_view key) const {
  if (key.empty()) return kNil;
  std::uint32_t node = head_;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(key[i]);
    while (node != kNil && nodes_[node].character != byte) node = nodes_[node].next;
    if (node == kNil) return kNil;
    if (i + 1 == key.size()) return nodes_[node].hasValue ? node : kNil;
    node = nodes_[node].firstChild;
  }
  return kNil;
}

bool TStringTrie::Find(std::string_view key, std::uint64_t& value) const {
  const std::uint32_t node = Locate(key);
  if (node == kNil) return false;
  value = nodes_[node].value;
  return true;
}

bool TStringTrie::Delete(std::string_view key) {
  const std::uint32_t node = Locate(key);
  if (node == kNil) return false;
  nodes_[node].hasValue = false;
  return true;
}

void TStringTrie::ForEach(const std::function<void(const std::string&, std::uint64_t)>& visit) const {
  // Pre-order walk: node, then its children, then its next sibling; the key
  // grows on the way down and shrinks on the way back up.
  std::string key;
  std::uint32_t node = head_;
  while (node != kNil) {
    const Node& n = nodes_[node];
    key.push_back(static_cast<char>(n.character));
    if (n.hasValue) visit(key, n.value);
    if (n.firstChild != kNil) {
      node = n.firstChild;
      continue;
    }
    // Climb until a node with a next sibling.
    while (node != kNil && nodes_[node].next == kNil) {
      node = nodes_[node].parent;
      key.pop_back();
    }
    if (node == kNil) break;
    key.pop_back();
    node = nodes_[node].next;
  }
}

std::string TStringTrie::DumpTree() const {
  // Each line: depth spaces, then a node and its chain of first children.
  // Next siblings start their own lines at their depth, deepest first.
  std::string out;
  std::vector<std::pair<std::uint32_t, std::size_t>> pending;  // node, depth
  if (head_ != kNil) pending.emplace_back(head_, 0);
  while (!pending.empty()) {
    auto [start, depth] = pending.back();
    pending.pop_back();
    out.append(depth, ' ');
    std::vector<std::pair<std::uint32_t, std::size_t>> siblings;
    std::size_t d = depth;
    for (std::uint32_t n = start; n != kNil; n = nodes_[n].firstChild, ++d) {
      out.push_back(static_cast<char>(nodes_[n].character));
      if (nodes_[n].next != kNil) siblings.emplace_back(nodes_[n].next, d);
    }
    out.push_back('\n');
    // The start node's own sibling comes last, the deepest one first.
    for (const auto& s : siblings) pending.push_back(s);
  }
  return out;
}

void TVexaStringTreeMemory::DumpTree() {
  const std::string text = trie_.DumpTree();
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void TVexaStringTreeMemory::DumpList() {
  trie_.ForEach([](const std::string& key, std::uint64_t) {
    std::fwrite(key.data(), 1, key.size(), stdout);
    std::fputc('\n', stdout);
  });
}

void TVexaStringTreeMemory::AppendTo(TVexaStringTree* destination) {
  if (destination == nullptr || destination == this) return;
  trie_.ForEach([destination](const std::string& key, std::uint64_t value) { destination->Add(key, value, false); });
}

void TVexaStringTreeMemory::CopyTo(TVexaStringTree* destination) {
  if (destination == nullptr || destination == this) return;
  destination->Clear();
  AppendTo(destination);
}

}  // namespace gd::vector
