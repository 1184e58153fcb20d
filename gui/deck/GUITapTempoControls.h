#pragma once

#include "core/UserIOHub.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIMIDIAssignableControl.h"

#include <atomic>
#include <cstdint>
#include <string>

// CGUITapTempoControl ("Tap Tempo A"/"B"): shows the deck's tempo and,
// while the user taps, the state of the measurement and the tapped tempo.
// A click taps: presses go out as the UserIO event kTapTempo (1 on the
// press, 0 on the release); the state and the result come back as the
// outputs kTapTempoState and kTapTempoBPM of the tap tempo controller.
//
// Threads: GUI thread, except HandleMIDI (MIDI input thread), which only
// sets the pressed flag and asks for a MIDI output refresh.
class CGUITapTempoControl : public CGUIMIDIAssignableControl, public CUserOutputMessageReceiver {
public:
    enum State : int32_t { kIdle = 0, kFirstTap = 1, kMeasuring = 2, kReady = 3, kReadyAgain = 4 };

    CGUITapTempoControl();
    ~CGUITapTempoControl() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    void Update() override;
    void Draw() override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    void OnUserOutput(const UserIO_MessageData& message) override;
    void HandleMIDI(float value, uint32_t modifiers, uint32_t status) override;
    int32_t GetMIDIValue(int32_t, int32_t) override { return m_pressedByMIDI ? 0 : 1; }

    int32_t GetState() const { return m_state; }
    double GetTappedTempo() const { return m_tappedTempo; }
    double GetDeckTempo() const { return m_deckTempo; }
    bool IsGridLabel() const { return m_gridLabel; }
    // The texts drawn: the header (empty for none) and the value.
    std::u16string HeaderText() const;
    std::u16string ValueText() const;

private:
    bool HasSong() const;

    int32_t m_state = kIdle;
    double m_deckTempo = 0.0;
    bool m_gridLabel = false;
    double m_tappedTempo = 0.0;
    int32_t m_textColorIndex = -1;
    std::atomic<bool> m_pressedByMIDI{false};
    bool m_bottomLine = false;
    bool m_registered = false;
};

// CGUITapTempoHardwareControl: a controller's tap button. Each switch-on
// arms it; still on one second after the last tap it is switched off and
// disarmed, applying nothing; once off, the tapped tempo is applied
// (kTapTempoSetA/B) when five beats at that tempo have passed since the
// last tap and the measurement is ready. Without a tapped tempo above 0
// nothing is applied.
//
// Threads: GUI thread (SetOn may come from the MIDI thread through the
// button's handling: it only writes atomics).
class CGUITapTempoHardwareControl : public CGUIButton {
public:
    static constexpr uint32_t kOffDelayMs = 1000;

    CGUITapTempoHardwareControl();

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void SetOn(bool on) override;
    float GetPriority(uint32_t now) override;
    void Run() override;
    int32_t GetMIDIValue(int32_t, int32_t) override { return m_songHasTempo ? 1 : 0; }

    bool IsArmed() const { return m_armed; }

private:
    CGUITapTempoControl* TapControl() const;

    std::atomic<uint32_t> m_lastTap;
    std::atomic<bool> m_armed{false};
    bool m_songHasTempo = false;
};
