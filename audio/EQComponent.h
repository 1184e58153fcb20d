#pragma once

#include "audio/dsp/AudioProcessingComponent.h"
#include "audio/CrossfadeRamp.h"
#include "audio/effects/EqBandSplitter.h"
#include "audio/SweepFilter.h"
#include "core/UserIOHub.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Reads the EQ crossover file: one line "low,high" in hertz. Missing or
// unparsed values keep the defaults 300 and 4000; values are clamped to
// 20 Hz .. below half the sample rate, and low must stay below high, else
// both defaults apply.
struct EqCrossovers {
    int low = 300;
    int high = 4000;
};
EqCrossovers ReadEqCrossovers(const std::string& path, uint32_t sampleRate);

// Three-band channel EQ (kills at 0, +6 or +12 dB at the top), with the
// hidden super-filter mode in which the low knob drives a sweep filter;
// switching that mode crossfades over 2000 frames.
//
// Threads: knob messages on the control thread (they set the splitters'
// gain targets and the sweep filter's settings records, and request switches through
// an atomic); Process on the audio thread, which alone owns the switch
// ramp, the switch state and the scratch.
class CEQComponent : public CAudioProcessingComponent, public CUserIOMessageReceiver {
public:
    enum Band { kLow = 0, kMid = 1, kHigh = 2 };
    enum SwitchState { kSwitchingOn = 0, kSwitchingOff = 1, kIdle = 2 };
    static constexpr int kScratchFrames = 1536;

    // Reads the crossover file and registers for kEQGain and
    // kToggleEasterEgg on the four decks of deck set 0.
    explicit CEQComponent(uint32_t sampleRate = StreamSampleRate(), const std::string& crossoverFile = "eq.txt");
    ~CEQComponent() override;

    // Binds the three band knobs of a deck: the deck's last kEQGain first
    // (so the range is right), then low, mid and high with their last values.
    void BindBands(int32_t lowId, int32_t midId, int32_t highId, int32_t deck);
    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;

    // A band knob (0..1; 0.5 flat).
    void OnBandMessage(int band, float value);
    // kEQGain: true = 12 dB boost range, false = 6 dB.
    void OnEqGainMessage(bool twelve);
    // kToggleEasterEgg: 1 switches the super filter on, anything else off.
    void OnToggleSuperFilter(int value);

    double Gain(int band) const { return m_gain[band]; }
    float BoostRange() const { return m_range; }
    bool IsSuperFilterActive() const { return m_active.load(std::memory_order_relaxed); }
    const eq_band_splitter& Splitter(int index) const { return index ? m_splitter2 : m_splitter1; }
    const sweep_filter& SweepFilter() const { return m_sweep; }

    float* Process(float* buffer, int frames) override;

private:
    CEQComponent(uint32_t sampleRate, const EqCrossovers& crossovers);
    void ProcessPiece(float* buffer, int frames);
    void SuperFilterPath(float* buffer, int frames);
    void SendGains();
    double KnobGain(float value) const;

    eq_band_splitter m_splitter1;
    eq_band_splitter m_splitter2;
    double m_gain[3] = {1.0, 1.0, 1.0};
    bool m_signalSeen = false;
    float m_range = 6.0f;
    std::atomic<bool> m_active{false};
    sweep_filter m_sweep;
    CrossfadeRamp m_ramp;
    int m_state = kIdle;                    // audio thread
    std::atomic<int> m_requestedState{-1};  // control -> audio
    std::vector<float> m_scratch;
    int32_t m_bandIds[3] = {-1, -1, -1}; // low, mid, high
    int32_t m_bindingDeck = -1;
};
