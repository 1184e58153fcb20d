#pragma once

#include "control/UserIODeckControllers.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/UserIOHub.h"

#include <atomic>
#include <cstdint>

// CUserIOPlatterController: the jog wheel of one default deck. Touch,
// relative ticks, a wrapping absolute position and a shuttle ring become
// scratching, nudging, scrubbing, loop-point adjustment and fast seeking;
// it publishes the vinyl and scrub mode lights. A released wheel keeps the
// scratch while it still turns: the controller's task (on the GUI tick)
// lets the deck go once the wheel has stood still for 100 ms.
//
// Threads: made and deleted with its deck on the GUI thread. The wheel's
// messages arrive on the controller's MIDI thread, kConnectedMode, the task
// and the output polling on the GUI thread: every field is an atomic.
class CUserIOPlatterController : public CUserIODeckController,
                                 public CUserIOMessageReceiver,
                                 public CUserOutputController,
                                 public CMessageReceiver,
                                 public CTask {
public:
    // Ticks per revolution until a controller row gives its own.
    static constexpr int32_t kDefaultJogResolution = 5000;
    // A released wheel standing this long ends the scratch.
    static constexpr uint32_t kScratchEndMs = 100;
    // The shuttle moves the deck at most this often, by 25 s per turn.
    static constexpr uint32_t kShuttleStepMs = 100;
    static constexpr double kShuttleSecondsPerTurn = 25.0;

    // The mode of the current movement.
    enum EMode : int32_t { kVinyl = 0, kNudge = 1, kScrub = 2 };

    CUserIOPlatterController(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager);
    ~CUserIOPlatterController() override;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;
    float GetPriority(uint32_t now) override;
    void Run() override;

    int32_t GetJogResolution() const { return m_resolution.load(); }
    int32_t GetPlatterMode() const { return m_platterMode.load(); }
    bool IsScrubMode() const { return m_scrub.load(); }
    bool IsScratchingByWheel() const { return m_scratching.load(); }
    // The scratch-nudge toggle of every deck's wheel without a touch sensor.
    static bool IsScratchNudgeOn();
    static void SetScratchNudgeOn(bool on);

private:
    int32_t Player() const { return CUserIODeckController::deck; }
    void Touch(bool touched);
    void Move(double revolutions, bool touchless);
    void WheelMove(double revolutions);
    void Shuttle(double revolutions);
    int32_t WrappingStep(const UserIO_MessageData& message);
    void ResetState();

    std::atomic<int32_t> m_resolution{kDefaultJogResolution};
    std::atomic<int32_t> m_lastWrap{-1};
    std::atomic<bool> m_touched{false};
    std::atomic<bool> m_scratching{false}; // this wheel began the deck's scratch
    std::atomic<bool> m_scrub{false};
    std::atomic<int32_t> m_platterMode{kVinyl};
    std::atomic<int32_t> m_effectiveMode{kVinyl};
    std::atomic<uint32_t> m_lastMove{0};
    std::atomic<double> m_shuttleTurns{0.0};
    std::atomic<uint32_t> m_lastShuttle{0};
};
