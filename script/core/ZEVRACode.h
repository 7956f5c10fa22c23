// Compiled code of one function or program body: 32-bit code words for a
// register machine (bits 0-7 opcode, bits 8-31 operand count, then the
// operand words) and the pools the operands index — literal values,
// function literals, source lines, variable names, identifier names and the
// polymorphic inline-cache records of property and variable sites. The code
// generator fills it through the emitters; the interpreter runs it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/support/ZEVRABlockPool.h"
#include "script/support/ZEVRAValue.h"

namespace gd::script {

class TZEVRA;
class TZEVRAASTNodeFunctionBody;
class TZEVRAFunctionLiteralContainer;
class TZEVRACodeContext;
class TZEVRAContext;
class TZEVRAGarbageCollector;

// Frees an idle interpreter context (the interpreter owns the type).
void DestroyCodeContext(TZEVRACodeContext* context);

enum TZEVRAOpcode : std::uint8_t {
#define ZEVRA_OPCODE(number, name, count) op##name = number,
#define ZEVRA_NO_OPCODE(number)
#include "script/core/ZEVRAOpcodes.inc"
#undef ZEVRA_NO_OPCODE
#undef ZEVRA_OPCODE
};

inline constexpr int kZEVRAOpcodeCount = 223;
// The name of an opcode ("?" for numbers without one).
const char* ZEVRAOpcodeName(std::uint32_t op);
// The fixed operand count of an opcode, -1 for the variable-length ones.
int ZEVRAOpcodeOperandCount(std::uint32_t op);

inline constexpr std::int32_t kZEVRANoKeyID = static_cast<std::int32_t>(0xFEFEFEFEu);
inline constexpr std::uint32_t kZEVRAMaxOperandCount = 0xFFFFFFu;
// The longest argument list a call or construct may carry; longer lists
// are refused at generation time (the operand count would overflow).
inline constexpr std::int32_t kZEVRAMaxCallArguments = 65535;

struct TZEVRACodeVariable {
  std::u16string Name;
  bool IsParameter = false;
  std::int32_t ParameterIndex = -1;
};

// A binding every fresh declarative record of a function body starts with
// (ECMA-262 5.1 §10.5 steps 4, 5 and 8: its parameters, function
// declarations and variables, in creation order), known from the body, so
// that a call makes them without looking names up.
struct TZEVRACodeBinding {
  TZEVRAString Name;  // the key ID's shared name
  std::uint64_t NameTag = 0;
  std::uint32_t Hash = 0;
  std::int32_t Argument = -1;  // the argument it starts with (the last parameter of its name)
  std::int32_t Function = -1;  // or the body's function declaration it starts with (the last of its name)
  std::int32_t Slot = -1;      // its local slot (variable index), -1: none
};

struct TZEVRACodePolymorphicInlineCacheItem {
  std::int32_t StructureID = -1;
  std::int32_t Index = -1;
  std::int32_t KeyID = -1;
  std::int32_t Depth = -1;
};

// New items a site may still make: a site that keeps missing (more shapes
// than items, or an object whose layout changes between every access, such
// as a global object that grows in a loop) stops giving objects structure
// IDs, whose rebuilding costs time in the object's size.
inline constexpr std::int32_t kZEVRACacheFillCredit = 64;

struct TZEVRACodePolymorphicInlineCacheInstruction {
  TZEVRACodePolymorphicInlineCacheItem Items[8];
  std::uint32_t Order = 0x76543210u;
  std::int32_t FillCredit = kZEVRACacheFillCredit;
  void Reset();
};

// A line-table entry: the statement starting at code position Position is
// on the line Locations[Location].
struct TZEVRACodeLine {
  std::int32_t Position;
  std::int32_t Location;
};

class TZEVRACode {
 public:
  explicit TZEVRACode(TZEVRA* instance);
  ~TZEVRACode();
  TZEVRACode(const TZEVRACode&) = delete;
  TZEVRACode& operator=(const TZEVRACode&) = delete;

  // Grays the function literal containers and object literals it holds.
  void Mark(TZEVRAGarbageCollector& gc);

  // ---- emitters (each returns the position of the code word) ----
  std::int32_t AddWord(std::uint32_t value);
  std::int32_t GenOp0(std::uint32_t op);
  std::int32_t GenOp1(std::uint32_t op, std::int32_t a);
  std::int32_t GenOp2(std::uint32_t op, std::int32_t a, std::int32_t b);
  std::int32_t GenOp3(std::uint32_t op, std::int32_t a, std::int32_t b, std::int32_t c);
  std::int32_t GenOp4(std::uint32_t op, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);
  std::int32_t GenOp5(std::uint32_t op, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                      std::int32_t e);
  std::int32_t GenOp8(std::uint32_t op, const std::int32_t (&operands)[8]);
  std::int32_t GenOp10(std::uint32_t op, const std::int32_t (&operands)[10]);
  std::int32_t GenOpN(std::uint32_t op, std::vector<std::int32_t> operands);
  std::int32_t GetPosition() const { return WordCount; }
  void SetPosition(std::int32_t p);
  void Patch(std::int32_t p, std::int32_t value);
  void PatchHere(std::int32_t p) { Patch(p, WordCount); }
  // Pools a literal (hashed): its index.
  std::int32_t AddLiteral(const TZEVRAValue& value);
  // Pools a literal and emits the load into register d.
  std::int32_t GenLiteral(const TZEVRAValue& value, std::int32_t d);
  std::int32_t GenFunction(TZEVRAFunctionLiteralContainer* container, std::int32_t d);
  std::int32_t GenLocation(std::int32_t line);
  std::int32_t AddVariable(const std::u16string& name, bool isParameter, std::int32_t parameterIndex);
  std::int32_t AddName(const std::u16string& name);
  std::int32_t NewPolymorphicInlineCache() { return CountPolymorphicInlineCacheInstructions++; }
  void Finish();
  void ResetPolymorphicInlineCaches();

  // Runs the code for an execution context (defined by the interpreter).
  void Execute(TZEVRAContext& context, TZEVRAValue& result);
  // Execute that leaves an exception of the code pending in the instance
  // and returns false (see TZEVRA::RaiseThrown). nested: called straight
  // from a running activation's call opcode, so the floating-point mode is
  // already the engine's and is not set again. arguments/count: the call's
  // arguments, which code with RegisterParameters takes into its registers.
  bool TryExecute(TZEVRAContext& context, TZEVRAValue& result, bool nested = false,
                  TZEVRAValue* const* arguments = nullptr, std::int32_t count = 0);

  // A listing, one instruction a line: position, name, operands.
  std::string Dump() const;

  TZEVRA* Instance;
  // Links in the instance's list of every code object (FirstCode/LastCode),
  // which the structure flush walks to reset the caches; Listed is cleared
  // when the instance goes first.
  TZEVRACode* Previous = nullptr;
  TZEVRACode* Next = nullptr;
  bool Listed = false;
  // The code's arrays come from the engine's heap, so that compiled code
  // counts against the heap limit (as its syntax tree does).
  std::vector<std::uint32_t, TZEVRAPoolAllocator<std::uint32_t>> Words;
  std::int32_t WordCount = 0;
  // Words copied while the code array grew (a test reads it).
  std::int64_t GrowthCopies = 0;
  TZEVRAASTNodeFunctionBody* Body = nullptr;
  std::vector<TZEVRAFunctionLiteralContainer*> FunctionLiterals;
  std::vector<TZEVRAValue, TZEVRAPoolAllocator<TZEVRAValue>> Literals;
  std::vector<std::int32_t, TZEVRAPoolAllocator<std::int32_t>> Locations;
  // Statement positions and their lines, in code order: untraced code has no
  // LINE instructions (traced code keeps them, with its TRACE stops).
  std::vector<TZEVRACodeLine, TZEVRAPoolAllocator<TZEVRACodeLine>> Lines;
  // The line of the statement the instruction at position belongs to (the
  // last entry at or before it; in traced code the last LINE instruction),
  // -1 when none.
  std::int32_t LineAt(std::int32_t position) const;
  std::vector<TZEVRACodeVariable> Variables;
  std::vector<TZEVRACodePolymorphicInlineCacheInstruction, TZEVRAPoolAllocator<TZEVRACodePolymorphicInlineCacheInstruction>>
      PolymorphicInlineCacheInstructions;
  std::int32_t CountPolymorphicInlineCacheInstructions = 0;
  std::int32_t MaxRegisters = 0;
  std::int32_t MaxBlocks = 0;
  std::int32_t MaxParamArgs = 0;
  std::int32_t MaxLoops = 0;
  bool DeletesIdentifier = false;
  bool ScopeEscapes = false;
  bool HasEval = false;
  bool VariablesInRegisters = false;
  // A function body whose every variable and parameter lives in a register
  // and that nothing else can reach (no nested function, eval, arguments
  // object, with, try or delete, untraced): it runs without a declarative
  // record of its own. Its parameters are registers 0 to
  // RegisterParameters - 1, which the activation's entry fills from the
  // arguments; the context's environments are the function's scope, and the
  // code's enclosing-scope links count from there. -1 for every other code.
  std::int32_t RegisterParameters = -1;
  std::int32_t LastOpcodePosition = -1;
  std::int32_t LastOpcode = -1;
  std::int32_t LastLocation = -1;
  std::vector<TZEVRAString> Names;
  // Idle interpreter contexts of this code.
  std::vector<TZEVRACodeContext*> CachedContexts;
  // The local slot (variable index) of each parameter of the body, by name
  // (a repeated name has one slot); made at the first ask. False when some
  // parameter has no slot.
  bool ParameterSlotsFor(const TZEVRAASTNodeFunctionBody* body);
  std::vector<std::int32_t> ParameterSlots;
  std::int8_t ParameterSlotsState = 0;  // 0 not made, 1 made, -1 not available
  // What a call of the body's functions needs besides the code, made at the
  // first call: whether it makes an arguments object (ECMA-262 5.1 §10.5
  // step 7), the parameter names a sloppy arguments object maps by position
  // (§10.6 step 11.c: blank where a later parameter has the same name), and
  // whether a finished call's record may serve a later call.
  bool CallShapeMade = false;
  bool MakesArguments = false;
  bool ReusableRecord = false;
  std::vector<std::u16string> MappedNames;
  // The bindings of a fresh record of the body and the local slots of the
  // variables that are none of them (as "arguments"); made at the first
  // call, with the key IDs of BindingKeys.
  std::vector<TZEVRACodeBinding> Bindings;
  std::vector<std::int32_t> OtherSlots;
  const void* BindingKeys = nullptr;
  std::int8_t BindingsState = 0;  // 0 not made, 1 made, -1 not available

 private:
  std::int32_t Emit(std::uint32_t op, const std::int32_t* operands, std::size_t count);
  // Hashed pools (a linear search is quadratic for big literal tables).
  struct LiteralKey {
    std::int64_t Kind;
    std::uint64_t Bits;
    std::u16string Str;
    bool operator==(const LiteralKey& o) const = default;
  };
  struct LiteralKeyHash {
    std::size_t operator()(const LiteralKey& k) const;
  };
  std::unordered_map<LiteralKey, std::int32_t, LiteralKeyHash> literalIndex_;
  std::unordered_map<const void*, std::int32_t> functionIndex_;
  std::unordered_map<std::int32_t, std::int32_t> locationIndex_;
  std::unordered_map<std::u16string, std::int32_t> variableIndex_;
  std::unordered_map<std::u16string, std::int32_t> nameIndex_;
};

}  // namespace gd::script
