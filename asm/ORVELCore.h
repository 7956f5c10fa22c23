// The x86 assembler library: one TAssembler object takes source text or
// files, builds a code tree, assembles it in presizing passes and a write
// pass, and writes the result (flat binary for now). Faults in the source are
// never exceptions: they become "Error..."/"Warning..." text lines; only the
// first error is kept. This is the library's one public header.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "base/Stream.h"
#include "base/TarvoHashMaps.h"

namespace gd::orvel {

class TAssembler;
struct TCodeItem;

// ---------------------------------------------------------------------------
// 1024-bit two's-complement integers (all arithmetic modulo 2^1024)
// ---------------------------------------------------------------------------

struct TIntegerValue {
  std::array<std::uint32_t, 32> Limbs{};  // limb 0 least significant
};

void IntegerValueSetInt64(TIntegerValue& r, std::int64_t v);
void IntegerValueSetUInt64(TIntegerValue& r, std::uint64_t v);
std::int64_t IntegerValueGetInt64(const TIntegerValue& a);
std::uint64_t IntegerValueGetUInt64(const TIntegerValue& a);
// The arithmetic operations store their result modulo 2^1024 and return
// whether it is the exact one (within -2^1023 to 2^1023-1): the evaluator
// reports the others instead of writing a wrapped value.
bool IntegerValueAdd(TIntegerValue& r, const TIntegerValue& a, const TIntegerValue& b);
bool IntegerValueSub(TIntegerValue& r, const TIntegerValue& a, const TIntegerValue& b);
bool IntegerValueNegate(TIntegerValue& r, const TIntegerValue& a);
void IntegerValueNot(TIntegerValue& r, const TIntegerValue& a);
void IntegerValueAnd(TIntegerValue& r, const TIntegerValue& a, const TIntegerValue& b);
void IntegerValueOr(TIntegerValue& r, const TIntegerValue& a, const TIntegerValue& b);
void IntegerValueXor(TIntegerValue& r, const TIntegerValue& a, const TIntegerValue& b);
bool IntegerValueIsZero(const TIntegerValue& a);
bool IntegerValueIsOne(const TIntegerValue& a);
bool IntegerValueIsNegative(const TIntegerValue& a);
bool IntegerValueEqual(const TIntegerValue& a, const TIntegerValue& b);
int IntegerValueCompare(const TIntegerValue& a, const TIntegerValue& b);
int IntegerValueCompareUnsigned(const TIntegerValue& a, const TIntegerValue& b);
bool IntegerValueFitsIn32Bits(const TIntegerValue& a);
bool IntegerValueFitsInBits(const TIntegerValue& a, int n);
void IntegerValueShl(TIntegerValue& r, const TIntegerValue& a, int count);
void IntegerValueShr(TIntegerValue& r, const TIntegerValue& a, int count);
bool IntegerValueShiftLeft(TIntegerValue& r, const TIntegerValue& a, std::int32_t count);
void IntegerValueShiftRightArithmetic(TIntegerValue& r, const TIntegerValue& a, std::int32_t count);
bool IntegerValueMul(TIntegerValue& r, const TIntegerValue& a, const TIntegerValue& b);
bool IntegerValueDiv(TIntegerValue& r, const TIntegerValue& a, const TIntegerValue& b);
// A shift count judged on its whole value: below 1 stays as it is (no
// shift), beyond 32 bits counts as 1024 (everything shifted out).
std::int32_t IntegerShiftCount(const TIntegerValue& count);
// Reads an integer from text at a 1-based start (blanks, sign, 0x/0b/0o/0d
// radix forms); stops silently at the first non-digit.
void IntegerValueParse(TIntegerValue& r, std::string_view text, int start = 1);
std::string IntegerValueToString(const TIntegerValue& a);

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

enum TAssemblerValueType : std::int32_t { avtNone = 0, avtInteger = 1, avtFloat = 2, avtString = 3 };

struct TAssemblerValue {
  std::string StringValue;
  TAssemblerValueType ValueType = avtNone;
  TIntegerValue IntegerValue;
  std::array<std::uint8_t, 64> FloatValue{};
  std::int32_t FloatSize = 0;
};

TAssemblerValue MakeIntegerValue(std::int64_t v);
TAssemblerValue MakeStringValue(std::string s);

void ValueAdd(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
void ValueSub(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
void ValueMul(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
void ValueDiv(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
void ValueNegate(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, bool report);
void ValueNot(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, bool report);
void ValueAnd(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
void ValueOr(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
void ValueXor(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
void ValueShiftLeft(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b,
                    bool report);
void ValueShiftRight(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b,
                     bool report);
int ValueCompare(TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report);
std::int64_t ValueToInt64(TAssembler& as, const TAssemblerValue& a, bool report);
void ValueToIntegerValue(TIntegerValue& r, TAssembler& as, const TAssemblerValue& a, bool report);
std::string ValueToString(TAssembler& as, const TAssemblerValue& a);
bool FloatValueIsZero(const TAssemblerValue& a);
bool ValuesEqual(const TAssemblerValue& a, const TAssemblerValue& b);
bool ValueIsIntegerOne(const TAssemblerValue& v);
bool ValueIsIntegerZero(const TAssemblerValue& v);
// Clears count bits, most significant bit of each byte first, byte 0 first.
void ClearBits(std::uint8_t* bytes, int count);
// Text of a 4- or 8-byte float as the value operators print it.
std::string FloatValueText(const TAssemblerValue& a);

// ---------------------------------------------------------------------------
// Float constants
// ---------------------------------------------------------------------------

struct TFloatFormat {
  std::int32_t Bytes;
  std::int32_t MantissaBits;
  std::int32_t ExplicitOne;
  std::int32_t ExponentBits;
};

inline constexpr TFloatFormat FloatFormat8{1, 3, 0, 4};
inline constexpr TFloatFormat FloatFormat16{2, 10, 0, 5};
inline constexpr TFloatFormat FloatFormat32{4, 23, 0, 8};
inline constexpr TFloatFormat FloatFormat64{8, 52, 0, 11};
inline constexpr TFloatFormat FloatFormat80{10, 63, 1, 15};
inline constexpr TFloatFormat FloatFormat128{16, 112, 0, 15};
inline constexpr TFloatFormat FloatFormat256{32, 236, 0, 19};
inline constexpr TFloatFormat FloatFormat512{64, 488, 0, 23};

// The format of a bit count (8 ... 512) or a byte count; nullptr for others.
const TFloatFormat* FloatFormatOfBits(int bits);
const TFloatFormat* FloatFormatOfBytes(int bytes);

class EStringToFloat : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes format.Bytes bytes (little-endian). Malformed text raises
// EStringToFloat; nothing is written then.
bool StringToFloat(std::string_view text, std::uint8_t* out, const TFloatFormat& format);
// Binary text ("0b1.1p-2", "Inf", "QNaN", packed "0p...") that StringToFloat
// reads back to the same bytes.
std::string FloatToString(const std::uint8_t* bytes, const TFloatFormat& format);
std::string EscapeString(std::string_view text);
std::string EncodeUTF8CodePoint(std::uint32_t codePoint);

// ---------------------------------------------------------------------------
// Expression trees
// ---------------------------------------------------------------------------

class TAssemblerExpression {
 public:
  char Operation = 0;

 private:
  // The kind of the node's value (see ValueType below), declared here so
  // that it shares a word with Operation: a node is 56 bytes.
  enum : std::uint8_t { kValueNone = 0, kValueSmall = 1, kValueHeld = 2, kValueFloat = 3 };
  std::uint8_t valueKind_ = kValueNone;
  std::uint8_t floatSize_ = 0;  // kValueFloat: the float's size; its bytes are in small_

 public:
  std::int32_t Index = 0;
  // Bit 0 (kNoRelocation) of a "v" node: named under __NO_RELOCATION__.
  // A "v" node with kPlaceOf or kSectionStartOf stands for the `$` or `$$`
  // of constant Index's definition: what a fix-up's copy of a constant
  // defined further down holds for them (Bind).
  static constexpr std::uint32_t kNoRelocation = 1, kPlaceOf = 2, kSectionStartOf = 4;
  std::uint32_t Flags = 0;
  std::unique_ptr<TAssemblerExpression> Left, Right, Third;

  // The node's constant (leaves, and the names some operators carry). Most
  // nodes have none, a plain 64-bit integer or a float of at most 8 bytes,
  // which the node keeps in place; any other value is held apart, so
  // operator nodes stay small.
  TAssemblerValueType ValueType() const {
    switch (valueKind_) {
      case kValueSmall: return avtInteger;
      case kValueFloat: return avtFloat;
      case kValueHeld: return held_->ValueType;
      default: return avtNone;
    }
  }
  TAssemblerValue Value() const;
  void GetValue(TAssemblerValue& result) const;
  void SetValue(TAssemblerValue v);
  // Sets the integer constant n (kept in place when it fits in 64 bits).
  void SetInteger(const TIntegerValue& n);
  void ClearValue() {
    valueKind_ = kValueNone;
    held_.reset();
  }
  // The integer of an integer constant (also for one held apart).
  TIntegerValue IntegerValue() const;
  // True, with n set, when the value is an integer that fits in 64 bits.
  bool IntegerFitsInt64(std::int64_t& n) const;
  void SetIntegerValue(const TIntegerValue& n);

  TAssemblerExpression() = default;
  ~TAssemblerExpression();
  TAssemblerExpression(const TAssemblerExpression&) = delete;
  TAssemblerExpression& operator=(const TAssemblerExpression&) = delete;

  // Deep copy of source into this node (a nil source changes nothing).
  void Assign(const TAssemblerExpression* source);
  std::unique_ptr<TAssemblerExpression> Clone() const;
  void SubstituteParameters(const std::vector<std::unique_ptr<TAssemblerExpression>>* arguments);
  // What an evaluation reports. Errors: everything. Quiet: none of the
  // value operations' errors, and a name that is never defined only as a
  // warning in the write pass (a condition, as the dialect gives it). Output:
  // none of the value operations' errors either, for values evaluated before
  // their form is known, but a name that is never defined is an error in the
  // write pass, as it is for an immediate: the value goes into the output
  // (a displacement, whose form may leave it out when it is 0, a shift count,
  // a section's flags), and a misspelled name must not assemble as 0.
  enum class TReports : std::uint8_t { Errors, Output, Quiet };
  void Evaluate(TAssemblerValue& result, TAssembler& as, TReports reports) const;
  // suppressErrors: Quiet, else Errors.
  void Evaluate(TAssemblerValue& result, TAssembler& as, bool suppressErrors) const {
    Evaluate(result, as, suppressErrors ? TReports::Quiet : TReports::Errors);
  }
  void Bind(TAssembler& as, bool suppressErrors);
  // Bind's form of a "=" variable that holds an address (false: none).
  // flatImages: also where the number is the address (a flat image's).
  bool WriteOutVariable(TAssembler& as, const TAssemblerValue& v, bool flatImages = false);
  // Bind's treatment of the "=" variables (and structure members) of the
  // tree alone: written out (WriteOutVariable) or frozen to their values.
  void BindVariables(TAssembler& as);
  // Names a "=" variable; holdingAddress: one last assigned an address
  // (TAssembler::VariableTerms).
  bool NamesVariable(TAssembler& as, bool holdingAddress = false) const;
  bool Simplify(TAssembler& as);
  bool SimplifyOperands(TAssembler& as);
  bool ContainsOperation(std::string_view operations) const;
  std::uint32_t RelocationFlags() const;
  bool ReferencesLabel(TAssembler& as) const;
  bool IsFreeOfLabels(TAssembler& as) const;
  class TUserSymbol* FindLabelSymbol(TAssembler& as) const;
  // What a value is to the layout, in every target: a number, when its
  // relocatable terms cancel (each external or import on its own, the
  // labels and places, `$` and `$$`, of one section or of the flat image
  // together, followed through the constants it names, also those defined
  // further down, which ReferencesLabel sees as plain names): `L0 - L3`,
  // `$ - msg`; an address otherwise, which a linker, a loader or the image's
  // layout adds to, so that it takes a field's full width as a label does;
  // not yet known, while it names a label or constant that no pass has
  // placed yet (a label alone is an address all the same). An answer that
  // would cost more than a bounded walk is an address.
  enum class TValueKind : std::uint8_t { Number, Address, NotYetKnown };
  // followVariables: a "=" variable counts as the terms of the value it was
  // last assigned (TAssembler::VariableTerms) rather than as the number it
  // holds, so that one assigned an address is an address and one whose
  // labels cancel (`X = Y - foo` with `Y = foo`) a number.
  TValueKind KindOfValue(TAssembler& as, bool followVariables = false) const;
  // KindOfValue is Address: the value takes the full width of its field.
  bool StandsForAddress(TAssembler& as) const;
  bool ContainsValueType(TAssembler& as, TAssemblerValueType type, int depth) const;
  // Whether a "v" node names a symbol not defined (yet).
  bool ContainsUndefinedName(TAssembler& as) const;
  bool SameTree(const TAssemblerExpression* other) const;
  bool ContainsTree(const TAssemblerExpression* other) const;
  void ExcludeFromLabelSearch();
  // Number of nodes of the tree.
  std::size_t NodeCount() const;

  // A plain constant: a leaf holding a 64-bit integer (float size 0) or a
  // float of at most 8 bytes (its size), without index or flags.
  // PlainConstant reads one (false for any other node); SetPlainConstant
  // makes this node one.
  bool PlainConstant(std::uint64_t& bits, std::uint8_t& floatSize) const;
  void SetPlainConstant(std::uint64_t bits, std::uint8_t floatSize);
  // True, with text set, when this node is a leaf holding a string.
  bool PlainString(std::string& text) const;
  // The value a leaf holds apart (an integer beyond 64 bits, a float wider
  // than eight bytes, a string), or nil for any other node.
  const TAssemblerValue* PlainHeldValue() const;
  // True, with index set, when this node is a bare symbol (no value, index
  // or flags of its own).
  bool PlainSymbol(std::int32_t& index) const;

  // Rewrites this node into the integer constant n (children freed).
  void BecomeInteger(const TIntegerValue& n);
  // The node becomes the constant v (its children dropped).
  void BecomeValue(TAssemblerValue v);
  // Takes over the contents and children of x (x is left empty).
  void TakeOver(std::unique_ptr<TAssemblerExpression> x);

 private:
  std::int64_t small_ = 0;
  std::unique_ptr<TAssemblerValue> held_;
  void CopyValueFrom(const TAssemblerExpression& source);
  // One rule of the simplifier applied to this node alone; true when it
  // rewrote the node.
  [[gnu::noinline]] bool SimplifyNode(TAssembler& as);
  // The cases of Evaluate that keep values of their own while they evaluate
  // their operands, apart from the walk, so that each level of it is small.
  [[gnu::noinline]] void EvaluateUnary(TAssemblerValue& result, TAssembler& as, TReports reports) const;
  [[gnu::noinline]] void EvaluateBinary(TAssemblerValue& result, TAssembler& as, TReports reports) const;
  [[gnu::noinline]] void EvaluateLogical(TAssemblerValue& result, TAssembler& as, TReports reports) const;
  [[gnu::noinline]] void EvaluateConditional(TAssemblerValue& result, TAssembler& as, TReports reports) const;
  [[gnu::noinline]] void EvaluateSymbol(TAssemblerValue& result, TAssembler& as, TReports reports) const;
  [[gnu::noinline]] void EvaluateFunction(TAssemblerValue& result, TAssembler& as, TReports reports) const;
  [[gnu::noinline]] void EvaluateConversion(TAssemblerValue& result, TAssembler& as, TReports reports) const;
  [[gnu::noinline]] void EvaluateLeaf(TAssemblerValue& result, TAssembler& as) const;
};

using TExpressionPtr = std::unique_ptr<TAssemblerExpression>;

// ---------------------------------------------------------------------------
// Symbols
// ---------------------------------------------------------------------------

enum TUserSymbolType : std::uint8_t {
  ustUndefined = 0,
  ustLabel = 1,
  ustVariable = 2,
  ustDefine = 4,
  ustMacro = 5,
  ustImport = 7,
  ustSegment = 8,
  ustStruct = 9,
  ustConstant = 11,
  ustStructMember = 12,
};

struct TAssemblerSection;
struct TAssemblerSegment;

// A symbol's value (variables, constants, structures and their members),
// held apart: most symbols are labels and have none. Unset, it reads as a
// value of type avtNone.
// Most values are integers of a few bytes (an EQU every few lines of a
// constant-heavy source): such an integer is kept in the word itself, as
// 2n + 1; any other value is held apart, the word pointing at it; 0 is no
// value.
class TSymbolValue {
 public:
  TSymbolValue() = default;
  TSymbolValue(const TSymbolValue& other) { *this = other; }
  TSymbolValue& operator=(const TSymbolValue& other);
  TSymbolValue& operator=(TAssemblerValue value);
  ~TSymbolValue() { Release(); }
  TAssemblerValue Get() const;
  operator TAssemblerValue() const { return Get(); }
  TAssemblerValueType Type() const {
    if (const TAssemblerValue* held = Held()) return held->ValueType;
    return word_ ? avtInteger : avtNone;
  }

 private:
  std::uintptr_t word_ = 0;
  const TAssemblerValue* Held() const {
    return (word_ & 1) == 0 && word_ != 0 ? reinterpret_cast<const TAssemblerValue*>(word_) : nullptr;
  }
  void Release();
};

// A macro's definition, held apart: few symbols are macros.
struct TMacroDefinition {
  std::string Body;
  std::int32_t MultiLine = 0;
  std::int32_t Variadic = 0;
  std::int32_t ParameterCount = 0;
  std::int32_t LocalCount = 0;
};

class TUserSymbol {
 public:
  TUserSymbol(std::string name, std::string writtenName) : Name(std::move(name)), WrittenName(std::move(writtenName)) {}

  // Ordered to keep the record small: a source may hold a label every few
  // lines.
  TUserSymbolType SymbolType = ustUndefined;
  bool Defined = false;
  bool Used = false;
  bool InSymbolTable = false;
  bool External = false;
  bool Public = false;
  // A constant whose definition names `$` or `$$`: its place is kept for
  // the fix-ups that write it out (TAssembler::ConstantPlace).
  bool PlaceDependent : 1 = false;
  // A constant whose definition named a "=" variable holding an address:
  // read as a name below it too (TAssembler::ConstantForm), not written
  // out as the variable, which later assignments may change.
  bool NamesAddressVariable : 1 = false;
  // A constant defined more than once in one pass (EQU again, or in a loop):
  // a value read ahead of its definition has no one value to settle to.
  bool Reassigned : 1 = false;
  // A "=" variable whose last assignment while parsing named a label, a
  // place or another such variable: the value it held at that point is
  // known only once the items parsed so far are laid out.
  bool LayoutDependent : 1 = false;
  std::int32_t SymbolTableIndex = -1;
  std::int32_t ELFSymbolIndex = -1;
  std::int32_t ImportIndex = -1;  // index in the import list, -1 for none
  std::int32_t ExportIndex = -1;  // index in the export list, -1 for none
  // 2 * CurrentPass + WritePass of the label's last placement, or of the
  // constant's last definition.
  std::int32_t PlacedInPass = 0;
  // A constant's: the pass in which its value was read before its
  // definition (the value of the pass before).
  std::int32_t ReadAheadInPass = 0;
  std::string Name;
  std::string WrittenName;
  // A constant's defining expression: the tree of its (last) EQU
  // statement's item, which lives as long as the code tree; not a copy of
  // its own, as a source may define a constant every few lines.
  const TAssemblerExpression* Expression = nullptr;
  TAssemblerSegment* Segment = nullptr;
  TAssemblerSection* Section = nullptr;
  std::int64_t Offset = 0;
  TSymbolValue Value;
  std::int64_t PlacedEpoch = 0;   // the pass's LayoutEpoch at that placement

  // The macro definition: read as empty when the symbol has none; Set
  // allocates it.
  const TMacroDefinition& Macro() const { return macro_ ? *macro_ : NoMacro(); }
  TMacroDefinition& SetMacro() {
    if (!macro_) macro_ = std::make_unique<TMacroDefinition>();
    return *macro_;
  }

  void SetValue(TAssembler& as, const TAssemblerExpression* source);
  void GetValue(TAssemblerValue& result, TAssembler& as);
  void MarkUsed(TAssembler& as);

 private:
  static const TMacroDefinition& NoMacro();
  std::unique_ptr<TMacroDefinition> macro_;
};

// Character trie of names with sorted sibling lists; nodes live in one
// vector and refer to each other by index (no recursion to free them).
class TSymbolTree {
 public:
  bool Add(std::string_view name, std::uint8_t kind, std::int32_t data, bool replace);
  bool Find(std::string_view name, std::uint8_t& kind, std::int32_t& data) const;
  void Clear();

 private:
  struct Node {
    std::uint8_t Character = 0;
    std::uint8_t Kind = 0;
    bool HasValue = false;
    std::int32_t Data = 0;
    std::int32_t Up = -1, Down = -1, Previous = -1, Next = -1;
  };
  std::int32_t NewNode(std::uint8_t c, std::int32_t up);
  std::vector<Node> nodes_;
  std::int32_t root_ = -1;
};

// String to signed 64-bit map (string tables of the object writers): a face
// on the shared hash maps; missing keys read as -1.
struct TStringInt64Traits {
  static std::uint32_t Hash(const std::string& k) { return gd::tarvo_detail::HashBytes(k); }
  static std::int64_t Missing() { return -1; }
  static std::string EmptyKey() { return std::string(); }
};
using TStringIntegerPairHashMap = gd::tarvo_detail::PairHashMap<std::string, std::int64_t, TStringInt64Traits>;

// ---------------------------------------------------------------------------
// Code items, sections, fix-ups
// ---------------------------------------------------------------------------

// The record of one value of a cikDataList item: its kind, then its word.
inline constexpr std::size_t kDataRecordSize = 9;

enum TCodeItemKind : std::uint8_t {
  cikNone = 0, cikRoot = 1, cikInstruction = 2, cikLabel = 3, cikAssignment = 4, cikTimes = 5, cikData = 6,
  cikRawData = 7, cikDataInteger = 8, cikDataFloat = 9, cikDataString = 10, cikDataSymbol = 11,
  cikDataSymbolDifference = 12, cikDataList = 13, cikReserve = 24, cikEntryPoint = 32, cikOrg = 33, cikStartOffset = 34, cikAlign = 35,
  cikCPU = 36, cikBits = 37, cikTargetStack = 38, cikTargetHeap = 39, cikTargetCodeBase = 40,
  cikTargetImageBase = 41, cikLibrary = 44, cikImport = 45, cikExport = 46, cikRepeat = 47, cikWhile = 48,
  cikIf = 49, cikEnd = 50, cikSmartLink = 51, cikByteDiff = 52, cikStruct = 53, cikStructMember = 54,
  cikSection = 56, cikSegment = 57, cikDirectoryEntry = 58, cikWarning = 59, cikError = 60, cikScript = 61,
  cikTargetSubsystem = 62, cikTargetCharacteristics = 63, cikTargetDLLCharacteristics = 64,
  cikTargetStackReserve = 65, cikTargetStackCommit = 66, cikTargetHeapReserve = 67, cikTargetHeapCommit = 68,
  cikTargetType = 69,
  // The place a statement run while parsing stands at, walked only while the
  // items parsed so far are laid out for it (TAssembler::LayOutParsedItems).
  cikParsePoint = 70,
};

struct TInstructionOperand {
  // Operand-type flags (the highest in use is 0x40000000000) and the fix-up
  // flags of the value (SEG16 ... __RELOCATION__, ten bits) share a word: an
  // instruction keeps one record per operand place, 24 bytes.
  std::uint64_t Flags : 48 = 0;
  std::uint64_t FixUpFlags : 14 = 0;

 private:
  std::uint64_t hasTree_ : 1 = 0;   // value_ holds a tree, not a constant
  std::uint64_t borrowed_ : 1 = 0;  // the tree is a symbol's shared leaf, owned by the assembler

 public:
  std::uint16_t Decorators = 0;  // opmask 0x7, zeroing 0x10, broadcast 0x20 and count 0xC00, rounding 0xC0, element 0x300
  std::uint8_t MemoryFlags = 0;  // 0x1/0x2 displacement size written, 0x4 NOSPLIT, 0x8 REL, 0x10 ABS, 0x20 no default REL, 0x40 split
  std::int8_t DisplacementSize = 0;  // 0, 8, 16, 32 or 64
  std::uint8_t BaseRegister = 0;
  std::uint8_t IndexRegister = 0;
  std::int8_t RipRelative = 0;  // -1: relative to RIP
  // A constant scale, kept without a tree; kScaleHeld: the scale is an
  // expression the assembler holds for the record (TAssembler::SetScale).
  std::int8_t Scale = 1;
  static constexpr std::int8_t kScaleHeld = -128;
  // The immediate value flags (the value is 1; it fits a signed byte as a
  // 16-bit or as a 32-bit value; it fits 32 bits signed or unsigned), and
  // the mark of an immediate whose value names symbols or places: its flags
  // are set by its value in every pass (TInstructionEncoder), from all of
  // them at the start.
  static constexpr std::uint64_t kValueFlags = 0x3E0000, kSizedInPasses = std::uint64_t(1) << 47;

  TInstructionOperand() = default;
  ~TInstructionOperand() { SetConstant(0); }
  TInstructionOperand(const TInstructionOperand&) = delete;
  TInstructionOperand& operator=(const TInstructionOperand&) = delete;
  TInstructionOperand& operator=(TInstructionOperand&& other) noexcept;

  // The value (immediate, displacement, address): a tree, or without one
  // the integer Constant(), so plain numbers need no tree. The two share
  // their place.
  // The tree is never changed once the operand is parsed: a bare symbol
  // (jump and call targets, most addresses) is the assembler's one leaf of
  // that symbol (TAssembler::SymbolLeaf), shared by every operand naming it.
  const TAssemblerExpression* ValueExpression() const { return hasTree_ ? value_.Tree : nullptr; }
  std::int64_t Constant() const { return hasTree_ ? 0 : value_.Constant; }
  // Takes the tree (nullptr: the constant 0).
  void SetValueExpression(TExpressionPtr tree);
  // Refers to a shared leaf that outlives the operand.
  void BorrowValueExpression(const TAssemblerExpression* leaf);
  void SetConstant(std::int64_t n);
  // The scale's value (the expression's, or Scale).
  std::int64_t ScaleValue(TAssembler& as) const;

 private:
  union {
    const TAssemblerExpression* Tree;
    std::int64_t Constant = 0;
  } value_;
};

// The five operand places of an instruction item. Only instructions have
// operands, and most take two or three: Attach gives the item the places
// its mnemonic can fill, taken from the assembler's operand blocks (they
// live until Clear, as the items do); an unattached place reads as an empty
// operand. A matched form names only operands the instruction has, so no
// place beyond the attached ones is written; one that were would land in a
// spare record of the thread, never read back.
class TInstructionOperands {
 public:
  static constexpr std::size_t kCount = 5;
  void Attach(TInstructionOperand* places, std::size_t count) {
    if (first_ || count == 0) return;
    first_ = reinterpret_cast<std::uintptr_t>(places) | (count < kCount ? count : kCount);
  }
  TInstructionOperand& operator[](std::size_t i) { return i < Attached() ? First()[i] : Spare()[i]; }
  const TInstructionOperand& operator[](std::size_t i) const {
    return i < Attached() ? First()[i] : Empty()[i];
  }
  std::size_t size() const { return kCount; }

 private:
  // The attached places and their count share a word: a record is 8-byte
  // aligned, so the low three bits of its address are free for a count of
  // at most five.
  static_assert(alignof(TInstructionOperand) >= 8 && kCount < 8);
  std::size_t Attached() const { return first_ & 7; }
  TInstructionOperand* First() const { return reinterpret_cast<TInstructionOperand*>(first_ & ~std::uintptr_t(7)); }
  static const std::array<TInstructionOperand, kCount>& Empty();
  static std::array<TInstructionOperand, kCount>& Spare();
  // Trivial, so that the places share the item's word with what other
  // kinds keep there; a value-initialised record (TInstructionOperands())
  // has none.
  std::uintptr_t first_;
};

// The text of an item (string data, included file contents, library and
// import names), held apart: most items have none.
class TItemText {
 public:
  TItemText& operator=(std::string text) {
    if (text_ || !text.empty()) Mutable() = std::move(text);
    return *this;
  }
  void push_back(char c) { Mutable().push_back(c); }
  std::size_t size() const { return text_ ? text_->size() : 0; }
  const char* data() const { return text_ ? text_->data() : ""; }
  operator const std::string&() const { return text_ ? *text_ : Empty(); }
  std::string& Mutable() {
    if (!text_) text_ = std::make_unique<std::string>();
    return *text_;
  }

 private:
  static const std::string& Empty();
  std::unique_ptr<std::string> text_;
};

// The fields few kinds of item use (sections and segments, block children,
// structure members, a second expression, text), held apart.
struct TCodeItemMore {
  TAssemblerSegment* Segment = nullptr;
  TAssemblerSection* Section = nullptr;
  TCodeItem* Children = nullptr;
  TCodeItem* ElseChildren = nullptr;
  TExpressionPtr Expression2;
  TItemText Text;
  std::int32_t StructIndex = -1;
  std::int32_t MemberTypeIndex = -1;
  std::int32_t ElementSize = 0;
  // The names, not yet defined where they were read, that folding took out
  // of the statement's values while it was parsed (`M - M`, `M * 0`): the
  // write pass reports one still not defined, as evaluating the value as
  // written would have (TAssembler::FoldedNames).
  std::vector<std::int32_t> FoldedNames;
};

// A source holds about one item per line: fields are ordered to keep the
// record small (64 bytes), and those of few kinds are held apart (More).
struct TCodeItem {
  TCodeItemKind Kind = cikNone;
  // Prefix numbers by group (wait, repeat, lock, segment register, operand
  // size, address size, encoding form); every value fits a byte.
  std::array<std::uint8_t, 7> Prefixes{};
  std::uint16_t Opcode = 0;
  // The instruction form the last pass matched (index in the form table,
  // -1 for none) and the mode it was matched in (bits, optimisation and CPU
  // level): a later pass in the same mode tries that form first.
  std::int16_t MatchedTemplate = -1;
  std::uint8_t MatchedMode = 0;
  std::uint8_t OperandCount = 0;
  std::int8_t DecoratedOperand = -1;
  std::int8_t RoundingMode = -1;  // -1 none, 5 to 8 rn-sae to rz-sae, 9 sae
  // One word that each kind uses for its own (the kind says which is set):
  // - instructions: their operand places (set by the parser);
  // - a data value that is a plain constant needs no tree (most data of a
  //   source): cikDataInteger a 64-bit integer, cikDataFloat the bytes of a
  //   float of Size bytes (one wider than eight bytes where the assembler
  //   keeps them, as for text), cikDataString where the assembler keeps the text
  //   (TAssembler::DataText); so is a value that names a symbol (a label's
  //   address, the distance of two labels): cikDataSymbol its index,
  //   cikDataSymbolDifference the indexes of a - b in the high and low half;
  //   cikDataList, two or more constants of one data statement (where a
  //   statement's items agree in all but their value), where the assembler
  //   keeps their records (TAssembler::DataText): per value its kind
  //   (cikDataInteger, cikDataFloat or cikDataString) and its word, 9 bytes;
  // - every other kind: the symbol the item names (labels, assignments,
  //   structures, imports and exports), -1 for none.
  union {
    TInstructionOperands Operands;
    std::uint64_t DataBits;
    std::int32_t SymbolIndex = -1;
  };
  // The size of an instruction (bit 0: its near form is kept), the element
  // size of data and reservations, the bits and CPU level of those
  // statements (a number beyond 32 bits is kept as INT32_MIN: invalid too).
  std::int32_t Size = 0;
  std::int32_t Line = 0, Column = 0, Source = 0;
  TExpressionPtr Expression;
  TCodeItem* Next = nullptr;

  // The fields held apart: read as empty when the item has none; Set
  // allocates them.
  const TCodeItemMore& More() const { return more_ ? *more_ : NoMore(); }
  TCodeItemMore& SetMore() {
    if (!more_) more_ = std::make_unique<TCodeItemMore>();
    return *more_;
  }

 private:
  static const TCodeItemMore& NoMore();
  std::unique_ptr<TCodeItemMore> more_;
};

// A named section; its contents are laid out by the section-aware writers.
struct TAssemblerSection {
  std::string Name;
  TExpressionPtr FlagsExpression;
  TExpressionPtr AlignmentExpression;
  std::uint64_t Flags = 0;       // low 64 bits of the flags' value at the last emission
  std::int64_t Alignment = 0;    // the alignment's value at the last emission (0: none)
  gd::MemoryStream Content;
  std::int64_t ContentSize = 0;
  // The section's size. Reserved space is counted (ContentSize) but stored
  // only where bytes follow it: an uninitialised section stores nothing, and
  // the writers fill the rest of an initialised one (FillInitialised).
  std::int64_t Size() { return std::max(ContentSize, Content.Size()); }
  void FillInitialised() {
    if (Content.Size() < Size()) Content.SetSize(Size());
  }
  std::int64_t VirtualAddress = 0;
  std::int64_t RelativeVirtualAddress = 0;
  std::int64_t FileOffset = 0;
  std::int32_t Index = 0;               // numbers the object writers give the section
  std::int32_t ELFIndex = 0;
  std::int32_t ELFRelocationIndex = -1;
  bool Generated = false;  // made by the import/export builders, not named by the source
  std::vector<struct TFixUp*> FixUps;
  std::vector<struct TFixUp*> Relocations;
};

struct TAssemblerSegment {
  std::string Name;
  std::int32_t SymbolIndex = -1;
  std::int64_t Start = 0;
};

struct TFixUp {
  TAssemblerSegment* Segment = nullptr;
  TAssemblerSection* Section = nullptr;
  std::int64_t Position = 0;
  // The value's expression; a value that is a 64-bit integer constant is
  // kept as Constant (HasConstant) instead of in a tree of its own.
  TExpressionPtr Expression;
  std::int64_t Constant = 0;
  TUserSymbol* Symbol = nullptr;
  std::int64_t Minimum = 0, Maximum = 0;
  const char* Message = "";  // a message of static storage, for the range check
  std::int64_t Value = 0;    // the low 64 bits of the value written by the last resolution
  std::int32_t Flags = 0;
  std::int32_t Bits = 0;
  std::int32_t Signedness = 0;
  std::int32_t Line = 0, Column = 0, Source = 0;
  std::int32_t RangeCheck = 0;
  std::int32_t HereOffset = 0;
  bool Relative = false;
  bool NeedsRelocation = false;
  bool HasConstant = false;
  // Set by the resolution: the value is a relocatable symbol minus the
  // field's own section place (`sym - $`), written as a PC-relative
  // relocation although the field itself is not relative.
  bool PlaceRelative = false;
  // Set by the resolution: a relocation without a symbol refers to this
  // section rather than the field's own (a place of another section that
  // no label names).
  TAssemblerSection* TargetSection = nullptr;
  // The processor sign-extends this 32-bit field to 64 bits (a displacement
  // of a 64-bit address without RIP, an immediate of a 64-bit operation):
  // an x86-64 object gives it the signed relocation R_X86_64_32S, so that a
  // linker refuses an address above 2 GiB instead of letting it turn negative.
  bool SignExtended = false;
  // A relative field (a branch, a RIP-relative displacement) of an object's
  // section aimed at a number (`call 0x401000`), not at a place: the
  // distance to it is known only once the linker has placed the section.
  bool NumberTarget = false;
};

// What a fix-up's value is to an object file (RelocatableForm): a constant;
// one relocatable symbol plus a constant (Absolute); such a symbol minus a
// place of the field's own section plus a constant (PlaceRelative); or
// anything else (NotSimple), which no relocation can express.
struct TRelocatableForm {
  enum TKind : std::uint8_t { Constant, Absolute, PlaceRelative, NotSimple };
  TKind Kind = Constant;
  // An external or imported symbol (External), or else the first label
  // named with a positive sign in the relocatable section (nil for `$`).
  TUserSymbol* Symbol = nullptr;
  TAssemblerSection* Section = nullptr;  // the labels' section (not External)
  bool External = false;
};

struct TAssemblerImport {
  std::int32_t SymbolIndex = -1;
  std::string LibraryName;
  std::string Name;
  std::int64_t EntryValue = 0;   // lookup-table value: hint/name offset or ordinal flag + ordinal
  std::int64_t SlotAddress = 0;  // slot address (run time) or section offset (PE, COFF)
  // The place of the import statement, for the RUNTIME target's report of a
  // library or function the system cannot provide.
  std::int32_t Line = 0, Column = 0, Source = 0;
};

struct TAssemblerExport {
  std::int32_t SymbolIndex = -1;
  std::string Name;
};

// Bounds on hostile input. Every excess is reported as one error line.
struct TAssemblerLimits {
  std::int32_t MaxExpressionDepth = 1000;
  std::int64_t MaxExpressionNodes = 1000000;
  std::int32_t MaxNesting = 256;
  std::int32_t MaxIncludeDepth = 64;
  std::int32_t MaxMacroNesting = 256;
  std::int64_t MaxLoopIterations = 1000000;
  std::int64_t MaxStringLength = 16 << 20;
  std::int64_t MaxMacroExpansion = 16 << 20;
  // One budget for the whole assembly, across every nesting of macro
  // expansions and parse-time loops: the lines of expanded text parsed
  // (each loop iteration counts at least one) and its bytes (single-line
  // macro expansions included).
  std::int64_t MaxExpandedLines = 1000000;
  std::int64_t MaxExpandedText = 64 << 20;
  std::int64_t MaxParsedText = 256 << 20;
  std::int64_t MaxImageSize = 1 << 30;
  std::int32_t MaxPasses = 32;
  // Items walked, over the whole assembly, to lay out the items above the
  // statements run while parsing that read labels or places: each walks
  // everything above it again.
  std::int64_t MaxParseTimeLayoutItems = std::int64_t(1) << 26;
};

using TStatusProc = void (*)(const std::string& message);

struct TParseState;

// ---------------------------------------------------------------------------
// The assembler
// ---------------------------------------------------------------------------

class TAssembler {
 public:
  TAssembler();
  ~TAssembler();
  TAssembler(const TAssembler&) = delete;
  TAssembler& operator=(const TAssembler&) = delete;

  // Public operations.
  void Clear();
  void ParseString(std::string_view source);
  // The same for a text the assembler may take over (ParseFile's).
  void ParseOwnedString(std::string source);
  void ParseFile(const std::string& fileName);
  bool Assemble();
  bool Write(gd::Stream* stream);
  // Parses one expression from text and evaluates it in the current state
  // (parse-time view: labels have their last placed values). False after an
  // error; the message is in ErrorText.
  bool EvaluateText(std::string_view text, TAssemblerValue& result);
  // Selects a target by its statement name ("BIN", "PE64", ...); false for
  // an unknown name.
  bool SelectTarget(std::string_view name);
  // Import and export statements: the first import of a function name and
  // the first export of a symbol or of a name win.
  void AddImport(std::int32_t symbolIndex, const std::string& libraryName, const std::string& functionName);
  void AddExport(std::int32_t symbolIndex, const std::string& exportedName);

  // RUNTIME target: Assemble places the image into a private mapping that is
  // readable and writable; MakeRuntimeImageExecutable switches it to read and
  // execute (never both writable and executable). RuntimeEntryPoint is set
  // after a successful Assemble.
  void* RuntimeImage = nullptr;
  std::int64_t RuntimeImageSize = 0;
  void* RuntimeEntryPoint = nullptr;
  bool MakeRuntimeImageExecutable();
  // The entry point lies on assembled bytes of the image: not beyond its
  // end and not in reserved space (RESB and its kin), where there is no
  // code to run.
  bool RuntimeEntryOnCode();

  // Diagnostics.
  void AddError(std::int32_t code, std::int64_t parameter = 0);
  void AddErrorText(const std::string& message);
  void AddWarning(std::int32_t code, std::int64_t parameter = 0);
  // The range messages (errors 41-43, warnings 0-2) with an overhead that
  // may lie beyond 64 bits (a value of -2^63 is 2^63 below an unsigned field).
  void AddError(std::int32_t code, const TIntegerValue& parameter);
  void AddWarning(std::int32_t code, const TIntegerValue& parameter);
  void WarnOutOfRange(std::int32_t code, std::int64_t value, std::int64_t maximum);
  void AddWarningText(const std::string& message);
  // An integer result beyond 1024 bits. Reported where values are final: in
  // the write pass, while fix-ups are resolved, and in constant folding and
  // parse-time statements (`FinalValues` above 0); the provisional values of
  // the presizing passes may overflow in passing.
  void IntegerOverflow();
  std::int32_t FinalValues = 0;
  // While a statement run at parse time evaluates (TParseTimeValues): how a
  // name not known yet is reported, as the write pass reports it. 0: not at
  // parse time; 1: an error (an assignment, a count); 2: a warning (a
  // condition, as `.if` gives).
  std::uint8_t ParseTimeNames = 0;
  // The blocks whose items are being parsed (owner, else part), innermost
  // last, and the TIMES statements being parsed: a statement run while
  // parsing stands at a place of the layout only outside blocks the passes
  // repeat or decide.
  std::vector<std::pair<TCodeItem*, bool>> OpenBlocks;
  std::int32_t OpenTimesStatements = 0;
  // Lays out the items parsed so far as the presizing passes would, for a
  // statement run while parsing that reads labels or places, and calls `use`
  // with the labels placed, the "=" variables that depend on the layout
  // valued, and `$`, `$$` where the parser stands; then puts back everything
  // the passes changed. The result (also given to `use`): kLayoutDone;
  // kLayoutUnknown (a size depends on a name not defined yet,
  // UnknownInLayout: its number, or -2) and kLayoutUnsettled, where the
  // labels are placed in their sections but not at known offsets;
  // kLayoutFailed (an error of the items is recorded; `use` not called).
  // kLayoutUndecided: the two bracketing layouts agree, but a block the
  // passes decide from the layout (LayoutDecidedBlock) lies among forms a
  // name not defined yet (UnknownInLayout) chooses: an outcome between the
  // two need not lie between theirs.
  enum TParsedLayout : std::uint8_t { kLayoutDone, kLayoutFailed, kLayoutUnknown, kLayoutUnsettled, kLayoutUndecided };
  TParsedLayout LayOutParsedItems(const std::function<void(TParsedLayout)>& use);
  const TCodeItem* LayoutDecidedBlock = nullptr;
  // Whether a value depends on the layout: it names a label, an import, a
  // segment, `$`, `$$`, or a "=" variable last assigned from such a value
  // (followed through constants not written out).
  bool ValueNeedsLayout(const TAssemblerExpression* e);
  // While laying out for a statement run while parsing: notes a block
  // (.if, .while, .repeat, TIMES, a reservation) whose condition or count
  // depends on the layout.
  void NoteLayoutDecidedBlock(const TCodeItem& item) {
    if (LayingOutParsedItems && !LayoutDecidedBlock && ValueNeedsLayout(item.Expression.get()))
      LayoutDecidedBlock = &item;
  }
  bool LayingOutParsedItems = false;
  std::int32_t UnknownInLayout = -1;
  void NoteUnknownInLayout(std::int32_t index) {
    if (LayingOutParsedItems && UnknownInLayout == -1) UnknownInLayout = index;
  }
  // A size that a name not defined yet may change only within bounds (an
  // immediate's or a displacement's form, a jump's reach) is bracketed: the
  // items are laid out once with the smallest forms for such names and once
  // with the largest (LayoutPessimistic), and the layout is known when both
  // agree. Reads of such names in those places (LayoutBracketed) are noted
  // apart (BracketedUnknown), for the message when they do not.
  std::int64_t ParseTimeLayoutItems = 0;  // items walked so far (Limits.MaxParseTimeLayoutItems)
  bool LayoutPessimistic = false;
  bool LayoutBracketed = false;
  std::int32_t BracketedUnknown = -1;
  // After a form was chosen by a name not defined yet (the name, when the
  // evaluation read it, is noted first).
  void NoteBracketed() {
    if (BracketedUnknown == -1) BracketedUnknown = -2;
  }
  struct TParsePoint {
    bool Reached = false;
    TAssemblerSection* Section = nullptr;
    TAssemblerSegment* Segment = nullptr;
    std::int64_t Position = 0, Origin = 0;
    std::int32_t StatementLine = 0, StatementColumn = 0;  // of the statement, for the limit's message
  } ParsePoint;
  void ReportStatus(const std::string& message);
  std::string SourcePlace() const;

  // Source position.
  std::string SourceFileName;
  std::int32_t CurrentLine = 1;
  std::int32_t CurrentColumn = 0;
  std::int32_t CurrentSource = 0;
  std::int32_t MacroLocalCounter = 0;
  std::int32_t StatementColumn = 0;

  // Names.
  TSymbolTree FileNameTree;
  std::vector<std::string> FileNames;
  std::vector<std::unique_ptr<TUserSymbol>> UserSymbols;
  std::vector<TAssemblerImport> Imports;
  std::vector<TAssemblerExport> Exports;
  std::string CurrentLibraryName;
  bool OriginSet = false;
  std::int32_t SymbolTableCount = 0;
  std::string LastGlobalLabel;
  TSymbolTree KeywordTree;
  TSymbolTree SymbolTree;

  // Assembly state.
  std::int64_t Origin = 0;
  std::int32_t CPULevel = 111;
  std::uint32_t Bits = 32;
  std::vector<std::unique_ptr<TFixUp>> FixUps;
  TCodeItem* CodeTree = nullptr;
  TCodeItem* LastCodeItem = nullptr;
  std::vector<std::unique_ptr<TAssemblerSegment>> Segments;
  std::vector<std::unique_ptr<TAssemblerSection>> Sections;
  gd::MemoryStream CodeStream;
  bool WritePass = false;
  // While a statement is parsed: where the simplifier notes the names it
  // folds away, the statement's item keeping them (TCodeItemMore::FoldedNames).
  // A fold sees the written value once, before any pass: `M - M` is 0
  // whatever M is, but nasm refuses it when M is never defined ("symbol `M'
  // not defined"), and a misspelled name must not assemble silently. Nil
  // otherwise (the passes' folds work on trees folded already). A
  // placeholder of a constant's definition (__PARAMETER__(n)) is noted as
  // -1 - n.
  std::vector<std::int32_t>* FoldedNames = nullptr;
  // The placeholders that folding took out of a constant's definition
  // (`__PARAMETER__(0) * 0`), by the constant's symbol: a reference to it
  // keeps those arguments as terms of value 0, so that the names in them
  // are noted as folded too.
  std::unordered_map<std::int32_t, std::vector<std::int32_t>> FoldedParameters;
  std::int64_t Position = 0;
  TAssemblerSegment* CurrentSegment = nullptr;
  TAssemblerSection* CurrentSection = nullptr;
  std::int64_t FinalSize = 0;
  std::string ErrorText;
  bool ErrorOccurred = false;
  std::string WarningText;
  bool WarningOccurred = false;
  TAssemblerSection* EntrySection = nullptr;
  std::int64_t EntryOffset = 0;

  // Target settings.
  std::int64_t StackSize = 65535;
  std::int64_t HeapSize = 0;
  std::int64_t ImageBase = 0;
  std::int64_t CodeBase = 0;
  std::int64_t Subsystem = 2;
  std::int64_t Characteristics = 783;
  std::int64_t DLLCharacteristics = 0;
  std::int64_t SizeOfStackReserve = 1048576;
  std::int64_t SizeOfStackCommit = 8192;
  std::int64_t SizeOfHeapReserve = 1048576;
  std::int64_t SizeOfHeapCommit = 8192;
  std::int64_t ELFType = 1;

  std::int64_t BSSStart = -1;
  std::uint8_t FixUpMode = 0;
  std::uint32_t FixUpFlags = 0;
  std::int64_t FixUpBase = 0;
  std::int64_t FixUpPosition = 0;
  std::int64_t HereAdjust = 0;
  std::uint8_t Target = 14;
  // Whether the target is an object file (COFF, ELF, OMF, TRI),
  // whose addresses the linker relocates, rather than an image.
  bool WritesObjectFile() const { return (Target >= 5 && Target <= 12) || Target == 15 || Target == 16; }
  // The value (nil: a constant kept without a tree) is a number: no label,
  // place, import or external remains in it, also through the values its
  // variables were assigned (KindOfValue following variables).
  bool AimsAtNumber(const TAssemblerExpression* e);
  // The relocatable terms (KindOfValue) of a "=" variable's last value that
  // do not cancel, held only for a variable whose value is not a number: a
  // variable holds the number, as every variable does, but a branch to one
  // assigned an address is aimed at a place.
  struct TVariableTerms {
    std::vector<std::pair<const void*, std::int64_t>> Terms;
    // Per term, a label, import or external (symbol index) that is that
    // term, kPlaceTerm where the term is a place of its section (`$`,
    // `$$`, the key the section, nil for the flat image) that no label
    // names, or -1 where neither is: a fix-up names the variable through
    // them (Bind), so that the linker or the image's layout adds to it as
    // to the label (a place: to the start of its section).
    static constexpr std::int32_t kPlaceTerm = -2;
    std::vector<std::int32_t> Names;
    // PassStamp of the assignment: a jump above it in a pass reads the
    // value of the pass before.
    std::int32_t AssignedInPass = 0;
    // A value that is one label plus a constant: that constant (the value
    // less the label's place, both as they were at the assignment), for a
    // jump to it to be sized from the label's place as a jump to the label.
    // RestKnown: the label was placed then (an image's label not placed yet
    // does not read as its place).
    bool HasRest = false, RestKnown = false;
    std::int64_t Rest = 0;
    bool Unknown = false;  // it named a label or constant no pass had placed yet
  };
  std::unordered_map<const TUserSymbol*, TVariableTerms> VariableTerms;
  void NoteVariableTerms(const TUserSymbol* variable, const TAssemblerExpression* value);
  struct TDirectoryEntry {
    TAssemblerSection* Section = nullptr;
    std::int64_t Start = 0;
    std::int64_t Size = 0;
  };
  std::array<TDirectoryEntry, 16> DirectoryEntries{};

  // Host options.
  bool MZExtendedHeader = false;
  bool TRIRelativeFixUps = false;
  std::uint8_t ImportByOrdinal = 0;
  std::int32_t Optimize = 1;
  std::int32_t PassCount = -1;
  TAssemblerLimits Limits;

  std::int32_t CurrentPass = 0;
  // Jump sizing between passes. LayoutEpoch counts, within a pass, the items
  // whose size may shrink or absorb growth (alignment, counts and conditions
  // from expressions, origins, sections, blocks); between two such items
  // every size only grows from pass to pass. LabelShift is how far the last
  // label placed in this pass moved since the last pass: a label further
  // ahead in the same run of growing items has moved at least as far.
  std::int64_t LayoutEpoch = 0;
  struct TLabelShift {
    bool Valid = false;
    std::int64_t Shift = 0;
    std::int64_t Epoch = 0;             // LayoutEpoch at the placement in this pass
    std::int64_t PreviousEpoch = 0;     // and in the last pass
    std::int64_t PreviousOffset = 0;    // the label's offset in the last pass
    TAssemblerSection* Section = nullptr;
  } LabelShift;
  // 2 * pass + WritePass of the pass before the running one; 0 in pass 1.
  std::int32_t PreviousPassStamp() const { return WritePass ? 2 * CurrentPass : 2 * (CurrentPass - 1); }
  std::int32_t PassStamp() const { return 2 * CurrentPass + (WritePass ? 1 : 0); }
  // Where a constant that names `$` or `$$` was last defined: its `$` is
  // that place, when a fix-up writes out a constant defined further down.
  struct TConstantPlace {
    TAssemblerSection* Section = nullptr;
    TAssemblerSegment* Segment = nullptr;
    std::int64_t Offset = 0;
  };
  const TConstantPlace* ConstantPlace(std::int32_t symbol) const {
    const auto it = constantPlaces_.find(symbol);
    return it == constantPlaces_.end() ? nullptr : &it->second;
  }
  // A constant whose definition names "=" variables holding addresses:
  // its definition with those variables written out as they stood there
  // (TAssemblerExpression::BindVariables), for the fix-ups and sizes of
  // the statements above it, which read it before it is defined.
  const TAssemblerExpression* ConstantForm(std::int32_t symbol) const {
    if (constantForms_.empty()) return nullptr;
    const auto it = constantForms_.find(symbol);
    return it == constantForms_.end() ? nullptr : it->second.get();
  }
  // The start of a section (nil: of the flat image) that a written-out
  // variable's place names: an "H" node's Index is its number here plus 1
  // (0: the `$$` of the field's own section). Numbers are never reused.
  std::int32_t PlaceSectionNumber(TAssemblerSection* section);
  bool PlaceSection(std::int32_t number, TAssemblerSection*& section) const {
    if (number <= 0 || std::size_t(number) > placeSections_.size()) return false;
    section = placeSections_[std::size_t(number - 1)];
    return true;
  }
  // Runs a constant's definition in the walk: its value, its place, and
  // whether a value read ahead of it in this pass was stale.
  void DefineConstant(std::int32_t symbol, const TAssemblerExpression* expression);
  // A constant read ahead of its definition got another value in this pass:
  // what was computed from the old one is not final yet.
  bool ConstantsChanged = false;
  std::int32_t Passes = 4;
  std::int64_t RepeatCounter = 0;
  std::uint8_t DefaultFlags = 0;
  TStatusProc StatusProc = nullptr;

  // Symbols.
  TUserSymbol* Symbol(std::int32_t index) const {
    return index >= 0 && std::size_t(index) < UserSymbols.size() ? UserSymbols[std::size_t(index)].get() : nullptr;
  }
  TUserSymbol* NewSymbol(std::int32_t& index, std::string name, std::string writtenName);

  // Code items.
  TCodeItem* NewCodeItem();
  // Takes back the last item made when it is also the last of the list,
  // whose item before it is `previous`: false (nothing changed) otherwise.
  bool DropLastCodeItem(TCodeItem* previous);
  // Emits a data constant kept without a tree (cikDataInteger, cikDataFloat
  // or cikDataString and its word) of element size `size`.
  void EmitDataConstant(TCodeItemKind kind, std::uint64_t bits, std::int32_t size);
  // The text of a cikDataString item: KeepDataText stores it until Clear and
  // gives the item's DataBits; DataText reads it back.
  std::uint64_t KeepDataText(std::string_view text);
  std::string_view DataText(std::uint64_t bits) const;
  // The one leaf naming a symbol, shared by the operands that name it
  // alone; it lives until Clear.
  const TAssemblerExpression* SymbolLeaf(std::int32_t index);
  // count (at most TInstructionOperands::kCount) empty operand records that
  // live until Clear.
  TInstructionOperand* NewOperands(std::size_t count);
  // An operand's scale: a small integer constant is kept in the record, any
  // other expression here, by the record's address (few operands have one).
  void SetScale(TInstructionOperand& op, TExpressionPtr scale);
  void SetScale(TInstructionOperand& op, std::int8_t scale);
  const TAssemblerExpression* HeldScale(const TInstructionOperand& op) const;
  void WalkCodeItems(TCodeItem* first);
  void WalkCodeItem(TCodeItem* item);
  void ReportFoldedNames(const TCodeItem& item);
  void ProcessCodeItem(TCodeItem* item);
  void EmitDataInteger(const TAssemblerExpression& value, std::int64_t size);
  void EmitDataString(std::string text, std::int64_t size);
  void EmitData(TCodeItem* item, const TAssemblerExpression& value);
  // The tree a cikDataSymbol or cikDataSymbolDifference item stands for.
  TExpressionPtr DataSymbolTree(const TCodeItem& item) const;
  std::int32_t EstimatePasses(TCodeItem* first);

  // Value helpers.
  int IntegerCompareInt64(const TIntegerValue& a, std::int64_t x) const {
    TIntegerValue b;
    IntegerValueSetInt64(b, x);
    return IntegerValueCompare(a, b);
  }

  // Output primitives.
  void EmitByte(std::int64_t value);
  void EmitWord(std::int64_t value);
  void EmitDWord(std::int64_t value);
  void EmitQWord(std::uint64_t value);
  void EmitZeros(std::int64_t count);
  void EmitByteRepeated(std::uint8_t byte, std::int64_t count);
  void EmitPadding(std::int64_t count);
  void EmitBytes(const void* data, std::int64_t count);

  // Fix-ups. In the write pass a value that is already a constant and
  // would be written as it stands, quietly, by the writer's resolution is
  // emitted at once (its bytes, true: the caller emits nothing more);
  // otherwise a fix-up is recorded (false: the caller emits the place as
  // zeros).
  bool AddFixUp(const TAssemblerExpression* expression, std::int32_t flags, std::int32_t bits, bool relative,
                std::int32_t signedness, std::int32_t rangeCheck, std::int64_t minimum, std::int64_t maximum,
                const char* message, std::int32_t hereOffset);
  void ResolveFixUps();
  TRelocatableForm RelocatableForm(const TFixUp& f);
  void NumberSymbols();
  // Difference-codes the recorded BYTEDIFF blocks (after fix-up resolution).
  void ApplyByteDiffs();
  struct TByteDiffRange {
    TAssemblerSection* Section;
    std::int64_t Start, End;
  };
  std::vector<TByteDiffRange> ByteDiffRanges;

  TAssemblerSection* FindOrCreateSection(const std::string& name);
  // 0-based place of a section in the list; the number of sections when it
  // is not listed.
  std::uint32_t SectionIndex(const TAssemblerSection* section) const;
  // Takes a generated section (".idata", ".edata") out of the list; the
  // record stays alive until Clear, as symbols may still name it.
  void DetachSection(TAssemblerSection* section);
  std::vector<std::unique_ptr<TAssemblerSection>> DetachedSections;

  // Line parser entry points (internal; they live in the parser sources).
  void ParseLine(TParseState& state, bool single, bool inGroup);
  std::int32_t ParseDepth = 0;       // nested ParseString calls
  std::int32_t IncludeDepth = 0;     // nested ParseFile calls
  std::int32_t MacroDepth = 0;       // nested macro expansions
  std::int64_t ParsedTextSize = 0;   // bytes handed to ParseString since Clear
  std::int32_t TotalNesting = 0;     // nested parses and blocks together (bounds the call stack)
  std::int32_t SingleLineMacroCount = 0;  // lines need expanding only while there are any
  std::int64_t ExpandedLines = 0;    // lines of expanded text since Clear (Limits.MaxExpandedLines)
  std::int64_t ExpandedText = 0;     // bytes of expanded text since Clear (Limits.MaxExpandedText)
  // Charges expanded text to the budget; false (with the error recorded)
  // once either part of it is exceeded.
  bool ChargeExpansion(std::string_view text, bool countLines);

 private:
  void PassStartReset();
  void ClearWrittenOutput();
  void RunPass(bool writePass, bool emptyLists);
  bool WriteBIN(gd::Stream* stream);
  bool WriteCOM(gd::Stream* stream);
  bool WriteMZ(gd::Stream* stream);
  bool WritePE(gd::Stream* stream, bool is64);
  bool BuildBaseRelocations();
  bool WriteCOFF(gd::Stream* stream, bool is64, bool dos);
  bool WriteELF(gd::Stream* stream, bool x86_64, bool x32);
  bool WriteOMF(gd::Stream* stream);
  bool WriteTRI(gd::Stream* stream);
  void BeginOutput(gd::Stream* stream);
  bool RefuseCodeOutsideSections();
  struct TGeneratedSection {
    TAssemblerSection* Section = nullptr;
    TAssemblerSection* SavedSection = nullptr;
    std::int64_t SavedPosition = 0, Start = 0;
    int Entry = 0;
    bool Named = false;
  };
  TGeneratedSection BeginGeneratedSection(const char* name, int entry);
  void EndGeneratedSection(const TGeneratedSection& g, const std::vector<std::uint8_t>& bytes);
  void BuildImportSection();
  void BuildExportSection();
  void BindRuntimeImports();
  void CompleteRuntimeImage();
  void FreeRuntimeImage();
  void ReleaseLibraryHandles();
  void AddSectionFixUp(TAssemblerSection* section, std::int64_t position, std::int32_t bits, std::int64_t offset);
  // (offset in ".edata", exported symbol): function addresses patched once the
  // PE layout is known.
  std::vector<std::pair<std::int64_t, TUserSymbol*>> exportAddressPatches_;
  std::vector<std::pair<std::string, void*>> libraryHandles_;
  std::int64_t previousPassSize_ = 0;
  // The import (1) and export (0) table entries as the builders last set
  // them: the next pass builds them again unless a directory-entry statement
  // of the source replaced them.
  std::array<TDirectoryEntry, 2> builtEntries_{};
  bool runtimeExecutable_ = false;
  std::int64_t CleanSource(const char* in, std::size_t n, char* out);
  bool StartParse(std::string_view source);
  static bool NeedsCleaning(std::string_view source);
  void ParseCleanText(std::string_view inPlace, std::string* owned);
  // The flat image's reserved ranges [start, end) of the RUNTIME target's
  // write pass, neighbours merged.
  std::vector<std::pair<std::int64_t, std::int64_t>> runtimeReserved_;
  // Its padding ranges (ALIGN, ORG) of the write pass, the same way.
  std::vector<std::pair<std::int64_t, std::int64_t>> runtimePadding_;
  // The lines of the WARNING statements walked in the current presizing
  // pass: a statement warns once, with the values of the write pass, or
  // with those of the pass in which an error ended the assembly.
  std::string passWarnings_;
  bool CheckPosition();
  // The code tree holds an end-of-initialised-data statement (found by
  // EstimatePasses): fix-ups in the flat image are all recorded then, as
  // where that space begins is known only at the end of the pass.
  bool hasEndStatement_ = false;
  // It holds an ORG or start-offset statement: the origin of the flat image
  // may change in a pass until the first of them is walked.
  bool hasOriginStatement_ = false;
  bool ResolvesConstantNow(bool inSection) const;
  bool IsFlatImageLabel(const TUserSymbol* s) const;
  bool IsFlatLabelSum(const TAssemblerExpression& e, int depth);
  // `int64` tells that V was set from a signed 64-bit number (a constant's
  // fix-up), which spares the test of its upper limbs.
  bool CheckFixUpRange(const TFixUp& f, const TIntegerValue& V, bool report, bool int64 = false);
  // Code items live until Clear, allocated in blocks of kItemBlock.
  static constexpr std::size_t kItemBlock = 256;
  std::vector<std::unique_ptr<TCodeItem[]>> itemBlocks_;
  std::size_t itemsInLastBlock_ = kItemBlock;
  // Operand records of instruction items, handed out in runs from blocks.
  static constexpr std::size_t kOperandBlock = 1024;
  std::vector<std::unique_ptr<TInstructionOperand[]>> operandBlocks_;
  std::size_t operandsInLastBlock_ = kOperandBlock;
  std::unordered_map<const TInstructionOperand*, TExpressionPtr> heldScales_;
  std::string dataText_;  // the texts of cikDataString items
  std::vector<TExpressionPtr> symbolLeaves_;
  std::vector<std::pair<std::int64_t, TAssemblerSection*>> labelPlaces_;
  std::unordered_map<std::int32_t, TConstantPlace> constantPlaces_;
  std::unordered_map<std::int32_t, std::shared_ptr<const TAssemblerExpression>> constantForms_;
  std::vector<TAssemblerSection*> placeSections_;
  bool LabelsMoved();
};

}  // namespace gd::orvel
