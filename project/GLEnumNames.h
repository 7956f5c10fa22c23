// Two-way conversions between the symbolic names the project file stores for
// OpenGL render state and small enumerations, and the integers the project
// records hold. Value to name falls back to decimal text; name to value
// upper-cases the ASCII letters, trims characters below 33 at both ends, and
// falls back to a signed 32-bit decimal integer (0 when the text is none).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gd {

// Primitive modes (GL_POINTS .. GL_PATCHES); "default" (-1) has no name.
std::string PrimitiveTypeToName(std::int32_t value);
std::int32_t NameToPrimitiveType(std::string_view name);

// Blend factors, blend equations and depth functions; the decimal fallback
// prints the value as unsigned 32-bit (-1 gives "4294967295").
std::string GLEnumToName(std::int32_t value);
std::int32_t NameToGLEnum(std::string_view name);

// Texture format rows 0..28 of the texture format table; -1 is "DEFAULT".
std::string TextureFormatToName(std::int32_t value);
std::int32_t NameToTextureFormat(std::string_view name);

// Indexes 0..4: GL_CLAMP, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_EDGE,
// GL_MIRRORED_REPEAT, GL_REPEAT (not OpenGL values).
std::string TextureWrapToName(std::int32_t value);
std::int32_t NameToTextureWrap(std::string_view name);

// Indexes 0..5: GL_NEAREST, GL_LINEAR, then the four mipmap filters.
std::string TextureFilterToName(std::int32_t value);
std::int32_t NameToTextureFilter(std::string_view name);

// Clip-control origin (GL_LOWER_LEFT, GL_UPPER_LEFT) and depth
// (GL_NEGATIVE_ONE_TO_ONE, GL_ZERO_TO_ONE) OpenGL values.
std::string OriginModeToName(std::int32_t value);
std::int32_t NameToOriginMode(std::string_view name);
std::string DepthModeToName(std::int32_t value);
std::int32_t NameToDepthMode(std::string_view name);

// Indexes 0..3: INTRO32BIT, INTRO64BIT, DEMO32BIT, DEMO64BIT.
std::string ProjectTypeToName(std::int32_t value);
std::int32_t NameToProjectType(std::string_view name);

// The row names of the texture format table, in row order (29 names).
extern const char* const kTextureFormatNames[29];

}  // namespace gd
