/*
 * Runs an effect unit with a list of simple test effects and checks its output sample by sample
 * through warm-up, on/off fades, effect changes and tails. The fixture's `MakeUnit` installs the
 * list and selects an entry, `WarmUp` gets past the opening blocks that stay dry, and `Run` feeds
 * a constant and collects the left channel. With a constant input and a fixed gain, an output
 * sample directly shows how far a fade has come. Tests that need a steady effect run more than
 * 2205 frames after turning it on. Further tests use real echo, reverb and flanger effects, and
 * the last one changes selection while another thread processes.
 */
#include "audio/FXProcessor.h"
#include "audio/FaderEffectMap.h"
#include "audio/ZarnoEffectMap.h"
#include "audio/effects/StereoEffects.h"
#include "core/MessageNames.h"
#include "core/UserIOHub.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"
#include "platform/RealtimeThread.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int kBlock = 32;

// Multiplies every sample by its gain; can play a constant instead of its
// input (to watch a tail being added).
class MarkerEffect : public CEffect {
public:
    // The type matters to the unit as well as the gain: an echo's output is added as a tail after
    // the unit is turned off, so the echo test passes that type along with `constant`.
    MarkerEffect(float gain, int32_t type, bool constant = false) : m_gain(gain), m_constant(constant)
    {
        SetEffectType(type);
    }
    void ProcessFloats(float* samples, int count) override
    {
        // `count` is in floats and covers both channels, so left and right get the same gain.
        for (int i = 0; i < count; ++i)
            samples[i] = m_constant ? m_gain : samples[i] * m_gain;
    }

private:
    float m_gain;
    bool m_constant;
};

using Factory = std::function<std::unique_ptr<CEffect>()>;

// A list of effects given by factories; parameters go nowhere.
class TestMap : public CEffectMap {
public:
    explicit TestMap(std::vector<Factory> factories) : m_factories(std::move(factories)) {}
    void CreateEffects(CFXProcessor& unit) override
    {
        for (int32_t i = 0; i < EntryCount(); ++i)
            CreateEffect(unit, i);
    }
    // Called for the whole list and again when one entry has to be rebuilt. The factory is run
    // afresh and the unit is handed a new effect, which it then owns.
    void CreateEffect(CFXProcessor& unit, int32_t entry) override
    {
        ++creations;
        unit.ReplaceEffect(entry, m_factories[static_cast<size_t>(entry)]());
        // The name is a single character after the E, so it is a digit for entries 0 to 9.
        unit.SetEffectName(entry, u"E" + std::u16string(1, static_cast<char16_t>(u'0' + entry)));
    }
    int32_t EntryCount() const override { return static_cast<int32_t>(m_factories.size()); }
    int32_t EntryType(int32_t entry) const override { return entry; }
    int32_t HardwareMode() const override { return 6; }
    // The three defaults differ from each other, so a mix-up between the parameters would show in
    // the test that reads them.
    float DefaultP1(int32_t, int32_t) const override { return 0.25f; }
    float DefaultP2(int32_t, int32_t) const override { return 0.5f; }
    float DefaultP3(int32_t, int32_t) const override { return 0.75f; }
    void ApplyP1(CFXProcessor&, int32_t) override {}
    void ApplyP2(CFXProcessor&, int32_t) override {}
    void ApplyP3(CFXProcessor&, int32_t) override {}
    int creations = 0;

private:
    std::vector<Factory> m_factories;
};

// The lambda copies its arguments, so the factory can outlive this call and be run any number of
// times with the same result.
Factory Marker(float gain, int32_t type = kEffectTypePhaser, bool constant = false)
{
    return [=] { return std::make_unique<MarkerEffect>(gain, type, constant); };
}

class FXProcessorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hub is shared by the whole process. It is reset before and after a test so that no
        // state passes from one to the next, and the home directories point into a temporary one
        // to keep the user's own settings out.
        ResetUserIOHubForTesting();
        m_environment.Set("HOME", m_home.Path().string());
        m_environment.Set("XDG_CONFIG_HOME", (m_home.Path() / ".config").string());
    }
    void TearDown() override { ResetUserIOHubForTesting(); }

    // A unit at position 0 whose list is `factories`, entry `select` current.
    std::unique_ptr<CFXProcessor> MakeUnit(std::vector<Factory> factories, int32_t select = 0)
    {
        auto unit = std::make_unique<CFXProcessor>(0, 0);
        auto map = std::make_unique<TestMap>(std::move(factories));
        // The unit takes ownership of the list on the next line, so this plain pointer is good
        // only while the unit lives and keeps that list. Installing must come before selecting, as
        // an index outside the list is ignored.
        m_map = map.get();
        unit->InstallMap(std::move(map));
        unit->SelectEffect(select);
        return unit;
    }
    // Runs blocks of a constant input, returns the left channel of each frame.
    static std::vector<float> Run(CFXProcessor& unit, int frames, float input = 1.0f)
    {
        std::vector<float> out;
        std::vector<float> block(2 * kBlock);
        // Whole blocks are run, so the result can be longer than asked: 3000 frames become 94
        // blocks, or 3008. The block is refilled before each call because the unit writes its
        // output over the input.
        for (int done = 0; done < frames; done += kBlock) {
            std::fill(block.begin(), block.end(), input);
            unit.Process(block.data(), kBlock);
            for (int i = 0; i < kBlock; ++i)
                out.push_back(block[2 * static_cast<size_t>(i)]);
        }
        return out;
    }
    static void WarmUp(CFXProcessor& unit) { Run(unit, kBlock * static_cast<int>(CFXProcessor::kWarmupBlocks)); }

    TestMap* m_map = nullptr;
    // Members are destroyed in reverse order, so the environment object goes before the directory
    // its variables point into.
    testsupport::TempDir m_home;
    testsupport::ScopedEnvironment m_environment;
};

} // namespace

TEST_F(FXProcessorTest, TurningOnFadesDryToWetOverExactly2205FramesThenReportsUnmuted)
{
    auto unit = MakeUnit({Marker(3.0f)});
    WarmUp(*unit);
    EXPECT_TRUE(unit->IsMuted());
    unit->SetMute(false);
    EXPECT_TRUE(unit->IsOn());
    // 2205 frames = 68 blocks of 32 and 29 frames of the 69th.
    std::vector<float> out = Run(*unit, 69 * kBlock);
    // The wet share is k / 2205. Frame 0 is still fully dry, and frame 1000 gives 1 + 2 * 1000 /
    // 2205, about 1.907.
    for (int k : {0, 1, 1000, 2204})
        EXPECT_NEAR(out[static_cast<size_t>(k)], 1.0f + 2.0f * k / 2205.0f, 1e-5f) << k;
    for (int k : {2205, 2206, 69 * kBlock - 1})
        EXPECT_EQ(out[static_cast<size_t>(k)], 3.0f) << k;
    EXPECT_FALSE(unit->IsMuted());

    // Fading out: not muted until the fade completes.
    unit->SetMute(true);
    // 68 blocks are 2176 frames, 29 short of the fade, so the unit still counts as unmuted. The
    // next block passes frame 2205 and completes it.
    Run(*unit, 68 * kBlock);
    EXPECT_FALSE(unit->IsMuted());
    out = Run(*unit, kBlock);
    EXPECT_TRUE(unit->IsMuted());
    EXPECT_EQ(Run(*unit, kBlock).back(), 1.0f);
}

TEST_F(FXProcessorTest, FirstFiftyBlocksStayDryAndTheEffectHearsSilence)
{
    auto unit = MakeUnit({Marker(3.0f)});
    // Turning on before the warm-up must not shorten it: the output stays at exactly the input for
    // all of those blocks.
    unit->SetMute(false);
    std::vector<float> out = Run(*unit, kBlock * static_cast<int>(CFXProcessor::kWarmupBlocks));
    for (float v : out)
        ASSERT_EQ(v, 1.0f);
    out = Run(*unit, 3000);
    EXPECT_EQ(out.back(), 3.0f);
}

TEST_F(FXProcessorTest, SwitchingCrossfadesFromTheOldEffectToTheNewOver2205Frames)
{
    auto unit = MakeUnit({Marker(2.0f), Marker(5.0f)});
    WarmUp(*unit);
    unit->SetMute(false);
    // Running past the 2205-frame turn-on fade keeps it from overlapping the crossfade measured
    // next.
    Run(*unit, 3000);
    unit->SelectEffect(1);
    EXPECT_EQ(unit->PreviousIndex(), 0);
    // 2240 frames are 70 blocks, 35 frames more than the crossfade, so the last sample is the new
    // effect alone. At frame 1000 the mix is 2 + 3 * 1000 / 2205, about 3.36.
    std::vector<float> out = Run(*unit, 2240);
    // Both fed the same input: A's output (2) to B's (5).
    for (int k : {0, 1000, 2204})
        EXPECT_NEAR(out[static_cast<size_t>(k)], 2.0f + 3.0f * k / 2205.0f, 1e-5f) << k;
    EXPECT_EQ(out.back(), 5.0f);
}

TEST_F(FXProcessorTest, OffUnitSendsTheEffectToTheCueAndKeepsTheMainDry)
{
    auto unit = MakeUnit({Marker(4.0f)});
    // The cue send is opened while the unit itself stays off. The main block must therefore keep
    // its 0.5 while the cue carries 0.5 * 4 = 2.
    unit->CueSend().SetMute(false);
    WarmUp(*unit);
    std::vector<float> block(2 * kBlock, 0.5f);
    unit->Process(block.data(), kBlock);
    for (float v : block)
        ASSERT_EQ(v, 0.5f);
    std::vector<float> cue(2 * kBlock);
    // The signal is read through the returned pointer, not from the buffer passed in.
    const float* tap = unit->CueSend().Run(cue.data(), kBlock);
    for (int i = 0; i < 2 * kBlock; ++i)
        ASSERT_EQ(tap[i], 2.0f);
}

TEST_F(FXProcessorTest, MonitorBypassPassesTheBlockUntouchedEvenWhenOn)
{
    auto unit = MakeUnit({Marker(4.0f)});
    WarmUp(*unit);
    unit->SetMute(false);
    Run(*unit, 3000);
    // The bypass has no 2205-frame fade: the last frame of the very next block is already dry.
    // Lifting it brings back the full gain just as quickly, because the unit stayed on underneath.
    unit->SetMonitorBypass(true);
    EXPECT_EQ(Run(*unit, kBlock).back(), 1.0f);
    unit->SetMonitorBypass(false);
    EXPECT_EQ(Run(*unit, kBlock).back(), 4.0f);
}

TEST_F(FXProcessorTest, EchoTailIsAddedAndScaledByElapsedFramesDuringTheInputFade)
{
    // The "echo" plays a constant 1, so what is added is the tail gain.
    auto unit = MakeUnit({Marker(1.0f, kEffectTypeEcho, true)});
    WarmUp(*unit);
    unit->SetMute(false);
    // With silent input nothing dry reaches the output, so after the unit is turned off what is
    // heard is the tail alone. At frame 1000 it stands at 1000 / 2205, about 0.454.
    Run(*unit, 3000, 0.0f);
    unit->SetMute(true);
    std::vector<float> out = Run(*unit, 2240, 0.0f);
    // The scale holds while the input fades (the fade ends inside the 69th
    // block, which then adds the tail whole).
    for (int k : {0, 1, 1000, 68 * kBlock - 1})
        EXPECT_NEAR(out[static_cast<size_t>(k)], k / 2205.0f, 1e-5f) << k;
    EXPECT_EQ(out.back(), 1.0f); // input fade done: the tail is added whole
}

TEST_F(FXProcessorTest, ReverbRingsOutAfterOff)
{
    auto unit = MakeUnit({[] {
        auto reverb = std::make_unique<stereo_new_fdn_reverb>();
        stereo_processor_spec spec;
        SetReverbStereoDefaults(&spec);
        reverb->SetSpec(&spec);
        reverb->SetEffectType(kEffectTypeReverb);
        return reverb;
    }});
    WarmUp(*unit);
    unit->SetMute(false);
    Run(*unit, 44100, 0.5f);
    unit->SetMute(true);
    std::vector<float> after = Run(*unit, 22050, 0.0f);
    double energy = 0;
    // The sum starts at frame 4410, twice the fade length, so it measures the reverb's ringing and
    // not the fade itself.
    for (size_t i = 4410; i < after.size(); ++i)
        energy += after[i] * after[i];
    EXPECT_GT(energy, 1e-3); // 0.1 s to 0.5 s after off, on silent input
}

// An echo that is off runs only while what it holds can still be heard:
// chosen and never turned on it is skipped once its levels have settled;
// turned off after playing it rings out, and once nothing is left in its
// line that could be read back it is skipped again, the output the input
// unchanged.
TEST_F(FXProcessorTest, AnEchoThatIsOffRunsOnlyWhileItsTailCanStillBeHeard)
{
    auto unit = MakeUnit({[] {
        auto echo = std::make_unique<stereo_echo>();
        echo->SetEffectType(kEffectTypeEcho);
        return echo;
    }});
    // The list has one entry and the selection never changes, so this pointer stays good for the
    // whole test. Its frame counter tells a skipped effect from one that runs but is inaudible.
    CEffect* echo = unit->Effect(0);
    ASSERT_NE(echo, nullptr);
    constexpr int kFrames = 512;
    std::vector<float> block(2 * kFrames), input(2 * kFrames);
    // Runs `frames` of a 441 Hz tone at `level` (0: silence); returns the
    // largest difference between output and input.
    auto run = [&](int frames, float level) {
        float change = 0.0f;
        for (int done = 0; done < frames; done += kFrames) {
            // The tone repeats after 100 samples, so taking the position modulo 100 keeps it
            // continuous across the 512-frame blocks of one call.
            for (int i = 0; i < kFrames; ++i)
                input[2 * i] = input[2 * i + 1] = level * std::sin(2.0f * 3.14159265f * ((done + i) % 100) / 100.0f);
            block = input;
            unit->Process(block.data(), kFrames);
            for (int i = 0; i < 2 * kFrames; ++i)
                change = std::max(change, std::fabs(block[i] - input[i]));
        }
        return change;
    };
    WarmUp(*unit);
    run(2048, 0.0f); // the echo's levels glide in over 1000 samples
    uint64_t frames = echo->ProcessedFrames();
    EXPECT_EQ(run(8192, 0.5f), 0.0f);
    EXPECT_EQ(echo->ProcessedFrames(), frames);

    unit->SetMute(false);
    EXPECT_GT(run(44100, 0.5f), 0.05f);
    unit->SetMute(true);
    EXPECT_GT(run(22050, 0.0f), 0.01f); // the tail, on silent input
    int skippedAfter = 0;
    // The loop ends at the first pass in which the effect processed nothing. A pass is 87 blocks
    // of 512, slightly over a second at 44100 Hz. If the effect is never skipped, the result stays
    // 0 and fails the lower bound below.
    for (int second = 1; second <= 120 && !skippedAfter; ++second) {
        frames = echo->ProcessedFrames();
        run(44100, 0.0f);
        if (echo->ProcessedFrames() == frames)
            skippedAfter = second;
    }
    // Not before a whole line (48 s) has passed since the tail died away.
    EXPECT_GT(skippedAfter, 48);
    EXPECT_LE(skippedAfter, 100);
    frames = echo->ProcessedFrames();
    EXPECT_EQ(run(8192, 0.5f), 0.0f);
    EXPECT_EQ(echo->ProcessedFrames(), frames);
}

TEST_F(FXProcessorTest, SteadyOnOutputIsTheEffectRunAlone)
{
    // The effect run alone in blocks of 32 as the render tool does, fed the
    // silence the unit feeds it while warming up.
    auto make = [] {
        auto flanger = std::make_unique<stereo_flanger>();
        stereo_processor_spec spec;
        SetFlangerStereoDefaults(&spec);
        flanger->SetSpec(&spec);
        flanger->SetTempo(120.0f);
        flanger->SetEffectType(kEffectTypeFlanger);
        return flanger;
    };
    // Two separate effects with equal settings are needed, since an effect carries state and the
    // two must be fed the same history: first silence, then the signal.
    auto alone = make();
    auto unit = MakeUnit({make});
    unit->SetMute(false);
    const int warmFrames = kBlock * static_cast<int>(CFXProcessor::kWarmupBlocks);
    const int frames = 44100;
    std::vector<float> input(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        input[2 * static_cast<size_t>(i)] = 0.5f * std::sin(0.01f * i);
        input[2 * static_cast<size_t>(i) + 1] = 0.5f * std::cos(0.013f * i);
    }
    std::vector<float> a(input), b(input);
    std::vector<float> silence(2 * kBlock, 0.0f);
    for (int i = 0; i < warmFrames; i += kBlock) {
        alone->Process(silence.data(), kBlock);
        // The effect works in place, so the buffer is cleared again to make the next warm-up block
        // truly silent.
        std::fill(silence.begin(), silence.end(), 0.0f);
    }
    for (int i = 0; i + kBlock <= frames; i += kBlock)
        alone->Process(a.data() + 2 * i, kBlock);
    std::vector<float> dry(2 * kBlock, 0.0f);
    for (int i = 0; i < warmFrames; i += kBlock)
        unit->Process(dry.data(), kBlock);
    for (int i = 0; i + kBlock <= frames; i += kBlock)
        unit->Process(b.data() + 2 * i, kBlock);
    // The comparison skips the turn-on ramp, two floats per frame, and ends at the last whole
    // block: 44100 / 32 gives 1378 blocks, or 44096 frames. Equality is exact, so the settled unit
    // may not add even a rounding error.
    for (size_t i = 2 * CFXProcessor::kRampFrames; i < 2 * static_cast<size_t>(frames / kBlock * kBlock); ++i)
        ASSERT_EQ(a[i], b[i]) << i;
}

TEST_F(FXProcessorTest, SelectionOutsideTheListIsIgnoredAndAnEmptiedEntryComesBack)
{
    auto unit = MakeUnit({Marker(2.0f), Marker(3.0f), Marker(4.0f)});
    // The list has entries 0 to 2, so 3 is the first index past its end.
    unit->SelectEffect(3);
    unit->SelectEffect(-1);
    EXPECT_EQ(unit->CurrentIndex(), 0);
    unit->SelectEffect(1);
    unit->SelectEffect(2); // entry 0 (two selections back) is emptied
    EXPECT_EQ(unit->Effect(0), nullptr);
    // Selecting the emptied entry has to create its effect anew, and the output of 2 further down
    // shows that it is the right one.
    unit->SelectEffect(0);
    ASSERT_NE(unit->Effect(0), nullptr);
    WarmUp(*unit);
    unit->SetMute(false);
    EXPECT_EQ(Run(*unit, 3000).back(), 2.0f);
    EXPECT_EQ(unit->NextIndex(), 1);
}

TEST_F(FXProcessorTest, LongBlocksArePiecedAndFaderMapDefaultsLoad)
{
    auto unit = MakeUnit({Marker(2.0f)});
    EXPECT_EQ(unit->param1, 0.25f);
    EXPECT_EQ(unit->param2, 0.5f);
    EXPECT_EQ(unit->param3, 0.75f);
    WarmUp(*unit);
    unit->SetMute(false);
    Run(*unit, 3000);
    // One call of 4000 frames is far longer than the usual 32. With the effect steady, a gap or a
    // repeated piece at a seam would show as a value other than 2.
    std::vector<float> block(2 * 4000, 1.0f);
    unit->Process(block.data(), 4000);
    for (float v : block)
        ASSERT_EQ(v, 2.0f);
}

TEST_F(FXProcessorTest, StepOnGridTable)
{
    struct Case {
        float value;
        int steps;
        int delta;
        float want;
    } cases[] = {{0.0f, 41, 1, 0.025f + 0.0001f}, {1.0f, 41, 1, 1.0f}, {0.5f, 5, -1, 0.25f + 0.0001f},
                 {-3.0f, 12, -1, 0.0001f}, {0.99f, 12, 0, 10.0f / 11.0f + 0.0001f}};
    // The value is clamped, turned into a step by truncation, moved by `delta` and clamped again:
    // 0.99 * 11 = 10.89 gives step 10, not 11. With 0.0001 added, a result truncates to its own
    // step when read back: 0.0251 * 40 = 1.004.
    for (const Case& c : cases)
        EXPECT_NEAR(CFXProcessor::StepOnGrid(c.value, c.steps, c.delta), c.want, 1e-6f) << c.value << " " << c.steps;
}

TEST_F(FXProcessorTest, SelectingTenThousandTimesWhileTheAudioThreadProcessesAllocatesNothingThere)
{
    auto unit = MakeUnit({Marker(2.0f), Marker(3.0f), Marker(4.0f), Marker(5.0f)});
    unit->SetMute(false);
    std::atomic<bool> stop{false};
    std::atomic<bool> bad{false};
    std::atomic<int> blocks{0};
    // The counters are cleared before the thread starts, so they cover its whole run.
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    std::thread audio([&] {
        // Marks this thread as real-time for as long as the scope lives, so that allocations and
        // blocking calls made here are counted. Those of the selecting thread are not what the
        // test measures.
        platform::RealtimeScope realtime;
        float block[2 * kBlock];
        while (!stop.load()) {
            for (float& v : block)
                v = 1.0f;
            unit->Process(block, kBlock);
            // A mix of the dry 1 with gains from 2 to 5 stays within 1 to 5 at any point of a
            // fade. The negated form of the test also catches a NaN, which fails both comparisons.
            for (float v : block)
                if (!(v >= 1.0f && v <= 5.0f))
                    bad.store(true);
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 10000; ++i) {
        unit->SelectEffect(i % 4);
        // The mute changes sides at every hundredth selection, starting with off at 0 and on at
        // 100, so on/off fades overlap with effect changes.
        if (i % 100 == 0)
            unit->SetMute(i % 200 == 0);
    }
    // The selections may finish before the audio thread has done much. Waiting for 100 blocks
    // makes sure that it got beyond the warm-up.
    while (blocks.load() < 100)
        std::this_thread::yield();
    stop.store(true);
    // The thread uses the unit and the flags by reference, so it must have ended before they are
    // read for the verdict or destroyed.
    audio.join();
    EXPECT_FALSE(bad.load());
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
}
