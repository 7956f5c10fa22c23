// The shader editors' GLSL scanner without a toolkit.
//
// It cuts one line at a time into tokens with a kind, carrying a small range
// (open block comment, directive continued with a backslash, comment inside a
// directive, unclosed string) from the end of one line to the start of the
// next, and reports brace/parenthesis fold events per token. Besides GLSL it
// understands the preprocessor lines of our shader preparation, which start
// with "$" as well as "#", anywhere on the line.
//
// Guarantees:
// - every byte of a line belongs to exactly one token of non-zero length
//   (a zero-length token is only ever the end of line or a preprocessor
//   token that hands over to a comment; callers skip zero lengths);
// - bounded work: linear in the line length (the number scanner carries its
//   suffix flags instead of re-reading the token), no allocation per token,
//   no recursion; any bytes are fine (NUL inside a line is an illegal token,
//   bytes 128..255 are illegal runs);
// - identifiers are classified by first character and length before any
//   text is compared, dispatch goes through a 256-entry routine table.
//
// `ScanGLSLLine` drives a scanner over one line for highlighters and tools
// and folds the brace/parenthesis events into a clamped depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gd {

// The token kinds with the numbers the token-kind query returns.
enum class TGLSLTokenKind : std::uint8_t {
  BuiltinFunction = 0,
  BuiltinVariable = 1,
  Comment = 2,
  Preprocessor = 3,
  Identifier = 4,
  ReservedWord = 5,
  EndOfLine = 6,
  Number = 7,
  Space = 8,
  String = 9,
  Symbol = 10,
  Illegal = 11,
  Character = 12,  // no scanner produces it
  Float = 13,
  Hexadecimal = 14,
  Octal = 15,
};
inline constexpr int kGLSLTokenKindCount = 16;

// The state carried from the end of one line to the start of the next.
enum class TGLSLRange : std::uint8_t {
  Normal = 0,
  Comment = 1,
  Directive = 2,
  CommentInDirective = 3,
  String = 4,
};

enum class TGLSLFoldEvent : std::uint8_t { None, OpenBrace, OpenParen, Close };

class TGLSLScanner {
 public:
  TGLSLScanner();

  // Starts a line: `text` need not be zero-terminated; the scanner reads
  // only [text, text + length). Scans the first token.
  void SetLine(std::string_view text, std::int32_t lineNumber);
  void Next();
  bool AtEndOfLine() const { return Kind_ == TGLSLTokenKind::EndOfLine; }

  TGLSLRange GetRange() const { return Range_; }
  void SetRange(TGLSLRange range) { Range_ = range; }
  void ResetRange() { Range_ = TGLSLRange::Normal; }

  TGLSLTokenKind TokenKind() const { return Kind_; }
  std::size_t TokenPos() const { return TokenStart_; }
  std::size_t TokenLength() const { return Run_ - TokenStart_; }
  std::string_view TokenText() const { return Line_.substr(TokenStart_, Run_ - TokenStart_); }
  TGLSLFoldEvent TokenFold() const { return Fold_; }
  std::int32_t LineNumber() const { return LineNumber_; }

  static bool IsIdentChar(unsigned char c);
  // The word lists: reserved word, built-in function, built-in variable, or
  // identifier for any other text.
  static TGLSLTokenKind ClassifyWord(std::string_view word);

 private:
  using Routine = void (TGLSLScanner::*)();
  // The byte at i, 0 past either end of the line.
  unsigned char At(std::size_t i) const {
    return i < Line_.size() ? static_cast<unsigned char>(Line_[i]) : 0;
  }
  bool AtLineEnd(std::size_t i) const {
    const unsigned char c = At(i);
    return c == 0 || c == '\r' || c == '\n';
  }

  void EndOfLineProc();
  void SpaceProc();
  void LineBreakProc();
  void IdentProc();
  void NumberProc();
  void DirectiveProc();
  void StringProc();
  void CharProc();
  void SlashProc();
  void PointProc();
  void FoldOpenProc();
  void FoldCloseProc();
  void IllegalProc();
  void UnknownProc();
  void OperatorProc();
  void CommentProc();
  void RunLineEndScanner();

  Routine Table_[256];
  std::string_view Line_;
  std::size_t Run_ = 0;
  std::size_t TokenStart_ = 0;
  TGLSLTokenKind Kind_ = TGLSLTokenKind::EndOfLine;
  TGLSLFoldEvent Fold_ = TGLSLFoldEvent::None;
  TGLSLRange Range_ = TGLSLRange::Normal;
  std::int32_t LineNumber_ = 0;
};

// Fold depth across lines. Depth counts open braces and parentheses, clamped
// to [0, kGLSLMaxFoldDepth] so that an unmatched close never drops below the
// base level and deep nesting never overflows a 12-bit fold level field that
// starts at 0x400.
inline constexpr std::int32_t kGLSLFoldLevelBase = 0x400;
inline constexpr std::int32_t kGLSLMaxFoldDepth = 0xFFF - kGLSLFoldLevelBase;

struct TGLSLLineResult {
  TGLSLRange EndRange = TGLSLRange::Normal;
  std::int32_t DepthStart = 0;  // the line's fold level is base + DepthStart
  std::int32_t DepthEnd = 0;    // the next line starts here
  bool Header() const { return DepthEnd > DepthStart; }
};

// Scans one line. `line` may end with its line break ("\n", "\r\n" or "\r"):
// the break is scanned apart as one space token and does not touch the
// range, as when the scanner is handed the line without it. Calls
// onToken(offset, length, kind) for every token of non-zero length, in order,
// covering every byte of `line`.
template <typename OnToken>
TGLSLLineResult ScanGLSLLine(TGLSLScanner& scanner, std::string_view line, std::int32_t lineNumber,
                             TGLSLRange startRange, std::int32_t depth, OnToken&& onToken) {
  std::size_t body = line.size();
  if (line.ends_with("\r\n")) {
    body -= 2;
  } else if (line.ends_with('\n') || line.ends_with('\r')) {
    body -= 1;
  }
  TGLSLLineResult result;
  result.DepthStart = depth;
  scanner.SetRange(startRange);
  scanner.SetLine(line.substr(0, body), lineNumber);
  while (!scanner.AtEndOfLine()) {
    if (scanner.TokenLength() > 0) onToken(scanner.TokenPos(), scanner.TokenLength(), scanner.TokenKind());
    switch (scanner.TokenFold()) {
      case TGLSLFoldEvent::OpenBrace:
      case TGLSLFoldEvent::OpenParen:
        if (depth < kGLSLMaxFoldDepth) ++depth;
        break;
      case TGLSLFoldEvent::Close:
        if (depth > 0) --depth;
        break;
      case TGLSLFoldEvent::None:
        break;
    }
    scanner.Next();
  }
  if (body < line.size()) onToken(body, line.size() - body, TGLSLTokenKind::Space);
  result.EndRange = scanner.GetRange();
  result.DepthEnd = depth;
  return result;
}

}  // namespace gd
