#include "script/core/ZEVRAGarbageCollector.h"
#include "script/core/ZEVRACodeContext.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "script/compiler/ZEVRAASTNodes.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAEnvironment.h"
#include "script/core/ZEVRAObject.h"

namespace gd::script {

// ---- collector list ----

TZEVRACollectorObject::TZEVRACollectorObject(TZEVRA* instance) : TZEVRABaseObject(instance) {
  if (instance && instance->Collector) instance->Collector->Append(this);
}

TZEVRACollectorObject::~TZEVRACollectorObject() {
  if (collector_) collector_->Unlink(this);
}

void TZEVRACollector::Append(TZEVRACollectorObject* obj) {
  obj->collector_ = this;
  obj->Previous = Last;
  obj->Next = nullptr;
  if (Last) Last->Next = obj; else First = obj;
  Last = obj;
  ++Count;
}

void TZEVRACollector::Unlink(TZEVRACollectorObject* obj) {
  if (obj->Previous) obj->Previous->Next = obj->Next; else First = obj->Next;
  if (obj->Next) obj->Next->Previous = obj->Previous; else Last = obj->Previous;
  obj->Previous = obj->Next = nullptr;
  obj->collector_ = nullptr;
  --Count;
}

TZEVRACollector::~TZEVRACollector() {
  while (First) delete First;  // each destructor unlinks itself
}

// ---- garbage-collected objects ----

TZEVRAGarbageCollectorObject::TZEVRAGarbageCollectorObject(TZEVRA* instance) : TZEVRACollectorObject(instance) {
  if (instance && instance->GarbageCollector) instance->GarbageCollector->Link(this);
}

TZEVRAGarbageCollectorObject::~TZEVRAGarbageCollectorObject() {
  if (gc_) gc_->Unlink(this);
}

void TZEVRAGarbageCollectorObject::GrayIt() {
  if (gc_) gc_->GrayIt(this);
}

TZEVRAGarbageCollectorObject* TZEVRAGarbageCollectorObjectList::Pop() {
  TZEVRAGarbageCollectorObject* obj = Last;
  if (obj) Remove(obj);
  return obj;
}

void TZEVRAGarbageCollectorRootObjectList::Add(TZEVRAGarbageCollectorObject* obj) {
  if (obj->IsRoot) return;
  obj->IsRoot = true;
  obj->RootPrevious = Last;
  obj->RootNext = nullptr;
  if (Last) Last->RootNext = obj; else First = obj;
  Last = obj;
}

void TZEVRAGarbageCollectorRootObjectList::Remove(TZEVRAGarbageCollectorObject* obj) {
  if (!obj->IsRoot) return;
  if (obj->RootPrevious) obj->RootPrevious->RootNext = obj->RootNext; else First = obj->RootNext;
  if (obj->RootNext) obj->RootNext->RootPrevious = obj->RootPrevious; else Last = obj->RootPrevious;
  obj->RootPrevious = obj->RootNext = nullptr;
  obj->IsRoot = false;
}

void TZEVRAGarbageCollectorRootObjectList::Clear() {
  while (First) Remove(First);
}

// ---- the collector ----

void TZEVRAGarbageCollector::Link(TZEVRAGarbageCollectorObject* obj) {
  obj->gc_ = this;
  obj->AllPrevious = Last;
  obj->AllNext = nullptr;
  if (Last) Last->AllNext = obj; else First = obj;
  Last = obj;
  ++ObjectCount;
}

void TZEVRAGarbageCollector::Unlink(TZEVRAGarbageCollectorObject* obj) {
  if (obj->AllPrevious) obj->AllPrevious->AllNext = obj->AllNext; else First = obj->AllNext;
  if (obj->AllNext) obj->AllNext->AllPrevious = obj->AllPrevious; else Last = obj->AllPrevious;
  obj->AllPrevious = obj->AllNext = nullptr;
  if (obj->ColourList) obj->ColourList->Remove(obj);
  if (RootCursor == obj) RootCursor = obj->RootNext;
  Roots.Remove(obj);
  obj->gc_ = nullptr;
  --ObjectCount;
}

TZEVRAGarbageCollector::~TZEVRAGarbageCollector() {
  for (TZEVRAGarbageCollectorObject* o = First; o; o = o->AllNext) {
    try {
      o->Finalize();
    } catch (...) {
      // a destructor cannot pass exceptions on; the object is freed anyway
    }
  }
  while (First) delete First;
  Roots.Clear();
  RootCursor = nullptr;
  State = 0;
  TriggerCount = 0;
}

void TZEVRAGarbageCollector::AddRoot(TZEVRAGarbageCollectorObject* obj) {
  if (!obj || obj->gc_ != this) return;
  Roots.Add(obj);
  State = 0;
}

void TZEVRAGarbageCollector::GrayValue(const TZEVRAValue& v) {
  switch (v.ValueType) {
    case vkObject: GrayIt(v.Obj); break;
    case vkEnvironmentRecord: GrayIt(v.EnvRec); break;
    case vkReference:
      if (v.Base.ValueType == rbkObject) GrayIt(v.Base.Obj);
      else if (v.Base.ValueType == rbkEnvironmentRecord) GrayIt(v.Base.EnvRec);
      break;
    default: break;
  }
}

void StoreValue(TZEVRAGarbageCollector* gc, TZEVRAValue& slot, const TZEVRAValue& v) {
  ValueCopy(slot, v);
  if (gc) gc->WriteBarrierValue(v);
}

std::int64_t TZEVRAGarbageCollector::Budget() const {
  const std::int64_t count = std::max<std::int64_t>(ObjectCount, 0);
  std::int64_t b = (static_cast<std::int64_t>(BudgetFactor) * count) / 256;
  return std::clamp<std::int64_t>(b, 256, 2147483647);
}

void TZEVRAGarbageCollector::TriggerCollect() {
  if (++TriggerCount >= TriggerThreshold) {
    TriggerCount = 0;
    Step();
  }
}

void TZEVRAGarbageCollector::MarkLivePrograms() {
  // The code of a live program holds the containers of the function
  // literals it creates; until programs carry code, the tree stands in.
  if (!Instance) return;
  for (TZEVRAASTNodeProgram* program : Instance->LivePrograms) {
    if (!program->TreeContainersListed) {
      ListTreeContainers(program, program->TreeContainers);
      program->TreeContainersListed = true;
    }
    for (TZEVRAFunctionLiteralContainer* c : program->TreeContainers) GrayIt(c);
  }
}

bool TZEVRAGarbageCollector::Step() {
  struct Timer {
    std::int64_t& total;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~Timer() {
      total += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    }
  } timer{StepNanoseconds};
  LastStepWork = 0;
  const std::int64_t budget = Budget();
  for (;;) {
    switch (State) {
      case 0:
        RootCursor = Roots.First;
        State = 1;
        break;
      case 1: {
        std::int64_t n = 0;
        while (RootCursor && n < budget) {
          TZEVRAGarbageCollectorObject* root = RootCursor;
          if (root->ColourList != Black) {
            if (root->ColourList) root->ColourList->Remove(root);
            Black->Push(root);
          }
          root->Mark();
          RootCursor = root->RootNext;
          ++n;
        }
        LastStepWork += n;
        if (RootCursor) return true;
        State = 2;
        break;
      }
      case 2:
        MarkLivePrograms();
        State = 3;
        break;
      case 3:
        if (Instance) MarkLiveCodeContexts(*Instance, *this);
        State = 4;
        break;
      case 4: {
        std::int64_t n = 0;
        while (n < budget && !Gray->Empty()) {
          TZEVRAGarbageCollectorObject* obj = Gray->Last;
          obj->Mark();  // may append to Gray; obj stays gray if it throws
          Gray->Remove(obj);
          Black->Push(obj);
          ++n;
        }
        LastStepWork += n;
        if (!Gray->Empty()) return true;
        State = 5;
        break;
      }
      case 5: {
        // Registers and blocks change without the write barrier: mark the
        // running contexts again right before the sweep.
        if (Instance) {
          MarkLiveCodeContexts(*Instance, *this);
          if (!Gray->Empty()) {
            State = 4;
            break;
          }
        }
        bool rescued = false;
        for (TZEVRAGarbageCollectorObject* o = White->First; o;) {
          TZEVRAGarbageCollectorObject* next = o->ColourNext;
          if (o->ProtectCount > 0) {
            GrayIt(o);
            rescued = true;
          }
          o = next;
        }
        if (rescued) {
          State = 4;
          break;
        }
        for (TZEVRAGarbageCollectorObject* o = White->First; o; o = o->ColourNext) o->Finalize();
        while (!White->Empty()) delete White->First;  // each destructor unlinks itself
        State = 6;
        break;
      }
      default:
        std::swap(White, Black);
        State = 0;
        return false;
    }
  }
}

void TZEVRAGarbageCollector::CollectAll() {
  while (Step()) {
  }
}

}  // namespace gd::script
