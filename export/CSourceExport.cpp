#include "export/CSourceExport.h"

#include <fstream>

#include "asm/ORVELCore.h"
#include "base/Stream.h"

namespace gd {

namespace fs = std::filesystem;

namespace {

bool IsGeneratedName(const std::string& name, bool fileName) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    (fileName && c == '.');
    if (!ok) return false;
  }
  return !(name[0] >= '0' && name[0] <= '9');
}

void WriteFile(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  f.close();
  if (!f) throw ECSourceExport("cannot write " + path.string());
}

}  // namespace

std::string MakeDataAssemblySource(const std::vector<TCSourceBlob>& blobs, bool elf32) {
  std::string s;
  s += ".cpu(all)\n";
  s += elf32 ? ".target(elf32)\n" : ".target(elf64)\n";
  s += "SectionFlagWrite = 1\nSectionFlagAlloc = 2\n";
  for (const auto& blob : blobs) {
    if (!IsGeneratedName(blob.Name, false) || !IsGeneratedName(blob.FileName, true))
      throw ECSourceExport("data object: unusable blob name");
    s += ".public(" + blob.Name + " = \"" + blob.Name + "\")\n";
    s += ".public(_" + blob.Name + " = \"_" + blob.Name + "\")\n";
  }
  s += ".section(\".data\", SectionFlagWrite | SectionFlagAlloc) {\n";
  for (const auto& blob : blobs) {
    s += ".align(16)\n" + blob.Name + ":\n_" + blob.Name + ":\n";
    if (!blob.Data.empty()) s += ".incbin(\"" + blob.FileName + "\")\n";
  }
  s += "}\n";
  return s;
}

void WriteDataObject(const fs::path& folder, const std::vector<TCSourceBlob>& blobs, bool elf32) {
  const std::string source = MakeDataAssemblySource(blobs, elf32);
  for (const auto& blob : blobs) WriteFile(folder / blob.FileName, blob.Data.data(), blob.Data.size());
  WriteFile(folder / "data.asm", source.data(), source.size());
  orvel::TAssembler as;
  as.ParseFile((folder / "data.asm").string());
  MemoryStream out;
  if (!as.Write(&out)) throw ECSourceExport("data.asm: " + as.ErrorText);
  WriteFile(folder / "data.o", out.Memory(), static_cast<std::size_t>(out.Size()));
}

}  // namespace gd
