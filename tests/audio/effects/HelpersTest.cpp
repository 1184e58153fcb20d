/*
 * Checks the helpers that the effects share: trigonometric tables, knob mapping, effect type
 * lookup, default sample rate and random numbers. BuildTrigTables changes state for the whole
 * process, and new settings records read their rate from it, so tests that depend on a rate set it
 * themselves first.
 */
#include "audio/effects/EffectHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(TrigTables, HoldHalfTheRateAndRebuildOnlyOnChange)
{
    BuildTrigTables(48000);
    EXPECT_EQ(TrigTablesLength(), 24000);
    EXPECT_EQ(TrigTablesSampleRate(), 48000u);
    EXPECT_NEAR(SineTable()[12000], 1.0f, 1e-6);   // 12 kHz is a quarter turn
    EXPECT_NEAR(CosineTable()[8000], 0.5f, 1e-6);  // 8 kHz is a sixth
    BuildTrigTables(48000);
    EXPECT_EQ(TrigTablesLength(), 24000);
    // Half of this rate would need 96000 entries, so the length stops at the fixed table size.
    BuildTrigTables(192000); // beyond the table: capped, nothing overrun
    EXPECT_EQ(TrigTablesLength(), kTrigTableSize);
    float c, s;
    EXPECT_TRUE(TrigAtFrequency(192000, 60000, c, s)); // computed directly
    EXPECT_NEAR(c, std::cos(2 * M_PI * 60000 / 192000), 1e-6);
    // At exactly half the rate the call refuses and leaves the values of a zero angle, cosine 1
    // and sine 0.
    EXPECT_FALSE(TrigAtFrequency(44100, 22050, c, s));
    EXPECT_EQ(c, 1.0f);
    EXPECT_EQ(s, 0.0f);
}

TEST(KnobToLogFrequency, EndsCentreAndWrap)
{
    struct Case {
        float v;
        double hz;
    };
    // The expected values fit an index of v * 127, cut to a whole number and wrapped at 128: 0.5
    // gives 63, 1.01 gives 128 and so entry 0, and -0.01 gives -1 and so entry 127.
    const double entry63 = std::pow(10.0, 2 + 63.0 / 127 * (std::log10(17000.0) - 2));
    for (const Case c : {Case{0.0f, 100.0}, Case{1.0f, 17000.0}, Case{0.5f, entry63}, Case{1.01f, 100.0}, Case{-0.01f, 17000.0}})
        EXPECT_NEAR(KnobToLogFrequency(c.v), c.hz, c.hz * 1e-6) << c.v;
    EXPECT_NEAR(entry63, 1278.0, 1.0);
}

TEST(IsSweepEffectType, TableOverTypesZeroToTwelve)
{
    const bool expected[13] = {false, false, true, true, true, true, false, false, false, false, false, false, true};
    for (int type = 0; type <= 12; ++type)
        EXPECT_EQ(IsSweepEffectType(type), expected[type]) << type;
    EXPECT_FALSE(IsSweepEffectType(13));
    EXPECT_FALSE(IsSweepEffectType(-1));
}

#include "audio/effects/Filter.h"
#include "audio/effects/Lfo.h"
#include "audio/effects/EqBandSplitter.h"

TEST(StreamSampleRate, NewSpecsAndCrossoversTakeTheRunningRate)
{
    BuildTrigTables(48000);
    EXPECT_EQ(StreamSampleRate(), 48000u);
    EXPECT_EQ(filter_spec().sample_rate, 48000u);
    EXPECT_EQ(lfo_spec().sample_rate, 48000u);
    EXPECT_EQ(eq_band_splitter(300, 4000).SampleRate(), 48000u);
    BuildTrigTables(44100);
    // The rate is read when a record is created, so a fresh one is made after the rebuild.
    EXPECT_EQ(filter_spec().sample_rate, 44100u);
}

#include "audio/effects/EffectRandom.h"

TEST(EffectRandom, EachObjectHasItsOwnSequenceInRange)
{
    CEffectRandom a, b;
    int same = 0, hits = 0;
    for (int i = 0; i < 10000; ++i) {
        const float x = a.NextUnit();
        ASSERT_GE(x, 0.0f);
        ASSERT_LT(x, 1.0f);
        same += x == b.NextUnit();
        hits += a.Chance(0.25f);
    }
    // A few equal draws may occur by chance, but a shared sequence would give far more.
    EXPECT_LT(same, 5);
    // With 10000 trials the standard deviation is about 0.0043, so 0.02 leaves more than four of
    // them as margin.
    EXPECT_NEAR(hits / 10000.0, 0.25, 0.02);
    CEffectRandom c(42), d(42);
    EXPECT_EQ(c.Next(), d.Next()); // a fixed seed repeats
}
