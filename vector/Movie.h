// Vector movies: a tree of clips holding graphics (shapes, lines,
// rectangles, ellipses) with fill and stroke paints, gradients, patterns,
// images, masks and clip paths, each object with a timeline over integer
// ticks; saved and loaded as movie XML; painted into a TVexaVectorRender.
//
// To render: load (LoadFromFile/LoadFromXMLTag), Update, UpdateBounds(0,
// identity), size a TVexaVectorRenderAnalytical, Clear(0), Paint(renderer,
// tick, 0, 255, identity, ...).
//
// Guarantees on hostile movies: every recursive walk (update, bounds,
// rewind, seek, paint) through clip cycles stops at three nested visits of
// one clip and at 256 nested containers, a top-level paint draws at most
// kMaxGraphicPaints graphics, and
// loads refuse command lists beyond kMaxMovieCommands entries and images
// beyond the image limits with EConvertError. Off-screen, mask and pattern
// buffers are sized from the pixel target behind any clipper.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Stream.h"
#include "vector/MovieCore.h"
#include "vector/NIMBOXML.h"
#include "vector/VectorRender.h"

namespace gd::vector {

class TMovie;
class TMovieClip;
class TMovieImage;
class TMovieGraphicPattern;

inline constexpr std::int32_t kMaxMovieCommands = 1 << 20;
inline constexpr std::int64_t kMaxGraphicPaints = std::int64_t{1} << 22;
// Clips and clip instances inside each other that one walk (painting,
// updating) enters; what lies deeper is left out, so that a hostile chain
// of clips cannot exhaust the native stack.
inline constexpr std::int32_t kMaxMovieWalkNesting = 256;

enum TMovieGraphicPathCommandKind : std::uint8_t {
  mgpcNone = 0, mgpcMoveTo = 1, mgpcLineTo = 2, mgpcQuadraticCurveTo = 3, mgpcCubicCurveTo = 4, mgpcClose = 5,
  mgpcLineEnd = 6,  // written by TMovieLine after its two points; skipped by painting and bounds
};

struct TMovieGraphicPathCommand {
  std::uint8_t Used = 0;
  std::uint8_t Kind = mgpcNone;
  double X = 0, Y = 0, C1X = 0, C1Y = 0, C2X = 0, C2Y = 0;
};
using TMovieGraphicPathCommands = std::vector<TMovieGraphicPathCommand>;

enum TMovieTimeLineAction : std::uint8_t { mtaNone, mtaShow, mtaHide, mtaTransform, mtaMove, mtaMorph };

struct TMovieObjectTimeLineItem {
  std::int64_t StartTick = 0, EndTick = 0;
  std::int32_t InterpolationMode = 0;
  TMovieGraphicPathCommands MorphCommands;
  TMovieGraphicPathCommands MorphTargetCommands;
  std::uint8_t Action = mtaNone;
  TMovieTransform Transform;  // action transform
  // Move targets, each with its active flag.
  bool LineColorActive = false;
  std::uint32_t LineColor = 0;
  bool LineFillMatrixActive = false;
  TMovieTransform LineFillMatrix;
  bool LineWidthActive = false;
  double LineWidth = 1;
  bool LineInnerMiterLimitActive = false;
  double LineInnerMiterLimit = 0;
  bool LineMiterLimitActive = false;
  double LineMiterLimit = 0;
  bool LineStrokePatternStepSizeActive = false;
  double LineStrokePatternStepSize = 1;
  bool LineStrokePatternStartActive = false;
  double LineStrokePatternStart = 0;
  bool FillColorActive = false;
  std::uint32_t FillColor = 0;
  bool FillMatrixActive = false;
  TMovieTransform FillMatrix;
  bool AlphaActive = false;
  std::uint8_t Alpha = 0;
};
using TMovieObjectTimeLine = std::vector<TMovieObjectTimeLineItem>;

struct TMovieBounds {
  double MinX = 1e24, MinY = 1e24, MaxX = -1e24, MaxY = -1e24;
};

// Arguments that every Paint passes down besides renderer, tick and matrix.
struct TMoviePaintTargets {
  std::uint32_t* MaskBuffer = nullptr;
  void** IDBuffer = nullptr;
  void* ID = nullptr;
};

class TMovieObject {
 public:
  TMovieObject(TMovie* movie, TMovieObject* parent);
  virtual ~TMovieObject() = default;
  TMovieObject(const TMovieObject&) = delete;
  TMovieObject& operator=(const TMovieObject&) = delete;

  void SortTimeline();
  // Copies what the movie XML carries, then links image and clip ids.
  bool Assign(const TMovieObject& source);
  virtual void UpdateBounds(std::int64_t tick, const TMovieMatrix& matrix);
  virtual void Update();
  virtual void Rewind();
  virtual void Seek(std::int64_t tick);
  virtual bool LoadFromXMLTag(const TXMLItem& tag);
  virtual bool SaveToXMLTag(TXMLItem& tag) const;
  bool LoadFromStream(Stream& stream);
  bool SaveToStream(Stream& stream) const;
  bool LoadFromFile(const std::filesystem::path& fileName);
  bool SaveToFile(const std::filesystem::path& fileName) const;
  virtual bool IsVisible(std::int64_t tick) const;
  virtual TMovieMatrix GetMatrixAt(std::int64_t tick, double fraction) const;
  virtual std::uint8_t GetAlphaAt(std::int64_t tick, double fraction) const;
  virtual void Paint(TVexaVectorRender& renderer, std::int64_t tick, double fraction, std::uint8_t parentAlpha,
                     const TMovieMatrix& parentMatrix, const TMoviePaintTargets& targets, bool outline);
  // Resolves stored image and clip ids against the movie (after a load or
  // an Assign).
  virtual void LinkReferences() {}

  std::uint8_t CurrentAlpha = 0;
  std::int32_t TimeLinePosition = 0;
  std::int64_t LastTick = 0;
  // The paint's matrix and its inverse (the parent's matrix and its inverse
  // are not kept: nothing reads them, and a drawing of many shapes would
  // pay 96 bytes and an inversion per object for them).
  TMovieMatrix Matrix, InverseMatrix;
  TMovieBounds Bounds;
  TMovieObject* Parent;
  TMovie* Movie;
  std::u16string Name;
  TMovieTransform Transform;
  std::uint8_t Alpha = 255;
  double Z = 0;
  TMovieObjectTimeLine TimeLine;
  double OffsetX = 0, OffsetY = 0;
  std::uint8_t MaskMode = 0;  // 0 none, 1 clip path, 2 mono mask, 3 colour mask
  bool Visible = true;
  bool Locked = false;
  bool Outline = false;
  std::int32_t FillGradientIndex = -1, StrokeGradientIndex = -1, FillPatternIndex = -1, StrokePatternIndex = -1;

 protected:
  // Guards a recursive walk through a container: false when this object is
  // already three walks deep or the movie's budget for this walk is spent.
  struct WalkGuard {
    explicit WalkGuard(const TMovieObject& object);
    ~WalkGuard();
    bool entered;
    const TMovieObject& object;
  };
  mutable std::int32_t walkDepth_ = 0;
};

// --- graphics --------------------------------------------------------------

enum TMovieGraphicFillMode : std::int32_t {
  mgfmNone = 0, mgfmColor = 1, mgfmImage = 2, mgfmPattern = 3, mgfmRadialGradient = 4, mgfmLinearGradient = 5,
};
enum TMovieGraphicFillRepeatMode : std::uint8_t { mgfrPad = 0, mgfrReflect = 1, mgfrRepeat = 2 };
enum TMovieGraphicLineCap : std::uint8_t { mglcButt = 0, mglcRound = 1, mglcSquare = 2 };
enum TMovieGraphicLineJoin : std::uint8_t {
  mgljBevel = 0, mgljMiter = 1, mgljMiterRevert = 2, mgljMiterRound = 3, mgljRound = 4,
};
enum TMovieGraphicInnerJoin : std::uint8_t { mgijBevel = 0, mgijJag = 1, mgijMiter = 2, mgijRound = 3 };

struct TMovieGraphicFillGradientItem {
  float Offset = 0;
  std::uint32_t Color = 0;
};

struct TMovieGraphicFillData {
  std::int32_t Mode = mgfmNone;
  std::uint32_t Color = 0xFF000000;
  TMovieImage* Image = nullptr;
  std::int32_t ImageID = 0;  // kept apart from Image so copies can be linked
  TMovieTransform Matrix;
  TMovieTransform GradientFocusMatrix;
  double FocusX = 0, FocusY = 0, Radius = 1;
  std::vector<TMovieGraphicFillGradientItem> Gradient;
  std::uint8_t RepeatMode = mgfrPad;
  std::uint8_t FillRule = 1;
  std::uint8_t ClipRule = 1;
  TMovieClip* Pattern = nullptr;
  std::int32_t PatternID = 0;
};

struct TMovieGraphicSettings {
  TMovieGraphicFillData Fill;
  std::uint8_t CapMode = mglcButt;
  std::uint8_t JoinMode = mgljBevel;
  std::uint8_t InnerJoinMode = mgijJag;
  double Width = 1;
  bool FixedWidth = false;
  double InnerMiterLimit = 1.01;
  double MiterLimit = 4;
  std::string Pattern;
  double PatternStepSize = 1;
  double PatternStart = 0;
  TMovieGraphicFillData StrokeFill;
  bool OffImage = false;
};

// What a paint derives from a fill. The colour table (256 entries) exists
// only for gradient fills and the pattern object only for pattern fills, made
// when first needed: most graphics of a large drawing are plain colours.
struct TMovieGraphicFillCache {
  TMovieMatrix Matrix, FocusMatrix;
  std::vector<std::uint32_t> ColorTable;
  std::unique_ptr<TMovieGraphicPattern> Pattern;
};

struct TMovieGraphicDash {
  double Length = 0;
  bool Visible = false;
};

struct TMovieGraphicLinePoint {
  double X = 0, Y = 0, Distance = 0;
};

class TMovieGraphic : public TMovieObject {
 public:
  TMovieGraphic(TMovie* movie, TMovieObject* parent);
  ~TMovieGraphic() override;

  void UpdateBounds(std::int64_t tick, const TMovieMatrix& matrix) override;
  void Update() override;
  void Rewind() override;
  void Seek(std::int64_t tick) override;
  bool LoadFromXMLTag(const TXMLItem& tag) override;
  bool SaveToXMLTag(TXMLItem& tag) const override;
  void Paint(TVexaVectorRender& renderer, std::int64_t tick, double fraction, std::uint8_t parentAlpha,
             const TMovieMatrix& parentMatrix, const TMoviePaintTargets& targets, bool outline) override;
  void LinkReferences() override;

  virtual void BuildOutline() {}
  std::uint32_t GetStrokeColorAt(std::int64_t tick, double fraction) const;
  TMovieMatrix GetStrokeMatrixAt(std::int64_t tick, double fraction) const;
  double GetStrokeWidthAt(std::int64_t tick, double fraction) const;
  double GetStrokeInnerMiterLimitAt(std::int64_t tick, double fraction) const;
  double GetStrokeMiterLimitAt(std::int64_t tick, double fraction) const;
  double GetStrokePatternStepSizeAt(std::int64_t tick, double fraction) const;
  double GetStrokePatternStartAt(std::int64_t tick, double fraction) const;
  std::uint32_t GetFillColorAt(std::int64_t tick, double fraction) const;
  TMovieMatrix GetFillMatrixAt(std::int64_t tick, double fraction) const;

  // The morph of the timeline applied at a tick into CurrentCommands.
  void MorphAt(std::int64_t tick, double fraction);
  // The path that paints and bounds use: CurrentCommands while the
  // timeline morphs the graphic, else Commands itself (CurrentCommands
  // then stays empty instead of holding a copy).
  const TMovieGraphicPathCommands& PaintedCommands() const { return morphed_ ? CurrentCommands : Commands; }

  // Read by the paint sources while the renderer renders.
  std::uint8_t PaintAlpha = 255;
  const TMovieGraphicFillData* CurrentFillData = nullptr;
  const TMovieGraphicFillCache* CurrentFillCache = nullptr;

  std::vector<TMovieGraphicDash> Dashes;
  TMovieGraphicFillCache FillCache, StrokeFillCache;
  // The paint of the outline display mode (opaque black, non-zero) is the
  // same for every graphic and never changes: shared, not held per graphic
  // (with its cache, 432 bytes of each of a drawing's thousands of shapes).
  static const TMovieGraphicFillData OutlineFill;
  static const TMovieGraphicFillCache OutlineFillCache;
  double CurrentStrokeWidth = 1, CurrentInnerMiterLimit = 1.01, CurrentMiterLimit = 4, CurrentPatternStepSize = 1,
         CurrentPatternStart = 0;
  TMovieGraphicPathCommands Commands;
  TMovieGraphicPathCommands CurrentCommands;
  TMovieGraphicSettings Settings;

 protected:
  void LoadGraphicElements(const TXMLItem& tag);
  void SaveGraphicElements(TXMLItem& tag) const;

 private:
  friend class TMovieOutlineEmitter;
  void PaintStyle(TVexaVectorRender& renderer, const TMovieGraphicFillData& fill, TMovieGraphicFillCache& cache,
                  bool stroke, bool outline, std::int64_t tick, double fraction, double scale);
  void BuildDashes();
  TMovieGraphicPattern& PatternOf(TMovieGraphicFillCache& cache);

  std::vector<TMovieGraphicLinePoint> linePoints_, dashPoints_;
  bool updated_ = false;
  bool morphed_ = false;
};

class TMovieShape final : public TMovieGraphic {
 public:
  using TMovieGraphic::TMovieGraphic;
  bool LoadFromXMLTag(const TXMLItem& tag) override;
  bool SaveToXMLTag(TXMLItem& tag) const override;
};

class TMovieLine final : public TMovieGraphic {
 public:
  using TMovieGraphic::TMovieGraphic;
  void BuildOutline() override;
  bool LoadFromXMLTag(const TXMLItem& tag) override;
  bool SaveToXMLTag(TXMLItem& tag) const override;
  double StartX = 0, StartY = 0, EndX = 0, EndY = 0;
};

class TMovieRect final : public TMovieGraphic {
 public:
  using TMovieGraphic::TMovieGraphic;
  void BuildOutline() override;
  bool LoadFromXMLTag(const TXMLItem& tag) override;
  bool SaveToXMLTag(TXMLItem& tag) const override;
  double X = 0, Y = 0, Width = 0, Height = 0, RoundX = 0, RoundY = 0;
};

class TMovieEllipse final : public TMovieGraphic {
 public:
  using TMovieGraphic::TMovieGraphic;
  void BuildOutline() override;
  bool LoadFromXMLTag(const TXMLItem& tag) override;
  bool SaveToXMLTag(TXMLItem& tag) const override;
  double CenterX = 0, CenterY = 0, RadiusX = 0, RadiusY = 0;
};

// Appends the cubic curves of an SVG endpoint-form elliptical arc.
void AddArc(TMovieGraphicPathCommands& commands, double x0, double y0, double rx, double ry, double rotation,
            bool largeArc, bool sweep, double x, double y);

// --- images and patterns -----------------------------------------------------

class TMovieImage final : public TMovieObject {
 public:
  TMovieImage(TMovie* movie, TMovieObject* parent);
  bool LoadFromXMLTag(const TXMLItem& tag) override;
  bool SaveToXMLTag(TXMLItem& tag) const override;
  std::int32_t ID = 0;
  std::int32_t Width = 0, Height = 0;
  std::vector<std::uint32_t> Pixels;  // empty: no image
};

class TMovieGraphicPattern final : public TMovieObject {
 public:
  using TMovieObject::TMovieObject;
  void UpdateBounds(std::int64_t tick, const TMovieMatrix& matrix) override;
  void Update() override;
  void Rewind() override;
  void Seek(std::int64_t tick) override;
  bool LoadFromXMLTag(const TXMLItem& tag) override;
  bool SaveToXMLTag(TXMLItem& tag) const override;
  void Paint(TVexaVectorRender& renderer, std::int64_t tick, double fraction, std::uint8_t parentAlpha,
             const TMovieMatrix& parentMatrix, const TMoviePaintTargets& targets, bool outline) override;
  std::vector<std::uint32_t> PixelBuffer;
  std::int32_t BufferWidth = 0, BufferHeight = 0;
  std::int32_t MovieClipID = 0;
  TMovieClip* MovieClip = nullptr;
};

// --- clips, instances, movie -----------------------------------------------

class TMovieClip final : public TMovieObject {
 public:
  TMovieClip(TMovie* movie, TMovieObject* parent);
  ~TMovieClip() override;
  void UpdateBounds(std::int64_t tick, const TMovieMatrix& matrix) override;
  void Update() override;
  void Rewind() override;
  void Seek(std::int64_t tick) override;
  bool LoadFromXMLTag(const TXMLItem& tag) override;
  bool SaveToXMLTag(TXMLItem& tag) const override;
  void Paint(TVexaVectorRender& renderer, std::int64_t tick, double fraction, std::uint8_t parentAlpha,
             const TMovieMatrix& parentMatrix, const TMoviePaintTargets& targets, bool outline) override;
  void LinkReferences() override;
  // Converts every top-level "svg" element under root into this clip
  // (SVGImport.cpp). False when the conversion failed or ran out of its
  // budgets, and then refusal, when given, names the budget it went beyond
  // (empty for other failures); true otherwise, also for a document without
  // an "svg" element.
  bool ImportSVG(const TXMLItem& root, bool fitToContent, std::string* refusal = nullptr);
  std::int64_t LoopTick(std::int64_t tick) const;
  void SortPaintList(std::size_t count);

  std::int32_t PaintDepth = 0;
  double Gamma = 1.0;
  std::int64_t LoopTime = -1;
  double Width = 320, Height = 240;
  std::uint32_t Color = 0xFFFFFFFF;
  std::vector<std::unique_ptr<TMovieObject>> Objects;
  std::vector<TMovieObject*> PaintList;
  bool OffImage = false;
  std::int32_t ID = 0;
  bool LinkGuard = false;

 private:
  std::unique_ptr<TVexaVectorRenderRecorder> recorder_;
  std::unique_ptr<TVexaVectorRenderClipper> clipper_;
};

class TMovieClipInstance final : public TMovieObject {
 public:
  using TMovieObject::TMovieObject;
  void UpdateBounds(std::int64_t tick, const TMovieMatrix& matrix) override;
  void Update() override;
  void Rewind() override;
  void Seek(std::int64_t tick) override;
  bool LoadFromXMLTag(const TXMLItem& tag) override;
  bool SaveToXMLTag(TXMLItem& tag) const override;
  void Paint(TVexaVectorRender& renderer, std::int64_t tick, double fraction, std::uint8_t parentAlpha,
             const TMovieMatrix& parentMatrix, const TMoviePaintTargets& targets, bool outline) override;
  void LinkReferences() override;
  std::int32_t MovieClipID = 0;
  TMovieClip* MovieClip = nullptr;
};

class TMovie final : public TMovieObject {
 public:
  TMovie();
  ~TMovie() override;
  void UpdateBounds(std::int64_t tick, const TMovieMatrix& matrix) override;
  void Update() override;
  void Rewind() override;
  void Seek(std::int64_t tick) override;
  bool LoadFromXMLTag(const TXMLItem& tag) override;
  bool SaveToXMLTag(TXMLItem& tag) const override;
  void Paint(TVexaVectorRender& renderer, std::int64_t tick, double fraction, std::uint8_t parentAlpha,
             const TMovieMatrix& parentMatrix, const TMoviePaintTargets& targets, bool outline) override;

  // The SVG document under root into the root clip.
  bool ImportSVG(const TXMLItem& root, bool fitToContent, std::string* refusal = nullptr) {
    return RootMovieClip->ImportSVG(root, fitToContent, refusal);
  }
  double GetWidth() const { return RootMovieClip->Width; }
  double GetHeight() const { return RootMovieClip->Height; }
  void SetWidth(double w) { RootMovieClip->Width = w; }
  void SetHeight(double h) { RootMovieClip->Height = h; }

  // Scratch blocks for mask painting, reused last in, first out.
  std::uint32_t* AllocateTemporary(std::size_t pixels);
  void ReleaseTemporary(std::uint32_t* block);

  TMovieImage* FindImage(std::int32_t id) const;
  TMovieClip* FindClip(std::int32_t id) const;

  std::int32_t LastMovieClipID = 1;
  std::vector<std::unique_ptr<TMovieClip>> MovieClips;
  std::unique_ptr<TMovieClip> RootMovieClip;
  std::int32_t LastMovieImageID = 1;
  std::vector<std::unique_ptr<TMovieImage>> MovieImages;
  bool DrawBackground = true;

  // Budget of one top-level walk (visits) and of one top-level paint
  // (graphics drawn).
  std::int64_t WalkBudget = 0;
  std::int64_t PaintBudget = 0;
  std::int32_t TopLevelDepth = 0;

 private:
  // While a load links its references: the first clip and image of each id.
  std::unordered_map<std::int32_t, TMovieClip*> clipIndex_;
  std::unordered_map<std::int32_t, TMovieImage*> imageIndex_;
  bool indexed_ = false;
  struct Block {
    std::unique_ptr<std::uint32_t[]> data;
    std::size_t size = 0;
  };
  std::vector<Block> blocks_;
  std::vector<std::size_t> free_;
};

// Enumeration words of the movie XML format.
std::uint8_t TextToFillRule(std::string_view text);
std::uint8_t TextToLineCap(std::string_view text);
std::uint8_t TextToLineJoin(std::string_view text);
std::uint8_t TextToInnerJoin(std::string_view text);
std::uint8_t TextToSpread(std::string_view text);
std::int32_t TextToPaintKind(std::string_view text);
bool TextToBoolean(std::string_view text);

// The pixel target behind any chain of clippers (its size sizes off-screen
// pictures); nil behind a recorder.
TVexaVectorRender* PixelTargetOf(TVexaVectorRender& renderer);

// The off-screen picture of a group or of a translucent graphic for one
// paint: the group is drawn alone on a clear picture of the pixel target's
// size, then LayOver blends it over the picture below at the group's
// opacity. Pictures come from a per-thread stack, one per nesting level,
// kept clear between uses: LayOver blends and clears only the rows the
// renderer drew, so a small shape costs its own rows, not the canvas, and
// thousands of translucent shapes share one picture instead of holding
// one each.
class TMovieOffScreen {
 public:
  TMovieOffScreen(TVexaVectorRender& pixels, std::size_t count);
  ~TMovieOffScreen();
  TMovieOffScreen(const TMovieOffScreen&) = delete;
  TMovieOffScreen& operator=(const TMovieOffScreen&) = delete;
  std::uint32_t* Data() const { return data_; }
  void LayOver(std::uint32_t* below, std::uint8_t opacity);

 private:
  TVexaVectorRender& pixels_;
  std::uint32_t* data_ = nullptr;
  std::size_t count_ = 0;
  std::int32_t outerTop_, outerBottom_;
  bool laid_ = false;
};

}  // namespace gd::vector
