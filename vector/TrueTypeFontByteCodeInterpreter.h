// The hinting byte-code interpreter of the TrueType engine (TrueType
// specification, "The TrueType Instruction Set" and "Graphics state").
//
// Bounds on hostile programs: a program longer than 50000 bytes is refused,
// a run stops at its 100000th step and after 10^7 bytes of IF/ELSE/FDEF
// skip scans ("Too many steps"), calls nest 32 deep, FLIPRGON/FLIPRGOFF walk
// at most the zone, and every stack, storage, control value, function and
// point access is checked. All stack and point arithmetic wraps in two's
// complement. Failures raise ETrueTypeFont with the messages below; the run
// is abandoned with what it did so far, and the next run starts afresh.
//
// Departures from the standard that the engine keeps on purpose: MIRP
// without rounding skips the cut-in, IP over a zero original range moves a
// point to the negated original distance, GETINFO answers 35, IDEF and
// INSTCTRL raise, the distance type of MDRP/MIRP/ROUND is ignored, and there
// is no rounding compensation. A freedom and projection vector nearly at
// right angles (|dot| < 0x400) count as parallel, as in other interpreters.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vector/TrueTypeFont.h"

namespace gd::vector {

struct TTrueTypeFontVector {
  std::int16_t X = 0x4000, Y = 0;  // 2.14
  bool operator==(const TTrueTypeFontVector&) const = default;
};

struct TTrueTypeFontGraphicsState {
  TTrueTypeFontVector ProjectionVector, FreedomVector, DualProjectionVector;
  std::int32_t RP0 = 0, RP1 = 0, RP2 = 0;
  std::int32_t GEP0 = 1, GEP1 = 1, GEP2 = 1;
  std::int32_t ControlValueCutIn = 68;
  std::int32_t SingleWidthCutIn = 0;
  std::int32_t SingleWidthValue = 0;
  std::int32_t DeltaBase = 9;
  std::int32_t DeltaShift = 3;
  std::int32_t MinimumDistance = 64;
  std::int32_t Loop = 1;
  std::int32_t RoundPeriod = 64;
  std::int32_t RoundPhase = 0;
  std::int32_t RoundThreshold = 32;
  bool RoundByDivision = false;
  bool AutoFlip = true;
  std::int32_t InstructControl = 0;
};

class TTrueTypeFontByteCodeInterpreter {
 public:
  static constexpr std::int64_t kMaxProgramLength = 50000;
  static constexpr std::int64_t kMaxSteps = 100000;
  static constexpr std::int64_t kMaxScanBytes = 10000000;
  static constexpr int kMaxCallDepth = 32;

  // Sizes the stack, storage, function table and twilight zone from the
  // font's maxp values.
  explicit TTrueTypeFontByteCodeInterpreter(TTrueTypeFont& font);

  // Prepares the interpreter for the font's current size: scales the
  // control values and runs the control value program.
  void Reset();
  // Runs one program over a glyph zone (its arrays are changed in place),
  // or over no glyph for the font and control value programs.
  void Run(std::span<const std::uint8_t> program, TTrueTypeFontGlyphZone* zone);

  struct FunctionDefinition {
    const std::uint8_t* Program = nullptr;
    std::uint32_t Length = 0;
  };

  TTrueTypeFont& Font;
  std::vector<std::int32_t> CVT;
  std::vector<std::int32_t> Stack;
  std::vector<std::int32_t> Storage;
  std::vector<FunctionDefinition> FunctionTable;
  std::int32_t CachedSize = 0;
  std::int32_t ResetNeeded = 1;
  TTrueTypeFontGraphicsState GraphicsState, DefaultGraphicsState;
  TTrueTypeFontGlyphZone Twilight;

 private:
  struct Frame {
    const std::uint8_t* Program;
    std::int64_t Length;
    std::int64_t ReturnIP;
    std::int32_t Count;
    const std::uint8_t* Body;
    std::int64_t BodyLength;
  };
  struct ZoneRef;
  class Machine;
  TTrueTypeFontGlyphZone emptyZone_;
};

}  // namespace gd::vector
