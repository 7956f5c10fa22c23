// Nodrel: the JSON library of the glTF loader.
//
// Document model: one class per JSON value kind; objects keep their
// properties in text order, duplicates included (lookups find the first);
// an object owns its properties, a property its value, an array its items.
// `Merge` deep-copies one tree into another. The four getters read any item
// (or none) with a caller's default and never fail.
//
// Parser: bytes in one of six encodings, or chosen by a byte-order mark;
// RFC 8259 grammar unless flags relax it; numbers read exactly through
// StringToDouble (assets/DoubleText.h). The first error raises
// ENodrelSyntaxError "Parser error at byte position N", N the 1-based index
// of the byte after the character where the error was found. Nesting deeper
// than kNodrelMaxDepth is such an error too, so work and stack stay bounded by
// the text. Nothing survives a failed parse.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gd {

class Stream;

class ENodrelSyntaxError : public std::runtime_error {
 public:
  explicit ENodrelSyntaxError(std::int64_t position);
  std::int64_t Position;
};

class ENodrelMergeError : public std::runtime_error {
 public:
  ENodrelMergeError() : std::runtime_error("Incompatible data type") {}
};

enum class TNodrelKind : std::uint8_t { Null, Boolean, Number, String, Object, Array };

using TNodrelMergeFlags = std::uint8_t;
inline constexpr TNodrelMergeFlags nmfReplaceMismatched = 1;

class TNodrelItem {
 public:
  virtual ~TNodrelItem() = default;
  TNodrelItem(const TNodrelItem&) = delete;
  TNodrelItem& operator=(const TNodrelItem&) = delete;

  TNodrelKind Kind() const { return kind_; }
  // Merges `from` (which must be of this item's kind) into this item: values
  // are copied, arrays get deep copies of from's items appended, objects get
  // deep copies of new keys and merge existing ones. Raises
  // ENodrelMergeError "Incompatible data type" for an empty or mismatched
  // `from`; what was merged before the failure stays.
  virtual void Merge(const TNodrelItem* from, TNodrelMergeFlags flags = 0) = 0;
  // A fresh item of the same class with all fields zero.
  virtual std::unique_ptr<TNodrelItem> NewEmpty() const = 0;

 protected:
  explicit TNodrelItem(TNodrelKind kind) : kind_(kind) {}
  void CheckMergeSource(const TNodrelItem* from) const;

 private:
  TNodrelKind kind_;
};

using TNodrelItemPtr = std::unique_ptr<TNodrelItem>;

class TNodrelItemNull final : public TNodrelItem {
 public:
  TNodrelItemNull() : TNodrelItem(TNodrelKind::Null) {}
  void Merge(const TNodrelItem* from, TNodrelMergeFlags flags = 0) override;
  TNodrelItemPtr NewEmpty() const override { return std::make_unique<TNodrelItemNull>(); }
};

class TNodrelItemBoolean final : public TNodrelItem {
 public:
  explicit TNodrelItemBoolean(bool value = false) : TNodrelItem(TNodrelKind::Boolean), Value(value) {}
  void Merge(const TNodrelItem* from, TNodrelMergeFlags flags = 0) override;
  TNodrelItemPtr NewEmpty() const override { return std::make_unique<TNodrelItemBoolean>(); }
  bool Value;
};

class TNodrelItemNumber final : public TNodrelItem {
 public:
  explicit TNodrelItemNumber(double value = 0.0) : TNodrelItem(TNodrelKind::Number), Value(value) {}
  void Merge(const TNodrelItem* from, TNodrelMergeFlags flags = 0) override;
  TNodrelItemPtr NewEmpty() const override { return std::make_unique<TNodrelItemNumber>(); }
  double Value;
};

class TNodrelItemString final : public TNodrelItem {
 public:
  explicit TNodrelItemString(std::string value = {}) : TNodrelItem(TNodrelKind::String), Value(std::move(value)) {}
  void Merge(const TNodrelItem* from, TNodrelMergeFlags flags = 0) override;
  TNodrelItemPtr NewEmpty() const override { return std::make_unique<TNodrelItemString>(); }
  std::string Value;  // UTF-8
};

struct TNodrelItemObjectProperty {
  std::string Key;
  TNodrelItemPtr Value;  // may be empty
};

class TNodrelItemObject final : public TNodrelItem {
 public:
  TNodrelItemObject() : TNodrelItem(TNodrelKind::Object) {}
  void Merge(const TNodrelItem* from, TNodrelMergeFlags flags = 0) override;
  TNodrelItemPtr NewEmpty() const override { return std::make_unique<TNodrelItemObject>(); }

  // Appends a property (no duplicate check); the object owns the value.
  void Add(std::string key, TNodrelItemPtr value);
  // Room for `count` more properties without growing.
  void Reserve(std::int64_t count) { properties_.reserve(properties_.size() + std::size_t(count)); }
  // First property with exactly this key, or -1.
  std::int64_t IndexOf(std::string_view key) const;
  // Borrowed; nullptr out of range or for an empty value.
  const TNodrelItem* GetValueAt(std::int64_t index) const;
  const TNodrelItem* GetValue(std::string_view key) const { return GetValueAt(IndexOf(key)); }
  std::int64_t Count() const { return static_cast<std::int64_t>(properties_.size()); }
  const TNodrelItemObjectProperty& PropertyAt(std::int64_t index) const { return properties_[std::size_t(index)]; }
  auto begin() const { return properties_.begin(); }
  auto end() const { return properties_.end(); }

 private:
  std::vector<TNodrelItemObjectProperty> properties_;
};

class TNodrelItemArray final : public TNodrelItem {
 public:
  TNodrelItemArray() : TNodrelItem(TNodrelKind::Array) {}
  void Merge(const TNodrelItem* from, TNodrelMergeFlags flags = 0) override;
  TNodrelItemPtr NewEmpty() const override { return std::make_unique<TNodrelItemArray>(); }

  void Add(TNodrelItemPtr item);
  void Reserve(std::int64_t count) { items_.reserve(items_.size() + std::size_t(count)); }
  // Borrowed; nullptr out of range.
  const TNodrelItem* GetItem(std::int64_t index) const;
  std::int64_t Count() const { return static_cast<std::int64_t>(items_.size()); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<TNodrelItemPtr> items_;
};

// Typed getters: accept any item, including nullptr.
// Number: its value; string: StringToDouble (nearest, automatic radix) or the
// default when that fails; boolean: 1 or 0; else the default.
double NodrelGetNumber(const TNodrelItem* item, double defaultValue);
// Number: truncated toward zero (NaN and values outside 64 bits give INT64_MIN);
// string: ParseIntegerText64 (base/IntegerText.h) or the default; boolean: 1
// or 0; else the default.
std::int64_t NodrelGetInt64(const TNodrelItem* item, std::int64_t defaultValue);
// String: its value; number: DoubleToString mode 0; boolean: "true"/"false";
// else the default.
std::string NodrelGetString(const TNodrelItem* item, const std::string& defaultValue);
// Boolean: its value; number: != 0.0 (NaN true); string: false for "0" and any
// ASCII case of "false", true otherwise; else the default.
bool NodrelGetBoolean(const TNodrelItem* item, bool defaultValue);

// Parser options (bits of one byte).
using TNodrelParseFlags = std::uint8_t;
inline constexpr TNodrelParseFlags npfUnquotedKeys = 1;
inline constexpr TNodrelParseFlags npfComments = 2;
inline constexpr TNodrelParseFlags npfImplicitRootObject = 4;
inline constexpr TNodrelParseFlags npfOptionalCommas = 8;
inline constexpr TNodrelParseFlags npfEqualsForColon = 16;
inline constexpr TNodrelParseFlags npfControlCharsInStrings = 32;
inline constexpr TNodrelParseFlags npfHexNumbers = 64;

enum class TNodrelEncoding : std::uint8_t {
  neAutoDetect = 0,  // by byte-order mark; none: Latin-1
  neLatin1 = 1,
  neUTF8 = 2,
  neUTF16LE = 3,
  neUTF16BE = 4,
  neUTF32LE = 5,
  neUTF32BE = 6,
};

inline constexpr int kNodrelMaxDepth = 512;

TNodrelItemPtr NodrelParse(std::string_view source, TNodrelParseFlags flags = 0,
                           TNodrelEncoding encoding = TNodrelEncoding::neAutoDetect);
// Reads the stream's whole content from offset 0, then NodrelParse.
TNodrelItemPtr NodrelParseStream(Stream& stream, TNodrelParseFlags flags = 0,
                                 TNodrelEncoding encoding = TNodrelEncoding::neAutoDetect);

// The code point of the UTF-8 sequence at the 1-based position (advanced past
// it); an ill-formed or cut sequence gives its first byte's value and
// advances one byte; a position outside 1..length gives 0 and stays.
std::uint32_t NodrelDecodeUTF8Char(std::string_view bytes, std::int64_t& position);
// Joins surrogate pairs; any other surrogate becomes U+FFFD.
std::string NodrelUTF16ToUTF8(std::u16string_view text);

// Compact JSON text of a tree (text order, duplicates kept, numbers as
// DoubleToString mode 0, non-finite numbers as null); for tools and tests.
std::string NodrelToCompactJSON(const TNodrelItem* item);

}  // namespace gd
