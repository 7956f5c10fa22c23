// Macro bodies: encoding with parameter, local-label and stringify markers,
// single-line expansion inside fetched lines, statement-level expansion, and
// the local labels of parse-time loop bodies.
#include <algorithm>

#include "asm/ORVELInternal.h"

namespace gd::orvel {

namespace {

// Reads the marker at body[i] (a byte 0). Returns false when it is cut short
// or lacks its closing 0.
bool ReadMarker(std::string_view body, std::size_t i, int& code, std::int32_t& n, char& c, std::size_t& length) {
  // Checks for seven bytes: the 0, the code, four number bytes and one more, which is either the
  // closing 0 or the character of code 7.
  if (i + 6 >= body.size()) return false;
  code = (unsigned char)body[i + 1];
  std::uint32_t v = 0;
  // The number is stored low byte first, so the bytes 2, 1, 0, 0 give 2 + 256 = 258. Building it
  // unsigned keeps the shift into the top bit well defined.
  for (int k = 0; k < 4; ++k) v |= std::uint32_t((unsigned char)body[i + 2 + std::size_t(k)]) << (8 * k);
  n = std::int32_t(v);
  std::size_t end = i + 6;
  c = 0;
  // Code 7 carries one extra character before its closing 0, making it eight bytes long instead of
  // seven, so the bound must be tested again.
  if (code == 7) {
    c = body[end];
    ++end;
    if (end >= body.size()) return false;
  }
  if (body[end] != '\0') return false;
  length = end + 1 - i;
  return true;
}

// Yields an empty string when from is at or past the end, which is how an empty variadic tail
// comes out as nothing.
std::string JoinArguments(const std::vector<std::string>& args, std::size_t from) {
  std::string s;
  for (std::size_t k = from; k < args.size(); ++k) {
    if (k > from) s += ", ";
    s += args[k];
  }
  return s;
}

// Replaces the markers of a body by the arguments. Codes 1, 4, 5, 6, 7 always;
// code 2 (local label) only where locals are allowed.
bool DecodeBody(TAssembler& as, std::string_view body, const std::vector<std::string>& args, bool locals,
                std::string& out) {
  out.clear();
  bool ok = true;
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] != '\0') {
      out.push_back(body[i]);
      ++i;
    } else {
      int code = 0;
      std::int32_t n = 0;
      char c = 0;
      std::size_t length = 0;
      // A bad marker loses only its leading 0 and decoding goes on with the bytes behind it. The
      // false result tells the caller not to use the text.
      if (!ReadMarker(body, i, code, n, c, length) || (code == 2 && !locals) || code == 3 || code < 1 ||
          code > 7) {
        as.AddError(16);
        ok = false;
        ++i;
        continue;
      }
      // A missing argument is no error here: codes 1, 4, 5 and 7 then add nothing, while code 6
      // still writes an empty pair of quotes.
      const bool has = n >= 0 && std::size_t(n) < args.size();
      switch (code) {
        case 1:
          if (has) out += args[std::size_t(n)];
          break;
        case 2:
          // The number in the marker is relative to the body. With a counter of 10, local 2
          // becomes the prefix followed by 12. The counter itself is only read here.
          out += std::string(kLocalLabelPrefix) + std::to_string(std::int64_t(n) + as.MacroLocalCounter);
          break;
        case 4:
          if (has) {
            out.push_back('"');
            out += EscapeString(args[std::size_t(n)]);
            out.push_back('"');
          }
          break;
        case 5:
          if (has) out += JoinArguments(args, std::size_t(n));
          break;
        case 6:
          out.push_back('"');
          if (has) out += EscapeString(JoinArguments(args, std::size_t(n)));
          out.push_back('"');
          break;
        // DefineMacro stores the count of named parameters as n, so the character appears only if
        // the call passes at least one argument beyond them.
        case 7:
          if (has) out.push_back(c);
          break;
      }
      i += length;
    }
    // Tested after every piece, so the output can overshoot the limit by no more than one argument
    // list or character.
    if (out.size() > std::size_t(as.Limits.MaxMacroExpansion)) {
      as.AddErrorText("Macro expansion too long");
      return false;
    }
  }
  return ok;
}

// Reads the arguments of a single-line macro call from line[pos] (just after
// "("). Returns the stop character (0, 10, ';' or ')') and leaves pos on it.
unsigned char SplitMacroArguments(TAssembler& as, const std::string& line, std::size_t& pos,
                                  std::vector<std::string>& args) {
  args.clear();
  std::string current;
  bool seen = false, afterComma = false;
  // Reading past the end gives 0, so the loops below need no separate bounds checks and treat an
  // embedded 0 as the end of the line.
  auto at = [&](std::size_t k) -> unsigned char { return k < line.size() ? (unsigned char)line[k] : 0; };
  auto copyString = [&]() {
    const unsigned char quote = at(pos);
    current.push_back(char(quote));
    ++pos;
    while (at(pos) != quote) {
      if (at(pos) == 0 || at(pos) == 10) {
        as.AddErrorText("Unterminated string");
        return;
      }
      // The backslash is kept and the character after it is copied unseen, so an escaped quote
      // does not close the string. At the end of the line the loop condition runs once more and
      // reports the open string.
      if (at(pos) == '\\') {
        current.push_back('\\');
        ++pos;
        if (at(pos) == 0) continue;
      }
      current.push_back(char(at(pos)));
      ++pos;
    }
    current.push_back(char(quote));
    ++pos;
  };
  auto copyGroup = [&]() {
    // Stack of the closing brackets still owed. Commas inside a group are copied as text, so "f(a,
    // b), c" splits into two arguments, not three. If the line ends first, the group returns
    // without an error and the caller sees stop code 0.
    std::string closers;
    for (;;) {
      const unsigned char c = at(pos);
      if (c == 0 || as.ErrorOccurred) return;
      if (c == '"' || c == '\'') {
        copyString();
        continue;
      }
      if (c == '(' || c == '[' || c == '{') {
        closers.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
        current.push_back(char(c));
        ++pos;
        continue;
      }
      if (c == ')' || c == ']' || c == '}') {
        if (closers.empty() || c != (unsigned char)closers.back()) {
          as.AddErrorText("Misplaced closed bracket or parenthesis");
          return;
        }
        closers.pop_back();
        current.push_back(char(c));
        ++pos;
        if (closers.empty()) return;
        continue;
      }
      current.push_back(char(c));
      ++pos;
    }
  };
  unsigned char stop = 0;
  while (!as.ErrorOccurred) {
    const unsigned char c = at(pos);
    if (c == 0) break;
    // Blanks are kept in the argument but do not set seen, so "( )" yields no argument at all
    // rather than one blank one.
    if ((c >= 1 && c <= 9) || c == 11 || c == 12 || (c >= 14 && c <= 32)) {
      current.push_back(char(c));
      ++pos;
      continue;
    }
    if (c == 10 || c == ';') {
      // Directly after a comma the list continues on the next line: the line feed and the blanks
      // behind it are dropped instead of ending the call.
      if (afterComma) {
        ++pos;
        while (at(pos) >= 1 && at(pos) <= 32) ++pos;
        continue;
      }
      stop = c;
      break;
    }
    if (c == ')') {
      stop = c;
      break;
    }
    // A comma always closes an argument, even an empty one, and sets seen, so "(a,)" gives "a" and
    // an empty second argument.
    if (c == ',') {
      args.push_back(current);
      current.clear();
      seen = true;
      ++pos;
      while (at(pos) >= 1 && at(pos) <= 32 && at(pos) != 10) ++pos;
      afterComma = true;
      continue;
    }
    if (c == ']' || c == '}') {
      as.AddErrorText("Misplaced closed bracket or parenthesis");
      break;
    }
    if (c == '"' || c == '\'') copyString();
    else if (c == '(' || c == '[' || c == '{') copyGroup();
    else {
      current.push_back(char(c));
      ++pos;
    }
    seen = true;
    afterComma = false;
  }
  if (seen) args.push_back(current);
  return stop;
}

// Each macro found is decoded, expanded recursively on its own, and then spliced into the result.
// The line is assigned only at the very end, so it stays unchanged when an error stops the scan.
void ExpandMacros(TAssembler& as, std::string& line, std::vector<std::string>& active) {
  if (int(active.size()) > as.Limits.MaxMacroNesting) {
    as.AddErrorText("Macro nesting too deep");
    return;
  }
  // The result is built alongside the scan, so that the cost stays linear in
  // the size of the expansion.
  std::string out;
  // Index of the first character of line not yet carried over to out. Text before a macro is
  // copied only when that macro is spliced in.
  std::size_t copied = 0;
  std::size_t i = 0;
  bool changed = false;
  while (i < line.size() && !as.ErrorOccurred) {
    const unsigned char c = (unsigned char)line[i];
    // Quoted text is passed over, so macro names inside strings stay as they are. An unclosed
    // string simply runs the scan off the end.
    if (c == '"' || c == '\'') {
      ++i;
      while (i < line.size() && (unsigned char)line[i] != c) {
        if (line[i] == '\\') ++i;
        ++i;
      }
      ++i;
      continue;
    }
    if (!IsIdentifierStart(c)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < line.size() && IsWordChar((unsigned char)line[j])) ++j;
    const std::string upper = UpperCase(std::string_view(line).substr(i, j - i));
    std::uint8_t kind = 0;
    std::int32_t data = 0;
    TUserSymbol* s = nullptr;
    if (as.SymbolTree.Find(upper, kind, data) && kind == 5) s = as.Symbol(data);
    // The recursion guard compares whole names.
    if (!s || s->SymbolType != ustDefine || std::find(active.begin(), active.end(), upper) != active.end()) {
      i = j;
      continue;
    }
    std::size_t k = j;
    while (k < line.size() && (unsigned char)line[k] >= 1 && (unsigned char)line[k] <= 32) ++k;
    std::vector<std::string> args;
    // Without a closing ")" the name counts as a call without arguments, and the "(" and what
    // follows remain in the line as ordinary text.
    std::size_t callEnd = j;
    if (k < line.size() && line[k] == '(') {
      std::size_t pos = k + 1;
      const unsigned char stop = SplitMacroArguments(as, line, pos, args);
      if (as.ErrorOccurred) return;
      if (stop == ')') callEnd = pos + 1;
      else args.clear();
    }
    // Only too few arguments are rejected. Extra ones are let through, since the variadic markers
    // draw on them.
    if (std::int32_t(args.size()) < s->Macro().ParameterCount) {
      as.AddError(18);
      return;
    }
    std::string expansion;
    if (!DecodeBody(as, s->Macro().Body, args, false, expansion)) return;
    // The name is active while its own expansion is scanned, and that text already holds the
    // arguments. In F(F(1)) the inner F is therefore left unexpanded, and a macro naming itself
    // cannot loop.
    active.push_back(upper);
    ExpandMacros(as, expansion, active);
    active.pop_back();
    if (as.ErrorOccurred || !as.ChargeExpansion(expansion, false)) return;
    out.append(line, copied, i - copied);
    out += expansion;
    // Counts the unscanned tail as well, so the limit applies to the whole line as it would stand
    // now.
    if (out.size() + (line.size() - callEnd) > std::size_t(as.Limits.MaxMacroExpansion)) {
      as.AddErrorText("Macro expansion too long");
      return;
    }
    copied = callEnd;
    // Scanning resumes behind the call. The spliced text has already been expanded and must not be
    // scanned again without its name on the active list.
    i = callEnd;
    changed = true;
  }
  if (!changed) return;
  out.append(line, std::min(copied, line.size()), std::string::npos);
  line = std::move(out);
}

// Reads the LOCAL names of a "!local"/".local" line; false when the line is
// no LOCAL line.
bool ReadLocalLine(TAssembler& as, const std::string& line, std::vector<std::string>& locals) {
  // The position of a name in locals becomes its marker number, so names may only be appended.
  // Malformed lists also return true; callers must test ErrorOccurred before going on.
  std::size_t i = 0;
  while (i < line.size() && (unsigned char)line[i] >= 1 && (unsigned char)line[i] <= 32) ++i;
  if (i + 1 >= line.size() || (line[i] != '!' && line[i] != '.') || !IsIdentifierStart((unsigned char)line[i + 1]))
    return false;
  std::size_t j = i + 1;
  while (j < line.size() && IsWordChar((unsigned char)line[j])) ++j;
  if (UpperCase(std::string_view(line).substr(i + 1, j - i - 1)) != "LOCAL") return false;
  auto blanks = [&] {
    while (j < line.size() && (unsigned char)line[j] >= 1 && (unsigned char)line[j] <= 32) ++j;
  };
  for (;;) {
    blanks();
    if (j >= line.size() || !IsIdentifierStart((unsigned char)line[j])) {
      as.AddError(16);
      return true;
    }
    std::size_t k = j;
    while (k < line.size() && IsWordChar((unsigned char)line[k])) ++k;
    const std::string name = UpperCase(std::string_view(line).substr(j, k - j));
    // The caller passes the same list for the whole body, so a name repeated on a later LOCAL line
    // is caught too.
    if (std::find(locals.begin(), locals.end(), name) != locals.end()) {
      as.AddError(72);
      return true;
    }
    locals.push_back(name);
    j = k;
    blanks();
    if (j >= line.size()) return true;
    if (line[j] != ',') {
      as.AddError(16);
      return true;
    }
    ++j;
  }
}

// Turns each local name into a code 2 marker holding its index in locals, which DecodeBody or
// InstantiateLoopBody later renders as a unique label.
std::string ReplaceLocals(const std::string& line, const std::vector<std::string>& locals) {
  std::string out = line;
  for (std::size_t k = locals.size(); k-- > 0;) out = ReplaceWord(out, locals[k], BodyMarker(2, std::int32_t(k)), true, true);
  return out;
}

}  // namespace

void ExpandLine(TAssembler& as, std::string& line) {
  if (as.ErrorOccurred || as.SingleLineMacroCount <= 0) return;
  std::size_t i = 0;
  while (i < line.size() && (unsigned char)line[i] >= 1 && (unsigned char)line[i] <= 32) ++i;
  // The name after ".unmacro" must reach the directive unexpanded, otherwise the macro's body
  // would stand in its place. The length 9 is the dot, seven letters and at least one more
  // character.
  if (line.size() - i >= 9 && line[i] == '.' && UpperCase(std::string_view(line).substr(i + 1, 7)) == "UNMACRO")
    return;
  std::vector<std::string> active;
  ExpandMacros(as, line, active);
}

// Does not advance MacroLocalCounter. Unless it is moved on by LocalCount before the next
// expansion, two expansions would produce the same labels.
bool ExpandMacroBody(TAssembler& as, const TUserSymbol& macro, const std::vector<std::string>& args,
                     std::string& out) {
  return DecodeBody(as, macro.Macro().Body, args, true, out);
}

// Names are turned into markers before the operators are scanned, because "#" recognises a
// parameter by the marker behind it. The symbol is written only after all lines have passed, so a
// failed definition leaves it untouched.
void DefineMacro(TAssembler& as, TUserSymbol& sym, const std::vector<std::string>& params, bool variadic,
                 const std::string& body, bool multiLine) {
  const std::vector<std::string> lines = AddTextLines(body);
  std::vector<std::string> locals;
  std::string result;
  // Also the index of the first variadic argument: with two named parameters, __VA_ARGS__ starts
  // at argument 2.
  const std::int32_t k = std::int32_t(params.size());
  for (const std::string& original : lines) {
    // Locals take effect from the next line on, as earlier lines are already converted. The LOCAL
    // line is replaced by an empty one.
    if (ReadLocalLine(as, original, locals)) {
      if (as.ErrorOccurred) return;
      result.push_back('\n');
      continue;
    }
    std::string line = original;
    for (std::size_t p = 0; p < params.size(); ++p)
      if (!params[p].empty()) line = ReplaceWord(line, params[p], BodyMarker(1, std::int32_t(p)), true, true);
    line = ReplaceLocals(line, locals);
    if (variadic) line = ReplaceWord(line, "__VA_ARGS__", BodyMarker(5, k), true, false);
    std::size_t i = 0;
    while (i < line.size()) {
      const unsigned char c = (unsigned char)line[i];
      // Markers are jumped over whole, because their number bytes can look like syntax: parameter
      // 35 has the byte value of "#".
      if (c == 0) {
        i += (unsigned char)line[i + 1] == 7 ? 8 : 7;
        continue;
      }
      if (c < 34) {
        ++i;
        continue;
      }
      if (c == '\'' || c == '"') {
        ++i;
        while (i < line.size() && (unsigned char)line[i] != c) {
          if (line[i] == '\\') ++i;
          ++i;
        }
        ++i;
        continue;
      }
      // Outside quotes a backslash is removed and the next character kept without interpretation,
      // so "\#" leaves a plain "#".
      if (c == '\\') {
        line.erase(i, 1);
        ++i;
        continue;
      }
      if (c == '#') {
        if (line.compare(i, 4, "####") == 0) {
          i += 5;
          continue;
        }
        // "###" and the character after it, four in all, become one eight-byte marker. With "###,"
        // the comma appears only when variadic arguments are present.
        if (line.compare(i, 3, "###") == 0 && i + 3 < line.size()) {
          line.replace(i, 4, BodyMarker(7, k, line[i + 3]));
          i += 8;
          continue;
        }
        // Removing "##" joins its neighbours: "a##b" becomes "ab", and two parameters end up as
        // adjacent markers whose arguments are written without a gap.
        if (line.compare(i, 2, "##") == 0) {
          line.erase(i, 2);
          continue;
        }
        line.erase(i, 1);
        if (i < line.size() && line[i] == '\0' && i + 1 < line.size() &&
            ((unsigned char)line[i + 1] == 1 || (unsigned char)line[i + 1] == 5)) {
          // Stringifying changes only the code, 1 to 4 or 5 to 6. The length stays the same, so
          // the next round skips the marker as usual.
          line[i + 1] = char(line[i + 1] == 1 ? 4 : 6);
          continue;
        }
        as.AddErrorText("Stringify operator can be applied only to parameters");
        return;
      }
      ++i;
    }
    result += line;
    if (multiLine) result.push_back('\n');
  }
  if (as.ErrorOccurred) return;
  sym.SymbolType = multiLine ? ustMacro : ustDefine;
  // ExpandLine does nothing while this count is zero, so a single-line macro must be counted here
  // to take effect.
  if (!multiLine) ++as.SingleLineMacroCount;
  TMacroDefinition& macro = sym.SetMacro();
  macro.Body = std::move(result);
  macro.MultiLine = multiLine ? -1 : 0;
  macro.Variadic = variadic ? -1 : 0;
  macro.ParameterCount = k;
  macro.LocalCount = std::int32_t(locals.size());
}

// Does the name replacement once, leaving code 2 markers that InstantiateLoopBody turns into
// labels for each copy. Returns an empty string on an error in a LOCAL line.
std::string PrepareLoopBody(TAssembler& as, std::string_view body) {
  std::vector<std::string> locals;
  std::string result;
  for (const std::string& original : AddTextLines(body)) {
    if (ReadLocalLine(as, original, locals)) {
      if (as.ErrorOccurred) return std::string();
      result.push_back('\n');
      continue;
    }
    std::string line = ReplaceLocals(original, locals);
    std::size_t i = 0;
    while (i < line.size()) {
      const unsigned char c = (unsigned char)line[i];
      if (c == 0) {
        // ReplaceLocals inserts only code 2 markers, which are seven bytes long, so the eight-byte
        // case of DefineMacro is not needed.
        i += 7;
        continue;
      }
      if (c == '\'' || c == '"') {
        ++i;
        while (i < line.size() && (unsigned char)line[i] != c) {
          if (line[i] == '\\') ++i;
          ++i;
        }
        ++i;
        continue;
      }
      if (c == '\\') {
        line.erase(i, 1);
        ++i;
        continue;
      }
      ++i;
    }
    result += line;
    result.push_back('\n');
  }
  return result;
}

std::string InstantiateLoopBody(TAssembler& as, std::string_view prepared) {
  std::string out;
  // Starting at -1 makes the counter advance by 0 when the body uses no locals.
  std::int64_t highest = -1;
  for (std::size_t i = 0; i < prepared.size();) {
    if (prepared[i] != '\0') {
      out.push_back(prepared[i]);
      ++i;
      continue;
    }
    int code = 0;
    std::int32_t n = 0;
    char c = 0;
    std::size_t length = 0;
    // Prepared loop bodies have no parameters, so a code other than 2 is an error. The early
    // return leaves the counter as it was.
    if (!ReadMarker(prepared, i, code, n, c, length) || code != 2) {
      as.AddError(16);
      return std::string();
    }
    out += std::string(kLocalLabelPrefix) + std::to_string(std::int64_t(n) + as.MacroLocalCounter);
    highest = std::max<std::int64_t>(highest, n);
    i += length;
  }
  // Moves past the highest number used, so the next copy gets fresh labels. With a counter of 5
  // and locals 0 and 2, the labels end in 5 and 7 and the counter becomes 8.
  as.MacroLocalCounter += std::int32_t(highest + 1);
  return out;
}

}  // namespace gd::orvel
