// Macros of the preprocessor: the table, define and undef, the predefined and
// built-in macros, and NextToken, which expands macros by pushing their
// replacement texts as inputs.
//
// Every input carries a hide set, the macros whose names it may not expand;
// a replacement's hide set is that of the macro name plus the macro itself.
// Hide sets live in an arena of nodes (macro, parent) for the run, so adding
// a name is one node and an input holds one index.
#include <array>
#include <ctime>

#include "shadersource/TRELMOPreprocessorRun.h"
#include "shadersource/WEXLI.h"

namespace gd::trelmo {

namespace {

// The order must match the Builtin enum, because DefinePredefinedMacros gives entry i the code i +
// 1: "__LINE__" at index 1 gets 2, which is kLine.
constexpr std::array<const char*, 9> kBuiltinNames = {
    "__FILE__",    "__LINE__",    "__TIME__",          "__DATE__",     "_Pragma",
    "__BASE_FILE__", "__COUNTER__", "__INCLUDE_LEVEL__", "__TIMESTAMP__"};
enum Builtin : std::uint8_t {
  // Codes start at 1 because 0 in TMacro::Builtin marks an ordinary macro, which NextToken expands
  // from its body.
  kFile = 1,
  kLine,
  kTime,
  kDate,
  kPragma,
  kBaseFile,
  kCounter,
  kIncludeLevel,
  kTimestamp,
};

struct FixedMacro {
  const char* name;
  const char* body;
};
// These are defined after owner_.Defines, so an entry here replaces a user definition of the same
// name; owner_.Undefines can still remove it.
constexpr FixedMacro kFixedMacros[] = {
    {"__TRELMO__", "1"},
    {"__STDC__", "1"},
    {"__STDC_HOSTED__", "1"},
    {"__STDC_NO_ATOMICS__", "1"},
    {"__STDC_NO_COMPLEX__", "1"},
    {"__STDC_NO_THREADS__", "1"},
    {"__STDC_NO_VLA__", "1"},
    {"__STDC_UTF_16__", "1"},
    {"__STDC_UTF_32__", "1"},
    {"__SIZE_TYPE__", "unsigned int"},
    {"__PTRDIFF_TYPE__", "int"},
    {"__WCHAR_TYPE__", "int"},
    {"__STDC_VERSION__", "201112L"},
    {"__STDC_ISO_10646__", "201103L"},
    {"__SIZEOF_POINTER__", "4"},
    {"__SIZEOF_PTRDIFF_T__", "4"},
    {"__SIZEOF_SIZE_T__", "4"},
    {"__SIZEOF_CHAR__", "1"},
    {"__SIZEOF_SHORT__", "2"},
    {"__SIZEOF_INT__", "4"},
    {"__SIZEOF_FLOAT__", "4"},
    {"__SIZEOF_LONG__", "8"},
    {"__SIZEOF_LONG_LONG__", "8"},
    {"__SIZEOF_DOUBLE__", "8"},
    {"__SIZEOF_LONG_DOUBLE__", "8"},
    {"__alignof__", "alignof"},
    {"__const__", "const"},
    {"__inline__", "inline"},
    {"__restrict", "restrict"},
    {"__restrict__", "restrict"},
    {"__signed__", "signed"},
    {"__typeof__", "typeof"},
    {"__volatile__", "volatile"},
};

// Indexed by tm_mon, which counts from 0 for January.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by tm_wday, which counts from 0 for Sunday.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string TwoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Adds the quotes only. Text that may hold quotes or backslashes has to go through EscapeText
// first, as __FILE__ and __BASE_FILE__ do.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

bool IsBlankOrLineEnd(char c) { return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32; }

// Which argument positions get their first token read with expansion: those
// the body uses only plainly. A stringized, charized or pasted use wants the
// argument as written (ISO C 6.10.3.1), and the first token is then read raw
// as before; the later tokens of every argument are expanded as they are
// collected.
void ComputeFirstTokenExpansion(TMacro& macro) {
  // One slot for each named parameter and a last one shared by the variadic arguments: with two
  // parameters, slots 0 and 1 are named and slot 2 is __VA_ARGS__.
  const std::size_t slots = static_cast<std::size_t>(macro.ParamCount) + 1;
  std::vector<bool> plain(slots, false), special(slots, false);
  const auto& body = macro.Body;
  auto isSeparatorAt = [&](std::size_t j) {
    return j < body.size() && body[j].Kind == TMacroBodyItem::kSeparatorItem;
  };
  for (std::size_t j = 0; j < body.size(); ++j) {
    const TMacroBodyItem& item = body[j];
    std::size_t slot;
    if (item.Kind == TMacroBodyItem::kParameter) slot = static_cast<std::size_t>(item.ParamIndex);
    else if (item.Kind == TMacroBodyItem::kVariadicArguments) slot = slots - 1;
    else continue;
    // Steps over text items that HandleDefine emptied when it trimmed the blank before "##". In "a
    // ## b" the items are a, an empty text, the separator and b, and a still has to count as
    // pasted.
    std::size_t next = j + 1;
    while (next < body.size() && body[next].Kind == TMacroBodyItem::kText && body[next].Text.empty()) ++next;
    const bool pasted = (j > 0 && isSeparatorAt(j - 1)) || isSeparatorAt(next);
    if (item.Stringify || item.Charify || pasted) special[slot] = true;
    else plain[slot] = true;
  }
  macro.ExpandFirstToken.assign(slots, false);
  // One special use outweighs any number of plain ones: with the body "x #x", x is both, so its
  // first token is read raw. A parameter the body does not use is read raw too.
  for (std::size_t s = 0; s < slots; ++s) macro.ExpandFirstToken[s] = plain[s] && !special[s];
}

}  // namespace

// Turns text into the inside of a string or character literal; the caller adds the quotes. With
// neither flag set the text comes back unchanged, internal marks included.
std::string EscapeText(std::string_view text, bool stringify, bool charify) {
  if (!stringify && !charify) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The marks are internal to the replacement text and must not show up in a literal, so they
    // are dropped. The test of the first byte spares ordinary text the three comparisons.
    if (static_cast<unsigned char>(text[pos]) == 0xFD && text.size() - pos >= 6 &&
        (text.substr(pos, 6) == kSeparatorMark || text.substr(pos, 6) == kPaintMark ||
         text.substr(pos, 6) == kBoundaryMark)) {
      pos += 6;
      continue;
    }
    AppendCEscapedCodePoint(out, DecodeUTF8CharAndAdvance(text, pos));
    // A character literal takes the first code point only: "abc" gives a. Marks in front of it
    // have already been skipped and do not count.
    if (charify) break;
  }
  return out;
}

// Decodes the escapes of a literal whose quotes are already removed; HandlePragmaOperator uses it
// for the text of _Pragma.
std::string UnescapeText(std::string_view text) {
  std::string out;
  auto hex = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
  };
  // Reads `count` hexadecimal digits at text[at]; -1 when they are not there.
  auto readHex = [&](std::size_t at, int count) -> std::int64_t {
    if (at + static_cast<std::size_t>(count) > text.size()) return -1;
    std::uint32_t v = 0;
    for (int k = 0; k < count; ++k) {
      const int d = hex(text[at + static_cast<std::size_t>(k)]);
      if (d < 0) return -1;
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    // The 64-bit result keeps the valid value 0xFFFFFFFF apart from the -1 that reports missing
    // digits.
    return v;
  };
  auto appendCodePoint = [&](std::uint32_t cp) {
    // Values above 0x7FFFFFFF do not fit the signed parameter and are passed as -1.
    AppendCodePointUTF8(out, cp > 0x7FFFFFFF ? -1 : static_cast<std::int32_t>(cp));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) break;  // a backslash at the end is dropped
    const char e = text[i + 1];
    i += 2;
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'u':
      case 'U': {
        const int count = e == 'u' ? 4 : 8;
        const std::int64_t v = readHex(i, count);
        if (v < 0) {
          out += '\\';
          out += e;
        } else {
          appendCodePoint(static_cast<std::uint32_t>(v));
          i += static_cast<std::size_t>(count);
        }
        break;
      }
      case 'x':
      case 'X': {
        // Takes exactly two digits: \x414 gives the code point 0x41 and then the character 4.
        const std::int64_t v = readHex(i, 2);
        if (v < 0) {
          out += '\\';
          out += e;
        } else {
          appendCodePoint(static_cast<std::uint32_t>(v));
          i += 2;
        }
        break;
      }
      default:
        // The first digit is already in e, and each further one multiplies by 8 and adds: \101
        // goes 1, 8, 65, which is A.
        if (e >= '0' && e <= '7') {
          std::uint32_t v = static_cast<std::uint32_t>(e - '0');
          while (i < text.size() && text[i] >= '0' && text[i] <= '7') v = v * 8 + static_cast<std::uint32_t>(text[i++] - '0');
          appendCodePoint(v);
        } else {
          out += e;  // \" \' \? \\ and any other character stand for themselves
        }
        break;
    }
  }
  return out;
}

// Walks the parent links from the newest macro to the oldest. A negative index is the empty set,
// so the loop ends there; the cost is at most the set's Size.
bool Run::HideSetHas(std::int32_t set, std::int32_t macro) const {
  for (std::int32_t s = set; s >= 0; s = hideNodes_[static_cast<std::size_t>(s)].Parent) {
    if (hideNodes_[static_cast<std::size_t>(s)].Macro == macro) return true;
  }
  return false;
}

// Returns the index of a new node and leaves the old set as it was, so inputs that share it are
// unaffected. Duplicates are not looked for; NextToken tests HideSetHas before it adds an ordinary
// macro.
std::int32_t Run::HideSetAdd(std::int32_t set, std::int32_t macro) {
  const std::int32_t size = set < 0 ? 1 : hideNodes_[static_cast<std::size_t>(set)].Size + 1;
  // Size equals the nesting depth of expansions. With a limit of 3, a chain in which A yields B, B
  // yields C and C yields D raises the error at D, whose set would have size 4.
  if (size > limits_.MaxExpansionDepth) {
    RaiseError(macros_[static_cast<std::size_t>(macro)].Name + ": expansion nested too deeply");
  }
  hideNodes_.push_back({macro, set, size});
  return static_cast<std::int32_t>(hideNodes_.size() - 1);
}

void Run::DefineMacro(const std::string& name, std::vector<TMacroBodyItem> body, std::int32_t paramCount,
                      bool functionLike, bool variadic, std::uint8_t builtin) {
  // The name table stores the index plus one, so that 0 can mean that the name is not there.
  const std::int64_t slot = macroNames_.Get(name);
  std::size_t index;
  if (slot > 0) {
    // A redefinition reuses the entry. Hide sets refer to macros by index, so the index of a name
    // has to stay the same for the whole run.
    index = static_cast<std::size_t>(slot - 1);
  } else {
    index = macros_.size();
    // This may move the elements of macros_, so a TMacro reference must not be kept across a call
    // that can define a macro; keep the index instead.
    macros_.emplace_back();
    macros_[index].Name = name;
    macroNames_.Add(name, static_cast<std::int64_t>(index) + 1);
  }
  TMacro& macro = macros_[index];
  macro.Defined = true;
  macro.Body = std::move(body);
  macro.ParamCount = paramCount;
  macro.FunctionLike = functionLike;
  macro.Variadic = variadic;
  macro.Builtin = builtin;
  // Has to come after Body and ParamCount are set, since the flags are worked out from both.
  ComputeFirstTokenExpansion(macro);
}

void Run::UndefineMacro(const std::string& name) {
  const std::int64_t slot = macroNames_.Get(name);
  // Only the flag is cleared. The entry stays because open inputs may still name its index in
  // their hide sets. An unknown name is ignored.
  if (slot > 0) macros_[static_cast<std::size_t>(slot - 1)].Defined = false;
}

// Returns -1 both for a name that was not seen before and for one that has been undefined.
std::int32_t Run::FindMacro(std::string_view name) const {
  const std::int64_t slot = macroNames_.Get(name);
  if (slot <= 0 || !macros_[static_cast<std::size_t>(slot - 1)].Defined) return -1;
  return static_cast<std::int32_t>(slot - 1);
}

// The order decides who wins: built-ins come first, so owner_.Defines can replace them with
// ordinary macros; the fixed macros then replace user definitions; the undefines come last and can
// remove any of these.
void Run::DefinePredefinedMacros() {
  for (std::size_t i = 0; i < kBuiltinNames.size(); ++i) {
    DefineMacro(kBuiltinNames[i], {}, 0, false, false, static_cast<std::uint8_t>(i + 1));
  }
  auto textBody = [](const std::string& value) {
    std::vector<TMacroBodyItem> body;
    // An empty value gives a macro without body items, so "NAME=" expands to nothing.
    if (!value.empty()) {
      body.emplace_back();
      body.back().Text = value;
    }
    return body;
  };
  for (const std::string& line : owner_.Defines) {
    // Splits at the first '=', so "A=B=C" defines A as B=C. A line without '=' defines the name as
    // 1.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) DefineMacro(line, textBody("1"), 0, false, false, 0);
    else DefineMacro(line.substr(0, eq), textBody(line.substr(eq + 1)), 0, false, false, 0);
  }
  for (const FixedMacro& m : kFixedMacros) DefineMacro(m.name, textBody(m.body), 0, false, false, 0);
  for (const std::string& name : owner_.Undefines) UndefineMacro(name);
}

// Reads the line with raw tokens, so macros named in the body are not expanded until the macro is
// used. DefineMacro is called only at the end; each early return leaves an earlier definition of
// the name in force.
void Run::HandleDefine() {
  std::uint8_t kind = NextNonBlankRawToken();
  if (kind != kIdentifier) {
    Warning(D() + "define: missing macro name");
    GiveUpLine(kind);
    return;
  }
  const std::string name = tok_.Text;
  std::vector<std::string> params;
  std::unordered_map<std::string, std::int32_t> paramIndex;
  bool functionLike = false;
  bool variadic = false;
  // Blanks are not skipped here, because only a '(' directly after the name starts a parameter
  // list. "F (x)" defines an object-like macro with the body (x).
  kind = NextRawToken();
  if (kind == kCharacter && tok_.Value == '(') {
    functionLike = true;
    for (;;) {
      kind = NextNonBlankRawToken();
      // The ellipsis arrives as a kNumber token with the text "...". It must be the last entry, so
      // the loop ends and the check below expects ')'.
      if (kind == kNumber && tok_.Text == "...") {
        variadic = true;
        kind = NextNonBlankRawToken();
        break;
      }
      // Also the way out for an empty list: in F() the kind and value of ')' are kept for the
      // check below.
      if (kind != kIdentifier) break;
      // emplace keeps the first position of a repeated name, while params counts both: F(a, a)
      // takes two arguments, and a in the body means the first.
      paramIndex.emplace(tok_.Text, static_cast<std::int32_t>(params.size()));
      params.push_back(tok_.Text);
      kind = NextNonBlankRawToken();
      if (kind != kCharacter || tok_.Value != ',') break;
    }
    if (kind != kCharacter || tok_.Value != ')') {
      Warning(D() + "define: bad macro parameter");
      GiveUpLine(kind);
      return;
    }
    kind = NextRawToken();
  }
  while (kind == kCharacter && IsBlank(tok_.Value)) kind = NextRawToken();

  std::vector<TMacroBodyItem> body;
  bool stringify = false;
  bool charify = false;
  auto append = [&](std::uint8_t itemKind, std::int32_t param, std::string text) {
    TMacroBodyItem item;
    item.Kind = itemKind;
    item.ParamIndex = param;
    item.Text = std::move(text);
    item.Stringify = stringify;
    item.Charify = charify;
    // The flags apply to the one item that follows the operator, so they are cleared as soon as an
    // item has taken them.
    stringify = charify = false;
    body.push_back(std::move(item));
  };
  while (!IsLineEnd(kind)) {
    if (IsDirectiveToken(kind)) {
      ConsumeDigraphColon();
      // The separator goes in before the meaning of '#' is known. The next token decides: '@'
      // charizes the next item, a second '#' pastes, and anything else leaves a stringize pending.
      TMacroBodyItem separator;
      separator.Kind = TMacroBodyItem::kSeparatorItem;
      body.push_back(separator);
      const std::size_t separatorIndex = body.size() - 1;
      kind = NextRawToken();
      if (kind == kCharacter && tok_.Value == '@') {
        kind = NextRawToken();
        charify = true;
      } else if (IsDirectiveToken(kind)) {
        ConsumeDigraphColon();
        kind = NextRawToken();
        // A "##" after a pending '#' or '#@' is its operand, not a paste. The separator just added
        // becomes the text "##", so "# ##" yields a string of two number signs.
        if (stringify || charify) {
          TMacroBodyItem& item = body[separatorIndex];
          item.Kind = TMacroBodyItem::kText;
          item.Text = "##";
          item.Stringify = stringify;
          item.Charify = charify;
          stringify = charify = false;
        } else if (separatorIndex > 0 && body[separatorIndex - 1].Kind == TMacroBodyItem::kText) {
          // Blanks before "##" would keep the two sides apart, so they are cut here; those after
          // it are skipped below. The item may become empty but stays in the body.
          std::string& before = body[separatorIndex - 1].Text;
          while (!before.empty() && IsBlank(static_cast<unsigned char>(before.back()))) before.pop_back();
        }
      } else {
        stringify = true;
      }
      while (kind == kCharacter && IsBlank(tok_.Value)) kind = NextRawToken();
      continue;
    }
    if (kind == kIdentifier && tok_.Text == "__VA_ARGS__") {
      if (!variadic) {
        Warning(D() + "define: __VA_ARGS__ not allowed here");
        SkipRestOfLine();
        return;
      }
      append(TMacroBodyItem::kVariadicArguments, -1, {});
    } else if (auto param = kind == kIdentifier ? paramIndex.find(tok_.Text) : paramIndex.end();
               param != paramIndex.end()) {
      append(TMacroBodyItem::kParameter, param->second, {});
    } else if (kind != kCharacter) {
      append(TMacroBodyItem::kText, -1, Spelling());
    } else if (tok_.Value != '\r') {
      // Carriage returns are left out, so lines that end in CR LF do not carry one into the body.
      append(TMacroBodyItem::kText, -1, tok_.Text);
    }
    kind = NextRawToken();
  }
  DefineMacro(name, std::move(body), static_cast<std::int32_t>(params.size()), functionLike, variadic, 0);
}

void Run::HandleUndef() {
  const std::uint8_t kind = NextNonBlankRawToken();
  if (kind == kIdentifier) {
    UndefineMacro(tok_.Text);
    SkipRestOfLine();
    return;
  }
  Warning(D() + "undef: missing macro name");
  GiveUpLine(kind);
}

void Run::PushExpansion(std::int32_t macro, std::string text, std::int32_t hideSet) {
  TMacro& m = macros_[static_cast<std::size_t>(macro)];
  // A macro's text is registered as a source on its first expansion, and later expansions reuse
  // that index.
  if (m.SourceIndex < 0) m.SourceIndex = RegisterSource(2, m.Name);
  PushInput(2, m.Name, std::move(text), {}, hideSet, {}, m.SourceIndex);
}

// Returns the next token that needs no further expansion. Each expansion pushes an input and
// loops, so a replacement is read again and may expand in turn, and an empty one simply leads on
// to what follows.
std::uint8_t Run::NextToken() {
  for (;;) {
    // Finished inputs must go before the hide set is read. In "A A" the second A would otherwise
    // be looked up with the hide set of the first one's replacement and stay unexpanded.
    PopExhausted();
    const std::int32_t hideSet = stackCount_ > 0 ? stack_[stackCount_ - 1].HideSet : -1;
    const std::uint8_t kind = NextRawToken();
    if (kind != kIdentifier || tok_.Painted) return kind;
    const std::int32_t index = FindMacro(tok_.Text);
    if (index < 0) return kind;
    const TMacro& macro = macros_[static_cast<std::size_t>(index)];
    if (macro.Builtin != 0) {
      ExpandBuiltin(index, hideSet);
      continue;
    }
    // Stops recursion: with A defined as A, the inner A is read under a hide set that holds A and
    // is returned. The paint keeps it from expanding later, even where A is no longer hidden.
    if (HideSetHas(hideSet, index)) {
      tok_.Painted = true;
      return kind;
    }
    if (!macro.FunctionLike) {
      std::string replacement;
      // Separators add nothing here, which is what pastes in an object-like macro: the body "a ##
      // b" gives the text ab, read as one identifier.
      for (const TMacroBodyItem& item : macro.Body) {
        if (item.Kind == TMacroBodyItem::kText) replacement += EscapeText(item.Text, item.Stringify, item.Charify);
      }
      PushExpansion(index, std::move(replacement), HideSetAdd(hideSet, index));
      continue;
    }
    int n = 0;
    // Without a '(' the name is an ordinary identifier. Only peeking is done so far, so the blanks
    // after it are still there to be read.
    if (PeekPastBlanks(n) != '(') return kind;
    // Consumes the n blanks and the '(' itself: for "F  (" n is 2 and three characters are read.
    for (int k = 0; k <= n; ++k) ReadChar();
    std::vector<std::string> args;
    CollectArguments(index, args);
    // Looked up again by index, because a definition made while the arguments were read could have
    // moved macros_.
    const TMacro& invoked = macros_[static_cast<std::size_t>(index)];
    const auto count = static_cast<std::int32_t>(args.size());
    // BuildReplacement indexes args by parameter without a check, so too few must stop here. With
    // two parameters a variadic macro takes two or more arguments, any other exactly two.
    if (count < invoked.ParamCount || (count > invoked.ParamCount && !invoked.Variadic)) {
      RaiseError(invoked.Name + ": Wrong amount of parameters");
    }
    PushExpansion(index, BuildReplacement(invoked, args), HideSetAdd(hideSet, index));
  }
}

std::uint8_t Run::NextNonBlankToken() {
  std::uint8_t kind;
  do {
    kind = NextToken();
  } while (kind == kCharacter && IsBlank(tok_.Value));
  return kind;
}

std::uint8_t Run::ReadArgumentStart(std::int32_t macro, std::size_t argIndex) {
  const TMacro& m = macros_[static_cast<std::size_t>(macro)];
  // Extra arguments share the variadic slot: with one named parameter, arguments 1, 2 and 3 all
  // use slot 1. The vector has at least one element, so the subtraction cannot wrap.
  const std::size_t slot = std::min(argIndex, m.ExpandFirstToken.size() - 1);
  const bool expand = m.ExpandFirstToken[slot] && (argIndex < static_cast<std::size_t>(m.ParamCount) || m.Variadic);
  for (;;) {
    const std::uint8_t kind = expand ? NextToken() : NextRawToken();
    // Blanks and line ends before an argument are not part of it.
    if (kind == kCharacter && (IsBlank(tok_.Value) || tok_.Value == '\n')) continue;
    return kind;
  }
}

// Collects the arguments of a function-like macro after its '('. Arguments
// split at commas outside parentheses; blanks before a ',' or ')' are
// dropped; macros in an argument are expanded while it is collected.
void Run::CollectArguments(std::int32_t macro, std::vector<std::string>& args) {
  const std::string name = macros_[static_cast<std::size_t>(macro)].Name;
  if (argumentNesting_ >= limits_.MaxExpansionDepth) RaiseError(name + ": expansion nested too deeply");
  // Counts calls nested through NextToken, as in F(F(F(1))), where each inner call is collected
  // while the outer one is still open. The destructor lowers the count on every way out.
  struct NestingGuard {
    std::int32_t& depth;
    explicit NestingGuard(std::int32_t& d) : depth(d) { ++depth; }
    ~NestingGuard() { --depth; }
  } guard(argumentNesting_);

  std::size_t argIndex = 0;
  // An expansion that leaves nothing shows no token, but it does push an input; comparing the
  // count reveals it.
  const std::uint64_t pushesBefore = pushCount_;
  std::uint8_t kind = ReadArgumentStart(macro, argIndex);
  // F() has no arguments; F(E) with E empty has one, empty.
  if (kind == kCharacter && tok_.Value == ')' && pushCount_ == pushesBefore) return;
  std::string current;
  int depth = 0;
  // For a run of blanks: how many are still to come, and whether the run
  // ends at ',' or ')' (then its blanks are dropped).
  int blanksAhead = 0;
  bool dropBlanks = false;
  for (;;) {
    if (kind == kCharacter && tok_.Value == kEnd) RaiseError(name + ": missing )");
    // Commas inside parentheses belong to the argument: F((a,b),c) gives (a,b) and c.
    if (kind == kCharacter && depth == 0 && (tok_.Value == ',' || tok_.Value == ')')) {
      args.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is cleared before the next argument
      // is gathered.
      current.clear();
      if (tok_.Value == ')') return;
      kind = ReadArgumentStart(macro, ++argIndex);
      continue;
    }
    if (kind == kCharacter) {
      if (tok_.Value == '(') ++depth;
      else if (tok_.Value == ')') --depth;
      if (IsBlank(tok_.Value)) {
        if (blanksAhead > 0) {
          --blanksAhead;
        } else {
          // Looks ahead once per run of blanks, not once per blank, so a long run stays linear.
          // For three blanks before ')' the first sets blanksAhead to 2 and dropBlanks to true;
          // the other two count down and are dropped as well.
          const std::int32_t c = PeekPastBlanks(blanksAhead);
          dropBlanks = c == ',' || c == ')';
        }
        if (dropBlanks) {
          kind = NextToken();
          continue;
        }
      } else {
        // A leftover count must not carry over to the next run of blanks, which needs a look ahead
        // of its own.
        blanksAhead = 0;
      }
      current += tok_.Text;
    } else {
      // An identifier that stayed unexpanded because its macro was hidden
      // stays so when the replacement is read again.
      if (kind == kIdentifier && tok_.Painted) current += kPaintMark;
      AppendSpelling(current);
    }
    // Checked after each token, so an argument that keeps growing is stopped before it is
    // complete.
    if (inputLength_ + current.size() > limits_.MaxInputLength) RaiseError("input too large");
    kind = NextToken();
  }
}

std::string Run::BuildReplacement(const TMacro& macro, const std::vector<std::string>& args) const {
  // Check the size against the input budget before building: a body that
  // uses a long argument many times would otherwise allocate without bound.
  std::size_t projected = 0;
  for (const TMacroBodyItem& item : macro.Body) {
    const std::size_t escape = item.Stringify || item.Charify ? 6 : 1;  // "\u00XX" for one byte at most
    // Room for two quotes and two boundary marks, whether or not the item uses them. With a
    // six-byte mark, a stringized argument of 10 bytes is counted as 14 + 60 = 74.
    std::size_t size = 2 + 2 * kBoundaryMark.size();
    if (item.Kind == TMacroBodyItem::kText) {
      size += item.Text.size() * escape;
    } else if (item.Kind == TMacroBodyItem::kParameter) {
      size += args[static_cast<std::size_t>(item.ParamIndex)].size() * escape;
    } else if (item.Kind == TMacroBodyItem::kVariadicArguments) {
      for (std::size_t k = static_cast<std::size_t>(macro.ParamCount); k < args.size(); ++k) {
        size += (args[k].size() + 1) * escape;
      }
    }
    projected += size;
    if (inputLength_ + projected > limits_.MaxInputLength) RaiseError("input too large");
  }
  std::string out;
  out.reserve(projected);
  // End of the last argument text written. The comma removal below must not go back past it, or it
  // could delete a comma that belongs to an argument.
  std::size_t lastSubstitution = 0;
  const auto params = static_cast<std::size_t>(macro.ParamCount);
  auto endsWith = [&](std::string_view mark) {
    return out.size() >= mark.size() && std::string_view(out).substr(out.size() - mark.size()) == mark;
  };
  // Sets a mark where argument text meets other text: none at the very start, and just one between
  // two adjacent arguments.
  auto boundary = [&] {
    if (!out.empty() && !endsWith(kBoundaryMark)) out += kBoundaryMark;
  };
  for (const TMacroBodyItem& item : macro.Body) {
    const bool charify = item.Charify;
    const bool stringify = item.Stringify && !charify;
    const char* quote = charify ? "'" : stringify ? "\"" : "";
    switch (item.Kind) {
      case TMacroBodyItem::kText:
        out += quote;
        out += EscapeText(item.Text, stringify, charify);
        out += quote;
        break;
      case TMacroBodyItem::kParameter:
        boundary();
        out += quote;
        out += EscapeText(args[static_cast<std::size_t>(item.ParamIndex)], stringify, charify);
        out += quote;
        boundary();
        lastSubstitution = out.size();
        break;
      case TMacroBodyItem::kVariadicArguments:
        // An empty variadic argument still counts as one: with P(f, ...), P(1,) has two arguments
        // and keeps the comma in the body, while P(1) takes the other branch.
        if (args.size() > params) {
          boundary();
          out += quote;
          for (std::size_t k = params; k < args.size(); ++k) {
            if (k > params) out += ',';
            out += EscapeText(args[k], stringify, charify);
          }
          out += quote;
          boundary();
          lastSubstitution = out.size();
        } else {
          // No variadic arguments: a comma before the place goes too.
          std::size_t p = out.size();
          // Moves p back over blanks and boundary marks to look for the comma. With the body "g(f,
          // __VA_ARGS__)" and P(1), p passes the blank, finds the comma, and the output is cut so
          // that g(1) results. Without a comma nothing is cut.
          for (;;) {
            if (p > lastSubstitution && IsBlankOrLineEnd(out[p - 1])) {
              --p;
            } else if (p >= lastSubstitution + kBoundaryMark.size() &&
                       std::string_view(out).substr(p - kBoundaryMark.size(), kBoundaryMark.size()) == kBoundaryMark) {
              p -= kBoundaryMark.size();
            } else {
              break;
            }
          }
          if (p > lastSubstitution && out[p - 1] == ',') out.resize(p - 1);
          // A stringized __VA_ARGS__ without arguments gives an empty string literal; for a plain
          // use quote is empty and nothing is added.
          out += quote;
          out += quote;
          lastSubstitution = out.size();
        }
        break;
      case TMacroBodyItem::kSeparatorItem:
        out += kSeparatorMark;
        break;
    }
  }
  while (endsWith(kBoundaryMark)) out.resize(out.size() - kBoundaryMark.size());
  return out;
}

void Run::ExpandBuiltin(std::int32_t index, std::int32_t hideSet) {
  const std::string name = macros_[static_cast<std::size_t>(index)].Name;
  std::string replacement;
  switch (macros_[static_cast<std::size_t>(index)].Builtin) {
    case kFile:
      if (owner_.CurrentSourceIndex < 0) RaiseError(name + ": Unknown file");
      replacement =
          Quoted(EscapeText(owner_.InputSources[static_cast<std::size_t>(owner_.CurrentSourceIndex)].Name, true, false));
      break;
    case kLine:
      if (owner_.CurrentSourceIndex < 0) RaiseError(name + ": Unknown line number");
      // CurrentLine counts from 0, the macro from 1.
      replacement = std::to_string(owner_.CurrentLine + 1);
      break;
    case kTime: {
      const std::tm tm = LocalTime(std::time(nullptr));
      replacement = Quoted(TwoDigits(tm.tm_hour) + ":" + TwoDigits(tm.tm_min) + ":" + TwoDigits(tm.tm_sec));
      break;
    }
    case kDate: {
      const std::tm tm = LocalTime(std::time(nullptr));
      replacement = Quoted(std::string(kMonths[tm.tm_mon]) + " " + TwoDigits(tm.tm_mday) + " " +
                           std::to_string(tm.tm_year + 1900));
      break;
    }
    case kPragma:
      HandlePragmaOperator(name);
      // Returns without pushing anything, since the operator has no replacement; NextToken goes on
      // with the token after its ')'.
      return;
    case kBaseFile:
      replacement = Quoted(EscapeText(owner_.FileName, true, false));
      break;
    case kCounter:
      replacement = std::to_string(owner_.Counter++);
      break;
    case kIncludeLevel:
      replacement = std::to_string(stackCount_);
      break;
    case kTimestamp: {
      std::time_t when = std::time(nullptr);
      // The file's modification time is used only when the innermost input is of kind 1, the
      // callback is set and it returns a value; otherwise the current time stands.
      if (stackCount_ > 0 && stack_[stackCount_ - 1].Kind == 1 && owner_.FileSystem.ModificationTime) {
        if (auto t = owner_.FileSystem.ModificationTime(stack_[stackCount_ - 1].Path)) when = *t;
      }
      const std::tm tm = LocalTime(when);
      replacement = Quoted(std::string(kDays[tm.tm_wday]) + " " + kMonths[tm.tm_mon] + " " + TwoDigits(tm.tm_mday) +
                           " " + TwoDigits(tm.tm_hour) + ":" + TwoDigits(tm.tm_min) + ":" +
                           TwoDigits(tm.tm_sec) + " " + std::to_string(tm.tm_year + 1900));
      break;
    }
    default:
      return;
  }
  PushExpansion(index, std::move(replacement), HideSetAdd(hideSet, index));
}

// _Pragma("text") records the text with its escapes decoded (ISO C 6.10.9)
// and writes nothing.
void Run::HandlePragmaOperator(const std::string& name) {
  const std::uint8_t savedMode = mode_;
  mode_ = 1;
  if (NextNonBlankRawToken() != kCharacter || tok_.Value != '(') RaiseError(name + ": missing (");
  if (!IsStringKind(NextNonBlankRawToken())) RaiseError(name + ": string was expected");
  // Copied because reading the closing parenthesis replaces tok_.
  const std::string literal = tok_.Text;
  // Must come before the quote test: a lone quote equals itself at both ends, and size() - 2 would
  // then wrap around.
  if (literal.size() < 2) RaiseError(name + ": string not closed");
  if (literal.front() != literal.back()) RaiseError(name + ": invalid string");
  // The entry is tied to its place by the length of the output so far, so it has to be recorded
  // before more text is written.
  owner_.PragmaInfo.push_back({static_cast<std::int32_t>(owner_.OutputText.size()),
                               UnescapeText(std::string_view(literal).substr(1, literal.size() - 2))});
  if (NextNonBlankRawToken() != kCharacter || tok_.Value != ')') RaiseError(name + ": missing )");
  mode_ = savedMode;
}

}  // namespace gd::trelmo
