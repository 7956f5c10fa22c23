// The GLSL scanner: a table of routines chosen by the byte at the run
// position, one routine per token shape. See GLSLScanner.h.
#include "editor/core/GLSLScanner.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace gd {
namespace {

constexpr std::string_view kReservedWords[] = {
    "attribute", "bmat2", "bmat3", "bmat4", "bool", "break", "bvec2", "bvec3", "bvec4", "case", "centroid",
    "const", "continue", "default", "discard", "do", "double", "else", "false", "float", "for", "highp", "if",
    "imat2", "imat3", "imat4", "in", "inout", "int", "invariant", "ivec2", "ivec3", "ivec4", "lowp", "mat2",
    "mat2x2", "mat2x3", "mat2x4", "mat3", "mat3x2", "mat3x3", "mat3x4", "mat4", "mat4x2", "mat4x3", "mat4x4",
    "mediump", "out", "precision", "return", "sampler1D", "sampler1DShadow", "sampler2D", "sampler2DShadow",
    "sampler3D", "sampler3DShadow", "samplerCube", "samplerCubeShadow", "struct", "switch", "true", "umat2",
    "umat3", "umat4", "uniform", "uvec2", "uvec3", "uvec4", "varying", "vec2", "vec3", "vec4", "void", "while"};

constexpr std::string_view kBuiltinFunctions[] = {
    "abs", "acos", "acosh", "all", "any", "asin", "asinh", "atan", "atanh", "ceil", "clamp", "cos", "cosh",
    "cross", "degrees", "determinant", "distance", "dot", "equal", "exp", "exp2", "faceforward", "floor",
    "fract", "ftransform", "greaterThan", "greaterThanEqual", "inverse", "inversesqrt", "isinf", "isnan",
    "length", "lessThan", "lessThanEqual", "log", "log2", "matrixCompMult", "max", "min", "mix", "mod", "modf",
    "normalize", "not", "notEqual", "outerProduct", "pow", "radians", "reflect", "refract", "round",
    "roundEven", "sign", "sin", "sinh", "smoothstep", "sqrt", "step", "tan", "tanh", "texture1D",
    "texture1DLod", "texture1DProj", "texture1DProjLod", "texture2D", "texture2DLod", "texture2DProj",
    "texture2DProjLod", "texture3D", "texture3DLod", "texture3DProj", "texture3DProjLod", "textureCube",
    "textureCubeLod", "textureCubeProj", "textureCubeProjLod", "transpose", "trunc"};

constexpr std::string_view kBuiltinVariables[] = {
    "gl_BackColor", "gl_BackLightModelProduct", "gl_BackLightProduct", "gl_BackMaterial",
    "gl_BackSecondaryColor", "gl_ClipDistance", "gl_ClipPlane", "gl_Color", "gl_DepthRange",
    "gl_DepthRangeParameters", "gl_EyePlaneQ", "gl_EyePlaneR", "gl_EyePlaneS", "gl_EyePlaneT", "gl_Fog",
    "gl_FogCoord", "gl_FogFragCoord", "gl_FogParameters", "gl_FragColor", "gl_FragCoord", "gl_FragData",
    "gl_FragDepth", "gl_FrontColor", "gl_FrontFacing", "gl_FrontLightModelProduct", "gl_FrontLightProduct",
    "gl_FrontMaterial", "gl_FrontSecondaryColor", "gl_InstanceID", "gl_Layer", "gl_LightModel",
    "gl_LightModelParameters", "gl_LightModelProducts", "gl_LightProducts", "gl_LightSource",
    "gl_LightSourceParameters", "gl_MaterialParameters", "gl_MaxClipDistances", "gl_MaxClipPlanes",
    "gl_MaxCombinedTextureImageUnits", "gl_MaxDrawBuffers", "gl_MaxFragmentInputComponents",
    "gl_MaxFragmentUniformComponents", "gl_MaxGeometryInputComponents", "gl_MaxGeometryOutputComponents",
    "gl_MaxGeometryOutputVertices", "gl_MaxGeometryTextureImageUnits", "gl_MaxGeometryTotalOutputComponents",
    "gl_MaxGeometryUniformComponents", "gl_MaxGeometryVaryingComponents", "gl_MaxTextureCoords",
    "gl_MaxTextureImageUnits", "gl_MaxTextureUnits", "gl_MaxVaryingComponents", "gl_MaxVaryingFloats",
    "gl_MaxVertexAttribs", "gl_MaxVertexOutputComponents", "gl_MaxVertexTextureImageUnits",
    "gl_MaxVertexUniformComponents", "gl_ModelViewMatrix", "gl_ModelViewMatrixInverse",
    "gl_ModelViewMatrixInverseTranspose", "gl_ModelViewMatrixTranspose", "gl_ModelViewProjectionMatrix",
    "gl_ModelViewProjectionMatrixInverse", "gl_ModelViewProjectionMatrixInverseTranspose",
    "gl_ModelViewProjectionMatrixTranspose", "gl_MultiTexCoord0", "gl_MultiTexCoord1", "gl_MultiTexCoord2",
    "gl_MultiTexCoord3", "gl_MultiTexCoord4", "gl_MultiTexCoord5", "gl_MultiTexCoord6", "gl_MultiTexCoord7",
    "gl_Normal", "gl_NormalMatrix", "gl_NormalScale", "gl_ObjectPlaneQ", "gl_ObjectPlaneR", "gl_ObjectPlaneS",
    "gl_ObjectPlaneT", "gl_PerVertex", "gl_PointCoord", "gl_PointParameters", "gl_PointSize", "gl_Position",
    "gl_PrimitiveID", "gl_ProjectionMatrix", "gl_ProjectionMatrixInverse", "gl_ProjectionMatrixInverseTranspose",
    "gl_ProjectionMatrixTranspose", "gl_SecondaryColor", "gl_TexCoord", "gl_TextureEnvColor",
    "gl_TextureMatrix", "gl_TextureMatrixInverse", "gl_TextureMatrixInverseTranspose",
    "gl_TextureMatrixTranspose", "gl_Vertex", "gl_VertexID"};

// Sizes the word array from the three lists, so adding a word to a list needs no other change
// here.
constexpr std::size_t kWordCount =
    std::size(kReservedWords) + std::size(kBuiltinFunctions) + std::size(kBuiltinVariables);
// Every listed word must fit this length, because the length is used directly as an index into the
// group tables.
constexpr std::size_t kMaxWordLength = 48;

// All words sorted by (first character, length), with the range of each
// group: a lookup compares text only within the one group that can match.
struct WordIndex {
  struct Word {
    std::string_view Text;
    TGLSLTokenKind Kind;
  };
  // The views point at string literals, which live as long as the program.
  std::array<Word, kWordCount> Words{};
  // Begin and End are indexed by first character and then length, and hold a half-open range into
  // Words. An empty group has both at 0.
  std::array<std::array<std::uint16_t, kMaxWordLength + 1>, 128> Begin{};
  std::array<std::array<std::uint16_t, kMaxWordLength + 1>, 128> End{};

  WordIndex() {
    std::size_t n = 0;
    for (auto w : kReservedWords) Words[n++] = {w, TGLSLTokenKind::ReservedWord};
    for (auto w : kBuiltinFunctions) Words[n++] = {w, TGLSLTokenKind::BuiltinFunction};
    for (auto w : kBuiltinVariables) Words[n++] = {w, TGLSLTokenKind::BuiltinVariable};
    // Words of the same first character and length end up side by side in no fixed order, which is
    // enough because a lookup walks the whole group.
    std::sort(Words.begin(), Words.end(), [](const Word& a, const Word& b) {
      if (a.Text[0] != b.Text[0]) return a.Text[0] < b.Text[0];
      return a.Text.size() < b.Text.size();
    });
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(Words[i].Text[0]);
      const std::size_t len = Words[i].Text.size();
      // Equal bounds mean that no word of this group has been seen, so this one sets the start.
      // From then on End is larger than Begin and later words only move End.
      if (Begin[c][len] == End[c][len]) Begin[c][len] = static_cast<std::uint16_t>(i);
      End[c][len] = static_cast<std::uint16_t>(i + 1);
    }
  }
};

const WordIndex& Index() {
  // Built once, on first use, and shared by all scanners; the language makes this initialisation
  // thread-safe.
  static const WordIndex index;
  return index;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// Only decides whether a byte is worth a look in NumberProc, which may still refuse it for its
// position. The letters e and f come in through the hex digits.
bool IsNumberChar(unsigned char c) {
  return IsHexDigit(c) || c == '.' || c == 'u' || c == 'U' || c == 'l' || c == 'L' || c == 'x' || c == 'X' ||
         c == '+' || c == '-';
}
bool IsUnknownChar(unsigned char c) { return c == '\\' || c == '`' || c >= 127; }

}  // namespace

bool TGLSLScanner::IsIdentChar(unsigned char c) { return IsLetter(c) || IsDigit(c); }

// The comparison is case-sensitive: "vec3" is looked up among the four listed words that start
// with v and have four letters, while "Vec3" is an identifier. A gl_ name outside the list is an
// identifier as well.
TGLSLTokenKind TGLSLScanner::ClassifyWord(std::string_view word) {
  if (word.empty() || word.size() > kMaxWordLength) return TGLSLTokenKind::Identifier;
  const auto c = static_cast<unsigned char>(word[0]);
  // The group tables have rows for ASCII only, so a higher byte must not be used as an index.
  if (c >= 128) return TGLSLTokenKind::Identifier;
  const WordIndex& index = Index();
  for (std::size_t i = index.Begin[c][word.size()]; i < index.End[c][word.size()]; ++i) {
    if (index.Words[i].Text == word) return index.Words[i].Kind;
  }
  return TGLSLTokenKind::Identifier;
}

TGLSLScanner::TGLSLScanner() {
  // Builds the word index now, so that the first identifier scanned does not have to.
  Index();
  // The order of the tests matters: zero and the line breaks are also below 33, so they must be
  // taken out before the space test. Whatever no test claims, such as a comma or semicolon,
  // becomes an operator.
  for (int c = 0; c < 256; ++c) {
    Routine r;
    if (c == 0) {
      r = &TGLSLScanner::EndOfLineProc;
    } else if (c == '\n' || c == '\r') {
      r = &TGLSLScanner::LineBreakProc;
    } else if (c <= 32) {
      r = &TGLSLScanner::SpaceProc;
    } else if (IsLetter(static_cast<unsigned char>(c))) {
      r = &TGLSLScanner::IdentProc;
    } else if (IsDigit(static_cast<unsigned char>(c))) {
      r = &TGLSLScanner::NumberProc;
    } else if (c == '#' || c == '$') {
      r = &TGLSLScanner::DirectiveProc;
    } else if (c == '"') {
      r = &TGLSLScanner::StringProc;
    } else if (c == '\'') {
      r = &TGLSLScanner::CharProc;
    } else if (c == '/') {
      r = &TGLSLScanner::SlashProc;
    } else if (c == '.') {
      r = &TGLSLScanner::PointProc;
    } else if (c == '{' || c == '(') {
      r = &TGLSLScanner::FoldOpenProc;
    } else if (c == '}' || c == ')') {
      r = &TGLSLScanner::FoldCloseProc;
    } else if (c == '@') {
      r = &TGLSLScanner::IllegalProc;
    } else if (IsUnknownChar(static_cast<unsigned char>(c))) {
      r = &TGLSLScanner::UnknownProc;
    } else {
      r = &TGLSLScanner::OperatorProc;
    }
    Table_[c] = r;
  }
}

// Leaves Range_ alone on purpose of the scan: a comment, string or directive left open by the
// previous line goes on in this one. Lines must therefore be fed in order. The first token is
// already scanned on return.
void TGLSLScanner::SetLine(std::string_view text, std::int32_t lineNumber) {
  Line_ = text;
  Run_ = 0;
  LineNumber_ = lineNumber;
  Next();
}

void TGLSLScanner::Next() {
  // Each token starts where the last one stopped, and the fold event is cleared so that a bracket
  // is reported for its own token only.
  TokenStart_ = Run_;
  Fold_ = TGLSLFoldEvent::None;
  // A NUL inside the line is not its end: one illegal byte, range kept.
  if (Run_ < Line_.size() && Line_[Run_] == '\0') {
    ++Run_;
    Kind_ = TGLSLTokenKind::Illegal;
    return;
  }
  // An open range takes priority over the byte table, because inside a comment, for example, a
  // quote or a digit has no meaning of its own.
  switch (Range_) {
    case TGLSLRange::Comment:
    case TGLSLRange::CommentInDirective:
      CommentProc();
      return;
    case TGLSLRange::Directive:
      DirectiveProc();
      return;
    case TGLSLRange::String:
      StringProc();
      return;
    case TGLSLRange::Normal:
      break;
  }
  (this->*Table_[At(Run_)])();
}

// Lets the range routines finish a line without leaving their range, unless they changed it
// themselves before the call.
void TGLSLScanner::RunLineEndScanner() {
  if (At(Run_) == 0) {
    EndOfLineProc();
  } else {
    LineBreakProc();
  }
}

// Run_ does not move, so further calls to Next keep reporting the end of the line.
void TGLSLScanner::EndOfLineProc() { Kind_ = TGLSLTokenKind::EndOfLine; }

void TGLSLScanner::SpaceProc() {
  Kind_ = TGLSLTokenKind::Space;
  for (;;) {
    const unsigned char c = At(Run_);
    // Line breaks are below 33 too, but get a token of their own, so the run stops before them.
    if (c == 0 || c > 32 || c == '\n' || c == '\r') break;
    ++Run_;
  }
}

// Takes one byte, so a carriage return followed by a line feed gives two tokens.
void TGLSLScanner::LineBreakProc() {
  Kind_ = TGLSLTokenKind::Space;
  ++Run_;
}

void TGLSLScanner::IdentProc() {
  while (IsIdentChar(At(Run_))) ++Run_;
  Kind_ = ClassifyWord(Line_.substr(TokenStart_, Run_ - TokenStart_));
}

void TGLSLScanner::IllegalProc() {
  Kind_ = TGLSLTokenKind::Illegal;
  ++Run_;
}

// Gathers a run of such bytes into one illegal token, so a character stored as several UTF-8 bytes
// is not split. IllegalProc, by contrast, takes a single byte.
void TGLSLScanner::UnknownProc() {
  Kind_ = TGLSLTokenKind::Illegal;
  ++Run_;
  for (;;) {
    const unsigned char c = At(Run_);
    if (!(c >= 128 && c <= 191) && !IsUnknownChar(c)) break;
    ++Run_;
  }
}

void TGLSLScanner::FoldOpenProc() {
  // The opening event tells braces from parentheses, while the closing event below is the same for
  // both. Brackets in comments, strings and directives never get here and so cause no folding.
  Fold_ = At(Run_) == '{' ? TGLSLFoldEvent::OpenBrace : TGLSLFoldEvent::OpenParen;
  Kind_ = TGLSLTokenKind::Symbol;
  ++Run_;
}

void TGLSLScanner::FoldCloseProc() {
  Fold_ = TGLSLFoldEvent::Close;
  Kind_ = TGLSLTokenKind::Symbol;
  ++Run_;
}

void TGLSLScanner::DirectiveProc() {
  if (AtLineEnd(Run_)) {
    // Reached at the end of a line while the directive range is open. A backslash just before
    // keeps the range for the next line; an empty line, or a comment that closed right at the end,
    // finishes the directive.
    if (Run_ == 0 || At(Run_ - 1) != '\\') Range_ = TGLSLRange::Normal;
    RunLineEndScanner();
    return;
  }
  Kind_ = TGLSLTokenKind::Preprocessor;
  for (;;) {
    const unsigned char c = At(Run_);
    if (c == 0 || c == '\r' || c == '\n') {
      Range_ = TGLSLRange::Normal;
      return;
    }
    // The token stops in front of the line comment, and the normal range lets SlashProc pick it up
    // on the next call.
    if (c == '/' && At(Run_ + 1) == '/') {
      Range_ = TGLSLRange::Normal;
      return;
    }
    if (c == '/' && At(Run_ + 1) == '*') {
      Range_ = TGLSLRange::CommentInDirective;
      return;
    }
    ++Run_;
    // The backslash stays part of this token, and only one directly at the line end continues the
    // directive; elsewhere it is ordinary text.
    if (c == '\\' && AtLineEnd(Run_)) {
      Range_ = TGLSLRange::Directive;
      return;
    }
  }
}

void TGLSLScanner::CommentProc() {
  // Covers an empty line inside a comment as well as the step after comment text that ran up to
  // the line end. The range stays open either way.
  if (AtLineEnd(Run_)) {
    RunLineEndScanner();
    return;
  }
  Kind_ = TGLSLTokenKind::Comment;
  while (!AtLineEnd(Run_)) {
    if (At(Run_) == '*' && At(Run_ + 1) == '/') {
      Run_ += 2;
      // Returns to the range the comment interrupted, so directive text after it is not scanned as
      // ordinary code.
      Range_ = Range_ == TGLSLRange::CommentInDirective ? TGLSLRange::Directive : TGLSLRange::Normal;
      return;
    }
    ++Run_;
  }
}

void TGLSLScanner::SlashProc() {
  const unsigned char next = At(Run_ + 1);
  if (next == '/') {
    Kind_ = TGLSLTokenKind::Comment;
    // The range stays normal, so this comment cannot run on into the next line.
    Run_ += 2;
    while (!AtLineEnd(Run_)) ++Run_;
    return;
  }
  if (next == '*') {
    Run_ += 2;
    // Set before the closing mark is looked for: if the line ends first, the comment is already
    // marked as continuing.
    Range_ = TGLSLRange::Comment;
    Kind_ = TGLSLTokenKind::Comment;
    while (!AtLineEnd(Run_)) {
      if (At(Run_) == '*' && At(Run_ + 1) == '/') {
        Run_ += 2;
        Range_ = TGLSLRange::Normal;
        return;
      }
      ++Run_;
    }
    return;
  }
  Kind_ = TGLSLTokenKind::Symbol;
  Run_ += next == '=' ? 2 : 1;
}

void TGLSLScanner::StringProc() {
  if (AtLineEnd(Run_)) {
    RunLineEndScanner();
    return;
  }
  Kind_ = TGLSLTokenKind::String;
  // A continued string whose closing quote is the first byte of the line. Without this case the
  // quote would be taken as string text and the string would run on.
  if (Range_ == TGLSLRange::String && Run_ == 0 && At(0) == '"') {
    Run_ = 1;
    Range_ = TGLSLRange::Normal;
    return;
  }
  // The first character is always taken (the opening quote, or the first
  // character of a continued string).
  bool first = true;
  for (;;) {
    const unsigned char c = At(Run_);
    if (!first && (c == 0 || c == '\r' || c == '\n' || c == '"')) break;
    first = false;
    // Skipping the pair keeps an escaped quote from ending the string: "a\"b" is one token of six
    // characters, quotes included. An escaped backslash is skipped too, so it cannot escape the
    // quote after it.
    if (c == '\\' && (At(Run_ + 1) == '"' || At(Run_ + 1) == '\\')) {
      Run_ += 2;
    } else {
      ++Run_;
    }
  }
  if (At(Run_) == '"') {
    ++Run_;
    Range_ = TGLSLRange::Normal;
  } else {
    // An unclosed string goes on in the next line even without a backslash at the end.
    Range_ = TGLSLRange::String;
  }
}

void TGLSLScanner::CharProc() {
  Kind_ = TGLSLTokenKind::String;
  ++Run_;
  for (;;) {
    const unsigned char c = At(Run_);
    // Unlike a double-quoted string, an unclosed one ends with its line and leaves the range
    // normal.
    if (c == 0 || c == '\r' || c == '\n') return;
    if (c == '\'') {
      ++Run_;
      return;
    }
    if (c == '\\' && (At(Run_ + 1) == '\'' || At(Run_ + 1) == '\\')) {
      Run_ += 2;
    } else {
      ++Run_;
    }
  }
}

void TGLSLScanner::PointProc() {
  // Three points form one symbol. A point before a digit starts a number, and any other point, as
  // in "a.xy", is a symbol by itself.
  if (At(Run_ + 1) == '.' && At(Run_ + 2) == '.') {
    Kind_ = TGLSLTokenKind::Symbol;
    Run_ += 3;
  } else if (IsDigit(At(Run_ + 1))) {
    NumberProc();
  } else {
    Kind_ = TGLSLTokenKind::Symbol;
    ++Run_;
  }
}

// Walks the characters once and revises Kind_ as each one adds evidence. "1.5e-3f" becomes a float
// at its point and stays one, and "017" turns octal at its second digit. A character that cannot
// belong ends the token; if it is a letter, the check at the end makes the number illegal.
void TGLSLScanner::NumberProc() {
  using K = TGLSLTokenKind;
  const std::size_t s = Run_;
  const unsigned char first = At(s);
  // A number that begins with its point is a float from the start (".5").
  Kind_ = first == '.' ? K::Float : K::Number;
  Run_ = s + 1;
  // Suffix flags carried along so that no case re-reads the token.
  bool seenE = false, seenF = false, seenU = false;
  // Position of the first l suffix, with SIZE_MAX meaning none yet.
  std::size_t firstL = SIZE_MAX;
  bool finalCheck = true;
  for (;;) {
    const unsigned char c = At(Run_);
    if (!IsNumberChar(c)) break;
    const unsigned char before = At(Run_ - 1);
    const unsigned char after = At(Run_ + 1);
    bool stop = false;
    switch (c) {
      case '.':
        // Two points in a row do not belong to the number, so "1..2" gives the number 1 first.
        if (after == '.') {
          stop = true;
        } else if (Kind_ == K::Hexadecimal) {
          Kind_ = K::Illegal;
          stop = true;
          finalCheck = false;
        } else {
          Kind_ = K::Float;
        }
        break;
      case '+':
      case '-':
        // A sign belongs to the number only directly after an exponent letter: "1e-5" is one
        // token, while "1-5" stops before the minus. In "0x1e+2" the e is a hex digit, so the sum
        // is split correctly there too.
        if (Kind_ == K::Float && (before == 'e' || before == 'E')) {
          if (!(IsDigit(after) || after == '+' || after == '-')) {
            // An exponent with no digits, such as "1e+", takes the sign into the illegal token.
            ++Run_;
            Kind_ = K::Illegal;
            return;
          }
        } else {
          stop = true;
        }
        break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        // Only the character straight after a leading zero decides this, so a lone "0" stays a
        // plain number.
        if (Run_ == s + 1 && first == '0') Kind_ = K::Octal;
        break;
      case '8':
      case '9':
        // Not final: "08" is illegal, but in "08.5" the point that follows turns the token into a
        // float.
        if (first == '0' && Kind_ != K::Hexadecimal && Kind_ != K::Float) Kind_ = K::Illegal;
        break;
      case 'A': case 'B': case 'C': case 'D': case 'a': case 'b': case 'c': case 'd':
        if (Kind_ != K::Hexadecimal) stop = true;
        break;
      case 'E':
      case 'e':
        if (Kind_ == K::Hexadecimal) break;
        if (!IsDigit(before)) {
          stop = true;
        } else if (seenE) {
          Kind_ = K::Illegal;
          return;
        } else if (!(after == '+' || after == '-' || IsDigit(after))) {
          stop = true;
        } else {
          Kind_ = K::Float;
          seenE = true;
        }
        break;
      case 'F':
      case 'f':
        if (Kind_ == K::Hexadecimal) break;
        if (seenF) {
          Kind_ = K::Illegal;
          return;
        }
        if (Kind_ == K::Float && (before == 'l' || before == 'L')) {
          stop = true;
        } else {
          Kind_ = K::Float;
          seenF = true;
        }
        break;
      case 'L':
      case 'l':
        // The second l may only follow the first directly: "1ll" passes, while "1lll" and "1l2l"
        // are illegal.
        if (firstL != SIZE_MAX && firstL + 1 < Run_) {  // an l before the character in front
          Kind_ = K::Illegal;
          return;
        }
        if (Kind_ == K::Float && (before == 'f' || before == 'F')) {
          stop = true;
        } else if (firstL == SIZE_MAX) {
          firstL = Run_;
        }
        break;
      case 'U':
      case 'u':
        // Stops at the u of "1.0u", which the check at the end then turns into an illegal number.
        if (Kind_ == K::Float) {
          stop = true;
        } else if (seenU) {
          Kind_ = K::Illegal;
          return;
        } else {
          seenU = true;
        }
        break;
      case 'X':
      case 'x':
        // Needs a hex digit after the x, so "0x1F" turns hexadecimal here and its F is later read
        // as a digit, not a suffix.
        if (Run_ == s + 1 && first == '0' && IsHexDigit(after)) {
          Kind_ = K::Hexadecimal;
        } else {
          stop = true;
          const unsigned char second = At(s + 1);
          // A bare "0x" with nothing attached takes the x into the illegal token, so it does not
          // come back as an identifier.
          if (!IsIdentChar(after) && (second == 'x' || second == 'X')) {
            ++Run_;
            Kind_ = K::Illegal;
            return;
          }
        }
        break;
      default:
        break;
    }
    if (stop) break;
    ++Run_;
  }
  // A letter or underscore touching the number makes it illegal but is not consumed: "12ab" gives
  // an illegal "12" and then the identifier "ab".
  if (finalCheck && IsLetter(At(Run_))) Kind_ = K::Illegal;
}

void TGLSLScanner::OperatorProc() {
  Kind_ = TGLSLTokenKind::Symbol;
  const unsigned char c = At(Run_);
  const unsigned char n = At(Run_ + 1);
  std::size_t len = 1;
  switch (c) {
    case '!': case '%': case '*': case '^': case '=':
      if (n == '=') len = 2;
      break;
    case '&':
      if (n == '&' || n == '=') len = 2;
      break;
    case '|':
      if (n == '|' || n == '=') len = 2;
      break;
    case '+':
      if (n == '+' || n == '=') len = 2;
      break;
    case '-':
      if (n == '-' || n == '=' || n == '>') len = 2;
      break;
    case ':':
      if (n == ':') len = 2;
      break;
    case '<':
    case '>':
      // Takes the longest form first: "<<=" is three characters, "<<" and "<=" are two, and the
      // same holds for ">".
      if (n == c) {
        len = At(Run_ + 2) == '=' ? 3 : 2;
      } else if (n == '=') {
        len = 2;
      }
      break;
    default:
      break;
  }
  Run_ += len;
}

}  // namespace gd
