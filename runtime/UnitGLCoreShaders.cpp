// The project shader build: six stages per shader, linked into one
// program, and the location tables the track walk reads at draw time.
#include <epoxy/gl.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <typeinfo>
#include <vector>

#include "project/ProjectHousekeeping.h"
#include "project/ProjectServices.h"
#include "shadersource/ShaderSourcePreparation.h"
#include "runtime/UnitGLCore.h"

namespace gd {

namespace {

constexpr GLenum kStageTypes[kShaderStageCount] = {GL_VERTEX_SHADER, GL_TESS_CONTROL_SHADER,
                                                    GL_TESS_EVALUATION_SHADER, GL_GEOMETRY_SHADER,
                                                    GL_FRAGMENT_SHADER, GL_COMPUTE_SHADER};
constexpr const char* kStageTitles[kShaderStageCount] = {
    "Vertex shader",   "Tessellation control shader", "Tessellation evaluation shader",
    "Geometry shader", "Fragment shader",             "Compute shader"};

const std::string& StageSource(const TShader& shader, std::size_t stage) {
  switch (stage) {
    case ssVertex: return shader.VertexShader;
    case ssTessellationControl: return shader.TessellationControlShader;
    case ssTessellationEvaluation: return shader.TessellationEvaluationShader;
    case ssGeometry: return shader.GeometryShader;
    case ssFragment: return shader.FragmentShader;
    default: return shader.ComputeShader;
  }
}

GLint Location(GLuint program, const std::string& name) {
  return glGetUniformLocation(program, name.c_str());
}

constexpr std::int32_t kMaxCompileLog = 65536;

// The exception's class name as written in the source ("gd::EPreprocessorError").
std::string ClassName(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name != nullptr ? name : typeid(e).name();
  std::free(name);
  return result;
}

}  // namespace

bool TGLCore::CheckShaderCompiled(std::uint32_t shader, const std::string& title) {
  GLint status = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status) return true;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  length = std::clamp(length, 0, kMaxCompileLog);
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
  GLsizei got = 0;
  glGetShaderInfoLog(shader, length + 1, &got, buffer.data());
  got = std::clamp<GLsizei>(got, 0, length);
  if (got < 1 || buffer[0] == '\0') {
    AppendShaderLog(title, "Compile error");
  } else {
    AppendShaderLog(title, std::string(buffer.data(), static_cast<std::size_t>(got)));
  }
  return false;
}

bool TGLCore::CheckProgramLinked(std::uint32_t program, const std::string& title) {
  GLint status = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  if (status) return true;
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  length = std::max(length, 0);
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
  GLsizei got = 0;
  glGetProgramInfoLog(program, length + 1, &got, buffer.data());
  got = std::clamp<GLsizei>(got, 0, length);
  if (got < 1 || buffer[0] == '\0') {
    AppendShaderLog(title, "Link error");
  } else {
    AppendShaderLog(title, std::string(buffer.data(), static_cast<std::size_t>(got)));
  }
  return false;
}

void TGLCore::UpdateShaders() {
  if (!Project.ShaderUpdatePending) return;
  if (MakeCurrent && !MakeCurrent()) return;
  Project.ShaderUpdatePending = false;
  ShaderErrorLog.clear();
  if (OnShaderBuildStart) OnShaderBuildStart();
  RebuildIDMaps();
  const std::size_t count = Project.Shaders.size();
  for (std::size_t i = 0; i < count; ++i) {
    TShader& shader = Project.Shaders[i];
    bool built = true;
    if (Project.AllShadersDirty || shader.Dirty || shader.ProgramHandle < 0) {
      BuildShader(shader, i);
      built = shader.ProgramHandle >= 0;
    }
    if (built) {
      UpdateLoadingProgress(0.5f + 0.4f * static_cast<float>(i) / static_cast<float>(count),
                            shader.ProgramHandle, 4);
    }
  }
  Project.AllShadersDirty = false;
}

void TGLCore::BuildShader(TShader& shader, std::size_t index) {
  const std::string id = std::to_string(shader.ID);
  shader.MaxEnvelopeID = 0;
  for (const TScene& scene : Project.Scenes) {
    if (scene.ShaderID == shader.ID) shader.MaxEnvelopeID = std::max(shader.MaxEnvelopeID, scene.HighestEnvelopeID);
  }
  if (shader.ProgramHandle >= 0) glDeleteProgram(static_cast<GLuint>(shader.ProgramHandle));
  shader.ProgramHandle = -1;
  for (std::int32_t& stage : shader.StageHandles) {
    if (stage >= 0) glDeleteShader(static_cast<GLuint>(stage));
    stage = -1;
  }
  for (std::size_t s = 0; s < kShaderStageCount; ++s) {
    try {
      shader.PreparedSources[s] = PrepareShaderSource(StageSource(shader, s), static_cast<std::int32_t>(index), false);
    } catch (const std::exception& e) {
      AppendShaderLog("[" + std::string(kStageTitles[s]) + " (Shader ID " + id + ")] " + ClassName(e),
                      e.what());
    }
  }
  bool ok = true;
  bool attached = false;
  const GLuint program = glCreateProgram();
  std::array<std::int32_t, kShaderStageCount> stages{-1, -1, -1, -1, -1, -1};
  try {
    for (std::size_t s = 0; s < kShaderStageCount; ++s) {
      if (IsShaderSourceEmpty(shader.PreparedSources[s])) continue;
      const GLuint object = glCreateShader(kStageTypes[s]);
      stages[s] = static_cast<std::int32_t>(object);
      const char* text = shader.PreparedSources[s].c_str();
      glShaderSource(object, 1, &text, nullptr);
      glCompileShader(object);
      if (!CheckShaderCompiled(object, std::string(kStageTitles[s]) + " (Shader ID " + id + ")")) {
        ok = false;
        break;
      }
      glAttachShader(program, object);
      attached = true;
    }
    if (ok && attached) {
      glLinkProgram(program);
      if (!CheckProgramLinked(program, "Shader program (Shader ID " + id + ")")) ok = false;
    }
  } catch (const std::exception& e) {
    ok = false;
    AppendShaderLog("Exception (Shader ID " + id + ")",
                    "Exception class: " + ClassName(e) + "\r\nMessage: " + e.what());
  }
  if (!ok) {
    glDeleteProgram(program);
    for (std::int32_t object : stages) {
      if (object >= 0) glDeleteShader(static_cast<GLuint>(object));
    }
    return;
  }
  shader.StageHandles = stages;
  shader.ProgramHandle = static_cast<std::int32_t>(program);
  glUseProgram(program);
  for (std::size_t u = 0; u < kShaderUniformNames.size(); ++u) {
    shader.UniformLocations[u] = Location(program, std::string(kShaderUniformNames[u]));
  }
  BuildShaderTables(shader);
  glUseProgram(0);
  shader.Dirty = false;
}

void TGLCore::BuildShaderTables(TShader& shader) {
  const GLuint program = static_cast<GLuint>(shader.ProgramHandle);
  const std::size_t envCount = static_cast<std::size_t>(shader.MaxEnvelopeID) + 1;
  shader.EnvelopeUniformLocations.assign(envCount, -1);
  shader.EnvelopeNameUniformLocations.assign(envCount, -1);
  for (std::size_t j = 0; j < envCount; ++j) {
    shader.EnvelopeUniformLocations[j] = Location(program, "e" + std::to_string(j));
  }
  // Name form: the last scene that uses this shader names the envelopes.
  for (auto it = Project.Scenes.rbegin(); it != Project.Scenes.rend(); ++it) {
    if (it->ShaderID != shader.ID) continue;
    for (const TEnvelope& envelope : it->Envelopes) {
      if (envelope.ID <= shader.MaxEnvelopeID) {
        shader.EnvelopeNameUniformLocations[envelope.ID] = Location(program, "e" + envelope.Name);
      }
    }
    break;
  }
  shader.Envs.clear();
  for (const TScene& scene : Project.Scenes) {
    for (std::uint32_t j = 0; j <= scene.HighestEnvelopeID; ++j) {
      TShaderEnv env;
      env.SceneID = scene.ID;
      env.EnvelopeID = static_cast<std::uint16_t>(j);
      env.IDUniformLocation = Location(program, "e" + std::to_string(scene.ID) + "_" + std::to_string(j));
      const std::int32_t at = j < scene.EnvelopeIDMap.size() ? scene.EnvelopeIDMap[j] : -1;
      if (at >= 0 && static_cast<std::size_t>(at) < scene.Envelopes.size()) {
        env.NameUniformLocation =
            Location(program, "e" + scene.Name + "_" + scene.Envelopes[static_cast<std::size_t>(at)].Name);
      }
      // Only pairs some uniform listens to are kept: the walk per draw then
      // touches nothing else.
      if (env.IDUniformLocation >= 0 || env.NameUniformLocation >= 0) shader.Envs.push_back(env);
    }
  }
  std::int32_t highestFBO = 0;
  for (const TFBO& fbo : Project.FBOs) highestFBO = std::max<std::int32_t>(highestFBO, fbo.ID);
  const std::size_t fboCount = static_cast<std::size_t>(highestFBO) + 1;
  TShaderUniformRow none;
  none.fill(-1);
  shader.FBOUniformLocations.assign(fboCount, none);
  shader.ImageFBOUniformLocations.assign(fboCount, none);
  static constexpr const char* kSuffix[8] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (std::size_t k = 1; k < fboCount; ++k) {
    if (Project.FBOIDMap[k] < 0) continue;
    for (int pass = 0; pass < 2; ++pass) {
      const std::string base = (pass == 0 ? "fbo" : "ifbo") + std::to_string(k);
      TShaderUniformRow& row = pass == 0 ? shader.FBOUniformLocations[k] : shader.ImageFBOUniformLocations[k];
      row[0] = Location(program, base);
      if (row[0] < 0) row[0] = Location(program, base + kSuffix[0]);
      for (std::size_t t = 1; t < 8; ++t) row[t] = Location(program, base + kSuffix[t]);
    }
  }
  shader.UsedSSBOs.clear();
  for (std::size_t s = 0; s < Project.SSBOs.size(); ++s) {
    const std::string name = "ssbo" + std::to_string(Project.SSBOs[s].ID);
    const GLuint block = glGetProgramResourceIndex(program, GL_SHADER_STORAGE_BLOCK, name.c_str());
    if (block == GL_INVALID_INDEX) continue;
    // More blocks than the context has binding points stay unbound.
    if (static_cast<std::int32_t>(shader.UsedSSBOs.size()) >= maxStorageBindings_) break;
    TShaderUsedSSBO used;
    used.InUse = -1;
    used.SSBOIndex = static_cast<std::int32_t>(s);
    used.EngineValue = static_cast<std::int32_t>(block);
    used.BindingPoint = static_cast<std::int32_t>(shader.UsedSSBOs.size());
    glShaderStorageBlockBinding(program, block, static_cast<GLuint>(used.BindingPoint));
    shader.UsedSSBOs.push_back(used);
  }
}

}  // namespace gd
