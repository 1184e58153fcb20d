#pragma once

#include "control/UserIODeckControllers.h"
#include "core/UserIOHub.h"

#include <array>
#include <atomic>
#include <cstdint>

struct SUserIOPlayerState;

// CUserIOSongLoadController: the load buttons of the four default decks:
// the library's selected track, the previous or next track of the deck's
// list, an instant double of another deck, eject and continuous play; it
// lights the load buttons (2 for a second after a load).
//
// Threads: made and deleted by the deck manager on the GUI thread; the
// load ids are GUI-thread ids (the hub queues them from a controller's
// thread), outputs are made on the GUI thread.
class CUserIOSongLoadController : public CUserIODeckController,
                                  public CUserIOMessageReceiver,
                                  public CUserOutputController {
public:
    // Before this far into a track (ms) the previous-track button loads the
    // previous track; after it, it jumps to the start.
    static constexpr double kRestartWindowMs = 1000.0;
    static constexpr uint32_t kLoadLightMs = 1000;

    CUserIOSongLoadController(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager);
    ~CUserIOSongLoadController() override;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;

private:
    bool LoadSelected(int32_t deck);
    bool PreviousTrack(int32_t deck);
    bool NextTrack(int32_t deck);
    bool InstantDouble(int32_t deck);
    // The start of the previous and next buttons: reads the deck, passes
    // the press on to a running loop roll on a VCI-300, stops at a locked
    // playing deck. False when the press ends there (`handled` tells how).
    bool BeginTrackStep(int32_t deck, int32_t rollId, SUserIOPlayerState& state, bool& handled);

    std::array<std::atomic<uint32_t>, 4> m_loadTime{};
    std::array<std::atomic<bool>, 4> m_loadHeld{};
    std::array<std::atomic<bool>, 4> m_doubleHeld{};
    std::array<std::atomic<bool>, 4> m_prevHeld{};
    std::array<std::atomic<bool>, 4> m_nextHeld{};
    std::array<std::atomic<bool>, 4> m_ejectHeld{};
    std::array<std::atomic<bool>, 4> m_loaded{}; // a load was asked for (the light's clock runs)
};
