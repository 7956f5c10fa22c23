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
#include "runtime/ShaderProgramBuild.h"
#include "runtime/UnitGLCore.h"

namespace gd {

namespace {

// Rebuilds the GL programs of out-of-date shaders and caches the uniform locations and buffer
// bindings that drawing reads later. UpdateShaders is the entry: it refreshes the project's ID
// maps, then hands stale shaders to BuildShader, which prepares the stage sources, links them and
// has BuildShaderTables look up the names. The maps come first because the tables are built
// through them. A location of -1 means the linked program has no such active uniform. A failed
// build leaves ProgramHandle at -1.
GLint Location(GLuint program, const std::string& name) {
  return glGetUniformLocation(program, name.c_str());
}

// The exception's class name as written in the source ("gd::EPreprocessorError").
std::string ClassName(const std::exception& e) {
  int status = 0;
  // __cxa_demangle allocates its buffer with malloc, so the text is copied into the string and the
  // buffer released with free, which accepts the null of a failed call.
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name != nullptr ? name : typeid(e).name();
  std::free(name);
  return result;
}

}  // namespace

void TGLCore::UpdateShaders() {
  if (!Project.ShaderUpdatePending) return;
  // The pending flag is cleared only once the context is current, so a refused MakeCurrent leaves
  // the request for the next call.
  if (MakeCurrent && !MakeCurrent()) return;
  Project.ShaderUpdatePending = false;
  ShaderErrorLog.clear();
  if (OnShaderBuildStart) OnShaderBuildStart();
  RebuildIDMaps();
  const std::size_t count = Project.Shaders.size();
  for (std::size_t i = 0; i < count; ++i) {
    TShader& shader = Project.Shaders[i];
    bool built = true;
    // A shader without a program is tried again on each requested update, even if nothing marked
    // it dirty.
    if (Project.AllShadersDirty || shader.Dirty || shader.ProgramHandle < 0) {
      BuildShader(shader, i);
      built = shader.ProgramHandle >= 0;
    }
    if (built) {
      // Progress runs from 0.5 towards 0.9 without reaching it: with four shaders the steps are
      // 0.5, 0.6, 0.7 and 0.8.
      UpdateLoadingProgress(0.5f + 0.4f * static_cast<float>(i) / static_cast<float>(count),
                            shader.ProgramHandle, 4);
    }
  }
  // Cleared after the loop because each round reads it.
  Project.AllShadersDirty = false;
}

// The old program and stages are deleted before compiling, so a failed build leaves the shader
// with no program rather than the previous one. Dirty is reset only at the end, after the tables
// are filled.
void TGLCore::BuildShader(TShader& shader, std::size_t index) {
  const std::string id = std::to_string(shader.ID);
  shader.MaxEnvelopeID = 0;
  // The highest envelope ID among the scenes using this shader sizes its envelope tables. With no
  // such scene it stays 0, which still gives one slot.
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
    // The try block sits inside the loop, so a stage that fails to prepare is logged and the
    // remaining stages are still prepared.
    try {
      shader.PreparedSources[s] =
          PrepareShaderSource(ShaderStageSource(shader, s), static_cast<std::int32_t>(index), false);
    } catch (const std::exception& e) {
      AppendShaderLog("[" + std::string(kShaderStageTitles[s]) + " (Shader ID " + id + ")] " + ClassName(e),
                      e.what());
    }
  }
  TShaderProgramObjects built;
  try {
    built = CompileShaderProgram(shader.PreparedSources, [&](const std::string& title, const std::string& text) {
      AppendShaderLog(title + " (Shader ID " + id + ")", text);
    });
  } catch (const std::exception& e) {
    AppendShaderLog("Exception (Shader ID " + id + ")",
                    "Exception class: " + ClassName(e) + "\r\nMessage: " + e.what());
  }
  if (built.Program == 0) return;
  const GLuint program = built.Program;
  shader.StageHandles = built.Stages;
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
  // The tables are indexed by envelope ID itself, so a highest ID of 3 needs four slots, e0 to e3.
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
  // Scenes that use other shaders are included, so a shader can follow another scene's envelope:
  // scene 5, envelope 2 is looked up as e5_2.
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
  // Rows are indexed by FBO ID: with IDs 1 and 4 there are five rows, and rows 0, 2 and 3 stay at
  // -1.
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
      // The first attachment may be declared without a suffix: for ID 3, fbo3 is tried before
      // fbo3a, while the second attachment is fbo3b only.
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
    // Binding points are dense per shader and not tied to the SSBO's ID: if only ssbo2 and ssbo5
    // are used, they get points 0 and 1. SetUniforms binds the buffers to these same points.
    used.BindingPoint = static_cast<std::int32_t>(shader.UsedSSBOs.size());
    glShaderStorageBlockBinding(program, block, static_cast<GLuint>(used.BindingPoint));
    shader.UsedSSBOs.push_back(used);
  }
}

}  // namespace gd
