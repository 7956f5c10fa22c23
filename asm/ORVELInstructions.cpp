// Instruction matching (choosing a form of the mnemonic for the written
// operands) and encoding (running the form's byte program: prefixes, REX,
// VEX/EVEX, ModRM/SIB/displacement, immediates as fix-ups).
#include "asm/ORVELInstructions.h"

#include <cassert>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "asm/ORVELInternal.h"

namespace gd::orvel {

namespace {

constexpr std::uint64_t kSizeMask = 0x7FF00000000ULL;
constexpr std::uint64_t kSizesOnly = 0xFF00000000ULL;
constexpr std::uint64_t kSize8 = 0x100000000ULL, kSize16 = 0x200000000ULL, kSize32 = 0x400000000ULL,
                        kSize64 = 0x800000000ULL;

bool AllOf(std::uint64_t word, std::uint64_t bits) { return (word & bits) == bits; }

std::uint64_t ModeSize(std::uint32_t bits) { return bits == 16 ? kSize16 : bits == 64 ? kSize64 : kSize32; }

int SizeBits(std::uint64_t sizeWord) {
  static constexpr int kBits[] = {8, 16, 32, 64, 80, 128, 256, 512};
  for (int i = 0; i < 8; ++i)
    if (sizeWord & (0x100000000ULL << i)) return kBits[i];
  return 0;
}

struct TEffectiveAddress {
  int Kind = 0;
  bool SIBPresent = false;
  int DisplacementBytes = 0;
  int Size = 0;
  std::uint8_t ModRM = 0, SIB = 0;
  std::uint32_t RexBits = 0;
  bool RipRelative = false;
  // A RIP-relative form asked for (REL, DEFAULT REL) and written absolute.
  bool AbsoluteForRel = false;
  bool Compressed = false;
  std::int64_t CompressedValue = 0;
};

// Working state of one instruction in one pass.
class TInstructionEncoder {
 public:
  TInstructionEncoder(TAssembler& as, TCodeItem& item) : as_(as), item_(item) {}
  void Assemble();
  void SizeImmediatesByValue();
  void DetermineAddressSize();
  int FindTemplate(const TInstructionTemplate*& found);
  int MatchTemplate(const TInstructionTemplate& t);
  int SizeInstruction(const TInstructionTemplate& t);
  void EncodeInstruction(const TInstructionTemplate& t, int prefixBytes, int size);
  bool IsShortJumpInReach(const TInstructionTemplate& t);
  bool IsPlaceInReach(const TInstructionTemplate& t, const TAssemblerExpression& e, int size);
  bool IsFormPlaceInReach(const TInstructionTemplate& t, const TAssemblerExpression& form, int size);
  bool PlaceInReach(const TInstructionTemplate& t, const TAssemblerValue& value, bool current, int size);
  TUserSymbol* VariableLabel(const TAssemblerExpression& e, std::int64_t& rest);

 private:
  std::uint32_t RegisterNumber(const TInstructionOperand& op) {
    if (!op.BaseRegister) {
      as_.AddError(0);
      return 0;
    }
    return kRegisterTemplates[op.BaseRegister].Number;
  }
  std::uint64_t RegisterFlags(const TInstructionOperand& op) {
    if (!op.BaseRegister) {
      as_.AddError(0);
      return 0;
    }
    return kRegisterTemplates[op.BaseRegister].Flags;
  }
  static std::uint32_t RexBits(int n, std::uint64_t f, std::uint32_t mask) {
    std::uint32_t r = 0;
    if (n >= 0 && (n & 8)) r |= 0x7;
    if (f & kSize64) r |= 0x8;
    if (AllOf(f, 0x100600105ULL)) r |= 0x80;
    else if (n > 3 && AllOf(f, 0x100000105ULL)) r |= 0x40;
    return r & mask;
  }
  std::uint32_t OperandRexBits(const TInstructionOperand& op, std::uint32_t mask) {
    if (!op.BaseRegister) {
      as_.AddError(63);
      return 0;
    }
    const auto& r = kRegisterTemplates[op.BaseRegister];
    return RexBits(int(r.Number), r.Flags, mask);
  }
  static std::uint8_t EvexBits(int n, std::uint64_t d, std::uint8_t mask, int byte) {
    std::uint8_t r = 0;
    if (byte == 0) {
      if (n >= 0 && (n & 16)) r = 0x50;
    } else if (byte == 2) {
      if (d & 0x10) r |= 0x80;
      if (n >= 0 && (n & 16)) r |= 0x08;
      if (d & 0xF) r |= std::uint8_t(d & 7);
    }
    return std::uint8_t(r & mask);
  }
  std::uint8_t OperandEvexBits(const TInstructionOperand& op, std::uint8_t mask, int byte) {
    if (!op.BaseRegister) {
      as_.AddError(63);
      return 0;
    }
    return EvexBits(int(kRegisterTemplates[op.BaseRegister].Number), op.Decorators, mask, byte);
  }
  int ProcessEffectiveAddress(TInstructionOperand& op, TEffectiveAddress& ea, int r, std::uint64_t f);
  int DisplacementMode(const TInstructionOperand& op, int number, int special);
  int Disp8Scale() const;
  bool CompressedDisplacement(const TInstructionOperand& op, std::int64_t& value);
  void EmitRex();
  int ImmediateWidth(const TInstructionOperand& op) const {
    if (op.Flags & kSize16) return 16;
    if (op.Flags & (kSize32 | kSize64)) return 32;
    return as_.Bits == 16 ? 16 : 32;
  }
  bool FixUp(const TInstructionOperand& op, int bits, bool relative, int signedness, int rangeCheck,
             std::int64_t minimum, std::int64_t maximum, const char* message);
  void MarkSignExtended(bool written);
  bool ModRMCode(std::uint8_t code) const { return (code >= 0100 && code <= 0133) || (code >= 0200 && code <= 0237); }
  bool IsEVEX() const { return (rex_ & 0x400) != 0; }

  TAssembler& as_;
  TCodeItem& item_;
  int addressSize_ = 32;
  std::uint32_t rex_ = 0;
  bool rexEmitted_ = false;
  int vexRegister_ = 0, vexMap_ = 0, vexWLP_ = 0, evexTuple_ = 0;
  std::array<std::uint8_t, 4> evex_{};
  std::int64_t start_ = 0;  // position of the instruction's first byte (legacy prefixes included)
  int expectedKind_ = 1;
  bool matchedByDistance_ = false;  // the search met a jump form, which matches by distance
};

namespace {
// Whether a form is an EVEX form with a vector-index memory operand (its
// program holds an EVEX prefix code and one of the codes 0374-0376).
bool IsEvexVectorIndexForm(const TInstructionTemplate& t) {
  bool evex = false, vsib = false;
  for (int pc = 0; pc < t.CodeLength;) {
    const std::uint8_t c = t.Code[std::size_t(pc++)];
    if (c >= 01 && c <= 04) pc += c;
    else if ((c >= 010 && c <= 013) || c == 0172 || c == 0173 || c == 0330) ++pc;
    else if (c >= 0240 && c <= 0253) { evex = true; pc += 3; }
    else if ((c >= 0260 && c <= 0263) || c == 0270) pc += 2;
    else if (c >= 0374 && c <= 0376) vsib = true;
  }
  return evex && vsib;
}
}  // namespace

int TInstructionEncoder::MatchTemplate(const TInstructionTemplate& t) {
  const int count = t.OperandCount;
  if (item_.Opcode != t.Opcode || item_.OperandCount != count) return -10;
  if (TemplateHasFlag(t, 16) && as_.Optimize <= 0) return -10;
  const int encoding = item_.Prefixes[6];
  if ((encoding == 20 && !TemplateHasFlag(t, 95)) || ((encoding == 21 || encoding == 22) && !TemplateHasFlag(t, 94)))
    return -3;
  for (int i = 0; i < count; ++i)
    if (std::as_const(item_.Operands)[std::size_t(i)].Flags & 0x30 & ~t.Operands[std::size_t(i)]) return -10;
  std::uint64_t implied = 0;
  static constexpr std::uint64_t kImplied[] = {kSize8, kSize16, kSize32, kSize64, 0x2000000000ULL, 0x4000000000ULL,
                                               0x8000000000ULL};
  for (int b = 2; b <= 8 && !implied; ++b)
    if (TemplateHasFlag(t, b)) implied = kImplied[b - 2];
  if (!implied && TemplateHasFlag(t, 9)) implied = ModeSize(as_.Bits);
  std::array<std::uint64_t, 5> impliedSize{};
  int only = -1;
  for (int n = 0; n < 5; ++n)
    if (TemplateHasFlag(t, 11 + n)) only = n;
  for (int i = 0; i < 5; ++i) impliedSize[std::size_t(i)] = only < 0 || only == i ? implied : 0;
  bool missing = false;
  for (int i = 0; i < count; ++i) {
    const TInstructionOperand& op = std::as_const(item_.Operands)[std::size_t(i)];
    const std::uint64_t word = t.Operands[std::size_t(i)];
    const std::uint64_t decorators = t.Decorators[std::size_t(i)];
    std::uint64_t type = op.Flags;
    if (!(type & kSizesOnly)) type |= impliedSize[std::size_t(i)];
    const std::uint64_t operandSize = type & kSizeMask;
    const bool broadcast = (op.Decorators & 0x20) != 0;
    std::uint64_t templateSize = 0;
    int elements = 0;
    if (!broadcast) {
      templateSize = word & kSizeMask;
    } else {
      const int elementBits = (decorators & 0x100) ? 32 : (decorators & 0x200) ? 64 : 0;
      templateSize = elementBits == 32 ? kSize32 : elementBits == 64 ? kSize64 : 0;
      if (elementBits) elements = (SizeBits(word & kSizesOnly) == 64 ? 64 : SizeBits(word & kSizesOnly)) / elementBits;
      elements &= 0xFF;
    }
    if ((word & ~kSizeMask) & ~type) return -10;
    // Decorators: every opmask, zeroing and broadcast bit must be allowed by the
    // form; rounding needs 0x40, suppress-all-exceptions alone 0x40 or 0x80.
    const std::uint64_t d = op.Decorators;
    if (((d & 0x7) && !(decorators & 0xF)) || ((d & 0x10) && !(decorators & 0x10)) ||
        ((d & 0x20) && !(decorators & 0x20)))
      return -10;
    if ((d & 0x40) ? !(decorators & 0x40) : ((d & 0x80) && !(decorators & 0xC0))) return -10;
    // EVEX gathers and scatters take their completion mask from the write
    // mask: k0 (no mask) does not encode.
    if ((decorators & 0xF) && !(d & 0x7) && IsEvexVectorIndexForm(t)) return -10;
    if (templateSize && templateSize != operandSize) {
      if (operandSize) return -10;
      if (!(op.Flags & 0x1)) missing = true;
    }
    if (templateSize && templateSize == operandSize && broadcast &&
        elements != (2 << ((op.Decorators >> 10) & 3)))
      return -7;
  }
  if (missing) return -9;
  if (TemplateHasFlag(t, 0) || TemplateHasFlag(t, 1)) {
    const int n = TemplateHasFlag(t, 1) ? 2 : count;
    for (int j = 0; j < n; ++j) {
      if (t.Operands[std::size_t(j)] & kSizeMask) {
        for (int i = 0; i < n; ++i) impliedSize[std::size_t(i)] = t.Operands[std::size_t(j)] & kSizeMask;
        break;
      }
    }
  }
  for (int i = 0; i < count; ++i)
    if (!(t.Operands[std::size_t(i)] & kSizeMask) &&
        (item_.Operands[std::size_t(i)].Flags & kSizeMask & ~impliedSize[std::size_t(i)]))
      return -8;
  if (TemplateCPULevel(t) > as_.CPULevel) return -6;
  if ((TemplateHasFlag(t, 36) && as_.Bits == 64) || (TemplateHasFlag(t, 37) && as_.Bits != 64)) return -5;
  const int repeat = item_.Prefixes[1];
  if (TemplateHasFlag(t, 42) && (repeat == 16 || repeat == 17)) return -4;
  if (!TemplateHasFlag(t, 40) && (repeat == 18 || repeat == 19)) return -2;
  if (TemplateHasFlag(t, 40) && (repeat == 12 || repeat == 13)) return -1;
  if (t.Code[0] == 0370 || t.Code[0] == 0371) return 0;
  return 1;
}

int TInstructionEncoder::FindTemplate(const TInstructionTemplate*& found) {
  const TOpcodeRange& range = kOpcodeRanges[item_.Opcode];
  std::array<std::uint64_t, 5> guess{};
  for (int i = 0; i < item_.OperandCount; ++i) {
    const auto& op = std::as_const(item_.Operands)[std::size_t(i)];
    guess[std::size_t(i)] = i == item_.DecoratedOperand ? (op.Decorators & 0x300) : (op.Flags & kSizeMask);
  }
  found = nullptr;
  bool canGuess = false;
  for (int round = 0; round < 2; ++round) {
    int best = -10;
    for (int k = range.First; k >= 0 && k <= range.Last; ++k) {
      const TInstructionTemplate& t = kInstructionTemplates[std::size_t(k)];
      found = &t;
      if (t.Code[0] == 0370 || t.Code[0] == 0371) matchedByDistance_ = true;
      int r = MatchTemplate(t);
      if (r == 0) r = IsShortJumpInReach(t) ? 1 : -10;
      if (round == 0 && r == -9 && !TemplateHasFlag(t, 10)) {
        for (int i = 0; i < t.OperandCount; ++i)
          guess[std::size_t(i)] |= i == item_.DecoratedOperand ? (t.Decorators[std::size_t(i)] & 0x300)
                                                                : (t.Operands[std::size_t(i)] & kSizeMask);
        canGuess = true;
      }
      if (r > best) best = r;
      if (best == 1) return 1;
    }
    if (round == 1 || !canGuess) return best;
    for (int i = 0; i < item_.OperandCount; ++i) {
      auto& op = item_.Operands[std::size_t(i)];
      if (op.Flags & 0x1) continue;
      const std::uint64_t g = guess[std::size_t(i)];
      if (g & (g - 1)) return best;
    }
    for (int i = 0; i < item_.OperandCount; ++i) {
      auto& op = item_.Operands[std::size_t(i)];
      if (op.Flags & 0x1) continue;
      const std::uint64_t g = guess[std::size_t(i)];
      if (i == item_.DecoratedOperand) {
        op.Decorators |= g;
        op.Flags |= g == 0x100 ? kSize32 : kSize64;
      } else {
        op.Flags |= g;
      }
    }
  }
  return -10;
}

// An immediate whose value names symbols or places is sized by that value in
// every pass, as a label is: an address (a label, `$`, `$$`, a constant that
// stands for one, also one defined further down) takes the full width, where
// a linker, a loader or the image's layout adds to it; a number (`L0 - L3`,
// `$ - msg`, a constant defined further down) the forms its value fits. Forms
// are only ever given up, never taken back, so that sizes only grow over the
// passes and settle; a value not known yet (a name no pass has placed) keeps
// them until it is.
void TInstructionEncoder::SizeImmediatesByValue() {
  for (int i = 0; i < item_.OperandCount; ++i) {
    TInstructionOperand& op = item_.Operands[std::size_t(i)];
    if (!(op.Flags & TInstructionOperand::kSizedInPasses) || !(op.Flags & TInstructionOperand::kValueFlags)) continue;
    const TAssemblerExpression* e = op.ValueExpression();
    if (!e) continue;
    std::uint64_t fits = 0;
    // A "=" variable holding an address takes an address's width, as the
    // label does: written out as one (Bind) where a linker or the layout
    // adds to it, and the same address in a flat image.
    const TAssemblerExpression::TValueKind kind = e->KindOfValue(as_, true);
    if (kind == TAssemblerExpression::TValueKind::NotYetKnown) {
      // Laid out for a statement run while parsing, a name not defined yet
      // may turn out a small number or an address: the layout is made with
      // both forms (TAssembler::LayoutPessimistic).
      if (as_.LayingOutParsedItems && e->ContainsUndefinedName(as_)) {
        TAssemblerValue v;
        as_.LayoutBracketed = true;
        e->Evaluate(v, as_, TAssemblerExpression::TReports::Quiet);
        as_.LayoutBracketed = false;
        as_.NoteBracketed();
        if (as_.LayoutPessimistic) op.Flags &= ~TInstructionOperand::kValueFlags;
      }
      // In the write pass every name the source defines has been placed, so
      // a value still not known names one that is never defined. The form
      // chosen may have no field for it (the shift by 1), and then no fix-up
      // would report it: it is reported here, as nasm reports it.
      if (as_.WritePass) {
        TAssemblerValue v;
        e->Evaluate(v, as_, TAssemblerExpression::TReports::Output);
      }
      continue;
    }
    if (kind == TAssemblerExpression::TValueKind::Number) {
      TAssemblerValue v;
      e->Evaluate(v, as_, TAssemblerExpression::TReports::Output);
      TIntegerValue iv;
      ValueToIntegerValue(iv, as_, v, false);
      fits = ImmediateValueFlags(as_, iv, op.Flags & 0x40);
    }
    op.Flags = op.Flags & ~(TInstructionOperand::kValueFlags & ~fits);
  }
}

void TInstructionEncoder::DetermineAddressSize() {
  const std::uint32_t bits = as_.Bits;
  std::uint32_t allowed = bits == 64 ? (64 | 32) : (32 | 16);
  auto& field = item_.Prefixes[5];
  // A16 in 64-bit mode and A64 outside it are refused with their own
  // messages when the prefixes are emitted.
  switch (field) {
    case 1: if (bits != 64) allowed &= 16; break;
    case 2: allowed &= 32; break;
    case 3: if (bits == 64) allowed &= 64; break;
    case 4: allowed &= bits == 32 ? 16 : 32; break;
    default: break;
  }
  for (int i = 0; i < item_.OperandCount; ++i) {
    const auto& op = std::as_const(item_.Operands)[std::size_t(i)];
    if (!AllOf(op.Flags, 0xC)) continue;
    std::uint64_t index = op.IndexRegister ? kRegisterTemplates[op.IndexRegister].Flags : 0;
    if (index && op.ScaleValue(as_) == 0) index = 0;
    const std::uint64_t base = op.BaseRegister ? kRegisterTemplates[op.BaseRegister].Flags : 0;
    if (!index && !base) {
      if ((bits != 64 && op.DisplacementSize > 8) || (bits == 64 && op.DisplacementSize == 16))
        allowed &= std::uint32_t(op.DisplacementSize);
    } else {
      for (std::uint64_t w : {base, index}) {
        if (AllOf(w, 0x200000105ULL)) allowed &= 16;
        else if (AllOf(w, 0x400000105ULL)) allowed &= 32;
        else if (AllOf(w, 0x800000105ULL)) allowed &= 64;
      }
    }
  }
  if (allowed & bits) {
    addressSize_ = int(bits);
  } else if (bits == 32 && (allowed & 16)) {
    field = 1;
    addressSize_ = 16;
  } else if (bits != 32 && (allowed & 32)) {
    field = 2;
    addressSize_ = 32;
  } else {
    addressSize_ = int(bits);
    as_.AddErrorText("Impossible combination of address sizes");
  }
  const int defaultDisplacement = addressSize_ == 16 ? 16 : 32;
  for (int i = 0; i < item_.OperandCount; ++i) {
    auto& op = item_.Operands[std::size_t(i)];
    if (!AllOf(op.Flags, 0x4000C)) continue;
    if ((op.DisplacementSize == 0 && addressSize_ != defaultDisplacement) ||
        (op.DisplacementSize != 0 && op.DisplacementSize != addressSize_))
      op.Flags &= ~std::uint64_t(0x40000);
  }
}

// The label a "=" variable's value is, plus a constant (`X = foo + 1`, the
// constant in rest; kRestNotKnown while the label was not placed at the
// assignment), where the relocation and image writers see it so (Bind): a
// jump to it is a jump to the label, in reach or not. Nil for anything else.
constexpr std::int64_t kRestNotKnown = std::numeric_limits<std::int64_t>::min();

TUserSymbol* TInstructionEncoder::VariableLabel(const TAssemblerExpression& e, std::int64_t& rest) {
  std::int32_t index = -1;
  if (!e.PlainSymbol(index)) return nullptr;
  TUserSymbol* v = as_.Symbol(index);
  if (!v || v->SymbolType != ustVariable) return nullptr;
  const auto it = as_.VariableTerms.find(v);
  if (it == as_.VariableTerms.end() || !it->second.HasRest) return nullptr;
  rest = it->second.RestKnown ? it->second.Rest : kRestNotKnown;
  return as_.Symbol(it->second.Names[0]);
}

bool TInstructionEncoder::IsShortJumpInReach(const TInstructionTemplate& t) {
  const auto& op = std::as_const(item_.Operands)[0];
  if (!(t.Code[0] == 0370 || t.Code[0] == 0371) || (op.Flags & 0x40) || as_.Optimize == 0) return false;
  if (t.Code[0] == 0371 && as_.Optimize < 0) return false;
  const int size = SizeInstruction(t);
  if (!op.ValueExpression()) return false;
  // A constant naming address variables: its definition as it stood there
  // (TAssembler::ConstantForm): a label plus a number, read at the label's
  // place now, or a place of the section.
  const TAssemblerExpression* target = op.ValueExpression();
  bool viaForm = false;
  std::int32_t constant = -1;
  if (target->PlainSymbol(constant))
    if (const TAssemblerExpression* form = as_.ConstantForm(constant)) {
      target = form;
      viaForm = true;
    }
  TUserSymbol* s = target->FindLabelSymbol(as_);
  if (!s && as_.LayingOutParsedItems && op.ValueExpression()->ContainsUndefinedName(as_)) {
    // A target named further down may turn out a label in reach: the
    // layout is made with the short form and with the near one.
    TAssemblerValue v;
    as_.LayoutBracketed = true;
    op.ValueExpression()->Evaluate(v, as_, TAssemblerExpression::TReports::Quiet);
    as_.LayoutBracketed = false;
    as_.NoteBracketed();
    return !as_.LayoutPessimistic;
  }
  // A variable that is a label plus a constant: sized from the label's
  // place now (its value may hold the label's place of the last pass).
  std::int64_t rest = kRestNotKnown;
  const bool viaVariable = !s && !viaForm && (s = VariableLabel(*op.ValueExpression(), rest)) != nullptr;
  if (!s && viaForm) return IsFormPlaceInReach(t, *target, size);
  if (!s && !viaVariable) return IsPlaceInReach(t, *op.ValueExpression(), size);
  if (!s || s->Section != as_.CurrentSection || s->External) return false;
  // A jump that once needed its near form keeps it (bit 0 of the item's
  // otherwise unused Size): sizes then only grow over the passes, so the
  // passes converge, to the layout that starts from all-short jumps.
  if (item_.Size & 1) return false;
  bool yes = true;
  if (s->Defined && !(viaVariable && rest == kRestNotKnown)) {
    TIntegerValue iv;
    if (viaVariable) {
      IntegerValueSetUInt64(iv, std::uint64_t(s->Offset) + std::uint64_t(rest));
    } else {
      TAssemblerValue v;
      target->Evaluate(v, as_, TAssemblerExpression::TReports::Output);
      ValueToIntegerValue(iv, as_, v, false);
    }
    // Position is the instruction's first byte here; its prefixes are not emitted yet.
    // Addresses wrap modulo 2^64 (a target near -2^63 is far from any place).
    std::uint64_t d = IntegerValueGetUInt64(iv) - std::uint64_t(size) - std::uint64_t(as_.Position);
    if (!s->Section) d -= std::uint64_t(as_.Origin);
    std::int64_t distance = std::int64_t(d);
    if (!IntegerValueFitsInBits(iv, 64)) yes = false;
    // A label not yet placed in this pass still has its place of the last
    // pass, which lags behind: its distance can only grow, so only a distance
    // already above 127 rules the short form out.
    const bool placedThisPass = s->PlacedInPass == 2 * as_.CurrentPass + (as_.WritePass ? 1 : 0);
    // It lags by at least as much as the last label placed in this pass has
    // moved, when only growing items lie between that label and this jump in
    // this pass and between it and the target in the last one. Without this
    // every forward jump would see the growth of all code before it one pass
    // late, and long sources would settle one jump per pass.
    const auto& shift = as_.LabelShift;
    if (!placedThisPass && shift.Valid && shift.Section == as_.CurrentSection && shift.Epoch == as_.LayoutEpoch &&
        s->PlacedInPass == as_.PreviousPassStamp() && s->PlacedEpoch == shift.PreviousEpoch &&
        s->Offset >= shift.PreviousOffset && op.ValueExpression()->Operation == 'v' && !viaForm)
      distance = std::int64_t(std::uint64_t(distance) + std::uint64_t(shift.Shift));
    yes = yes && distance <= 127 && (!placedThisPass || distance >= -128);
    if (!yes) item_.Size |= 1;
  }
  if (yes && item_.Prefixes[1] == 18 && t.Code[0] == 0371) {
    // The field is cleared for good here, so the warning is given now (once).
    item_.Prefixes[1] = 0;
    as_.AddWarningText("jmp short does not init bnd regs - bnd prefix dropped");
  }
  return yes;
}

// A jump to a "=" variable holding a place of its section (`X = $`, `X = $ -
// 4`), sized as a jump to a label there: its value is the place (as the
// variable was last assigned; above the assignment, the place of the pass
// before, which lags behind as a label not placed yet in this pass does).
bool TInstructionEncoder::IsPlaceInReach(const TInstructionTemplate& t, const TAssemblerExpression& e, int size) {
  std::int32_t index = -1;
  if (!e.PlainSymbol(index)) return false;
  const TUserSymbol* v = as_.Symbol(index);
  if (!v || v->SymbolType != ustVariable) return false;
  const auto it = as_.VariableTerms.find(v);
  if (it == as_.VariableTerms.end()) return false;
  const TAssembler::TVariableTerms& terms = it->second;
  if (terms.Unknown || terms.Terms.size() != 1 || terms.Terms[0].second != 1 || terms.Names.size() != 1 ||
      terms.Names[0] != TAssembler::TVariableTerms::kPlaceTerm || terms.Terms[0].first != as_.CurrentSection)
    return false;
  return PlaceInReach(t, v->Value.Get(), terms.AssignedInPass == as_.PassStamp(), size);
}

// A constant's form that is a place of the current section no label names:
// the start of that section plus a number. Read above the definition it is
// the place of the pass before, behind the jump or ahead of it: both bounds
// hold (places only move ahead over the passes, so a place behind may rule
// the short form out one pass early, never wrongly in the last).
bool TInstructionEncoder::IsFormPlaceInReach(const TInstructionTemplate& t, const TAssemblerExpression& form,
                                             int size) {
  const TAssemblerExpression* start = &form;
  for (int depth = 0; depth < 8 && start->Left && start->Right; ++depth) {
    if ((start->Operation == '+' || start->Operation == '-') && start->Right->Operation == 'x')
      start = start->Left.get();
    else if (start->Operation == '+' && start->Left->Operation == 'x')
      start = start->Right.get();
    else
      break;
  }
  TAssemblerSection* section = nullptr;
  if (start->Operation != 'H' || start->Left || !as_.PlaceSection(start->Index, section) ||
      section != as_.CurrentSection)
    return false;
  TAssemblerValue value;
  form.Evaluate(value, as_, TAssemblerExpression::TReports::Quiet);
  return PlaceInReach(t, value, true, size);
}

// value: the target's place (an offset in the current section, an address
// in the flat image); current: it is of this pass.
bool TInstructionEncoder::PlaceInReach(const TInstructionTemplate& t, const TAssemblerValue& value, bool current,
                                       int size) {
  if (item_.Size & 1) return false;
  if (value.ValueType != avtInteger || !IntegerValueFitsInBits(value.IntegerValue, 64)) return false;
  std::uint64_t d = std::uint64_t(IntegerValueGetInt64(value.IntegerValue)) - std::uint64_t(size) -
                    std::uint64_t(as_.Position);
  if (!as_.CurrentSection) d -= std::uint64_t(as_.Origin);
  const std::int64_t distance = std::int64_t(d);
  const bool yes = distance <= 127 && (!current || distance >= -128);
  if (!yes) {
    item_.Size |= 1;
    return false;
  }
  if (item_.Prefixes[1] == 18 && t.Code[0] == 0371) {
    item_.Prefixes[1] = 0;
    as_.AddWarningText("jmp short does not init bnd regs - bnd prefix dropped");
  }
  return true;
}

int TInstructionEncoder::DisplacementMode(const TInstructionOperand& op, int number, int special) {
  bool zero = true, byte = false, label = false;
  std::int64_t constant = 0;
  const TAssemblerExpression* e = op.ValueExpression();
  if (e && e->Operation == 'x' && !e->Left && !e->Right && !e->Third && e->IntegerFitsInt64(constant)) {
    // A plain constant (most displacements): no evaluation needed.
    zero = constant == 0;
    byte = constant >= -128 && constant <= 127;
  } else if (!e) {
    // A number kept without a tree.
    constant = op.Constant();
    zero = constant == 0;
    byte = constant >= -128 && constant <= 127;
  } else {
    TAssemblerValue v;
    // Laid out for a statement run while parsing, a name not defined yet
    // is taken as 0 and as an address (TAssembler::LayoutPessimistic).
    const bool bracketed = as_.LayingOutParsedItems && op.ValueExpression()->ContainsUndefinedName(as_);
    as_.LayoutBracketed = bracketed;
    op.ValueExpression()->Evaluate(v, as_, TAssemblerExpression::TReports::Output);
    as_.LayoutBracketed = false;
    if (bracketed) as_.NoteBracketed();
    TIntegerValue iv;
    ValueToIntegerValue(iv, as_, v, false);
    // An address takes the full width whatever its value in this pass, as
    // a label does: a linker, a loader or the image's layout adds to it (a
    // constant defined further down counts as what it stands for, not as
    // the number it held in the pass before; `$` and `$$` are places).
    // A "=" variable holding an address is one too (KindOfValue following
    // variables), as the label it holds would be.
    label = op.ValueExpression()->KindOfValue(as_, true) == TAssemblerExpression::TValueKind::Address ||
            (bracketed && as_.LayoutPessimistic);
    // A number from symbols or places (a difference of labels, a constant
    // computed from them) may change its size between passes.
    if (!label && op.ValueExpression()->ContainsOperation("vhH")) ++as_.LayoutEpoch;
    zero = IntegerValueIsZero(iv);
    byte = as_.IntegerCompareInt64(iv, -128) >= 0 && as_.IntegerCompareInt64(iv, 127) <= 0;
  }
  if (number != special && !(op.MemoryFlags & 0x3) && zero && !label) return 0;
  std::int64_t compressed = 0;
  // EVEX scales every 8-bit displacement by the tuple's N: one that does not
  // compress takes the full width.
  // A relocated address cannot be scaled down: in an object file it is a
  // full-width field.
  const bool relocated = label && as_.WritesObjectFile();
  if (IsEVEX() && Disp8Scale() > 0) return !relocated && CompressedDisplacement(op, compressed) ? 1 : 2;
  if (op.MemoryFlags & 0x1) return 1;
  if (!(op.MemoryFlags & 0x2) && byte && !label) return 1;
  return 2;
}

int TInstructionEncoder::Disp8Scale() const {
  const int w = (evex_[1] & 0x80) ? 1 : 0;
  const int b = (evex_[3 - 1] & 0x10) ? 1 : 0;
  const int vl = (evex_[2] & 0x60) >> 5;
  switch (evexTuple_) {
    case 1: return b ? (w ? 8 : 4) : (16 << vl);
    case 2: return b ? 4 : (8 << vl);
    case 3: return 16 << vl;
    case 4: return 1;
    case 5: return 2;
    case 6: return w ? 8 : 4;
    case 7: return 4;
    case 8: return 8;
    case 9: case 10: case 11:
      if (vl + 7 <= w + evexTuple_ - 3) return 0;
      return 1 << (evexTuple_ + w - 6);
    case 12: case 13: case 14: {
      const int e = vl - evexTuple_ + 15;
      return e >= 0 && e < 31 ? 1 << e : 0;
    }
    case 15: return 16;
    case 16: return vl == 0 ? 8 : vl == 1 ? 32 : 64;
    default: return 0;
  }
}

bool TInstructionEncoder::CompressedDisplacement(const TInstructionOperand& op, std::int64_t& value) {
  std::int64_t v = op.Constant();
  if (op.ValueExpression()) {
    TAssemblerValue x;
    op.ValueExpression()->Evaluate(x, as_, false);
    v = ValueToInt64(as_, x, false);
  }
  value = 0;
  // A compressed displacement from a symbol may change its size between passes.
  if (op.ValueExpression() && op.ValueExpression()->ContainsOperation("v")) ++as_.LayoutEpoch;
  const int n = Disp8Scale();
  if (n == 0 || v % n != 0 || v / n < -128 || v / n > 127) return false;
  value = v / n;
  return true;
}

int TInstructionEncoder::ProcessEffectiveAddress(TInstructionOperand& op, TEffectiveAddress& ea, int r,
                                                 std::uint64_t f) {
  const int bits = int(as_.Bits);
  int addressBits = addressSize_;
  ea = TEffectiveAddress();
  ea.Kind = 1;
  ea.RexBits |= RexBits(r, f, 0xCC);
  evex_[0] |= EvexBits(r, 0, 0x10, 0);
  auto invalid = [&]() {
    ea.Kind = 0;
    return 0;
  };
  auto finish = [&]() {
    ea.Size = 1 + (ea.SIBPresent ? 1 : 0) + ea.DisplacementBytes;
    return ea.Kind;
  };
  auto modrm = [](int mod, int reg, int rm) { return std::uint8_t((mod << 6) | ((reg & 7) << 3) | (rm & 7)); };
  if (op.Flags & 0x1) {
    if (!op.BaseRegister || !AllOf(kRegisterTemplates[op.BaseRegister].Flags, 0x5)) return invalid();
    if (op.Decorators & 0x20) {
      as_.AddErrorText("Broadcasting not allowed from a register");
      return invalid();
    }
    ea.RexBits |= OperandRexBits(op, 0xC9);
    evex_[0] |= OperandEvexBits(op, 0x40, 0);
    ea.ModRM = modrm(3, r, int(RegisterNumber(op)));
    return finish();
  }
  if (op.Decorators & 0xC0) {
    as_.AddErrorText("Embedded rounding is available only with reg-reg op");
    return invalid();
  }
  if (!op.BaseRegister && !op.IndexRegister) {
    if (bits == 64 && AllOf(op.Flags, 0x8000C) && (op.MemoryFlags & 0x40)) {
      as_.AddErrorText("RIP-relative addressing is prohibited for MIB");
      return invalid();
    }
    if (as_.CurrentPass == 1 &&
        ((op.MemoryFlags & 0x1) ||
         ((op.MemoryFlags & 0x2) && op.DisplacementSize != (addressBits == 16 ? 16 : 32))))
      as_.AddWarningText("Displacement size ignored on absolute address");
    // In an object file the distance from a place of a section to a number
    // is the linker's to know: as nasm does, a RIP-relative address of a
    // number is written as the absolute address, with a warning.
    const bool absoluteForRel = bits == 64 && AllOf(op.Flags, 0x8000C) && op.RipRelative == 0 &&
                                as_.Target >= 5 && as_.Target <= 10 && as_.AimsAtNumber(op.ValueExpression());
    if (bits == 64 && (!AllOf(op.Flags, 0x8000C) || absoluteForRel)) {
      ea.AbsoluteForRel = absoluteForRel;
      ea.SIBPresent = true;
      ea.SIB = 0x25;
      ea.DisplacementBytes = 4;
      ea.ModRM = modrm(0, r, 4);
    } else if (addressBits == 16) {
      ea.DisplacementBytes = 2;
      ea.ModRM = modrm(0, r, 6);
    } else {
      ea.DisplacementBytes = 4;
      ea.ModRM = modrm(0, r, 5);
      ea.RipRelative = bits == 64 && op.RipRelative == 0;
    }
    return finish();
  }
  std::int64_t scale = op.ScaleValue(as_);
  int index = op.IndexRegister, base = op.BaseRegister;
  if (scale == 0) index = 0;
  int it = index ? int(kRegisterTemplates[index].Number) : -1;
  int bt = base ? int(kRegisterTemplates[base].Number) : -1;
  std::uint64_t ix = index ? kRegisterTemplates[index].Flags : 0;
  std::uint64_t bx = base ? kRegisterTemplates[base].Flags : 0;
  auto scaleField = [](std::int64_t s) { return s == 1 ? 0 : s == 2 ? 1 : s == 4 ? 2 : s == 8 ? 3 : -1; };
  if ((ix | bx) & 0x7000) {
    if (!index || (bx & 0x7000)) {
      if (scale == 0) scale = 1;
      if (scale != 1) return invalid();
      std::swap(index, base);
      std::swap(it, bt);
      std::swap(ix, bx);
    }
    std::uint32_t allowedSizes = 32 | 64;
    if (base) {
      if (AllOf(bx, 0x400000105ULL)) allowedSizes = 32;
      else if (AllOf(bx, 0x800000105ULL)) allowedSizes = 64;
      else return invalid();
    }
    if (op.DisplacementSize == 16 || op.DisplacementSize == 64) return invalid();
    if (addressBits == 16 || !(allowedSizes & std::uint32_t(addressBits))) return invalid();
    ea.Kind = (ix & 0x4000) ? 4 : (ix & 0x2000) ? 3 : 2;
    ea.RexBits |= RexBits(it, ix, 0x2) | RexBits(bt, bx, 0x1);
    evex_[2] |= EvexBits(it, 0, 0x08, 2);
    const int sf = scaleField(scale);
    if (sf < 0) return invalid();
    int baseField = 5, mod = 0;
    if (base) {
      baseField = bt & 7;
      mod = DisplacementMode(op, baseField, 5);
    }
    ea.SIBPresent = true;
    ea.DisplacementBytes = (!base || mod == 2) ? 4 : mod;
    ea.ModRM = modrm(mod, r, 4);
    ea.SIB = std::uint8_t((sf << 6) | ((it & 7) << 3) | baseField);
    return finish();
  }
  if ((ix | bx) & (kSize32 | kSize64)) {
    std::uint32_t allowedSizes = 32 | 64;
    if (index) {
      if (AllOf(ix, 0x400000105ULL)) allowedSizes = 32;
      else if (AllOf(ix, 0x800000105ULL)) allowedSizes = 64;
      else return invalid();
    }
    if (base) {
      if (!AllOf(bx, 0x105)) return invalid();
      const std::uint32_t b = (bx & kSize32) ? 32 : (bx & kSize64) ? 64 : 0;
      if (!(allowedSizes & b)) return invalid();
      allowedSizes &= b;
    }
    if (op.DisplacementSize == 16 || op.DisplacementSize == 64) return invalid();
    if (addressBits == 16 || !(allowedSizes & std::uint32_t(addressBits))) return invalid();
    if (!(op.MemoryFlags & 0x40) && !base &&
        ((scale == 2 && it != 4 && !(op.MemoryFlags & 0x4)) || scale == 3 || scale == 5 || scale == 9)) {
      base = index;
      bt = it;
      bx = ix;
      --scale;
    }
    if (scale == 1 && it == 4) {
      std::swap(index, base);
      std::swap(it, bt);
      std::swap(ix, bx);
    }
    if (index && (it == 4 || scaleField(scale) < 0)) return invalid();
    ea.RexBits |= RexBits(it, ix, 0x2) | RexBits(bt, bx, 0x1);
    if (!index && base && (bt & 7) != 4) {
      int rm = bt & 7;
      const int mod = DisplacementMode(op, rm, 5);
      ea.DisplacementBytes = mod == 2 ? 4 : mod;
      ea.ModRM = modrm(mod, r, rm);
      return finish();
    }
    if (!index && !base) return invalid();
    const int indexField = index ? (it & 7) : 4;
    const int sf = index ? scaleField(scale) : 0;
    int baseField = 5, mod = 0;
    if (base) {
      baseField = bt & 7;
      mod = DisplacementMode(op, baseField, 5);
    }
    ea.SIBPresent = true;
    ea.DisplacementBytes = (!base || mod == 2) ? 4 : mod;
    ea.ModRM = modrm(mod, r, 4);
    ea.SIB = std::uint8_t((sf << 6) | (indexField << 3) | baseField);
    return finish();
  }
  // 16-bit registers.
  if (addressBits == 64) return invalid();
  for (std::uint64_t w : {ix, bx}) {
    (void)w;
  }
  auto is16 = [](int reg) {
    if (!reg) return true;
    const auto name = kRegisterTemplates[std::size_t(reg)].Name;
    return name == "BX" || name == "BP" || name == "SI" || name == "DI";
  };
  if (!is16(index) || !is16(base)) return invalid();
  if (op.DisplacementSize == 32 || op.DisplacementSize == 64) return invalid();
  if (index && scale != 1) return invalid();
  auto name = [](int reg) { return reg ? kRegisterTemplates[std::size_t(reg)].Name : std::string_view(); };
  if (!base) {
    base = index;
    index = 0;
  }
  if (index && (name(base) == "SI" || name(base) == "DI")) std::swap(index, base);
  if (index && index == base) return invalid();
  if (index && (name(index) == "BP" || name(index) == "BX")) return invalid();
  if (index && (name(base) == "SI" || name(base) == "DI")) return invalid();
  if (!base) return invalid();
  int rm;
  const auto b = name(base), x = name(index);
  if (b == "BX" && x == "SI") rm = 0;
  else if (b == "BX" && x == "DI") rm = 1;
  else if (b == "BP" && x == "SI") rm = 2;
  else if (b == "BP" && x == "DI") rm = 3;
  else if (b == "SI" && x.empty()) rm = 4;
  else if (b == "DI" && x.empty()) rm = 5;
  else if (b == "BP" && x.empty()) rm = 6;
  else if (b == "BX" && x.empty()) rm = 7;
  else return invalid();
  const int mod = DisplacementMode(op, rm, 6);
  ea.DisplacementBytes = mod;
  ea.ModRM = modrm(mod, r, rm);
  return finish();
}

int TInstructionEncoder::SizeInstruction(const TInstructionTemplate& t) {
  const int bits = int(as_.Bits);
  rex_ = 0;
  evex_ = {};
  vexRegister_ = vexMap_ = vexWLP_ = evexTuple_ = 0;
  std::uint32_t rexMask = 0xFFFFFFFF;
  expectedKind_ = 1;
  int hle = 0;
  bool lockCheck = true;
  int splitIndex = 0;
  if (item_.Prefixes[4] == 8) rex_ |= 0x8;
  int length = 0;
  int extension = 0;
  for (int pc = 0; pc < t.CodeLength;) {
    const std::uint8_t c = t.Code[std::size_t(pc++)];
    const int ext = extension;
    extension = 0;
    const int n = (c & 3) + ((ext & 1) ? 4 : 0);
    const int n2 = ((c >> 3) & 3) + ((ext & 2) ? 4 : 0);
    const auto& opn = std::as_const(item_.Operands)[std::size_t(n & 3)];
    if (c >= 01 && c <= 04) {
      length += c;
      pc += c;
    } else if (c >= 05 && c <= 07) {
      extension = c - 04;
    } else if (c >= 010 && c <= 013) {
      rex_ |= OperandRexBits(opn, 0xC9);
      ++length;
      ++pc;
    } else if (c >= 014 && c <= 017) {
      splitIndex = opn.BaseRegister;
    } else if (c >= 020 && c <= 027) {
      length += 1;
    } else if (c >= 030 && c <= 033) {
      length += 2;
    } else if ((c >= 034 && c <= 037) || (c >= 064 && c <= 067)) {
      length += ImmediateWidth(opn) / 8;
    } else if (c >= 040 && c <= 043) {
      length += 4;
    } else if (c >= 044 && c <= 047) {
      length += addressSize_ / 8;
    } else if (c >= 050 && c <= 053) {
      length += 1;
    } else if (c >= 054 && c <= 057) {
      length += 8;
    } else if (c >= 060 && c <= 063) {
      length += 2;
    } else if (c >= 070 && c <= 073) {
      length += 4;
    } else if (c >= 074 && c <= 077) {
      length += 2;
    } else if (c == 0172 || c == 0173) {
      ++length;
      ++pc;
    } else if (c >= 0174 && c <= 0177) {
      ++length;
    } else if (c >= 0240 && c <= 0253) {
      rex_ |= 0x400;
      if (c <= 0243) {
        vexRegister_ = int(RegisterNumber(opn));
        evex_[2] |= OperandEvexBits(opn, 0x08, 2);
      } else {
        vexRegister_ = 0;
      }
      vexMap_ = t.Code[std::size_t(pc)];
      vexWLP_ = t.Code[std::size_t(pc + 1)];
      evexTuple_ = t.Code[std::size_t(pc + 2)] - 0300;
      pc += 3;
    } else if (c >= 0254 && c <= 0257) {
      length += 4;
    } else if ((c >= 0260 && c <= 0263) || c == 0270) {
      rex_ |= 0x100;
      vexRegister_ = c == 0270 ? 0 : int(RegisterNumber(opn));
      vexMap_ = t.Code[std::size_t(pc)];
      vexWLP_ = t.Code[std::size_t(pc + 1)];
      pc += 2;
    } else if (c >= 0271 && c <= 0273) {
      hle = c & 3;
    } else if (c >= 0274 && c <= 0277) {
      length += 1;
    } else if (c == 0310) {
      if (bits == 64) return -1;
      if (bits != 16 && item_.Prefixes[5] != 1) ++length;
    } else if (c == 0311) {
      if (bits != 32 && item_.Prefixes[5] != 2) ++length;
    } else if (c == 0313) {
      if (bits != 64 || item_.Prefixes[5] == 1 || item_.Prefixes[5] == 2) return -1;
    } else if (c == 0320 || c == 0321) {
      const int want = c == 0320 ? 6 : 7;
      if (item_.Prefixes[4] == 0) item_.Prefixes[4] = want;
      else if (item_.Prefixes[4] != want && as_.CurrentPass > 1) as_.AddErrorText("Invalid operand size prefix");
    } else if (c == 0323) {
      rexMask &= ~0x8u;
    } else if (c == 0324) {
      rex_ |= 0x8;
    } else if (c == 0325) {
      rex_ |= 0x200;
    } else if (c == 0330) {
      ++length;
      ++pc;
    } else if (c == 0332 || c == 0333) {
      ++length;
    } else if (c == 0334) {
      rex_ |= 0x20;
    } else if (c == 0336 || c == 0337) {
      if (item_.Prefixes[1] == 0) item_.Prefixes[1] = c == 0336 ? 10 : 12;
    } else if (c == 0341) {
      if (item_.Prefixes[0] == 0) item_.Prefixes[0] = 15;
    } else if (c == 0340) {
      auto& op0 = item_.Operands[0];
      if (op0.ValueExpression() && op0.ValueExpression()->ReferencesLabel(as_)) {
        as_.AddWarningText("Attempt to reserve non-constant quantity of BSS space");
      } else if (op0.ValueExpression() || op0.Constant()) {
        std::int64_t count = op0.Constant();
        if (op0.ValueExpression()) {
          if (op0.ValueExpression()->ContainsOperation("v")) ++as_.LayoutEpoch;
          TAssemblerValue v;
          op0.ValueExpression()->Evaluate(v, as_, TAssemblerExpression::TReports::Output);
          count = ValueToInt64(as_, v, false);
        }
        // The count comes from the source: bounded by the image limit.
        if (count < 0 || count > as_.Limits.MaxImageSize) {
          as_.AddErrorText("Image too large");
          return -1;
        }
        length += int(count);
      }
    } else if (c == 0361 || c == 0366 || c == 0367 || c == 0373) {
      ++length;
    } else if (c >= 0374 && c <= 0376) {
      expectedKind_ = c - 0372;
    } else if ((c >= 0300 && c <= 0303) || c == 0312 || (c >= 0314 && c <= 0317) || c == 0322 || c == 0326 ||
               c == 0331 || c == 0335 || c == 0360 || c == 0364 || c == 0365 || c == 0370 || c == 0371) {
      // no effect on the size
    } else if (ModRMCode(c)) {
      // ModRM codes: the low bits name the reg operand (or hold the digit),
      // bits 3-4 the register-or-memory operand.
      auto& opa = item_.Operands[std::size_t(n2 > 4 ? 4 : n2)];
      int regValue;
      std::uint64_t regFlags;
      if (c >= 0200) {
        regValue = c & 7;
        regFlags = 0;
      } else {
        const auto& opb = std::as_const(item_.Operands)[std::size_t(n > 4 ? 4 : n)];
        regFlags = RegisterFlags(opb);
        regValue = int(RegisterNumber(opb));
      }
      const int d = item_.DecoratedOperand;
      if (d >= 0 && (std::as_const(item_.Operands)[std::size_t(d)].Decorators & 0xC0)) {
        evex_[2] |= 0x10;
        if (std::as_const(item_.Operands)[std::size_t(d)].Decorators & 0x40)
          evex_[2] |= std::uint8_t(((item_.RoundingMode - 5) << 5) & 0x60);
      } else {
        evex_[2] |= std::uint8_t((vexWLP_ << 3) & 0x60);
        evex_[1] |= std::uint8_t((vexWLP_ << 3) & 0x80);
        if (opa.Decorators & 0x20) evex_[2] |= 0x10;
      }
      if (TemplateHasFlag(t, 39)) {
        opa.MemoryFlags |= 0x40;
        if (splitIndex) {
          opa.IndexRegister = std::uint8_t(splitIndex);
          as_.SetScale(opa, std::int8_t(1));
        }
      }
      TEffectiveAddress ea;
      if (ProcessEffectiveAddress(opa, ea, regValue, regFlags) != expectedKind_) {
        as_.AddErrorText("Invalid effective address");
        return -1;
      }
      rex_ |= ea.RexBits;
      length += ea.Size;
    } else {
      break;
    }
  }
  rex_ &= rexMask;
  if (rex_ & 0x200) {
    if (rex_ & 0x80) {
      as_.AddWarningText("Instruction can't use high register");
      return -1;
    }
    rex_ &= ~0x40u;
  }
  const int encoding = item_.Prefixes[6];
  if ((encoding == 20 && !(rex_ & 0x400)) || ((encoding == 21 || encoding == 22) && !(rex_ & 0x100))) return -1;
  if (rex_ & 0x500) {
    if (rex_ & 0x80) {
      as_.AddErrorText("Cannot use high register in AVX instruction");
      return -1;
    }
    const int w = (vexWLP_ >> 4) & 3;
    if (w == 0 || w == 2) rex_ &= ~0x8u;
    else if (w == 1) rex_ |= 0x8;
    const std::uint32_t invalidBits = w == 1 ? 0x7 : 0xF;
    // Outside 64-bit mode the high-16 registers (EVEX R', X and V' of a
    // vector index) do not exist either.
    if (bits != 64 && ((rex_ & invalidBits) || vexRegister_ >= 8 || (evex_[0] & 0x50) || (evex_[2] & 0x08))) {
      as_.AddErrorText("Invalid operands in non-64-bit mode");
      return -1;
    }
    if (rex_ & 0x400) {
      length += 4;
    } else if (vexRegister_ < 16 && !(evex_[0] & 0xF0) && !(evex_[2] & 0x08)) {
      length += (vexMap_ != 1 || (rex_ & 0xB) || encoding == 21) ? 3 : 2;
    } else {
      as_.AddErrorText("Invalid high-16 register in non-AVX-512");
      return -1;
    }
  } else if (rex_ & 0x4F) {
    if (rex_ & 0x80) {
      as_.AddErrorText("Can't use high register in rex instruction");
      return -1;
    }
    if (bits == 64) {
      ++length;
    } else if ((rex_ & 0x20) && !(rex_ & 0x4B) && as_.CPULevel >= 106) {
      lockCheck = false;
      ++length;
    } else {
      as_.AddErrorText("Invalid operands in non-64-bit mode");
      return -1;
    }
  }
  const bool operand0Memory = item_.OperandCount > 0 && AllOf(std::as_const(item_.Operands)[0].Flags, 0xC);
  if (as_.CurrentPass == 2 && item_.Prefixes[2] == 5 && lockCheck &&
      (!TemplateHasFlag(t, 35) || !operand0Memory))
    as_.AddWarningText("Instruction is not lockable");
  const int repeat = item_.Prefixes[1];
  if (as_.CurrentPass == 2 && (repeat == 16 || repeat == 17)) {
    // 0 invalid, 1 fine, 2 needs lock
    static constexpr int kTable[2][4] = {{0, 0, 1, 2}, {0, 1, 1, 2}};
    int outcome = operand0Memory ? kTable[repeat - 16][hle] : 0;
    const std::string name = repeat == 16 ? "XACQUIRE" : "XRELEASE";
    if (outcome == 2 && item_.Prefixes[2] != 5) as_.AddWarningText(name + " with this instruction requires lock");
    if (outcome == 0) as_.AddWarningText(name + " invalid with this instruction");
  }
  if ((as_.DefaultFlags & 2) && TemplateHasFlag(t, 40) && item_.Prefixes[1] != 19) item_.Prefixes[1] = 18;
  return length;
}

void TInstructionEncoder::EmitRex() {
  if (as_.Bits == 64 && (rex_ & 0x4F) && !(rex_ & 0x500) && !rexEmitted_) {
    as_.EmitByte((rex_ & 0x4F) | 0x40);
    rexEmitted_ = true;
  }
}

bool TInstructionEncoder::FixUp(const TInstructionOperand& op, int bits, bool relative, int signedness,
                                int rangeCheck, std::int64_t minimum, std::int64_t maximum,
                                const char* message) {
  const std::int32_t hereOffset = std::int32_t(start_ - as_.Position);
  bool written;
  if (op.ValueExpression()) {
    written = as_.AddFixUp(op.ValueExpression(), std::int32_t(op.FixUpFlags), bits, relative, signedness,
                           rangeCheck, minimum, maximum, message, hereOffset);
  } else {
    TAssemblerExpression constant;
    TIntegerValue n;
    IntegerValueSetInt64(n, op.Constant());
    constant.BecomeInteger(n);
    written = as_.AddFixUp(&constant, std::int32_t(op.FixUpFlags), bits, relative, signedness, rangeCheck, minimum,
                           maximum, message, hereOffset);
  }
  if (!written) as_.EmitZeros(bits / 8);
  return written;
}

// The fix-up just recorded (none when the value was written at once, or
// outside the write pass) holds a field the processor sign-extends to 64 bits.
void TInstructionEncoder::MarkSignExtended(bool written) {
  if (!written && as_.WritePass && !as_.FixUps.empty()) as_.FixUps.back()->SignExtended = true;
}

void TInstructionEncoder::EncodeInstruction(const TInstructionTemplate& t, int prefixBytes, int size) {
  const int bits = int(as_.Bits);
  rexEmitted_ = false;
  expectedKind_ = 1;
  const std::int64_t end = start_ + prefixBytes + size;
  int extension = 0;
  for (int pc = 0; pc < t.CodeLength;) {
    const std::uint8_t c = t.Code[std::size_t(pc++)];
    const int ext = extension;
    extension = 0;
    const int n = (c & 3) + ((ext & 1) ? 4 : 0);
    const int n2 = ((c >> 3) & 3) + ((ext & 2) ? 4 : 0);
    const auto& opn = std::as_const(item_.Operands)[std::size_t(n & 3)];
    if (c >= 01 && c <= 04) {
      EmitRex();
      for (int k = 0; k < c; ++k) as_.EmitByte(t.Code[std::size_t(pc + k)]);
      pc += c;
    } else if (c >= 05 && c <= 07) {
      extension = c - 04;
    } else if (c >= 010 && c <= 013) {
      EmitRex();
      as_.EmitByte(t.Code[std::size_t(pc++)] + (RegisterNumber(opn) & 7));
    } else if (c >= 020 && c <= 023) {
      FixUp(opn, 8, false, 0, 1, -256, 255, "Byte value is out of bounds");
    } else if (c >= 024 && c <= 027) {
      FixUp(opn, 8, false, 1, 1, 0, 255, "Unsigned byte value is out of bounds");
    } else if ((c >= 030 && c <= 033) || (c >= 074 && c <= 077)) {
      FixUp(opn, 16, false, 0, 0, 0, 0, nullptr);
    } else if (c >= 034 && c <= 037) {
      FixUp(opn, ImmediateWidth(opn), false, 0, 0, 0, 0, nullptr);
    } else if (c >= 040 && c <= 043) {
      FixUp(opn, 32, false, 0, 0, 0, 0, nullptr);
    } else if (c >= 044 && c <= 047) {
      FixUp(opn, addressSize_, false, 0, 0, 0, 0, nullptr);
    } else if (c >= 050 && c <= 053) {
      FixUp(opn, 8, true, -1, 2, -128, 127, "Short jump is out of range");
    } else if (c >= 054 && c <= 057) {
      FixUp(opn, 64, false, 0, 0, 0, 0, nullptr);
    } else if (c >= 060 && c <= 063) {
      FixUp(opn, 16, true, 0, 0, 0, 0, nullptr);
    } else if (c >= 064 && c <= 067) {
      FixUp(opn, ImmediateWidth(opn), true, 0, 0, 0, 0, nullptr);
    } else if (c >= 070 && c <= 073) {
      FixUp(opn, 32, true, 0, 0, 0, 0, nullptr);
    } else if (c >= 0254 && c <= 0257) {
      MarkSignExtended(FixUp(opn, 32, false, -1, 1, -0x80000000LL, 0x7FFFFFFFLL, "Signed dword value is out of bounds"));
    } else if (c >= 0274 && c <= 0277) {
      const int s = (rex_ & 0x8) ? 64 : item_.Prefixes[4] == 6 ? 16 : item_.Prefixes[4] == 7 ? 32 : bits;
      // 2^s - 128 and 2^s - 1 modulo 2^64, without shifting by 64.
      const std::uint64_t top = s >= 64 ? 0 : (std::uint64_t(1) << s);
      FixUp(opn, 8, false, -1, 3, std::int64_t(top - 128), std::int64_t(top - 1), "Byte value is out of bounds");
    } else if (c == 0172) {
      const int x = t.Code[std::size_t(pc++)];
      const auto& value = std::as_const(item_.Operands)[std::size_t(x & 7)];
      std::int64_t v = value.Constant();
      bool usable = true;
      if (value.ValueExpression() && !value.ValueExpression()->IsFreeOfLabels(as_)) {
        as_.AddErrorText("Non-absolute expression not permitted as argument " + std::to_string(x & 7));
        usable = false;
      }
      if (usable && value.ValueExpression()) {
        TAssemblerValue r;
        value.ValueExpression()->Evaluate(r, as_, TAssemblerExpression::TReports::Output);
        v = ValueToInt64(as_, r, false);
      }
      if (usable && (v < 0 || v > 15)) as_.AddWarningText("Four-bit argument exceeds bounds");
      as_.EmitByte(std::int64_t(((RegisterNumber(std::as_const(item_.Operands)[std::size_t(x >> 3)]) << 4) & 0xFF) | (v & 15)));
    } else if (c == 0173) {
      const int x = t.Code[std::size_t(pc++)];
      as_.EmitByte(std::int64_t(((RegisterNumber(std::as_const(item_.Operands)[std::size_t(x >> 4)]) << 4) & 0xFF) | (x & 15)));
    } else if (c >= 0174 && c <= 0177) {
      as_.EmitByte(std::int64_t((RegisterNumber(opn) & 15) << 4));
    } else if (c >= 0240 && c <= 0253) {
      pc += 3;
      // Opmask and zeroing of operand 0 (no register number is read: operand
      // 0 may be an absolute memory address without registers).
      evex_[2] |= EvexBits(-1, std::as_const(item_.Operands)[0].Decorators, 0x87, 2);
      evex_[2] ^= 0x08;
      as_.EmitByte(0x62);
      const std::uint8_t p0 =
          std::uint8_t(((((rex_ & 7) << 5) | (evex_[0] & 0x50)) ^ 0xF0) | (std::uint32_t(vexMap_) & 15));
      const std::uint8_t p1 = std::uint8_t(((rex_ & 8) << 4) | ((~std::uint32_t(vexRegister_) & 15) << 3) | 0x04 |
                                           (std::uint32_t(vexWLP_) & 3));
      as_.EmitByte(p0);
      as_.EmitByte(p1);
      as_.EmitByte(evex_[2]);
    } else if ((c >= 0260 && c <= 0263) || c == 0270) {
      pc += 2;
      const std::uint32_t v = (~std::uint32_t(vexRegister_) & 15) << 3;
      if (vexMap_ != 1 || (rex_ & 0xB) || item_.Prefixes[6] == 21) {
        as_.EmitByte(vexMap_ >= 64 ? 0x8F : 0xC4);
        as_.EmitByte(std::int64_t(((~rex_ & 7) << 5) | (std::uint32_t(vexMap_) & 31)));
        as_.EmitByte(std::int64_t(((rex_ & 8) << 4) | v | (std::uint32_t(vexWLP_) & 7)));
      } else {
        as_.EmitByte(0xC5);
        as_.EmitByte(std::int64_t(((rex_ & 4) ? 0 : 0x80) | v | (std::uint32_t(vexWLP_) & 7)));
      }
    } else if (c == 0310) {
      if (bits == 32 && item_.Prefixes[5] != 1) as_.EmitByte(0x67);
    } else if (c == 0311) {
      if (bits != 32 && item_.Prefixes[5] != 2) as_.EmitByte(0x67);
    } else if (c == 0313) {
      rex_ = 0;
    } else if (c == 0324) {
      rex_ |= 0x8;
    } else if (c == 0330) {
      as_.EmitByte(t.Code[std::size_t(pc++)]);
    } else if (c == 0332) {
      as_.EmitByte(0xF2);
    } else if (c == 0333) {
      as_.EmitByte(0xF3);
    } else if (c == 0361 || c == 0366) {
      as_.EmitByte(0x66);
    } else if (c == 0367) {
      as_.EmitByte(0x67);
    } else if (c == 0373) {
      as_.EmitByte(bits == 16 ? 0x03 : 0x05);
    } else if (c == 0334) {
      if (rex_ & 0x4) as_.EmitByte(0xF0);
      rex_ &= ~0x24u;
    } else if (c == 0340) {
      const auto& op0 = std::as_const(item_.Operands)[0];
      if (!op0.ValueExpression() || op0.ValueExpression()->IsFreeOfLabels(as_)) {
        std::int64_t count = op0.Constant();
        if (op0.ValueExpression()) {
          TAssemblerValue v;
          op0.ValueExpression()->Evaluate(v, as_, TAssemblerExpression::TReports::Output);
          count = ValueToInt64(as_, v, false);
        }
        if (count > 0 && count <= as_.Limits.MaxImageSize) as_.EmitZeros(count);
      } else {
        as_.AddErrorText("Non-constant BSS size in pass " + std::to_string(as_.CurrentPass));
      }
    } else if (c >= 0374 && c <= 0376) {
      expectedKind_ = c - 0372;
    } else if (ModRMCode(c)) {
      auto& opa = item_.Operands[std::size_t(n2 > 4 ? 4 : n2)];
      int regValue;
      std::uint64_t regFlags;
      if (c >= 0200) {
        regValue = c & 7;
        regFlags = 0;
      } else {
        const auto& opb = std::as_const(item_.Operands)[std::size_t(n > 4 ? 4 : n)];
        regFlags = RegisterFlags(opb);
        regValue = int(RegisterNumber(opb));
      }
      TEffectiveAddress ea;
      const std::array<std::uint8_t, 4> saved = evex_;
      if (ProcessEffectiveAddress(opa, ea, regValue, regFlags) != expectedKind_)
        as_.AddErrorText("Invalid effective address");
      evex_ = saved;  // the bits were collected while sizing
      if (ea.AbsoluteForRel && as_.WritePass) as_.AddWarningText("Absolute address can't be RIP-relative");
      EmitRex();
      as_.EmitByte(ea.ModRM);
      if (ea.SIBPresent) as_.EmitByte(ea.SIB);
      if (ea.DisplacementBytes) {
        const int width = ea.DisplacementBytes * 8;
        std::int64_t compressed = 0;
        const bool isCompressed =
            IsEVEX() && ea.DisplacementBytes == 1 && !(opa.MemoryFlags & 0x1) && CompressedDisplacement(opa, compressed);
        const std::int32_t hereOffset = std::int32_t(start_ - as_.Position);
        bool written = false;
        if (isCompressed) {
          TAssemblerExpression node;
          TIntegerValue v;
          IntegerValueSetInt64(v, compressed);
          node.BecomeInteger(v);
          written = as_.AddFixUp(&node, std::int32_t(opa.FixUpFlags), width, false, 0, 0, 0, 0, nullptr, hereOffset);
        } else if (ea.RipRelative) {
          const std::int64_t k = end - (as_.Position + ea.DisplacementBytes);
          TAssemblerExpression diff;
          diff.Operation = '-';
          diff.Left = opa.ValueExpression() ? opa.ValueExpression()->Clone() : std::make_unique<TAssemblerExpression>();
          if (!opa.ValueExpression()) {
            TIntegerValue c;
            IntegerValueSetInt64(c, opa.Constant());
            diff.Left->BecomeInteger(c);
          }
          diff.Right = std::make_unique<TAssemblerExpression>();
          TIntegerValue kv;
          IntegerValueSetInt64(kv, k);
          diff.Right->BecomeInteger(kv);
          written = as_.AddFixUp(k ? &diff : diff.Left.get(), std::int32_t(opa.FixUpFlags), width, true, 0, 0, 0,
                                 0, nullptr, hereOffset);
        } else if (opa.ValueExpression()) {
          written = as_.AddFixUp(opa.ValueExpression(), std::int32_t(opa.FixUpFlags), width, false, 0, 0, 0,
                                 0, nullptr, hereOffset);
        } else {
          // A number kept without a tree; none at all is 0 (no relocation then).
          TAssemblerExpression constant;
          TIntegerValue c;
          IntegerValueSetInt64(c, opa.Constant());
          constant.BecomeInteger(c);
          written = as_.AddFixUp(&constant, opa.Constant() ? std::int32_t(opa.FixUpFlags) : 0, width, false, 0, 0, 0,
                                 0, nullptr, hereOffset);
        }
        if (!written) as_.EmitZeros(ea.DisplacementBytes);
        // A 32-bit displacement of a 64-bit address (not RIP-relative) is
        // sign-extended; one of a 32-bit address (0x67) is not.
        if (!isCompressed && !ea.RipRelative && width == 32 && addressSize_ == 64) MarkSignExtended(written);
      }
    } else if ((c >= 014 && c <= 017) || (c >= 0271 && c <= 0273) || (c >= 0300 && c <= 0303) || c == 0312 ||
               (c >= 0314 && c <= 0323) || c == 0325 || c == 0326 || c == 0331 || (c >= 0335 && c <= 0337) ||
               c == 0341 || c == 0360 || c == 0364 || c == 0365 || c == 0370 || c == 0371) {
      // no output
    } else {
      break;
    }
  }
}

void TInstructionEncoder::Assemble() {
  if (item_.Opcode >= kMnemonicNames.size() || item_.Opcode >= kOpcodeRanges.size()) {
    as_.AddError(1);
    return;
  }
  start_ = as_.Position;
  SizeImmediatesByValue();
  DetermineAddressSize();
  // The form matched in the last pass is still the first that matches when
  // the mode is the same: between passes an item only gains sizes the
  // search itself chose and prefixes that rule forms out. Jumps with a short
  // form match by distance and are searched every time.
  const TInstructionTemplate* t = nullptr;
  int r = 0;
  // The mode in a byte: bits (16, 32, 64 as 0, 1, 2), optimisation and the
  // CPU level (the levels 96 to 111 of the CPU statement).
  const bool cacheable = (as_.Bits == 16 || as_.Bits == 32 || as_.Bits == 64) && as_.CPULevel >= 96 &&
                         as_.CPULevel <= 111;
  const std::uint8_t mode = std::uint8_t((as_.Bits == 16 ? 0 : as_.Bits == 32 ? 1 : 2) | (as_.Optimize > 0 ? 4 : 0) |
                                         ((as_.CPULevel - 96) & 15) << 3);
  if (cacheable && item_.MatchedTemplate >= 0 && item_.MatchedMode == mode &&
      MatchTemplate(kInstructionTemplates[std::size_t(item_.MatchedTemplate)]) == 1) {
    t = &kInstructionTemplates[std::size_t(item_.MatchedTemplate)];
    r = 1;
  } else {
    item_.MatchedTemplate = -1;
    matchedByDistance_ = false;
    r = FindTemplate(t);
    if (r == 1 && t && !matchedByDistance_ && cacheable) {
      item_.MatchedTemplate = std::int16_t(t - kInstructionTemplates.data());
      item_.MatchedMode = mode;
    }
  }
  if (r != 1 || !t) {
    switch (r) {
      case -10: case -4: as_.AddErrorText("Invalid combination of opcode and operands"); break;
      case -9: as_.AddErrorText("Operation size not specified"); break;
      case -8: as_.AddErrorText("Mismatch in operand sizes"); break;
      case -7: as_.AddErrorText("Mismatch in the number of broadcasting elements"); break;
      case -6: as_.AddErrorText("No instruction for this CPU level"); break;
      case -5: as_.AddErrorText("Instruction not supported in " + std::to_string(as_.Bits) + "-bit mode"); break;
      case -3: as_.AddErrorText("Specific encoding scheme not available"); break;
      case -2: as_.AddErrorText("BND prefix isn't allowed"); break;
      case -1:
        as_.AddErrorText(item_.Prefixes[1] == 12 ? "REPNE prefix isn't allowed" : "REPNZ prefix isn't allowed");
        break;
      case 0: as_.AddErrorText("Internal error"); break;
      default: as_.AddError(1); break;
    }
    return;
  }
  const int size = SizeInstruction(*t);
  if (size < 0) {
    as_.AddError(0);
    return;
  }
  const int bits = int(as_.Bits);
  const std::int64_t before = as_.Position;
  if (item_.Prefixes[0] == 15) as_.EmitByte(0x9B);
  switch (item_.Prefixes[1]) {
    case 10: case 11: case 14: case 17: as_.EmitByte(0xF3); break;
    case 12: case 13: case 16: case 18: as_.EmitByte(0xF2); break;
    default: break;
  }
  if (item_.Prefixes[2] == 5) as_.EmitByte(0xF0);
  if (const int seg = item_.Prefixes[3]) {
    static constexpr std::uint8_t kSegmentBytes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
    static constexpr const char* kSegmentNames[] = {"es", "cs", "ss", "ds"};
    const int k = seg - kSegmentRegisterFirst;
    if (k >= 0 && k < 6) {
      if (k < 4 && bits == 64 && as_.CurrentPass == 2)
        as_.AddWarningText(std::string(kSegmentNames[k]) + " segment base generated, but will be ignored in 64-bit mode");
      as_.EmitByte(kSegmentBytes[k]);
    } else {
      as_.AddError(64);
    }
  }
  switch (item_.Prefixes[4]) {
    case 6: if (bits != 16) as_.EmitByte(0x66); break;
    case 7: if (bits == 16) as_.EmitByte(0x66); break;
    case 9: as_.EmitByte(0x66); break;
    default: break;
  }
  switch (item_.Prefixes[5]) {
    case 1:
      if (bits == 64) as_.AddError(65);
      else if (bits == 32) as_.EmitByte(0x67);
      break;
    case 2: if (bits != 32) as_.EmitByte(0x67); break;
    case 3: if (bits != 64) as_.AddError(66); break;
    case 4: as_.EmitByte(0x67); break;
    default: break;
  }
  const int prefixBytes = int(as_.Position - before);
  if (as_.CurrentPass == 1 && !as_.WritePass) {
    as_.EmitZeros(size);
    return;
  }
  EncodeInstruction(*t, prefixBytes, size);
}

}  // namespace

int TemplateCPULevel(const TInstructionTemplate& t) {
  for (int bit = 111; bit >= 96; --bit)
    if (TemplateHasFlag(t, bit)) return bit;
  return 96;
}

void AssembleInstruction(TAssembler& as, TCodeItem* item) {
#ifndef NDEBUG
  // Debug builds walk every program of the generated table once.
  static const bool tableChecked = [] {
    const std::string problems = CheckInstructionTable();
    if (!problems.empty()) std::fprintf(stderr, "instruction table: %s", problems.c_str());
    assert(problems.empty());
    return true;
  }();
  (void)tableChecked;
#endif
  TInstructionEncoder encoder(as, *item);
  encoder.Assemble();
}

std::string CheckInstructionTable() {
  std::string problems;
  auto complain = [&](std::size_t k, const std::string& what) {
    problems += std::string(kInstructionTemplates[k].Name) + " form " + std::to_string(k) + ": " + what + "\n";
  };
  for (std::size_t op = 1; op < kOpcodeRanges.size(); ++op) {
    const auto& r = kOpcodeRanges[op];
    if (r.First < 0) {
      if (r.First != -1 || r.Last != -2 || r.MaxOperands != 0)
        problems += std::string(kMnemonicNames[op]) + ": empty range is not -1, -2, 0\n";
      continue;
    }
    if (r.Last < r.First || std::size_t(r.Last) >= kInstructionTemplates.size()) {
      problems += std::string(kMnemonicNames[op]) + ": range outside the table\n";
      continue;
    }
    int maxOperands = 0;
    for (int k = r.First; k <= r.Last; ++k) {
      if (kInstructionTemplates[std::size_t(k)].Opcode != int(op)) complain(std::size_t(k), "outside its range");
      maxOperands = std::max(maxOperands, kInstructionTemplates[std::size_t(k)].OperandCount);
    }
    if (r.First > 0 && kInstructionTemplates[std::size_t(r.First - 1)].Opcode == int(op))
      complain(std::size_t(r.First - 1), "before its range");
    if (std::size_t(r.Last + 1) < kInstructionTemplates.size() &&
        kInstructionTemplates[std::size_t(r.Last + 1)].Opcode == int(op))
      complain(std::size_t(r.Last + 1), "after its range");
    if (maxOperands != r.MaxOperands) complain(std::size_t(r.First), "operand limit");
  }
  for (std::size_t k = 0; k < kInstructionTemplates.size(); ++k) {
    const auto& t = kInstructionTemplates[k];
    const auto codeBytes = static_cast<std::int32_t>(t.Code.size());
    if (t.CodeLength < 1 || t.CodeLength > codeBytes || t.OperandCount < 0 || t.OperandCount > 4) {
      complain(k, "length");
      continue;
    }
    if (t.Opcode <= 0 || std::size_t(t.Opcode) >= kMnemonicNames.size() ||
        kMnemonicNames[std::size_t(t.Opcode)] != std::string_view(t.Name)) {
      complain(k, "opcode number does not name the mnemonic");
      continue;
    }
    // The walk of the encoder: 05/06/07 raise the operand numbers of the next
    // code by 4 (so they must stay below the count as well).
    int extend1 = 0, extend2 = 0;
    for (int pc = 0; pc < t.CodeLength;) {
      const std::uint8_t c = t.Code[std::size_t(pc++)];
      std::vector<int> operands;
      int skip = 0;
      bool end = false, extension = false;
      if (c >= 1 && c <= 4) {
        skip = c;
      } else if (c >= 05 && c <= 07) {
        extension = true;
        extend1 = (c & 1) ? 4 : 0;
        extend2 = (c & 2) ? 4 : 0;
      } else if (c >= 010 && c <= 013) {
        operands = {(c & 3) + extend1}, skip = 1;
      } else if (c >= 014 && c <= 077) {
        operands = {(c & 3) + extend1};
      } else if (c >= 0100 && c <= 0133) {
        operands = {((c >> 3) & 3) + extend1, (c & 3) + extend2};
      } else if (c >= 0200 && c <= 0237) {
        operands = {((c >> 3) & 3) + extend1};
      } else if (c >= 0240 && c <= 0243) {
        operands = {(c & 3) + extend1}, skip = 3;
      } else if (c >= 0250 && c <= 0253) {
        skip = 3;
      } else if (c >= 0254 && c <= 0257) {
        operands = {(c & 3) + extend1};
      } else if (c >= 0260 && c <= 0263) {
        operands = {(c & 3) + extend1}, skip = 2;
      } else if (c == 0270) {
        skip = 2;
      } else if (c >= 0274 && c <= 0277) {
        operands = {(c & 3) + extend1};
      } else if (c == 0172 || c == 0173) {
        if (pc < t.CodeLength) {
          const std::uint8_t x = t.Code[std::size_t(pc)];
          operands = {c == 0172 ? x >> 3 : x >> 4};
          if (c == 0172) operands.push_back(x & 7);
        }
        skip = 1;
      } else if (c >= 0174 && c <= 0177) {
        operands = {(c & 3) + extend1};
      } else if (c == 0330) {
        skip = 1;
      } else if ((c >= 0271 && c <= 0273) || (c >= 0300 && c <= 0303) || (c >= 0310 && c <= 0326) ||
                 (c >= 0330 && c <= 0341) || (c >= 0360 && c <= 0361) || (c >= 0364 && c <= 0371) ||
                 (c >= 0373 && c <= 0376)) {
        // prefixes, size and mode codes, markers
      } else if (c == 0 || (c >= 0104 && c <= 0107) || (c >= 0114 && c <= 0117) || (c >= 0124 && c <= 0127) ||
                 (c >= 0134 && c <= 0171) || (c >= 0244 && c <= 0247) || (c >= 0264 && c <= 0267) ||
                 (c >= 0304 && c <= 0307) || c == 0327 || (c >= 0342 && c <= 0357) || c == 0362 || c == 0363 ||
                 c == 0372 || c == 0377) {
        end = true;
      } else {
        complain(k, "unknown code " + std::to_string(c));
        break;
      }
      if (!extension) extend1 = extend2 = 0;
      for (int n : operands)
        if (n >= t.OperandCount) complain(k, "operand number " + std::to_string(n));
      pc += skip;
      if (pc > t.CodeLength) complain(k, "program runs past its length");
      if (end) break;
    }
  }
  // The assembler's word trie gives every mnemonic kind 2 with its number.
  const TAssembler as;
  for (std::size_t op = 1; op < kMnemonicNames.size(); ++op) {
    std::uint8_t kind = 0;
    std::int32_t data = 0;
    if (!as.KeywordTree.Find(kMnemonicNames[op], kind, data) || kind != 2 || data != std::int32_t(op))
      problems += std::string(kMnemonicNames[op]) + ": not found as mnemonic " + std::to_string(op) + "\n";
  }
  return problems;
}

}  // namespace gd::orvel
