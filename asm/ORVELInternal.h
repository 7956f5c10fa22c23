// Internals shared by the assembler's sources: the built-in name tables, the
// parse state of one ParseString run, and helper routines.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "asm/ORVELCore.h"

namespace gd::orvel {

struct TKeywordTemplate {
  std::string_view Name;
  std::uint64_t Kinds;
};

struct TRegisterTemplate {
  std::string_view Name;
  std::uint64_t Flags;
  std::uint32_t Number;
  std::uint32_t TokenFlags;
};

#include "asm/ORVELNames.inc"

// Keyword numbers (indexes of kKeywordTemplates) the parsers test for.
namespace kw {
inline constexpr int kBase = 1, kCounter = 2, kDefined = 3, kFloat128 = 5, kFloat16 = 6, kFloat256 = 7,
                     kFloat32 = 8, kFloat512 = 9, kFloat64 = 10, kFloat80 = 11, kFloat8 = 12, kGot = 13,
                     kGotOff = 14, kGotPC = 15, kGotTPOff = 16, kHere = 17, kInteger = 18, kNoRelocation = 19,
                     kNoBase = 20, kParameter = 21, kPlt = 22, kRawInt = 23, kRelocation = 24, kStrCopy = 25,
                     kString = 26, kStrLen = 27, kTlsIE = 29, kUTF16 = 30, kUTF16BE = 31, kUTF16LE = 32,
                     kUTF32 = 33, kUTF32BE = 34, kUTF32LE = 35, kUTF8 = 36, kAbs = 38, kAddress = 39;
}  // namespace kw

// Looks a keyword index up by name (case-sensitive upper case); 0 if none.
int KeywordIndex(std::string_view upperName);
inline std::string_view KeywordName(int index) {
  return index > 0 && std::size_t(index) < kKeywordTemplates.size() ? kKeywordTemplates[std::size_t(index)].Name
                                                                    : std::string_view();
}
inline bool IsKeyword(int index, std::string_view name) { return KeywordName(index) == name; }

inline constexpr int kSegmentRegisterFirst = 69;  // ES
inline constexpr int kSegmentRegisterLast = 76;   // SEGR7
inline constexpr int kRegisterRIP = 241;

// Token classes of the token reader.
inline constexpr std::uint32_t kClassOpcodes = 0x2, kClassPrefixes = 0x4, kClassDirectives = 0x8,
                               kClassRegisters = 0x10, kClassOperand = 0x20, kClassSize = 0x40, kClassData = 0x80,
                               kClassDup = 0x100, kClassEqu = 0x200, kClassIf = 0x400;

// The text of an ERROR or WARNING statement as its message shows it: a long
// one is cut after its first 200 bytes (at a character boundary), with its
// length, as every other message stays one short line.
std::string ShownMessageText(std::string_view text);

// Marks the evaluations in its scope as working with final values (parse-time
// statements, constant folding): an integer overflow there is reported.
class TFinalValues {
 public:
  explicit TFinalValues(TAssembler& as) : as_(as) { ++as_.FinalValues; }
  ~TFinalValues() { --as_.FinalValues; }
  TFinalValues(const TFinalValues&) = delete;
  TFinalValues& operator=(const TFinalValues&) = delete;

 private:
  TAssembler& as_;
};

// Marks the evaluations in its scope as those of a statement run while
// parsing (!set, !repeat, !while, !if, !error, !warning), with final values:
// they see only the names defined so far, and one not known yet (defined
// further down, or never) is reported instead of counting as 0: as an error,
// or as a warning when `warn` is set (a condition, as `.if` warns).
class TParseTimeValues {
 public:
  TParseTimeValues(TAssembler& as, bool warn) : as_(as), final_(as), saved_(as.ParseTimeNames) {
    as_.ParseTimeNames = warn ? 2 : 1;
  }
  ~TParseTimeValues() { as_.ParseTimeNames = saved_; }
  TParseTimeValues(const TParseTimeValues&) = delete;
  TParseTimeValues& operator=(const TParseTimeValues&) = delete;

 private:
  TAssembler& as_;
  TFinalValues final_;
  std::uint8_t saved_;
};

// Upper case in ASCII (a to z only).
std::string UpperCase(std::string_view s);
inline bool IsBlank(unsigned char c) { return (c >= 1 && c <= 9) || (c >= 11 && c <= 32); }
inline bool IsIdentifierStart(unsigned char c) {
  return c == '$' || c == '@' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
}
inline bool IsIdentifierChar(unsigned char c) {
  return IsIdentifierStart(c) || c == '.' || (c >= '0' && c <= '9');
}
inline bool IsWordChar(unsigned char c) {  // identifier characters without "."
  return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}

// Support routines.
std::vector<std::string> AddTextLines(std::string_view text);
std::size_t PosWord(std::string_view text, std::string_view search, std::size_t start, bool wholeWord,
                    bool ignoreCase);
std::string ReplaceWord(std::string_view text, std::string_view search, std::string_view replacement,
                        bool wholeWord, bool ignoreCase);
std::string SplitToken(std::string_view text, std::string_view delimiters, std::size_t& position, bool skipRun);
std::string ForwardSlashes(std::string_view path);
std::string IncludeTrailingSlash(std::string_view path);
std::string ExpandRelativeDirectory(std::string_view base, std::string_view relative);
std::string CombineIncludePath(std::string_view includingFile, std::string_view name);
bool FileIsReadable(const std::string& fileName);
bool LoadFileToString(std::string& out, const std::string& fileName, std::int64_t limit);
std::int32_t DateToJulianDay(std::int32_t year, std::int32_t month, std::int32_t day);
std::int32_t DateTimeToUnixTime(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                                std::int32_t minute, std::int32_t second);
std::uint32_t StringHash(std::string_view s);
void StreamWriteValueBytes(gd::Stream& stream, const TIntegerValue& v, int count);

// UTF-8 to UTF-16 with one U+FFFD per byte that does not start a complete
// well-formed sequence.
std::u16string AssemblerUTF8ToUTF16(std::string_view text);

// Marker of a macro or loop body: 0, code, n as four bytes LSB first,
// [c for code 7], 0.
std::string BodyMarker(int code, std::int32_t n, char c = 0);
inline constexpr std::string_view kLocalLabelPrefix = "@ZARi86$MARCO_LOCAL@";

// The state of one ParseString run.
struct TParseState {
  TParseState() = default;
  TParseState(const TParseState&) = delete;
  TParseState& operator=(const TParseState&) = delete;
  // The prepared text, read line by line in place: Text views SourceText,
  // or the caller's text when it needed no cleaning.
  std::string SourceText;
  std::string_view Text;
  std::size_t NextLineStart = 0;  // offset in Text of the line after the current one
  std::int32_t LineIndex = 0;
  std::int32_t LineCount = 0;
  // The current line: a view into Text, or into LineBuffer when
  // single-line macros rewrote it.
  std::string_view LineText;
  std::string LineBuffer;
  std::int32_t LineLength = 0;
  std::int32_t Column = 1;
  bool PendingLine = false;  // a line feed was read; the next line is not fetched yet
  unsigned char CurrentChar = 0;
  std::array<unsigned char, 64> History{};
  std::int32_t HistoryIndex = 0;
  std::int64_t CharCount = 0;

  std::uint8_t TokenKind = 0;
  std::int32_t TokenValue = 0;
  std::string TokenText;
  std::string TokenUpperText;
  std::int32_t TokenIsLocal = 0;
  bool TokenSymbolCreated = false;
  std::uint32_t TokenClasses = 0;

  std::string StringLiteral;
  std::u16string WideStringLiteral;
  TIntegerValue NumberValue;
  bool NumberIsFloat = false;
  std::array<std::uint8_t, 64> NumberFloatValue{};
  std::int32_t NumberFloatSize = 0;
  const TFloatFormat* FloatFormat = &FloatFormat32;
  std::int32_t DataElementSize = 0;

  std::int32_t CurrentStruct = -1;
  std::string StructPrefix;
  std::int32_t StructMemberCount = 0;

  std::array<std::int32_t, 7> PrefixSlots{};
  std::int32_t PrefixCount = 0;
  std::int32_t PrefixNumber = 0;
  std::int32_t OpcodeNumber = 0;
  TCodeItem* CurrentItem = nullptr;

  std::int32_t ExpressionDepth = 0;
  std::int64_t ExpressionNodes = 0;
  std::int32_t GroupDepth = 0;
};

// Lexer and expression parser (ORVELLexer.cpp).
class TLexer {
 public:
  TLexer(TAssembler& as, TParseState& st) : as_(as), st_(st) {}
  unsigned char NextChar();
  unsigned char PeekChar() const;
  unsigned char HistoryChar(int n) const;
  void SkipBlanks();
  bool AtStatementEnd() const { return st_.CurrentChar == 0 || st_.CurrentChar == 10 || st_.CurrentChar == ';'; }
  bool AcceptChar(char c);
  bool IsExpressionStart();
  bool IsIdentifierStartHere();
  void ReadToken();
  bool ReadName();
  bool ReadNameOrNumber();
  bool TokenIsPrefix();
  bool TokenIsOpcode();
  bool TokenIsPrefixNumber(int n) const { return st_.TokenKind == 1 && st_.TokenValue == n; }
  bool TokenIsKeyword(int n) const { return st_.TokenKind == 4 && st_.TokenValue == n; }
  bool TokenIsKeywordNamed(std::string_view name) const {
    return st_.TokenKind == 4 && IsKeyword(st_.TokenValue, name);
  }
  bool TokenIsStruct() const;
  void ReadNumber();
  void ReadString();
  void ReadWideString();
  TExpressionPtr ParseExpression();
  // Takes the text (carriage returns are dropped), fetches the first line
  // and reads the first character.
  void Start(std::string text);
  // The same for a text without carriage returns that outlives the parse.
  void StartInPlace(std::string_view text);

 private:
  TExpressionPtr ParseConditional();
  TExpressionPtr ParseBinary(int level);
  char BinaryOperator(int& level, int& width) const;
  TExpressionPtr ParsePrimary();
  TExpressionPtr NewNode(char op, TExpressionPtr left = nullptr, TExpressionPtr right = nullptr,
                         TExpressionPtr third = nullptr);
  TExpressionPtr ParseParenthesised();  // "(" expression ")"
  // What a keyword starts as a primary; argument: the node's operation
  // (Leaf, Prefix, Conversion), the size, the function number, the float's
  // bits, or whether it is __NO_RELOCATION__ (Relocation).
  enum class TPrimaryKeyword : std::uint8_t {
    None, Leaf, Modifier, Relocation, Size, Prefix, Conversion, Parameter, Defined, StrCopy, StringFunction, Float
  };
  [[gnu::noinline]] static TPrimaryKeyword ClassifyPrimaryKeyword(std::string_view name, int& argument);
  [[gnu::noinline]] TExpressionPtr ParseBracketed();
  [[gnu::noinline]] TExpressionPtr ParseNamePrimary();
  [[gnu::noinline]] TExpressionPtr ParseSymbolPrimary();
  [[gnu::noinline]] TExpressionPtr ParseKeywordPrimary();
  [[gnu::noinline]] TExpressionPtr ParseParameterPlaceholder();
  [[gnu::noinline]] TExpressionPtr ParseStrCopy();
  [[gnu::noinline]] TExpressionPtr ParseLiteral();      // a string or number
  [[gnu::noinline]] TExpressionPtr ParseDefinedTest();  // __DEFINED__(name)
  // A copy of a constant's definition with its parameters substituted.
  [[gnu::noinline]] TExpressionPtr InlineConstant(std::int32_t index, const TUserSymbol& s,
                                                  std::vector<TExpressionPtr>& args);
  // Folds a node whose operands are constants, as the simplifier would
  // after the parse: chains of constants stay one node while they are read.
  TExpressionPtr FoldConstants(TExpressionPtr node);
  // Records "Expression too deep" with the limit it exceeds.
  void ExpressionTooDeep();
  void ConvertFloat(const std::string& text);
  void FetchLine();  // the line at NextLineStart becomes the current one
  TAssembler& as_;
  TParseState& st_;
};

// The flags of an immediate operand with value iv (TInstructionOperand::
// kValueFlags and the immediate class): the forms it fits, the sign-extended
// byte forms only when optimising and not STRICT.
std::uint64_t ImmediateValueFlags(const TAssembler& as, const TIntegerValue& iv, bool strict);

// Converts the value v (an integer, a float of any of the eight formats or a
// float's text) into the float format of bits bits (__FLOAT8__ ...
// __FLOAT512__, float data of another width); false, with the error
// recorded, when it cannot.
bool ConvertFloatValue(TAssemblerValue& result, TAssembler& as, const TAssemblerValue& v, int bits);

// Whether a data value's tree names one symbol alone or the difference of
// two, and then the item kind and bits that stand for it (TCodeItem).
bool DataSymbolForm(const TAssemblerExpression& e, TCodeItemKind& kind, std::uint64_t& bits);

// Single-line macro expansion of a fetched line (ORVELMacros.cpp).
void ExpandLine(TAssembler& as, std::string& line);
// Expands a multi-line macro body with its arguments; false after an error.
bool ExpandMacroBody(TAssembler& as, const TUserSymbol& macro, const std::vector<std::string>& args,
                     std::string& out);

}  // namespace gd::orvel
