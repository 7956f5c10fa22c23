// Internal to the preprocessor: the state of one run and its operations.
// TRELMOPreprocessorInput.cpp reads sources and splits them into raw tokens,
// TRELMOPreprocessorMacros.cpp defines and expands macros,
// TRELMOPreprocessorExpression.cpp evaluates #if conditions, and
// TRELMOPreprocessor.cpp holds the run loop and the directives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shadersource/TRELMOPreprocessor.h"
#include "shadersource/TRELMORawByteStringHashMap.h"

namespace gd::trelmo {

// Characters that ReadChar returns besides code points.
inline constexpr std::int32_t kSeparator = -1;  // ends the token before it; writes nothing
inline constexpr std::int32_t kEnd = -2;        // the end of all input
inline constexpr std::int32_t kPaint = -3;      // the identifier after it is never expanded

// Their byte forms inside replacement texts: six bytes that never begin a
// well-formed UTF-8 sequence, so no decoded character can look like them.
inline constexpr std::string_view kSeparatorMark{"\xFD\xBF\xBF\xBF\xBF\xBF", 6};
inline constexpr std::string_view kPaintMark{"\xFD\xBF\xBF\xBF\xBF\xBE", 6};
// Between a substituted argument and the body text around it: invisible to
// the tokenizer, it only keeps punctuators on its two sides from being
// written as one (F(-1) with F(x) defined as -x writes "- -1").
inline constexpr std::string_view kBoundaryMark{"\xFD\xBF\xBF\xBF\xBF\xBD", 6};

// Token kinds. Literal kinds add the prefix: 0 none, 1 "u8", 2 L, 3 u, 4 U.
enum : std::uint8_t {
  kCharacter = 0,
  kNumber = 1,
  kIdentifier = 2,
  kStringLiteral = 3,     // 3..7
  kCharacterLiteral = 8,  // 8..12
};
inline bool IsStringKind(std::uint8_t kind) { return kind >= kStringLiteral && kind < kCharacterLiteral; }
inline bool IsCharacterLiteralKind(std::uint8_t kind) { return kind >= kCharacterLiteral && kind <= 12; }
const char* LiteralPrefix(std::uint8_t kind);

// Directive numbers; several names share one.
enum Directive : std::int64_t {
  kDirInclude = 1,
  kDirIncludeNext,
  kDirIncludeOnce,
  kDirIncludeNextOnce,
  kDirDefine,
  kDirUndef,
  kDirIf,
  kDirIfdef,
  kDirIfndef,
  kDirElif,
  kDirElse,
  kDirEndif,
  kDirLine,
  kDirPragma,
  kDirError,
  kDirWarning,
};

// Blank characters; a newline is never one.
inline bool IsBlank(std::int32_t c) { return c == 9 || c == 11 || c == 12 || c == 13 || c == 32 || c == 255; }

// One segment of a location map: processed-text positions [Start, End) come
// from source line Line, starting at Column.
struct SourceLocation {
  std::int32_t Start = 0;
  std::int32_t End = 0;
  std::int32_t Line = 0;
  std::int32_t Column = 0;
};
using LocationMap = std::vector<SourceLocation>;

struct TMacroBodyItem {
  enum : std::uint8_t { kText = 0, kParameter = 1, kVariadicArguments = 2, kSeparatorItem = 3 };
  std::uint8_t Kind = kText;
  std::int32_t ParamIndex = -1;
  std::string Text;
  bool Stringify = false;
  bool Charify = false;
};

struct TMacro {
  bool Defined = false;  // false after undef; the slot and its name stay
  std::string Name;
  std::vector<TMacroBodyItem> Body;
  std::int32_t ParamCount = 0;
  bool FunctionLike = false;
  bool Variadic = false;
  std::uint8_t Builtin = 0;  // 1..9 for the built-in macros
  // Per argument position (the variadic arguments share the last entry):
  // whether its first token is read with expansion. Only arguments that the
  // body uses plainly (never stringized, charized or pasted) are.
  std::vector<bool> ExpandFirstToken;
  std::int32_t SourceIndex = -1;  // its registered source in this run, once pushed
};

struct TInputStackItem {
  std::int32_t SourceIndex = -1;
  std::uint8_t Kind = 0;
  std::int32_t Line = 0;    // of the character last read (from the map when there is one)
  std::int32_t Column = 0;
  std::string Text;
  LocationMap Locations;  // empty for macro expansions
  std::size_t Position = 0;  // of the next character
  std::size_t LocationIndex = 0;
  std::int32_t HideSet = -1;    // node in the run's hide-set arena, -1 empty
  std::int64_t LineDelta = 0;   // added to map lines after a line directive
  std::string Path;             // the file as opened (for relative includes, __TIMESTAMP__)
  std::uint64_t Generation = 0;  // tells pushes apart
};

// The 0-based line the current location reports for the item's last
// character: its source line moved by a line directive. Line numbers stop
// at 2147483647 (0-based 2147483646) rather than wrap.
inline std::int32_t ReportedLine(const TInputStackItem& item) {
  const std::int64_t line = std::int64_t{item.Line} + item.LineDelta;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(line, INT32_MIN, INT32_MAX - 1));
}

struct Token {
  std::uint8_t Kind = kCharacter;
  std::int32_t Value = 0;   // the character of kind 0, the low 32 bits of a character literal
  std::int64_t Number = 0;  // value of an evaluated character literal
  std::string Text;
  bool Painted = false;  // an identifier that must not be expanded
};

// #if arithmetic: 32-bit values with a signedness flag.
struct ExpressionValue {
  bool Signed = true;
  std::uint32_t Value = 0;
};
ExpressionValue ParseNumber(std::string_view text);
// The number of a line directive, read as ParseNumber reads it but without
// wrapping; none when it lies outside 0..2147483647.
std::optional<std::int32_t> ParseLineNumber(std::string_view text);
bool EvaluateExpression(std::string_view text, std::int32_t maxDepth);

// Stringizing and charizing escapes, and their reverse.
std::string EscapeText(std::string_view text, bool stringify, bool charify);
std::string UnescapeText(std::string_view text);

class Run {
 public:
  explicit Run(TTRELMOPreprocessor& owner);
  void Execute();

 private:
  // --- errors and warnings
  [[noreturn]] void RaiseError(const std::string& message) const;
  void Warning(const std::string& message);
  std::string D() const { return std::string(1, owner_.DirectiveChar); }

  // --- sources and input (TRELMOPreprocessorInput.cpp)
  std::int32_t RegisterSource(std::uint8_t kind, const std::string& name);
  void ReadSourceText(std::string_view source, std::string& text, LocationMap& map);
  void PushInput(std::uint8_t kind, const std::string& name, std::string text, LocationMap map,
                 std::int32_t hideSet, std::string path, std::int32_t sourceIndex = -1);
  void PopExhausted();
  void PopInput();
  // Decodes the character at text[pos]; boundary marks before it are
  // skipped, and counted in *boundaries when given.
  std::int32_t DecodeAt(const std::string& text, std::size_t& pos, int* boundaries = nullptr) const;
  std::int32_t ReadChar();
  std::int32_t PeekChar(int n = 0);
  // The first character ahead that is not blank, and how many blanks stand
  // before it; one pass over the input.
  std::int32_t PeekPastBlanks(int& blanks);
  TInputStackItem* TopSourceItem();
  std::int32_t MapLineAt(const TInputStackItem& item, std::size_t position) const;

  // --- raw tokens
  std::uint8_t NextRawToken();
  std::uint8_t NextNonBlankRawToken();
  void SkipBlanks();
  // Consumes the rest of a directive line up to (not including) its line
  // end, comments read as comments; ReadRestOfLine also collects its
  // characters, each comment as one blank.
  void SkipRestOfLine();
  void ReadRestOfLine(std::string* text);
  void SkipBlockComment();
  // SkipRestOfLine for a directive that gives up after reading `kind`: a
  // line end already read is written, so the line end stays in the output.
  void GiveUpLine(std::uint8_t kind);
  std::uint8_t SetCharacterToken(std::int32_t c);
  void ScanQuotedLiteral(std::int32_t quote);
  void ScanCharacterLiteral(bool escapes);
  void ScanPrefixedLiteral(std::int32_t quote);
  std::uint8_t ReadLiteral(bool isCharacter, std::uint8_t width);
  std::string Spelling() const;  // the token as written (literal prefix included)
  void AppendSpelling(std::string& out) const;
  // Fast path of the tokenizer: appends to the token the ASCII bytes that
  // `part` accepts, straight from the top input, as ReadChar would read them.
  void ReadAsciiRun(bool (*part)(unsigned char));
  bool IsLineEnd(std::uint8_t kind) const;
  bool IsDirectiveToken(std::uint8_t kind);
  void ConsumeDigraphColon();

  // --- macros (TRELMOPreprocessorMacros.cpp)
  void DefineMacro(const std::string& name, std::vector<TMacroBodyItem> body, std::int32_t paramCount,
                   bool functionLike, bool variadic, std::uint8_t builtin);
  void UndefineMacro(const std::string& name);
  std::int32_t FindMacro(std::string_view name) const;
  void DefinePredefinedMacros();
  void HandleDefine();
  void HandleUndef();
  std::uint8_t NextToken();
  std::uint8_t NextNonBlankToken();
  void CollectArguments(std::int32_t macro, std::vector<std::string>& args);
  std::uint8_t ReadArgumentStart(std::int32_t macro, std::size_t argIndex);
  std::string BuildReplacement(const TMacro& macro, const std::vector<std::string>& args) const;
  void ExpandBuiltin(std::int32_t macro, std::int32_t hideSet);
  void HandlePragmaOperator(const std::string& name);
  void PushExpansion(std::int32_t macro, std::string text, std::int32_t hideSet);
  bool HideSetHas(std::int32_t set, std::int32_t macro) const;
  std::int32_t HideSetAdd(std::int32_t set, std::int32_t macro);

  // --- conditions (TRELMOPreprocessorExpression.cpp)
  bool EvaluateCondition();

  // --- run and directives (TRELMOPreprocessor.cpp)
  void HandleDirective();
  void HandleInclude(bool next, bool once);
  void HandleConditional(std::int64_t directive);
  void SkipFalseBranches(bool condition);
  std::int64_t SkipGroup();
  void HandleLine();
  void HandlePragma();
  void HandleMessage(bool isError);
  void Emit(std::string_view s);
  void WriteToken(std::uint8_t kind);

  TTRELMOPreprocessor& owner_;
  const TTRELMOPreprocessorLimits limits_;
  const std::int32_t directiveChar_;

  std::vector<TInputStackItem> stack_;  // items beyond stackCount_ are kept for reuse
  std::size_t stackCount_ = 0;
  std::int32_t includeDepth_ = 0;
  std::int32_t argumentNesting_ = 0;
  std::size_t inputLength_ = 0;
  std::uint64_t pushCount_ = 0;
  std::uint64_t lastReadGeneration_ = 0;  // of the input the last character came from
  // The punctuator character last written and its input, for keeping
  // punctuators from different inputs apart in the output.
  std::int32_t lastPunctuator_ = 0;
  std::uint64_t lastPunctuatorGeneration_ = 0;

  Token tok_;
  std::uint8_t mode_ = 0;  // lexer mode: 0 text, 1 include/line operands and _Pragma, 2 #if lines

  std::vector<TMacro> macros_;
  TTRELMORawByteStringHashMap macroNames_;  // name -> index + 1
  TTRELMORawByteStringHashMap directives_;

  struct HideNode {
    std::int32_t Macro;
    std::int32_t Parent;
    std::int32_t Size;
  };
  std::vector<HideNode> hideNodes_;

  bool atLineStart_ = true;
  std::int32_t conditionalDepth_ = 0;

  std::unordered_map<std::string, std::int32_t> sourceLookup_;  // kind byte + name -> index
  std::unordered_set<std::string> fileSourceNames_;  // names of the kind-1 sources of this run
  std::unordered_map<std::string, std::int32_t> sourceNameLookup_;  // lower-case name -> index
};

}  // namespace gd::trelmo
