/*
 * Pins down how the object lists index, grow, own and delete their items, then covers the track,
 * pattern and order classes built on them and a few free helper functions. Plain lists only refer
 * to their items, so those tests fill them with stack objects or keep the items in unique_ptrs.
 * For owning lists, a counter raised by constructors and lowered by destructors shows when an item
 * is really deleted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "project/EnginePattern.h"
#include "project/EngineTrack.h"
#include "project/VexaClass.h"

namespace {

using namespace gd;

// Counts live instances so that tests see which items a list deleted.
struct Counted : TVexaClass {
  explicit Counted(int* live) : live_(live) { ++*live_; }
  ~Counted() override { --*live_; }
  // Points to the test's own counter, which must outlive the instances; the tests therefore
  // declare it ahead of the list.
  int* live_;
};

TEST(ProjectVexaClass, AllocationGrowsAndShrinksInSteps) {
  TVexaClassList list;
  std::vector<std::unique_ptr<TVexaClass>> items;
  for (int i = 0; i < 513; ++i) items.push_back(std::make_unique<TVexaClass>());
  EXPECT_EQ(list.Allocated(), 0);
  for (int i = 0; i < 512; ++i) EXPECT_EQ(list.Add(items[static_cast<std::size_t>(i)].get()), i);
  EXPECT_EQ(list.Allocated(), 512);
  // The 513th item no longer fits in 512 slots, so the allocation grows by another 512.
  list.Add(items[512].get());
  EXPECT_EQ(list.Count(), 513);
  EXPECT_EQ(list.Allocated(), 1024);
  // Back at 512 items, the extra step is released and the rest slide down by one. The removed
  // object itself must survive, since items still owns it and would otherwise free it a second
  // time.
  list.Delete(0);
  EXPECT_EQ(list.Allocated(), 512);
  EXPECT_EQ(list.GetItem(0), items[1].get());
  EXPECT_EQ(list.GetItem(511), items[512].get());
  list.Clear();  // not owning: nothing is deleted
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Allocated(), 0);
}

TEST(ProjectVexaClass, InsertBeyondTheEndLeavesEmptySlots) {
  TVexaClass a, b, c, d;
  TVexaClassList list;
  list.Add(&a);
  list.Add(&b);
  list.Add(&c);
  // With three items present, index 5 raises the count to 6 and leaves slots 3 and 4 null.
  list.Insert(5, &d);
  ASSERT_EQ(list.Count(), 6);
  EXPECT_EQ(list.GetItem(3), nullptr);
  EXPECT_EQ(list.GetItem(4), nullptr);
  EXPECT_EQ(list.GetItem(5), &d);
  // Inside the list, later items, null slots included, move up by one. The same pointer may appear
  // twice.
  list.Insert(1, &d);
  ASSERT_EQ(list.Count(), 7);
  const TVexaClass* expected[] = {&a, &d, &b, &c, nullptr, nullptr, &d};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(list.GetItem(i), expected[i]) << i;
  list.Insert(-1, &a);
  list.Insert(TVexaClassList::kMaxCount, &a);
  EXPECT_EQ(list.Count(), 7);
  list.Insert(7, &a);  // at the count: appends
  EXPECT_EQ(list.GetItem(7), &a);
}

TEST(ProjectVexaClass, BadIndicesAreIgnored) {
  TVexaClass a, b;
  TVexaClassList list;
  list.Add(&a);
  list.Add(&b);
  // The count is 2, so 2 is the first index past the end. Reads give null, writes do nothing, and
  // Exchange does nothing if either index is bad.
  for (const int bad : {-1, 2, 1000, std::numeric_limits<int>::min()}) {
    EXPECT_EQ(list.GetItem(bad), nullptr);
    list.Delete(bad);
    list.SetItem(bad, &a);
    list.Exchange(bad, 0);
    list.Exchange(0, bad);
  }
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetItem(0), &a);
  EXPECT_EQ(list.GetItem(1), &b);
  list.Exchange(0, 1);
  EXPECT_EQ(list.GetItem(0), &b);
  // Remove returns the index the item had, which is 1 after the exchange, or -1 if it is absent.
  EXPECT_EQ(list.Remove(&a), 1);
  EXPECT_EQ(list.Remove(&a), -1);
  EXPECT_EQ(list.IndexOf(&b), 0);
  EXPECT_EQ(list.Find(&a), -1);
}

TEST(ProjectVexaClass, AddListAppendsAndReportsTheFirstIndex) {
  TVexaClass a, b;
  TVexaClassList list, other, empty;
  list.Add(&a);
  other.Add(&a);
  other.Add(&b);
  // Nothing was appended, so there is no first index to report.
  EXPECT_EQ(list.AddList(empty), -1);
  EXPECT_EQ(list.AddList(other), 1);
  // The number of items to copy has to be fixed at the start: a loop running to the current count
  // would never catch up with a list that grows as it copies.
  EXPECT_EQ(list.AddList(list), 3);  // appending a list to itself doubles it
  ASSERT_EQ(list.Count(), 6);
  const TVexaClass* expected[] = {&a, &a, &b, &a, &a, &b};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(list.GetItem(i), expected[i]);
}

TEST(ProjectVexaClass, OwningListsDeleteOnlyWhenCleared) {
  int live = 0;
  {
    TEngineClassList list;
    EXPECT_TRUE(list.OwnsObjects);
    list.Add(std::make_unique<Counted>(&live));
    list.Add(std::make_unique<Counted>(&live));
    auto* kept = new Counted(&live);
    // Ownership belongs to the list as a whole, so a raw pointer added here is handed over just
    // like a unique_ptr.
    list.Add(kept);
    EXPECT_EQ(live, 3);
    EXPECT_EQ(list.Remove(kept), 2);  // the caller owns it again
    // The removed item is no longer in the list, so Clear deletes the other two and live drops
    // from 3 to 1.
    std::unique_ptr<Counted> owner(kept);
    list.Clear();
    EXPECT_EQ(live, 1);
    list.Add(std::make_unique<Counted>(&live));
    // Only one item is present, so this leaves slots 1 to 3 null and the count at 4.
    list.Insert(3, nullptr);  // empty slots are skipped when deleting
    EXPECT_EQ(live, 2);
  }
  // At the end of the block owner frees the removed item, and the list's destructor frees the one
  // added after Clear.
  EXPECT_EQ(live, 0);

  TVexaClassList plain;
  // A list that does not own its items refuses a unique_ptr, since nobody would delete the object
  // later. The object is still freed while the exception passes, as the counter shows.
  EXPECT_THROW(plain.Add(std::make_unique<Counted>(&live)), std::logic_error);
  EXPECT_EQ(live, 0);
}

TEST(ProjectVexaClass, TracksOwnTheirOrdersAndTypedGettersCheckTheType) {
  int live = 0;
  struct CountedOrder : TEnginePatternOrder {
    CountedOrder(TEngineTrack* t, int* live) : TEnginePatternOrder(t), live_(live) { ++*live_; }
    ~CountedOrder() override { --*live_; }
    int* live_;
  };
  {
    TEngineTrackList tracks;
    auto track = std::make_unique<TEngineTrack>();
    // The raw pointer is taken before the move, which leaves track empty.
    TEngineTrack* t = track.get();
    tracks.Add(std::move(track));
    t->Orders.Add(std::make_unique<CountedOrder>(t, &live));
    t->Orders.Add(std::make_unique<CountedOrder>(t, &live));
    EXPECT_EQ(t->Orders.GetOrder(1)->Track, t);
    EXPECT_EQ(tracks.GetTrack(0), t);
    EXPECT_EQ(tracks.GetTrack(1), nullptr);
    // The list accepts other classes of the family, so GetTrack checks the actual type and returns
    // null for a pattern.
    tracks.Add(std::make_unique<TEnginePattern>());
    EXPECT_EQ(tracks.GetTrack(1), nullptr);  // not a track
    EXPECT_EQ(live, 2);
  }
  // Destroying the track list deletes the track, whose Orders list in turn deletes both orders.
  EXPECT_EQ(live, 0);
}

TEST(ProjectVexaClass, SortByTimeIsStable) {
  TEnginePatternOrderList orders;
  // The two 50s and the two 10s are ties, which must keep their order of insertion: 1 before 2,
  // and 3 before 5.
  const int times[] = {100, 50, 50, 10, 70, 10};
  std::vector<TEnginePatternOrder*> made;
  for (int t : times) {
    auto order = std::make_unique<TEnginePatternOrder>(nullptr);
    order->Time = t;
    made.push_back(order.get());
    orders.Add(std::move(order));
  }
  orders.SortByTime();
  const int expected[] = {3, 5, 1, 2, 4, 0};  // indices into made
  for (int i = 0; i < 6; ++i) EXPECT_EQ(orders.GetOrder(i), made[static_cast<std::size_t>(expected[i])]) << i;
  TEnginePatternOrderList empty;
  empty.SortByTime();
  EXPECT_EQ(empty.Count(), 0);
}

TEST(ProjectVexaClass, AssignCopiesTheDocumentedFields) {
  TEnginePattern source;
  source.ID = 7;
  source.Name = "intro";
  source.SceneID = 3;
  source.Duration = 96;
  source.CachedZoom = 5;
  TEnginePattern copy;
  copy.Assign(source);
  // The id and the cached zoom do not travel with Assign: the copy has 0 and -1, not 7 and 5.
  EXPECT_EQ(copy.ID, 0);
  EXPECT_EQ(copy.Name, "intro");
  EXPECT_EQ(copy.SceneID, 3);
  EXPECT_EQ(copy.Duration, 96);
  EXPECT_EQ(copy.CachedZoom, -1);

  TEngineTrack t1, t2;
  TEnginePatternOrder a(&t1), b(&t2);
  a.Time = 12;
  a.Duration = 34;
  a.Pattern = &source;
  b.Assign(a);
  EXPECT_EQ(b.Time, 12);
  EXPECT_EQ(b.Duration, 34);
  // The pattern is shared by pointer and not cloned, while the order stays with its own track.
  EXPECT_EQ(b.Pattern, &source);
  EXPECT_EQ(b.Track, &t2);
}

TEST(ProjectVexaClass, InternalFatalErrorNamesTheLocation) {
  try {
    // The address is made up and serves only as a number for the message. Returning without a
    // throw would reach FAIL.
    RaiseInternalFatalError(reinterpret_cast<const void*>(0x1234));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Internal fatal error. Please restart this sequencer software! (0x1234)");
  }
}

TEST(ProjectVexaClass, FloorToIntIsATrueFloor) {
  // Truncation would give 0 for -0.2 and -1e-30, where the floor is -1. Values outside the int32
  // range saturate and NaN gives 0; a bare cast of these is undefined in C++.
  const std::pair<float, std::int32_t> cases[] = {
      {2.7f, 2},   {-0.2f, -1}, {3.0f, 3},         {4.0f, 4},   {-1.0f, -1}, {0.0f, 0},
      {-0.0f, 0},  {1e-30f, 0}, {-1e-30f, -1},     {-2.5f, -3}, {1e10f, INT32_MAX},
      {-1e10f, INT32_MIN},      {std::nanf(""), 0}, {16777215.0f, 16777215}};
  for (const auto& [x, expected] : cases) EXPECT_EQ(FloorToInt(x), expected) << x;
}

TEST(ProjectVexaClass, RectangleHelpers) {
  // Starts out non-zero so that the reset to an empty rectangle on failure can be seen.
  TEngineRect r{1, 1, 1, 1};
  // Edges count as inside: rectangles that share only the corner (10, 10) intersect in a rectangle
  // of zero size.
  EXPECT_TRUE(IntersectRects(r, {0, 0, 10, 10}, {10, 10, 20, 20}));
  EXPECT_EQ(r, (TEngineRect{10, 10, 10, 10}));
  EXPECT_FALSE(IntersectRects(r, {0, 0, 10, 10}, {11, 0, 20, 10}));
  EXPECT_EQ(r, TEngineRect{});
  // Left and top take the larger value, max(0, -5) = 0 and max(0, 3) = 3; right and bottom take
  // the smaller, min(10, 4) = 4 and min(10, 30) = 10.
  EXPECT_TRUE(IntersectRects(r, {0, 0, 10, 10}, {-5, 3, 4, 30}));
  EXPECT_EQ(r, (TEngineRect{0, 3, 4, 10}));
  r = {1, 1, 1, 1};
  // The first rectangle has zero width, so this variant rejects it although it lies within the
  // second. The next call does the same for zero height in the second argument.
  EXPECT_FALSE(IntersectRectsNonEmpty(r, {5, 5, 5, 9}, {0, 0, 100, 100}));
  EXPECT_EQ(r, TEngineRect{});
  EXPECT_FALSE(IntersectRectsNonEmpty(r, {0, 0, 100, 100}, {5, 5, 9, 5}));
  EXPECT_TRUE(IntersectRectsNonEmpty(r, {0, 0, 10, 10}, {5, 5, 20, 20}));
  EXPECT_EQ(r, (TEngineRect{5, 5, 10, 10}));
  EXPECT_TRUE(RectsOverlap({0, 0, 0, 0}, {0, 0, 0, 0}));
  EXPECT_EQ(IntMin(-3, 2), -3);
  EXPECT_EQ(IntMax(-3, 2), 2);
}

}  // namespace
