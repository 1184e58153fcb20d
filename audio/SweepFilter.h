#pragma once

#include "audio/effects/Filter.h"

#include <atomic>
#include <cstdint>
#include <vector>

// One knob that is a low-pass filter below its centre, flat at the centre
// and a high-pass filter above it (two stages in series on each side).
//
// Threads: SetKnob on the control thread (it hands settings records to the stages);
// Process on the audio thread. The knob is an atomic; the audio thread
// keeps its own previous value to crossfade when the knob crosses the
// centre between two blocks.
class sweep_filter {
public:
    // Work arrays: 1536 stereo frames; longer blocks run in pieces.
    static constexpr int kMaxFloats = 3072;
    static constexpr int kCrossFloats = 127;

    explicit sweep_filter(uint32_t sampleRate = StreamSampleRate());

    void SetKnob(float v);
    float GetKnob() const { return m_knob.load(std::memory_order_relaxed); }
    void Process(float* floats, int count);

    // The settings records last handed to the stages (control thread).
    const filter_spec& LowPassSpec() const { return m_lowPass; }
    const filter_spec& HighPassSpec() const { return m_highPass; }
    const double* LowPassTable() const { return m_lowTable; }
    const double* HighPassTable() const { return m_highTable; }

private:
    void ProcessPiece(float* floats, int count);
    void HandSpecs();

    filter_spec m_lowPass;
    filter_spec m_highPass;
    stereo_filter m_lowStages[2];
    stereo_filter m_highStages[2];
    std::atomic<float> m_knob{0.0f};
    float m_previousKnob = 0.0f; // audio thread
    double m_lowTable[128];
    double m_highTable[128];
    std::vector<float> m_low;
    std::vector<float> m_high;
};
