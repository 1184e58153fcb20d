#pragma once

#include "audio/dsp/AudioProcessingComponent.h"
#include "audio/SamplePlayerMixer.h"

#include <algorithm>
#include <atomic>

// The source of a mixer chain: a component owned elsewhere (a deck's decoder
// input, a send feeding a tap chain), optionally switchable to a second one
// (a channel's live input for thru). The switch is one atomic store, so the
// control thread changes a chain's source without editing anything the
// audio thread walks.
//
// Threads: Run on the audio thread; SetUseAlternate from any thread; the two
// component pointers are fixed at construction.
class CChannelSource : public CAudioProcessingComponent {
public:
    explicit CChannelSource(CAudioProcessingComponent* primary, CAudioProcessingComponent* alternate = nullptr)
        : m_primary(primary), m_alternate(alternate)
    {
    }

    void SetUseAlternate(bool on) { m_useAlternate.store(on && m_alternate, std::memory_order_release); }
    bool UsesAlternate() const { return m_useAlternate.load(std::memory_order_acquire); }
    CAudioProcessingComponent* Primary() const { return m_primary; }
    CAudioProcessingComponent* Alternate() const { return m_alternate; }
    CAudioProcessingComponent* Current() const { return UsesAlternate() ? m_alternate : m_primary; }

    float* Run(float* buffer, int frames) override
    {
        CAudioProcessingComponent* source = Current();
        if (!source) {
            std::fill(buffer, buffer + 2 * std::max(frames, 0), 0.0f);
            return buffer;
        }
        return source->Run(buffer, frames);
    }

private:
    CAudioProcessingComponent* m_primary;
    CAudioProcessingComponent* m_alternate;
    std::atomic<bool> m_useAlternate{false};
};

// A sample-player bus as a chain source: starts from silence, then adds the
// bus. Threads as CSamplePlayerMixer.
class CSamplePlayerBusInput : public CSamplePlayerMixer {
public:
    using CSamplePlayerMixer::CSamplePlayerMixer;
    float* Run(float* buffer, int frames) override
    {
        std::fill(buffer, buffer + 2 * std::max(frames, 0), 0.0f);
        return RunComponent(*this, buffer, frames);
    }
};
