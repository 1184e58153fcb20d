#pragma once

#include "audio/AudioBuffer.h"
#include "audio/GainStep.h"
#include "core/UserIOHub.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Sums several chains into one buffer: the master sum of all channels and,
// with exactly two inputs (0 = the cue bus, 1 = a tap of the master), the
// headphone monitor mix with its cue-mix knob, split cue and solo.
//
// Threads: inputs are set while the stream is stopped. Cue-mix messages on
// the control thread only change targets, counts and flags (atomics); the
// audio thread ramps the gains in Process, so a block sees the old or the
// new target and the ramp absorbs it.
class CMixer : public CGainStep, public CUserIOMessageReceiver, public CUserOutputController {
public:
    using StatusText = std::function<void(const std::u16string& text, uint32_t ms)>;
    using Notify = std::function<void()>;

    explicit CMixer(int inputCount, int capacityFrames = audio::kMaxCallbackFrames);
    ~CMixer() override;

    int InputCount() const { return static_cast<int>(m_inputs.size()); }
    void SetInput(int index, std::unique_ptr<CAudioProcessingComponent> input);
    // An input owned elsewhere (a send).
    void SetInputShared(int index, CAudioProcessingComponent* input);

    void SetSettingName(const std::u16string& name) { m_settingName = name; }
    const std::u16string& GetSettingName() const { return m_settingName; }
    void SetDefaultValue(float value) { m_defaultValue = value; }
    float GetDefaultValue() const { return m_defaultValue; }
    void SetStatusText(StatusText statusText) { m_statusText = std::move(statusText); }
    // Called when split cue toggles (the monitor-mix update message).
    void SetSplitCueNotify(Notify notify) { m_splitCueNotify = std::move(notify); }

    // UserIO bindings (control thread): each registers for every deck of
    // set 0, applies the hub's last value and publishes the state.
    void BindCueMix();
    void BindCueMixRelative();
    void BindSplitCue();
    void BindMonitorMasterOverride();
    // The connected controller's hardware id: on hardware 6 an integer
    // kCueMixCrossfader message is a relative turn.
    void SetHardwareIdSource(std::function<int()> source) { m_hardwareId = std::move(source); }

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck, int32_t property) override;
    std::u16string GetSettingName(int32_t id, int32_t deck, int32_t property, int32_t& persist) override;
    int32_t GetValueKind(int32_t) override { return 1; }
    float GetDefaultValue(int32_t) override { return m_defaultValue; }

    // Messages.
    void OnCueMixMessage(float position);
    // A relative turn of `steps` (signed): 0.05 per step, status text shown.
    void OnCueMixRelative(int steps);
    void OnSplitCueMessage(bool value);
    void OnMonitorMasterOverride(bool solo, int property);

    float CueMixPosition() const { return m_position.load(std::memory_order_relaxed); }
    float CueMixOutputValue() const { return CueMixPosition(); }
    int SplitCueOutputValue() const { return IsSplitCue() ? 1 : 0; }
    bool IsSplitCue() const { return m_splitCue.load(std::memory_order_relaxed); }
    void SetSlope(float slope) { m_slope = slope; }
    double TargetGain(int input) const { return m_target[input].load(std::memory_order_relaxed); }
    // Applied gain of input 0 or 1 (audio thread; others read a recent value).
    double CurrentGain(int input) const { return m_currentView[input].load(std::memory_order_relaxed); }

    float* Process(float* buffer, int frames) override;
    double AdvanceGain(double& step, int frames, int which) override;

private:
    struct Input {
        CAudioProcessingComponent* component = nullptr;
        bool owned = false;
    };
    void UpdateCueMix();
    void UpdateRamps();

    std::vector<Input> m_inputs;
    std::atomic<float> m_position{0.5f};
    float m_slope = 0.9f;
    double m_current[2] = {1.0, 1.0};
    std::atomic<double> m_currentView[2] = {{1.0}, {1.0}};
    std::atomic<double> m_target[2] = {{1.0}, {1.0}};
    double m_step[2] = {0.0, 0.0};
    std::atomic<int> m_changes[2] = {{0}, {0}};
    double m_rampTarget[2] = {1.0, 1.0};
    std::vector<float> m_scratch;
    int m_capacityFrames;
    std::atomic<bool> m_splitCue{false};
    std::atomic<bool> m_solo{false};
    std::atomic<int> m_soloIndex{0};
    std::u16string m_settingName;
    float m_defaultValue = 1.0f;
    StatusText m_statusText;
    Notify m_splitCueNotify;
    std::function<int()> m_hardwareId;
    std::vector<int32_t> m_boundIds;
    std::vector<int32_t> m_outputIds;
};
