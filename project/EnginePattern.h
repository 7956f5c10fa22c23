// Patterns (a scene shown for a duration) and pattern orders (a pattern
// placed on a track at a music tick), with their lists.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "project/VexaClass.h"

namespace gd {

class TEngineTrack;

// Byte orders of the timeline's clip strips.
enum TClipPixelFormat : std::int32_t {
  cpfRGBA8 = 0,  // bytes R, G, B, A
  cpfBGRA8 = 1,  // bytes B, G, R, A (a little-endian 0xAARRGGBB word)
};

// One bitmap of a clip strip: 8-bit pixels with alpha 255, top row first.
// The timeline's painter draws into it after UpdateClipBitmaps filled it;
// PenColor and PenWidth are the pen it is to draw with.
struct TClipBitmap {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t PixelFormat = cpfRGBA8;
  std::int32_t PenColor = 0;  // 0x00BBGGRR
  std::int32_t PenWidth = 1;
  std::vector<std::uint8_t> Pixels;  // Width * Height * 4

  // Keeps the pixels of the rows and columns that stay; new ones are zero.
  void SetSize(std::int32_t width, std::int32_t height);
  // color is 0x00BBGGRR, red in the low byte.
  void Fill(std::int32_t color);
};

// One strip (at most 320 pixels wide) of a pattern's timeline clip, with a
// bitmap and the values it was drawn with for each of the two variants.
struct TEnginePatternBitmap {
  std::array<std::unique_ptr<TClipBitmap>, 2> Bitmaps;
  std::array<std::int32_t, 2> ClipWidths{-1, -1};
  std::array<std::int32_t, 2> Heights{-1, -1};
  std::array<std::int32_t, 2> Zooms{-1, -1};
  std::array<std::int32_t, 2> FillColors{-1, -1};
  std::array<std::int32_t, 2> LineColors{-1, -1};
  std::array<std::int32_t, 2> PixelFormats{-1, -1};
};

class TEnginePattern : public TVexaClass {
 public:
  static constexpr std::int32_t kStripWidth = 320;

  std::int32_t ID = 0;  // links orders to patterns in the project file only
  std::string Name;
  std::uint16_t SceneID = 0;
  std::int32_t Duration = 0;  // ticks
  std::vector<TEnginePatternBitmap> ClipBitmaps;
  std::int32_t CachedClipWidth = -1;
  std::array<std::int32_t, 2> CachedHeights{-1, -1};
  std::int32_t CachedZoom = -1;
  bool ClipBitmapsDirty = true;
  std::int32_t CachedVisibleRight = -1;
  std::int32_t CachedFillColor = 0;
  std::int32_t CachedLineColor = 0;
  std::int32_t CachedPixelFormat = 4;  // matches no request

  // Copies Name, Duration and SceneID.
  void Assign(const TEnginePattern& source);
  // Brings the strips of one variant (0 or 1) up to date for the clip width
  // TicksToPixels(Duration, zoom): strips up to visibleRight exist, those
  // reaching visibleLeft have a bitmap of the strip's width and this height
  // filled with fillColor; strips beyond are freed.
  void UpdateClipBitmaps(std::int32_t zoom, std::int32_t height, std::int32_t visibleLeft,
                         std::int32_t visibleRight, std::int32_t fillColor, std::int32_t lineColor,
                         std::int32_t pixelFormat, std::int32_t variant);
};

class TEnginePatternOrder : public TVexaClass {
 public:
  explicit TEnginePatternOrder(TEngineTrack* owner) : Track(owner) {}

  std::int32_t Time = 0;      // start, ticks
  std::int32_t Duration = 0;  // ticks
  TEnginePattern* Pattern = nullptr;  // not owned; an item of Patterns
  TEngineTrack* Track = nullptr;      // the owning track

  // Copies Time, Duration and Pattern.
  void Assign(const TEnginePatternOrder& source);
};

class TEnginePatternList : public TEngineClassList {
 public:
  // Null outside the list or when the item is no pattern.
  TEnginePattern* GetPattern(std::int32_t index) const;
};

class TEnginePatternOrderList : public TEngineClassList {
 public:
  TEnginePatternOrder* GetOrder(std::int32_t index) const;
  void SetOrder(std::int32_t index, TEnginePatternOrder* order) { SetItem(index, order); }
  // Stable sort by Time, ascending.
  void SortByTime();
};

}  // namespace gd
