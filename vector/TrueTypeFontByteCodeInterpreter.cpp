// The TrueType instruction set (TrueType specification, "Instructions"),
// run over the twilight zone and one glyph zone.
#include "vector/TrueTypeFontByteCodeInterpreter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace gd::vector {

namespace {

// Bits of a point's Flags saying that an instruction moved it along x or y. InterpolateUntouched
// later leaves points with the bit alone and moves the rest; bit 0 is separate and means on curve.
constexpr std::uint32_t kTouchedX = 0x40, kTouchedY = 0x80;

// Two's complement arithmetic on 32-bit values, never undefined.
inline std::int32_t Wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
inline std::int32_t Add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t Sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
// The smallest 32-bit value has no positive counterpart and stays itself, so a result of Neg can
// still be negative.
inline std::int32_t Neg(std::int32_t a) { return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a)); }
inline std::int64_t Abs64(std::int64_t a) { return a < 0 ? -a : a; }

// Computes a * b / c with a 64-bit product, rounded to nearest with halves away from zero: (3, 5,
// 2) gives 7.5 and so 8, and (-3, 5, 2) gives -8. The magnitudes are divided and the sign is put
// back last, which keeps the rounding symmetric.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
  // This test comes before the one for c == 0, so a zero a gives 0 whatever c is, and a ratio of
  // one returns a unchanged.
  if (a == 0 || b == c) return a;
  const std::int64_t sa = a, sb = b, sc = c;
  const bool negative = (sa < 0) != (sb < 0) ? (sc >= 0) : (sc < 0);
  // Division by zero saturates to the largest magnitude with the proper sign instead of trapping.
  if (c == 0) return negative ? -0x7FFFFFFF : 0x7FFFFFFF;
  const std::int64_t q = (Abs64(sa) * Abs64(sb) + Abs64(sc) / 2) / Abs64(sc);
  return Wrap(negative ? -q : q);
}

// Dot product of a 26.6 or font-unit difference with a 2.14 unit vector, giving the length along
// that vector in the unit of the difference. It rounds to nearest with halves away from zero: (64,
// 64) along the diagonal (11585, 11585) is 90.508 and gives 91.
std::int32_t Project(std::int32_t dx, std::int32_t dy, TTrueTypeFontVector v) {
  const std::int64_t s = static_cast<std::int64_t>(dx) * v.X + static_cast<std::int64_t>(dy) * v.Y;
  return Wrap(s >= 0 ? (s + 8192) / 16384 : -((-s + 8192) / 16384));
}

// The unit vector of (x, y) in 2.14: each component of the exact unit
// vector rounded to 16.16, then divided by 4 towards zero; of the simple
// rules this one agrees best with the reference rasteriser's vectors (within
// one unit always). A length taken in single precision to 1/4096 left
// components a unit or two off and moved points along diagonal vectors.
TTrueTypeFontVector Normalise(std::int32_t x, std::int32_t y) {
  // A zero vector has no direction and would divide by a zero length, so it is returned as zero.
  if (x == 0 && y == 0) return {0, 0};
  const long double length = std::hypot(static_cast<long double>(x), static_cast<long double>(y));
  auto component = [length](std::int32_t v) {
    const auto fixed = static_cast<std::int64_t>(std::nearbyint(static_cast<long double>(v) * 65536.0L / length));
    // A whole axis gives 65536 / 4 = 0x4000, which fits 16 bits and compares equal to kXAxis or
    // kYAxis. A diagonal gives 46341 / 4 = 11585.
    return static_cast<std::int16_t>(fixed / 4);
  };
  return {component(x), component(y)};
}

const TTrueTypeFontVector kXAxis{0x4000, 0}, kYAxis{0, 0x4000};

// Minimum stack depth per opcode; 255: unimplemented. -1 marks the counts
// that depend on Loop (checked by the instruction).
constexpr std::uint8_t kL = 254;
// Execute checks this depth before it dispatches an opcode, which is why Pop has no check of its
// own. An entry must therefore cover each value the instruction pops unconditionally. The delta
// instructions list 1, for their count, and check the pairs themselves; 254 (kL) means that Loop
// values are needed.
constexpr std::uint8_t kMinStack[256] = {
    // 0x00
    0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 0, 0, 0, 5,
    // 0x10
    1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 1, 1, 1,
    // 0x20
    1, 1, 0, 2, 0, 1, 1, 2, 255, 1, 2, 1, 1, 0, 1, 1,
    // 0x30
    0, 0, kL, kL, 1, 1, 1, 1, kL, kL, 2, 2, kL, 0, 2, 2,
    // 0x40
    0, 0, 2, 1, 2, 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0,
    // 0x50
    2, 2, 2, 2, 2, 2, 1, 1, 1, 0, 2, 2, 1, 1, 1, 1,
    // 0x60
    2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x70
    2, 1, 1, 1, 1, 1, 1, 1, 2, 2, 0, 255, 0, 0, 1, 1,
    // 0x80
    kL, 2, 2, 255, 255, 1, 2, 2, 1, 1, 3, 2, 2, 1, 255, 255,
    // 0x90
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    // 0xA0
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    // 0xB0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xC0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0xE0
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
};

}  // namespace

// Allocates the working memory once, from the sizes in the font's profile; the instructions check
// their indices against these array sizes. Nothing is scaled or run here: CVT holds zeros until
// Reset fills it.
TTrueTypeFontByteCodeInterpreter::TTrueTypeFontByteCodeInterpreter(TTrueTypeFont& font) : Font(font) {
  const auto& mp = font.MaxProfile;
  // Fonts often declare the exact stack depth they use; 32 spare entries
  // as other interpreters give.
  Stack.assign(static_cast<std::size_t>(std::clamp(mp.MaxStackElements + 32, 64, 65535 + 32)), 0);
  Storage.assign(static_cast<std::size_t>(mp.MaxStorage), 0);
  // An entry of Length 0 means not defined, and a call to it fails. FDEF stores at least length 1,
  // because the closing ENDF is part of the body.
  FunctionTable.assign(static_cast<std::size_t>(mp.MaxFunctionDefs), FunctionDefinition{});
  CVT.assign(font.CVT.size(), 0);
  // The twilight zone gets four points beyond the declared number, so its arrays end with four
  // extra entries as the glyph zone's do.
  const std::size_t twilight = static_cast<std::size_t>(font.MaxTwilightPoints) + 4;
  Twilight.CurrentPoints.assign(twilight, {});
  Twilight.UnhintedPoints.assign(twilight, {});
  Twilight.UnscaledPoints.assign(twilight, {});
  CachedSize = font.Size;
  // CachedSize already equals the font's size here, so only this flag makes the first Reset do its
  // work.
  ResetNeeded = 1;
}

// Brings control values, twilight points, storage and the default graphics state to the font's
// current size. It returns at once when the size is unchanged and no reset was asked for. Glyph
// programs depend on the result, so it has to come before they run at a new size.
void TTrueTypeFontByteCodeInterpreter::Reset() {
  if (Font.Size == CachedSize && ResetNeeded == 0) return;
  // Size and flag are recorded before the prep program runs. If that program throws, a further
  // call at the same size returns early, and DefaultGraphicsState keeps the initial values set
  // below.
  CachedSize = Font.Size;
  ResetNeeded = 0;
  // Control values follow every size, also in fonts without a prep program.
  for (std::size_t i = 0; i < CVT.size() && i < Font.CVT.size(); ++i) CVT[i] = Font.Scale(Font.CVT[i]);
  // This has to precede Run, which starts from DefaultGraphicsState; otherwise the prep program
  // would inherit settings left by the previous size.
  DefaultGraphicsState = TTrueTypeFontGraphicsState{};
  if (Font.PrepProgram.Length == 0) return;
  for (auto* points : {&Twilight.CurrentPoints, &Twilight.UnhintedPoints, &Twilight.UnscaledPoints})
    for (auto& p : *points) p.X = p.Y = 0;
  // Storage outlives single runs, so values written at another size are cleared before the prep
  // program fills it again.
  std::fill(Storage.begin(), Storage.end(), 0);
  // The prep program has no glyph: with a null zone it works on an empty one, and an instruction
  // that needs a glyph point there fails.
  Run(Font.Bytes(Font.PrepProgram), nullptr);
  const TTrueTypeFontGraphicsState initial;
  // What the prep program left, such as cut-ins, rounding, minimum distance and delta settings,
  // becomes the starting state of later runs. Vectors, reference points, zone pointers and Loop
  // are put back below, so a glyph program starts from the glyph zone and the initial vectors
  // whatever prep did with them.
  DefaultGraphicsState = GraphicsState;
  DefaultGraphicsState.ProjectionVector = initial.ProjectionVector;
  DefaultGraphicsState.FreedomVector = initial.FreedomVector;
  DefaultGraphicsState.DualProjectionVector = initial.DualProjectionVector;
  DefaultGraphicsState.RP0 = DefaultGraphicsState.RP1 = DefaultGraphicsState.RP2 = 0;
  DefaultGraphicsState.GEP0 = DefaultGraphicsState.GEP1 = DefaultGraphicsState.GEP2 = 1;
  DefaultGraphicsState.Loop = 1;
}

// One run: the program, the instruction pointer, the call frames and the
// point arithmetic over the interpreter's state.
class TTrueTypeFontByteCodeInterpreter::Machine {
 public:
  // gs_ refers to the interpreter's own GraphicsState rather than a copy. That is how Reset can
  // read the state the prep program left after the machine is gone.
  Machine(TTrueTypeFontByteCodeInterpreter& in, std::span<const std::uint8_t> program, TTrueTypeFontGlyphZone& glyph)
      : in_(in), gs_(in.GraphicsState), font_(in.Font), glyph_(glyph), code_(program.data()),
        length_(static_cast<std::int64_t>(program.size())) {}

  void Execute();

 private:
  [[noreturn]] static void Fail(const char* message) { throw ETrueTypeFont(message); }

  // --- stack ---
  std::int32_t Pop() { return in_.Stack[static_cast<std::size_t>(--sp_)]; }
  // Instructions that leave more values than they popped rely on this check. Those that write the
  // stack array directly must make sure of the room themselves.
  void Push(std::int32_t v) {
    if (sp_ >= static_cast<std::int64_t>(in_.Stack.size())) Fail("Stack overflow");
    in_.Stack[static_cast<std::size_t>(sp_++)] = v;
  }
  // For counts known only at run time. A negative count, which a program can supply to the delta
  // instructions, fails here before any value is popped.
  void Need(std::int64_t n) {
    if (n < 0 || sp_ < n) Fail("Stack underflow");
  }

  // --- zones and points ---
  TTrueTypeFontGlyphZone* Zone(std::int32_t number) {
    // Zone 0 is the twilight zone and 1 the glyph. The instructions that set zone pointers store
    // any number, so this is where a wrong one shows, as null, when it is first used.
    if (number == 0) return &in_.Twilight;
    if (number == 1) return &glyph_;
    return nullptr;
  }
  // The point `index` through zone pointer `gep` (its zone number), or
  // null when the zone or index is invalid.
  TTrueTypeFontGlyphPoint* Cur(std::int32_t zone, std::int32_t index) {
    TTrueTypeFontGlyphZone* z = Zone(zone);
    // The size of CurrentPoints stands for the whole zone, so its three point arrays must have
    // equal lengths. The four extra points at the end are valid indices too.
    if (z == nullptr || index < 0 || static_cast<std::size_t>(index) >= z->CurrentPoints.size()) return nullptr;
    return &z->CurrentPoints[static_cast<std::size_t>(index)];
  }
  // Org and Unscaled do not check: the caller must have passed the same zone and index through
  // Cur, CurChecked or Valid first. A bad zone would dereference null here.
  TTrueTypeFontGlyphPoint& Org(std::int32_t zone, std::int32_t index) {
    return Zone(zone)->UnhintedPoints[static_cast<std::size_t>(index)];
  }
  TTrueTypeFontGlyphPoint& Unscaled(std::int32_t zone, std::int32_t index) {
    return Zone(zone)->UnscaledPoints[static_cast<std::size_t>(index)];
  }
  bool Valid(std::int32_t zone, std::int32_t index) { return Cur(zone, index) != nullptr; }
  TTrueTypeFontGlyphPoint& CurChecked(std::int32_t zone, std::int32_t index) {
    TTrueTypeFontGlyphPoint* p = Cur(zone, index);
    if (p == nullptr) Fail("Out of point bounds");
    return *p;
  }

  // Distance from b to a in the hinted outline, along the projection vector. ProjectDual uses the
  // dual vector, which is meant for original positions and differs only after opcodes 0x86 and
  // 0x87 have set the two from different outlines.
  std::int32_t ProjectCur(const TTrueTypeFontGlyphPoint& a, const TTrueTypeFontGlyphPoint& b) {
    return Project(Sub(a.X, b.X), Sub(a.Y, b.Y), gs_.ProjectionVector);
  }
  std::int32_t ProjectDual(const TTrueTypeFontGlyphPoint& a, const TTrueTypeFontGlyphPoint& b) {
    return Project(Sub(a.X, b.X), Sub(a.Y, b.Y), gs_.DualProjectionVector);
  }
  // Original distance of two points: unhinted when a twilight point takes
  // part, else the font-unit difference scaled first.
  std::int32_t OriginalDistance(std::int32_t za, std::int32_t a, std::int32_t zb, std::int32_t b, bool twilight) {
    if (twilight) return ProjectDual(Org(za, a), Org(zb, b));
    const auto& ua = Unscaled(za, a);
    const auto& ub = Unscaled(zb, b);
    return Project(font_.Scale(Sub(ua.X, ub.X)), font_.Scale(Sub(ua.Y, ub.Y)), gs_.DualProjectionVector);
  }

  // Cosine between the freedom and projection vectors in 2.14, 0x4000 when they are parallel. The
  // magnitude returned is at least 0x400, so callers can divide by it, and a component moves at
  // most 16 times the requested distance.
  std::int32_t Dot() const {
    const std::int64_t d = (static_cast<std::int64_t>(gs_.FreedomVector.X) * gs_.ProjectionVector.X +
                            static_cast<std::int64_t>(gs_.FreedomVector.Y) * gs_.ProjectionVector.Y) >>
                           14;
    // Vectors nearly at right angles would move points without bound.
    return Abs64(d) < 0x400 ? 0x4000 : static_cast<std::int32_t>(d);
  }
  // Moves p along the freedom vector until its projection has changed by d. With freedom along x
  // and projection on the diagonal, Dot is 11585, so d = 64 moves X by 64 * 16384 / 11585, rounded
  // to 91. The axes in use are marked touched even when d is 0.
  void MovePoint(TTrueTypeFontGlyphPoint& p, std::int32_t d) {
    const auto& f = gs_.FreedomVector;
    const auto& pv = gs_.ProjectionVector;
    // The two axis cases give what the general path would, since Dot is then 0x4000 and MulDiv
    // returns d; they only spare the arithmetic.
    if (f == kXAxis && pv == kXAxis) {
      p.X = Add(p.X, d);
      p.Flags |= kTouchedX;
      return;
    }
    if (f == kYAxis && pv == kYAxis) {
      p.Y = Add(p.Y, d);
      p.Flags |= kTouchedY;
      return;
    }
    const std::int32_t dot = Dot();
    if (f.X != 0) {
      p.X = Add(p.X, MulDiv(d, f.X, dot));
      p.Flags |= kTouchedX;
    }
    if (f.Y != 0) {
      p.Y = Add(p.Y, MulDiv(d, f.Y, dot));
      p.Flags |= kTouchedY;
    }
  }

  // Rounds to phase plus a multiple of period, with threshold added first. Negative values are
  // rounded by magnitude, so results mirror around zero: with period 64, phase 0 and threshold 32,
  // 40 gives 64 and -40 gives -64.
  std::int32_t Round(std::int32_t v) const {
    const std::int64_t period = gs_.RoundPeriod, phase = gs_.RoundPhase, threshold = gs_.RoundThreshold;
    // Period 0 is how rounding is switched off; it must be caught before the division below.
    if (period == 0) return v;
    auto floorTo = [&](std::int64_t t) {
      // Masking works only for periods that are powers of two. The periods of S45ROUND are not
      // (45, for instance) and need the division.
      if (gs_.RoundByDivision) return (t / period) * period;
      return t & -period;
    };
    if (v >= 0) {
      std::int64_t t = floorTo(static_cast<std::int64_t>(v) - phase + threshold);
      // Keeps a nonzero value from crossing to the other side of zero; the smallest result is then
      // the phase itself.
      if (t < 0 && v != 0) t = 0;
      return Wrap(t + phase);
    }
    std::int64_t t = floorTo(-static_cast<std::int64_t>(v) - phase + threshold);
    if (t < 0) t = 0;
    return Wrap(-(t + phase));
  }

  // Displacement of the reference point for SHP, SHC, SHZ: (dx, dy), the
  // reference's zone and index.
  struct Displacement {
    // Zone and Index identify the reference point so that SHC can leave it out. Pointer is the
    // zone pointer it was reached through, 0 or 1, which SHZ compares with its operand.
    std::int32_t Dx, Dy, Zone, Index, Pointer;
  };
  // Measures how far hinting has moved the reference point: RP1 through GEP0 when a is true, else
  // RP2 through GEP1. The distance along the projection vector is then turned into a move along
  // the freedom vector. With both on the x axis, a point moved from 64 to 80 gives (16, 0).
  Displacement ReferenceDisplacement(bool a) {
    const std::int32_t zone = a ? gs_.GEP0 : gs_.GEP1, index = a ? gs_.RP1 : gs_.RP2;
    const TTrueTypeFontGlyphPoint& cur = CurChecked(zone, index);
    const TTrueTypeFontGlyphPoint& org = Org(zone, index);
    const std::int32_t d = ProjectCur(cur, org);
    Displacement r{0, 0, zone, index, a ? 0 : 1};
    if (gs_.FreedomVector == kXAxis && gs_.ProjectionVector == kXAxis) {
      r.Dx = d;
    } else if (gs_.FreedomVector == kYAxis && gs_.ProjectionVector == kYAxis) {
      r.Dy = d;
    } else {
      const std::int32_t dot = Dot();
      r.Dx = MulDiv(gs_.FreedomVector.X, d, dot);
      r.Dy = MulDiv(gs_.FreedomVector.Y, d, dot);
    }
    return r;
  }
  // Applies a ready displacement, with no projection. Without touch the point stays open to a
  // later InterpolateUntouched, which is what SHZ wants.
  void Shift(TTrueTypeFontGlyphPoint& p, std::int32_t dx, std::int32_t dy, bool touch) {
    if (gs_.FreedomVector.X != 0) {
      p.X = Add(p.X, dx);
      if (touch) p.Flags |= kTouchedX;
    }
    if (gs_.FreedomVector.Y != 0) {
      p.Y = Add(p.Y, dy);
      if (touch) p.Flags |= kTouchedY;
    }
  }

  void SetVectorFromLine(bool dual, bool projection, bool freedom);
  void Skip(bool fromIf);
  void InterpolateUntouched(bool xAxis);
  void Delta(int group, bool cvt);
  std::int64_t PushCount(std::int64_t at);

  TTrueTypeFontByteCodeInterpreter& in_;
  TTrueTypeFontGraphicsState& gs_;
  TTrueTypeFont& font_;
  TTrueTypeFontGlyphZone& glyph_;
  // The code being run, which is either the whole program or one function body. ip_ counts from
  // its start, so code_, length_ and ip_ always change together on call and return.
  const std::uint8_t* code_;
  std::int64_t length_;
  std::int64_t ip_ = 0;
  std::int64_t sp_ = 0;
  // Instructions executed in this run, calls included. It is what ends a program that loops by
  // jumping backwards.
  std::int64_t steps_ = 0;
  // Bytes passed over by IF, ELSE and FDEF. One step can skip a long stretch, so the step count
  // alone would not bound the work.
  std::int64_t scanned_ = 0;
  // Kept as a member because SetVectorFromLine reads the low bit to decide on the quarter turn.
  std::uint8_t opcode_ = 0;
  Frame frames_[kMaxCallDepth] = {};
  int depth_ = 0;
};

// Runs one program from a fresh copy of DefaultGraphicsState, so state set by one glyph does not
// reach the next. Storage, CVT and twilight points do carry over between runs. Errors leave as
// ETrueTypeFont, with the points as far as they had been moved.
void TTrueTypeFontByteCodeInterpreter::Run(std::span<const std::uint8_t> program, TTrueTypeFontGlyphZone* zone) {
  GraphicsState = DefaultGraphicsState;
  if (zone == nullptr) {
    // Cleared on each use, so that a run without a glyph never sees points from an earlier one.
    emptyZone_ = {};
    zone = &emptyZone_;
  }
  if (static_cast<std::int64_t>(program.size()) > kMaxProgramLength) throw ETrueTypeFont("Too many instructions");
  Machine m(*this, program, *zone);
  m.Execute();
}

// Bytes of inline data after a push opcode at `at` (count byte included),
// -1 when the count byte lies past the end.
std::int64_t TTrueTypeFontByteCodeInterpreter::Machine::PushCount(std::int64_t at) {
  // Lets the scanners step over inline data, whose bytes could look like IF, EIF or ENDF. With a
  // count byte of 3, 0x40 gives 4 and 0x41 gives 7; 0xB2 gives 3 and 0xB9 gives 4. Whether the
  // data itself fits is left to the caller's check of the new position.
  const std::uint8_t op = code_[at];
  if (op == 0x40 || op == 0x41) {
    if (at + 1 >= length_) return -1;
    const std::int64_t n = code_[at + 1];
    return 1 + (op == 0x40 ? n : 2 * n);
  }
  if (op >= 0xB0 && op <= 0xB7) return op - 0xB0 + 1;
  if (op >= 0xB8 && op <= 0xBF) return 2 * (op - 0xB8 + 1);
  return 0;
}

// Moves IP to the matching ELSE or EIF (from IF) or EIF (from ELSE); IP is
// left on that instruction's byte, so the loop steps past it.
void TTrueTypeFontByteCodeInterpreter::Machine::Skip(bool fromIf) {
  // Starts on the IF or ELSE itself, which has no inline data, so the first advance is one byte.
  // Running off the end of the current code is an error, so the pair must close within the same
  // function body.
  const char* message = fromIf ? "Unbalanced IF" : "Unbalanced ELSE";
  std::int64_t nesting = 0;
  std::int64_t at = ip_;
  for (;;) {
    const std::int64_t extra = PushCount(at);
    if (extra < 0) Fail(message);
    at += 1 + extra;
    scanned_ += 1 + extra;
    if (scanned_ > kMaxScanBytes) Fail("Too many steps");
    if (at >= length_) Fail(message);
    const std::uint8_t op = code_[at];
    // Inner IF blocks are counted, so that their EIF and ELSE are passed over and only those at
    // the starting level end the search.
    if (op == 0x58) {
      ++nesting;
    } else if (op == 0x59) {
      if (nesting == 0) break;
      --nesting;
    } else if (op == 0x1B && fromIf && nesting == 0) {
      // After a false IF, execution goes on behind this ELSE. When the skip began at an ELSE, only
      // the EIF counts.
      break;
    }
  }
  ip_ = at;
}

void TTrueTypeFontByteCodeInterpreter::Machine::SetVectorFromLine(bool dual, bool projection, bool freedom) {
  // The top index goes through GEP2 and the one below it through GEP1; the vector points from the
  // top one to the deeper one. Both are checked with CurChecked before their original positions
  // are read.
  const std::int32_t top = Pop(), deeper = Pop();
  const std::int32_t z1 = gs_.GEP1, z2 = gs_.GEP2;
  const TTrueTypeFontGlyphPoint& a = CurChecked(z1, deeper);
  const TTrueTypeFontGlyphPoint& b = CurChecked(z2, top);
  const bool turn = (opcode_ & 1) != 0;
  auto make = [&](const TTrueTypeFontGlyphPoint& p, const TTrueTypeFontGlyphPoint& q, bool& coincident) {
    std::int32_t x = Sub(p.X, q.X), y = Sub(p.Y, q.Y);
    coincident = x == 0 && y == 0;
    if (coincident) return kXAxis;
    // Odd opcodes turn the line a quarter counter-clockwise, (x, y) to (-y, x): a line (64, 0)
    // gives the y axis. Coincident points have already returned the x axis, unturned.
    if (turn) {
      const std::int32_t t = x;
      x = Neg(y);
      y = t;
    }
    return Normalise(x, y);
  };
  bool coincident = false;
  if (dual) {
    // The dual vector follows the original outline and the projection vector the current one.
    // Distances of the unhinted shape can thus be measured along its own line after the points
    // have moved.
    TTrueTypeFontVector d = make(Org(z1, deeper), Org(z2, top), coincident);
    gs_.DualProjectionVector = d;
    bool c2 = false;
    TTrueTypeFontVector p = make(a, b, c2);
    // When the original points coincide, the projection vector is not
    // turned either.
    if (coincident && turn && !c2) {
      std::int32_t x = Sub(a.X, b.X), y = Sub(a.Y, b.Y);
      p = Normalise(x, y);
    }
    gs_.ProjectionVector = p;
    return;
  }
  const TTrueTypeFontVector v = make(a, b, coincident);
  if (projection) {
    gs_.ProjectionVector = v;
    // Both are set together so that original and current distances are measured in the same
    // direction; only the dual form above separates them.
    gs_.DualProjectionVector = v;
  }
  if (freedom) gs_.FreedomVector = v;
}

// Moves the points no instruction touched on this axis so that they follow the touched ones,
// contour by contour. It works on the glyph zone whatever the zone pointers say, and it does not
// set touched bits.
void TTrueTypeFontByteCodeInterpreter::Machine::InterpolateUntouched(bool xAxis) {
  auto& cur = glyph_.CurrentPoints;
  auto& org = glyph_.UnhintedPoints;
  auto& uns = glyph_.UnscaledPoints;
  const std::uint32_t touched = xAxis ? kTouchedX : kTouchedY;
  // The last four points of the zone lie outside the outline and are left out; a zone with nothing
  // else has nothing to do.
  const std::int64_t count = static_cast<std::int64_t>(cur.size()) - 4;
  if (count <= 0) return;
  auto c = [&](std::int64_t i) -> std::int32_t& { return xAxis ? cur[static_cast<std::size_t>(i)].X : cur[static_cast<std::size_t>(i)].Y; };
  auto o = [&](std::int64_t i) { return xAxis ? org[static_cast<std::size_t>(i)].X : org[static_cast<std::size_t>(i)].Y; };
  auto u = [&](std::int64_t i) { return xAxis ? uns[static_cast<std::size_t>(i)].X : uns[static_cast<std::size_t>(i)].Y; };
  auto interpolate = [&](std::int64_t from, std::int64_t to, std::int64_t ref1, std::int64_t ref2) {
    // Points from..to (inclusive, in contour order, no wrap) between the
    // touched points ref1 and ref2.
    if (from > to) return;
    std::int64_t r1 = ref1, r2 = ref2;
    // The references are ordered by their font-unit coordinate, so the tests below can treat o1 as
    // the lower and o2 as the upper end.
    if (u(r1) > u(r2)) std::swap(r1, r2);
    const std::int32_t u1 = u(r1), u2 = u(r2), o1 = o(r1), o2 = o(r2), c1 = c(r1), c2 = c(r2);
    const std::int32_t d1 = Sub(c1, o1), d2 = Sub(c2, o2);
    // Equal font-unit coordinates leave no span to interpolate over and would divide by zero, so
    // each point simply takes the shift of one of the two references.
    if (u1 == u2) {
      for (std::int64_t i = from; i <= to; ++i) c(i) = Add(c(i), o(i) > o1 ? d2 : d1);
      return;
    }
    bool haveFactor = false;
    std::int32_t factor = 0;
    for (std::int64_t i = from; i <= to; ++i) {
      const std::int32_t oi = o(i);
      // Points at or beyond a reference keep their distance to it by taking its shift; only those
      // strictly between are interpolated.
      if (oi <= o1) {
        c(i) = Add(c(i), d1);
      } else if (oi >= o2) {
        c(i) = Add(c(i), d2);
      } else {
        if (!haveFactor) {
          // A 16.16 scale shared by the whole run and worked out when first needed. References
          // 1000 font units apart that now lie 640 apart give 41943, and a point 500 units from
          // the lower one lands 320 from it. Font units avoid the rounding already present in the
          // scaled coordinates.
          factor = MulDiv(Sub(c2, c1), 0x10000, Sub(u2, u1));
          haveFactor = true;
        }
        c(i) = Add(c1, MulDiv(Sub(u(i), u1), factor, 0x10000));
      }
    }
  };
  std::int64_t start = 0;
  for (std::size_t k = 0; k < glyph_.EndPointIndices.size() && start < count; ++k) {
    // Clamped so that an end index too large for the zone cannot reach the four extra points or
    // beyond.
    const std::int64_t end = std::min<std::int64_t>(glyph_.EndPointIndices[k], count - 1);
    if (end < start) continue;
    std::int64_t first = -1;
    for (std::int64_t i = start; i <= end; ++i)
      if ((cur[static_cast<std::size_t>(i)].Flags & touched) != 0) {
        first = i;
        break;
      }
    // A contour without a touched point stays as it is.
    if (first >= 0) {
      std::int64_t previous = first;
      bool more = false;
      for (std::int64_t i = first + 1; i <= end; ++i) {
        if ((cur[static_cast<std::size_t>(i)].Flags & touched) == 0) continue;
        more = true;
        // In a contour 0 to 5 with points 1 and 4 touched, this handles 2 to 3. The wrapping run
        // is done after the loop in two parts, 5 to 5 and 0 to 0, both between points 4 and 1.
        interpolate(previous + 1, i - 1, previous, i);
        previous = i;
      }
      if (!more) {
        // With a single touched point there is nothing to interpolate between, so the whole
        // contour moves rigidly by that point's shift.
        const std::int32_t d = Sub(c(first), o(first));
        for (std::int64_t i = start; i <= end; ++i)
          if (i != first) c(i) = Add(c(i), d);
      } else {
        // The run that wraps from the last touched point to the first.
        interpolate(previous + 1, end, previous, first);
        interpolate(start, first - 1, previous, first);
      }
    }
    start = end + 1;
  }
}

// Applies small corrections that hold for one pixel size only, to points or to control values.
// Each of the n pairs has its target on top and its argument below. The group shifts the size
// range by 16, so three opcodes cover 48 sizes from DeltaBase.
void TTrueTypeFontByteCodeInterpreter::Machine::Delta(int group, bool cvt) {
  const std::int32_t n = Pop();
  Need(2 * static_cast<std::int64_t>(n));
  const std::int32_t em = font_.GetEMSize();
  const std::int64_t size = cvt ? (static_cast<std::int64_t>(em) + 32) >> 6 : em >> 6;
  for (std::int32_t k = 0; k < n; ++k) {
    const std::int32_t target = Pop(), argument = Pop();
    // The high four bits of the argument choose the size. With DeltaBase 9 and group 0, argument
    // 0x3A applies at 9 + 3 = 12 pixels per em.
    const std::int64_t ppem = static_cast<std::int64_t>(gs_.DeltaBase) + ((argument >> 4) & 15) + 16 * group;
    if (ppem != size) continue;
    // The low four bits give steps of -8 to -1 and 1 to 8, with no zero: 0 is -8, 7 is -1, 8 is 1.
    // The 0xA of argument 0x3A is therefore step 3, and with DeltaShift 3 it moves by 3 * 64 / 8 =
    // 24, three eighths of a pixel.
    std::int32_t s = (argument & 15) - 8;
    if (s >= 0) s = (argument & 15) - 7;
    const std::int64_t shift = gs_.DeltaShift;
    // A negative shift counts as 0. One above 30 gives no movement, which also keeps the shift
    // below within the 64-bit range.
    const std::int64_t amount = shift < 0 ? s * 64 : shift > 30 ? 0 : (static_cast<std::int64_t>(s) * 64) / (std::int64_t{1} << shift);
    if (cvt) {
      // A target outside the table is ignored, not an error; its pair has been popped by now, so
      // the following pairs stay aligned.
      if (target >= 0 && static_cast<std::size_t>(target) < font_.CVT.size() &&
          static_cast<std::size_t>(target) < in_.CVT.size())
        in_.CVT[static_cast<std::size_t>(target)] = Add(in_.CVT[static_cast<std::size_t>(target)], Wrap(amount));
    } else if (TTrueTypeFontGlyphPoint* p = Cur(gs_.GEP0, target)) {
      MovePoint(*p, Wrap(amount));
    }
  }
}

// Fetches, checks and runs one instruction at a time. The run ends when ip_ leaves the current
// code in either direction, so a jump may end it too. Failures throw from wherever they occur.
void TTrueTypeFontByteCodeInterpreter::Machine::Execute() {
  auto& stack = in_.Stack;
  while (ip_ >= 0 && ip_ < length_) {
    if (++steps_ >= kMaxSteps) Fail("Too many steps");
    const std::uint8_t op = opcode_ = code_[ip_];
    const std::uint8_t min = kMinStack[op];
    if (min == 255) Fail("Unimplemented instruction");
    if (min == kL) {
      // Looping instructions pop Loop operands, and SHPIX (0x38) a distance as well. Requiring
      // them all up front also limits Loop to the depth of the stack.
      Need(static_cast<std::int64_t>(gs_.Loop) + (op == 0x38 ? 1 : 0));
    } else {
      Need(min);
    }
    // Instructions that set ip_ to the next instruction themselves set this flag. The others leave
    // ip_ on their last byte and are stepped past it at the bottom.
    bool jumped = false;
    switch (op) {
      case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: {
        // The low bit picks the axis, odd for x. The first pair of opcodes sets all vectors, the
        // second projection and dual, the third freedom alone.
        const TTrueTypeFontVector v = (op & 1) != 0 ? kXAxis : kYAxis;
        if (op <= 0x01) gs_.ProjectionVector = gs_.DualProjectionVector = gs_.FreedomVector = v;
        else if (op <= 0x03) gs_.ProjectionVector = gs_.DualProjectionVector = v;
        else gs_.FreedomVector = v;
        break;
      }
      case 0x06: case 0x07: SetVectorFromLine(false, true, false); break;
      case 0x08: case 0x09: SetVectorFromLine(false, false, true); break;
      case 0x0A: case 0x0B: {
        // The y component is on top. Just the low 16 bits of each operand count, read as signed,
        // and Normalise brings the pair to unit length.
        const std::int32_t y = static_cast<std::int16_t>(Pop() & 0xFFFF), x = static_cast<std::int16_t>(Pop() & 0xFFFF);
        const TTrueTypeFontVector v = Normalise(x, y);
        if (op == 0x0A) gs_.ProjectionVector = gs_.DualProjectionVector = v;
        else gs_.FreedomVector = v;
        break;
      }
      case 0x0C: case 0x0D: {
        if (sp_ + 2 > static_cast<std::int64_t>(stack.size())) Fail("Stack overflow");
        const TTrueTypeFontVector& v = op == 0x0C ? gs_.ProjectionVector : gs_.FreedomVector;
        Push(v.X);
        Push(v.Y);
        break;
      }
      case 0x0E: gs_.FreedomVector = gs_.ProjectionVector; break;
      case 0x0F: {  // ISECT
        // Declarators in one statement are evaluated from left to right, so the first name gets
        // the top of the stack. This file relies on that wherever it pops several operands; their
        // order must not be changed.
        const std::int32_t b1 = Pop(), b0 = Pop(), a1 = Pop(), a0 = Pop(), p = Pop();
        const auto& pa0 = CurChecked(gs_.GEP1, a0);
        const auto& pa1 = CurChecked(gs_.GEP1, a1);
        const auto& pb0 = CurChecked(gs_.GEP0, b0);
        const auto& pb1 = CurChecked(gs_.GEP0, b1);
        auto& pp = CurChecked(gs_.GEP2, p);
        const std::int64_t dax = static_cast<std::int64_t>(pa1.X) - pa0.X, day = static_cast<std::int64_t>(pa1.Y) - pa0.Y;
        const std::int64_t dbx = static_cast<std::int64_t>(pb1.X) - pb0.X, dby = static_cast<std::int64_t>(pb1.Y) - pb0.Y;
        // Cross product of the two lines' directions, near zero when they are almost parallel. No
        // usable crossing exists then, and the point goes to the mean of the four ends.
        const std::int64_t det = dbx * day - dax * dby;
        if (Abs64(det) < 128) {
          pp.X = Wrap((static_cast<std::int64_t>(pa0.X) + pa1.X + pb0.X + pb1.X) >> 2);
          pp.Y = Wrap((static_cast<std::int64_t>(pa0.Y) + pa1.Y + pb0.Y + pb1.Y) >> 2);
        } else {
          // 128-bit products: coordinates may hold any 32-bit value.
          const __int128 val = static_cast<__int128>(static_cast<std::int64_t>(pb0.Y) - pa0.Y) * dbx -
                               static_cast<__int128>(dby) * (static_cast<std::int64_t>(pb0.X) - pa0.X);
          pp.X = Wrap(static_cast<std::int64_t>(pa0.X + static_cast<__int128>(dax) * val / det));
          pp.Y = Wrap(static_cast<std::int64_t>(pa0.Y + static_cast<__int128>(day) * val / det));
        }
        pp.Flags |= kTouchedX | kTouchedY;
        break;
      }
      case 0x10: gs_.RP0 = Pop(); break;
      case 0x11: gs_.RP1 = Pop(); break;
      case 0x12: gs_.RP2 = Pop(); break;
      case 0x13: gs_.GEP0 = Pop(); break;
      case 0x14: gs_.GEP1 = Pop(); break;
      case 0x15: gs_.GEP2 = Pop(); break;
      case 0x16: gs_.GEP0 = gs_.GEP1 = gs_.GEP2 = Pop(); break;
      case 0x17: {
        const std::int32_t v = Pop();
        // The value lasts for one looping instruction, which sets Loop back to 1.
        if (v < 1) Fail("Invalid data");
        gs_.Loop = v;
        break;
      }
      // To grid: 20 becomes 0 and 40 becomes 64.
      case 0x18: gs_.RoundPeriod = 64; gs_.RoundPhase = 0; gs_.RoundThreshold = 32; gs_.RoundByDivision = false; break;
      // To half grid: the phase of 32 makes 40 become 32 and 70 become 96.
      case 0x19: gs_.RoundPeriod = 64; gs_.RoundPhase = 32; gs_.RoundThreshold = 32; gs_.RoundByDivision = false; break;
      // To double grid, in steps of half a pixel: 20 becomes 32.
      case 0x3D: gs_.RoundPeriod = 32; gs_.RoundPhase = 0; gs_.RoundThreshold = 16; gs_.RoundByDivision = false; break;
      case 0x7A: gs_.RoundPeriod = 0; gs_.RoundPhase = 0; gs_.RoundThreshold = 0; gs_.RoundByDivision = false; break;
      // Up to grid: 1 becomes 64. Round works on magnitudes, so -1 becomes -64, away from zero;
      // the down mode that follows goes towards zero.
      case 0x7C: gs_.RoundPeriod = 64; gs_.RoundPhase = 0; gs_.RoundThreshold = 63; gs_.RoundByDivision = false; break;
      case 0x7D: gs_.RoundPeriod = 64; gs_.RoundPhase = 0; gs_.RoundThreshold = 0; gs_.RoundByDivision = false; break;
      case 0x1A: gs_.MinimumDistance = Pop(); break;
      case 0x1D: gs_.ControlValueCutIn = Pop(); break;
      case 0x1E: gs_.SingleWidthCutIn = Pop(); break;
      // The operand is in font units, but the state holds it scaled, so that MDRP and MIRP can
      // compare it with 26.6 distances directly.
      case 0x1F: gs_.SingleWidthValue = font_.Scale(Pop()); break;
      case 0x1B: Skip(false); break;  // ELSE reached while executing
      case 0x58:                       // IF
        if (Pop() == 0) Skip(true);
        break;
      case 0x59: break;  // EIF
      case 0x1C: case 0x78: case 0x79: {
        std::int32_t offset;
        bool take = true;
        if (op == 0x1C) {
          offset = Pop();
        } else {
          const std::int32_t condition = Pop();
          offset = Pop();
          // JROT (0x78) jumps when the condition is not zero, JROF (0x79) when it is zero. Both
          // operands have been popped either way.
          take = (condition != 0) == (op == 0x78);
        }
        if (take) {
          // The offset counts from the jump instruction's own byte, so 1 means the next byte.
          ip_ += offset;
          jumped = true;
        }
        break;
      }
      case 0x20: {
        const std::int32_t v = stack[static_cast<std::size_t>(sp_ - 1)];
        Push(v);
        break;
      }
      case 0x21: --sp_; break;
      case 0x22: sp_ = 0; break;
      case 0x23: std::swap(stack[static_cast<std::size_t>(sp_ - 1)], stack[static_cast<std::size_t>(sp_ - 2)]); break;
      case 0x24: {
        const std::int32_t depth = static_cast<std::int32_t>(sp_);
        Push(depth);
        break;
      }
      case 0x25: case 0x26: {
        const std::int64_t k = stack[static_cast<std::size_t>(sp_ - 1)];
        // k counts from 1 for the value just below it, and must not reach past the bottom of the
        // stack.
        if (k < 1 || k >= sp_) Fail("Invalid data");
        --sp_;
        const std::size_t at = static_cast<std::size_t>(sp_ - k);
        const std::int32_t v = stack[at];
        // CINDEX copies the value into the slot k occupied, so the stack cannot overflow. MINDEX
        // takes it out and closes the gap. From a b c with k = 2, CINDEX gives a b c b and MINDEX
        // gives a c b.
        if (op == 0x25) {
          stack[static_cast<std::size_t>(sp_++)] = v;
        } else {
          for (std::size_t i = at; i + 1 < static_cast<std::size_t>(sp_); ++i) stack[i] = stack[i + 1];
          stack[static_cast<std::size_t>(sp_ - 1)] = v;
        }
        break;
      }
      case 0x27: {  // ALIGNPTS
        const std::int32_t top = Pop(), deeper = Pop();
        auto& a = CurChecked(gs_.GEP0, top);
        auto& b = CurChecked(gs_.GEP1, deeper);
        // Each point moves half the distance, towards the other: projections 10 apart give d = 5,
        // a moves by -5 and b by 5. An odd distance leaves them one unit apart.
        const std::int32_t d = ProjectCur(a, b) >> 1;
        MovePoint(a, Neg(d));
        MovePoint(b, d);
        break;
      }
      case 0x29: {  // UTP
        auto& p = CurChecked(gs_.GEP2, Pop());
        if (gs_.FreedomVector.X != 0) p.Flags &= ~kTouchedX;
        if (gs_.FreedomVector.Y != 0) p.Flags &= ~kTouchedY;
        break;
      }
      case 0x2A: case 0x2B: {  // LOOPCALL, CALL
        const std::int32_t number = Pop();
        const std::int32_t count = op == 0x2A ? Pop() : 1;
        if (number < 0 || static_cast<std::size_t>(number) >= in_.FunctionTable.size() ||
            in_.FunctionTable[static_cast<std::size_t>(number)].Length == 0)
          Fail("Undefined function");
        // A count of zero or less skips the call, but only after the function number has proved
        // valid.
        if (count <= 0) break;
        if (depth_ >= kMaxCallDepth) Fail("Call stack overflow");
        const auto& f = in_.FunctionTable[static_cast<std::size_t>(number)];
        // The saved position is the call instruction itself; on return the loop steps past it.
        // Frame keeps the body as well, so that ENDF can start it again for LOOPCALL.
        frames_[depth_++] = Frame{code_, length_, ip_, count, f.Program, f.Length};
        code_ = f.Program;
        length_ = f.Length;
        ip_ = 0;
        jumped = true;
        break;
      }
      case 0x2C: {  // FDEF
        const std::int32_t number = Pop();
        if (number < 0 || static_cast<std::size_t>(number) >= in_.FunctionTable.size()) Fail("Undefined function");
        // The body is scanned, not run. Inline push data is stepped over, so a data byte equal to
        // 0x2D does not end the definition early.
        std::int64_t at = ip_ + 1;
        for (;;) {
          if (at >= length_) Fail("Unbalanced FDEF");
          const std::uint8_t b = code_[at];
          if (b == 0x2C) Fail("Nested FDEF");
          if (b == 0x2D) break;
          const std::int64_t extra = PushCount(at);
          if (extra < 0) Fail("Unbalanced FDEF");
          at += 1 + extra;
          scanned_ += 1 + extra;
          if (scanned_ > kMaxScanBytes) Fail("Too many steps");
        }
        // The entry points into the program's bytes without copying them, so those bytes must stay
        // in place as long as the function can be called. The length includes the ENDF, which is
        // what brings a call back. Defining a number again replaces its entry.
        in_.FunctionTable[static_cast<std::size_t>(number)] = {code_ + ip_ + 1, static_cast<std::uint32_t>(at - ip_)};
        ip_ = at;
        break;
      }
      case 0x2D: {  // ENDF
        if (depth_ == 0) Fail("Call stack underflow");
        Frame& f = frames_[depth_ - 1];
        // Starts the body again while repeats remain. Otherwise the caller's code comes back with
        // ip_ on its call instruction, and jumped stays false so that the loop moves on from
        // there.
        if (--f.Count > 0) {
          code_ = f.Body;
          length_ = f.BodyLength;
          ip_ = 0;
          jumped = true;
        } else {
          code_ = f.Program;
          length_ = f.Length;
          ip_ = f.ReturnIP;
          --depth_;
        }
        break;
      }
      case 0x2E: case 0x2F: {  // MDAP
        const std::int32_t index = Pop();
        auto& p = CurChecked(gs_.GEP0, index);
        std::int32_t move = 0;
        if (op == 0x2F) {
          const std::int32_t d = Project(p.X, p.Y, gs_.ProjectionVector);
          move = Sub(Round(d), d);
        }
        // Without rounding the move is 0, yet the call still matters: it marks the point touched
        // and so fixes it against later interpolation.
        MovePoint(p, move);
        gs_.RP0 = gs_.RP1 = index;
        break;
      }
      case 0x30: case 0x31: InterpolateUntouched(op == 0x31); break;
      case 0x32: case 0x33: case 0x38: {  // SHP, SHPIX
        std::int32_t dx, dy;
        if (op == 0x38) {
          const std::int64_t d = Pop();
          // SHPIX moves straight along the freedom vector by d, without regard to the projection
          // vector. The shift by 14 takes out the scale of the 2.14 component.
          dx = Wrap((gs_.FreedomVector.X * d) >> 14);
          dy = Wrap((gs_.FreedomVector.Y * d) >> 14);
        } else {
          const Displacement r = ReferenceDisplacement(op == 0x33);
          dx = r.Dx;
          dy = r.Dy;
        }
        for (std::int32_t k = 0; k < gs_.Loop; ++k) Shift(CurChecked(gs_.GEP2, Pop()), dx, dy, true);
        gs_.Loop = 1;
        break;
      }
      case 0x34: case 0x35: {  // SHC
        const std::int32_t c = Pop();
        const Displacement r = ReferenceDisplacement(op == 0x35);
        const auto& ends = glyph_.EndPointIndices;
        if (c < 0 || static_cast<std::size_t>(c) >= ends.size()) Fail("Contour range underflow");
        // A contour begins one past the end of the one before: with ends 3 and 9, contour 1 covers
        // points 4 to 9.
        const std::int64_t first = c == 0 ? 0 : static_cast<std::int64_t>(ends[static_cast<std::size_t>(c) - 1]) + 1;
        const std::int64_t last = ends[static_cast<std::size_t>(c)];
        for (std::int64_t i = first; i <= last; ++i) {
          // The reference point already has its displacement and would otherwise be shifted twice.
          if (r.Zone == gs_.GEP2 && i == r.Index) continue;
          Shift(CurChecked(gs_.GEP2, static_cast<std::int32_t>(i)), r.Dx, r.Dy, true);
        }
        break;
      }
      case 0x36: case 0x37: {  // SHZ
        // The operand names a zone pointer, 0 to 2, and not a zone number.
        const std::int32_t e = Pop();
        if (e < 0 || e > 2) Fail("Zone range underflow");
        const Displacement r = ReferenceDisplacement(op == 0x37);
        const std::int32_t zone = e == 0 ? gs_.GEP0 : e == 1 ? gs_.GEP1 : gs_.GEP2;
        TTrueTypeFontGlyphZone* z = Zone(zone);
        if (z == nullptr) Fail("Out of point bounds");
        std::int64_t count = static_cast<std::int64_t>(z->CurrentPoints.size());
        // The glyph zone's four extra points at the end are not shifted; the twilight zone is
        // taken whole.
        if (zone == 1) count -= 4;
        for (std::int64_t i = 0; i < count; ++i) {
          if (r.Pointer == e && i == r.Index) continue;
          // Shifted points are not marked touched, so a later IUP may still move them.
          Shift(CurChecked(gs_.GEP2, static_cast<std::int32_t>(i)), r.Dx, r.Dy, false);
        }
        break;
      }
      case 0x39: {  // IP
        // Without twilight points the original outline is measured in font
        // units: the ratio of unscaled distances, not of distances each
        // rounded to 26.6 first (which moves points by a 64th or two).
        const bool twilight = gs_.GEP0 == 0 || gs_.GEP1 == 0 || gs_.GEP2 == 0;
        // If either reference point is invalid no point is moved, but the loop still pops its
        // operands, so the stack stays in step.
        const bool valid = Valid(gs_.GEP0, gs_.RP1) && Valid(gs_.GEP1, gs_.RP2);
        auto unscaledDistance = [&](std::int32_t za, std::int32_t a, std::int32_t zb, std::int32_t b) {
          const auto& ua = Unscaled(za, a);
          const auto& ub = Unscaled(zb, b);
          return Project(Sub(ua.X, ub.X), Sub(ua.Y, ub.Y), gs_.DualProjectionVector);
        };
        std::int32_t originalRange = 0, currentRange = 0;
        if (valid) {
          originalRange = twilight ? OriginalDistance(gs_.GEP1, gs_.RP2, gs_.GEP0, gs_.RP1, true)
                                   : unscaledDistance(gs_.GEP1, gs_.RP2, gs_.GEP0, gs_.RP1);
          currentRange = ProjectCur(*Cur(gs_.GEP1, gs_.RP2), *Cur(gs_.GEP0, gs_.RP1));
        }
        for (std::int32_t k = 0; k < gs_.Loop; ++k) {
          const std::int32_t index = Pop();
          TTrueTypeFontGlyphPoint* p = Cur(gs_.GEP2, index);
          if (p == nullptr || !valid) continue;
          const std::int32_t c = ProjectCur(*p, *Cur(gs_.GEP0, gs_.RP1));
          std::int32_t target;
          if (twilight || originalRange == 0) {
            const std::int32_t o = OriginalDistance(gs_.GEP2, index, gs_.GEP0, gs_.RP1, twilight);
            if (o == 0) target = 0;
            else if (originalRange == 0) target = Neg(o);
            else target = MulDiv(o, currentRange, originalRange);
          } else {
            const std::int32_t o = unscaledDistance(gs_.GEP2, index, gs_.GEP0, gs_.RP1);
            // Keeps the point's share of the original range: with references 1000 units apart that
            // now lie 640 apart, a point 250 units from RP1 belongs at 160.
            target = o == 0 ? 0 : MulDiv(o, currentRange, originalRange);
          }
          MovePoint(*p, Sub(target, c));
        }
        gs_.Loop = 1;
        break;
      }
      case 0x3A: case 0x3B: {  // MSIRP
        const std::int32_t d = Pop(), index = Pop();
        auto& p = CurChecked(gs_.GEP1, index);
        const auto& r0 = CurChecked(gs_.GEP0, gs_.RP0);
        if (gs_.GEP1 == 0) {
          // A twilight point starts at RP0's original position.
          Org(0, index) = Org(gs_.GEP0, gs_.RP0);
          Org(0, index).Flags = p.Flags;
          p.X = Org(0, index).X;
          p.Y = Org(0, index).Y;
        }
        // Moves the point so that its distance from RP0 along the projection vector becomes d. The
        // distance is measured after the twilight placement above, which may just have changed p.
        MovePoint(p, Sub(d, ProjectCur(p, r0)));
        // RP1 must take the old RP0 before RP0 can be replaced by the new point; MDRP and MIRP
        // keep the same order.
        gs_.RP1 = gs_.RP0;
        gs_.RP2 = index;
        if (op == 0x3B) gs_.RP0 = index;
        break;
      }
      case 0x3C: {  // ALIGNRP
        const auto& r0 = CurChecked(gs_.GEP0, gs_.RP0);
        for (std::int32_t k = 0; k < gs_.Loop; ++k) {
          auto& p = CurChecked(gs_.GEP1, Pop());
          // Brings each point's distance from RP0 along the projection vector to 0.
          MovePoint(p, Neg(ProjectCur(p, r0)));
        }
        gs_.Loop = 1;
        break;
      }
      case 0x3E: case 0x3F: {  // MIAP
        const std::int32_t cvtIndex = Pop(), index = Pop();
        // An index outside the control values reads as 0, where storage accesses fail instead.
        std::int32_t c = cvtIndex >= 0 && static_cast<std::size_t>(cvtIndex) < in_.CVT.size()
                             ? in_.CVT[static_cast<std::size_t>(cvtIndex)]
                             : 0;
        if (TTrueTypeFontGlyphPoint* p = Cur(gs_.GEP0, index)) {
          if (gs_.GEP0 == 0) {
            // A twilight point has no outline position, so it is placed at the control value along
            // the freedom vector. Original and current positions are set alike, which gives later
            // distance measurements something to start from.
            auto& o = Org(0, index);
            o.X = p->X = Wrap((static_cast<std::int64_t>(gs_.FreedomVector.X) * c) >> 14);
            o.Y = p->Y = Wrap((static_cast<std::int64_t>(gs_.FreedomVector.Y) * c) >> 14);
          }
          const std::int32_t d = Project(p->X, p->Y, gs_.ProjectionVector);
          if (op == 0x3F) {
            // A control value too far from the point's own position is dropped in favour of that
            // position. With a cut-in of 68, value 200 and position 100, the point stays with 100,
            // which rounds to the grid as 128.
            if (Abs64(static_cast<std::int64_t>(c) - d) > gs_.ControlValueCutIn) c = d;
            c = Round(c);
          }
          MovePoint(*p, Sub(c, d));
        }
        gs_.RP0 = gs_.RP1 = index;
        break;
      }
      case 0x40: case 0x41: case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
      case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF: {
        std::int64_t at = ip_ + 1, n;
        const bool words = op == 0x41 || op >= 0xB8;
        if (op == 0x40 || op == 0x41) {
          if (at >= length_) Fail("Insufficient data");
          n = code_[at++];
        } else {
          n = (op & 7) + 1;
        }
        // Data and stack room are both checked for the whole push, so the loop can write without
        // further checks and a failing push leaves nothing behind.
        if (at + n * (words ? 2 : 1) > length_) Fail("Insufficient data");
        if (sp_ + n > static_cast<std::int64_t>(stack.size())) Fail("Stack overflow");
        for (std::int64_t k = 0; k < n; ++k) {
          if (words) {
            // Words are big-endian and signed, so FF FE pushes -2; bytes are pushed unsigned, 0 to
            // 255.
            stack[static_cast<std::size_t>(sp_++)] = static_cast<std::int16_t>(code_[at] << 8 | code_[at + 1]);
            at += 2;
          } else {
            stack[static_cast<std::size_t>(sp_++)] = code_[at++];
          }
        }
        ip_ = at;
        jumped = true;
        break;
      }
      case 0x42: {  // WS
        const std::int32_t value = Pop(), location = Pop();
        if (location < 0 || static_cast<std::size_t>(location) >= in_.Storage.size()) Fail("Invalid data");
        in_.Storage[static_cast<std::size_t>(location)] = value;
        break;
      }
      case 0x43: {  // RS
        const std::int32_t location = Pop();
        if (location < 0 || static_cast<std::size_t>(location) >= in_.Storage.size()) Fail("Invalid data");
        Push(in_.Storage[static_cast<std::size_t>(location)]);
        break;
      }
      case 0x44: case 0x70: {  // WCVTP, WCVTF
        std::int32_t value = Pop();
        const std::int32_t location = Pop();
        // WCVTF takes font units and scales them; WCVTP stores its pixel value as given. A
        // location outside the table is ignored.
        if (op == 0x70) value = font_.Scale(value);
        if (location >= 0 && static_cast<std::size_t>(location) < in_.CVT.size())
          in_.CVT[static_cast<std::size_t>(location)] = value;
        break;
      }
      case 0x45: {  // RCVT
        const std::int32_t location = Pop();
        Push(location >= 0 && static_cast<std::size_t>(location) < in_.CVT.size() ? in_.CVT[static_cast<std::size_t>(location)] : 0);
        break;
      }
      case 0x46: case 0x47: {  // GC
        const std::int32_t index = Pop();
        const auto& p = CurChecked(gs_.GEP2, index);
        if (op == 0x46) {
          Push(Project(p.X, p.Y, gs_.ProjectionVector));
        } else {
          const auto& o = Org(gs_.GEP2, index);
          // The original position is measured along the dual vector, the current one above along
          // the projection vector.
          Push(Project(o.X, o.Y, gs_.DualProjectionVector));
        }
        break;
      }
      case 0x48: {  // SCFS
        const std::int32_t value = Pop(), index = Pop();
        auto& p = CurChecked(gs_.GEP2, index);
        MovePoint(p, Sub(value, Project(p.X, p.Y, gs_.ProjectionVector)));
        // In the twilight zone the original position follows, so that later distances are measured
        // from where the program put the point.
        if (gs_.GEP2 == 0) {
          auto& o = Org(0, index);
          o.X = p.X;
          o.Y = p.Y;
        }
        break;
      }
      case 0x49: case 0x4A: {  // MD
        const std::int32_t p2 = Pop(), p1 = Pop();
        const auto& a = CurChecked(gs_.GEP0, p1);
        const auto& b = CurChecked(gs_.GEP1, p2);
        // 0x49 measures the current outline and 0x4A the original one, with the deeper operand
        // taken through GEP0 and the top one through GEP1.
        if (op == 0x49) Push(ProjectCur(a, b));
        else Push(OriginalDistance(gs_.GEP0, p1, gs_.GEP1, p2, gs_.GEP0 == 0 || gs_.GEP1 == 0));
        break;
      }
      // Pixels per em as a whole number: an em of 800 in 26.6, or 12.5 pixels, gives 13. Both
      // opcodes give the same answer.
      case 0x4B: case 0x4C: Push(Wrap((static_cast<std::int64_t>(font_.GetEMSize()) + 32) >> 6)); break;
      case 0x4D: gs_.AutoFlip = true; break;
      case 0x4E: gs_.AutoFlip = false; break;
      case 0x4F: break;
      case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: {
        const std::int32_t b = Pop(), a = Pop();
        bool r = false;
        switch (op) {
          case 0x50: r = a < b; break;
          case 0x51: r = a <= b; break;
          case 0x52: r = a > b; break;
          case 0x53: r = a >= b; break;
          case 0x54: r = a == b; break;
          default: r = a != b; break;
        }
        Push(r ? 1 : 0);
        break;
      }
      case 0x56: case 0x57: {
        // The value is rounded by the current mode first and then tested for an odd pixel: 70
        // rounds to 64, pixel 1, which is odd.
        const std::int32_t r = (Round(Pop()) >> 6) & 1;
        Push(op == 0x56 ? r : 1 - r);
        break;
      }
      case 0x5A: { const std::int32_t b = Pop(), a = Pop(); Push(a != 0 && b != 0 ? 1 : 0); break; }
      case 0x5B: { const std::int32_t b = Pop(), a = Pop(); Push(a != 0 || b != 0 ? 1 : 0); break; }
      case 0x5C: Push(Pop() == 0 ? 1 : 0); break;
      case 0x5D: Delta(0, false); break;
      case 0x71: Delta(1, false); break;
      case 0x72: Delta(2, false); break;
      case 0x73: Delta(0, true); break;
      case 0x74: Delta(1, true); break;
      case 0x75: Delta(2, true); break;
      case 0x5E: gs_.DeltaBase = Pop(); break;
      case 0x5F: gs_.DeltaShift = Pop(); break;
      case 0x60: { const std::int32_t b = Pop(), a = Pop(); Push(Add(a, b)); break; }
      case 0x61: { const std::int32_t b = Pop(), a = Pop(); Push(Sub(a, b)); break; }
      case 0x62: {
        const std::int64_t b = Pop(), a = Pop();
        if (b == 0) Fail("Division by zero");
        // A 26.6 quotient, cut off towards zero: 64 by 192 gives 4096 / 192 = 21, a third of a
        // pixel. Multiplication below rounds instead: 96 by 96 gives 144, which is 1.5 squared.
        const std::int64_t q = (Abs64(a) * 64) / Abs64(b);
        Push(Wrap(((a < 0) != (b < 0)) ? -q : q));
        break;
      }
      case 0x63: {
        const std::int64_t b = Pop(), a = Pop();
        const std::int64_t q = (Abs64(a) * Abs64(b) + 32) >> 6;
        Push(Wrap(((a < 0) != (b < 0)) ? -q : q));
        break;
      }
      case 0x64: { const std::int32_t a = Pop(); Push(a < 0 ? Neg(a) : a); break; }
      case 0x65: Push(Neg(Pop())); break;
      // Floor, also for negative values: -1 becomes -64. The ceiling below makes 1 into 64 and -1
      // into 0.
      case 0x66: Push(Pop() & ~63); break;
      case 0x67: Push(Add(Pop(), 63) & ~63); break;
      case 0x68: case 0x69: case 0x6A: case 0x6B: Push(Round(Pop())); break;
      case 0x6C: case 0x6D: case 0x6E: case 0x6F: break;
      case 0x76: case 0x77: {  // SROUND, S45ROUND
        const std::int32_t v = Pop();
        static constexpr std::int32_t kPeriods[4] = {32, 64, 128, 64};
        // Bits 6 and 7 choose the period, bits 4 and 5 the phase in quarters of it, the low four
        // bits the threshold. 0x48 gives period 64, phase 0 and threshold (8 - 4) * 64 / 8 = 32,
        // the same as rounding to the grid.
        std::int32_t period = kPeriods[(v >> 6) & 3];
        gs_.RoundByDivision = op == 0x77;
        // Scales the period by the square root of one half in 16.16, for measuring along
        // diagonals: 64 becomes 45. Such periods make RoundByDivision necessary.
        if (op == 0x77) period = static_cast<std::int32_t>((static_cast<std::int64_t>(period) * 0xB505) >> 16);
        gs_.RoundPeriod = period;
        gs_.RoundPhase = (((v >> 4) & 3) * period) >> 2;
        gs_.RoundThreshold = (v & 15) == 0 ? period - 1 : (((v & 15) - 4) * period) >> 3;
        break;
      }
      // These settings have no effect here, but their operand must still be popped to keep the
      // stack in step.
      case 0x7E: case 0x7F: case 0x85: case 0x8D: --sp_; break;
      case 0x80: {  // FLIPPT
        for (std::int32_t k = 0; k < gs_.Loop; ++k)
          if (TTrueTypeFontGlyphPoint* p = Cur(gs_.GEP1, Pop())) p->Flags ^= 1;
        gs_.Loop = 1;
        break;
      }
      case 0x81: case 0x82: {  // FLIPRGON, FLIPRGOFF
        const std::int64_t high = Pop(), low = Pop();
        TTrueTypeFontGlyphZone* z = Zone(gs_.GEP1);
        if (z == nullptr) break;
        // Only the points the zone holds: a range of 2^32 ends at once.
        const std::int64_t from = std::max<std::int64_t>(low, 0);
        const std::int64_t to = std::min<std::int64_t>(high, static_cast<std::int64_t>(z->CurrentPoints.size()) - 1);
        for (std::int64_t i = from; i <= to; ++i) {
          auto& p = z->CurrentPoints[static_cast<std::size_t>(i)];
          if (op == 0x81) p.Flags |= 1;
          else p.Flags &= ~1u;
        }
        break;
      }
      case 0x86: case 0x87: SetVectorFromLine(true, true, false); break;
      case 0x88: {
        const std::int32_t selector = Pop();
        std::int32_t r = 0;
        // Selector bits 0 and 5 are answered and the others add nothing: 0x21 gives 0x1000 + 35 =
        // 0x1023.
        if ((selector & 1) != 0) r = 35;
        if ((selector & 0x20) != 0) r += 0x1000;
        Push(r);
        break;
      }
      case 0x89: Fail("Unsupported IDEF instruction");
      case 0x8A: {
        const std::int32_t a = Pop(), b = Pop(), c = Pop();
        // Brings the third value to the top: c b a, with a on top, becomes b a c.
        Push(b);
        Push(a);
        Push(c);
        break;
      }
      case 0x8B: { const std::int32_t b = Pop(), a = Pop(); Push(std::max(a, b)); break; }
      case 0x8C: { const std::int32_t b = Pop(), a = Pop(); Push(std::min(a, b)); break; }
      default:
        if (op >= 0xC0 && op <= 0xDF) {  // MDRP
          const std::int32_t index = Pop();
          auto& p = CurChecked(gs_.GEP1, index);
          const auto& r0 = CurChecked(gs_.GEP0, gs_.RP0);
          const bool twilight = gs_.GEP0 == 0 || gs_.GEP1 == 0;
          std::int32_t o;
          if (twilight) {
            o = ProjectDual(Org(gs_.GEP1, index), Org(gs_.GEP0, gs_.RP0));
          } else {
            const auto& ua = Unscaled(gs_.GEP1, index);
            const auto& ub = Unscaled(gs_.GEP0, gs_.RP0);
            // Projects in font units and scales the result once, whereas OriginalDistance scales
            // each component before it projects.
            o = font_.Scale(Project(Sub(ua.X, ub.X), Sub(ua.Y, ub.Y), gs_.DualProjectionVector));
          }
          // A distance close to the single width is replaced by it, with the sign of the original
          // distance kept.
          if (Abs64(static_cast<std::int64_t>(o) - gs_.SingleWidthValue) < gs_.SingleWidthCutIn)
            o = o >= 0 ? gs_.SingleWidthValue : Neg(gs_.SingleWidthValue);
          std::int32_t dist = (op & 4) != 0 ? Round(o) : o;
          // The sign is taken from the original distance, because rounding may have turned the
          // distance into 0. With o = -20 rounded to 0 and a minimum of 64, the result is -64, so
          // the point stays on its side of RP0.
          if ((op & 8) != 0) {
            if (o >= 0) {
              if (dist < gs_.MinimumDistance) dist = gs_.MinimumDistance;
            } else if (dist > Neg(gs_.MinimumDistance)) {
              dist = Neg(gs_.MinimumDistance);
            }
          }
          const std::int32_t current = ProjectCur(p, r0);
          gs_.RP1 = gs_.RP0;
          gs_.RP2 = index;
          if ((op & 0x10) != 0) gs_.RP0 = index;
          MovePoint(p, Sub(dist, current));
        } else {  // MIRP, 0xE0-0xFF
          const std::int32_t cvtIndex = Pop(), index = Pop();
          auto& p = CurChecked(gs_.GEP1, index);
          const auto& r0 = CurChecked(gs_.GEP0, gs_.RP0);
          std::int32_t c = cvtIndex >= 0 && static_cast<std::size_t>(cvtIndex) < in_.CVT.size()
                               ? in_.CVT[static_cast<std::size_t>(cvtIndex)]
                               : 0;
          if (Abs64(static_cast<std::int64_t>(c) - gs_.SingleWidthValue) < gs_.SingleWidthCutIn)
            c = c >= 0 ? gs_.SingleWidthValue : Neg(gs_.SingleWidthValue);
          // A twilight point is created here, at RP0's original position plus the control value
          // along the freedom vector. This must come before o is measured below, which reads the
          // position just stored.
          if (gs_.GEP1 == 0) {
            const auto& ro = Org(gs_.GEP0, gs_.RP0);
            auto& po = Org(0, index);
            po.X = p.X = Add(ro.X, MulDiv(c, gs_.FreedomVector.X, 0x4000));
            po.Y = p.Y = Add(ro.Y, MulDiv(c, gs_.FreedomVector.Y, 0x4000));
          }
          const std::int32_t o = ProjectDual(Org(gs_.GEP1, index), Org(gs_.GEP0, gs_.RP0));
          // Signs differ when the exclusive or is negative. With AutoFlip one control value then
          // serves for distances in both directions.
          if (gs_.AutoFlip && ((o ^ c) < 0)) c = Neg(c);
          std::int32_t dist;
          if ((op & 4) != 0) {
            // The cut-in applies only to the rounding forms and only when both points lie in the
            // same zone; otherwise the control value is used however far it is from o.
            if (gs_.GEP0 == gs_.GEP1 && Abs64(static_cast<std::int64_t>(c) - o) > gs_.ControlValueCutIn) c = o;
            dist = Round(c);
          } else {
            dist = c;
          }
          if ((op & 8) != 0) {
            if (o >= 0) {
              if (dist < gs_.MinimumDistance) dist = gs_.MinimumDistance;
            } else if (dist > Neg(gs_.MinimumDistance)) {
              dist = Neg(gs_.MinimumDistance);
            }
          }
          const std::int32_t current = ProjectCur(p, r0);
          gs_.RP1 = gs_.RP0;
          gs_.RP2 = index;
          if ((op & 0x10) != 0) gs_.RP0 = index;
          MovePoint(p, Sub(dist, current));
        }
        break;
    }
    if (!jumped) ++ip_;
  }
}

}  // namespace gd::vector
