// The engine's object lifetimes. Every engine object knows its instance
// (TZEVRABaseObject). Collector objects are linked into the instance's
// TZEVRACollector and freed with the instance at the latest. Garbage-collected
// objects (script objects, environment records, lexical environments,
// function-literal containers) are reclaimed by TZEVRAGarbageCollector, an
// incremental tri-colour mark-and-sweep collector that advances in budgeted
// steps: roots, live program code, live contexts, gray propagation, sweep,
// colour exchange.
//
// Write barrier: every store of an object into an object or record goes
// through StoreObject/StoreValue (or calls WriteBarrier), which grays the
// stored object while a cycle is marking, so an object moved from a not yet
// scanned object into an already scanned (black) one is never swept while
// reachable (Dijkstra's insertion barrier).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/support/ZEVRABlockPool.h"
#include "script/support/ZEVRAValue.h"

namespace gd::script {

class TZEVRA;
class TZEVRACollector;
class TZEVRAGarbageCollector;
class TZEVRAGarbageCollectorObjectList;

class TZEVRABaseObject {
 public:
  explicit TZEVRABaseObject(TZEVRA* instance) : Instance(instance) {}
  virtual ~TZEVRABaseObject() = default;
  TZEVRABaseObject(const TZEVRABaseObject&) = delete;
  TZEVRABaseObject& operator=(const TZEVRABaseObject&) = delete;

  TZEVRA* Instance;
};

// Linked into the instance's collector list (creation order) while it lives.
// An object made without an instance (or before the collector exists) is in
// no list and belongs to its creator alone. A garbage-collected object uses
// the same two links for the lists of its garbage collector instead (see
// TZEVRAGarbageCollectorObject): it is in one list at a time.
class TZEVRACollectorObject : public TZEVRABaseObject {
 public:
  explicit TZEVRACollectorObject(TZEVRA* instance);
  ~TZEVRACollectorObject() override;

  TZEVRACollectorObject* Previous = nullptr;
  TZEVRACollectorObject* Next = nullptr;

 protected:
  // Links into nothing; the derived class chooses the list.
  struct TUnlisted {};
  TZEVRACollectorObject(TZEVRA* instance, TUnlisted) : TZEVRABaseObject(instance) {}
  void JoinCollector(TZEVRACollector* collector);

  // The owner of the list the object is in: the instance's TZEVRACollector,
  // or the TZEVRAGarbageCollector of a garbage-collected object that joined
  // one (its InGarbageCollector flag tells which). One word serves both, as
  // an object is in one list at a time; nil while in none.
  void* owner_ = nullptr;

 private:
  friend class TZEVRACollector;
};

class TZEVRACollector {
 public:
  TZEVRACollector() = default;
  // Frees every collector object still alive, first to last.
  ~TZEVRACollector();
  TZEVRACollector(const TZEVRACollector&) = delete;
  TZEVRACollector& operator=(const TZEVRACollector&) = delete;

  void Append(TZEVRACollectorObject* obj);
  void Unlink(TZEVRACollectorObject* obj);

  TZEVRACollectorObject* First = nullptr;
  TZEVRACollectorObject* Last = nullptr;
  std::int64_t Count = 0;
};

// The object header of everything the garbage collector reclaims: besides
// the virtual table and the instance, two list links (Previous/Next: the
// collector list of the instance when there is no garbage collector,
// otherwise exactly one of the garbage collector's four lists: new, white,
// gray, black), the owner of that list, the list tag (Colour), the protect
// count and flags: 48 bytes. Roots are kept in a vector of the collector.
class TZEVRAGarbageCollectorObject : public TZEVRACollectorObject {
 public:
  // Joins the new-objects list of the instance's garbage collector (no
  // colour yet, never swept); the creator then calls
  // TZEVRAGarbageCollector::Add or AddRoot. Without a garbage collector it
  // joins the instance's collector list.
  explicit TZEVRAGarbageCollectorObject(TZEVRA* instance);
  // Leaves every list it is in.
  ~TZEVRAGarbageCollectorObject() override;

  // Drops every reference to other engine objects before the object is freed.
  // Answers whether the sweep may free the object at once, while it is
  // still finalizing the other dying objects: true only when neither this
  // nor the destructor reads another collected object except through links
  // that stay consistent in any order of frees (prototype and user links),
  // and no finalizer reads this one. The others are freed after every dying
  // object is finalized.
  virtual bool Finalize() { return false; }
  // Grays every garbage-collected object this object references.
  virtual void Mark() {}

  static void* operator new(std::size_t size) { return ZEVRAPoolAllocate(size); }
  static void operator delete(void* block, std::size_t size) noexcept { ZEVRAPoolFree(block, size); }

  // Protection by count: while ProtectCount > 0 the object is not swept.
  inline void IncRef();
  inline void DecRef();
  void GrayIt();

  // The colour list the object is in (White, Gray or Black of its
  // collector); nil while it is new (not yet added) or in no collector.
  TZEVRAGarbageCollectorObjectList* ColourList() const;
  TZEVRAGarbageCollectorObject* ListPrevious() const { return static_cast<TZEVRAGarbageCollectorObject*>(Previous); }
  TZEVRAGarbageCollectorObject* ListNext() const { return static_cast<TZEVRAGarbageCollectorObject*>(Next); }

  std::int32_t ProtectCount = 0;
  // The tag of the garbage collector's list it is in (0: none).
  std::uint8_t Colour = 0;
  bool IsRoot = false;         // in the collector's root vector
  bool ProtectListed = false;  // in the collector's list of protected objects
  bool InGarbageCollector = false;  // owner_ is a TZEVRAGarbageCollector

 private:
  friend class TZEVRAGarbageCollector;
  // The garbage collector whose lists hold the object (nil: none).
  TZEVRAGarbageCollector* gc() const {
    return InGarbageCollector ? static_cast<TZEVRAGarbageCollector*>(owner_) : nullptr;
  }
};

// Protects an object for a scope (IncRef/DecRef, also when an exception passes).
class TZEVRAProtect {
 public:
  explicit TZEVRAProtect(TZEVRAGarbageCollectorObject* obj) : obj_(obj) {
    if (obj_) obj_->IncRef();
  }
  ~TZEVRAProtect() {
    if (obj_) obj_->DecRef();
  }
  TZEVRAProtect(const TZEVRAProtect&) = delete;
  TZEVRAProtect& operator=(const TZEVRAProtect&) = delete;

 private:
  TZEVRAGarbageCollectorObject* obj_;
};

// One of a garbage collector's object lists, linked through the objects'
// Previous/Next; an object in it carries the list's Tag as its Colour.
class TZEVRAGarbageCollectorObjectList {
 public:
  void Push(TZEVRAGarbageCollectorObject* obj) {
    obj->Colour = Tag;
    obj->Previous = Last;
    obj->Next = nullptr;
    if (Last) Last->Next = obj;
    else First = obj;
    Last = obj;
  }
  void Remove(TZEVRAGarbageCollectorObject* obj) {
    if (obj->Colour != Tag) return;
    if (obj->Previous) obj->Previous->Next = obj->Next;
    else First = obj->ListNext();
    if (obj->Next) obj->Next->Previous = obj->Previous;
    else Last = obj->ListPrevious();
    obj->Previous = obj->Next = nullptr;
    obj->Colour = 0;
  }
  // Moves every object of `other` to the end of this list.
  void Splice(TZEVRAGarbageCollectorObjectList& other);
  bool Contains(const TZEVRAGarbageCollectorObject* obj) const { return obj->Colour == Tag; }
  bool Empty() const { return First == nullptr; }

  TZEVRAGarbageCollectorObject* First = nullptr;
  TZEVRAGarbageCollectorObject* Last = nullptr;
  std::uint8_t Tag = 0;
};

class TZEVRAGarbageCollector {
 public:
  explicit TZEVRAGarbageCollector(TZEVRA* instance);
  // Finalizes every garbage-collected object, then frees them all.
  ~TZEVRAGarbageCollector();
  TZEVRAGarbageCollector(const TZEVRAGarbageCollector&) = delete;
  TZEVRAGarbageCollector& operator=(const TZEVRAGarbageCollector&) = delete;

  // A new object made while a cycle is marking becomes gray (it survives
  // that cycle). One made while the collector is idle or sweeping becomes
  // white: no object is black then, so the next cycle finds it through the
  // roots like any other, and garbage made between cycles goes with the
  // next sweep.
  void Add(TZEVRAGarbageCollectorObject* obj) {
    if (Marking()) {
      GrayIt(obj);
    } else if (obj && obj->owner_ == this && obj->Colour == kNewTag) {
      New().Remove(obj);
      White->Push(obj);
    }
  }
  // A cycle is marking: a step ran since the last sweep began (or a root
  // restarted a cycle that had black objects already). Not while the sweep
  // runs: the dead objects are in Dying by then, and new objects join White
  // as they do while idle.
  bool Marking() const { return (State != 0 && State < kSweepState) || Black->First != nullptr; }
  // A cycle has begun and not ended (marking, or sweeping in steps).
  bool Busy() const { return State != 0 || Black->First != nullptr; }
  bool Sweeping() const { return State >= kSweepState; }
  // Always live from now on; the running cycle restarts from the roots.
  void AddRoot(TZEVRAGarbageCollectorObject* obj);
  // Moves a white (or new) object of this collector to Gray. (owner_ is
  // this collector only for its own objects: an object in the instance's
  // collector list has that list as its owner.)
  void GrayIt(TZEVRAGarbageCollectorObject* obj) {
    if (!obj || obj->owner_ != this) return;
    const std::uint8_t colour = obj->Colour;
    if (colour == kGrayTag || colour == blackTag_) return;
    if (colour) ListOf(colour).Remove(obj);
    Gray->Push(obj);
  }
  void GrayValue(const TZEVRAValue& v);

  // Lists an object whose ProtectCount became positive, so that the sweep
  // rescues protected objects without scanning the white list. The list
  // keeps objects whose count fell back to 0 until the next sweep (or until
  // it doubles), which drops them.
  void Protected(TZEVRAGarbageCollectorObject* obj) {
    obj->ProtectListed = true;
    protected_.push_back(obj);
    if (protected_.size() >= protectedCompactAt_) CompactProtected();
  }

  // The write barrier: grays a stored object while a cycle is marking.
  void WriteBarrier(TZEVRAGarbageCollectorObject* stored) {
    if (stored && Marking()) GrayIt(stored);
  }
  void WriteBarrierValue(const TZEVRAValue& v) {
    if (Marking()) GrayValue(v);
  }

  void TriggerCollect();
  // The instance's heap account asks for a step for the bytes it holds
  // rather than its objects (TZEVRAHeapAccount::RequestCollect): when a
  // cycle runs, or the bytes grew by GrowthPercent of what the last cycle
  // left (at least MinimumGrowthBytes), the next trigger point of the
  // interpreter triggers (only counters move: this runs inside an
  // allocation). When the heap passed its limit (Urgent), that trigger
  // collects everything unreachable at once.
  void RequestForBytes(std::int64_t held);
  // One budgeted step; true while the cycle is unfinished.
  bool Step();
  // Runs steps until the current cycle ends (a whole cycle when idle).
  void CollectAll();
  // Frees everything unreachable now: the cycle under way (whose marks
  // predate the latest garbage), then a whole one.
  void CollectUnreachable();
  // Objects one budgeted phase handles per step: BudgetFactor × ObjectCount
  // div 256 (about a fortieth of the heap), at least 256.
  std::int64_t Budget() const;

  // Calls f for every object of this collector (new, white, gray, black
  // and dying); f must not move objects between lists.
  template <class F>
  void ForEachObject(F&& f) {
    for (TZEVRAGarbageCollectorObjectList& list : lists_)
      for (TZEVRAGarbageCollectorObject* o = list.First; o; o = o->ListNext()) f(o);
  }
  // The list whose tag an object carries as its Colour (tags 1 to 5).
  TZEVRAGarbageCollectorObjectList& ListOf(std::uint8_t colour) { return lists_[colour - 1]; }
  // Gray and New keep their lists (and tags); White, Black and Dying trade
  // theirs.
  static constexpr std::uint8_t kGrayTag = 2;
  static constexpr std::uint8_t kNewTag = 4;

  TZEVRA* Instance;
  // Roots in the order they were added; RootCursor is the next to mark.
  std::vector<TZEVRAGarbageCollectorObject*> Roots;
  std::size_t RootCursor = 0;
  // The colour lists; White and Black trade places at the end of a cycle.
  TZEVRAGarbageCollectorObjectList* White = &lists_[0];
  TZEVRAGarbageCollectorObjectList* const Gray = &lists_[1];
  TZEVRAGarbageCollectorObjectList* Black = &lists_[2];
  // The dead objects of the last marking while the sweep frees them in
  // steps (empty otherwise); the list that becomes Black afterwards.
  TZEVRAGarbageCollectorObjectList* Dying = &lists_[4];
  // 0 idle; 1-5 marking (roots, programs, contexts, propagation, the last
  // checks); kSweepState finalizing Dying, then freeing what is left of it.
  static constexpr std::uint8_t kSweepState = 6;
  std::uint8_t State = 0;
  std::uint32_t TriggerCount = 0;
  std::uint32_t BudgetFactor = 6;
  std::uint32_t TriggerThreshold = 1;
  std::int64_t ObjectCount = 0;
  // Pacing of the triggered steps. An idle collector (a cycle finished,
  // the next not begun) starts the next cycle only once the heap has grown
  // by GrowthPercent of what the last sweep left (at least MinimumGrowth
  // objects): until then triggers do nothing. Within a cycle each trigger
  // runs StepsPerTrigger steps, and the interpreter triggers often enough
  // that marking outpaces the allocation (see TZEVRACodeContext::Run) and
  // the cycle ends while the heap has grown by a few per cent, instead of
  // running behind a heap that keeps growing; a trigger is one pause, so a
  // large heap takes one step at a time (a program timing its operations
  // saw six steps of a 1.2-million-object heap as one pause of 60-150 ms).
  // The steps are small: a cycle spread over more of the program's
  // operations pauses each of them less (a step of a twentieth of the heap
  // paused Splay's timed operations 25-45 ms at a time while a cycle ran; a
  // fortieth, 15-25 ms). The growth step sets how often the whole live heap
  // is marked: with 25 % instead of 35 %, Splay took 2 % more instructions
  // and 11 % more last-level cache misses for a peak 6 % lower.
  // Collections under --gc-stress and CollectAll are not paced.
  // A small heap grows by at least MinimumGrowth objects between cycles (a
  // program whose live part is a few thousand objects and whose garbage is
  // short-lived closures and environments ran a cycle every few thousand
  // allocations), and a trigger runs more steps, up to 24, while they
  // handle at most PauseObjects objects together (0: StepsPerTrigger only),
  // so a small heap's cycle ends within a few triggers and its garbage goes
  // sooner, while a large heap keeps its short pauses.
  std::int64_t NextCycleAt = 0;
  // The bytes the instance held when the last cycle ended (RequestForBytes).
  std::int64_t HeldAfterCycle = 0;
  std::int64_t MinimumGrowthBytes = std::int64_t(16) << 20;
  std::uint32_t GrowthPercent = 35;
  std::int64_t MinimumGrowth = 65536;
  std::uint32_t StepsPerTrigger = 1;
  std::int64_t PauseObjects = 16384;
  // Test hook: objects handled by the budgeted phases of the last Step.
  std::int64_t LastStepWork = 0;
  // Measurement hook: steady-clock nanoseconds spent in Step since the
  // collector was made (two clock reads a step; steps come every 64
  // allocations at the most).
  std::int64_t StepNanoseconds = 0;

 private:
  friend class TZEVRAGarbageCollectorObject;
  void Link(TZEVRAGarbageCollectorObject* obj);
  void Unlink(TZEVRAGarbageCollectorObject* obj);
  void RemoveRoot(TZEVRAGarbageCollectorObject* obj);
  void MarkLivePrograms();
  void CompactProtected();
  // Objects made and not yet added (never swept).
  TZEVRAGarbageCollectorObjectList& New() { return lists_[3]; }
  TZEVRAGarbageCollectorObjectList lists_[5];
  // The next Dying object to finalize (nil: all are; those whose finalizer
  // did not allow freeing them at once wait in Dying for the second pass).
  TZEVRAGarbageCollectorObject* sweepCursor_ = nullptr;
  // Black->Tag, kept beside the collector's other fields for GrayIt.
  std::uint8_t blackTag_ = 3;
  std::vector<TZEVRAGarbageCollectorObject*> protected_;
  std::size_t protectedCompactAt_ = 64;
};

void TZEVRAGarbageCollectorObject::IncRef() {
  if (++ProtectCount == 1 && InGarbageCollector && !ProtectListed) gc()->Protected(this);
}
void TZEVRAGarbageCollectorObject::DecRef() { --ProtectCount; }

// The store helpers of the write barrier: every write of an object (or of a
// value that may hold one) into an object or record goes through these.
template <class T>
inline void StoreObject(TZEVRAGarbageCollector* gc, T*& slot, T* obj) {
  slot = obj;
  if (gc) gc->WriteBarrier(obj);
}
void StoreValue(TZEVRAGarbageCollector* gc, TZEVRAValue& slot, const TZEVRAValue& v);

}  // namespace gd::script
