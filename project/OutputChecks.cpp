#include "project/OutputChecks.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include "base/TarvoJSON.h"
#include "platform/Files.h"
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

// The side-file names the project's document gives its elements. The reader
// opens each of them in the project's folder, whatever the project is called
// now (a renamed project keeps its old names).
std::vector<std::string> DocumentSideFileNames(const fs::path& projectFile) {
  std::vector<std::string> names;
  try {
    const std::vector<std::uint8_t> bytes = platform::ReadWholeFile(projectFile);
    const TTarvoJSONItemPtr tree =
        TarvoJSON::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (const TTarvoJSONItemObject* root = projectfile::AsObject(tree.get())) names = ResourceSideFileNames(*root);
  } catch (const std::exception&) {
    // A project that cannot be read names nothing here; the command that
    // reads it reports why when it loads it.
  }
  return names;
}

// What the project reader looks for beside projectFile, by name.
struct TReaderNames {
  fs::path Project;
  std::string Stem, Wave, Ogg, Module;
  std::vector<std::string> Named;  // by the document

  explicit TReaderNames(const fs::path& projectFile) : Project(projectFile), Stem(projectFile.stem().string()) {
    const TProjectMusicPaths music = ProjectMusicPaths(".", projectFile.filename().string());
    Wave = music.Wave.filename().string();
    Ogg = music.Ogg.filename().string();
    Module = music.Module.filename().string();
    Named = DocumentSideFileNames(projectFile);
  }

  // "song", "tracker module" or "side file" when the reader takes a file of
  // this name as one; nullptr otherwise.
  const char* RoleOf(const std::string& name) const {
    if (name == Wave || name == Ogg) return "song";
    if (name == Module) return "tracker module";
    // As the writer names side files: "<stem>_fbo3.bin", "<stem>_ssbo2.bin".
    if (name.size() > Stem.size() + 5 && name.starts_with(Stem + "_") && name.ends_with(".bin")) return "side file";
    if (std::find(Named.begin(), Named.end(), name) != Named.end()) return "side file";
    return nullptr;
  }

  // The folders the reader looks in: beside the project as it is named and,
  // for a project reached through a link, beside the file the link ends at.
  std::vector<fs::path> Folders() const {
    std::vector<fs::path> folders{FolderOf(Project)};
    const fs::path end = Place(Project);
    if (!projectfile::IsSameFolder(FolderOf(end), folders[0])) folders.push_back(FolderOf(end));
    return folders;
  }

  std::vector<fs::path> ExistingFiles() const {
    std::vector<fs::path> files{Project};
    for (const fs::path& folder : Folders()) {
      for (const std::string* name : {&Wave, &Ogg, &Module}) files.push_back(folder / *name);
      for (const std::string& name : Named) files.push_back(folder / name);
      std::error_code error;
      for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (RoleOf(name) != nullptr) files.push_back(it->path());
      }
    }
    std::erase_if(files, [](const fs::path& f) {
      std::error_code ignored;
      return !fs::is_regular_file(f, ignored);
    });
    return files;
  }
};

}  // namespace

std::vector<fs::path> ProjectInputFiles(const fs::path& projectFile) {
  if (projectFile.empty()) return {};
  return TReaderNames(projectFile).ExistingFiles();
}

void CheckOutputFile(const fs::path& named, const TCommandInputs& inputs) {
  // Through its links, never over a device, a FIFO, a read-only file or a
  // link planted in a shared folder.
  const platform::TOutputFile target = platform::ResolveOutputFile(named);
  const TFileKey output = KeyOf(target.Path);
  const std::string refused = "refusing to write " + named.string() + ": ";

  for (const fs::path& input : inputs.Files)
    if (!input.empty() && input != "-" && Same(output, KeyOf(input)))
      throw platform::EOutputRefused(refused + "it is " + input.string() + ", an input of this command");
  if (inputs.Project.empty()) return;

  const TReaderNames reader(inputs.Project);
  if (Same(output, KeyOf(inputs.Project))) {
    if (inputs.RewritesProject) return;
    throw platform::EOutputRefused(refused + "it is the project file " + inputs.Project.string());
  }
  for (const fs::path& file : reader.ExistingFiles())
    if (Same(output, KeyOf(file)))
      throw platform::EOutputRefused(refused + "it is " + file.string() + ", a file the project reads");
  // A new file under a name the reader looks for would become the project's
  // song, module or picture the next time it is opened.
  const std::string name = target.Path.filename().string();
  const char* role = reader.RoleOf(name);
  if (role == nullptr) return;
  for (const fs::path& folder : reader.Folders())
    if (projectfile::IsSameFolder(FolderOf(target.Path), folder))
      throw platform::EOutputRefused(refused + "the project " + inputs.Project.string() + " would read it as its own " +
                                     role);
}

}  // namespace gd
