// Instruction forms, matching and encoding: the generated form table, and the
// entry point the pass walk calls for every instruction item.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "asm/ORVELCore.h"

namespace gd::orvel {

// One encodable form of a mnemonic: operand class words, allowed decorators,
// the encoding program (octal byte codes; nine at most, the EVEX compares with
// a named predicate need all of them), 128 flag bits and the mnemonic's
// opcode number.
// A mnemonic's text held inside its form. A pointer to the text would need a
// load-time relocation in each of the 5,671 forms: the whole table (800 KiB)
// would be pages that every process of the executables writes before main.
// Without one the table is read-only data, read from disk only by an assembly.
struct TMnemonicText {
  static constexpr std::size_t kCapacity = 16;
  std::array<char, kCapacity> Text{};

  constexpr TMnemonicText() = default;
  template <std::size_t N>
  consteval TMnemonicText(const char (&text)[N]) {
    static_assert(N - 1 <= kCapacity, "mnemonic longer than TMnemonicText holds");
    for (std::size_t i = 0; i + 1 < N; ++i) Text[i] = text[i];
  }
  constexpr operator std::string_view() const {
    std::size_t n = 0;
    while (n < kCapacity && Text[n] != 0) ++n;
    return {Text.data(), n};
  }
};

struct TInstructionTemplate {
  TMnemonicText Name;
  std::array<std::uint64_t, 5> Operands;
  std::array<std::uint64_t, 5> Decorators;
  std::array<std::uint8_t, 9> Code;
  std::array<std::uint64_t, 2> Flags;
  std::int32_t OperandCount;
  std::int32_t CodeLength;
  std::int32_t Opcode;
};

// A mnemonic's forms: kInstructionTemplates[First..Last] (First -1, Last -2
// when it has none) and the largest operand count among them.
struct TOpcodeRange {
  std::int32_t First;
  std::int32_t Last;
  std::int32_t MaxOperands;
};

#include "asm/ORVELTemplates.inc"

inline bool TemplateHasFlag(const TInstructionTemplate& t, int bit) {
  return ((t.Flags[std::size_t(bit / 64)] >> (bit % 64)) & 1) != 0;
}
// The template's CPU level: its highest flag among 96..111, or 96.
int TemplateCPULevel(const TInstructionTemplate& t);

// Matches, sizes and encodes one instruction item in the current pass.
void AssembleInstruction(TAssembler& as, TCodeItem* item);

// Operand limit of a mnemonic for the line parser (4 while it has no forms).
inline int OpcodeMaxOperands(int opcode) {
  if (opcode <= 0 || std::size_t(opcode) >= kOpcodeRanges.size() || kOpcodeRanges[std::size_t(opcode)].First < 0)
    return 4;
  return kOpcodeRanges[std::size_t(opcode)].MaxOperands;
}

// Consistency checks of the generated table (ranges, operand numbers and
// codes of every program); empty text when all hold.
std::string CheckInstructionTable();

}  // namespace gd::orvel
