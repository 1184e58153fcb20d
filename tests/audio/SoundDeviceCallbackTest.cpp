// Test label: threads (a real stream calls back on its own thread)
// The device callback's own work, driven directly with an injected clock:
// fades, the dropout watch, channel limits and long callbacks.
#include "audio/SoundDevice.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/AllocationCounter.h"
#include "platform/RealtimeThread.h"

#include <vector>

using namespace soundtest;

namespace {

// Drives CSoundDevice::ProcessCallback by hand, so that fades, the period watch, the channel limit
// and the splitting of long callbacks can be checked to the frame. The device reads two global
// clocks through free functions. The fixture's Callback advances both, hands over a pre-marked
// buffer and returns the device's verdict on going on. ConstantTarget renders 1.0, so the samples
// that come back are the gain the device itself applied. The mixer tests instead count allocations
// and blocking locks in warmed-up renders, first offline and then on a real stream.
uint32_t g_ms = 0;
uint64_t g_counter = 0; // nanoseconds
uint32_t FakeMs() { return g_ms; }
uint64_t FakeCounter() { return g_counter; }
uint64_t FakeFrequency() { return 1000000000ull; }

// Fills every output channel with 1.0 and counts its calls.
class ConstantTarget : public CAudioRenderTarget {
public:
    // A constant signal turns each output sample into a direct reading of the device's fade level.
    // The call count and last length show how a long callback was cut up.
    void RenderAudio(int frames, AudioChannelRecord&, AudioChannelRecord& output) override
    {
        ++calls;
        lastFrames = frames;
        for (int c = 0; c < output.channelCount; ++c)
            for (int f = 0; f < frames; ++f)
                output.channels[c][f] = 1.0f;
    }
    int calls = 0;
    int lastFrames = 0;
};

int g_dropouts = 0;
// A free function cannot reach the fixture, so the count is a global and SetUp has to clear it
// between tests.
void CountDropout(int) { ++g_dropouts; }

// The clocks are globals that outlive a test, so SetUp rewinds them before the device sees them.
// Tests still have to call PrepareForTesting themselves, since host API and channel counts differ
// between them.
class SoundDeviceCallbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_ms = 1000;
        g_counter = 0;
        g_dropouts = 0;
        m_device.SetClockForTesting({&FakeMs, &FakeCounter, &FakeFrequency});
        m_device.SetFramesPerBuffer(512);
        m_device.SetDropoutHook(&CountDropout);
    }
    // One callback of `frames` frames, `periodMs` after the previous one.
    bool Callback(int frames, double periodMs, int channels = 2)
    {
        // The counter keeps the fraction that the millisecond clock drops: a period of 11.6 adds
        // 11,600,000 ns here but only 11 to g_ms.
        g_counter += static_cast<uint64_t>(periodMs * 1e6);
        g_ms += static_cast<uint32_t>(periodMs);
        // No render or fade in these tests yields -5, so a sample the device failed to write shows
        // up in the comparisons.
        m_buffer.assign(static_cast<size_t>(frames) * channels, -5.0f);
        return m_device.ProcessCallback(nullptr, m_buffer.data(), static_cast<unsigned long>(frames), 0);
    }
    CSoundDevice m_device;
    ConstantTarget m_target;
    std::vector<float> m_buffer;
};

TEST_F(SoundDeviceCallbackTest, FadeInReachesFullLevelAfter4096Frames)
{
    m_device.PrepareForTesting(&m_target, platform::kHostApiAsio, 0, 2, 44100);
    std::vector<float> left;
    // Ten callbacks give 5120 frames, enough for the highest index checked below, 5000. The ramp
    // spans eight of them (8 x 512 = 4096), so the level must also carry over from one callback to
    // the next.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(Callback(512, 11.6));
        for (int f = 0; f < 512; ++f)
            left.push_back(m_buffer[2 * f]);
    }
    for (int k : {0, 1, 100, 2048, 4095, 4096, 4097, 5000}) {
        const float expected = std::min(1.0f, k / 4096.0f);
        EXPECT_FLOAT_EQ(left[k], expected) << k;
    }
    EXPECT_EQ(m_device.OutputLevel(), 1.0f);
}

TEST_F(SoundDeviceCallbackTest, StopFadesOutOver32FramesThenSilence)
{
    m_device.PrepareForTesting(&m_target, platform::kHostApiAsio, 0, 2, 44100);
    // Runs the fade-in to its end first. Otherwise the stop would start from a partial level and
    // the expected 1 - k / 32 would not hold.
    for (int i = 0; i < 10; ++i)
        Callback(512, 11.6);
    m_device.SetStoppingForTesting(true);
    Callback(512, 11.6);
    // Frame 0 of the stop callback is still at full level, frame 16 is at 0.5 and frame 32 is the
    // first silent one. The 64 frames therefore cover the ramp and as much silence after it.
    for (int k = 0; k < 64; ++k) {
        const float expected = std::max(0.0f, 1.0f - k / 32.0f);
        EXPECT_FLOAT_EQ(m_buffer[2 * k], expected) << k;
        EXPECT_FLOAT_EQ(m_buffer[2 * k + 1], expected) << k;
    }
    Callback(512, 11.6);
    for (float v : m_buffer)
        ASSERT_EQ(v, 0.0f);
}

TEST_F(SoundDeviceCallbackTest, WdmKsStreamTwiceTooSlowIsAbortedOnceTheRingFillsAfterTheGracePeriod)
{
    m_device.PrepareForTesting(&m_target, platform::kHostApiWdmKs, 0, 2, 44100);
    const double expected = 512 / 44.1; // 11.6 ms
    ASSERT_TRUE(Callback(512, expected));
    // Within 4000 ms of the first callback nothing is judged, however slow.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(Callback(512, 3 * expected));
    EXPECT_EQ(g_dropouts, 0);
    while (g_ms - 1000 <= CSoundDevice::kWatchGraceMs)
        ASSERT_TRUE(Callback(512, 3 * expected));
    // Now judged: periods of twice the expected; zeros in the ring lower
    // the mean until it holds ten entries: 10 x 2 / 10 > 1.8 on the tenth.
    int judged = 0;
    bool running = true;
    m_device.PrepareForTesting(&m_target, platform::kHostApiWdmKs, 0, 2, 44100);
    g_ms += 5000;
    // A fresh open: the first callback resets the ring and the open time.
    ASSERT_TRUE(Callback(512, expected));
    // Only the millisecond clock jumps past the grace period. The counter stays put, so the jump
    // does not appear as one huge period between two callbacks.
    g_ms += CSoundDevice::kWatchGraceMs + 1;
    // After nine judged periods the mean is 9 x 2 / 10 = 1.8, which is not above the limit; the
    // tenth makes it 2.0. The bound of 20 ends the loop if the abort does not come.
    while (running && judged < 20) {
        running = Callback(512, 2 * expected);
        ++judged;
    }
    EXPECT_FALSE(running);
    EXPECT_EQ(judged, 10);
    EXPECT_EQ(g_dropouts, 1);
}

TEST_F(SoundDeviceCallbackTest, AsioStreamIsNeverAbortedByThePeriodWatch)
{
    m_device.PrepareForTesting(&m_target, platform::kHostApiAsio, 0, 2, 44100);
    // Periods of 50 ms are over four times the expected 11.6 ms and add up to 50 s, far past the
    // grace period. Only the host API keeps the watch from aborting here.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(Callback(512, 50.0));
    EXPECT_EQ(g_dropouts, 0);
    EXPECT_GT(m_device.GetAudioCallbackRunningMs(), 40000u);
}

TEST_F(SoundDeviceCallbackTest, ChannelRecordsHoldAtMost16Channels)
{
    m_device.PrepareForTesting(&m_target, platform::kHostApiAsio, 20, 24, 44100);
    EXPECT_EQ(m_device.InputChannelCount(), 16);
    EXPECT_EQ(m_device.OutputChannelCount(), 16);
}

TEST_F(SoundDeviceCallbackTest, CallbacksLongerThanTheBufferAreProcessedInPieces)
{
    m_device.PrepareForTesting(&m_target, platform::kHostApiAsio, 0, 2, 44100);
    for (int i = 0; i < 10; ++i)
        Callback(512, 11.6);
    m_target.calls = 0;
    // 2144 frames split into four pieces of 512 and a rest of 96, hence five renders. The warm-up
    // above has finished the fade-in, so a sample other than 1.0 would mean a piece written to the
    // wrong place or not at all.
    ASSERT_TRUE(Callback(2048 + 96, 48.6));
    EXPECT_EQ(m_target.calls, 5);
    EXPECT_EQ(m_target.lastFrames, 96);
    for (float v : m_buffer)
        ASSERT_EQ(v, 1.0f);
}

TEST_F(SoundDeviceCallbackTest, AZeroFrameCallbackAbortsTheStream)
{
    m_device.PrepareForTesting(&m_target, platform::kHostApiAsio, 0, 2, 44100);
    EXPECT_FALSE(m_device.ProcessCallback(nullptr, nullptr, 0, 0));
}

// The mixer's render on the audio thread: no allocation, no waiting lock.
class MixerRealtimeTest : public SoundOutTest {};

TEST_F(MixerRealtimeTest, NoAllocationOrBlockingLockIn1000CallbacksAfterWarmUp)
{
    struct Case {
        int32_t mode;
        int outputs;
    };
    // The cases cover software mixers with four and two outputs and a hardware mixer row, so each
    // graph shape is rendered.
    for (const Case& c : {Case{850, 4}, Case{846, 2}, Case{851, 4}}) {
        SCOPED_TRACE(c.mode);
        m_decks.SetActive(4);
        ASSERT_TRUE(g_nativeMixer->BuildForOffline(c.mode));
        AudioChannelRecord input, output;
        input.Allocate(4, 512);
        output.Allocate(c.outputs, 512);
        platform::RealtimeScope realtime;
        // The first renders may still allocate while things settle. The counters are reset only
        // after them, so the zeros below speak for the steady state.
        for (int i = 0; i < 50; ++i)
            g_nativeMixer->RenderAudio(512, input, output);
        testsupport::ResetRealtimeAllocations();
        platform::ResetRealtimeBlockingCalls();
        for (int i = 0; i < 1000; ++i)
            g_nativeMixer->RenderAudio(512, input, output);
        EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
        EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
        Disconnect();
    }
}

TEST_F(MixerRealtimeTest, TheRealStreamsCallbackThreadAllocatesNothing)
{
    ASSERT_TRUE(g_nativeMixer);
    m_environment.Set(platform::kAudioDeviceVariable, "ctrl_sim4");
    Connect(850);
    ASSERT_TRUE(SoundDevice().IsOpen());
    // Waits for 25,600 frames of deck 0 as warm-up before the counters are reset.
    ASSERT_TRUE(WaitForFrames(0, 50 * 512));
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    const uint64_t start = SoundDevice().CallbackCount();
    const auto limit = std::chrono::steady_clock::now() + soundtest::kStreamWait;
    // The time limit only ends the wait. A stream that stalls then fails the callback count check
    // below instead of hanging the test.
    while (SoundDevice().CallbackCount() < start + 1000 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Both counters are read before Disconnect, so nothing the teardown does can be charged to the
    // callbacks.
    const size_t allocations = testsupport::RealtimeAllocations();
    const size_t blocking = platform::RealtimeBlockingCalls();
    Disconnect();
    EXPECT_GE(SoundDevice().CallbackCount(), start + 1000);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(blocking, 0u);
}

} // namespace

namespace {

TEST_F(SoundDeviceCallbackTest, TheDropoutLampCountsPortAudiosUnderflowFlags)
{
    struct Case {
        unsigned long flags;
        uint32_t counted;
    };
    // Input and output underflow are dropouts of the interface; overflow,
    // priming and bits PortAudio does not define are not.
    const Case cases[] = {{0x0, 0}, {0x1, 1}, {0x4, 1}, {0x5, 1}, {0x2, 0}, {0x8, 0}, {0x10, 0}, {0x20, 0}};
    // A new device for each case starts its flash count at zero, so no case inherits another's
    // flashes.
    for (const Case& c : cases) {
        CSoundDevice device;
        device.SetClockForTesting({&FakeMs, &FakeCounter, &FakeFrequency});
        device.PrepareForTesting(&m_target, platform::kHostApiAsio, 0, 2, 44100);
        std::vector<float> out(1024);
        ASSERT_TRUE(device.ProcessCallback(nullptr, out.data(), 512, c.flags)); // the first call only starts the watch
        g_counter += 11600000;
        ASSERT_TRUE(device.ProcessCallback(nullptr, out.data(), 512, c.flags));
        // Both calls carry the flags, yet only the second can count. 0x5 sets both underflow bits
        // and still gives one flash, so the count is per callback and not per bit.
        EXPECT_EQ(device.UsbDropoutFlashes(), c.counted) << std::hex << c.flags;
    }
}

} // namespace
