// The words the GLSL minifier never renames: keywords, type names, built-in
// functions and variables, layout and preprocessor words, swizzle selectors,
// the render engine's words, the project's non-replace list and the names of
// the extensions a text enables. Words compare case-sensitively.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace gd {

class TGLSLReservedWords {
 public:
  // The fixed table of words the engine has always reserved.
  static std::span<const std::string_view> FixedTable();
  // GLSL 4.30 words that the fixed table lacks: keywords, image types and
  // other qualifiers, layout identifiers and image formats, built-in
  // functions, variables and struct members, preprocessor words, and the
  // functions of extensions a 4.30 shader may enable.
  static std::span<const std::string_view> GLSL430Additions();
  // GLSL 4.60 keywords, types, qualifiers, layout identifiers and attribute
  // names, with those of the extensions a shader may enable.
  static std::span<const std::string_view> GLSL460Vocabulary();
  // The built-in functions and types that the reference compiler declares
  // for 4.60 shaders of the engine's six stages, extensions included.
  static std::span<const std::string_view> CompilerBuiltinWords();
  // The swizzle alphabets: every word of one to four letters of one of them is reserved.
  static constexpr std::string_view kSwizzleAlphabets[3] = {"xyzw", "rgba", "stpq"};

  // Adds the fixed table, the GLSL 4.30 additions, the 4.60 vocabulary, the
  // compiler's built-in words, the swizzle words, the
  // extra words and the trimmed non-empty lines of `nonReplaceList` (split at
  // CR LF, LF or CR) to the list; what the list held before stays.
  void BuildGLSLReservedWords(std::string_view nonReplaceList = {},
                              const std::vector<std::string>& extraReservedWords = {});

  // Reserves one more word.
  void Reserve(std::string_view word) { Insert(word); }

  // Reserves the names that the text's "#extension NAME" lines enable.
  void ReserveExtensionNames(std::string_view text);

  // A word is reserved when the set holds it. Every identifier that begins
  // with "gl_" or "GL_" is reserved as well: GLSL reserves both prefixes for
  // the implementation (built-ins of the core language and of extensions,
  // extension macros), so no shader can declare one of its own.
  bool IsReserved(std::string_view word) const;

  // The sorted list of reserved words (GLSLReservedWordList).
  const std::vector<std::string>& GLSLReservedWordList() const { return list_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void Insert(std::string_view word);

  std::vector<std::string> list_;
  std::unordered_set<std::string, Hash, std::equal_to<>> set_;  // GLSLReservedWords
};

}  // namespace gd
