#pragma once

#include "core/DeckComponent.h"

// CAutoLoopManager: the auto-loop length of one deck, in beats (1.0 at
// construction, kept within 1/32 .. 32). Made by the deck manager for each
// deck and stored in the deck.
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

private:
    double m_loopBeats = 1.0;
};
