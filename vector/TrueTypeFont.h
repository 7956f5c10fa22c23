// The TrueType engine of the vector library: fonts held whole in memory,
// character maps read in place, glyph outlines parsed on first use, the
// hinting byte-code interpreter, synthetic thin/bold/italic styles, and text
// laid out into polygon commands in 1/256 pixel for the vector renderer.
//
// Units: font units (UnitsPerEm per em), 26.6 pixels (1/64), 16.16 for
// component matrices, 2.14 for hinting vectors, 1/256 pixel for polygons.
//
// Which call serves which job:
//   TTrueTypeFont::Create(bytes)   set-up from a font file (throws ETrueTypeFont)
//   SetSize / Scale / GetScale     sizes in points (DPI 72: points = pixels) or -pixels
//   GetGlyphIndex                  character map lookup (LastError 0 or 7)
//   LoadGlyphData                  lazy glyph parse (codes 0, 2, 3, 10)
//   FillGlyphBuffer                composite resolution, style, scaling, hinting
//   FillPolygonBuffer              quadratic contours to move/line/curve/close
//   GetTextWidth / FillTextPolygonBuffer   text measure and layout (UTF-8)
//
// Guarantees on hostile fonts: every read of a table is checked against the
// table and the file (outside reads answer 0 in character maps and code 2 in
// glyph data); a glyph whose parse failed is empty and keeps its code;
// composites nest at most maxp's component depth (16 at most), visit at
// most kMaxComponentVisits components and fill at most kMaxGlyphBufferPoints
// points per top-level glyph; programs are bounded by the interpreter's step
// and scan budgets (TrueTypeFontByteCodeInterpreter.h). Memory is bounded by
// the table sizes and maxp.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gd::vector {

// Failures of the set-up and of the hinting programs, with short messages.
class ETrueTypeFont : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A text whose outline would take more commands than its caller allowed.
class ETrueTypeFontLimit : public ETrueTypeFont {
 public:
  using ETrueTypeFont::ETrueTypeFont;
};

inline constexpr std::int32_t kMaxGlyphBufferPoints = 65536;
inline constexpr std::int32_t kMaxComponentDepth = 16;
inline constexpr std::int32_t kMaxComponentVisits = 65536;

struct TTrueTypeFontGlyphPoint {
  std::int32_t X = 0, Y = 0;
  std::uint32_t Flags = 0;  // bit 0 on curve; bits 6, 7 touched in x, y while hinting
};
using TTrueTypeFontGlyphPoints = std::vector<TTrueTypeFontGlyphPoint>;
using TTrueTypeFontGlyphEndPointIndices = std::vector<std::int32_t>;

struct TTrueTypeFontGlyphCompositeSubGlyph {
  std::uint32_t Glyph = 0, Flags = 0;
  std::int32_t Argument1 = 0, Argument2 = 0;
  std::int32_t XX = 0x10000, XY = 0, YX = 0, YY = 0x10000;  // 16.16
};
using TTrueTypeFontGlyphCompositeSubGlyphs = std::vector<TTrueTypeFontGlyphCompositeSubGlyph>;

// A stretch of FontData: position and length in bytes (length 0: none).
struct TTrueTypeFontDataRange {
  std::uint32_t Position = 0, Length = 0;
};

struct TTrueTypeFontGlyph {
  std::int16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  TTrueTypeFontGlyphPoints Points;
  TTrueTypeFontGlyphEndPointIndices EndPointIndices;
  TTrueTypeFontGlyphCompositeSubGlyphs CompositeSubGlyphs;
  std::int32_t UseMetricsFrom = -1;
  TTrueTypeFontDataRange Instructions;
  std::int32_t Busy = 0;
  std::int32_t AdvanceWidth = 0, AdvanceHeight = 0, LeftSideBearing = 0, TopSideBearing = 0;
  std::int16_t LoadCode = 0;  // the code of its one parse, returned again later
};

struct TTrueTypeFontKerningPair {
  std::int32_t Left = 0, Right = 0, Value = 0;
};
struct TTrueTypeFontKerningTable {
  bool Horizontal = true, ValueOverride = false, BinarySearch = false;
  std::vector<TTrueTypeFontKerningPair> Pairs;
};

struct TTrueTypeFontGlyphZone {
  TTrueTypeFontGlyphPoints CurrentPoints, UnhintedPoints, UnscaledPoints;
  TTrueTypeFontGlyphEndPointIndices EndPointIndices;
};

struct TTrueTypeFontGlyphBuffer {
  std::int16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;  // 26.6
  TTrueTypeFontGlyphPoints Points, UnhintedPoints, UnscaledPoints;
  TTrueTypeFontGlyphEndPointIndices EndPointIndices;
  std::int32_t CountPoints = 0, CountEndPointIndices = 0;
};

enum TTrueTypeFontPolygonCommandType : std::uint8_t { pctMoveTo = 0, pctLineTo = 1, pctCurveTo = 2, pctClose = 3 };

struct TTrueTypeFontPolygonPoint {
  std::int32_t X = 0, Y = 0;
};
struct TTrueTypeFontPolygonCommand {
  std::uint8_t CommandType = pctMoveTo;
  TTrueTypeFontPolygonPoint Points[2];  // curve: control, end; move/line: [0]
};
using TTrueTypeFontPolygonCommands = std::vector<TTrueTypeFontPolygonCommand>;
struct TTrueTypeFontPolygonBuffer {
  TTrueTypeFontPolygonCommands Commands;
  std::int32_t CountCommands = 0;
};

class TTrueTypeFontByteCodeInterpreter;

// Sizes the set-up read from maxp for the interpreter.
struct TTrueTypeFontMaxProfile {
  std::int32_t MaxStorage = 0, MaxFunctionDefs = 0, MaxStackElements = 0, MaxComponentDepth = 0,
               MaxTwilightPoints = 0;
};

class TTrueTypeFont {
 public:
  // Reads a TrueType or OpenType file held in memory. Fails with
  // ETrueTypeFont on a missing or damaged table directory, head, maxp or
  // loca. A font program that fails leaves the font unhinted
  // (IgnoreHinting). OpenType fonts with CFF outlines load without glyph
  // data (GlyfOffset 0) and draw nothing.
  static std::unique_ptr<TTrueTypeFont> Create(std::vector<std::uint8_t> bytes);
  ~TTrueTypeFont();
  TTrueTypeFont(const TTrueTypeFont&) = delete;
  TTrueTypeFont& operator=(const TTrueTypeFont&) = delete;

  // --- sizes, maps, glyph records, metrics (TrueTypeFont.cpp) --------------
  void SetSize(std::int32_t size);
  double GetScale() const;
  std::int32_t Scale(std::int32_t value) const;
  std::int32_t GetEMSize() const;
  std::int32_t GetGlyphIndex(std::uint32_t code, std::int32_t entry);
  std::int32_t LoadGlyphData(std::int32_t glyph);
  std::int32_t GetGlyphAdvanceWidth(std::int32_t glyph) const;
  std::int32_t GetGlyphLeftSideBearing(std::int32_t glyph) const;
  std::int32_t GetGlyphAdvanceHeight(std::int32_t glyph) const;
  std::int32_t GetGlyphTopSideBearing(std::int32_t glyph) const;
  std::int32_t GetKerning(std::int32_t left, std::int32_t right, bool horizontal) const;

  // Points CMaps[0] at one subtable of the cmap table; false when the font
  // has none with that platform, encoding and format (format -1: any).
  bool SelectCMapSubtable(std::int32_t platformID, std::int32_t encodingID, std::int32_t format = -1);
  // The cmap subtables as (platform, encoding, format), in table order.
  struct CMapSubtableInfo {
    std::int32_t PlatformID, EncodingID, Format;
    std::uint32_t Position, Length;
  };
  const std::vector<CMapSubtableInfo>& CMapSubtables() const { return cmapSubtables_; }
  // Table tags of the directory, in file order.
  const std::vector<std::string>& TableTags() const { return tableTags_; }

  // --- outlines, styles, polygons, text (TrueTypeFontGlyphs.cpp) ------------
  void ResetGlyphBuffer(TTrueTypeFontGlyphBuffer& buffer) const;
  void FillGlyphBuffer(TTrueTypeFontGlyphBuffer& buffer, std::int32_t glyph);
  void ApplyGlyphStyle(TTrueTypeFontGlyphBuffer& buffer, std::int32_t firstPoint, std::int32_t firstContour,
                       std::int32_t lastContour) const;
  void ResetPolygonBuffer(TTrueTypeFontPolygonBuffer& polygon) const;
  void FillPolygonBuffer(TTrueTypeFontPolygonBuffer& polygon, const TTrueTypeFontGlyphBuffer& buffer) const;
  std::int32_t GetTextWidth(std::string_view text);
  std::int32_t GetTextHeight(std::string_view text);
  // Lays the text out after the commands polygon holds; beyond maxCommands
  // in all it throws ETrueTypeFontLimit before the buffer grows past them
  // (its count unchanged), so a caller bounds the memory of a long text.
  void FillTextPolygonBuffer(TTrueTypeFontPolygonBuffer& polygon, std::string_view text, std::int32_t x,
                             std::int32_t y, std::int64_t maxCommands = INT32_MAX);

  std::vector<std::uint8_t> FontData;
  std::vector<std::uint32_t> GlyphLoaded;
  std::vector<TTrueTypeFontGlyph> Glyphs;
  TTrueTypeFontDataRange CMaps[2];
  std::vector<std::int32_t> LocaOffsets;
  std::vector<TTrueTypeFontKerningTable> KerningTables;
  std::uint16_t CMapSubHeaderKeys[256] = {};
  std::uint32_t GlyfOffset = 0;
  std::int16_t CMapFormat = 0;
  std::int16_t LastError = 0;
  std::string FontName;  // the family ('name' ID 1)
  // The typographic family ('name' ID 16, else ID 1): the faces of one
  // family beyond the four that ID 1 groups (Thin, Light, Black ...).
  std::string FamilyName;
  std::uint16_t Weight = 400;  // of the face, 1 to 1000 (400 normal, 700 bold)
  std::uint16_t WidthClass = 5;  // 'OS/2' usWidthClass, 1 to 9 (5 normal)
  bool Italic = false;         // the face is italic or oblique
  std::int16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  std::uint16_t UnitsPerEm = 0;
  std::int32_t StyleStrength = 0;
  std::int32_t Size = 0;
  std::int32_t LetterSpacingX = 0, LetterSpacingY = 0;
  std::int32_t Style = 0;  // 0 regular, 1 italic, 2 thin, 3 thin italic, 4 bold, 5 bold italic
  std::int32_t DPI = 72;
  bool Hinting = false;
  std::int32_t CountGlyphs = 0;
  std::int32_t MaxTwilightPoints = 0;
  std::vector<std::int32_t> CVT;
  TTrueTypeFontDataRange PrepProgram;
  TTrueTypeFontDataRange FontProgram;
  std::unique_ptr<TTrueTypeFontByteCodeInterpreter> Interpreter;
  TTrueTypeFontGlyphZone GlyphZone;
  bool IgnoreHinting = false;

  TTrueTypeFontMaxProfile MaxProfile;
  std::uint32_t GlyfLength = 0;      // bytes of the glyf table
  std::int16_t Ascender = 0, Descender = 0;
  bool HasVerticalMetrics = false;

  std::span<const std::uint8_t> Bytes(TTrueTypeFontDataRange range) const {
    return {FontData.data() + range.Position, range.Length};
  }

 private:
  TTrueTypeFont() = default;
  void SetUp();
  void HintGlyph(TTrueTypeFontGlyphBuffer& buffer, std::int32_t glyph, std::int32_t firstPoint,
                 std::int32_t firstContour);
  void FillGlyphBufferAt(TTrueTypeFontGlyphBuffer& buffer, std::int32_t glyph, std::int32_t depth);

  std::vector<CMapSubtableInfo> cmapSubtables_;
  std::vector<std::string> tableTags_;
  std::int32_t componentVisits_ = 0;
  std::int32_t metricsDepth_ = 0;
  TTrueTypeFontGlyphBuffer layoutGlyphs_;
  TTrueTypeFontPolygonBuffer layoutPolygon_;
};

// Smallest power of two not below n (0 stays 0).
std::uint32_t RoundUpToPowerOfTwo(std::uint32_t n);

}  // namespace gd::vector
