// Byte code: word layout, peephole rule, pools, locations, cache reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "script/core/ZEVRACode.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"

using namespace gd::script;

TEST(ZEVRACode, OpcodeTableAndWordLayout) {
  EXPECT_STREQ(ZEVRAOpcodeName(opSHLBOOl), "SHLBOOl");
  EXPECT_STREQ(ZEVRAOpcodeName(159), "JNZERO");
  EXPECT_STREQ(ZEVRAOpcodeName(200), "?");
  EXPECT_EQ(ZEVRAOpcodeOperandCount(opREF), 10);
  EXPECT_EQ(ZEVRAOpcodeOperandCount(opCALL), -1);
  TZEVRACode code(nullptr);
  code.GenLiteral(TZEVRAValue::Number(2), 5);
  code.GenOp1(opEND, 0);
  code.GenOp0(opSCATCH);
  ASSERT_EQ(code.WordCount, 6);
  EXPECT_EQ(code.Words[0], 0x00000243u);
  EXPECT_EQ(code.Words[1], 5u);
  EXPECT_EQ(code.Words[2], 0u);
  EXPECT_EQ(code.Words[3], 0x00000103u);
  EXPECT_EQ(code.Words[4], 0u);
  EXPECT_EQ(code.Words[5], 0x00000036u);
  EXPECT_EQ(code.Dump(), "0: LITERALNUM 5 0  ; 2\n3: END 0\n5: SCATCH\n");
}

TEST(ZEVRACode, PeepholeDropsOnlyDirectRepeats) {
  TZEVRACode code(nullptr);
  EXPECT_EQ(code.GenOp0(opGC), 0);
  EXPECT_EQ(code.GenOp0(opGC), 0);
  EXPECT_EQ(code.WordCount, 1);
  code.GenOp1(opLINE, 0);
  code.GenOp0(opGC);
  EXPECT_EQ(code.WordCount, 4);
  code.SetPosition(code.WordCount);
  code.GenOp0(opGC);  // nothing to compare with after SetPosition
  EXPECT_EQ(code.WordCount, 5);
  code.GenOp0(opSCATCH);
  code.GenOp0(opSCATCH);  // not a collapsing opcode
  EXPECT_EQ(code.WordCount, 7);
}

TEST(ZEVRACode, LiteralPoolsByKindAndBits) {
  TZEVRACode code(nullptr);
  EXPECT_EQ(code.GenLiteral(TZEVRAValue::Number(0), 0), 0);
  EXPECT_EQ(code.GenLiteral(TZEVRAValue::Number(-0.0), 0), 1);
  EXPECT_EQ(code.GenLiteral(TZEVRAValue::Number(0), 0), 0);
  EXPECT_EQ(code.GenLiteral(TZEVRAValue::String(u"0"), 0), 2);
  EXPECT_EQ(code.GenLiteral(TZEVRAValue::String(u"0"), 1), 2);
  const double nan = std::nan("");
  EXPECT_EQ(code.GenLiteral(TZEVRAValue::Number(nan), 0), 3);
  EXPECT_EQ(code.GenLiteral(TZEVRAValue::Number(nan), 0), 3);
  EXPECT_EQ(code.GenLiteral(TZEVRAValue::Boolean(true), 0), 4);
  EXPECT_EQ(code.GenLiteral(TZEVRAValue::Null(), 0), 5);
  EXPECT_EQ(code.Literals.size(), 6u);
  // A big pool stays fast and exact (hashed, not searched).
  for (int i = 0; i < 100000; ++i) code.GenLiteral(TZEVRAValue::Number(i + 0.5), 0);
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(code.GenLiteral(TZEVRAValue::Number(i + 0.5), 0), 6 + i);
  EXPECT_EQ(code.AddName(u"a"), 0);
  EXPECT_EQ(code.AddName(u"b"), 1);
  EXPECT_EQ(code.AddName(u"a"), 0);
  EXPECT_EQ(code.AddVariable(u"x", true, 0), 0);
  EXPECT_EQ(code.AddVariable(u"x", false, -1), 0);
  EXPECT_TRUE(code.Variables[0].IsParameter);
}

TEST(ZEVRACode, LocationsAndTracing) {
  // Untraced code keeps statement positions in its line table, not as
  // instructions: a statement at the same position replaces the entry, one
  // on the same line adds none, and the listing shows the entries.
  auto instance = std::make_unique<TZEVRA>();
  TZEVRACode code(instance.get());
  code.GenLocation(3);
  code.GenLocation(3);
  code.GenLocation(4);
  EXPECT_EQ(code.WordCount, 0);
  code.GenOp0(opSCATCH);
  code.GenLocation(4);
  code.GenOp0(opSCATCH);
  code.GenLocation(7);
  code.GenOp1(opSETC, 0);
  ASSERT_EQ(code.Lines.size(), 2u);
  EXPECT_EQ(code.LineAt(-1), -1);
  EXPECT_EQ(code.LineAt(0), 4);
  EXPECT_EQ(code.LineAt(1), 4);
  EXPECT_EQ(code.LineAt(2), 7);
  EXPECT_EQ(code.LineAt(3), 7);
  EXPECT_EQ(code.Dump(), "# line 4\n0: SCATCH\n1: SCATCH\n# line 7\n2: SETC 0\n");
  // Nothing merges across a statement boundary: the peephole rule keeps a
  // DEBUGGER of the next line (as it did with a LINE between them).
  TZEVRACode stops(instance.get());
  stops.GenLocation(1);
  stops.GenOp0(opDEBUGGER);
  stops.GenLocation(2);
  stops.GenOp0(opDEBUGGER);
  stops.GenOp0(opDEBUGGER);
  EXPECT_EQ(stops.WordCount, 2);
  instance->CodeTracing = true;
  TZEVRACode traced(instance.get());
  traced.GenLocation(1);
  traced.GenOp0(opSCATCH);
  traced.GenLocation(2);
  EXPECT_EQ(traced.Dump(), "0: LINE 0\n2: TRACE\n3: SCATCH\n4: LINE 1\n6: TRACE\n");
  instance->LineNumbers = false;
  instance->CodeTracing = false;
  TZEVRACode silent(instance.get());
  EXPECT_EQ(silent.GenLocation(9), -1);
  EXPECT_EQ(silent.WordCount, 0);
}

TEST(ZEVRACode, FinishResetsCaches) {
  TZEVRACode code(nullptr);
  code.Finish();
  EXPECT_TRUE(code.PolymorphicInlineCacheInstructions.empty());
  TZEVRACode c2(nullptr);
  const std::int32_t site = c2.NewPolymorphicInlineCache();
  c2.GenOp10(opREF, {0, 1, 2, kZEVRANoKeyID, 0, site, 7, 7, 7, 7});
  c2.GenOp8(opVREF, {0, 0, 0, site, 5, 5, 5, 5});
  c2.Finish();
  ASSERT_EQ(c2.PolymorphicInlineCacheInstructions.size(), 1u);
  c2.PolymorphicInlineCacheInstructions[0].Items[3].Index = 9;
  c2.PolymorphicInlineCacheInstructions[0].Order = 1;
  c2.ResetPolymorphicInlineCaches();
  EXPECT_EQ(c2.PolymorphicInlineCacheInstructions[0].Order, 0x76543210u);
  EXPECT_EQ(c2.PolymorphicInlineCacheInstructions[0].Items[3].Index, -1);
  for (int i = 7; i <= 10; ++i) EXPECT_EQ(c2.Words[i], 0xFFFFFFFFu);
  for (int i = 11 + 5; i <= 11 + 8; ++i) EXPECT_EQ(c2.Words[i], 0xFFFFFFFFu);
  // Trimmed to the instructions and the STOP word the interpreter's loop
  // stops at.
  ASSERT_EQ(c2.Words.size(), 21u);
  EXPECT_EQ(c2.Words[20], static_cast<std::uint32_t>(opSTOP));
}
