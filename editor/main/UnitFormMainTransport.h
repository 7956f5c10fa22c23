// The ticking thread and the audio fill of the main window's transport.
#pragma once

#include <memory>

#include "base/Velmar.h"

namespace gd {

class TFormMain;

// Paces rendering while playing: posts one render tick to the main thread
// at a time (queued), waits until that tick's frame is done, sleeps the
// render update interval (1..1000 ms), and repeats while playing. Between
// playbacks it waits on its wake event. Closing sets `Closing` and releases
// the tick wait before the thread is joined, so the main thread never waits
// on a thread that waits on it.
class TPlayerThread final : public TVelmarThread {
 public:
  explicit TPlayerThread(TFormMain* owner);
  ~TPlayerThread() override;
  void Wake() { wake_.SetEvent(); }
  void StopNotify() {}
  // Ends a pending tick wait (closing).
  void ReleaseTick() { tickDone_->SetEvent(); }

 protected:
  void Execute() override;

 private:
  TFormMain* owner_;
  TVelmarEvent wake_{false, false};
  std::shared_ptr<TVelmarEvent> tickDone_ = std::make_shared<TVelmarEvent>(false, false);
};

class TOutputAudio;

// The audio output's lock for a scope (none without an output).
class AudioScopeLock {
 public:
  explicit AudioScopeLock(TOutputAudio* audio);
  ~AudioScopeLock();
  AudioScopeLock(const AudioScopeLock&) = delete;
  AudioScopeLock& operator=(const AudioScopeLock&) = delete;

 private:
  TOutputAudio* audio_;
};

// The audio output's pull callback: the song while sound is on.
void EditorAudioFillCallback(void* userData, void* buffer, std::int64_t position, std::int32_t frames);

}  // namespace gd
