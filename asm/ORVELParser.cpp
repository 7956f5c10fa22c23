// The line parser: statements, labels, assignments, data definitions, TIMES,
// prefixes, groups, "." directives, "!" statements, structures, the target
// statement and statement-level macro invocation.
#include <algorithm>
#include <cstring>
#include <functional>

#include "asm/ORVELInternal.h"
#include "asm/ORVELInstructions.h"

namespace gd::orvel {

void ParseOperand(TAssembler& as, TParseState& st, TLexer& lx, TInstructionOperand& op, TCodeItem& item);
std::string PrepareLoopBody(TAssembler& as, std::string_view body);
std::string InstantiateLoopBody(TAssembler& as, std::string_view prepared);
void DefineMacro(TAssembler& as, TUserSymbol& sym, const std::vector<std::string>& params, bool variadic,
                 const std::string& body, bool multiLine);

namespace {

// A prefix word belongs to a slot, and a slot holds one code. REP (10) and REPNE (12) share slot 1
// and exclude each other, while LOCK in slot 2 goes with either. Slot 3 has no word here: segment
// overrides fill it with the register number.
struct PrefixInfo {
  std::string_view Name;
  int Slot;
  int Code;
};
constexpr PrefixInfo kPrefixInfo[] = {
    {"A16", 5, 1}, {"A32", 5, 2}, {"A64", 5, 3}, {"ASP", 5, 4}, {"BND", 1, 18}, {"EVEX", 6, 20},
    {"LOCK", 2, 5}, {"NOBND", 1, 19}, {"O16", 4, 6}, {"O32", 4, 7}, {"O64", 4, 8}, {"OSP", 4, 9},
    {"REP", 1, 10}, {"REPE", 1, 11}, {"REPNE", 1, 12}, {"REPNZ", 1, 13}, {"REPZ", 1, 14}, {"VEX2", 6, 22},
    {"VEX3", 6, 21}, {"WAIT", 0, 15}, {"XACQUIRE", 1, 16}, {"XRELEASE", 1, 17},
};

// Besides the element size, a data directive chooses the format in which float constants of its
// statement are read.
struct DataKind {
  std::string_view Name;
  int Size;
  const TFloatFormat* Format;
};
constexpr DataKind kDataKinds[] = {
    {"DB", 1, &FloatFormat8},    {"DW", 2, &FloatFormat16},   {"DD", 4, &FloatFormat32},
    {"DQ", 8, &FloatFormat64},   {"DT", 10, &FloatFormat80},  {"DDQ", 16, &FloatFormat128},
    {"DO", 16, &FloatFormat128}, {"DY", 32, &FloatFormat256}, {"DZ", 64, &FloatFormat512},
};
constexpr std::pair<std::string_view, int> kReserveKinds[] = {
    {"RESB", 1}, {"RESW", 2}, {"RESD", 4}, {"RESQ", 8}, {"REST", 12},
    {"RESDQ", 16}, {"RESO", 16}, {"RESY", 32}, {"RESZ", 64},
};

// 0 means that the word is no size; ParseStructMember reports it as a syntax error.
int SizeKeywordBytes(std::string_view n) {
  if (n == "BYTE") return 1;
  if (n == "WORD") return 2;
  if (n == "DWORD" || n == "FLOAT") return 4;
  if (n == "QWORD" || n == "DOUBLE") return 8;
  if (n == "TWORD" || n == "EXTENDED") return 10;
  if (n == "OWORD" || n == "DQWORD" || n == "XMMWORD") return 16;
  if (n == "YWORD" || n == "YMMWORD") return 32;
  if (n == "ZWORD" || n == "ZMMWORD") return 64;
  return 0;
}

// The names are enclosed in commas and looked up with commas around the word, so only whole names
// match: ",86," is not found inside ",8086,".
struct CpuLevel {
  std::string_view Names;
  int Level;
};
constexpr CpuLevel kCpuLevels[] = {
    {",8086,86,", 96},
    {",80186,186,", 97},
    {",80286,286,", 98},
    {",80386,386,", 99},
    {",80486,486,", 100},
    {",80586,586,PENTIUM,", 101},
    {",80686,686,PENTIUM2,P2,PENTIUMPRO,PPRO,", 102},
    {",KATMAI,PENTIUM3,P3,", 103},
    {",WILLAMETTE,PENTIUM4,P4,", 104},
    {",PRESCOTT,", 105},
    {",X86_64,X8664,X64,AMD64,", 106},
    {",NEHALEM,", 107},
    {",WESTMERE,", 108},
    {",SANDYBRIDGE,", 109},
    {",FUTURE,", 110},
    {",IA64,IA_64,ITANIUM,ITANIC,MERCED,ALL,", 111},
};

// The number is what TAssembler::Target holds. ParseTarget's switch and its range tests (up to 2,
// 3 or 4, 8 to 10) depend on these values, so they cannot be renumbered alone.
constexpr std::pair<std::string_view, int> kTargets[] = {
    {"BIN", 0},    {"COM", 1},    {"MZEXE", 2},  {"PE32", 3},   {"PE64", 4},    {"COFFDOS", 5},
    {"COFF32", 6}, {"COFF64", 7}, {"ELF32", 8},  {"ELFX32", 9}, {"ELF64", 10},  {"OMF16", 11},
    {"OMF32", 12}, {"RUNTIME", 14}, {"TRI32", 15}, {"TRI64", 16},
};

constexpr std::pair<std::string_view, TCodeItemKind> kTargetParameters[] = {
    {"STACK", cikTargetStack},
    {"HEAP", cikTargetHeap},
    {"CODEBASE", cikTargetCodeBase},
    {"IMAGEBASE", cikTargetImageBase},
    {"SUBSYSTEM", cikTargetSubsystem},
    {"CHARACTERISTICS", cikTargetCharacteristics},
    {"DLLCHARACTERISTICS", cikTargetDLLCharacteristics},
    {"SIZEOFSTACKRESERVE", cikTargetStackReserve},
    {"SIZEOFSTACKCOMMIT", cikTargetStackCommit},
    {"SIZEOFHEAPRESERVE", cikTargetHeapReserve},
    {"SIZEOFHEAPCOMMIT", cikTargetHeapCommit},
    {"STARTOFFSET", cikStartOffset},
    {"TYPE", cikTargetType},
};

}  // namespace

// Reads statements from one parse state and appends code items to the assembler's list. Blocks
// recurse through Run within the same object. Errors are not thrown: they set ErrorOccurred, and
// every step that can fail has to be followed by a check before its result is used.
class TLineParser {
 public:
  TLineParser(TAssembler& as, TParseState& st) : as_(as), st_(st), lx_(as, st) {}
  void Run(bool single, bool inGroup);

 private:
  unsigned char C() const { return st_.CurrentChar; }
  void Next() { lx_.NextChar(); }
  void Blanks() { lx_.SkipBlanks(); }
  bool Error() const { return as_.ErrorOccurred; }
  // The new item becomes the end of the list and carries the place where the statement began, not
  // the place reached so far. The first item of a statement is remembered, because
  // ParseFoldingNames hangs the folded names on it.
  TCodeItem* NewItem(TCodeItemKind kind) {
    TCodeItem* item = as_.NewCodeItem();
    if (!statementItem_) statementItem_ = item;
    item->Kind = kind;
    item->Line = line_;
    item->Column = as_.StatementColumn;
    item->Source = as_.CurrentSource;
    return item;
  }
  // Moves the items appended after `owner` into its child (or else) list.
  void MoveChildren(TCodeItem* owner, bool elseList) {
    // Whatever was parsed since `owner` hangs behind it in the list. Cutting it off and making
    // owner the last item again lets the next statement follow owner instead of its block. An
    // empty block leaves the child list unset.
    TCodeItem* first = owner->Next;
    if (!first) return;
    owner->Next = nullptr;
    as_.LastCodeItem = owner;
    (elseList ? owner->SetMore().ElseChildren : owner->SetMore().Children) = first;
  }
  bool Expect(char c) {
    Blanks();
    if (C() == (unsigned char)c) {
      Next();
      Blanks();
      return true;
    }
    as_.AddErrorText(std::string("\"") + c + "\" expected");
    return false;
  }
  // GroupDepth counts within this parse state, TotalNesting over the whole assembler, so that
  // states started from inside a block are bounded too. A call that returned true needs exactly
  // one LeaveNesting on every way out; a failed one must have none.
  bool EnterNesting() {
    if (st_.GroupDepth >= as_.Limits.MaxNesting ||
        as_.TotalNesting >= as_.Limits.MaxNesting + as_.Limits.MaxMacroNesting + as_.Limits.MaxIncludeDepth) {
      as_.AddErrorText("Nesting too deep");
      return false;
    }
    ++st_.GroupDepth;
    ++as_.TotalNesting;
    return true;
  }
  void LeaveNesting() {
    --st_.GroupDepth;
    --as_.TotalNesting;
  }

  bool ParseStatement();  // true for a label
  // ParseStatement, keeping the names folded out of the statement's values
  // on its item.
  bool ParseFoldingNames();
  // Moves the names folded since the statement's sink held `from` of them
  // to item (none: they are dropped).
  void KeepFoldedNames(TCodeItem* item, std::size_t from);
  // Moves the placeholders folded out of constant's definition since the
  // sink held `from` names to TAssembler::FoldedParameters.
  void KeepFoldedParameters(std::int32_t constant, std::size_t from);
  // Reports the names folded out of the value a statement run while parsing
  // has just read (since the sink held `from` names) that are not known at
  // this point, as evaluating the value as written reports them, and drops
  // them: such a statement leaves no value to the passes.
  void ReportParseTimeFoldedNames(std::size_t from, bool warn);
  // Evaluates the value of statement (!set, !if ...) run while parsing: with
  // the names defined so far (one not known yet is reported, as a warning
  // when `warn` is set), and, when it reads labels, places or variables
  // assigned from them, with the items parsed so far laid out. A value that
  // is an address, or whose layout is not known at this point, is an error
  // naming the statement, reported at `line`. False after an error.
  bool EvaluateWhileParsing(const TAssemblerExpression* e, TAssemblerValue& v, const char* statement, bool warn,
                            std::int32_t line);
  void ParseWordStatement(bool& wasLabel);
  void ParseInstruction();
  void ParseData(std::string_view keyword);
  void ParseDataValue(TCodeItem* item, int size);
  void KeepDataConstant(TCodeItem* item);
  void ParseSymbolStatement(bool& wasLabel);
  void ParseStructMember(std::int32_t memberIndex);
  void ParseDirective();
  void ParseControl();
  void ParseIf(bool parseTime, bool startDead);
  void ParseControlLoop(bool isWhile);
  void ParsePassLoop(bool isWhile);
  void ParseTarget();
  void ParseStruct();
  void ParseMacro();
  void ParseUnmacro();
  void ParseDefine();
  void ParseSection();
  void ParseSegment();
  void ParseSmartLink();
  void ParseLibrary();
  void ParseExternalPublic(bool external);
  void ParseIncludeIncbin(bool include);
  void InvokeMacro(std::int32_t index);
  bool ParseBraceBlock(TCodeItem* owner, bool elseList, int errorCode);
  bool ParseGroupInPlace(int errorCode);
  bool SkipBraceBlock(int errorCode, bool quotesMatter = true);
  bool ReadBraceBlockText(std::string& out, int errorCode);
  // Matches the braces of a group, past quoted strings when quotesMatter;
  // the text between them is appended to out unless out is nil.
  bool ScanBraceBlock(std::string* out, int errorCode, bool quotesMatter);
  bool ReadScriptBlock(std::string& out);
  // An optional group of one entry a line ("{" entries "}", entries ended by
  // a line end or ";"), each read by `entry`; `message` is the directive's
  // own error for a malformed group. False on error.
  bool ReadEntryGroup(const char* message, const std::function<bool()>& entry);
  std::vector<std::string> ParseMacroArguments();
  void CopyBracketGroup(std::string& out, unsigned char closer, bool dropOuter);
  void CopyQuotedString(std::string& out);
  void ReportParsingStatus();
  // Collects a parenthesised parameter list after a name; false on error.
  bool ReadParameterList(std::vector<std::string>& params);

  TAssembler& as_;
  TParseState& st_;
  TLexer lx_;
  // The start line of the statement being parsed. A nested Run overwrites it, so TIMES saves it
  // before parsing its statement and puts it back before making its own item.
  std::int32_t line_ = 0;
  // The first item the statement being parsed made itself (not one of a
  // statement in its block), which keeps the names folded out of its values.
  TCodeItem* statementItem_ = nullptr;
};

// `single` ends the run after one statement. `inGroup` allows a "}" to end it; the brace is left
// for the caller to consume.
void TAssembler::ParseLine(TParseState& state, bool single, bool inGroup) {
  TLineParser(*this, state).Run(single, inGroup);
}

void TLineParser::ReportParsingStatus() {
  if (!as_.StatusProc) return;
  as_.ReportStatus("Parsing " + as_.SourcePlace() + "(" + std::to_string(as_.CurrentLine) + "," +
                   std::to_string(as_.CurrentColumn) + ")");
}

void TLineParser::Run(bool single, bool inGroup) {
  if (as_.StatusProc) ReportParsingStatus();
  while (!Error()) {
    if (as_.StatusProc && st_.CharCount % 4096 == 0) ReportParsingStatus();
    // A data statement switches the float format to its element size, so the default is restored
    // before each statement.
    st_.FloatFormat = &FloatFormat32;
    Blanks();
    const unsigned char c = C();
    if (c == 0) return;
    if (c == 10 || c == ';') {
      Next();
      continue;
    }
    // The brace is not consumed: ParseBraceBlock checks for it after Run, which is how it tells a
    // closed block from the end of the text.
    if (c == '}') {
      if (!inGroup) as_.AddErrorText("\"}\" outside group");
      return;
    }
    line_ = as_.CurrentLine;
    as_.StatementColumn = as_.CurrentColumn;
    const bool wasLabel = ParseFoldingNames();
    if (Error()) return;
    // A label needs no line end after it, so the loop goes straight on. This comes before the test
    // of `single`, so in `times 3 x: nop` both the label and the instruction belong to the
    // repeated statement.
    if (wasLabel) continue;
    // The terminator is left unread here; the Run that called for the single statement checks it.
    if (single) return;
    Blanks();
    const unsigned char e = C();
    if (e == 0) return;
    if (e == 10 || e == ';') {
      Next();
    } else if (e == '}') {
      if (!inGroup) as_.AddErrorText("\"}\" outside group");
      return;
    } else {
      as_.AddErrorText("Line end expected");
      return;
    }
  }
}

bool TLineParser::ParseFoldingNames() {
  // A statement in a block of this one (`.if`, `.section`, TIMES) notes its
  // own names and gives them back.
  std::vector<std::int32_t> folded;
  // Puts the outer statement's sink and item back on every way out. Its initialisers read the old
  // values, so it has to be built before the two assignments below. Being declared after `folded`,
  // it is destroyed first, and FoldedNames never points to a dead vector.
  struct Scope {
    TAssembler& as;
    TCodeItem*& item;
    std::vector<std::int32_t>* const outerNames = as.FoldedNames;
    TCodeItem* const outerItem = item;
    ~Scope() {
      as.FoldedNames = outerNames;
      item = outerItem;
    }
  } scope{as_, statementItem_};
  as_.FoldedNames = &folded;
  statementItem_ = nullptr;
  const bool wasLabel = ParseStatement();
  // A statement that makes no item (a macro definition, a loop run while
  // parsing) has no value the passes evaluate.
  if (!Error()) KeepFoldedNames(statementItem_, 0);
  return wasLabel;
}

// Works only on the names added since `from`, and cuts the sink back to that length in any case.
// With the names 7, -1, 3, 7 and from 0, the item keeps 3 and 7, sorted and once each.
void TLineParser::KeepFoldedNames(TCodeItem* item, std::size_t from) {
  if (!as_.FoldedNames) return;
  std::vector<std::int32_t>& names = *as_.FoldedNames;
  // Placeholders (below 0) stand for no name outside a constant's definition.
  if (item && std::any_of(names.begin() + std::ptrdiff_t(std::min(from, names.size())), names.end(),
                          [](std::int32_t n) { return n >= 0; })) {
    std::vector<std::int32_t>& kept = item->SetMore().FoldedNames;
    for (std::size_t i = from; i < names.size(); ++i)
      if (names[i] >= 0) kept.push_back(names[i]);
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  }
  names.resize(std::min(from, names.size()));
}

namespace {

// Whether a value read while parsing depends on the layout of the items
// parsed so far: it names a label, an import, a segment, `$`, `$$`, or a
// "=" variable last assigned from such a value (followed through constants
// not written out).
bool NeedsLayout(TAssembler& as, const TAssemblerExpression& e, int depth, std::int64_t& budget) {
  // When the depth or the node budget runs out the answer is yes. That costs a layout that may not
  // be needed, while a wrong no would evaluate a label without its place. The limits also end the
  // walk through constants that name each other.
  if (--budget < 0 || depth > as.Limits.MaxExpressionDepth) return true;
  if (e.Operation == 'h' || e.Operation == 'H') return true;
  if (e.Operation == 'v') {
    const TUserSymbol* s = as.Symbol(e.Index);
    if (s && (s->SymbolType == ustLabel || s->SymbolType == ustImport || s->SymbolType == ustSegment)) return true;
    if (s && s->SymbolType == ustVariable && s->LayoutDependent) return true;
    // A constant is judged by its definition, because its value is only as fixed as the names in
    // it.
    if (s && s->SymbolType == ustConstant && s->Expression &&
        (depth >= as.Limits.MaxPasses || NeedsLayout(as, *s->Expression, depth + 1, budget)))
      return true;
  }
  for (const TAssemblerExpression* c : {e.Left.get(), e.Right.get(), e.Third.get()})
    if (c && NeedsLayout(as, *c, depth + 1, budget)) return true;
  return false;
}

}  // namespace

// The budget is shared by the whole walk, so constants that use each other many times over cannot
// make it grow without bound. No expression needs no layout.
bool TAssembler::ValueNeedsLayout(const TAssemblerExpression* e) {
  std::int64_t budget = 100000;
  return e && NeedsLayout(*this, *e, 0, budget);
}

namespace {

bool NeedsLayout(TAssembler& as, const TAssemblerExpression* e) { return as.ValueNeedsLayout(e); }

}  // namespace

bool TLineParser::EvaluateWhileParsing(const TAssemblerExpression* e, TAssemblerValue& v, const char* statement,
                                       bool warn, std::int32_t line) {
  v = TAssemblerValue();
  if (!e) return !Error();
  // The common case: the value depends on no place, so it is evaluated at once. The `now` object
  // has to stay alive during Evaluate.
  if (!NeedsLayout(as_, e)) {
    const TParseTimeValues now(as_, warn);
    e->Evaluate(v, as_, false);
    return !Error();
  }
  // Reports the reason at the statement's own place and then returns the position to where the
  // parser stands. It returns false so that callers can pass the result on.
  const auto refuse = [&](const std::string& reason) {
    const std::int32_t savedLine = as_.CurrentLine, savedColumn = as_.CurrentColumn;
    as_.CurrentLine = line;
    as_.CurrentColumn = as_.StatementColumn;
    as_.AddErrorText(reason);
    as_.CurrentLine = savedLine;
    as_.CurrentColumn = savedColumn;
    return false;
  };
  const std::string notKnown = std::string("Value given to ") + statement + " not known while parsing: ";
  // A place inside a block the passes repeat or decide is no one place.
  bool repeated = as_.OpenTimesStatements > 0;
  // The blocks are taken from OpenBlocks because the items of an open block are not yet moved
  // below their owner. An .if whose condition is already a constant does not count, since which
  // branch it takes is settled.
  for (const auto& [owner, elseList] : as_.OpenBlocks) {
    if (owner->Kind == cikRepeat || owner->Kind == cikWhile || owner->Kind == cikSmartLink ||
        owner->Kind == cikStruct)
      repeated = true;
    if (owner->Kind == cikIf && (!owner->Expression || owner->Expression->Operation != 'x')) repeated = true;
  }
  if (repeated) return refuse(notKnown + "it lies in a block the passes repeat or decide");
  enum class TOutcome { Number, Address, NotPlaced } outcome = TOutcome::Number;
  const std::int32_t statementLine = as_.CurrentLine;
  as_.CurrentLine = line;
  // The callback runs with the layout's result and leaves its verdict in `outcome` and the value
  // in v. They are turned into messages only after the call, when the line has been set back.
  const TAssembler::TParsedLayout layout = as_.LayOutParsedItems([&](TAssembler::TParsedLayout laidOut) {
    // Which section a label lies in does not depend on sizes: an address is
    // one whatever the layout.
    const TAssemblerExpression::TValueKind kind = e->KindOfValue(as_, true);
    if (kind == TAssemblerExpression::TValueKind::Address) {
      outcome = TOutcome::Address;
      return;
    }
    if (laidOut != TAssembler::kLayoutDone) return;
    // A name not defined yet is reported as it is without labels (an
    // error, or the warning of a condition, which then counts as 0).
    const bool namesUndefined = e->ContainsUndefinedName(as_);
    // All names are defined, and yet the value is not known although the layout is done: it names
    // a label that no item above places.
    if (kind == TAssemblerExpression::TValueKind::NotYetKnown && !namesUndefined) {
      outcome = TOutcome::NotPlaced;
      return;
    }
    const TParseTimeValues now(as_, warn);
    e->Evaluate(v, as_, false);
    if (namesUndefined && warn) v = TAssemblerValue();
  });
  if (Error()) return false;
  as_.CurrentLine = statementLine;
  // Tested before the layout's result, because an address is refused whether or not the code above
  // could be laid out.
  if (outcome == TOutcome::Address)
    return refuse(std::string("Non-constant value given to ") + statement +
                  ": an address, known only once the output is laid out or linked");
  switch (layout) {
    case TAssembler::kLayoutFailed: return false;
    case TAssembler::kLayoutUnknown: {
      const TUserSymbol* s = as_.Symbol(as_.UnknownInLayout);
      return refuse(notKnown + "the code above depends on " + (s ? s->WrittenName : std::string("a name")) +
                    ", not defined yet");
    }
    case TAssembler::kLayoutUnsettled: return refuse(notKnown + "the code above does not settle");
    case TAssembler::kLayoutUndecided: {
      const TUserSymbol* s = as_.Symbol(as_.UnknownInLayout);
      const TCodeItem* block = as_.LayoutDecidedBlock;
      const char* kind = !block                       ? "a block"
                         : block->Kind == cikIf      ? ".if"
                         : block->Kind == cikWhile   ? ".while"
                         : block->Kind == cikRepeat  ? ".repeat"
                         : block->Kind == cikTimes   ? "TIMES"
                                                     : "reservation";
      return refuse(notKnown + "the " + kind + (block ? " at line " + std::to_string(block->Line) : std::string()) +
                    " above is decided by the layout, and the code above depends on " +
                    (s ? s->WrittenName : std::string("a name")) + ", not defined yet");
    }
    case TAssembler::kLayoutDone: break;
  }
  if (outcome == TOutcome::NotPlaced) return refuse(notKnown + "it names a label not placed above");
  return true;
}

// Each unknown name counts once, however often it was folded away. Without `warn` the loop ends at
// the first, since AddError stops it; with `warn` each one gives its own warning. The column is
// moved to the statement's start for the reports and set back afterwards.
void TLineParser::ReportParseTimeFoldedNames(std::size_t from, bool warn) {
  if (!as_.FoldedNames) return;
  std::vector<std::int32_t>& names = *as_.FoldedNames;
  std::vector<std::int32_t> unknown;
  for (std::size_t i = from; i < names.size(); ++i) {
    if (names[i] < 0) continue;
    const TUserSymbol* s = as_.Symbol(names[i]);
    if (!s || s->SymbolType == ustUndefined) unknown.push_back(names[i]);
  }
  names.resize(std::min(from, names.size()));
  std::sort(unknown.begin(), unknown.end());
  unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
  const std::int32_t column = as_.CurrentColumn;
  as_.CurrentColumn = as_.StatementColumn;
  for (std::size_t i = 0; i < unknown.size() && !Error(); ++i) {
    if (warn) as_.AddWarning(3);
    else as_.AddError(9);
  }
  as_.CurrentColumn = column;
}

void TLineParser::KeepFoldedParameters(std::int32_t constant, std::size_t from) {
  // A constant defined again must not keep the parameters of its former definition, so the old
  // entry goes even if no new one follows.
  as_.FoldedParameters.erase(constant);
  if (!as_.FoldedNames) return;
  std::vector<std::int32_t>& names = *as_.FoldedNames;
  std::vector<std::int32_t> parameters;
  std::size_t to = from;
  // Splits the names folded since `from`. A negative one is a placeholder and stands for the
  // parameter -1-n, so -1 is parameter 0 and -3 is parameter 2. The others are moved together in
  // the sink and stay there for the statement's item.
  for (std::size_t i = from; i < names.size(); ++i) {
    if (names[i] < 0) parameters.push_back(-1 - names[i]);
    else names[to++] = names[i];
  }
  names.resize(std::min(to, names.size()));
  if (parameters.empty()) return;
  std::sort(parameters.begin(), parameters.end());
  parameters.erase(std::unique(parameters.begin(), parameters.end()), parameters.end());
  as_.FoldedParameters[constant] = std::move(parameters);
}

// The first character alone selects the kind of statement. Only the branch for words can meet a
// label, which is reported back so that Run does not ask for a line end.
bool TLineParser::ParseStatement() {
  const unsigned char c = C();
  bool wasLabel = false;
  if (IsIdentifierStart(c)) {
    ParseWordStatement(wasLabel);
  } else if (c == '!') {
    Next();
    ParseControl();
  } else if (c == '.') {
    Next();
    ParseDirective();
  } else if (c == '{') {
    ParseGroupInPlace(21);
  } else {
    as_.AddError(70);
    Next();
  }
  return wasLabel;
}

// Reads prefix words and segment overrides until another kind of token comes, then acts on that
// token's kind. The prefixes are gathered in PrefixSlots, from where ParseInstruction copies them
// into its item.
void TLineParser::ParseWordStatement(bool& wasLabel) {
  st_.TokenClasses = kClassOpcodes | kClassPrefixes | kClassRegisters | kClassData;
  lx_.ReadToken();
  if (Error()) return;
  st_.PrefixSlots.fill(0);
  st_.PrefixCount = 0;
  for (;;) {
    if (lx_.TokenIsPrefix()) {
      const std::string_view name = kPrefixNames[std::size_t(st_.PrefixNumber)];
      for (const auto& p : kPrefixInfo) {
        if (p.Name != name) continue;
        std::int32_t& slot = st_.PrefixSlots[std::size_t(p.Slot)];
        // Writing the same prefix twice is accepted; only a different code in the same slot is a
        // conflict. `repe repne` finds 11 in slot 1, wants 12 and gives error 62.
        if (slot != 0 && slot != p.Code) {
          switch (p.Slot) {
            case 5: as_.AddError(57); break;
            case 4: as_.AddError(58); break;
            case 2: as_.AddError(60); break;
            case 0: as_.AddError(61); break;
            case 1: as_.AddError(62); break;
            default: as_.AddErrorText("Conflicting encoding prefix"); break;
          }
          return;
        }
        slot = p.Code;
      }
      ++st_.PrefixCount;
      lx_.ReadToken();
      if (Error()) return;
      continue;
    }
    // A segment register can start a statement only as an override, so a colon has to follow. Its
    // number goes to slot 3, where an override inside an operand is later checked against it.
    if (st_.TokenKind == 3 && st_.TokenValue >= kSegmentRegisterFirst && st_.TokenValue <= kSegmentRegisterLast) {
      if (C() != ':') {
        as_.AddError(39);
        return;
      }
      Next();
      std::int32_t& slot = st_.PrefixSlots[3];
      if (slot != 0 && slot != st_.TokenValue) {
        as_.AddError(36);
        return;
      }
      slot = st_.TokenValue;
      ++st_.PrefixCount;
      st_.TokenClasses = kClassOpcodes | kClassPrefixes | kClassRegisters | kClassData;
      lx_.ReadToken();
      if (Error()) return;
      continue;
    }
    break;
  }
  // Prefixes need an instruction after them. A prefix word alone on its line ends here with error
  // 59, as does one before a data directive.
  if (st_.PrefixCount > 0 && st_.TokenKind != 2) {
    as_.AddError(59);
    return;
  }
  switch (st_.TokenKind) {
    case 2: ParseInstruction(); return;
    case 4: ParseData(KeywordName(st_.TokenValue)); return;
    case 5: ParseSymbolStatement(wasLabel); return;
    // A register or a lone prefix word: no statement starts so.
    default: as_.AddError(48); return;
  }
}

void TLineParser::ParseInstruction() {
  Blanks();
  TCodeItem* item = NewItem(cikInstruction);
  item->Operands = TInstructionOperands();
  item->Opcode = std::uint16_t(st_.TokenValue);
  // Copied before the operands are parsed, because an override inside an operand is compared with
  // the one already in the item.
  for (std::size_t k = 0; k < item->Prefixes.size(); ++k) item->Prefixes[k] = std::uint8_t(st_.PrefixSlots[k]);
  // -1 stands for none in both fields. ReadDecorators sets the rounding mode while an operand is
  // parsed; the operand's position is noted in the loop below.
  item->RoundingMode = -1;
  item->DecoratedOperand = -1;
  const int maxOperands = OpcodeMaxOperands(item->Opcode);
  if (maxOperands > 0) {
    // Storage is taken only for as many operands as the opcode can have, and none for an opcode
    // without operands.
    const std::size_t places = std::min<std::size_t>(std::size_t(maxOperands), TInstructionOperands::kCount);
    item->Operands.Attach(as_.NewOperands(places), places);
  }
  for (int n = 1; n <= 5; ++n) {
    Blanks();
    // A "}" ends the operands as ";" does: "{ aam }" is AAM without one.
    if (lx_.AtStatementEnd() || C() == '}' || Error()) break;
    // This test has to come before the operand is addressed: there is no storage past maxOperands.
    if (n > maxOperands) {
      as_.AddErrorText("Invalid combination of opcode and operands");
      return;
    }
    ++item->OperandCount;
    TInstructionOperand& op = item->Operands[std::size_t(n - 1)];
    ParseOperand(as_, st_, lx_, op, *item);
    if (Error()) return;
    // 0xE0 covers the broadcast, rounding and sae bits. A mask or {z} alone does not make an
    // operand the decorated one.
    if (op.Decorators & 0xE0) item->DecoratedOperand = std::int8_t(n - 1);
    Blanks();
    // A colon separates two operands as a comma does, but marks the one before it with 0x20, as in
    // `jmp 8:16`.
    if (C() == ':') {
      Next();
      op.Flags |= 0x20;
      continue;
    }
    if (C() == ',') {
      Next();
      continue;
    }
    break;
  }
}

// Reads one value and, if brackets follow, a second expression. A value with that second part is
// never reduced to a constant by KeepDataConstant.
void TLineParser::ParseDataValue(TCodeItem* item, int size) {
  item->Size = size;
  item->Expression = lx_.ParseExpression();
  if (Error()) return;
  if (C() == '[') {
    Next();
    item->SetMore().Expression2 = lx_.ParseExpression();
    if (Error()) return;
    if (C() != ']') {
      as_.AddError(48);
      return;
    }
    Next();
    Blanks();
  }
}

// A data value that parsed to a plain constant is kept in its item, without
// a tree (see TCodeItem::DataBits); the passes treat it as the tree.
void TLineParser::KeepDataConstant(TCodeItem* item) {
  // Items that ParseData has already turned into a reservation or a DUP are passed over here,
  // since their expression is the count and not a value.
  if (item->Kind != cikData || !item->Expression || item->More().Expression2) return;
  std::uint64_t bits = 0;
  std::uint8_t floatSize = 0;
  std::string text;
  const TAssemblerValue* held = item->Expression->PlainHeldValue();
  if (item->Expression->PlainConstant(bits, floatSize)) {
    // A float held in another format than the field needs stays a tree, because its stored bits
    // would not be the bytes to write.
    if (floatSize != 0 && floatSize != item->Size) return;
    item->Kind = floatSize ? cikDataFloat : cikDataInteger;
    item->DataBits = bits;
  } else if (held && held->ValueType == avtFloat && held->FloatSize == item->Size && item->Size > 8 &&
             item->Size <= std::int32_t(held->FloatValue.size())) {
    // A float wider than eight bytes (dt, do, dy, dz) keeps its bytes with
    // the data texts.
    item->Kind = cikDataFloat;
    item->DataBits = as_.KeepDataText(
        std::string_view(reinterpret_cast<const char*>(held->FloatValue.data()), std::size_t(item->Size)));
  } else if (held && held->ValueType == avtInteger && item->Size == 8 &&
             !IntegerValueIsNegative(held->IntegerValue) && IntegerValueFitsInBits(held->IntegerValue, 64)) {
    // A quadword from 2^63 to 2^64 - 1 writes the bytes of the 64-bit
    // number with the same low bits, and fits its field as that does.
    item->Kind = cikDataInteger;
    item->DataBits = IntegerValueGetUInt64(held->IntegerValue);
  } else if (item->Expression->PlainString(text) && text.size() < (std::size_t(1) << 24)) {
    item->Kind = cikDataString;
    item->DataBits = as_.KeepDataText(text);
  } else if (TCodeItemKind kind = cikData; DataSymbolForm(*item->Expression, kind, bits)) {
    item->Kind = kind;
    item->DataBits = bits;
  } else {
    return;
  }
  // Reached only when one of the forms above took the value over; in all other cases the tree is
  // the only copy and stays.
  item->Expression.reset();
}

void TLineParser::ParseData(std::string_view keyword) {
  for (const auto& d : kDataKinds) {
    if (d.Name != keyword) continue;
    st_.FloatFormat = d.Format;
    st_.DataElementSize = d.Size;
    // Constants that follow one another in the statement share one item
    // (cikDataList): a data line of several values costs one item.
    TCodeItem* run = nullptr;
    std::string records;
    // Closes the current run. A run of one record keeps its own kind and value; only from two
    // records on does the first item become a list. It has to be called wherever a run can end
    // without an error, or the values of the dropped items would be lost.
    const auto endRun = [&]() {
      if (run && records.size() > kDataRecordSize) {
        run->Kind = cikDataList;
        run->DataBits = as_.KeepDataText(records);
      }
      run = nullptr;
      records.clear();
    };
    for (;;) {
      TCodeItem* item = NewItem(cikData);
      ParseDataValue(item, d.Size);
      if (Error()) return;
      // A word after the value can only be DUP, and the value just read is then the count.
      if (IsIdentifierStart(C())) {
        st_.TokenClasses = kClassDup;
        lx_.ReadToken();
        if (Error()) return;
        if (!lx_.TokenIsKeywordNamed("DUP")) {
          as_.AddError(48);
          return;
        }
        Blanks();
        if (C() != '(') {
          as_.AddError(48);
          return;
        }
        Next();
        Blanks();
        // `8 dup (?)` keeps its expression as the count and only changes the item's kind to a
        // reservation.
        if (C() == '?') {
          Next();
          item->Kind = cikReserve;
        } else {
          // The repeated value is parsed as an item of its own, which lands behind `item` in the
          // list. It is then taken out of the list and hung below item, which becomes a TIMES with
          // the count as its expression.
          TCodeItem* repeated = NewItem(cikData);
          ParseDataValue(repeated, d.Size);
          if (Error()) return;
          KeepDataConstant(repeated);
          item->Next = nullptr;
          as_.LastCodeItem = item;
          item->Kind = cikTimes;
          item->SetMore().Children = repeated;
        }
        Blanks();
        if (C() != ')') {
          as_.AddError(48);
          return;
        }
        Next();
        Blanks();
      }
      KeepDataConstant(item);
      if (item->Kind == cikDataInteger || item->Kind == cikDataFloat || item->Kind == cikDataString) {
        // A record is the kind in one byte followed by the eight bytes of DataBits. For `dd 1,2,3`
        // the first item starts the run, the next two are dropped after their records are added,
        // and endRun turns the first into a list of three.
        char record[kDataRecordSize];
        record[0] = char(item->Kind);
        std::memcpy(record + 1, &item->DataBits, 8);
        if (!run) {
          run = item;
          records.assign(record, kDataRecordSize);
        } else if (records.size() + kDataRecordSize < (std::size_t(1) << 24) && as_.DropLastCodeItem(run)) {
          records.append(record, kDataRecordSize);
        } else {
          // The list has reached its size limit or the item could not be dropped, so the run ends
          // and this item starts the next one.
          endRun();
          run = item;
          records.assign(record, kDataRecordSize);
        }
      } else {
        endRun();
      }
      if (C() != ',') {
        endRun();
        return;
      }
      Next();
    }
  }
  if (keyword == "DSTR" || keyword == "DWSTR") {
    for (;;) {
      Blanks();
      TCodeItem* item = NewItem(cikRawData);
      if (keyword == "DSTR") {
        lx_.ReadString();
        if (Error()) return;
        item->SetMore().Text = st_.StringLiteral;
      } else {
        lx_.ReadWideString();
        if (Error()) return;
        // Each 16-bit unit is written low byte first: 0x0041 gives the bytes 41 and 00.
        for (char16_t u : st_.WideStringLiteral) {
          item->SetMore().Text.push_back(char(u & 0xFF));
          item->SetMore().Text.push_back(char(u >> 8));
        }
      }
      Blanks();
      if (C() != ',') return;
      Next();
    }
  }
  for (const auto& r : kReserveKinds) {
    if (r.first != keyword) continue;
    TCodeItem* item = NewItem(cikReserve);
    item->Size = r.second;
    item->Expression = lx_.ParseExpression();
    return;
  }
  if (keyword == "TIMES") {
    // Run below replaces both with the place of the repeated statement, while the TIMES item has
    // to carry its own.
    const std::int32_t line = line_, column = as_.StatementColumn;
    TExpressionPtr count = lx_.ParseExpression();
    if (Error()) return;
    TCodeItem* tail = as_.LastCodeItem;
    if (!EnterNesting()) return;
    // While the counter is above 0, EvaluateWhileParsing refuses values that depend on places,
    // since the repeated statement has no single place.
    ++as_.OpenTimesStatements;
    Run(true, false);
    --as_.OpenTimesStatements;
    LeaveNesting();
    if (Error()) return;
    // The repeated statement's items hang behind the former end of the list. They are cut off
    // before the TIMES item is made, so that it takes their position and they become its children.
    TCodeItem* children = tail->Next;
    tail->Next = nullptr;
    as_.LastCodeItem = tail;
    line_ = line;
    as_.StatementColumn = column;
    TCodeItem* item = NewItem(cikTimes);
    item->Expression = std::move(count);
    item->SetMore().Children = children;
    return;
  }
  as_.AddErrorText("Internal error (2015-08-17-21-00-0000)");
}

// Decides by what follows the name: a macro name is always an invocation, ":" makes a label, a
// single "=" an assignment, EQU a constant, and a size or structure name a structure member.
void TLineParser::ParseSymbolStatement(bool& wasLabel) {
  const std::int32_t index = st_.TokenValue;
  TUserSymbol* sym = as_.Symbol(index);
  if (!sym) return;
  const bool local = st_.TokenIsLocal != 0;
  if (sym->SymbolType == ustMacro) {
    InvokeMacro(index);
    return;
  }
  if (C() == ':') {
    Next();
    // A label needs a name without any meaning so far. This also refuses a name declared EXTERNAL,
    // which is a label from then on.
    if (sym->SymbolType != ustUndefined) {
      as_.AddError(17);
      return;
    }
    // A local label leaves LastGlobalLabel alone, so the local names that follow stay with the
    // same global label.
    if (!local) as_.LastGlobalLabel = sym->WrittenName;
    sym->SymbolType = ustLabel;
    NewItem(cikLabel)->SymbolIndex = index;
    Blanks();
    wasLabel = true;
    return;
  }
  Blanks();
  // The look at the next character keeps the comparison `==` from being read as an assignment.
  if (C() == '=' && lx_.PeekChar() != '=') {
    Next();
    Blanks();
    if (sym->SymbolType != ustUndefined && sym->SymbolType != ustVariable) {
      as_.AddError(74);
      return;
    }
    sym->SymbolType = ustVariable;
    TCodeItem* item = NewItem(cikAssignment);
    item->SymbolIndex = index;
    item->Expression = lx_.ParseExpression();
    if (Error()) return;
    // The symbol is looked up again instead of being carried across ParseExpression, which can
    // create symbols.
    sym = as_.Symbol(index);
    sym->SetValue(as_, item->Expression.get());
    // Remembered so that a later !if or !set reading this variable knows that it needs a layout,
    // even though the variable itself names no place.
    sym->LayoutDependent = NeedsLayout(as_, item->Expression.get());
    return;
  }
  if (IsIdentifierStart(C())) {
    st_.TokenClasses = kClassSize | kClassEqu;
    lx_.ReadToken();
    if (Error()) return;
    if (lx_.TokenIsKeywordNamed("EQU")) {
      // Within a structure a name followed by a word can only be a member, so constants are
      // refused there.
      if (st_.CurrentStruct >= 0 || !st_.StructPrefix.empty()) {
        as_.AddError(12);
        Next();
        return;
      }
      TCodeItem* item = NewItem(cikAssignment);
      item->SymbolIndex = index;
      // Marks how many names the sink holds before the definition is read, so that
      // KeepFoldedParameters looks only at those this definition adds.
      const std::size_t folded = as_.FoldedNames ? as_.FoldedNames->size() : 0;
      item->Expression = lx_.ParseExpression();
      if (Error()) return;
      KeepFoldedParameters(index, folded);
      sym = as_.Symbol(index);
      sym->SymbolType = ustConstant;
      // The symbol only points to the tree; the item owns it. The item therefore has to live, with
      // this expression in place, as long as the constant is used.
      sym->Expression = item->Expression.get();
      sym->PlaceDependent = sym->Expression && sym->Expression->ContainsOperation("hH");
      sym->NamesAddressVariable = sym->Expression && !as_.VariableTerms.empty() &&
                                  sym->Expression->NamesVariable(as_, true) &&
                                  !sym->Expression->ContainsOperation("P");
      return;
    }
    if ((st_.TokenKind == 4 && (kKeywordTemplates[std::size_t(st_.TokenValue)].Kinds & kClassSize)) ||
        lx_.TokenIsStruct()) {
      ParseStructMember(index);
      return;
    }
    as_.AddErrorText("Syntax error");
    return;
  }
  // A word that is no statement followed by an operand or an operator
  // (`align 16`, `x-1.5`): nothing the user wrote is internal.
  as_.AddError(48);
}

void TLineParser::ParseStructMember(std::int32_t memberIndex) {
  // Exactly one of the two describes the member: a size word sets elementSize, a structure name
  // sets typeIndex, and the other keeps its start value.
  int elementSize = 0;
  std::int32_t typeIndex = -1;
  if (st_.TokenKind == 4) {
    elementSize = SizeKeywordBytes(KeywordName(st_.TokenValue));
    if (!elementSize) {
      as_.AddErrorText("Syntax error");
      return;
    }
  } else {
    typeIndex = st_.TokenValue;
  }
  if (st_.CurrentStruct < 0) {
    as_.AddError(25);
    return;
  }
  TCodeItem* item = NewItem(cikStructMember);
  item->SymbolIndex = memberIndex;
  item->SetMore().StructIndex = st_.CurrentStruct;
  item->SetMore().MemberTypeIndex = typeIndex;
  item->SetMore().ElementSize = elementSize;
  Blanks();
  // The count in parentheses is optional; none, or an empty pair, means one element.
  if (C() != '(') {
    item->Size = 1;
  } else {
    Next();
    Blanks();
    if (C() == ')') {
      item->Size = 1;
    } else {
      item->Expression = lx_.ParseExpression();
      if (Error()) return;
      if (item->Expression) item->Expression->Simplify(as_);
      Blanks();
    }
    if (C() != ')') {
      as_.AddError(26);
      return;
    }
    Next();
    Blanks();
  }
  if (TUserSymbol* m = as_.Symbol(memberIndex)) {
    m->SymbolType = ustStructMember;
    // The member gets the count reached before it is added, so members written without parentheses
    // are numbered 0, 1, 2 and so on.
    m->Value = MakeIntegerValue(st_.StructMemberCount);
    m->Expression = nullptr;
  }
  st_.StructMemberCount += std::int32_t(item->Size);
}

// ---------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------

bool TLineParser::ParseBraceBlock(TCodeItem* owner, bool elseList, int errorCode) {
  Blanks();
  if (C() != '{') {
    as_.AddError(errorCode);
    return false;
  }
  Next();
  Blanks();
  if (!EnterNesting()) return false;
  // Registered while the block is parsed because its items become children only at the end;
  // EvaluateWhileParsing and the layout learn from this list what encloses the current statement.
  // A group without an owner is not registered, and its items stay in the surrounding list.
  if (owner) as_.OpenBlocks.emplace_back(owner, elseList);
  Run(false, true);
  if (owner) as_.OpenBlocks.pop_back();
  LeaveNesting();
  if (Error()) return false;
  // Run also stops at the end of the text, which leaves the block open and is reported with the
  // caller's error.
  if (C() != '}') {
    as_.AddError(errorCode);
    return false;
  }
  Next();
  Blanks();
  if (owner) MoveChildren(owner, elseList);
  return true;
}

bool TLineParser::ParseGroupInPlace(int errorCode) { return ParseBraceBlock(nullptr, false, errorCode); }

bool TLineParser::SkipBraceBlock(int errorCode, bool quotesMatter) { return ScanBraceBlock(nullptr, errorCode, quotesMatter); }

bool TLineParser::ReadBraceBlockText(std::string& out, int errorCode) {
  out.clear();
  return ScanBraceBlock(&out, errorCode, true);
}

bool TLineParser::ScanBraceBlock(std::string* out, int errorCode, bool quotesMatter) {
  Blanks();
  if (C() != '{') {
    as_.AddError(errorCode);
    return false;
  }
  Next();
  // Appends only when there is an output, so skipping and copying share one scan and agree on
  // where a block ends.
  const auto take = [&](unsigned char c) {
    if (out) out->push_back(char(c));
    Next();
  };
  int depth = 1;
  while (C() != 0) {
    const unsigned char c = C();
    if (out && out->size() > std::size_t(as_.Limits.MaxMacroExpansion)) {
      as_.AddErrorText("Macro expansion too long");
      return false;
    }
    // Braces within quotes do not count. A backslash is taken together with the character after
    // it, so an escaped quote does not end the string.
    if (quotesMatter && (c == '"' || c == '\'')) {
      take(c);
      while (C() != 0 && C() != c) {
        if (C() == '\\') take(C());
        if (C() != 0) take(C());
      }
      if (C() == 0) {
        as_.AddErrorText("Unterminated string");
        return false;
      }
      take(c);
      continue;
    }
    // Inner braces are copied, the outer pair is not: for `{a{b}c}` the text is `a{b}c`.
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) {
      Next();
      Blanks();
      return true;
    }
    take(c);
  }
  as_.AddError(errorCode);
  return false;
}

bool TLineParser::ReadScriptBlock(std::string& out) {
  out.clear();
  Blanks();
  if (C() != '{') {
    as_.AddErrorText("Script group syntax error");
    return false;
  }
  Next();
  int depth = 1;
  // Looks back over the text copied so far, past blanks and line ends. The last real character
  // tells whether a "/" can be a division.
  auto lastNonBlank = [&]() -> char {
    for (std::size_t i = out.size(); i-- > 0;)
      if (!IsBlank((unsigned char)out[i]) && out[i] != '\n') return out[i];
    return 0;
  };
  // After one of these words a value follows, so a "/" starts a regular expression although a
  // letter stands before it. The character before the word has to be a blank or control character,
  // or the text has to begin there, so `myreturn` does not match.
  auto endsWithWord = [&]() {
    for (std::string_view w : {"return", "typeof", "case", "else", "in"}) {
      std::size_t end = out.size();
      while (end > 0 && IsBlank((unsigned char)out[end - 1])) --end;
      if (end >= w.size() && std::string_view(out).substr(end - w.size(), w.size()) == w &&
          (end == w.size() || (unsigned char)out[end - w.size() - 1] <= 32))
        return true;
    }
    return false;
  };
  while (C() != 0) {
    const unsigned char c = C();
    if (out.size() > std::size_t(as_.Limits.MaxMacroExpansion)) {
      as_.AddErrorText("Script group syntax error");
      return false;
    }
    if (c == '\r') {
      Next();
      continue;
    }
    if (c == '"' || c == '\'') {
      out.push_back(char(c));
      Next();
      while (C() != c) {
        if (C() == 0 || C() == 10) {
          as_.AddErrorText("Unterminated string");
          return false;
        }
        if (C() == '\\') {
          out.push_back('\\');
          Next();
          if (C() == 0) continue;
        }
        out.push_back(char(C()));
        Next();
      }
      out.push_back(char(c));
      Next();
      continue;
    }
    if (c == '/') {
      const char p = lastNonBlank();
      // In `a / b` the last character is a letter and the slash divides. In `x = /}/` it is "=",
      // so a regular expression begins and its "}" must not close the script block.
      const bool regex = (p && std::string_view("!&(*+,-:;=?[{|~").find(p) != std::string_view::npos) || endsWithWord();
      out.push_back('/');
      Next();
      if (regex) {
        // Within [...] a slash is an ordinary character and does not end the expression; an
        // escaped character never ends anything.
        bool inClass = false;
        while (C() != 0) {
          const unsigned char r = C();
          out.push_back(char(r));
          Next();
          if (r == '\\') {
            if (C() != 0) {
              out.push_back(char(C()));
              Next();
            }
            continue;
          }
          if (inClass) {
            if (r == ']') inClass = false;
            else if (r == 10) break;
            continue;
          }
          if (r == '[') inClass = true;
          else if (r == '/') break;
        }
      }
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) {
      Next();
      Blanks();
      return true;
    }
    out.push_back(char(c));
    Next();
  }
  as_.AddErrorText("Script group syntax error");
  return false;
}

bool TLineParser::ReadEntryGroup(const char* message, const std::function<bool()>& entry) {
  Blanks();
  // The group is optional: without a "{" there is nothing to read and the directive is complete.
  if (C() != '{') return true;
  Next();
  Blanks();
  // Set at the start and after each line end or ";". An entry that follows another on the same
  // line without one finds it false and is refused.
  bool lineStart = true;
  while (C() != '}' && C() != 0 && !Error()) {
    if (C() == 10 || C() == ';') {
      Next();
      Blanks();
      lineStart = true;
      continue;
    }
    // An entry that fails without a message of its own (the reader's
    // errors have one) is reported with the directive's message.
    if (!lineStart || !entry()) {
      if (!Error()) as_.AddErrorText(message);
      return false;
    }
    Blanks();
    lineStart = false;
  }
  if (Error()) return false;
  if (C() != '}') {
    as_.AddErrorText(message);
    return false;
  }
  Next();
  Blanks();
  return true;
}

// ---------------------------------------------------------------------------
// Directives
// ---------------------------------------------------------------------------

void TLineParser::ParseDirective() {
  if (!IsIdentifierStart(C())) {
    as_.AddError(8);
    return;
  }
  st_.TokenClasses = kClassDirectives;
  lx_.ReadToken();
  if (Error()) return;
  if (st_.TokenKind != 4) {
    as_.AddError(8);
    return;
  }
  const std::string_view k = KeywordName(st_.TokenValue);
  // Known words that cannot start a directive here; ELSE, for one, is read by ParseIf itself after
  // a block.
  if (k == "ELSE" || k == "IMPORT" || k == "PARSE" || k == "SET") {
    as_.AddError(7);
    return;
  }
  if (k == "ALIGN" || k == "ORG" || k == "OFFSET" || k == "STARTOFFSET" || k == "ERROR" || k == "WARNING") {
    if (!Expect('(')) return;
    TCodeItem* item = NewItem(k == "ALIGN"         ? cikAlign
                              : k == "STARTOFFSET" ? cikStartOffset
                              : k == "ERROR"       ? cikError
                              : k == "WARNING"     ? cikWarning
                                                   : cikOrg);
    item->Expression = lx_.ParseExpression();
    if (Error()) return;
    Expect(')');
    return;
  }
  if (k == "BITS") {
    if (!Expect('(')) return;
    lx_.ReadNumber();
    if (Error()) return;
    const std::int64_t n = IntegerValueGetInt64(st_.NumberValue);
    // A number that does not fit 32 bits is stored as INT32_MIN instead of being cut: 4294967312
    // would otherwise turn into 16 and pass for a valid mode. The parser's own mode changes only
    // for 16, 32 or 64.
    NewItem(cikBits)->Size = n == std::int32_t(n) ? std::int32_t(n) : INT32_MIN;
    if (n == 16 || n == 32 || n == 64) as_.Bits = std::uint32_t(n);
    Expect(')');
    return;
  }
  if (k == "USE16" || k == "USE32" || k == "USE64") {
    const int n = k == "USE16" ? 16 : k == "USE32" ? 32 : 64;
    // The mode is kept twice: the item sets it for the passes, Bits for what is parsed from here
    // on, such as the choice between relative and absolute addresses.
    NewItem(cikBits)->Size = n;
    as_.Bits = std::uint32_t(n);
    return;
  }
  if (k == "BYTEDIFF") {
    TCodeItem* item = NewItem(cikByteDiff);
    item->SymbolIndex = -1;
    ParseBraceBlock(item, false, 34);
    return;
  }
  if (k == "CODE") {
    Blanks();
    if (C() == '(') {
      // The text in parentheses is passed over by counting the parentheses; nothing in it is used.
      int depth = 0;
      while (C() != 0) {
        if (C() == '(') ++depth;
        if (C() == ')' && --depth == 0) {
          Next();
          break;
        }
        Next();
      }
    }
    ParseGroupInPlace(22);
    return;
  }
  if (k == "COMMENT") {
    // Quotes do not matter in a comment, so an apostrophe in its text does not open a string.
    // Braces still have to balance.
    SkipBraceBlock(38, false);
    return;
  }
  if (k == "CPU") {
    if (!Expect('(')) return;
    if (!lx_.ReadNameOrNumber()) return;
    int level = 0;
    const std::string key = "," + st_.TokenUpperText + ",";
    for (const auto& l : kCpuLevels)
      if (l.Names.find(key) != std::string_view::npos) level = l.Level;
    if (!level) {
      as_.AddErrorText("Unknown CPU level");
      level = 111;
    }
    if (Error()) return;
    NewItem(cikCPU)->Size = level;
    Expect(')');
    return;
  }
  if (k == "DEFAULT") {
    if (!Expect('(')) return;
    // Changes the parser's defaults at once and makes no item, so it governs the operands parsed
    // after it. REL and ABS switch bit 1, which Classify reads; BND and NOBND switch bit 2.
    while (!Error() && C() != ')') {
      if (!lx_.ReadName()) return;
      const std::string& w = st_.TokenUpperText;
      if (w == "REL") as_.DefaultFlags |= 1;
      else if (w == "ABS") as_.DefaultFlags &= std::uint8_t(~1);
      else if (w == "BND") as_.DefaultFlags |= 2;
      else if (w == "NOBND") as_.DefaultFlags &= std::uint8_t(~2);
      else {
        as_.AddErrorText("REL, ABS, BND or NOBND expected");
        return;
      }
      Blanks();
      if (C() == ',') {
        Next();
        Blanks();
      } else {
        break;
      }
    }
    Expect(')');
    return;
  }
  if (k == "DEFINE") {
    ParseDefine();
    return;
  }
  if (k == "DIRECTORYENTRY") {
    Blanks();
    if (C() != '(') {
      as_.AddError(73);
      return;
    }
    Next();
    TExpressionPtr e = lx_.ParseExpression();
    if (Error()) return;
    if (C() != ')') {
      as_.AddError(73);
      return;
    }
    Next();
    TCodeItem* item = NewItem(cikDirectoryEntry);
    item->Expression = std::move(e);
    ParseBraceBlock(item, false, 73);
    return;
  }
  if (k == "END") {
    NewItem(cikEnd);
    return;
  }
  if (k == "ENTRYPOINT") {
    NewItem(cikEntryPoint);
    return;
  }
  if (k == "EXPORT") {
    if (!Expect('(')) return;
    // With no keyword class active, a word that is an instruction or register elsewhere can serve
    // as a symbol name here.
    st_.TokenClasses = 0;
    lx_.ReadToken();
    if (Error()) return;
    if (st_.TokenKind != 5) {
      as_.AddError(14);
      return;
    }
    const std::int32_t index = st_.TokenValue;
    if (!Expect('=')) return;
    lx_.ReadString();
    if (Error()) return;
    TCodeItem* item = NewItem(cikExport);
    item->SymbolIndex = index;
    item->SetMore().Text = st_.StringLiteral;
    as_.AddExport(index, st_.StringLiteral);
    Expect(')');
    return;
  }
  if (k == "EXTERNAL" || k == "PUBLIC") {
    ParseExternalPublic(k == "EXTERNAL");
    return;
  }
  if (k == "IF") {
    ParseIf(false, false);
    return;
  }
  if (k == "INCBIN" || k == "INCLUDE") {
    ParseIncludeIncbin(k == "INCLUDE");
    return;
  }
  if (k == "LIBRARY") {
    ParseLibrary();
    return;
  }
  if (k == "MACRO") {
    ParseMacro();
    return;
  }
  if (k == "UNMACRO") {
    ParseUnmacro();
    return;
  }
  if (k == "OPTIMIZE") {
    ParseGroupInPlace(20);
    return;
  }
  if (k == "REPEAT" || k == "WHILE") {
    ParsePassLoop(k == "WHILE");
    return;
  }
  if (k == "SCRIPT") {
    std::string text;
    if (!ReadScriptBlock(text)) return;
    if (!text.empty()) NewItem(cikScript)->SetMore().Text = std::move(text);
    return;
  }
  if (k == "SECTION") {
    ParseSection();
    return;
  }
  if (k == "SEGMENT") {
    ParseSegment();
    return;
  }
  if (k == "SMARTLINK") {
    ParseSmartLink();
    return;
  }
  if (k == "STRUCT") {
    ParseStruct();
    return;
  }
  if (k == "TARGET") {
    ParseTarget();
    return;
  }
  as_.AddError(7);
}

void TLineParser::ParseExternalPublic(bool external) {
  if (!Expect('(')) return;
  st_.TokenClasses = 0;
  if (!IsIdentifierStart(C())) {
    as_.AddError(14);
    return;
  }
  lx_.ReadToken();
  if (Error()) return;
  TUserSymbol* s = st_.TokenKind == 5 ? as_.Symbol(st_.TokenValue) : nullptr;
  if (!s) {
    as_.AddError(14);
    return;
  }
  bool readName = true;
  if (external) {
    // EXTERNAL claims an unused name and makes it a label. Declaring the same name external again
    // is accepted, but a `=` part is then not read and fails at the closing parenthesis.
    if (s->SymbolType == ustUndefined) {
      s->SymbolType = ustLabel;
      s->External = true;
      s->Public = false;
    } else if (!s->External) {
      as_.AddError(45);
      return;
    } else {
      readName = false;
    }
  } else {
    // PUBLIC works before or after the label itself, because it leaves the symbol's type alone; an
    // external name cannot be made public.
    if ((s->SymbolType != ustUndefined && s->SymbolType != ustLabel) || s->External) {
      as_.AddError(46);
      return;
    }
    s->Public = true;
    s->External = false;
  }
  Blanks();
  if (readName && C() == '=') {
    Next();
    Blanks();
    if (C() == '"' || C() == '\'') {
      lx_.ReadString();
      if (Error()) return;
      s->WrittenName = st_.StringLiteral;
    }
  }
  Expect(')');
}

void TLineParser::ParseIncludeIncbin(bool include) {
  if (!Expect('(')) return;
  for (;;) {
    lx_.ReadString();
    if (Error()) return;
    // The path is resolved against the file being read now, so a file included from another
    // directory finds its own neighbours.
    const std::string path = CombineIncludePath(as_.SourceFileName, st_.StringLiteral);
    if (!FileIsReadable(path)) {
      as_.AddError(23);
      return;
    }
    // The file is parsed on the spot, and its items land in the list before whatever follows the
    // directive. Several files may be given with commas; the binary form takes one file and up to
    // two expressions.
    if (include) {
      as_.ParseFile(path);
      if (Error()) return;
      Blanks();
      if (C() == ',') {
        Next();
        Blanks();
        continue;
      }
      break;
    }
    TCodeItem* item = NewItem(cikRawData);
    if (!LoadFileToString(item->SetMore().Text.Mutable(), path, as_.Limits.MaxImageSize)) {
      as_.AddError(23);
      return;
    }
    Blanks();
    if (C() == ',') {
      Next();
      item->Expression = lx_.ParseExpression();
      if (Error()) return;
      if (C() == ',') {
        Next();
        item->SetMore().Expression2 = lx_.ParseExpression();
        if (Error()) return;
      }
    }
    break;
  }
  ReportParsingStatus();
  Expect(')');
}

void TLineParser::ParseLibrary() {
  Blanks();
  if (C() != '(') {
    as_.AddErrorText("Library import syntax error");
    return;
  }
  Next();
  lx_.ReadString();
  if (Error()) return;
  Blanks();
  if (C() != ')') {
    as_.AddErrorText("Library import syntax error");
    return;
  }
  Next();
  // A copy is needed because each entry of the group reads its own string into the same
  // StringLiteral.
  const std::string library = st_.StringLiteral;
  as_.CurrentLibraryName = library;
  NewItem(cikLibrary)->SetMore().Text = library;
  // An entry has the form `name = "text"`. Returning false without an error of its own makes
  // ReadEntryGroup report the message given here.
  ReadEntryGroup("Library import group syntax error", [&] {
    // An import's item carries its own line: the RUNTIME target reports a
    // function it cannot bind there.
    const std::int32_t line = as_.CurrentLine, column = as_.CurrentColumn;
    st_.TokenClasses = 0;
    lx_.ReadToken();
    if (Error()) return false;
    if (st_.TokenKind != 5) return false;
    const std::int32_t index = st_.TokenValue;
    Blanks();
    if (C() != '=') return false;
    Next();
    lx_.ReadString();
    if (Error()) return false;
    as_.AddImport(index, library, st_.StringLiteral);
    TCodeItem* item = NewItem(cikImport);
    item->Line = line;
    item->Column = column;
    item->SymbolIndex = index;
    item->SetMore().Text = st_.StringLiteral;
    return true;
  });
}

void TLineParser::ParseSection() {
  Blanks();
  if (C() != '(') {
    as_.AddError(44);
    return;
  }
  Next();
  lx_.ReadString();
  if (Error()) return;
  // A section named again is the same section, so its parts in the source share flags and
  // alignment.
  TAssemblerSection* section = as_.FindOrCreateSection(st_.StringLiteral);
  Blanks();
  if (C() != ',') {
    as_.AddError(44);
    return;
  }
  Next();
  TExpressionPtr flags = lx_.ParseExpression();
  if (Error()) return;
  // Flags given again are added with OR: a section opened with 1 and later with 2 has 3. A later
  // alignment, in contrast, replaces the earlier one.
  if (section->FlagsExpression) {
    auto orNode = std::make_unique<TAssemblerExpression>();
    orNode->Operation = '|';
    orNode->Left = std::move(section->FlagsExpression);
    orNode->Right = std::move(flags);
    flags = std::move(orNode);
  }
  while (flags && !Error() && flags->Simplify(as_)) {
  }
  section->FlagsExpression = std::move(flags);
  if (C() == ',') {
    Next();
    TExpressionPtr align = lx_.ParseExpression();
    if (Error()) return;
    section->AlignmentExpression = std::move(align);
  }
  Blanks();
  if (C() != ')') {
    as_.AddError(44);
    return;
  }
  Next();
  TCodeItem* item = NewItem(cikSection);
  item->SetMore().Section = section;
  item->SymbolIndex = -1;
  ParseBraceBlock(item, false, 44);
}

void TLineParser::ParseSegment() {
  Blanks();
  if (C() != '(') {
    as_.AddError(67);
    return;
  }
  Next();
  Blanks();
  st_.TokenClasses = 0;
  if (!IsIdentifierStart(C())) {
    as_.AddError(29);
    return;
  }
  lx_.ReadToken();
  if (Error()) return;
  TUserSymbol* s = st_.TokenKind == 5 ? as_.Symbol(st_.TokenValue) : nullptr;
  // Unlike a section, a segment can be opened only once: its name must have no meaning yet.
  if (!s || s->SymbolType != ustUndefined) {
    as_.AddError(29);
    return;
  }
  const std::int32_t index = st_.TokenValue;
  if (!Expect(')')) return;
  as_.Segments.push_back(std::make_unique<TAssemblerSegment>());
  // The segment is owned by a unique_ptr, so this pointer, kept in the symbol and the item, stays
  // valid when Segments grows.
  TAssemblerSegment* segment = as_.Segments.back().get();
  segment->Name = s->WrittenName;
  segment->SymbolIndex = index;
  s->SymbolType = ustSegment;
  s->Segment = segment;
  TCodeItem* item = NewItem(cikSegment);
  item->SetMore().Segment = segment;
  item->SymbolIndex = -1;
  ParseBraceBlock(item, false, 44);
}

void TLineParser::ParseSmartLink() {
  Blanks();
  if (!IsIdentifierStart(C())) {
    as_.AddError(28);
    return;
  }
  st_.TokenClasses = 0;
  lx_.ReadToken();
  if (Error()) return;
  if (st_.TokenKind != 5) {
    as_.AddError(14);
    return;
  }
  TUserSymbol* s = as_.Symbol(st_.TokenValue);
  if (!s || s->SymbolType != ustUndefined) {
    as_.AddError(29);
    return;
  }
  const std::int32_t index = st_.TokenValue;
  s->SymbolType = ustLabel;
  TCodeItem* item = NewItem(cikSmartLink);
  item->SymbolIndex = index;
  // The label is made after the block's item and before its statements, so MoveChildren takes it
  // along as the first child. The smart-link name thus labels the start of its own block.
  NewItem(cikLabel)->SymbolIndex = index;
  ParseBraceBlock(item, false, 28);
}

void TLineParser::ParseStruct() {
  Blanks();
  // Structures do not nest: while one is open, CurrentStruct and StructPrefix are set.
  if (st_.CurrentStruct >= 0 || !st_.StructPrefix.empty() || C() != '(') {
    as_.AddError(24);
    return;
  }
  Next();
  Blanks();
  st_.TokenClasses = 0;
  if (!IsIdentifierStart(C())) {
    as_.AddError(24);
    return;
  }
  lx_.ReadToken();
  if (Error()) return;
  Blanks();
  if (C() != ')' || st_.TokenKind != 5) {
    as_.AddError(24);
    return;
  }
  Next();
  TUserSymbol* s = as_.Symbol(st_.TokenValue);
  if (!s || (!st_.TokenSymbolCreated && s->SymbolType != ustUndefined)) {
    as_.AddError(17);
    return;
  }
  const std::int32_t index = st_.TokenValue;
  Blanks();
  s->SymbolType = ustStruct;
  // These three fields are the state ParseStructMember and the EQU check work with. They are set
  // before the group is parsed and cleared after it, whether or not it succeeded.
  st_.CurrentStruct = index;
  st_.StructPrefix = s->Name + ".";
  st_.StructMemberCount = 0;
  NewItem(cikStruct)->SymbolIndex = index;
  // The group has no owner, so the members follow the structure's item in the same list instead of
  // becoming its children.
  ParseGroupInPlace(24);
  if (TUserSymbol* st = as_.Symbol(index)) st->Value = MakeIntegerValue(st_.StructMemberCount);
  st_.CurrentStruct = -1;
  st_.StructPrefix.clear();
  st_.StructMemberCount = 0;
}

void TLineParser::ParseTarget() {
  if (!Expect('(')) return;
  if (!lx_.ReadName()) return;
  int code = -1;
  for (const auto& t : kTargets)
    if (t.first == st_.TokenUpperText) code = t.second;
  if (code < 0) {
    as_.AddErrorText("Unknown target file format");
    return;
  }
  TAssembler& a = as_;
  // Takes effect at once and sets the defaults of the format, so a second target statement
  // replaces the values of the first. The parameters in the group below become items and are
  // evaluated later.
  a.Target = std::uint8_t(code);
  a.Origin = 0;
  switch (code) {
    case 0: a.Bits = 16; break;
    case 1: case 2: a.Bits = 16; a.Origin = 256; break;
    case 3: case 5: case 6: case 8: case 15: a.Bits = 32; break;
    case 4: case 7: case 9: case 10: case 14: case 16: a.Bits = 64; break;
    case 11: case 12: a.Bits = 16; break;
  }
  if (code <= 2) {
    a.StackSize = 65535;
    a.HeapSize = 0;
  } else if (code != 14) {
    a.ImageBase = 0x400000;
    a.CodeBase = 4096;
    a.StackSize = 16777216;
    a.HeapSize = 67108864;
    if (code == 3 || code == 4) {
      a.Subsystem = 2;
      a.Characteristics = code == 4 ? 527 : 783;
      a.DLLCharacteristics = 0;
      a.SizeOfStackReserve = 1048576;
      a.SizeOfStackCommit = 8192;
      a.SizeOfHeapReserve = 1048576;
      a.SizeOfHeapCommit = 8192;
    }
    if (code >= 8 && code <= 10) a.ELFType = 1;
  }
  if (!Expect(')')) return;
  // Gives the passes the same mode that the parser has just switched to.
  NewItem(cikBits)->Size = a.Bits;
  ReadEntryGroup("Target group syntax error", [&] {
    if (!lx_.ReadName()) return false;
    const std::string name = st_.TokenUpperText;
    Blanks();
    if (C() != '=') return false;
    Next();
    Blanks();
    TCodeItemKind kind = cikNone;
    for (const auto& p : kTargetParameters)
      if (p.first == name) kind = p.second;
    // TYPE is accepted only for the ELF formats, whose codes are 8 to 10.
    if (kind == cikNone || (kind == cikTargetType && !(a.Target >= 8 && a.Target <= 10))) {
      as_.AddErrorText("Unknown target parameter");
      return false;
    }
    TCodeItem* item = NewItem(kind);
    item->Expression = lx_.ParseExpression();
    return true;
  });
}

// ---------------------------------------------------------------------------
// Conditions and loops
// ---------------------------------------------------------------------------

void TLineParser::ParseIf(bool parseTime, bool startDead) {
  // Serves both !if, decided here, and .if, decided by the passes unless its condition is already
  // a constant. thenLive and elseLive say which blocks are parsed; a dead one is only skipped, so
  // it defines no names and makes no items.
  if (!EnterNesting()) return;
  Blanks();
  TCodeItem* item = NewItem(cikIf);
  if (!Expect('(')) {
    LeaveNesting();
    return;
  }
  const std::size_t folded = as_.FoldedNames ? as_.FoldedNames->size() : 0;
  TExpressionPtr cond = lx_.ParseExpression();
  if (Error() || !Expect(')')) {
    LeaveNesting();
    return;
  }
  // The condition's names are its own item's, not the first of the chain's
  // (an ELSE IF the walk may never reach); one decided while parsing, or in
  // a branch already decided, is never evaluated in the write pass.
  if (parseTime && !startDead) ReportParseTimeFoldedNames(folded, true);
  if (parseTime || startDead || item != statementItem_)
    KeepFoldedNames(parseTime || startDead ? nullptr : item, folded);
  bool thenLive, elseLive;
  // A branch before this one was taken, so neither of its blocks is parsed. Its condition still
  // has to be read to get past it.
  if (startDead) {
    thenLive = elseLive = false;
    item->Expression = std::move(cond);
  } else if (parseTime) {
    std::int64_t v = 0;
    if (cond) {
      TAssemblerValue value;
      if (!EvaluateWhileParsing(cond.get(), value, "!if", true, item->Line)) {
        LeaveNesting();
        return;
      }
      v = ValueToInt64(as_, value, false);
    }
    thenLive = v != 0;
    elseLive = !thenLive;
    // The condition is replaced by the constant 1 or 0, so the passes take the same branch that
    // was parsed even if the names in it change later.
    item->Expression = std::make_unique<TAssemblerExpression>();
    TIntegerValue one;
    IntegerValueSetInt64(one, thenLive ? 1 : 0);
    item->Expression->BecomeInteger(one);
  } else {
    thenLive = elseLive = true;
    if (cond && cond->Operation == 'x') {
      TAssemblerValue value = cond->Value();
      thenLive = ValueToInt64(as_, value, false) != 0;
      elseLive = !thenLive;
    }
    item->Expression = std::move(cond);
  }
  if (thenLive) ParseBraceBlock(item, false, 22);
  else SkipBraceBlock(22);
  // An ELSE counts only if it follows the "}" before the statement ends.
  if (Error() || lx_.AtStatementEnd()) {
    LeaveNesting();
    return;
  }
  st_.TokenClasses = kClassDirectives;
  if (!IsIdentifierStart(C())) {
    as_.AddErrorText("Syntax error");
    LeaveNesting();
    return;
  }
  lx_.ReadToken();
  if (Error() || !lx_.TokenIsKeywordNamed("ELSE")) {
    if (!Error()) as_.AddErrorText("Syntax error");
    LeaveNesting();
    return;
  }
  Blanks();
  // Looks at the letter first, so that the "{" of a plain else block is not read as a word.
  if (C() == 'I' || C() == 'i') {
    st_.TokenClasses = kClassIf;
    lx_.ReadToken();
    if (Error()) {
      LeaveNesting();
      return;
    }
    if (lx_.TokenIsKeywordNamed("IF")) {
      as_.OpenBlocks.emplace_back(item, true);
      // An ELSE IF is parsed as a statement of its own behind this item and then moved into its
      // else list. It starts dead unless the else side is live: in `!if (1) {a} else if (1) {b}`
      // the second condition is not evaluated and b is skipped.
      ParseIf(parseTime, !elseLive);
      as_.OpenBlocks.pop_back();
      MoveChildren(item, true);
      LeaveNesting();
      return;
    }
  }
  if (elseLive) {
    ParseBraceBlock(item, true, 22);
  } else {
    SkipBraceBlock(22);
  }
  LeaveNesting();
}

void TLineParser::ParseControlLoop(bool isWhile) {
  // Nested loops share the one counter, so the outer loop's value is kept and restored at the end.
  const std::int64_t savedCounter = as_.RepeatCounter;
  // The statement's place, where a name its condition does not know yet is
  // reported: the iterations' statements move it.
  const std::int32_t statementLine = as_.CurrentLine, statementColumn = as_.StatementColumn,
                     statementSource = as_.CurrentSource;
  if (!Expect('(')) return;
  const std::size_t folded = as_.FoldedNames ? as_.FoldedNames->size() : 0;
  TExpressionPtr e = lx_.ParseExpression();
  if (Error()) return;
  ReportParseTimeFoldedNames(folded, false);
  if (Error() || !Expect(')')) return;
  const std::int32_t bodyLine = as_.CurrentLine, bodyColumn = as_.CurrentColumn, bodySource = as_.CurrentSource;
  std::string body;
  // The body is kept as text and parsed anew in each round, so labels, macros and !set in it take
  // effect one round after the other.
  if (!ReadBraceBlockText(body, 22)) return;
  const std::string prepared = PrepareLoopBody(as_, body);
  if (Error() || !e) return;
  const std::string savedFile = as_.SourceFileName;
  const std::int32_t afterLine = as_.CurrentLine, afterColumn = as_.CurrentColumn, afterSource = as_.CurrentSource;
  as_.RepeatCounter = 0;
  auto iteration = [&] {
    // Every round starts from the same position, so messages name the line within the body and not
    // a place further down.
    as_.SourceFileName = savedFile;
    as_.CurrentLine = bodyLine;
    as_.CurrentColumn = bodyColumn;
    as_.CurrentSource = bodySource;
    const std::string instance = InstantiateLoopBody(as_, prepared);
    // ChargeExpansion counts the text of each round and can stop a loop before it is parsed, which
    // bounds the total growth.
    if (!Error() && as_.ChargeExpansion(instance, true)) as_.ParseString(instance);
    ++as_.RepeatCounter;
  };
  std::int64_t rounds = 0;
  if (!isWhile) {
    TAssemblerValue v;
    // The count is evaluated once, before the first round, so changes the body makes to its names
    // have no effect. Zero or less means no round.
    if (!EvaluateWhileParsing(e.get(), v, "!repeat", false, statementLine)) return;
    TIntegerValue count;
    ValueToIntegerValue(count, as_, v, false);
    while (as_.IntegerCompareInt64(count, 0) > 0 && !Error()) {
      if (++rounds > as_.Limits.MaxLoopIterations) {
        as_.AddErrorText("Too many loop iterations");
        break;
      }
      iteration();
      TIntegerValue one;
      IntegerValueSetInt64(one, 1);
      IntegerValueSub(count, count, one);
    }
  } else {
    // The condition is evaluated again before each round from the same tree, which is how a !set
    // in the body can end the loop. The place is first set back to the statement, as the body has
    // moved it.
    for (;;) {
      TAssemblerValue v;
      {
        as_.SourceFileName = savedFile;
        as_.CurrentLine = statementLine;
        as_.CurrentSource = statementSource;
        as_.StatementColumn = statementColumn;
        if (!EvaluateWhileParsing(e.get(), v, "!while", false, statementLine)) break;
      }
      TIntegerValue c;
      ValueToIntegerValue(c, as_, v, false);
      if (IntegerValueIsZero(c) || Error()) break;
      if (++rounds > as_.Limits.MaxLoopIterations) {
        as_.AddErrorText("Too many loop iterations");
        break;
      }
      iteration();
    }
  }
  as_.SourceFileName = savedFile;
  // After an error the position stays where the error was met; only a loop that ran through moves
  // on to the text behind it.
  if (!Error()) {
    as_.CurrentLine = afterLine;
    as_.CurrentColumn = afterColumn;
    as_.CurrentSource = afterSource;
  }
  as_.RepeatCounter = savedCounter;
}

// In contrast to ParseControlLoop the body is parsed once into child items, and the repetition is
// left to the passes.
void TLineParser::ParsePassLoop(bool isWhile) {
  Blanks();
  if (C() != '(') {
    as_.AddErrorText("\"(\" expected");
    return;
  }
  Next();
  TCodeItem* item = NewItem(isWhile ? cikWhile : cikRepeat);
  item->Expression = lx_.ParseExpression();
  if (Error()) return;
  if (!Expect(')')) return;
  ParseBraceBlock(item, false, 22);
}

void TLineParser::ParseControl() {
  if (!IsIdentifierStart(C())) {
    as_.AddError(8);
    return;
  }
  st_.TokenClasses = kClassDirectives;
  lx_.ReadToken();
  if (Error()) return;
  const std::string_view k = st_.TokenKind == 4 ? KeywordName(st_.TokenValue) : std::string_view();
  if (k == "IF") {
    ParseIf(true, false);
  } else if (k == "REPEAT") {
    ParseControlLoop(false);
  } else if (k == "WHILE") {
    ParseControlLoop(true);
  } else if (k == "SET") {
    Blanks();
    st_.TokenClasses = 0;
    if (!IsIdentifierStart(C())) {
      as_.AddErrorText("Symbol expected");
      return;
    }
    lx_.ReadToken();
    if (Error()) return;
    TUserSymbol* s = st_.TokenKind == 5 ? as_.Symbol(st_.TokenValue) : nullptr;
    // Only a new name or one already used as a variable can be set; constants, labels and macros
    // are refused.
    if (!s || (!st_.TokenSymbolCreated && s->SymbolType != ustUndefined && s->SymbolType != ustVariable)) {
      as_.AddErrorText("Symbol expected");
      return;
    }
    const std::int32_t index = st_.TokenValue;
    Blanks();
    if (C() != '=') {
      as_.AddErrorText("\"=\" expected");
      return;
    }
    Next();
    Blanks();
    const std::size_t folded = as_.FoldedNames ? as_.FoldedNames->size() : 0;
    TExpressionPtr e = lx_.ParseExpression();
    if (Error()) return;
    ReportParseTimeFoldedNames(folded, false);
    if (Error()) return;
    TAssemblerValue v;
    if (!EvaluateWhileParsing(e.get(), v, "!set", false, line_)) return;
    s = as_.Symbol(index);
    s->SymbolType = ustVariable;
    // Its value is a number known at this point (an address is refused).
    if (e) s->Value = std::move(v);
    // The stored value is now a plain number, so what an earlier `=` assignment recorded about
    // places must go, or later conditions would ask for a layout without need.
    s->LayoutDependent = false;
    as_.VariableTerms.erase(s);
  } else if (k == "ERROR" || k == "WARNING") {
    const std::size_t folded = as_.FoldedNames ? as_.FoldedNames->size() : 0;
    TExpressionPtr e = lx_.ParseExpression();
    if (Error()) return;
    ReportParseTimeFoldedNames(folded, false);
    if (Error()) return;
    TAssemblerValue v;
    if (!EvaluateWhileParsing(e.get(), v, k == "ERROR" ? "!error" : "!warning", false, line_)) return;
    // The text is made from the evaluated value, so the message can show the result of an
    // expression and not just a fixed string.
    const std::string text = ShownMessageText(ValueToString(as_, v));
    if (k == "ERROR") as_.AddErrorText(text);
    else as_.AddWarningText(text);
  } else {
    as_.AddError(8);
  }
}

// ---------------------------------------------------------------------------
// Macros
// ---------------------------------------------------------------------------

bool TLineParser::ReadParameterList(std::vector<std::string>& params) {
  params.clear();
  Blanks();
  // A list is optional; without one the parameters are empty and the call still succeeds.
  if (C() != '(') return true;
  Next();
  Blanks();
  if (C() == ')') {
    Next();
    Blanks();
    return true;
  }
  std::string text;
  // Inner parentheses are counted so that the list ends only at its own closing one. Commas are
  // looked at afterwards, when the text is split.
  int depth = 1;
  while (C() != 0) {
    if (C() == '(') ++depth;
    if (C() == ')' && --depth == 0) break;
    text.push_back(char(C()));
    Next();
  }
  if (C() != ')') {
    as_.AddError(16);
    return false;
  }
  Next();
  Blanks();
  std::size_t pos = 1;
  // Positions count from 1 and SplitToken moves pos past the comma. Blanks before a name are
  // skipped, so `(a, b)` gives "a" and "b".
  while (pos <= text.size()) {
    while (pos <= text.size() && (unsigned char)text[pos - 1] >= 1 && (unsigned char)text[pos - 1] <= 32) ++pos;
    params.push_back(SplitToken(text, ",", pos, false));
  }
  return true;
}

void TLineParser::ParseMacro() {
  if (!Expect('(')) return;
  if (!IsIdentifierStart(C())) return;
  st_.TokenClasses = 0;
  lx_.ReadToken();
  if (Error()) return;
  Blanks();
  if (C() != ')') {
    as_.AddErrorText("\")\" expected");
    return;
  }
  Next();
  if (st_.TokenKind != 5) {
    as_.AddError(16);
    return;
  }
  TUserSymbol* s = as_.Symbol(st_.TokenValue);
  if (!s || (!st_.TokenSymbolCreated && s->SymbolType != ustUndefined)) {
    as_.AddError(17);
    return;
  }
  const std::int32_t index = st_.TokenValue;
  std::vector<std::string> params;
  if (!ReadParameterList(params)) return;
  bool variadic = false;
  // Only a "..." in last place makes the macro variadic; it is taken off the list and is no
  // parameter itself.
  if (!params.empty() && params.back() == "...") {
    params.pop_back();
    variadic = true;
  }
  std::string body;
  bool multiLine = false;
  Blanks();
  // Without a "{" the body is the rest of the statement, and the macro is passed on as
  // single-line.
  if (C() != '{') {
    while (!lx_.AtStatementEnd()) {
      if (C() != '\r') body.push_back(char(C()));
      Next();
    }
  } else {
    multiLine = true;
    Next();
    Blanks();
    int depth = 1;
    while (C() != 0) {
      if (C() == '{') ++depth;
      if (C() == '}' && --depth == 0) break;
      // Carriage returns are dropped, so a body reads the same whatever line ends its file has.
      if (C() != '\r') body.push_back(char(C()));
      if (body.size() > std::size_t(as_.Limits.MaxMacroExpansion)) {
        as_.AddErrorText("Macro expansion too long");
        return;
      }
      Next();
    }
    if (C() != '}') {
      as_.AddError(16);
      return;
    }
    Next();
  }
  if (Error()) return;
  DefineMacro(as_, *as_.Symbol(index), params, variadic, body, multiLine);
}

void TLineParser::ParseUnmacro() {
  if (!Expect('(')) return;
  if (!IsIdentifierStart(C())) {
    as_.AddErrorText("Macro symbol expected");
    return;
  }
  st_.TokenClasses = 0;
  lx_.ReadToken();
  if (Error()) return;
  TUserSymbol* s = st_.TokenKind == 5 ? as_.Symbol(st_.TokenValue) : nullptr;
  if (!s) {
    as_.AddErrorText("\"" + st_.TokenText + "\" is not a macro");
    return;
  }
  if (s->SymbolType != ustMacro && s->SymbolType != ustDefine) {
    as_.AddErrorText("\"" + (st_.TokenSymbolCreated ? st_.TokenText : s->WrittenName) + "\" is not a macro");
    return;
  }
  // SingleLineMacroCount has to match the number of live defines, so removing one lowers it; an
  // ordinary macro was not counted.
  if (s->SymbolType == ustDefine) --as_.SingleLineMacroCount;
  // The symbol stays in the table but has no meaning any more, so the name can be defined again as
  // anything.
  s->SymbolType = ustUndefined;
  Expect(')');
}

void TLineParser::ParseDefine() {
  const std::int32_t line = as_.CurrentLine;
  if (!Expect('(')) return;
  if (!IsIdentifierStart(C())) {
    as_.AddErrorText("Define name expected");
    return;
  }
  lx_.ReadName();
  const std::string name = st_.TokenText;
  Blanks();
  if (C() != ')') {
    as_.AddErrorText("\")\" expected");
    return;
  }
  Next();
  std::vector<std::string> params;
  if (!ReadParameterList(params)) return;
  Blanks();
  if (C() == '{') {
    as_.AddErrorText("Defines must be single-line");
    return;
  }
  std::string text;
  while (!lx_.AtStatementEnd()) {
    if (C() != '\r') text.push_back(char(C()));
    Next();
  }
  if (Error()) return;
  // Each parameter name in the text is replaced by a numbered placeholder: `.define(twice)(x) x*2`
  // is handed on as the constant `twice` equal to `__parameter__(0) *2`. A use of the define can
  // then put its arguments in by number.
  for (std::size_t i = 0; i < params.size(); ++i)
    text = ReplaceWord(text, params[i], " __parameter__(" + std::to_string(i) + ") ", true, true);
  const std::int32_t savedLine = as_.CurrentLine, savedColumn = as_.CurrentColumn, savedSource = as_.CurrentSource;
  // The constant is parsed as if it stood on the line where the define began, so errors in its
  // text are reported there. The position is restored only if there was none.
  as_.CurrentLine = line;
  as_.CurrentColumn = 0;
  as_.ParseString(name + " equ " + text);
  if (!Error()) {
    as_.CurrentLine = savedLine;
    as_.CurrentColumn = savedColumn;
    as_.CurrentSource = savedSource;
  }
}

void TLineParser::CopyQuotedString(std::string& out) {
  const unsigned char quote = C();
  out.push_back(char(quote));
  Next();
  while (C() != quote) {
    if (C() == 0 || C() == 10) {
      as_.AddErrorText("Unterminated string");
      return;
    }
    // The backslash and the character after it are copied as a pair, so `\"` does not end the
    // string. At the end of the text the loop goes round once more to report the missing quote.
    if (C() == '\\') {
      out.push_back('\\');
      Next();
      if (C() == 0) continue;
    }
    out.push_back(char(C()));
    Next();
  }
  out.push_back(char(quote));
  Next();
}

// Copies up to the matching closer. The stack of expected closers makes sure that kinds are not
// mixed: after `([` a ")" is an error, because "]" is due. With dropOuter only the outer pair is
// left out; the inner ones are copied.
void TLineParser::CopyBracketGroup(std::string& out, unsigned char closer, bool dropOuter) {
  // Nesting is tracked with an explicit stack of closers.
  std::string closers(1, char(closer));
  if (!dropOuter) out.push_back(char(C()));
  Next();
  while (!Error() && C() != 0) {
    const unsigned char c = C();
    if (c == '"' || c == '\'') {
      CopyQuotedString(out);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      // Bounds the stack by the same limit as nested blocks.
      if (closers.size() >= std::size_t(as_.Limits.MaxNesting)) {
        as_.AddErrorText("Nesting too deep");
        return;
      }
      closers.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
      out.push_back(char(c));
      Next();
      continue;
    }
    if (c == ')' || c == ']' || c == '}') {
      if (c != (unsigned char)closers.back()) {
        as_.AddErrorText("Misplaced closed bracket or parenthesis");
        return;
      }
      closers.pop_back();
      if (closers.empty()) {
        if (!dropOuter) out.push_back(char(c));
        Next();
        return;
      }
      out.push_back(char(c));
      Next();
      continue;
    }
    out.push_back(char(c));
    Next();
  }
}

std::vector<std::string> TLineParser::ParseMacroArguments() {
  std::vector<std::string> args;
  Blanks();
  std::string current;
  // `seen` tells no argument from one empty argument. `afterComma` lets the list go on after a
  // line end. `atStart` marks that nothing but blanks has been read of the current argument, where
  // a "{" acts as a quoting pair.
  bool seen = false, afterComma = false, atStart = true;
  while (!Error()) {
    const unsigned char c = C();
    if (c == 0) break;
    if (IsBlank(c) && c != 13) {
      current.push_back(char(c));
      Next();
      continue;
    }
    if (c == 10 || c == ';') {
      // A line end right after a comma does not end the list, so long argument lists can be spread
      // over several lines.
      if (afterComma) {
        Next();
        Blanks();
        continue;
      }
      break;
    }
    // A "}" ends the arguments as ";" does, so a one-line block may invoke
    // a macro: "{ m eax }".
    if (c == '}') break;
    if (c == ',') {
      args.push_back(current);
      current.clear();
      seen = true;
      Next();
      Blanks();
      afterComma = true;
      atStart = true;
      continue;
    }
    if (c == '"' || c == '\'') {
      CopyQuotedString(current);
      seen = true;
    } else if (c == '(' || c == '[') {
      CopyBracketGroup(current, c == '(' ? ')' : ']', false);
      seen = true;
    } else if (c == '{') {
      // Braces round an argument protect its commas and are removed: `m eax, {a, b}` has the two
      // arguments "eax" and "a, b". Braces further inside an argument are ordinary text and stay.
      if (atStart) {
        CopyBracketGroup(current, '}', true);
        Blanks();
      } else {
        CopyBracketGroup(current, '}', false);
      }
      seen = true;
    } else if (c == ')' || c == ']') {
      as_.AddErrorText("Misplaced closed bracket or parenthesis");
      break;
    } else {
      current.push_back(char(c));
      seen = true;
      Next();
    }
    afterComma = false;
    atStart = false;
    if (current.size() > std::size_t(as_.Limits.MaxMacroExpansion)) {
      as_.AddErrorText("Macro expansion too long");
      break;
    }
  }
  // The last argument has no comma after it and is added here. After a comma `seen` is already
  // set, so an empty last argument counts too.
  if (seen) args.push_back(current);
  return args;
}

void TLineParser::InvokeMacro(std::int32_t index) {
  const std::vector<std::string> args = ParseMacroArguments();
  if (Error()) return;
  TUserSymbol* m = as_.Symbol(index);
  // Only too few arguments are refused here; the full list is handed to ExpandMacroBody.
  if (std::int32_t(args.size()) < m->Macro().ParameterCount) {
    as_.AddError(18);
    return;
  }
  std::string expansion;
  if (!ExpandMacroBody(as_, *m, args, expansion)) return;
  // Moved on by the number of local names the macro has, so that the next expansion starts with
  // numbers this one did not use.
  as_.MacroLocalCounter += m->Macro().LocalCount;
  if (as_.MacroDepth >= as_.Limits.MaxMacroNesting) {
    as_.AddErrorText("Macro nesting too deep");
    return;
  }
  const std::int32_t savedLine = as_.CurrentLine, savedColumn = as_.CurrentColumn, savedSource = as_.CurrentSource;
  as_.CurrentLine = 1;
  as_.CurrentColumn = 0;
  // The complement marks the source as a macro: index 5 gives -6, and every index from 0 up gives
  // a negative number. Lines within the expansion count from 1.
  as_.CurrentSource = ~index;
  if (!as_.ChargeExpansion(expansion, true)) return;
  ++as_.MacroDepth;
  as_.ParseString(expansion);
  --as_.MacroDepth;
  // After an error the position is left inside the expansion, so that it still tells where in the
  // macro the error arose.
  if (!Error()) {
    as_.CurrentLine = savedLine;
    as_.CurrentColumn = savedColumn;
    as_.CurrentSource = savedSource;
  }
}

}  // namespace gd::orvel
