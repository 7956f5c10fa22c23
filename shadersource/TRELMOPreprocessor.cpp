// The preprocessor object, the run loop, the directives and the output.
#include "shadersource/TRELMOPreprocessor.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "platform/Files.h"
#include "shadersource/TRELMOPreprocessorRun.h"
#include "shadersource/WEXLI.h"

namespace gd {

// Failures come back as values here: an unreadable file or a missing time gives an empty optional,
// which the include code turns into its own message. The time lookup uses the error_code form of
// last_write_time, so a missing file is no exception.
TTRELMOPreprocessorFileSystem HostFileSystem() {
  TTRELMOPreprocessorFileSystem fs;
  fs.FileExists = [](const std::string& path) { return platform::FileExists(path); };
  fs.ReadFile = [](const std::string& path) -> std::optional<std::string> {
    try {
      const std::vector<std::uint8_t> bytes = platform::ReadWholeFile(path);
      return std::string(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
      // The caller reports its own "I/O error" message for the include.
      return std::nullopt;
    }
  };
  fs.ModificationTime = [](const std::string& path) -> std::optional<std::time_t> {
    std::error_code ec;
    const auto when = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(when));
  };
  return fs;
}

TTRELMOPreprocessor::TTRELMOPreprocessor(char directiveChar)
    : DirectiveChar(directiveChar), FileSystem(HostFileSystem()) {}

TTRELMOPreprocessor::~TTRELMOPreprocessor() = default;

// The text and name are copied into the object first, because the run reads them from there. A new
// Run is made for each call, so macros and conditional state do not carry over, while the results
// stay in the object's own fields. The returned reference is to OutputText, which the next call
// clears and refills; copy it if it must last longer. If an error is raised, OutputText keeps what
// was written up to then.
const std::string& TTRELMOPreprocessor::Preprocess(std::string_view text, std::string_view fileName) {
  Text.assign(text);
  FileName.assign(fileName);
  trelmo::Run run(*this);
  run.Execute();
  return OutputText;
}

// The index is -1 before the first source is entered, so both ends of the range are tested and an
// index outside InputSources gives an empty name.
std::string TTRELMOPreprocessor::CurrentSourceName() const {
  if (CurrentSourceIndex < 0 || static_cast<std::size_t>(CurrentSourceIndex) >= InputSources.size()) return {};
  return InputSources[static_cast<std::size_t>(CurrentSourceIndex)].Name;
}

std::int32_t TTRELMOPreprocessor::CurrentLineNumber() const {
  return CurrentSourceIndex < 0 ? 0 : CurrentLine + 1;
}

namespace trelmo {

namespace {

struct DirectiveName {
  const char* name;
  Directive number;
};
// Several spellings share one number, so import behaves exactly as include_once does. A new
// directive needs an entry here and a case in HandleDirective; without the entry it is warned
// about and its line dropped.
constexpr DirectiveName kDirectiveNames[] = {
    {"include", kDirInclude},           {"include_next", kDirIncludeNext},
    {"include_once", kDirIncludeOnce},  {"includeonce", kDirIncludeOnce},
    {"import", kDirIncludeOnce},        {"include_next_once", kDirIncludeNextOnce},
    {"import_next", kDirIncludeNextOnce}, {"define", kDirDefine},
    {"undef", kDirUndef},               {"if", kDirIf},
    {"ifdef", kDirIfdef},               {"ifndef", kDirIfndef},
    {"elif", kDirElif},                 {"else", kDirElse},
    {"endif", kDirEndif},               {"line", kDirLine},
    {"pragma", kDirPragma},             {"error", kDirError},
    {"warning", kDirWarning},
};

// Whether two punctuator characters written side by side would read back as
// one C (or GLSL) token, or open a comment.
bool WouldPaste(std::int32_t a, std::int32_t b) {
  // The order of the pair matters: '-' then '>' would read back as an arrow, while '>' then '-'
  // would not. The pairs with ':' and '%' cover digraphs such as "<:" and "%>".
  switch (a) {
    case '+': return b == '+' || b == '=';
    case '-': return b == '-' || b == '=' || b == '>';
    case '*':
    case '^':
    case '!':
    case '=': return b == '=';
    case '/': return b == '=' || b == '/' || b == '*';
    case '%': return b == '=' || b == ':' || b == '>';
    case '&': return b == '&' || b == '=';
    case '|': return b == '|' || b == '=';
    case '<': return b == '<' || b == '=' || b == ':' || b == '%';
    case '>': return b == '>' || b == '=';
    case '#': return b == '#';
    case ':': return b == '>';
    default: return false;
  }
}

// The folder part of a path, with its trailing separator ("" for none).
std::string DirectoryPart(const std::string& path) {
  // Only '/' counts as a separator: "lib/a.inc" gives "lib/" and "a.inc" gives "". Because the
  // separator is kept, callers can append a name directly.
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// The directive character goes through unsigned char so that one above 127 does not become
// negative, where the reader keeps its internal marks.
Run::Run(TTRELMOPreprocessor& owner)
    : owner_(owner),
      limits_(owner.Limits),
      directiveChar_(static_cast<unsigned char>(owner.DirectiveChar)) {}

void Run::Execute() {
  for (const DirectiveName& d : kDirectiveNames) directives_.Add(d.name, d.number);
  DefinePredefinedMacros();

  owner_.InputSources.clear();
  owner_.PragmaInfo.clear();
  owner_.OutputInfo.clear();
  owner_.OutputText.clear();
  // Only a starting capacity: a quarter more than the input, at least 4096 bytes, so 10000 bytes
  // of text reserve 12500. The real bound on output is tested in Emit.
  owner_.OutputText.reserve(std::max<std::size_t>(4096, owner_.Text.size() + owner_.Text.size() / 4));
  owner_.CurrentSourceIndex = -1;
  owner_.CurrentLine = 0;
  owner_.CurrentColumn = 0;
  for (std::size_t i = 0; i < owner_.SourceNames.size(); ++i) {
    std::string folded = owner_.SourceNames[i];
    // Names are compared without regard to case, but only A to Z are folded; other bytes, such as
    // those of UTF-8 letters, must match exactly.
    for (char& ch : folded) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    sourceNameLookup_.emplace(std::move(folded), static_cast<std::int32_t>(i));
  }
  mode_ = 0;

  std::string text;
  LocationMap map;
  ReadSourceText(owner_.Text, text, map);
  if (const auto& numbers = owner_.MainTextLineNumbers; !numbers.empty()) {
    // Every segment of a location map lies on one source line.
    const std::int64_t last = static_cast<std::int64_t>(numbers.size()) - 1;
    for (SourceLocation& segment : map) {
      const std::int64_t line = segment.Line;
      const std::int64_t number = line <= last ? numbers[static_cast<std::size_t>(line)]
                                               : std::int64_t{numbers.back()} + (line - last);
      segment.Line = static_cast<std::int32_t>(std::clamp<std::int64_t>(number - 1, 0, INT32_MAX - 1));
    }
  }
  PushInput(owner_.MainSourceKind, owner_.FileName, std::move(text), std::move(map), -1, owner_.FileName);
  atLineStart_ = true;
  conditionalDepth_ = 0;

  // An include only pushes its text on the stack; this same loop then reads it. A directive
  // character counts only at the start of a line, and anywhere else it is written out as text.
  while (stackCount_ > 0) {
    const std::uint8_t kind = NextToken();
    if (atLineStart_ && IsDirectiveToken(kind)) {
      ConsumeDigraphColon();
      HandleDirective();
      continue;
    }
    WriteToken(kind);
  }
}

void Run::Emit(std::string_view s) {
  if (s.empty()) return;
  std::string& out = owner_.OutputText;
  // Tested before appending, so a token that would pass the limit is not written in part. The cap
  // of 0x7FFFFFFF holds whatever the limit says, because positions are kept as 32-bit signed
  // numbers.
  if (out.size() + s.size() > std::min<std::size_t>(limits_.MaxOutputLength, 0x7FFFFFFF)) {
    RaiseError("output too large");
  }
  auto& info = owner_.OutputInfo;
  // A new item starts only when the source or line changes; otherwise the last one grows. "ab" and
  // then "c" from one line give a single item from 0 to 3.
  if (info.empty() || info.back().SourceIndex != owner_.CurrentSourceIndex ||
      info.back().Line != owner_.CurrentLine) {
    const auto pos = static_cast<std::int32_t>(out.size());
    info.push_back({pos, pos, pos, owner_.CurrentSourceIndex, owner_.CurrentLine, owner_.CurrentColumn});
  }
  out.append(s);
  info.back().EndPosition = static_cast<std::int32_t>(out.size());
}

void Run::WriteToken(std::uint8_t kind) {
  if (kind == kCharacter) {
    const std::int32_t c = tok_.Value;
    if (c <= 0) return;  // separator and paint marks, the end of input, NUL
    // Punctuators that meet at the edge of a macro expansion stay apart, so
    // that x-NEG with NEG defined as -1 does not read back as x--1.
    if (lastPunctuator_ != 0 && lastPunctuatorGeneration_ != lastReadGeneration_ &&
        WouldPaste(lastPunctuator_, c)) {
      Emit(" ");
    }
    // Blanks and characters outside ASCII reset this to 0, since punctuators with something
    // between them cannot join.
    lastPunctuator_ = c > 32 && c < 127 ? c : 0;  // letters and digits never form character tokens
    lastPunctuatorGeneration_ = lastReadGeneration_;
    Emit(tok_.Text);
    // Blanks leave the flag as it is, so an indented directive is still recognised.
    if (c == '\n') atLineStart_ = true;
    else if (c != 9 && c != 11 && c != 12 && c != 13 && c != 32) atLineStart_ = false;
    return;
  }
  lastPunctuator_ = 0;
  // The token's text holds the quotes but not the prefix, which has to be rebuilt from the kind.
  if (IsStringKind(kind) || IsCharacterLiteralKind(kind)) Emit(LiteralPrefix(kind));
  Emit(tok_.Text);
  atLineStart_ = false;
}

// Takes the kind of the token read last. A newline already read is written out, which keeps the
// line in the output and marks the next line's start; otherwise the rest of the line is skipped.
void Run::GiveUpLine(std::uint8_t kind) {
  if (kind == kCharacter && tok_.Value == '\n') WriteToken(kind);
  else if (!IsLineEnd(kind)) SkipRestOfLine();
}

void Run::HandleDirective() {
  const std::uint8_t kind = NextNonBlankRawToken();
  if (IsLineEnd(kind)) return;  // a directive character alone on its line
  const std::string name = Spelling();
  // Anything but an identifier gets 0 and ends in the default branch, so a number after the
  // directive character is warned about like an unknown name.
  const std::int64_t directive = kind == kIdentifier ? directives_.Get(name) : 0;
  switch (directive) {
    case kDirInclude: HandleInclude(false, false); return;
    case kDirIncludeNext: HandleInclude(true, false); return;
    case kDirIncludeOnce: HandleInclude(false, true); return;
    case kDirIncludeNextOnce: HandleInclude(true, true); return;
    case kDirDefine: HandleDefine(); return;
    case kDirUndef: HandleUndef(); return;
    case kDirIf:
    case kDirIfdef:
    case kDirIfndef:
    case kDirElif:
    case kDirElse:
    case kDirEndif: HandleConditional(directive); return;
    case kDirLine: HandleLine(); return;
    case kDirPragma: HandlePragma(); return;
    case kDirError: HandleMessage(true); return;
    case kDirWarning: HandleMessage(false); return;
    default:
      Warning("undefined statement: " + name);
      SkipRestOfLine();
      return;
  }
}

void Run::HandleInclude(bool next, bool once) {
  const std::uint8_t savedMode = mode_;
  // Restored on both normal exits. An error needs no restoring, because it ends the Run.
  mode_ = 1;
  std::string excluded;
  if (next) {
    Warning(D() + "include_next is a GCC extension!");
    excluded = owner_.CurrentSourceName();
  }
  std::string name;
  bool angled = false;
  // Read with macro expansion, so the file name may come from a macro.
  const std::uint8_t kind = NextNonBlankToken();
  if (kind == kCharacter && tok_.Value == '<') {
    angled = true;
    for (;;) {
      // An angled name is read character by character, so quotes or slashes inside it do not form
      // tokens. Negative values are internal marks and are left out of the name.
      const std::int32_t c = ReadChar();
      if (c == '\n' || c == kEnd) RaiseError(D() + "include: missing >");
      if (c == '>') break;
      if (c >= 0) AppendCodePointUTF8(name, c);
    }
  } else if (kind == kStringLiteral && tok_.Text.size() >= 2 && tok_.Text.front() == '"') {
    if (tok_.Text.back() != '"') RaiseError(D() + "include: missing \"");
    name = tok_.Text.substr(1, tok_.Text.size() - 2);
  } else {
    RaiseError(D() + "include: missing filename");
  }
  const std::string shown = angled ? "<" + name + ">" : "\"" + name + "\"";

  // Quoted names are looked up next to the including file first, then next
  // to the main text; then in the include folders; then as given.
  std::vector<std::string> candidates;
  if (!angled) {
    if (const TInputStackItem* includer = TopSourceItem()) candidates.push_back(DirectoryPart(includer->Path) + name);
    if (!owner_.InputSources.empty()) candidates.push_back(DirectoryPart(owner_.InputSources.front().Name) + name);
  }
  // Folder and name are joined as they are: "inc/" finds "inc/a.inc", but "inc" would look for
  // "inca.inc".
  for (const std::string& folder : owner_.IncludeDirectories) candidates.push_back(folder + name);
  candidates.push_back(name);
  std::string path;
  bool found = false;
  for (const std::string& candidate : candidates) {
    if (candidate != excluded && owner_.FileSystem.FileExists && owner_.FileSystem.FileExists(candidate)) {
      path = candidate;
      found = true;
      break;
    }
  }
  if (!found) RaiseError(D() + "include: File " + shown + " not found");

  // Compares the name as written, not the path found. It comes after the search, so a file that
  // cannot be found raises an error even here.
  if (once && fileSourceNames_.count(name) != 0) {
    mode_ = savedMode;
    return;
  }
  // Tested before the file is read, so a file that includes itself without end stops here.
  if (includeDepth_ >= limits_.MaxIncludeDepth) RaiseError(D() + "include: File " + shown + " nested too deeply");
  std::optional<std::string> contents;
  if (owner_.FileSystem.ReadFile) contents = owner_.FileSystem.ReadFile(path);
  if (!contents) RaiseError(D() + "include: File " + shown + " I/O error");
  if (contents->size() > limits_.MaxInputLength) RaiseError("input too large");

  std::string text;
  LocationMap map;
  ReadSourceText(*contents, text, map);
  // A file starts with an empty hide set: the macro that named it (as in
  // include FILE with FILE defined) stays expandable inside it.
  PushInput(1, name, std::move(text), std::move(map), -1, path);
  mode_ = savedMode;
}

void Run::HandleConditional(std::int64_t directive) {
  switch (directive) {
    case kDirIf:
      // Counted before the condition is tested, because SkipGroup lowers the depth itself when it
      // meets the endif. The other order would take it below its true value.
      ++conditionalDepth_;
      SkipFalseBranches(EvaluateCondition());
      return;
    case kDirIfdef:
    case kDirIfndef: {
      // Read raw, since expansion would replace the very name being asked about.
      const std::uint8_t kind = NextNonBlankRawToken();
      if (kind != kIdentifier) {
        Warning(D() + (directive == kDirIfdef ? "ifdef" : "ifndef") + ": missing identifier");
        GiveUpLine(kind);
        return;
      }
      ++conditionalDepth_;
      const bool isDefined = FindMacro(tok_.Text) >= 0;
      SkipFalseBranches(directive == kDirIfdef ? isDefined : !isDefined);
      return;
    }
    case kDirElif:
    case kDirElse:
      if (conditionalDepth_ == 0) RaiseError("missing #if");
      // Meeting elif or else while reading text means the branch before it was taken. All later
      // branches are skipped up to the endif without evaluating their conditions, and SkipGroup
      // has lowered the depth by then.
      while (SkipGroup() != kDirEndif) {
      }
      SkipRestOfLine();
      return;
    case kDirEndif:
      if (conditionalDepth_ == 0) RaiseError("missing #if");
      --conditionalDepth_;
      SkipRestOfLine();
      return;
    default:
      return;
  }
}

// Returns with reading placed at the branch to keep, or after the endif if there is none. For if
// 0, elif 0, else, the first skip stops at elif, whose condition fails; the second stops at else,
// and its lines are read as text.
void Run::SkipFalseBranches(bool condition) {
  while (!condition) {
    if (SkipGroup() == kDirElif) {
      condition = EvaluateCondition();
    } else {
      SkipRestOfLine();
      return;
    }
  }
}

// Skips the lines of a group whose condition failed, up to the elif, else or
// endif that belongs to it; returns which one. Lines are read raw, but the
// name after a directive character is read with macro expansion (where text
// is read, directive names are taken as written).
std::int64_t Run::SkipGroup() {
  int nesting = 1;
  // Starts false because the rest of the opening directive's line is still unread.
  bool lineStart = false;
  for (;;) {
    const std::uint8_t kind = NextRawToken();
    if (kind == kCharacter && tok_.Value == kEnd) RaiseError("missing #endif");
    if (kind == kCharacter && tok_.Value == '\n') {
      lineStart = true;
      continue;
    }
    if (kind == kCharacter && (IsBlank(tok_.Value) || tok_.Value == kSeparator)) continue;
    if (!lineStart || !IsDirectiveToken(kind)) {
      lineStart = false;
      continue;
    }
    lineStart = false;
    ConsumeDigraphColon();
    std::uint8_t nameKind;
    do {
      nameKind = NextToken();
    } while (nameKind == kCharacter && (IsBlank(tok_.Value) || tok_.Value == kSeparator));
    // The newline was taken while looking for a name, so the next line's start must be marked here
    // or a directive on it would be missed.
    if (nameKind == kCharacter && tok_.Value == '\n') {
      lineStart = true;
      continue;
    }
    if (nameKind == kCharacter && tok_.Value == kEnd) RaiseError("missing #endif");
    if (nameKind != kIdentifier) continue;
    const std::int64_t directive = directives_.Get(tok_.Text);
    switch (directive) {
      case kDirIf:
      case kDirIfdef:
      case kDirIfndef:
        ++nesting;
        break;
      case kDirEndif:
        // Nesting starts at 1 for the skipped group itself. An inner if raises it to 2 and its
        // endif brings it back to 1, so only the outer endif returns.
        if (nesting == 1) {
          --conditionalDepth_;
          return kDirEndif;
        }
        --nesting;
        break;
      case kDirElif:
      case kDirElse:
        if (nesting == 1) return directive;
        break;
      default:
        break;
    }
  }
}

void Run::HandleLine() {
  const std::uint8_t savedMode = mode_;
  mode_ = 1;
  // The file or main text that holds the directive.
  const TInputStackItem* holder = TopSourceItem();
  // Kept as an index because reading tokens can push and pop inputs, which may move the stack's
  // storage and leave the pointer stale. It is checked against the stack again before use.
  const std::size_t holderIndex = holder ? static_cast<std::size_t>(holder - stack_.data()) : 0;
  std::uint8_t kind = NextNonBlankToken();
  if (kind != kNumber) {
    Warning(D() + "line: missing number");
    GiveUpLine(kind);
    mode_ = savedMode;
    return;
  }
  // ISO C (6.10.4) allows no line number above 2147483647; the number is
  // not wrapped into range.
  const std::optional<std::int32_t> parsed = ParseLineNumber(tok_.Text);
  if (!parsed) RaiseError(D() + "line: number out of range");
  const std::int64_t number = *parsed;
  kind = NextNonBlankToken();
  const bool lineEndRead = IsLineEnd(kind);
  std::int32_t source = -1;
  if (!lineEndRead) {
    if (IsStringKind(kind)) {
      const std::string& s = tok_.Text;
      if (s.size() < 2) RaiseError(D() + "line: string not closed");
      if (s.front() != s.back()) RaiseError(D() + "line: invalid string");
      source = RegisterSource(1, UnescapeText(std::string_view(s).substr(1, s.size() - 2)));
    } else if (kind == kIdentifier) {
      source = RegisterSource(1, tok_.Text);
    }
    SkipRestOfLine();
  }
  mode_ = savedMode;
  // Lines after the directive count on from the given number.
  if (holder && holderIndex < stackCount_ && stack_[holderIndex].Kind <= 1) {
    TInputStackItem* item = &stack_[holderIndex];
    const std::int64_t directiveLine = lineEndRead ? item->Line : MapLineAt(*item, item->Position);
    item->LineDelta = (number - 1) - (directiveLine + 1);
    if (source >= 0) {
      item->SourceIndex = source;
      owner_.CurrentSourceIndex = source;
    }
  }
  // The newline is taken here only if it was not read above; one is then written in either case,
  // so the directive leaves exactly one line end.
  if (!lineEndRead && PeekChar() == '\n') ReadChar();
  Emit("\n");
  atLineStart_ = true;
  // Emit bypasses WriteToken, so the state WriteToken would keep is set by hand.
  lastPunctuator_ = 0;
}

void Run::HandlePragma() {
  std::string text;
  ReadRestOfLine(&text);
  if (PeekChar() == '\n') ReadChar();
  owner_.PragmaInfo.push_back({static_cast<std::int32_t>(owner_.OutputText.size()), std::move(text)});
}

void Run::HandleMessage(bool isError) {
  SkipBlanks();
  std::string text;
  for (;;) {
    // Raw tokens keep macro names in the message as the author wrote them.
    const std::uint8_t kind = NextRawToken();
    if (IsLineEnd(kind)) break;
    AppendSpelling(text);
    if (text.size() > limits_.MaxInputLength) RaiseError("input too large");
  }
  if (isError) RaiseError(text);
  Warning(text);
}

}  // namespace trelmo
}  // namespace gd
