/*
 * Checks the conversions between integer values and the names of OpenGL enums, texture formats and
 * project types, in both directions. Each test runs a table whose rows hold a function pointer, an
 * input and the expected result, so a new case is one more row.
 */
#include <gtest/gtest.h>

#include "project/GLEnumNames.h"

namespace {

using namespace gd;

// The rows show that letter case and surrounding blanks do not matter and that decimal numbers,
// negative ones included, are read as values. An unknown name gives 0, as does a number too large
// for 32 bits such as 99999999999.
TEST(ProjectGLEnumNames, NameToValue) {
  struct Case {
    std::int32_t (*fn)(std::string_view);
    const char* name;
    std::int32_t value;
  };
  const Case cases[] = {
      {NameToPrimitiveType, "GL_TRIANGLES", 4},
      {NameToPrimitiveType, "gl_triangles", 4},
      {NameToPrimitiveType, "Gl_TrIaNgLeS", 4},
      {NameToPrimitiveType, " \t GL_TRIANGLES\t \n", 4},
      {NameToPrimitiveType, "-1", -1},
      {NameToGLEnum, "770", 770},
      {NameToGLEnum, "GL_SRC_ALPHA_X", 0},
      {NameToGLEnum, "-5", -5},
      {NameToGLEnum, "GL_FUNC_ADD", 32774},
      {NameToGLEnum, "99999999999", 0},
      {NameToTextureFormat, "default", -1},
      {NameToTextureFormat, "RGBA32F", 4},
      {NameToTextureFormat, "4", 4},
      {NameToTextureFormat, "D32F", 28},
      {NameToTextureWrap, "GL_REPEAT", 4},
      {NameToTextureFilter, "gl_linear_mipmap_linear", 5},
      {NameToDepthMode, "GL_ZERO_TO_ONE", 37727},
      {NameToOriginMode, "GL_UPPER_LEFT", 36002},
      {NameToProjectType, "demo64bit", 3},
      {NameToProjectType, "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.name), c.value) << c.name;
}

// A value without a name comes back as decimal digits. GLEnumToName prints them unsigned, so -1
// becomes 2^32 - 1 = 4294967295, while the other converters tested with negative values keep the
// sign.
TEST(ProjectGLEnumNames, ValueToName) {
  struct Case {
    std::string (*fn)(std::int32_t);
    std::int32_t value;
    const char* name;
  };
  const Case cases[] = {
      {GLEnumToName, 32774, "GL_FUNC_ADD"},
      {GLEnumToName, 12345, "12345"},
      {GLEnumToName, -1, "4294967295"},
      {GLEnumToName, 0x0207, "GL_ALWAYS"},
      {PrimitiveTypeToName, -1, "-1"},
      {PrimitiveTypeToName, 14, "GL_PATCHES"},
      {TextureFormatToName, -1, "DEFAULT"},
      {TextureFormatToName, 0, "RGBA8UB"},
      {TextureFormatToName, 28, "D32F"},
      {TextureFormatToName, 29, "29"},
      {TextureFormatToName, -2, "-2"},
      {TextureWrapToName, 4, "GL_REPEAT"},
      {TextureWrapToName, 5, "5"},
      {TextureFilterToName, 0, "GL_NEAREST"},
      {OriginModeToName, 36002, "GL_UPPER_LEFT"},
      {DepthModeToName, 37726, "GL_NEGATIVE_ONE_TO_ONE"},
      {ProjectTypeToName, 0, "INTRO32BIT"},
      {ProjectTypeToName, 4, "4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.value), c.name) << c.value;
  // Every name reads back as its value.
  for (int i = -1; i < 29; ++i) EXPECT_EQ(NameToTextureFormat(TextureFormatToName(i)), i);
  // Works without a name for -1: the digits "-1" are parsed back as a number.
  EXPECT_EQ(NameToPrimitiveType(PrimitiveTypeToName(-1)), -1);
}

}  // namespace
