// The collector: phase budgets, root restarts, protection, whole and
// partial cycles, the write barrier, and function-literal containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "script/core/ZEVRAASTNodes.h"
#include "script/compiler/ZEVRAParser.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAKeyIDs.h"
#include "script/core/ZEVRAGarbageCollector.h"
#include "script/core/ZEVRAObject.h"

namespace {

using namespace gd::script;

// A collected object with outgoing references and a liveness flag.
class TestObject : public TZEVRAGarbageCollectorObject {
 public:
  TestObject(TZEVRA* instance, bool* alive = nullptr) : TZEVRAGarbageCollectorObject(instance), alive_(alive) {
    instance->GarbageCollector->Add(this);
    if (alive_) *alive_ = true;
  }
  ~TestObject() override {
    if (alive_) *alive_ = false;
  }
  void Mark() override {
    for (TestObject* r : Refs) Instance->GarbageCollector->GrayIt(r);
  }
  bool Finalize() override {
    Refs.clear();
    return FreeAtOnce;
  }
  void Store(TestObject* r) {
    Refs.push_back(nullptr);
    StoreObject(Instance->GarbageCollector.get(), Refs.back(), r);
  }
  std::vector<TestObject*> Refs;
  bool FreeAtOnce = false;

 private:
  bool* alive_;
};

TEST(ZEVRAGarbageCollector, BudgetsFollowTheObjectCount) {
  TZEVRA instance;
  TZEVRAGarbageCollector& gc = *instance.GarbageCollector;
  EXPECT_EQ(gc.Budget(), 256);
  auto* root = new TestObject(&instance);
  // The plain pacing: half the live heap between cycles, StepsPerTrigger steps a trigger.
  gc.MinimumGrowth = 1024;
  gc.GrowthPercent = 50;
  gc.BudgetFactor = 25;
  gc.PauseObjects = 0;
  gc.AddRoot(root);
  for (int i = 1; i < 1000; ++i) root->Refs.push_back(new TestObject(&instance));
  EXPECT_EQ(gc.ObjectCount, 1000);
  EXPECT_EQ(gc.Budget(), 256);
  for (int i = 1000; i < 10000; ++i) root->Refs.push_back(new TestObject(&instance));
  EXPECT_EQ(gc.Budget(), 976);  // (25 × 10000) div 256
  // Roots take one unit, then propagation handles the budget and stops.
  EXPECT_TRUE(gc.Step());
  EXPECT_EQ(gc.State, 4);
  EXPECT_EQ(gc.LastStepWork, 1 + 976);
  EXPECT_TRUE(gc.Step());
  EXPECT_EQ(gc.LastStepWork, 976);
  gc.BudgetFactor = 0;  // floor of 256
  EXPECT_TRUE(gc.Step());
  EXPECT_EQ(gc.LastStepWork, 256);
  gc.CollectAll();
  EXPECT_EQ(gc.ObjectCount, 10000);
  // An idle collector waits until the heap grew by half of what the sweep
  // left: triggers do nothing before.
  EXPECT_EQ(gc.NextCycleAt, 15000);
  for (int i = 0; i < 10; ++i) gc.TriggerCollect();
  EXPECT_EQ(gc.State, 0);
  EXPECT_FALSE(gc.Marking());
  // Objects made while idle are white; the next cycle frees those that
  // nothing reaches, and keeps those stored into a live object.
  std::vector<TestObject*> kept;
  for (int i = 0; i < 5000; ++i) {
    auto* o = new TestObject(&instance);
    EXPECT_EQ(o->ColourList(), gc.White);
    if (i % 2 == 0) root->Store(o);
  }
  // Trigger threshold: a step every third trigger; within a cycle a trigger
  // runs StepsPerTrigger steps.
  gc.TriggerThreshold = 3;
  gc.BudgetFactor = 25;
  gc.StepsPerTrigger = 2;
  gc.TriggerCollect();
  gc.TriggerCollect();
  EXPECT_EQ(gc.State, 0);
  gc.TriggerCollect();
  EXPECT_NE(gc.State, 0);
  EXPECT_TRUE(gc.Marking());
  EXPECT_EQ(gc.LastStepWork, 1464);  // the second step: (25 × 15000) div 256
  gc.CollectAll();
  EXPECT_EQ(gc.ObjectCount, 12500);
  EXPECT_EQ(gc.NextCycleAt, 12500 + 6250);
}

TEST(ZEVRAGarbageCollector, WholeAndPartialCyclesFreeWhatNothingReaches) {
  TZEVRA instance;
  TZEVRAGarbageCollector& gc = *instance.GarbageCollector;
  bool kept = false, lost = false, cycleA = false, cycleB = false;
  auto* root = new TestObject(&instance, &kept);
  gc.AddRoot(root);
  new TestObject(&instance, &lost);
  auto* a = new TestObject(&instance, &cycleA);
  auto* b = new TestObject(&instance, &cycleB);
  a->Refs.push_back(b);
  b->Refs.push_back(a);
  // Objects made while the collector is idle are white: the next cycle
  // (a whole one, from idle) frees what nothing reaches, cycles included.
  EXPECT_FALSE(gc.Marking());
  gc.CollectAll();
  EXPECT_EQ(gc.State, 0);
  EXPECT_TRUE(kept);
  EXPECT_FALSE(lost || cycleA || cycleB);
  EXPECT_EQ(gc.ObjectCount, 1);

  // Mid-cycle CollectAll finishes that cycle only: an object made during it
  // is gray and survives; the next cycle frees it.
  for (int i = 0; i < 2000; ++i) root->Refs.push_back(new TestObject(&instance));
  gc.CollectAll();
  ASSERT_TRUE(gc.Step());
  bool late = false;
  new TestObject(&instance, &late);
  gc.CollectAll();
  EXPECT_EQ(gc.State, 0);
  EXPECT_TRUE(late);
  gc.CollectAll();
  EXPECT_FALSE(late);
}

TEST(ZEVRAGarbageCollector, TheSweepRunsInStepsBesideTheProgram) {
  TZEVRA instance;
  TZEVRAGarbageCollector& gc = *instance.GarbageCollector;
  auto* root = new TestObject(&instance);
  gc.AddRoot(root);
  gc.BudgetFactor = 0;  // steps of 256 objects: the sweep's of 256 too
  for (int i = 0; i < 3000; ++i) root->Refs.push_back(new TestObject(&instance));
  // 2,000 dead objects: a third freed at once, the rest after every one is finalized.
  std::vector<std::unique_ptr<bool>> dead;
  for (int i = 0; i < 2000; ++i) {
    dead.push_back(std::make_unique<bool>());
    (new TestObject(&instance, dead.back().get()))->FreeAtOnce = i % 3 == 0;
  }
  while (!gc.Sweeping()) ASSERT_TRUE(gc.Step());
  // Sweeping is not marking: new objects are white, the write barrier rests.
  EXPECT_FALSE(gc.Marking());
  EXPECT_TRUE(gc.Busy());
  bool made = false, stored = false;
  new TestObject(&instance, &made);
  auto* kept = new TestObject(&instance, &stored);
  EXPECT_EQ(kept->ColourList(), gc.White);
  root->Store(kept);
  gc.AddRoot(new TestObject(&instance));  // does not restart a cycle whose marking is over
  int steps = 0;
  while (gc.Step()) {
    ++steps;
    EXPECT_EQ(gc.LastStepWork, 256);
  }
  EXPECT_GE(steps, 2000 / 256);
  EXPECT_TRUE(std::none_of(dead.begin(), dead.end(), [](const auto& alive) { return *alive; }));
  EXPECT_EQ(gc.ObjectCount, 1 + 3000 + 3);
  // The objects made while sweeping are in the next cycle, which frees the
  // one that nothing reaches.
  EXPECT_FALSE(gc.Busy());
  gc.CollectAll();
  EXPECT_FALSE(made);
  EXPECT_TRUE(stored);
  // The instance's end frees a sweep under way.
  for (int i = 0; i < 1000; ++i) new TestObject(&instance);
  while (!gc.Sweeping()) ASSERT_TRUE(gc.Step());
}

TEST(ZEVRAGarbageCollector, AddRootRestartsTheCycleAndProtectionRescues) {
  TZEVRA instance;
  TZEVRAGarbageCollector& gc = *instance.GarbageCollector;
  auto* root = new TestObject(&instance);
  gc.AddRoot(root);
  for (int i = 0; i < 3000; ++i) root->Refs.push_back(new TestObject(&instance));
  bool later = false, child = false;
  auto* second = new TestObject(&instance, &later);
  second->Refs.push_back(new TestObject(&instance, &child));
  {
    TZEVRAProtect keep(second);  // made while idle, so white: protection keeps it through this cycle
    gc.CollectAll();             // everything is white now
  }
  ASSERT_TRUE(gc.Step());
  ASSERT_EQ(gc.State, 4);
  gc.AddRoot(second);
  EXPECT_EQ(gc.State, 0);
  gc.CollectAll();
  EXPECT_TRUE(later && child);
  gc.CollectAll();
  EXPECT_TRUE(later && child);

  // Protection: an object only a native local holds survives while protected.
  bool local = false;
  auto* held = new TestObject(&instance, &local);
  {
    TZEVRAProtect protect(held);
    gc.CollectAll();
    gc.CollectAll();
    gc.CollectAll();
    EXPECT_TRUE(local);
    EXPECT_EQ(held->ProtectCount, 1);
  }
  gc.CollectAll();
  gc.CollectAll();
  EXPECT_FALSE(local);
}

// Protection in any order: nested counts, release first-in first-out (as a
// native holder of many values does), the list dropping released objects
// as it grows, and an object freed by its owner while still listed.
TEST(ZEVRAGarbageCollector, ProtectionHoldsInAnyReleaseOrder) {
  TZEVRA instance;
  TZEVRAGarbageCollector& gc = *instance.GarbageCollector;
  constexpr int kCount = 5000;
  std::vector<TestObject*> objects;
  auto alive = std::make_unique<bool[]>(kCount);
  for (int i = 0; i < kCount; ++i) objects.push_back(new TestObject(&instance, &alive[i]));
  for (TestObject* o : objects) o->IncRef();
  objects[7]->IncRef();  // twice
  gc.CollectAll();
  gc.CollectAll();
  EXPECT_EQ(gc.ObjectCount, kCount);
  // Release the first half, oldest first, and protect them again and again
  // (the list must not grow with the repetitions).
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < kCount / 2; ++i) objects[i]->DecRef();
    for (int i = 0; i < kCount / 2; ++i) objects[i]->IncRef();
  }
  for (int i = 0; i < kCount / 2; ++i) objects[i]->DecRef();
  gc.CollectAll();
  gc.CollectAll();
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(alive[i], i >= kCount / 2 || i == 7) << i;
  EXPECT_EQ(objects[7]->ProtectCount, 1);
  // A protected object freed by its owner outside a sweep leaves the list.
  delete objects[kCount - 1];
  EXPECT_FALSE(alive[kCount - 1]);
  for (int i = kCount / 2; i < kCount - 1; ++i) objects[i]->DecRef();
  objects[7]->DecRef();
  gc.CollectAll();
  gc.CollectAll();
  EXPECT_EQ(gc.ObjectCount, 0);
}

TEST(ZEVRAGarbageCollector, WriteBarrierKeepsAnObjectMovedIntoABlackOne) {
  TZEVRA instance;
  TZEVRAGarbageCollector& gc = *instance.GarbageCollector;
  auto* root = new TestObject(&instance);
  gc.AddRoot(root);
  // The holder is grayed first, so the LIFO propagation reaches it last.
  auto* holder = new TestObject(&instance);
  root->Refs.push_back(holder);
  for (int i = 0; i < 1000; ++i) root->Refs.push_back(new TestObject(&instance));
  bool movedAlive = false;
  auto* moved = new TestObject(&instance, &movedAlive);
  holder->Refs.push_back(moved);
  gc.CollectAll();
  gc.CollectAll();  // all of them white again
  ASSERT_TRUE(gc.Step());
  ASSERT_EQ(gc.State, 4);
  ASSERT_TRUE(gc.Black->Contains(root));
  ASSERT_TRUE(gc.Gray->Contains(holder));
  ASSERT_TRUE(gc.White->Contains(moved));
  // Move the white object from the unscanned holder into the black root.
  root->Store(moved);
  holder->Refs.clear();
  EXPECT_TRUE(gc.Gray->Contains(moved));
  gc.CollectAll();
  EXPECT_TRUE(movedAlive);
  gc.CollectAll();
  EXPECT_TRUE(movedAlive);
}

// The sweep frees the objects whose finalizer allows it during its walk and
// the others after it: a finalizer that waits may still read every other
// dying object that waits, whatever their order in the white list.
TEST(ZEVRAGarbageCollector, TheSweepFinalizesEveryWaitingObjectBeforeFreeingOne) {
  class Watcher : public TestObject {
   public:
    Watcher(TZEVRA* instance, bool* alive, const std::vector<const bool*>* waiting, int* violations)
        : TestObject(instance, alive), waiting_(waiting), violations_(violations) {}
    bool Finalize() override {
      for (const bool* alive : *waiting_)
        if (!*alive) ++*violations_;
      return TestObject::Finalize();
    }

   private:
    const std::vector<const bool*>* waiting_;
    int* violations_;
  };
  // (Declared before the instance: the kept objects use them until it ends.)
  constexpr int kCount = 600;
  std::vector<const bool*> waiting;
  auto alive = std::make_unique<bool[]>(kCount);
  int violations = 0;
  TZEVRA instance;
  TZEVRAGarbageCollector& gc = *instance.GarbageCollector;
  auto* root = new TestObject(&instance);
  gc.AddRoot(root);
  // Waiting and at-once objects interleaved in the white list, every third
  // one kept; each dying one holds the next so that marking has work too.
  std::vector<TestObject*> all;
  for (int i = 0; i < kCount; ++i) {
    if (i % 2 == 0) {
      auto* w = new Watcher(&instance, &alive[i], &waiting, &violations);
      all.push_back(w);
      if (i % 3 != 0) waiting.push_back(&alive[i]);
    } else {
      auto* o = new TestObject(&instance, &alive[i]);
      o->FreeAtOnce = true;
      all.push_back(o);
    }
  }
  for (int i = 0; i < kCount; ++i) all[i]->Refs.push_back(all[(i + 1) % kCount]);
  for (int i = 0; i < kCount; i += 3) {
    all[i]->Refs.clear();  // kept ones hold nothing
    root->Refs.push_back(all[i]);
  }
  gc.CollectAll();
  EXPECT_EQ(violations, 0);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(alive[i], i % 3 == 0) << i;
  EXPECT_EQ(gc.ObjectCount, 1 + kCount / 3);
  waiting.clear();  // the kept watchers look at nothing when the instance ends
}

// Objects and their prototype dying in one sweep, in either order of the
// white list and with users of users: whichever goes first leaves the
// other's prototype links consistent (the sanitizer trees check the reads).
TEST(ZEVRAGarbageCollector, ObjectsAndTheirPrototypeGoInEitherOrder) {
  for (const bool prototypeFirst : {true, false}) {
    for (const bool prototypeLives : {false, true}) {
      SCOPED_TRACE(testing::Message() << "prototype first " << prototypeFirst << ", lives " << prototypeLives);
      TZEVRA instance;
      TZEVRAGarbageCollector& gc = *instance.GarbageCollector;
      const TZEVRAValue number = TZEVRAValue::Number(1);
      auto makePrototype = [&] {
        auto* p = new TZEVRAObject(&instance);
        gc.Add(p);
        p->OverwriteData(u"shared", number, 7);
        return p;
      };
      TZEVRAObject* prototype = prototypeFirst ? makePrototype() : nullptr;
      std::vector<TZEVRAObject*> users;
      if (!prototypeFirst) prototype = new TZEVRAObject(&instance);  // added below, after its users
      for (int i = 0; i < 200; ++i) {
        auto* u = new TZEVRAObject(&instance, prototype);
        gc.Add(u);
        u->OverwriteData(u"own", number, 7);
        users.push_back(u);
        // A user of the user: its structure depends on both.
        auto* g = new TZEVRAObject(&instance, u);
        gc.Add(g);
      }
      if (!prototypeFirst) {
        gc.Add(prototype);
        prototype->OverwriteData(u"shared", number, 7);
      }
      if (prototypeLives) gc.AddRoot(prototype);
      gc.CollectAll();
      gc.CollectAll();
      if (prototypeLives) {
        EXPECT_EQ(gc.ObjectCount, 1);
        int remaining = 0;
        prototype->ForEachPrototypeUser([&](TZEVRAObject*) { ++remaining; });
        EXPECT_EQ(remaining, 0);
        TZEVRAValue v;
        EXPECT_TRUE(prototype->Get(u"shared", v));
      } else {
        EXPECT_EQ(gc.ObjectCount, 0);
      }
    }
  }
}

TEST(ZEVRAGarbageCollector, FunctionLiteralContainersLiveWhileAProgramReachesThem) {
  TZEVRA instance;
  TZEVRAGarbageCollector& gc = *instance.GarbageCollector;
  TZEVRAParser parser(instance);
  parser.Lexer().SetSource("function f() { return function () { return {get x() { return 1; }}; }; }\n"
                           "var g = function () {};");
  TZEVRAASTNode* program = parser.Parse(false, false);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(gc.ObjectCount, 4);  // f, the inner expression, the getter, g
  instance.LivePrograms.insert(static_cast<TZEVRAASTNodeProgram*>(program));
  gc.CollectAll();
  gc.CollectAll();
  gc.CollectAll();
  EXPECT_EQ(gc.ObjectCount, 4);
  instance.LivePrograms.clear();
  DestroyTree(program);  // the containers stay with the collector
  EXPECT_EQ(gc.ObjectCount, 4);
  gc.CollectAll();
  gc.CollectAll();
  EXPECT_EQ(gc.ObjectCount, 0);
}

// The instance's end finalizes the containers the collector still holds:
// with the collector going, a container's tree frees its nested containers
// itself, so the walk must not keep a pointer to one across a finalizer.
TEST(ZEVRAGarbageCollector, TheInstanceFreesNestedContainersItStillHolds) {
  for (const char* source : {"function f() { return function () { return function () { return {get x() { return 1; }}; }; }; }",
                             "var a = function () {}, b = function () { return function () {}; };"}) {
    SCOPED_TRACE(source);
    TZEVRA instance;
    TZEVRAParser parser(instance);
    parser.Lexer().SetSource(source);
    TZEVRAASTNode* program = parser.Parse(false, false);
    ASSERT_NE(program, nullptr);
    EXPECT_GT(instance.GarbageCollector->ObjectCount, 1);
    DestroyTree(program);  // the containers stay with the collector until the instance ends
  }
}

// The collector's end in the middle of a cycle: objects new (never added),
// white, gray and black, some freed at once and some waiting. Each is
// finalized once and freed once, and every waiting one is still there when
// any finalizer runs.
TEST(ZEVRAGarbageCollector, TheEndMidCycleFinalizesAndFreesEveryObjectOnce) {
  struct Counts {
    std::vector<int> finalized, freed;
    std::vector<int> waiting;  // indices of objects whose finalizer waits
    int violations = 0;
  };
  class Counted : public TZEVRAGarbageCollectorObject {
   public:
    Counted(TZEVRA* instance, Counts* counts, bool add, bool atOnce)
        : TZEVRAGarbageCollectorObject(instance), counts_(counts), index_(static_cast<int>(counts->finalized.size())),
          atOnce_(atOnce) {
      counts->finalized.push_back(0);
      counts->freed.push_back(0);
      if (!atOnce) counts->waiting.push_back(index_);
      if (add) instance->GarbageCollector->Add(this);
    }
    ~Counted() override { ++counts_->freed[index_]; }
    void Mark() override {
      for (Counted* r : Refs) Instance->GarbageCollector->GrayIt(r);
    }
    bool Finalize() override {
      ++counts_->finalized[index_];
      for (int w : counts_->waiting)
        if (counts_->freed[w] != 0) ++counts_->violations;
      return atOnce_;
    }
    std::vector<Counted*> Refs;

   private:
    Counts* counts_;
    int index_;
    bool atOnce_;
  };
  Counts counts;
  {
    TZEVRA instance;
    TZEVRAGarbageCollector& gc = *instance.GarbageCollector;
    gc.BudgetFactor = 0;  // steps of 256 objects
    auto* root = new Counted(&instance, &counts, true, true);
    gc.AddRoot(root);
    for (int i = 0; i < 3000; ++i) {
      auto* o = new Counted(&instance, &counts, true, i % 4 == 0);
      if (i % 2 == 0) root->Refs.push_back(o);  // the others stay white
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(gc.Step());
    ASSERT_TRUE(gc.Marking());
    ASSERT_FALSE(gc.Gray->Empty());
    ASSERT_FALSE(gc.Black->Empty());
    ASSERT_FALSE(gc.White->Empty());
    new Counted(&instance, &counts, true, false);   // gray: made while marking
    new Counted(&instance, &counts, false, false);  // new: never added
    new Counted(&instance, &counts, false, true);
  }
  EXPECT_EQ(counts.violations, 0);
  for (std::size_t i = 0; i < counts.finalized.size(); ++i) {
    EXPECT_EQ(counts.finalized[i], 1) << i;
    EXPECT_EQ(counts.freed[i], 1) << i;
  }
}

// A sweep frees its objects, their property records and index tables
// through a batch of the pool: once the garbage is collected, exactly the
// blocks it held are back (none kept, none given back twice), with more
// garbage than a batch holds, and also when the instance ends mid-cycle.
TEST(ZEVRAGarbageCollector, ASweepGivesEveryBlockOfItsGarbageBackOnce) {
  const auto inUse = [] { return ZEVRAPoolStatisticsNow().BlocksInUse; };
  for (const bool endMidCycle : {false, true}) {
    SCOPED_TRACE(endMidCycle ? "the instance ends mid-cycle" : "collected");
    const std::int64_t beforeInstance = inUse();
    {
      TZEVRA instance;
      TZEVRAGarbageCollector& gc = *instance.GarbageCollector;
      auto* root = new TZEVRAObject(&instance);
      gc.AddRoot(root);
      root->OverwriteData(u"kept", TZEVRAValue::Number(0), 7);
      // The keys the garbage uses are interned first: the instance keeps
      // their strings (pool blocks too), the garbage does not hold them.
      for (std::uint32_t k = 0; k < 20; ++k) instance.KeyIDManager->Get(u"p" + ArrayIndexToString(k));
      gc.CollectAll();
      gc.CollectAll();
      const std::int64_t before = inUse();
      const std::int64_t objects = gc.ObjectCount;
      // Garbage in more than one batch: objects with a few properties (the
      // last ones with enough keys for a larger index table), a chain of
      // prototypes among them.
      TZEVRAObject* previous = nullptr;
      for (int i = 0; i < 3000; ++i) {
        auto* o = new TZEVRAObject(&instance, i % 10 == 0 ? nullptr : previous);
        gc.Add(o);
        const int properties = i < 2900 ? 1 + i % 4 : 20;
        for (int k = 0; k < properties; ++k)
          o->OverwriteData(u"p" + ArrayIndexToString(static_cast<std::uint32_t>(k)), TZEVRAValue::Number(k), 7);
        previous = o;
      }
      ASSERT_EQ(gc.ObjectCount, objects + 3000);
      if (endMidCycle) {
        // A live chain of prototypes keeps marking busy for a few steps.
        TZEVRAObject* link = nullptr;
        for (int i = 0; i < 2000; ++i) {
          link = new TZEVRAObject(&instance, link);
          gc.Add(link);
        }
        TZEVRAValue v;
        v.ValueType = vkObject;
        v.Obj = link;
        root->OverwriteData(u"chain", v, 7);
        gc.BudgetFactor = 0;
        ASSERT_TRUE(gc.Step());  // the instance's end frees them all
      } else {
        gc.CollectAll();
        gc.CollectAll();
        EXPECT_EQ(gc.ObjectCount, objects);
        if (ZEVRAPoolEnabled()) {
          EXPECT_EQ(inUse(), before);
        }
      }
    }
    if (ZEVRAPoolEnabled()) {
      EXPECT_EQ(inUse(), beforeInstance);
    }
  }
}

// Without a garbage collector (the instance's end, after the collector), a
// collected object joins the instance's collector list, which the same
// header word then names: protection, graying and the object's end leave
// that list consistent and reach no garbage collector.
TEST(ZEVRAGarbageCollector, AnObjectInTheCollectorListHasNoGarbageCollector) {
  class Plain : public TZEVRAGarbageCollectorObject {
   public:
    using TZEVRAGarbageCollectorObject::TZEVRAGarbageCollectorObject;
  };
  TZEVRA instance;
  instance.GarbageCollector.reset();
  const std::int64_t before = instance.Collector->Count;
  auto* a = new Plain(&instance);
  auto* b = new Plain(&instance);
  EXPECT_EQ(instance.Collector->Count, before + 2);
  EXPECT_EQ(instance.Collector->Last, b);
  EXPECT_EQ(a->ColourList(), nullptr);
  a->IncRef();
  a->GrayIt();
  a->DecRef();
  EXPECT_FALSE(a->ProtectListed);
  delete a;
  EXPECT_EQ(instance.Collector->Count, before + 1);
  EXPECT_EQ(instance.Collector->Last, b);
  delete b;
  EXPECT_EQ(instance.Collector->Count, before);
}

// The block pool: blocks of every size class are distinct, aligned and
// writable; a freed block is handed out again before fresh memory; chunks
// that empty are kept for reuse, and a region whose chunks all emptied goes
// back once the kept chunks outnumber those in use by more than the slack
// (64 here).
TEST(ZEVRABlockPool, ReusesFreedBlocksAndGivesEmptyRegionsBack) {
  TZEVRABlockPool pool(64);
  std::vector<std::pair<void*, std::size_t>> blocks;
  for (std::size_t size = 1; size <= TZEVRABlockPool::kMaxBlock; size += 7) {
    void* b = pool.Allocate(size);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u);
    std::memset(b, static_cast<int>(size & 0xFF), size);
    blocks.emplace_back(b, size);
  }
  for (auto& [b, size] : blocks)  // no block overlapped another
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(static_cast<unsigned char*>(b)[i], size & 0xFF);
  EXPECT_EQ(pool.Statistics().BlocksInUse, static_cast<std::int64_t>(blocks.size()));
  for (auto& [b, size] : blocks) pool.Free(b);
  EXPECT_EQ(pool.Statistics().BlocksInUse, 0);
  EXPECT_EQ(pool.Statistics().ChunksInUse, 0);

  void* a = pool.Allocate(240);
  pool.Free(a);
  EXPECT_EQ(pool.Allocate(240), a);  // the freed block first
  pool.Free(a);

  // Fill 3 regions (64 chunks of 64 KiB each) with 1 KiB blocks.
  const std::size_t perChunk = (TZEVRABlockPool::kChunkSize - 64) / 1024;
  std::vector<void*> big;
  for (std::size_t i = 0; i < perChunk * 64 * 3; ++i) big.push_back(pool.Allocate(1024));
  TZEVRAPoolStatistics s = pool.Statistics();
  EXPECT_EQ(s.ChunksInUse, 64 * 3);
  const std::int64_t mapped = s.RegionsMapped;
  // Freeing everything empties whole regions; with nothing in use, all but
  // 64 + 1 kept chunks' worth of regions go back.
  for (void* b : big) pool.Free(b);
  s = pool.Statistics();
  EXPECT_EQ(s.ChunksInUse, 0);
  EXPECT_GE(s.RegionsReleased, 1);
  EXPECT_LT(s.RegionsMapped, mapped);
  EXPECT_LE(s.ChunksKept, 64 + 64);
  // Kept and fresh chunks serve new blocks again.
  for (std::size_t i = 0; i < perChunk * 64 * 2; ++i) big[i] = pool.Allocate(1024);
  for (std::size_t i = 0; i < perChunk * 64 * 2; ++i) pool.Free(big[i]);
  EXPECT_EQ(pool.Statistics().BlocksInUse, 0);
}

// A thread's cache: the blocks it hands out are distinct and come from
// runs the pool counts as in use; its own frees are handed out again first
// (most recent first) and past kHotBlocks go back to the pool; Flush gives
// every block back, the unused tails of its runs too, so every chunk
// empties.
TEST(ZEVRABlockPool, ACacheHandsOutRunsAndGivesEverythingBackOnFlush) {
  TZEVRABlockPool pool(64);
  {
    TZEVRAPoolCache cache(pool);
    std::vector<std::pair<void*, std::size_t>> blocks;
    for (std::size_t size : {1, 16, 17, 100, 240, 1024})
      for (int i = 0; i < 5000; ++i) {
        void* b = cache.Allocate(size);
        std::memset(b, static_cast<int>(size & 0xFF), size);
        blocks.emplace_back(b, size);
      }
    for (auto& [b, size] : blocks)  // no block overlapped another
      for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(static_cast<unsigned char*>(b)[i], size & 0xFF);
    // Handed out plus held equals what the pool handed to the cache.
    EXPECT_EQ(pool.Statistics().BlocksInUse, static_cast<std::int64_t>(blocks.size()) + cache.Blocks());

    void* last = blocks.back().first;
    cache.Free(last, 1024);
    EXPECT_EQ(cache.Allocate(1017), last);  // its own free first (same class)
    // More frees of one class than the cache keeps: the surplus goes back.
    const std::int64_t inUse = pool.Statistics().BlocksInUse;
    for (int i = 0; i < 2 * TZEVRAPoolCache::kHotBlocks; ++i) cache.Free(blocks[static_cast<std::size_t>(i)].first, 1);
    EXPECT_LT(pool.Statistics().BlocksInUse, inUse);
    for (std::size_t i = static_cast<std::size_t>(2 * TZEVRAPoolCache::kHotBlocks); i < blocks.size(); ++i)
      cache.Free(blocks[i].first, blocks[i].second);
    cache.Flush();
    EXPECT_EQ(cache.Blocks(), 0);
    EXPECT_EQ(pool.Statistics().BlocksInUse, 0);
    EXPECT_EQ(pool.Statistics().ChunksInUse, 0);
    // A fresh run after the flush: one block taken from a whole chunk, and
    // the chunk empty again once the cache ends.
    cache.Free(cache.Allocate(48), 48);
  }
  EXPECT_EQ(pool.Statistics().BlocksInUse, 0);
  EXPECT_EQ(pool.Statistics().ChunksInUse, 0);
}

// Threads sharing one pool (each engine instance runs on its own thread, all
// with the process's pool): every block a thread holds keeps what the thread
// wrote, and the counts come back to zero.
TEST(ZEVRABlockPool, ThreadsSharingThePoolNeverGetTheSameBlock) {
  TZEVRABlockPool pool;
  constexpr int kThreads = 4;
  std::vector<int> damaged(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pool, &damaged, t] {
      std::vector<std::pair<unsigned char*, std::size_t>> held;
      std::uint32_t random = 12345u + static_cast<std::uint32_t>(t);
      for (int step = 0; step < 20000; ++step) {
        random = random * 1103515245u + 12345u;
        const std::size_t size = 16 + (random >> 8) % 500;
        if (held.size() < 64 && (random & 0x30000) != 0) {
          auto* b = static_cast<unsigned char*>(pool.Allocate(size));
          std::memset(b, t + 1, size);
          held.emplace_back(b, size);
        } else if (!held.empty()) {
          auto [b, n] = held[(random >> 4) % held.size()];
          for (std::size_t i = 0; i < n; ++i)
            if (b[i] != t + 1) ++damaged[static_cast<std::size_t>(t)];
          pool.Free(b);
          held.erase(std::find(held.begin(), held.end(), std::make_pair(b, n)));
        }
      }
      for (auto [b, n] : held) pool.Free(b);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(damaged, std::vector<int>(kThreads, 0));
  EXPECT_EQ(pool.Statistics().BlocksInUse, 0);
  EXPECT_EQ(pool.Statistics().ChunksInUse, 0);
}

// Frees within a batch wait until the outermost batch ends, or until it is
// full and another free comes, and then go back once each: the pool's
// count of blocks in use tells. Nested batches join the outer one.
TEST(ZEVRABlockPool, BatchedFreesGoBackTogetherWhenTheBatchEnds) {
  if (!ZEVRAPoolEnabled()) GTEST_SKIP() << "blocks bypass the pool in this build";
  constexpr auto kCapacity = static_cast<std::int64_t>(TZEVRAPoolBatch::kCapacity);
  struct Case {
    std::int64_t Blocks;
    bool Nested;
  };
  for (const Case c : {Case{1, false}, Case{kCapacity, false}, Case{kCapacity + 1, true}, Case{5 * kCapacity + 7, true}}) {
    SCOPED_TRACE(testing::Message() << c.Blocks << " blocks, nested " << c.Nested);
    const std::int64_t before = ZEVRAPoolStatisticsNow().BlocksInUse;
    std::vector<std::pair<void*, std::size_t>> blocks;
    for (std::int64_t i = 0; i < c.Blocks; ++i) {
      const std::size_t size = 16 + 16 * static_cast<std::size_t>(i % 9);
      blocks.emplace_back(ZEVRAPoolAllocate(size), size);
    }
    EXPECT_EQ(ZEVRAPoolStatisticsNow().BlocksInUse, before + c.Blocks);
    {
      TZEVRAPoolBatch batch;
      {
        std::optional<TZEVRAPoolBatch> inner;
        if (c.Nested) inner.emplace();
        for (auto [b, size] : blocks) ZEVRAPoolFree(b, size);
      }
      // Waiting: what the last fill left.
      EXPECT_EQ(ZEVRAPoolStatisticsNow().BlocksInUse, before + (c.Blocks - 1) % kCapacity + 1);
    }
    EXPECT_EQ(ZEVRAPoolStatisticsNow().BlocksInUse, before);
  }
}

// Threads freeing through their own batches while others allocate and free
// one at a time: no block is handed to two holders, and all come back.
TEST(ZEVRABlockPool, ThreadsWithBatchesNeverShareABlock) {
  constexpr int kThreads = 4;
  const std::int64_t before = ZEVRAPoolStatisticsNow().BlocksInUse;
  std::vector<int> damaged(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&damaged, t] {
      std::uint32_t random = 777u + static_cast<std::uint32_t>(t);
      for (int round = 0; round < 40; ++round) {
        std::vector<std::pair<unsigned char*, std::size_t>> held;
        for (int i = 0; i < 700; ++i) {
          random = random * 1103515245u + 12345u;
          const std::size_t size = 16 + (random >> 8) % 300;
          auto* b = static_cast<unsigned char*>(ZEVRAPoolAllocate(size));
          std::memset(b, t + 1, size);
          held.emplace_back(b, size);
        }
        for (auto [b, n] : held)
          for (std::size_t i = 0; i < n; ++i)
            if (b[i] != t + 1) ++damaged[static_cast<std::size_t>(t)];
        if (t % 2 == 0) {
          TZEVRAPoolBatch batch;
          for (auto [b, n] : held) ZEVRAPoolFree(b, n);
        } else {
          for (auto [b, n] : held) ZEVRAPoolFree(b, n);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(damaged, std::vector<int>(kThreads, 0));
  if (ZEVRAPoolEnabled()) {
    EXPECT_EQ(ZEVRAPoolStatisticsNow().BlocksInUse, before);
  }
}

}  // namespace
