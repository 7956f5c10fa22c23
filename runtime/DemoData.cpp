/*
 * Builds, reads and checks the demo blob, which is a width and a height of four bytes each
 * followed by a ZIP archive, and scrambles data with a keystream and a table. ReadDemoBlob takes
 * apart what MakeDemoBlob lays out and accepts it only if the archive lists the project entry.
 * CheckDemoArchive goes further and unpacks that entry. Archive and stream errors from both pass
 * through ReadingArchive and come out as EDemoData.
 */
#include "runtime/DemoData.h"

#include "base/ArchiveZIP.h"
#include "base/Stream.h"

#include <cstring>
#include <string_view>

namespace gd {

// XOR undoes itself, so the same call scrambles and restores, and direction has no effect. The
// keystream and the table index restart with each call, so data must be processed in the same
// whole pieces both ways.
void ScrambleDemoData(void* data, std::int64_t size, [[maybe_unused]] bool direction) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  TDemoDataKeystream keystream;
  for (std::int64_t i = 0; i < size; ++i) {
    const std::uint32_t word = keystream.Next();
    // One keystream word is drawn per byte, and only one of its four bytes is used: i = 5 takes
    // bits 8 to 15.
    bytes[i] ^= static_cast<std::uint8_t>(word >> (8 * (i & 3))) ^
                kDemoDataTable[static_cast<std::size_t>(i) % kDemoDataTableSize];
  }
}

namespace {

// Writes the lowest byte first on any host: 1920 (0x780) becomes 80 07 00 00 in hex.
void PutInt32(std::vector<std::uint8_t>& out, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
}

// Reads from the highest byte down, so 80 07 00 00 gives 0x780 = 1920. It does no bounds check;
// ReadDemoBlob tests the size before calling it.
std::uint64_t Get(std::span<const std::uint8_t> d, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int k = size - 1; k >= 0; --k) v = (v << 8) | d[at + static_cast<std::size_t>(k)];
  return v;
}

[[noreturn]] void Damaged(const char* what) {
  throw EDemoData(std::string("The demo data is damaged: ") + what);
}

// Runs `read` over an archive; the archive's and the stream's errors become
// EDemoData, their text between `before` and `after`.
template <class Read>
auto ReadingArchive(Read&& read, const std::string& before, const char* after = "") {
  try {
    return read();
  } catch (const EdkArchiveZIP& e) {
    throw EDemoData(before + e.what() + after);
  } catch (const EStreamError& e) {
    throw EDemoData(before + e.what() + after);
  }
}

// Whether the archive `zip` holds `entry`; a damaged archive is damaged demo data.
bool ZipHasEntry(std::span<const std::uint8_t> zip, std::string_view entry) {
  return ReadingArchive(
      [&] {
        MemoryStream stream(zip.data(), zip.size());
        TdkArchiveZIP archive;
        archive.LoadFromStream(stream);
        return archive.Entries().Find(entry) != nullptr;
      },
      "The demo data is damaged: ");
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
  // A field with its top bit set reads as negative and is refused; zero is accepted.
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

void CheckDemoArchive(std::span<const std::uint8_t> zip) {
  // The messages here lack a subject, so the caller has to put the name of the checked data in
  // front.
  if (zip.empty()) throw EDemoData("is empty, not a ZIP archive");
  // The archive reads its entries from the stream: it lives as long.
  MemoryStream stream(zip.data(), zip.size());
  TdkArchiveZIP archive;
  ReadingArchive([&] { archive.LoadFromStream(stream); }, "is not a ZIP archive (", ")");
  const TdkArchiveZIPEntry* project = archive.Entries().Find(kDemoProjectEntryName);
  if (project == nullptr) throw EDemoData(std::string("is a ZIP archive without ") + kDemoProjectEntryName);
  ReadingArchive(
      [&] {
        // The unpacked text is thrown away; only whether unpacking succeeds matters.
        MemoryStream text;
        project->SaveToStream(&text);
      },
      std::string("holds a ") + kDemoProjectEntryName + " that does not unpack (", ")");
}

}  // namespace gd
