// The cell rasteriser: every edge adds signed cover and twice the area left
// of it to the cells it crosses; each row is then swept left to right and
// the running cover gives each pixel's coverage under the fill rule.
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

}  // namespace

TVexaVectorRenderAnalytical::TVexaVectorRenderAnalytical(bool externalBuffer, TVelmar* jobSystem)
    : TVexaVectorRender(externalBuffer), jobSystem_(jobSystem ? jobSystem : TVelmar::GetGlobalInstance()) {
  Reset();
}

void TVexaVectorRenderAnalytical::Reset() {
  cellCount_ = 0;
  pendingArea_ = pendingCover_ = 0;
  for (auto& line : scanLines_) line = ScanLine{};
  cellX_ = cellY_ = -1;
  minY_ = 2147483647;
  maxY_ = -2147483647;
  polygonOpen_ = false;
  startX_ = startY_ = lastX_ = lastY_ = 0;
}

void TVexaVectorRenderAnalytical::SetSize(std::int32_t width, std::int32_t height) {
  TVexaVectorRender::SetSize(width, height);
  if (scanLines_.size() != static_cast<std::size_t>(height)) scanLines_.assign(static_cast<std::size_t>(height), ScanLine{});
}

void TVexaVectorRenderAnalytical::MoveTo(std::int32_t x, std::int32_t y) {
  ClosePolygon();
  polygonOpen_ = true;
  StartCell(CellOf(x), CellOf(y));
  currentX_ = startX_ = lastX_ = x;
  currentY_ = startY_ = lastY_ = y;
}

void TVexaVectorRenderAnalytical::LineTo(std::int32_t x, std::int32_t y) {
  RenderClippedLine(x, y);
  lastX_ = x;
  lastY_ = y;
}

void TVexaVectorRenderAnalytical::ClosePolygon() {
  if (!polygonOpen_) return;
  polygonOpen_ = false;
  if (lastX_ != startX_ || lastY_ != startY_) {
    RenderClippedLine(startX_, startY_);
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

// Edges reaching further than kMargin beyond the picture are cut there, so
// that work and cells stay proportional to the picture, not to the
// coordinates: a part left of the picture becomes a vertical edge at the
// margin, where its cover still counts for the pixels to its right (and on
// the right, where it ends the run of covered pixels); a part above or below
// only moves the current point. Edges within the
// margin take the exact path below unchanged.
namespace {
constexpr std::int64_t kMargin = 1 << 16;
}

void TVexaVectorRenderAnalytical::JumpTo(std::int32_t x, std::int32_t y) {
  SetCell(CellOf(x), CellOf(y));
  currentX_ = x;
  currentY_ = y;
}

void TVexaVectorRenderAnalytical::RenderClippedLine(std::int32_t x2, std::int32_t y2) {
  const std::int64_t x1 = currentX_, y1 = currentY_;
  const std::int64_t left = -kMargin, right = std::int64_t{width_} * 256 + kMargin;
  const std::int64_t top = -kMargin, bottom = static_cast<std::int64_t>(scanLines_.size()) * 256 + kMargin;
  if (std::min<std::int64_t>(x1, x2) >= left && std::max<std::int64_t>(x1, x2) <= right &&
      std::min<std::int64_t>(y1, y2) >= top && std::max<std::int64_t>(y1, y2) <= bottom) {
    RenderLine(x2, y2);
    return;
  }
  // Cut points along the edge, as numerators of t over one common
  // denominator per axis; compared as fractions in 128 bits.
  const std::int64_t dx = x2 - x1, dy = y2 - y1;
  struct Cut {
    __int128 num, den;  // t = num / den, den > 0
  };
  std::vector<Cut> cuts;
  auto addCut = [&](std::int64_t from, std::int64_t delta, std::int64_t at) {
    if (delta == 0) return;
    __int128 num = at - from, den = delta;
    if (den < 0) {
      num = -num;
      den = -den;
    }
    if (num > 0 && num < den) cuts.push_back({num, den});
  };
  addCut(x1, dx, left);
  addCut(x1, dx, right);
  addCut(y1, dy, top);
  addCut(y1, dy, bottom);
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.num * b.den < b.num * a.den; });
  cuts.push_back({1, 1});
  auto pointAt = [&](const Cut& c, std::int64_t& px, std::int64_t& py) {
    // Rounded towards minus infinity; the end point exactly.
    px = x1 + static_cast<std::int64_t>(c.num * dx >= 0 ? c.num * dx / c.den : -((-c.num * dx + c.den - 1) / c.den));
    py = y1 + static_cast<std::int64_t>(c.num * dy >= 0 ? c.num * dy / c.den : -((-c.num * dy + c.den - 1) / c.den));
  };
  std::int64_t ax = x1, ay = y1;
  for (const Cut& c : cuts) {
    std::int64_t bx, by;
    pointAt(c, bx, by);
    const std::int64_t mx = ax + (bx - ax) / 2, my = ay + (by - ay) / 2;
    if (my < top || my > bottom) {
      JumpTo(static_cast<std::int32_t>(bx), static_cast<std::int32_t>(by));
    } else if (mx < left || mx > right) {
      const auto side = static_cast<std::int32_t>(mx < left ? left : right);
      JumpTo(side, static_cast<std::int32_t>(ay));
      RenderLine(side, static_cast<std::int32_t>(by));
      JumpTo(static_cast<std::int32_t>(bx), static_cast<std::int32_t>(by));
    } else {
      if (ax != currentX_ || ay != currentY_) JumpTo(static_cast<std::int32_t>(ax), static_cast<std::int32_t>(ay));
      RenderLine(static_cast<std::int32_t>(bx), static_cast<std::int32_t>(by));
    }
    ax = bx;
    ay = by;
  }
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

std::int32_t TVexaVectorRenderAnalytical::NewCell() {
  if (static_cast<std::size_t>(cellCount_) >= cells_.size()) cells_.resize((static_cast<std::size_t>(cellCount_) + 257) & ~std::size_t{255});
  const std::int32_t index = cellCount_++;
  cells_[static_cast<std::size_t>(index)] = Cell{cellX_, -1, -1, 0, 0};
  return index;
}

TVexaVectorRenderAnalytical::Cell* TVexaVectorRenderAnalytical::FindCell() {
  if (cellY_ < 0 || static_cast<std::size_t>(cellY_) >= scanLines_.size()) return nullptr;
  ScanLine& row = scanLines_[static_cast<std::size_t>(cellY_)];
  minY_ = std::min(minY_, cellY_);
  maxY_ = std::max(maxY_, cellY_);
  auto at = [this](std::int32_t i) -> Cell& { return cells_[static_cast<std::size_t>(i)]; };
  if (row.first < 0) {
    const std::int32_t c = NewCell();
    row.first = row.last = c;
    return &at(c);
  }
  if (at(row.first).x == cellX_) return &at(row.first);
  if (at(row.last).x == cellX_) return &at(row.last);
  if (cellX_ < at(row.first).x) {
    const std::int32_t c = NewCell();
    at(c).next = row.first;
    at(row.first).previous = c;
    row.first = c;
    return &at(c);
  }
  if (cellX_ > at(row.last).x) {
    const std::int32_t c = NewCell();
    at(c).previous = row.last;
    at(row.last).next = c;
    row.last = c;
    return &at(c);
  }
  std::int32_t walk = row.first;
  while (at(walk).x < cellX_) walk = at(walk).next;
  if (at(walk).x == cellX_) return &at(walk);
  const std::int32_t c = NewCell();  // may move cells_: indices stay valid
  const std::int32_t before = at(walk).previous;
  at(c).previous = before;
  at(c).next = walk;
  at(walk).previous = c;
  if (before >= 0) {
    at(before).next = c;
  } else {
    row.first = c;
  }
  return &at(c);
}

void TVexaVectorRenderAnalytical::RenderLine(std::int32_t x2i, std::int32_t y2i) {
  const std::int64_t x1 = currentX_, y1 = currentY_, x2 = x2i, y2 = y2i;
  std::int32_t ey1 = CellOf(y1);
  const std::int32_t ey2 = CellOf(y2);
  const std::int64_t fy1 = FracOf(y1), fy2 = FracOf(y2);
  std::int64_t dx = x2 - x1, dy = y2 - y1;
  const std::int32_t height = static_cast<std::int32_t>(scanLines_.size());
  if (std::min(ey1, ey2) >= height || std::max(ey1, ey2) < 0) {
    currentX_ = x2i;
    currentY_ = y2i;
    return;
  }
  if (ey1 == ey2) {
    RenderHorizontalLine(ey1, x1, fy1, x2, fy2);
  } else if (dx == 0) {
    const std::int32_t ex = CellOf(x1);
    const std::int64_t twoFx = 2 * FracOf(x1);
    const std::int64_t first = dy > 0 ? 256 : 0;
    const std::int32_t incr = dy > 0 ? 1 : -1;
    std::int64_t delta = first - fy1;
    pendingArea_ += twoFx * delta;
    pendingCover_ += delta;
    ey1 += incr;
    SetCell(ex, ey1);
    delta = 2 * first - 256;
    while (ey1 != ey2) {
      pendingArea_ += twoFx * delta;
      pendingCover_ += delta;
      ey1 += incr;
      SetCell(ex, ey1);
    }
    delta = fy2 - 256 + first;
    pendingArea_ += twoFx * delta;
    pendingCover_ += delta;
  } else {
    std::int64_t p, first;
    std::int32_t incr;
    if (dy > 0) {
      p = (256 - fy1) * dx;
      first = 256;
      incr = 1;
    } else {
      p = fy1 * dx;
      first = 0;
      incr = -1;
      dy = -dy;
    }
    std::int64_t delta = FloorDiv(p, dy);
    std::int64_t mod = p - delta * dy;
    std::int64_t xFrom = x1 + delta;
    RenderHorizontalLine(ey1, x1, fy1, xFrom, first);
    ey1 += incr;
    SetCell(CellOf(xFrom), ey1);
    if (ey1 != ey2) {
      p = 256 * dx;
      const std::int64_t lift = FloorDiv(p, dy);
      const std::int64_t rem = p - lift * dy;
      mod -= dy;
      while (ey1 != ey2) {
        delta = lift;
        mod += rem;
        if (mod >= 0) {
          mod -= dy;
          ++delta;
        }
        const std::int64_t xTo = xFrom + delta;
        RenderHorizontalLine(ey1, xFrom, 256 - first, xTo, first);
        xFrom = xTo;
        ey1 += incr;
        SetCell(CellOf(xFrom), ey1);
      }
    }
    RenderHorizontalLine(ey1, xFrom, 256 - first, x2, fy2);
  }
  currentX_ = x2i;
  currentY_ = y2i;
}

void TVexaVectorRenderAnalytical::RenderHorizontalLine(std::int32_t ey, std::int64_t x1, std::int64_t y1,
                                                       std::int64_t x2, std::int64_t y2) {
  std::int32_t ex1 = CellOf(x1);
  const std::int32_t ex2 = CellOf(x2);
  const std::int64_t fx1 = FracOf(x1), fx2 = FracOf(x2);
  if (y1 == y2) {
    SetCell(ex2, ey);
    return;
  }
  if (ex1 == ex2) {
    const std::int64_t delta = y2 - y1;
    pendingCover_ += delta;
    pendingArea_ += (fx1 + fx2) * delta;
    return;
  }
  std::int64_t dx = x2 - x1;
  std::int64_t p, first;
  std::int32_t incr;
  if (dx >= 0) {
    p = (256 - fx1) * (y2 - y1);
    first = 256;
    incr = 1;
  } else {
    p = fx1 * (y2 - y1);
    first = 0;
    incr = -1;
    dx = -dx;
  }
  std::int64_t delta = FloorDiv(p, dx);
  std::int64_t mod = p - delta * dx;
  pendingCover_ += delta;
  pendingArea_ += (fx1 + first) * delta;
  ex1 += incr;
  SetCell(ex1, ey);
  y1 += delta;
  if (ex1 != ex2) {
    p = 256 * (y2 - y1 + delta);
    const std::int64_t lift = FloorDiv(p, dx);
    const std::int64_t rem = p - lift * dx;
    mod -= dx;
    while (ex1 != ex2) {
      delta = lift;
      mod += rem;
      if (mod >= 0) {
        mod -= dx;
        ++delta;
      }
      pendingCover_ += delta;
      pendingArea_ += 256 * delta;
      y1 += delta;
      ex1 += incr;
      SetCell(ex1, ey);
    }
  }
  delta = y2 - y1;
  pendingCover_ += delta;
  pendingArea_ += (fx2 + 256 - first) * delta;
}

void TVexaVectorRenderAnalytical::SweepScanLines() {
  if (cellCount_ <= 0 || maxY_ < minY_) return;
  if (jobSystem_->CountJobWorkerThreads() < 2 || cellCount_ < MinParallelCells) {
    SweepRows(minY_, maxY_);
    return;
  }
  auto method = TVelmarParallelForMethod::FromMethod(
      [](void* self, PVelmarJob, std::int32_t, void*, std::int64_t from, std::int64_t to) {
        static_cast<const TVexaVectorRenderAnalytical*>(self)->SweepRows(from, to);
      },
      this);
  PVelmarJob job = jobSystem_->ParallelFor(this, minY_, maxY_, method, 1, 8, nullptr, 0);
  jobSystem_->Run(job);
  jobSystem_->WakeUpAll();
  jobSystem_->Wait(job);
  jobSystem_->Release(job);
}

void TVexaVectorRenderAnalytical::SweepRows(std::int64_t from, std::int64_t to) const noexcept {
  if (cellCount_ <= 0) return;
  const std::int64_t first = std::max<std::int64_t>(from, minY_), last = std::min<std::int64_t>(to, maxY_);
  for (std::int64_t y = first; y <= last; ++y) {
    std::int64_t x = 0, cover = 0;
    for (std::int32_t i = scanLines_[static_cast<std::size_t>(y)].first; i >= 0;) {
      const Cell& c = cells_[static_cast<std::size_t>(i)];
      if (c.x > x && cover != 0) BlendCoverage(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), cover * 512, static_cast<std::int32_t>(std::min<std::int64_t>(c.x - x, 2147483647)));
      cover += c.cover;
      const std::int64_t area = cover * 512 - c.area;
      if (area != 0 && c.x >= 0) BlendCoverage(c.x, static_cast<std::int32_t>(y), area, 1);
      x = std::int64_t{c.x} + 1;
      i = c.next;
    }
  }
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
