/*
 * Turns project data into forms that C source can carry and checks whether an Ogg song can be
 * embedded unchanged. Text becomes an escaped C string literal. Envelope and camera nodes are
 * first laid out as fixed-size little-endian records, then split into one plane per record byte
 * and stored as differences, which the player undoes with running sums. The byte layouts here and
 * the player's unpacking code must therefore change together. The song check walks the Ogg pages
 * in order and returns a reason in words, or an empty string when nothing stands against
 * embedding. No state is kept between calls apart from a constant checksum table.
 */
#include "export/CSourceExportSupport.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "project/EnvelopeEvaluation.h"

namespace gd {

namespace {

// Tests plain ASCII ranges, so the answer does not depend on the locale as isxdigit's may. Both
// letter cases count, because a C compiler accepts either as a continuation of a \x escape.
bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Writes the records' bytes into the planes, delta-coded per plane.
void WritePlanes(std::span<std::uint8_t> target, const std::uint8_t* records, std::size_t recordSize,
                 std::size_t count, std::size_t offset, std::size_t stride) {
  // With no nodes nothing is written, so offset, stride and target are not checked either.
  if (count == 0) return;
  // The order of the two tests matters: once offset <= stride is known, stride - offset cannot
  // wrap. With stride 10 and offset 3, up to 7 nodes fit; an eighth would run into the next byte's
  // plane.
  if (offset > stride || count > stride - offset)
    throw std::out_of_range("packed nodes: the nodes do not fit into the stride");
  // Dividing instead of multiplying keeps recordSize * stride from overflowing. Together with the
  // test above it bounds the highest index written, offset + (recordSize - 1) * stride + count -
  // 1, below target.size().
  if (recordSize != 0 && stride > target.size() / recordSize)
    throw std::out_of_range("packed nodes: the planes do not fit into the target");
  // One plane per record byte: equal bytes of neighbouring nodes end up side by side, and planes
  // start stride bytes apart. Several calls with different offsets can share the same planes, each
  // filling its own columns.
  for (std::size_t j = 0; j < recordSize; ++j) {
    // Restarting at zero for each plane and each call lets a group of nodes be decoded without the
    // groups before it. The player likewise starts its sum at zero for each envelope and path.
    std::uint8_t previous = 0;
    std::uint8_t* plane = target.data() + offset + j * stride;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t b = records[i * recordSize + j];
      // The cast takes the difference modulo 256. Bytes 10, 12, 9 are stored as 10, 2, 253, and
      // the player's sums give 10, 12 and 265 mod 256 = 9 again.
      plane[i] = static_cast<std::uint8_t>(b - previous);
      // The next difference is taken to the original byte, not to the stored difference, as a
      // running sum needs.
      previous = b;
    }
  }
}

// Writes the value lowest byte first by shifting, so the result is the same on a host of either
// byte order. The player's getInt32 reads it back in this order; -2 becomes FE FF FF FF.
void PutInt32(std::uint8_t* p, std::int32_t v) {
  // Going through the unsigned type keeps the two's complement bits of negative values and makes
  // the shifts plain logical ones.
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
  p[3] = static_cast<std::uint8_t>(u >> 24);
}

// Stores the float's bit pattern, not its rounded value, so the player gets back the identical
// number. 1.0f is 0x3F800000 and is written as 00 00 80 3F.
void PutFloat(std::uint8_t* p, float f) {
  std::uint32_t u;
  // memcpy reads the bits without breaking the aliasing rules, which a pointer cast would do.
  std::memcpy(&u, &f, 4);
  PutInt32(p, static_cast<std::int32_t>(u));
}

// round-half-even(v) (the default rounding mode) clamped to lo..hi; NaN gives 0.
std::int32_t RoundClamped(float v, std::int32_t lo, std::int32_t hi) {
  // NaN has to be caught first: both limit comparisons below are false for it, and converting it
  // to an integer is undefined.
  if (std::isnan(v)) return 0;
  // nearbyint rounds by the current floating-point mode, so the half-to-even result needs the
  // default one: 2.5 gives 2 and 3.5 gives 4.
  const float r = std::nearbyint(v);
  // Compare in double: the int32 limits are exact there.
  if (static_cast<double>(r) <= static_cast<double>(lo)) return lo;
  // As a float, 2147483647 would round up to 2147483648; the double keeps it exact. Infinities
  // also end at one of the two limits.
  if (static_cast<double>(r) >= static_cast<double>(hi)) return hi;
  // Here r lies strictly between lo and hi, so the conversion cannot overflow.
  return static_cast<std::int32_t>(r);
}

}  // namespace

// Walks the bytes once and remembers only two things about the previous one: whether its escape
// could still absorb a following digit, and whether it was a question mark. Embedded zeros are
// kept because the view's length, not a terminator, ends the loop.
std::string EscapeCString(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Room for the text and its two quotes; escapes make the string grow beyond that.
  out.reserve(text.size() + 2);
  out += '"';
  // What the last written element would swallow: 'x' after \xNN, 'o' after \0.
  char open = 0;
  // Tracks the source byte rather than the written text, so three question marks in a row come out
  // as ?\?\? with every one after the first escaped.
  bool lastWasQuestion = false;
  for (const char ch : text) {
    // Where char is signed, bytes from 128 up would be negative; the unsigned value is needed for
    // the ranges below and for indexing kHex.
    const auto c = static_cast<unsigned char>(ch);
    // Closes the literal and opens another before a digit that would extend the last escape. A
    // zero byte followed by '7' becomes "\0" "7", where "\07" would be the single byte 7.
    if ((open == 'x' && IsHexDigit(c)) || (open == 'o' && c >= '0' && c <= '7')) out += "\" \"";
    // Only the character directly after an escape can extend it, so after 0x7e the text ab needs
    // one split: "\x7e" "ab".
    open = 0;
    switch (c) {
      // Written as a short octal escape, which C lets run on for up to three octal digits; hence
      // the 'o' mark. A following 8 or 9 is no octal digit and needs no split.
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
        // Bytes below 32 that reach this point are those without a case above, 1-7 and 14-31.
        // Bytes from 160 up, except 173, are copied raw.
        if (c < 32 || (c >= 126 && c <= 159) || c == 173) {
          out += "\\x";
          // High nibble first, always two digits: 27 gives \x1b. C sets no upper limit on the
          // digits of a \x escape, which is why the 'x' mark must follow.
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

// Builds plain 6-byte records first and leaves bounds checks, plane split and differences to
// WritePlanes. For a table shared by several envelopes, stride is the total node count and offset
// the envelope's first node, which is how the player reads it.
void PackEnvelopeNodes(std::span<std::uint8_t> target, const TEnvelopeNode* nodes, std::size_t count,
                       std::size_t offset, std::size_t stride) {
  // An empty envelope touches neither nodes nor target, so the other arguments do not matter then.
  if (count == 0) return;
  std::vector<std::uint8_t> records(count * kPackedEnvelopeNodeSize);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* r = records.data() + i * kPackedEnvelopeNodeSize;
    // Bytes 0-3 hold the tick, byte 4 the value and byte 5 the interpolation. The player unpacks
    // these bytes straight into its node array, so their order has to match its struct.
    PutInt32(r, nodes[i].Tick);
    r[4] = nodes[i].Value;
    r[5] = nodes[i].Interpolation;
  }
  WritePlanes(target, records.data(), kPackedEnvelopeNodeSize, count, offset, stride);
}

// Packs both settings into one word, which the player splits again with the mask 0x3FFFFFFF and a
// shift by 30. Scale 1000 with mode 2 gives 0x800003E8.
std::uint32_t CameraPathQuantization(std::uint32_t positionScale, std::uint32_t orientationMode) {
  // A larger scale would spill into bits 30-31 and change the orientation mode.
  if (positionScale >= (1u << 30)) throw std::invalid_argument("camera path: position scale of 2^30 or more");
  // Two bits hold 0-3; a higher mode would lose its upper bits in the shift and be read as another
  // mode.
  if (orientationMode > 3) throw std::invalid_argument("camera path: orientation mode above 3");
  return positionScale | (orientationMode << 30);
}

// Fills one record at fixed offsets: 0-9 tick and small fields, 10-21 position, 26-41 orientation.
// dequantizeCameraKey in the player reads the same offsets and reverses each mode, so both sides
// must agree on every one.
void CameraPathNodeRecord(std::uint8_t (&r)[kPackedCameraPathNodeSize], const TCameraPathNode& node,
                          std::uint32_t positionScale, std::uint32_t orientationMode) {
  // Bytes 22-25 are not written below, nor are 30-41 in mode 1. Clearing makes them zero in every
  // record, so the output depends only on the node and their differences are zero too.
  std::memset(r, 0, sizeof r);
  PutInt32(r, node.Tick);
  r[4] = node.Interpolation;
  r[5] = node.EaseIn;
  r[6] = node.EaseOut;
  // The signed values are stored as their two's complement byte, -1 as 255; the player casts back
  // to int8_t.
  r[7] = static_cast<std::uint8_t>(node.Tension);
  r[8] = static_cast<std::uint8_t>(node.Continuity);
  r[9] = static_cast<std::uint8_t>(node.Bias);
  const float position[3] = {node.Position.x, node.Position.y, node.Position.z};
  // The product is then formed in single precision. With scale 1000 a coordinate of 1.5 is stored
  // as 1500, and the player divides 1500 by 1000.
  const float scale = static_cast<float>(positionScale);
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  for (int k = 0; k < 3; ++k) {
    // Scale 0 cannot be divided by, so it serves as the mark for raw floats; the player makes the
    // same test on the scale it unpacks.
    if (positionScale == 0)
      PutFloat(r + 10 + 4 * k, position[k]);
    else
      PutInt32(r + 10 + 4 * k, RoundClamped(scale * position[k], kMin, kMax));
  }
  const TQuaternion& q = node.Orientation;
  const float components[4] = {q.x, q.y, q.z, q.w};
  // The mode decides how the 16 orientation bytes from offset 26 are used; the record size stays
  // the same in all modes.
  switch (orientationMode) {
    case 0:
      // -1, 0 and 1 become 1, 128 and 255. The offset of 128 keeps the results positive and within
      // one byte, so the three upper bytes of each component stay zero. A NaN component gives 128,
      // which decodes to 0.
      for (int k = 0; k < 4; ++k) PutInt32(r + 26 + 4 * k, RoundClamped(127.0f * components[k], -127, 127) + 128);
      break;
    case 1:
      // Only bytes 26-29 are used; the cast passes the 32 packed bits on unchanged.
      PutInt32(r + 26, static_cast<std::int32_t>(PackQuaternion32(q)));
      break;
    case 2:
      // The same scheme with 16 bits: -1, 0 and 1 become 1, 32768 and 65535, leaving the two upper
      // bytes of each component zero.
      for (int k = 0; k < 4; ++k)
        PutInt32(r + 26 + 4 * k, RoundClamped(32767.0f * components[k], -32767, 32767) + 32768);
      break;
    case 3:
      // Keeps the components bit for bit, in the order x, y, z, w in which the player fills its
      // quaternion.
      for (int k = 0; k < 4; ++k) PutFloat(r + 26 + 4 * k, components[k]);
      break;
    default:
      // Reached only when the function is called directly, since PackCameraPathNodes checks the
      // mode beforehand. The record is already partly filled at this point.
      throw std::invalid_argument("camera path: orientation mode above 3");
  }
}

// Checks the settings, builds all records in a temporary buffer and then hands them to
// WritePlanes. As every check comes before the first write, target is unchanged when an exception
// is thrown.
void PackCameraPathNodes(std::span<std::uint8_t> target, const TCameraPathNode* nodes, std::size_t count,
                         std::size_t offset, std::size_t stride, std::uint32_t positionScale,
                         std::uint32_t orientationMode) {
  // An empty path returns before the scale and mode are checked, so invalid settings do not throw
  // here.
  if (count == 0) return;
  // Called for its checks alone; the packed value is dropped. It is also the one place where the
  // scale is checked, as CameraPathNodeRecord takes any.
  CameraPathQuantization(positionScale, orientationMode);
  std::vector<std::uint8_t> records(count * kPackedCameraPathNodeSize);
  for (std::size_t i = 0; i < count; ++i) {
    // Views 42 bytes of the flat buffer as the array type the record function takes by reference,
    // so records are written in place without a copy.
    auto* r = reinterpret_cast<std::uint8_t(*)[kPackedCameraPathNodeSize]>(records.data() +
                                                                          i * kPackedCameraPathNodeSize);
    CameraPathNodeRecord(*r, nodes[i], positionScale, orientationMode);
  }
  WritePlanes(target, records.data(), kPackedCameraPathNodeSize, count, offset, stride);
}

namespace {

// The page checksum of the Ogg format: CRC-32 with the polynomial
// 0x04C11DB7, not reflected, initial value and final XOR 0, computed with
// the checksum field as zeros.
std::uint32_t OggPageChecksum(const std::uint8_t* page, std::size_t size) {
  // Built on the first call and shared by later ones; C++ makes the initialisation of a local
  // static thread-safe.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      // Divides one byte by the polynomial bit by bit, highest bit first, which is what makes the
      // checksum the non-reflected kind. Entry i is the effect of byte i leaving the top of the
      // register.
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Bytes 22-25 are the checksum field itself. Reading them as zero here avoids copying the page
    // just to clear them.
    const std::uint8_t b = (i >= 22 && i < 26) ? 0 : page[i];
    // The byte leaving the top of the register, combined with the new data byte, picks the table
    // entry, so eight bits are handled in one step.
    crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFFu];
  }
  return crc;
}

// Ogg stores its header numbers lowest byte first; 01 02 00 00 reads as 513. Each byte is widened
// before its shift, as a byte of 128 or more shifted by 24 would not fit a signed int.
std::uint32_t Le32At(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

// Goes through the file page by page. Faults of page layout, checksum or first header return at
// once, while the number of streams and channels is judged only after the last page. A damaged
// page in a chained file is therefore reported as damage, not as a chain.
std::string OggSongIntroMismatch(std::span<const std::uint8_t> ogg) {
  const std::string broken = "its Ogg pages do not run whole from the file's start to its end";
  // The current page's byte position and the number of pages whose extent was found whole; the
  // latter is used to name a damaged page.
  std::size_t at = 0, pages = 0;
  std::size_t streams = 0;
  std::uint32_t serial = 0;
  // firstEnded says the first stream's last page has been passed. Whether a further stream starts
  // before or after that separates streams side by side from a chain.
  bool firstEnded = false, chained = false;
  int channels = 0;
  while (at < ogg.size()) {
    const std::size_t left = ogg.size() - at;
    const std::uint8_t* page = ogg.data() + at;
    // 27 bytes is the fixed part of an Ogg page header. The length test comes first so that the
    // signature and the version byte, which must be 0, are not read past the end. Stray bytes
    // between or after pages also end here.
    if (left < 27 || std::memcmp(page, "OggS", 4) != 0 || page[4] != 0) return broken;
    const std::size_t segments = page[26];
    // Subtracting from what is left, already known to be at least 27, cannot wrap; the segment
    // table must be present before it is summed.
    if (left - 27 < segments) return broken;
    std::size_t body = 0;
    // Each table entry is the length of one segment, 0-255, and their sum is the page's data size.
    // Two entries 255 and 10 give 265 bytes of data, a header of 29 and a page of 294.
    for (std::size_t i = 0; i < segments; ++i) body += page[27 + i];
    const std::size_t header = 27 + segments;
    // A file cut off within its last page fails here, before the checksum would read beyond the
    // data.
    if (left - header < body) return broken;
    // Counted before the checksum test, so the message numbers pages from 1.
    ++pages;
    // The checksum covers header and data, so it can be taken only now that both lengths are known
    // to lie within the file.
    if (OggPageChecksum(page, header + body) != Le32At(page + 22))
      return "its page " + std::to_string(pages) + " is damaged (the checksum does not match)";
    // Flag bits of the page: 2 marks the first page of a stream and 4 its last. One page may carry
    // both.
    const std::uint8_t type = page[5];
    // The serial number tells which logical stream the page belongs to.
    const std::uint32_t pageSerial = Le32At(page + 14);
    if (type & 2) {
      ++streams;
      if (streams == 1) {
        // Later pages are compared with this serial, to find pages of other streams and the end of
        // the first one.
        serial = pageSerial;
        // The identification header: packet type 1, "vorbis", the version,
        // then the channel count.
        const std::uint8_t* packet = page + header;
        // The size test protects the read of packet[11] below.
        if (body < 12 || std::memcmp(packet, "\x01vorbis", 7) != 0) return "its first stream is not Vorbis";
        // Byte 11 follows the 7 bytes of type and name and the 4 bytes of the version.
        channels = packet[11];
      } else if (firstEnded) {
        // A stream that starts after the first has ended is a further link. One that starts
        // earlier leaves the flag unset and counts as running side by side.
        chained = true;
      }
    } else if (streams == 0) {
      // A page came before any stream start, so the file begins in the middle of a stream.
      return broken;
    }
    // While one stream is known, a page with another serial belongs to a stream whose start never
    // appeared. Once a second stream has started this is no longer tested, as the stream count
    // already decides the result.
    if (streams == 1 && pageSerial != serial) return broken;
    // Set after the start handling above, so a first page that is also the last still counts as
    // the end of the first stream.
    if ((type & 4) && pageSerial == serial) firstEnded = true;
    // The next page has to begin exactly here; the loop ends only when the last page finishes at
    // the end of the file.
    at += header + body;
  }
  // Reached for an empty input, where the loop does not run at all.
  if (streams == 0) return broken;
  // The stream count is reported before the channel count, since channels describes the first
  // stream alone.
  if (streams > 1)
    return chained ? "it is a chain of " + std::to_string(streams) +
                         " links, of which the intro's Ogg decoder plays only the first"
                   : "it holds " + std::to_string(streams) +
                         " streams side by side, of which the intro's Ogg decoder plays only the first";
  // A header that states 0 channels is turned down here too, with the same wording.
  if (channels < 1 || channels > 2)
    return "it has " + std::to_string(channels) +
           " channels, which the intro's Ogg decoder hands to the sound device in another order than the "
           "device takes them";
  return "";
}

}  // namespace gd
