// The sections "patterns" and "tracks". Pattern identifiers only link the
// orders of one file to its patterns: the writer numbers the patterns by
// list position, the reader resolves orders against the patterns it read.
#include <memory>
#include <string>
#include <unordered_map>

#include "project/ProjectFileSections.h"

namespace gd {

using namespace projectfile;

namespace {

// Moves patterns and tracks between the project and the JSON document. Tracks hold orders that
// point at pattern objects, while the file holds only numbers, so patterns come first in both
// directions: reading builds a map from identifier to pattern, writing one from pattern to list
// position, and the orders then go through that map. An order whose pattern cannot be resolved is
// left out. Reading fills only the content record, whereas writing also changes the identifiers of
// the open project's patterns.
constexpr double kNoPattern = -2147483647.0;

// "fbo" followed by a signed 32-bit decimal integer; anything else -1.
std::int32_t ReadFBOTarget(std::string_view digits) {
  if (digits.empty()) return kTrackTargetInvisible;
  bool negative = false;
  std::size_t pos = 0;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    pos = 1;
  }
  if (pos == digits.size()) return kTrackTargetInvisible;
  std::int64_t value = 0;
  for (; pos < digits.size(); ++pos) {
    const char c = digits[pos];
    if (c < '0' || c > '9') return kTrackTargetInvisible;
    value = value * 10 + (c - '0');
    // The limit is one above the largest positive value so that "-2147483648" still passes; a
    // positive 2147483648 is caught after the sign is applied. Stopping here also keeps long digit
    // strings from overflowing the 64-bit value.
    if (value > 2147483648LL) return kTrackTargetInvisible;
  }
  if (negative) value = -value;
  if (value > 2147483647LL || value < -2147483648LL) return kTrackTargetInvisible;
  return static_cast<std::int32_t>(value);
}

std::int32_t ReadTarget(const std::string& text) {
  if (text == "screen") return kTrackTargetScreen;
  if (text == "compute") return kTrackTargetCompute;
  // A bare "fbo" fails the length test and ends up invisible, as does unknown text. The word
  // "invisible" itself needs no branch for the same reason.
  if (text.size() > 3 && text.compare(0, 3, "fbo") == 0) return ReadFBOTarget(std::string_view(text).substr(3));
  return kTrackTargetInvisible;
}

std::string WriteTarget(std::int32_t target) {
  switch (target) {
    case kTrackTargetScreen: return "screen";
    case kTrackTargetInvisible: return "invisible";
    case kTrackTargetCompute: return "compute";
    // Target 3 becomes "fbo3". A negative number without a word of its own keeps its sign, which
    // ReadFBOTarget accepts.
    default: return "fbo" + std::to_string(target);
  }
}

}  // namespace

void ReadPatternAndTrackSections(const TTarvoJSONItemObject& root, TProjectFileContent& content) {
  ReportLoadingProgress(0.425f, 4);
  if (const TTarvoJSONItemArray* patterns = GetArray(root, "patterns")) {
    for (std::size_t i = 0; i < patterns->Items.size(); ++i) {
      const TTarvoJSONItemObject* item = AsObject(patterns->Items[i].get());
      if (item == nullptr) continue;
      auto pattern = std::make_unique<TEnginePattern>();
      // A pattern without "id" gets a negative one from its place in the array, -1 for the first
      // entry and -3 for the third, which cannot clash with the numbers from 0 up that the writer
      // gives.
      pattern->ID = TruncInt32(GetNumber(*item, "id", -(static_cast<double>(i) + 1)));
      pattern->Name = GetString(*item, "name", "");
      pattern->SceneID = TruncUInt16(GetNumber(*item, "scene", 0));
      pattern->Duration = TruncInt32(GetNumber(*item, "duration", 0));
      content.Patterns.Add(std::move(pattern));
    }
  }

  // Orders look their pattern up by identifier; with many patterns a map
  // keeps that linear in the file size. First pattern of an identifier wins.
  std::unordered_map<std::int32_t, TEnginePattern*> byID;
  for (std::int32_t i = 0; i < content.Patterns.Count(); ++i) {
    if (TEnginePattern* pattern = content.Patterns.GetPattern(i)) byID.try_emplace(pattern->ID, pattern);
  }

  ReportLoadingProgress(0.45f, 4);
  if (const TTarvoJSONItemArray* tracks = GetArray(root, "tracks")) {
    for (const TTarvoJSONItemPtr& entry : tracks->Items) {
      const TTarvoJSONItemObject* item = AsObject(entry.get());
      if (item == nullptr) continue;
      auto owned = std::make_unique<TEngineTrack>();
      TEngineTrack& track = *owned;
      // The track joins the list before it is filled, so one without orders is kept too. The
      // reference stays valid because the list takes over the pointer, not a copy of the track.
      content.Tracks.Add(std::move(owned));
      track.Name = GetString(*item, "name", "");
      track.Target = ReadTarget(GetString(*item, "target", ""));
      track.ClearMode = 0;
      // "cleardepthwithzero" counts only together with "clearbuffer": both give 2, "clearbuffer"
      // alone 1, and the depth member alone leaves 0.
      if (GetBoolean(*item, "clearbuffer", false)) track.ClearMode = GetBoolean(*item, "cleardepthwithzero", false) ? 2 : 1;
      track.SmallView = GetBoolean(*item, "smallview", false);
      const TTarvoJSONItemArray* orders = GetArray(*item, "patternorders");
      if (orders == nullptr) continue;
      for (const TTarvoJSONItemPtr& orderEntry : orders->Items) {
        const TTarvoJSONItemObject* orderItem = AsObject(orderEntry.get());
        if (orderItem == nullptr) continue;
        // A missing number becomes -2147483647, far from the small negative defaults given to
        // patterns without "id", so the order does not attach to one of those.
        const std::int32_t patternID = TruncInt32(GetNumber(*orderItem, "pattern", kNoPattern));
        const auto found = byID.find(patternID);
        if (found == byID.end()) continue;  // names no pattern of this file: dropped
        auto order = std::make_unique<TEnginePatternOrder>(&track);
        order->Time = TruncInt32(GetNumber(*orderItem, "time", 0));
        order->Duration = TruncInt32(GetNumber(*orderItem, "duration", 0));
        // Points at the pattern owned by content.Patterns, so the pattern must outlive the order.
        order->Pattern = found->second;
        track.Orders.Add(std::move(order));
      }
    }
  }
}

void WritePatternAndTrackSections(TTarvoJSONItemObject& root, TProject& project) {
  // Orders may only name patterns of the list: one whose pattern is not in
  // it is skipped like one without a pattern.
  std::unordered_map<const TEnginePattern*, std::int32_t> written;

  TTarvoJSONItemArray& patterns = AddArray(root, "patterns");
  if (project.Patterns) {
    for (std::int32_t i = 0; i < project.Patterns->Count(); ++i) {
      TEnginePattern* pattern = project.Patterns->GetPattern(i);
      if (pattern == nullptr) continue;
      // The position counts empty list slots as well: with slot 1 empty, the patterns in slots 0
      // and 2 get 0 and 2.
      pattern->ID = i;
      written.emplace(pattern, i);
      TTarvoJSONItemObject& o = AppendObject(patterns);
      AddNumber(o, "id", i);
      AddString(o, "name", pattern->Name);
      AddNumber(o, "scene", pattern->SceneID);
      AddNumber(o, "duration", pattern->Duration);
    }
  }

  TTarvoJSONItemArray& tracks = AddArray(root, "tracks");
  // The empty "tracks" array has been added by now, so the member exists even for a project
  // without a track list.
  if (!project.Tracks) return;
  std::int32_t orderNumber = 0;  // runs across all tracks of the document
  for (std::int32_t i = 0; i < project.Tracks->Count(); ++i) {
    const TEngineTrack* track = project.Tracks->GetTrack(i);
    if (track == nullptr) continue;
    TTarvoJSONItemObject& o = AppendObject(tracks);
    AddString(o, "name", track->Name);
    AddString(o, "target", WriteTarget(track->Target));
    AddBoolean(o, "clearbuffer", track->ClearMode != 0);
    AddBoolean(o, "cleardepthwithzero", track->ClearMode == 2);
    AddBoolean(o, "smallview", track->SmallView);
    TTarvoJSONItemArray& orders = AddArray(o, "patternorders");
    for (std::int32_t j = 0; j < track->Orders.Count(); ++j) {
      const TEnginePatternOrder* order = track->Orders.GetOrder(j);
      if (order == nullptr || order->Pattern == nullptr) continue;
      const auto found = written.find(order->Pattern);
      if (found == written.end()) continue;
      TTarvoJSONItemObject& p = AppendObject(orders);
      // Only written orders advance the number: tracks with 3 and 2 written orders get 0 to 2 and
      // 3 to 4. The reader does not use it.
      AddNumber(p, "id", orderNumber++);
      AddNumber(p, "time", order->Time);
      AddNumber(p, "duration", order->Duration);
      AddNumber(p, "pattern", found->second);
    }
  }
}

}  // namespace gd
