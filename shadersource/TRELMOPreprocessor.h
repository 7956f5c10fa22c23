// A C-style text preprocessor whose directive character is chosen when the
// object is created. The shader path uses '$', so GLSL's own '#' lines pass
// through as text; with '#' it reads C sources. It reads a text (and the
// files it includes) through three normalising passes (line ends, trigraphs,
// line splices, universal character names), expands macros, carries out the
// directives and writes the remaining tokens to OutputText.
//
// The directive character D also serves as the stringizing (D), charizing
// (D@) and token-pasting (DD) operator inside macro bodies; the digraph "%:"
// stands for D everywhere.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gd {

// The one error of the preprocessor; the message is one of its fixed texts
// (or the text of an error directive) without a location. The object's
// CurrentSourceName()/CurrentLineNumber() tell where reading stopped.
class EPreprocessorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TTRELMOPreprocessorInputSource {
  // 0: the main text (when MainSourceKind is 0); 1: a file read by include
  // or named by a line directive; 2: a macro expansion.
  std::uint8_t Kind = 0;
  std::string Name;             // file name as written, macro name, or empty
  std::int32_t NameIndex = -1;  // index of the name in SourceNames
};

struct TTRELMOPreprocessorPragmaInfoItem {
  std::int32_t OutputPosition = 0;  // length of the output when the pragma was met
  std::string Text;
};

// One run of output that comes from one source line. Positions are 0-based
// offsets into OutputText; EndPosition is exclusive.
struct TTRELMOPreprocessorOutputInfoItem {
  std::int32_t StartPosition = 0;
  std::int32_t EndPosition = 0;
  std::int32_t FirstPosition = 0;
  std::int32_t SourceIndex = -1;  // into InputSources
  std::int32_t Line = 0;          // 0-based
  std::int32_t Column = 0;
};

// Bounds that keep hostile input from exhausting the stack, memory or time.
// Exceeding one raises EPreprocessorError.
struct TTRELMOPreprocessorLimits {
  std::int32_t MaxIncludeDepth = 200;    // files open inside each other
  std::int32_t MaxExpansionDepth = 512;  // macro expansions inside each other
  std::int32_t MaxExpressionDepth = 512;  // nesting inside one #if expression
  std::size_t MaxInputLength = std::size_t{1} << 28;   // bytes read in one run (files, expansions)
  std::size_t MaxOutputLength = std::size_t{1} << 28;  // bytes written in one run
};

// How include directives reach files. The default uses the host's file
// system; tests and fuzzers put in their own.
struct TTRELMOPreprocessorFileSystem {
  std::function<bool(const std::string& path)> FileExists;
  std::function<std::optional<std::string>(const std::string& path)> ReadFile;
  std::function<std::optional<std::time_t>(const std::string& path)> ModificationTime;
};
TTRELMOPreprocessorFileSystem HostFileSystem();

class TTRELMOPreprocessor {
 public:
  explicit TTRELMOPreprocessor(char directiveChar);
  ~TTRELMOPreprocessor();
  TTRELMOPreprocessor(const TTRELMOPreprocessor&) = delete;
  TTRELMOPreprocessor& operator=(const TTRELMOPreprocessor&) = delete;

  // Runs over text; fileName names it for __FILE__, for error reports and as
  // the folder of quoted includes (may be empty). Returns OutputText.
  // Raises EPreprocessorError; the object stays usable afterwards.
  const std::string& Preprocess(std::string_view text, std::string_view fileName);

  // Where reading stood (after a run, or when an error was raised): the
  // name of the current source and its 1-based line; empty and 0 when none.
  std::string CurrentSourceName() const;
  std::int32_t CurrentLineNumber() const;

  char DirectiveChar;
  // Distinct names of all sources registered in any run (macro expansions as
  // "MACRO(" + name + ")"); compared without regard to case; never cleared.
  std::vector<std::string> SourceNames;
  // Folder prefixes tried by include, each followed directly by the name.
  std::vector<std::string> IncludeDirectories;
  std::vector<std::string> Defines;    // NAME=VALUE (NAME alone defines it as 1)
  std::vector<std::string> Undefines;  // names removed before each run
  // The 1-based number each line of the main text reports (__LINE__,
  // CurrentLineNumber(), OutputInfo), for a caller that has put lines of
  // its own between the lines its user wrote; lines past its end count on
  // from its last entry. Empty: the lines of the text as given.
  std::vector<std::int32_t> MainTextLineNumbers;
  std::int32_t CurrentSourceIndex = -1;
  std::int32_t CurrentLine = 0;  // 0-based
  std::int32_t CurrentColumn = 0;
  std::uint8_t MainSourceKind = 0;
  std::string FileName;
  std::string Text;
  std::vector<TTRELMOPreprocessorInputSource> InputSources;
  std::vector<TTRELMOPreprocessorPragmaInfoItem> PragmaInfo;
  std::vector<TTRELMOPreprocessorOutputInfoItem> OutputInfo;
  std::string OutputText;
  std::int32_t Counter = 0;  // next __COUNTER__ value; runs do not reset it

  TTRELMOPreprocessorLimits Limits;
  TTRELMOPreprocessorFileSystem FileSystem;
  // Warnings are discarded unless a sink is set.
  std::function<void(const std::string& message)> OnWarning;
};

}  // namespace gd
