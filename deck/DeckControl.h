#pragma once

// CDeckControl: one feature that acts on a deck's transport from inside the
// engine's render. Each feature is a control of its own in a file of its
// own (deck/SyncControl.h today; cues, loops, slip, scratch and the slicer
// plug in the same way): the engine attaches it once and calls it for
// every piece it renders. Settings reach a control as typed commands
// through the engine's queue, or as atomics where a value is continuous.
//
// Threads: OnPieceStart runs on the audio thread with the engine lock held,
// once per piece of at most 32 frames, before the piece's rate is computed;
// OnPieceAdvanced once per piece with a song, after the advance.
// It may move the play position only through the engine's locked seek, and
// it allocates nothing and never waits (it only tries other locks). A
// control is attached on the constructing thread before the first block and
// lives as long as its engine.
class CDeckControl {
public:
    virtual ~CDeckControl() = default;
    virtual void OnPieceStart() = 0;
    // After the piece's advance, before its read positions are taken: a
    // control may move the advanced position (a loop's wrap).
    virtual void OnPieceAdvanced() {}
};
