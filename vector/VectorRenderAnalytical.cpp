// The cell rasteriser: every edge adds signed cover and twice the area left
// of it to the cells it crosses; each row is then swept left to right and
// the running cover gives each pixel's coverage under the fill rule.
//
// Work stays proportional to the picture, not to the coordinates, while the
// coverage stays exact: rows outside the picture are stepped over
// arithmetically (the position where an edge enters the picture comes from
// the same floor division the step-by-step walk would reach, in 128 bits),
// and every cell left of column 0 (right of the last column) is gathered
// into the one cell at column -1 (at column Width). Only the cover of those
// cells matters: it counts for the pixels to their right, while their own
// pixels are never drawn.
//
// A row keeps its cells in a list, newest first, and the range of their
// columns: a column outside the range is new at once (edges mostly move
// steadily along a row), and a row with more than a few cells that is looked
// into gets an index from column to cell, so finding a cell costs the same
// however many edges cross the row. The sweep sorts each row's cells once.
#include <algorithm>

#include "base/Velmar.h"
#include "vector/VectorRender.h"

namespace gd::vector {
namespace {

inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
inline std::int32_t CellOf(std::int64_t v) { return static_cast<std::int32_t>(v >> 8); }
inline std::int64_t FracOf(std::int64_t v) { return v & 255; }

// Rows with more cells than this get a column index.
constexpr std::int32_t kRowIndexCells = 16;

// One step of a walk along the boundaries of an edge: the offset at boundary
// k is floor((start + k * step) / den), den > 0. Advancing adds the whole
// part of step / den and carries the remainder, as the walk of the
// rasteriser always did; JumpTo lands on any boundary directly, with the
// same result.
struct BoundaryWalk {
  std::int64_t start, step, den;
  std::int64_t lift, rem;
  std::int64_t offset = 0, mod = 0;  // mod = remainder - den, in [-den, 0)

  BoundaryWalk(std::int64_t start_, std::int64_t step_, std::int64_t den_)
      : start(start_), step(step_), den(den_), lift(FloorDiv(step_, den_)), rem(step_ - lift * den_) {}
  void JumpTo(std::int64_t k) {
    std::int64_t n64;
    if (!__builtin_mul_overflow(k, step, &n64) && !__builtin_add_overflow(n64, start, &n64)) {
      offset = FloorDiv(n64, den);
      mod = n64 - offset * den - den;
      return;
    }
    const __int128 n = static_cast<__int128>(start) + static_cast<__int128>(k) * step;
    __int128 q = n / den;
    if (n % den != 0 && n < 0) --q;
    offset = static_cast<std::int64_t>(q);
    mod = static_cast<std::int64_t>(n - q * den) - den;
  }
  // Returns the growth of the offset to the next boundary.
  std::int64_t Advance() {
    std::int64_t delta = lift;
    mod += rem;
    if (mod >= 0) {
      mod -= den;
      ++delta;
    }
    offset += delta;
    return delta;
  }
};

}  // namespace

TVexaVectorRenderAnalytical::TVexaVectorRenderAnalytical(bool externalBuffer, TVelmar* jobSystem)
    : TVexaVectorRender(externalBuffer), jobSystem_(jobSystem) {
  Reset();
}

void TVexaVectorRenderAnalytical::Reset() {
  // A sweep hands the column indices back clean; otherwise clear the entries
  // of the cells stored since the last Reset.
  if (!indicesClean_) {
    for (std::int32_t i = 0; i < cellCount_; ++i) {
      const Cell& c = cells_[static_cast<std::size_t>(i)];
      const std::int32_t index = scanLines_[static_cast<std::size_t>(c.y)].index;
      if (index >= 0) rowIndices_[static_cast<std::size_t>(index)][c.x + 1] = -1;
    }
  }
  indicesClean_ = true;
  for (std::int32_t y = std::max(minY_, 0); y <= maxY_ && static_cast<std::size_t>(y) < scanLines_.size(); ++y) {
    ScanLine& row = scanLines_[static_cast<std::size_t>(y)];
    if (row.index >= 0) freeRowIndices_.push_back(row.index);
    row = ScanLine{};
  }
  cellCount_ = 0;
  pendingArea_ = pendingCover_ = 0;
  cellX_ = cellY_ = -1;
  minY_ = 2147483647;
  maxY_ = -2147483647;
  polygonOpen_ = false;
  startX_ = startY_ = lastX_ = lastY_ = 0;
}

void TVexaVectorRenderAnalytical::SetSize(std::int32_t width, std::int32_t height) {
  if (width == width_ && height == height_) return;
  // A new size drops a shape in progress: its cells belong to the old rows
  // and columns.
  Reset();
  TVexaVectorRender::SetSize(width, height);
  scanLines_.assign(static_cast<std::size_t>(height), ScanLine{});
  rowIndices_.clear();
  freeRowIndices_.clear();
}

void TVexaVectorRenderAnalytical::MoveTo(std::int32_t x, std::int32_t y) {
  ClosePolygon();
  polygonOpen_ = true;
  StartCell(ClampColumn(CellOf(x)), CellOf(y));
  currentX_ = startX_ = lastX_ = x;
  currentY_ = startY_ = lastY_ = y;
}

void TVexaVectorRenderAnalytical::LineTo(std::int32_t x, std::int32_t y) {
  RenderLine(x, y);
  lastX_ = x;
  lastY_ = y;
}

void TVexaVectorRenderAnalytical::ClosePolygon() {
  if (!polygonOpen_) return;
  polygonOpen_ = false;
  if (lastX_ != startX_ || lastY_ != startY_) {
    RenderLine(startX_, startY_);
    lastX_ = startX_;
    lastY_ = startY_;
  }
  FlushCell();
}

void TVexaVectorRenderAnalytical::Render() {
  ClosePolygon();
  SweepScanLines();
  Reset();
}

void TVexaVectorRenderAnalytical::SetCell(std::int32_t cx, std::int32_t cy) {
  if (cx == cellX_ && cy == cellY_) return;
  FlushCell();
  cellX_ = cx;
  cellY_ = cy;
  pendingArea_ = pendingCover_ = 0;
}

void TVexaVectorRenderAnalytical::StartCell(std::int32_t cx, std::int32_t cy) {
  pendingArea_ = pendingCover_ = 0;
  cellX_ = cx;
  cellY_ = cy;
}

void TVexaVectorRenderAnalytical::FlushCell() {
  if (pendingArea_ == 0 && pendingCover_ == 0) return;
  if (Cell* cell = FindCell()) {
    cell->area += pendingArea_;
    cell->cover += pendingCover_;
  }
}

std::int32_t TVexaVectorRenderAnalytical::NewCell(ScanLine& row) {
  if (static_cast<std::size_t>(cellCount_) >= cells_.size()) cells_.resize((static_cast<std::size_t>(cellCount_) + 257) & ~std::size_t{255});
  const std::int32_t index = cellCount_++;
  cells_[static_cast<std::size_t>(index)] = Cell{cellX_, cellY_, row.first, 0, 0};
  row.first = index;
  ++row.count;
  return index;
}

TVexaVectorRenderAnalytical::Cell* TVexaVectorRenderAnalytical::FindCell() {
  if (cellY_ < 0 || static_cast<std::size_t>(cellY_) >= scanLines_.size()) return nullptr;
  ScanLine& row = scanLines_[static_cast<std::size_t>(cellY_)];
  minY_ = std::min(minY_, cellY_);
  maxY_ = std::max(maxY_, cellY_);
  ++storeVisits_;
  // Edges mostly move steadily along a row: a column beyond the row's range
  // is new without a look.
  const bool outside = row.count == 0 || cellX_ < row.minX || cellX_ > row.maxX;
  if (!outside) {
    if (cells_[static_cast<std::size_t>(row.first)].x == cellX_) return &cells_[static_cast<std::size_t>(row.first)];
    if (row.index < 0 && row.count > kRowIndexCells) {
      // A busy row with a look inside its range: lend it a column index.
      if (freeRowIndices_.empty()) {
        rowIndices_.emplace_back(new std::int32_t[static_cast<std::size_t>(width_) + 2]);
        std::fill_n(rowIndices_.back().get(), static_cast<std::size_t>(width_) + 2, -1);
        freeRowIndices_.push_back(static_cast<std::int32_t>(rowIndices_.size() - 1));
      }
      row.index = freeRowIndices_.back();
      freeRowIndices_.pop_back();
      std::int32_t* index = rowIndices_[static_cast<std::size_t>(row.index)].get();
      for (std::int32_t i = row.first; i >= 0; i = cells_[static_cast<std::size_t>(i)].next)
        index[cells_[static_cast<std::size_t>(i)].x + 1] = i;
      indicesClean_ = false;
    }
    if (row.index >= 0) {
      const std::int32_t at = rowIndices_[static_cast<std::size_t>(row.index)][cellX_ + 1];
      if (at >= 0) return &cells_[static_cast<std::size_t>(at)];
    } else {
      for (std::int32_t i = row.first; i >= 0; i = cells_[static_cast<std::size_t>(i)].next) {
        ++storeVisits_;
        if (cells_[static_cast<std::size_t>(i)].x == cellX_) return &cells_[static_cast<std::size_t>(i)];
      }
    }
  }
  const std::int32_t c = NewCell(row);
  if (row.count == 1) {
    row.minX = row.maxX = cellX_;
  } else {
    row.minX = std::min(row.minX, cellX_);
    row.maxX = std::max(row.maxX, cellX_);
  }
  if (row.index >= 0) {
    rowIndices_[static_cast<std::size_t>(row.index)][cellX_ + 1] = c;
    indicesClean_ = false;
  }
  return &cells_[static_cast<std::size_t>(c)];
}

// The edge from the current point to (X2, Y2). It crosses n = |ey2 - ey1|
// row boundaries; piece m (0..n) lies in row ey1 + m * incr, and only the
// pieces in rows 0..Height-1 are walked.
void TVexaVectorRenderAnalytical::RenderLine(std::int32_t x2i, std::int32_t y2i) {
  const std::int64_t x1 = currentX_, y1 = currentY_, x2 = x2i, y2 = y2i;
  currentX_ = x2i;
  currentY_ = y2i;
  const std::int32_t ey1 = CellOf(y1), ey2 = CellOf(y2);
  const std::int64_t fy1 = FracOf(y1), fy2 = FracOf(y2);
  const std::int64_t dx = x2 - x1;
  std::int64_t dy = y2 - y1;
  const std::int32_t height = static_cast<std::int32_t>(scanLines_.size());
  // Wholly above or below the target: only the current point moves.
  if (std::min(ey1, ey2) >= height || std::max(ey1, ey2) < 0) return;
  if (ey1 == ey2) {
    RenderHorizontalLine(ey1, x1, fy1, x2, fy2);
    return;
  }
  const std::int32_t incr = dy > 0 ? 1 : -1;
  const std::int64_t first = dy > 0 ? 256 : 0;
  const std::int64_t n = incr > 0 ? std::int64_t{ey2} - ey1 : std::int64_t{ey1} - ey2;
  const std::int64_t visibleFrom = std::max<std::int64_t>(0, incr > 0 ? -std::int64_t{ey1} : std::int64_t{ey1} - (height - 1));
  const std::int64_t visibleTo = std::min<std::int64_t>(n, incr > 0 ? std::int64_t{height} - 1 - ey1 : ey1);
  auto rowOf = [&](std::int64_t m) { return static_cast<std::int32_t>(ey1 + m * incr); };
  if (dx == 0) {
    const std::int32_t ex = ClampColumn(CellOf(x1));
    const std::int64_t twoFx = 2 * FracOf(x1);
    auto add = [&](std::int64_t delta) {
      pendingArea_ += twoFx * delta;
      pendingCover_ += delta;
    };
    if (visibleFrom == 0) add(first - fy1);
    for (std::int64_t m = std::max<std::int64_t>(visibleFrom, 1); m <= std::min(visibleTo, n - 1); ++m) {
      SetCell(ex, rowOf(m));
      add(2 * first - 256);
    }
    SetCell(ex, ey2);
    if (visibleTo == n) add(fy2 - 256 + first);
    return;
  }
  if (dy < 0) dy = -dy;
  // x at row boundary k: x1 + floor((start + k * 256 * dx) / |dy|).
  BoundaryWalk walk((incr > 0 ? 256 - fy1 : fy1) * dx, 256 * dx, dy);
  if (visibleFrom == 0) {
    walk.JumpTo(0);
    RenderHorizontalLine(ey1, x1, fy1, x1 + walk.offset, first);
  } else {
    walk.JumpTo(visibleFrom - 1);
  }
  for (std::int64_t m = std::max<std::int64_t>(visibleFrom, 1); m <= std::min(visibleTo, n - 1); ++m) {
    const std::int64_t xFrom = x1 + walk.offset;
    SetCell(ClampColumn(CellOf(xFrom)), rowOf(m));
    walk.Advance();
    RenderHorizontalLine(rowOf(m), xFrom, 256 - first, x1 + walk.offset, first);
  }
  if (visibleTo == n) {
    const std::int64_t xFrom = x1 + walk.offset;  // at boundary n - 1
    SetCell(ClampColumn(CellOf(xFrom)), ey2);
    RenderHorizontalLine(ey2, xFrom, 256 - first, x2, fy2);
  } else {
    SetCell(ClampColumn(CellOf(x2)), ey2);
  }
}

// The piece of an edge inside row ey, from (x1, y1) to (x2, y2), y in 0..256.
// It crosses n = |ex2 - ex1| column boundaries; piece m (0..n) lies in column
// ex1 + m * incr, and only the columns 0..Width-1 are walked: the pieces left
// and right of them go whole into the gathering cells.
void TVexaVectorRenderAnalytical::RenderHorizontalLine(std::int32_t ey, std::int64_t x1, std::int64_t y1,
                                                       std::int64_t x2, std::int64_t y2) {
  const std::int32_t ex1 = CellOf(x1), ex2 = CellOf(x2);
  const std::int64_t fx1 = FracOf(x1), fx2 = FracOf(x2);
  if (y1 == y2) {
    SetCell(ClampColumn(ex2), ey);
    return;
  }
  const std::int64_t dy = y2 - y1;
  if (ClampColumn(ex1) == ClampColumn(ex2)) {
    pendingCover_ += dy;
    pendingArea_ += (fx1 + fx2) * dy;
    return;
  }
  std::int64_t dx = x2 - x1, start, first;
  std::int32_t incr;
  if (dx >= 0) {
    start = (256 - fx1) * dy;
    first = 256;
    incr = 1;
  } else {
    start = fx1 * dy;
    first = 0;
    incr = -1;
    dx = -dx;
  }
  const std::int64_t n = incr > 0 ? std::int64_t{ex2} - ex1 : std::int64_t{ex1} - ex2;
  const std::int64_t visibleFrom = std::max<std::int64_t>(0, incr > 0 ? -std::int64_t{ex1} : std::int64_t{ex1} - (width_ - 1));
  const std::int64_t visibleTo = std::min<std::int64_t>(n, incr > 0 ? std::int64_t{width_} - 1 - ex1 : ex1);
  if (visibleFrom > visibleTo) {  // a picture without columns
    pendingCover_ += dy;
    SetCell(ClampColumn(ex2), ey);
    return;
  }
  auto columnOf = [&](std::int64_t m) { return static_cast<std::int32_t>(ex1 + m * incr); };
  // y at column boundary k: y1 + floor((start + k * 256 * dy) / |dx|).
  BoundaryWalk walk(start, 256 * dy, dx);
  walk.JumpTo(visibleFrom == 0 ? 0 : visibleFrom - 1);
  pendingCover_ += walk.offset;
  if (visibleFrom == 0) pendingArea_ += (fx1 + first) * walk.offset;
  for (std::int64_t m = std::max<std::int64_t>(visibleFrom, 1); m <= std::min(visibleTo, n - 1); ++m) {
    SetCell(columnOf(m), ey);
    const std::int64_t delta = walk.Advance();
    pendingCover_ += delta;
    pendingArea_ += 256 * delta;
  }
  SetCell(ClampColumn(ex1 + (std::min(visibleTo, n - 1) + 1) * incr), ey);
  const std::int64_t delta = dy - walk.offset;
  pendingCover_ += delta;
  if (visibleTo == n) pendingArea_ += (fx2 + 256 - first) * delta;
}

void TVexaVectorRenderAnalytical::SweepScanLines() {
  if (cellCount_ <= 0 || maxY_ < minY_) return;
  DrawnTop = std::min(DrawnTop, minY_);
  DrawnBottom = std::max(DrawnBottom, maxY_);
  // Each row gets its own part of sweepCells_, filled in one pass over the
  // pool, so that the sweep reads nothing else.
  sweepCells_.resize(static_cast<std::size_t>(cellCount_));
  std::int32_t offset = 0;
  for (std::int32_t y = minY_; y <= maxY_; ++y) {
    ScanLine& row = scanLines_[static_cast<std::size_t>(y)];
    row.sortOffset = row.fill = offset;
    offset += row.count;
  }
  for (std::int32_t i = 0; i < cellCount_; ++i) {
    const Cell& c = cells_[static_cast<std::size_t>(i)];
    sweepCells_[static_cast<std::size_t>(scanLines_[static_cast<std::size_t>(c.y)].fill++)] = {c.x, c.area, c.cover};
  }
  // The process-wide job system is fetched by the first sweep large enough
  // to share out: a drawing of small shapes never starts its threads.
  if (cellCount_ >= MinParallelCells && jobSystem_ == nullptr) jobSystem_ = TVelmar::GetGlobalInstance();
  if (cellCount_ < MinParallelCells || jobSystem_->CountJobWorkerThreads() < 2) {
    SweepRows(minY_, maxY_);
  } else {
    auto method = TVelmarParallelForMethod::FromMethod(
        [](void* self, PVelmarJob, std::int32_t, void*, std::int64_t from, std::int64_t to) {
          static_cast<TVexaVectorRenderAnalytical*>(self)->SweepRows(from, to);
        },
        this);
    PVelmarJob job = jobSystem_->ParallelFor(this, minY_, maxY_, method, 1, 8, nullptr, 0);
    jobSystem_->Run(job);
    jobSystem_->WakeUpAll();
    jobSystem_->Wait(job);
    jobSystem_->Release(job);
  }
  indicesClean_ = true;
}

// Rows are swept concurrently; each touches only its own keys, cells and
// column index.
void TVexaVectorRenderAnalytical::SweepRows(std::int64_t from, std::int64_t to) noexcept {
  if (cellCount_ <= 0) return;
  const std::int64_t firstRow = std::max<std::int64_t>(from, minY_), lastRow = std::min<std::int64_t>(to, maxY_);
  std::uint64_t visits = 0;
  for (std::int64_t y = firstRow; y <= lastRow; ++y) {
    const ScanLine& row = scanLines_[static_cast<std::size_t>(y)];
    if (row.count == 0) continue;
    SweepCell* cells = sweepCells_.data() + row.sortOffset;
    const auto count = static_cast<std::size_t>(row.count);
    std::sort(cells, cells + count, [&visits](const SweepCell& a, const SweepCell& b) {
      ++visits;
      return a.x < b.x;
    });
    visits += count;
    std::int32_t* index = row.index >= 0 ? rowIndices_[static_cast<std::size_t>(row.index)].get() : nullptr;
    std::int64_t x = 0, cover = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const SweepCell& c = cells[k];
      if (index != nullptr) index[c.x + 1] = -1;
      if (c.x > x && cover != 0) BlendCoverage(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), cover * 512, static_cast<std::int32_t>(c.x - x));
      cover += c.cover;
      const std::int64_t area = cover * 512 - c.area;
      if (area != 0 && c.x >= 0) BlendCoverage(c.x, static_cast<std::int32_t>(y), area, 1);
      x = std::int64_t{c.x} + 1;
    }
  }
  sweepVisits_.fetch_add(visits, std::memory_order_relaxed);
}

void TVexaVectorRenderAnalytical::BlendCoverage(std::int32_t x, std::int32_t y, std::int64_t area,
                                                std::int32_t length) const noexcept {
  std::int64_t coverage = area / 512;
  if (coverage < 0) coverage = -coverage;
  if (FillRule == 0) {
    coverage &= 511;
    if (coverage > 256) {
      coverage = 512 - coverage;
    } else if (coverage == 256) {
      coverage = 255;
    }
  } else {
    coverage = std::min<std::int64_t>(coverage, 255);
  }
  if (coverage != 0) BlendSpan(y, x, length, static_cast<std::int32_t>(coverage));
}

}  // namespace gd::vector
