/*
 * Translates between numbers and text names, for OpenGL enum values as well as for texture
 * formats, wraps, filters and project types that are numbered by array position. The arrays fill
 * one pair of hash maps per kind, all built together when a conversion is first called, and each
 * public function is a lookup in its pair. Names match regardless of ASCII case and surrounding
 * blanks. A number without a name is written as decimal text, and text that is no known name is
 * read as a decimal number.
 */
#include "project/GLEnumNames.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <charconv>

#include "base/TarvoHashMaps.h"

namespace gd {

namespace {

// Values must not be negative, because ToValue takes a negative lookup result as "not found".
struct NameValue {
  const char* name;
  std::int32_t value;
};

// One table per conversion, defined once. The OpenGL values are checked
// against the system's GL headers below.
constexpr NameValue kPrimitiveTypes[] = {
    {"GL_POINTS", 0},          {"GL_LINES", 1},
    {"GL_LINE_LOOP", 2},       {"GL_LINE_STRIP", 3},
    {"GL_TRIANGLES", 4},       {"GL_TRIANGLE_STRIP", 5},
    {"GL_TRIANGLE_FAN", 6},    {"GL_QUADS", 7},
    {"GL_QUAD_STRIP", 8},      {"GL_POLYGON", 9},
    {"GL_LINES_ADJACENCY", 10}, {"GL_LINE_STRIP_ADJACENCY", 11},
    {"GL_TRIANGLES_ADJACENCY", 12}, {"GL_TRIANGLE_STRIP_ADJACENCY", 13},
    {"GL_PATCHES", 14},
};

// Blend factors, blend equations and comparison functions share this table, which works because no
// two entries have the same number; a number can lead back to only one name.
constexpr NameValue kGLEnums[] = {
    {"GL_ZERO", 0},
    {"GL_ONE", 1},
    {"GL_SRC_COLOR", 0x0300},
    {"GL_ONE_MINUS_SRC_COLOR", 0x0301},
    {"GL_SRC_ALPHA", 0x0302},
    {"GL_ONE_MINUS_SRC_ALPHA", 0x0303},
    {"GL_DST_ALPHA", 0x0304},
    {"GL_ONE_MINUS_DST_ALPHA", 0x0305},
    {"GL_DST_COLOR", 0x0306},
    {"GL_ONE_MINUS_DST_COLOR", 0x0307},
    {"GL_MIN", 0x8007},
    {"GL_MAX", 0x8008},
    {"GL_FUNC_ADD", 0x8006},
    {"GL_FUNC_SUBTRACT", 0x800A},
    {"GL_FUNC_REVERSE_SUBTRACT", 0x800B},
    {"GL_NEVER", 0x0200},
    {"GL_LESS", 0x0201},
    {"GL_EQUAL", 0x0202},
    {"GL_LEQUAL", 0x0203},
    {"GL_GREATER", 0x0204},
    {"GL_NOTEQUAL", 0x0205},
    {"GL_GEQUAL", 0x0206},
    {"GL_ALWAYS", 0x0207},
};

constexpr NameValue kOriginModes[] = {{"GL_LOWER_LEFT", 0x8CA1}, {"GL_UPPER_LEFT", 0x8CA2}};
constexpr NameValue kDepthModes[] = {{"GL_NEGATIVE_ONE_TO_ONE", 0x935E}, {"GL_ZERO_TO_ONE", 0x935F}};

// In this array and the next two the position is the number, so inserting or reordering entries
// changes what existing numbers mean.
constexpr const char* kTextureWraps[] = {"GL_CLAMP", "GL_CLAMP_TO_BORDER", "GL_CLAMP_TO_EDGE", "GL_MIRRORED_REPEAT",
                                         "GL_REPEAT"};
constexpr const char* kTextureFilters[] = {"GL_NEAREST",
                                           "GL_LINEAR",
                                           "GL_NEAREST_MIPMAP_NEAREST",
                                           "GL_LINEAR_MIPMAP_NEAREST",
                                           "GL_NEAREST_MIPMAP_LINEAR",
                                           "GL_LINEAR_MIPMAP_LINEAR"};
constexpr const char* kProjectTypes[] = {"INTRO32BIT", "INTRO64BIT", "DEMO32BIT", "DEMO64BIT"};

// The stored names are the OpenGL names: their values must be OpenGL's.
#define GD_CHECK_GL(table, index, glName) \
  static_assert(table[index].value == glName && std::string_view(table[index].name) == #glName)
// Each check is tied to a table position, so moving an entry stops the build until the list below
// matches. The macro's # operator takes the argument unexpanded, which is why the name itself can
// be compared although it is a GL macro.
GD_CHECK_GL(kPrimitiveTypes, 0, GL_POINTS);
GD_CHECK_GL(kPrimitiveTypes, 1, GL_LINES);
GD_CHECK_GL(kPrimitiveTypes, 2, GL_LINE_LOOP);
GD_CHECK_GL(kPrimitiveTypes, 3, GL_LINE_STRIP);
GD_CHECK_GL(kPrimitiveTypes, 4, GL_TRIANGLES);
GD_CHECK_GL(kPrimitiveTypes, 5, GL_TRIANGLE_STRIP);
GD_CHECK_GL(kPrimitiveTypes, 6, GL_TRIANGLE_FAN);
GD_CHECK_GL(kPrimitiveTypes, 7, GL_QUADS);
GD_CHECK_GL(kPrimitiveTypes, 8, GL_QUAD_STRIP);
GD_CHECK_GL(kPrimitiveTypes, 9, GL_POLYGON);
GD_CHECK_GL(kPrimitiveTypes, 10, GL_LINES_ADJACENCY);
GD_CHECK_GL(kPrimitiveTypes, 11, GL_LINE_STRIP_ADJACENCY);
GD_CHECK_GL(kPrimitiveTypes, 12, GL_TRIANGLES_ADJACENCY);
GD_CHECK_GL(kPrimitiveTypes, 13, GL_TRIANGLE_STRIP_ADJACENCY);
GD_CHECK_GL(kPrimitiveTypes, 14, GL_PATCHES);
GD_CHECK_GL(kGLEnums, 0, GL_ZERO);
GD_CHECK_GL(kGLEnums, 1, GL_ONE);
GD_CHECK_GL(kGLEnums, 2, GL_SRC_COLOR);
GD_CHECK_GL(kGLEnums, 3, GL_ONE_MINUS_SRC_COLOR);
GD_CHECK_GL(kGLEnums, 4, GL_SRC_ALPHA);
GD_CHECK_GL(kGLEnums, 5, GL_ONE_MINUS_SRC_ALPHA);
GD_CHECK_GL(kGLEnums, 6, GL_DST_ALPHA);
GD_CHECK_GL(kGLEnums, 7, GL_ONE_MINUS_DST_ALPHA);
GD_CHECK_GL(kGLEnums, 8, GL_DST_COLOR);
GD_CHECK_GL(kGLEnums, 9, GL_ONE_MINUS_DST_COLOR);
GD_CHECK_GL(kGLEnums, 10, GL_MIN);
GD_CHECK_GL(kGLEnums, 11, GL_MAX);
GD_CHECK_GL(kGLEnums, 12, GL_FUNC_ADD);
GD_CHECK_GL(kGLEnums, 13, GL_FUNC_SUBTRACT);
GD_CHECK_GL(kGLEnums, 14, GL_FUNC_REVERSE_SUBTRACT);
GD_CHECK_GL(kGLEnums, 15, GL_NEVER);
GD_CHECK_GL(kGLEnums, 16, GL_LESS);
GD_CHECK_GL(kGLEnums, 17, GL_EQUAL);
GD_CHECK_GL(kGLEnums, 18, GL_LEQUAL);
GD_CHECK_GL(kGLEnums, 19, GL_GREATER);
GD_CHECK_GL(kGLEnums, 20, GL_NOTEQUAL);
GD_CHECK_GL(kGLEnums, 21, GL_GEQUAL);
GD_CHECK_GL(kGLEnums, 22, GL_ALWAYS);
GD_CHECK_GL(kOriginModes, 0, GL_LOWER_LEFT);
GD_CHECK_GL(kOriginModes, 1, GL_UPPER_LEFT);
GD_CHECK_GL(kDepthModes, 0, GL_NEGATIVE_ONE_TO_ONE);
GD_CHECK_GL(kDepthModes, 1, GL_ZERO_TO_ONE);
#undef GD_CHECK_GL

std::string Normalise(std::string_view name) {
  // Trims spaces and control characters at both ends only. The unsigned cast keeps bytes from 128
  // up from looking negative and being trimmed; a blank name ends up empty.
  std::size_t b = 0, e = name.size();
  while (b < e && static_cast<unsigned char>(name[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(name[e - 1]) < 33) --e;
  std::string s(name.substr(b, e - b));
  // Changes ASCII letters only, so the result does not depend on the locale.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

std::int32_t ParseInt32(const std::string& s) {
  const char* b = s.data();
  const char* e = b + s.size();
  if (b < e && *b == '+') ++b;  // the decimal reader takes a plus sign too
  std::int32_t v = 0;
  auto r = std::from_chars(b, e, v);
  // The whole text must be a number that fits: "12x", "0x300", an empty string and an overflowing
  // value all give 0.
  return r.ec == std::errc() && r.ptr == e ? v : 0;
}

// A value-to-name map and a name-to-value map holding the same entries.
struct NameTable {
  // Names come out spelled as in the arrays, while lookups by name use the normalised form as key;
  // Put keeps the two maps in step.
  TTarvoIntegerStringPairHashMap toName;
  TTarvoStringIntegerPairHashMap toValue;
  void Put(std::int32_t value, const char* name) {
    toName.Add(value, name);
    toValue.Add(Normalise(name), value);
  }
};

struct NameTables {
  NameTable primitive, glEnum, textureFormat, wrap, depth, origin, filter, projectType;
  NameTables() {
    for (const auto& e : kPrimitiveTypes) primitive.Put(e.value, e.name);
    for (const auto& e : kGLEnums) glEnum.Put(e.value, e.name);
    // Formats are stored one higher than their real number, since DEFAULT is -1 and would
    // otherwise look like a failed lookup. RGBA8UB, format 0, gets key 1, and D32F, format 28,
    // gets key 29.
    textureFormat.Put(0, "DEFAULT");
    for (int i = 0; i < 29; ++i) textureFormat.Put(i + 1, kTextureFormatNames[i]);
    // The literal bounds here and in the similar loops must equal the array lengths.
    for (int i = 0; i < 5; ++i) wrap.Put(i, kTextureWraps[i]);
    for (const auto& e : kDepthModes) depth.Put(e.value, e.name);
    for (const auto& e : kOriginModes) origin.Put(e.value, e.name);
    for (int i = 0; i < 6; ++i) filter.Put(i, kTextureFilters[i]);
    for (int i = 0; i < 4; ++i) projectType.Put(i, kProjectTypes[i]);
  }
};

// Filled once, on first use from any thread; read-only afterwards.
const NameTables& Tables() {
  static const NameTables tables;
  return tables;
}

// The key and the number shown on a miss are separate because texture formats are looked up by a
// shifted key but printed unshifted.
std::string ToName(const NameTable& t, std::int32_t key, std::int32_t shown) {
  std::string name = t.toName.GetValue(key);
  return name.empty() ? std::to_string(shown) : name;
}

// The shift applies only to a table hit; a number given as text is already the real value. Text
// that is neither a name nor a number gives 0, the same as a genuine 0.
std::int32_t ToValue(const NameTable& t, std::string_view name, std::int32_t shift = 0) {
  const std::string n = Normalise(name);
  const std::int32_t v = t.toValue.GetValue(n);
  return v >= 0 ? v - shift : ParseInt32(n);
}

}  // namespace

// The position is the format number, and the length 29 is repeated in the loop that fills the
// table.
const char* const kTextureFormatNames[29] = {
    "RGBA8UB", "RGBA16US", "RGBA32UI", "RGBA16F", "RGBA32F", "RGB8UB",  "RGB16US", "RGB32UI", "R11G11B10F", "RGB16F",
    "RGB32F",  "R5G6B5",   "RG8UB",    "RG16US",  "RG32UI",  "RG16F",   "RG32F",   "R8UB",    "R16US",      "R32UI",
    "R32UINS", "R16F",     "R32F",     "D16US",   "D24UI",   "D32UI",   "D16F",    "D24F",    "D32F"};

// 4 gives "GL_TRIANGLES" and 99 gives "99", which the reverse function turns back into 99.
std::string PrimitiveTypeToName(std::int32_t v) { return ToName(Tables().primitive, v, v); }
std::int32_t NameToPrimitiveType(std::string_view n) { return ToValue(Tables().primitive, n); }

// Unlike ToName this prints an unknown value as unsigned, so -1 becomes "4294967295".
std::string GLEnumToName(std::int32_t v) {
  std::string name = Tables().glEnum.toName.GetValue(v);
  return name.empty() ? std::to_string(std::uint32_t(v)) : name;
}
std::int32_t NameToGLEnum(std::string_view n) { return ToValue(Tables().glEnum, n); }

// The addition is unsigned so that the largest 32-bit value wraps instead of overflowing; it then
// finds no entry and is printed as it was passed.
std::string TextureFormatToName(std::int32_t v) {
  // Stored shifted by one so that "DEFAULT" (-1) is key 0.
  return ToName(Tables().textureFormat, std::int32_t(std::uint32_t(v) + 1u), v);
}
// "DEFAULT" gives 0 - 1 = -1, while unreadable text gives 0, which is RGBA8UB.
std::int32_t NameToTextureFormat(std::string_view n) { return ToValue(Tables().textureFormat, n, 1); }

// These are position numbers, not OpenGL's: GL_REPEAT is 4 here, and the filters below work
// likewise.
std::string TextureWrapToName(std::int32_t v) { return ToName(Tables().wrap, v, v); }
std::int32_t NameToTextureWrap(std::string_view n) { return ToValue(Tables().wrap, n); }

std::string TextureFilterToName(std::int32_t v) { return ToName(Tables().filter, v, v); }
std::int32_t NameToTextureFilter(std::string_view n) { return ToValue(Tables().filter, n); }

// Origin and depth modes use OpenGL's own values, so the 0 from unreadable text matches no entry
// and is written back as "0".
std::string OriginModeToName(std::int32_t v) { return ToName(Tables().origin, v, v); }
std::int32_t NameToOriginMode(std::string_view n) { return ToValue(Tables().origin, n); }

std::string DepthModeToName(std::int32_t v) { return ToName(Tables().depth, v, v); }
std::int32_t NameToDepthMode(std::string_view n) { return ToValue(Tables().depth, n); }

// Here 0 is a real entry, so unreadable text reads as INTRO32BIT.
std::string ProjectTypeToName(std::int32_t v) { return ToName(Tables().projectType, v, v); }
std::int32_t NameToProjectType(std::string_view n) { return ToValue(Tables().projectType, n); }

}  // namespace gd
