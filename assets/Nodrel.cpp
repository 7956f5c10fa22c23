/*
 * Turns JSON text, with optional relaxed syntax, into a tree of typed items, and merges, reads and
 * writes such trees. NodrelParseStream loads the bytes and passes them to NodrelParse, whose
 * Parser keeps one decoded character current while its recursive methods build the tree. Bad
 * syntax throws with a byte position, so the caller gets a complete tree or none. The getters
 * convert a scalar to the requested type or fall back to a default, which lets the null pointer of
 * a failed lookup pass straight through. NodrelToCompactJSON walks a tree back into text.
 */
#include "assets/Nodrel.h"

#include <cmath>
#include <limits>

#include "assets/DoubleText.h"
#include "base/IntegerText.h"
#include "base/NumberText.h"
#include "base/Stream.h"
#include "base/UTF8.h"

namespace gd {

ENodrelSyntaxError::ENodrelSyntaxError(std::int64_t position)
    : std::runtime_error("Parser error at byte position " + std::to_string(position)), Position(position) {}

// ---------------------------------------------------------------------------
// Model
// ---------------------------------------------------------------------------

void TNodrelItem::CheckMergeSource(const TNodrelItem* from) const {
  // Rejecting null and other kinds here is what makes the static_casts after these calls valid.
  if (!from || from->Kind() != Kind()) throw ENodrelMergeError();
}

void TNodrelItemNull::Merge(const TNodrelItem* from, TNodrelMergeFlags) { CheckMergeSource(from); }

void TNodrelItemBoolean::Merge(const TNodrelItem* from, TNodrelMergeFlags) {
  CheckMergeSource(from);
  Value = static_cast<const TNodrelItemBoolean*>(from)->Value;
}

void TNodrelItemNumber::Merge(const TNodrelItem* from, TNodrelMergeFlags) {
  CheckMergeSource(from);
  Value = static_cast<const TNodrelItemNumber*>(from)->Value;
}

void TNodrelItemString::Merge(const TNodrelItem* from, TNodrelMergeFlags) {
  CheckMergeSource(from);
  Value = static_cast<const TNodrelItemString*>(from)->Value;
}

// Appends deep copies of the source's elements and does not match them by position: [1] merged
// with [2] gives [1,2]. Null pointers in the source are dropped.
void TNodrelItemArray::Merge(const TNodrelItem* from, TNodrelMergeFlags flags) {
  CheckMergeSource(from);
  for (const TNodrelItemPtr& source : *static_cast<const TNodrelItemArray*>(from)) {
    if (!source) continue;
    // Added first, then filled: a failure deep inside leaves the partial copy.
    items_.push_back(source->NewEmpty());
    items_.back()->Merge(source.get(), flags);
  }
}

// Walks the source's properties in order: an unknown key is appended as a deep copy, a known one
// is merged in place if the kinds agree. {"a":1,"b":[1]} merged with {"b":[2],"c":3} gives
// {"a":1,"b":[1,2],"c":3}.
void TNodrelItemObject::Merge(const TNodrelItem* from, TNodrelMergeFlags flags) {
  CheckMergeSource(from);
  const auto& source = *static_cast<const TNodrelItemObject*>(from);
  // `from` may be this object: walk by index over the count at the start.
  const std::int64_t n = source.Count();
  for (std::int64_t i = 0; i < n; ++i) {
    const TNodrelItem* value = source.properties_[std::size_t(i)].Value.get();
    if (!value) continue;
    const std::string key = source.properties_[std::size_t(i)].Key;
    const std::int64_t index = IndexOf(key);
    if (index < 0) {
      // The copy is filled before it is added, so a merge that throws leaves no half-built
      // property here.
      TNodrelItemPtr copy = value->NewEmpty();
      copy->Merge(value, flags);
      Add(key, std::move(copy));
      continue;
    }
    TNodrelItemPtr& existing = properties_[std::size_t(index)].Value;
    // Without nmfReplaceMismatched, a property of another kind or one holding a null pointer keeps
    // its old value. With the flag, an empty item of the source's kind takes the slot and the
    // merge below fills it, so 5 merged with [1] becomes [1].
    if ((flags & nmfReplaceMismatched) && (!existing || existing->Kind() != value->Kind()))
      existing = value->NewEmpty();
    // The pointer comparison keeps an item from being merged into itself when from is this object;
    // an array would otherwise append to the list being walked.
    if (existing && existing->Kind() == value->Kind() && existing.get() != value) existing->Merge(value, flags);
  }
}

// Storage grows to twice the count when full: 2, 4, 8, 16 slots.
template <typename V>
void Grow(V& v) {
  // Asks for twice the count including the new element: 2 slots at size 0, 6 at size 2, 14 at size
  // 6. Room set aside earlier with Reserve is used up first.
  if (v.size() == v.capacity()) v.reserve(2 * (v.size() + 1));
}

// Does not look for an existing key, so duplicates stay side by side in insertion order and
// IndexOf finds the first of them.
void TNodrelItemObject::Add(std::string key, TNodrelItemPtr value) {
  Grow(properties_);
  properties_.push_back(TNodrelItemObjectProperty{std::move(key), std::move(value)});
}

std::int64_t TNodrelItemObject::IndexOf(std::string_view key) const {
  for (std::size_t i = 0; i < properties_.size(); ++i)
    if (properties_[i].Key == key) return static_cast<std::int64_t>(i);
  return -1;
}

// Accepts the -1 that IndexOf returns for an unknown key and answers with nullptr, which the
// getters turn into their default. The object keeps ownership of the returned item.
const TNodrelItem* TNodrelItemObject::GetValueAt(std::int64_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return properties_[std::size_t(index)].Value.get();
}

void TNodrelItemArray::Add(TNodrelItemPtr item) {
  Grow(items_);
  items_.push_back(std::move(item));
}

const TNodrelItem* TNodrelItemArray::GetItem(std::int64_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[std::size_t(index)].get();
}

// ---------------------------------------------------------------------------
// Getters
// ---------------------------------------------------------------------------

double NodrelGetNumber(const TNodrelItem* item, double defaultValue) {
  if (!item) return defaultValue;
  switch (item->Kind()) {
    case TNodrelKind::Number: return static_cast<const TNodrelItemNumber*>(item)->Value;
    case TNodrelKind::Boolean: return static_cast<const TNodrelItemBoolean*>(item)->Value ? 1.0 : 0.0;
    case TNodrelKind::String: {
      bool ok = false;
      const double v = StringToDouble(static_cast<const TNodrelItemString*>(item)->Value, 0, &ok, -1);
      return ok ? v : defaultValue;
    }
    default: return defaultValue;
  }
}

std::int64_t NodrelGetInt64(const TNodrelItem* item, std::int64_t defaultValue) {
  if (!item) return defaultValue;
  switch (item->Kind()) {
    case TNodrelKind::Number: {
      // Drops the fraction toward zero, so -2.7 gives -2.
      const double v = std::trunc(static_cast<const TNodrelItemNumber*>(item)->Value);
      // [-2^63, 2^63) converts; NaN and everything outside give the lowest value.
      if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) return static_cast<std::int64_t>(v);
      return std::numeric_limits<std::int64_t>::min();
    }
    case TNodrelKind::Boolean: return static_cast<const TNodrelItemBoolean*>(item)->Value ? 1 : 0;
    case TNodrelKind::String: {
      std::int64_t v = defaultValue;
      return ParseIntegerText64(static_cast<const TNodrelItemString*>(item)->Value, v) ? v : defaultValue;
    }
    default: return defaultValue;
  }
}

std::string NodrelGetString(const TNodrelItem* item, const std::string& defaultValue) {
  if (!item) return defaultValue;
  switch (item->Kind()) {
    case TNodrelKind::String: return static_cast<const TNodrelItemString*>(item)->Value;
    case TNodrelKind::Number: return DoubleToString(static_cast<const TNodrelItemNumber*>(item)->Value, 0, -1);
    case TNodrelKind::Boolean: return static_cast<const TNodrelItemBoolean*>(item)->Value ? "true" : "false";
    default: return defaultValue;
  }
}

bool NodrelGetBoolean(const TNodrelItem* item, bool defaultValue) {
  if (!item) return defaultValue;
  switch (item->Kind()) {
    case TNodrelKind::Boolean: return static_cast<const TNodrelItemBoolean*>(item)->Value;
    // NaN compares unequal to 0.0 and so counts as true; -0.0 equals 0.0 and gives false.
    case TNodrelKind::Number: return !(static_cast<const TNodrelItemNumber*>(item)->Value == 0.0);
    case TNodrelKind::String: {
      // Just "0" and "false", the latter in any letter case, are false; other text is true, even
      // "no" or "0.0". The length test keeps the loop below within its five characters.
      const std::string& s = static_cast<const TNodrelItemString*>(item)->Value;
      if (s == "0") return false;
      if (s.size() != 5) return true;
      static const char kFalse[] = "false";
      for (std::size_t i = 0; i < 5; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != kFalse[i]) return true;
      }
      return false;
    }
    default: return defaultValue;
  }
}

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

std::uint32_t NodrelDecodeUTF8Char(std::string_view bytes, std::int64_t& position) {
  // position is 1-based and moves past the decoded character. Outside the text the result is 0 and
  // position stays put, so a loop must test the range itself: a zero byte in the text gives 0 as
  // well.
  if (position < 1 || position > static_cast<std::int64_t>(bytes.size())) return 0;
  std::size_t pos = static_cast<std::size_t>(position - 1);
  char32_t cp = 0;
  utf::DecodeNext(bytes, pos, cp, utf::InvalidPolicy::Latin1);
  position = static_cast<std::int64_t>(pos) + 1;
  return static_cast<std::uint32_t>(cp);
}

std::string NodrelUTF16ToUTF8(std::u16string_view text) { return utf::UTF16ToUTF8(text); }

// ---------------------------------------------------------------------------
// Parser
// ---------------------------------------------------------------------------

namespace {

// Recursive-descent parser for a single run over one source. cur_ holds the decoded character and
// pos_ the 1-based byte position just after it, so in the byte encodings an ASCII cur_ sits at
// index pos_ - 2. The Parse methods leave cur_ on the first character they did not consume.
class Parser {
 public:
  Parser(std::string_view source, TNodrelParseFlags flags, TNodrelEncoding encoding)
      : src_(source), flags_(flags), enc_(encoding) {}

  // The order is fixed: the encoding must be known before the first Next, and Next must load cur_
  // before a parse method looks at it. After the root, only blanks and permitted comments may
  // follow.
  TNodrelItemPtr Run() {
    if (enc_ == TNodrelEncoding::neAutoDetect) DetectEncoding();
    Next();
    TNodrelItemPtr root;
    if (flags_ & npfImplicitRootObject) root = ParseObject(true, 0);
    else root = ParseValue(0);
    SkipWhite();
    if (!atEnd_) Fail();
    return root;
  }

 private:
  struct State {
    std::int64_t pos;
    std::uint32_t cur;
    bool atEnd;
  };

  // pos_ is already past the current character: a stray x as the first byte of an ASCII source is
  // reported as position 2.
  [[noreturn]] void Fail() const { throw ENodrelSyntaxError(pos_); }

  std::uint8_t Byte(std::int64_t p) const { return static_cast<std::uint8_t>(src_[std::size_t(p - 1)]); }

  // A byte order mark selects the encoding and moves pos_ past itself. The UTF-32LE mark FF FE 00
  // 00 begins with the UTF-16LE mark FF FE, so it has to be tested first. With an explicit
  // encoding this method does not run, and a mark would be read as an ordinary character.
  void DetectEncoding() {
    const std::size_t n = src_.size();
    auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(src_[i]); };
    if (n >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
      enc_ = TNodrelEncoding::neUTF8;
      pos_ = 4;
    } else if (n >= 4 && at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) {
      enc_ = TNodrelEncoding::neUTF32LE;
      pos_ = 5;
    } else if (n >= 4 && at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF) {
      enc_ = TNodrelEncoding::neUTF32BE;
      pos_ = 5;
    } else if (n >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
      enc_ = TNodrelEncoding::neUTF16LE;
      pos_ = 3;
    } else if (n >= 2 && at(0) == 0xFE && at(1) == 0xFF) {
      enc_ = TNodrelEncoding::neUTF16BE;
      pos_ = 3;
    } else {
      // Without a mark each byte is one character: the UTF-8 bytes C3 A9 are read as two. UTF-8
      // input that has no mark therefore needs neUTF8 from the caller.
      enc_ = TNodrelEncoding::neLatin1;
    }
  }

  std::uint32_t Unit16(std::int64_t p) const {
    return enc_ == TNodrelEncoding::neUTF16LE ? (Byte(p) | (std::uint32_t(Byte(p + 1)) << 8))
                                              : ((std::uint32_t(Byte(p)) << 8) | Byte(p + 1));
  }

  bool SingleByteASCII() const { return enc_ == TNodrelEncoding::neUTF8 || enc_ == TNodrelEncoding::neLatin1; }

  // Loads the next character into cur_ and advances pos_ by its bytes. At the end cur_ is 0, but a
  // zero character in the source gives 0 too, so test atEnd_ and not cur_ to find the end. An
  // incomplete unit at the tail also counts as the end.
  void Next() {
    const std::int64_t size = static_cast<std::int64_t>(src_.size());
    if (pos_ > size) {
      cur_ = 0;
      atEnd_ = true;
      return;
    }
    // ASCII is one byte in both byte encodings.
    if (SingleByteASCII() && Byte(pos_) < 0x80) {
      cur_ = Byte(pos_);
      ++pos_;
      return;
    }
    const std::int64_t left = size - pos_ + 1;
    switch (enc_) {
      case TNodrelEncoding::neUTF8: cur_ = NodrelDecodeUTF8Char(src_, pos_); break;
      case TNodrelEncoding::neUTF16LE:
      case TNodrelEncoding::neUTF16BE: {
        if (left < 2) {
          ++pos_;
          cur_ = 0;
          atEnd_ = true;
          return;
        }
        std::uint32_t u = Unit16(pos_);
        pos_ += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
          if (size - pos_ + 1 >= 2) {
            const std::uint32_t low = Unit16(pos_);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              // Each half carries ten bits: D834 and DD1E give (0x34 << 10 | 0x11E) + 0x10000 =
              // 0x1D11E.
              u = (((u & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
              pos_ += 2;
            } else {
              // pos_ stays before the second unit, so the next call reads that unit as a character
              // of its own.
              u = 0xFFFD;
            }
          } else {
            u = 0xFFFD;
          }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
          u = 0xFFFD;
        }
        cur_ = u;
        break;
      }
      case TNodrelEncoding::neUTF32LE:
      case TNodrelEncoding::neUTF32BE: {
        if (left < 4) {
          ++pos_;
          cur_ = 0;
          atEnd_ = true;
          return;
        }
        if (enc_ == TNodrelEncoding::neUTF32LE)
          cur_ = Byte(pos_) | (std::uint32_t(Byte(pos_ + 1)) << 8) | (std::uint32_t(Byte(pos_ + 2)) << 16) |
                 (std::uint32_t(Byte(pos_ + 3)) << 24);
        else
          cur_ = (std::uint32_t(Byte(pos_)) << 24) | (std::uint32_t(Byte(pos_ + 1)) << 16) |
                 (std::uint32_t(Byte(pos_ + 2)) << 8) | Byte(pos_ + 3);
        pos_ += 4;
        break;
      }
      default:
        cur_ = Byte(pos_);
        ++pos_;
        break;
    }
  }

  State Save() const { return {pos_, cur_, atEnd_}; }
  void Restore(const State& s) {
    pos_ = s.pos;
    cur_ = s.cur;
    atEnd_ = s.atEnd;
  }

  void Expect(std::uint32_t c) {
    if (atEnd_ || cur_ != c) Fail();
    Next();
  }

  // A slash can start nothing but a comment, so without npfComments it fails right here. An
  // unclosed block comment runs to the end of the input without failing; whether the text may end
  // there is up to the caller.
  void SkipWhite() {
    while (!atEnd_) {
      if (cur_ == 9 || cur_ == 10 || cur_ == 13 || cur_ == 32) {
        Next();
      } else if (cur_ == '/') {
        if (!(flags_ & npfComments)) Fail();
        Next();
        if (!atEnd_ && cur_ == '*') {
          Next();
          // Tells whether the previous character inside the comment was an asterisk. It starts as
          // false, so the asterisk that opens the comment cannot also help to close it.
          bool star = false;
          while (!atEnd_) {
            const bool closes = star && cur_ == '/';
            star = cur_ == '*';
            Next();
            if (closes) break;
          }
        } else if (!atEnd_ && cur_ == '/') {
          while (!atEnd_ && cur_ != 10 && cur_ != 13) Next();
        } else {
          Fail();
        }
      } else {
        break;
      }
    }
  }

  // depth counts the arrays and braced objects around the value. The root gets 0 and each
  // container passes one more, which bounds the recursion at kNodrelMaxDepth levels; an implicit
  // root object is not counted.
  TNodrelItemPtr ParseValue(int depth) {
    SkipWhite();
    if (atEnd_) Fail();
    switch (cur_) {
      case '"': return std::make_unique<TNodrelItemString>(ParseString());
      case '[': return ParseArray(depth + 1);
      case '{': return ParseObject(false, depth + 1);
      case 't': ExpectWord("true"); return std::make_unique<TNodrelItemBoolean>(true);
      case 'f': ExpectWord("false"); return std::make_unique<TNodrelItemBoolean>(false);
      case 'n': ExpectWord("null"); return std::make_unique<TNodrelItemNull>();
      default:
        if (cur_ == '-' || (cur_ >= '0' && cur_ <= '9')) return ParseNumber();
        Fail();
    }
  }

  void ExpectWord(const char* word) {
    for (const char* p = word; *p; ++p) Expect(static_cast<unsigned char>(*p));
  }

  TNodrelItemPtr ParseArray(int depth) {
    if (depth > kNodrelMaxDepth) Fail();
    auto array = std::make_unique<TNodrelItemArray>();
    Expect('[');
    SkipWhite();
    // Elements gather on a stack shared by all levels and move into the
    // array at its end: one block of the right size per array.
    const std::size_t mark = items_.size();
    while (!atEnd_ && cur_ != ']') {
      items_.push_back(ParseValue(depth));
      SkipWhite();
      if (!atEnd_ && cur_ == ',') {
        Next();
        SkipWhite();
        // npfOptionalCommas lets commas be absent, but a comma before the bracket fails even then.
        if (!atEnd_ && cur_ == ']') Fail();
      } else if (!(flags_ & npfOptionalCommas)) {
        break;
      }
    }
    Expect(']');
    array->Reserve(std::int64_t(items_.size() - mark));
    for (std::size_t i = mark; i < items_.size(); ++i) array->Add(std::move(items_[i]));
    items_.resize(mark);
    return array;
  }

  static bool IsBareKeyChar(std::uint32_t c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }

  TNodrelItemPtr ParseObject(bool implicit, int depth) {
    if (depth > kNodrelMaxDepth) Fail();
    auto object = std::make_unique<TNodrelItemObject>();
    const std::size_t mark = properties_.size();
    if (!implicit) Expect('{');
    SkipWhite();
    // An implicit object has no braces and runs to the end of the source. A comma just before that
    // end is accepted, while one before a closing brace fails.
    while (!atEnd_ && (implicit || cur_ != '}')) {
      std::string key;
      // IsBareKeyChar admits ASCII only, so the cast to char below loses nothing.
      if ((flags_ & npfUnquotedKeys) && IsBareKeyChar(cur_)) {
        while (!atEnd_ && IsBareKeyChar(cur_)) {
          key.push_back(static_cast<char>(cur_));
          Next();
        }
        SkipWhite();
      } else if (!atEnd_ && cur_ == '"') {
        key = ParseString();
      } else {
        Fail();
      }
      SkipWhite();
      // The flag swaps the separator and does not add one: with npfEqualsForColon a colon fails.
      Expect((flags_ & npfEqualsForColon) ? '=' : ':');
      SkipWhite();
      TNodrelItemPtr value = ParseValue(depth);
      properties_.push_back({std::move(key), std::move(value)});
      SkipWhite();
      if (!atEnd_ && cur_ == ',') {
        Next();
        SkipWhite();
        if (!implicit && !atEnd_ && cur_ == '}') Fail();
      } else if (!(flags_ & npfOptionalCommas)) {
        break;
      }
    }
    if (!implicit) Expect('}');
    object->Reserve(std::int64_t(properties_.size() - mark));
    for (std::size_t i = mark; i < properties_.size(); ++i)
      object->Add(std::move(properties_[i].Key), std::move(properties_[i].Value));
    properties_.resize(mark);
    return object;
  }

  static int HexValue(std::uint32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
  }

  // Reads the four hex digits after "\u" (Current is the 'u').
  std::uint32_t ReadHex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      // Stepping before reading leaves cur_ on the last hex digit, not after it; the Next at the
      // end of the loop in ParseString moves past it.
      Next();
      const int d = atEnd_ ? -1 : HexValue(cur_);
      if (d < 0) Fail();
      v = (v << 4) | std::uint32_t(d);
    }
    return v;
  }

  static void AppendChar(std::string& out, std::uint32_t c) {
    // Values that cannot stand as characters become U+FFFD. Unpaired surrogates from escapes are
    // replaced here as well, since ReadHex4 returns them unchanged.
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF || c > 0x10FFFF) c = 0xFFFD;
    utf::AppendUTF8(out, c);
  }

  std::string ParseString() {
    if (atEnd_ || cur_ != '"') Fail();
    Next();
    std::string out;
    for (;;) {
      if (atEnd_) Fail();
      const std::uint32_t c = cur_;
      if (c == '"') break;
      if (c < 32 && !(flags_ & npfControlCharsInStrings)) Fail();
      if (c != '\\') {
        if (SingleByteASCII() && c >= 0x20 && c < 0x80) {
          // A run of plain ASCII goes in at once: Current is the byte at
          // index pos_ - 2.
          const std::size_t start = static_cast<std::size_t>(pos_ - 2);
          std::size_t i = start + 1;
          while (i < src_.size()) {
            const auto b = static_cast<std::uint8_t>(src_[i]);
            if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
            ++i;
          }
          out.append(src_.data() + start, i - start);
          // Index i is position i + 1, so the Next below loads the byte that ended the run. For
          // "ab" with its quotes, i stops at 3 and the closing quote is read from position 4.
          pos_ = static_cast<std::int64_t>(i) + 1;
        } else {
          AppendChar(out, c);
        }
        Next();
        continue;
      }
      Next();
      if (atEnd_) Fail();
      switch (cur_) {
        case '"': case '/': case '\\': out.push_back(static_cast<char>(cur_)); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t u = ReadHex4();
          if (u >= 0xD800 && u <= 0xDBFF) {
            // RFC 8259 s. 7: an escaped surrogate pair stands for one
            // character. A high half without a low one stays U+FFFD.
            const State s = Save();
            // From here the text is only looked ahead at. Without a complete low half, Restore
            // goes back to the last digit of the first escape and the rest is parsed again:
            // escapes D83D and 0041 give U+FFFD and then A, while D83D and DE00 give U+1F600.
            Next();
            bool joined = false;
            if (!atEnd_ && cur_ == '\\') {
              Next();
              if (!atEnd_ && cur_ == 'u') {
                std::uint32_t low = 0;
                int digits = 0;
                // ReadHex4 would fail on a bad digit, but here that must only end the attempt.
                // After Restore the second escape is read in the normal way and fails there if it
                // is malformed.
                for (; digits < 4; ++digits) {
                  Next();
                  const int d = atEnd_ ? -1 : HexValue(cur_);
                  if (d < 0) break;
                  low = (low << 4) | std::uint32_t(d);
                }
                if (digits == 4 && low >= 0xDC00 && low <= 0xDFFF) {
                  u = (((u & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
                  joined = true;
                }
              }
            }
            if (!joined) Restore(s);
          }
          AppendChar(out, u);
          break;
        }
        default: Fail();
      }
      Next();
    }
    Next();  // closing quote
    SkipWhite();
    return out;
  }

  static bool IsDigit(std::uint32_t c) { return c >= '0' && c <= '9'; }

  TNodrelItemPtr ParseNumber() {
    // In the byte encodings the number's text is a slice of the source;
    // otherwise its characters are collected.
    const bool slice = SingleByteASCII();
    const std::size_t start = static_cast<std::size_t>(pos_ - 2);
    std::string text;
    auto take = [&] {
      if (!slice) text.push_back(static_cast<char>(cur_));
      Next();
    };
    if (cur_ == '-') {
      take();
      if (atEnd_ || !IsDigit(cur_)) Fail();
    }
    bool hex = false;
    std::size_t hexStart = 0;
    if (cur_ == '0') {
      take();
      // The text is put together from the sign and zero, a lowercase x and the digits: -0X1F
      // becomes -0x1F. For a slice, hexStart marks where those digits begin, and they are appended
      // after the scan.
      if (!atEnd_ && (flags_ & npfHexNumbers) && (cur_ == 'x' || cur_ == 'X')) {
        // The converter knows only the lowercase prefix.
        if (slice) text.assign(src_.substr(start, static_cast<std::size_t>(pos_ - 2) - start));
        text.push_back('x');
        Next();
        hexStart = atEnd_ ? src_.size() : static_cast<std::size_t>(pos_ - 2);
        hex = true;
        while (!atEnd_ && HexValue(cur_) >= 0) take();
      } else if (!atEnd_ && IsDigit(cur_)) {
        // A leading zero must stand alone: 012 fails, while 0, 0.5 and 0e1 pass.
        Fail();
      }
    } else {
      while (!atEnd_ && IsDigit(cur_)) take();
    }
    // After a hex prefix the fraction takes hex digits too. There e is consumed as a digit, so
    // 0x1E is 30 and the exponent branch below is reached by decimal numbers only.
    auto isDigit = [&](std::uint32_t c) { return hex ? HexValue(c) >= 0 : IsDigit(c); };
    if (!atEnd_ && cur_ == '.') {
      take();
      if (atEnd_ || !isDigit(cur_)) Fail();
      while (!atEnd_ && isDigit(cur_)) take();
    }
    if (!atEnd_ && (cur_ == 'e' || cur_ == 'E')) {
      take();
      if (!atEnd_ && (cur_ == '+' || cur_ == '-')) take();
      if (atEnd_ || !IsDigit(cur_)) Fail();
      while (!atEnd_ && IsDigit(cur_)) take();
    }
    if (!hex) {
      // The grammar was checked above.
      if (!slice) return std::make_unique<TNodrelItemNumber>(numtext::ParseDecimal(text));
      // While characters remain, cur_ is the one after the number, at index pos_ - 2. At the end
      // of the source pos_ no longer advances, so that formula would drop the last digit: 42 alone
      // ends with pos_ at 3, which gives index 1 instead of 2.
      const std::size_t end = atEnd_ ? src_.size() : static_cast<std::size_t>(pos_ - 2);
      return std::make_unique<TNodrelItemNumber>(numtext::ParseDecimal(src_.substr(start, end - start)));
    }
    if (slice) text.append(src_.substr(hexStart, (atEnd_ ? src_.size() : static_cast<std::size_t>(pos_ - 2)) - hexStart));
    bool ok = false;
    // Base -1 makes the converter pick the radix from the 0x prefix kept in the text.
    const double v = StringToDouble(text, 0, &ok, -1);
    if (!ok) Fail();
    return std::make_unique<TNodrelItemNumber>(v);
  }

  std::string_view src_;
  std::vector<TNodrelItemPtr> items_;                   // elements of the open arrays
  std::vector<TNodrelItemObjectProperty> properties_;  // properties of the open objects
  TNodrelParseFlags flags_;
  TNodrelEncoding enc_;
  std::int64_t pos_ = 1;
  std::uint32_t cur_ = 0;
  bool atEnd_ = false;
};

void AppendJSONString(std::string& out, const std::string& s) {
  out.push_back('"');
  // The byte has to be unsigned: as a negative char, a UTF-8 byte from 0x80 up would pass the c <
  // 0x20 test and be escaped. As it is, such bytes are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Writes the tree depth first into one shared string, with elements and properties in stored order
// and duplicate keys kept. JSON has no notation for infinities and NaN, so they come out as null,
// as do null pointers, and do not survive a round trip.
void AppendCompact(std::string& out, const TNodrelItem* item) {
  if (!item) {
    out += "null";
    return;
  }
  switch (item->Kind()) {
    case TNodrelKind::Null: out += "null"; break;
    case TNodrelKind::Boolean: out += static_cast<const TNodrelItemBoolean*>(item)->Value ? "true" : "false"; break;
    case TNodrelKind::Number: {
      const double v = static_cast<const TNodrelItemNumber*>(item)->Value;
      if (!std::isfinite(v)) out += "null";
      else out += DoubleToString(v, 0, -1);
      break;
    }
    case TNodrelKind::String: AppendJSONString(out, static_cast<const TNodrelItemString*>(item)->Value); break;
    case TNodrelKind::Array: {
      out.push_back('[');
      bool first = true;
      for (const TNodrelItemPtr& e : *static_cast<const TNodrelItemArray*>(item)) {
        if (!first) out.push_back(',');
        first = false;
        AppendCompact(out, e.get());
      }
      out.push_back(']');
      break;
    }
    case TNodrelKind::Object: {
      out.push_back('{');
      bool first = true;
      for (const TNodrelItemObjectProperty& p : *static_cast<const TNodrelItemObject*>(item)) {
        if (!first) out.push_back(',');
        first = false;
        AppendJSONString(out, p.Key);
        out.push_back(':');
        AppendCompact(out, p.Value.get());
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

// The tree does not refer to source afterwards, because keys and strings are copied out of it.
TNodrelItemPtr NodrelParse(std::string_view source, TNodrelParseFlags flags, TNodrelEncoding encoding) {
  return Parser(source, flags, encoding).Run();
}

TNodrelItemPtr NodrelParseStream(Stream& stream, TNodrelParseFlags flags, TNodrelEncoding encoding) {
  // Reading starts at the beginning, whatever the stream's current position. A size of zero skips
  // the read and parses empty text, which is a syntax error unless npfImplicitRootObject turns it
  // into an empty object.
  const std::int64_t size = stream.Size();
  std::string bytes;
  if (size > 0) {
    if (stream.Seek(0, SeekOrigin::Begin) != 0) throw EStreamError("Stream seek error");
    bytes.resize(static_cast<std::size_t>(size));
    stream.ReadBuffer(bytes.data(), bytes.size());
  }
  return NodrelParse(bytes, flags, encoding);
}

std::string NodrelToCompactJSON(const TNodrelItem* item) {
  std::string out;
  AppendCompact(out, item);
  return out;
}

}  // namespace gd
