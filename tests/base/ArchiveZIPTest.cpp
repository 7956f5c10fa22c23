/*
 * Tests ZIP reading and writing against other programs and against damaged input. Archives written
 * by Save go to unzip, zipinfo, Python and 7z, and archives made by such tools come back through
 * ReadAll. The fault tests build a good archive in memory, overwrite bytes at known header offsets
 * and compare the error text that ZipError returns. Loaded entries go on reading from their source
 * stream, so the helpers extract while the archive and its stream are still alive.
 */
#include "base/ArchiveZIP.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/CRC32.h"
#include "tests/base/CompressionTestData.h"

namespace {

using namespace gd::test;

// Serves both as what goes into an archive and as what must come out of it.
struct Item {
  std::string name;
  Bytes data;
};

// Covers text, mixed data, nothing at all and bytes that hardly compress. One name has a folder,
// and the random item is longer than the 65535 bytes that one stored Deflate block can hold.
std::vector<Item> SampleItems() {
  return {{"readme.txt", SampleText(3000)},
          {"data/big.bin", SampleMixed(200000)},
          {"empty.dat", {}},
          {"random.bin", RandomBytes(70000)}};
}

Bytes Save(const std::vector<Item>& items, int level) {
  gd::TdkArchiveZIP archive;
  for (const Item& item : items) {
    // This stream is gone before SaveToStream runs below, so the code relies on SetStream taking
    // over the bytes and not a reference.
    gd::MemoryStream content(item.data);
    auto& entry = archive.Entries().Add(item.name);
    entry.SetStream(content);
    entry.CompressionLevel = static_cast<gd::TdkArchiveZIPCompressionLevel>(level);
  }
  gd::MemoryStream out;
  archive.SaveToStream(out);
  return out.Bytes();
}

Bytes Extract(const gd::TdkArchiveZIPEntry& entry) {
  gd::MemoryStream out;
  entry.SaveToStream(&out);
  return out.Bytes();
}

// Unpacks each entry into a map keyed by name. Entries that share a name collapse into the last
// one, so comparing the map's size with the item count also notices duplicates.
std::map<std::string, Bytes> ReadAll(const Bytes& zip) {
  gd::TdkArchiveZIP archive;
  gd::MemoryStream stream(zip);
  archive.LoadFromStream(stream);
  std::map<std::string, Bytes> out;
  for (std::size_t i = 0; i < archive.Entries().Count(); ++i) {
    const auto& e = archive.Entries().Items(i);
    out[e.FileName()] = Extract(e);
  }
  return out;
}

// The message of the EdkArchiveZIP that f raises ("" when none).
template <typename F>
std::string ZipError(F&& f) {
  // Other exception types pass through and fail the test, so a matching message also proves the
  // type of the error.
  try {
    f();
  } catch (const gd::EdkArchiveZIP& e) {
    return e.what();
  }
  return "";
}

// ZIP fields are little-endian: the bytes 50 4B read as 0x4B50.
std::uint16_t U16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
void SetU16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// The low half goes first: 0x06054B50 is written as 50 4B 05 06.
void SetU32(Bytes& b, std::size_t at, std::uint32_t v) {
  SetU16(b, at, v & 0xFFFF);
  SetU16(b, at + 2, v >> 16);
}

TEST(BaseArchiveZIP, OutsideToolsAcceptOurArchives) {
  TempDir dir;
  const auto items = SampleItems();
  for (const Item& item : items) {
    // The folders must exist because the Python check opens each entry's name as a path relative
    // to this directory.
    std::filesystem::create_directories((dir / item.name).parent_path());
    WriteFileBytes(dir / item.name, item.data);
  }
  for (int level = 0; level <= 5; ++level) {
    const std::string zip = "ours" + std::to_string(level) + ".zip";
    const Bytes bytes = Save(items, level);
    WriteFileBytes(dir / zip, bytes);
    // With -t, unzip unpacks each entry in memory and compares its CRC, so this tests the data as
    // well as the headers.
    const RunResult unzip = RunProgram({"unzip", "-t", zip}, dir.Path());
    EXPECT_EQ(unzip.exitCode, 0) << level << unzip.out;
    EXPECT_NE(unzip.out.find("No errors detected"), std::string::npos) << unzip.out;
    const RunResult zipinfo = RunProgram({"zipinfo", zip}, dir.Path());
    EXPECT_EQ(zipinfo.exitCode, 0) << zipinfo.out;
    if (level != 1) {  // Python's zipfile has no Shrink decoder
      // testzip returns None when no entry fails its CRC. The second value compares each entry
      // with the file on disk, so a good archive prints "None True".
      EXPECT_EQ(RunPython("import zipfile\nz = zipfile.ZipFile('" + zip +
                              "')\nprint(z.testzip(), all(z.read(n) == open(n, 'rb').read() for n in z.namelist()))",
                          dir.Path()),
                "None True\n")
          << level;
    }
    // 7z is optional, while unzip, zipinfo and Python are run without asking.
    if (HaveProgram("7z")) {
      const RunResult z = RunProgram({"7z", "t", zip}, dir.Path());
      EXPECT_EQ(z.exitCode, 0) << level << z.out;
    }
    const auto back = ReadAll(bytes);
    ASSERT_EQ(back.size(), items.size());
    for (const Item& item : items) EXPECT_EQ(back.at(item.name), item.data) << item.name;
  }
}

TEST(BaseArchiveZIP, ReadsArchivesOfOtherTools) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  const std::vector<Item> items = {{"small.txt", SampleText(500)},
                                   {"big.bin", SampleMixed(300000)},
                                   {"empty", {}},
                                   {"sub/dir.txt", SampleText(100000, 9)}};
  for (const Item& item : items) WriteFileBytes(dir / item.name, item.data);
  // force_zip64 moves the sizes into the ZIP64 extra field even for small files. Unseekable offers
  // no seek or tell, so zipfile cannot go back to fill in a header and puts the CRC and sizes in a
  // descriptor after the data.
  RunPython(R"(
import zipfile
names = ['small.txt', 'big.bin', 'empty', 'sub/dir.txt']
for out, method, level in (('py-stored.zip', zipfile.ZIP_STORED, None), ('py-deflated.zip', zipfile.ZIP_DEFLATED, 9),
                           ('py-fast.zip', zipfile.ZIP_DEFLATED, 1)):
    with zipfile.ZipFile(out, 'w', method, compresslevel=level) as z:
        for n in names:
            z.write(n)
with zipfile.ZipFile('py-zip64.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for n in names:
        with z.open(n, 'w', force_zip64=True) as f:
            f.write(open(n, 'rb').read())
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open('py-stream.zip', 'wb') as raw:
    with zipfile.ZipFile(Unseekable(raw), 'w', zipfile.ZIP_DEFLATED) as z:
        for n in names:
            z.writestr(n, open(n, 'rb').read())
)",
            dir.Path());
  std::vector<std::string> archives = {"py-stored.zip", "py-deflated.zip", "py-fast.zip", "py-zip64.zip", "py-stream.zip"};
  const std::vector<std::string> names = {"small.txt", "big.bin", "empty", "sub/dir.txt"};
  // Takes args by value because it appends the file names to them. It also adds the new archive to
  // the list that is read back below.
  auto zipWith = [&](const std::string& out, std::vector<std::string> args) {
    args.insert(args.end(), names.begin(), names.end());
    const RunResult r = RunProgram(args, dir.Path());
    EXPECT_EQ(r.exitCode, 0) << out << r.err;
    archives.push_back(out);
  };
  zipWith("zip0.zip", {"zip", "-q", "-0", "zip0.zip"});
  zipWith("zip9.zip", {"zip", "-q", "-9", "zip9.zip"});
  {
    // zip writing to a pipe: sizes and CRCs follow the data in descriptors.
    std::vector<std::string> args = {"sh", "-c", "zip -q - small.txt big.bin empty sub/dir.txt > zip-pipe.zip"};
    // The redirection needs a shell, and the file names sit inside the command string, so zipWith
    // does not fit here.
    EXPECT_EQ(RunProgram(args, dir.Path()).exitCode, 0);
    archives.push_back("zip-pipe.zip");
  }
  if (HaveProgram("7z")) zipWith("7z.zip", {"7z", "a", "-bd", "-tzip", "-mx=9", "7z.zip"});

  bool sawDescriptor = false;
  for (const std::string& zip : archives) {
    const Bytes bytes = ReadFileBytes(dir / zip);
    // A local header has 30 fixed bytes, so this also makes the read at offset 6 valid.
    ASSERT_GT(bytes.size(), 30u) << zip;
    // Offset 6 of the first local header holds the flags, and bit 3 (value 8) says that a
    // descriptor follows the data.
    sawDescriptor = sawDescriptor || (U16(bytes, 6) & 8) != 0;
    const auto back = ReadAll(bytes);
    for (const Item& item : items) {
      // Stops here with the archive's name, where at() would throw without it.
      ASSERT_TRUE(back.count(item.name)) << zip << " " << item.name;
      EXPECT_EQ(back.at(item.name), item.data) << zip << " " << item.name;
    }
  }
  // Without this the test could pass although no archive used descriptors, if the tools changed
  // what they write.
  EXPECT_TRUE(sawDescriptor);
}

TEST(BaseArchiveZIP, MethodsWeDoNotDecodeAreNamed) {
  if (!HaveProgram("7z")) GTEST_SKIP() << "7z is not installed";
  TempDir dir;
  WriteFileBytes(dir / "a.txt", SampleText(20000));
  for (const char* method : {"BZip2", "Deflate64"}) {
    const std::string zip = std::string(method) + ".zip";
    // Without the archive there is nothing to read, so a failed run ends the test.
    ASSERT_EQ(RunProgram({"7z", "a", "-bd", "-tzip", std::string("-mm=") + method, zip, "a.txt"}, dir.Path()).exitCode, 0);
    EXPECT_EQ(ZipError([&] { ReadAll(ReadFileBytes(dir / zip)); }), "Non-supported compression method") << method;
  }
}

TEST(BaseArchiveZIP, ManyEntriesThroughTheZip64EndRecord) {
  TempDir dir;
  // The plain end record counts entries in 16 bits, at most 65535, so 66000 entries need the ZIP64
  // one. Names are the index in hex and contents the index in decimal.
  RunPython(R"(
import zipfile
with zipfile.ZipFile('many.zip', 'w') as z:
    for i in range(66000):
        z.writestr('%x' % i, str(i))
)",
            dir.Path());
  gd::TdkArchiveZIP archive;
  gd::MemoryStream stream(ReadFileBytes(dir / "many.zip"));
  archive.LoadFromStream(stream);
  ASSERT_EQ(archive.Entries().Count(), 66000u);
  // 0x101cf is 65999, the last entry. The lookup by index below shows that the order of the
  // directory is kept.
  EXPECT_EQ(Extract(*archive.Entries().Find("101cf")), ToBytes("65999"));
  EXPECT_EQ(Extract(archive.Entries().Items(12345)), ToBytes("12345"));
}

TEST(BaseArchiveZIP, WhatIsNotAnArchive) {
  const Bytes good = Save({{"a", ToBytes("hello")}, {"b", ToBytes("world")}}, 0);
  // Loads without extracting, so these errors come from reading the directory alone.
  auto load = [](const Bytes& b) {
    return ZipError([&] {
      gd::TdkArchiveZIP archive;
      gd::MemoryStream s(b);
      archive.LoadFromStream(s);
    });
  };
  EXPECT_EQ(load(good), "");
  EXPECT_EQ(load({}), "Invalid ZIP archive");
  // One byte short of the 30 fixed bytes of a local header.
  EXPECT_EQ(load(Bytes(good.begin(), good.begin() + 29)), "Invalid ZIP archive");
  // An end record alone, with its signature and zeros for the rest, describes an archive without
  // entries. It is refused as well.
  Bytes endOnly(22, 0);
  SetU32(endOnly, 0, 0x06054B50);
  EXPECT_EQ(load(endOnly), "Invalid ZIP archive");
  // Data in front of the first entry shifts each stored offset, and such a file is refused rather
  // than searched for its start.
  Bytes stub = ToBytes("#!/bin/sh\nexit 0\n");
  stub.insert(stub.end(), good.begin(), good.end());
  EXPECT_EQ(load(stub), "Invalid ZIP archive");
  Bytes noEnd = good;
  // The end record is 22 bytes when it has no comment, so this removes exactly that record.
  noEnd.resize(noEnd.size() - 22);
  EXPECT_EQ(load(noEnd), "Invalid ZIP archive");
  // The archive has two entries. One too few, one too many and none must fail, and so must 0xFFFF,
  // which points to a ZIP64 record that this archive lacks.
  for (unsigned count : {1u, 3u, 0u, 0xFFFFu}) {
    Bytes wrongCount = good;
    SetU16(wrongCount, wrongCount.size() - 22 + 8, count);
    EXPECT_EQ(load(wrongCount), "Invalid ZIP archive") << count;
  }
  Bytes badOffset = good;
  // Offset 16 of the end record is where the central directory starts, here moved far past the end
  // of the data.
  SetU32(badOffset, badOffset.size() - 22 + 16, 0xFFFFFF00u);
  EXPECT_EQ(load(badOffset), "Invalid ZIP archive");
}

TEST(BaseArchiveZIP, WritingLayout) {
  gd::TdkArchiveZIP archive;
  gd::MemoryStream untouched(ToBytes("keep"));
  archive.SaveToStream(untouched);  // no entries: nothing written, nothing emptied
  EXPECT_EQ(untouched.ToString(), "keep");

  gd::MemoryStream empty;
  // Level 5 is set on an entry without content, which must still be written as stored.
  archive.Entries().Add("nothing").SetStream(empty);
  archive.Entries().Items(0).CompressionLevel = 5;
  gd::MemoryStream random(RandomBytes(1000));
  auto& shrunk = archive.Entries().Add("random");
  shrunk.SetStream(random);
  shrunk.CompressionLevel = 1;
  gd::MemoryStream out(ToBytes("old content"));
  archive.SaveToStream(out);
  const Bytes& z = out.Bytes();
  EXPECT_EQ(z[0], 0x50);  // the old content is gone
  // The empty entry: method 0, CRC and sizes 0.
  EXPECT_EQ(U16(z, 8), 0);
  // Bytes 14 to 25 are the CRC, the compressed size and the uncompressed size, four bytes each.
  EXPECT_EQ(Bytes(z.begin() + 14, z.begin() + 26), Bytes(12, 0));
  // Level 1 is Shrink even when the output is larger than the content.
  const std::size_t second = 30 + 7;
  // The first entry takes 30 header bytes, 7 for the name "nothing" and no data, so the second
  // header starts at 37. Its method is at offset 8.
  EXPECT_EQ(U16(z, second + 8), 1);
  // Offset 18 is the compressed size, and its low two bytes are enough for a value this small.
  // Shrink codes have at least 9 bits, so random bytes with few repeats grow.
  EXPECT_GT(z[second + 18] | (z[second + 19] << 8), 1000);
  const auto back = ReadAll(z);
  EXPECT_TRUE(back.at("nothing").empty());
  // Calling RandomBytes again works because it returns the same bytes for the same size.
  EXPECT_EQ(back.at("random"), RandomBytes(1000));
  // Saving also records in the written entry where its header went.
  EXPECT_EQ(archive.Entries().Items(1).HeaderPosition, static_cast<std::int64_t>(second));
}

TEST(BaseArchiveZIP, NamesAndLookup) {
  gd::TdkArchiveZIP archive;
  auto& entries = archive.Entries();
  // The reference a is used again after another Add and a Delete, so entries must keep their
  // address while the list changes.
  auto& a = entries.Add("dir\\file.txt");
  EXPECT_EQ(a.FileName(), "dir/file.txt");
  EXPECT_EQ(entries.Find("dir\\file.txt"), &a);
  EXPECT_EQ(entries.Find("dir/file.txt"), &a);
  EXPECT_EQ(entries.Find("DIR/file.txt"), nullptr);
  auto& b = entries.Add("dir/file.txt");
  EXPECT_EQ(entries.Find("dir/file.txt"), &b);  // the newer one
  EXPECT_EQ(entries.Count(), 2u);
  // Removing one entry of a shared name leaves the other findable.
  entries.Delete(1);
  EXPECT_EQ(entries.Find("dir/file.txt"), &a);
  // Renaming has to update the lookup too: the old name stops matching and the new one starts.
  a.SetFileName("other");
  EXPECT_EQ(entries.Find("dir/file.txt"), nullptr);
  EXPECT_EQ(entries.Find("other"), &a);
  entries.Clear();
  EXPECT_EQ(entries.Find("other"), nullptr);

  // An entry can exist outside an archive. Assign gives it a stream of its own, so it does not
  // share the source's.
  gd::TdkArchiveZIPEntry copy;
  auto& source = entries.Add("x");
  gd::MemoryStream content(ToBytes("payload"));
  source.SetStream(content);
  source.CompressionLevel = 4;
  source.Attributes = 7;
  copy.Assign(source);
  EXPECT_EQ(copy.FileName(), "x");
  EXPECT_EQ(copy.CompressionLevel, 4);
  EXPECT_EQ(copy.Attributes, 7u);
  ASSERT_NE(copy.Stream(), nullptr);
  EXPECT_NE(copy.Stream(), source.Stream());
  EXPECT_EQ(Extract(copy), ToBytes("payload"));
}

TEST(BaseArchiveZIP, DOSDateAndTime) {
  std::uint16_t date = 0, time = 0;
  gd::DateTimeToDOSDateTime(0.0, date, time);  // 1899-12-30
  // Dates before 1980 cannot be stored and become 1980-01-01: day 1 plus month 1 times 32, with
  // year 0.
  EXPECT_EQ(date, 1 + 1 * 32);
  EXPECT_EQ(time, 0);
  // 2024-02-29 13:45:59 (45351 days after 1899-12-30): the odd second rounds down.
  const double leap = 45351 + (13 * 3600 + 45 * 60 + 59) / 86400.0;
  gd::DateTimeToDOSDateTime(leap, date, time);
  // The day takes the low 5 bits, the month the next 4 and the year since 1980 the top 7: 29 + 64
  // + 44 * 512 = 22621.
  EXPECT_EQ(date, 29 + 2 * 32 + (2024 - 1980) * 512);
  // Seconds are stored halved, so 59 becomes 29 and reads back as 58. That is the one second taken
  // off below.
  EXPECT_EQ(time, 29 + 45 * 32 + 13 * 2048);
  EXPECT_DOUBLE_EQ(gd::DOSDateTimeToDateTime(date, time), leap - 1 / 86400.0);
  // 2200-01-01: years past 2107 keep the low 7 bits of year - 1980.
  gd::DateTimeToDOSDateTime(109575.0, date, time);
  // 2200 - 1980 is 220, and 220 & 127 is 92, so this date would read back as 2072.
  EXPECT_EQ(date, 1 + 32 + ((2200 - 1980) & 127) * 512);
  // The reader takes each entry's time from the central directory.
  gd::TdkArchiveZIP archive;
  gd::MemoryStream content(ToBytes("t"));
  auto& e = archive.Entries().Add("t");
  e.SetStream(content);
  e.DateTime = leap;
  gd::MemoryStream out;
  archive.SaveToStream(out);
  gd::TdkArchiveZIP back;
  back.LoadFromStream(out);
  EXPECT_DOUBLE_EQ(back.Entries().Items(0).DateTime, leap - 1 / 86400.0);
  EXPECT_EQ(back.Entries().Items(0).Size, 1);
}

TEST(BaseArchiveZIP, WhatTheFormatCannotHoldIsRefused) {
  gd::TdkArchiveZIP archive;
  // One entry more than the 65535 that the 16-bit count can hold. The writer refuses this instead
  // of writing a ZIP64 record.
  for (int i = 0; i < 65536; ++i) archive.Entries().Add(std::to_string(i));
  gd::MemoryStream out(ToBytes("keep"));
  EXPECT_EQ(ZipError([&] { archive.SaveToStream(out); }), "ZIP archive too large");
  // The refusal has to come before the destination is emptied.
  EXPECT_EQ(out.ToString(), "keep");
  archive.Entries().Clear();
  // The name length is a 16-bit field too, so 70000 characters do not fit.
  archive.Entries().Add(std::string(70000, 'n'));
  EXPECT_EQ(ZipError([&] { archive.SaveToStream(out); }), "File name too long");
}

TEST(BaseArchiveZIP, ExtractionReplacesTheDestination) {
  const Bytes zip = Save({{"a", ToBytes("new")}}, 3);
  gd::TdkArchiveZIP archive;
  gd::MemoryStream s(zip);
  archive.LoadFromStream(s);
  // The old content is longer than the new, so a missing truncation would leave its tail behind
  // "new".
  gd::MemoryStream dest(ToBytes("a much longer old content"));
  archive.Entries().Items(0).SaveToStream(&dest);
  EXPECT_EQ(dest.ToString(), "new");
  archive.Entries().Items(0).SaveToStream(nullptr);  // no destination: nothing happens
}

TEST(BaseArchiveZIP, HeaderFaultsHaveTheirMessages) {
  const Bytes good = Save({{"stored", SampleText(1000)}, {"deflated", SampleText(100000)}, {"empty", {}}}, 0);
  // Level 0 stores every entry, also the one named "deflated", so offsets follow from plain sizes:
  // 30 header bytes, 6 for "stored" and 1000 of data give 1036.
  const std::size_t deflatedAt = 30 + 6 + 1000;
  const std::size_t emptyAt = deflatedAt + 30 + 8 + 100000;
  // Covers loading and extraction together, so a case passes whichever of the two steps reports
  // the fault.
  auto extract = [](const Bytes& zip, const char* name) {
    return ZipError([&] {
      gd::TdkArchiveZIP archive;
      gd::MemoryStream s(zip);
      archive.LoadFromStream(s);
      Extract(*archive.Entries().Find(name));
    });
  };
  // One field to overwrite: its offset in the archive, its width and new value, the entry to
  // extract afterwards and the message expected.
  struct Case {
    const char* what;
    std::size_t at;
    std::size_t width;  // 2 or 4 bytes
    std::uint32_t value;
    const char* entry;
    const char* message;
  };
  // The offsets are those of local header fields: 6 flags, 8 method, 14 CRC, 18 compressed size,
  // 22 uncompressed size and 26 name length. The central directory stays as it was, so the faults
  // must be noticed from the local headers.
  const std::vector<Case> cases = {
      {"encrypted", 6, 2, 1, "stored", "Encrypted ZIP archive"},
      {"patched data", 6, 2, 32, "stored", "Patched ZIP archive"},
      {"method 7", 8, 2, 7, "stored", "Non-supported compression method"},
      {"method 14", 8, 2, 14, "stored", "Non-supported compression method"},
      {"changed CRC", 14, 4, 0x12345678, "stored", "Checksum mismatch"},
      // An empty entry's CRC is checked too: the CRC of nothing is 0.
      {"empty entry with a CRC", emptyAt + 14, 4, 1, "empty", "Checksum mismatch"},
      {"local signature", deflatedAt, 4, 0x04034B51, "deflated", "Invalid or corrupt ZIP archive"},
      {"compressed size past the end", deflatedAt + 18, 4, 0xFFFFFFF0, "deflated", "Invalid or corrupt ZIP archive"},
      {"stored sizes that differ", 22, 4, 999, "stored", "Invalid or corrupt ZIP archive"},
      {"name length past the end", deflatedAt + 26, 2, 0xFFFF, "deflated", "Invalid or corrupt ZIP archive"},
  };
  // The untouched archive must extract, or the messages below would prove nothing.
  ASSERT_EQ(extract(good, "deflated"), "");
  for (const Case& c : cases) {
    Bytes z = good;
    if (c.width == 2) {
      SetU16(z, c.at, c.value);
    } else {
      SetU32(z, c.at, c.value);
    }
    EXPECT_EQ(extract(z, c.entry), c.message) << c.what;
  }
  // A byte changed in stored data.
  Bytes z = good;
  // Flips one bit in byte 500 of the first entry's content. The headers still agree, so the CRC
  // alone can tell.
  z[30 + 6 + 500] ^= 0x20;
  EXPECT_EQ(extract(z, "stored"), "Checksum mismatch");
}

TEST(BaseArchiveZIP, UntrustedSizesOfDeflatedEntries) {
  const Bytes good = Save({{"d", SampleText(100000)}}, 5);
  auto extract = [](const Bytes& zip) {
    return ZipError([&] {
      gd::TdkArchiveZIP archive;
      gd::MemoryStream s(zip);
      archive.LoadFromStream(s);
      Extract(archive.Entries().Items(0));
    });
  };
  // A claimed size of nearly 4 GiB gives no allocation of that size: the
  // output grows with the data and then falls short of the claim.
  for (std::uint32_t size : {0xFFFFFFF0u, 0x7FFFFFFFu, 99999u, 100001u, 10u}) {
    Bytes z = good;
    // Offset 22 is the uncompressed size in the first local header.
    SetU32(z, 22, size);
    EXPECT_EQ(extract(z), "Decompression failed") << size;
  }
  // A damaged Deflate stream.
  Bytes z = good;
  // Byte 40 of the compressed data, after the 30 header bytes and the one-letter name.
  z[30 + 1 + 40] ^= 0xFF;
  const std::string message = extract(z);
  // The changed bits may break the stream, or may still decode to wrong bytes that the CRC then
  // catches, so both messages are right.
  EXPECT_TRUE(message == "Decompression failed" || message == "Checksum mismatch") << message;
}

TEST(BaseArchiveZIP, DamagedArchivesFailWithTheArchiveError) {
  std::vector<Bytes> archives;
  for (int level : {0, 1, 3, 5}) archives.push_back(Save({{"a.txt", SampleText(5000)}, {"b.bin", SampleMixed(20000)}, {"c", {}}}, level));
  // A small generator with a fixed start, so each run damages the same bytes. The unsigned product
  // wraps by definition.
  std::uint32_t x = 99;
  auto next = [&x]() { return x = x * 1664525u + 1013904223u; };
  int failures = 0;
  for (const Bytes& original : archives) {
    for (int round = 0; round < 250; ++round) {
      Bytes z = original;
      if (round % 2 == 0) {
        // The new length is below the old one, so at least one byte is lost.
        z.resize(next() % z.size());
      } else {
        // The limit is drawn again before each pass, so between one and six bytes are overwritten.
        for (int k = 0; k < 1 + static_cast<int>(next() % 6); ++k) z[next() % z.size()] = static_cast<std::uint8_t>(next());
      }
      try {
        gd::TdkArchiveZIP archive;
        gd::MemoryStream s(z);
        archive.LoadFromStream(s);
        for (std::size_t i = 0; i < archive.Entries().Count(); ++i) {
          // Caught per entry so that one damaged entry does not keep the others from being tried.
          try {
            const Bytes out = Extract(archive.Entries().Items(i));
            // No original item is longer than 20000 bytes, and damage must not make the output
            // grow past that.
            EXPECT_LE(out.size(), 20000u);
          } catch (const gd::EdkArchiveZIP&) {
            ++failures;  // expected for damaged entries
          }
        }
      } catch (const gd::EdkArchiveZIP&) {
        ++failures;  // expected for a damaged directory
      }
    }
  }
  // There are 1000 rounds, half of them truncations. A damaged directory adds one failure and
  // damaged entries add one each, so this counts failures and not rounds.
  EXPECT_GT(failures, 500);
}

TEST(BaseArchiveZIP, RewritingEntriesThatLiveInTheirSource) {
  const auto items = SampleItems();
  const Bytes zip = Save(items, 4);
  gd::TdkArchiveZIP archive;
  gd::MemoryStream stream(zip);
  archive.LoadFromStream(stream);
  // Loaded entries still belong to the archive they came from, which is what makes the save below
  // delicate.
  ASSERT_EQ(archive.Entries().Items(1).SourceArchive(), &archive);
  for (std::size_t i = 0; i < archive.Entries().Count(); ++i) archive.Entries().Items(i).CompressionLevel = 0;
  // Written back into the very stream the entries still live in.
  archive.SaveToStream(stream);
  const auto back = ReadAll(stream.Bytes());
  for (const Item& item : items) EXPECT_EQ(back.at(item.name), item.data) << item.name;
  EXPECT_GT(stream.Bytes().size(), zip.size());  // stored now
}

TEST(BaseArchiveZIP, OwnedSourceStream) {
  gd::TdkArchiveZIP archive;
  // This overload takes ownership, so the stream lives as long as the archive needs it and
  // extraction works with no stream held here.
  archive.LoadFromStream(std::make_unique<gd::MemoryStream>(Save({{"k", ToBytes("v")}}, 2)));
  EXPECT_EQ(Extract(archive.Entries().Items(0)), ToBytes("v"));
  // A second load replaces the first stream along with its entries.
  archive.LoadFromStream(std::make_unique<gd::MemoryStream>(Save({{"k2", ToBytes("v2")}}, 0)));
  EXPECT_EQ(Extract(*archive.Entries().Find("k2")), ToBytes("v2"));
  archive.Clear();
  EXPECT_EQ(archive.SourceStream(), nullptr);
  EXPECT_EQ(archive.Entries().Count(), 0u);
}

}  // namespace
