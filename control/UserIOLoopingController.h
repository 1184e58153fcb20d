#pragma once

#include "control/UserIODeckControllers.h"
#include "core/MessageBus.h"
#include "core/UserIOHub.h"

#include <atomic>
#include <cstdint>

struct SUserIOPlayerState;

// CUserIOLoopingController: the loop buttons, pads and encoders of one
// default deck: manual loops (in, out, reloop, exit), auto loops of 1..8
// beats (or 2^p / 16 beats from a pad), the deck's ten loop slots, loop
// editing, the four slot pads that act as half, double and shift while a
// roll runs, and the loop lights (in and out blink while they wait or are
// adjusted; four pads show auto-loop lengths in edit mode).
//
// Threads: made and deleted on the GUI thread with its deck. The engine's
// loop operations keep the song's loop slots and the deck's selected slot,
// which belong to the GUI thread, so a message arriving on another thread
// is handed to the next GUI tick (DeferUserIOToGuiThread). The fields below
// are atomics all the same: the outputs are read on the GUI thread while a
// test or a mapping may look at them from elsewhere.
class CUserIOLoopingController : public CUserIODeckController,
                                 public CUserOutputController,
                                 public CUserIOMessageReceiver,
                                 public CMessageReceiver {
public:
    static constexpr double kShortestBeats = 1.0;
    static constexpr double kLongestBeats = 8.0;
    static constexpr double kStartBeats = 4.0;
    static constexpr uint32_t kAdjustBlinkMs = 500;
    static constexpr uint32_t kMarkBlinkMs = 600;
    static constexpr uint32_t kMarkBlinkForMs = 2000;

    CUserIOLoopingController(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager);
    ~CUserIOLoopingController() override;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;
    int32_t GetValueKind(int32_t id) override;

    double GetAutoLoopLength() const { return m_length.load(); }
    bool IsEditMode() const { return m_editMode.load(); }
    bool IsUnifiedMode() const { return m_unified.load(); }

private:
    int32_t Deck() const { return CUserIODeckController::deck; }
    bool ReadPlayer(SUserIOPlayerState& state);
    bool Handle(int32_t id, const UserIO_MessageData& message, const SUserIOPlayerState& state);
    // Auto-loop length changes: `factor` applied and clamped (or refused
    // when `refuseOutside`); then the running auto loop restarts with it,
    // or a manual loop is halved or doubled, or with no loop the auto-loop
    // slot is selected.
    void ResizeLoop(const SUserIOPlayerState& state, double factor, bool refuseOutside);
    bool SelectSlot(const UserIO_MessageData& message, const SUserIOPlayerState& state);
    bool SaveAutoLoop(const SUserIOPlayerState& state);
    int32_t RollLight(double beats, const SUserIOPlayerState& state) const;

    std::atomic<double> m_length{kStartBeats};
    std::atomic<bool> m_reloopHeld{false};
    std::atomic<bool> m_exitHeld{false};
    std::atomic<bool> m_editMode{false};
    std::atomic<bool> m_unified{false};
    std::atomic<uint32_t> m_loopInTime{0};
    std::atomic<bool> m_rollPadPressed{false};
    std::atomic<int32_t> m_rollPadId{kNumUserIOMessages};
};
