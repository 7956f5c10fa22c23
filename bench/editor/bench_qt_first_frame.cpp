// Editor start-up: process start to the first preview frame of the bundled
// example (`glimmerdock --openproject examples/glimmer/glimmer.vlq` with
// GLIMMERDOCK_STARTUP_TRACE=1), against a minimal Qt 6 program that opens a
// QWindow with a QOpenGLContext, clears and swaps once (this binary run
// with --minimal), and against bench_player's "total" (start to first frame
// of the same project in the player's code path, headless). Each run is a
// fresh process; times are wall clock from fork to the line each child
// prints, medians over the runs.
//
// usage: bench_qt_first_frame [RUNS]   (without DISPLAY it reruns itself under xvfb-run)
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Minimal(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QWindow window;
  window.setSurfaceType(QSurface::OpenGLSurface);
  QSurfaceFormat format;
  format.setVersion(4, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  window.setFormat(format);
  window.resize(640, 360);
  window.show();
  QOpenGLContext context;
  context.setFormat(format);
  if (!context.create() || !context.makeCurrent(&window)) return 2;
  context.functions()->glClearColor(0.2f, 0.6f, 0.8f, 1.0f);
  context.functions()->glClear(GL_COLOR_BUFFER_BIT);
  context.swapBuffers(&window);
  context.functions()->glFinish();
  std::fprintf(stderr, "first frame\n");
  std::fflush(stderr);
  return 0;
}

// Runs argv with extra environment entries; returns the seconds from fork
// to the first stderr (or stdout, when `useStdout`) line containing `marker`,
// then ends the child. Negative when the line never came.
double TimeToLine(const std::vector<std::string>& argv, const std::vector<std::string>& env, const char* marker,
                  bool useStdout, std::string* matched = nullptr) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1.0;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], useStdout ? 1 : 2);
    if (useStdout) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  FILE* in = fdopen(pipeFds[0], "r");
  double seconds = -1.0;
  char line[4096];
  while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
    if (std::strstr(line, marker) != nullptr) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (matched != nullptr) *matched = line;
      break;
    }
  }
  kill(pid, SIGTERM);
  if (in != nullptr) {
    while (std::fgets(line, sizeof line, in) != nullptr) {
      if (matched != nullptr && std::strstr(line, "total") != nullptr) *matched = line;
    }
    std::fclose(in);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--minimal") == 0) return Minimal(argc, argv);
  if (std::getenv("DISPLAY") == nullptr) {
    // Without a display, run again on a virtual one.
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                               const_cast<char*>("-screen 0 1920x1080x24")};
    static std::string self = std::filesystem::canonical("/proc/self/exe").string();
    args.push_back(self.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::fprintf(stderr, "bench_qt_first_frame needs an X display or xvfb-run\n");
    return 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  const std::filesystem::path bin = self.parent_path();
  const std::string project = std::string(GD_SOURCE_DIR) + "/examples/glimmer/glimmer.vlq";
  const std::string xdg = "/tmp/bench_qt_first_frame_xdg";
  std::filesystem::create_directories(xdg);
  std::filesystem::permissions(xdg, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + xdg, "GLIMMERDOCK_STARTUP_TRACE=1",
                                        "SDL_AUDIODRIVER=dummy"};

  std::vector<double> minimal, editor;
  for (int i = 0; i < runs; ++i) {
    minimal.push_back(TimeToLine({self.string(), "--minimal"}, env, "first frame", false));
    editor.push_back(TimeToLine({(bin / "glimmerdock").string(), "--openproject", project}, env,
                                "first preview frame", false));
  }
  // bench_player times its steps in one process; its "total" is start to
  // first frame without process start-up and window.
  std::string playerLine;
  const std::filesystem::path player = bin / "bench_player";
  double playerTotal = -1.0;
  if (std::filesystem::exists(player)) {
    TimeToLine({player.string(), project, std::to_string(runs)}, {}, "total", true, &playerLine);
    if (const char* p = std::strstr(playerLine.c_str(), "total")) playerTotal = std::atof(p + 5) / 1000.0;
  }
  // The render tick while playing the example for three seconds, against
  // the engine's frame in bench_glcore (4 tracks x 8 orders at 1920x1080).
  const std::string steps = xdg + "/steps.json";
  if (FILE* f = std::fopen(steps.c_str(), "w")) {
    std::fputs("[{\"do\":\"wait\",\"ms\":500},{\"do\":\"key\",\"key\":\"F5\"},{\"do\":\"wait\",\"ms\":3000},"
               "{\"do\":\"key\",\"key\":\"F8\"},{\"do\":\"quit\",\"code\":0}]",
               f);
    std::fclose(f);
  }
  std::vector<std::string> tickEnv = env;
  tickEnv.push_back("GLIMMERDOCK_EDITOR_SCRIPT=" + steps);
  std::string tickLine;
  TimeToLine({(bin / "glimmerdock").string(), "--openproject", project}, tickEnv, "render tick", false, &tickLine);
  double tick = -1.0;
  if (const char* p = std::strstr(tickLine.c_str(), "render tick")) tick = std::atof(p + 11);
  std::string glcoreLine;
  double glcoreFrame = -1.0;
  if (std::filesystem::exists(bin / "bench_glcore")) {
    TimeToLine({(bin / "bench_glcore").string(), "--benchmark_filter=GLCore/Render", "--benchmark_color=false"}, {}, "GLCore/Render", true,
               &glcoreLine);
    // "GLCore/Render/real_time   12.3 ms ...": the first number and its unit
    // (terminal colour sequences removed first).
    std::string plain;
    for (std::size_t i = 0; i < glcoreLine.size(); ++i) {
      if (glcoreLine[i] == '\x1b') {
        while (i < glcoreLine.size() && glcoreLine[i] != 'm') ++i;
        continue;
      }
      plain += glcoreLine[i];
    }
    const char* p = std::strstr(plain.c_str(), "GLCore/Render");
    if (p != nullptr) {
      p = std::strchr(p, ' ');
      char unit[8] = {};
      double value = 0.0;
      if (p != nullptr && std::sscanf(p, "%lf %7s", &value, unit) == 2) {
        glcoreFrame = std::strcmp(unit, "us") == 0 ? value / 1000.0 : std::strcmp(unit, "ns") == 0 ? value / 1e6 : value;
      }
    }
  }
  const double m = Median(minimal), e = Median(editor);
  std::printf("process start to first frame, median of %d runs\n", runs);
  std::printf("minimal Qt 6 QWindow + QOpenGLContext   %9.1f ms\n", m * 1000.0);
  std::printf("editor, examples/glimmer                %9.1f ms\n", e * 1000.0);
  if (playerTotal > 0) std::printf("bench_player total (in-process)         %9.1f ms\n", playerTotal * 1000.0);
  if (m > 0 && e > 0) std::printf("ratio editor / minimal Qt               %9.2f\n", e / m);
  if (playerTotal > 0 && e > 0) std::printf("ratio editor / bench_player total       %9.2f\n", e / playerTotal);
  if (tick > 0) std::printf("editor render tick while playing (mean)  %9.3f ms\n", tick);
  if (glcoreFrame > 0) std::printf("bench_glcore engine frame               %9.3f ms\n", glcoreFrame);
  if (tick > 0 && glcoreFrame > 0) std::printf("ratio render tick / bench_glcore frame  %9.2f\n", tick / glcoreFrame);
  return (m > 0 && e > 0) ? 0 : 1;
}
