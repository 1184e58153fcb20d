#include "platform/RealtimeThread.h"
#include "tests/audio/ChannelChainFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

// The audio thread runs callbacks while the control thread turns knobs,
// moves faders and the crossfader and switches the filter: the hand-overs
// (atomics, settings record try-locks) keep the audio thread from waiting or
// allocating, and ThreadSanitizer (scripts/test.sh --tsan) sees no race.
TEST(ConcurrentChain, ControlMovesWhileTheAudioThreadRuns)
{
    testsupport::TempDir dir;
    audiotest::MixerRig rig(48000, 2, (dir / "eq.txt").string());
    std::atomic<bool> done{false};
    std::atomic<bool> finite{true};
    std::atomic<int> blocks{0};
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    std::thread audio([&] {
        platform::RealtimeScope realtime;
        while (!done.load()) {
            const float* out = rig.Callback(128);
            for (int i = 0; i < 256; ++i)
                if (!std::isfinite(out[i]) || std::fabs(out[i]) > 1.0f)
                    finite = false;
            ++blocks;
        }
    });
    for (int tick = 0; tick < 3000; ++tick) {
        rig.MoveControls(tick);
        if (tick % 100 == 0)
            std::this_thread::yield();
    }
    while (blocks.load() < 200)
        std::this_thread::yield();
    done = true;
    audio.join();
    EXPECT_TRUE(finite.load());
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
}
