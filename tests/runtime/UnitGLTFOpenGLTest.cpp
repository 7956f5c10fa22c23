/*
 * Checks a glTF loader and renderer, and a double-buffered pixel uploader, in layers that need
 * more and more machinery. Pure math, block packing and key search are called directly; loading
 * tests feed JSON text from memory through one helper that turns an exception into its message,
 * and need no GL context. Upload, instance, shadow and pixel tests create a headless context first
 * and keep it alive past the GL objects they test. There the order is load, set the shadow map
 * size, upload, use, unload. One further test runs Python over the shader sources to compare the
 * constants in them.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/HeadlessGL.h"
#include "tests/support/TestSupport.h"
#include "runtime/UnitGLTFOpenGL.h"
#include "runtime/UnitOpenGLPixelBufferObject.h"
#include "runtime/UnitOpenGLShadingShader.h"

namespace gd {
namespace {

// A bare member without braces, so that a caller can join more members to it with a comma.
const char* kAsset = R"("asset":{"version":"2.0"})";

// The members must not be empty, because the comma after the asset member is written in any case.
// For example "nodes":[] gives {"asset":{"version":"2.0"},"nodes":[]}.
std::string Doc(const std::string& members) { return "{" + std::string(kAsset) + "," + members + "}"; }

// Loads JSON text; the message of a failure or "".
std::string LoadError(TGLTFOpenGL& gl, const std::string& json) {
  // An empty result stands for success, so tests compare with "" to demand a clean load. An
  // exception that does not derive from std::exception passes through and fails the test.
  try {
    MemoryStream stream(json.data(), json.size());
    gl.LoadFromStream(stream);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A buffer of little-endian floats as a data URI.
std::string FloatBuffer(std::initializer_list<float> values) {
  // The bytes are copied as the host holds them, so the result is little-endian on a little-endian
  // host.
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Base64: three bytes form a 24-bit number that is cut into four 6-bit indices, highest first.
  // The bytes 0, 0, 128 give the indices 0, 0, 2, 0 and so "AACA". The casts to unsigned keep a
  // char above 127 from spreading its sign over the higher bits.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    for (int k = 3; k >= 0; --k) out.push_back(kAlphabet[(v >> (6 * k)) & 63]);
  }
  // One or two bytes can be left over, and padding fills the last group to four characters. Two
  // floats are 8 bytes, which leaves two; ten floats are 40 bytes, which leaves one; three floats
  // leave none.
  if (bytes.size() - i == 1) {
    const std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    out += std::string{kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
    out += std::string{kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  // The length is that of the decoded bytes, not of the text. The result is a whole buffer object,
  // ready to stand in a "buffers" array.
  return R"({"byteLength":)" + std::to_string(bytes.size()) + R"(,"uri":"data:application/octet-stream;base64,)" +
         out + "\"}";
}

TEST(GLTFOpenGLMath, EdgeCases) {
  // A length this close to zero gives the zero vector instead of a division that would blow up
  // rounding noise.
  EXPECT_EQ(GLTFVector3Normalize({0, 0, 1e-9f}), (TGLTFVector3{0, 0, 0}));
  const TGLTFMatrix4x4 zero{};
  // A singular matrix has no inverse; the zero matrix must come back as zeros, not as infinities
  // or NaN.
  EXPECT_EQ(GLTFMatrix4x4Inverse(zero), zero);
  const TGLTFVector4 q = GLTFVector4Normalize({0.1f, 0.2f, 0.3f, 0.9f});
  // Between equal quaternions the angle is 0, and the usual slerp weights would divide by its
  // sine. The result must be exactly q.
  EXPECT_EQ(GLTFQuaternionSlerp(q, q, 0.3f), q);
  // q and -q are the same rotation. The short way between them is no way at all, so the result
  // stays at q for each t, even at t = 1 where a plain blend would reach -q.
  const TGLTFVector4 minus{-q[0], -q[1], -q[2], -q[3]};
  for (float t : {0.0f, 0.4f, 1.0f}) {
    const TGLTFVector4 r = GLTFQuaternionSlerp(q, minus, t);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[std::size_t(i)], q[std::size_t(i)], 1e-6f);
  }
  // The quaternion holds the sine and cosine of pi / 8, a turn of 45 degrees about z. Corner (1,
  // -1) moves to (sqrt 2, 0) and corner (-1, -1) to (0, -sqrt 2), so the new box must enclose all
  // turned corners, not just the turned minimum and maximum.
  const TGLTFBoundingBox box = GLTFBoundingBoxTransform(
      {{-1, -1, -1}, {1, 1, 1}}, GLTFMatrix4x4FromQuaternion({0, 0, std::sin(0.3926991f), std::cos(0.3926991f)}));
  EXPECT_NEAR(box.Max[0], std::sqrt(2.0f), 1e-5f);
  EXPECT_NEAR(box.Min[1], -std::sqrt(2.0f), 1e-5f);
  // Inverse and product agree (M x M^-1 = I).
  TGLTFMatrix4x4 m = GLTFMatrixProduct(GLTFMatrix4x4Translate({1, 2, 3}), GLTFMatrix4x4FromQuaternion(q));
  // Unequal scales make sure that the inverse can't be had by transposing the rotation part.
  m = GLTFMatrixProduct(m, GLTFMatrix4x4Scale({2, 3, 4}));
  const TGLTFMatrix4x4 i = GLTFMatrixProduct(m, GLTFMatrix4x4Inverse(m));
  // Of the 16 elements, 0, 5, 10 and 15 are the diagonal, which are the multiples of 5.
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(i[std::size_t(k)], k % 5 == 0 ? 1.0f : 0.0f, 1e-5f);
}

TEST(GLTFOpenGLPacking, AlignmentAndLimits) {
  // 2048-byte material blocks at alignment 256 in 65536-byte buffers: 32
  // per buffer (the default block and 31 materials), the next starts anew.
  const auto packed = GLTFPackBlocks(std::vector<std::int64_t>(33, 2048), 256, 65536);
  EXPECT_EQ(packed[31].Buffer, 0);
  // Block 31 ends at 31 * 2048 + 2048 = 65536, exactly at the limit, so a block may fill a buffer
  // to its last byte.
  EXPECT_EQ(packed[31].Offset, 31 * 2048);
  EXPECT_EQ(packed[32].Buffer, 1);
  EXPECT_EQ(packed[32].Offset, 0);
  // A node block with three morph weights: 92 bytes.
  EXPECT_EQ(GLTFAlignUp(80 + 3 * 4, 256), 256);
  EXPECT_EQ(GLTFAlignUp(80 + 3 * 4, 16), 96);
  // The second block starts at 92 rounded up to 96 and ends at 188, within 200. The third would
  // start at 192 and end at 284, so it opens buffer 1.
  const auto nodes = GLTFPackBlocks({92, 92, 92}, 16, 200);
  EXPECT_EQ(nodes[1].Offset, 96);
  EXPECT_EQ(nodes[2].Buffer, 1);
}

TEST(GLTFOpenGLAnimation, KeySearchIgnoresTheCache) {
  const std::vector<float> times = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    float t;
    std::int64_t upper;
  };
  // The expected value is the index of the first key greater than t, held to the last index: t = 3
  // gives 4, and both 9 and 50 give 9. A time before the first key gives 0, which tells the caller
  // that there is no key below it.
  const Case cases[] = {{-1, 0}, {0, 1}, {0.5f, 1}, {3, 4}, {8.99f, 9}, {9, 9}, {50, 9}, {2.5f, 3}, {7.5f, 8}, {0.1f, 1}};
  // The cache is a hint that must not change the answer, so the starting values include some
  // outside the list. The same variable then serves all cases, whose times jump back and forth, so
  // a hint left by one call can be far off for the next.
  for (std::int64_t start : {-1, 0, 3, 9, 42}) {
    std::int64_t cache = start;
    for (const Case& c : cases) EXPECT_EQ(GLTFFindUpperKey(times, c.t, cache), c.upper) << c.t << " from " << start;
  }
  std::int64_t cache = -1;
  // With a single key there is no interval to search, and index 0 is the one valid answer.
  EXPECT_EQ(GLTFFindUpperKey({2.0f}, 1.0f, cache), 0);
}

TEST(GLTFOpenGLLoad, LightsMaterialsSkinsAndTimes) {
  TGLTFOpenGL gl;
  // Light 0 opts out of shadows by its name, light 2 gives one colour component of three, and the
  // last entry is a number instead of an object.
  const std::string lights =
      R"("extensions":{"KHR_lights_punctual":{"lights":[{"type":"point","name":"a_noshadows"},
         {"type":"point"},{"type":"spot","color":[0.5]},7]}})";
  // Without "extensionsUsed" the extension object is not read.
  ASSERT_EQ(LoadError(gl, Doc(lights)), "");
  EXPECT_TRUE(gl.Lights.empty());
  gl.AddDefaultDirectionalLight(0, -1, 0, 1, 2, 3);
  ASSERT_EQ(gl.Lights.size(), 1u);
  EXPECT_EQ(gl.Lights[0].ShadowMapIndex, 0);
  // No node places this light, so a marker value stands where the node index would be.
  EXPECT_EQ(gl.Lights[0].Node, kGLTFLightNodeless);

  TGLTFOpenGL gl2;
  // The ten floats are shared out by the buffer views: bytes 0 to 7 hold the key times 0 and 3.5,
  // bytes 8 to 39 hold two identity quaternions. Accessor 1 over those quaternions serves both as
  // the rotation output and as the skin's inverse bind matrices, where it is too short for three
  // joints.
  const std::string doc = Doc(std::string(R"("extensionsUsed":["KHR_lights_punctual","KHR_materials_unlit"],)") + lights +
                              R"(,
    "buffers":[)" + FloatBuffer({0, 3.5f, 0, 0, 0, 1, 0, 0, 0, 1}) + R"(],
    "bufferViews":[{"buffer":0,"byteLength":8},{"buffer":0,"byteOffset":8,"byteLength":32}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":2,"type":"SCALAR"},
                 {"bufferView":1,"componentType":5126,"count":2,"type":"VEC4"}],
    "materials":[{"extensions":{"KHR_materials_unlit":{},"KHR_materials_pbrSpecularGlossiness":{}}},
                 {"alphaMode":"MASK","alphaCutoff":0.3,"pbrMetallicRoughness":{"baseColorTexture":{"index":0,
                  "texCoord":0,"extensions":{"KHR_texture_transform":{"texCoord":1,"scale":[2]}}}},
                  "extensions":{"KHR_materials_clearcoat":{"clearcoatFactor":1,"clearcoatRoughnessFactor":0.25}}}],
    "textures":[{}],
    "nodes":[{"name":"n"},{"name":"n"},{"name":"j1"},{"name":"j2"},{"name":"j3"}],
    "skins":[{"joints":[2,3,4],"inverseBindMatrices":1}],
    "animations":[{"channels":[{"sampler":0,"target":{"node":0,"path":"rotation"}}],
                   "samplers":[{"input":0,"output":1}]}])");
  ASSERT_EQ(LoadError(gl2, doc), "");
  ASSERT_EQ(gl2.Lights.size(), 4u);
  // The light has no "castShadows" member, so the name's ending alone turns its shadows off.
  EXPECT_FALSE(gl2.Lights[0].CastShadows);
  // Cube maps and 2D layers are numbered separately, and a light without shadows uses up no
  // number. That is why both the point light and the spot light have index 0.
  EXPECT_EQ(gl2.Lights[1].ShadowMapIndex, 0);  // first cube map
  EXPECT_EQ(gl2.Lights[2].ShadowMapIndex, 0);  // first 2D layer
  // Components that the document leaves out keep their default of 1.
  EXPECT_EQ(gl2.Lights[2].Color, (TGLTFVector3{0.5f, 1, 1}));
  EXPECT_EQ(gl2.Lights[3].Intensity, 0.0f);  // not an object: all zero
  // Unlit wins over specular-glossiness; the factor vector stays zero.
  EXPECT_EQ(gl2.Materials[0].ShadingModel, 2);
  EXPECT_EQ(gl2.Materials[0].UniformBlockData.AlphaCutOffFlagsTex0Tex1[1], 2u);
  EXPECT_EQ(gl2.Materials[0].UniformBlockData.MetallicRoughnessNormalScaleOcclusionStrengthFactor,
            (TGLTFVector4{0, 0, 0, 0}));
  const auto& mask = gl2.Materials[1].UniformBlockData;
  float cutOff;
  // The cut-off lies in an integer vector as the bit pattern of a float, so it has to be copied
  // out, not converted.
  std::memcpy(&cutOff, &mask.AlphaCutOffFlagsTex0Tex1[0], 4);
  EXPECT_EQ(cutOff, 0.3f);
  EXPECT_EQ(mask.AlphaCutOffFlagsTex0Tex1[1], 128u);  // clearcoat, no blend flag
  // The lowest hex digit is slot 0. It is 1 because the "texCoord" inside the transform replaces
  // the 0 outside it; the other seven digits stay F.
  EXPECT_EQ(mask.AlphaCutOffFlagsTex0Tex1[2], 0xFFFFFFF1u);  // slot 0 reads set 1 (transform override)
  EXPECT_EQ(mask.ClearcoatFactorClearcoatRoughnessFactor, (TGLTFVector4{1, 0.25f, 0, 0}));
  EXPECT_EQ(gl2.GetNodeIndex("n"), 1);  // the last of equal names
  // Two inverse bind matrices for three joints: all identity.
  ASSERT_EQ(gl2.Skins[0].InverseBindMatrices.size(), 3u);
  EXPECT_EQ(gl2.Skins[0].InverseBindMatrices[0], GLTFMatrix4x4Identity());
  EXPECT_EQ(gl2.GetAnimationStartTime(0), 0.0f);
  // The times come from the sampler's input keys, 0 and 3.5.
  EXPECT_EQ(gl2.GetAnimationEndTime(0), 3.5f);
  // Loading again changes nothing.
  EXPECT_EQ(LoadError(gl2, Doc(R"("nodes":[{}])")), "");
  EXPECT_EQ(gl2.Nodes.size(), 5u);
}

TEST(GLTFOpenGLLoad, RefusedDocuments) {
  const std::string keys = FloatBuffer({0, 1, 2, 0, 0, 0, 1, 1, 1, 2, 2, 2});
  // The first three floats are the key times 0, 1, 2 and the other nine are three vectors.
  // Accessors 1 and 2 read the same vectors but count three and two, which lets the cases below
  // build count mismatches from one buffer.
  const std::string animation = R"("buffers":[)" + keys + R"(],
    "bufferViews":[{"buffer":0,"byteLength":12},{"buffer":0,"byteOffset":12,"byteLength":36}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"SCALAR"},
                 {"bufferView":1,"componentType":5126,"count":3,"type":"VEC3"},
                 {"bufferView":1,"componentType":5126,"count":2,"type":"VEC3"}],)";
  // The first two cases are a loop over two nodes and a node that is its own child. A cubic spline
  // needs three output values per key, so three keys need nine where accessor 1 has three; a
  // linear sampler needs three where accessor 2 has two. Next come a target node 3 where one node
  // exists and an unknown path. The mesh cases use index 2 with two vertices, leave out the
  // positions, and give a morph target two vertices for a primitive of three.
  const struct {
    std::string json;
    const char* message;
  } cases[] = {
      {Doc(R"("nodes":[{"children":[1]},{"children":[0]}],"scenes":[{"nodes":[0]}])"), "Cyclic node hierarchy"},
      {Doc(R"("nodes":[{"children":[0]}])"), "Cyclic node hierarchy"},
      {Doc(animation + R"("nodes":[{}],"animations":[{"channels":[{"sampler":0,"target":{"node":0,"path":"translation"}}],
          "samplers":[{"input":0,"output":1,"interpolation":"CUBICSPLINE"}]}])"),
       "Invalid animation channel"},
      {Doc(animation + R"("nodes":[{}],"animations":[{"channels":[{"sampler":0,"target":{"node":0,"path":"scale"}}],
          "samplers":[{"input":0,"output":2}]}])"),
       "Invalid animation channel"},
      {Doc(animation + R"("nodes":[{}],"animations":[{"channels":[{"sampler":0,"target":{"node":3,"path":"scale"}}],
          "samplers":[{"input":0,"output":1}]}])"),
       "Invalid animation channel"},
      {Doc(animation + R"("nodes":[{}],"animations":[{"channels":[{"sampler":0,"target":{"node":0,"path":"color"}}],
          "samplers":[{"input":0,"output":1}]}])"),
       "Non-supported animation channel target path \"color\""},
      {Doc(animation + R"("meshes":[{"primitives":[{"attributes":{"POSITION":2},"indices":0,"mode":4}]}])"),
       "Invalid vertex index"},
      {Doc(animation + R"("meshes":[{"primitives":[{"attributes":{"NORMAL":1}}]}])"), "Missing position data"},
      {Doc(animation + R"("meshes":[{"primitives":[{"attributes":{"POSITION":1},"targets":[{"POSITION":2}]}]}])"),
       "Vertex count mismatch"},
  };
  // Each case needs a new loader, since state kept from an earlier one could hide the refusal. A
  // refused document must also leave the loader marked as not loaded.
  for (const auto& c : cases) {
    TGLTFOpenGL gl;
    EXPECT_EQ(LoadError(gl, c.json), c.message) << c.json;
    EXPECT_FALSE(gl.Loaded);
  }
}

TEST(GLTFOpenGLMesh, GeneratedNormalsTangentsAndStrips) {
  // A strip of four vertices in the z = 0 plane, no normals, no UVs.
  const std::string json = Doc(R"("buffers":[)" + FloatBuffer({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}) + R"(],
    "bufferViews":[{"buffer":0,"byteLength":48}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"}],
    "meshes":[{"primitives":[{"attributes":{"POSITION":0},"mode":5}]}])");
  TGLTFOpenGL gl;
  ASSERT_EQ(LoadError(gl, json), "");
  const auto& p = gl.Meshes[0].Primitives[0];
  // Mode 5 is a triangle strip; it is kept as a strip and not unrolled into separate triangles.
  EXPECT_EQ(p.PrimitiveMode, 5u);
  // The document has no indices, so the loader numbers the vertices in order.
  EXPECT_EQ(p.Indices, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  for (const auto& v : p.Vertices) {
    // In a strip every second triangle has the opposite winding. Vertices 1, 2, 3 taken as they
    // stand would face -z, and vertex 3 belongs to that triangle alone, so its +z normal shows
    // that the winding was swapped back.
    EXPECT_EQ(v.Normal, (TGLTFVector3{0, 0, 1}));
    // Degenerate texture space: t = (0, 1, 0), b = (1, 0, 0), flipped
    // since (t x b) faces away from the normal; the frame is left-handed.
    EXPECT_EQ(v.Tangent, (TGLTFVector4{0, -1, 0, -1}));
    EXPECT_EQ(v.Color0, (TGLTFVector4{1, 1, 1, 1}));
  }
  EXPECT_EQ(gl.Meshes[0].BoundingBox.Max, (TGLTFVector3{1, 1, 0}));
}

// The material blocks as the upload packs them with the driver's own
// alignment and block limit: where GLTFPackBlocks puts them, each block's
// bytes in its buffer, within the limit. 300 materials pass a 64 KiB limit
// several times.
TEST(GLTFOpenGLPacking, MaterialBlocksThroughTheUpload) {
  // Declared before gl so that it is destroyed after it; deleting GL objects needs a current
  // context.
  platform::HeadlessGLContext context;
  TGLTFOpenGL gl;
  std::string materials;
  const int kMaterials = 300;
  // Red runs from 0 to 0.897 in steps of 0.003, so no two materials have equal blocks and a
  // mixed-up offset shows in the bytes.
  for (int i = 0; i < kMaterials; ++i) {
    materials += (i ? "," : "") + std::string(R"({"pbrMetallicRoughness":{"baseColorFactor":[)") +
                 std::to_string(i * 0.003) + ",0.5,0.25,1]}}";
  }
  const std::string json = Doc(R"("buffers":[)" + FloatBuffer({0, 0, 0, 1, 0, 0, 0, 1, 0}) + R"(],
    "bufferViews":[{"buffer":0,"byteLength":36}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],
    "materials":[)" + materials + R"(],
    "meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":299}]}],
    "nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}])");
  ASSERT_EQ(LoadError(gl, json), "");
  gl.ShadowMapSize = 16;
  gl.Upload();
  GLint alignment = 0, limit = 0;
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
  glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &limit);
  // The default material's block comes first, hence one block more than there are materials, and
  // material i sits at entry i + 1.
  const auto packed = GLTFPackBlocks(std::vector<std::int64_t>(kMaterials + 1, kGLTFMaterialBlockSize), alignment, limit);
  // Guards the test itself: with a limit that holds all 301 blocks, the change from buffer to
  // buffer would go untested. At 2048 bytes a block and a limit of 65536 there are 32 to a buffer,
  // so 10 buffers.
  ASSERT_GT(packed.back().Buffer, 0) << "the blocks should need more than one buffer";
  ASSERT_EQ(std::int64_t(gl.MaterialUniformBufferObjects.size()), packed.back().Buffer + 1);
  std::vector<std::uint8_t> bytes(kGLTFMaterialBlockSize);
  for (int i = 0; i < kMaterials; ++i) {
    const TGLTFOpenGL::TMaterial& m = gl.Materials[std::size_t(i)];
    ASSERT_EQ(m.UniformBufferObjectIndex, packed[std::size_t(i) + 1].Buffer) << i;
    ASSERT_EQ(m.UniformBufferObjectOffset, packed[std::size_t(i) + 1].Offset) << i;
    // GL accepts a uniform buffer range only at a multiple of the driver's alignment.
    ASSERT_EQ(m.UniformBufferObjectOffset % alignment, 0) << i;
    ASSERT_LE(m.UniformBufferObjectOffset + std::int64_t(kGLTFMaterialBlockSize), limit) << i;
    glBindBuffer(GL_UNIFORM_BUFFER,
                 gl.MaterialUniformBufferObjects[std::size_t(m.UniformBufferObjectIndex)].UniformBufferObjectHandle);
    // The bytes are read back from the GL buffer, so this checks what was uploaded and not just
    // the recorded index and offset.
    glGetBufferSubData(GL_UNIFORM_BUFFER, GLintptr(m.UniformBufferObjectOffset), GLsizeiptr(bytes.size()),
                       bytes.data());
    ASSERT_EQ(std::memcmp(bytes.data(), &m.UniformBlockData, bytes.size()), 0) << i;
    // Each block is its own material's (the factors differ).
    float red = 0;
    std::memcpy(&red, bytes.data(), 4);
    ASSERT_NEAR(red, i * 0.003, 1e-6) << i;
  }
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  gl.Unload();
}

// The resolve program stores moments m as m x Q + o, the shading program
// reads them back as (s - o) x D: numpy multiplies the two matrices as
// written in the two shader sources and finds the identity, and the
// offsets cancel.
TEST(GLTFOpenGLShaders, ResolveTimesDequantisationIsIdentity) {
  // The script finds text anchors in both shader files, takes the first "mat4(" after each and
  // reads the 16 numbers that follow, then the 4 offsets. GLSL lists a matrix by columns, hence
  // the transpose. The pattern matches only numbers with a decimal point, so constants written
  // without one would be skipped. The product may miss the identity by 1e-6, but the offsets must
  // cancel exactly because atol is 0. Renaming an anchor in a shader makes the search raise an
  // error, which also fails the test.
  const auto run = test::RunProgram(
      {test::kPython, "-c",
       "import re, sys, numpy as np\n"
       "def grab(path, anchor):\n"
       "  text = open(path).read(); text = text[text.index(anchor):]\n"
       "  text = text[text.index('mat4('):]\n"
       "  nums = [float(x) for x in re.findall(r'-?\\d+\\.\\d+(?:[eE][-+]?\\d+)?', text)]\n"
       "  return np.array(nums[:16]).reshape(4, 4).T, nums[16:20]\n"
       "Q, qo = grab(sys.argv[1], 'oOutput =')\n"
       "text = open(sys.argv[2]).read(); text = text[text.index('vec4 dequantiseMoments'):]\n"
       "offset = [float(x) for x in re.findall(r'-?\\d+\\.\\d+', text[text.index('stored +'):])[:4]]\n"
       "D, _ = grab(sys.argv[2], 'vec4 dequantiseMoments')\n"
       "err = np.abs(Q @ D - np.eye(4)).max()\n"
       "print(err, qo, offset)\n"
       "assert err <= 1e-6, err\n"
       "assert np.allclose(np.array(qo) + np.array(offset), 0, atol=0), (qo, offset)\n",
       (test::SourceDir() / "runtime/UnitOpenGLShadowMapMultisampleResolveShader.cpp").string(),
       (test::SourceDir() / "runtime/UnitOpenGLShadingShader.cpp").string()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

// Upload, one frame and the instance, on a headless context.
TEST(GLTFOpenGLInstance, UploadUpdateAndCameras) {
  platform::HeadlessGLContext context;
  TGLTFOpenGL gl;
  // Node 1 is a child of both node 0 and node 2, a shared node but not a cycle, so the loader
  // accepts it. The three scenes give the scene clamping below its upper end.
  const std::string json = Doc(R"("buffers":[)" + FloatBuffer({0, 0, 0, 1, 0, 0, 0, 1, 0}) + R"(],
    "bufferViews":[{"buffer":0,"byteLength":36}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],
    "meshes":[{"primitives":[{"attributes":{"POSITION":0}}]},{"primitives":[{"attributes":{"POSITION":0}}]}],
    "cameras":[{"type":"orthographic","orthographic":{"xmag":1,"ymag":1,"znear":1,"zfar":3}},
               {"type":"perspective","perspective":{"yfov":1,"znear":0.5}}],
    "nodes":[{"mesh":0,"children":[1,2]},{"mesh":1,"translation":[3,0,0],"camera":0},{"camera":1,"children":[1]}],
    "scenes":[{"nodes":[0]},{"nodes":[2]},{"nodes":[1]}])");
  ASSERT_EQ(LoadError(gl, json), "");
  gl.ShadowMapSize = 1;  // raised to the least size
  gl.Upload();
  EXPECT_EQ(gl.ShadowMapSize, 16);
  EXPECT_EQ(gl.LightShaderStorageBufferObjectSize, 144);
  // Both meshes share one vertex buffer: the first takes vertices 0 to 2, so the second starts at
  // 3.
  EXPECT_EQ(gl.Meshes[1].Primitives[0].StartBufferVertexOffset, 3);
  auto instance = gl.AcquireInstance();
  // Scene numbers are clamped to -1 up to the last scene, here 2, instead of being refused.
  instance->SetScene(5);
  EXPECT_EQ(instance->Scene, 2);
  instance->SetScene(-7);
  EXPECT_EQ(instance->Scene, -1);
  instance->Update();
  // Node 1 is shared by nodes 0 and 2: drawn once, under node 0.
  EXPECT_EQ(instance->Nodes[1].WorldMatrix[12], 3.0f);
  TGLTFMatrix4x4 view, projection;
  // The index is that of a node, not of a camera: node 1 carries the orthographic camera and node
  // 2 the perspective one. Node 0 has none, which gives false below.
  ASSERT_TRUE(instance->GetCamera(1, view, projection, true));
  EXPECT_EQ(projection[0], 2.0f);  // x = +-0.5 at the viewport's edges
  // The view matrix is the inverse of the camera node's world matrix, so a camera at x = 3 gives
  // -3.
  EXPECT_EQ(view[12], -3.0f);
  EXPECT_FALSE(instance->GetCamera(0, view, projection, true));
  // Without "zfar": the infinite projection, also without reversed depth.
  ASSERT_TRUE(instance->GetCamera(2, view, projection, false));
  EXPECT_EQ(projection[10], -1.0f);
  // In the infinite projection this element is -2 * znear, here -2 * 0.5.
  EXPECT_EQ(projection[14], -1.0f);
  instance->UploadGPUData();
  // Every shading variant compiles and links.
  for (int v = 0; v < 8; ++v) {
    // The three bits of v run through all eight combinations of the constructor's flags.
    EXPECT_NO_THROW(TShadingShader(v & 1, v & 2, v & 4)) << v;
  }
  // The instance goes before the asset it was acquired from is unloaded.
  instance.reset();
  gl.Unload();
  EXPECT_EQ(gl.VertexBufferObjectHandle, 0u);
  // A second Unload must find nothing left to delete and do no harm.
  gl.Unload();
}

// Shadow targets exist only for lights that cast shadows, sized for them,
// and go with the last such light.
TEST(GLTFOpenGLInstance, ShadowTargetsFollowTheLights) {
  platform::HeadlessGLContext context;
  // ASSERT_EQ returns from the function it stands in, here the lambda, so after a failed load the
  // test body itself goes on.
  auto load = [](TGLTFOpenGL& gl, const std::string& lights) {
    ASSERT_EQ(LoadError(gl, Doc(R"("extensionsUsed":["KHR_lights_punctual"],
      "extensions":{"KHR_lights_punctual":{"lights":[)" + lights + "]}}")), "");
    gl.ShadowMapSize = 16;
    gl.Upload();
  };
  // Reads a property of level 0 and leaves the target unbound again. For array textures the depth
  // is the number of layers, and a cube map array counts each face as one.
  auto texture = [](GLenum target, std::uint32_t name, GLenum what) {
    GLint value = 0;
    glBindTexture(target, name);
    glGetTexLevelParameteriv(target, 0, what, &value);
    glBindTexture(target, 0);
    return value;
  };
  TGLTFOpenGL none;
  // One light opts out by its name and the other by "castShadows", so neither calls for a target.
  load(none, R"({"type":"point","name":"p_noshadows"},{"type":"spot","castShadows":false})");
  none.EnsureShadowTargets();
  EXPECT_EQ(none.ShadowMapMultisampleFramebuffer, 0u);
  EXPECT_EQ(none.ShadowMapBlurTextures[0], 0u);
  EXPECT_EQ(none.NormalShadowMapArrayTexture, 0u);
  EXPECT_EQ(none.CubeMapShadowMapArrayTexture, 0u);

  TGLTFOpenGL gl;
  load(gl, R"({"type":"spot"},{"type":"point"},{"type":"directional"},{"type":"point"})");
  EXPECT_EQ(gl.ShadowMapMultisampleFramebuffer, 0u);  // nothing before the first shadow map
  gl.EnsureShadowTargets();
  ASSERT_NE(gl.ShadowMapMultisampleTexture, 0u);
  EXPECT_EQ(texture(GL_TEXTURE_2D_MULTISAMPLE, gl.ShadowMapMultisampleTexture, GL_TEXTURE_SAMPLES),
            gl.ShadowMapSampleCount);
  // The spot and the directional light take a 2D layer each; the two point lights take 2 * 6 = 12
  // cube faces. There is one framebuffer per layer or face.
  EXPECT_EQ(texture(GL_TEXTURE_2D_ARRAY, gl.NormalShadowMapArrayTexture, GL_TEXTURE_DEPTH), 2);
  EXPECT_EQ(texture(GL_TEXTURE_CUBE_MAP_ARRAY, gl.CubeMapShadowMapArrayTexture, GL_TEXTURE_DEPTH), 12);
  EXPECT_EQ(texture(GL_TEXTURE_CUBE_MAP_ARRAY, gl.CubeMapShadowMapArrayTexture, GL_TEXTURE_WIDTH), 16);
  EXPECT_EQ(gl.NormalShadowMapFramebuffers.size(), 2u);
  EXPECT_EQ(gl.CubeMapShadowMapFramebuffers.size(), 12u);
  const std::uint32_t cubes = gl.CubeMapShadowMapArrayTexture;
  gl.EnsureShadowTargets();  // the same need: the same targets
  EXPECT_EQ(gl.CubeMapShadowMapArrayTexture, cubes);
  // The second point light stops casting: one cube map is left.
  gl.Lights[3].CastShadows = false;
  gl.EnsureShadowTargets();
  // Light 3 held the second cube map, so dropping it cuts 12 faces to 6 and leaves the 2D side as
  // it was.
  EXPECT_EQ(gl.CubeMapShadowMapFramebuffers.size(), 6u);
  EXPECT_EQ(texture(GL_TEXTURE_CUBE_MAP_ARRAY, gl.CubeMapShadowMapArrayTexture, GL_TEXTURE_DEPTH), 6);
  EXPECT_EQ(gl.NormalShadowMapFramebuffers.size(), 2u);
  // No point light casts: only the 2D layers are left; then nothing.
  gl.Lights[1].CastShadows = false;
  gl.EnsureShadowTargets();
  EXPECT_EQ(gl.CubeMapShadowMapArrayTexture, 0u);
  EXPECT_TRUE(gl.CubeMapShadowMapFramebuffers.empty());
  EXPECT_NE(gl.NormalShadowMapArrayTexture, 0u);
  gl.Lights[0].CastShadows = false;
  gl.Lights[2].CastShadows = false;
  gl.EnsureShadowTargets();
  // With no casting light left, the multisample and blur targets shared by both kinds go too.
  EXPECT_EQ(gl.ShadowMapMultisampleFramebuffer, 0u);
  EXPECT_EQ(gl.ShadowMapMultisampleDepthTexture, 0u);
  EXPECT_EQ(gl.ShadowMapBlurFramebuffers[1], 0u);
  EXPECT_EQ(gl.NormalShadowMapArrayTexture, 0u);
  EXPECT_TRUE(gl.NormalShadowMapFramebuffers.empty());
  // Made again for a light that casts again, and deleted by Unload.
  gl.Lights[2].CastShadows = true;
  gl.EnsureShadowTargets();
  // The array is sized by the highest layer index in use and not by the number of casting lights:
  // one light at layer 1 needs two layers.
  EXPECT_EQ(gl.NormalShadowMapFramebuffers.size(), 2u);  // the directional light's layer is 1
  gl.Unload();
  EXPECT_EQ(gl.ShadowMapMultisampleFramebuffer, 0u);
  EXPECT_EQ(gl.NormalShadowMapArrayTexture, 0u);
}

// Two buffers in turn: after A, B, C the texture shows B; after the first
// upload it shows A (the other buffer holds nothing yet).
TEST(OpenGLPixelBufferObject, OneFrameBehind) {
  platform::HeadlessGLContext context;
  // Returns the last of the 3 x 2 pixels, which is right only if the whole image arrived with the
  // correct row length. In this format a pixel reads as 0xAARRGGBB.
  auto read = [](GLuint texture) {
    std::uint32_t pixels[6] = {};
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels[5];
  };
  TOpenGLPixelBufferObject pbo(3, 2, GL_RGBA, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4);
  const std::uint32_t frames[3][6] = {{0xFF0000AAu, 0, 0, 0, 0, 0xFF0000AAu},
                                      {0xFF00BB00u, 0, 0, 0, 0, 0xFF00BB00u},
                                      {0xFFCC0000u, 0, 0, 0, 0, 0xFFCC0000u}};
  pbo.Upload(frames[0]);
  EXPECT_EQ(read(pbo.Texture), 0xFF0000AAu);
  pbo.Upload(frames[1]);
  EXPECT_EQ(read(pbo.Texture), 0xFF0000AAu);
  pbo.Upload(frames[2]);
  EXPECT_EQ(read(pbo.Texture), 0xFF00BB00u);
  // Sizes below 1 are raised to 1, so the buffer holds 1 * 1 * 4 bytes.
  TOpenGLPixelBufferObject tiny(0, -5, GL_RGBA, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4);
  EXPECT_EQ(tiny.Width, 1);
  EXPECT_EQ(tiny.BufferSize(), 4u);
}

}  // namespace
}  // namespace gd
