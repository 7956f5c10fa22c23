// The lexer: UTF-8 source text to ECMAScript 5 tokens, one per call. Every
// token carries the lexer state at its first character so that the parser can
// rewind to any token it holds (regular-expression literals, labels, the
// directive prologue).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gd::script {

class TZEVRA;

enum TZEVRALexerTokenType : std::uint8_t {
  ltNONE, ltUNKNOWN, ltEOF, lttIDENTIFIER, lttSTRING, lttINTEGER, lttFLOAT,
  ltoASSIGNMENT, ltoBITWISEAND, ltoBITWISEANDASSIGNMENT, ltoBITWISENOT, ltoBITWISEOR,
  ltoBITWISEORASSIGNMENT, ltoBITWISEXOR, ltoBITWISEXORASSIGNMENT, ltoCLOSEBRACE, ltoCLOSEPAREN,
  ltoCLOSESQUARE, ltoCOLON, ltoCOMMA, ltoCONDITIONAL, ltoDIVIDE, ltoDIVIDEASSIGNMENT, ltoDOT,
  ltoEQUALEQUAL, ltoEQUALEQUALEQUAL, ltoGREATERTHAN, ltoGREATERTHANOREQUAL, ltoLESSTHAN,
  ltoLESSTHANOREQUAL, ltoLOGICALAND, ltoLOGICALNOT, ltoLOGICALOR, ltoMINUS, ltoMINUSASSIGNMENT,
  ltoMINUSMINUS, ltoMODULO, ltoMODULOASSIGNMENT, ltoMULTIPLY, ltoMULTIPLYASSIGNMENT, ltoNOTEQUAL,
  ltoNOTEQUALEQUAL, ltoOPENBRACE, ltoOPENPAREN, ltoOPENSQUARE, ltoPLUS, ltoPLUSASSIGNMENT,
  ltoPLUSPLUS, ltoSEMICOLON, ltoSHIFTLEFT, ltoSHIFTLEFTASSIGNMENT, ltoSHIFTRIGHT,
  ltoSHIFTRIGHTASSIGNMENT, ltoSHIFTRIGHTUNSIGNED, ltoSHIFTRIGHTUNSIGNEDASSIGNMENT,
  ltkBREAK, ltkCASE, ltkCATCH, ltkCONTINUE, ltkDEBUGGER, ltkDEFAULT, ltkDELETE, ltkDO, ltkELSE,
  ltkFALSE, ltkFINALLY, ltkFOR, ltkFUNCTION, ltkIF, ltkIN, ltkINSTANCEOF, ltkNEW, ltkNULL,
  ltkRETURN, ltkSWITCH, ltkTHIS, ltkTHROW, ltkTRUE, ltkTRY, ltkTYPEOF, ltkVAR, ltkVOID, ltkWHILE,
  ltkWITH, ltkCLASS, ltkCONST, ltkENUM, ltkEXPORT, ltkEXTENDS, ltkIMPORT, ltkSUPER,
  ltkIMPLEMENTS, ltkINTERFACE, ltkLET, ltkPACKAGE, ltkPRIVATE, ltkPROTECTED, ltkPUBLIC,
  ltkSTATIC, ltkYIELD,
  ltCOUNT
};

// The text of a token type: operators their characters, keywords their word.
std::u16string_view TokenText(TZEVRALexerTokenType type);
// The keyword whose text equals name, else lttIDENTIFIER.
TZEVRALexerTokenType LookupKeyword(std::u16string_view name);
inline bool IsKeywordToken(TZEVRALexerTokenType t) { return t >= ltkBREAK && t <= ltkYIELD; }
inline bool IsStrictOnlyReserved(TZEVRALexerTokenType t) { return t >= ltkIMPLEMENTS && t <= ltkYIELD; }

struct TZEVRALexerToken {
  TZEVRALexerTokenType TokenType = ltNONE;
  std::u16string Name;
  std::u16string StringValue;
  std::int64_t IntegerValue = 0;
  double FloatValue = 0;
  std::int32_t LineNumber = 0;
  bool WasLineEnd = false;
  // Lexer state at the token's first character.
  char32_t SavedChar = 0;
  std::int32_t SavedLineNumber = 1;
  std::uint32_t SavedPosition = 0;
  bool SavedEOF = false;
  bool SavedEndReached = false;
};

class TZEVRALexer {
 public:
  explicit TZEVRALexer(TZEVRA& instance) : instance_(instance) {}

  // Sets the text (2 GiB or more is refused: positions are 32-bit) and reads
  // the first character.
  void SetSource(std::string source);
  const std::string& Source() const { return source_; }

  void NextChar();
  void GetToken(TZEVRALexerToken& token);
  // Entered with the lexer rewound onto the '/' of the literal; false when
  // the body is cut by a line end, U+0000 or the end of the text.
  bool ScanRegExp(TZEVRALexerToken& token, std::u16string& source, std::u16string& flags);
  void RestoreState(const TZEVRALexerToken& token);
  bool IsEndReached() const { return endReached_; }

  std::int32_t LineNumber = 1;
  // Byte offset of the next unread byte.
  std::uint32_t Position = 0;
  char32_t CurrentChar = 0;
  bool IsEOF = false;
  // JSON mode: raw U+2028 and U+2029 belong to string literals.
  bool AllowRawLineSeparators = false;
  // The 1-based column, in code points, of the character that ends at
  // position (a token's SavedPosition, or Position for the current
  // character); one past the last character for a position past the end.
  std::int32_t ColumnAt(std::uint32_t position) const;

 private:
  [[noreturn]] void Fail(std::u16string_view message, bool setLine);
  char32_t PeekChar(std::uint32_t ahead = 1) const;
  void SkipLineTerminator(TZEVRALexerToken& token);
  void ScanString(TZEVRALexerToken& token);
  void ScanNumber(TZEVRALexerToken& token, bool leadingDot);
  void ScanIdentifier(TZEVRALexerToken& token);
  void SkipToLineEnd(TZEVRALexerToken& token);

  TZEVRA& instance_;
  std::string source_;
  bool endReached_ = false;
};

// Decodes one character of UTF-8 text at pos (advancing it): well-formed
// sequences of one to four bytes, five- and six-byte forms only when
// allowUnsafe; anything else (overlong forms, surrogates included) gives
// U+FFFD and advances one byte.
char32_t ReadSourceChar(std::string_view s, std::uint32_t& pos, bool allowUnsafe);

bool IsScriptLineTerminator(char32_t c);
bool IsScriptWhiteSpace(char32_t c);
bool IsIdentifierStartChar(char32_t c);
bool IsIdentifierPartChar(char32_t c);

}  // namespace gd::script
