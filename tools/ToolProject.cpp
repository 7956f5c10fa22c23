// Project files from the command line:
//   project-info FILE.vlq            element counts, identifiers and key fields as JSON
//   project-resave IN.vlq OUT.vlq    load and save (side files next to OUT, or its link's target)
//   project-pack IN.vlq OUT.zip      the archive an exported demo carries
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/TarvoJSON.h"
#include "base/UTF8.h"
#include "platform/Files.h"
#include "project/GLEnumNames.h"
#include "project/Globals.h"
#include "project/OutputChecks.h"
#include "project/ProjectFile.h"
#include "tools/ToolRegistry.h"

namespace {

using namespace gd;

// Runs a step and turns a project-file error into a message with its detail.
template <class F>
int Guarded(const char* command, const std::string& file, F&& step) {
  // Success gives 0 and a reported project error gives 1. An exception of a type
  // ReportProjectError does not handle passes through to the caller of Guarded.
  try {
    step();
    return 0;
  } catch (...) {
    return tool::ReportProjectError(command, file);
  }
}

// The parent owns the new object, so the reference is good only while the parent lives. The cast
// relies on Add returning the item it was just given.
TTarvoJSONItemObject& Obj(TTarvoJSONItemObject& parent, const char* key) {
  return *static_cast<TTarvoJSONItemObject*>(parent.Add(std::string_view(key), std::make_unique<TTarvoJSONItemObject>()));
}
void Num(TTarvoJSONItemObject& o, const char* key, double v) {
  o.Add(std::string_view(key), std::make_unique<TTarvoJSONItemNumber>(v));
}
void Bool(TTarvoJSONItemObject& o, const char* key, bool v) {
  o.Add(std::string_view(key), std::make_unique<TTarvoJSONItemBoolean>(v));
}
// JSON strings are built from UTF-16, so the text is converted first; the policy argument covers
// bytes that are not valid UTF-8.
void Str(TTarvoJSONItemObject& o, const char* key, const std::string& utf8) {
  std::u16string text;
  utf::UTF8ToUTF16(utf8, text, utf::InvalidPolicy::Latin1);
  o.Add(std::string_view(key), std::make_unique<TTarvoJSONItemString>(std::move(text)));
}

// Works for any container whose records have an ID. The ids keep the container's order, so records
// with IDs 4 and 9 give a count of 2 and ids [4, 9], and a place in the list is also the record's
// index.
template <class Records>
void Elements(TTarvoJSONItemObject& root, const char* key, const Records& records) {
  auto& o = Obj(root, key);
  Num(o, "count", static_cast<double>(records.size()));
  auto* ids = static_cast<TTarvoJSONItemArray*>(o.Add(std::string_view("ids"), std::make_unique<TTarvoJSONItemArray>()));
  for (const auto& r : records) ids->Add(std::make_unique<TTarvoJSONItemNumber>(r.ID));
}

// Sums the sizes of the Data members only. Anything a record stores elsewhere, such as an FBO's
// video, has to be added up separately.
template <class Records>
double PayloadBytes(const Records& records) {
  double total = 0;
  for (const auto& r : records) total += static_cast<double>(r.Data.size());
  return total;
}

// The load leaves the project in the global Project and returns just the load result, so the
// report reads from both. The JSON tree is built completely before anything goes to stdout, and a
// failed load prints no JSON.
int ProjectInfo(const tool::Arguments& args) {
  TProjectLoadResult result;
  // Guarded returns only an exit code, so the load result leaves the lambda through the captured
  // variable.
  const int rc =
      Guarded("project-info", args[0], [&] { result = tool::LoadProjectWithWarnings("project-info", args[0]); });
  if (rc != 0) return rc;
  const TProject& p = Project;
  TTarvoJSONItemObject root;
  Str(root, "projecttype", ProjectTypeToName(p.ProjectType));
  // BPM is stored in hundredths: 12550 is reported as 125.5.
  Num(root, "bpm", p.BPM / 100.0);
  Num(root, "ticksperrow", p.TicksPerRow);
  Num(root, "rowsperbeat", p.RowsPerBeat);
  Num(root, "defaultpresentwidth", p.DefaultPresentWidth);
  Num(root, "defaultpresentheight", p.DefaultPresentHeight);
  Elements(root, "fbos", p.FBOs);
  Elements(root, "ssbos", p.SSBOs);
  Elements(root, "gltfscenes", p.GLTFScenes);
  Elements(root, "shaders", p.Shaders);
  Elements(root, "scenes", p.Scenes);
  std::int32_t orders = 0;
  for (std::int32_t i = 0; i < p.Tracks->Count(); ++i) {
    // A null track adds no orders but still counts in "tracks" below, which takes the list's own
    // count.
    if (const TEngineTrack* t = p.Tracks->GetTrack(i)) orders += t->Orders.Count();
  }
  Num(root, "patterns", p.Patterns->Count());
  Num(root, "tracks", p.Tracks->Count());
  Num(root, "patternorders", orders);
  double videos = 0;
  for (const TFBO& f : p.FBOs) videos += static_cast<double>(f.VideoData.size());
  auto& payloads = Obj(root, "payloadbytes");
  Num(payloads, "fbos", PayloadBytes(p.FBOs));
  Num(payloads, "fbovideos", videos);
  Num(payloads, "ssbos", PayloadBytes(p.SSBOs));
  Num(payloads, "gltfscenes", PayloadBytes(p.GLTFScenes));
  auto& music = Obj(root, "music");
  Bool(music, "found", result.MusicFound);
  Bool(music, "loaded", result.MusicLoaded);
  Num(music, "frames", static_cast<double>(p.WaveSampleValues.size()));
  Bool(music, "modulefound", result.ModuleFound);
  Bool(music, "moduleloaded", result.ModuleLoaded);
  const std::string text = TarvoJSONStringify(&root, true) + "\r\n";
  tool::WriteStdout(text.data(), text.size());
  return 0;
}

// The output path is checked before the load and outside Guarded, so an exception from that check
// is not reported as a project error. Load and save then hand the project over through the global
// Project, and LoadProjectToSave has to run first because it provides the streams
// SaveProjectWithWarnings insists on.
int ProjectResave(const tool::Arguments& args) {
  // Over itself is the project saved again: the command's job.
  CheckOutputFile(args[1], {.Project = args[0], .RewritesProject = true});
  return Guarded("project-resave", args[0], [&] {
    tool::LoadProjectToSave("project-resave", args[0]);
    tool::SaveProjectWithWarnings("project-resave", args[1]);
  });
}

// Both streams are created before the load so that it can fill them, and they replace any earlier
// ones, whereas LoadProjectToSave keeps existing streams.
int ProjectPack(const tool::Arguments& args) {
  const bool compress = args.Has("--compress-assets");
  const std::vector<std::string>& files = args.Words();
  CheckOutputFile(files[1], {.Project = files[0]});
  // As in the editor: the byte copies of music and module travel along.
  MusicDataStream = std::make_unique<TMemoryStream>();
  MusicModuleStream = std::make_unique<TMemoryStream>();
  return Guarded("project-pack", files[0], [&] {
    tool::LoadProjectWithWarnings("project-pack", files[0]);
    // The whole archive is built in memory before the output is touched, so a failure while
    // packing leaves an existing file as it was.
    const std::vector<std::uint8_t> zip = PackProjectArchive(compress);
    platform::ReplaceFileAtomically(files[1], zip.data(), zip.size(), platform::kDataFileMode);
  });
}

}  // namespace

// Call this only from inside a catch block: it rethrows the current exception to find its type,
// and a bare throw with no active exception ends the program. The two types below are printed and
// give exit code 1; any other type travels on to the caller.
int gd::tool::ReportProjectError(const char* command, const std::string& file) {
  try {
    throw;
  } catch (const EProjectFileError& e) {
    std::fprintf(stderr, "glimmerdock-tool %s: %s: %s: %s\n", command, file.c_str(), e.what(), e.Detail().c_str());
  } catch (const ETarvoJSONSyntaxError& e) {
    // Plain JSON syntax errors carry no project-level message, so the general load error text goes
    // in front of the parser's reason.
    std::fprintf(stderr, "glimmerdock-tool %s: %s: %s: %s\n", command, file.c_str(), kProjectLoadError, e.what());
  }
  return 1;
}

// Warnings go to stderr and do not make the load fail; the result is returned so that a caller can
// still inspect it. Errors are left as exceptions for the caller's handler. Turning songWarning
// off silences the song message alone, and missing side files are still listed.
gd::TProjectLoadResult gd::tool::LoadProjectWithWarnings(const char* command, const std::string& file,
                                                         bool songWarning) {
  TProjectLoadResult result = LoadProjectFromFile(file);
  if (const std::string song = MusicLoadWarning(result); songWarning && !song.empty())
    std::fprintf(stderr, "glimmerdock-tool %s: warning: %s\n", command, song.c_str());
  for (const std::string& missing : result.MissingSideFiles)
    std::fprintf(stderr,
                 "glimmerdock-tool %s: warning: %s; the element is empty until the file is back (a save keeps "
                 "naming it)\n",
                 command, missing.c_str());
  return result;
}

// The streams must exist before the load starts. Ones that are already there are left in place, so
// calling this again does not replace them.
gd::TProjectLoadResult gd::tool::LoadProjectToSave(const char* command, const std::string& file) {
  // As in the editor: the bytes of the song and the module are kept, so the
  // save writes them beside the project wherever it goes, and the file says
  // when there is none.
  if (!MusicDataStream) MusicDataStream = std::make_unique<TMemoryStream>();
  if (!MusicModuleStream) MusicModuleStream = std::make_unique<TMemoryStream>();
  return LoadProjectWithWarnings(command, file);
}

// The check comes before the save, so nothing is written when it throws. A logic_error is not
// among the types ReportProjectError handles, so it also passes through Guarded instead of
// becoming exit code 1.
void gd::tool::SaveProjectWithWarnings(const char* command, const std::string& file) {
  // Without the byte copies a save under another name would leave the song
  // and the module behind without a word.
  if (!MusicDataStream || !MusicModuleStream)
    throw std::logic_error("the project was not loaded to be saved (LoadProjectToSave): its song and module would "
                           "stay behind");
  // The save is finished before the first warning is printed, so dropped side files are reported
  // but do not stop it or change the exit code.
  for (const std::string& dropped : SaveProjectToFile(file).DroppedSideFiles)
    std::fprintf(stderr, "glimmerdock-tool %s: warning: %s\n", command, dropped.c_str());
}

// The three handlers are local to this source, so these registrations are how the tool reaches
// them.
GD_TOOL_COMMAND("project-info", "FILE.vlq", ProjectInfo);
GD_TOOL_COMMAND("project-resave", "IN.vlq OUT.vlq", ProjectResave);
GD_TOOL_COMMAND("project-pack", "[--compress-assets] IN.vlq OUT.zip", ProjectPack);
