// The SVG importer: one TSVGImporter per TMovieClip::ImportSVG call holds
// the import context (id map, style rules, collected gradients and
// definitions, the clip for "defs", budgets) that its routines share.
#include "vector/SVGImport.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "vector/MovieText.h"
#include "vector/UCS4.h"

namespace gd::vector {

namespace {

// Drops the comment at the start of style text ("//" to the end of the line,
// or "/* ... */"); false when the "/" starts no comment (the declarations
// end there).
bool SkipStyleComment(std::string& text) {
  text.erase(0, 1);
  if (!text.empty() && text[0] == '/') {
    const auto end = text.find_first_of("\r\n");
    text = end == std::string::npos ? std::string() : text.substr(end);
  } else if (!text.empty() && text[0] == '*') {
    const auto end = text.find("*/", 1);
    text = end == std::string::npos ? std::string() : text.substr(end + 2);
  } else {
    return false;
  }
  return true;
}

constexpr double kSVGPi = 3.14159265358979323846;

// Ends the whole import with false; no catch level below the import's own
// swallows it.
class ESVGBudget : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The two budgets of path points: all shapes of the import, and one shape.
void CountPathPoint(std::int64_t& count, std::int64_t limit, std::size_t inShape) {
  if (++count > limit) throw ESVGBudget("more than " + std::to_string(limit) + " path points");
  if (inShape >= static_cast<std::size_t>(kMaxMovieCommands))
    throw ESVGBudget("more than " + std::to_string(kMaxMovieCommands) + " points in one shape");
}

enum : std::uint8_t { gkMarker = 1, gkClipPath = 2, gkMask = 3, gkPattern = 4, gkAny = 5 };

struct TState {
  std::uint8_t ParentOpacity = 0;
  std::uint8_t Opacity = 255;
  std::uint32_t Color = 0xFF000000;
  std::uint32_t FillColor = 0xFF000000;
  std::int32_t FillGradient = -1;
  std::int32_t FillPattern = -1;
  std::uint8_t FillOpacity = 255;
  std::uint8_t FillRule = 1;
  std::uint8_t ClipRule = 1;
  std::uint32_t StrokeColor = 0;
  std::int32_t StrokeGradient = -1;
  std::int32_t StrokePattern = -1;
  double StrokeWidth = 1;
  std::uint8_t StrokeOpacity = 255;
  double StrokeMiterLimit = 4;
  std::uint8_t StrokeLineCap = mglcButt;
  std::uint8_t StrokeLineJoin = mgljMiterRevert;
  std::uint8_t StrokeInnerJoin = mgijJag;
  // Dash lengths as written: a length in "em" or "ex" is of the font size
  // of the graphic that draws them (as rsvg-convert), not of the element
  // that declared them.
  std::string StrokeDashArray;
  std::string StrokeDashOffset;
  TMovieMatrix Matrix = IdentityMatrix;
  std::string FontFamily;
  double FontSize = 12;
  double ParentFontSize = 12;  // inherited: what a font size in "em" or "%" is of
  std::uint8_t FontStyle = 0;
  std::uint16_t FontWeight = 400;  // 1 to 1000: the face a text asks for
  std::uint8_t TextAnchor = 0;
  double LetterSpacing = 0;
  // "display: none" hides the element and everything inside it; it is the
  // element's own (not inherited), and no child can show itself again.
  bool DisplayNone = false;
  // "visibility: hidden" (or "collapse") is inherited: a graphic that has
  // it draws nothing, while a child that says "visible" shows again.
  bool Invisible = false;
  // Inside a clip path only the geometry counts (SVG 1.1 section 14.3.5):
  // what its shapes say of fill, stroke and opacity has no effect.
  bool ClipGeometry = false;
  // "overflow: visible" (or "auto") lets the content of a nested "svg"
  // show outside its viewport; the element's own, not inherited.
  bool OverflowVisible = false;
};

struct TGroup {
  std::uint8_t Kind = 0;
  std::string Id;
  TMovieClip* Clip = nullptr;
  std::uint8_t Units = 0;
  bool StrokeWidthUnits = false, OrientAuto = false, HasViewBox = false;
  double RefX = 0, RefY = 0, Orient = 0, Width = 0, Height = 0;
  double ViewBoxX = 0, ViewBoxY = 0, ViewBoxWidth = 0, ViewBoxHeight = 0;
  std::uint32_t PreserveAspectRatio = 0;
  TMovieMatrix Matrix = IdentityMatrix;
  // Set once the content is converted: until then references to the
  // definition find nothing, so no definition can contain itself.
  bool Ready = false;
};

struct TGradientStop {
  std::string Id;
  std::uint32_t Color = 0xFF000000;
  double Offset = 0;
};

struct TGradient {
  std::string Id;
  std::uint8_t Kind = 0, SpreadMethod = 0, Units = 0;
  std::vector<TGradientStop> Stops;
  TMovieMatrix Matrix = IdentityMatrix;
  std::string X1, Y1, X2, Y2, CX, CY, FX, FY, R;
  double FontSize = 12;  // of the gradient element: its coordinates in "em"
};

// One selector of the style sheets: ".name" a class, "name" an element
// type.
struct TStyleSelector {
  std::string Name, Style;
  bool Element = false;
};

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string CutBefore(const std::string& s, char c) {
  const auto p = s.find(c);
  return p == std::string::npos ? s : s.substr(0, p);
}

std::string IdOf(const TXMLTag& e) {
  std::string id = e.GetParameter("id");
  if (id.empty()) id = e.GetParameter("xml:id");
  return id;
}

std::u16string ToName(std::string_view s) { return UTF8TextToUTF16(s); }

void SetBaseMatrix(TMovieTransform& t, const TMovieMatrix& m) {
  for (int i = 0; i < 6; ++i) t.m[i] = m[i];
}
TMovieMatrix BaseMatrix(const TMovieTransform& t) {
  TMovieMatrix m;
  for (int i = 0; i < 6; ++i) m[i] = t.m[i];
  return m;
}

const TXMLTag* SVGAsTag(const TXMLItem* item) {
  return item != nullptr && item->IsTag() ? static_cast<const TXMLTag*>(item) : nullptr;
}

// Opacity number: 0..1 (or a percentage) to 0..255, halves to even.
std::uint8_t OpacityByte(std::string_view text) {
  const double v = std::nearbyint(SVGParseLength(text, 1) * 255);
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : static_cast<std::uint8_t>(v);
}

TMovieMatrix Translation(double x, double y) { return TMovieMatrix{{1, 0, 0, 1, x, y}}; }

class TSVGImporter {
 public:
  explicit TSVGImporter(TMovieClip& target) : target_(target), movie_(target.Movie), limits_(SVGImportLimits()) {}
  bool Run(const TXMLItem& root, bool fitToContent);
  // The budget an import that returned false went beyond (empty when it
  // failed for another reason).
  const std::string& Refusal() const { return refusal_; }

 private:
  // --- budgets and nesting ---
  // Each refusal names the budget it hit, so that a user learns which
  // limit the document went beyond.
  void CountObjects(std::int64_t n) {
    objects_ += n;
    if (objects_ > limits_.MaxObjects)
      throw ESVGBudget("more than " + std::to_string(limits_.MaxObjects) +
                       " objects (elements, use expansions and their wrappers)");
  }
  void CountCopies(std::int64_t n, std::int64_t bytes = 0) {
    copies_ += n;
    copiedBytes_ += bytes;
    if (copies_ > limits_.MaxCopiedItems)
      throw ESVGBudget("more than " + std::to_string(limits_.MaxCopiedItems) + " XML items copied by use and href expansions");
    if (copiedBytes_ > limits_.MaxCopiedBytes)
      throw ESVGBudget("more than " + std::to_string(limits_.MaxCopiedBytes) + " bytes copied by use and href expansions");
  }
  void CheckNesting(std::int64_t deeper) const {
    if (nesting_ + deeper > limits_.MaxNesting)
      throw ESVGBudget("nesting deeper than " + std::to_string(limits_.MaxNesting) +
                       " (containers, use expansions and texts)");
  }
  struct NestGuard {
    explicit NestGuard(TSVGImporter& i, std::int32_t levels = 1) : importer(i), levels(levels) {
      importer.CheckNesting(levels);
      importer.nesting_ += levels;
    }
    ~NestGuard() { importer.nesting_ -= levels; }
    TSVGImporter& importer;
    std::int32_t levels;
  };

  // --- references and merges ---
  const TXMLTag* ResolveReference(const TXMLTag& e);
  std::unique_ptr<TXMLItem> CopyItem(const TXMLItem& source);
  static void MergeAttributes(const TXMLTag& e, TXMLTag& t, int depth);
  void MergeDefinition(const TXMLTag& e, int depth, TXMLTag& t, bool gradient,
                       std::vector<const TXMLTag*>& chain);
  void MergeGradientStop(const TXMLTag& e, int depth, TXMLTag& t, std::vector<const TXMLTag*>& chain);

  // --- collection passes ---
  void CollectIds(const TXMLTag& e);
  void CollectStyleSheets(const TXMLTag& e);
  void ParseStyleSheet(std::string_view text);
  std::string LookupStyleSelector(std::string_view name, bool element = false) const;
  std::string SelectorRules(const TXMLTag& e, std::string_view cls) const;
  void CollectGradients(const TXMLTag& e, const TState& state);
  void AddGradient(const TXMLTag& t, const TState& state);
  void ParseStopStyle(std::string text, TGradientStop& stop, const TState& state) const;
  void CollectDefinitions(const TXMLTag& e, const TState& state, std::uint8_t kind, const char* name);
  void AddDefinition(const TXMLTag& t, const TState& state, std::uint8_t kind);

  // --- style ---
  void ApplyStyle(const TXMLTag& e, TState& s) const;
  void ApplyProperty(const std::string& name, const std::string& value, TState& s, bool attribute) const;
  // Which declarations a pass over style text applies: an element's font
  // size is read before its other properties.
  enum class TFontSizePass { Only, Skip };
  void ParseStyleDeclarations(std::string text, TState& s, TFontSizePass pass) const;
  void ReadPaint(const std::string& value, TState& s, bool fill) const;
  template <class T>
  T* CreateGraphic(const TState& s, TMovieClip& clip);

  // --- walk ---
  bool ImportContainer(const TXMLTag& e, TMovieClip& clip, const TState& state, bool* hidden = nullptr);
  static bool ConditionsHold(const TXMLTag& e);
  bool ClipPathContent(const TXMLTag& e);
  void ImportChild(const TXMLTag& e, TMovieClip& clip, const TState& state);
  // A new viewport: the mapping of its content into the user space around
  // it, and the size its percentages are of.
  struct TViewport {
    TMovieMatrix Matrix = IdentityMatrix;
    double Width = 0, Height = 0;
  };
  static TViewport MapViewBox(const TXMLTag& e, double width, double height);
  static std::optional<TViewport> SymbolViewport(const TXMLTag& symbol, const TXMLTag& use, const TMovieClip& clip,
                                                 double fontSize);
  bool ImportNestedSVG(const TXMLTag& e, TMovieClip& clip, const TState& state);
  void ClipToViewport(TMovieClip& clip, const TMovieMatrix& matrix, double x, double y, double w, double h);
  std::unique_ptr<TMovieClip> NewGroup(const TMovieClip& clip);
  // A group given a viewport sizes its content's percentages by it.
  void ImportElement(const TXMLTag& e, TMovieClip& clip, const TState& state, const TViewport* viewport = nullptr);
  bool ImportShape(const TXMLTag& e, TMovieClip& clip, const TState& state);
  bool ImportPoints(const TXMLTag& e, TMovieClip& clip, const TState& state, bool close);
  // Where the next characters of a text go, and the chunk they belong to.
  struct TTextFlow {
    double X = 0, Baseline = 0;
    bool Blank = true;  // the last character laid out was a blank (or there was none)
    TMovieText* Last = nullptr;
    std::size_t ChunkStart = 0;
    double ChunkX = 0;
    std::uint8_t Anchor = 0;
    std::uint8_t Opacity = 255;  // the text element's, for all of its runs together
  };
  bool ImportTextElement(const TXMLTag& e, TMovieClip& clip, const TState& state);
  bool ImportText(const TXMLTag& e, TMovieClip& clip, const TState& state, TTextFlow& flow, int depth);
  void TextRun(const TXMLTag& e, const std::string& raw, TMovieClip& clip, const TState& s, TTextFlow& flow);
  static void FinishTextChunk(TMovieClip& clip, TTextFlow& flow);
  void LayOutText(TMovieText& t);
  bool ParsePathElement(const TXMLTag& e, TMovieClip& clip, const TState& state);
  void Complete(const TXMLTag& e, TMovieClip& clip);

  // --- paints ---
  void ApplyGradients(TMovieGraphic& g);
  void BuildGradient(TMovieGraphicFillData& paint, std::int32_t gradient, std::int32_t pattern,
                     const TMovieBounds& bounds);

  // --- markers, clip paths, masks ---
  TMovieClip* NewClip();
  TMovieClip* NewWrapper(TMovieClip& clip, const TMovieObject& o);
  void ReplaceLast(TMovieClip& clip, TMovieClip* wrapper, std::vector<std::unique_ptr<TMovieObject>> extra);
  void Markers(const TXMLTag& e, TMovieClip& clip, TMovieGraphic& o);
  void PlaceMarker(TMovieClip& wrapper, std::int32_t index, double x, double y, double angle, double strokeWidth);
  void ClipOrMask(const TXMLTag& e, TMovieClip& clip, const char* attribute, std::uint8_t kind, std::uint8_t mode);

  // --- measurements ---
  std::int32_t FindGroup(const std::string& reference, std::uint8_t kind) const;
  void ComputeContentBounds(TMovieObject& o);
  void ComputeContentSize(TMovieClip& c);
  void CountMeasure() {
    if (++measures_ > kMaxMeasures)
      throw ESVGBudget("more than " + std::to_string(kMaxMeasures) + " steps measuring the content");
  }
  TMovieBounds LocalBounds(TMovieObject& o);
  static std::int32_t WalkDepth(const TMovieClip& root);
  static constexpr std::int64_t kMaxMeasures = std::int64_t{1} << 25;

  TMovieClip& target_;
  TMovie* movie_;
  const TSVGImportLimits limits_;
  TVexaStringTreeMemory idMap_;
  std::vector<TStyleSelector> selectors_;
  // Rule of each selector, by name: classes and element types (a sheet of
  // many rules is neither built nor looked up rule by rule).
  std::unordered_map<std::string, std::size_t> classRules_, elementRules_;
  std::vector<TGroup> groups_;
  std::vector<TGradient> gradients_;
  std::int64_t allStops_ = 0;
  TMovieClip* defsClip_ = nullptr;
  std::unordered_map<const TXMLTag*, int> expanding_;
  std::int64_t objects_ = 0, copies_ = 0, copiedBytes_ = 0, commands_ = 0, measures_ = 0, useLevels_ = 0;
  std::int32_t nesting_ = 0, measureDepth_ = 0;
  TMovieGraphicPathCommands pathScratch_;  // the path being read, reused from path to path
  std::string refusal_;
};

// --- references and merges ------------------------------------------------------

const TXMLTag* TSVGImporter::ResolveReference(const TXMLTag& e) {
  // The plain "href" of SVG 2 wins over "xlink:href" when both are given.
  const TXMLParameter* href = e.FindParameter("href");
  if (href == nullptr) href = e.FindParameter("xlink:href");
  if (href == nullptr) return nullptr;
  std::string v = TrimText(href->Value);
  if (StartsWith(v, "url(")) v = CutBefore(v.substr(4), ')');
  if (StartsWith(v, "#")) v.erase(0, 1);
  if (StartsWith(v, "xpointer(id('")) v = CutBefore(v.substr(13), '\'');
  if (v.empty()) return nullptr;
  std::uint64_t value = 0;
  if (!idMap_.Find(v, value)) return nullptr;
  return reinterpret_cast<const TXMLTag*>(static_cast<std::uintptr_t>(value));
}

std::unique_ptr<TXMLItem> TSVGImporter::CopyItem(const TXMLItem& source) {
  std::int64_t n = 0, bytes = 0;
  std::vector<const TXMLItem*> work{&source};
  while (!work.empty()) {
    const TXMLItem* item = work.back();
    work.pop_back();
    ++n;
    if (item->IsTag()) {
      const auto& tag = static_cast<const TXMLTag&>(*item);
      bytes += static_cast<std::int64_t>(tag.Name.size());
      for (const auto& p : tag.Parameters) bytes += static_cast<std::int64_t>(p.Name.size() + p.Value.size());
    } else if (item->IsTextCarrier()) {
      bytes += static_cast<std::int64_t>(static_cast<const TXMLTextItem&>(*item).Text.size());
    }
    for (const auto& child : item->Items) work.push_back(child.get());
  }
  CountCopies(n, bytes);
  auto copy = source.Create();
  copy->Assign(source);
  return copy;
}

void TSVGImporter::MergeAttributes(const TXMLTag& e, TXMLTag& t, int depth) {
  for (const auto& p : e.Parameters) {
    if (p.Name == "xlink:href" || p.Name == "href") continue;
    if (depth > 0 && (p.Name == "id" || p.Name == "xml:id")) continue;
    TXMLParameter* existing = t.FindParameter(p.Name);
    if (existing == nullptr) {
      t.AddParameter(p.Name, p.Value);
    } else if (p.Name == "style") {
      existing->Value += ";" + p.Value;
    } else {
      existing->Value = p.Value;
    }
  }
}

bool IsGradientName(const std::string& n) { return n == "linearGradient" || n == "radialGradient"; }

bool InChain(const std::vector<const TXMLTag*>& chain, const TXMLTag* e) {
  return std::find(chain.begin(), chain.end(), e) != chain.end();
}

void TSVGImporter::MergeDefinition(const TXMLTag& e, int depth, TXMLTag& t, bool gradient,
                                   std::vector<const TXMLTag*>& chain) {
  if (depth >= 256) return;
  chain.push_back(&e);
  const TXMLTag* found = ResolveReference(e);
  const bool fits = found != nullptr && (gradient ? IsGradientName(found->Name) : found->Name == t.Name);
  // A cycle stops at the first element already in the chain.
  if (fits && !InChain(chain, found)) MergeDefinition(*found, depth + 1, t, gradient, chain);
  MergeAttributes(e, t, depth);
  for (const auto& child : e.Items) {
    if (!gradient) {
      t.Add(CopyItem(*child));
      continue;
    }
    const TXMLTag* c = SVGAsTag(child.get());
    if (c == nullptr) continue;
    if (c->Name == "stop") {
      CountCopies(1);
      auto stop = std::make_unique<TXMLTag>("stop");
      std::vector<const TXMLTag*> stopChain;
      MergeGradientStop(*c, 0, *stop, stopChain);
      t.Add(std::move(stop));
    } else {
      t.Add(CopyItem(*c));
    }
  }
}

void TSVGImporter::MergeGradientStop(const TXMLTag& e, int depth, TXMLTag& t, std::vector<const TXMLTag*>& chain) {
  if (depth >= 256) return;
  chain.push_back(&e);
  const TXMLTag* found = ResolveReference(e);
  if (found != nullptr && found->Name == "stop" && !InChain(chain, found))
    MergeGradientStop(*found, depth + 1, t, chain);
  MergeAttributes(e, t, depth);
}

// --- collection passes ----------------------------------------------------------

void TSVGImporter::CollectIds(const TXMLTag& e) {
  // Document order, iteratively. Of several elements with one id the first
  // is the one named, as in browsers: a later duplicate (often a copy an
  // editor left behind) must not replace what the document showed.
  std::vector<const TXMLTag*> work{&e};
  while (!work.empty()) {
    const TXMLTag* t = work.back();
    work.pop_back();
    const std::string id = IdOf(*t);
    if (!id.empty()) idMap_.Add(id, reinterpret_cast<std::uintptr_t>(t), false);
    for (auto it = t->Items.Raw().rbegin(); it != t->Items.Raw().rend(); ++it)
      if (const TXMLTag* c = SVGAsTag(it->get())) work.push_back(c);
  }
}

void TSVGImporter::CollectStyleSheets(const TXMLTag& e) {
  if (e.Name == "style") {
    // Only the new text is read: rules already read are not appended again.
    std::string text;
    for (const auto& child : e.Items)
      if (child->Kind() == TXMLItemKind::Text || child->Kind() == TXMLItemKind::CData)
        text += static_cast<const TXMLTextItem&>(*child).Text;
    ParseStyleSheet(text);
  }
  for (const auto& child : e.Items)
    if (const TXMLTag* c = SVGAsTag(child.get())) CollectStyleSheets(*c);
}

void TSVGImporter::ParseStyleSheet(std::string_view text) {
  std::size_t p = 0;
  auto at = [&]() -> unsigned char { return p < text.size() ? static_cast<unsigned char>(text[p]) : 0; };
  auto selectorChar = [](unsigned char c) {
    return c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
  };
  while (p < text.size()) {
    while (p < text.size() && at() >= 1 && at() <= 32) ++p;
    if (p >= text.size()) break;
    if (at() == '/') {
      ++p;
      if (at() == '/') {
        while (p < text.size() && at() != '\n' && at() != '\r') ++p;
      } else if (at() == '*') {
        const auto end = text.find("*/", p + 1);
        p = end == std::string_view::npos ? text.size() : end + 2;
      }
      continue;
    }
    if (!selectorChar(at())) break;
    const std::size_t start = p;
    while (p < text.size() && selectorChar(at())) ++p;
    std::string name(text.substr(start, p - start));
    const bool element = name[0] != '.';
    if (!element) name.erase(0, 1);
    auto& index = element ? elementRules_ : classRules_;
    const auto [slot, added] = index.emplace(name, selectors_.size());
    if (added) selectors_.push_back({name, {}, element});
    TStyleSelector* rule = &selectors_[slot->second];
    while (p < text.size() && at() >= 1 && at() <= 32) ++p;
    if (at() != '{') break;
    ++p;
    const auto close = text.find('}', p);
    const std::size_t end = close == std::string_view::npos ? text.size() : close;
    const std::string block = TrimText(text.substr(p, end - p));
    p = close == std::string_view::npos ? text.size() : close + 1;
    // Blocks of one selector are joined as separate declarations.
    if (!rule->Style.empty() && !block.empty()) rule->Style += ";";
    rule->Style += block;
  }
}

std::string TSVGImporter::LookupStyleSelector(std::string_view name, bool element) const {
  const auto& index = element ? elementRules_ : classRules_;
  const auto at = index.find(std::string(name));
  return at == index.end() ? std::string() : selectors_[at->second].Style;
}

// The declarations of the rules that select e, the less specific first
// (CSS 2.1 section 6.4.3: a type selector, then a class), so that the
// later ones win.
std::string TSVGImporter::SelectorRules(const TXMLTag& e, std::string_view cls) const {
  if (selectors_.empty()) return {};
  std::string rules = LookupStyleSelector(e.Name, true);
  if (!cls.empty()) {
    const std::string byClass = LookupStyleSelector(cls);
    if (!rules.empty() && !byClass.empty()) rules += ";";
    rules += byClass;
  }
  return rules;
}

// Whether a collection pass needs the state of e: only a definition of the
// kind collected and an element whose children may hold one read it (the
// state of any other leaf is dropped unread, and ApplyStyle changes nothing
// else), so a drawing's thousands of leaf shapes are not styled once per pass.
namespace {
bool CollectionNeedsState(const TXMLTag& e, bool definition) {
  if (definition) return true;
  for (const auto& child : e.Items)
    if (SVGAsTag(child.get()) != nullptr) return true;
  return false;
}
}  // namespace

void TSVGImporter::CollectGradients(const TXMLTag& e, const TState& state) {
  if (!CollectionNeedsState(e, IsGradientName(e.Name))) return;
  TState s = state;
  ApplyStyle(e, s);
  if (IsGradientName(e.Name)) {
    TXMLTag t(e.Name);
    std::vector<const TXMLTag*> chain;
    MergeDefinition(e, 0, t, true, chain);
    AddGradient(t, s);
  }
  for (const auto& child : e.Items)
    if (const TXMLTag* c = SVGAsTag(child.get())) CollectGradients(*c, s);
}

void TSVGImporter::AddGradient(const TXMLTag& t, const TState& state) {
  gradients_.emplace_back();
  TGradient& g = gradients_.back();
  const std::size_t index = gradients_.size() - 1;
  g.FontSize = state.FontSize;
  g.Id = TrimText(t.GetParameter("id"));
  if (g.Id.empty()) g.Id = TrimText(t.GetParameter("xml:id", "gradient" + std::to_string(index)));
  if (t.Name == "linearGradient") {
    g.Kind = 0;
    g.X1 = t.GetParameter("x1", "0%");
    g.Y1 = t.GetParameter("y1", "0%");
    g.X2 = t.GetParameter("x2", "100%");
    g.Y2 = t.GetParameter("y2", "0%");
  } else {
    g.Kind = 1;
    g.CX = t.GetParameter("cx", "50%");
    g.CY = t.GetParameter("cy", "50%");
    g.FX = t.GetParameter("fx", g.CX);
    g.FY = t.GetParameter("fy", g.CY);
    g.R = t.GetParameter("r", "50%");
  }
  const std::string spread = t.GetParameter("spreadMethod");
  g.SpreadMethod = spread.empty() ? 0 : TextToSpread(spread);
  g.Units = t.GetParameter("gradientUnits", "objectBoundingBox") == "userSpaceOnUse" ? 0 : 1;
  const std::string transform = t.GetParameter("gradientTransform");
  if (!transform.empty()) g.Matrix = SVGParseTransform(transform);
  for (const auto& child : t.Items) {
    const TXMLTag* c = SVGAsTag(child.get());
    if (c == nullptr || c->Name != "stop") continue;
    TGradientStop stop;
    stop.Id = TrimText(c->GetParameter("id"));
    if (stop.Id.empty()) stop.Id = TrimText(c->GetParameter("xml:id", "gradientstop" + std::to_string(allStops_)));
    const std::string color = TrimText(c->GetParameter("stop-color"));
    if (!color.empty()) stop.Color = (stop.Color & 0xFF000000u) | (TextToColor(color) & 0x00FFFFFFu);
    const std::string opacity = TrimText(c->GetParameter("stop-opacity"));
    if (!opacity.empty()) stop.Color = (static_cast<std::uint32_t>(OpacityByte(opacity)) << 24) | (stop.Color & 0xFFFFFFu);
    const std::string offset = TrimText(c->GetParameter("offset"));
    if (!offset.empty()) stop.Offset = SVGParseLength(offset, 1);
    ParseStopStyle(SelectorRules(*c, TrimText(c->GetParameter("class"))), stop, state);
    ParseStopStyle(TrimText(c->GetParameter("style")), stop, state);
    if (g.Stops.size() < static_cast<std::size_t>(kMaxMovieCommands)) g.Stops.push_back(stop);
    ++allStops_;
  }
}

void TSVGImporter::ParseStopStyle(std::string text, TGradientStop& stop, const TState& state) const {
  for (;;) {
    text = TrimText(text);
    if (text.empty()) return;
    if (text[0] == '/') {
      if (!SkipStyleComment(text)) return;
      continue;
    }
    std::string declaration = TrimText(NextTokenChar(text, ';', true));
    const std::string name = TrimText(LowerText(NextTokenChar(declaration, ':', true)));
    const std::string value = TrimText(declaration);
    if (value.empty()) continue;
    if (name == "stop-color") {
      if (value == "none") {
        stop.Color = 0;
      } else if (LowerText(value) == "currentcolor") {
        stop.Color = (stop.Color & 0xFF000000u) | (state.Color & 0xFFFFFFu);
      } else if (value != "inherit") {
        stop.Color = (stop.Color & 0xFF000000u) | (TextToColor(value) & 0xFFFFFFu);
      }
    } else if (name == "stop-opacity") {
      if (value == "none") {
        stop.Color &= 0xFFFFFFu;
      } else if (value != "inherit") {
        stop.Color = (static_cast<std::uint32_t>(OpacityByte(value)) << 24) | (stop.Color & 0xFFFFFFu);
      }
    }
  }
}

void TSVGImporter::CollectDefinitions(const TXMLTag& e, const TState& state, std::uint8_t kind, const char* name) {
  if (!CollectionNeedsState(e, e.Name == name)) return;
  TState s = state;
  ApplyStyle(e, s);
  if (e.Name == name) {
    TXMLTag t(e.Name);
    std::vector<const TXMLTag*> chain;
    MergeDefinition(e, 0, t, false, chain);
    AddDefinition(t, s, kind);
  }
  for (const auto& child : e.Items)
    if (const TXMLTag* c = SVGAsTag(child.get())) CollectDefinitions(*c, s, kind, name);
}

void TSVGImporter::AddDefinition(const TXMLTag& t, const TState& state, std::uint8_t kind) {
  static const char* const kWords[] = {"", "marker", "clippath", "mask", "pattern"};
  static const TCharSet kSeparators = MakeCharSet(",", true);
  const std::size_t index = groups_.size();
  groups_.emplace_back();
  {
    TGroup& g = groups_.back();
    g.Kind = kind;
    g.Id = t.GetParameter("id");
    if (g.Id.empty()) g.Id = t.GetParameter("xml:id", kWords[kind] + std::to_string(index));
    switch (kind) {
      case gkClipPath:
        g.Units = t.GetParameter("clipPathUnits", "userSpaceOnUse") == "objectBoundingBox" ? 1 : 0;
        break;
      case gkMask:
        g.Units = t.GetParameter("maskContentUnits", "userSpaceOnUse") == "objectBoundingBox" ? 1 : 0;
        break;
      case gkMarker: {
        g.StrokeWidthUnits = TrimText(t.GetParameter("markerUnits", "strokeWidth")) == "strokeWidth";
        g.RefX = SVGParseLength(t.GetParameter("refX", "0"), 1, state.FontSize);
        g.RefY = SVGParseLength(t.GetParameter("refY", "0"), 1, state.FontSize);
        g.OrientAuto = TrimText(t.GetParameter("orient", "auto")) == "auto";
        g.Orient = SVGParseLength(t.GetParameter("orient", "0"), 1);
        g.Width = SVGParseLength(t.GetParameter("markerWidth", "3"), 1, state.FontSize);
        g.Height = SVGParseLength(t.GetParameter("markerHeight", "3"), 1, state.FontSize);
        g.PreserveAspectRatio = SVGParsePreserveAspectRatio(t.GetParameter("preserveAspectRatio", "xMidYMid"));
        std::string v = TrimText(t.GetParameter("viewBox"));
        if (v.empty()) {
          g.ViewBoxWidth = g.Width;
          g.ViewBoxHeight = g.Height;
        } else {
          g.HasViewBox = true;
          double* fields[] = {&g.ViewBoxX, &g.ViewBoxY, &g.ViewBoxWidth, &g.ViewBoxHeight};
          for (double* f : fields) {
            *f = SVGParseLength(NextToken(v, kSeparators, true), 1);
            v = TrimText(v);
          }
        }
        break;
      }
      case gkPattern:
        if (t.FindParameter("patternUnits") != nullptr)
          g.Units = t.GetParameter("patternUnits") == "userSpaceOnUse" ? 0 : 1;
        if (t.FindParameter("patternTransform") != nullptr)
          g.Matrix = SVGParseTransform(t.GetParameter("patternTransform"));
        break;
      default: break;
    }
  }
  TMovieClip* clip = NewClip();
  groups_[index].Clip = clip;
  bool converted = true;
  if (kind == gkClipPath) {
    TState s = state;
    s.ParentOpacity = s.Opacity = s.FillOpacity = s.StrokeOpacity = 255;
    s.FillColor = 0xFFFFFFFF;
    s.FillGradient = s.FillPattern = s.StrokeGradient = s.StrokePattern = -1;
    s.StrokeColor = 0x00FFFFFF;
    s.StrokeWidth = 1;
    s.ClipGeometry = true;
    converted = ImportContainer(t, *clip, s);
  } else if (kind != gkPattern || t.Items.Count() > 0) {
    converted = ImportContainer(t, *clip, state);
  }
  if (kind == gkPattern && converted) {
    ComputeContentBounds(*clip);
    TGroup& g = groups_[index];
    g.Width = clip->Bounds.MaxX;
    g.Height = clip->Bounds.MaxY;
    g.Width = SVGParseLength(t.GetParameter("width", FloatToText(g.Width)), clip->Bounds.MaxX, state.FontSize);
    g.Height = SVGParseLength(t.GetParameter("height", FloatToText(g.Height)), clip->Bounds.MaxY, state.FontSize);
    clip->Width = g.Width;
    clip->Height = g.Height;
  }
  groups_[index].Ready = true;
}

// --- style --------------------------------------------------------------------------

void TSVGImporter::ReadPaint(const std::string& value, TState& s, bool fill) const {
  std::uint32_t& color = fill ? s.FillColor : s.StrokeColor;
  std::int32_t& gradient = fill ? s.FillGradient : s.StrokeGradient;
  std::int32_t& pattern = fill ? s.FillPattern : s.StrokePattern;
  if (value.empty() || value == "inherit") return;
  if (value == "none") {
    color = 0;
    gradient = pattern = -1;
  } else if (LowerText(value) == "currentcolor") {
    color = s.Color;
    gradient = pattern = -1;
  } else if (StartsWith(value, "url(")) {
    std::string id = TrimText(value.substr(4));
    if (StartsWith(id, "#")) id = TrimText(id.substr(1));
    if (StartsWith(id, "xpointer(id('")) id = CutBefore(id.substr(13), '\'');
    if (id.find(')') != std::string::npos) id = TrimText(CutBefore(id, ')'));
    color = 0;
    gradient = pattern = -1;
    for (std::size_t i = 0; i < gradients_.size(); ++i)
      if (gradients_[i].Id == id) {
        color = 0xFFFFFFFF;
        gradient = static_cast<std::int32_t>(i);
        break;
      }
    for (std::size_t i = 0; i < groups_.size(); ++i)
      if (groups_[i].Kind == gkPattern && groups_[i].Ready && groups_[i].Id == id) {
        color = 0xFFFFFFFF;
        pattern = static_cast<std::int32_t>(i);
        break;
      }
  } else {
    color = TextToColor(value);
    gradient = pattern = -1;
  }
}

// A font weight as CSS Fonts level 3 (section 3.2) reads it: "normal" 400,
// "bold" 700, a number from 1 to 1000, "bolder" and "lighter" by the steps
// of its table from the inherited weight; "thin" (no CSS keyword) asks for
// 100 drawn thin. Bold (600 and above) is drawn synthetically when the
// chosen face is not; other values change nothing.
void ApplyFontWeight(const std::string& value, TState& s) {
  std::int32_t weight = -1;
  if (value == "none" || value == "normal") weight = 400;
  else if (value == "bold") weight = 700;
  else if (value == "thin") weight = 100;
  else if (value == "bolder") weight = s.FontWeight < 400 ? 400 : s.FontWeight < 600 ? 700 : 900;
  else if (value == "lighter") weight = s.FontWeight < 600 ? 100 : s.FontWeight < 800 ? 400 : 700;
  else if (!value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           value.size() <= 4)
    weight = std::stoi(value);
  if (weight < 1 || weight > 1000) return;
  s.FontWeight = static_cast<std::uint16_t>(weight);
  std::uint8_t bits = weight >= 600 ? 2 : 0;
  if (value == "thin") bits = 1;
  s.FontStyle = static_cast<std::uint8_t>((s.FontStyle & ~3u) | bits);
}

void TSVGImporter::ApplyProperty(const std::string& name, const std::string& raw, TState& s, bool attribute) const {
  if (raw.empty()) return;
  const bool lowerAlways = name == "fill-rule" || name == "clip-rule" || name == "kerning" ||
                           name == "letter-spacing" || name == "display" || name == "visibility" ||
                           name == "overflow";
  const bool lowerInAttribute = name == "font-family" || name == "font-size" || name == "font-style" ||
                                name == "font-weight" || name == "text-anchor";
  const std::string value = lowerAlways || (attribute && lowerInAttribute) ? LowerText(raw) : raw;
  const bool none = value == "none", inherit = value == "inherit";
  if (name == "opacity") {
    s.Opacity = none ? 0 : inherit ? s.ParentOpacity : OpacityByte(value);
  } else if (name == "color") {
    if (none) s.Color = 0;
    else if (!inherit) s.Color = TextToColor(value);
  } else if (name == "fill" || name == "stroke") {
    ReadPaint(value, s, name == "fill");
  } else if (name == "fill-opacity" || name == "stroke-opacity") {
    std::uint8_t& field = name == "fill-opacity" ? s.FillOpacity : s.StrokeOpacity;
    if (none) field = 0;
    else if (!inherit) field = OpacityByte(value);
  } else if (name == "fill-rule" || name == "clip-rule") {
    std::uint8_t& field = name == "fill-rule" ? s.FillRule : s.ClipRule;
    if (value == "evenodd") field = 0;
    else if (value == "nonzero") field = 1;
  } else if (name == "stroke-dashoffset") {
    if (none) s.StrokeDashOffset.clear();
    else if (!inherit) s.StrokeDashOffset = value;
  } else if (name == "stroke-width" || name == "stroke-miterlimit") {
    double& field = name == "stroke-width" ? s.StrokeWidth : s.StrokeMiterLimit;
    if (none) field = 0;
    else if (!inherit) field = SVGParseLength(value, 1, s.FontSize);
  } else if (name == "font-size") {
    // A font size in "em" or "%" is of the inherited one (CSS 2 section
    // 15.7), any other length in "em" of the element's own.
    if (none) s.FontSize = 0;
    else if (!inherit) s.FontSize = SVGParseLength(value, s.ParentFontSize, s.ParentFontSize);
  } else if (name == "stroke-linecap") {
    if (!inherit) s.StrokeLineCap = TextToLineCap(value);
  } else if (name == "stroke-linejoin") {
    if (!inherit) {
      std::uint8_t j = TextToLineJoin(value);
      if (j == mgljMiter) j = mgljMiterRevert;
      s.StrokeLineJoin = j;
      s.StrokeInnerJoin = mgijJag;
    }
  } else if (name == "stroke-dasharray") {
    if (none) s.StrokeDashArray.clear();
    else if (!inherit) s.StrokeDashArray = value;
  } else if (name == "transform") {
    s.Matrix = SVGParseTransform(value, s.Matrix);
  } else if (name == "font-family") {
    if (none) s.FontFamily.clear();
    else if (!inherit) s.FontFamily = value;
  } else if (name == "font-style") {
    if (none || value == "normal") s.FontStyle &= static_cast<std::uint8_t>(~4u);
    else if (value == "italic" || value == "oblique") s.FontStyle |= 4;
  } else if (name == "font-weight") {
    ApplyFontWeight(value, s);
  } else if (name == "kerning" || name == "letter-spacing") {
    if (none) s.LetterSpacing = 0;
    else if (!inherit) s.LetterSpacing = SVGParseLength(value, 1, s.FontSize);
  } else if (name == "text-anchor") {
    if (value == "left" || value == "start" || none) s.TextAnchor = 0;
    else if (value == "middle" || value == "center") s.TextAnchor = 1;
    else if (value == "right" || value == "end") s.TextAnchor = 2;
  } else if (name == "display") {
    // Every other value (inline, block, ...) displays the element.
    if (!inherit) s.DisplayNone = none;
  } else if (name == "overflow") {
    if (value == "visible" || value == "auto") s.OverflowVisible = true;
    else if (value == "hidden" || value == "scroll") s.OverflowVisible = false;
  } else if (name == "visibility") {
    if (value == "hidden" || value == "collapse") s.Invisible = true;
    else if (value == "visible") s.Invisible = false;
  }
}

void TSVGImporter::ApplyStyle(const TXMLTag& e, TState& s) const {
  static const char* const kAttributes[] = {
      "opacity",         "color",          "fill",           "fill-opacity",      "fill-rule",
      "clip-rule",       "stroke",         "stroke-width",   "stroke-opacity",    "stroke-linecap",
      "stroke-linejoin", "stroke-miterlimit", "stroke-dasharray", "stroke-dashoffset", "transform",
      "font-family",     "font-size",      "font-style",     "font-weight",       "kerning",
      "letter-spacing",  "text-anchor",    "display",        "visibility",        "overflow"};
  static constexpr int kCount = static_cast<int>(std::size(kAttributes));
  static const std::unordered_map<std::string_view, int> kIndex = [] {
    std::unordered_map<std::string_view, int> index;
    for (int i = 0; i < kCount; ++i) index.emplace(kAttributes[i], i);
    index.emplace("class", kCount);
    index.emplace("style", kCount + 1);
    return index;
  }();
  static const int kFontSize = kIndex.at("font-size");
  s.Matrix = IdentityMatrix;
  s.ParentOpacity = s.Opacity;
  s.Opacity = 255;
  s.ParentFontSize = s.FontSize;
  s.DisplayNone = false;
  s.OverflowVisible = false;
  // One pass over the element's attributes finds the last of each name;
  // they apply in the order above, then the element's and the class's
  // rules, then "style".
  const TXMLParameter* found[kCount + 2] = {};
  for (const TXMLParameter& p : e.Parameters) {
    const auto at = kIndex.find(p.Name);
    if (at != kIndex.end()) found[at->second] = &p;
  }
  std::string style;
  const std::string rules = SelectorRules(e, found[kCount] != nullptr ? TrimText(found[kCount]->Value) : std::string());
  if (found[kCount + 1] != nullptr) style = TrimText(found[kCount + 1]->Value);
  // The font size comes first, as the other lengths in "em" are of it
  // whichever comes first in the attributes, rules and "style".
  if (found[kFontSize] != nullptr) ApplyProperty("font-size", TrimText(found[kFontSize]->Value), s, true);
  const auto namesFontSize = [](const std::string& text) {
    constexpr std::string_view kName = "font-size";
    return std::search(text.begin(), text.end(), kName.begin(), kName.end(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
           }) != text.end();
  };
  if (namesFontSize(rules)) ParseStyleDeclarations(rules, s, TFontSizePass::Only);
  if (namesFontSize(style)) ParseStyleDeclarations(style, s, TFontSizePass::Only);
  for (int i = 0; i < kCount; ++i)
    if (found[i] != nullptr && i != kFontSize) ApplyProperty(kAttributes[i], TrimText(found[i]->Value), s, true);
  if (!rules.empty()) ParseStyleDeclarations(rules, s, TFontSizePass::Skip);
  if (!style.empty()) ParseStyleDeclarations(style, s, TFontSizePass::Skip);
}

void TSVGImporter::ParseStyleDeclarations(std::string text, TState& s, TFontSizePass pass) const {
  while (!text.empty()) {
    text = TrimText(text);
    if (text.empty()) break;
    if (text[0] == '/') {
      if (!SkipStyleComment(text)) return;
      continue;
    }
    std::string declaration = TrimText(NextTokenChar(text, ';', true));
    const auto colon = declaration.find(':');
    const std::string name = TrimText(LowerText(declaration.substr(0, colon)));
    const std::string value = colon == std::string::npos ? std::string() : TrimText(declaration.substr(colon + 1));
    if ((name == "font-size") != (pass == TFontSizePass::Only)) continue;
    if (name == "opacity" || name == "color" || name == "fill" || name == "fill-opacity" || name == "fill-rule" ||
        name == "clip-rule" || name == "stroke" || name == "stroke-width" || name == "stroke-opacity" ||
        name == "stroke-linecap" || name == "stroke-linejoin" || name == "stroke-miterlimit" ||
        name == "stroke-dasharray" || name == "stroke-dashoffset" || name == "transform" || name == "font-family" ||
        name == "font-size" || name == "font-style" || name == "font-weight" || name == "kerning" ||
        name == "letter-spacing" || name == "text-anchor" || name == "display" || name == "visibility" ||
        name == "overflow")
      ApplyProperty(name, value, s, false);
  }
}

// A graphic reads its dash pattern as plain numbers: lengths with a unit
// ("1em 1em", "5px,2") become numbers in user units here, a percentage a
// fraction as every stroke length of the style (the graphic's own font size
// for "em" and "ex"). A list of plain numbers is kept as written.
std::string DashArrayInUserUnits(const std::string& text, double fontSize) {
  // A letter other than an exponent's "e" is a unit; so are "em" and "ex".
  bool withUnit = false;
  for (std::size_t i = 0; !withUnit && i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    withUnit = c == '%' || (letter && c != 'e' && c != 'E') ||
               (c == 'e' && i + 1 < text.size() && (text[i + 1] == 'm' || text[i + 1] == 'x'));
  }
  if (!withUnit) return text;
  static const TCharSet kSeparators = MakeCharSet(",", true);
  std::string rest = text, out;
  while (!rest.empty()) {
    const std::string token = NextToken(rest, kSeparators, true);
    if (token.empty()) continue;
    if (!out.empty()) out += ' ';
    out += FloatToText(SVGParseLength(token, 1, fontSize));
  }
  return out;
}

template <class T>
T* TSVGImporter::CreateGraphic(const TState& s, TMovieClip& clip) {
  CountObjects(1);
  auto object = std::make_unique<T>(movie_, &clip);
  T* g = object.get();
  auto& fill = g->Settings.Fill;
  fill.Mode = (s.FillColor >> 24) != 0 ? mgfmColor : mgfmNone;
  fill.Color = (static_cast<std::uint32_t>(s.FillOpacity) << 24) | (s.FillColor & 0xFFFFFFu);
  fill.FillRule = s.FillRule;
  fill.ClipRule = s.ClipRule;
  auto& stroke = g->Settings.StrokeFill;
  stroke.Mode = (s.StrokeColor >> 24) != 0 ? mgfmColor : mgfmNone;
  stroke.Color = (static_cast<std::uint32_t>(s.StrokeOpacity) << 24) | (s.StrokeColor & 0xFFFFFFu);
  stroke.FillRule = stroke.ClipRule = 1;
  SetBaseMatrix(g->Transform, s.Matrix);
  g->Settings.Width = s.StrokeWidth;
  g->Settings.CapMode = s.StrokeLineCap;
  g->Settings.JoinMode = s.StrokeLineJoin;
  g->Settings.InnerJoinMode = s.StrokeInnerJoin;
  g->Settings.MiterLimit = s.StrokeMiterLimit;
  g->Settings.Pattern = DashArrayInUserUnits(s.StrokeDashArray, s.FontSize);
  g->Settings.PatternStepSize = s.StrokeWidth;
  g->Settings.PatternStart = SVGParseLength(s.StrokeDashOffset, 1, s.FontSize);
  g->Alpha = s.Opacity;
  g->MaskMode = 0;
  g->Visible = true;
  g->Locked = false;
  g->FillGradientIndex = s.FillGradient;
  g->StrokeGradientIndex = s.StrokeGradient;
  g->FillPatternIndex = s.FillPattern;
  g->StrokePatternIndex = s.StrokePattern;
  if (s.ClipGeometry) {
    // Each shape of a clip path covers its filled area by the clip rule.
    fill.Mode = mgfmColor;
    fill.Color = 0xFFFFFFFFu;
    stroke.Mode = mgfmNone;
    g->Alpha = 255;
    g->FillGradientIndex = g->FillPatternIndex = g->StrokeGradientIndex = g->StrokePatternIndex = -1;
  }
  clip.Objects.push_back(std::move(object));
  return g;
}

// --- walk ---------------------------------------------------------------------------

// A caller that draws the container passes hidden: it learns there that the
// container has "display: none" (nothing converted, clip untouched).
// Definitions pass none: "display" does not apply to clip paths, masks,
// markers and patterns themselves (SVG 1.1 sections 11.6.2, 14.3.5, 14.4,
// 13.3), only to the elements inside them.
bool TSVGImporter::ImportContainer(const TXMLTag& e, TMovieClip& clip, const TState& state, bool* hidden) {
  try {
    NestGuard guard(*this);
    TState s = state;
    ApplyStyle(e, s);
    if (hidden != nullptr) {
      *hidden = s.DisplayNone;
      if (s.DisplayNone) return true;
    }
    clip.Name = ToName(IdOf(e));
    clip.Alpha = s.Opacity;
    SetBaseMatrix(clip.Transform, s.Matrix);
    // A "switch" converts its first child element whose conditions hold,
    // whatever that child's "display" and "visibility" say (SVG 1.1 section
    // 5.8.2): a hidden first choice draws nothing, it does not pass the
    // turn to the next.
    const bool choose = e.Name == "switch";
    const bool clipPath = e.Name == "clipPath";
    for (const auto& child : e.Items)
      if (const TXMLTag* c = SVGAsTag(child.get())) {
        if (choose && !ConditionsHold(*c)) continue;
        if (clipPath && !ClipPathContent(*c)) continue;
        ImportChild(*c, clip, s);
        if (choose) break;
      }
  } catch (const ESVGBudget&) {
    throw;
  } catch (...) {
    return false;
  }
  return true;
}

// A "use" draws what it names as SVG 1.1 section 5.6 says: as the content
// of a group that carries the "use" element's attributes, with the
// translation by x and y after its transform. The named element inherits
// from the "use" (its own attributes, class rules and "style" win over
// it), and its own transform acts first. A "use" that names a "use" nests
// one such group in the other. A group only becomes a clip of its own
// where it has to: its opacity, clip path or mask must act on the whole;
// otherwise what it draws lands in the current clip with the group's
// transform put in front of each object's.
void TSVGImporter::ImportChild(const TXMLTag& e, TMovieClip& clip, const TState& state) {
  if (e.Name != "use") {
    ImportElement(e, clip, state);
    return;
  }
  std::vector<const TXMLTag*> chain{&e};
  while (chain.back()->Name == "use") {
    // Each "use" of a chain holds what the next one draws: a chain nests
    // as deep as it is long, and one beyond the budget ends the import.
    CheckNesting(static_cast<std::int64_t>(chain.size()));
    const TXMLTag* found = ResolveReference(*chain.back());
    // A cycle draws nothing, and an element being expanded is not expanded
    // again inside itself.
    if (found == nullptr || InChain(chain, found) || expanding_.find(found) != expanding_.end()) return;
    chain.push_back(found);
  }
  const TXMLTag& named = *chain.back();
  const bool symbol = named.Name == "symbol";
  const std::size_t uses = chain.size() - 1;
  NestGuard nest(*this, static_cast<std::int32_t>(uses));
  // Each use of a chain expands the whole chain again: many uses of one
  // long chain must end within a budget, not multiply its length.
  useLevels_ += static_cast<std::int64_t>(uses);
  if (useLevels_ > limits_.MaxUseLevels)
    throw ESVGBudget("more than " + std::to_string(limits_.MaxUseLevels) +
                     " use elements expanded (uses of uses count each time)");
  struct Level {
    TState state;
    TMovieMatrix matrix = IdentityMatrix;
    TMovieClip* target = nullptr;
    std::unique_ptr<TMovieClip> group;
    std::size_t first = 0;
  };
  std::vector<Level> levels(uses);
  std::optional<TViewport> viewport;
  TMovieClip* target = &clip;
  const TState* inherited = &state;
  for (std::size_t i = 0; i < uses; ++i) {
    Level& l = levels[i];
    const TXMLTag& u = *chain[i];
    l.state = *inherited;
    ApplyStyle(u, l.state);
    if (l.state.DisplayNone) return;
    // Lengths of the viewport, as those of every other element.
    const double font = l.state.FontSize;
    const TMovieMatrix offset = Translation(SVGParseLength(u.GetParameter("x", "0"), target->Width, font),
                                            SVGParseLength(u.GetParameter("y", "0"), target->Height, font));
    l.matrix = MatrixMultiply(l.state.Matrix, offset);
    if (symbol && i + 1 == uses) {
      viewport = SymbolViewport(named, u, *target, font);
      if (!viewport) return;
      l.matrix = MatrixMultiply(l.matrix, viewport->Matrix);
    }
    l.target = target;
    l.first = target->Objects.size();
    if (l.state.Opacity != 255 || !TrimText(u.GetParameter("clip-path")).empty() ||
        !TrimText(u.GetParameter("mask")).empty()) {
      l.group = NewGroup(*target);
      l.group->Name = ToName(IdOf(u));
      target = l.group.get();
    }
    inherited = &l.state;
  }
  // The copy that is converted: the named element with the outermost
  // "use" element's id. A "symbol" is drawn here only, as a group; its
  // viewport is the one set up above, and it has no transform of its own.
  TXMLTag t(symbol ? "g" : named.Name);
  const std::string id = IdOf(e);
  if (!id.empty()) t.AddParameter("id", id);
  std::int64_t bytes = 0;
  for (const auto& p : named.Parameters) {
    if (p.Name == "id" || p.Name == "xml:id" || (symbol && p.Name == "transform")) continue;
    t.AddParameter(p.Name, p.Value);
    bytes += static_cast<std::int64_t>(p.Name.size() + p.Value.size());
  }
  CountCopies(1, bytes);
  // Markers are inherited like the paints, but read from the element's own
  // attributes only: the nearest "use" that names one passes it on.
  for (const char* marker : {"marker-start", "marker-mid", "marker-end"}) {
    if (t.FindParameter(marker) != nullptr) continue;
    for (std::size_t i = uses; i-- > 0;)
      if (const TXMLParameter* p = chain[i]->FindParameter(marker)) {
        t.AddParameter(p->Name, p->Value);
        break;
      }
  }
  for (const auto& child : named.Items) t.Add(CopyItem(*child));
  for (const TXMLTag* c : chain) ++expanding_[c];
  struct Unmark {
    TSVGImporter& i;
    const std::vector<const TXMLTag*>& chain;
    ~Unmark() {
      for (const TXMLTag* c : chain)
        if (--i.expanding_[c] == 0) i.expanding_.erase(c);
    }
  } unmark{*this, chain};
  ImportElement(t, *target, levels.back().state, viewport ? &*viewport : nullptr);
  for (std::size_t i = uses; i-- > 0;) {
    Level& l = levels[i];
    if (l.group == nullptr) {
      for (std::size_t k = l.first; k < l.target->Objects.size(); ++k) {
        TMovieObject& o = *l.target->Objects[k];
        SetBaseMatrix(o.Transform, MatrixMultiply(l.matrix, BaseMatrix(o.Transform)));
      }
      continue;
    }
    TMovieClip& g = *l.group;
    SetBaseMatrix(g.Transform, l.matrix);
    g.Alpha = l.state.Opacity;
    g.OffImage = g.Alpha != 255;
    g.Parent = l.target;
    l.target->Objects.push_back(std::move(l.group));
    Complete(*chain[i], *l.target);
  }
}

// The numbers of an element's "viewBox" (at most five read: four make a
// usable box).
std::vector<double> ViewBoxNumbers(const TXMLTag& e) {
  static const TCharSet kSeparators = MakeCharSet(",", true);
  std::string v = TrimText(e.GetParameter("viewBox"));
  std::vector<double> numbers;
  while (!v.empty() && numbers.size() < 5) {
    numbers.push_back(SVGParseLength(TrimText(NextToken(v, kSeparators, true)), 1));
    v = TrimText(v);
  }
  return numbers;
}

// The mapping of the view box of e ("symbol" or "svg") onto a viewport of
// width by height at the origin, by its preserveAspectRatio; the identity
// without a usable view box. Percentages inside are of the view box, or of
// the viewport without one (SVG 1.1 section 7.10).
TSVGImporter::TViewport TSVGImporter::MapViewBox(const TXMLTag& e, double w, double h) {
  const std::vector<double> box = ViewBoxNumbers(e);
  if (box.size() != 4 || !(box[2] > 0) || !(box[3] > 0)) return TViewport{IdentityMatrix, w, h};
  double x = 0, y = 0;
  SVGApplyPreserveAspectRatio(SVGParsePreserveAspectRatio(e.GetParameter("preserveAspectRatio", "xMidYMid")), box[2],
                              box[3], w, h, x, y);
  return TViewport{{{w / box[2], 0, 0, h / box[3], x - box[0] * w / box[2], y - box[1] * h / box[3]}}, box[2], box[3]};
}

// The viewport that a "use" sets up for a symbol: its width and height,
// 100% by default. None for a viewport of zero or negative width or
// height: it shows nothing.
std::optional<TSVGImporter::TViewport> TSVGImporter::SymbolViewport(const TXMLTag& symbol, const TXMLTag& use,
                                                                    const TMovieClip& clip, double fontSize) {
  const double w = SVGParseLength(use.GetParameter("width", "100%"), clip.Width, fontSize);
  const double h = SVGParseLength(use.GetParameter("height", "100%"), clip.Height, fontSize);
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  return MapViewBox(symbol, w, h);
}

bool TSVGImporter::ConditionsHold(const TXMLTag& e) {
  // SVG 1.1 section 5.8: an absent attribute holds; an empty list does not.
  static const char* const kFeatures[] = {
      // Those of the SVG 1.1 feature strings (appendix A) this importer
      // draws; filters, fonts, images, links and scripts are not.
      "CoreAttribute", "Structure", "BasicStructure", "ConditionalProcessing", "Style", "Shape", "BasicText",
      "PaintAttribute", "BasicPaintAttribute", "OpacityAttribute", "BasicGraphicsAttribute", "Marker", "Gradient",
      "Pattern", "Clip", "BasicClip", "Mask", "XlinkAttribute"};
  const auto words = [](const std::string& list) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < list.size()) {
      while (i < list.size() && static_cast<unsigned char>(list[i]) <= 32) ++i;
      const std::size_t start = i;
      while (i < list.size() && static_cast<unsigned char>(list[i]) > 32) ++i;
      if (i > start) out.push_back(list.substr(start, i - start));
    }
    return out;
  };
  if (const TXMLParameter* p = e.FindParameter("requiredFeatures")) {
    const std::vector<std::string> features = words(p->Value);
    if (features.empty()) return false;
    constexpr std::string_view kPrefix = "http://www.w3.org/TR/SVG11/feature#";
    for (const std::string& f : features) {
      const std::string_view view(f);
      if (!StartsWith(view, kPrefix) ||
          std::none_of(std::begin(kFeatures), std::end(kFeatures),
                       [&](const char* name) { return view.substr(kPrefix.size()) == name; }))
        return false;
    }
  }
  // No extension is supported, and no user language is known here (a
  // picture must not depend on the locale of the machine that imports it):
  // such a child is never chosen.
  if (e.FindParameter("requiredExtensions") != nullptr || e.FindParameter("systemLanguage") != nullptr) return false;
  return true;
}

bool IsShapeOrText(const std::string& n) {
  return n == "rect" || n == "circle" || n == "ellipse" || n == "line" || n == "polyline" || n == "polygon" ||
         n == "path" || n == "text";
}

// A clip path is made of shapes, texts and uses of them (SVG 1.1 section
// 14.3.5); groups, links, switches and whatever else stands in one are left
// out, with all they hold.
bool TSVGImporter::ClipPathContent(const TXMLTag& e) {
  const TXMLTag* named = &e;
  for (std::int32_t depth = 0; named != nullptr && named->Name == "use"; ++depth) {
    // A chain longer than the nesting budget (or a cycle) is for the "use"
    // itself to refuse or to draw nothing of.
    if (depth > limits_.MaxNesting) return true;
    named = ResolveReference(*named);
  }
  return named != nullptr && IsShapeOrText(named->Name);
}

bool IsDefinitionElement(const std::string& n) {
  return n == "linearGradient" || n == "radialGradient" || n == "style" || n == "marker" || n == "mask" ||
         n == "clipPath" || n == "pattern";
}

void TSVGImporter::ImportElement(const TXMLTag& e, TMovieClip& clip, const TState& state, const TViewport* viewport) {
  NestGuard guard(*this);
  const std::string& n = e.Name;
  if (IsDefinitionElement(n)) return;
  if (n == "defs") {
    ImportContainer(e, *defsClip_, state);
    return;
  }
  // A hidden element converts nothing, and the completion below must not
  // then fall on the object before it.
  const std::size_t before = clip.Objects.size();
  // A "switch" is a group of its chosen child: its transform, opacity,
  // clip path and mask are its own and must not be written into the clip
  // that holds it (the shapes around it would move with them).
  // A "symbol" is drawn only where a "use" names it (SVG 1.1 section
  // 5.5); an "a" is a group like "g".
  if (n == "symbol") return;
  if (n == "svg") {
    if (!ImportNestedSVG(e, clip, state)) return;
  } else if (n == "g" || n == "switch" || n == "a") {
    std::unique_ptr<TMovieClip> g = NewGroup(clip);
    if (viewport != nullptr) {
      g->Width = viewport->Width;
      g->Height = viewport->Height;
    }
    bool hidden = false;
    if (!ImportContainer(e, *g, state, &hidden) || hidden) return;
    g->OffImage = g->Alpha != 255;
    g->Parent = &clip;
    clip.Objects.push_back(std::move(g));
  } else if (n == "path") {
    if (!ParsePathElement(e, clip, state)) return;
  } else if (n == "rect" || n == "line" || n == "circle" || n == "ellipse") {
    if (!ImportShape(e, clip, state)) return;
  } else if (n == "polyline" || n == "polygon") {
    if (!ImportPoints(e, clip, state, n == "polygon")) return;
  } else if (n == "text") {
    if (!ImportTextElement(e, clip, state)) return;
  } else {
    return;
  }
  if (clip.Objects.size() != before) Complete(e, clip);
}

// A clip made inside `outer` plays and sizes as it does, plain and opaque.
void StartInnerClip(TMovieClip& inner, const TMovieClip& outer) {
  inner.Gamma = outer.Gamma;
  inner.LoopTime = outer.LoopTime;
  inner.Width = outer.Width;
  inner.Height = outer.Height;
  inner.Color = 0;
  inner.MaskMode = 0;
  inner.Visible = true;
  inner.Locked = false;
  inner.Alpha = 255;
}

std::unique_ptr<TMovieClip> TSVGImporter::NewGroup(const TMovieClip& clip) {
  CountObjects(1);
  auto g = std::make_unique<TMovieClip>(movie_, nullptr);
  StartInnerClip(*g, clip);
  return g;
}

// An "svg" inside the document is a new viewport (SVG 1.1 section 7.9):
// its x, y, width and height (100% by default) place it in the user space
// around it, after its own transform as SVG 2 allows one; its view box
// maps its content into that rectangle, outside which nothing shows
// unless its overflow is visible (section 14.3.3). False when it draws
// nothing: hidden, or a viewport of zero or negative size.
bool TSVGImporter::ImportNestedSVG(const TXMLTag& e, TMovieClip& clip, const TState& state) {
  TState own = state;
  ApplyStyle(e, own);
  if (own.DisplayNone) return false;
  const double font = own.FontSize;
  const double x = SVGParseLength(e.GetParameter("x", "0"), clip.Width, font);
  const double y = SVGParseLength(e.GetParameter("y", "0"), clip.Height, font);
  const double w = SVGParseLength(e.GetParameter("width", "100%"), clip.Width, font);
  const double h = SVGParseLength(e.GetParameter("height", "100%"), clip.Height, font);
  if (!(w > 0) || !(h > 0)) return false;
  const TViewport viewport = MapViewBox(e, w, h);
  std::unique_ptr<TMovieClip> g = NewGroup(clip);
  g->Width = viewport.Width;
  g->Height = viewport.Height;
  bool hidden = false;
  if (!ImportContainer(e, *g, state, &hidden) || hidden) return false;
  SetBaseMatrix(g->Transform, MatrixMultiply(own.Matrix, MatrixMultiply(Translation(x, y), viewport.Matrix)));
  g->OffImage = g->Alpha != 255;
  g->Parent = &clip;
  clip.Objects.push_back(std::move(g));
  if (!own.OverflowVisible) ClipToViewport(clip, own.Matrix, x, y, w, h);
  return true;
}

// Clips the current clip's last object to the rectangle (x, y, w, h) in
// the user space that matrix maps into the clip's.
void TSVGImporter::ClipToViewport(TMovieClip& clip, const TMovieMatrix& matrix, double x, double y, double w,
                                  double h) {
  TMovieClip* wrapper = NewWrapper(clip, *clip.Objects.back());
  TMovieClip* region = NewClip();
  StartInnerClip(*region, clip);
  TState s;
  s.ClipGeometry = true;
  auto* r = CreateGraphic<TMovieRect>(s, *region);
  r->X = x;
  r->Y = y;
  r->Width = w;
  r->Height = h;
  ComputeContentBounds(*r);
  auto instance = std::make_unique<TMovieClipInstance>(movie_, wrapper);
  instance->MovieClipID = region->ID;
  instance->MovieClip = region;
  instance->MaskMode = 1;
  SetBaseMatrix(instance->Transform, matrix);
  std::vector<std::unique_ptr<TMovieObject>> extra;
  extra.push_back(std::move(instance));
  ReplaceLast(clip, wrapper, std::move(extra));
}

bool TSVGImporter::ImportShape(const TXMLTag& e, TMovieClip& clip, const TState& state) {
  try {
    TState s = state;
    ApplyStyle(e, s);
    if (s.DisplayNone || s.Invisible) return true;
    const double w = clip.Width, h = clip.Height;
    auto len = [&](const char* name, double reference) {
      return SVGParseLength(e.GetParameter(name, "0"), reference, s.FontSize);
    };
    const bool hasRX = e.FindParameter("rx") != nullptr, hasRY = e.FindParameter("ry") != nullptr;
    TMovieGraphic* g = nullptr;
    if (e.Name == "rect") {
      auto* r = CreateGraphic<TMovieRect>(s, clip);
      g = r;
      r->X = len("x", w);
      r->Y = len("y", h);
      r->Width = len("width", w);
      r->Height = len("height", h);
      r->RoundX = hasRX ? len("rx", w) : len("ry", w);
      r->RoundY = hasRY ? len("ry", h) : r->RoundX;
    } else if (e.Name == "line") {
      auto* l = CreateGraphic<TMovieLine>(s, clip);
      g = l;
      l->StartX = len("x1", w);
      l->StartY = len("y1", h);
      l->EndX = len("x2", w);
      l->EndY = len("y2", h);
    } else {
      auto* el = CreateGraphic<TMovieEllipse>(s, clip);
      g = el;
      el->CenterX = len("cx", w);
      el->CenterY = len("cy", h);
      if (e.Name == "circle") {
        // A percentage of neither width nor height is of the viewport's
        // diagonal over the square root of 2 (SVG 1.1 section 7.10).
        el->RadiusX = el->RadiusY = len("r", std::sqrt((w * w + h * h) / 2));
      } else {
        el->RadiusX = hasRX ? len("rx", w) : len("ry", w);
        el->RadiusY = hasRY ? len("ry", h) : el->RadiusX;
      }
    }
    g->Name = ToName(IdOf(e));
  } catch (const ESVGBudget&) {
    throw;
  } catch (...) {
    return false;
  }
  return true;
}

bool TSVGImporter::ImportPoints(const TXMLTag& e, TMovieClip& clip, const TState& state, bool close) {
  try {
    TState s = state;
    ApplyStyle(e, s);
    if (s.DisplayNone || s.Invisible) return true;
    static const TCharSet kBlanks = MakeCharSet("", true);
    std::string text = e.GetParameter("points");
    std::replace(text.begin(), text.end(), ',', ' ');
    text = TrimText(text);
    TMovieShape* shape = nullptr;
    while (!text.empty()) {
      const double x = SVGParseLength(NextToken(text, kBlanks, false), clip.Width);
      text = TrimText(text);
      const double y = SVGParseLength(NextToken(text, kBlanks, false), clip.Height);
      text = TrimText(text);
      TMovieGraphicPathCommand c;
      c.Used = 1;
      c.Kind = mgpcLineTo;
      c.X = x;
      c.Y = y;
      if (shape == nullptr) {
        shape = CreateGraphic<TMovieShape>(s, clip);
        c.Kind = mgpcMoveTo;
      }
      CountPathPoint(commands_, limits_.MaxCommands, shape->Commands.size());
      shape->Commands.push_back(c);
    }
    if (shape != nullptr) {
      if (close) {
        TMovieGraphicPathCommand c;
        c.Used = 1;
        c.Kind = mgpcClose;
        shape->Commands.push_back(c);
      }
      shape->Name = ToName(IdOf(e));
    }
  } catch (const ESVGBudget&) {
    throw;
  } catch (...) {
    return false;
  }
  return true;
}

// One text element's characters are laid out as runs, one graphic each:
// the text of an element between its child elements. Each run starts where
// the one before it ended (the advance of its characters in the run's
// font), unless its element gives a new position.
bool TSVGImporter::ImportText(const TXMLTag& e, TMovieClip& clip, const TState& state, TTextFlow& flow, int depth) {
  try {
    NestGuard guard(*this);
    TState s = state;
    if (depth == 0) {
      ApplyStyle(e, s);
      flow.Opacity = s.Opacity;
    } else {
      const TState p = s;
      ApplyStyle(e, s);
      s.Matrix = MatrixMultiply(p.Matrix, s.Matrix);
    }
    // The runs draw opaque: the text's opacity acts once on all of them
    // (ImportTextElement), and a "tspan" or "a" has none of its own
    // (SVG 1.1 section 14.5: opacity is of containers and graphics
    // elements), as rsvg draws them.
    s.Opacity = 255;
    if (s.DisplayNone) return true;
    // A link inside a text is text too; it has no position of its own.
    const bool positioned = e.Name != "a";
    const TXMLParameter* px = positioned ? e.FindParameter("x") : nullptr;
    const TXMLParameter* py = positioned ? e.FindParameter("y") : nullptr;
    if (px != nullptr || depth == 0) {
      FinishTextChunk(clip, flow);
      flow.X = px != nullptr ? SVGParseLength(px->Value, clip.Width, s.FontSize) : 0;
      flow.ChunkX = flow.X;
      flow.ChunkStart = clip.Objects.size();
      flow.Anchor = s.TextAnchor;
    }
    if (py != nullptr) flow.Baseline = SVGParseLength(py->Value, clip.Height, s.FontSize);
    // The reader trims the white space around texts and between elements;
    // the blanks it dropped come back here, to separate the words.
    std::string pending;
    auto flush = [&] {
      if (!pending.empty()) TextRun(e, pending, clip, s, flow);
      pending.clear();
    };
    for (const auto& child : e.Items) {
      if (child->BlankBefore) pending += ' ';
      if (child->Kind() == TXMLItemKind::Text) {
        pending += static_cast<const TXMLTextItem&>(*child).Text;
        continue;
      }
      // A CDATA section is characters too, markup characters included; the
      // reader keeps its bytes, so its white space is folded here as the
      // reader folds that of character data.
      if (child->Kind() == TXMLItemKind::CData) {
        for (const char ch : static_cast<const TXMLTextItem&>(*child).Text)
          pending += static_cast<std::uint8_t>(ch) <= 0x20 ? ' ' : ch;
        continue;
      }
      const TXMLTag* c = SVGAsTag(child.get());
      if (c == nullptr || (c->Name != "text" && c->Name != "tspan" && c->Name != "a")) continue;
      flush();
      if (!ImportText(*c, clip, s, flow, depth + 1)) return false;
    }
    if (e.BlankAtEnd) pending += ' ';
    flush();
  } catch (const ESVGBudget&) {
    throw;
  } catch (...) {
    return false;
  }
  return true;
}

// White space as SVG lays it out by default: line breaks go, tabs become
// blanks, and a blank after a blank (also across runs) or at the start of
// the text goes too.
void TSVGImporter::TextRun(const TXMLTag& e, const std::string& raw, TMovieClip& clip, const TState& s,
                           TTextFlow& flow) {
  std::string text;
  for (char c : raw) {
    if (c == '\n' || c == '\r') continue;
    if (c == '\t') c = ' ';
    if (c == ' ' && flow.Blank) continue;
    flow.Blank = c == ' ';
    text += c;
  }
  if (text.empty()) return;
  auto* t = CreateGraphic<TMovieText>(s, clip);
  t->Text = ToName(text);
  t->FontName = ToName(s.FontFamily);
  t->FontFlags = s.FontStyle;
  t->FontWeight = s.FontWeight;
  t->FontSize = s.FontSize;
  t->TextAnchorX = flow.Anchor;
  t->TextAnchorY = 0;
  t->LetterSpacing = s.LetterSpacing;
  t->Name = ToName(IdOf(e));
  LayOutText(*t);
  // The text engine puts the ink of the first glyph at the graphic's
  // origin: its side bearings tell where the pen and the baseline are.
  // Without a font the run is placed by its top, a font size above the
  // baseline.
  double x = flow.X, top = s.FontSize, advance = t->TextWidth;
  if (t->Font != nullptr) {
    TTrueTypeFont& font = *t->Font;
    std::int32_t glyph = -1, position = 1;
    while (glyph < 0 && position <= static_cast<std::int32_t>(text.size())) {
      const std::int32_t g = font.GetGlyphIndex(static_cast<std::uint32_t>(UTF8DecodeCharAt(text, position)), 0);
      if (g >= 0 && g < font.CountGlyphs) glyph = g;
    }
    if (glyph >= 0) {
      const double bearing = font.Scale(font.GetGlyphLeftSideBearing(glyph)) / 64.0;
      x += bearing;
      advance += bearing;
      top = (font.Scale(font.YMax) - font.Scale(font.GetGlyphTopSideBearing(glyph))) / 64.0;
    }
  }
  SetBaseMatrix(t->Transform, MatrixMultiply(s.Matrix, Translation(x, flow.Baseline - top)));
  flow.X += advance;
  flow.Last = t;
  // An invisible run takes its place in the line but draws nothing.
  if (s.Invisible) {
    clip.Objects.pop_back();
    flow.Last = nullptr;
  }
}

// Glyph outlines are path points: a run may lay out what is left of the
// import's budget and of one shape's, and the layout stops before it goes
// beyond (a long text would otherwise take memory without bound). The run
// keeps its allowance for the layouts after the import.
void TSVGImporter::LayOutText(TMovieText& t) {
  commands_ -= static_cast<std::int64_t>(t.Commands.size());
  const std::int64_t left = std::max<std::int64_t>(limits_.MaxCommands - commands_, 0);
  t.MaxCommands = std::min<std::int64_t>(left, kMaxMovieCommands);
  try {
    t.Update();
  } catch (const ETrueTypeFontLimit&) {
    if (left < kMaxMovieCommands)
      throw ESVGBudget("more than " + std::to_string(limits_.MaxCommands) + " path points (glyph outlines included)");
    throw ESVGBudget("more than " + std::to_string(kMaxMovieCommands) + " points in one shape (a text's glyph outlines)");
  }
  commands_ += static_cast<std::int64_t>(t.Commands.size());
}

// Aligns the runs of the chunk that ends here by its text-anchor. A chunk
// of one run keeps the anchor in its graphic; runs of a longer chunk are
// moved together by the width of the whole chunk.
void TSVGImporter::FinishTextChunk(TMovieClip& clip, TTextFlow& flow) {
  const std::size_t end = clip.Objects.size();
  if (end <= flow.ChunkStart + 1 || flow.Anchor == 0) return;
  const double width = flow.X - flow.ChunkX;
  const double shift = flow.Anchor == 1 ? -width / 2 : -width;
  for (std::size_t i = flow.ChunkStart; i < end; ++i) {
    auto* t = dynamic_cast<TMovieText*>(clip.Objects[i].get());
    if (t == nullptr) continue;
    t->TextAnchorX = 0;
    SetBaseMatrix(t->Transform, MatrixMultiply(BaseMatrix(t->Transform), Translation(shift, 0)));
  }
}

// A text element becomes its one run, or a group of its runs, so that its
// clip path and mask act on all of its characters.
bool TSVGImporter::ImportTextElement(const TXMLTag& e, TMovieClip& clip, const TState& state) {
  std::unique_ptr<TMovieClip> g = NewGroup(clip);
  TTextFlow flow;
  if (!ImportText(e, *g, state, flow, 0)) return false;
  // Blanks at the end of the text are not laid out.
  if (flow.Last != nullptr && !flow.Last->Text.empty() && flow.Last->Text.back() == u' ') {
    while (!flow.Last->Text.empty() && flow.Last->Text.back() == u' ') flow.Last->Text.pop_back();
    const double before = flow.Last->TextWidth;
    LayOutText(*flow.Last);
    flow.X -= before - flow.Last->TextWidth;  // the blanks' advance (no first glyph changed)
    if (flow.Last->Text.empty()) {
      for (auto it = g->Objects.begin(); it != g->Objects.end(); ++it)
        if (it->get() == flow.Last) {
          g->Objects.erase(it);
          break;
        }
    }
  }
  FinishTextChunk(*g, flow);
  for (const auto& run : g->Objects) {
    ComputeContentBounds(*run);
    if (auto* graphic = dynamic_cast<TMovieGraphic*>(run.get())) ApplyGradients(*graphic);
  }
  if (g->Objects.size() == 1) {
    g->Objects.front()->Alpha = flow.Opacity;
    g->Objects.front()->Parent = &clip;
    clip.Objects.push_back(std::move(g->Objects.front()));
  } else if (!g->Objects.empty()) {
    // Off-screen, as a "g" with opacity: where runs overlap, the text is
    // still drawn at its opacity once.
    g->Alpha = flow.Opacity;
    g->OffImage = g->Alpha != 255;
    g->Name = ToName(IdOf(e));
    g->Parent = &clip;
    clip.Objects.push_back(std::move(g));
  }
  return true;
}

// --- path data ------------------------------------------------------------------------

class TPathParser {
 public:
  TPathParser(std::string data, TMovieGraphicPathCommands& path, std::int64_t& commands, std::int64_t maxCommands)
      : text_(std::move(data)), path_(path), commands_(commands), maxCommands_(maxCommands) {
    Next();
  }
  bool AtEnd() const { return end_; }
  char Current() const { return current_; }
  void Next() {
    if (position_ >= text_.size()) {
      current_ = 0;
      end_ = true;
    } else {
      current_ = text_[position_];
    }
    ++position_;
  }
  void SkipBlanks() {
    while (static_cast<unsigned char>(current_) <= 32 && !end_) Next();
  }
  double Number() {
    SkipBlanks();
    std::string s;
    auto take = [&] {
      s += current_;
      Next();
    };
    auto digits = [&] {
      while (!end_ && current_ >= '0' && current_ <= '9') take();
    };
    if (!end_ && (current_ == '+' || current_ == '-')) take();
    digits();
    if (!end_ && current_ == '.') {
      take();
      digits();
    }
    if (!end_ && (current_ == 'e' || current_ == 'E')) {
      take();
      if (!end_ && (current_ == '+' || current_ == '-')) take();
      digits();
    }
    SkipBlanks();
    return TextToFloat(s);
  }
  // An arc flag is the one character "0" or "1" (SVG 1.1 section 8.3.9,
  // the grammar's "flag"), so the flags need no separator: "a8 8 0 1116 0"
  // holds the flags 1 and 1 and the end point (16, 0). Anything else (a
  // missing flag, "2", "+1") fails the element as a bad integer does.
  std::int32_t Flag() {
    SkipBlanks();
    if (end_ || (current_ != '0' && current_ != '1'))
      throw EConvertError("not an arc flag");
    const std::int32_t flag = current_ - '0';
    Next();
    SkipBlanks();
    return flag;
  }

  void Append(const TMovieGraphicPathCommand& c) {
    CountPathPoint(commands_, maxCommands_, path_.size());
    path_.push_back(c);
  }
  void Point(std::uint8_t kind, double x, double y) {
    TMovieGraphicPathCommand c;
    c.Used = 1;
    c.Kind = kind;
    c.X = x;
    c.Y = y;
    Append(c);
  }
  void Cubic(double x1, double y1, double x2, double y2, double x, double y) {
    TMovieGraphicPathCommand c;
    c.Used = 1;
    c.Kind = mgpcCubicCurveTo;
    c.C1X = x1;
    c.C1Y = y1;
    c.C2X = x2;
    c.C2Y = y2;
    c.X = x;
    c.Y = y;
    Append(c);
  }
  void Quadratic(double x1, double y1, double x, double y) {
    TMovieGraphicPathCommand c;
    c.Used = 1;
    c.Kind = mgpcQuadraticCurveTo;
    c.C1X = x1;
    c.C1Y = y1;
    c.X = x;
    c.Y = y;
    Append(c);
  }

  void ArcSegment(double cx, double cy, double a0, double a1, double rx, double ry, double rotation) {
    const double sinT = std::sin(rotation * kSVGPi / 180), cosT = std::cos(rotation * kSVGPi / 180);
    const double a00 = cosT * rx, a01 = -sinT * ry, a10 = sinT * rx, a11 = cosT * ry;
    const double h = (a1 - a0) * 0.5;
    const double t = (8.0 / 3.0) * std::sin(h * 0.5) * std::sin(h * 0.5) / std::sin(h);
    const double q1x = cx + std::cos(a0) - t * std::sin(a0), q1y = cy + std::sin(a0) + t * std::cos(a0);
    const double q3x = cx + std::cos(a1), q3y = cy + std::sin(a1);
    const double q2x = q3x + t * std::sin(a1), q2y = q3y - t * std::cos(a1);
    Cubic(a00 * q1x + a01 * q1y, a10 * q1x + a11 * q1y, a00 * q2x + a01 * q2y, a10 * q2x + a11 * q2y,
          a00 * q3x + a01 * q3y, a10 * q3x + a11 * q3y);
  }

  void ArcTo(double x0, double y0, double rx, double ry, double rotation, std::int32_t large, std::int32_t sweep,
             double x1, double y1) {
    if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(rotation) || !std::isfinite(x0) ||
        !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) || std::fabs(rx) < 1e-14 ||
        std::fabs(ry) < 1e-14) {
      Point(mgpcLineTo, x1, y1);
      return;
    }
    const double sinT = std::sin(rotation * kSVGPi / 180), cosT = std::cos(rotation * kSVGPi / 180);
    const double dx = (x0 - x1) * 0.5, dy = (y0 - y1) * 0.5;
    const double x1p = cosT * dx + sinT * dy, y1p = -sinT * dx + cosT * dy;
    const double l = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
    if (l > 1) {
      rx *= std::sqrt(l);
      ry *= std::sqrt(l);
    }
    const double a00 = cosT / rx, a01 = sinT / rx, a10 = -sinT / ry, a11 = cosT / ry;
    const double p0x = a00 * x0 + a01 * y0, p0y = a10 * x0 + a11 * y0;
    const double p1x = a00 * x1 + a01 * y1, p1y = a10 * x1 + a11 * y1;
    const double d = (p1x - p0x) * (p1x - p0x) + (p1y - p0y) * (p1y - p0y);
    double f = 1 / d - 0.25;
    if (f < 0) f = 0;
    double sf = std::sqrt(f);
    if (large == sweep) sf = -sf;
    const double cx = (p0x + p1x) * 0.5 - sf * (p1y - p0y), cy = (p0y + p1y) * 0.5 + sf * (p1x - p0x);
    const double t0 = std::atan2(p0y - cy, p0x - cx), t1 = std::atan2(p1y - cy, p1x - cx);
    double delta = t1 - t0;
    if (delta < 0 && sweep != 0) delta += 2 * kSVGPi;
    else if (delta > 0 && sweep == 0) delta -= 2 * kSVGPi;
    const double count = std::ceil(std::fabs(delta / 1.5717963267948964));
    const int n = std::isfinite(count) && count > 0 && count < 8 ? static_cast<int>(count) : 0;
    for (int i = 0; i < n; ++i)
      ArcSegment(cx, cy, t0 + i * delta / n, t0 + (i + 1) * delta / n, rx, ry, rotation);
    if (n == 0) Point(mgpcLineTo, x1, y1);
  }

 private:
  std::string text_;
  std::size_t position_ = 0;
  char current_ = 0;
  bool end_ = false;
  TMovieGraphicPathCommands& path_;
  std::int64_t& commands_;
  std::int64_t maxCommands_;
};

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool StartsNumber(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

bool TSVGImporter::ParsePathElement(const TXMLTag& e, TMovieClip& clip, const TState& state) {
  TMovieShape* shape = nullptr;
  // The commands grow in the importer's scratch list and are copied into
  // the shape once, at their final size: a drawing of many small paths
  // would otherwise keep the slack of each list's doubling.
  TMovieGraphicPathCommands& path = pathScratch_;
  path.clear();
  auto keep = [&] {
    if (shape != nullptr) shape->Commands.assign(path.begin(), path.end());
  };
  try {
    TState s = state;
    ApplyStyle(e, s);
    if (s.DisplayNone || s.Invisible) return true;
    std::string d = e.GetParameter("d");
    for (char& c : d)
      if (static_cast<unsigned char>(c) < 33 || c == ',') c = ' ';
    TPathParser p(std::move(d), path, commands_, limits_.MaxCommands);
    double x = 0, y = 0, lx = 0, ly = 0, sx = 0, sy = 0;
    char command = 0;
    auto lastKind = [&]() -> std::uint8_t { return path.empty() ? std::uint8_t{mgpcNone} : path.back().Kind; };
    while (!p.AtEnd()) {
      p.SkipBlanks();
      if (p.AtEnd()) break;
      if (IsLetter(p.Current())) {
        command = p.Current();
        p.Next();
        p.SkipBlanks();
        if (shape == nullptr) shape = CreateGraphic<TMovieShape>(s, clip);
      } else if (command == 0 || command == 'Z' || command == 'z' || !StartsNumber(p.Current())) {
        // Numbers after a close command, or a character that is neither a
        // command nor a number: nothing more can be read.
        break;
      }
      const bool rel = command >= 'a' && command <= 'z';
      const double ox = rel ? x : 0, oy = rel ? y : 0;
      switch (command) {
        case 'M':
        case 'm': {
          const double nx = p.Number() + ox, ny = p.Number() + oy;
          p.Point(mgpcMoveTo, nx, ny);
          x = sx = nx;
          y = sy = ny;
          command = rel ? 'l' : 'L';
          break;
        }
        case 'L':
        case 'l': {
          const double nx = p.Number() + ox, ny = p.Number() + oy;
          p.Point(mgpcLineTo, nx, ny);
          x = nx;
          y = ny;
          break;
        }
        case 'H':
        case 'h':
          x = p.Number() + ox;
          p.Point(mgpcLineTo, x, y);
          break;
        case 'V':
        case 'v':
          y = p.Number() + oy;
          p.Point(mgpcLineTo, x, y);
          break;
        case 'C':
        case 'c': {
          const double x1 = p.Number() + ox, y1 = p.Number() + oy, x2 = p.Number() + ox, y2 = p.Number() + oy;
          const double x3 = p.Number() + ox, y3 = p.Number() + oy;
          p.Cubic(x1, y1, x2, y2, x3, y3);
          lx = x2;
          ly = y2;
          x = x3;
          y = y3;
          break;
        }
        case 'S':
        case 's': {
          const double x2 = p.Number() + ox, y2 = p.Number() + oy, x3 = p.Number() + ox, y3 = p.Number() + oy;
          double c1x = 2 * x - lx, c1y = 2 * y - ly;
          if (!path.empty() && lastKind() != mgpcCubicCurveTo) {
            c1x = x;
            c1y = y;
          }
          p.Cubic(c1x, c1y, x2, y2, x3, y3);
          lx = x2;
          ly = y2;
          x = x3;
          y = y3;
          break;
        }
        case 'Q':
        case 'q': {
          const double x1 = p.Number() + ox, y1 = p.Number() + oy, x2 = p.Number() + ox, y2 = p.Number() + oy;
          p.Quadratic(x1, y1, x2, y2);
          lx = x1;
          ly = y1;
          x = x2;
          y = y2;
          break;
        }
        case 'T':
        case 't': {
          const double x2 = p.Number() + ox, y2 = p.Number() + oy;
          double cx = 2 * x - lx, cy = 2 * y - ly;
          if (!path.empty() && lastKind() != mgpcQuadraticCurveTo) {
            cx = x;
            cy = y;
          }
          p.Quadratic(cx, cy, x2, y2);
          lx = cx;
          ly = cy;
          x = x2;
          y = y2;
          break;
        }
        case 'A':
        case 'a': {
          const double rx = p.Number(), ry = p.Number(), rotation = p.Number();
          const std::int32_t large = p.Flag(), sweep = p.Flag();
          const double nx = p.Number() + ox, ny = p.Number() + oy;
          p.ArcTo(x, y, rx, ry, rotation, large, sweep, nx, ny);
          x = nx;
          y = ny;
          break;
        }
        case 'Z':
        case 'z': {
          TMovieGraphicPathCommand c;
          c.Used = 1;
          c.Kind = mgpcClose;
          p.Append(c);
          x = sx;
          y = sy;
          break;
        }
        default:
          // Not a command letter: the data ends here.
          goto done;
      }
    }
  done:
    keep();
    if (shape != nullptr) shape->Name = ToName(IdOf(e));
  } catch (const ESVGBudget&) {
    keep();
    throw;
  } catch (...) {
    // The element stops here; what it converted stays.
    keep();
    return false;
  }
  return true;
}

// --- completion: bounds, paints, markers, clip paths, masks ---------------------------

void TSVGImporter::Complete(const TXMLTag& e, TMovieClip& clip) {
  if (clip.Objects.empty()) return;
  TMovieObject* o = clip.Objects.back().get();
  ComputeContentBounds(*o);
  if (auto* g = dynamic_cast<TMovieGraphic*>(o)) {
    ApplyGradients(*g);
    Markers(e, clip, *g);
  }
  ClipOrMask(e, clip, "clip-path", gkClipPath, 1);
  ClipOrMask(e, clip, "mask", gkMask, 2);
}

TMovieBounds TSVGImporter::LocalBounds(TMovieObject& o) {
  const TMovieTransform saved = o.Transform;
  const TMovieBounds savedBounds = o.Bounds;
  SetBaseMatrix(o.Transform, IdentityMatrix);
  TMovieBounds b;
  try {
    ComputeContentBounds(o);
    b = o.Bounds;
  } catch (...) {
    o.Transform = saved;
    o.Bounds = savedBounds;
    throw;
  }
  o.Transform = saved;
  o.Bounds = savedBounds;
  return b;
}

void TSVGImporter::ApplyGradients(TMovieGraphic& g) {
  if (g.FillGradientIndex >= 0 || g.FillPatternIndex >= 0 || g.StrokeGradientIndex >= 0 || g.StrokePatternIndex >= 0) {
    // Bounding-box units are the graphic's own coordinates: its transform
    // maps the paint together with the geometry.
    const TMovieBounds local = LocalBounds(g);
    BuildGradient(g.Settings.Fill, g.FillGradientIndex, g.FillPatternIndex, local);
    BuildGradient(g.Settings.StrokeFill, g.StrokeGradientIndex, g.StrokePatternIndex, local);
  }
  g.Settings.OffImage = g.Alpha != 255;
}

void TSVGImporter::BuildGradient(TMovieGraphicFillData& paint, std::int32_t gradient, std::int32_t pattern,
                                 const TMovieBounds& b) {
  const TMovieMatrix bb = MatrixMultiply(Translation(b.MinX, b.MinY),
                                         TMovieMatrix{{b.MaxX - b.MinX, 0, 0, b.MaxY - b.MinY, 0, 0}});
  if (pattern >= 0 && static_cast<std::size_t>(pattern) < groups_.size()) {
    const TGroup& g = groups_[static_cast<std::size_t>(pattern)];
    if (paint.Mode != mgfmNone) paint.Mode = mgfmPattern;
    paint.Pattern = g.Clip;
    paint.PatternID = g.Clip != nullptr ? g.Clip->ID : 0;
    TMovieMatrix m = IdentityMatrix;
    if (g.Units == 1) m = MatrixMultiply(m, MatrixInvert(bb));
    m = MatrixMultiply(m, MatrixInvert(g.Matrix));
    SetBaseMatrix(paint.Matrix, m);
    paint.RepeatMode = mgfrRepeat;
    return;
  }
  if (gradient < 0 || static_cast<std::size_t>(gradient) >= gradients_.size()) return;
  const TGradient& g = gradients_[static_cast<std::size_t>(gradient)];
  if (paint.Mode != mgfmNone) paint.Mode = g.Kind == 0 ? mgfmLinearGradient : mgfmRadialGradient;
  const bool box = g.Units == 1;
  const double w = movie_ != nullptr ? movie_->GetWidth() : 1, h = movie_ != nullptr ? movie_->GetHeight() : 1;
  auto rx = [&](const std::string& t) { return SVGParseLength(t, box ? 1 : w, g.FontSize); };
  auto ry = [&](const std::string& t) { return SVGParseLength(t, box ? 1 : h, g.FontSize); };
  TMovieMatrix m;
  double focusX, focusY, radius;
  if (g.Kind == 0) {
    const double x1 = rx(g.X1), y1 = ry(g.Y1), x2 = rx(g.X2), y2 = ry(g.Y2);
    const double a = -std::atan2(y2 - y1, x2 - x1) * 57.29577951308232 * kSVGPi / 180;
    const TMovieMatrix r{{std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0}};
    m = MatrixMultiply(r, Translation(-x1, -y1));
    focusX = x2 - x1;
    focusY = y2 - y1;
    radius = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  } else {
    double r = SVGParseLength(g.R, box ? 1 : std::sqrt(w * w + h * h), g.FontSize);
    if (std::fabs(r) < 1e-5) r = 1e-5;
    const double cx = rx(g.CX), cy = ry(g.CY), fx = rx(g.FX), fy = ry(g.FY);
    m = Translation(-cx, -cy);
    focusX = fx - cx;
    focusY = fy - cy;
    radius = r;
  }
  if (box) m = MatrixMultiply(m, MatrixInvert(bb));
  m = MatrixMultiply(m, MatrixInvert(g.Matrix));
  SetBaseMatrix(paint.Matrix, m);
  SetBaseMatrix(paint.GradientFocusMatrix, IdentityMatrix);
  paint.FocusX = focusX;
  paint.FocusY = focusY;
  paint.Radius = radius;
  paint.RepeatMode = g.SpreadMethod;
  paint.Gradient.clear();
  for (const auto& stop : g.Stops) paint.Gradient.push_back({static_cast<float>(stop.Offset), stop.Color});
}

TMovieClip* TSVGImporter::NewClip() {
  CountObjects(1);
  movie_->MovieClips.push_back(std::make_unique<TMovieClip>(movie_, nullptr));
  return movie_->MovieClips.back().get();
}

TMovieClip* TSVGImporter::NewWrapper(TMovieClip& clip, const TMovieObject& o) {
  TMovieClip* w = NewClip();
  StartInnerClip(*w, clip);
  w->Name = o.Name;
  return w;
}

// Moves the clip's last object into wrapper (followed by extra) and puts a
// placement instance of wrapper in its place.
void TSVGImporter::ReplaceLast(TMovieClip& clip, TMovieClip* wrapper, std::vector<std::unique_ptr<TMovieObject>> extra) {
  CountObjects(1);
  std::unique_ptr<TMovieObject> o = std::move(clip.Objects.back());
  auto instance = std::make_unique<TMovieClipInstance>(movie_, &clip);
  instance->MovieClipID = wrapper->ID;
  instance->MovieClip = wrapper;
  clip.Objects.back() = std::move(instance);
  o->Parent = wrapper;
  wrapper->Objects.push_back(std::move(o));
  for (auto& x : extra) {
    x->Parent = wrapper;
    wrapper->Objects.push_back(std::move(x));
  }
}

void TSVGImporter::Markers(const TXMLTag& e, TMovieClip& clip, TMovieGraphic& o) {
  const std::string start = TrimText(e.GetParameter("marker-start")), mid = TrimText(e.GetParameter("marker-mid")),
                    end = TrimText(e.GetParameter("marker-end"));
  if (start.empty() && mid.empty() && end.empty()) return;
  const std::int32_t ms = FindGroup(start, gkMarker), mm = FindGroup(mid, gkMarker), me = FindGroup(end, gkMarker);
  if (ms < 0 && mm < 0 && me < 0) return;
  o.Update();
  TMovieClip* w = NewWrapper(clip, o);
  w->Transform = o.Transform;
  SetBaseMatrix(o.Transform, IdentityMatrix);
  ReplaceLast(clip, w, {});
  auto hasEnd = [](std::uint8_t k) { return k >= mgpcMoveTo && k <= mgpcCubicCurveTo; };
  // The last point of an open path is a vertex too (it gets the end
  // marker): an end-of-line command after it makes the walk reach it.
  TMovieGraphicPathCommands cmds = o.Commands;
  if (cmds.empty()) return;
  if (hasEnd(cmds.back().Kind)) {
    TMovieGraphicPathCommand end;
    end.Kind = mgpcLineEnd;
    cmds.push_back(end);
  }
  const double strokeWidth = o.Settings.Width;
  double px = 0, py = 0, cx = 0, cy = 0;
  if (hasEnd(cmds[0].Kind)) {
    cx = cmds[0].X;
    cy = cmds[0].Y;
  }
  std::uint8_t k = cmds[0].Kind;
  for (std::size_t i = 0; i + 1 < cmds.size(); ++i) {
    const double vx = cx, vy = cy;
    const auto& next = cmds[i + 1];
    const double nx = hasEnd(next.Kind) ? next.X : vx, ny = hasEnd(next.Kind) ? next.Y : vy;
    double d1x = vx - px, d1y = vy - py;
    if (k == mgpcQuadraticCurveTo || k == mgpcCubicCurveTo) {
      const auto& c = cmds[i];
      d1x = vx - (k == mgpcCubicCurveTo ? c.C2X : c.C1X);
      d1y = vy - (k == mgpcCubicCurveTo ? c.C2Y : c.C1Y);
    }
    if (next.Kind == mgpcMoveTo || next.Kind == mgpcClose || next.Kind == mgpcLineEnd) {
      if (me >= 0) PlaceMarker(*w, me, vx, vy, std::atan2(d1y, d1x), strokeWidth);
    } else if (k == mgpcMoveTo) {
      if (ms >= 0) PlaceMarker(*w, ms, vx, vy, std::atan2(ny - vy, nx - vx), strokeWidth);
    } else if (mm >= 0) {
      double d2x = nx - vx, d2y = ny - vy;
      if (next.Kind == mgpcQuadraticCurveTo || next.Kind == mgpcCubicCurveTo) {
        d2x = next.C1X - vx;
        d2y = next.C1Y - vy;
      }
      const double l1 = std::sqrt(d1x * d1x + d1y * d1y) + 1e-14, l2 = std::sqrt(d2x * d2x + d2y * d2y) + 1e-14;
      d1x /= l1;
      d1y /= l1;
      d2x /= l2;
      d2y /= l2;
      PlaceMarker(*w, mm, vx, vy, std::atan2((d1y + d2y) * 0.5, (d1x + d2x) * 0.5), strokeWidth);
    }
    px = vx;
    py = vy;
    cx = nx;
    cy = ny;
    k = next.Kind;
  }
}

void TSVGImporter::PlaceMarker(TMovieClip& wrapper, std::int32_t index, double x, double y, double angle,
                               double strokeWidth) {
  const TGroup& g = groups_[static_cast<std::size_t>(index)];
  TMovieMatrix m = IdentityMatrix;
  const double degrees = g.OrientAuto ? angle * 57.29577951308232 : g.Orient;
  const double r = degrees * 0.017453292519943295;
  m = MatrixMultiply(m, TMovieMatrix{{std::cos(r), std::sin(r), -std::sin(r), std::cos(r), x, y}});
  if (g.StrokeWidthUnits) m = MatrixMultiply(m, TMovieMatrix{{strokeWidth, 0, 0, strokeWidth, 0, 0}});
  if (g.HasViewBox) {
    double w = g.Width, h = g.Height, ox = 0, oy = 0;
    SVGApplyPreserveAspectRatio(g.PreserveAspectRatio, g.ViewBoxWidth, g.ViewBoxHeight, w, h, ox, oy);
    m = MatrixMultiply(m, TMovieMatrix{{w / g.ViewBoxWidth, 0, 0, h / g.ViewBoxHeight,
                                        ox - g.ViewBoxX * w / g.ViewBoxWidth, oy - g.ViewBoxY * h / g.ViewBoxHeight}});
  }
  m = MatrixMultiply(m, Translation(-g.RefX, -g.RefY));
  CountObjects(1);
  auto instance = std::make_unique<TMovieClipInstance>(movie_, &wrapper);
  instance->MovieClipID = g.Clip->ID;
  instance->MovieClip = g.Clip;
  SetBaseMatrix(instance->Transform, m);
  wrapper.Objects.push_back(std::move(instance));
}

void TSVGImporter::ClipOrMask(const TXMLTag& e, TMovieClip& clip, const char* attribute, std::uint8_t kind,
                              std::uint8_t mode) {
  const std::string text = TrimText(e.GetParameter(attribute));
  if (text.empty()) return;
  const std::int32_t k = FindGroup(text, kind);
  if (k < 0 || clip.Objects.empty()) return;
  TMovieObject& o = *clip.Objects.back();
  const TGroup& g = groups_[static_cast<std::size_t>(k)];
  TMovieClip* w = NewWrapper(clip, o);
  // Each use gets its own copy of the definition's clip (with its own id),
  // whose objects and path points (glyph outlines included: each copy of a
  // text lays it out again) count as new ones.
  std::int64_t count = 0, points = 0;
  std::vector<const TMovieClip*> work{g.Clip};
  while (!work.empty() && count <= limits_.MaxObjects) {
    const TMovieClip* c = work.back();
    work.pop_back();
    for (const auto& child : c->Objects) {
      ++count;
      if (auto* nested = dynamic_cast<const TMovieClip*>(child.get())) work.push_back(nested);
      if (auto* graphic = dynamic_cast<const TMovieGraphic*>(child.get()))
        points += static_cast<std::int64_t>(graphic->Commands.size());
    }
  }
  CountObjects(count);
  commands_ += points;
  if (commands_ > limits_.MaxCommands)
    throw ESVGBudget("more than " + std::to_string(limits_.MaxCommands) +
                     " path points (copies for clip paths and masks included)");
  TMovieClip* copy = NewClip();
  const std::int32_t id = copy->ID;
  copy->Assign(*g.Clip);
  copy->ID = id;
  copy->MaskMode = 0;
  auto instance = std::make_unique<TMovieClipInstance>(movie_, w);
  instance->MovieClipID = copy->ID;
  instance->MovieClip = copy;
  instance->MaskMode = mode;
  // The content is in the user space of the element (its own transform
  // included), or in its bounding box for bounding-box units.
  TMovieMatrix m = BaseMatrix(o.Transform);
  if (g.Units == 1) {
    const TMovieBounds b = LocalBounds(o);
    m = MatrixMultiply(m, MatrixMultiply(Translation(b.MinX, b.MinY),
                                         TMovieMatrix{{b.MaxX - b.MinX, 0, 0, b.MaxY - b.MinY, 0, 0}}));
  }
  SetBaseMatrix(instance->Transform, m);
  std::vector<std::unique_ptr<TMovieObject>> extra;
  extra.push_back(std::move(instance));
  ReplaceLast(clip, w, std::move(extra));
}

// --- references and measurements ------------------------------------------------------

std::int32_t TSVGImporter::FindGroup(const std::string& reference, std::uint8_t kind) const {
  std::string v = reference;
  if (StartsWith(v, "url(")) v = CutBefore(v.substr(4), ')');
  if (StartsWith(v, "#")) v.erase(0, 1);
  if (StartsWith(v, "xpointer(id('")) v = CutBefore(v.substr(13), '\'');
  for (std::size_t i = 0; i < groups_.size(); ++i)
    if ((kind == gkAny || groups_[i].Kind == kind) && groups_[i].Ready && groups_[i].Id == v)
      return static_cast<std::int32_t>(i);
  return -1;
}

void ExtendBounds(TMovieBounds& b, double x, double y) {
  b.MinX = Min(b.MinX, x);
  b.MinY = Min(b.MinY, y);
  b.MaxX = Max(b.MaxX, x);
  b.MaxY = Max(b.MaxY, y);
}

// The points of g's path through parent and g's own transform; with a
// reach, the four corners of the square of that half-size around each
// (the box of a stroke with butt or square caps and miter joins of right
// angles: a frame's outer edge).
template <class F>
void ForGraphicPoints(const TMovieGraphic& g, const TMovieMatrix& parent, F&& visit, double reach = 0) {
  const TMovieMatrix m = MatrixMultiply(parent, TransformToMatrix(g.Transform, 0, 0));
  auto point = [&](double x, double y) {
    double tx, ty;
    if (reach > 0) {
      for (const double dx : {-reach, reach})
        for (const double dy : {-reach, reach}) {
          MatrixTransformPoint(m, x + dx, y + dy, tx, ty);
          visit(tx, ty);
        }
      return;
    }
    MatrixTransformPoint(m, x, y, tx, ty);
    visit(tx, ty);
  };
  for (const auto& c : g.Commands) {
    switch (c.Kind) {
      case mgpcMoveTo:
      case mgpcLineTo: point(c.X, c.Y); break;
      case mgpcQuadraticCurveTo:
        point(c.C1X, c.C1Y);
        point(c.X, c.Y);
        break;
      case mgpcCubicCurveTo:
        point(c.C1X, c.C1Y);
        point(c.C2X, c.C2Y);
        point(c.X, c.Y);
        break;
      default: break;
    }
  }
}

// Visit marks (PaintDepth) are set and cleared around each nested
// measurement, also when it throws.
struct VisitMark {
  explicit VisitMark(TMovieClip& c) : clip(c) { clip.PaintDepth = 1; }
  ~VisitMark() { clip.PaintDepth = 0; }
  TMovieClip& clip;
};

// Graphics are updated when measured; a clip's content was updated when
// each of its objects was completed, so clips are not updated again (a
// clip's Update walks its whole subtree, at every level of nesting).
void TSVGImporter::ComputeContentBounds(TMovieObject& o) {
  CountMeasure();
  if (dynamic_cast<TMovieGraphic*>(&o) != nullptr) o.Update();
  const TMovieMatrix m = TransformToMatrix(o.Transform, 0, 0);
  TMovieBounds b{1e20, 1e20, -1e20, -1e20};
  if (auto* g = dynamic_cast<TMovieGraphic*>(&o)) {
    ForGraphicPoints(*g, IdentityMatrix, [&](double x, double y) { ExtendBounds(b, x, y); });
  } else {
    TMovieClip* holder = dynamic_cast<TMovieClip*>(&o);
    if (auto* instance = dynamic_cast<TMovieClipInstance*>(&o)) holder = instance->MovieClip;
    if (holder != nullptr) {
      for (const auto& child : holder->Objects) {
        TMovieClip* k = nullptr;
        if (auto* i = dynamic_cast<TMovieClipInstance*>(child.get())) k = i->MovieClip;
        else k = dynamic_cast<TMovieClip*>(child.get());
        if (k != nullptr) {
          if (k->PaintDepth != 0) continue;
          VisitMark mark(*k);
          ComputeContentSize(*k);
          double x, y;
          MatrixTransformPoint(m, k->Bounds.MinX, k->Bounds.MinY, x, y);
          ExtendBounds(b, x, y);
          MatrixTransformPoint(m, k->Bounds.MaxX, k->Bounds.MaxY, x, y);
          ExtendBounds(b, x, y);
        } else if (auto* g = dynamic_cast<TMovieGraphic*>(child.get())) {
          ForGraphicPoints(*g, m, [&](double x, double y) { ExtendBounds(b, x, y); });
        }
      }
    }
  }
  o.Bounds = b;
}

// The size is the largest extent of what the clip shows. Objects painted
// before its last clip-path or mask object show only inside that region
// (TMovieClip::Paint: the first such object's mode decides, objects of
// another mode draw nothing), so their extent is cut to the region's: a
// nested "svg" clipped to its viewport adds no more than the viewport.
// An instance adds its clip through its own transform, as it paints it.
// Clips are not updated again (their objects were updated at completion).
void TSVGImporter::ComputeContentSize(TMovieClip& c) {
  CountMeasure();
  if (measureDepth_ >= limits_.MaxNesting) return;
  ++measureDepth_;
  struct Leave {
    std::int32_t& depth;
    ~Leave() { --depth; }
  } leave{measureDepth_};
  const TMovieMatrix m = TransformToMatrix(c.Transform, 0, 0);
  std::uint8_t mode = 0;
  std::size_t last = 0;
  for (std::size_t i = 0; i < c.Objects.size(); ++i) {
    const std::uint8_t k = c.Objects[i]->MaskMode;
    if (k == 0 || (mode != 0 && k != mode)) continue;
    mode = k;
    last = i;
  }
  struct Extent {
    double X = -1e300, Y = -1e300;
    bool Any = false;
    void Add(double x, double y) {
      X = Max(X, x);
      Y = Max(Y, y);
      Any = true;
    }
  } shown, masked, region;
  shown.Add(1, 1);
  for (std::size_t i = 0; i < c.Objects.size(); ++i) {
    TMovieObject* child = c.Objects[i].get();
    Extent* into = &shown;
    if (child->MaskMode != 0) {
      if (child->MaskMode != mode) continue;
      into = &region;
    } else if (mode != 0 && i < last) {
      into = &masked;
    }
    TMovieClip* k = nullptr;
    TMovieMatrix placed = m;
    if (auto* instance = dynamic_cast<TMovieClipInstance*>(child)) {
      k = instance->MovieClip;
      placed = MatrixMultiply(m, TransformToMatrix(instance->Transform, 0, 0));
    } else {
      k = dynamic_cast<TMovieClip*>(child);
    }
    if (k != nullptr) {
      if (k->PaintDepth != 0) continue;
      VisitMark mark(*k);
      ComputeContentSize(*k);
      double x, y;
      MatrixTransformPoint(placed, k->Width, k->Height, x, y);
      into->Add(x, y);
    } else if (auto* g = dynamic_cast<TMovieGraphic*>(child)) {
      // The copy of a clip path or mask (Assign) has its shapes' points
      // only once updated.
      if (g->Commands.empty()) g->Update();
      // What a stroke paints counts as the fill does (a frame drawn on the
      // edge of the content keeps its outer half).
      const bool stroked = g->Settings.StrokeFill.Mode != mgfmNone && g->Settings.Width > 0;
      const double reach = stroked && std::isfinite(g->Settings.Width) ? g->Settings.Width / 2 : 0;
      ForGraphicPoints(*g, m, [&](double x, double y) { into->Add(x, y); }, reach);
    }
  }
  if (masked.Any && region.Any) shown.Add(Min(masked.X, region.X), Min(masked.Y, region.Y));
  c.Width = shown.X;
  c.Height = shown.Y;
}

// --- the driver -------------------------------------------------------------------------

// The longest chain of clips and clip instances inside each other that a
// walk from root enters (root counted; patterns are entered from the
// graphics they fill), at most kMaxMovieWalkNesting + 1. Iterative: the
// chains of a hostile document are longer than the native stack allows.
std::int32_t TSVGImporter::WalkDepth(const TMovieClip& root) {
  constexpr std::int32_t kCap = kMaxMovieWalkNesting + 1;
  std::unordered_map<const TMovieClip*, std::int32_t> depth;  // -1: being measured (a cycle adds nothing)
  struct Frame {
    const TMovieClip* clip;
    std::size_t slot;  // two per object: the clip it is or enters (or its fill pattern), its stroke pattern
    std::int32_t deepest;
  };
  std::vector<Frame> stack{{&root, 0, 0}};
  depth[&root] = -1;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.slot >= 2 * f.clip->Objects.size()) {
      depth[f.clip] = std::min(1 + f.deepest, kCap);
      stack.pop_back();
      continue;
    }
    const TMovieObject* o = f.clip->Objects[f.slot / 2].get();
    const TMovieClip* inner = nullptr;
    std::int32_t step = 0;
    if (f.slot % 2 == 0) {
      if (const auto* c = dynamic_cast<const TMovieClip*>(o)) {
        inner = c;
      } else if (const auto* i = dynamic_cast<const TMovieClipInstance*>(o)) {
        inner = i->MovieClip;
        step = 1;
      } else if (const auto* g = dynamic_cast<const TMovieGraphic*>(o)) {
        if (g->Settings.Fill.Mode == mgfmPattern) inner = g->Settings.Fill.Pattern;
      }
    } else if (const auto* g = dynamic_cast<const TMovieGraphic*>(o)) {
      if (g->Settings.StrokeFill.Mode == mgfmPattern) inner = g->Settings.StrokeFill.Pattern;
    }
    if (inner != nullptr) {
      const auto at = depth.find(inner);
      if (at == depth.end()) {
        depth[inner] = -1;
        stack.push_back({inner, 0, 0});  // f is revisited at this slot once inner is measured
        continue;
      }
      f.deepest = std::max(f.deepest, std::max(at->second, 0) + step);
    }
    ++f.slot;
  }
  return depth[&root];
}

bool TSVGImporter::Run(const TXMLItem& root, bool fitToContent) {
  if (movie_ == nullptr) return false;
  TMovieClip& clip = target_;
  defsClip_ = NewClip();
  defsClip_->Name = u"Defs";
  bool ok = true;
  try {
    for (const auto& item : root.Items) {
      const TXMLTag* svg = SVGAsTag(item.get());
      if (svg == nullptr || svg->Kind() != TXMLItemKind::Tag || svg->Name != "svg") continue;
      bool widthMissing = false, heightMissing = false;
      // Ids and rules first: the root's own font size may come from them.
      CollectIds(*svg);
      CollectStyleSheets(*svg);
      TState own;
      ApplyStyle(*svg, own);
      clip.Width = SVGParseLength(svg->GetParameter("width", "-1"), 1, own.FontSize);
      clip.Height = SVGParseLength(svg->GetParameter("height", "-1"), 1, own.FontSize);
      if (clip.Width < 0) {
        clip.Width = 0;
        widthMissing = true;
      }
      if (clip.Height < 0) {
        clip.Height = 0;
        heightMissing = true;
      }
      clip.Color = 0x00FFFFFF;
      clip.MaskMode = 0;
      clip.Visible = true;
      clip.Locked = false;
      clip.Alpha = 255;
      clip.Name = ToName(IdOf(*svg));
      const TState rootState;
      const std::vector<double> numbers = ViewBoxNumbers(*svg);
      if (numbers.size() == 4 && !(SameValue(clip.Width, numbers[2]) && SameValue(clip.Height, numbers[3]))) {
        clip.Width = static_cast<float>(Max(static_cast<float>(numbers[2]), 1.0f));
        clip.Height = static_cast<float>(Max(static_cast<float>(numbers[3]), 1.0f));
      }
      CollectGradients(*svg, rootState);
      CollectDefinitions(*svg, rootState, gkClipPath, "clipPath");
      CollectDefinitions(*svg, rootState, gkMask, "mask");
      CollectDefinitions(*svg, rootState, gkMarker, "marker");
      CollectDefinitions(*svg, rootState, gkPattern, "pattern");
      bool hidden = false;
      if (!ImportContainer(*svg, clip, rootState, &hidden)) return false;
      // Painting leaves out what lies deeper than its walk goes: such a
      // document would be drawn incomplete without a word.
      if (WalkDepth(clip) > kMaxMovieWalkNesting)
        throw ESVGBudget("clips nested deeper than " + std::to_string(kMaxMovieWalkNesting) +
                         " (groups, uses, viewports and the wrappers of clip paths, masks and markers)");
      if (widthMissing || heightMissing || fitToContent) ComputeContentSize(clip);
      const float w = static_cast<float>(clip.Width), h = static_cast<float>(clip.Height);
      clip.Width = w < 1.0f ? 1.0f : w;
      clip.Height = h < 1.0f ? 1.0f : h;
      // A size that is not a number cannot be drawn.
      if (std::isnan(clip.Width) || std::isnan(clip.Height)) return false;
    }
  } catch (const ESVGBudget& e) {
    refusal_ = e.what();
    ok = false;
  } catch (...) {
    ok = false;
  }
  if (!ok) return false;
  // Tidy up: clips made inside "defs" become clips of the movie.
  defsClip_->Name = u"Defs";
  std::vector<std::unique_ptr<TMovieObject>> kept;
  for (auto& object : defsClip_->Objects) {
    if (dynamic_cast<TMovieClip*>(object.get()) != nullptr) {
      object->Parent = nullptr;
      movie_->MovieClips.emplace_back(static_cast<TMovieClip*>(object.release()));
    } else {
      kept.push_back(std::move(object));
    }
  }
  defsClip_->Objects = std::move(kept);
  if (defsClip_->Objects.empty()) {
    auto& clips = movie_->MovieClips;
    for (auto it = clips.begin(); it != clips.end(); ++it)
      if (it->get() == defsClip_) {
        clips.erase(it);
        break;
      }
    defsClip_ = nullptr;
  }
  return true;
}

}  // namespace

TSVGImportLimits& SVGImportLimits() {
  static TSVGImportLimits limits;
  return limits;
}

bool TMovieClip::ImportSVG(const TXMLItem& root, bool fitToContent, std::string* refusal) {
  TSVGImporter importer(*this);
  bool ok = false;
  try {
    ok = importer.Run(root, fitToContent);
  } catch (...) {
    ok = false;
  }
  if (!ok && refusal != nullptr) *refusal = importer.Refusal();
  return ok;
}

// --- documents and pictures ------------------------------------------------------------

namespace {

// The document tree was allocated in step with the movie's objects, so its
// freed memory lies in holes between them that the allocator keeps: handed
// back to the system, before the movie is painted beside a picture, by a
// caller that loads one document and gives up its text. (Not for callers
// that import again and again: they would fault the same pages back in.)
void ReleaseFreedPages() { malloc_trim(0); }

bool ImportParsedSVG(bool parsed, const TXML& xml, TMovie& movie, bool fitToContent, std::string& reason) {
  if (!parsed) {
    reason = xml.Failure == "syntax error" || xml.Failure.empty() ? "XML syntax error" : "XML refused: " + xml.Failure;
    return false;
  }
  bool svg = false;
  for (const auto& item : xml.Root->Items)
    if (item->Kind() == TXMLItemKind::Tag && static_cast<const TXMLTag&>(*item).Name == "svg") svg = true;
  if (!svg) {
    reason = "not an SVG document";
    return false;
  }
  std::string refusal;
  if (!movie.ImportSVG(*xml.Root, fitToContent, &refusal)) {
    reason = refusal.empty() ? "SVG import failed" : "SVG import refused: " + refusal;
    return false;
  }
  return true;
}

}  // namespace

// SVG documents come from elsewhere: read as XML 1.0 reads them (UTF-8
// without a declaration, UTF-16 by its byte order mark).
bool LoadSVGIntoMovie(std::string_view bytes, TMovie& movie, bool fitToContent, std::string& reason) {
  TXML xml;
  xml.Encoding = TXMLEncoding::Standard;
  const bool parsed = xml.Parse(bytes);
  return ImportParsedSVG(parsed, xml, movie, fitToContent, reason);
}

bool LoadSVGIntoMovie(std::string&& bytes, TMovie& movie, bool fitToContent, std::string& reason) {
  bool imported = false;
  {
    TXML xml;
    xml.Encoding = TXMLEncoding::Standard;
    const bool parsed = xml.Parse(bytes);
    std::string().swap(bytes);
    imported = ImportParsedSVG(parsed, xml, movie, fitToContent, reason);
  }
  ReleaseFreedPages();
  return imported;
}

bool RenderSVGMovie(TMovie& movie, const TSVGRenderOptions& options, TSVGPicture& picture, std::string& reason) {
  try {
    movie.Update();
    movie.UpdateBounds(0, IdentityMatrix);
  } catch (const std::exception&) {
    reason = "SVG import failed";
    return false;
  }
  double w = options.Width, h = options.Height;
  if (options.Width <= 0 || options.Height <= 0) {
    w = std::nearbyint(movie.GetWidth() * options.Scale);
    h = std::nearbyint(movie.GetHeight() * options.Scale);
  }
  const auto& limits = options.Limits;
  if (!(w >= 1 && h >= 1 && w <= limits.MaxWidth && h <= limits.MaxHeight && w * h <= double(limits.MaxPixels))) {
    auto text = [](double v) { return std::isnan(v) ? std::string("nan") : std::isinf(v) ? std::string(v < 0 ? "-inf" : "inf") : FloatToText(v); };
    reason = "picture too large: " + text(w) + " x " + text(h);
    return false;
  }
  // Drawn straight into the picture's pixels (cleared to transparent), not
  // into a buffer of the renderer copied afterwards.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0u);
  TVexaVectorRenderAnalytical r(true, options.Workers);
  r.SetExternalBuffer(pixels.data());
  r.SetSize(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
  r.IDOwner = nullptr;
  const TMovieMatrix m{{options.Scale, 0, 0, options.Scale, 0, 0}};
  try {
    movie.Paint(r, 0, 0.0, 255, m, TMoviePaintTargets{}, false);
  } catch (const std::exception&) {
    reason = "SVG import failed";
    return false;
  }
  picture.Width = r.Width();
  picture.Height = r.Height();
  picture.Pixels = std::move(pixels);
  return true;
}

bool RenderSVGToPicture(std::string_view bytes, const TSVGRenderOptions& options, TSVGPicture& picture,
                        std::string& reason) {
  TMovie movie;
  if (!LoadSVGIntoMovie(bytes, movie, options.FitToContent, reason)) return false;
  return RenderSVGMovie(movie, options, picture, reason);
}

bool RenderSVGToImage(std::string_view bytes, platform::TDecodedImage& image, std::string& reason) {
  TSVGPicture picture;
  if (!RenderSVGToPicture(bytes, TSVGRenderOptions{}, picture, reason)) return false;
  image.Width = picture.Width;
  image.Height = picture.Height;
  image.Pixels.resize(picture.Pixels.size() * 4);
  std::uint8_t* out = image.Pixels.data();
  for (const std::uint32_t argb : picture.Pixels) {
    *out++ = std::uint8_t(argb >> 16);
    *out++ = std::uint8_t(argb >> 8);
    *out++ = std::uint8_t(argb);
    *out++ = std::uint8_t(argb >> 24);
  }
  return true;
}

}  // namespace gd::vector
