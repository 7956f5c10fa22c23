// The JSON document model of project files and remote-control commands: an
// item tree with UTF-16 text, a lenient reader (RFC 8259 plus comments,
// optional commas between elements, and bytes that are not UTF-8 read as
// single Latin-1 characters) and a writer of strict, pure-ASCII JSON.
//
// Numbers go through the number-text engine (base/NumberText.h): read
// correctly rounded, written in their shortest round-trip form.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gd {

// Every syntax error of TarvoJSON::parse, saying what was wrong and where:
// "JSON syntax error at line L, column C (byte B): WHAT". Line and column
// count from 1 (a line ends at LF, CR LF or CR; a column counts characters,
// a UTF-8 sequence as one); Offset is the byte offset in the text.
// Nesting deeper than kTarvoJSONMaxDepth counts as one.
class ETarvoJSONSyntaxError : public std::runtime_error {
 public:
  ETarvoJSONSyntaxError(std::string what, std::size_t offset, int line, int column);
  const std::string& What() const { return what_; }  // the bare reason
  std::size_t Offset() const { return offset_; }
  int Line() const { return line_; }
  int Column() const { return column_; }

 private:
  std::string what_;
  std::size_t offset_;
  int line_, column_;
};

inline constexpr int kTarvoJSONMaxDepth = 256;

enum class TTarvoJSONKind : std::uint8_t { Null, Boolean, Number, String, Object, Array };

class TTarvoJSONItem {
 public:
  virtual ~TTarvoJSONItem() = default;
  TTarvoJSONItem(const TTarvoJSONItem&) = delete;
  TTarvoJSONItem& operator=(const TTarvoJSONItem&) = delete;
  TTarvoJSONKind Kind() const { return kind_; }

 protected:
  explicit TTarvoJSONItem(TTarvoJSONKind kind) : kind_(kind) {}

 private:
  TTarvoJSONKind kind_;
};

using TTarvoJSONItemPtr = std::unique_ptr<TTarvoJSONItem>;

class TTarvoJSONItemNull final : public TTarvoJSONItem {
 public:
  TTarvoJSONItemNull() : TTarvoJSONItem(TTarvoJSONKind::Null) {}
};

class TTarvoJSONItemBoolean final : public TTarvoJSONItem {
 public:
  explicit TTarvoJSONItemBoolean(bool value) : TTarvoJSONItem(TTarvoJSONKind::Boolean), Value(value) {}
  bool Value;
};

class TTarvoJSONItemNumber final : public TTarvoJSONItem {
 public:
  explicit TTarvoJSONItemNumber(double value) : TTarvoJSONItem(TTarvoJSONKind::Number), Value(value) {}
  double Value;
};

// Text is a plain sequence of UTF-16 code units: no normalisation, surrogates
// need not be paired.
class TTarvoJSONItemString final : public TTarvoJSONItem {
 public:
  explicit TTarvoJSONItemString(std::u16string value)
      : TTarvoJSONItem(TTarvoJSONKind::String), Value(std::move(value)) {}
  std::u16string Value;
};

struct TTarvoJSONItemObjectProperty {
  std::u16string Key;
  TTarvoJSONItemPtr Value;  // may be null: written as null
};

// Pairs stay in insertion order; keys need not be unique and every lookup by
// key finds the first pair with that key.
class TTarvoJSONItemObject final : public TTarvoJSONItem {
 public:
  TTarvoJSONItemObject() : TTarvoJSONItem(TTarvoJSONKind::Object) {}
  std::vector<TTarvoJSONItemObjectProperty> Properties;

  int Count() const { return int(Properties.size()); }
  // Appends a pair (a key already present gets a second pair); the object
  // owns the value. Returns the value.
  TTarvoJSONItem* Add(std::u16string key, TTarvoJSONItemPtr value);
  TTarvoJSONItem* Add(std::string_view utf8Key, TTarvoJSONItemPtr value);
  // Index of the first pair whose key equals key code unit for code unit, or -1.
  int IndexOf(std::u16string_view key) const;
  int IndexOf(std::string_view utf8Key) const;
  // The key at index, or "" out of range.
  std::u16string GetKey(int index) const;
  // The value at index, or nullptr out of range.
  TTarvoJSONItem* GetValueAt(int index) const;
  // The value of the first pair with that key, or nullptr.
  TTarvoJSONItem* GetValue(std::u16string_view key) const { return GetValueAt(IndexOf(key)); }
  TTarvoJSONItem* GetValue(std::string_view utf8Key) const { return GetValueAt(IndexOf(utf8Key)); }
  TTarvoJSONItem* GetValue(const char* utf8Key) const { return GetValue(std::string_view(utf8Key)); }
};

class TTarvoJSONItemArray final : public TTarvoJSONItem {
 public:
  TTarvoJSONItemArray() : TTarvoJSONItem(TTarvoJSONKind::Array) {}
  std::vector<TTarvoJSONItemPtr> Items;  // slots may be null: written as null

  int Count() const { return int(Items.size()); }
  // Appends an item the array then owns; returns it.
  TTarvoJSONItem* Add(TTarvoJSONItemPtr item);
  // The item at index, or nullptr out of range.
  TTarvoJSONItem* GetItem(int index) const;
};

namespace TarvoJSON {
// Parses a whole document. Text starting with EF BB BF is marked UTF-8;
// well-formed UTF-8 is decoded either way, and any other byte >= 0x80 reads as
// U+FFFD in marked text and as the Latin-1 character of that byte otherwise.
// Throws ETarvoJSONSyntaxError; the caller owns the returned tree.
TTarvoJSONItemPtr parse(std::string_view text);
}  // namespace TarvoJSON

// Writes the tree as strict JSON, pure ASCII: non-ASCII, control characters,
// '~' and DEL as \u escapes; numbers that are 64-bit integers in decimal, other
// finite numbers in shortest form, NaN and the infinities as null (JSON has no
// text for them). formatted: CR LF line breaks and two spaces per level, level
// being the indentation of the item itself (0 for a root).
std::string TarvoJSONStringify(const TTarvoJSONItem* item, bool formatted, int level = 0);
void TarvoJSONStringifyTo(std::string& out, const TTarvoJSONItem* item, bool formatted, int level = 0);

// Scalar getters: the value when item is of that kind, else the default (no
// conversion between kinds; nullptr gives the default).
double TarvoJSONGetNumber(const TTarvoJSONItem* item, double defaultValue);
std::u16string TarvoJSONGetString(const TTarvoJSONItem* item, std::u16string defaultValue);
bool TarvoJSONGetBoolean(const TTarvoJSONItem* item, bool defaultValue);

}  // namespace gd
