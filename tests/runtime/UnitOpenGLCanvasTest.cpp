/*
 * Draws through a canvas into an off-screen framebuffer and compares the pixels read back with
 * coverage, blending and glyph shapes worked out on the CPU. The fixture makes a context, a canvas
 * and a transparent framebuffer of the same size for each test. Within a test the order is
 * BeginDraw, draw calls, Flush, ReadBack, and then pixel lookups, since drawing gathers in a batch
 * until it is flushed. Some tests look at the batch's vertex, index and draw call counts instead.
 * Text metrics and the layout of the font table are checked without a context.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/HeadlessGL.h"
#include "runtime/SDFFontTable.h"
#include "runtime/UnitOpenGLCanvas.h"

namespace gd {
namespace {

// The surface, the canvas and the viewport share this size, so one canvas unit is one pixel. It
// holds exactly three glyph cells of 64 x 128, which the text test at size 128 fills.
constexpr int kWidth = 192;
constexpr int kHeight = 128;

using Pixel = std::array<int, 4>;

// Components of 0 or 1 come back as exactly 0 or 255, so pixels can be compared without a
// tolerance.
const TdkVector4 kRed{1, 0, 0, 1};
const TdkVector4 kGreen{0, 1, 0, 1};
const TdkVector4 kWhite{1, 1, 1, 1};

// The table runs by layer, then row, then column, one byte per texel. With cells 64 wide, row 2,
// column 3 lies 2 * 64 + 3 = 131 bytes into its layer. The arguments are not checked against the
// table's size.
std::uint8_t TableAt(int layer, int row, int column) {
  return SDFFontTable()[static_cast<std::size_t>(layer) * kSDFFontLayerSize +
                        static_cast<std::size_t>(row) * kSDFFontCellWidth + static_cast<std::size_t>(column)];
}

// A pbuffer context, a canvas on it, and the framebuffer read back with row
// 0 at the top (the canvas's own orientation).
class UnitOpenGLCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context has to exist before the canvas that draws with it.
    context_ = std::make_unique<platform::HeadlessGLContext>(
        platform::HeadlessGLOptions{.pbufferWidth = kWidth, .pbufferHeight = kHeight});
    canvas_ = std::make_unique<TOpenGLCanvas>();
    canvas_->Width = kWidth;
    canvas_->Height = kHeight;
    glViewport(0, 0, kWidth, kHeight);
    Clear(0, 0, 0, 0);
  }
  void TearDown() override {
    // Asked while the context still exists, so a GL error left behind by any test makes that test
    // fail.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The reverse of SetUp: the canvas goes while its context is still there.
    canvas_.reset();
    context_.reset();
  }

  static void Clear(float r, float g, float b, float a) {
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // Takes what has been drawn so far, so Flush must come first. GL delivers the bottom row first,
  // and the copy turns that round: row 0 here is GL's row 127.
  void ReadBack() {
    std::vector<std::uint8_t> bottomUp(static_cast<std::size_t>(kWidth) * kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    pixels_.resize(bottomUp.size());
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(&pixels_[static_cast<std::size_t>(y) * kWidth * 4],
                  &bottomUp[static_cast<std::size_t>(kHeight - 1 - y) * kWidth * 4], kWidth * 4);
    }
  }
  // Needs an earlier ReadBack and coordinates inside the framebuffer, as neither is checked. The
  // result is red, green, blue, alpha.
  Pixel At(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4;
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]};
  }
  bool Blank() const {
    for (std::uint8_t value : pixels_) {
      if (value != 0) return false;
    }
    return true;
  }
  // Every pixel whose centre lies inside one of the rectangles (x0, y0, x1,
  // y1) has `inside`, every other one is transparent black.
  void ExpectRectangles(const std::vector<std::array<float, 4>>& rects, const Pixel& inside) const {
    // All wrong pixels are counted, but only the first five are printed, so that a misplaced shape
    // does not flood the log.
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const float cx = x + 0.5f, cy = y + 0.5f;
        bool in = false;
        // The comparisons are strict, so a centre exactly on an edge counts as outside. Rectangles
        // passed in should keep their edges off the pixel centres, where the rasteriser's tie rule
        // would decide.
        for (const auto& r : rects) in = in || (cx > r[0] && cx < r[2] && cy > r[1] && cy < r[3]);
        const Pixel want = in ? inside : Pixel{0, 0, 0, 0};
        if (At(x, y) != want && ++wrong <= 5) {
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << At(x, y)[0] << " " << At(x, y)[1] << " "
                        << At(x, y)[2] << " " << At(x, y)[3] << ", want " << want[0] << " " << want[3];
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  std::unique_ptr<platform::HeadlessGLContext> context_;
  std::unique_ptr<TOpenGLCanvas> canvas_;
  std::vector<std::uint8_t> pixels_;
};

TEST_F(UnitOpenGLCanvasTest, FillRectCoversExactlyThePixelCentresInside) {
  // The second rectangle takes columns 20 to 29 but rows 31 to 33, since the centre 30.5 lies
  // above its top at 30.6. The third touches the right border, and the last is so narrow that it
  // contains no centre and must draw nothing.
  const std::vector<std::array<float, 4>> rects = {
      {2, 3, 10, 7}, {20.4f, 30.6f, 29.6f, 34.4f}, {100, 0, 192, 2}, {50, 50, 50.4f, 60}};
  canvas_->BeginDraw();
  for (const auto& r : rects) canvas_->FillRect(r[0], r[1], r[2], r[3], kGreen);
  canvas_->Flush();
  ReadBack();
  ExpectRectangles(rects, {0, 255, 0, 255});
}

TEST_F(UnitOpenGLCanvasTest, BlendingIsSourceOverWithSeparateAlpha) {
  // A background with alpha 0.5 lets the alpha rule be told apart from the colour rule. Over it,
  // red at 0.5 gives a colour of 0.5 and 0.5 but an alpha of 0.5 + 0.5 * 0.5 = 0.75, about 192.
  Clear(0, 0, 1, 0.5f);
  canvas_->BeginDraw();
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  canvas_->FillRect(0, 0, 8, 8, {1, 0, 0, 0.5f});
  canvas_->FillRect(8, 0, 16, 8, {0, 1, 0, 1});
  canvas_->FillRect(16, 0, 24, 8, {0, 1, 0, 0});
  canvas_->Flush();
  ReadBack();
  // Colour: src * a + dst * (1 - a); alpha: a + dst.a * (1 - a).
  const struct {
    int x;
    Pixel want;
  } cases[] = {{4, {128, 0, 128, 192}}, {12, {0, 255, 0, 255}}, {20, {0, 0, 255, 128}}};
  for (const auto& c : cases) {
    const Pixel got = At(c.x, 4);
    // A difference of 1 is allowed because halves may round either way in 8 bits.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1) << "x " << c.x << " channel " << i;
  }
}

TEST_F(UnitOpenGLCanvasTest, ClipRectCutsPixelsPerVertexBatch) {
  canvas_->Width = 0;  // BeginDraw never clips to less than one pixel
  canvas_->Height = -5;
  canvas_->BeginDraw();
  EXPECT_EQ(canvas_->ClipRect, (std::array<float, 4>{0, 0, 1, 1}));
  canvas_->Width = kWidth;
  canvas_->Height = kHeight;
  canvas_->BeginDraw();
  EXPECT_EQ(canvas_->ClipRect, (std::array<float, 4>{0, 0, kWidth, kHeight}));
  // BeginDraw sets the clip rectangle from the canvas size, so a narrower one has to be set after
  // it.
  canvas_->ClipRect = {4, 4, 8, 8};
  canvas_->FillRect(0, 0, 20, 20, kGreen);
  // A later clip rectangle does not change vertices already added.
  canvas_->ClipRect = {40, 40, 41, 42};
  canvas_->FillRect(30, 30, 60, 60, kGreen);
  canvas_->Flush();
  ReadBack();
  // Both fills went out in one flush and were still cut differently, so the clip rectangle travels
  // with the vertices.
  ExpectRectangles({{4, 4, 8, 8}, {40, 40, 41, 42}}, {0, 255, 0, 255});
}

TEST_F(UnitOpenGLCanvasTest, LinesAndRectanglesHaveSquareEnds) {
  canvas_->BeginDraw();
  // The width is the full width, and each end reaches half of it beyond its point: x 10 to 30 at
  // width 4 covers 8 to 32.
  canvas_->DrawLine(10, 20, 30, 20, 4, kRed);   // x 8..32, y 18..22
  canvas_->DrawLine(60, 10, 60, 30, 2, kRed);   // x 59..61, y 9..31
  // The outline is centred on the rectangle's edges, one unit to each side at width 2. Its outer
  // bounds are therefore 99 to 131 and 9 to 21, and the inside stays empty.
  canvas_->DrawRect(100, 10, 130, 20, 2, kRed);
  canvas_->DrawLine(150, 50, 150, 50, 6, kRed);  // zero length: nothing
  canvas_->Flush();
  ReadBack();
  ExpectRectangles({{8, 18, 32, 22},
                    {59, 9, 61, 31},
                    {99, 9, 131, 11},
                    {129, 9, 131, 21},
                    {99, 19, 131, 21},
                    {99, 9, 101, 21}},
                   {255, 0, 0, 255});
}

TEST_F(UnitOpenGLCanvasTest, DiagonalLineCoversItsBand) {
  canvas_->BeginDraw();
  canvas_->DrawLine(20, 20, 80, 80, 4, kWhite);
  canvas_->Flush();
  ReadBack();
  // Distance of each pixel centre from the line x = y, and along it.
  for (int y = 10; y < 95; ++y) {
    for (int x = 10; x < 95; ++x) {
      // The half width is 2. Centres between 1.8 and 2.2 from the middle are left unchecked, as
      // rounding at the slanted edge may decide them either way.
      const float across = std::fabs((x + 0.5f) - (y + 0.5f)) / std::sqrt(2.0f);
      const float along = ((x + 0.5f) + (y + 0.5f)) / std::sqrt(2.0f);
      // Distance along the line is measured from the origin, so the end points lie at 20 and 80
      // times sqrt 2; the square ends add another 2 beyond them.
      const bool inside = across < 1.8f && along > 20 * std::sqrt(2.0f) - 1.8f && along < 80 * std::sqrt(2.0f) + 1.8f;
      const bool outside = across > 2.2f || along < 20 * std::sqrt(2.0f) - 2.2f || along > 80 * std::sqrt(2.0f) + 2.2f;
      if (inside) {
        EXPECT_EQ(At(x, y)[0], 255) << x << "," << y;
      }
      if (outside) {
        EXPECT_EQ(At(x, y)[0], 0) << x << "," << y;
      }
    }
  }
}

// At one texel per pixel (size 128: a 64 x 128 cell) the ink follows the
// table: well inside the outline is opaque, well outside is untouched.
TEST_F(UnitOpenGLCanvasTest, TextInksWhereTheGlyphTableHasInk) {
  // The escape ends after C9 because "I" is not a hex digit.
  const std::string text = "W\xC9I";  // \xC9 checks bytes above 127 are unsigned layers
  canvas_->BeginDraw();
  canvas_->DrawText(text, 0, 0, 128, kWhite);
  canvas_->Flush();
  ReadBack();
  for (std::size_t k = 0; k < text.size(); ++k) {
    const int layer = static_cast<unsigned char>(text[k]);
    int inked = 0;
    for (int row = 0; row < kSDFFontCellHeight; ++row) {
      for (int column = 0; column < kSDFFontCellWidth; ++column) {
        const int value = TableAt(layer, row, column);
        // At size 128 a cell is 64 pixels wide, so character k starts at column 64 * k and texels
        // match pixels one to one.
        const int red = At(static_cast<int>(k) * 64 + column, row)[0];
        // Low values mean ink, with the outline at 128. Values from 113 to 143 are skipped, since
        // the smoothed edge gives them shades between 0 and 255.
        if (value <= 112) {
          EXPECT_EQ(red, 255) << "layer " << layer << " row " << row << " column " << column;
          ++inked;
        }
        if (value >= 144) {
          EXPECT_EQ(red, 0) << "layer " << layer << " row " << row << " column " << column;
        }
      }
    }
    // Without this, a layer with no ink would pass the loop above without one check of an opaque
    // pixel.
    EXPECT_GT(inked, 300) << "layer " << layer;
  }
}

TEST_F(UnitOpenGLCanvasTest, SmallTextInkAndSpaces) {
  canvas_->BeginDraw();
  canvas_->DrawText("I", 8, 8, 32, kWhite);   // cell x 8..24, y 8..40
  canvas_->DrawText("W", 40, 8, 32, kWhite);  // cell x 40..56
  canvas_->DrawText(" ", 80, 8, 32, kWhite);
  canvas_->DrawText("", 80, 8, 32, kWhite);
  // Three characters make three quads of four vertices; the space gets its quad too, although it
  // draws nothing.
  EXPECT_EQ(canvas_->VertexCount, 12);  // the empty text adds nothing
  canvas_->Flush();
  ReadBack();
  // Capitals span cell rows 24..99 of 128: y 14..32 here. "I": the stem in
  // the middle, nothing at the sides halfway up.
  EXPECT_GT(At(15, 23)[0], 200);
  EXPECT_EQ(At(9, 23)[0], 0);
  EXPECT_EQ(At(22, 23)[0], 0);
  EXPECT_EQ(At(15, 11)[0], 0);  // above the capitals
  EXPECT_EQ(At(15, 36)[0], 0);  // below the baseline
  // "W": strokes near both sides of the cell.
  EXPECT_GT(std::max(At(41, 16)[0], At(42, 16)[0]), 150);
  EXPECT_GT(std::max(At(53, 16)[0], At(54, 16)[0]), 150);
  // Everything right of x = 64 lies beyond the cell of "W", which ends at 56, so any alpha here
  // would come from the space.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 64; x < kWidth; ++x) ASSERT_EQ(At(x, y)[3], 0) << "space inked at " << x << "," << y;
  }
}

TEST(UnitOpenGLCanvas, TextMetrics) {
  const struct {
    const char* text;
    float size, width, height;
  } cases[] = {{"", 10, 0, 0}, {"abc", 10, 15, 10}, {"\xC3\xA9", 10, 10, 10}, {" ", 7, 3.5f, 7}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(TOpenGLCanvas::TextWidth(c.text, c.size), c.width) << c.text;
    EXPECT_FLOAT_EQ(TOpenGLCanvas::TextHeight(c.text, c.size), c.height) << c.text;
  }
}

TEST(UnitOpenGLCanvas, FontTableLayout) {
  for (int empty : {32, 129, 141, 143, 144, 157, 160}) {
    for (std::size_t i = 0; i < kSDFFontLayerSize; ++i) {
      // 255 is the value farthest outside an outline, so these layers draw nothing.
      ASSERT_EQ(SDFFontTable()[static_cast<std::size_t>(empty) * kSDFFontLayerSize + i], 255) << "code " << empty;
    }
  }
  int controlsWithInk = 0;
  for (int layer = 0; layer < kSDFFontLayers; ++layer) {
    // The starting values stand for a layer without ink, so one that has none keeps bottom at -1
    // and fails the range checks.
    int minimum = 255, top = kSDFFontCellHeight, bottom = -1;
    for (int row = 0; row < kSDFFontCellHeight; ++row) {
      for (int column = 0; column < kSDFFontCellWidth; ++column) {
        const int value = TableAt(layer, row, column);
        minimum = std::min(minimum, value);
        if (value < 128) {
          top = std::min(top, row);
          bottom = std::max(bottom, row);
        }
      }
    }
    if (layer > 32 && layer < 127) {
      EXPECT_LT(minimum, 128) << "printable " << layer << " has no ink";
    }
    if (layer < 32 && minimum < 128) ++controlsWithInk;
    // Capitals stand on a common band of rows, 24 to 99; J and Q are not held to it. The
    // descenders of g and p reach down to about row 123.
    if (layer >= 'A' && layer <= 'Z' && layer != 'J' && layer != 'Q') {
      EXPECT_NEAR(top, 24, 1) << static_cast<char>(layer);
      EXPECT_NEAR(bottom, 99, 1) << static_cast<char>(layer);
    }
    if (layer == 'g' || layer == 'p') {
      EXPECT_NEAR(bottom, 123, 3);
    }
  }
  EXPECT_GE(controlsWithInk, 25);
  // Across the stem of "I" halfway up the distance grows by about 7.25 per
  // texel on both sides of the outline.
  const int row = 60;
  // Steps from the left to the first column with ink. The loop has no other end, so the row must
  // cross the stem.
  int column = 0;
  while (TableAt('I', row, column) >= 128) ++column;
  // The values fall on the way into the stem, so left minus right is positive. Step -6 compares
  // the texels 6 and 5 columns before the first one with ink.
  for (int step = -6; step < 0; ++step) {
    const int difference = TableAt('I', row, column + step) - TableAt('I', row, column + step + 1);
    EXPECT_NEAR(difference, 7.25, 1.0) << step;
  }
  EXPECT_NEAR(TableAt('I', row, column - 1) - TableAt('I', row, column), 7.25, 1.0);
  EXPECT_EQ(TableAt('I', row, 0), 255);  // saturated outside
}

TEST_F(UnitOpenGLCanvasTest, FontTextureHoldsTheTable) {
  glBindTexture(GL_TEXTURE_2D_ARRAY, canvas_->FontTexture());
  GLint width = 0, height = 0, depth = 0, levels = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_HEIGHT, &height);
  glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH, &depth);
  // Level 6 is 64 >> 6 = 1 texel wide; without a full mipmap chain the query would not give 1.
  glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 6, GL_TEXTURE_WIDTH, &levels);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 128);
  EXPECT_EQ(depth, 256);
  EXPECT_EQ(levels, 1);  // mipmapped down to 1 x 2
  std::vector<std::uint8_t> texels(kSDFFontTableSize);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
  // Equal byte for byte, so the upload neither converts the values nor reorders rows or layers.
  EXPECT_EQ(std::memcmp(texels.data(), SDFFontTable(), kSDFFontTableSize), 0);
}

struct PolylineCase {
  const char* name;
  std::vector<TdkVector2> points;
  std::int32_t vertices;  // 11 per corner piece, 3 per cap
};

TEST_F(UnitOpenGLCanvasTest, PolylineTessellationCounts) {
  // Repeated neighbours are dropped first. An open path of n points has n - 2 corner pieces, or
  // one straight piece when n is 2, plus two caps. A path whose last point equals its first has a
  // piece for each of its n - 1 different points and no caps: the triangle's four points give 3 *
  // 11 = 33.
  const PolylineCase cases[] = {
      {"no points", {}, 0},
      {"one point", {{5, 5}}, 0},
      {"all points equal", {{5, 5}, {5, 5}, {5, 5}, {5, 5}}, 0},
      {"two points: one piece and two caps", {{5, 5}, {20, 5}}, 11 + 6},
      {"duplicates removed", {{5, 5}, {5, 5}, {20, 5}, {20, 5}}, 11 + 6},
      {"open three points: one corner", {{5, 5}, {20, 5}, {20, 30}}, 11 + 6},
      {"open four points", {{5, 5}, {20, 5}, {20, 30}, {40, 30}}, 22 + 6},
      {"closed: last equals first, no caps", {{5, 5}, {20, 5}, {5, 5}}, 22},
      {"closed triangle", {{5, 5}, {20, 5}, {12, 30}, {5, 5}}, 33},
  };
  for (const PolylineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts an empty batch, without which the counts of earlier cases would add up.
    canvas_->BeginDraw();
    canvas_->DrawPolyline(c.points.data(), static_cast<std::int32_t>(c.points.size()), 2, kWhite);
    EXPECT_EQ(canvas_->VertexCount, c.vertices);
    for (int i = 0; i < canvas_->VertexCount; ++i) {
      const TCanvasVertex& v = canvas_->Vertices()[i];
      // The closed path of two different points turns back on itself, where a mitre would divide
      // by zero. No NaN or infinity may reach the vertices.
      ASSERT_TRUE(std::isfinite(v.Position.x) && std::isfinite(v.Position.y)) << i;
      ASSERT_TRUE(std::isfinite(v.MetaInfo.x) && std::isfinite(v.MetaInfo.y)) << i;
    }
  }
  canvas_->BeginDraw();
  // A null pointer adds nothing, even with a count above zero.
  canvas_->DrawPolyline(nullptr, 5, 2, kWhite);
  EXPECT_EQ(canvas_->VertexCount, 0);
}

TEST_F(UnitOpenGLCanvasTest, TwoPointPolylineIsARoundCappedStroke) {
  const TdkVector2 points[] = {{20.5f, 30.5f}, {60.5f, 30.5f}};
  canvas_->BeginDraw();
  // The sign of the width is ignored, and the value is the reach to each side, whereas DrawLine
  // splits its width between both.
  canvas_->DrawPolyline(points, 2, -3, kWhite);  // reaches 3 to each side
  canvas_->Flush();
  ReadBack();
  // Across: opaque up to one pixel footprint inside the edge, fading to 0
  // at 3 from the centre line.
  EXPECT_EQ(At(40, 30)[0], 255);
  EXPECT_EQ(At(40, 31)[0], 255);
  EXPECT_EQ(At(40, 29)[0], 255);
  EXPECT_GT(At(40, 32)[0], 100);
  EXPECT_LT(At(40, 32)[0], 255);
  EXPECT_EQ(At(40, 34)[0], 0);
  EXPECT_EQ(At(40, 26)[0], 0);
  // The caps: round beyond both ends, within the half width.
  EXPECT_GT(At(18, 30)[0], 200);
  EXPECT_GT(At(62, 30)[0], 200);
  EXPECT_EQ(At(16, 30)[0], 0);
  EXPECT_EQ(At(65, 30)[0], 0);
  // This centre is 3 to the left of the end and 3 above it, which is about 4.24 away and outside a
  // round cap of radius 3.
  EXPECT_EQ(At(17, 27)[0], 0);  // a square cap would reach this corner
  EXPECT_EQ(At(63, 33)[0], 0);
}

TEST_F(UnitOpenGLCanvasTest, ClosedPolylineHasNoEnds) {
  // The path starts and ends at (30, 10.5), the middle of the first side.
  // Half-transparent: a cap or an end fade there would change the value.
  const TdkVector2 points[] = {{10, 10.5f}, {50, 10.5f}, {30, 40.5f}, {10, 10.5f}};
  canvas_->BeginDraw();
  canvas_->DrawPolyline(points, 4, 3, {1, 1, 1, 0.5f});
  canvas_->Flush();
  ReadBack();
  // A point on the same side, away from the join and the corners, gives the value that an unbroken
  // stroke has.
  const Pixel reference = At(40, 10);
  EXPECT_NEAR(reference[0], 128, 1);
  // The columns lie on both sides of the join at x = 30. Two layers of half-transparent white
  // there would give about 191 instead of 128, and a gap would give less than 128.
  for (int x : {24, 28, 29, 30, 31, 34}) {
    for (int y : {9, 10, 11}) EXPECT_EQ(At(x, y), reference) << x << "," << y;
  }
  EXPECT_EQ(At(30, 5)[3], 0);
  EXPECT_EQ(At(30, 16)[3], 0);
}

TEST_F(UnitOpenGLCanvasTest, BatchOf16383QuadsFitsAndTheNextFlushesFirst) {
  canvas_->BeginDraw();
  const int drawsBefore = canvas_->DrawCallCount;
  canvas_->FillRect(0, 0, 1, 1, kRed);
  // Filler with alpha 0 takes up room in the batch but leaves no mark, so the pixels checked at
  // the end come from the first and the last quad.
  for (int i = 1; i < 16383; ++i) canvas_->FillRect(4, 4, 5, 5, {0, 0, 1, 0});
  // 16383 * 4 = 65532 vertices. One more quad would make 65536, past the limit of 65535.
  EXPECT_EQ(canvas_->VertexCount, 65532);
  EXPECT_EQ(canvas_->IndexCount, 16383 * 6);
  EXPECT_EQ(canvas_->DrawCallCount, drawsBefore);
  // The full batch is drawn first, and then this quad becomes the first of a new one.
  canvas_->FillRect(2, 0, 3, 1, kGreen);
  EXPECT_EQ(canvas_->DrawCallCount, drawsBefore + 1);
  EXPECT_EQ(canvas_->VertexCount, 4);
  EXPECT_EQ(canvas_->IndexCount, 6);
  canvas_->Flush();
  canvas_->Flush();  // nothing left: no draw
  // One draw for the full batch and one for the last quad; a Flush with nothing gathered does not
  // count.
  EXPECT_EQ(canvas_->DrawCallCount, drawsBefore + 2);
  ReadBack();
  EXPECT_EQ(At(0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(At(2, 0), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(At(4, 4), (Pixel{0, 0, 0, 0}));
}

TEST_F(UnitOpenGLCanvasTest, PolylinePiecesFlushWhenTheBatchIsFull) {
  // One corner piece (11 vertices) and two caps (3 each).
  const TdkVector2 points[] = {{10.5f, 10.5f}, {40.5f, 10.5f}, {40.5f, 40.5f}};
  const struct {
    int quads;
    std::int32_t verticesAfter;
  } cases[] = {
      {16381, 6},   // the piece fills the batch to 65535 exactly; the first cap flushes
      {16382, 17},  // the piece itself flushes first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quads);
    // Both cases draw the same path, so pixels left from the first would hide a piece missing in
    // the second.
    Clear(0, 0, 0, 0);
    canvas_->BeginDraw();
    for (int i = 0; i < c.quads; ++i) canvas_->FillRect(4, 4, 5, 5, {0, 0, 1, 0});
    const int drawsBefore = canvas_->DrawCallCount;
    canvas_->DrawPolyline(points, 3, 2, kWhite);
    EXPECT_EQ(canvas_->DrawCallCount, drawsBefore + 1);
    EXPECT_EQ(canvas_->VertexCount, c.verticesAfter);
    canvas_->Flush();
    ReadBack();
    // The corner's two arms and the caps must all show, whichever of the two draws they went out
    // with.
    EXPECT_EQ(At(25, 10)[0], 255);
    EXPECT_EQ(At(40, 25)[0], 255);
    EXPECT_GT(At(9, 10)[0], 100);   // start cap
    EXPECT_GT(At(40, 41)[0], 100);  // end cap
  }
}

}  // namespace
}  // namespace gd
