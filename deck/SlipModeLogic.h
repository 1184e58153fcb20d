#pragma once

#include "core/MessageBus.h"

#include <atomic>

// What the slip logic reads of the engine it follows.
class CSlipEngine {
public:
    virtual ~CSlipEngine() = default;
    virtual double SlipPlayPosition() = 0;   // seconds
    virtual bool SlipReverse() = 0;          // the velocity manager's reverse flag
    virtual bool SlipArmed() = 0;            // play requested
    virtual bool SlipLoopActive() = 0;
    virtual double SlipLoopInMs() = 0;
    virtual double SlipLoopOutMs() = 0;
    virtual bool SlipPlatterTouched() = 0;
    // A censor runs, or a loop will return to a pending position when it ends.
    virtual bool SlipHeldByEngine() = 0;
    virtual double SlipVelocity() = 0;
};

// CSlipModeLogic: in slip mode a deck keeps a silent shadow position running
// while the audible position is taken elsewhere (a loop, a reversed passage,
// a platter touch); Step decides, once per rendered block, whether the
// interruption is over and the engine is to jump back to the shadow.
//
// Threads: Step, CaptureVelocity, Resync and the shadow's advance run on the
// audio thread inside the engine's render with the engine lock held; Start,
// End and the engine's flag writes come from the GUI thread, Start and End
// under the engine lock; OnMessage runs on the GUI thread. Every flag that
// the GUI thread writes is an atomic.
class CSlipModeLogic : public CMessageReceiver {
public:
    explicit CSlipModeLogic(CSlipEngine* engine);
    ~CSlipModeLogic() override;
    CSlipModeLogic(const CSlipModeLogic&) = delete;
    CSlipModeLogic& operator=(const CSlipModeLogic&) = delete;

    void Start();
    // Ends slip without a jump: every latch and the shadow offset cleared.
    void End();
    bool IsInsideActiveLoop();
    // True: the engine is to jump back to the shadow now.
    bool Step();
    void CaptureVelocity();
    void Resync();
    bool OnMessage(int32_t id, void* data, void* sender) override;

    // The shadow's position (seconds).
    double ShadowPosition() const { return shadowStart.load() + shadowOffset.load(); }
    // The shadow's advance over a block (audio thread).
    void Advance(double seconds) { shadowOffset.store(shadowOffset.load() + seconds); }
    // The shadow's speed for a block whose engine rate is `rate`.
    double ShadowRate(double rate) const { return velocityCaptured.load() ? velocity : rate; }

    // The shadow: written under the engine lock, except that losing the
    // controller (GUI thread) zeroes the offset.
    std::atomic<double> shadowStart{0.0};
    std::atomic<double> shadowOffset{0.0};
    double velocity = 0.0; // audio thread

    std::atomic<bool> active{false};
    std::atomic<bool> velocityCaptured{false};
    std::atomic<bool> reverseLatched{false};
    std::atomic<bool> loopLatched{false};
    std::atomic<bool> touchLatched{false};
    std::atomic<bool> recheckRequest{false};
    std::atomic<bool> releaseRequest{false};
    std::atomic<bool> startedInsideLoop{false};
    std::atomic<bool> loopExitNote{false};
    std::atomic<bool> pausedWhileSlipping{false};
    std::atomic<bool> reverseAtStart{false};
    std::atomic<bool> pauseHold{false};
    std::atomic<bool> releaseLatched{false};
    std::atomic<bool> notArmedAtStart{false};

private:
    void Anchor();

    CSlipEngine* m_engine;
};
