// Output writers: DOS COM and MZ programs, PE32/PE32+ images, COFF and ELF
// relocatable objects, OMF import/export definition modules and the
// library's own relocatable image (TRI). The layouts are the published
// formats (DOS EXE header, PE/COFF, ELF with its i386 and x86-64
// supplements, the Relocatable Object Module Format).
#include <algorithm>
#include <cstring>
#include <ctime>

#include "asm/ORVELInternal.h"

namespace gd::orvel {

namespace {

// Little-endian byte buffer.
struct TBytes {
  std::vector<std::uint8_t> b;
  void U8(std::uint64_t v) { b.push_back(std::uint8_t(v)); }
  void U16(std::uint64_t v) { N(v, 2); }
  void U32(std::uint64_t v) { N(v, 4); }
  void U64(std::uint64_t v) { N(v, 8); }
  // Writes the low bytes of v, least significant first, so N(0x1234, 2) stores 34 12. Higher bits
  // are dropped without notice, which is why the writers check ranges before they fill narrow
  // fields. Negative values arrive here as two's complement.
  void N(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
  }
  void Bytes(const void* p, std::size_t n) {
    const auto* q = static_cast<const std::uint8_t*>(p);
    b.insert(b.end(), q, q + n);
  }
  void Text(const std::string& s) { Bytes(s.data(), s.size()); }
  void Zeros(std::size_t n) { b.insert(b.end(), n, 0); }
  // Only ever grows the buffer: when it is already n bytes or longer, nothing happens.
  void PadTo(std::size_t n) {
    if (b.size() < n) b.resize(n, 0);
  }
  // Overwrites bytes that are already in the buffer. It never grows it, so a placeholder of the
  // same width has to be written first.
  void Patch(std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  }
  std::size_t Size() const { return b.size(); }
};

// Rounds v up to a multiple of a, which need not be a power of two. For v = 513 and a = 512 the
// result is 1024, while 0 and exact multiples stay as they are.
std::int64_t AlignUp(std::int64_t v, std::int64_t a) { return (v + a - 1) / a * a; }

void Flush(gd::Stream* stream, const TBytes& bytes) {
  if (!bytes.b.empty()) stream->WriteBuffer(bytes.b.data(), bytes.b.size());
}

// Seconds since 1970 of the local clock.
std::int64_t CurrentUnixTime() {
  // std::time counts in UTC; adding the zone's offset gives the wall-clock reading as a count. Two
  // hours east of Greenwich adds 7200.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::int64_t(now) + local.tm_gmtoff;
}

std::string FirstFileName(const TAssembler& as) {
  return as.FileNames.empty() ? as.SourceFileName : as.FileNames.front();
}

}  // namespace

// Empties the stream and rewinds it. A writer that gives up before this call leaves the stream's
// old contents alone, and one that gives up after it leaves an empty stream.
void TAssembler::BeginOutput(gd::Stream* stream) {
  ReportStatus("Write image");
  stream->EmptyForRewrite();
  stream->SetSize(0);
  stream->Seek(0, SeekOrigin::Begin);
}

// Bytes outside every section have no place in a sectioned object file.
bool TAssembler::RefuseCodeOutsideSections() {
  if (FinalSize > 0 || CodeStream.Size() > 0) {
    // The error belongs to the program as a whole, so the current section and source position are
    // cleared first and the message is not tied to the last line handled.
    CurrentSection = nullptr;
    CurrentLine = CurrentColumn = CurrentSource = 0;
    AddErrorText("Code outside sections");
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// COM and MZ
// ---------------------------------------------------------------------------

bool TAssembler::WriteCOM(gd::Stream* stream) {
  if (!stream) return false;
  // DOS loads a COM program at offset 256 of its segment, behind the program segment prefix. The
  // origin must be set before Assemble, as label addresses depend on it.
  Origin = 256;
  Assemble();
  ReportStatus("Process fix ups");
  // The mode tells ResolveFixUps which output format it works for. Each writer sets its own number
  // and returns it to 0 once symbols are numbered.
  FixUpMode = 3;
  ResolveFixUps();
  ApplyByteDiffs();
  NumberSymbols();
  FixUpMode = 0;
  // A COM program and its reserved space share one 64 KiB segment with the
  // 256-byte program segment prefix.
  if (!ErrorOccurred && FinalSize > 65280) {
    // 65280 is 65536 - 256. FinalSize is tested instead of the stream's size because it also
    // counts reserved space that is not stored in the file.
    CurrentLine = CurrentColumn = CurrentSource = 0;
    AddErrorText("Image too large for COM");
  }
  BeginOutput(stream);
  if (!ErrorOccurred && CodeStream.Size() > 0) stream->WriteBuffer(CodeStream.Memory(), std::size_t(CodeStream.Size()));
  // A program that assembles to nothing counts as success with an empty file. If FinalSize is
  // above 0 but no byte was written, the result is false.
  return (stream->Size() > 0 || FinalSize == 0) && !ErrorOccurred;
}

bool TAssembler::WriteMZ(gd::Stream* stream) {
  if (!stream) return false;
  Origin = 256;
  Assemble();
  ReportStatus("Process fix ups");
  FixUpMode = 4;
  ResolveFixUps();
  ApplyByteDiffs();
  NumberSymbols();
  FixUpMode = 0;
  // DOS adds the load segment to the words listed here. Only fix-ups outside sections with flag
  // bit 0 set are taken, and none at or after BSSStart, because that space has no bytes in the
  // file to patch.
  std::vector<std::int64_t> relocations;
  for (const auto& f : FixUps)
    if (!f->Section && (f->Flags & 1) && !(BSSStart >= 0 && f->Position >= BSSStart))
      relocations.push_back(f->Position);
  CurrentLine = CurrentColumn = CurrentSource = 0;
  // The header keeps the relocation count in 16 bits. This test comes before BeginOutput, so the
  // stream is untouched on this failure.
  if (relocations.size() > 65535) {
    AddErrorText("Too many relocations");
    return false;
  }
  // The fixed part is 28 bytes, or 64 with the extended header, and the relocation table follows
  // it directly at 4 bytes per entry. With 3 relocations and the short form, 28 + 12 = 40 bytes
  // round up to 3 paragraphs, so the code starts at file offset 48.
  const std::int64_t fixed = MZExtendedHeader ? 64 : 28;
  const std::int64_t headerBytes = fixed + 4 * std::int64_t(relocations.size());
  const std::int64_t headerParagraphs = (headerBytes + 15) / 16;
  const std::int64_t fileSize = headerParagraphs * 16 + CodeStream.Size();
  // Counts 512-byte pages, a partly filled last one included. A file of 1048 bytes gives 3 pages
  // and a remainder of 24; a remainder of 0 in the header means that the last page is full.
  const std::int64_t pages = fileSize / 512 + (fileSize % 512 ? 1 : 0);
  std::int64_t minimumExtra = 0;
  // Reserved space is requested from DOS in 16-byte paragraphs instead of being stored. With
  // BSSStart 1000 and FinalSize 1100, 100 bytes round up to 112, or 7 paragraphs. The clamp keeps
  // the result within 0 to 65535, the range of its header field.
  if (BSSStart >= 0) minimumExtra = std::clamp<std::int64_t>((FinalSize - BSSStart + 15) & ~std::int64_t(15), 0, 0xFFFFF) / 16;
  // Places the stack segment past the image and its reserved space. The file size includes the
  // header, which is not loaded, so the value errs on the high side. It saturates at 0xFFFF.
  const std::int64_t ss = std::min<std::int64_t>((fileSize + 15) / 16 + minimumExtra + 1, 0xFFFF);
  const std::int64_t ip = Origin + EntryOffset;
  // Values that their 16-bit fields cannot hold are refused, not cut.
  bool fits = pages <= 0xFFFF && ip >= 0 && ip <= 0xFFFF;
  for (const std::int64_t r : relocations) fits = fits && r / 16 <= 0xFFFF;
  if (!fits) AddErrorText("Image too large for MZ");
  BeginOutput(stream);
  // The stream has been emptied by now, so a refused image leaves no old output behind.
  if (!fits) return false;
  TBytes h;
  h.U16(0x5A4D);
  h.U16(std::uint64_t(fileSize % 512));
  h.U16(std::uint64_t(pages));
  h.U16(relocations.size());
  h.U16(std::uint64_t(headerParagraphs));
  h.U16(std::uint64_t(minimumExtra));
  // The maximum of extra memory: 0xFFFF asks DOS for as much as it can give. The lower limit is
  // the field just before it.
  h.U16(0xFFFF);
  h.U16(std::uint64_t(ss));
  h.U16(0xFFFF);
  h.U16(0);
  h.U16(std::uint64_t(ip));
  // The initial code segment, relative to the load segment: -(256 / 16) = -16, stored as 0xFFF0.
  // That segment starts at the 256-byte prefix in front of the image, so offset 256 in it is the
  // image's first byte, in agreement with Origin and with ip above.
  h.U16(std::uint64_t(-(Origin / 16)) & 0xFFFF);
  // File offset of the relocation table. It equals the size of the fixed part, so the 36 zero
  // bytes below must bring the header to exactly 64 when the extended form is chosen.
  h.U16(std::uint64_t(fixed));
  h.U16(0);
  if (MZExtendedHeader) h.Zeros(36);
  // A position is stored as offset, then segment: 0x12345 becomes offset 5 and segment 0x1234. The
  // check above has made sure that the segment part fits 16 bits.
  for (const std::int64_t r : relocations) {
    h.U16(std::uint64_t(r % 16));
    h.U16(std::uint64_t(r / 16));
  }
  h.PadTo(std::size_t(headerParagraphs * 16));
  Flush(stream, h);
  if (CodeStream.Size() > 0) stream->WriteBuffer(CodeStream.Memory(), std::size_t(CodeStream.Size()));
  return stream->Size() > 0 && !ErrorOccurred;
}

// ---------------------------------------------------------------------------
// PE
// ---------------------------------------------------------------------------

bool TAssembler::BuildBaseRelocations() {
  // Rebuilds the .reloc section from the fix-ups and returns true only if it holds at least one
  // entry. It reads the sections' RelativeVirtualAddress, so the result is right only for the
  // layout current at the time of the call. WritePE therefore calls it again after each layout.
  if (UserSymbols.empty()) return false;
  struct Entry {
    std::uint32_t Offset;
    std::uint32_t Type;
  };
  std::vector<Entry> entries;
  for (const auto& fp : FixUps) {
    const TFixUp& f = *fp;
    if (!f.Expression || f.Relative || !f.Section) continue;
    // Only an address moves with the image: differences of labels and
    // distances to the field's place do not.
    const TRelocatableForm form = RelocatableForm(f);
    if (form.Kind != TRelocatableForm::Absolute) continue;
    TUserSymbol* s = form.Symbol;
    // A fix-up without a symbol passes. One with a symbol counts only if that is a label or import
    // that is in use.
    if (s && !((s->SymbolType == ustLabel || s->SymbolType == ustImport) && s->Used)) continue;
    // PE relocation types: 2 patches the low 16 bits, 3 a 32-bit and 10 a 64-bit address. Other
    // widths get no entry.
    const std::uint32_t type = f.Bits == 16 ? 2 : f.Bits == 32 ? 3 : f.Bits == 64 ? 10 : 0;
    if (type == 0) continue;
    entries.push_back({std::uint32_t(f.Section->RelativeVirtualAddress + f.Position), type});
  }
  if (entries.empty()) return false;
  // Blocks are cut in one pass over rising offsets, so entries that lie close together must be
  // neighbours in the list.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.Offset < b.Offset; });
  TBytes out;
  std::size_t blockStart = 0;
  std::uint32_t page = 0;
  // Each block ends on a 32-bit boundary (PE format, ".reloc" section): an
  // odd count of entries takes a type 0 (absolute) entry as padding.
  const auto endBlock = [&] {
    // The block header takes 8 bytes and an entry 2. Three entries make 14 bytes, so one padding
    // entry brings the block to 16.
    if ((out.Size() - blockStart) % 4 != 0) out.U16(0);
    // The size field sits 4 bytes into the block and counts the header and the padding too.
    out.Patch(blockStart + 4, out.Size() - blockStart, 4);
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // An entry has 12 bits for its distance from the block's start, so a distance above 4095 opens
    // a new block. With offsets 0x1010, 0x1FF0 and 0x2020, the second is 0xFE0 away and stays,
    // while the third is 0x1010 away and starts a block of its own.
    if (i == 0 || entries[i].Offset - page > 4095) {
      if (i > 0) endBlock();
      blockStart = out.Size();
      page = entries[i].Offset;
      out.U32(page);
      // Placeholder for the block's size, which endBlock fills in.
      out.U32(0);
    }
    // The type goes into the top 4 bits: type 3 at distance 0xFE0 is stored as 0x3FE0.
    out.U16(((entries[i].Offset - page) & 0xFFF) | (entries[i].Type << 12));
  }
  endBlock();
  // The directory covers the blocks alone (readers walk it block by block
  // to its end); eight zero bytes after them end the table for readers that
  // look for a zero block instead.
  const std::size_t blocks = out.Size();
  out.Zeros(8);
  TAssemblerSection* reloc = FindOrCreateSection(".reloc");
  // The function may run several times for one image, so the previous table is thrown away before
  // the new one is written.
  reloc->Content.Clear();
  reloc->ContentSize = 0;
  // Readable, initialised data.
  reloc->Flags = 0x40000040;
  reloc->Content.WriteBuffer(out.b.data(), out.b.size());
  reloc->ContentSize = std::int64_t(out.Size());
  // Directory 5 is the base relocation table. Once it is set, WritePE takes the section's address
  // from it when it writes the header.
  DirectoryEntries[5] = {reloc, 0, std::int64_t(blocks)};
  return true;
}

bool TAssembler::WritePE(gd::Stream* stream, bool is64) {
  if (!stream) return false;
  Origin = ImageBase + CodeBase;
  // Cleared before assembly so that an entry point left from an earlier run cannot pass the check
  // below.
  EntrySection = nullptr;
  EntryOffset = 0;
  Assemble();
  if (!EntrySection) {
    AddErrorText("Invalid entry point");
    return false;
  }
  if (Sections.empty()) {
    CurrentSection = nullptr;
    CurrentLine = CurrentColumn = CurrentSource = 0;
    AddError(52);
    return false;
  }
  const auto uninitialised = [](const TAssemblerSection& s) { return (s.Flags & 0x80) != 0; };
  for (auto& s : Sections)
    if (!uninitialised(*s)) s->FillInitialised();
  bool built = false;
  // Characteristics bit 0 says that relocations are stripped, and a directory 5 set by the source
  // takes precedence over a generated one. This first call runs before any layout, so its offsets
  // are provisional; it serves to bring .reloc into the section list.
  if (!(Characteristics & 1) && !DirectoryEntries[5].Section) built = BuildBaseRelocations();
  std::int64_t imageSize = 0;
  // Places the sections one after another on 4096-byte boundaries. From a CodeBase of 0x1000, a
  // section of 0x1234 bytes puts the next one at 0x3000. A section of size 0 takes no address
  // space and shares its address with its successor.
  const auto layout = [&] {
    std::int64_t r = CodeBase;
    for (auto& s : Sections) {
      s->VirtualAddress = ImageBase + r;
      s->RelativeVirtualAddress = r;
      r += AlignUp(s->Size(), 0x1000);
    }
    imageSize = r;
  };
  layout();
  // The table's contents depend on the section addresses, and the addresses of sections after
  // .reloc depend on the table's size. Both are recomputed in turn up to four times. The layout
  // comes last in each round, and the loop ends early if no entries are left.
  for (int reruns = 0; built && reruns < 4; ++reruns) {
    built = BuildBaseRelocations();
    layout();
  }
  // Counts and sizes that the headers' fields cannot hold are refused.
  if (Sections.size() > 0xFFFF || imageSize > 0xFFFFFFFFll) {
    CurrentSection = nullptr;
    CurrentLine = CurrentColumn = CurrentSource = 0;
    AddErrorText(Sections.size() > 0xFFFF ? "Too many sections for PE" : "Image too large for PE");
    return false;
  }
  BeginOutput(stream);
  const std::int64_t n = std::int64_t(Sections.size());
  // 128 bytes of DOS stub, 4 of signature, 20 of file header and 224 or 240 of optional header
  // make 376 or 392, plus 40 per section. For PE32, 3 sections give 496 bytes, rounded to 512, and
  // 4 give 536, rounded to 1024.
  const std::int64_t headerSize = AlignUp((is64 ? 392 : 376) + 40 * n, 0x200);
  TBytes h;
  // The DOS stub.
  h.U16(0x5A4D);
  h.U16(0x80);
  h.U16(1);
  h.U16(0);
  h.U16(4);
  h.U16(0x10);
  h.U16(0xFFFF);
  h.U16(0);
  h.U16(0x140);
  h.U16(0);
  h.U16(0);
  h.U16(0);
  h.U16(0x40);
  h.U16(0);
  h.PadTo(0x3C);
  // Field 0x3C of the DOS header holds the file offset of the PE signature. It must match the
  // padding to 0x80 after the stub text.
  h.U32(0x80);
  const std::uint8_t program[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
  h.Bytes(program, sizeof program);
  h.Text("This program cannot be run in DOS mode.\r\r\n$");
  h.PadTo(0x80);
  // The length is given because the string would otherwise end at the first zero byte.
  h.Text(std::string("PE\0\0", 4));
  // File header.
  h.U16(is64 ? 0x8664 : 0x14C);
  h.U16(std::uint64_t(n));
  h.U32(0);
  h.U32(0);
  h.U32(0);
  // Size of the optional header with its directories: 112 + 16 * 8 = 240 for PE32+, 96 + 128 = 224
  // for PE32. The fields below have to add up to it, or the section table is read from the wrong
  // place.
  h.U16(is64 ? 0xF0 : 0xE0);
  h.U16(std::uint64_t(Characteristics) & 0xFFFF);
  // Optional header.
  h.U16(is64 ? 0x20B : 0x10B);
  h.U8(2);
  h.U8(50);
  h.U32(std::uint64_t(imageSize));
  h.U32(0);
  h.U32(0);
  h.U32(std::uint64_t(EntryOffset + EntrySection->RelativeVirtualAddress));
  h.U32(std::uint64_t(CodeBase));
  // PE32 has a base-of-data field here that PE32+ lacks. With the wider image base on the next
  // line, both forms use 8 bytes, and the fields after them line up again.
  if (!is64) h.U32(0);
  h.N(std::uint64_t(ImageBase), is64 ? 8 : 4);
  h.U32(0x1000);
  h.U32(0x200);
  h.U16(1);
  h.U16(0);
  h.U16(0);
  h.U16(0);
  h.U16(4);
  h.U16(0);
  h.U32(0);
  h.U32(std::uint64_t(AlignUp(imageSize, 0x1000)));
  h.U32(std::uint64_t(headerSize));
  h.U32(0);
  h.U16(std::uint64_t(Subsystem) & 0xFFFF);
  h.U16(std::uint64_t(DLLCharacteristics) & 0xFFFF);
  const int w = is64 ? 8 : 4;
  h.N(std::uint64_t(SizeOfStackReserve), w);
  h.N(std::uint64_t(SizeOfStackCommit), w);
  h.N(std::uint64_t(SizeOfHeapReserve), w);
  h.N(std::uint64_t(SizeOfHeapCommit), w);
  h.U32(0);
  // Number of directories. The loop below must write exactly this many pairs to agree with the
  // optional header's size.
  h.U32(16);
  for (const auto& d : DirectoryEntries) {
    if (!d.Section || d.Size == 0) {
      h.U32(0);
      h.U32(0);
    } else {
      h.U32(std::uint64_t(d.Start + d.Section->RelativeVirtualAddress));
      h.U32(std::uint64_t(d.Size));
    }
  }
  // File offsets and the section table.
  std::int64_t p = headerSize;
  for (auto& s : Sections) {
    s->FileOffset = p;
    if (!uninitialised(*s)) p += AlignUp(s->Content.Size(), 0x200);
  }
  const std::int64_t fileEnd = p;
  for (auto& s : Sections) {
    // The name field has 8 bytes. Longer names are cut, and shorter ones are filled with zeros.
    std::string name = s->Name.substr(0, 8);
    name.resize(8, '\0');
    h.Text(name);
    const std::int64_t size = s->Size();
    h.U32(std::uint64_t(size));
    h.U32(std::uint64_t(s->RelativeVirtualAddress));
    h.U32(uninitialised(*s) ? 0 : std::uint64_t(AlignUp(size, 0x200)));
    h.U32(uninitialised(*s) ? 0 : std::uint64_t(s->FileOffset));
    h.Zeros(12);
    h.U32(s->Flags & 0xFFFFFFFFu);
  }
  h.PadTo(std::size_t(headerSize));
  // Fix-ups wait until the layout is final and are resolved before the contents are copied into h
  // below; later changes to a section's contents would not reach the file.
  FixUpMode = 5;
  ResolveFixUps();
  ApplyByteDiffs();
  NumberSymbols();
  FixUpMode = 0;
  // Exported functions' addresses, now that the layout is known.
  if (TAssemblerSection* edata = DirectoryEntries[0].Section) {
    for (const auto& [offset, symbol] : exportAddressPatches_) {
      // Skips symbols that belong to no section, and patches whose 4 bytes would run past the end
      // of the export section.
      if (!symbol->Section || offset + 4 > edata->Content.Size()) continue;
      const std::uint64_t rva = std::uint64_t(symbol->Section->RelativeVirtualAddress + symbol->Offset);
      for (int i = 0; i < 4; ++i) edata->Content.Bytes()[std::size_t(offset + i)] = std::uint8_t(rva >> (8 * i));
    }
  }
  for (auto& s : Sections) {
    if (uninitialised(*s)) continue;
    h.PadTo(std::size_t(s->FileOffset));
    h.Bytes(s->Content.Memory(), std::size_t(s->Content.Size()));
  }
  h.PadTo(std::size_t(fileEnd));
  Flush(stream, h);
  // The image is complete even after fix-up errors; the result reports them.
  return !ErrorOccurred;
}

// ---------------------------------------------------------------------------
// COFF
// ---------------------------------------------------------------------------

bool TAssembler::WriteCOFF(gd::Stream* stream, bool is64, bool dos) {
  if (!stream) return false;
  Origin = 0;
  Assemble();
  // Windows linkers look for the symbol @feat.00 in 32-bit objects. A definition in the source is
  // kept; otherwise one with value 0 is added. It is created here, ahead of symbol numbering,
  // because it takes its place in the symbol table like other symbols.
  TUserSymbol* feature = nullptr;
  if (!is64 && !dos) {
    for (auto& s : UserSymbols)
      if (s->SymbolType != ustUndefined && s->WrittenName == "@feat.00") feature = s.get();
    if (!feature) {
      std::int32_t index;
      feature = NewSymbol(index, "@FEAT.00", "@feat.00");
      feature->SymbolType = ustLabel;
      feature->Offset = 0;
      feature->Defined = true;
      feature->Public = true;
    }
  }
  BeginOutput(stream);
  if (Sections.empty()) {
    CurrentSection = nullptr;
    CurrentLine = CurrentColumn = CurrentSource = 0;
    AddError(52);
    return false;
  }
  if (!ErrorOccurred && RefuseCodeOutsideSections()) return false;
  ReportStatus("Process fix ups");
  FixUpMode = 6;
  ResolveFixUps();
  ApplyByteDiffs();
  NumberSymbols();
  FixUpMode = 0;
  ReportStatus("Write image");
  const std::int64_t n = std::int64_t(Sections.size());
  // Symbol records hold the section number in 16 bits, and its topmost values have special
  // meanings: 0xFFFF is absolute and 0xFFFE is debugging information, both used below.
  if (n > 0x7FFE) {
    AddErrorText("Too many sections for COFF");
    return false;
  }
  const auto uninitialised = [](const TAssemblerSection& s) { return (s.Flags & 0x80) != 0; };
  for (auto& s : Sections)
    if (!uninitialised(*s)) s->FillInitialised();
  TBytes headers;
  // Running file offset, starting behind the 20-byte file header and the 40-byte section headers.
  // Data and then relocations of each section are counted here, and the later loop that writes
  // them has to keep the same order and sizes.
  std::int64_t p = 20 + 40 * n;
  std::vector<std::uint32_t> relocationCounts(std::size_t(n), 0);
  for (std::int64_t i = 0; i < n; ++i) {
    TAssemblerSection& s = *Sections[std::size_t(i)];
    s.Index = std::int32_t(i);
    std::string name = s.Name.substr(0, 8);
    name.resize(8, '\0');
    std::uint64_t characteristics = s.Flags & 0xFFFFFFFFu;
    // COFF stores the alignment as a 4-bit number, one more than the power of two: 16 is 2 to the
    // 4th, which gives 5 in 0x500000. Other values add no bits.
    switch (s.Alignment) {
      case 1: characteristics |= 0x100000; break;
      case 2: characteristics |= 0x200000; break;
      case 4: characteristics |= 0x300000; break;
      case 8: characteristics |= 0x400000; break;
      case 16: characteristics |= 0x500000; break;
      case 32: characteristics |= 0x600000; break;
      case 64: characteristics |= 0x700000; break;
      default: break;
    }
    headers.Text(name);
    // An empty section has no data and no relocations: 8 bytes of name, 28 zeros and the flags
    // still make up the 40 bytes of a header.
    if (s.ContentSize == 0) {
      headers.Zeros(28);
      headers.U32(characteristics);
      continue;
    }
    const std::int64_t size = s.Size();
    headers.U32(0);
    headers.U32(0);
    headers.U32(std::uint64_t(size));
    if (uninitialised(s)) {
      headers.U32(0);
    } else {
      headers.U32(std::uint64_t(p));
      p += size;
    }
    const std::size_t count = s.Relocations.size();
    if (count == 0) {
      headers.U32(0);
    } else {
      headers.U32(std::uint64_t(p));
      p += 10 * std::int64_t(count);
    }
    headers.U32(0);
    // The count field has 16 bits. From 65535 relocations on, it holds 65535, a flag marks the
    // overflow, and one more 10-byte record in front of the others carries the real count, hence
    // the extra 10 in p.
    if (count < 65535) {
      headers.U16(count);
      relocationCounts[std::size_t(i)] = std::uint32_t(count);
    } else {
      headers.U16(65535);
      relocationCounts[std::size_t(i)] = 65535;
      characteristics |= 0x1000000;
      p += 10;
    }
    headers.U16(0);
    headers.U32(characteristics);
  }
  if (p > 0xFFFFFFFFll) {
    AddErrorText("Object too large for COFF");
    return false;
  }
  // Symbols ahead of the user's own: .file takes 2 records, each section 2, and .absolut 1. With n
  // = 2, .file is 0, the sections are 2 and 4, .absolut is 6 and user symbols start at 7. The
  // relocations below compute their indices from this order.
  const std::int64_t symbolCount = SymbolTableCount + 2 * n + 3;
  TBytes out;
  out.U16(is64 ? 0x8664 : 0x14C);
  out.U16(std::uint64_t(n));
  out.U32(std::uint64_t(CurrentUnixTime()));
  out.U32(std::uint64_t(p));
  out.U32(std::uint64_t(symbolCount));
  out.U16(0);
  out.U16(is64 ? 4 : 0x104);
  out.Bytes(headers.b.data(), headers.Size());
  for (std::int64_t i = 0; i < n; ++i) {
    TAssemblerSection& s = *Sections[std::size_t(i)];
    if (s.ContentSize == 0 && s.Content.Size() == 0) continue;
    if (!uninitialised(s)) out.Bytes(s.Content.Memory(), std::size_t(s.Content.Size()));
    if (s.Relocations.size() >= 65535) {
      // The true count, this record included (as readers of the overflow
      // form expect).
      out.U32(s.Relocations.size() + 1);
      out.U32(0);
      out.U16(0);
    }
    for (TFixUp* f : s.Relocations) {
      CurrentSection = f->Section;
      CurrentLine = f->Line;
      CurrentColumn = f->Column;
      CurrentSource = f->Source;
      std::int64_t symbol;
      // Picks the symbol's own record, or else the record of the target section, of the fix-up's
      // section, or finally .absolut at 2 * n + 2.
      if (f->Symbol) symbol = f->Symbol->SymbolTableIndex + 2 * n + 3;
      else if (f->TargetSection) symbol = 2 * std::int64_t(f->TargetSection->Index) + 2;
      else if (f->Section) symbol = 2 * std::int64_t(f->Section->Index) + 2;
      else symbol = 2 * n + 2;
      // These flags ask for kinds of relocation that this writer has no COFF type for, so they end
      // in the error below. Flag 4 is supported and selects the types for an address relative to
      // the image base.
      const bool special = (f->Flags & (8 | 16 | 32 | 64 | 128 | 256)) != 0;
      const bool noBase = (f->Flags & 4) != 0;
      const bool relative = f->Relative || f->PlaceRelative;
      int type = -1;
      if (!special) {
        if (!is64) {
          // A 64-bit field in a 32-bit object is relocated through its low 32 bits, with the same
          // types as a 32-bit field.
          if (!relative && (f->Bits == 32 || f->Bits == 64)) type = noBase ? 7 : 6;
          else if (relative && f->Bits == 32) type = 0x14;
        } else {
          if (!relative && f->Bits == 32) type = noBase ? 3 : 2;
          else if (!relative && f->Bits == 64 && !noBase) type = 1;
          else if (relative && f->Bits == 32) type = 4;
        }
      }
      if (type < 0) {
        AddErrorText("Unsupported relocation type for COFF");
        // The record is still written, with type 0, so that the number of records agrees with the
        // section header. The reported error makes the result false.
        type = 0;
      }
      out.U32(std::uint64_t(f->Position));
      out.U32(std::uint64_t(symbol));
      out.U16(std::uint64_t(type));
    }
  }
  // Symbol table.
  TBytes strings;
  // Room for the table's size, which counts these 4 bytes too; the first long name is therefore at
  // offset 4.
  strings.U32(0);
  // Names of up to 8 characters stand in the record itself, and one of exactly 8, such as
  // @feat.00, has no terminating zero. A longer name is written as four zero bytes and its offset
  // in the string table.
  const auto name8 = [&](const std::string& name) {
    if (name.size() <= 8) {
      std::string t = name;
      t.resize(8, '\0');
      out.Text(t);
    } else {
      out.U32(0);
      out.U32(strings.Size());
      strings.Text(name);
      strings.U8(0);
    }
  };
  out.Text(std::string(".file\0\0\0", 8));
  out.U32(0);
  // Section number 0xFFFE marks a debugging entry, and class 103 a source file name. The name
  // follows in one auxiliary record of 18 bytes, which is why it is cut there.
  out.U16(0xFFFE);
  out.U16(0);
  out.U8(103);
  out.U8(1);
  std::string file = FirstFileName(*this).substr(0, 18);
  file.resize(18, '\0');
  out.Text(file);
  for (std::int64_t i = 0; i < n; ++i) {
    const TAssemblerSection& s = *Sections[std::size_t(i)];
    std::string name = s.Name.substr(0, 8);
    name.resize(8, '\0');
    out.Text(name);
    out.U32(0);
    out.U16(std::uint64_t(i + 1));
    out.U16(0);
    out.U8(3);
    out.U8(1);
    // The section's auxiliary record: length, relocation count and 12 zeros make up the 18 bytes
    // of a symbol record.
    out.U32(std::uint64_t(s.ContentSize));
    out.U16(s.ContentSize == 0 ? 0 : relocationCounts[std::size_t(i)]);
    out.Zeros(12);
  }
  out.Text(std::string(".absolut", 8));
  out.U32(0);
  out.U16(0xFFFF);
  out.U16(0);
  out.U8(3);
  out.U8(0);
  // The order and the filter have to agree with the numbering in SymbolTableIndex, since the
  // relocations above already refer to it.
  for (auto& sp : UserSymbols) {
    const TUserSymbol& s = *sp;
    if (!s.InSymbolTable) continue;
    name8(s.External || s.Public ? s.WrittenName : UpperCase(s.Name));
    out.U32(std::uint64_t(s.Offset));
    // Section number 0 stands for an undefined symbol, which is how externals are written; real
    // sections count from 1. The feature symbol has no section of its own and is given number 1.
    std::uint64_t section = 0;
    if (!s.External && s.Section) section = SectionIndex(s.Section) + 1;
    else if (&s == feature) section = 1;
    out.U16(section);
    out.U16(0);
    // Class 2 is visible to other objects, class 3 only within this one.
    out.U8(s.External || s.Public ? 2 : 3);
    out.U8(0);
  }
  strings.Patch(0, strings.Size(), 4);
  out.Bytes(strings.b.data(), strings.Size());
  Flush(stream, out);
  CurrentSection = nullptr;
  CurrentLine = CurrentColumn = CurrentSource = 0;
  return (stream->Size() > 0 || FinalSize == 0) && !ErrorOccurred;
}

// ---------------------------------------------------------------------------
// ELF
// ---------------------------------------------------------------------------

namespace {

// A section of the output file. FromSection marks those copied from the program's own sections,
// and only these get a SymbolIndex other than -1. Offset is set during file layout, and so is
// Size, except for a section of reserved space, whose size is set when it is added.
struct TELFSection {
  bool FromSection = false;
  std::string Name;
  std::int32_t SymbolIndex = -1;
  std::vector<std::uint8_t> Data;
  std::uint32_t NameOffset = 0;
  std::uint32_t SectionType = 0;
  std::uint64_t Flags = 0, Address = 0, Offset = 0, Size = 0;
  std::uint32_t Link = 0, Info = 0;
  std::uint64_t AddressAlignment = 0, EntrySize = 0;
};

}  // namespace

bool TAssembler::WriteELF(gd::Stream* stream, bool x86_64, bool x32) {
  if (!stream) return false;
  // x32 uses the 32-bit file layout but the x86-64 machine number, relocation types and records
  // with addends. Conditions on layout therefore test elf64, and those on relocations test x86_64.
  const bool elf64 = x86_64 && !x32;
  Origin = 0;
  Assemble();
  if (!ErrorOccurred && RefuseCodeOutsideSections()) return false;
  ReportStatus("Process fix ups");
  FixUpMode = 7;
  ResolveFixUps();
  ApplyByteDiffs();
  NumberSymbols();
  FixUpMode = 0;
  BeginOutput(stream);
  if (ErrorOccurred) return false;
  std::vector<TELFSection> out;
  std::vector<std::uint8_t> shstrtab{0};
  // Returns the section's index, which stays valid. A reference into out may not, because adding a
  // section can move the array.
  const auto addSection = [&](bool fromSection, const std::string& name, std::uint32_t type, std::uint64_t flags,
                              std::uint32_t link, std::uint32_t info, std::uint64_t align, std::uint64_t entsize) {
    TELFSection s;
    s.FromSection = fromSection;
    s.Name = name;
    s.NameOffset = std::uint32_t(shstrtab.size());
    shstrtab.insert(shstrtab.end(), name.begin(), name.end());
    shstrtab.push_back(0);
    s.SectionType = type;
    s.Flags = flags;
    s.Link = link;
    s.Info = info;
    s.AddressAlignment = align;
    s.EntrySize = entsize;
    out.push_back(std::move(s));
    return std::uint32_t(out.size() - 1);
  };
  const std::uint32_t n = std::uint32_t(Sections.size());
  // ELF keeps index 0 for an empty entry, so the program's section i lands at i + 1.
  addSection(false, "", 0, 0, 0, 0, 0, 0);
  bool noteGNUStack = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    TAssemblerSection& s = *Sections[i];
    s.Index = std::int32_t(i);
    noteGNUStack |= s.Name == ".note.GNU-stack";
    // A section of reserved space only is written without contents
    // (SHT_NOBITS), whatever its size.
    const bool noBits = s.Content.Size() == 0 && s.Size() > 0;
    s.ELFIndex = std::int32_t(addSection(true, s.Name, noBits ? 8 : 1, s.Flags, 0, 0, 16, 0));
    if (noBits) {
      out.back().Size = std::uint64_t(s.Size());
      continue;
    }
    s.FillInitialised();
    out.back().Data.assign(s.Content.Bytes().begin(), s.Content.Bytes().end());
  }
  const std::uint32_t shstrtabIndex = addSection(false, ".shstrtab", 3, 0, 0, 0, 1, 0);
  // The link to .strtab is given before that section exists: the empty entry is 0, the program's
  // sections are 1 to n, .shstrtab is n + 1, .symtab n + 2 and .strtab n + 3. Adding a section in
  // between would break this number.
  const std::uint32_t symtabIndex = addSection(false, ".symtab", 2, 0, n + 3, 0, elf64 ? 8 : 4, elf64 ? 24 : 16);
  const std::uint32_t strtabIndex = addSection(false, ".strtab", 3, 0, 0, 0, 1, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    TAssemblerSection& s = *Sections[i];
    s.ELFRelocationIndex = -1;
    if (s.Relocations.empty()) continue;
    // The link names the symbol table and the info field the section to be patched. Type 4 records
    // have an addend and type 9 records have none, which accounts for the sizes of 24, 12 and 8
    // bytes.
    s.ELFRelocationIndex = std::int32_t(addSection(false, (x86_64 ? ".rela" : ".rel") + s.Name, x86_64 ? 4 : 9, 0,
                                                   symtabIndex, std::uint32_t(s.ELFIndex), elf64 ? 8 : 4,
                                                   elf64 ? 24 : x32 ? 12 : 8));
  }
  // An object without this note makes the linker give the program an
  // executable stack (and warn about it).
  if (!noteGNUStack) addSection(false, ".note.GNU-stack", 1, 0, 0, 0, 1, 0);
  // Section indices from 0xFF00 on are reserved in ELF.
  if (out.size() >= 0xFF00) {
    AddErrorText("Too many sections for ELF");
    return false;
  }
  // Copied only now, when the names of all sections have been added.
  out[shstrtabIndex].Data = shstrtab;
  // Symbol table and string table.
  std::vector<std::uint8_t> strtab{0};
  TStringIntegerPairHashMap written;
  // Returns the offset of a name in .strtab and stores equal names once. Offset 0 is the empty
  // name.
  const auto addString = [&](const std::string& name) -> std::uint32_t {
    if (name.empty()) return 0;
    const std::int64_t known = written.GetValue(name);
    if (known >= 0) return std::uint32_t(known);
    const std::uint32_t at = std::uint32_t(strtab.size());
    strtab.insert(strtab.end(), name.begin(), name.end());
    strtab.push_back(0);
    written.Add(name, at);
    return at;
  };
  TBytes sym;
  std::uint32_t symbolCount = 0;
  // The 64-bit record (24 bytes) orders its fields differently from the 32-bit one (16 bytes), so
  // the two are written separately. The return value is the new symbol's index.
  const auto addSymbol = [&](std::uint32_t name, std::uint64_t value, std::uint8_t info, std::uint16_t section) {
    if (elf64) {
      sym.U32(name);
      sym.U8(info);
      sym.U8(0);
      sym.U16(section);
      sym.U64(value);
      sym.U64(0);
    } else {
      sym.U32(name);
      sym.U32(value);
      sym.U32(0);
      sym.U8(info);
      sym.U8(0);
      sym.U16(section);
    }
    return symbolCount++;
  };
  // Symbol 0 must be the empty one. Branches to plain numbers refer to it.
  addSymbol(0, 0, 0, 0);
  addSymbol(addString(FirstFileName(*this)), 0, 4, 0xFFF1);
  // Unnamed section symbols, type 3, serve as targets for relocations that have no symbol of their
  // own. They are local and so have to come before the globals.
  for (std::uint32_t i = 0; i < out.size(); ++i)
    if (out[i].FromSection) out[i].SymbolIndex = std::int32_t(addSymbol(0, 0, 3, std::uint16_t(i)));
  std::uint32_t firstGlobal = 0;
  bool anyGlobal = false;
  // Locals are written in the first pass and globals in the second, because ELF wants the locals
  // first and records where the globals start. The binding goes into the upper 4 bits of the info
  // byte: a global of type 6 (thread-local) gives 16 + 6 = 22.
  for (int global = 0; global < 2; ++global) {
    for (auto& sp : UserSymbols) {
      TUserSymbol& s = *sp;
      if (!s.InSymbolTable || (s.External || s.Public) != (global == 1)) continue;
      const std::uint8_t type = s.Section && (s.Section->Flags & 0x400) ? 6 : 0;
      const std::uint16_t section =
          !s.External && s.Section && SectionIndex(s.Section) < n ? std::uint16_t(s.Section->ELFIndex) : 0;
      const std::uint32_t index =
          addSymbol(addString(s.WrittenName), s.External ? 0 : std::uint64_t(s.Offset), std::uint8_t(global * 16 + type),
                    section);
      s.ELFSymbolIndex = std::int32_t(index);
      if (global && !anyGlobal) {
        anyGlobal = true;
        firstGlobal = index;
      }
    }
  }
  // Index of the first global symbol. Without globals it is one past the last local, which is the
  // symbol count.
  out[symtabIndex].Info = anyGlobal ? firstGlobal : symbolCount;
  out[symtabIndex].Data = std::move(sym.b);
  out[strtabIndex].Data = std::move(strtab);
  // Relocation records. RELA records carry the fix-up's value as the addend,
  // and the field itself holds 0; REL records keep the value in the field.
  for (std::uint32_t i = 0; i < n; ++i) {
    TAssemblerSection& s = *Sections[i];
    if (s.ELFRelocationIndex < 0) continue;
    TBytes rel;
    // This is the output's copy of the bytes, so clearing fields in it leaves the section's own
    // content as it was.
    auto& content = out[std::size_t(s.ELFIndex)].Data;
    for (TFixUp* f : s.Relocations) {
      CurrentSection = f->Section;
      CurrentLine = f->Line;
      CurrentColumn = f->Column;
      CurrentSource = f->Source;
      const TAssemblerSection& target = f->TargetSection ? *f->TargetSection : s;
      // A branch to a number is relocated against the absolute symbol 0.
      std::int64_t symbol = f->Symbol         ? f->Symbol->ELFSymbolIndex
                            : f->NumberTarget ? 0
                                              : out[std::size_t(target.ELFIndex)].SymbolIndex;
      const std::uint32_t flags = std::uint32_t(f->Flags);
      // No special flag among the low nine bits. Flag 4, which COFF output accepts, also makes a
      // fix-up not plain here and so leads to the error below.
      const bool plain = (flags & 0x1FF) == 0;
      const bool relative = f->Relative || f->PlaceRelative;
      // Stays -1 when no relocation type fits the width and flags, and is then reported after the
      // selection. Type numbers have different meanings for x86-64 and i386, hence the separate
      // tables.
      int type = -1;
      if (x86_64) {
        if (relative) {
          switch (f->Bits) {
            case 8: if (plain) type = 15; break;
            case 16: if (plain) type = 13; break;
            case 32:
              if (flags & (8 | 16)) type = 9;
              else if (flags & 128) type = 4;
              else if (flags & 64) type = 22;
              else if (plain) type = 2;
              break;
            case 64:
              if (flags & (8 | 16)) type = 28;
              else if (plain) type = 24;
              break;
            default: break;
          }
        } else {
          switch (f->Bits) {
            case 8: if (plain) type = 14; break;
            case 16: if (plain) type = 12; break;
            case 32:
              if (flags & 8) type = 3;
              else if (flags & 16) type = 26;
              else if (plain) type = f->SignExtended ? 11 : 10;  // R_X86_64_32S, R_X86_64_32
              break;
            case 64:
              if (flags & 8) type = 27;
              else if (flags & 16) type = 29;
              else if (flags & 32) type = 25;
              else if (plain) type = 1;
              break;
            default: break;
          }
        }
      } else if (f->Bits == 64) {
        AddErrorText("ELF32 doesn't support 64-bit relocations");
        type = 0;
      } else if (relative) {
        if (f->Bits == 8 && plain) {
          type = 23;
          AddWarningText("8-bit relocations in ELF32 are a GNU extension");
        } else if (f->Bits == 16 && plain) {
          type = 21;
          AddWarningText("16-bit relocations in ELF32 are a GNU extension");
        } else if (f->Bits == 32) {
          if (flags & 128) type = 4;
          else if (plain) type = 2;
        }
      } else {
        if (f->Bits == 8 && plain) {
          type = 22;
          AddWarningText("8-bit relocations in ELF32 are a GNU extension");
        } else if (f->Bits == 16 && plain) {
          type = 20;
          AddWarningText("16-bit relocations in ELF32 are a GNU extension");
        } else if (f->Bits == 32) {
          if (flags & 8) type = 3;
          else if (flags & 16) type = 10;
          else if (flags & 32) type = 9;
          else if (flags & 256) type = 15;
          else if (plain) type = 1;
        }
      }
      if (type < 0 || symbol < 0) {
        AddErrorText("Unsupported relocation type for ELF");
        if (type < 0) type = 0;
        if (symbol < 0) symbol = 0;
      }
      std::int64_t addend = 0;
      if (x86_64) {
        addend = f->Value;
        // Width of the field in bytes. It is cleared only if it lies wholly inside the stored
        // data, which is empty for a section of reserved space.
        const std::int64_t w = f->Bits / 8;
        if (f->Position >= 0 && f->Position + w <= std::int64_t(content.size()))
          std::fill_n(content.begin() + f->Position, w, 0);
      }
      if (elf64) {
        rel.U64(std::uint64_t(f->Position));
        // Symbol and type share one number, split at bit 32 in the 64-bit form and at bit 8 in the
        // other: symbol 7 with type 2 becomes 0x702 in ELF32.
        rel.U64((std::uint64_t(symbol) << 32) | std::uint32_t(type));
        rel.U64(std::uint64_t(addend));
      } else {
        rel.U32(std::uint64_t(f->Position));
        rel.U32((std::uint64_t(symbol) << 8) | (std::uint32_t(type) & 0xFF));
        if (x32) rel.U32(std::uint64_t(addend));
      }
    }
    out[std::size_t(s.ELFRelocationIndex)].Data = std::move(rel.b);
  }
  CurrentSection = nullptr;
  // File layout.
  TBytes file;
  const std::size_t headerSize = elf64 ? 64 : 52, entrySize = elf64 ? 64 : 40;
  file.Zeros(headerSize);
  // Brings the 52-byte header of ELF32 up to 64, so the section headers start at 64 in both forms.
  // Their space is only reserved here and filled in after the offsets are known.
  file.PadTo(AlignUp(std::int64_t(file.Size()), 16));
  const std::size_t sectionHeaders = file.Size();
  file.Zeros(entrySize * out.size());
  for (auto& s : out) {
    file.PadTo(std::size_t(AlignUp(std::int64_t(file.Size()), 16)));
    // Reserved space takes no bytes in the file. It keeps the size set earlier and only notes its
    // position.
    if (s.SectionType == 8) {
      s.Offset = file.Size();
      continue;
    }
    if (s.Data.empty()) {
      s.Offset = s.Size = 0;
      continue;
    }
    s.Offset = file.Size();
    s.Size = s.Data.size();
    file.Bytes(s.Data.data(), s.Data.size());
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    const TELFSection& s = out[i];
    TBytes e;
    e.U32(s.NameOffset);
    e.U32(s.SectionType);
    if (elf64) {
      e.U64(s.Flags);
      e.U64(s.Address);
      e.U64(s.Offset);
      e.U64(s.Size);
      e.U32(s.Link);
      e.U32(s.Info);
      e.U64(s.AddressAlignment);
      e.U64(s.EntrySize);
    } else {
      e.U32(s.Flags);
      e.U32(s.Address);
      e.U32(s.Offset);
      e.U32(s.Size);
      e.U32(s.Link);
      e.U32(s.Info);
      e.U32(s.AddressAlignment);
      e.U32(s.EntrySize);
    }
    std::copy(e.b.begin(), e.b.end(), file.b.begin() + std::ptrdiff_t(sectionHeaders + i * entrySize));
  }
  TBytes h;
  h.U8(0x7F);
  h.Text("ELF");
  h.U8(elf64 ? 2 : 1);
  h.U8(1);
  h.U8(1);
  // Completes the 16 identification bytes: 4 of signature, 3 of class, byte order and version, and
  // 9 zeros.
  h.Zeros(9);
  h.U16(1);
  h.U16(x86_64 ? 62 : 3);
  h.U32(1);
  if (elf64) {
    h.U64(0);
    h.U64(0);
    h.U64(sectionHeaders);
  } else {
    h.U32(0);
    h.U32(0);
    h.U32(sectionHeaders);
  }
  h.U32(0);
  h.U16(headerSize);
  h.U16(0);
  h.U16(0);
  h.U16(entrySize);
  h.U16(out.size());
  h.U16(shstrtabIndex);
  // Goes over the zeros reserved at the start of the file; the section header offset in it was
  // fixed by the layout above.
  std::copy(h.b.begin(), h.b.end(), file.b.begin());
  Flush(stream, file);
  return (stream->Size() > 0 || FinalSize == 0) && !ErrorOccurred;
}

// ---------------------------------------------------------------------------
// OMF import/export definitions
// ---------------------------------------------------------------------------

bool TAssembler::WriteOMF(gd::Stream* stream) {
  if (!stream) return false;
  Origin = 0;
  Assemble();
  FixUpMode = 8;
  ResolveFixUps();
  NumberSymbols();
  FixUpMode = 0;
  BeginOutput(stream);
  TBytes out;
  // Writes type, length, data and checksum. The length counts the checksum byte too, so 5 bytes of
  // data give 6. The checksum makes the sum of the record's bytes 0 modulo 256, so it has to be
  // computed after type and length are in place.
  const auto record = [&](std::uint8_t type, const TBytes& data) {
    const std::size_t start = out.Size();
    out.U8(type);
    out.U16(data.Size() + 1);
    out.Bytes(data.b.data(), data.Size());
    std::uint8_t sum = 0;
    for (std::size_t i = start; i < out.Size(); ++i) sum = std::uint8_t(sum + out.b[i]);
    out.U8(std::uint8_t(-sum));
  };
  // Counted strings hold at most 255 characters; longer names are cut.
  const auto counted = [](TBytes& data, const std::string& s) {
    const std::string t = s.substr(0, 255);
    data.U8(t.size());
    data.Text(t);
  };
  TBytes header;
  counted(header, FirstFileName(*this));
  record(0x80, header);
  TBytes translator;
  translator.U8(0);
  translator.U8(0);
  translator.Text("ORVEL");
  record(0x88, translator);
  for (const auto& item : Imports) {
    // An import without a library has nothing to be linked to here and gets no record.
    if (item.LibraryName.empty()) continue;
    TBytes d;
    d.U8(0);
    d.U8(0xA0);
    d.U8(1);
    d.U8(0);
    counted(d, item.Name);
    counted(d, item.LibraryName);
    const TUserSymbol* s = Symbol(item.SymbolIndex);
    // Without a symbol an empty string is written, which is a single count byte of 0, so the
    // record keeps its number of fields.
    counted(d, s ? UpperCase(s->Name) : std::string());
    record(0x88, d);
  }
  for (const auto& item : Exports) {
    TBytes d;
    d.U8(0);
    d.U8(0xA0);
    d.U8(2);
    d.U8(0);
    counted(d, item.Name);
    const TUserSymbol* s = Symbol(item.SymbolIndex);
    counted(d, s ? UpperCase(s->Name) : std::string());
    record(0x88, d);
  }
  Flush(stream, out);
  return (stream->Size() > 0 || FinalSize == 0) && !ErrorOccurred;
}

// ---------------------------------------------------------------------------
// TRI
// ---------------------------------------------------------------------------

bool TAssembler::WriteTRI(gd::Stream* stream) {
  if (!stream) return false;
  Origin = 0;
  Assemble();
  // After an assembly or fix-up error nothing is written and the stream is not emptied, unlike in
  // the COM and OMF writers.
  if (!ErrorOccurred) {
    FixUpMode = 9;
    ResolveFixUps();
    ApplyByteDiffs();
    NumberSymbols();
    FixUpMode = 0;
  }
  if (!ErrorOccurred) {
    BeginOutput(stream);
    // The stored length includes the closing zero: "abc" is written as 4, the three letters and 0.
    const auto triString = [](TBytes& b, const std::string& s) {
      b.U32(s.size() + 1);
      b.Text(s);
      b.U8(0);
    };
    TBytes fixups;
    std::uint64_t fixupCount = 0, symbolCount = 0;
    for (const auto& fp : FixUps) {
      const TFixUp& f = *fp;
      // The format describes one flat image, so only 32-bit fix-ups outside sections are listed.
      if (f.Bits != 32 || !f.Expression || f.Section) continue;
      // The image's own labels move with its base; an external or imported
      // symbol is named. Differences of labels are constants (resolved).
      const TRelocatableForm form = RelocatableForm(f);
      if (form.Kind != TRelocatableForm::Absolute && form.Kind != TRelocatableForm::PlaceRelative) continue;
      TUserSymbol* s = form.Symbol;
      const bool relative = f.Relative || form.Kind == TRelocatableForm::PlaceRelative;
      // A distance between two places in the image stays the same wherever it is loaded, so such
      // records are written only on request.
      if (!form.External && relative && !TRIRelativeFixUps) continue;
      // Type 1 moves with the image's own base, type 2 names an external symbol, and type 3 names
      // a library and an entry in it. The type decides how many strings follow the fixed fields.
      const std::uint8_t type = !form.External ? 1 : s->SymbolType == ustImport ? 3 : 2;
      ++fixupCount;
      fixups.U8(type);
      fixups.U8(32);
      fixups.U8(relative ? 1 : 0);
      fixups.U32(std::uint64_t(f.Position));
      if (type == 2) triString(fixups, s->WrittenName);
      if (type == 3) {
        // An index outside the import list gives two empty strings, so a reader still finds the
        // fields it expects.
        const TAssemblerImport* item = s->ImportIndex >= 0 && std::size_t(s->ImportIndex) < Imports.size()
                                           ? &Imports[std::size_t(s->ImportIndex)]
                                           : nullptr;
        triString(fixups, item ? item->LibraryName : std::string());
        triString(fixups, item ? item->Name : std::string());
      }
    }
    TBytes symbols;
    for (const auto& sp : UserSymbols) {
      if (!sp->Public) continue;
      ++symbolCount;
      triString(symbols, sp->WrittenName);
      symbols.U32(std::uint64_t(sp->Offset));
    }
    TBytes out;
    out.Text(std::string("TRI\0", 4));
    out.U32(std::uint64_t(CodeStream.Size()));
    // The full size in memory, which can exceed the stored code by its reserved space.
    out.U32(std::uint64_t(FinalSize));
    out.U32(fixupCount);
    out.U32(symbolCount);
    // Offsets of the fix-up and symbol tables, patched below at 20 and 24 once they are known. The
    // header is 28 bytes long, so with 100 bytes of code the fix-ups start at 128.
    out.U32(0);
    out.U32(0);
    out.Bytes(CodeStream.Memory(), std::size_t(CodeStream.Size()));
    out.Patch(20, out.Size(), 4);
    out.Bytes(fixups.b.data(), fixups.Size());
    out.Patch(24, out.Size(), 4);
    out.Bytes(symbols.b.data(), symbols.Size());
    Flush(stream, out);
  }
  return (stream->Size() > 0 || FinalSize == 0) && !ErrorOccurred;
}

}  // namespace gd::orvel
