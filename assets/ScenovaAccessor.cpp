// Accessor decoding (glTF 2.0 specification, section 3.6.2 "Accessors"):
// every component type, normalisation, stride, matrix column padding
// (section 3.6.2.4 "Data Alignment") and sparse substitution in one core
// that produces doubles; the shaped decoders regroup its values.
#include <algorithm>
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
  // Bytes an element really reads: the last column's padding is not read,
  // so a view may end right after the last value.
  std::uint64_t ReadSize() const { return elementSize - padding; }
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

// Truncation toward zero to 64 bits, low 32 bits kept. Values that have no
// 64-bit integer (NaN, infinities, beyond +-2^63) give 0 instead of
// undefined behaviour.
std::uint32_t ToUInt32(double v) {
  if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
}

// Every value is computed as a double first (the one core); the shaped
// results convert each value once, so decoding straight into them gives the
// same numbers without the double intermediate.
template <typename T>
T Convert(double v) {
  if constexpr (std::is_same_v<T, float>) return static_cast<float>(v);
  else if constexpr (std::is_same_v<T, std::uint32_t>) return ToUInt32(v);
  else return v;
}

std::uint32_t LE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

template <TComponentType CT>
double ReadComponent(const std::uint8_t* p, bool normalized) {
  if constexpr (CT == TComponentType::SignedByte) {
    const auto x = static_cast<std::int8_t>(p[0]);
    // glTF 2.0 s. 3.11 "Animations" (normalised integers): max(c / 127, -1).
    return normalized ? double(std::max(float(x) / 127.0f, -1.0f)) : double(x);
  } else if constexpr (CT == TComponentType::UnsignedByte) {
    return normalized ? double(float(p[0]) / 255.0f) : double(p[0]);
  } else if constexpr (CT == TComponentType::SignedShort) {
    const auto x = static_cast<std::int16_t>(std::uint16_t(p[0] | (p[1] << 8)));
    // max(c / 32767, -1), as for bytes.
    return normalized ? double(std::max(float(x) / 32767.0f, -1.0f)) : double(x);
  } else if constexpr (CT == TComponentType::UnsignedShort) {
    const auto x = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    return normalized ? double(float(x) / 65535.0f) : double(x);
  } else if constexpr (CT == TComponentType::UnsignedInt) {
    const std::uint32_t x = LE32(p);
    return normalized ? double(x) / 4294967295.0 : double(x);
  } else {
    const std::uint32_t bits = LE32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return double(f);  // the normalized flag does not apply
  }
}

template <typename T, TComponentType CT>
void DecodeElements(const std::uint8_t* p0, std::uint64_t stride, const Layout& layout, std::uint64_t count,
                    std::uint64_t components, bool normalized, T* out) {
  constexpr std::uint64_t size = CT == TComponentType::SignedByte || CT == TComponentType::UnsignedByte     ? 1
                                 : CT == TComponentType::SignedShort || CT == TComponentType::UnsignedShort ? 2
                                                                                                             : 4;
  if constexpr (CT == TComponentType::Float && std::is_same_v<T, float>) {
    // Single-precision data read into single precision: the bytes as they are.
    if (layout.valuesPerColumn == 0) {
      for (std::uint64_t e = 0; e < count; ++e, out += components)
        std::memcpy(out, p0 + e * stride, std::size_t(components * 4));
      return;
    }
  }
  for (std::uint64_t e = 0; e < count; ++e) {
    const std::uint8_t* p = p0 + e * stride;
    for (std::uint64_t c = 0; c < components; ++c) {
      if (layout.valuesPerColumn != 0 && c >= 1 && c % layout.valuesPerColumn == 0) p += layout.padding;
      *out++ = Convert<T>(ReadComponent<CT>(p, normalized));
      p += size;
    }
  }
}

// One buffer view's elements: CheckView checks the range and gives the
// stride and first byte (none for nothing to read), DecodeInto writes
// count x components values to out.
template <typename T>
void CheckView(const TScenova::TDocument& doc, const TScenova::TBufferView& view, const Layout& layout,
               std::uint64_t count, std::uint64_t components, TComponentType ct, std::uint64_t byteOffset,
               bool forVertex, std::uint64_t& stride, const std::uint8_t*& p) {
  const TScenova::TBuffer& buffer = doc.Buffers[view.Buffer];  // ERangeError when out of the list
  p = nullptr;
  if (count == 0 || components == 0) return;
  if (ComponentSize(ct) == 0) InvalidDocument();
  stride = view.ByteStride ? view.ByteStride : layout.elementSize;
  if (forVertex && stride % 4 != 0) {
    if (stride > ~std::uint64_t{0} - 3) InvalidDocument();
    stride = (stride + 3) & ~std::uint64_t{3};
  }
  const std::uint64_t dataSize = buffer.Data.Bytes().size();
  std::uint64_t need, base, end;
  if (!MulAdd(count - 1, stride, layout.ReadSize(), need) || need > view.ByteLength) InvalidDocument();
  if (!MulAdd(1, view.ByteOffset, byteOffset, base) || !MulAdd(1, base, need, end) || end > dataSize)
    InvalidDocument();
  CheckResultSize(count, components);
  p = buffer.Data.Memory() + base;
}

template <typename T>
void DecodeInto(const std::uint8_t* p, std::uint64_t stride, const Layout& layout, std::uint64_t count,
                std::uint64_t components, TComponentType ct, bool normalized, T* out) {
  if (p == nullptr) return;
  switch (ct) {
    case TComponentType::SignedByte:
      DecodeElements<T, TComponentType::SignedByte>(p, stride, layout, count, components, normalized, out);
      break;
    case TComponentType::UnsignedByte:
      DecodeElements<T, TComponentType::UnsignedByte>(p, stride, layout, count, components, normalized, out);
      break;
    case TComponentType::SignedShort:
      DecodeElements<T, TComponentType::SignedShort>(p, stride, layout, count, components, normalized, out);
      break;
    case TComponentType::UnsignedShort:
      DecodeElements<T, TComponentType::UnsignedShort>(p, stride, layout, count, components, normalized, out);
      break;
    case TComponentType::UnsignedInt:
      DecodeElements<T, TComponentType::UnsignedInt>(p, stride, layout, count, components, normalized, out);
      break;
    default:
      DecodeElements<T, TComponentType::Float>(p, stride, layout, count, components, normalized, out);
      break;
  }
}

template <typename T>
std::vector<T> DecodeView(const TScenova::TDocument& doc, const TScenova::TBufferView& view, const Layout& layout,
                          std::uint64_t count, std::uint64_t components, TComponentType ct, std::uint64_t byteOffset,
                          bool normalized, bool forVertex) {
  std::uint64_t stride = 0;
  const std::uint8_t* p = nullptr;
  CheckView<T>(doc, view, layout, count, components, ct, byteOffset, forVertex, stride, p);
  if (p == nullptr) return {};
  std::vector<T> out(static_cast<std::size_t>(count * components));
  DecodeInto(p, stride, layout, count, components, ct, normalized, out.data());
  return out;
}

template <typename E>
struct ElementOf {
  using Scalar = E;
  static constexpr std::size_t N = 1;
};
template <typename T, std::size_t K>
struct ElementOf<std::array<T, K>> {
  using Scalar = T;
  static constexpr std::size_t N = K;
};

// The core: zeros or the view's elements, then the sparse substitution.
// E is a value (one per component) or an array of N values (one per
// element: decoded straight into the shaped result, no copy).
template <typename E>
std::vector<E> Decode(const TScenova::TAccessor& a, bool forVertex) {
  using T = typename ElementOf<E>::Scalar;
  constexpr std::size_t N = ElementOf<E>::N;
  static_assert(sizeof(E) == N * sizeof(T), "an element is its values, unpadded");
  const TScenova::TDocument& doc = *a.Document;
  const std::uint64_t n = ComponentCount(a.Type_);
  const Layout layout = ElementLayout(a.ComponentType, a.Type_);
  if (a.Count == 0) return {};
  std::uint64_t stride = 0;
  const std::uint8_t* p = nullptr;
  if (a.BufferView < 0) {
    CheckResultSize(a.Count, n);
  } else if (a.BufferView < doc.BufferViews.Count()) {
    CheckView<T>(doc, doc.BufferViews[a.BufferView], layout, a.Count, n, a.ComponentType, a.ByteOffset, forVertex,
                 stride, p);
  } else {
    InvalidGLTF();
  }
  // count x n values as count x n / N elements, the last partial one
  // dropped, as grouping a flat result would.
  const std::uint64_t total = a.Count * n;
  std::vector<E> result(static_cast<std::size_t>(total / N));
  T* out = reinterpret_cast<T*>(result.data());
  std::vector<T> spill;
  if (p != nullptr) {
    if (total % N == 0) {
      DecodeInto(p, stride, layout, a.Count, n, a.ComponentType, a.Normalized, out);
    } else {
      spill.resize(static_cast<std::size_t>(total));
      DecodeInto(p, stride, layout, a.Count, n, a.ComponentType, a.Normalized, spill.data());
      if (!result.empty()) std::memcpy(out, spill.data(), result.size() * sizeof(E));
    }
  }
  const std::uint64_t kept = result.size() * N;
  const auto& sparse = a.Sparse;
  if (sparse.Count > 0) {
    const auto sparseCount = static_cast<std::uint64_t>(sparse.Count);
    if (sparse.Indices.BufferView < 0 || sparse.Indices.BufferView >= doc.BufferViews.Count()) InvalidGLTF();
    const Layout indexLayout{0, 0, ComponentSize(sparse.Indices.ComponentType)};
    const std::vector<double> indices =
        DecodeView<double>(doc, doc.BufferViews[sparse.Indices.BufferView], indexLayout, sparseCount, 1,
                           sparse.Indices.ComponentType, sparse.Indices.ByteOffset, false, false);
    if (sparse.Values.BufferView < 0 || sparse.Values.BufferView >= doc.BufferViews.Count()) InvalidGLTF();
    const std::vector<T> values =
        DecodeView<T>(doc, doc.BufferViews[sparse.Values.BufferView], layout, sparseCount, n, a.ComponentType,
                      sparse.Values.ByteOffset, a.Normalized, forVertex);
    for (std::size_t i = 0; i < indices.size(); ++i) {
      // Indices at or beyond Count name no element and are skipped.
      const double k = std::trunc(indices[i]);
      if (!(k >= 0 && k < double(a.Count))) continue;
      const auto base = static_cast<std::uint64_t>(k) * n;
      for (std::uint64_t j = 0; j < n && base + j < kept; ++j) out[base + j] = values[i * n + j];
    }
  }
  return result;
}

}  // namespace

TScenova::TScenovaDoubleDynamicArray TScenova::TAccessor::DecodeAsDoubleArray(bool aForVertex) const {
  return Decode<double>(*this, aForVertex);
}

TScenova::TScenovaUInt32DynamicArray TScenova::TAccessor::DecodeAsUInt32Array(bool aForVertex) const {
  return Decode<std::uint32_t>(*this, aForVertex);
}

TScenova::TScenovaFloatDynamicArray TScenova::TAccessor::DecodeAsFloatArray(bool aForVertex) const {
  return Decode<float>(*this, aForVertex);
}

TScenova::TVector2DynamicArray TScenova::TAccessor::DecodeAsVector2Array(bool aForVertex) const {
  return Decode<std::array<float, 2>>(*this, aForVertex);
}

TScenova::TVector3DynamicArray TScenova::TAccessor::DecodeAsVector3Array(bool aForVertex) const {
  return Decode<std::array<float, 3>>(*this, aForVertex);
}

TScenova::TVector4DynamicArray TScenova::TAccessor::DecodeAsVector4Array(bool aForVertex) const {
  return Decode<std::array<float, 4>>(*this, aForVertex);
}

TScenova::TUInt32Vector4DynamicArray TScenova::TAccessor::DecodeAsUInt32Vector4Array(bool aForVertex) const {
  return Decode<std::array<std::uint32_t, 4>>(*this, aForVertex);
}

TScenova::TVector4DynamicArray TScenova::TAccessor::DecodeAsColorArray(bool aForVertex) const {
  if (Type_ != TType::Vec3) return Decode<TVector4>(*this, aForVertex);
  const std::vector<float> values = Decode<float>(*this, aForVertex);
  std::vector<TVector4> out(values.size() / 3);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {values[i * 3], values[i * 3 + 1], values[i * 3 + 2], 1.0f};
  return out;
}

TScenova::TMatrix4x4DynamicArray TScenova::TAccessor::DecodeAsMatrix4x4Array(bool aForVertex) const {
  return Decode<std::array<float, 16>>(*this, aForVertex);
}

}  // namespace gd
