// String tree map: byte-string keys to 64-bit values, kept as a character
// trie whose sibling lists stay sorted by byte value.
//
// - One node per distinct prefix byte; lookup and insertion cost the key
//   length times the siblings scanned at each depth (at most 256).
// - Deleting a key only clears its flag; nodes go at Clear.
// - Every walk (clear, listing, copy) is iterative: a key of a megabyte is as
//   safe as a key of a byte.
// - Map order is ascending byte-wise lexicographic order, a key before its
//   extensions.
//
// TStringTrie is the one engine; TVexaStringTreeMemory (the id map behind the
// abstract TVexaStringTree) and TXMLStringTree (entity and attribute names,
// NIMBOXML.h) are faces of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gd::vector {

class TStringTrie {
 public:
  // Stores value under key. An empty key stores nothing and gives false; an
  // existing key keeps its value and gives false unless replace is set.
  bool Add(std::string_view key, std::uint64_t value, bool replace);
  bool Find(std::string_view key, std::uint64_t& value) const;
  bool Delete(std::string_view key);
  void Clear() { nodes_.clear(); head_ = kNil; }
  bool Empty() const { return head_ == kNil; }
  std::size_t NodeCount() const { return nodes_.size(); }

  // Every entry in map order.
  void ForEach(const std::function<void(const std::string& key, std::uint64_t value)>& visit) const;
  // One line per downward path, indented by depth (debugging aid).
  std::string DumpTree() const;

 private:
  static constexpr std::uint32_t kNil = 0xFFFFFFFFu;
  struct Node {
    std::uint64_t value = 0;
    std::uint32_t parent = kNil, firstChild = kNil, previous = kNil, next = kNil;
    std::uint8_t character = 0;
    bool hasValue = false;
  };
  std::uint32_t NewNode(std::uint8_t character, std::uint32_t parent);
  std::uint32_t Locate(std::string_view key) const;

  std::vector<Node> nodes_;
  std::uint32_t head_ = kNil;
};

// Abstract id map. The base's operations do nothing and its queries fail;
// AssignTo and Assign are built on the others.
class TVexaStringTree {
 public:
  virtual ~TVexaStringTree() = default;
  virtual void Clear() {}
  virtual void DumpTree() {}
  virtual void DumpList() {}
  virtual void AppendTo(TVexaStringTree* /*destination*/) {}
  virtual void CopyTo(TVexaStringTree* /*destination*/) {}
  virtual void AssignTo(TVexaStringTree* destination) { CopyTo(destination); }
  virtual void Assign(TVexaStringTree* source) {
    if (source != nullptr) source->AssignTo(this);
  }
  virtual bool Add(std::string_view /*key*/, std::uint64_t /*value*/, bool /*replace*/) { return false; }
  virtual bool Delete(std::string_view /*key*/) { return false; }
  virtual bool Find(std::string_view /*key*/, std::uint64_t& /*value*/) { return false; }
};

class TVexaStringTreeMemory final : public TVexaStringTree {
 public:
  void Clear() override { trie_.Clear(); }
  void DumpTree() override;  // to standard output
  void DumpList() override;  // every key on its own line, map order
  void AppendTo(TVexaStringTree* destination) override;
  void CopyTo(TVexaStringTree* destination) override;
  bool Add(std::string_view key, std::uint64_t value, bool replace) override {
    return trie_.Add(key, value, replace);
  }
  bool Delete(std::string_view key) override { return trie_.Delete(key); }
  bool Find(std::string_view key, std::uint64_t& value) override { return trie_.Find(key, value); }
  const TStringTrie& Trie() const { return trie_; }

 private:
  TStringTrie trie_;
};

}  // namespace gd::vector
