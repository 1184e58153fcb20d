#pragma once

#include "audio/effects/Effect.h"
#include "audio/effects/EffectHelpers.h"
#include "core/Lock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Settings object of a processor. Every concrete settings record can clone itself and
// copy all its fields into another settings record of its class (the pattern of every
// setter: default settings record, CopyTo the current values, change fields, SetSpec).
// A new settings record starts at the running stream's sample rate, so filters and
// tempo-synced oscillators are right at 48 kHz and above.
class processor_spec {
public:
    processor_spec() : sample_rate(StreamSampleRate()) {}
    processor_spec(const processor_spec&) = default;
    processor_spec& operator=(const processor_spec&) = default;
    virtual ~processor_spec() = default;
    virtual std::unique_ptr<processor_spec> Clone() const = 0;
    void CopyBaseTo(processor_spec& spec) const { spec.sample_rate = sample_rate; }

    uint32_t sample_rate;
};

// Two channel settings records (either may be absent).
class stereo_processor_spec : public processor_spec {
public:
    stereo_processor_spec() = default;
    stereo_processor_spec(const processor_spec* left, const processor_spec* right);
    std::unique_ptr<processor_spec> Clone() const override;
    // Stores a clone of each non-null argument in place of the old one.
    void SetChannelSpecs(const processor_spec* left, const processor_spec* right);

    std::unique_ptr<processor_spec> left;
    std::unique_ptr<processor_spec> right;
};

// An effect that works on one channel of samples and takes its settings as
// a settings record. The control thread never touches the running state: SetSpec
// stores a clone under its settings record lock and marks it pending; the audio thread
// applies it (ApplySpec) before its next block when it can take the lock
// without waiting, else a block later.
//
// Threads: SetSpec/GetSpec on control threads (they take the lock);
// ProcessFloats, ApplySpec, ProcessSamples on the audio thread (try-lock
// only). Pending and has-settings record are atomics.
class processor : public CEffect {
public:
    processor() = default;
    explicit processor(const processor_spec* spec);

    void SetSpec(const processor_spec* spec) override;
    // A copy of the current settings record taken under its settings record lock (null if none).
    virtual std::unique_ptr<processor_spec> GetSpec();

    void ProcessFloats(float* samples, int count) override;

    bool HasSpec() const { return m_hasSpec.load(std::memory_order_acquire); }
    bool IsSpecPending() const { return m_pending.load(std::memory_order_acquire); }
    bool IsApplying() const { return m_applying.load(std::memory_order_relaxed); }

protected:
    // Called by SetSpec under the lock after the new settings record is stored.
    virtual void OnSpecChanged() {}
    // Reads the current settings record into the working state (audio thread, lock held).
    virtual void ApplySpec() = 0;
    virtual void ProcessSamples(float* samples, int count) = 0;

    // The current settings record; only while holding its settings record lock.
    processor_spec* CurrentSpec() const { return m_spec.get(); }
    void ReplaceSpec(std::unique_ptr<processor_spec> spec);
    CLock& SpecLock() { return m_specLock; }
    void MarkPending() { m_pending.store(true, std::memory_order_release); }
    // Applies a pending settings record if the lock is free (audio thread).
    void ApplyPendingSpec();

private:
    std::atomic<bool> m_applying{false};
    CLock m_specLock;
    std::unique_ptr<processor_spec> m_spec;
    std::atomic<bool> m_hasSpec{false};
    std::atomic<bool> m_pending{false};
};

// A stereo effect built from two channel processors that run on
// de-interleaved pieces of at most kChunkFrames frames.
//
// Threads: as processor; each channel processor has its own settings record lock.
class stereo_processor : public processor {
public:
    static constexpr int kChunkFrames = 3072;

    stereo_processor();

    void SetSpec(const processor_spec* spec) override;
    std::unique_ptr<processor_spec> GetSpec() override;
    void Retrigger(bool on) override;
    // Stored into both channels when 0 <= x <= 1.
    void SetParam1(float x) override;
    void SetParam2(float x) override;
    void SetParam3(float x) override;

    processor* Left() const { return m_left.get(); }
    processor* Right() const { return m_right.get(); }

protected:
    void SetChannels(std::unique_ptr<processor> left, std::unique_ptr<processor> right);
    // For wrappers that take a note duration: copies the fraction into each
    // channel that takes one and lets it recompute (control thread).
    void PassNoteDurationToChannels(int numerator, int denominator);
    // For wrappers that take resets: asks each channel to reset if it can.
    void ResetChannelsIfNeeded();
    void OnSpecChanged() override;
    void ApplySpec() override {}
    void ProcessSamples(float* samples, int count) override;
    virtual void ProcessChannels(int frames);
    void Interleave(int frames, float* out) const;
    void Deinterleave(int frames, const float* in);

    std::unique_ptr<processor> m_left;
    std::unique_ptr<processor> m_right;
    std::vector<float> m_leftBuffer;
    std::vector<float> m_rightBuffer;
};

// The effect that does nothing.
class stereo_null_effect : public stereo_processor {
};

// Hands `effect` a temporary stereo settings record holding clones of the given channel
// settings records (either may be null).
void SetStereoSpec(processor& effect, const processor_spec* left, const processor_spec* right);
