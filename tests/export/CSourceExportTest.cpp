/*
 * Checks the C source export from the outside: the assembled data object, the generated C file
 * with its side files, and the command-line tool. Results are read back by independent programs
 * such as readelf, gcc, tcc, glslangValidator and Python, then compared with the blobs or the
 * project they came from. The generator tests share the global gd::Project: they load the example,
 * take gd::ProjectLock, reset the runtime state, change a few fields and only then export. Failure
 * cases also check what is left in the target folder.
 */
#include "export/CSourceExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/export/FreshProjectGlobals.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, not an error, so callers notice it only by
// comparing size or content.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The sizes lie around the 16-byte alignment: below it, empty, exact, one byte, one over, and
// large. Tests rely on this order, for example on blob 4 having 17 bytes and blob 5 having 1000.
std::vector<gd::TCSourceBlob> SampleBlobs() {
  std::mt19937 random(7);
  std::vector<gd::TCSourceBlob> blobs;
  int n = 0;
  for (std::size_t size : {13u, 0u, 16u, 1u, 17u, 1000u}) {
    gd::TCSourceBlob b;
    b.Name = "FBO" + std::to_string(n) + "CompressedData";
    // The counter advances here, after the name has used it, so both strings of a blob carry the
    // same number.
    b.FileName = "fbo" + std::to_string(n++) + "compresseddata.bin";
    for (std::size_t i = 0; i < size; ++i) b.Data.push_back(static_cast<std::uint8_t>(random()));
    blobs.push_back(b);
  }
  return blobs;
}

// readelf lists every blob twice (with and without "_") in ".data" at a
// 16-byte boundary; objcopy's ".data" holds the blobs at those places.
TEST(CSourceExport, DataObjectReadBackByBinutils) {
  for (const char* program : {"readelf", "objcopy"})
    if (!gd::test::HaveProgram(program)) GTEST_SKIP() << program << " missing";
  const auto blobs = SampleBlobs();
  // The same blobs are written as a 64-bit and as a 32-bit object, each into its own folder.
  for (const bool elf32 : {false, true}) {
    gd::test::TempDir dir;
    gd::WriteDataObject(dir.Path(), blobs, elf32);
    const auto header = gd::test::RunProgram({"readelf", "-hSW", (dir / "data.o").string()});
    ASSERT_EQ(header.exitCode, 0) << header.err;
    EXPECT_NE(header.out.find(elf32 ? "ELF32" : "ELF64"), std::string::npos);
    const auto symbols = gd::test::RunProgram({"readelf", "-sW", (dir / "data.o").string()});
    ASSERT_EQ(symbols.exitCode, 0) << symbols.err;
    // Name -> (value, section index) of the global symbols.
    std::map<std::string, std::pair<std::uint64_t, std::string>> globals;
    std::istringstream lines(symbols.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string num, value, size, type, bind, vis, ndx, name;
      // Title, column heading and unnamed entries drop out here: they have too few words or no
      // GLOBAL in the bind column. Only then is the value parsed as hexadecimal, so std::stoull
      // does not meet a word that is no number.
      if (words >> num >> value >> size >> type >> bind >> vis >> ndx >> name && bind == "GLOBAL")
        globals[name] = {std::stoull(value, nullptr, 16), ndx};
    }
    EXPECT_EQ(globals.size(), 2 * blobs.size());
    const auto image = (dir / "data.bin").string();
    // Only the contents of .data are copied out, so a symbol's value serves directly as an index
    // into this image.
    const auto copied = gd::test::RunProgram({"objcopy", "-O", "binary", "-j", ".data", (dir / "data.o").string(), image});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    const auto data = ReadBytes(image);
    std::uint64_t expectedAt = 0;
    for (const auto& b : blobs) {
      ASSERT_TRUE(globals.count(b.Name) && globals.count("_" + b.Name)) << b.Name;
      const auto [at, section] = globals[b.Name];
      // The plain name and the one with an underscore must be two labels for one place, not two
      // copies.
      EXPECT_EQ(globals["_" + b.Name].first, at);
      EXPECT_EQ(section, "1");
      EXPECT_EQ(at, expectedAt) << b.Name;
      ASSERT_LE(at + b.Data.size(), data.size() + (b.Data.empty() ? 1 : 0));
      EXPECT_TRUE(std::equal(b.Data.begin(), b.Data.end(), data.begin() + static_cast<std::ptrdiff_t>(at)))
          << b.Name;
      // Rounds the end up to the next multiple of 16. The blobs start at 0, 16, 16, 32, 48 and 80:
      // the empty one shares its address with its successor, and 48 + 17 = 65 goes up to 80.
      expectedAt = (at + b.Data.size() + 15) / 16 * 16;
      // Each blob must also lie beside the object as a file of its own with the same bytes.
      EXPECT_EQ(ReadBytes(dir / b.FileName), b.Data);
    }
    EXPECT_NE(header.out.find(".data"), std::string::npos);
    // The section flags W and A: .data is writable and takes up memory when loaded.
    EXPECT_NE(header.out.find(" WA "), std::string::npos) << header.out;
  }
}

// The object linked into a C program by gcc: both names reach the bytes.
TEST(CSourceExport, DataObjectLinksWithC) {
  if (!gd::test::HaveProgram("gcc")) GTEST_SKIP() << "gcc missing";
  const auto blobs = SampleBlobs();
  gd::test::TempDir dir;
  gd::WriteDataObject(dir.Path(), blobs, false);
  // One blob is reached by its plain name and the other by the underscored one. Index 16 is the
  // last byte of the 17-byte blob, so a wrong start or a cut end would show.
  std::ofstream(dir / "main.c") << "#include <stdio.h>\nextern const unsigned char FBO5CompressedData[], "
                                   "_FBO4CompressedData[];\nint main(void) {\n  unsigned i, sum = 0;\n"
                                   "  for (i = 0; i < 1000; ++i) sum = sum * 31 + FBO5CompressedData[i];\n"
                                   "  printf(\"%u %u\\n\", sum, _FBO4CompressedData[16]);\n  return 0;\n}\n";
  const auto built = gd::test::RunProgram(
      {"gcc", "-o", (dir / "main").string(), (dir / "main.c").string(), (dir / "data.o").string()}, dir.Path());
  ASSERT_EQ(built.exitCode, 0) << built.err;
  const auto run = gd::test::RunProgram({(dir / "main").string()});
  unsigned sum = 0;
  // The same sum as in the C program; both wrap around as unsigned, and the factor 31 makes it
  // depend on the order of the bytes.
  for (auto b : blobs[5].Data) sum = sum * 31 + b;
  EXPECT_EQ(run.out, std::to_string(sum) + " " + std::to_string(blobs[4].Data[16]) + "\n");
}

// A blob's name must be a plain identifier, neither empty nor starting with a digit, and its file
// name must stay inside the target folder. The first name contains a quote and a line break that
// would begin a directive of its own in assembler text.
TEST(CSourceExport, DataObjectRefusesForeignNames) {
  gd::test::TempDir dir;
  for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
           {"a\")\n.incbin(\"/etc/passwd", "a.bin"}, {"ok", "../x.bin"}, {"ok", "/tmp/x.bin"}, {"", "a.bin"}, {"9a", "a.bin"}}) {
    EXPECT_THROW(gd::WriteDataObject(dir.Path(), {{name, file, {1}}}, false), gd::ECSourceExport) << name << file;
  }
  // The refusal has to come before the object is written.
  EXPECT_FALSE(fs::exists(dir / "data.o"));
}

}  // namespace

// ---------------------------------------------------------------- the generator

#include <mutex>

#include "project/Globals.h"
#include "project/ProjectFile.h"
#include "project/ProjectHousekeeping.h"

namespace {

// A C program that includes the generated file and writes its data back out:
// every shader stage as a file for glslangValidator, the envelope and
// camera-path nodes after undoing the planes, and the FBO, SSBO and music
// bytes as linked from data.o or inline.
constexpr const char* kReadBack = R"(#include <stdio.h>
#include <string.h>
static void writeFile(const char* dir, const char* name, const void* data, size_t size) {
  char path[4096];
  FILE* f;
  snprintf(path, sizeof path, "%s/%s", dir, name);
  f = fopen(path, "wb");
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}
static void unpack(unsigned char* planes, int recordSize, int stride, int first, int count, unsigned char* out) {
  int i, j;
  for (j = 0; j < recordSize; ++j) {
    unsigned char sum = 0;
    for (i = 0; i < count; ++i) {
      sum = (unsigned char)(sum + planes[j * stride + first + i]);
      out[i * recordSize + j] = sum;
    }
  }
}
int main(int argc, char** argv) {
  static const char* const extensions[6] = {"vert", "tesc", "tese", "geom", "frag", "comp"};
  static unsigned char record[64 * 1024];
  char name[64];
  int i, k;
  const char* dir = argc > 1 ? argv[1] : ".";
  for (i = 0; i < countShaders; ++i)
    for (k = 0; k < 6; ++k)
      if (shaders[i].stages[k]) {
        const char* text = ShaderCodeData + shaders[i].stages[k];
        snprintf(name, sizeof name, "shader%d.%s", i, extensions[k]);
        writeFile(dir, name, text, strlen(text));
      }
  for (i = 0; i < countScenes; ++i) {
    for (k = 0; k < scenes[i].countEnvelopes; ++k) {
      const TSceneEnvelope* e = &sceneEnvelopes[scenes[i].firstEnvelope + k];
      unpack(sceneEnvelopeNodeData, 6, countTotalSceneEnvelopeNodes, e->firstNode, e->countNodes, record);
      snprintf(name, sizeof name, "scene%d_envelope%d.bin", i, k);
      writeFile(dir, name, record, (size_t)e->countNodes * 6);
    }
    if (scenes[i].cameraPath >= 0) {
      const TSceneCameraPath* p = &sceneCameraPaths[scenes[i].cameraPath];
      unpack(sceneCameraPathNodeData, 42, countTotalSceneCameraPathNodes, p->firstNode, p->countNodes, record);
      snprintf(name, sizeof name, "scene%d_camera.bin", i);
      writeFile(dir, name, record, (size_t)p->countNodes * 42);
    }
  }
  for (i = 0; i < countFBOs; ++i) {
    snprintf(name, sizeof name, "fbo%d_%s.bin", i, fbos[i].compressedSize ? "lzma" : "raw");
    writeFile(dir, name, fbos[i].data, fbos[i].compressedSize ? fbos[i].compressedSize : fbos[i].dataSize);
  }
  for (i = 0; i < countSSBOs; ++i) {
    snprintf(name, sizeof name, "ssbo%d_%s.bin", i, ssbos[i].compressedSize ? "lzma" : "raw");
    writeFile(dir, name, ssbos[i].data, ssbos[i].compressedSize ? ssbos[i].compressedSize : ssbos[i].dataSize);
  }
#ifdef OGGDataSize
  writeFile(dir, "music.ogg", OGGData, OGGDataSize);
#endif
  return 0;
}
)";

// Unpacks the old .lzma container, FORMAT_ALONE, with Python's own lzma module, so the exporter's
// compressor is not checked by itself. The bytes travel over standard output. A failed run is
// reported here, and the function still returns whatever was printed.
std::vector<std::uint8_t> DecodeLZMAAlone(const fs::path& file) {
  const auto r = gd::test::RunProgram(
      {gd::test::kPython, "-c",
       "import lzma,sys; sys.stdout.buffer.write(lzma.decompress(open(sys.argv[1],'rb').read(), "
       "format=lzma.FORMAT_ALONE))",
       file.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return {r.out.begin(), r.out.end()};
}

using CSourceExportProject = gd::test::FreshProjectGlobals;

// The example exported (with FBO contents that compress and SSBO contents
// that stay inline added), built by gcc and tcc with data.o into a program
// that writes the data back: the stages compile with glslangValidator, the
// nodes, contents and song come back as the project holds them.
TEST_F(CSourceExportProject, ExampleReadBackThroughCompilers) {
  // These two are required; tcc is used further down only where it is installed.
  for (const char* program : {"gcc", "glslangValidator"})
    if (!gd::test::HaveProgram(program)) GTEST_SKIP() << program << " missing";
  gd::LoadProjectFromFile(gd::test::SourceDir() / "examples/glimmer/glimmer.vlq");
  gd::test::TempDir dir;
  std::vector<std::string> lines;
  std::vector<double> progress;
  gd::TCSourceExportResult result;
  {
    // Held while the project is changed and exported, and released with this block. The checks
    // after the builds take the lock again.
    std::lock_guard lock(gd::ProjectLock);
    gd::ResetProjectRuntimeState();
    ASSERT_FALSE(gd::Project.FBOs.empty());
    ASSERT_FALSE(gd::Project.SSBOs.empty());
    // A long run of one value shrinks well, so this FBO ends up compressed in a side file, while
    // the four SSBO bytes below stay inline in the C file.
    gd::Project.FBOs[0].Data.assign(100000, 7);
    gd::Project.SSBOs[0].Data = {1, 2, 3, 250};
    result = gd::ExportProjectAsCSource(dir.Path(), "intro.c", lines,
                                        [&](double done, double total) { progress.push_back(done / total); });
  }
  EXPECT_EQ(result.SoundVariant, "ogg");
  ASSERT_FALSE(progress.empty());
  // Progress may repeat a value but not go back, and it must end at exactly done == total.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 1.0);
  // Only the C file and its side files are left: no work folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) names.push_back(entry.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"build.sh", "data.asm", "data.o", "fbo0compresseddata.bin", "intro.c",
                                             "oggdata.bin"}));
  {
    // The C file holds the lines.
    std::string text;
    for (const auto& line : lines) text += line + '\n';
    EXPECT_EQ(gd::test::ReadText(dir / "intro.c"), text);
    // The data part alone, without the player program.
    std::ofstream(dir / "readback.c") << "#define INTRO_DATA_ONLY 1\n#include \"intro.c\"\n" << kReadBack;
  }
  for (const std::vector<std::string>& cc :
       {std::vector<std::string>{"gcc", "-std=c11", "-pedantic", "-Wall", "-Werror", "-Wno-overlength-strings",
                                 "-Wno-unused-variable", "-Wno-unused-const-variable"},
        std::vector<std::string>{"tcc", "-Wall"}}) {
    if (!gd::test::HaveProgram(cc[0])) continue;
    SCOPED_TRACE(cc[0]);
    // One output folder per compiler, so files written by the gcc build cannot stand in for ones
    // that the tcc build failed to write.
    const fs::path out = dir / ("out_" + cc[0]);
    fs::create_directory(out);
    auto argv = cc;
    // The source and object names are relative because the compiler runs inside the temporary
    // folder; the program itself is then started with full paths.
    argv.insert(argv.end(), {"-o", (dir / ("readback_" + cc[0])).string(), "readback.c", "data.o"});
    const auto built = gd::test::RunProgram(argv, dir.Path());
    ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
    ASSERT_EQ(gd::test::RunProgram({(dir / ("readback_" + cc[0])).string(), out.string()}).exitCode, 0);

    std::lock_guard lock(gd::ProjectLock);
    int stageFiles = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
      if (!entry.path().filename().string().starts_with("shader")) continue;
      ++stageFiles;
      // glslangValidator takes the stage from the file extension, which the read-back program sets
      // to vert, tesc, tese, geom, frag or comp.
      const auto check = gd::test::RunProgram({"glslangValidator", entry.path().string()});
      EXPECT_EQ(check.exitCode, 0) << entry.path().filename() << ": " << check.out << check.err;
    }
    // A lower bound of one stage per shader; without it an empty folder would pass the loop above.
    EXPECT_GE(stageFiles, static_cast<int>(gd::Project.Shaders.size()));
    int envelopes = 0;
    for (std::size_t s = 0; s < gd::Project.Scenes.size(); ++s) {
      const auto& scene = gd::Project.Scenes[s];
      for (std::size_t e = 0; e < scene.Envelopes.size(); ++e) {
        const auto bytes = ReadBytes(out / ("scene" + std::to_string(s) + "_envelope" + std::to_string(e) + ".bin"));
        const auto& env = scene.Envelopes[e];
        // Fatal on purpose: the loop below indexes into these bytes, and a missing file would have
        // given none. A node takes six bytes: four for the tick, one for the value and one for the
        // interpolation.
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(env.NodeCount) * 6);
        for (std::int32_t n = 0; n < env.NodeCount; ++n) {
          std::int32_t tick;
          // Records follow each other every six bytes, so the second tick starts at byte 6, which
          // is not aligned for a 32-bit read.
          std::memcpy(&tick, bytes.data() + n * 6, 4);
          EXPECT_EQ(tick, env.Nodes[static_cast<std::size_t>(n)].Tick);
          EXPECT_EQ(bytes[static_cast<std::size_t>(n) * 6 + 4], env.Nodes[static_cast<std::size_t>(n)].Value);
          EXPECT_EQ(bytes[static_cast<std::size_t>(n) * 6 + 5],
                    env.Nodes[static_cast<std::size_t>(n)].Interpolation);
        }
        ++envelopes;
      }
    }
    // Shows that the nested loops compared something at all.
    EXPECT_GT(envelopes, 0);
    // The read-back program puts "lzma" or "raw" into the file name according to compressedSize,
    // so opening these names also checks which form the exporter chose.
    EXPECT_EQ(DecodeLZMAAlone(out / "fbo0_lzma.bin"), gd::Project.FBOs[0].Data);
    EXPECT_EQ(ReadBytes(out / "ssbo0_raw.bin"), gd::Project.SSBOs[0].Data);
    EXPECT_EQ(ReadBytes(out / "music.ogg"), *gd::Project.OggData);
  }
}

}  // namespace

namespace {

// The command line: the files beside OUT.c; a folder that does not exist
// and an unreadable project are errors with exit status 1.
TEST(CSourceExportTool, WritesFilesOrFails) {
  // Made absolute so that starting the tool does not depend on the current folder.
  const std::string tool = fs::absolute(gd::test::BinDir() / "glimmerdock-tool").string();
  const std::string project = (gd::test::SourceDir() / "examples/glimmer/glimmer.vlq").string();
  gd::test::TempDir dir;
  const auto ok = gd::test::RunProgram({tool, "export-c", project, (dir / "intro.c").string()});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  for (const char* name : {"intro.c", "data.asm", "data.o", "oggdata.bin"}) EXPECT_TRUE(fs::exists(dir / name)) << name;
  // The tool does not create the folder "no" for the output; it reports the error under its
  // command name.
  const auto missingFolder = gd::test::RunProgram({tool, "export-c", project, (dir / "no/intro.c").string()});
  EXPECT_EQ(missingFolder.exitCode, 1);
  EXPECT_NE(missingFolder.err.find("export-c:"), std::string::npos) << missingFolder.err;
  // The object file from the first, successful run serves as a file that is no project.
  const auto badProject = gd::test::RunProgram({tool, "export-c", (dir / "data.o").string(), (dir / "x.c").string()});
  EXPECT_EQ(badProject.exitCode, 1);
  // A project that cannot be loaded must not leave an output file behind.
  EXPECT_FALSE(fs::exists(dir / "x.c"));
}

}  // namespace

namespace {

// Without Ogg data the song goes in as LZMA PCM (read back by python's lzma);
// a failing run leaves the target folder as it was, without a work folder.
TEST_F(CSourceExportProject, PCMSongAndFailures) {
  gd::LoadProjectFromFile(gd::test::SourceDir() / "examples/glimmer/glimmer.vlq");
  gd::test::TempDir dir;
  std::lock_guard lock(gd::ProjectLock);
  gd::ResetProjectRuntimeState();
  // Dropping the Ogg data is what moves the exporter to the "pcm" variant; the samples set below
  // are then the only song.
  gd::Project.OggData.reset();
  gd::Project.WaveSampleValues.assign(3000, {0, 0});
  // The left channel rises by 37 and wraps into negative values from i = 886, where 886 * 37 =
  // 32782 passes 32767. The right channel runs from 0 down to -199, so both signs and both
  // channels are covered.
  for (std::size_t i = 0; i < gd::Project.WaveSampleValues.size(); ++i)
    gd::Project.WaveSampleValues[i] = {static_cast<std::int16_t>(i * 37), static_cast<std::int16_t>(-(i % 200))};
  std::vector<std::string> lines;
  const auto result = gd::ExportProjectAsCSource(dir.Path(), "intro.c", lines);
  EXPECT_EQ(result.SoundVariant, "pcm");
  // The expected bytes are the samples as they lie in memory, two 16-bit channels and so four
  // bytes each. 3000 of them give the 12000 bytes that SoundDataRawSize has to state.
  const auto* raw = reinterpret_cast<const std::uint8_t*>(gd::Project.WaveSampleValues.data());
  EXPECT_EQ(DecodeLZMAAlone(dir / "soundcompresseddata.bin"),
            std::vector<std::uint8_t>(raw, raw + gd::Project.WaveSampleValues.size() * 4));
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  EXPECT_NE(text.find("#define SampleRate 44100"), std::string::npos);
  EXPECT_NE(text.find("#define SoundDataRawSize 12000u"), std::string::npos);

  // A camera path whose position scale does not fit into 30 bits.
  gd::test::TempDir empty;
  ASSERT_FALSE(gd::Project.Scenes.empty());
  gd::Project.Scenes[0].CameraPath.Active = true;
  // The smallest scale that no longer fits, since 30 bits end at (1 << 30) - 1.
  gd::Project.Scenes[0].CameraPath.PositionQuantizationScale = 1u << 30;
  std::vector<std::string> none;
  EXPECT_THROW(gd::ExportProjectAsCSource(empty.Path(), "intro.c", none), gd::ECSourceExport);
  EXPECT_TRUE(fs::is_empty(empty.Path()));
  // The caller's line list stays untouched as well when the export throws.
  EXPECT_TRUE(none.empty());
  // Put back to a valid value, so that the next exception can only come from the orientation mode.
  gd::Project.Scenes[0].CameraPath.PositionQuantizationScale = 0;
  // An orientation mode outside 0..3.
  gd::Project.Scenes[0].CameraPath.QuaternionQuantizationMode = 4;
  EXPECT_THROW(gd::ExportProjectAsCSource(empty.Path(), "intro.c", none), gd::ECSourceExport);
  EXPECT_TRUE(fs::is_empty(empty.Path()));
}

}  // namespace

namespace {

// Only "$" lines are directives of the shader preprocessor: a missing file of
// "$include" fails the export with the preprocessor's message, while a "#"
// line (GLSL's own #include of ARB_shading_language_include) is GLSL text
// for the GL compiler to judge, as in the render engine: the export stores
// it (minified like every other line) and succeeds.
TEST_F(CSourceExportProject, IncludeDirectives) {
  gd::LoadProjectFromFile(gd::test::SourceDir() / "examples/glimmer/glimmer.vlq");
  std::lock_guard lock(gd::ProjectLock);
  gd::ResetProjectRuntimeState();
  ASSERT_FALSE(gd::Project.Shaders.empty());
  // A reference into the global project: assigning to it changes the shader that the next export
  // reads.
  std::string& fragment = gd::Project.Shaders[0].FragmentShader;
  const std::string original = fragment;
  fragment = "$include \"no-such-file.glsl\"\n" + original;
  gd::test::TempDir failed;
  std::vector<std::string> lines;
  // Caught by hand instead of with EXPECT_THROW, because the message has to be examined too;
  // reaching ADD_FAILURE means that the export did not throw.
  try {
    gd::ExportProjectAsCSource(failed.Path(), "intro.c", lines);
    ADD_FAILURE() << "no exception";
  } catch (const gd::ECSourceExport& e) {
    EXPECT_NE(std::string(e.what()).find("include: File \"no-such-file.glsl\" not found"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(fs::is_empty(failed.Path()));

  // Built from the saved original, so the "$include" line of the first half is gone and only the
  // "#" line is under test.
  fragment = "#include \"no-such-file.glsl\"\n" + original;
  gd::test::TempDir dir;
  // Emptied so that the check for non-empty lines below speaks for the second export alone.
  lines.clear();
  EXPECT_NO_THROW(gd::ExportProjectAsCSource(dir.Path(), "intro.c", lines));
  EXPECT_FALSE(lines.empty());
}

}  // namespace
