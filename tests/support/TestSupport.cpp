/*
 * Gives the tests their paths, child processes, temporary directories, scoped environment
 * variables and file access. RunProgram feeds a child and collects both of its outputs in one poll
 * loop. EditorScriptCommand only prepares files and an argument list for running the editor under
 * a virtual display, taking the preload value from MesaDriverPreload; the caller starts it.
 */
#include "tests/support/TestSupport.h"

#include <dlfcn.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace gd::test {

namespace {
// A variable set to the empty string counts as unset.
std::filesystem::path FromEnv(const char* name, const std::filesystem::path& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? std::filesystem::path(v) : fallback;
}
}  // namespace

std::filesystem::path BinDir() { return FromEnv("GD_BIN_DIR", GD_DEFAULT_BIN_DIR); }
std::filesystem::path DataDir() {
  return FromEnv("GD_TEST_DATA", std::filesystem::path(GD_DEFAULT_SOURCE_DIR) / "tests" / "data");
}
std::filesystem::path SourceDir() { return FromEnv("GD_SOURCE_DIR", GD_DEFAULT_SOURCE_DIR); }

bool HaveProgram(const std::string& name) {
  // As with execvp, a name containing a slash is taken as a path and PATH is not searched.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
              const std::string& input) {
  // A child that exits before reading all its input must not kill the test.
  static const bool ignorePipe = (signal(SIGPIPE, SIG_IGN), true);
  (void)ignorePipe;
  int in[2], out[2], err[2];
  // The close-on-exec flag keeps the pipe ends out of programs started elsewhere, where a stray
  // write end would hold back end of file. The child's dup2 copies do not carry the flag and
  // survive exec.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // _exit skips the exit handlers and stdio buffers copied from the parent. Codes 126 and 127
    // tell a failed chdir from a failed exec.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent must drop its copies of the child's ends; while it held out[1] or err[1], read
  // would never report end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  RunResult result;
  std::size_t written = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  } else {
    // Never block on stdin while the child waits for us to drain its output.
    fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen || in[1] >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {out[0], POLLIN, 0};
    if (errOpen) fds[n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // A hangup or error also sets revents, and the read or write below then turns it into a
      // close.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in[1]) {
        const ssize_t w = write(in[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A full pipe or a signal only means trying again; another error, such as EPIPE from a
        // child that closed its input, ends the feeding.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      char buf[65536];
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        if (fds[i].fd == out[0]) outOpen = false;
        else errOpen = false;
        continue;
      }
      (fds[i].fd == out[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 9 gives 137, as in a shell.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "gdtest-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, hence the mutable string.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

// Only the pointer to the name is kept, so the name must outlive this object.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    old_ = old;
    // Tells a variable that was set but empty from one that was unset, so the destructor restores
    // the right state.
    hadOld_ = true;
  }
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (hadOld_) {
    setenv(name_, old_.c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

namespace {
constexpr const char* kMesaDriver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
}  // namespace

void KeepMesaDriverLoaded() {
  // Never closed: the point is that it stays mapped until the process ends.
  static void* const handle = dlopen(kMesaDriver, RTLD_LAZY);
  (void)handle;
}

std::vector<std::string> EditorScriptCommand(const std::filesystem::path& dir, const std::filesystem::path& steps,
                                             int display, const std::vector<std::string>& env,
                                             const std::vector<std::string>& args) {
  // dir must already exist, and must remain until the command has run, since the arguments point
  // into it.
  WriteText(dir / "no-device.conf", "pcm.!default { type hw card 99 }\n");
  std::filesystem::create_directories(dir / "xdg");
  // The XDG rules ask for a runtime directory open to its owner only; replace sets exactly that,
  // whatever the umask.
  std::filesystem::permissions(dir / "xdg", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  std::vector<std::string> argv = {"xvfb-run", "-a", "-n", std::to_string(display), "-s", "-screen 0 1600x1000x24",
                                   "env", "GLIMMERDOCK_EDITOR_SCRIPT=" + steps.string(),
                                   "XDG_RUNTIME_DIR=" + (dir / "xdg").string(),
                                   "ALSA_CONFIG_PATH=" + (dir / "no-device.conf").string(),
                                   "LD_PRELOAD=" + MesaDriverPreload()};
  // env takes NAME=value words up to the first word without "=", so these entries must precede the
  // program; a later one overrides an earlier one of the same name.
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(std::filesystem::absolute(BinDir() / "glimmerdock").string());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string MesaDriverPreload() {
  constexpr const char* kDriver = kMesaDriver;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto at = line.find('/');
    // In a maps line the first slash begins the file path. Only a process with the shared
    // AddressSanitizer runtime mapped gets a preload list; otherwise the result is empty.
    if (at == std::string::npos || line.find("/libasan.so", at) == std::string::npos) continue;
    if (!std::filesystem::exists(kDriver)) return {};
    // The runtime goes first because AddressSanitizer must come before other libraries in the load
    // order.
    return line.substr(at) + " " + kDriver;
  }
  return {};
}

}  // namespace gd::test
