// Sections of a 64-bit little-endian ELF executable image: read from a file
// with pread (a large executable is never read whole), parsed from bytes, and
// written: a non-loaded section added or replaced (the executable export's
// ".demodat"). Layout rules follow the System V gABI, chapter 4 "Object Files".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gd::platform {

// A malformed ELF image, or a section change the image cannot take.
class EElfImage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `value` when `alignment` is 0 or `value` is already a multiple of it, else
// the next multiple above. Any alignment, not only powers of two. Callers
// bound `value` so that the result fits (file offsets here do).
constexpr std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  if (alignment == 0) return value;
  const std::uint64_t rest = value % alignment;
  return rest == 0 ? value : value + alignment - rest;
}

// File offset alignment of a section written by SetElfSection, so that the
// contents can be mapped page by page.
inline constexpr std::uint64_t kElfSectionFileAlignment = 4096;

struct ElfSection {
  std::uint64_t offset = 0;  // file offset of the contents
  std::uint64_t size = 0;    // size of the contents in the file (0 for SHT_NOBITS)
  std::uint32_t type = 0;
  std::uint64_t flags = 0;
  std::string name;
};

// What the export needs to know about an image before it changes it.
struct ElfImageInfo {
  std::uint16_t type = 0;        // e_type: ET_EXEC, ET_DYN, ...
  std::uint16_t machine = 0;     // e_machine: EM_X86_64, ...
  bool hasInterpreter = false;   // a PT_INTERP segment: a dynamically linked program
  std::vector<ElfSection> sections;  // in table order, the null section 0 included
};

// Parses the headers of `image`; throws EElfImage when it is not a 64-bit
// little-endian ELF image or any header, name or section lies outside it.
ElfImageInfo ReadElfImage(std::span<const std::uint8_t> image);

// A copy of `image` in which section `name` holds `contents`: SHT_PROGBITS,
// flags 0 (not loaded), at a file offset that is a multiple of
// kElfSectionFileAlignment. A section of that name is replaced in its table
// slot, so section indices stay valid; otherwise one is appended and its
// name added to a new section-name table. The section header table is
// rewritten at the end of the file. Bytes that nothing references any more
// (the old header table, the replaced contents) are dropped when they lie at
// the end of the file, else left as dead data. Throws EElfImage for a
// malformed image, for a name that names a loaded section or the name table,
// and for a name that appears more than once; `image` is never changed.
std::vector<std::uint8_t> SetElfSection(std::span<const std::uint8_t> image, std::string_view name,
                                        std::span<const std::uint8_t> contents);

// A copy of `image` without the sections that neither the dynamic loader
// nor the program itself reads: debug information (".debug*", ".zdebug*")
// and the static symbol table (SHT_SYMTAB, its string table and its
// SHT_SYMTAB_SHNDX). The ELF header, program headers and every loaded byte
// keep their file offsets; the other kept sections that lie behind the
// loaded part are packed after it (each at its own alignment), followed by
// a new section-name table and section header table. Section indices of the
// loaded sections do not change (the dynamic symbol table refers to them),
// so a removable section that sits before a loaded one in the table stays,
// as does one that a kept section refers to. Throws EElfImage for a
// malformed image; an image without such sections comes back unchanged.
std::vector<std::uint8_t> RemoveUnreadSections(std::span<const std::uint8_t> image);

// The first section named `name` in the 64-bit little-endian ELF file open
// on fd, or nothing when the file is not such an ELF file, is malformed, or
// has no such section.
std::optional<ElfSection> FindElfSection(int fd, std::string_view name);
std::optional<ElfSection> FindElfSection(const std::filesystem::path& file, std::string_view name);

// The bytes of section `name` of the running executable, or nothing.
std::optional<std::vector<std::uint8_t>> ReadOwnSection(std::string_view name);

}  // namespace gd::platform
