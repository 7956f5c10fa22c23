// Drawing targets of the vector library.
//
// TVexaVectorRender is the target every movie object paints into: a 32-bit
// ARGB picture (0xAARRGGBB, straight alpha, row-major), a solid colour or a
// per-pixel paint source, fill and clip rules, a coverage gamma, optional
// mask and hit-test buffers, and path operations in 1/256 pixel (24.8 fixed
// point; pixel (i, j) spans X 256i..256i+256).
//
// - TVexaVectorRenderAnalytical rasterises: exact area coverage by the cell
//   method, rows swept in parallel on the job system; the result does not
//   depend on the number of workers.
// - TVexaVectorRenderRecorder collects the union of the shapes painted into
//   it as a polygon region; TVexaVectorRenderClipper intersects each shape
//   with a region and replays it into a target.
//
// To paint a shape: set Color (or PaintSource), FillRule, ClipRule; MoveTo,
// LineTo..., ClosePolygon for each polygon; then Render.
//
// Guarantees: BlendSpan and paint sources run on worker threads during a
// Render, each on its own rows, reading state no one changes until Render
// returns. Coordinates anywhere in Int32 give the exact coverage of the cell
// method (the coverage it would give with unbounded integers): the cell
// arithmetic is 64-bit, rows outside the picture are stepped over with
// 128-bit arithmetic, and the cells left (right) of the picture are gathered
// into one per row. Work per edge is bounded by the rows and columns of the
// picture it crosses. SetSize refuses negative sizes; a new size drops a
// shape in progress.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace gd {
class TVelmar;
}

namespace gd::vector {

class TMovieClip;

// Per-pixel colour for the pixel whose top-left corner is (x, y) in 1/256
// pixel. Called concurrently for different rows; must not throw.
using TVexaPaintSource = std::uint32_t (*)(void* data, std::int32_t x, std::int32_t y) noexcept;

// 256 x 256 products of two 8-bit fractions (255 is one).
extern const std::array<std::array<std::uint8_t, 256>, 256>& RenderMulTable;
std::uint8_t MulFraction(std::uint8_t i, std::uint8_t j);

// A double times 256, rounded to nearest (ties to even), saturated to Int32.
// False for NaN (the caller drops the polygon it belongs to).
bool ToFixed256(double v, std::int32_t& out);
// Saturating double to integer casts; NaN gives 0.
std::int32_t SaturateToInt32(double v);
std::int64_t SaturateToInt64(double v);

class TVexaVectorRender {
 public:
  explicit TVexaVectorRender(bool externalBuffer);
  virtual ~TVexaVectorRender() = default;
  TVexaVectorRender(const TVexaVectorRender&) = delete;
  TVexaVectorRender& operator=(const TVexaVectorRender&) = delete;

  virtual void SetWidth(std::int32_t width) { SetSize(width, height_); }
  virtual void SetHeight(std::int32_t height) { SetSize(width_, height); }
  virtual void SetGamma(double gamma);
  virtual void SetColor(std::uint32_t color) { Color = color; }
  virtual void SetFillRule(std::uint8_t rule) { FillRule = rule; }
  virtual void SetClipRule(std::uint8_t rule) { ClipRule = rule; }
  virtual void Clear(std::uint32_t color);
  virtual void Reset() {}
  // Throws std::length_error for a negative size or one whose byte count
  // does not fit.
  virtual void SetSize(std::int32_t width, std::int32_t height);
  virtual void MoveTo(std::int32_t /*x*/, std::int32_t /*y*/) {}
  virtual void LineTo(std::int32_t /*x*/, std::int32_t /*y*/) {}
  void Rectangle(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
  void Quad(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
            std::int32_t x3, std::int32_t y3);
  virtual void ClosePolygon() {}
  virtual void Render() {}

  // Blends one run of a row at one coverage (1..255) into Buffer.
  void BlendSpan(std::int32_t y, std::int32_t x, std::int32_t length, std::int32_t coverage) const noexcept;

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  bool ExternalBuffer() const { return externalBuffer_; }
  double Gamma() const { return gamma_; }
  const std::array<std::uint8_t, 256>& GammaTable() const { return gammaTable_; }
  // An external-buffer renderer borrows a picture of its own size.
  void SetExternalBuffer(std::uint32_t* buffer) { Buffer = buffer; }

  // Rows that Render has drawn into (Buffer) since a caller last reset them
  // to none (DrawnTop > DrawnBottom): an off-screen picture of a group is
  // laid over its target and cleared again in these rows only.
  std::int32_t DrawnTop = 0x7FFFFFFF, DrawnBottom = -1;
  std::uint32_t Color = 0;
  std::uint8_t FillRule = 0;  // 0 even-odd, 1 non-zero
  std::uint8_t ClipRule = 1;
  std::uint32_t* Buffer = nullptr;
  std::uint32_t* MaskBuffer = nullptr;
  void** IDBuffer = nullptr;
  void* ID = nullptr;
  TMovieClip* IDOwner = nullptr;
  TVexaPaintSource PaintSource = nullptr;
  void* PaintSourceData = nullptr;

 protected:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;

 private:
  bool externalBuffer_;
  double gamma_ = 0;
  std::array<std::uint8_t, 256> gammaTable_{};
  std::unique_ptr<std::uint32_t[]> owned_;
};

class TVexaVectorRenderAnalytical final : public TVexaVectorRender {
 public:
  // jobSystem nil: the process-wide instance.
  explicit TVexaVectorRenderAnalytical(bool externalBuffer, TVelmar* jobSystem = nullptr);

  void Reset() override;
  void SetSize(std::int32_t width, std::int32_t height) override;
  void MoveTo(std::int32_t x, std::int32_t y) override;
  void LineTo(std::int32_t x, std::int32_t y) override;
  void ClosePolygon() override;
  void Render() override;

  // A shape with fewer cells than this is swept on the calling thread even
  // with several workers: waking them costs more than such a sweep. The
  // picture is the same either way.
  std::int32_t MinParallelCells = 16384;

  // Cells looked at since construction while storing (list steps and column
  // index look-ups) and sweeping (sort comparisons and swept cells): grows
  // in proportion to the edges of a shape (times a logarithm for the sort).
  std::uint64_t CellVisits() const { return storeVisits_ + sweepVisits_.load(std::memory_order_relaxed); }

 private:
  struct Cell {
    std::int32_t x;     // column, -1 gathers everything left of the picture, Width everything right
    std::int32_t y;     // row
    std::int32_t next;  // the row's next cell, newest first; -1 at the end
    std::int64_t area, cover;
  };
  struct ScanLine {
    std::int32_t first = -1;      // newest cell
    std::int32_t count = 0;       // cells in the row
    std::int32_t index = -1;      // column index of a busy row (into rowIndices_), -1 none
    std::int32_t sortOffset = 0;  // where the row's cells start in sweepCells_
    std::int32_t fill = 0;        // next free key while the sweep gathers them
    std::int32_t minX = 0, maxX = 0;  // range of the columns of the row's cells
  };

  std::int32_t ClampColumn(std::int64_t cx) const {
    return cx < 0 ? -1 : (cx >= width_ ? width_ : static_cast<std::int32_t>(cx));
  }
  void SetCell(std::int32_t cx, std::int32_t cy);
  void StartCell(std::int32_t cx, std::int32_t cy);
  void FlushCell();
  Cell* FindCell();
  std::int32_t NewCell(ScanLine& row);
  void RenderLine(std::int32_t x2, std::int32_t y2);
  void RenderHorizontalLine(std::int32_t ey, std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2);
  void SweepScanLines();
  void SweepRows(std::int64_t from, std::int64_t to) noexcept;
  void BlendCoverage(std::int32_t x, std::int32_t y, std::int64_t area, std::int32_t length) const noexcept;

  std::int32_t cellX_ = -1, cellY_ = -1;
  std::int64_t pendingArea_ = 0, pendingCover_ = 0;
  std::vector<Cell> cells_;
  std::int32_t cellCount_ = 0;
  std::int32_t currentX_ = 0, currentY_ = 0;
  std::int32_t startX_ = 0, startY_ = 0;
  std::int32_t lastX_ = 0, lastY_ = 0;
  std::vector<ScanLine> scanLines_;
  std::int32_t minY_ = 2147483647, maxY_ = -2147483647;
  bool polygonOpen_ = false;
  TVelmar* jobSystem_;
  // Column indices (Width + 2 entries, -1 where no cell) lent to busy rows
  // and returned at Reset; all -1 while free.
  std::vector<std::unique_ptr<std::int32_t[]>> rowIndices_;
  std::vector<std::int32_t> freeRowIndices_;
  bool indicesClean_ = true;  // every column index entry is -1
  struct SweepCell {
    std::int32_t x;
    std::int64_t area, cover;
  };
  std::vector<SweepCell> sweepCells_;  // the cells again, grouped by row, for the sweep
  std::uint64_t storeVisits_ = 0;
  mutable std::atomic<std::uint64_t> sweepVisits_{0};
};

// One recorded path command of the recorder and the clipper.
struct TVexaVectorRenderCommand {
  std::uint8_t Kind;  // 0 move, 1 line, 2 close
  std::int32_t X, Y;
};

struct TVexaPoint64 {
  std::int64_t X, Y;
  bool operator==(const TVexaPoint64&) const = default;
};
using TVexaPolygon = std::vector<TVexaPoint64>;
using TVexaPolygons = std::vector<TVexaPolygon>;

class TVexaVectorRenderPathBuilder : public TVexaVectorRender {
 public:
  using TVexaVectorRender::TVexaVectorRender;
  void MoveTo(std::int32_t x, std::int32_t y) override;
  void LineTo(std::int32_t x, std::int32_t y) override;
  void ClosePolygon() override;
  std::int32_t CommandCount() const { return static_cast<std::int32_t>(commands_.size()); }

 protected:
  TVexaPolygons BuildPolygons() const;
  std::vector<TVexaVectorRenderCommand> commands_;
  bool polygonOpen_ = false;
};

// Region operations on the polygon clipping library.
TVexaPolygons IntersectPolygons(const TVexaPolygons& subject, std::uint8_t subjectRule, const TVexaPolygons& clip);
TVexaPolygons UnitePolygons(const TVexaPolygons& subject, std::uint8_t subjectRule, const TVexaPolygons& region);

class TVexaVectorRenderRecorder final : public TVexaVectorRenderPathBuilder {
 public:
  explicit TVexaVectorRenderRecorder(bool externalBuffer = true) : TVexaVectorRenderPathBuilder(externalBuffer) {}
  void Clear(std::uint32_t) override { commands_.clear(); }
  void Reset() override { commands_.clear(); }
  void SetSize(std::int32_t, std::int32_t) override {}
  void Render() override;

  TVexaPolygons ClipPolygons;  // every shape is first limited to this; empty: no limit
  TVexaPolygons Polygons;      // union of everything rendered
};

class TVexaVectorRenderClipper final : public TVexaVectorRenderPathBuilder {
 public:
  explicit TVexaVectorRenderClipper(bool externalBuffer = true) : TVexaVectorRenderPathBuilder(externalBuffer) {}
  void Clear(std::uint32_t color) override;
  void Reset() override;
  void SetSize(std::int32_t width, std::int32_t height) override;
  void Render() override;
  void CopySettings(const TVexaVectorRender& source);

  TVexaPolygons ClipPolygons;  // empty: shapes pass unclipped
  TVexaVectorRender* Target = nullptr;
};

}  // namespace gd::vector
