#include "script/core/ZEVRAGarbageCollector.h"
#include "script/core/ZEVRACodeContext.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <utility>

#include "script/core/ZEVRAASTNodes.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAEnvironment.h"
#include "script/core/ZEVRAObject.h"

namespace gd::script {

// ---- collector list ----

TZEVRACollectorObject::TZEVRACollectorObject(TZEVRA* instance) : TZEVRABaseObject(instance) {
  if (instance && instance->Collector) instance->Collector->Append(this);
}

TZEVRACollectorObject::~TZEVRACollectorObject() {
  // A garbage-collected object left its collector's lists already (its
  // destructor runs first), so an owner here is the instance's collector.
  if (owner_) static_cast<TZEVRACollector*>(owner_)->Unlink(this);
}

void TZEVRACollectorObject::JoinCollector(TZEVRACollector* collector) { collector->Append(this); }

void TZEVRACollector::Append(TZEVRACollectorObject* obj) {
  obj->owner_ = this;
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
  obj->owner_ = nullptr;
  --Count;
}

TZEVRACollector::~TZEVRACollector() {
  while (First) delete First;  // each destructor unlinks itself
}

// ---- garbage-collected objects ----

TZEVRAGarbageCollectorObject::TZEVRAGarbageCollectorObject(TZEVRA* instance)
    : TZEVRACollectorObject(instance, TUnlisted{}) {
  if (!instance) return;
  if (instance->GarbageCollector) instance->GarbageCollector->Link(this);
  else if (instance->Collector) JoinCollector(instance->Collector.get());
}

TZEVRAGarbageCollectorObject::~TZEVRAGarbageCollectorObject() {
  if (TZEVRAGarbageCollector* g = gc()) g->Unlink(this);
}

void TZEVRAGarbageCollectorObject::GrayIt() {
  if (TZEVRAGarbageCollector* g = gc()) g->GrayIt(this);
}

TZEVRAGarbageCollectorObjectList* TZEVRAGarbageCollectorObject::ColourList() const {
  TZEVRAGarbageCollector* g = gc();
  if (!g || !Colour) return nullptr;
  TZEVRAGarbageCollectorObjectList* list = &g->ListOf(Colour);
  return list == g->White || list == g->Gray || list == g->Black ? list : nullptr;
}

void TZEVRAGarbageCollectorObjectList::Splice(TZEVRAGarbageCollectorObjectList& other) {
  if (&other == this || !other.First) return;
  for (TZEVRAGarbageCollectorObject* o = other.First; o; o = o->ListNext()) o->Colour = Tag;
  other.First->Previous = Last;
  if (Last) Last->Next = other.First; else First = other.First;
  Last = other.Last;
  other.First = other.Last = nullptr;
}

// ---- the collector ----

static_assert(sizeof(TZEVRAGarbageCollectorObject) <= 48, "the collector header stays at 48 bytes");

TZEVRAGarbageCollector::TZEVRAGarbageCollector(TZEVRA* instance) : Instance(instance) {
  for (std::uint8_t i = 0; i < 5; ++i) lists_[i].Tag = static_cast<std::uint8_t>(i + 1);
}

void TZEVRAGarbageCollector::Link(TZEVRAGarbageCollectorObject* obj) {
  obj->owner_ = this;
  obj->InGarbageCollector = true;
  New().Push(obj);
  ++ObjectCount;
}

void TZEVRAGarbageCollector::Unlink(TZEVRAGarbageCollectorObject* obj) {
  if (obj->Colour) ListOf(obj->Colour).Remove(obj);
  if (obj->IsRoot) RemoveRoot(obj);
  if (obj->ProtectListed) {  // freed outside a sweep (a sweep drops its objects from the list first)
    protected_.erase(std::find(protected_.begin(), protected_.end(), obj));
    obj->ProtectListed = false;
  }
  obj->owner_ = nullptr;
  obj->InGarbageCollector = false;
  --ObjectCount;
}

void TZEVRAGarbageCollector::RemoveRoot(TZEVRAGarbageCollectorObject* obj) {
  // Roots go rarely (their owner frees them; the collector's destructor
  // clears the vector first): search from the newest.
  auto it = std::find(Roots.rbegin(), Roots.rend(), obj);
  if (it != Roots.rend()) {
    const auto index = static_cast<std::size_t>(Roots.rend() - it) - 1;
    Roots.erase(Roots.begin() + static_cast<std::ptrdiff_t>(index));
    if (index < RootCursor) --RootCursor;
  }
  obj->IsRoot = false;
}

TZEVRAGarbageCollector::~TZEVRAGarbageCollector() {
  // Gray and black objects (of a cycle under way) join the white ones: with
  // no object black and State 0 the collector is not marking, so nothing a
  // finalizer does moves objects between lists under the walk. The white
  // and new lists are walked as they are (splicing them all into one list
  // retagged every object, a cache miss each, a few per cent of the time of
  // a program with a large heap).
  White->Splice(*Gray);
  White->Splice(*Black);
  White->Splice(*Dying);  // (finalizing twice is harmless: each finalizer only drops links)
  sweepCursor_ = nullptr;
  State = 0;
  for (TZEVRAGarbageCollectorObject* o : protected_) o->ProtectListed = false;
  protected_.clear();
  for (TZEVRAGarbageCollectorObject* o : Roots) o->IsRoot = false;
  Roots.clear();
  RootCursor = 0;
  // As the sweep does: finalize all, freeing at once whoever allows it.
  // (The next object is read after the finalizer, which may free others:
  // with the collector gone, a container's tree frees nested containers.)
  TZEVRAPoolBatch batch;
  TZEVRAGarbageCollectorObjectList* const lists[] = {White, &New()};
  for (TZEVRAGarbageCollectorObjectList* list : lists) {
    for (TZEVRAGarbageCollectorObject* o = list->First; o;) {
      if (o->Next) __builtin_prefetch(o->Next);
      bool atOnce = false;
      try {
        atOnce = o->Finalize();
      } catch (...) {
        // a destructor cannot pass exceptions on; the object is freed anyway
      }
      TZEVRAGarbageCollectorObject* next = o->ListNext();
      if (atOnce) delete o;
      o = next;
    }
  }
  for (TZEVRAGarbageCollectorObjectList* list : lists)
    while (list->First) delete list->First;  // each destructor unlinks itself
  TriggerCount = 0;
}

void TZEVRAGarbageCollector::AddRoot(TZEVRAGarbageCollectorObject* obj) {
  if (!obj || obj->owner_ != this) return;
  if (!obj->IsRoot) {
    obj->IsRoot = true;
    Roots.push_back(obj);
  }
  // (Once the sweep runs, marking is over and the root, not dying, stays.)
  if (State < kSweepState) State = 0;
}

void TZEVRAGarbageCollector::CompactProtected() {
  std::size_t kept = 0;
  for (TZEVRAGarbageCollectorObject* o : protected_) {
    if (o->ProtectCount > 0) protected_[kept++] = o;
    else o->ProtectListed = false;
  }
  protected_.resize(kept);
  protectedCompactAt_ = std::max<std::size_t>(64, 2 * kept);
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
  if (Instance && Instance->Heap.Urgent) [[unlikely]] {
    // The heap passed its limit: everything unreachable goes now, and the
    // account learns whether that made room.
    TZEVRAHeapAccount& heap = Instance->Heap;
    CollectUnreachable();
    ZEVRAHeapSync();
    heap.Urgent = false;
    heap.Exhausted = heap.Held > heap.GetLimit() / 8 * 7;
    heap.CheckAt = 0;
    ZEVRAHeapSync();
    return;
  }
  if (++TriggerCount < TriggerThreshold) return;
  TriggerCount = 0;
  if (!Busy() && ObjectCount < NextCycleAt && !(Instance && Instance->GCStress)) return;
  std::int64_t steps = std::max<std::uint32_t>(StepsPerTrigger, 1);
  if (PauseObjects > 0) steps = std::max<std::int64_t>(steps, std::min<std::int64_t>(24, PauseObjects / Budget()));
  for (std::int64_t i = 0; i < steps; ++i)
    if (!Step()) break;
}

void TZEVRAGarbageCollector::RequestForBytes(std::int64_t held) {
  if (!Instance) return;
  if (!Instance->Heap.Urgent && !Busy() &&
      held - HeldAfterCycle < std::max<std::int64_t>(HeldAfterCycle / 100 * GrowthPercent, MinimumGrowthBytes))
    return;
  // What the interpreter's trigger point compares (TZEVRACodeContext::Run).
  NextCycleAt = 0;
  Instance->ObjectCountAtLastTrigger = std::numeric_limits<std::int64_t>::min() / 4;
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
        RootCursor = 0;
        State = 1;
        break;
      case 1: {
        std::int64_t n = 0;
        while (RootCursor < Roots.size() && n < budget) {
          TZEVRAGarbageCollectorObject* root = Roots[RootCursor++];
          if (root->Colour != Black->Tag) {
            if (root->Colour) ListOf(root->Colour).Remove(root);
            Black->Push(root);
          }
          root->Mark();
          ++n;
        }
        LastStepWork += n;
        if (RootCursor < Roots.size()) return true;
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
          // The sweep and the propagation walk objects scattered over the
          // heap: fetch the next one while this one is handled.
          if (obj->Previous) __builtin_prefetch(obj->Previous);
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
        CompactProtected();
        bool rescued = false;
        for (TZEVRAGarbageCollectorObject* o : protected_) {
          if (o->Colour == White->Tag) {
            GrayIt(o);
            rescued = true;
          }
        }
        if (rescued) {
          State = 4;
          break;
        }
        // The white objects are dead: they go to Dying, the black ones become
        // the next cycle's white ones, and the empty list is Black. The sweep
        // then frees Dying in budgeted steps while the program runs on (it
        // cannot reach a dead object; its new objects join White, as while
        // idle).
        {
          TZEVRAGarbageCollectorObjectList* dead = White;
          White = Black;
          Black = Dying;
          Dying = dead;
          blackTag_ = Black->Tag;
        }
        sweepCursor_ = Dying->First;
        State = kSweepState;
        break;
      }
      case kSweepState: {
        // One walk finalizes every dying object and frees at once those
        // whose finalizer allows it (most: plain objects, arrays,
        // environments); the rest are freed once all are finalized.
        // (The next object is read after the finalizer, which may free
        // or move others.)
        TZEVRAPoolBatch batch;
        std::int64_t n = 0;
        for (TZEVRAGarbageCollectorObject* o = sweepCursor_; o; ++n) {
          if (n >= budget) {
            sweepCursor_ = o;
            LastStepWork += n;
            return true;
          }
          if (o->Next) __builtin_prefetch(o->Next);
          const bool atOnce = o->Finalize();
          TZEVRAGarbageCollectorObject* next = o->ListNext();
          if (atOnce) delete o;  // unlinks itself; next stays in Dying
          o = next;
        }
        sweepCursor_ = nullptr;
        for (; TZEVRAGarbageCollectorObject* o = Dying->First; ++n) {
          if (n >= budget) {
            LastStepWork += n;
            return true;
          }
          if (o->Next) __builtin_prefetch(o->Next);
          delete o;  // each destructor unlinks itself
        }
        LastStepWork += n;
        State = kSweepState + 1;
        break;
      }
      default:
        State = 0;
        NextCycleAt = ObjectCount + std::max<std::int64_t>(ObjectCount * GrowthPercent / 100, MinimumGrowth);
        if (Instance) {
          ZEVRAHeapSync();
          HeldAfterCycle = Instance->Heap.Held;
        }
        // Append buffers whose room went unused since the last cycle give
        // it back.
        if (Instance) Instance->StringRoom.Trim();
        return false;
    }
  }
}

void TZEVRAGarbageCollector::CollectUnreachable() {
  if (Busy()) CollectAll();
  CollectAll();
}

void TZEVRAGarbageCollector::CollectAll() {
  // (Called by hosts too: what the sweep frees goes back to the instance's
  // account.)
  TZEVRAHeapScope heap(Instance ? &Instance->Heap : ZEVRACurrentHeapAccount());
  while (Step()) {
  }
}

}  // namespace gd::script
