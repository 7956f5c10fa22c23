/*
 * Checks the set of words that renaming must leave alone: which words it holds, how it is built,
 * and how a shader's #extension lines add to it. Each test first calls BuildGLSLReservedWords on a
 * new TGLSLReservedWords, then asks IsReserved or looks at the sorted list itself. The two views
 * differ, since IsReserved also answers by prefix for words that need not be listed, so several
 * tests check the list's size as well. One test takes its expected words from the output of
 * glslangValidator and is skipped where that program is missing; the others need nothing outside
 * the process.
 */
#include "shadersource/GLSLReservedWords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

using gd::TGLSLReservedWords;

// With no list passed in, the result must be exactly the union of the built-in vocabularies and
// the swizzle words. The sizes are exact, so adding or removing a fixed word means changing the
// numbers here too.
TEST(ShaderSourceGLSLReservedWords, BuildFromEmptyList) {
  const auto table = TGLSLReservedWords::FixedTable();
  const std::set<std::string_view> distinct(table.begin(), table.end());
  EXPECT_EQ(table.size(), 670u);
  EXPECT_EQ(distinct.size(), 670u);

  TGLSLReservedWords words;
  words.BuildGLSLReservedWords();
  const auto& list = words.GLSLReservedWordList();
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  // Equal words are neighbours only in a sorted list, so this proves there are no duplicates only
  // together with the check before it.
  EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
  for (std::string_view w : table) EXPECT_TRUE(words.IsReserved(w)) << w;
  for (std::string_view w : TGLSLReservedWords::GLSL430Additions()) EXPECT_TRUE(words.IsReserved(w)) << w;

  // The table and the 1,020 swizzle words share no word: 1,690 together.
  std::set<std::string> all(table.begin(), table.end());
  std::size_t swizzles = 0;
  for (const auto& w : list) {
    // A swizzle is one to four letters, all from the same alphabet: "rgba" counts, "xg" mixes two
    // alphabets and does not. An empty entry would pass this test as well and push the count past
    // 1,020.
    const bool swizzle =
        w.size() <= 4 && std::any_of(std::begin(TGLSLReservedWords::kSwizzleAlphabets),
                                     std::end(TGLSLReservedWords::kSwizzleAlphabets), [&](std::string_view a) {
                                       return w.find_first_not_of(a) == std::string::npos;
                                     });
    if (swizzle) {
      ++swizzles;
      // At this point the set holds the fixed table alone. The other vocabularies are merged only
      // after the loop, so this compares swizzles with that table and nothing else.
      EXPECT_EQ(all.count(w), 0u) << w;
    }
  }
  // Three alphabets of four letters, in lengths one to four: 3 * (4 + 16 + 64 + 256) = 1,020.
  EXPECT_EQ(swizzles, 1020u);
  for (std::string_view w : TGLSLReservedWords::GLSL430Additions()) all.emplace(w);
  for (std::string_view w : TGLSLReservedWords::GLSL460Vocabulary()) all.emplace(w);
  for (std::string_view w : TGLSLReservedWords::CompilerBuiltinWords()) all.emplace(w);
  // The set merges words that several vocabularies share, so they may overlap each other. A word
  // in them that is also a swizzle would be counted on both sides of the sum and make it too
  // large.
  EXPECT_EQ(list.size(), all.size() + swizzles);

  for (const char* w : {"a", "xy", "rgba", "stpq", "wzyx", "main", "discard"}) EXPECT_TRUE(words.IsReserved(w)) << w;
  // In turn: mixed alphabets, five letters, mixed again, wrong case, a single letter outside the
  // alphabets, and an ordinary name.
  for (const char* w : {"xg", "rgbax", "sx", "Main", "c", "foo"}) EXPECT_FALSE(words.IsReserved(w)) << w;
}

// Words GLSL 4.30 gives a meaning that the engine's fixed table lacks: renamed,
// they break every shader that uses them.
TEST(ShaderSourceGLSLReservedWords, CoversGLSL430Qualifiers) {
  TGLSLReservedWords words;
  words.BuildGLSLReservedWords();
  for (const char* w : {"image2D", "uimage2DMSArray", "iimageCube", "binding", "shared", "coherent", "restrict",
                        "readonly", "writeonly", "rgba32f", "r11f_g11f_b10f", "rgba8_snorm", "r32ui", "offset",
                        "align", "atomic_uint", "precise", "row_major", "column_major", "origin_upper_left",
                        "floatBitsToUint", "gl_PointCoord", "near", "compatibility", "if", "else"}) {
    EXPECT_TRUE(words.IsReserved(w)) << w;
  }
  // Every "gl_" and "GL_" word belongs to the implementation.
  EXPECT_TRUE(words.IsReserved("gl_BaryCoordNV"));
  // An invented name, so it can be reserved only through its prefix. The two checks after it show
  // that the prefix needs its underscore and is case-sensitive.
  EXPECT_TRUE(words.IsReserved("GL_EXT_anything"));
  EXPECT_FALSE(words.IsReserved("gl"));
  EXPECT_FALSE(words.IsReserved("Gl_x"));
}

// GLSL 4.60's and its extensions' words: built-in functions, sized and
// opaque types, layout identifiers.
TEST(ShaderSourceGLSLReservedWords, CoversGLSL460AndExtensions) {
  TGLSLReservedWords words;
  words.BuildGLSLReservedWords();
  for (const char* w :
       {"anyInvocation", "allInvocations", "allInvocationsEqual", "atomicCounterAdd", "atomicCounterSubtract",
        "atomicCounterMin", "atomicCounterMax", "atomicCounterAnd", "atomicCounterOr", "atomicCounterXor",
        "atomicCounterExchange", "atomicCounterCompSwap", "int64_t", "uint64_t", "float16_t", "i64vec3", "u8vec4",
        "f16vec2", "f64mat3x4", "clock2x32ARB", "clockARB", "readFirstInvocationARB", "ballotARB",
        "subgroupBallot", "beginInvocationInterlockARB", "pixel_interlock_ordered", "sample_interlock_unordered",
        "bindless_sampler", "bound_image", "post_depth_coverage", "local_size_x_id", "constant_id", "scalar",
        "nonuniformEXT", "demote", "unroll", "dont_unroll", "f16sampler2D", "i64image2D", "rayQueryEXT"}) {
    EXPECT_TRUE(words.IsReserved(w)) << w;
  }
}

// Every built-in function, variable, block and structure member the
// reference compiler declares for a 4.30 or 4.60 shader of any stage, in the
// core and the compatibility profile, with the types its functions take.
TEST(ShaderSourceGLSLReservedWords, CoversReferenceCompilerBuiltins) {
  if (!gd::test::HaveProgram("glslangValidator")) GTEST_SKIP() << "glslangValidator missing";
  TGLSLReservedWords words;
  words.BuildGLSLReservedWords();
  gd::test::TempDir dir;
  std::set<std::string> names;
  for (const char* version : {"430 core", "430 compatibility", "460 core", "460 compatibility"}) {
    for (const char* stage : {"vert", "tesc", "tese", "geom", "frag", "comp"}) {
      // The validator picks the shader stage from the file extension, so the stage name doubles as
      // the suffix.
      const auto file = dir / (std::string("s.") + stage);
      gd::test::WriteText(file, std::string("#version ") + version + "\nvoid main() {}\n");
      const auto r = gd::test::RunProgram({"glslangValidator", "--dump-builtin-symbols", file.string()});
      ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
      std::istringstream lines(r.out);
      std::string line;
      while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        // A symbol line reads "name: type". Lines without a colon carry no symbol, and those
        // starting with "anonymous" are skipped whole, along with any members they list.
        if (colon == std::string::npos || line.rfind("anonymous", 0) == 0) continue;
        names.insert(line.substr(0, colon));
        // The sampler, image and sized scalar types of the parameter lists.
        std::istringstream types(line.substr(colon + 1));
        for (std::string word; types >> word;) {
          while (!word.empty() && (word.back() == ',' || word.back() == ')')) word.pop_back();
          const bool opaque = word.find("sampler") != std::string::npos || word.find("image") != std::string::npos;
          if (word.empty() || word[0] == '<' || word.find('(') != std::string::npos) continue;
          // Plain types such as vec4 are passed over here; only names containing "sampler" or
          // "image" and names like int64_t are collected.
          if (opaque || (word.size() > 2 && word.ends_with("_t")))
            names.insert(word);
        }
        // Structure members: "structure{ global float near,  global float far, ...}".
        const auto open = line.find("structure{");
        if (open == std::string::npos) continue;
        // 10 is the length of "structure{". Without a closing brace the count becomes huge and
        // substr stops at the end of the line.
        std::istringstream members(line.substr(open + 10, line.find('}', open) - open - 10));
        std::string member;
        while (std::getline(members, member, ',')) {
          // The name is the last word of a member: " global float far" gives "far". With no blank,
          // npos + 1 wraps to 0 and the whole piece is taken.
          const auto last = member.find_last_of(' ');
          names.insert(member.substr(last + 1));
        }
      }
    }
  }
  // Guards against a dump that no longer parses: with few or no names collected, the loop below
  // would pass without checking much.
  EXPECT_GT(names.size(), 400u);
  for (const auto& n : names) EXPECT_TRUE(words.IsReserved(n)) << n;
}

TEST(ShaderSourceGLSLReservedWords, NonReplaceListAndExtraWords) {
  TGLSLReservedWords base;
  base.BuildGLSLReservedWords();
  TGLSLReservedWords words;
  words.BuildGLSLReservedWords("firstWord\r\n\r\n \t secondWord  \nmain\r", {"extraWord"});
  EXPECT_TRUE(words.IsReserved("firstWord"));
  EXPECT_TRUE(words.IsReserved("secondWord"));
  EXPECT_TRUE(words.IsReserved("extraWord"));
  EXPECT_FALSE(words.IsReserved(" secondWord"));
  EXPECT_FALSE(words.IsReserved(""));
  // Three new words, not four: "main" was reserved already, and the blank line adds nothing.
  EXPECT_EQ(words.GLSLReservedWordList().size(), base.GLSLReservedWordList().size() + 3);

  // Building again keeps what the list held.
  words.BuildGLSLReservedWords();
  EXPECT_TRUE(words.IsReserved("firstWord"));
  EXPECT_TRUE(std::is_sorted(words.GLSLReservedWordList().begin(), words.GLSLReservedWordList().end()));
}

TEST(ShaderSourceGLSLReservedWords, ExtensionNames) {
  struct Case {
    const char* line;
    const char* reserved;  // nullptr: the line names no extension
  };
  // The name ends at the first character that cannot belong to an identifier, so "mixed-name"
  // yields "mixed". Blanks may stand before the "#", but not between it and "extension".
  const Case cases[] = {
      {"#extension GL_ARB_foo : enable", "GL_ARB_foo"},
      {"#extension my_ext1:require", "my_ext1"},
      {"  \t#extension\t\t_under_score  : warn  ", "_under_score"},
      {"#extension mixed-name : enable", "mixed"},
      {"# extension spaced_ext : enable", nullptr},
      {"#extension 9digit_ext : enable", nullptr},
      {"#extensionX glued_ext : enable", nullptr},
      {"#extension :", nullptr},
  };
  for (const auto& c : cases) {
    TGLSLReservedWords words;
    words.BuildGLSLReservedWords();
    const std::size_t before = words.GLSLReservedWordList().size();
    // The directive sits between two other lines, the first ending in CR LF, so it must be found
    // away from the start of the text.
    words.ReserveExtensionNames(std::string("int a;\r\n") + c.line + "\nint b;");
    if (c.reserved != nullptr) {
      EXPECT_TRUE(words.IsReserved(c.reserved)) << c.line;
      // IsReserved alone would prove nothing for GL_ARB_foo, which its prefix already reserves;
      // the growth by one shows that the name was really added.
      EXPECT_EQ(words.GLSLReservedWordList().size(), before + 1) << c.line;
      EXPECT_TRUE(std::is_sorted(words.GLSLReservedWordList().begin(), words.GLSLReservedWordList().end()));
    } else {
      EXPECT_EQ(words.GLSLReservedWordList().size(), before) << c.line;
    }
  }
}

}  // namespace
