// The movie XML format: every class's elements, their defaults and order.
#include <cmath>

#include "platform/ImageCodec.h"
#include "vector/Movie.h"
#include "vector/MovieText.h"
#include "vector/UCS4.h"

namespace gd::vector {
namespace {

// --- value encodings ------------------------------------------------------

std::string IntText(std::int64_t v) { return std::to_string(v); }
// Writes the two spellings that TextToBoolean turns back into the same value.
const char* BoolText(bool v) { return v ? "true" : "false"; }

// The kind is checked before the static_cast, so an item that is not a tag, like a null pointer,
// comes back as null. Callers use that to step over such items between elements.
const TXMLTag* XMLAsTag(const TXMLItem* item) {
  return item != nullptr && item->Kind() == TXMLItemKind::Tag ? static_cast<const TXMLTag*>(item) : nullptr;
}

// Visits the direct children alone, so an element of the same name deeper in the tree is not
// found. Names are compared exactly. Where f merely assigns fields, a repeated element overwrites
// the earlier one, and a missing element leaves the fields as they were.
template <class F>
void ForEachElement(const TXMLItem& parent, std::string_view name, F&& f) {
  for (const auto& child : parent.Items)
    if (const TXMLTag* tag = XMLAsTag(child.get()); tag != nullptr && tag->Name == name) f(*tag);
}

// The parent holds its items through pointers, so the returned reference can still be filled after
// further elements have been added to the parent.
TXMLTag& AddElement(TXMLItem& parent, const char* name) { return *parent.AddNew<TXMLTag>(name); }

// The default is passed as text and takes the same conversion as a value from the file, so both
// follow one set of parsing rules.
double Num(const TXMLTag& tag, std::string_view name, std::string_view dflt) {
  return TextToFloat(tag.GetParameter(name, dflt));
}
std::int32_t Int(const TXMLTag& tag, std::string_view name, std::string_view dflt) {
  return TextToInt(tag.GetParameter(name, dflt));
}
// A missing attribute reads as false, which differs from a missing element: an element that is
// present but lacks the attribute switches the field off.
bool Bool(const TXMLTag& tag, std::string_view name) { return TextToBoolean(tag.GetParameter(name, "false")); }

// The position of a word is the stored value, for reading and writing alike. The order must
// therefore match the mta constants that LoadTimeLineItem and SaveTimeLineItem compare Action
// with; inserting a word in the middle would shift the meaning of those after it.
const char* const kActions[] = {"none", "show", "hide", "transform", "move", "morph"};
const char* const kInterpolations[] = {"nearest", "linear", "cosine", "cubic", "hermite"};
// Positions are the values kept in TMovieGraphicFillData::Mode, so "color" is 1 and
// "lineargradient" is 5.
const char* const kPaintKinds[] = {"none", "color", "image", "pattern", "radialgradient", "lineargradient"};
const char* const kSpreads[] = {"pad", "reflect", "repeat"};
const char* const kCaps[] = {"butt", "round", "square"};
// TextToLineJoin and TextToInnerJoin name their fallback by its position (3 in both tables), so
// reordering either table changes what an unknown word becomes.
const char* const kJoins[] = {"bevel", "miter", "miterrevert", "miterround", "round"};
const char* const kInnerJoins[] = {"bevel", "jag", "miter", "round"};

// Finds the position of a word, ignoring case and surrounding blanks: " Cubic " in kInterpolations
// gives 3. A word that is not in the table gives the fallback instead of an error. N is deduced
// from the array, so a longer table needs no change here.
template <std::size_t N>
int WordIndex(const char* const (&words)[N], std::string_view text, int fallback) {
  const std::string s = TrimText(LowerText(text));
  for (std::size_t i = 0; i < N; ++i)
    if (s == words[i]) return static_cast<int>(i);
  return fallback;
}
// The reverse of WordIndex. A value outside the table yields the caller's substitute word, so a
// stray number in a field cannot index past the end.
template <std::size_t N>
const char* Word(const char* const (&words)[N], int value, const char* outside) {
  return value >= 0 && static_cast<std::size_t>(value) < N ? words[value] : outside;
}

// Entry k here, entry k of kTransformDefaults and slot k of TMovieTransform belong together;
// SaveTransform and LoadTransform walk them in step, so a change to one needs the same change to
// the others.
const char* const kTransformNames[13] = {"m0", "m1", "m2", "m3", "m4", "m5", "translatex",
                                         "translatey", "scalex", "scaley", "rotation", "skewx", "skewy"};
// The first six values are an identity matrix without translation; the separate scales start at 1
// and the remaining parts at 0.
const char* const kTransformDefaults[13] = {"1", "0", "0", "1", "0", "0", "0", "0", "1", "1", "0", "0", "0"};

// Overwrites all 13 slots. An attribute missing from the tag takes its neutral value and does not
// keep what t held before: a tag with just translatex="5" gives the identity matrix, scales of 1
// and a translatex of 5.
void LoadTransform(const TXMLTag& tag, TMovieTransform& t) {
  for (int k = 0; k < 13; ++k) t[k] = Num(tag, kTransformNames[k], kTransformDefaults[k]);
}
void SaveTransform(TXMLTag& tag, const TMovieTransform& t) {
  for (int k = 0; k < 13; ++k) tag.AddParameter(kTransformNames[k], FloatToText(t[k]));
}

// --- path commands ------------------------------------------------------------

void LoadCommand(const TXMLTag& tag, TMovieGraphicPathCommand& c) {
  // The element name decides the kind, and then just the coordinates that kind uses are read. The
  // end point is called x, y for moves and lines but ax, ay for curves, and lands in X, Y either
  // way. Fields that a kind does not use stay untouched, so callers pass a freshly constructed
  // command.
  const std::string& n = tag.Name;
  if (n == "moveto" || n == "lineto") {
    c.Kind = n == "moveto" ? mgpcMoveTo : mgpcLineTo;
    c.X = Num(tag, "x", "0");
    c.Y = Num(tag, "y", "0");
  } else if (n == "quadraticcubicto") {
    c.Kind = mgpcQuadraticCurveTo;
    c.C1X = Num(tag, "cx", "0");
    c.C1Y = Num(tag, "cy", "0");
    c.X = Num(tag, "ax", "0");
    c.Y = Num(tag, "ay", "0");
  } else if (n == "cubiccubicto") {
    c.Kind = mgpcCubicCurveTo;
    c.C1X = Num(tag, "c1x", "0");
    c.C1Y = Num(tag, "c1y", "0");
    c.C2X = Num(tag, "c2x", "0");
    c.C2Y = Num(tag, "c2y", "0");
    c.X = Num(tag, "ax", "0");
    c.Y = Num(tag, "ay", "0");
  } else if (n == "close") {
    c.Kind = mgpcClose;
  } else {
    // An unknown element is kept as a command of kind mgpcNone, so in a plain list it still takes
    // up a place and counts towards the limit.
    c.Kind = mgpcNone;
  }
}

// An index of 0 or more is written as an attribute for the indexed form; a negative one
// (TMovieShape passes -1) leaves it out, since a plain list is read back in document order.
void SaveCommand(TXMLItem& parent, const TMovieGraphicPathCommand& c, std::int64_t index) {
  // Indexed by Kind, so the order has to follow the mgpc constants, and the names have to be those
  // that LoadCommand recognises.
  static const char* const kNames[] = {"none", "moveto", "lineto", "quadraticcubicto", "cubiccubicto", "close"};
  const bool known = c.Kind >= 1 && c.Kind <= 5;
  TXMLTag& tag = AddElement(parent, kNames[known ? c.Kind : 0]);
  // A kind outside 1 to 5 is written as a bare "none" element, which LoadCommand reads back as
  // mgpcNone.
  if (!known) return;
  if (index >= 0) tag.AddParameter("index", IntText(index));
  switch (c.Kind) {
    case mgpcMoveTo:
    case mgpcLineTo:
      tag.AddParameter("x", FloatToText(c.X));
      tag.AddParameter("y", FloatToText(c.Y));
      break;
    case mgpcQuadraticCurveTo:
      tag.AddParameter("cx", FloatToText(c.C1X));
      tag.AddParameter("cy", FloatToText(c.C1Y));
      tag.AddParameter("ax", FloatToText(c.X));
      tag.AddParameter("ay", FloatToText(c.Y));
      break;
    case mgpcCubicCurveTo:
      tag.AddParameter("c1x", FloatToText(c.C1X));
      tag.AddParameter("c1y", FloatToText(c.C1Y));
      tag.AddParameter("c2x", FloatToText(c.C2X));
      tag.AddParameter("c2y", FloatToText(c.C2Y));
      tag.AddParameter("ax", FloatToText(c.X));
      tag.AddParameter("ay", FloatToText(c.Y));
      break;
    default: break;
  }
}

// Appends in document order and does not clear first: the caller empties the list, and several
// "commands" elements in one shape join into a single path.
void LoadPlainCommands(const TXMLTag& tag, TMovieGraphicPathCommands& commands) {
  for (const auto& child : tag.Items) {
    const TXMLTag* e = XMLAsTag(child.get());
    if (e == nullptr) continue;
    // Tested before the push, against the whole list, so commands gathered from several elements
    // share one limit.
    if (commands.size() >= static_cast<std::size_t>(kMaxMovieCommands))
      throw EConvertError("too many path commands");
    TMovieGraphicPathCommand c;
    LoadCommand(*e, c);
    commands.push_back(c);
  }
}

// Reads the sparse form: "items" gives the number of slots and each element names its slot by
// "index". With items="5" and elements for 0 and 4, slots 1 to 3 stay default-constructed. Earlier
// contents of the list are replaced.
void LoadIndexedCommands(const TXMLTag& tag, TMovieGraphicPathCommands& commands) {
  const std::int32_t items = Int(tag, "items", "0");
  // The count comes straight from the file and sizes the allocation below, so it has to be bounded
  // first. A negative count would also turn into a huge one in the cast to size_t.
  if (items < 0 || items > kMaxMovieCommands)
    throw EConvertError("'" + tag.GetParameter("items") + "' is not a valid number of commands");
  commands.assign(static_cast<std::size_t>(items), TMovieGraphicPathCommand{});
  for (const auto& child : tag.Items) {
    const TXMLTag* e = XMLAsTag(child.get());
    if (e == nullptr) continue;
    const std::int32_t index = Int(*e, "index", "0");
    // An index without a slot is skipped and does not stop the load. With items="0" this drops the
    // children altogether.
    if (index < 0 || index >= items) continue;
    auto& c = commands[static_cast<std::size_t>(index)];
    // Two elements may name the same slot, and the later one wins. The reset keeps coordinates of
    // the first from showing through: a "close" after a "cubiccubicto" would otherwise inherit its
    // control points.
    c = TMovieGraphicPathCommand{};
    c.Used = 1;
    LoadCommand(*e, c);
  }
}

// "items" counts the unused slots too, although no element is written for them. That keeps the
// positions: three slots with the middle one unused give items="3" and the indexes 0 and 2, which
// LoadIndexedCommands puts back where they were.
void SaveIndexedCommands(TXMLTag& tag, const TMovieGraphicPathCommands& commands) {
  tag.AddParameter("items", IntText(static_cast<std::int64_t>(commands.size())));
  for (std::size_t i = 0; i < commands.size(); ++i)
    if (commands[i].Used) SaveCommand(tag, commands[i], static_cast<std::int64_t>(i));
}

// --- paints -----------------------------------------------------------------------

void LoadPaint(const TXMLTag& tag, TMovieGraphicFillData& f) {
  // The five attributes are reset to their defaults when missing, while the child elements below
  // change their part of the paint only when present.
  f.Mode = TextToPaintKind(tag.GetParameter("mode", "none"));
  f.Color = TextToColor(tag.GetParameter("color", "#00000000"));
  f.FillRule = TextToFillRule(tag.GetParameter("fillrule", "nonzero"));
  f.ClipRule = TextToFillRule(tag.GetParameter("cliprule", "nonzero"));
  f.RepeatMode = TextToSpread(tag.GetParameter("repeatmode", "pad"));
  // Just the id is stored here, because the image may not have been loaded yet. The pointer is
  // cleared so that ImageIDOf does not go on reporting a previously linked image;
  // TMovie::LoadFromXMLTag starts the linking once its clips and images are in.
  ForEachElement(tag, "image", [&](const TXMLTag& e) {
    f.ImageID = Int(e, "id", "0");
    f.Image = nullptr;
  });
  ForEachElement(tag, "matrix", [&](const TXMLTag& e) { LoadTransform(e, f.Matrix); });
  ForEachElement(tag, "gradientfocusmatrix", [&](const TXMLTag& e) { LoadTransform(e, f.GradientFocusMatrix); });
  // A gradient element replaces the stops as a whole, so those of an earlier gradient do not mix
  // with the new ones.
  ForEachElement(tag, "gradient", [&](const TXMLTag& e) {
    f.FocusX = Num(e, "focusx", "0");
    f.FocusY = Num(e, "focusy", "0");
    f.Radius = Num(e, "radius", "0");
    f.Gradient.clear();
    ForEachElement(e, "item", [&](const TXMLTag& stop) {
      if (f.Gradient.size() >= static_cast<std::size_t>(kMaxMovieCommands)) throw EConvertError("too many gradient stops");
      // A stop may give its position as "offset" or as "ratio" in steps of 1/255. The ratio serves
      // as the default of the offset, so an explicit offset wins: ratio="51" alone gives 0.2.
      // SavePaint writes the offset form.
      const std::int32_t ratio = Int(stop, "ratio", "0");
      const double offset = TextToFloat(stop.GetParameter("offset", FloatToText(ratio / 255.0)));
      f.Gradient.push_back({static_cast<float>(offset), TextToColor(stop.GetParameter("color", "#00000000"))});
    });
  });
  // Works like the image above: the clip's id is noted and the pointer left null until linking.
  ForEachElement(tag, "pattern", [&](const TXMLTag& e) {
    f.PatternID = Int(e, "movieclipid", "0");
    f.Pattern = nullptr;
  });
}

// A linked image speaks for itself, so a changed ID is saved correctly. Without a link the id read
// from the file is passed on, and a reference that found no target survives loading and saving.
std::int32_t ImageIDOf(const TMovieGraphicFillData& f) { return f.Image ? f.Image->ID : f.ImageID; }
std::int32_t PatternIDOf(const TMovieGraphicFillData& f) { return f.Pattern ? f.Pattern->ID : f.PatternID; }

// Writes the image, the matrices, the gradient and the pattern whatever the mode is, so the data
// of a paint kind that is not selected is kept in the file.
void SavePaint(TXMLTag& tag, const TMovieGraphicFillData& f) {
  tag.AddParameter("mode", Word(kPaintKinds, f.Mode, "none"));
  tag.AddParameter("color", ColorToText(f.Color));
  // As in TextToFillRule, 0 is the even-odd rule and other values count as nonzero.
  tag.AddParameter("fillrule", f.FillRule == 0 ? "evenodd" : "nonzero");
  tag.AddParameter("cliprule", f.ClipRule == 0 ? "evenodd" : "nonzero");
  tag.AddParameter("repeatmode", Word(kSpreads, f.RepeatMode, "pad"));
  AddElement(tag, "image").AddParameter("id", IntText(ImageIDOf(f)));
  SaveTransform(AddElement(tag, "matrix"), f.Matrix);
  SaveTransform(AddElement(tag, "gradientfocusmatrix"), f.GradientFocusMatrix);
  TXMLTag& gradient = AddElement(tag, "gradient");
  gradient.AddParameter("focusx", FloatToText(f.FocusX));
  gradient.AddParameter("focusy", FloatToText(f.FocusY));
  gradient.AddParameter("radius", FloatToText(f.Radius));
  for (const auto& stop : f.Gradient) {
    TXMLTag& item = AddElement(gradient, "item");
    item.AddParameter("offset", FloatToText(stop.Offset));
    item.AddParameter("color", ColorToText(stop.Color));
  }
  AddElement(tag, "pattern").AddParameter("movieclipid", IntText(PatternIDOf(f)));
}

// Texts in the XML tree are UTF-8, while names in the movie objects are UTF-16; these two convert
// at that border.
std::string Utf8(const std::u16string& s) { return UTF16TextToUTF8(s); }
std::u16string Utf16(const std::string& s) {
  return UTF8TextToUTF16(s);
}

// --- timeline ---------------------------------------------------------------------

void LoadMoveTarget(const TXMLTag& item, const char* name, bool& active, auto&& read) {
  // Reads one property that a move can change. The value is read even when "active" is false, so
  // the target of a switched-off property is kept. If the element is missing, both the flag and
  // the value stay as they were.
  ForEachElement(item, name, [&](const TXMLTag& e) {
    active = Bool(e, "active");
    read(e);
  });
}

// The action is read before the parts that depend on it, because it decides which of them are
// looked at. A matrix or a move target under another action is ignored, and its fields keep the
// values of the fresh item.
void LoadTimeLineItem(const TXMLTag& e, TMovieObjectTimeLineItem& item) {
  item.StartTick = Int(e, "starttick", "0");
  item.EndTick = Int(e, "endtick", "0");
  // An unknown action becomes 0, "none", so the item stays in the timeline with its ticks but
  // without further data.
  item.Action = static_cast<std::uint8_t>(WordIndex(kActions, e.GetParameter("action", "none"), 0));
  if (item.Action == mtaMove || item.Action == mtaMorph)
    item.InterpolationMode = WordIndex(kInterpolations, e.GetParameter("interpolationmode", "nearest"), 0);
  if (item.Action == mtaTransform) LoadTransform(e, item.Transform);
  if (item.Action == mtaMove) {
    LoadMoveTarget(e, "linecolor", item.LineColorActive,
                   [&](const TXMLTag& t) { item.LineColor = TextToColor(t.GetParameter("value", "#00000000")); });
    LoadMoveTarget(e, "linefillmatrix", item.LineFillMatrixActive,
                   [&](const TXMLTag& t) { LoadTransform(t, item.LineFillMatrix); });
    LoadMoveTarget(e, "linewidth", item.LineWidthActive, [&](const TXMLTag& t) { item.LineWidth = Num(t, "value", "1"); });
    LoadMoveTarget(e, "lineinnermiterlimit", item.LineInnerMiterLimitActive,
                   [&](const TXMLTag& t) { item.LineInnerMiterLimit = Num(t, "value", "0"); });
    LoadMoveTarget(e, "linemiterlimit", item.LineMiterLimitActive,
                   [&](const TXMLTag& t) { item.LineMiterLimit = Num(t, "value", "0"); });
    LoadMoveTarget(e, "linestrokepatternstepsize", item.LineStrokePatternStepSizeActive,
                   [&](const TXMLTag& t) { item.LineStrokePatternStepSize = Num(t, "value", "1"); });
    LoadMoveTarget(e, "linestrokepatternstart", item.LineStrokePatternStartActive,
                   [&](const TXMLTag& t) { item.LineStrokePatternStart = Num(t, "value", "0"); });
    LoadMoveTarget(e, "fillcolor", item.FillColorActive,
                   [&](const TXMLTag& t) { item.FillColor = TextToColor(t.GetParameter("value", "#00000000")); });
    LoadMoveTarget(e, "fillmatrix", item.FillMatrixActive, [&](const TXMLTag& t) { LoadTransform(t, item.FillMatrix); });
    // The number is cut down to eight bits, so it should lie in 0 to 255; 256 would be stored as
    // 0.
    LoadMoveTarget(e, "alpha", item.AlphaActive,
                   [&](const TXMLTag& t) { item.Alpha = static_cast<std::uint8_t>(Int(t, "value", "0")); });
  }
  // Morph commands use the indexed form, in which slots can be left without a command.
  if (item.Action == mtaMorph) ForEachElement(e, "shapecommands", [&](const TXMLTag& t) { LoadIndexedCommands(t, item.MorphCommands); });
}

// The conditions on Action mirror those of LoadTimeLineItem. A field added under one action has to
// be handled in both functions under the same condition, or it is lost between saving and loading.
void SaveTimeLineItem(TXMLTag& e, const TMovieObjectTimeLineItem& item) {
  e.AddParameter("starttick", IntText(item.StartTick));
  e.AddParameter("endtick", IntText(item.EndTick));
  e.AddParameter("action", Word(kActions, item.Action, "none"));
  if (item.Action == mtaMove || item.Action == mtaMorph)
    e.AddParameter("interpolationmode", Word(kInterpolations, item.InterpolationMode, "nearest"));
  if (item.Action == mtaTransform) SaveTransform(e, item.Transform);
  if (item.Action == mtaMove) {
    // Creates the element of one move target with its flag and hands it back, so the caller can
    // add either a single "value" or the 13 attributes of a transform to the same element.
    auto target = [&](const char* name, bool active) -> TXMLTag& {
      TXMLTag& t = AddElement(e, name);
      t.AddParameter("active", BoolText(active));
      return t;
    };
    target("linecolor", item.LineColorActive).AddParameter("value", ColorToText(item.LineColor));
    SaveTransform(target("linefillmatrix", item.LineFillMatrixActive), item.LineFillMatrix);
    target("linewidth", item.LineWidthActive).AddParameter("value", FloatToText(item.LineWidth));
    target("lineinnermiterlimit", item.LineInnerMiterLimitActive).AddParameter("value", FloatToText(item.LineInnerMiterLimit));
    target("linemiterlimit", item.LineMiterLimitActive).AddParameter("value", FloatToText(item.LineMiterLimit));
    target("linestrokepatternstepsize", item.LineStrokePatternStepSizeActive)
        .AddParameter("value", FloatToText(item.LineStrokePatternStepSize));
    target("linestrokepatternstart", item.LineStrokePatternStartActive)
        .AddParameter("value", FloatToText(item.LineStrokePatternStart));
    target("fillcolor", item.FillColorActive).AddParameter("value", ColorToText(item.FillColor));
    SaveTransform(target("fillmatrix", item.FillMatrixActive), item.FillMatrix);
    target("alpha", item.AlphaActive).AddParameter("value", IntText(item.Alpha));
  }
  if (item.Action == mtaMorph) SaveIndexedCommands(AddElement(e, "shapecommands"), item.MorphCommands);
}

}  // namespace

// Anything other than "evenodd", including a misspelt word, selects the nonzero rule.
std::uint8_t TextToFillRule(std::string_view text) {
  return static_cast<std::uint8_t>(TrimText(LowerText(text)) == "evenodd" ? 0 : 1);
}
// The fallback applies to a word that is not in the table, and that is a different case from a
// missing attribute: LoadGraphicElements passes "butt" for a missing capmode, which gives 0, while
// an unknown word gives 1, "round".
std::uint8_t TextToLineCap(std::string_view text) { return static_cast<std::uint8_t>(WordIndex(kCaps, text, 1)); }
// An unknown word gives "miterround" (3), whereas a missing joinmode is read as "miterrevert" (2).
std::uint8_t TextToLineJoin(std::string_view text) { return static_cast<std::uint8_t>(WordIndex(kJoins, text, 3)); }
// An unknown word gives "round" (3), whereas a missing innerjoinmode is read as "miter" (2).
std::uint8_t TextToInnerJoin(std::string_view text) { return static_cast<std::uint8_t>(WordIndex(kInnerJoins, text, 3)); }
std::uint8_t TextToSpread(std::string_view text) { return static_cast<std::uint8_t>(WordIndex(kSpreads, text, 0)); }
std::int32_t TextToPaintKind(std::string_view text) { return WordIndex(kPaintKinds, text, 0); }
// Also accepts the German words "wahr" and "an". Whatever is not listed is false, including
// numbers other than 1.
bool TextToBoolean(std::string_view text) {
  const std::string s = TrimText(LowerText(text));
  return s == "true" || s == "on" || s == "1" || s == "wahr" || s == "an";
}

// --- object ---------------------------------------------------------------------

bool TMovieObject::LoadFromXMLTag(const TXMLItem& tag) {
  // Each ForEachElement call is a pass of its own over the children, so fields are set in the
  // order of this code and not in that of the file. Elements that are missing leave their fields
  // alone.
  ForEachElement(tag, "name", [&](const TXMLTag& e) { Name = Utf16(e.GetParameter("value", "")); });
  ForEachElement(tag, "matrix", [&](const TXMLTag& e) { LoadTransform(e, Transform); });
  // Stored in eight bits: 300 would become 44.
  ForEachElement(tag, "alpha", [&](const TXMLTag& e) { Alpha = static_cast<std::uint8_t>(Int(e, "value", "0")); });
  ForEachElement(tag, "z", [&](const TXMLTag& e) { Z = Num(e, "value", "0"); });
  ForEachElement(tag, "offset", [&](const TXMLTag& e) {
    OffsetX = Num(e, "x", "0");
    OffsetY = Num(e, "y", "0");
  });
  ForEachElement(tag, "mask", [&](const TXMLTag& e) {
    const std::string m = e.GetParameter("mode", "none");
    // The mode is compared as written, without the trimming and lower-casing of WordIndex; an
    // unknown word means no mask.
    MaskMode = m == "clip" ? 1 : m == "mono" ? 2 : m == "color" ? 3 : 0;
  });
  // Runs after the "mask" pass, so mask flags given here override the mode read there, while flags
  // without "clipmask" and "mask" leave it standing. If both are set, "clipmask" wins. The element
  // resets Visible, Locked and Outline together: without a "visible" attribute the object becomes
  // hidden.
  ForEachElement(tag, "flags", [&](const TXMLTag& e) {
    Visible = Bool(e, "visible");
    Locked = Bool(e, "locked");
    Outline = Bool(e, "outline");
    if (Bool(e, "clipmask")) {
      MaskMode = 1;
    } else if (Bool(e, "mask")) {
      // The flag pair maps onto the same numbers as the mode words: mask with maskmono gives 2
      // ("mono"), mask alone gives 3 ("color").
      MaskMode = Bool(e, "maskmono") ? 2 : 3;
    }
  });
  ForEachElement(tag, "timeline", [&](const TXMLTag& e) {
    ForEachElement(e, "item", [&](const TXMLTag& itemTag) {
      // The limit covers the items already in TimeLine, as new ones are appended to them, and it
      // is tested before the item is read.
      if (TimeLine.size() >= static_cast<std::size_t>(kMaxMovieCommands)) throw EConvertError("too many timeline items");
      TMovieObjectTimeLineItem item;
      LoadTimeLineItem(itemTag, item);
      TimeLine.push_back(std::move(item));
    });
  });
  // The items were appended in document order, which a file may choose freely, so they are sorted
  // once after the last has been read.
  SortTimeline();
  return true;
}

// Writes the part common to the movie's objects; the derived classes call it first and add their
// own elements to the same tag.
bool TMovieObject::SaveToXMLTag(TXMLItem& tag) const {
  AddElement(tag, "name").AddParameter("value", Utf8(Name));
  SaveTransform(AddElement(tag, "matrix"), Transform);
  AddElement(tag, "alpha").AddParameter("value", IntText(Alpha));
  AddElement(tag, "z").AddParameter("value", FloatToText(Z));
  TXMLTag& offset = AddElement(tag, "offset");
  offset.AddParameter("x", FloatToText(OffsetX));
  offset.AddParameter("y", FloatToText(OffsetY));
  // The position is the MaskMode value and matches the numbers that LoadFromXMLTag assigns to
  // these words. The mask is written in this form alone and not repeated in "flags".
  static const char* const kMasks[] = {"none", "clip", "mono", "color"};
  AddElement(tag, "mask").AddParameter("mode", MaskMode <= 3 ? kMasks[MaskMode] : "none");
  TXMLTag& flags = AddElement(tag, "flags");
  flags.AddParameter("visible", BoolText(Visible));
  flags.AddParameter("locked", BoolText(Locked));
  flags.AddParameter("outline", BoolText(Outline));
  TXMLTag& timeline = AddElement(tag, "timeline");
  for (const auto& item : TimeLine) SaveTimeLineItem(AddElement(timeline, "item"), item);
  return true;
}

// --- graphic ---------------------------------------------------------------------

void TMovieGraphic::LoadGraphicElements(const TXMLItem& tag) {
  // Kept apart from LoadFromXMLTag so that the graphic part is a step of its own, run after the
  // part of TMovieObject.
  ForEachElement(tag, "settings", [&](const TXMLTag& e) { Settings.OffImage = Bool(e, "offimage"); });
  // A stroke element sets the attributes below as a group, with missing ones going to the defaults
  // given here; without the element the present stroke settings remain.
  ForEachElement(tag, "stroke", [&](const TXMLTag& e) {
    Settings.CapMode = TextToLineCap(e.GetParameter("capmode", "butt"));
    Settings.JoinMode = TextToLineJoin(e.GetParameter("joinmode", "miterrevert"));
    Settings.InnerJoinMode = TextToInnerJoin(e.GetParameter("innerjoinmode", "miter"));
    Settings.Width = Num(e, "width", "1");
    Settings.FixedWidth = Bool(e, "fixedwidth");
    Settings.InnerMiterLimit = Num(e, "innermiterlimit", "1.01");
    Settings.MiterLimit = Num(e, "miterlimit", "4");
    Settings.Pattern = e.GetParameter("pattern", "");
    Settings.PatternStepSize = Num(e, "patternstepsize", "1");
    Settings.PatternStart = Num(e, "patternstart", "0");
    // The "fill" inside "stroke" is the paint of the line, and the one directly under the graphic
    // is the paint of the area. The two do not get mixed up, because ForEachElement does not
    // descend into children.
    ForEachElement(e, "fill", [&](const TXMLTag& f) { LoadPaint(f, Settings.StrokeFill); });
  });
  ForEachElement(tag, "fill", [&](const TXMLTag& e) { LoadPaint(e, Settings.Fill); });
}

// The nesting has to match LoadGraphicElements: the stroke's paint goes into the stroke element
// and the area's paint next to it.
void TMovieGraphic::SaveGraphicElements(TXMLItem& tag) const {
  AddElement(tag, "settings").AddParameter("offimage", BoolText(Settings.OffImage));
  TXMLTag& stroke = AddElement(tag, "stroke");
  stroke.AddParameter("capmode", Word(kCaps, Settings.CapMode, ""));
  stroke.AddParameter("joinmode", Word(kJoins, Settings.JoinMode, ""));
  stroke.AddParameter("innerjoinmode", Word(kInnerJoins, Settings.InnerJoinMode, ""));
  stroke.AddParameter("width", FloatToText(Settings.Width));
  stroke.AddParameter("fixedwidth", BoolText(Settings.FixedWidth));
  stroke.AddParameter("innermiterlimit", FloatToText(Settings.InnerMiterLimit));
  stroke.AddParameter("miterlimit", FloatToText(Settings.MiterLimit));
  stroke.AddParameter("pattern", Settings.Pattern);
  stroke.AddParameter("patternstepsize", FloatToText(Settings.PatternStepSize));
  stroke.AddParameter("patternstart", FloatToText(Settings.PatternStart));
  SavePaint(AddElement(stroke, "fill"), Settings.StrokeFill);
  SavePaint(AddElement(tag, "fill"), Settings.Fill);
}

bool TMovieGraphic::LoadFromXMLTag(const TXMLItem& tag) {
  // The qualified name calls the base version directly. An unqualified call would go through
  // virtual dispatch and end up in the most derived override again.
  TMovieObject::LoadFromXMLTag(tag);
  LoadGraphicElements(tag);
  return true;
}

bool TMovieGraphic::SaveToXMLTag(TXMLItem& tag) const {
  TMovieObject::SaveToXMLTag(tag);
  SaveGraphicElements(tag);
  return true;
}

bool TMovieShape::LoadFromXMLTag(const TXMLItem& tag) {
  TMovieGraphic::LoadFromXMLTag(tag);
  // LoadPlainCommands appends, so the old path has to go first. This also means that a shape
  // without a "commands" element ends up with an empty path.
  Commands.clear();
  ForEachElement(tag, "commands", [&](const TXMLTag& e) { LoadPlainCommands(e, Commands); });
  return true;
}

bool TMovieShape::SaveToXMLTag(TXMLItem& tag) const {
  TMovieGraphic::SaveToXMLTag(tag);
  TXMLTag& commands = AddElement(tag, "commands");
  // A negative index makes SaveCommand leave out the attribute; the order of the elements carries
  // the position.
  for (const auto& c : Commands) SaveCommand(commands, c, -1);
  return true;
}

namespace {
// The attribute names are parameters because the same reader serves points (x, y) and sizes
// (width, height). An element with just one of the two attributes sets the other value to 0; a
// missing element changes neither.
void LoadPoint(const TXMLItem& tag, const char* name, const char* xName, const char* yName, double& x, double& y) {
  ForEachElement(tag, name, [&](const TXMLTag& e) {
    x = Num(e, xName, "0");
    y = Num(e, yName, "0");
  });
}
void SavePoint(TXMLItem& tag, const char* name, const char* xName, const char* yName, double x, double y) {
  TXMLTag& e = AddElement(tag, name);
  e.AddParameter(xName, FloatToText(x));
  e.AddParameter(yName, FloatToText(y));
}
}  // namespace

bool TMovieLine::LoadFromXMLTag(const TXMLItem& tag) {
  TMovieGraphic::LoadFromXMLTag(tag);
  // The file holds the two end points and no path. Clearing the commands keeps an outline of the
  // previous geometry from remaining after the load.
  Commands.clear();
  LoadPoint(tag, "startpoint", "x", "y", StartX, StartY);
  LoadPoint(tag, "endpoint", "x", "y", EndX, EndY);
  return true;
}
bool TMovieLine::SaveToXMLTag(TXMLItem& tag) const {
  TMovieGraphic::SaveToXMLTag(tag);
  SavePoint(tag, "startpoint", "x", "y", StartX, StartY);
  SavePoint(tag, "endpoint", "x", "y", EndX, EndY);
  return true;
}

bool TMovieRect::LoadFromXMLTag(const TXMLItem& tag) {
  TMovieGraphic::LoadFromXMLTag(tag);
  // As with the line, the path is dropped because the file describes the rectangle by its
  // measures.
  Commands.clear();
  LoadPoint(tag, "position", "x", "y", X, Y);
  LoadPoint(tag, "size", "width", "height", Width, Height);
  LoadPoint(tag, "round", "x", "y", RoundX, RoundY);
  return true;
}
bool TMovieRect::SaveToXMLTag(TXMLItem& tag) const {
  TMovieGraphic::SaveToXMLTag(tag);
  SavePoint(tag, "position", "x", "y", X, Y);
  SavePoint(tag, "size", "width", "height", Width, Height);
  SavePoint(tag, "round", "x", "y", RoundX, RoundY);
  return true;
}

bool TMovieEllipse::LoadFromXMLTag(const TXMLItem& tag) {
  TMovieGraphic::LoadFromXMLTag(tag);
  // The file stores centre and radii, so a path left from before the load is discarded.
  Commands.clear();
  LoadPoint(tag, "center", "x", "y", CenterX, CenterY);
  LoadPoint(tag, "radius", "x", "y", RadiusX, RadiusY);
  return true;
}
bool TMovieEllipse::SaveToXMLTag(TXMLItem& tag) const {
  TMovieGraphic::SaveToXMLTag(tag);
  SavePoint(tag, "center", "x", "y", CenterX, CenterY);
  SavePoint(tag, "radius", "x", "y", RadiusX, RadiusY);
  return true;
}

// --- image and pattern ----------------------------------------------------------

bool TMovieImage::LoadFromXMLTag(const TXMLItem& tag) {
  TMovieObject::LoadFromXMLTag(tag);
  // The dimensions have to start at 0, since the "pixels" branch takes a positive size as the sign
  // that a "size" element came before it in this file.
  ID = Width = Height = 0;
  Pixels.clear();
  ForEachElement(tag, "settings", [&](const TXMLTag& e) { ID = Int(e, "id", "0"); });
  // Document order matters here: "pixels" reads only after a "size".
  for (const auto& child : tag.Items) {
    const TXMLTag* element = XMLAsTag(child.get());
    if (element == nullptr) continue;
    const TXMLTag& e = *element;
    if (e.Name == "size") {
    const std::int32_t w = Int(e, "width", "0"), h = Int(e, "height", "0");
    const platform::TImageLimits limits;
    // Negative values are ruled out first, so the casts to unsigned keep the number. The product
    // is formed in 64 bits because 65536 times 65536 would wrap to 0 in 32 bits and pass the
    // limit.
    if (w < 0 || h < 0 || static_cast<std::uint32_t>(w) > limits.MaxWidth ||
        static_cast<std::uint32_t>(h) > limits.MaxHeight ||
        static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > limits.MaxPixels)
      throw EConvertError("image size " + std::to_string(w) + "x" + std::to_string(h) + " is beyond the limits");
    Width = w;
    Height = h;
    } else if (e.Name == "pixels") {
    // Without a size there is no telling how many pixels the data should fill, so the element is
    // skipped.
    if (Width <= 0 || Height <= 0) continue;
    const std::string data = e.GetParameter("data", "");
    const std::size_t bytes = static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height) * 4;
    // The pixel count comes from the size and not from the length of the data. The zero fill
    // covers what too short a text does not reach.
    Pixels.assign(bytes / 4, 0);
    auto* out = reinterpret_cast<std::uint8_t*>(Pixels.data());  // memory order: blue, green, red, alpha
    // Two hex digits make one byte. A 2 by 1 image needs 8 bytes, or 16 digits; with just 12
    // digits the first 6 bytes are set and the last 2 stay 0. Digits beyond the image are not
    // read.
    for (std::size_t k = 0; k < bytes; ++k) {
      const std::size_t at = 2 * k;
      // Has to come before substr, which throws when the start lies past the end of the text.
      if (at >= data.size()) break;
      out[k] = HexToByte(std::string_view(data).substr(at, 2));
    }
    }
  }
  // Called last, when both the size and the pixels are in place.
  Update();
  return true;
}

bool TMovieImage::SaveToXMLTag(TXMLItem& tag) const {
  TMovieObject::SaveToXMLTag(tag);
  AddElement(tag, "settings").AddParameter("id", IntText(ID));
  // Written ahead of the pixels because the loader skips a "pixels" element that has no "size"
  // before it.
  TXMLTag& size = AddElement(tag, "size");
  size.AddParameter("width", IntText(Width));
  size.AddParameter("height", IntText(Height));
  if (!Pixels.empty()) {
    std::string data;
    // Four bytes per pixel at two digits each make 8 characters, so the text is allocated once: a
    // 100 by 100 image takes 80000.
    data.reserve(Pixels.size() * 8);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(Pixels.data());
    for (std::size_t k = 0; k < Pixels.size() * 4; ++k) data += ByteToHex(bytes[k]);
    AddElement(tag, "pixels").AddParameter("data", std::move(data));
  }
  return true;
}

bool TMovieGraphicPattern::LoadFromXMLTag(const TXMLItem& tag) {
  TMovieObject::LoadFromXMLTag(tag);
  // Just the id is read; the clip it names may come later in the file and is linked after loading.
  // The reset to 0 keeps an old id from surviving when the element is missing.
  MovieClipID = 0;
  ForEachElement(tag, "movieclip", [&](const TXMLTag& e) { MovieClipID = Int(e, "id", "0"); });
  return true;
}
bool TMovieGraphicPattern::SaveToXMLTag(TXMLItem& tag) const {
  TMovieObject::SaveToXMLTag(tag);
  // The linked clip's current ID takes precedence over the id from the file, which serves when no
  // clip is linked.
  AddElement(tag, "movieclip").AddParameter("id", IntText(MovieClip ? MovieClip->ID : MovieClipID));
  return true;
}

bool TMovieClipInstance::LoadFromXMLTag(const TXMLItem& tag) {
  TMovieObject::LoadFromXMLTag(tag);
  // As in the pattern, the id is a note for the linking that TMovie::LoadFromXMLTag starts at its
  // end.
  MovieClipID = 0;
  ForEachElement(tag, "movieclip", [&](const TXMLTag& e) { MovieClipID = Int(e, "id", "0"); });
  return true;
}
bool TMovieClipInstance::SaveToXMLTag(TXMLItem& tag) const {
  TMovieObject::SaveToXMLTag(tag);
  // Follows the same rule as the pattern, so an instance follows its clip when that clip's ID
  // changes.
  AddElement(tag, "movieclip").AddParameter("id", IntText(MovieClip ? MovieClip->ID : MovieClipID));
  return true;
}

// --- clip and movie ---------------------------------------------------------------

namespace {
// Child element names of a clip's "objects", in the writer's test order.
std::unique_ptr<TMovieObject> CreateObject(std::string_view name, TMovie* movie, TMovieObject* parent) {
  // The names must agree with ObjectElementName, or an object would be saved under a name that
  // cannot be read. An unknown name yields null, and the clip's loader passes over that element.
  if (name == "movieclip") return std::make_unique<TMovieClip>(movie, parent);
  if (name == "movieclipinstance") return std::make_unique<TMovieClipInstance>(movie, parent);
  if (name == "shape") return std::make_unique<TMovieShape>(movie, parent);
  if (name == "line") return std::make_unique<TMovieLine>(movie, parent);
  if (name == "rect") return std::make_unique<TMovieRect>(movie, parent);
  if (name == "ellipse") return std::make_unique<TMovieEllipse>(movie, parent);
  if (name == "text") return std::make_unique<TMovieText>(movie, parent);
  return nullptr;
}

// Tells the class by dynamic_cast, which also accepts derived classes: a class derived from one of
// these needs its test ahead of its base. For an object of another class the result is null, and
// TMovieClip::SaveToXMLTag leaves it out.
const char* ObjectElementName(const TMovieObject& o) {
  if (dynamic_cast<const TMovieClip*>(&o)) return "movieclip";
  if (dynamic_cast<const TMovieClipInstance*>(&o)) return "movieclipinstance";
  if (dynamic_cast<const TMovieShape*>(&o)) return "shape";
  if (dynamic_cast<const TMovieLine*>(&o)) return "line";
  if (dynamic_cast<const TMovieRect*>(&o)) return "rect";
  if (dynamic_cast<const TMovieEllipse*>(&o)) return "ellipse";
  if (dynamic_cast<const TMovieText*>(&o)) return "text";
  return nullptr;
}
}  // namespace

bool TMovieClip::LoadFromXMLTag(const TXMLItem& tag) {
  TMovieObject::LoadFromXMLTag(tag);
  ForEachElement(tag, "id", [&](const TXMLTag& e) { ID = Int(e, "value", "0"); });
  // Missing attributes take the defaults here, so a bare "settings" element gives a clip of 320 by
  // 240 with a gamma of 1.
  ForEachElement(tag, "settings", [&](const TXMLTag& e) {
    OffImage = Bool(e, "offimage");
    Gamma = Num(e, "gamma", "1");
    LoopTime = Int(e, "looptime", "-1");
    Width = Num(e, "width", "320");
    Height = Num(e, "height", "240");
    Color = TextToColor(e.GetParameter("color", "#00000000"));
  });
  bool ok = true;
  ForEachElement(tag, "objects", [&](const TXMLTag& e) {
    for (const auto& child : e.Items) {
      // The return leaves just the lambda, so the flag also has to stop the work on a further
      // "objects" element after a failure.
      if (!ok) return;
      const TXMLTag* c = XMLAsTag(child.get());
      if (c == nullptr) continue;
      auto object = CreateObject(c->Name, Movie, this);
      if (object == nullptr) continue;
      // Taken before the move, which leaves object empty. The pointer stays valid because the
      // vector owns the object through its unique_ptr and growth moves the pointers, not the
      // objects.
      TMovieObject* raw = object.get();
      Objects.push_back(std::move(object));
      // Nested clips recurse through this call. An object whose load fails stays in Objects, and
      // the ones after it are not read.
      if (!raw->LoadFromXMLTag(*c)) ok = false;
    }
  });
  return ok;
}

bool TMovieClip::SaveToXMLTag(TXMLItem& tag) const {
  TMovieObject::SaveToXMLTag(tag);
  AddElement(tag, "id").AddParameter("value", IntText(ID));
  TXMLTag& settings = AddElement(tag, "settings");
  settings.AddParameter("offimage", BoolText(OffImage));
  settings.AddParameter("gamma", FloatToText(Gamma));
  settings.AddParameter("looptime", IntText(LoopTime));
  settings.AddParameter("width", FloatToText(Width));
  settings.AddParameter("height", FloatToText(Height));
  settings.AddParameter("color", ColorToText(Color));
  TXMLTag& objects = AddElement(tag, "objects");
  for (const auto& object : Objects) {
    if (object == nullptr) continue;
    const char* name = ObjectElementName(*object);
    if (name == nullptr) continue;
    // A failing child ends the save at once, with the elements written so far left in the tag.
    if (!object->SaveToXMLTag(AddElement(objects, name))) return false;
  }
  return true;
}

bool TMovie::LoadFromXMLTag(const TXMLItem& tag) {
  TMovieObject::LoadFromXMLTag(tag);
  // Reset here because the settings below use the present values as their defaults; a file without
  // these attributes thus gives 0 and not the counters of the movie loaded before.
  LastMovieClipID = 0;
  LastMovieImageID = 0;
  ForEachElement(tag, "settings", [&](const TXMLTag& e) {
    DrawBackground = Bool(e, "drawbackground");
    LastMovieClipID = Int(e, "lastmovieclipid", IntText(LastMovieClipID));
    LastMovieImageID = Int(e, "lastmovieimageid", IntText(LastMovieImageID));
  });
  ForEachElement(tag, "rootmovieclip", [&](const TXMLTag& e) { RootMovieClip->LoadFromXMLTag(e); });
  // The clip is added to the list before it is read, with the movie as both its movie and its
  // parent. The limit is tested first, so a refused clip is not created.
  ForEachElement(tag, "movieclip", [&](const TXMLTag& e) {
    if (MovieClips.size() >= static_cast<std::size_t>(kMaxMovieCommands)) throw EConvertError("too many clips");
    MovieClips.push_back(std::make_unique<TMovieClip>(this, this));
    MovieClips.back()->LoadFromXMLTag(e);
  });
  ForEachElement(tag, "movieimage", [&](const TXMLTag& e) {
    if (MovieImages.size() >= static_cast<std::size_t>(kMaxMovieCommands)) throw EConvertError("too many images");
    MovieImages.push_back(std::make_unique<TMovieImage>(this, this));
    MovieImages.back()->LoadFromXMLTag(e);
  });
  // Link through an index of the ids (the first clip or image of each id
  // wins, as a walk from the front would find it).
  clipIndex_.clear();
  imageIndex_.clear();
  // emplace leaves an existing key alone, which is what lets the first of several equal ids win.
  for (auto& clip : MovieClips) clipIndex_.emplace(clip->ID, clip.get());
  for (auto& image : MovieImages) imageIndex_.emplace(image->ID, image.get());
  // The index is complete by now: switching it on earlier would let a lookup miss clips or images
  // that had not been entered yet.
  indexed_ = true;
  // Switches the index off and empties it on leaving the function, also when linking throws. The
  // index holds plain pointers and the ids of this moment, which would become outdated as soon as
  // clips or images are removed or renumbered.
  struct Unindex {
    TMovie& movie;
    ~Unindex() {
      movie.indexed_ = false;
      movie.clipIndex_.clear();
      movie.imageIndex_.clear();
    }
  } unindex{*this};
  // The guards are lowered in a pass of their own, so linking does not begin while a clip of the
  // list still carries a guard set by an earlier run.
  RootMovieClip->LinkGuard = false;
  for (auto& clip : MovieClips) clip->LinkGuard = false;
  // Linking waits until the clips and images have been read, so a reference may name one that
  // stands further down in the file.
  RootMovieClip->LinkReferences();
  for (auto& clip : MovieClips) clip->LinkReferences();
  return true;
}

bool TMovie::SaveToXMLTag(TXMLItem& tag) const {
  TMovieObject::SaveToXMLTag(tag);
  TXMLTag& settings = AddElement(tag, "settings");
  settings.AddParameter("drawbackground", BoolText(DrawBackground));
  settings.AddParameter("lastmovieclipid", IntText(LastMovieClipID));
  settings.AddParameter("lastmovieimageid", IntText(LastMovieImageID));
  // The root clip has an element name of its own, which is how the loader tells it from the clips
  // in the list.
  RootMovieClip->SaveToXMLTag(AddElement(tag, "rootmovieclip"));
  for (const auto& clip : MovieClips) clip->SaveToXMLTag(AddElement(tag, "movieclip"));
  // Images may follow the clips that use them, because loading resolves the ids at the end.
  for (const auto& image : MovieImages) image->SaveToXMLTag(AddElement(tag, "movieimage"));
  return true;
}

}  // namespace gd::vector
