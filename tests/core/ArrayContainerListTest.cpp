/*
 * Exercises a growable list of item pointers: its capacity steps, insertion, cursor, copying,
 * sorting and the variant with a lock. The items live in arrays or locals of the test, and the
 * list stores their addresses, so the checks compare pointers as well as ids. Capacity moves in
 * multiples of the grow step given to the constructor, both up and down.
 */
#include "core/ArrayContainerList.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Item {
    int id;
};

// Copies the ids out in list order so that one comparison checks the whole sequence.
std::vector<int> Ids(const CArrayContainerList<Item>& list)
{
    std::vector<int> ids;
    for (int32_t i = 0; i < list.GetCount(); ++i)
        ids.push_back(list.GetAt(i)->id);
    return ids;
}

TEST(ArrayContainerListTest, GrowsAndShrinksByTheGrowStep)
{
    // Sized in full up front: the list keeps addresses, and a vector that grew later would move
    // its items and leave them dangling.
    std::vector<Item> items(11);
    CArrayContainerList<Item> list(10);
    EXPECT_EQ(list.GetCapacity(), 10);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(list.Add(&items[i]));
    EXPECT_EQ(list.GetCapacity(), 10);
    // The eleventh item no longer fits ten slots, so one step is added: 10 + 10 = 20. Removing an
    // item brings the count to ten and gives the step back.
    ASSERT_TRUE(list.Add(&items[10]));
    EXPECT_EQ(list.GetCapacity(), 20);
    EXPECT_TRUE(list.Remove(&items[4]));
    EXPECT_EQ(list.GetCount(), 10);
    EXPECT_EQ(list.GetCapacity(), 10);

    ASSERT_TRUE(list.Add(&items[4]));
    EXPECT_EQ(list.GetCapacity(), 20);
    list.RemoveAll();
    // An emptied list keeps one step of slots instead of dropping to 0.
    EXPECT_EQ(list.GetCapacity(), 10);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.First(), nullptr);
}

TEST(ArrayContainerListTest, ShrinkNeverDropsHeldItems)
{
    // With 12 items in 20 slots, a removal leaves 11: the array must keep
    // 20 slots (shrinking to 10 would cut off the last item).
    std::vector<Item> items(12);
    CArrayContainerList<Item> list(10);
    for (int i = 0; i < 12; ++i) {
        items[i].id = i;
        list.Add(&items[i]);
    }
    ASSERT_TRUE(list.Remove(&items[0]));
    EXPECT_EQ(list.GetCount(), 11);
    EXPECT_EQ(list.GetCapacity(), 20);
    // The removal at the front moves each later item down by one, so the last goes from index 11
    // to 10.
    EXPECT_EQ(list.GetAt(10), &items[11]);
    ASSERT_TRUE(list.Remove(&items[1]));
    EXPECT_EQ(list.GetCapacity(), 10);
    EXPECT_EQ(list.GetAt(9), &items[11]);
}

// The index names the item to insert behind, with -1 for the front. The order runs 1, then 2 1,
// then 2 1 3, then 2 4 1 3; the third item outgrows the first step of two.
TEST(ArrayContainerListTest, InsertAfterPositions)
{
    Item a{1}, b{2}, c{3}, d{4};
    CArrayContainerList<Item> list(2);
    EXPECT_TRUE(list.InsertAfter(&a, -1)); // empty list: the only item
    EXPECT_EQ(Ids(list), (std::vector<int>{1}));
    EXPECT_TRUE(list.InsertAfter(&b, -1)); // front
    EXPECT_TRUE(list.InsertAfter(&c, 1));  // count - 1: end
    EXPECT_TRUE(list.InsertAfter(&d, 0));
    EXPECT_EQ(Ids(list), (std::vector<int>{2, 4, 1, 3}));
    EXPECT_EQ(list.GetCapacity(), 4);
}

TEST(ArrayContainerListTest, InsertAfterOutOfRangeIsRefused)
{
    Item a{1}, b{2};
    CArrayContainerList<Item> list(10);
    struct Case {
        int32_t index;
        bool accepted;
    };
    // The accepted index comes last so that the refusals meet an empty list; the item it adds is
    // needed by the checks after the loop.
    const Case cases[] = {{-2, false}, {1, false}, {100, false}, {-1, true}};
    for (const Case& c : cases)
        EXPECT_EQ(list.InsertAfter(&a, c.index), c.accepted) << c.index;
    EXPECT_FALSE(list.InsertAfter(nullptr, 0));
    // With one item held, 0 is the highest valid index, and inserting after it appends.
    EXPECT_FALSE(list.InsertAfter(&b, 1));
    EXPECT_TRUE(list.InsertAfter(&b, 0));
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 2}));
}

TEST(ArrayContainerListTest, CursorFindAndIndex)
{
    Item items[3] = {{0}, {1}, {2}};
    CArrayContainerList<Item> list(10);
    EXPECT_EQ(list.Last(), nullptr);
    EXPECT_EQ(list.GetCursor(), 0);
    for (Item& item : items)
        list.Add(&item);
    EXPECT_EQ(list.First(), &items[0]);
    EXPECT_EQ(list.Next(), &items[1]);
    EXPECT_EQ(list.Last(), &items[2]);
    EXPECT_EQ(list.Previous(), &items[1]);
    // Find moves the cursor to the item it finds, here from index 1 to 0, which is why the next
    // Previous has nothing before it and gives null.
    EXPECT_EQ(list.Find(&items[0]), &items[0]);
    EXPECT_EQ(list.GetCursor(), 0);
    EXPECT_EQ(list.Previous(), nullptr);
    EXPECT_EQ(list.IndexOf(&items[2]), 2);
    EXPECT_EQ(list.IndexOf(nullptr), -1);
    Item other{9};
    EXPECT_EQ(list.IndexOf(&other), -1);
    EXPECT_EQ(list.Find(&other), nullptr);
    EXPECT_FALSE(list.Remove(&other));
    EXPECT_EQ(list.GetAt(3), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
}

TEST(ArrayContainerListTest, CopyToCopiesItemsCountCapacityAndStep)
{
    std::vector<Item> items(12);
    CArrayContainerList<Item> source(5), target(3);
    for (Item& item : items)
        source.Add(&item);
    source.CopyTo(target);
    EXPECT_EQ(target.GetCount(), 12);
    // Twelve items at a step of 5 need 15 slots. The target takes over that step in place of its
    // own 3, and it holds the same pointers, not copies of the items.
    EXPECT_EQ(target.GetCapacity(), 15);
    EXPECT_EQ(target.GetGrowStep(), 5);
    EXPECT_EQ(target.GetAt(11), &items[11]);
}

TEST(ArrayContainerListTest, SortOnConcurrentThreadsTakesItsComparisonPerCall)
{
    // Two threads sort their own lists in opposite orders at the same time;
    // each must come out in its own order.
    constexpr int kItems = 500;
    std::vector<Item> items(kItems);
    // 7919 and 500 share no factor, so the products modulo 500 give each id from 0 to 499 exactly
    // once, in scrambled order. That lets the final loop expect id i at index i.
    for (int i = 0; i < kItems; ++i)
        items[i].id = (i * 7919) % kItems;
    CArrayContainerList<Item> up(100), down(100);
    for (Item& item : items) {
        up.Add(&item);
        down.Add(&item);
    }
    // Both threads read the same items, but each reorders its own list, so no lock is needed.
    // Repeating the sort makes it more likely that the two overlap.
    std::thread a([&up] {
        for (int r = 0; r < 20; ++r)
            up.Sort([](const Item* x, const Item* y) { return x->id - y->id; });
    });
    std::thread b([&down] {
        for (int r = 0; r < 20; ++r)
            down.Sort([](const Item* x, const Item* y) { return y->id - x->id; });
    });
    a.join();
    b.join();
    for (int i = 0; i < kItems; ++i) {
        EXPECT_EQ(up.GetAt(i)->id, i);
        EXPECT_EQ(down.GetAt(i)->id, kItems - 1 - i);
    }
}

TEST(ArrayContainerListTest, SortIsStable)
{
    // Equal ids must keep the order in which they were added: both 0 items come first as indices 1
    // and 3, then both 1 items as 0 and 2.
    Item items[4] = {{1}, {0}, {1}, {0}};
    CArrayContainerList<Item> list(10);
    for (Item& item : items)
        list.Add(&item);
    list.Sort([](const Item* x, const Item* y) { return x->id - y->id; });
    EXPECT_EQ(list.GetAt(0), &items[1]);
    EXPECT_EQ(list.GetAt(1), &items[3]);
    EXPECT_EQ(list.GetAt(2), &items[0]);
    EXPECT_EQ(list.GetAt(3), &items[2]);
}

TEST(ArrayContainerListTest, MultiThreadedFormHasStepTenAndALock)
{
    CArrayContainerListMultiThreaded<Item> list;
    EXPECT_EQ(list.GetGrowStep(), 10);
    // The list itself serves as the CLock, so a standard guard can hold it for the rest of the
    // scope.
    std::lock_guard<CLock> guard(list);
    EXPECT_TRUE(list.IsHeld());
}

} // namespace
