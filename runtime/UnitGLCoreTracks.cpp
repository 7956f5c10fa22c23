// The walk over the project's tracks for one frame: envelopes, camera,
// target binding and clearing, render state, uniforms, bindings, and the
// draw or dispatch of every active pattern order.
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

#include "project/EnvelopeEvaluation.h"
#include "project/MusicTiming.h"
#include "runtime/UnitGLCore.h"
#include "runtime/UnitGLTFOpenGL.h"

namespace gd {

namespace {

// Renders one frame by walking the project's tracks in order. For each track, RenderTracks goes
// over the pattern orders several times: envelope values, glTF animation, camera, shadow maps,
// then drawing into the track's target, once per mip level for an FBO. Later passes use what
// earlier ones left, such as the envelope values SetUniforms uploads and the camera matrices in
// the frame state. DrawOrder sets state and uniforms for one order and issues its draws or
// dispatches. At negative ticks only static-resource shaders pass the filter. The shaders'
// location tables and the project's ID maps must be current beforehand.
constexpr GLenum kDrawBuffers[8] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                    GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT4, GL_COLOR_ATTACHMENT5,
                                    GL_COLOR_ATTACHMENT6, GL_COLOR_ATTACHMENT7};

// Upper bound for the level loop, which normally ends earlier by a break: after one round for
// screen and compute, or past the last mip level for an FBO.
constexpr std::int32_t kMaxLevelPasses = 1000;

// Indices into TShader::UniformLocations. BuildShader fills that array in the order of
// kShaderUniformNames, so both lists must keep the same order; a name inserted in one alone shifts
// the locations after it.
enum TUniform : std::size_t {
  uCameraMatrix3x3, uCameraMatrix4x4, uCameraModelMatrix, uCameraViewMatrix, uCameraProjectionMatrix,
  uCameraPosition, uTc, uTime, uDeltaTime, uMouse, uMouseExt, uResolution, uVps, uFrameNumber,
  uMipMapLevel, uIteration, uObjectIndex,
};

// Looser than ActiveAt: at a negative tick, orders that start at 0 also count, so their envelopes
// and camera have values before tick 0. The end is summed in double, where integer times cannot
// wrap.
bool EvaluationTest(const TEnginePatternOrder& order, double t) {
  const bool starts = t < 0.0 ? order.Time == 0 : order.Time <= t;
  return starts && t < static_cast<double>(order.Time) + static_cast<double>(order.Duration);
}

// The interval is half open. With orders at 0 and 64, each 64 ticks long, tick 64 belongs to the
// second order only.
bool ActiveAt(const TEnginePatternOrder& order, double t) {
  return order.Time <= t && t < static_cast<double>(order.Time) + static_cast<double>(order.Duration);
}

// Clamped at 0, so a negative tick evaluates an order as at its very start.
double LocalTime(const TEnginePatternOrder& order, double t) {
  return t < order.Time ? 0.0 : t - order.Time;
}

// Goes from the pattern's scene ID through the ID map to a position in Project.Scenes. A negative
// or out-of-range entry gives null, so callers must check the result.
TScene* SceneOf(const TEnginePatternOrder& order) {
  if (order.Pattern == nullptr) return nullptr;
  const std::int32_t at = Project.SceneIDMap[order.Pattern->SceneID];
  if (at < 0 || static_cast<std::size_t>(at) >= Project.Scenes.size()) return nullptr;
  return &Project.Scenes[static_cast<std::size_t>(at)];
}

// The glTF scene slot a scene names, with its index; null when unmapped.
TGLTFScene* GLTFSlotOf(const TScene& scene, std::size_t& index) {
  // ID 0 means the scene names no glTF scene. The index is written only when a slot is returned.
  if (scene.GLTFSceneID == 0) return nullptr;
  const std::int32_t at = Project.GLTFSceneIDMap[scene.GLTFSceneID];
  if (at < 0 || static_cast<std::size_t>(at) >= Project.GLTFScenes.size()) return nullptr;
  index = static_cast<std::size_t>(at);
  return &Project.GLTFScenes[index];
}

TShader* ShaderOf(const TScene& scene) {
  const std::int32_t at = Project.ShaderIDMap[scene.ShaderID];
  if (at < 0 || static_cast<std::size_t>(at) >= Project.Shaders.size()) return nullptr;
  return &Project.Shaders[static_cast<std::size_t>(at)];
}

// Ordinary shaders pass while their order is active. Static-resource shaders pass only at negative
// ticks and only while the track's resources are dirty. A process-once shader is then refused if
// its order was the last one processed on the track; DrawOrder keeps that record.
bool PassesShaderFilters(const TShader& shader, const TEngineTrack& track, const TEnginePatternOrder& order,
                         double t) {
  if ((shader.Flags & ShaderFlagStaticResource) == 0) {
    if (!ActiveAt(order, t)) return false;
  } else if (!(t < 0.0 && track.ResourcesDirty)) {
    return false;
  }
  if ((shader.Flags & ShaderFlagProcessOnce) != 0 && track.LastProcessedOrder == &order) return false;
  return true;
}

// Returns the value stored by the envelope pass without evaluating anything. An ID with no
// envelope in the scene gives 0, so a uniform that names one is set to 0 instead of keeping an old
// value.
float EnvelopeValue(const TScene& scene, std::uint32_t id) {
  if (id >= scene.EnvelopeIDMap.size()) return 0.0f;
  const std::int32_t at = scene.EnvelopeIDMap[id];
  if (at < 0 || static_cast<std::size_t>(at) >= scene.Envelopes.size()) return 0.0f;
  return scene.Envelopes[static_cast<std::size_t>(at)].CurrentValue;
}

// GL raises an error for a mode outside this set, so DrawOrder skips the draw when this returns
// false. Negative values never get here: they select the default triangle.
bool ValidPrimitive(std::int32_t mode) {
  switch (mode) {
    case GL_POINTS: case GL_LINES: case GL_LINE_LOOP: case GL_LINE_STRIP: case GL_TRIANGLES:
    case GL_TRIANGLE_STRIP: case GL_TRIANGLE_FAN: case GL_LINES_ADJACENCY: case GL_LINE_STRIP_ADJACENCY:
    case GL_TRIANGLES_ADJACENCY: case GL_TRIANGLE_STRIP_ADJACENCY: case GL_PATCHES:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A track finishes all its passes before the next one starts, so a track can sample FBOs that
// earlier tracks drew in the same frame.
void TGLCore::RenderTracks(TRenderFrameState& frame) {
  if (!Project.Tracks) return;
  const double t = frame.Ticks;
  const TEnvelope* shownEnvelope = ShownEnvelope ? ShownEnvelope() : nullptr;
  const TCameraPath* shownPath = ShownCameraPath ? ShownCameraPath() : nullptr;
  for (std::int32_t ti = 0; ti < Project.Tracks->Count(); ++ti) {
    TEngineTrack* track = Project.Tracks->GetTrack(ti);
    if (track == nullptr) continue;
    const std::int32_t orderCount = track->Orders.Count();
    // Pass 1: envelopes.
    for (std::int32_t oi = 0; oi < orderCount; ++oi) {
      TEnginePatternOrder* order = track->Orders.GetOrder(oi);
      if (order == nullptr || !EvaluationTest(*order, t)) continue;
      TScene* scene = SceneOf(*order);
      if (scene == nullptr) continue;
      const double h = LocalTime(*order, t);
      // Values are stored in the scene, not in the order. If two evaluated orders share a scene,
      // the later one overwrites the values of the earlier.
      for (TEnvelope& envelope : scene->Envelopes) {
        envelope.CurrentValue = EvaluateEnvelope(&envelope, h);
        envelope.LastEvaluatedTick = h;
        // Matched by address, so only the very envelope the hook returned is reported as edited.
        if (&envelope == shownEnvelope) EditedEnvelope = &envelope;
      }
    }
    // Pass 2: glTF animation.
    for (std::int32_t oi = 0; oi < orderCount; ++oi) {
      TEnginePatternOrder* order = track->Orders.GetOrder(oi);
      if (order == nullptr || !EvaluationTest(*order, t)) continue;
      TScene* scene = SceneOf(*order);
      if (scene == nullptr) continue;
      TShader* shader = ShaderOf(*scene);
      std::size_t slotIndex = 0;
      TGLTFScene* slot = GLTFSlotOf(*scene, slotIndex);
      // The same filter as for drawing, so a process-once order that was already processed is not
      // animated again.
      if (shader == nullptr || slot == nullptr || !PassesShaderFilters(*shader, *track, *order, t)) continue;
      AnimateGLTFScene(frame, *scene, *slot, slotIndex, LocalTime(*order, t));
    }
    // Pass 3: camera.
    for (std::int32_t oi = 0; oi < orderCount; ++oi) {
      TEnginePatternOrder* order = track->Orders.GetOrder(oi);
      if (order == nullptr || !EvaluationTest(*order, t)) continue;
      TScene* scene = SceneOf(*order);
      if (scene == nullptr) continue;
      // Reset for each order, so the last evaluated order of the track decides whether the glTF
      // camera counts as used.
      frame.GLTFCameraUsed = false;
      TCameraPath& path = scene->CameraPath;
      std::size_t slotIndex = 0;
      TGLTFScene* slot = path.Active && !scene->GLTFSceneCameraNode.empty() ? GLTFSlotOf(*scene, slotIndex) : nullptr;
      auto* instance = slot != nullptr && EnsureGLTFSceneInstance(*slot, slotIndex)
                           ? static_cast<TGLTFOpenGL::TInstance*>(slot->Instance)
                           : nullptr;
      if (instance != nullptr) {
        TGLTFMatrix4x4 view{}, projection{};
        frame.GLTFCameraUsed = instance->GetCamera(instance->Parent()->GetNodeIndex(scene->GLTFSceneCameraNode),
                                                   view, projection, true);
        if (frame.GLTFCameraUsed) {
          frame.ViewMatrix.m = view;
          frame.ProjectionMatrix.m = projection;
          // The camera's world transform, so that "uCameraMatrix4x4" and
          // "uCameraPosition" describe the camera that draws.
          frame.CameraMatrix.m = GLTFMatrix4x4Inverse(frame.ViewMatrix.m);
          frame.CameraChanged = true;
        }
      } else if (path.Active && path.NodeCount >= 1) {
        const double h = LocalTime(*order, t);
        // In an editor that is not playing, the path is not evaluated and Project.Camera keeps its
        // pose. CameraChanged is still set below, so the matrices are rebuilt from that pose.
        if (!EditorPresent || frame.Playing || (EditorPlaying && EditorPlaying())) {
          EvaluateCameraPath(&path, h, Project.Camera);
        }
        path.LastEvaluatedTick = h;
        if (&path == shownPath) EditedCameraPath = &path;
        frame.CameraChanged = true;
      }
    }
    // Matrices are built once per track, after all orders had their say. A glTF camera has already
    // supplied view, projection and camera matrix, so only the model and 3x3 matrices are left to
    // set.
    if (frame.CameraChanged) {
      frame.CameraChanged = false;
      if (!frame.GLTFCameraUsed) {
        Matrix4x4FromQuaternionAndPosition(frame.CameraMatrix, Project.Camera.Orientation, Project.Camera.Position);
        const TMatrix4x4& c = frame.CameraMatrix;
        TMatrix4x4& v = frame.ViewMatrix;
        v = TMatrix4x4{};
        // The view matrix is the inverse of the camera matrix. For a pure rotation the inverse is
        // the transpose, so v[1] takes c[4]. This holds only while the camera matrix carries no
        // scale.
        for (int r = 0; r < 3; ++r) {
          for (int col = 0; col < 3; ++col) v[col * 4 + r] = c[r * 4 + col];
        }
        // The translation is the camera position projected on each camera axis and negated. With
        // no rotation and the camera at (0, 0, 5), v[14] becomes -5, which puts the world origin
        // in front of the camera.
        v[12] = -(c[0] * c[12] + c[1] * c[13] + c[2] * c[14]);
        v[13] = -(c[4] * c[12] + c[5] * c[13] + c[6] * c[14]);
        v[14] = -(c[8] * c[12] + c[9] * c[13] + c[10] * c[14]);
        v[15] = 1.0f;
        // The aspect ratio comes from the output size even when the track draws into an FBO: 1920
        // by 1080 gives about 1.78.
        CreateInfinitePerspectiveMatrix(frame.ProjectionMatrix, static_cast<float>(Project.Camera.FieldOfViewAngle),
                                        static_cast<float>(OutputWidth) / static_cast<float>(OutputHeight), 0.001f);
      }
      frame.ModelMatrix = TMatrix4x4{};
      frame.ModelMatrix[0] = frame.ModelMatrix[5] = frame.ModelMatrix[10] = frame.ModelMatrix[15] = 1.0f;
      const TMatrix4x4& c = frame.CameraMatrix;
      frame.CameraMatrix3x3 = {c[0], c[1], c[2], c[4], c[5], c[6], c[8], c[9], c[10]};
    }
    // Pass 4: shadow maps.
    for (std::int32_t oi = 0; oi < orderCount; ++oi) {
      TEnginePatternOrder* order = track->Orders.GetOrder(oi);
      if (order == nullptr || !EvaluationTest(*order, t)) continue;
      TScene* scene = SceneOf(*order);
      if (scene == nullptr || !scene->GLTFSceneShadows) continue;
      TShader* shader = ShaderOf(*scene);
      std::size_t slotIndex = 0;
      TGLTFScene* slot = GLTFSlotOf(*scene, slotIndex);
      if (shader == nullptr || slot == nullptr || !PassesShaderFilters(*shader, *track, *order, t)) continue;
      // Runs after animation and camera, and before the target is bound: the level loop below
      // binds its own framebuffer and viewport for each round.
      RenderGLTFShadowMaps(frame, *scene, *slot, slotIndex);
    }

    // Target.
    if (track->Target == kTrackTargetInvisible) continue;
    // DrawOrder reads these flags to find the last level, so those of the previous track's FBO
    // must not carry over.
    TargetFBOFlags = 0;
    bool drew = false;
    TFBO* targetFBO = nullptr;
    for (std::int32_t l = 0; l < kMaxLevelPasses; ++l) {
      std::int32_t targetWidth = OutputWidth, targetHeight = OutputHeight, m = 0, levels = 0;
      if (track->Target == kTrackTargetCompute) {
        if (l > 0) break;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, 0, 0);
      } else if (track->Target == kTrackTargetScreen) {
        if (l > 0) break;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(OutputX, OutputY, OutputWidth, OutputHeight);
      } else if (track->Target > 0) {
        // The limit is tested before the value indexes the ID map.
        if (track->Target > 65535) break;
        const std::int32_t at = Project.FBOIDMap[static_cast<std::size_t>(track->Target)];
        if (at < 0 || static_cast<std::size_t>(at) >= Project.FBOs.size()) break;
        targetFBO = &Project.FBOs[static_cast<std::size_t>(at)];
        levels = targetFBO->Applied.Levels;
        // Levels is the highest level index, not a count: with Levels 3 the rounds are l = 0 to 3,
        // four in all.
        if (levels < l) break;
        TargetFBOFlags = targetFBO->Flags;
        // Reverse order draws the smallest level first: with Levels 3, l = 0 gives m = 3 and l = 3
        // gives m = 0.
        m = (targetFBO->Flags & FBOFlagReverseMipMap) != 0 ? levels - l : l;
        const GLuint framebuffer = targetFBO->FramebufferHandles[static_cast<std::size_t>(m)];
        // An FBO refused at creation has no framebuffer: framebuffer 0 would
        // be the screen.
        if (framebuffer == 0) break;
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        // The clamp keeps the count within the eight entries of kDrawBuffers.
        glDrawBuffers(std::clamp(targetFBO->Applied.Targets, 1, 8), kDrawBuffers);
        // Each level halves the size, but never below 1: for 256 by 64 at level 7 the shifts give
        // 2 and 0, and the 0 becomes 1.
        targetWidth = std::max(1, targetFBO->Applied.Width >> m);
        targetHeight = std::max(1, targetFBO->Applied.Height >> m);
        glViewport(0, 0, targetWidth, targetHeight);
      } else {
        break;
      }
      if (track->Target >= 0 && track->ClearMode != 0) {
        // glClear obeys the depth and colour masks, and the last shader may have turned them off,
        // so both are opened first.
        glDepthMask(GL_TRUE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClearDepth(track->ClearMode == 2 ? 0.0 : 1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        // A clear counts as drawing, so the lower mip levels are regenerated even if no order
        // follows.
        drew = true;
      }
      // Pass 5: draw.
      for (std::int32_t oi = 0; oi < orderCount; ++oi) {
        TEnginePatternOrder* order = track->Orders.GetOrder(oi);
        if (order == nullptr) continue;
        // At negative ticks the start time is not checked here, so a static-resource order that
        // begins at tick 512 is drawn too. PassesShaderFilters still turns away the other shaders.
        if (t >= 0.0 && !ActiveAt(*order, t)) continue;
        TScene* scene = SceneOf(*order);
        if (scene == nullptr) continue;
        TShader* shader = ShaderOf(*scene);
        if (shader == nullptr || !PassesShaderFilters(*shader, *track, *order, t)) continue;
        DrawOrder(frame, *track, *order, *scene, *shader, m, levels, track->Target > 0, targetWidth, targetHeight,
                  drew);
      }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // glGenerateMipmap derives the lower levels from the base level. It is skipped for level-wise
    // targets, whose levels were drawn one by one and would be overwritten.
    if (drew && targetFBO != nullptr && track->Target > 0 && (targetFBO->Flags & FBOFlagMipMap) != 0 &&
        (targetFBO->Flags & FBOFlagMipMapLevelWiseFill) == 0) {
      const GLenum target = FBOTextureTarget(*targetFBO);
      glActiveTexture(GL_TEXTURE0);
      for (std::int32_t k = 0; k < targetFBO->Applied.Attachments; ++k) {
        glBindTexture(target, FBOTexture(*targetFBO, k));
        glGenerateMipmap(target);
      }
      glBindTexture(target, 0);
    }
    if (t < 0.0) {
      glFinish();
      // Cleared only after all orders are through, since the filter reads it for each
      // static-resource order. From then on they are skipped until something sets it again.
      track->ResourcesDirty = false;
    }
  }
}

void TGLCore::DrawOrder(TRenderFrameState& frame, TEngineTrack& track, TEnginePatternOrder& order, TScene& scene,
                        TShader& shader, std::int32_t level, std::int32_t levels, bool fboTarget,
                        std::int32_t targetWidth, std::int32_t targetHeight, bool& drew) {
  if ((shader.Flags & ShaderFlagProcessOnce) != 0) {
    // A level-wise target counts as processed once its last level is drawn.
    const bool lastLevel = (TargetFBOFlags & FBOFlagReverseMipMap) != 0 ? level == 0 : level == levels;
    // Marking the order at its first level would make the filter refuse the remaining ones. With
    // Levels 3, the mark is set at level 3, or at level 0 when the order is reversed.
    if (!fboTarget || lastLevel) track.LastProcessedOrder = &order;
  } else {
    // Drawing an ordinary order clears the record, so a process-once order on the same track may
    // run again afterwards.
    track.LastProcessedOrder = nullptr;
  }
  // The process-once record above is updated even for a shader that has no program.
  if (shader.ProgramHandle < 0) return;

  bool queryBegun = false;
  TQueryCounter* counter = nullptr;
  if (frame.ProfilerActive) {
    const std::int32_t id = shader.ID;
    if (id >= QueryCountersInUse) {
      if (static_cast<std::size_t>(id) >= QueryCounters.size()) {
        // Counters are indexed by shader ID and grown with room to spare: ID 5 resizes to 12.
        // Growing can move the elements, so the counter pointer is taken only afterwards.
        QueryCounters.resize(static_cast<std::size_t>(id + 1) * 2);
      }
      // The IDs skipped over get a query object as well, so each counter below QueryCountersInUse
      // has one.
      for (std::int32_t i = QueryCountersInUse; i <= id; ++i) {
        TQueryCounter& fresh = QueryCounters[static_cast<std::size_t>(i)];
        fresh = TQueryCounter{};
        glGenQueries(1, &fresh.Query);
      }
      QueryCountersInUse = id + 1;
    }
    counter = &QueryCounters[static_cast<std::size_t>(id)];
    if (counter->Pending) {
      GLint available = 0;
      // The earlier result has to be fetched before the same query object is begun again. The wait
      // is bounded, so a result that does not arrive is dropped instead of hanging the frame.
      for (std::int64_t polls = 0; polls < 167772160 && available == 0; ++polls) {
        glGetQueryObjectiv(counter->Query, GL_QUERY_RESULT_AVAILABLE, &available);
      }
      const std::size_t r = static_cast<std::size_t>(ProfilerRingPosition & 1023);
      if (available) {
        GLuint64 time = 0;
        glGetQueryObjectui64v(counter->Query, GL_QUERY_RESULT, &time);
        // Results that fall in the same ring slot are added up: draws of 200 and 300 nanoseconds
        // give 500.
        counter->Time[r] = counter->Valid[r] ? counter->Time[r] + time : time;
        counter->Valid[r] = -1;
      }
    }
    // GL allows one active GL_TIME_ELAPSED query at a time, so nothing called before glEndQuery
    // may begin another.
    glBeginQuery(GL_TIME_ELAPSED, counter->Query);
    counter->Pending = 0;
    queryBegun = true;
  }

  std::size_t slotIndex = 0;
  // Comes before this shader's own state, program and uniforms are set, so whatever the glTF
  // drawing changes among these is set again below.
  if (TGLTFScene* slot = GLTFSlotOf(scene, slotIndex)) DrawGLTFScene(frame, scene, shader, *slot, slotIndex);

  // Render state. Enumerants from the project are checked: an invalid one
  // falls back to the default instead of leaving the previous state.
  ApplyShaderRasterState(shader);
  if ((shader.Flags & ShaderFlagBlending) != 0) {
    glEnable(GL_BLEND);
    glBlendEquation(shader.BlendEquation);
    glBlendFunc(shader.BlendSource, shader.BlendDestination);
  } else {
    glDisable(GL_BLEND);
  }
  // Must precede SetUniforms, because glUniform calls act on the program in use.
  glUseProgram(static_cast<GLuint>(shader.ProgramHandle));
  SetUniforms(frame, scene, shader, LocalTime(order, frame.Ticks), level, targetWidth, targetHeight);

  const GLint iterationLocation = shader.UniformLocations[uIteration];
  const bool compute = track.Target == kTrackTargetCompute;
  // The other uniforms are set once for all iterations; only the iteration number changes. A count
  // of 0 or less draws nothing.
  for (std::int32_t i = 0; i < shader.IterationCount; ++i) {
    if (iterationLocation >= 0) glUniform1i(iterationLocation, i);
    if (compute) {
      // The counts are signed in the project. Without this test, -1 would turn into 4294967295
      // groups in the cast.
      if (shader.StageHandles[ssCompute] >= 0 && shader.ComputeShaderCountGroupsX > 0 &&
          shader.ComputeShaderCountGroupsY > 0 && shader.ComputeShaderCountGroupsZ > 0) {
        glDispatchCompute(static_cast<GLuint>(shader.ComputeShaderCountGroupsX),
                          static_cast<GLuint>(shader.ComputeShaderCountGroupsY),
                          static_cast<GLuint>(shader.ComputeShaderCountGroupsZ));
        // Makes the shader's image and buffer writes visible to the next iteration and to later
        // draws.
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
      }
    } else if (track.Target >= 0) {
      // A core profile context refuses to draw without a bound vertex array, even when no
      // attributes are read.
      glBindVertexArray(EmptyVertexArray);
      GLenum mode = GL_TRIANGLES;
      GLsizei count = 3;
      bool draw = true;
      // A negative type keeps the default of one triangle with three vertices. The test includes
      // 0, because GL_POINTS is 0.
      if (shader.PrimitiveType >= 0) {
        draw = ValidPrimitive(shader.PrimitiveType) && shader.VertexCount > 0;
        mode = static_cast<GLenum>(shader.PrimitiveType);
        count = shader.VertexCount;
        if (draw && mode == GL_PATCHES) {
          // GL rejects patch sizes outside 1 to the context's maximum, so such a draw is skipped.
          draw = shader.PatchVertexCount >= 1 && shader.PatchVertexCount <= maxPatchVertices_;
          if (draw) glPatchParameteri(GL_PATCH_VERTICES, shader.PatchVertexCount);
        }
      }
      if (draw) {
        if (shader.InstanceCount > 0) {
          glDrawArraysInstanced(mode, 0, count, shader.InstanceCount);
        } else {
          glDrawArrays(mode, 0, count);
        }
      }
      glBindVertexArray(0);
      drew = true;
    }
  }
  if (queryBegun && counter != nullptr) {
    glEndQuery(GL_TIME_ELAPSED);
    // Marks a result as outstanding; the next profiled draw of this shader collects it.
    counter->Pending = -1;
  }
}

// Needs the shader's program to be in use. Uniforms the program lacks have location -1 and are
// skipped.
void TGLCore::SetUniforms(TRenderFrameState& frame, TScene& scene, TShader& shader, double localTime,
                          std::int32_t level, std::int32_t targetWidth, std::int32_t targetHeight) {
  const auto& loc = shader.UniformLocations;
  if (loc[uCameraMatrix3x3] >= 0) glUniformMatrix3fv(loc[uCameraMatrix3x3], 1, GL_FALSE, frame.CameraMatrix3x3.data());
  if (loc[uCameraMatrix4x4] >= 0) glUniformMatrix4fv(loc[uCameraMatrix4x4], 1, GL_FALSE, frame.CameraMatrix.m.data());
  if (loc[uCameraModelMatrix] >= 0) glUniformMatrix4fv(loc[uCameraModelMatrix], 1, GL_FALSE, frame.ModelMatrix.m.data());
  if (loc[uCameraViewMatrix] >= 0) glUniformMatrix4fv(loc[uCameraViewMatrix], 1, GL_FALSE, frame.ViewMatrix.m.data());
  if (loc[uCameraProjectionMatrix] >= 0)
    glUniformMatrix4fv(loc[uCameraProjectionMatrix], 1, GL_FALSE, frame.ProjectionMatrix.m.data());
  // Elements 12 to 14 are the translation column of the column-major matrix.
  if (loc[uCameraPosition] >= 0) glUniform3f(loc[uCameraPosition], frame.CameraMatrix[12], frame.CameraMatrix[13], frame.CameraMatrix[14]);
  if (loc[uTc] >= 0)
    glUniform3f(loc[uTc], static_cast<float>(frame.Seconds), static_cast<float>(frame.Ticks), static_cast<float>(localTime));
  if (loc[uTime] >= 0) glUniform1f(loc[uTime], static_cast<float>(frame.Seconds));
  if (loc[uDeltaTime] >= 0) glUniform1f(loc[uDeltaTime], static_cast<float>(DeltaTime));
  if (loc[uMouse] >= 0) glUniform2f(loc[uMouse], Mouse[0], Mouse[1]);
  if (loc[uMouseExt] >= 0) glUniform4f(loc[uMouseExt], Mouse[0], Mouse[1], Mouse[2], Mouse[3]);
  // The size is that of the level being drawn, not of the whole FBO: 1024 by 512 at level 2 gives
  // 256 by 128.
  if (loc[uResolution] >= 0) glUniform2f(loc[uResolution], static_cast<float>(targetWidth), static_cast<float>(targetHeight));
  if (loc[uVps] >= 0) glUniform2f(loc[uVps], static_cast<float>(targetWidth), static_cast<float>(targetHeight));
  // A float counts whole numbers exactly up to 16777216; beyond that, neighbouring frames can
  // share a value.
  if (loc[uFrameNumber] >= 0) glUniform1f(loc[uFrameNumber], static_cast<float>(FrameNumber));
  if (loc[uMipMapLevel] >= 0) glUniform1i(loc[uMipMapLevel], level);

  // The index is the envelope ID. A shader may declare the ID form, the name form or both, and
  // both get the same value.
  for (std::size_t j = 0; j < shader.EnvelopeUniformLocations.size(); ++j) {
    const std::int32_t idLocation = shader.EnvelopeUniformLocations[j];
    const std::int32_t nameLocation =
        j < shader.EnvelopeNameUniformLocations.size() ? shader.EnvelopeNameUniformLocations[j] : -1;
    if (idLocation < 0 && nameLocation < 0) continue;
    const float value = EnvelopeValue(scene, static_cast<std::uint32_t>(j));
    if (idLocation >= 0) glUniform1f(idLocation, value);
    if (nameLocation >= 0) glUniform1f(nameLocation, value);
  }
  for (const TShaderEnv& env : shader.Envs) {
    float value = 0.0f;
    // The scene is looked up anew for each draw, so a pair whose scene is gone from the map reads
    // 0.
    const std::int32_t at = Project.SceneIDMap[env.SceneID];
    if (at >= 0 && static_cast<std::size_t>(at) < Project.Scenes.size()) {
      value = EnvelopeValue(Project.Scenes[static_cast<std::size_t>(at)], env.EnvelopeID);
    }
    if (env.IDUniformLocation >= 0) glUniform1f(env.IDUniformLocation, value);
    if (env.NameUniformLocation >= 0) glUniform1f(env.NameUniformLocation, value);
  }

  const GLint maxUnits = maxTextureUnits_, maxImages = maxImageUnits_;
  // Texture and image units are numbered separately and run on across all FBOs: if FBO 1 uses two
  // samplers and FBO 2 one, they get units 0, 1 and 2.
  GLint unit = 0;
  GLint image = 0;
  for (const TFBO& fbo : Project.FBOs) {
    // The rows were sized when the shader was built, so the ID is checked against that size before
    // it is used as an index.
    if (fbo.ID == 0 || fbo.ID >= shader.FBOUniformLocations.size() || !fbo.GPUCreated) continue;
    const GLenum target = FBOTextureTarget(fbo);
    const TShaderUniformRow& samplers = shader.FBOUniformLocations[fbo.ID];
    const TShaderUniformRow& images = shader.ImageFBOUniformLocations[fbo.ID];
    // A location row has eight entries, so attachments beyond the eighth cannot be addressed.
    const std::int32_t textures = std::min<std::int32_t>(fbo.Applied.Attachments, 8);
    for (std::int32_t k = 0; k < textures; ++k) {
      const std::int32_t location = samplers[static_cast<std::size_t>(k)];
      if (location >= 0 && unit < maxUnits) {
        glUniform1i(location, unit);
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(target, FBOTexture(fbo, k));
        ++unit;
      }
    }
    for (std::int32_t k = 0; k < textures; ++k) {
      const std::int32_t location = images[static_cast<std::size_t>(k)];
      if (location >= 0 && image < maxImages) {
        glUniform1i(location, image);
        const GLuint texture = FBOTexture(fbo, k);
        const GLenum format = ImageFormatOf(texture);
        // Storage without an image format (three-component and depth
        // textures) leaves the unit unbound instead of failing the call.
        if (format != 0) {
          // Binds level 0 for reading and writing. A depth above 0 binds all layers at once
          // instead of a single one.
          glBindImageTexture(static_cast<GLuint>(image), texture, 0, fbo.Applied.Depth > 0 ? GL_TRUE : GL_FALSE, 0,
                             GL_READ_WRITE, format);
        } else {
          // Binding texture 0 detaches whatever an earlier draw left on this unit. The unit still
          // counts as taken, as the uniform already points to it.
          glBindImageTexture(static_cast<GLuint>(image), 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
        }
        ++image;
      }
    }
  }
  // The sampler loop leaves its last unit active, so unit 0 is selected again for later texture
  // calls.
  glActiveTexture(GL_TEXTURE0);
  for (const TShaderUsedSSBO& used : shader.UsedSSBOs) {
    if (!used.InUse || used.SSBOIndex < 0 || static_cast<std::size_t>(used.SSBOIndex) >= Project.SSBOs.size()) continue;
    const TSSBO& ssbo = Project.SSBOs[static_cast<std::size_t>(used.SSBOIndex)];
    // BuildShaderTables tied the shader's block to this binding point, so only the buffer has to
    // be attached here.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(used.BindingPoint),
                     static_cast<GLuint>(ssbo.BufferHandle));
  }
  if (loc[uObjectIndex] >= 0) glUniform1i(loc[uObjectIndex], ObjectIndex);
}

// Sets each state both ways, on or off, so nothing depends on the shader drawn before. The masks
// stay in force afterwards, which is why RenderTracks opens them before a clear.
void TGLCore::ApplyShaderRasterState(const TShader& shader) {
  // Unknown values fall back to GL's own defaults, a lower-left origin and a depth range of -1 to
  // 1.
  const GLenum origin = shader.OriginMode == GL_UPPER_LEFT ? GL_UPPER_LEFT : GL_LOWER_LEFT;
  const GLenum depthMode = shader.DepthMode == GL_ZERO_TO_ONE ? GL_ZERO_TO_ONE : GL_NEGATIVE_ONE_TO_ONE;
  glClipControl(origin, depthMode);
  if ((shader.Flags & ShaderFlagDepthTest) != 0) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(shader.DepthFunction);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  // With the depth test disabled, GL writes no depth whatever this mask says, so depth writes need
  // both flags.
  glDepthMask((shader.Flags & ShaderFlagDepthWrite) != 0 ? GL_TRUE : GL_FALSE);
  glColorMask((shader.Flags & ShaderFlagColorWriteRed) != 0, (shader.Flags & ShaderFlagColorWriteGreen) != 0,
              (shader.Flags & ShaderFlagColorWriteBlue) != 0, (shader.Flags & ShaderFlagColorWriteAlpha) != 0);
  if ((shader.Flags & ShaderFlagCullFace) != 0) {
    glEnable(GL_CULL_FACE);
  } else {
    glDisable(GL_CULL_FACE);
  }
}

}  // namespace gd
