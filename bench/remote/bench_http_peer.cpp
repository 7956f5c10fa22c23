// The peer of the remote-control server's benchmark: cpp-httplib (its thread
// pool) doing the same work as `glimmerdock-tool http-serve`: every GET and
// POST goes to the editor's request handler (the "/" page, "/web/" files,
// "/process" parsing the JSON and queueing the commands), and a consumer
// thread drains the queue and prints each command as one JSON line. Only the
// HTTP server differs, so run_http_bench.sh times the servers with ab.
//   bench_http_peer PROJECT_FILE PORT_FILE
// Listens on 127.0.0.1 at a free port, writes the port into PORT_FILE and
// serves until killed.
#include <httplib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "editor/core/HTTPRequestHandler.h"
#include "editor/core/RemoteCommands.h"
#include "editor/core/ServerCore.h"

int main(int argc, char** argv) {
  using namespace gd;
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_http_peer PROJECT_FILE PORT_FILE\n");
    return 2;
  }
  std::mutex mutex;
  std::condition_variable wake;
  bool posted = false;
  TRemoteCommandQueue queue([&] {
    std::lock_guard lock(mutex);
    posted = true;
    wake.notify_one();
  });
  THTTPRequestHandler handler(queue);
  handler.SetProjectFileName(argv[1]);
  std::thread consumer([&] {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return posted; });
      posted = false;
      lock.unlock();
      while (THTTPObjectQueueItemPtr item = queue.Take()) std::puts(DescribeRemoteCommand(*item).c_str());
      std::fflush(stdout);
      lock.lock();
    }
  });
  consumer.detach();

  auto serve = [&handler](const httplib::Request& request, httplib::Response& response) {
    TTCPHTTPClientThread client;
    client.Method = request.method;
    client.URI = request.target;
    client.Host = request.get_header_value("Host");
    client.Origin = request.get_header_value("Origin");
    client.OriginAllowed = HTTPOriginAllowed(client.Origin, client.Host);
    int status;
    try {
      status = handler.HandleHTTPRequest(client, client.URI, request.body, request.method == "POST");
    } catch (const std::exception&) {
      status = 400;
    }
    response.status = status;
    std::string_view headers = client.ResponseHeaders;
    std::string contentType = "text/plain";
    while (!headers.empty()) {
      const std::size_t end = headers.find("\r\n");
      const std::string_view line = headers.substr(0, end);
      headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
      if (line.starts_with("Content-Type: ")) contentType = line.substr(14);
    }
    if (client.ResponseFile >= 0) {
      client.ResponseData.resize(client.ResponseFileSize);
      if (::pread(client.ResponseFile, client.ResponseData.data(), client.ResponseData.size(), 0) < 0)
        client.ResponseData.clear();
    }
    response.set_content(std::move(client.ResponseData), contentType.c_str());
  };
  httplib::Server server;
  server.Get(".*", serve);
  server.Post(".*", serve);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::ofstream(argv[2]) << port << "\n";
  return server.listen_after_bind() ? 0 : 1;
}
