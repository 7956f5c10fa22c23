// The script engine's regular expressions (ECMA-262 5.1 §15.10): a pattern
// compiles once into byte code plus a table of character classes; a
// backtracking matcher runs it at one start index; the engine instance keeps
// compiled expressions in a direct-mapped cache.
//
// Guarantees:
// - Compile raises EZEVRASyntaxError "regex syntax error" for every bad
//   pattern, including patterns whose numbers do not fit the 16-bit operands
//   (quantifier bounds, groups, classes, counters, marks above 65,535, jumps
//   beyond +-32,767) and groups nested deeper than kMaxNesting. Work and code
//   size are linear in the pattern (case folding merges each class once).
// - Match never recurses natively: choice points and lookaheads live on a
//   heap stack with O(1) undo records, capped by the settings'
//   RegExpBacktrackLimit (EZEVRAError "Recursion limit reached"); the step
//   limit ends one match as a failure. A start beyond the input fails.
// - Case-insensitive matching folds classes at compile time through the
//   Unicode 2.0 table (simple mappings, U+0000..U+FFFF); back-references
//   compare upper-case forms.
// - Not thread-safe: one expression is matched by one caller at a time.
//   Expressions and the cache keep a reference to the settings, which must
//   outlive them (the engine instance owns all three).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/support/ZEVRAHeap.h"
#include "script/support/ZEVRARegExpSettings.h"

namespace gd::script {

inline constexpr std::uint8_t kRegExpGlobal = 1;
inline constexpr std::uint8_t kRegExpIgnoreCase = 2;
inline constexpr std::uint8_t kRegExpMultiline = 4;

// Opcodes; every operand is 16 bits, high byte first. Jumps are signed
// distances from the operand's own first byte.
enum TZEVRARegExpOpcode : std::uint8_t {
  ropFAIL, ropSUCCEED, ropCHAR, ropZERO, ropREACH, ropNREACH, ropSTART, ropEND, ropUNDEF, ropMARK, ropFDIST,
  ropRDIST, ropMNEXT, ropRNEXT, ropGOTO, ropGS, ropNS, ropGF, ropNF, ropAS, ropAF, ropBOL, ropEOL, ropBRK, ropNBRK,
  ropBACKREF, ropCount
};

struct TZEVRARegExpCapture {
  std::int32_t Start = -1;
  std::int32_t End = -1;
  bool operator==(const TZEVRARegExpCapture&) const = default;
};
using TZEVRARegExpCaptures = std::vector<TZEVRARegExpCapture>;

// A set of code points as inclusive ranges.
class TZEVRARegExpCharClass {
 public:
  struct Range {
    std::uint32_t Low, High;
    bool operator==(const Range&) const = default;
  };

  void AddRange(std::uint32_t low, std::uint32_t high, bool fold);
  void AddChar(std::uint32_t c, bool fold) { AddRange(c, c, fold); }
  // Sorts by low bound and merges overlapping or touching ranges.
  void Optimize();
  // Complement within 0..0xFFFFFFFF; toggles the inverted flag.
  void Invert();
  // Adds the simple upper- and lower-case forms of every member (an
  // inverted class is folded on its complement and inverted back).
  void Canonicalize();
  // Moves other's ranges to the end of this class (no merging).
  void TakeOver(TZEVRARegExpCharClass& other);
  bool Contains(std::uint32_t c) const;
  bool IsSingle() const { return ranges_.empty() || (ranges_.size() == 1 && ranges_[0].Low == ranges_[0].High); }

  const std::vector<Range>& Ranges() const { return ranges_; }
  bool Inverted() const { return inverted_; }
  bool Canonical() const { return canonical_; }
  void SetInverted(bool v) { inverted_ = v; }
  void SetCanonical(bool v) { canonical_ = v; }
  // Optimizes and builds the ASCII bitmap; done when the class enters a table.
  void Seal();

 private:
  void AppendFolded(std::uint32_t low, std::uint32_t high);

  std::vector<Range> ranges_;
  bool inverted_ = false;
  bool canonical_ = false;
  bool sorted_ = true;
  std::uint64_t ascii_[2] = {0, 0};
  bool sealed_ = false;
};

// Three-way comparison of range lists (first differing low, then high; a
// longer list is greater).
int CompareCharClasses(const TZEVRARegExpCharClass& a, const TZEVRARegExpCharClass& b);

class TZEVRARegExp {
 public:
  static constexpr int kMaxNesting = 256;

  explicit TZEVRARegExp(const TZEVRARegExpSettings& settings);
  ~TZEVRARegExp();
  TZEVRARegExp(const TZEVRARegExp&) = delete;
  TZEVRARegExp& operator=(const TZEVRARegExp&) = delete;

  // Once, right after construction.
  void Compile(std::u16string_view source, std::uint8_t flags);
  // Tests the expression at start (a code-unit index); fills captures
  // (group 0 = the match, (-1, -1) = undefined) on success, empties them on
  // failure. The attempt and its steps count as work for the current heap
  // account's periodic hook, which may stop it with EZEVRAInterrupted.
  bool Match(std::u16string_view input, std::uint32_t start, TZEVRARegExpCaptures& captures);
  // Match at the first start from start to the end of input that gives one
  // (the scan of ECMA-262 5.1 §15.10.6.2 steps 9-10), counted the same way;
  // false with captures empty when none does.
  bool Search(std::u16string_view input, std::uint32_t start, TZEVRARegExpCaptures& captures);
  // Matcher steps (and match attempts) handed to the host's periodic hook
  // at a time.
  static constexpr std::int64_t kPollSteps = 4096;
  // Instructions run by the last Match, and the choice points it skipped
  // as already failed (tests read them).
  std::int64_t LastMatchSteps() const;
  std::int64_t LastMatchPruned() const;
  // Class dump and disassembly through the settings' debug output.
  void DebugDump() const;
  // One line per instruction ("0x00000000: GF 0x0000000F").
  std::string Disassemble() const;

  // Shared ownership by count: DecRef at a count below 2 destroys.
  void IncRef() { ++refCount_; }
  void DecRef();
  std::int32_t RefCount() const { return refCount_; }

  const std::u16string& Source() const { return source_; }
  std::uint8_t Flags() const { return flags_; }
  std::int32_t CaptureCount() const { return captureCount_; }
  std::int32_t CounterCount() const { return counterCount_; }
  std::int32_t MarkCount() const { return markCount_; }
  std::int32_t HighestBackReference() const { return highestBackReference_; }
  const std::vector<std::uint8_t>& Code() const { return code_; }
  std::int32_t ClassCount() const { return std::int32_t(classTable_.size()); }
  const TZEVRARegExpCharClass& Class(std::int32_t index) const { return *classTable_[std::size_t(index)]; }
  const TZEVRARegExpSettings& Settings() const { return settings_; }

 private:
  friend class ZEVRARegExpCompiler;
  friend class ZEVRARegExpMatcher;

  const TZEVRARegExpSettings& settings_;
  std::u16string source_;
  std::vector<std::uint8_t> code_;
  std::uint8_t flags_ = 0;
  std::int32_t captureCount_ = 0;
  std::int32_t counterCount_ = 0;
  std::int32_t markCount_ = 0;
  std::int32_t highestBackReference_ = 0;
  std::vector<std::unique_ptr<TZEVRARegExpCharClass>> classTable_;
  std::int32_t refCount_ = 0;
  // The program, its classes and source, charged to the heap account of
  // the instance that compiled it while it lives (distinct expressions
  // kept alive count against the heap limit).
  TZEVRAHeapCharge charge_;
  // What every match must meet at its start, read from the code: a BOL on
  // the straight path from the start, and the characters a match can begin
  // with (nullptr: unknown, or the pattern can match empty).
  bool prefixBOL_ = false;
  std::unique_ptr<TZEVRARegExpCharClass> firstChars_;
  void FindPrefix();
  // Matcher storage kept between matches.
  struct MatchStorage;
  std::unique_ptr<MatchStorage> storage_;
  // Match without counting the attempt (the callers count).
  bool MatchAt(std::u16string_view input, std::uint32_t start, TZEVRARegExpCaptures& captures);
  // Work not yet reported to the host: a unit per match attempt (a scan
  // that tries every start of a long text, most refused at once by the
  // first-character test) and the steps of runs short of a whole batch.
  std::uint32_t unreported_ = 0;
  // Hands unreported_ to the host's periodic hook (ZEVRAPollWork;
  // EZEVRAInterrupted when it stops the script).
  void ReportWork();
};

// Holds one reference to an expression.
class TZEVRARegExpRef {
 public:
  TZEVRARegExpRef() = default;
  explicit TZEVRARegExpRef(TZEVRARegExp* re) : re_(re) {
    if (re_) re_->IncRef();
  }
  ~TZEVRARegExpRef() {
    if (re_) re_->DecRef();
  }
  TZEVRARegExpRef(const TZEVRARegExpRef& o) : TZEVRARegExpRef(o.re_) {}
  TZEVRARegExpRef& operator=(TZEVRARegExpRef o) {
    std::swap(re_, o.re_);
    return *this;
  }
  TZEVRARegExp* operator->() const { return re_; }
  TZEVRARegExp* get() const { return re_; }

 private:
  TZEVRARegExp* re_ = nullptr;
};

// Compiled expressions by (source, flags): a direct-mapped table of 256
// slots, each owning one reference.
class TZEVRARegExpCache {
 public:
  static constexpr std::int32_t kDefaultSize = 256;

  explicit TZEVRARegExpCache(const TZEVRARegExpSettings& settings);
  ~TZEVRARegExpCache();
  TZEVRARegExpCache(const TZEVRARegExpCache&) = delete;
  TZEVRARegExpCache& operator=(const TZEVRARegExpCache&) = delete;

  // The cached or newly compiled expression; raises EZEVRASyntaxError for a
  // bad pattern (the slot is then left as it was). A cache of size 0 returns
  // an uncached expression with a reference count of 0.
  TZEVRARegExp* Get(std::u16string_view source, std::uint8_t flags);
  // Empties the cache; the size becomes the smallest power of two >= n.
  void SetSize(std::int32_t n);
  std::int32_t Size() const { return size_; }

 private:
  const TZEVRARegExpSettings& settings_;
  std::int32_t size_ = 0;
  std::vector<TZEVRARegExp*> items_;
};

}  // namespace gd::script
