/*
 * Feeds small JSON and GLB texts built in memory to the document loader and checks the resulting
 * model or the exact error message. Object puts a test's members behind a valid asset header, Glb
 * frames a JSON text as a binary container, and Load parses the bytes, while LoadError turns an
 * exception into its text. The tests go from default values through JSON reading and container
 * lengths to the bytes of buffers and images. No state is shared between tests: each builds its
 * own documents, and the one that needs files on disk writes them to a temporary folder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>

#include "assets/Scenova.h"
#include "base/ReadError.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace gd {
namespace {

using TDocument = TScenova::TDocument;

// A document without a version is rejected, so this member goes into test documents to let the
// load get as far as the part under test.
const char* kAsset = R"("asset":{"version":"2.0"})";

// With the default empty root no external file is opened, so tests that pass only bytes do not
// depend on the disk. The root is set before the load because buffers are fetched during it.
// Exceptions pass through to the caller.
std::unique_ptr<TDocument> Load(const std::string& bytes, const std::string& root = {}) {
  auto doc = std::make_unique<TDocument>();
  doc->RootPath = root;
  MemoryStream stream(bytes.data(), bytes.size());
  doc->LoadFromStream(stream);
  return doc;
}

// The message of a failing load, or "" when it loads.
std::string LoadError(const std::string& bytes, const std::string& root = {}) {
  try {
    Load(bytes, root);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The comma is added unconditionally, so members must not be empty. For "nodes":[] the result is
// {"asset":{"version":"2.0"},"nodes":[]}.
std::string Object(const std::string& members) { return "{" + std::string(kAsset) + "," + members + "}"; }

// Lays out a 12-byte header (magic, version 2, total length), then the JSON chunk as length, type
// and text, then the binary chunk if bin is given. The default binType reads "BIN" and a zero byte
// in little-endian order. Texts are not padded to 4 bytes, so the lengths are exactly those of the
// strings passed in.
std::string Glb(const std::string& json, const std::string* bin = nullptr, std::uint32_t binType = 0x004E4942) {
  auto le = [](std::uint32_t v) {
    // Lowest byte first, whatever the byte order of the host.
    return std::string{char(v & 255), char((v >> 8) & 255), char((v >> 16) & 255), char(v >> 24)};
  };
  std::string body = le(std::uint32_t(json.size())) + "JSON" + json;
  if (bin) body += le(std::uint32_t(bin->size())) + le(binType) + *bin;
  // The total counts the header itself: a 27-byte JSON text alone gives 12 + 8 + 27 = 47.
  return "glTF" + le(2) + le(std::uint32_t(12 + body.size())) + body;
}

// Returns a copy, so the result stays valid after the document is gone.
std::vector<std::uint8_t> BufferBytes(const TDocument& doc, int index) { return doc.Buffers[index].Data.Bytes(); }

TEST(ScenovaModel, Defaults) {
  TDocument doc;
  EXPECT_EQ(doc.Accessors.Count(), 0);
  EXPECT_EQ(doc.Scene, -1);
  EXPECT_EQ(doc.Asset.Version, "2.0");
  TScenova::TNode node(&doc);
  EXPECT_EQ(node.Matrix, (TScenova::TMatrix4x4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(node.Rotation, (TScenova::TVector4{0, 0, 0, 1}));
  EXPECT_EQ(node.Scale, (TScenova::TVector3{1, 1, 1}));
  TScenova::TCamera camera(&doc);
  // The bit patterns are compared so that no rounding can hide a difference. The two differ only
  // in the top bit, the sign, so ZNear is exactly the negative of XMag.
  std::uint32_t bits[2];
  std::memcpy(&bits[0], &camera.Orthographic.XMag, 4);
  std::memcpy(&bits[1], &camera.Orthographic.ZNear, 4);
  EXPECT_EQ(bits[0], 0x6C4ECB8Fu);
  EXPECT_EQ(bits[1], 0xEC4ECB8Fu);
  EXPECT_EQ(camera.Perspective.AspectRatio, 1.778f);
  TScenova::TAccessor accessor(&doc);
  // The default is 0, which is also a valid index, so a missing sparse part has to be recognised
  // by Empty() and not by this field.
  EXPECT_EQ(accessor.Sparse.Indices.BufferView, 0);
  EXPECT_TRUE(accessor.Sparse.Empty());
  // Lists throw for an index at the count as well as for a negative one.
  EXPECT_THROW(doc.Nodes.GetItem(0), ERangeError);
  EXPECT_THROW(doc.Nodes.GetItem(-1), ERangeError);
}

TEST(ScenovaReader, MessagesAndStructure) {
  struct Case {
    std::string json;
    std::string error;
  };
  const std::string missing = "Invalid GLTF document, missing ";
  const std::string plain = "Invalid GLTF document";
  // An empty error means that the document must load. A required member that is absent is mostly
  // named in the message, while a wrong type, an unknown word or a wrong length gives the plain
  // text. Words are case-sensitive: "vec3" and "mask" fail. A matrix of 15 numbers fails too, but
  // extensions and extras may hold any kind of value.
  const Case cases[] = {
      {R"({"meshes":[]})", plain},
      {R"({"asset":{}})", missing + "\"version\" field"},
      {"[   ]", plain},
      {Object(R"("accessors":[{"componentType":5126,"count":1}])"), missing + "\"type\" field"},
      {Object(R"("accessors":[{"componentType":5126,"count":1,"type":"vec3"}])"), plain},
      {Object(R"("accessors":[{"count":1,"type":"VEC3"}])"), missing + "\"componentType\" field"},
      {Object(R"("accessors":[{"componentType":5126,"count":1,"type":"VEC3","min":[0,"1"]}])"), plain},
      {Object(R"("accessors":[{"componentType":5126,"count":1,"type":"VEC3","sparse":{"count":1}}])"), plain},
      {Object(R"("skins":[{}])"), plain},
      {Object(R"("nodes":[{"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0]}])"), plain},
      {Object(R"("nodes":[{"translation":{}}])"), plain},
      // "zfar" is required of orthographic cameras only (glTF 2.0 s. 5.14, 5.15).
      {Object(R"("cameras":[{"type":"orthographic","orthographic":{"xmag":1,"ymag":1,"znear":1}}])"),
       missing + "\"zfar\" field"},
      {Object(R"("cameras":[{"type":"perspective","perspective":{"yfov":1,"znear":1}}])"), ""},
      {Object(R"("cameras":[{"type":"perspective"}])"), plain},
      {Object(R"("cameras":[{"type":"none"}])"), plain},
      {Object(R"("materials":[{"alphaMode":"mask"}])"), plain},
      {Object(R"("materials":[{"emissiveTexture":{}}])"), missing + "\"index\" field"},
      {Object(R"("meshes":[{"primitives":[{}]}])"), plain},
      {Object(R"("meshes":[{}])"), plain},
      {Object(R"("animations":[{"channels":[{"sampler":0,"target":{}}],"samplers":[]}])"), missing + "\"path\" field"},
      {Object(R"("animations":[{"channels":[],"samplers":[{"input":0,"output":1,"interpolation":1}]}])"), plain},
      {Object(R"("buffers":[{}])"), missing + "\"byteLength\" field"},
      {Object(R"("bufferViews":[{"buffer":0}])"), missing + "\"byteLength\" field"},
      {Object(R"("extensionsUsed":"x")"), plain},
      {Object(R"("nodes":{})"), plain},
      {Object(R"("nodes":[1])"), plain},
      {Object(R"("extensions":5,"extras":[1],"nodes":[{"extensions":"x"}])"), ""},
  };
  // The whole message is compared, and EXPECT lets the remaining cases run after a failure, with
  // the JSON printed to identify the case.
  for (const Case& c : cases) EXPECT_EQ(LoadError(c.json), c.error) << c.json;
}

TEST(ScenovaReader, LenientScalarsAndCopies) {
  // Scalars of the wrong JSON type are converted where possible and do not fail the load. The text
  // "12" and the number 12.9 both give a count of 12, the number 5 becomes the name "5", and "yes"
  // counts as true.
  auto doc = Load(Object(R"(
    "accessors":[{"componentType":5124,"count":"12","type":"SCALAR","name":5,"normalized":"yes"},
                 {"componentType":5126,"count":12.9,"type":"MAT4","min":[1,2.5]}],
    "nodes":[{"matrix":[2,0,0,0,0,1,"x",0,0,0,1,0,0,0,0,1],"children":[1,"2",true]}],
    "cameras":[{"type":"perspective","perspective":{"yfov":1,"znear":0.5,"zfar":9}},
               {"type":"perspective","perspective":{"yfov":1,"znear":0.5}}],
    "materials":[{"alphaMode":"MASK","pbrMetallicRoughness":{"baseColorFactor":[0.5,0.5,0.5,1]}},{}],
    "meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"targets":[{"POSITION":3}]}]}],
    "samplers":[{},{"magFilter":9728,"wrapS":70000}],
    "extensionsUsed":["A",1],
    "meshes":[{"primitives":[{"attributes":{}}],"weights":[0.5,"x"]}],
    "scene":"1",
    "extensions":{"EXT_x":{"a":[1,{"b":null}]}},
    "extras":{"note":"kept"})"));
  ASSERT_EQ(doc->Accessors.Count(), 2);
  EXPECT_EQ(doc->Accessors[0].Count, 12u);
  EXPECT_EQ(std::uint16_t(doc->Accessors[0].ComponentType), 5124);
  EXPECT_EQ(doc->Accessors[0].Name, "5");
  EXPECT_TRUE(doc->Accessors[0].Normalized);
  EXPECT_EQ(doc->Accessors[1].Count, 12u);
  // Two entries are kept for a MAT4 accessor, so the length of "min" is not held to the 16
  // components of the type.
  EXPECT_EQ(doc->Accessors[1].MinArray, (std::vector<float>{1, 2.5f}));
  const auto& node = doc->Nodes[0];
  EXPECT_EQ(node.Matrix[0], 2.0f);
  EXPECT_EQ(node.Matrix[6], 0.0f);  // a string that does not convert keeps the identity value
  // List elements are converted one by one, with true becoming 1.
  EXPECT_EQ(node.Children, (std::vector<std::int64_t>{1, 2, 1}));
  EXPECT_EQ(doc->Cameras[0].Perspective.AspectRatio, 1.778f);
  EXPECT_EQ(doc->Cameras[0].Perspective.ZFar, 9.0f);
  // No "zfar": an infinite projection, kept visible as +infinity.
  EXPECT_EQ(doc->Cameras[1].Perspective.ZFar, std::numeric_limits<float>::infinity());
  EXPECT_EQ(doc->Materials[0].AlphaMode, TScenova::TAlphaMode::Mask);
  EXPECT_EQ(doc->Materials[1].AlphaMode, TScenova::TAlphaMode::Opaque);
  EXPECT_TRUE(doc->Materials[0].PBRMetallicRoughness.Empty());
  ASSERT_EQ(doc->Meshes.Count(), 2);  // both "meshes" members, concatenated
  const auto& primitive = doc->Meshes[0].Primitives[0];
  EXPECT_EQ(primitive.Attributes.GetValue("POSITION"), 0);
  EXPECT_EQ(primitive.Attributes.GetValue("NORMAL"), 1);
  // -1 stands for an absent attribute, since 0 is a real accessor index. Names are matched by
  // exact case.
  EXPECT_EQ(primitive.Attributes.GetValue("TANGENT"), -1);
  EXPECT_EQ(primitive.Attributes.GetValue("position"), -1);
  EXPECT_EQ(primitive.Mode, TScenova::TMode::Triangles);
  EXPECT_EQ(primitive.Targets[0].GetValue("POSITION"), 3);
  // Unlike the matrix, a weight has no default to keep, so text that does not convert becomes 0.
  EXPECT_EQ(doc->Meshes[1].Weights, (std::vector<float>{0.5f, 0.0f}));
  EXPECT_TRUE(doc->Samplers[0].Empty());
  EXPECT_EQ(std::uint16_t(doc->Samplers[0].WrapS), 10497);
  // The number is cut to its low 16 bits without an error: 70000 - 65536 = 4464.
  EXPECT_EQ(std::uint16_t(doc->Samplers[1].WrapS), 70000 & 0xFFFF);
  EXPECT_EQ(doc->ExtensionsUsed, (std::vector<std::string>{"A", "1"}));
  EXPECT_EQ(doc->Scene, 1);
  // Extensions and extras are kept as whole trees, so nested nulls and arrays come back unchanged.
  EXPECT_EQ(NodrelToCompactJSON(&doc->Extensions), R"({"EXT_x":{"a":[1,{"b":null}]}})");
  EXPECT_EQ(NodrelToCompactJSON(&doc->Extras), R"({"note":"kept"})");
}

TEST(ScenovaGLB, ContainerChecks) {
  const std::string json = Object(R"("buffers":[{"byteLength":3}])");
  const std::string bin = "abc";
  const std::string plainJson = std::string("{") + kAsset + "}";
  // Three bytes are too few to hold the magic, so the read itself fails. With all four present the
  // input counts as GLB, and the missing rest of the header gives the container's own message.
  EXPECT_EQ(LoadError("glT"), kStreamReadError);
  EXPECT_EQ(LoadError("glTF"), "Invalid GLB document");
  // The reversed magic is not taken for GLB. The input goes to the JSON parser, as its message
  // shows.
  EXPECT_EQ(LoadError(std::string("FTlg") + std::string(20, ' ')), "Parser error at byte position 2");
  std::string glb = Glb(json, &bin);
  auto doc = Load(glb);
  EXPECT_EQ(BufferBytes(*doc, 0), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  doc = Load(Glb(plainJson, &bin));  // no buffer declared: buffer 0 is made
  ASSERT_EQ(doc->Buffers.Count(), 1);
  EXPECT_EQ(BufferBytes(*doc, 0).size(), 3u);
  doc = Load(Glb(plainJson));  // no binary chunk
  EXPECT_EQ(doc->Buffers.Count(), 0);
  // This type number spells "JSON" in little-endian order, and a second chunk of that type is
  // refused.
  EXPECT_EQ(LoadError(Glb(plainJson, &bin, 0x4E4F534A)), "Invalid GLB document");

  // The patches below rely on the layout made by Glb: bytes 8 to 11 hold the total length L, 12 to
  // 15 the JSON length J, and the JSON text starts at 20.
  std::string shortJson = Glb(" 1");  // J = 2 is the least
  shortJson[12] = 1;
  EXPECT_EQ(LoadError(shortJson), "Invalid GLB document");
  // The JSON text has 27 bytes, so L is 47. Lowering it to 46 leaves the chunk one byte short.
  std::string shortTotal = Glb(plainJson);
  shortTotal[8] = char(shortTotal[8] - 1);  // L below J + 20
  EXPECT_EQ(LoadError(shortTotal), "Invalid GLB document");
  std::string bigTotal = Glb(plainJson);
  // The highest bytes of both lengths are raised, L above J, so the chunk still fits the declared
  // total and the failure comes from the stream running out.
  bigTotal[11] = 0x7F;  // L ~2 GiB, J ~2 GiB: claims larger than the file allocate nothing
  bigTotal[15] = 0x7E;
  EXPECT_EQ(LoadError(bigTotal), kStreamReadError);
  std::string bigBin = Glb(plainJson, &bin);
  bigBin[11] = 0x7F;
  // The second chunk begins at 20 plus the JSON length, and its fourth byte is the highest of its
  // own length B.
  bigBin[20 + plainJson.size() + 3] = 0x7E;  // B ~2 GiB
  EXPECT_EQ(LoadError(bigBin), kStreamReadError);
  // Bytes after the header's length belong to no chunk (a padded or
  // concatenated file): the container is read by its declared length.
  doc = Load(Glb(json, &bin) + std::string(5, '\0'));
  EXPECT_EQ(BufferBytes(*doc, 0), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  doc = Load(Glb(plainJson) + "trailing bytes");
  EXPECT_EQ(doc->Buffers.Count(), 0);
  std::string shortChunk = Glb(plainJson) + "abc";  // fewer than 8 bytes after the JSON chunk
  // L goes from 47 to 50, which puts "abc" inside the container, unlike the trailing bytes above.
  // Three bytes cannot hold a chunk header.
  shortChunk[8] = char(shortChunk[8] + 3);
  EXPECT_EQ(LoadError(shortChunk), "Invalid GLB document");
}

TEST(ScenovaResources, DataURIsAndBase64) {
  struct Case {
    const char* uri;
    std::vector<std::uint8_t> bytes;
  };
  // Malformed data gives an empty buffer and not a failed load. Base64 text must come in groups of
  // four, with padding only at the very end and no spaces. In "QQ==" each Q is 16, so the byte is
  // 16 * 4 + 1 = 0x41. A data URI without the base64 mark and a blank URI also give no bytes.
  const Case cases[] = {
      {"data:application/octet-stream;base64,AAEC", {0, 1, 2}},
      {"data:application/octet-stream;base64,AAE", {}},
      {"data:application/octet-stream;base64,A=BC", {}},
      {"data:;base64,QQ==", {0x41}},
      {"data:;base64,QQ=A", {}},
      {"data:;base64,QUI=", {0x41, 0x42}},
      {"data:;base64,QQ==QQ==", {}},
      {"data:;base64,QU I=", {}},
      {"data:text/plain,AAEC", {}},
      {"  ", {}},
  };
  for (const Case& c : cases) {
    // The declared length is 3 for all cases, yet the shorter results load as well.
    auto doc = Load(Object(std::string(R"("buffers":[{"byteLength":3,"uri":")") + c.uri + "\"}]"));
    EXPECT_EQ(BufferBytes(*doc, 0), c.bytes) << c.uri;
  }
}

TEST(ScenovaResources, ExternalFilesStayBelowTheRoot) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  // Contents differ from file to file, so the two letters read back tell which file was opened.
  test::WriteText(dir / "sub/a.bin", "AB");
  test::WriteText(dir / "a b.bin", "SP");
  test::WriteText(dir / "lit%20.bin", "LI");
  test::WriteText(dir / "\xC3\xA9t\xC3\xA9.bin", "UT");
  const std::string root = dir.Path().string();
  // An empty result means that the document loaded but the URI was refused. The bytes are copied
  // into the string before doc is destroyed.
  auto bytesOf = [&](const std::string& uri, const std::string& base) {
    auto doc = Load(Object(R"("buffers":[{"byteLength":2,"uri":")" + uri + "\"}]"), base);
    const auto& b = doc->Buffers[0].Data.Bytes();
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(bytesOf("sub/a.bin", root), "AB");
  // Four backslashes here are two in the JSON and one in the URI, where a backslash works as a
  // separator.
  EXPECT_EQ(bytesOf("sub\\\\a.bin", root), "AB");
  EXPECT_EQ(bytesOf("sub/a.bin", root + "/"), "AB");
  EXPECT_EQ(bytesOf("a%20b.bin", root), "SP");
  // Decoding gives "lit .bin", which does not exist, so the name is tried again as written.
  EXPECT_EQ(bytesOf("lit%20.bin", root), "LI");  // a literal name is the fallback
  EXPECT_EQ(bytesOf("\xC3\xA9t\xC3\xA9.bin", root), "UT");  // UTF-8 text without a mark
  EXPECT_EQ(bytesOf("\\u00e9t\\u00e9.bin", root), "UT");
  EXPECT_EQ(bytesOf("%C3%A9t%C3%A9.bin", root), "UT");
  // No root, schemes and absolute paths open nothing.
  EXPECT_EQ(bytesOf("sub/a.bin", ""), "");
  // The file exists below the root, but an absolute path is refused all the same.
  EXPECT_EQ(bytesOf((dir / "sub/a.bin").string(), root), "");
  EXPECT_EQ(bytesOf("file:sub/a.bin", root), "");
  // Decoding turns %2F into a leading slash, so the test for absolute paths has to hold for the
  // decoded name too.
  EXPECT_EQ(bytesOf("%2Fetc/hostname", root), "");
  // A relative name that is allowed but cannot be found fails the load, unlike a refused URI, and
  // the message holds the full path tried.
  const std::string missing = LoadError(Object(R"("buffers":[{"byteLength":2,"uri":"gone.bin"}])"), root);
  EXPECT_NE(missing.find((dir / "gone.bin").string()), std::string::npos) << missing;
  EXPECT_NE(LoadError(Object(R"("buffers":[{"byteLength":2,"uri":"sub"}])"), root), "");  // a folder

  // A replaced opener sees the URI as written.
  TDocument doc;
  std::string seen;
  // The opener has to be in place before the load. It captures seen by reference, which is valid
  // here because the load runs in the same scope. It is called although no root is set, and the
  // space in the URI reaches it unchanged.
  doc.GetURI = [&](const std::string& uri) -> std::unique_ptr<Stream> {
    seen = uri;
    return std::make_unique<MemoryStream>(std::vector<std::uint8_t>{7});
  };
  const std::string text = Object(R"("buffers":[{"byteLength":1,"uri":"x y.bin"}])");
  MemoryStream stream(text.data(), text.size());
  doc.LoadFromStream(stream);
  EXPECT_EQ(seen, "x y.bin");
  EXPECT_EQ(BufferBytes(doc, 0), std::vector<std::uint8_t>{7});
}

TEST(ScenovaResources, Images) {
  // The buffer holds the bytes 0, 1, 2, 3. View 0 covers 1 to 3 and ends exactly at the buffer's
  // end, view 1 would need 2 + 3 = 5 bytes, and view 2 names a buffer that does not exist. The
  // load accepts them all, as views are only resolved when an image is read.
  auto doc = Load(Object(R"(
    "buffers":[{"byteLength":4,"uri":"data:;base64,AAECAw=="}],
    "bufferViews":[{"buffer":0,"byteOffset":1,"byteLength":3},{"buffer":0,"byteOffset":2,"byteLength":3},
                   {"buffer":5,"byteLength":1}],
    "images":[{"bufferView":0},{"bufferView":1},{"uri":"data:;base64,QQ=="},{"uri":"a.png"},{},{"bufferView":2},
              {"bufferView":9}])"));
  EXPECT_FALSE(doc->Images[0].IsExternalResource());
  EXPECT_FALSE(doc->Images[2].IsExternalResource());
  EXPECT_TRUE(doc->Images[3].IsExternalResource());
  // An image with neither a URI nor a view counts as external, while a data URI does not.
  EXPECT_TRUE(doc->Images[4].IsExternalResource());
  MemoryStream out;
  // The two bytes already in the stream show that image data is appended at the current position
  // and that the position then returns to where the data begins.
  out.WriteBuffer("xy", 2);
  doc->Images[0].GetResourceData(out);
  EXPECT_EQ(out.Position(), 2);  // on the first image byte
  EXPECT_EQ(out.Bytes(), (std::vector<std::uint8_t>{'x', 'y', 1, 2, 3}));
  // These images use the view that is too long, the view with no buffer and a view index that does
  // not exist. All three give the same error.
  for (int i : {1, 5, 6}) {
    MemoryStream s;
    try {
      doc->Images[i].GetResourceData(s);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test.
      ADD_FAILURE() << i;
    } catch (const EInOutError& e) {
      EXPECT_STREQ(e.what(), "I/O error");
    }
  }
  MemoryStream data;
  doc->Images[2].GetResourceData(data);
  EXPECT_EQ(data.Bytes(), std::vector<std::uint8_t>{0x41});
  EXPECT_EQ(data.Position(), 0);
}

}  // namespace
}  // namespace gd
