// Helpers for tests: where things are, temporary folders, running programs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gd::test {

std::filesystem::path BinDir();     // build/bin of this build tree
std::filesystem::path DataDir();    // tests/data
std::filesystem::path SourceDir();  // the repository root

// Debian's python3 (with numpy and Pillow), not a user's other Python.
inline constexpr const char* kPython = "/usr/bin/python3";

bool HaveProgram(const std::string& name);

struct RunResult {
  int exitCode = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs argv (argv[0] found on PATH) in `cwd` with optional stdin data.
RunResult RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
              const std::string& input = {});

// A fresh folder removed with its contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

// For a sanitized child that makes and ends an EGL display itself: Mesa
// unloads its software driver when the display ends, and the driver's own
// allocations would then be reported as leaks of an unknown module, which
// no suppression can name. Preloading keeps the driver mapped, so its
// leaks stay attributed (and suppressed). Returns the LD_PRELOAD value
// (AddressSanitizer's runtime first), or "" when this process is not
// sanitized.
std::string MesaDriverPreload();
// The same for this process (a test that opens and closes SDL's displays).
void KeepMesaDriverLoaded();

// The command that runs the editor with a step script under Xvfb (display
// number `display` or the next free one, screen 1600x1000): the script in
// GLIMMERDOCK_EDITOR_SCRIPT, XDG_RUNTIME_DIR a private dir/xdg, ALSA finding
// no device, Mesa's driver kept loaded, then the VAR=VALUE entries of `env`
// and the editor's arguments. Writes dir/no-device.conf and makes dir/xdg.
std::vector<std::string> EditorScriptCommand(const std::filesystem::path& dir, const std::filesystem::path& steps,
                                             int display, const std::vector<std::string>& env,
                                             const std::vector<std::string>& args);

std::string ReadText(const std::filesystem::path& file);
void WriteText(const std::filesystem::path& file, const std::string& text);

}  // namespace gd::test
