#pragma once

#include "audio/GainStep.h"
#include "core/MessageBus.h"
#include "core/UserIOHub.h"

#include <atomic>
#include <string>

// A gain driven by a control value (0..1, times the scale) through one of
// four tapers; the applied gain ramps to the target so level changes never
// click: 800 frames for one change, 800/k frames for k changes in one block.
//
// Threads: SetFaderLevel and the message handlers run on the thread that
// delivers control messages (GUI or controller); Process and AdvanceGain on
// the audio thread. Target, control value, curve and change count are
// atomics; a block sees the old or the new target and the ramp absorbs it.
class CFader : public CGainStep, public CMessageReceiver, public CUserIOMessageReceiver, public CUserOutputController {
public:
    enum Kind { kLinear = 0, kLogarithmic = 1, kSquare = 2, kPower = 3 };

    // Registers for the named fader change (kFaderChange) on the bus.
    explicit CFader(int deck = -1);
    // Unregisters every binding.
    ~CFader() override;

    // UserIO bindings (control thread). BindLevel replaces the level id,
    // applies the hub's last value at once and publishes the level (and
    // listens to kDisconnectFader when it follows disconnect). BindCurve
    // binds kUpfaderCurve on every deck of set 0.
    void BindLevel(int32_t id, int32_t deck);
    void BindCurve(int32_t deck);
    int32_t LevelId() const { return m_levelId; }

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck, int32_t property) override;
    std::u16string GetSettingName(int32_t id, int32_t deck, int32_t property, int32_t& persist) override;
    int32_t GetValueKind(int32_t id) override;
    float GetDefaultValue(int32_t id) override;

    // How the bus's kFaderChange names its sender (a GUI control). Set once
    // by the GUI; until then named fader changes are ignored.
    using SenderNameResolver = const std::u16string* (*)(void* sender);
    static void SetSenderNameResolver(SenderNameResolver resolver);

    int GetDeck() const { return m_deck; }

    // Taper: stores x as the control value, computes the target gain, counts
    // the change.
    void SetFaderLevel(float x);
    // As SetFaderLevel, and the next block applies the new gain from its
    // first frame instead of ramping there: for a fader whose channel is
    // silent now (a relay's incoming deck), whose old gain would otherwise
    // let its first frames through.
    void JumpToFaderLevel(float x);
    // Keeps the control position (control value / scale) and re-applies it.
    void SetScale(double scale);

    void SetKind(int kind) { m_kind.store(kind, std::memory_order_relaxed); }
    int GetKind() const { return m_kind.load(std::memory_order_relaxed); }
    void SetCurve(double curve) { m_curve.store(curve, std::memory_order_relaxed); }
    double GetCurve() const { return m_curve.load(std::memory_order_relaxed); }
    double GetScale() const { return m_scale; }

    void SetSettingName(const std::u16string& name) { m_settingName = name; }
    const std::u16string& GetSettingName() const { return m_settingName; }
    void SetDefaultValue(float value) { m_defaultValue = value; }
    float GetDefaultValue() const { return m_defaultValue; }
    void SetFollowsDisconnect(bool on) { m_followsDisconnect = on; }
    bool FollowsDisconnect() const { return m_followsDisconnect; }

    // Control messages (what the bound UserIO ids deliver).
    // Level: ignored while disconnected; the last value is kept so that a
    // reconnect jumps to where the physical control stands.
    void OnLevelMessage(float value);
    // Curve: curve = value x 3.23333 + 0.1, then the level is re-applied.
    void OnCurveMessage(float value);
    // Disconnect: true ignores level messages from now; false re-applies the
    // last level message.
    void OnDisconnectMessage(bool disconnected);
    bool IsDisconnected() const { return m_disconnected; }
    // Named fader change: applies `value` when `senderName` equals the
    // component name (both non-empty). Returns whether it was for this fader.
    bool OnFaderChange(const std::u16string& senderName, float value);

    // Output values published for the bound ids.
    float LevelOutputValue() const;
    float CurveOutputValue() const;

    double GetControlValue() const { return m_controlValue.load(std::memory_order_relaxed); }
    double GetTargetGain() const { return m_targetGain.load(std::memory_order_relaxed); }
    // The applied gain (audio thread; others read a recent value).
    double GetCurrentGain() const { return m_currentGainView.load(std::memory_order_relaxed); }

    float* Process(float* buffer, int frames) override;
    double AdvanceGain(double& step, int frames, int which) override;

protected:
    void UpdateRamp(double target);

    double m_scale = 1.0;
    std::atomic<double> m_controlValue{1.0};
    std::atomic<double> m_targetGain{1.0};
    double m_currentGain = 1.0;
    std::atomic<double> m_currentGainView{1.0};
    double m_rampTarget = 1.0;
    std::atomic<double> m_curve{1.0};
    double m_rampStep = 0.0;
    std::atomic<int> m_kind{kLinear};
    std::atomic<int> m_changeCount{0};
    std::atomic<bool> m_jumpPending{false};
    int m_deck;
    bool m_disconnected = false;
    bool m_followsDisconnect = false;
    bool m_haveLastLevelMessage = false;
    float m_lastLevelMessage = 0.0f;
    std::u16string m_settingName;
    float m_defaultValue = 0.4f;
    int32_t m_levelId = -1;
    int32_t m_curveId = -1;
    int32_t m_bindingDeck = -1;
    bool m_listensToDisconnect = false;

private:
    void UnbindLevel();
    void UnbindCurve();
};

// A fader that moves its own control value by a step every block: the
// automatic crossfade of relay mode.
// Threads: SetStep from the control thread; Process on the audio thread.
class CAutoFader : public CFader {
public:
    using CFader::CFader;
    void SetStep(float step) { m_step.store(step, std::memory_order_relaxed); }
    float GetStep() const { return m_step.load(std::memory_order_relaxed); }
    float* Process(float* buffer, int frames) override;

private:
    std::atomic<float> m_step{0.0f};
};
