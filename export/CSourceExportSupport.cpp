#include "export/CSourceExportSupport.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "project/EnvelopeEvaluation.h"

namespace gd {

namespace {

bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Writes the records' bytes into the planes, delta-coded per plane.
void WritePlanes(std::span<std::uint8_t> target, const std::uint8_t* records, std::size_t recordSize,
                 std::size_t count, std::size_t offset, std::size_t stride) {
  if (count == 0) return;
  if (offset > stride || count > stride - offset)
    throw std::out_of_range("packed nodes: the nodes do not fit into the stride");
  if (recordSize != 0 && stride > target.size() / recordSize)
    throw std::out_of_range("packed nodes: the planes do not fit into the target");
  for (std::size_t j = 0; j < recordSize; ++j) {
    std::uint8_t previous = 0;
    std::uint8_t* plane = target.data() + offset + j * stride;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t b = records[i * recordSize + j];
      plane[i] = static_cast<std::uint8_t>(b - previous);
      previous = b;
    }
  }
}

void PutInt32(std::uint8_t* p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
  p[3] = static_cast<std::uint8_t>(u >> 24);
}

void PutFloat(std::uint8_t* p, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  PutInt32(p, static_cast<std::int32_t>(u));
}

// round-half-even(v) (the default rounding mode) clamped to lo..hi; NaN gives 0.
std::int32_t RoundClamped(float v, std::int32_t lo, std::int32_t hi) {
  if (std::isnan(v)) return 0;
  const float r = std::nearbyint(v);
  // Compare in double: the int32 limits are exact there.
  if (static_cast<double>(r) <= static_cast<double>(lo)) return lo;
  if (static_cast<double>(r) >= static_cast<double>(hi)) return hi;
  return static_cast<std::int32_t>(r);
}

}  // namespace

std::string EscapeCString(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // What the last written element would swallow: 'x' after \xNN, 'o' after \0.
  char open = 0;
  bool lastWasQuestion = false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((open == 'x' && IsHexDigit(c)) || (open == 'o' && c >= '0' && c <= '7')) out += "\" \"";
    open = 0;
    switch (c) {
      case 0: out += "\\0"; open = 'o'; break;
      case 8: out += "\\b"; break;
      case 9: out += "\\t"; break;
      case 10: out += "\\n"; break;
      case 11: out += "\\v"; break;
      case 12: out += "\\f"; break;
      case 13: out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '?': out += lastWasQuestion ? "\\?" : "?"; break;
      default:
        if (c < 32 || (c >= 126 && c <= 159) || c == 173) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
          open = 'x';
        } else {
          out += static_cast<char>(c);
        }
    }
    lastWasQuestion = c == '?';
  }
  out += '"';
  return out;
}

void PackEnvelopeNodes(std::span<std::uint8_t> target, const TEnvelopeNode* nodes, std::size_t count,
                       std::size_t offset, std::size_t stride) {
  if (count == 0) return;
  std::vector<std::uint8_t> records(count * kPackedEnvelopeNodeSize);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* r = records.data() + i * kPackedEnvelopeNodeSize;
    PutInt32(r, nodes[i].Tick);
    r[4] = nodes[i].Value;
    r[5] = nodes[i].Interpolation;
  }
  WritePlanes(target, records.data(), kPackedEnvelopeNodeSize, count, offset, stride);
}

std::uint32_t CameraPathQuantization(std::uint32_t positionScale, std::uint32_t orientationMode) {
  if (positionScale >= (1u << 30)) throw std::invalid_argument("camera path: position scale of 2^30 or more");
  if (orientationMode > 3) throw std::invalid_argument("camera path: orientation mode above 3");
  return positionScale | (orientationMode << 30);
}

void CameraPathNodeRecord(std::uint8_t (&r)[kPackedCameraPathNodeSize], const TCameraPathNode& node,
                          std::uint32_t positionScale, std::uint32_t orientationMode) {
  std::memset(r, 0, sizeof r);
  PutInt32(r, node.Tick);
  r[4] = node.Interpolation;
  r[5] = node.EaseIn;
  r[6] = node.EaseOut;
  r[7] = static_cast<std::uint8_t>(node.Tension);
  r[8] = static_cast<std::uint8_t>(node.Continuity);
  r[9] = static_cast<std::uint8_t>(node.Bias);
  const float position[3] = {node.Position.x, node.Position.y, node.Position.z};
  const float scale = static_cast<float>(positionScale);
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  for (int k = 0; k < 3; ++k) {
    if (positionScale == 0)
      PutFloat(r + 10 + 4 * k, position[k]);
    else
      PutInt32(r + 10 + 4 * k, RoundClamped(scale * position[k], kMin, kMax));
  }
  const TQuaternion& q = node.Orientation;
  const float components[4] = {q.x, q.y, q.z, q.w};
  switch (orientationMode) {
    case 0:
      for (int k = 0; k < 4; ++k) PutInt32(r + 26 + 4 * k, RoundClamped(127.0f * components[k], -127, 127) + 128);
      break;
    case 1:
      PutInt32(r + 26, static_cast<std::int32_t>(PackQuaternion32(q)));
      break;
    case 2:
      for (int k = 0; k < 4; ++k)
        PutInt32(r + 26 + 4 * k, RoundClamped(32767.0f * components[k], -32767, 32767) + 32768);
      break;
    case 3:
      for (int k = 0; k < 4; ++k) PutFloat(r + 26 + 4 * k, components[k]);
      break;
    default:
      throw std::invalid_argument("camera path: orientation mode above 3");
  }
}

void PackCameraPathNodes(std::span<std::uint8_t> target, const TCameraPathNode* nodes, std::size_t count,
                         std::size_t offset, std::size_t stride, std::uint32_t positionScale,
                         std::uint32_t orientationMode) {
  if (count == 0) return;
  CameraPathQuantization(positionScale, orientationMode);
  std::vector<std::uint8_t> records(count * kPackedCameraPathNodeSize);
  for (std::size_t i = 0; i < count; ++i) {
    auto* r = reinterpret_cast<std::uint8_t(*)[kPackedCameraPathNodeSize]>(records.data() +
                                                                          i * kPackedCameraPathNodeSize);
    CameraPathNodeRecord(*r, nodes[i], positionScale, orientationMode);
  }
  WritePlanes(target, records.data(), kPackedCameraPathNodeSize, count, offset, stride);
}

}  // namespace gd
