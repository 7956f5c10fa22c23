// Sections of an ELF executable image, read from the file with pread so that
// a large executable is never read whole. A malformed image has no sections.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace gd::platform {

struct ElfSection {
  std::uint64_t offset = 0;  // file offset of the contents
  std::uint64_t size = 0;    // size of the contents in the file (0 for SHT_NOBITS)
  std::uint32_t type = 0;
  std::uint64_t flags = 0;
};

// The first section named `name` in the 64-bit little-endian ELF file open
// on fd, or nothing when the file is not such an ELF file, is malformed, or
// has no such section.
std::optional<ElfSection> FindElfSection(int fd, std::string_view name);
std::optional<ElfSection> FindElfSection(const std::filesystem::path& file, std::string_view name);

// The bytes of section `name` of the running executable, or nothing.
std::optional<std::vector<std::uint8_t>> ReadOwnSection(std::string_view name);

}  // namespace gd::platform
