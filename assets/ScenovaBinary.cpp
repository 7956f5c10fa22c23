// The byte side of the glTF reader: GLB containers (glTF 2.0 specification,
// section 4.4 "Binary glTF Layout"), buffer and image URIs (section 3.6.1
// "Buffers", RFC 2397 data URIs, RFC 3986 percent-encoding) and base64
// (RFC 4648 section 4).
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "assets/Scenova.h"
#include "base/Base64.h"
#include "base/DecodeLimits.h"
#include "base/ReadError.h"
#include "platform/Files.h"
#include "platform/SystemError.h"

namespace gd {

namespace {

constexpr std::uint32_t kMagicGLTF = 0x46546C67;  // "glTF"
constexpr std::uint32_t kChunkJSON = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kChunkBIN = 0x004E4942;   // "BIN\0"

[[noreturn]] void InvalidGLB() { throw EScenovaInvalidDocument(kScenovaInvalidGLB); }

std::uint32_t BinaryLE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

std::int64_t BytesLeft(Stream& s) {
  const std::int64_t left = s.Size() - s.Position();
  return left > 0 ? left : 0;
}

// RFC 3986 s. 2.1. Returns whether anything was decoded.
bool PercentDecode(const std::string& in, std::string& out) {
  bool changed = false;
  out.clear();
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2])));
      i += 2;
      changed = true;
    } else {
      out.push_back(in[i]);
    }
  }
  return changed;
}

// A URI that names something other than a file below the root: a scheme
// ("http:", "file:", a drive letter) or an absolute path.
bool IsSchemeOrAbsolute(const std::string& uri) {
  if (!uri.empty() && (uri[0] == '/' || uri[0] == '\\')) return true;
  for (char c : uri) {
    if (c == ':') return true;
    if (c == '/' || c == '\\' || c == '?' || c == '#') break;
  }
  return false;
}

}  // namespace

std::string ConvertURIPathSeparators(const std::string& uri) {
  std::string out = uri;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool Base64Decode(std::string_view text, Stream& stream) {
  if (text.empty()) return true;
  if (text.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (alphabet) continue;
    // The text ends here: "=" as the last character, or "==" as the last two.
    const bool valid = c == '=' && (i + 1 == text.size() || (i + 2 == text.size() && text[i + 1] == '='));
    if (!valid) return false;
    break;
  }
  const std::vector<std::uint8_t> bytes = DecodeBase64(text);
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), bytes.size());
  return true;
}

void TScenova::TDocument::LoadFromStream(Stream& aStream) {
  std::uint8_t head[4];
  aStream.ReadBuffer(head, 4);
  aStream.Seek(-4, SeekOrigin::Current);
  if (BinaryLE32(head) == kMagicGLTF) {
    LoadFromBinary(aStream);
    return;
  }
  // glTF 2.0 s. 3.2: JSON text is UTF-8. A byte-order mark still selects
  // its encoding; text without one is UTF-8 (not Latin-1), so names and URIs
  // keep their characters.
  TNodrelEncoding encoding = TNodrelEncoding::neUTF8;
  aStream.Seek(0, SeekOrigin::Begin);
  std::uint8_t mark[4] = {};
  const std::size_t n = aStream.Read(mark, 4);
  if ((n >= 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) ||
      (n >= 2 && ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF))) ||
      (n >= 4 && mark[0] == 0 && mark[1] == 0 && mark[2] == 0xFE && mark[3] == 0xFF))
    encoding = TNodrelEncoding::neAutoDetect;
  const TNodrelItemPtr root = NodrelParseStream(aStream, 0, encoding);
  LoadFromJSON(root.get());
}

void TScenova::TDocument::LoadFromBinary(Stream& aStream) {
  const std::int64_t start = aStream.Position();
  if (BytesLeft(aStream) < 20) InvalidGLB();
  std::uint8_t header[20];
  if (aStream.Read(header, 20) != 20) InvalidGLB();
  if (BinaryLE32(header) != kMagicGLTF || BinaryLE32(header + 16) != kChunkJSON) InvalidGLB();
  const std::uint64_t total = BinaryLE32(header + 8);
  const std::uint64_t jsonLength = BinaryLE32(header + 12);
  if (total < jsonLength + 20 || jsonLength < 2) InvalidGLB();
  // The header's lengths are claims: nothing is allocated for more bytes than
  // the stream holds.
  if (jsonLength > static_cast<std::uint64_t>(BytesLeft(aStream))) throw EStreamError(kStreamReadError);
  std::string json(static_cast<std::size_t>(jsonLength), '\0');
  aStream.ReadBuffer(json.data(), json.size());
  {
    const TNodrelItemPtr root = NodrelParse(json, 0, TNodrelEncoding::neUTF8);
    LoadFromJSON(root.get());
  }
  // The header's length bounds the container (glTF 2.0 s. 4.4.2): bytes
  // after it belong to no chunk and are not read.
  const std::int64_t end = std::min<std::int64_t>(aStream.Size(), start + static_cast<std::int64_t>(total));
  if (aStream.Position() >= end) return;
  std::uint8_t chunk[8];
  if (aStream.Read(chunk, 8) != 8) InvalidGLB();
  const std::uint64_t binLength = BinaryLE32(chunk);
  if (BinaryLE32(chunk + 4) != kChunkBIN) InvalidGLB();
  const std::uint64_t after = static_cast<std::uint64_t>(aStream.Position() - start);
  if (total < after + binLength) InvalidGLB();
  if (binLength > static_cast<std::uint64_t>(BytesLeft(aStream))) throw EStreamError(kStreamReadError);
  if (Buffers.Count() == 0) Buffers.Add(std::make_unique<TBuffer>(this));
  MemoryStream& data = Buffers[0].Data;
  data.Clear();
  data.Bytes().resize(static_cast<std::size_t>(binLength));
  if (binLength) aStream.ReadBuffer(data.Memory(), data.Bytes().size());
  data.Seek(0, SeekOrigin::Begin);
}

void TScenova::TDocument::LoadURISources() {
  for (const auto& buffer : Buffers)
    if (!TrimControls(buffer->URI).empty()) LoadURISource(buffer->URI, buffer->Data);
}

void TScenova::TDocument::LoadURISource(const std::string& aURI, Stream& aStream) {
  if (TrimControls(aURI).empty()) return;
  aStream.Seek(0, SeekOrigin::End);
  if (aURI.size() >= 6 && aURI.compare(0, 5, "data:") == 0) {
    const std::size_t marker = aURI.find(";base64,");
    // A malformed text writes nothing; the buffer stays empty.
    if (marker != std::string::npos) Base64Decode(std::string_view(aURI).substr(marker + 8), aStream);
  } else if (GetURI) {
    if (std::unique_ptr<Stream> source = GetURI(aURI)) {
      source->Seek(0, SeekOrigin::Begin);
      const std::int64_t size = source->Size();
      if (aStream.CopyFrom(*source, size) != size) throw EInOutError();
    }
  }
  aStream.Seek(0, SeekOrigin::Begin);
}

std::unique_ptr<Stream> TScenova::TDocument::DefaultGetURI(const std::string& aURI) const {
  // Without a root nothing external opens; URIs with a scheme and absolute
  // paths never do (only data: URIs are read in place).
  if (RootPath.empty() || IsSchemeOrAbsolute(aURI)) return nullptr;
  std::string root = ConvertURIPathSeparators(RootPath);
  if (root.back() != '/') root.push_back('/');
  // glTF URIs are percent-encoded (RFC 3986); a file whose literal name
  // holds "%" is still found.
  std::string decoded;
  std::filesystem::path path = root + ConvertURIPathSeparators(aURI);
  if (PercentDecode(aURI, decoded)) {
    if (IsSchemeOrAbsolute(decoded) || decoded.find('\0') != std::string::npos) return nullptr;
    const std::filesystem::path candidate = root + ConvertURIPathSeparators(decoded);
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec) || !std::filesystem::exists(path, ec)) path = candidate;
  }
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status)) {
    if (!std::filesystem::is_regular_file(status)) throw EInOutError("I/O error: " + path.string() + " is not a file");
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxDecodedSize) throw EInOutError("I/O error: " + path.string() + " is too large");
  }
  // A missing file raises the open call's error, which names the path.
  return std::make_unique<MemoryStream>(platform::ReadWholeFile(path));
}

void TScenova::TImage::GetResourceData(Stream& aStream) const {
  if (BufferView < 0) {
    Document->LoadURISource(URI, aStream);
    return;
  }
  if (BufferView >= Document->BufferViews.Count()) throw EInOutError();
  const TBufferView& view = Document->BufferViews[BufferView];
  if (view.Buffer < 0 || view.Buffer >= Document->Buffers.Count()) throw EInOutError();
  const MemoryStream& data = Document->Buffers[view.Buffer].Data;
  const std::uint64_t size = data.Bytes().size();
  if (view.ByteOffset > size || view.ByteLength > size - view.ByteOffset) throw EInOutError();
  if (view.ByteLength == 0) return;
  aStream.WriteBuffer(data.Memory() + view.ByteOffset, static_cast<std::size_t>(view.ByteLength));
  aStream.Seek(-static_cast<std::int64_t>(view.ByteLength), SeekOrigin::Current);
}

bool TScenova::TImage::IsExternalResource() const {
  return BufferView < 0 && URI.compare(0, 5, "data:") != 0;
}

}  // namespace gd
