/*
 * Draws the clip of a pattern as a row of bitmap strips, so that a long duration needs no single
 * wide bitmap. UpdateClipBitmaps turns the duration into a pixel width, compares it and the other
 * parameters with the cached ones, and fills the visible strips that differ. Each strip remembers
 * per variant what it was drawn with, so two variants share one row. The lists cast their items to
 * patterns and orders, and orders are sorted in place.
 */
#include "project/EnginePattern.h"

#include <algorithm>
#include <cstring>

#include "project/MusicTiming.h"

namespace gd {

void TClipBitmap::SetSize(std::int32_t width, std::int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == Width && height == Height) return;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // Rows are copied one by one because the stride changes: from 4x2 to 6x3, two rows of 16 bytes
  // go into rows of 24, and the added columns and row stay zero.
  const std::size_t rowBytes = static_cast<std::size_t>(std::min(width, Width)) * 4;
  for (std::int32_t y = 0; y < std::min(height, Height); ++y) {
    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4,
                Pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) * 4, rowBytes);
  }
  Pixels = std::move(pixels);
  Width = width;
  Height = height;
}

void TClipBitmap::Fill(std::int32_t color) {
  const auto c = static_cast<std::uint32_t>(color);
  // Red is the low byte, so 0x0000FF becomes 00 00 FF FF in BGRA order and FF 00 00 FF otherwise;
  // the top byte is ignored and alpha is opaque.
  const std::uint8_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  const std::uint8_t px[4] = {PixelFormat == cpfBGRA8 ? b : r, g, PixelFormat == cpfBGRA8 ? r : b, 0xFF};
  for (std::size_t i = 0; i + 4 <= Pixels.size(); i += 4) std::memcpy(&Pixels[i], px, 4);
}

// The strips are not copied; a new Duration that changes the clip width is noticed by the next
// UpdateClipBitmaps.
void TEnginePattern::Assign(const TEnginePattern& source) {
  Name = source.Name;
  Duration = source.Duration;
  SceneID = source.SceneID;
}

void TEnginePattern::UpdateClipBitmaps(std::int32_t zoom, std::int32_t height, std::int32_t visibleLeft,
                                       std::int32_t visibleRight, std::int32_t fillColor,
                                       std::int32_t lineColor, std::int32_t pixelFormat,
                                       std::int32_t variant) {
  if (variant != 0 && variant != 1) return;
  const auto v = static_cast<std::size_t>(variant);
  const std::int32_t clipWidth = TicksToPixels(Duration, zoom);

  const auto drawnWithCurrent = [&](const TEnginePatternBitmap& strip) {
    return strip.ClipWidths[v] == clipWidth && strip.Heights[v] == height && strip.Zooms[v] == zoom &&
           strip.FillColors[v] == fillColor && strip.LineColors[v] == lineColor &&
           strip.PixelFormats[v] == pixelFormat;
  };

  bool upToDate = !ClipBitmapsDirty && CachedClipWidth == clipWidth && CachedHeights[v] == height &&
                  CachedZoom == zoom && CachedVisibleRight == visibleRight &&
                  CachedFillColor == fillColor && CachedLineColor == lineColor &&
                  CachedPixelFormat == pixelFormat;
  // visibleLeft needs no cached value: a strip skipped on the left has no bitmap or an outdated
  // one, which fails this test and lets the loop below run again.
  for (const auto& strip : ClipBitmaps) {
    if (!upToDate) break;
    upToDate = strip.Bitmaps[v] != nullptr && drawnWithCurrent(strip);
  }
  if (upToDate) return;

  CachedClipWidth = clipWidth;
  CachedHeights[v] = height;
  CachedZoom = zoom;
  CachedVisibleRight = visibleRight;
  CachedFillColor = fillColor;
  CachedLineColor = lineColor;
  CachedPixelFormat = pixelFormat;
  ClipBitmapsDirty = false;

  std::size_t k = 0;
  std::int32_t x = 0;
  while (x <= clipWidth && x <= visibleRight) {
    std::int32_t w = clipWidth - x;
    if (w <= 0) break;
    w = std::min(w, kStripWidth);
    if (k == ClipBitmaps.size()) ClipBitmaps.emplace_back();
    TEnginePatternBitmap& strip = ClipBitmaps[k];
    // Strips left of the view are passed over but still counted, so index k keeps standing for the
    // same x position.
    if (x + w >= visibleLeft) {
      auto& bitmap = strip.Bitmaps[v];
      // A new bitmap is always drawn, whatever values the strip remembers.
      const bool created = bitmap == nullptr;
      if (created) bitmap = std::make_unique<TClipBitmap>();
      bitmap->SetSize(w, height);
      if (created || !drawnWithCurrent(strip)) {
        strip.ClipWidths[v] = clipWidth;
        strip.Heights[v] = height;
        strip.Zooms[v] = zoom;
        strip.FillColors[v] = fillColor;
        strip.LineColors[v] = lineColor;
        strip.PixelFormats[v] = pixelFormat;
        bitmap->PixelFormat = pixelFormat;
        bitmap->Fill(fillColor);
        bitmap->PenColor = lineColor;
        bitmap->PenWidth = 1;
      }
    }
    x += w;
    ++k;
  }
  // Drops strips past the clip's end or the right edge, for both variants; a clip of zero width
  // leaves none.
  ClipBitmaps.resize(std::min(k, ClipBitmaps.size()));
}

void TEnginePatternOrder::Assign(const TEnginePatternOrder& source) {
  Time = source.Time;
  Duration = source.Duration;
  Pattern = source.Pattern;
}

TEnginePattern* TEnginePatternList::GetPattern(std::int32_t index) const {
  // An item of another type gives null, so callers have to check.
  return dynamic_cast<TEnginePattern*>(GetItem(index));
}

TEnginePatternOrder* TEnginePatternOrderList::GetOrder(std::int32_t index) const {
  return dynamic_cast<TEnginePatternOrder*>(GetItem(index));
}

void TEnginePatternOrderList::SortByTime() {
  // Gnome sort: stable and in place, swapping only when the later order
  // starts strictly earlier.
  const auto time = [this](std::int32_t i) {
    const TEnginePatternOrder* order = GetOrder(i);
    return order ? order->Time : 0;
  };
  std::int32_t i = 0;
  while (i < Count() - 1) {
    if (time(i) > time(i + 1)) {
      Exchange(i, i + 1);
      // Steps back to compare the moved order with its new predecessor; at index 0 there is none.
      // Times 3,1,2 become 1,3,2, then 1,2,3.
      if (i > 0) --i; else ++i;
    } else {
      ++i;
    }
  }
}

}  // namespace gd
