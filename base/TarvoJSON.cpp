/*
 * Parses JSON text into a tree of items, writes such a tree back as text, and reads single values
 * out of it with defaults. The parser is recursive descent over one shared position, pos_:
 * Document calls Value, which picks a reader by the first byte, and containers call Value again
 * for their contents. A syntax error leaves as ETarvoJSONSyntaxError, and the partly built tree is
 * freed on the way. The writer walks the tree in the same recursive way and appends to one output
 * string.
 */
#include "base/TarvoJSON.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "base/NumberText.h"
#include "base/UTF8.h"

namespace gd {

namespace {
// Capacity grows to twice the new count whenever the count reaches it
// (2, 4, 8, ...), as the stored-file writer's arrays always did.
template <typename V>
void GrowFor(V& v) {
  // Runs before each push: an empty vector gets room for 2, and the second element, at size 1 and
  // capacity 2, raises it to 4.
  if (v.size() + 1 >= v.capacity()) v.reserve(2 * (v.size() + 1));
}

std::u16string ToUTF16(std::string_view utf8) {
  std::u16string out;
  utf::UTF8ToUTF16(utf8, out, utf::InvalidPolicy::Latin1);
  return out;
}
}  // namespace

// Does not look for an existing key, so a duplicate is kept as a further property, and IndexOf
// then finds the first. The item stays owned by the property; the caller gets a plain pointer.
TTarvoJSONItem* TTarvoJSONItemObject::Add(std::u16string key, TTarvoJSONItemPtr value) {
  GrowFor(Properties);
  Properties.push_back({std::move(key), std::move(value)});
  return Properties.back().Value.get();
}

TTarvoJSONItem* TTarvoJSONItemObject::Add(std::string_view utf8Key, TTarvoJSONItemPtr value) {
  return Add(ToUTF16(utf8Key), std::move(value));
}

int TTarvoJSONItemObject::IndexOf(std::u16string_view key) const {
  for (std::size_t i = 0; i < Properties.size(); ++i)
    if (Properties[i].Key == key) return int(i);
  return -1;
}

int TTarvoJSONItemObject::IndexOf(std::string_view utf8Key) const {
  // ASCII keys (all the stored formats use) compare without converting.
  bool ascii = true;
  for (char c : utf8Key) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // The temporary UTF-16 string lives until the end of this full expression, so the view passed on
  // stays valid during the call.
  if (!ascii) return IndexOf(std::u16string_view(ToUTF16(utf8Key)));
  for (std::size_t i = 0; i < Properties.size(); ++i) {
    const std::u16string& k = Properties[i].Key;
    if (k.size() != utf8Key.size()) continue;
    std::size_t j = 0;
    while (j < k.size() && k[j] == char16_t(static_cast<unsigned char>(utf8Key[j]))) ++j;
    if (j == k.size()) return int(i);
  }
  return -1;
}

std::u16string TTarvoJSONItemObject::GetKey(int index) const {
  if (index < 0 || index >= Count()) return std::u16string();
  return Properties[std::size_t(index)].Key;
}

TTarvoJSONItem* TTarvoJSONItemObject::GetValueAt(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return Properties[std::size_t(index)].Value.get();
}

TTarvoJSONItem* TTarvoJSONItemArray::Add(TTarvoJSONItemPtr item) {
  GrowFor(Items);
  Items.push_back(std::move(item));
  return Items.back().get();
}

TTarvoJSONItem* TTarvoJSONItemArray::GetItem(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return Items[std::size_t(index)].get();
}

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {
    // Byte offsets in errors still count from the start of the text, mark included. The mark also
    // decides how String treats ill-formed bytes.
    if (t_.size() >= 3 && t_.substr(0, 3) == "\xEF\xBB\xBF") {
      pos_ = 3;
      markedUTF8_ = true;
    }
  }

  TTarvoJSONItemPtr Document() {
    SkipBlanks();
    if (AtEnd()) Fail("the text holds no value");
    TTarvoJSONItemPtr root = Value(0);
    SkipBlanks();
    // Only blanks and comments may follow the root, so "1 2" fails here.
    if (!AtEnd()) Unexpected("after the value");
    return root;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const { FailAt(pos_, what); }
  [[noreturn]] void FailAt(std::size_t at, const std::string& what) const {
    // Line and column of byte `at`: lines end at LF, CR LF or CR; UTF-8
    // continuation bytes do not count as columns.
    int line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < t_.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(t_[i]);
      if (c == '\n' || (c == '\r' && (i + 1 >= t_.size() || t_[i + 1] != '\n'))) {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80 && c != '\r') {
        ++column;
      }
    }
    throw ETarvoJSONSyntaxError(what, at, line, column);
  }
  // "unexpected 'x' WHERE" for the byte at the current position.
  [[noreturn]] void Unexpected(const char* where) const {
    if (AtEnd()) Fail(std::string("unexpected end of text ") + where);
    const unsigned char c = Cur();
    char buf[32];
    if (c >= 0x20 && c < 0x7F)
      std::snprintf(buf, sizeof buf, "unexpected '%c'", c);
    else
      std::snprintf(buf, sizeof buf, "unexpected byte 0x%02X", c);
    Fail(std::string(buf) + " " + where);
  }
  bool AtEnd() const { return pos_ >= t_.size(); }
  // Returns 0 past the end, so lookahead tests need no bounds check; where a real zero byte must
  // be told from the end, callers ask AtEnd.
  unsigned char Cur() const { return AtEnd() ? 0 : static_cast<unsigned char>(t_[pos_]); }

  // Blanks are space, tab, LF and CR; comments are /* ... */ (an open one
  // ends with the text) and // up to the next CR or LF.
  void SkipBlanks() {
    while (pos_ < t_.size()) {
      char c = t_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '/') {
        char n = pos_ + 1 < t_.size() ? t_[pos_ + 1] : 0;
        if (n == '*') {
          std::size_t e = t_.find("*/", pos_ + 2);
          pos_ = e == std::string_view::npos ? t_.size() : e + 2;
        } else if (n == '/') {
          pos_ += 2;
          while (pos_ < t_.size() && t_[pos_] != '\r' && t_[pos_] != '\n') ++pos_;
        } else {
          Fail("a lone '/' (comments are /* */ or //)");
        }
      } else {
        break;
      }
    }
  }

  void Literal(const char* word) {
    // A text that ends inside the word also fails, as Cur gives 0 there. The error points at the
    // first letter of the word: pos_ minus the letters matched so far.
    for (const char* p = word; *p; ++p, ++pos_)
      if (Cur() != static_cast<unsigned char>(*p)) FailAt(pos_ - std::size_t(p - word), std::string("invalid literal (expected ") + word + ")");
  }

  // depth is the number of containers open around this value. Array and Object check it against
  // kTarvoJSONMaxDepth before they read their contents, which bounds the recursion.
  TTarvoJSONItemPtr Value(int depth) {
    switch (Cur()) {
      case '"':
        return std::make_unique<TTarvoJSONItemString>(String());
      case '[':
        return Array(depth + 1);
      case '{':
        return Object(depth + 1);
      case 't':
        Literal("true");
        return std::make_unique<TTarvoJSONItemBoolean>(true);
      case 'f':
        Literal("false");
        return std::make_unique<TTarvoJSONItemBoolean>(false);
      case 'n':
        Literal("null");
        return std::make_unique<TTarvoJSONItemNull>();
      default:
        if (Cur() == '-' || (Cur() >= '0' && Cur() <= '9')) return Number();
        Unexpected("where a value is expected");
    }
  }

  // RFC 8259 section 6: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  TTarvoJSONItemPtr Number() {
    const std::size_t start = pos_;
    auto digit = [&] { return Cur() >= '0' && Cur() <= '9'; };
    if (Cur() == '-') ++pos_;
    if (!digit()) FailAt(start, "invalid number (a digit must follow the sign)");
    if (Cur() == '0') {
      ++pos_;
      if (digit()) FailAt(start, "invalid number (a leading zero)");
    } else {
      while (digit()) ++pos_;
    }
    if (Cur() == '.') {
      ++pos_;
      if (!digit()) FailAt(start, "invalid number (a digit must follow the decimal point)");
      while (digit()) ++pos_;
    }
    if (Cur() == 'e' || Cur() == 'E') {
      ++pos_;
      if (Cur() == '+' || Cur() == '-') ++pos_;
      if (!digit()) FailAt(start, "invalid number (a digit must follow the exponent)");
      while (digit()) ++pos_;
    }
    // The scan has already checked the grammar, so ParseDecimal gets just the matched slice, such
    // as "-1.5e3" from "-1.5e3,". The byte after it is left for the caller.
    return std::make_unique<TTarvoJSONItemNumber>(numtext::ParseDecimal(t_.substr(start, pos_ - start)));
  }

  static int Hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::u16string String() {
    // Kept so that a missing closing quote is reported where the string began and not at the end
    // of the text.
    const std::size_t open = pos_++;  // the opening quote
    std::u16string s;
    for (;;) {
      // Plain ASCII runs first.
      std::size_t run = pos_;
      while (run < t_.size()) {
        unsigned char c = static_cast<unsigned char>(t_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      s.append(t_.begin() + std::ptrdiff_t(pos_), t_.begin() + std::ptrdiff_t(run));
      pos_ = run;
      if (AtEnd()) FailAt(open, "unterminated string");
      unsigned char c = Cur();
      if (c == '"') {
        ++pos_;
        return s;
      }
      if (c < 0x20) Fail("control character in a string");  // raw control characters are not allowed
      if (c == '\\') {
        ++pos_;
        if (AtEnd()) FailAt(open, "unterminated string");
        char e = t_[pos_++];
        switch (e) {
          case '"':
          case '/':
          case '\\':
            s += char16_t(e);
            break;
          case 'b':
            s += u'\b';
            break;
          case 'f':
            s += u'\f';
            break;
          case 'n':
            s += u'\n';
            break;
          case 'r':
            s += u'\r';
            break;
          case 't':
            s += u'\t';
            break;
          case 'u': {
            // pos_ is at most the text size here, so the subtraction cannot wrap. It stands two
            // bytes beyond the offset of the backslash, hence pos_ - 2 in the error.
            if (t_.size() - pos_ < 4) FailAt(pos_ - 2, "invalid \\u escape (four hex digits must follow)");
            unsigned v = 0;
            for (int i = 0; i < 4; ++i) {
              int h = Hex(static_cast<unsigned char>(t_[pos_ + std::size_t(i)]));
              if (h < 0) FailAt(pos_ - 2, "invalid \\u escape (four hex digits must follow)");
              // For the digits 00e9, v goes through 0, 0, 14 and 233.
              v = v * 16 + unsigned(h);
            }
            pos_ += 4;
            s += char16_t(v);  // one code unit; escaped pairs arrive as two
            break;
          }
          default:
            FailAt(pos_ - 2, "invalid escape in a string");
        }
        continue;
      }
      // A byte >= 0x80: well-formed UTF-8 (characters above U+FFFF become
      // surrogate pairs), else one Latin-1 character, or U+FFFD when the text
      // is marked as UTF-8.
      char32_t cp;
      // Only the failing branch moves pos_ here, so the loop relies on DecodeOne to step past a
      // character it decodes.
      if (utf::DecodeOne(t_, pos_, cp)) {
        utf::AppendUTF16(s, cp);
      } else {
        // Without the mark a stray 0xE9 becomes U+00E9. Just one byte is consumed, so decoding
        // starts afresh at the next one.
        s += markedUTF8_ ? char16_t(utf::kReplacement) : char16_t(c);
        ++pos_;
      }
    }
  }

  TTarvoJSONItemPtr Array(int depth) {
    // A root container has depth 1, so exactly kTarvoJSONMaxDepth nested containers are accepted.
    if (depth > kTarvoJSONMaxDepth) Fail("nesting deeper than " + std::to_string(kTarvoJSONMaxDepth) + " levels");
    const std::size_t open = pos_++;
    auto array = std::make_unique<TTarvoJSONItemArray>();
    SkipBlanks();
    while (!AtEnd() && Cur() != ']') {
      array->Add(Value(depth));
      SkipBlanks();
      if (Cur() == ',') {
        ++pos_;
        SkipBlanks();
        if (Cur() == ']') Fail("a comma before ']'");  // trailing comma
      }
    }
    if (AtEnd()) FailAt(open, "unterminated array");
    if (Cur() != ']') Unexpected("in an array");
    ++pos_;
    return array;
  }

  TTarvoJSONItemPtr Object(int depth) {
    if (depth > kTarvoJSONMaxDepth) Fail("nesting deeper than " + std::to_string(kTarvoJSONMaxDepth) + " levels");
    const std::size_t open = pos_++;
    auto object = std::make_unique<TTarvoJSONItemObject>();
    SkipBlanks();
    while (!AtEnd() && Cur() != '}') {
      if (Cur() != '"') Unexpected("where a member name (a string) is expected");
      std::u16string key = String();
      SkipBlanks();
      if (Cur() != ':' || AtEnd()) Unexpected("where ':' is expected after a member name");
      ++pos_;
      SkipBlanks();
      if (AtEnd()) Unexpected("where a value is expected");
      // Members keep the order of the text, duplicates included. Value does not touch key, so it
      // does not matter which of the two arguments is evaluated first.
      object->Add(std::move(key), Value(depth));
      SkipBlanks();
      if (Cur() == ',') {
        ++pos_;
        SkipBlanks();
        if (Cur() == '}') Fail("a comma before '}'");
      }
    }
    if (AtEnd()) FailAt(open, "unterminated object");
    if (Cur() != '}') Unexpected("in an object");
    ++pos_;
    return object;
  }

  std::string_view t_;
  std::size_t pos_ = 0;
  bool markedUTF8_ = false;
};

}  // namespace

// The base class is initialized first, so what is still intact when the message is built and is
// moved into what_ afterwards.
ETarvoJSONSyntaxError::ETarvoJSONSyntaxError(std::string what, std::size_t offset, int line, int column)
    : std::runtime_error("JSON syntax error at line " + std::to_string(line) + ", column " + std::to_string(column) +
                         " (byte " + std::to_string(offset) + "): " + what),
      what_(std::move(what)),
      offset_(offset),
      line_(line),
      column_(column) {}

// The parser only views text during the call; keys and strings are copied into the items, so the
// tree does not depend on it.
TTarvoJSONItemPtr TarvoJSON::parse(std::string_view text) { return Parser(text).Document(); }

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

namespace {

void WriteString(std::string& out, const std::u16string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char16_t u : s) {
    if (u >= 0x20 && u <= 0x7D && u != '"' && u != '\\') {
      out += char(u);
      continue;
    }
    switch (u) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    // Everything else, U+00A0..U+00FF included, as an escape: a raw byte there
    // would not read back as the same character (it may join its neighbours
    // into a UTF-8 sequence).
    char e[6] = {'\\', 'u', kHex[(u >> 12) & 15], kHex[(u >> 8) & 15], kHex[(u >> 4) & 15], kHex[u & 15]};
    out.append(e, 6);
  }
  out += '"';
}

void WriteNumber(std::string& out, double v) {
  // 64-bit integers (|v| < 2^63) in plain decimal; -0 as 0.
  if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
    // The range test comes first because converting a double outside the int64 range is undefined.
    // 1000.0 equals its integer and prints as "1000"; 2.5 becomes 2, differs, and goes on.
    std::int64_t i = std::int64_t(v);
    if (double(i) == v) {
      out += std::to_string(i);
      return;
    }
  }
  // NaN differs from itself, and infinity minus infinity is NaN, which does not equal 0.
  if (v != v || v - v != 0) {  // NaN and the infinities have no JSON text
    out += "null";
    return;
  }
  numtext::AppendShortest(out, v);
}

void Indent(std::string& out, int level) {
  for (int i = 0; i < level; ++i) out += "  ";
}

}  // namespace

// level is the nesting depth of item and matters just for formatted output. The first line gets no
// indent, since the caller has already written whatever stands before the item.
void TarvoJSONStringifyTo(std::string& out, const TTarvoJSONItem* item, bool formatted, int level) {
  if (item == nullptr) {
    out += "null";
    return;
  }
  // Each cast below relies on Kind naming the item's real class.
  switch (item->Kind()) {
    case TTarvoJSONKind::Null:
      out += "null";
      return;
    case TTarvoJSONKind::Boolean:
      out += static_cast<const TTarvoJSONItemBoolean*>(item)->Value ? "true" : "false";
      return;
    case TTarvoJSONKind::Number:
      WriteNumber(out, static_cast<const TTarvoJSONItemNumber*>(item)->Value);
      return;
    case TTarvoJSONKind::String:
      WriteString(out, static_cast<const TTarvoJSONItemString*>(item)->Value);
      return;
    case TTarvoJSONKind::Array: {
      const auto& items = static_cast<const TTarvoJSONItemArray*>(item)->Items;
      out += '[';
      if (formatted) out += "\r\n";
      // Formatted, an array of 1 and 2 at level 0 takes four lines: "[", "  1,", "  2" and "]". An
      // empty one still takes two, as the break after "[" is written first.
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (formatted) Indent(out, level + 1);
        TarvoJSONStringifyTo(out, items[i].get(), formatted, level + 1);
        if (i + 1 < items.size()) out += ',';
        if (formatted) out += "\r\n";
      }
      if (formatted && level > 0) Indent(out, level);
      out += ']';
      return;
    }
    case TTarvoJSONKind::Object: {
      const auto& props = static_cast<const TTarvoJSONItemObject*>(item)->Properties;
      out += '{';
      if (formatted) out += "\r\n";
      for (std::size_t i = 0; i < props.size(); ++i) {
        if (formatted) Indent(out, level + 1);
        WriteString(out, props[i].Key);
        out += ':';
        if (formatted) out += ' ';
        TarvoJSONStringifyTo(out, props[i].Value.get(), formatted, level + 1);
        if (i + 1 < props.size()) out += ',';
        if (formatted) out += "\r\n";
      }
      if (formatted && level > 0) Indent(out, level);
      out += '}';
      return;
    }
  }
  // Reached only for a kind that no case handles; out still gets a valid JSON value.
  out += "null";
}

std::string TarvoJSONStringify(const TTarvoJSONItem* item, bool formatted, int level) {
  std::string out;
  TarvoJSONStringifyTo(out, item, formatted, level);
  return out;
}

// A null item and an item of another kind both give the default; a string holding "5" is not
// converted to a number.
double TarvoJSONGetNumber(const TTarvoJSONItem* item, double defaultValue) {
  if (item && item->Kind() == TTarvoJSONKind::Number) return static_cast<const TTarvoJSONItemNumber*>(item)->Value;
  return defaultValue;
}

std::u16string TarvoJSONGetString(const TTarvoJSONItem* item, std::u16string defaultValue) {
  if (item && item->Kind() == TTarvoJSONKind::String) return static_cast<const TTarvoJSONItemString*>(item)->Value;
  return defaultValue;
}

bool TarvoJSONGetBoolean(const TTarvoJSONItem* item, bool defaultValue) {
  if (item && item->Kind() == TTarvoJSONKind::Boolean) return static_cast<const TTarvoJSONItemBoolean*>(item)->Value;
  return defaultValue;
}

}  // namespace gd
