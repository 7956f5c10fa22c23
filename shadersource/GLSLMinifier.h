// The GLSL minifier of the C source export: removes comments and every blank
// the language does not need (the compaction rules of Douglas Crockford's
// JSMin, adapted to GLSL), keeps preprocessor lines on lines of their own,
// and gives every identifier that is not reserved a short new name, the most
// frequent identifiers the shortest. One TGLSLMinifier is one run: names are
// assigned consistently over all texts of the run, so that stage outputs,
// inputs, uniforms and shared functions stay matched.
//
// Order within a run: construct (builds the reserved words), call
// CollectShaderIdentifiers for every text that will be minified, then
// AssignShortIdentifierNames once, then MinifyShaderSource for each text.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shadersource/GLSLReservedWords.h"

namespace gd {

// "Unterminated string literal", "Unterminated comment", "Too long identifier".
class EGLSLMinifier : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One compaction pass over `text`. Every identifier (a letter or `_`, then
// letters, digits, `_` and `$`) written to the output is reported to
// `onIdentifier` when given. Raises EGLSLMinifier on an unterminated comment
// or quoted stretch.
std::string CompactShaderText(std::string_view text,
                              const std::function<void(std::string_view)>& onIdentifier = {});

class TGLSLMinifier {
 public:
  struct TIdentifier {
    std::string Name;     // as written
    std::string NewName;  // empty until names are assigned; Name for a reserved identifier
    std::int32_t Count = 0;
  };
  using TIdentifiers = std::vector<TIdentifier>;

  static constexpr std::size_t kMaxIdentifierLength = 255;

  // Starts a run: builds the reserved words from the fixed vocabulary, the
  // project's non-replace list (one word per line) and the extra words.
  explicit TGLSLMinifier(std::string_view nonReplaceList = {},
                         const std::vector<std::string>& extraReservedWords = {});

  // Reserves the text's extension names and counts its identifiers. Raises
  // EGLSLMinifier; what was counted before the error stays.
  void CollectShaderIdentifiers(std::string_view text);

  // Orders the identifiers (most frequent first, then longest first, then in
  // order of first meeting) and gives each a new name.
  void AssignShortIdentifierNames();

  // The compacted text with every collected identifier replaced by its new
  // name; the input itself when the text cannot be compacted.
  std::string MinifyShaderSource(std::string_view text) const;

  // The identifiers in order of first meeting, after naming in naming order.
  const TIdentifiers& GLSLIdentifiers() const { return identifiers_; }
  const TGLSLReservedWords& ReservedWords() const { return reserved_; }
  TGLSLReservedWords& ReservedWords() { return reserved_; }

  // The new name of a collected identifier, or the name itself.
  std::string_view RenameOf(std::string_view name) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void RegisterShaderIdentifier(std::string_view identifier);
  // Token pasting: what the run's "##" operators can build (see
  // CollectPastes in the source).
  struct TPastingMacro {
    std::string Name;
    std::vector<std::string> Params;
    std::vector<std::string> Body;  // tokens
    bool FunctionLike = false;
    std::vector<bool> Pasted;  // per parameter (the last one also stands for __VA_ARGS__)
    // Function-like macros (their places in macros_) that each parameter's
    // argument may name, and that the expansion may end with.
    std::vector<std::set<std::size_t>> Carries;
    std::set<std::size_t> Ends;
    bool Callable = false;  // it pastes, or ends with a macro that does
  };
  void CollectPastes(std::string_view compacted);
  void ReservePastedNames();
  std::vector<TPastingMacro> macros_;
  std::vector<std::vector<std::string>> codeTokens_;  // per text its code, then its #if, #elif and #line operands

  TGLSLReservedWords reserved_;
  TIdentifiers identifiers_;
  // Position of each collected identifier in identifiers_.
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> positions_;
  // Each collected identifier mapped to its new name (GLSLIdentifierRenames).
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> renames_;
};

// Escapes a text of UTF-16 units for a C string literal: ASCII letters,
// digits, ".", "_", "-", "$", ":" and the space stay; a backslash doubles;
// other units below 0x80 become "\xHH", all others "\uHHHH" (upper-case hex).
std::string EscapeWideStringLiteral(std::u16string_view text);

}  // namespace gd
