#pragma once

#include "core/UserIOHub.h"

#include <atomic>
#include <cstdint>

// CAlphabetJumpManager: while shift is held, a controller's touch strip
// jumps through the sorted track list by letter. A strip position inside
// 0.005..0.99 becomes kAlphabetJump with the position as a fraction of that
// range; a touch that begins beyond either end steps the sort column back
// (kPioneerSortRotateRev) or forward (kPioneerSortRotateFwd), at most once
// per 200 ms. It lights the rotate buttons for 1,000 ms after a step and
// the jump light while shift is seen.
//
// Threads: the transport controls feed it on the thread that delivers the
// strip message; its own receiver runs on the delivering thread too, and
// its outputs are made on the GUI thread. Every field is atomic; the shift
// mask is shared by every instance.
class CAlphabetJumpManager : public CUserOutputController, public CUserIOMessageReceiver {
public:
    static constexpr float kLowerBound = 0.005f;
    static constexpr float kUpperBound = 0.99f;
    static constexpr uint32_t kStepIntervalMs = 200;
    static constexpr uint32_t kRotateLightMs = 1000;

    CAlphabetJumpManager();
    ~CAlphabetJumpManager() override;
    CAlphabetJumpManager(const CAlphabetJumpManager&) = delete;
    CAlphabetJumpManager& operator=(const CAlphabetJumpManager&) = delete;

    // kShift and kTouchSearchStrip; never reported as handled.
    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;

    // Written by the owner before each OnStripMoved.
    void SetStripPosition(float position) { m_strip.store(position); }
    // The jump or the sort step of the current strip position; the result
    // of the message sent (false when none was).
    bool OnStripMoved(int32_t deck, int32_t deckSet);
    // Whether shift counts as held for the strip (see the source).
    bool UpdateShiftState();

    // Any deck's shift bit is set.
    static bool IsAnyShiftHeld();

private:
    bool StepSort(int32_t directionId, int32_t deckSet, int32_t deck);

    std::atomic<float> m_strip{0.0f};
    std::atomic<int32_t> m_lastOutputId;
    std::atomic<int32_t> m_lastDirectionId;
    std::atomic<uint32_t> m_lastJumpTime{0};
    std::atomic<uint32_t> m_lastActivityTime{0};
    std::atomic<bool> m_touch[2] = {{false}, {false}};
    std::atomic<bool> m_touchBegun{false};
    std::atomic<bool> m_startedOutside{false};
    std::atomic<bool> m_shiftSeen{false};
    std::atomic<bool> m_shiftLatch{false};
};
