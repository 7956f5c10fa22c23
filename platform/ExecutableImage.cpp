#include "platform/ExecutableImage.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/FilesRead.h"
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

// Whether sh_info of `sh` holds a section index (gABI, "sh_link and sh_info
// Interpretation").
bool InfoIsIndex(const Elf64_Shdr& sh) {
  return sh.sh_type == SHT_REL || sh.sh_type == SHT_RELA || (sh.sh_flags & SHF_INFO_LINK) != 0;
}

// The section count and name-table index into the ELF header, or, from
// SHN_LORESERVE on, into section 0 (gABI, "Sections": e_shnum 0, e_shstrndx
// SHN_XINDEX).
void SetSectionCounts(Elf64_Ehdr& eh, Elf64_Shdr& first, std::uint64_t count, std::uint64_t strIndex) {
  if (count >= SHN_LORESERVE) {
    eh.e_shnum = 0;
    first.sh_size = count;
  } else {
    eh.e_shnum = static_cast<Elf64_Half>(count);
    first.sh_size = 0;
  }
  if (strIndex >= SHN_LORESERVE) {
    eh.e_shstrndx = SHN_XINDEX;
    first.sh_link = static_cast<Elf64_Word>(strIndex);
  } else {
    eh.e_shstrndx = static_cast<Elf64_Half>(strIndex);
    first.sh_link = 0;
  }
}

// The end of what the loader reads: the ELF header, the program header
// table, every segment's file bytes and every loaded section.
std::uint64_t LoadedEnd(const ElfLayout& l) {
  std::uint64_t end = sizeof(Elf64_Ehdr);
  if (!l.segments.empty()) end = std::max(end, l.eh.e_phoff + l.segments.size() * l.eh.e_phentsize);
  for (const Elf64_Phdr& ph : l.segments) {
    if (ph.p_type != PT_NULL) end = std::max(end, ph.p_offset + ph.p_filesz);
  }
  // ParseElf checked these ranges against the file; an SHT_NULL header's
  // other fields mean nothing (gABI) and were not checked.
  for (const Elf64_Shdr& sh : l.sections) {
    if ((sh.sh_flags & SHF_ALLOC) != 0 && sh.sh_type != SHT_NOBITS && sh.sh_type != SHT_NULL) {
      end = std::max(end, sh.sh_offset + sh.sh_size);
    }
  }
  return end;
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
      linked = linked || sh.sh_link == match || (InfoIsIndex(sh) && sh.sh_info == match);
    }
    if (match == l.strIndex || (old.sh_flags & SHF_ALLOC) != 0 || linked) {
      throw EElfImage("ELF image: section " + std::string(name) + " cannot be replaced");
    }
  }
  const bool addName = match == 0;

  // Everything that stays referenced: the ELF header, the program headers and
  // segments, and every section other than the replaced one (and the name
  // table, which is rewritten when a name is added).
  std::uint64_t keepEnd = LoadedEnd(l);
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

  Elf64_Ehdr eh = l.eh;
  SetSectionCounts(eh, l.sections[0], l.sections.size(), l.strIndex);
  out.resize(AlignUp(out.size(), alignof(Elf64_Shdr)), 0);
  eh.e_shoff = out.size();
  eh.e_shentsize = sizeof(Elf64_Shdr);
  for (const Elf64_Shdr& s : l.sections) Append(out, s);
  std::memcpy(out.data(), &eh, sizeof eh);
  return out;
}

std::vector<std::uint8_t> RemoveUnreadSections(std::span<const std::uint8_t> image) {
  const ElfLayout l = ParseElf(image);
  const std::uint64_t count = l.sections.size();
  if (count == 0 || l.strIndex == SHN_UNDEF) return {image.begin(), image.end()};

  // Only sections behind the last loaded one: removing them shifts no index
  // that a symbol of the dynamic symbol table holds.
  std::uint64_t lastLoaded = 0;
  for (std::uint64_t i = 1; i < count; ++i) {
    if ((l.sections[i].sh_flags & SHF_ALLOC) != 0) lastLoaded = i;
  }
  std::vector<bool> remove(count, false);
  for (std::uint64_t i = lastLoaded + 1; i < count; ++i) {
    const Elf64_Shdr& sh = l.sections[i];
    const std::string_view name = l.NameOf(sh);
    if (i == l.strIndex) continue;
    remove[i] = name.starts_with(".debug") || name.starts_with(".zdebug") || sh.sh_type == SHT_SYMTAB ||
                sh.sh_type == SHT_SYMTAB_SHNDX;
  }
  // Relocations for a removed section (kept by --emit-relocs) go with it.
  for (std::uint64_t i = lastLoaded + 1; i < count; ++i) {
    const Elf64_Shdr& sh = l.sections[i];
    if ((sh.sh_type == SHT_REL || sh.sh_type == SHT_RELA) && sh.sh_info != 0 && sh.sh_info < count &&
        remove[sh.sh_info]) {
      remove[i] = true;
    }
  }
  for (std::uint64_t i = 1; i < count; ++i) {
    const Elf64_Shdr& sh = l.sections[i];
    if (remove[i] && sh.sh_type == SHT_SYMTAB && sh.sh_link > lastLoaded && sh.sh_link < count &&
        sh.sh_link != l.strIndex && l.sections[sh.sh_link].sh_type == SHT_STRTAB) {
      remove[sh.sh_link] = true;
    }
  }
  // What a kept section refers to stays (relocations kept by --emit-relocs
  // name their symbol table, a symbol table its strings); an extended-index
  // table stays with its symbol table.
  for (bool changed = true; changed;) {
    changed = false;
    const auto keep = [&](std::uint64_t index) {
      if (index < count && remove[index]) {
        remove[index] = false;
        changed = true;
      }
    };
    for (std::uint64_t i = 1; i < count; ++i) {
      const Elf64_Shdr& sh = l.sections[i];
      if (!remove[i]) {
        keep(sh.sh_link);
        if (InfoIsIndex(sh)) keep(sh.sh_info);
      } else if (sh.sh_type == SHT_SYMTAB_SHNDX && sh.sh_link < count && !remove[sh.sh_link]) {
        keep(i);
      }
    }
  }
  if (std::none_of(remove.begin(), remove.end(), [](bool r) { return r; })) return {image.begin(), image.end()};

  std::vector<std::uint64_t> newIndex(count, 0);
  std::vector<Elf64_Shdr> kept;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (remove[i]) continue;
    newIndex[i] = kept.size();
    kept.push_back(l.sections[i]);
  }
  const std::uint64_t loadedEnd = LoadedEnd(l);
  std::vector<std::uint8_t> out(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(loadedEnd));
  std::vector<char> names(1, '\0');
  Elf64_Shdr* strSh = nullptr;
  for (std::uint64_t i = 0, k = 0; i < count; ++i) {
    if (remove[i]) continue;
    Elf64_Shdr& sh = kept[k++];
    if (i == 0) {
      sh.sh_name = 0;  // no name (gABI: section 0 is all zeros but for the extended counts)
      continue;
    }
    const std::string_view name = l.NameOf(l.sections[i]);
    sh.sh_name = static_cast<Elf64_Word>(names.size());
    names.insert(names.end(), name.begin(), name.end());
    names.push_back('\0');
    if (sh.sh_link != 0 && sh.sh_link < count) sh.sh_link = static_cast<Elf64_Word>(newIndex[sh.sh_link]);
    if (InfoIsIndex(sh) && sh.sh_info != 0 && sh.sh_info < count) {
      sh.sh_info = static_cast<Elf64_Word>(newIndex[sh.sh_info]);
    }
    if (i == l.strIndex) {
      strSh = &sh;
    } else if (sh.sh_type != SHT_NULL && sh.sh_type != SHT_NOBITS && sh.sh_offset + sh.sh_size > loadedEnd) {
      // Packed behind the loaded part. The alignment of a section that is
      // never mapped only matters to readers of the file; a hostile one is
      // capped so that it cannot blow up the copy.
      const std::uint64_t alignment = std::clamp<std::uint64_t>(sh.sh_addralign, 1, kElfSectionFileAlignment);
      out.resize(AlignUp(out.size(), alignment), 0);
      const auto from = image.begin() + static_cast<std::ptrdiff_t>(sh.sh_offset);
      sh.sh_offset = out.size();
      out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(sh.sh_size));
    }
  }
  strSh->sh_offset = out.size();
  strSh->sh_size = names.size();
  out.insert(out.end(), names.begin(), names.end());

  Elf64_Ehdr eh = l.eh;
  SetSectionCounts(eh, kept[0], kept.size(), newIndex[l.strIndex]);
  out.resize(AlignUp(out.size(), alignof(Elf64_Shdr)), 0);
  eh.e_shoff = out.size();
  eh.e_shentsize = sizeof(Elf64_Shdr);
  for (const Elf64_Shdr& sh : kept) Append(out, sh);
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
  NoteFileRead(fd, file);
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
