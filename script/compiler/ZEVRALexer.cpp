/*
 * Cuts UTF-8 source text into tokens, one for each call of GetToken. SetSource must come first: it
 * loads the text and reads one character ahead, so that CurrentChar is the character to examine
 * and Position is the byte after it. The scanning methods keep to that arrangement and advance
 * through NextChar. GetToken skips blanks and comments, saves a restart point in the token and
 * then matches an operator or calls a scanner for strings, numbers or names. A slash comes out as
 * division; where the grammar wants a regular expression, the caller goes back with RestoreState
 * and calls ScanRegExp.
 */
#include "script/compiler/ZEVRALexer.h"

#include <algorithm>
#include <array>
#include <new>

#include "base/UTF8.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRANumberConversion.h"
#include "script/support/ZEVRAStrings.h"
#include "script/support/ZEVRAUnicode.h"

namespace gd::script {

namespace {

// Indexed by token type, so the entries must follow the order of the enumeration exactly. A
// missing entry would still compile and shift the texts after it, keywords included.
constexpr std::array<std::u16string_view, ltCOUNT> kTokenTexts = {
    u"", u"", u"EOF", u"IDENTIFIER", u"STRING", u"INTEGER", u"FLOAT",
    u"=", u"&", u"&=", u"~", u"|", u"|=", u"^", u"^=", u"}", u")", u"]", u":", u",", u"?", u"/", u"/=", u".",
    u"==", u"===", u">", u">=", u"<", u"<=", u"&&", u"!", u"||", u"-", u"-=", u"--", u"%", u"%=", u"*", u"*=",
    u"!=", u"!==", u"{", u"(", u"[", u"+", u"+=", u"++", u";", u"<<", u"<<=", u">>", u">>=", u">>>", u">>>=",
    u"break", u"case", u"catch", u"continue", u"debugger", u"default", u"delete", u"do", u"else", u"false",
    u"finally", u"for", u"function", u"if", u"in", u"instanceof", u"new", u"null", u"return", u"switch",
    u"this", u"throw", u"true", u"try", u"typeof", u"var", u"void", u"while", u"with", u"class", u"const",
    u"enum", u"export", u"extends", u"import", u"super", u"implements", u"interface", u"let", u"package",
    u"private", u"protected", u"public", u"static", u"yield"};

// Holds only while the keyword types form one unbroken run from ltkBREAK to ltkYIELD.
constexpr int kKeywordCount = ltkYIELD - ltkBREAK + 1;

// The keyword types sorted by their text, built at compile time.
constexpr std::array<TZEVRALexerTokenType, kKeywordCount> SortedKeywords() {
  std::array<TZEVRALexerTokenType, kKeywordCount> k{};
  for (int i = 0; i < kKeywordCount; ++i) k[i] = TZEVRALexerTokenType(ltkBREAK + i);
  // An insertion sort, whose cost falls on the compiler. It is needed because the enumeration
  // isn't alphabetical: class comes after with.
  for (int i = 1; i < kKeywordCount; ++i)
    for (int j = i; j > 0 && kTokenTexts[k[j]] < kTokenTexts[k[j - 1]]; --j) std::swap(k[j], k[j - 1]);
  return k;
}
constexpr auto kSortedKeywords = SortedKeywords();

bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }
// The range test comes before the narrowing cast; otherwise U+10041 would be cut to 0x41 and pass
// as the digit A.
bool IsHex(char32_t c) { return c < 0x10000 && IsHexDigit(char16_t(c)); }
// Gives a meaningful value only for a character that IsHex has accepted.
int HexValue(char32_t c) { return HexDigitValue(char16_t(c)); }

int Category(char32_t c) { return UnicodeCharacterCategory(c & 0xFFFF); }
bool IsLetterCategory(int cat) { return (cat >= 1 && cat <= 5) || cat == 10; }

// Text is kept as UTF-16, so a character above U+FFFF takes two units: U+1F600 is stored as D83D
// DE00.
void AddChar(std::u16string& s, char32_t c) {
  if (c < 0xD800) {
    s.push_back(char16_t(c));
    return;
  }
  AppendCodePointUTF16(s, c);
}

}  // namespace

// The bound check keeps a value outside the table from reading past its end.
std::u16string_view TokenText(TZEVRALexerTokenType type) { return type < ltCOUNT ? kTokenTexts[type] : u""; }

TZEVRALexerTokenType LookupKeyword(std::u16string_view name) {
  // Rejects most names cheaply before the search. The limits come from the table: do and if have 2
  // letters, instanceof has 10, and the first letters run from b to y. A new keyword outside these
  // limits would never be found unless they are widened. The length test also guards name[0]
  // against an empty name.
  if (name.size() < 2 || name.size() > 10 || name[0] < u'b' || name[0] > u'y') return lttIDENTIFIER;
  auto it = std::lower_bound(kSortedKeywords.begin(), kSortedKeywords.end(), name,
                             [](TZEVRALexerTokenType t, std::u16string_view n) { return kTokenTexts[t] < n; });
  // The search gives the first keyword not less than the name, which needn't be equal: breaks
  // lands on case.
  if (it != kSortedKeywords.end() && kTokenTexts[*it] == name) return *it;
  return lttIDENTIFIER;
}

bool IsScriptLineTerminator(char32_t c) { return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029; }

// Includes the line terminators, so a loop that skips blanks has to pick them out itself to keep
// the line count right.
bool IsScriptWhiteSpace(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF || c == 0xFFFE;
}

bool IsIdentifierStartChar(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_' || c == '\\';
  return IsLetterCategory(Category(c));
}

bool IsIdentifierPartChar(char32_t c) {
  if (c < 0x80) return IsIdentifierStartChar(c) || IsDigit(c);
  // The zero-width joiners may stand inside a name but not begin one.
  if (c == 0x200C || c == 0x200D) return true;
  const int cat = Category(c);
  return IsLetterCategory(cat) || cat == 6 || cat == 8 || cat == 9 || cat == 23;
}

// Needs pos below s.size(). It moves pos forward by at least one byte on every path, so a loop
// over malformed text still ends.
char32_t ReadSourceChar(std::string_view s, std::uint32_t& pos, bool allowUnsafe) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  // Decodes through a copy, so that pos still marks the first byte if decoding fails and the code
  // below tries again from there.
  std::size_t p = pos;
  char32_t cp = 0;
  if (gd::utf::DecodeOne(s, p, cp)) {
    pos = static_cast<std::uint32_t>(p);
    return cp;
  }
  // Lead bytes F8 to FB begin the old five-byte form, FC and FD the six-byte form. The lead gives
  // 2 bits or 1 bit and each further byte gives 6, so the result has at most 31 bits and fits in
  // v.
  if (allowUnsafe && ((b & 0xFC) == 0xF8 || (b & 0xFE) == 0xFC)) {
    const int n = (b & 0xFC) == 0xF8 ? 5 : 6;
    if (s.size() - pos >= std::size_t(n)) {
      char32_t v = b & (n == 5 ? 0x03 : 0x01);
      bool ok = true;
      for (int i = 1; i < n && ok; ++i) {
        const auto c = static_cast<unsigned char>(s[pos + i]);
        ok = (c & 0xC0) == 0x80;
        v = (v << 6) | (c & 0x3F);
      }
      if (ok) {
        pos += n;
        return v;
      }
    }
  }
  // Skips only the one bad byte, so a valid character right behind it is still read correctly.
  ++pos;
  return 0xFFFD;
}

void TZEVRALexer::SetSource(std::string source) {
  // The limit leaves room in the 32-bit Position for the extra step that NextChar takes beyond the
  // end.
  if (source.size() >= 0x7FFFFFFFu) RaiseSyntaxError(u"Source text too large");
  source_ = std::move(source);
  Position = 0;
  LineNumber = 1;
  IsEOF = false;
  endReached_ = false;
  // Must follow the resets, since it reads at Position and may set IsEOF for an empty source.
  NextChar();
}

// At the end CurrentChar becomes 0, but a U+0000 in the text gives 0 as well. IsEOF is what tells
// the two apart.
void TZEVRALexer::NextChar() {
  if (Position >= source_.size()) {
    CurrentChar = 0;
    IsEOF = true;
    // Lets ColumnAt tell the end from the last character. For the text ab, Position is 2 while b
    // is current and 3 at the end; further calls leave it at 3.
    if (Position == source_.size()) ++Position;  // past the end, as a read beyond the last byte
    return;
  }
  CurrentChar = ReadSourceChar(source_, Position, (instance_.Compatibility & kZEVRACompatUTF8Unsafe) != 0);
}

// Counts from CurrentChar, so 1 means the character right after it. The result is 0 when the text
// ends first, and the lexer's own position doesn't move.
char32_t TZEVRALexer::PeekChar(std::uint32_t ahead) const {
  std::uint32_t p = Position;
  char32_t c = 0;
  for (std::uint32_t i = 0; i < ahead; ++i) {
    if (p >= source_.size()) return 0;
    c = ReadSourceChar(source_, p, (instance_.Compatibility & kZEVRACompatUTF8Unsafe) != 0);
  }
  return c;
}

// Goes back to the first character of the given token, past the blanks and comments before it. The
// token must come from the source that is still loaded.
void TZEVRALexer::RestoreState(const TZEVRALexerToken& token) {
  CurrentChar = token.SavedChar;
  LineNumber = token.SavedLineNumber;
  Position = token.SavedPosition;
  IsEOF = token.SavedEOF;
  endReached_ = token.SavedEndReached;
}

// Callers carry on as if this never returns, so it has to end in a throw. With setLine false, the
// line and column already held by the instance stay as they are.
void TZEVRALexer::Fail(std::u16string_view message, bool setLine) {
  if (setLine) {
    instance_.CurrentLineNumber = LineNumber;
    instance_.CurrentColumnNumber = ColumnAt(Position);
  }
  RaiseSyntaxError(message);
}

// Takes the byte after a character, as Position does, and gives that character's column counted
// from 1. For the text a, LF, b, c and position 4, the character is c at byte 3, its line begins
// at byte 2, and the result is 2.
std::int32_t TZEVRALexer::ColumnAt(std::uint32_t position) const {
  const std::string_view s = source_;
  if (s.empty()) return 1;
  const bool pastEnd = position > s.size();
  std::size_t end = std::min<std::size_t>(position, s.size());
  // The character's first byte, then the line's first byte: after LF, CR,
  // U+2028 or U+2029 (E2 80 A8/A9).
  std::size_t at = end == 0 ? 0 : end - 1;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  // At the end of the text the column is one beyond the last character.
  if (pastEnd) at = end;
  std::size_t first = at;
  while (first > 0) {
    const auto b = static_cast<unsigned char>(s[first - 1]);
    if (b == 0x0A || b == 0x0D) break;
    // A8 and A9 also end many other characters, so the two bytes before must match as well.
    if ((b == 0xA8 || b == 0xA9) && first >= 3 && static_cast<unsigned char>(s[first - 3]) == 0xE2 &&
        static_cast<unsigned char>(s[first - 2]) == 0x80)
      break;
    --first;
  }
  // Continuation bytes aren't counted, so a character of several bytes takes one column.
  std::int32_t column = 1;
  for (std::size_t i = first; i < at; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++column;
  return column;
}

// CurrentChar must be a line terminator on entry. CR followed by LF counts as one line. WasLineEnd
// tells the parser that a line break came before the token, which automatic semicolon insertion
// depends on.
void TZEVRALexer::SkipLineTerminator(TZEVRALexerToken& token) {
  const char32_t c = CurrentChar;
  NextChar();
  if (c == 0x0D && CurrentChar == 0x0A && !IsEOF) NextChar();
  ++LineNumber;
  token.WasLineEnd = true;
}

void TZEVRALexer::SkipToLineEnd(TZEVRALexerToken& token) {
  while (!IsEOF && CurrentChar != 0 && !IsScriptLineTerminator(CurrentChar)) NextChar();
  if (!IsEOF && IsScriptLineTerminator(CurrentChar)) SkipLineTerminator(token);
}

// When nothing matches, the type stays ltUNKNOWN and the character isn't consumed. Another call
// would then give the same result, so the caller must stop there.
void TZEVRALexer::GetToken(TZEVRALexerToken& token) {
  token.TokenType = ltUNKNOWN;
  token.Name.clear();
  token.StringValue.clear();
  token.IntegerValue = 0;
  token.FloatValue = 0;
  token.WasLineEnd = false;
  for (;;) {
    while (!IsEOF && IsScriptWhiteSpace(CurrentChar)) {
      if (IsScriptLineTerminator(CurrentChar))
        SkipLineTerminator(token);
      else
        NextChar();
    }
    // Taken again after every comment, so the values that remain are those of the token's own
    // first character.
    token.LineNumber = LineNumber;
    token.SavedChar = CurrentChar;
    token.SavedLineNumber = LineNumber;
    token.SavedPosition = Position;
    token.SavedEOF = IsEOF;
    token.SavedEndReached = endReached_;
    if (IsEOF) {
      token.TokenType = ltEOF;
      // Set after the old value was saved, so going back to this token also undoes it.
      endReached_ = true;
      return;
    }
    const char32_t c = CurrentChar;
    if (c == '/') {
      const char32_t n = PeekChar();
      if (n == '/') {
        SkipToLineEnd(token);
        continue;
      }
      if (n == '*') {
        NextChar();
        NextChar();
        char32_t prev = 0;
        while (!IsEOF && !(prev == '*' && CurrentChar == '/')) {
          if (IsScriptLineTerminator(CurrentChar)) {
            // A comment that spans lines counts as a line break before the next token.
            SkipLineTerminator(token);
            prev = 0;
          } else {
            prev = CurrentChar;
            NextChar();
          }
        }
        if (!IsEOF) NextChar();
        continue;
      }
    }
    // These must be tested before the operators, which would otherwise read <!-- as < and ! and
    // --> as -- and >.
    if ((instance_.Compatibility & kZEVRACompatSGMLComments) != 0) {
      if (c == '<' && PeekChar(1) == '!' && PeekChar(2) == '-' && PeekChar(3) == '-') {
        SkipToLineEnd(token);
        continue;
      }
      if (c == '-' && PeekChar(1) == '-' && PeekChar(2) == '>') {
        SkipToLineEnd(token);
        continue;
      }
    }
    break;
  }
  const char32_t c = CurrentChar;
  // The length includes CurrentChar, which hasn't been consumed yet.
  auto op = [&](TZEVRALexerTokenType t, int length) {
    for (int i = 0; i < length; ++i) NextChar();
    token.TokenType = t;
  };
  switch (c) {
    case 0: return;  // U+0000 inside the text starts no token
    case '"':
    case '\'': ScanString(token); return;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      ScanNumber(token, false);
      return;
    case '.':
      // Separates .5 from a member access. The dot is consumed here, and ScanNumber is told so by
      // its second argument.
      if (IsDigit(PeekChar())) {
        NextChar();
        ScanNumber(token, true);
      } else {
        op(ltoDOT, 1);
      }
      return;
    case '/': op(PeekChar() == '=' ? ltoDIVIDEASSIGNMENT : ltoDIVIDE, PeekChar() == '=' ? 2 : 1); return;
    case '#':
      if ((instance_.Compatibility & kZEVRACompatJS) != 0) {
        op(ltkFUNCTION, 1);
        // ScanIdentifier doesn't run for this token, so the name it would have stored is set here.
        token.Name = u"function";
      }
      return;
    default: break;
  }
  if (IsIdentifierStartChar(c)) {
    ScanIdentifier(token);
    return;
  }
  // Peeked before anything is consumed, so the longest operator can be chosen first: >>= is one
  // token, not >> and =.
  const char32_t n1 = PeekChar(1);
  const char32_t n2 = n1 ? PeekChar(2) : 0;
  switch (c) {
    case '!':
      if (n1 == '=') op(n2 == '=' ? ltoNOTEQUALEQUAL : ltoNOTEQUAL, n2 == '=' ? 3 : 2);
      else op(ltoLOGICALNOT, 1);
      break;
    case '%': n1 == '=' ? op(ltoMODULOASSIGNMENT, 2) : op(ltoMODULO, 1); break;
    case '&':
      if (n1 == '&') op(ltoLOGICALAND, 2);
      else if (n1 == '=') op(ltoBITWISEANDASSIGNMENT, 2);
      else op(ltoBITWISEAND, 1);
      break;
    case '(': op(ltoOPENPAREN, 1); break;
    case ')': op(ltoCLOSEPAREN, 1); break;
    case '*': n1 == '=' ? op(ltoMULTIPLYASSIGNMENT, 2) : op(ltoMULTIPLY, 1); break;
    case '+':
      if (n1 == '+') op(ltoPLUSPLUS, 2);
      else if (n1 == '=') op(ltoPLUSASSIGNMENT, 2);
      else op(ltoPLUS, 1);
      break;
    case ',': op(ltoCOMMA, 1); break;
    case '-':
      if (n1 == '-') op(ltoMINUSMINUS, 2);
      else if (n1 == '=') op(ltoMINUSASSIGNMENT, 2);
      else op(ltoMINUS, 1);
      break;
    case ':': op(ltoCOLON, 1); break;
    case ';': op(ltoSEMICOLON, 1); break;
    case '<':
      if (n1 == '<') op(n2 == '=' ? ltoSHIFTLEFTASSIGNMENT : ltoSHIFTLEFT, n2 == '=' ? 3 : 2);
      else if (n1 == '=') op(ltoLESSTHANOREQUAL, 2);
      else op(ltoLESSTHAN, 1);
      break;
    case '=':
      if (n1 == '=') op(n2 == '=' ? ltoEQUALEQUALEQUAL : ltoEQUALEQUAL, n2 == '=' ? 3 : 2);
      else op(ltoASSIGNMENT, 1);
      break;
    case '>':
      if (n1 == '>') {
        if (n2 == '>') {
          // Only >>>= has four characters, so the third look ahead is made just here.
          const char32_t n3 = PeekChar(3);
          n3 == '=' ? op(ltoSHIFTRIGHTUNSIGNEDASSIGNMENT, 4) : op(ltoSHIFTRIGHTUNSIGNED, 3);
        } else if (n2 == '=') {
          op(ltoSHIFTRIGHTASSIGNMENT, 3);
        } else {
          op(ltoSHIFTRIGHT, 2);
        }
      } else if (n1 == '=') {
        op(ltoGREATERTHANOREQUAL, 2);
      } else {
        op(ltoGREATERTHAN, 1);
      }
      break;
    case '?': op(ltoCONDITIONAL, 1); break;
    case '[': op(ltoOPENSQUARE, 1); break;
    case ']': op(ltoCLOSESQUARE, 1); break;
    case '^': n1 == '=' ? op(ltoBITWISEXORASSIGNMENT, 2) : op(ltoBITWISEXOR, 1); break;
    case '{': op(ltoOPENBRACE, 1); break;
    case '|':
      if (n1 == '|') op(ltoLOGICALOR, 2);
      else if (n1 == '=') op(ltoBITWISEORASSIGNMENT, 2);
      else op(ltoBITWISEOR, 1);
      break;
    case '}': op(ltoCLOSEBRACE, 1); break;
    case '~': op(ltoBITWISENOT, 1); break;
    default: break;  // ltUNKNOWN, not consumed
  }
}

// Stores the decoded value, not the source text. It starts on the opening quote and ends just
// behind the closing one.
void TZEVRALexer::ScanString(TZEVRALexerToken& token) {
  const bool js = (instance_.Compatibility & kZEVRACompatJS) != 0;
  const char32_t quote = CurrentChar;
  token.TokenType = lttSTRING;
  std::u16string& value = token.StringValue;
  NextChar();
  for (;;) {
    if (IsEOF) Fail(u"Unterminated string literal", true);
    const char32_t c = CurrentChar;
    if (c == quote) break;
    // The comparison picks out U+2028 and U+2029, since LF and CR are smaller. With
    // AllowRawLineSeparators set, those two are ordinary characters of the string.
    if (IsScriptLineTerminator(c) && !(AllowRawLineSeparators && c >= 0x2028)) {
      if (!js) Fail(u"Unterminated string literal", true);
      NextChar();
      continue;
    }
    if (c != '\\') {
      if (c == 0xFEFF || c == 0xFFFE)
        value.push_back(char16_t(c));
      else
        AddChar(value, c);
      NextChar();
      continue;
    }
    NextChar();
    if (IsEOF) Fail(u"Unterminated string literal", true);
    const char32_t e = CurrentChar;
    switch (e) {
      case 'b': value.push_back(u'\b'); NextChar(); break;
      case 'f': value.push_back(u'\f'); NextChar(); break;
      case 'n': value.push_back(u'\n'); NextChar(); break;
      case 'r': value.push_back(u'\r'); NextChar(); break;
      case 't': value.push_back(u'\t'); NextChar(); break;
      case 'v': value.push_back(u'\v'); NextChar(); break;
      case 's': value.push_back(char16_t(0xFFFE)); NextChar(); break;
      case 'x':
      case 'u': {
        const int digits = e == 'x' ? 2 : 4;
        bool ok = true;
        // Looks at all the digits before consuming any. A bad escape under kZEVRACompatJS can then
        // fall back to the bare letter: \xZ1 gives xZ1.
        for (int i = 1; i <= digits && ok; ++i) ok = IsHex(PeekChar(i));
        if (!ok) {
          if (!js) Fail(e == 'x' ? u"Invalid escape char x" : u"Invalid escape char u", true);
          value.push_back(char16_t(e));
          NextChar();
          break;
        }
        int v = 0;
        // Steps first and reads second, because CurrentChar is still on the letter. \x41 gives 4
        // and then 4 * 16 + 1 = 65; the NextChar further down leaves the last digit.
        for (int i = 0; i < digits; ++i) {
          NextChar();
          v = v * 16 + HexValue(CurrentChar);
        }
        value.push_back(char16_t(v));
        NextChar();
        break;
      }
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        if (instance_.IsStrict) {
          // A lone \0 passes in strict code and gives U+0000, while \01 is refused.
          const char32_t n = PeekChar();
          if (n >= '0' && n <= '7') Fail(u"Octals aren't allowed in strict mode", false);
        }
        int v = 0;
        // Takes up to three octal digits: \101 goes 1, 8, 65. Three digits can exceed one byte, as
        // \777 gives 511.
        for (int i = 0; i < 3 && CurrentChar >= '0' && CurrentChar <= '7' && !IsEOF; ++i) {
          v = v * 8 + int(CurrentChar - '0');
          NextChar();
        }
        value.push_back(char16_t(v & 0xFFFF));
        break;
      }
      case 0x0D:
        value.push_back(u'\r');
        NextChar();
        if (CurrentChar == 0x0A && !IsEOF) {
          value.push_back(u'\n');
          NextChar();
        }
        ++LineNumber;
        token.WasLineEnd = true;
        break;
      case 0x0A:
      case 0x2028:
      case 0x2029:
        value.push_back(char16_t(e));
        NextChar();
        ++LineNumber;
        token.WasLineEnd = true;
        break;
      // Drops the backslash and keeps the character, which also covers escaped quotes and the
      // escaped backslash.
      default:
        AddChar(value, e);
        NextChar();
        break;
    }
  }
  NextChar();
}

// Collects the characters in text and converts them once at the end. Whole numbers come out as
// lttFLOAT too. A return without finish leaves the type at ltUNKNOWN from GetToken, which marks
// the literal as malformed.
void TZEVRALexer::ScanNumber(TZEVRALexerToken& token, bool leadingDot) {
  std::u16string text;
  auto take = [&]() {
    text.push_back(char16_t(CurrentChar));
    NextChar();
  };
  auto finish = [&]() {
    token.TokenType = lttFLOAT;
    token.FloatValue = StringToNumberBase10(text);
  };
  if (leadingDot) {
    // The dot is already consumed, so .5 is converted as 0.5.
    text = u"0.";
    while (IsDigit(CurrentChar) && !IsEOF) take();
  } else {
    if (CurrentChar == '0') {
      const char32_t n = PeekChar();
      if (n == 'x' || n == 'X') {
        NextChar();
        NextChar();
        // The prefix is written anew in lower case, so 0X1F and 0x1F give the converter the same
        // text.
        text = u"0x";
        while (!IsEOF && IsHex(CurrentChar)) take();
        // A bare 0x without digits isn't a number.
        if (text.size() > 2) finish();
        return;
      }
      if (n >= '0' && n <= '7') {
        if ((instance_.Compatibility & kZEVRACompatJS) == 0 || instance_.IsStrict)
          Fail(u"Bad number literal", true);
        // Drops the leading zero, so 017 is handed to the converter as 0o17.
        NextChar();
        text = u"0o";
        while (!IsEOF && CurrentChar >= '0' && CurrentChar <= '7') take();
        finish();
        return;
      }
      if (n == '8' || n == '9') Fail(u"Bad number literal", true);
      take();
    } else {
      while (IsDigit(CurrentChar) && !IsEOF) take();
    }
    if (CurrentChar == '.' && !IsEOF) {
      NextChar();
      text.push_back(u'.');
      while (IsDigit(CurrentChar) && !IsEOF) take();
      // Turns 5. into 5 when no digits follow the dot.
      if (text.back() == u'.') text.pop_back();
    }
  }
  if ((CurrentChar == 'e' || CurrentChar == 'E') && !IsEOF) {
    take();
    if (CurrentChar == '+' || CurrentChar == '-') take();
    // An exponent needs at least one digit, so 1e and 1e+ end here with their characters already
    // consumed.
    if (!IsDigit(CurrentChar) || IsEOF) return;  // ltUNKNOWN
    while (IsDigit(CurrentChar) && !IsEOF) take();
  }
  finish();
}

// Escapes are decoded into the name before the keyword lookup, so the lookup sees the decoded
// characters and not the spelling in the source.
void TZEVRALexer::ScanIdentifier(TZEVRALexerToken& token) {
  std::u16string& name = token.Name;
  bool first = true;
  while (!IsEOF && (first ? IsIdentifierStartChar(CurrentChar) : IsIdentifierPartChar(CurrentChar))) {
    first = false;
    if (CurrentChar != '\\') {
      AddChar(name, CurrentChar);
      NextChar();
      continue;
    }
    NextChar();
    const char32_t e = CurrentChar;
    if (!IsEOF && (e == 'u' || e == 'U' || e == 'x' || e == 'X')) {
      const int maxDigits = (e == 'u' || e == 'U') ? 4 : 2;
      NextChar();
      int v = 0;
      for (int i = 0; i < maxDigits && !IsEOF && IsHex(CurrentChar); ++i) {
        v = v * 16 + HexValue(CurrentChar);
        NextChar();
      }
      name.push_back(char16_t(v));
    } else {
      name.push_back(u'\\');
      if (!IsEOF) {
        AddChar(name, e);
        NextChar();
      }
    }
  }
  // An escape can put a joiner first unnoticed, because the start test above saw only the
  // backslash.
  if (!name.empty() && (name[0] == 0x200C || name[0] == 0x200D))
    Fail(u"Invalid identifier because <ZWJ> and <ZWNJ> are prohibited as first character", false);
  TZEVRALexerTokenType t = LookupKeyword(name);
  // Strict-only reserved words stay keyword tokens in strict code: they are
  // valid property names (ES5 §11.1.5, §11.2.1), and the parser refuses them
  // where an identifier is needed.
  if (IsStrictOnlyReserved(t) && !instance_.IsStrict) t = lttIDENTIFIER;
  token.TokenType = t;
}

// Must be called with CurrentChar on the opening slash. A false result means that the line or the
// text ended before the closing slash; the position then stays inside the pattern. The token's
// type isn't touched.
bool TZEVRALexer::ScanRegExp(TZEVRALexerToken& token, std::u16string& source, std::u16string& flags) {
  source.clear();
  flags.clear();
  NextChar();  // the opening '/'
  bool inClass = false;
  for (;;) {
    const char32_t c = IsEOF ? 0 : CurrentChar;
    if (c == 0 || IsScriptLineTerminator(c)) return false;
    // A slash inside a class doesn't end the pattern: /[/]/ has the source [/].
    if (c == '/' && !inClass) break;
    if (c == '[') inClass = true;
    else if (c == ']') inClass = false;
    AddChar(source, c);
    NextChar();
    // Takes the escaped character together with its backslash, so that \/ doesn't end the pattern
    // and \[ doesn't open a class.
    if (c == '\\') {
      if (IsEOF) Fail(u"unterminated regex", false);
      const char32_t e = CurrentChar;
      if (e == 0 || IsScriptLineTerminator(e)) return false;
      AddChar(source, e);
      NextChar();
    }
  }
  NextChar();
  std::uint8_t bits = 0;
  while (!IsEOF && (CurrentChar == 'g' || CurrentChar == 'i' || CurrentChar == 'm')) {
    // The same bits detect a repeated flag and go to the cache. For /a/mg they add up to 4 + 1 =
    // 5, while flags keeps the written order mg.
    const std::uint8_t bit = CurrentChar == 'g' ? 1 : CurrentChar == 'i' ? 2 : 4;
    if (bits & bit)
      Fail(bit == 1 ? u"Too many global regular expression flags"
           : bit == 2 ? u"Too many ignorecase regular expression flags"
                      : u"Too many multiline regular expression flags",
           false);
    bits |= bit;
    flags.push_back(char16_t(CurrentChar));
    NextChar();
  }
  // Makes /a/x an error here, where otherwise x would begin a new token.
  if (!IsEOF && (IsLetterCategory(Category(CurrentChar)))) Fail(u"Unknown regular expression flag", false);
  // Compiling the pattern during scanning turns a bad one into a syntax error of the script. The
  // settings must be in place before Get uses them.
  try {
    instance_.RegExpSettings.CompatibilityFlags = instance_.Compatibility;
    instance_.RegExpCache->Get(source, bits);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory is no fault of the pattern
  } catch (const EZEVRAInterrupted&) {
    // Caught ahead of the general handler, so that an interruption isn't reported as an invalid
    // pattern.
    throw;
  } catch (const std::exception&) {
    Fail(u"Invalid regular expression", false);
  }
  token.StringValue = u"/" + source + u"/" + flags;
  return true;
}

}  // namespace gd::script
