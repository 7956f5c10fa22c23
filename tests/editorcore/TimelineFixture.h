// A small sequencer and a host that records what the timeline asks of it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "editor/core/ControlTrackTimeLine.h"
#include "editor/core/EditorGlobals.h"
#include "project/Globals.h"
#include "project/ProjectHousekeeping.h"

namespace gd::test {

// Supplies the timeline tests with a scripted host and with helpers that build and describe a
// project. The host answers each dialog from fields the test sets beforehand and counts previews
// and popups. ResetProjectForTimeline comes first, since AddTrack and AddOrder write into the
// global project it creates; Spans and Snapshot then turn the model into values that can be
// compared before and after a command.
struct RecordingHost : ITimelineHost {
  // Leaves 1000 pixels for ticks beside the 128 pixels of the track header.
  std::int32_t width = 1128;
  std::int32_t height = 400;
  std::int32_t previews = 0;
  std::int32_t orderPopups = 0;
  std::int32_t trackPopups = 0;
  TOrderPopupState lastOrderPopup;
  bool acceptRange = true;
  std::int64_t rangeFrom = 0, rangeUntil = 0;
  bool acceptName = true;
  std::string answerName;
  bool acceptScene = true;
  std::int32_t answerScene = 0;
  bool acceptTarget = true;
  std::int32_t answerTarget = 0;

  std::int32_t ClientWidth() const override { return width; }
  std::int32_t ClientHeight() const override { return height; }
  void RenderPreview(double, bool) override { ++previews; }
  void ShowOrderPopup(const TOrderPopupState& s) override {
    ++orderPopups;
    lastOrderPopup = s;
  }
  void ShowTrackPopup(const TTrackPopupState&) override { ++trackPopups; }
  // The range is written even when acceptRange is false, so a caller that ignores the result would
  // work with it.
  bool AskCutRange(std::int64_t& f, std::int64_t& u) override {
    f = rangeFrom;
    u = rangeUntil;
    return acceptRange;
  }
  bool AskInsertRange(std::int64_t& f, std::int64_t& u) override { return AskCutRange(f, u); }
  bool AskPatternName(std::string& n) override {
    n = answerName;
    return acceptName;
  }
  bool AskScene(std::int32_t& s) override {
    s = answerScene;
    return acceptScene;
  }
  bool AskTrackTarget(std::int32_t& item) override {
    item = answerTarget;
    return acceptTarget;
  }
};

// Ticks per row 2 at scale 1 make one tick one pixel.
inline void ResetProjectForTimeline(std::int32_t ticksPerRow = 2) {
  // Rebuilds the globals from scratch, so tracks and orders from before must not be used
  // afterwards. The grid values are set explicitly because expected results depend on them: 64
  // rows of 2 ticks make a pattern of 128 ticks.
  ProjectGlobalsDone();
  ProjectGlobalsInit();
  Project.TicksPerRow = ticksPerRow;
  Project.RowsPerBeat = 4;
  Project.BeatsPerBar = 4;
  Project.RowsPerPattern = 64;
  Project.PatternNameCounter = 0;
  Project.Modified = false;
  Project.Changed = false;
  Playing = 0;
  VideoExportActive = false;
}

// The track goes straight into the project's list without an undo record; the caller gets a plain
// pointer for access and does not delete it.
inline TEngineTrack* AddTrack(const std::string& name = {}) {
  auto* t = new TEngineTrack();
  t->Name = name;
  Project.Tracks->Add(t);
  return t;
}

// Each call makes a new pattern of the order's length, even if the name is already in use. Without
// a name it takes the current pattern count, giving "p0", then "p1". The track is sorted
// afterwards, so the order's index may differ from the order of the calls.
inline TEnginePatternOrder* AddOrder(TEngineTrack* track, std::int32_t start, std::int32_t duration,
                                     const std::string& pattern = {}) {
  auto* p = new TEnginePattern();
  p->Name = pattern.empty() ? "p" + std::to_string(Project.Patterns->Count()) : pattern;
  p->Duration = duration;
  Project.Patterns->Add(p);
  auto* o = new TEnginePatternOrder(track);
  o->Time = start;
  o->Duration = duration;
  o->Pattern = p;
  track->Orders.Add(o);
  track->Orders.SortByTime();
  return o;
}

// [start, end) of every order of a track, in list order.
inline std::vector<std::pair<std::int32_t, std::int32_t>> Spans(const TEngineTrack* t) {
  std::vector<std::pair<std::int32_t, std::int32_t>> r;
  for (std::int32_t i = 0; i < t->Orders.Count(); ++i) {
    const auto* o = t->Orders.GetOrder(i);
    // The end is a 32-bit sum, so start plus duration has to stay within INT32_MAX.
    r.emplace_back(o->Time, o->Time + o->Duration);
  }
  return r;
}

// The whole sequencer as text, patterns by name (their list order is not
// part of the model's meaning).
inline std::string Snapshot() {
  std::ostringstream s;
  for (std::int32_t i = 0; i < Project.Tracks->Count(); ++i) {
    const TEngineTrack* t = Project.Tracks->GetTrack(i);
    s << "track '" << t->Name << "' " << t->Target << " " << t->ClearMode << " " << t->SmallView << "\n";
    for (std::int32_t j = 0; j < t->Orders.Count(); ++j) {
      const auto* o = t->Orders.GetOrder(j);
      // An order without a pattern prints "-". The last value tells whether the order points back
      // to the track that lists it, so a wrong back reference also changes the text.
      s << "  " << o->Time << "+" << o->Duration << " " << (o->Pattern ? o->Pattern->Name : "-") << " "
        << (o->Track == t) << "\n";
    }
  }
  std::map<std::string, std::string> patterns;
  for (std::int32_t i = 0; i < Project.Patterns->Count(); ++i) {
    const TEnginePattern* p = Project.Patterns->GetPattern(i);
    // Patterns that share a name are appended to one entry, so a lost duplicate still changes the
    // text.
    patterns[p->Name] += std::to_string(p->Duration) + "/" + std::to_string(p->SceneID) + " ";
  }
  for (const auto& [name, v] : patterns) s << "pattern '" << name << "' " << v << "\n";
  return s.str();
}

}  // namespace gd::test
