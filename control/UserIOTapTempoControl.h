#pragma once

#include "control/UserIODeckControllers.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/UserIOHub.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

// CUserIOTapTempoControl: a tempo tapped on one default deck's tap button.
// The first press arms the deck, the second starts the timing; each later
// press adds 60000 / interval (the interval folded into a window chosen by
// the first one) to a ring of ten tempi, whose mean over the deck's stable
// speed is the tapped tempo. Half and double change it; set stores it as
// the song's tempo (queued on the song writer). After the third interval
// the control's task stores it once the taps stop for more than five beats.
// With beat grids enabled a tap is a grid-edit tap instead.
//
// Threads: made and deleted on the GUI thread with its deck. Taps arrive on
// the delivering thread (a controller's MIDI thread) and are timed there:
// the measurement is guarded by a short lock, the published values (state,
// tapped tempo, tap held, the program-wide tap deck) are atomics. The
// store changes the song record and runs on the GUI thread: from the task,
// or from a set message, which another thread hands to the GUI tick.
class CUserIOTapTempoControl : public CUserIODeckController,
                               public CUserOutputController,
                               public CUserIOMessageReceiver,
                               public CTask,
                               public CMessageReceiver {
public:
    enum EState : int32_t {
        kIdle = 0,
        kArmed = 1,
        kFirstTap = 2,
        kMeasuring = 3,
        kStorePending = 4,
    };
    static constexpr int32_t kRingSize = 10;
    static constexpr uint32_t kNoticeMs = 3000;
    // The automatic store waits for more than this many beats of silence.
    static constexpr int32_t kStoreAfterBeats = 5;
    static constexpr int32_t kStoreAfterIntervals = 3;

    CUserIOTapTempoControl(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager);
    ~CUserIOTapTempoControl() override;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;
    int32_t GetValueKind(int32_t id) override;

    // The task (GUI thread): the automatic store.
    float GetPriority(uint32_t now) override;
    void Run() override;

    // Whether some deck is being tapped.
    static bool IsTapTempoDeckSelected();
    static int32_t GetTapDeck();

    int32_t GetState() const { return m_state.load(); }
    double GetTappedTempo() const { return m_tapped.load(); }
    // The fold window the first interval chose (ms).
    void GetFoldWindow(int32_t& upper, int32_t& lower);

private:
    int32_t Deck() const { return CUserIODeckController::deck; }
    void Tap();
    // The bus message of a controller's tap button for this deck.
    int32_t HardwareSetId() const;
    // With beat grids, a set on the deck in grid edit accepts the grid.
    bool AcceptGridEdit();
    // The store rule (GUI thread).
    void StoreTempo();
    void Reset(int32_t state);
    void HalfOrDouble(bool doubled);

    std::atomic<int32_t> m_state{kIdle};
    std::atomic<double> m_tapped{0.0};
    std::atomic<bool> m_tapHeld{false};
    std::atomic<bool> m_autoStore{true};
    std::atomic<uint32_t> m_lastTap{0};

    std::mutex m_lock; // the measurement below
    int32_t m_lastInterval = 0;
    int32_t m_upper = 0;
    int32_t m_lower = 0;
    std::array<float, kRingSize> m_ring{};
    int32_t m_ringWrite = 0;
    int32_t m_ringFill = 0;
    int32_t m_intervals = 0;
    bool m_halfDoubled = false;
};
