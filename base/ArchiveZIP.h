// ZIP archives in memory (PKWARE's application note, APPNOTE.TXT; all fields
// little-endian): a collection of named entries, read lazily from a
// seekable stream through its central directory, and written with stored,
// Shrink or Deflate entries.
//
// Reading takes each entry's method, sizes and CRC from its local header;
// where the local header defers them to a data descriptor (flag bit 3) they
// come from the central directory, and ZIP64 extra fields (id 1) widen them.
// Every size is checked against the stream before anything is allocated;
// a damaged archive raises EdkArchiveZIP and never reads outside the data.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/Stream.h"

namespace gd {

// Messages: "Invalid ZIP archive", "Seek error", "Invalid or corrupt ZIP
// archive", "Encrypted ZIP archive", "Patched ZIP archive", "Read error",
// "Decompression failed", "Non-supported compression method",
// "Checksum mismatch", "Copy error", and for what the format cannot hold
// without ZIP64 records: "ZIP archive too large", "File name too long".
class EdkArchiveZIP : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Host systems of APPNOTE 4.4.2.2; the value is the host code.
enum class TdkArchiveZIPOS : std::uint8_t { FAT = 0, UNIX = 3, OS2 = 6, NTFS = 10, VFAT = 14, OSX = 19 };

// 0 stored, 1 Shrink, 2..5 Deflate at its levels 1..4.
using TdkArchiveZIPCompressionLevel = std::uint8_t;

class TdkArchiveZIP;
class TdkArchiveZIPEntries;

class TdkArchiveZIPEntry {
 public:
  // A detached entry; TdkArchiveZIPEntries::Add makes the entries of an archive.
  TdkArchiveZIPEntry();
  ~TdkArchiveZIPEntry();
  TdkArchiveZIPEntry(const TdkArchiveZIPEntry&) = delete;
  TdkArchiveZIPEntry& operator=(const TdkArchiveZIPEntry&) = delete;

  // Always with "/" as separator; names compare byte for byte.
  const std::string& FileName() const { return fileName_; }
  void SetFileName(std::string_view name);

  std::uint32_t Attributes = 0;
  // Days since 1899-12-30, the fraction being the time of day (local time).
  double DateTime = 0;
  std::int64_t HeaderPosition = 0;
  TdkArchiveZIPOS OS = TdkArchiveZIPOS::FAT;
  // The uncompressed size; the reader fills it from the central directory.
  std::int64_t Size = 0;
  TdkArchiveZIPCompressionLevel CompressionLevel = 0;

  // The entry's own content, or none while it lives in its source archive.
  MemoryStream* Stream() const { return stream_.get(); }
  // Copies the whole source (from its start; rewinds it after) as the
  // entry's content and detaches the entry from its source archive.
  void SetStream(gd::Stream& source);
  TdkArchiveZIP* SourceArchive() const { return sourceArchive_; }

  // Writes the entry's uncompressed content into the destination (emptied
  // first where it can be); the CRC is checked for every entry read from an
  // archive, an empty one included.
  void SaveToStream(gd::Stream* destination) const;

  // Copies name, attributes, time, header position, OS, size, source
  // archive, compression level and a fresh copy of the content.
  void Assign(const TdkArchiveZIPEntry& source);

 private:
  friend class TdkArchiveZIP;
  friend class TdkArchiveZIPEntries;

  // What the central directory says; used where the local header defers to
  // a data descriptor.
  struct DirectoryRecord {
    bool present = false;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
  };

  TdkArchiveZIPEntries* collection_ = nullptr;
  std::string fileName_;
  std::unique_ptr<MemoryStream> stream_;
  TdkArchiveZIP* sourceArchive_ = nullptr;
  DirectoryRecord directory_;
};

class TdkArchiveZIPEntries {
 public:
  TdkArchiveZIPEntries() = default;
  ~TdkArchiveZIPEntries();
  TdkArchiveZIPEntries(const TdkArchiveZIPEntries&) = delete;
  TdkArchiveZIPEntries& operator=(const TdkArchiveZIPEntries&) = delete;

  // A new entry at the end of the collection.
  TdkArchiveZIPEntry& Add(std::string_view name);
  // The newest entry under the name ("\" taken as "/"), or none.
  TdkArchiveZIPEntry* Find(std::string_view name) const;
  TdkArchiveZIPEntry& Items(std::size_t index) const { return *items_.at(index); }
  std::size_t Count() const { return items_.size(); }
  void Delete(std::size_t index);
  void Clear();

 private:
  friend class TdkArchiveZIPEntry;
  void NameChanged(TdkArchiveZIPEntry& entry, const std::string& oldName);
  void Forget(TdkArchiveZIPEntry& entry);

  std::vector<std::unique_ptr<TdkArchiveZIPEntry>> items_;
  std::unordered_map<std::string, TdkArchiveZIPEntry*> fileNameHashMap_;
};

class TdkArchiveZIP {
 public:
  TdkArchiveZIP() = default;
  TdkArchiveZIP(const TdkArchiveZIP&) = delete;
  TdkArchiveZIP& operator=(const TdkArchiveZIP&) = delete;

  TdkArchiveZIPEntries& Entries() { return entries_; }
  const TdkArchiveZIPEntries& Entries() const { return entries_; }
  gd::Stream* SourceStream() const { return source_; }

  // Drops the entries and the source stream (freed when the archive owns it).
  void Clear();
  // Replaces the entries by the archive's in stream. The stream must live
  // and stay unchanged while entries are extracted from it; the first form
  // leaves it to the caller, the second makes the archive own it.
  void LoadFromStream(gd::Stream& stream);
  void LoadFromStream(std::unique_ptr<gd::Stream> stream);
  // Writes every entry, the central directory and the end record; writes
  // nothing at all when there are no entries.
  void SaveToStream(gd::Stream& destination);

 private:
  void Load(gd::Stream& stream);

  TdkArchiveZIPEntries entries_;
  gd::Stream* source_ = nullptr;
  std::unique_ptr<gd::Stream> ownedSource_;
};

std::string NormalizeZIPFileName(std::string_view name);

// APPNOTE 4.4.6: before 1980 gives 1980-01-01 00:00:00; seconds are halved.
void DateTimeToDOSDateTime(double dateTime, std::uint16_t& dosDate, std::uint16_t& dosTime);
double DOSDateTimeToDateTime(std::uint16_t dosDate, std::uint16_t dosTime);
// The current local time as a date-time value.
double NowAsDateTime();

}  // namespace gd
