// Source reading, the input stack and the raw tokenizer of the preprocessor.
#include <algorithm>
#include <cctype>

#include "shadersource/TRELMOPreprocessorRun.h"
#include "shadersource/WEXLI.h"

namespace gd::trelmo {

namespace {

// Feeds the preprocessor with characters and raw tokens. ReadSourceText normalises a source and
// records where its bytes came from; PushInput stacks such texts and macro expansions; ReadChar
// consumes from the topmost one and drops items that run out, so callers read across the seams.
// NextRawToken builds the next token in the shared tok_, overwriting the one before, and mode_
// decides how literals and numbers are cut. Reading a source text also moves the owner's current
// line and column, which the Peek methods leave alone.
bool IsAsciiLetter(std::int32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(std::int32_t c) { return c >= '0' && c <= '9'; }
// Character classes are ASCII and independent of the C locale.
bool IsHexDigit(unsigned char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool InputIsAsciiAlnum(unsigned char c) { return IsDigit(c) || IsAsciiLetter(c); }
// Code points from 256 up count as letters, while 128 to 255 do not: Ω (937) starts a name, é
// (233) becomes a character token.
bool IsIdentifierStart(std::int32_t c) { return IsAsciiLetter(c) || c == '_' || c >= 256; }
bool IsIdentifierPart(std::int32_t c) { return IsIdentifierStart(c) || IsDigit(c); }
bool IsAsciiIdentifierByte(unsigned char c) { return InputIsAsciiAlnum(c) || c == '_'; }
bool IsAsciiNumberByte(unsigned char c) { return InputIsAsciiAlnum(c) || c == '_' || c == '.' || c == '+' || c == '-'; }
// Used in mode 1, where a number ends before '_'; in the other modes it takes '_' in.
bool IsAsciiOperandNumberByte(unsigned char c) { return InputIsAsciiAlnum(c) || c == '.' || c == '+' || c == '-'; }

int HexValue(std::int32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Appends processed bytes while building the location map: a segment is a
// maximal run of bytes that stood side by side on one source line.
class MapBuilder {
 public:
  MapBuilder(std::string& text, LocationMap& map) : text_(text), map_(map) {}
  // Extends the last segment if the byte follows it both in the output and on the source line.
  // After a trigraph at column 5 has become one byte, the next byte sits one position on but at
  // column 8, so a new segment starts.
  void Add(char byte, std::int32_t line, std::int32_t column) {
    const auto pos = static_cast<std::int32_t>(text_.size());
    text_ += byte;
    if (!map_.empty()) {
      SourceLocation& last = map_.back();
      if (last.End == pos && last.Line == line && last.Column + (pos - last.Start) == column) {
        last.End = pos + 1;
        return;
      }
    }
    map_.push_back({pos, pos + 1, line, column});
  }
  // Appends bytes that stood side by side on one source line.
  void AddRun(std::string_view bytes, std::int32_t line, std::int32_t column) {
    if (bytes.empty()) return;
    const auto pos = static_cast<std::int32_t>(text_.size());
    const auto n = static_cast<std::int32_t>(bytes.size());
    text_.append(bytes);
    if (!map_.empty()) {
      SourceLocation& last = map_.back();
      if (last.End == pos && last.Line == line && last.Column + (pos - last.Start) == column) {
        last.End = pos + n;
        return;
      }
    }
    map_.push_back({pos, pos + n, line, column});
  }

 private:
  std::string& text_;
  LocationMap& map_;
};

// Source location of successive positions of a processed text.
class MapCursor {
 public:
  // Positions must be asked for in ascending order, as index_ never moves back, and the map must
  // not be empty when one is looked up.
  explicit MapCursor(const LocationMap& map) : map_(map) {}
  void At(std::size_t pos, std::int32_t& line, std::int32_t& column) {
    while (index_ + 1 < map_.size() && static_cast<std::size_t>(map_[index_].End) <= pos) ++index_;
    const SourceLocation& s = map_[index_];
    line = s.Line;
    column = s.Column + static_cast<std::int32_t>(pos) - s.Start;
  }
  // Copies text[from, to) with the locations the map gives its bytes.
  void CopyRange(std::string_view text, std::size_t from, std::size_t to, MapBuilder& out) {
    while (from < to) {
      while (index_ + 1 < map_.size() && static_cast<std::size_t>(map_[index_].End) <= from) ++index_;
      const SourceLocation& s = map_[index_];
      // Cuts at the end of the segment, as the next one may lie on another line. from + 1 keeps
      // the loop moving should the position lie past the last segment.
      const std::size_t end = std::min(to, std::max(from + 1, static_cast<std::size_t>(s.End)));
      out.AddRun(text.substr(from, end - from), s.Line, s.Column + static_cast<std::int32_t>(from) - s.Start);
      from = end;
    }
  }

 private:
  const LocationMap& map_;
  std::size_t index_ = 0;
};

char Trigraph(char c) {
  switch (c) {
    case '=': return '#';
    case '/': return '\\';
    case '\'': return '^';
    case '(': return '[';
    case ')': return ']';
    case '!': return '|';
    case '<': return '{';
    case '>': return '}';
    case '-': return '~';
    default: return 0;
  }
}

}  // namespace

// The kind minus its base is the width that NextRawToken adds, so the table's order must match it:
// 1 is u8, 2 is L, 3 is u and 4 is U.
const char* LiteralPrefix(std::uint8_t kind) {
  static const char* const kPrefixes[] = {"", "u8", "L", "u", "U"};
  if (IsStringKind(kind)) return kPrefixes[kind - kStringLiteral];
  if (IsCharacterLiteralKind(kind)) return kPrefixes[kind - kCharacterLiteral];
  return "";
}

[[noreturn]] void Run::RaiseError(const std::string& message) const { throw EPreprocessorError(message); }

void Run::Warning(const std::string& message) {
  if (owner_.OnWarning) owner_.OnWarning(message);
}

// Gives one index per kind and exact name, while listed names are shared regardless of ASCII case:
// A.h and a.h of kind 1 get two InputSources entries that point to one SourceNames entry, spelled
// as first seen.
std::int32_t Run::RegisterSource(std::uint8_t kind, const std::string& name) {
  std::string key(1, static_cast<char>(kind));
  key += name;
  if (auto it = sourceLookup_.find(key); it != sourceLookup_.end()) return it->second;
  const std::string listed = kind == 2 ? "MACRO(" + name + ")" : name;
  std::string folded = listed;
  for (char& ch : folded) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  std::int32_t nameIndex;
  if (auto it = sourceNameLookup_.find(folded); it != sourceNameLookup_.end()) {
    nameIndex = it->second;
  } else {
    nameIndex = static_cast<std::int32_t>(owner_.SourceNames.size());
    owner_.SourceNames.push_back(listed);
    sourceNameLookup_.emplace(std::move(folded), nameIndex);
  }
  const auto index = static_cast<std::int32_t>(owner_.InputSources.size());
  owner_.InputSources.push_back({kind, name, nameIndex});
  if (kind == 1) fileSourceNames_.insert(name);
  sourceLookup_.emplace(std::move(key), index);
  return index;
}

// Three passes turn a source into the text the tokenizer reads:
// 1. line ends (CR LF, LF CR, CR, LF) become LF; trigraphs become their
//    characters (ISO C 5.2.1.1);
// 2. a backslash before a line end is removed with the line end, and nothing
//    else (ISO C 5.1.1.2, phase 2): the blanks that begin the continuation
//    line still part the words on either side;
// 3. outside literals, universal character names (\uXXXX, \UXXXXXXXX)
//    become UTF-8.
// Every pass carries a map from its output positions to source lines.
void Run::ReadSourceText(std::string_view source, std::string& text, LocationMap& map) {
  // Positions are 32-bit.
  if (source.size() > limits_.MaxInputLength || source.size() > 0x3FFFFFFF) RaiseError("input too large");
  if (source.size() >= 3 && source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);

  // Most texts have LF line ends and no trigraph, splice or universal
  // character name: then the passes change nothing, and the map has one
  // segment per line.
  if (source.find_first_of("\r\\") == std::string_view::npos && source.find("??") == std::string_view::npos) {
    text.assign(source);
    map.clear();
    std::int32_t line = 0;
    std::size_t start = 0;
    while (start < source.size()) {
      const std::size_t end = source.find('\n', start);
      const std::size_t stop = end == std::string_view::npos ? source.size() : end + 1;
      map.push_back({static_cast<std::int32_t>(start), static_cast<std::int32_t>(stop), line++, 0});
      start = stop;
    }
    return;
  }

  std::string pass1;
  LocationMap map1;
  pass1.reserve(source.size());
  {
    MapBuilder out(pass1, map1);
    std::int32_t line = 0;
    std::int32_t column = 0;
    const std::size_t n = source.size();
    std::size_t i = 0;
    while (i < n) {
      const char b = source[i];
      if (b == '\n' || b == '\r') {
        out.Add('\n', line, column);
        ++i;
        // Two different line-end bytes side by side are one line end, two equal ones are two.
        if (i < n && (source[i] == '\n' || source[i] == '\r') && source[i] != b) ++i;
        ++line;
        column = 0;
      } else if (b == '?' && i + 2 < n && source[i + 1] == '?' && Trigraph(source[i + 2]) != 0) {
        out.Add(Trigraph(source[i + 2]), line, column);
        i += 3;
        column += 3;
      } else {
        // A run of ordinary bytes up to the next line end or '?'.
        std::size_t j = i + 1;
        while (j < n && source[j] != '\n' && source[j] != '\r' && source[j] != '?') ++j;
        out.AddRun(source.substr(i, j - i), line, column);
        column += static_cast<std::int32_t>(j - i);
        i = j;
      }
    }
  }

  std::string pass2;
  LocationMap map2;
  pass2.reserve(pass1.size());
  {
    MapBuilder out(pass2, map2);
    MapCursor in(map1);
    const std::string_view p1 = pass1;
    const std::size_t n = p1.size();
    std::size_t i = 0;
    while (i < n) {
      const std::size_t splice = p1.find("\\\n", i);
      const std::size_t end = splice == std::string_view::npos ? n : splice;
      in.CopyRange(p1, i, end, out);
      if (end == n) break;
      i = end + 2;
    }
  }
  pass1 = std::string();
  map1 = LocationMap();

  text.clear();
  map.clear();
  text.reserve(pass2.size());
  {
    MapBuilder out(text, map);
    MapCursor in(map2);
    const std::size_t n = pass2.size();
    std::size_t i = 0;
    std::int32_t line, column;
    auto copy = [&](std::size_t pos) {
      in.At(pos, line, column);
      out.Add(pass2[pos], line, column);
    };
    while (i < n) {
      const char c = pass2[i];
      if (c == '"' || c == '\'') {
        // A literal is copied as it stands, across lines, up to the next
        // unescaped quote of the same kind.
        copy(i++);
        while (i < n) {
          const char d = pass2[i];
          copy(i++);
          if (d == c) break;
          // The character after a backslash is copied unexamined, so an escaped quote does not
          // close the literal.
          if (d == '\\' && i < n) copy(i++);
        }
        continue;
      }
      if (c == '\\' && i + 1 < n && (pass2[i + 1] == 'u' || pass2[i + 1] == 'U')) {
        const std::size_t digits = pass2[i + 1] == 'u' ? 4 : 8;
        // The length is checked before the digits are read. A name that is cut short or has a
        // wrong digit falls through and is copied as backslash and letter.
        bool ok = i + 2 + digits <= n;
        std::uint32_t cp = 0;
        for (std::size_t k = 0; ok && k < digits; ++k) {
          const auto h = static_cast<unsigned char>(pass2[i + 2 + k]);
          if (!IsHexDigit(h)) ok = false;
          else cp = cp << 4 | static_cast<std::uint32_t>(HexValue(h));
        }
        if (ok) {
          in.At(i, line, column);
          const std::string bytes = CodePointToUTF8(cp > 0x7FFFFFFF ? -1 : static_cast<std::int32_t>(cp));
          for (std::size_t k = 0; k < bytes.size(); ++k) {
            out.Add(bytes[k], line, column + static_cast<std::int32_t>(k));
          }
          i += 2 + digits;
          continue;
        }
      }
      if (c == '\\' && i + 1 < n) {
        copy(i++);
        copy(i++);
        continue;
      }
      std::size_t j = i + 1;
      while (j < n && pass2[j] != '"' && pass2[j] != '\'' && pass2[j] != '\\') ++j;
      in.CopyRange(pass2, i, j, out);
      i = j;
    }
  }
}

void Run::PushInput(std::uint8_t kind, const std::string& name, std::string text, LocationMap map,
                    std::int32_t hideSet, std::string path, std::int32_t sourceIndex) {
  if (stackCount_ >= static_cast<std::size_t>(limits_.MaxExpansionDepth) +
                         static_cast<std::size_t>(limits_.MaxIncludeDepth) + 2) {
    RaiseError(name + ": expansion nested too deeply");
  }
  // Adds up over the whole run, as PopInput takes nothing off: many short expansions reach the
  // limit just as one large text does.
  inputLength_ += text.size();
  if (inputLength_ > limits_.MaxInputLength || text.size() > 0x3FFFFFFF) RaiseError("input too large");
  if (sourceIndex < 0) sourceIndex = RegisterSource(kind, name);
  // Popped slots stay in stack_ and are used again, stackCount_ being the live height. The fields
  // are therefore set anew here; one left out would carry over a value from an earlier item.
  if (stack_.size() == stackCount_) stack_.emplace_back();
  TInputStackItem& item = stack_[stackCount_++];
  item.SourceIndex = sourceIndex;
  item.Kind = kind;
  item.Line = 0;
  item.Column = 0;
  item.Text = std::move(text);
  item.Locations = std::move(map);
  item.Position = 0;
  item.LocationIndex = 0;
  item.HideSet = hideSet;
  item.LineDelta = 0;
  item.Path = std::move(path);
  // A fresh number for each push, so characters with the same lastReadGeneration_ came from the
  // same pushed item.
  item.Generation = ++pushCount_;
  if (kind == 1) ++includeDepth_;
}

void Run::PopInput() {
  --stackCount_;
  if (stack_[stackCount_].Kind == 1) --includeDepth_;
}

void Run::PopExhausted() {
  while (stackCount_ > 0 && stack_[stackCount_ - 1].Position >= stack_[stackCount_ - 1].Text.size()) {
    PopInput();
  }
}

// Needs pos < text.size(). The marks are six-byte sequences led by 0xFD, a byte that valid UTF-8
// does not contain, so an ordinary character cannot be taken for one.
std::int32_t Run::DecodeAt(const std::string& text, std::size_t& pos, int* boundaries) const {
  for (;;) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      ++pos;
      return b;
    }
    if (b == 0xFD && text.size() - pos >= 6) {
      const std::string_view six(text.data() + pos, 6);
      if (six == kSeparatorMark) {
        pos += 6;
        return kSeparator;
      }
      if (six == kPaintMark) {
        pos += 6;
        return kPaint;
      }
      // A boundary mark is no character: it is counted, and the loop goes on to what follows.
      // Hence the test for more than six bytes left, without which the loop could arrive at the
      // end of the text with nothing to return.
      if (six == kBoundaryMark && text.size() - pos > 6) {
        pos += 6;
        if (boundaries != nullptr) ++*boundaries;
        continue;
      }
    }
    return static_cast<std::int32_t>(DecodeUTF8CharAndAdvance(text, pos));
  }
}

std::int32_t Run::ReadChar() {
  PopExhausted();
  if (stackCount_ == 0) return kEnd;
  TInputStackItem& item = stack_[stackCount_ - 1];
  if (!item.Locations.empty()) {
    const auto& map = item.Locations;
    // Runs before the read, while Position still points at the character whose place is wanted.
    while (item.LocationIndex < map.size() &&
           item.Position >= static_cast<std::size_t>(map[item.LocationIndex].End)) {
      ++item.LocationIndex;
    }
    if (item.LocationIndex < map.size()) {
      const SourceLocation& s = map[item.LocationIndex];
      item.Line = s.Line;
      item.Column = s.Column + static_cast<std::int32_t>(item.Position) - s.Start;
    }
  }
  int boundaries = 0;
  const std::int32_t c = DecodeAt(item.Text, item.Position, &boundaries);
  // Crossing a boundary mark counts as entering a new item, so the characters on either side of it
  // differ in lastReadGeneration_.
  if (boundaries != 0) item.Generation = ++pushCount_;
  lastReadGeneration_ = item.Generation;
  // Without a map the place is counted: Line goes up once a line end has been read, and Column
  // goes up by one per character, whereas a map counts columns in bytes.
  if (item.Locations.empty()) {
    if (c == '\n') {
      ++item.Line;
      item.Column = 0;
    } else {
      ++item.Column;
    }
  }
  // Text of a macro expansion does not move the reported position, which stays at the last
  // character read from a source text.
  if (item.Kind <= 1) {
    owner_.CurrentSourceIndex = item.SourceIndex;
    owner_.CurrentLine = ReportedLine(item);
    owner_.CurrentColumn = item.Column;
  }
  if (item.Position >= item.Text.size()) PopInput();
  return c;
}

// Looks n characters ahead without consuming, through the end of a macro
// expansion into the text that follows it.
std::int32_t Run::PeekChar(int n) {
  // n = 0 is the character that ReadChar would return next. Separator and paint marks count as one
  // character each, boundary marks as none.
  for (std::size_t i = stackCount_; i-- > 0;) {
    const TInputStackItem& item = stack_[i];
    std::size_t pos = item.Position;
    while (pos < item.Text.size()) {
      const std::int32_t c = DecodeAt(item.Text, pos);
      if (n == 0) return c;
      --n;
    }
  }
  return kEnd;
}

// blanks tells the caller how many characters stand before the returned one; that many ReadChar
// calls bring it to the front.
std::int32_t Run::PeekPastBlanks(int& blanks) {
  blanks = 0;
  for (std::size_t i = stackCount_; i-- > 0;) {
    const TInputStackItem& item = stack_[i];
    std::size_t pos = item.Position;
    while (pos < item.Text.size()) {
      const std::int32_t c = DecodeAt(item.Text, pos);
      if (!IsBlank(c)) return c;
      ++blanks;
    }
  }
  return kEnd;
}

// Finds the source text being read beneath the running macro expansions; null if there is none.
TInputStackItem* Run::TopSourceItem() {
  for (std::size_t i = stackCount_; i-- > 0;) {
    if (stack_[i].Kind <= 1) return &stack_[i];
  }
  return nullptr;
}

// Starts at the segment being read, so position must not lie before it. Without a map, or past its
// end, the item's current line is the answer.
std::int32_t Run::MapLineAt(const TInputStackItem& item, std::size_t position) const {
  for (std::size_t i = item.LocationIndex; i < item.Locations.size(); ++i) {
    if (position < static_cast<std::size_t>(item.Locations[i].End)) return item.Locations[i].Line;
  }
  return item.Line;
}

// Appends in one step what repeated ReadChar calls would, as long as the bytes lie in the topmost
// item. It stops at that item's end and at bytes from 0x80 up, marks included, so the callers loop
// and test the next character with PeekChar.
void Run::ReadAsciiRun(bool (*part)(unsigned char)) {
  PopExhausted();
  if (stackCount_ == 0) return;
  TInputStackItem& item = stack_[stackCount_ - 1];
  const std::string& text = item.Text;
  const std::size_t start = item.Position;
  std::size_t p = start;
  while (p < text.size() && static_cast<unsigned char>(text[p]) < 0x80 && part(static_cast<unsigned char>(text[p]))) ++p;
  if (p == start) return;
  tok_.Text.append(text, start, p - start);
  const std::size_t last = p - 1;
  if (!item.Locations.empty()) {
    const auto& map = item.Locations;
    while (item.LocationIndex + 1 < map.size() && last >= static_cast<std::size_t>(map[item.LocationIndex].End)) {
      ++item.LocationIndex;
    }
    const SourceLocation& s = map[item.LocationIndex];
    item.Line = s.Line;
    item.Column = s.Column + static_cast<std::int32_t>(last) - s.Start;
  } else {
    item.Column += static_cast<std::int32_t>(p - start);  // the run holds no line end
  }
  item.Position = p;
  lastReadGeneration_ = item.Generation;
  if (item.Kind <= 1) {
    owner_.CurrentSourceIndex = item.SourceIndex;
    owner_.CurrentLine = ReportedLine(item);
    owner_.CurrentColumn = item.Column;
  }
  if (item.Position >= text.size()) PopInput();
}

std::uint8_t Run::SetCharacterToken(std::int32_t c) {
  tok_.Kind = kCharacter;
  tok_.Value = c;
  tok_.Number = c;
  tok_.Text.clear();
  if (c > 0) AppendCodePointUTF8(tok_.Text, c);
  return kCharacter;
}

// A double-quoted literal in modes 0 and 1, up to the next unescaped double
// quote (or the end of input). "\{" opens a group up to the matching brace in
// which a double quote does not end the literal.
void Run::ScanQuotedLiteral(std::int32_t quote) {
  tok_.Kind = kStringLiteral;
  AppendCodePointUTF8(tok_.Text, quote);
  for (;;) {
    std::int32_t c = ReadChar();
    if (c == kEnd) return;
    if (c >= 0) AppendCodePointUTF8(tok_.Text, c);
    if (c == quote) return;
    if (c != '\\') continue;
    c = ReadChar();
    if (c == kEnd) return;
    if (c >= 0) AppendCodePointUTF8(tok_.Text, c);
    if (c != '{') continue;
    // In "a\{"b"}c" the inner quotes lie in a group, so the last one closes the literal. Braces
    // nest, and the end of input closes the literal without an error.
    int depth = 1;
    while (depth > 0) {
      c = ReadChar();
      if (c == kEnd) return;
      if (c >= 0) AppendCodePointUTF8(tok_.Text, c);
      if (c == '{') ++depth;
      else if (c == '}') --depth;
    }
  }
}

// A character literal in modes 0 and 1: up to the next quote, '' standing
// for one quote; backslash escapes only in mode 0.
void Run::ScanCharacterLiteral(bool escapes) {
  tok_.Text.assign(1, '\'');
  for (;;) {
    std::int32_t c = ReadChar();
    if (c == kEnd) return;
    if (c >= 0) AppendCodePointUTF8(tok_.Text, c);
    if (c == '\'') {
      // 'it''s' is one literal, and both inner quotes stay in Text. A closing quote is known by
      // what comes after it, hence the peek.
      if (PeekChar() != '\'') return;
      tok_.Text += static_cast<char>(ReadChar());
      continue;
    }
    if (escapes && c == '\\') {
      c = ReadChar();
      if (c == kEnd) return;
      if (c >= 0) AppendCodePointUTF8(tok_.Text, c);
    }
  }
}

// A prefixed literal in modes 0 and 1: up to the matching quote, never past
// the end of its line.
void Run::ScanPrefixedLiteral(std::int32_t quote) {
  AppendCodePointUTF8(tok_.Text, quote);
  for (;;) {
    // Peeked at first so that an unclosed literal leaves the line end in the input;
    // ScanQuotedLiteral, by contrast, runs on across lines.
    std::int32_t c = PeekChar();
    if (c == kEnd || c == '\n') return;
    ReadChar();
    if (c >= 0) AppendCodePointUTF8(tok_.Text, c);
    if (c == quote) return;
    if (c == '\\') {
      c = PeekChar();
      if (c == kEnd || c == '\n') return;
      ReadChar();
      if (c >= 0) AppendCodePointUTF8(tok_.Text, c);
    }
  }
}

// Mode 2 (#if lines): decodes a literal into its values (ISO C 6.4.4.4).
std::uint8_t Run::ReadLiteral(bool isCharacter, std::uint8_t width) {
  const std::int32_t quote = isCharacter ? '\'' : '"';
  std::vector<std::uint32_t> values;
  // Looks at the digits before reading the first, so on a failure, told by -1, none has been
  // consumed. The 64-bit result keeps -1 apart from eight digits of F.
  auto readDigits = [&](int count, int base) -> std::int64_t {
    std::uint32_t v = 0;
    for (int k = 0; k < count; ++k) {
      const int d = HexValue(PeekChar(k));
      if (d < 0 || d >= base) return -1;
      v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    }
    for (int k = 0; k < count; ++k) ReadChar();
    return v;
  };
  for (;;) {
    std::int32_t c = PeekChar();
    if (c == kEnd || c == '\n') break;
    ReadChar();
    if (c == quote) break;
    if (c < 0) continue;
    if (c != '\\') {
      values.push_back(static_cast<std::uint32_t>(c) & 0xFF);
      continue;
    }
    c = PeekChar();
    if (c == kEnd || c == '\n') break;
    ReadChar();
    switch (c) {
      case 'a': values.push_back(7); break;
      case 'b': values.push_back(8); break;
      case 'f': values.push_back(12); break;
      case 'n': values.push_back(10); break;
      case 'r': values.push_back(13); break;
      case 't': values.push_back(9); break;
      case 'v': values.push_back(11); break;
      case 'x':
      case 'X': {
        const std::int64_t v = readDigits(2, 16);
        if (v >= 0) values.push_back(static_cast<std::uint32_t>(v) & 0xFF);
        break;
      }
      case 'u':
      case 'U': {
        const std::int64_t v = readDigits(c == 'u' ? 4 : 8, 16);
        if (v >= 0) values.push_back(static_cast<std::uint32_t>(v) & 0xFF);
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          std::uint32_t v = static_cast<std::uint32_t>(c - '0');
          while (PeekChar() >= '0' && PeekChar() <= '7') v = v * 8 + static_cast<std::uint32_t>(ReadChar() - '0');
          values.push_back(v & 0xFF);
        } else if (c >= 0) {
          // An escape without a meaning of its own stands for its character; the backslash and
          // both quotes come this way.
          values.push_back(static_cast<std::uint32_t>(c) & 0xFF);
        }
        break;
    }
  }
  tok_.Text.clear();
  if (!isCharacter) {
    for (std::uint32_t v : values) AppendCodePointUTF8(tok_.Text, static_cast<std::int32_t>(v));
    tok_.Kind = static_cast<std::uint8_t>(kStringLiteral + width);
    return tok_.Kind;
  }
  if (values.empty()) RaiseError("Empty character constant");
  if (values.size() > 1) Warning("Multi-character character constant");
  const unsigned shift = width == 0 ? 8 : (width == 2 || width == 3) ? 16 : 32;
  std::int64_t result = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The first character lands in the lowest bits: 'ab' is 97 | 98 << 8 = 25185. The mask keeps
    // the shift below 32, from where on it is undefined.
    const std::uint32_t shifted = values[i] << ((shift * i) & 31);
    result |= static_cast<std::int64_t>(static_cast<std::int32_t>(shifted));
  }
  tok_.Number = result;
  tok_.Value = static_cast<std::int32_t>(static_cast<std::uint32_t>(result));
  AppendCodePointUTF8(tok_.Text, tok_.Value);
  tok_.Kind = static_cast<std::uint8_t>(kCharacterLiteral + width);
  return tok_.Kind;
}

// Leaves the token in tok_ and returns its kind. The order of the tests matters: comments go
// before plain characters, and prefixed literals before identifiers, or L"x" would come out as the
// name L and a literal.
std::uint8_t Run::NextRawToken() {
  tok_.Text.clear();
  tok_.Painted = false;
  tok_.Number = 0;
  tok_.Value = 0;
  std::int32_t c = ReadChar();
  // A paint mark is no token itself but flags the one after it; for a single character the flag is
  // cleared again below.
  while (c == kPaint) {
    tok_.Painted = true;
    c = ReadChar();
  }
  if (c == '/') {
    const std::int32_t next = PeekChar();
    if (next == '*') {
      ReadChar();
      SkipBlockComment();
      return SetCharacterToken(' ');
    }
    if (next == '/') {
      for (;;) {
        // Takes the line end along and returns it as the token, so whoever reads tokens still sees
        // the line end.
        const std::int32_t d = ReadChar();
        if (d == '\n' || d == kEnd) return SetCharacterToken(d);
      }
    }
  }
  if (c == '"') {
    if (mode_ == 2) return ReadLiteral(false, 0);
    ScanQuotedLiteral(c);
    return tok_.Kind;
  }
  if (c == '\'') {
    if (mode_ == 2) return ReadLiteral(true, 0);
    ScanCharacterLiteral(mode_ == 0);
    tok_.Kind = mode_ == 0 ? kCharacterLiteral : kStringLiteral;
    return tok_.Kind;
  }
  if (c == 'L' || c == 'U' || c == 'u') {
    std::int32_t next = PeekChar();
    std::uint8_t width = c == 'L' ? 2 : c == 'u' ? 3 : 4;
    bool prefixed = next == '"' || next == '\'';
    if (!prefixed && c == 'u' && next == '8') {
      // The 8 is read only once a quote is seen behind it; u8x stays an ordinary identifier.
      const std::int32_t after = PeekChar(1);
      if (after == '"' || after == '\'') {
        ReadChar();
        next = after;
        width = 1;
        prefixed = true;
      }
    }
    if (prefixed) {
      ReadChar();
      const bool isCharacter = next == '\'';
      if (mode_ == 2) return ReadLiteral(isCharacter, width);
      ScanPrefixedLiteral(next);
      tok_.Kind = static_cast<std::uint8_t>((isCharacter ? kCharacterLiteral : kStringLiteral) + width);
      return tok_.Kind;
    }
  }
  if (IsDigit(c) || c == '.') {
    // A number takes signs and dots wherever they stand, so 1+2, .xyz and
    // ... are single tokens and no macro is looked up inside them.
    tok_.Kind = kNumber;
    tok_.Text += static_cast<char>(c);
    for (;;) {
      // Takes the ASCII part in the topmost item at once; the peek then lets the number go on over
      // a non-ASCII character or into the item below, where the run starts again.
      ReadAsciiRun(mode_ == 1 ? IsAsciiOperandNumberByte : IsAsciiNumberByte);
      const std::int32_t d = PeekChar();
      const bool part = d == '+' || d == '-' || d == '.' || IsDigit(d) || IsAsciiLetter(d) ||
                        (mode_ != 1 && (d == '_' || d >= 256));
      if (!part) break;
      AppendCodePointUTF8(tok_.Text, ReadChar());
    }
    return kNumber;
  }
  if (IsIdentifierStart(c)) {
    tok_.Kind = kIdentifier;
    AppendCodePointUTF8(tok_.Text, c);
    for (;;) {
      ReadAsciiRun(IsAsciiIdentifierByte);
      if (!IsIdentifierPart(PeekChar())) break;
      AppendCodePointUTF8(tok_.Text, ReadChar());
    }
    return kIdentifier;
  }
  tok_.Painted = false;
  return SetCharacterToken(c);
}

std::uint8_t Run::NextNonBlankRawToken() {
  std::uint8_t kind;
  do {
    // A block comment is passed over too, since NextRawToken returns it as a blank.
    kind = NextRawToken();
  } while (kind == kCharacter && IsBlank(tok_.Value));
  return kind;
}

void Run::SkipBlanks() {
  while (IsBlank(PeekChar())) ReadChar();
}

void Run::SkipRestOfLine() { ReadRestOfLine(nullptr); }

// Comments are replaced before directives are read (ISO C 5.1.1.2, phase 3),
// so a block comment that opens on the rest of a directive line is one
// blank wherever its "*/" stands, and the directive's line ends at the first
// line end after it; text between would otherwise leak into the output. A
// line comment ends at the line end, which stays. A quote opens a literal up
// to its closing quote, never past the line end, so "/*" inside one is no
// comment.
// Reads past the "*/" of a block comment whose "/*" was just read.
void Run::SkipBlockComment() {
  for (;;) {
    const std::int32_t d = ReadChar();
    if (d == kEnd) RaiseError("Not closed /* */ comment");
    if (d == '*' && PeekChar() == '/') {
      ReadChar();
      return;
    }
  }
}

// Stops before the line end. A null text means that the characters are just skipped, by the same
// rules, so both uses end at the same place.
void Run::ReadRestOfLine(std::string* text) {
  auto keep = [&](std::int32_t c) {
    if (text != nullptr && c > 0) AppendCodePointUTF8(*text, c);
  };
  for (;;) {
    const std::int32_t c = PeekChar();
    if (c == '\n' || c == kEnd) return;
    ReadChar();
    if (c == '/' && PeekChar() == '*') {
      ReadChar();
      SkipBlockComment();
      keep(' ');
      continue;
    }
    if (c == '/' && PeekChar() == '/') {
      while (PeekChar() != '\n' && PeekChar() != kEnd) ReadChar();
      return;
    }
    keep(c);
    if (c != '"' && c != '\'') continue;
    for (;;) {
      std::int32_t d = PeekChar();
      if (d == '\n' || d == kEnd) break;
      // Inside the quotes characters are kept as they come, so "//" does not cut the line there
      // either.
      keep(ReadChar());
      if (d == c) break;
      if (d == '\\') {
        d = PeekChar();
        if (d == '\n' || d == kEnd) break;
        keep(ReadChar());
      }
    }
  }
}

void Run::AppendSpelling(std::string& out) const {
  // A scanned Text starts at the quote; the prefix is known from the kind alone and has to be put
  // back.
  if (IsStringKind(tok_.Kind) || IsCharacterLiteralKind(tok_.Kind)) out += LiteralPrefix(tok_.Kind);
  out += tok_.Text;
}

std::string Run::Spelling() const {
  if (IsStringKind(tok_.Kind) || IsCharacterLiteralKind(tok_.Kind)) {
    return LiteralPrefix(tok_.Kind) + tok_.Text;
  }
  return tok_.Text;
}

// kind must be the one just returned for tok_, whose Value is read here. The end of input counts,
// so a last line without a line end closes too.
bool Run::IsLineEnd(std::uint8_t kind) const {
  return kind == kCharacter && (tok_.Value == '\n' || tok_.Value == kEnd);
}

bool Run::IsDirectiveToken(std::uint8_t kind) {
  if (kind != kCharacter) return false;
  // %: is the digraph for #. The colon is just peeked at, so after a true result
  // ConsumeDigraphColon has to run before the directive's name is read.
  return tok_.Value == directiveChar_ || (tok_.Value == '%' && PeekChar() == ':');
}

void Run::ConsumeDigraphColon() {
  // Relies on IsDirectiveToken having returned true: a value other than directiveChar_ is then the
  // '%', and the character read is its colon.
  if (tok_.Value != directiveChar_) ReadChar();
}

}  // namespace gd::trelmo
