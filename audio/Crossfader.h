#pragma once

#include "core/UserIOHub.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CFader;

// What fader start needs of a deck's playback engine.
// Threads: called on the control thread that delivers crossfader messages.
class CFaderStartDeck {
public:
    virtual ~CFaderStartDeck() = default;
    // The deck's own fader-start flag, set for the decks on each side.
    virtual void SetFaderStartFlag(bool on) = 0;
    // Open: start playing when paused; closed: pause and return to cue. The
    // deck ignores it unless it has a song and its fader-start flag is set.
    virtual void FaderStart(bool open) = 0;
};

class CFaderStartDeckProvider {
public:
    virtual ~CFaderStartDeckProvider() = default;
    virtual CFaderStartDeck* GetFaderStartDeck(int deck) = 0;
    // Decks in the deck set of the crossfader (4 with the standard set).
    virtual int DeckCount() const { return 4; }
};

// Turns the crossfader position and its curve settings into one gain per
// side and sets them on the faders assigned to each side; drives fader
// start and warns when the crossfader is disabled. Not an audio component.
//
// Threads: everything runs on the thread that delivers the control
// messages; the faders hand the levels to the audio thread through their
// ramps.
class CCrossfader : public CUserIOMessageReceiver, public CUserOutputController {
public:
    enum CurveMode { kDisabled = 0, kPowerCurve = 1, kSlopeCurve = 2 };
    static constexpr uint32_t kWarningIntervalMs = 5000;
    static constexpr uint32_t kWarningDisplayMs = 3000;

    // Shows a status text for a number of milliseconds (the status bar).
    using StatusText = std::function<void(const std::u16string& text, uint32_t ms)>;
    // Side 0 (A) or 1 (B) is now fully closed (true) or not; the mixer's
    // talk-over ducking follows it.
    using SideClosed = std::function<void(int side, bool closed)>;

    CCrossfader();
    ~CCrossfader() override;

    // UserIO bindings (control thread). BindPosition binds the position id
    // on every deck and applies its last value; for kCrossfader it also
    // binds reverse, disable, curve function and curve power. BindCurve
    // binds kCrossfaderCurve.
    void BindPosition(int32_t id);
    void BindCurve();
    // The connected controller's hardware id (the layout manager); without
    // a source the disable message is ignored.
    void SetHardwareIdSource(std::function<int()> source) { m_hardwareId = std::move(source); }

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck, int32_t property) override;
    std::u16string GetSettingName(int32_t id, int32_t deck, int32_t property, int32_t& persist) override;
    int32_t GetValueKind(int32_t id) override;
    float GetDefaultValue(int32_t id) override;

    void SetName(const std::u16string& name) { m_name = name; }
    void SetStatusText(StatusText statusText) { m_statusText = std::move(statusText); }
    void SetSideClosedListener(SideClosed listener) { m_sideClosed = std::move(listener); }
    void SetDeckProvider(CFaderStartDeckProvider* decks) { m_decks = decks; }

    void AssignFader(CFader* fader, int side);
    void RemoveFader(CFader* fader);
    int GetFaderSide(const CFader* fader) const;

    void SetFaderStart(bool enabled, bool value);
    // Set once any channel was reassigned: the reverse flag no longer swaps.
    void SetAssigned(bool assigned) { m_assigned = assigned; }

    // Control messages; each ends with Update() except the fader-start one.
    void OnPositionMessage(float position);
    void OnCurveMessage(float value);
    void OnCurvePowerMessage(float value);
    void OnCurveFunctionMessage(int mode);
    // An absolute message sets reversed to its value; any other toggles.
    void OnReverseMessage(bool absolute, bool value);
    // Ignored on the controller with hardware id 7.
    void OnDisableMessage(bool disabled, int hardwareId);
    void OnFaderStartEnableMessage(int deck, bool value);

    void Update();

    // Published values.
    int ReverseOutputValue() const { return (m_reversed && !m_assigned) ? 1 : 0; }
    int DisableOutputValue() const { return m_curveMode == kDisabled ? 1 : 0; }
    float CurvePowerOutputValue() const;
    float CurveOutputValue() const;

    // The gains last set on side A and side B (after reverse).
    float GetGainA() const { return m_applied[0]; }
    float GetGainB() const { return m_applied[1]; }
    float GetPosition() const { return m_position; }
    float GetSlope() const { return m_slope; }
    float GetPower() const { return m_power; }
    int GetCurveMode() const { return m_curveMode; }
    bool IsReversed() const { return m_reversed; }
    void SetCurveMode(int mode) { m_curveMode = mode; }
    void SetSlope(float slope) { m_slope = slope; }
    void SetPower(float power) { m_power = power; }

private:
    void ApplySide(int side, float gain);
    void FaderStartSide(int side, bool open);

    std::vector<CFader*> m_sides[2];
    float m_position = 0.5f;
    float m_slope = 0.5f;
    float m_power = 0.5f;
    bool m_assigned = false;
    bool m_reversed = false;
    bool m_faderStartEnabled = false;
    bool m_faderStartValue = false;
    bool m_faderStartFlag[2] = {false, false};
    float m_previousPosition = 0.5f;
    float m_gainA = 1.0f;
    float m_gainB = 1.0f;
    float m_applied[2] = {1.0f, 1.0f};
    uint32_t m_lastWarning = 0;
    bool m_warned = false;
    int m_curveMode = kSlopeCurve;
    std::u16string m_name;
    StatusText m_statusText;
    SideClosed m_sideClosed;
    CFaderStartDeckProvider* m_decks = nullptr;
    int32_t m_positionId = -1;
    int32_t m_curveId = -1;
    bool m_faderStartRegistered = false;
    std::function<int()> m_hardwareId;
};
