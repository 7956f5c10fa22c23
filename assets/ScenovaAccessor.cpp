// Accessor decoding (glTF 2.0 specification, section 3.6.2 "Accessors"):
// every component type, normalisation, stride, matrix column padding
// (section 3.6.2.4 "Data Alignment") and sparse substitution in one core
// that produces doubles; the shaped decoders regroup its values.
#include <cmath>
#include <cstring>

#include "assets/Scenova.h"
#include "base/DecodeLimits.h"

namespace gd {

namespace {

using TComponentType = TScenova::TComponentType;
using TType = TScenova::TAccessor::TType;

[[noreturn]] void InvalidDocument() { throw EScenovaInvalidDocument(kScenovaInvalid); }
[[noreturn]] void InvalidGLTF() { throw EScenovaInvalidDocument(kScenovaInvalidGLTF); }

std::uint64_t ComponentSize(TComponentType t) {
  switch (t) {
    case TComponentType::SignedByte:
    case TComponentType::UnsignedByte: return 1;
    case TComponentType::SignedShort:
    case TComponentType::UnsignedShort: return 2;
    case TComponentType::UnsignedInt:
    case TComponentType::Float: return 4;
    default: return 0;
  }
}

std::uint64_t ComponentCount(TType t) {
  static const std::uint64_t kCounts[] = {0, 1, 2, 3, 4, 4, 9, 16};
  const auto i = static_cast<std::size_t>(t);
  return i < 8 ? kCounts[i] : 0;
}

struct Layout {
  std::uint64_t valuesPerColumn = 0;
  std::uint64_t padding = 0;
  std::uint64_t elementSize = 0;
};

// Columns of 1- and 2-byte matrices start on 4-byte boundaries.
Layout ElementLayout(TComponentType ct, TType type) {
  const std::uint64_t size = ComponentSize(ct);
  if (type == TType::Mat2 && size == 1) return {2, 2, 8};
  if (type == TType::Mat3 && size == 1) return {3, 1, 12};
  if (type == TType::Mat3 && size == 2) return {3, 2, 24};
  return {0, 0, size * ComponentCount(type)};
}

// a * b + c without wrapping; false on overflow.
bool MulAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t& out) {
  std::uint64_t p;
  if (__builtin_mul_overflow(a, b, &p) || __builtin_add_overflow(p, c, &out)) return false;
  return true;
}

// Results are bounded like every other decoder's output.
void CheckResultSize(std::uint64_t count, std::uint64_t components) {
  std::uint64_t values;
  if (!MulAdd(count, components, 0, values) || values > kMaxDecodedSize / sizeof(double)) InvalidDocument();
}

double ReadComponent(const std::uint8_t* p, TComponentType t, bool normalized) {
  switch (t) {
    case TComponentType::SignedByte: {
      const auto x = static_cast<std::int8_t>(p[0]);
      // x / 128 (not 127), unclamped, in single precision.
      return normalized ? double(float(x) * 0.0078125f) : double(x);
    }
    case TComponentType::UnsignedByte: return normalized ? double(float(p[0]) / 255.0f) : double(p[0]);
    case TComponentType::SignedShort: {
      const auto x = static_cast<std::int16_t>(std::uint16_t(p[0] | (p[1] << 8)));
      return normalized ? double(float(x) * 3.0517578125E-5f) : double(x);
    }
    case TComponentType::UnsignedShort: {
      const auto x = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
      return normalized ? double(float(x) / 65535.0f) : double(x);
    }
    case TComponentType::UnsignedInt: {
      const std::uint32_t x = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                              (std::uint32_t(p[3]) << 24);
      return normalized ? double(x) / 4294967295.0 : double(x);
    }
    case TComponentType::Float: {
      const std::uint32_t bits = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                                 (std::uint32_t(p[3]) << 24);
      float f;
      std::memcpy(&f, &bits, 4);
      return double(f);
    }
    default: InvalidDocument();
  }
}

// The elements of one buffer view.
std::vector<double> DecodeView(const TScenova::TDocument& doc, const TScenova::TBufferView& view, const Layout& layout,
                               std::uint64_t count, std::uint64_t components, TComponentType ct,
                               std::uint64_t byteOffset, bool normalized, bool forVertex) {
  const TScenova::TBuffer& buffer = doc.Buffers[view.Buffer];  // ERangeError when out of the list
  if (count == 0 || components == 0) return {};
  const std::uint64_t size = ComponentSize(ct);
  if (size == 0) InvalidDocument();
  std::uint64_t stride = view.ByteStride ? view.ByteStride : layout.elementSize;
  if (forVertex && stride % 4 != 0) {
    if (stride > ~std::uint64_t{0} - 3) InvalidDocument();
    stride = (stride + 3) & ~std::uint64_t{3};
  }
  const std::uint64_t dataSize = buffer.Data.Bytes().size();
  std::uint64_t need, base, end;
  if (!MulAdd(count - 1, stride, layout.elementSize, need) || need > view.ByteLength) InvalidDocument();
  if (!MulAdd(1, view.ByteOffset, byteOffset, base) || !MulAdd(1, base, need, end) || end > dataSize)
    InvalidDocument();
  CheckResultSize(count, components);
  std::vector<double> out(static_cast<std::size_t>(count * components));
  const std::uint8_t* data = buffer.Data.Memory();
  double* o = out.data();
  for (std::uint64_t e = 0; e < count; ++e) {
    const std::uint8_t* p = data + base + e * stride;
    for (std::uint64_t c = 0; c < components; ++c) {
      if (layout.valuesPerColumn != 0 && c >= 1 && c % layout.valuesPerColumn == 0) p += layout.padding;
      *o++ = ReadComponent(p, ct, normalized);
      p += size;
    }
  }
  return out;
}

template <std::size_t N, typename T, typename F>
std::vector<std::array<T, N>> Group(const std::vector<double>& values, F convert) {
  std::vector<std::array<T, N>> out(values.size() / N);
  for (std::size_t i = 0; i < out.size(); ++i)
    for (std::size_t j = 0; j < N; ++j) out[i][j] = convert(values[i * N + j]);
  return out;
}

// Truncation toward zero to 64 bits, low 32 bits kept. Values that have no
// 64-bit integer (NaN, infinities, beyond +-2^63) give 0 instead of
// undefined behaviour.
std::uint32_t ToUInt32(double v) {
  if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
}
float ToFloat(double v) { return static_cast<float>(v); }

}  // namespace

TScenova::TScenovaDoubleDynamicArray TScenova::TAccessor::DecodeAsDoubleArray(bool aForVertex) const {
  const std::uint64_t n = ComponentCount(Type_);
  const Layout layout = ElementLayout(ComponentType, Type_);
  if (Count == 0) return {};
  std::vector<double> result;
  if (BufferView < 0) {
    CheckResultSize(Count, n);
    result.assign(static_cast<std::size_t>(Count * n), 0.0);
  } else if (BufferView < Document->BufferViews.Count()) {
    result = DecodeView(*Document, Document->BufferViews[BufferView], layout, Count, n, ComponentType, ByteOffset,
                        Normalized, aForVertex);
  } else {
    InvalidGLTF();
  }
  if (Sparse.Count > 0) {
    const auto sparseCount = static_cast<std::uint64_t>(Sparse.Count);
    if (Sparse.Indices.BufferView < 0 || Sparse.Indices.BufferView >= Document->BufferViews.Count()) InvalidGLTF();
    const Layout indexLayout{0, 0, ComponentSize(Sparse.Indices.ComponentType)};
    const std::vector<double> indices =
        DecodeView(*Document, Document->BufferViews[Sparse.Indices.BufferView], indexLayout, sparseCount, 1,
                   Sparse.Indices.ComponentType, Sparse.Indices.ByteOffset, false, false);
    if (Sparse.Values.BufferView < 0 || Sparse.Values.BufferView >= Document->BufferViews.Count()) InvalidGLTF();
    const std::vector<double> values =
        DecodeView(*Document, Document->BufferViews[Sparse.Values.BufferView], layout, sparseCount, n, ComponentType,
                   Sparse.Values.ByteOffset, Normalized, aForVertex);
    for (std::size_t i = 0; i < indices.size(); ++i) {
      // Indices at or beyond Count name no element and are skipped.
      const double k = std::trunc(indices[i]);
      if (!(k >= 0 && k < double(Count))) continue;
      const auto base = static_cast<std::size_t>(k) * n;
      for (std::uint64_t j = 0; j < n; ++j) result[base + j] = values[i * n + j];
    }
  }
  return result;
}

TScenova::TScenovaUInt32DynamicArray TScenova::TAccessor::DecodeAsUInt32Array(bool aForVertex) const {
  const std::vector<double> values = DecodeAsDoubleArray(aForVertex);
  std::vector<std::uint32_t> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = ToUInt32(values[i]);
  return out;
}

TScenova::TScenovaFloatDynamicArray TScenova::TAccessor::DecodeAsFloatArray(bool aForVertex) const {
  const std::vector<double> values = DecodeAsDoubleArray(aForVertex);
  std::vector<float> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = ToFloat(values[i]);
  return out;
}

TScenova::TVector2DynamicArray TScenova::TAccessor::DecodeAsVector2Array(bool aForVertex) const {
  return Group<2, float>(DecodeAsDoubleArray(aForVertex), ToFloat);
}

TScenova::TVector3DynamicArray TScenova::TAccessor::DecodeAsVector3Array(bool aForVertex) const {
  return Group<3, float>(DecodeAsDoubleArray(aForVertex), ToFloat);
}

TScenova::TVector4DynamicArray TScenova::TAccessor::DecodeAsVector4Array(bool aForVertex) const {
  return Group<4, float>(DecodeAsDoubleArray(aForVertex), ToFloat);
}

TScenova::TUInt32Vector4DynamicArray TScenova::TAccessor::DecodeAsUInt32Vector4Array(bool aForVertex) const {
  return Group<4, std::uint32_t>(DecodeAsDoubleArray(aForVertex), ToUInt32);
}

TScenova::TVector4DynamicArray TScenova::TAccessor::DecodeAsColorArray(bool aForVertex) const {
  const std::vector<double> values = DecodeAsDoubleArray(aForVertex);
  if (Type_ != TType::Vec3) return Group<4, float>(values, ToFloat);
  std::vector<TVector4> out(values.size() / 3);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = {ToFloat(values[i * 3]), ToFloat(values[i * 3 + 1]), ToFloat(values[i * 3 + 2]), 1.0f};
  return out;
}

TScenova::TMatrix4x4DynamicArray TScenova::TAccessor::DecodeAsMatrix4x4Array(bool aForVertex) const {
  return Group<16, float>(DecodeAsDoubleArray(aForVertex), ToFloat);
}

}  // namespace gd
