#pragma once

#include "audio/dsp/AudioProcessingComponent.h"
#include "audio/CrossfadeRamp.h"
#include "audio/SweepFilter.h"
#include "core/UserIOHub.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The channel filter knob: low-pass below the centre, high-pass above it.
// Turning it into the dead zone around the centre (0.48..0.52) switches the
// filter off with a 2000-frame fade; turning it out switches it on again.
//
// Threads: messages on the control thread (knob settings records go to the sweep
// filter; switch requests through an atomic); Process on the audio thread,
// which alone owns the ramp, the switch state and the scratch. `on` is
// published as an atomic for the output value.
class CFilterComponent : public CAudioProcessingComponent, public CUserIOMessageReceiver, public CUserOutputController {
public:
    enum SwitchState { kSwitchingOn = 0, kSwitchingOff = 1, kIdle = 2 };
    static constexpr int kScratchFrames = 1024;

    explicit CFilterComponent(uint32_t sampleRate = StreamSampleRate());
    ~CFilterComponent() override;

    // Binds the knob, active, frequency, active relative and frequency
    // relative ids of one deck and publishes the active state (1 on, 0 off).
    void BindDeck(int32_t deck);
    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck, int32_t property) override;

    void OnKnobMessage(float value);
    void OnFrequencyMessage(float value) { m_sweep.SetKnob(value); }
    // An absolute message toggles when its value differs from on; any other
    // toggles on a true value.
    void OnActiveMessage(bool absolute, bool value);
    void OnActiveRelativeMessage(bool value);
    // A signed relative step (already converted from the controller value).
    void OnFrequencyRelativeMessage(int signedSteps);
    // Requests a switch state; a state other than the current restarts the
    // 2000-frame ramp.
    void SetSwitchState(int state);

    bool IsOn() const { return m_on.load(std::memory_order_relaxed); }
    int ActiveOutputValue() const { return IsOn() ? 1 : 0; }
    int SwitchStateView() const { return m_stateView.load(std::memory_order_relaxed); }
    float RelativePosition() const { return m_relative; }
    const sweep_filter& SweepFilter() const { return m_sweep; }

    float* Process(float* buffer, int frames) override;

private:
    void ProcessPiece(float* buffer, int frames);
    void Toggle();

    sweep_filter m_sweep;
    std::vector<float> m_scratch;
    CrossfadeRamp m_ramp;
    std::atomic<bool> m_on{false};
    int m_state = kIdle; // audio thread
    std::atomic<int> m_stateView{kIdle};
    std::atomic<int> m_requestedState{-1};
    float m_relative = 0.5f;
    int32_t m_boundDeck = -1;
    bool m_bound = false;
    void Unbind();
};
