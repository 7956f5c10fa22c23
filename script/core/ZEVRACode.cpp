// Compiled code: emitters, pools, cache records, listing.
#include "script/core/ZEVRACode.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "script/core/ZEVRAASTNodes.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAGarbageCollector.h"
#include "script/support/ZEVRAStrings.h"

namespace gd::script {

namespace {

// One row of the opcode table. Count is the number of operand words; an opcode number that is not
// in use gets the name "?" and the count -1.
struct OpcodeInfo {
  const char* Name;
  int Count;
};

// The row's position is its opcode number: the macros drop the number itself, so ZEVRAOpcodeName
// and ZEVRAOpcodeOperandCount can index directly only while the include file is dense and in
// order.
constexpr OpcodeInfo kOpcodes[kZEVRAOpcodeCount] = {
#define ZEVRA_OPCODE(number, name, count) {#name, count},
#define ZEVRA_NO_OPCODE(number) {"?", -1},
#include "script/core/ZEVRAOpcodes.inc"
#undef ZEVRA_NO_OPCODE
#undef ZEVRA_OPCODE
};

// The table must list every opcode once, in order.
constexpr bool TableIsDense() {
  // n is the number the next entry must have. Entries numbered 0, 1, 3 fail at the third, where n
  // is 2; a gap has to be filled with ZEVRA_NO_OPCODE.
  int n = 0;
#define ZEVRA_OPCODE(number, name, count) \
  if (number != n++) return false;
#define ZEVRA_NO_OPCODE(number) \
  if (number != n++) return false;
#include "script/core/ZEVRAOpcodes.inc"
#undef ZEVRA_NO_OPCODE
#undef ZEVRA_OPCODE
  // Catches a list that ends early, which would otherwise leave the last rows of kOpcodes with
  // null names.
  return n == kZEVRAOpcodeCount;
}
static_assert(TableIsDense(), "opcode table out of order");

// Gives number literals a key that compares by bit pattern, so 0 and -0 stay different and a NaN
// matches a NaN with the same bits. Copying the bytes avoids reading a double through an integer
// pointer.
std::uint64_t DoubleBits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

}  // namespace

const char* ZEVRAOpcodeName(std::uint32_t op) { return op < kZEVRAOpcodeCount ? kOpcodes[op].Name : "?"; }

int ZEVRAOpcodeOperandCount(std::uint32_t op) { return op < kZEVRAOpcodeCount ? kOpcodes[op].Count : -1; }

void TZEVRACodePolymorphicInlineCacheInstruction::Reset() {
  Order = 0x76543210u;
  FillCredit = kZEVRACacheFillCredit;
  for (auto& item : Items) item = {};
}

// Kind has to take part: undefined, null, false and the number 0 all have zero Bits and an empty
// Str, so only the kind tells them apart.
std::size_t TZEVRACode::LiteralKeyHash::operator()(const LiteralKey& k) const {
  std::size_t h = std::hash<std::u16string>()(k.Str);
  h ^= std::hash<std::uint64_t>()(k.Bits) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h ^ static_cast<std::size_t>(k.Kind) * 31;
}

// Appends the code to the end of the instance's doubly linked list. Without an instance it stays
// unlisted, and the destructor then leaves the links alone.
TZEVRACode::TZEVRACode(TZEVRA* instance) : Instance(instance) {
  if (!Instance) return;
  Previous = Instance->LastCode;
  if (Previous) Previous->Next = this; else Instance->FirstCode = this;
  Instance->LastCode = this;
  Listed = true;
}

// Destroys the cached contexts, then unlinks the code. When it is first or last in the list the
// instance's own pointers are updated, so the instance must outlive its listed code.
TZEVRACode::~TZEVRACode() {
  for (auto* c : CachedContexts) DestroyCodeContext(c);
  if (Listed) {
    if (Previous) Previous->Next = Next; else Instance->FirstCode = Next;
    if (Next) Next->Previous = Previous; else Instance->LastCode = Previous;
  }
}



// Keeps alive what the instructions refer to by index: the containers of nested functions and the
// pooled literal values.
void TZEVRACode::Mark(TZEVRAGarbageCollector& gc) {
  for (auto* c : FunctionLiterals)
    if (c) gc.GrayIt(c);
  for (const auto& v : Literals) gc.GrayValue(v);
}

// Returns the index of the word written. WordCount is the length of the code, Words.size() the
// room for it. The room grows 0, 4096, 8192, 12288, then 20480: half of 12288 more gives 18432,
// rounded up to whole blocks.
std::int32_t TZEVRACode::AddWord(std::uint32_t value) {
  // Grows in whole blocks of 4,096 words, by half the size at least, so a
  // body of any length is emitted in linear time.
  if (static_cast<std::size_t>(WordCount) >= Words.size()) {
    const std::size_t want = Words.size() + std::max<std::size_t>(4096, Words.size() / 2);
    GrowthCopies += WordCount;
    Words.resize((want + 4095) / 4096 * 4096);
  }
  Words[WordCount] = value;
  return WordCount++;
}

// Every GenOp form ends here. The header word holds the opcode in its low 8 bits and the operand
// count above them, so three operands add 0x300; the operands follow. The result is the header's
// position, so operand i (from 1) is at result + i, as Patch needs it. The count is checked before
// anything is written.
std::int32_t TZEVRACode::Emit(std::uint32_t op, const std::int32_t* operands, std::size_t count) {
  if (count > kZEVRAMaxOperandCount) RaiseSyntaxError(u"Too many operands");
  LastOpcodePosition = WordCount;
  LastOpcode = static_cast<std::int32_t>(op);
  std::int32_t at = AddWord(op | static_cast<std::uint32_t>(count) << 8);
  for (std::size_t i = 0; i < count; ++i) AddWord(static_cast<std::uint32_t>(operands[i]));
  return at;
}

// Repeating one of these five opcodes directly after itself adds nothing, so the position of the
// one already emitted is returned. SetPosition and a new line table entry both change LastOpcode
// and so prevent the merge.
std::int32_t TZEVRACode::GenOp0(std::uint32_t op) {
  if ((op == opGC || op == opSTRICTCHECKREF || op == opDEBUGGER || op == opCHECKOBJECTCOERCIBLE || op == opTRACE) &&
      static_cast<std::int32_t>(op) == LastOpcode)
    return LastOpcodePosition;
  return Emit(op, nullptr, 0);
}

std::int32_t TZEVRACode::GenOp1(std::uint32_t op, std::int32_t a) { return Emit(op, &a, 1); }

std::int32_t TZEVRACode::GenOp2(std::uint32_t op, std::int32_t a, std::int32_t b) {
  const std::int32_t o[] = {a, b};
  return Emit(op, o, 2);
}

std::int32_t TZEVRACode::GenOp3(std::uint32_t op, std::int32_t a, std::int32_t b, std::int32_t c) {
  const std::int32_t o[] = {a, b, c};
  return Emit(op, o, 3);
}

std::int32_t TZEVRACode::GenOp4(std::uint32_t op, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
  const std::int32_t o[] = {a, b, c, d};
  return Emit(op, o, 4);
}

std::int32_t TZEVRACode::GenOp5(std::uint32_t op, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                                std::int32_t e) {
  const std::int32_t o[] = {a, b, c, d, e};
  return Emit(op, o, 5);
}

std::int32_t TZEVRACode::GenOp8(std::uint32_t op, const std::int32_t (&operands)[8]) { return Emit(op, operands, 8); }

std::int32_t TZEVRACode::GenOp10(std::uint32_t op, const std::int32_t (&operands)[10]) {
  return Emit(op, operands, 10);
}

std::int32_t TZEVRACode::GenOpN(std::uint32_t op, std::vector<std::int32_t> operands) {
  return Emit(op, operands.data(), operands.size());
}

// Moves the point of emission, usually back to drop code; later words overwrite the old ones. The
// last opcode is forgotten so that GenOp0 cannot merge with an instruction that was dropped. The
// line table is not trimmed here but at the next new location in GenLocation.
void TZEVRACode::SetPosition(std::int32_t p) {
  WordCount = p;
  LastOpcodePosition = -1;
  LastOpcode = -1;
}

// Rewrites one word already emitted, such as an operand whose value was not known at the time. A
// position outside the code, -1 included, is ignored.
void TZEVRACode::Patch(std::int32_t p, std::int32_t value) {
  if (p >= 0 && p < WordCount) Words[p] = static_cast<std::uint32_t>(value);
}

// Returns the value's index in Literals, reusing the entry of an equal literal. Strings match by
// text, numbers by bits and objects by address, so two distinct objects never share an entry.
std::int32_t TZEVRACode::AddLiteral(const TZEVRAValue& value) {
  LiteralKey key{value.ValueType, 0, {}};
  bool poolable = true;
  switch (value.ValueType) {
    case vkUndefined:
    case vkNull: break;
    case vkBoolean: key.Bits = value.Bool != 0; break;
    case vkNumber: key.Bits = DoubleBits(value.Num); break;
    case vkString: key.Str = value.Str; break;
    case vkObject: key.Bits = reinterpret_cast<std::uintptr_t>(value.Obj); break;
    // Values of other kinds have no key and get a new entry at each call.
    default: poolable = false; break;
  }
  std::int32_t k;
  auto it = poolable ? literalIndex_.find(key) : literalIndex_.end();
  if (it != literalIndex_.end()) {
    k = it->second;
  } else {
    k = static_cast<std::int32_t>(Literals.size());
    Literals.push_back(value);
    if (poolable) literalIndex_.emplace(std::move(key), k);
  }
  return k;
}

// Emits the load of a literal into d. The value is pooled even for undefined, null and booleans,
// whose instructions carry no index, so the result is a valid index into Literals in every case.
std::int32_t TZEVRACode::GenLiteral(const TZEVRAValue& value, std::int32_t d) {
  const std::int32_t k = AddLiteral(value);
  switch (value.ValueType) {
    case vkUndefined: GenOp1(opLITERALUNDEF, d); break;
    case vkNull: GenOp1(opLITERALNULL, d); break;
    // True is encoded as -1 (all bits set), false as 0.
    case vkBoolean: GenOp2(opLITERALBOOL, d, value.Bool ? -1 : 0); break;
    case vkNumber: GenOp2(opLITERALNUM, d, k); break;
    case vkString: GenOp2(opLITERALSTR, d, k); break;
    case vkObject: GenOp2(opLITERALOBJ, d, k); break;
    default: GenOp2(opLITERAL, d, k); break;
  }
  return k;
}

// A container used twice keeps its first index: emplace leaves an existing entry alone, and the
// list grows only when one was added. Containers A, B, A give 0, 1, 0.
std::int32_t TZEVRACode::GenFunction(TZEVRAFunctionLiteralContainer* container, std::int32_t d) {
  auto [it, added] = functionIndex_.emplace(container, static_cast<std::int32_t>(FunctionLiterals.size()));
  if (added) FunctionLiterals.push_back(container);
  GenOp2(opFUNC, d, it->second);
  return it->second;
}

// Records that the code from here on belongs to a source line and returns the line's index in
// Locations, or -1 when neither tracing nor line numbers are on. Tracing uses LINE and TRACE
// instructions; otherwise the line table is filled and no word is emitted.
std::int32_t TZEVRACode::GenLocation(std::int32_t line) {
  const bool tracing = Instance && Instance->CodeTracing;
  const bool lines = !Instance || Instance->LineNumbers;
  if (!tracing && !lines) return -1;
  auto [it, added] = locationIndex_.emplace(line, static_cast<std::int32_t>(Locations.size()));
  if (added) Locations.push_back(line);
  const std::int32_t l = it->second;
  if (!tracing) {
    // No instruction: the statement's position goes into the line table (a
    // later statement at the same position replaces it, as it rewrote the
    // LINE instruction; code dropped since goes too).
    // Where a LINE would have gone, the peephole rule and the generator's
    // folds still see one (nothing merges across it).
    if (l != LastLocation) {
      LastLocation = l;
      while (!Lines.empty() && Lines.back().Position >= WordCount) Lines.pop_back();
      // Entries at or past WordCount were removed just before, so positions strictly increase, as
      // the binary search in LineAt needs. With {10, 0} last and WordCount still 10, location 1
      // leaves only {10, 1}.
      Lines.push_back({WordCount, l});
      LastOpcode = opLINE;
      // There is no LINE word to point at; the -1 keeps lastWasLine below false, so no word is
      // patched by mistake.
      LastOpcodePosition = -1;
    }
    return l;
  }
  // True when a real LINE is the last instruction; its operand is then rewritten instead of a
  // second LINE being emitted.
  const bool lastWasLine = LastOpcode == opLINE && LastOpcodePosition >= 0;
  if (l != LastLocation) {
    LastLocation = l;
    if (lastWasLine)
      Words[LastOpcodePosition + 1] = static_cast<std::uint32_t>(l);
    else
      GenOp1(opLINE, l);
  }
  // For the same location twice in a row no LINE is added, and GenOp0 merges the repeated TRACE.
  if (tracing && !lastWasLine) GenOp0(opTRACE);
  return l;
}

// Returns the variable's slot. The first registration of a name wins: a later call with the same
// name gets the same slot, and its isParameter and parameterIndex are ignored.
std::int32_t TZEVRACode::AddVariable(const std::u16string& name, bool isParameter, std::int32_t parameterIndex) {
  auto [it, added] = variableIndex_.emplace(name, static_cast<std::int32_t>(Variables.size()));
  if (added) Variables.push_back({name, isParameter, parameterIndex});
  return it->second;
}

// Maps each parameter, in order, to its variable slot, and tells whether all of them have one. The
// answer is worked out at the first call and kept in ParameterSlotsState (0 not yet, 1 found, -1
// failed), so the body of later calls is not looked at. A repeated parameter name gives the same
// slot twice; no parameters give true and an empty list.
bool TZEVRACode::ParameterSlotsFor(const TZEVRAASTNodeFunctionBody* body) {
  if (ParameterSlotsState == 0) {
    ParameterSlotsState = 1;
    for (const TZEVRAASTNodeIdentifier* parameter : body->Parameters) {
      auto it = variableIndex_.find(parameter->Name);
      if (it == variableIndex_.end()) {
        // One missing parameter voids the whole list, so no partial mapping is left behind.
        ParameterSlots.clear();
        ParameterSlotsState = -1;
        break;
      }
      ParameterSlots.push_back(it->second);
    }
  }
  return ParameterSlotsState > 0;
}

std::int32_t TZEVRACode::AddName(const std::u16string& name) {
  auto [it, added] = nameIndex_.emplace(name, static_cast<std::int32_t>(Names.size()));
  if (added) Names.push_back(name);
  return it->second;
}

// To be called once emission is over. WordCount does not include the STOP, so loops up to
// WordCount never see it, and a word added afterwards would overwrite it.
void TZEVRACode::Finish() {
  // A STOP word past the last instruction: the interpreter's loop runs
  // without a bounds check.
  Words.resize(static_cast<std::size_t>(WordCount) + 1);
  Words[static_cast<std::size_t>(WordCount)] = opSTOP;
  Words.shrink_to_fit();
  FunctionLiterals.shrink_to_fit();
  Literals.shrink_to_fit();
  Locations.shrink_to_fit();
  Lines.shrink_to_fit();
  Variables.shrink_to_fit();
  // The cache records are only counted during emission and created here, before the reset below
  // that initialises them.
  PolymorphicInlineCacheInstructions.resize(CountPolymorphicInlineCacheInstructions);
  // These maps only serve emission. variableIndex_ is kept, because ParameterSlotsFor may still
  // search it.
  literalIndex_.clear();
  functionIndex_.clear();
  locationIndex_.clear();
  ResetPolymorphicInlineCaches();
}

// Empties the caches stored in the instruction words themselves and then the polymorphic records.
// An instruction with too few operands has no cache words and is left as it is.
void TZEVRACode::ResetPolymorphicInlineCaches() {
  for (std::int32_t pc = 0; pc < WordCount;) {
    const std::uint32_t word = Words[pc];
    // The reverse of the packing in Emit.
    const std::uint32_t op = word & 255, count = word >> 8;
    if (op == opVREF && count >= 8)
      for (int i = 5; i <= 8; ++i) Words[pc + i] = 0xFFFFFFFFu;
    if ((op == opREF || op == opGETPROP || op == opPUTPROP || op == opGETTHISPROP || op == opPUTTHISPROP) &&
        count >= 10)
      for (int i = 7; i <= 10; ++i) Words[pc + i] = 0xFFFFFFFFu;
    // The method forms have one more operand in front, so their cache words start at 8 instead of
    // 7; Dump finds their name at operand 4 instead of 3 for the same reason.
    if ((op == opGETMETHOD || op == opGETTHISMETHOD) && count >= 11)
      for (int i = 8; i <= 11; ++i) Words[pc + i] = 0xFFFFFFFFu;
    if ((op == opGETGLOBAL || op == opPUTGLOBAL) && count >= 8)
      for (int i = 6; i <= 8; ++i) Words[pc + i] = 0xFFFFFFFFu;
    // Skips the header and its operands: from 20, an instruction with 10 operands leads to 31.
    pc += 1 + static_cast<std::int32_t>(count);
  }
  for (auto& c : PolymorphicInlineCacheInstructions) c.Reset();
}

// Returns the source line for a word position, or -1 when none is recorded. Code without a line
// table is walked from its start, since a header cannot be told from an operand by looking
// backwards.
std::int32_t TZEVRACode::LineAt(std::int32_t position) const {
  if (Lines.empty()) {
    // Traced code: the last LINE instruction at or before position.
    std::int32_t line = -1;
    for (std::int32_t pc = 0; pc <= position && pc < WordCount; pc += 1 + static_cast<std::int32_t>(Words[pc] >> 8))
      if ((Words[pc] & 255) == opLINE) {
        const auto l = static_cast<std::size_t>(Words[pc + 1]);
        line = l < Locations.size() ? Locations[l] : -1;
      }
    return line;
  }
  // Finds the first entry that starts after position; the one before it covers position. With
  // entries at 0, 7 and 15, positions 7 to 14 all give the entry at 7.
  auto it = std::upper_bound(Lines.begin(), Lines.end(), position,
                             [](std::int32_t p, const TZEVRACodeLine& entry) { return p < entry.Position; });
  if (it == Lines.begin()) return -1;
  const std::int32_t l = std::prev(it)->Location;
  return l >= 0 && static_cast<std::size_t>(l) < Locations.size() ? Locations[static_cast<std::size_t>(l)] : -1;
}

// Lists one instruction per line with its operands as signed numbers, so emptied cache words show
// as -1. Where an operand indexes Literals or Names, the value follows after a semicolon; an index
// out of range just leaves that note out.
std::string TZEVRACode::Dump() const {
  std::ostringstream out;
  std::size_t nextLine = 0;
  for (std::int32_t pc = 0; pc < WordCount;) {
    const std::uint32_t word = Words[pc];
    const std::uint32_t op = word & 255, count = word >> 8;
    // The line table's entries where their statements start.
    for (; nextLine < Lines.size() && Lines[nextLine].Position <= pc; ++nextLine)
      out << "# line " << Locations[static_cast<std::size_t>(Lines[nextLine].Location)] << '\n';
    out << pc << ": " << ZEVRAOpcodeName(op);
    for (std::uint32_t i = 1; i <= count && pc + static_cast<std::int32_t>(i) < WordCount; ++i)
      out << ' ' << static_cast<std::int32_t>(Words[pc + i]);
    if (((op == opLITERALSTR || op == opLITERALNUM) && count == 2) || (op == opPUTOBJNAMED && count == 3)) {
      // Operand 2 is the literal's index, operand 1 the destination, as GenLiteral emits them.
      const auto k = static_cast<std::size_t>(Words[pc + 2]);
      if (k < Literals.size()) {
        const TZEVRAValue& v = Literals[k];
        out << "  ; ";
        if (v.ValueType == vkString) out << '"' << UTF16ToUTF8(v.Str) << '"';
        else out << UTF16ToUTF8(ToString(v));
      }
    } else if ((op == opGETPROP || op == opPUTPROP || op == opGETMETHOD || op == opGETTHISPROP ||
                op == opPUTTHISPROP || op == opGETTHISMETHOD) &&
               count >= 10) {
      const auto k = static_cast<std::size_t>(Words[pc + (op == opGETMETHOD || op == opGETTHISMETHOD ? 4 : 3)]);
      if (k < Literals.size() && Literals[k].ValueType == vkString) out << "  ; ." << UTF16ToUTF8(Literals[k].Str);
    } else if (op == opPUTOBJSLOT && count == 5) {
      const auto k = static_cast<std::size_t>(Words[pc + 4]);
      if (k < Literals.size() && Literals[k].ValueType == vkString) out << "  ; \"" << UTF16ToUTF8(Literals[k].Str) << '"';
    } else if (op == opLOOKUP && count == 4) {
      const auto m = static_cast<std::size_t>(Words[pc + 2]);
      if (m < Names.size()) out << "  ; " << UTF16ToUTF8(Names[m]);
    } else if ((op == opGETGLOBAL || op == opPUTGLOBAL) && count == 8) {
      const auto m = static_cast<std::size_t>(Words[pc + 3]);
      if (m < Names.size()) out << "  ; " << UTF16ToUTF8(Names[m]);
    } else if ((op == opGETSCOPE || op == opPUTSCOPE) && count == 4) {
      const auto m = static_cast<std::size_t>(Words[pc + 4]);
      if (m < Names.size()) out << "  ; " << UTF16ToUTF8(Names[m]);
    }
    out << '\n';
    pc += 1 + static_cast<std::int32_t>(count);
  }
  return out.str();
}

}  // namespace gd::script
