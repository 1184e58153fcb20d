#pragma once

#include "core/DeckComponent.h"

class CTurntableDecoder;

// CAutoLoopManager: the auto-loop length of one deck, in beats (1.0 at
// construction, kept within 1/32 .. 32), and the loop controls' way to
// start, stop and rescale the deck engine's auto loop. Made by the deck
// manager for each deck and stored in the deck.
//
// Threads: GUI thread.
class CAutoLoopManager : public CDeckComponent {
public:
    static constexpr double kMinimumBeats = 0.03125;
    static constexpr double kMaximumBeats = 32.0;

    CAutoLoopManager(int32_t deck, CPlayerManager* manager);

    double GetLoopBeats() const { return m_loopBeats; }
    // Stores a length clamped to 1/32 .. 32; 0 or less keeps the length.
    void SetLoopBeats(double beats);

    // The engine loops loopBeats beats; the deck's saved loop slot is
    // deselected (the auto loop is slot 9).
    void StartAutoLoop();
    // The engine's loop off, without a jump; a roll ends where the track
    // would have been.
    void StopAutoLoop();
    // StartAutoLoop when the deck has an engine; in roll mode the engine
    // rolls loopBeats beats instead (the track's time runs on unheard; a
    // running roll takes the new length).
    void TriggerAutoLoop();
    // Scales the running auto loop (or the stored length) by `factor`; a
    // running loop restarts at the new length when it stays within 1/32 .. 32.
    void ScaleAutoLoop(double factor);
    bool IsAutoLoopActive();
    // The engine runs a roll (its loop set up or still to be).
    bool IsRolling();
    // Loop-roll mode: the screen's length buttons play rolls while it is on.
    bool IsRollMode() const { return m_rollMode; }
    void SetRollMode(bool on) { m_rollMode = on; }

private:
    CTurntableDecoder* Engine() const;
    void PostLoopPanel();

    double m_loopBeats = 1.0;
    bool m_rollMode = false;
};
