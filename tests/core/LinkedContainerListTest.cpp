/*
 * Checks a list of item pointers that carries its own cursor. First, Last, Next, Previous and At
 * move the cursor and return the item it lands on, while Find and FindIf leave it alone. The
 * fixture tests fill the list from five numbered items, change it, then compare Ids() for the
 * order and Current() for the cursor. The cursor is part of the list's shared state, so the thread
 * test holds the list's lock for a whole walk and not just for one call.
 */
#include "core/LinkedContainerList.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Item {
    int id;
};

class LinkedContainerListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each id equals its index, so the vectors that Ids() returns read directly as positions
        // in items.
        for (int i = 0; i < 5; ++i)
            items[i].id = i;
    }
    // Appends items 0 to n-1 in index order, so n may be at most 5. A failed ASSERT_TRUE only
    // leaves this helper; the calling test runs on.
    void AddAll(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(list.AddTail(&items[i]));
    }
    std::vector<int> Ids()
    {
        std::vector<int> ids;
        list.ForEach([&ids](Item* item) { ids.push_back(item->id); });
        return ids;
    }

    // The list holds pointers to these items. Declared before the list, they are destroyed after
    // it.
    Item items[5];
    CLinkedContainerList<Item> list;
};

TEST_F(LinkedContainerListTest, StartsEmptyAndRefusingDuplicates)
{
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_TRUE(list.RefusesDuplicates());
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(list.At(3), nullptr);
}

TEST_F(LinkedContainerListTest, WalksForwardAndBackward)
{
    AddAll(3);
    EXPECT_EQ(list.First(), &items[0]);
    // Next steps the cursor first and then returns the item there, so after First it gives the
    // second item.
    EXPECT_EQ(list.Next(), &items[1]);
    EXPECT_EQ(list.Next(), &items[2]);
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(list.Next(), nullptr); // stays off the end
    // Last puts the cursor back on the list after the walk has run off the end.
    EXPECT_EQ(list.Last(), &items[2]);
    EXPECT_EQ(list.Previous(), &items[1]);
    // A negative index gives the head and does not count from the tail. An index equal to the
    // count, 3 here, gives null.
    EXPECT_EQ(list.At(-4), &items[0]);
    EXPECT_EQ(list.At(2), &items[2]);
    EXPECT_EQ(list.At(3), nullptr);
}

TEST_F(LinkedContainerListTest, DuplicateAndNullRules)
{
    AddAll(2);
    EXPECT_FALSE(list.AddTail(&items[1]));
    EXPECT_FALSE(list.AddHead(&items[0]));
    // Adding null reports success but stores nothing: Ids() still gives 0, 1 afterwards.
    EXPECT_TRUE(list.AddTail(nullptr));
    EXPECT_TRUE(list.AddHead(nullptr));
    EXPECT_EQ(Ids(), (std::vector<int>{0, 1}));
    EXPECT_EQ(list.Find(nullptr), nullptr);

    // With refusal off the same pointer can be in the list twice, and a walk then visits it twice.
    list.SetRefuseDuplicates(false);
    EXPECT_TRUE(list.AddTail(&items[1]));
    EXPECT_EQ(Ids(), (std::vector<int>{0, 1, 1}));
    list.RemoveAll();
}

TEST_F(LinkedContainerListTest, AddHeadOnEmptyListSetsCursorAddTailLeavesIt)
{
    list.AddHead(&items[0]);
    // The first AddHead places the cursor because the list was empty. The later AddTail and
    // AddHead leave it on item 0, even when item 2 becomes the head.
    EXPECT_EQ(list.Current(), &items[0]);
    list.AddTail(&items[1]);
    EXPECT_EQ(list.Current(), &items[0]);
    list.AddHead(&items[2]);
    EXPECT_EQ(list.Current(), &items[0]);
    EXPECT_EQ(Ids(), (std::vector<int>{2, 0, 1}));
    list.RemoveAll();
}

TEST_F(LinkedContainerListTest, RemovingHeadWhileCursorOnThirdMovesCursorToNewHead)
{
    AddAll(4);
    EXPECT_EQ(list.At(2), &items[2]);
    EXPECT_TRUE(list.Remove(&items[0]));
    // The cursor was on item 2, which is still in the list, yet removing the head pulls it to the
    // new head, item 1. A walk in progress would therefore visit items again.
    EXPECT_EQ(list.Current(), &items[1]);
    EXPECT_EQ(list.GetCount(), 3);
    list.RemoveAll();
}

TEST_F(LinkedContainerListTest, RemovingTailMovesCursorToNewTail)
{
    AddAll(4);
    list.First();
    EXPECT_TRUE(list.Remove(&items[3]));
    // Removing the tail drags the cursor from the head to the new tail, so a forward walk would
    // end early.
    EXPECT_EQ(list.Current(), &items[2]);
    list.RemoveAll();
}

TEST_F(LinkedContainerListTest, RemovingNodeUnderCursorLetsWalkContinue)
{
    AddAll(5);
    // Remove the odd items during one walk.
    std::vector<int> seen;
    // Removing the middle node under the cursor must leave Next leading to the following item:
    // after item 1 goes, Next gives 2. Items 1 and 3 are never head or tail here, so the cursor
    // jumps tested above do not come into play.
    for (Item* item = list.First(); item; item = list.Next()) {
        seen.push_back(item->id);
        if (item->id % 2 == 1)
            list.Remove(item);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Ids(), (std::vector<int>{0, 2, 4}));
    list.RemoveAll();
}

TEST_F(LinkedContainerListTest, RemovingAnotherMiddleNodeKeepsCursor)
{
    AddAll(5);
    list.At(3);
    list.Remove(&items[1]);
    EXPECT_EQ(list.Current(), &items[3]);
    // Item 1 is already gone, so a second removal returns false and the count stays 4.
    EXPECT_FALSE(list.Remove(&items[1]));
    EXPECT_EQ(list.GetCount(), 4);
    list.RemoveAll();
}

TEST_F(LinkedContainerListTest, MoveAfter)
{
    AddAll(4); // 0 1 2 3
    // Item 0 is taken out, leaving 1 2 3, and put back behind 2, giving 1 2 0 3.
    EXPECT_TRUE(list.MoveAfter(&items[0], &items[2]));
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 0, 3}));
    EXPECT_TRUE(list.MoveAfter(&items[1], &items[3])); // after the tail
    EXPECT_EQ(Ids(), (std::vector<int>{2, 0, 3, 1}));
    EXPECT_TRUE(list.MoveAfter(&items[3], nullptr)); // to the head
    EXPECT_EQ(Ids(), (std::vector<int>{3, 2, 0, 1}));
    EXPECT_FALSE(list.MoveAfter(&items[2], &items[2]));
    EXPECT_FALSE(list.MoveAfter(nullptr, &items[2]));
    EXPECT_EQ(list.GetCount(), 4);

    // The target is absent: the item is removed and the move fails.
    EXPECT_FALSE(list.MoveAfter(&items[0], &items[4]));
    EXPECT_EQ(Ids(), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(list.GetCount(), 3);
    list.RemoveAll();
}

TEST_F(LinkedContainerListTest, FindIfDoesNotMoveCursor)
{
    AddAll(3);
    // The cursor sits in the middle so that a match after it, a match before it and a failed
    // search would each show up if they moved it.
    list.At(1);
    EXPECT_EQ(list.FindIf([](Item* item) { return item->id == 2; }), &items[2]);
    EXPECT_EQ(list.Find(&items[0]), &items[0]);
    EXPECT_EQ(list.Find(&items[4]), nullptr);
    EXPECT_EQ(list.Current(), &items[1]);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.Current(), nullptr);
}

TEST_F(LinkedContainerListTest, IsLockableByItsUsers)
{
    // lock_guard calls lock and unlock on the list itself, so the list serves as its own mutex.
    // AddTail and RemoveAll must work while the caller already holds it.
    std::lock_guard<CLinkedContainerList<Item>> guard(list);
    EXPECT_TRUE(list.IsHeld());
    list.AddTail(&items[0]);
    list.RemoveAll();
}

} // namespace

namespace {

// Lists shared between threads are locked by their users around every
// operation and walk; run under ThreadSanitizer this shows the lock is
// enough.
TEST(LinkedContainerListThreadTest, UsersLockingAroundEveryOperation)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    std::vector<Item> items(kThreads * kPerThread);
    CLinkedContainerList<Item> list;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Thread t uses only the slots from t * 200 to t * 200 + 199, so the id can be
                // written before the lock is taken.
                Item* item = &items[t * kPerThread + i];
                item->id = t;
                std::lock_guard<CLinkedContainerList<Item>> guard(list);
                list.AddTail(item);
                // Each odd i removes the even item added just before it. That leaves 100 items per
                // thread, 800 in all.
                if (i % 2 == 1)
                    list.Remove(&items[t * kPerThread + i - 1]);
                int walked = 0;
                // First and Next move the one shared cursor, so another thread's call in mid-walk
                // would spoil the count.
                for (Item* it = list.First(); it; it = list.Next())
                    ++walked;
                EXPECT_EQ(walked, list.GetCount());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(list.GetCount(), kThreads * kPerThread / 2);
    list.RemoveAll();
}

} // namespace
