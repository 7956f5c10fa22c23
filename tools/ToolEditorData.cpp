// Command-line faces of the editor's data cores:
//   obj-import OUTDIR A.obj...: the SSBO blocks of an OBJ import, written as
//     OUTDIR/vertex.bin, index.bin, sphere.bin and line.bin; faces the
//     mesh leaves out are counted on standard error;
//   mono-bitmap IN OUT.bin [--3d DIR]: the 1-bit picture of IN ("-": none);
//     with --3d the slices "mbN.bmp" of DIR ("" for a project without a
//     folder) go into OUT.bin.3d;
//   fbo-load-graphics P.vlq --fbo ID FILES... -o OUT.vlq [--dump DATA]:
//     loads graphics into the FBO with that ID and saves the project
//     (--clear instead of FILES empties it); --dump writes the FBO's Data.
// Each prints a JSON summary.
#include <cstdio>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "assets/Nodrel.h"
#include "editor/core/FBOGraphics.h"
#include "editor/core/MonoBitmap.h"
#include "editor/core/SSBOOBJImport.h"
#include "platform/Files.h"
#include "project/OutputChecks.h"
#include "project/ProjectFile.h"
#include "tools/ToolRegistry.h"

namespace {

using gd::TNodrelItemNumber;
using gd::TNodrelItemObject;

void Num(TNodrelItemObject& o, const char* key, double v) { o.Add(key, std::make_unique<TNodrelItemNumber>(v)); }

void Print(const TNodrelItemObject& o) {
  const std::string text = gd::NodrelToCompactJSON(&o) + "\n";
  gd::tool::WriteStdout(text.data(), text.size());
}

// The blocks of an OBJ import, in the order of TOBJImportBlocks.
constexpr const char* kOBJImportBlockFiles[] = {"vertex.bin", "index.bin", "sphere.bin", "line.bin"};

void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  gd::platform::WriteWholeFile(path, bytes.data(), bytes.size());
}

int OBJImport(const gd::tool::Arguments& args) {
  const std::vector<std::string> names(args.Words().begin() + 1, args.Words().end());
  const std::filesystem::path dir = args[0];
  const gd::TCommandInputs inputs{.Files = {names.begin(), names.end()}};
  for (const char* block : kOBJImportBlockFiles) gd::CheckOutputFile(dir / block, inputs);
  // A file that is missing, unreadable or gives nothing to import is an
  // error naming it; what the loader passed over in a file it read is a
  // note, as with obj-mesh.
  const std::vector<gd::TOBJData> files = gd::LoadOBJFilesForImport(names);
  for (const std::string& note : gd::OBJImportNotes(files))
    std::fprintf(stderr, "glimmerdock-tool obj-import: %s\n", note.c_str());
  const gd::TOBJImportBlocks blocks = gd::BuildOBJImportBlocks(files);
  std::vector<std::filesystem::path> outputs;
  for (const char* block : kOBJImportBlockFiles) outputs.push_back(dir / block);
  gd::CheckOutputsBeforeWriting(outputs);
  // The four blocks belong together (indices into the vertices beside
  // them): they are made in a work folder and moved in at once, so a stop
  // leaves the earlier import or this one, never a mix. A folder the run
  // makes goes again when it stops before that.
  gd::platform::StagedFiles staged(dir, gd::platform::StagedFiles::TMissingFolder::Make);
  const std::vector<std::uint8_t>* contents[] = {&blocks.Vertex, &blocks.Index, &blocks.Sphere, &blocks.Line};
  std::vector<std::string> blocksMade;
  for (std::size_t i = 0; i < std::size(kOBJImportBlockFiles); ++i) {
    Write(staged.WorkFolder() / kOBJImportBlockFiles[i], *contents[i]);
    blocksMade.emplace_back(kOBJImportBlockFiles[i]);
  }
  staged.Commit(blocksMade);
  TNodrelItemObject out;
  auto loaded = std::make_unique<gd::TNodrelItemArray>();
  for (const gd::TOBJData& f : files) loaded->Add(std::make_unique<gd::TNodrelItemString>(f.FileName));
  out.Add("files", std::move(loaded));
  Num(out, "vertices", double(blocks.Vertex.size() / 32));
  Num(out, "indexWords", double(blocks.Index.size() / 4));
  Print(out);
  return 0;
}

int MonoBitmap(const gd::tool::Arguments& args) {
  const std::vector<std::string>& plain = args.Words();
  std::optional<std::string> dir3d;
  if (args.Has("--3d")) dir3d = args.Value("--3d");
  const gd::TCommandInputs inputs{.Files = {plain[0]}};
  if (plain[0] != "-") gd::CheckOutputFile(plain[1], inputs);
  if (dir3d) gd::CheckOutputFile(plain[1] + ".3d", inputs);
  // Every picture is read before anything is written: the writer refuses
  // a file the command has read, which it can only know once it has.
  std::optional<gd::TMonoBitmap> flat, deep;
  if (plain[0] != "-") {
    gd::platform::TDecodedImage picture;
    std::string error;
    if (!gd::ReadPictureFile(plain[0], picture, error)) throw std::runtime_error(plain[0] + ": " + error);
    flat = gd::MonoBitmapFromPicture(picture);
  }
  if (dir3d) deep = gd::LoadMono3DBitmap(*dir3d, gd::ReadPictureFile);
  std::vector<std::filesystem::path> outputs;
  if (flat) outputs.push_back(plain[1]);
  if (deep) outputs.push_back(plain[1] + ".3d");
  gd::CheckOutputsBeforeWriting(outputs);
  TNodrelItemObject out;
  if (flat) {
    const gd::TMonoBitmap& bits = *flat;
    Write(plain[1], bits.Bits);
    Num(out, "width", bits.Width);
    Num(out, "height", bits.Height);
    Num(out, "bytes", double(bits.Bits.size()));
  }
  if (deep) {
    const gd::TMonoBitmap& bits = *deep;
    Write(plain[1] + ".3d", bits.Bits);
    auto o = std::make_unique<TNodrelItemObject>();
    Num(*o, "width", bits.Width);
    Num(*o, "height", bits.Height);
    Num(*o, "depth", bits.Depth);
    Num(*o, "bytes", double(bits.Bits.size()));
    out.Add("3d", std::move(o));
  }
  Print(out);
  return 0;
}

int FBOLoadGraphics(const gd::tool::Arguments& args) {
  const std::string& project = args[0];
  const std::vector<std::string> files(args.Words().begin() + 1, args.Words().end());
  const std::string output = args.Value("-o"), dump = args.Value("--dump");
  const long id = long(args.Int("--fbo", 0, 65535, -1));
  const bool clear = args.Has("--clear");
  if (output.empty() || id < 0 || (files.empty() && !clear))
    throw gd::tool::UsageError{"expected a project, --fbo ID, files (or --clear) and -o OUT.vlq"};
  const std::vector<std::filesystem::path> pictures(files.begin(), files.end());
  // The project written back over itself is the edit saved.
  gd::CheckOutputFile(output, {.Project = project, .Files = pictures, .RewritesProject = true});
  if (!dump.empty()) gd::CheckOutputFile(dump, {.Project = project, .Files = pictures});
  try {
    gd::tool::LoadProjectToSave("fbo-load-graphics", project);
  } catch (...) {
    return gd::tool::ReportProjectError("fbo-load-graphics", project);
  }
  std::int32_t index = -1;
  for (std::size_t i = 0; i < gd::Project.FBOs.size() && index < 0; ++i)
    if (gd::Project.FBOs[i].ID == id) index = std::int32_t(i);
  if (index < 0) throw std::runtime_error("the project has no FBO with ID " + std::to_string(id));
  if (clear) gd::ClearProjectFBOGraphics(index);
  else gd::LoadGraphicsIntoProjectFBO(index, files, gd::ReadPictureFile);
  // The dump is asked about before the project is saved: neither is
  // written when it would be refused.
  if (!dump.empty()) gd::CheckOutputsBeforeWriting({dump});
  gd::tool::SaveProjectWithWarnings("fbo-load-graphics", output);
  const gd::TFBO& fbo = gd::Project.FBOs[std::size_t(index)];
  if (!dump.empty()) Write(dump, fbo.Data);
  TNodrelItemObject out;
  Num(out, "width", fbo.Width);
  Num(out, "height", fbo.Height);
  Num(out, "depth", fbo.Depth);
  Num(out, "format", fbo.Format);
  Num(out, "bytes", double(fbo.Data.size()));
  Num(out, "frames", double(fbo.VideoFrames.size()));
  Num(out, "externalStorage", fbo.ExternalStorage ? 1 : 0);
  Print(out);
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("obj-import", "OUTDIR A.obj...", OBJImport);
GD_TOOL_COMMAND("mono-bitmap", "IN OUT.bin [--3d DIR]", MonoBitmap);
GD_TOOL_COMMAND("fbo-load-graphics", "P.vlq --fbo ID (FILES...|--clear) -o OUT.vlq [--dump DATA]", FBOLoadGraphics);
