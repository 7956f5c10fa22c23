#include "platform/ExecutableImage.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

[[noreturn]] void Malformed(const std::string& what) { throw EElfImage("ELF image: " + what); }

// The headers of an image, checked against its size.
struct ElfLayout {
  Elf64_Ehdr eh{};
  std::vector<Elf64_Phdr> segments;
  std::vector<Elf64_Shdr> sections;  // empty when the image has no section header table
  std::uint64_t strIndex = 0;        // SHN_UNDEF when there is no name table
  std::vector<char> names;
  std::uint64_t fileSize = 0;

  std::string_view NameOf(const Elf64_Shdr& sh) const {
    if (names.empty()) return {};
    return std::string_view(names.data() + sh.sh_name);  // terminated: checked by ParseElf
  }
};

// `read(dst, size, offset)` fills dst from the image or returns false.
template <class Read>
ElfLayout ParseElf(Read&& read, std::uint64_t fileSize) {
  ElfLayout l;
  l.fileSize = fileSize;
  Elf64_Ehdr& eh = l.eh;
  if (fileSize < sizeof eh || !read(&eh, sizeof eh, 0) ||
      std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB) {
    Malformed("not a 64-bit little-endian ELF file");
  }

  if (eh.e_shoff != 0) {
    if (eh.e_shentsize < sizeof(Elf64_Shdr)) Malformed("section header size too small");
    // With 0xff00 sections or more the real count and name-table index live
    // in section 0 (SHN_XINDEX, gABI "Sections").
    Elf64_Shdr first;
    if (!InFile(eh.e_shoff, sizeof first, fileSize) || !read(&first, sizeof first, eh.e_shoff)) {
      Malformed("section header table outside the file");
    }
    const std::uint64_t count = eh.e_shnum != 0 ? eh.e_shnum : first.sh_size;
    l.strIndex = eh.e_shstrndx == SHN_XINDEX ? first.sh_link : eh.e_shstrndx;
    if (count == 0 || count > (fileSize - eh.e_shoff) / eh.e_shentsize) {
      Malformed("section count does not fit the file");
    }
    std::vector<std::uint8_t> table(count * eh.e_shentsize);
    if (!read(table.data(), table.size(), eh.e_shoff)) Malformed("unreadable section header table");
    l.sections.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::memcpy(&l.sections[i], table.data() + i * eh.e_shentsize, sizeof(Elf64_Shdr));
    }

    if (l.strIndex != SHN_UNDEF) {
      if (l.strIndex >= count) Malformed("section-name table index out of range");
      const Elf64_Shdr& strSh = l.sections[l.strIndex];
      if (strSh.sh_type == SHT_NOBITS || !InFile(strSh.sh_offset, strSh.sh_size, fileSize) ||
          strSh.sh_size > kMaxNameTable) {
        Malformed("section-name table outside the file");
      }
      l.names.resize(strSh.sh_size);
      if (!l.names.empty() && !read(l.names.data(), l.names.size(), strSh.sh_offset)) {
        Malformed("unreadable section-name table");
      }
    }
    for (const Elf64_Shdr& sh : l.sections) {
      if (sh.sh_type != SHT_NULL && sh.sh_type != SHT_NOBITS &&
          !InFile(sh.sh_offset, sh.sh_size, fileSize)) {
        Malformed("section contents outside the file");
      }
      // Without a name table the names are unknown, not wrong.
      if (!l.names.empty() &&
          (sh.sh_name >= l.names.size() ||
           std::memchr(l.names.data() + sh.sh_name, 0, l.names.size() - sh.sh_name) == nullptr)) {
        Malformed("section name outside the name table");
      }
    }
  }

  // PN_XNUM: the real program header count is in section 0's sh_info.
  std::uint64_t segmentCount = eh.e_phnum;
  if (eh.e_phnum == PN_XNUM) {
    if (l.sections.empty()) Malformed("extended program header count without section 0");
    segmentCount = l.sections[0].sh_info;
  }
  if (segmentCount > 0) {
    if (eh.e_phentsize < sizeof(Elf64_Phdr) || eh.e_phoff > fileSize ||
        segmentCount > (fileSize - eh.e_phoff) / eh.e_phentsize) {
      Malformed("program header table outside the file");
    }
    std::vector<std::uint8_t> table(segmentCount * eh.e_phentsize);
    if (!read(table.data(), table.size(), eh.e_phoff)) Malformed("unreadable program header table");
    l.segments.resize(segmentCount);
    for (std::uint64_t i = 0; i < segmentCount; ++i) {
      std::memcpy(&l.segments[i], table.data() + i * eh.e_phentsize, sizeof(Elf64_Phdr));
      const Elf64_Phdr& ph = l.segments[i];
      if (ph.p_type != PT_NULL && !InFile(ph.p_offset, ph.p_filesz, fileSize)) {
        Malformed("segment contents outside the file");
      }
    }
  }
  return l;
}

ElfLayout ParseElf(std::span<const std::uint8_t> image) {
  return ParseElf(
      [image](void* dst, std::size_t size, std::uint64_t offset) {
        if (!InFile(offset, size, image.size())) return false;
        if (size > 0) std::memcpy(dst, image.data() + offset, size);
        return true;
      },
      image.size());
}

template <class T>
void Append(std::vector<std::uint8_t>& out, const T& value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

}  // namespace

ElfImageInfo ReadElfImage(std::span<const std::uint8_t> image) {
  const ElfLayout l = ParseElf(image);
  ElfImageInfo info;
  info.type = l.eh.e_type;
  info.machine = l.eh.e_machine;
  info.hasInterpreter = std::any_of(l.segments.begin(), l.segments.end(),
                                    [](const Elf64_Phdr& ph) { return ph.p_type == PT_INTERP; });
  for (const Elf64_Shdr& sh : l.sections) {
    ElfSection s;
    s.offset = sh.sh_offset;
    s.size = sh.sh_type == SHT_NOBITS ? 0 : sh.sh_size;
    s.type = sh.sh_type;
    s.flags = sh.sh_flags;
    s.name = l.NameOf(sh);
    info.sections.push_back(std::move(s));
  }
  return info;
}

std::vector<std::uint8_t> SetElfSection(std::span<const std::uint8_t> image, std::string_view name,
                                        std::span<const std::uint8_t> contents) {
  ElfLayout l = ParseElf(image);
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    throw EElfImage("ELF image: invalid section name");
  }
  if (l.sections.empty() || l.strIndex == SHN_UNDEF) Malformed("no section-name table");

  std::uint64_t match = 0;  // 0: none (section 0 never carries a name of ours)
  for (std::uint64_t i = 1; i < l.sections.size(); ++i) {
    if (l.NameOf(l.sections[i]) != name) continue;
    if (match != 0) throw EElfImage("ELF image: more than one section named " + std::string(name));
    match = i;
  }
  if (match != 0) {
    const Elf64_Shdr& old = l.sections[match];
    // Another section that refers to this one by index (a symbol table's
    // strings, a relocation section's target) would then point at our data.
    bool linked = false;
    for (std::uint64_t i = 1; i < l.sections.size(); ++i) {
      const Elf64_Shdr& sh = l.sections[i];
      const bool infoIsIndex =
          sh.sh_type == SHT_REL || sh.sh_type == SHT_RELA || (sh.sh_flags & SHF_INFO_LINK) != 0;
      linked = linked || sh.sh_link == match || (infoIsIndex && sh.sh_info == match);
    }
    if (match == l.strIndex || (old.sh_flags & SHF_ALLOC) != 0 || linked) {
      throw EElfImage("ELF image: section " + std::string(name) + " cannot be replaced");
    }
  }
  const bool addName = match == 0;

  // Everything that stays referenced: the ELF header, the program headers and
  // segments, and every section other than the replaced one (and the name
  // table, which is rewritten when a name is added).
  std::uint64_t keepEnd = sizeof(Elf64_Ehdr);
  if (!l.segments.empty()) {
    keepEnd = std::max(keepEnd, l.eh.e_phoff + l.segments.size() * l.eh.e_phentsize);
  }
  for (const Elf64_Phdr& ph : l.segments) {
    if (ph.p_type != PT_NULL) keepEnd = std::max(keepEnd, ph.p_offset + ph.p_filesz);
  }
  struct Range {
    std::uint64_t begin, end;
  };
  std::vector<Range> droppable{{l.eh.e_shoff, l.eh.e_shoff + l.sections.size() * l.eh.e_shentsize}};
  for (std::uint64_t i = 1; i < l.sections.size(); ++i) {
    const Elf64_Shdr& sh = l.sections[i];
    if (sh.sh_type == SHT_NULL || sh.sh_type == SHT_NOBITS) continue;
    if (i == match || (addName && i == l.strIndex)) {
      droppable.push_back({sh.sh_offset, sh.sh_offset + sh.sh_size});
    } else {
      keepEnd = std::max(keepEnd, sh.sh_offset + sh.sh_size);
    }
  }
  // Cut the tail only when it holds nothing but what is rewritten and zero
  // padding, so that data appended by other tools is never lost.
  std::uint64_t cut = image.size();
  if (keepEnd < image.size()) {
    bool onlyDroppable = true;
    for (std::uint64_t at = keepEnd; at < image.size() && onlyDroppable;) {
      const auto in = std::find_if(droppable.begin(), droppable.end(),
                                   [at](const Range& r) { return r.begin <= at && at < r.end; });
      if (in != droppable.end()) {
        at = in->end;
      } else {
        onlyDroppable = image[at] == 0;
        ++at;
      }
    }
    if (onlyDroppable) cut = keepEnd;
  }

  std::vector<std::uint8_t> out(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
  std::uint32_t nameOffset = 0;
  if (addName) {
    std::vector<char> names = l.names;
    if (names.size() + name.size() + 1 > kMaxNameTable) Malformed("section-name table too large");
    nameOffset = static_cast<std::uint32_t>(names.size());
    names.insert(names.end(), name.begin(), name.end());
    names.push_back('\0');
    Elf64_Shdr& strSh = l.sections[l.strIndex];
    strSh.sh_offset = out.size();
    strSh.sh_size = names.size();
    out.insert(out.end(), names.begin(), names.end());
  } else {
    nameOffset = l.sections[match].sh_name;
  }

  out.resize(AlignUp(out.size(), kElfSectionFileAlignment), 0);
  Elf64_Shdr sh{};
  sh.sh_name = nameOffset;
  sh.sh_type = SHT_PROGBITS;
  sh.sh_flags = 0;
  sh.sh_addr = 0;
  sh.sh_offset = out.size();
  sh.sh_size = contents.size();
  sh.sh_addralign = kElfSectionFileAlignment;
  out.insert(out.end(), contents.begin(), contents.end());
  if (addName) {
    l.sections.push_back(sh);
  } else {
    l.sections[match] = sh;
  }

  // Counts and indices from SHN_LORESERVE on move into section 0 (gABI,
  // "Sections": e_shnum 0, e_shstrndx SHN_XINDEX).
  Elf64_Ehdr eh = l.eh;
  const std::uint64_t count = l.sections.size();
  Elf64_Shdr& first = l.sections[0];
  if (count >= SHN_LORESERVE) {
    eh.e_shnum = 0;
    first.sh_size = count;
  } else {
    eh.e_shnum = static_cast<Elf64_Half>(count);
    first.sh_size = 0;
  }
  if (l.strIndex >= SHN_LORESERVE) {
    eh.e_shstrndx = SHN_XINDEX;
    first.sh_link = static_cast<Elf64_Word>(l.strIndex);
  } else {
    eh.e_shstrndx = static_cast<Elf64_Half>(l.strIndex);
    first.sh_link = 0;
  }
  out.resize(AlignUp(out.size(), alignof(Elf64_Shdr)), 0);
  eh.e_shoff = out.size();
  eh.e_shentsize = sizeof(Elf64_Shdr);
  for (const Elf64_Shdr& s : l.sections) Append(out, s);
  std::memcpy(out.data(), &eh, sizeof eh);
  return out;
}

std::optional<ElfSection> FindElfSection(int fd, std::string_view name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  ElfLayout l;
  try {
    l = ParseElf([fd](void* dst, std::size_t size,
                      std::uint64_t offset) { return ReadAt(fd, dst, size, offset); },
                 static_cast<std::uint64_t>(st.st_size));
  } catch (const EElfImage&) {
    return std::nullopt;  // a malformed image has no sections
  }
  if (l.names.empty()) return std::nullopt;
  for (const Elf64_Shdr& sh : l.sections) {
    if (sh.sh_type == SHT_NULL || l.NameOf(sh) != name) continue;
    ElfSection s;
    s.type = sh.sh_type;
    s.flags = sh.sh_flags;
    s.offset = sh.sh_offset;
    s.size = sh.sh_type == SHT_NOBITS ? 0 : sh.sh_size;
    s.name = std::string(name);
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
