// Backtracking matcher, disassembly and trace of the regular-expression
// engine.
//
// The byte code describes choice points (GF/NF try one way and fall back to
// the other) and probes (AS/AF lookaheads; GS/NS). Instead of one native
// call level per choice point, the matcher keeps one mutable state (the
// position and a flat array of captures, counters and marks) and two heap
// stacks: a backtrack stack of choice points and probe frames, and a trail
// of (slot, old value) records that undoes state changes when it backtracks.
// Both stacks together are capped by RegExpBacktrackLimit. Steps are work
// for the host's periodic hook (ZEVRAPollWork, in batches of kPollSteps): a
// catastrophic pattern, or a scan over many megabytes, ends at the host's
// time budget rather than at the step limit alone.
#include <algorithm>
#include <cstdio>

#include "script/support/ZEVRABlockPool.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRAHeap.h"
#include "script/support/ZEVRARegExp.h"
#include "script/support/ZEVRAHashMap.h"
#include "script/support/ZEVRAStrings.h"
#include "script/support/ZEVRAUnicode.h"

namespace gd::script {

namespace {

struct OpInfo {
  const char* name;
  int operands;  // 16-bit operands
  bool lastIsJump;
};

constexpr OpInfo kOps[ropCount] = {
    {"FAIL", 0, false},  {"SUCCEED", 0, false}, {"CHAR", 1, false},    {"ZERO", 1, false},  {"REACH", 2, false},
    {"NREACH", 2, false}, {"START", 1, false},  {"END", 1, false},     {"UNDEF", 2, false}, {"MARK", 1, false},
    {"FDIST", 1, false}, {"RDIST", 3, false},   {"MNEXT", 3, true},    {"RNEXT", 3, true},  {"GOTO", 1, true},
    {"GS", 1, true},     {"NS", 1, true},       {"GF", 1, true},       {"NF", 1, true},     {"AS", 1, true},
    {"AF", 1, true},     {"BOL", 0, false},     {"EOL", 0, false},     {"BRK", 0, false},   {"NBRK", 0, false},
    {"BACKREF", 1, false},
};

std::string Hex8(std::uint64_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", unsigned(v & 0xFFFFFFFFu));
  return buf;
}

bool IsLineTerminator(char16_t u) { return u == 0x0A || u == 0x0D || u == 0x2028 || u == 0x2029; }
bool IsWordUnit(char16_t u) {
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_';
}
char16_t UpperUnit(char16_t u) {
  const std::uint32_t w = UnicodeProperties(u);
  return (w & kUnicodeUpperFlag) ? char16_t(std::int32_t(u) - UnicodeCaseDelta(w)) : u;
}

[[noreturn]] void CodeOverrun() { RaiseInternalError(u"Internal error: 201002250421-0000"); }
[[noreturn]] void BadOpcode() { RaiseInternalError(u"Internal error: 201002250323-0000"); }

// Disassembly of the instruction at pc (its text without the address); sets
// next to the following instruction.
std::string InstructionText(const std::vector<std::uint8_t>& code, std::size_t pc, std::size_t& next) {
  const std::uint8_t op = code[pc];
  if (op >= ropCount) BadOpcode();
  const OpInfo& info = kOps[op];
  std::string text = info.name;
  std::size_t p = pc + 1;
  for (int i = 0; i < info.operands; ++i) {
    if (p + 2 > code.size()) CodeOverrun();
    const std::uint16_t w = std::uint16_t((code[p] << 8) | code[p + 1]);
    text += i == 0 ? " " : ", ";
    if (info.lastIsJump && i == info.operands - 1)
      text += "0x" + Hex8(std::uint64_t(std::int64_t(p) + std::int16_t(w)));
    else
      text += std::to_string(w);
    p += 2;
  }
  next = p;
  return text;
}

}  // namespace

struct TZEVRARegExp::MatchStorage {
  enum Kind : std::uint8_t { kChoice, kProbeAS, kProbeAF, kProbeGS, kProbeNS };
  struct Entry {
    std::uint32_t pc;  // where to go on: the alternative, or the probe's continuation
    std::int32_t pos;
    std::uint32_t trail;
    Kind kind;
  };
  struct Undo {
    std::uint32_t slot;
    std::int32_t old;
  };
  // The matcher's stacks and memo come from the engine's heap: a match over
  // tens of megabytes of input grows them to hundreds of megabytes (up to
  // the step and depth limits), which count against the heap limit of the
  // instance matching like any other memory its script makes grow.
  template <class T>
  using Vector = std::vector<T, TZEVRAPoolAllocator<T>>;
  Vector<std::int32_t> vals;  // captures (2 per group), counters, marks
  Vector<Entry> stack;
  Vector<Undo> trail;
  Vector<std::uint32_t> probes;  // indexes of probe frames in stack
  // Choice points already run to failure: each key is a length word, then
  // the choice point's code position, the position in the input, every
  // capture, and the counters and marks whose loop encloses the choice
  // point. Keys are kept whole (no hash alone decides), in one arena with an
  // open-addressing index of arena offsets + 1.
  Vector<std::int32_t> memoArena;
  Vector<std::uint32_t> memoIndex;
  std::size_t memoCount = 0;
  bool memoUsed = false;
  // The code range of each counter and mark (from its first to its last
  // mention); outside it the value is dead (set again before it is read).
  std::vector<std::uint32_t> liveLow, liveHigh;
  // Steps of the last match and choice points it found already failed.
  std::int64_t lastSteps = 0;
  std::int64_t lastPruned = 0;
};

TZEVRARegExp::TZEVRARegExp(const TZEVRARegExpSettings& settings)
    : settings_(settings), storage_(std::make_unique<MatchStorage>()) {}

TZEVRARegExp::~TZEVRARegExp() = default;

void TZEVRARegExp::DecRef() {
  if (refCount_ < 2) {
    refCount_ = 0;
    delete this;
  } else {
    --refCount_;
  }
}

std::int64_t TZEVRARegExp::LastMatchSteps() const { return storage_->lastSteps; }
std::int64_t TZEVRARegExp::LastMatchPruned() const { return storage_->lastPruned; }

std::string TZEVRARegExp::Disassemble() const {
  std::string out;
  for (std::size_t pc = 0; pc < code_.size();) {
    std::size_t next = pc;
    out += "0x" + Hex8(pc) + ": " + InstructionText(code_, pc, next) + "\n";
    pc = next;
  }
  return out;
}

void TZEVRARegExp::DebugDump() const {
  const auto& hook = settings_.OnDebugOutput;
  if (!hook) return;
  if (settings_.RegExpDebug > 2 && !classTable_.empty()) {
    hook("---CHARCLASSES-DUMP-BEGIN---", true);
    for (std::size_t i = 0; i < classTable_.size(); ++i) {
      const std::string n = Hex8(i);
      hook("---CHARCLASS-NUMBER-0x" + n + "-DUMP-BEGIN---", true);
      for (const auto& r : classTable_[i]->Ranges()) hook("[0x" + Hex8(r.Low) + ",0x" + Hex8(r.High) + "]", true);
      hook("---CHARCLASS-NUMBER-0x" + n + "-DUMP-END---", true);
    }
    hook("---CHARCLASSES-DUMP-END---", true);
    hook("", true);
  }
  if (settings_.RegExpDebug > 1) {
    hook("---REGEXP-BYTECODE-DISASSEMBLY-BEGIN---", true);
    for (std::size_t pc = 0; pc < code_.size();) {
      std::size_t next = pc;
      hook("0x" + Hex8(pc) + ": " + InstructionText(code_, pc, next), true);
      pc = next;
    }
    hook("---REGEXP-BYTECODE-DISASSEMBLY-END---", true);
    hook("", true);
  }
}

class ZEVRARegExpMatcher {
 public:
  using Storage = TZEVRARegExp::MatchStorage;

  ZEVRARegExpMatcher(TZEVRARegExp& re, std::u16string_view input)
      : re_(re), s_(*re.storage_), code_(re.code_), in_(input), len_(std::int32_t(input.size())) {
    const std::int64_t limit = re.settings_.RegExpBacktrackLimit;
    limit_ = limit >= 1 ? std::size_t(limit) : 10'000'000;
    counterBase_ = 2 * std::size_t(re.captureCount_);
    markBase_ = counterBase_ + std::size_t(re.counterCount_);
    memoAfter_ = std::max<std::int64_t>(1, re.settings_.RegExpMemoAfterSteps);
  }

  bool Run(std::int32_t start, std::int64_t& budget) {
    s_.vals.assign(markBase_ + std::size_t(re_.markCount_), 0);
    for (std::size_t i = 0; i < counterBase_; ++i) s_.vals[i] = -1;
    s_.vals[0] = start;
    s_.stack.clear();
    s_.trail.clear();
    s_.probes.clear();
    pos_ = start;
    std::size_t pc = 0;
    const bool trace = re_.settings_.RegExpDebug != 0 && re_.settings_.OnDebugOutput;
    const std::size_t codeLen = code_.size();
    if (s_.memoUsed) {
      s_.memoUsed = false;
      s_.memoCount = 0;
      s_.memoArena.clear();
      if (s_.memoIndex.size() > 4096) s_.memoIndex.assign(4096, 0u);
      else std::fill(s_.memoIndex.begin(), s_.memoIndex.end(), 0u);
    }
    s_.lastSteps = 0;
    s_.lastPruned = 0;
    std::int64_t steps = 0;
    // The step at which StepsDue has something to do (one compare a step).
    std::int64_t due = std::min(memoAfter_, TZEVRARegExp::kPollSteps);
    memo_ = false;
    for (;;) {
      if (pc >= codeLen || budget == 0) {
        if (budget == 0) return false;
        if (!Backtrack(pc)) return false;
        continue;
      }
      if (budget > 0) --budget;
      if (++steps == due) due = StepsDue(steps);
      s_.lastSteps = steps;
      if (trace) Trace(pc);
      const std::uint8_t op = code_[pc++];
      switch (op) {
        case ropFAIL:
          if (!Backtrack(pc)) return false;
          break;
        case ropSUCCEED:
          if (s_.probes.empty()) {
            s_.vals[1] = pos_;
            return true;
          }
          if (!EndProbe(pc)) return false;
          break;
        case ropCHAR: {
          const std::uint32_t cls = Word(pc);
          bool ok = pos_ < len_;
          if (ok) {
            std::uint32_t c = in_[std::size_t(pos_++)];
            if (c >= 0xD800 && c <= 0xDBFF && pos_ < len_ && in_[std::size_t(pos_)] >= 0xDC00 &&
                in_[std::size_t(pos_)] <= 0xDFFF) {
              c = ((c & 0x3FF) << 10 | (in_[std::size_t(pos_)] & 0x3FFu)) + 0x10000;
              ++pos_;
            }
            if (cls >= re_.classTable_.size()) BadOpcode();
            ok = re_.classTable_[cls]->Contains(c);
          }
          if (!ok && !Backtrack(pc)) return false;
          break;
        }
        case ropZERO: Set(counterBase_ + Word(pc), 0); break;
        case ropREACH: {
          const std::uint32_t k = Word(pc), n = Word(pc);
          if (s_.vals[counterBase_ + k] < std::int32_t(n) && !Backtrack(pc)) return false;
          break;
        }
        case ropNREACH: {
          const std::uint32_t k = Word(pc), n = Word(pc);
          if (s_.vals[counterBase_ + k] >= std::int32_t(n) && !Backtrack(pc)) return false;
          break;
        }
        case ropSTART: {
          const std::uint32_t g = Word(pc);
          CheckGroup(g);
          Set(2 * g, pos_);
          Set(2 * g + 1, -1);
          break;
        }
        case ropEND: {
          const std::uint32_t g = Word(pc);
          CheckGroup(g);
          Set(2 * g + 1, pos_);
          break;
        }
        case ropUNDEF: {
          const std::uint32_t a = Word(pc), b = Word(pc);
          for (std::uint32_t g = a; g < b && g < std::uint32_t(re_.captureCount_); ++g) {
            Set(2 * g, -1);
            Set(2 * g + 1, -1);
          }
          break;
        }
        case ropMARK: Set(markBase_ + Word(pc), pos_); break;
        case ropFDIST:
          if (s_.vals[markBase_ + Word(pc)] == pos_ && !Backtrack(pc)) return false;
          break;
        case ropRDIST: {
          const std::uint32_t m = Word(pc), k = Word(pc), n = Word(pc);
          if (s_.vals[markBase_ + m] == pos_ && s_.vals[counterBase_ + k] >= std::int32_t(n) && !Backtrack(pc))
            return false;
          break;
        }
        case ropMNEXT: {
          const std::uint32_t k = Word(pc), n = Word(pc);
          const std::size_t target = Jump(pc);
          if (s_.vals[counterBase_ + k] < std::int32_t(n)) Set(counterBase_ + k, s_.vals[counterBase_ + k] + 1);
          pc = target;
          break;
        }
        case ropRNEXT: {
          const std::uint32_t k = Word(pc), n = Word(pc);
          const std::size_t target = Jump(pc);
          const std::int32_t v = s_.vals[counterBase_ + k] + 1;
          Set(counterBase_ + k, v);
          if (v < std::int32_t(n)) pc = target;
          break;
        }
        case ropGOTO: pc = Jump(pc); break;
        case ropGF: {
          if (memo_ && s_.probes.empty() && AlreadyFailed(pc - 1)) {
            if (!Backtrack(pc)) return false;
            break;
          }
          const std::size_t target = Jump(pc);
          Push(Storage::kChoice, target);
          break;
        }
        case ropNF: {
          if (memo_ && s_.probes.empty() && AlreadyFailed(pc - 1)) {
            if (!Backtrack(pc)) return false;
            break;
          }
          const std::size_t target = Jump(pc);
          Push(Storage::kChoice, pc);
          pc = target;
          break;
        }
        case ropAS: case ropAF: case ropGS: {
          const std::size_t target = Jump(pc);
          s_.probes.push_back(std::uint32_t(s_.stack.size()));
          Push(op == ropAS ? Storage::kProbeAS : op == ropAF ? Storage::kProbeAF : Storage::kProbeGS, target);
          break;
        }
        case ropNS: {
          const std::size_t target = Jump(pc);
          s_.probes.push_back(std::uint32_t(s_.stack.size()));
          Push(Storage::kProbeNS, pc);
          pc = target;
          break;
        }
        case ropBOL:
          if (pos_ != 0 && !(Multiline() && IsLineTerminator(in_[std::size_t(pos_ - 1)])) && !Backtrack(pc))
            return false;
          break;
        case ropEOL:
          if (pos_ != len_ && !(Multiline() && IsLineTerminator(in_[std::size_t(pos_)])) && !Backtrack(pc))
            return false;
          break;
        case ropBRK: case ropNBRK: {
          const bool a = pos_ > 0 && IsWordUnit(in_[std::size_t(pos_ - 1)]);
          const bool b = pos_ < len_ && IsWordUnit(in_[std::size_t(pos_)]);
          if ((op == ropBRK ? a == b : a != b) && !Backtrack(pc)) return false;
          break;
        }
        case ropBACKREF: {
          const std::uint32_t g = Word(pc);
          if (!BackReference(g) && !Backtrack(pc)) return false;
          break;
        }
        default: BadOpcode();
      }
    }
  }

  static constexpr std::size_t kMemoArenaLimit = std::size_t(1) << 23;  // 32 MB of key words

 private:
  // A match that has backtracked for long starts remembering failed choice
  // points (ordinary matches never pay for it); every kPollSteps steps go to
  // the host's hook, which may end the script here (EZEVRAInterrupted: the
  // caller's Trim releases what the match held). Returns the next due step.
  std::int64_t StepsDue(std::int64_t steps) {
    if (steps == memoAfter_) StartMemo();
    constexpr std::int64_t batch = TZEVRARegExp::kPollSteps;
    if (steps % batch == 0) ZEVRAPollWork(std::uint32_t(batch));
    const std::int64_t nextPoll = (steps / batch + 1) * batch;
    return steps < memoAfter_ ? std::min(memoAfter_, nextPoll) : nextPoll;
  }

  // Failed choice points (ECMA-262 5.1 §15.10.2 matchers are functions of
  // the state and the continuation): outside lookaheads the continuation of
  // a choice point is fixed by its code position, so reaching it again with
  // the same position, captures and live counters and marks can only fail
  // again. The first visit either succeeded (the match ended) or failed
  // (it cannot be still running: a loop iteration that comes back to the
  // same choice point has moved on or counted), so a repeated key is pruned
  // without changing any result.
  void StartMemo() {
    memo_ = true;
    s_.memoUsed = true;
    if (s_.liveLow.size() != std::size_t(re_.counterCount_ + re_.markCount_)) {
      const std::size_t n = std::size_t(re_.counterCount_ + re_.markCount_);
      s_.liveLow.assign(n, 0xFFFFFFFFu);
      s_.liveHigh.assign(n, 0);
      const auto mention = [&](std::size_t which, std::size_t at) {
        if (which >= n) return;
        s_.liveLow[which] = std::min<std::uint32_t>(s_.liveLow[which], std::uint32_t(at));
        s_.liveHigh[which] = std::max<std::uint32_t>(s_.liveHigh[which], std::uint32_t(at));
      };
      const std::size_t counters = std::size_t(re_.counterCount_);
      for (std::size_t pc = 0; pc < code_.size();) {
        const std::uint8_t op = code_[pc];
        if (op >= ropCount) BadOpcode();
        std::size_t p = pc + 1;
        const std::uint32_t a = p + 2 <= code_.size() ? Word(p) : 0;
        const std::uint32_t b = kOps[op].operands >= 2 && p + 2 <= code_.size() ? Word(p) : 0;
        switch (op) {
          case ropZERO: case ropREACH: case ropNREACH: case ropMNEXT: case ropRNEXT: mention(a, pc); break;
          case ropMARK: case ropFDIST: mention(counters + a, pc); break;
          case ropRDIST: mention(counters + a, pc); mention(b, pc); break;
          default: break;
        }
        pc += 1 + 2 * std::size_t(kOps[op].operands);
      }
    }
    if (s_.memoIndex.size() < 4096) s_.memoIndex.assign(4096, 0u);
  }

  bool AlreadyFailed(std::size_t at) {
    // The key.
    key_.clear();
    key_.push_back(std::int32_t(at));
    key_.push_back(pos_);
    key_.insert(key_.end(), s_.vals.begin(), s_.vals.begin() + std::ptrdiff_t(counterBase_));
    for (std::size_t i = 0; i < s_.liveLow.size(); ++i)
      if (s_.liveLow[i] <= at && at <= s_.liveHigh[i]) key_.push_back(s_.vals[counterBase_ + i]);
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const std::int32_t w : key_) h = (h ^ std::uint32_t(w)) * 0x100000001B3ull;
    h ^= h >> 29;
    const std::size_t mask = s_.memoIndex.size() - 1;
    std::size_t slot = std::size_t(h) & mask;
    for (;; slot = (slot + 1) & mask) {
      const std::uint32_t entry = s_.memoIndex[slot];
      if (entry == 0) break;
      const std::size_t off = entry - 1;
      const std::size_t len = std::size_t(s_.memoArena[off]);
      if (len == key_.size() && std::equal(key_.begin(), key_.end(), s_.memoArena.begin() + std::ptrdiff_t(off + 1))) {
        ++s_.lastPruned;
        return true;
      }
    }
    // New: remember it (while the arena has room; a full arena only stops
    // remembering).
    if (s_.memoArena.size() + key_.size() + 1 > kMemoArenaLimit) return false;
    s_.memoIndex[slot] = std::uint32_t(s_.memoArena.size() + 1);
    s_.memoArena.push_back(std::int32_t(key_.size()));
    s_.memoArena.insert(s_.memoArena.end(), key_.begin(), key_.end());
    if (++s_.memoCount * 2 > s_.memoIndex.size()) {
      // Rehash into twice the slots.
      Storage::Vector<std::uint32_t> bigger(s_.memoIndex.size() * 2, 0u);
      const std::size_t bmask = bigger.size() - 1;
      for (std::size_t off = 0; off < s_.memoArena.size(); off += std::size_t(s_.memoArena[off]) + 1) {
        std::uint64_t g = 0x9E3779B97F4A7C15ull;
        for (std::size_t i = 0; i < std::size_t(s_.memoArena[off]); ++i)
          g = (g ^ std::uint32_t(s_.memoArena[off + 1 + i])) * 0x100000001B3ull;
        g ^= g >> 29;
        std::size_t t = std::size_t(g) & bmask;
        while (bigger[t] != 0) t = (t + 1) & bmask;
        bigger[t] = std::uint32_t(off + 1);
      }
      s_.memoIndex.swap(bigger);
    }
    return false;
  }

  std::uint32_t Word(std::size_t& pc) const {
    if (pc + 2 > code_.size()) CodeOverrun();
    const std::uint32_t w = std::uint32_t(code_[pc] << 8 | code_[pc + 1]);
    pc += 2;
    return w;
  }
  std::size_t Jump(std::size_t& pc) const {
    const std::size_t at = pc;
    const std::int16_t d = std::int16_t(std::uint16_t(Word(pc)));
    return std::size_t(std::int64_t(at) + d);
  }
  bool Multiline() const { return (re_.flags_ & kRegExpMultiline) != 0; }
  void CheckGroup(std::uint32_t g) const {
    if (g >= std::uint32_t(re_.captureCount_)) CodeOverrun();
  }

  void Set(std::size_t slot, std::int32_t v) {
    if (slot >= s_.vals.size()) CodeOverrun();
    if (!s_.stack.empty()) {
      s_.trail.push_back({std::uint32_t(slot), s_.vals[slot]});
      CheckLimit();
    }
    s_.vals[slot] = v;
  }
  void Push(Storage::Kind kind, std::size_t pc) {
    s_.stack.push_back({std::uint32_t(pc), pos_, std::uint32_t(s_.trail.size()), kind});
    CheckLimit();
  }
  void CheckLimit() const {
    if (s_.stack.size() + s_.trail.size() > limit_) RaiseRecursionLimitReached();
  }
  void UndoTo(std::uint32_t height) {
    while (s_.trail.size() > height) {
      const auto& u = s_.trail.back();
      s_.vals[u.slot] = u.old;
      s_.trail.pop_back();
    }
  }

  // Goes back to the latest choice point; false when none is left.
  bool Backtrack(std::size_t& pc) {
    while (!s_.stack.empty()) {
      const Storage::Entry e = s_.stack.back();
      s_.stack.pop_back();
      UndoTo(e.trail);
      if (e.kind == Storage::kChoice) {
        pos_ = e.pos;
        pc = e.pc;
        return true;
      }
      s_.probes.pop_back();
      if (e.kind == Storage::kProbeAF) {  // the negative probe failed: go on after it
        pos_ = e.pos;
        pc = e.pc;
        return true;
      }
      // A failed positive probe fails its owner: keep unwinding.
    }
    return false;
  }

  // SUCCEED inside a probe: the probe is atomic, so its choice points go.
  bool EndProbe(std::size_t& pc) {
    const std::uint32_t at = s_.probes.back();
    s_.probes.pop_back();
    const Storage::Entry e = s_.stack[at];
    s_.stack.resize(at);
    switch (e.kind) {
      case Storage::kProbeAS:  // captures of the body stay
        break;
      case Storage::kProbeAF:
        UndoTo(e.trail);
        return Backtrack(pc);
      default:  // GS, NS: the state stays as it was
        UndoTo(e.trail);
        break;
    }
    pos_ = e.pos;
    pc = e.pc;
    if (s_.stack.empty()) s_.trail.clear();
    return true;
  }

  bool BackReference(std::uint32_t g) {
    if (g >= std::uint32_t(re_.captureCount_)) return true;
    const std::int32_t start = s_.vals[2 * g], end = s_.vals[2 * g + 1];
    if (end == -1 || start < 0) return true;
    const std::int32_t n = end - start;
    if (n < 0 || start + n > len_ || pos_ + n > len_) return false;
    const bool fold = (re_.flags_ & kRegExpIgnoreCase) != 0;
    for (std::int32_t i = 0; i < n; ++i) {
      char16_t a = in_[std::size_t(start + i)], b = in_[std::size_t(pos_ + i)];
      if (fold) {
        a = UpperUnit(a);
        b = UpperUnit(b);
      }
      if (a != b) return false;
    }
    pos_ += n;
    return true;
  }

  void Trace(std::size_t pc) {
    const auto& hook = re_.settings_.OnDebugOutput;
    std::string line = "index=" + std::to_string(pos_) + " captures=[";
    for (std::int32_t g = 0; g < re_.captureCount_; ++g) {
      if (g) line += ",";
      const std::int32_t start = s_.vals[2 * std::size_t(g)];
      const std::int32_t end = g == 0 ? pos_ : s_.vals[2 * std::size_t(g) + 1];
      if (start == -1) {
        line += "undef";
      } else if (start > len_ || end > len_ || (end == -1 && start > pos_)) {
        line += "bad<" + Hex8(std::uint32_t(start)) + "," + Hex8(std::uint32_t(end)) + ">";
      } else {
        const std::int32_t stop = end == -1 ? pos_ : end;
        line += '"';
        line += UTF16ToUTF8(in_.substr(std::size_t(start), std::size_t(std::max(0, stop - start))));
        line += '"';
        if (end == -1) line += "+";
      }
    }
    line += "]";
    const std::uint8_t op = code_[pc];
    auto list = [&](const char* name, std::size_t base, std::int32_t count) {
      line += std::string(" ") + name + "=[";
      for (std::int32_t i = 0; i < count; ++i) {
        if (i) line += ",";
        line += std::to_string(s_.vals[base + std::size_t(i)]);
      }
      line += "]";
    };
    if (op == ropZERO || op == ropREACH || op == ropNREACH || op == ropMNEXT || op == ropRNEXT)
      list("counters", counterBase_, re_.counterCount_);
    if (op == ropMARK || op == ropFDIST || op == ropRDIST) list("marks", markBase_, re_.markCount_);
    if (op == ropCHAR && pos_ < len_) {
      std::size_t p = pc + 1;
      const std::uint32_t cls = Word(p);
      std::uint32_t c = in_[std::size_t(pos_)];
      if (c >= 0xD800 && c <= 0xDBFF && pos_ + 1 < len_ && in_[std::size_t(pos_ + 1)] >= 0xDC00 &&
          in_[std::size_t(pos_ + 1)] <= 0xDFFF)
        c = ((c & 0x3FF) << 10 | (in_[std::size_t(pos_ + 1)] & 0x3FFu)) + 0x10000;
      const bool result = cls < re_.classTable_.size() && re_.classTable_[cls]->Contains(c);
      line += " ch=\"" + ZEVRACodePointToUTF8(c) + "\" result=" + (result ? "true" : "false");
    }
    hook(line, true);
    std::size_t next = pc;
    hook("0x" + Hex8(pc) + ": " + InstructionText(code_, pc, next), true);
  }

  TZEVRARegExp& re_;
  Storage& s_;
  const std::vector<std::uint8_t>& code_;
  std::u16string_view in_;
  std::int32_t len_;
  std::int32_t pos_ = 0;
  std::size_t counterBase_ = 0, markBase_ = 0;
  std::size_t limit_ = 0;
  bool memo_ = false;
  std::int64_t memoAfter_ = 1;
  std::vector<std::int32_t> key_;
};

bool TZEVRARegExp::Match(std::u16string_view input, std::uint32_t start, TZEVRARegExpCaptures& captures) {
  if (++unreported_ >= kPollSteps) ReportWork();
  return MatchAt(input, start, captures);
}

bool TZEVRARegExp::Search(std::u16string_view input, std::uint32_t start, TZEVRARegExpCaptures& captures) {
  captures.clear();
  if (input.size() > 0x7FFFFFFFu) return false;
  // Starts the first-character test refuses are skipped here, without a
  // call each (not while tracing: the trace shows every attempt); every
  // start counts as work, in a local count handed on in batches.
  const bool skip = firstChars_ && settings_.RegExpDebug == 0;
  std::uint32_t attempts = 0;
  for (std::size_t at = start; at <= input.size(); ++at) {
    if (++attempts == kPollSteps) {
      attempts = 0;
      ZEVRAPollWork(std::uint32_t(kPollSteps));
    }
    if (skip) {
      if (at >= input.size()) break;
      const char16_t u = input[at];
      if ((u < 0xD800 || u > 0xDBFF) && !firstChars_->Contains(u)) continue;
    }
    if (MatchAt(input, std::uint32_t(at), captures)) {
      unreported_ += attempts;
      return true;
    }
  }
  unreported_ += attempts;
  if (unreported_ >= kPollSteps) ReportWork();
  return false;
}

bool TZEVRARegExp::MatchAt(std::u16string_view input, std::uint32_t start, TZEVRARegExpCaptures& captures) {
  captures.clear();
  if (start > input.size() || input.size() > 0x7FFFFFFFu) return false;
  // A start that cannot begin a match fails without running the code (not
  // while tracing: the trace shows every instruction).
  if (settings_.RegExpDebug == 0) {
    if (prefixBOL_ && start != 0 &&
        !((flags_ & kRegExpMultiline) && IsLineTerminator(input[start - 1])))
      return false;
    if (firstChars_) {
      if (start >= input.size()) return false;
      const char16_t u = input[start];
      if ((u < 0xD800 || u > 0xDBFF) && !firstChars_->Contains(u)) return false;
    }
  }
  std::int64_t budget = settings_.RegExpTimeOutSteps >= 1 ? settings_.RegExpTimeOutSteps : -1;
  // Storage beyond what the state-pool limit allows is released afterwards,
  // also when an exception passes.
  struct Trim {
    MatchStorage& s;
    std::size_t keep;
    ~Trim() {
      if (s.stack.capacity() + s.trail.capacity() > keep) {
        s.stack = {};
        s.trail = {};
        s.probes = {};
      }
      if (s.memoArena.capacity() > keep) {
        s.memoArena = {};
        s.memoIndex = {};
        s.memoCount = 0;
        s.memoUsed = false;
      }
    }
  } trim{*storage_, std::size_t(std::max(0, settings_.RegExpStateCacheSize)) * 4096};
  const bool ok = ZEVRARegExpMatcher(*this, input).Run(std::int32_t(start), budget);
  // (Whole batches of steps went to the hook as the match ran.)
  unreported_ += std::uint32_t(storage_->lastSteps) & std::uint32_t(kPollSteps - 1);
  if (unreported_ >= kPollSteps) ReportWork();
  if (budget == 0 && settings_.RegExpDebug != 0 && settings_.OnDebugOutput) settings_.OnDebugOutput("TIMEOUT", true);
  if (ok) {
    captures.resize(std::size_t(captureCount_));
    for (std::size_t g = 0; g < captures.size(); ++g) {
      const std::int32_t s = storage_->vals[2 * g], e = storage_->vals[2 * g + 1];
      captures[g] = e == -1 || s == -1 ? TZEVRARegExpCapture{} : TZEVRARegExpCapture{s, e};
    }
  }
  return ok;
}

void TZEVRARegExp::ReportWork() {
  const std::uint32_t units = unreported_;
  unreported_ = 0;
  ZEVRAPollWork(units);
}

// ---- cache ----

TZEVRARegExpCache::TZEVRARegExpCache(const TZEVRARegExpSettings& settings) : settings_(settings) {
  SetSize(kDefaultSize);
}

TZEVRARegExpCache::~TZEVRARegExpCache() { SetSize(0); }

void TZEVRARegExpCache::SetSize(std::int32_t n) {
  for (TZEVRARegExp*& re : items_)
    if (re) {
      re->DecRef();
      re = nullptr;
    }
  std::int32_t size = 0;
  if (n > 0) {
    size = 1;
    while (size < n && size < (1 << 24)) size <<= 1;
  }
  size_ = size;
  items_.assign(std::size_t(size), nullptr);
}

TZEVRARegExp* TZEVRARegExpCache::Get(std::u16string_view source, std::uint8_t flags) {
  if (size_ == 0) {
    auto re = std::make_unique<TZEVRARegExp>(settings_);
    re->Compile(source, flags);
    return re.release();
  }
  const std::uint32_t slot = (HashString(source) + 4u * (flags & 1u) + 2u * ((flags >> 1) & 1u) + ((flags >> 2) & 1u)) &
                             std::uint32_t(size_ - 1);
  TZEVRARegExp*& item = items_[slot];
  if (item && item->Flags() == flags && item->Source() == source) return item;
  auto re = std::make_unique<TZEVRARegExp>(settings_);
  re->Compile(source, flags);
  if (item) item->DecRef();
  item = re.release();
  item->IncRef();
  return item;
}

}  // namespace gd::script
