// Import and export lists, the PE/COFF import section ".idata", the PE export
// section ".edata", and the RUNTIME target: an image in memory of this
// process whose imports are bound through the dynamic loader.
#include <algorithm>
#include <cstring>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include "asm/ORVELDLLLoader.h"
#include "asm/ORVELInternal.h"

namespace gd::orvel {

namespace {

void Put16(std::vector<std::uint8_t>& b, std::uint64_t v) {
  for (int i = 0; i < 2; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void Put32(std::vector<std::uint8_t>& b, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void PutSlot(std::vector<std::uint8_t>& b, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void PutString(std::vector<std::uint8_t>& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------

void TAssembler::AddImport(std::int32_t symbolIndex, const std::string& libraryName, const std::string& functionName) {
  for (const auto& i : Imports)
    if (i.Name == functionName) return;  // the first import of a name wins, whatever its library
  TAssemblerImport item;
  item.LibraryName = libraryName;
  item.Name = functionName;
  item.Line = CurrentLine;
  item.Column = CurrentColumn;
  item.Source = CurrentSource;
  TUserSymbol* s = Symbol(symbolIndex);
  if (s) {
    item.SymbolIndex = symbolIndex;
    s->ImportIndex = std::int32_t(Imports.size());
    s->SymbolType = ustImport;
  }
  Imports.push_back(std::move(item));
}

void TAssembler::AddExport(std::int32_t symbolIndex, const std::string& exportedName) {
  TUserSymbol* s = Symbol(symbolIndex);
  if (!s) return;
  for (const auto& e : Exports)
    if (e.SymbolIndex == symbolIndex || e.Name == exportedName) return;
  Exports.push_back({symbolIndex, exportedName});
  s->ExportIndex = std::int32_t(Exports.size() - 1);
}

// A 32- or 64-bit field of a generated section that holds a section offset:
// written as 0 and covered by a fix-up that adds the relative virtual address
// of the section (the "R" operand). Marked for the section's relocations and
// image-relative, so that object files get an image-relative relocation.
void TAssembler::AddSectionFixUp(TAssemblerSection* section, std::int64_t position, std::int32_t bits,
                                 std::int64_t offset) {
  auto f = std::make_unique<TFixUp>();
  f->Section = section;
  f->Position = position;
  f->Flags = 512 | 4;
  f->Bits = bits;
  auto sum = std::make_unique<TAssemblerExpression>();
  sum->Operation = '+';
  sum->Left = std::make_unique<TAssemblerExpression>();
  sum->Left->Operation = 'x';
  sum->Left->SetValue(MakeIntegerValue(offset));
  sum->Right = std::make_unique<TAssemblerExpression>();
  sum->Right->Operation = 'R';
  sum->Right->Index = 0;
  f->Expression = std::move(sum);
  FixUps.push_back(std::move(f));
}

// ---------------------------------------------------------------------------
// ".idata"
// ---------------------------------------------------------------------------

// The import and export tables are written into their own generated
// section, entered and left around the build like a section statement.
TAssembler::TGeneratedSection TAssembler::BeginGeneratedSection(const char* name, int entry) {
  TGeneratedSection g;
  // A section of that name that the source writes itself is never taken out.
  g.Named = std::any_of(Sections.begin(), Sections.end(),
                        [name](const auto& x) { return x->Name == name && !x->Generated; });
  g.Section = FindOrCreateSection(name);
  if (!g.Named) g.Section->Generated = true;
  g.Section->Flags = 0x40000040;
  g.SavedSection = CurrentSection;
  g.SavedPosition = Position;
  g.Entry = entry;
  CurrentSection = g.Section;
  Position = g.Section->ContentSize;
  g.Start = Position;
  DirectoryEntries[entry] = {g.Section, g.Start, 0};
  return g;
}

// Emits the table, sets its directory entry and leaves the section; an empty
// generated section is taken out again.
void TAssembler::EndGeneratedSection(const TGeneratedSection& g, const std::vector<std::uint8_t>& bytes) {
  EmitBytes(bytes.data(), std::int64_t(bytes.size()));
  DirectoryEntries[g.Entry].Size = Position - g.Start;
  g.Section->ContentSize = Position;
  CurrentSection = g.SavedSection;
  Position = g.SavedPosition;
  builtEntries_[g.Entry] = DirectoryEntries[g.Entry];
  if (g.Section->Content.Size() == 0 && !g.Named) {
    DirectoryEntries[g.Entry] = {};
    DetachSection(g.Section);
  }
}

void TAssembler::BuildImportSection() {
  if (DirectoryEntries[1].Section) return;
  const TGeneratedSection g = BeginGeneratedSection(".idata", 1);
  TAssemblerSection* const section = g.Section;
  const std::int64_t start = g.Start;
  if (ImportByOrdinal > 1) ImportByOrdinal = 0;
  const bool pe64 = Target == 4;
  const int slot = pe64 ? 8 : 4;
  const std::uint64_t ordinalFlag = pe64 ? (std::uint64_t(1) << 63) : 0x80000000u;

  // Libraries in the order they were first named; a library is used when one
  // of its imports is.
  std::vector<std::string> libraries;
  std::vector<bool> libraryUsed;
  std::vector<bool> used(Imports.size(), false);
  for (std::size_t i = 0; i < Imports.size(); ++i) {
    const auto& item = Imports[i];
    auto it = std::find(libraries.begin(), libraries.end(), item.LibraryName);
    if (it == libraries.end()) {
      libraries.push_back(item.LibraryName);
      libraryUsed.push_back(false);
      it = libraries.end() - 1;
    }
    const TUserSymbol* s = Symbol(item.SymbolIndex);
    used[i] = s && s->Used;
    if (used[i]) libraryUsed[std::size_t(it - libraries.begin())] = true;
  }
  const std::size_t nl = libraries.size();
  std::vector<std::int64_t> nameOffset(nl, 0), lookupOffset(nl, 0), addressOffset(nl, 0);
  std::vector<std::uint8_t> b;
  // Fields of the second round that hold section offsets: (place, bits, offset).
  struct Field {
    std::int64_t Place;
    std::int32_t Bits;
    std::int64_t Offset;
  };
  std::vector<Field> fields;
  for (int round = 0; round < 2; ++round) {
    b.clear();
    fields.clear();
    const auto here = [&] { return start + std::int64_t(b.size()); };
    const auto offsetField = [&](std::int64_t offset) {
      fields.push_back({here(), 32, offset});
      Put32(b, 0);
    };
    bool any = false;
    for (std::size_t l = 0; l < nl; ++l) {
      if (!libraryUsed[l]) continue;
      offsetField(lookupOffset[l]);
      Put32(b, 0);
      Put32(b, 0xFFFFFFFFu);
      offsetField(nameOffset[l]);
      offsetField(addressOffset[l]);
      any = true;
    }
    if (any) b.insert(b.end(), 20, 0);
    for (std::size_t l = 0; l < nl; ++l) {
      if (!libraryUsed[l]) continue;
      nameOffset[l] = here();
      PutString(b, libraries[l]);
      TDLLLoader loader;
      const bool byOrdinal = ImportByOrdinal == 1 && loader.Load(libraries[l]);
      const auto slots = [&](bool address) {
        for (std::size_t i = 0; i < Imports.size(); ++i) {
          auto& item = Imports[i];
          if (!used[i] || item.LibraryName != libraries[l]) continue;
          if (address) {
            item.SlotAddress = here();
            if (TUserSymbol* s = Symbol(item.SymbolIndex)) {
              s->Section = section;
              s->Segment = nullptr;
              s->Offset = item.SlotAddress;
              s->Defined = true;
            }
          }
          if (std::uint64_t(item.EntryValue) & ordinalFlag) {
            PutSlot(b, std::uint64_t(item.EntryValue), slot);
          } else {
            fields.push_back({here(), slot * 8, item.EntryValue});
            PutSlot(b, 0, slot);
          }
        }
        PutSlot(b, 0, slot);
      };
      lookupOffset[l] = here();
      slots(false);
      addressOffset[l] = here();
      slots(true);
      bool first = true;
      for (std::size_t i = 0; i < Imports.size(); ++i) {
        auto& item = Imports[i];
        if (!used[i] || item.LibraryName != libraries[l]) continue;
        void* address = nullptr;
        std::int32_t ordinal = -1;
        if (byOrdinal) loader.FindExport(item.Name, address, ordinal);
        if (byOrdinal && ordinal >= 0) {
          item.EntryValue = std::int64_t(ordinalFlag | std::uint64_t(ordinal & 0xFFFF));
          continue;
        }
        if (first) {
          // The hint shares the two zero bytes that end the address table.
          item.EntryValue = here() - 2;
        } else {
          item.EntryValue = here();
          Put16(b, 0);
        }
        first = false;
        PutString(b, item.Name);
      }
    }
  }
  if (WritePass)
    for (const Field& f : fields) AddSectionFixUp(section, f.Place, f.Bits, f.Offset);
  EndGeneratedSection(g, b);
}

// ---------------------------------------------------------------------------
// ".edata"
// ---------------------------------------------------------------------------

void TAssembler::BuildExportSection() {
  const TGeneratedSection g = BeginGeneratedSection(".edata", 0);
  TAssemblerSection* const section = g.Section;
  const std::int64_t start = g.Start;
  // Every export must name a symbol in a section: the function table and the
  // name and ordinal tables are indexed alike.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < Exports.size(); ++i) {
    TUserSymbol* s = Symbol(Exports[i].SymbolIndex);
    if (!s || !s->Section) {
      AddErrorText("Exported symbol is not in a section");
      break;
    }
    order.push_back(i);
  }
  const std::size_t n = order.size();
  // Loaders binary-search the names: they are listed sorted bytewise, each
  // with the ordinal index of its function.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t c) { return Exports[a].Name < Exports[c].Name; });
  std::vector<std::uint8_t> b;
  const std::int64_t functions = start + 40, names = functions + 4 * std::int64_t(n),
                     ordinals = names + 4 * std::int64_t(n);
  std::int64_t text = ordinals + 2 * std::int64_t(n);
  std::vector<std::int64_t> nameAt(Exports.size(), 0);
  for (std::size_t k : order) {
    nameAt[k] = text;
    text += std::int64_t(Exports[k].Name.size()) + 1;
  }
  const std::int64_t moduleName = text;
  std::vector<std::pair<std::int64_t, std::int64_t>> fields;  // (place, offset)
  const auto here = [&] { return start + std::int64_t(b.size()); };
  const auto offsetField = [&](std::int64_t offset) {
    fields.push_back({here(), offset});
    Put32(b, 0);
  };
  Put32(b, 0);  // characteristics
  Put32(b, 0);  // time stamp
  Put16(b, 0);
  Put16(b, 0);
  offsetField(moduleName);
  Put32(b, 1);  // ordinal base
  Put32(b, n);
  Put32(b, n);
  offsetField(functions);
  offsetField(names);
  offsetField(ordinals);
  for (std::size_t i = 0; i < n; ++i) {
    TUserSymbol* s = Symbol(Exports[i].SymbolIndex);
    s->MarkUsed(*this);
    if (WritePass) exportAddressPatches_.push_back({here(), s});
    Put32(b, 0);
  }
  for (std::size_t k : order) offsetField(nameAt[k]);
  for (std::size_t k : order) Put16(b, k);
  for (std::size_t k : order) PutString(b, Exports[k].Name);
  b.push_back(0);  // the module name is empty
  if (WritePass)
    for (const auto& f : fields) AddSectionFixUp(section, f.first, 32, f.second);
  EndGeneratedSection(g, b);
}

// ---------------------------------------------------------------------------
// RUNTIME
// ---------------------------------------------------------------------------

void TAssembler::FreeRuntimeImage() {
  if (RuntimeImage) munmap(RuntimeImage, std::size_t(RuntimeImageSize));
  RuntimeImage = nullptr;
  RuntimeImageSize = 0;
  RuntimeEntryPoint = nullptr;
  runtimeExecutable_ = false;
}

bool TAssembler::MakeRuntimeImageExecutable() {
  if (!RuntimeImage || !RuntimeEntryPoint) return false;
  if (runtimeExecutable_) return true;
  if (mprotect(RuntimeImage, std::size_t(RuntimeImageSize), PROT_READ | PROT_EXEC) != 0) return false;
  runtimeExecutable_ = true;
  return true;
}

bool TAssembler::RuntimeEntryOnCode() {
  if (!RuntimeImage || !RuntimeEntryPoint || EntryOffset < 0 || EntryOffset >= CodeStream.Size()) return false;
  for (const auto& [start, end] : runtimeReserved_)
    if (EntryOffset >= start && EntryOffset < end) return false;
  // Padding is no-operations that slide into what follows: an entry on
  // padding that only the end of the image (or reserved space) follows runs
  // off the code. The ranges are in the order they were written.
  std::int64_t at = EntryOffset;
  for (const auto& [start, end] : runtimePadding_)
    if (at >= start && at < end) at = end;
  if (at == EntryOffset) return true;
  if (at >= CodeStream.Size()) return false;
  for (const auto& [start, end] : runtimeReserved_)
    if (at >= start && at < end) return false;
  return true;
}

void TAssembler::BindRuntimeImports() {
  const std::int64_t wanted = std::max<std::int64_t>(previousPassSize_, 1);
  if (!RuntimeImage || RuntimeImageSize < wanted) {
    FreeRuntimeImage();
    const std::int64_t page = std::max<long>(sysconf(_SC_PAGESIZE), 4096);
    const std::int64_t size = (std::min(wanted, Limits.MaxImageSize) + page - 1) / page * page;
    void* p = mmap(nullptr, std::size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      RuntimeImage = p;
      RuntimeImageSize = size;
    }
  }
  RuntimeEntryPoint = nullptr;
  Origin = std::int64_t(reinterpret_cast<std::uintptr_t>(RuntimeImage));
  for (auto& item : Imports) {
    if (item.LibraryName.empty()) continue;
    std::uint64_t address = 0;
    if (WritePass) {
      void* handle = nullptr;
      std::string failure;
      for (const auto& h : libraryHandles_)
        if (h.first == item.LibraryName) handle = h.second;
      if (!handle) {
        // An already loaded library first, as a module handle lookup does.
        handle = dlopen(item.LibraryName.c_str(), RTLD_NOLOAD | RTLD_NOW);
        if (!handle) handle = dlopen(item.LibraryName.c_str(), RTLD_NOW);
        if (handle) libraryHandles_.push_back({item.LibraryName, handle});
        else if (const char* why = dlerror()) failure = why;
        // The loader's text starts with the name already given.
        if (failure.rfind(item.LibraryName + ": ", 0) == 0) failure.erase(0, item.LibraryName.size() + 2);
      }
      if (handle) address = std::uint64_t(reinterpret_cast<std::uintptr_t>(dlsym(handle, item.Name.c_str())));
      // A slot left 0 would be called as address 0: an import the code uses
      // must be there before the code runs. Imports nothing references bind
      // nothing, as a linker leaves an unused undefined name alone.
      const TUserSymbol* s = Symbol(item.SymbolIndex);
      if (address == 0 && s && s->Used) {
        CurrentLine = item.Line;
        CurrentColumn = item.Column;
        CurrentSource = item.Source;
        if (!handle)
          AddErrorText("Library cannot be loaded: " + ShownMessageText(item.LibraryName) +
                       (failure.empty() ? std::string() : " (" + ShownMessageText(failure) + ")"));
        else
          AddErrorText("Function not found: " + ShownMessageText(item.Name) + " in " +
                       ShownMessageText(item.LibraryName));
      }
    }
    item.SlotAddress = Origin + Position;
    if (TUserSymbol* s = Symbol(item.SymbolIndex)) {
      s->Section = nullptr;
      s->Segment = nullptr;
      s->Offset = Position;
      s->Defined = true;
    }
    EmitQWord(address);
  }
}

void TAssembler::CompleteRuntimeImage() {
  FixUpMode = 1;
  ResolveFixUps();
  ApplyByteDiffs();
  NumberSymbols();
  FixUpMode = 0;
  // Reserved space at the end belongs to the image as well.
  const std::int64_t needed = std::max<std::int64_t>(CodeStream.Size(), Position);
  if (RuntimeImage && needed <= RuntimeImageSize) {
    if (runtimeExecutable_) {
      if (mprotect(RuntimeImage, std::size_t(RuntimeImageSize), PROT_READ | PROT_WRITE) != 0) {
        AddErrorText("Runtime code image cannot be written");
        return;
      }
      runtimeExecutable_ = false;
    }
    std::memset(RuntimeImage, 0, std::size_t(RuntimeImageSize));
    if (CodeStream.Size() > 0) std::memcpy(RuntimeImage, CodeStream.Memory(), std::size_t(CodeStream.Size()));
    RuntimeEntryPoint = static_cast<std::uint8_t*>(RuntimeImage) + EntryOffset;
  } else {
    AddError(55);
  }
}

void TAssembler::ReleaseLibraryHandles() {
  for (auto& h : libraryHandles_) dlclose(h.second);
  libraryHandles_.clear();
}

}  // namespace gd::orvel
