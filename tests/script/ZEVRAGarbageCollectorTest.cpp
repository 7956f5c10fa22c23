// The collector: phase budgets, root restarts, protection, whole and
// partial cycles, the write barrier, and function-literal containers.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "script/compiler/ZEVRAASTNodes.h"
#include "script/compiler/ZEVRAParser.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAGarbageCollector.h"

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
  void Finalize() override { Refs.clear(); }
  void Store(TestObject* r) {
    Refs.push_back(nullptr);
    StoreObject(Instance->GarbageCollector.get(), Refs.back(), r);
  }
  std::vector<TestObject*> Refs;

 private:
  bool* alive_;
};

TEST(ZEVRAGarbageCollector, BudgetsFollowTheObjectCount) {
  TZEVRA instance;
  TZEVRAGarbageCollector& gc = *instance.GarbageCollector;
  EXPECT_EQ(gc.Budget(), 256);
  auto* root = new TestObject(&instance);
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
  // Trigger threshold: a step every third trigger.
  gc.TriggerThreshold = 3;
  gc.TriggerCollect();
  gc.TriggerCollect();
  EXPECT_EQ(gc.State, 0);
  gc.TriggerCollect();
  EXPECT_NE(gc.State, 0);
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
  // New objects are gray: they survive the cycle they were made in.
  gc.CollectAll();
  EXPECT_TRUE(lost && cycleA && cycleB);
  EXPECT_EQ(gc.State, 0);
  gc.CollectAll();  // idle: one whole cycle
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

TEST(ZEVRAGarbageCollector, AddRootRestartsTheCycleAndProtectionRescues) {
  TZEVRA instance;
  TZEVRAGarbageCollector& gc = *instance.GarbageCollector;
  auto* root = new TestObject(&instance);
  gc.AddRoot(root);
  for (int i = 0; i < 3000; ++i) root->Refs.push_back(new TestObject(&instance));
  bool later = false, child = false;
  auto* second = new TestObject(&instance, &later);
  second->Refs.push_back(new TestObject(&instance, &child));
  gc.CollectAll();  // everything is white now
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

}  // namespace
