/*
 * Builds GL programs from prepared shader stages and uses the same build to test shaders for an
 * export. PrepareProjectShaders collects the texts; the two Check functions pass them to a worker
 * thread with its own headless context, where each program is built, its failure noted and its GL
 * objects deleted. The worker fills the caller's message lists directly, which needs no lock
 * because the caller waits for it to finish.
 */
#include "runtime/ShaderProgramBuild.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <exception>
#include <thread>
#include <vector>

#include "platform/HeadlessGL.h"
#include "shadersource/ShaderSourcePreparation.h"

namespace gd {

namespace {

// Indexed by the same stage number as kShaderStageTitles and the prepared texts, so the orders
// must change together; otherwise a text is compiled as the wrong kind of shader.
constexpr GLenum kStageTypes[kShaderStageCount] = {GL_VERTEX_SHADER, GL_TESS_CONTROL_SHADER,
                                                    GL_TESS_EVALUATION_SHADER, GL_GEOMETRY_SHADER,
                                                    GL_FRAGMENT_SHADER, GL_COMPUTE_SHADER};

// A driver's info log is bounded before it is copied.
constexpr GLint kMaxInfoLog = 65536;

// The two callables hide whether the log belongs to a shader or a program, whose GL queries
// differ.
template <class GetLength, class GetLog>
std::string InfoLog(GetLength&& length, GetLog&& log, const char* fallback) {
  GLint size = 0;
  length(&size);
  // Also turns a negative length into 0. With 0 the buffer still has one byte for the terminator,
  // and the fallback text is returned.
  size = std::clamp(size, 0, kMaxInfoLog);
  std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
  GLsizei got = 0;
  log(size + 1, &got, buffer.data());
  // The reported count is not relied on: clamped to size, it cannot make the string read past the
  // buffer.
  got = std::clamp<GLsizei>(got, 0, size);
  if (got < 1 || buffer[0] == '\0') return fallback;
  return std::string(buffer.data(), static_cast<std::size_t>(got));
}

}  // namespace

const char* const kShaderStageTitles[kShaderStageCount] = {
    "Vertex shader",   "Tessellation control shader", "Tessellation evaluation shader",
    "Geometry shader", "Fragment shader",             "Compute shader"};

// The result refers into `shader` and lives no longer than it does. The stage is not
// range-checked: a number without a case of its own yields the compute text.
const std::string& ShaderStageSource(const TShader& shader, std::size_t stage) {
  switch (stage) {
    case ssVertex: return shader.VertexShader;
    case ssTessellationControl: return shader.TessellationControlShader;
    case ssTessellationEvaluation: return shader.TessellationEvaluationShader;
    case ssGeometry: return shader.GeometryShader;
    case ssFragment: return shader.FragmentShader;
    default: return shader.ComputeShader;
  }
}

// On success the caller owns the program and the stage objects and must delete both. If every
// stage is empty, the result is a program that was never linked, yet its nonzero name still reads
// as success.
TShaderProgramObjects CompileShaderProgram(const std::array<std::string, kShaderStageCount>& prepared,
                                           const TShaderBuildLog& log) {
  TShaderProgramObjects built;
  const GLuint program = glCreateProgram();
  // Deleting the program first detaches its shaders, so the deletions that follow take effect at
  // once. Entries still at -1 were never created. The fresh return value keeps deleted names from
  // reaching the caller.
  const auto discard = [&] {
    glDeleteProgram(program);
    for (std::int32_t object : built.Stages) {
      if (object >= 0) glDeleteShader(static_cast<GLuint>(object));
    }
    return TShaderProgramObjects{};
  };
  bool attached = false;
  for (std::size_t s = 0; s < kShaderStageCount; ++s) {
    if (IsShaderSourceEmpty(prepared[s])) continue;
    const GLuint object = glCreateShader(kStageTypes[s]);
    // Stored before compiling, so that discard also finds the object whose compile fails.
    built.Stages[s] = static_cast<std::int32_t>(object);
    const char* text = prepared[s].c_str();
    glShaderSource(object, 1, &text, nullptr);
    glCompileShader(object);
    GLint status = 0;
    glGetShaderiv(object, GL_COMPILE_STATUS, &status);
    if (!status) {
      log(kShaderStageTitles[s],
          InfoLog([&](GLint* size) { glGetShaderiv(object, GL_INFO_LOG_LENGTH, size); },
                  [&](GLsizei max, GLsizei* got, char* out) { glGetShaderInfoLog(object, max, got, out); },
                  "Compile error"));
      return discard();
    }
    glAttachShader(program, object);
    attached = true;
  }
  if (attached) {
    glLinkProgram(program);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (!status) {
      log("Shader program",
          InfoLog([&](GLint* size) { glGetProgramiv(program, GL_INFO_LOG_LENGTH, size); },
                  [&](GLsizei max, GLsizei* got, char* out) { glGetProgramInfoLog(program, max, got, out); },
                  "Link error"));
      return discard();
    }
  }
  built.Program = program;
  return built;
}

std::vector<TShaderStageTexts> PrepareProjectShaders() {
  std::vector<TShaderStageTexts> shaders;
  for (std::size_t i = 0; i < Project.Shaders.size(); ++i) {
    const TShader& shader = Project.Shaders[i];
    // An entry is added even if preparation then fails, which keeps positions equal to those in
    // Project.Shaders; CheckOnThisThread pairs originals and rewrites by position.
    TShaderStageTexts& texts = shaders.emplace_back();
    texts.ShaderID = shader.ID;
    // Stops at the first stage that fails, leaving the later texts empty.
    for (std::size_t s = 0; s < kShaderStageCount && texts.PreparationError.empty(); ++s) {
      try {
        // Preparation gets the shader's position in the project, not its ID.
        texts.Stages[s] = PrepareShaderSource(ShaderStageSource(shader, s), static_cast<std::int32_t>(i), false);
      } catch (const std::exception& e) {
        texts.PreparationError = std::string(kShaderStageTitles[s]) + ": " + e.what();
      }
    }
  }
  return shaders;
}

namespace {

// The info log without the line ends a driver puts after its last message.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Builds the stages in the current context; the first failure's title and
// log, or nothing when the program builds.
std::optional<std::pair<std::string, std::string>> FirstBuildFailure(
    const std::array<std::string, kShaderStageCount>& stages) {
  std::optional<std::pair<std::string, std::string>> failure;
  // The build stops at its first failure, so the callback runs at most once.
  const TShaderProgramObjects built = CompileShaderProgram(
      stages, [&](const std::string& title, const std::string& text) { failure.emplace(title, Trimmed(text)); });
  // A failed build has already deleted its objects; only a successful one leaves any to delete
  // here.
  if (built.Program != 0) {
    glDeleteProgram(built.Program);
    for (std::int32_t object : built.Stages) {
      if (object >= 0) glDeleteShader(static_cast<GLuint>(object));
    }
  }
  return failure;
}

// With `original`, a rewritten shader that fails where its original builds
// goes to `broken` rather than `warnings`.
void CheckOnThisThread(const std::vector<TShaderStageTexts>& shaders, const std::vector<TShaderStageTexts>* original,
                       std::vector<std::string>& warnings, std::vector<std::string>& broken) {
  // Created and destroyed on the worker thread, and kept for the whole loop because each build
  // needs a current context.
  const platform::HeadlessGLContext context;
  for (std::size_t i = 0; i < shaders.size(); ++i) {
    const TShaderStageTexts& shader = shaders[i];
    const std::string name = "shader " + std::to_string(shader.ShaderID);
    if (!shader.PreparationError.empty()) {
      warnings.push_back(name + " cannot be prepared: " + Trimmed(shader.PreparationError));
      continue;
    }
    const auto failure = FirstBuildFailure(shader.Stages);
    if (!failure) continue;
    const auto& [title, text] = *failure;
    // The original is built only after its rewrite has failed, so a shader that builds costs one
    // build. If the original is absent, unprepared or failing as well, the rewrite is not to blame
    // and the message becomes a warning.
    if (original != nullptr && i < original->size() && (*original)[i].PreparationError.empty() &&
        !FirstBuildFailure((*original)[i].Stages)) {
      // For example, "Fragment shader" becomes "Fragment shader builds", then a lower-case first
      // letter, giving "shader 7: the fragment shader builds as written but not minified: ...". A
      // link failure reads "the program links as written ...".
      const std::string what = title == "Shader program" ? "program links" : title + " builds";
      std::string lower = what;
      lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
      broken.push_back(name + ": the " + lower + " as written but not minified: " + text);
      continue;
    }
    warnings.push_back(name + " does not build: " + title + ": " + text);
  }
}

// Runs the check on a thread of its own (the caller's context stays
// current); without a GL context the one warning says so.
void CheckOnOwnThread(const std::vector<TShaderStageTexts>& shaders, const std::vector<TShaderStageTexts>* original,
                      std::vector<std::string>& warnings, std::vector<std::string>& broken) {
  // An exception leaving a thread's function would end the process, so it is carried back in this
  // pointer.
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      CheckOnThisThread(shaders, original, warnings, broken);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // Must come before `failure` and the lists are read, since the worker writes to them by
  // reference.
  worker.join();
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    // Without GL (no driver, no EGL) the export goes on unchecked.
    warnings = {std::string("the shaders were not checked: ") + e.what()};
    // An exception may come after some shaders were checked; those partial results are dropped
    // here, as the assignment above drops the earlier warnings.
    broken.clear();
  }
}

}  // namespace

std::vector<std::string> CheckShaderPrograms(const std::vector<TShaderStageTexts>& shaders) {
  std::vector<std::string> warnings, broken;
  // With nothing to check, no thread or context is made, so a machine without GL gives no warning
  // either.
  if (shaders.empty()) return warnings;
  // Without originals nothing is ever added to `broken`, so it can be dropped.
  CheckOnOwnThread(shaders, nullptr, warnings, broken);
  return warnings;
}

TShaderRewriteCheck CheckRewrittenShaderPrograms(const std::vector<TShaderStageTexts>& original,
                                                 const std::vector<TShaderStageTexts>& rewritten) {
  TShaderRewriteCheck check;
  if (rewritten.empty()) return check;
  // Both lists must be in the same order, since only the position links a rewrite to its original.
  CheckOnOwnThread(rewritten, &original, check.Warnings, check.Broken);
  return check;
}

}  // namespace gd
