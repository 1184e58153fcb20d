#pragma once

#include "core/DeckComponent.h"
#include "gui/toolkit/GUITaskElement.h"

#include <cstdint>
#include <functional>

// What the master tempo readout reads of tempo sync.
struct SMasterTempoReading {
    int32_t syncState = 0;      // 0 off
    double masterTempo = 0.0;   // BPM
    double masterBeat = 0.0;    // the master's position in beats
    bool deckRegistered = false; // the readout's deck takes part in sync
    bool deckSyncRequested = false;
};

// CGUIMasterTempoInfoDisplay: one of four things about tempo sync (the
// layout's `display_type`): the deck's number coloured by its sync state
// (kMTInfoDisplayDeck), "SYNC" over ON or OFF (kMTInfoDisplaySync), "MASTER
// BPM" over the master tempo (kMTInfoDisplayBPM), or "CLOCK" over four beat
// squares of the master (kMTInfoDisplayClock). The readings come from the
// sync coordinator (gSyncManager) unless a source is installed.
//
// Threads: GUI thread only; the coordinator's values are atomics.
class CGUIMasterTempoInfoDisplay : public CGUITaskElement, public CDeckComponent {
public:
    enum Kind : int32_t { kDeck = 0, kSync = 1, kBPM = 2, kClock = 3 };

    CGUIMasterTempoInfoDisplay() = default;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    void Update() override;
    void Draw() override;

    // Tests: the readings to use instead of the coordinator's.
    using Source = std::function<SMasterTempoReading(int32_t deck)>;
    static void SetReadingSourceForTesting(Source source);

    int32_t GetKind() const { return m_kind; }
    int32_t GetState() const { return m_state; }
    int32_t GetBeat() const { return m_beat; }

private:
    SMasterTempoReading Read() const;

    int32_t m_valueHeight = 0;
    int32_t m_headerFont = 1;
    int32_t m_font = 1;
    uint32_t m_headerColour = 0xCCCCCC;
    uint32_t m_background = 0;
    uint32_t m_autoTempoColour = 0;
    uint32_t m_syncColour = 0;
    uint32_t m_format = 0x824;
    double m_drawnTempo = 0.0;
    int32_t m_beat = 0;
    int32_t m_kind = kDeck;
    int32_t m_state = 0;
};
