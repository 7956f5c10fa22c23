// The transport: Play, Play at, Stop, Play/Pause, Render, the ticking
// thread, the render tick that turns the audio clock into music time, the
// loop between the timeline marks, the music timing and the render-state
// reset.
#include "editor/main/UnitFormMainTransport.h"

#include <epoxy/gl.h>

#include <QCheckBox>
#include <QMetaObject>
#include <QTabWidget>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "editor/controls/ControlTrackTimeLineView.h"
#include "editor/controls/UnitFormGL.h"
#include "editor/core/EditorGlobals.h"
#include "editor/core/MainWindowCore.h"
#include "editor/main/UnitFormMain.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"
#include "project/ProjectHousekeeping.h"
#include "runtime/Audio.h"
#include "runtime/UnitGLCore.h"

namespace gd {

// Any nonzero value counts as on for the audio callback, which reads the flag without taking a
// lock.
std::atomic<std::int32_t> SoundActive{-1};
std::atomic<std::int32_t> ProfilerVisible{0};

namespace {

// The ticking thread and the GUI thread share Playing. The acquire load pairs with the release
// store, so a thread that sees the new state also sees what was written before it.
std::int32_t LoadPlaying() { return __atomic_load_n(&Playing, __ATOMIC_ACQUIRE); }
void StorePlaying(std::int32_t v) { __atomic_store_n(&Playing, v, __ATOMIC_RELEASE); }
bool LoadClosing() { return __atomic_load_n(&Closing, __ATOMIC_ACQUIRE); }

}  // namespace

// A null output is allowed and locks nothing, so commands work without audio. Play1Click holds
// this lock while calling RenderTick, which may take it again for a loop jump, so Lock must permit
// nesting on one thread.
AudioScopeLock::AudioScopeLock(TOutputAudio* audio) : audio_(audio) {
  if (audio_ != nullptr) audio_->Lock();
}
AudioScopeLock::~AudioScopeLock() {
  if (audio_ != nullptr) audio_->Unlock();
}

// ---------------------------------------------------------------- ticking thread

TPlayerThread::TPlayerThread(TFormMain* owner) : TVelmarThread(4u << 20), owner_(owner) { Start(); }

TPlayerThread::~TPlayerThread() {
  // The flag is set before the events, so whichever wait is released finds it. Both events are
  // needed: the thread may be idle on wake_, or waiting without a timeout for a tick that this
  // thread cannot run while it is joining.
  Terminate();
  wake_.SetEvent();
  tickDone_->SetEvent();
  WaitFor();
}

void TPlayerThread::Execute() {
  while (!Terminated()) {
    // The timeout makes the thread look at Playing about once a second even if no wake-up arrives.
    wake_.WaitFor(1000);
    if (Terminated()) return;
    while (LoadPlaying() != 0 && !Terminated() && !LoadClosing()) {
      // The event outlives this thread object when the tick is still queued
      // as the window closes.
      std::shared_ptr<TVelmarEvent> done = tickDone_;
      // The tick touches widgets and the GL context, so it is queued to the window's thread.
      // Waiting for its event keeps at most one tick outstanding: slow frames lower the rate
      // instead of filling the event queue.
      QMetaObject::invokeMethod(
          owner_,
          [owner = owner_, done] {
            owner->RenderTick();
            done->SetEvent();
          },
          Qt::QueuedConnection);
      done->WaitFor();
      if (Terminated() || LoadClosing()) return;
      const std::int32_t interval = __atomic_load_n(&Project.RenderUpdateInterval, __ATOMIC_RELAXED);
      // Closing ends the sleep early through the same event.
      tickDone_->WaitFor(static_cast<std::uint32_t>(TickSleepMilliseconds(interval)));
    }
  }
}

void EditorAudioFillCallback(void*, void* buffer, std::int64_t position, std::int32_t frames) {
  FillSongFrames(Project.WaveSampleValues, SoundActive.load(std::memory_order_relaxed) != 0, buffer, position,
                 frames);
}

// ---------------------------------------------------------------- music timing

void TFormMain::UpdateMusicTiming() {
  // The Music page shows the grid (its own refresh step); here the rate.
  AudioScopeLock lock(audio_.get());
  std::lock_guard projectLock(ProjectLock);
  SamplesPerTickFixed =
      ComputeSamplesPerTickFixed(Project.BPM, Project.TicksPerRow, Project.RowsPerBeat, Project.InaccurateBPM);
  // The fixed value has 32 fractional bits, so dividing by 2^32 gives samples: 3946001203200
  // becomes 918.75.
  SamplesPerTick = static_cast<double>(SamplesPerTickFixed) * (1.0 / 4294967296.0);
}

namespace {
// GLIMMERDOCK_STARTUP_TRACE: the render ticks' mean wall time per playback.
struct TTickTrace {
  bool on = qEnvironmentVariableIsSet("GLIMMERDOCK_STARTUP_TRACE");
  double seconds = 0.0;
  std::int64_t count = 0;
};
TTickTrace& TickTrace() {
  static TTickTrace trace;
  return trace;
}
}  // namespace

// ---------------------------------------------------------------- commands

void TFormMain::Play1Click() {
  // Forces the full reset even if nothing has changed, unlike Playat1Click, which resets only when
  // something is dirty.
  renderStateDirty_ = true;
  ResetRenderState(3);
  AudioScopeLock lock(audio_.get());
  {
    std::lock_guard projectLock(ProjectLock);
    Project.ShaderUpdatePending = true;
    ResetProjectRuntimeState();
  }
  if (GLCore) GLCore->HasLastTime = false;
  // Playing is set before the wake-up, or the thread could find 0 and go back to waiting. Its
  // queued tick cannot run until this command returns, since both use the GUI thread.
  StorePlaying(-1);
  if (playerThread_) playerThread_->Wake();
  // Draws one frame before the audio starts, so pending shader work delays the start rather than
  // the running song.
  RenderTick();
  if (GLCore) GLCore->HasLastTime = false;
  if (audio_) audio_->Seek(0);
  playOffsetTicks_ = 0;
  // No real second is -1, so the next tick writes the time even at second 0.
  lastShownSecond_ = -1;
  SetStatus(0, {});
  if (audio_) audio_->Play();
}

void TFormMain::Playat1Click() {
  ResetRenderState(1);
  AudioScopeLock lock(audio_.get());
  {
    std::lock_guard projectLock(ProjectLock);
    Project.ShaderUpdatePending = true;
    ResetProjectRuntimeState();
  }
  if (GLCore) GLCore->HasLastTime = false;
  StorePlaying(-1);
  if (playerThread_) playerThread_->Wake();
  TTrackTimeLine* timeline = Timeline();
  const std::int64_t t = PlayAtTick(Project.TicksPerRow, timeline != nullptr ? timeline->Time : 0.0);
  lastShownSecond_ = -1;
  // RenderTick adds this offset to the audio position, so it has to be the same tick the audio is
  // sought to.
  playOffsetTicks_ = t;
  if (audio_) audio_->Seek(TickToSampleFrame(SamplesPerTickFixed, t));
  SetStatus(0, {});
  if (audio_) audio_->Play();
}

void TFormMain::Stop1Click() {
  if (TTickTrace& t = TickTrace(); t.on && t.count > 0) {
    std::fprintf(stderr, "glimmerdock: render tick %.3f ms mean over %lld ticks\n", t.seconds * 1000.0 / t.count,
                 static_cast<long long>(t.count));
    std::fflush(stderr);
    // Clearing the sums makes each report cover one playback, and a repeated stop prints nothing
    // because the count is 0.
    t.seconds = 0.0;
    t.count = 0;
  }
  // Read before Playing is cleared; the idle frame is drawn after the audio lock has been
  // released.
  const bool wasPlaying = Playing != 0;
  {
    AudioScopeLock lock(audio_.get());
    if (audio_) audio_->Pause();
    StorePlaying(0);
    if (playerThread_) playerThread_->StopNotify();
    SetStatus(0, {});
  }
  // The preview stays on the frame at the cursor, where the next Play at
  // starts.
  if (wasPlaying && preview_ != nullptr) preview_->RenderIdle();
}

void TFormMain::PlayPause1Click() {
  // Pausing is a plain stop. Since RenderTick keeps the cursor at the played position, Play at
  // resumes from there.
  if (Playing != 0) Stop1Click();
  else Playat1Click();
}

void TFormMain::RenderF111Click() {
  {
    std::lock_guard projectLock(ProjectLock);
    Project.ShaderUpdatePending = true;
    ResetProjectRuntimeState();
    if (preview_ != nullptr && MakePreviewContextCurrent()) {
      preview_->RecompileShaders();
      RestorePreviousContext();
    }
  }
  // During playback the next tick shows the result; when stopped, a frame has to be drawn here.
  if (Playing == 0 && preview_ != nullptr) {
    TTrackTimeLine* timeline = Timeline();
    preview_->RenderFrame(Project.TicksPerRow * (timeline != nullptr ? timeline->Time : 0.0), false);
  }
}

// ---------------------------------------------------------------- render tick

void TFormMain::RenderTick() {
  if (LoadClosing()) return;
  const auto traceStart = std::chrono::steady_clock::now();
  struct TraceScope {
    std::chrono::steady_clock::time_point start;
    // A destructor does the timing, so the whole tick is measured whichever way it ends.
    ~TraceScope() {
      TTickTrace& t = TickTrace();
      if (!t.on) return;
      t.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ++t.count;
    }
  } traceScope{traceStart};
  ProfilerVisible.store(pageControl_ != nullptr && TabSheetProfiler != nullptr &&
                                CurrentPage() == TabSheetProfiler
                            ? -1
                            : 0);
  const double samplesPerTick = SamplesPerTick > 0.0 ? SamplesPerTick : 1.0;
  // Example with 918.75 samples per tick: an offset of 96 ticks is 88200 samples; with the audio
  // at 44100 the sum is 132300, which is second 3 and tick 144, or row 24 at 6 ticks per row.
  const double position =
      static_cast<double>(audio_ ? audio_->GetPosition() : 0) + static_cast<double>(playOffsetTicks_) * samplesPerTick;
  const double seconds = position / 44100.0;
  const double ticks = position / samplesPerTick;
  const bool playing = Playing != 0;
  if (preview_ != nullptr) preview_->RenderFrame(ticks, playing);
  const std::int32_t tpr = Project.TicksPerRow;
  if (TTrackTimeLine* timeline = Timeline(); timeline != nullptr && tpr != 0) timeline->SetPosition(ticks / tpr);
  const auto s = static_cast<std::int64_t>(std::trunc(seconds));
  // The status text changes only when the whole second does, not at every tick.
  if (s != lastShownSecond_) {
    lastShownSecond_ = s;
    SetStatus(0, QString::fromStdString(PlayTimeText(s)));
  }
  if (LoopJumpDue(playing, CheckBoxLoop != nullptr && CheckBoxLoop->isChecked(), Project.Mark1Tick, Project.Mark2Tick,
                  tpr, ticks)) {
    std::lock_guard projectLock(ProjectLock);
    AudioScopeLock lock(audio_.get());
    playOffsetTicks_ = Project.Mark1Tick;
    lastShownSecond_ = -1;
    if (audio_) audio_->Seek(TickToSampleFrame(SamplesPerTickFixed, Project.Mark1Tick));
  }
  // A tick queued before a stop can still run after it and write a time above, so the text is
  // cleared again.
  if (Playing == 0) SetStatus(0, {});
}

// ---------------------------------------------------------------- render state

void TFormMain::FinishGPU() {
  if (!MakePreviewContextCurrent()) return;
  // glMemoryBarrier exists from OpenGL 4.2 or with this extension; elsewhere only glFinish is
  // used.
  if (epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_shader_image_load_store")) {
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
  }
  glFinish();
  RestorePreviousContext();
}

bool TFormMain::RecreateGPUResourcesWithContext() {
  if (preview_ == nullptr || !MakePreviewContextCurrent()) return false;
  preview_->RecreateGPUResources();
  if (epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_shader_image_load_store")) {
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
  }
  glFinish();
  RestorePreviousContext();
  return true;
}

// Does nothing unless the window's flag or the project's Changed is set. Otherwise it stops
// playback, resets the runtime state, rebuilds the GPU resources and draws a frame at tick -1;
// with 3 passes two frames at tick 0 follow. Callers must not hold ProjectLock, which is taken
// here.
void TFormMain::ResetRenderState(int passes) {
  bool dirty = renderStateDirty_;
  {
    std::lock_guard projectLock(ProjectLock);
    dirty = dirty || Project.Changed;
  }
  if (!dirty) return;
  renderStateDirty_ = false;
  Stop1Click();
  {
    AudioScopeLock lock(audio_.get());
    std::lock_guard projectLock(ProjectLock);
    Project.ShaderUpdatePending = true;
    ResetProjectRuntimeState();
    if (GLCore) GLCore->HasLastTime = false;
    StorePlaying(0);
  }
  RecreateGPUResourcesWithContext();
  if (preview_ == nullptr) return;
  preview_->RenderFrame(-1.0, true);
  FinishGPU();
  if (passes >= 3) {
    for (int pass = 1; pass <= 2; ++pass) {
      preview_->RenderFrame(0.0, true);
      FinishGPU();
    }
  }
  // The passes drew the start of the production; while stopped the preview
  // shows the frame at the cursor, as a click on the ruler would.
  preview_->RenderIdle();
}

// The old output is stopped and destroyed before the new one is created. An AudioScopeLock keeps a
// plain pointer to it, so none may be alive during this call. The rate of 44100 must match the
// divisor in RenderTick.
void TFormMain::ResetAudio() {
  if (audio_) audio_->Stop();
  audio_.reset();
  audio_ = std::make_unique<TOutputAudio>(44100, 2, 16, 4096, EditorAudioFillCallback, nullptr);
  audio_->Start();
}

}  // namespace gd
