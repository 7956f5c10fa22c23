// Movie numerics, matrices, kernels, number text and colours: the
// documented values as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vector/MovieCore.h"

namespace gd::vector {
namespace {

// Checks the small numeric and text helpers that movies rest on against fixed values: tolerant
// comparison, interpolation, matrices, number and colour text, and pixel arithmetic. Most tests
// walk a table of inputs and expected results and print the failing entry. The helpers are called
// directly, without a movie or a renderer.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(VectorMovieCore, ComparisonsAndKernels) {
  EXPECT_TRUE(SameValue(1e-13, -1e-13));
  EXPECT_TRUE(SameValue(1000000, 1000000.0000001));
  EXPECT_FALSE(SameValue(1, 1.000001));
  EXPECT_FALSE(SameValue(kNaN, kNaN));
  // Any comparison with NaN is false, so the second operand comes back. The order of the arguments
  // therefore decides whether a NaN is dropped or passed on.
  EXPECT_EQ(Min(kNaN, 1), 1);
  EXPECT_EQ(Max(kNaN, 1), 1);
  EXPECT_TRUE(std::isnan(Min(1, kNaN)));
  EXPECT_TRUE(std::isnan(Max(1, kNaN)));
  for (int mode = 0; mode < 5; ++mode) {
    // The first argument is the position between the third and fourth values; the outer two are
    // their neighbours. Mode 0 holds the earlier value even at position 1, while the other modes
    // reach 9 and pass 7 halfway.
    const auto f = InterpolationFunction(mode);
    EXPECT_DOUBLE_EQ(f(0, 3, 5, 9, 2), 5) << mode;
    EXPECT_DOUBLE_EQ(f(1, 5, 5, 9, 9), mode == 0 ? 5 : 9) << mode;
    EXPECT_DOUBLE_EQ(f(0.5, 5, 5, 9, 9), mode == 0 ? 5 : 7) << mode;
  }
}

TEST(VectorMovieCore, Matrices) {
  EXPECT_EQ(TransformToMatrix(TMovieTransform{}, 0, 0), IdentityMatrix);
  TMovieTransform rot;
  rot.rotation = 90;
  const TMovieMatrix m = TransformToMatrix(rot, 10, 0);
  double x, y;
  // The pivot (10, 0) must map to itself, and the point one to its right turns to one below it,
  // (10, 1), with y pointing down.
  MatrixTransformPoint(m, 10, 0, x, y);
  EXPECT_NEAR(x, 10, 1e-12);
  EXPECT_NEAR(y, 0, 1e-12);
  MatrixTransformPoint(m, 11, 0, x, y);
  EXPECT_NEAR(x, 10, 1e-12);
  EXPECT_NEAR(y, 1, 1e-12);
  TMovieTransform skew;
  skew.skewx = 135;  // cosine negative: no skew
  EXPECT_EQ(TransformToMatrix(skew, 0, 0), IdentityMatrix);
  const TMovieMatrix singular{{2, 0, 0, 0, 5, 5}};
  // The determinant is 2 * 0 - 0 * 0 = 0, so there is no inverse and the input comes back
  // unchanged.
  EXPECT_EQ(MatrixInvert(singular), singular);
  const TMovieMatrix a{{2, 1, -1, 3, 4, 5}};
  const TMovieMatrix p = MatrixMultiply(a, MatrixInvert(a));
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(p[k], IdentityMatrix[k], 1e-12);
  // The scale is the square root of the determinant, sqrt(2 * 8) = 4, not the average 5.
  EXPECT_DOUBLE_EQ(MatrixScale(TMovieMatrix{{2, 0, 0, 8, 0, 0}}), 4);
}

TEST(VectorMovieCore, NumberText) {
  struct Out {
    double v;
    const char* text;
  };
  // Ten decimals are written and trailing zeros dropped. A tiny negative number keeps its sign and
  // becomes "-0".
  for (const Out& c : {Out{3.0, "3"}, Out{1e-11, "0"}, Out{-1e-11, "-0"}, Out{0.1, "0.1"}, Out{123.45600000001, "123.456"},
                       Out{0.5, "0.5"}, Out{-2.25, "-2.25"}, Out{1.0 / 3, "0.3333333333"}, Out{-3, "-3"}})
    EXPECT_EQ(FloatToText(c.v), c.text) << c.v;
  struct In {
    const char* text;
    double v;
  };
  // The whole text must be a number: "50%" and "1e" give 0 rather than their leading digits,
  // though a leading blank is accepted.
  for (const In& c : {In{"1.5e2", 150}, In{" 2", 2}, In{"1,5", 0}, In{"abc", 0}, In{"", 0}, In{"50%", 0}, In{"-.5", -0.5},
                      In{"1e", 0}})
    EXPECT_EQ(TextToFloat(c.text), c.v) << c.text;
  // Written values read back to ten decimals, extremes included.
  for (double v : {1e300, -7.123456789012, 9.3e18, 1e-300})
    EXPECT_NEAR(TextToFloat(FloatToText(v)), v, std::fabs(v) * 1e-15 + 1e-10) << v;
  EXPECT_EQ(TextToInt("-12"), -12);
  for (const char* bad : {"1.5", "", "2147483648", "x", "5 "}) {
    try {
      TextToInt(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid integer value");
    }
  }
}

TEST(VectorMovieCore, Colours) {
  struct Case {
    const char* text;
    std::uint32_t color;
  };
  // In hex colours alpha comes first, and short forms double each digit, so "#8f00" is 88 ff 00
  // 00. Fractions round to the nearest value and halves to the even one: 0.5, 1.5, 2.5 become 0,
  // 2, 2, and an alpha of 0.25 is 63.75, so 0x40.
  const Case cases[] = {
      {"#F00", 0xFFFF0000}, {" #f00 ", 0xFFFF0000}, {"#ff0000", 0xFFFF0000}, {"#8f00", 0x88FF0000},
      {"#80ff0000", 0x80FF0000}, {"#12", 0x12}, {"#zz0000", 0xFF000000}, {"rgb(255, 128, 0)", 0xFFFF8000},
      {"RGB(255 128 0)", 0xFFFF8000}, {"rgba(255,0,0,128)", 0x80FF0000}, {"rgb(255,0)", 0},
      // Components clamp to 0..255 as CSS says.
      {"rgb(300,0,0)", 0xFFFF0000}, {"rgb(-5,0,0)", 0xFF000000}, {"rgb(0.5,1.5,2.5)", 0xFF000202},
      {"none", 0}, {"nosuchcolour", 0}, {"White", 0xFFFFFFFF}, {"grey", 0xFF808080}, {"gray", 0xFF808080},
      {"yellowgreen", 0xFF9ACD32}, {"aliceblue", 0xFFF0F8FF},
      // CSS Color alphas: a fraction is on the 0..1 scale, a percentage of
      // opaque; an integer alpha stays on the 0..255 scale of written movies.
      {"rgba(255,0,0,0.5)", 0x80FF0000}, {"rgba(255, 0, 0, .25)", 0x40FF0000}, {"rgba(0,0,255,1.0)", 0xFF0000FF},
      {"rgba(0,0,255,0.0)", 0x000000FF}, {"rgba(255,0,0,1)", 0x01FF0000}, {"rgba(255,0,0,50%)", 0x80FF0000},
      {"rgba(255,0,0,2.5e-1)", 0x40FF0000}, {"rgba(255,0,0,127.6)", 0x80FF0000}, {"rgba(255,0,0,-0.5)", 0x00FF0000},
      {"rgb(100%, 0%, 50%)", 0xFFFF0080}, {"rgb(120%,-10%,20%)", 0xFFFF0033}, {"rgba(255,0,0,150%)", 0xFFFF0000},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToColor(c.text), c.color) << c.text;
  EXPECT_EQ(ColorToText(0xFF00FF80), "#ff00ff80");
  EXPECT_EQ(TextToColor(ColorToText(0xFF00FF80)), 0xFF00FF80u);

  const TCharSet seps = MakeCharSet(",", true);
  std::string text = "1, 2  3";
  EXPECT_EQ(NextToken(text, seps, true), "1");
  EXPECT_EQ(NextToken(text, seps, true), "2");
  EXPECT_EQ(NextToken(text, seps, true), "3");
  EXPECT_EQ(text, "");
  text = "1, 2";
  NextToken(text, seps, false);
  // Without skipping, the comma and the blank after it enclose an empty token; with skipping, a
  // run of separators counts as one.
  EXPECT_EQ(NextToken(text, seps, false), "");

  EXPECT_EQ(Mul(128, 128), 64);
  EXPECT_EQ(Mul(1, 1), 0);
  // The product is scaled by 255, so full times full stays full; a plain shift by 8 would give
  // 254.
  EXPECT_EQ(Mul(255, 255), 255);
  std::uint32_t d[3] = {0xFF000000, 0x80402010, 0x12345678};
  const std::uint32_t s[3] = {0xFFFF0000, 0x00FFFFFF, 0xFFFFFFFF};
  BlendPixels(s, d, 2, 255);
  // Opaque red over opaque black loses one step, FE instead of FF. The source with alpha 0 leaves
  // its pixel alone.
  EXPECT_EQ(d[0], 0xFFFE0000u);
  EXPECT_EQ(d[1], 0x80402010u);
  MultiplyPixels(s + 2, d + 2, 1);
  EXPECT_EQ(d[2], 0x12345678u);
  std::uint32_t white = 0xFFFFFFFF, out = 0;
  LuminancePixels(&white, &out, 1);
  // The luminance goes into the alpha byte, where white comes to 0xFE.
  EXPECT_EQ(out, 0xFEFFFFFFu);
}

}  // namespace
}  // namespace gd::vector
