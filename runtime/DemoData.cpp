#include "runtime/DemoData.h"

#include <cstring>
#include <string_view>

namespace gd {

void ScrambleDemoData(void* data, std::int64_t size, [[maybe_unused]] bool direction) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  TDemoDataKeystream keystream;
  for (std::int64_t i = 0; i < size; ++i) {
    const std::uint32_t word = keystream.Next();
    bytes[i] ^= static_cast<std::uint8_t>(word >> (8 * (i & 3))) ^
                kDemoDataTable[static_cast<std::size_t>(i) % kDemoDataTableSize];
  }
}

namespace {

void PutInt32(std::vector<std::uint8_t>& out, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
}

std::uint64_t Get(std::span<const std::uint8_t> d, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int k = size - 1; k >= 0; --k) v = (v << 8) | d[at + static_cast<std::size_t>(k)];
  return v;
}

// Record signatures of the ZIP application note.
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;    // 4.3.12
constexpr std::uint32_t kEndOfDirectorySig = 0x06054b50;   // 4.3.16
constexpr std::uint32_t kZip64EndSig = 0x06064b50;         // 4.3.14
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;     // 4.3.15
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kMaxZipComment = 0xFFFF;

[[noreturn]] void Damaged(const char* what) {
  throw EDemoData(std::string("The demo data is damaged: ") + what);
}

// Whether the central directory of `zip` names `entry`.
bool ZipHasEntry(std::span<const std::uint8_t> zip, std::string_view entry) {
  if (zip.size() < kEndOfDirectorySize) Damaged("no ZIP archive found");
  // The end record is last, followed only by its comment (4.3.16).
  std::size_t end = zip.size() - kEndOfDirectorySize;
  const std::size_t lowest = end > kMaxZipComment ? end - kMaxZipComment : 0;
  for (;; --end) {
    if (Get(zip, end, 4) == kEndOfDirectorySig &&
        Get(zip, end + 20, 2) <= zip.size() - end - kEndOfDirectorySize) {
      break;
    }
    if (end == lowest) Damaged("no ZIP archive found");
  }
  std::uint64_t entries = Get(zip, end + 10, 2);
  std::uint64_t directorySize = Get(zip, end + 12, 4);
  std::uint64_t directoryOffset = Get(zip, end + 16, 4);
  std::uint64_t directoryLimit = end;  // the directory ends before the end records
  if (Get(zip, end + 4, 2) != 0 || Get(zip, end + 6, 2) != 0) Damaged("split ZIP archive");
  if (entries == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
    // ZIP64 (4.3.14, 4.3.15): the real values are in the ZIP64 end record.
    if (end < kZip64LocatorSize || Get(zip, end - kZip64LocatorSize, 4) != kZip64LocatorSig) {
      Damaged("ZIP64 locator missing");
    }
    const std::uint64_t record = Get(zip, end - kZip64LocatorSize + 8, 8);
    if (record > end - kZip64LocatorSize || end - kZip64LocatorSize - record < kZip64EndSize ||
        Get(zip, record, 4) != kZip64EndSig) {
      Damaged("ZIP64 end record missing");
    }
    entries = Get(zip, record + 32, 8);
    directorySize = Get(zip, record + 40, 8);
    directoryOffset = Get(zip, record + 48, 8);
    directoryLimit = record;
  }
  if (directoryOffset > directoryLimit || directorySize > directoryLimit - directoryOffset ||
      entries > directorySize / kCentralHeaderSize) {
    Damaged("ZIP directory outside the archive");
  }
  std::size_t at = directoryOffset;
  const std::size_t directoryEnd = directoryOffset + directorySize;
  bool found = false;
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (directoryEnd - at < kCentralHeaderSize || Get(zip, at, 4) != kCentralHeaderSig) {
      Damaged("broken ZIP directory");
    }
    const std::size_t nameSize = Get(zip, at + 28, 2);
    const std::size_t recordSize =
        kCentralHeaderSize + nameSize + Get(zip, at + 30, 2) + Get(zip, at + 32, 2);
    if (directoryEnd - at < recordSize) Damaged("broken ZIP directory");
    const std::string_view name(reinterpret_cast<const char*>(zip.data() + at + kCentralHeaderSize),
                                nameSize);
    found = found || name == entry;
    at += recordSize;
  }
  return found;
}

}  // namespace

std::vector<std::uint8_t> MakeDemoBlob(std::int32_t width, std::int32_t height,
                                       std::span<const std::uint8_t> zip) {
  std::vector<std::uint8_t> blob;
  blob.reserve(kDemoBlobHeaderSize + zip.size());
  PutInt32(blob, width);
  PutInt32(blob, height);
  blob.insert(blob.end(), zip.begin(), zip.end());
  return blob;
}

TDemoBlob ReadDemoBlob(std::span<const std::uint8_t> blob) {
  if (blob.size() < kDemoBlobMinSize) {
    throw EDemoData("The demo data is too short (" + std::to_string(blob.size()) +
                    " bytes, at least " + std::to_string(kDemoBlobMinSize) + " needed)");
  }
  TDemoBlob result;
  result.width = static_cast<std::int32_t>(static_cast<std::uint32_t>(Get(blob, 0, 4)));
  result.height = static_cast<std::int32_t>(static_cast<std::uint32_t>(Get(blob, 4, 4)));
  if (result.width < 0 || result.width > kDemoMaxPresentSize || result.height < 0 ||
      result.height > kDemoMaxPresentSize) {
    Damaged("impossible screen size");
  }
  result.zip = blob.subspan(kDemoBlobHeaderSize);
  if (!ZipHasEntry(result.zip, kDemoProjectEntryName)) {
    throw EDemoData(std::string("The demo data holds no ") + kDemoProjectEntryName);
  }
  return result;
}

}  // namespace gd
