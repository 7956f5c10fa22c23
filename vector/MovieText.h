// Text shapes: a graphic whose path is one line of text laid out by the
// TrueType engine with a font chosen from the registered movie fonts, then
// filled and stroked like any other graphic. Without a registered font a
// text shape measures 0 by 0 and draws nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vector/Movie.h"
#include "vector/TrueTypeFont.h"

namespace gd::vector {

// Font sizes beyond this many points are clamped before they reach the
// engine (26.6 values of larger sizes leave 32 bits).
inline constexpr double kMaxMovieFontSize = 16384;

struct TMovieFontEntry {
  std::unique_ptr<TTrueTypeFont> Font;
  std::string FileName;
};

// The registered fonts, in registration order; they live until exit.
std::vector<TMovieFontEntry>& MovieFonts();
// Reads a font file and appends it under its file name (the path's last
// part). Fails with ETrueTypeFont or an I/O error.
TTrueTypeFont& RegisterMovieFont(const std::filesystem::path& path);
TTrueTypeFont& RegisterMovieFontData(std::vector<std::uint8_t> bytes, std::string fileName);
// Frees every registered font (tests).
void ClearMovieFonts();
// The face that CSS Fonts level 3 (section 5.2) matches among the faces of
// one family, whatever their order: by width first (the normal width, or
// failing that the nearest narrower one, then the nearest wider one: a
// text has no font-stretch), then by style (italic faces for an
// italic text, otherwise upright ones, each falling back to the other),
// then by weight (400: 500 next, then lighter, then heavier; 500: 400
// next, then the same; below 400 lighter first, then heavier; above 500
// heavier first, then lighter); of equal faces the first. Null for none.
TTrueTypeFont* MatchMovieFontFace(const std::vector<TTrueTypeFont*>& faces, std::int32_t weight, bool italic);

class TMovieText final : public TMovieGraphic {
 public:
  TMovieText(TMovie* movie, TMovieObject* parent);
  void Update() override;
  bool LoadFromXMLTag(const TXMLItem& tag) override;
  bool SaveToXMLTag(TXMLItem& tag) const override;
  void BuildOutline() override;
  void ApplyFontSettings();
  // The text as laid out: UTF-8 of Text, or "-" when Text is empty.
  std::string LayoutText() const;

  TTrueTypeFontPolygonBuffer PolygonBuffer;
  TTrueTypeFont* Font = nullptr;
  double FontScale = 0, FontInverseScale = 0;
  std::u16string FontName;
  std::string FontFileName;
  // Bit 0 thin, bit 1 bold, bit 2 italic: what the text asks for. A face
  // is chosen by them (and FontWeight) among the registered faces of the
  // family; the engine draws a style synthetically only where the chosen
  // face lacks it (a bold face is not made bolder).
  std::uint8_t FontFlags = 0;
  // The weight asked for, 1 to 1000; 0 takes it from the flags (bold 700,
  // thin 100, otherwise 400).
  std::uint16_t FontWeight = 0;
  double FontSize = 12;
  std::uint8_t TextAnchorX = 0;  // 0 left, 1 middle, 2 right
  std::uint8_t TextAnchorY = 0;  // 0 top, 1 middle, 2 bottom
  double LetterSpacing = 0;
  std::u16string Text;
  double TextWidth = 0, TextHeight = 0;
  // Commands the outline may take (not stored in files): beyond them Update
  // and BuildOutline throw ETrueTypeFontLimit, so that a long text cannot
  // take unbounded memory. As many as a shape may hold by default.
  std::int64_t MaxCommands = kMaxMovieCommands;
};

}  // namespace gd::vector
