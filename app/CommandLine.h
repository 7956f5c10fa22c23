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

}  // namespace gd
