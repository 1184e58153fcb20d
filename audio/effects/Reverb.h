#pragma once

#include "audio/effects/EqBandSplitter.h"
#include "audio/effects/Interpolator.h"
#include "audio/effects/Processor.h"

#include <array>
#include <vector>

// Settings of the reverb.
class new_fdn_reverb_spec : public processor_spec {
public:
    std::unique_ptr<processor_spec> Clone() const override
    {
        auto copy = std::make_unique<new_fdn_reverb_spec>();
        CopyTo(*copy);
        return copy;
    }
    void CopyTo(new_fdn_reverb_spec& spec) const
    {
        CopyBaseTo(spec);
        spec.size = size;
        spec.dry_level = dry_level;
        spec.amount = amount;
        spec.extra = extra;
        spec.makeup_gain = makeup_gain;
        spec.wet_level = wet_level;
    }

    float size = 0.5f;       // decay time T = 4 size + 1 s, and the damping
    float dry_level = 0.5f;  // inside the effect mix
    float amount = 1.0f;     // plain input -> effect mix, and a factor on it
    float extra = 0.5f;      // carried, not read
    float makeup_gain = 1.0f;
    float wet_level = 0.5f;  // inside the effect mix
};

// A feedback delay network: 32 prime-length lines mixed back through a
// 32 x 32 Hadamard matrix, a one-pole damping per line, tone shapers
// (three-band crossovers at the stream's rate) before and after, and a
// ramped wet/dry mix that fades in over 5000 samples (the input over 2000
// after a reset). Lines are allocated once, at full capacity.
//
// Threads: as processor.
class new_fdn_reverb : public processor, public UsesNoteDuration, public ResettableState {
public:
    static constexpr int kLines = 32;
    static constexpr int kCapacity = 7109;
    static constexpr int kBlock = 3072;
    // Samples run between reading and writing the lines; shorter than
    // the shortest line.
    static constexpr int kStretch = 256;
    static constexpr int kRampSamples = 1000;
    static constexpr uint32_t kOutputFade = 5000;
    static constexpr uint32_t kInputFade = 2000;

    explicit new_fdn_reverb(const new_fdn_reverb_spec& spec = new_fdn_reverb_spec());

    void SetParam1(float x) override; // dry_level = x
    void SetParam2(float x) override; // size = 0.7 x (10 x + 2)
    void SetParam3(float x) override; // extra = 15 x + 2
    void OnNoteDurationChanged() override {}
    void ResetState() override;

    // The 32 line lengths for a spread (5.0 after every settings record).
    static std::array<int, kLines> LineLengths(float spread);
    // Entry (k, j) of the feedback matrix, +1 or -1.
    static int MatrixEntry(int k, int j);
    // F = H F, with shared partial sums.
    static void MultiplyByMatrix(float* f);

    double DecayTime() const { return m_decay; }
    float Damping() const { return m_damping; }
    int LineLength(int i) const { return m_length[i]; }
    uint32_t OutputFade() const { return m_outputFade; }
    // Settled and every line holds only zeros: a silent block would come
    // out silent and leave the state as it is.
    bool IsIdle() const override;

protected:
    void ApplySpec() override;
    void ProcessSamples(float* samples, int count) override;

private:
    template <class Change>
    void ChangeSpec(Change change);
    void SetLineLength(int line, int length);
    void ProcessPiece(float* samples, int count);
    bool RunLines(const float* s, float* w, int n);
    // Empties the lines, the feedback taps and both shapers: exactly silent.
    void ClearNetwork();

    float m_wet = 1.0f, m_dry = 1.0f, m_amount = 1.0f, m_makeup = 1.0f;
    interpolator m_wetRamp, m_dryRamp, m_amountRamp, m_makeupRamp;
    double m_decay = 0.0;
    float m_damping = 0.0f;
    float m_spread = 9.0f;
    uint32_t m_rate = 44100;
    std::vector<float> m_line[kLines];
    int m_read[kLines] = {};
    int m_write[kLines] = {};
    int m_length[kLines] = {};
    double m_b[kLines] = {}, m_c[kLines] = {}, m_a[kLines] = {};
    float m_f[kLines] = {};
    float m_p[kLines] = {};
    float m_gain = 1.0f;
    eq_band_splitter m_inputShaper, m_outputShaper;
    uint32_t m_outputFade = 0;
    uint32_t m_inputFade = 0;
    bool m_inputFading = false;
    // Below this a line value is a dead tail's remainder: rounding keeps
    // such a tail circling (near -420 dB at the output) instead of letting
    // it reach zero, so once every line holds only such values it is
    // dropped.
    static constexpr float kDeadTail = 1e-18f;
    // Samples since a non-zero value, and since a value not below the dead
    // tail's level, was last written into a line (both capped), and the
    // largest magnitude (as bits) the current piece wrote.
    uint32_t m_silentRun = kCapacity + 1;
    uint32_t m_faintRun = kCapacity + 1;
    uint32_t m_fedPeakBits = 0;
    std::vector<float> m_work, m_wetBuffer;
    std::vector<float> m_taps, m_fed; // kStretch samples x kLines, sample-major
};
