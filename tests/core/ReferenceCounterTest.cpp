/*
 * Checks an object that counts its references and deletes itself when the last one is released, on
 * one thread and on eight. A new object starts at 0 references. Records report to a Probe that
 * outlives them, so a test can still ask what happened after the object is gone.
 */
#include "core/ReferenceCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Probe {
    // Atomic because the last release, and with it the deletion, can fall on any thread.
    std::atomic<int> finalReleases{0};
    std::atomic<int> deletions{0};
    std::atomic<bool> lockHeldAtFinalRelease{false};
};

class Record : public CReferenceCounter {
public:
    explicit Record(Probe& probe) : m_probe(probe) {}
    ~Record() override { ++m_probe.deletions; }
    void OnFinalRelease() override
    {
        ++m_probe.finalReleases;
        // Has to be asked here, in the middle of the release: the lock is free again once Release
        // returns.
        m_probe.lockHeldAtFinalRelease = GlobalReferenceLock().IsHeld();
    }

private:
    Probe& m_probe;
};

TEST(ReferenceCounterTest, ReleaseAtOneRunsFinalReleaseUnderTheLockAndDeletes)
{
    Probe probe;
    auto* record = new Record(probe);
    EXPECT_EQ(record->GetReferenceCount(), 0);
    record->AddRef();
    record->AddRef();
    record->Release();
    EXPECT_EQ(probe.deletions, 0);
    EXPECT_EQ(record->GetReferenceCount(), 1);
    record->Release();
    EXPECT_EQ(probe.finalReleases, 1);
    EXPECT_TRUE(probe.lockHeldAtFinalRelease);
    EXPECT_EQ(probe.deletions, 1);
    EXPECT_FALSE(CReferenceCounter::GlobalReferenceLock().IsHeld());
}

TEST(ReferenceCounterTest, NewObjectAddedOnceThenReleasedIsDeleted)
{
    Probe probe;
    auto* record = new Record(probe);
    record->AddRef();
    record->Release();
    EXPECT_EQ(probe.deletions, 1);

    // Released without ever being added: deleted on its first Release.
    auto* never = new Record(probe);
    never->Release();
    // The totals run on from the first record, so both counters stand at 2.
    EXPECT_EQ(probe.deletions, 2);
    EXPECT_EQ(probe.finalReleases, 2);
}

TEST(ReferenceCounterThreadTest, EightThreadsAddAndReleaseOneRecord)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    Probe probe;
    auto* record = new Record(probe);
    record->AddRef(); // the test's own reference keeps it alive
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // The threads wait here until all eight exist, so that their work overlaps.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                record->AddRef();
                // Every AddRef in the loop has its own Release, so the count comes back to the
                // test's single reference and cannot touch 0 on the way.
                if (i % 3 == 0)
                    record->AddRef(), record->Release();
                record->Release();
            }
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(record->GetReferenceCount(), 1);
    EXPECT_EQ(probe.deletions, 0);
    record->Release();
    EXPECT_EQ(probe.finalReleases, 1);
    EXPECT_EQ(probe.deletions, 1);
}

TEST(ReferenceCounterThreadTest, LastReleaseOnAnyThreadDeletesExactlyOnce)
{
    constexpr int kThreads = 8;
    constexpr int kRecords = 200;
    Probe probe;
    std::vector<Record*> records;
    for (int i = 0; i < kRecords; ++i) {
        records.push_back(new Record(probe));
        // All eight references are taken before a thread starts. Each thread then gives back one
        // per record, so any of them may make the last release, and no thread may use the record
        // after its own.
        for (int t = 0; t < kThreads; ++t)
            records.back()->AddRef();
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&records] {
            for (Record* record : records)
                record->Release();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(probe.finalReleases, kRecords);
    EXPECT_EQ(probe.deletions, kRecords);
}

TEST(ReferenceLockTest, IsCountedAndLockable)
{
    // Made with new because the final Release deletes it. The two entries need two Leave calls
    // before the lock is free.
    auto* record = new CReferenceLock;
    record->AddRef();
    record->Enter();
    EXPECT_TRUE(record->IsHeld());
    EXPECT_TRUE(record->TryEnter()); // re-entrant
    record->Leave();
    record->Leave();
    EXPECT_FALSE(record->IsHeld());
    record->Release();
}

} // namespace
