// The executable export: a copy of a glimmerdock executable that carries a
// demo, without the build's debug information. The copy gets the scrambled demo-data blob (runtime/DemoData.h) as a
// non-loaded ELF section ".demodat", and its editor start-up, framed by the
// "APPLICATIONCODE" marker block (platform/MarkerBlock.h), is filled with
// 0x90 so that the copy can only play.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ExecutableImage.h"
#include "runtime/DemoData.h"

namespace gd {

using platform::AlignUp;

// A failed export. The message is always "Error!"; Detail() says what failed.
class EExportEXE : public std::runtime_error {
 public:
  explicit EExportEXE(std::string detail)
      : std::runtime_error("Error!"), detail_(std::move(detail)) {}
  const std::string& Detail() const { return detail_; }

 private:
  std::string detail_;
};

// Fills the marker blocks of `image` (an ELF executable; `info` its headers)
// with 0x90: first "EXPORTCODE", then "APPLICATIONCODE". Only sections with
// SHF_EXECINSTR are searched. Each prefix must frame exactly one block: one
// begin text, one end text after it in the same section, each right behind
// the jump over it that GD_MARKED_FLAG_BLOCK emits. "EXPORTCODE" may be
// absent (it frames code of the editor module, not of the executable);
// "APPLICATIONCODE" may be absent only from an image that already carries a
// demo section (a demo exported before, whose block is already filled).
// Anything else throws EExportEXE before a byte is changed. Returns the
// number of blocks filled.
int FillMarkerBlocks(std::vector<std::uint8_t>& image, const platform::ElfImageInfo& info);

// The exported executable built from `image` (the bytes of a glimmerdock
// executable) and a ZIP archive holding the project: the blob (width,
// height, zip) scrambled into ".demodat" (an existing one is replaced), the
// marker blocks filled, the sections no player reads (debug information, the
// static symbol table) left out. Throws EExportEXE when `image` is not a 64-bit x86
// ELF executable with sections, or its marker blocks are not as required.
std::vector<std::uint8_t> BuildExportImage(std::span<const std::uint8_t> image, std::int32_t width,
                                           std::int32_t height, std::span<const std::uint8_t> zip);

// Writes the exported executable to `target`: built from the executable file
// `source` (the running program when empty), written to a temporary file in
// the target's folder with mode 0755 and renamed over `target`. On any
// failure `target` is left as it was and no temporary file remains. The
// source, like the running program, is an input: a target that is either
// is refused (platform::EOutputRefused). File errors pass as the platform
// layer's errors, all others as EExportEXE.
void ExportEXE(const std::filesystem::path& target, std::int32_t width, std::int32_t height,
               std::span<const std::uint8_t> zip, const std::filesystem::path& source = {});

}  // namespace gd
