// The number and JSON subcommands of glimmerdock-tool, end to end.
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

// Conversions are checked through the tool's printed text, with numbers given as arguments and
// JSON fed through standard input. Bit patterns in hex pin down exact doubles where decimal text
// could hide a rounding error.
std::string NumberTool() { return (gd::test::BinDir() / "glimmerdock-tool").string(); }

TEST(ToolNumber, NumberToText) {
  auto r = gd::test::RunProgram({NumberTool(), "number-to-text", "0", "0", "0.1", "1e21", "-0", "5e-324"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "0.1\n1e+21\n0\n5e-324\n");
  // The pattern 406fe00000000000 is the double 255, hence ff in base 16.
  r = gd::test::RunProgram({NumberTool(), "number-to-text", "--bits", "5", "16", "406fe00000000000"});
  EXPECT_EQ(r.out, "ff\n");
  // The double nearest 1.005 lies just below it, so two decimals give 1.00, not 1.01.
  r = gd::test::RunProgram({NumberTool(), "number-to-text", "2", "2", "1.005"});
  EXPECT_EQ(r.out, "1.00\n");
  r = gd::test::RunProgram({NumberTool(), "number-to-text", "2", "2", "abc"});
  EXPECT_EQ(r.exitCode, 2);
}

TEST(ToolNumber, TextToNumber) {
  auto r = gd::test::RunProgram({NumberTool(), "text-to-number", "--bits", "0.1", "9007199254740995", "1e400"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // 9007199254740995 lies midway between two doubles and goes to the even one, ending in 2; 1e400
  // overflows to infinity.
  EXPECT_EQ(r.out, "3fb999999999999a\n4340000000000002\n7ff0000000000000\n");
  // The first "--" ends the options; the second is a text.
  r = gd::test::RunProgram({NumberTool(), "text-to-number", "0x1F", "1.5e", "--", "--"});
  // One invalid text makes the exit code 1, yet every text still gets its line.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "31\ninvalid\ninvalid\n");
  r = gd::test::RunProgram({NumberTool(), "text-to-number", "--rounding", "1", "--bits", "1e400"});
  // With this rounding, overflow stops at the largest finite double.
  EXPECT_EQ(r.out, "7fefffffffffffff\n");
}

TEST(ToolNumber, JSONFormat) {
  auto r = gd::test::RunProgram({NumberTool(), "json-format"}, {}, "{\"a\":[1,2.50,\"\xC3\xA9\"]}");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\r\n  \"a\": [\r\n    1,\r\n    2.5,\r\n    \"\\u00e9\"\r\n  ]\r\n}");
  r = gd::test::RunProgram({NumberTool(), "json-format", "--compact"}, {}, "[1 2 /* c */]");
  EXPECT_EQ(r.out, "[1,2]");
  r = gd::test::RunProgram({NumberTool(), "json-format"}, {}, "[1,]");
  EXPECT_EQ(r.exitCode, 1);
  // The position is that of the bracket: columns count from 1, bytes from 0.
  EXPECT_NE(r.err.find("JSON syntax error at line 1, column 4 (byte 3): a comma before ']'"), std::string::npos) << r.err;
}

}  // namespace
