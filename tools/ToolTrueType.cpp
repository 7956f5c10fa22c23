// Command-line faces of the TrueType engine: ttf-info, ttf-cmap, ttf-glyph,
// ttf-text.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "platform/Files.h"
#include "platform/ImageCodec.h"
#include "tools/ToolPictures.h"
#include "project/OutputChecks.h"
#include "tools/ToolRegistry.h"
#include "vector/TrueTypeFont.h"
#include "vector/VectorRender.h"

namespace {

using gd::tool::UsageError;
using namespace gd::vector;

// Reads a TrueType font and prints what the engine makes of it as JSON or text lines: tables and
// metrics, the character map, one scaled glyph, or the outlines of a line of text, which can also
// be drawn into a PNG. Each command parses its options, opens the font through one loader, sets
// style and hinting before the size, then asks the font to fill a glyph or polygon buffer. JSON is
// collected in a string stream and written in one go, so an exception on the way leaves no
// half-written output.
std::unique_ptr<TTrueTypeFont> OpenFont(const std::string& path) {
  return TTrueTypeFont::Create(gd::platform::ReadWholeFile(path));
}

std::string JSONString(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the test for control
    // bytes below; the unsigned copy prevents that.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Returns the position of the name in kNames, which is also the number given to the font's Style,
// so the order of the names must not change. "bold" and "4" both give 4, while "04" matches
// neither form and is refused.
std::int32_t ParseStyle(const std::string& text) {
  static const char* const kNames[] = {"regular", "italic", "thin", "thin-italic", "bold", "bold-italic"};
  for (int i = 0; i < 6; ++i)
    if (text == kNames[i] || text == std::to_string(i)) return i;
  throw UsageError{"--style: " + gd::tool::Shown(text) + " is not regular, italic, thin, thin-italic, bold, bold-italic or 0-5"};
}

// Decimal, or hexadecimal after "0x" (code points).
std::int32_t ParseInt(const std::string& text, std::int32_t lo, std::int32_t hi, const char* what) {
  // The prefix is cut off before the digits are read: "0x1F600" gives 128512. A bare "0x" has no
  // digits after it and goes to the decimal reader instead.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && lo >= 0)
    return static_cast<std::int32_t>(gd::tool::HexArgument(what, std::string_view(text).substr(2), std::uint64_t(hi)));
  return static_cast<std::int32_t>(gd::tool::IntArgument(what, text, lo, hi));
}

// Writes a JSON array with one inner array per command: the numeric type, then x and y for a move
// or line, or control point and end point for a curve. Other command types carry no coordinates
// and print as the type alone. An empty polygon gives "[]".
void PrintCommands(std::ostream& out, const TTrueTypeFontPolygonBuffer& polygon) {
  out << "[";
  for (std::int32_t i = 0; i < polygon.CountCommands; ++i) {
    const auto& c = polygon.Commands[static_cast<std::size_t>(i)];
    out << (i ? ",\n  " : "\n  ") << "[" << int(c.CommandType);
    if (c.CommandType == pctMoveTo || c.CommandType == pctLineTo)
      out << ", " << c.Points[0].X << ", " << c.Points[0].Y;
    else if (c.CommandType == pctCurveTo)
      out << ", " << c.Points[0].X << ", " << c.Points[0].Y << ", " << c.Points[1].X << ", " << c.Points[1].Y;
    out << "]";
  }
  out << "]";
}

int TTFInfo(const gd::tool::Arguments& args) {
  auto font = OpenFont(args[0]);
  std::ostringstream out;
  out << "{\"tables\": [";
  for (std::size_t i = 0; i < font->TableTags().size(); ++i) out << (i ? ", " : "") << JSONString(font->TableTags()[i]);
  out << "],\n \"unitsPerEm\": " << font->UnitsPerEm << ", \"glyphs\": " << font->CountGlyphs
      << ", \"bbox\": [" << font->XMin << ", " << font->YMin << ", " << font->XMax << ", " << font->YMax << "]"
      << ", \"glyf\": " << (font->GlyfOffset != 0 ? "true" : "false")
      << ", \"hinting\": " << (font->IgnoreHinting || !font->Interpreter ? "false" : "true")
      << ", \"verticalMetrics\": " << (font->HasVerticalMetrics ? "true" : "false") << ",\n \"name\": " << JSONString(font->FontName)
      << ",\n \"cmap\": ";
  // The font keeps the position of the map it chose, not a link to the subtable entry, so the
  // entry is found again by comparing positions. A zero Length means no map was chosen and prints
  // null. If several entries share one position, the last of them is reported.
  const TTrueTypeFont::CMapSubtableInfo* chosen = nullptr;
  for (const auto& s : font->CMapSubtables())
    if (font->CMaps[0].Length != 0 && s.Position == font->CMaps[0].Position) chosen = &s;
  if (chosen) out << "{\"platform\": " << chosen->PlatformID << ", \"encoding\": " << chosen->EncodingID << ", \"format\": " << chosen->Format << "}";
  else out << "null";
  out << ",\n \"cmapSubtables\": [";
  for (std::size_t i = 0; i < font->CMapSubtables().size(); ++i) {
    const auto& s = font->CMapSubtables()[i];
    out << (i ? ", " : "") << "[" << s.PlatformID << ", " << s.EncodingID << ", " << s.Format << "]";
  }
  out << "],\n \"kerningTables\": [";
  for (std::size_t i = 0; i < font->KerningTables.size(); ++i) {
    const auto& k = font->KerningTables[i];
    out << (i ? ", " : "") << "{\"pairs\": " << k.Pairs.size() << ", \"horizontal\": " << (k.Horizontal ? "true" : "false")
        << ", \"override\": " << (k.ValueOverride ? "true" : "false") << ", \"binarySearch\": " << (k.BinarySearch ? "true" : "false") << "}";
  }
  out << "]}\n";
  std::cout << out.str();
  return 0;
}

int TTFCMap(const gd::tool::Arguments& args) {
  auto font = OpenFont(args[0]);
  std::string out;
  char line[48];
  // Formats 8 and from 10 up can map codes above 0xFFFF, so the scan runs to the last Unicode code
  // point; for the others it stops at 0xFFFF.
  const std::uint32_t last = font->CMapFormat == 8 || font->CMapFormat >= 10 ? 0x10FFFF : 0xFFFF;
  for (std::uint32_t code = 0; code <= last; ++code) {
    const std::int32_t g = font->GetGlyphIndex(code, 0);
    // Glyph 0 is TrueType's missing glyph, so such codes count as unmapped and get no line.
    if (g == 0) continue;
    std::snprintf(line, sizeof line, "U+%04X %d\n", code, g);
    out += line;
  }
  std::cout << out;
  return 0;
}

// Prints one glyph at a pixel size, either as scaled points with contour ends or, with --polygons,
// as drawing commands. Options are parsed before the font is opened, so a bad value is reported
// without reading the file.
int TTFGlyph(const gd::tool::Arguments& args) {
  if (!args.Has("--px")) throw UsageError{"--px P is required"};
  const std::int32_t px = ParseInt(args.Value("--px"), 1, 16384, "--px");
  std::int32_t glyph = args.Has("--glyph") ? ParseInt(args.Value("--glyph"), 0, 65535, "--glyph") : -1;
  std::int32_t code = -1;
  if (args.Has("--char")) {
    std::string c = args.Value("--char");
    // "U+41" is rewritten to "0x41", which ParseInt reads as 65. Text without this prefix is still
    // accepted as decimal or 0x hexadecimal.
    if (c.rfind("U+", 0) == 0 || c.rfind("u+", 0) == 0) c = "0x" + c.substr(2);
    code = ParseInt(c, 0, 0x10FFFF, "--char");
  }
  const std::int32_t style = args.Has("--style") ? ParseStyle(args.Value("--style")) : -1;
  const bool polygons = args.Has("--polygons");
  auto font = OpenFont(args[0]);
  // The lookup needs the open font, so it waits until here. It overwrites the glyph from --glyph:
  // when both options are given, --char wins.
  if (code >= 0) glyph = font->GetGlyphIndex(static_cast<std::uint32_t>(code), 0);
  if (style >= 0) font->Style = style;
  if (args.Has("--hinting")) font->Hinting = true;
  // The || keeps a font that already ignores hinting that way even when --hinting was given.
  font->IgnoreHinting = font->IgnoreHinting || !font->Hinting;  // unhinted: no control value program
  // The pixel size goes in as a negative number, whereas ttf-text passes its --size as a positive
  // one.
  font->SetSize(-px);
  TTrueTypeFontGlyphBuffer buffer;
  font->ResetGlyphBuffer(buffer);
  font->FillGlyphBuffer(buffer, glyph);
  std::ostringstream out;
  // "code" is the font's LastError after the glyph was filled, not the character code. An error
  // shows up here alone; the command still returns 0.
  out << "{\"glyph\": " << glyph << ", \"code\": " << font->LastError;
  if (polygons) {
    TTrueTypeFontPolygonBuffer polygon;
    font->FillPolygonBuffer(polygon, buffer);
    out << ", \"commands\": ";
    PrintCommands(out, polygon);
  } else {
    out << ", \"bbox\": [" << buffer.XMin << ", " << buffer.YMin << ", " << buffer.XMax << ", " << buffer.YMax << "], \"points\": [";
    for (std::int32_t i = 0; i < buffer.CountPoints; ++i) {
      const auto& p = buffer.Points[static_cast<std::size_t>(i)];
      // Bit 0 of a TrueType point flag marks a point on the curve, so the third number is 1 for
      // on-curve points and 0 for control points.
      out << (i ? ", " : "") << "[" << p.X << ", " << p.Y << ", " << (p.Flags & 1) << "]";
    }
    out << "], \"ends\": [";
    for (std::int32_t i = 0; i < buffer.CountEndPointIndices; ++i)
      out << (i ? ", " : "") << buffer.EndPointIndices[static_cast<std::size_t>(i)];
    out << "]";
  }
  out << "}\n";
  std::cout << out.str();
  return 0;
}

// The text's polygons through the analytic rasteriser, black on
// transparent, curves flattened into 16 segments.
void DrawText(const TTrueTypeFontPolygonBuffer& polygon, std::int32_t w, std::int32_t h, const std::string& path) {
  TVexaVectorRenderAnalytical r(false);
  r.SetSize(w, h);
  r.Clear(0);
  r.SetColor(0xFF000000);
  // Rule 1 is what raster-polygons uses when --even-odd is absent; 0 selects even-odd filling.
  r.SetFillRule(1);
  double cx = 0, cy = 0, sx = 0, sy = 0;
  // True while a contour has been started and not yet closed. It makes a new move close the
  // previous contour, and keeps a close command followed by a move, or by the end of the list,
  // from closing twice.
  bool open = false;
  auto to = [](double v) { return static_cast<std::int32_t>(std::nearbyint(v)); };
  for (std::int32_t i = 0; i < polygon.CountCommands; ++i) {
    const auto& c = polygon.Commands[static_cast<std::size_t>(i)];
    switch (c.CommandType) {
      case pctMoveTo:
        if (open) r.ClosePolygon();
        cx = sx = c.Points[0].X;
        cy = sy = c.Points[0].Y;
        r.MoveTo(to(cx), to(cy));
        open = true;
        break;
      case pctLineTo:
        cx = c.Points[0].X;
        cy = c.Points[0].Y;
        r.LineTo(to(cx), to(cy));
        break;
      case pctCurveTo:
        // Evaluates the quadratic curve at t = k/16. cx and cy must keep the start point until the
        // loop ends, as each step uses them. From 0 with control 64 and end 128, k = 8 gives 0 +
        // 32 + 32 = 64. k = 16 lands exactly on the end point, and k = 0 is left out because the
        // pen is already there.
        for (int k = 1; k <= 16; ++k) {
          const double t = k / 16.0, u = 1 - t;
          r.LineTo(to(u * u * cx + 2 * u * t * c.Points[0].X + t * t * c.Points[1].X),
                   to(u * u * cy + 2 * u * t * c.Points[0].Y + t * t * c.Points[1].Y));
        }
        cx = c.Points[1].X;
        cy = c.Points[1].Y;
        break;
      default:
        if (open) r.ClosePolygon();
        open = false;
        break;
    }
  }
  if (open) r.ClosePolygon();
  (void)sx;
  (void)sy;
  r.Render();
  gd::tool::WriteARGBAsPNG(path, r.Buffer, w, h);
}

int TTFText(const gd::tool::Arguments& args) {
  if (!args.Has("--size")) throw UsageError{"--size S is required"};
  const std::int32_t size = ParseInt(args.Value("--size"), 1, 16384, "--size");
  const double spacing = args.Float("--spacing", -16384, 16384, 0);
  const std::int32_t style = args.Has("--style") ? ParseStyle(args.Value("--style")) : -1;
  const std::string text = args[1], png = args.Count() > 2 ? args[2] : std::string();
  if (!png.empty()) gd::CheckOutputFile(png, {.Files = {args[0]}});
  auto font = OpenFont(args[0]);
  if (style >= 0) font->Style = style;
  if (args.Has("--hinting")) font->Hinting = true;
  // The font takes letter spacing in 64ths: --spacing 1.5 becomes 96. The option's limit of 16384
  // gives 1048576, well inside 32 bits.
  font->LetterSpacingX = static_cast<std::int32_t>(std::nearbyint(spacing * 64));
  font->IgnoreHinting = font->IgnoreHinting || !font->Hinting;
  font->SetSize(size);
  const std::int32_t width = font->GetTextWidth(text), height = font->GetTextHeight(text);
  TTrueTypeFontPolygonBuffer polygon;
  font->FillTextPolygonBuffer(polygon, text, 0, 0);
  std::ostringstream out;
  out << "{\"width\": " << width << ", \"height\": " << height << ", \"widthPx\": " << font->Scale(width) / 64.0
      << ", \"heightPx\": " << font->Scale(height) / 64.0 << ", \"commands\": ";
  PrintCommands(out, polygon);
  out << "}\n";
  // The JSON goes out before the picture is drawn, so a failure while writing the PNG still leaves
  // the measurements on stdout.
  std::cout << out.str();
  if (!png.empty()) {
    // Scale returns 64ths of a pixel. The division drops the fraction and the 2 adds room for it:
    // 6450 / 64 + 2 = 102 pixels. The clamp keeps an empty text at a positive width and limits
    // very long ones to 16384.
    const std::int32_t w = std::clamp<std::int32_t>(font->Scale(width) / 64 + 2, 1, 16384);
    const std::int32_t h = std::clamp<std::int32_t>(font->Scale(font->YMax - font->YMin) / 64 + 2, 1, 16384);
    DrawText(polygon, w, h, png);
  }
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("ttf-info", "FONT   (JSON: tables, units per em, glyphs, chosen cmap, name, kerning tables)", TTFInfo);
GD_TOOL_COMMAND("ttf-cmap", "FONT   (lines: U+XXXX GLYPH for the chosen character map)", TTFCMap);
GD_TOOL_COMMAND("ttf-glyph",
                "FONT (--glyph N | --char U+XXXX) --px P [--hinting] [--style bold|thin|italic|...] [--polygons]",
                TTFGlyph);
GD_TOOL_COMMAND("ttf-text", "FONT --size S TEXT [--spacing L] [--style ...] [--hinting] [OUT.png]", TTFText);
