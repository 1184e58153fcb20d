#pragma once

#include "core/DeckComponent.h"
#include "core/MessageBus.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUITaskElement.h"

#include <atomic>
#include <cstdint>

class CTurntableDecoder;

// The deck buttons of a controller in hardware mode: on screen they stand
// for the controller's buttons and their lights mirror the deck (the lights
// also drive the controller's lamps through the buttons' MIDI output).
// The lights are set by each button's task with the plain CGUIButton
// SetOn and SetBlinking, so a light change never presses anything.
//
// Threads: GUI thread (a press through MIDI calls SetOn on the MIDI input
// thread; what it calls on the engine is what any deck button calls).

// Whether the deck stands at its cue point (within 0.6 ms).
bool IsDeckAtCue(CTurntableDecoder& engine);

// The part the two lamp buttons share: the deck from "deck_id", a task
// that runs every tick and lets the button follow its deck (FollowDeck,
// with the deck's engine) before the button's own update and task run.
class CGUIHardwareDeckButton : public CGUIButton {
public:
    CGUIHardwareDeckButton() { CTask::Start(); }
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    float GetPriority(uint32_t now) override;
    void Run() override;
    // The deck state last shown (each button's own numbering).
    int32_t GetState() const { return m_state; }

protected:
    explicit CGUIHardwareDeckButton(int32_t state) : m_state(state) { CTask::Start(); }
    virtual void FollowDeck(CTurntableDecoder& engine) = 0;
    int32_t m_state = 0;
};

// CGUICueHardwareControl: the deck's cue button. Lit while the deck stands
// at its cue point; a press sends the UserIO cue event (kCueDenon in the
// Denon HC mode, else kCue) with 1 on the press and 0 on the release.
class CGUICueHardwareControl : public CGUIHardwareDeckButton {
public:
    enum State : int32_t { kNone = 0, kElsewhere = 1, kAtCue = 2, kPreviewing = 3, kPlaying = 4 };

    CGUICueHardwareControl() : CGUIHardwareDeckButton(kNone) {}
    void SetOn(bool on) override;

private:
    void FollowDeck(CTurntableDecoder& engine) override;
};

// CGUIPlayPauseHardwareControl: the deck's play/pause button. Lit while the
// deck plays, blinking while it is paused away from its cue point; a press
// toggles play and pause.
class CGUIPlayPauseHardwareControl : public CGUIHardwareDeckButton {
public:
    enum State : int32_t { kPlaying = 0, kElsewhere = 1, kAtCue = 2, kPreviewing = 3 };

    CGUIPlayPauseHardwareControl() : CGUIHardwareDeckButton(kElsewhere) {}
    void SetOn(bool on) override;

private:
    void FollowDeck(CTurntableDecoder& engine) override;
};

// CGUIDenonControls (the layout's CGUIDenonLoopControls): the loop buttons
// A1, A2 and B, flip (second function), exit/reloop and the
// velocity-range/key-lock button of a Denon controller, acting on the
// deck's loops and lighting A1 and A2. Only decks A (0) and B (others) have
// element names. A velocity button held over a second sets the half-range
// velocity slider to 1.16..0.84 once; a shorter press toggles key lock.
class CGUIDenonControls : public CDeckComponent, public CGUITaskElement, public CMessageReceiver {
public:
    static constexpr uint32_t kLongHoldMs = 1000;
    static constexpr float kHalfRangeLow = 1.16f;
    static constexpr float kHalfRangeHigh = 0.84f;
    // How often the loop lights are refreshed at least (ms).
    static constexpr uint32_t kLightRefreshMs = 50;

    CGUIDenonControls() = default;
    ~CGUIDenonControls() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void SetDeckIndex(int32_t deck) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    float GetPriority(uint32_t now) override;
    void Run() override;
    void Draw() override {}

    bool IsFlipArmed() const { return m_flipArmed; }
    bool IsVelocityHeld() const { return m_velocityHeld; }

private:
    const char16_t* Name(const char16_t* a, const char16_t* b) const { return deckIndex == 0 ? a : b; }
    bool ButtonOn(const char16_t* a, const char16_t* b) const;
    void Register(int32_t deck, bool on);
    void LoopButton(int32_t slot);
    void BButton();
    void ExitOrReloop();
    void LoopEntry(CTurntableDecoder& engine);
    void RefreshLights();
    void PostLoopPanel();

    bool m_flipArmed = false;
    bool m_velocityHeld = false;
    uint32_t m_velocityPressTime = 0;
    int32_t m_registeredDeck = -1;
};
