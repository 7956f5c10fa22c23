// libFuzzer target: request paths and the router. The input is split at
// its first two NUL bytes into method, request target and body. The decoded
// path is resolved against a project whose web folder holds a file and a
// symbolic link out of it: whatever resolves must lie inside the folder.
// Then the whole request goes through the handler (commands, uploads,
// files), which must answer with a status code and never crash.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "editor/core/HTTPRequestHandler.h"
#include "editor/core/RemoteCommands.h"
#include "editor/core/ServerCore.h"
#include "base/TarvoJSON.h"

namespace {

struct TFixture {
  std::string Project, Web;
  TFixture() {
    char name[] = "/tmp/gdfuzz-webpath-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(name);
    std::filesystem::create_directories(root / "p" / "web" / "sub");
    std::ofstream(root / "p" / "web" / "a.txt") << "a";
    std::ofstream(root / "p" / "web" / "sub" / "b.js") << "b";
    std::ofstream(root / "p" / "secret.txt") << "s";
    std::filesystem::create_symlink(root / "p" / "secret.txt", root / "p" / "web" / "out.txt");
    Project = (root / "p" / "demo.vlq").string();
    Web = std::filesystem::canonical(root / "p" / "web").string() + "/";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TFixture fixture;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t a = input.find('\0');
  const std::size_t b = a == std::string::npos ? std::string::npos : input.find('\0', a + 1);
  const std::string method = a == std::string::npos ? "GET" : input.substr(0, a);
  const std::string target = a == std::string::npos ? input : input.substr(a + 1, b == std::string::npos ? b : b - a - 1);
  const std::string body = b == std::string::npos ? std::string() : input.substr(b + 1);

  const std::string resolved = gd::ResolveWebPath(fixture.Project, gd::PercentDecode(target));
  if (!resolved.empty() && resolved.compare(0, fixture.Web.size(), fixture.Web) != 0) std::abort();

  gd::TRemoteCommandQueue queue(nullptr);
  gd::THTTPRequestHandler handler(queue);
  handler.SetProjectFileName(fixture.Project);
  gd::TTCPHTTPClientThread sender;
  sender.Method = method;
  int status = 0;
  try {
    status = handler.HandleHTTPRequest(sender, "/web/" + target, body, method == "POST");
    status = handler.HandleHTTPRequest(sender, target, body, method == "POST");
  } catch (const gd::EHTTPBadRequest&) {
    return 0;
  } catch (const gd::ETarvoJSONSyntaxError&) {
    return 0;
  }
  if (status < 200 || status > 599) std::abort();
  return 0;
}
