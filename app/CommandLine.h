// The editor's command line: switches start with "-", "--" or "/" and are
// matched without regard to ASCII case. Results go to the variables of
// project/CommandLineOptions.h; nothing here acts on them.
#pragma once

#include <string>
#include <vector>

namespace gd {

// Reads args[1..] (args[0], the program path, is skipped).
void ParseCommandLine(const std::vector<std::string>& args);

// Resets every command-line variable to its start value.
void ResetCommandLine();

// The editor's usage text, a line per switch, for --help and faults.
extern const char* const kCommandLineUsage;

// What a command line asks before the editor starts: help (`--help`, `-h`,
// `/?` in any of the three prefixes), or a fault naming the word that is
// wrong (an unknown switch, a word that is no switch, a switch without its
// argument or with one it cannot take). ParseCommandLine ignores all of
// these; the main program refuses them first, so that a mistyped switch or
// value never opens the editor as though it had been given.
struct TCommandLineCheck {
  bool help = false;
  std::string fault;  // empty: the command line is sound
};
TCommandLineCheck CheckCommandLine(const std::vector<std::string>& args);

}  // namespace gd
