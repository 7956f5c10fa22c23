// lzma, deflate, inflate and zip: the compression and archive code of base/
// on the command line.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/ArchiveZIP.h"
#include "base/Deflate.h"
#include "base/LZMA.h"
#include "base/Stream.h"
#include "platform/Files.h"
#include "project/OutputChecks.h"
#include "tools/ToolRegistry.h"

namespace {

using gd::tool::Arguments;

void WriteAll(const std::vector<std::uint8_t>& data) { gd::tool::WriteStdout(data.data(), data.size()); }

// Both directions collect their result in memory and write it only after success, so a failure
// throws with nothing yet on stdout.
int Lzma(const Arguments& args) {
  gd::MemoryStream output;
  if (args[0] == "compress") {
    const int level = int(args.Int("--level", 0, 3, 0));
    gd::MemoryStream input(gd::tool::ReadStdin());
    if (!gd::LZMACompressStream(input, output, level)) throw std::runtime_error("compression failed");
  } else {
    gd::MemoryStream input(gd::tool::ReadStdin());
    if (!gd::LZMADecompressStream(input, output)) throw std::runtime_error("invalid or damaged LZMA stream");
  }
  WriteAll(output.Bytes());
  return 0;
}

int Deflate(const Arguments& args) {
  const int level = int(args.Int("--level", 0, 255, 1));
  // Chooses between a zlib wrapper and raw Deflate; inflate has to be given the same choice to
  // read the result.
  const bool zlib = args.Has("--zlib");
  const std::vector<std::uint8_t> input = gd::tool::ReadStdin();
  std::vector<std::uint8_t> output;
  if (!gd::DoDeflate(input.data(), input.size(), output, level, zlib)) {
    // DoDeflate makes nothing of nothing; an empty stream is still a stream.
    output = zlib ? std::vector<std::uint8_t>{0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}
                  : std::vector<std::uint8_t>{0x03, 0x00};
  }
  WriteAll(output);
  return 0;
}

int Inflate(const Arguments& args) {
  const bool zlib = args.Has("--zlib");
  const std::vector<std::uint8_t> input = gd::tool::ReadStdin();
  std::vector<std::uint8_t> output;
  if (!gd::DoInflate(input.data(), input.size(), output, zlib)) {
    throw std::runtime_error("invalid or damaged Deflate stream");
  }
  WriteAll(output);
  return 0;
}

// The stream is handed over as a unique_ptr, so callers hold only the archive and need not keep
// the file's bytes alive themselves.
std::unique_ptr<gd::TdkArchiveZIP> OpenArchive(const std::string& path) {
  auto archive = std::make_unique<gd::TdkArchiveZIP>();
  archive->LoadFromStream(std::make_unique<gd::MemoryStream>(gd::platform::ReadWholeFile(path)));
  return archive;
}

// A name inside the archive: the path as given, without a leading "./" or "/".
std::string EntryName(std::string path) {
  while (path.rfind("./", 0) == 0) path.erase(0, 2);
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  // For example "././a.txt" gives "a.txt", and ".//a.txt" first loses "./" and then the slash that
  // was behind it, giving "a.txt" too.
  return path;
}

// The first word picks the mode and the second is the archive's path; each branch returns or
// throws, so the end is reached only by an unknown mode.
int Zip(const Arguments& args) {
  const std::string& mode = args[0];
  const std::string& archivePath = args[1];
  if (mode == "create") {
    const int level = int(args.Int("--level", 0, 5, 5));
    // Skips the mode and the archive path: the words create, out.zip, a, b leave the files a and
    // b.
    const std::vector<std::string> files(args.Words().begin() + 2, args.Words().end());
    // Runs before any input is read, and gets the inputs as well as the output path.
    gd::CheckOutputFile(archivePath, {.Files = {files.begin(), files.end()}});
    gd::TdkArchiveZIP archive;
    for (const std::string& file : files) {
      gd::MemoryStream content(gd::platform::ReadWholeFile(file));
      gd::TdkArchiveZIPEntry& entry = archive.Entries().Add(EntryName(file));
      entry.SetStream(content);
      // The number is cast straight to the enumeration, so the range 0 to 5 accepted above has to
      // stay in step with its values.
      entry.CompressionLevel = static_cast<gd::TdkArchiveZIPCompressionLevel>(level);
    }
    // The archive is built completely in memory first, so an exception while reading or packing a
    // file comes before the write to archivePath.
    gd::MemoryStream out;
    archive.SaveToStream(out);
    gd::platform::WriteWholeFile(archivePath, out.Memory(), out.Bytes().size());
    return 0;
  }
  if (mode == "list") {
    auto archive = OpenArchive(archivePath);
    for (std::size_t i = 0; i < archive->Entries().Count(); ++i) {
      const auto& entry = archive->Entries().Items(i);
      std::printf("%12lld  %s\n", static_cast<long long>(entry.Size), entry.FileName().c_str());
    }
    return 0;
  }
  if (mode == "extract") {
    auto archive = OpenArchive(archivePath);
    // The name is looked up as typed; the trimming that create applies through EntryName is not
    // repeated here.
    const gd::TdkArchiveZIPEntry* entry = archive->Entries().Find(args[2]);
    if (entry == nullptr) throw std::runtime_error("no entry '" + args[2] + "'");
    gd::MemoryStream out;
    entry->SaveToStream(&out);
    WriteAll(out.Bytes());
    return 0;
  }
  if (mode == "test") {
    auto archive = OpenArchive(archivePath);
    int failures = 0;
    for (std::size_t i = 0; i < archive->Entries().Count(); ++i) {
      const auto& entry = archive->Entries().Items(i);
      gd::MemoryStream out;
      try {
        // The unpacked bytes are dropped; what counts is whether unpacking throws. Only
        // EdkArchiveZIP marks the entry as failed, any other exception ends the command.
        entry.SaveToStream(&out);
        std::printf("OK     %s\n", entry.FileName().c_str());
      } catch (const gd::EdkArchiveZIP& e) {
        // Reported per entry so that one damaged entry does not hide the others.
        std::printf("FAILED %s: %s\n", entry.FileName().c_str(), e.what());
        ++failures;
      }
    }
    // One failed entry is enough for exit status 1; an archive with no entries gives 0.
    return failures == 0 ? 0 : 1;
  }
  throw gd::tool::UsageError{"unknown mode '" + mode + "'"};
}

}  // namespace

// The level ranges in these usage texts repeat the limits passed to args.Int in the functions
// above, so change both together.
GD_TOOL_COMMAND("lzma", "compress [--level 0..3] | decompress   (stdin to stdout)", Lzma);
GD_TOOL_COMMAND("deflate", "[--level 0..255] [--zlib]   (raw Deflate, stdin to stdout)", Deflate);
GD_TOOL_COMMAND("inflate", "[--zlib]   (raw Deflate, stdin to stdout)", Inflate);
GD_TOOL_COMMAND("zip",
                "create OUT.zip [--level 0..5] FILE... | list IN.zip | extract IN.zip NAME | test IN.zip",
                Zip);
