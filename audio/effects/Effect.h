#pragma once

#include "audio/dsp/AudioProcessingComponent.h"
#include "audio/effects/EffectInterfaces.h"

#include <atomic>
#include <cstdint>

// Effect types shared by the effect lists, the preset file and the effects.
enum : int32_t {
    kEffectTypeDelay = 0,
    kEffectTypeReverb = 1,
    kEffectTypeHPF = 2,
    kEffectTypeLPF = 3,
    kEffectTypePhaser = 4,
    kEffectTypeFlanger = 5,
    kEffectTypeRingmod = 6,
    kEffectTypeCrusher = 7,
    kEffectTypeEcho = 8,
    kEffectTypeTremolo = 9,
    kEffectTypeSweepLPF = 10,
    kEffectTypeSweepHPF = 11,
    kEffectTypeRepeater = 12,
    kEffectTypeReverser = 13,
    kEffectTypeBraker = 14,
    kEffectTypeNone = 18,
};

// An effect processor component: three parameters in 0..1, a replaceable
// settings object (settings record) and a tempo. Effects work in place on the
// interleaved floats of a block.
//
// Threads: setters (parameters, settings record, tempo, Retrigger, ResetIfNeeded) run
// on the control thread; Process/ProcessFloats on the audio thread.
class CEffect : public CAudioProcessingComponent, public AdjustableParams, public ChangeableSpec, public virtual CResetCheck {
public:
    float* Process(float* buffer, int frames) override
    {
        m_processedFrames.fetch_add(static_cast<uint64_t>(frames > 0 ? frames : 0), std::memory_order_relaxed);
        ProcessFloats(buffer, frames * 2);
        return buffer;
    }
    // Frames run through Process so far (any thread may read it).
    uint64_t ProcessedFrames() const { return m_processedFrames.load(std::memory_order_relaxed); }

    virtual void ProcessFloats(float* samples, int count) { (void)samples; (void)count; }
    virtual void SetTempo(float bpm) { m_tempo.store(bpm, std::memory_order_relaxed); }
    float GetTempo() const { return m_tempo.load(std::memory_order_relaxed); }
    // The effect unit switches this effect on (true) or off (false).
    virtual void Retrigger(bool on) { (void)on; }
    // Whether a silent block run now would come out silent and change
    // nothing that is ever heard, so the caller may skip it (audio thread).
    virtual bool IsIdle() const { return false; }
    void ResetIfNeeded()
    {
        if (NeedsReset())
            RequestReset();
    }

    void SetParam1(float) override {}
    void SetParam2(float) override {}
    void SetParam3(float) override {}
    void SetSpec(const processor_spec*) override {}

    // Set once by whoever builds the effect, before it is shared.
    void SetEffectType(int32_t type) { m_type = type; }
    int32_t GetEffectType() const { return m_type; }

private:
    int32_t m_type = kEffectTypeNone;
    std::atomic<float> m_tempo{120.0f};
    std::atomic<uint64_t> m_processedFrames{0};
};
