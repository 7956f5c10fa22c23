// PE library reader; see ORVELDLLLoader.h. Offsets follow the PE/COFF
// specification (DOS header e_lfanew at 0x3C, file header, optional header
// with the data directories, 40-byte section headers).
#include "asm/ORVELDLLLoader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <unistd.h>

namespace gd::orvel {

namespace {

// Bytes are combined one at a time in little-endian order, so offsets need no alignment. The
// result is 32 bits wide so that Read32 can shift the upper half by 16 without touching a sign
// bit. Bytes 34 12 give 0x1234.
std::uint32_t Read16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t Read32(const std::uint8_t* p) { return Read16(p) | Read16(p + 2) << 16; }
std::uint64_t Read64(const std::uint8_t* p) { return std::uint64_t(Read32(p)) | std::uint64_t(Read32(p + 4)) << 32; }
void Write16(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
void Write32(std::uint8_t* p, std::uint32_t v) {
  Write16(p, v);
  Write16(p + 2, v >> 16);
}
void Write64(std::uint8_t* p, std::uint64_t v) {
  Write32(p, std::uint32_t(v));
  Write32(p + 4, std::uint32_t(v >> 32));
}

}  // namespace

// Rejects an empty name and returns false for a duplicate, in which case the payload stored first
// stays.
bool TExportTree::Add(const std::string& name, const TExportPayload& payload) {
  if (name.empty()) return false;
  return names_.emplace(name, payload).second;
}

// On a miss the payload is left as the caller passed it.
bool TExportTree::Find(const std::string& name, TExportPayload& payload) const {
  const auto it = names_.find(name);
  if (it == names_.end()) return false;
  payload = it->second;
  return true;
}

// Frees the image and drops the tables that describe it. Section data, export addresses and the
// entry point all point into Image, so pointers a caller kept are dangling afterwards. The tree
// must go too, because FindExport consults it before the table.
void TDLLLoader::Unload() {
  EntryPoint = nullptr;
  SectionTable.clear();
  ExternalLibraries.clear();
  ImportTable.clear();
  ExportTable.clear();
  ExportTree.reset();
  std::free(Image);
  Image = nullptr;
  ImageSize = 0;
}

// Resolves only addresses inside a section, so an RVA in the headers or in a gap gives null.
// Subtracting after the lower bound check avoids overflow: a section at 0x1000 with size 0x200
// accepts 0x11FF and refuses 0x1200.
std::uint8_t* TDLLLoader::AddressOf(std::uint64_t rva) const {
  for (const TSection& s : SectionTable)
    if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.Size) return Image + rva;
  return nullptr;
}

// Gives the offset from the image start, headers included, or -1 for an address outside the image.
std::int64_t TDLLLoader::RelativeAddressOf(const void* address) const {
  const auto* p = static_cast<const std::uint8_t*>(address);
  if (!Image || p < Image || p >= Image + ImageSize) return -1;
  return p - Image;
}

// The search for the terminator stops at the image end, so an unterminated string is cut there. An
// RVA outside the image gives an empty string.
std::string TDLLLoader::StringAt(std::uint64_t rva) const {
  if (rva >= ImageSize) return std::string();
  const auto* start = reinterpret_cast<const char*>(Image + rva);
  const auto* end = static_cast<const char*>(std::memchr(start, 0, std::size_t(ImageSize - rva)));
  return std::string(start, end ? std::size_t(end - start) : std::size_t(ImageSize - rva));
}

// Keeps names unique by exact, case-sensitive comparison. The linear search also preserves the
// order of first mention.
void TDLLLoader::AddExternalLibrary(const std::string& name) {
  for (const auto& l : ExternalLibraries)
    if (l.Name == name) return;
  ExternalLibraries.push_back({name, 0});
}

// A miss is reported as a null address with ordinal -1. Once a tree exists its answer is final;
// the table is scanned only when there is no tree.
void TDLLLoader::FindExport(const std::string& name, void*& address, std::int32_t& ordinal) const {
  address = nullptr;
  ordinal = -1;
  if (ExportTree) {
    TExportPayload p;
    if (ExportTree->Find(name, p)) {
      address = p.Address;
      ordinal = p.Ordinal;
    }
    return;
  }
  for (const auto& e : ExportTable)
    if (e.Name == name) {
      address = e.Address;
      ordinal = e.Ordinal;
      return;
    }
}

// Tries the directory of the running executable first, then the name as given. The first candidate
// that opens decides the result: if it is unreadable or malformed, the second is not tried.
bool TDLLLoader::Load(const std::string& fileName) {
  std::string programDirectory;
  char path[4096];
  // readlink adds no terminator, so the returned length delimits the path.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) {
    programDirectory.assign(path, std::size_t(n));
    // Keeps the trailing slash so that the file name can be appended directly.
    programDirectory.erase(programDirectory.find_last_of('/') + 1);
  }
  for (const std::string& candidate : {programDirectory + fileName, fileName}) {
    std::ifstream f(candidate, std::ios::binary);
    if (!f) continue;
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    if (size <= 0 || std::uint64_t(size) > MaxImageSize) return false;
    f.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!f.read(reinterpret_cast<char*>(bytes.data()), size)) return false;
    gd::MemoryStream stream(bytes.data(), bytes.size());
    return LoadFromStream(&stream);
  }
  return false;
}

// Any earlier image is dropped first, even if the new stream proves unusable. Parse fills the
// members as it goes and may stop halfway, so a failure unloads again and leaves no partial state.
bool TDLLLoader::LoadFromStream(gd::Stream* stream) {
  Unload();
  if (!stream) return false;
  const std::int64_t size = stream->Size();
  if (size <= 0 || std::uint64_t(size) > MaxImageSize) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  stream->Seek(0, SeekOrigin::Begin);
  if (stream->Read(bytes.data(), bytes.size()) != bytes.size()) return false;
  if (Parse(bytes.data(), bytes.size())) return true;
  Unload();
  return false;
}

bool TDLLLoader::Parse(const std::uint8_t* file, std::uint64_t fileSize) {
  // Comparing against the remaining space instead of adding offset and length keeps the check free
  // of overflow.
  const auto inFile = [&](std::uint64_t offset, std::uint64_t length) {
    return offset <= fileSize && length <= fileSize - offset;
  };
  // 1. Headers.
  if (!inFile(0, 64) || Read16(file) != 0x5A4D) return false;
  const std::uint64_t pe = Read32(file + 60);
  if (!inFile(pe, 24) || Read32(file + pe) != 0x4550) return false;
  const std::uint8_t* fh = file + pe + 4;
  const std::uint32_t machine = Read16(fh);
  if (machine != 0x14C && machine != 0x8664) return false;
  const std::uint32_t sectionCount = Read16(fh + 2);
  const std::uint32_t optionalSize = Read16(fh + 16);
  const std::uint64_t oh = pe + 24;
  // 64 bytes cover the fixed fields read below, the last being the header size at offset 60.
  if (optionalSize < 64 || !inFile(oh, optionalSize)) return false;
  const std::uint8_t* o = file + oh;
  // The magic selects the layout: 0x20B has 64-bit fields that push the directories from offset 96
  // to 112. Any other value is read as the 32-bit layout.
  Is64 = Read16(o) == 0x20B;
  const std::uint32_t directoryCountAt = Is64 ? 108 : 92, directoriesAt = Is64 ? 112 : 96;
  if (optionalSize < directoryCountAt + 4) return false;
  PreferredImageBase = Is64 ? Read64(o + 24) : Read32(o + 28);
  const std::uint64_t sizeOfImage = Read32(o + 56), sizeOfHeaders = Read32(o + 60);
  const std::uint32_t entryRVA = Read32(o + 16);
  const std::uint32_t directoryCount = Read32(o + directoryCountAt);
  // A directory that the count or the optional header does not cover reads as length 0, which the
  // steps below treat as absent. In the 32-bit layout, index 5 needs 96 + 8 * 6 = 144 bytes.
  const auto directory = [&](std::uint32_t i, std::uint64_t& rva, std::uint64_t& length) {
    rva = length = 0;
    if (i >= directoryCount || directoriesAt + 8 * (i + 1) > optionalSize) return;
    rva = Read32(o + directoriesAt + 8 * i);
    length = Read32(o + directoriesAt + 8 * i + 4);
  };
  // 2. Image.
  if (sectionCount == 0) return false;
  if (sizeOfImage == 0 || sizeOfImage > MaxImageSize || sizeOfHeaders > sizeOfImage || !inFile(0, sizeOfHeaders))
    return false;
  // calloc: pages that the file never fills stay untouched.
  Image = static_cast<std::uint8_t*>(std::calloc(std::size_t(sizeOfImage), 1));
  if (!Image) return false;
  ImageSize = sizeOfImage;
  std::memcpy(Image, file, std::size_t(sizeOfHeaders));
  // 3. Sections.
  const std::uint64_t sh = oh + optionalSize;
  if (!inFile(sh, std::uint64_t(sectionCount) * 40)) return false;
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::uint8_t* h = file + sh + 40 * i;
    const std::uint32_t virtualSize = Read32(h + 8), va = Read32(h + 12), rawSize = Read32(h + 16),
                        rawPointer = Read32(h + 20);
    TSection s;
    s.VirtualAddress = va;
    // Taking the larger size makes the raw copy fit and leaves a zero tail: raw 0x200 with virtual
    // 0x1000 keeps 0xE00 zero bytes.
    s.Size = std::max(rawSize, virtualSize);
    s.Characteristics = Read32(h + 36);
    if (!InImage(va, s.Size)) return false;
    // Sections must not overlap one another: each starts from zeros.
    for (const TSection& t : SectionTable)
      if (std::uint64_t(va) < std::uint64_t(t.VirtualAddress) + t.Size &&
          std::uint64_t(t.VirtualAddress) < std::uint64_t(va) + s.Size)
        return false;
    s.Data = Image + va;
    // The headers were already copied, so a section starting within them is cleared first;
    // otherwise header bytes would show in its unfilled tail.
    if (va < sizeOfHeaders) std::memset(s.Data, 0, std::size_t(std::min<std::uint64_t>(s.Size, sizeOfHeaders - va)));
    if (rawPointer != 0) {
      if (!inFile(rawPointer, rawSize)) return false;
      std::memcpy(s.Data, file + rawPointer, rawSize);
    }
    SectionTable.push_back(s);
  }
  // 4. Base relocations.
  std::uint64_t rva, length;
  // Relocation patches the copied section contents, so it has to follow the section loop.
  directory(5, rva, length);
  if (length > 0) {
    if (!InImage(rva, length)) return false;
    // Unsigned wraparound makes this work for a load below the preferred base too. With preferred
    // base 0x10000000 and the image at 0x10250000, delta is 0x250000 and a stored 0x10001234
    // becomes 0x10251234.
    const std::uint64_t delta = std::uint64_t(reinterpret_cast<std::uintptr_t>(Image)) - PreferredImageBase;
    std::uint64_t at = 0;
    while (at + 8 <= length) {
      const std::uint32_t page = Read32(Image + rva + at), blockSize = Read32(Image + rva + at + 4);
      if (page == 0 && blockSize == 0) break;  // a zero block ends the table
      // A block smaller than its own 8-byte header is refused; a size of 0 would keep the loop
      // from advancing.
      if (blockSize < 8 || blockSize > length - at) return false;
      if (!AddressOf(page)) return false;
      for (std::uint32_t k = 8; k + 2 <= blockSize; k += 2) {
        // The top 4 bits are the type and the low 12 the offset in the page: entry 0x3010 on page
        // 0x2000 patches 4 bytes at 0x2010.
        const std::uint32_t entry = Read16(Image + rva + at + k);
        const std::uint32_t type = entry >> 12;
        const std::uint64_t target = std::uint64_t(page) + (entry & 0xFFF);
        const int width = type == 1 || type == 2 ? 2 : type == 3 ? 4 : type == 10 ? 8 : 0;
        // Type 0 entries are padding; other types without a width here are skipped as well.
        if (width == 0) continue;
        if (!InImage(target, std::uint64_t(width))) return false;
        std::uint8_t* p = Image + target;
        switch (type) {
          case 1: Write16(p, Read16(p) + std::uint32_t(delta >> 16)); break;
          case 2: Write16(p, Read16(p) + std::uint32_t(delta)); break;
          case 3: Write32(p, Read32(p) + std::uint32_t(delta)); break;
          default: Write64(p, Read64(p) + delta); break;
        }
      }
      at += blockSize;
    }
  }
  // 5. Imports.
  directory(1, rva, length);
  if (length > 0) {
    // An import slot is as wide as a pointer on the target machine.
    const int slot = machine == 0x8664 ? 8 : 4;
    for (std::uint64_t d = 0; d + 20 <= length; d += 20) {
      if (!InImage(rva + d, 20)) return false;
      const std::uint8_t* desc = Image + rva + d;
      const std::uint32_t nameRVA = Read32(desc + 12);
      if (nameRVA == 0) break;
      std::uint64_t table = Read32(desc);
      // Without a separate lookup table, the address table at offset 16 supplies the entries.
      if (table == 0) table = Read32(desc + 16);
      TDLLImport import;
      import.Name = StringAt(nameRVA);
      AddExternalLibrary(import.Name);
      for (;; table += std::uint64_t(slot)) {
        if (!InImage(table, std::uint64_t(slot))) return false;
        std::uint8_t* p = Image + table;
        const std::uint64_t value = slot == 8 ? Read64(p) : Read32(p);
        if (value == 0) break;
        TDLLFunctionImport f;
        // The top bit of a slot marks an import by ordinal, held in the low 16 bits.
        const std::uint64_t flag = slot == 8 ? std::uint64_t(1) << 63 : 0x80000000u;
        if (value & flag) {
          f.ByOrdinal = true;
          f.Ordinal = std::uint32_t(value & 0xFFFF);
        } else {
          // The name follows a 2-byte hint, which is skipped.
          f.Name = StringAt((value & 0x7FFFFFFF) + 2);
        }
        import.Functions.push_back(std::move(f));
        // The slot is cleared once its entry has been recorded in the import table.
        std::memset(p, 0, std::size_t(slot));
      }
      ImportTable.push_back(std::move(import));
    }
  }
  // 6. Entry point.
  EntryPoint = entryRVA ? AddressOf(entryRVA) : nullptr;
  // 7. Exports. Linkers make the directory's size cover its tables and
  // names, which bounds the counts.
  directory(0, rva, length);
  if (length > 0) {
    if (!InImage(rva, 40) || !InImage(rva, length)) return false;
    const std::uint8_t* e = Image + rva;
    const std::uint32_t base = Read32(e + 16), functionCount = Read32(e + 20), nameCount = Read32(e + 24);
    const std::uint64_t functions = Read32(e + 28), names = Read32(e + 32), ordinals = Read32(e + 36);
    // A function takes 4 bytes and a name 6, a 4-byte name RVA plus a 2-byte index. A length of
    // 100 thus admits at most 25 functions and 16 names.
    if (std::uint64_t(functionCount) * 4 > length || std::uint64_t(nameCount) * 6 > length) return false;
    if (!InImage(functions, std::uint64_t(functionCount) * 4) || !InImage(names, std::uint64_t(nameCount) * 4) ||
        !InImage(ordinals, std::uint64_t(nameCount) * 2))
      return false;
    ExportTree = std::make_unique<TExportTree>();
    // The loop runs over names, so functions exported by ordinal alone are not recorded.
    for (std::uint32_t i = 0; i < nameCount; ++i) {
      TDLLFunctionExport x;
      x.Name = StringAt(Read32(Image + names + 4 * std::uint64_t(i)));
      const std::uint32_t index = Read16(Image + ordinals + 2 * std::uint64_t(i));
      if (index >= functionCount) return false;
      // The ordinal table holds indexes without the base: base 5 and index 2 give ordinal 7.
      x.Ordinal = std::int32_t(base + index);
      const std::uint64_t address = Read32(Image + functions + 4 * std::uint64_t(index));
      // An address inside the export directory itself is not code but the text of a forwarder.
      if (address >= rva && address - rva < length) {
        x.Forwarder = StringAt(address);
        // Splitting at the last dot keeps dots in the library part: "A.B.Run" adds library "A.B".
        const std::size_t dot = x.Forwarder.find_last_of('.');
        AddExternalLibrary(dot == std::string::npos ? x.Forwarder : x.Forwarder.substr(0, dot));
      } else {
        x.Address = AddressOf(address);
      }
      // For a repeated name the tree keeps the first entry, while the table receives them all.
      ExportTree->Add(x.Name, {x.Address, x.Ordinal});
      ExportTable.push_back(std::move(x));
    }
  }
  return true;
}

}  // namespace gd::orvel
