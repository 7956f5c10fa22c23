// The sections "shaders" and "scenes", with the scenes' envelopes and
// camera paths.
#include <algorithm>
#include <cstdio>
#include <string>

#include "project/GLEnumNames.h"
#include "project/ProjectFileSections.h"

namespace gd {

using namespace projectfile;

namespace {

// Converts shader and scene records to JSON objects and back, including each scene's envelopes and
// camera path. When reading, an intake settles the identifier of each element before its record is
// filled, and absent members get the defaults given here. Shaders have to be read before scenes,
// because a combining load translates the scenes' references through the remap tables. The flag
// and interpolation tables serve both directions, so a changed entry alters what is written as
// well as what is understood.
struct TShaderFlagKey {
  const char* key;
  std::uint32_t bit;
  bool defaultValue;
};
constexpr TShaderFlagKey kShaderFlagKeys[] = {
    {"processonce", ShaderFlagProcessOnce, false},
    {"blending", ShaderFlagBlending, true},
    {"depthtest", ShaderFlagDepthTest, false},
    {"depthwrite", ShaderFlagDepthWrite, false},
    {"colorwritered", ShaderFlagColorWriteRed, true},
    {"colorwritegreen", ShaderFlagColorWriteGreen, true},
    {"colorwriteblue", ShaderFlagColorWriteBlue, true},
    {"colorwritealpha", ShaderFlagColorWriteAlpha, true},
    {"cullface", ShaderFlagCullFace, false},
    {"staticresource", ShaderFlagStaticResource, false},
};

// Links a word to the primitive number stored in the shader. The numbers are OpenGL's primitive
// modes, apart from -1 for "default", which the writer turns back into that word.
struct TWord {
  const char* text;
  std::int32_t value;
};
// The lower-case primitive words the reader accepts besides the GL names.
constexpr TWord kPrimitiveWords[] = {
    {"points", 0},          {"lines", 1},
    {"line_loop", 2},       {"line_strip", 3},
    {"triangles", 4},       {"triangle_strip", 5},
    {"triangle_fan", 6},    {"lines_adjacency", 10},
    {"line_strip_adjacency", 11}, {"triangles_adjacency", 12},
    {"triangle_strip_adjacency", 13}, {"default", -1},
};
// The position of a word is the value stored in a node, for example 2 for "cosine". Inserting or
// reordering words would change the meaning of stored values.
constexpr const char* kEnvelopeInterpolations[] = {"none", "linear", "cosine", "cubic", "nonuniformcatmullrom",
                                                   "uniformcatmullrom"};
// Camera nodes have their own numbering: 2 is the spline here but "cosine" in the envelope table,
// so the two tables cannot be swapped.
constexpr const char* kCameraInterpolations[] = {"none", "linear", "kochanekbartelsspline"};
// The order has to agree with the qqm constants, since the index found here is stored directly as
// the quantization mode.
constexpr const char* kQuantizationModes[] = {"8bit", "9bit", "16bit", "32bitfloat"};

// Index of text in words (exact, case-sensitive), or otherValue.
template <std::size_t N>
std::uint8_t WordIndex(const std::string& text, const char* const (&words)[N], std::uint8_t otherValue) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text == words[i]) return static_cast<std::uint8_t>(i);
  }
  return otherValue;
}

// The reverse of WordIndex. A value past the end of the table gives otherText instead of reading
// outside it: 9 with the six envelope words gives "none".
template <std::size_t N>
const char* WordOf(std::uint8_t value, const char* const (&words)[N], const char* otherText) {
  return value < N ? words[value] : otherText;
}

std::int32_t ReadPrimitiveType(const std::string& text) {
  for (const TWord& word : kPrimitiveWords) {
    if (text == word.text) return word.value;
  }
  // Text that is not in the table, such as an upper-case GL name, is left to the general name
  // lookup.
  return NameToPrimitiveType(text);
}

// Six hexadecimal digits RRGGBB; the record keeps red in the low byte.
constexpr std::int32_t kDefaultShaderColor = 0x008000;

// Exchanges bits 0 to 7 with bits 16 to 23 and leaves the others alone, so 0x00FF8000 becomes
// 0x000080FF. Applying it twice restores the value, which is why reading and writing share it.
std::uint32_t SwapRedBlue(std::uint32_t v) { return (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu); }

// Text is read as RRGGBB and then swapped: "ff8000" gives 0x000080FF. Shorter text fills the low
// digits, so "ff" means blue. The default can be returned without a swap because its red and blue
// are both zero.
std::int32_t ReadColor(const std::string& text) {
  // A 32-bit hexadecimal integer: 1 to 8 digits, nothing else.
  if (text.empty() || text.size() > 8) return kDefaultShaderColor;
  std::uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return kDefaultShaderColor;
    // Each digit shifts the earlier ones up by four bits; the length limit of eight digits is what
    // keeps the first one from being shifted out of the 32 bits.
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return static_cast<std::int32_t>(SwapRedBlue(value));
}

// The mask drops the top byte, which leaves exactly six digits and the terminator for the 8-byte
// buffer. The record 0x000080FF gives "ff8000", and so does 0x800080FF, because a top byte read
// from eight-digit text is not written.
std::string WriteColor(std::int32_t color) {
  char text[8];
  std::snprintf(text, sizeof text, "%06x", SwapRedBlue(static_cast<std::uint32_t>(color) & 0xFFFFFFu));
  return text;
}

// Fills everything except the identifier, which the caller has already set from the intake.
void ReadShader(const TTarvoJSONItemObject& item, TShader& shader) {
  shader.Name = GetString(item, "name", "");
  // Starts from no flags so that the table alone decides: a shader without any flag member ends
  // with blending and the four color write bits set, while an explicit false leaves its bit clear.
  shader.Flags = 0;
  for (const TShaderFlagKey& flag : kShaderFlagKeys) {
    if (GetBoolean(item, flag.key, flag.defaultValue)) shader.Flags |= flag.bit;
  }
  shader.PrimitiveType = ReadPrimitiveType(GetString(item, "primitivetype", "default"));
  shader.VertexCount = TruncInt32(GetNumber(item, "vertexcount", 1));
  shader.PatchVertexCount = TruncInt32(GetNumber(item, "patchvertexcount", 4));
  shader.IterationCount = TruncInt32(GetNumber(item, "iterationcount", 1));
  shader.InstanceCount = TruncInt32(GetNumber(item, "instancecount", 0));
  shader.ComputeShaderCountGroupsX = TruncInt32(GetNumber(item, "computeshadercountgroupsx", 1));
  shader.ComputeShaderCountGroupsY = TruncInt32(GetNumber(item, "computeshadercountgroupsy", 1));
  shader.ComputeShaderCountGroupsZ = TruncInt32(GetNumber(item, "computeshadercountgroupsz", 1));
  shader.Color = ReadColor(GetString(item, "color", "008000"));
  // The default name is used when the member is absent or not text. A name that is present but
  // unknown still goes to NameToGLEnum, and its result is stored.
  shader.BlendEquation = static_cast<TGLValue>(NameToGLEnum(GetString(item, "blendequation", "GL_FUNC_ADD")));
  shader.BlendSource = static_cast<TGLValue>(NameToGLEnum(GetString(item, "blendsource", "GL_SRC_ALPHA")));
  shader.BlendDestination =
      static_cast<TGLValue>(NameToGLEnum(GetString(item, "blenddestination", "GL_ONE_MINUS_SRC_ALPHA")));
  shader.DepthFunction = static_cast<TGLValue>(NameToGLEnum(GetString(item, "depthfunction", "GL_LESS")));
  // Origin and depth mode have converters of their own, matching the ones the writer uses; they do
  // not go through NameToGLEnum.
  shader.OriginMode = static_cast<TGLValue>(NameToOriginMode(GetString(item, "originmode", "GL_LOWER_LEFT")));
  shader.DepthMode = static_cast<TGLValue>(NameToDepthMode(GetString(item, "depthmode", "GL_NEGATIVE_ONE_TO_ONE")));
  shader.VertexShader = GetString(item, "vertexshader", "");
  shader.TessellationControlShader = GetString(item, "tessellationcontrolshader", "");
  shader.TessellationEvaluationShader = GetString(item, "tessellationevaluationshader", "");
  shader.GeometryShader = GetString(item, "geometryshader", "");
  shader.FragmentShader = GetString(item, "fragmentshader", "");
  shader.ComputeShader = GetString(item, "computeshader", "");
  shader.SharedShader = GetString(item, "sharedshader", "");
  // Compiled by the render engine before it is first drawn.
  shader.ProgramHandle = -1;
  shader.StageHandles.fill(-1);
  shader.Dirty = true;
}

// Envelope identifiers bypass the intake: the low 16 bits of "id" are taken as they are, with no
// test for clashes.
void ReadEnvelope(const TTarvoJSONItemObject& item, TEnvelope& envelope) {
  envelope.ID = TruncUInt16(GetNumber(item, "id", 0));
  envelope.Name = GetString(item, "name", "");
  // Values are cut to their low byte, not clamped: 300 becomes 44 and -1 becomes 255.
  envelope.NegValue = TruncUInt8(GetNumber(item, "negvalue", 0));
  envelope.PosValue = TruncUInt8(GetNumber(item, "posvalue", 0));
  envelope.Nodes.clear();
  if (const TTarvoJSONItemArray* nodes = GetArray(item, "nodes")) {
    for (const TTarvoJSONItemPtr& entry : nodes->Items) {
      const TTarvoJSONItemObject* node = AsObject(entry.get());
      if (node == nullptr) continue;
      TEnvelopeNode& n = envelope.Nodes.emplace_back();
      n.Tick = TruncInt32(GetNumber(*node, "tick", 0));
      n.Value = TruncUInt8(GetNumber(*node, "value", 0));
      n.Interpolation = WordIndex(GetString(*node, "interpolation", "none"), kEnvelopeInterpolations, 0);
    }
  }
  // The writer trusts NodeCount as well as the vector, so the two must agree after reading.
  envelope.NodeCount = static_cast<std::int32_t>(envelope.Nodes.size());
  // Ascending ticks, equal ticks in file order: the order a stable sort
  // gives, in O(n log n) for files of any size.
  std::stable_sort(envelope.Nodes.begin(), envelope.Nodes.end(),
                   [](const TEnvelopeNode& a, const TEnvelopeNode& b) { return a.Tick < b.Tick; });
}

// Without an object the outputs stay untouched, so a caller has to give them their default first.
// With an object, a missing coordinate is 0.
void ReadVector(const TTarvoJSONItemObject* object, float& x, float& y, float& z) {
  if (object == nullptr) return;
  x = ToSingle(GetNumber(*object, "x", 0));
  y = ToSingle(GetNumber(*object, "y", 0));
  z = ToSingle(GetNumber(*object, "z", 0));
}

// These defaults belong to a path object that is present but incomplete: 45 degrees, spline bug
// emulation on and 32-bit float quantization. A scene with no path object gets ZeroCameraPath
// instead.
void ReadCameraPath(const TTarvoJSONItemObject& item, TCameraPath& path) {
  path.ID = TruncUInt16(GetNumber(item, "id", 0));
  path.Active = GetBoolean(item, "active", false);
  path.KochanekBartelsSplineBugEmulation = GetBoolean(item, "kochanekbartelssplinebugemulation", true);
  // Kept unsigned, so 3000000000 survives; larger values lose all but their low 32 bits.
  path.PositionQuantizationScale = static_cast<std::uint32_t>(Truncate(GetNumber(item, "positionquantizationscale", 0)));
  path.FieldOfViewAngle = GetNumber(item, "fieldofviewangle", 45);
  path.QuaternionQuantizationMode =
      WordIndex(GetString(item, "quaternionquantizationmode", "32bitfloat"), kQuantizationModes, qqm32BitFloat);
  path.Script = GetString(item, "script", "");
  path.Nodes.clear();
  if (const TTarvoJSONItemArray* nodes = GetArray(item, "nodes")) {
    for (const TTarvoJSONItemPtr& entry : nodes->Items) {
      const TTarvoJSONItemObject* node = AsObject(entry.get());
      if (node == nullptr) continue;
      TCameraPathNode& n = path.Nodes.emplace_back();
      n.Tick = TruncInt32(GetNumber(*node, "tick", 0));
      n.Interpolation = WordIndex(GetString(*node, "interpolation", "none"), kCameraInterpolations, 0);
      n.EaseIn = TruncUInt8(GetNumber(*node, "easein", 0));
      n.EaseOut = TruncUInt8(GetNumber(*node, "easeout", 0));
      // Tension, continuity and bias are signed bytes that wrap: 200 is stored as -56.
      n.Tension = TruncInt8(GetNumber(*node, "tension", 0));
      n.Continuity = TruncInt8(GetNumber(*node, "continuity", 0));
      n.Bias = TruncInt8(GetNumber(*node, "bias", 0));
      n.Position = TVector3{};
      ReadVector(GetObject(*node, "position"), n.Position.x, n.Position.y, n.Position.z);
      // All four components start at zero, not at the identity rotation, and stay so when the node
      // has no "orientation". A missing "w" is 0 too.
      n.Orientation = TQuaternion{0.0f, 0.0f, 0.0f, 0.0f};
      if (const TTarvoJSONItemObject* q = GetObject(*node, "orientation")) {
        ReadVector(q, n.Orientation.x, n.Orientation.y, n.Orientation.z);
        n.Orientation.w = ToSingle(GetNumber(*q, "w", 0));
      }
    }
  }
  // Key frames stay in file order.
  path.NodeCount = static_cast<std::int32_t>(path.Nodes.size());
}

// The camera path of a scene read without "camerapath": the all-zero record.
TCameraPath ZeroCameraPath() {
  // Only three members are set by hand; the others rely on what a new TCameraPath holds. The
  // result differs from reading an empty "camerapath" object, which gives an angle of 45,
  // emulation on and 32-bit float quantization.
  TCameraPath path;
  path.FieldOfViewAngle = 0.0;
  path.KochanekBartelsSplineBugEmulation = false;
  path.QuaternionQuantizationMode = qqm8Bit;
  return path;
}

void ReadScene(const TTarvoJSONItemObject& item, bool combine, const TIDRemap& shaderRemap,
               const TIDRemap& gltfRemap, TScene& scene) {
  scene.Name = GetString(item, "name", "");
  // Cutting to 16 bits happens before the remap lookup, so the index lies in 0..65535; 65541
  // becomes 5.
  scene.ShaderID = TruncUInt16(GetNumber(item, "shader", 0));
  scene.GLTFSceneID = TruncUInt16(GetNumber(item, "gltfscene", 0));
  // If the file's shader 5 was given 12 because the open project already uses 5, a scene naming
  // shader 5 must now name 12. An identifier without an element in the file maps to itself. A
  // plain load keeps the file's numbers.
  if (combine) {
    // Shaders and glTF scenes were read before, so the tables already hold
    // the identifiers this file's elements were given.
    scene.ShaderID = shaderRemap[scene.ShaderID];
    scene.GLTFSceneID = gltfRemap[scene.GLTFSceneID];
  }
  scene.GLTFSceneScene = TruncInt32(GetNumber(item, "gltfscenescene", 0));
  scene.GLTFSceneAnimation = TruncInt32(GetNumber(item, "gltfsceneanimation", 0));
  scene.GLTFSceneAnimationLooping = GetBoolean(item, "gltfsceneanimationlooping", true);
  scene.GLTFSceneShadows = GetBoolean(item, "gltfsceneshadows", true);
  scene.GLTFSceneCameraNode = GetString(item, "gltfscenecameranode", "");
  scene.GLTFSceneTimeOffset = GetNumber(item, "gltfscenetimeoffset", 0);
  scene.Envelopes.clear();
  if (const TTarvoJSONItemArray* envelopes = GetArray(item, "envelopes")) {
    for (const TTarvoJSONItemPtr& entry : envelopes->Items) {
      // Entries that are not objects are skipped before a record is added, so they leave no empty
      // envelope behind.
      if (const TTarvoJSONItemObject* envelope = AsObject(entry.get())) ReadEnvelope(*envelope, scene.Envelopes.emplace_back());
    }
  }
  if (const TTarvoJSONItemObject* path = GetObject(item, "camerapath")) {
    // Starts from a fresh record so that members the reader does not set have their defaults.
    scene.CameraPath = TCameraPath{};
    ReadCameraPath(*path, scene.CameraPath);
  } else {
    scene.CameraPath = ZeroCameraPath();
  }
}

// Collects the identifiers an intake must treat as taken. Despite the name it is used for scenes
// as well; the records need only an ID member.
template <class Records>
std::vector<std::uint16_t> ShaderIDsOf(const Records& records) {
  std::vector<std::uint16_t> ids;
  ids.reserve(records.size());
  for (const auto& r : records) ids.push_back(r.ID);
  return ids;
}

// The valid nodes of an envelope or camera path.
template <class Nodes>
std::size_t ValidNodes(const Nodes& nodes, std::int32_t count) {
  // The stored count may disagree with the vector, so the smaller one wins: 5 nodes with a count
  // of 3 give 3, and a count of 9 gives 5. Testing for zero and below first keeps a negative count
  // from turning into a huge unsigned size.
  return count <= 0 ? 0 : std::min(nodes.size(), static_cast<std::size_t>(count));
}

}  // namespace

void ReadShaderAndSceneSections(const TTarvoJSONItemObject& root, const TProjectReadOptions& options,
                                const TProject& open, TProjectFileContent& content) {
  ReportLoadingProgress(0.3f, 4);
  if (const TTarvoJSONItemArray* shaders = GetArray(root, "shaders")) {
    // One intake serves the whole array, because it has to remember the identifiers handed out to
    // earlier shaders.
    TElementIntake intake(content.Remap(TProjectElementKind::Shader), options.Combine, ShaderIDsOf(open.Shaders));
    const std::size_t n = shaders->Items.size();
    for (std::size_t i = 0; i < n; ++i) {
      // Spreads the shaders over the range 0.3 to 0.4: entry 2 of 4 reports 0.35. An empty array
      // never gets here, so there is no division by zero.
      ReportLoadingProgress(0.3f + 0.1f * static_cast<float>(i) / static_cast<float>(n), 1);
      const TTarvoJSONItemObject* item = AsObject(shaders->Items[i].get());
      if (item == nullptr) continue;
      // Combining adds to the open shaders, so they count against the limit too; a plain load
      // counts the file's alone. The test precedes Take, which needs a free identifier to resolve
      // a clash.
      if ((options.Combine ? open.Shaders.size() : 0) + content.Shaders.size() >= kMaxProjectElements)
        FailLoad("more shaders than identifiers");
      // Taken before the record is added, so an "id" that raises the load error adds no shader.
      const std::uint16_t id = intake.Take(*item, "shader");
      TShader& shader = content.Shaders.emplace_back();
      shader.ID = id;
      ReadShader(*item, shader);
    }
  }

  ReportLoadingProgress(0.4f, 4);
  if (const TTarvoJSONItemArray* scenes = GetArray(root, "scenes")) {
    // Scenes have an intake and remap table separate from the shaders', so a scene and a shader
    // may share a number.
    TElementIntake intake(content.Remap(TProjectElementKind::Scene), options.Combine, ShaderIDsOf(open.Scenes));
    for (const TTarvoJSONItemPtr& entry : scenes->Items) {
      const TTarvoJSONItemObject* item = AsObject(entry.get());
      if (item == nullptr) continue;
      if ((options.Combine ? open.Scenes.size() : 0) + content.Scenes.size() >= kMaxProjectElements)
        FailLoad("more scenes than identifiers");
      const std::uint16_t id = intake.Take(*item, "scene");
      TScene& scene = content.Scenes.emplace_back();
      // RebuildIDMaps fills the envelope map once the scene is in the
      // project; until then it need not hold 64 Ki entries.
      std::vector<std::int32_t>().swap(scene.EnvelopeIDMap);
      scene.ID = id;
      // Both tables must be complete by now: the shader loop above fills the first, and the glTF
      // scenes have to be read before this function runs.
      ReadScene(*item, options.Combine, content.Remap(TProjectElementKind::Shader),
                content.Remap(TProjectElementKind::GLTFScene), scene);
    }
  }
}

void WriteShaderAndSceneSections(TTarvoJSONItemObject& root, const TProject& project) {
  TTarvoJSONItemArray& shaders = AddArray(root, "shaders");
  for (const TShader& shader : project.Shaders) {
    TTarvoJSONItemObject& o = AppendObject(shaders);
    AddNumber(o, "id", shader.ID);
    AddString(o, "name", shader.Name);
    // Flags are written even when false. Leaving out a cleared "blending" or color write flag
    // would bring it back on reading, since those default to true.
    for (const TShaderFlagKey& flag : kShaderFlagKeys) AddBoolean(o, flag.key, (shader.Flags & flag.bit) != 0);
    // The value -1 has no GL name, so it is written as the word the reader's table maps back to
    // -1.
    AddString(o, "primitivetype", shader.PrimitiveType == -1 ? "default" : PrimitiveTypeToName(shader.PrimitiveType));
    AddNumber(o, "vertexcount", shader.VertexCount);
    AddNumber(o, "patchvertexcount", shader.PatchVertexCount);
    AddNumber(o, "iterationcount", shader.IterationCount);
    AddNumber(o, "instancecount", shader.InstanceCount);
    AddNumber(o, "computeshadercountgroupsx", shader.ComputeShaderCountGroupsX);
    AddNumber(o, "computeshadercountgroupsy", shader.ComputeShaderCountGroupsY);
    AddNumber(o, "computeshadercountgroupsz", shader.ComputeShaderCountGroupsZ);
    AddString(o, "color", WriteColor(shader.Color));
    // Enum values are stored by name, using the counterparts of the converters in ReadShader; a
    // change to one side needs the same change on the other.
    AddString(o, "blendequation", GLEnumToName(static_cast<std::int32_t>(shader.BlendEquation)));
    AddString(o, "blendsource", GLEnumToName(static_cast<std::int32_t>(shader.BlendSource)));
    AddString(o, "blenddestination", GLEnumToName(static_cast<std::int32_t>(shader.BlendDestination)));
    AddString(o, "depthfunction", GLEnumToName(static_cast<std::int32_t>(shader.DepthFunction)));
    AddString(o, "originmode", OriginModeToName(static_cast<std::int32_t>(shader.OriginMode)));
    AddString(o, "depthmode", DepthModeToName(static_cast<std::int32_t>(shader.DepthMode)));
    AddString(o, "vertexshader", shader.VertexShader);
    AddString(o, "tessellationcontrolshader", shader.TessellationControlShader);
    AddString(o, "tessellationevaluationshader", shader.TessellationEvaluationShader);
    AddString(o, "geometryshader", shader.GeometryShader);
    AddString(o, "fragmentshader", shader.FragmentShader);
    AddString(o, "computeshader", shader.ComputeShader);
    AddString(o, "sharedshader", shader.SharedShader);
  }

  TTarvoJSONItemArray& scenes = AddArray(root, "scenes");
  for (const TScene& scene : project.Scenes) {
    TTarvoJSONItemObject& o = AppendObject(scenes);
    AddNumber(o, "id", scene.ID);
    AddString(o, "name", scene.Name);
    AddNumber(o, "shader", scene.ShaderID);
    // References are written as the project holds them. Any renumbering happens while reading,
    // never here.
    AddNumber(o, "gltfscene", scene.GLTFSceneID);
    AddNumber(o, "gltfscenescene", scene.GLTFSceneScene);
    AddNumber(o, "gltfsceneanimation", scene.GLTFSceneAnimation);
    AddBoolean(o, "gltfsceneanimationlooping", scene.GLTFSceneAnimationLooping);
    AddBoolean(o, "gltfsceneshadows", scene.GLTFSceneShadows);
    AddString(o, "gltfscenecameranode", scene.GLTFSceneCameraNode);
    AddNumber(o, "gltfscenetimeoffset", scene.GLTFSceneTimeOffset);

    TTarvoJSONItemArray& envelopes = AddArray(o, "envelopes");
    for (const TEnvelope& envelope : scene.Envelopes) {
      TTarvoJSONItemObject& e = AppendObject(envelopes);
      AddNumber(e, "id", envelope.ID);
      AddString(e, "name", envelope.Name);
      AddNumber(e, "negvalue", envelope.NegValue);
      AddNumber(e, "posvalue", envelope.PosValue);
      TTarvoJSONItemArray& nodes = AddArray(e, "nodes");
      // Limits the loop to nodes that exist and are counted; surplus vector entries are not saved.
      const std::size_t count = ValidNodes(envelope.Nodes, envelope.NodeCount);
      for (std::size_t i = 0; i < count; ++i) {
        const TEnvelopeNode& node = envelope.Nodes[i];
        TTarvoJSONItemObject& n = AppendObject(nodes);
        AddNumber(n, "tick", node.Tick);
        AddNumber(n, "value", node.Value);
        // An interpolation value outside the table is saved as "none", the same word the reader
        // falls back to.
        AddString(n, "interpolation", WordOf(node.Interpolation, kEnvelopeInterpolations, "none"));
      }
    }

    const TCameraPath& path = scene.CameraPath;
    // Written for each scene, even when the path has no nodes, so a saved file does not trigger
    // the reader's ZeroCameraPath case.
    TTarvoJSONItemObject& c = AddObject(o, "camerapath");
    AddNumber(c, "id", path.ID);
    AddBoolean(c, "active", path.Active);
    AddBoolean(c, "kochanekbartelssplinebugemulation", path.KochanekBartelsSplineBugEmulation);
    AddNumber(c, "positionquantizationscale", path.PositionQuantizationScale);
    AddNumber(c, "fieldofviewangle", path.FieldOfViewAngle);
    // An unknown mode is written as "32bitfloat", which agrees with the reader's fallback.
    AddString(c, "quaternionquantizationmode", WordOf(path.QuaternionQuantizationMode, kQuantizationModes, "32bitfloat"));
    AddString(c, "script", path.Script);
    TTarvoJSONItemArray& nodes = AddArray(c, "nodes");
    // Camera nodes go out in list order and the reader does not sort them, so their order survives
    // saving and loading.
    const std::size_t count = ValidNodes(path.Nodes, path.NodeCount);
    for (std::size_t i = 0; i < count; ++i) {
      const TCameraPathNode& node = path.Nodes[i];
      TTarvoJSONItemObject& n = AppendObject(nodes);
      AddNumber(n, "tick", node.Tick);
      AddString(n, "interpolation", WordOf(node.Interpolation, kCameraInterpolations, "none"));
      AddNumber(n, "easein", node.EaseIn);
      AddNumber(n, "easeout", node.EaseOut);
      AddNumber(n, "tension", node.Tension);
      AddNumber(n, "continuity", node.Continuity);
      AddNumber(n, "bias", node.Bias);
      TTarvoJSONItemObject& position = AddObject(n, "position");
      AddNumber(position, "x", node.Position.x);
      AddNumber(position, "y", node.Position.y);
      AddNumber(position, "z", node.Position.z);
      TTarvoJSONItemObject& orientation = AddObject(n, "orientation");
      AddNumber(orientation, "x", node.Orientation.x);
      AddNumber(orientation, "y", node.Orientation.y);
      AddNumber(orientation, "z", node.Orientation.z);
      // The reader takes "w" separately from the other three, and without it would use 0, so all
      // four are written.
      AddNumber(orientation, "w", node.Orientation.w);
    }
  }
}

}  // namespace gd
