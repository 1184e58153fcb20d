/*
 * Turns the held controls and the ramps into the rate of one piece. Apply sets state that
 * ComputeRate reads piece after piece until a release or another command changes it, while a seek
 * by rate is used up once. BeginPauseChange can set a ramp to 1, which ComputeRate then runs down
 * to 0. During a censor ComputeRate negates the rate and sums the distance the deck would have
 * played, from which EndCensor works out a forward deck's landing.
 */
#include "deck/DeckTransport.h"

#include "deck/Sign.h"
#include "deck/TurntableDecoder.h"

#include <algorithm>
#include <cmath>

void CDeckTransport::Apply(const DeckCommand& command, bool nudgeAllowed)
{
    const bool press = command.hold == EHold::kPress;
    const bool up = command.direction == EPitchDirection::kUp;
    switch (command.kind) {
    case EDeckCommand::kPitchBend:
        if (press) {
            if (!m_bendOn)
                m_bendAmount.store(0.0);
            m_bendUp = up;
            m_bendOn = true;
        } else if (up == m_bendUp) {
            // Only the direction in force can end the bend: after up and then down are pressed,
            // releasing up leaves the downward bend running.
            m_bendOn = false;
            m_bendAmount.store(0.0);
        }
        break;
    case EDeckCommand::kPitchNudge:
        if (press != m_nudgeOn && nudgeAllowed) {
            if (press)
                m_nudgeAmount.store(0.0);
            m_nudgeOn = press;
        }
        m_nudgeUp = up;
        break;
    case EDeckCommand::kRewind:
    case EDeckCommand::kFastForward:
    case EDeckCommand::kSeekSpeed:
        if (command.kind == EDeckCommand::kRewind) {
            m_rewind = press;
        } else if (command.kind == EDeckCommand::kFastForward) {
            m_fastForward = press;
        } else {
            m_seekSpeed = command.value;
            m_seekSpeedOn = press;
        }
        if (!m_rewind && !m_fastForward)
            m_scrubOffset.store(0.0);
        break;
    case EDeckCommand::kJumpToEnd:
        m_jumpToEnd = true;
        break;
    case EDeckCommand::kSeekByRate:
        m_seekByRateMs = command.value;
        break;
    case EDeckCommand::kStoreMainCue:
        break; // the engine's own
    }
}

bool CDeckTransport::TakeJumpToEnd()
{
    const bool jump = m_jumpToEnd;
    m_jumpToEnd = false;
    return jump;
}

void CDeckTransport::BeginPauseChange(bool paused, bool ramped)
{
    m_releaseRamp = false;
    if (ramped) {
        if (!paused) {
            // Copied so that a new start time set during the ramp does not change its slope.
            m_runningStartTime = m_startTime.load();
            if (m_runningStartTime != 0.0)
                m_startRamp = 1.0;
        } else {
            m_brakeRamp = 1.0;
        }
    } else {
        ClearRamps();
    }
}

void CDeckTransport::ClearRamps()
{
    m_brakeRamp = 0.0;
    m_startRamp = 0.0;
    m_releaseRamp = false;
}

void CDeckTransport::BeginCensor(double positionMs, bool reversed)
{
    m_censorStartMs = positionMs;
    m_censorDistanceMs = 0.0;
    m_censorReversed = reversed;
    m_censor.store(true);
}

double CDeckTransport::EndCensor(double nowMs, bool loopActive, double loopInMs, double loopOutMs)
{
    m_censor.store(false);
    const double start = m_censorStartMs;
    // From a start at 10000 ms, a forward deck that counted 1500 ms lands at 11500; a reversed one
    // now at 12000 lands at 8000.
    double landing = m_censorReversed && std::isfinite(nowMs) ? 2.0 * start - nowMs : start + m_censorDistanceMs;
    const double length = loopOutMs - loopInMs;
    if (loopActive && loopInMs >= 0.0 && length > 0.0 && start >= loopInMs && start <= loopOutMs &&
        std::isfinite(landing) && (landing < loopInMs || landing >= loopOutMs)) {
        // In a loop from 4000 to 6000, a landing of 7500 becomes 5500. fmod keeps the sign, so
        // 3500 needs the extra length to reach 5500.
        landing = loopInMs + std::fmod(landing - loopInMs, length);
        if (landing < loopInMs)
            landing += length;
    }
    return landing;
}

double CDeckTransport::ComputeRate(const Piece& piece, bool& positionChanged)
{
    const double v = m_engine.GetVelocity();
    double r = v;
    const double dt = piece.dt;
    const double dtMs = piece.dtMs;
    if (piece.platterDriven) {
        // The platter's speed, played backwards while the censor runs.
        r = piece.platterRate;
        if (m_censor.load()) {
            m_censorDistanceMs += v * dtMs;
            r = -r;
        }
        // A scratch's release runs out over its time here too (the platter
        // gives the speed; the key lock stays bypassed meanwhile).
        if (m_releaseRamp && m_runningStartTime > 0.0) {
            m_startRamp -= dtMs / (m_runningStartTime * 1000.0);
            if (m_startRamp <= 0.0) {
                m_startRamp = 0.0;
                m_releaseRamp = false;
            }
        }
        // The steps below are skipped here, so a waiting seek by rate stays pending until a piece
        // that the platter does not drive.
        return std::isfinite(r) ? r : 0.0;
    }

    // Nudge: held, it changes the tempo for good, faster the longer it is held.
    if (m_nudgeOn && piece.internalMode) {
        // The amount reaches its cap after 5 seconds held; from then on the velocity changes by
        // 0.05 per second.
        const double amount = std::min(m_nudgeAmount.load() + dt * 1e-5, 5e-5);
        m_nudgeAmount.store(amount);
        const double delta = (m_nudgeUp ? 1.0 : -1.0) * dt * amount * 1000.0;
        m_engine.AddVelocity(delta);
        r = m_engine.GetVelocity();
    }
    const double seekByRate = m_seekByRateMs;
    m_seekByRateMs = 0.0;
    if (seekByRate != 0.0 && dtMs > 0.0) {
        r = seekByRate / dtMs;
        positionChanged = true;
    }
    const double vNow = m_engine.GetVelocity();
    if (piece.paused) {
        if (!piece.hasSong)
            m_brakeRamp = 0.0;
        else if (m_brakeTime.load() > 0.0)
            m_brakeRamp -= dtMs / (m_brakeTime.load() * 1000.0);
        else
            m_brakeRamp = 0.0;
        // A stop during a start carries on from the speed reached: with 0.3 of the start ramp
        // left, the brake begins near 0.7, not 1. The start branch below takes over a running
        // brake the same way.
        m_brakeRamp -= m_startRamp;
        m_startRamp = 0.0;
        if (m_brakeRamp < 0.0)
            m_brakeRamp = 0.0;
        r = r - (1.0 - m_brakeRamp) * vNow;
    } else if (m_startRamp > 0.0 && m_runningStartTime > 0.0) {
        m_startRamp -= dtMs / (m_runningStartTime * 1000.0);
        m_startRamp -= m_brakeRamp;
        m_brakeRamp = 0.0;
        if (m_startRamp < 0.0)
            m_startRamp = 0.0;
        r = r - m_startRamp * vNow;
        // A ramp above 1 would turn the rate backwards: 1.5 at velocity 1 gives -0.5, and the head
        // stands still instead.
        if (std::fabs(vNow) < std::fabs(vNow - r))
            r = 0.0;
    }
    if (m_startRamp <= 0.0)
        m_releaseRamp = false;
    if (m_censor.load() && !piece.paused)
        m_censorDistanceMs += vNow * dtMs;

    if (m_bendOn) {
        // Grows by 0.01 per 100 ms held. The sign of the rate is applied below, so bending up also
        // speeds up a deck in reverse.
        const double amount = m_bendAmount.load() + 0.0001 * dtMs * (m_bendUp ? 1.0 : -1.0);
        m_bendAmount.store(amount);
        r += amount * Sign(r);
    } else {
        m_bendAmount.store(0.0);
    }

    double offset = m_scrubOffset.load();
    if ((piece.internalMode || piece.relativeMode) && !piece.platterTouched) {
        if (m_fastForward) {
            // The step is per piece, whatever its length. At a rate of 1 the offset stops at 4,
            // keeping the sum at 5.
            offset += 0.005;
            if (offset + r > 5.0)
                offset = 5.0 - r;
        }
        if (m_rewind) {
            offset -= 0.005;
            if (offset + r < -5.0)
                offset = -5.0 - r;
        }
    }
    if (m_rewind || m_fastForward)
        m_scrubOffset.store(offset);
    // Replaces the ramps and the bend, but the scrub offset is still added afterwards.
    if (m_seekSpeedOn)
        r = m_seekSpeed;
    if (m_rewind || m_fastForward)
        r += offset;
    // Comes last so that the whole sum runs backwards.
    if (m_censor.load())
        r = -r;
    if (!std::isfinite(r))
        r = 0.0;
    return r;
}
