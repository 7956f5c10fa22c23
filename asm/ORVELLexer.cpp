// Character reader, token reader, number and string literals, and the
// recursive-descent expression parser.
#include "asm/ORVELInternal.h"

#include <algorithm>

namespace gd::orvel {

// Carriage returns are dropped before anything is counted, so lines and columns depend on line
// feeds alone. The text moves into SourceText first because StartInPlace keeps only a view of it:
// the view then points at storage that lives as long as the parse state.
void TLexer::Start(std::string text) {
  if (text.find('\r') != std::string::npos) text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  st_.SourceText = std::move(text);
  StartInPlace(st_.SourceText);
}

// Needs a fresh parse state: PendingLine and the history are not reset here, and a PendingLine
// left set would make the first NextChar step over line one. A text "a", line feed, "b" has one
// line feed and counts two lines; with a closing line feed it still counts two. An empty text has
// none, and the first character read is then 0.
void TLexer::StartInPlace(std::string_view text) {
  // Every line feed ends a line; the text after the last one is a line only
  // when it has characters.
  std::size_t count = std::size_t(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++count;
  st_.Text = text;
  st_.LineCount = std::int32_t(count);
  st_.LineIndex = 0;
  st_.NextLineStart = 0;
  if (st_.LineCount > 0) FetchLine();
  else st_.LineText = std::string_view();
  // FetchLine sets only LineText. Length and column have to follow it, here and in NextChar, since
  // macro expansion can change the length of the line.
  st_.LineLength = std::int32_t(st_.LineText.size());
  st_.Column = 1;
  NextChar();
}

void TLexer::FetchLine() {
  const std::string_view text = st_.Text;
  // After a last line without a line feed, NextLineStart stands one past the end of the text. The
  // clamp keeps the search and the view inside it.
  const std::size_t start = std::min(st_.NextLineStart, text.size());
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  st_.NextLineStart = end + 1;
  const std::string_view line(text.data() + start, end - start);
  // Only when single-line macros exist is the line copied; otherwise LineText views the source
  // text directly. An expanded line lives in LineBuffer, which the next fetch overwrites, so no
  // view of LineText may be kept from one line to the next. Once an error is recorded, lines are
  // taken unexpanded.
  if (as_.SingleLineMacroCount > 0 && !as_.ErrorOccurred) {
    st_.LineBuffer.assign(line);
    ExpandLine(as_, st_.LineBuffer);
    st_.LineText = st_.LineBuffer;
  } else {
    st_.LineText = line;
  }
}

// Each line gives its characters and then a 10, even a last line that has no line feed, and after
// the last line every further call gives 0. A text "ab" is thus read as a, b, 10, 0, so callers
// can rely on a line end before the end of the text.
unsigned char TLexer::NextChar() {
  unsigned char c = 0;
  // The next line is fetched (and its single-line macros expanded) only when
  // its first character is wanted, so a macro defined on one line already
  // applies to the line right after it.
  if (st_.PendingLine) {
    st_.PendingLine = false;
    ++st_.LineIndex;
    if (st_.LineIndex < st_.LineCount) FetchLine();
    else st_.LineText = std::string_view();
    st_.LineLength = std::int32_t(st_.LineText.size());
    st_.Column = 1;
    ++as_.CurrentLine;
    as_.CurrentColumn = 0;
  }
  if (st_.LineIndex < st_.LineCount) {
    // Column counts from 1 and names the next character to read, so it already stands one past
    // CurrentChar. PeekChar relies on this when it looks at the same position without advancing.
    if (st_.Column >= 1 && st_.Column <= st_.LineLength) {
      c = (unsigned char)st_.LineText[std::size_t(st_.Column - 1)];
      ++st_.Column;
      ++as_.CurrentColumn;
    } else {
      c = 10;
      st_.PendingLine = true;
    }
  }
  // The history is a ring of 64 characters with the current one at HistoryIndex. Line ends and the
  // final 0 are recorded as well, so HistoryChar counts them like other characters.
  st_.HistoryIndex = (st_.HistoryIndex + 1) % 64;
  st_.History[std::size_t(st_.HistoryIndex)] = c;
  st_.CurrentChar = c;
  ++st_.CharCount;
  return c;
}

// Looks one character ahead without changing the state. When a line feed was just read, the next
// line is not fetched, since that would expand its macros too early; its first character comes
// from the unexpanded text instead, or 10 if that line is empty.
unsigned char TLexer::PeekChar() const {
  if (st_.PendingLine) {
    const std::int32_t next = st_.LineIndex + 1;
    if (next >= st_.LineCount) return 0;
    const std::size_t at = st_.NextLineStart;
    return at >= st_.Text.size() || st_.Text[at] == '\n' ? 10 : (unsigned char)st_.Text[at];
  }
  if (st_.LineIndex >= st_.LineCount) return 0;
  if (st_.Column >= 1 && st_.Column <= st_.LineLength) return (unsigned char)st_.LineText[std::size_t(st_.Column - 1)];
  return 10;
}

// n counts back from the current character: -1 is the one before it, -63 the oldest still held,
// and anything else gives 0. Adding 64 keeps the index positive before the remainder: at
// HistoryIndex 2, n = -3 gives 63.
unsigned char TLexer::HistoryChar(int n) const {
  if (n < -63 || n > -1) return 0;
  return st_.History[std::size_t((st_.HistoryIndex + 64 + n) % 64)];
}

// A line feed is not a blank, so this never leaves the current line. The 0 at the end of the text
// is not one either, which ends the loop there.
void TLexer::SkipBlanks() {
  while (IsBlank(st_.CurrentChar)) NextChar();
}

// Blanks are consumed even when the answer is false; only the character itself stays unread then.
bool TLexer::AcceptChar(char c) {
  SkipBlanks();
  if (st_.CurrentChar == (unsigned char)c) {
    NextChar();
    return true;
  }
  return false;
}

// Covers literals, brackets and signs only. A name or "$" can start an expression too, but these
// are left to IsIdentifierStartHere, so a caller that wants any expression has to ask both.
bool TLexer::IsExpressionStart() {
  SkipBlanks();
  const unsigned char c = st_.CurrentChar;
  return c == '!' || c == '"' || c == '\'' || c == '(' || c == '+' || c == '-' || (c >= '0' && c <= '9') ||
         c == '[' || c == '~';
}

bool TLexer::IsIdentifierStartHere() {
  SkipBlanks();
  return IsIdentifierStart(st_.CurrentChar);
}

// Reads a name and resolves it in a fixed order: keywords of the classes allowed by TokenClasses,
// then user symbols, then the same name behind StructPrefix. A name found nowhere is normally
// entered as a new symbol, so reading a token can change the symbol table; TokenSymbolCreated
// tells the caller. Kind 0 means no token was read or an error was recorded.
void TLexer::ReadToken() {
  st_.TokenSymbolCreated = false;
  if (!IsIdentifierStartHere()) {
    st_.TokenKind = 0;
    st_.TokenValue = 0;
    return;
  }
  std::string name;
  bool dotted = false;
  while (IsIdentifierChar(st_.CurrentChar)) {
    if (name.size() >= 255) {
      as_.AddError(10);
      st_.TokenKind = 0;
      st_.TokenValue = 0;
      return;
    }
    if (st_.CurrentChar == '.') dotted = true;
    name.push_back(char(st_.CurrentChar));
    NextChar();
  }
  // A name with a leading "@" is local to the last global label and is stored under the joined
  // name: with LastGlobalLabel "main", "@loop" becomes "main@loop". The same local name can
  // therefore be used again under another label. All lookups below see the joined name.
  if (name[0] == '@') {
    name = as_.LastGlobalLabel + name;
    st_.TokenIsLocal = -1;
  } else {
    st_.TokenIsLocal = 0;
  }
  st_.TokenText = name;
  st_.TokenUpperText = UpperCase(name);
  std::uint8_t kind = 0;
  std::int32_t data = 0;
  // Finding a keyword is not enough: it counts only if its class is wanted at this place.
  // ParseExpression allows registers and operand keywords, so a mnemonic's name inside an
  // expression falls through and is looked up as a symbol.
  if (as_.KeywordTree.Find(st_.TokenUpperText, kind, data)) {
    bool accept = false;
    switch (kind) {
      case 1: accept = st_.TokenClasses & kClassPrefixes; break;
      case 2: accept = st_.TokenClasses & kClassOpcodes; break;
      case 3: accept = st_.TokenClasses & kClassRegisters; break;
      case 4: accept = (kKeywordTemplates[std::size_t(data)].Kinds & st_.TokenClasses) != 0; break;
    }
    if (accept) {
      st_.TokenKind = kind;
      st_.TokenValue = data;
      return;
    }
  }
  if (as_.SymbolTree.Find(st_.TokenUpperText, kind, data) && kind == 5) {
    const TUserSymbol* s = as_.Symbol(data);
    const int t = s ? int(s->SymbolType) : -1;
    // Outside a structure any symbol found is taken. While a structure is open, only the types
    // listed here win under their plain name. A symbol of another type does not hide a member: the
    // prefixed name is tried next, and if that is unknown too, a new prefixed symbol is made
    // below.
    if (st_.StructPrefix.empty() || t == ustVariable || t == ustMacro || t == ustStruct || t == ustConstant ||
        t == 6 || t == 10) {
      st_.TokenKind = 5;
      st_.TokenValue = data;
      return;
    }
    // TokenUpperText must take the prefix along with the symbol number, so that text and number
    // name the same symbol.
    if (as_.SymbolTree.Find(st_.StructPrefix + st_.TokenUpperText, kind, data) && kind == 5) {
      st_.TokenUpperText = st_.StructPrefix + st_.TokenUpperText;
      st_.TokenKind = 5;
      st_.TokenValue = data;
      return;
    }
  } else if (!st_.StructPrefix.empty() &&
             as_.SymbolTree.Find(st_.StructPrefix + st_.TokenUpperText, kind, data) && kind == 5) {
    st_.TokenUpperText = st_.StructPrefix + st_.TokenUpperText;
    st_.TokenKind = 5;
    st_.TokenValue = data;
    return;
  }
  st_.TokenUpperText = st_.StructPrefix + st_.TokenUpperText;
  // A plain unknown name becomes a symbol at once, which lets code use a name before its
  // definition. Outside a structure a name with a dot is not created but reported: a dotted name
  // must already exist there.
  if (!st_.StructPrefix.empty() || !dotted) {
    std::int32_t index = 0;
    as_.NewSymbol(index, st_.TokenUpperText, st_.TokenText);
    st_.TokenKind = 5;
    st_.TokenValue = index;
    st_.TokenSymbolCreated = true;
    return;
  }
  as_.AddError(14);
  st_.TokenKind = 0;
  st_.TokenValue = 0;
}

// Unlike ReadToken this neither looks the name up nor creates a symbol, and it leaves TokenKind
// and TokenValue as they were. It is the way to read a name that must not enter the symbol table,
// as ParseDefinedTest does.
bool TLexer::ReadName() {
  SkipBlanks();
  if (!IsIdentifierStart(st_.CurrentChar)) {
    as_.AddError(68);
    return false;
  }
  std::string name;
  while (IsIdentifierChar(st_.CurrentChar) && name.size() < 4096) {
    name.push_back(char(st_.CurrentChar));
    NextChar();
  }
  st_.TokenText = name;
  st_.TokenUpperText = UpperCase(name);
  return true;
}

// As ReadName, but the first character may also be a digit, so "1" or "2nd" passes as a name.
bool TLexer::ReadNameOrNumber() {
  SkipBlanks();
  const unsigned char c = st_.CurrentChar;
  if (!IsIdentifierStart(c) && !(c >= '0' && c <= '9')) {
    as_.AddError(68);
    return false;
  }
  std::string name;
  while (IsIdentifierChar(st_.CurrentChar) && name.size() < 4096) {
    name.push_back(char(st_.CurrentChar));
    NextChar();
  }
  st_.TokenText = name;
  st_.TokenUpperText = UpperCase(name);
  return true;
}

// Besides answering, this stores the prefix number in PrefixNumber, or 0 when the token is no
// prefix, so each call replaces the number of the one before. TokenIsOpcode does the same with
// OpcodeNumber.
bool TLexer::TokenIsPrefix() {
  st_.PrefixNumber = st_.TokenKind == 1 ? st_.TokenValue : 0;
  return st_.TokenKind == 1;
}

bool TLexer::TokenIsOpcode() {
  st_.OpcodeNumber = st_.TokenKind == 2 ? st_.TokenValue : 0;
  return st_.TokenKind == 2;
}

// The kind is tested first because TokenValue is a symbol number only for kind 5; for other kinds
// it counts in another table.
bool TLexer::TokenIsStruct() const {
  if (st_.TokenKind != 5 || st_.TokenValue < 0) return false;
  const TUserSymbol* s = as_.Symbol(st_.TokenValue);
  return s && s->SymbolType == ustStruct;
}

namespace {
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool IsDecimal(unsigned char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Converts into the format that FloatFormat points to at this moment. On failure NumberFloatSize
// stays 0 and the error is recorded, but NumberIsFloat is set either way, so callers check for an
// error before they use the value.
void TLexer::ConvertFloat(const std::string& text) {
  st_.NumberFloatSize = 0;
  // Bytes beyond the format's would stay from a wider float read before;
  // a float of at most eight bytes is then kept in its node's place.
  st_.NumberFloatValue.fill(0);
  try {
    if (StringToFloat(text, st_.NumberFloatValue.data(), *st_.FloatFormat))
      st_.NumberFloatSize = st_.FloatFormat->Bytes;
    else
      as_.AddErrorText("Syntax error");
  } catch (const EStringToFloat& e) {
    as_.AddErrorText(e.what());
  }
  st_.NumberIsFloat = true;
}

// Leaves the result in NumberValue, or through ConvertFloat in NumberFloatValue when NumberIsFloat
// is set. The base comes from a prefix such as 0x, from a suffix such as h, or is decimal. Digits
// are first collected as text, because with a suffix the base is known only after the last one.
void TLexer::ReadNumber() {
  st_.NumberIsFloat = false;
  st_.NumberFloatSize = 0;
  SkipBlanks();
  bool negative = false;
  if (st_.CurrentChar == '+') {
    NextChar();
  } else if (st_.CurrentChar == '-') {
    negative = true;
    NextChar();
  }
  // A quoted text is read as an integer with its first character in the highest byte: 'AB' gives
  // 0x41 * 256 + 0x42 = 16706. Empty quotes give 0.
  if (st_.CurrentChar == '\'') {
    ReadString();
    TIntegerValue v, byte;
    for (unsigned char c : st_.StringLiteral) {
      IntegerValueShl(v, v, 8);
      IntegerValueSetUInt64(byte, c);
      IntegerValueOr(v, v, byte);
    }
    st_.NumberValue = v;
    return;
  }
  if (!IsDecimal(st_.CurrentChar)) {
    // Where no number starts there is no value to read.
    as_.AddErrorText("Syntax error");
    IntegerValueSetInt64(st_.NumberValue, 0);
    return;
  }
  IntegerValueSetInt64(st_.NumberValue, 0);
  enum { kOpen = 0, kBin = 2, kOct = 8, kDec = 10, kHex = 16, kPacked = 100 } base = kOpen;
  std::string digits;
  // Only after a leading 0 can a letter be a base prefix. If none follows, the 0 is an ordinary
  // digit and is kept, so "0FFh" collects "0FF" and the suffix makes it 255.
  if (st_.CurrentChar == '0') {
    NextChar();
    switch (st_.CurrentChar) {
      case 'b': case 'B': case 'y': case 'Y': base = kBin; break;
      case 'd': case 'D': case 't': case 'T': base = kDec; break;
      case 'h': case 'H': case 'x': case 'X': base = kHex; break;
      case 'o': case 'O': case 'q': case 'Q': base = kOct; break;
      case 'p': case 'P': base = kPacked; break;
      default: digits.push_back('0'); break;
    }
    if (base != kOpen) NextChar();
  }
  // While the base is open, all hexadecimal digits are accepted, because an "h" may still follow.
  // This also swallows a closing "b" or "d", which are digits here; the suffix test further down
  // takes them off again.
  auto isDigit = [&](unsigned char c, int b) {
    switch (b) {
      case kOpen: case kHex: return HexValue(c) >= 0;
      case kDec: case kPacked: return IsDecimal(c);
      case kOct: return c >= '0' && c <= '7';
      case kBin: return c == '0' || c == '1';
    }
    return false;
  };
  auto collect = [&](std::string& out, int b) {
    // Underscores may stand between digits and are left out of the text: "1_000" is collected as
    // "1000".
    while (isDigit(st_.CurrentChar, b) || st_.CurrentChar == '_') {
      if (st_.CurrentChar != '_') out.push_back(char(st_.CurrentChar));
      if (out.size() > 100000) break;
      NextChar();
    }
  };
  collect(digits, base);
  // The float texts handed to ConvertFloat always carry a base prefix, also where the source had
  // none: "1.5e3" is passed on as "0d1.5e3".
  const char* prefix = base == kHex ? "0x" : base == kOct ? "0o" : base == kBin ? "0b" : base == kPacked ? "0p" : "0d";
  // A number with a base prefix for 16, 8 or 2 and a "p" is a float even without a point: 0x1p-3
  // becomes the text "0x1p-3". In a number of open base a "p" gets no such meaning and is refused
  // below.
  if ((base == kHex || base == kOct || base == kBin) && (st_.CurrentChar == 'p' || st_.CurrentChar == 'P')) {
    std::string text = std::string(prefix) + digits + "p";
    NextChar();
    if (st_.CurrentChar == '+' || st_.CurrentChar == '-') {
      text.push_back(char(st_.CurrentChar));
      NextChar();
    }
    collect(text, kDec);
    if (negative) text.insert(text.begin(), '-');
    ConvertFloat(text);
    return;
  }
  if (st_.CurrentChar == '.') {
    NextChar();
    std::string text = std::string(prefix) + digits + ".";
    // Without a base prefix the digits behind a point are decimal. That is also why an "e" ends
    // them and can start the exponent, while it would be a digit in a hexadecimal fraction, whose
    // exponent starts with "p".
    int fracBase = base == kOpen ? kDec : base;
    if (base == kOpen) {
      // An open-base run with letters is no decimal number.
      for (char c : digits)
        if (!IsDecimal((unsigned char)c)) {
          as_.AddErrorText("Syntax error");
          return;
        }
    }
    collect(text, fracBase == kPacked ? kDec : fracBase);
    if (fracBase != kPacked) {
      const bool decimal = fracBase == kDec;
      const unsigned char e = st_.CurrentChar;
      if ((decimal && (e == 'e' || e == 'E')) || (!decimal && (e == 'p' || e == 'P'))) {
        text.push_back(char(e));
        NextChar();
        if (st_.CurrentChar == '+' || st_.CurrentChar == '-') {
          text.push_back(char(st_.CurrentChar));
          NextChar();
        }
        collect(text, decimal || fracBase == kHex ? kDec : fracBase);
      }
    }
    if (negative) text.insert(text.begin(), '-');
    ConvertFloat(text);
    return;
  }
  int radix = base;
  // The suffix letters that are no hexadecimal digits are tested first. Only then can a last
  // collected "b" or "d" be the suffix: "101b" loses its b and is 5, while in "1Bh" the h decides
  // and B stays a digit, giving 27.
  if (base == kOpen) {
    const unsigned char c = st_.CurrentChar;
    if (c == 'h' || c == 'H' || c == 'x' || c == 'X') {
      radix = kHex;
      NextChar();
    } else if (c == 'o' || c == 'O' || c == 'q' || c == 'Q') {
      radix = kOct;
      NextChar();
    } else if (c == 't' || c == 'T') {
      radix = kDec;
      NextChar();
    } else if (c == 'y' || c == 'Y') {
      radix = kBin;
      NextChar();
    } else if (c == 'p' || c == 'P') {
      as_.AddErrorText("Syntax error");
      return;
    } else if (!digits.empty() && (digits.back() == 'b' || digits.back() == 'B')) {
      radix = kBin;
      digits.pop_back();
    } else if (!digits.empty() && (digits.back() == 'd' || digits.back() == 'D')) {
      radix = kDec;
      digits.pop_back();
    } else {
      radix = kDec;
    }
  }
  // Packed decimal digits are meaningful only for the ten-byte float format, so the number is
  // valid only where that format is selected, for instance inside __FLOAT80__( ).
  if (base == kPacked) {
    if (st_.FloatFormat->Bytes == 10) {
      ConvertFloat((negative ? "-0p" : "0p") + digits);
    } else {
      as_.AddErrorText("Packed BCD isn't allowed in this case");
    }
    return;
  }
  TIntegerValue v;
  for (char ch : digits) {
    const int dv = HexValue((unsigned char)ch);
    if (dv < 0 || dv >= radix) {
      // Letters in a number without a radix that admits them.
      as_.AddErrorText("Syntax error");
      return;
    }
    // v = v * radix + digit; a number that needs more than the 1024 bits
    // the assembler computes with is refused, not cut.
    std::uint64_t carry = std::uint64_t(dv);
    // The limbs run from the lowest up, and each passes its overflow to the next. The product of a
    // 32-bit limb and a radix of at most 16, plus the carry, fits in 64 bits. For "FF" in radix 16
    // the first step leaves 15 and the second 15 * 16 + 15 = 255.
    for (auto& limb : v.Limbs) {
      carry += std::uint64_t(limb) * std::uint64_t(radix);
      limb = std::uint32_t(carry);
      carry >>= 32;
    }
    if (carry != 0) {
      as_.AddErrorText("Integer constant does not fit in 1024 bits");
      return;
    }
  }
  if (negative) IntegerValueNegate(v, v);
  st_.NumberValue = v;
}

// Either quote may open the string, and the same one closes it, so the other can stand inside
// unescaped. StringLiteral is assigned only at the end: after an error it still holds the string
// read before, so callers have to check for the error first.
void TLexer::ReadString() {
  SkipBlanks();
  const unsigned char quote = st_.CurrentChar;
  if (quote != '"' && quote != '\'') {
    as_.AddError(11);
    return;
  }
  std::string out;
  NextChar();
  while (st_.CurrentChar != 0 && st_.CurrentChar != quote) {
    if (out.size() > std::size_t(as_.Limits.MaxStringLength)) {
      as_.AddErrorText("String too long");
      return;
    }
    if (st_.CurrentChar != '\\') {
      out.push_back(char(st_.CurrentChar));
      NextChar();
      continue;
    }
    NextChar();
    const unsigned char c = st_.CurrentChar;
    // One to three octal digits form one byte: \101 is 65 and \12 is 10. A fourth octal digit is
    // an error rather than the next character of the string.
    if (c >= '0' && c <= '7') {
      int v = 0, n = 0;
      while (n < 3 && st_.CurrentChar >= '0' && st_.CurrentChar <= '7') {
        v = v * 8 + (st_.CurrentChar - '0');
        ++n;
        NextChar();
      }
      if (st_.CurrentChar >= '0' && st_.CurrentChar <= '7') {
        as_.AddError(48);
        return;
      }
      out.push_back(char(v & 0xFF));
      continue;
    }
    if (c == 'x' || c == 'u' || c == 'U') {
      const int count = c == 'x' ? 2 : (c == 'u' ? 4 : 8);
      NextChar();
      std::uint32_t v = 0;
      for (int k = 0; k < count; ++k) {
        const int h = HexValue(st_.CurrentChar);
        if (h < 0) {
          as_.AddError(48);
          return;
        }
        v = v * 16 + std::uint32_t(h);
        NextChar();
      }
      if (c == 'x') out.push_back(char(v));
      else out += EncodeUTF8CodePoint(v);
      continue;
    }
    switch (c) {
      case 'a': out.push_back(7); break;
      case 'b': out.push_back(8); break;
      case 'e': out.push_back(27); break;
      case 'f': out.push_back(12); break;
      case 'n': out.push_back(10); break;
      case 'r': out.push_back(13); break;
      case 't': out.push_back(9); break;
      case 'v': out.push_back(11); break;
      // The text ended right after the backslash. Going on without reading lets the loop condition
      // see the 0 and stop.
      case 0: continue;
      default: out.push_back(char(c)); break;
    }
    NextChar();
  }
  if (st_.CurrentChar == quote) NextChar();
  st_.StringLiteral = std::move(out);
}

// Builds UTF-16 units, with a set of escapes of its own that differs from ReadString, so a change
// to one does not carry over to the other.
void TLexer::ReadWideString() {
  SkipBlanks();
  const unsigned char quote = st_.CurrentChar;
  if (quote != '"' && quote != '\'') {
    as_.AddError(11);
    return;
  }
  std::u16string out;
  NextChar();
  while (st_.CurrentChar != 0 && st_.CurrentChar != quote) {
    if (out.size() > std::size_t(as_.Limits.MaxStringLength)) {
      as_.AddErrorText("String too long");
      return;
    }
    if (st_.CurrentChar != '\\') {
      // One byte, one code unit (bytes above 0x7F as Latin-1).
      out.push_back(char16_t(st_.CurrentChar));
      NextChar();
      continue;
    }
    NextChar();
    const unsigned char c = st_.CurrentChar;
    switch (c) {
      case '"': case '\'': case '\\': out.push_back(char16_t(c)); break;
      case 'b': case 'B': out.push_back(7); break;
      case 'n': case 'N': out.push_back(10); break;
      case 'r': case 'R': out.push_back(13); break;
      case 't': case 'T': out.push_back(9); break;
      case 'u': case 'U': out.push_back(8); break;
      case 'x': case 'X': {
        NextChar();
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
          const int h = st_.CurrentChar == 0 ? 0 : HexValue(st_.CurrentChar);
          if (h < 0) {
            as_.AddError(48);
            st_.WideStringLiteral = std::move(out);
            return;
          }
          v = v * 16 + std::uint32_t(h);
          // The last digit is left as the current character, because the NextChar shared by all
          // escapes after the switch steps past it.
          if (k < 3) NextChar();
        }
        out.push_back(char16_t(v));
        break;
      }
      case 0: continue;
      default: out.push_back(0); break;
    }
    NextChar();
  }
  if (st_.CurrentChar == quote) NextChar();
  st_.WideStringLiteral = std::move(out);
}

// ---------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------

TExpressionPtr TLexer::NewNode(char op, TExpressionPtr left, TExpressionPtr right, TExpressionPtr third) {
  // Nearly every node of the parser is made here, so this is where the size of an expression is
  // counted. Past the limit the node is still returned, and parsing ends at the next test of
  // ErrorOccurred. The error is added only if none is recorded yet, so an earlier message is not
  // followed by this one.
  auto n = std::make_unique<TAssemblerExpression>();
  n->Operation = op;
  n->Left = std::move(left);
  n->Right = std::move(right);
  n->Third = std::move(third);
  if (++st_.ExpressionNodes > as_.Limits.MaxExpressionNodes && !as_.ErrorOccurred)
    as_.AddErrorText("Expression too large");
  return n;
}

namespace {
// Counts one level of nesting for as long as it lives. Being undone by the destructor, the count
// is right after each of the parser's many early returns.
struct DepthGuard {
  std::int32_t& depth;
  explicit DepthGuard(std::int32_t& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
};

// The depth of a tree, counted no further than limit + 1: the walk recurses
// only as deep as the limit allows.
std::int32_t BoundedDepth(const TAssemblerExpression* e, std::int32_t limit) {
  if (!e) return 0;
  // Results up to the limit are exact, and a larger one only means "too deep". For limit 2, a tree
  // of three levels gives 3 and is refused by the callers' comparison.
  if (limit < 0) return 1;
  std::int32_t d = 0;
  for (const TAssemblerExpression* c : {e->Left.get(), e->Right.get(), e->Third.get()})
    if (c && d <= limit) d = std::max(d, BoundedDepth(c, limit - 1));
  return d + 1;
}

bool IsLeafConstant(const TExpressionPtr& e) { return e && e->Operation == 'x' && !e->Left && !e->Right && !e->Third; }
}  // namespace

TExpressionPtr TLexer::FoldConstants(TExpressionPtr node) {
  // Folds only when each operand present is a bare constant, so the work per operator stays small
  // and names are left alone. A conditional has a third child and is not folded here; the loop in
  // ParseExpression handles the finished tree.
  if (node && (node->Left || node->Right) && (!node->Left || IsLeafConstant(node->Left)) &&
      (!node->Right || IsLeafConstant(node->Right)) && !node->Third)
    while (!as_.ErrorOccurred && node->Simplify(as_)) {
    }
  return node;
}

void TLexer::ExpressionTooDeep() {
  as_.AddErrorText("Expression too deep: more than " + std::to_string(as_.Limits.MaxExpressionDepth) + " levels");
}

// Entry point for a whole expression: parses, checks the depth, then simplifies until nothing
// changes. Returns null when an error was already recorded or parsing failed.
TExpressionPtr TLexer::ParseExpression() {
  if (as_.ErrorOccurred) return nullptr;
  const std::uint32_t saved = st_.TokenClasses;
  // Only the outermost call resets the node count. A nested call goes on counting against the same
  // limit, so nesting cannot win a fresh budget.
  const bool top = st_.ExpressionDepth == 0;
  if (top) st_.ExpressionNodes = 0;
  st_.TokenClasses = kClassRegisters | kClassOperand;
  TExpressionPtr e = ParseConditional();
  // Restored before any of the returns below, so the caller's token classes hold again even after
  // an error.
  st_.TokenClasses = saved;
  // Every walk of a tree (simplifying, evaluating, binding, copying) recurses
  // as deep as the tree: one deeper than the limit is refused before any of
  // them runs. The parser keeps chains of operators within it as it reads
  // them; this catches what nesting and the constants it writes out add.
  const std::int32_t limit = as_.Limits.MaxExpressionDepth;
  if (top && e && !as_.ErrorOccurred && BoundedDepth(e.get(), limit) > limit) {
    ExpressionTooDeep();
    return nullptr;
  }
  while (e && !as_.ErrorOccurred && e->Simplify(as_)) {
  }
  SkipBlanks();
  return e;
}

TExpressionPtr TLexer::ParseConditional() {
  if (as_.ErrorOccurred) return nullptr;
  DepthGuard guard(st_.ExpressionDepth);
  if (st_.ExpressionDepth > as_.Limits.MaxExpressionDepth) {
    ExpressionTooDeep();
    return nullptr;
  }
  // Level 2 is the weakest binary operator, so the condition takes in all of them. Both branches
  // are parsed by this method again, which groups to the right: a ? b : c ? d : e has the second
  // conditional as its last branch.
  TExpressionPtr c = ParseBinary(2);
  if (as_.ErrorOccurred) return nullptr;
  SkipBlanks();
  if (st_.CurrentChar != '?') return c;
  NextChar();
  SkipBlanks();
  TExpressionPtr a = ParseConditional();
  if (as_.ErrorOccurred) return nullptr;
  SkipBlanks();
  if (st_.CurrentChar != ':') {
    as_.AddError(51);
    return c;
  }
  NextChar();
  SkipBlanks();
  TExpressionPtr b = ParseConditional();
  if (as_.ErrorOccurred) return nullptr;
  return NewNode('?', std::move(c), std::move(a), std::move(b));
}

// The binary operator at the current character: its node operation, its
// level (2 "||" ... 11 "*" "/"; higher binds tighter) and its width; 0 when
// none starts here.
char TLexer::BinaryOperator(int& level, int& width) const {
  // Operators of two characters are tested before those of one, otherwise "<<" would be read as
  // "<" and leave a stray character. The returned character is the node's operation, which often
  // differs from the source: "||" is l, "&&" is L, "!=" is a hash sign and "<=" an opening brace.
  // A lone "=" or "!" is no binary operator.
  const unsigned char c = st_.CurrentChar, p = PeekChar();
  width = 2;
  if (c == '|' && p == '|') return level = 2, 'l';
  if (c == '&' && p == '&') return level = 3, 'L';
  if (c == '=' && p == '=') return level = 7, '=';
  if (c == '!' && p == '=') return level = 7, '#';
  if (c == '<' && p == '=') return level = 8, '{';
  if (c == '>' && p == '=') return level = 8, '}';
  if (c == '<' && p == '<') return level = 9, 's';
  if (c == '>' && p == '>') return level = 9, 'S';
  width = 1;
  switch (c) {
    case '|': return level = 4, '|';
    case '^': return level = 5, '^';
    case '&': return level = 6, '&';
    case '<': case '>': return level = 8, char(c);
    case '+': case '-': return level = 10, char(c);
    case '*': case '/': return level = 11, char(c);
    default: return 0;
  }
}

// The operators of `level` and above, by precedence climbing: one call per
// level of precedence that an operand waits on, not one per level of the
// grammar, so that each nesting of parentheses takes little of the stack.
TExpressionPtr TLexer::ParseBinary(int level) {
  if (as_.ErrorOccurred) return nullptr;
  TExpressionPtr left = ParsePrimary();
  // A chain of operators (`1 + 1 + ... + 1`) is read in this loop, not by
  // recursion, but builds a tree as deep as the chain, which every later walk
  // recurses through. Constants fold as they are read, as the simplifier
  // would fold them, so that a chain of them stays one node; what does not
  // fold is refused once the tree would be deeper than the limit, before it
  // grows further. leftDepth is the depth of left (0: not measured yet).
  const std::int32_t limit = as_.Limits.MaxExpressionDepth;
  std::int32_t leftDepth = 0;
  for (;;) {
    if (as_.ErrorOccurred) return nullptr;
    SkipBlanks();
    int opLevel = 0, width = 0;
    const char op = BinaryOperator(opLevel, width);
    // An operator weaker than level is left unread for the caller that waits on it. It has not
    // been consumed yet, since BinaryOperator only looks ahead.
    if (!op || opLevel < level) return left;
    for (int k = 0; k < width; ++k) NextChar();
    SkipBlanks();
    // Asking for one level more makes equal operators group to the left. In 8 - 3 - 2 the right
    // side stops at 3, because the second minus has level 10 and 11 is wanted; 5 is folded and
    // then 2 taken off, giving 3. In 1 + 2 * 3 the product has level 11 and is read first, giving
    // 7.
    TExpressionPtr right = ParseBinary(opLevel + 1);
    if (as_.ErrorOccurred) return nullptr;
    // Both depths must be taken before the operands are moved into the new node. The left one is
    // measured only once; after that it is carried along, so a long chain is not walked again for
    // each operator.
    if (leftDepth == 0) leftDepth = BoundedDepth(left.get(), limit);
    const std::int32_t rightDepth = BoundedDepth(right.get(), limit);
    left = FoldConstants(NewNode(op, std::move(left), std::move(right)));
    if (as_.ErrorOccurred) return nullptr;
    leftDepth = IsLeafConstant(left) ? 1 : std::max(leftDepth, rightDepth) + 1;
    if (leftDepth > limit) {
      ExpressionTooDeep();
      return nullptr;
    }
  }
}

// For the argument of a keyword function. It returns the inner expression itself, whereas
// ParseBracketed keeps a node for the parentheses.
TExpressionPtr TLexer::ParseParenthesised() {
  SkipBlanks();
  if (st_.CurrentChar != '(') {
    as_.AddError(19);
    return nullptr;
  }
  NextChar();
  TExpressionPtr e = ParseConditional();
  if (as_.ErrorOccurred) return nullptr;
  SkipBlanks();
  if (st_.CurrentChar != ')') {
    as_.AddError(19);
    return nullptr;
  }
  NextChar();
  return e;
}

// The parts of a primary that do not recurse, apart from ParsePrimary: each
// level of a nested expression takes only its own room on the stack.

TLexer::TPrimaryKeyword TLexer::ClassifyPrimaryKeyword(std::string_view name, int& argument) {
  // The groups below recognise a match by argument being nonzero, so it has to start at 0, and a
  // new value added to such a group must not be 0. The relocation group returns by itself because
  // there 0 is a valid answer.
  argument = 0;
  if (name == "__HERE__") argument = 'h';
  else if (name == "__BASE__") argument = 'H';
  else if (name == "__COUNTER__") argument = 'c';
  if (argument) return TPrimaryKeyword::Leaf;
  if (name == "ADDRESS" || name == "DISPLACEMENT" || name == "SHORT" || name == "NEAR" || name == "FAR" ||
      name == "TO" || name == "STRICT" || name == "NOSPLIT" || name == "REL" || name == "ABS" || name == "SEG16" ||
      name == "OFS16")
    return TPrimaryKeyword::Modifier;
  if (name == "__NOBASE__" || name == "__GOT__" || name == "__GOTPC__" || name == "__GOTOFF__" ||
      name == "__GOTTPOFF__" || name == "__PLT__" || name == "__TLSIE__" || name == "__RELOCATION__" ||
      name == "__NO_RELOCATION__") {
    argument = name == "__NO_RELOCATION__";
    return TPrimaryKeyword::Relocation;
  }
  if (name == "BYTE") argument = 8;
  else if (name == "WORD") argument = 16;
  else if (name == "DWORD" || name == "FLOAT") argument = 32;
  else if (name == "QWORD" || name == "DOUBLE") argument = 64;
  else if (name == "TWORD" || name == "EXTENDED") argument = 80;
  else if (name == "DQWORD" || name == "OWORD" || name == "XMMWORD") argument = 128;
  else if (name == "YWORD" || name == "YMMWORD") argument = 256;
  else if (name == "ZWORD" || name == "ZMMWORD") argument = 512;
  if (argument) return TPrimaryKeyword::Size;
  if (name == "PTR" || name == "OFFSET") {
    argument = name == "PTR" ? 'm' : 'o';
    return TPrimaryKeyword::Prefix;
  }
  if (name == "__INTEGER__" || name == "__RAWINT__" || name == "__STRING__") {
    argument = name == "__INTEGER__" ? 'i' : (name == "__RAWINT__" ? 'I' : 'T');
    return TPrimaryKeyword::Conversion;
  }
  if (name == "__PARAMETER__") return TPrimaryKeyword::Parameter;
  if (name == "__DEFINED__") return TPrimaryKeyword::Defined;
  if (name == "__STRCOPY__") return TPrimaryKeyword::StrCopy;
  if (name == "__STRLEN__") argument = 4;
  else if (name == "__UTF8__") argument = 5;
  else if (name == "__UTF16BE__") argument = 6;
  else if (name == "__UTF16__" || name == "__UTF16LE__") argument = 7;
  else if (name == "__UTF32BE__") argument = 8;
  else if (name == "__UTF32__" || name == "__UTF32LE__") argument = 9;
  if (argument) return TPrimaryKeyword::StringFunction;
  // The width is read from the digits of the name, so __FLOAT80__ gives 80. The underscores behind
  // them are passed over.
  if (name.substr(0, 7) == "__FLOAT") {
    for (char ch : name.substr(7))
      if (ch >= '0' && ch <= '9') argument = argument * 10 + (ch - '0');
    return TPrimaryKeyword::Float;
  }
  return TPrimaryKeyword::None;
}

// Double quotes give a string, while single quotes go to ReadNumber and give an integer, so "A" is
// text and 'A' is 65. ParsePrimary sends everything here that starts neither a name nor a bracket,
// so a stray character ends in the syntax error of ReadNumber.
TExpressionPtr TLexer::ParseLiteral() {
  if (st_.CurrentChar == '"') {
    ReadString();
    if (as_.ErrorOccurred) return nullptr;
    auto x = NewNode('x');
    x->SetValue(MakeStringValue(st_.StringLiteral));
    SkipBlanks();
    return x;
  }
  ReadNumber();
  if (as_.ErrorOccurred) return nullptr;
  SkipBlanks();
  auto x = NewNode('x');
  if (!st_.NumberIsFloat) {
    x->SetInteger(st_.NumberValue);
    return x;
  }
  TAssemblerValue v;
  v.ValueType = avtFloat;
  v.FloatValue = st_.NumberFloatValue;
  v.FloatSize = st_.NumberFloatSize;
  x->SetValue(std::move(v));
  return x;
}

// ParseNamePrimary has already skipped the blanks before the parenthesis. The name is read with
// ReadName and not with ReadToken, which would create an unknown symbol just by asking about it.
// The node stores the name as written, quoted or not, and leaves the answer to evaluation.
TExpressionPtr TLexer::ParseDefinedTest() {
  if (st_.CurrentChar != '(') {
    as_.AddErrorText("Identifier expeced");
    return nullptr;
  }
  NextChar();
  SkipBlanks();
  std::string text;
  if (st_.CurrentChar == '"' || st_.CurrentChar == '\'') {
    ReadString();
    text = st_.StringLiteral;
  } else if (IsIdentifierStart(st_.CurrentChar)) {
    ReadName();
    text = st_.TokenText;
  } else {
    as_.AddErrorText("Identifier expeced");
    return nullptr;
  }
  SkipBlanks();
  if (st_.CurrentChar != ')') {
    as_.AddErrorText("Identifier expeced");
    return nullptr;
  }
  NextChar();
  SkipBlanks();
  auto d = NewNode('D');
  d->SetValue(MakeStringValue(text));
  return d;
}

TExpressionPtr TLexer::InlineConstant(std::int32_t index, const TUserSymbol& s, std::vector<TExpressionPtr>& args) {
  const std::size_t n = s.Expression->NodeCount();
  // The copy is charged against the limit before it is made. Constants that name other constants
  // can grow very large from a short text, and such a copy is refused without being built first.
  st_.ExpressionNodes += std::int64_t(n);
  if (st_.ExpressionNodes > as_.Limits.MaxExpressionNodes) {
    as_.AddErrorText("Expression too large");
    return nullptr;
  }
  TExpressionPtr copy = s.Expression->Clone();
  copy->SubstituteParameters(&args);
  // An argument whose placeholder folding took out of the definition
  // (`__PARAMETER__(0) * 0`) is read by the definition as written: it joins
  // the copy as a term (argument) * 0, which the statement's folding takes
  // out again, noting its names where evaluation would read them.
  const auto folded = as_.FoldedParameters.find(index);
  if (folded == as_.FoldedParameters.end()) return copy;
  for (const std::int32_t p : folded->second) {
    // Parameters that the use did not supply are skipped. A negative number turns into a very
    // large one in the conversion and is caught by the same comparison.
    if (std::size_t(p) >= args.size() || !args[std::size_t(p)]) continue;
    auto zero = NewNode('x');
    zero->BecomeInteger(TIntegerValue());
    auto term = NewNode('*', std::move(args[std::size_t(p)]), std::move(zero));
    copy = NewNode('+', std::move(copy), std::move(term));
  }
  return copy;
}

// A primary that starts with a keyword (a modifier, a size, a function).
TExpressionPtr TLexer::ParseKeywordPrimary() {
  // Saved now because parsing the operand reads further tokens and overwrites TokenValue; the node
  // needs the number of this keyword.
  const int index = st_.TokenValue;
  int argument = 0;
  const TPrimaryKeyword kind = ClassifyPrimaryKeyword(KeywordName(index), argument);
  switch (kind) {
    case TPrimaryKeyword::None:
      as_.AddError(14);
      return nullptr;
    case TPrimaryKeyword::Leaf:
      return NewNode(char(argument));
    case TPrimaryKeyword::Parameter:
      return ParseParameterPlaceholder();
    case TPrimaryKeyword::Defined:
      return ParseDefinedTest();
    case TPrimaryKeyword::StrCopy:
      return ParseStrCopy();
    default:
      break;
  }
  // One operand: the rest of the expression after a modifier, a size or
  // PTR/OFFSET, or a parenthesised argument.
  const bool rest = kind == TPrimaryKeyword::Modifier || kind == TPrimaryKeyword::Size || kind == TPrimaryKeyword::Prefix;
  // Float literals inside __FLOATn__( ) are converted as they are read, so the format must be
  // switched before the argument is parsed. It is put back before the error test, which also makes
  // nested functions return to the outer format.
  const TFloatFormat* saved = st_.FloatFormat;
  if (kind == TPrimaryKeyword::Float)
    if (const TFloatFormat* f = FloatFormatOfBits(argument)) st_.FloatFormat = f;
  TExpressionPtr e = rest ? ParseConditional() : ParseParenthesised();
  st_.FloatFormat = saved;
  if (as_.ErrorOccurred) return nullptr;
  if (!rest) SkipBlanks();
  // Modifiers and relocation keywords share the operation k and are told apart by keyword number
  // in Index. For sizes, string functions and floats, Index holds the argument instead: the bits
  // or the function number.
  char op = 'k';
  std::int32_t nodeIndex = index;
  switch (kind) {
    case TPrimaryKeyword::Size: op = 't', nodeIndex = argument; break;
    case TPrimaryKeyword::Prefix: case TPrimaryKeyword::Conversion: op = char(argument), nodeIndex = 0; break;
    case TPrimaryKeyword::StringFunction: op = 'F', nodeIndex = argument; break;
    case TPrimaryKeyword::Float: op = 'f', nodeIndex = argument; break;
    default: break;
  }
  auto n = NewNode(op, std::move(e));
  n->Index = nodeIndex;
  if (kind == TPrimaryKeyword::Relocation && argument) n->ExcludeFromLabelSearch();
  return n;
}

// __PARAMETER__(n) of a constant's definition.
TExpressionPtr TLexer::ParseParameterPlaceholder() {
  TExpressionPtr e = ParseParenthesised();
  if (as_.ErrorOccurred) return nullptr;
  // The number is needed now, because the node stores it as a plain index, so the argument has to
  // fold to an integer at once. __PARAMETER__(1 + 1) yields index 2, while an argument that
  // depends on an undetermined name is refused.
  while (e && !as_.ErrorOccurred && e->Simplify(as_)) {
  }
  SkipBlanks();
  if (!e || e->Operation != 'x' || e->ValueType() != avtInteger) {
    as_.AddErrorText("longint constant expected");
    return nullptr;
  }
  auto p = NewNode('P');
  p->Index = std::int32_t(IntegerValueGetInt64(e->IntegerValue()));
  return p;
}

// __STRCOPY__(text, start, count).
TExpressionPtr TLexer::ParseStrCopy() {
  if (st_.CurrentChar != '(') {
    as_.AddError(19);
    return nullptr;
  }
  NextChar();
  TExpressionPtr a = ParseConditional();
  if (as_.ErrorOccurred) return nullptr;
  if (!AcceptChar(',')) {
    as_.AddError(19);
    return nullptr;
  }
  TExpressionPtr b = ParseConditional();
  if (as_.ErrorOccurred) return nullptr;
  if (!AcceptChar(',')) {
    as_.AddError(19);
    return nullptr;
  }
  TExpressionPtr d = ParseConditional();
  if (as_.ErrorOccurred) return nullptr;
  if (!AcceptChar(')')) {
    as_.AddError(19);
    return nullptr;
  }
  SkipBlanks();
  // Shares the operation F with the other string functions, whose numbers 4 to 9 come from
  // ClassifyPrimaryKeyword; 3 is this one. It is the only one of them that fills all three
  // children.
  auto f = NewNode('F', std::move(a), std::move(b), std::move(d));
  f->Index = 3;
  return f;
}

TExpressionPtr TLexer::ParsePrimary() {
  if (as_.ErrorOccurred) return nullptr;
  // ParseConditional and this method each count a level, so one pair of parentheses costs two: the
  // 1 in (1) is reached at depth 4. The limit thus bounds the parser's recursion and not only the
  // depth of the tree.
  DepthGuard guard(st_.ExpressionDepth);
  if (st_.ExpressionDepth > as_.Limits.MaxExpressionDepth) {
    ExpressionTooDeep();
    return nullptr;
  }
  SkipBlanks();
  const unsigned char c = st_.CurrentChar;
  if (c == '!' || c == '~' || c == '-') {
    NextChar();
    // The operand is again a primary, so a sign binds tighter than any binary operator: -2 * 3
    // negates the 2 first. Signs may be repeated. Negation uses the operation "_" because "-"
    // already stands for subtraction.
    TExpressionPtr p = ParsePrimary();
    if (as_.ErrorOccurred) return nullptr;
    return FoldConstants(NewNode(c == '-' ? '_' : char(c), std::move(p)));
  }
  // A "$" followed by a character of a name is the start of that name, as in $foo. Alone it gives
  // the same node as __HERE__, and doubled the same as __BASE__.
  if (c == '$' && !(IsIdentifierChar(PeekChar()) && PeekChar() != '$')) {
    NextChar();
    if (st_.CurrentChar == '$') {
      NextChar();
      SkipBlanks();
      return NewNode('H');
    }
    SkipBlanks();
    return NewNode('h');
  }
  if (c == '(' || c == '[') return ParseBracketed();
  if (c == '"' || !IsIdentifierStart(c)) return ParseLiteral();
  return ParseNamePrimary();
}

// "(" expression ")", or a memory reference "[" expression "]".
TExpressionPtr TLexer::ParseBracketed() {
  const bool memory = st_.CurrentChar == '[';
  NextChar();
  TExpressionPtr e = ParseConditional();
  if (as_.ErrorOccurred) return nullptr;
  SkipBlanks();
  if (memory) {
    // Further comma-separated parts are read and dropped.
    while (st_.CurrentChar == ',') {
      NextChar();
      TExpressionPtr more = ParseConditional();
      if (as_.ErrorOccurred) return nullptr;
      SkipBlanks();
    }
  }
  if (st_.CurrentChar != (memory ? ']' : ')')) {
    as_.AddError(19);
    return nullptr;
  }
  NextChar();
  SkipBlanks();
  // Folding at the closing parenthesis lets a group of constants act as a single constant in the
  // chain around it, which keeps the depth measured by ParseBinary small.
  if (!memory) return FoldConstants(NewNode('(', std::move(e)));
  auto m = NewNode('m', std::move(e));
  // PTR makes a node with the same operation but leaves Index at 0, so Index 1 marks a reference
  // written with brackets.
  m->Index = 1;
  return m;
}

// A primary that starts with a name: a keyword, a register (or a segment
// override), a constant written out, or a symbol.
TExpressionPtr TLexer::ParseNamePrimary() {
  ReadToken();
  if (as_.ErrorOccurred) return nullptr;
  SkipBlanks();
  if (st_.TokenKind == 4) return ParseKeywordPrimary();
  if (st_.TokenKind == 3) {
    // Kept before the part behind the colon is parsed, which reads tokens of its own and replaces
    // TokenValue.
    const int reg = st_.TokenValue;
    if (st_.CurrentChar == ':') {
      NextChar();
      SkipBlanks();
      TExpressionPtr e = ParseConditional();
      if (as_.ErrorOccurred) return nullptr;
      if (reg < kSegmentRegisterFirst || reg > kSegmentRegisterLast) {
        as_.AddError(35);
        return e;
      }
      // The override wraps the whole expression behind the colon, so in FS:[x] the memory
      // reference is its child. Only registers numbered 69 to 76 may stand before a colon.
      auto s = NewNode('$', std::move(e));
      s->Index = reg;
      return s;
    }
    auto r = NewNode('r');
    r->Index = reg;
    return r;
  }
  if (st_.TokenKind == 5) return ParseSymbolPrimary();
  as_.AddError(14);
  return nullptr;
}

// A symbol, or a constant written out with its arguments.
TExpressionPtr TLexer::ParseSymbolPrimary() {
  TUserSymbol* s = as_.Symbol(st_.TokenValue);
  // The number is saved here because reading the arguments overwrites TokenValue.
  const int index = st_.TokenValue;
  if (s && s->SymbolType == ustConstant && s->Expression) {
    std::vector<TExpressionPtr> args;
    if (st_.CurrentChar == '(') {
      NextChar();
      SkipBlanks();
      // An empty list is allowed and equals no list at all: both leave args empty and take the
      // same path below.
      if (st_.CurrentChar != ')') {
        for (;;) {
          TExpressionPtr a = ParseConditional();
          if (as_.ErrorOccurred) return nullptr;
          args.push_back(std::move(a));
          SkipBlanks();
          if (st_.CurrentChar != ',') break;
          NextChar();
        }
      }
      if (st_.CurrentChar != ')') {
        as_.AddErrorText("\")\" expected");
        return nullptr;
      }
      NextChar();
      SkipBlanks();
    }
    // A definition naming a "=" variable that holds an address takes the
    // variable as it stood there, below the definition as above it
    // (TAssembler::ConstantForm): kept as a name, not written out as the
    // variable, which later assignments may change.
    if (args.empty() && s->NamesAddressVariable) {
      auto v = NewNode('v');
      v->Index = index;
      return v;
    }
    return InlineConstant(index, *s, args);
  }
  if (s && (s->SymbolType == ustMacro || s->SymbolType == 3 || s->SymbolType == 6)) {
    as_.AddError(27);
    return nullptr;
  }
  // Plain symbols stay references by number and get no value here. This includes a name that
  // ReadToken has just created, so that a definition further down can still supply it.
  auto v = NewNode('v');
  v->Index = index;
  return v;
}

}  // namespace gd::orvel
