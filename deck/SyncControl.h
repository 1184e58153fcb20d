#pragma once

#include "deck/DeckControl.h"

class CBeatGrid;
class CBeatGridHolder;
class CTurntableDecoder;

// CSyncControl: a deck engine's part in beat and tempo sync: the slots the
// sync coordinator calls (tempo follow, phase correction, phase snap), the
// bar phase from the beat grid, and the per-piece guard that lets go of the
// lock just before a grid marker while other decks are locked.
//
// Threads: ApplySync and AlignPhase run on the audio thread inside the
// coordinator's step; they only try the engine locks and correct at the next
// step when one is busy. OnPieceStart runs inside the engine's render with
// the engine lock held. The beat-grid questions may run on any thread; they
// only try the grid's lock. Every live engine is listed for the questions
// asked across engines (how many are locked, which is the tempo master):
// engines are listed and unlisted on the thread that makes and deletes
// them, readers only load.
class CSyncControl : public CDeckControl {
public:
    explicit CSyncControl(CTurntableDecoder& engine) : m_engine(engine) {}
    CSyncControl(const CSyncControl&) = delete;
    CSyncControl& operator=(const CSyncControl&) = delete;

    // The list of live engines.
    static void ListEngine(CTurntableDecoder* engine);
    static void UnlistEngine(CTurntableDecoder* engine);

    // Drops the lock just before a grid marker when other decks are locked.
    void OnPieceStart() override;

    // Sync slots.
    void ApplySync();
    void AlignPhase();
    double GetBPMAtPosition();
    double GetEffectiveBPM();
    bool HasBeatGrid();
    double GetPhasePosition();
    bool CanBePhaseMaster();
    bool CanArmWhileStopped();

    // Bar phase 0..1 at a position (seconds) and the nearest bar start.
    double GetBarPhaseAt(double seconds);
    double GetNearestBarStart(double seconds);

private:
    CBeatGrid* LockGrid(bool& gotLock, CBeatGridHolder*& holder);
    static void UnlockGrid(CBeatGridHolder* holder, bool gotLock);

    CTurntableDecoder& m_engine;
};
