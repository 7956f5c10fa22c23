#include "platform/ExecutableImage.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/SystemError.h"

namespace gd::platform {

namespace {

bool ReadAt(int fd, void* dst, std::size_t size, std::uint64_t offset) {
  auto* p = static_cast<std::uint8_t*>(dst);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool InFile(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

// Section header names live in one string table; a name this long is no
// section name of ours and caps what a corrupt table can make us read.
constexpr std::uint64_t kMaxNameTable = 64u << 20;

}  // namespace

std::optional<ElfSection> FindElfSection(int fd, std::string_view name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);

  Elf64_Ehdr eh;
  if (fileSize < sizeof eh || !ReadAt(fd, &eh, sizeof eh, 0)) return std::nullopt;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shoff == 0 ||
      eh.e_shentsize < sizeof(Elf64_Shdr)) {
    return std::nullopt;
  }
  auto readHeader = [&](std::uint64_t index, Elf64_Shdr& sh) {
    const std::uint64_t at = eh.e_shoff + index * eh.e_shentsize;
    return InFile(at, sizeof sh, fileSize) && ReadAt(fd, &sh, sizeof sh, at);
  };

  // With 0xff00 sections or more the real count and string-table index live
  // in section 0 (SHN_XINDEX, gABI "Sections").
  std::uint64_t count = eh.e_shnum;
  std::uint64_t strIndex = eh.e_shstrndx;
  if (count == 0 || strIndex == SHN_XINDEX) {
    Elf64_Shdr first;
    if (!readHeader(0, first)) return std::nullopt;
    if (count == 0) count = first.sh_size;
    if (strIndex == SHN_XINDEX) strIndex = first.sh_link;
  }
  if (count == 0 || strIndex >= count || eh.e_shoff > fileSize ||
      count > (fileSize - eh.e_shoff) / eh.e_shentsize) {
    return std::nullopt;
  }

  Elf64_Shdr strSh;
  if (!readHeader(strIndex, strSh) || strSh.sh_type == SHT_NOBITS ||
      !InFile(strSh.sh_offset, strSh.sh_size, fileSize) || strSh.sh_size > kMaxNameTable) {
    return std::nullopt;
  }
  std::vector<char> names(strSh.sh_size);
  if (!names.empty() && !ReadAt(fd, names.data(), names.size(), strSh.sh_offset)) return std::nullopt;

  for (std::uint64_t i = 0; i < count; ++i) {
    Elf64_Shdr sh;
    if (!readHeader(i, sh)) return std::nullopt;
    if (sh.sh_name >= names.size()) continue;
    const char* start = names.data() + sh.sh_name;
    const std::size_t maxLen = names.size() - sh.sh_name;
    const std::size_t len = strnlen(start, maxLen);
    if (len == maxLen) continue;  // unterminated name
    if (std::string_view(start, len) != name) continue;
    ElfSection s;
    s.type = sh.sh_type;
    s.flags = sh.sh_flags;
    s.offset = sh.sh_offset;
    s.size = sh.sh_type == SHT_NOBITS ? 0 : sh.sh_size;
    if (!InFile(s.offset, s.size, fileSize)) return std::nullopt;
    return s;
  }
  return std::nullopt;
}

std::optional<ElfSection> FindElfSection(const std::filesystem::path& file, std::string_view name) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowErrno("open", file.string());
  auto result = FindElfSection(fd, name);
  ::close(fd);
  return result;
}

std::optional<std::vector<std::uint8_t>> ReadOwnSection(std::string_view name) {
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> result;
  if (auto s = FindElfSection(fd, name)) {
    std::vector<std::uint8_t> bytes(s->size);
    if (bytes.empty() || ReadAt(fd, bytes.data(), bytes.size(), s->offset)) result = std::move(bytes);
  }
  ::close(fd);
  return result;
}

}  // namespace gd::platform
