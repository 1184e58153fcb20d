#pragma once

#include "platform/ThreadLocale.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <thread>
#include <vector>

// Work over many rows split among a few threads: the library's sorts read
// and rank 100,000 rows, work bound by memory latency more than by
// arithmetic, so two or more threads finish it in a fraction of the time.
// The caller's thread does one part and waits for the others; every part is
// done when a call returns, so what the parts wrote is visible to the caller
// and the parts see what the caller wrote before the call.
//
// Threads: any thread but the audio thread (threads are made for each call).
// The parts must not take a lock the caller holds.

namespace parallel {

// The threads a call spreads its work over at most.
inline size_t MaxParts()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max<size_t>(1, std::min<size_t>(4, cores));
}

// How many parts `count` items make with at least `minimumPerPart` each.
inline size_t PartCount(size_t count, size_t minimumPerPart)
{
    return std::max<size_t>(1, std::min(MaxParts(), count / std::max<size_t>(1, minimumPerPart)));
}

// work(begin, end) over [0, count) in `parts` contiguous parts, each on its
// own thread, the last on the caller's.
template <class Work>
void ForRangesIn(size_t parts, size_t count, Work&& work)
{
    parts = std::max<size_t>(1, std::min(parts, count));
    if (parts <= 1) {
        work(size_t(0), count);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    for (size_t part = 0; part + 1 < parts; ++part)
        threads.emplace_back([&work, part, parts, count] {
            platform::UseClassicLocaleOnThisThread();
            work(count * part / parts, count * (part + 1) / parts);
        });
    work(count * (parts - 1) / parts, count);
    for (std::thread& thread : threads)
        thread.join();
}

// work(begin, end) over [0, count), split when every part gets at least
// `minimumPerPart` items.
template <class Work>
void ForRanges(size_t count, size_t minimumPerPart, Work&& work)
{
    ForRangesIn(PartCount(count, minimumPerPart), count, std::forward<Work>(work));
}

// Sorts by `less`, the parts sorted each on a thread, then merged. `less`
// must be a total order (no two items equal), so the result is the one
// std::sort gives.
template <class Iterator, class Less>
void Sort(Iterator first, Iterator last, Less less, size_t minimumPerPart = 16384)
{
    const size_t count = static_cast<size_t>(std::distance(first, last));
    const size_t parts = PartCount(count, minimumPerPart);
    if (parts <= 1) {
        std::sort(first, last, less);
        return;
    }
    ForRangesIn(parts, count, [&](size_t begin, size_t end) { std::sort(first + begin, first + end, less); });
    // Merged pairwise: each round halves the parts.
    std::vector<size_t> bounds;
    for (size_t part = 0; part <= parts; ++part)
        bounds.push_back(count * part / parts);
    while (bounds.size() > 2) {
        std::vector<size_t> merged{0};
        const size_t pairs = (bounds.size() - 1) / 2;
        ForRangesIn(pairs, pairs, [&](size_t begin, size_t end) {
            for (size_t pair = begin; pair < end; ++pair)
                std::inplace_merge(first + bounds[2 * pair], first + bounds[2 * pair + 1], first + bounds[2 * pair + 2],
                                   less);
        });
        for (size_t pair = 0; pair < pairs; ++pair)
            merged.push_back(bounds[2 * pair + 2]);
        if ((bounds.size() - 1) % 2 == 1)
            merged.push_back(bounds.back());
        bounds.swap(merged);
    }
}

} // namespace parallel
