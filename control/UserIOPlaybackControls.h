#pragma once

#include "control/AlphabetJumpManager.h"
#include "control/UserIODeckControllers.h"
#include "core/UserIOHub.h"

#include <array>
#include <atomic>
#include <cstdint>

struct SUserIOPlayerState;

// CUserIOPlaybackControls: the transport buttons of the four default decks:
// play and pause, cue (a stopped deck away from its cue point sets a new
// one; otherwise the cue previews or returns), stutter, censor, reverse,
// rewind and fast-forward, the touch strip's seek, slip and jump to start;
// with their lights. It owns the alphabet jump the strip drives while
// shift is held on a strip controller.
//
// Threads: made and deleted on the GUI thread (by the deck manager);
// messages arrive on the delivering thread (a controller's MIDI thread for
// the ids it may deliver at once), and only atomics and engine calls that
// lock for themselves are used there; outputs are made on the GUI thread.
class CUserIOPlaybackControls : public CUserIODeckController,
                                public CUserIOMessageReceiver,
                                public CUserOutputController {
public:
    // A cue press this close to the cue point (ms) counts as at the cue.
    static constexpr double kAtCueMs = 0.6;
    // Faster than this (either way) the deck does not count as stopped.
    static constexpr double kStoppedSpeed = 0.1;
    static constexpr uint32_t kNoticeMs = 3000;
    static constexpr uint32_t kJumpEndedMs = 1999;

    CUserIOPlaybackControls(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager);
    ~CUserIOPlaybackControls() override;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;

    CAlphabetJumpManager& AlphabetJump() { return m_alphabetJump; }
    bool IsShiftHeld(int32_t deck) const { return deck >= 0 && deck < 4 && m_shift[size_t(deck)].load(); }

private:
    // The VCI-300's option: play and cue need shift.
    bool ShiftGuardAllows(const SUserIOPlayerState& state);
    bool OnCue(int32_t deck, const UserIO_MessageData& message, const SUserIOPlayerState& state);
    bool OnStrip(int32_t deck, const UserIO_MessageData& message, const SUserIOPlayerState& state);

    std::array<std::atomic<bool>, 4> m_shift{};
    std::array<std::atomic<bool>, 4> m_rewindHeld{};
    std::array<std::atomic<bool>, 4> m_fastForwardHeld{};
    std::atomic<float> m_lastStrip{0.0f};
    std::atomic<bool> m_jumpInProgress{false};
    std::atomic<bool> m_jumpEnded{false};
    std::atomic<uint32_t> m_jumpEndedTime{0};
    CAlphabetJumpManager m_alphabetJump;
};
