// Remote commands without Qt: the command objects, the queue that carries
// them from HTTP client threads and browser alerts to the main thread, and
// ProcessJSONCommands, which turns a JSON command array into queued objects.
//
// Producers (any thread) append and post; the one consumer (the editor's
// main thread, or the http-serve tool) takes the objects out in the order
// they were appended and carries them out. Objects still queued when the
// queue goes are freed with it.
//
// What a command may carry is bounded here, not by its consumer: numbers
// that are not finite are ignored (a seek to NaN is dropped; a layer of
// 1e999 takes its default), integers are truncated toward zero and clamped
// to the int32 range, and page URLs are limited to http:, https: and
// "about:blank" (a page must not open local files or run script URLs).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Velmar.h"

namespace gd {

// A command is told by its class.
class THTTPObjectQueueItem {
 public:
  virtual ~THTTPObjectQueueItem() = default;
};

class THTTPObjectQueueItemShowLayer final : public THTTPObjectQueueItem {
 public:
  std::int32_t Layer = -1;
  std::u16string URL;
  bool WaitForLoadEnd = true;
};
class THTTPObjectQueueItemLayerGoToURL final : public THTTPObjectQueueItem {
 public:
  std::int32_t Layer = -1;
  std::u16string URL;
};
class THTTPObjectQueueItemPlay final : public THTTPObjectQueueItem {};
class THTTPObjectQueueItemPlayAt final : public THTTPObjectQueueItem {};
class THTTPObjectQueueItemPlayPause final : public THTTPObjectQueueItem {};
class THTTPObjectQueueItemStop final : public THTTPObjectQueueItem {};

enum class TSeekUnit { Seconds, Ticks, Rows, Beats, Bars, Patterns };
// The six seek classes are one class with its unit.
class THTTPObjectQueueItemSeek final : public THTTPObjectQueueItem {
 public:
  TSeekUnit Unit = TSeekUnit::Seconds;
  double Time = 0.0;
};
class THTTPObjectQueueItemSetFallDownObject final : public THTTPObjectQueueItem {
 public:
  std::int32_t ObjectIndex = 0;
};
class THTTPObjectQueueItemUploadTexture final : public THTTPObjectQueueItem {
 public:
  std::int32_t FBOID = 0, Layer = 0, Width = 0, Height = 0;
  std::vector<std::uint8_t> Data;  // RGBA, bottom row first
};

using THTTPObjectQueueItemPtr = std::unique_ptr<THTTPObjectQueueItem>;
using THTTPObjectQueue = TVelmarUnboundedQueue<THTTPObjectQueueItemPtr>;

// The queue and the wake-up of its consumer (the editor posts a queued call
// to its main thread; the tool signals a condition).
class TRemoteCommandQueue {
 public:
  explicit TRemoteCommandQueue(std::function<void()> post) : post_(std::move(post)), Queue(true) {}
  void Append(THTTPObjectQueueItemPtr item) { Queue.Enqueue(std::move(item)); }
  void Post() const {
    if (post_) post_();
  }
  // The oldest command, or null when the queue is empty.
  THTTPObjectQueueItemPtr Take() {
    THTTPObjectQueueItemPtr item;
    while (Queue.Dequeue(item))
      if (item) return item;
    return nullptr;
  }

 private:
  std::function<void()> post_;

 public:
  THTTPObjectQueue Queue;
};

// Parses a JSON command array and queues its commands in order, then posts.
// 200, or 500 when a command had an unknown name or a refused URL (the
// others are queued all the same). A document that is not an array queues
// nothing and gives 200. Text that is not JSON throws ETarvoJSONSyntaxError
// (nothing queued, nothing posted).
int ProcessJSONCommands(std::string_view json, TRemoteCommandQueue& queue);

// Whether a page URL may be loaded into a browser layer on a remote
// command: "", "about:blank", or an http:/https: URL (scheme case-insensitive).
bool RemoteLayerURLAllowed(std::u16string_view url);

// One line of JSON naming a command and its fields, for the tool and tests:
// {"command":"seek","unit":"rows","time":2}.
std::string DescribeRemoteCommand(const THTTPObjectQueueItem& item);

// Seek target in ticks of a seek command with the project's tempo values
// (doubles throughout): ticks; rows x ticksPerRow; beats, bars and patterns
// through rows; seconds x 44100 / samplesPerTick (0 when samplesPerTick is
// not positive).
double SeekTimeToTicks(TSeekUnit unit, double time, std::int32_t ticksPerRow, std::int32_t rowsPerBeat,
                       std::int32_t beatsPerBar, std::int32_t rowsPerPattern, double samplesPerTick);

}  // namespace gd
