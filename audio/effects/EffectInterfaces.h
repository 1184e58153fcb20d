#pragma once

#include <atomic>

// Small mix-ins of the effect processors.
//
// Threads: parameters, note duration and tempo are set on the control
// thread; reset requests are a flag set by any thread and performed (and
// cleared) by the audio thread at the start of the next block.

class CResetCheck {
public:
    virtual ~CResetCheck() = default;
    virtual bool NeedsReset() const { return false; }
    virtual void RequestReset() {}
};

class ResettableState : public virtual CResetCheck {
public:
    bool NeedsReset() const override { return true; }
    void RequestReset() override { m_resetPending.store(true, std::memory_order_release); }
    // Clears delay lines, filter memories, phases (audio thread).
    virtual void ResetState() = 0;

protected:
    // True once per request; the audio thread calls it before a block.
    bool TakeResetRequest() { return m_resetPending.exchange(false, std::memory_order_acq_rel); }
    bool IsResetPending() const { return m_resetPending.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_resetPending{false};
};

class AdjustableParams {
public:
    virtual ~AdjustableParams() = default;
    virtual void SetParam1(float x) = 0;
    virtual void SetParam2(float x) = 0;
    virtual void SetParam3(float x) = 0;

    std::atomic<float> param1{0.0f};
    std::atomic<float> param2{0.0f};
    std::atomic<float> param3{0.0f};
};

class processor_spec;

class ChangeableSpec {
public:
    virtual ~ChangeableSpec() = default;
    virtual void SetSpec(const processor_spec* spec) = 0;
};

// A note duration of numerator / denominator beats.
class UsesNoteDuration {
public:
    virtual ~UsesNoteDuration() = default;
    virtual void OnNoteDurationChanged() = 0;
    void SetNoteDuration(int numerator, int denominator)
    {
        this->numerator = numerator;
        this->denominator = denominator;
        OnNoteDurationChanged();
    }

    int numerator = 0;
    int denominator = 1;
};

class ChangeableBPM {
public:
    virtual ~ChangeableBPM() = default;
    virtual void OnTempoChanged() = 0;

    float tempo = 0.0f;
};
