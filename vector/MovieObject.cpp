/*
 * Turns a movie object's timeline into a matrix and an alpha for a given tick, moves objects to
 * and from XML, and lends painting code temporary pixel buffers. Painting joins the parent's
 * matrix and alpha with the object's own, computed afresh from the sorted timeline, so edits to
 * the timeline must be followed by a sort before anything is evaluated. The buffers form a stack
 * per thread, which ties their lifetimes to strict nesting. Walks over the object tree are bounded
 * by counters shared through the movie.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "platform/Files.h"
#include "vector/Movie.h"

namespace gd::vector {
namespace {
constexpr std::int64_t kMaxWalkVisits = std::int64_t{1} << 22;
}

TMovieObject::TMovieObject(TMovie* movie, TMovieObject* parent) : Parent(parent), Movie(movie) {}

// Callers must check entered, since a refused guard counts nothing. One object can be entered at
// most three times in nested fashion. The movie's budgets are refilled only by the outermost
// guard, and the destructor does not give a visit back, so the budget caps the total visits of a
// whole walk, not just its depth.
TMovieObject::WalkGuard::WalkGuard(const TMovieObject& o) : entered(false), object(o) {
  if (o.walkDepth_ >= 3) return;
  if (TMovie* movie = o.Movie) {
    if (movie->TopLevelDepth == 0) {
      movie->WalkBudget = kMaxWalkVisits;
      movie->PaintBudget = kMaxGraphicPaints;
    }
    if (movie->WalkBudget <= 0 || movie->TopLevelDepth >= kMaxMovieWalkNesting) return;
    --movie->WalkBudget;
    ++movie->TopLevelDepth;
  }
  ++o.walkDepth_;
  entered = true;
}

// Undoes only what a successful entry counted. The object's Movie pointer must stay the same while
// the guard lives, or the wrong nesting counter is lowered.
TMovieObject::WalkGuard::~WalkGuard() {
  if (!entered) return;
  --object.walkDepth_;
  if (object.Movie != nullptr) --object.Movie->TopLevelDepth;
}

// GetMatrixAt and GetAlphaAt rely on this order: the last finished item wins, and neighbouring
// items serve as the curve's outer points.
void TMovieObject::SortTimeline() {
  auto before = [](const TMovieObjectTimeLineItem& a, const TMovieObjectTimeLineItem& b) {
    return a.StartTick < b.StartTick || (a.StartTick == b.StartTick && a.EndTick < b.EndTick);
  };
  // Stable: items with equal ticks keep their order.
  std::stable_sort(TimeLine.begin(), TimeLine.end(), before);
}

void TMovieObject::UpdateBounds(std::int64_t, const TMovieMatrix&) { Bounds = TMovieBounds{}; }
void TMovieObject::Update() { SortTimeline(); }
void TMovieObject::Rewind() {
  TimeLinePosition = 0;
  LastTick = 0;
}

void TMovieObject::Seek(std::int64_t tick) {
  if (LastTick > tick) TimeLinePosition = 0;
  while (TimeLinePosition < static_cast<std::int32_t>(TimeLine.size()) &&
         TimeLine[static_cast<std::size_t>(TimeLinePosition)].StartTick > tick)
    ++TimeLinePosition;
  LastTick = tick;
}

bool TMovieObject::IsVisible(std::int64_t) const {
  if (!Visible) return false;
  bool result = true;
  for (const auto& item : TimeLine) {
    if (item.Action == mtaShow) result = true;
    else if (item.Action == mtaHide) result = false;
  }
  return result;
}

namespace {
// For an item from tick 10 to 20, tick 12 with fraction 0.5 gives 2.5 / 10 = 0.25. The callers get
// here only when StartTick <= tick < EndTick, so the divisor is never zero.
double SegmentT(std::int64_t tick, double fraction, const TMovieObjectTimeLineItem& item) {
  return (static_cast<double>(tick - item.StartTick) + fraction) / static_cast<double>(item.EndTick - item.StartTick);
}
}  // namespace

TMovieMatrix TMovieObject::GetMatrixAt(std::int64_t tick, double fraction) const {
  TMovieTransform cur = Transform;
  const std::size_t n = TimeLine.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& item = TimeLine[i];
    if (item.Action != mtaTransform) continue;
    // Tested before the running case, so an item of zero length takes effect at once and never
    // reaches the division.
    if (tick >= item.EndTick) {
      cur = item.Transform;
    } else if (tick >= item.StartTick) {
      // Interpolation runs from p1 to p2, with p0 and p3 as the points outside them. Without a
      // later transform p3 stays equal to p2; without an earlier one p0 and p1 stay at the value
      // reached so far.
      TMovieTransform p0 = cur, p1 = cur, p2 = item.Transform, p3 = item.Transform;
      for (std::size_t j = i + 1; j < n; ++j)
        if (TimeLine[j].Action == mtaTransform) {
          p3 = TimeLine[j].Transform;
          break;
        }
      int found = 0;
      // Searches backwards: the nearest earlier transform becomes p1, the next one p0. If there is
      // just one, it fills both.
      for (std::size_t j = i; j-- > 0;) {
        if (TimeLine[j].Action != mtaTransform) continue;
        if (found == 0) {
          p1 = p0 = TimeLine[j].Transform;
          found = 1;
        } else {
          p0 = TimeLine[j].Transform;
          break;
        }
      }
      const double t = SegmentT(tick, fraction, item);
      const auto f = InterpolationFunction(item.InterpolationMode);
      for (int k = 0; k < 13; ++k) cur[k] = f(t, p0[k], p1[k], p2[k], p3[k]);
    }
  }
  return TransformToMatrix(cur, 0, 0);
}

// Works like GetMatrixAt on a single number, but move items without AlphaActive are passed over,
// both as steps and as neighbouring points.
std::uint8_t TMovieObject::GetAlphaAt(std::int64_t tick, double fraction) const {
  std::int32_t a = Alpha;
  const std::size_t n = TimeLine.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& item = TimeLine[i];
    if (item.Action != mtaMove) continue;
    if (tick >= item.EndTick) {
      if (item.AlphaActive) a = item.Alpha;
    } else if (tick >= item.StartTick && item.AlphaActive) {
      double p2 = item.Alpha, p3 = p2, p1 = a, p0 = a;
      for (std::size_t j = i + 1; j < n; ++j)
        if (TimeLine[j].Action == mtaMove && TimeLine[j].AlphaActive) {
          p3 = TimeLine[j].Alpha;
          break;
        }
      int found = 0;
      for (std::size_t j = i; j-- > 0;) {
        if (TimeLine[j].Action != mtaMove || !TimeLine[j].AlphaActive) continue;
        if (found == 0) {
          p1 = p0 = TimeLine[j].Alpha;
          found = 1;
        } else {
          p0 = TimeLine[j].Alpha;
          break;
        }
      }
      const double v = InterpolationFunction(item.InterpolationMode)(SegmentT(tick, fraction, item), p0, p1, p2, p3);
      // A curve may overshoot its end points: 260.7 is cut to 260 and then held to 255.
      a = Clamp(SaturateDoubleToInt32(std::trunc(v)), 0, 255);
    }
  }
  return static_cast<std::uint8_t>(a);
}

void TMovieObject::Paint(TVexaVectorRender&, std::int64_t tick, double fraction, std::uint8_t parentAlpha,
                         const TMovieMatrix& parentMatrix, const TMoviePaintTargets&, bool) {
  Matrix = MatrixMultiply(parentMatrix, GetMatrixAt(tick, fraction));
  InverseMatrix = MatrixInvert(Matrix);
  CurrentAlpha = Mul(parentAlpha, GetAlphaAt(tick, fraction));
}

// Copies by way of XML, so only what the tag carries reaches this object. A failed save skips the
// load, while references are relinked in either case.
bool TMovieObject::Assign(const TMovieObject& source) {
  TXMLTag tag;
  const bool ok = source.SaveToXMLTag(tag) && LoadFromXMLTag(tag);
  LinkReferences();
  return ok;
}

bool TMovieObject::LoadFromStream(Stream& stream) {
  TXML xml;
  if (!xml.Parse(stream)) return false;
  return LoadFromXMLTag(*xml.Root);
}

bool TMovieObject::SaveToStream(Stream& stream) const {
  TXML xml;
  if (!SaveToXMLTag(*xml.Root)) return false;
  return xml.Write(stream, 2);
}

bool TMovieObject::LoadFromFile(const std::filesystem::path& fileName) {
  if (fileName.empty() || !platform::FileExists(fileName)) return false;
  MemoryStream stream(platform::ReadWholeFile(fileName));
  return LoadFromStream(stream);
}

bool TMovieObject::SaveToFile(const std::filesystem::path& fileName) const {
  if (fileName.empty()) return false;
  // The whole document is built in memory first, so a failed save leaves an existing file
  // untouched.
  MemoryStream stream;
  if (!SaveToStream(stream)) return false;
  platform::ReplaceFileAtomically(fileName, stream.Memory(), stream.Bytes().size(), platform::kDataFileMode);
  return true;
}

// Follows clippers down to the renderer they finally draw to. The result is null for a recorder,
// for a clipper without a target, and after 64 clippers in a row, which also ends a circular
// chain.
TVexaVectorRender* PixelTargetOf(TVexaVectorRender& renderer) {
  TVexaVectorRender* r = &renderer;
  for (int hops = 0; hops < 64 && r != nullptr; ++hops) {
    if (auto* clipper = dynamic_cast<TVexaVectorRenderClipper*>(r)) {
      r = clipper->Target;
      continue;
    }
    if (dynamic_cast<TVexaVectorRenderRecorder*>(r) != nullptr) return nullptr;
    return r;
  }
  return nullptr;
}

namespace {

// The pictures of the paints running on this thread, innermost last. They
// come zeroed from calloc, which maps fresh pages for large blocks without
// writing them: rows that no group ever draws never take memory.
struct TOffScreenStack {
  struct Picture {
    std::unique_ptr<std::uint32_t, decltype(&std::free)> pixels{nullptr, &std::free};
    std::size_t count = 0;
  };
  std::vector<Picture> pictures;
  std::size_t depth = 0;
};
thread_local TOffScreenStack offScreens;

}  // namespace

// Takes the next slot of this thread's stack and reuses its buffer if the pixel count matches.
// Depth is raised only after the allocation has succeeded, because the destructor does not run
// when a constructor throws.
TMovieOffScreen::TMovieOffScreen(TVexaVectorRender& pixels, std::size_t count)
    : pixels_(pixels), outerTop_(pixels.DrawnTop), outerBottom_(pixels.DrawnBottom) {
  if (offScreens.depth == offScreens.pictures.size()) offScreens.pictures.emplace_back();
  auto& picture = offScreens.pictures[offScreens.depth];
  if (picture.count != count) {
    picture.pixels.reset();
    // Reset along with the pixels, so that after a failed allocation the slot does not pass for a
    // buffer of the old size.
    picture.count = 0;
    picture.pixels.reset(static_cast<std::uint32_t*>(std::calloc(std::max<std::size_t>(count, 1), sizeof(std::uint32_t))));
    if (!picture.pixels) throw std::bad_alloc();
    picture.count = count;
  }
  data_ = picture.pixels.get();
  count_ = count;
  ++offScreens.depth;
  // An empty row range, top above bottom, which the first drawn row can widen from either side.
  pixels_.DrawnTop = 0x7FFFFFFF;
  pixels_.DrawnBottom = -1;
}

// Blends just the drawn rows and then zeroes them, which keeps the buffer clear for its next user
// without touching the rest. With width 100 and rows 3 to 5, first is 300 and count is 300. The
// drawn range must therefore cover every row written, and below must share the same row layout.
void TMovieOffScreen::LayOver(std::uint32_t* below, std::uint8_t opacity) {
  const std::size_t width = static_cast<std::size_t>(std::max(pixels_.Width(), 0));
  const std::int32_t top = std::max(pixels_.DrawnTop, 0);
  const std::int32_t bottom = std::min(pixels_.DrawnBottom, pixels_.Height() - 1);
  if (top <= bottom && width > 0) {
    const std::size_t first = static_cast<std::size_t>(top) * width;
    if (first < count_) {
      const std::size_t count = std::min(static_cast<std::size_t>(bottom - top + 1) * width, count_ - first);
      BlendPixels(data_ + first, below + first, count, opacity);
      std::fill(data_ + first, data_ + first + count, 0u);
    }
  }
  laid_ = true;
}

// Pictures must be destroyed in reverse order of creation, on the thread that made them, since
// only the depth counter marks which slots are in use.
TMovieOffScreen::~TMovieOffScreen() {
  // A paint cut short by an exception leaves the picture drawn: cleared
  // whole, so that the next paint starts clear.
  if (!laid_) std::fill(data_, data_ + count_, 0u);
  // The picture below was drawn in the same rows.
  pixels_.DrawnTop = std::min(outerTop_, pixels_.DrawnTop);
  // The ranges are merged: outer rows 2 to 4 and inner rows 6 to 9 give 2 to 9. If nothing was
  // drawn, the empty inner range leaves the outer one unchanged.
  pixels_.DrawnBottom = std::max(outerBottom_, pixels_.DrawnBottom);
  --offScreens.depth;
}

}  // namespace gd::vector
