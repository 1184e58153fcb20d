#include "platform/RealtimeThread.h"
#include "tests/audio/ChannelChainFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

// Ten thousand callbacks through full channel strips, with knobs, faders and
// the crossfader moving between callbacks: the audio side allocates nothing
// and never waits on a lock, and the output stays finite and within full
// scale.
TEST(RealtimeChain, TenThousandBlocksWithoutAllocationOrBlocking)
{
    testsupport::TempDir dir;
    audiotest::MixerRig rig(48000, 2, (dir / "eq.txt").string());
    const int frames = 64;
    double peak = 0;
    // Warm-up: the first blocks may settle lazily built state.
    for (int block = 0; block < 16; ++block) {
        rig.MoveControls(block);
        platform::RealtimeScope realtime;
        rig.Callback(frames);
    }
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    for (int block = 0; block < 10000; ++block) {
        if (block % 7 == 0)
            rig.MoveControls(block); // control thread work, outside the mark
        platform::RealtimeScope realtime;
        const float* out = rig.Callback(frames);
        for (int i = 0; i < 2 * frames; ++i) {
            ASSERT_TRUE(std::isfinite(out[i])) << block;
            peak = std::max(peak, static_cast<double>(std::fabs(out[i])));
        }
    }
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
    EXPECT_LE(peak, 1.0);
    EXPECT_GT(peak, 0.01); // audio did flow
}

TEST(RealtimeChain, CallbacksOfEverySizeUpToTheLimit)
{
    testsupport::TempDir dir;
    audiotest::MixerRig rig(44100, 2, (dir / "eq.txt").string());
    rig.MoveControls(50);
    testsupport::ResetRealtimeAllocations();
    for (int frames : {1, 31, 32, 33, 500, 1024, 1536, 2047, audio::kMaxCallbackFrames}) {
        platform::RealtimeScope realtime;
        const float* out = rig.Callback(frames);
        for (int i = 0; i < 2 * frames; ++i)
            ASSERT_TRUE(std::isfinite(out[i])) << frames;
    }
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
}
