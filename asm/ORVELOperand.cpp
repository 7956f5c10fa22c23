// The operand parser: one instruction operand into a TInstructionOperand
// (registers taken out of the expression, base/index/scale, memory, register
// or immediate class bits, sizes and EVEX decorators).
#include <algorithm>
#include <array>
#include <bitset>

#include "asm/ORVELInternal.h"

namespace gd::orvel {

namespace {

// One register of the operand with its factor. AddRegister merges repeats, so a register number
// has at most one entry: `eax+eax*2` ends as one entry whose factor is the sum of 1 and 2.
struct RegisterCount {
  int Register;
  TExpressionPtr Count;
};

TExpressionPtr IntegerNode(std::int64_t v) {
  auto n = std::make_unique<TAssemblerExpression>();
  TIntegerValue i;
  IntegerValueSetInt64(i, v);
  n->BecomeInteger(i);
  return n;
}

// Simplify reports whether it changed something, so it is repeated until nothing is left to fold.
// Later steps rely on this: PlaceRegisters recognises a factor only once it is a single 'x' node.
void SimplifyAll(TAssembler& as, TExpressionPtr& e) {
  while (e && !as.ErrorOccurred && e->Simplify(as)) {
  }
}

// The results are the neighbouring bits 32 to 39, the field Parse clears with 0xFF00000000 before
// it sets one of them. 0 means that the width is no operand size, which Parse turns into an error.
std::uint64_t SizeBit(int bits) {
  switch (bits) {
    case 8: return 0x100000000ULL;
    case 16: return 0x200000000ULL;
    case 32: return 0x400000000ULL;
    case 64: return 0x800000000ULL;
    case 80: return 0x1000000000ULL;
    case 128: return 0x2000000000ULL;
    case 256: return 0x4000000000ULL;
    case 512: return 0x8000000000ULL;
    default: return 0;
  }
}

// Takes one operand apart and is used for that operand only: Run resets the record, but not regs_,
// the two sizes or the flags kept here.
class OperandParser {
 public:
  OperandParser(TAssembler& as, TParseState& st, TInstructionOperand& op, TCodeItem& item)
      : as_(as), st_(st), op_(op), item_(item) {}

  // Adds a signed factor to the entry of reg, or makes the entry; a null count stands for 1.
  // `eax*4-eax*2` first stores 4, then builds 4-2 and folds it, so one entry with the factor 2
  // remains.
  void AddRegister(int reg, TExpressionPtr count, bool minus) {
    if (!count) count = IntegerNode(1);
    for (auto& r : regs_) {
      if (r.Register != reg) continue;
      auto sum = std::make_unique<TAssemblerExpression>();
      sum->Operation = minus ? '-' : '+';
      sum->Left = std::move(r.Count);
      sum->Right = std::move(count);
      r.Count = std::move(sum);
      SimplifyAll(as_, r.Count);
      return;
    }
    // A register seen first under a minus has no entry to subtract from, so its factor is built as
    // 0 minus count.
    if (minus) {
      auto d = std::make_unique<TAssemblerExpression>();
      d->Operation = '-';
      d->Left = IntegerNode(0);
      d->Right = std::move(count);
      SimplifyAll(as_, d);
      count = std::move(d);
    }
    regs_.push_back({reg, std::move(count)});
  }

  // Register extraction over the tree; an explicit stack bounds the depth.
  void Extract(TExpressionPtr& root) {
    // `minus` is the sign gathered from the subtractions above the node. `inside` is set below an
    // 'm' node with a nonzero Index and stays set further down; it decides whether a size word
    // sizes the displacement or the operand.
    struct Item {
      TAssemblerExpression* node;
      bool minus;
      bool inside;
    };
    // The raw pointers stay valid during the walk: nodes are rewritten in place, and the only
    // subtrees moved out are factors of a '*' node, whose children are never pushed.
    std::vector<Item> todo{{root.get(), false, false}};
    while (!todo.empty() && !as_.ErrorOccurred) {
      Item it = todo.back();
      todo.pop_back();
      TAssemblerExpression* n = it.node;
      if (!n) continue;
      switch (n->Operation) {
        // The register leaves the tree and 0 takes its place, so what remains is the displacement:
        // `ebx+8` becomes an entry for ebx and the tree 0+8.
        case 'r': {
          const int reg = n->Index;
          AddRegister(reg, IntegerNode(it.minus ? -1 : 1), false);
          n->BecomeInteger(TIntegerValue());
          break;
        }
        // Only a register that is a direct factor is taken out, with the other side as its count.
        // A product is not searched further, so a register still buried in one is found by the
        // ContainsOperation check in Parse and refused.
        case '*': {
          if (!n->Left || !n->Right) break;
          const bool lr = n->Left->Operation == 'r', rr = n->Right->Operation == 'r';
          if (lr && rr) {
            as_.AddError(2);
            return;
          }
          if (lr || rr) {
            const int reg = lr ? n->Left->Index : n->Right->Index;
            TExpressionPtr other = lr ? std::move(n->Right) : std::move(n->Left);
            AddRegister(reg, std::move(other), it.minus);
            n->BecomeInteger(TIntegerValue());
          }
          break;
        }
        // The right side is pushed first so that the left one is handled first. regs_ therefore
        // follows the order of the tree, which decides the base among registers of equal rank.
        case '+':
          todo.push_back({n->Right.get(), it.minus, it.inside});
          todo.push_back({n->Left.get(), it.minus, it.inside});
          break;
        // Only the right side changes sign, and a second subtraction turns it back: in `a-(b-c)`
        // the term c counts as plus.
        case '-':
          todo.push_back({n->Right.get(), !it.minus, it.inside});
          todo.push_back({n->Left.get(), it.minus, it.inside});
          break;
        case 'm':
          memory_ = true;
          todo.push_back({n->Left.get(), it.minus, it.inside || n->Index != 0});
          break;
        case 't':
          if (it.inside) displacementSize_ = n->Index;
          else operandSize_ = n->Index;
          todo.push_back({n->Left.get(), it.minus, it.inside});
          break;
        case 'k': {
          const std::string_view k = KeywordName(n->Index);
          if (k == "ABS") op_.MemoryFlags |= 0x10;
          else if (k == "REL") op_.MemoryFlags |= 0x8;
          else if (k == "NOSPLIT") op_.MemoryFlags |= 0x4;
          else if (k == "FAR") op_.Flags |= 0x10000000000ULL;
          else if (k == "NEAR") op_.Flags |= 0x20000000000ULL;
          else if (k == "SHORT") op_.Flags |= 0x40000000000ULL;
          else if (k == "STRICT") op_.Flags |= 0x40;
          else if (k == "TO") op_.Flags |= 0x10;
          else if (k == "SEG16" || k == "OFS16") {
            // These two apply only directly to a symbol that is not subtracted; anything else is
            // error 19.
            if (!it.minus && n->Left && n->Left->Operation == 'v') op_.FixUpFlags |= k == "SEG16" ? 1 : 2;
            else {
              as_.AddError(19);
              return;
            }
          } else {
            // A node with nothing but this keyword is asked for its flags, so no operand can play
            // a part. Modifiers nested below it get their own turn when the walk reaches Left.
            TAssemblerExpression bare;
            bare.Operation = 'k';
            bare.Index = n->Index;
            op_.FixUpFlags |= bare.RelocationFlags();
          }
          todo.push_back({n->Left.get(), it.minus, it.inside});
          break;
        }
        case '$': {
          const int reg = n->Index;
          if (reg < kSegmentRegisterFirst || reg > kSegmentRegisterLast) {
            as_.AddError(35);
            return;
          }
          // The same slot is filled by an override written before the mnemonic
          // (ParseWordStatement). Naming the same segment register twice is accepted, two
          // different ones are error 36.
          std::uint8_t& slot = item_.Prefixes[3];
          if (slot != 0 && slot != reg) {
            as_.AddError(36);
            return;
          }
          slot = std::uint8_t(reg);
          todo.push_back({n->Left.get(), it.minus, it.inside});
          break;
        }
        case 'o':
          todo.push_back({n->Left.get(), it.minus, it.inside});
          break;
        default:
          break;
      }
    }
  }

  // Replaces the first modifier node (pre-order) by its operand.
  bool HoistOne(TExpressionPtr& root) {
    // Holds the addresses of the owning pointers, not of the nodes, because the node found has to
    // be replaced in its parent.
    std::vector<TExpressionPtr*> todo{&root};
    while (!todo.empty()) {
      TExpressionPtr* p = todo.back();
      todo.pop_back();
      TAssemblerExpression* n = p->get();
      if (!n) continue;
      if (std::string_view("$kmopt").find(n->Operation) != std::string_view::npos && n->Operation) {
        // A modifier without an operand is left alone and not counted as a hoist; reporting it
        // would keep the loop in Parse going forever.
        if (!n->Left) continue;
        // The operand is detached before the assignment, which destroys n, its former owner.
        TExpressionPtr child = std::move(n->Left);
        *p = std::move(child);
        return true;
      }
      if (n->Third) todo.push_back(&n->Third);
      if (n->Right) todo.push_back(&n->Right);
      if (n->Left) todo.push_back(&n->Left);
    }
    return false;
  }

  // The record is cleared first, so nothing of an earlier use remains. Parse works on value_, and
  // the record gets the rest of the tree even after an error.
  void Run(TLexer& lx) {
    op_ = TInstructionOperand();
    Parse(lx);
    op_.SetValueExpression(std::move(value_));
  }

 private:
  // The operand's value tree while it is taken apart; the record receives
  // what is left of it.
  TExpressionPtr value_;

  void Parse(TLexer& lx) {
    lx.SkipBlanks();
    const unsigned char c = st_.CurrentChar;
    if (lx.IsExpressionStart() || IsIdentifierStart(c)) value_ = lx.ParseExpression();
    if (as_.ErrorOccurred) return;
    ReadDecorators(lx);
    if (as_.ErrorOccurred) return;
    TExpressionPtr& e = value_;
    if (e) {
      if (e->Operation == 't' && e->Left) {
        operandSize_ = e->Index;
        e = std::move(e->Left);
      }
      // Has to run before the first simplification, which would fold `ebp*1` to `ebp` and lose how
      // it was written.
      NoteScaledRegisters(e.get());
      SimplifyAll(as_, e);
      // Extract reads the modifier nodes (size, memory, keyword, segment) while they are still in
      // the tree. Only then may HoistOne remove them, one at a time, with a simplification after
      // each so that constants they kept apart can fold.
      Extract(e);
      if (as_.ErrorOccurred) return;
      SimplifyAll(as_, e);
      while (!as_.ErrorOccurred && HoistOne(e)) SimplifyAll(as_, e);
      if (e && e->Operation == 't' && e->Left) {
        operandSize_ = e->Index;
        e = std::move(e->Left);
        SimplifyAll(as_, e);
      }
      if (e && e->ContainsOperation("r")) {
        as_.AddError(37);
        return;
      }
      SimplifyAll(as_, e);
      PlaceRegisters();
      if (as_.ErrorOccurred) return;
      if (op_.RipRelative && (op_.BaseRegister || op_.IndexRegister)) {
        as_.AddErrorText("RIP register can't combined with other registers");
        return;
      }
    }
    // No scale expression stands for the scale 1.
    Classify();
    if (as_.ErrorOccurred) return;
    // Applied after Classify, which replaces the flags of a register operand as a whole. The
    // written size then displaces any size bit already there: `dword` leaves only 0x400000000 of
    // the field.
    if (operandSize_) {
      const std::uint64_t bit = SizeBit(operandSize_);
      if (!bit) {
        as_.AddErrorText("Invalid operand size specification");
        return;
      }
      op_.Flags = (op_.Flags & ~0xFF00000000ULL) | bit;
    }
    // The low two bits of MemoryFlags tell the displacement forms apart: 1 for 8 bits, 2 for 16,
    // 32 or 64 bits, with the exact width in DisplacementSize.
    if (displacementSize_) {
      op_.MemoryFlags &= ~3u;
      if (displacementSize_ == 8) {
        op_.DisplacementSize = 8;
        op_.MemoryFlags |= 1;
      } else if (displacementSize_ == 16 || displacementSize_ == 32 || displacementSize_ == 64) {
        op_.DisplacementSize = displacementSize_;
        op_.MemoryFlags |= 2;
      } else {
        as_.AddErrorText("Invalid size specification in effective address");
      }
    }
  }

  // Reads any number of groups in a row, each with one or more words split by commas, so `{k1}{z}`
  // and `{k1,z}` set the same bits.
  void ReadDecorators(TLexer& lx) {
    lx.SkipBlanks();
    while (st_.CurrentChar == '{' && !as_.ErrorOccurred) {
      std::string group;
      lx.NextChar();
      // Stops at the end of the text or at 4096 characters as well; in both cases the missing "}"
      // is then reported as a syntax error.
      while (st_.CurrentChar != '}' && st_.CurrentChar != 0 && group.size() < 4096) {
        group.push_back(char(st_.CurrentChar));
        lx.NextChar();
      }
      if (st_.CurrentChar != '}') {
        as_.AddErrorText("Decorator syntax error");
        return;
      }
      lx.NextChar();
      lx.SkipBlanks();
      auto trim = [](std::string s) {
        const std::size_t a = s.find_first_not_of(" \t\r\n");
        const std::size_t b = s.find_last_not_of(" \t\r\n");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
      };
      group = trim(group);
      for (char& ch : group)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
      if (group.empty()) {
        as_.AddErrorText("Decorator is empty");
        return;
      }
      std::size_t pos = 1;
      while (pos <= group.size()) {
        const std::string part = trim(SplitToken(group, ",", pos, false));
        if (part.empty()) continue;
        // Bit 0x20 marks a broadcast and the bits 0x400 and 0x800 tell its count: none of them for
        // 1to2, 0x400 for 1to4, 0x800 for 1to8, both for 1to16.
        if (part == "z") op_.Decorators |= 0x10;
        else if (part == "1to2") op_.Decorators |= 0x20;
        else if (part == "1to4") op_.Decorators |= 0x20 | 0x400;
        else if (part == "1to8") op_.Decorators |= 0x20 | 0x800;
        else if (part == "1to16") op_.Decorators |= 0x20 | 0xC00;
        else if (part == "rn-sae" || part == "rd-sae" || part == "ru-sae" || part == "rz-sae") {
          // A rounding word sets the sae bit 0x80 as well as its own 0x40, and its mode 5 to 8
          // goes to the item, not the operand. Plain sae has mode 9.
          op_.Decorators |= 0x40 | 0x80;
          item_.RoundingMode = part == "rn-sae" ? 5 : part == "rd-sae" ? 6 : part == "ru-sae" ? 7 : 8;
        } else if (part == "sae") {
          op_.Decorators |= 0x80;
          item_.RoundingMode = 9;
        } else if (part == "k0") {
        } else if (part.size() == 2 && part[0] == 'k' && part[1] >= '1' && part[1] <= '7') {
          op_.Decorators |= std::uint64_t(part[1] - '0');
        } else {
          // An ignored word would drop a mask or a broadcast the writer meant
          // ({k8}, {1to64}) and give other bytes than written: refuse it.
          as_.AddErrorText("Unknown decorator");
          return;
        }
      }
    }
  }

  // Registers written as a factor (`ebp*1`) before the simplifier folds the
  // factor 1 away and moves the term first.
  void NoteScaledRegisters(const TAssemblerExpression* n) {
    // The parser bounds the depth of the tree.
    if (!n) return;
    // The register may stand on either side of the factor. The mask keeps the number within the
    // 256 places of the set, since bitset::set throws for a larger one.
    if (n->Operation == '*' && n->Left && n->Right) {
      if (n->Left->Operation == 'r') writtenScaled_.set(std::size_t(n->Left->Index) & 0xFF);
      if (n->Right->Operation == 'r') writtenScaled_.set(std::size_t(n->Right->Index) & 0xFF);
    }
    NoteScaledRegisters(n->Left.get());
    NoteScaledRegisters(n->Right.get());
    NoteScaledRegisters(n->Third.get());
  }

  static bool IsVectorRegister(int reg) { return (kRegisterTemplates[std::size_t(reg)].Flags & 0x7000) != 0; }

  // Base, index and scale from the registers' factors. A factor other than
  // 1 makes the index. Of the registers with the factor 1 the written base
  // stays the base (EBP as the base selects SS): a vector register (VSIB)
  // is always the index, and one written with a scale (`ebx+ebp*1`) is the
  // index when another register can be the base.
  void PlaceRegisters() {
    // At most two registers with the factor 1 can be placed.
    std::array<int, 3> ones{};
    std::size_t count = 0;
    for (auto& r : regs_) {
      if (!r.Count) {
        as_.AddError(71);
        return;
      }
      // A register whose factors cancel out takes no place: `[ebx+esi-esi]` has only a base.
      if (r.Count->Operation == 'x' && ValueIsIntegerZero(r.Count->Value())) continue;
      if (r.Count->Operation == 'x' && ValueIsIntegerOne(r.Count->Value())) {
        if (r.Register == kRegisterRIP) {
          op_.RipRelative = -1;
          op_.Flags |= 0x8000C;
        } else {
          // The array has room for one register more than can be placed, and that one is refused
          // during placement. A fourth finds no slot and gets the same error 37 here.
          if (count == ones.size()) {
            as_.AddError(37);
            return;
          }
          ones[count++] = r.Register;
        }
        continue;
      }
      // Any factor that is not the constant 1, also one that is not a number yet, claims the
      // index. There is only one index, so a second such register is error 19.
      if (op_.IndexRegister || scaled_) {
        as_.AddError(19);
        return;
      }
      scaled_ = true;
      op_.IndexRegister = std::uint8_t(r.Register);
      as_.SetScale(op_, std::move(r.Count));
    }
    // A register operand (no brackets) is its register, vector or not.
    const auto indexOnly = [&](int reg) { return memory_ && IsVectorRegister(reg); };
    // The sort key for the base: 0 for a plain register, 1 for one written with a scale, 2 for a
    // vector register. Without brackets all are equal, so the written order stays.
    const auto rank = [&](int reg) {
      if (!memory_) return 0;
      if (IsVectorRegister(reg)) return 2;
      return writtenScaled_.test(std::size_t(reg) & 0xFF) ? 1 : 0;
    };
    // The sort is stable, so in `[ebx+esi]` ebx stays the base. `[ebp*1+ebx]` has the ranks 1 and
    // 0 and is turned round: ebx becomes the base and ebp the index. A lone `[ebp*1]` still
    // becomes the base.
    std::stable_sort(ones.begin(), ones.begin() + std::ptrdiff_t(count), [&](int a, int b) { return rank(a) < rank(b); });
    for (std::size_t i = 0; i < count; ++i) {
      const int reg = ones[i];
      if (indexOnly(reg) && !op_.IndexRegister) {
        op_.IndexRegister = std::uint8_t(reg);
        as_.SetScale(op_, std::int8_t(1));
      } else if (!op_.BaseRegister && !indexOnly(reg)) {
        op_.BaseRegister = std::uint8_t(reg);
      } else if (!op_.IndexRegister) {
        op_.IndexRegister = std::uint8_t(reg);
        as_.SetScale(op_, std::int8_t(1));
      } else {
        as_.AddError(37);
        return;
      }
    }
  }

  void Classify() {
    if (memory_) {
      op_.Flags |= 0x81F90C;
      // An address without registers is either relative, with the same flags as one written with
      // RIP, or absolute. Relative needs 64-bit mode, no ABS, and either REL or the DEFAULT REL
      // bit in force while this operand is parsed.
      if (!op_.BaseRegister && !op_.IndexRegister) {
        const bool abs = op_.MemoryFlags & 0x10, rel = op_.MemoryFlags & 0x8;
        if (as_.Bits == 64 && !abs && (rel || ((as_.DefaultFlags & 1) && !(op_.MemoryFlags & 0x20))))
          op_.Flags |= 0x8000C;
        else
          op_.Flags |= 0x4000C;
      }
      if (op_.IndexRegister) {
        const std::uint64_t cls = kRegisterTemplates[op_.IndexRegister].Flags;
        if ((cls & 0x1005) == 0x1005) op_.Flags |= 0x10000C;
        else if ((cls & 0x2005) == 0x2005) op_.Flags |= 0x20000C;
        else if ((cls & 0x4005) == 0x4005) op_.Flags |= 0x40000C;
      }
      return;
    }
    if (op_.BaseRegister || op_.IndexRegister) {
      if (op_.IndexRegister) {
        as_.AddError(37);
        return;
      }
      // The register's own flags replace the ones gathered so far, and only TO (0x10) survives.
      // FAR, NEAR or SHORT bits the register lacks are lost with a warning. A written size is not
      // in the flags yet; Parse adds it later.
      const std::uint64_t remembered = (op_.Flags & ~0x10ULL) ? (op_.Flags & 0x7FF00000000ULL) : 0;
      const std::uint64_t to = op_.Flags & 0x10;
      op_.Flags = kRegisterTemplates[op_.BaseRegister].Flags | 0x1 | to;
      if ((op_.Flags & remembered) != remembered) as_.AddWarningText("Register size specification ignored");
      // What is left of a register operand's text is the constant 0: no
      // expression stands for it.
      if (value_ && value_->Operation == 'x' && ValueIsIntegerZero(value_->Value())) value_.reset();
      return;
    }
    op_.Flags |= 0x2;
    // With a written size the value's range does not matter; Parse adds the size bit.
    if (operandSize_) return;
    // A value that names symbols or places (`$`, `$$`, the counter of a
    // pass-time loop) has no value yet: the passes size it.
    if (value_ && value_->ContainsOperation("vhHc")) {
      op_.Flags |= TInstructionOperand::kSizedInPasses | TInstructionOperand::kValueFlags;
      return;
    }
    TAssemblerValue v;
    if (value_) value_->Evaluate(v, as_, TAssemblerExpression::TReports::Output);
    else v = MakeIntegerValue(0);
    TIntegerValue iv;
    ValueToIntegerValue(iv, as_, v, false);
    op_.Flags |= ImmediateValueFlags(as_, iv, op_.Flags & 0x40);
  }

  TAssembler& as_;
  TParseState& st_;
  TInstructionOperand& op_;
  TCodeItem& item_;
  std::vector<RegisterCount> regs_;
  int operandSize_ = 0;
  int displacementSize_ = 0;
  bool memory_ = false;
  bool scaled_ = false;
  std::bitset<256> writtenScaled_;  // register numbers written as a factor
};

}  // namespace

// Says which short encodings the value may use. The low 16 and low 32 bits are tested as signed
// numbers: 0xFFFF is -1 in 16 bits and gets 0x40002, but is 65535 in 32 bits and does not get
// 0x80002. STRICT or a negative Optimize leaves only the flag for the value 1; a value beyond 32
// bits gets no flag.
std::uint64_t ImmediateValueFlags(const TAssembler& as, const TIntegerValue& iv, bool strict) {
  if (!IntegerValueFitsIn32Bits(iv)) return 0;
  const std::int64_t x = IntegerValueGetInt64(iv);
  std::uint64_t flags = 0;
  if (x == 1) flags |= 0x20002;
  if (as.Optimize >= 0 && !strict) {
    const std::int32_t lo32 = std::int32_t(std::uint32_t(x));
    const std::int16_t lo16 = std::int16_t(std::uint16_t(x));
    if (lo32 >= -128 && lo32 <= 127) flags |= 0x80002;
    if (lo16 >= -128 && lo16 <= 127) flags |= 0x40002;
    if (x >= 0 && x <= 0xFFFFFFFFLL) flags |= 0x200002;
    if (x >= -0x80000000LL && x <= 0x7FFFFFFFLL) flags |= 0x100002;
  }
  return flags;
}

// PlaceRegisters stores the scale either as the number 1 or as a tree. A held tree is evaluated
// anew at each call, since the names in it may have changed.
std::int64_t TInstructionOperand::ScaleValue(TAssembler& as) const {
  const TAssemblerExpression* e = as.HeldScale(*this);
  if (!e) return Scale;
  TAssemblerValue v;
  e->Evaluate(v, as, false);
  return ValueToInt64(as, v, false);
}

void ParseOperand(TAssembler& as, TParseState& st, TLexer& lx, TInstructionOperand& op, TCodeItem& item) {
  OperandParser(as, st, op, item).Run(lx);
  // A value that is a plain 64-bit integer is kept as the number (most
  // immediates and displacements): no tree lives on for it.
  // A bare symbol is the symbol's shared leaf.
  const TAssemblerExpression* e = op.ValueExpression();
  std::int64_t n = 0;
  std::int32_t symbol = 0;
  // Only a bare leaf becomes a number: a node with children, an Index or Flags says more than its
  // value and has to stay a tree.
  if (!as.ErrorOccurred && e && e->Operation == 'x' && !e->Left && !e->Right && !e->Third && e->Index == 0 &&
      e->Flags == 0 && e->IntegerFitsInt64(n)) {
    op.SetConstant(n);
  } else if (!as.ErrorOccurred && e && e->PlainSymbol(symbol)) {
    op.BorrowValueExpression(as.SymbolLeaf(symbol));
  }
}

}  // namespace gd::orvel
