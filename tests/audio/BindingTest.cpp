/*
 * Checks that faders, crossfader, EQ, filter and mixer follow the user IO messages they are bound
 * to. The fixture cases send values through the hub and then read the component's target gain or
 * state. Sending before binding tests the pick-up of stored values, sending afterwards tests live
 * updates. The last case needs no hub and checks only the arithmetic of relative controls.
 */
#include "audio/Crossfader.h"
#include "audio/EQComponent.h"
#include "audio/Fader.h"
#include "audio/FilterComponent.h"
#include "audio/Mixer.h"
#include "audio/UserIOBinding.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/UserIOHub.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A clean hub and a private settings folder for each test.
class BindingTest : public ::testing::Test {
protected:
    // The folder is switched before the hub is reset, so the reset already runs under the private
    // settings folder.
    void SetUp() override
    {
        m_env.Set("XDG_CONFIG_HOME", m_temp.Path().string());
        ResetUserIOHubForTesting();
    }
    // Runs while m_env and m_temp still exist, so the hub is reset before the environment and the
    // folder are given up.
    void TearDown() override
    {
        ResetUserIOHubForTesting();
    }

    // The cases read the component right after a send, so they rely on the message having been
    // handled by the time this returns.
    static void SendFloat(int32_t id, int32_t deck, float value, int32_t property = 0)
    {
        SendUserIOMessage(id, NewUserIOFloatMessage(id, kDefaultDecks, deck, value, property), true);
    }
    static void SendInt(int32_t id, int32_t deck, int32_t value, int32_t property = 0, bool absolute = false)
    {
        auto* message = NewUserIOIntMessage(id, kDefaultDecks, deck, value, property);
        message->isAbsolute = absolute;
        SendUserIOMessage(id, message, true);
    }

    testsupport::TempDir m_temp;
    // Declared after m_temp and so destroyed first: the environment is dealt with before the
    // folder it names.
    testsupport::ScopedEnvironment m_env;
};

// Receives published output values of one id.
struct OutputProbe : CUserOutputMessageReceiver {
    void OnUserOutput(const UserIO_MessageData& message) override
    {
        ++count;
        value = message.GetFloat();
    }
    int count = 0;
    // Outside the levels sent here, so a probe that was not called cannot pass for one that
    // received 0.3.
    float value = -1.0f;
};

} // namespace

// The 0.25 is sent before the fader exists, so only the bind can bring it in.
TEST_F(BindingTest, FaderTakesTheStoredLevelAtBindAndFollowsMessages)
{
    SendFloat(kUpfader, 1, 0.25f);
    CFader fader(1);
    fader.BindLevel(kUpfader, 1);
    EXPECT_NEAR(fader.GetTargetGain(), 0.25, 1e-6);
    SendFloat(kUpfader, 1, 0.75f);
    EXPECT_NEAR(fader.GetTargetGain(), 0.75, 1e-6);
    SendFloat(kUpfader, 2, 0.1f); // another deck
    EXPECT_NEAR(fader.GetTargetGain(), 0.75, 1e-6);
}

// While disconnected the fader holds 0.6 although the hub already stores 0.2; reconnecting takes
// over 0.2 with no further level message.
TEST_F(BindingTest, DisconnectedFaderJumpsToTheHubsLevelOnReconnect)
{
    CFader fader(0);
    fader.SetFollowsDisconnect(true);
    fader.BindLevel(kUpfader, 0);
    SendFloat(kUpfader, 0, 0.6f);
    SendInt(kDisconnectFader, 0, 1);
    SendFloat(kUpfader, 0, 0.2f);
    EXPECT_NEAR(fader.GetTargetGain(), 0.6, 1e-6);
    SendInt(kDisconnectFader, 0, 0);
    EXPECT_NEAR(fader.GetTargetGain(), 0.2, 1e-6);
}

TEST_F(BindingTest, FaderPublishesItsLevel)
{
    CFader fader(0);
    fader.BindLevel(kUpfader, 0);
    OutputProbe probe;
    RegisterUserOutputReceiver(kUpfader, &probe, 0, kDefaultDecks);
    SendFloat(kUpfader, 0, 0.3f);
    // The published value is looked at only after the queue has been drained.
    DrainUserIOQueue();
    EXPECT_GE(probe.count, 1);
    EXPECT_NEAR(probe.value, 0.3f, 1e-6);
    // The probe lives on the stack and must be unregistered before it goes out of scope.
    UnregisterUserOutputReceiver(kUpfader, &probe, 0, kDefaultDecks);
}

TEST_F(BindingTest, NamedFaderChangeThroughTheBus)
{
    CFader fader(0);
    fader.SetName(u"Headphone Overdrive");
    std::u16string senderName = u"Headphone Overdrive";
    float value = 0.35f;
    EXPECT_FALSE(SendInternalMessage(kFaderChange, &value, &senderName)); // no resolver yet
    // The resolver casts the sender blindly, so a kFaderChange sent while it is set must pass a
    // pointer to a std::u16string.
    CFader::SetSenderNameResolver([](void* sender) { return static_cast<const std::u16string*>(sender); });
    EXPECT_TRUE(SendInternalMessage(kFaderChange, &value, &senderName));
    EXPECT_NEAR(fader.GetTargetGain(), 0.35, 1e-6);
    // The resolver is static and would otherwise stay in place for later tests.
    CFader::SetSenderNameResolver(nullptr);
}

TEST_F(BindingTest, CrossfaderPositionReverseAndCurveMessages)
{
    CFader a(0), b(1);
    CCrossfader crossfader;
    crossfader.AssignFader(&a, 0);
    crossfader.AssignFader(&b, 1);
    crossfader.BindPosition(kCrossfader);
    crossfader.BindCurve();
    SendFloat(kCrossfaderCurve, 0, 0.0f); // slope 1
    SendFloat(kCrossfader, 0, 0.0f);
    EXPECT_EQ(a.GetTargetGain(), 1.0);
    EXPECT_EQ(b.GetTargetGain(), 0.0);
    SendInt(kCrossfaderReverse, 0, 1, 0, true);
    EXPECT_EQ(a.GetTargetGain(), 0.0);
    EXPECT_EQ(b.GetTargetGain(), 1.0);
    // The position is still 0 and reverse still on, yet both sides go to full gain: the disabled
    // curve ignores them.
    SendInt(kCrossFaderCurveFunction, 0, CCrossfader::kDisabled);
    EXPECT_EQ(a.GetTargetGain(), 1.0);
    EXPECT_EQ(b.GetTargetGain(), 1.0);
}

TEST_F(BindingTest, EqBandsTakeTheRangeFirstThenTheKnobs)
{
    SendInt(kEQGain, 2, 1);
    SendFloat(kDeckEQHi, 2, 0.75f);
    testsupport::TempDir dir;
    CEQComponent eq(44100, (dir / "none.txt").string());
    eq.BindBands(kDeckEQLo, kDeckEQMid, kDeckEQHi, 2);
    // The numbers fit a line from 1.0 at the knob's centre to the top of the range. 0.75 is
    // halfway up, so a top of 4 gives 1 + 0.5 * 3 = 2.5, and a top of 2 gives the 1.5 expected
    // below.
    EXPECT_DOUBLE_EQ(eq.Gain(CEQComponent::kHigh), 2.5); // 12 dB range
    SendFloat(kDeckEQLo, 2, 0.0f);
    EXPECT_DOUBLE_EQ(eq.Gain(CEQComponent::kLow), 0.0);
    SendInt(kEQGain, 0, 0); // any deck changes the range
    EXPECT_DOUBLE_EQ(eq.Gain(CEQComponent::kHigh), 1.5);
}

TEST_F(BindingTest, FilterKnobAndActiveOutput)
{
    CFilterComponent filter(44100);
    filter.BindDeck(1);
    SendFloat(kDeckFilter, 1, 0.2f);
    // The knob only starts the switch; it takes a processed block to arrive at on.
    EXPECT_EQ(filter.SwitchStateView(), CFilterComponent::kSwitchingOn);
    std::vector<float> block(2 * 2048, 0.1f);
    filter.Process(block.data(), 2048);
    EXPECT_TRUE(filter.IsOn());
    SendInt(kDeckFilterActive, 1, 0, 0, true); // absolute off
    EXPECT_EQ(filter.SwitchStateView(), CFilterComponent::kSwitchingOff);
}

TEST_F(BindingTest, CueMixMessagesAndSplitCueNotice)
{
    struct Counter : CMessageReceiver {
        bool OnMessage(int32_t, void*, void*) override
        {
            ++count;
            return false;
        }
        int count = 0;
    } counter;
    RegisterMessageReceiver(kUpdateMonitorMix, &counter);
    CMixer mix(2);
    mix.BindCueMix();
    mix.BindCueMixRelative();
    mix.BindSplitCue();
    mix.BindMonitorMasterOverride();
    SendFloat(kCueMixCrossfader, 0, 1.0f);
    EXPECT_EQ(mix.TargetGain(0), 0.0);
    EXPECT_EQ(mix.TargetGain(1), 1.0);
    SendInt(kSplitCue, 0, 1);
    EXPECT_TRUE(mix.IsSplitCue());
    // The counter was registered before the mixer was built, so exactly one notice also means that
    // the binds and the cue mix move sent none besides the split cue's.
    EXPECT_EQ(counter.count, 1);
    UnregisterMessageReceiver(kUpdateMonitorMix, &counter);
}

// With a range of 127 the values wrap at 128: up to 63 they stand for themselves, from 64 on 128
// is taken off, so 64 gives -64, 125 gives -3 and 127 gives -1.
TEST(SignedRelativeValue, ValuesAboveHalfTheRangeCountDown)
{
    UserIO_IntMessageData message;
    message.range = 127;
    struct Case {
        int32_t value, step;
    };
    for (const Case c : {Case{3, 3}, Case{63, 63}, Case{64, -64}, Case{125, -3}, Case{127, -1}}) {
        message.value = c.value;
        EXPECT_EQ(audio::SignedRelativeValue(message), c.step) << c.value;
    }
}
