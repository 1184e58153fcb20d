#include "platform/HeapLargePages.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The kernel's own count of large pages under the process's private memory.
long AnonymousLargePageKilobytes()
{
    std::ifstream smaps("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(smaps, line)) {
        if (line.rfind("AnonHugePages:", 0) == 0)
            return std::strtol(line.c_str() + 14, nullptr, 10);
    }
    return -1;
}

} // namespace

TEST(HeapLargePages, TheHeapKeepsItsBlocksAndLaterBlocksNeedFewStops)
{
    constexpr size_t kBytes = 8 * 1024 * 1024;
#ifndef TARVEX_SANITIZED
    const size_t inUseBefore = mallinfo2().uordblks;
#endif
    const long largeBefore = AnonymousLargePageKilobytes();
    const bool prepared = platform::PrepareHeapLargePages(kBytes);
#ifdef TARVEX_SANITIZED
    // The sanitizers' allocator has no such heap: nothing is done.
    EXPECT_FALSE(prepared);
    (void)largeBefore;
#else
    // What stays allocated is less than a large page and a block.
    const size_t inUseAfter = mallinfo2().uordblks;
    EXPECT_GE(inUseAfter, inUseBefore);
    EXPECT_LE(inUseAfter - inUseBefore, (2u + 1u) * 1024 * 1024);
    EXPECT_FALSE(platform::PrepareHeapLargePages(kBytes)) << "once a process";
    if (!prepared)
        GTEST_SKIP() << "no large pages on this system";
    // The space comes in as large pages, on a thread of its own, without
    // a write from here.
    long largeAdded = 0;
    for (int wait = 0; wait < 500; ++wait) {
        largeAdded = AnonymousLargePageKilobytes() - largeBefore;
        if (largeAdded >= 4096)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(largeAdded, 4096);

    // Small blocks written end to end over most of the space: the pages
    // are there already, where each would otherwise stop once (the few
    // left are the test's own pages elsewhere).
    const long faultsBefore = MinorFaults();
    std::vector<char*> blocks;
    blocks.reserve(6 * 1024);
    for (int i = 0; i < 6 * 1024; ++i) {
        char* block = static_cast<char*>(std::malloc(1000));
        std::memset(block, i & 0xFF, 1000);
        blocks.push_back(block);
    }
    const long faults = MinorFaults() - faultsBefore;
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char>(blocks[i][999]), i & 0xFF);
        std::free(blocks[i]);
    }
    EXPECT_LT(faults, 6 * 1024 * 1000 / 4096 / 4) << "of about 1,500 pages";
#endif
}
