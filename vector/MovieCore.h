// Numerics, matrices, interpolation kernels and colours shared by every
// movie class and by the SVG import.
//
// - Colours are 0xAARRGGBB with straight alpha.
// - TMovieMatrix (m0..m5) maps (x, y) to (m0 x + m2 y + m4, m1 x + m3 y + m5),
//   SVG's matrix(a..f) order.
// - Every double-to-integer cast saturates and maps NaN to 0.
// - FloatToText/TextToFloat are the number syntax of the movie XML format.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gd::vector {

// A text that should hold an integer but does not; ends a movie load.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool SameValue(double a, double b);
inline double Min(double a, double b) { return a < b ? a : b; }
inline double Max(double a, double b) { return a > b ? a : b; }
inline std::int32_t Clamp(std::int32_t value, std::int32_t low, std::int32_t high) {
  return value < low ? low : value > high ? high : value;
}

using TInterpolationFunction = double (*)(double t, double p0, double p1, double p2, double p3);
double InterpolateNearest(double t, double p0, double p1, double p2, double p3);
double InterpolateLinear(double t, double p0, double p1, double p2, double p3);
double InterpolateCosine(double t, double p0, double p1, double p2, double p3);
double InterpolateCubic(double t, double p0, double p1, double p2, double p3);
double InterpolateHermite(double t, double p0, double p1, double p2, double p3);
// By interpolation mode 0..4; any other mode counts as nearest.
TInterpolationFunction InterpolationFunction(std::int32_t mode);

struct TMovieMatrix {
  double m[6] = {0, 0, 0, 0, 0, 0};
  double& operator[](int i) { return m[i]; }
  double operator[](int i) const { return m[i]; }
  bool operator==(const TMovieMatrix&) const = default;
};
inline constexpr TMovieMatrix IdentityMatrix{{1, 0, 0, 1, 0, 0}};

struct TMovieTransform {
  double m[6] = {1, 0, 0, 1, 0, 0};
  double translatex = 0, translatey = 0, scalex = 1, scaley = 1, rotation = 0, skewx = 0, skewy = 0;
  // The thirteen numbers in field order (interpolation works on these).
  double& operator[](int i) { return i < 6 ? m[i] : (&translatex)[i - 6]; }
  double operator[](int i) const { return i < 6 ? m[i] : (&translatex)[i - 6]; }
  bool operator==(const TMovieTransform&) const = default;
};

TMovieMatrix MatrixMultiply(const TMovieMatrix& a, const TMovieMatrix& b);  // b first, then a
TMovieMatrix MatrixInvert(const TMovieMatrix& m);  // m itself when singular
inline void MatrixTransformPoint(const TMovieMatrix& m, double x, double y, double& ox, double& oy) {
  ox = m[0] * x + m[2] * y + m[4];
  oy = m[1] * x + m[3] * y + m[5];
}
double MatrixScale(const TMovieMatrix& m);
TMovieMatrix TransformToMatrix(const TMovieTransform& t, double pivotX, double pivotY);

std::string FloatToText(double value);
double TextToFloat(std::string_view text);
// Decimal integer that fits in 32 bits signed, else EConvertError.
std::int32_t TextToInt(std::string_view text);
std::int64_t SaturateDoubleToInt64(double v);
std::int32_t SaturateDoubleToInt32(double v);

// --- colours ---------------------------------------------------------------

struct TNamedColor {
  const char* name;
  std::uint32_t color;
};

extern const std::array<std::array<std::uint8_t, 256>, 256>& MovieMulTable;
inline std::uint8_t Mul(std::uint32_t a, std::uint32_t b) { return MovieMulTable[a & 255][b & 255]; }

std::uint32_t TextToColor(std::string_view text);
std::string ColorToText(std::uint32_t color);
std::string ByteToHex(std::uint8_t b);
std::uint8_t HexToByte(std::string_view text);
std::uint32_t HexToDWord(std::string_view text);
std::string DWordToHex(std::uint32_t value);
std::string TrimText(std::string_view text);       // bytes 0..32 removed at both ends
std::string LowerText(std::string_view text);      // ASCII letters only

// Separators: a 256-entry membership table.
using TCharSet = std::array<bool, 256>;
TCharSet MakeCharSet(std::string_view chars, bool withControlAndSpace);
std::string NextToken(std::string& text, const TCharSet& separators, bool skipRepeats);
std::string NextTokenChar(std::string& text, char separator, bool skipRepeats);

void MultiplyPixels(const std::uint32_t* source, std::uint32_t* destination, std::size_t count);
// Luminance times alpha of each source pixel as the mask alpha (colour
// channels 255).
void LuminancePixels(const std::uint32_t* source, std::uint32_t* destination, std::size_t count);
void BlendPixels(const std::uint32_t* source, std::uint32_t* destination, std::size_t count, std::uint8_t opacity);

}  // namespace gd::vector
