#include "runtime/UnitEXEExport.h"

#include <elf.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/Files.h"
#include "platform/MarkerBlock.h"

namespace gd {

namespace {

// The marker texts are put together here at run time from their pieces, so
// that this module's own data never holds a complete marker: an exported
// demo exported again must not find one in our constants.
std::string MarkerText(const char* prefix, const char* suffix) {
  std::string text(prefix);
  text += suffix;
  return text;
}

std::vector<std::size_t> FindAll(std::span<const std::uint8_t> bytes, std::string_view text) {
  std::vector<std::size_t> found;
  const auto* first = reinterpret_cast<const char*>(bytes.data());
  const std::string_view haystack(first, bytes.size());
  for (std::size_t at = haystack.find(text); at != std::string_view::npos;
       at = haystack.find(text, at + 1)) {
    found.push_back(at);
  }
  return found;
}

// Whether the bytes right before `at` in `code` are the jump that
// GD_MARKED_FLAG_BLOCK puts in front of a marker text: a short jmp (EB rel8)
// or a near jmp (E9 rel32) to the first byte after the text. Then `at` is an
// instruction boundary, and filling from there leaves no partial instruction.
bool JumpsOver(std::span<const std::uint8_t> code, std::size_t at, std::size_t textSize) {
  if (at >= 2 && code[at - 2] == 0xEB && code[at - 1] == textSize) return true;
  if (at >= 5 && code[at - 5] == 0xE9) {
    const std::uint32_t rel = code[at - 4] | code[at - 3] << 8 | code[at - 2] << 16 |
                              static_cast<std::uint32_t>(code[at - 1]) << 24;
    return rel == textSize;
  }
  return false;
}

struct Block {
  std::size_t begin, end;  // file offsets: first byte of the begin text, one past the end text
};

struct MarkerRule {
  const char* prefix;
  bool required;  // must be present unless the image is an exported demo already
};

}  // namespace

int FillMarkerBlocks(std::vector<std::uint8_t>& image, const platform::ElfImageInfo& info) {
  static constexpr MarkerRule kRules[] = {{GD_MARKER_EXPORTCODE, false},
                                          {GD_MARKER_APPLICATIONCODE, true}};
  const bool exportedBefore =
      std::any_of(info.sections.begin(), info.sections.end(),
                  [](const platform::ElfSection& s) { return s.name == kDemoSectionName; });

  // Locate every block first; fill only when all prefixes passed.
  std::vector<Block> blocks;
  for (const MarkerRule& rule : kRules) {
    const std::string beginText = MarkerText(rule.prefix, GD_MARKER_BEGIN);
    const std::string endText = MarkerText(rule.prefix, GD_MARKER_END);
    std::size_t begins = 0, ends = 0;
    std::optional<Block> block;
    for (const platform::ElfSection& s : info.sections) {
      if ((s.flags & SHF_EXECINSTR) == 0 || s.type == SHT_NOBITS || s.size == 0) continue;
      const std::span<const std::uint8_t> code(image.data() + s.offset, s.size);
      const auto b = FindAll(code, beginText);
      const auto e = FindAll(code, endText);
      begins += b.size();
      ends += e.size();
      if (b.size() == 1 && e.size() == 1 && e[0] > b[0] &&
          JumpsOver(code, b[0], beginText.size()) && JumpsOver(code, e[0], endText.size())) {
        block = Block{s.offset + b[0], s.offset + e[0] + endText.size()};
      }
    }
    if (begins == 0 && ends == 0 && (!rule.required || exportedBefore)) continue;
    if (begins != 1 || ends != 1) {
      throw EExportEXE("the executable's code holds " + std::to_string(begins) + " " + beginText +
                       " and " + std::to_string(ends) + " " + endText +
                       " texts; exactly one of each is needed");
    }
    if (!block) throw EExportEXE(std::string("the ") + rule.prefix + " block is not framed as expected");
    blocks.push_back(*block);
  }
  for (const Block& b : blocks) {
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(b.begin),
              image.begin() + static_cast<std::ptrdiff_t>(b.end), std::uint8_t{0x90});
  }
  return static_cast<int>(blocks.size());
}

std::vector<std::uint8_t> BuildExportImage(std::span<const std::uint8_t> image, std::int32_t width,
                                           std::int32_t height, std::span<const std::uint8_t> zip) {
  platform::ElfImageInfo info;
  try {
    info = platform::ReadElfImage(image);
  } catch (const platform::EElfImage& e) {
    throw EExportEXE(e.what());
  }
  // An executable (a PIE is ET_DYN with an interpreter), not a shared library.
  const bool executable =
      info.type == ET_EXEC || (info.type == ET_DYN && info.hasInterpreter);
  if (info.machine != EM_X86_64 || !executable || info.sections.size() < 2) {
    throw EExportEXE("not an x86-64 ELF executable with sections");
  }

  if (width < 0 || width > kDemoMaxPresentSize || height < 0 || height > kDemoMaxPresentSize) {
    throw EExportEXE("preferred screen size out of range");
  }
  std::vector<std::uint8_t> blob = MakeDemoBlob(width, height, zip);
  ScrambleDemoData(blob.data(), static_cast<std::int64_t>(blob.size()), false);

  std::vector<std::uint8_t> filled(image.begin(), image.end());
  FillMarkerBlocks(filled, info);
  try {
    // The build's debug information and static symbol table are most of a
    // development build's file, and no player reads them.
    return platform::SetElfSection(platform::RemoveUnreadSections(filled), kDemoSectionName, blob);
  } catch (const platform::EElfImage& e) {
    throw EExportEXE(e.what());
  }
}

void ExportEXE(const std::filesystem::path& target, std::int32_t width, std::int32_t height,
               std::span<const std::uint8_t> zip, const std::filesystem::path& source) {
  const std::vector<std::uint8_t> image =
      platform::ReadWholeFile(source.empty() ? std::filesystem::path("/proc/self/exe") : source);
  const std::vector<std::uint8_t> exported = BuildExportImage(image, width, height, zip);
  platform::ReplaceFileAtomically(target, exported.data(), exported.size(), platform::kExecutableFileMode);
}

}  // namespace gd
