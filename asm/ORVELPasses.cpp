// The walk over the code tree, the emitters of every item kind, the output
// primitives, and fix-up creation and resolution.
#include <algorithm>
#include <cstring>

#include "asm/ORVELInternal.h"
#include "asm/ORVELInstructions.h"

namespace gd::orvel {

namespace {

constexpr std::array<std::array<std::array<std::uint8_t, 10>, 9>, 3> kPadding{{
    // 16-bit, pieces of 1 to 9 bytes (longer pieces are computed)
    {{{0x90}, {0x89, 0xF6}, {0x8D, 0x74, 0x00}, {0x8D, 0xB4, 0x00, 0x00}, {0x90, 0x8D, 0xB4, 0x00, 0x00},
      {0x89, 0xF6, 0x8D, 0xB4, 0x00, 0x00}, {0x8D, 0x74, 0x00, 0x8D, 0xB4, 0x00, 0x00},
      {0x8D, 0xB4, 0x00, 0x00, 0x8D, 0xB4, 0x00, 0x00}, {}}},
    // 32-bit
    {{{0x90}, {0x66, 0x90}, {0x8D, 0x76, 0x00}, {0x8D, 0x74, 0x26, 0x00}, {0x90, 0x8D, 0x74, 0x26, 0x00},
      {0x8D, 0xB6, 0x00, 0x00, 0x00, 0x00}, {0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00},
      {0x90, 0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00}, {}}},
    // 64-bit
    {{{0x90}, {0x66, 0x90}, {0x0F, 0x1F, 0x00}, {0x0F, 0x1F, 0x40, 0x00}, {0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}, {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
      {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}}},
}};

// One no-operation piece of n (1 to 15) bytes for the mode.
std::vector<std::uint8_t> PaddingPiece(int mode, int n) {
  std::vector<std::uint8_t> out;
  if (mode < 2 && n >= 9) {
    out.push_back(0xEB);
    out.push_back(std::uint8_t(n - 2));
    out.insert(out.end(), std::size_t(n - 2), 0x90);
    return out;
  }
  if (mode == 2 && n >= 10) {
    out.insert(out.end(), std::size_t(n - 9), 0x66);
    const std::uint8_t tail[] = {0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00};
    out.insert(out.end(), tail, tail + 9);
    return out;
  }
  const auto& p = kPadding[std::size_t(mode)][std::size_t(n - 1)];
  out.assign(p.begin(), p.begin() + n);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Output primitives
// ---------------------------------------------------------------------------

bool TAssembler::CheckPosition() {
  if (Position < 0 || Position > Limits.MaxImageSize) {
    AddErrorText("Image too large");
    return false;
  }
  return true;
}

void TAssembler::EmitBytes(const void* data, std::int64_t count) {
  if (count <= 0) return;
  if (WritePass && Position + count <= Limits.MaxImageSize && Position >= 0) {
    gd::Stream* s = nullptr;
    if (CurrentSection) s = &CurrentSection->Content;
    else if (BSSStart < 0 || Position < BSSStart) s = &CodeStream;
    if (s) {
      if (s->Position() != Position) {
        if (s->Size() < Position) s->SetSize(Position);
        s->Seek(Position, SeekOrigin::Begin);
      }
      std::int64_t n = count;
      // Bytes of the flat image from the start of uninitialised space on are
      // only counted.
      if (!CurrentSection && BSSStart >= 0 && Position + n > BSSStart) n = BSSStart - Position;
      s->WriteBuffer(data, std::size_t(n));
    }
  }
  Position += count;
  CheckPosition();
}

// The range warning of the byte, word and dword primitives (codes 0 to 2)
// for a value outside 0..maximum, its overhead computed without overflow
// (-2^63 lies 2^63 below 0); kept out of the primitives' hot path.
[[gnu::cold, gnu::noinline]] void TAssembler::WarnOutOfRange(std::int32_t code, std::int64_t value,
                                                            std::int64_t maximum) {
  TIntegerValue x, y;
  IntegerValueSetInt64(x, value < 0 ? 0 : value);
  IntegerValueSetInt64(y, value < 0 ? value : maximum);
  IntegerValueSub(x, x, y);
  AddWarning(code, x);
}

void TAssembler::EmitByte(std::int64_t value) {
  if (value >= -128 && value <= -1) value += 256;
  if (WritePass) {
    if (value < 0 || value > 255) WarnOutOfRange(0, value, 255);
  }
  const std::uint8_t b = std::uint8_t(value);
  EmitBytes(&b, 1);
}

void TAssembler::EmitWord(std::int64_t value) {
  if (value >= -32768 && value <= -1) value += 65536;
  if (WritePass) {
    if (value < 0 || value > 65535) WarnOutOfRange(1, value, 65535);
  }
  EmitByte(value & 0xFF);
  EmitByte((value >> 8) & 0xFF);
}

void TAssembler::EmitDWord(std::int64_t value) {
  if (value >= -2147483648LL && value <= -1) value += 4294967296LL;
  if (WritePass) {
    if (value < 0 || value > 4294967295LL) WarnOutOfRange(2, value, 4294967295LL);
  }
  EmitWord(value & 0xFFFF);
  EmitWord((value >> 16) & 0xFFFF);
}

void TAssembler::EmitQWord(std::uint64_t value) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = std::uint8_t(value >> (8 * i));
  EmitBytes(b, 8);
}

void TAssembler::EmitZeros(std::int64_t count) {
  if (count <= 0) return;
  if (!WritePass || Position + count > Limits.MaxImageSize) {
    Position += count;
    CheckPosition();
    return;
  }
  std::vector<std::uint8_t> zeros(std::size_t(std::min<std::int64_t>(count, 1 << 16)), 0);
  while (count > 0 && !ErrorOccurred) {
    const std::int64_t n = std::min<std::int64_t>(count, std::int64_t(zeros.size()));
    EmitBytes(zeros.data(), n);
    count -= n;
  }
}

void TAssembler::EmitByteRepeated(std::uint8_t byte, std::int64_t count) {
  if (count <= 0) return;
  if (!WritePass || Position + count > Limits.MaxImageSize) {
    Position += count;
    CheckPosition();
    return;
  }
  std::vector<std::uint8_t> bytes(std::size_t(count), byte);
  EmitBytes(bytes.data(), count);
}

void TAssembler::EmitPadding(std::int64_t count) {
  if (count <= 0) return;
  const int mode = Bits == 16 ? 0 : Bits == 32 ? 1 : Bits == 64 ? 2 : -1;
  if (mode < 0) return;
  if (WritePass && Target == 14 && !CurrentSection) {
    if (!runtimePadding_.empty() && runtimePadding_.back().second == Position)
      runtimePadding_.back().second = Position + count;
    else
      runtimePadding_.emplace_back(Position, Position + count);
  }
  if (!WritePass || count > Limits.MaxImageSize || Position + count > Limits.MaxImageSize) {
    Position += count;
    CheckPosition();
    return;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::size_t(count));
  while (count > 0) {
    const int n = int(std::min<std::int64_t>(count, 15));
    const auto piece = PaddingPiece(mode, n);
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    count -= n;
  }
  EmitBytes(bytes.data(), std::int64_t(bytes.size()));
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

namespace {

std::int64_t EvaluateInt(TAssembler& as, const TAssemblerExpression* e, bool report) {
  if (!e) return 0;
  TAssemblerValue v;
  e->Evaluate(v, as, false);
  return ValueToInt64(as, v, report);
}

bool CheckedSub(std::int64_t a, std::int64_t b, std::int64_t& r) { return !__builtin_sub_overflow(a, b, &r); }

// A count (TIMES, RESB and its kin) as its whole value: one beyond 64 bits
// is too large, not its low bits.
TIntegerValue EvaluateCount(TAssembler& as, const TAssemblerExpression* e) {
  TIntegerValue n;
  if (!e) return n;
  TAssemblerValue v;
  e->Evaluate(v, as, false);
  ValueToIntegerValue(n, as, v, false);
  return n;
}

// A count as a message shows it: its digits, the middle of a long one left out.
std::string CountText(const TIntegerValue& n) {
  std::string text = IntegerValueToString(n);
  if (text.size() > 40) text = text.substr(0, 20) + "..." + " (" + std::to_string(text.size()) + " digits)";
  return text;
}

}  // namespace

namespace {
// Items whose size never shrinks from one pass to the next and that do not
// move what follows them other than by their own size (instructions: only
// jumps change size, and they only grow). TIMES and reservations count when
// their count is a constant (no symbol, position or counter in it); the
// children of TIMES are walked item by item. The emitters themselves advance
// LayoutEpoch where a size still depends on a symbol (a string value, a
// displacement from a constant).
bool GrowsOnly(const TCodeItem& item) {
  switch (item.Kind) {
    case cikLabel: case cikInstruction: case cikData: case cikDataInteger: case cikDataFloat: case cikDataString:
    case cikDataList: case cikDataSymbol: case cikDataSymbolDifference: case cikCPU:
      return true;
    case cikTimes: case cikReserve:
      return !item.Expression || !item.Expression->ContainsOperation("vhHcRD");
    default:
      return false;
  }
}
}  // namespace

void TAssembler::WalkCodeItems(TCodeItem* first) {
  for (TCodeItem* item = first; item; item = item->Next) {
    if (LayingOutParsedItems) {
      if (ErrorOccurred) return;
      if (++ParseTimeLayoutItems > Limits.MaxParseTimeLayoutItems) {
        // Reported at the statement that asked for the layout.
        CurrentLine = ParsePoint.StatementLine;
        CurrentColumn = ParsePoint.StatementColumn;
        AddErrorText("Parse-time layout limit reached: more than " + std::to_string(Limits.MaxParseTimeLayoutItems) +
                     " items laid out again for statements run while parsing (TIMES and .while need no such layout)");
        return;
      }
    }
    const bool barrier = !GrowsOnly(*item);
    if (barrier) ++LayoutEpoch;
    WalkCodeItem(item);
    if (barrier) ++LayoutEpoch;
  }
}

void TAssembler::WalkCodeItem(TCodeItem* item) {
  if (WritePass && !item->More().FoldedNames.empty()) ReportFoldedNames(*item);
  switch (item->Kind) {
    case cikRepeat: {
      if (!item->Expression) break;
      const std::int64_t saved = RepeatCounter;
      RepeatCounter = 0;
      CurrentLine = item->Line;
      CurrentColumn = item->Column;
      CurrentSource = item->Source;
      NoteLayoutDecidedBlock(*item);
      std::int64_t count = EvaluateInt(*this, item->Expression.get(), false);
      if (count > Limits.MaxLoopIterations) {
        AddErrorText("Too many loop iterations");
        count = 0;
      }
      while (count > 0 && !ErrorOccurred) {
        WalkCodeItems(item->More().Children);
        ++RepeatCounter;
        --count;
      }
      RepeatCounter = saved;
      break;
    }
    case cikWhile: {
      if (!item->Expression) break;
      const std::int64_t saved = RepeatCounter;
      RepeatCounter = 0;
      NoteLayoutDecidedBlock(*item);
      for (;;) {
        CurrentLine = item->Line;
        CurrentColumn = item->Column;
        CurrentSource = item->Source;
        TAssemblerValue v;
        item->Expression->Evaluate(v, *this, false);
        TIntegerValue iv;
        ValueToIntegerValue(iv, *this, v, false);
        if (IntegerValueIsZero(iv) || ErrorOccurred) break;
        if (RepeatCounter >= Limits.MaxLoopIterations) {
          AddErrorText("Too many loop iterations");
          break;
        }
        WalkCodeItems(item->More().Children);
        ++RepeatCounter;
      }
      RepeatCounter = saved;
      break;
    }
    case cikIf: {
      if (!item->Expression) break;
      CurrentLine = item->Line;
      CurrentColumn = item->Column;
      CurrentSource = item->Source;
      NoteLayoutDecidedBlock(*item);
      TAssemblerValue v;
      // A condition's undefined name is the dialect's warning, not an error.
      item->Expression->Evaluate(v, *this, TAssemblerExpression::TReports::Quiet);
      TIntegerValue iv;
      ValueToIntegerValue(iv, *this, v, false);
      WalkCodeItems(IntegerValueIsZero(iv) ? item->More().ElseChildren : item->More().Children);
      break;
    }
    default:
      ProcessCodeItem(item);
  }
}

// The names folded out of the item's values while parsing, reported as
// evaluating the values as written reports them (EvaluateSymbol): a name
// still not defined is an error, or the dialect's warning in a condition.
void TAssembler::ReportFoldedNames(const TCodeItem& item) {
  CurrentLine = item.Line;
  CurrentColumn = item.Column;
  CurrentSource = item.Source;
  for (const std::int32_t index : item.More().FoldedNames) {
    const TUserSymbol* s = Symbol(index);
    if (s && s->SymbolType != ustUndefined) continue;
    if (item.Kind == cikIf) AddWarning(3);
    else AddError(9);
  }
}

// An integer data value of size bytes: written at once or left to a fix-up.
void TAssembler::EmitDataInteger(const TAssemblerExpression& value, std::int64_t size) {
  if (!FloatFormatOfBytes(int(size))) {
    AddError(71);
    return;
  }
  if (!AddFixUp(&value, std::int32_t(value.RelocationFlags()), std::int32_t(size * 8), false, 0, 0, 0, 0, nullptr, 0))
    EmitZeros(size);
}

// A string data value, padded with zero bytes to a multiple of the element size.
void TAssembler::EmitDataString(std::string text, std::int64_t size) {
  if (size > 1)
    while (text.size() % std::size_t(size) != 0) text.push_back('\0');
  EmitBytes(text.data(), std::int64_t(text.size()));
}

void TAssembler::EmitDataConstant(TCodeItemKind kind, std::uint64_t bits, std::int32_t size) {
  switch (kind) {
    case cikDataInteger: {
      TAssemblerExpression constant;
      constant.SetPlainConstant(bits, 0);
      EmitDataInteger(constant, size);
      break;
    }
    case cikDataFloat: {
      if (size > 8) {
        const std::string_view bytes = DataText(bits);
        EmitBytes(bytes.data(), std::int64_t(bytes.size()));
        break;
      }
      std::array<std::uint8_t, 8> bytes;
      std::memcpy(bytes.data(), &bits, bytes.size());
      EmitBytes(bytes.data(), std::min<std::int64_t>(size, 8));
      break;
    }
    case cikDataString: EmitDataString(std::string(DataText(bits)), size); break;
    default: break;
  }
}

// A data value of any type, as its item's tree (value) gives it.
void TAssembler::EmitData(TCodeItem* item, const TAssemblerExpression& value) {
  TAssemblerValue v;
  value.Evaluate(v, *this, TAssemblerExpression::TReports::Output);
  const std::int64_t size = item->Size;
  if (v.ValueType == avtInteger) {
    EmitDataInteger(value, size);
  } else if (v.ValueType == avtFloat) {
    // A float of another width (a constant defined by `F equ 1.5`, read in
    // the 32-bit format, given to dq) is written as its value in the item's
    // format, as the same literal in the statement would be when the value
    // is exact in both.
    if (v.FloatSize != size) {
      TAssemblerValue converted;
      if (!ConvertFloatValue(converted, *this, v, int(size * 8))) return;
      v = std::move(converted);
    }
    if (item->More().Expression2) {
      TAssemblerValue b;
      item->More().Expression2->Evaluate(b, *this, false);
      const std::int64_t bits = ValueToInt64(*this, b, false);
      if (bits >= 1 && bits <= size * 8) ClearBits(v.FloatValue.data(), int(bits));
      else if (WritePass) AddError(49);
    }
    EmitBytes(v.FloatValue.data(), size);
  } else if (v.ValueType == avtString) {
    // The length of a string from a symbol may change between passes.
    if (value.ContainsOperation("v")) ++LayoutEpoch;
    EmitDataString(ValueToString(*this, v), size);
  } else if (!WritePass && value.ContainsOperation("v")) {
    // A constant defined further down has no value before its statement is
    // reached in the first pass (`dd len` ... `len equ $ - msg`): it holds
    // the place of one element, as an undefined name does, until a later
    // pass knows what it is.
    ++LayoutEpoch;
    EmitZeros(size);
  } else {
    AddError(71);
  }
}

bool DataSymbolForm(const TAssemblerExpression& e, TCodeItemKind& kind, std::uint64_t& bits) {
  std::int32_t a = 0, b = 0;
  if (e.PlainSymbol(a)) {
    kind = cikDataSymbol;
    bits = std::uint32_t(a);
    return true;
  }
  if (e.Operation != '-' || e.Flags != 0 || e.Index != 0 || e.ValueType() != avtNone || e.Third || !e.Left ||
      !e.Right || !e.Left->PlainSymbol(a) || !e.Right->PlainSymbol(b))
    return false;
  kind = cikDataSymbolDifference;
  bits = (std::uint64_t(std::uint32_t(a)) << 32) | std::uint32_t(b);
  return true;
}

TExpressionPtr TAssembler::DataSymbolTree(const TCodeItem& item) const {
  const auto symbol = [](std::uint32_t index) {
    auto n = std::make_unique<TAssemblerExpression>();
    n->Operation = 'v';
    n->Index = std::int32_t(index);
    return n;
  };
  if (item.Kind == cikDataSymbol) return symbol(std::uint32_t(item.DataBits));
  auto n = std::make_unique<TAssemblerExpression>();
  n->Operation = '-';
  n->Left = symbol(std::uint32_t(item.DataBits >> 32));
  n->Right = symbol(std::uint32_t(item.DataBits));
  return n;
}

void TAssembler::DefineConstant(std::int32_t index, const TAssemblerExpression* expression) {
  TUserSymbol* s = Symbol(index);
  if (!s) return;
  if (s->SymbolType != ustConstant) {
    s->SetValue(*this, expression);
    return;
  }
  const std::int32_t stamp = PassStamp();
  if (s->PlacedInPass == stamp) {
    s->Reassigned = true;
    s->SetValue(*this, expression);
  } else {
    // Whatever was computed in this pass from a value read ahead used the
    // value of the pass before: it is final only if the value stays.
    const bool readAhead = s->ReadAheadInPass == stamp && !s->Reassigned;
    TAssemblerValue old;
    if (readAhead) old = s->Value.Get();
    s->SetValue(*this, expression);
    const TAssemblerValue& now = s->Value.Get();
    if (readAhead && !(old.ValueType == avtNone ? now.ValueType == avtNone : ValuesEqual(old, now)))
      ConstantsChanged = true;
    s->PlacedInPass = stamp;
  }
  if (s->PlaceDependent) constantPlaces_[index] = {CurrentSection, CurrentSegment, Position};
  // A definition naming a variable that holds an address is kept as it
  // stands here, for the statements above that read the constant.
  if (expression && expression->Operation != 'x' && !VariableTerms.empty() && expression->NamesVariable(*this)) {
    auto form = std::make_shared<TAssemblerExpression>();
    form->Assign(expression);
    form->BindVariables(*this);
    while (form->Simplify(*this) && !ErrorOccurred) {
    }
    constantForms_[index] = std::move(form);
  } else if (!constantForms_.empty()) {
    constantForms_.erase(index);
  }
}

void TAssembler::ProcessCodeItem(TCodeItem* item) {
  CurrentLine = item->Line;
  CurrentColumn = item->Column;
  CurrentSource = item->Source;
  switch (item->Kind) {
    case cikInstruction:
      AssembleInstruction(*this, item);
      break;
    case cikParsePoint:
      ParsePoint.Reached = true;
      ParsePoint.Section = CurrentSection;
      ParsePoint.Segment = CurrentSegment;
      ParsePoint.Position = Position;
      ParsePoint.Origin = Origin;
      break;
    case cikLabel:
      if (TUserSymbol* s = Symbol(item->SymbolIndex)) {
        const std::int32_t previous = PreviousPassStamp();
        if (previous >= 2 && s->PlacedInPass == previous && s->Section == CurrentSection && Position >= s->Offset)
          LabelShift = {true, Position - s->Offset, LayoutEpoch, s->PlacedEpoch, s->Offset, CurrentSection};
        else
          LabelShift.Valid = false;
        s->Segment = CurrentSegment;
        s->Section = CurrentSection;
        s->Offset = Position;
        s->Defined = true;
        s->PlacedInPass = 2 * CurrentPass + (WritePass ? 1 : 0);
        s->PlacedEpoch = LayoutEpoch;
        s->MarkUsed(*this);
      }
      break;
    case cikAssignment:
      DefineConstant(item->SymbolIndex, item->Expression.get());
      break;
    case cikTimes: {
      NoteLayoutDecidedBlock(*item);
      const TIntegerValue whole = EvaluateCount(*this, item->Expression.get());
      if (IntegerValueIsNegative(whole)) {
        // A count computed from the layout may be negative while the
        // passes settle it; the write pass's is final.
        if (WritePass) AddErrorText("Negative TIMES count: " + CountText(whole));
        break;
      }
      if (IntegerCompareInt64(whole, Limits.MaxLoopIterations) > 0) {
        AddErrorText("Too many loop iterations: TIMES count " + CountText(whole));
        break;
      }
      for (std::int64_t count = IntegerValueGetInt64(whole); count > 0 && !ErrorOccurred; --count)
        WalkCodeItems(item->More().Children);
      break;
    }
    case cikData:
      if (!item->Expression) {
        AddError(71);
        break;
      }
      EmitData(item, *item->Expression);
      break;
    // Data items keeping a plain constant, emitted as the tree they stand for.
    case cikDataInteger: case cikDataFloat: case cikDataString:
      EmitDataConstant(item->Kind, item->DataBits, item->Size);
      break;
    case cikDataList: {
      // Copied out, as a string's text is: the data texts may grow while
      // the records are emitted.
      const std::string records(DataText(item->DataBits));
      for (std::size_t at = 0; at + kDataRecordSize <= records.size(); at += kDataRecordSize) {
        std::uint64_t bits;
        std::memcpy(&bits, records.data() + at + 1, 8);
        EmitDataConstant(TCodeItemKind(std::uint8_t(records[at])), bits, item->Size);
      }
      break;
    }
    case cikDataSymbol: case cikDataSymbolDifference: {
      TExpressionPtr value = DataSymbolTree(*item);
      EmitData(item, *value);
      // The simplifier leaves a symbol and a difference of two as they are;
      // should it have changed one, the item keeps the tree from now on.
      TCodeItemKind kind = cikData;
      std::uint64_t bits = 0;
      if (!DataSymbolForm(*value, kind, bits) || kind != item->Kind || bits != item->DataBits) {
        item->Kind = cikData;
        item->Expression = std::move(value);
      }
      break;
    }
    case cikRawData: {
      const std::int64_t L = std::int64_t(item->More().Text.size());
      std::int64_t start = 0, count = L;
      if (item->Expression) start = std::clamp<std::int64_t>(EvaluateInt(*this, item->Expression.get(), true), 0, L);
      if (item->More().Expression2) count = std::clamp<std::int64_t>(EvaluateInt(*this, item->More().Expression2.get(), true), 0, L);
      if (start >= L) count = 0;
      else if (start + count > L) count = L - start;
      if (count > 0) EmitBytes(item->More().Text.data() + start, count);
      break;
    }
    case cikReserve: {
      NoteLayoutDecidedBlock(*item);
      const TIntegerValue whole = EvaluateCount(*this, item->Expression.get());
      if (IntegerValueIsNegative(whole)) {
        AddErrorText("Negative reservation count: " + CountText(whole));
        break;
      }
      const std::int64_t count = IntegerValueGetInt64(whole);
      std::int64_t total;
      if (!IntegerValueFitsInBits(whole, 63) || __builtin_mul_overflow(count, item->Size, &total) ||
          total > Limits.MaxImageSize) {
        AddErrorText("Image too large: reservation count " + CountText(whole));
        break;
      }
      // Reserved space in a section costs nothing whatever its size: the
      // section counts it, and stores zeros only where bytes follow.
      const bool stores = !CurrentSection && (BSSStart < 0 || Position < BSSStart);
      if (WritePass && Target == 14 && !CurrentSection && total > 0) {
        if (!runtimeReserved_.empty() && runtimeReserved_.back().second == Position)
          runtimeReserved_.back().second = Position + total;
        else
          runtimeReserved_.emplace_back(Position, Position + total);
      }
      if (!WritePass || !stores) {
        Position += total;
        CheckPosition();
      } else {
        EmitZeros(total);
      }
      break;
    }
    case cikEntryPoint:
      EntrySection = CurrentSection;
      EntryOffset = Position;
      break;
    case cikOrg:
    case cikStartOffset: {
      const std::int64_t v = EvaluateInt(*this, item->Expression.get(), true);
      std::int64_t pad = 0;
      bool ok = true;
      if (CurrentSection) {
        ok = CheckedSub(v, Position, pad);
      } else if (item->Kind == cikOrg && Target != 0) {
        std::int64_t t;
        ok = CheckedSub(v, Origin, t) && CheckedSub(t, Position, pad);
        if (ok) OriginSet = true;
      } else if (OriginSet) {
        std::int64_t t;
        ok = CheckedSub(v, Origin, t) && CheckedSub(t, Position, pad);
      } else {
        Origin = v;
        OriginSet = true;
      }
      if (!ok) AddErrorText("Image too large");
      else EmitPadding(pad);
      break;
    }
    case cikAlign: {
      const std::int64_t a = EvaluateInt(*this, item->Expression.get(), true);
      if (a == 0) break;
      std::int64_t at = Position;
      if (!CurrentSection && __builtin_add_overflow(Position, Origin, &at)) break;
      const std::int64_t rem = a == -1 ? 0 : at % a;
      if (rem != 0) {
        std::int64_t pad;
        if (CheckedSub(a, rem, pad)) EmitPadding(pad);
      }
      break;
    }
    case cikCPU:
      CPULevel = std::int32_t(item->Size);
      break;
    case cikBits: {
      std::int64_t n = item->Size;
      if (item->Expression) n += EvaluateInt(*this, item->Expression.get(), true);
      if (n == 16 || n == 32 || n == 64) Bits = std::uint32_t(n);
      else AddError(6);
      break;
    }
    case cikTargetStack: case cikTargetHeap: case cikTargetCodeBase: case cikTargetImageBase:
    case cikTargetSubsystem: case cikTargetCharacteristics: case cikTargetDLLCharacteristics:
    case cikTargetStackReserve: case cikTargetStackCommit: case cikTargetHeapReserve: case cikTargetHeapCommit:
    case cikTargetType: {
      if (!item->Expression) break;
      const std::int64_t v = EvaluateInt(*this, item->Expression.get(), true);
      switch (item->Kind) {
        case cikTargetStack: StackSize = v; break;
        case cikTargetHeap: HeapSize = v; break;
        case cikTargetCodeBase: CodeBase = v; break;
        case cikTargetImageBase: ImageBase = v; break;
        case cikTargetSubsystem: Subsystem = v; break;
        case cikTargetCharacteristics: Characteristics = v; break;
        case cikTargetDLLCharacteristics: DLLCharacteristics = v; break;
        case cikTargetStackReserve: SizeOfStackReserve = v; break;
        case cikTargetStackCommit: SizeOfStackCommit = v; break;
        case cikTargetHeapReserve: SizeOfHeapReserve = v; break;
        case cikTargetHeapCommit: SizeOfHeapCommit = v; break;
        default: ELFType = v; break;
      }
      break;
    }
    case cikLibrary:
      CurrentLibraryName = item->More().Text;
      break;
    case cikImport:
      AddImport(item->SymbolIndex, CurrentLibraryName, item->More().Text);
      break;
    case cikExport:
      AddExport(item->SymbolIndex, item->More().Text);
      break;
    case cikEnd:
      BSSStart = Position;
      break;
    case cikSmartLink:
      if (TUserSymbol* s = Symbol(item->SymbolIndex); s && s->Used) WalkCodeItems(item->More().Children);
      break;
    case cikByteDiff: {
      // Data values are written by fix-up resolution after the passes, so the
      // block's range is recorded here and difference-coded by the writer
      // once every byte holds its final value.
      if (!WritePass) {
        WalkCodeItems(item->More().Children);
        break;
      }
      const std::int64_t start = Position;
      TAssemblerSection* section = CurrentSection;
      WalkCodeItems(item->More().Children);
      if (CurrentSection == section && Position > start) ByteDiffRanges.push_back({section, start, Position});
      break;
    }
    case cikStruct:
      if (TUserSymbol* s = Symbol(item->SymbolIndex)) s->Value = MakeIntegerValue(0);
      break;
    case cikStructMember: {
      TUserSymbol* m = Symbol(item->SymbolIndex);
      if (!m) break;
      TAssemblerValue element = MakeIntegerValue(item->More().ElementSize);
      if (TUserSymbol* type = Symbol(item->More().MemberTypeIndex)) {
        TAssemblerValue t;
        ValueAdd(t, *this, element, type->Value, false);
        element = std::move(t);
      }
      if (TUserSymbol* st = Symbol(item->More().StructIndex)) {
        m->SymbolType = ustStructMember;
        m->Value = st->Value;
        TAssemblerValue count = MakeIntegerValue(item->Size);
        if (item->Expression) {
          TAssemblerValue e, c2;
          item->Expression->Evaluate(e, *this, false);
          ValueAdd(c2, *this, count, e, false);
          count = std::move(c2);
        }
        TAssemblerValue grow, sum;
        ValueMul(grow, *this, element, count, false);
        ValueAdd(sum, *this, st->Value, grow, false);
        st->Value = std::move(sum);
      }
      break;
    }
    case cikSection: {
      TAssemblerSection* section = item->More().Section;
      if (!section) break;
      if (CurrentSegment) {
        AddErrorText("Sections inside segments not allowed");
        break;
      }
      if (CurrentSection) {
        AddErrorText("Nested sections not allowed");
        break;
      }
      if (Target < 3 || Target > 12) {
        AddErrorText("Sections in this target format not allowed");
        break;
      }
      const auto valueOf = [this](const TAssemblerExpression* e) -> std::uint64_t {
        if (!e) return 0;
        TAssemblerValue v;
        e->Evaluate(v, *this, TAssemblerExpression::TReports::Output);
        TIntegerValue iv;
        ValueToIntegerValue(iv, *this, v, false);
        return IntegerValueGetUInt64(iv);
      };
      section->Flags = valueOf(section->FlagsExpression.get());
      section->Alignment = std::int64_t(valueOf(section->AlignmentExpression.get()));
      const std::int64_t savedPosition = Position;
      CurrentSection = section;
      Position = section->ContentSize;
      WalkCodeItems(item->More().Children);
      section->ContentSize = Position;
      CurrentSection = nullptr;
      Position = savedPosition;
      break;
    }
    case cikSegment: {
      if (!item->More().Segment) break;
      if (CurrentSection) {
        AddErrorText("Segments inside sections not allowed");
        break;
      }
      if (Target != 2) {
        AddErrorText("Segments in this target format not allowed");
        break;
      }
      const std::int64_t rem = (Origin + Position) % 16;
      if (rem != 0) EmitPadding(16 - (rem < 0 ? rem + 16 : rem));
      CurrentSegment = item->More().Segment;
      item->More().Segment->Start = Position;
      WalkCodeItems(item->More().Children);
      // A segment written inside another one leaves the rest of the outer
      // block outside any segment.
      CurrentSegment = nullptr;
      break;
    }
    case cikDirectoryEntry: {
      if (!CurrentSection) {
        AddErrorText("Directory entries are allowed inside sections only");
        break;
      }
      if (!item->Expression) {
        AddErrorText("Directory entry expression error");
        break;
      }
      TAssemblerValue v;
      item->Expression->Evaluate(v, *this, false);
      if (ErrorOccurred) break;
      if (v.ValueType != avtInteger) {
        AddErrorText("Result of directory entry expression must be a longint content");
        break;
      }
      if (IntegerCompareInt64(v.IntegerValue, 0) < 0 || IntegerCompareInt64(v.IntegerValue, 16) >= 0) {
        AddErrorText("Result longint constant value of directory entry expression is out of bound");
        break;
      }
      const std::size_t number = std::size_t(IntegerValueGetInt64(v.IntegerValue));
      const std::int64_t start = Position;
      TAssemblerSection* section = CurrentSection;
      WalkCodeItems(item->More().Children);
      DirectoryEntries[number] = {section, start, Position - start};
      break;
    }
    case cikWarning:
    case cikError:
      if (item->Expression) {
        TAssemblerValue v;
        item->Expression->Evaluate(v, *this, false);
        const std::string text = ShownMessageText(ValueToString(*this, v));
        if (item->Kind == cikError) {
          AddErrorText(text);
        } else if (WritePass) {
          AddWarningText(text);
        } else {
          passWarnings_ += "Warning" + SourcePlace() + "(" + std::to_string(CurrentLine) + "," +
                           std::to_string(CurrentColumn) + "): " + text + "\r\n";
        }
      }
      break;
    default:
      break;
  }
}

std::int32_t TAssembler::EstimatePasses(TCodeItem* first) {
  bool eight = false;
  hasEndStatement_ = false;
  hasOriginStatement_ = false;
  // An explicit stack keeps deep block nesting off the call stack.
  std::vector<TCodeItem*> todo;
  if (first) todo.push_back(first);
  while (!todo.empty()) {
    TCodeItem* item = todo.back();
    todo.pop_back();
    for (; item; item = item->Next) {
      if (item->More().Children) todo.push_back(item->More().Children);
      if (item->More().ElseChildren) todo.push_back(item->More().ElseChildren);
      if (item->Expression) eight = true;
      switch (item->Kind) {
        case cikAssignment: case cikRepeat: case cikWhile: case cikIf: case cikSmartLink: eight = true; break;
        case cikEnd: hasEndStatement_ = true; break;
        case cikOrg: case cikStartOffset: hasOriginStatement_ = true; break;
        // A data constant kept without a tree counts as the tree it stands for.
        case cikDataInteger: case cikDataFloat: case cikDataString: case cikDataList: eight = true; break;
        case cikDataSymbol: case cikDataSymbolDifference:
          eight = true;
          DataSymbolTree(*item)->SimplifyOperands(*this);
          break;
        case cikTimes: case cikData: case cikRawData: case cikReserve:
          if (TUserSymbol* s = Symbol(item->SymbolIndex)) s->MarkUsed(*this);
          if (item->Expression) item->Expression->SimplifyOperands(*this);
          break;
        case cikInstruction: {
          if (Optimize > 0 && item->Opcode > 0 && item->Opcode < kMnemonicNames.size()) {
            static constexpr std::string_view kJumps[] = {
                "JA", "JAE", "JB", "JBE", "JC", "JCXZ", "JE", "JECXZ", "JG", "JGE", "JL", "JLE", "JMP", "JNA", "JNAE",
                "JNB", "JNBE", "JNC", "JNE", "JNG", "JNGE", "JNL", "JNLE", "JNO", "JNP", "JNS", "JNZ", "JO", "JP",
                "JPE", "JPO", "JS", "JZ"};
            for (auto j : kJumps)
              if (kMnemonicNames[item->Opcode] == j) eight = true;
          }
          for (int k = 0; k < item->OperandCount; ++k)
            if (item->Operands[std::size_t(k)].ValueExpression() &&
                item->Operands[std::size_t(k)].ValueExpression()->StandsForAddress(*this))
              eight = true;
          break;
        }
        default: break;
      }
    }
  }
  return eight ? 8 : 4;
}

// ---------------------------------------------------------------------------
// Fix-ups
// ---------------------------------------------------------------------------

bool TAssembler::AddFixUp(const TAssemblerExpression* expression, std::int32_t flags, std::int32_t bits,
                          bool relative, std::int32_t signedness, std::int32_t rangeCheck, std::int64_t minimum,
                          std::int64_t maximum, const char* message, std::int32_t hereOffset) {
  if (expression) const_cast<TAssemblerExpression*>(expression)->SimplifyOperands(*this);
  if (!WritePass) return false;
  TFixUp f;
  f.Segment = CurrentSegment;
  f.Section = CurrentSection;
  f.Position = Position;
  f.Flags = flags;
  if (expression) {
    // Binding and simplifying leave a lone constant as it is.
    const bool leaf = expression->Operation == 'x' && !expression->Left && !expression->Right && !expression->Third;
    if (!leaf) {
      HereAdjust = hereOffset;
      f.Expression = expression->Clone();
      f.Expression->Bind(*this, false);
      // Bound, `$` and `$$` of a flat image are numbers, which may fold a
      // name away (`M * $` at place 0): one still not defined is reported
      // as the resolution would report it.
      std::vector<std::int32_t> folded;
      std::vector<std::int32_t>* const outerNames = FoldedNames;
      FoldedNames = &folded;
      while (!ErrorOccurred && f.Expression->Simplify(*this)) {
      }
      FoldedNames = outerNames;
      HereAdjust = 0;
      for (const std::int32_t index : folded) {
        const TUserSymbol* s = index >= 0 ? Symbol(index) : nullptr;
        if (index >= 0 && (!s || s->SymbolType == ustUndefined)) {
          AddError(9);
          break;
        }
      }
    }
    // A 64-bit integer constant needs no tree: it names no symbol and has no
    // relocation flags.
    const TAssemblerExpression& e = leaf ? *expression : *f.Expression;
    std::int64_t n = 0;
    if (e.Operation == 'x' && e.IntegerFitsInt64(n)) {
      f.Constant = n;
      f.HasConstant = true;
      f.Expression.reset();
    } else if (leaf) {
      f.Expression = expression->Clone();
    }
  }
  f.Bits = bits;
  f.Relative = relative;
  f.Signedness = signedness;
  f.RangeCheck = rangeCheck;
  f.Minimum = minimum;
  f.Maximum = maximum;
  f.Message = message ? message : "";
  f.HereOffset = hereOffset;
  if (relative && CurrentSection && Target >= 5 && Target <= 10) f.NumberTarget = AimsAtNumber(expression);
  // A constant that is not relative to its place, asks for no relocation and
  // fits its field is written now, exactly as the resolution would write it;
  // most values of a source are such constants, and they need no record.
  const int w = bits / 8;
  const bool whole = bits == 8 || bits == 16 || bits == 32 || bits == 64 || bits == 80 || bits == 128 ||
                     bits == 256 || bits == 512;
  // A value relative to its place in the flat image (jump and call targets,
  // RIP-relative addresses) is such a constant too once the image's origin
  // is final: the resolution subtracts the place, origin included.
  const bool relativeNow = !relative || (!CurrentSection && w <= 8 && Target != 14 &&
                                         (OriginSet || !hasOriginStatement_));
  // In a flat binary or COM image a label outside sections and segments is
  // its offset plus the origin, in the write pass as at the resolution (a
  // label that still moved would fail the assembly): its address, and a jump
  // or call to it, is such a constant as well.
  // So is a sum or difference of such labels and integer constants
  // (`dw b - a`, `dd a + 4`): the resolution evaluates it to the same value.
  TUserSymbol* label = nullptr;
  bool labelSum = false;
  if (!f.HasConstant && (Target == 0 || Target == 1) && !CurrentSegment && (OriginSet || !hasOriginStatement_) &&
      f.Expression) {
    if (f.Expression->Operation == 'v' && !f.Expression->Left && !f.Expression->Right && !f.Expression->Third) {
      label = f.Expression->FindLabelSymbol(*this);
      if (label && !IsFlatImageLabel(label)) label = nullptr;
    } else {
      labelSum = IsFlatLabelSum(*f.Expression, 0);
    }
  }
  if ((f.HasConstant || label || labelSum) && relativeNow && flags == 0 && whole && !ErrorOccurred &&
      Position >= 0 && Position + w <= Limits.MaxImageSize && ResolvesConstantNow(CurrentSection != nullptr)) {
    TIntegerValue V;
    if (label) {
      TIntegerValue o;
      IntegerValueSetUInt64(V, std::uint64_t(label->Offset));
      IntegerValueSetUInt64(o, std::uint64_t(Origin));
      IntegerValueAdd(V, V, o);
    } else if (labelSum) {
      TAssemblerValue v;
      f.Expression->Evaluate(v, *this, TAssemblerExpression::TReports::Output);
      V = v.IntegerValue;
    } else {
      IntegerValueSetInt64(V, f.Constant);
    }
    if (relative) {
      TIntegerValue t, u;
      IntegerValueSetInt64(t, Position);
      IntegerValueSetInt64(u, Origin);
      IntegerValueAdd(t, t, u);
      IntegerValueSetInt64(u, w);
      IntegerValueAdd(t, t, u);
      IntegerValueSub(V, V, t);
    }
    if (CheckFixUpRange(f, V, false, f.HasConstant && !relative)) {
      // The low w bytes of the whole value, as the resolution writes them: a
      // field wider than 64 bits takes the bits above the low 64 too.
      std::array<std::uint8_t, 64> bytes;
      for (int i = 0; i < w; ++i)
        bytes[std::size_t(i)] = std::uint8_t(V.Limbs[std::size_t(i / 4)] >> (8 * (i % 4)));
      EmitBytes(bytes.data(), w);
      if (label) label->MarkUsed(*this);
      return true;
    }
  }
  f.Line = CurrentLine;
  f.Column = CurrentColumn;
  f.Source = CurrentSource;
  FixUps.push_back(std::make_unique<TFixUp>(std::move(f)));
  return false;
}

// A label of a flat binary or COM image outside sections and segments: its
// value is its offset plus the origin, in the write pass as at the
// resolution.
bool TAssembler::IsFlatImageLabel(const TUserSymbol* s) const {
  return s && s->SymbolType == ustLabel && s->Defined && !s->External && !s->Section && !s->Segment;
}

// Whether e is built of such labels and integer constants by +, - and
// negation alone (so that evaluating it reports nothing).
bool TAssembler::IsFlatLabelSum(const TAssemblerExpression& e, int depth) {
  if (depth > Limits.MaxExpressionDepth || e.Third) return false;
  switch (e.Operation) {
    case 'x': return !e.Left && !e.Right && e.ValueType() == avtInteger;
    case 'v': return !e.Left && !e.Right && (e.Flags & 1) == 0 && IsFlatImageLabel(Symbol(e.Index));
    case '+': case '-':
      return e.Left && e.Right && IsFlatLabelSum(*e.Left, depth + 1) && IsFlatLabelSum(*e.Right, depth + 1);
    case '_': case '(':
      return e.Left && !e.Right && IsFlatLabelSum(*e.Left, depth + 1);
    default: return false;
  }
}


bool TAssembler::AimsAtNumber(const TAssemblerExpression* e) {
  return !e || e->KindOfValue(*this, true) == TAssemblerExpression::TValueKind::Number;
}

// Whether the writer of the current target resolves a fix-up inside a
// section (or outside all sections), and no end-of-initialised-data
// statement may still leave it unwritten.
bool TAssembler::ResolvesConstantNow(bool inSection) const {
  if (inSection) return (Target >= 3 && Target <= 12);
  if (hasEndStatement_ || BSSStart >= 0) return false;
  return Target <= 2 || (Target >= 8 && Target <= 10) || Target == 14 || Target == 15 || Target == 16;
}

namespace {
const char* kRangeNames[] = {"byte", "word", "dword", "qword", "tword", "dqword", "yword", "zword"};
int WidthIndex(int bits) {
  switch (bits) {
    case 8: return 0;
    case 16: return 1;
    case 32: return 2;
    case 64: return 3;
    case 80: return 4;
    case 128: return 5;
    case 256: return 6;
    case 512: return 7;
    default: return -1;
  }
}
}  // namespace

// The range check of a resolved fix-up value: true when the value fits
// quietly; otherwise, with report, the error or warning is recorded.
bool TAssembler::CheckFixUpRange(const TFixUp& f, const TIntegerValue& V, bool report, bool int64) {
  const std::int64_t v = IntegerValueGetInt64(V);
  // The low 64 bits stand for the value only when it fits them; a value
  // beyond lies outside every range below.
  const bool fits64 = int64 || IntegerValueFitsInBits(V, 63);
  const int wi = WidthIndex(f.Bits);
  if (f.RangeCheck == 1 || f.RangeCheck == 2) {
    if (fits64 && v >= f.Minimum && v <= f.Maximum) return true;
    if (report) AddErrorText(f.Message);
    return false;
  }
  if (f.RangeCheck == 3) {
    const std::uint64_t u = std::uint64_t(v);
    if (fits64 &&
        !(u > 127 && u < std::uint64_t(-128) && (u < std::uint64_t(f.Minimum) || u > std::uint64_t(f.Maximum))))
      return true;
    if (report) AddWarningText(f.Message);
    return false;
  }
  if (wi < 0) return true;
  const auto name = [&] { return std::string("Invalid ") + kRangeNames[wi] + " value range"; };
  if (wi > 2) {
    if (IntegerValueFitsInBits(V, f.Bits)) return true;
    if (report) {
      if (f.Relative) AddErrorText(name());
      else AddWarningText(name());
    }
    return false;
  }
  const std::int64_t lo = wi == 0 ? -128 : wi == 1 ? -32768 : -2147483648LL;
  const std::int64_t hi = wi == 0 ? 127 : wi == 1 ? 32767 : 2147483647LL;
  const std::int64_t umax = wi == 0 ? 255 : wi == 1 ? 65535 : 4294967295LL;
  // The overhead is computed on the whole value: bound - V below the range,
  // V - bound above it.
  const bool negative = IntegerValueIsNegative(V);
  const auto distance = [&](std::int64_t bound) {
    TIntegerValue d;
    IntegerValueSetInt64(d, bound);
    if (negative) IntegerValueSub(d, d, V);
    else IntegerValueSub(d, V, d);
    return d;
  };
  if (f.Relative) {
    if (wi == 0 && !IntegerValueFitsIn32Bits(V)) {
      if (report) AddErrorText(name());
      return false;
    }
    if (fits64 && v >= lo && v <= hi) return true;
    if (report) AddError(41 + wi, distance(negative ? lo : hi));
  } else if (f.Signedness < 0) {
    if (fits64 && v >= lo && v <= hi) return true;
    if (report) AddWarning(wi, distance(negative ? lo : hi));
  } else {
    // Either signedness takes lo to -1 as their unsigned twins.
    if (fits64 && ((f.Signedness == 0 && v >= lo && v < 0) || (v >= 0 && v <= umax))) return true;
    if (report) AddWarning(wi, distance(negative ? 0 : umax));
  }
  return false;
}

namespace {

// One relocatable term of a value: an external or imported symbol, or the
// labels (and places) of one section taken together, with its coefficient.
struct TRelocatableTerm {
  TUserSymbol* Symbol = nullptr;          // External: the symbol
  TAssemblerSection* Section = nullptr;   // otherwise: the section (nil: the flat image)
  bool External = false;
  std::int64_t Coefficient = 0;
  TUserSymbol* FirstLabel = nullptr;      // the first label named with a positive sign
};

class TRelocatableWalk {
 public:
  TRelocatableWalk(TAssembler& as, const TFixUp& f) : as_(as), f_(f) {}
  std::vector<TRelocatableTerm> Terms;

  // Adds the terms of e times k; false when e is no linear combination of
  // relocatable terms (an operator other than +, -, negation or a constant
  // factor applied to a value whose terms do not cancel).
  bool Walk(const TAssemblerExpression& e, std::int64_t k, int depth) {
    if (depth > as_.Limits.MaxExpressionDepth || k > kMaxFactor || k < -kMaxFactor) return false;
    switch (e.Operation) {
      case 'v': {
        if (e.Flags & (TAssemblerExpression::kPlaceOf | TAssemblerExpression::kSectionStartOf)) {
          // A constant's own place: a term of its section, named by no label.
          if (const TAssembler::TConstantPlace* p = as_.ConstantPlace(e.Index)) Add(nullptr, p->Section, false, k, nullptr);
          return true;
        }
        TUserSymbol* s = (e.Flags & 1) ? nullptr : as_.Symbol(e.Index);
        if (!s) return true;
        if (s->SymbolType == ustImport || (s->External && s->SymbolType == ustLabel)) Add(s, nullptr, true, k, s);
        else if (s->SymbolType == ustLabel) Add(nullptr, s->Section, false, k, s);
        return true;
      }
      case 'h': case 'H': {
        // Unbound places ($, $$) remain only in sections: places of the
        // field's own section; the start of a written-out variable's
        // section is of that section.
        TAssemblerSection* section = f_.Section;
        if (e.Operation == 'H') as_.PlaceSection(e.Index, section);
        Add(nullptr, section, false, k, nullptr);
        return true;
      }
      case '+': case '-':
        if (!e.Left || !e.Right) return Walk1(e, k, depth);
        return Walk(*e.Left, k, depth + 1) && Walk(*e.Right, e.Operation == '-' ? -k : k, depth + 1);
      case '_':
        return !e.Left || Walk(*e.Left, -k, depth + 1);
      case '(': case '$': case 'k': case 't': case 'm': case 'p': case 'o':
        return !e.Left || Walk(*e.Left, k, depth + 1);
      case '*':
        if (e.Left && e.Right) {
          std::int64_t n = 0;
          if (ConstantOf(*e.Left, n, depth)) return Walk(*e.Right, Product(k, n), depth + 1);
          if (ConstantOf(*e.Right, n, depth)) return Walk(*e.Left, Product(k, n), depth + 1);
          return false;
        }
        return Walk1(e, k, depth);
      default:
        return Walk1(e, k, depth);
    }
  }

 private:
  static constexpr std::int64_t kMaxFactor = std::int64_t(1) << 40;
  TAssembler& as_;
  const TFixUp& f_;

  static std::int64_t Product(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    return __builtin_mul_overflow(a, b, &r) ? kMaxFactor + 1 : r;
  }
  void Add(TUserSymbol* symbol, TAssemblerSection* section, bool external, std::int64_t k, TUserSymbol* label) {
    for (auto& t : Terms)
      if (t.External == external && (external ? t.Symbol == symbol : t.Section == section)) {
        t.Coefficient += k;
        if (!t.FirstLabel && k > 0) t.FirstLabel = label;
        return;
      }
    Terms.push_back({symbol, section, external, k, k > 0 ? label : nullptr});
  }
  // Any other operator: fine as long as the terms of its operands cancel.
  bool Walk1(const TAssemblerExpression& e, std::int64_t, int depth) {
    for (const TAssemblerExpression* c : {e.Left.get(), e.Right.get(), e.Third.get()}) {
      if (!c) continue;
      TRelocatableWalk inner(as_, f_);
      if (!inner.Walk(*c, 1, depth + 1)) return false;
      for (const auto& t : inner.Terms)
        if (t.Coefficient != 0) return false;
    }
    return true;
  }
  // The integer value of a subtree free of relocatable terms.
  bool ConstantOf(const TAssemblerExpression& e, std::int64_t& n, int depth) {
    TRelocatableWalk inner(as_, f_);
    if (!inner.Walk(e, 1, depth + 1)) return false;
    for (const auto& t : inner.Terms)
      if (t.Coefficient != 0) return false;
    TAssemblerValue v;
    e.Evaluate(v, as_, TAssemblerExpression::TReports::Output);
    TIntegerValue i;
    ValueToIntegerValue(i, as_, v, true);
    n = IntegerValueGetInt64(i);
    return true;
  }
};

// Whether e names an external symbol (outside __NO_RELOCATION__).
bool NamesExternal(TAssembler& as, const TAssemblerExpression& e, int depth) {
  if (depth > as.Limits.MaxExpressionDepth) return false;
  if (e.Operation == 'v' && !(e.Flags & 1)) {
    const TUserSymbol* s = as.Symbol(e.Index);
    if (s && s->External && s->SymbolType == ustLabel) return true;
  }
  for (const TAssemblerExpression* c : {e.Left.get(), e.Right.get(), e.Third.get()})
    if (c && NamesExternal(as, *c, depth + 1)) return true;
  return false;
}

}  // namespace

// The rule of object-file assemblers: terms of one section cancel (their
// difference is a constant); one relocatable term with the factor 1 is a
// relocation with the rest as its addend; that term minus a place of the
// field's own section is a PC-relative relocation; nothing else can be
// expressed by a relocation.
TRelocatableForm TAssembler::RelocatableForm(const TFixUp& f) {
  TRelocatableForm form;
  if (!f.Expression) return form;
  TRelocatableWalk walk(*this, f);
  if (!walk.Walk(*f.Expression, 1, 0)) {
    form.Kind = TRelocatableForm::NotSimple;
    return form;
  }
  const TRelocatableTerm* plus = nullptr;
  const TRelocatableTerm* minus = nullptr;
  for (const auto& t : walk.Terms) {
    if (t.Coefficient == 0) continue;
    if (t.Coefficient == 1 && !plus) {
      plus = &t;
    } else if (t.Coefficient == -1 && !minus && !t.External && t.Section == f.Section) {
      minus = &t;
    } else {
      form.Kind = TRelocatableForm::NotSimple;
      return form;
    }
  }
  if (!plus) {
    if (minus) form.Kind = TRelocatableForm::NotSimple;
    return form;
  }
  form.Kind = minus ? TRelocatableForm::PlaceRelative : TRelocatableForm::Absolute;
  form.Symbol = plus->External ? plus->Symbol : plus->FirstLabel;
  form.Section = plus->Section;
  form.External = plus->External;
  return form;
}

void TAssembler::ResolveFixUps() {
  for (auto& s : Sections) {
    s->FixUps.clear();
    s->Relocations.clear();
  }
  FixUpBase = FixUpPosition = HereAdjust = 0;
  const bool objectTarget = WritesObjectFile();
  for (auto& fp : FixUps) {
    TFixUp& f = *fp;
    const bool inSection = f.Section != nullptr;
    const bool processes = inSection ? (FixUpMode == 5 || FixUpMode == 6 || FixUpMode == 7 || FixUpMode == 8)
                                     : (FixUpMode == 1 || FixUpMode == 2 || FixUpMode == 3 || FixUpMode == 4 ||
                                        FixUpMode == 7 || FixUpMode == 9);
    if (!processes) continue;
    CurrentSection = f.Section;
    CurrentLine = f.Line;
    CurrentColumn = f.Column;
    CurrentSource = f.Source;
    if (inSection) f.Section->FixUps.push_back(&f);
    if (!inSection && BSSStart >= 0 && f.Position >= BSSStart) {
      AddWarning(4);
      continue;
    }
    gd::Stream& stream = inSection ? static_cast<gd::Stream&>(f.Section->Content) : CodeStream;
    if (inSection) {
      // A PE image's labels are addresses (their section's address added):
      // `$` and `$$` are too, as a jump to `$` or a `dd $` with its base
      // relocation needs them.
      const std::int64_t address = FixUpMode == 5 ? f.Section->VirtualAddress : 0;
      FixUpBase = address;
      FixUpPosition = f.Position + f.HereOffset + address;
    } else {
      FixUpBase = Origin;
      FixUpPosition = f.Position + f.HereOffset + Origin;
    }
    if (f.Expression) f.Flags |= std::int32_t(f.Expression->RelocationFlags());
    FixUpFlags = std::uint32_t(f.Flags);
    if (f.Flags & 512) f.NeedsRelocation = true;
    TIntegerValue V;
    if (f.Expression) {
      TIntegerValue base;
      f.PlaceRelative = false;
      f.TargetSection = nullptr;
      if (objectTarget && (FixUpFlags & 0x1F8)) {
        // GOT, PLT and thread-local forms name their symbol whatever else
        // the expression holds.
        if (TUserSymbol* s = f.Expression->FindLabelSymbol(*this)) {
          f.Symbol = s;
          f.NeedsRelocation = true;
        }
      } else if (!objectTarget) {
        // An image has no way to name a symbol it does not define.
        if (NamesExternal(*this, *f.Expression, 0)) AddErrorText("External symbols need an object format");
      } else {
        const TRelocatableForm form = RelocatableForm(f);
        if (form.Kind == TRelocatableForm::NotSimple ||
            (form.Kind == TRelocatableForm::PlaceRelative && f.Relative)) {
          AddErrorText("Expression is not simple or relocatable");
        } else if (form.Kind == TRelocatableForm::PlaceRelative) {
          f.Symbol = form.Symbol;
          f.PlaceRelative = true;
          f.NeedsRelocation = true;
        } else if (form.Kind == TRelocatableForm::Absolute) {
          // A label of the field's own section is relocated against that
          // section (a relative field needs nothing); a public label, and
          // labels of other sections, against the label. A COFF object
          // resolves a relative field aimed at a public label of its own
          // section inside the section, as nasm does: COFF has no relocation
          // for the short forms of jumps, which such a target takes.
          const bool publicHere = form.Symbol && form.Symbol->Public &&
                                  !(f.Relative && (FixUpMode == 6) && form.Section == f.Section);
          if (form.External || form.Section != f.Section || publicHere) {
            f.Symbol = form.Symbol;
            f.NeedsRelocation = true;
          } else if (!f.Relative) {
            f.NeedsRelocation = true;
          }
        }
        // A place of another section that no label names (the `$` of a
        // constant defined there) is relocated against that section.
        if (f.NeedsRelocation && !f.Symbol && !form.External && form.Section != f.Section)
          f.TargetSection = form.Section;
      }
      if (f.Symbol) {
        f.Symbol->InSymbolTable = true;
        if (f.NeedsRelocation && Target != 15 && Target != 16) {
          TAssemblerValue sv;
          f.Symbol->GetValue(sv, *this);
          ValueToIntegerValue(base, *this, sv, false);
        }
      }
      TAssemblerValue v;
      f.Expression->Evaluate(v, *this, false);
      ValueToIntegerValue(V, *this, v, false);
      IntegerValueSub(V, V, base);
    } else if (f.HasConstant) {
      IntegerValueSetInt64(V, f.Constant);
    }
    if (f.NumberTarget) {
      // A branch to a number: its distance from a place of the section is
      // the linker's to know. ELF relocates it against the absolute symbol
      // (symbol 0, of value 0); COFF linkers do not resolve a relative
      // relocation against an absolute symbol (nasm refuses it as well).
      // A relocation asked for (__RELOCATION__) keeps its own symbol.
      if (!inSection || f.NeedsRelocation || (FixUpMode != 6 && FixUpMode != 7)) f.NumberTarget = false;
      else if (FixUpMode == 7) f.NeedsRelocation = true;
      else AddErrorText("COFF has no relocation for a relative reference to an absolute address");
    }
    if (f.NeedsRelocation && inSection) f.Section->Relocations.push_back(&f);
    const int w = f.Bits / 8;
    if (f.PlaceRelative) {
      // The value less its place is the distance from the field's end to
      // the target, plus the constant: written as a relative field's is.
      TIntegerValue t;
      IntegerValueSetInt64(t, f.Position + w);
      IntegerValueAdd(V, V, t);
    }
    if (f.Relative || f.PlaceRelative) {
      TIntegerValue t;
      if (f.NeedsRelocation) {
        if (Target == 5 || (Target >= 8 && Target <= 12)) {
          IntegerValueSetInt64(t, w);
          IntegerValueSub(V, V, t);
        } else if (Target == 15 || Target == 16) {
          IntegerValueSetInt64(t, f.Position + Origin + w);
          IntegerValueSub(V, V, t);
        }
      } else {
        IntegerValueSetInt64(t, f.Position + (inSection ? f.Section->VirtualAddress : Origin) + w);
        IntegerValueSub(V, V, t);
      }
    }
    const std::int64_t v = IntegerValueGetInt64(V);
    f.Value = v;
    const int wi = WidthIndex(f.Bits);
    CheckFixUpRange(f, V, true, f.HasConstant && !f.Expression && !f.Relative && !f.PlaceRelative);
    if (wi >= 0) {
      if (stream.Size() < f.Position + w) stream.SetSize(f.Position + w);
      stream.Seek(f.Position, SeekOrigin::Begin);
      StreamWriteValueBytes(stream, V, w);
    }
  }
  CodeStream.Seek(0, SeekOrigin::End);
  CurrentSection = nullptr;
}

void TAssembler::ApplyByteDiffs() {
  for (const auto& r : ByteDiffRanges) {
    auto& bytes = r.Section ? r.Section->Content.Bytes() : CodeStream.Bytes();
    const std::int64_t end = std::min<std::int64_t>(r.End, std::int64_t(bytes.size()));
    std::uint8_t previous = 0;
    for (std::int64_t i = r.Start; i < end; ++i) {
      const std::uint8_t b = bytes[std::size_t(i)];
      bytes[std::size_t(i)] = std::uint8_t(b - previous);
      previous = b;
    }
  }
}

void TAssembler::NumberSymbols() {
  SymbolTableCount = 0;
  for (auto& s : UserSymbols) {
    if (s->Public || (s->External && s->Used)) s->InSymbolTable = true;
    if (s->InSymbolTable) s->SymbolTableIndex = SymbolTableCount++;
    else s->SymbolTableIndex = -1;
  }
}

}  // namespace gd::orvel
