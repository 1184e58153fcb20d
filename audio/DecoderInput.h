#pragma once

#include "audio/AudioBuffer.h"
#include "audio/dsp/AudioProcessingComponent.h"

#include <atomic>
#include <vector>

class CDeckSourceProvider;

// The source of one deck's channel chain. The callback calls Process once
// per 32-frame step (decks advance together); the chain calls Run once per
// callback and gets the whole accumulated callback.
//
// Threads: Process and Run on the audio thread only. The wake budget is set
// by the mixer graph before the stream runs.
class CDecoderInput : public CAudioProcessingComponent {
public:
    static constexpr int kAccumulationFrames = audio::kMaxCallbackFrames;
    static constexpr int kWakeBudgetStep = 2048;

    CDecoderInput(int deck, CDeckSourceProvider* provider);

    int GetDeck() const { return m_deck; }
    void SetWakeBudget(int frames) { m_wakeBudget = frames; }
    int GetWakeBudget() const { return m_wakeBudget; }
    int AccumulatedFrames() const { return m_accumulated; }

    // Renders `frames` (<= 32) into the accumulation; the buffer is returned
    // untouched. Frames beyond the accumulation's capacity are dropped.
    float* Process(float* buffer, int frames) override;
    // Hands the accumulated frames over (copied into `buffer`, silence after
    // what was accumulated), wakes the deck's reader when due, and starts a
    // new accumulation.
    float* Run(float* buffer, int frames) override;

private:
    int m_deck;
    CDeckSourceProvider* m_provider;
    std::vector<float> m_accumulation;
    int m_accumulated = 0;
    int m_wakeBudget = 0;
};
