/*
 * Turns a JSON command array into command objects, describes such objects as JSON text and
 * converts seek times into ticks. ProcessJSONCommands parses the text, reads each command's fields
 * through the small helpers, checks page URLs with RemoteLayerURLAllowed and appends one object
 * per accepted command, then posts once. Parsing comes first, so a syntax error leaves the queue
 * untouched. DescribeRemoteCommand goes the other way, from an object to a line of text. The
 * functions keep no state of their own; what lasts is in the queue the caller passes.
 */
#include "editor/core/RemoteCommands.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/TarvoJSON.h"
#include "base/UTF8.h"

namespace gd {

namespace {

// A JSON number as an int32: truncated toward zero, clamped; the default
// when absent, of another kind or not finite.
std::int32_t IntMember(const TTarvoJSONItemObject& parameters, const char* key, std::int32_t fallback) {
  const double v = TarvoJSONGetNumber(parameters.GetValue(key), fallback);
  if (!std::isfinite(v)) return fallback;
  // Truncation and both range tests stay in double, because casting an out-of-range double to an
  // integer is undefined. So -3.7 gives -3 and 1e10 gives 2147483647.
  const double t = std::trunc(v);
  if (t <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (t >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(t);
}

// The result points into the parsed tree and is valid only while that tree lives. Null stands for
// both a missing "parameters" and one that is not an object.
const TTarvoJSONItemObject* Parameters(const TTarvoJSONItemObject& command) {
  const TTarvoJSONItem* p = command.GetValue("parameters");
  return p && p->Kind() == TTarvoJSONKind::Object ? static_cast<const TTarvoJSONItemObject*>(p) : nullptr;
}

// Going through the JSON writer quotes and escapes the text, so a quotation mark in a URL cannot
// end the string early.
std::string JSONString(const std::u16string& text) {
  const TTarvoJSONItemString item(text);
  return TarvoJSONStringify(&item, false);
}

std::string JSONNumber(double value) {
  const TTarvoJSONItemNumber item(value);
  return TarvoJSONStringify(&item, false);
}

}  // namespace

bool RemoteLayerURLAllowed(std::u16string_view url) {
  if (url.empty() || url == u"about:blank") return true;
  std::string scheme;
  for (char16_t c : url) {
    if (c == u':') break;
    // This must come before the narrowing to char below: U+0168, cut to its low byte, would
    // otherwise read as "h".
    if (c > 0x7F) return false;
    scheme += char(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c);
  }
  return (scheme == "http" || scheme == "https") && url.size() > scheme.size() &&
         url.substr(scheme.size(), 3) == u"://";
}

int ProcessJSONCommands(std::string_view json, TRemoteCommandQueue& queue) {
  int result = 200;
  const TTarvoJSONItemPtr root = TarvoJSON::parse(json);
  if (root && root->Kind() == TTarvoJSONKind::Array) {
    for (const TTarvoJSONItemPtr& element : static_cast<const TTarvoJSONItemArray&>(*root).Items) {
      // Elements that are not objects are passed over without changing the result, unlike an
      // unknown command name.
      if (!element || element->Kind() != TTarvoJSONKind::Object) continue;
      const auto& command = static_cast<const TTarvoJSONItemObject&>(*element);
      const std::u16string name = TarvoJSONGetString(command.GetValue("command"), u"");
      const TTarvoJSONItemObject* parameters = Parameters(command);
      if (name == u"showLayer" || name == u"layerGoToURL") {
        // A known command without its parameters is dropped, and the result stays as it was.
        if (!parameters) continue;
        const std::int32_t layer = IntMember(*parameters, "layer", -1);
        // A missing URL becomes "", which RemoteLayerURLAllowed accepts, so the command is still
        // queued.
        std::u16string url = TarvoJSONGetString(parameters->GetValue("URL"), u"");
        if (!RemoteLayerURLAllowed(url)) {
          result = 500;
          continue;
        }
        if (name == u"showLayer") {
          auto item = std::make_unique<THTTPObjectQueueItemShowLayer>();
          item->Layer = layer;
          item->URL = std::move(url);
          item->WaitForLoadEnd = TarvoJSONGetBoolean(parameters->GetValue("waitForLoadEnd"), true);
          queue.Append(std::move(item));
        } else {
          auto item = std::make_unique<THTTPObjectQueueItemLayerGoToURL>();
          item->Layer = layer;
          item->URL = std::move(url);
          queue.Append(std::move(item));
        }
      } else if (name == u"play") {
        queue.Append(std::make_unique<THTTPObjectQueueItemPlay>());
      } else if (name == u"playAt") {
        queue.Append(std::make_unique<THTTPObjectQueueItemPlayAt>());
      } else if (name == u"playPause") {
        queue.Append(std::make_unique<THTTPObjectQueueItemPlayPause>());
      } else if (name == u"stop") {
        queue.Append(std::make_unique<THTTPObjectQueueItemStop>());
      } else if (name == u"seek") {
        if (!parameters) continue;
        // A seek without a time is queued as a seek to 0.
        const double time = TarvoJSONGetNumber(parameters->GetValue("time"), 0.0);
        if (!std::isfinite(time)) continue;
        const std::u16string unit = TarvoJSONGetString(parameters->GetValue("unit"), u"seconds");
        auto item = std::make_unique<THTTPObjectQueueItemSeek>();
        item->Time = time;
        // The match is case-sensitive and everything unknown falls through to seconds, so "Rows"
        // is taken as seconds.
        item->Unit = unit == u"ticks"      ? TSeekUnit::Ticks
                     : unit == u"rows"     ? TSeekUnit::Rows
                     : unit == u"bars"     ? TSeekUnit::Bars
                     : unit == u"beats"    ? TSeekUnit::Beats
                     : unit == u"patterns" ? TSeekUnit::Patterns
                                           : TSeekUnit::Seconds;
        queue.Append(std::move(item));
      } else if (name == u"setFallDownObject") {
        if (!parameters) continue;
        auto item = std::make_unique<THTTPObjectQueueItemSetFallDownObject>();
        item->ObjectIndex = IntMember(*parameters, "objectIndex", 0);
        queue.Append(std::move(item));
      } else {
        result = 500;
      }
    }
  }
  // One post covers the whole batch, and it also happens when nothing was appended.
  queue.Post();
  return result;
}

// Each command class is final and derives directly from the base, so at most one cast succeeds and
// the order of the tests does not matter. A new command class needs a branch here, or it is
// described as "unknown".
std::string DescribeRemoteCommand(const THTTPObjectQueueItem& item) {
  if (auto* i = dynamic_cast<const THTTPObjectQueueItemShowLayer*>(&item))
    return "{\"command\":\"showLayer\",\"layer\":" + std::to_string(i->Layer) + ",\"URL\":" + JSONString(i->URL) +
           ",\"waitForLoadEnd\":" + (i->WaitForLoadEnd ? "true" : "false") + "}";
  if (auto* i = dynamic_cast<const THTTPObjectQueueItemLayerGoToURL*>(&item))
    return "{\"command\":\"layerGoToURL\",\"layer\":" + std::to_string(i->Layer) + ",\"URL\":" + JSONString(i->URL) +
           "}";
  if (dynamic_cast<const THTTPObjectQueueItemPlay*>(&item)) return "{\"command\":\"play\"}";
  if (dynamic_cast<const THTTPObjectQueueItemPlayAt*>(&item)) return "{\"command\":\"playAt\"}";
  if (dynamic_cast<const THTTPObjectQueueItemPlayPause*>(&item)) return "{\"command\":\"playPause\"}";
  if (dynamic_cast<const THTTPObjectQueueItemStop*>(&item)) return "{\"command\":\"stop\"}";
  if (auto* i = dynamic_cast<const THTTPObjectQueueItemSeek*>(&item)) {
    // Indexed by the enum's value, so the order must stay that of TSeekUnit: Rows is 2 and gives
    // "rows".
    static const char* const units[] = {"seconds", "ticks", "rows", "beats", "bars", "patterns"};
    return std::string("{\"command\":\"seek\",\"unit\":\"") + units[int(i->Unit)] +
           "\",\"time\":" + JSONNumber(i->Time) + "}";
  }
  if (auto* i = dynamic_cast<const THTTPObjectQueueItemSetFallDownObject*>(&item))
    return "{\"command\":\"setFallDownObject\",\"objectIndex\":" + std::to_string(i->ObjectIndex) + "}";
  if (auto* i = dynamic_cast<const THTTPObjectQueueItemUploadTexture*>(&item)) {
    // FNV-1a of the pixels lets a test compare them without printing them.
    std::uint64_t hash = 1469598103934665603ull;
    for (std::uint8_t b : i->Data) hash = (hash ^ b) * 1099511628211ull;
    // Sixteen hexadecimal digits and the terminating zero; the format pads with zeros to keep the
    // width fixed.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return "{\"command\":\"uploadTexture\",\"fboID\":" + std::to_string(i->FBOID) +
           ",\"layer\":" + std::to_string(i->Layer) + ",\"width\":" + std::to_string(i->Width) +
           ",\"height\":" + std::to_string(i->Height) + ",\"bytes\":" + std::to_string(i->Data.size()) +
           ",\"fnv1a\":\"" + hex + "\"}";
  }
  return "{\"command\":\"unknown\"}";
}

// The integers are widened before multiplying, so large tempo values cannot overflow an int32.
// With 6 ticks per row, 4 rows per beat and 4 beats per bar, 2 bars are 6 x 2 = 12, x 4 = 48, x 4
// = 192 ticks.
double SeekTimeToTicks(TSeekUnit unit, double time, std::int32_t ticksPerRow, std::int32_t rowsPerBeat,
                       std::int32_t beatsPerBar, std::int32_t rowsPerPattern, double samplesPerTick) {
  const double tpr = ticksPerRow;
  switch (unit) {
    case TSeekUnit::Ticks:
      return time;
    case TSeekUnit::Rows:
      return tpr * time;
    case TSeekUnit::Beats:
      return double(rowsPerBeat) * (tpr * time);
    case TSeekUnit::Bars:
      return double(beatsPerBar) * (double(rowsPerBeat) * (tpr * time));
    case TSeekUnit::Patterns:
      return double(rowsPerPattern) * (tpr * time);
    // Leaves the switch for the formula below: 2 seconds at 882 samples per tick are 88200 / 882 =
    // 100 ticks. Its test for a positive divisor prevents a division by zero.
    case TSeekUnit::Seconds:
      break;
  }
  // The same as SecondsToTicks (MainWindowCore), kept here so the queue
  // needs nothing of the project model.
  return samplesPerTick > 0.0 ? time * 44100.0 / samplesPerTick : 0.0;
}

}  // namespace gd
