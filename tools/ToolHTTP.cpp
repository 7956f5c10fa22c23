// The editor's remote control from the command line:
//   http-serve [P.vlq] [--host H] [--port N] [--seconds S] [--max-body B]
//              [--timeout S] [--max-connections N]
//       the HTTP server with the editor's request handler on a project loaded
//       without a window; prints {"listening":"HOST:PORT"} once it listens,
//       then every command the handler queues as one JSON line, in order.
//       Runs until S seconds have passed or SIGINT/SIGTERM; exit 1 when it
//       cannot listen. A host beyond loopback (0.0.0.0, a network address)
//       is served with a warning on stderr: the server has no
//       authentication.
//   http-commands JSON        the commands a JSON command array queues, one
//       JSON line each, then {"status":N}; exit 1 on a JSON syntax error
//   http-percent-decode TEXT  the decoded bytes of a request path
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/TarvoJSON.h"
#include "editor/core/HTTPRequestHandler.h"
#include "editor/core/RemoteCommands.h"
#include "editor/core/ServerCore.h"
#include "project/Globals.h"
#include "project/ProjectFile.h"
#include "tools/ToolRegistry.h"

namespace {

using namespace gd;

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int HTTPServe(const tool::Arguments& args) {
  const std::string project = args.Count() > 0 ? args[0] : std::string(), host = args.Value("--host", "127.0.0.1");
  const auto port = std::int32_t(args.Int("--port", 0, 65535, 8842));
  const double seconds = args.Float("--seconds", 0, 1e6, 0);
  THTTPServerLimits limits;
  limits.MaxBodyBytes = std::uint64_t(args.Int("--max-body", 0, 1ll << 40, std::int64_t(limits.MaxBodyBytes)));
  limits.RequestSeconds = std::int32_t(args.Int("--timeout", 1, 3600, limits.RequestSeconds));
  limits.MaxConnections = std::int32_t(args.Int("--max-connections", 1, 1000, limits.MaxConnections));
  if (!project.empty()) {
    try {
      tool::LoadProjectWithWarnings("http-serve", project);
    } catch (...) {
      return tool::ReportProjectError("http-serve", project);
    }
  }

  // SIGINT and SIGTERM end the run through a waiting thread; every other
  // thread (the server's included) starts with them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::mutex mutex;
  std::condition_variable wake;
  bool posted = false, stop = false;
  TRemoteCommandQueue queue([&] {
    std::lock_guard lock(mutex);
    posted = true;
    wake.notify_one();
  });
  THTTPRequestHandler handler(queue);
  handler.SetProjectFileName(project);
  TTCPHTTPServerThread server(host, port, limits);
  server.OnRequest = [&handler](TTCPHTTPClientThread& sender, const std::string& uri, const std::string& data,
                                bool isPost) { return handler.HandleHTTPRequest(sender, uri, data, isPost); };
  try {
    server.Start();
  } catch (const EHTTPServerError& e) {
    std::fprintf(stderr, "glimmerdock-tool http-serve: %s\n", e.what());
    return 1;
  }
  std::thread signals([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::lock_guard lock(mutex);
    stop = true;
    wake.notify_one();
  });
  if (const std::string warning = HTTPServerExposureWarning(server); !warning.empty())
    std::fprintf(stderr, "glimmerdock-tool http-serve: warning: %s\n", warning.c_str());
  const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  PrintLine("{\"listening\":\"" + shownHost + ":" + std::to_string(server.BoundPort()) + "\"}");

  auto drain = [&] {
    while (THTTPObjectQueueItemPtr item = queue.Take()) PrintLine(DescribeRemoteCommand(*item));
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  {
    std::unique_lock lock(mutex);
    while (!stop) {
      if (seconds > 0) {
        if (!wake.wait_until(lock, end, [&] { return posted || stop; })) break;
      } else {
        wake.wait(lock, [&] { return posted || stop; });
      }
      posted = false;
      lock.unlock();
      drain();
      lock.lock();
    }
  }
  server.Stop();
  drain();
  // Wake the signal thread if the time ran out.
  if (!stop) pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  PrintLine("{\"stopped\":true}");
  return 0;
}

int HTTPCommands(const tool::Arguments& args) {
  TRemoteCommandQueue queue(nullptr);
  int status;
  try {
    status = ProcessJSONCommands(args[0], queue);
  } catch (const ETarvoJSONSyntaxError& e) {
    std::fprintf(stderr, "glimmerdock-tool http-commands: %s\n", e.what());
    return 1;
  }
  while (THTTPObjectQueueItemPtr item = queue.Take()) PrintLine(DescribeRemoteCommand(*item));
  PrintLine("{\"status\":" + std::to_string(status) + "}");
  return 0;
}

int PercentDecodeCommand(const tool::Arguments& args) {
  const std::string decoded = PercentDecode(args[0]);
  tool::WriteStdout(decoded.data(), decoded.size());
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("http-serve",
                "[P.vlq] [--host H] [--port N] [--seconds S] [--max-body B] [--timeout S] [--max-connections N]",
                HTTPServe);
GD_TOOL_COMMAND("http-commands", "JSON", HTTPCommands);
GD_TOOL_COMMAND("http-percent-decode", "TEXT", PercentDecodeCommand);
