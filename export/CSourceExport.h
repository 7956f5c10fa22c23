// The C source export: the open project as the C source of a standalone
// intro player, with binary side files packed by an assembled data object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/ShaderProgramBuild.h"

namespace gd {

class ECSourceExport : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One binary blob of the data object: its C name (also the public symbol,
// once more with a leading "_") and its side file, both generated names.
struct TCSourceBlob {
  std::string Name;
  std::string FileName;
  std::vector<std::uint8_t> Data;
};

// The assembly text of the data object: one writable, 16-byte aligned
// ".data" section holding every blob at a 16-byte boundary, with its two
// public names and ".incbin" of its side file.
std::string MakeDataAssemblySource(const std::vector<TCSourceBlob>& blobs, bool elf32);

// Writes the blobs' side files and "data.asm" into folder and assembles it
// with the x86 assembler into "data.o". Throws ECSourceExport with the
// assembler's messages on failure.
void WriteDataObject(const std::filesystem::path& folder, const std::vector<TCSourceBlob>& blobs, bool elf32);

}  // namespace gd

namespace gd {

// Progress of the generator: done out of total (fractions of the whole run).
using TCSourceExportProgress = std::function<void(double done, double total)>;

// What the generator decided, for its caller and the tests.
struct TCSourceExportResult {
  std::string SoundVariant;  // "ogg", "pcm" or "none"
  // Why an Ogg Vorbis song went in as PCM (OggSongIntroMismatch), else "".
  std::string SoundNote;
  std::vector<std::string> SideFiles;  // moved into the target folder beside the C file
  std::int32_t EndTick = 0;
  // The stages as the C file holds them (prepared and minified), for
  // CheckShaderPrograms: the intro compiles these texts.
  std::vector<TShaderStageTexts> Shaders;
  // What the export's own shader check said of Shaders (ShadersChecked):
  // CSourceExportWarnings takes these rather than building them again.
  bool ShadersChecked = false;
  std::vector<std::string> ShaderWarnings;
  // What the intro leaves out of the project (CSourceExportOmissions).
  std::vector<std::string> Omissions;
};

// Generates the C source of a standalone intro player for Project into
// lines (one line per entry): configuration macros, flags,
// record types, the prepared and minified shader stages, the packed envelope
// and camera-path planes, the scene, shader, FBO, SSBO and track records, the
// music reference, the end time and the built-in identifier table. The C
// file fileName (the lines) and the side files (blobs, "data.asm", "data.o",
// "build.sh") are made in a fresh work folder inside folder and moved into
// folder together only when everything succeeded, so a failed export leaves
// folder as it was (platform::StagedFiles). A C file named through a
// symbolic link goes where the link points, its side files beside it. The
// caller holds ProjectLock. Throws ECSourceExport (shader preparation and
// minifier errors included, and a shader that builds as written but not
// minified, named with its stage), platform::ESystemError for file errors,
// platform::EOutputRefused for an output that may not be written (a
// device, a folder, a read-only file) and EExportRefused for a side file
// that would land on projectFile or a file it reads (CheckExportTarget).
TCSourceExportResult ExportProjectAsCSource(const std::filesystem::path& folder, const std::string& fileName,
                                            std::vector<std::string>& lines,
                                            const TCSourceExportProgress& progress = {}, bool elf32 = false,
                                            const std::filesystem::path& projectFile = {});

// The build script written beside the C file: the gcc and tcc command
// lines that build the intro (named after the C file without ".c") from
// fileName and data.o; with elf32 for 32-bit builds (-m32).
std::string MakeBuildScript(const std::string& fileName, bool elf32);

}  // namespace gd
