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

int HTTPServe(const std::vector<std::string>& args) {
  std::string project, host = "127.0.0.1";
  std::int32_t port = 8842;
  double seconds = 0;
  THTTPServerLimits limits;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--host") host = tool::OptionValue(args, i);
    else if (args[i] == "--port") port = std::int32_t(tool::IntArgument("--port", tool::OptionValue(args, i), 0, 65535));
    else if (args[i] == "--seconds") seconds = tool::FloatArgument("--seconds", tool::OptionValue(args, i), 0, 1e6);
    else if (args[i] == "--max-body")
      limits.MaxBodyBytes = std::uint64_t(tool::IntArgument("--max-body", tool::OptionValue(args, i), 0, 1ll << 40));
    else if (args[i] == "--timeout")
      limits.RequestSeconds = std::int32_t(tool::IntArgument("--timeout", tool::OptionValue(args, i), 1, 3600));
    else if (args[i] == "--max-connections")
      limits.MaxConnections =
          std::int32_t(tool::IntArgument("--max-connections", tool::OptionValue(args, i), 1, 1000));
    else if (project.empty() && !args[i].starts_with("--")) project = args[i];
    else throw tool::UsageError{"unknown argument " + tool::Shown(args[i])};
  }
  if (!project.empty()) {
    try {
      LoadProjectFromFile(project);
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

int HTTPCommands(const std::vector<std::string>& args) {
  if (args.size() != 2) throw tool::UsageError{"expected one JSON text"};
  TRemoteCommandQueue queue(nullptr);
  int status;
  try {
    status = ProcessJSONCommands(args[1], queue);
  } catch (const ETarvoJSONSyntaxError& e) {
    std::fprintf(stderr, "glimmerdock-tool http-commands: %s\n", e.what());
    return 1;
  }
  while (THTTPObjectQueueItemPtr item = queue.Take()) PrintLine(DescribeRemoteCommand(*item));
  PrintLine("{\"status\":" + std::to_string(status) + "}");
  return 0;
}

int PercentDecodeCommand(const std::vector<std::string>& args) {
  if (args.size() != 2) throw tool::UsageError{"expected one text"};
  const std::string decoded = PercentDecode(args[1]);
  tool::WriteStdout(decoded.data(), decoded.size());
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("http-serve",
                "[P.vlq] [--host H] [--port N] [--seconds S] [--max-body B] [--timeout S] [--max-connections N]",
                HTTPServe);
GD_TOOL_COMMAND("http-commands", "JSON", HTTPCommands);
GD_TOOL_COMMAND("http-percent-decode", "TEXT", PercentDecodeCommand);
