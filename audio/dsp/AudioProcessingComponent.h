#pragma once

#include <atomic>
#include <string>

// Base of every block of the mixer graph: it processes the frames of one
// callback as interleaved stereo floats in place and returns the buffer that
// holds its result (the one it was given or one of its own).
//
// Threads: Run/Process and the metering scan run on the audio thread.
// SetName happens before the stream runs; SetMute, SetBypass and
// ReadPeakLevel may come from any thread: the flags and held peaks are
// atomics, and a late read costs at most one block.
class CAudioProcessingComponent {
public:
    // Held peak meaning "nothing held"; -9999 means "silence seen".
    static constexpr float kNothingHeld = -10000.0f;
    static constexpr float kSilenceSeen = -9999.0f;

    CAudioProcessingComponent() = default;
    virtual ~CAudioProcessingComponent() = default;
    CAudioProcessingComponent(const CAudioProcessingComponent&) = delete;
    CAudioProcessingComponent& operator=(const CAudioProcessingComponent&) = delete;

    // The component as a chain source or stand-alone: RunComponent by default.
    virtual float* Run(float* buffer, int frames);

    virtual void SetName(const std::u16string& name) { m_name = name; }
    const std::u16string& GetName() const { return m_name; }

    virtual void SetMute(bool on) { m_mute.store(on, std::memory_order_relaxed); }
    virtual bool IsMuted() const { return m_mute.load(std::memory_order_relaxed); }
    virtual void SetBypass(bool on) { m_bypass.store(on, std::memory_order_relaxed); }
    bool IsBypassed() const { return m_bypass.load(std::memory_order_relaxed); }

    // The component's own work; the default leaves the buffer untouched.
    virtual float* Process(float* buffer, int frames) { (void)frames; return buffer; }

    // Peak level in dB of channel 0 (left), 1 (right) or 2 (the larger of
    // both) since the last read, clearing what it read. Held values <= -9999
    // come back as they are. The first call turns metering on for good.
    float ReadPeakLevel(int channel);
    bool IsMetering() const { return m_metering.load(std::memory_order_relaxed); }
    // Meters a signal the component did not process (a tap of someone
    // else's buffer), as RunComponent meters a result: only while metering.
    void MeterSignal(const float* buffer, int frames)
    {
        if (IsMetering())
            Meter(buffer, frames);
    }

    friend float* RunComponent(CAudioProcessingComponent& component, float* buffer, int frames);

private:
    void Meter(const float* buffer, int frames);
    float ReadChannel(int channel);

    std::u16string m_name;
    std::atomic<bool> m_mute{false};
    std::atomic<bool> m_bypass{false};
    std::atomic<float> m_heldPeak[2]{{kNothingHeld}, {kNothingHeld}};
    std::atomic<bool> m_metering{false};
};

// Bypass, process, meter and mute one component. Chains call it for every
// member, so a member's Process is always wrapped by it.
float* RunComponent(CAudioProcessingComponent& component, float* buffer, int frames);
