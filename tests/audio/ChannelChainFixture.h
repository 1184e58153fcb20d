/*
 * Builds a small mixer that can be run one device callback at a time without a device. A callback
 * has two phases: the decoder inputs first collect deck audio in short steps, then the mixer pulls
 * the whole callback through the strips and hands the sum to the master chain. The output and step
 * buffers are sized once in the constructor and reused, so a callback must not ask for more than
 * audio::kMaxCallbackFrames.
 */
#pragma once

#include "audio/AudioBuffer.h"
#include "audio/Crossfader.h"
#include "audio/DeckAudioSource.h"
#include "audio/DecoderInput.h"
#include "audio/EQComponent.h"
#include "audio/Fader.h"
#include "audio/FilterComponent.h"
#include "audio/Limiter.h"
#include "audio/Mixer.h"
#include "audio/SignalChain.h"
#include "audio/effects/EffectHelpers.h"
#include "tests/support/SineDeck.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

// A full channel strip as the mixer graph builds it (deck source, trim, EQ,
// filter, upfader, crossfader side) for two decks, summed into a master
// chain with master gain and limiter. Shared by the real-time test and the
// channel benchmark.
namespace audiotest {

using testsupport::SineDeck;

// Hands out two decks of different pitch. Any other index gives null, so a third channel would
// have a strip but no deck behind it.
class TwoDecks : public CDeckSourceProvider {
public:
    explicit TwoDecks(double rate) : m_decks{SineDeck(220.0, rate, 0.7f), SineDeck(330.0, rate, 0.7f)} {}
    CDeckAudioSource* GetDeckSource(int deck) override { return deck >= 0 && deck < 2 ? &m_decks[deck] : nullptr; }

private:
    SineDeck m_decks[2];
};

// Plain pointers into a chain that owns the components. They stay valid as long as the mixer
// holding that chain does, and copying a strip copies no audio objects.
struct ChannelStrip {
    CSignalChain* chain = nullptr;
    CDecoderInput* input = nullptr;
    CFader* trim = nullptr;
    CEQComponent* eq = nullptr;
    CFilterComponent* filter = nullptr;
    CFader* upfader = nullptr;
    CFader* crossfaderSide = nullptr;
};

class MixerRig {
public:
    // The mixer gets one input more than there are channels: with two channels, inputs 0 and 1
    // take the strips and input 2 stays unset.
    explicit MixerRig(uint32_t rate = 44100, int channels = 2, const std::string& eqFile = "eq.txt")
        : m_rate(rate), m_decks(rate), m_master(std::make_unique<CMixer>(channels + 1))
    {
        BuildTrigTables(rate);
        for (int deck = 0; deck < channels; ++deck) {
            auto chain = std::make_unique<CSignalChain>();
            ChannelStrip strip;
            strip.chain = chain.get();
            auto input = std::make_unique<CDecoderInput>(deck, &m_decks);
            // A fresh input has no budget left and would wake the deck's reader on its first run.
            input->SetWakeBudget(2048);
            // The raw pointer has to be taken before the move, which leaves `input` null; the same
            // goes for the components below.
            strip.input = input.get();
            chain->SetSource(std::move(input));
            auto trim = std::make_unique<CFader>(deck);
            trim->SetKind(CFader::kSquare);
            trim->SetScale(2.0);
            strip.trim = trim.get();
            chain->AddTail(std::move(trim));
            auto eq = std::make_unique<CEQComponent>(rate, eqFile);
            strip.eq = eq.get();
            chain->AddTail(std::move(eq));
            auto filter = std::make_unique<CFilterComponent>(rate);
            strip.filter = filter.get();
            chain->AddTail(std::move(filter));
            auto upfader = std::make_unique<CFader>(deck);
            upfader->SetKind(CFader::kPower);
            upfader->OnCurveMessage(0.5f);
            strip.upfader = upfader.get();
            chain->AddTail(std::move(upfader));
            auto side = std::make_unique<CFader>(deck);
            strip.crossfaderSide = side.get();
            chain->AddTail(std::move(side));
            // Even channels go to side 0 and odd ones to side 1.
            m_crossfader.AssignFader(strip.crossfaderSide, deck % 2);
            m_strips.push_back(strip);
            m_master->SetInput(deck, std::move(chain));
        }
        m_masterGain.SetKind(CFader::kLogarithmic);
        // Gain and limiter are members of the rig, so they are added as shared and the chain does
        // not delete them.
        m_masterChain.AddTailShared(&m_masterGain);
        m_masterChain.AddTailShared(&m_limiter);
        m_masterChain.SetSource(nullptr);
        m_out.assign(2 * static_cast<size_t>(audio::kMaxCallbackFrames), 0.0f);
        m_step.assign(2 * static_cast<size_t>(audio::kDeckStepFrames), 0.0f);
    }

    // One device callback: decks render in 32-frame steps, then the chains
    // run once over the whole callback.
    const float* Callback(int frames)
    {
        // The last step is cut to what remains: 100 frames in steps of 32 give 32, 32, 32 and 4.
        // The strips can share m_step because the audio to be mixed is kept inside each input.
        for (int done = 0; done < frames; done += audio::kDeckStepFrames)
            for (const ChannelStrip& strip : m_strips)
                strip.input->Process(m_step.data(), std::min(audio::kDeckStepFrames, frames - done));
        // The mixer may answer with a buffer other than the one passed in, so its result is what
        // goes on to the master chain.
        float* out = m_master->Process(m_out.data(), frames);
        return RunComponent(m_masterChain, out, frames);
    }

    // One callback of a single channel chain (deck steps included).
    const float* ChannelCallback(int channel, int frames)
    {
        // Only this channel's deck advances; the mixer and the master chain are left out.
        const ChannelStrip& strip = m_strips[static_cast<size_t>(channel)];
        for (int done = 0; done < frames; done += audio::kDeckStepFrames)
            strip.input->Process(m_step.data(), std::min(audio::kDeckStepFrames, frames - done));
        return RunComponent(*strip.chain, m_out.data(), frames);
    }

    // Control moves, as knobs and faders on the control thread.
    void MoveControls(int tick)
    {
        // A ramp that starts again every 200 ticks. Tick 50 gives t = 0.25, hence trim 0.45,
        // upfader 0.875 and master gain 0.85.
        const float t = static_cast<float>(tick % 200) / 200.0f;
        for (size_t i = 0; i < m_strips.size(); ++i) {
            ChannelStrip& strip = m_strips[i];
            strip.trim->OnLevelMessage(0.4f + 0.2f * t);
            // One EQ band moves per tick, in turn, so a given band changes every third tick.
            strip.eq->OnBandMessage(static_cast<int>(tick % 3), t);
            strip.filter->OnKnobMessage(t);
            strip.upfader->OnLevelMessage(1.0f - 0.5f * t);
        }
        m_crossfader.OnPositionMessage(t);
        m_masterGain.OnLevelMessage(0.8f + 0.2f * t);
    }

    std::vector<ChannelStrip>& Strips() { return m_strips; }
    CLimiter& Limiter() { return m_limiter; }

private:
    uint32_t m_rate;
    // Declared before m_master, whose decoder inputs point to it, so it is destroyed after them.
    TwoDecks m_decks;
    std::unique_ptr<CMixer> m_master;
    std::vector<ChannelStrip> m_strips;
    CCrossfader m_crossfader;
    CFader m_masterGain;
    CLimiter m_limiter;
    // Declared after the gain and limiter it shares, so it is destroyed before them.
    CSignalChain m_masterChain;
    std::vector<float> m_out;
    std::vector<float> m_step;
};

} // namespace audiotest
