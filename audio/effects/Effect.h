#pragma once

#include "audio/dsp/AudioProcessingComponent.h"
#include "audio/effects/EffectInterfaces.h"

#include <atomic>

// An effect processor component: three parameters in 0..1, a replaceable
// settings object (spec) and a tempo. Effects work in place on the
// interleaved floats of a block.
//
// Threads: setters (parameters, spec, tempo, Retrigger, ResetIfNeeded) run
// on the control thread; Process/ProcessFloats on the audio thread.
class CEffect : public CAudioProcessingComponent, public AdjustableParams, public ChangeableSpec, public virtual CResetCheck {
public:
    float* Process(float* buffer, int frames) override
    {
        ProcessFloats(buffer, frames * 2);
        return buffer;
    }

    virtual void ProcessFloats(float* samples, int count) { (void)samples; (void)count; }
    virtual void SetTempo(float bpm) { m_tempo.store(bpm, std::memory_order_relaxed); }
    float GetTempo() const { return m_tempo.load(std::memory_order_relaxed); }
    // The effect unit switches this effect on (true) or off (false).
    virtual void Retrigger(bool on) { (void)on; }
    void ResetIfNeeded()
    {
        if (NeedsReset())
            RequestReset();
    }

    void SetParam1(float) override {}
    void SetParam2(float) override {}
    void SetParam3(float) override {}
    void SetSpec(const processor_spec*) override {}

private:
    std::atomic<float> m_tempo{120.0f};
};
