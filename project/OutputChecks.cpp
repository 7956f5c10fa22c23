#include "project/OutputChecks.h"

#include <sys/stat.h>

#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Files.h"
#include "platform/FilesRead.h"
#include "project/ProjectFile.h"
#include "project/ProjectFileSections.h"

namespace gd {

namespace {

namespace fs = std::filesystem;
fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// Where a write of `path` lands: its links followed to their end (a dangling
// link names where the new file would go), its folder absolute and free of
// links. Two names of a file that does not exist yet meet here.
fs::path Place(const fs::path& path) {
  fs::path p = path;
  try {
    p = platform::FollowLinks(path);
  } catch (const std::exception&) {
    // Links that loop or cannot be read lead nowhere: compared by the name.
  }
  std::error_code error;
  fs::path folder = fs::weakly_canonical(fs::absolute(FolderOf(p), error), error);
  if (error) folder = fs::absolute(FolderOf(p)).lexically_normal();
  return folder / p.filename();
}

// A file as the comparison sees it: its device and inode when it exists,
// else the place a write would make it.
struct TFileKey {
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  fs::path Where;
};

TFileKey KeyOf(const fs::path& path) {
  TFileKey key;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    key.Exists = true;
    key.Device = st.st_dev;
    key.Inode = st.st_ino;
  }
  key.Where = Place(path);
  return key;
}

bool Same(const TFileKey& a, const TFileKey& b) {
  if (a.Exists && b.Exists) return a.Device == b.Device && a.Inode == b.Inode;
  return a.Where == b.Where;
}

// A place where the project reader looks for the files of a project: a
// folder and the project file name its song, module and side files are
// named after.
struct TReaderPlace {
  fs::path Folder;
  std::string Stem, Wave, Ogg, Module;

  TReaderPlace(const fs::path& folder, const fs::path& projectName)
      : Folder(folder), Stem(projectName.stem().string()) {
    const TProjectMusicPaths music = ProjectMusicPaths(".", projectName.string());
    Wave = music.Wave.filename().string();
    Ogg = music.Ogg.filename().string();
    Module = music.Module.filename().string();
  }

  // "song", "tracker module" or "side file" when the reader takes a file of
  // this name here as one; nullptr otherwise.
  const char* RoleOf(const std::string& name) const {
    if (name == Wave || name == Ogg) return "song";
    if (name == Module) return "tracker module";
    // As the writer names side files: "<stem>_fbo3.bin", "<stem>_ssbo2.bin".
    if (name.size() > Stem.size() + 5 && name.starts_with(Stem + "_") && name.ends_with(".bin")) return "side file";
    return nullptr;
  }
};

// Where the reader looks, by its own names (LoadProjectFromFile): beside
// the file the project text is in, under that file's name, and for a
// project opened through a symbolic link, also beside the link under the
// link's name (where saves through links used to put them). A link of
// another name ("lnk/view.vlq -> ../glimmer.vlq") thus guards
// "glimmer.ogg" beside the project as well as "lnk/view.ogg".
std::vector<TReaderPlace> ReaderPlaces(const fs::path& projectFile) {
  fs::path end = projectFile;
  try {
    end = platform::FollowLinks(projectFile);
  } catch (const std::exception&) {
    // Links that loop or cannot be read: the reader fails on them; the
    // names as given are the best guess.
  }
  std::vector<TReaderPlace> places{TReaderPlace(FolderOf(end), end.filename())};
  if (end != projectFile &&
      (end.filename() != projectFile.filename() || !projectfile::IsSameFolder(FolderOf(end), FolderOf(projectFile))))
    places.emplace_back(FolderOf(projectFile), projectFile.filename());
  return places;
}

// The existing file in the reader's places that `output` is, or "".
fs::path ProjectFileAt(const std::vector<TReaderPlace>& places, const TFileKey& output) {
  if (!output.Exists) return {};
  for (const TReaderPlace& place : places) {
    std::error_code error;
    for (fs::directory_iterator it(place.Folder, error), end; !error && it != end; it.increment(error)) {
      if (place.RoleOf(it->path().filename().string()) == nullptr) continue;
      std::error_code ignored;
      if (fs::is_regular_file(it->path(), ignored) && Same(output, KeyOf(it->path()))) return it->path();
    }
  }
  return {};
}

// The output against the project's files, as its reader finds them.
void CheckProjectFiles(const fs::path& named, const platform::TOutputFile& target, const TFileKey& output,
                       const TCommandInputs& inputs) {
  if (inputs.Project.empty()) return;
  const std::string refused = "refusing to write " + named.string() + ": ";

  if (Same(output, KeyOf(inputs.Project))) {
    if (inputs.RewritesProject) return;
    throw platform::EOutputRefused(refused + "it is the project file " + inputs.Project.string());
  }
  // The files the reader takes beside the project, present or not. Side
  // files the document names under other names are known once the project
  // is read: the reader records them (platform/FilesRead.h), and the writer
  // refuses them when it writes.
  const std::vector<TReaderPlace> places = ReaderPlaces(inputs.Project);
  if (const fs::path file = ProjectFileAt(places, output); !file.empty())
    throw platform::EOutputRefused(refused + "it is " + file.string() + ", a file the project reads");
  // A new file under a name the reader looks for would become the project's
  // song, module or picture the next time it is opened.
  const std::string name = target.Path.filename().string();
  for (const TReaderPlace& place : places) {
    const char* role = place.RoleOf(name);
    if (role != nullptr && projectfile::IsSameFolder(FolderOf(target.Path), place.Folder))
      throw platform::EOutputRefused(refused + "the project " + inputs.Project.string() + " would read it as its own " +
                                     role);
  }
}

}  // namespace

void CheckOutputFile(const fs::path& named, const TCommandInputs& inputs) {
  // Through its links, never over a device, a FIFO, a read-only file or a
  // link planted in a shared folder.
  const platform::TOutputFile target = platform::ResolveOutputFile(named);
  const TFileKey output = KeyOf(target.Path);
  const std::string refused = "refusing to write " + named.string() + ": ";

  for (const fs::path& input : inputs.Files)
    if (!input.empty() && input != "-" && Same(output, KeyOf(input)))
      throw platform::EOutputRefused(refused + "it is " + input.string() + ", an input of this command");
  CheckProjectFiles(named, target, output, inputs);
  // Nor over the running program or another file read so far
  // (platform/FilesRead.h; the writer asks that again when it writes, once
  // the command has read everything it reads).
  platform::RefuseFileRead(named.string(), target.Path);
}

void CheckOutputsBeforeWriting(const std::vector<fs::path>& outputs) {
  for (const fs::path& output : outputs)
    platform::RefuseFileRead(output.string(), platform::ResolveOutputFile(output).Path);
}

}  // namespace gd
