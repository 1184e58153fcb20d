/*
 * Shows that allocations are counted only on a thread marked by a live RealtimeScope.
 */
#include "platform/RealtimeThread.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

TEST(RealtimeThread, MarkIsPerThreadAndCountsOnlyMarkedAllocations)
{
    testsupport::ResetRealtimeAllocations();
    auto unmarked = std::make_unique<int>(1);
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    {
        platform::RealtimeScope scope;
        EXPECT_TRUE(platform::IsRealtimeThread());
        auto marked = std::make_unique<int>(2);
        EXPECT_EQ(testsupport::RealtimeAllocations(), 1u);
        // Started inside the scope to show that a new thread does not inherit the mark. The count
        // is checked beforehand because starting a thread allocates too.
        std::thread([] { EXPECT_FALSE(platform::IsRealtimeThread()); }).join();
    }
    EXPECT_FALSE(platform::IsRealtimeThread());
}
