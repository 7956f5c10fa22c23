// The editor's Qt-free core from the command line:
//   timeline-edit PROJECT.vlq OPS.json [-o OUT.vlq]
//       runs a list of timeline operations through the same entry points as
//       the timeline widget and prints one JSON line of the sequencer per op
//   timeline-paint PROJECT.vlq --size WxH [options] OUT.png
//       the timeline painter on a headless GL context
//
// OPS.json is an array of objects, each with "op":
//   "press", "move", "release"  x, y, button ("left", "right", "middle"),
//                               shift, ctrl, alt, middle (booleans)
//   "doubleclick"               at the last mouse position
//   "key"                       key (a number, or "Enter", "Space", "Insert",
//                               "Delete", "A", "C", "V", "X", "Z", "NumAdd",
//                               "NumSubtract") and the modifiers
//   "wheel"                     delta and the modifiers
//   "command"                   name (a timeline method such as "CutRange")
//   "undo"
//   "set"                       any of scale, scroll, time, position, alignmode,
//                               alignstep, currenttrack, smoothscroll, width,
//                               height, undolimit, name (the name edit's text)
// Dialog answers ride along on any op: from/until (range dialogs), name
// (pattern name), scene (scene ID), target (item of the target list),
// accept (false cancels the dialog).
#include <epoxy/gl.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/TarvoJSON.h"
#include "base/UTF8.h"
#include "editor/core/ControlTrackTimeLine.h"
#include "editor/core/TimelineGLPainter.h"
#include "platform/Files.h"
#include "platform/HeadlessGL.h"
#include "platform/ImageCodec.h"
#include "project/Globals.h"
#include "project/OutputChecks.h"
#include "project/ProjectFile.h"
#include "project/ProjectHousekeeping.h"
#include "runtime/UnitOpenGLCanvas.h"
#include "tools/ToolPictures.h"
#include "tools/ToolRegistry.h"

namespace {

using namespace gd;
using gd::tool::UsageError;

// JSON strings are UTF-16 while the timeline and the project's names use UTF-8, so text from the
// script passes through here; the str helper in StateLine goes the other way.
std::string Utf8(const std::u16string& s) { return utf::UTF16ToUTF8(s); }

// Answers the dialogs from the op being run.
struct ScriptHost : ITimelineHost {
  std::int32_t width = 1128;
  std::int32_t height = 400;
  // Not owned. TimelineEdit points it at the running op and sets it back to null afterwards; while
  // it is null, each dialog below counts as cancelled.
  const TTarvoJSONItemObject* op = nullptr;
  std::vector<std::string> events;

  // Falls back when no op is running as well as when the key gives no number.
  double Num(const char* key, double fallback) const {
    return op != nullptr ? TarvoJSONGetNumber(op->GetValue(key), fallback) : fallback;
  }
  // An op that says nothing about "accept" confirms the dialog; only with no op running is the
  // default a refusal.
  bool Accept() const { return op != nullptr && TarvoJSONGetBoolean(op->GetValue("accept"), true); }

  std::int32_t ClientWidth() const override { return width; }
  std::int32_t ClientHeight() const override { return height; }
  void ShowOrderPopup(const TOrderPopupState&) override { events.push_back("orderpopup"); }
  void ShowTrackPopup(const TTrackPopupState&) override { events.push_back("trackpopup"); }
  // The script has no preview to draw, so requests for one are dropped.
  void RenderPreview(double, bool) override {}
  // Both ends are filled in even when the dialog is cancelled, so the caller has to go by the
  // result. A missing "from" or "until" reads as 0.
  bool AskCutRange(std::int64_t& f, std::int64_t& u) override {
    f = static_cast<std::int64_t>(Num("from", 0));
    u = static_cast<std::int64_t>(Num("until", 0));
    return Accept();
  }
  bool AskInsertRange(std::int64_t& f, std::int64_t& u) override { return AskCutRange(f, u); }
  // Unlike the range dialogs, this one and the two below have no default answer: without their key
  // in the op they are cancelled, whatever "accept" says, and the argument keeps its value.
  bool AskPatternName(std::string& n) override {
    if (op == nullptr || op->GetValue("name") == nullptr) return false;
    n = Utf8(TarvoJSONGetString(op->GetValue("name"), u""));
    return Accept();
  }
  bool AskScene(std::int32_t& s) override {
    if (op == nullptr || op->GetValue("scene") == nullptr) return false;
    s = static_cast<std::int32_t>(Num("scene", 0));
    return Accept();
  }
  bool AskTrackTarget(std::int32_t& item) override {
    if (op == nullptr || op->GetValue("target") == nullptr) return false;
    item = static_cast<std::int32_t>(Num("target", -1));
    return Accept();
  }
};

// Modifiers that the op leaves out count as not held. Nothing is remembered between ops, so a drag
// with Shift needs "shift" on each of its press, move and release ops.
TShiftState ShiftOf(const TTarvoJSONItemObject& op) {
  TShiftState s;
  s.Shift = TarvoJSONGetBoolean(op.GetValue("shift"), false);
  s.Ctrl = TarvoJSONGetBoolean(op.GetValue("ctrl"), false);
  s.Alt = TarvoJSONGetBoolean(op.GetValue("alt"), false);
  s.Middle = TarvoJSONGetBoolean(op.GetValue("middle"), false);
  return s;
}

// Anything other than "right" or "middle", including a missing button, is taken as the left one.
TMouseButton ButtonOf(const TTarvoJSONItemObject& op) {
  const std::u16string b = TarvoJSONGetString(op.GetValue("button"), u"left");
  if (b == u"right") return TMouseButton::Right;
  if (b == u"middle") return TMouseButton::Middle;
  return TMouseButton::Left;
}

// A number is used as the key code directly; a string is looked up by its exact spelling, so
// "Enter" is found and "enter" is not. An unknown name or a missing key gives 0.
std::int32_t KeyOf(const TTarvoJSONItem* item) {
  if (item != nullptr && item->Kind() == TTarvoJSONKind::Number) return static_cast<std::int32_t>(TarvoJSONGetNumber(item, 0));
  static const std::unordered_map<std::string, std::int32_t> kKeys = {
      {"Enter", tkEnter}, {"Space", tkSpace}, {"Insert", tkInsert}, {"Delete", tkDelete}, {"A", tkA},
      {"C", tkC},         {"V", tkV},         {"X", tkX},           {"Z", tkZ},           {"NumAdd", tkNumAdd},
      {"NumSubtract", tkNumSubtract}};
  const auto it = kKeys.find(Utf8(TarvoJSONGetString(item, u"")));
  return it != kKeys.end() ? it->second : 0;
}

std::int32_t Int(const TTarvoJSONItemObject& op, const char* key, std::int32_t fallback = 0) {
  const double v = TarvoJSONGetNumber(op.GetValue(key), fallback);
  // Written as a negated range test so that NaN, which fails both comparisons, also takes the
  // fallback. The test has to precede the cast, because converting a double outside the Int32
  // range is undefined: 2.9 becomes 2, while 3e9 gives the fallback.
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return fallback;
  return static_cast<std::int32_t>(v);
}

// One line of the sequencer's state.
std::string StateLine(std::size_t index, const TTrackTimeLine& tl, const std::string& error) {
  TTarvoJSONItemObject root;
  const auto num = [](double v) { return std::make_unique<TTarvoJSONItemNumber>(v); };
  const auto str = [](const std::string& s) {
    std::u16string t;
    // Names in a project need not be valid UTF-8; the policy passed here settles how the invalid
    // bytes are read.
    utf::UTF8ToUTF16(s, t, utf::InvalidPolicy::Latin1);
    return std::make_unique<TTarvoJSONItemString>(std::move(t));
  };
  root.Add(std::string_view("op"), num(static_cast<double>(index)));
  if (!error.empty()) root.Add(std::string_view("error"), str(error));
  // Add takes ownership and returns the stored item, so tracks is a plain pointer into root and
  // the cast only restores the type of the array just created. The orders and patterns arrays are
  // built in the same way.
  auto* tracks = static_cast<TTarvoJSONItemArray*>(root.Add(std::string_view("tracks"), std::make_unique<TTarvoJSONItemArray>()));
  // Filled during the walk over the tracks but added to root only after the patterns. Until then
  // selectionOwner owns the array, and this raw pointer is just for appending.
  auto* selection = std::make_unique<TTarvoJSONItemArray>().release();
  std::unique_ptr<TTarvoJSONItemArray> selectionOwner(selection);
  for (std::int32_t t = 0; t < Project.Tracks->Count(); ++t) {
    const TEngineTrack* track = Project.Tracks->GetTrack(t);
    auto o = std::make_unique<TTarvoJSONItemObject>();
    o->Add(std::string_view("name"), str(track->Name));
    o->Add(std::string_view("target"), num(track->Target));
    o->Add(std::string_view("clearmode"), num(track->ClearMode));
    o->Add(std::string_view("smallview"), std::make_unique<TTarvoJSONItemBoolean>(track->SmallView));
    auto* orders = static_cast<TTarvoJSONItemArray*>(o->Add(std::string_view("orders"), std::make_unique<TTarvoJSONItemArray>()));
    for (std::int32_t i = 0; i < track->Orders.Count(); ++i) {
      const TEnginePatternOrder* order = track->Orders.GetOrder(i);
      auto a = std::make_unique<TTarvoJSONItemArray>();
      a->Add(num(order->Time));
      a->Add(num(order->Duration));
      // An order may have no pattern; its name is then written as an empty string.
      a->Add(str(order->Pattern != nullptr ? order->Pattern->Name : std::string()));
      orders->Add(std::move(a));
      // Selected orders are reported as pairs of track index and order index, so the third order
      // of the first track is [0,2]. They come out in track order, not in the order they were
      // selected.
      if (tl.Selection.IndexOf(order) >= 0) {
        auto s = std::make_unique<TTarvoJSONItemArray>();
        s->Add(num(t));
        s->Add(num(i));
        selection->Add(std::move(s));
      }
    }
    tracks->Add(std::move(o));
  }
  auto* patterns = static_cast<TTarvoJSONItemArray*>(root.Add(std::string_view("patterns"), std::make_unique<TTarvoJSONItemArray>()));
  // Each pattern becomes a triple of name, duration and scene ID; its place in the array is the
  // index that the "pattern" key of CreateOrderFromMenu refers to.
  for (std::int32_t i = 0; i < Project.Patterns->Count(); ++i) {
    const TEnginePattern* p = Project.Patterns->GetPattern(i);
    auto a = std::make_unique<TTarvoJSONItemArray>();
    a->Add(str(p->Name));
    a->Add(num(p->Duration));
    a->Add(num(p->SceneID));
    patterns->Add(std::move(a));
  }
  root.Add(std::string_view("selection"), std::move(selectionOwner));
  root.Add(std::string_view("undo"), num(static_cast<double>(tl.UndoList.size())));
  root.Add(std::string_view("modified"), std::make_unique<TTarvoJSONItemBoolean>(Project.Modified));
  root.Add(std::string_view("currenttrack"), num(tl.CurrentTrack));
  root.Add(std::string_view("time"), num(tl.Time));
  root.Add(std::string_view("scroll"), num(tl.Scroll));
  return TarvoJSONStringify(&root, false) + "\n";
}

// toSave: the command writes the project back (-o), song and module with it.
bool LoadProject(const char* command, const std::string& file, bool toSave = false) {
  try {
    if (toSave)
      tool::LoadProjectToSave(command, file);
    else
      tool::LoadProjectWithWarnings(command, file);
    return true;
  } catch (...) {
    // Called inside the handler, where the exception is still the current one although it is not
    // passed on. Callers only need to return 1 after a false result, as the error has been
    // reported.
    tool::ReportProjectError(command, file);
  }
  return false;
}

// Translates one op into a call on the timeline. Dialogs opened by that call are answered from the
// same op through host, so host.op must already point to it. Unknown ops and commands throw, and
// TimelineEdit turns that into the "error" entry of the state line.
void RunOp(TTrackTimeLine& tl, ScriptHost& host, const TTarvoJSONItemObject& op) {
  const std::string kind = Utf8(TarvoJSONGetString(op.GetValue("op"), u""));
  const std::int32_t x = Int(op, "x"), y = Int(op, "y");
  if (kind == "press") {
    tl.MouseDown(ButtonOf(op), ShiftOf(op), x, y);
  } else if (kind == "move") {
    tl.MouseMove(ShiftOf(op), x, y);
  } else if (kind == "release") {
    tl.MouseUp(ButtonOf(op), ShiftOf(op), x, y);
  } else if (kind == "doubleclick") {
    tl.DoubleClick();
  } else if (kind == "key") {
    tl.KeyDown(KeyOf(op.GetValue("key")), ShiftOf(op));
  } else if (kind == "wheel") {
    tl.MouseWheel(ShiftOf(op), Int(op, "delta"));
  } else if (kind == "undo") {
    tl.Undo();
  } else if (kind == "command") {
    const std::string name = Utf8(TarvoJSONGetString(op.GetValue("name"), u""));
    if (name == "CreateOrderFromMenu") {
      // Handled apart from RunCommand because it needs an argument: the pattern with the index
      // given by "pattern", or -1 when the key is missing.
      tl.CreateOrderFromMenu(Project.Patterns->GetPattern(Int(op, "pattern", -1)));
    } else if (!tl.RunCommand(name)) {
      throw std::runtime_error("unknown command: " + name);
    }
  } else if (kind == "set") {
    // Settings are applied in the order of these lines, not in the order the op lists them:
    // {"scroll":500,"scale":4} sets the scale first and then scrolls. Sizes below 1 are raised to
    // 1.
    if (op.GetValue("width")) host.width = std::max(1, Int(op, "width"));
    if (op.GetValue("height")) host.height = std::max(1, Int(op, "height"));
    if (op.GetValue("scale")) tl.SetScale(Int(op, "scale"));
    if (op.GetValue("scroll")) tl.SetScroll(Int(op, "scroll"));
    if (op.GetValue("time")) tl.SetTime(TarvoJSONGetNumber(op.GetValue("time"), 0));
    if (op.GetValue("position")) tl.SetPosition(TarvoJSONGetNumber(op.GetValue("position"), 0));
    if (op.GetValue("alignmode")) tl.AlignMode = Int(op, "alignmode");
    // The last argument of Int is what a present but unusable value turns into: 1 for the step, -1
    // for the current track, 100 for the undo limit.
    if (op.GetValue("alignstep")) tl.AlignStepField = Int(op, "alignstep", 1);
    if (op.GetValue("currenttrack")) tl.CurrentTrack = Int(op, "currenttrack", -1);
    if (op.GetValue("undolimit")) tl.UndoLimit = Int(op, "undolimit", 100);
    if (op.GetValue("smoothscroll")) tl.SmoothScroll = TarvoJSONGetBoolean(op.GetValue("smoothscroll"), true);
    // Comes after "currenttrack", so one op can choose a track and then send text to the name
    // edit.
    if (op.GetValue("name")) tl.NameEditChanged(Utf8(TarvoJSONGetString(op.GetValue("name"), u"")));
  } else {
    throw std::runtime_error("unknown op: " + kind);
  }
}

int TimelineEdit(const tool::Arguments& args) {
  const std::vector<std::string>& files = args.Words();
  // Without -o the edits stay in memory and only the state lines come out.
  const std::string out = args.Value("-o");
  // Written back over the project is an edit saved, as the editor's Save.
  if (!out.empty()) CheckOutputFile(out, {.Project = files[0], .Files = {files[1]}, .RewritesProject = true});
  if (!LoadProject("timeline-edit", files[0], !out.empty())) return 1;
  // Owns the parsed tree; list and each op below point into it, so it has to live until the loop
  // is done.
  TTarvoJSONItemPtr ops;
  try {
    std::vector<std::uint8_t> bytes = platform::ReadWholeFile(files[1]);
    ops = TarvoJSON::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "glimmerdock-tool timeline-edit: %s: %s\n", files[1].c_str(), e.what());
    return 1;
  }
  // The cast gives null for an empty result as well as for JSON that is not an array, so both end
  // in the same message.
  const auto* list = dynamic_cast<const TTarvoJSONItemArray*>(ops.get());
  if (list == nullptr) {
    std::fprintf(stderr, "glimmerdock-tool timeline-edit: %s: expected an array of operations\n", files[1].c_str());
    return 1;
  }
  // host, tl and hooks each hold a pointer to the one before, or are built from it, so their order
  // of declaration also gives the right order of destruction.
  ScriptHost host;
  TTrackTimeLine tl(&host);
  TTimelineProjectHooks hooks(&tl);
  SetEditorProjectHooks(&hooks);
  tl.Ready = true;
  tl.Resize();
  tl.UpdateTrackScrollBar();
  // Cleared after loading and set-up, so that "modified" in the state lines tells what the ops
  // did.
  Project.Modified = false;
  std::string text;
  // Each array element yields exactly one line, numbered from 0. An op that fails does not stop
  // the run: its message goes into its line, and the next op starts from whatever state it left.
  for (std::size_t i = 0; i < list->Items.size(); ++i) {
    const auto* op = dynamic_cast<const TTarvoJSONItemObject*>(list->Items[i].get());
    std::string error;
    if (op == nullptr) {
      error = "not an object";
    } else {
      host.op = op;
      try {
        RunOp(tl, host, *op);
      } catch (const std::exception& e) {
        error = e.what();
      }
      // Cleared on the error path too, since the handler above falls through to here; a pointer to
      // a finished op would otherwise keep answering dialogs.
      host.op = nullptr;
    }
    text = StateLine(i, tl, error);
    tool::WriteStdout(text.data(), text.size());
  }
  int rc = 0;
  // Reached whether or not ops failed; only a failed save changes the exit status at this point.
  if (!out.empty()) {
    try {
      tool::SaveProjectWithWarnings("timeline-edit", out);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "glimmerdock-tool timeline-edit: %s: %s\n", out.c_str(), e.what());
      rc = 1;
    }
  }
  // The registered hooks are a local object, so the registration must be removed before the
  // function returns.
  SetEditorProjectHooks(nullptr);
  return rc;
}

std::int32_t ParseInt(const std::string& text, const char* option, std::int32_t lo, std::int32_t hi) {
  // The narrowing cast loses nothing, because lo and hi are themselves Int32 values.
  return static_cast<std::int32_t>(tool::IntArgument(option, text, lo, hi));
}

int TimelinePaint(const tool::Arguments& args) {
  const std::vector<std::string>& files = args.Words();
  if (!args.Has("--size")) throw UsageError{"--size is required"};
  const std::string v = args.Value("--size");
  // Splits at the first "x": "1280x720" has it at index 4, which leaves "1280" and "720". A second
  // "x" would stay in the height text and reach ParseInt with it.
  const std::size_t x = v.find('x');
  if (x == std::string::npos) throw UsageError{"--size: " + tool::Shown(v) + " is not WIDTHxHEIGHT"};
  const std::int32_t width = ParseInt(v.substr(0, x), "--size width", 16, 8192);
  const std::int32_t height = ParseInt(v.substr(x + 1), "--size height", 16, 8192);
  // Options are read before the project is loaded, so a wrong value is reported without waiting
  // for the load.
  const auto scale = std::int32_t(args.Int("--scale", -1000, 1000000, 2));
  const auto scroll = std::int32_t(args.Int("--scroll", 0, 2147483647, 0));
  const double time = args.Float("--time", 0, 2147483647.0, 0.0);
  const auto firstTrack = std::int32_t(args.Int("--first-track", 0, 2147483647, 0));
  const auto current = std::int32_t(args.Int("--current", -1, 2147483647, -1));
  const bool loop = args.Has("--loop");
  CheckOutputFile(files[1], {.Project = files[0]});
  if (!LoadProject("timeline-paint", files[0])) return 1;

  // Overrides only the two sizes; for the rest of the interface the base class's own versions
  // apply.
  struct SizeHost : ITimelineHost {
    std::int32_t w = 0, h = 0;
    std::int32_t ClientWidth() const override { return w; }
    std::int32_t ClientHeight() const override { return h; }
  } host;
  host.w = width;
  host.h = height;
  TTrackTimeLine tl(&host);
  tl.SetScale(scale);
  tl.Ready = true;
  tl.Resize();
  // Scale and size are in place before the scroll position is set, the same order as in the "set"
  // op.
  tl.SetScroll(scroll);
  tl.SetTime(time);
  // Assigned directly and after Resize, so that the values asked for are the ones in place when
  // painting starts.
  tl.ScrollBarTrack.Position = firstTrack;
  tl.CurrentTrack = current;
  tl.LoopEnabled = loop;

  // Must exist before the canvas and the first GL call. Its buffer has the same size as the host
  // reports, so one timeline pixel is one picture pixel.
  platform::HeadlessGLContext context(platform::HeadlessGLOptions{.pbufferWidth = width, .pbufferHeight = height});
  // Four bytes per pixel, computed in size_t; the largest size, 8192 x 8192, takes 268435456
  // bytes.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  {
    // The inner block ends the canvas's life while the context still exists.
    TOpenGLCanvas canvas;
    PaintTimelineFrame(tl, canvas, width, height);
    glFinish();
    // Reads from the default framebuffer, whichever one painting left bound.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Rows must follow each other without gaps to fit pixels. With an alignment of 8, a width of
    // 17 would pad each row from 68 to 72 bytes and run past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  }
  // glReadPixels delivers the bottom row first, and the rows are passed on in that order.
  gd::tool::WriteFramebufferAsPNG(files[1], pixels, width, height);
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("timeline-edit", "PROJECT.vlq OPS.json [-o OUT.vlq]", TimelineEdit);
// The size limits and option ranges are enforced in TimelinePaint; this text names the options
// only.
GD_TOOL_COMMAND("timeline-paint",
                "PROJECT.vlq --size WxH [--scale N --scroll PX --time ROWS --first-track N --current N --loop] OUT.png",
                TimelinePaint);
