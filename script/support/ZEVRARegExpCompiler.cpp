// Pattern compiler: ECMA-262 5.1 §15.10.1 grammar to byte code. Recursive
// descent whose depth is bounded by the group nesting (kMaxNesting);
// alternatives are chained in a loop.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRARegExp.h"
#include "script/support/ZEVRAStrings.h"

namespace gd::script {

namespace {
// Marks a quantifier without upper bound. It lies above kMaxOperand, so no accepted bound can
// equal it.
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxOperand = 0xFFFF;

[[noreturn]] void SyntaxError() { RaiseSyntaxError(u"regex syntax error"); }
}  // namespace

// Emits code for an atom first and learns about a following quantifier or "|" afterwards, so
// prefixes are inserted in front of code already written. That works because jumps are relative
// and a finished piece holds no jump out of itself: moving it as a block keeps its jumps right.
// Results go straight into the expression's fields, and an instance serves for one Run.
class ZEVRARegExpCompiler {
 public:
  ZEVRARegExpCompiler(TZEVRARegExp& re) : re_(re) {}

  void Run() {
    // Decoding first makes a surrogate pair one atom, so a quantifier or class range applies to
    // the whole character.
    cps_ = UTF16ToUTF32(re_.source_);
    Advance();
    ParseDisjunction();
    // A ")" without its "(" ends the top level early: reject it rather than
    // ignore the rest of the pattern.
    if (!end_) SyntaxError();
    Emit(ropSUCCEED);
    re_.code_.shrink_to_fit();
  }

 private:
  using CharClass = TZEVRARegExpCharClass;

  // ---- reader ----
  void Advance() {
    if (pos_ < cps_.size()) {
      cur_ = cps_[pos_++];
    } else {
      // U+0000 may occur in a pattern, so end_ and not cur_ == 0 tells that the input is used up.
      end_ = true;
      cur_ = 0;
      pos_ = cps_.size() + 1;
    }
  }
  bool At(char32_t c) const { return !end_ && cur_ == c; }
  // The code point after the current one, or -1 at the end.
  std::int64_t Peek() const { return pos_ < cps_.size() ? std::int64_t(cps_[pos_]) : -1; }
  void Expect(char32_t c) {
    if (!At(c)) SyntaxError();
    Advance();
  }
  bool IgnoreCase() const { return (re_.flags_ & kRegExpIgnoreCase) != 0; }

  // ---- emitting ----
  std::vector<std::uint8_t>& Code() { return re_.code_; }
  std::size_t Here() { return Code().size(); }
  void Emit(std::uint8_t b) { Code().push_back(b); }
  void EmitWord(std::uint32_t w) {
    // Counts, groups, counters, marks and class numbers are held to 16 bits here and in Put; jumps
    // are signed and have their own check in PatchJump.
    if (w > kMaxOperand) SyntaxError();
    Emit(std::uint8_t(w >> 8));
    Emit(std::uint8_t(w));
  }
  void Emit1(std::uint8_t op, std::uint32_t a) {
    Emit(op);
    EmitWord(a);
  }
  void Emit2(std::uint8_t op, std::uint32_t a, std::uint32_t b) {
    Emit1(op, a);
    EmitWord(b);
  }
  // A jump placeholder; returns the operand's position.
  std::size_t EmitJumpOp(std::uint8_t op) {
    Emit(op);
    const std::size_t at = Here();
    Emit(0);
    Emit(0);
    return at;
  }
  std::size_t EmitJumpOperand() {
    const std::size_t at = Here();
    Emit(0);
    Emit(0);
    return at;
  }
  // Call this once the code between operand and target has its final length. An operand at 1 with
  // target 9 stores 8 (00 08); an operand at 11 with target 3 stores -8 (FF F8).
  void PatchJump(std::size_t operandPos, std::size_t target) {
    const std::int64_t distance = std::int64_t(target) - std::int64_t(operandPos);
    if (distance < -32768 || distance > 32767) SyntaxError();
    Code()[operandPos] = std::uint8_t(std::uint16_t(distance) >> 8);
    Code()[operandPos + 1] = std::uint8_t(distance);
  }
  // Shifts everything from at onward, so positions recorded behind at become stale while those
  // before it stay valid.
  void Insert(std::size_t at, std::size_t n) { Code().insert(Code().begin() + std::ptrdiff_t(at), n, 0); }
  // Overwrites three bytes that Insert has already made room for; it does not grow the code.
  void Put(std::size_t at, std::uint8_t op, std::uint32_t a) {
    if (a > kMaxOperand) SyntaxError();
    Code()[at] = op;
    Code()[at + 1] = std::uint8_t(a >> 8);
    Code()[at + 2] = std::uint8_t(a);
  }
  std::uint32_t NewCounter() { return std::uint32_t(re_.counterCount_++); }
  std::uint32_t NewMark() { return std::uint32_t(re_.markCount_++); }

  // ---- classes ----
  std::uint32_t AddCharClass(std::unique_ptr<CharClass> cls) {
    // Sealing sorts and merges the ranges, so equal sets yield the same key and share one table
    // entry: "\d" and "[0-9]" get the same number.
    cls->Seal();
    std::u32string key;
    for (const auto& r : cls->Ranges()) {
      key += char32_t(r.Low);
      key += char32_t(r.High);
    }
    auto [it, added] = classIndex_.try_emplace(std::move(key), std::uint32_t(re_.classTable_.size()));
    if (added) {
      if (it->second > kMaxOperand) SyntaxError();
      re_.classTable_.push_back(std::move(cls));
    }
    return it->second;
  }
  void EmitClass(std::unique_ptr<CharClass> cls) { Emit1(ropCHAR, AddCharClass(std::move(cls))); }

  static std::unique_ptr<CharClass> Ranges(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> list) {
    auto cls = std::make_unique<CharClass>();
    for (auto [lo, hi] : list) cls->AddRange(lo, hi, false);
    // These fixed sets count as already folded, so a bracket class made only of them skips case
    // folding.
    cls->SetCanonical(true);
    return cls;
  }
  static std::unique_ptr<CharClass> Inverted(std::unique_ptr<CharClass> cls) {
    cls->Invert();
    // The complement is from here on an ordinary set of ranges; with the flag left on, a later
    // Canonicalize would fold its complement instead.
    cls->SetInverted(false);
    cls->SetCanonical(true);
    return cls;
  }
  static std::unique_ptr<CharClass> Digits() { return Ranges({{'0', '9'}}); }
  static std::unique_ptr<CharClass> Space() {
    return Ranges({{0x09, 0x0D}, {0x20, 0x20}, {0xA0, 0xA0}, {0x1680, 0x1680}, {0x180E, 0x180E}, {0x2000, 0x200B},
                   {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFFFE, 0xFFFE},
                   {0xFEFF, 0xFEFF}});
  }
  static std::unique_ptr<CharClass> Word() { return Ranges({{'a', 'z'}, {'A', 'Z'}, {'0', '9'}, {'_', '_'}}); }

  // Callers pass fold and canonical alike: true for a character folded at once, false for one that
  // a bracket class folds later with the rest.
  std::unique_ptr<CharClass> Single(std::uint32_t c, bool fold, bool canonical) {
    auto cls = std::make_unique<CharClass>();
    cls->AddChar(c, fold);
    cls->SetCanonical(canonical);
    return cls;
  }

  int HexValue(char32_t c) const {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
  }
  // Reads exactly n digits and raises on fewer: "\x41" gives 4 * 16 + 1 = 65.
  std::uint32_t HexDigits(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const int d = end_ ? -1 : HexValue(cur_);
      if (d < 0) SyntaxError();
      v = v * 16 + std::uint32_t(d);
      Advance();
    }
    return v;
  }

  // The escape after "\" (current code point = the escape letter).
  std::unique_ptr<CharClass> CharacterEscape(bool fold) {
    if (end_) SyntaxError();
    const char32_t c = cur_;
    switch (c) {
      case 'd': Advance(); return Digits();
      case 'D': Advance(); return Inverted(Digits());
      case 's': Advance(); return Space();
      case 'S': Advance(); return Inverted(Space());
      case 'w': Advance(); return Word();
      case 'W': Advance(); return Inverted(Word());
      // Backspace, reached from inside brackets only, because ParseTerm takes "\b" elsewhere as a
      // word-boundary test.
      case 'b': Advance(); return Ranges({{0x08, 0x08}});
      case 'f': Advance(); return Ranges({{0x0C, 0x0C}});
      case 'n': Advance(); return Ranges({{0x0A, 0x0A}});
      case 'r': Advance(); return Ranges({{0x0D, 0x0D}});
      case 't': Advance(); return Ranges({{0x09, 0x09}});
      case 'v': Advance(); return Ranges({{0x0B, 0x0B}});
      case 'c': {
        Advance();
        if (end_ || !((cur_ >= 'a' && cur_ <= 'z') || (cur_ >= 'A' && cur_ <= 'Z'))) SyntaxError();
        // The low five bits are the same for both cases of a letter: J (0x4A) and j (0x6A) both
        // give 10.
        const std::uint32_t v = cur_ & 31;
        Advance();
        return Single(v, fold, fold);
      }
      case 'x': Advance(); return Single(HexDigits(2), fold, fold);
      case 'u': Advance(); return Single(HexDigits(4), fold, fold);
      default: break;
    }
    if (c >= '0' && c <= '9') {
      // Takes "\0" plus exactly two octal digits, so "\012" gives 1 * 8 + 2 = 10. The three
      // Advance calls pass the 0 and both digits. With fewer octal digits the general rule below
      // applies.
      if ((re_.settings_.CompatibilityFlags & kZEVRACompatOctalEscape) && c == '0') {
        const std::int64_t d1 = Peek();
        const std::int64_t d2 = pos_ + 1 < cps_.size() ? std::int64_t(cps_[pos_ + 1]) : -1;
        if (d1 >= '0' && d1 <= '7' && d2 >= '0' && d2 <= '7') {
          Advance();
          Advance();
          Advance();
          return Single(std::uint32_t((d1 - '0') * 8 + (d2 - '0')), fold, fold);
        }
      }
      // A run of digits is accepted only if all are zero and then means U+0000; "\01", or "\1"
      // inside brackets, raises.
      bool nonZero = false;
      while (!end_ && cur_ >= '0' && cur_ <= '9') {
        nonZero |= cur_ != '0';
        Advance();
      }
      if (nonZero) SyntaxError();
      return Single(0, fold, fold);
    }
    // Any other character stands for itself, letters without a special meaning included.
    Advance();
    return Single(c, fold, fold);
  }

  // One item of a bracket class.
  std::unique_ptr<CharClass> ClassAtom() {
    if (end_) SyntaxError();
    if (cur_ == '\\') {
      Advance();
      // No folding per item: BracketClass folds the finished set once, before any negation.
      return CharacterEscape(false);
    }
    const char32_t c = cur_;
    Advance();
    return Single(c, false, false);
  }

  std::unique_ptr<CharClass> BracketClass() {
    Expect('[');
    bool negated = false;
    if (At('^')) {
      negated = true;
      Advance();
    }
    auto cls = std::make_unique<CharClass>();
    for (;;) {
      if (end_) SyntaxError();
      if (cur_ == ']') break;
      auto a = ClassAtom();
      if (At('-')) {
        // A "-" right before "]" is a literal member, as in "[a-]". Advance passes the "-" and
        // leaves "]" to end the loop.
        if (Peek() == ']') {
          Advance();
          a->AddChar('-', false);
        } else {
          Advance();
          auto b = ClassAtom();
          // IsSingle also accepts an empty class, hence the separate empty tests before element 0
          // is read. "[\d-x]" and "[b-a]" both raise.
          if (!a->IsSingle() || !b->IsSingle() || a->Ranges().empty() || b->Ranges().empty() ||
              b->Ranges()[0].Low < a->Ranges()[0].Low)
            SyntaxError();
          a->AddRange(a->Ranges()[0].Low, b->Ranges()[0].Low, false);
        }
      }
      cls->TakeOver(*a);
    }
    Expect(']');
    // Folding has to come before negation: with ignore-case "[^a]" becomes {A, a} and then its
    // complement, which excludes both. The other order would let each case back in.
    if (IgnoreCase() && !cls->Canonical()) cls->Canonicalize();
    // An empty "[^]" turns into the full range here, while "[]" stays a class without members.
    if (negated) cls->Invert();
    return cls;
  }

  // ---- grammar ----
  void ParseDisjunction() {
    // Each group recurses through here, so this limit also bounds the native stack.
    if (++depth_ > TZEVRARegExp::kMaxNesting) SyntaxError();
    std::vector<std::size_t> gotos;
    for (;;) {
      const std::size_t p = Here();
      ParseAlternative();
      if (!At('|')) break;
      Advance();
      // GF at p tries this alternative; its GOTO leaves for the end.
      Insert(p, 3);
      Code()[p] = ropGF;
      // For "a|b" the bytes are GF at 0, CHAR a at 3, GOTO at 6 and CHAR b at 9. GF's operand at 1
      // stores 8 to reach 9, and GOTO's operand at 7 stores 5 to reach the end at 12.
      const std::size_t gotoAt = EmitJumpOp(ropGOTO);
      gotos.push_back(gotoAt);
      PatchJump(p + 1, Here());
    }
    // The recorded positions are still right, since every later Insert happened behind them.
    for (std::size_t g : gotos) PatchJump(g, Here());
    --depth_;
  }

  void ParseAlternative() {
    while (!end_ && cur_ != '|' && cur_ != ')') ParseTerm();
  }

  void ParseTerm() {
    switch (cur_) {
      // Assertions return before ParseQuantifier, so in "^*" the "*" arrives as a term of its own
      // and raises.
      case '^': Advance(); Emit(ropBOL); return;
      case '$': Advance(); Emit(ropEOL); return;
      case '\\':
        if (Peek() == 'b' || Peek() == 'B') {
          Emit(Peek() == 'b' ? ropBRK : ropNBRK);
          Advance();
          Advance();
          return;
        }
        break;
      // Unescaped "]", "{" and "}" are rejected too, not taken as literals.
      case ')': case '*': case '+': case '?': case ']': case '{': case '|': case '}':
        SyntaxError();
      default: break;
    }
    // Start of the atom's code and the group count before it; ParseQuantifier needs both to wrap
    // the atom and to know which groups it opened.
    const std::size_t c = Here();
    const std::int32_t g0 = re_.captureCount_;
    ParseAtom();
    ParseQuantifier(c, g0);
  }

  std::uint32_t DecimalDigits() {
    if (end_ || cur_ < '0' || cur_ > '9') SyntaxError();
    std::uint32_t v = 0;
    while (!end_ && cur_ >= '0' && cur_ <= '9') {
      // Stops at 65,536, so any number of digits is read without overflow and the value still
      // fails the operand check.
      v = std::min<std::uint32_t>(v * 10 + std::uint32_t(cur_ - '0'), kMaxOperand + 1);
      Advance();
    }
    return v;
  }

  void ParseQuantifier(std::size_t c, std::int32_t g0) {
    std::uint32_t min = 0, max = 0;
    if (end_) return;
    switch (cur_) {
      case '*': min = 0; max = kInfinite; Advance(); break;
      case '+': min = 1; max = kInfinite; Advance(); break;
      case '?': min = 0; max = 1; Advance(); break;
      case '{':
        Advance();
        // A "{" after an atom has to open a valid quantifier; without a digit DecimalDigits
        // raises.
        min = max = DecimalDigits();
        if (At(',')) {
          Advance();
          max = At('}') ? kInfinite : DecimalDigits();
        }
        Expect('}');
        break;
      default: return;
    }
    bool greedy = true;
    if (At('?')) {
      greedy = false;
      Advance();
    }
    if (min > kMaxOperand || (max != kInfinite && max > kMaxOperand)) SyntaxError();
    if (max != kInfinite && max < min) SyntaxError();
    // Groups g0 to g1 - 1 were opened inside the atom; equal values mean it has none.
    const std::int32_t g1 = re_.captureCount_;
    // A lone CHAR never matches the empty string; anything else might.
    const bool atomIsChar = Here() - c == 3 && Code()[c] == ropCHAR;
    if (min == 1 && max == 1) return;
    // Drops the atom's code but keeps its group numbers, so in "(a){0}(b)" the second group is
    // still number 2.
    if (max == 0) {
      Code().resize(c);
      return;
    }
    // Inserted before the loop prefixes, UNDEF ends up inside the loop body, so the groups of the
    // atom are reset at the start of each iteration and not just once.
    if (g0 != g1) {
      Insert(c, 5);
      Code()[c] = ropUNDEF;
      Code()[c + 1] = std::uint8_t(g0 >> 8);
      Code()[c + 2] = std::uint8_t(g0);
      Code()[c + 3] = std::uint8_t(g1 >> 8);
      Code()[c + 4] = std::uint8_t(g1);
    }
    const std::uint8_t branch = greedy ? ropGF : ropNF;
    // Fixed count: "a{3}" becomes ZERO at 0, CHAR at 3, RNEXT with count 3 at 6 and a jump operand
    // at 11 that stores -8 to return to 3. The jump skips ZERO, which would restart the count.
    if (min == max) {
      const std::uint32_t k = NewCounter();
      Insert(c, 3);
      Put(c, ropZERO, k);
      Emit2(ropRNEXT, k, min);
      PatchJump(EmitJumpOperand(), c + 3);
      return;
    }
    if (min == 0 && max == 1) {
      if (atomIsChar) {
        // A lone CHAR cannot match empty, so "a?" needs just the branch: its operand at 1 stores 5
        // to pass the CHAR.
        Insert(c, 3);
        Code()[c] = branch;
        PatchJump(c + 1, Here());
        return;
      }
      // ECMA-262 5.1 §15.10.2.5 RepeatMatcher: with min = 0, an iteration
      // that matches the empty string fails, so /()?/ leaves its group
      // undefined. The mark makes that check here as it does for "*".
      const std::uint32_t m = NewMark();
      Insert(c, 6);
      Code()[c] = branch;
      Put(c + 3, ropMARK, m);
      Emit1(ropFDIST, m);
      PatchJump(c + 1, Here());
      return;
    }
    if (min == 0 && max == kInfinite) {
      const std::uint32_t m = NewMark();
      // "a*" becomes GF at 0, MARK at 3, CHAR at 6, FDIST at 9 and GOTO at 12. The branch leaves
      // for 15, and GOTO returns to the branch so that each round chooses again. FDIST names the
      // mark set at the start of the round.
      Insert(c, 6);
      Code()[c] = branch;
      Put(c + 3, ropMARK, m);
      Emit1(ropFDIST, m);
      PatchJump(EmitJumpOp(ropGOTO), c);
      PatchJump(c + 1, Here());
      return;
    }
    const std::uint32_t k = NewCounter(), m = NewMark();
    // Covers "+" and the remaining ranges. "a{2,4}" becomes ZERO at 0, GF at 3, MARK at 6, CHAR at
    // 9, RDIST at 12, RNEXT at 19 with its jump operand at 24, and REACH at 26. The jump stores
    // -21 to return to the branch at 3, and the branch stores 22 to leave for 26.
    Insert(c, 9);
    Put(c, ropZERO, k);
    Code()[c + 3] = branch;
    Put(c + 6, ropMARK, m);
    if (min > 0)
      Emit2(ropRDIST, m, k), EmitWord(min);
    else
      Emit1(ropFDIST, m);
    // Without an upper bound the instruction carries min; otherwise it carries max.
    Emit2(max == kInfinite ? ropMNEXT : ropRNEXT, k, max == kInfinite ? min : max);
    PatchJump(EmitJumpOperand(), c + 3);
    PatchJump(c + 4, Here());
    // The branch can leave the loop before any round, so the exit path carries its own test of the
    // minimum. With min = 0 there is nothing to test.
    if (min > 0) Emit2(ropREACH, k, min);
  }

  void ParseAtom() {
    switch (cur_) {
      case '(': {
        Advance();
        if (At('?')) {
          Advance();
          if (At(':')) {
            Advance();
            ParseDisjunction();
          } else if (At('=') || At('!')) {
            // The body ends in its own SUCCEED, and the operand points behind that to where the
            // pattern goes on. cur_ has to be read before Advance replaces it.
            const std::size_t op = EmitJumpOp(cur_ == '=' ? ropAS : ropAF);
            Advance();
            ParseDisjunction();
            Emit(ropSUCCEED);
            PatchJump(op, Here());
          } else {
            SyntaxError();
          }
        } else {
          // The number is taken before the body is parsed, so groups count by their opening
          // parenthesis: in "((a)b)" the outer one is 1 and the inner one 2.
          const std::uint32_t g = std::uint32_t(re_.captureCount_++);
          Emit1(ropSTART, g);
          ParseDisjunction();
          Emit1(ropEND, g);
        }
        Expect(')');
        return;
      }
      case '.': {
        Advance();
        EmitClass(Inverted(Ranges({{0x0A, 0x0A}, {0x0D, 0x0D}, {0x2028, 0x2029}})));
        return;
      }
      case '[': EmitClass(BracketClass()); return;
      case '\\': {
        Advance();
        if (end_) SyntaxError();
        if (cur_ >= '1' && cur_ <= '9') {
          // The number is not compared with the groups seen so far, so a reference may precede its
          // group. One above 65,535 raises in EmitWord.
          const std::uint32_t n = DecimalDigits();
          Emit1(ropBACKREF, n);
          re_.highestBackReference_ = std::max<std::int32_t>(re_.highestBackReference_, std::int32_t(n));
          return;
        }
        EmitClass(CharacterEscape(IgnoreCase()));
        return;
      }
      default: {
        const char32_t c = cur_;
        Advance();
        EmitClass(Single(c, IgnoreCase(), IgnoreCase()));
        return;
      }
    }
  }

  TZEVRARegExp& re_;
  std::u32string cps_;
  // Index of the code point after cur_, not of cur_ itself.
  std::size_t pos_ = 0;
  char32_t cur_ = 0;
  bool end_ = false;
  int depth_ = 0;
  std::unordered_map<std::u32string, std::uint32_t> classIndex_;
};

void TZEVRARegExp::Compile(std::u16string_view source, std::uint8_t flags) {
  flags_ = flags;
  // Group 0 is the whole match, so the first parenthesis gets number 1.
  captureCount_ = 1;
  source_ = source;
  // Reads source_ and flags_ from the expression, so both are set first. FindPrefix then needs the
  // finished code, with all jumps patched.
  ZEVRARegExpCompiler(*this).Run();
  FindPrefix();
  // Capacities rather than sizes, because the charge is for memory held and not just for memory in
  // use.
  std::size_t bytes = sizeof(*this) + source_.capacity() * sizeof(char16_t) + code_.capacity() +
                      classTable_.capacity() * sizeof(classTable_[0]);
  for (const auto& c : classTable_)
    bytes += sizeof(TZEVRARegExpCharClass) + c->Ranges().capacity() * sizeof(TZEVRARegExpCharClass::Range);
  charge_.Set(bytes);
}

// Derives from the finished code two facts that hold for every match, a required BOL and the
// possible first characters. Leaving early keeps firstChars_ at nullptr, which stands for unknown.
void TZEVRARegExp::FindPrefix() {
  auto word = [&](std::size_t at) { return std::uint32_t(code_[at] << 8 | code_[at + 1]); };
  // Reads the operand as signed and adds it to the operand's own position, the inverse of
  // PatchJump.
  auto jump = [&](std::size_t at) { return std::size_t(std::int64_t(at) + std::int16_t(std::uint16_t(word(at)))); };
  // BOL: only on the straight path (instructions that neither branch nor
  // consume).
  for (std::size_t pc = 0; pc < code_.size();) {
    const std::uint8_t op = code_[pc];
    if (op == ropSTART || op == ropEND || op == ropZERO || op == ropMARK) {
      pc += 3;
    } else if (op == ropUNDEF) {
      pc += 5;
    } else if (op == ropBRK || op == ropNBRK || op == ropEOL || op == ropBOL) {
      prefixBOL_ |= op == ropBOL;
      pc += 1;
    } else {
      break;
    }
  }
  // First characters: every path from the start up to its first CHAR, both
  // ways at each GF/NF. Anything the walk cannot judge (a path reaching
  // SUCCEED, a lookahead, a back-reference, a loop end) gives up. A REACH of
  // a counter zeroed on the same path cannot pass (the "+" and "{n,}" loop
  // exits). The walk is bounded; code is well formed by construction.
  struct Path {
    std::size_t pc;
    // Counters zeroed so far on this path. Each branch takes its own copy, since the two ways may
    // go on to zero different counters.
    std::vector<std::uint32_t> zeroed;
  };
  auto first = std::make_unique<TZEVRARegExpCharClass>();
  std::vector<Path> work{{0, {}}};
  int visits = 0;
  while (!work.empty()) {
    Path path = std::move(work.back());
    work.pop_back();
    for (bool alive = true; alive;) {
      const std::size_t pc = path.pc;
      // The limit counts instructions over all paths together, because alternatives in sequence
      // multiply the number of paths.
      if (pc >= code_.size() || ++visits > 4096) return;
      const std::uint8_t op = code_[pc];
      const std::size_t size = op == ropUNDEF || op == ropREACH ? 5
                               : op == ropBRK || op == ropNBRK || op == ropEOL || op == ropBOL ? 1 : 3;
      if (pc + size > code_.size()) return;
      switch (op) {
        case ropSTART: case ropEND: case ropMARK: path.pc += 3; break;
        case ropZERO: path.zeroed.push_back(word(pc + 1)); path.pc += 3; break;
        case ropUNDEF: path.pc += 5; break;
        case ropBRK: case ropNBRK: case ropEOL: case ropBOL: path.pc += 1; break;
        case ropREACH: {
          const std::uint32_t k = word(pc + 1), n = word(pc + 3);
          // In "a+" the way around the body arrives here with its counter still at zero and a
          // minimum of 1, so it cannot match and is dropped. What is left is the CHAR, and the set
          // becomes {a}.
          if (n == 0 || std::find(path.zeroed.begin(), path.zeroed.end(), k) == path.zeroed.end()) return;
          alive = false;  // this path fails here
          break;
        }
        case ropCHAR: {
          // TakeOver empties its argument, so it gets a copy and the table's class stays whole.
          TZEVRARegExpCharClass copy = *classTable_[word(pc + 1)];
          first->TakeOver(copy);
          alive = false;
          break;
        }
        case ropGOTO: path.pc = jump(pc + 1); break;
        case ropGF: case ropNF:
          // The jump target waits in the list while this path goes on with the next instruction,
          // so "a|b" collects both a and b.
          work.push_back({jump(pc + 1), path.zeroed});
          path.pc += 3;
          break;
        default: return;
      }
    }
  }
  // Reached only when every path ended at a CHAR or at a REACH that cannot pass. Sealing merges
  // the collected ranges and builds the ASCII bitmap for quick lookups.
  first->Seal();
  firstChars_ = std::move(first);
}

}  // namespace gd::script
