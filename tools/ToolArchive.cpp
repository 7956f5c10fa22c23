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

using gd::tool::UsageError;

int ParseLevel(const std::string& text, int low, int high) {
  return int(gd::tool::IntArgument("--level", text, low, high));
}

void WriteAll(const std::vector<std::uint8_t>& data) { gd::tool::WriteStdout(data.data(), data.size()); }

int Lzma(const std::vector<std::string>& args) {
  if (args.size() < 2) throw UsageError{"missing compress or decompress"};
  gd::MemoryStream output;
  if (args[1] == "compress") {
    int level = 0;
    for (std::size_t i = 2; i < args.size(); ++i) {
      if (args[i] == "--level") {
        level = ParseLevel(gd::tool::OptionValue(args, i), 0, 3);
      } else {
        throw UsageError{"unknown argument " + gd::tool::Shown(args[i])};
      }
    }
    gd::MemoryStream input(gd::tool::ReadStdin());
    if (!gd::LZMACompressStream(input, output, level)) throw std::runtime_error("compression failed");
  } else if (args[1] == "decompress") {
    if (args.size() != 2) throw UsageError{"decompress takes no arguments"};
    gd::MemoryStream input(gd::tool::ReadStdin());
    if (!gd::LZMADecompressStream(input, output)) throw std::runtime_error("invalid or damaged LZMA stream");
  } else {
    throw UsageError{"unknown mode " + gd::tool::Shown(args[1])};
  }
  WriteAll(output.Bytes());
  return 0;
}

int Deflate(const std::vector<std::string>& args) {
  int level = 1;
  bool zlib = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--level") {
      level = ParseLevel(gd::tool::OptionValue(args, i), 0, 255);
    } else if (args[i] == "--zlib") {
      zlib = true;
    } else {
      throw UsageError{"unknown argument '" + args[i] + "'"};
    }
  }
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

int Inflate(const std::vector<std::string>& args) {
  bool zlib = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--zlib") {
      zlib = true;
    } else {
      throw UsageError{"unknown argument '" + args[i] + "'"};
    }
  }
  const std::vector<std::uint8_t> input = gd::tool::ReadStdin();
  std::vector<std::uint8_t> output;
  if (!gd::DoInflate(input.data(), input.size(), output, zlib)) {
    throw std::runtime_error("invalid or damaged Deflate stream");
  }
  WriteAll(output);
  return 0;
}

std::unique_ptr<gd::TdkArchiveZIP> OpenArchive(const std::string& path) {
  auto archive = std::make_unique<gd::TdkArchiveZIP>();
  archive->LoadFromStream(std::make_unique<gd::MemoryStream>(gd::platform::ReadWholeFile(path)));
  return archive;
}

// A name inside the archive: the path as given, without a leading "./" or "/".
std::string EntryName(std::string path) {
  while (path.rfind("./", 0) == 0) path.erase(0, 2);
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  return path;
}

int Zip(const std::vector<std::string>& args) {
  if (args.size() < 3) throw UsageError{"missing mode or archive"};
  const std::string& mode = args[1];
  const std::string& archivePath = args[2];
  if (mode == "create") {
    int level = 5;
    std::vector<std::string> files;
    for (std::size_t i = 3; i < args.size(); ++i) {
      if (args[i] == "--level") {
        level = ParseLevel(gd::tool::OptionValue(args, i), 0, 5);
      } else {
        files.push_back(args[i]);
      }
    }
    if (files.empty()) throw UsageError{"no files to add"};
    gd::CheckOutputFile(archivePath, {.Files = {files.begin(), files.end()}});
    gd::TdkArchiveZIP archive;
    for (const std::string& file : files) {
      gd::MemoryStream content(gd::platform::ReadWholeFile(file));
      gd::TdkArchiveZIPEntry& entry = archive.Entries().Add(EntryName(file));
      entry.SetStream(content);
      entry.CompressionLevel = static_cast<gd::TdkArchiveZIPCompressionLevel>(level);
    }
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
    if (args.size() != 4) throw UsageError{"extract needs one entry name"};
    auto archive = OpenArchive(archivePath);
    const gd::TdkArchiveZIPEntry* entry = archive->Entries().Find(args[3]);
    if (entry == nullptr) throw std::runtime_error("no entry '" + args[3] + "'");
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
        entry.SaveToStream(&out);
        std::printf("OK     %s\n", entry.FileName().c_str());
      } catch (const gd::EdkArchiveZIP& e) {
        // Reported per entry so that one damaged entry does not hide the others.
        std::printf("FAILED %s: %s\n", entry.FileName().c_str(), e.what());
        ++failures;
      }
    }
    return failures == 0 ? 0 : 1;
  }
  throw UsageError{"unknown mode '" + mode + "'"};
}

}  // namespace

GD_TOOL_COMMAND("lzma", "compress [--level 0..3] | decompress   (stdin to stdout)", Lzma);
GD_TOOL_COMMAND("deflate", "[--level 0..255] [--zlib]   (raw Deflate, stdin to stdout)", Deflate);
GD_TOOL_COMMAND("inflate", "[--zlib]   (raw Deflate, stdin to stdout)", Inflate);
GD_TOOL_COMMAND("zip",
                "create OUT.zip [--level 0..5] FILE... | list IN.zip | extract IN.zip NAME | test IN.zip",
                Zip);
