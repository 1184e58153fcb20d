/*
 * Tests the processing component base and the sources, sends and chains built on it, using short
 * buffers of interleaved stereo. The small helper components each show one behaviour: work in
 * place, a buffer of its own, no buffer at all, destruction, or a deck whose samples tell its
 * position. RunComponent is used where metering, bypass or mute wraps the work; Process and Run
 * are called directly where only one side of a component matters. For a decoder input, Process
 * collects deck steps and Run hands them over.
 */
#include "audio/dsp/AudioProcessingComponent.h"
#include "audio/DeckAudioSource.h"
#include "audio/DecoderInput.h"
#include "audio/Input.h"
#include "audio/SamplePlayerMixer.h"
#include "audio/Send.h"
#include "audio/SignalChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using Buffer = std::vector<float>;

// Frame i lies at 2 * i (left) and 2 * i + 1 (right), so the buffer holds twice as many floats as
// frames.
Buffer Frames(int frames, float left, float right)
{
    Buffer b(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        b[2 * i] = left;
        b[2 * i + 1] = right;
    }
    return b;
}

// Doubles every sample; counts its calls.
class Doubler : public CAudioProcessingComponent {
public:
    float* Process(float* buffer, int frames) override
    {
        ++calls;
        for (int i = 0; i < 2 * frames; ++i)
            buffer[i] *= 2.0f;
        return buffer;
    }
    int calls = 0;
};

// Returns a buffer of its own holding a constant.
class OwnBuffer : public CAudioProcessingComponent {
public:
    float* Process(float*, int frames) override
    {
        // May reallocate, so a pointer returned earlier holds only until the next call.
        own.assign(2 * static_cast<size_t>(frames), 0.25f);
        return own.data();
    }
    Buffer own;
};

// Overrides Run itself, so the chain is given null as the result of its source.
class NullSource : public CAudioProcessingComponent {
public:
    float* Run(float*, int) override { return nullptr; }
};

class Tracked : public CAudioProcessingComponent {
public:
    // The destructor writes through the pointer, so the flag must outlive the object.
    explicit Tracked(bool* deleted) : m_deleted(deleted) {}
    ~Tracked() override { *m_deleted = true; }

private:
    bool* m_deleted;
};

// A deck that renders a ramp 0, 1, 2, ... (left) and its negative (right),
// so the position shows how far it advanced.
class RampDeck : public CDeckAudioSource, public CDeckSourceProvider {
public:
    // The position carries over between calls, so blocks join without a gap: two calls of 32
    // frames give 0 to 31 and then 32 to 63.
    void RenderBlock(float* out, int frames) override
    {
        for (int i = 0; i < frames; ++i) {
            out[2 * i] = static_cast<float>(position);
            out[2 * i + 1] = -static_cast<float>(position);
            ++position;
        }
    }
    bool HasDecodedAudioCache() const override { return true; }
    float GetCacheFillRatio() const override { return fill; }
    bool WakeBufferReader(int) override
    {
        ++wakes;
        return true;
    }
    // The deck is its own provider and answers for deck 0 only.
    CDeckAudioSource* GetDeckSource(int deck) override { return deck == 0 ? this : nullptr; }

    long position = 0;
    // Above zero, so that the cache does not count as dry until a test sets it to 0.
    float fill = 0.5f;
    int wakes = 0;
};

} // namespace

TEST(Metering, ReadsLargerChannelInDecibelsAndClears)
{
    CAudioProcessingComponent component;
    EXPECT_EQ(component.ReadPeakLevel(2), CAudioProcessingComponent::kNothingHeld); // turns metering on
    Buffer b = Frames(16, 0.0f, 0.0f);
    // The right sample of frame 5. The left channel stays silent, so reading 2 must pick the
    // larger of the two.
    b[2 * 5 + 1] = 0.5f;
    RunComponent(component, b.data(), 16);
    EXPECT_NEAR(component.ReadPeakLevel(2), 20.0 * std::log10(0.5), 1e-4); // -6.02 dB
    // The left channel was silent, not unmetered; nothing held here shows that the read of 2
    // cleared it as well.
    EXPECT_EQ(component.ReadPeakLevel(0), CAudioProcessingComponent::kNothingHeld);
    EXPECT_EQ(component.ReadPeakLevel(2), CAudioProcessingComponent::kNothingHeld);
}

TEST(Metering, SilenceAndOtherChannels)
{
    CAudioProcessingComponent component;
    component.ReadPeakLevel(0);
    Buffer b = Frames(8, 0.0f, 0.0f);
    RunComponent(component, b.data(), 8);
    EXPECT_EQ(component.ReadPeakLevel(0), CAudioProcessingComponent::kSilenceSeen);
    RunComponent(component, b.data(), 0);
    EXPECT_EQ(component.ReadPeakLevel(1), CAudioProcessingComponent::kSilenceSeen);
    EXPECT_EQ(component.ReadPeakLevel(3), CAudioProcessingComponent::kNothingHeld);
}

// A full-scale block has passed, but metering is only turned on by a read, so the first read finds
// nothing.
TEST(Metering, NothingIsMeteredBeforeTheFirstRead)
{
    CAudioProcessingComponent component;
    Buffer b = Frames(8, 1.0f, 1.0f);
    RunComponent(component, b.data(), 8);
    EXPECT_EQ(component.ReadPeakLevel(2), CAudioProcessingComponent::kNothingHeld);
}

TEST(Component, BypassedIsNotProcessedButStillMeteredOnItsInput)
{
    Doubler doubler;
    doubler.ReadPeakLevel(2);
    doubler.SetBypass(true);
    Buffer b = Frames(4, 0.5f, 0.25f);
    float* out = RunComponent(doubler, b.data(), 4);
    EXPECT_EQ(doubler.calls, 0);
    EXPECT_EQ(out, b.data());
    EXPECT_FLOAT_EQ(b[0], 0.5f);
    // The input's left peak of 0.5 reads as -6.02 dB; metering a doubled signal would have given 0
    // dB.
    EXPECT_NEAR(doubler.ReadPeakLevel(0), 20.0 * std::log10(0.5), 1e-4);
}

// Mute only swaps the returned pointer for the caller's buffer. Work done in place therefore still
// shows (0.5 becomes 1.0), while a result in a buffer of its own is dropped.
TEST(Component, MuteReturnsTheGivenBufferButInPlaceWorkStillHappens)
{
    Doubler doubler;
    doubler.SetMute(true);
    Buffer b = Frames(4, 0.5f, 0.5f);
    EXPECT_EQ(RunComponent(doubler, b.data(), 4), b.data());
    EXPECT_EQ(doubler.calls, 1);
    EXPECT_FLOAT_EQ(b[0], 1.0f);

    OwnBuffer own;
    own.SetMute(true);
    EXPECT_EQ(RunComponent(own, b.data(), 4), b.data());
    own.SetMute(false);
    EXPECT_EQ(RunComponent(own, b.data(), 4), own.own.data());
}

// The source supplies 0.25 and two doublers make it 1.0. The result is read through `out`, because
// it lies in the source's buffer and not in `b`; out[7] is the right sample of the last of the
// four frames.
TEST(SignalChain, RunsSourceThenMembersInOrder)
{
    CSignalChain chain;
    chain.SetSource(std::make_unique<OwnBuffer>());
    chain.AddTail(std::make_unique<Doubler>());
    chain.AddTail(std::make_unique<Doubler>());
    Buffer b = Frames(4, 0.0f, 0.0f);
    float* out = chain.Process(b.data(), 4);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[7], 1.0f);
}

// With no buffer from the source the members work on the caller's, so 0.25 becomes 0.5 in `b`
// itself.
TEST(SignalChain, NullSourceLeavesTheBufferToTheMembers)
{
    CSignalChain chain;
    chain.SetSource(std::make_unique<NullSource>());
    chain.AddHead(std::make_unique<Doubler>());
    Buffer b = Frames(2, 0.25f, -0.25f);
    chain.Process(b.data(), 2);
    EXPECT_FLOAT_EQ(b[0], 0.5f);
    EXPECT_FLOAT_EQ(b[1], -0.5f);
}

// Members added with AddTail die with the chain; shared ones stay with their owner, here the
// unique_ptr outside the inner scope.
TEST(SignalChain, DestroyingKeepsSharedSends)
{
    bool ownedDeleted = false, sharedDeleted = false;
    auto shared = std::make_unique<Tracked>(&sharedDeleted);
    {
        CSignalChain chain;
        chain.AddTail(std::make_unique<Tracked>(&ownedDeleted));
        chain.AddTailShared(shared.get());
    }
    EXPECT_TRUE(ownedDeleted);
    EXPECT_FALSE(sharedDeleted);
}

// With clearing of stale taps turned on, one write serves one read: the first Run gives 0.5, and
// the second, with no new signal in between, gives silence.
TEST(Send, FeedsAnotherChainAndReadsSilenceWhenStale)
{
    CSend send(64);
    send.SetClearWhenStale(true);
    Buffer signal = Frames(8, 0.5f, 0.5f);
    RunComponent(send, signal.data(), 8);
    EXPECT_FLOAT_EQ(signal[0], 0.5f); // the chain continues with the signal

    Buffer reader = Frames(8, 0.0f, 0.0f);
    const float* tap = send.Run(reader.data(), 8);
    EXPECT_FLOAT_EQ(tap[0], 0.5f);
    tap = send.Run(reader.data(), 8); // not refreshed since
    EXPECT_FLOAT_EQ(tap[0], 0.0f);
}

TEST(Send, MutedSendDeliversItsZeroedTap)
{
    CSend send(64);
    send.SetClearWhenStale(true);
    Buffer signal = Frames(8, 0.5f, 0.5f);
    RunComponent(send, signal.data(), 8);
    // Muted only after 0.5 has been stored, so the zeros must come from the reading side.
    send.SetMute(true);
    Buffer reader = Frames(8, 0.0f, 0.0f);
    const float* tap = send.Run(reader.data(), 8);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(tap[i], 0.0f);
}

// The tap holds 16 frames and 32 are asked for. The reader gets its own buffer back with the tap's
// frames at the front and zeros behind them; the 9.0 fill shows that the tail was really written.
TEST(Send, LongerReadThanTheTapCannotOverrun)
{
    CSend send(16);
    Buffer signal = Frames(16, 0.5f, 0.5f);
    RunComponent(send, signal.data(), 16);
    Buffer reader = Frames(32, 9.0f, 9.0f);
    const float* out = send.Run(reader.data(), 32);
    EXPECT_EQ(out, reader.data());
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[2 * 31], 0.0f);
}

TEST(Input, InterleavesChannelsOrSilences)
{
    CInput input;
    const float left[3] = {0.1f, 0.2f, 0.3f}, right[3] = {-0.1f, -0.2f, -0.3f};
    Buffer b = Frames(3, 9.0f, 9.0f);
    input.Process(b.data(), 3); // no channels: untouched
    EXPECT_FLOAT_EQ(b[0], 9.0f);
    input.SetChannels(left, right);
    input.Process(b.data(), 3);
    // Frame 2, the last one: left at index 4, right at index 5.
    EXPECT_FLOAT_EQ(b[4], 0.3f);
    EXPECT_FLOAT_EQ(b[5], -0.3f);
    input.SetSilent(true);
    input.Process(b.data(), 3);
    EXPECT_FLOAT_EQ(b[4], 0.0f);
}

// Four steps of 32 give 128 frames, which one Run returns in order and empties. That is well
// within the wake budget of 2048, so the reader is not woken.
TEST(DecoderInput, AccumulatesDeckStepsIntoOneCallback)
{
    RampDeck deck;
    CDecoderInput input(0, &deck);
    input.SetWakeBudget(2048);
    Buffer scratch = Frames(32, 0, 0);
    for (int step = 0; step < 4; ++step)
        input.Process(scratch.data(), 32);
    EXPECT_EQ(input.AccumulatedFrames(), 128);
    Buffer out = Frames(128, 7, 7);
    const float* result = input.Run(out.data(), 128);
    for (int i = 0; i < 128; ++i)
        ASSERT_FLOAT_EQ(result[2 * i], static_cast<float>(i));
    EXPECT_EQ(input.AccumulatedFrames(), 0);
    EXPECT_EQ(deck.wakes, 0);
}

// The deck still moves on by 64 frames, so a muted channel keeps its place in the track; the 7s in
// the buffer prove that the zeros are written.
TEST(DecoderInput, MutedInputAdvancesTheDeckButDeliversZeros)
{
    RampDeck deck;
    CDecoderInput input(0, &deck);
    input.SetWakeBudget(2048);
    input.SetMute(true);
    Buffer scratch = Frames(32, 0, 0);
    input.Process(scratch.data(), 32);
    input.Process(scratch.data(), 32);
    EXPECT_EQ(deck.position, 64);
    Buffer out = Frames(64, 7, 7);
    const float* result = input.Run(out.data(), 64);
    for (int i = 0; i < 128; ++i)
        ASSERT_FLOAT_EQ(result[i], 0.0f);
}

TEST(DecoderInput, WakesTheReaderEvery2048FramesAndWhenDry)
{
    RampDeck deck;
    CDecoderInput input(0, &deck);
    Buffer scratch = Frames(32, 0, 0);
    Buffer out = Frames(1024, 0, 0);
    input.Run(out.data(), 0); // budget 0: wakes at once and refills
    EXPECT_EQ(deck.wakes, 1);
    EXPECT_EQ(input.GetWakeBudget(), 2048);
    // Each round renders 32 * 32 = 1024 frames, so four rounds use up the budget of 2048 twice.
    // With the wake from the empty budget above that makes three.
    for (int callback = 0; callback < 4; ++callback) {
        for (int step = 0; step < 32; ++step)
            input.Process(scratch.data(), 32);
        input.Run(out.data(), 1024);
    }
    EXPECT_EQ(deck.wakes, 3); // after 2048 and 4096 rendered frames
    // An empty cache wakes the reader at once, although no frames have been rendered since the
    // last round.
    deck.fill = 0.0f;
    input.Run(out.data(), 0);
    EXPECT_EQ(deck.wakes, 4);
}

TEST(DecoderInput, NoDeckRendersNothingAndOverlongCallbacksAreBounded)
{
    RampDeck deck;
    CDecoderInput missing(3, &deck);
    Buffer b = Frames(32, 0.5f, 0.5f);
    missing.Process(b.data(), 32);
    EXPECT_EQ(missing.AccumulatedFrames(), 0);

    CDecoderInput input(0, &deck);
    Buffer scratch = Frames(32, 0, 0);
    // Ten steps more than fit; the count must stop at the capacity.
    for (int step = 0; step < CDecoderInput::kAccumulationFrames / 32 + 10; ++step)
        input.Process(scratch.data(), 32);
    EXPECT_EQ(input.AccumulatedFrames(), CDecoderInput::kAccumulationFrames);
}

// Each bus adds its own number, so the sum tells which buses were mixed. Bus 2 alone gives 2; the
// second mixer works on the same buffer and adds 2 + 5, giving 9.
TEST(SamplePlayerMixer, AddsItsBusAndOptionallyBusFive)
{
    struct Buses : CSamplePlayerBusSource {
        void MixInto(int bus, float* destination, int frames) override
        {
            for (int i = 0; i < 2 * frames; ++i)
                destination[i] += static_cast<float>(bus);
        }
    } buses;
    CSamplePlayerMixer plain(&buses, 2, false), withFive(&buses, 2, true);
    Buffer b = Frames(2, 0, 0);
    plain.Process(b.data(), 2);
    EXPECT_FLOAT_EQ(b[0], 2.0f);
    withFive.Process(b.data(), 2);
    EXPECT_FLOAT_EQ(b[0], 9.0f);
}
