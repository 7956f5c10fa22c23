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

#include <cstdint>

#include "script/core/ZEVRAValue.h"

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
// no list and belongs to its creator alone.
class TZEVRACollectorObject : public TZEVRABaseObject {
 public:
  explicit TZEVRACollectorObject(TZEVRA* instance);
  ~TZEVRACollectorObject() override;

  TZEVRACollectorObject* Previous = nullptr;
  TZEVRACollectorObject* Next = nullptr;

 private:
  friend class TZEVRACollector;
  TZEVRACollector* collector_ = nullptr;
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

class TZEVRAGarbageCollectorObject : public TZEVRACollectorObject {
 public:
  // Joins the all-objects list of the instance's collector (no colour yet);
  // the creator then calls TZEVRAGarbageCollector::Add or AddRoot.
  explicit TZEVRAGarbageCollectorObject(TZEVRA* instance);
  // Leaves every list it is in.
  ~TZEVRAGarbageCollectorObject() override;

  // Drops every reference to other engine objects before the object is freed.
  virtual void Finalize() {}
  // Grays every garbage-collected object this object references.
  virtual void Mark() {}

  void IncRef() { ++ProtectCount; }
  void DecRef() { --ProtectCount; }
  void GrayIt();

  TZEVRAGarbageCollectorObject* AllPrevious = nullptr;
  TZEVRAGarbageCollectorObject* AllNext = nullptr;
  TZEVRAGarbageCollectorObject* RootPrevious = nullptr;
  TZEVRAGarbageCollectorObject* RootNext = nullptr;
  TZEVRAGarbageCollectorObject* ColourPrevious = nullptr;
  TZEVRAGarbageCollectorObject* ColourNext = nullptr;
  TZEVRAGarbageCollectorObjectList* ColourList = nullptr;
  std::int32_t ProtectCount = 0;
  bool IsRoot = false;

 private:
  friend class TZEVRAGarbageCollector;
  TZEVRAGarbageCollector* gc_ = nullptr;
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

class TZEVRAGarbageCollectorObjectList {
 public:
  void Push(TZEVRAGarbageCollectorObject* obj) {
    obj->ColourList = this;
    obj->ColourPrevious = Last;
    obj->ColourNext = nullptr;
    if (Last) Last->ColourNext = obj;
    else First = obj;
    Last = obj;
  }
  void Remove(TZEVRAGarbageCollectorObject* obj) {
    if (obj->ColourList != this) return;
    if (obj->ColourPrevious) obj->ColourPrevious->ColourNext = obj->ColourNext;
    else First = obj->ColourNext;
    if (obj->ColourNext) obj->ColourNext->ColourPrevious = obj->ColourPrevious;
    else Last = obj->ColourPrevious;
    obj->ColourPrevious = obj->ColourNext = nullptr;
    obj->ColourList = nullptr;
  }
  TZEVRAGarbageCollectorObject* Pop();
  bool Contains(const TZEVRAGarbageCollectorObject* obj) const { return obj->ColourList == this; }
  bool Empty() const { return First == nullptr; }

  TZEVRAGarbageCollectorObject* First = nullptr;
  TZEVRAGarbageCollectorObject* Last = nullptr;
};

class TZEVRAGarbageCollectorRootObjectList {
 public:
  void Add(TZEVRAGarbageCollectorObject* obj);
  void Remove(TZEVRAGarbageCollectorObject* obj);
  bool Contains(const TZEVRAGarbageCollectorObject* obj) const { return obj->IsRoot; }
  void Clear();

  TZEVRAGarbageCollectorObject* First = nullptr;
  TZEVRAGarbageCollectorObject* Last = nullptr;
};

class TZEVRAGarbageCollector {
 public:
  explicit TZEVRAGarbageCollector(TZEVRA* instance) : Instance(instance) {}
  // Finalizes every garbage-collected object, then frees them all.
  ~TZEVRAGarbageCollector();
  TZEVRAGarbageCollector(const TZEVRAGarbageCollector&) = delete;
  TZEVRAGarbageCollector& operator=(const TZEVRAGarbageCollector&) = delete;

  // A new object becomes gray (it survives the cycle it was made in).
  void Add(TZEVRAGarbageCollectorObject* obj) { GrayIt(obj); }
  // Always live from now on; the running cycle restarts from the roots.
  void AddRoot(TZEVRAGarbageCollectorObject* obj);
  // Moves a white (or uncoloured) object of this collector to Gray.
  void GrayIt(TZEVRAGarbageCollectorObject* obj) {
    if (!obj || obj->gc_ != this) return;
    TZEVRAGarbageCollectorObjectList* list = obj->ColourList;
    if (list == Gray || list == Black) return;
    if (list) list->Remove(obj);
    Gray->Push(obj);
  }
  void GrayValue(const TZEVRAValue& v);

  // The write barrier: grays a stored object while a cycle is marking.
  void WriteBarrier(TZEVRAGarbageCollectorObject* stored) {
    if (stored && State != 0) GrayIt(stored);
  }
  void WriteBarrierValue(const TZEVRAValue& v) {
    if (State != 0) GrayValue(v);
  }

  void TriggerCollect();
  // One budgeted step; true while the cycle is unfinished.
  bool Step();
  // Runs steps until the current cycle ends (a whole cycle when idle).
  void CollectAll();
  // Objects one budgeted phase handles per step: BudgetFactor × ObjectCount
  // div 256, at least 256.
  std::int64_t Budget() const;

  TZEVRA* Instance;
  TZEVRAGarbageCollectorObject* First = nullptr;
  TZEVRAGarbageCollectorObject* Last = nullptr;
  TZEVRAGarbageCollectorObject* RootCursor = nullptr;
  TZEVRAGarbageCollectorRootObjectList Roots;
  // The colour lists; White and Black trade places at the end of a cycle.
  TZEVRAGarbageCollectorObjectList* White = &lists_[0];
  TZEVRAGarbageCollectorObjectList* Gray = &lists_[1];
  TZEVRAGarbageCollectorObjectList* Black = &lists_[2];
  std::uint8_t State = 0;
  std::uint32_t TriggerCount = 0;
  std::uint32_t BudgetFactor = 25;
  std::uint32_t TriggerThreshold = 1;
  std::int64_t ObjectCount = 0;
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
  void MarkLivePrograms();
  TZEVRAGarbageCollectorObjectList lists_[3];
};

// The store helpers of the write barrier: every write of an object (or of a
// value that may hold one) into an object or record goes through these.
template <class T>
inline void StoreObject(TZEVRAGarbageCollector* gc, T*& slot, T* obj) {
  slot = obj;
  if (gc) gc->WriteBarrier(obj);
}
void StoreValue(TZEVRAGarbageCollector* gc, TZEVRAValue& slot, const TZEVRAValue& v);

}  // namespace gd::script
