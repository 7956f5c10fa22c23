// Expression trees: evaluation, binding for fix-ups, parameter substitution
// and the simplifier that folds constants and orders address terms.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "asm/ORVELInternal.h"
#include "shadersource/WEXLI.h"

namespace gd::orvel {

TAssemblerExpression::~TAssemblerExpression() = default;

namespace {

bool FloatBytesZero(const TAssemblerValue& v, std::size_t from = 0) {
  for (std::size_t i = from; i < v.FloatValue.size(); ++i)
    if (v.FloatValue[i]) return false;
  return true;
}

}  // namespace

TAssemblerValue TAssemblerExpression::Value() const {
  TAssemblerValue v;
  GetValue(v);
  return v;
}

void TAssemblerExpression::GetValue(TAssemblerValue& result) const {
  if (valueKind_ == kValueHeld) {
    result = *held_;
    return;
  }
  result.StringValue.clear();
  result.FloatValue.fill(0);
  result.FloatSize = 0;
  if (valueKind_ == kValueSmall) {
    result.ValueType = avtInteger;
    IntegerValueSetInt64(result.IntegerValue, small_);
  } else if (valueKind_ == kValueFloat) {
    result.ValueType = avtFloat;
    result.IntegerValue = TIntegerValue();
    std::memcpy(result.FloatValue.data(), &small_, sizeof small_);
    result.FloatSize = floatSize_;
  } else {
    result.ValueType = avtNone;
    result.IntegerValue = TIntegerValue();
  }
}

namespace {

// True, with n set, when a fits in 64 bits (limbs 2 to 31 repeat the sign).
bool IntegerFits64(const TIntegerValue& a, std::int64_t& n) {
  const std::uint32_t fill = (a.Limbs[1] & 0x80000000u) ? 0xFFFFFFFFu : 0;
  for (std::size_t i = 2; i < a.Limbs.size(); ++i)
    if (a.Limbs[i] != fill) return false;
  n = std::int64_t((std::uint64_t(a.Limbs[1]) << 32) | a.Limbs[0]);
  return true;
}

}  // namespace

void TAssemblerExpression::SetInteger(const TIntegerValue& n) {
  std::int64_t small = 0;
  if (IntegerFits64(n, small)) {
    held_.reset();
    valueKind_ = kValueSmall;
    small_ = small;
    return;
  }
  TAssemblerValue v;
  v.ValueType = avtInteger;
  v.IntegerValue = n;
  SetValue(std::move(v));
}

void TAssemblerExpression::SetValue(TAssemblerValue v) {
  if ((v.ValueType == avtInteger || v.ValueType == avtNone) && v.StringValue.empty() && v.FloatSize == 0 &&
      FloatBytesZero(v)) {
    std::int64_t n = 0;
    if (IntegerFits64(v.IntegerValue, n) && (v.ValueType == avtInteger || n == 0)) {
      held_.reset();
      valueKind_ = v.ValueType == avtInteger ? kValueSmall : kValueNone;
      small_ = n;
      return;
    }
  }
  if (v.ValueType == avtFloat && v.StringValue.empty() && v.FloatSize > 0 && v.FloatSize <= 8 &&
      FloatBytesZero(v, sizeof small_) && IntegerValueIsZero(v.IntegerValue)) {
    held_.reset();
    valueKind_ = kValueFloat;
    floatSize_ = std::uint8_t(v.FloatSize);
    std::memcpy(&small_, v.FloatValue.data(), sizeof small_);
    return;
  }
  if (held_) *held_ = std::move(v);
  else held_ = std::make_unique<TAssemblerValue>(std::move(v));
  valueKind_ = kValueHeld;
}

bool TAssemblerExpression::PlainConstant(std::uint64_t& bits, std::uint8_t& floatSize) const {
  if (Operation != 'x' || Left || Right || Third || Index != 0 || Flags != 0) return false;
  if (valueKind_ == kValueSmall) {
    bits = std::uint64_t(small_);
    floatSize = 0;
    return true;
  }
  if (valueKind_ != kValueFloat) return false;
  std::memcpy(&bits, &small_, sizeof bits);
  floatSize = floatSize_;
  return true;
}

void TAssemblerExpression::SetPlainConstant(std::uint64_t bits, std::uint8_t floatSize) {
  Operation = 'x';
  Index = 0;
  Flags = 0;
  Left.reset();
  Right.reset();
  Third.reset();
  held_.reset();
  valueKind_ = floatSize ? kValueFloat : kValueSmall;
  floatSize_ = floatSize;
  std::memcpy(&small_, &bits, sizeof bits);
}

bool TAssemblerExpression::PlainString(std::string& text) const {
  if (Operation != 'x' || Left || Right || Third || Index != 0 || Flags != 0 || valueKind_ != kValueHeld ||
      held_->ValueType != avtString)
    return false;
  text = held_->StringValue;
  return true;
}

const TAssemblerValue* TAssemblerExpression::PlainHeldValue() const {
  if (Operation != 'x' || Left || Right || Third || Index != 0 || Flags != 0 || valueKind_ != kValueHeld) return nullptr;
  return held_.get();
}

bool TAssemblerExpression::PlainSymbol(std::int32_t& index) const {
  if (Operation != 'v' || Left || Right || Third || Flags != 0 || Index < 0 || valueKind_ != kValueNone) return false;
  index = Index;
  return true;
}

TIntegerValue TAssemblerExpression::IntegerValue() const {
  if (valueKind_ == kValueHeld) return held_->IntegerValue;
  TIntegerValue n;
  if (valueKind_ == kValueSmall) IntegerValueSetInt64(n, small_);
  return n;
}

bool TAssemblerExpression::IntegerFitsInt64(std::int64_t& n) const {
  if (valueKind_ == kValueSmall) {
    n = small_;
    return true;
  }
  if (valueKind_ != kValueHeld || held_->ValueType != avtInteger) return false;
  TIntegerValue back;
  IntegerValueSetInt64(back, IntegerValueGetInt64(held_->IntegerValue));
  if (!IntegerValueEqual(back, held_->IntegerValue)) return false;
  n = IntegerValueGetInt64(held_->IntegerValue);
  return true;
}

void TAssemblerExpression::SetIntegerValue(const TIntegerValue& n) {
  if (valueKind_ == kValueHeld || valueKind_ == kValueFloat) {
    TAssemblerValue v = Value();
    v.IntegerValue = n;
    SetValue(std::move(v));
    return;
  }
  if (valueKind_ == kValueSmall) {
    SetInteger(n);
    return;
  }
  TAssemblerValue v;
  v.IntegerValue = n;
  SetValue(std::move(v));
}

void TAssemblerExpression::CopyValueFrom(const TAssemblerExpression& source) {
  if (&source == this) return;
  valueKind_ = source.valueKind_;
  floatSize_ = source.floatSize_;
  small_ = source.small_;
  if (source.held_) {
    if (held_) *held_ = *source.held_;
    else held_ = std::make_unique<TAssemblerValue>(*source.held_);
  } else {
    held_.reset();
  }
}

void TAssemblerExpression::Assign(const TAssemblerExpression* source) {
  if (!source || source == this) return;
  Operation = source->Operation;
  CopyValueFrom(*source);
  Index = source->Index;
  Flags = source->Flags;
  Left = source->Left ? source->Left->Clone() : nullptr;
  Right = source->Right ? source->Right->Clone() : nullptr;
  Third = source->Third ? source->Third->Clone() : nullptr;
}

std::unique_ptr<TAssemblerExpression> TAssemblerExpression::Clone() const {
  auto n = std::make_unique<TAssemblerExpression>();
  n->Assign(this);
  return n;
}

std::size_t TAssemblerExpression::NodeCount() const {
  std::size_t n = 1;
  if (Left) n += Left->NodeCount();
  if (Right) n += Right->NodeCount();
  if (Third) n += Third->NodeCount();
  return n;
}

void TAssemblerExpression::BecomeValue(TAssemblerValue v) {
  Operation = 'x';
  SetValue(std::move(v));
  Index = 0;
  Flags = 0;
  Left.reset();
  Right.reset();
  Third.reset();
}

void TAssemblerExpression::BecomeInteger(const TIntegerValue& n) {
  Operation = 'x';
  SetInteger(n);
  Index = 0;
  Flags = 0;
  Left.reset();
  Right.reset();
  Third.reset();
}

void TAssemblerExpression::TakeOver(std::unique_ptr<TAssemblerExpression> x) {
  if (!x) return;
  Operation = x->Operation;
  valueKind_ = x->valueKind_;
  floatSize_ = x->floatSize_;
  small_ = x->small_;
  held_ = std::move(x->held_);
  Index = x->Index;
  Flags = x->Flags;
  // Move the children out before the old ones (which may own x) go.
  auto l = std::move(x->Left);
  auto r = std::move(x->Right);
  auto t = std::move(x->Third);
  x.reset();
  Left = std::move(l);
  Right = std::move(r);
  Third = std::move(t);
}

void TAssemblerExpression::SubstituteParameters(const std::vector<std::unique_ptr<TAssemblerExpression>>* args) {
  if (Operation == 'P') {
    if (args && Index >= 0 && std::size_t(Index) < args->size() && (*args)[std::size_t(Index)]) {
      Assign((*args)[std::size_t(Index)].get());
    } else {
      Operation = 'x';
      ClearValue();
      Index = 0;
      Flags = 0;
      Left.reset();
      Right.reset();
      Third.reset();
    }
  }
  if (Left) Left->SubstituteParameters(args);
  if (Right) Right->SubstituteParameters(args);
  if (Third) Third->SubstituteParameters(args);
}

namespace {

TAssemblerValue IntegerOf(std::int64_t v) { return MakeIntegerValue(v); }

TAssemblerValue UnsignedInteger(std::uint64_t v) {
  TAssemblerValue r;
  r.ValueType = avtInteger;
  IntegerValueSetUInt64(r.IntegerValue, v);
  return r;
}

void AddUnsigned(TAssemblerValue& r, std::uint64_t v) {
  TIntegerValue t;
  IntegerValueSetUInt64(t, v);
  IntegerValueAdd(r.IntegerValue, r.IntegerValue, t);
}

bool IsLabelLike(TUserSymbolType t) { return t == ustLabel || t == ustImport || t == ustSegment; }

}  // namespace

// The float of a value converted into another format through its binary text.
bool ConvertFloatValue(TAssemblerValue& result, TAssembler& as, const TAssemblerValue& v, int bits) {
  const TFloatFormat* target = FloatFormatOfBits(bits);
  try {
    if (v.ValueType == avtInteger) {
      if (!target) return false;
      TAssemblerValue r;
      r.ValueType = avtFloat;
      StringToFloat(IntegerValueToString(v.IntegerValue), r.FloatValue.data(), *target);
      r.FloatSize = target->Bytes;
      result = std::move(r);
      return true;
    }
    if (v.ValueType == avtFloat) {
      const TFloatFormat* own = FloatFormatOfBytes(v.FloatSize);
      if (!own) {
        as.AddError(71);
        return false;
      }
      if (v.FloatSize * 8 == bits) {
        result = v;
        return true;
      }
      if (!target) {
        as.AddError(71);
        return false;
      }
      TAssemblerValue r;
      r.ValueType = avtFloat;
      StringToFloat(FloatToString(v.FloatValue.data(), *own), r.FloatValue.data(), *target);
      r.FloatSize = target->Bytes;
      result = std::move(r);
      return true;
    }
    if (v.ValueType == avtString) {
      if (!target) {
        as.AddError(71);
        return false;
      }
      TAssemblerValue r;
      r.ValueType = avtFloat;
      StringToFloat(v.StringValue, r.FloatValue.data(), *target);
      r.FloatSize = target->Bytes;
      result = std::move(r);
      return true;
    }
  } catch (const EStringToFloat& e) {
    as.AddErrorText(e.what());
  }
  return false;
}

namespace {

// A double truncated toward zero into 64 bits; NaN gives 0, out-of-range
// values saturate (a plain cast would be undefined).
std::int64_t TruncateToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return std::int64_t(d);
}

bool ConvertToInteger(TAssemblerValue& result, TAssembler& as, const TAssemblerValue& v) {
  if (v.ValueType == avtInteger) {
    result = v;
    return true;
  }
  if (v.ValueType == avtFloat) {
    const TFloatFormat* own = FloatFormatOfBytes(v.FloatSize);
    if (!own) {
      as.AddError(71);
      return false;
    }
    try {
      std::uint8_t bytes[8];
      StringToFloat(FloatToString(v.FloatValue.data(), *own), bytes, FloatFormat64);
      double d;
      std::memcpy(&d, bytes, 8);
      result = IntegerOf(TruncateToInt64(d));
      return true;
    } catch (const EStringToFloat& e) {
      as.AddErrorText(e.what());
      return false;
    }
  }
  if (v.ValueType == avtString) {
    TAssemblerValue r;
    r.ValueType = avtInteger;
    IntegerValueParse(r.IntegerValue, v.StringValue, 1);
    result = std::move(r);
    return true;
  }
  return false;
}

bool ConvertRawInteger(TAssemblerValue& result, const TAssemblerValue& v) {
  if (v.ValueType == avtInteger) {
    result = v;
    return true;
  }
  if (v.ValueType == avtFloat) {
    TAssemblerValue r;
    r.ValueType = avtInteger;
    const int n = v.FloatSize < 0 ? 0 : (v.FloatSize > 64 ? 64 : v.FloatSize);
    for (int i = 0; i < n; ++i)
      r.IntegerValue.Limbs[std::size_t(i / 4)] |= std::uint32_t(v.FloatValue[std::size_t(i)]) << (8 * (i % 4));
    result = std::move(r);
    return true;
  }
  if (v.ValueType == avtString) {
    TAssemblerValue r;
    r.ValueType = avtInteger;
    TIntegerValue byte;
    for (unsigned char c : v.StringValue) {
      IntegerValueShl(r.IntegerValue, r.IntegerValue, 8);
      IntegerValueSetUInt64(byte, c);
      IntegerValueOr(r.IntegerValue, r.IntegerValue, byte);
    }
    result = std::move(r);
    return true;
  }
  return false;
}

bool ConvertToStringValue(TAssemblerValue& result, TAssembler& as, const TAssemblerValue& v) {
  if (v.ValueType == avtInteger) {
    result = MakeStringValue(IntegerValueToString(v.IntegerValue));
    return true;
  }
  if (v.ValueType == avtFloat) {
    const TFloatFormat* own = FloatFormatOfBytes(v.FloatSize);
    if (!own) {
      as.AddError(71);
      return false;
    }
    result = MakeStringValue(FloatToString(v.FloatValue.data(), *own));
    return true;
  }
  if (v.ValueType == avtString) {
    result = v;
    return true;
  }
  return false;
}

std::string StringFunction(int index, TAssembler& as, const TAssemblerValue& v) {
  const std::string text = ValueToString(as, v);
  std::string out;
  switch (index) {
    case 5: return text;
    case 6:
    case 7: {
      for (char16_t u : AssemblerUTF8ToUTF16(text)) {
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        if (index == 6) {
          out.push_back(hi);
          out.push_back(lo);
        } else {
          out.push_back(lo);
          out.push_back(hi);
        }
      }
      return out;
    }
    case 8:
    case 9: {
      std::size_t pos = 0;
      while (pos < text.size()) {
        const std::uint32_t cp = std::uint32_t(DecodeUTF8CharAndAdvance(text, pos));
        for (int k = 0; k < 4; ++k) {
          const int shift = index == 8 ? 24 - 8 * k : 8 * k;
          out.push_back(char((cp >> shift) & 0xFF));
        }
      }
      return out;
    }
  }
  return text;
}

}  // namespace

void TAssemblerExpression::Evaluate(TAssemblerValue& result, TAssembler& as, TReports reports) const {
  // The walk recurses as deep as the tree: the cases that keep values of
  // their own while their operands are evaluated have them in functions of
  // their own, so that each level of the walk takes little of the stack.
  switch (Operation) {
    case 'x':
      GetValue(result);
      return;
    case '(': case '$': case 'k': case 't': case 'm': case 'p': case 'o':
      if (Left)
        Left->Evaluate(result, as, reports);
      else
        result = IntegerOf(0);
      return;
    case '_': case '~': case '!':
      EvaluateUnary(result, as, reports);
      return;
    case '+': case '-': case '*': case '/': case '&': case '|': case '^': case 's': case 'S':
    case '=': case '#': case '<': case '>': case '{': case '}':
      EvaluateBinary(result, as, reports);
      return;
    case 'l': case 'L':
      EvaluateLogical(result, as, reports);
      return;
    case '?':
      EvaluateConditional(result, as, reports);
      return;
    case 'v':
      EvaluateSymbol(result, as, reports);
      return;
    case 'F':
      EvaluateFunction(result, as, reports);
      return;
    case 'f': case 'i': case 'I': case 'T':
      EvaluateConversion(result, as, reports);
      return;
    default:
      EvaluateLeaf(result, as);
      return;
  }
}

void TAssemblerExpression::EvaluateUnary(TAssemblerValue& result, TAssembler& as, TReports reports) const {
  TAssemblerValue a;
  if (Left) Left->Evaluate(a, as, reports);
  else a = IntegerOf(0);
  if (Operation == '_')
    ValueNegate(result, as, a, reports == TReports::Errors);
  else
    ValueNot(result, as, a, reports == TReports::Errors);
}

void TAssemblerExpression::EvaluateBinary(TAssemblerValue& result, TAssembler& as, TReports reports) const {
  const bool report = reports == TReports::Errors;
  TAssemblerValue a, b;
  if (Right) Right->Evaluate(b, as, reports);
  else b = IntegerOf(0);
  if (Left) Left->Evaluate(a, as, reports);
  else a = IntegerOf(0);
  switch (Operation) {
    case '+': ValueAdd(result, as, a, b, report); return;
    case '-': ValueSub(result, as, a, b, report); return;
    case '*': ValueMul(result, as, a, b, report); return;
    case '/': ValueDiv(result, as, a, b, report); return;
    case '&': ValueAnd(result, as, a, b, report); return;
    case '|': ValueOr(result, as, a, b, report); return;
    case '^': ValueXor(result, as, a, b, report); return;
    case 's': ValueShiftLeft(result, as, a, b, report); return;
    case 'S': ValueShiftRight(result, as, a, b, report); return;
    default: break;
  }
  const int c = ValueCompare(as, a, b, report);
  bool t = false;
  switch (Operation) {
    case '=': t = c == 0; break;
    case '#': t = c != 0; break;
    case '<': t = c < 0; break;
    case '>': t = c > 0; break;
    case '{': t = c <= 0; break;
    case '}': t = c >= 0; break;
  }
  result = IntegerOf(t ? 1 : 0);
}

void TAssemblerExpression::EvaluateLogical(TAssemblerValue& result, TAssembler& as, TReports reports) const {
  const bool report = reports == TReports::Errors;
  TAssemblerValue a;
  TIntegerValue ai;
  if (Left) Left->Evaluate(a, as, reports);
  else a = IntegerOf(0);
  ValueToIntegerValue(ai, as, a, report);
  const bool left = !IntegerValueIsZero(ai);
  if (Operation == 'l' && left) {
    result = IntegerOf(1);
    return;
  }
  if (Operation == 'L' && !left) {
    result = IntegerOf(0);
    return;
  }
  TAssemblerValue b;
  TIntegerValue bi;
  if (Right) Right->Evaluate(b, as, reports);
  else b = IntegerOf(0);
  ValueToIntegerValue(bi, as, b, report);
  result = IntegerOf(IntegerValueIsZero(bi) ? 0 : 1);
}

void TAssemblerExpression::EvaluateConditional(TAssemblerValue& result, TAssembler& as, TReports reports) const {
  TAssemblerValue c;
  if (Left) Left->Evaluate(c, as, reports);
  bool zero;
  if (c.ValueType == avtInteger) zero = IntegerValueIsZero(c.IntegerValue);
  else if (c.ValueType == avtFloat) zero = FloatValueIsZero(c);
  else if (c.ValueType == avtString) zero = c.StringValue.empty();
  else {
    as.AddError(19);
    return;
  }
  const TAssemblerExpression* branch = zero ? Third.get() : Right.get();
  if (branch)
    branch->Evaluate(result, as, reports);
  else
    result = IntegerOf(0);
}

namespace {

// A name not defined: reported in the write pass (an error, or a warning
// where the caller evaluates quietly) and by statements run while parsing,
// which see only the names defined so far (at the statement's place, as the
// write pass reports at its item's); 0 in the presizing passes.
void ReportUnknownName(TAssembler& as, TAssemblerExpression::TReports reports, std::int32_t index) {
  if (as.LayingOutParsedItems) {
    if (!as.LayoutBracketed) as.NoteUnknownInLayout(index < 0 ? -2 : index);
    else if (as.BracketedUnknown == -1) as.BracketedUnknown = index < 0 ? -2 : index;
    return;
  }
  if (as.ParseTimeNames != 0) {
    const std::int32_t column = as.CurrentColumn;
    as.CurrentColumn = as.StatementColumn;
    if (as.ParseTimeNames == 2) as.AddWarning(3);
    else as.AddError(9);
    as.CurrentColumn = column;
  } else if (as.WritePass) {
    if (reports == TAssemblerExpression::TReports::Quiet) as.AddWarning(3);
    else as.AddError(9);
  }
}

}  // namespace

void TAssemblerExpression::EvaluateSymbol(TAssemblerValue& result, TAssembler& as, TReports reports) const {
  if (Flags & (kPlaceOf | kSectionStartOf)) {
    // The `$` or `$$` of a constant's definition, valued as `$` and
    // `$$` are there: the offset in its section (its address in a PE
    // image), or the address in the flat image.
    const TAssembler::TConstantPlace* p = as.ConstantPlace(Index);
    std::uint64_t v = p && (Flags & kPlaceOf) ? std::uint64_t(p->Offset) : 0;
    if (!p || !p->Section) v += std::uint64_t(as.Origin);
    else if (as.FixUpMode == 5) v += std::uint64_t(p->Section->VirtualAddress);
    result = UnsignedInteger(v);
    return;
  }
  TUserSymbol* s = as.Symbol(Index);
  if (!s) {
    result = IntegerOf(0);
    ReportUnknownName(as, reports, Index);
    return;
  }
  const bool labelOrSegment = s->SymbolType == ustLabel || s->SymbolType == ustSegment;
  if (as.FixUpMode == 5) {
    s->GetValue(result, as);
    if ((s->SymbolType == ustLabel || s->SymbolType == ustImport) && s->Section)
      AddUnsigned(result, std::uint64_t(s->Section->VirtualAddress));
  } else if (as.FixUpMode == 4 && labelOrSegment) {
    TAssemblerValue r = IntegerOf(0);
    const bool seg = as.FixUpFlags & 1, ofs = as.FixUpFlags & 2;
    if (seg && ofs) {
      as.AddErrorText("SEG and OFS can't be combined together");
    } else if (!seg && !ofs) {
      if (s->SymbolType == ustLabel) {
        TAssemblerValue v;
        s->GetValue(v, as);
        r = v;
        if (!s->Section) AddUnsigned(r, std::uint64_t(as.Origin));
      } else {
        s->MarkUsed(as);
        if (!s->Segment) as.AddErrorText("Invalid segment");
        else AddUnsigned(r, std::uint64_t(s->Segment->Start));
        if (!s->Section) AddUnsigned(r, std::uint64_t(as.Origin));
      }
    } else if (seg) {
      s->MarkUsed(as);
      if (s->SymbolType == ustLabel) {
        if (s->Segment) {
          r = UnsignedInteger(std::uint64_t(s->Segment->Start) >> 4);
        } else {
          as.AddWarningText("Label without segment");
          if (!s->Section) r = UnsignedInteger(std::uint64_t(as.Origin));
        }
      } else if (s->Segment) {
        r = UnsignedInteger(std::uint64_t(s->Segment->Start) >> 4);
      } else {
        as.AddErrorText("Invalid segment");
      }
    } else {
      if (s->SymbolType == ustLabel) {
        TAssemblerValue v;
        s->GetValue(v, as);
        r = v;
        if (s->Segment) {
          TIntegerValue st;
          IntegerValueSetUInt64(st, std::uint64_t(s->Segment->Start));
          IntegerValueSub(r.IntegerValue, r.IntegerValue, st);
        } else {
          as.AddWarningText("Label without segment");
          if (!s->Section) AddUnsigned(r, std::uint64_t(as.Origin));
        }
      } else if (!s->Segment) {
        as.AddErrorText("Invalid segment");
      }
    }
    result = std::move(r);
  } else {
    s->GetValue(result, as);
    if ((labelOrSegment || s->SymbolType == ustImport) && !s->Section) {
      if (result.ValueType != avtInteger) result = IntegerOf(0);
      AddUnsigned(result, std::uint64_t(as.Origin));
    }
    if (s->SymbolType == ustConstant && as.FixUpMode == 0 && s->PlacedInPass != as.PassStamp()) {
      // Read ahead of its definition: the value of the pass before,
      // which the definition checks when it is reached. A constant not
      // defined in any pass yet counts as 0 until then, as an undefined
      // name does, so that chains of constants defined further down
      // settle over the passes.
      s->ReadAheadInPass = as.PassStamp();
      if (result.ValueType == avtNone && !as.WritePass) result = IntegerOf(0);
    }
  }
  if (s->SymbolType == ustUndefined) ReportUnknownName(as, reports, Index);
}

void TAssemblerExpression::EvaluateLeaf(TAssemblerValue& result, TAssembler& as) const {
  switch (Operation) {
    case 'h': {
      std::uint64_t v;
      if (as.FixUpMode != 0) v = std::uint64_t(as.FixUpPosition + as.HereAdjust);
      else if (as.CurrentSection) v = std::uint64_t(as.Position + as.HereAdjust);
      else v = std::uint64_t(as.Position + as.Origin + as.HereAdjust);
      result = UnsignedInteger(v);
      return;
    }
    case 'H': {
      std::uint64_t v;
      TAssemblerSection* section = nullptr;
      if (as.PlaceSection(Index, section)) {
        // The start of a written-out variable's section (an image's address
        // in a PE image), or of the flat image.
        if (!section) v = std::uint64_t(as.Origin);
        else v = as.FixUpMode == 5 ? std::uint64_t(section->VirtualAddress) : 0;
      } else if (as.FixUpMode != 0) v = std::uint64_t(as.FixUpBase);
      else v = as.CurrentSection ? 0 : std::uint64_t(as.Origin);
      result = UnsignedInteger(v);
      return;
    }
    case 'c':
      result = IntegerOf(as.RepeatCounter);
      return;
    case 'R':
      result = IntegerOf(Index == 0 && as.CurrentSection ? as.CurrentSection->RelativeVirtualAddress : 0);
      return;
    case 'D': {
      result = IntegerOf(0);
      if (ValueType() == avtString) {
        std::uint8_t kind = 0;
        std::int32_t data = 0;
        if (as.SymbolTree.Find(UpperCase(held_->StringValue), kind, data) && kind == 5) {
          TUserSymbol* s = as.Symbol(data);
          if (s && s->SymbolType != ustUndefined) result = IntegerOf(1);
        }
      }
      return;
    }
    default:
      result = IntegerOf(0);
      return;
  }
}

void TAssemblerExpression::EvaluateFunction(TAssemblerValue& result, TAssembler& as, TReports reports) const {
  const bool report = reports == TReports::Errors;
  if (Index == 3) {
    TAssemblerValue t, st, ct;
    if (Left) Left->Evaluate(t, as, reports);
    if (Right) Right->Evaluate(st, as, reports);
    if (Third) Third->Evaluate(ct, as, reports);
    const std::string text = ValueToString(as, t);
    std::int64_t start = ValueToInt64(as, st, report), count = ValueToInt64(as, ct, report);
    // The substring starts at 1-based position start - 1 (at least 1).
    std::int64_t from = start - 1;
    if (from < 1) from = 1;
    std::string out;
    if (count >= 1 && from <= std::int64_t(text.size())) {
      const std::size_t f = std::size_t(from - 1);
      out = text.substr(f, std::size_t(std::min<std::int64_t>(count, std::int64_t(text.size() - f))));
    }
    result = MakeStringValue(std::move(out));
    return;
  }
  TAssemblerValue a;
  if (Left) Left->Evaluate(a, as, reports);
  if (Index == 4) {
    result = IntegerOf(std::int64_t(ValueToString(as, a).size()));
    return;
  }
  if (Index >= 5 && Index <= 9) {
    std::string s = StringFunction(Index, as, a);
    if (s.size() > std::size_t(as.Limits.MaxStringLength)) {
      as.AddErrorText("String too long");
      s.clear();
    }
    result = MakeStringValue(std::move(s));
    return;
  }
  result = std::move(a);
}

void TAssemblerExpression::EvaluateConversion(TAssemblerValue& result, TAssembler& as, TReports reports) const {
  if (!Left) return;
  TAssemblerValue a;
  Left->Evaluate(a, as, reports);
  TAssemblerValue r;
  bool ok = false;
  switch (Operation) {
    case 'f': ok = ConvertFloatValue(r, as, a, Index); break;
    case 'i': ok = ConvertToInteger(r, as, a); break;
    case 'I': ok = ConvertRawInteger(r, a); break;
    case 'T': ok = ConvertToStringValue(r, as, a); break;
  }
  if (ok) result = std::move(r);
}

namespace {

// Each fix-up gets its own copy of an address constant, so the copies are
// kept small: such constants are a label and a number or two.
constexpr std::int64_t kMaxAddressConstantNodes = 1000;

// Whether a constant's `$` and `$$` can be written out as its place: it is
// defined once per pass, and a pass has placed it.
bool HasOnePlace(TAssembler& as, std::int32_t index, const TUserSymbol& s) {
  return s.PlaceDependent && !s.Reassigned && as.ConstantPlace(index);
}

// The nodes of e with the constants it names written out, when e is built of
// numbers, labels, places of such constants and such constants alone (no
// counter, variable or parameter, no deeper than the passes can settle); -1
// otherwise or beyond `budget`. `owner` is the constant whose definition e
// is (-1: none).
std::int64_t AddressConstantSize(TAssembler& as, const TAssemblerExpression& e, std::int32_t owner, int depth,
                                 std::int64_t budget) {
  if (budget <= 0) return -1;
  std::int64_t n = 1;
  switch (e.Operation) {
    case 'h': case 'H': {
      if (e.Operation == 'H' && e.Index > 0) break;  // a written-out variable's section
      const TUserSymbol* o = as.Symbol(owner);
      if (!o || !HasOnePlace(as, owner, *o)) return -1;
      break;
    }
    case 'c': case 'P': case 'R': case 'D':
      return -1;
    case 'v': {
      if (e.Flags & 1) return -1;
      const TUserSymbol* s = as.Symbol(e.Index);
      if (!s) return -1;
      if (e.Flags & 6) break;  // a place written out before
      if (IsLabelLike(s->SymbolType)) break;
      if (s->SymbolType != ustConstant || !s->Expression || depth >= as.Limits.MaxPasses) return -1;
      const TAssemblerExpression* form = as.ConstantForm(e.Index);
      return AddressConstantSize(as, form ? *form : *s->Expression, e.Index, depth + 1, budget);
    }
    default:
      break;
  }
  for (const TAssemblerExpression* c : {e.Left.get(), e.Right.get(), e.Third.get()}) {
    if (!c) continue;
    const std::int64_t m = AddressConstantSize(as, *c, owner, depth, budget - n);
    if (m < 0) return -1;
    n += m;
  }
  return n <= budget ? n : -1;
}

// In a copy of constant `owner`'s definition, `$` and `$$` become its place
// (the place where it was defined, and the start of that section).
void WritePlaces(TAssemblerExpression& e, std::int32_t owner) {
  if (e.Operation == 'h' || (e.Operation == 'H' && e.Index == 0)) {
    e.Flags = e.Operation == 'h' ? TAssemblerExpression::kPlaceOf : TAssemblerExpression::kSectionStartOf;
    e.Operation = 'v';
    e.Index = owner;
    return;
  }
  for (TAssemblerExpression* c : {e.Left.get(), e.Right.get(), e.Third.get()})
    if (c) WritePlaces(*c, owner);
}

}  // namespace

// A "=" variable last assigned an address whose labels do not cancel (`X =
// foo`, `X = ext + 4`, `X = Y + 8` with `Y = foo`) is that address where a
// linker or the image's layout adds to it: written out as its terms' labels,
// imports and externals with their factors, plus the rest of the number it
// holds (its value less theirs, both of the write pass), the relocation and
// image writers see it as they see `foo + N`, as an assembler's `equ` gives
// it. Frozen to its number, `call X` in an object called the start of its
// own section, and in a PE image 0. A place (`X = $`, `X = $$ + 4`) is the
// start of its section plus the rest, as a label there would be. Flat images
// (their addresses are known while the passes run) keep the number. v is the
// variable's value.
bool TAssemblerExpression::WriteOutVariable(TAssembler& as, const TAssemblerValue& v, bool flatImages) {
  const bool relocated = as.WritesObjectFile() || as.Target == 3 || as.Target == 4;
  // An MZ executable's labels read as offsets in their segments.
  if (!(relocated || (flatImages && as.Target != 2)) || v.ValueType != avtInteger) return false;
  const auto it = as.VariableTerms.find(as.Symbol(Index));
  if (it == as.VariableTerms.end() || it->second.Unknown || it->second.Terms.empty() ||
      it->second.Names.size() != it->second.Terms.size())
    return false;
  const TAssembler::TVariableTerms& terms = it->second;
  std::unique_ptr<TAssemblerExpression> sum;
  for (std::size_t i = 0; i < terms.Terms.size(); ++i) {
    auto term = std::make_unique<TAssemblerExpression>();
    if (terms.Names[i] == TAssembler::TVariableTerms::kPlaceTerm) {
      // A place no label names: the start of its section, which the rest
      // below puts the place's offset on.
      term->Operation = 'H';
      const auto* section = static_cast<const TAssemblerSection*>(terms.Terms[i].first);
      term->Index = as.PlaceSectionNumber(const_cast<TAssemblerSection*>(section));
    } else if (terms.Names[i] < 0) {
      return false;
    } else {
      term->Operation = 'v';
      term->Index = terms.Names[i];
    }
    if (terms.Terms[i].second != 1) {
      auto product = std::make_unique<TAssemblerExpression>();
      product->Operation = '*';
      product->Left = std::move(term);
      product->Right = std::make_unique<TAssemblerExpression>();
      product->Right->Operation = 'x';
      TIntegerValue k;
      IntegerValueSetInt64(k, terms.Terms[i].second);
      product->Right->SetInteger(k);
      term = std::move(product);
    }
    if (sum) {
      auto plus = std::make_unique<TAssemblerExpression>();
      plus->Operation = '+';
      plus->Left = std::move(sum);
      plus->Right = std::move(term);
      sum = std::move(plus);
    } else {
      sum = std::move(term);
    }
  }
  TAssemblerValue t;
  sum->Evaluate(t, as, TReports::Quiet);
  if (t.ValueType != avtInteger) return false;
  TIntegerValue rest;
  IntegerValueSub(rest, v.IntegerValue, t.IntegerValue);
  auto plus = std::make_unique<TAssemblerExpression>();
  plus->Operation = '+';
  plus->Left = std::move(sum);
  plus->Right = std::make_unique<TAssemblerExpression>();
  plus->Right->Operation = 'x';
  plus->Right->SetInteger(rest);
  TakeOver(std::move(plus));
  return true;
}

void TAssemblerExpression::Bind(TAssembler& as, bool suppressErrors) {
  // A constant that stands for an address (`X equ msg`, `X equ ext + 4`,
  // `Y equ msg + len`) and is defined after the fix-up's statement is a name
  // here, where one defined before it was written out by the parser: written
  // out the same way, its labels are seen by the relocation and image
  // writers as the parser's copy would be. Its value is the same: labels
  // hold their places of the write pass, and its own `$` is the place where
  // it is defined (the passes have settled it).
  if (Operation == 'v') {
    const std::int32_t index = Index;
    const TUserSymbol* s = as.Symbol(index);
    if (s && s->SymbolType == ustConstant && s->Expression && Flags == 0 && !Left && !Right && !Third &&
        AddressConstantSize(as, *this, -1, 0, kMaxAddressConstantNodes) > 0) {
      // A definition that names address variables: as they stood there.
      const TAssemblerExpression* form = as.ConstantForm(index);
      Assign(form ? form : s->Expression);
      if (s->PlaceDependent) WritePlaces(*this, index);
      Bind(as, suppressErrors);
      return;
    }
  }
  if (Left) Left->Bind(as, suppressErrors);
  if (Right) Right->Bind(as, suppressErrors);
  if (Third) Third->Bind(as, suppressErrors);
  // Where places move at link or load time (sections, the TRI image) `$`
  // and `$$` stay places: the resolution reads the same values, and tells
  // `sym - $` (a PC-relative relocation) and `$ - a` (a constant) from plain
  // numbers.
  const bool relocatablePlace = as.CurrentSection || as.Target == 15 || as.Target == 16;
  bool freeze = Operation == 'c' || ((Operation == 'H' || Operation == 'h') && !relocatablePlace);
  if (Operation == 'v') {
    TUserSymbol* s = as.Symbol(Index);
    freeze = s && (s->SymbolType == ustVariable || s->SymbolType == ustStructMember);
  }
  if (!freeze) return;
  TAssemblerValue v;
  Evaluate(v, as, suppressErrors);
  if (Operation == 'v' && WriteOutVariable(as, v)) return;
  BecomeValue(std::move(v));
}

void TAssemblerExpression::BindVariables(TAssembler& as) {
  if (Operation == 'v') {
    const TUserSymbol* s = as.Symbol(Index);
    if (!s || (s->SymbolType != ustVariable && s->SymbolType != ustStructMember)) return;
    TAssemblerValue v;
    Evaluate(v, as, TReports::Quiet);
    if (WriteOutVariable(as, v, true)) return;
    BecomeValue(std::move(v));
    return;
  }
  if (Left) Left->BindVariables(as);
  if (Right) Right->BindVariables(as);
  if (Third) Third->BindVariables(as);
}

bool TAssemblerExpression::NamesVariable(TAssembler& as, bool holdingAddress) const {
  if (Operation == 'v') {
    const TUserSymbol* s = as.Symbol(Index);
    if (s && s->SymbolType == ustVariable && (!holdingAddress || as.VariableTerms.count(s))) return true;
  }
  return (Left && Left->NamesVariable(as, holdingAddress)) || (Right && Right->NamesVariable(as, holdingAddress)) ||
         (Third && Third->NamesVariable(as, holdingAddress));
}

bool TAssemblerExpression::ContainsOperation(std::string_view operations) const {
  if (operations.find(Operation) != std::string_view::npos && Operation != 0) return true;
  return (Left && Left->ContainsOperation(operations)) || (Right && Right->ContainsOperation(operations)) ||
         (Third && Third->ContainsOperation(operations));
}

std::uint32_t TAssemblerExpression::RelocationFlags() const {
  std::uint32_t f = 0;
  if (Operation == 'k') {
    const std::string_view n = KeywordName(Index);
    if (n == "SEG16") f |= 1;
    else if (n == "OFS16") f |= 2;
    else if (n == "__NOBASE__") f |= 4;
    else if (n == "__GOT__") f |= 8;
    else if (n == "__GOTPC__") f |= 16;
    else if (n == "__GOTOFF__") f |= 32;
    else if (n == "__GOTTPOFF__") f |= 64;
    else if (n == "__PLT__") f |= 128;
    else if (n == "__TLSIE__") f |= 256;
    else if (n == "__RELOCATION__") f |= 512;
  }
  if (Left) f |= Left->RelocationFlags();
  if (Right) f |= Right->RelocationFlags();
  if (Third) f |= Third->RelocationFlags();
  return f;
}

bool TAssemblerExpression::ReferencesLabel(TAssembler& as) const {
  if (Operation == 'v' && !(Flags & 1)) {
    TUserSymbol* s = as.Symbol(Index);
    if (s && IsLabelLike(s->SymbolType)) return true;
  }
  return (Left && Left->ReferencesLabel(as)) || (Right && Right->ReferencesLabel(as)) ||
         (Third && Third->ReferencesLabel(as));
}

namespace {

// The relocatable terms of a value: each external or imported symbol on its
// own, the labels and places of one section (or of the flat image) together,
// with their factors, following the constants it names through their
// definitions. Terms that cancel leave a number (`L0 - L3`, `$ - msg`);
// what is left is an address, which a linker, a loader or the layout of the
// image adds to.
class TValueTerms {
 public:
  // followVariables: a variable stands for the terms of its last value
  // (TAssembler::VariableTerms), so that `X = Y - foo` with `Y = foo` is a
  // number; otherwise a variable is the number it holds.
  TValueTerms(TAssembler& as, bool followVariables) : as_(as), followVariables_(followVariables) {}

  TAssemblerExpression::TValueKind Kind(const TAssemblerExpression& e) {
    if (!Walk(e, -1, 1, 0)) return TAssemblerExpression::TValueKind::Address;
    // Until every name is placed, terms that seem not to cancel may still
    // (`$ - msg` of a constant defined further down, before its section).
    if (unknown_) return TAssemblerExpression::TValueKind::NotYetKnown;
    for (std::size_t i = 0; i < count_; ++i)
      if (terms_[i].second != 0) return TAssemblerExpression::TValueKind::Address;
    return TAssemblerExpression::TValueKind::Number;
  }
  // The terms that do not cancel, and whether a name is not placed yet;
  // false when the value is beyond the walk (an address of its own).
  bool Collect(const TAssemblerExpression& e, TAssembler::TVariableTerms& out) {
    if (!Walk(e, -1, 1, 0)) return false;
    out.Unknown = unknown_;
    for (std::size_t i = 0; i < count_; ++i)
      if (terms_[i].second != 0) {
        out.Terms.push_back(terms_[i]);
        out.Names.push_back(names_[i]);
      }
    return true;
  }

 private:
  static constexpr std::int64_t kMaxFactor = std::int64_t(1) << 40;
  // Terms kept in place (no allocation: instructions ask in every pass); a
  // value of more terms than this is taken as an address.
  static constexpr std::size_t kMaxTerms = 8;
  TAssembler& as_;
  bool followVariables_;
  std::int64_t budget_ = kMaxAddressConstantNodes;
  std::array<std::pair<const void*, std::int64_t>, kMaxTerms> terms_{};
  std::array<std::int32_t, kMaxTerms> names_{};  // a symbol that is the term, or -1
  std::size_t count_ = 0;
  bool unknown_ = false;  // it names a label or constant no pass has placed yet

  bool Add(const void* key, std::int64_t k, std::int32_t name = -1) {
    for (std::size_t i = 0; i < count_; ++i)
      if (terms_[i].first == key) {
        terms_[i].second += k;
        // A label of the section names it rather than a place.
        if (name >= 0 && names_[i] < 0) names_[i] = name;
        return true;
      }
    if (count_ == kMaxTerms) return false;
    names_[count_] = name;
    terms_[count_++] = {key, k};
    return true;
  }
  // The place of constant `owner`'s definition (its section), or of the
  // value itself (owner -1: the current section); a constant no pass has
  // placed yet is a term of its own, that nothing cancels.
  const void* PlaceKey(std::int32_t owner) {
    if (owner < 0) return as_.CurrentSection;
    const TAssembler::TConstantPlace* p = as_.ConstantPlace(owner);
    return p ? static_cast<const void*>(p->Section) : static_cast<const void*>(as_.Symbol(owner));
  }
  // A place's term, named as the place of its section where it is one.
  bool AddPlace(std::int32_t owner, std::int64_t k) {
    const bool section = owner < 0 || as_.ConstantPlace(owner);
    return Add(PlaceKey(owner), k, section ? TAssembler::TVariableTerms::kPlaceTerm : -1);
  }
  bool Walk(const TAssemblerExpression& e, std::int32_t owner, std::int64_t k, int depth) {
    if (--budget_ < 0 || depth > as_.Limits.MaxExpressionDepth || k > kMaxFactor || k < -kMaxFactor) return false;
    switch (e.Operation) {
      case 'h': case 'H': {
        TAssemblerSection* section = nullptr;
        if (e.Operation == 'H' && as_.PlaceSection(e.Index, section))
          return Add(section, k, TAssembler::TVariableTerms::kPlaceTerm);
        return AddPlace(owner, k);
      }
      case 'v': {
        // A name under __NO_RELOCATION__ is still an address of the layout
        // (a PE image adds its section's address when it is laid out).
        if (e.Flags & (TAssemblerExpression::kPlaceOf | TAssemblerExpression::kSectionStartOf))
          return AddPlace(e.Index, k);
        const TUserSymbol* s = as_.Symbol(e.Index);
        if (!s) return true;
        if (s->SymbolType == ustImport || (s->External && s->SymbolType == ustLabel)) return Add(s, k, e.Index);
        if (IsLabelLike(s->SymbolType)) {
          const std::int32_t name = (e.Flags & TAssemblerExpression::kNoRelocation) || s->SymbolType != ustLabel ? -1 : e.Index;
          if (s->Defined) return Add(s->Section, k, name);
          // Not placed yet: taken to lie in the current section, as a jump
          // takes its target to be in reach, until a pass places it.
          unknown_ = true;
          return Add(as_.CurrentSection, k, name);
        }
        if (s->SymbolType == ustUndefined) unknown_ = true;
        if (s->SymbolType == ustVariable && followVariables_) {
          const auto it = as_.VariableTerms.find(s);
          if (it == as_.VariableTerms.end()) return true;
          if (it->second.Unknown) unknown_ = true;
          const TAssembler::TVariableTerms& v = it->second;
          for (std::size_t i = 0; i < v.Terms.size(); ++i) {
            const auto& [key, factor] = v.Terms[i];
            if (factor > kMaxFactor || factor < -kMaxFactor) return false;
            if (!Add(key, k * factor, i < v.Names.size() ? v.Names[i] : -1)) return false;
          }
          return true;
        }
        if (s->SymbolType == ustConstant && s->Expression) {
          if (s->PlacedInPass < 2) unknown_ = true;
          const TAssemblerExpression* form = as_.ConstantForm(e.Index);
          return depth < as_.Limits.MaxPasses && Walk(form ? *form : *s->Expression, e.Index, k, depth + 1);
        }
        return true;
      }
      case '+': case '-':
        if (!e.Left || !e.Right) return Walk1(e, owner, depth);
        return Walk(*e.Left, owner, k, depth + 1) && Walk(*e.Right, owner, e.Operation == '-' ? -k : k, depth + 1);
      case '_':
        return !e.Left || Walk(*e.Left, owner, -k, depth + 1);
      case '(': case '$': case 'k': case 't': case 'm': case 'p': case 'o':
        return !e.Left || Walk(*e.Left, owner, k, depth + 1);
      case '*': {
        std::int64_t n = 0;
        if (e.Left && e.Right && e.Right->Operation == 'x' && e.Right->IntegerFitsInt64(n))
          return Walk(*e.Left, owner, k * std::clamp(n, -kMaxFactor - 1, kMaxFactor + 1), depth + 1);
        if (e.Left && e.Right && e.Left->Operation == 'x' && e.Left->IntegerFitsInt64(n))
          return Walk(*e.Right, owner, k * std::clamp(n, -kMaxFactor - 1, kMaxFactor + 1), depth + 1);
        return Walk1(e, owner, depth);
      }
      default:
        return Walk1(e, owner, depth);
    }
  }
  // Any other operator: a number when the terms of each operand cancel.
  bool Walk1(const TAssemblerExpression& e, std::int32_t owner, int depth) {
    for (const TAssemblerExpression* c : {e.Left.get(), e.Right.get(), e.Third.get()}) {
      if (!c) continue;
      const auto saved = terms_;
      const std::size_t savedCount = count_;
      count_ = 0;
      bool ok = Walk(*c, owner, 1, depth + 1);
      for (std::size_t i = 0; ok && i < count_; ++i) ok = terms_[i].second == 0;
      terms_ = saved;
      count_ = savedCount;
      if (!ok) return false;
    }
    return true;
  }
};

}  // namespace

TAssemblerExpression::TValueKind TAssemblerExpression::KindOfValue(TAssembler& as, bool followVariables) const {
  // Most values name no symbol and no place, or one label alone.
  if (Operation == 'x' && !Left && !Right && !Third) return TValueKind::Number;
  if (Operation == 'v' && Flags == 0 && !Left && !Right && !Third) {
    const TUserSymbol* s = as.Symbol(Index);
    if (s && IsLabelLike(s->SymbolType)) return TValueKind::Address;
  }
  return TValueTerms(as, followVariables).Kind(*this);
}

void TAssembler::NoteVariableTerms(const TUserSymbol* variable, const TAssemblerExpression* value) {
  TVariableTerms terms;
  if (value && !TValueTerms(*this, true).Collect(*value, terms)) {
    terms.Terms = {{variable, 1}};
    terms.Names = {-1};
  }
  if (terms.Terms.size() == 1 && terms.Terms[0].second == 1 && terms.Names.size() == 1 && terms.Names[0] >= 0) {
    TUserSymbol* label = Symbol(terms.Names[0]);
    const TAssemblerValue value = variable->Value.Get();
    if (label && label->SymbolType == ustLabel && value.ValueType == avtInteger &&
        IntegerValueFitsInBits(value.IntegerValue, 64)) {
      terms.HasRest = true;
      terms.RestKnown = label->Defined && !terms.Unknown;
      terms.Rest = std::int64_t(std::uint64_t(IntegerValueGetInt64(value.IntegerValue)) - std::uint64_t(label->Offset));
    }
  }
  terms.AssignedInPass = PassStamp();
  if (terms.Terms.empty() && !terms.Unknown) VariableTerms.erase(variable);
  else VariableTerms[variable] = std::move(terms);
}

bool TAssemblerExpression::ContainsUndefinedName(TAssembler& as) const {
  if (Operation == 'v' && !(Flags & (kPlaceOf | kSectionStartOf))) {
    const TUserSymbol* s = as.Symbol(Index);
    if (!s || s->SymbolType == ustUndefined) return true;
  }
  return (Left && Left->ContainsUndefinedName(as)) || (Right && Right->ContainsUndefinedName(as)) ||
         (Third && Third->ContainsUndefinedName(as));
}

bool TAssemblerExpression::StandsForAddress(TAssembler& as) const { return KindOfValue(as) == TValueKind::Address; }

bool TAssemblerExpression::IsFreeOfLabels(TAssembler& as) const {
  if (Operation == 'v') {
    TUserSymbol* s = as.Symbol(Index);
    if (s && IsLabelLike(s->SymbolType)) return false;
  }
  return (!Left || Left->IsFreeOfLabels(as)) && (!Right || Right->IsFreeOfLabels(as)) &&
         (!Third || Third->IsFreeOfLabels(as));
}

TUserSymbol* TAssemblerExpression::FindLabelSymbol(TAssembler& as) const {
  if (Operation == 'v' && !(Flags & 1)) {
    TUserSymbol* s = as.Symbol(Index);
    if (s && (s->SymbolType == ustLabel || s->SymbolType == ustImport)) return s;
  }
  if (Left)
    if (auto* s = Left->FindLabelSymbol(as)) return s;
  if (Right)
    if (auto* s = Right->FindLabelSymbol(as)) return s;
  if (Third)
    if (auto* s = Third->FindLabelSymbol(as)) return s;
  return nullptr;
}

namespace {

// ContainsValueType with a budget of nodes: constants that name each other
// several times over eight levels would be walked exponentially often
// (a 240-byte source took 20 s). A walk beyond the budget answers yes, which
// only keeps the simplifier from reordering (what it does for strings).
bool ContainsType(TAssembler& as, const TAssemblerExpression& e, TAssemblerValueType type, int depth,
                  std::int64_t& budget) {
  if (depth > 8) return false;
  if (--budget < 0) return true;
  if (e.Operation == 'x' && e.ValueType() == type) return true;
  if (e.Operation == 'v') {
    if (const TUserSymbol* s = as.Symbol(e.Index)) {
      if (s->SymbolType == ustVariable && s->Value.Type() == type) return true;
      if (s->SymbolType == ustConstant &&
          (s->Value.Type() == type || (s->Expression && ContainsType(as, *s->Expression, type, depth + 1, budget))))
        return true;
    }
  }
  for (const TAssemblerExpression* c : {e.Left.get(), e.Right.get(), e.Third.get()})
    if (c && ContainsType(as, *c, type, depth, budget)) return true;
  return false;
}

}  // namespace

bool TAssemblerExpression::ContainsValueType(TAssembler& as, TAssemblerValueType type, int depth) const {
  std::int64_t budget = 10 * kMaxAddressConstantNodes;
  return ContainsType(as, *this, type, depth, budget);
}

bool TAssemblerExpression::SameTree(const TAssemblerExpression* o) const {
  if (!o) return false;
  if (Operation != o->Operation || ValueType() != o->ValueType() || Index != o->Index || Flags != o->Flags)
    return false;
  if (ValueType() != avtNone) {
    if (valueKind_ == kValueSmall && o->valueKind_ == kValueSmall) {
      if (small_ != o->small_) return false;
    } else if (!ValuesEqual(Value(), o->Value())) {
      return false;
    }
  }
  if (bool(Left) != bool(o->Left) || bool(Right) != bool(o->Right) || bool(Third) != bool(o->Third)) return false;
  return (!Left || Left->SameTree(o->Left.get())) && (!Right || Right->SameTree(o->Right.get())) &&
         (!Third || Third->SameTree(o->Third.get()));
}

bool TAssemblerExpression::ContainsTree(const TAssemblerExpression* o) const {
  if (!o) return false;
  if (SameTree(o)) return true;
  return (Left && Left->ContainsTree(o)) || (Right && Right->ContainsTree(o)) || (Third && Third->ContainsTree(o));
}

void TAssemblerExpression::ExcludeFromLabelSearch() {
  if (Operation == 'v') Flags |= 1;
  if (Left) Left->ExcludeFromLabelSearch();
  if (Right) Right->ExcludeFromLabelSearch();
  if (Third) Third->ExcludeFromLabelSearch();
}

bool TAssemblerExpression::SimplifyOperands(TAssembler& as) {
  bool changed = false;
  if (Left) changed |= Left->Simplify(as);
  if (Right) changed |= Right->Simplify(as);
  if (Third) changed |= Third->Simplify(as);
  if (Operation == 'v')
    if (TUserSymbol* s = as.Symbol(Index)) s->MarkUsed(as);
  return changed;
}

namespace {

bool IsX(const TExpressionPtr& e) { return e && e->Operation == 'x'; }
bool IsIntX(const TExpressionPtr& e) { return IsX(e) && e->ValueType() == avtInteger; }
bool IsIntZeroX(const TExpressionPtr& e) { return IsX(e) && ValueIsIntegerZero(e->Value()); }
// a * k with k an integer constant
bool IsScaled(const TExpressionPtr& e) { return e && e->Operation == '*' && e->Left && IsIntX(e->Right); }

// Which operands beside the left one evaluating e reads, whatever the
// values of the names in them: all, but of `?:` only the branch that a
// constant condition selects, and of `&&` and `||` the right one only when
// a constant left one leaves the result open (the evaluator passes over the
// others).
void OperandsRead(const TAssemblerExpression& e, bool& right, bool& third) {
  right = third = true;
  if (e.Operation != '?' && e.Operation != 'l' && e.Operation != 'L') return;
  right = third = false;
  if (!e.Left || e.Left->Operation != 'x' || e.Left->ValueType() != avtInteger) return;
  const bool zero = IntegerValueIsZero(e.Left->IntegerValue());
  if (e.Operation == '?') {
    right = !zero;
    third = zero;
  } else {
    right = (e.Operation == 'L') != zero;
  }
}

// Notes, for the statement being parsed, the names of a tree that a fold is
// about to take away and that no statement has defined yet, and its
// placeholders (__PARAMETER__(n)): those that
// evaluating the tree as written would read (OperandsRead), so that
// `(__DEFINED__(X) ? X : 0) * 0` stays as silent as it is unfolded. A fold
// frees the tree, so each node is walked once.
void NoteFoldedNames(TAssembler& as, const TAssemblerExpression* tree) {
  if (!as.FoldedNames || !tree) return;
  std::vector<const TAssemblerExpression*> todo{tree};
  while (!todo.empty()) {
    const TAssemblerExpression* e = todo.back();
    todo.pop_back();
    if (e->Operation == 'v' && !(e->Flags & (TAssemblerExpression::kPlaceOf | TAssemblerExpression::kSectionStartOf))) {
      const TUserSymbol* s = as.Symbol(e->Index);
      if (!s || s->SymbolType == ustUndefined) as.FoldedNames->push_back(e->Index);
    }
    if (e->Operation == 'P' && e->Index >= 0) as.FoldedNames->push_back(-1 - e->Index);
    bool right, third;
    OperandsRead(*e, right, third);
    if (e->Left) todo.push_back(e->Left.get());
    if (e->Right && right) todo.push_back(e->Right.get());
    if (e->Third && third) todo.push_back(e->Third.get());
  }
}

}  // namespace

bool TAssemblerExpression::Simplify(TAssembler& as) {
  // The walk recurses as deep as the tree; the rules, with their values and
  // 1024-bit integers, take their room on the stack once per node, not once
  // per level of the walk.
  bool changed = false;
  if (Left) changed |= Left->Simplify(as);
  // What a fold takes out of a part that evaluation may pass over (a branch
  // of `?:`, the right operand of `&&` and `||`) is not noted: unfolded, it
  // would not be reported either.
  std::vector<std::int32_t>* const names = as.FoldedNames;
  bool right = true, third = true;
  if (names) OperandsRead(*this, right, third);
  if (!right) as.FoldedNames = nullptr;
  if (Right) changed |= Right->Simplify(as);
  as.FoldedNames = third ? names : nullptr;
  if (Third) changed |= Third->Simplify(as);
  as.FoldedNames = names;
  return SimplifyNode(as) || changed;
}

bool TAssemblerExpression::SimplifyNode(TAssembler& as) {
  // Folding combines constants only: what it computes is final.
  const TFinalValues final(as);
  constexpr bool changed = false;
  const char op = Operation;
  TIntegerValue zero;

  // Unary rules.
  if ((op == '(' || op == '!' || op == '_') && Left && !Right) {
    if (IsX(Left)) {
      TAssemblerValue v = Left->Value();
      if (op == '!') {
        TAssemblerValue r;
        ValueNot(r, as, v, true);
        v = std::move(r);
      } else if (op == '_') {
        TAssemblerValue r;
        ValueNegate(r, as, v, true);
        v = std::move(r);
      }
      Operation = 'x';
      SetValue(std::move(v));
      Index = 0;
      Flags = 0;
      Left.reset();
      return true;
    }
    if (op == '(') {
      const char lo = Left->Operation;
      if (lo == 'r' || lo == 'v') {
        Operation = lo;
        CopyValueFrom(*Left);
        Index = Left->Index;
        Flags = Left->Flags;
        Left.reset();
        return true;
      }
      if (std::string_view("&*+-/L^l|").find(lo) != std::string_view::npos) {
        TakeOver(std::move(Left));
        return true;
      }
      auto copy = Left->Clone();
      TakeOver(std::move(copy));
      return true;
    }
    return changed;
  }

  const bool binary = std::string_view("#&*+-/<=>S^s{|}").find(op) != std::string_view::npos && op != 0;
  if (binary && Left && Right) {
    // 1: constant before a register -> register first.
    if ((op == '&' || op == '*' || op == '+' || op == '^' || op == '|') && IsX(Left) && Right->Operation == 'r' &&
        !ContainsValueType(as, avtString, 0)) {
      std::swap(Left, Right);
      return true;
    }
    // 2: scaled term first.
    if (op == '+' && Left->Operation != '*' && Right->Operation == '*' && !ContainsValueType(as, avtString, 0)) {
      std::swap(Left, Right);
      return true;
    }
    // 3: (a + b) + c with c inside b -> a + (b + c)
    if (op == '+' && Left->Operation == '+' && Left->Left && Left->Right && Left->Right->ContainsTree(Right.get())) {
      auto a = std::move(Left->Left);
      auto b = std::move(Left->Right);
      auto inner = std::move(Left);
      inner->Left = std::move(b);
      inner->Right = std::move(Right);
      Left = std::move(a);
      Right = std::move(inner);
      return true;
    }
    // 4: (a * k1) * k2 -> a * (k1 * k2)
    if (op == '*' && IsScaled(Left) && IsIntX(Right)) {
      TIntegerValue k;
      if (!IntegerValueMul(k, Left->Right->IntegerValue(), Right->IntegerValue())) as.IntegerOverflow();
      Left->Right->SetIntegerValue(k);
      Right.reset();
      TakeOver(std::move(Left));
      return true;
    }
    // 5/6: a * k +/- a
    if ((op == '+' || op == '-') && IsScaled(Left) && Left->Left->SameTree(Right.get())) {
      TIntegerValue one;
      IntegerValueSetInt64(one, 1);
      const TIntegerValue k = Left->Right->IntegerValue();
      TIntegerValue r;
      if (!(op == '+' ? IntegerValueAdd(r, k, one) : IntegerValueSub(r, k, one))) as.IntegerOverflow();
      Left->Right->SetIntegerValue(r);
      Right.reset();
      TakeOver(std::move(Left));
      return true;
    }
    // 7/8: a * k1 +/- a * k2
    if ((op == '+' || op == '-') && IsScaled(Left) && IsScaled(Right) && Left->Left->SameTree(Right->Left.get())) {
      const TIntegerValue k1 = Left->Right->IntegerValue();
      const TIntegerValue k2 = Right->Right->IntegerValue();
      TIntegerValue r;
      if (!(op == '+' ? IntegerValueAdd(r, k1, k2) : IntegerValueSub(r, k1, k2))) as.IntegerOverflow();
      Left->Right->SetIntegerValue(r);
      Right.reset();
      TakeOver(std::move(Left));
      return true;
    }
    // 9: a + a -> a * 2 (not for strings, which "+" joins)
    if (op == '+' && Left->SameTree(Right.get()) && !ContainsValueType(as, avtString, 0)) {
      Operation = '*';
      Right = std::make_unique<TAssemblerExpression>();
      TIntegerValue two;
      IntegerValueSetInt64(two, 2);
      Right->BecomeInteger(two);
      return true;
    }
    // 10: a - a -> 0
    if (op == '-' && Left->SameTree(Right.get())) {
      NoteFoldedNames(as, Left.get());
      BecomeInteger(zero);
      return true;
    }
    // 11: x & 0, x * 0
    if ((op == '&' || op == '*') && (IsIntZeroX(Left) || IsIntZeroX(Right))) {
      NoteFoldedNames(as, Left.get());
      NoteFoldedNames(as, Right.get());
      BecomeInteger(zero);
      return true;
    }
    // 12: 0 + x
    if (op == '+' && IsIntZeroX(Left)) {
      TakeOver(std::move(Right));
      return true;
    }
    // 13: x op 0, x / 1
    if (((op == '+' || op == '-' || op == 'S' || op == '^' || op == 's' || op == '|') && IsIntZeroX(Right)) ||
        (op == '/' && IsX(Right) && ValueIsIntegerOne(Right->Value()))) {
      auto l = std::move(Left);
      Right.reset();
      TakeOver(std::move(l));
      return true;
    }
    // 14: two constants.
    if (IsX(Left) && IsX(Right)) {
      const TAssemblerValue a = Left->Value();
      const TAssemblerValue b = Right->Value();
      const bool ints = a.ValueType == avtInteger && b.ValueType == avtInteger;
      bool isZero = false;
      switch (op) {
        case '#': case '-': case '^': isZero = ValuesEqual(a, b); break;
        case '=': isZero = !ValuesEqual(a, b); break;
        case '&': case '*': case '/': isZero = ValueIsIntegerZero(a) || ValueIsIntegerZero(b); break;
        case '+':
          if (ints) {
            TIntegerValue s;
            isZero = IntegerValueAdd(s, a.IntegerValue, b.IntegerValue) && IntegerValueIsZero(s);
          }
          break;
        case '<': isZero = ints && IntegerValueCompare(a.IntegerValue, b.IntegerValue) >= 0; break;
        case '>': isZero = ints && IntegerValueCompare(a.IntegerValue, b.IntegerValue) <= 0; break;
        case '{': isZero = ints && IntegerValueCompare(a.IntegerValue, b.IntegerValue) > 0; break;
        case '}': isZero = ints && IntegerValueCompare(a.IntegerValue, b.IntegerValue) < 0; break;
        case 's': case 'S':
          if (ints) {
            TIntegerValue s;
            const std::int32_t n = IntegerShiftCount(b.IntegerValue);
            // A shift that loses bits is no zero: the fold reports it.
            bool exact = true;
            if (op == 's') exact = IntegerValueShiftLeft(s, a.IntegerValue, n);
            else IntegerValueShiftRightArithmetic(s, a.IntegerValue, n);
            isZero = exact && IntegerValueIsZero(s);
          }
          break;
      }
      if (isZero) {
        BecomeInteger(zero);
        return true;
      }
      TAssemblerValue r;
      bool folded = false;
      if (ints) {
        r.ValueType = avtInteger;
        TIntegerValue& o = r.IntegerValue;
        const TIntegerValue &x = a.IntegerValue, &y = b.IntegerValue;
        const int c = IntegerValueCompare(x, y);
        folded = true;
        bool exact = true;
        switch (op) {
          case '=': IntegerValueSetInt64(o, c == 0); break;
          case '#': IntegerValueSetInt64(o, c != 0); break;
          case '<': IntegerValueSetInt64(o, c < 0); break;
          case '>': IntegerValueSetInt64(o, c > 0); break;
          case '{': IntegerValueSetInt64(o, c <= 0); break;
          case '}': IntegerValueSetInt64(o, c >= 0); break;
          case '&': IntegerValueAnd(o, x, y); break;
          case '|': IntegerValueOr(o, x, y); break;
          case '^': IntegerValueXor(o, x, y); break;
          case 's': exact = IntegerValueShiftLeft(o, x, IntegerShiftCount(y)); break;
          case 'S': IntegerValueShiftRightArithmetic(o, x, IntegerShiftCount(y)); break;
          case '+': exact = IntegerValueAdd(o, x, y); break;
          case '-': exact = IntegerValueSub(o, x, y); break;
          case '*': exact = IntegerValueMul(o, x, y); break;
          case '/':
            if (!IntegerValueIsZero(y)) exact = IntegerValueDiv(o, x, y);
            break;
          default: folded = false;
        }
        if (!exact) as.IntegerOverflow();
      } else if (op == '+' || op == '-' || op == '*' || op == '/') {
        const bool numeric = (a.ValueType == avtFloat || a.ValueType == avtInteger) &&
                             (b.ValueType == avtFloat || b.ValueType == avtInteger);
        if (numeric) {
          folded = true;
          switch (op) {
            case '+': ValueAdd(r, as, a, b, true); break;
            case '-': ValueSub(r, as, a, b, true); break;
            case '*': ValueMul(r, as, a, b, true); break;
            case '/': ValueDiv(r, as, a, b, true); break;
          }
        } else if (op == '+' && a.ValueType == avtString && b.ValueType == avtString) {
          folded = true;
          ValueAdd(r, as, a, b, true);
        }
      }
      if (folded) {
        BecomeValue(std::move(r));
        return true;
      }
      return changed;
    }
    // 15: r - r, r ^ r
    if ((op == '-' || op == '^') && Left->Operation == 'r' && Right->Operation == 'r' && Left->Index == Right->Index) {
      BecomeInteger(zero);
      return true;
    }
    return changed;
  }

  if (op == '?' && Left && Right && Third && IsX(Left)) {
    const TAssemblerValue c = Left->Value();
    bool zero2;
    if (c.ValueType == avtInteger) zero2 = IntegerValueIsZero(c.IntegerValue);
    else if (c.ValueType == avtFloat) zero2 = FloatValueIsZero(c);
    else if (c.ValueType == avtString) zero2 = c.StringValue.empty();
    else {
      as.AddError(19);
      return changed;
    }
    auto branch = zero2 ? std::move(Third) : std::move(Right);
    TakeOver(std::move(branch));
    return true;
  }
  if ((op == 'I' || op == 'T' || op == 'f' || op == 'i') && IsX(Left) && !Right) {
    if (op == 'f' && Left->ValueType() == avtInteger && !FloatFormatOfBits(Index)) return changed;
    TAssemblerValue r;
    bool have = false;
    TAssemblerValue a = Left->Value();
    switch (op) {
      case 'f': have = ConvertFloatValue(r, as, a, Index); break;
      case 'i': have = ConvertToInteger(r, as, a); break;
      case 'I': have = ConvertRawInteger(r, a); break;
      case 'T': have = ConvertToStringValue(r, as, a); break;
    }
    if (!have) return changed;
    Operation = 'x';
    SetValue(std::move(r));
    Index = 0;
    Flags = 0;
    Left.reset();
    return true;
  }
  if (op == 'm' && Left && Left->Operation == 'm' && !Right) {
    TakeOver(std::move(Left));
    return true;
  }
  if (op == 'o' && Left && !Right) {
    TakeOver(std::move(Left));
    return true;
  }
  return changed;
}

}  // namespace gd::orvel
