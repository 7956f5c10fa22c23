// The peer of the remote-control server's benchmark: cpp-httplib (threaded)
// serving the same "/web/" folder and answering POST "/process" with the
// same page, so run_http_bench.sh can time both with ab in one run.
//   bench_http_peer PROJECT_FOLDER PORT_FILE
// Listens on 127.0.0.1 at a free port, writes the port into PORT_FILE and
// serves until killed.
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_http_peer PROJECT_FOLDER PORT_FILE\n");
    return 2;
  }
  httplib::Server server;
  server.set_mount_point("/web", std::string(argv[1]) + "/web");
  server.Post("/process", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(
        "<!DOCTYPE html><html><head><title>Operation completed</title></head><body><h1>Operation completed</h1>"
        "</body></html>",
        "text/html; charset=utf-8");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::ofstream(argv[2]) << port << "\n";
  return server.listen_after_bind() ? 0 : 1;
}
