#include "core/FixedBlockPool.h"

#include "platform/ProcessInfo.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

long long MinorFaults()
{
    double cpu = 0;
    long long faults = 0;
    platform::ProcessUsage(cpu, faults);
    return faults;
}

// Takes every block of the pool, writes each end to end, and gives them
// back; the page faults that took.
long long FaultsToFillEveryBlock(CFixedBlockPool& pool)
{
    std::vector<void*> blocks;
    blocks.reserve(pool.BlockCount());
    const long long before = MinorFaults();
    while (void* block = pool.Allocate()) {
        std::memset(block, 0x5A, pool.BlockSize());
        blocks.push_back(block);
    }
    const long long faults = MinorFaults() - before;
    EXPECT_EQ(blocks.size(), pool.BlockCount());
    for (void* block : blocks)
        pool.Free(block);
    return faults;
}

// Pages of the blocks' memory that are not in memory (the kernel's count).
size_t MissingPages(CFixedBlockPool& pool)
{
    void* first = pool.Allocate();
    const long page = ::sysconf(_SC_PAGESIZE);
    const auto begin = reinterpret_cast<uintptr_t>(first) & ~static_cast<uintptr_t>(page - 1);
    const auto end = reinterpret_cast<uintptr_t>(first) + pool.BlockSize() * pool.BlockCount();
    pool.Free(first);
    std::vector<unsigned char> resident((end - begin + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0)
        return resident.size();
    size_t missing = 0;
    for (unsigned char state : resident)
        missing += (state & 1) ? 0 : 1;
    return missing;
}

} // namespace

TEST(FixedBlockPool, PreparedStorageNeedsNoStopsOnFirstUse)
{
    // 1 MB: 256 pages the first use of each block would otherwise fault in.
    CFixedBlockPool unprepared(128, 8192);
    CFixedBlockPool prepared(128, 8192);
    prepared.PrepareStorage();
    EXPECT_EQ(MissingPages(prepared), 0u);
#ifndef __SANITIZE_THREAD__ // its shadow of every write faults in pages of its own
    const long long withoutPreparing = FaultsToFillEveryBlock(unprepared);
    const long long afterPreparing = FaultsToFillEveryBlock(prepared);
    EXPECT_GE(withoutPreparing, 200);
    EXPECT_LT(afterPreparing, withoutPreparing / 2) << "faults without preparing: " << withoutPreparing;
#endif
}

TEST(FixedBlockPool, PreparingWhileInUseLeavesTheBlocksAsTheyAre)
{
    CFixedBlockPool pool(128, 8192);
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> rounds{0};
    // A user fills blocks with its own pattern and checks it when giving
    // them back, while another thread prepares the storage.
    std::thread user([&] {
        std::vector<unsigned char*> held;
        unsigned char pattern = 1;
        while (!stop.load()) {
            for (int i = 0; i < 512; ++i) {
                auto* block = static_cast<unsigned char*>(pool.Allocate());
                ASSERT_NE(block, nullptr);
                std::memset(block, pattern, pool.BlockSize());
                held.push_back(block);
            }
            for (unsigned char* block : held) {
                for (size_t i = 0; i < pool.BlockSize(); ++i)
                    if (block[i] != pattern)
                        ++mismatches;
                pool.Free(block);
            }
            held.clear();
            ++pattern;
            ++rounds;
        }
    });
    // Preparing again and again while the user goes round a few times.
    const int startRound = rounds.load();
    while (rounds.load() < startRound + 3)
        pool.PrepareStorage();
    stop.store(true);
    user.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(pool.BlocksInUse(), 0u);
}
