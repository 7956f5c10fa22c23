// glimmerdock-tool: command-line faces of glimmerdock's libraries.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "platform/Files.h"
#include "tools/ToolRegistry.h"

namespace gd::tool {

namespace {
// A function-local static is constructed on the first call, so Register works even when it runs
// during another source file's static initialization, before main.
std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}
}  // namespace

// Duplicate names are not rejected; main runs the one registered first. The constant result lets a
// call initialize a variable.
bool Register(const Command& command) {
  Table().push_back(command);
  return true;
}

// Refers to the live table, so a later Register may reallocate it and invalidate iterators.
const std::vector<Command>& Commands() { return Table(); }

std::vector<unsigned char> ReadStdin() { return platform::ReadStandardInput(); }

// Loops because write may accept only part of the data: if it takes 4 of 10 bytes, p moves on by 4
// and 6 remain. An empty buffer writes nothing.
void WriteStdout(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(1, p, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, otherwise the loop could spin without progress.
    if (n <= 0) throw std::runtime_error("write: standard output failed");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace gd::tool

namespace {
void PrintUsage(std::FILE* out) {
  // A copy, so that sorting leaves the registration order alone.
  auto commands = gd::tool::Commands();
  std::sort(commands.begin(), commands.end(),
            [](const auto& a, const auto& b) { return std::string_view(a.name) < b.name; });
  std::fprintf(out, "usage: glimmerdock-tool COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto& c : commands) std::fprintf(out, "  %s %s\n", c.name, c.usage);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h") {
    // Requested help is a success on stdout; a missing command is a usage error, with status 2 on
    // stderr.
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string_view name = argv[1];
  for (const auto& c : gd::tool::Commands()) {
    if (name != c.name) continue;
    // args[0] is the command name, not the program path.
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
      const std::optional<gd::tool::Arguments> parsed = gd::tool::ParseArguments(gd::tool::ReadUsage(c.usage), args);
      if (!parsed) {
        std::printf("usage: glimmerdock-tool %s %s\n", c.name, c.usage);
        return 0;
      }
      // Still inside the try, so exceptions from the running command are reported below as well.
      return c.run(*parsed);
    } catch (const gd::tool::UsageError& e) {
      std::fprintf(stderr, "glimmerdock-tool %s: %s\nusage: glimmerdock-tool %s %s\n", c.name,
                   gd::tool::ShortenArguments(e.message, args, 0).c_str(), c.name, c.usage);
      return 2;
    } catch (const std::exception& e) {
      // File names stay whole here unless no path could be that long.
      std::fprintf(stderr, "glimmerdock-tool %s: %s\n", c.name,
                   gd::tool::ShortenArguments(e.what(), args, 4096).c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "glimmerdock-tool: unknown command %s\n", gd::tool::Shown(argv[1]).c_str());
  PrintUsage(stderr);
  return 2;
}
