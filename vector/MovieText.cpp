// Text shapes and the registered movie fonts.
#include "vector/MovieText.h"

#include <algorithm>
#include <cmath>

#include "platform/Files.h"
#include "vector/UCS4.h"

namespace gd::vector {

namespace {

std::string Key(std::string_view text) { return TrimText(LowerText(text)); }

std::u16string ToUTF16(std::string_view s) {
  return UTF8TextToUTF16(s);
}

// The name key of a UTF-16 name: ASCII capitals lowered, characters up to
// 32 trimmed from both ends; other characters stay as they are.
std::u16string NameKey(std::u16string_view name) {
  std::u16string s(name);
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  std::size_t a = 0, b = s.size();
  while (a < b && s[a] <= 32) ++a;
  while (b > a && s[b - 1] <= 32) --b;
  return s.substr(a, b - a);
}

// The XML reader trims the white space around a text and folds each run of
// it into one blank; a text's blanks place its glyphs, though (a run of an
// SVG text that starts with a blank starts one blank's advance later). So
// every run of white space the reader would change (one at either end, or
// any but a single blank) goes into a CDATA section, which it keeps byte
// for byte; the rest stays text, and a text without such runs is written
// as before.
void WriteTextKeepingBlanks(TXMLTag& element, const std::string& text) {
  auto white = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t start = 0;  // of the text not yet written
  for (std::size_t i = 0; i < text.size();) {
    if (!white(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && white(text[end])) ++end;
    if (i > 0 && end < text.size() && end - i == 1 && text[i] == ' ') {
      i = end;
      continue;
    }
    if (i > start) element.AddNew<TXMLText>(text.substr(start, i - start));
    element.AddNew<TXMLCDataTag>(text.substr(i, end - i));
    start = i = end;
  }
  if (start < text.size() || element.Items.Count() == 0) element.AddNew<TXMLText>(text.substr(start));
}

const TXMLTag* AsTag(const TXMLItem* item) {
  return item != nullptr && item->Kind() == TXMLItemKind::Tag ? static_cast<const TXMLTag*>(item) : nullptr;
}

}  // namespace

std::vector<TMovieFontEntry>& MovieFonts() {
  static std::vector<TMovieFontEntry> fonts;
  return fonts;
}

TTrueTypeFont& RegisterMovieFontData(std::vector<std::uint8_t> bytes, std::string fileName) {
  auto font = TTrueTypeFont::Create(std::move(bytes));
  // Text shapes never hint (ApplyFontSettings turns hinting off), so the
  // control value program need not run at their size changes: a program
  // that stops with an error (INSTCTRL, say) cannot stop a movie.
  font->IgnoreHinting = true;
  TTrueTypeFont& raw = *font;
  MovieFonts().push_back({std::move(font), std::move(fileName)});
  return raw;
}

TTrueTypeFont& RegisterMovieFont(const std::filesystem::path& path) {
  // Through the platform's reader: a font is an input of the run, which no
  // output of it may replace.
  return RegisterMovieFontData(platform::ReadWholeFile(path), path.filename().string());
}

void ClearMovieFonts() { MovieFonts().clear(); }

TTrueTypeFont* MatchMovieFontFace(const std::vector<TTrueTypeFont*>& faces, std::int32_t weight, bool italic) {
  // Width: normal (5), else narrower ones from the nearest, else wider
  // ones from the nearest.
  auto widthRank = [](std::int32_t w) { return w <= 5 ? 5 - w : w; };
  std::int32_t width = -1;
  for (const TTrueTypeFont* f : faces)
    if (width < 0 || widthRank(f->WidthClass) < widthRank(width)) width = f->WidthClass;
  const bool anyStyled = std::any_of(faces.begin(), faces.end(), [&](const TTrueTypeFont* f) {
    return f->WidthClass == width && f->Italic == italic;
  });
  // Lower ranks are tried first: (step, distance from the weight asked).
  auto rank = [&](std::int32_t w) -> std::pair<int, std::int32_t> {
    if (w == weight) return {0, 0};
    if ((weight == 400 && w == 500) || (weight == 500 && w == 400)) return {1, 0};
    const bool lighter = w < weight;
    const bool lighterFirst = weight <= 500;
    return {lighter == lighterFirst ? 2 : 3, lighter ? weight - w : w - weight};
  };
  TTrueTypeFont* best = nullptr;
  std::pair<int, std::int32_t> bestRank;
  for (TTrueTypeFont* f : faces) {
    if (f->WidthClass != width || (anyStyled && f->Italic != italic)) continue;
    const auto r = rank(f->Weight);
    if (best == nullptr || r < bestRank) {
      best = f;
      bestRank = r;
    }
  }
  return best;
}

TMovieText::TMovieText(TMovie* movie, TMovieObject* parent) : TMovieGraphic(movie, parent) {}

std::string TMovieText::LayoutText() const { return Text.empty() ? std::string("-") : UTF16TextToUTF8(Text); }

void TMovieText::ApplyFontSettings() {
  // Only what the face lacks is drawn synthetically.
  const bool bold = (FontFlags & 2) != 0 && Font->Weight < 600;
  const bool thin = (FontFlags & 1) != 0 && Font->Weight > 300;
  const bool italic = (FontFlags & 4) != 0 && !Font->Italic;
  Font->Style = bold ? (italic ? 5 : 4) : thin ? (italic ? 3 : 2) : italic ? 1 : 0;
  // Spacing and size are clamped before they become 32-bit engine values.
  const double spacing = std::nearbyint(LetterSpacing * 64);
  Font->LetterSpacingX = std::isnan(spacing) ? 0 : static_cast<std::int32_t>(std::clamp(spacing, -1073741824.0, 1073741824.0));
  Font->Hinting = false;
  const double size = std::isnan(FontSize) ? 0 : std::trunc(std::clamp(FontSize, -kMaxMovieFontSize, kMaxMovieFontSize));
  Font->SetSize(static_cast<std::int32_t>(size));
  FontScale = Font->GetScale();
  FontInverseScale = 1 / FontScale;
}

void TMovieText::Update() {
  Font = nullptr;
  auto& fonts = MovieFonts();
  // The faces of the family named: of its typographic family (Thin, Light
  // and Black faces among them), failing that of the family its name
  // record 1 gives ("DejaVu Sans ExtraLight" names that face alone);
  // failing that the font of the file named; failing that the faces of the
  // first font's typographic family.
  std::vector<TTrueTypeFont*> family;
  auto facesOf = [&](const std::u16string& key, bool typographic) {
    for (auto& entry : fonts)
      if (NameKey(ToUTF16(typographic ? entry.Font->FamilyName : entry.Font->FontName)) == key)
        family.push_back(entry.Font.get());
  };
  const std::u16string key = NameKey(FontName);
  facesOf(key, true);
  if (family.empty()) facesOf(key, false);
  if (family.empty()) {
    const std::string fileKey = Key(FontFileName);
    for (auto& entry : fonts)
      if (Key(entry.FileName) == fileKey) {
        Font = entry.Font.get();
        break;
      }
    if (Font == nullptr && !fonts.empty()) facesOf(NameKey(ToUTF16(fonts.front().Font->FamilyName)), true);
  }
  if (!family.empty()) {
    const std::int32_t weight = FontWeight != 0         ? FontWeight
                                : (FontFlags & 2) != 0 ? 700
                                : (FontFlags & 1) != 0 ? 100
                                                       : 400;
    Font = MatchMovieFontFace(family, weight, (FontFlags & 4) != 0);
  }
  if (Font != nullptr) {
    ApplyFontSettings();
    const std::string text = LayoutText();
    TextWidth = static_cast<float>(Font->Scale(Font->GetTextWidth(text))) / 64.0f;
    TextHeight = static_cast<float>(Font->Scale(Font->GetTextHeight(text))) / 64.0f;
  } else {
    TextWidth = TextHeight = 0;
  }
  TMovieGraphic::Update();
}

void TMovieText::BuildOutline() {
  TMovieGraphic::BuildOutline();
  if (Font == nullptr) return;
  ApplyFontSettings();
  const std::string text = LayoutText();
  std::int32_t x = 0, y = 0;
  if (TextAnchorX == 1 || TextAnchorX == 2) {
    const std::int32_t w = Font->GetTextWidth(text);
    x = TextAnchorX == 1 ? -(w / 2) : -w;
  }
  if (TextAnchorY == 1 || TextAnchorY == 2) {
    const std::int32_t h = Font->GetTextHeight(text);
    y = TextAnchorY == 1 ? -(h / 2) : -h;
  }
  Font->ResetPolygonBuffer(PolygonBuffer);
  Font->FillTextPolygonBuffer(PolygonBuffer, text, x, y, MaxCommands);
  Commands.clear();
  Commands.reserve(static_cast<std::size_t>(PolygonBuffer.CountCommands));
  for (std::int32_t i = 0; i < PolygonBuffer.CountCommands; ++i) {
    const auto& c = PolygonBuffer.Commands[static_cast<std::size_t>(i)];
    TMovieGraphicPathCommand out;
    auto px = [](std::int32_t v) { return static_cast<double>(static_cast<float>(v) / 256.0f); };
    switch (c.CommandType) {
      case pctMoveTo:
      case pctLineTo:
        out.Kind = c.CommandType == pctMoveTo ? mgpcMoveTo : mgpcLineTo;
        out.X = px(c.Points[0].X);
        out.Y = px(c.Points[0].Y);
        break;
      case pctCurveTo:
        out.Kind = mgpcQuadraticCurveTo;
        out.C1X = px(c.Points[0].X);
        out.C1Y = px(c.Points[0].Y);
        out.X = px(c.Points[1].X);
        out.Y = px(c.Points[1].Y);
        break;
      case pctClose:
        out.Kind = mgpcClose;
        break;
      default:
        Commands.clear();
        return;
    }
    Commands.push_back(out);
  }
}

bool TMovieText::LoadFromXMLTag(const TXMLItem& tag) {
  TMovieGraphic::LoadFromXMLTag(tag);
  static const char* const kAnchorsX[] = {"left", "middle", "right"};
  static const char* const kAnchorsY[] = {"top", "middle", "bottom"};
  auto anchor = [](const char* const (&words)[3], const std::string& text, std::uint8_t& value) {
    const std::string k = Key(text);
    for (std::uint8_t i = 0; i < 3; ++i)
      if (k == words[i]) value = i;
  };
  for (const auto& child : tag.Items) {
    const TXMLTag* e = AsTag(child.get());
    if (e == nullptr) continue;
    if (e->Name == "font") {
      FontName = ToUTF16(e->GetParameter("name", ""));
      FontFileName = e->GetParameter("filename", "");
      FontFlags = 0;
      if (TextToBoolean(e->GetParameter("thin", "false"))) FontFlags |= 1;
      if (TextToBoolean(e->GetParameter("bold", "false"))) FontFlags |= 2;
      if (TextToBoolean(e->GetParameter("italic", "false"))) FontFlags |= 4;
      const double weight = TextToFloat(e->GetParameter("weight", "0"));
      FontWeight = weight >= 1 && weight <= 1000 ? static_cast<std::uint16_t>(weight) : 0;
      anchor(kAnchorsX, e->GetParameter("textanchorx", "left"), TextAnchorX);
      anchor(kAnchorsY, e->GetParameter("textanchory", "top"), TextAnchorY);
      LetterSpacing = TextToFloat(e->GetParameter("letterspacing", "0"));
      FontSize = TextToFloat(e->GetParameter("size", "12"));
    } else if (e->Name == "text") {
      // CDATA sections hold the white space the reader would fold (see
      // SaveToXMLTag).
      std::string text;
      for (const auto& t : e->Items)
        if (t->Kind() == TXMLItemKind::Text || t->Kind() == TXMLItemKind::CData)
          text += static_cast<const TXMLTextItem&>(*t).Text;
      Text = ToUTF16(text);
    }
  }
  return true;
}

bool TMovieText::SaveToXMLTag(TXMLItem& tag) const {
  TMovieGraphic::SaveToXMLTag(tag);
  static const char* const kAnchorsX[] = {"left", "middle", "right"};
  static const char* const kAnchorsY[] = {"top", "middle", "bottom"};
  TXMLTag& font = *tag.AddNew<TXMLTag>("font");
  font.AddParameter("name", UTF16TextToUTF8(FontName));
  font.AddParameter("filename", FontFileName);
  font.AddParameter("thin", (FontFlags & 1) != 0 ? "true" : "false");
  font.AddParameter("bold", (FontFlags & 2) != 0 ? "true" : "false");
  font.AddParameter("italic", (FontFlags & 4) != 0 ? "true" : "false");
  if (FontWeight != 0) font.AddParameter("weight", std::to_string(FontWeight));
  if (TextAnchorX <= 2) font.AddParameter("textanchorx", kAnchorsX[TextAnchorX]);
  if (TextAnchorY <= 2) font.AddParameter("textanchory", kAnchorsY[TextAnchorY]);
  font.AddParameter("letterspacing", FloatToText(LetterSpacing));
  font.AddParameter("size", FloatToText(FontSize));
  WriteTextKeepingBlanks(*tag.AddNew<TXMLTag>("text"), UTF16TextToUTF8(Text));
  return true;
}

}  // namespace gd::vector
