/*
 * Builds small glTF documents in memory and checks what their accessors decode to. Each test
 * passes raw bytes with JSON text for the buffer views and accessors to Make, which embeds the
 * bytes as base64 and loads the result. The decode methods then return doubles, floats, integers,
 * vectors or matrices, or throw with a message that DecodeError hands back as text. Views and
 * accessors are addressed by their position in the JSON arrays, so inserting an entry shifts the
 * indices used in the expectations below it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/Scenova.h"
#include "base/Base64.h"

namespace gd {
namespace {

using TDocument = TScenova::TDocument;

// A document with one buffer holding `bytes`, the given buffer views and
// accessors (JSON array texts).
std::unique_ptr<TDocument> Make(const std::vector<std::uint8_t>& bytes, const std::string& views,
                                 const std::string& accessors) {
  // The declared byteLength comes from the vector itself, so a test that wants a length error has
  // to cause it in its views or accessors.
  const std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(bytes.size()) +
                           R"(,"uri":"data:;base64,)" + EncodeBase64(bytes) + R"("}],"bufferViews":)" + views +
                           R"(,"accessors":)" + accessors + "}";
  auto doc = std::make_unique<TDocument>();
  // The stream reads from the local JSON text, which therefore has to live until LoadFromStream
  // returns.
  MemoryStream stream(json.data(), json.size());
  doc->LoadFromStream(stream);
  return doc;
}

// Copies the floats in the machine's own byte order. glTF buffers are little-endian, so the
// expected values hold on a little-endian host.
std::vector<std::uint8_t> Floats(std::initializer_list<float> values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

// Gives the message of whatever standard exception the decoding throws. If nothing is thrown the
// text is empty, and a test that expects a message fails.
std::string DecodeError(const TScenova::TAccessor& a, bool forVertex = false) {
  try {
    a.DecodeAsDoubleArray(forVertex);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ScenovaAccessor, StridesAndVertexRounding) {
  auto doc = Make(Floats({1, 2, 3, 9, 4, 5, 6, 9}),
                  R"([{"buffer":0,"byteLength":24},{"buffer":0,"byteLength":32,"byteStride":16},
                      {"buffer":0,"byteLength":6},{"buffer":0,"byteLength":8}])",
                  R"([{"bufferView":0,"componentType":5126,"count":2,"type":"VEC3"},
                      {"bufferView":1,"componentType":5126,"count":2,"type":"VEC3"},
                      {"bufferView":2,"componentType":5121,"count":2,"type":"VEC3"},
                      {"bufferView":3,"componentType":5121,"count":2,"type":"VEC3"}])");
  // Without a byteStride the elements are packed: the second VEC3 starts at byte 12, so the filler
  // value 9 is its first number. With a stride of 16, checked next, the fillers are skipped.
  EXPECT_EQ(doc->Accessors[0].DecodeAsDoubleArray(false), (std::vector<double>{1, 2, 3, 9, 4, 5}));
  EXPECT_EQ(doc->Accessors[1].DecodeAsVector3Array(false),
            (std::vector<TScenova::TVector3>{{1, 2, 3}, {4, 5, 6}}));
  // The expected bytes are taken from the loaded buffer, which avoids spelling out the byte
  // pattern of the floats.
  const auto& bytes = doc->Buffers[0].Data.Bytes();
  // Without the flag the stride is 3; for a vertex attribute it becomes 4,
  // and a 6-byte view then no longer holds two elements.
  EXPECT_EQ(doc->Accessors[2].DecodeAsDoubleArray(false),
            (std::vector<double>{double(bytes[0]), double(bytes[1]), double(bytes[2]), double(bytes[3]),
                                 double(bytes[4]), double(bytes[5])}));
  // With a stride of 4 the second element would end at byte 4 + 3 = 7, one past the view.
  EXPECT_EQ(DecodeError(doc->Accessors[2], true), "Invalid document");
  // The same layout fits in 8 bytes: byte 3 is skipped as padding, and the view need not be filled
  // to its end.
  EXPECT_EQ(doc->Accessors[3].DecodeAsDoubleArray(true),
            (std::vector<double>{double(bytes[0]), double(bytes[1]), double(bytes[2]), double(bytes[4]),
                                 double(bytes[5]), double(bytes[6])}));
}

TEST(ScenovaAccessor, NormalisationTable) {
  // 255 128 0 | -128 127 | -32768 32767 | 65535 | 0xFFFFFFFF 1
  const std::vector<std::uint8_t> bytes = {255, 128, 0,    0x80, 0x7F, 0, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 1,    0, 0,    0};
  // The zero at byte 5 is filler, so that the shorts start at the even offset 6 and the 32-bit
  // values at 12.
  auto doc = Make(bytes,
                  R"([{"buffer":0,"byteLength":3},{"buffer":0,"byteOffset":3,"byteLength":2},
                      {"buffer":0,"byteOffset":6,"byteLength":4},{"buffer":0,"byteOffset":10,"byteLength":2},
                      {"buffer":0,"byteOffset":12,"byteLength":8}])",
                  R"([{"bufferView":0,"componentType":5121,"count":3,"type":"SCALAR","normalized":true},
                      {"bufferView":1,"componentType":5120,"count":2,"type":"SCALAR","normalized":true},
                      {"bufferView":2,"componentType":5122,"count":2,"type":"SCALAR","normalized":true},
                      {"bufferView":3,"componentType":5123,"count":1,"type":"SCALAR","normalized":true},
                      {"bufferView":4,"componentType":5125,"count":2,"type":"SCALAR","normalized":true},
                      {"bufferView":1,"componentType":5120,"count":2,"type":"SCALAR"}])");
  // The quotient is taken in single precision and then widened. Dividing 128.0 by 255.0 as doubles
  // gives a slightly different number, and the exact comparison would fail.
  EXPECT_EQ(doc->Accessors[0].DecodeAsDoubleArray(false),
            (std::vector<double>{1.0, double(128.0f / 255.0f), 0.0}));
  // Signed: max(c / 127, -1) and max(c / 32767, -1) (glTF 2.0 s. 3.11), so
  // the largest stored value is exactly 1 and the smallest clamps to -1.
  EXPECT_EQ(doc->Accessors[1].DecodeAsDoubleArray(false), (std::vector<double>{-1.0, 1.0}));
  EXPECT_EQ(doc->Accessors[2].DecodeAsDoubleArray(false), (std::vector<double>{-1.0, 1.0}));
  EXPECT_EQ(doc->Accessors[3].DecodeAsDoubleArray(false), (std::vector<double>{1.0}));
  // The 32-bit case is expected in double precision, unlike the 8-bit one above.
  EXPECT_EQ(doc->Accessors[4].DecodeAsDoubleArray(false), (std::vector<double>{1.0, 1.0 / 4294967295.0}));
  // Accessor 5 reads the same view as accessor 1 but lacks the "normalized" flag, so the raw
  // integers come through.
  EXPECT_EQ(doc->Accessors[5].DecodeAsDoubleArray(false), (std::vector<double>{-128, 127}));
  // Conversion to integers happens after normalisation and cuts off the fraction: 128 / 255 is
  // about 0.502 and becomes 0, where rounding would give 1.
  EXPECT_EQ(doc->Accessors[0].DecodeAsUInt32Array(false), (std::vector<std::uint32_t>{1, 0, 0}));
  // Negative values wrap modulo 2^32: -128 becomes 4294967168, which is 0xFFFFFF80.
  EXPECT_EQ(doc->Accessors[5].DecodeAsUInt32Array(false), (std::vector<std::uint32_t>{0xFFFFFF80u, 127}));
}

TEST(ScenovaAccessor, MatrixColumnPadding) {
  std::vector<std::uint8_t> bytes(48);
  // Each byte holds its own offset, so a decoded value shows directly where it was read.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i);
  auto doc = Make(bytes, R"([{"buffer":0,"byteLength":48}])",
                  R"([{"bufferView":0,"componentType":5120,"count":1,"type":"MAT3"},
                      {"bufferView":0,"componentType":5121,"count":2,"type":"MAT2"},
                      {"bufferView":0,"componentType":5123,"count":1,"type":"MAT3"},
                      {"bufferView":0,"componentType":5121,"count":1,"type":"MAT4"}])");
  // Each matrix column starts on a multiple of four bytes. Three one-byte values are followed by
  // one byte of padding, so offsets 3 and 7 are missing here.
  EXPECT_EQ(doc->Accessors[0].DecodeAsDoubleArray(false), (std::vector<double>{0, 1, 2, 4, 5, 6, 8, 9, 10}));
  // A MAT2 of bytes has two values and two padding bytes per column, which makes an element 8
  // bytes; the second matrix starts at 8.
  EXPECT_EQ(doc->Accessors[1].DecodeAsDoubleArray(false), (std::vector<double>{0, 1, 4, 5, 8, 9, 12, 13}));
  // Columns of three shorts take 6 bytes and are padded to 8, so they start at bytes 0, 8 and 16.
  // The low byte comes first: bytes 8 and 9 read as 0x908.
  EXPECT_EQ(doc->Accessors[2].DecodeAsDoubleArray(false),
            (std::vector<double>{0x100, 0x302, 0x504, 0x908, 0xB0A, 0xD0C, 0x1110, 0x1312, 0x1514}));
  const auto m = doc->Accessors[3].DecodeAsMatrix4x4Array(false);
  ASSERT_EQ(m.size(), 1u);
  // Columns of four bytes need no padding, so the last value sits at offset 15.
  EXPECT_EQ(m[0][15], 15.0f);
}

TEST(ScenovaAccessor, SignedNormalisationFormula) {
  // Every signed byte and a spread of shorts against max(c / 127, -1) and
  // max(c / 32767, -1) evaluated in single precision.
  std::vector<std::uint8_t> bytes;
  for (int c = -128; c <= 127; ++c) bytes.push_back(std::uint8_t(c));
  const std::vector<int> shorts = {-32768, -32767, -16384, -1, 0, 1, 12345, 32766, 32767};
  // Covers both ends, the neighbours of the ends and of zero, and two values in between. The nine
  // shorts fill the 18 bytes declared for the second view; a change to this list needs new
  // byteLength and count values.
  for (int c : shorts) {
    // Low byte first: -32768 is stored as 0x00, 0x80.
    bytes.push_back(std::uint8_t(c & 255));
    bytes.push_back(std::uint8_t((c >> 8) & 255));
  }
  auto doc = Make(bytes,
                  R"([{"buffer":0,"byteLength":256},{"buffer":0,"byteOffset":256,"byteLength":18}])",
                  R"([{"bufferView":0,"componentType":5120,"count":256,"type":"SCALAR","normalized":true},
                      {"bufferView":1,"componentType":5122,"count":9,"type":"SCALAR","normalized":true}])");
  const auto b = doc->Accessors[0].DecodeAsFloatArray(false);
  ASSERT_EQ(b.size(), 256u);
  // The comparison is exact, so the decoder must give the same float as this single-precision
  // division. Both -128 and -127 come out as -1, the first through the clamp.
  for (int c = -128; c <= 127; ++c) EXPECT_EQ(b[std::size_t(c + 128)], std::max(float(c) / 127.0f, -1.0f)) << c;
  const auto s = doc->Accessors[1].DecodeAsFloatArray(false);
  ASSERT_EQ(s.size(), shorts.size());
  for (std::size_t i = 0; i < shorts.size(); ++i)
    EXPECT_EQ(s[i], std::max(float(shorts[i]) / 32767.0f, -1.0f)) << shorts[i];
}

TEST(ScenovaAccessor, PaddedMatrixViewsEndAtTheLastValue) {
  // Two elements each: the view holds the first element's padding but not the
  // last column's (MAT2 bytes 8 + 6, MAT3 bytes 12 + 11, MAT3 shorts 24 + 22).
  std::vector<std::uint8_t> bytes(46);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i);
  // The first three views end exactly at the last value; the other three repeat them one byte
  // shorter. For MAT3 shorts an element takes 24 bytes, and the second one's last column starts at
  // 24 + 16 = 40 and ends at 46.
  auto doc = Make(bytes,
                  R"([{"buffer":0,"byteLength":14},{"buffer":0,"byteLength":23},{"buffer":0,"byteLength":46},
                      {"buffer":0,"byteLength":13},{"buffer":0,"byteLength":22},{"buffer":0,"byteLength":45}])",
                  R"([{"bufferView":0,"componentType":5121,"count":2,"type":"MAT2"},
                      {"bufferView":1,"componentType":5121,"count":2,"type":"MAT3"},
                      {"bufferView":2,"componentType":5123,"count":2,"type":"MAT3"},
                      {"bufferView":3,"componentType":5121,"count":2,"type":"MAT2"},
                      {"bufferView":4,"componentType":5121,"count":2,"type":"MAT3"},
                      {"bufferView":5,"componentType":5123,"count":2,"type":"MAT3"}])");
  EXPECT_EQ(doc->Accessors[0].DecodeAsDoubleArray(false), (std::vector<double>{0, 1, 4, 5, 8, 9, 12, 13}));
  EXPECT_EQ(doc->Accessors[1].DecodeAsDoubleArray(false),
            (std::vector<double>{0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22}));
  const auto shorts = doc->Accessors[2].DecodeAsDoubleArray(false);
  ASSERT_EQ(shorts.size(), 18u);
  EXPECT_EQ(shorts[17], double(44 | (45 << 8)));  // the last value read ends at byte 46
  // One byte fewer than the last element reads is still refused.
  for (int i = 3; i < 6; ++i) EXPECT_EQ(DecodeError(doc->Accessors[i]), "Invalid document") << i;
}

TEST(ScenovaAccessor, ZerosSparseAndShapes) {
  // indices: 2 (u8), 7 (u8, beyond Count: skipped) | values: (5,6), (8,9) as floats
  std::vector<std::uint8_t> bytes = {2, 7, 0, 0};
  const auto values = Floats({5, 6, 8, 9});
  bytes.insert(bytes.end(), values.begin(), values.end());
  auto doc = Make(bytes, R"([{"buffer":0,"byteLength":2},{"buffer":0,"byteOffset":4,"byteLength":16}])",
                  R"([{"componentType":5126,"count":3,"type":"VEC2"},
                      {"componentType":5126,"count":3,"type":"VEC2",
                       "sparse":{"count":1,"indices":{"bufferView":0,"componentType":5121},"values":{"bufferView":1}}},
                      {"componentType":5126,"count":3,"type":"VEC2",
                       "sparse":{"count":2,"indices":{"bufferView":0,"componentType":5121},"values":{"bufferView":1}}},
                      {"componentType":5126,"count":3,"type":"VEC2",
                       "sparse":{"count":1,"indices":{"bufferView":7,"componentType":5121},"values":{"bufferView":1}}},
                      {"bufferView":1,"componentType":5126,"count":1,"type":"VEC3"},
                      {"bufferView":1,"componentType":5126,"count":1,"type":"VEC4"},
                      {"componentType":5126,"count":0,"type":"VEC4","bufferView":1,"byteOffset":100}])");
  // An accessor with neither a view nor sparse data decodes to zeros, 3 elements of 2 values.
  EXPECT_EQ(doc->Accessors[0].DecodeAsDoubleArray(false), std::vector<double>(6, 0.0));
  // Sparse index 2 replaces the third element, that is the values at positions 4 and 5.
  EXPECT_EQ(doc->Accessors[1].DecodeAsDoubleArray(false), (std::vector<double>{0, 0, 0, 0, 5, 6}));
  // The second index, 7, lies beyond the three elements, so (8,9) is dropped without an error and
  // the result stays the same.
  EXPECT_EQ(doc->Accessors[2].DecodeAsDoubleArray(false), (std::vector<double>{0, 0, 0, 0, 5, 6}));
  // A sparse part that names a view the document lacks is an error, unlike an index out of range.
  EXPECT_EQ(DecodeError(doc->Accessors[3]), "Invalid GLTF document");
  // A three-part colour gets alpha 1; the four-part one below keeps its own fourth value, 9.
  EXPECT_EQ(doc->Accessors[4].DecodeAsColorArray(false), (std::vector<TScenova::TVector4>{{5, 6, 8, 1}}));
  EXPECT_EQ(doc->Accessors[5].DecodeAsColorArray(false), (std::vector<TScenova::TVector4>{{5, 6, 8, 9}}));
  EXPECT_EQ(doc->Accessors[5].DecodeAsVector3Array(false).size(), 1u);  // a remainder is dropped
  EXPECT_EQ(doc->Accessors[5].DecodeAsUInt32Vector4Array(false), (std::vector<TScenova::TUInt32Vector4>{{5, 6, 8, 9}}));
  // With no elements to read, the offset of 100 in a 16-byte view raises no error.
  EXPECT_TRUE(doc->Accessors[6].DecodeAsDoubleArray(false).empty());  // Count 0
}

TEST(ScenovaAccessor, BoundsAndHostileNumbers) {
  auto doc = Make(Floats({1, 2, 3, std::nanf(""), 1e30f}),
                  R"([{"buffer":0,"byteLength":11},{"buffer":0,"byteLength":12},{"buffer":3,"byteLength":12},
                      {"buffer":0,"byteLength":20,"byteOffset":"$FFFFFFFFFFFFFFFF"},
                      {"buffer":0,"byteLength":20,"byteStride":"$4000000000000000"},
                      {"buffer":0,"byteLength":20}])",
                  R"([{"bufferView":0,"componentType":5126,"count":3,"type":"SCALAR"},
                      {"bufferView":1,"componentType":5126,"count":3,"type":"SCALAR","byteOffset":12},
                      {"bufferView":1,"componentType":5124,"count":1,"type":"SCALAR"},
                      {"bufferView":2,"componentType":5126,"count":1,"type":"SCALAR"},
                      {"bufferView":9,"componentType":5126,"count":1,"type":"SCALAR"},
                      {"bufferView":3,"componentType":5126,"count":1,"type":"SCALAR"},
                      {"bufferView":4,"componentType":5126,"count":5,"type":"SCALAR"},
                      {"componentType":5126,"count":"$FFFFFFFFFF","type":"MAT4"},
                      {"componentType":5126,"count":"$FFFFFFFFFFFFFFF","type":"MAT4"},
                      {"bufferView":5,"componentType":5126,"count":5,"type":"SCALAR"}])");
  const auto& a = doc->Accessors;
  EXPECT_EQ(DecodeError(a[0]), "Invalid document");  // one byte short of the view
  EXPECT_EQ(DecodeError(a[1]), "Invalid document");  // beyond the buffer
  EXPECT_EQ(DecodeError(a[2]), "Invalid document");  // unknown component type
  // The view exists but names buffer 3 of one, while the next accessor names a missing view; the
  // two failures carry different messages.
  EXPECT_EQ(DecodeError(a[3]), "Out of index range");
  EXPECT_EQ(DecodeError(a[4]), "Invalid GLTF document");
  // The offset is 2^64 - 1. Adding the 20 bytes of the view in 64 bits wraps to 19, which would
  // look as if it fitted the buffer.
  EXPECT_EQ(DecodeError(a[5]), "Invalid document");  // offsets that wrap
  // The stride is 2^62, so the fifth element would start at 4 * 2^62 = 2^64, which wraps to 0 in
  // 64 bits.
  EXPECT_EQ(DecodeError(a[6]), "Invalid document");  // a stride that wraps
  EXPECT_EQ(DecodeError(a[7]), "Invalid document");  // zeros beyond the decode limit
  // 2^60 - 1 matrices of 16 values make 2^64 - 16, which still fits in 64 bits; multiplying by the
  // size of a value would wrap.
  EXPECT_EQ(DecodeError(a[8]), "Invalid document");
  // NaN and 1e30 have no 32-bit integer form and become 0 instead of failing the decode.
  EXPECT_EQ(a[9].DecodeAsUInt32Array(false), (std::vector<std::uint32_t>{1, 2, 3, 0, 0}));
}

}  // namespace
}  // namespace gd
