#pragma once

#include "deck/TransportTypes.h"

#include <atomic>

class CTurntableDecoder;

// CCueControl: a deck engine's main cue preview, hot cues and fader start.
// Cue positions are in ms; pressing a cue never changes the stored markers.
//
// Threads: GUI thread (or a controller thread). Every operation moves the
// position at once through the engine's locked seek and changes the paused
// state through the engine, so the next block plays from the cue; the
// preview flags are atomics the render reads once per piece.
class CCueControl {
public:
    explicit CCueControl(CTurntableDecoder& engine) : m_engine(engine) {}
    CCueControl(const CCueControl&) = delete;
    CCueControl& operator=(const CCueControl&) = delete;

    // Press: plays from the main cue while held. Release: back to the main
    // cue, paused (unless a hot cue preview or slip holds the deck).
    void PressCue(EHold hold);
    // Press: plays from `ms` (a paused deck previews while held). Release
    // of a preview: paused at `ms`. A playing deck in slip mode plays from
    // `ms` while held and, on release, goes on where it would have been.
    void TriggerHotCue(EHold hold, double ms);
    // Needs a song and the fader-start option.
    void FaderStart(bool open);
    // Pauses at once and seeks to `ms`.
    void StopAt(double ms);

    void SetFaderStartOption(bool on) { m_faderStart.store(on); }

private:
    bool ModeAllowsCues() const;

    CTurntableDecoder& m_engine;
    std::atomic<bool> m_faderStart{false};
    std::atomic<bool> m_slipCueHeld{false}; // a hot cue held on a slipping deck
};
