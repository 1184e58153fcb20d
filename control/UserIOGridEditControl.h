#pragma once

#include "control/UserIODeckControllers.h"
#include "core/UserIOHub.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

class CBeatGrid;
class CBeatGridHolder;
class CUserIOPlayers;
struct SUserIOPlayerState;

// CUserIOGridEditControl: editing the beat grid of the song on one default
// deck from a controller or the keyboard. Grid edit mode keeps a copy of
// the grid as it was until the edit is accepted (the song's grid is
// committed and its tags written) or rejected (the copy comes back); in it
// markers are set and cleared at the play position (or at the position
// frozen when editing began), the grid's tempo and phase are adjusted
// around an anchor, taps build a grid or pull its bar lines onto the beat,
// and the grid is locked against edits.
//
// Threads: made and deleted with its deck on the GUI thread. Messages
// arrive on the delivering thread (a controller's MIDI thread or the GUI
// thread); the tap record is guarded by the control's own lock, held while
// the grid's holder lock is taken, never the other way round. Every other
// value the two threads share is an atomic.
class CUserIOGridEditControl : public CUserIODeckController,
                               public CUserOutputController,
                               public CUserIOMessageReceiver {
public:
    static constexpr int32_t kMaxTaps = 64;
    // A tap's time snaps to an onset this near (seconds).
    static constexpr double kOnsetWindow = 0.1;
    // A tap this near a bar line (in bars) pulls the line onto it.
    static constexpr double kBarWindow = 0.05;
    // A tap this far from a beat (in beats) is off the grid.
    static constexpr double kOffBeat = 0.2;
    static constexpr uint32_t kLockedMessageMs = 3000;

    CUserIOGridEditControl(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager);
    ~CUserIOGridEditControl() override;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;

    // The deck in grid edit, -1 for none.
    static int32_t GetGridEditDeck();
    // The status text of an edit refused on a locked grid.
    static const char16_t* LockedGridText();
    // Whether grid edit was entered in freeze mode: the edit then works at
    // the position (seconds) frozen when it began, which the waveform view
    // shows and a mouse drag on it moves.
    static bool IsFrozen();
    static double GetFrozenPosition();
    static void MoveFrozenPosition(double seconds);

private:
    struct Tap {
        double raw = 0.0;     // the play position of the tap (s)
        double snapped = 0.0; // the same, snapped to a nearby onset
    };

    int32_t Player() const { return CUserIODeckController::deck; }
    double EditPosition(const SUserIOPlayerState& state) const;
    void EnterGridEdit(int32_t id, CUserIOPlayers& players, const SUserIOPlayerState& state);
    void Accept(CUserIOPlayers& players);
    void Reject(CUserIOPlayers& players);
    void Adjust(CUserIOPlayers& players, const SUserIOPlayerState& state, double offset);
    void Slip(CUserIOPlayers& players, double offset);
    void ToggleLock(CUserIOPlayers& players);
    void TapGrid(CUserIOPlayers& players, const SUserIOPlayerState& state);
    // The tap rule on a grid that has markers (locks held).
    void TapOnGrid(CBeatGrid& grid, CBeatGridHolder& holder, const Tap& tap);
    void ResetTaps();

    std::atomic<bool> m_setHeld{false};
    std::atomic<bool> m_clearHeld{false};
    std::atomic<bool> m_anchorHeld{false};
    std::atomic<double> m_anchorBeat{0.0};

    std::mutex m_tapLock; // the tap record
    std::array<Tap, kMaxTaps> m_taps{};
    int32_t m_tapCount = 0;
    int32_t m_offBeatTaps = 0;
    double m_firstRawTap = 0.0;
    double m_tapOffset = 0.0; // of the latest tap from the first (s)
};
