// The files panel stepping into a folder of 10,000 files with the Right
// key: the folder listed, the names sorted in natural order and the new
// column's width measured in the GUI font, beside `ls -v` (GNU ls's
// natural version sort) listing the same folder in the same run. Budget:
// 100 ms a step.
#include "PeerProcess.h"
#include "gui/library/files/GUIFinder.h"
#include "gui/toolkit/GUIDrawing.h"
#include "platform/WindowPresenter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kFileCount = 10000;
constexpr uint32_t kRight = 77, kLeft = 75;

double Milliseconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its own copy, so sorting leaves the caller's samples in order. An even count gives the
// upper of the two middle values; the 15 iterations registered below give index 7, the true
// middle.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_StepIntoTenThousandFiles(benchmark::State& state)
{
    BenchTempDir dir("finder_navigation");
    const std::filesystem::path music = dir.path / "Music";
    const std::filesystem::path big = music / "Big";
    std::filesystem::create_directories(big);
    std::filesystem::create_directories(dir.path / "config");
    std::vector<int> numbers(kFileCount);
    for (int i = 0; i < kFileCount; ++i)
        numbers[size_t(i)] = i + 1;
    // Creating the files in shuffled order keeps the folder from being filled in the order the
    // sort has to produce. The names carry no leading zeros, so natural order (9 before 10)
    // differs from plain text order.
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
    // The temporary stream creates an empty file and closes it at the end of the statement, so no
    // more than one is open at a time.
    for (int n : numbers)
        std::ofstream(big / ("Track " + std::to_string(n) + " - Artist " + std::to_string(n % 97) + ".mp3"));
    // Set before the finder is constructed, so that lookups through these variables land in the
    // temporary tree instead of the user's own folders.
    setenv("HOME", dir.path.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);

    platform::CMemoryWindowPresenter presenter{1920, 1080};
    SetWindowPresenter(&presenter);
    InitGUIGlobals(CBigRect(0, 1080, 0, 1920));
    {
        // The inner block destroys the finder before FreeGUIGlobals runs and before the presenter,
        // a local of this function, is withdrawn.
        CGUIFinder finder;
        finder.SetViewRect(CBigRect(500, 800, 300, 1900));
        std::vector<double> ours, peer;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            finder.KeyDown(kRight, 0, nullptr);
            const double ms = Milliseconds(std::chrono::steady_clock::now() - start);
            ours.push_back(ms);
            // Manual time is in seconds, so 20 ms is passed as 0.02. Only the Right key counts;
            // the check, the step back and the peer run stay outside the figure.
            state.SetIterationTime(ms / 1000.0);
            // Guards against a fast but meaningless figure, such as a step that listed nothing or
            // entered another folder.
            if (finder.GetSelection(2)->GetCount() != kFileCount)
                state.SkipWithError("the column does not hold the folder's files");
            // Steps back out so that the next iteration's Right key enters the folder again.
            finder.KeyDown(kLeft, 0, nullptr);

            const auto peerStart = std::chrono::steady_clock::now();
            if (!RunPeer({"ls", "-v", big.string()}))
                state.SkipWithError("ls -v failed");
            // The peer's time covers starting the ls process as well as its listing and sorting.
            peer.push_back(Milliseconds(std::chrono::steady_clock::now() - peerStart));
        }
        std::printf("one step into %d files (list, natural sort, column width): %.2f ms median | ls -v on the same "
                    "folder: %.2f ms median | budget 100 ms\n",
                    kFileCount, Median(ours), Median(peer));
    }
    FreeGUIGlobals();
    SetWindowPresenter(nullptr);
}

} // namespace

BENCHMARK(BM_StepIntoTenThousandFiles)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
