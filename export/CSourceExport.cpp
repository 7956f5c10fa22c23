/*
 * Turns the global project into a C program, an object file with its binary data and a build
 * script. ExportProjectAsCSource prepares and minifies the shaders, then writes the tables into
 * one text stream while larger contents collect as blobs, and ends with the player's source. The
 * blobs become data.o through MakeDataAssemblySource and the built-in assembler. The order of the
 * output matters: an array has to appear in the C text before the record that points to it, and
 * the sound has to be the first blob. Results are made in a work folder and reach the target
 * folder together in one commit, after the checks have passed.
 */
#include "export/CSourceExport.h"

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "asm/ORVELCore.h"
#include "base/LZMA.h"
#include "base/Stream.h"
#include "export/CSourceExportSupport.h"
#include "export/CSourcePlayer.h"
#include "export/ExportChecks.h"
#include "platform/Files.h"
#include "project/EnginePattern.h"
#include "project/EngineTrack.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"
#include "project/ResampleImageRGBA.h"
#include "runtime/ShaderProgramBuild.h"
#include "shadersource/GLSLMinifier.h"
#include "shadersource/ShaderSourcePreparation.h"

namespace gd {

namespace fs = std::filesystem;

namespace {

// Guards text that is pasted into the assembler source without escaping: ASCII letters, digits and
// underscores, plus dots for file names. "FBO0CompressedData" passes as a symbol,
// "fbo0compresseddata.bin" passes only as a file name, and an empty name or one with a leading
// digit fails both ways.
bool IsGeneratedName(const std::string& name, bool fileName) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    (fileName && c == '.');
    if (!ok) return false;
  }
  return !(name[0] >= '0' && name[0] <= '9');
}

// Only into the export's own work folder (made empty by StagedFiles): the
// files reach the user's folder by StagedFiles::Commit, which applies the
// output rules of platform/Files.
void WriteFile(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closed before the test, so that an error while the last buffered bytes are flushed is noticed
  // too.
  f.close();
  if (!f) throw ECSourceExport("cannot write " + path.string());
}

}  // namespace

// Builds the assembler text alone and touches no file. Each blob must have its contents in a file
// of its FileName by the time the text is assembled.
std::string MakeDataAssemblySource(const std::vector<TCSourceBlob>& blobs, bool elf32) {
  std::string s;
  s += ".cpu(all)\n";
  s += elf32 ? ".target(elf32)\n" : ".target(elf64)\n";
  s += "SectionFlagWrite = 1\nSectionFlagAlloc = 2\n";
  for (const auto& blob : blobs) {
    if (!IsGeneratedName(blob.Name, false) || !IsGeneratedName(blob.FileName, true))
      throw ECSourceExport("data object: unusable blob name");
    // Each blob is published under its plain name and with a leading underscore. Both labels stand
    // at the same address, so either spelling in a C compiler's symbol reference finds the data.
    s += ".public(" + blob.Name + " = \"" + blob.Name + "\")\n";
    s += ".public(_" + blob.Name + " = \"_" + blob.Name + "\")\n";
  }
  s += ".section(\".data\", SectionFlagWrite | SectionFlagAlloc) {\n";
  for (const auto& blob : blobs) {
    s += ".align(16)\n" + blob.Name + ":\n_" + blob.Name + ":\n";
    // An empty blob keeps its labels but includes nothing, so its symbol exists with no bytes
    // behind it.
    if (!blob.Data.empty()) s += ".incbin(\"" + blob.FileName + "\")\n";
  }
  s += "}\n";
  // An empty note section: the linker then keeps the stack non-executable.
  s += ".section(\".note.GNU-stack\", 0) {\n}\n";
  return s;
}

void WriteDataObject(const fs::path& folder, const std::vector<TCSourceBlob>& blobs, bool elf32) {
  const std::string source = MakeDataAssemblySource(blobs, elf32);
  for (const auto& blob : blobs) WriteFile(folder / blob.FileName, blob.Data.data(), blob.Data.size());
  WriteFile(folder / "data.asm", source.data(), source.size());
  orvel::TAssembler as;
  as.ParseFile((folder / "data.asm").string());
  // The object names its source file (ELF STT_FILE) as the user assembles
  // it, beside the blobs: the folder it was made in (a work folder with a
  // random name) must not reach the object, so that two exports of one
  // project are the same bytes.
  if (!as.FileNames.empty()) as.FileNames.front() = "data.asm";
  MemoryStream out;
  // The object is built in memory first, so a failed assembly raises the assembler's message and
  // leaves no partial data.o.
  if (!as.Write(&out)) throw ECSourceExport("data.asm: " + as.ErrorText);
  WriteFile(folder / "data.o", out.Memory(), static_cast<std::size_t>(out.Size()));
}


// ---------------------------------------------------------------- the generator

namespace {

// The engine's built-in shader identifiers, kept by the minifier.
constexpr const char* kBuiltInIdentifiers[] = {
    "notesbitmap", "ifbo", "ssbo", "uCameraMatrix3x3", "uCameraMatrix4x4", "uCameraModelMatrix",
    "uCameraViewMatrix", "uCameraProjectionMatrix", "uCameraPosition", "iteration", "frameNumber",
    "mipMapLevel", "resolution", "mouse", "mouseExt", "time", "deltaTime", "font8x8", "font8x8raw",
    "textBuffer", "monoBitmap", "mono3DBitmap"};

bool IsWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when name occurs in text as a whole identifier.
bool ContainsWord(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  // Steps on by one character after a hit that is part of a longer word. Looking for "fbo1" in
  // "fbo12 fbo1a fbo1" rejects the first two hits, because '2' and 'a' follow, and accepts the
  // last one at the end of the text.
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const bool before = at > 0 && IsWordCharacter(text[at - 1]);
    const std::size_t end = at + name.size();
    const bool after = end < text.size() && IsWordCharacter(text[end]);
    if (!before && !after) return true;
  }
  return false;
}

// A pool of NUL-terminated strings addressed by offset; offset 0 is the
// empty string.
class TNamePool {
 public:
  // Returns the offset where the name starts. In a fresh pool Add("e1") returns 1 and the next
  // call returns 4, after two characters and the NUL. Equal names are not merged; each call
  // appends its own copy.
  std::uint32_t Add(const std::string& name) {
    const std::uint32_t at = static_cast<std::uint32_t>(text_.size());
    text_ += name;
    text_ += '\0';
    return at;
  }
  const std::string& Text() const { return text_; }

 private:
  // The leading NUL takes offset 0, so no added name can get it.
  std::string text_ = std::string(1, '\0');
};

// A character array as C literals, at most about 100 bytes of text per line.
void EmitCharArray(std::ostringstream& c, const char* name, const std::string& bytes) {
  // One byte more than the content, for the NUL that C adds after a string literal: a pool of 4
  // bytes gives an array of 5.
  c << "static const char " << name << "[" << (bytes.size() + 1) << "] =\n";
  std::size_t at = 0;
  // Runs at least once, so empty content still gets an empty literal and the declaration keeps its
  // initializer.
  do {
    std::size_t end = std::min(bytes.size(), at + 100);
    // Lines end after a line feed when there is one near the end.
    const std::size_t feed = bytes.find('\n', at);
    // The first line feed within the 100 bytes ends the piece, however early it comes. Text of 250
    // bytes without a feed is split into 100, 100 and 50, and the C compiler joins the adjacent
    // literals again.
    if (feed != std::string::npos && feed < end) end = feed + 1;
    c << "  " << EscapeCString(std::string_view(bytes).substr(at, end - at)) << "\n";
    at = end;
  } while (at < bytes.size());
  c << ";\n";
}

// Writes decimal bytes, 24 to a line. Empty data becomes one zero byte, since standard C has no
// arrays of length 0, so the real size has to be given elsewhere, as the count defines and record
// fields do.
void EmitByteArray(std::ostringstream& c, const std::string& declaration, const std::uint8_t* data,
                   std::size_t size) {
  c << declaration << "[" << std::max<std::size_t>(size, 1) << "] = {";
  if (size == 0) c << "0";
  for (std::size_t i = 0; i < size; ++i) {
    if (i % 24 == 0) c << "\n ";
    c << ' ' << static_cast<unsigned>(data[i]) << ',';
  }
  c << "\n};\n";
}

std::vector<std::uint8_t> CompressLevel0(const std::uint8_t* data, std::size_t size) {
  MemoryStream source, destination;
  source.Write(data, static_cast<std::int64_t>(size));
  // Writing left the position at the end; the compressor has to read from the start.
  source.SetPosition(0);
  if (!LZMACompressStream(source, destination, 0)) throw ECSourceExport("LZMA compression failed");
  const auto* bytes = static_cast<const std::uint8_t*>(destination.Memory());
  // Copies the bytes out, because the stream that owns them ends with this function.
  return {bytes, bytes + destination.Size()};
}

// Joins scene and envelope, by ID or by name: 3 and 7 give "e3_7".
std::string UniformName(const std::string& a, const std::string& b) { return "e" + a + "_" + b; }

// The FBO's contents as the render engine uploads them: a picture (first
// target "RGBA8UB") of a fixed-size FBO that is divided by its divisor is
// resampled to the divided size, layer by layer; other contents as they are.
std::vector<std::uint8_t> FBOContentsAtAppliedSize(const TFBO& fbo, std::int32_t projectDivFactor) {
  // A negative target format means the first target uses the FBO's own format.
  const std::int32_t raw = fbo.TargetFormats[0] < 0 ? fbo.Format : fbo.TargetFormats[0];
  // A divisor of 0 in the FBO stands for the project's divisor.
  const std::int32_t divisor = fbo.DivFactor != 0 ? fbo.DivFactor : projectDivFactor;
  // Any one of these conditions leaves the data as it is: no resizing, no data, no usable divisor
  // or size, or a first target whose clamped format is not entry 0 of the format table.
  if (!fbo.Resize || fbo.Data.empty() || divisor <= 0 || fbo.Width <= 0 || fbo.Height <= 0 ||
      std::clamp<std::int32_t>(raw, 0, static_cast<std::int32_t>(kTextureFormatCount) - 1) != 0)
    return fbo.Data;
  // Rounded division that never falls below 1. With divisor 2 a width of 1921 gives (1921 + 1) / 2
  // = 961; with divisor 4 a width of 1922 gives (1922 + 2) / 4 = 481.
  const std::int64_t w = std::max<std::int64_t>((std::int64_t{fbo.Width} + (divisor + 1) / 2) / divisor, 1);
  const std::int64_t h = std::max<std::int64_t>((std::int64_t{fbo.Height} + (divisor + 1) / 2) / divisor, 1);
  if (w == fbo.Width && h == fbo.Height) return fbo.Data;
  const bool cube = (fbo.Flags & FBOFlagCubeMap) != 0;
  // A cube map has six faces to resample whatever its Depth says; otherwise a depth of 0 counts as
  // one layer.
  const std::int64_t sourceLayers = cube ? 6 : std::max<std::int64_t>(fbo.Depth, 1);
  const std::uint64_t layerBytes = static_cast<std::uint64_t>(fbo.Width) * static_cast<std::uint64_t>(fbo.Height) * 4;
  // Data too short for all layers is passed on unchanged, because the loop below would read past
  // its end.
  if (fbo.Data.size() / layerBytes < static_cast<std::uint64_t>(sourceLayers)) return fbo.Data;
  const std::size_t outLayer = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  std::vector<std::uint8_t> out(outLayer * static_cast<std::size_t>(sourceLayers));
  for (std::int64_t l = 0; l < sourceLayers; ++l)
    ResampleImageRGBA(fbo.Data.data() + static_cast<std::size_t>(l) * layerBytes, fbo.Width, fbo.Height,
                      out.data() + static_cast<std::size_t>(l) * outLayer, static_cast<std::int32_t>(w),
                      static_cast<std::int32_t>(h));
  return out;
}

// A word for a POSIX shell: single-quoted, each quote written as '\''.
std::string ShellQuote(const std::string& text) {
  // The text it's becomes 'it'\''s': the quote is closed, an escaped quote follows, and the
  // quoting opens again. Spaces, dollar signs and backslashes need no treatment inside single
  // quotes.
  std::string out = "'";
  for (const char ch : text) {
    if (ch == '\'') {
      out.append("'\\''");
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace

// Derives the program name from the C file's name: "intro.c" builds "intro", while "intro.cpp"
// builds "intro.cpp.bin". The second form keeps the compiler's output from overwriting its own
// source when there is no ".c" to remove.
std::string MakeBuildScript(const std::string& fileName, bool elf32) {
  std::string program = fileName;
  if (program.size() > 2 && program.ends_with(".c")) program.resize(program.size() - 2);
  if (program == fileName) program += ".bin";
  // Quoted for the shell here, once, as both names go into the command line unchanged from the
  // user's choice.
  const std::string source = ShellQuote(fileName), output = ShellQuote(program);
  const std::string common = std::string(elf32 ? " -m32" : "") +
                             " -I/usr/include/SDL2 -D_REENTRANT -I/usr/include/lzma -o " + output + " " + source +
                             " data.o -lSDL2 -lm";
  std::string s;
  s += "#!/bin/sh\n";
  s += "# Builds the intro from the C file and data.o (assembled from data.asm).\n";
  s += "# Usage: ./build.sh [gcc|tcc]   (default gcc)\n";
  s += "# Needs the SDL2 development files, GL/glcorearb.h, LzmaDec.c (lzma-dev) and\n";
  s += "# stb/stb_vorbis.h (libstb-dev).\n";
  // The script stops at the first failing command and moves to its own folder, so the relative
  // names of the C file and data.o work from wherever it is started.
  s += "set -e\ncd \"$(dirname \"$0\")\"\n";
  s += "case \"${1:-gcc}\" in\n";
  s += "  gcc) gcc -std=gnu11 -Os -s" + common + " ;;\n";
  // tcc cannot read the SIMD intrinsics headers SDL would include.
  s += "  tcc) tcc -DSDL_DISABLE_IMMINTRIN_H" + common + " ;;\n";
  s += "  *) echo \"usage: $0 [gcc|tcc]\" >&2; exit 2 ;;\n";
  s += "esac\n";
  return s;
}

// Reads the global Project, which must not change while this runs. Failures found here are raised
// as ECSourceExport, though helpers may raise other exceptions. The caller's `lines` are appended
// to, not cleared, and only after the files have been committed. `elf32` selects both the object
// format and the -m32 option, which have to agree for the link to work.
TCSourceExportResult ExportProjectAsCSource(const fs::path& namedFolder, const std::string& namedFile,
                                            std::vector<std::string>& lines,
                                            const TCSourceExportProgress& progress, bool elf32,
                                            const fs::path& projectFile) {
  // A C file named through a symbolic link is written where the link
  // points, and its side files beside it, where build.sh finds them; a
  // device or a read-only file in its place is refused before anything is
  // made.
  const fs::path cFile = platform::ResolveOutputFile(namedFolder / namedFile).Path;
  const fs::path folder = cFile.parent_path();
  const std::string fileName = cFile.filename().string();
  TCSourceExportResult result;
  result.Omissions = CSourceExportOmissions();
  // The progress callback is optional; values run from 0 to 1.
  const auto report = [&](double done) {
    if (progress) progress(done, 1.0);
  };
  report(0.0);
  // Everything is made in this object's work folder, so a failure before Commit leaves the target
  // folder's files as they were.
  platform::StagedFiles work(folder);
  std::vector<TCSourceBlob> blobs;
  std::ostringstream c;
  TProject& P = Project;

  // -- shader stages, prepared and minified in one run.
  const std::size_t shaderCount = P.Shaders.size();
  std::vector<std::array<std::string, kShaderStageCount>> stages(shaderCount);
  for (std::size_t i = 0; i < shaderCount; ++i) {
    const TShader& sh = P.Shaders[i];
    // As the engine does: every stage is prepared, and a stage counts as
    // absent when its prepared text is empty (a raw text that only pulls in
    // another stage through a directive is not).
    for (std::size_t k = 0; k < kShaderStageCount; ++k) {
      try {
        stages[i][k] = PrepareShaderSource(ShaderStageSource(sh, k), static_cast<std::int32_t>(i), true);
      } catch (const std::exception& e) {
        throw ECSourceExport("shader " + std::to_string(sh.ID) + ": " + e.what());
      }
      // From here on an empty string is the one sign of an absent stage; the minifier loops and
      // the offset table test just that.
      if (IsShaderSourceEmpty(stages[i][k])) stages[i][k].clear();
    }
    report(0.3 * static_cast<double>(i + 1) / static_cast<double>(shaderCount));
  }
  // The names the player looks up stay as they are.
  std::vector<std::string> reserved(std::begin(kBuiltInIdentifiers), std::end(kBuiltInIdentifiers));
  // The minifier must leave these names alone, since the uniform tables further down search the
  // minified text for them.
  for (const auto name : kShaderUniformNames) reserved.emplace_back(name);
  // Highest ID over all scenes, not per scene, because a shader can be drawn by more than one
  // scene.
  std::uint32_t highestEnvelopeID = 0;
  for (const TScene& scene : P.Scenes) {
    for (const TEnvelope& e : scene.Envelopes) {
      highestEnvelopeID = std::max<std::uint32_t>(highestEnvelopeID, e.ID);
      reserved.push_back("e" + e.Name);
      reserved.push_back(UniformName(std::to_string(scene.ID), std::to_string(e.ID)));
      reserved.push_back(UniformName(scene.Name, e.Name));
    }
  }
  // Covers the gaps between IDs as well. With 5 as the highest ID, e0 to e5 are kept even if no
  // envelope has ID 3, so e3 cannot turn up as a shortened name for something else.
  for (std::uint32_t j = 0; j <= highestEnvelopeID; ++j) reserved.push_back("e" + std::to_string(j));
  static constexpr const char* kSuffix[8] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (const TFBO& fbo : P.FBOs) {
    for (const char* base : {"fbo", "ifbo"}) {
      reserved.push_back(base + std::to_string(fbo.ID));
      // With the bare names this keeps 18 names per FBO: fbo3, fbo3a to fbo3h, and the same with
      // ifbo.
      for (const char* suffix : kSuffix) reserved.push_back(base + std::to_string(fbo.ID) + suffix);
    }
  }
  for (const TSSBO& ssbo : P.SSBOs) reserved.push_back("ssbo" + std::to_string(ssbo.ID));
  // A copy from before minifying, needed by the rewrite check below.
  const auto prepared = stages;
  try {
    // One minifier serves all shaders in two passes. Identifiers are collected from every stage
    // before short names are assigned, so that a name shared between stages can be replaced alike
    // in each of them; minifying stage by stage would break the links between them.
    TGLSLMinifier minifier(P.NonReplaceList, reserved);
    for (const auto& shader : stages)
      for (const auto& text : shader)
        if (!text.empty()) minifier.CollectShaderIdentifiers(text);
    minifier.AssignShortIdentifierNames();
    for (auto& shader : stages)
      for (auto& text : shader)
        if (!text.empty()) text = minifier.MinifyShaderSource(text);
  } catch (const std::exception& e) {
    throw ECSourceExport(std::string("GLSL minifier: ") + e.what());
  }
  // A shader that builds as the author wrote it must build as the intro
  // ships it: a stage the minifier broke stops the export before anything
  // is written. The check's warnings (shaders that do not build either
  // way) are the export's.
  {
    std::vector<TShaderStageTexts> before, after;
    for (std::size_t i = 0; i < shaderCount; ++i) {
      before.push_back({P.Shaders[i].ID, prepared[i], {}});
      after.push_back({P.Shaders[i].ID, stages[i], {}});
    }
    TShaderRewriteCheck check = CheckRewrittenShaderPrograms(before, after);
    // Only broken programs stop the export, and they are reported together in one message.
    if (!check.Broken.empty()) {
      std::string message;
      for (const std::string& broken : check.Broken) message += (message.empty() ? "" : "; ") + broken;
      throw ECSourceExport(message + "; nothing was written");
    }
    result.ShaderWarnings = std::move(check.Warnings);
    result.ShadersChecked = true;
  }
  report(0.4);

  // -- the music: Ogg Vorbis data that the intro's decoder plays as the demo
  // does, else the decoded song (what the demo plays) as LZMA PCM.
  const std::string oggMismatch =
      P.OggData && !P.OggData->empty() ? OggSongIntroMismatch(*P.OggData) : std::string();
  // An empty mismatch text means that the intro's decoder can take the song as it is.
  if (P.OggData && !P.OggData->empty() && oggMismatch.empty()) {
    result.SoundVariant = "ogg";
    // The sound has to be the first blob: the music section further down takes its size from
    // blobs.front().
    blobs.push_back({"OGGData", "oggdata.bin", *P.OggData});
  } else if (!P.WaveSampleValues.empty()) {
    if (!oggMismatch.empty())
      result.SoundNote = "the Ogg Vorbis song is not embedded as it is: " + oggMismatch +
                         "; the intro plays it as the demo does, decoded to 16-bit stereo PCM at 44100 Hz "
                         "(soundcompresseddata.bin)";
    result.SoundVariant = "pcm";
    const auto* pcm = reinterpret_cast<const std::uint8_t*>(P.WaveSampleValues.data());
    const std::size_t pcmSize = P.WaveSampleValues.size() * sizeof(TProjectWaveSampleValue);
    // First in the list for the same reason as the Ogg data. The compressed size comes from this
    // blob later, the raw size from the sample vector.
    blobs.push_back({"soundCompressedData", "soundcompresseddata.bin", CompressLevel0(pcm, pcmSize)});
  } else {
    result.SoundVariant = "none";
  }
  report(0.5);

  // -- prologue and configuration.
  const std::int32_t screenWidth = P.DefaultPresentWidth > 0 ? P.DefaultPresentWidth : 1920;
  const std::int32_t screenHeight = P.DefaultPresentHeight > 0 ? P.DefaultPresentHeight : 1080;
  // Fits a 16:9 canvas to the screen, by width first. 1920 x 1080 gives 1920 x 1080 and 1280 x
  // 1024 gives 1280 x 720. For 1920 x 800 the height of 1080 would not fit, so the height leads:
  // 1422 x 800. A portrait screen also goes by height, so 1080 x 1920 gives 3413 x 1920.
  std::int32_t canvasWidth = screenWidth, canvasHeight = screenWidth * 9 / 16;
  if (screenHeight > screenWidth || canvasHeight > screenHeight) {
    canvasHeight = screenHeight;
    canvasWidth = screenHeight * 16 / 9;
  }
  // Decides just the wording: the comment at the top of the C file and AppTitle.
  const bool isIntro = P.ProjectType == 0 || P.ProjectType == 1;
  // The file name stays out of the text (it could close the comment).
  static_cast<void>(fileName);
  c << "/* A standalone " << (isIntro ? "intro" : "demo") << " player, generated by glimmerdock.\n";
  if (result.SoundVariant == "ogg")
    c << "   Sound: the project's Ogg Vorbis song in memory (OGGData).\n";
  else if (result.SoundVariant == "pcm")
    c << "   Sound: the project's decoded song as LZMA-compressed 16-bit stereo PCM (soundCompressedData);\n"
         "   a tracker module is played through its decoded samples"
      << (oggMismatch.empty() ? "" : ", and an Ogg Vorbis song that the intro's decoder\n"
                                     "   would not play as the demo does (more than two channels, or chained)")
      << ".\n";
  else
    c << "   Sound: none.\n";
  c << "   Data blobs are linked from data.o (assembled from data.asm); build.sh builds it with gcc or tcc. */\n";
  c << "#include <stddef.h>\n#include <stdint.h>\n\n";
  c << "#define AppTitle " << EscapeCString(isIntro ? "Intro" : "Demo") << "\n";
  c << "#define ASPECTRATIO_HORIZONTAL 16\n#define ASPECTRATIO_VERTICAL 9\n";
  c << "#define SCREENWIDTH " << screenWidth << "\n#define SCREENHEIGHT " << screenHeight << "\n";
  c << "#define SCREENHZ 0\n#define SCREENVSYNC 1\n#define FULLSCREEN 1\n";
  c << "#define CANVASWIDTH " << canvasWidth << "\n#define CANVASHEIGHT " << canvasHeight << "\n";
  c << "#define CANVASXOFFSET 0\n#define CANVASYOFFSET 0\n";
  c << "#define VIRTUALWIDTH " << canvasWidth << "\n#define VIRTUALHEIGHT " << canvasHeight << "\n";
  c << "#define musicBPM " << P.BPM << "\n#define musicTicksPerRow " << P.TicksPerRow
    << "\n#define musicRowsPerBeat " << P.RowsPerBeat << "\n#define musicBeatsPerBar " << P.BeatsPerBar
    << "\n#define musicRowsPerPattern " << P.RowsPerPattern << "\n";
  c << "#define FBODivFactor " << P.FBODivFactor << "\n";
  c << "#define FBOBaseWidth " << P.FBOBaseWidth << "\n#define FBOBaseHeight " << P.FBOBaseHeight << "\n";
  // The player's second choice of screen mode when the configured one is missing.
  c << "#define SECONDSCREENWIDTH 1280\n#define SECONDSCREENHEIGHT 720\n";
  // Audio sample frames (44100 Hz) per music tick, 32.32 fixed point.
  c << "#define samplesPerTickFixed "
    << ComputeSamplesPerTickFixed(P.BPM, P.TicksPerRow, P.RowsPerBeat, P.InaccurateBPM) << "ull\n\n";
  // The position in this list is the bit number, so shaderFlagCullFace at index 8 becomes 256u.
  // The records carry the project's flag words unchanged, so the order here must stay that of the
  // project's own flags.
  static const char* kShaderFlags[] = {"shaderFlagProcessOnce", "shaderFlagBlending", "shaderFlagDepthTest",
                                       "shaderFlagDepthWrite", "shaderFlagColorWriteRed",
                                       "shaderFlagColorWriteGreen", "shaderFlagColorWriteBlue",
                                       "shaderFlagColorWriteAlpha", "shaderFlagCullFace",
                                       "shaderFlagStaticResource"};
  for (int i = 0; i < 10; ++i) c << "#define " << kShaderFlags[i] << " " << (1u << i) << "u\n";
  // Same scheme as the shader flags: FBOFlagCubeMap at index 6 becomes 64u. Reordering the list
  // would change the meaning of the flags written in the FBO records.
  static const char* kFBOFlags[] = {"FBOFlagRepeat", "FBOFlagMipMap", "FBOFlagDepthBuffer",
                                    "FBOFlagMipMapLevelWiseFill", "FBOFlagReverseMipMap",
                                    "FBOFlagDepthBufferTexture", "FBOFlagCubeMap", "FBOFlagArray",
                                    "FBOFlagLoopVideo"};
  for (int i = 0; i < 9; ++i) c << "#define " << kFBOFlags[i] << " " << (1u << i) << "u\n";
  // The three SSBO values must match the bits put together for the SSBO records below.
  c << "#define SSBOFlagClearOnEveryFrame 1u\n#define SSBOFlagFillWithMusicPatternData 2u\n"
       "#define SSBOFlagDeltaCoded 4u\n#define sceneCameraPathFlagKochanekBartelsSplineBugEmulation 1u\n"
       "#define PatternFlagProceesed 1u\n\n";

  // -- types.
  c << R"(#pragma pack(push, 1)
typedef struct { int32_t tick; uint8_t value, interpolation; } TSceneEnvelopeNode, *PSceneEnvelopeNode;
typedef struct { float x, y, z, w; } TVector3, *PVector3;
typedef struct { float x, y, z, w; } TQuaternion, *PQuaternion;
typedef struct {
  int32_t tick;
  uint8_t interpolation, easeIn, easeOut;
  int8_t tension, continuity, bias;
  TVector3 position;       /* quantised: int32 x, y, z */
  TQuaternion orientation; /* quantised by the path's orientation mode */
} TSceneCameraPathNode, *PSceneCameraPathNode;
#pragma pack(pop)
typedef struct { float m[3][3]; } TMatrix3x3, *PMatrix3x3;
typedef struct { float m[4][4]; } TMatrix4x4, *PMatrix4x4;
typedef struct { TVector3 position; TQuaternion orientation; float fieldOfView; } TCameraState, *PCameraState;
typedef struct { uint16_t id; uint8_t negValue, posValue; int32_t firstNode, countNodes; float currentValue; } TSceneEnvelope, *PSceneEnvelope;
typedef struct { int32_t firstNode, countNodes; uint32_t quantization, flags; float fieldOfView; } TSceneCameraPath, *PSceneCameraPath;
typedef struct { int32_t scene, envelope; uint32_t name; int32_t location; } TShaderEnvelopeUniform, *PShaderEnvelopeUniform;
typedef struct { int32_t fbo, target; uint32_t name; int32_t location; } TShaderFBOUniform, *PShaderFBOUniform;
typedef struct { int32_t fbo, target; uint32_t name; int32_t location; } TShaderImageUniform, *PShaderImageUniform;
typedef struct { int32_t ssbo; uint32_t name; int32_t bindingPoint; } TShaderUsedSSBO, *PShaderUsedSSBO;
typedef struct {
  uint16_t id;
  uint32_t flags;
  int32_t primitiveType, vertexCount, patchVertexCount, iterationCount, instanceCount;
  uint32_t blendEquation, blendSource, blendDestination, depthFunction, originMode, depthMode;
  int32_t computeGroups[3];
  uint32_t stages[6]; /* vertex, tessellation control, tessellation evaluation, geometry, fragment, compute */
  const TShaderEnvelopeUniform* envelopeUniforms; int32_t countEnvelopeUniforms;
  const TShaderFBOUniform* fboUniforms; int32_t countFBOUniforms;
  const TShaderImageUniform* imageUniforms; int32_t countImageUniforms;
  const TShaderUsedSSBO* usedSSBOs; int32_t countUsedSSBOs;
  uint32_t program;
} TShader, *PShader;
typedef struct {
  uint16_t id;
  int32_t shader; /* index in shaders, -1 none */
  int32_t firstEnvelope, countEnvelopes;
  int32_t firstEnvelopeID, countEnvelopeIDs; /* envelope ID -> index in the scene, -1 none */
  int32_t cameraPath; /* index in sceneCameraPaths, -1 none */
} TScene, *PScene;
typedef struct {
  uint16_t id;
  int32_t width, height, depth, divFactor, targets;
  uint32_t imageFormat, internalFormat, pixelFormat, pixelType;
  uint32_t wrapS, wrapT, wrapR, minFilter, magFilter, flags;
  int32_t resize; /* a fixed size divided by divFactor */
  const unsigned char* data; uint32_t dataSize, compressedSize; /* compressedSize 0: data is inline */
  uint32_t texture, framebuffer;
} TFBO, *PFBO;
typedef struct {
  uint16_t id;
  int32_t size;
  uint32_t flags;
  const unsigned char* data; uint32_t dataSize, compressedSize;
  uint32_t buffer;
} TSSBO, *PSSBO;
typedef struct { int32_t time, duration, scene; } TPattern, *PPattern;
typedef struct { int32_t target; int32_t clearMode; const TPattern* patterns; int32_t countPatterns; } TTrack, *PTrack;

)";

  // -- shader code and name pools.
  std::string code(1, '\0');
  // Starts as all zeros, and 0 marks an absent stage: the code text begins with a NUL, so no real
  // stage can start there. A first stage of 10 characters lies at 1 and the next one at 12.
  std::vector<std::array<std::uint32_t, kShaderStageCount>> offsets(shaderCount);
  for (std::size_t i = 0; i < shaderCount; ++i) {
    for (std::size_t k = 0; k < kShaderStageCount; ++k) {
      if (stages[i][k].empty()) continue;
      offsets[i][k] = static_cast<std::uint32_t>(code.size());
      code += stages[i][k];
      code += '\0';
    }
  }
  EmitCharArray(c, "ShaderCodeData", code);
  // Shared by all shaders, one pool per kind of name. Rows hold offsets into them, so the pools
  // can be written out only after the last shader has been handled.
  TNamePool envelopeNames, fboNames, ifboNames, ssboNames;
  // Collects the per-shader arrays apart from the main text, because the name pools are written
  // before them but are complete only after this loop.
  std::ostringstream tables;
  for (std::size_t i = 0; i < shaderCount; ++i) {
    const TShader& sh = P.Shaders[i];
    std::string all;
    // The line feed keeps the last word of one stage from running into the first word of the next,
    // which would hide both from ContainsWord.
    for (const auto& text : stages[i]) all += text + "\n";
    std::vector<std::string> envelopeRows, fboRows, ifboRows, ssboRows;
    // Envelope uniforms: the short forms for the last scene that uses the
    // shader, the scene-qualified forms for every scene.
    const TScene* owner = nullptr;
    // Searched from the back, so the last scene that uses the shader wins; without such a scene
    // there are no short forms.
    for (auto it = P.Scenes.rbegin(); it != P.Scenes.rend(); ++it)
      if (it->ShaderID == sh.ID) {
        owner = &*it;
        break;
      }
    for (std::size_t s = 0; s < P.Scenes.size(); ++s) {
      const TScene& scene = P.Scenes[s];
      for (std::size_t e = 0; e < scene.Envelopes.size(); ++e) {
        const TEnvelope& env = scene.Envelopes[e];
        std::vector<std::string> names = {UniformName(std::to_string(scene.ID), std::to_string(env.ID)),
                                          UniformName(scene.Name, env.Name)};
        for (const auto& name : names) {
          // A row is made only for a name that the minified text contains, so unused envelopes
          // take no space. A shader that uses both spellings gets two rows for one envelope.
          if (!ContainsWord(all, name)) continue;
          std::ostringstream row;
          // Scene and envelope are indexes here. The last column is the uniform's location, which
          // starts as -1.
          row << "{" << s << ", " << e << ", " << envelopeNames.Add(name) << ", -1}";
          envelopeRows.push_back(row.str());
        }
        // The short forms name the envelope of that ID of whichever scene
        // draws with the shader (scene -1); the last scene that uses the
        // shader gives the names.
        if (&scene == owner) {
          for (const std::string& name : {"e" + std::to_string(env.ID), "e" + env.Name}) {
            if (!ContainsWord(all, name)) continue;
            std::ostringstream row;
            // Unlike the rows above, the second column holds the envelope's ID, not its index; the
            // scene of -1 tells the two kinds apart.
            row << "{-1, " << env.ID << ", " << envelopeNames.Add(name) << ", -1}";
            envelopeRows.push_back(row.str());
          }
        }
      }
    }
    for (std::size_t f = 0; f < P.FBOs.size(); ++f) {
      for (int pass = 0; pass < 2; ++pass) {
        const std::string base = (pass == 0 ? "fbo" : "ifbo") + std::to_string(P.FBOs[f].ID);
        // -1 stands for the name without a suffix. It is written as target 0, so fbo3 and fbo3a
        // both refer to the first colour target.
        for (int t = -1; t < 8; ++t) {
          const std::string name = t < 0 ? base : base + kSuffix[t];
          if (!ContainsWord(all, name)) continue;
          TNamePool& pool = pass == 0 ? fboNames : ifboNames;
          std::ostringstream row;
          row << "{" << f << ", " << std::max(t, 0) << ", " << pool.Add(name) << ", -1}";
          (pass == 0 ? fboRows : ifboRows).push_back(row.str());
        }
      }
    }
    for (std::size_t b = 0; b < P.SSBOs.size(); ++b) {
      const std::string name = "ssbo" + std::to_string(P.SSBOs[b].ID);
      // Binding points count the SSBOs this shader uses, in project order: a shader that uses the
      // first and the third SSBO binds them at 0 and 1.
      if (ContainsWord(all, name))
        ssboRows.push_back("{" + std::to_string(b) + ", " + std::to_string(ssboNames.Add(name)) + ", " +
                           std::to_string(ssboRows.size()) + "}");
    }
    // Writes the array into `tables` and returns the two record fields that refer to it, pointer
    // and count. An empty list writes nothing and gives "NULL, 0".
    const auto table = [&](const char* type, const std::string& name, const std::vector<std::string>& rows) {
      if (rows.empty()) return std::string("NULL, 0");
      tables << "static const " << type << " " << name << "[" << rows.size() << "] = {";
      for (const auto& row : rows) tables << "\n  " << row << ",";
      tables << "\n};\n";
      return name + ", " + std::to_string(rows.size());
    };
    const std::string n = std::to_string(i);
    const std::string envelopeTable = table("TShaderEnvelopeUniform", "shader" + n + "EnvelopeUniforms", envelopeRows);
    const std::string fboTable = table("TShaderFBOUniform", "shader" + n + "FBOUniforms", fboRows);
    const std::string ifboTable = table("TShaderImageUniform", "shader" + n + "ImageUniforms", ifboRows);
    const std::string ssboTable = table("TShaderUsedSSBO", "shader" + n + "UsedSSBOs", ssboRows);
    std::ostringstream record;
    record << "  {" << sh.ID << ", " << sh.Flags << "u, " << sh.PrimitiveType << ", " << sh.VertexCount << ", "
           << sh.PatchVertexCount << ", " << sh.IterationCount << ", " << sh.InstanceCount << ", "
           << sh.BlendEquation << "u, " << sh.BlendSource << "u, " << sh.BlendDestination << "u, "
           << sh.DepthFunction << "u, " << sh.OriginMode << "u, " << sh.DepthMode << "u, {"
           << sh.ComputeShaderCountGroupsX << ", " << sh.ComputeShaderCountGroupsY << ", "
           << sh.ComputeShaderCountGroupsZ << "}, {";
    // Six offsets in the order of the stages, 0 where the shader has none.
    for (std::size_t k = 0; k < kShaderStageCount; ++k) record << (k ? ", " : "") << offsets[i][k];
    record << "}, " << envelopeTable << ", " << fboTable << ", " << ifboTable << ", " << ssboTable << ", 0},";
    // The record is kept as a macro, so it can stand beside its arrays here and still be expanded
    // inside the shaders array, which comes after all of them.
    tables << "#define SHADERRECORD" << i << " " << record.str() << "\n";
  }
  EmitCharArray(c, "EnvelopeUniformNames", envelopeNames.Text());
  EmitCharArray(c, "FBOUniformNames", fboNames.Text());
  EmitCharArray(c, "IFBOUniformNames", ifboNames.Text());
  EmitCharArray(c, "SSBOBindingNames", ssboNames.Text());
  c << tables.str();
  // Without shaders the array still has one zeroed element, because C needs a length of at least
  // 1; countShaders holds the true number. The other tables below do the same.
  c << "static TShader shaders[" << std::max<std::size_t>(shaderCount, 1) << "] = {\n";
  for (std::size_t i = 0; i < shaderCount; ++i) c << "SHADERRECORD" << i << "\n";
  if (shaderCount == 0) c << "  {0}\n";
  c << "};\n#define countShaders " << shaderCount << "\n\n";
  report(0.6);

  // -- envelopes and camera paths, packed.
  std::size_t envelopeNodes = 0, cameraNodes = 0;
  // Keeps a node count within what the vector holds: -1 gives 0, and 5 with three nodes gives 3.
  // The counting pass and the packing pass must both use it, or the packed data would not fit its
  // buffer.
  const auto nodeCount = [](std::int32_t count, std::size_t capacity) {
    return std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), capacity);
  };
  // Counts all nodes first, since the packers take the total as well as the start position.
  for (const TScene& scene : P.Scenes) {
    for (const TEnvelope& e : scene.Envelopes) envelopeNodes += nodeCount(e.NodeCount, e.Nodes.size());
    if (scene.CameraPath.Active) cameraNodes += nodeCount(scene.CameraPath.NodeCount, scene.CameraPath.Nodes.size());
  }
  std::vector<std::uint8_t> envelopePlanes(envelopeNodes * kPackedEnvelopeNodeSize);
  std::vector<std::uint8_t> cameraPlanes(cameraNodes * kPackedCameraPathNodeSize);
  std::ostringstream envelopeRecords, idRecords, pathRecords, sceneRecords;
  std::size_t envelopeAt = 0, cameraAt = 0, envelopeIndex = 0, idAt = 0, pathIndex = 0;
  for (const TScene& scene : P.Scenes) {
    // The envelopes of all scenes lie in one array; each scene remembers where its own begin.
    const std::size_t firstEnvelope = envelopeIndex;
    std::uint32_t highest = 0;
    for (const TEnvelope& e : scene.Envelopes) {
      const std::size_t n = nodeCount(e.NodeCount, e.Nodes.size());
      PackEnvelopeNodes(envelopePlanes, e.Nodes.data(), n, envelopeAt, envelopeNodes);
      envelopeRecords << "  {" << e.ID << ", " << unsigned(e.NegValue) << ", " << unsigned(e.PosValue) << ", "
                      << envelopeAt << ", " << n << ", 0.0f},\n";
      envelopeAt += n;
      ++envelopeIndex;
      highest = std::max<std::uint32_t>(highest, e.ID);
    }
    // One entry for each ID from 0 to the highest. Envelopes with the IDs 1 and 4 give five
    // entries: -1, 0, -1, -1, 1. A scene without envelopes adds none.
    const std::size_t countIDs = scene.Envelopes.empty() ? 0 : highest + 1;
    for (std::size_t id = 0; id < countIDs; ++id) {
      std::int32_t at = -1;
      // With a duplicated ID the first envelope is taken.
      for (std::size_t e = 0; e < scene.Envelopes.size(); ++e)
        if (scene.Envelopes[e].ID == id) {
          at = static_cast<std::int32_t>(e);
          break;
        }
      idRecords << at << ", ";
      if (id % 16 == 15) idRecords << "\n";
    }
    std::int32_t path = -1;
    const TCameraPath& cp = scene.CameraPath;
    // An inactive path is not packed at all, which the counting pass respects too, and the scene's
    // path index stays -1.
    if (cp.Active) {
      const std::size_t n = nodeCount(cp.NodeCount, cp.Nodes.size());
      std::uint32_t quantization = 0;
      try {
        quantization = CameraPathQuantization(cp.PositionQuantizationScale, cp.QuaternionQuantizationMode);
      } catch (const std::exception& e) {
        // Adds the scene's ID, which the quantization error alone does not carry.
        throw ECSourceExport("scene " + std::to_string(scene.ID) + ": " + e.what());
      }
      PackCameraPathNodes(cameraPlanes, cp.Nodes.data(), n, cameraAt, cameraNodes, cp.PositionQuantizationScale,
                          cp.QuaternionQuantizationMode);
      char fov[32];
      // The trailing f is not part of the conversion but the suffix of a C float: 45 is written as
      // 4.500000000e+01f. An infinite or undefined angle becomes 45, because its printed form
      // would not compile.
      std::snprintf(fov, sizeof fov, "%.9ef", std::isfinite(cp.FieldOfViewAngle) ? cp.FieldOfViewAngle : 45.0);
      pathRecords << "  {" << cameraAt << ", " << n << ", " << quantization << "u, "
                  << (cp.KochanekBartelsSplineBugEmulation ? 1 : 0) << "u, " << fov << "},\n";
      cameraAt += n;
      // Numbers the active paths alone, so this index can differ from the scene's own.
      path = static_cast<std::int32_t>(pathIndex++);
    }
    // ID 0 and IDs that are not in the map both become -1, no shader.
    const std::int32_t shaderIndex =
        scene.ShaderID != 0 && P.ShaderIDMap[scene.ShaderID] >= 0 ? P.ShaderIDMap[scene.ShaderID] : -1;
    sceneRecords << "  {" << scene.ID << ", " << shaderIndex << ", " << firstEnvelope << ", "
                 << scene.Envelopes.size() << ", " << idAt << ", " << countIDs << ", " << path << "},\n";
    // Moved on only after the scene's record, which needs the start of its own IDs.
    idAt += countIDs;
  }
  c << "#define countTotalSceneEnvelopeNodes " << envelopeNodes << "\n";
  EmitByteArray(c, "static unsigned char sceneEnvelopeNodeData", envelopePlanes.data(), envelopePlanes.size());
  c << "#define countTotalSceneCameraPathNodes " << cameraNodes << "\n";
  EmitByteArray(c, "static unsigned char sceneCameraPathNodeData", cameraPlanes.data(), cameraPlanes.size());
  c << "static TSceneEnvelope sceneEnvelopes[" << std::max<std::size_t>(envelopeIndex, 1) << "] = {\n"
    << (envelopeIndex ? envelopeRecords.str() : "  {0}\n") << "};\n";
  c << "static const int32_t sceneEnvelopeIDs[" << std::max<std::size_t>(idAt, 1) << "] = {\n"
    << (idAt ? idRecords.str() : "0") << "\n};\n";
  c << "static const TSceneCameraPath sceneCameraPaths[" << std::max<std::size_t>(pathIndex, 1) << "] = {\n"
    << (pathIndex ? pathRecords.str() : "  {0}\n") << "};\n";
  c << "static const TScene scenes[" << std::max<std::size_t>(P.Scenes.size(), 1) << "] = {\n"
    << (P.Scenes.empty() ? "  {0}\n" : sceneRecords.str()) << "};\n#define countScenes " << P.Scenes.size()
    << "\n\n";
  report(0.7);

  // -- FBOs and SSBOs: contents LZMA-compressed into blobs, or inline when
  // compression does not pay.
  const auto contents = [&](const std::string& kind, std::size_t n, const std::vector<std::uint8_t>& data) {
    // Returns the record's data, dataSize and compressedSize fields as text. The declaration goes
    // straight into the C text, which works because the records are collected elsewhere and follow
    // later. Compressed contents of the first FBO are called FBO0CompressedData, in
    // fbo0compresseddata.bin.
    const std::string base = kind + std::to_string(n);
    if (data.empty()) return std::string("NULL, 0, 0");
    const auto packed = CompressLevel0(data.data(), data.size());
    // Has to be really smaller; at equal size the bytes are written inline and compressedSize is
    // 0.
    if (packed.size() < data.size()) {
      std::string lower = base;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
      blobs.push_back({base + "CompressedData", lower + "compresseddata.bin", packed});
      c << "extern const unsigned char " << base << "CompressedData[];\n#define " << base << "CompressedDataSize "
        << packed.size() << "u\n";
      return base + "CompressedData, " + std::to_string(data.size()) + "u, " + base + "CompressedDataSize";
    }
    EmitByteArray(c, "static const unsigned char " + base + "Data", data.data(), data.size());
    return base + "Data, " + std::to_string(data.size()) + "u, 0";
  };
  std::ostringstream fboRecords, ssboRecords, targetFormats;
  for (std::size_t f = 0; f < P.FBOs.size(); ++f) {
    const TFBO& fbo = P.FBOs[f];
    // The render engine's choice: the format clamped into the table, and per
    // colour target its own format or else the FBO's.
    const auto clampFormat = [](std::int32_t f) {
      // Out-of-range numbers take the nearest end of the table, so the lookup stays inside it.
      constexpr auto kLast = static_cast<std::int32_t>(kTextureFormatCount) - 1;
      return static_cast<std::size_t>(std::clamp<std::int32_t>(f, 0, kLast));
    };
    const TTextureFormat& format = TTextureFormats[clampFormat(fbo.Format)];
    targetFormats << "  {";
    for (std::size_t k = 0; k < kFBOMaxTargets; ++k) {
      const std::int32_t raw = fbo.TargetFormats[k];
      // Unlike an out-of-range number, a negative one means that the target has no format of its
      // own.
      const TTextureFormat& t = TTextureFormats[clampFormat(raw < 0 ? fbo.Format : raw)];
      targetFormats << (k ? ", " : "") << "{" << t.InternalFormat << "u, " << t.PixelFormat << "u, " << t.PixelType
                    << "u, " << t.ImageFormat << "u}";
    }
    targetFormats << "},\n";
    // The contents may already have the divided size, while the record keeps the undivided width
    // and height next to the divisor that applies.
    const std::string data = contents("FBO", f, FBOContentsAtAppliedSize(fbo, P.FBODivFactor));
    fboRecords << "  {" << fbo.ID << ", " << fbo.Width << ", " << fbo.Height << ", " << fbo.Depth << ", "
               << (fbo.DivFactor ? fbo.DivFactor : P.FBODivFactor) << ", " << std::clamp(fbo.Targets, 1, 8) << ", "
               << format.ImageFormat << "u, " << format.InternalFormat << "u, " << format.PixelFormat << "u, "
               << format.PixelType << "u, " << fbo.SWrapMode << "u, " << fbo.TWrapMode << "u, " << fbo.RWrapMode
               << "u, " << fbo.MinFilterMode << "u, " << fbo.MagFilterMode << "u, " << fbo.Flags << "u, "
               << (fbo.Resize ? 1 : 0) << ", " << data
               << ", 0, 0},\n";
    report(0.7 + 0.1 * static_cast<double>(f + 1) / static_cast<double>(P.FBOs.size()));
  }
  // The music pattern data, for the SSBOs filled with it.
  if (std::any_of(P.SSBOs.begin(), P.SSBOs.end(),
                  [](const TSSBO& ssbo) { return ssbo.FillWithMusicPatternData != 0; })) {
    // One blob serves all SSBOs that ask for the pattern data. It is stored compressed whether or
    // not that makes it smaller, so there is no inline form here.
    blobs.push_back({"musicPatternCompressedData", "musicpatterncompresseddata.bin",
                     CompressLevel0(P.MusicPatternData.data(), P.MusicPatternData.size())});
    c << "extern const unsigned char musicPatternCompressedData[];\n#define musicPatternCompressedDataSize "
      << blobs.back().Data.size() << "u\n#define musicPatternDataSize " << P.MusicPatternData.size() << "u\n";
  }
  for (std::size_t b = 0; b < P.SSBOs.size(); ++b) {
    const TSSBO& ssbo = P.SSBOs[b];
    // An SSBO that is cleared on every frame and delta-coded gets 1 + 4 = 5.
    const std::uint32_t flags = (ssbo.ClearOnEveryFrame ? 1u : 0u) | (ssbo.FillWithMusicPatternData ? 2u : 0u) |
                                (ssbo.DeltaCoded ? 4u : 0u);
    const std::string data = contents("SSBO", b, ssbo.Data);
    ssboRecords << "  {" << ssbo.ID << ", " << ssbo.Size << ", " << flags << "u, " << data << ", 0},\n";
  }
  c << "static TFBO fbos[" << std::max<std::size_t>(P.FBOs.size(), 1) << "] = {\n"
    << (P.FBOs.empty() ? "  {0}\n" : fboRecords.str()) << "};\n#define countFBOs " << P.FBOs.size() << "\n";
  // Per FBO and colour target: internal format, pixel format, pixel type, image format.
  c << "static const uint32_t fboTargetFormats[" << std::max<std::size_t>(P.FBOs.size(), 1) << "][8][4] = {\n"
    << (P.FBOs.empty() ? "  {{0}}\n" : targetFormats.str()) << "};\n";
  c << "static TSSBO ssbos[" << std::max<std::size_t>(P.SSBOs.size(), 1) << "] = {\n"
    << (P.SSBOs.empty() ? "  {0}\n" : ssboRecords.str()) << "};\n#define countSSBOs " << P.SSBOs.size() << "\n\n";
  report(0.85);

  // -- tracks and their patterns, in drawing order.
  std::ostringstream trackRecords;
  std::int32_t countTracks = 0;
  // A project without a track list is exported like one with no tracks.
  const std::int32_t trackTotal = P.Tracks ? P.Tracks->Count() : 0;
  for (std::int32_t t = 0; t < trackTotal; ++t) {
    const TEngineTrack* track = P.Tracks->GetTrack(t);
    if (!track) continue;
    std::int32_t target = track->Target;
    // 0 and negative targets are kept. A positive one is an FBO ID and becomes the FBO's index
    // plus 1, which leaves 0 free: the FBO at index 2 is written as 3. An unknown ID gives -1.
    if (target > 0) target = target < static_cast<std::int32_t>(kIDMapSize) && P.FBOIDMap[target] >= 0
                                 ? P.FBOIDMap[target] + 1
                                 : -1;
    std::vector<std::string> rows;
    for (std::int32_t o = 0; o < track->Orders.Count(); ++o) {
      const TEnginePatternOrder* order = track->Orders.GetOrder(o);
      // Orders without a pattern leave no row and do not extend the end of the music.
      if (!order || !order->Pattern) continue;
      const std::uint16_t sceneID = order->Pattern->SceneID;
      const std::int32_t scene = sceneID != 0 && P.SceneIDMap[sceneID] >= 0 ? P.SceneIDMap[sceneID] : -1;
      rows.push_back("{" + std::to_string(order->Time) + ", " + std::to_string(order->Duration) + ", " +
                     std::to_string(scene) + "}");
      // The end is the latest end of any order over all tracks. The sum is made in 64 bits and
      // capped: time 2147483000 with duration 1000 gives 2147483647 and does not wrap. A negative
      // duration counts as 0.
      result.EndTick = std::max<std::int32_t>(
          result.EndTick, static_cast<std::int32_t>(std::min<std::int64_t>(
                              std::int64_t{order->Time} + std::max(order->Duration, 0), INT32_MAX)));
    }
    std::string table = "NULL";
    if (!rows.empty()) {
      table = "track" + std::to_string(countTracks) + "Patterns";
      c << "static const TPattern " << table << "[" << rows.size() << "] = {";
      for (const auto& row : rows) c << "\n  " << row << ",";
      c << "\n};\n";
    }
    trackRecords << "  {" << target << ", " << track->ClearMode << ", " << table << ", " << rows.size() << "},\n";
    // Counts the tracks written, not their slots in the project, so the array names stay
    // consecutive when a slot is empty.
    ++countTracks;
  }
  c << "static const TTrack tracks[" << std::max(countTracks, 1) << "] = {\n"
    << (countTracks ? trackRecords.str() : "  {0}\n") << "};\n#define countTracks " << countTracks << "\n";
  c << "static int32_t lastPattern[" << std::max(countTracks, 1) << "];\n";
  c << "#define endTick " << result.EndTick << "\n\n";

  // -- music.
  if (result.SoundVariant == "ogg") {
    c << "#define SOUND_OGG 1\n";
    // The blob is declared under the very name that data.asm publishes.
    c << "extern const unsigned char OGGData[];\n#define OGGDataSize " << blobs.front().Data.size() << "u\n";
  } else if (result.SoundVariant == "pcm") {
    c << "#define SOUND_PCM 1\n";
    // SoundDataRawSize is the size of the samples as the project stores them, and SoundDataSize
    // counts two bytes per sample value, as 16-bit sound needs.
    c << "extern const unsigned char soundCompressedData[];\n#define soundCompressedDataSize "
      << blobs.front().Data.size() << "u\n#define SoundDataRawSize "
      << P.WaveSampleValues.size() * sizeof(TProjectWaveSampleValue) << "u\n#define SoundDataSize "
      << P.WaveSampleValues.size() * 2 << "u\n#define SampleRate 44100\n";
  }

  // -- the built-in identifier table.
  c << "static const char* const builtInShaderIdentifiers[" << std::size(kBuiltInIdentifiers) << "] = {";
  for (const char* name : kBuiltInIdentifiers) c << "\n  " << EscapeCString(name) << ",";
  c << "\n};\n";

  // Goes by the blob names: the compressed ones end in "CompressedData", and OGGData does not. An
  // Ogg song with only inline contents therefore leaves USE_LZMA undefined. The define has to come
  // before the player's source to have an effect there.
  for (const auto& blob : blobs)
    if (blob.Name.ends_with("CompressedData")) {
      c << "#define USE_LZMA 1\n";
      break;
    }

  // -- the player program.
  c << kCSourcePlayerText;

  // -- the C file, the data object and the build script, made in the work
  // folder and moved into the target folder together.
  std::string text = c.str();
  if (!text.ends_with('\n')) text += '\n';
  WriteFile(work.WorkFolder() / fileName, text.data(), text.size());
  WriteDataObject(work.WorkFolder(), blobs, elf32);
  const std::string script = MakeBuildScript(fileName, elf32);
  WriteFile(work.WorkFolder() / "build.sh", script.data(), script.size());
  // Adds the execute bits to the permissions the file already has.
  fs::permissions(work.WorkFolder() / "build.sh",
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  std::vector<std::string> files{"data.asm", "data.o", "build.sh"};
  for (const auto& blob : blobs) files.push_back(blob.FileName);
  // The side files' names are fixed, so the project or a file it reads
  // (a side file it names "data.o") may stand where one of them goes: the
  // C file's own check holds for each of them too.
  for (const std::string& name : files) CheckExportTarget(folder / name, projectFile);
  std::vector<std::string> all{fileName};
  all.insert(all.end(), files.begin(), files.end());
  work.Commit(all);
  result.SideFiles = files;
  // Hands back the minified stages, the same texts that were written into the C file.
  for (std::size_t i = 0; i < shaderCount; ++i) result.Shaders.push_back({P.Shaders[i].ID, stages[i], {}});
  std::istringstream lineStream(text);
  // The same text as the file, one entry per line without its line feed.
  for (std::string line; std::getline(lineStream, line);) lines.push_back(line);
  report(1.0);
  return result;
}

}  // namespace gd
