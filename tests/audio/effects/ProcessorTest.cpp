/*
 * Drives the processor base classes through two small helpers: a processor that adds a constant to
 * its samples and logs what it was given, and a stereo pair of them adding 1 and 2. The tests hand
 * over settings with SetSpec, run blocks, then read the samples and logs to see when the settings
 * took effect. A spec set between blocks is applied by the next block, unless the spec lock is
 * held just then, in which case it stays pending. Further tests cover copies, null and wrong-class
 * specs, resets and chunking.
 */
#include "audio/effects/Processor.h"
#include "platform/RealtimeThread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

class value_spec : public processor_spec {
public:
    explicit value_spec(float v = 0.0f) : value(v) {}
    std::unique_ptr<processor_spec> Clone() const override
    {
        auto copy = std::make_unique<value_spec>();
        CopyTo(*copy);
        return copy;
    }
    void CopyTo(value_spec& spec) const
    {
        // The base fields travel through CopyBaseTo and the own field is copied here. A field
        // added to this class must be added here too, or Clone hands out its default.
        CopyBaseTo(spec);
        spec.value = value;
    }
    float value;
};

// Adds the applied value to every sample; records what it applied and the
// piece sizes it was given.
class adder : public processor, public ResettableState {
public:
    std::vector<float> applied;
    std::vector<int> pieces;
    int resets = 0;
    using processor::SpecLock;
    void ResetState() override { ++resets; }

protected:
    void ApplySpec() override
    {
        if (auto* spec = dynamic_cast<value_spec*>(CurrentSpec())) {
            m_value = spec->value;
            // Room for 16 entries is made at the first application, so the following push_backs do
            // not allocate inside a block.
            applied.reserve(16);
            applied.push_back(spec->value);
        }
    }
    void ProcessSamples(float* samples, int count) override
    {
        if (TakeResetRequest())
            ResetState();
        pieces.push_back(count);
        for (int i = 0; i < count; ++i)
            samples[i] += m_value;
    }

private:
    float m_value = 0.0f;
};

class stereo_adder : public stereo_processor {
public:
    stereo_adder()
    {
        SetChannels(std::make_unique<adder>(), std::make_unique<adder>());
        value_spec l(1.0f), r(2.0f);
        // l and r end with the constructor, yet tests read the channel values later, so the
        // channels must be left with copies.
        SetStereoSpec(*this, &l, &r);
    }
    adder& LeftAdder() { return static_cast<adder&>(*Left()); }
    adder& RightAdder() { return static_cast<adder&>(*Right()); }
};

} // namespace

TEST(Processor, WithoutSpecAudioIsUntouched)
{
    adder a;
    std::vector<float> x = {0.5f, 0.25f};
    a.ProcessFloats(x.data(), 2);
    EXPECT_EQ(x, (std::vector<float>{0.5f, 0.25f}));
    // Adding the initial 0 would give the same samples, so the empty log is what shows that
    // ProcessSamples was not called.
    EXPECT_TRUE(a.pieces.empty());
}

TEST(Processor, OnlyTheLastOfTwoSpecsApplies)
{
    adder a;
    value_spec one(1.0f), two(2.0f);
    a.SetSpec(&one);
    a.SetSpec(&two);
    std::vector<float> x(4, 0.0f);
    a.ProcessFloats(x.data(), 4);
    EXPECT_EQ(a.applied, std::vector<float>{2.0f});
    EXPECT_EQ(x[3], 2.0f);
    a.ProcessFloats(x.data(), 4); // applied once only
    EXPECT_EQ(a.applied.size(), 1u);
}

TEST(Processor, SpecSetWhileTheLockIsHeldAppliesOneBlockLater)
{
    adder a;
    value_spec one(1.0f), two(2.0f);
    a.SetSpec(&one);
    std::vector<float> x(4, 0.0f);
    auto audioBlock = [&] {
        // The lock has to be tried from a thread other than its holder. The join finishes the
        // block before x is checked.
        std::thread([&] {
            platform::RealtimeScope realtime;
            std::fill(x.begin(), x.end(), 0.0f);
            a.ProcessFloats(x.data(), 4);
        }).join();
    };
    audioBlock();
    EXPECT_EQ(x[0], 1.0f);
    platform::ResetRealtimeBlockingCalls();
    {
        std::lock_guard<CLock> hold(a.SpecLock()); // the control thread is busy with its settings
        a.SetSpec(&two);
        // The join happens while hold is alive, so a block that waited for the lock would hang
        // here.
        audioBlock(); // cannot take the lock: keeps the old settings
        EXPECT_EQ(x[0], 1.0f);
        EXPECT_TRUE(a.IsSpecPending());
    }
    audioBlock();
    EXPECT_EQ(x[0], 2.0f);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
}

TEST(Processor, NullSpecKeepsTheCurrentOne)
{
    adder a;
    value_spec one(1.0f);
    a.SetSpec(&one);
    a.SetSpec(nullptr);
    auto spec = a.GetSpec();
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(static_cast<value_spec*>(spec.get())->value, 1.0f);
}

TEST(Processor, GetSpecHandsOutACopy)
{
    adder a;
    value_spec one(1.0f);
    a.SetSpec(&one);
    auto copy = a.GetSpec();
    static_cast<value_spec*>(copy.get())->value = 9.0f;
    EXPECT_EQ(static_cast<value_spec*>(a.GetSpec().get())->value, 1.0f);
}

TEST(Processor, ResetRequestIsPerformedByTheNextBlock)
{
    adder a;
    value_spec one(1.0f);
    a.SetSpec(&one);
    a.ResetIfNeeded();
    EXPECT_EQ(a.resets, 0);
    std::vector<float> x(2, 0.0f);
    a.ProcessFloats(x.data(), 2);
    a.ProcessFloats(x.data(), 2);
    EXPECT_EQ(a.resets, 1);
}

TEST(StereoProcessor, ChannelsGetTheirSpecsAndLongBlocksRunInChunks)
{
    stereo_adder stereo;
    std::vector<float> x(2 * 4000, 0.0f);
    float* out = stereo.Process(x.data(), 4000);
    EXPECT_EQ(out, x.data());
    EXPECT_EQ(x[0], 1.0f);
    EXPECT_EQ(x[1], 2.0f);
    EXPECT_EQ(x[2 * 3999 + 1], 2.0f);
    // Each adder sees one channel: 4000 frames arrive as 3072 and then 928 samples, not as 8000
    // interleaved ones.
    EXPECT_EQ(stereo.LeftAdder().pieces, (std::vector<int>{3072, 928}));
}

TEST(StereoProcessor, GetSpecReflectsTheChannelSpecs)
{
    stereo_adder stereo;
    value_spec five(5.0f);
    stereo.Left()->SetSpec(&five);
    auto spec = stereo.GetSpec();
    auto* stereoSpec = dynamic_cast<stereo_processor_spec*>(spec.get());
    ASSERT_NE(stereoSpec, nullptr);
    EXPECT_EQ(static_cast<value_spec*>(stereoSpec->left.get())->value, 5.0f);
    EXPECT_EQ(static_cast<value_spec*>(stereoSpec->right.get())->value, 2.0f);
}

TEST(StereoProcessor, ParametersOutsideZeroToOneAreIgnored)
{
    stereo_adder stereo;
    stereo.SetParam1(1.5f);
    // Out of range is dropped, not clamped: clamping 1.5 would have stored 1.0.
    EXPECT_EQ(stereo.Left()->param1.load(), 0.0f);
    stereo.SetParam1(0.3f);
    EXPECT_EQ(stereo.Left()->param1.load(), 0.3f);
    EXPECT_EQ(stereo.Right()->param1.load(), 0.3f);
    stereo.SetParam3(0.7f);
    EXPECT_EQ(stereo.Right()->param3.load(), 0.7f);
}

TEST(StereoProcessor, WrongSpecClassKeepsTheCurrentSpec)
{
    stereo_adder stereo;
    value_spec plain(7.0f);
    stereo.SetSpec(&plain);
    EXPECT_TRUE(stereo.IsSpecPending());
    auto spec = stereo.GetSpec();
    EXPECT_NE(dynamic_cast<stereo_processor_spec*>(spec.get()), nullptr);
}

TEST(StereoNullEffect, LeavesAudioUntouched)
{
    stereo_null_effect none;
    stereo_processor_spec empty;
    none.SetSpec(&empty);
    std::vector<float> x = {0.1f, 0.2f, 0.3f, 0.4f};
    const auto copy = x;
    EXPECT_EQ(none.Process(x.data(), 2), x.data());
    EXPECT_EQ(x, copy);
}
