#pragma once

#include <cstdint>

class CBufferReader;
class CSongInfo;
class VAdariroDodAzadoz;

// What a deck hands its views when its song changes. The deck's scrolling
// waveform and beat strip views and its gain knob implement these and bind
// themselves to the deck through the player manager; an unbound view slot is
// null. The deck owns these interfaces; the GUI layers above implement them.
//
// Threads: GUI thread.
class CDeckWaveformView {
public:
    virtual ~CDeckWaveformView() = default;
    // Song and reader (both null on unload); lays the view out again.
    virtual void SetSong(CSongInfo* song, CBufferReader* reader) = 0;
    virtual void SetCache(VAdariroDodAzadoz* cache) = 0;
    // The deck manager's ConfigureDeckWaveformViews: label strip shown or
    // not, rows divisor (1: 72 rows, 2: 36), force-full cleared, laid out
    // again.
    virtual void ConfigureHeight(bool labelShown, int32_t divisor) = 0;
};

class CDeckBeatStripView {
public:
    virtual ~CDeckBeatStripView() = default;
    virtual void SetSource(CBufferReader* reader, CSongInfo* song, VAdariroDodAzadoz* cache) = 0;
    virtual void MarkForRedraw() = 0;
};

class CGUIDeckGainKnob {
public:
    virtual ~CGUIDeckGainKnob() = default;
    // The song whose gain the knob shows and sets (null on unload).
    virtual void SetGainTarget(CSongInfo* song) = 0;
};
