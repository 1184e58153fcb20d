/*
 * Runs each stereo effect on one thread while a second thread keeps replacing its settings, and
 * checks that audio processing neither allocates nor blocks and that its output stays finite.
 * Subjects() supplies a table that pairs a factory for an effect with a function that changes its
 * settings by step number. For each row the test builds the effect, warms it up, starts the
 * control thread, zeroes the counters and processes the measured blocks. The control thread is
 * joined before the counters are read, because it uses the same effect object and locals by
 * reference.
 */
#include "audio/effects/StereoEffects.h"
#include "platform/RealtimeThread.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

// One row of the table. The change function runs on the control thread while the other thread may
// be inside ProcessFloats on the same object, so a new row may only make calls that the effect
// accepts during processing.
struct Subject {
    const char* name;
    std::function<std::unique_ptr<processor>()> make;
    // Builds a stereo settings record for step `i` of the control thread.
    std::function<void(processor&, int)> change;
};

// As the effect lists create them: with their default stereo settings record.
template <class Effect, void (*Defaults)(stereo_processor_spec*) = SetRepeaterStereoDefaults>
std::unique_ptr<processor> WithDefaults()
{
    auto effect = std::make_unique<Effect>();
    stereo_processor_spec spec;
    // Defaults is a function fixed at compile time. Repeater and reverser use the template's
    // default argument, while the braker names its own. The record has to be filled before SetSpec
    // receives it, so that the effect has settings ahead of its first block.
    Defaults(&spec);
    effect->SetSpec(&spec);
    return effect;
}

// Settings are derived from the step number by remainders of different lengths, so fields drift
// against each other and many combinations come up without a random source. Each change function
// passes the same record for left and right.
std::vector<Subject> Subjects()
{
    // Shared by the delay and echo rows, which both accept a delay_spec.
    auto delayChange = [](processor& p, int i) {
        delay_spec spec;
        // Gives 100 to 1913 samples in steps of 37, so the delay length jumps on nearly every
        // change.
        spec.delay_samples = 100 + static_cast<uint32_t>(i % 50) * 37;
        // Steps 0, 9, 18 and so on ask for a feedback of 1.5. Gain above one in a feedback loop
        // grows without bound unless the effect limits it, which the finite check would reveal.
        spec.feedback = i % 9 == 0 ? 1.5f : 0.6f;
        spec.dry_level = static_cast<float>(i % 4) / 3.0f;
        spec.filter_frequency = 200.0f + static_cast<float>(i % 30) * 300.0f;
        SetStereoSpec(p, &spec, &spec);
        if (i % 7 == 0) {
            p.SetTempo(90.0f + static_cast<float>(i % 60));
            // The table holds plain processors, so the cast finds out whether this one takes note
            // durations. It yields null for one that does not, and the call is skipped. Durations
            // run from 1/4 to 4/4.
            if (auto* timed = dynamic_cast<UsesNoteDuration*>(&p))
                timed->SetNoteDuration(1 + i % 4, 4);
        }
    };
    return {
        {"delay", [] { return std::make_unique<stereo_delay>(); }, delayChange},
        {"echo", [] { return std::make_unique<stereo_echo>(); }, delayChange},
        {"flanger", [] { return std::make_unique<stereo_flanger>(); },
         [](processor& p, int i) {
             flanger_spec spec;
             // Covers 0 to 24 ms. The upper steps go past 15 ms, where the flanger tests expect
             // the base delay to stop growing.
             spec.delay_ms = static_cast<float>(i % 25);
             spec.depth = static_cast<float>(i % 5) / 4.0f;
             spec.feedback = i % 9 == 0 ? 1.5f : 0.5f;
             spec.lfo_rate = 0.2f + static_cast<float>(i % 7);
             SetStereoSpec(p, &spec, &spec);
         }},
        {"phaser", [] { return std::make_unique<stereo_phaser>(); },
         [](processor& p, int i) {
             phaser_spec spec;
             // Covers 0 to 14, so both no stages and counts above the twelve that the phaser tests
             // expect as the ceiling are requested.
             spec.stages = static_cast<uint32_t>(i % 15);
             // The ninth-step test wins over the eleventh-step one: step 11 gives 3.0, but step
             // 99, a multiple of both, gives 1.5.
             spec.feedback = i % 9 == 0 ? 1.5f : (i % 11 == 0 ? 3.0f : 0.75f);
             spec.quality = 0.05f + static_cast<float>(i % 10) / 10.0f;
             spec.lfo_phase = static_cast<float>(i % 4) / 4.0f;
             SetStereoSpec(p, &spec, &spec);
             if (i % 17 == 0) {
                 // Switching off first makes the second call a real change from off to on.
                 // Repeating true alone could count as already on, as the LfoUser retrigger test
                 // shows.
                 p.Retrigger(false);
                 p.Retrigger(true);
             }
         }},
        {"ringmod", [] { return std::make_unique<stereo_ringmod>(); },
         [](processor& p, int i) {
             ringmod_spec spec;
             spec.carrier_frequency = 20.0f + static_cast<float>(i % 40) * 50.0f;
             spec.mix = static_cast<float>(i % 3) / 2.0f;
             spec.mod_rate = 0.1f + static_cast<float>(i % 5);
             SetStereoSpec(p, &spec, &spec);
             // Reaches a setting through the numbered parameter call right after the record was
             // replaced, so both ways of changing settings are mixed with processing.
             p.SetParam3(static_cast<float>(i % 2));
         }},
        {"modulated filter", [] { return std::make_unique<stereo_modulated_filter>(); },
         [](processor& p, int i) {
             modulated_filter_spec spec;
             spec.filter_type = static_cast<uint32_t>(i % 3);
             spec.cutoff = static_cast<float>(i % 10) / 10.0f;
             SetStereoSpec(p, &spec, &spec);
         }},
        {"reverb", [] { return std::make_unique<stereo_new_fdn_reverb>(); },
         [](processor& p, int i) {
             new_fdn_reverb_spec spec;
             spec.size = static_cast<float>(i % 11) / 10.0f;
             spec.dry_level = static_cast<float>(i % 3) / 2.0f;
             spec.makeup_gain = i % 9 == 0 ? 1.5f : 1.0f;
             SetStereoSpec(p, &spec, &spec);
         }},
        {"repeater", [] { return WithDefaults<stereo_repeater>(); },
         [](processor& p, int i) {
             repeater_spec spec;
             spec.cycle_rate = 1.0f + static_cast<float>(i % 40);
             spec.probability = static_cast<float>(i % 3) / 2.0f;
             spec.repeat_level = static_cast<float>(i % 5) / 4.0f;
             // Includes 0 as well as 1 to 3 repeats.
             spec.max_repeats = static_cast<float>(i % 4);
             SetStereoSpec(p, &spec, &spec);
             // Even steps switch on and odd steps switch off, so each step reverses the state left
             // by the one before.
             p.Retrigger(i % 2 == 0);
         }},
        {"reverser", [] { return WithDefaults<stereo_reverser>(); },
         [](processor& p, int i) {
             // The reverser takes the repeater's record type. Only the cycle rate varies here,
             // from 1 to 40.
             repeater_spec spec;
             spec.cycle_rate = 1.0f + static_cast<float>(i % 40);
             spec.repeat_level = 1.0f;
             SetStereoSpec(p, &spec, &spec);
         }},
        {"braker", [] { return WithDefaults<stereo_braker, SetBrakerStereoDefaults>(); },
         [](processor& p, int i) {
             braker_spec spec;
             spec.cycle_rate = 1.0f + static_cast<float>(i % 40);
             spec.play_probability = static_cast<float>(i % 3) / 2.0f;
             spec.hold_probability = static_cast<float>(i % 4) / 3.0f;
             spec.brake_level = static_cast<float>(i % 5) / 4.0f;
             SetStereoSpec(p, &spec, &spec);
             p.Retrigger(i % 2 == 0);
         }},
        {"crusher", [] { return std::make_unique<stereo_bit_crusher>(); },
         [](processor& p, int i) {
             crusher_spec spec;
             spec.crush = static_cast<float>(i % 11) / 10.0f;
             // Half intensity on steps 0, 3, 6 and so on, full intensity otherwise.
             spec.intensity = i % 3 ? 1.0f : 0.5f;
             spec.mix = static_cast<float>(i % 5) / 4.0f;
             SetStereoSpec(p, &spec, &spec);
         }},
        {"tremolo", [] { return std::make_unique<stereo_tremolo>(); },
         [](processor& p, int i) {
             tremolo_spec spec;
             spec.depth = static_cast<float>(i % 7) / 6.0f;
             spec.shape = static_cast<float>(i % 8);
             spec.lfo_rate = 0.5f + static_cast<float>(i % 13);
             SetStereoSpec(p, &spec, &spec);
             if (i % 17 == 0) {
                 p.Retrigger(false);
                 p.Retrigger(true);
             }
         }},
    };
}

} // namespace

// Ten thousand blocks of every effect while another thread keeps changing
// its settings record: the audio side allocates nothing, never waits on a lock and
// never outputs a non-finite sample, even for NaN and huge input.
TEST(EffectsRealtime, TenThousandBlocksWhileAnotherThreadChangesSpecs)
{
    for (const Subject& subject : Subjects()) {
        SCOPED_TRACE(subject.name);
        auto effect = subject.make();
        const int frames = 64;
        // Interleaved stereo: 64 frames make 128 floats, and ProcessFloats is given the number of
        // floats, not frames.
        std::vector<float> block(2 * frames);
        // Rewrites the whole block, which is needed because ProcessFloats works in place and
        // leaves the previous output there.
        auto fill = [&](int n) {
            for (int i = 0; i < 2 * frames; ++i)
                block[i] = static_cast<float>(std::sin(0.05 * (n * frames + i)));
            // The position moves with n, so bad samples hit both channels: block 101 puts the NaN
            // at index 101 (right), block 202 at index 74 (left). Block 0 gets both a NaN and a
            // huge value. The two would next coincide at block 10403, past the end of the run.
            if (n % 101 == 0)
                block[n % (2 * frames)] = std::numeric_limits<float>::quiet_NaN();
            if (n % 103 == 0)
                block[(n + 1) % (2 * frames)] = 1e30f;
        };
        for (int n = 0; n < 16; ++n) { // warm-up
            fill(n);
            platform::RealtimeScope realtime;
            effect->ProcessFloats(block.data(), 2 * frames);
        }
        // Specs change as fast as the control thread can make them; a reset
        // is asked for at most once every 16 blocks (a reset clears up to
        // seconds of buffer, so one per block would measure only that).
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        // The lambda holds references to effect, stop and blocks, so the thread must be joined
        // before they go out of scope. Nothing up to the join may return early, which rules out
        // ASSERT macros, because destroying a joinable std::thread terminates the program.
        std::thread control([&] {
            int nextReset = 0;
            for (int i = 0; !stop.load(); ++i) {
                subject.change(*effect, i);
                // The first pass asks at once, since 0 >= 0. If the count then reads 5, the next
                // request waits until block 21.
                if (blocks.load() >= nextReset) {
                    effect->ResetIfNeeded();
                    nextReset = blocks.load() + 16;
                }
                std::this_thread::yield();
            }
        });
        // Zeroed after the warm-up and the thread start, so neither adds to the totals checked at
        // the end.
        testsupport::ResetRealtimeAllocations();
        platform::ResetRealtimeBlockingCalls();
        bool finite = true;
        for (int n = 0; n < 10000; ++n) {
            fill(n);
            {
                // The inner braces end the scope right after processing, which keeps the signal
                // generator and the finite check outside the measured region.
                platform::RealtimeScope realtime;
                effect->ProcessFloats(block.data(), 2 * frames);
            }
            // One bad sample makes the flag false for good. Collecting the result instead of
            // asserting here lets the loop reach the join.
            for (float v : block)
                finite = finite && std::isfinite(v);
            ++blocks;
        }
        // The control loop sees the flag after finishing its current step, and the join then
        // guarantees that no change is still running when the counters are read and the effect is
        // destroyed.
        stop = true;
        control.join();
        EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
        EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
        EXPECT_TRUE(finite);
    }
}
