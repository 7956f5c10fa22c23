/*
 * Reads and writes ZIP archives held in streams. Loading finds the end record, walks the central
 * directory and creates one entry for each named record, but leaves the packed data in the source
 * stream; an entry unpacks it when it is saved, so that stream must still be there. Entries given
 * their own content keep it in memory instead. Saving an archive first extracts what still lives
 * in a source, then writes local headers with data, the central directory and the end record. The
 * collection keeps a name index that its entries update when they are renamed or destroyed.
 */
#include "base/ArchiveZIP.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>

#include "base/CRC32.h"
#include "base/DecodeLimits.h"
#include "base/Deflate.h"
#include "base/ZIPShrink.h"
#include "base/ZIPStreamDecoders.h"

namespace gd {

namespace {

// APPNOTE 4.3.7, 4.3.12, 4.3.16 and 4.3.14/4.3.15 (ZIP64).
constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::uint16_t kZip64ExtraId = 1;

constexpr std::uint16_t kFlagEncrypted = 1u << 0;
constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;
constexpr std::uint16_t kFlagPatched = 1u << 5;

// Days from 1899-12-30 (the date-time epoch) to 1970-01-01.
constexpr std::int64_t kUnixEpochDays = 25569;
constexpr double kMsPerDay = 86400000.0;

// Values are assembled byte by byte because ZIP fields are little-endian and often unaligned, so
// this works on any host.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift; a top byte of 0x80 or more shifted by 24 as
  // an int would reach the sign bit.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint64_t Get64(const std::uint8_t* p) { return Get32(p) | (std::uint64_t{Get32(p + 4)} << 32); }
void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

[[noreturn]] void Fail(const char* message) { throw EdkArchiveZIP(message); }

// Reads exactly count bytes; false when the stream ends first.
bool ReadFully(Stream& s, void* buffer, std::size_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  // A stream may return fewer bytes than asked, so reading goes on until the count is met. A count
  // of zero succeeds without touching the stream, which lets empty names and extra fields through.
  while (count > 0) {
    const std::size_t n = s.Read(p, count);
    if (n == 0) return false;
    p += n;
    count -= n;
  }
  return true;
}

// Proleptic Gregorian calendar <-> days since 1970-01-01 (H. Hinnant's
// civil-date algorithms).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end and makes the month
  // lengths follow one formula. January and February therefore belong to the year before.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted first to round down to the
  // right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 is counted as year 1969: era 4, day 135080 of the era, and 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count before dividing by 365. Day 0 has doe 135080, which
  // becomes 134991 and gives year 369 of era 4, hence 1969, raised to 1970 because the month is
  // January.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// The ZIP64 extended information (APPNOTE 4.5.3) in an extra field: each
// value is present only where the fixed field holds its all-ones marker,
// in the order uncompressed size, compressed size, header offset.
struct Zip64Values {
  std::uint64_t uncompressed, compressed, offset;
};

// Walks the id/size records of an extra field and replaces marked values from the first ZIP64
// record. Without such a record, or when it is too short, the values stay as they were.
void ApplyZip64(const std::uint8_t* extra, std::size_t length, Zip64Values& v, bool bothSizes) {
  std::size_t p = 0;
  while (p + 4 <= length) {
    const std::uint16_t id = Get16(extra + p);
    const std::uint16_t size = Get16(extra + p + 2);
    const std::size_t data = p + 4;
    // A record that claims more bytes than remain ends the walk, so nothing is read past the
    // field.
    if (size > length - data) return;
    if (id == kZip64ExtraId) {
      std::size_t q = data;
      const std::size_t end = data + size;
      // A local header's record carries both sizes once either is marked (APPNOTE 4.5.3).
      if (bothSizes && size >= 16 && (v.uncompressed == 0xFFFFFFFFu || v.compressed == 0xFFFFFFFFu)) {
        v.uncompressed = Get64(extra + q);
        v.compressed = Get64(extra + q + 8);
        return;
      }
      // The read position moves on only for values that were marked. If just the compressed size
      // and offset are marked, the first eight bytes are the compressed size and the next eight
      // the offset.
      if (v.uncompressed == 0xFFFFFFFFu && q + 8 <= end) {
        v.uncompressed = Get64(extra + q);
        q += 8;
      }
      if (v.compressed == 0xFFFFFFFFu && q + 8 <= end) {
        v.compressed = Get64(extra + q);
        q += 8;
      }
      if (v.offset == 0xFFFFFFFFu && q + 8 <= end) v.offset = Get64(extra + q);
      return;
    }
    p = data + size;
  }
}

// Empties a destination that can be emptied (APPNOTE says nothing here:
// extraction replaces the content of memory and file streams).
void EmptyDestination(Stream& destination) { destination.EmptyForRewrite(); }

}  // namespace

// Stored names and looked-up names both pass through here, so a lookup of "a\b" finds "a/b".
// Letter case is kept.
std::string NormalizeZIPFileName(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Packs a date-time counted in days into the two DOS words. 2024-05-17 14:30:45 gives date 17 + 5
// * 32 + 44 * 512 = 22705 and time 22 + 30 * 32 + 14 * 2048 = 29654; the odd second is lost.
void DateTimeToDOSDateTime(double dateTime, std::uint16_t& dosDate, std::uint16_t& dosTime) {
  // 1980-01-01 and the last millisecond of 9999-12-31 bound what is coded.
  const double first = static_cast<double>(DaysFromCivil(1980, 1, 1) + kUnixEpochDays);
  const double last = static_cast<double>(DaysFromCivil(9999, 12, 31) + kUnixEpochDays) + 0.99998;
  // Written as a negated comparison so that NaN also takes this branch.
  if (!(dateTime >= first)) {
    dosDate = 1 + 1 * 32;  // 1980-01-01
    dosTime = 0;
    return;
  }
  dateTime = std::min(dateTime, last);
  // Rounding the whole value before splitting it absorbs the binary error of day fractions, which
  // could otherwise turn second 45 into 44, and lets a carry reach the next day.
  const auto totalMs = static_cast<std::int64_t>(std::llround(dateTime * kMsPerDay));
  const std::int64_t day = totalMs / 86400000;
  const auto ms = static_cast<std::uint32_t>(totalMs % 86400000);
  std::int64_t year = 0;
  unsigned month = 0, mday = 0;
  CivilFromDays(day - kUnixEpochDays, year, month, mday);
  const unsigned second = ms / 1000 % 60;
  const unsigned minute = ms / 60000 % 60;
  const unsigned hour = ms / 3600000;
  // 16-bit arithmetic: years past 2107 keep the low 7 bits of year - 1980.
  dosDate = static_cast<std::uint16_t>(mday + month * 32 + static_cast<unsigned>(year - 1980) * 512);
  dosTime = static_cast<std::uint16_t>(second / 2 + minute * 32 + hour * 2048);
}

double DOSDateTimeToDateTime(std::uint16_t dosDate, std::uint16_t dosTime) {
  const std::int64_t year = 1980 + (dosDate >> 9);
  // The bit fields can hold values no calendar or clock has, such as month 0 or 15, hour 31 or
  // second 62. They are pulled to the nearest valid one, so a zero date reads as 1980-01-01.
  const unsigned month = std::clamp<unsigned>((dosDate >> 5) & 15, 1, 12);
  const unsigned day = std::max<unsigned>(dosDate & 31, 1);
  const unsigned hour = std::min<unsigned>(dosTime >> 11, 23);
  const unsigned minute = std::min<unsigned>((dosTime >> 5) & 63, 59);
  const unsigned second = std::min<unsigned>((dosTime & 31) * 2, 59);
  const double days = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDays);
  return days + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

double NowAsDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The result is local time, in the same day count that the DOS conversions use.
  localtime_r(&now, &local);
  const double days = static_cast<double>(
      DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday)) +
      kUnixEpochDays);
  return days + (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec) / 86400.0;
}

// ---------------------------------------------------------------------------
// Entries

TdkArchiveZIPEntry::TdkArchiveZIPEntry() : DateTime(NowAsDateTime()) {}

TdkArchiveZIPEntry::~TdkArchiveZIPEntry() {
  // The name index holds plain pointers, so an entry must leave it before its memory goes.
  if (collection_ != nullptr) collection_->Forget(*this);
}

void TdkArchiveZIPEntry::SetFileName(std::string_view name) {
  std::string normalized = NormalizeZIPFileName(name);
  if (normalized == fileName_) return;
  // The old name is kept because the index can find its previous key only by it.
  std::string old = std::move(fileName_);
  fileName_ = std::move(normalized);
  if (collection_ != nullptr) collection_->NameChanged(*this, old);
}

// Copies the content, so the caller keeps its stream and gets it back rewound to the start.
void TdkArchiveZIPEntry::SetStream(gd::Stream& source) {
  stream_ = std::make_unique<MemoryStream>();
  source.Seek(0, SeekOrigin::Begin);
  stream_->CopyFrom(source, 0);
  source.Seek(0, SeekOrigin::Begin);
  stream_->Seek(0, SeekOrigin::Begin);
  // Detaching from the source archive makes SaveToStream use the new content instead of unpacking
  // the old data.
  sourceArchive_ = nullptr;
}

void TdkArchiveZIPEntry::Assign(const TdkArchiveZIPEntry& source) {
  if (&source == this) return;
  // Going through SetFileName keeps the index of this entry's own collection right; membership in
  // a collection is not copied.
  SetFileName(source.fileName_);
  Attributes = source.Attributes;
  DateTime = source.DateTime;
  HeaderPosition = source.HeaderPosition;
  OS = source.OS;
  Size = source.Size;
  // Packed data is shared by reference: the copy reads from the same archive, which has to outlive
  // it. Content in memory is duplicated below.
  sourceArchive_ = source.sourceArchive_;
  directory_ = source.directory_;
  CompressionLevel = source.CompressionLevel;
  if (source.stream_) {
    stream_ = std::make_unique<MemoryStream>(source.stream_->Bytes());
  } else {
    stream_.reset();
  }
}

// Writes the unpacked content, from memory or from the source archive. The destination is emptied
// before anything is checked and the CRC is compared last, so after an exception its content must
// not be used.
void TdkArchiveZIPEntry::SaveToStream(gd::Stream* destination) const {
  if (destination == nullptr) return;
  EmptyDestination(*destination);
  if (sourceArchive_ == nullptr) {
    if (stream_) {
      stream_->Seek(0, SeekOrigin::Begin);
      destination->CopyFrom(*stream_, stream_->Size());
      stream_->Seek(0, SeekOrigin::Begin);
    }
    return;
  }
  gd::Stream* source = sourceArchive_->SourceStream();
  if (source == nullptr) Fail("Invalid or corrupt ZIP archive");
  const std::int64_t streamSize = source->Size();

  if (HeaderPosition < 0 || source->Seek(HeaderPosition, SeekOrigin::Begin) != HeaderPosition) Fail("Seek error");
  std::uint8_t header[kLocalHeaderSize];
  if (!ReadFully(*source, header, sizeof header) || Get32(header) != kLocalHeaderSignature) {
    Fail("Invalid or corrupt ZIP archive");
  }
  const std::uint16_t flags = Get16(header + 6);
  const std::uint16_t method = Get16(header + 8);
  std::uint32_t expectedCrc = Get32(header + 14);
  // The offset starts as 0, which is not the ZIP64 marker, so no offset is taken from a local
  // header's extra field.
  Zip64Values sizes{Get32(header + 22), Get32(header + 18), 0};
  const std::uint16_t nameLength = Get16(header + 26);
  const std::uint16_t extraLength = Get16(header + 28);
  const std::int64_t extraStart = HeaderPosition + static_cast<std::int64_t>(kLocalHeaderSize) + nameLength;
  const std::int64_t dataStart = extraStart + extraLength;
  // This also keeps streamSize - dataStart from going negative before it is converted to unsigned
  // further down.
  if (dataStart > streamSize) Fail("Invalid or corrupt ZIP archive");

  if (extraLength >= 4) {
    std::vector<std::uint8_t> extra(extraLength);
    if (source->Seek(extraStart, SeekOrigin::Begin) != extraStart) Fail("Seek error");
    if (!ReadFully(*source, extra.data(), extra.size())) Fail("Invalid or corrupt ZIP archive");
    ApplyZip64(extra.data(), extra.size(), sizes, true);
  }
  if (flags & kFlagDataDescriptor) {
    // The local header defers sizes and CRC to a data descriptor after the
    // data; the central directory holds the same values up front.
    if (!directory_.present) Fail("Invalid or corrupt ZIP archive");
    // These replace whatever the local header said, including its CRC, and come from the record
    // read when the archive was loaded.
    sizes.compressed = directory_.compressedSize;
    sizes.uncompressed = directory_.uncompressedSize;
    expectedCrc = directory_.crc;
  }
  if (flags & kFlagEncrypted) Fail("Encrypted ZIP archive");
  if (flags & kFlagPatched) Fail("Patched ZIP archive");
  if (source->Seek(dataStart, SeekOrigin::Begin) != dataStart) Fail("Seek error");
  // A size beyond the end of the stream is refused before it is used to allocate or decode.
  if (sizes.compressed > static_cast<std::uint64_t>(streamSize - dataStart)) Fail("Invalid or corrupt ZIP archive");
  const auto compressedSize = static_cast<std::int64_t>(sizes.compressed);

  std::uint32_t crc = CRC32Init();
  std::uint64_t produced = 0;
  if (method == 0) {
    // Stored data is not packed, so unequal sizes mean a damaged header.
    if (sizes.uncompressed != sizes.compressed) Fail("Invalid or corrupt ZIP archive");
    const ZIPDecodeOutcome r =
        ZIPDecodeEntry(*source, *destination, flags, 0, compressedSize, compressedSize, crc);
    if (r.result != kZIPDecodeOk) Fail("Read error");
    produced = r.produced;
  } else if ((method >= 1 && method <= 6) || method == 8) {
    // The size is a claim from the file, so it is limited before any output is made.
    if (sizes.uncompressed > kMaxDecodedSize) Fail("Decompression failed");
    const auto uncompressedSize = static_cast<std::int64_t>(sizes.uncompressed);
    if (method == 8 && sizes.compressed < 65535 && sizes.uncompressed < 65535) {
      // Small entries inflate in one piece in memory.
      std::vector<std::uint8_t> packed(static_cast<std::size_t>(sizes.compressed));
      if (!ReadFully(*source, packed.data(), packed.size())) Fail("Read error");
      std::vector<std::uint8_t> unpacked;
      if (!DoInflate(packed.data(), packed.size(), unpacked, false, sizes.uncompressed,
                     static_cast<std::size_t>(sizes.uncompressed))) {
        Fail("Decompression failed");
      }
      crc = CRC32Update(crc, unpacked.data(), unpacked.size());
      destination->WriteBuffer(unpacked.data(), unpacked.size());
      produced = unpacked.size();
    } else {
      const ZIPDecodeOutcome r =
          ZIPDecodeEntry(*source, *destination, flags, method, compressedSize, uncompressedSize, crc);
      if (r.result != kZIPDecodeOk) Fail("Decompression failed");
      produced = r.produced;
    }
    // A decoder can finish without error and still deliver too few bytes.
    if (produced != sizes.uncompressed) Fail("Decompression failed");
  } else {
    Fail("Non-supported compression method");
  }
  // Checked for every entry: an empty output must have the CRC of nothing.
  if (CRC32Final(crc) != expectedCrc) Fail("Checksum mismatch");
}

TdkArchiveZIPEntries::~TdkArchiveZIPEntries() { Clear(); }

TdkArchiveZIPEntry& TdkArchiveZIPEntries::Add(std::string_view name) {
  items_.push_back(std::make_unique<TdkArchiveZIPEntry>());
  TdkArchiveZIPEntry& entry = *items_.back();
  // The collection must be set before the name, since SetFileName reports to the index through it.
  // An entry with an empty name is held but cannot be found.
  entry.collection_ = this;
  entry.SetFileName(name);
  return entry;
}

TdkArchiveZIPEntry* TdkArchiveZIPEntries::Find(std::string_view name) const {
  const auto it = fileNameHashMap_.find(NormalizeZIPFileName(name));
  return it == fileNameHashMap_.end() ? nullptr : it->second;
}

void TdkArchiveZIPEntries::Delete(std::size_t index) {
  if (index >= items_.size()) return;
  // The entry is moved out and its slot erased before it is destroyed. Its destructor searches the
  // list for another entry with the same name, and that search must not meet an empty slot.
  std::unique_ptr<TdkArchiveZIPEntry> entry = std::move(items_[index]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  // entry's destructor forgets its name; the collection no longer holds it.
}

void TdkArchiveZIPEntries::Clear() {
  fileNameHashMap_.clear();
  // Cutting the link stops the destructors from calling back into the list while it is being
  // cleared.
  for (auto& item : items_) item->collection_ = nullptr;
  items_.clear();
}

void TdkArchiveZIPEntries::NameChanged(TdkArchiveZIPEntry& entry, const std::string& oldName) {
  if (!oldName.empty()) {
    // Another entry of the old name keeps being found; the newest one wins.
    const auto it = fileNameHashMap_.find(oldName);
    // If the index already points to another entry with this name, that one stays.
    if (it != fileNameHashMap_.end() && it->second == &entry) {
      fileNameHashMap_.erase(it);
      // Searching from the back finds the entry added last. With two entries named "a", renaming
      // the second makes the first reachable again.
      for (auto r = items_.rbegin(); r != items_.rend(); ++r) {
        if (r->get() != &entry && (*r)->fileName_ == oldName) {
          fileNameHashMap_[oldName] = r->get();
          break;
        }
      }
    }
  }
  // Naming an entry takes the name over in the index, even from one that already had it.
  if (!entry.fileName_.empty()) fileNameHashMap_[entry.fileName_] = &entry;
}

void TdkArchiveZIPEntries::Forget(TdkArchiveZIPEntry& entry) {
  // The name is copied and then cleared, so NameChanged removes the old key without adding the
  // entry again.
  const std::string name = entry.fileName_;
  entry.fileName_.clear();
  NameChanged(entry, name);
}

// ---------------------------------------------------------------------------
// Archive

void TdkArchiveZIP::Clear() {
  entries_.Clear();
  source_ = nullptr;
  ownedSource_.reset();
}

// The archive owns this stream and frees it on the next Clear. The old entries and source are
// dropped before loading starts, so a failed load does not bring them back.
void TdkArchiveZIP::LoadFromStream(std::unique_ptr<gd::Stream> stream) {
  Clear();
  ownedSource_ = std::move(stream);
  source_ = ownedSource_.get();
  Load(*source_);
}

// The stream is borrowed: it must stay alive and unchanged as long as entries are extracted from
// it.
void TdkArchiveZIP::LoadFromStream(gd::Stream& stream) {
  Clear();
  source_ = &stream;
  Load(stream);
}

void TdkArchiveZIP::Load(gd::Stream& stream) {
  const std::int64_t size = stream.Size();

  // APPNOTE 4.3.6: the archive starts with a local file header.
  std::uint8_t first[kLocalHeaderSize];
  if (size < static_cast<std::int64_t>(kLocalHeaderSize) || stream.Seek(0, SeekOrigin::Begin) != 0 ||
      !ReadFully(stream, first, sizeof first) || Get32(first) != kLocalHeaderSignature) {
    Fail("Invalid ZIP archive");
  }

  // The end record lies within the last 22 + 65535 bytes (its comment is at
  // most 65535 bytes); the last one found from the end wins.
  const std::int64_t tailSize = std::min<std::int64_t>(size, kEndSize + 65535);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(tailSize));
  if (stream.Seek(size - tailSize, SeekOrigin::Begin) != size - tailSize || !ReadFully(stream, tail.data(), tail.size())) {
    Fail("Invalid ZIP archive");
  }
  std::int64_t endAt = -1;
  // The search starts 22 bytes before the end, the last place a whole end record fits; without an
  // archive comment the first try hits.
  for (std::int64_t i = tailSize - static_cast<std::int64_t>(kEndSize); i >= 0; --i) {
    if (Get32(tail.data() + i) == kEndSignature) {
      endAt = i;
      break;
    }
  }
  if (endAt < 0) Fail("Invalid ZIP archive");
  const std::uint8_t* end = tail.data() + endAt;
  std::uint64_t count = Get16(end + 8);
  std::uint64_t directoryOffset = Get32(end + 16);

  // APPNOTE 4.3.14/4.3.15: with its counts or offset at their markers, the
  // end record is preceded by a ZIP64 locator pointing at the ZIP64 end record.
  if ((count == 0xFFFF || directoryOffset == 0xFFFFFFFFu || Get32(end + 12) == 0xFFFFFFFFu) && endAt >= 20 &&
      Get32(end - 20) == kZip64LocatorSignature) {
    // If the ZIP64 record cannot be read, the 16- and 32-bit values stay and face the checks
    // below. A count of exactly 65535 with no locator is likewise taken literally.
    const std::uint64_t zip64End = Get64(end - 20 + 8);
    std::uint8_t record[56];
    if (zip64End <= static_cast<std::uint64_t>(size) - sizeof record &&
        stream.Seek(static_cast<std::int64_t>(zip64End), SeekOrigin::Begin) == static_cast<std::int64_t>(zip64End) &&
        ReadFully(stream, record, sizeof record) && Get32(record) == kZip64EndSignature) {
      count = Get64(record + 24);
      directoryOffset = Get64(record + 48);
    }
  }
  // Each central record takes at least 46 bytes, so a stream of 460 bytes cannot hold more than
  // 10.
  if (directoryOffset > static_cast<std::uint64_t>(size) || count > static_cast<std::uint64_t>(size) / kCentralHeaderSize) {
    Fail("Invalid ZIP archive");
  }
  if (stream.Seek(static_cast<std::int64_t>(directoryOffset), SeekOrigin::Begin) !=
      static_cast<std::int64_t>(directoryOffset)) {
    Fail("Invalid ZIP archive");
  }

  std::uint64_t index = 0;
  std::vector<std::uint8_t> extra;
  for (;;) {
    std::uint8_t record[kCentralHeaderSize];
    // The walk ends at the first record with another signature, normally an end record. A cut-off
    // record also leaves the loop, and the count comparison after it then decides.
    if (!ReadFully(stream, record, sizeof record) || Get32(record) != kCentralHeaderSignature) break;
    const std::uint16_t nameLength = Get16(record + 28);
    const std::uint16_t extraLength = Get16(record + 30);
    const std::uint16_t commentLength = Get16(record + 32);
    std::string name(nameLength, '\0');
    if (!ReadFully(stream, name.data(), name.size())) break;
    // More records than the end record announced are an error, not extra entries.
    if (index >= count) Fail("Invalid ZIP archive");
    extra.resize(extraLength);
    if (!ReadFully(stream, extra.data(), extra.size())) break;
    const std::int64_t afterComment = stream.Position() + commentLength;
    if (afterComment > size || stream.Seek(afterComment, SeekOrigin::Begin) != afterComment) break;

    // Unlike a local header, a central record may mark its offset too, and its ZIP64 values are
    // matched one by one.
    Zip64Values values{Get32(record + 24), Get32(record + 20), Get32(record + 42)};
    ApplyZip64(extra.data(), extra.size(), values, false);
    // A record without a name gets no entry but still counts, so the total can match.
    if (!name.empty()) {
      TdkArchiveZIPEntry& entry = entries_.Add(name);
      // A 64-bit offset above the signed range would turn negative in the cast; capped, it fails
      // later when the entry is sought.
      entry.HeaderPosition = static_cast<std::int64_t>(std::min<std::uint64_t>(values.offset, INT64_MAX));
      entry.sourceArchive_ = this;
      entry.directory_.present = true;
      entry.directory_.crc = Get32(record + 16);
      entry.directory_.compressedSize = values.compressed;
      entry.directory_.uncompressedSize = values.uncompressed;
      entry.Size = static_cast<std::int64_t>(std::min<std::uint64_t>(values.uncompressed, INT64_MAX));
      entry.DateTime = DOSDateTimeToDateTime(Get16(record + 14), Get16(record + 12));
    }
    ++index;
  }
  if (index != count) Fail("Invalid ZIP archive");
}

void TdkArchiveZIP::SaveToStream(gd::Stream& destination) {
  const std::size_t count = entries_.Count();
  // An archive without entries writes nothing and leaves the destination as it was.
  if (count == 0) return;
  // Without ZIP64 records the counts, sizes and offsets are 16 and 32 bits.
  if (count > 0xFFFF) Fail("ZIP archive too large");
  for (std::size_t i = 0; i < count; ++i) {
    if (entries_.Items(i).FileName().size() > 0xFFFF) Fail("File name too long");
  }
  // Entries that still live in a source archive are extracted first (which
  // checks their CRC), before the destination, which may be that very
  // archive's stream, is emptied. An entry without any content is written empty.
  std::vector<MemoryStream> extracted(count);
  for (std::size_t i = 0; i < count; ++i) {
    const TdkArchiveZIPEntry& entry = entries_.Items(i);
    if (entry.Stream() == nullptr && entry.SourceArchive() != nullptr) entry.SaveToStream(&extracted[i]);
  }
  EmptyDestination(destination);

  // The local headers are kept because the central directory repeats most of their fields.
  std::vector<std::array<std::uint8_t, kLocalHeaderSize>> headers(count);
  for (std::size_t i = 0; i < count; ++i) {
    TdkArchiveZIPEntry& entry = entries_.Items(i);
    MemoryStream* content = entry.Stream() != nullptr ? entry.Stream() : &extracted[i];
    const std::int64_t contentSize = content->Size();

    MemoryStream data;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint16_t versionNeeded = 10;
    // Empty content is written as stored with no data, whatever the compression level, and has the
    // CRC of nothing.
    if (contentSize >= 1) {
      // Level 0 stores, 1 shrinks and 2 to 5 deflate at levels 1 to 4; anything higher counts as
      // 5.
      const unsigned level = std::min<unsigned>(entry.CompressionLevel, 5);
      if (level == 1) {
        method = 1;
        ShrinkCompress(*content, data);
      } else if (level == 0) {
        content->Seek(0, SeekOrigin::Begin);
        data.CopyFrom(*content, contentSize);
      } else {
        method = 8;
        flags = 2;
        versionNeeded = 20;  // APPNOTE 4.4.3.2: Deflate needs 2.0
        DoDeflate(content->Memory(), content->Bytes().size(), data.Bytes(), static_cast<int>(level) - 1, false);
      }
    }
    // Packing may have moved the read position, and the CRC must cover the whole unpacked content.
    content->Seek(0, SeekOrigin::Begin);
    const std::uint32_t crc = CRC32Final(CRC32UpdateFromStream(CRC32Init(), *content));
    const std::int64_t compressedSize = data.Size();
    const std::int64_t position = destination.Position();
    // The limit itself is refused as well, since 0xFFFFFFFF in these fields means that a ZIP64
    // value follows.
    if (compressedSize >= 0xFFFFFFFF || contentSize >= 0xFFFFFFFF || position >= 0xFFFFFFFF) {
      Fail("ZIP archive too large");
    }

    std::uint16_t dosDate = 0, dosTime = 0;
    DateTimeToDOSDateTime(entry.DateTime, dosDate, dosTime);
    auto& h = headers[i];
    h.fill(0);
    Put32(h.data(), kLocalHeaderSignature);
    Put16(h.data() + 4, versionNeeded);
    Put16(h.data() + 6, flags);
    Put16(h.data() + 8, method);
    Put16(h.data() + 10, dosTime);
    Put16(h.data() + 12, dosDate);
    Put32(h.data() + 14, crc);
    Put32(h.data() + 18, static_cast<std::uint32_t>(compressedSize));
    Put32(h.data() + 22, static_cast<std::uint32_t>(contentSize));
    Put16(h.data() + 26, static_cast<std::uint32_t>(entry.FileName().size()));
    entry.HeaderPosition = position;

    destination.WriteBuffer(h.data(), h.size());
    destination.WriteBuffer(entry.FileName().data(), entry.FileName().size());
    if (compressedSize != 0) {
      data.Seek(0, SeekOrigin::Begin);
      if (destination.CopyFrom(data, compressedSize) != compressedSize) Fail("Copy error");
    }
  }

  // The directory begins right after the last entry's data, and the end record points here.
  const std::int64_t directoryStart = destination.Position();
  std::uint64_t directorySize = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TdkArchiveZIPEntry& entry = entries_.Items(i);
    const auto& h = headers[i];
    std::uint8_t c[kCentralHeaderSize] = {};
    Put32(c, kCentralHeaderSignature);
    Put16(c + 4, Get16(h.data() + 4));  // made by: version 1.0/2.0, MS-DOS attributes
    Put16(c + 6, Get16(h.data() + 4));
    // Bytes 6 to 29 land at 8 to 31, two further on, because a central record opens with one more
    // version field. The extra length goes along as zero, and the comment length stays zero.
    std::copy(h.data() + 6, h.data() + 30, c + 8);  // flags .. name length
    Put32(c + 38, 0x20);                           // the archive attribute
    Put32(c + 42, static_cast<std::uint32_t>(entry.HeaderPosition));
    destination.WriteBuffer(c, sizeof c);
    destination.WriteBuffer(entry.FileName().data(), entry.FileName().size());
    // Every record adds 46 bytes plus its name, so a single entry called "a.txt" makes a directory
    // of 51 bytes.
    directorySize += kCentralHeaderSize + entry.FileName().size();
  }
  if (directoryStart >= 0xFFFFFFFF || directorySize >= 0xFFFFFFFF) Fail("ZIP archive too large");
  std::uint8_t e[kEndSize] = {};
  Put32(e, kEndSignature);
  // The count is written twice, for this disk and for the whole archive, which are the same in a
  // single-file archive.
  Put16(e + 8, static_cast<std::uint32_t>(count));
  Put16(e + 10, static_cast<std::uint32_t>(count));
  Put32(e + 12, static_cast<std::uint32_t>(directorySize));
  Put32(e + 16, static_cast<std::uint32_t>(directoryStart));
  destination.WriteBuffer(e, sizeof e);
}

}  // namespace gd
