// Subcommands of glimmerdock-tool. Each Tool*.cpp registers its commands with
// a static GD_TOOL_COMMAND; main() dispatches on the first argument.
#pragma once

#include <string>
#include <vector>

namespace gd::tool {

// args[0] is the subcommand's name; returns the process exit code.
using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
  const char* name;
  const char* usage;  // one line: arguments after the name
  CommandFn run;
};

bool Register(const Command& command);
const std::vector<Command>& Commands();

// Thrown for wrong arguments; main prints the message and the usage line.
struct UsageError {
  std::string message;
};

// Helpers shared by the subcommands.
std::vector<unsigned char> ReadStdin();
void WriteStdout(const void* data, std::size_t size);

}  // namespace gd::tool

#define GD_TOOL_CONCAT2(a, b) a##b
#define GD_TOOL_CONCAT(a, b) GD_TOOL_CONCAT2(a, b)
#define GD_TOOL_COMMAND(name, usage, fn) \
  static const bool GD_TOOL_CONCAT(gd_tool_registered_, __LINE__) = ::gd::tool::Register({name, usage, fn})
