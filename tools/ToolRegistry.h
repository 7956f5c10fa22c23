// Subcommands of glimmerdock-tool. Each Tool*.cpp registers its commands with
// a static GD_TOOL_COMMAND; main() dispatches on the first argument.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gd {
struct TProjectLoadResult;
}

namespace gd::tool {

class Arguments;
// Runs a command on its command line as its usage read it; returns the
// process exit code.
using CommandFn = int (*)(const Arguments& args);

// The usage line is the command's whole grammar: main reads its options and
// its required arguments from it (ReadUsage) and checks every command line
// against them before the command runs, so `--help`, a missing argument and
// an unknown option are answered alike by every command. Its syntax, up to
// the first two spaces (a description may follow them):
//   NAME  an argument;  NAME...  one or more;  [ ... ]  optional;
//   ( ... )  a group;  A | B  either;  < F, > F  standard input and output;
//   --opt VALUE, -o VALUE  an option with a value (VALUE may list choices:
//   rgb2|i420|mjpeg);  --flag  an option without one. Options are the words
//   that start with two dashes and the single-dash ones the line names; any
//   other word that starts with one dash ("-", "-1", "-Infinity") is an
//   argument. An argument word without capital letters ("create", "parse",
//   "-") stands for itself; one with them ("IN.zip", "FILE") for any text.
//   The plain arguments of a command line must fit one form whole: none
//   missing, none left over, the literal words where the form has them.
//   Options may stand anywhere among them, before or after; a single-dash
//   option may carry its value in its word ("-Iinclude"); "--" ends the
//   options (every word after it is an argument). An option given twice is
//   refused unless it repeats in the usage ("[--font FILE]...") or takes no
//   value; options of two alternatives ("(--tick T | --seconds S)") are
//   refused together.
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

// What a usage line says (see Command).
struct Syntax {
  struct Option {
    std::string name;
    bool takesValue;
    bool repeats = false;  // named inside a repeated part: "[-I DIR]..."
  };
  // The plain arguments as a pattern: node 0 is the root; a Sequence or a
  // Choice lists its parts, Optional and Repeat (one or more) have one.
  struct Node {
    enum Kind { Any, Literal, Sequence, Choice, Optional, Repeat } kind;
    std::string word;                // the literal
    std::vector<std::size_t> parts;  // indices into nodes
    std::vector<std::string> options;  // the options named anywhere inside
  };
  // The forms the line offers ("create ... | list IN.zip"), each with the
  // options it names.
  struct Form {
    std::size_t node = 0;
    std::vector<std::string> options;
  };
  std::vector<Option> options;
  std::vector<Node> nodes;
  std::vector<Form> forms;
  std::size_t formChoice = 0;    // the Choice between the forms (0: one form)
  std::size_t minArguments = 0;  // the fewest plain arguments any form takes
  bool needsSomething = false;   // no form may be run without arguments
  std::string expected;          // what is required, "PROJECT.vlq and OUT.png"
};
Syntax ReadUsage(std::string_view usage);

// A command line as its usage reads it: the plain arguments in order and
// the options with their values, wherever they stood. The one reading of a
// command line: commands take their arguments from here, never from the
// words as typed, so an option means the same before, between or after the
// arguments.
class Arguments {
 public:
  // The plain arguments (not the command's name), in order.
  std::size_t Count() const { return words_.size(); }
  const std::string& operator[](std::size_t i) const { return words_.at(i); }
  const std::vector<std::string>& Words() const { return words_; }
  bool Has(std::string_view option) const;
  // The value of an option given once (the parse refuses a second one
  // unless the usage repeats it), or `absent` when it is not given.
  std::string Value(std::string_view option, std::string_view absent = {}) const;
  // Every value of a repeated option, in the order given.
  std::vector<std::string> Values(std::string_view option) const;
  // The value read as IntArgument or FloatArgument read it, the message
  // naming the option; `absent` when it is not given.
  long long Int(std::string_view option, long long low, long long high, long long absent) const;
  double Float(std::string_view option, double low, double high, double absent) const;

 private:
  friend std::optional<Arguments> ParseArguments(const Syntax&, const std::vector<std::string>&);
  std::vector<std::string> words_;
  std::vector<std::pair<std::string, std::string>> options_;  // name and value ("" for a flag), in order
};

// Reads a command line (args[0] the command's name) by the syntax: nothing
// when it asks for help (`--help` or `-h` where an argument may stand); a
// UsageError for an unknown option, an option without its value or with an
// empty one (an empty text names no file, target or camera), a value option
// given twice where the usage does not repeat it, or plain arguments that
// fit no form (missing, left over, or another word where a form has a
// literal one). Options belong to where the usage names them: an option of
// one form, or of one alternative of a group ("(FILES...|--clear)"), rules
// out the forms and alternatives that do not name it, and options of two
// alternatives are refused together ("give either --tick or --seconds, not
// both").
std::optional<Arguments> ParseArguments(const Syntax& syntax, const std::vector<std::string>& args);

// Helpers shared by the subcommands. ReadStdin throws on a read error (a
// directory as standard input is an error, not an empty input); a regular
// file as standard input is one of the run's inputs, which no output
// replaces (platform::ReadStandardInput).
std::vector<unsigned char> ReadStdin();
void WriteStdout(const void* data, std::size_t size);

// The one reading of command-line numbers (ToolOptions.cpp): the whole text
// must be a number within [low, high], else a UsageError whose message names
// `what` (the option, "--base", or the argument, "MODE"). Commands read all
// their arguments before they write anything.
long long IntArgument(std::string_view what, std::string_view text, long long low, long long high);
double FloatArgument(std::string_view what, std::string_view text, double low, double high);
unsigned long long HexArgument(std::string_view what, std::string_view text, unsigned long long high);
// An argument quoted for a message, cut to 40 characters.
std::string Shown(std::string_view text);
// The message with every argument longer than `longerThan` (and than 40
// characters) that it repeats whole replaced by Shown(argument): the
// command runner passes its failure messages through it, so no command
// echoes a long option value whole.
std::string ShortenArguments(std::string message, const std::vector<std::string>& args, std::size_t longerThan);

// Inside a catch handler around a project file's load or save: prints
// "glimmerdock-tool COMMAND: FILE: Fatal error at loading project: DETAIL"
// (for a JSON syntax error the detail says what and where) and returns 1;
// rethrows an exception of any other kind (ToolProject.cpp).
int ReportProjectError(const char* command, const std::string& file);

// Loads a project file (LoadProjectFromFile) and prints a warning for each
// side file it names and that is missing ("glimmerdock-tool COMMAND:
// warning: FBO 3 data: dir/P_fbo3.bin is missing"): the element opens
// empty, and an export or a save would carry it so; and one for a song that
// does not decode, naming it and why (MusicLoadWarning), unless the command
// reports the missing music itself (songWarning false: the exports, whose
// "no music: ..." says what it means for them) (ToolProject.cpp).
TProjectLoadResult LoadProjectWithWarnings(const char* command, const std::string& file, bool songWarning = true);

// Loads a project file that the command may save (LoadProjectWithWarnings)
// and keeps the bytes of its song and tracker module, as the editor does, so
// that SaveProjectWithWarnings carries them beside the project under its
// new name, byte for byte, a song that does not decode too. Every command
// that writes a project loads it through here (ToolProject.cpp).
TProjectLoadResult LoadProjectToSave(const char* command, const std::string& file);

// Saves the project (SaveProjectToFile), with the song and module kept by
// LoadProjectToSave (std::logic_error when the project was loaded otherwise),
// and prints a warning for each side file that was missing at load and that
// this file cannot name, so the element is saved empty (ToolProject.cpp).
void SaveProjectWithWarnings(const char* command, const std::string& file);

}  // namespace gd::tool

#define GD_TOOL_CONCAT2(a, b) a##b
#define GD_TOOL_CONCAT(a, b) GD_TOOL_CONCAT2(a, b)
#define GD_TOOL_COMMAND(name, usage, fn) \
  static const bool GD_TOOL_CONCAT(gd_tool_registered_, __LINE__) = ::gd::tool::Register({name, usage, fn})
