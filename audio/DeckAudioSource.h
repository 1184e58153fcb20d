#pragma once

// What a decoder input needs of a deck's playback engine. The deck engine
// implements CDeckAudioSource per deck (and per sample-player slot if it
// renders through a decoder input) and the deck manager implements
// CDeckSourceProvider.
//
// Threads: every call but SetOutputSampleRate, IsAtRest and SetRestListener
// comes from the audio thread. Implementations take the deck's lock only with
// a try: a busy deck renders silence for that step and skips the wake-up, so
// the audio thread never waits for a deck.

// Told by a deck at rest that a control may take it off rest (see
// CDeckAudioSource::IsAtRest).
class CDeckRestListener {
public:
    virtual ~CDeckRestListener() = default;
    // Any thread, the control threads and the deck's own render included.
    virtual void OnDeckMayMove() = 0;
};

class CDeckAudioSource {
public:
    virtual ~CDeckAudioSource() = default;

    // Renders `frames` (at most 32) interleaved stereo frames into out,
    // silence when the deck is busy or has nothing loaded.
    virtual void RenderBlock(float* out, int frames) = 0;

    // Whether the deck has a decoded-audio cache, and how far the decoded
    // range reaches ahead of the play position (0..1; <= 0: run dry).
    virtual bool HasDecodedAudioCache() const = 0;
    virtual float GetCacheFillRatio() const = 0;

    // Wakes the deck's buffer reader with a hint; false when the deck was busy.
    virtual bool WakeBufferReader(int hint) = 0;

    // The rate of the device the deck renders for (frames per second). Called
    // on the control thread when a device opens, possibly while the deck
    // renders; the deck takes it up at its next block.
    virtual void SetOutputSampleRate(double rate) { (void)rate; }

    // Whether rendering the deck now would change nothing: nothing loaded,
    // its speed settled, no control held or queued. A clock that renders
    // only this deck may stop while it holds, once it has a rest listener.
    // Any thread; reads atomics only. False by default (never at rest).
    virtual bool IsAtRest() const { return false; }
    // The listener every control that may take the deck off rest tells,
    // after its change (null: none). Control thread; the listener must
    // outlive its setting.
    virtual void SetRestListener(CDeckRestListener* listener) { (void)listener; }
};

class CDeckSourceProvider {
public:
    virtual ~CDeckSourceProvider() = default;
    // The source of a deck index, or null when there is none.
    virtual CDeckAudioSource* GetDeckSource(int deck) = 0;
    // Control thread: puts a deck's engine on its own clock at its own speed
    // (absolute mode, internal clock, speed 1), as the preview player plays
    // deck 0. Nothing by default.
    virtual void PlayDeckOnOwnClock(int deck) { (void)deck; }
    // Control thread: the preview player takes a deck over when it starts
    // (its play options are saved, continuous play is switched on unless
    // the deck options are locked, and it plays on its own clock) and gives
    // it back when it stops (the continuous-play option as it was). Nothing
    // by default.
    virtual void TakeDeckForPreview(int deck) { (void)deck; }
    virtual void ReturnDeckFromPreview(int deck) { (void)deck; }
};

// The deck layer's work once per device callback on the audio thread,
// before any deck renders (the tempo sync of the velocity managers). The
// deck layer registers it when its first velocity manager is made; the
// mixer and the preview player run it. It only tries locks and allocates
// nothing. The full mixer tells it the callback's frames and the device's
// rate: from them the deck layer's stand-in master keeps time while a
// synced player plays. Callers that render only some decks (the reduced
// mixer, the preview player) pass 0 frames and leave that clock alone.
using DeckCallbackHook = void (*)(int frames, double sampleRate);
void SetDeckCallbackHook(DeckCallbackHook hook);
// Audio thread: runs the registered hook, if any.
void RunDeckCallbackHook(int frames = 0, double sampleRate = 0.0);
