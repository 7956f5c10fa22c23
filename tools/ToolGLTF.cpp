// nodrel-parse: a JSON file through the glTF loader's JSON parser, written
// back compact (text order, duplicate keys kept, numbers in their shortest
// form).
// gltf-info: a JSON summary of a .gltf or .glb document.
// gltf-accessor: the decoded elements of one accessor, one per line.
// gltf-render: a glTF scene drawn headless into a PNG.
// gltf-pose: world matrices, morph weights and joint matrices of a scene at
// given animation times, as JSON.
// gltf-brdf-lut: the BRDF lookup table as float32 (A, B) pairs.
#include <epoxy/gl.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "assets/DoubleText.h"
#include "assets/Nodrel.h"
#include "assets/Scenova.h"
#include "platform/Files.h"
#include "platform/HeadlessGL.h"
#include "platform/ImageCodec.h"
#include "project/OutputChecks.h"
#include "runtime/UnitGLTFOpenGL.h"
#include "runtime/UnitOpenGLBRDFLUTShader.h"
#include "runtime/UnitOpenGLShadingShader.h"
#include "runtime/UnitOpenGLShadowMapBlurShader.h"
#include "runtime/UnitOpenGLShadowMapMultisampleResolveShader.h"
#include "tools/ToolPictures.h"
#include "tools/ToolRegistry.h"

namespace {

using gd::TNodrelItemArray;
using gd::TNodrelItemObject;
using gd::TScenova;

// Only nodrel-parse reads through here, so "-" means standard input for that command alone. A file
// really called "-" can still be given as "./-".
std::vector<std::uint8_t> ReadInput(const std::string& file) {
  if (file == "-") {
    const std::vector<unsigned char> in = gd::tool::ReadStdin();
    return std::vector<std::uint8_t>(in.begin(), in.end());
  }
  return gd::platform::ReadWholeFile(file);
}

// The text goes out by its length, so a NUL byte inside it does not cut the line short. The line
// break is a second write.
void WriteLine(const std::string& text) {
  gd::tool::WriteStdout(text.data(), text.size());
  gd::tool::WriteStdout("\n", 1);
}

// The input stays raw bytes up to NodrelParse, which gets the chosen encoding and flags. Bad
// options throw UsageError before any input is read, so a wrong call never waits on standard
// input.
int NodrelParseCommand(const gd::tool::Arguments& args) {
  // The limit 127 admits seven flag bits, which are cast unchanged to TNodrelParseFlags below.
  const int flags = int(args.Int("--flags", 0, 127, 0));
  gd::TNodrelEncoding encoding = gd::TNodrelEncoding::neAutoDetect;
  // A name's position is cast straight to TNodrelEncoding, so this order has to match the enum's.
  // "utf16le" is found at position 3 and becomes the enumerator with value 3.
  static const char* const kEncodings[] = {"auto", "latin1", "utf8", "utf16le", "utf16be", "utf32le", "utf32be"};
  if (args.Has("--encoding")) {
    const std::string name = args.Value("--encoding");
    const auto known = std::find(std::begin(kEncodings), std::end(kEncodings), name);
    if (known == std::end(kEncodings)) throw gd::tool::UsageError{"unknown encoding: " + name};
    encoding = static_cast<gd::TNodrelEncoding>(known - std::begin(kEncodings));
  }
  const std::string& file = args[0];
  const std::vector<std::uint8_t> bytes = ReadInput(file);
  // The parser gets a view into bytes, not a copy, so bytes has to live at least until the parse
  // is done.
  const auto tree = gd::NodrelParse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                    static_cast<gd::TNodrelParseFlags>(flags), encoding);
  WriteLine(gd::NodrelToCompactJSON(tree.get()));
  return 0;
}

// Used by gltf-info and gltf-accessor, which need no GL context. An empty root becomes the
// directory of the file: "models/a.gltf" run from /work gives /work/models. Failures leave as
// exceptions, unlike in LoadScene, which prints them.
std::unique_ptr<TScenova::TDocument> LoadDocument(const std::string& file, std::string root) {
  if (root.empty()) {
    const auto parent = std::filesystem::absolute(file).parent_path();
    root = parent.string();
  }
  auto doc = std::make_unique<TScenova::TDocument>();
  // Set before LoadFromStream, so the directory is already known while the document is being
  // loaded.
  doc->RootPath = root;
  gd::MemoryStream stream(gd::platform::ReadWholeFile(file));
  doc->LoadFromStream(stream);
  return doc;
}

// Wraps a C++ value in the JSON node of its kind, chosen at compile time. Numbers are stored as
// double, so integers are exact only up to 2^53. Whatever is not arithmetic has to convert to
// std::string.
template <typename T>
std::unique_ptr<gd::TNodrelItem> Value(T v) {
  // bool has to be tested first: it counts as an arithmetic type too, and would otherwise be
  // written as 1 or 0 instead of true or false.
  if constexpr (std::is_same_v<T, bool>) return std::make_unique<gd::TNodrelItemBoolean>(v);
  else if constexpr (std::is_arithmetic_v<T>) return std::make_unique<gd::TNodrelItemNumber>(double(v));
  else return std::make_unique<gd::TNodrelItemString>(std::string(v));
}

// Builds the summary as a tree of JSON nodes and prints it in one go at the end. Each child is
// filled first and then moved into its parent, which owns it from there on, so a child pointer
// must not be used after its Add.
int GLTFInfo(const gd::tool::Arguments& args) {
  const std::string root = args.Value("--root"), file = args[0];
  const auto doc = LoadDocument(file, root);
  TNodrelItemObject out;
  auto asset = std::make_unique<TNodrelItemObject>();
  asset->Add("version", Value(doc->Asset.Version));
  asset->Add("generator", Value(doc->Asset.Generator));
  asset->Add("copyright", Value(doc->Asset.Copyright));
  asset->Add("minVersion", Value(doc->Asset.MinVersion));
  out.Add("asset", std::move(asset));
  auto counts = std::make_unique<TNodrelItemObject>();
  const std::pair<const char*, std::int64_t> listCounts[] = {
      {"accessors", doc->Accessors.Count()}, {"animations", doc->Animations.Count()},
      {"buffers", doc->Buffers.Count()},     {"bufferViews", doc->BufferViews.Count()},
      {"cameras", doc->Cameras.Count()},     {"images", doc->Images.Count()},
      {"materials", doc->Materials.Count()}, {"meshes", doc->Meshes.Count()},
      {"nodes", doc->Nodes.Count()},         {"samplers", doc->Samplers.Count()},
      {"scenes", doc->Scenes.Count()},       {"skins", doc->Skins.Count()},
      {"textures", doc->Textures.Count()}};
  for (const auto& [name, count] : listCounts) counts->Add(name, Value(count));
  out.Add("counts", std::move(counts));
  out.Add("scene", Value(doc->Scene));
  // Both lists take the same path; comparing the loop pointer with the first list's address picks
  // the key.
  for (const auto* list : {&doc->ExtensionsUsed, &doc->ExtensionsRequired}) {
    auto a = std::make_unique<TNodrelItemArray>();
    for (const std::string& e : *list) a->Add(Value(e));
    out.Add(list == &doc->ExtensionsUsed ? "extensionsUsed" : "extensionsRequired", std::move(a));
  }
  auto buffers = std::make_unique<TNodrelItemArray>();
  // The length the document states stands next to the number of bytes actually held, so a short or
  // unloaded buffer shows up as two different numbers.
  for (const auto& b : doc->Buffers) {
    auto o = std::make_unique<TNodrelItemObject>();
    o->Add("declared", Value(b->ByteLength));
    o->Add("loaded", Value(b->Data.Bytes().size()));
    buffers->Add(std::move(o));
  }
  out.Add("buffers", std::move(buffers));
  auto accessors = std::make_unique<TNodrelItemArray>();
  static const char* const kTypes[] = {"NONE", "SCALAR", "VEC2", "VEC3", "VEC4", "MAT2", "MAT3", "MAT4"};
  for (const auto& a : doc->Accessors) {
    auto o = std::make_unique<TNodrelItemObject>();
    o->Add("componentType", Value(std::uint16_t(a->ComponentType)));
    // The enum value indexes kTypes, so the table has to keep the enum's order. The cast to size_t
    // turns a negative value into a huge one, so the single comparison with 8 catches both ends
    // and gives "NONE".
    o->Add("type", Value(std::size_t(a->Type_) < 8 ? kTypes[std::size_t(a->Type_)] : "NONE"));
    o->Add("count", Value(a->Count));
    o->Add("normalized", Value(a->Normalized));
    o->Add("sparse", Value(a->Sparse.Count));
    accessors->Add(std::move(o));
  }
  out.Add("accessors", std::move(accessors));
  auto images = std::make_unique<TNodrelItemArray>();
  for (const auto& image : doc->Images) {
    auto o = std::make_unique<TNodrelItemObject>();
    // Added outside the try block, so an image that cannot be read still has this key, followed by
    // "error" in place of "bytes".
    o->Add("external", Value(image->IsExternalResource()));
    try {
      gd::MemoryStream data;
      image->GetResourceData(data);
      o->Add("bytes", Value(data.Bytes().size()));
    } catch (const std::exception& e) {  // reported per image, the summary goes on
      o->Add("error", Value(std::string(e.what())));
    }
    images->Add(std::move(o));
  }
  out.Add("images", std::move(images));
  WriteLine(gd::NodrelToCompactJSON(&out));
  return 0;
}

// Puts n floats on one line with single spaces between them. Each float is widened to double
// before it is formatted, so 0.1f is passed on as about 0.100000001490116, not as 0.1. JSONFloat
// formats the float itself and gives 0.1.
std::string Join(const float* v, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s.push_back(' ');
    s += gd::DoubleToString(double(v[i]));
  }
  return s;
}

// The shape and the form of the index are checked before the document is loaded, the index against
// the accessor count after it. All lines gather in one string, so a decode that throws leaves
// standard output empty.
int GLTFAccessor(const gd::tool::Arguments& args) {
  const std::string file = args[0], index = args[1], shape = args.Value("--shape", "double"), root = args.Value("--root");
  const bool forVertex = args.Has("--vertex");
  static const char* const kShapes[] = {"double", "float", "uint32", "vec2", "vec3", "vec4", "color", "mat4", "uvec4"};
  // Turns down a bad shape before any file is read. A new shape needs an entry in kShapes as well
  // as a branch below.
  if (std::find(std::begin(kShapes), std::end(kShapes), shape) == std::end(kShapes))
    throw gd::tool::UsageError{"--shape: unknown shape " + gd::tool::Shown(shape)};
  const auto accessor = gd::tool::IntArgument("INDEX", index, 0, INT32_MAX);
  const auto doc = LoadDocument(file, root);
  // Indices start at 0, so with 3 accessors 2 is the last one accepted and 3 is refused here.
  if (accessor >= doc->Accessors.Count())
    throw std::runtime_error("INDEX: the document has " + std::to_string(doc->Accessors.Count()) + " accessors");
  // This refers into the document, so doc has to stay alive until the decoding is finished.
  const TScenova::TAccessor& a = doc->Accessors.GetItem(accessor);
  std::string out;
  auto line = [&](const std::string& s) {
    out += s;
    out.push_back('\n');
  };
  if (shape == "double") {
    for (double v : a.DecodeAsDoubleArray(forVertex)) line(gd::DoubleToString(v));
  } else if (shape == "float") {
    for (float v : a.DecodeAsFloatArray(forVertex)) line(Join(&v, 1));
  } else if (shape == "uint32") {
    for (std::uint32_t v : a.DecodeAsUInt32Array(forVertex)) line(std::to_string(v));
  } else if (shape == "vec2") {
    for (const auto& v : a.DecodeAsVector2Array(forVertex)) line(Join(v.data(), 2));
  } else if (shape == "vec3") {
    for (const auto& v : a.DecodeAsVector3Array(forVertex)) line(Join(v.data(), 3));
  } else if (shape == "vec4") {
    for (const auto& v : a.DecodeAsVector4Array(forVertex)) line(Join(v.data(), 4));
  } else if (shape == "color") {
    for (const auto& v : a.DecodeAsColorArray(forVertex)) line(Join(v.data(), 4));
  } else if (shape == "mat4") {
    // The 16 elements come out in the order the matrix stores them, with no transposing.
    for (const auto& v : a.DecodeAsMatrix4x4Array(forVertex)) line(Join(v.data(), 16));
  } else if (shape == "uvec4") {
    for (const auto& v : a.DecodeAsUInt32Vector4Array(forVertex))
      line(std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + " " + std::to_string(v[3]));
  } else {
    // Reached only if a name is added to kShapes without a branch for it here.
    throw gd::tool::UsageError{"unknown shape: " + shape};
  }
  gd::tool::WriteStdout(out.data(), out.size());
  return 0;
}


// ---- gltf-render, gltf-pose, gltf-brdf-lut

using gd::tool::UsageError;

// The whole text has to be a decimal integer within low..high, both ends included. from_chars
// takes no leading space or plus sign, and the end check refuses leftovers such as the "x" in
// "12x". Empty text and numbers too large for 64 bits are reported as not an integer.
std::int64_t ParseInteger(const std::string& text, const std::string& option, std::int64_t low, std::int64_t high) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    throw UsageError{option + ": not an integer: " + text};
  if (value < low || value > high)
    throw UsageError{option + ": " + text + " is outside " + std::to_string(low) + ".." + std::to_string(high)};
  return value;
}

// Takes fractions, exponents and negative times, such as "-1.5e2". from_chars also accepts "inf"
// and "nan", hence the isfinite test; a NaN would slip through the 1e9 comparison, which is false
// for it.
double ParseSeconds(const std::string& text, const std::string& option) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || std::fabs(value) > 1e9)
    throw UsageError{option + ": not a time in seconds (|S| <= 1e9): " + text};
  return value;
}

// Options shared by gltf-pose and gltf-render. Both commands let -1 through for scene and
// animation and hand the numbers to SetScene and SetAnimation as they are.
struct GLTFSceneOptions {
  std::string file;
  std::int64_t scene = -1;
  std::int64_t animation = 0;
};

// The renderer's programs, made once per command.
struct GLTFPrograms {
  // The index is made of two bits: i >= 2 sets the first constructor argument and an odd i the
  // second, so index 3 has both and index 0 neither. The third argument separates shadow programs
  // from colour ones. Draw and RenderShadowMaps receive the four in index order, so the numbering
  // here and the calls there have to change together.
  std::unique_ptr<gd::TShadingShader> colour[4], shadow[4];
  std::unique_ptr<gd::TShadowMapMultisampleResolveShader> resolve;
  std::unique_ptr<gd::TShadowMapBlurShader> blur;
  // Needs a current GL context, and the programs must be gone before that context is. GLTFRender
  // ensures this by declaring them in a block inside the context's lifetime.
  GLTFPrograms() {
    for (int i = 0; i < 4; ++i) {
      colour[i] = std::make_unique<gd::TShadingShader>(i >= 2, i % 2 == 1, false);
      shadow[i] = std::make_unique<gd::TShadingShader>(i >= 2, i % 2 == 1, true);
    }
    resolve = std::make_unique<gd::TShadowMapMultisampleResolveShader>();
    blur = std::make_unique<gd::TShadowMapBlurShader>();
  }
};

// Loads and uploads; prints the failure and returns null when it fails.
std::unique_ptr<gd::TGLTFOpenGL> LoadScene(const char* command, const std::string& file, std::int32_t shadowMapSize) {
  auto scene = std::make_unique<gd::TGLTFOpenGL>();
  try {
    std::vector<std::uint8_t> bytes = gd::platform::ReadWholeFile(file);
    // The directory and the shadow map size are set before loading and uploading, so both steps
    // find them in place.
    scene->RootPath = std::filesystem::absolute(std::filesystem::path(file)).parent_path().string();
    scene->ShadowMapSize = shadowMapSize;
    gd::MemoryStream stream(std::move(bytes));
    scene->LoadFromStream(stream);
    // The render engine's default light for documents without lights.
    scene->AddDefaultDirectionalLight(0.33333334f, -0.6666667f, -0.6666667f, 1.7f, 1.15f, 0.7f);
    // Comes last so that the default light added above is part of what is uploaded. It needs a
    // current GL context, which both callers create before they call LoadScene.
    scene->Upload();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "glimmerdock-tool %s: %s: %s\n", command, file.c_str(), e.what());
    return nullptr;
  }
  return scene;
}

// The order matters: Update works from Time, and UploadGPUData sends what Update produced. Time is
// a float, whose steps near the limit of 1e9 seconds are 64 seconds wide, so --loop wraps the time
// as a double before it gets here.
void PoseAt(gd::TGLTFOpenGL::TInstance& instance, double seconds) {
  instance.Time = static_cast<float>(seconds);
  instance.Update();
  instance.UploadGPUData();
}

// JSON has no NaN or infinity, so those become null. to_chars writes the shortest text that reads
// back as the same float, which fits easily in 32 characters.
std::string JSONFloat(float v) {
  if (!std::isfinite(v)) return "null";
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, end);
}

// Writes a flat array of 16 numbers in storage order, the same layout that FrameBoundingBox fills
// by index.
std::string JSONMatrix(const gd::TGLTFMatrix4x4& m) {
  std::string out = "[";
  for (std::size_t i = 0; i < 16; ++i) out += (i ? "," : "") + JSONFloat(m[i]);
  return out + "]";
}

// Poses one instance at each requested time in turn and reads the results back from it. The JSON
// is built completely before it is written, so a failure on the way prints no partial document.
int GLTFPose(const gd::tool::Arguments& args) {
  GLTFSceneOptions o;
  o.file = args[0];
  std::vector<double> times;
  if (args.Has("--seconds")) {
    const std::string list = args.Value("--seconds");
    std::size_t start = 0;
    // For "0,0.5" the first comma is at 1, giving "0", and start moves to 2. The next search finds
    // none; npos - start is then a huge length, which substr cuts at the end of the text, giving
    // "0.5". An empty piece, as after a trailing comma, is refused by ParseSeconds.
    while (true) {
      const std::size_t comma = list.find(',', start);
      times.push_back(ParseSeconds(list.substr(start, comma - start), "--seconds"));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (times.size() > 100000) throw UsageError{"--seconds: at most 100000 times"};
  }
  if (args.Has("--scene")) o.scene = ParseInteger(args.Value("--scene"), "--scene", -1, 1 << 30);
  if (args.Has("--animation")) o.animation = ParseInteger(args.Value("--animation"), "--animation", -1, 1 << 30);
  if (times.empty()) throw UsageError{"--seconds is required"};
  // Declared before the scene and the instance, so it is destroyed after them even when an
  // exception ends the command.
  gd::platform::HeadlessGLContext context;
  // Nothing is drawn here, so the shadow maps get the smallest size that gltf-render accepts too.
  std::unique_ptr<gd::TGLTFOpenGL> scene = LoadScene("gltf-pose", o.file, 16);
  if (!scene) return 1;
  auto instance = scene->AcquireInstance();
  instance->SetScene(o.scene);
  instance->SetAnimation(o.animation);
  // Scene and animation are read back from the instance, so the output shows what it holds after
  // the two setters, not what was asked for.
  std::string out = "{\"scene\":" + std::to_string(instance->Scene) + ",\"animation\":" +
                    std::to_string(instance->Animation) + ",\"poses\":[";
  for (std::size_t t = 0; t < times.size(); ++t) {
    // Node matrices and weights belong to the instance and change with each pose, so they are
    // written out before the next time is set.
    PoseAt(*instance, times[t]);
    out += t ? ",{" : "{";
    out += "\"seconds\":" + JSONFloat(float(times[t])) + ",\"nodes\":[";
    for (std::size_t n = 0; n < instance->Nodes.size(); ++n) {
      const auto& node = instance->Nodes[n];
      out += (n ? ",{\"world\":" : "{\"world\":") + JSONMatrix(node.WorldMatrix) + ",\"weights\":[";
      for (std::size_t w = 0; w < node.CurrentWeights.size(); ++w) out += (w ? "," : "") + JSONFloat(node.CurrentWeights[w]);
      out += "]}";
    }
    out += "],\"skins\":[";
    for (std::size_t s = 0; s < scene->Skins.size(); ++s) {
      const auto& skin = scene->Skins[s];
      out += s ? ",[" : "[";
      for (std::size_t j = 0; j < skin.Joints.size(); ++j) {
        // A joint matrix is the joint node's world matrix times its inverse bind matrix. A joint
        // that names no existing node gives an identity matrix, so position j in the output still
        // matches joint j of the skin.
        const std::int64_t node = skin.Joints[j];
        const gd::TGLTFMatrix4x4 m = node >= 0 && node < std::int64_t(instance->Nodes.size())
                                         ? gd::GLTFMatrixProduct(instance->Nodes[std::size_t(node)].WorldMatrix,
                                                                 skin.InverseBindMatrices[j])
                                         : gd::GLTFMatrix4x4Identity();
        out += (j ? "," : "") + JSONMatrix(m);
      }
      out += "]";
    }
    out += "]}";
  }
  out += "]}\n";
  // The instance came from the scene, so it goes first, and both go while the GL context still
  // exists.
  instance.reset();
  scene.reset();
  gd::tool::WriteStdout(out.data(), out.size());
  return 0;
}

// A camera that frames the scene's bounding box from +z (reversed-Z
// infinite projection, as the engine's own camera).
void FrameBoundingBox(const gd::TGLTFBoundingBox& box, float aspect, gd::TGLTFMatrix4x4& view,
                      gd::TGLTFMatrix4x4& projection) {
  // Used when the box has no extent to go by: a sphere of radius 1 around the origin.
  gd::TGLTFVector3 centre{0, 0, 0};
  float radius = 1.0f;
  if (box.Min[0] <= box.Max[0] && std::isfinite(box.Min[0]) && std::isfinite(box.Max[0])) {
    float r2 = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      centre[k] = (box.Min[k] + box.Max[k]) * 0.5f;
      // Each axis adds the square of half its length, so the radius is half the box's diagonal. A
      // box of 2 by 2 by 2 adds 1 per axis and gives sqrt(3), about 1.73.
      r2 += (box.Max[k] - box.Min[k]) * (box.Max[k] - box.Min[k]) * 0.25f;
    }
    // A scene that is a single point would give radius 0 and put the camera on its own target; the
    // lower limit prevents that.
    radius = std::max(std::sqrt(r2), 1e-3f);
  }
  const float fov = 45.0f * 3.14159265f / 180.0f;
  // At radius / sin(fov / 2) the sphere just touches the edges of the 45 degree view, and 1.05
  // leaves a small margin. Radius 1 gives about 2.61 * 1.05 = 2.74.
  const float distance = radius / std::sin(fov / 2) * 1.05f;
  view = gd::GLTFMatrix4x4LookAt({centre[0], centre[1], centre[2] + distance}, centre, {0, 1, 0});
  const float f = 1.0f / std::tan(fov / 2);
  projection = gd::TGLTFMatrix4x4{};
  projection[0] = f / aspect;
  projection[5] = f;
  // This makes w the distance in front of the camera. Element 10 stays 0, so depth is element 14
  // divided by that distance: 1 at the near plane, falling towards 0 far away.
  projection[11] = -1.0f;
  // The near plane lies halfway between the camera and the sphere. With radius 1 and distance 2.74
  // that is about 0.87.
  projection[14] = std::max(distance - radius, radius * 1e-3f) * 0.5f;
}

// Options are parsed and the output path is checked before any GL work. Then the scene is loaded,
// posed, given a camera, drawn into the context's own framebuffer and read back. The GL objects
// live in an inner block, so they are gone before the PNG is written.
int GLTFRender(const gd::tool::Arguments& args) {
  GLTFSceneOptions o;
  o.file = args[0];
  const std::string output = args[1], cameraNode = args.Value("--camera");
  std::int64_t width = 256, height = 256, shadowMapSize = 2048;
  double seconds = 0;
  if (args.Has("--size")) {
    const std::string text = args.Value("--size");
    const std::size_t x = text.find('x');
    if (x == std::string::npos) throw UsageError{"--size: expected WxH: " + text};
    // "640x480" splits at the first x into "640" and "480". In "1x2x3" the height would be "2x3",
    // which ParseInteger refuses.
    width = ParseInteger(text.substr(0, x), "--size width", 1, 8192);
    height = ParseInteger(text.substr(x + 1), "--size height", 1, 8192);
  }
  if (args.Has("--seconds")) seconds = ParseSeconds(args.Value("--seconds"), "--seconds");
  if (args.Has("--scene")) o.scene = ParseInteger(args.Value("--scene"), "--scene", -1, 1 << 30);
  if (args.Has("--animation")) o.animation = ParseInteger(args.Value("--animation"), "--animation", -1, 1 << 30);
  if (args.Has("--shadow-map-size"))
    shadowMapSize = ParseInteger(args.Value("--shadow-map-size"), "--shadow-map-size", 16, 16384);
  const bool loop = args.Has("--loop"), shadows = args.Has("--shadows");
  gd::CheckOutputFile(output, {.Files = {o.file}});

  gd::platform::HeadlessGLContext context(gd::platform::HeadlessGLOptions{
      .pbufferWidth = static_cast<int>(width), .pbufferHeight = static_cast<int>(height)});
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // A new context's viewport starts at the size of its drawing surface, so a surface smaller than
  // requested shows here, before anything is drawn into it.
  if (viewport[2] != width || viewport[3] != height) {
    std::fprintf(stderr, "glimmerdock-tool gltf-render: the GL driver cannot draw %lldx%lld pixels\n",
                 static_cast<long long>(width), static_cast<long long>(height));
    return 1;
  }
  // The sizes are 64-bit, so the largest image, 8192 by 8192 at 4 bytes per pixel, is 268435456
  // bytes without overflow.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4));
  {
    std::unique_ptr<gd::TGLTFOpenGL> scene = LoadScene("gltf-render", o.file, static_cast<std::int32_t>(shadowMapSize));
    if (!scene) return 1;
    GLTFPrograms programs;
    // No environment map is bound, so the image light is zero and the BRDF
    // table (a second of llvmpipe time) is not needed.
    GLuint lut = 0;
    GLuint identitySSBO = 0;
    static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glGenBuffers(1, &identitySSBO);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, identitySSBO);
    glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof kIdentity, kIdentity, GL_STATIC_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);

    auto instance = scene->AcquireInstance();
    instance->SetScene(o.scene);
    instance->SetAnimation(o.animation);
    double a = seconds;
    if (loop && instance->Animation >= 0) {
      const double s = scene->GetAnimationStartTime(instance->Animation);
      const double e = scene->GetAnimationEndTime(instance->Animation);
      // Wraps the time into the animation's range. With start 1, end 3 and time 6, 5 seconds have
      // passed, floor(5 / 2) = 2 whole rounds are removed, and the result is 2. floor rounds down,
      // so time 0 also lands in range, at 2. An animation without length is left alone, as it
      // would divide by zero.
      if (s < e) a = s + (a - s) - (e - s) * std::floor((a - s) / (e - s));
    }
    // Posing comes before the camera lookup, the shadow pass and the drawing, which all work on
    // this instance.
    PoseAt(*instance, a);

    gd::TGLTFMatrix4x4 view, projection;
    bool reversed = true;
    if (!cameraNode.empty()) {
      // A node name wins over a number: a node called "3" is taken before node index 3. Text that
      // is neither leaves node negative for GetCamera.
      std::int64_t node = scene->GetNodeIndex(cameraNode);
      if (node < 0) {
        std::int64_t index = -1;
        const auto [end, ec] = std::from_chars(cameraNode.data(), cameraNode.data() + cameraNode.size(), index);
        if (ec == std::errc() && end == cameraNode.data() + cameraNode.size()) node = index;
      }
      if (!instance->GetCamera(node, view, projection, true)) {
        std::fprintf(stderr, "glimmerdock-tool gltf-render: --camera: no camera node %s\n", cameraNode.c_str());
        return 1;
      }
      reversed = projection[11] != 0.0f;  // orthographic projections keep their depth range
    } else {
      FrameBoundingBox(scene->BoundingBox, float(width) / float(height), view, projection);
    }
    const gd::TGLTFMatrix4x4 model = gd::GLTFMatrix4x4Identity();
    for (auto& p : programs.colour) {
      // Uniform values belong to one program, so each of the four has to be bound while its own
      // are set. uShadows follows the same option that decides whether the shadow pass runs.
      p->Bind();
      glUniform1i(p->uEnvMapMaxLevel, 16);
      glUniform1i(p->uShadows, shadows ? 1 : 0);
      p->Unbind();
    }
    // The buffer with the single identity matrix stays on binding point 6 through both the shadow
    // pass and Draw, and is unbound after them.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, identitySSBO);
    if (shadows) {
      glEnable(GL_CULL_FACE);
      instance->RenderShadowMaps(model, view, projection, programs.resolve.get(), programs.blur.get(),
                                 programs.shadow[0].get(), programs.shadow[1].get(), programs.shadow[2].get(),
                                 programs.shadow[3].get(), 3);
    }
    // The shadow pass may leave its own target and viewport behind, so both are set again for the
    // picture.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    glClearColor(0, 0, 0, 1);
    // glClear obeys the write masks; with one left off, the matching buffer would keep its old
    // contents.
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Reversed depth has 1 near and 0 far, so the buffer is cleared to 0 and the greater value
    // wins. Otherwise the usual GL range applies, cleared to 1 with the smaller value winning.
    // Clip range, clear value and comparison have to change together, or every fragment could fail
    // the depth test.
    if (reversed) {
      glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
      glClearDepth(0.0);
      glDepthFunc(GL_GREATER);
    } else {
      glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
      glClearDepth(1.0);
      glDepthFunc(GL_LESS);
    }
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, lut);
    instance->Draw(model, view, projection, programs.colour[0].get(), programs.colour[1].get(),
                   programs.colour[2].get(), programs.colour[3].get(), 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL delivers the bottom row first, and the pixels go to WriteFramebufferAsPNG in that order.
    glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glDeleteBuffers(1, &identitySSBO);
    instance.reset();
    scene.reset();
  }
  gd::tool::WriteFramebufferAsPNG(output, pixels, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  return 0;
}

// Renders the table into a float texture, reads it back and keeps two of the four channels. The
// file is bare floats in the machine's byte order, without a header, 8 bytes per texel.
int GLTFBRDFLUT(const gd::tool::Arguments& args) {
  gd::platform::HeadlessGLContext context;
  std::vector<float> rgba(static_cast<std::size_t>(gd::kBRDFLUTSize) * gd::kBRDFLUTSize * 4);
  {
    gd::TBRDFLUTShader shader;
    GLuint texture = gd::RenderBRDFLUT(shader);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
  }
  // Row 0 (lowest nDotV) first, (A, B) per texel.
  std::vector<float> pairs(rgba.size() / 2);
  // i counts texels, since pairs holds two floats for each. Texel 3 copies rgba[12] and rgba[13]
  // to pairs[6] and pairs[7]; the other two channels are dropped.
  for (std::size_t i = 0; i < pairs.size() / 2; ++i) {
    pairs[i * 2] = rgba[i * 4];
    pairs[i * 2 + 1] = rgba[i * 4 + 1];
  }
  gd::platform::ReplaceFileAtomically(args[0], pairs.data(), pairs.size() * sizeof(float), gd::platform::kDataFileMode);
  return 0;
}

}  // namespace

// The encoding names are repeated from kEncodings, so a new one has to be added in both places.
GD_TOOL_COMMAND("nodrel-parse", "[--flags N] [--encoding auto|latin1|utf8|utf16le|utf16be|utf32le|utf32be] FILE|-",
                NodrelParseCommand);
GD_TOOL_COMMAND("gltf-info", "[--root DIR] FILE.gltf|FILE.glb", GLTFInfo);
// The shapes are listed here, in kShapes and in the branches of GLTFAccessor; a new one needs all
// three.
GD_TOOL_COMMAND("gltf-accessor",
                "FILE INDEX [--shape double|float|uint32|vec2|vec3|vec4|uvec4|color|mat4] [--vertex] [--root DIR]",
                GLTFAccessor);
// Without options the picture is 256x256 at time 0 with animation 0. Each side may be 1 to 8192
// pixels and the shadow map size 16 to 16384.
GD_TOOL_COMMAND("gltf-render",
                "FILE OUT.png [--size WxH] [--seconds S] [--scene N] [--animation N] [--loop] [--camera NODE] "
                "[--shadows] [--shadow-map-size N]",
                GLTFRender);
// --seconds stands without brackets because GLTFPose refuses to run without it.
GD_TOOL_COMMAND("gltf-pose", "FILE --seconds S[,S...] [--scene N] [--animation N]", GLTFPose);
GD_TOOL_COMMAND("gltf-brdf-lut", "OUT.raw", GLTFBRDFLUT);
