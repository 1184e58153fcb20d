/*
 * Decides when a slip interruption is over by comparing the engine's state with what it was when
 * slip began. Start anchors the shadow and notes the conditions that already hold, so that these
 * do not count as interruptions. Step then latches each new one and answers true once the latched
 * ones have ended or a release is requested. That answer stays true until Start or End clears it.
 * While slip is off, Step keeps anchoring the shadow to the play position.
 */
#include "deck/SlipModeLogic.h"

#include <cmath>
#include <cstdint>

CSlipModeLogic::CSlipModeLogic(CSlipEngine* engine) : m_engine(engine)
{
    RegisterMessageReceiver(kDisconnectedMode, this);
}

CSlipModeLogic::~CSlipModeLogic()
{
    UnregisterMessageReceiver(kDisconnectedMode, this);
}

void CSlipModeLogic::Anchor()
{
    shadowStart.store(m_engine->SlipPlayPosition());
    reverseAtStart.store(m_engine->SlipReverse());
    shadowOffset.store(0.0);
}

void CSlipModeLogic::Start()
{
    if (m_engine == nullptr)
        return;
    Anchor();
    recheckRequest.store(false);
    pauseHold.store(false);
    releaseLatched.store(false);
    active.store(true);
    // A deck that was not armed when slip began must not read as interrupted in Step for that
    // alone.
    notArmedAtStart.store(!m_engine->SlipArmed());
    if (IsInsideActiveLoop())
        startedInsideLoop.store(true);
}

void CSlipModeLogic::End()
{
    shadowStart.store(0.0);
    shadowOffset.store(0.0);
    active.store(false);
    velocityCaptured.store(false);
    reverseLatched.store(false);
    loopLatched.store(false);
    touchLatched.store(false);
    loopExitNote.store(false);
    pausedWhileSlipping.store(false);
    reverseAtStart.store(false);
    notArmedAtStart.store(false);
    startedInsideLoop.store(false);
    releaseLatched.store(false);
    releaseRequest.store(false);
    recheckRequest.store(false);
    pauseHold.store(false);
}

bool CSlipModeLogic::IsInsideActiveLoop()
{
    if (m_engine == nullptr || !m_engine->SlipLoopActive())
        return false;
    // The loop bounds are in milliseconds: 12.5 s becomes 12500, inside a loop from 12000 to
    // 14000. Both ends count as inside.
    const double ms = m_engine->SlipPlayPosition() * 1000.0;
    return m_engine->SlipLoopInMs() <= ms && ms <= m_engine->SlipLoopOutMs();
}

void CSlipModeLogic::CaptureVelocity()
{
    if (velocityCaptured.load() || m_engine == nullptr)
        return;
    // The sign comes from the direction at the start, not the current one: a platter pulled back
    // at -0.8 in a slip that began forward still gives +0.8. Later calls change nothing until the
    // flag is cleared.
    velocity = std::fabs(m_engine->SlipVelocity()) * (reverseAtStart.load() ? -1.0 : 1.0);
    velocityCaptured.store(true);
}

void CSlipModeLogic::Resync()
{
    if (active.load() && m_engine != nullptr)
        Anchor();
}

bool CSlipModeLogic::Step()
{
    if (releaseLatched.load())
        return true;
    if (m_engine == nullptr)
        return false;
    if (!active.load()) {
        Anchor();
        return false;
    }
    if (startedInsideLoop.load() && !m_engine->SlipLoopActive())
        startedInsideLoop.store(false);
    // Leaves before the latches and the recheck request are touched, so they wait unchanged for a
    // later step.
    if (m_engine->SlipHeldByEngine())
        return false;

    const bool inLoop = IsInsideActiveLoop();
    const bool reverseChanged = m_engine->SlipReverse() != reverseAtStart.load();
    const bool touched = m_engine->SlipPlatterTouched();
    const bool newReverse = reverseChanged && !reverseLatched.load();
    const bool newLoop = inLoop && !loopLatched.load() && !startedInsideLoop.load();
    const bool newTouch = touched && !touchLatched.load();
    // A touch interrupts as long as it lasts, a reverse only in the step that latches it, and a
    // loop not at all, so entering a loop captures no velocity.
    const bool interrupting = newReverse || touched || (!m_engine->SlipArmed() && !notArmedAtStart.load());
    const bool reverseReleased = !reverseChanged && reverseLatched.load();
    const bool loopReleased = !inLoop && loopLatched.load();
    const bool touchReleased = !touched && touchLatched.load();

    // Release when every latched reason is released.
    const bool anyLatched = reverseLatched.load() || loopLatched.load() || touchLatched.load();
    // A latch stays set after its cause ends: letting go of the platter while still reversed gives
    // false, and the later return to the start direction gives true.
    bool release = anyLatched && (!reverseLatched.load() || reverseReleased) &&
                   (!loopLatched.load() || loopReleased) && (!touchLatched.load() || touchReleased);
    if (recheckRequest.exchange(false))
        release = !pausedWhileSlipping.load() && !(reverseLatched.load() && reverseChanged);

    if (newLoop)
        loopLatched.store(true);
    if (newReverse)
        reverseLatched.store(true);
    if (newTouch)
        touchLatched.store(true);
    if (loopReleased && loopExitNote.load())
        loopExitNote.store(false);

    if (interrupting) {
        CaptureVelocity();
        return false;
    }
    if (pauseHold.load())
        return false;
    if (release || releaseRequest.load()) {
        releaseLatched.store(true);
        return true;
    }
    releaseLatched.store(false);
    return false;
}

bool CSlipModeLogic::OnMessage(int32_t id, void* data, void*)
{
    if (id == kDisconnectedMode && data != nullptr && active.load()) {
        shadowOffset.store(0.0);
        active.store(false);
        velocityCaptured.store(false);
        reverseLatched.store(false);
        loopLatched.store(false);
        touchLatched.store(false);
        loopExitNote.store(false);
        pausedWhileSlipping.store(false);
        reverseAtStart.store(false);
        notArmedAtStart.store(false);
    }
    return false;
}
