// The curve editors' core from the command line:
//   envelope-edit PROJECT.vlq --scene ID --envelope ID OPS.json [options] [-o OUT.vlq]
//   camerapath-edit PROJECT.vlq --scene ID OPS.json [options] [-o OUT.vlq]
//       runs mouse, key and command operations through the editor core and
//       prints one JSON line per op: {"op", "error"?, "count", "selected",
//       "marks", "scroll", "nodes"}; envelope nodes are [tick, value, kind],
//       key frames [tick, kind, easein, easeout, tension, continuity, bias]
//   envelope-paint PROJECT.vlq --scene ID --envelope ID [options] OUT.png
//   camerapath-paint PROJECT.vlq --scene ID [options] OUT.png
//       paints the editor on a headless GL context and prints the node
//       positions of the paint as one JSON line {"positions": [[x, y], ...]}
//
// Options: --size WxH (640x275), --zoom Z, --scroll TICK, --tickalign N,
// --valuealign N, --channel N (camera: 0 ease in .. 4 bias), --select N,
// --dump, --raw, --nonew (the "NoNewNodes" check box).
//
// OPS.json is an array of objects with "op":
//   "press", "move", "release"  x, y, button ("left", "right")
//   "key"                       key ("PageUp", "PageDown", "End", "Home",
//                               "Left", "Right", "Up", "Down", "Insert",
//                               "Delete", a letter or digit) with shift,
//                               ctrl, alt
//   "command"                   name: Delete, Insert, Interpolation (kind),
//                               InterpolationAll (kind), Clear, MarkStart,
//                               MarkEnd, Copy, Paste, DeleteMarked, Repeat
//   "set"                       any of zoom, scroll, width, height, tickalign,
//                               valuealign, channel, selected
#include <epoxy/gl.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/TarvoJSON.h"
#include "base/UTF8.h"
#include "editor/core/CurveGLPainter.h"
#include "editor/core/EnvelopeEditorCore.h"
#include "platform/Files.h"
#include "platform/HeadlessGL.h"
#include "platform/ImageCodec.h"
#include "project/Globals.h"
#include "project/OutputChecks.h"
#include "project/ProjectFile.h"
#include "tools/ToolPictures.h"
#include "tools/ToolRegistry.h"

namespace {

using namespace gd;
using gd::tool::UsageError;

// The JSON reader hands out UTF-16 strings, while op names, key names and error texts are compared
// and joined as UTF-8.
std::string Utf8(const std::u16string& s) { return utf::UTF16ToUTF8(s); }

// Parsed command line shared by the edit and paint commands. files[0] is the project; files[1] is
// OPS.json for an edit but the PNG to write for a paint. An ID of -1 means the option was not
// given.
struct Options {
  std::vector<std::string> files;
  std::string out;
  std::int32_t scene = -1, envelope = -1;
  std::int32_t width = 640, height = 275, zoom = 1, scroll = 0, tickAlign = 1, valueAlign = 1, channel = 0;
  std::int32_t select = -1;
  bool dump = false, raw = false, noNew = false;
};

// The bounds go to IntArgument with the text, and since they are 32-bit themselves, a value within
// them survives the narrowing cast.
std::int32_t ParseInt(const std::string& text, const char* option, std::int32_t lo, std::int32_t hi) {
  return static_cast<std::int32_t>(gd::tool::IntArgument(option, text, lo, hi));
}

// Turns the arguments into Options and throws UsageError when --scene is missing or --size has no
// 'x'. A missing --envelope is not refused here, because the camera path commands share this
// parser and have no such option; it stays -1 and goes as that into FindEnvelope's lookup.
Options ParseOptions(const gd::tool::Arguments& args) {
  Options o;
  o.files = args.Words();
  o.out = args.Value("-o");
  o.scene = std::int32_t(args.Int("--scene", 0, 65535, -1));
  o.envelope = std::int32_t(args.Int("--envelope", 0, 65535, -1));
  if (args.Has("--size")) {
    const std::string v = args.Value("--size");
    // The split is at the first 'x': "800x300" gives x = 3, so "800" is the width and "300" the
    // height. Any later 'x' stays in the height text.
    const auto x = v.find('x');
    if (x == std::string::npos) throw UsageError{"--size: " + gd::tool::Shown(v) + " is not WIDTHxHEIGHT"};
    o.width = ParseInt(v.substr(0, x), "--size width", 16, 8192);
    o.height = ParseInt(v.substr(x + 1), "--size height", 1, 8192);
  }
  // From here on the fallback passed is the field's present value, so the defaults are kept in one
  // place, the initialisers of Options.
  o.zoom = std::int32_t(args.Int("--zoom", 0, 255, o.zoom));
  o.scroll = std::int32_t(args.Int("--scroll", 0, 32767, o.scroll));
  o.tickAlign = std::int32_t(args.Int("--tickalign", 1, 1 << 24, o.tickAlign));
  o.valueAlign = std::int32_t(args.Int("--valuealign", 1, 128, o.valueAlign));
  o.channel = std::int32_t(args.Int("--channel", 0, 4, o.channel));
  o.select = std::int32_t(args.Int("--select", -1, 1 << 30, o.select));
  o.dump = args.Has("--dump");
  o.raw = args.Has("--raw");
  o.noNew = args.Has("--nonew");
  if (o.scene < 0) throw UsageError{"--scene is required"};
  return o;
}

// An edit writes the project back (over itself: an edit saved, as the
// editor's Save); a paint writes a picture, never over a project's file.
void CheckEditOutput(const Options& o) {
  // The operations file counts as an input, so that the project is not saved over it. Without -o
  // the edit is a dry run that only prints states, and there is nothing to check. Both words must
  // be present before this runs, as files[0] and files[1] are read directly.
  if (!o.out.empty()) gd::CheckOutputFile(o.out, {.Project = o.files[0], .Files = {o.files[1]}, .RewritesProject = true});
}
// Here files[1] is the output, unlike in an edit, and RewritesProject is left unset because a
// paint has no reason to replace the project.
void CheckPaintOutput(const Options& o) { gd::CheckOutputFile(o.files[1], {.Project = o.files[0]}); }

// toSave: the command writes the project back (-o), song and module with it.
bool LoadProject(const char* command, const std::string& file, bool toSave = false) {
  // The result lands in the global Project, where FindScene looks for it. Handlers are tried in
  // order, so the two specific ones must stay ahead of std::exception, and ReportProjectError is
  // called while the exception is still being handled. Each failure ends as false, which the
  // commands turn into exit code 1.
  try {
    if (toSave)
      gd::tool::LoadProjectToSave(command, file);
    else
      gd::tool::LoadProjectWithWarnings(command, file);
    return true;
  } catch (const EProjectFileError&) {
    gd::tool::ReportProjectError(command, file);
  } catch (const ETarvoJSONSyntaxError&) {
    gd::tool::ReportProjectError(command, file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "glimmerdock-tool %s: %s: %s\n", command, file.c_str(), e.what());
  }
  return false;
}

// Returns a pointer into the global Project, not a copy, so edits made through it are part of what
// is saved later. It must not be kept across another load. With duplicate IDs the first scene
// wins; null means no match.
TScene* FindScene(std::int32_t id) {
  for (TScene& s : Project.Scenes) {
    if (s.ID == id) return &s;
  }
  return nullptr;
}

// Stands in for the editor window's side of the core. RunEdit fills noNew from --nonew before it
// builds the core.
struct ScriptHost : ICurveEditorHost {
  bool noNew = false;
  bool NoNewNodes() const override { return noNew; }
};

// Copies the view settings into a fresh core. The ranges were already applied by ParseOptions, so
// nothing is clamped here, in contrast to the "set" operation in RunOp.
template <typename T>
void Configure(TCurveEditorCore<T>& core, const Options& o) {
  core.ViewWidth = o.width;
  core.ViewHeight = o.height;
  // Both zoom fields get the same value, here and in the "set" operation; change them together.
  core.Zoom = core.ZoomInUse = o.zoom;
  core.ScrollTick = o.scroll;
  core.TickAlign = o.tickAlign;
  core.ValueAlign = o.valueAlign;
  core.Channel = o.channel;
  core.SelectedNode = o.select;
}

std::int32_t Int(const TTarvoJSONItemObject& op, const char* key, std::int32_t fallback = 0) {
  const double v = TarvoJSONGetNumber(op.GetValue(key), fallback);
  // Casting a double outside the 32-bit range is undefined, so such a value becomes the fallback
  // instead of the nearest limit. The test is written as a negated "inside" so that NaN, which
  // fails both comparisons, takes this path too.
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return fallback;
  return static_cast<std::int32_t>(v);
}

// Maps a key name to the core's key code. Names are case-sensitive and a letter or digit stands
// for its own character code: "C" gives 67, while "c" throws. RunEdit catches the exception and
// reports it on that operation's line.
std::int32_t KeyOf(const std::string& name) {
  static const std::pair<const char*, std::int32_t> kKeys[] = {
      {"PageUp", cekPageUp}, {"PageDown", cekPageDown}, {"End", cekEnd},     {"Home", cekHome},
      {"Left", cekLeft},     {"Right", cekRight},       {"Up", cekUp},       {"Down", cekDown},
      {"Insert", cekInsert}, {"Delete", cekDelete},     {"Num2", cekNum2},   {"Num4", cekNum4},
      {"Num6", cekNum6},     {"Num8", cekNum8}};
  for (const auto& [n, k] : kKeys) {
    if (name == n) return k;
  }
  if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9'))) return name[0];
  throw std::runtime_error("unknown key: " + name);
}

// Carries out one operation on the core. Anything it cannot do is thrown as an exception, which
// RunEdit turns into the "error" text of the line for that operation.
template <typename T>
void RunOp(TCurveEditorCore<T>& core, const TTarvoJSONItemObject& op) {
  const std::string kind = Utf8(TarvoJSONGetString(op.GetValue("op"), u""));
  // Read for every kind of operation; only "press" and "move" use them, and a missing coordinate
  // counts as 0.
  const std::int32_t x = Int(op, "x"), y = Int(op, "y");
  const auto flag = [&](const char* k) { return TarvoJSONGetBoolean(op.GetValue(k), false); };
  if (kind == "press") {
    core.Layout();  // the hit table of the paint the user saw
    const std::string b = Utf8(TarvoJSONGetString(op.GetValue("button"), u"left"));
    // Any button name other than "right" acts as the left button.
    core.MouseDown(b == "right" ? TCurveMouseButton::Right : TCurveMouseButton::Left, x, y);
  } else if (kind == "move") {
    core.MouseMove(x, y);
  } else if (kind == "release") {
    core.MouseUp();
  } else if (kind == "key") {
    core.KeyDown(KeyOf(Utf8(TarvoJSONGetString(op.GetValue("key"), u""))), flag("shift"), flag("ctrl"), flag("alt"));
  } else if (kind == "command") {
    const std::string name = Utf8(TarvoJSONGetString(op.GetValue("name"), u""));
    // Clamped before it is narrowed to a byte: 300 becomes 255, where the bare cast would wrap it
    // to 44, a different kind.
    const auto k = static_cast<std::uint8_t>(std::clamp(Int(op, "kind"), 0, 255));
    if (name == "Delete") core.DeleteNode();
    else if (name == "Insert") core.InsertNode();
    else if (name == "Interpolation") core.SetInterpolation(k);
    else if (name == "InterpolationAll") core.SetInterpolationAll(k);
    else if (name == "Clear") core.ClearMarks();
    else if (name == "MarkStart") core.MarkStartHere();
    else if (name == "MarkEnd") core.MarkEndHere();
    else if (name == "Copy") core.Copy();
    else if (name == "Paste") { if (!core.Paste()) throw std::runtime_error("nothing pasted"); }
    else if (name == "DeleteMarked") core.DeleteMarked();
    else if (name == "Repeat") { if (!core.RepeatNodes()) throw std::runtime_error("node limit"); }
    else throw std::runtime_error("unknown command: " + name);
  } else if (kind == "set") {
    // Each key is tested for presence first, so one "set" can change several settings and leaves
    // the rest alone. Clamping comes after Int: a zoom of 300 becomes 255, but 1e12 does not fit
    // 32 bits, falls back to 0 and stays 0.
    if (op.GetValue("zoom")) core.Zoom = core.ZoomInUse = std::clamp(Int(op, "zoom"), 0, 255);
    if (op.GetValue("scroll")) core.ScrollTick = std::clamp(Int(op, "scroll"), 0, 32767);
    // The floor of 1 keeps the view from having a zero or negative size; a width of -5 becomes 1.
    if (op.GetValue("width")) core.ViewWidth = std::max(Int(op, "width"), 1);
    if (op.GetValue("height")) core.ViewHeight = std::max(Int(op, "height"), 1);
    if (op.GetValue("tickalign")) core.TickAlign = std::max(Int(op, "tickalign"), 1);
    if (op.GetValue("valuealign")) core.ValueAlign = std::clamp(Int(op, "valuealign"), 1, 128);
    if (op.GetValue("channel")) core.Channel = std::clamp(Int(op, "channel"), 0, 4);
    // Not limited to the node count here. A number that Int cannot represent falls back to -1
    // rather than to 0, which would be the first node.
    if (op.GetValue("selected")) core.SelectedNode = Int(op, "selected", -1);
  } else {
    throw std::runtime_error("unknown op: " + kind);
  }
}

// StateLine calls AppendNode with whatever NodeRef returns, and overloading on the node type picks
// the right layout. A new curve kind needs its own overload. The order of the values is the output
// format that scripts read.
void AppendNode(std::string& s, const TEnvelopeNode& n) {
  s += "[" + std::to_string(n.Tick) + "," + std::to_string(n.Value) + "," + std::to_string(n.Interpolation) + "]";
}
void AppendNode(std::string& s, const TCameraPathNode& n) {
  s += "[" + std::to_string(n.Tick) + "," + std::to_string(n.Interpolation) + "," + std::to_string(n.EaseIn) + "," +
       std::to_string(n.EaseOut) + "," + std::to_string(n.Tension) + "," + std::to_string(n.Continuity) + "," +
       std::to_string(n.Bias) + "]";
}

// Makes a JSON string of an error text. Quotes and backslashes are escaped and control bytes are
// dropped, so a message with a line break cannot split the one-line record.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character would be
    // negative there and be dropped as if they were control characters.
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"";
}

// Describes the core as it stands after an operation, whether that succeeded or not. The index
// counts from 0 and matches the place in the OPS.json array; "error" appears only when there is
// one.
template <typename T>
std::string StateLine(std::size_t index, const TCurveEditorCore<T>& core, const std::string& error) {
  std::string s = "{\"op\":" + std::to_string(index);
  if (!error.empty()) s += ",\"error\":" + Quote(error);
  s += ",\"count\":" + std::to_string(core.Count()) + ",\"selected\":" + std::to_string(core.SelectedNode) +
       ",\"marks\":[" + std::to_string(core.MarkStart) + "," + std::to_string(core.MarkEnd) +
       "],\"scroll\":" + std::to_string(core.ScrollTick) + ",\"nodes\":[";
  for (std::int32_t i = 0; i < core.Count(); ++i) {
    if (i) s += ",";
    AppendNode(s, core.NodeRef(i));
  }
  return s + "]}\n";
}

// Runs the whole script on a curve inside the loaded project, then saves if -o was given. The
// curve type cannot be deduced from typename T::Curve, so callers name the traits explicitly. An
// unreadable or malformed script returns 1 before the curve is touched.
template <typename T>
int RunEdit(const char* command, const Options& o, typename T::Curve* curve) {
  TTarvoJSONItemPtr ops;
  try {
    std::vector<std::uint8_t> bytes = platform::ReadWholeFile(o.files[1]);
    ops = TarvoJSON::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "glimmerdock-tool %s: %s: %s\n", command, o.files[1].c_str(), e.what());
    return 1;
  }
  // The cast also yields null when the root is some other JSON value, so one test covers each case
  // that is not an array.
  const auto* list = dynamic_cast<const TTarvoJSONItemArray*>(ops.get());
  if (list == nullptr) {
    std::fprintf(stderr, "glimmerdock-tool %s: %s: expected an array of operations\n", command, o.files[1].c_str());
    return 1;
  }
  // Declared before the core that is built on it, so it is destroyed after the core.
  ScriptHost host;
  host.noNew = o.noNew;
  TCurveEditorCore<T> core(host);
  // The core edits the project's own curve in place. That is why the save below needs no copying
  // back, and why the corrected node count is saved as well.
  core.Target = curve;
  Configure(core, o);
  // Loaded data may hold a count past its array: edit only what is there.
  T::Count(*curve) = std::clamp<std::int32_t>(T::Count(*curve), 0, static_cast<std::int32_t>(T::Nodes(*curve).size()));
  // A failed operation does not stop the script: its message goes on its own line, the next
  // operation works on whatever state is left, and the exit code and the save are not affected.
  // Exactly one line is printed per array element, so output and input can be matched by position.
  for (std::size_t i = 0; i < list->Items.size(); ++i) {
    const auto* op = dynamic_cast<const TTarvoJSONItemObject*>(list->Items[i].get());
    std::string error;
    if (op == nullptr) {
      error = "not an object";
    } else {
      try {
        RunOp(core, *op);
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    const std::string line = StateLine(i, core, error);
    tool::WriteStdout(line.data(), line.size());
  }
  // Saving comes after all the state lines are out, so a complete listing does not prove that the
  // project was written; the exit code does.
  if (!o.out.empty()) {
    try {
      gd::tool::SaveProjectWithWarnings(command, o.out);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "glimmerdock-tool %s: %s: %s\n", command, o.out.c_str(), e.what());
      return 1;
    }
  }
  return 0;
}

// Paints the curve once into an off-screen buffer, writes the PNG and prints the node positions.
// PaintFn is deduced from the argument, while the traits must be named by the caller.
template <typename T, typename PaintFn>
int RunPaint(const Options& o, typename T::Curve* curve, PaintFn&& paint) {
  ScriptHost host;
  TCurveEditorCore<T> core(host);
  core.Target = curve;
  Configure(core, o);
  // A stored count larger than the node array is cut to the array's size, as in RunEdit: a count
  // of 5 with 3 slots becomes 3. A negative count becomes 0.
  T::Count(*curve) = std::clamp<std::int32_t>(T::Count(*curve), 0, static_cast<std::int32_t>(T::Nodes(*curve).size()));
  const std::int32_t width = o.width, height = o.height;
  // Must exist before the canvas and the first GL call. The canvas lives in the inner block so
  // that it is destroyed while this context still exists.
  platform::HeadlessGLContext context(platform::HeadlessGLOptions{.pbufferWidth = width, .pbufferHeight = height});
  // Four bytes per pixel for RGBA: the default 640x275 takes 704000 bytes. Size and read-back
  // format must change together, as glReadPixels does not know the length of the buffer.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  {
    TOpenGLCanvas canvas;
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    canvas.Width = static_cast<float>(width);
    canvas.Height = static_cast<float>(height);
    TCurvePaintOptions po;
    po.Dump = o.dump;
    po.Raw = o.raw;
    paint(core, canvas, po);
    glFinish();
    // Painting may leave another framebuffer bound, so the read is pointed back at the default
    // one, the pbuffer. An alignment of 1 means rows follow each other without padding, as the
    // vector's size assumes. OpenGL returns the bottom row first.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  }
  gd::tool::WriteFramebufferAsPNG(o.files[1], pixels, width, height);
  std::string s = "{\"positions\":[";
  // Read only after the paint callback has run, since the positions belong to that paint. The
  // comma goes before each entry but the first, so an empty list prints as [].
  for (std::size_t i = 0; i < core.NodePositions.size(); ++i) {
    s += (i ? ",[" : "[") + std::to_string(core.NodePositions[i].X) + "," + std::to_string(core.NodePositions[i].Y) + "]";
  }
  s += "]}\n";
  tool::WriteStdout(s.data(), s.size());
  return 0;
}

// An unknown scene and an unknown envelope end in the same message, which names both IDs. The
// pointer returned refers into the global Project, so the curve is edited or painted in place.
TEnvelope* FindEnvelope(const char* command, const Options& o) {
  TScene* scene = FindScene(o.scene);
  if (scene != nullptr) {
    for (TEnvelope& e : scene->Envelopes) {
      if (e.ID == o.envelope) return &e;
    }
  }
  std::fprintf(stderr, "glimmerdock-tool %s: no envelope %d in scene %d\n", command, o.envelope, o.scene);
  return nullptr;
}

// A scene holds its camera path as a member, so finding the scene is enough and null can only mean
// that the scene is unknown.
TCameraPath* FindPath(const char* command, const Options& o) {
  TScene* scene = FindScene(o.scene);
  if (scene == nullptr) std::fprintf(stderr, "glimmerdock-tool %s: no scene %d\n", command, o.scene);
  return scene != nullptr ? &scene->CameraPath : nullptr;
}

// The output is checked before the project is loaded, so a refused path costs no work. The project
// is loaded for saving only when -o is present.
int EnvelopeEdit(const gd::tool::Arguments& args) {
  const Options o = ParseOptions(args);
  CheckEditOutput(o);
  if (!LoadProject("envelope-edit", o.files[0], !o.out.empty())) return 1;
  TEnvelope* e = FindEnvelope("envelope-edit", o);
  return e != nullptr ? RunEdit<TEnvelopeCurveTraits>("envelope-edit", o, e) : 1;
}

int CameraPathEdit(const gd::tool::Arguments& args) {
  const Options o = ParseOptions(args);
  CheckEditOutput(o);
  if (!LoadProject("camerapath-edit", o.files[0], !o.out.empty())) return 1;
  TCameraPath* p = FindPath("camerapath-edit", o);
  return p != nullptr ? RunEdit<TCameraPathCurveTraits>("camerapath-edit", o, p) : 1;
}

int EnvelopePaint(const gd::tool::Arguments& args) {
  const Options o = ParseOptions(args);
  CheckPaintOutput(o);
  if (!LoadProject("envelope-paint", o.files[0])) return 1;
  TEnvelope* e = FindEnvelope("envelope-paint", o);
  if (e == nullptr) return 1;
  // Changes only the loaded copy: paint commands do not save the project, so neither this nor the
  // count corrected in RunPaint reaches the file.
  e->LastEvaluatedTick = -1.0;
  return RunPaint<TEnvelopeCurveTraits>(o, e, PaintEnvelopeEditor);
}

int CameraPathPaint(const gd::tool::Arguments& args) {
  const Options o = ParseOptions(args);
  CheckPaintOutput(o);
  if (!LoadProject("camerapath-paint", o.files[0])) return 1;
  TCameraPath* p = FindPath("camerapath-paint", o);
  if (p == nullptr) return 1;
  // As in EnvelopePaint, this stays in memory and has to be set before RunPaint draws the path.
  p->LastEvaluatedTick = -1.0;
  return RunPaint<TCameraPathCurveTraits>(o, p, PaintCameraPathEditor);
}

}  // namespace

// The options every curve-editor command reads (ParseOptions).
#define GD_CURVE_OPTIONS                                                                                    \
  "[--size WxH] [--zoom Z] [--scroll TICK] [--tickalign N] [--valuealign N] [--channel N] [--select N] " \
  "[--dump] [--raw] [--nonew]"
// The macro is a string literal, so the compiler joins it with its neighbours into one usage text;
// the spaces at the seams keep the words apart.
GD_TOOL_COMMAND("envelope-edit", "PROJECT.vlq --scene ID --envelope ID OPS.json " GD_CURVE_OPTIONS " [-o OUT.vlq]",
                EnvelopeEdit);
GD_TOOL_COMMAND("camerapath-edit", "PROJECT.vlq --scene ID OPS.json " GD_CURVE_OPTIONS " [-o OUT.vlq]",
                CameraPathEdit);
GD_TOOL_COMMAND("envelope-paint", "PROJECT.vlq --scene ID --envelope ID " GD_CURVE_OPTIONS " OUT.png", EnvelopePaint);
GD_TOOL_COMMAND("camerapath-paint", "PROJECT.vlq --scene ID " GD_CURVE_OPTIONS " OUT.png",
                CameraPathPaint);
#undef GD_CURVE_OPTIONS
