// Faces of the vector library: XML reading and writing, the rasteriser on
// raw polygons, and vector movies rendered or saved again.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <iostream>
#include <stdexcept>

#include "base/UTF8.h"
#include "base/Velmar.h"
#include "platform/Files.h"
#include "platform/FilesRead.h"
#include "platform/ImageCodec.h"
#include "project/OutputChecks.h"
#include "vector/Movie.h"
#include "vector/MovieText.h"
#include "vector/SVGImport.h"
#include "vector/VectorRender.h"
#include "tools/ToolPictures.h"
#include "tools/ToolRegistry.h"
#include "vector/NIMBOXML.h"

namespace gd::tool {

// Turns vector input into files: polygons, movies and SVG pictures are rasterised into ARGB pixels
// and saved as PNG, and movies and XML documents are parsed and written out again. The render
// commands settle the canvas size, check the output path against the inputs, load, paint and hand
// the pixels to the PNG writers. Those writers convert the pixels to RGBA in place and replace the
// target file atomically. Fonts are registered before a movie or SVG is loaded, and the output
// check comes after that so it can cover the font files too.
void WriteARGBAsPNG(const std::string& path, const std::uint32_t* argb, std::int32_t w, std::int32_t h) {
  WriteARGBAsPNG(path, std::vector<std::uint32_t>(argb, argb + static_cast<std::size_t>(w) * static_cast<std::size_t>(h)),
                 w, h);
}

// Consumes its argument: the conversion to RGBA overwrites the caller's pixels, so they must not
// be used as ARGB afterwards. The pointer overload passes a copy and leaves its source untouched.
void WriteARGBAsPNG(const std::string& path, std::vector<std::uint32_t>&& argb, std::int32_t w, std::int32_t h) {
  // Each pixel's four bytes are rewritten as R, G, B, A.
  auto* rgba = reinterpret_cast<std::uint8_t*>(argb.data());
  for (std::size_t i = 0; i < argb.size(); ++i) {
    // The pixel is copied out first because the four writes below land on the same bytes.
    // 0x80FF2010 becomes FF 20 10 80.
    const std::uint32_t p = argb[i];
    rgba[4 * i] = static_cast<std::uint8_t>(p >> 16);
    rgba[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
    rgba[4 * i + 2] = static_cast<std::uint8_t>(p);
    rgba[4 * i + 3] = static_cast<std::uint8_t>(p >> 24);
  }
  std::vector<std::uint8_t> png;
  std::string error;
  if (!gd::platform::EncodePNG(std::span<const std::uint8_t>(rgba, argb.size() * 4), w, h, png, &error))
    throw std::runtime_error(error);
  argb = {};
  gd::platform::ReplaceFileAtomically(path, png.data(), png.size(), gd::platform::kDataFileMode);
}

// Flips and changes the caller's pixels in place before encoding them, so the buffer no longer
// holds the framebuffer's contents on return.
void WriteFramebufferAsPNG(const std::string& path, std::vector<std::uint8_t>& pixels, std::int32_t w, std::int32_t h,
                           const platform::TImageLimits& limits) {
  // GL rows run bottom-up; a PNG's top-down.
  const std::size_t stride = static_cast<std::size_t>(w) * 4;
  std::vector<std::uint8_t> row(stride);
  // Swaps rows from both ends toward the middle; with an odd height the middle row stays where it
  // is. For h = 0 the value of bottom wraps round to a huge number, and the h > 0 test stops the
  // loop before it is used.
  for (std::size_t top = 0, bottom = static_cast<std::size_t>(h) - 1; h > 0 && top < bottom; ++top, --bottom) {
    std::copy_n(pixels.data() + top * stride, stride, row.data());
    std::copy_n(pixels.data() + bottom * stride, stride, pixels.data() + top * stride);
    std::copy_n(row.data(), stride, pixels.data() + bottom * stride);
  }
  // Makes the picture fully opaque, whatever alpha the rendering left in the framebuffer.
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  std::vector<std::uint8_t> png;
  std::string error;
  if (!gd::platform::EncodePNG(pixels, w, h, png, &error, limits)) throw std::runtime_error(error);
  gd::platform::ReplaceFileAtomically(path, png.data(), png.size(), gd::platform::kDataFileMode);
}

}  // namespace gd::tool

namespace {

using gd::tool::UsageError;
using namespace gd::vector;

std::string ReadFileText(const std::string& path) {
  const auto bytes = gd::platform::ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

int XMLDump(const gd::tool::Arguments& args) {
  TXML xml;
  if (!xml.Parse(ReadFileText(args[0]))) {
    std::cerr << "xml-dump: " << args[0] << ": not well-formed\n";
    return 1;
  }
  std::string out;
  out = DumpXMLItems(*xml.Root);
  gd::tool::WriteStdout(out.data(), out.size());
  return 0;
}

int XMLFormat(const gd::tool::Arguments& args) {
  // Checked before parsing, so a refused output path is reported before any work is done on the
  // document.
  if (args.Count() == 2) gd::CheckOutputFile(args[1], {.Files = {args[0]}});
  TXML xml;
  if (!xml.Parse(ReadFileText(args[0]))) {
    std::cerr << "xml-format: " << args[0] << ": not well-formed\n";
    return 1;
  }
  const std::string out = xml.WriteToString(2);
  if (args.Count() == 2) {
    gd::platform::ReplaceFileAtomically(args[1], out.data(), out.size(), gd::platform::kDataFileMode);
  } else {
    gd::tool::WriteStdout(out.data(), out.size());
  }
  return 0;
}

// Reads "WxH" with both sides in 1..16384. w and h may already be overwritten when it returns
// false, so callers must not use them after a failure.
bool ParseSize(const std::string& text, std::int32_t& w, std::int32_t& h) {
  const auto x = text.find('x');
  if (x == std::string::npos) return false;
  try {
    std::size_t a = 0, b = 0;
    w = std::stoi(text.substr(0, x), &a);
    h = std::stoi(text.substr(x + 1), &b);
    // stoi stops quietly at the first character that is not a digit, so the counts must cover each
    // side completely. "1280x720" gives a = 4 and b = 3 and passes; "1280x720p" gives b = 3
    // against 4 characters and fails. Missing digits and numbers too large for int throw and end
    // in the handler below.
    return a == x && b == text.size() - x - 1 && w > 0 && h > 0 && w <= 16384 && h <= 16384;
  } catch (const std::exception&) {
    return false;
  }
}

// --size WxH when given; w and h stay as they are otherwise.
void SizeOption(const gd::tool::Arguments& args, std::int32_t& w, std::int32_t& h) {
  // SizeOption throws when ParseSize fails, so half-parsed values never reach a command.
  if (args.Has("--size") && !ParseSize(args.Value("--size"), w, h))
    throw UsageError{"--size: " + gd::tool::Shown(args.Value("--size")) + " is not WxH with W and H in 1..16384"};
}

// One polygon per line: x y pairs in 1/256 pixel, y down; all drawn as one
// shape onto a cleared picture.
int RasterPolygons(const gd::tool::Arguments& args) {
  std::int32_t w = 0, h = 0;
  if (!args.Has("--size")) throw UsageError{"--size WxH is required"};
  SizeOption(args, w, h);
  const bool evenOdd = args.Has("--even-odd");
  const auto color = args.Has("--color")
                         ? static_cast<std::uint32_t>(gd::tool::HexArgument("--color", args.Value("--color"), 0xFFFFFFFF))
                         : std::uint32_t{0xFF000000};
  const double gamma = args.Float("--gamma", 0, 100, 1.0);
  gd::CheckOutputFile(args[1], {.Files = {args[0]}});
  TVexaVectorRenderAnalytical r(false);
  r.SetSize(w, h);
  r.Clear(0);
  r.SetColor(color);
  r.SetGamma(gamma);
  r.SetFillRule(evenOdd ? 0 : 1);
  const std::string text = ReadFileText(args[0]);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    std::vector<long long> v;
    const char* p = line.c_str();
    char* next = nullptr;
    for (;;) {
      // strtoll skips blanks and sets next to p when no number follows, which ends the line at its
      // end or at the first text that is not a number.
      const long long n = std::strtoll(p, &next, 10);
      if (next == p) break;
      v.push_back(n);
      p = next;
    }
    // A line without a complete pair, such as a blank one, adds no polygon. In longer lines an odd
    // last number is ignored by the loop below.
    if (v.size() < 2) continue;
    // Values beyond 32 bits are pinned to the nearest limit instead of wrapping round to the other
    // side of the picture.
    auto clamp32 = [](long long n) { return static_cast<std::int32_t>(std::clamp<long long>(n, INT32_MIN, INT32_MAX)); };
    r.MoveTo(clamp32(v[0]), clamp32(v[1]));
    for (std::size_t k = 2; k + 1 < v.size(); k += 2) r.LineTo(clamp32(v[k]), clamp32(v[k + 1]));
    r.ClosePolygon();
  }
  r.Render();
  gd::tool::WriteARGBAsPNG(args[1], r.Buffer, w, h);
  return 0;
}

// Loads a movie file; a load error or a file that does not parse is a
// clear message, never a crash.
void LoadMovie(TMovie& movie, const std::string& path) {
  bool ok = false;
  try {
    ok = movie.LoadFromFile(path);
  } catch (const EConvertError& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  // Both kinds of failure, a conversion error and a plain false, leave here as a runtime_error
  // that begins with the path.
  if (!ok) throw std::runtime_error(path + ": not a movie file");
}

int MovieRender(const gd::tool::Arguments& args) {
  const std::int64_t tick = args.Int("--tick", INT64_MIN, INT64_MAX, 0);
  std::int32_t w = 0, h = 0;
  SizeOption(args, w, h);
  const double scale = args.Float("--scale", 1.0 / 65536, 64, 1);
  const int workers = int(args.Int("--workers", 0, 256, 0));
  gd::TCommandInputs inputs{.Files = {args[0]}};
  // Each font file also joins the inputs, so the output check covers it like the movie itself.
  for (const std::string& font : args.Values("--font")) {
    RegisterMovieFont(font);
    inputs.Files.push_back(font);
  }
  gd::CheckOutputFile(args[1], inputs);
  TMovie movie;
  LoadMovie(movie, args[0]);
  // The movie must be updated and its bounds computed for the requested tick before its width and
  // height are read.
  movie.Update();
  movie.UpdateBounds(tick, IdentityMatrix);
  // Zero means --size was not given, and the canvas follows the movie: a width of 640.4 at scale 2
  // gives 1281 pixels. With --size the canvas is fixed, and --scale still sets how large the movie
  // is drawn on it.
  if (w == 0) {
    const double mw = std::nearbyint(movie.GetWidth() * scale), mh = std::nearbyint(movie.GetHeight() * scale);
    // Written as a negated test so that a NaN size also fails; it has to be refused before the
    // casts to integer.
    if (!(mw >= 1 && mh >= 1 && mw <= 16384 && mh <= 16384)) throw std::runtime_error("movie size out of range");
    w = static_cast<std::int32_t>(mw);
    h = static_cast<std::int32_t>(mh);
  }
  // Stays null for --workers 0. It is declared before the renderer that holds its pointer, so it
  // is destroyed after it.
  std::unique_ptr<gd::TVelmar> own;
  if (workers > 0) own = std::make_unique<gd::TVelmar>(workers, 0, false, true, false, false);
  TVexaVectorRenderAnalytical r(false, own.get());
  r.SetSize(w, h);
  r.Clear(0);
  r.IDOwner = nullptr;
  const TMovieMatrix m{{scale, 0, 0, scale, 0, 0}};
  movie.Paint(r, tick, 0.0, 255, m, TMoviePaintTargets{}, false);
  gd::tool::WriteARGBAsPNG(args[1], r.Buffer, w, h);
  return 0;
}

int MovieResave(const gd::tool::Arguments& args) {
  TMovie movie;
  {
    // The movie is this command's document: saving it back over itself is
    // its job, as a project's save is.
    gd::platform::DocumentRead document("the movie this command saves");
    LoadMovie(movie, args[0]);
    // Reached only when the load succeeded; on a failed load the exception passes it by.
    document.Keep();
  }
  // A named object, so it lives until the function returns and spans the SaveToFile call.
  const gd::platform::DocumentSave save;
  if (!movie.SaveToFile(args[1])) throw std::runtime_error(args[1] + ": cannot write");
  return 0;
}

// The editor's road from an SVG file to a picture; --size and --scale only
// for comparisons at another canvas.
int SVGRender(const gd::tool::Arguments& args) {
  TSVGRenderOptions options;
  options.FitToContent = args.Has("--fit");
  // Passing the option fields themselves keeps their defaults when --size is absent.
  SizeOption(args, options.Width, options.Height);
  options.Scale = args.Float("--scale", 1.0 / 65536, 64, options.Scale);
  const std::string movieOut = args.Value("--movie-out");
  gd::TCommandInputs inputs{.Files = {args[0]}};
  for (const std::string& font : args.Values("--font")) {
    RegisterMovieFont(font);
    inputs.Files.push_back(font);
  }
  gd::CheckOutputFile(args[1], inputs);
  if (!movieOut.empty()) gd::CheckOutputFile(movieOut, inputs);
  TSVGPicture picture;
  {
    // The text goes before the movie is painted, the movie before the
    // picture is encoded.
    TMovie movie;
    std::string reason;
    if (!LoadSVGIntoMovie(ReadFileText(args[0]), movie, options.FitToContent, reason)) {
      std::cerr << "svg-render: " << args[0] << ": " << reason << "\n";
      return 1;
    }
    // Saved before rendering, so the movie file can exist even when the rendering then fails and
    // no picture is written.
    if (!movieOut.empty() && !movie.SaveToFile(movieOut)) throw std::runtime_error(movieOut + ": cannot write");
    if (!RenderSVGMovie(movie, options, picture, reason)) {
      std::cerr << "svg-render: " << args[0] << ": " << reason << "\n";
      return 1;
    }
  }
  // The move selects the overload that converts the pixels in place, which avoids a second copy of
  // the whole picture.
  gd::tool::WriteARGBAsPNG(args[1], std::move(picture.Pixels), picture.Width, picture.Height);
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("svg-render", "IN.svg OUT.png [--fit] [--size WxH] [--scale S] [--font FILE]... [--movie-out OUT.xml]",
                SVGRender);
GD_TOOL_COMMAND("movie-render", "IN.xml OUT.png [--tick T] [--size WxH] [--scale S] [--workers N] [--font FILE]...", MovieRender);
GD_TOOL_COMMAND("movie-resave", "IN.xml OUT.xml", MovieResave);
GD_TOOL_COMMAND("raster-polygons", "IN.txt OUT.png --size WxH [--even-odd] [--color AARRGGBB] [--gamma G]",
                RasterPolygons);
GD_TOOL_COMMAND("xml-dump", "IN.xml   (JSON lines: kind, depth, name, attributes, text)", XMLDump);
GD_TOOL_COMMAND("xml-format", "IN.xml [OUT.xml]", XMLFormat);
