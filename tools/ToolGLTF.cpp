// nodrel-parse: a JSON file through the glTF loader's JSON parser, written
// back compact (text order, duplicate keys kept, numbers in their shortest
// form).
// gltf-info: a JSON summary of a .gltf or .glb document.
// gltf-accessor: the decoded elements of one accessor, one per line.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <iterator>
#include <stdexcept>

#include "assets/DoubleText.h"
#include "assets/Nodrel.h"
#include "assets/Scenova.h"
#include "platform/Files.h"
#include "tools/ToolRegistry.h"

namespace {

using gd::TNodrelItemArray;
using gd::TNodrelItemObject;
using gd::TScenova;

std::vector<std::uint8_t> ReadInput(const std::string& file) {
  if (file == "-") {
    const std::vector<unsigned char> in = gd::tool::ReadStdin();
    return std::vector<std::uint8_t>(in.begin(), in.end());
  }
  return gd::platform::ReadWholeFile(file);
}

void WriteLine(const std::string& text) {
  gd::tool::WriteStdout(text.data(), text.size());
  gd::tool::WriteStdout("\n", 1);
}

int NodrelParseCommand(const std::vector<std::string>& args) {
  int flags = 0;
  gd::TNodrelEncoding encoding = gd::TNodrelEncoding::neAutoDetect;
  std::string file;
  static const char* const kEncodings[] = {"auto", "latin1", "utf8", "utf16le", "utf16be", "utf32le", "utf32be"};
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--flags") {
      flags = int(gd::tool::IntArgument("--flags", gd::tool::OptionValue(args, i), 0, 127));
    } else if (args[i] == "--encoding") {
      const std::string& name = gd::tool::OptionValue(args, i);
      bool known = false;
      for (int e = 0; e < 7; ++e)
        if (name == kEncodings[e]) {
          encoding = static_cast<gd::TNodrelEncoding>(e);
          known = true;
        }
      if (!known) throw gd::tool::UsageError{"unknown encoding: " + name};
    } else if (file.empty() && (args[i] == "-" || args[i][0] != '-')) {
      file = args[i];
    } else {
      throw gd::tool::UsageError{"unknown option: " + args[i]};
    }
  }
  if (file.empty()) throw gd::tool::UsageError{"no input"};
  const std::vector<std::uint8_t> bytes = ReadInput(file);
  const auto tree = gd::NodrelParse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                    static_cast<gd::TNodrelParseFlags>(flags), encoding);
  WriteLine(gd::NodrelToCompactJSON(tree.get()));
  return 0;
}

std::unique_ptr<TScenova::TDocument> LoadDocument(const std::string& file, std::string root) {
  if (root.empty()) {
    const auto parent = std::filesystem::absolute(file).parent_path();
    root = parent.string();
  }
  auto doc = std::make_unique<TScenova::TDocument>();
  doc->RootPath = root;
  gd::MemoryStream stream(gd::platform::ReadWholeFile(file));
  doc->LoadFromStream(stream);
  return doc;
}

template <typename T>
std::unique_ptr<gd::TNodrelItem> Value(T v) {
  if constexpr (std::is_same_v<T, bool>) return std::make_unique<gd::TNodrelItemBoolean>(v);
  else if constexpr (std::is_arithmetic_v<T>) return std::make_unique<gd::TNodrelItemNumber>(double(v));
  else return std::make_unique<gd::TNodrelItemString>(std::string(v));
}

int GLTFInfo(const std::vector<std::string>& args) {
  std::string root, file;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--root" && i + 1 < args.size()) root = args[++i];
    else if (file.empty() && args[i][0] != '-') file = args[i];
    else throw gd::tool::UsageError{"unknown option: " + args[i]};
  }
  if (file.empty()) throw gd::tool::UsageError{"no input"};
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
  for (const auto* list : {&doc->ExtensionsUsed, &doc->ExtensionsRequired}) {
    auto a = std::make_unique<TNodrelItemArray>();
    for (const std::string& e : *list) a->Add(Value(e));
    out.Add(list == &doc->ExtensionsUsed ? "extensionsUsed" : "extensionsRequired", std::move(a));
  }
  auto buffers = std::make_unique<TNodrelItemArray>();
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

std::string Join(const float* v, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s.push_back(' ');
    s += gd::DoubleToString(double(v[i]));
  }
  return s;
}

int GLTFAccessor(const std::vector<std::string>& args) {
  std::string file, index, shape = "double", root;
  bool forVertex = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--shape") shape = gd::tool::OptionValue(args, i);
    else if (args[i] == "--vertex") forVertex = true;
    else if (args[i] == "--root") root = gd::tool::OptionValue(args, i);
    else if (file.empty() && args[i][0] != '-') file = args[i];
    else if (index.empty() && args[i][0] != '-') index = args[i];
    else throw gd::tool::UsageError{"unknown option: " + args[i]};
  }
  if (file.empty() || index.empty()) throw gd::tool::UsageError{"FILE and INDEX are needed"};
  static const char* const kShapes[] = {"double", "float", "uint32", "vec2", "vec3", "vec4", "color", "mat4", "uvec4"};
  if (std::find(std::begin(kShapes), std::end(kShapes), shape) == std::end(kShapes))
    throw gd::tool::UsageError{"--shape: unknown shape " + gd::tool::Shown(shape)};
  const auto accessor = gd::tool::IntArgument("INDEX", index, 0, INT32_MAX);
  const auto doc = LoadDocument(file, root);
  if (accessor >= doc->Accessors.Count())
    throw std::runtime_error("INDEX: the document has " + std::to_string(doc->Accessors.Count()) + " accessors");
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
    for (const auto& v : a.DecodeAsMatrix4x4Array(forVertex)) line(Join(v.data(), 16));
  } else if (shape == "uvec4") {
    for (const auto& v : a.DecodeAsUInt32Vector4Array(forVertex))
      line(std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + " " + std::to_string(v[3]));
  } else {
    throw gd::tool::UsageError{"unknown shape: " + shape};
  }
  gd::tool::WriteStdout(out.data(), out.size());
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("nodrel-parse", "[--flags N] [--encoding auto|latin1|utf8|utf16le|utf16be|utf32le|utf32be] FILE|-",
                NodrelParseCommand);
GD_TOOL_COMMAND("gltf-info", "[--root DIR] FILE.gltf|FILE.glb", GLTFInfo);
GD_TOOL_COMMAND("gltf-accessor",
                "FILE INDEX [--shape double|float|uint32|vec2|vec3|vec4|uvec4|color|mat4] [--vertex] [--root DIR]",
                GLTFAccessor);
