// The vector library's XML: an item tree (TXML and its items), a forgiving
// single-pass reader, a writer with optional indentation, and the tables of
// named character entities both use.
//
// Guarantees:
// - Byte strings throughout, no code page kept. The reader turns non-ASCII
//   character data into UTF-8: by default ISO 8859-1 input unless the
//   declaration says UTF-8 (the movie files' own dialect); with
//   TXMLEncoding::Standard as XML 1.0 reads it (below). An entity or a
//   character reference to 0..255 yields one byte, a reference above 255
//   its UTF-8 form, beyond U+10FFFF it fails the parse.
// - The writer's output is pure ASCII: bytes from 0x80 come out as named
//   entities or decimal references, so any bytes survive write then read.
// - Failures are Boolean: a failed parse leaves the document empty and
//   returns false (TXML::Failure says whether the nesting limit was hit);
//   nothing throws on bad input. Nesting beyond kXMLMaxDepth elements fails
//   the parse; freeing a tree never recurses.
// - Input is read whole and walked in memory (never one call per byte).
//
// | job                         | call                                   |
// |-----------------------------|----------------------------------------|
// | read a document             | TXML::Parse(stream or bytes)           |
// | write it (indent 2 or 0)    | TXML::Write(stream, n) / WriteToString |
// | walk elements               | TXMLItem::Items, TXMLTag::Parameters   |
// | look up an attribute        | TXMLTag::GetParameter / FindParameter  |
// | escape text for XML         | EscapeXMLText                          |
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Stream.h"
#include "vector/StringTree.h"

namespace gd::vector {

inline constexpr int kXMLMaxDepth = 256;

enum class TXMLItemKind : std::uint8_t { Item, Tag, ProcessTag, Text, Comment, Script, CData, DOCTYPE, Extra };

class TXMLItem;

// Entity and attribute names to small numbers.
class TXMLStringTree {
 public:
  bool Add(std::string_view key, std::uint64_t value, bool replace) { return trie_.Add(key, value, replace); }
  bool Find(std::string_view key, std::uint64_t& value) const { return trie_.Find(key, value); }
  void Clear() { trie_.Clear(); }

 private:
  TStringTrie trie_;
};

class TXMLParameter {
 public:
  TXMLParameter() = default;
  TXMLParameter(std::string name, std::string value) : Name(std::move(name)), Value(std::move(value)) {}
  void Assign(const TXMLParameter& source) { *this = source; }
  std::string Name;
  std::string Value;
};

// Owned child items in order.
class TXMLItemList {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  // Nil outside 0..Count-1.
  TXMLItem* GetItem(std::int32_t index) const {
    return index < 0 || index >= Count() ? nullptr : items_[static_cast<std::size_t>(index)].get();
  }
  TXMLItem* operator[](std::int32_t index) const { return GetItem(index); }
  std::int32_t Add(std::unique_ptr<TXMLItem> item);
  void Clear();
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  std::vector<std::unique_ptr<TXMLItem>>& Raw() { return items_; }
  const std::vector<std::unique_ptr<TXMLItem>>& Raw() const { return items_; }

 private:
  std::vector<std::unique_ptr<TXMLItem>> items_;
};

class TXMLItem {
 public:
  TXMLItem() : TXMLItem(TXMLItemKind::Item) {}
  virtual ~TXMLItem();
  TXMLItem(const TXMLItem&) = delete;
  TXMLItem& operator=(const TXMLItem&) = delete;

  // A new empty item of this item's own class.
  virtual std::unique_ptr<TXMLItem> Create() const { return std::make_unique<TXMLItem>(); }
  // Frees the children (a tag also its name and parameters).
  virtual void Clear() { Items.Clear(); }
  // Replaces the children by deep copies of the source's children; the
  // derived classes also copy their own fields from a source of their class.
  void Assign(const TXMLItem& source);

  std::int32_t Add(std::unique_ptr<TXMLItem> item) { return Items.Add(std::move(item)); }
  template <class T, class... A>
  T* AddNew(A&&... args) {
    auto item = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = item.get();
    Add(std::move(item));
    return raw;
  }

  TXMLItemKind Kind() const { return kind_; }
  bool IsTag() const { return kind_ == TXMLItemKind::Tag || kind_ == TXMLItemKind::ProcessTag; }
  bool IsTextCarrier() const { return kind_ >= TXMLItemKind::Text; }

  TXMLItemList Items;
  // White space the reader dropped right before this item, and right
  // before the end tag of this element (a text that needs its blanks, as
  // SVG text does, takes them from here). Copied with the item.
  bool BlankBefore = false, BlankAtEnd = false;

 protected:
  explicit TXMLItem(TXMLItemKind kind) : kind_(kind) {}
  void AssignChildren(const TXMLItem& source);
  // Copies this class's own fields (not the children) from a source of a
  // fitting class.
  virtual void AssignOwn(const TXMLItem& /*source*/) {}

 private:
  TXMLItemKind kind_;
};

class TXMLTag : public TXMLItem {
 public:
  TXMLTag() : TXMLItem(TXMLItemKind::Tag) {}
  explicit TXMLTag(std::string name) : TXMLItem(TXMLItemKind::Tag), Name(std::move(name)) {}
  std::unique_ptr<TXMLItem> Create() const override { return std::make_unique<TXMLTag>(); }
  void Clear() override;

  // The value of the last parameter of that name, else the default.
  std::string GetParameter(std::string_view name, std::string_view defaultValue = {}) const;
  const TXMLParameter* FindParameter(std::string_view name) const;
  TXMLParameter* FindParameter(std::string_view name);
  // Appends a parameter and maps the name to it (an earlier one of the same
  // name stays in Parameters). Always true.
  bool AddParameter(std::string name, std::string value);
  // Call after editing Parameters directly (adding or removing entries).
  void RebuildParameterMap() { mapBuilt_ = false; }

  std::string Name;
  std::vector<TXMLParameter> Parameters;
  bool SelfClosing = false;

 protected:
  explicit TXMLTag(TXMLItemKind kind) : TXMLItem(kind) {}
  void AssignOwn(const TXMLItem& source) override;

 private:
  // Up to this many parameters a lookup compares names in place.
  static constexpr std::size_t kLinearParameterSearch = 8;
  void BuildParameterMap() const;
  // Name to index in Parameters, built on the first lookup of a tag with
  // more than kLinearParameterSearch parameters (a parsed document's tags
  // mostly are walked, not searched).
  mutable TXMLStringTree parameterMap_;
  mutable bool mapBuilt_ = false;
};

// "<?" target pseudo-attributes "?>": the target in Name.
class TXMLProcessTag final : public TXMLTag {
 public:
  TXMLProcessTag() : TXMLTag(TXMLItemKind::ProcessTag) {}
  explicit TXMLProcessTag(std::string name) : TXMLTag(TXMLItemKind::ProcessTag) { Name = std::move(name); }
  std::unique_ptr<TXMLItem> Create() const override { return std::make_unique<TXMLProcessTag>(); }
};

// The six items that carry one text between their delimiters.
class TXMLTextItem : public TXMLItem {
 public:
  std::string Text;

 protected:
  void AssignOwn(const TXMLItem& source) override;
  TXMLTextItem(TXMLItemKind kind, std::string text) : TXMLItem(kind), Text(std::move(text)) {}
};

template <TXMLItemKind K>
class TXMLTextKind final : public TXMLTextItem {
 public:
  TXMLTextKind() : TXMLTextItem(K, {}) {}
  explicit TXMLTextKind(std::string text) : TXMLTextItem(K, std::move(text)) {}
  std::unique_ptr<TXMLItem> Create() const override { return std::make_unique<TXMLTextKind>(); }
};

using TXMLText = TXMLTextKind<TXMLItemKind::Text>;
using TXMLCommentTag = TXMLTextKind<TXMLItemKind::Comment>;   // "<!--" "-->"
using TXMLScriptTag = TXMLTextKind<TXMLItemKind::Script>;     // "<%" "%>"
using TXMLCDataTag = TXMLTextKind<TXMLItemKind::CData>;       // "<![CDATA[" "]]>"
using TXMLDOCTYPETag = TXMLTextKind<TXMLItemKind::DOCTYPE>;   // "<!DOCTYPE " ">"
using TXMLExtraTag = TXMLTextKind<TXMLItemKind::Extra>;       // "<!" ">"

// How a document's bytes become characters.
enum class TXMLEncoding : std::uint8_t {
  // ISO 8859-1 unless an XML declaration names UTF-8; a byte order mark is
  // text. The format of the movie files and of the XML tools.
  Latin1Default,
  // XML 1.0 section 4.3.3 and appendix F, as documents from elsewhere (SVG)
  // are written: a byte order mark says UTF-8 or UTF-16 (which is read as
  // UTF-8 converted), as does "<?" in UTF-16 without one; otherwise the
  // declaration's encoding, and without one UTF-8. Declared encodings read:
  // UTF-8, UTF-16 (on single bytes: as the bytes give), ISO-8859-1,
  // US-ASCII and the single-byte code pages of XMLCodePageTables.inc
  // (windows-1250..1258, ISO-8859-2..16, KOI8-R, KOI8-U, macintosh, IBM437,
  // IBM850), by their registered names and common aliases in any letter
  // case; the whole document is
  // converted to UTF-8 (attribute values too). Refused, with the reason in
  // Failure: any other encoding named (even where a byte order mark
  // decided), bytes that are not well-formed UTF-8 in a document declared
  // or marked UTF-8, and bytes a declared single-byte encoding leaves
  // undefined (offsets count from the first byte of the input). Forgiving
  // where the standard is strict: bytes that are not well-formed UTF-8 in
  // a document that names no encoding are read as ISO 8859-1, and a byte
  // order mark wins over the encoding a declaration names.
  Standard,
};

class TXML {
 public:
  TXML();
  // Clears Root, reads the whole input from its start; false (and Root
  // empty) on any syntax error.
  bool Parse(Stream& stream);
  bool Parse(std::string_view bytes);
  bool Read(Stream& stream) { return Parse(stream); }
  // A memory stream is emptied first, any other written from its position.
  // False when a write came up short.
  bool Write(Stream& stream, std::int32_t indentSize);
  std::string WriteToString(std::int32_t indentSize);

  std::unique_ptr<TXMLItem> Root;
  TXMLEncoding Encoding = TXMLEncoding::Latin1Default;
  // Why the last Parse failed ("syntax error", the nesting limit it hit,
  // or an encoding refused); empty after a parse that succeeded.
  std::string Failure;
  bool AutoSelfClosing = true;
  bool IndentLines = true;
  bool IndentText = false;
};

// Entities for writing: quotes, "&", "<", ">", 0x80 and 0xA0..0xFF by name,
// other control bytes and 0x81..0x9F as decimal references; a CR LF pair
// becomes LF, a lone CR LF; after each LF, indent spaces when indent > 0.
std::string EscapeXMLText(std::string_view text, std::int32_t indent);
// The byte a named entity ("&amp;", name with "&" and ";") stands for.
bool LookupXMLEntity(std::string_view name, std::uint8_t& value);

// The items under item as JSON lines, one per item in document order:
// {"kind","depth","name","attributes":[[name,value]...]} or {"kind","depth","text"}.
// Well-formed UTF-8 passes; any other byte stands for the ISO 8859-1
// character of its value.
std::string DumpXMLItems(const TXMLItem& item);
// Kind name for dumps ("element", "text", ...).
const char* XMLItemKindName(TXMLItemKind kind);

}  // namespace gd::vector
