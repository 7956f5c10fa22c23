/*
 * Walks the clip tree of a movie: TMovie hands each walk to its root clip, clips pass it to their
 * children, and instances and patterns forward it to a shared clip they point to but do not own. A
 * WalkGuard opens these walks, since such pointers can form cycles. Painting goes top down: the
 * base Paint comes first, then its Matrix and CurrentAlpha become the parent values for the next
 * level. A clip sorts its children by Z, works out clip path or mask, and swaps the renderer's
 * Buffer and MaskBuffer while drawing, so both must be back in place on return. TMovie also lends
 * scratch pixel blocks, numbers clips and images, and resolves ids to pointers.
 */
#include <algorithm>
#include <cmath>
#include <optional>

#include "vector/Movie.h"

namespace gd::vector {
namespace {

// A default TMovieBounds is inverted (Min 1e24, Max -1e24), so uniting an empty box changes
// nothing and children without extent need no special case.
void Unite(TMovieBounds& into, const TMovieBounds& b) {
  into.MinX = Min(into.MinX, b.MinX);
  into.MinY = Min(into.MinY, b.MinY);
  into.MaxX = Max(into.MaxX, b.MaxX);
  into.MaxY = Max(into.MaxY, b.MaxY);
}

// Gives 0 behind a recorder, which the callers read as "no pixels". Both sides are widened before
// multiplying: 65536 by 65536 would not fit in 32 bits.
std::size_t PixelCount(TVexaVectorRender& renderer) {
  TVexaVectorRender* target = PixelTargetOf(renderer);
  return target ? static_cast<std::size_t>(target->Width()) * static_cast<std::size_t>(target->Height()) : 0;
}

}  // namespace

// --- clip ------------------------------------------------------------------

TMovieClip::TMovieClip(TMovie* movie, TMovieObject* parent) : TMovieObject(movie, parent) {
  // A clip made without a movie keeps ID 0.
  if (movie != nullptr) ID = movie->LastMovieClipID++;
}

// Each popped clip hands its children to the work list before it dies, so its own destructor finds
// Objects empty and nesting costs heap space rather than stack.
TMovieClip::~TMovieClip() {
  // Children first, without recursion through deep chains of clips.
  std::vector<std::unique_ptr<TMovieObject>> work = std::move(Objects);
  Objects.clear();
  while (!work.empty()) {
    std::unique_ptr<TMovieObject> object = std::move(work.back());
    work.pop_back();
    if (auto* clip = dynamic_cast<TMovieClip*>(object.get())) {
      for (auto& child : clip->Objects) work.push_back(std::move(child));
      clip->Objects.clear();
    }
  }
}

// Maps a tick to the clip's own time, after keeping only its low 32 bits as a signed value.
// LoopTime is the last tick of the loop, not its length: with LoopTime 99, tick 250 gives 250 %
// 100 = 50, and LoopTime 0 holds the clip at tick 0. A negative LoopTime means no loop. Negative
// ticks stay negative, as % keeps the sign: -1 gives -1.
std::int64_t TMovieClip::LoopTick(std::int64_t tick) const {
  const auto narrowed = static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(tick)));
  if (LoopTime < 0) return narrowed;
  if (LoopTime >= 0x7FFFFFFF) return narrowed;  // |narrowed| <= LoopTime: the modulo changes nothing
  return narrowed % (LoopTime + 1);
}

// Stable insertion sort by rising Z. Values that SameValue takes as equal are not swapped, so such
// neighbours keep their order from Objects and later objects paint on top: Z values 2, 1, 1 become
// the second, third, then first object.
void TMovieClip::SortPaintList(std::size_t count) {
  for (std::size_t i = 1; i < count; ++i) {
    TMovieObject* x = PaintList[i];
    std::size_t j = i;
    while (j > 0 && PaintList[j - 1]->Z > x->Z && !SameValue(PaintList[j - 1]->Z, x->Z)) {
      PaintList[j] = PaintList[j - 1];
      --j;
    }
    PaintList[j] = x;
  }
}

// The matrix passed in already contains this object's own transform; the caller multiplies it in,
// as the loop here does for each child. A refused walk leaves the empty box.
void TMovieClip::UpdateBounds(std::int64_t tick, const TMovieMatrix& matrix) {
  Bounds = TMovieBounds{};
  WalkGuard guard(*this);
  if (!guard.entered) return;
  bool first = true;
  for (const auto& child : Objects) {
    if (child == nullptr) continue;
    child->UpdateBounds(tick, MatrixMultiply(matrix, child->GetMatrixAt(tick, 0.0)));
    if (first) {
      Bounds = child->Bounds;
      first = false;
    } else {
      Unite(Bounds, child->Bounds);
    }
  }
}

void TMovieClip::Update() {
  WalkGuard guard(*this);
  if (!guard.entered) return;
  TMovieObject::Update();
  for (const auto& child : Objects)
    if (child) child->Update();
}

void TMovieClip::Rewind() {
  WalkGuard guard(*this);
  if (!guard.entered) return;
  TMovieObject::Rewind();
  for (const auto& child : Objects)
    if (child) child->Rewind();
}

// Children get the looped tick, so they live in this clip's time; a nested clip then applies its
// own loop to that.
void TMovieClip::Seek(std::int64_t tick) {
  WalkGuard guard(*this);
  if (!guard.entered) return;
  const std::int64_t t = LoopTick(tick);
  TMovieObject::Seek(t);
  for (const auto& child : Objects)
    if (child) child->Seek(t);
}

// LinkGuard stops a second entry while this clip is still linking its children.
void TMovieClip::LinkReferences() {
  if (LinkGuard) return;
  LinkGuard = true;
  for (const auto& child : Objects)
    if (child) child->LinkReferences();
  LinkGuard = false;
}

// Paints the children in Z order in one of three ways: through a clip path, through a pixel mask,
// or directly. Objects with a MaskMode only shape the region and are not drawn as content.
void TMovieClip::Paint(TVexaVectorRender& renderer, std::int64_t tick, double fraction, std::uint8_t parentAlpha,
                       const TMovieMatrix& parentMatrix, const TMoviePaintTargets& targets, bool outline) {
  const bool o = outline || Outline;
  TMovieObject::Paint(renderer, tick, fraction, parentAlpha, parentMatrix, targets, o);
  // PaintDepth limits a clip that contains itself to three nested paints. Both early returns must
  // stay ahead of the increment, because only Restore undoes it.
  if (PaintDepth >= 3 || !Visible) return;
  WalkGuard guard(*this);
  if (!guard.entered) return;
  ++PaintDepth;
  std::uint32_t* const savedMask = renderer.MaskBuffer;
  std::uint32_t* const savedBuffer = renderer.Buffer;
  std::uint32_t* scratch[2] = {nullptr, nullptr};
  // Undoes the paint's changes on each way out, exceptions included. It holds a pointer to the
  // scratch array, not copies, so blocks allocated later are released too; entries still null are
  // ignored by ReleaseTemporary.
  struct Restore {
    TMovieClip& clip;
    TVexaVectorRender& r;
    std::uint32_t* mask;
    std::uint32_t* buffer;
    std::uint32_t** scratch;
    ~Restore() {
      r.MaskBuffer = mask;
      r.Buffer = buffer;
      if (clip.Movie != nullptr) {
        clip.Movie->ReleaseTemporary(scratch[0]);
        clip.Movie->ReleaseTemporary(scratch[1]);
      }
      if (clip.clipper_) clip.clipper_->ClipPolygons.clear();
      if (clip.recorder_) {
        clip.recorder_->ClipPolygons.clear();
        clip.recorder_->Polygons.clear();
      }
      --clip.PaintDepth;
    }
  } restore{*this, renderer, savedMask, savedBuffer, scratch};

  // Chooses the id the children paint with. The IDOwner clip passes null, so that each clip or
  // instance directly inside it puts in itself, and everything deeper inherits that id. Pixels are
  // thus credited to the owner's direct children rather than to what is nested in them.
  void* id = targets.ID;
  if (renderer.IDOwner != nullptr) {
    if (renderer.IDOwner == this) {
      id = nullptr;
    } else if (id == nullptr) {
      id = this;
    }
  }
  PaintList.assign(Objects.size(), nullptr);
  const std::size_t n = PixelCount(renderer);
  std::uint8_t groupAlpha = 255;
  // With OffImage the children paint at full alpha and the group's alpha is applied once in
  // LayOver. At about half alpha, two overlapping opaque children would otherwise cover 75% where
  // they overlap; as a group they cover 50% throughout.
  if (OffImage) {
    groupAlpha = CurrentAlpha;
    CurrentAlpha = 255;
  }
  for (std::size_t i = 0; i < Objects.size(); ++i) PaintList[i] = Objects[i].get();
  SortPaintList(PaintList.size());
  // Only a clip without a parent sets the gamma. The root clip has the movie as its parent, so it
  // leaves the renderer's gamma alone.
  if (Parent == nullptr && !SameValue(renderer.Gamma(), Gamma)) renderer.SetGamma(Gamma);
  const std::int64_t t = LoopTick(tick);
  renderer.Reset();
  std::int32_t corners[8];
  const double cornerPoints[8] = {0, 0, 0, Height, Width, Height, Width, 0};
  for (int k = 0; k < 4; ++k) {
    double x, y;
    MatrixTransformPoint(Matrix, cornerPoints[2 * k], cornerPoints[2 * k + 1], x, y);
    // If either coordinate fails to convert, the whole corner becomes 0,0, so no half-written pair
    // reaches Quad.
    if (!ToFixed256(x, corners[2 * k]) || !ToFixed256(y, corners[2 * k + 1])) corners[2 * k] = corners[2 * k + 1] = 0;
  }
  // The first masking object in paint order sets the mode for the whole clip. Under mode 1 only
  // MaskMode 1 objects add to the region, while under 2 or 3 both of those kinds do.
  std::uint8_t mode = 0;
  for (TMovieObject* c : PaintList)
    if (c != nullptr && c->MaskMode != 0) {
      mode = c->MaskMode;
      break;
    }
  // A clip without a movie paints without background or masks.
  if (Movie == nullptr && mode >= 1 && mode <= 3) mode = 0;
  const bool hasPixels = renderer.Buffer != nullptr && n > 0;

  // Only the movie's root clip has a background. It is drawn without an IDBuffer so that it leaves
  // no ids; children receive theirs through their targets.
  auto drawBackground = [&] {
    if (Movie == nullptr || !Movie->DrawBackground || Movie->RootMovieClip.get() != this) return;
    renderer.IDBuffer = nullptr;
    renderer.SetColor(Color);
    renderer.SetFillRule(1);
    renderer.SetClipRule(1);
    renderer.Quad(corners[0], corners[1], corners[2], corners[3], corners[4], corners[5], corners[6], corners[7]);
    renderer.Render();
  };
  std::uint32_t* below = renderer.Buffer;
  TVexaVectorRender* const pixels = PixelTargetOf(renderer);
  std::optional<TMovieOffScreen> offScreen;
  // Takes the current renderer.Buffer as the picture to lay over, so the real target must be in
  // place before this is called.
  auto startOffImage = [&] {
    below = renderer.Buffer;
    if (OffImage && hasPixels && pixels != nullptr) {
      // The group is drawn alone on a clear picture, then laid over the
      // target at the group's opacity.
      offScreen.emplace(*pixels, n);
      renderer.Buffer = offScreen->Data();
    }
  };
  auto finishOffImage = [&] {
    if (offScreen) offScreen->LayOver(below, groupAlpha);
    renderer.Buffer = below;
  };
  auto paintNormally = [&](TMovieObject* c, TVexaVectorRender& r, std::uint32_t* mask) {
    if (c == nullptr || c->MaskMode != 0 || !c->IsVisible(t)) return;
    c->Paint(r, t, fraction, CurrentAlpha, Matrix, TMoviePaintTargets{mask, targets.IDBuffer, id}, o);
  };

  // Clip path: the MaskMode 1 objects are painted into a recorder, and their polygons limit what
  // comes before the last of them. In the order A, clip, B, clip, C, last is 3: A and B are both
  // clipped by the two regions together, and C is drawn unclipped.
  if (mode == 1) {
    if (!recorder_) recorder_ = std::make_unique<TVexaVectorRenderRecorder>(true);
    recorder_->ClipPolygons.clear();
    recorder_->Polygons.clear();
    recorder_->Clear(0);
    recorder_->Reset();
    std::size_t last = 0;
    for (std::size_t i = 0; i < PaintList.size(); ++i) {
      TMovieObject* c = PaintList[i];
      if (c == nullptr || c->MaskMode != 1) continue;
      c->Paint(*recorder_, t, fraction, CurrentAlpha, Matrix, TMoviePaintTargets{}, o);
      last = i;
    }
    renderer.MaskBuffer = targets.MaskBuffer;
    startOffImage();
    drawBackground();
    if (!clipper_) clipper_ = std::make_unique<TVexaVectorRenderClipper>(true);
    clipper_->ClipPolygons = recorder_->Polygons;
    clipper_->Target = &renderer;
    // Settings are copied only now, after the mask, the off-screen buffer and the background have
    // changed the renderer.
    clipper_->CopySettings(renderer);
    // An empty region (a clip with nothing in it, or only shapes without
    // area) clips away everything: the clipper would read it as no limit.
    if (!recorder_->Polygons.empty())
      for (std::size_t i = 0; i < last; ++i) paintNormally(PaintList[i], *clipper_, targets.MaskBuffer);
    clipper_->ClipPolygons.clear();
    for (std::size_t i = last + 1; i < PaintList.size(); ++i) paintNormally(PaintList[i], renderer, targets.MaskBuffer);
    finishOffImage();
  } else if ((mode == 2 || mode == 3) && hasPixels) {
    // Pixel mask: content receives one mask object at a time and maskImage gathers the result.
    // Reused blocks keep old pixels, so both are filled before they are read.
    scratch[0] = Movie->AllocateTemporary(n);
    scratch[1] = Movie->AllocateTemporary(n);
    std::uint32_t* content = scratch[0];
    std::uint32_t* maskImage = scratch[1];
    std::uint32_t* saved = renderer.Buffer;
    // Starting from the caller's mask keeps nested masks in force; without one, all white lets
    // everything through.
    if (targets.MaskBuffer == nullptr) {
      std::fill(maskImage, maskImage + n, 0xFFFFFFFFu);
    } else {
      std::copy(targets.MaskBuffer, targets.MaskBuffer + n, maskImage);
    }
    renderer.MaskBuffer = maskImage;
    renderer.Buffer = saved;
    // Drawn before the mask objects are worked into maskImage, so only the caller's mask limits
    // the background.
    drawBackground();
    renderer.Buffer = content;
    renderer.MaskBuffer = maskImage;
    std::size_t last = 0;
    for (std::size_t i = 0; i < PaintList.size(); ++i) {
      TMovieObject* c = PaintList[i];
      if (c == nullptr || (c->MaskMode != 2 && c->MaskMode != 3)) continue;
      std::fill(content, content + n, 0u);  // the content image directly, never the target behind a clipper
      c->Paint(renderer, t, fraction, CurrentAlpha, Matrix, TMoviePaintTargets{}, o);
      if (c->MaskMode == 2) {
        LuminancePixels(content, maskImage, n);
      } else {
        MultiplyPixels(content, maskImage, n);
      }
      last = i;
    }
    // Must come before startOffImage: otherwise the group would be laid over the content scratch
    // block instead of the picture.
    renderer.Buffer = saved;
    startOffImage();
    renderer.MaskBuffer = maskImage;
    for (std::size_t i = 0; i < last; ++i) paintNormally(PaintList[i], renderer, maskImage);
    // Objects above the last mask object see only the caller's mask.
    renderer.MaskBuffer = targets.MaskBuffer;
    for (std::size_t i = last + 1; i < PaintList.size(); ++i) paintNormally(PaintList[i], renderer, targets.MaskBuffer);
    finishOffImage();
  } else {
    // Modes 2 and 3 also end here when there are no pixels, as when painting into a recorder: the
    // content is then painted unmasked and the mask objects are still skipped.
    renderer.MaskBuffer = targets.MaskBuffer;
    startOffImage();
    drawBackground();
    if (mode == 0 || mode > 3 || !hasPixels || Movie == nullptr)
      for (TMovieObject* c : PaintList) paintNormally(c, renderer, targets.MaskBuffer);
    finishOffImage();
  }
}

// --- instance ----------------------------------------------------------------

void TMovieClipInstance::UpdateBounds(std::int64_t tick, const TMovieMatrix& matrix) {
  Bounds = TMovieBounds{};
  WalkGuard guard(*this);
  if (!guard.entered || MovieClip == nullptr) return;
  MovieClip->UpdateBounds(tick, MatrixMultiply(matrix, MovieClip->GetMatrixAt(tick, 0.0)));
  // Copied at once, because the next instance of the same clip overwrites the clip's Bounds with
  // its own placement.
  Bounds = MovieClip->Bounds;
}

void TMovieClipInstance::Update() {
  WalkGuard guard(*this);
  if (!guard.entered) return;
  TMovieObject::Update();
  if (MovieClip) MovieClip->Update();
}

void TMovieClipInstance::Rewind() {
  WalkGuard guard(*this);
  if (!guard.entered) return;
  TMovieObject::Rewind();
  if (MovieClip) MovieClip->Rewind();
}

void TMovieClipInstance::Seek(std::int64_t tick) {
  WalkGuard guard(*this);
  if (!guard.entered) return;
  TMovieObject::Seek(tick);
  if (MovieClip) MovieClip->Seek(tick);
}

void TMovieClipInstance::LinkReferences() {
  // An id that is not found leaves null, and the instance then paints nothing and keeps empty
  // bounds.
  MovieClip = Movie != nullptr ? Movie->FindClip(MovieClipID) : nullptr;
}

void TMovieClipInstance::Paint(TVexaVectorRender& renderer, std::int64_t tick, double fraction,
                               std::uint8_t parentAlpha, const TMovieMatrix& parentMatrix,
                               const TMoviePaintTargets& targets, bool outline) {
  const bool o = outline || Outline;
  TMovieObject::Paint(renderer, tick, fraction, parentAlpha, parentMatrix, targets, o);
  if (MovieClip == nullptr) return;
  WalkGuard guard(*this);
  if (!guard.entered) return;
  // When ids are being written, the innermost instance replaces the id from above, except that an
  // instance which is the IDOwner passes null so its contents identify themselves.
  TMoviePaintTargets t = targets;
  if (renderer.IDOwner != nullptr) {
    if (static_cast<TMovieObject*>(renderer.IDOwner) == this) {
      t.ID = nullptr;
    } else if (t.IDBuffer != nullptr || t.ID == nullptr) {
      t.ID = this;
    }
  } else if (t.IDBuffer != nullptr) {
    t.ID = this;
  }
  MovieClip->Paint(renderer, tick, fraction, CurrentAlpha, Matrix, t, o);
}

// --- movie -------------------------------------------------------------------------

TMovie::TMovie() : TMovieObject(nullptr, nullptr) {
  // The counters must be set before the root clip is made, since its constructor takes its ID from
  // them: the root gets 1, the next clip 2.
  LastMovieClipID = 1;
  LastMovieImageID = 1;
  RootMovieClip = std::make_unique<TMovieClip>(this, this);
}

// Clips go before images because fills hold plain TMovieImage pointers. Default member destruction
// runs in reverse order and would free the images first.
TMovie::~TMovie() {
  MovieClips.clear();
  RootMovieClip.reset();
  MovieImages.clear();
}

void TMovie::UpdateBounds(std::int64_t tick, const TMovieMatrix& matrix) {
  Bounds = TMovieBounds{};
  WalkGuard guard(*this);
  if (!guard.entered) return;
  RootMovieClip->UpdateBounds(tick, MatrixMultiply(matrix, RootMovieClip->GetMatrixAt(tick, 0.0)));
  Bounds = RootMovieClip->Bounds;
}

void TMovie::Update() {
  WalkGuard guard(*this);
  if (!guard.entered) return;
  TMovieObject::Update();
  RootMovieClip->Update();
  // Moves both counters past the highest ID in use, so new objects cannot collide with loaded
  // ones: root 1 with clips 5 and 3 gives 2, then 6, and stays 6. An ID of 0x7FFFFFFF is passed
  // over for clips and images in the lists, as adding 1 would overflow.
  LastMovieClipID = 0;
  if (RootMovieClip->ID >= 0) LastMovieClipID = RootMovieClip->ID + 1;
  for (const auto& clip : MovieClips)
    if (clip->ID >= LastMovieClipID && clip->ID < 0x7FFFFFFF) LastMovieClipID = clip->ID + 1;
  LastMovieImageID = 0;
  for (const auto& image : MovieImages) {
    if (image->ID >= LastMovieImageID && image->ID < 0x7FFFFFFF) LastMovieImageID = image->ID + 1;
    image->Update();
  }
}

void TMovie::Rewind() {
  WalkGuard guard(*this);
  if (!guard.entered) return;
  TMovieObject::Rewind();
  RootMovieClip->Rewind();
}

void TMovie::Seek(std::int64_t tick) {
  WalkGuard guard(*this);
  if (!guard.entered) return;
  TMovieObject::Seek(tick);
  RootMovieClip->Seek(tick);
}

void TMovie::Paint(TVexaVectorRender& renderer, std::int64_t tick, double fraction, std::uint8_t parentAlpha,
                   const TMovieMatrix& parentMatrix, const TMoviePaintTargets& targets, bool outline) {
  const bool o = outline || Outline;
  TMovieObject::Paint(renderer, tick, fraction, parentAlpha, parentMatrix, targets, o);
  WalkGuard guard(*this);
  if (!guard.entered) return;
  if (Visible) RootMovieClip->Paint(renderer, tick, fraction, CurrentAlpha, Matrix, targets, o);
}

// free_ holds indexes into blocks_, and the block released last is handed out first. A block that
// is too small is replaced under the same index. Only newly made memory is zeroed, so callers must
// fill what they get.
std::uint32_t* TMovie::AllocateTemporary(std::size_t pixels) {
  if (free_.empty()) {
    blocks_.push_back({std::make_unique<std::uint32_t[]>(pixels == 0 ? 1 : pixels), pixels});
    return blocks_.back().data.get();
  }
  Block& block = blocks_[free_.back()];
  free_.pop_back();
  if (block.size < pixels) {
    block.data = std::make_unique<std::uint32_t[]>(pixels);
    block.size = pixels;
  }
  return block.data.get();
}

// Release a block only once: a second release would list its index twice and lend the same pixels
// to two users. Unknown pointers are ignored.
void TMovie::ReleaseTemporary(std::uint32_t* data) {
  if (data == nullptr) return;
  for (std::size_t i = 0; i < blocks_.size(); ++i)
    if (blocks_[i].data.get() == data) {
      free_.push_back(i);
      return;
    }
}

// Uses the index while a load links references, else scans the list; with duplicate ids the first
// image wins.
TMovieImage* TMovie::FindImage(std::int32_t id) const {
  if (indexed_) {
    auto found = imageIndex_.find(id);
    return found == imageIndex_.end() ? nullptr : found->second;
  }
  for (const auto& image : MovieImages)
    if (image->ID == id) return image.get();
  return nullptr;
}

TMovieClip* TMovie::FindClip(std::int32_t id) const {
  if (indexed_) {
    auto found = clipIndex_.find(id);
    return found == clipIndex_.end() ? nullptr : found->second;
  }
  for (const auto& clip : MovieClips)
    if (clip->ID == id) return clip.get();
  return nullptr;
}

// --- images and patterns ------------------------------------------------------

TMovieImage::TMovieImage(TMovie* movie, TMovieObject* parent) : TMovieObject(movie, parent) {
  if (movie != nullptr) ID = movie->LastMovieImageID++;
}

void TMovieGraphicPattern::UpdateBounds(std::int64_t tick, const TMovieMatrix& matrix) {
  Bounds = TMovieBounds{};
  WalkGuard guard(*this);
  if (!guard.entered || MovieClip == nullptr) return;
  MovieClip->UpdateBounds(tick, MatrixMultiply(matrix, MovieClip->GetMatrixAt(tick, 0)));
  Bounds = MovieClip->Bounds;
}

void TMovieGraphicPattern::Update() {
  WalkGuard guard(*this);
  if (!guard.entered) return;
  TMovieObject::Update();
  if (MovieClip) MovieClip->Update();
}

void TMovieGraphicPattern::Rewind() {
  WalkGuard guard(*this);
  if (!guard.entered) return;
  TMovieObject::Rewind();
  if (MovieClip) MovieClip->Rewind();
}

void TMovieGraphicPattern::Seek(std::int64_t tick) {
  WalkGuard guard(*this);
  if (!guard.entered) return;
  TMovieObject::Seek(tick);
  if (MovieClip) MovieClip->Seek(tick);
}

void TMovieGraphicPattern::Paint(TVexaVectorRender& renderer, std::int64_t tick, double fraction,
                                 std::uint8_t parentAlpha, const TMovieMatrix& parentMatrix,
                                 const TMoviePaintTargets& targets, bool outline) {
  // Without a clip the old pixels are freed, not just emptied, since the buffer can be as large as
  // the canvas.
  if (MovieClip == nullptr) {
    PixelBuffer.clear();
    PixelBuffer.shrink_to_fit();
    BufferWidth = BufferHeight = 0;
    return;
  }
  TMovieObject::Paint(renderer, tick, fraction, parentAlpha, parentMatrix, targets, outline);
  WalkGuard guard(*this);
  if (!guard.entered) return;
  TVexaVectorRender* target = PixelTargetOf(renderer);
  if (target == nullptr) return;  // a region recorder: no pixels
  const std::int32_t w = target->Width(), h = target->Height();
  if (BufferWidth != w || BufferHeight != h || PixelBuffer.empty()) {
    BufferWidth = w;
    BufferHeight = h;
    PixelBuffer.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  }
  // The pattern buffer is filled directly: a Clear through a clipper would
  // wipe its target's picture.
  std::fill(PixelBuffer.begin(), PixelBuffer.end(), 0u);
  std::uint32_t* saved = renderer.Buffer;
  std::uint32_t* savedMask = renderer.MaskBuffer;
  struct Restore {
    TVexaVectorRender& r;
    std::uint32_t* buffer;
    std::uint32_t* mask;
    ~Restore() {
      r.Buffer = buffer;
      r.MaskBuffer = mask;
    }
  } restore{renderer, saved, savedMask};
  // The clip is painted with the identity matrix, full alpha and no mask, so the buffer holds the
  // plain pattern, free of the placement and opacity of the graphic that uses it.
  renderer.Buffer = PixelBuffer.data();
  renderer.MaskBuffer = nullptr;
  MovieClip->Paint(renderer, tick, fraction, 255, IdentityMatrix, TMoviePaintTargets{}, outline || Outline);
}

}  // namespace gd::vector
