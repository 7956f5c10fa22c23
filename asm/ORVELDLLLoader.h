// Reader of PE32/PE32+ library files (the published PE/COFF format): the
// file laid out in a memory block as a loader would, base relocations
// applied, the import table listed and the exports indexed by name. No code
// of the file is run and the block is never executable. Every size, count
// and relative address from the file is checked against the file and the
// image; a structural problem makes LoadFromStream return false.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Stream.h"

namespace gd::orvel {

struct TExportPayload {
  void* Address = nullptr;
  std::int32_t Ordinal = -1;
};

// Exports by name; the first definition of a name wins.
class TExportTree {
 public:
  bool Add(const std::string& name, const TExportPayload& payload);
  bool Find(const std::string& name, TExportPayload& payload) const;

 private:
  std::map<std::string, TExportPayload> names_;
};

struct TExternalLibrary {
  std::string Name;
  std::int32_t Reserved = 0;
};

struct TDLLFunctionImport {
  bool ByOrdinal = false;
  std::string Name;
  std::uint32_t Ordinal = 0;
};

struct TDLLImport {
  std::string Name;
  std::int32_t Reserved = 0;
  std::vector<TDLLFunctionImport> Functions;
};

struct TDLLFunctionExport {
  std::string Name;
  std::int32_t Ordinal = 0;
  void* Address = nullptr;    // nil for a forwarded export
  std::string Forwarder;      // "library.function" or "library.#ordinal" of a forwarded export
};

struct TSection {
  std::uint8_t* Data = nullptr;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t Size = 0;
  std::uint32_t Characteristics = 0;
};

class TDLLLoader {
 public:
  static constexpr std::uint64_t MaxImageSize = std::uint64_t(1) << 30;

  TDLLLoader() = default;
  ~TDLLLoader() { Unload(); }
  TDLLLoader(const TDLLLoader&) = delete;
  TDLLLoader& operator=(const TDLLLoader&) = delete;

  // Tries the file beside the running program first, then the name as given.
  bool Load(const std::string& fileName);
  bool LoadFromStream(gd::Stream* stream);
  // (nil, -1) when the name is not exported.
  void FindExport(const std::string& name, void*& address, std::int32_t& ordinal) const;
  void Unload();
  // The relative virtual address of a pointer into Image; -1 for others.
  std::int64_t RelativeAddressOf(const void* address) const;

  std::uint8_t* Image = nullptr;
  std::uint64_t ImageSize = 0;
  bool Is64 = false;
  std::uint64_t PreferredImageBase = 0;
  void* EntryPoint = nullptr;
  std::vector<TExternalLibrary> ExternalLibraries;
  std::vector<TDLLImport> ImportTable;
  std::vector<TDLLFunctionExport> ExportTable;
  std::vector<TSection> SectionTable;
  std::unique_ptr<TExportTree> ExportTree;

 private:
  bool Parse(const std::uint8_t* file, std::uint64_t fileSize);
  std::uint8_t* AddressOf(std::uint64_t rva) const;
  bool InImage(std::uint64_t rva, std::uint64_t length) const { return rva <= ImageSize && length <= ImageSize - rva; }
  std::string StringAt(std::uint64_t rva) const;
  void AddExternalLibrary(const std::string& name);
};

}  // namespace gd::orvel
