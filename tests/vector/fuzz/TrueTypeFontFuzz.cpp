// libFuzzer target: font set-up, character lookups, every glyph (up to 256)
// at two sizes with hinting and as polygons, and text measure and layout.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vector/TrueTypeFont.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<gd::vector::TTrueTypeFont> font;
  try {
    font = gd::vector::TTrueTypeFont::Create(std::vector<std::uint8_t>(data, data + size));
  } catch (const gd::vector::ETrueTypeFont&) {
    return 0;
  }
  for (std::uint32_t code : {0u, 0x20u, 0x41u, 0xE9u, 0x3042u, 0xFFFFu, 0x1F600u, 0x10FFFFu, 0xFFFFFFFFu})
    font->GetGlyphIndex(code, 0);
  gd::vector::TTrueTypeFontGlyphBuffer buffer;
  gd::vector::TTrueTypeFontPolygonBuffer polygon;
  font->Hinting = true;
  for (const std::int32_t px : {-12, -33}) {
    try {
      font->SetSize(px);
    } catch (const gd::vector::ETrueTypeFont&) {
    }
    const std::int32_t count = font->CountGlyphs < 256 ? font->CountGlyphs : 256;
    for (std::int32_t g = 0; g < count; ++g) {
      font->ResetGlyphBuffer(buffer);
      try {
        font->FillGlyphBuffer(buffer, g);
      } catch (const gd::vector::ETrueTypeFont&) {
        // The glyph's program failed; its points stay scaled but unhinted.
      }
      font->ResetPolygonBuffer(polygon);
      font->FillPolygonBuffer(polygon, buffer);
    }
  }
  font->Hinting = false;
  font->IgnoreHinting = true;
  for (const std::int32_t style : {0, 5, 2}) {
    font->Style = style;
    font->SetSize(48);
    font->GetTextWidth("AVA Wo\xC3\xA9");
    font->GetTextHeight("AVA Wo\xC3\xA9");
    font->ResetPolygonBuffer(polygon);
    font->FillTextPolygonBuffer(polygon, "AVA Wo\xC3\xA9", 0, 0);
  }
  return 0;
}
