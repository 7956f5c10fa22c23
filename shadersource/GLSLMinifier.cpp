#include "shadersource/GLSLMinifier.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace gd {

namespace {

constexpr int kEnd = 0;  // the end of the text, or a 0 byte

constexpr bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool IsDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool IsHexDigit(int c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
constexpr bool IsIdentifierStart(int c) { return IsLetter(c) || c == '_'; }
constexpr bool IsIdentifierPart(int c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '$'; }
// Bytes that must not meet across a removed blank.
constexpr bool IsWordByte(int c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '$' || c == '\\' || c >= 126; }
// Operators that fuse into another token when a blank between two of them goes.
constexpr bool IsFusingOperator(int c) { return c == '*' || c == '+' || c == '-' || c == '/'; }
constexpr bool IsOneOf(int c, std::string_view set) { return c != kEnd && set.find(static_cast<char>(c)) != std::string_view::npos; }

// Directives whose lines take part in renaming: those that define, test or
// remove macros, whose names and bodies are renamed as the code is, and
// #line, whose operands are macro-expanded (a macro named there must take
// the name its definition takes; a file name string stays as written).
// Every other directive line (version, extension, pragma, error, include
// and any the compiler may know besides) is copied as written.
bool IsRenamedDirective(std::string_view name) {
  static constexpr std::string_view kNames[] = {"define", "undef", "if",   "ifdef", "ifndef",
                                                "elif",   "else",  "endif", "line"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}
bool IsVerbatimDirective(std::string_view name) { return !IsRenamedDirective(name); }

// The compaction pass: Crockford's JSMin state machine (A, B, one byte of
// lookahead) with GLSL's preprocessor lines kept on lines of their own.
//
// A text that names __LINE__ keeps every token on the line it stood on:
// joining lines would change the number the macro gives (in a directive's
// condition as in code, and in a macro body, which takes the line of its
// use), and #line directives count on from the lines that follow them. A
// byte's line is counted as the compiler counts it, spliced line ends and
// line ends inside comments included; line breaks are put back only where
// the text had blanks or a comment between two tokens of code, which a
// line break may stand for (GLSL 4.60 section 3.3), and at the end of a
// directive line.
class Compactor {
 public:
  Compactor(std::string_view text, const std::function<void(std::string_view)>& onIdentifier)
      : in_(text), onIdentifier_(onIdentifier), keepLines_(text.find("__LINE__") != std::string_view::npos) {}

  std::string Run() {
    if (!in_.empty() && static_cast<unsigned char>(in_[0]) == 0xEF) pos_ = std::min<std::size_t>(3, in_.size());
    a_ = '\n';
    b_ = kEnd;
    Action3();
    while (a_ != kEnd) {
      if (a_ == ' ') {
        IsWordByte(b_) ? Action1() : Action2();
      } else if (a_ == '\n') {
        if (IsOneOf(b_, "!(+-[{~")) {
          Action1();
        } else if (b_ == ' ') {
          Action3();
        } else {
          IsWordByte(b_) ? Action1() : Action2();
        }
      } else if (b_ == ' ') {
        IsWordByte(a_) ? Action1() : Action3();
      } else if (b_ == '\n') {
        (IsOneOf(a_, "\"')+-]}") || IsWordByte(a_)) ? Action1() : Action3();
      } else {
        Action1();
      }
    }
    CloseIdentifier();
    return std::move(out_);
  }

 private:
  // Reads one byte: a CR or LF with every LF right after it reads as one LF,
  // other control bytes as a space, a 0 byte or the end as kEnd. A backslash
  // right before a line break splices the two lines, as GLSL 4.30 section 3.2
  // does before comments and preprocessing; without this a continued #define
  // would lose its continuation lines to the code after it.
  // readLine_ becomes the line of the byte returned (a line end's is the
  // line it ends).
  int Read() {
    if (lookahead_ >= 0) {
      const int c = lookahead_;
      lookahead_ = -1;
      readLine_ = lookaheadLine_;
      return c;
    }
    for (;;) {
      readLine_ = inLine_;
      if (pos_ >= in_.size()) return kEnd;
      int c = static_cast<unsigned char>(in_[pos_++]);
      if (c == '\\' && pos_ < in_.size() && (in_[pos_] == '\n' || in_[pos_] == '\r')) {
        pos_ += (in_[pos_] == '\r' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '\n') ? 2 : 1;
        ++inLine_;
        continue;
      }
      if (c == '\r' || c == '\n') {
        ++inLine_;
        if (c == '\r' && pos_ < in_.size() && in_[pos_] == '\n') ++pos_;
        while (pos_ < in_.size() && in_[pos_] == '\n') {
          ++pos_;
          ++inLine_;
        }
        return '\n';
      }
      if (c == 0) return kEnd;
      return c < 32 ? ' ' : c;
    }
  }

  int Peek() {
    if (lookahead_ < 0) {
      const std::int64_t line = readLine_;
      lookahead_ = Read();
      lookaheadLine_ = readLine_;
      readLine_ = line;
    }
    return lookahead_;
  }

  // The next byte with blank runs folded into their last blank and comments
  // removed. tokenLine_ is its line, tokenBreak_ whether blanks or a comment
  // stood before it.
  int NextToken() {
    int c = Read();
    tokenLine_ = readLine_;
    tokenBreak_ = afterGap_;
    if (c == ' ' || c == '\n') {
      for (;;) {
        const int d = Read();
        if (d >= 1 && d <= 32) {
          c = d;
        } else {
          lookahead_ = d;
          lookaheadLine_ = readLine_;
          break;
        }
      }
    } else if (c == '/' && Peek() == '*') {
      Read();
      for (;;) {
        const int d = Read();
        if (d == kEnd) throw EGLSLMinifier("Unterminated comment");
        if (d == '*' && Peek() == '/') {
          Read();
          break;
        }
      }
      c = ' ';
    } else if (c == '/' && Peek() == '/') {
      do {
        c = Read();
      } while (c != '\n' && c != kEnd);
    }
    y_ = last_;
    last_ = c;
    afterGap_ = c == ' ' || c == '\n';
    return c;
  }

  // Soft writes are separators: dropped at the start and after another blank.
  // With lines kept, a byte that is not blank is written on the line given
  // by At() before it.
  void Write(int c, bool soft = false) {
    if (soft && (c == ' ' || c == '\n') && (out_.empty() || static_cast<unsigned char>(out_.back()) <= 32)) return;
    if (keepLines_) Place(c);
    if (identifierOpen_) {
      if (IsIdentifierPart(c)) {
        identifier_ += static_cast<char>(c);
      } else {
        CloseIdentifier();
      }
    } else if (IsIdentifierStart(c)) {
      identifierOpen_ = true;
      identifier_.assign(1, static_cast<char>(c));
    }
    if (directiveNamePending_ && !identifierOpen_ && c != '#' && c != ' ' && c != '\t') directiveNamePending_ = false;
    out_ += static_cast<char>(c);
    if (c == '\n') ++outLine_;
  }

  // The input line of the next byte written, and whether blanks or a
  // comment stood before it in the input.
  void At(std::int64_t line, bool gap) {
    placeLine_ = line;
    placeGap_ = gap;
  }

  // Brings the output to the line of byte c. Where the input had a gap in
  // code, line breaks stand for it (in place of the separator that may end
  // the output); elsewhere the input's lines were joined by splices, and
  // splices join them again, where they part no word: the compiler counts
  // a spliced line end too, and a word split by one takes the later line,
  // as its __LINE__ does. Splices never stand inside a word, so the renaming
  // sees every word whole.
  void Place(int c) {
    const std::int64_t line = placeLine_;
    placeLine_ = 0;
    const bool word = IsWordByte(c) && !out_.empty() && IsWordByte(static_cast<unsigned char>(out_.back()));
    while (!word && outLine_ < spliceLine_) {
      out_ += "\\\n";
      ++outLine_;
    }
    if (c <= 32 || line <= outLine_) return;
    if (placeGap_) {
      CloseIdentifier();
      if (!out_.empty() && out_.back() == ' ') out_.pop_back();
      while (outLine_ < line) {
        out_ += '\n';
        ++outLine_;
      }
      return;
    }
    spliceLine_ = std::max(spliceLine_, line);
    while (!word && outLine_ < spliceLine_) {
      out_ += "\\\n";
      ++outLine_;
    }
  }

  void CloseIdentifier() {
    if (!identifierOpen_) return;
    identifierOpen_ = false;
    if (onIdentifier_ && !quiet_ && !inString_) onIdentifier_(identifier_);
    if (directiveNamePending_) {
      // The directive's name: the words after it on a line whose text the
      // minifier copies as written are not counted.
      directiveNamePending_ = false;
      quiet_ = IsVerbatimDirective(identifier_);
    }
  }

  void Action1() {
    if (a_ == '\n') a_ = ' ';
    At(aLine_, aBreak_);
    Write(a_, true);
    if ((y_ == ' ' || y_ == '\n') && IsFusingOperator(a_) && IsFusingOperator(b_)) Write(' ');
    Action2();
  }

  void Action2() {
    a_ = b_;
    aLine_ = bLine_;
    aBreak_ = bBreak_;
    if (a_ == '"') {
      At(aLine_, aBreak_);
      // GLSL has no character literals, so an apostrophe is an ordinary
      // byte; double quotes delimit the strings of extensions (as in
      // debugPrintfEXT), which the compiler ends at the line end as well.
      // An unpaired quote in a skipped group or on a text line therefore
      // keeps nothing of the following lines from being compacted.
      for (;;) {
        Write(a_);
        a_ = Read();
        At(readLine_, false);
        if (a_ == b_ || a_ == '\n') break;
        if (a_ == '\\') {
          Write(a_);
          a_ = Read();
          At(readLine_, false);
          if (a_ == '\n') break;
        }
        if (a_ == kEnd) throw EGLSLMinifier("Unterminated string literal");
      }
      // The closing quote (or the line end) is written later as A.
      aLine_ = readLine_;
      aBreak_ = false;
      afterGap_ = a_ == '\n';
    } else if (a_ == '#') {
      CopyPreprocessorLine();
    }
    Action3();
  }

  // Copies a preprocessor line as written up to its LF. A block comment that
  // opens on the line and closes on a later one belongs to the directive
  // (GLSL replaces it by one space), so its line breaks do not end the copy.
  void CopyPreprocessorLine() {
    Write('\n', true);
    At(aLine_, true);
    CloseIdentifier();
    directiveNamePending_ = true;
    struct EndOfLine {
      Compactor& c;
      ~EndOfLine() { c.directiveNamePending_ = c.quiet_ = c.inString_ = false; }
    } endOfLine{*this};
    bool inBlockComment = false;
    bool inLineComment = false;
    int previous = kEnd;
    for (;;) {
      Write(a_);
      // The words of a string (a #line file name) are copied as written.
      if (a_ == '"' && !inBlockComment && !inLineComment) inString_ = !inString_;
      int mark = a_;  // what the next byte pairs with; a used "/*" or "*/" pairs with nothing
      if (inBlockComment) {
        if (previous == '*' && a_ == '/') {
          inBlockComment = false;
          mark = kEnd;
        }
      } else if (!inLineComment && previous == '/') {
        if (a_ == '*') {
          inBlockComment = true;
          mark = kEnd;
        } else if (a_ == '/') {
          inLineComment = true;
        }
      }
      previous = mark;
      a_ = Read();
      At(readLine_, false);
      if (a_ == kEnd) {
        if (inBlockComment) throw EGLSLMinifier("Unterminated comment");
        CloseIdentifier();
        return;
      }
      if (a_ == '\n' && !inBlockComment) {
        Write('\n');
        afterGap_ = true;
        return;
      }
    }
  }

  void Action3() {
    b_ = NextToken();
    bLine_ = tokenLine_;
    bBreak_ = tokenBreak_;
  }

  std::string_view in_;
  const std::function<void(std::string_view)>& onIdentifier_;
  std::size_t pos_ = 0;
  int lookahead_ = -1;
  int a_ = kEnd, b_ = kEnd;
  int y_ = kEnd, last_ = kEnd;
  std::string out_;
  bool identifierOpen_ = false;
  std::string identifier_;
  bool directiveNamePending_ = false;  // a directive line began; its name is not yet read
  bool quiet_ = false;                 // identifiers of this line are not reported
  bool inString_ = false;              // within a string on a directive line
  // Lines, counted from 0: of the input read so far, of a byte (the last
  // read, the lookahead, the last token, A and B), of the output.
  const bool keepLines_;
  std::int64_t inLine_ = 0, readLine_ = 0, lookaheadLine_ = 0, tokenLine_ = 0, aLine_ = 0, bLine_ = 0;
  std::int64_t outLine_ = 0;
  std::int64_t placeLine_ = 0;   // of the next byte written (0: none to place)
  bool placeGap_ = false;
  std::int64_t spliceLine_ = 0;  // splices owed once the word being written ends
  bool afterGap_ = false, tokenBreak_ = false, aBreak_ = false, bBreak_ = false;
};

// Copies the numeric literal that starts at s[i] and returns the position after it.
std::size_t CopyNumber(std::string_view s, std::size_t i, std::string& out) {
  const std::size_t start = i;
  const std::size_t n = s.size();
  auto at = [&](std::size_t k) -> int { return k < n ? static_cast<unsigned char>(s[k]) : kEnd; };
  if (at(i) == '0' && IsOneOf(at(i + 1), "xX") && i + 2 < n) {
    i += 2;
    while (IsHexDigit(at(i))) ++i;
    if (IsOneOf(at(i), "uU")) ++i;
  } else if (at(i) == '0' && IsOneOf(at(i + 1), "oO") && i + 2 < n) {
    i += 2;
    while (at(i) >= '0' && at(i) <= '7') ++i;
  } else if (at(i) == '0' && IsOneOf(at(i + 1), "bB") && i + 2 < n) {
    i += 2;
    while (at(i) == '0' || at(i) == '1') ++i;
  } else {
    while (IsDigit(at(i))) ++i;
    if (at(i) == '.') {
      ++i;
      while (IsDigit(at(i))) ++i;
    }
    if (IsOneOf(at(i), "EPep")) {
      ++i;
      if (IsOneOf(at(i), "+-")) ++i;
      while (IsDigit(at(i))) ++i;
    }
  }
  // A suffix is part of its number, whatever its letters (u, lf, hf, l, ul,
  // the sized suffixes of extensions): renamed as an identifier it would
  // change the literal's type or turn it into an error. As in a
  // preprocessing number, every letter, digit and underscore that follows
  // belongs to it.
  while (IsLetter(at(i)) || IsDigit(at(i)) || at(i) == '_') ++i;
  out.append(s.substr(start, i - start));
  return i;
}

// n in base 52, least significant digit first: a..z are 0..25, A..Z 26..51.
std::string ShortName(std::uint64_t n) {
  std::string name;
  do {
    const int digit = static_cast<int>(n % 52);
    name += static_cast<char>(digit < 26 ? 'a' + digit : 'A' + digit - 26);
    n /= 52;
  } while (n != 0);
  return name;
}

}  // namespace

std::string CompactShaderText(std::string_view text, const std::function<void(std::string_view)>& onIdentifier) {
  return Compactor(text, onIdentifier).Run();
}

TGLSLMinifier::TGLSLMinifier(std::string_view nonReplaceList, const std::vector<std::string>& extraReservedWords) {
  reserved_.BuildGLSLReservedWords(nonReplaceList, extraReservedWords);
}

void TGLSLMinifier::RegisterShaderIdentifier(std::string_view identifier) {
  if (identifier.size() > kMaxIdentifierLength) throw EGLSLMinifier("Too long identifier");
  if (reserved_.IsReserved(identifier)) return;
  if (const auto it = positions_.find(identifier); it != positions_.end()) {
    ++identifiers_[it->second].Count;
    return;
  }
  positions_.emplace(identifier, identifiers_.size());
  identifiers_.push_back({std::string(identifier), {}, 1});
  renames_.emplace(identifier, identifier);
}

void TGLSLMinifier::CollectShaderIdentifiers(std::string_view text) {
  reserved_.ReserveExtensionNames(text);
  const std::string compacted =
      CompactShaderText(text, [this](std::string_view identifier) { RegisterShaderIdentifier(identifier); });
  CollectPastes(compacted);
}

namespace {

struct PasteToken {
  std::string Text;
  bool Glued = false;  // no blank before it
};

bool IsIdentifierToken(std::string_view t) { return !t.empty() && IsIdentifierStart(static_cast<unsigned char>(t[0])); }

// The preprocessing tokens of a compacted text, line by line: identifiers,
// numbers, "##", "...", strings and single characters; comments and blanks
// only separate them. A block comment's line breaks do not end its line.
std::vector<std::vector<PasteToken>> PasteTokenLines(std::string_view m) {
  std::vector<std::vector<PasteToken>> lines(1);
  const auto at = [&](std::size_t k) -> int { return k < m.size() ? static_cast<unsigned char>(m[k]) : kEnd; };
  bool glued = false;
  std::size_t i = 0;
  while (i < m.size()) {
    const int c = at(i);
    std::size_t j = i + 1;
    if (c == '\\' && at(i + 1) == '\n') {  // a splice kept with the lines of a text
      i += 2;
      continue;
    }
    if (c == '\n') {
      lines.emplace_back();
      glued = false;
      ++i;
      continue;
    }
    if (c <= 32) {
      glued = false;
      ++i;
      continue;
    }
    if (c == '/' && at(i + 1) == '/') {
      while (at(j) != '\n' && at(j) != kEnd) ++j;
      i = j;
      glued = false;
      continue;
    }
    if (c == '/' && at(i + 1) == '*') {
      const std::size_t end = m.find("*/", i + 2);
      i = end == std::string_view::npos ? m.size() : end + 2;
      glued = false;
      continue;
    }
    if (IsIdentifierStart(c)) {
      while (IsIdentifierPart(at(j))) ++j;
    } else if (IsDigit(c) || (c == '.' && IsDigit(at(i + 1)))) {
      while (IsLetter(at(j)) || IsDigit(at(j)) || at(j) == '_' || at(j) == '.' ||
             ((at(j) == '+' || at(j) == '-') && IsOneOf(at(j - 1), "eEpP")))
        ++j;
    } else if (c == '#' && at(i + 1) == '#') {
      j = i + 2;
    } else if (c == '.' && at(i + 1) == '.' && at(i + 2) == '.') {
      j = i + 3;
    } else if (c == '"') {
      while (at(j) != '"' && at(j) != '\n' && at(j) != kEnd) ++j;
      if (at(j) == '"') ++j;
    }
    lines.back().push_back({std::string(m.substr(i, j - i)), glued});
    glued = true;
    i = j;
  }
  return lines;
}

// The arguments of an invocation whose "(" stands at tokens[open]: the
// token ranges [first, end) of each, split at the commas outside inner
// parentheses, and the place of the closing ")". None when the parentheses
// do not close. `steps` counts the tokens looked at.
struct TInvocation {
  std::vector<std::pair<std::size_t, std::size_t>> Args;
  std::size_t Close = 0;
};
std::optional<TInvocation> FindInvocation(const std::vector<std::string>& tokens, std::size_t open,
                                          std::size_t& steps) {
  TInvocation call;
  std::size_t first = open + 1;
  int depth = 0;
  for (std::size_t k = open + 1; k < tokens.size(); ++k) {
    ++steps;
    const std::string& t = tokens[k];
    if (t == "(") ++depth;
    if ((t == ")" && depth-- == 0) || (t == "," && depth == 0)) {
      call.Args.emplace_back(first, k);
      first = k + 1;
      if (t == ")") {
        call.Close = k;
        return call;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Token pasting builds names from the spelling of its operands, so neither
// those operands nor the names they build may be renamed, while the minifier
// renames names one by one. What the run keeps, over all its texts:
// - every identifier that stands next to "##" in a macro body and is not one
//   of the macro's parameters (its spelling is part of the names built);
// - every identifier in an argument that a macro pastes: an argument for a
//   parameter next to "##" or, through further macros, for a parameter that
//   a macro passes on to such a position; with the words of the macros such
//   an argument names, which expand before a macro that passes it on pastes;
// - every identifier that begins with a name that can start a pasted name:
//   the first operand of a "##" chain when it is written out, or one written
//   out after parameters (whose arguments may be empty), or an identifier of
//   a pasted argument. A pasted name starts with one of them, so every name
//   a paste can build is kept, with the others that share its beginning.
// A pasting macro is followed wherever its name goes: invoked, named by an
// object-like macro, ending the expansion of a function-like macro (the
// parenthesised group after that invocation is then its argument list), or
// passed whole as an argument to a macro whose parameter does the same, all
// followed to a fixed point. Anywhere else (after a macro that expands to
// "(", deferred with an empty macro, built by a paste itself) its arguments
// cannot be told, and the run keeps every identifier as written; so it does
// when the walk would take too long (deeply nested invocations, long chains
// of macros passing an argument on, each of which costs a rescan).
void TGLSLMinifier::CollectPastes(std::string_view compacted) {
  std::vector<std::string> code;
  std::vector<std::vector<std::string>> operandLines;
  for (const std::vector<PasteToken>& line : PasteTokenLines(compacted)) {
    if (line.empty()) continue;
    if (line[0].Text != "#") {
      for (const PasteToken& t : line) code.push_back(t.Text);
      continue;
    }
    if (line.size() >= 3 && (line[1].Text == "if" || line[1].Text == "elif" || line[1].Text == "line")) {
      // Macro-expanded operands: invocations there are walked as the code's are.
      std::vector<std::string>& operands = operandLines.emplace_back();
      for (std::size_t k = 2; k < line.size(); ++k) operands.push_back(line[k].Text);
      continue;
    }
    if (line.size() < 3 || line[1].Text != "define" || !IsIdentifierToken(line[2].Text)) continue;
    TPastingMacro macro;
    macro.Name = line[2].Text;
    std::size_t k = 3;
    if (k < line.size() && line[k].Text == "(" && line[k].Glued) {
      macro.FunctionLike = true;
      for (++k; k < line.size() && line[k].Text != ")"; ++k) {
        if (line[k].Text == "...") macro.Params.emplace_back("__VA_ARGS__");
        else if (line[k].Text != ",") macro.Params.push_back(line[k].Text);
      }
      ++k;
    }
    for (; k < line.size(); ++k) macro.Body.push_back(line[k].Text);
    macro.Pasted.assign(macro.Params.size(), false);
    macros_.push_back(std::move(macro));
  }
  codeTokens_.push_back(std::move(code));
  for (std::vector<std::string>& operands : operandLines) codeTokens_.push_back(std::move(operands));
}

void TGLSLMinifier::ReservePastedNames() {
  const auto pastes = [](const TPastingMacro& m) {
    return std::find(m.Body.begin(), m.Body.end(), "##") != m.Body.end();
  };
  if (std::none_of(macros_.begin(), macros_.end(), pastes)) return;
  std::unordered_map<std::string, std::vector<std::size_t>> byName;
  for (std::size_t i = 0; i < macros_.size(); ++i) byName[macros_[i].Name].push_back(i);
  std::unordered_set<std::string> kept;      // kept as written
  std::unordered_set<std::string> starters;  // and every name that begins with one
  const auto paramIndex = [](const TPastingMacro& m, std::string_view token) -> int {
    const auto it = std::find(m.Params.begin(), m.Params.end(), token);
    return it == m.Params.end() ? -1 : static_cast<int>(it - m.Params.begin());
  };
  // The operands of the "##" chains of each body.
  for (TPastingMacro& m : macros_) {
    m.Carries.assign(m.Params.size(), {});
    for (std::size_t k = 0; k < m.Body.size(); ++k) {
      const bool operand = m.Body[k] != "##" && k + 1 < m.Body.size() && m.Body[k + 1] == "##";
      if (!operand || (k > 0 && m.Body[k - 1] == "##")) continue;  // the first operands of chains only
      bool starting = true;
      for (std::size_t o = k; o < m.Body.size(); o += 2) {
        const std::string& operand = m.Body[o];
        const int p = paramIndex(m, operand);
        if (p >= 0) {
          m.Pasted[static_cast<std::size_t>(p)] = true;
        } else if (IsIdentifierToken(operand)) {
          kept.insert(operand);
          if (starting) starters.insert(operand);
          starting = false;
        } else {
          starting = false;
        }
        if (o + 1 >= m.Body.size() || m.Body[o + 1] != "##") break;
      }
    }
  }
  using TMacroSet = std::set<std::size_t>;
  const auto addAll = [](TMacroSet& to, const TMacroSet& from) {
    const std::size_t before = to.size();
    to.insert(from.begin(), from.end());
    return to.size() != before;
  };
  const auto callable = [&](const TMacroSet& set) {
    return std::any_of(set.begin(), set.end(), [&](std::size_t i) { return macros_[i].Callable; });
  };
  // The function-like macros `name` may stand for in the body of `context`
  // (or in code): a parameter's arguments, the macro itself, or what an
  // object-like macro ends with.
  const auto names = [&](const TPastingMacro* context, const std::string& name) -> TMacroSet {
    if (context != nullptr) {
      const int p = paramIndex(*context, name);
      if (p >= 0) return context->Carries[static_cast<std::size_t>(p)];
    }
    TMacroSet set;
    const auto it = byName.find(name);
    if (it == byName.end()) return set;
    for (const std::size_t i : it->second) {
      if (macros_[i].FunctionLike) set.insert(i);
      else set.insert(macros_[i].Ends.begin(), macros_[i].Ends.end());
    }
    return set;
  };
  // Walks tokens (the body of `context`, or code): the invocations of
  // macros, what their pasted arguments hold, the macros passed on whole,
  // and where a pasting macro's name stands. `unknown` is set where that is
  // a place the walk cannot follow. True when anything changed.
  // The tokens the walks may look at in all: each round rescans every
  // invocation to its end, so nesting and rounds multiply.
  constexpr std::size_t kStepBudget = std::size_t{1} << 23;
  std::size_t steps = 0;
  const auto walk = [&](TPastingMacro* context, const std::vector<std::string>& tokens, bool& unknown) {
    bool changed = false;
    ++steps;
    std::vector<bool> followed(tokens.size(), false);  // an argument passed on whole
    const auto isParam = [&](const std::string& t) { return context != nullptr && paramIndex(*context, t) >= 0; };
    const auto paste = [&](const std::string& t) {
      if (isParam(t)) {
        const auto p = static_cast<std::size_t>(paramIndex(*context, t));
        changed |= !context->Pasted[p];
        context->Pasted[p] = true;
      } else if (IsIdentifierToken(t)) {
        starters.insert(t);
      }
    };
    for (std::size_t k = 0; k < tokens.size() && steps <= kStepBudget; ++k, ++steps) {
      const std::string& t = tokens[k];
      if (!IsIdentifierToken(t)) continue;
      TMacroSet receivers = names(context, t);
      if (k + 1 < tokens.size() && tokens[k + 1] == "(" && !receivers.empty()) {
        // Arguments go where they are written only when every meaning of the
        // name is a function-like macro.
        const auto defs = byName.find(t);
        bool exact = isParam(t) || std::all_of(defs->second.begin(), defs->second.end(),
                                               [&](std::size_t i) { return macros_[i].FunctionLike; });
        for (std::size_t open = k + 1;;) {
          const std::optional<TInvocation> call = FindInvocation(tokens, open, steps);
          if (!call) {
            unknown |= callable(receivers);
            break;
          }
          // In a body, an argument that holds a parameter or a macro may
          // expand to several: the arguments from there on may land on any
          // later parameter.
          std::size_t spread = call->Args.size();
          for (std::size_t a = 0; context != nullptr && a < call->Args.size() && spread == call->Args.size(); ++a)
            for (std::size_t j = call->Args[a].first; j < call->Args[a].second; ++j, ++steps)
              if (isParam(tokens[j]) || byName.count(tokens[j]) != 0) spread = a;
          for (const std::size_t r : receivers) {
            TPastingMacro& m = macros_[r];
            if (m.Params.empty()) continue;
            for (std::size_t a = 0; a < call->Args.size(); ++a) {
              const std::size_t from = std::min(std::min(a, spread), m.Params.size() - 1);
              const std::size_t to = a < spread ? from + 1 : m.Params.size();
              const auto [first, end] = call->Args[a];
              if (std::find(m.Pasted.begin() + from, m.Pasted.begin() + to, true) != m.Pasted.begin() + to) {
                for (std::size_t j = first; j < end; ++j) paste(tokens[j]);
                steps += end - first;
              }
              if (end != first + 1) continue;
              const TMacroSet passed = names(context, tokens[first]);
              if (passed.empty()) continue;
              for (std::size_t p = from; p < to; ++p) changed |= addAll(m.Carries[p], passed);
              followed[first] = followed[first] || exact;
            }
          }
          // What the invocation ends with takes the group after it.
          TMacroSet ends;
          for (const std::size_t r : receivers) ends.insert(macros_[r].Ends.begin(), macros_[r].Ends.end());
          if (ends.empty()) break;
          if (call->Close + 1 == tokens.size() && context != nullptr) {
            changed |= addAll(context->Ends, ends);
            break;
          }
          if (call->Close + 1 == tokens.size() || tokens[call->Close + 1] != "(") {
            unknown |= callable(ends);
            break;
          }
          receivers = std::move(ends);
          open = call->Close + 1;
          exact = true;
        }
        continue;
      }
      if (receivers.empty() || followed[k]) continue;
      if (context != nullptr) {
        if (k + 1 == tokens.size()) {
          changed |= addAll(context->Ends, receivers);
          continue;
        }
        // An operand of "##" or "#" is not expanded.
        if (tokens[k + 1] == "##" || (k > 0 && (tokens[k - 1] == "##" || (tokens[k - 1] == "#" && isParam(t)))))
          continue;
      }
      unknown |= callable(receivers);
    }
    return changed;
  };
  bool unknown = false;
  for (bool changed = true; changed && steps <= kStepBudget;) {
    changed = false;
    unknown = false;
    for (TPastingMacro& m : macros_) {
      const bool callableNow = std::find(m.Pasted.begin(), m.Pasted.end(), true) != m.Pasted.end() || callable(m.Ends);
      changed |= callableNow != m.Callable;
      m.Callable = callableNow;
    }
    for (TPastingMacro& m : macros_) changed |= walk(&m, m.Body, unknown);
    for (const auto& tokens : codeTokens_) changed |= walk(nullptr, tokens, unknown);
  }
  unknown |= steps > kStepBudget;
  // A pasted argument's macros expand before a macro that passes it on
  // pastes it: their words may be pasted as well.
  for (std::vector<std::string> todo(starters.begin(), starters.end()); !todo.empty();) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    const auto it = byName.find(name);
    if (it == byName.end()) continue;
    for (const std::size_t i : it->second)
      for (const std::string& t : macros_[i].Body)
        if (IsIdentifierToken(t) && paramIndex(macros_[i], t) < 0 && starters.insert(t).second) todo.push_back(t);
  }
  // A paste that can build the name of a pasting macro calls it where the
  // walk cannot follow.
  for (const auto& [name, defs] : byName) {
    if (!callable(names(nullptr, name))) continue;
    for (std::size_t length = 1; length <= name.size() && !unknown; ++length)
      unknown = starters.count(name.substr(0, length)) != 0;
  }
  if (unknown) {
    for (const TIdentifier& id : identifiers_) reserved_.Reserve(id.Name);
    return;
  }
  for (const std::string& word : kept) reserved_.Reserve(word);
  for (const std::string& word : starters) reserved_.Reserve(word);
  for (const TIdentifier& id : identifiers_) {
    for (std::size_t length = 1; length < id.Name.size(); ++length) {
      if (starters.count(id.Name.substr(0, length)) != 0) {
        reserved_.Reserve(id.Name);
        break;
      }
    }
  }
}

void TGLSLMinifier::AssignShortIdentifierNames() {
  ReservePastedNames();
  macros_.clear();
  codeTokens_.clear();
  std::stable_sort(identifiers_.begin(), identifiers_.end(), [](const TIdentifier& x, const TIdentifier& y) {
    if (x.Count != y.Count) return x.Count > y.Count;
    return x.Name.size() > y.Name.size();
  });
  std::uint64_t counter = 0;
  for (std::size_t i = 0; i < identifiers_.size(); ++i) {
    TIdentifier& id = identifiers_[i];
    if (reserved_.IsReserved(id.Name)) {
      // An extension name reserved after this identifier was collected.
      id.NewName = id.Name;
    } else {
      std::string name;
      do {
        name = ShortName(counter++);
      } while (reserved_.IsReserved(name));
      id.NewName = std::move(name);
    }
    renames_.insert_or_assign(id.Name, id.NewName);
    positions_.insert_or_assign(id.Name, i);
  }
}

std::string_view TGLSLMinifier::RenameOf(std::string_view name) const {
  const auto it = renames_.find(name);
  return it != renames_.end() ? std::string_view(it->second) : name;
}

std::string TGLSLMinifier::MinifyShaderSource(std::string_view text) const {
  try {
    const std::string m = CompactShaderText(text);
    std::string out;
    out.reserve(m.size());
    std::size_t i = 0;
    const auto at = [&](std::size_t k) -> int { return k < m.size() ? static_cast<unsigned char>(m[k]) : kEnd; };
    bool inDirective = false;  // the rest of the current line is a directive's
    // The end of the line at `from`: its first line end that no splice
    // makes (splices stand only in texts whose lines are kept).
    const auto lineEnd = [&](std::size_t from) {
      std::size_t end = m.find('\n', from);
      while (end != std::string::npos && end > 0 && m[end - 1] == '\\') end = m.find('\n', end + 1);
      return std::min(end, m.size());
    };
    while (i < m.size()) {
      const int c = at(i);
      if (c == '\\' && at(i + 1) == '\n') {
        out.append("\\\n");
        i += 2;
        continue;
      }
      if (c == '\n') inDirective = false;
      if (c == '#' && !inDirective) {
        inDirective = true;
        // A directive line. Unless it defines, tests or removes macros, its
        // text is the compiler's or the driver's (a pragma's hint, an
        // extension's name, a file name) and is copied as written.
        std::size_t j = i + 1;
        while (at(j) == ' ' || at(j) == '\t' || (at(j) == '\\' && at(j + 1) == '\n')) j += at(j) == '\\' ? 2 : 1;
        std::size_t k = j;
        while (IsIdentifierPart(at(k))) ++k;
        if (!IsRenamedDirective(std::string_view(m).substr(j, k - j))) {
          const std::size_t end = lineEnd(i);
          out.append(m, i, end - i);
          i = end;
          continue;
        }
        out.append(m, i, k - i);
        i = k;
      } else if (c == '"') {
        // An extension's string (debugPrintfEXT) is copied as written, up to
        // its closing quote or the line end.
        std::size_t j = i + 1;
        while (j < m.size() && m[j] != '"' && m[j] != '\n') j += m[j] == '\\' && j + 1 < m.size() ? 2 : 1;
        if (at(j) == '"') ++j;
        out.append(m, i, j - i);
        i = j;
      } else if (IsDigit(c) || (c == '.' && IsDigit(at(i + 1)))) {
        i = CopyNumber(m, i, out);
      } else if (IsIdentifierStart(c)) {
        std::size_t j = i + 1;
        while (j < m.size() && IsIdentifierPart(static_cast<unsigned char>(m[j]))) ++j;
        const std::string_view word(m.data() + i, j - i);
        out.append(reserved_.IsReserved(word) ? word : RenameOf(word));
        i = j;
      } else {
        out += static_cast<char>(c);
        ++i;
      }
    }
    return out;
  } catch (...) {
    // A text that cannot be compacted is exported as written; the driver
    // reports its fault with the author's own line numbers.
    return std::string(text);
  }
}

std::string EscapeWideStringLiteral(std::u16string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char16_t c : text) {
    if (c < 0x80 && (IsLetter(c) || IsDigit(c) || IsOneOf(c, "._-$: "))) {
      out += static_cast<char>(c);
    } else if (c == u'\\') {
      out += "\\\\";
    } else if (c < 0x80) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
    }
  }
  return out;
}

}  // namespace gd
