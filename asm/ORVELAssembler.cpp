// The assembler object: construction, clearing, text cleaning, diagnostics,
// the pass driver and the output dispatch.
#include <algorithm>

#include "asm/ORVELInternal.h"

namespace gd::orvel {

namespace {

// AddError uses the code as an index, so entries must keep their places: 23 is reported for an
// unreadable file and 70 for a NUL byte. Entries 41 to 43 end in an open bracket, which AddError
// completes with a number.
constexpr std::array<std::string_view, 75> kErrorMessages{
    "Invalid operands",
    "Invalid opcode",
    "Invalid mod/rm",
    "Invalid prefix",
    "Invalid cpu keyword parameter",
    "Invalid cpu",
    "Invalid bits",
    "Invalid keyword",
    "Invalid control keyword",
    "Symbol not found",
    "Symbol too long",
    "String parse error",
    "Unknown symbol",
    "Symbol not allowed here",
    "User defined symbol expected",
    "Constant expression error",
    "Macro syntax error",
    "Symbol already defined",
    "Macro parameter count doesn't match",
    "Expression syntax error",
    "Optimize syntax error",
    "Group syntax error",
    "Group expected",
    "File not found",
    "Struct syntax error",
    "Only allowed in struct",
    "Struct symbol-define syntax error",
    "User-defined label or constant symbol expected",
    "Smartlink syntax error",
    "New symbol expected",
    "Unit already linked",
    "No unit Name defined",
    "Couldn't link unit",
    "Invalid unit",
    "BYTEDIFF syntax error",
    "Invalid segment register",
    "Too many segment registers",
    "Too many registers",
    "Comment syntax error",
    "Segment register prefix syntax error",
    "Invoke syntax error",
    "Invalid byte value range (Overhead: ",
    "Invalid word value range (Overhead: ",
    "Invalid dword value range (Overhead: ",
    "Section syntax error",
    "External syntax error",
    "Public syntax error",
    "User-defined label symbol expected",
    "Syntax error",
    "Out of truncate bit range",
    "Ordinal value expected",
    "Short IF syntax error",
    "No sections",
    "Non 32-bit relative jump into another section is impossible",
    "This jump into another section is impossible",
    "Runtime code image size is smaller than the temporary code image size. Increase the count of passes, please!",
    "Invalid size specifier",
    "Conflicting address size specifications",
    "Conflicting opcode size specifications",
    "Prefixes at non-opcode not allowed",
    "Conflicting lock prefix",
    "Conflicting wait prefix",
    "Conflicting rep/repe/repz/repne/repnz/xacquire/xrelease prefix",
    "Invalid operand passed for rex processing",
    "segr6 and segr7 cannot be used as prefixes",
    "16-bit addressing is not supported in 64-bit mode",
    "64-bit addressing is only supported in 64-bit mode",
    "Segment syntax error",
    "Keyword or symbol expected",
    "Floating point constant must be outside a expression",
    "Unknown character",
    "Internal error",
    "Duplicate local",
    "Directory entry syntax error",
    "User symbol expected",
};

// Indexed by AddWarning's code, which is numbered apart from the error codes. Entries 0 to 2 are
// left open for the overhead number.
constexpr std::array<std::string_view, 5> kWarningMessages{
    "Invalid byte value range (Overhead: ",
    "Invalid word value range (Overhead: ",
    "Invalid dword value range (Overhead: ",
    "Symbol not found",
    "Fix up in BSS range",
};

}  // namespace

namespace {
// Built-in names: mnemonics, registers, keywords, prefixes; the first table
// that names a word keeps it. Built once; every assembler takes a copy.
const TSymbolTree& BuiltinNames() {
  static const TSymbolTree tree = [] {
    TSymbolTree t;
    // Each loop starts at 1, so entry 0 of a table does not become a name. The second argument
    // tells the tables apart: 2 mnemonics, 3 registers, 4 keywords, 1 prefixes. NewSymbol uses 5
    // for user symbols.
    for (std::size_t i = 1; i < kMnemonicNames.size(); ++i) t.Add(kMnemonicNames[i], 2, std::int32_t(i), false);
    for (std::size_t i = 1; i < kRegisterTemplates.size(); ++i)
      t.Add(kRegisterTemplates[i].Name, 3, std::int32_t(i), false);
    for (std::size_t i = 1; i < kKeywordTemplates.size(); ++i)
      t.Add(kKeywordTemplates[i].Name, 4, std::int32_t(i), false);
    for (std::size_t i = 1; i < kPrefixNames.size(); ++i) t.Add(kPrefixNames[i], 1, std::int32_t(i), false);
    return t;
  }();
  return tree;
}
}  // namespace

// The built-in names are copied in before Clear runs, and Clear leaves KeywordTree alone, so they
// survive from one source to the next.
TAssembler::TAssembler() : KeywordTree(BuiltinNames()) { Clear(); }

TAssembler::~TAssembler() {
  FreeRuntimeImage();
  ReleaseLibraryHandles();
}

// Every pass has to start from the same state. Without this, the Bits or CPULevel in force at the
// end of one pass would apply to the first statements of the next.
void TAssembler::PassStartReset() {
  OriginSet = false;
  EntrySection = nullptr;
  EntryOffset = 0;
  CPULevel = 111;
  Bits = 32;
  MacroLocalCounter = 0;
  // -1 stands for "no BSS seen"; Assemble cuts the code stream only when the value is 0 or more.
  BSSStart = -1;
  runtimeReserved_.clear();
  runtimePadding_.clear();
}

void TAssembler::Clear() {
  FileNames.clear();
  FileNameTree.Clear();
  SymbolTree.Clear();
  UserSymbols.clear();
  VariableTerms.clear();
  ParseTimeLayoutItems = 0;
  OpenBlocks.clear();
  OpenTimesStatements = 0;
  FixUps.clear();
  Segments.clear();
  Sections.clear();
  DetachedSections.clear();
  exportAddressPatches_.clear();
  DirectoryEntries = {};
  FreeRuntimeImage();
  ReleaseLibraryHandles();
  itemBlocks_.clear();
  // Declares the last block full although there is none, so the next NewCodeItem allocates a block
  // instead of calling back() on an empty vector. operandsInLastBlock_ is set for the same reason.
  itemsInLastBlock_ = kItemBlock;
  operandBlocks_.clear();
  operandsInLastBlock_ = kOperandBlock;
  // The keys are addresses of operands that have just been freed. Left in place, an entry could be
  // taken for the scale of a new operand at the same address.
  heldScales_.clear();
  dataText_.clear();
  dataText_.shrink_to_fit();
  symbolLeaves_.clear();
  // Both pointed into the item blocks freed above. ParseCleanText also takes two null pointers as
  // the sign that a root item has to be made.
  CodeTree = LastCodeItem = nullptr;
  CodeStream.Clear();
  WritePass = false;
  Position = 0;
  CurrentSegment = nullptr;
  CurrentSection = nullptr;
  FinalSize = 0;
  HereAdjust = 0;
  SourceFileName.clear();
  CurrentLine = 1;
  CurrentColumn = 0;
  StatementColumn = 0;
  CurrentSource = 0;
  MacroLocalCounter = 0;
  ErrorText.clear();
  WarningText.clear();
  ErrorOccurred = false;
  WarningOccurred = false;
  RepeatCounter = 0;
  EntrySection = nullptr;
  EntryOffset = 0;
  Imports.clear();
  Exports.clear();
  CurrentLibraryName.clear();
  // A new source starts without a global label, so that its first local
  // labels are not qualified with the previous source's name.
  LastGlobalLabel.clear();
  DefaultFlags = 0;
  ParseDepth = IncludeDepth = MacroDepth = TotalNesting = SingleLineMacroCount = 0;
  ParsedTextSize = 0;
  ExpandedLines = ExpandedText = 0;
  labelPlaces_.clear();
  constantPlaces_.clear();
  constantForms_.clear();
  placeSections_.clear();
  FoldedParameters.clear();
  PassStartReset();
}

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------

std::string TAssembler::SourcePlace() const {
  // CurrentSource holds several things in one number, and this value has to be tested first
  // because it is negative like the macro values below.
  if (CurrentSource == -2147483647) return "(defines)";
  if (CurrentSource > 0) {
    // File numbers start at 1, as ParseFile hands them out, so number 2 is FileNames[1].
    const std::size_t i = std::size_t(CurrentSource - 1);
    return "(file)[" + (i < FileNames.size() ? FileNames[i] : std::string("?")) + "]";
  }
  if (CurrentSource < 0) {
    // A macro is stored as the complement of its symbol index, which keeps index 0 apart from the
    // unknown source 0. Index 4 is stored as -5, and ~(-5) gives 4 again.
    const TUserSymbol* s = Symbol(~CurrentSource);
    return "(macro)[" + (s ? s->WrittenName : std::string("?")) + "]";
  }
  return "(unknown)[?]";
}

std::string ShownMessageText(std::string_view text) {
  constexpr std::size_t kMax = 200;
  if (text.size() <= kMax) return std::string(text);
  // The cut moves back while it stands on a continuation byte (10xxxxxx). For a three-byte
  // character at 199 to 201 it goes from 200 to 199, the lead byte, and bytes 0 to 198 are kept.
  std::size_t cut = kMax;
  // Back to the start of a UTF-8 sequence, so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

void TAssembler::AddErrorText(const std::string& message) {
  // Only the first error is kept, because later ones are often consequences of it. The flag stays
  // set until Clear, and the parsing entry points and the passes stop when they see it.
  if (ErrorOccurred) return;
  ErrorText += "Error" + SourcePlace() + "(" + std::to_string(CurrentLine) + "," + std::to_string(CurrentColumn) +
               "): " + message + "\r\n";
  ErrorOccurred = true;
}

// Overflow is reported only where the value counts: in the write pass, while fix-ups are resolved,
// or during a final evaluation. In other walks the operands may still change, so the overflow is
// passed over.
void TAssembler::IntegerOverflow() {
  if (WritePass || FixUpMode != 0 || FinalValues > 0) AddErrorText("Integer result does not fit in 1024 bits");
}

void TAssembler::AddError(std::int32_t code, std::int64_t parameter) {
  if (ErrorOccurred) return;
  std::string m;
  // A code outside the table gives an empty message but still raises the error flag, so the
  // assembly fails all the same.
  if (code >= 0 && std::size_t(code) < kErrorMessages.size()) m = std::string(kErrorMessages[std::size_t(code)]);
  // Code 41 with parameter 5 becomes "Invalid byte value range (Overhead: 5)". For other codes the
  // parameter is not shown.
  if (code >= 41 && code <= 43) m += std::to_string(parameter) + ")";
  AddErrorText(m);
}

// Warnings add up, unlike errors, of which only the first is kept.
void TAssembler::AddWarningText(const std::string& message) {
  WarningText += "Warning" + SourcePlace() + "(" + std::to_string(CurrentLine) + "," +
                 std::to_string(CurrentColumn) + "): " + message + "\r\n";
  WarningOccurred = true;
}

void TAssembler::AddWarning(std::int32_t code, std::int64_t parameter) {
  std::string m;
  if (code >= 0 && std::size_t(code) < kWarningMessages.size()) m = std::string(kWarningMessages[std::size_t(code)]);
  if (code >= 0 && code <= 2) m += std::to_string(parameter) + ")";
  AddWarningText(m);
}

namespace {
// Overheads are never negative; most fit 64 bits, whose text is cheaper.
std::string OverheadText(const TIntegerValue& v) {
  if (!IntegerValueIsNegative(v) && IntegerValueFitsInBits(v, 64)) return std::to_string(IntegerValueGetUInt64(v));
  return IntegerValueToString(v);
}
}  // namespace

void TAssembler::AddError(std::int32_t code, const TIntegerValue& parameter) {
  // AddErrorText makes the same test, but leaving here saves building the number text for a
  // message that would be dropped.
  if (ErrorOccurred) return;
  std::string m;
  if (code >= 0 && std::size_t(code) < kErrorMessages.size()) m = std::string(kErrorMessages[std::size_t(code)]);
  if (code >= 41 && code <= 43) m += OverheadText(parameter) + ")";
  AddErrorText(m);
}

void TAssembler::AddWarning(std::int32_t code, const TIntegerValue& parameter) {
  std::string m;
  if (code >= 0 && std::size_t(code) < kWarningMessages.size()) m = std::string(kWarningMessages[std::size_t(code)]);
  if (code >= 0 && code <= 2) m += OverheadText(parameter) + ")";
  AddWarningText(m);
}

void TAssembler::ReportStatus(const std::string& message) {
  if (StatusProc) StatusProc(message);
}

// ---------------------------------------------------------------------------
// Symbols and items
// ---------------------------------------------------------------------------

TUserSymbol* TAssembler::NewSymbol(std::int32_t& index, std::string name, std::string writtenName) {
  // The index is the symbol's place in UserSymbols, so it has to be read before the push. The
  // caller's index, the tree entry and the vector then agree.
  index = std::int32_t(UserSymbols.size());
  // The name goes into the tree first because the next line moves it away.
  SymbolTree.Add(name, 5, index, false);
  UserSymbols.push_back(std::make_unique<TUserSymbol>(std::move(name), std::move(writtenName)));
  // The vector holds owning pointers, so this address stays good when the vector grows.
  return UserSymbols.back().get();
}

const TMacroDefinition& TUserSymbol::NoMacro() {
  static const TMacroDefinition none;
  return none;
}

static_assert(sizeof(TUserSymbol) <= 152, "a symbol is kept to 152 bytes");

const std::array<TInstructionOperand, TInstructionOperands::kCount>& TInstructionOperands::Empty() {
  static const std::array<TInstructionOperand, kCount> empty{};
  return empty;
}

// Each thread has one writable set of its own. Nothing here resets it, so it still holds whatever
// an earlier use on that thread wrote.
std::array<TInstructionOperand, TInstructionOperands::kCount>& TInstructionOperands::Spare() {
  static thread_local std::array<TInstructionOperand, kCount> spare{};
  return spare;
}

const TCodeItemMore& TCodeItem::NoMore() {
  static const TCodeItemMore none;
  return none;
}

static_assert(sizeof(TCodeItem) <= 64, "a code item is kept to 64 bytes");
static_assert(sizeof(TInstructionOperand) <= 24, "an operand record is kept to 24 bytes");

// Takes over the tree. SetConstant runs first to free a tree owned so far, and a null tree leaves
// the operand as the constant 0.
void TInstructionOperand::SetValueExpression(TExpressionPtr tree) {
  SetConstant(0);
  if (!tree) return;
  value_.Tree = tree.release();
  hasTree_ = 1;
}

// The operand only points at the leaf and does not delete it, so the leaf has to outlive the
// operand. borrowed_ records this for SetConstant.
void TInstructionOperand::BorrowValueExpression(const TAssemblerExpression* leaf) {
  SetConstant(0);
  if (!leaf) return;
  value_.Tree = leaf;
  hasTree_ = 1;
  borrowed_ = 1;
}

void TInstructionOperand::SetConstant(std::int64_t n) {
  // Both flags must be read before they are cleared below: hasTree_ says that value_ holds a tree,
  // and borrowed_ that somebody else owns it.
  if (hasTree_ && !borrowed_) delete value_.Tree;
  hasTree_ = 0;
  borrowed_ = 0;
  value_.Constant = n;
}

TInstructionOperand& TInstructionOperand::operator=(TInstructionOperand&& other) noexcept {
  // Without this test a self-move would delete the operand's own tree and then go on using the
  // pointer.
  if (this == &other) return *this;
  Flags = other.Flags;
  FixUpFlags = other.FixUpFlags;
  Decorators = other.Decorators;
  MemoryFlags = other.MemoryFlags;
  DisplacementSize = other.DisplacementSize;
  BaseRegister = other.BaseRegister;
  IndexRegister = other.IndexRegister;
  RipRelative = other.RipRelative;
  Scale = other.Scale;
  // Called to free the tree this operand may own; the number it stores is overwritten by the next
  // line.
  SetConstant(other.Constant());
  value_ = other.value_;
  hasTree_ = other.hasTree_;
  borrowed_ = other.borrowed_;
  // The source gives up the tree, so that one operand owns it and it is deleted once.
  other.hasTree_ = 0;
  other.borrowed_ = 0;
  other.value_.Constant = 0;
  return *this;
}

const std::string& TItemText::Empty() {
  static const std::string empty;
  return empty;
}

// Each symbol gets one shared leaf, made when it is first asked for. The vector holds owning
// pointers, so resizing it does not move the leaves, and a returned address stays good until
// Clear. A negative index gives null.
const TAssemblerExpression* TAssembler::SymbolLeaf(std::int32_t index) {
  if (index < 0) return nullptr;
  if (std::size_t(index) >= symbolLeaves_.size()) symbolLeaves_.resize(std::size_t(index) + 1);
  TExpressionPtr& leaf = symbolLeaves_[std::size_t(index)];
  if (!leaf) {
    leaf = std::make_unique<TAssemblerExpression>();
    leaf->Operation = 'v';
    leaf->Index = index;
  }
  return leaf.get();
}

// The texts of string data sit end to end in one buffer; an item keeps its
// text's offset (40 bits) and length (24 bits: strings are bounded by
// Limits.MaxStringLength).
std::uint64_t TAssembler::KeepDataText(std::string_view text) {
  // With 10 bytes already in the buffer, "abc" gives (10 << 24) | 3 = 167772163, which DataText
  // splits back into offset 10 and length 3. A length of 2^24 or more would run into the offset
  // bits.
  const std::uint64_t bits = (std::uint64_t(dataText_.size()) << 24) | std::uint64_t(text.size());
  dataText_.append(text);
  return bits;
}

std::string_view TAssembler::DataText(std::uint64_t bits) const {
  // The view points into the shared buffer, which may be moved when KeepDataText appends, so it
  // should not be held across such a call.
  return std::string_view(dataText_).substr(std::size_t(bits >> 24), std::size_t(bits & 0xFFFFFF));
}

// Hands out `count` neighbouring places. They must fit into one block, so count has to lie between
// 1 and kOperandBlock. When the last block has too little room, its rest stays unused and a new
// block is opened. Blocks do not move, so the returned pointer stays good until Clear.
TInstructionOperand* TAssembler::NewOperands(std::size_t count) {
  if (count > kOperandBlock - operandsInLastBlock_) {
    operandBlocks_.push_back(std::make_unique<TInstructionOperand[]>(kOperandBlock));
    operandsInLastBlock_ = 0;
  }
  TInstructionOperand* places = &operandBlocks_.back()[operandsInLastBlock_];
  operandsInLastBlock_ += count;
  return places;
}

void TAssembler::SetScale(TInstructionOperand& op, TExpressionPtr scale) {
  // A small integer constant (the usual 2, 4 or 8) is kept as a number.
  const TAssemblerExpression* e = scale.get();
  // Only a bare constant from -127 to 127 takes the short way, since Scale is stored as a
  // std::int8_t. A scale of 4 becomes the number 4, while 200 or a compound expression is held in
  // the map.
  std::int64_t n = 0;
  if (e && e->Operation == 'x' && !e->Left && !e->Right && !e->Third && e->IntegerFitsInt64(n) && n > -128 &&
      n <= 127) {
    SetScale(op, std::int8_t(n));
    return;
  }
  // The expression is filed under the operand's address, and HeldScale looks it up by the same
  // address. The marker in Scale says that an entry exists.
  heldScales_[&op] = std::move(scale);
  op.Scale = TInstructionOperand::kScaleHeld;
}

void TAssembler::SetScale(TInstructionOperand& op, std::int8_t scale) {
  // The entry has to go before Scale is overwritten, because afterwards nothing on the operand
  // would tell that the map still holds one.
  if (op.Scale == TInstructionOperand::kScaleHeld) heldScales_.erase(&op);
  op.Scale = scale;
}

const TAssemblerExpression* TAssembler::HeldScale(const TInstructionOperand& op) const {
  if (op.Scale != TInstructionOperand::kScaleHeld) return nullptr;
  const auto it = heldScales_.find(&op);
  return it == heldScales_.end() ? nullptr : it->second.get();
}

// Items are taken from blocks that do not move, so links between items stay good as more are
// added. The new item is put at the end of the chain, and the very first one becomes CodeTree.
TCodeItem* TAssembler::NewCodeItem() {
  if (itemsInLastBlock_ == kItemBlock) {
    itemBlocks_.push_back(std::make_unique<TCodeItem[]>(kItemBlock));
    itemsInLastBlock_ = 0;
  }
  TCodeItem* item = &itemBlocks_.back()[itemsInLastBlock_++];
  if (LastCodeItem) LastCodeItem->Next = item;
  else CodeTree = item;
  LastCodeItem = item;
  return item;
}

// Undoes the latest NewCodeItem. It works only when the last item is also the newest slot of the
// last block and `previous` comes directly before it; otherwise nothing is changed and false is
// returned. Once a block has been emptied this way, a further drop is refused, since the item
// before lies in an earlier block.
bool TAssembler::DropLastCodeItem(TCodeItem* previous) {
  if (itemBlocks_.empty() || itemsInLastBlock_ == 0 || !previous || previous->Next != LastCodeItem ||
      LastCodeItem != &itemBlocks_.back()[itemsInLastBlock_ - 1])
    return false;
  // The slot is made as new again: NewCodeItem hands it out next.
  TCodeItem* item = LastCodeItem;
  item->~TCodeItem();
  new (item) TCodeItem();
  --itemsInLastBlock_;
  previous->Next = nullptr;
  LastCodeItem = previous;
  return true;
}

// Names are compared exactly, with letter case. The returned pointer stays good when more sections
// are added, because the vector holds owning pointers.
TAssemblerSection* TAssembler::FindOrCreateSection(const std::string& name) {
  for (auto& s : Sections)
    if (s->Name == name) return s.get();
  Sections.push_back(std::make_unique<TAssemblerSection>());
  Sections.back()->Name = name;
  return Sections.back().get();
}

std::uint32_t TAssembler::SectionIndex(const TAssemblerSection* section) const {
  for (std::size_t i = 0; i < Sections.size(); ++i)
    if (Sections[i].get() == section) return std::uint32_t(i);
  // One past the last index stands for "not in the list", for example after DetachSection, so a
  // caller has to compare before using the result as an index.
  return std::uint32_t(Sections.size());
}

// Numbers start at 1 and follow the order in which sections are first asked for. They are
// independent of the order in Sections, so detaching a section does not renumber the others.
std::int32_t TAssembler::PlaceSectionNumber(TAssemblerSection* section) {
  for (std::size_t i = 0; i < placeSections_.size(); ++i)
    if (placeSections_[i] == section) return std::int32_t(i + 1);
  placeSections_.push_back(section);
  return std::int32_t(placeSections_.size());
}

void TAssembler::DetachSection(TAssemblerSection* section) {
  for (auto it = Sections.begin(); it != Sections.end(); ++it)
    if (it->get() == section) {
      // Ownership moves to the second list instead of ending, so labels and other holders of the
      // pointer stay valid. The move has to come before the erase, which would otherwise destroy
      // the section.
      DetachedSections.push_back(std::move(*it));
      Sections.erase(it);
      return;
    }
}

// ---------------------------------------------------------------------------
// ParseString and ParseFile
// ---------------------------------------------------------------------------

bool TAssembler::ChargeExpansion(std::string_view text, bool countLines) {
  // Adds the text to running totals that are reset only by Clear, so the limits bound the
  // expansion of the source as a whole and not of one macro. False tells the caller not to expand,
  // either for an earlier error or for a limit now passed.
  if (ErrorOccurred) return false;
  if (countLines) {
    // Lines as the parser sees them; an empty text still counts as one.
    std::int64_t lines = std::int64_t(std::count(text.begin(), text.end(), '\n'));
    // Counts a last line that has no line feed: "a\nb" and "a\nb\n" are both 2 lines.
    if (text.empty() || text.back() != '\n') ++lines;
    ExpandedLines += lines;
  }
  ExpandedText += std::int64_t(text.size());
  if (ExpandedLines > Limits.MaxExpandedLines) {
    AddErrorText("Expansion limit reached: more than " + std::to_string(Limits.MaxExpandedLines) +
                 " lines of macro and loop expansion");
    return false;
  }
  if (ExpandedText > Limits.MaxExpandedText) {
    AddErrorText("Expansion limit reached: more than " + std::to_string(Limits.MaxExpandedText) +
                 " bytes of macro and loop expansion");
    return false;
  }
  return true;
}

namespace {

bool HasByteOrderMark(std::string_view source) {
  // The casts are needed because char may be signed, and then a byte such as 0xEF would compare as
  // a negative number.
  return source.size() >= 3 && (unsigned char)source[0] == 0xEF && (unsigned char)source[1] == 0xBB &&
         (unsigned char)source[2] == 0xBF;
}

}  // namespace

// Cleans n bytes at in into out (byte-order mark, lone carriage returns and
// comments; strings kept) and returns the cleaned length, or -1 after
// reporting a NUL byte. No step writes more bytes than it reads, so out may
// be in: a text is cleaned in its own buffer.
std::int64_t TAssembler::CleanSource(const char* in, std::size_t n, char* out) {
  // i is the place read and w the place written. w does not get ahead of i, which is what allows
  // cleaning a text in its own buffer.
  std::size_t i = HasByteOrderMark(std::string_view(in, n)) ? 3 : 0, w = 0;
  // The place is followed in local variables, and the object's own line and column are set only
  // when a NUL byte is reported.
  std::int32_t line = CurrentLine, column = 0;
  const auto nul = [&]() {
    CurrentLine = line;
    CurrentColumn = column + 1;
    AddError(70);
    return std::int64_t(-1);
  };
  while (i < n) {
    const char c = in[i];
    if (c == '\0') return nul();  // a NUL byte would end the text early or forge a body marker
    if (c == '\r') {
      ++i;
      // For "\r\n" the carriage return is dropped here and the line feed copied in the next round.
      // A lone one, as in "a\rb", becomes a line feed. One at the very end of the text just
      // disappears.
      if (i < n && in[i] != '\n') {
        out[w++] = '\n';
        ++line;
        column = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      out[w++] = c;
      ++i;
      ++column;
      while (i < n && in[i] != c) {
        if (in[i] == '\0') return nul();
        // A backslash is copied together with the byte after it, so an escaped quote does not end
        // the string.
        if (in[i] == '\\' && i + 1 < n) {
          out[w++] = in[i];
          ++i;
          ++column;
        }
        if (in[i] == '\n') {
          ++line;
          column = 0;
        } else {
          ++column;
        }
        out[w++] = in[i];
        ++i;
      }
      // At the end of the text there is no closing quote to copy; an unclosed string is left for
      // the parser as it is.
      if (i < n) {
        out[w++] = in[i];
        ++i;
        ++column;
      }
      continue;
    }
    if (c == '/' && i + 1 < n && in[i + 1] == '*') {
      out[w++] = ' ';
      out[w++] = ' ';
      i += 2;
      column += 2;
      while (i < n && !(in[i] == '*' && i + 1 < n && in[i + 1] == '/')) {
        if (in[i] == '\n') {
          out[w++] = '\n';
          ++line;
          column = 0;
        } else {
          out[w++] = ' ';
          ++column;
        }
        ++i;
      }
      if (i < n) {
        out[w++] = ' ';
        out[w++] = ' ';
        i += 2;
        column += 2;
      }
      continue;
    }
    if (c == '/' && i + 1 < n && in[i + 1] == '/') {
      // Stops in front of the line feed, which the next round copies and counts. The comment
      // itself leaves nothing behind, as no text follows it on its line.
      while (i < n && in[i] != '\n') {
        if (in[i] == '\0') return nul();
        ++i;
      }
      continue;
    }
    out[w++] = c;
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    ++i;
  }
  return std::int64_t(w);
}

bool TAssembler::StartParse(std::string_view source) {
  // An empty source also gives false but is no error; there is simply nothing to parse.
  if (source.empty() || ErrorOccurred) return false;
  // The total runs over every text that is parsed, included files and strings alike, until Clear
  // resets it.
  ParsedTextSize += std::int64_t(source.size());
  if (ParsedTextSize > Limits.MaxParsedText) {
    AddErrorText("Source text too long");
    return false;
  }
  if (ParseDepth >= Limits.MaxNesting + Limits.MaxMacroNesting + Limits.MaxIncludeDepth ||
      TotalNesting >= Limits.MaxNesting + Limits.MaxMacroNesting + Limits.MaxIncludeDepth) {
    AddErrorText("Nesting too deep");
    return false;
  }
  return true;
}

// A text without carriage returns, slashes, NUL bytes and byte-order mark
// is its own cleaned form and is read in place.
bool TAssembler::NeedsCleaning(std::string_view source) {
  // The length 3 is given because the set itself contains a NUL byte; without it the view would
  // end before that byte and NUL would not be looked for.
  return source.find_first_of(std::string_view("\r/\0", 3)) != std::string_view::npos || HasByteOrderMark(source);
}

void TAssembler::ParseString(std::string_view source) {
  if (!StartParse(source)) return;
  if (!NeedsCleaning(source)) {
    // The lexer reads the caller's bytes directly, so they have to stay unchanged until the parse
    // is over.
    ParseCleanText(source, nullptr);
    return;
  }
  std::string text(source.size(), '\0');
  const std::int64_t size = CleanSource(source.data(), source.size(), text.data());
  // CleanSource has already reported the error, so there is nothing more to say here.
  if (size < 0) return;
  text.resize(std::size_t(size));
  ParseCleanText({}, &text);
}

// The text of a file: cleaned in its own buffer, so that a source with
// comments is not held twice while it is parsed.
void TAssembler::ParseOwnedString(std::string source) {
  if (!StartParse(source)) return;
  if (NeedsCleaning(source)) {
    const std::int64_t size = CleanSource(source.data(), source.size(), source.data());
    if (size < 0) return;
    source.resize(std::size_t(size));
  }
  ParseCleanText({}, &source);
}

// Parses a cleaned text: in place, or owned (moved into the lexer).
void TAssembler::ParseCleanText(std::string_view inPlace, std::string* owned) {
  // The root item is made once, in front of the first text. Later texts, nested ones included, add
  // their items to the same chain.
  if (!CodeTree && !LastCodeItem) NewCodeItem()->Kind = cikRoot;
  TParseState state;
  TLexer lexer(*this, state);
  ++ParseDepth;
  ++TotalNesting;
  if (owned) lexer.Start(std::move(*owned));
  else lexer.StartInPlace(inPlace);
  ParseLine(state, false, false);
  --TotalNesting;
  --ParseDepth;
  // A text counts as ended with its line, so whatever follows is reported on the next one.
  // ParseFile puts back the includer's own line after this.
  ++CurrentLine;
  CurrentColumn = 0;
}

void TAssembler::ParseFile(const std::string& fileName) {
  if (ErrorOccurred) return;
  if (IncludeDepth >= Limits.MaxIncludeDepth) {
    AddErrorText("Include nesting too deep");
    return;
  }
  const std::string upper = UpperCase(fileName);
  std::uint8_t kind = 0;
  std::int32_t number = 0;
  // Names are looked up in upper case, so "A.inc" and "a.inc" share one number and messages show
  // the spelling met first. Only the number is shared; the file is read again each time.
  if (!FileNameTree.Find(upper, kind, number)) {
    FileNames.push_back(fileName);
    number = std::int32_t(FileNames.size());
    FileNameTree.Add(upper, 7, number, false);
  }
  // The place is saved here but changed only after the file has been read, so the early return
  // below has nothing to restore.
  const std::string savedName = SourceFileName;
  const std::int32_t savedLine = CurrentLine, savedColumn = CurrentColumn, savedSource = CurrentSource;
  std::string text;
  if (!LoadFileToString(text, fileName, Limits.MaxParsedText)) {
    // An unreadable file is an error in the source, with the includer's place.
    AddError(23);
    return;
  }
  SourceFileName = fileName;
  CurrentLine = 1;
  CurrentColumn = 0;
  CurrentSource = number;
  ++IncludeDepth;
  ParseOwnedString(std::move(text));
  --IncludeDepth;
  SourceFileName = savedName;
  CurrentLine = savedLine;
  CurrentColumn = savedColumn;
  CurrentSource = savedSource;
}

// ---------------------------------------------------------------------------
// Passes
// ---------------------------------------------------------------------------

bool TAssembler::LabelsMoved() {
  // Comparing and storing happen in the same walk, so the loop must not stop at the first
  // difference. Each call sets the base for the next, and a second call without a walk in between
  // gives false.
  bool moved = false;
  if (labelPlaces_.size() != UserSymbols.size()) {
    labelPlaces_.resize(UserSymbols.size(), {0, nullptr});
    moved = true;  // new symbols: compare what there is
  }
  for (std::size_t i = 0; i < UserSymbols.size(); ++i) {
    const TUserSymbol& s = *UserSymbols[i];
    if (s.SymbolType != ustLabel) continue;
    const std::pair<std::int64_t, TAssemblerSection*> place{s.Offset, s.Section};
    // Offset and section are both compared, since a label can keep its offset and still land in
    // another section.
    if (labelPlaces_[i] != place) {
      labelPlaces_[i] = place;
      moved = true;
    }
  }
  return moved;
}

// What a walk over the code items writes, emptied for the next walk.
void TAssembler::ClearWrittenOutput() {
  for (auto& s : Sections) {
    s->Content.Clear();
    s->ContentSize = 0;
  }
  CodeStream.Clear();
  Position = 0;
  RepeatCounter = 0;
  HereAdjust = 0;
  CurrentSegment = nullptr;
  CurrentSection = nullptr;
}

// Walks the code items once from a fresh start. The import section is built before the walk from
// the lists of the pass before, and the export section after it from the lists this walk leaves.
// With writePass false the walk serves to find sizes and places.
void TAssembler::RunPass(bool writePass, bool emptyLists) {
  PassStartReset();
  ConstantsChanged = false;
  passWarnings_.clear();
  for (auto& s : Sections) {
    s->FixUps.clear();
    s->Relocations.clear();
  }
  for (auto& s : Segments) s->Start = 0;
  // Has to be read before ClearWrittenOutput sets Position back to 0.
  previousPassSize_ = Position;
  ClearWrittenOutput();
  WritePass = writePass;
  exportAddressPatches_.clear();
  for (std::size_t i = 0; i < 2; ++i) {
    auto& e = DirectoryEntries[i];
    // An entry is dropped only if it is still exactly the one recorded in builtEntries_. An entry
    // that differs is kept, and the record is emptied either way.
    if (e.Section && e.Section == builtEntries_[i].Section && e.Start == builtEntries_[i].Start &&
        e.Size == builtEntries_[i].Size)
      e = {};
    builtEntries_[i] = {};
  }
  if (Target == 3 || Target == 4 || Target == 6 || Target == 7) BuildImportSection();
  else if (Target == 14) BindRuntimeImports();
  // Taken after the import section is built, so the entry point starts out where the walk itself
  // begins.
  EntrySection = CurrentSection;
  EntryOffset = Position;
  // Emptied only after the import section above has used the lists, so that the walk gathers them
  // anew. The symbols' indices must be reset together with them, or they would point into lists
  // that are gone.
  if (emptyLists) {
    Imports.clear();
    Exports.clear();
    for (auto& s : UserSymbols) s->ImportIndex = s->ExportIndex = -1;
  }
  CurrentLibraryName.clear();
  LayoutEpoch = 0;
  LabelShift.Valid = false;
  WalkCodeItems(CodeTree);
  // For PE32 and PE64 only, and only when directory entry 0 has not been given a section already.
  if ((Target == 3 || Target == 4) && !Exports.empty() && !DirectoryEntries[0].Section) BuildExportSection();
}

// Runs presizing passes until labels and constants keep their values, then one write pass that
// produces the bytes. The result is false after an error, and the output is emptied in that case.
bool TAssembler::Assemble() {
  FixUpMode = 0;
  BSSStart = -1;
  DirectoryEntries = {};
  // Fix-ups of an earlier Write would be applied again; start afresh.
  FixUps.clear();
  ByteDiffRanges.clear();
  std::int32_t estimate = EstimatePasses(CodeTree);
  // A PassCount above 0 replaces the estimate and is capped at MaxPasses. It is a plan, not a
  // fixed number, because passes are added while labels still move.
  if (PassCount > 0) estimate = std::min(PassCount, Limits.MaxPasses);
  if (!ErrorOccurred) {
    CodeStream.Clear();
    Position = 0;
    RepeatCounter = 0;
    HereAdjust = 0;
    Passes = std::max(1, estimate);
    labelPlaces_.assign(UserSymbols.size(), {0, nullptr});
    for (std::int32_t n = 1;; ++n) {
      CurrentPass = n;
      if (n > Passes) Passes = n;
      ReportStatus("Processing Presizing/Prechecking Pass " + std::to_string(n) + "/" + std::to_string(Passes));
      // The first half of the planned passes gathers imports and exports anew and the rest keeps
      // the lists. With 5 planned, 5 / 2 = 2, so passes 1 and 2 empty them and pass 3 does not.
      RunPass(false, n <= Passes / 2);
      if (ErrorOccurred) break;
      // LabelsMoved must stand first: it records the places for the next comparison, and a true
      // ConstantsChanged in front of it would skip that.
      const bool moved = LabelsMoved() || ConstantsChanged;
      // Labels that still moved in the last planned pass, and constants
      // read before their definition that still changed, get further passes.
      if (n >= Passes && (!moved || n >= Limits.MaxPasses)) break;
    }
    if (!ErrorOccurred) {
      ReportStatus("Write Pass");
      RunPass(true, false);
      // Compares the write pass with the last presizing pass. If a label moved between them, bytes
      // already written may refer to its old place.
      if (!ErrorOccurred && LabelsMoved()) AddErrorText("Code size did not converge");
      // A write pass that read a stale constant would write what it computed from it.
      if (!ErrorOccurred && ConstantsChanged) AddErrorText("Constant values did not converge");
      // Takes the bytes from the BSS start onwards out of the stream. Position is left alone here,
      // so it still covers the whole laid-out size.
      if (BSSStart >= 0 && BSSStart < CodeStream.Size()) CodeStream.SetSize(BSSStart);
      if (Target == 14) CompleteRuntimeImage();
    }
  }
  if (ErrorOccurred && !passWarnings_.empty()) {
    // The pass that ended in the error is the last one: its warnings stand.
    WarningText += passWarnings_;
    WarningOccurred = true;
  }
  passWarnings_.clear();
  // A failed assembly leaves no half-made output behind. As Position becomes 0 here, FinalSize
  // below is 0 too.
  if (ErrorOccurred) {
    PassStartReset();
    ClearWrittenOutput();
  }
  FinalSize = Position;
  return !ErrorOccurred;
}

// Lays out the items parsed so far in the middle of parsing, so that a statement can use places
// not otherwise known yet. It saves the state, closes the open blocks, runs one or two layouts,
// reopens the blocks, calls `use` with the layout in force, and then puts the parser's state back.
// Whatever the passes newly change has to be added to both the saving and the restoring part.
TAssembler::TParsedLayout TAssembler::LayOutParsedItems(const std::function<void(TParsedLayout)>& use) {
  // What the passes change and the parser or a later Assemble reads.
  struct TSymbolState {
    TUserSymbolType Type;
    bool Defined, Used, Reassigned;
    std::int32_t PlacedInPass, ReadAheadInPass, ImportIndex, ExportIndex;
    TAssemblerSegment* Segment;
    TAssemblerSection* Section;
    std::int64_t Offset, PlacedEpoch;
    TSymbolValue Value;
  };
  std::vector<TSymbolState> symbols;
  symbols.reserve(UserSymbols.size());
  for (const auto& u : UserSymbols)
    symbols.push_back({u->SymbolType, u->Defined, u->Used, u->Reassigned, u->PlacedInPass, u->ReadAheadInPass,
                       u->ImportIndex, u->ExportIndex, u->Segment, u->Section, u->Offset, u->PlacedEpoch, u->Value});
  const auto restoreSymbol = [&](std::size_t i) {
    TUserSymbol& u = *UserSymbols[i];
    const TSymbolState& t = symbols[i];
    u.SymbolType = t.Type;
    u.Defined = t.Defined;
    u.Used = t.Used;
    u.Reassigned = t.Reassigned;
    u.PlacedInPass = t.PlacedInPass;
    u.ReadAheadInPass = t.ReadAheadInPass;
    u.ImportIndex = t.ImportIndex;
    u.ExportIndex = t.ExportIndex;
    u.Segment = t.Segment;
    u.Section = t.Section;
    u.Offset = t.Offset;
    u.PlacedEpoch = t.PlacedEpoch;
    u.Value = t.Value;
  };
  const auto variableTerms = VariableTerms;
  const auto constantPlaces = constantPlaces_;
  const auto constantForms = constantForms_;
  const auto imports = Imports;
  const auto exports = Exports;
  const std::string warningText = WarningText, libraryName = CurrentLibraryName, passWarnings = passWarnings_;
  const bool warningOccurred = WarningOccurred;
  const std::int64_t position = Position, origin = Origin, entryOffset = EntryOffset, bssStart = BSSStart,
                     repeatCounter = RepeatCounter, layoutEpoch = LayoutEpoch, previousSize = previousPassSize_;
  TAssemblerSection* const section = CurrentSection;
  TAssemblerSection* const entrySection = EntrySection;
  TAssemblerSegment* const segment = CurrentSegment;
  const std::uint32_t bits = Bits;
  const std::int32_t cpuLevel = CPULevel, macroLocalCounter = MacroLocalCounter, line = CurrentLine,
                     column = CurrentColumn, source = CurrentSource, statementColumn = StatementColumn,
                     pass = CurrentPass, passes = Passes, finalValues = FinalValues;
  const bool originSet = OriginSet, writePass = WritePass, constantsChanged = ConstantsChanged;
  const std::uint8_t parseTimeNames = ParseTimeNames, fixUpMode = FixUpMode;
  const TLabelShift labelShift = LabelShift;
  std::vector<std::int32_t>* const foldedNames = FoldedNames;
  const auto labelPlaces = labelPlaces_;
  // The statement's place: a marker after the last item parsed, and the
  // blocks being parsed closed over their items so far, as the parser will
  // close them.
  TCodeItem marker;
  marker.Kind = cikParsePoint;
  TCodeItem* const tail = LastCodeItem;
  TCodeItem* const tailNext = tail ? tail->Next : nullptr;
  if (tail) tail->Next = &marker;
  else CodeTree = &marker;
  std::vector<TCodeItem*> closed;
  // While a block is being parsed its items hang behind its owner in the plain chain. Here they
  // are moved to the owner's child list, as in a finished block, and the list that was there is
  // kept in `closed`, innermost block first.
  for (auto it = OpenBlocks.rbegin(); it != OpenBlocks.rend(); ++it) {
    TCodeItem* owner = it->first;
    TCodeItem*& list = it->second ? owner->SetMore().ElseChildren : owner->SetMore().Children;
    closed.push_back(list);
    list = owner->Next;
    owner->Next = nullptr;
  }
  LayingOutParsedItems = true;
  ParseTimeNames = 0;
  // With FinalValues, FixUpMode and WritePass all off, IntegerOverflow stays silent about values
  // that are still provisional.
  FinalValues = 0;
  FoldedNames = nullptr;
  FixUpMode = 0;
  // The items' own state that the passes change (forms matched, forms
  // given up, jumps kept near), as it was before the bracketing layout.
  struct TItemState {
    TCodeItem* Item;
    std::int32_t Size;
    std::int16_t MatchedTemplate;
    std::uint8_t MatchedMode;
    std::array<std::uint8_t, 7> Prefixes;
    std::array<std::uint64_t, TInstructionOperands::kCount> Flags;
  };
  std::vector<TItemState> items;
  // An explicit stack replaces recursion, so deeply nested blocks do not use up the call stack.
  // The open blocks have to be closed before this, or their items would not be found as children.
  std::vector<TCodeItem*> pending{CodeTree};
  while (!pending.empty()) {
    TCodeItem* first = pending.back();
    pending.pop_back();
    for (TCodeItem* item = first; item; item = item->Next) {
      if (item->Kind == cikInstruction) {
        TItemState st{item, item->Size, item->MatchedTemplate, item->MatchedMode, item->Prefixes, {}};
        for (std::size_t i = 0; i < std::size_t(item->OperandCount) && i < TInstructionOperands::kCount; ++i)
          st.Flags[i] = item->Operands[i].Flags;
        items.push_back(st);
      }
      if (item->More().Children) pending.push_back(item->More().Children);
      if (item->More().ElseChildren) pending.push_back(item->More().ElseChildren);
    }
  }
  // Sizes, matched forms, prefixes and operand flags go back together, since a form matched by one
  // layout belongs with the flags and size of that layout.
  const auto restoreItems = [&] {
    for (const TItemState& st : items) {
      TCodeItem* item = st.Item;
      item->Size = st.Size;
      item->MatchedTemplate = st.MatchedTemplate;
      item->MatchedMode = st.MatchedMode;
      item->Prefixes = st.Prefixes;
      for (std::size_t i = 0; i < std::size_t(item->OperandCount) && i < TInstructionOperands::kCount; ++i)
        item->Operands[i].Flags = st.Flags[i];
    }
  };
  // One layout: the presizing walk until labels, constants and the
  // statement's place settle.
  TParsePoint point;
  const auto layOut = [&]() -> TParsedLayout {
    labelPlaces_.assign(UserSymbols.size(), {0, nullptr});
    point = TParsePoint();
    for (std::int32_t n = 1; n <= Limits.MaxPasses; ++n) {
      CurrentPass = n;
      Passes = n;
      UnknownInLayout = -1;
      // Cleared before each walk, so that Reached tells whether this very walk came to the marker.
      ParsePoint = TParsePoint();
      ParsePoint.StatementLine = line;
      ParsePoint.StatementColumn = statementColumn;
      PassStartReset();
      ConstantsChanged = false;
      ClearWrittenOutput();
      for (auto& seg : Segments) seg->Start = 0;
      WritePass = false;
      CurrentLibraryName.clear();
      LayoutEpoch = 0;
      LabelShift.Valid = false;
      WalkCodeItems(CodeTree);
      if (ErrorOccurred) return kLayoutFailed;
      // The first walk counts as moved because there is no earlier place to compare with, so at
      // least two are needed. A marker that is not reached, for instance in a block that is not
      // taken, also keeps the layout from settling. LabelsMoved stands first so that it records
      // the places each time.
      const bool moved = LabelsMoved() || ConstantsChanged || n == 1 || !ParsePoint.Reached ||
                         ParsePoint.Section != point.Section || ParsePoint.Segment != point.Segment ||
                         ParsePoint.Position != point.Position || ParsePoint.Origin != point.Origin;
      point = ParsePoint;
      // The places have settled, but a name without a definition met on the way still makes the
      // result unknown.
      if (!moved) return UnknownInLayout != -1 ? kLayoutUnknown : kLayoutDone;
    }
    return kLayoutUnsettled;
  };
  // The largest forms for names not defined yet first, then the smallest,
  // from the same start; the second stays for the evaluation (and its
  // forms for the passes, which reach the same ones).
  BracketedUnknown = -1;
  LayoutDecidedBlock = nullptr;
  LayoutPessimistic = true;
  TParsedLayout result = layOut();
  LayoutPessimistic = false;
  // Where no form read a name not defined yet, the smallest forms are the
  // largest: the layout is the one just made.
  if (result == kLayoutDone && BracketedUnknown != -1) {
    std::vector<std::pair<std::int64_t, const TAssemblerSection*>> largest;
    for (const auto& u : UserSymbols) largest.emplace_back(u->Offset, u->Section);
    const TParsePoint largestPoint = point;
    // The second layout must start from the same state as the first, or a difference between them
    // could come from leftovers instead of from the chosen forms.
    restoreItems();
    for (std::size_t i = 0; i < symbols.size(); ++i) restoreSymbol(i);
    VariableTerms = variableTerms;
    constantPlaces_ = constantPlaces;
    constantForms_ = constantForms;
    result = layOut();
    if (result == kLayoutDone) {
      bool same = largestPoint.Section == point.Section && largestPoint.Segment == point.Segment &&
                  largestPoint.Position == point.Position && largestPoint.Origin == point.Origin;
      for (std::size_t i = 0; same && i < largest.size(); ++i)
        if (UserSymbols[i]->SymbolType == ustLabel &&
            (largest[i].first != UserSymbols[i]->Offset || largest[i].second != UserSymbols[i]->Section))
          same = false;
      // A label at 5 with the largest forms and at 2 with the smallest has no single place yet, so
      // the result is unknown and names the symbol that caused it.
      if (!same) {
        result = kLayoutUnknown;
        UnknownInLayout = BracketedUnknown;
      } else if (BracketedUnknown != -1 && LayoutDecidedBlock) {
        // Sizes move places monotonically, so forms between the smallest
        // and the largest give places between theirs; a block decided by
        // the layout breaks that (`.if ($ - $$ == 3)` may hold only for a
        // form in between): no one value can be shown.
        result = kLayoutUndecided;
        UnknownInLayout = BracketedUnknown;
      }
    }
  }
  // Only an accepted layout leaves its forms in the items; after any other result they are as the
  // parser left them.
  if (result != kLayoutDone) restoreItems();
  // Back to the parser's state, the labels placed, the variables that
  // depend on the layout valued and the place of the statement.
  LayingOutParsedItems = false;
  for (auto it = OpenBlocks.begin(); it != OpenBlocks.end(); ++it) {
    TCodeItem* owner = it->first;
    TCodeItem*& list = it->second ? owner->SetMore().ElseChildren : owner->SetMore().Children;
    owner->Next = list;
    // This loop runs from the outermost block inwards while `closed` was filled the other way.
    // With 3 open blocks, the first one here takes closed[2].
    list = closed[std::size_t(OpenBlocks.end() - it - 1)];
  }
  // Must follow the loop above. If the last item is itself the owner of an open block, the loop
  // links it to the marker again, and this line takes the marker out.
  if (tail) tail->Next = tailNext;
  else CodeTree = nullptr;
  CodeStream.Clear();
  for (auto& sec : Sections) {
    sec->Content.Clear();
    sec->ContentSize = 0;
  }
  for (auto& seg : Segments) seg->Start = 0;
  // Has to come before the assignments below, because it sets Bits, CPULevel, the entry point and
  // other fields to their pass defaults and would overwrite the restored values.
  PassStartReset();
  Bits = bits;
  CPULevel = cpuLevel;
  MacroLocalCounter = macroLocalCounter;
  OriginSet = originSet;
  EntrySection = entrySection;
  EntryOffset = entryOffset;
  BSSStart = bssStart;
  RepeatCounter = repeatCounter;
  LayoutEpoch = layoutEpoch;
  LabelShift = labelShift;
  previousPassSize_ = previousSize;
  CurrentPass = pass;
  Passes = passes;
  WritePass = writePass;
  ConstantsChanged = constantsChanged;
  CurrentLibraryName = libraryName;
  Imports = imports;
  Exports = exports;
  CurrentLine = line;
  CurrentColumn = column;
  CurrentSource = source;
  StatementColumn = statementColumn;
  FoldedNames = foldedNames;
  FixUpMode = fixUpMode;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    TUserSymbol& u = *UserSymbols[i];
    // These kinds keep the values of the layout while `use` runs, as they are what the caller
    // wants to read. The other symbols return to the parser's state at once.
    if (u.SymbolType == ustLabel || u.SymbolType == ustImport || u.SymbolType == ustSegment ||
        u.SymbolType == ustConstant || (u.SymbolType == ustVariable && u.LayoutDependent))
      continue;
    restoreSymbol(i);
    if (u.SymbolType == ustVariable) {
      // The terms of a variable have to match its restored value: terms it had before are put
      // back, and terms that only the layout gave it are removed.
      const auto it = variableTerms.find(&u);
      if (it == variableTerms.end()) VariableTerms.erase(&u);
      else VariableTerms[&u] = it->second;
    }
  }
  // `use` is not called after a failed layout. It is called for the unknown, undecided and
  // unsettled results as well, so it has to look at the result before relying on a place.
  if (result != kLayoutFailed) {
    Position = point.Position;
    CurrentSection = point.Section;
    CurrentSegment = point.Segment;
    Origin = point.Origin;
    ParseTimeNames = parseTimeNames;
    FinalValues = finalValues;
    use(result);
  }
  // This time the labels and the other kinds kept for `use` go back as well, so the parser goes on
  // as if no layout had been made.
  for (std::size_t i = 0; i < symbols.size(); ++i) restoreSymbol(i);
  VariableTerms = variableTerms;
  constantPlaces_ = constantPlaces;
  constantForms_ = constantForms;
  labelPlaces_ = labelPlaces;
  Position = position;
  CurrentSection = section;
  CurrentSegment = segment;
  Origin = origin;
  ParseTimeNames = parseTimeNames;
  FinalValues = finalValues;
  ParsePoint = TParsePoint();
  // An error of the items themselves (kLayoutFailed) stays: the assembly
  // would report it as well. Their warnings are the passes' to give.
  WarningText = warningText;
  WarningOccurred = warningOccurred;
  passWarnings_ = passWarnings;
  return result;
}

// Evaluates a single expression; after it only blanks and line ends may follow. False means that
// an error was reported, now or earlier.
bool TAssembler::EvaluateText(std::string_view text, TAssemblerValue& result) {
  if (ErrorOccurred) return false;
  // The lexer's current character 0 marks the end of the text, so a NUL byte inside would hide
  // whatever follows it.
  if (text.find('\0') != std::string_view::npos) {
    AddError(70);
    return false;
  }
  TParseState state;
  TLexer lexer(*this, state);
  lexer.Start(std::string(text));
  TExpressionPtr e = lexer.ParseExpression();
  if (ErrorOccurred) return false;
  while (state.CurrentChar == 10 || IsBlank(state.CurrentChar)) lexer.NextChar();
  if (state.CurrentChar != 0) {
    AddErrorText("Line end expected");
    return false;
  }
  result = TAssemblerValue();
  // This has to be a named object, since a temporary would be destroyed before Evaluate runs.
  const TFinalValues final(*this);
  if (e) e->Evaluate(result, *this, false);
  return !ErrorOccurred;
}

// Letter case does not matter, and an unknown name leaves Target as it was. The numbers are tested
// directly in RunPass, Assemble and Write, so they have to be changed together.
bool TAssembler::SelectTarget(std::string_view name) {
  static constexpr std::pair<std::string_view, int> kNames[] = {
      {"BIN", 0},    {"COM", 1},    {"MZEXE", 2},  {"PE32", 3},     {"PE64", 4},    {"COFFDOS", 5},
      {"COFF32", 6}, {"COFF64", 7}, {"ELF32", 8},  {"ELFX32", 9},   {"ELF64", 10},  {"OMF16", 11},
      {"OMF32", 12}, {"RUNTIME", 14}, {"TRI32", 15}, {"TRI64", 16}};
  const std::string upper = UpperCase(name);
  for (const auto& n : kNames)
    if (n.first == upper) {
      Target = std::uint8_t(n.second);
      return true;
    }
  return false;
}

bool TAssembler::Write(gd::Stream* stream) {
  switch (Target) {
    case 0: return WriteBIN(stream);
    case 1: return WriteCOM(stream);
    case 2: return WriteMZ(stream);
    case 3: case 4: return WritePE(stream, Target == 4);
    case 5: case 6: case 7: return WriteCOFF(stream, Target == 7, Target == 5);
    // The two flags separate three formats: ELF32 gives false and false, ELFX32 true and true,
    // ELF64 true and false.
    case 8: case 9: case 10: return WriteELF(stream, Target != 8, Target == 9);
    case 11: case 12: return WriteOMF(stream);
    case 15: case 16: return WriteTRI(stream);
    default: return false;  // RUNTIME is produced by Assemble; 13 is unused
  }
}

bool TAssembler::WriteBIN(gd::Stream* stream) {
  if (!stream) return false;
  Origin = 0;
  // The result is not looked at here because ErrorOccurred carries it to the tests below.
  Assemble();
  // Fix-ups are resolved after assembly, when the places are final. While the mode is not 0,
  // IntegerOverflow reports, and it is set back once the fix-ups are done.
  FixUpMode = 2;
  ResolveFixUps();
  ApplyByteDiffs();
  NumberSymbols();
  FixUpMode = 0;
  ReportStatus("Write image");
  // The stream is emptied even after an error, so the content of an earlier run is not mistaken
  // for the new result.
  stream->EmptyForRewrite();
  stream->SetSize(0);
  stream->Seek(0, SeekOrigin::Begin);
  if (!ErrorOccurred && CodeStream.Size() > 0) stream->WriteBuffer(CodeStream.Memory(), std::size_t(CodeStream.Size()));
  // An empty stream counts as success only if the source itself laid out nothing.
  return (stream->Size() > 0 || FinalSize == 0) && !ErrorOccurred;
}

}  // namespace gd::orvel
