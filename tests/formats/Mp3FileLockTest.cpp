// The MP3 song record's file-lock helpers.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "formats/Mp3FileLock.h"

TEST(Mp3FileLock, SlotIsMadeOnFirstUseAndEmptiedByTheLastRelease)
{
    // The slot starts null. The first try fills it, the release of the only hold sets it back to
    // null, and the next acquire can fill it again.
    CReferenceLock* slot = nullptr;
    ASSERT_TRUE(TryAcquireFileLock(&slot));
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(slot->IsHeld());
    ReleaseFileLock(&slot);
    EXPECT_EQ(slot, nullptr);
    ASSERT_TRUE(AcquireFileLock(&slot));
    ReleaseFileLock(&slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_FALSE(AcquireFileLock(nullptr));
    ReleaseFileLock(&slot); // a release without a lock is ignored
}

TEST(Mp3FileLock, TryFailsWhileAnotherThreadHoldsTheLock)
{
    CReferenceLock* slot = nullptr;
    ASSERT_TRUE(AcquireFileLock(&slot));
    // Starts as true, so the test passes only if the thread really stores a failed try. The join
    // before the check makes reading it here race-free.
    bool tried = true;
    std::thread other([&] { tried = TryAcquireFileLock(&slot); });
    other.join();
    EXPECT_FALSE(tried);
    EXPECT_NE(slot, nullptr);
    ReleaseFileLock(&slot);
    EXPECT_EQ(slot, nullptr);
}

TEST(Mp3FileLock, WaitingUsersTakeTurns)
{
    CReferenceLock* slot = nullptr;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // Odd rounds wait for the lock and even rounds only try. A failed try skips the
                // body, so a thread releases only what it got.
                if (i % 2 ? AcquireFileLock(&slot) : TryAcquireFileLock(&slot)) {
                    if (inside.fetch_add(1) != 0)
                        overlap = true;
                    // The count must drop before the release, or the next holder could still see 1
                    // and report a false overlap.
                    inside.fetch_sub(1);
                    ReleaseFileLock(&slot);
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(slot, nullptr);
}
