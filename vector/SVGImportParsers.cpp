// Lengths, transform lists and preserveAspectRatio of the SVG importer.
#include <cmath>

#include "vector/SVGImport.h"

namespace gd::vector {

namespace {
// Turns SVG attribute text into plain values: lengths into user units, transform lists into one
// matrix, and alignment words into a flag set that the last function uses to fit a box into a
// viewport. Transform arguments go through the same length reader as ordinary attributes, so they
// accept its units too. Nothing reports an error: unreadable text falls back to 0, an unchanged
// matrix or no flags. No state is kept between calls beyond constant tables.
constexpr double kParsersPi = 3.14159265358979323846;
}  // namespace

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double SVGParseLength(std::string_view text, double reference, double fontSize) {
  const std::string s = TrimText(text);
  std::size_t p = 0;
  std::string number;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) number += s[p++];
  while (p < s.size() && IsDigit(s[p])) number += s[p++];
  if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
    number += '.';
    ++p;
    while (p < s.size() && IsDigit(s[p])) number += s[p++];
  }
  // An "e" that starts "em" or "ex" is the unit, not an exponent.
  const bool fontUnit = p + 1 < s.size() && s[p] == 'e' && (s[p + 1] == 'm' || s[p + 1] == 'x');
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E') && !fontUnit) {
    number += s[p++];
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) number += s[p++];
    while (p < s.size() && IsDigit(s[p])) number += s[p++];
  }
  // Trimming again lets blanks stand between number and unit, so "10 mm" reads like "10mm".
  const std::string rest = TrimText(std::string_view(s).substr(p));
  const double value = TextToFloat(number);
  // "50%" with a reference of 200 gives 50 * 0.01 * 200 = 100.
  if (!rest.empty() && rest[0] == '%') return value * 0.01 * reference;
  if (rest.size() >= 2 && rest[0] == 'e' && (rest[1] == 'm' || rest[1] == 'x'))
    return value * (rest[1] == 'm' ? fontSize : fontSize / 2);
  if (rest.size() >= 2) {
    static const struct {
      const char* unit;
      double factor;
    } kUnits[] = {{"px", 1}, {"pt", 1.25}, {"mm", 3.543307}, {"pc", 15}, {"cm", 35.43307}, {"in", 90}};
    // Only the first two letters are compared, and an unknown unit falls through to the bare
    // number. "2in" gives 2 * 90 = 180.
    for (const auto& u : kUnits)
      if (rest[0] == u.unit[0] && rest[1] == u.unit[1]) return value * u.factor;
  }
  return value;
}

namespace {

// Cuts the next number off the front of arguments. The comma separates here before the length
// reader could take it for a decimal point, so "1,5" is two numbers. Trimming what remains lets
// callers use empty() as the end test. With a reference of 1, "50%" reads as 0.5.
double ReadTransformNumber(std::string& arguments) {
  static const TCharSet kSeparators = MakeCharSet(",", true);
  const std::string token = NextToken(arguments, kSeparators, true);
  arguments = TrimText(arguments);
  return SVGParseLength(TrimText(token), 1);
}

// Reads up to three numbers while the arguments last.
int ReadTransformNumbers(std::string& arguments, double (&v)[3]) {
  int count = 0;
  while (!arguments.empty() && count < 3) v[count++] = ReadTransformNumber(arguments);
  // The count tells the caller which form was written; numbers beyond the third stay unread.
  return count;
}

TMovieMatrix ParsersTranslation(double x, double y) { return TMovieMatrix{{1, 0, 0, 1, x, y}}; }

}  // namespace

TMovieMatrix SVGParseTransform(std::string_view text, const TMovieMatrix& start) {
  TMovieMatrix m = start;
  std::string s = TrimText(text);
  while (!s.empty()) {
    s = TrimText(s);
    if (s.empty()) break;
    std::string name = TrimText(LowerText(NextTokenChar(s, '(', true)));
    // Lowercasing also makes units match in either case here, unlike in a direct call of the
    // length parser.
    std::string arguments = TrimText(LowerText(NextTokenChar(s, ')', true)));
    s = TrimText(s);
    if (!s.empty() && s[0] == ';') s.erase(0, 1);
    double v[3] = {0, 0, 0};
    if (name == "matrix") {
      double a[6];
      // Missing numbers become 0, not the identity's values.
      for (double& x : a) x = arguments.empty() ? 0 : ReadTransformNumber(arguments);
      m = MatrixMultiply(m, TMovieMatrix{{a[0], a[1], a[2], a[3], a[4], a[5]}});
    } else if (name == "translate") {
      const int n = ReadTransformNumbers(arguments, v);
      if (n == 1) m = MatrixMultiply(m, ParsersTranslation(v[0], 0));
      else if (n == 2) m = MatrixMultiply(m, ParsersTranslation(v[0], v[1]));
    } else if (name == "scale") {
      const int n = ReadTransformNumbers(arguments, v);
      if (n == 1) m = MatrixMultiply(m, TMovieMatrix{{v[0], 0, 0, v[0], 0, 0}});
      else if (n == 2) m = MatrixMultiply(m, TMovieMatrix{{v[0], 0, 0, v[1], 0, 0}});
    } else if (name == "rotate") {
      const int n = ReadTransformNumbers(arguments, v);
      const double a = v[0] * kParsersPi / 180;
      const TMovieMatrix r{{std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0}};
      if (n == 1) {
        m = MatrixMultiply(m, r);
      } else if (n == 3) {
        // Points meet these three in reverse: the centre moves to the origin, the turn happens,
        // the centre moves back. For "rotate(90 10 0)" the point (20, 0) becomes (10, 0), then (0,
        // 10), then (10, 10).
        m = MatrixMultiply(m, ParsersTranslation(v[1], v[2]));
        m = MatrixMultiply(m, r);
        m = MatrixMultiply(m, ParsersTranslation(-v[1], -v[2]));
      }
    } else if (name == "skewx" || name == "skewy") {
      const double a = (arguments.empty() ? 0 : ReadTransformNumber(arguments)) * kParsersPi / 180;
      const double t = std::cos(a) >= 1e-18 ? std::sin(a) / std::cos(a) : 0;
      // For "skewX(45)" t is 1, so the point (0, 10) moves to (10, 10).
      m = MatrixMultiply(m, name == "skewx" ? TMovieMatrix{{1, 0, t, 1, 0, 0}} : TMovieMatrix{{1, t, 0, 1, 0, 0}});
    }
  }
  return m;
}

std::uint32_t SVGParsePreserveAspectRatio(std::string_view text) {
  static const struct {
    const char* word;
    std::uint32_t flag;
  } kWords[] = {{"xMinYMin", 1},  {"xMidYMin", 2},   {"xMaxYMin", 4},   {"xMinYMid", 8},  {"xMidYMid", 16},
                {"xMaxYMid", 32}, {"xMinYMax", 64}, {"xMidYMax", 128}, {"xMaxYMax", 256}};
  static const TCharSet kBlanks = MakeCharSet("", true);
  std::uint32_t flags = 0;
  std::string s = TrimText(text);
  while (!s.empty()) {
    const std::string word = TrimText(NextToken(s, kBlanks, true));
    s = TrimText(s);
    if (word == "slice") {
      flags |= 0x40000000u;
      continue;
    }
    // An alignment word replaces all flags, so "slice" counts only when it follows: "xMidYMid
    // slice" gives 0x40000010. Words outside the table, such as "meet" or "none", change nothing.
    for (const auto& w : kWords)
      if (word == w.word) flags = w.flag;
  }
  return flags;
}

void SVGApplyPreserveAspectRatio(std::uint32_t flags, double bw, double bh, double& w, double& h, double& x,
                                 double& y) {
  const std::uint32_t align = flags & ~0x40000000u;
  if (align == 0) return;
  const bool slice = (flags & 0x40000000u) != 0;
  double nw = w, nh = h;
  // Compares the two aspect ratios by cross-multiplying. Fitting inside keeps the height when the
  // box is relatively narrower than the viewport; "slice" turns the choice round so the box covers
  // it. A 100 x 50 box in 200 x 200 becomes 200 x 100, or 400 x 200 with "slice". Both bw and bh
  // must be positive, since either may be the divisor.
  if ((bw * h < bh * w) == !slice) {
    nw = bw * h / bh;
  } else {
    nh = bh * w / bw;
  }
  // The Min column keeps x. Otherwise half or all of the size difference is taken off: in the
  // example, xMidYMid with "slice" moves x by -(400 - 200) * 0.5 = -100.
  if ((align & (1 | 8 | 64)) != 0) {
  } else if ((align & (2 | 16 | 128)) != 0) {
    x -= (nw - w) * 0.5;
  } else {
    x -= nw - w;
  }
  if ((align & (1 | 2 | 4)) != 0) {
  } else if ((align & (8 | 16 | 32)) != 0) {
    y -= (nh - h) * 0.5;
  } else {
    y -= nh - h;
  }
  // Written last because the offsets above need the viewport's old size.
  w = nw;
  h = nh;
}

}  // namespace gd::vector
