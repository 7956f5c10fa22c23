/*
 * Supplies the arithmetic under the movie classes: keyframe curves, 2D affine matrices, numbers
 * and colours to and from text, and loops over 32-bit pixels. Nothing here keeps mutable state
 * between calls, so no call has to come before another. TransformToMatrix is a chain of
 * MatrixMultiply calls, and TextToColor is layered on the trimming, token, hex and float readers.
 * Text that TextToFloat or TextToColor cannot read ends as 0 without an error, while TextToInt
 * throws. Each pixel loop reads both pixels at an index before it writes that index, so source and
 * destination may be the same buffer.
 */
#include "vector/MovieCore.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/NumberText.h"
#include "vector/VectorRender.h"

namespace gd::vector {
namespace {

#include "vector/MovieColorNames.inc"

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// Built by the same rule as the renderer's table.
const std::array<std::array<std::uint8_t, 256>, 256>& MovieMulTable = RenderMulTable;

// The tolerance is relative to the smaller magnitude but never drops below 1e-12, so values near
// zero still compare equal. For 1000 and 1000.0000000005 it is 1e-9 and they match. NaN equals
// nothing, and two equal infinities do not match either, because their difference is NaN.
bool SameValue(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  const double eps = Max(Min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
  return a > b ? (a - b) <= eps : (b - a) <= eps;
}

// Returning p1 holds the previous value for the whole span of a move; the new value appears once
// the item has ended and the caller takes it directly.
double InterpolateNearest(double, double, double p1, double, double) { return p1; }
double InterpolateLinear(double t, double, double p1, double p2, double) { return p2 * t + (1 - t) * p1; }
// The weight a runs from 0 at t = 0 to 1 at t = 1 with a flat start and end. At t = 0.25 it is
// about 0.146, where the linear curve would already be at 0.25.
double InterpolateCosine(double t, double, double p1, double p2, double) {
  const double a = (1 - std::sin((t + 0.5) * kPi)) * 0.5;
  return p2 * a + (1 - a) * p1;
}
// The curve passes through p1 at t = 0 and p2 at t = 1; p0 and p3 only shape the slopes there.
double InterpolateCubic(double t, double p0, double p1, double p2, double p3) {
  const double a0 = p3 - p2 - p0 + p1;
  const double t2 = t * t;
  return (p0 - p1 - a0) * t2 + a0 * t * t2 + (p2 - p0) * t + p1;
}
// This is the Catmull-Rom form: the slope at p1 is (p2 - p0) / 2. It can leave the range of its
// inputs: 0, 1, 1, 0 at t = 0.5 gives 1.125, so callers that need a bounded result have to clamp.
double InterpolateHermite(double t, double p0, double p1, double p2, double p3) {
  const double c3 = (p3 - p0) * 0.5 + (p1 - p2) * 1.5;
  const double c2 = 2 * p2 + (p0 - 2.5 * p1) - 0.5 * p3;
  const double c1 = (p2 - p0) * 0.5;
  return ((c3 * t + c2) * t + c1) * t + p1;
}

TInterpolationFunction InterpolationFunction(std::int32_t mode) {
  static constexpr TInterpolationFunction table[5] = {InterpolateNearest, InterpolateLinear, InterpolateCosine,
                                                      InterpolateCubic, InterpolateHermite};
  // The range test must come before the lookup because the mode is not checked earlier. The
  // position in the table is the meaning of the mode number, so reordering the entries changes how
  // existing movies move.
  return mode >= 0 && mode < 5 ? table[mode] : InterpolateNearest;
}

TMovieMatrix MatrixMultiply(const TMovieMatrix& a, const TMovieMatrix& b) {
  TMovieMatrix r;
  r[0] = a[0] * b[0] + a[2] * b[1];
  r[1] = a[1] * b[0] + a[3] * b[1];
  r[2] = a[0] * b[2] + a[2] * b[3];
  r[3] = a[1] * b[2] + a[3] * b[3];
  r[4] = a[0] * b[4] + a[2] * b[5] + a[4];
  r[5] = a[1] * b[4] + a[3] * b[5] + a[5];
  return r;
}

TMovieMatrix MatrixInvert(const TMovieMatrix& m) {
  const double det = m[0] * m[3] - m[1] * m[2];
  // Written as a negated >= so that a NaN determinant also takes this exit. The caller gets m back
  // unchanged and receives no sign that the inversion failed.
  if (!(std::fabs(det) >= 1e-14)) return m;
  const double d = 1 / det;
  TMovieMatrix i;
  i[0] = m[3] * d;
  i[1] = -m[1] * d;
  i[2] = -m[2] * d;
  i[3] = m[0] * d;
  // The translation is the old one sent through the inverted linear part, so i[0] to i[3] have to
  // be filled in first.
  i[4] = -m[4] * i[0] - m[5] * i[2];
  i[5] = -m[4] * i[1] - m[5] * i[3];
  return i;
}

// The determinant is the area factor, and its root is the length factor of a uniform scale with
// the same area. Scaling by 2 and 8 gives an area factor of 16 and so a result of 4; mirroring
// does not change it.
double MatrixScale(const TMovieMatrix& m) { return std::sqrt(std::fabs(m[0] * m[3] - m[1] * m[2])); }

TMovieMatrix TransformToMatrix(const TMovieTransform& t, double px, double py) {
  constexpr double kDegree = 0.017453292519943295;
  TMovieMatrix r = IdentityMatrix;
  // Each step is multiplied on the right, so the step posted last acts on a point first. Read from
  // the bottom, a point goes through the base matrix, moves the pivot to the origin, is scaled,
  // skewed in y, skewed in x, rotated, moved back to the pivot and finally translated.
  auto post = [&r](double a, double b, double c, double d, double e, double f) {
    r = MatrixMultiply(r, TMovieMatrix{{a, b, c, d, e, f}});
  };
  post(1, 0, 0, 1, t.translatex, t.translatey);
  post(1, 0, 0, 1, px, py);
  const double rot = t.rotation * kDegree;
  post(std::cos(rot), std::sin(rot), -std::sin(rot), std::cos(rot), 0, 0);
  auto skew = [kDegree](double angle) {
    const double a = angle * kDegree;
    // The tangent is used only while the cosine is positive; an angle such as 120 degrees gives no
    // skew.
    return std::cos(a) >= 1e-18 ? std::sin(a) / std::cos(a) : 0.0;
  };
  if (std::fabs(t.skewx) > 1e-12) post(1, 0, skew(t.skewx), 1, 0, 0);
  if (std::fabs(t.skewy) > 1e-12) post(1, skew(t.skewy), 0, 1, 0, 0);
  post(t.scalex, 0, 0, t.scaley, 0, 0);
  post(1, 0, 0, 1, -px, -py);
  post(t.m[0], t.m[1], t.m[2], t.m[3], t.m[4], t.m[5]);
  return r;
}

std::int64_t SaturateDoubleToInt64(double v) { return SaturateToInt64(v); }
std::int32_t SaturateDoubleToInt32(double v) { return SaturateToInt32(v); }

std::string FloatToText(double x) {
  if (std::isnan(x)) return "0";
  if (std::isinf(x)) return x > 0 ? "1e308" : "-1e308";  // reads back as a finite extreme
  // Below 9.2e18 the cast stays inside the int64 range, and whole numbers are written without a
  // point. Negative zero also leaves here, as plain 0.
  if (std::fabs(x) < 9.2e18 && x == std::trunc(x)) return std::to_string(static_cast<std::int64_t>(x));
  std::string out;
  const numtext::DigitString digits = numtext::FixedDigits(std::fabs(x), 10);
  numtext::LayoutFixed(out, digits, 10);
  if (std::signbit(x)) out.insert(out.begin(), '-');
  // Zeros may be stripped only behind a decimal point, or 100 would turn into 1. Text with an
  // exponent is left alone because its final zeros belong to the exponent.
  if (out.find('.') != std::string::npos && out.find_first_of("eE") == std::string::npos) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    while (!out.empty() && out.back() == '.') out.pop_back();
  }
  return out;
}

double TextToFloat(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // Only leading blanks are skipped. Tabs, trailing blanks and units are not part of the number,
  // so "12px" reads as 0 and not as 12.
  const std::string_view s = text.substr(i);
  // Grammar: [sign] digits [. digits] [(e|E) [sign] digits]; a fraction
  // without integer digits or digits after the point is accepted.
  std::size_t p = 0;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  std::size_t digits = 0;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
  }
  // Digits on both sides of the point are counted together, which accepts ".5" and "5." but turns
  // a lone sign or point into 0.
  if (digits == 0) return 0;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    std::size_t e = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++e;
    if (e == 0) return 0;
  }
  if (p != s.size()) return 0;
  const auto result = numtext::ParseNumber(s);
  return result.ok ? result.value : 0;
}

std::int32_t TextToInt(std::string_view text) {
  std::int32_t v = 0;
  std::string_view s = text;
  // from_chars accepts a minus but no plus, so the plus is removed here. Blanks are not skipped: "
  // 5" throws, and the message quotes the text as it was passed.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size())
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

// --- colours -----------------------------------------------------------------

std::string TrimText(std::string_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= 32) ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= 32) --b;
  return std::string(text.substr(a, b - a));
}

// Bytes outside A to Z pass unchanged, so UTF-8 sequences survive and the result does not depend
// on the locale.
std::string LowerText(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // A character that is not a hex digit counts as 0 instead of failing, so the hex readers below
  // never report an error.
  return 0;
}
}  // namespace

std::uint8_t HexToByte(std::string_view text) {
  std::uint8_t v = 0;
  // The cast drops the upper bits, so only the last two digits count: "123" gives 0x23.
  for (char c : text) v = static_cast<std::uint8_t>(v * 16 + HexDigit(c));
  return v;
}

std::uint32_t HexToDWord(std::string_view text) {
  std::uint32_t v = 0;
  for (char c : text) v = v * 16 + static_cast<std::uint32_t>(HexDigit(c));
  return v;
}

std::string ByteToHex(std::uint8_t b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[b >> 4], kDigits[b & 15]};
}

std::string DWordToHex(std::uint32_t value) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += ByteToHex(static_cast<std::uint8_t>(value >> shift));
  return s;
}

// The eight digits are alpha, red, green, blue. TextToColor reads an eight-digit value back
// unchanged, so 0x80FF0000 survives as #80ff0000.
std::string ColorToText(std::uint32_t color) {
  std::string text(1, '#');
  text += DWordToHex(color);
  return text;
}

TCharSet MakeCharSet(std::string_view chars, bool withControlAndSpace) {
  TCharSet set{};
  if (withControlAndSpace)
    for (int c = 0; c <= 32; ++c) set[static_cast<std::size_t>(c)] = true;
  for (char c : chars) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// Cuts the first token off the front of text and leaves the remainder in it. A leading separator
// yields an empty token, so an empty result does not mean the end; callers test text itself.
// Non-empty text loses at least one character per call, which lets their loops finish. With
// skipRepeats "a,,b" gives "a" and leaves "b"; without it ",b" remains.
std::string NextToken(std::string& text, const TCharSet& separators, bool skipRepeats) {
  std::size_t i = 0;
  while (i < text.size() && !separators[static_cast<unsigned char>(text[i])]) ++i;
  if (i == text.size()) {
    std::string all = std::move(text);
    text.clear();
    return all;
  }
  std::string token = text.substr(0, i);
  std::size_t rest = i + 1;
  if (skipRepeats)
    while (rest < text.size() && separators[static_cast<unsigned char>(text[rest])]) ++rest;
  text.erase(0, rest);
  return token;
}

std::string NextTokenChar(std::string& text, char separator, bool skipRepeats) {
  TCharSet set{};
  set[static_cast<unsigned char>(separator)] = true;
  return NextToken(text, set, skipRepeats);
}

std::uint32_t TextToColor(std::string_view text) {
  std::string s = TrimText(LowerText(text));
  if (!s.empty() && s[0] == '#') {
    const std::string rest = s.substr(1);
    std::uint32_t v = HexToDWord(rest);
    const std::size_t n = rest.size();
    // Each short digit is doubled by the factor 17, so f becomes 255 and #f80 becomes 0xFFFF8800.
    // Four digits are read with alpha first, in the same order as eight. Three and six digits
    // carry no alpha and are made opaque; other lengths keep the plain hex value.
    if (n == 3) {
      v = 0xFF000000u | (HexToDWord(rest.substr(0, 1)) * 17 << 16) | (HexToDWord(rest.substr(1, 1)) * 17 << 8) |
          HexToDWord(rest.substr(2, 1)) * 17;
    } else if (n == 4) {
      v = (HexToDWord(rest.substr(0, 1)) * 17 << 24) | (HexToDWord(rest.substr(1, 1)) * 17 << 16) |
          (HexToDWord(rest.substr(2, 1)) * 17 << 8) | HexToDWord(rest.substr(3, 1)) * 17;
    } else if (n == 6) {
      v |= 0xFF000000u;
    }
    return v;
  }
  std::size_t prefix = 0;
  if (s.rfind("rgb(", 0) == 0) prefix = 4;
  else if (s.rfind("rgba(", 0) == 0) prefix = 5;
  if (prefix != 0) {
    std::string rest = s.substr(prefix);
    // Trimming the inside matters: a leading blank is itself a separator and would otherwise
    // produce an empty first component that reads as 0 and shifts the others.
    std::string inside = TrimText(NextTokenChar(rest, ')', true));
    static const TCharSet kSeparators = MakeCharSet(",", true);
    double c[4] = {0, 0, 0, 255};
    int count = 0;
    while (!inside.empty() && count < 4) {
      std::string part = TrimText(NextToken(inside, kSeparators, true));
      // CSS Color: a percentage of the full channel (or of opaque), and an
      // alpha written as a fraction (0.5, 1.0, .25) on the 0..1 scale. An
      // integer alpha keeps the 0..255 scale that written movies use.
      const bool percent = !part.empty() && part.back() == '%';
      if (percent) part.pop_back();
      double v = TextToFloat(part);
      if (percent) v = v * 255 / 100;
      else if (count == 3 && part.find_first_of(".e") != std::string::npos && v >= 0 && v <= 1) v *= 255;
      c[count++] = v;
    }
    // Both prefixes accept three or four components, and a missing alpha means opaque. For
    // rgba(255,0,0,0.5) the alpha becomes 127.5, rounds to 128, and the result is 0x80FF0000.
    if (count < 3) return 0;
    // CSS clamps out-of-range components to 0..255.
    auto channel = [](double v) -> std::uint32_t {
      const double r = std::nearbyint(v);
      return r <= 0 || std::isnan(r) ? 0u : r >= 255 ? 255u : static_cast<std::uint32_t>(r);
    };
    const std::uint32_t alpha = count == 4 ? channel(c[3]) : 255u;
    return (alpha << 24) | (channel(c[0]) << 16) | (channel(c[1]) << 8) | channel(c[2]);
  }
  for (const auto& named : kNamedColors)
    if (s == named.name) return named.color;
  // An unknown name gives transparent black, which a caller cannot tell from a colour written as
  // #00000000.
  return 0;
}

// Multiplies each channel, alpha included, with its counterpart. Mul masks its arguments to 8
// bits, so the shifted values need no masking here.
void MultiplyPixels(const std::uint32_t* source, std::uint32_t* destination, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t s = source[i], d = destination[i];
    destination[i] = (static_cast<std::uint32_t>(Mul(d >> 24, s >> 24)) << 24) |
                     (static_cast<std::uint32_t>(Mul(d >> 16, s >> 16)) << 16) |
                     (static_cast<std::uint32_t>(Mul(d >> 8, s >> 8)) << 8) | Mul(d, s);
  }
}

void LuminancePixels(const std::uint32_t* source, std::uint32_t* destination, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t s = source[i];
    // The weights are 16-bit fractions for red, green and blue that add up to 65535, so the sum
    // cannot overflow 32 bits. Pure green gives 255 * 46884 >> 16 = 182.
    std::uint32_t l = (((s >> 16) & 255) * 13926 + ((s >> 8) & 255) * 46884 + (s & 255) * 4725) >> 16;
    if (l > 255) l = 255;
    // Pictures keep straight alpha: a translucent pixel masks by its
    // luminance times its alpha.
    l = Mul(l, s >> 24);
    // The luminance goes into the alpha only: the renderer multiplies both
    // the colour and the alpha of masked paint by the mask, so a grey in the
    // colour channels as well would count the luminance twice (a 50 % mask
    // would leave a quarter of the colour, and every masked edge too dark).
    destination[i] = (l << 24) | 0x00FFFFFFu;
  }
}

void BlendPixels(const std::uint32_t* source, std::uint32_t* destination, std::size_t count, std::uint8_t opacity) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t s = source[i], d = destination[i];
    const std::int64_t a = Mul(s >> 24, opacity);
    const std::int64_t below = d >> 24;
    if (below != 255 && a != 0) {
      // Straight alpha over a translucent destination: its colour counts by
      // its own alpha.
      if (below == 0) {
        destination[i] = static_cast<std::uint32_t>(a << 24) | (s & 0xFFFFFF);
        continue;
      }
      // The weights share the scale 255 * 255. With a = 128 over a destination alpha of 128, keep
      // is 128 * 127 = 16256 and total is 32640 + 16256 = 48896. The new alpha is 48896 / 255,
      // about 192, and the source supplies about two thirds of the colour.
      const std::int64_t keep = below * (255 - a);
      const std::int64_t total = a * 255 + keep;
      std::uint32_t out = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const std::int64_t c = (((s >> shift) & 255) * a * 255 + ((d >> shift) & 255) * keep + total / 2) / total;
        out |= static_cast<std::uint32_t>(c) << shift;
      }
      destination[i] = out | static_cast<std::uint32_t>((total + 127) / 255) << 24;
      continue;
    }
    // Opaque destinations, and sources that add nothing, take this faster path. Red and blue are
    // blended in one multiplication with a free byte between them, and the masks remove what
    // spills over. The signed 64-bit type is needed because the difference is negative where the
    // source is darker. With a = 0 the destination comes out unchanged.
    const std::int64_t drb = d & 0x00FF00FF;
    std::int64_t t = ((static_cast<std::int64_t>(s & 0x00FF00FF) - drb) * a + 0x00800080) >> 8;
    const std::int64_t rb = (t + drb) & 0x00FF00FF;
    const std::int64_t dg = d & 0x0000FF00;
    t = ((static_cast<std::int64_t>(s & 0x0000FF00) - dg) * a + 0x00008000) >> 8;
    const std::int64_t g = (t + dg) & 0x0000FF00;
    const std::int64_t da = d >> 24;
    const std::int64_t alpha = da + a - ((da * a + 255) >> 8);
    destination[i] = static_cast<std::uint32_t>(rb | g | (alpha << 24));
  }
}

}  // namespace gd::vector
