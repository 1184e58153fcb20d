#pragma once

#include "deck/DeckControl.h"
#include "deck/TransportTypes.h"

#include <atomic>
#include <cmath>
#include <cstdint>

class CBeatGrid;
class CBeatGridHolder;
class CTurntableDecoder;
class CVirtualPlayerManager;

// CLoopControl: a deck engine's current loop (loop in and out in ms, -1 when
// unset), the auto loop measured in beats, and the song's stored loop slots
// that follow it. Slot indexes 0..9 are the song's loop slots (9 the auto
// loop's), 10 and up its cue markers (index - 10).
//
// Threads: the operations run on the GUI thread and write the loop fields
// without the engine lock; every field the render reads is an atomic, read
// once per piece. The render (OnPieceStart: set-up of a marked or requested
// loop, adjustments; OnPieceAdvanced: the wrap) runs on the audio thread
// with the engine lock held. The render never touches the song record: a
// slot that must follow the loop is announced with a posted
// kSongSimpleLoopMarkerChanged, and the engine writes the slot when that
// message is delivered on the GUI thread.
class CLoopControl : public CDeckControl {
public:
    static constexpr uint32_t kLoopColour = 0x33FF33;
    static constexpr int32_t kAutoLoopSlot = 9;
    static constexpr int32_t kNoSlot = -1;
    // A slot start or end follows the adjusted loop only beyond this (ms).
    static constexpr double kMarkerFollowMs = 500.0;
    // Halving stops at loops of this length (ms).
    static constexpr double kShortestHalvedMs = 5.0;
    // How long the status bar shows a refusal (ms).
    static constexpr uint32_t kStatusTextMs = 3000;
    // Marked loop points move onto an onset at most this far away (s).
    static constexpr double kOnsetWindowSeconds = 0.1;
    static constexpr double kShortestSnappedLoopMs = 100.0;
    // Adjusted loop points keep this far apart (ms).
    static constexpr double kAdjustGapMs = 10.0;
    // A platter movement beyond this between two blocks (ms) is a jump, not
    // a movement: it adjusts nothing.
    static constexpr double kLargestPlatterMoveMs = 1800.0;
    // A re-quantised loop starts this many beats before the block.
    static constexpr double kRequantiseBeats = 2.0;

    explicit CLoopControl(CTurntableDecoder& engine) : m_engine(engine) {}
    CLoopControl(const CLoopControl&) = delete;
    CLoopControl& operator=(const CLoopControl&) = delete;

    // ---- Audio thread, engine lock held.
    void OnPieceStart() override;
    void OnPieceAdvanced() override;

    // ---- GUI thread.
    void MarkLoopIn();
    void MarkLoopOut();
    // Turns the current loop on (jumping into it with `jump`) or off.
    void SetLoopEnabled(bool on, bool jump);
    void ClearLoop();
    // A new song: the lock off and the loop cleared (engine lock held).
    void ResetForSong()
    {
        m_locked.store(false);
        m_queuedSlot.store(kNoSlot);
        m_slotStart.store(-1.0);
        m_slotEnd.store(-1.0);
        ClearLoop();
    }
    void StartAutoLoop(double beats);
    // Roll: an auto loop of `beats` beats whose time runs on unheard; when
    // it ends (EndRoll) the deck goes on where straight play would be. With
    // `halveAfter` above 0 the loop halves after that many passes, then
    // after twice as many, and so on. On a running roll: the new length,
    // the time still running on.
    void StartRoll(double beats, int32_t halveAfter);
    void EndRoll();
    bool IsRollActive() const { return m_roll.load(); }
    // Sets the loop again at the next block: over the two beats before it,
    // or, with an auto loop requested, over its beats from two beats before
    // it, from the nearest beat of the grid. Needs a song with a BPM.
    void RequestRequantise() { m_requantise.store(true); }
    // With this option a deck in internal mode that reaches its loop's end
    // pauses at the loop's start; both ends post kSongHasCrossedLoopEndPoint.
    void SetStopAtLoopEnd(bool on) { m_stopAtLoopEnd.store(on); }
    bool IsStopAtLoopEnd() const { return m_stopAtLoopEnd.load(); }
    // A jog wheel's move of loop in (or out), ms, taken at the next block.
    void AddJogAdjustment(ELoopPoint point, double ms)
    {
        AddAtomic(point == ELoopPoint::kIn ? m_jogInAdjust : m_jogOutAdjust, ms);
    }
    // The platter's movement moves the point being adjusted (the "Adjust
    // Loops With Vinyl" option); ends with the adjustment.
    void SetVinylAdjust(bool on) { m_vinylAdjust.store(on); }
    bool IsVinylAdjust() const { return m_vinylAdjust.load(); }
    void CopyAutoLoopFrom(const CLoopControl& other);
    double GetAutoLoopBeats() const { return m_active.load() ? m_autoActive.load() : 0.0; }
    void SetLoopInAdjust(bool on);
    void SetLoopOutAdjust(bool on);
    bool IsLoopInAdjust() const { return m_inAdjust.load(); }
    bool IsLoopOutAdjust() const { return m_outAdjust.load(); }
    void AdjustLoopPoint(double ms) { AddAtomic(m_keyboardAdjust, ms); }
    void SaveLoopToSlot(int32_t n);
    void SaveLoopToActiveSlot();
    bool IsCurrentLoopSaved();
    bool HasLoop() const { return m_out.load() > m_in.load() && m_out.load() > -1.0; }
    bool IsLoopSlotSet(int32_t n);
    void DeleteCurrentLoopSlot();
    void SetLoopLock(bool locked);
    bool IsLoopLocked() const { return m_locked.load(); }
    void TriggerLoopSlot(int32_t n);
    // The queued slot the render switched to: it becomes the active slot.
    void TakeQueuedSlot(int32_t n);
    int32_t GetQueuedSlot() const { return m_queuedSlot.load(); }
    void LoadLoopSlot();
    void LoadLoopSlot(int32_t n);
    void DoubleLoop();
    void HalveLoop();
    void ShiftLoop(bool forward);
    void Reloop(bool on, void* data, bool keepActive);
    void ExitLoop();
    double GetLoopTempo();
    // The first free slot 0..8, or kNoSlot.
    int32_t FindFreeSlot();

    bool IsLoopActive() const { return m_active.load(); }
    // An in point was marked and its out point is awaited.
    bool IsAwaitingLoopOut() const { return m_awaitingOut.load(); }
    double GetLoopInMs() const { return m_in.load(); }
    double GetLoopOutMs() const { return m_out.load(); }
    bool IsStartRequested() const { return m_startRequest.load(); }
    // The deck manager's flag that a deck ran past its loop.
    void SetLoopOverrun(bool on) { m_overrun.store(on); }

    // The active slot of the owning manager (0 without a manager).
    int32_t ActiveSlot() const;
    // Whether a stored slot point follows an adjusted loop point (ms).
    static bool MarkerFollows(double stored, double adjusted) { return std::fabs(stored - adjusted) > kMarkerFollowMs; }

private:
    static void AddAtomic(std::atomic<double>& value, double delta);
    CVirtualPlayerManager* Manager() const;
    void PostLoopPanel(void* data);
    void PostMarkerFollow();
    // The grid of the song (tried, the snapshot when busy); release with UnlockGrid.
    CBeatGrid* LockGrid(bool& gotLock, CBeatGridHolder*& holder);
    static void UnlockGrid(CBeatGridHolder* holder, bool gotLock);
    // The end (seconds) `beats` beats after `start` seconds.
    double EndAfterBeats(double start, double beats, double bpm);
    void ApplyAdjustments();
    // Moves one loop point by the adjustments; false when the loop ended.
    bool AdjustPoint(bool in, double delta);
    void SetUp(double blockStartSeconds);
    void StepRoll();
    // Stop at loop end (audio thread): pauses (at a forward wrap) and posts.
    void ReachedLoopEnd(bool pause);

    CTurntableDecoder& m_engine;

    // Current loop (ms, -1 unset) and the copies kept to restore it.
    std::atomic<double> m_in{-1.0};
    std::atomic<double> m_out{-1.0};
    std::atomic<double> m_restoreIn{-1.0};
    std::atomic<double> m_restoreOut{-1.0};
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_inPending{false};
    std::atomic<bool> m_outPending{false};
    std::atomic<bool> m_awaitingOut{false};
    std::atomic<bool> m_startRequest{false};
    std::atomic<double> m_autoRequest{0.0};
    std::atomic<double> m_autoActive{0.0};
    std::atomic<double> m_setupOffset{0.0};
    std::atomic<bool> m_returnAfterExit{false};
    std::atomic<double> m_presetStart{-1.0};
    std::atomic<bool> m_locked{false};
    std::atomic<bool> m_inAdjust{false};
    std::atomic<bool> m_outAdjust{false};
    std::atomic<double> m_keyboardAdjust{0.0};
    std::atomic<double> m_jogInAdjust{0.0};
    std::atomic<double> m_jogOutAdjust{0.0};
    std::atomic<bool> m_vinylAdjust{false};
    std::atomic<bool> m_requantise{false};
    std::atomic<bool> m_stopAtLoopEnd{false};
    std::atomic<bool> m_wrapForward{false};
    std::atomic<bool> m_wrapBackward{false};
    std::atomic<int32_t> m_queuedSlot{kNoSlot};
    // The queued slot's points (ms), stored before m_queuedSlot is published.
    std::atomic<double> m_queuedIn{-1.0};
    std::atomic<double> m_queuedOut{-1.0};
    std::atomic<bool> m_overrun{false};
    // Roll: a running roll halves its loop each time its count runs out.
    std::atomic<bool> m_roll{false};
    std::atomic<int32_t> m_rollCount{0};
    std::atomic<int32_t> m_rollPeriod{0};
    // The roll's loop was set up: its set-up offset counts the track's time.
    std::atomic<bool> m_rollTimed{false};

    // The active slot's stored start and end as last written or loaded
    // (ms, -1 none), for the render's marker follow.
    std::atomic<double> m_slotStart{-1.0};
    std::atomic<double> m_slotEnd{-1.0};

    // Audio thread only.
    double m_lastOutsideMs = 0.0;
};
