#include <gtest/gtest.h>

#include <vector>

#include "project/EnginePattern.h"
#include "project/Globals.h"

namespace {

using namespace gd;

class ProjectEnginePattern : public ::testing::Test {
 protected:
  void SetUp() override {
    ProjectGlobalsDone();
    ProjectGlobalsInit();
    Project.TicksPerRow = 6;
  }
  void TearDown() override {
    ProjectGlobalsDone();
    ProjectGlobalsInit();
  }

  static std::vector<std::int32_t> StripWidths(const TEnginePattern& p, int variant) {
    std::vector<std::int32_t> widths;
    for (const auto& strip : p.ClipBitmaps) {
      const auto& bitmap = strip.Bitmaps[static_cast<std::size_t>(variant)];
      widths.push_back(bitmap ? bitmap->Width : -1);
    }
    return widths;
  }
};

TEST_F(ProjectEnginePattern, StripsAreAtMost320PixelsWide) {
  TEnginePattern p;
  p.Duration = 700;  // at zoom 3 and 6 ticks per row a tick is a pixel
  p.UpdateClipBitmaps(3, 20, 0, 10000, 0x0000FF, 0xFFFFFF, cpfRGBA8, 0);
  EXPECT_EQ(StripWidths(p, 0), (std::vector<std::int32_t>{320, 320, 60}));
  EXPECT_EQ(StripWidths(p, 1), (std::vector<std::int32_t>{-1, -1, -1}));
  EXPECT_EQ(p.ClipBitmaps[2].Bitmaps[0]->Height, 20);
  EXPECT_EQ(p.CachedClipWidth, 700);
  EXPECT_FALSE(p.ClipBitmapsDirty);

  // Only strips up to the visible right end remain.
  p.UpdateClipBitmaps(3, 20, 0, 300, 0x0000FF, 0xFFFFFF, cpfRGBA8, 0);
  EXPECT_EQ(StripWidths(p, 0), (std::vector<std::int32_t>{320}));

  // Strips that end left of the visible range exist without bitmaps.
  TEnginePattern q;
  q.Duration = 700;  // at zoom 3 and 6 ticks per row a tick is a pixel
  q.UpdateClipBitmaps(3, 20, 500, 10000, 0x0000FF, 0xFFFFFF, cpfRGBA8, 1);
  EXPECT_EQ(StripWidths(q, 1), (std::vector<std::int32_t>{-1, 320, 60}));
}

TEST_F(ProjectEnginePattern, BitmapsAreFilledWithTheFillColour) {
  TEnginePattern p;
  p.Duration = 5;  // at zoom 3 and 6 ticks per row a tick is a pixel
  p.UpdateClipBitmaps(3, 2, 0, 100, 0x00332211, 0x00ABCDEF, cpfRGBA8, 0);
  const TClipBitmap& bitmap = *p.ClipBitmaps[0].Bitmaps[0];
  ASSERT_EQ(bitmap.Pixels.size(), 5u * 2u * 4u);
  for (std::size_t i = 0; i < bitmap.Pixels.size(); i += 4) {
    EXPECT_EQ(bitmap.Pixels[i], 0x11);
    EXPECT_EQ(bitmap.Pixels[i + 1], 0x22);
    EXPECT_EQ(bitmap.Pixels[i + 2], 0x33);
    EXPECT_EQ(bitmap.Pixels[i + 3], 0xFF);
  }
  EXPECT_EQ(bitmap.PenColor, 0x00ABCDEF);
  EXPECT_EQ(bitmap.PenWidth, 1);

  // Another byte order redraws the strip.
  p.UpdateClipBitmaps(3, 2, 0, 100, 0x00332211, 0x00ABCDEF, cpfBGRA8, 0);
  const TClipBitmap& bgra = *p.ClipBitmaps[0].Bitmaps[0];
  EXPECT_EQ(bgra.Pixels[0], 0x33);
  EXPECT_EQ(bgra.Pixels[2], 0x11);
}

TEST_F(ProjectEnginePattern, UpToDateStripsAreNotRedrawn) {
  TEnginePattern p;
  p.Duration = 400;  // at zoom 3 and 6 ticks per row a tick is a pixel
  p.UpdateClipBitmaps(3, 10, 0, 1000, 0x00FF0000, 0, cpfRGBA8, 0);
  TClipBitmap* first = p.ClipBitmaps[0].Bitmaps[0].get();
  first->Pixels[0] = 0x42;  // the painter drew into it
  p.UpdateClipBitmaps(3, 10, 0, 1000, 0x00FF0000, 0, cpfRGBA8, 0);
  EXPECT_EQ(p.ClipBitmaps[0].Bitmaps[0].get(), first);
  EXPECT_EQ(first->Pixels[0], 0x42);

  // A new height redraws; the other variant is independent.
  p.UpdateClipBitmaps(3, 12, 0, 1000, 0x00FF0000, 0, cpfRGBA8, 0);
  EXPECT_EQ(first->Height, 12);
  EXPECT_EQ(first->Pixels[0], 0x00);
  p.UpdateClipBitmaps(3, 30, 0, 1000, 0x000000FF, 0, cpfRGBA8, 1);
  EXPECT_EQ(p.ClipBitmaps[0].Bitmaps[1]->Height, 30);
  EXPECT_EQ(p.ClipBitmaps[0].Bitmaps[0]->Height, 12);

  // Marking the pattern dirty redraws nothing that is current, but brings
  // back the strips that a narrower view had freed.
  p.UpdateClipBitmaps(3, 12, 0, 100, 0x00FF0000, 0, cpfRGBA8, 0);
  EXPECT_EQ(p.ClipBitmaps.size(), 1u);
  p.ClipBitmapsDirty = true;
  p.UpdateClipBitmaps(3, 12, 0, 1000, 0x00FF0000, 0, cpfRGBA8, 0);
  EXPECT_EQ(StripWidths(p, 0), (std::vector<std::int32_t>{320, 80}));
}

TEST_F(ProjectEnginePattern, ZoomAndGridSetTheClipWidth) {
  struct Case {
    std::int32_t ticksPerRow, zoom, duration, width;
  };
  const Case cases[] = {
      {6, 1, 60, 20}, {6, 0, 60, 20}, {6, -1, 60, 10}, {4, 2, 10, 10}, {6, 3, 0, 0},
      {0, 3, 12, 12},  // no grid: six ticks per row
      {6, 3, -50, -50},
  };
  for (const Case& c : cases) {
    Project.TicksPerRow = c.ticksPerRow;
    TEnginePattern p;
    p.Duration = c.duration;
    p.UpdateClipBitmaps(c.zoom, 4, 0, 100000, 0, 0, cpfRGBA8, 0);
    EXPECT_EQ(p.CachedClipWidth, c.width) << c.ticksPerRow << " " << c.zoom;
    std::int32_t sum = 0;
    for (const auto& strip : p.ClipBitmaps) sum += strip.Bitmaps[0]->Width;
    EXPECT_EQ(sum, std::max(c.width, 0));
  }
}

TEST_F(ProjectEnginePattern, BadVariantsAndSizesDoNothingHarmful) {
  TEnginePattern p;
  p.Duration = 100;  // at zoom 3 and 6 ticks per row a tick is a pixel
  p.UpdateClipBitmaps(3, 10, 0, 1000, 0, 0, cpfRGBA8, 2);
  p.UpdateClipBitmaps(3, 10, 0, 1000, 0, 0, cpfRGBA8, -1);
  EXPECT_TRUE(p.ClipBitmaps.empty());
  p.UpdateClipBitmaps(3, -10, 0, 1000, 0, 0, cpfRGBA8, 0);
  ASSERT_EQ(p.ClipBitmaps.size(), 1u);
  EXPECT_EQ(p.ClipBitmaps[0].Bitmaps[0]->Height, 0);
  EXPECT_TRUE(p.ClipBitmaps[0].Bitmaps[0]->Pixels.empty());
}

}  // namespace
